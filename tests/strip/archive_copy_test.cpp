// Archive copy: members in order through a temporary folder, maps, member
// headers, raw copies of what is not an object, and hostile archives.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <set>

#include "strip_fixture.h"

using namespace strip_fixture;

namespace {

// Builds ar archives byte by byte, runs strip on them as a child process and parses what is left
// on disk. ar_member and ar_map write the headers, make_lib joins them into the library that
// several tests start from, and parse_archive turns a result back into entries to compare. strip
// rewrites its operand in place, so a test that needs several runs from one archive works on
// copies, and the failure tests compare the archive with the bytes they wrote to show it
// untouched. Each test has its own scratch folder.
constexpr const char *member_date = "1234567890";

// The fields are 16, 12, 6, 6, 8 and 10 characters wide and the closing magic takes 2, 60 in all,
// so header needs 61 with the NUL. Callers must keep each text within its field. Data of odd
// length gets a newline that the size does not count: the 29 bytes of notes_text are stored as 30.
std::string ar_member(const std::string &name, const std::string &data,
                      const char *mode = "100644", const char *date = member_date) {
  char header[61];
  snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), date, "1000",
           "1000", mode, data.size());
  return std::string(header) + data + (data.size() % 2 ? "\n" : "");
}

// A map naming one symbol of the member whose header is at `position`.
std::string ar_map(uint32_t position) {
  testsupport::byte_builder b;
  // The map holds a count, the header position and the symbol's name ended by a NUL, its numbers
  // big-endian whatever the member's own byte order.
  b.u32be(1).u32be(position).text("_next").u8(0);
  return ar_member("/", b.bytes, "0", "0");
}

struct ar_entry {
  std::string name;  // as in the header, the long-name table resolved
  std::string date, uid, gid, mode;
  std::string data;
};

// A field of spaces only gives npos, which plus 1 wraps to 0, so the erase leaves an empty string.
std::string field(const std::string &header, size_t at, size_t width) {
  std::string f = header.substr(at, width);
  f.erase(f.find_last_not_of(' ') + 1);
  return f;
}

std::vector<ar_entry> parse_archive(const std::string &bytes) {
  std::vector<ar_entry> out;
  EXPECT_EQ(bytes.substr(0, 8), "!<arch>\n");
  std::string long_names;
  for (size_t at = 8; at + 60 <= bytes.size();) {
    std::string h = bytes.substr(at, 60);
    size_t size = std::stoul(field(h, 48, 10));
    ar_entry e{field(h, 0, 16), field(h, 16, 12), field(h, 28, 6), field(h, 34, 6),
               field(h, 40, 8), bytes.substr(at + 60, size)};
    if (e.name == "//") {
      long_names = e.data;
    } else if (e.name.size() > 1 && e.name[0] == '/' && isdigit(e.name[1])) {
      // /0 means the name at offset 0 of the long-name table, read up to the newline; the table
      // must therefore come before the members that use it.
      size_t offset = std::stoul(e.name.substr(1));
      e.name = long_names.substr(offset, long_names.find('\n', offset) - offset);
    }
    if (e.name.size() > 1 && e.name.back() == '/') e.name.pop_back();
    if (e.name != "//") out.push_back(e);
    // The padding byte is not in the size: 29 bytes of data move at by 60 + 29 + 1 = 90, to an
    // even position.
    at += 60 + size + (size % 2);
  }
  return out;
}

std::vector<std::string> names_of(const std::vector<ar_entry> &entries) {
  std::vector<std::string> names;
  for (const ar_entry &e : entries) names.push_back(e.name);
  return names;
}

std::set<std::string> folder_entries(const std::string &path) {
  std::set<std::string> names;
  DIR *d = opendir(path.c_str());
  if (d == nullptr) return names;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  closedir(d);
  return names;
}

// bytes is the archive's content as written, kept so that a test can tell whether the file
// changed.
struct lib_inputs {
  std::string object;  // t.obj (or t.o) as compiled
  std::string notes;
  std::string archive;
  std::string bytes;
};

constexpr const char *notes_text = "release notes, not an object\n";

