// A test-only target vector whose slots count their calls, and capture of
// standard error around a piece of code.
#pragma once

#include <functional>
#include <string>

#include "zob/core/zob_internal.h"

namespace zobtest {

struct slot_calls {
  int write_out = 0;
  int release_on_close = 0;
  bool write_out_result = true;
  bool release_result = true;
};

// Calls of the test target's slots since the last reset.
slot_calls &calls();

// A little-endian target with the given object flag mask; its write_out and
// release_on_close slots answer from calls().
const zob_target *test_target(uint32_t object_flag_mask = 0x181ff);

// Runs fn with standard error sent to a file and returns what it wrote.
std::string capture_stderr(const std::function<void()> &fn);

// The bytes of an in-memory descriptor's buffer.
std::string memory_contents(const zob *z);

// The number of open file descriptors of this process.
int open_fd_count();

}  // namespace zobtest

namespace zobtest {

struct child_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string err;  // what it wrote to standard error
};

// Runs fn in a forked child, which exits with fn's result; process-wide
// library state changed there stays there.
child_result run_in_child(const std::function<int()> &fn);

}  // namespace zobtest
