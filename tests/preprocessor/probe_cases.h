// Running the test client on a text written byte for byte, and a table row of such runs.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace probetest {

struct text_case {
  const char *name;
  std::vector<std::string> options;
  std::string text;
  std::string out;
  std::string err;
};

// cpp_probe OPTIONS... run in the folder, in the C locale and UTC.
inline testsupport::run_result run_probe_in(const std::string &folder, const std::vector<std::string> &options) {
  std::vector<std::string> args = {CPP_PROBE_PATH};
  args.insert(args.end(), options.begin(), options.end());
  testsupport::run_options how;
  how.env = {{"LC_ALL", "C"}, {"TZ", "UTC"}};
  how.cwd = folder;
  return testsupport::run(args, how);
}

// cpp_probe OPTIONS... EXTRA... --as-text t.c, with t.c holding the text.
inline testsupport::run_result run_on_text(const std::vector<std::string> &options, const std::string &text,
                                           const std::vector<std::string> &extra = {}) {
  testsupport::scratch_dir dir;
  dir.write("t.c", text);
  std::vector<std::string> args = {CPP_PROBE_PATH};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"--as-text", "t.c"});
  testsupport::run_options run;
  run.env = {{"LC_ALL", "C"}, {"TZ", "UTC"}};
  run.cwd = dir.path();
  return testsupport::run(args, run);
}

}  // namespace probetest
