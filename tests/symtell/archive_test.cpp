// Archives: member headings in each format, the symbol map, members that
// are not objects, a map that points past the archive, and the source
// lines of each member.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/symtell/symtell_inputs.h"
#include "tests/zob_archive/archive_builder.h"

namespace {

using namespace symtell_inputs;
using archivetest::archive_builder;
using archivetest::coff_map;

std::string prog() { return testsupport::program("symtell"); }

// The slash that ends a name is part of what is stored; symtell's output shows the name without
// it.
struct archive_member {
  std::string name;  // as stored, "t.o/"
  std::string data;
};

// The symbol map's entries name a member by its index in `members`.
std::string build_archive(const std::vector<archive_member> &members,
                          const std::vector<std::pair<std::string, size_t>> &map_entries,
                          bool with_map, uint32_t bad_offset = 0) {
  // The map holds member offsets, yet its own length decides where the members start. Offsets take
  // a fixed width, so a map built with zeros has the final length and the positions can be worked
  // out from it.
  std::vector<std::pair<std::string, uint32_t>> placeholder;
  for (const auto &e : map_entries) placeholder.push_back({e.first, 0});
  std::string map = coff_map(placeholder);
  // The 8-byte magic, then, if there is a map, its 60-byte header and its data rounded up to an
  // even length. Without a map the first member header is at 8.
  uint32_t position = 8 + (with_map ? 60 + static_cast<uint32_t>(map.size() + map.size() % 2) : 0);
  std::vector<uint32_t> headers;
  for (const archive_member &m : members) {
    // Recorded before the member's own length is added, because the map points at headers and not
    // at data.
    headers.push_back(position);
    position += 60 + static_cast<uint32_t>(m.data.size() + m.data.size() % 2);
  }
  // A nonzero `bad_offset` takes the place of every entry's offset; 0 means the real ones. An
  // index with no such member makes headers.at throw.
  std::vector<std::pair<std::string, uint32_t>> entries;
  for (const auto &e : map_entries)
    entries.push_back({e.first, bad_offset != 0 ? bad_offset : headers.at(e.second)});
  archive_builder b;
  if (with_map) b.member("/", coff_map(entries));
  for (const archive_member &m : members) b.member(m.name, m.data);
  return b.bytes;
}

class SymtellArchive : public testing::Test {
 protected:
  // Runs once for the suite. The archives go into the shared input folder, next to the t.o and u.o
  // that the tests list on their own for comparison.
  static void SetUpTestSuite() {
    const input_files &in = inputs();
    std::string t = testsupport::read_file(in.elf_object);
    std::string u = testsupport::read_file(in.other_object);
    // The text member is there to be rejected in the middle of a listing. The last member repeats
    // the name t.o but holds u.o's bytes, so a mix-up by name would show.
    members_ = {{"t.o/", t}, {"u.o/", u}, {"notes.txt/", "plain words\n"}, {"t.o/", u}};
    // "next" appears twice, for member 1 and for member 3, and both entries have to be shown.
    map_ = {{"f", 0}, {"g", 0}, {"start", 0}, {"next", 1}, {"counter", 1}, {"next", 3}};
    in.dir.write("lib.a", build_archive(members_, map_, true));
    in.dir.write("nomap.a", build_archive(members_, map_, false));
    // Just the two objects, so the line test meets neither the text member nor a repeated name.
    in.dir.write("two.a", build_archive({{"t.o/", t}, {"u.o/", u}}, {}, false));
    // Every map entry points to 0x7fff0000, far beyond the end of this small archive, while the
    // members themselves are intact.
    in.dir.write("badmap.a", build_archive(members_, map_, true, 0x7fff0000));
  }
  static std::vector<archive_member> members_;
  static std::vector<std::pair<std::string, size_t>> map_;
};
std::vector<archive_member> SymtellArchive::members_;
std::vector<std::pair<std::string, size_t>> SymtellArchive::map_;

TEST_F(SymtellArchive, MembersInBsdForm) {
  auto r = symtell({"lib.a"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string t_listing = symtell({"t.o"}).out;
  std::string u_listing = symtell({"u.o"}).out;
  // Each member must list just as the same object does alone. The last heading says t.o but is
  // followed by u.o's listing, since those are its bytes.
  EXPECT_EQ(r.out, "\nt.o:\n" + t_listing + "\nu.o:\n" + u_listing + "\nt.o:\n" + u_listing);
  // The text member is reported and the rest still listed.
  EXPECT_EQ(r.err, prog() + ": notes.txt: File format not recognized\n");

  // With more than one file named, the archive gets a heading of its own ahead of its first
  // member's.
  auto two_files = symtell({"lib.a", "t.o"});
  EXPECT_EQ(two_files.out.rfind("\nlib.a:\n\nt.o:\n", 0), 0u) << two_files.out;
}

TEST_F(SymtellArchive, ArchiveIndex) {
  auto r = symtell({"-s", "lib.a"});
  EXPECT_EQ(r.status, 0) << r.err;
  // One line for each map entry, in map order. The last one, "next in t.o", comes from member 3,
  // the second t.o.
  std::string index =
      "\nArchive index:\nf in t.o\ng in t.o\nstart in t.o\nnext in u.o\ncounter in u.o\nnext in t.o\n";
  EXPECT_EQ(r.out.substr(0, index.size()), index);
  // The index only goes in front; the listing after it is the same as without -s.
  EXPECT_EQ(r.out.substr(index.size()), symtell({"lib.a"}).out);

  // Without a map, -s changes nothing and is no error.
  auto none = symtell({"-s", "nomap.a"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out.find("Archive index:"), std::string::npos);
  EXPECT_EQ(none.out, symtell({"nomap.a"}).out);
}

TEST_F(SymtellArchive, MapPointingPastTheArchiveIsFatal) {
  auto r = symtell({"-s", "badmap.a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog() + ": badmap.a: File truncated\n");
  // Without -s the map is not followed.
  EXPECT_EQ(symtell({"badmap.a"}).status, 0);
}

// A map, a long-name table and a member, cut inside the table's header: the
// map's walk and the members' walk report the cut archive alike.
TEST_F(SymtellArchive, ArchiveCutInsideItsNameTableHeader) {
  std::string t = testsupport::read_file(inputs().elf_object);
  std::string names = "a_member_with_a_long_name.o/\n";
  std::string map = coff_map({{"f", 0}});
  // The magic, the map with its header, then the name table with its header. The names take 29
  // bytes, so the table's data is padded to 30.
  uint32_t member_at = 8 + 60 + static_cast<uint32_t>(map.size() + map.size() % 2) + 60 +
                       static_cast<uint32_t>(names.size() + names.size() % 2);
  archive_builder b;
  b.member("/", coff_map({{"f", member_at}}));
  // Taken after the map and before the table is added, so this is where the table's header begins.
  size_t table_at = b.size();
  b.member("//", names).member("/0", t);
  // Confirms the computed offset: the stored name "/0" refers to the start of the name table.
  ASSERT_EQ(b.bytes.substr(member_at, 3), "/0 ");
  // Both cuts fall inside the 16-byte name field at the start of the table's header.
  for (size_t kept : {4, 12}) {
    inputs().dir.write("lnt.a", b.bytes.substr(0, table_at + kept));
    // With -s the map is followed first; without it the members are walked in order. The error
    // must be the same.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-s", "lnt.a"}, {"lnt.a"}}) {
      auto r = symtell(args);
      EXPECT_EQ(r.status, 1) << kept;
      EXPECT_EQ(r.err, prog() + ": lnt.a: File truncated\n") << kept << " " << args[0];
    }
  }
}

TEST_F(SymtellArchive, FilePrefixesOfMembers) {
  // With -A the archive and member names go on every line, so the headings between members
  // disappear.
  auto bsd = symtell({"-A", "lib.a"});
  EXPECT_NE(bsd.out.find("lib.a:t.o:00000000 T f\n"), std::string::npos) << bsd.out;
  EXPECT_EQ(bsd.out.find("\nt.o:\n"), std::string::npos);
  auto posix = symtell({"-P", "-A", "lib.a"});
  EXPECT_NE(posix.out.find("lib.a[t.o]: f T 00000000 "), std::string::npos) << posix.out;
  EXPECT_NE(posix.out.find("lib.a[u.o]: next T 00000000 "), std::string::npos) << posix.out;
  auto posix_headings = symtell({"-P", "lib.a"});
  // rfind with position 0 tests only the start of the text: the heading must not be the bare
  // member name of the BSD form.
  EXPECT_EQ(posix_headings.out.rfind("t.o:\n", 0), std::string::npos);
  EXPECT_EQ(posix_headings.out.rfind("lib.a[t.o]:\n_GLOBAL_OFFSET_TABLE_ U", 0), 0u)
      << posix_headings.out;
}

TEST_F(SymtellArchive, SysvMemberHeadings) {
  auto r = symtell({"-f", "sysv", "lib.a"});
  EXPECT_EQ(r.out.rfind("\n\nSymbols from lib.a[t.o]:\n\nName ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n\nSymbols from lib.a[u.o]:\n\nName "), std::string::npos);
  // With -u the heading itself changes, not just the symbols under it.
  auto u = symtell({"-f", "sysv", "-u", "lib.a"});
  EXPECT_EQ(u.out.rfind("\n\nUndefined symbols from lib.a[t.o]:\n\nName ", 0), 0u) << u.out;
}

TEST_F(SymtellArchive, EachMemberShowsItsOwnLines) {
  // Both functions are at address 0 of their own member, so line data kept from the first member
  // would give a wrong answer for the second.
  auto r = symtell({"-l", "two.a"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  auto line_of = [&](const std::string &start) -> std::string {
    for (const std::string &line : lines)
      if (line.rfind(start, 0) == 0) return line;
    // An empty result fails the size check below before `size() - 6` could wrap around.
    return "";
  };
  std::string f = line_of("00000000 T f\t");
  std::string next = line_of("00000000 T next\t");
  // Only the last six characters are compared, because the folder before the file name depends on
  // where the source was compiled.
  EXPECT_TRUE(f.size() > 8 && f.substr(f.size() - 6) == "/t.c:4") << r.out;
  EXPECT_TRUE(next.size() > 8 && next.substr(next.size() - 6) == "/u.c:2") << r.out;
}

}  // namespace
