// The harness itself: inputs made by the cross tools really are what the
// suites take them for, and programs are run with their output captured.
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(TestSupport, CompilesElfAndCoffObjectsAndLinksThem) {
  scratch_dir dir;
  std::string elf = compile(dir, target::elf_i386, "f.c", "int f(int x) { return x + 1; }\n", {"-gdwarf-4"});
  ASSERT_FALSE(elf.empty());
  EXPECT_EQ(read_file(elf).substr(0, 4), "\x7f" "ELF");
  std::string so = link_elf(dir, "f.so", {"-shared", elf});
  ASSERT_FALSE(so.empty());
  EXPECT_EQ(read_file(so)[5], 1);  // little-endian

  std::string coff = compile(dir, target::mingw_i386, "start.c", "void start(void) {}\n");
  ASSERT_FALSE(coff.empty());
  std::string obj = read_file(coff);
  EXPECT_EQ(obj.substr(0, 2), std::string("\x4c\x01", 2));  // i386 machine number
  std::string exe = link_pe(dir, "start.exe", {"/entry:start", "/subsystem:console", coff});
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(read_file(exe).substr(0, 2), "MZ");
}

TEST(TestSupport, RunCapturesStreamsStatusAndInput) {
  run_options opts;
  opts.input = std::string(200000, 'x');
  opts.env["ZOB_TEST_VALUE"] = "v";
  run_result r = run({"sh", "-c", "wc -c; echo \"$ZOB_TEST_VALUE\" >&2; exit 3"}, opts);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "200000\n");
  EXPECT_EQ(r.err, "v\n");
}

TEST(TestSupport, ByteBuilderWritesBothByteOrders) {
  byte_builder b;
  b.u16le(0x1234).u32be(0x01020304).text("ab").pad_to(10, '!');
  EXPECT_EQ(b.bytes, std::string("\x34\x12\x01\x02\x03\x04" "ab!!", 10));
}
