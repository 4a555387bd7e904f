// Reading archives built byte by byte: recognition, names, padding, long
// names, symbol maps, thin members, the member cache and member stat.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "tests/zob_archive/archive_builder.h"

using namespace archivetest;
using testsupport::scratch_dir;

namespace {

zob *recognised(const scratch_dir &dir, std::string_view name, const std::string &bytes) {
  zob *z = open_file(dir, name, bytes);
  if (z != nullptr) EXPECT_TRUE(zob_recognize(z, zob_format_archive))
      << zob_error_message(zob_get_error());
  return z;
}

std::vector<std::string> member_names(zob *archive) {
  std::vector<std::string> names;
  for (zob *m = zob_archive_next_member(archive, nullptr); m != nullptr;
       m = zob_archive_next_member(archive, m))
    names.emplace_back(m->filename);
  return names;
}

}  // namespace

TEST(ArchiveRead, MagicAloneIsAnEmptyArchive) {
  scratch_dir dir;
  zob_holder archive(recognised(dir, "empty.a", "!<arch>\n"));
  EXPECT_EQ(archive->format, zob_format_archive);
  EXPECT_FALSE(archive->has_symbol_map);
  EXPECT_EQ(zob_archive_next_member(archive, nullptr), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_no_more_members);
  EXPECT_STREQ(zob_error_message(zob_get_error()), "No more archived files");
}

TEST(ArchiveRead, OtherMagicIsNotAnArchive) {
  scratch_dir dir;
  zob_holder z(open_file(dir, "x.a", "!<arhc>\nmore bytes"));
  EXPECT_FALSE(zob_recognize(z, zob_format_archive));
  zob_holder shorter(open_file(dir, "y.a", "!<ar"));
  EXPECT_FALSE(zob_recognize(shorter, zob_format_archive));
}

TEST(ArchiveRead, OddMemberIsFollowedByItsPad) {
  archive_builder b;
  b.member("a.o/", "abcdefg").member("b.o/", "wxyz");
  ASSERT_EQ(b.size(), 8u + 60 + 7 + 1 + 60 + 4);
  scratch_dir dir;
  zob_holder archive(recognised(dir, "pad.a", b.bytes));
  zob *a = zob_archive_next_member(archive, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->filename, "a.o");
  EXPECT_EQ(a->origin, 68u);
  EXPECT_EQ(a->header_origin, 68u);
  EXPECT_EQ(member_contents(a), "abcdefg");
  zob *second = zob_archive_next_member(archive, a);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->filename, "b.o");
  EXPECT_EQ(second->origin, 8u + 60 + 8 + 60);
  EXPECT_EQ(member_contents(second), "wxyz");
  EXPECT_EQ(zob_archive_next_member(archive, second), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_no_more_members);
}

TEST(ArchiveRead, PlainNameForms) {
  struct row {
    const char *field;
    const char *name;
  };
  const row rows[] = {
      {"foo.o/", "foo.o"},
      {"foo bar.o/", "foo bar.o"},   // a "/" ends the name before blanks count
      {"foo.o", "foo.o"},            // no "/": the first blank
      {"abcdefghijklmnop", "abcdefghijklmno"},  // 15 bytes at most on PE
  };
  for (const row &r : rows) {
    archive_builder b;
    b.member(r.field, "xy");
    scratch_dir dir;
    zob_holder archive(recognised(dir, "n.a", b.bytes));
    zob *m = zob_archive_next_member(archive, nullptr);
    ASSERT_NE(m, nullptr) << r.field;
    EXPECT_STREQ(m->filename, r.name) << r.field;
  }
}

TEST(ArchiveRead, LongNameTable) {
  std::string table = "verylongname.o/\n" "another_long_name.o/\n";
  archive_builder b;
  b.member("//", table).member("/0", "first").member("/16", "second!").member("short.o/", "s");
  scratch_dir dir;
  zob_holder archive(recognised(dir, "long.a", b.bytes));
  EXPECT_EQ(_zob_archive_data(archive)->first_member_pos, 8u + 60 + table.size() + 1);  // odd: a pad
  EXPECT_EQ(member_names(archive),
            (std::vector<std::string>{"verylongname.o", "another_long_name.o", "short.o"}));
  zob *first = zob_archive_next_member(archive, nullptr);
  EXPECT_EQ(member_contents(first), "first");
}

