/*
 * Checks the allocation wrappers that end the process instead of returning null, and the text they
 * print when they do. Failures are provoked with an impossible size inside a child process, whose
 * status and standard error are matched against a pattern, since the running total differs between
 * runs. The program name, the starting break and the cleanup hook are process-wide state, and
 * setting them in the child keeps one test from affecting another. The remaining tests call the
 * wrappers directly for sizes that succeed.
 */
#include "utility/checked_alloc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "child_process.h"
#include "utility/file_names.h"

namespace {

using utility_test::run_in_child;

// Far beyond what any allocator here can give.
constexpr std::size_t too_much = std::size_t{1} << 62;

// The sanitizer tree's allocator announces its failure on a line of its own
// before the program's message.
#define SANITIZER_NOTE "(==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n)?"

// The threadsafe style runs the test binary anew for the child, so the name set inside the
// statement does not reach this process.
TEST(CheckedAllocDeathTest, ExhaustionEndsTheProcessWithTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alloc_set_program_name("ostrel");
        malloc_or_exit(too_much);
      },
      testing::ExitedWithCode(1),
      "^" SANITIZER_NOTE "\nostrel: out of memory allocating 4611686018427387904 bytes after a total of [0-9]+ bytes\n$");
}

TEST(CheckedAlloc, EveryWrapperReportsTheSizeAskedFor) {
  struct row {
    const char *name;
    void (*call)();
    const char *size;
  };
  const row rows[] = {
      {"malloc", [] { malloc_or_exit(too_much); }, "4611686018427387904"},
      {"calloc", [] { calloc_or_exit(std::size_t{1} << 31, std::size_t{1} << 31); }, "4611686018427387904"},
      {"realloc fresh", [] { realloc_or_exit(nullptr, too_much); }, "4611686018427387904"},
      {"realloc", [] { realloc_or_exit(malloc_or_exit(8), too_much - 8); }, "4611686018427387896"},
  };
  for (const row &r : rows) {
    auto result = run_in_child([&] {
      alloc_set_program_name("prog");
      r.call();
    });
    EXPECT_EQ(result.status, 1) << r.name;
    std::regex expect(std::string(SANITIZER_NOTE "\nprog: out of memory allocating ") + r.size +
                      " bytes after a total of [0-9]+ bytes\n");
    EXPECT_TRUE(std::regex_match(result.err, expect)) << r.name << ": " << result.err;
  }
}

// This relies on no name having been set in the parent, because the child starts with a copy of
// its state.
TEST(CheckedAlloc, WithoutProgramNameTheMessageStartsWithTheText) {
  auto result = run_in_child([] { alloc_failed(16); });
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(std::regex_match(result.err,
                               std::regex("\nout of memory allocating 16 bytes after a total of [0-9]+ bytes\n")))
      << result.err;
}

// The total is the growth of the break since the first naming, which a
// second naming does not reset.
TEST(CheckedAlloc, SecondNamingKeepsTheFirstBreak) {
  auto result = run_in_child([] {
    alloc_set_program_name("first");
    // This moves the break by 1 MiB between the two namings. Had the second naming taken a new
    // starting point, that growth would be missing from the total. Status 3 tells a failed sbrk
    // from the expected 1.
    if (sbrk(1 << 20) == reinterpret_cast<void *>(-1)) _exit(3);
    alloc_set_program_name("second");
    alloc_failed(16);
  });
  ASSERT_EQ(result.status, 1) << result.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      result.err, m, std::regex("\nsecond: out of memory allocating 16 bytes after a total of ([0-9]+) bytes\n")))
      << result.err;
  EXPECT_GE(std::stoul(m[1]), 1ul << 20);
}

TEST(CheckedAlloc, ExitRunsTheCleanupHook) {
  auto result = run_in_child([] {
    exit_cleanup_hook = [] { std::fputs("cleaned\n", stderr); };
    alloc_failed(1);
  });
  EXPECT_EQ(result.status, 1);
  // "cleaned\n" is 8 characters long, so this position means it is the last output and the hook
  // ran after the message.
  EXPECT_EQ(result.err.rfind("cleaned\n"), result.err.size() - 8) << result.err;
}

// Each zero-size request must give a block with at least one usable byte, and calloc must clear
// that byte.
TEST(CheckedAlloc, ZeroSizesGiveUsableBlocks) {
  char *p = static_cast<char *>(malloc_or_exit(0));
  p[0] = 'x';
  char *q = static_cast<char *>(realloc_or_exit(nullptr, 0));
  q[0] = 'y';
  char *r = static_cast<char *>(calloc_or_exit(0, 8));
  EXPECT_EQ(r[0], 0);
  char *s = static_cast<char *>(calloc_or_exit(8, 0));
  EXPECT_EQ(s[0], 0);
  // Plain realloc may free the block when the size is 0. The wrapper must keep it and its first
  // byte, or the later free would be a second one.
  p = static_cast<char *>(realloc_or_exit(p, 0));
  EXPECT_EQ(p[0], 'x');
  std::free(p);
  std::free(q);
  std::free(r);
  std::free(s);
}

TEST(CheckedAlloc, ReallocKeepsContentsAndStrdupCopies) {
  char *p = static_cast<char *>(malloc_or_exit(4));
  std::memcpy(p, "abc", 4);
  p = static_cast<char *>(realloc_or_exit(p, 100000));
  EXPECT_STREQ(p, "abc");
  char *d = strdup_or_exit(p);
  EXPECT_NE(d, p);
  EXPECT_STREQ(d, "abc");
  std::free(p);
  std::free(d);
  char *e = strdup_or_exit("");
  EXPECT_STREQ(e, "");
  std::free(e);
}

TEST(CheckedAlloc, ErrorText) {
  EXPECT_STREQ(error_text(ENOENT), std::strerror(ENOENT));
  EXPECT_STREQ(error_text(EINVAL), std::strerror(EINVAL));
  // This C library has a text of its own for numbers it does not know.
  std::string unknown = std::strerror(123456);
  // The expected text was copied into a string first, because strerror may reuse its buffer on the
  // next call.
  EXPECT_EQ(error_text(123456), unknown);
}

}  // namespace
