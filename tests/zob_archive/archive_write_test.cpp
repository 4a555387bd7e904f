// Writing archives: byte-exact headers, the long-name table and the COFF
// symbol map, then reading them back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "tests/zob_archive/archive_builder.h"
#include "zob/core/target_defaults.h"

using namespace archivetest;
using testsupport::scratch_dir;

namespace {

// Test objects are text: "SYMS\n", then one line per symbol, its class
// letter (G global, W weak, L local, U undefined, C common) and its name.
const zob_target *recognise_text_object(zob *z) {
  char head[5];
  if (zob_read(head, 5, z) != 5 || std::memcmp(head, "SYMS\n", 5) != 0) {
    zob_set_error(zob_err_wrong_format);
    return nullptr;
  }
  z->flags |= HAS_SYMS;
  return z->target;
}

std::vector<std::pair<char, std::string>> symbol_lines(zob *z) {
  std::string text = member_contents(z);
  std::vector<std::pair<char, std::string>> lines;
  size_t at = 5;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at + 2) lines.emplace_back(text[at], text.substr(at + 2, end - at - 2));
    at = end + 1;
  }
  return lines;
}

int64_t text_symbol_table_size(zob *z) {
  return static_cast<int64_t>((symbol_lines(z).size() + 1) * sizeof(zob_symbol *));
}

zob_section *text_section(zob *z) {
  zob_section *s = zob_section_by_name(z, ".text");
  return s != nullptr ? s : zob_section_create(z, ".text");
}

int64_t text_fill_symbol_table(zob *z, zob_symbol **table) {
  auto lines = symbol_lines(z);
  int64_t n = 0;
  for (const auto &line : lines) {
    zob_symbol *s = _zob_generic_new_symbol(z);
    if (s == nullptr) return -1;
    char *name = static_cast<char *>(zob_alloc(z, line.second.size() + 1));
    std::memcpy(name, line.second.c_str(), line.second.size() + 1);
    s->name = name;
    switch (line.first) {
      case 'G': s->flags = SYM_GLOBAL; s->section = text_section(z); break;
      case 'W': s->flags = SYM_WEAK; s->section = text_section(z); break;
      case 'L': s->flags = SYM_LOCAL; s->section = text_section(z); break;
      case 'U': s->flags = 0; s->section = &zob_und_section; break;
      case 'C': s->flags = 0; s->section = &zob_com_section; break;
    }
    table[n++] = s;
  }
  table[n] = nullptr;
  return n;
}

constexpr zob_target text_object_target() {
  zob_target t = zob_pe_i386_vec;
  t.target_name = "test-text";
  t.recognize[zob_format_object] = recognise_text_object;
  t.symbol_table_size = text_symbol_table_size;
  t.fill_symbol_table = text_fill_symbol_table;
  return t;
}
const zob_target text_vec = text_object_target();

constexpr zob_target with_map_writer(bool (*writer)(zob *, uint32_t, zob_archive_map_entry *,
                                                    uint32_t, int)) {
  zob_target t = text_object_target();
  t.write_symbol_map = writer;
  return t;
}
const zob_target bsd_map_vec = with_map_writer(_zob_archive_write_bsd_map);
const zob_target map64_vec = with_map_writer(_zob_archive64_write_map);

// Members made from files, chained into an archive written with the test
// target, deterministically unless asked otherwise.
struct writer {
  scratch_dir &dir;
  std::string path;
  zob *archive = nullptr;
  std::vector<zob *> members;

  bool relative;
  writer(scratch_dir &d, const char *name, bool deterministic = true, bool thin = false,
         bool relative_names = false)
      : dir(d), path(relative_names ? std::string(name) : d.file(name)), relative(relative_names) {
    archive = zob_open_write(kept_name(path), "pe-i386");
    EXPECT_NE(archive, nullptr);
    archive->target = &text_vec;
    EXPECT_TRUE(zob_set_format(archive, zob_format_archive));
    if (deterministic) archive->flags |= ZOB_DETERMINISTIC_OUTPUT;
    archive->is_thin_archive = thin;
  }
  zob *add(const std::string &name, const std::string &contents) {
    std::string file = relative ? name : dir.file(name);
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) mkdir(dir.file(name.substr(0, slash)).c_str(), 0755);
    testsupport::write_file(file, contents);
    return add_existing(file);
  }
  zob *add_existing(const std::string &file) {
    zob *m = zob_open_read(kept_name(file), "pe-i386");
    EXPECT_NE(m, nullptr);
    m->target = &text_vec;
    if (members.empty())
      zob_set_archive_first_member(archive, m);
    else
      members.back()->next_in_archive = m;
    members.push_back(m);
    return m;
  }
  // Closes the archive, which writes it, then the members.
  bool close() {
    bool ok = zob_close(archive);
    for (zob *m : members) zob_close(m);
    members.clear();
    return ok;
  }
  std::string bytes() const { return testsupport::read_file(path); }
};

