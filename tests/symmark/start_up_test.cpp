// The run-time mode choice of a build whose setting is negative, and the
// exit-handler list.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "quarrix/symmark/symmark.h"

namespace {

TEST(SymmarkMode, IndexModeFromTheInvocationName) {
  EXPECT_TRUE(index_mode_from_name("symmark"));
  EXPECT_TRUE(index_mode_from_name("/usr/bin/i686-pc-mingw32-symmark"));
  EXPECT_FALSE(index_mode_from_name("packle"));
  EXPECT_FALSE(index_mode_from_name("mark"));
  EXPECT_FALSE(index_mode_from_name("symmark-2"));
  EXPECT_FALSE(index_mode_from_name("/opt/symmark/packle"));
}

}  // namespace

namespace {

std::vector<int> handler_order;
template <int N> void record_handler() { handler_order.push_back(N); }

template <int... N>
void register_all(std::integer_sequence<int, N...>) {
  (register_exit_handler(record_handler<N>), ...);
}

// Forty handlers fill the first block of 32 and start another; they run
// newest first across both.
TEST(SymmarkExitHandlers, RunNewestFirstAcrossBlocks) {
  register_all(std::make_integer_sequence<int, 40>{});
  run_exit_handlers();
  ASSERT_EQ(handler_order.size(), 40u);
  for (int i = 0; i < 40; i++) EXPECT_EQ(handler_order[static_cast<size_t>(i)], 39 - i);
}

}  // namespace
