// Damaged files: symbol, string and relocation tables that point outside
// the file, truncated objects and archives of garbage members.  The lister
// may refuse them but must end normally.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/symtell/symtell_inputs.h"
#include "tests/zob_archive/archive_builder.h"

namespace {

using namespace symtell_inputs;

// Stores the value little-endian, so 999 (0x3e7) becomes e7 03 00 00. A position without room for
// four bytes is ignored, and the string never grows.
void put32(std::string &bytes, size_t at, uint32_t value) {
  if (at + 4 > bytes.size()) return;
  for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The file offset of the first section header of that type.
size_t section_header(const std::string &elf, uint32_t type) {
  // In a 32-bit ELF header the section table's offset stands at byte 32, the size of one entry at
  // 46 and the number of entries at 48.
  uint32_t shoff = le32(elf, 32);
  uint32_t shentsize = le16(elf, 46), shnum = le16(elf, 48);
  for (uint32_t i = 0; i < shnum; i++)
    if (le32(elf, shoff + i * shentsize + 4) == type) return shoff + i * shentsize;
  // The returned 0 is no usable header offset, but the test has already been marked as failed by
  // then.
  ADD_FAILURE() << "no section of type " << type;
  return 0;
}

constexpr uint32_t SHT_SYMTAB = 2, SHT_REL = 9;

// The label goes into failure messages; apply changes the bytes of one object in place.
struct damage {
  const char *what;
  std::function<void(std::string &)> apply;
};

// In a 32-bit section header the file offset is at byte 16, the size at 20, the link at 24 and the
// info field at 28. Each entry expects an undamaged object, since it finds its section through the
// intact headers before writing. A relocation table moved to size - 4 leaves four bytes where one
// entry needs eight, and a cut at 60 keeps the 52-byte ELF header plus eight bytes.
const std::vector<damage> &damages() {
  static const std::vector<damage> list = {
      {"symbol table past the end",
       [](std::string &b) { put32(b, section_header(b, SHT_SYMTAB) + 16, b.size() + 64); }},
      {"huge symbol table", [](std::string &b) { put32(b, section_header(b, SHT_SYMTAB) + 20, 0xfffffff0); }},
      {"string table link out of range",
       [](std::string &b) { put32(b, section_header(b, SHT_SYMTAB) + 24, 999); }},
      {"names past the string table",
       [](std::string &b) {
         size_t h = section_header(b, SHT_SYMTAB);
         uint32_t offset = le32(b, h + 16), size = le32(b, h + 20);
         // Symbols are 16 bytes long and begin with their name offset. Starting at offset + 16
         // leaves the reserved null symbol as it is.
         for (uint32_t at = offset + 16; at + 16 <= offset + size; at += 16) put32(b, at, 0xffffff00);
       }},
      {"symbols in sections that do not exist",
       [](std::string &b) {
         size_t h = section_header(b, SHT_SYMTAB);
         uint32_t offset = le32(b, h + 16), size = le32(b, h + 20);
         for (uint32_t at = offset + 16; at + 16 <= offset + size; at += 16) {
           // Bytes 14 and 15 hold the section index. Little-endian f0 fe is 0xfef0, just below the
           // reserved range that starts at 0xff00, so it reads as an ordinary but absent section.
           b[at + 14] = static_cast<char>(0xf0);
           b[at + 15] = static_cast<char>(0xfe);
         }
       }},
      {"relocations against symbols past the table",
       [](std::string &b) {
         size_t h = section_header(b, SHT_REL);
         uint32_t offset = le32(b, h + 16), size = le32(b, h + 20);
         // The second word of an eight-byte entry holds the symbol index above an eight-bit type.
         // 0x7fff0001 therefore means type 1 against symbol 0x7fff00, far past the table.
         for (uint32_t at = offset; at + 8 <= offset + size; at += 8) put32(b, at + 4, 0x7fff0001);
       }},
      {"relocation table past the end",
       [](std::string &b) { put32(b, section_header(b, SHT_REL) + 16, b.size() - 4); }},
      {"relocations for a section that does not exist",
       [](std::string &b) { put32(b, section_header(b, SHT_REL) + 28, 999); }},
      {"cut in the middle", [](std::string &b) { b.resize(b.size() / 2); }},
      {"cut after the header", [](std::string &b) { b.resize(60); }},
  };
  return list;
}

// Between them the sets ask for sizes, line lookup, the sysv and posix layouts, debugging symbols
// and the dynamic table, so each damaged field meets several readers.
const std::vector<std::vector<std::string>> option_sets = {
    {"-S", "-l", "--size-sort"},
    {"-l", "-f", "sysv"},
    {"-n", "-P", "-a", "-l"},
    {"-D", "--synthetic"},
};

// Refusing a file with a small status such as 1 is a normal end; a negative status or one from 128
// up is not. A sanitizer can report an error and still leave an ordinary status, so stderr is
// searched as well.
void expect_normal_end(const testsupport::run_result &r, const std::string &what) {
  EXPECT_TRUE(r.status >= 0 && r.status < 128) << what << ": status " << r.status << "\n" << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << what << "\n" << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << what << "\n" << r.err;
}

TEST(SymtellHostile, DamagedElfObjects) {
  std::string object = testsupport::read_file(inputs().elf_object);
  testsupport::scratch_dir dir;
  for (const damage &d : damages()) {
    // A fresh copy each time keeps one kind of damage from adding to the next. Ten kinds with four
    // option sets make 40 runs.
    std::string bytes = object;
    d.apply(bytes);
    std::string path = dir.write("bad.o", bytes);
    for (const auto &options : option_sets) {
      std::vector<std::string> args = options;
      args.push_back(path);
      expect_normal_end(symtell(args), d.what);
    }
  }
}

TEST(SymtellHostile, ArchivesOfGarbage) {
  std::string object = testsupport::read_file(inputs().elf_object);
  std::string coff = testsupport::read_file(inputs().coff_object);
  archivetest::archive_builder b;
  // The map sends f to offset 8, right behind the archive magic, and g far past the end. The ELF
  // member is cut to 200 bytes and the COFF one lacks its last seven, while t.o is whole.
  b.member("/", archivetest::coff_map({{"f", 8}, {"g", 0xffffff00}}))
      .member("elf.o/", object.substr(0, 200))
      .member("coff.o/", coff.substr(0, coff.size() - 7))
      .member("noise/", std::string(300, '\xa5'))
      .member("t.o/", object)
      .header_only("liar.o/", "99999999");
  testsupport::scratch_dir dir;
  std::string path = dir.write("garbage.a", b.bytes);
  for (const auto &options : option_sets) {
    std::vector<std::string> args = options;
    args.push_back(path);
    expect_normal_end(symtell(args), "garbage.a");
  }
  auto r = symtell({path});
  // The whole member comes after the broken ones, so a bad member must not end the walk through
  // the archive.
  EXPECT_NE(r.out.find("\nt.o:\n"), std::string::npos) << r.out << r.err;
  // None of the option sets contains -s, so it gets a run of its own.
  expect_normal_end(symtell({"-s", path}), "garbage.a -s");
}

}  // namespace