TEST(ArchiveRead, LongNameOffsetOutsideTheTableIsMalformed) {
  const char *fields[] = {"/99", "/-5", "/x", "/20"};  // the table holds 20 bytes
  for (const char *field : fields) {
    archive_builder b;
    b.member("//", "verylongname.o/\n...").member(field, "data");
    scratch_dir dir;
    zob_holder archive(recognised(dir, "bad.a", b.bytes));
    EXPECT_EQ(zob_archive_next_member(archive, nullptr), nullptr) << field;
    EXPECT_EQ(zob_get_error(), zob_err_bad_archive) << field;
  }
}

TEST(ArchiveRead, Bsd44NameIsCountedInTheSize) {
  std::string data = "name_of_12ch" + std::string(88, 'd');
  archive_builder b;
  b.member("#1/12", data).member("next.o/", "n");
  scratch_dir dir;
  zob_holder archive(recognised(dir, "bsd.a", b.bytes));
  zob *m = zob_archive_next_member(archive, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->filename, "name_of_12ch");
  EXPECT_EQ(m->member_info->data_size, 88u);
  EXPECT_EQ(m->member_info->extra_size, 12u);
  EXPECT_EQ(member_contents(m), std::string(88, 'd'));
  zob *next = zob_archive_next_member(archive, m);
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(next->filename, "next.o");
}

TEST(ArchiveRead, SamePositionGivesTheSameMember) {
  archive_builder b;
  b.member("a.o/", "aaaa").member("b.o/", "bbbb");
  scratch_dir dir;
  zob_holder archive(recognised(dir, "cache.a", b.bytes));
  zob *a = zob_archive_next_member(archive, nullptr);
  zob *again = _zob_archive_member_at(archive, 8);
  EXPECT_EQ(a, again);
  EXPECT_EQ(zob_archive_next_member(archive, nullptr), a);
  zob *second = zob_archive_next_member(archive, a);
  EXPECT_EQ(zob_archive_next_member(archive, a), second);
  // A member closed leaves the cache: the position gives a new one.
  uint32_t old_id = second->id;
  EXPECT_TRUE(zob_close(second));
  zob *fresh = zob_archive_next_member(archive, a);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh->id, old_id);
  EXPECT_EQ(member_contents(fresh), "bbbb");
}

TEST(ArchiveRead, MemberStat) {
  archive_builder b;
  b.raw(header("m.o/", "5", "1700000000", "1001", "100", "100640")).raw("hello\n");
  b.raw(header("nodate.o/", "2", "", "0", "0", "644")).raw("hi");
  scratch_dir dir;
  zob_holder archive(recognised(dir, "stat.a", b.bytes));
  zob *m = zob_archive_next_member(archive, nullptr);
  ASSERT_NE(m, nullptr);
  struct stat sb;
  ASSERT_EQ(m->target->member_stat(m, &sb), 0);
  EXPECT_EQ(sb.st_mtime, 1700000000);
  EXPECT_EQ(sb.st_uid, 1001u);
  EXPECT_EQ(sb.st_gid, 100u);
  EXPECT_EQ(sb.st_mode, 0100640u);
  EXPECT_EQ(sb.st_size, 5);
  zob *nodate = zob_archive_next_member(archive, m);
  ASSERT_NE(nodate, nullptr);
  EXPECT_EQ(zob_archive_member_stat(nodate, &sb), -1);
  // Not a member at all.
  EXPECT_EQ(zob_archive_member_stat(archive, &sb), -1);
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
}

TEST(ArchiveRead, CoffMapAndItsEntries) {
  // Map, then two members; the map's offsets point at their headers.
  std::string map = coff_map({{"_a", 0}, {"_b", 0}, {"_c", 0}});
  uint32_t first = 8 + 60 + static_cast<uint32_t>(map.size() + map.size() % 2);
  uint32_t second = first + 60 + 4;
  map = coff_map({{"_a", first}, {"_b", second}, {"_c", second}});
  archive_builder b;
  b.member("/", map).member("one.o/", "1111").member("two.o/", "2222");
  scratch_dir dir;
  zob_holder archive(recognised(dir, "map.a", b.bytes));
  ASSERT_TRUE(archive->has_symbol_map);
  std::vector<std::pair<std::string, uint64_t>> seen;
  zob_symbol_map_entry *entry = nullptr;
  for (int64_t i = zob_archive_next_map_entry(archive, -1, &entry); i >= 0;
       i = zob_archive_next_map_entry(archive, i, &entry))
    seen.emplace_back(entry->name, entry->member_position);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint64_t>>{
                      {"_a", first}, {"_b", second}, {"_c", second}}));
  zob *by_index = archive->target->member_by_index(archive, 2);
  ASSERT_NE(by_index, nullptr);
  EXPECT_STREQ(by_index->filename, "two.o");
  EXPECT_EQ(by_index, archive->target->member_by_index(archive, 1));
  EXPECT_EQ(archive->target->member_by_index(archive, 3), nullptr);
  EXPECT_EQ(member_names(archive), (std::vector<std::string>{"one.o", "two.o"}));
}

