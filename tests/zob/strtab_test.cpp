// The string-table builder: offsets, merging and the emitted bytes.
#include <gtest/gtest.h>

#include <string>

#include "zob_test_helpers.h"

namespace {

// Gives null on failure, which the tests check before emitting anything.
zob *memory_output() {
  zob *z = zob_create("strtab.out", nullptr);
  if (z == nullptr) return nullptr;
  z->target = zobtest::test_target();
  if (!zob_make_writable(z)) return nullptr;
  return z;
}

TEST(StrtabTest, LengthPrefixedOffsetsAndBytes) {
  zob_strtab_builder *builder = _zob_strtab_builder_new_counted();
  ASSERT_NE(builder, nullptr);
  // Offsets point at the text, past a two-byte prefix. "ab" sits at 2 and ends with its NUL at 4;
  // the next prefix takes 5 and 6, so "c" is at 7 and the total is 9.
  EXPECT_EQ(_zob_strtab_builder_add(builder, "ab", true, true), 2);
  EXPECT_EQ(_zob_strtab_builder_add(builder, "c", true, true), 7);
  EXPECT_EQ(_zob_strtab_builder_size(builder), 9u);

  zob *z = memory_output();
  ASSERT_NE(z, nullptr);
  ASSERT_TRUE(_zob_strtab_builder_emit(z, builder));
  // Each prefix counts the NUL, hence 3 and 2, low byte first. The literal is split because a hex
  // escape would otherwise swallow the letters after it, and the length is given because the text
  // holds NULs.
  EXPECT_EQ(zobtest::memory_contents(z), std::string("\x03\x00" "ab\0" "\x02\x00" "c\0", 9));
  EXPECT_TRUE(zob_close(z));
  _zob_strtab_builder_free(builder);
}

TEST(StrtabTest, MergingAndPlainOffsets) {
  zob_strtab_builder *builder = _zob_strtab_builder_new();
  ASSERT_NE(builder, nullptr);
  EXPECT_EQ(_zob_strtab_builder_add(builder, ".text", true, false), 0);
  // With merging on, a repeated text gets its old offset and adds no bytes.
  EXPECT_EQ(_zob_strtab_builder_add(builder, ".text", true, false), 0);
  // The empty string still takes one byte, its NUL at offset 6, so the next text starts at 7.
  EXPECT_EQ(_zob_strtab_builder_add(builder, "", true, false), 6);
  // With merging off the text is stored again even though it is known: 7 + 6 = 13 for the next
  // one, and 13 + 6 = 19 in total.
  EXPECT_EQ(_zob_strtab_builder_add(builder, ".text", false, true), 7);
  EXPECT_EQ(_zob_strtab_builder_add(builder, ".text", false, false), 13);
  EXPECT_EQ(_zob_strtab_builder_size(builder), 19u);

  zob *z = memory_output();
  ASSERT_NE(z, nullptr);
  ASSERT_TRUE(_zob_strtab_builder_emit(z, builder));
  EXPECT_EQ(zobtest::memory_contents(z), std::string(".text\0\0.text\0.text\0", 19));
  EXPECT_TRUE(zob_close(z));
  _zob_strtab_builder_free(builder);
}

}  // namespace
