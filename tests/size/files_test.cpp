// size on objects, executables, archives and core files: the lines and
// tables, totals, common symbols, and the status each failure leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "size_inputs.h"
#include "tests/zob_archive/archive_builder.h"

namespace {

using namespace sizetest;
using testsupport::read_file;
using testsupport::scratch_dir;

// Only init has a starting value, so it puts 4 bytes in .data, while the 100-byte static buffer
// below needs memory but no file data.
const char counter_source[] = "int counter;\nint init = 3;\nint next(void) { return ++counter; }\n";
const char buffer_source[] = "static char buffer[100];\nchar *get(void) { return buffer; }\n";

// A sysv table worked out from the section table; with a common total, its
// "*COM*" row.  A member's title names its archive.
std::string sysv_table(const std::string &name, const std::vector<elf_section> &sections,
                       std::optional<uint64_t> common = std::nullopt,
                       const std::string &archive = "") {
  // The width starts at 5 for "*COM*" and grows to the longest section name. The heading "section"
  // is not counted, so when all names are shorter than its 7 letters it runs past the column.
  size_t name_width = common ? 5 : 0;
  uint64_t total = common.value_or(0), highest = 0;
  for (const elf_section &s : sections) {
    name_width = std::max(name_width, s.name.size());
    total += s.size;
    highest = std::max<uint64_t>(highest, s.addr);
  }
  int w = static_cast<int>(name_width);
  // The total sets the width because no single size can be longer than it; 4 is the length of
  // "size" and "addr". A total of 12345 widens the column to 5, and one of 148 leaves it at 4.
  int size_width = std::max<int>(4, static_cast<int>(std::to_string(total).size()));
  int addr_width = std::max<int>(4, static_cast<int>(std::to_string(highest).size()));
  auto row = [&](const std::string &name, uint64_t size, uint64_t addr) {
    char line[512];
    std::snprintf(line, sizeof line, "%-*s   %*llu   %*llu\n", w, name.c_str(), size_width,
                  static_cast<unsigned long long>(size), addr_width,
                  static_cast<unsigned long long>(addr));
    return std::string(line);
  };
  char line[512];
  // Two spaces always follow the name, giving "a.o  :" for a plain file and "a.o   (ex lib.a):"
  // for a member.
  std::string title = name + "  " + (archive.empty() ? "" : " (ex " + archive + ")");
  std::snprintf(line, sizeof line, "%s:\n%-*s   %*s   %*s\n", title.c_str(), w, "section",
                size_width, "size", addr_width, "addr");
  std::string out = line;
  for (const elf_section &s : sections) out += row(s.name, s.size, s.addr);
  // The test is whether a common total was given, not whether it is above zero, so a total of 0
  // still gets its row.
  if (common) out += row("*COM*", *common, 0);
  std::snprintf(line, sizeof line, "%-*s   %*llu\n\n\n", w, "Total", size_width,
                static_cast<unsigned long long>(total));
  return out + line;
}

// The expected text is built from the section tables of the same objects that size reads, so the
// test does not depend on the sizes a compiler chooses.
TEST(SizeFiles, ObjectsMatchTheirSectionTables) {
  scratch_dir dir;
  auto a = listed_sections(read_file(compile_object(dir, "a", counter_source)));
  auto b = listed_sections(read_file(compile_object(dir, "b", buffer_source)));
  // The static buffer alone takes 100 bytes of .bss. Without this check, a table read wrongly as
  // all zeros could go unnoticed.
  ASSERT_GE(sums_of(b).bss, 100u);

  auto r = run_size({"a.o", "b.o"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, berkeley_header() + berkeley_line(sums_of(a), "a.o") +
                       berkeley_line(sums_of(b), "b.o"));

  r = run_size({"-A", "a.o", "b.o"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, sysv_table("a.o", a) + sysv_table("b.o", b));
}

TEST(SizeFiles, CommonSymbolsCountOnlyInRelocatableObjects) {
  scratch_dir dir;
  // Without -fcommon a compiler may place both variables in .bss, and no common symbols would be
  // left to count. They take 4 bytes and 3 * 8 = 24 bytes.
  compile_object(dir, "c", "int one;\nlong long two[3];\nint get(void) { return one; }\n",
                 {"-fcommon"});
  auto sections = listed_sections(read_file(dir.file("c.o")));
  berkeley_sums sums = sums_of(sections);

  auto r = run_size({"-A", "--common", "c.o"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, sysv_table("c.o", sections, 4 + 24));
  r = run_size({"--common", "c.o"}, dir.path());
  berkeley_sums with_commons = sums;
  // Berkeley style has no row for commons, so their 4 + 24 = 28 bytes are added to bss and through
  // it to the dec and hex columns.
  with_commons.bss += 28;
  EXPECT_EQ(r.out, berkeley_header() + berkeley_line(with_commons, "c.o"));

  // Linked, the commons are in .bss already.
  std::string exe =
      testsupport::link_elf(dir, "prog", {"-nostdlib", "-static", "-e", "get", dir.file("c.o")});
  auto linked = listed_sections(read_file(exe));
  r = run_size({"-A", "--common", "prog"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The "*COM*" row stays in a linked program, with size 0. Adding 28 here would count the same
  // variables twice.
  EXPECT_EQ(r.out, sysv_table("prog", linked, 0));
  r = run_size({"--common", "prog"}, dir.path());
  EXPECT_EQ(r.out, berkeley_header() + berkeley_line(sums_of(linked), "prog"));
}

TEST(SizeFiles, ArchiveMembersNameTheirArchive) {
  scratch_dir dir;
  std::string a = read_file(compile_object(dir, "a", counter_source));
  std::string b = read_file(compile_object(dir, "b", buffer_source));
  // The nested archive sits between two plain members. The expected output has a single b.o line,
  // from the outer member, so inner.a must add neither a line nor a message, and must not stop the
  // walk.
  dir.write("lib.a", archive_of({{"a.o", a}, {"inner.a", archive_of({{"b.o", b}})}, {"b.o", b}}));

  auto r = run_size({"lib.a"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, berkeley_header() + berkeley_line(sums_of(listed_sections(a)), "a.o (ex lib.a)") +
                       berkeley_line(sums_of(listed_sections(b)), "b.o (ex lib.a)"));

  r = run_size({"-A", "lib.a"}, dir.path());
  EXPECT_EQ(r.out, sysv_table("a.o", listed_sections(a), std::nullopt, "lib.a") +
                       sysv_table("b.o", listed_sections(b), std::nullopt, "lib.a"));
}

// A later failure replaces the status of an earlier one, and a later success does not clear it:
// "t.txt", "missing", "t.o" gives 3, then 1, and stays 1. The reversed pair "missing", "t.txt"
// ends at 3.
TEST(SizeFiles, StatusIsTheLastFailuresCode) {
  scratch_dir dir;
  std::string object = read_file(compile_object(dir, "t", counter_source));
  dir.write("t.txt", "plain text, no object\n");
  dir.write("empty", "");
  // The second member's header ends in a bad trailer.
  dir.write("broken.a", archive_of({{"t.o", object}}) +
                            archivetest::header("t2.o/", "4", "0", "0", "0", "644", "xx") + "abcd");
  const std::string t_line = berkeley_line(sums_of(listed_sections(object)), "t.o");

  // The header belongs to the first line printed, so rows in which no file is listed expect empty
  // output. The empty file fails with status 1 but without a message.
  struct {
    std::vector<std::string> files;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"t.txt", "t.o"}, 3, berkeley_header() + t_line,
       "size: t.txt: File format not recognized\n"},
      {{"missing"}, 1, "", "size: 'missing': No such file\n"},
      {{"empty", "t.o"}, 1, berkeley_header() + t_line, ""},
      {{"t.txt", "missing", "t.o"}, 1, berkeley_header() + t_line,
       "size: t.txt: File format not recognized\nsize: 'missing': No such file\n"},
      {{"missing", "t.txt"}, 3, "",
       "size: 'missing': No such file\nsize: t.txt: File format not recognized\n"},
      {{"."}, 1, "", "size: Warning: '.' is not an ordinary file\n"},
  };
  for (const auto &c : cases) {
    auto r = run_size(c.files, dir.path());
    EXPECT_EQ(r.status, c.status) << c.files[0];
    EXPECT_EQ(r.out, c.out) << c.files[0];
    EXPECT_EQ(r.err, c.err) << c.files[0];
  }

  // The good first member is listed before the bad header is reached, so its line must appear
  // although the run fails.
  auto r = run_size({"broken.a"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, berkeley_header() +
                       berkeley_line(sums_of(listed_sections(object)), "t.o (ex broken.a)"));
  // Only the start is compared, which leaves the wording of the reason open.
  EXPECT_TRUE(r.err.starts_with("size: broken.a: ")) << r.err;
}

// The same command is run twice in one folder, first without an a.out and then with one, so the
// default name shows both in the error message and in the line.
TEST(SizeFiles, WithoutOperandsTheFileIsAOut) {
  scratch_dir dir;
  auto r = run_size({}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "size: 'a.out': No such file\n");

  std::string object = read_file(compile_object(dir, "t", counter_source));
  dir.write("a.out", object);
  r = run_size({}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, berkeley_header() + berkeley_line(sums_of(listed_sections(object)), "a.out"));
}

TEST(SizeFiles, TotalsInBerkeleyStyleOnly) {
  scratch_dir dir;
  auto a = sums_of(listed_sections(read_file(compile_object(dir, "a", counter_source))));
  auto b = sums_of(listed_sections(read_file(compile_object(dir, "b", buffer_source))));
  // The columns are added one by one; berkeley_line then works out dec and hex from the three
  // totals.
  berkeley_sums both{a.text + b.text, a.data + b.data, a.bss + b.bss};

  auto r = run_size({"-t", "a.o", "b.o"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, berkeley_header() + berkeley_line(a, "a.o") + berkeley_line(b, "b.o") +
                       berkeley_line(both, "(TOTALS)"));

  // With no readable file the totals line is still printed, all zeros and without a header above
  // it, and the status remains that of the failures.
  r = run_size({"--totals", "missing", "other"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "      0\t      0\t      0\t      0\t      0\t(TOTALS)\n");

  // The search is case-sensitive, so the "Total" row that ends each sysv table does not match it.
  r = run_size({"-t", "-A", "a.o"}, dir.path());
  EXPECT_EQ(r.out.find("TOTALS"), std::string::npos) << r.out;
}

TEST(SizeFiles, CoreFilesNameTheirCommand) {
  scratch_dir dir;
  dir.write("core", sleep_core(true));
  dir.write("core.bare", sleep_core(false));
  // Code of 16 bytes; data of 32, its memory-only tail empty in a core.
  const std::string sums = "     16\t     32\t      0\t     48\t     30\t";

  // The sums are 16 + 32 + 0 = 48, which is 30 in hex. The command in the note ends in a blank
  // that must not be printed, and a blank line follows each core. Without the process note the
  // text is just "(core file)".
  auto r = run_size({"core", "core.bare"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, berkeley_header() + sums + "core (core file invoked as sleep 100)\n\n" + sums +
                       "core.bare (core file)\n\n");

  r = run_size({"-A", "core"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // Just the title and the closing command line are compared; the rows between them are left
  // unchecked.
  EXPECT_TRUE(r.out.starts_with("core  :\nsection")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n\n (core file invoked as sleep 100)\n\n")) << r.out;
}

}  // namespace
