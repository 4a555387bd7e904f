// The read-back walk: what the writers make of real inputs walks whole, and
// each broken table of the kind a writer could leave is named.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/read_back.h"
#include "support/test_support.h"

namespace {

using testsupport::scratch_dir;
using testsupport::target;

constexpr const char *source =
    "int counter;\n"
    "int shared_common;\n"
    "static int helper(void) { return 2; }\n"
    "int (*fp)(void) = helper;\n"
    "extern int elsewhere(int);\n"
    "int next(void) { counter++; return counter + helper() + elsewhere(counter); }\n"
    "int main(void) { return 0; }\n";

std::string object(const scratch_dir &dir, target tgt, const std::string &name) {
  return testsupport::compile(dir, tgt, name + ".c", source, {"-O1", "-fno-pic", "-fno-addrsig", "-gdwarf-4"},
                              name + (tgt == target::elf_i386 ? ".o" : ".obj"));
}

void put_le32(std::string *bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

std::string fault_of(const scratch_dir &dir, const std::string &bytes, const char *tgt = nullptr) {
  return read_back::check_file(dir.write("patched", bytes).c_str(), tgt);
}

// The first COFF section header with relocations: its offset.
size_t coff_section_with_relocations(const std::string &bytes) {
  uint32_t sections = testsupport::read_le(bytes, 2, 2);
  size_t table = 20 + testsupport::read_le(bytes, 16, 2);
  for (uint32_t n = 0; n < sections; n++)
    if (testsupport::read_le(bytes, table + 40 * n + 32, 2) != 0) return table + 40 * n;
  return 0;
}

TEST(ReadBack, WhatTheWritersMakeOfRealInputsWalksWhole) {
  scratch_dir dir;
  std::string elf = object(dir, target::elf_i386, "e");
  std::string coff = object(dir, target::mingw_i386, "c");
  std::string odd = testsupport::compile(dir, target::mingw_i386, "odd.c",
                                         "int f(int x) { return x * 3 + 1; }\n", {"-O1"}, "odd.obj");
  std::string image = testsupport::link_elf(dir, "e.elf", {"-e", "main", "--unresolved-symbols=ignore-all", elf});
  struct row {
    std::vector<std::string> args;
    const char *output_target;
  };
  const std::vector<row> copies = {
      {{elf, dir.file("o1")}, nullptr},
      {{"-O", "pe-i386", elf, dir.file("o2")}, nullptr},
      {{"-O", "elf32-i386", coff, dir.file("o3")}, nullptr},
      {{"-g", coff, dir.file("o4")}, nullptr},
      {{"-O", "srec", "-R", ".comment", image, dir.file("o5")}, "srec"},
      {{"-O", "ihex", "-R", ".comment", image, dir.file("o6")}, "ihex"},
      {{"--strip-unneeded", image, dir.file("o7")}, nullptr},
      // Padded .text, then only empty sections and no symbols: the padding
      // must still be in the file.
      {{"--strip-all", "-R", ".comment", "-R", ".llvm_addrsig", odd, dir.file("o10")}, "pe-i386"},
      // Hex files name no machine: the COFF object is one of the target's.
      {{"-I", "srec", "-O", "pe-i386", dir.file("o5"), dir.file("o8")}, "pe-i386"},
      {{"-I", "ihex", "-O", "elf32-i386", dir.file("o6"), dir.file("o9")}, nullptr},
  };
  for (const row &r : copies) {
    ASSERT_EQ(testsupport::run_program("tranbeck", r.args).status, 0) << r.args[r.args.size() - 2];
    EXPECT_EQ(read_back::check_file(r.args.back().c_str(), r.output_target), "")
        << r.args[r.args.size() - 2] << " -> " << r.args.back();
  }
  std::string archive = dir.file("lib.a");
  ASSERT_EQ(testsupport::run_program("packle", {"rcD", archive, elf, coff}).status, 0);
  EXPECT_EQ(read_back::check_file(archive.c_str(), nullptr), "");
  ASSERT_EQ(testsupport::run_program("strip", {"-g", archive}).status, 0);
  EXPECT_EQ(read_back::check_file(archive.c_str(), nullptr), "");
}

TEST(ReadBack, NamesEachBrokenTable) {
  scratch_dir dir;
  std::string coff = testsupport::read_file(object(dir, target::mingw_i386, "c"));
  // The ELF tables checked are the writer's own: a copy made by tranbeck.
  std::string copied = dir.file("e_copy.o");
  ASSERT_EQ(testsupport::run_program("tranbeck", {object(dir, target::elf_i386, "e"), copied}).status, 0);
  std::string elf = testsupport::read_file(copied);
  ASSERT_EQ(read_back::check_bytes(coff, "pe-i386"), "");
  ASSERT_EQ(read_back::check_bytes(elf, "elf32-i386"), "");
  uint32_t coff_symbols = testsupport::read_le(coff, 12, 4);

  // A header that counts one symbol more than the table holds (the
  // library refuses it as it is recognised).
  std::string more = coff;
  put_le32(&more, 12, coff_symbols + 1);
  EXPECT_NE(fault_of(dir, more, "pe-i386"), "");

  // A relocation naming a symbol past the table.
  std::string far = coff;
  size_t section = coff_section_with_relocations(far);
  ASSERT_NE(section, 0u);
  put_le32(&far, testsupport::read_le(far, section + 24, 4) + 4, coff_symbols);
  EXPECT_NE(fault_of(dir, far, "pe-i386").find("names symbol"), std::string::npos);

  // The string table's size word running past the end.
  std::string strings = coff;
  put_le32(&strings, testsupport::read_le(coff, 8, 4) + 18 * coff_symbols,
           static_cast<uint32_t>(coff.size()));
  EXPECT_NE(fault_of(dir, strings, "pe-i386"), "");

  // An ELF relocation naming a symbol past its table, and a section past
  // the end of the file.
  auto headers = testsupport::elf32_section_headers(elf);
  ASSERT_TRUE(headers.count(".rel.text") && headers.count(".symtab"));
  std::string elf_far = elf;
  size_t rel = headers[".rel.text"].offset, symtab = headers[".symtab"].offset;
  uint32_t symbols = testsupport::read_le(elf, symtab + 20, 4) / 16;
  size_t first = testsupport::read_le(elf, rel + 16, 4);
  put_le32(&elf_far, first + 4, symbols << 8 | (testsupport::read_le(elf, first + 4, 4) & 0xff));
  EXPECT_NE(fault_of(dir, elf_far).find("names symbol"), std::string::npos);
  std::string elf_cut = elf;
  put_le32(&elf_cut, headers[".text"].offset + 16, static_cast<uint32_t>(elf.size()));
  EXPECT_NE(fault_of(dir, elf_cut).find("past the end"), std::string::npos);

  // An archive map whose entry points between headers, and one naming a
  // symbol its member does not define.
  std::string lib = dir.file("lib.a");
  ASSERT_EQ(testsupport::run_program("packle", {"rcD", lib, copied}).status, 0);
  std::string archive = testsupport::read_file(lib);
  ASSERT_EQ(read_back::check_bytes(archive, nullptr), "");
  ASSERT_EQ(archive.substr(8, 2), "/ ");
  std::string shifted = archive;
  shifted[68 + 7] = static_cast<char>(shifted[68 + 7] + 2);
  EXPECT_NE(fault_of(dir, shifted).find("no member header"), std::string::npos);
  std::string renamed = archive;
  size_t name = renamed.find("counter", 68);
  ASSERT_NE(name, std::string::npos);
  renamed[name] = 'k';
  EXPECT_NE(fault_of(dir, renamed).find("not defined"), std::string::npos);
}

}  // namespace