TEST(ArchiveRead, NoMapToIterate) {
  scratch_dir dir;
  zob_holder archive(recognised(dir, "nomap.a", archive_builder().member("a.o/", "x").bytes));
  zob_symbol_map_entry *entry = nullptr;
  EXPECT_EQ(zob_archive_next_map_entry(archive, -1, &entry), -1);
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
}

TEST(ArchiveRead, TwoMapsAndTheLongNamesComeBeforeTheFirstMember) {
  std::string map1 = coff_map({{"_x", 0}});
  std::string map2 = "second map data";  // odd: one pad byte
  std::string table = "a_rather_long_member.o/\n";
  archive_builder b;
  b.member("/", map1).member("/", map2).member("//", table).member("/0", "body");
  scratch_dir dir;
  zob_holder archive(recognised(dir, "pe.a", b.bytes));
  ASSERT_EQ(map1.size() % 2, 1u);
  uint64_t expected = 8 + (60 + map1.size() + 1) + (60 + map2.size() + 1) + (60 + table.size());
  EXPECT_EQ(_zob_archive_data(archive)->first_member_pos, expected);
  EXPECT_EQ(member_names(archive), (std::vector<std::string>{"a_rather_long_member.o"}));
}

TEST(ArchiveRead, BsdMap) {
  testsupport::byte_builder data;
  data.u32le(16).u32le(0).u32le(200).u32le(5).u32le(300).u32le(10).text("_one").u8(0).text("_two")
      .u8(0);
  archive_builder b;
  b.member("__.SYMDEF", data.bytes).member("a.o/", "aa");
  scratch_dir dir;
  zob_holder archive(recognised(dir, "bsd.a", b.bytes));
  zob_archive_data *d = _zob_archive_data(archive);
  ASSERT_EQ(d->map_count, 2u);
  EXPECT_STREQ(d->map_entries[0].name, "_one");
  EXPECT_EQ(d->map_entries[0].member_position, 200u);
  EXPECT_STREQ(d->map_entries[1].name, "_two");
  EXPECT_EQ(d->map_entries[1].member_position, 300u);
  EXPECT_EQ(member_names(archive), (std::vector<std::string>{"a.o"}));
}

