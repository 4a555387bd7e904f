// The reading driver's IEEE-695 step, through a test-only copy of the
// pe-i386 target vector given the IEEE-695 flavour (never registered).
#include <gtest/gtest.h>

#include "quarrix/debug_read/debug_read.h"
#include "tests/debug_info/ieee_bytes.h"
#include "tests/debug_info/read_fixture.h"

namespace {

using ieee_bytes::records;
using namespace read_fixture;

// Turns each byte into an assembler directive. The loop variable is unsigned, so a record byte
// such as 0xf8 is written as 248 rather than as a negative number.
std::string byte_directives(const std::string &bytes) {
  std::string out;
  for (unsigned char c : bytes) out += "  .byte " + std::to_string(c) + "\n";
  return out;
}

TEST(IeeeDriver, ReadsTheDebugSection) {
  testsupport::scratch_dir dir;
  records r;
  r.bb(1, "m.c").nn(0x20, "counter").atn(0x20, 16, 8).asn(0x40).be();
  std::string path = assemble(dir, "m.o",
                              "  .section .debug,\"dr\"\n" + byte_directives(r.bytes) +
                                  "  .text\n  nop\n",
                              "i686-w64-mingw32");
  opened_object o(path);
  ASSERT_NE(o.file, nullptr);
  // The copy keeps all of the real target's functions, so sections are still read as pe-i386, and
  // only the flavour that the driver looks at changes.
  zob_target ieee_target = *o.file->target;
  ieee_target.flavour = zob_flavour_ieee;
  const zob_target *original = o.file->target;
  o.file->target = &ieee_target;
  testing::internal::CaptureStderr();
  debug_info_handle *info = debug_read_file_info(o.file, o.symbols.data(), o.count(), false);
  std::string err = testing::internal::GetCapturedStderr();
  // The original target is put back before the first assertion after the read. A failed ASSERT
  // returns from the test, and ieee_target is destroyed before o is, so the file would otherwise
  // be left pointing at a dead local.
  o.file->target = original;
  ASSERT_NE(info, nullptr) << err;
  ASSERT_NE(info->units, nullptr);
  EXPECT_STREQ(info->units->files->filename, "m.c");
  debug_name *v = info->units->files->globals->list;
  while (v != nullptr && v->kind != DEBUG_OBJECT_VARIABLE) v = v->next;
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->name, "counter");
  EXPECT_EQ(v->u.variable->value, 0x40u);
}

}  // namespace
