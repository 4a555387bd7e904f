// Running the ELF link driver from a suite.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace elf_link_run {

inline testsupport::run_result driver(const std::vector<std::string> &args) {
  std::vector<std::string> argv{LINK_DRIVER_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run(argv);
}

}  // namespace elf_link_run