std::string be32(uint32_t v) {
  testsupport::byte_builder b;
  b.u32be(v);
  return b.bytes;
}

}  // namespace

TEST(ArchiveWrite, CoffMapOfTheWorkedExample) {
  scratch_dir dir;
  writer w(dir, "ex.a");
  std::string one = "SYMS\nG _a\nL local\nU _undef\n";
  one.resize(101, ' ');
  std::string two = "SYMS\nG _b\nC _c\n";
  w.add("one.o", one);
  w.add("two.o", two);
  w.archive->has_symbol_map = true;
  ASSERT_TRUE(w.close()) << zob_error_message(zob_get_error());

  std::string expected = "!<arch>\n";
  expected += "/               0           0     0     0       26        `\n";
  expected += be32(3) + be32(94) + be32(256) + be32(256);
  expected += std::string("_a\0_b\0_c\0", 9) + std::string(1, '\0');
  ASSERT_EQ(expected.size(), 94u);
  expected += "one.o/          0           0     0     644     101       `\n" + one + "\n";
  ASSERT_EQ(expected.size(), 256u);
  expected += "two.o/          0           0     0     644     " + std::to_string(two.size());
  expected.resize(256 + 58, ' ');
  expected += "`\n" + two;
  if (two.size() % 2 != 0) expected += "\n";
  EXPECT_EQ(w.bytes(), expected);
}

TEST(ArchiveWrite, LongNames) {
  scratch_dir dir;
  writer w(dir, "long.a");
  w.add("verylongname.o", "a");                 // 14 bytes: fits with its "/"
  w.add("averyveryverylongname.o", "bb");       // 23: the table
  w.add("sixteen_chars_.o", "c");               // 16
  w.add("twenty_characters.oo", "dd");          // 20
  ASSERT_TRUE(w.close()) << zob_error_message(zob_get_error());
  std::string bytes = w.bytes();

  std::string table = "averyveryverylongname.o/\nsixteen_chars_.o/\ntwenty_characters.oo/\n";
  std::string expected = "!<arch>\n";
  expected += header("//", std::to_string(table.size() + table.size() % 2), "", "", "", "");
  expected += table;
  if (table.size() % 2) expected += "\n";
  expected += "verylongname.o/ 0           0     0     644     1         `\na\n";
  expected += "/0              0           0     0     644     2         `\nbb";
  expected += "/25             0           0     0     644     1         `\nc\n";
  expected += "/43             0           0     0     644     2         `\ndd";
  EXPECT_EQ(bytes, expected);

  // Read back with the library's own reader.
  zob_holder archive(zob_open_read(kept_name(w.path), "pe-i386"));
  ASSERT_TRUE(zob_recognize(archive, zob_format_archive));
  std::vector<std::string> names;
  for (zob *m = zob_archive_next_member(archive, nullptr); m != nullptr;
       m = zob_archive_next_member(archive, m))
    names.emplace_back(m->filename);
  EXPECT_EQ(names, (std::vector<std::string>{"verylongname.o", "averyveryverylongname.o",
                                             "sixteen_chars_.o", "twenty_characters.oo"}));
}

TEST(ArchiveWrite, OneLongNameAndItsTableSize) {
  scratch_dir dir;
  writer w(dir, "one.a");
  w.add("averyveryverylongname.o", "x");
  ASSERT_TRUE(w.close());
  std::string bytes = w.bytes();
  EXPECT_EQ(bytes.substr(8, 60), header("//", "26", "", "", "", ""));
  EXPECT_EQ(bytes.substr(68, 26), "averyveryverylongname.o/\n\n");
  EXPECT_EQ(bytes.substr(94, 16), "/0              ");
}

