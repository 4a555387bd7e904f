// The run-time mode choice of a build whose setting is negative.
#include <gtest/gtest.h>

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