// lib.a: a map, the object twice and a text file (set-id mode bits on it).
lib_inputs make_lib(const scratch_dir &dir, target tgt, const char *object_name) {
  lib_inputs in;
  in.object = testsupport::compile(dir, tgt, "t.c", loc_source, {"-fno-addrsig", "-g"},
                                   object_name);
  std::string data = testsupport::read_file(in.object);
  std::string name = std::string(object_name) + "/";
  std::string members = ar_member(name, data) + ar_member(name, data) +
                        ar_member("notes.txt/", notes_text, "104755");
  // The position field has a fixed width, so a map built with 0 already has the final size: 8
  // bytes of magic, 60 of header and 14 of data put the first object at 82.
  uint32_t first = static_cast<uint32_t>(8 + ar_map(0).size());
  in.bytes = "!<arch>\n" + ar_map(first) + members;
  in.archive = dir.write("lib.a", in.bytes);
  return in;
}

struct target_case {
  target tgt;
  const char *object_name;
};
const target_case target_cases[] = {{target::mingw_i386, "t.obj"}, {target::elf_i386, "t.o"}};

}  // namespace

TEST(StripArchive, MembersStrippedInOrderWithTheirMap) {
  for (const target_case &c : target_cases) {
    SCOPED_TRACE(c.object_name);
    scratch_dir dir;
    lib_inputs in = make_lib(dir, c.tgt, c.object_name);
    // Stripping the object alone gives the bytes that both object members must end up with.
    std::string alone = copy_of(dir, in.object, "alone");
    ASSERT_EQ(strip({"-g", alone}).status, 0);

    run_result r = strip({"-g", in.archive});
    EXPECT_EQ(r.status, 0) << r.err;
    // A member that is no object is reported but does not fail the run.
    EXPECT_EQ(r.err, strip_prog + ":" + in.archive +
                         "(notes.txt): Unable to recognise the format of file: "
                         "File format not recognized\n");
    std::vector<ar_entry> out = parse_archive(testsupport::read_file(in.archive));
    std::vector<std::string> expected{"/", c.object_name, c.object_name, "notes.txt"};
    ASSERT_EQ(names_of(out), expected);
    std::string stripped = testsupport::read_file(alone);
    EXPECT_EQ(out[1].data, stripped);
    EXPECT_EQ(out[2].data, stripped);
    // Without this, a strip that changed nothing would pass the two checks above.
    EXPECT_NE(out[1].data, testsupport::read_file(in.object));
    EXPECT_EQ(out[3].data, notes_text);
    // The raw copy's file had the header's permission bits, no set-id bit.
    EXPECT_EQ(out[3].mode, "100755");
    // Nothing is left beside the archive.
    std::set<std::string> left = folder_entries(dir.path());
    EXPECT_EQ(left.count("lib.a"), 1u);
    for (const std::string &n : left) EXPECT_NE(n.substr(0, 2), "st") << n;
  }
}

TEST(StripArchive, StripAllWritesNoMap) {
  scratch_dir dir;
  lib_inputs in = make_lib(dir, target::mingw_i386, "t.obj");
  // Without -g all symbols are removed, so no map is written and the members start at index 0.
  ASSERT_EQ(strip({in.archive}).status, 0);
  std::vector<std::string> expected{"t.obj", "t.obj", "notes.txt"};
  EXPECT_EQ(names_of(parse_archive(testsupport::read_file(in.archive))), expected);
}

TEST(StripArchive, DeterministicAndPreservedHeaders) {
  scratch_dir dir;
  lib_inputs in = make_lib(dir, target::mingw_i386, "t.obj");
  // The long and the short switch; the last of -D and -U wins.
  const std::vector<std::string> switches[] = {{"--enable-deterministic-archives"}, {"-D"}, {"-U", "-D"}};
  for (const std::vector<std::string> &given : switches) {
    SCOPED_TRACE(given[0]);
    std::string det = copy_of(dir, in.archive, "det.a");
    std::vector<std::string> args = given;
    args.insert(args.end(), {"-g", det});
    ASSERT_EQ(strip(args).status, 0);
    for (const ar_entry &e : parse_archive(testsupport::read_file(det))) {
      if (e.name == "/") continue;
      SCOPED_TRACE(e.name);
      EXPECT_EQ(e.date, "0");
      EXPECT_EQ(e.uid, "0");
      EXPECT_EQ(e.gid, "0");
      EXPECT_EQ(e.mode, "644");
    }
  }
  std::string undone = copy_of(dir, in.archive, "undone.a");
  ASSERT_EQ(strip({"-D", "-U", "-g", undone}).status, 0);
  std::vector<ar_entry> members = parse_archive(testsupport::read_file(undone));
  ASSERT_GT(members.size(), 1u);
  EXPECT_NE(members[1].date, "0");

  std::string kept = copy_of(dir, in.archive, "kept.a");
  ASSERT_EQ(strip({"-p", "-g", kept}).status, 0);
  std::vector<ar_entry> out = parse_archive(testsupport::read_file(kept));
  ASSERT_EQ(out.size(), 4u);
  // Every member keeps the date ar_member gave it, the raw text file too.
  for (size_t i = 1; i < out.size(); i++) EXPECT_EQ(out[i].date, member_date) << out[i].name;
}