TEST(ArchiveWrite, ThenReadTheMapBack) {
  scratch_dir dir;
  writer w(dir, "back.a");
  std::vector<std::pair<std::string, std::string>> members = {
      {"alpha.o", "SYMS\nG alpha_one\nW alpha_weak\nL hidden\n"},
      {"plain.txt", "no symbols here\n"},
      {"a_very_long_member_name.o", "SYMS\nG beta\nC common_block\nU nothing\n"},
      {"gamma.o", "SYMS\nG gamma\n"},
  };
  for (const auto &m : members) w.add(m.first, m.second);
  w.archive->has_symbol_map = true;
  ASSERT_TRUE(w.close()) << zob_error_message(zob_get_error());

  zob_holder archive(zob_open_read(kept_name(w.path), "pe-i386"));
  ASSERT_TRUE(zob_recognize(archive, zob_format_archive));
  ASSERT_TRUE(archive->has_symbol_map);
  std::vector<std::pair<std::string, std::string>> seen;
  zob_symbol_map_entry *entry = nullptr;
  for (int64_t i = zob_archive_next_map_entry(archive, -1, &entry); i >= 0;
       i = zob_archive_next_map_entry(archive, i, &entry)) {
    zob *m = _zob_archive_member_at(archive, entry->member_position);
    ASSERT_NE(m, nullptr) << entry->name;
    seen.emplace_back(entry->name, m->filename);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"alpha_one", "alpha.o"},
                      {"alpha_weak", "alpha.o"},
                      {"beta", "a_very_long_member_name.o"},
                      {"common_block", "a_very_long_member_name.o"},
                      {"gamma", "gamma.o"}}));
  // Every member's data survives the trip.
  size_t i = 0;
  for (zob *m = zob_archive_next_member(archive, nullptr); m != nullptr;
       m = zob_archive_next_member(archive, m), i++) {
    ASSERT_LT(i, members.size());
    EXPECT_EQ(member_contents(m), members[i].second);
  }
  EXPECT_EQ(i, members.size());
}

TEST(ArchiveWrite, SymdefMembersAtTheHeadAreDropped) {
  scratch_dir dir;
  writer w(dir, "symdef.a");
  zob *old = w.add("old_map", "SYMS\nG old_map_symbol\n");
  // The writer compares the descriptor's file name itself.
  old->member_info = _zob_archive_make_member_header(w.archive, old);
  ASSERT_NE(old->member_info, nullptr);
  old->filename = "__.SYMDEF";
  w.archive->has_symbol_map = true;
  ASSERT_TRUE(w.close()) << zob_error_message(zob_get_error());
  EXPECT_EQ(w.bytes(), "!<arch>\n/               0           0     0     0       4         `\n" +
                           be32(0));
}

TEST(ArchiveWrite, NoMapWithoutObjects) {
  scratch_dir dir;
  writer w(dir, "text.a");
  w.add("a.txt", "abc");
  w.archive->has_symbol_map = true;
  ASSERT_TRUE(w.close());
  EXPECT_EQ(w.bytes(), "!<arch>\na.txt/          0           0     0     644     3         `\nabc\n");
}

TEST(ArchiveWrite, HeadersFromTheFileSystem) {
  scratch_dir dir;
  writer w(dir, "fs.a", false);
  zob *m = w.add("m.o", "12345");
  ASSERT_EQ(chmod(m->filename, 0640), 0);
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, m->filename, times, 0), 0);
  ASSERT_TRUE(w.close());
  std::string h = w.bytes().substr(8, 60);
  std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
  uid.resize(6, ' ');
  gid.resize(6, ' ');
  EXPECT_EQ(h.substr(0, 28), "m.o/            1600000000  ");
  EXPECT_EQ(h.substr(28, 6), uid);
  EXPECT_EQ(h.substr(34, 6), gid);
  EXPECT_EQ(h.substr(40, 8), "100640  ");
}

