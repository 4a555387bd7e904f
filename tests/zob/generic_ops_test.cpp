// Generic section contents at their file position and the small slot
// fillers shared by the formats.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "zob_test_helpers.h"

namespace {

using zobtest::capture_stderr;

TEST(GenericOpsTest, SectionContentsWithinTheirLimit) {
  testsupport::scratch_dir dir;
  std::string contents = "header..SECTIONDATA..tail";
  std::string path = dir.write("obj", contents);
  zob *z = zob_open_read(path.c_str(), nullptr);
  ASSERT_NE(z, nullptr);
  zob_section section{};
  section.name = ".data";
  // "header.." is 8 bytes long and "SECTIONDATA" 11, so the section ends exactly where "..tail"
  // begins.
  section.file_position = 8;
  section.size = 100;     // the raw size limits an input section
  section.raw_size = 11;

  char buf[16] = {};
  EXPECT_TRUE(_zob_generic_section_contents(z, &section, buf, 0, 11));
  EXPECT_EQ(std::string(buf, 11), "SECTIONDATA");
  // An empty read at the very end is allowed. So is the next one, where 7 + 4 reaches the limit of
  // 11 exactly.
  EXPECT_TRUE(_zob_generic_section_contents(z, &section, buf, 11, 0));
  EXPECT_TRUE(_zob_generic_section_contents(z, &section, buf, 7, 4));
  EXPECT_EQ(std::string(buf, 4), "DATA");

  zob_set_error(zob_err_ok);
  uint64_t before = z->position;
  EXPECT_FALSE(_zob_generic_section_contents(z, &section, buf, 1, 11));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  EXPECT_EQ(z->position, before);  // nothing read
  // Added in 64 bits, 8 and UINT64_MAX - 4 wrap round to 3, which would pass a simple comparison
  // with 11. The offset of -1 below is similar, as -1 + 2 gives 1. Both must be refused.
  EXPECT_FALSE(_zob_generic_section_contents(z, &section, buf, 8, UINT64_MAX - 4));
  EXPECT_FALSE(_zob_generic_section_contents(z, &section, buf, -1, 2));

  // The range 0 to 4 would fit, so this failure comes from the compression state alone. It is also
  // reported with the file and section names.
  section.state_bits = ZOB_COMPRESS_SIZED;
  std::string err = capture_stderr(
      [&] { EXPECT_FALSE(_zob_generic_section_contents(z, &section, buf, 0, 4)); });
  EXPECT_EQ(err, "ZOB: " + path + ": unable to get decompressed section .data\n");
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  EXPECT_TRUE(zob_close(z));
}

TEST(GenericOpsTest, SetSectionContentsAtItsPosition) {
  zob *z = zob_create("memory", nullptr);
  z->target = zobtest::test_target();
  ASSERT_TRUE(zob_make_writable(z));
  zob_section section{};
  section.file_position = 4;
  // File position 4 plus offset 2 puts "abc" at byte 6, and the gap before it reads as zeros. The
  // comparison string needs its explicit length of 9, or it would end at the first zero byte.
  EXPECT_TRUE(_zob_generic_set_section_contents(z, &section, "abc", 2, 3));
  EXPECT_TRUE(_zob_generic_set_section_contents(z, &section, "", 0, 0));
  EXPECT_EQ(zobtest::memory_contents(z), std::string("\0\0\0\0\0\0abc", 9));
  // Adding the offset of 1 to this position would overflow a signed 64-bit value, so the write
  // must fail.
  section.file_position = INT64_MAX;
  EXPECT_FALSE(_zob_generic_set_section_contents(z, &section, "x", 1, 1));
  EXPECT_TRUE(zob_close(z));
}

// The prefix of a local label depends on the target's leading symbol character: "L" when it is an
// underscore, ".L" for the unmodified test target. The byte-order check compares two descriptors
// and fails only when both orders are known and differ.
TEST(GenericOpsTest, LocalLabelsAndByteOrderChecks) {
  zob_target underscore = *zobtest::test_target();
  underscore.symbol_leading_char = '_';
  zob_target big = *zobtest::test_target();
  big.data_byte_order = zob_endian_big;
  zob_target none = *zobtest::test_target();
  none.data_byte_order = zob_endian_unknown;

  zob *in = _zob_new_descriptor();
  zob *out = _zob_new_descriptor();
  in->filename = "in.o";
  in->target = &underscore;
  EXPECT_TRUE(_zob_generic_is_local_label(in, "L12"));
  EXPECT_FALSE(_zob_generic_is_local_label(in, ".L12"));
  in->target = &none;
  EXPECT_TRUE(_zob_generic_is_local_label(in, ".L12"));
  EXPECT_FALSE(_zob_generic_is_local_label(in, "L12"));

  in->target = &big;
  out->target = &underscore;
  std::string err = capture_stderr([&] { EXPECT_FALSE(_zob_check_same_byte_order(in, out)); });
  EXPECT_EQ(err, "ZOB: in.o: compiled for a big endian system and target is little endian\n");
  EXPECT_EQ(zob_get_error(), zob_err_wrong_format);
  // This descriptor was never given a file name, so nothing stands before the second colon.
  err = capture_stderr([&] { EXPECT_FALSE(_zob_check_same_byte_order(out, in)); });
  EXPECT_EQ(err, "ZOB: : compiled for a little endian system and target is big endian\n");
  out->target = &none;
  EXPECT_TRUE(_zob_check_same_byte_order(in, out));
  out->target = &big;
  EXPECT_TRUE(_zob_check_same_byte_order(in, out));
  _zob_delete(in);
  _zob_delete(out);
}

// Warnings are remembered for the rest of the process, so a child keeps that state away from other
// tests. The deprecated function's name decides, not the caller: the last call comes from a new
// place but stays silent because zob_old was already reported. A null file shortens the message to
// the name alone.
TEST(GenericOpsTest, DeprecationWarnsOncePerFunction) {
  zobtest::child_result r = zobtest::run_in_child([] {
    _zob_warn_deprecated("zob_old", "zob/x", 10, "caller_one");
    _zob_warn_deprecated("zob_old", "zob/x", 10, "caller_one");
    _zob_warn_deprecated("zob_other", nullptr, 0, nullptr);
    _zob_warn_deprecated("zob_old", "zob/x", 30, "caller_three");
    return 0;
  });
  EXPECT_EQ(r.err,
            "Deprecated zob_old called at zob/x line 10 in caller_one\n"
            "Deprecated zob_other called\n");
}

// The descriptor and the window are both null, yet the outcome is an orderly exit with status 1
// and a report.
TEST(GenericOpsDeathTest, SectionWindowsAreNotBuilt) {
  zob_section section{};
  EXPECT_EXIT(_zob_generic_get_section_contents_in_window(nullptr, &section, nullptr, 0, 1),
              testing::ExitedWithCode(1),
              "aborting at zob/libzob line 940 in _zob_generic_get_section_contents_in_window");
}

}  // namespace