// A copied member's header tells what a file this run made would: its
// owner, a mode from the file-creation mask (a raw member keeps its
// permission bits with the owner's read added) and a date of the copy.
TEST(StripArchive, CopiedMembersHeadersAreThoseOfNewFiles) {
  scratch_dir dir;
  lib_inputs in = make_lib(dir, target::mingw_i386, "t.obj");
  // The child process inherits the mask: a new object file gets 0666 less 027, that is 640. The
  // old mask is put back before the first assertion that could leave the test early.
  mode_t mask = umask(027);
  time_t before = time(nullptr);
  run_result r = strip({"-g", in.archive});
  time_t after = time(nullptr);
  umask(mask);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<ar_entry> out = parse_archive(testsupport::read_file(in.archive));
  ASSERT_EQ(out.size(), 4u);
  // The text file went in as 104755: the set-id bit is dropped, but its 755 is not cut by the
  // mask.
  const char *modes[] = {"100640", "100640", "100755"};
  for (size_t i = 1; i < out.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].uid, std::to_string(geteuid()));
    EXPECT_EQ(out[i].gid, std::to_string(getegid()));
    EXPECT_EQ(out[i].mode, modes[i - 1]);
    long date = std::stol(out[i].date);
    EXPECT_GE(date, static_cast<long>(before));
    EXPECT_LE(date, static_cast<long>(after));
  }
}

TEST(StripArchive, CopyModeWritesASeparateArchive) {
  scratch_dir dir;
  lib_inputs in = make_lib(dir, target::mingw_i386, "t.obj");
  std::string out_path = dir.file("out.a");
  run_result r = tranbeck({"-g", in.archive, out_path});
  EXPECT_EQ(r.status, 0) << r.err;
  // Given two names, the program reads the first archive and must leave it byte for byte as it
  // was.
  EXPECT_EQ(testsupport::read_file(in.archive), in.bytes);
  std::vector<std::string> expected{"/", "t.obj", "t.obj", "notes.txt"};
  EXPECT_EQ(names_of(parse_archive(testsupport::read_file(out_path))), expected);
}

TEST(StripArchive, MemberNamesCannotLeaveTheTemporaryFolder) {
  scratch_dir dir;
  std::string object = loc_object(dir, target::mingw_i386);
  std::string data = testsupport::read_file(object);
  // Seen from a/b, ../../victim is the file at the top of the scratch folder, so a name followed
  // as a path from there would overwrite it.
  ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("a/b").c_str(), 0755), 0);
  std::string victim = dir.write("victim", "keep me\n");
  std::string long_names = "../../victim/\n";
  std::string archive =
      dir.write("a/b/lib.a", "!<arch>\n" + ar_member("//", long_names, "0", "0") +
                                 ar_member("/0", data));
  run_result r = strip({"-g", archive});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testsupport::read_file(victim), "keep me\n");
  // From the long-name table only the last part of the name is used.
  EXPECT_EQ(names_of(parse_archive(testsupport::read_file(archive))),
            std::vector<std::string>{"victim"});

  // A name that is no file name at all is refused.
  for (const char *bad : {"../../victim/", "./"}) {
    SCOPED_TRACE(bad);
    // The same text in the header's own name field is refused, as is a lone dot, and the archive
    // stays as it was.
    std::string bytes = "!<arch>\n" + ar_member(bad, data);
    std::string path = dir.write("a/b/bad.a", bytes);
    run_result b = strip({"-g", path});
    EXPECT_EQ(b.status, 1);
    EXPECT_TRUE(contains(b.err, "member name is not a file name")) << b.err;
    EXPECT_EQ(testsupport::read_file(path), bytes);
    EXPECT_EQ(folder_entries(dir.file("a/b")), (std::set<std::string>{"bad.a", "lib.a"}));
  }
}