TEST(ArchiveWrite, MemberOfTenBillionBytesIsTooBig) {
  scratch_dir dir;
  writer w(dir, "big.a");
  std::string file = dir.file("huge.o");
  int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  if (ftruncate(fd, 10000000000LL) != 0) {
    close(fd);
    GTEST_SKIP() << "no sparse file of that size here";
  }
  close(fd);
  w.add_existing(file);
  EXPECT_FALSE(zob_close(w.archive));
  EXPECT_EQ(zob_get_error(), zob_err_reading_input);
  EXPECT_EQ(_zob_error_input_code(), zob_err_too_big);
  // A failed close leaves the archive open; release it without writing.
  w.archive->direction = zob_dir_read;
  w.archive->format = zob_format_unknown;
  zob_close(w.archive);
  for (zob *m : w.members) zob_close(m);
  w.members.clear();
  unlink(file.c_str());
}

TEST(ArchiveWrite, MemberOpenForWritingIsRefused) {
  scratch_dir dir;
  writer w(dir, "refuse.a");
  zob *out = zob_open_write(kept_name(dir.file("out.o")), "pe-i386");
  ASSERT_NE(out, nullptr);
  zob_set_archive_first_member(w.archive, out);
  EXPECT_FALSE(zob_close(w.archive));
  EXPECT_EQ(zob_get_error(), zob_err_reading_input);
  EXPECT_EQ(std::string(zob_error_message(zob_get_error())),
            "Error reading " + dir.file("out.o") + ": Invalid operation");
  w.archive->direction = zob_dir_read;
  w.archive->format = zob_format_unknown;
  zob_close(w.archive);
  out->direction = zob_dir_read;
  zob_close(out);
}

// Runs the rest of a test in another working folder.
struct working_folder {
  std::string saved;
  explicit working_folder(const std::string &path) {
    char buffer[4096];
    saved = getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~working_folder() { EXPECT_EQ(chdir(saved.c_str()), 0); }
};

TEST(ArchiveWrite, ThinArchiveRoundTrip) {
  scratch_dir dir;
  working_folder here(dir.path());
  writer w(dir, "thin.a", true, true, true);
  w.add("sub/a.o", "thin member a");
  w.add("b.o", "thin b");
  ASSERT_TRUE(w.close()) << zob_error_message(zob_get_error());
  std::string bytes = w.bytes();
  EXPECT_EQ(bytes.substr(0, 8), "!<thin>\n");
  EXPECT_NE(bytes.find("sub/a.o/\nb.o/\n"), std::string::npos);
  // Headers alone follow the table.
  EXPECT_EQ(bytes.size(), 8 + 60 + 14 + 60 + 60u);

  zob_holder archive(zob_open_read("thin.a", "pe-i386"));
  ASSERT_TRUE(zob_recognize(archive, zob_format_archive));
  zob *a = zob_archive_next_member(archive, nullptr);
  ASSERT_NE(a, nullptr) << zob_error_message(zob_get_error());
  EXPECT_EQ(member_contents(a), "thin member a");
  zob *b = zob_archive_next_member(archive, a);
  ASSERT_NE(b, nullptr) << zob_error_message(zob_get_error());
  EXPECT_EQ(member_contents(b), "thin b");
}

TEST(ArchiveWrite, NameFieldRules) {
  struct row {
    const char *path;
    uint32_t flags;
    const char *field;
  };
  const row rows[] = {
      {"dir/verylongname.o", 0, "verylongname.o/ "},
      {"exactly15chars.", 0, "exactly15chars./"},
      {"averyveryverylongname.o", 0, "                "},  // left for the table
      {"averyveryverylongname.o", ZOB_TRADITIONAL_FORMAT, "averyveryverylo "},
      {"short.o", ZOB_TRADITIONAL_FORMAT, "short.o/        "},
  };
  for (const row &r : rows) {
    zob fake{};
    fake.target = &zob_pe_i386_vec;
    fake.flags = r.flags;
    char field[17];
    std::memset(field, ' ', 16);
    field[16] = '\0';
    zob_dont_truncate_arname(&fake, r.path, field);
    EXPECT_EQ(std::string(field), r.field) << r.path;
  }
  zob fake{};
  fake.target = &zob_pe_i386_vec;
  char field[17] = "                ";
  zob_archive_truncate_name_keep_suffix(&fake, "a_long_object_name.o", field);
  EXPECT_EQ(std::string(field), "a_long_object.o/");
}

TEST(ArchiveWrite, OtherMapLayoutsReadBack) {
  struct row {
    const zob_target *target;
    const char *map_name;
  };
  const row rows[] = {{&bsd_map_vec, "__.SYMDEF       "}, {&map64_vec, "/SYM64/         "}};
  for (const row &r : rows) {
    scratch_dir dir;
    writer w(dir, "other.a");
    w.archive->target = r.target;
    w.add("first.o", "SYMS\nG one\nG two\n");
    w.add("second.o", "SYMS\nW three\n");
    w.archive->has_symbol_map = true;
    ASSERT_TRUE(w.close()) << zob_error_message(zob_get_error());
    EXPECT_EQ(w.bytes().substr(8, 16), r.map_name);

    zob_holder archive(zob_open_read(kept_name(w.path), "pe-i386"));
    ASSERT_TRUE(zob_recognize(archive, zob_format_archive)) << r.map_name;
    std::vector<std::pair<std::string, std::string>> seen;
    zob_symbol_map_entry *entry = nullptr;
    for (int64_t i = zob_archive_next_map_entry(archive, -1, &entry); i >= 0;
         i = zob_archive_next_map_entry(archive, i, &entry)) {
      zob *m = _zob_archive_member_at(archive, entry->member_position);
      ASSERT_NE(m, nullptr) << entry->name;
      seen.emplace_back(entry->name, m->filename);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"one", "first.o"}, {"two", "first.o"}, {"three", "second.o"}}))
        << r.map_name;
  }
}

