// Unlocked streams and zero-filled block copies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "vorc/tallyrep/tallyrep.h"

namespace {

// Checks that a block copy is padded with zeros and is non-null even at size 0, and that a
// descriptor becomes a stream only if it allows the mode.
TEST(TallyrepStreams, BlockCopyFillsWithZeros) {
  const char source[] = "abcdef";
  auto *block = static_cast<char *>(xdup_block(source, 3, 8));
  EXPECT_EQ(std::memcmp(block, "abc\0\0\0\0\0", 8), 0);
  std::free(block);
  void *empty = xdup_block(source, 0, 0);
  EXPECT_NE(empty, nullptr);
  std::free(empty);
}

TEST(TallyrepStreams, UnwrappableDescriptorIsLeftAlone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The pipe's read end cannot be a writing stream.
  EXPECT_EQ(open_fd_stream_unlocked(fds[0], "w"), nullptr);
  // F_GETFD fails on a closed descriptor, so this proves the refused call left the read end open
  // for use below.
  EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
  std::FILE *stream = open_fd_stream_unlocked(fds[1], "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(print_notice(stream, "%s:%d\n", "x", 4), 4);
  std::fclose(stream);
  char text[8] = {};
  EXPECT_EQ(read(fds[0], text, sizeof text), 4);
  EXPECT_STREQ(text, "x:4\n");
  close(fds[0]);
}

}  // namespace
