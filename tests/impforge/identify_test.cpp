// Identify mode: the DLL name an import library's members hold.
#include <gtest/gtest.h>

#include "impforge/impforge_inputs.h"
#include "zob_archive/archive_builder.h"

namespace {

using impforgetest::run_impforge;
using testsupport::scratch_dir;

// Gives back the object's bytes and not its path, as the archive is built from contents.
std::string member_object(const scratch_dir &dir, const std::string &name, const std::string &source) {
  return testsupport::read_file(
      testsupport::compile(dir, testsupport::target::mingw_i386, name + ".s", source, {}, name + ".o"));
}

// In this style a member's .idata$7 holds the DLL name itself as a zero-terminated string.
std::string own_style(const scratch_dir &dir, const std::string &name, const std::string &dll) {
  return member_object(dir, name, ".section .idata$7\n.asciz \"" + dll + "\"\n");
}

void write_archive(const scratch_dir &dir, const std::string &file,
                   const std::vector<std::pair<std::string, std::string>> &members) {
  archivetest::archive_builder archive;
  // The slash ends the member's name in the archive header. Members keep the order given here,
  // which the expected output relies on.
  for (const auto &m : members) archive.member(m.first + "/", m.second);
  dir.write(file, archive.bytes);
}

TEST(ImpforgeIdentify, OwnStyleNameFromIdata7) {
  scratch_dir dir;
  write_archive(dir, "x.a", {{"t.o", own_style(dir, "t", "foo.dll")}});
  testsupport::run_result r = run_impforge(dir, {"--identify", "x.a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "foo.dll\n");
}

TEST(ImpforgeIdentify, OtherStyleNameFromIdata6) {
  scratch_dir dir;
  std::string names = member_object(dir, "n", ".section .idata$6,\"dr\"\n.asciz \"bar.dll\"\n");
  std::string null_descriptor = member_object(
      dir, "z", ".data\n.globl __NULL_IMPORT_DESCRIPTOR\n__NULL_IMPORT_DESCRIPTOR:\n.long 0\n");
  // An own-style section is ignored in the other style.
  write_archive(dir, "x.a", {{"n.o", names}, {"z.o", null_descriptor}, {"t.o", own_style(dir, "t", "foo.dll")}});
  testsupport::run_result r = run_impforge(dir, {"-I", "x.a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "bar.dll\n");
}

TEST(ImpforgeIdentify, TwoNames) {
  scratch_dir dir;
  write_archive(dir, "x.a", {{"a.o", own_style(dir, "a", "one.dll")}, {"b.o", own_style(dir, "b", "two.dll")}});
  testsupport::run_result r = run_impforge(dir, {"--identify", "x.a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "one.dll\ntwo.dll\n");
  // Two names are a plain result without --identify-strict, printed in member order; with it the
  // same library is an error.
  r = run_impforge(dir, {"--identify", "x.a", "--identify-strict"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "impforge: Import library `x.a' specifies two or more dlls\n");
}

TEST(ImpforgeIdentify, Failures) {
  scratch_dir dir;
  std::string plain = testsupport::compile(dir, testsupport::target::mingw_i386, "c.c", "int f;\n", {}, "x.o");
  testsupport::run_result r = run_impforge(dir, {"--identify", "x.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "impforge: x.o is not a library\n");

  // The same object packed into an archive gets past the library check and fails later, because no
  // member holds a DLL name.
  write_archive(dir, "x.a", {{"x.o", testsupport::read_file(plain)}});
  r = run_impforge(dir, {"--identify", "x.a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "impforge: Unable to determine dll name for `x.a' (not an import library?)\n");

  r = run_impforge(dir, {"--identify", "missing.a"});
  EXPECT_EQ(r.status, 1);
  // The system's reason follows this text, so just the start is compared.
  EXPECT_EQ(r.err.rfind("impforge: Can't open .lib file: missing.a: ", 0), 0u) << r.err;
}

TEST(ImpforgeIdentify, UnprintableNamesAreNotTaken) {
  scratch_dir dir;
  // The first member starts with an unprintable byte, the second has one after its A, and the
  // third is a lone A with no zero written after it.
  write_archive(dir, "x.a", {{"a.o", member_object(dir, "a", ".section .idata$7\n.byte 1, 0\n")},
                             {"b.o", member_object(dir, "b", ".section .idata$7\n.byte 0x41, 2, 0\n")},
                             {"c.o", member_object(dir, "c", ".section .idata$7\n.byte 0x41\n")}});
  testsupport::run_result r = run_impforge(dir, {"--identify", "x.a"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Both b.o and c.o begin with A, yet a single line may come out, so the unprintable second byte
  // must not simply end a name.
  EXPECT_EQ(r.out, "A\n");
}

}  // namespace