TEST(ArchiveWrite, MapOfCompiledObjects) {
  scratch_dir dir;
  std::string one = testsupport::compile(dir, testsupport::target::mingw_i386, "one.c",
                                         "int alpha(void) { return 1; }\nint shared_counter;\n"
                                         "static int hidden(void) { return 2; }\n"
                                         "int use(void) { return hidden(); }\n");
  std::string two = testsupport::compile(dir, testsupport::target::mingw_i386, "two.c",
                                         "extern int alpha(void);\n"
                                         "int beta(void) { return alpha(); }\n");
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());
  std::string path = dir.file("lib.a");
  zob *archive = zob_open_write(kept_name(path), "pe-i386");
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(zob_set_format(archive, zob_format_archive));
  archive->flags |= ZOB_DETERMINISTIC_OUTPUT;
  archive->has_symbol_map = true;
  zob *a = zob_open_read(kept_name(one), "pe-i386");
  zob *b = zob_open_read(kept_name(two), "pe-i386");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  zob_set_archive_first_member(archive, a);
  a->next_in_archive = b;
  ASSERT_TRUE(zob_close(archive)) << zob_error_message(zob_get_error());
  zob_close(a);
  zob_close(b);

  zob_holder back(zob_open_read(kept_name(path), nullptr));
  ASSERT_TRUE(zob_recognize(back, zob_format_archive)) << zob_error_message(zob_get_error());
  ASSERT_TRUE(back->has_symbol_map);
  std::map<std::string, std::string> defined;
  zob_symbol_map_entry *entry = nullptr;
  for (int64_t i = zob_archive_next_map_entry(back, -1, &entry); i >= 0;
       i = zob_archive_next_map_entry(back, i, &entry)) {
    zob *m = _zob_archive_member_at(back, entry->member_position);
    ASSERT_NE(m, nullptr) << entry->name;
    defined[entry->name] = m->filename;
  }
  EXPECT_EQ(defined["_alpha"], "one.obj");
  EXPECT_EQ(defined["_use"], "one.obj");
  EXPECT_EQ(defined["_shared_counter"], "one.obj");
  EXPECT_EQ(defined["_beta"], "two.obj");
  EXPECT_EQ(defined.count("_hidden"), 0u);
  // Members are recognised as the objects they are.
  zob *first = zob_archive_next_member(back, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(zob_recognize(first, zob_format_object)) << zob_error_message(zob_get_error());
}