TEST(StripArchive, ThinArchivesAreRefused) {
  scratch_dir dir;
  std::string object = loc_object(dir, target::mingw_i386);
  std::string object_bytes = testsupport::read_file(object);
  std::string name = object.substr(object.rfind('/') + 1) + "/";
  char header[61];
  snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0",
           "644", object_bytes.size());
  // A thin archive holds headers only; the data stays in the file the header names, which is why
  // the object itself must also come out unchanged.
  std::string bytes = "!<thin>\n" + std::string(header);
  std::string archive = dir.write("thin.a", bytes);
  run_result r = strip({"-g", archive});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, strip_prog + ": " + archive + ": cannot copy a thin archive\n");
  EXPECT_EQ(testsupport::read_file(archive), bytes);
  EXPECT_EQ(testsupport::read_file(object), object_bytes);
}

TEST(StripArchive, CutOrMalformedArchivesAreLeftAlone) {
  scratch_dir dir;
  std::string data = testsupport::read_file(loc_object(dir, target::mingw_i386));
  std::string whole = "!<arch>\n" + ar_member("a.obj/", data) + ar_member("b.obj/", data);
  std::string bad_magic = whole;
  // The second header starts after the 8-byte magic, the first header and its padded data; 58 in
  // it is the first of the two closing characters.
  bad_magic[8 + 60 + data.size() + (data.size() % 2) + 58] = 'x';
  struct bad_case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"cut in a member", whole.substr(0, whole.size() - 100)},
      {"bad header", bad_magic},
  };
  for (const bad_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string archive = dir.write("lib.a", c.bytes);
    run_result r = strip({"-g", archive});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, strip_prog + ":" + archive)) << r.err;
    EXPECT_EQ(testsupport::read_file(archive), c.bytes);
    std::set<std::string> left = folder_entries(dir.path());
    for (const std::string &n : left) EXPECT_NE(n.substr(0, 2), "st") << n;
  }
}

// A member whose `.data` asks for an alignment of 2^31 is laid out with that
// section 2 GiB into its copy.  The copy goes on in a sparse file once it
// outgrows what a member may hold in memory, as a copy through a file did,
// instead of growing a buffer of zeros that far (which fails under the
// limit); the header after the member is broken, so nothing is written.
TEST(StripArchive, MemberLaidOutFarAwayIsNotHeldInMemory) {
  scratch_dir dir;
  std::string object = testsupport::read_file(loc_object(dir, target::elf_i386));
  std::string far = object;
  auto headers = testsupport::elf32_section_headers(far);
  ASSERT_TRUE(headers.count(".data"));
  // offset is where the .data header starts and 32 the place of its alignment, 1 << 31 being
  // 2147483648 bytes. Four bytes replace four, so nothing else in the object moves.
  far.replace(headers[".data"].offset + 32, 4, testsupport::byte_builder().u32le(1u << 31).bytes);
  std::string next = ar_member("next.o/", object);
  next[58] = 'x';  // the header's closing magic
  std::string bytes = "!<arch>\n" + ar_member("far.o/", far) + next;
  std::string archive = dir.write("lib.a", bytes);

  run_result r = strip_in_small_address_space({"-g", archive});
  EXPECT_EQ(r.status, 1);
  // The message is about the broken header and not about memory, which shows that the run got past
  // far.o.
  EXPECT_EQ(r.err, strip_prog + ":" + archive + ": Malformed archive\n");
  EXPECT_EQ(testsupport::read_file(archive), bytes);
  // The exact set shows that no temporary file or folder stays behind; loc.c and loc.o come from
  // loc_object.
  EXPECT_EQ(folder_entries(dir.path()), (std::set<std::string>{"lib.a", "loc.c", "loc.o"}));
}