TEST(ArchiveRead, BsdMapNamedAfterItsHeader) {
  // The map's name follows its header, NUL-padded to whatever length the
  // writer chose; a member so named with other bytes is a member.
  testsupport::byte_builder map;
  map.u32le(8).u32le(0).u32le(0).u32le(6).text("_one").u8(0).u8(0);
  struct row {
    std::string name;
    bool is_map;
  };
  const row rows[] = {
      {std::string("__.SYMDEF\0\0\0", 12), true},
      {std::string("__.SYMDEF SORTED\0\0\0\0", 20), true},
      {std::string("__.SYMDEF SORTED", 16), true},
      {std::string("__.SYMDEF\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32), true},
      {std::string("__.SYMDEF", 9), true},
      {std::string("__.SYMDEFx\0\0", 12), false},
      {std::string("__.SYMDEF_a.o\0\0\0\0\0\0\0", 20), false},
  };
  for (const row &r : rows) {
    archive_builder b;
    b.member("#1/" + std::to_string(r.name.size()), r.name + map.bytes).member("a.o/", "aa");
    scratch_dir dir;
    zob_holder archive(recognised(dir, "bsd.a", b.bytes));
    EXPECT_EQ(archive->has_symbol_map, r.is_map) << r.name.size();
    if (r.is_map) {
      zob_archive_data *d = _zob_archive_data(archive);
      ASSERT_EQ(d->map_count, 1u);
      EXPECT_STREQ(d->map_entries[0].name, "_one");
      EXPECT_EQ(member_names(archive), (std::vector<std::string>{"a.o"}));
    } else {
      EXPECT_EQ(member_names(archive).size(), 2u) << r.name.size();
    }
  }
}

TEST(ArchiveRead, ThinMembersOpenByTheirPaths) {
  scratch_dir dir;
  std::string lib = dir.path() + "/lib";
  ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((lib + "/sub").c_str(), 0755), 0);
  testsupport::write_file(lib + "/sub/a.o", "member in a subfolder");
  std::string absolute = dir.path() + "/abs.o";
  testsupport::write_file(absolute, "absolute");

  std::string table = "sub/a.o/\n" + absolute + "/\n";
  archive_builder b("!<thin>\n");
  b.member("//", table).header_only("/0", "21").header_only("/9", "8");
  testsupport::write_file(lib + "/x.a", b.bytes);
  zob_holder archive(zob_open_read(kept_name(lib + "/x.a"), "pe-i386"));
  ASSERT_NE(archive.z, nullptr);
  ASSERT_TRUE(zob_recognize(archive, zob_format_archive));
  EXPECT_TRUE(archive->is_thin_archive);
  zob *a = zob_archive_next_member(archive, nullptr);
  ASSERT_NE(a, nullptr) << zob_error_message(zob_get_error());
  EXPECT_EQ(std::string(a->filename), lib + "/sub/a.o");
  EXPECT_EQ(member_contents(a), "member in a subfolder");
  zob *abs = zob_archive_next_member(archive, a);
  ASSERT_NE(abs, nullptr) << zob_error_message(zob_get_error());
  EXPECT_EQ(std::string(abs->filename), absolute);
  EXPECT_EQ(member_contents(abs), "absolute");
  EXPECT_EQ(zob_archive_next_member(archive, abs), nullptr);
}

TEST(ArchiveRead, ThinMemberOfANestedArchive) {
  scratch_dir dir;
  archive_builder inner;
  inner.member("first.o/", "11").member("second.o/", "222");
  testsupport::write_file(dir.file("inner.a"), inner.bytes);
  uint64_t second_header = 8 + 60 + 2;

  std::string table = "inner.a/\n";
  archive_builder outer("!<thin>\n");
  outer.member("//", table).header_only("/0:" + std::to_string(second_header), "3");
  zob_holder archive(open_file(dir, "outer.a", outer.bytes));
  ASSERT_TRUE(zob_recognize(archive, zob_format_archive));
  zob *m = zob_archive_next_member(archive, nullptr);
  ASSERT_NE(m, nullptr) << zob_error_message(zob_get_error());
  EXPECT_STREQ(m->filename, "second.o");
  EXPECT_EQ(member_contents(m), "222");
  ASSERT_NE(archive->nested_archives, nullptr);
  EXPECT_EQ(m->parent_archive, archive->nested_archives);
}

TEST(ArchiveRead, ThinReferencePastTheEndOfTheNestedArchiveIsMalformed) {
  // The nested archive has lost the member the outer one names: that is no
  // end of the outer archive.
  scratch_dir dir;
  archive_builder inner;
  inner.member("first.o/", "11");
  testsupport::write_file(dir.file("inner.a"), inner.bytes);
  archive_builder outer("!<thin>\n");
  outer.member("//", "inner.a/\n")
      .header_only("/0:8", "2")
      .header_only("/0:" + std::to_string(8 + 60 + 2), "3");
  zob_holder archive(open_file(dir, "outer.a", outer.bytes));
  ASSERT_TRUE(zob_recognize(archive, zob_format_archive));
  zob *m = zob_archive_next_member(archive, nullptr);
  ASSERT_NE(m, nullptr) << zob_error_message(zob_get_error());
  EXPECT_STREQ(m->filename, "first.o");
  EXPECT_EQ(zob_archive_next_member(archive, m), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_bad_archive);
}

TEST(ArchiveRead, WalkingNeedsAnArchiveOpenForReading) {
  scratch_dir dir;
  zob_holder z(open_file(dir, "plain", "not an archive"));
  EXPECT_EQ(zob_archive_next_member(z, nullptr), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
}

TEST(ArchiveRead, MembersOfAnArchiveInsideAnArchive) {
  archive_builder inner;
  inner.member("deep.o/", "deep data");
  archive_builder outer;
  outer.member("pad.o/", "p").member("inner.a/", inner.bytes);
  scratch_dir dir;
  zob_holder archive(recognised(dir, "outer.a", outer.bytes));
  zob *pad = zob_archive_next_member(archive, nullptr);
  zob *nested = zob_archive_next_member(archive, pad);
  ASSERT_NE(nested, nullptr);
  ASSERT_TRUE(zob_recognize(nested, zob_format_archive));
  zob *deep = zob_archive_next_member(nested, nullptr);
  ASSERT_NE(deep, nullptr);
  EXPECT_STREQ(deep->filename, "deep.o");
  EXPECT_EQ(member_contents(deep), "deep data");
}

TEST(ArchiveRead, DefaultTargetLooksAtTheFirstMember) {
  std::string map = coff_map({{"_a", 8 + 60 + 12}});
  archive_builder b;
  b.member("/", map).member("a.o/", "not an object");
  scratch_dir dir;
  std::string path = dir.write("d.a", b.bytes);
  zob_holder archive(zob_open_read(kept_name(path), nullptr));
  ASSERT_NE(archive.z, nullptr);
  ASSERT_TRUE(zob_recognize(archive, zob_format_archive)) << zob_error_message(zob_get_error());
  EXPECT_EQ(archive->target, zob_default_targets[0]);
  EXPECT_TRUE(archive->has_symbol_map);
  // The member looked at was let go; walking opens it afresh.
  EXPECT_EQ(_zob_archive_data(archive)->member_cache, nullptr);
  zob *a = zob_archive_next_member(archive, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(member_contents(a), "not an object");
}

TEST(ArchiveRead, HeaderWalkGivesWhatTheMemberWalkGives) {
  // Two maps, long names, a BSD 4.4 name, odd data with and without the
  // last pad byte: each header's name, size, fields and data position are
  // those of the member descriptor at the same place.
  std::string table = "a_rather_long_member.o/\n";
  archive_builder b;
  b.member("/", coff_map({{"_x", 0}})).member("/", "second").member("//", table);
  b.raw(header("/0", "5", "1700000000", "1001", "100", "100751")).raw("odd!!\n");
  b.member("#1/8", std::string("bsd.o\0\0\0", 8) + "data").member("short.o/", "");
  b.member("last.o/", "xyz");
  for (const std::string &bytes : {b.bytes, b.bytes.substr(0, b.size() - 1)}) {
    scratch_dir dir;
    zob_holder archive(recognised(dir, "walk.a", bytes));
    uint64_t position = 0;
    zob *member = nullptr;
    std::vector<std::string> names;
    for (;;) {
      uint64_t data_start = 0;
      zob_archive_member_info *info = zob_archive_next_header(archive, &position, &data_start);
      member = zob_archive_next_member(archive, member);
      if (info == nullptr) {
        EXPECT_EQ(member, nullptr);
        EXPECT_EQ(zob_get_error(), zob_err_no_more_members);
        break;
      }
      ASSERT_NE(member, nullptr) << info->name;
      names.emplace_back(info->name);
      EXPECT_STREQ(info->name, member->filename);
      EXPECT_EQ(info->data_size, member->member_info->data_size) << info->name;
      EXPECT_EQ(data_start, member->origin) << info->name;
      struct stat from_header, from_member;
      int header_stat = zob_archive_header_stat(info, &from_header);
      EXPECT_EQ(header_stat, zob_archive_member_stat(member, &from_member)) << info->name;
      if (header_stat == 0)
        EXPECT_EQ(std::memcmp(&from_header, &from_member, sizeof from_header), 0) << info->name;
      std::free(info);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a_rather_long_member.o", "bsd.o", "short.o",
                                               "last.o"}));
  }
}

TEST(ArchiveRead, HeaderWalkOfACutArchiveEndsInTheFault) {
  archive_builder whole;
  whole.member("a.o/", "aaa").member("b.o/", "bb");
  std::string third = header("c.o/", "4") + "cccc";
  const std::pair<std::size_t, zob_error_code> cuts[] = {
      {1, zob_err_truncated}, {30, zob_err_truncated}, {59, zob_err_truncated},
      {62, zob_err_bad_archive}};
  for (const auto &[kept, error] : cuts) {
    scratch_dir dir;
    zob_holder archive(recognised(dir, "cut.a", whole.bytes + third.substr(0, kept)));
    uint64_t position = 0, data_start = 0;
    for (const char *name : {"a.o", "b.o"}) {
      zob_archive_member_info *info = zob_archive_next_header(archive, &position, &data_start);
      ASSERT_NE(info, nullptr) << kept;
      EXPECT_STREQ(info->name, name);
      std::free(info);
    }
    EXPECT_EQ(zob_archive_next_header(archive, &position, &data_start), nullptr) << kept;
    EXPECT_EQ(zob_get_error(), error) << kept;
  }
}
