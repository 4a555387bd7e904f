// Runs some code in a forked child and captures what it writes on
// standard error, for code that ends the process.
#pragma once

#include <functional>
#include <string>

namespace utility_test {

struct child_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string err;
};

// The child runs body and then exits with status 0.
child_result run_in_child(const std::function<void()> &body);

}  // namespace utility_test
