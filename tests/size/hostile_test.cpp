// Damaged objects, cores and archives: size ends each with a message and a
// failure status, never a crash or a hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "size_inputs.h"
#include "tests/zob_archive/archive_builder.h"
#include "tests/zob_elf/core/core_builder.h"

namespace {

using namespace sizetest;
using testsupport::read_file;
using testsupport::read_le;
using testsupport::scratch_dir;

// The description only labels failures, since the files themselves are written under numbered
// names.
struct damaged {
  std::string what;
  std::string bytes;
};

// A copy of the bytes, changed, as one more case.
template <typename Change>
void add_changed(std::vector<damaged> &cases, const std::string &base, const std::string &what,
                 Change &&change) {
  // Each change works on its own copy, so a case carries one kind of damage and the base stays
  // intact for the next.
  std::string bytes = base;
  change(bytes);
  cases.push_back({what, bytes});
}

// Where the section header of that name starts.
size_t header_of(const std::string &object, const std::string &name) {
  return testsupport::elf32_section_headers(object).at(name).offset;
}

// The offsets are those of a little-endian ELF32 file: the header is 52 bytes, with the section
// table's offset at 32, its entry count at 48 and its name table index at 50. Entries are 40
// bytes, so a cut at shoff + 60 falls halfway through the second one.
std::vector<damaged> damaged_objects(const std::string &object) {
  std::vector<damaged> cases;
  uint32_t shoff = read_le(object, 32, 4);
  cases.push_back({"header only", object.substr(0, 52)});
  cases.push_back({"cut inside the section table", object.substr(0, shoff + 60)});
  auto changed = [&](const std::string &what, auto &&change) {
    add_changed(cases, object, what, change);
  };
  changed("section table past the end", [&](std::string &b) { put_le32(b, 32, 0xfffffff0); });
  // The count becomes 65535, which at 40 bytes an entry claims about 2.6 MB of table.
  changed("a million sections", [&](std::string &b) { put_le16(b, 48, 0xffff); });
  changed("name table index out of range", [&](std::string &b) { put_le16(b, 50, 0x7fff); });
  size_t text = header_of(object, ".text");
  changed("section data past the end", [&](std::string &b) {
    // Offset and size are chosen so that their sum leaves 32 bits: 0xffffff00 + 0x10000000 wraps
    // to 0x0fffff00, which a check done in 32 bits would take for a smaller end.
    put_le32(b, text + 16, 0xffffff00);
    put_le32(b, text + 20, 0x10000000);
  });
  size_t symtab = header_of(object, ".symtab");
  // The size remains a multiple of the 16-byte symbol entry, so it is wrong only in being too
  // large.
  changed("symbol table larger than the file",
          [&](std::string &b) { put_le32(b, symtab + 20, 0x7ffffff0); });
  changed("symbol table linked to no strings",
          [&](std::string &b) { put_le32(b, symtab + 24, 0xffff); });
  changed("symbol names past their table", [&](std::string &b) {
    // Entry 0 is the null symbol, so the name changed is that of entry 1, 16 bytes further on.
    uint32_t symbols = read_le(b, symtab + 16, 4);
    put_le32(b, symbols + 16, 0xfffffff0);
  });
  return cases;
}

// Program headers start at 52 and take 32 bytes each, with the file offset at 4 and the file size
// at 16. The first describes the notes, so 52 + 32 is the first loaded segment.
std::vector<damaged> damaged_cores() {
  std::vector<damaged> cases;
  std::string core = sleep_core(true);
  auto changed = [&](const std::string &what, auto &&change) {
    add_changed(cases, core, what, change);
  };
  changed("program headers past the end", [&](std::string &b) { put_le32(b, 28, 0xfffffff0); });
  changed("sixty thousand program headers", [&](std::string &b) { put_le16(b, 44, 0xf000); });
  changed("note segment past the end", [&](std::string &b) { put_le32(b, 52 + 4, 0x7ffffff0); });
  changed("note segment larger than the file", [&](std::string &b) { put_le32(b, 52 + 16, 0x7ffffff0); });
  changed("segment data past the end", [&](std::string &b) {
    put_le32(b, 52 + 32 + 4, 0xfffff000);
    put_le32(b, 52 + 32 + 16, 0x7ffff000);
  });
  // A note starts with its name length, then its descriptor length at 4 and its type at 8. The cut
  // at 30 keeps these 12 bytes and loses the end of the note.
  uint32_t notes = read_le(core, 52 + 4, 4);
  changed("note descriptor larger than its segment",
          [&](std::string &b) { put_le32(b, notes + 4, 0xfffffff0); });
  changed("note name larger than its segment",
          [&](std::string &b) { put_le32(b, notes, 0xfffffff0); });
  cases.push_back({"cut inside the notes", core.substr(0, notes + 30)});
  return cases;
}

std::vector<damaged> damaged_archives(const std::string &object) {
  using archivetest::header;
  std::vector<damaged> cases;
  cases.push_back({"member larger than the archive",
                   "!<arch>\n" + header("a.o/", "99999999") + object.substr(0, 100)});
  cases.push_back({"member size not a number", "!<arch>\n" + header("a.o/", "12x") + "abcdefghijkl"});
  // Here the archive is sound and the member's size matches its bytes; the damage is in the
  // object, which ends halfway.
  cases.push_back({"member cut short", archive_of({{"a.o", object.substr(0, object.size() / 2)}})});
  cases.push_back({"member name in a missing long-name table",
                   "!<arch>\n" + header("/999", std::to_string(object.size())) + object});
  cases.push_back({"nested archive with a lying member",
                   archive_of({{"a.o", object},
                               {"in.a", "!<arch>\n" + header("b.o/", "99999999") + "x"}})});
  return cases;
}

void expect_ends_with_message(const std::string &what, const std::vector<std::string> &args,
                              const std::string &cwd) {
  auto r = run_size(args, cwd);
  // Status 0 is accepted as well, because a style that does not read the damaged part may list the
  // file normally. A message is required only with a failure.
  EXPECT_GE(r.status, 0) << what;
  EXPECT_LE(r.status, 3) << what << ": " << r.err;
  if (r.status != 0) {
    EXPECT_FALSE(r.err.empty()) << what;
    EXPECT_TRUE(r.err.starts_with("size: ")) << what << ": " << r.err;
  }
  if (!r.err.empty()) EXPECT_EQ(r.err.back(), '\n') << what;
  if (!r.out.empty()) EXPECT_EQ(r.out.back(), '\n') << what;
}

TEST(SizeHostile, DamagedFilesEndWithAMessage) {
  scratch_dir dir;
  std::string object = read_file(
      compile_object(dir, "t", "int common_one;\nint f(void) { return common_one; }\n",
                     {"-fcommon"}));
  std::vector<damaged> all = damaged_objects(object);
  for (auto &c : damaged_cores()) all.push_back(c);
  for (auto &c : damaged_archives(object)) all.push_back(c);
  int n = 0;
  for (const damaged &c : all) {
    std::string name = "f" + std::to_string(n++);
    dir.write(name, c.bytes);
    expect_ends_with_message(c.what, {name}, dir.path());
    // The second run adds --common so that the symbol table is read too; the object is compiled
    // with -fcommon to have a common symbol there.
    expect_ends_with_message(c.what, {"-A", "--common", "-x", name}, dir.path());
  }
}

// Both status and output show that the run stops at bad.o: going on to x.bin, which is in no known
// format, would make the last failure's status 3 and add output to standard error.
TEST(SizeHostile, UnreadableSymbolsWithCommonEndTheRun) {
  scratch_dir dir;
  std::string object = read_file(
      compile_object(dir, "t", "int common_one;\nint f(void) { return common_one; }\n",
                     {"-fcommon"}));
  put_le32(object, header_of(object, ".symtab") + 20, 0x7ffffff0);
  dir.write("bad.o", object);
  dir.write("x.bin", "0123456789abcdef");
  auto r = run_size({"--common", "bad.o", "x.bin"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("size: bad.o: ")) << r.err;
}

}  // namespace