namespace {

std::vector<std::string> map_names_of(const std::string &path) {
  std::vector<std::string> names;
  zob_holder back(zob_open_read(kept_name(path), nullptr));
  if (!zob_recognize(back, zob_format_archive) || !back->has_symbol_map) return names;
  zob_symbol_map_entry *entry = nullptr;
  for (int64_t i = zob_archive_next_map_entry(back, -1, &entry); i >= 0;
       i = zob_archive_next_map_entry(back, i, &entry))
    names.push_back(entry->name);
  return names;
}

// A COFF object defining _alpha and an ELF one defining beta, opened by
// name with the default target and chained.
std::pair<zob *, zob *> two_objects(const scratch_dir &dir) {
  std::string coff = testsupport::compile(dir, testsupport::target::mingw_i386, "one.c",
                                          "int alpha(void) { return 1; }\n", {}, "one.obj");
  std::string elf = testsupport::compile(dir, testsupport::target::elf_i386, "two.c",
                                         "int beta(void) { return 2; }\n", {}, "two.o");
  zob *a = zob_open_read(kept_name(coff), nullptr);
  zob *b = zob_open_read(kept_name(elf), nullptr);
  if (a != nullptr) a->next_in_archive = b;
  return {a, b};
}

// Writes the chain from `first` into a new archive with a map.
bool write_archive(const std::string &path, zob *first) {
  zob *archive = zob_open_write(kept_name(path), "pe-i386");
  if (archive == nullptr || !zob_set_format(archive, zob_format_archive)) return false;
  archive->flags |= ZOB_DETERMINISTIC_OUTPUT;
  archive->has_symbol_map = true;
  zob_set_archive_first_member(archive, first);
  return zob_close(archive);
}

}  // namespace

// The writer reads each member's symbols and data and gives back what that
// took: members it recognised itself are left unrecognised, without a host
// file open or an arena, and read again as before.
TEST(ArchiveWrite, MembersAreLeftAsTheWriterFoundThem) {
  scratch_dir dir;
  std::string seen = testsupport::compile(dir, testsupport::target::elf_i386, "three.c",
                                          "int gamma(void) { return 3; }\n", {}, "three.o");
  int open_before = _zob_cache_open_count();
  auto [a, b] = two_objects(dir);
  zob *c = zob_open_read(kept_name(seen), nullptr);
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  ASSERT_TRUE(zob_recognize(c, zob_format_object));  // the caller's own recognition stays
  b->next_in_archive = c;
  ASSERT_TRUE(write_archive(dir.file("lib.a"), a)) << zob_error_message(zob_get_error());
  EXPECT_EQ(_zob_cache_open_count(), open_before);
  for (zob *m : {a, b}) {
    EXPECT_EQ(m->format, zob_format_unknown) << m->filename;
    EXPECT_EQ(m->memory, nullptr) << m->filename;
    EXPECT_EQ(m->sections, nullptr) << m->filename;
  }
  EXPECT_EQ(c->format, zob_format_object);
  EXPECT_EQ(map_names_of(dir.file("lib.a")),
            (std::vector<std::string>{"_alpha", "beta", "gamma"}));
  // Read again from where the cache reopens them.
  ASSERT_TRUE(zob_recognize(a, zob_format_object)) << zob_error_message(zob_get_error());
  EXPECT_STREQ(a->target->target_name, "pe-i386");
  ASSERT_TRUE(zob_recognize(b, zob_format_object)) << zob_error_message(zob_get_error());
  EXPECT_GT(b->target->symbol_table_size(b), 0);
  for (zob *m : {a, b, c}) zob_close(m);
}

// Members taken from an archive stay in its member cache and are closed
// with it.
TEST(ArchiveWrite, MembersOfAnArchiveStayInItsCache) {
  scratch_dir dir;
  auto [a, b] = two_objects(dir);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  ASSERT_TRUE(write_archive(dir.file("lib.a"), a));
  zob_close(a);
  zob_close(b);

  zob *input = zob_open_read(kept_name(dir.file("lib.a")), nullptr);
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(zob_recognize(input, zob_format_archive));
  std::vector<zob *> members;
  for (zob *m = zob_archive_next_member(input, nullptr); m != nullptr;
       m = zob_archive_next_member(input, m)) {
    if (!members.empty()) members.back()->next_in_archive = m;
    members.push_back(m);
  }
  ASSERT_EQ(members.size(), 2u);
  members.back()->next_in_archive = nullptr;
  ASSERT_TRUE(write_archive(dir.file("again.a"), members[0])) << zob_error_message(zob_get_error());
  EXPECT_EQ(zob_archive_next_member(input, nullptr), members[0]);
  EXPECT_EQ(zob_archive_next_member(input, members[0]), members[1]);
  EXPECT_EQ(members[1]->format, zob_format_unknown);
  EXPECT_EQ(testsupport::read_file(dir.file("again.a")), testsupport::read_file(dir.file("lib.a")));
  EXPECT_TRUE(zob_close(input));
}
