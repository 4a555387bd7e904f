// The headers of members kept from the old archive when it is rewritten:
// deterministic mode zeroes them too, and members with BSD 4.4 names stay
// readable.
#include "symmark_inputs.h"
#include "zob_archive/archive_builder.h"

namespace {

using namespace symmarktest;
using testsupport::read_file;

// a.o and b.o with a date, owner and mode of their own.
std::string owned_archive(const scratch_dir &dir) {
  archivetest::archive_builder b;
  for (const char *name : {"a.o", "b.o"}) {
    std::string data = read_file(dir.file(name));
    b.bytes += archivetest::header(std::string(name) + "/", std::to_string(data.size()),
                                   "1234567890", "1000", "1001", "100600");
    b.bytes += data;
    if (data.size() % 2 != 0) b.bytes += '\n';
  }
  return b.bytes;
}

// A rewrite of lib.a and the members it holds afterwards.
struct rewrite_case {
  const char *title;
  const char *program;
  std::vector<std::string> args;
  std::vector<std::string> members;
};

void PrintTo(const rewrite_case &c, std::ostream *os) { *os << c.title; }

const rewrite_case deterministic_cases[] = {
    {"symmark D", "symmark", {"-D", "lib.a"}, {"a.o", "b.o"}},
    {"packle sD", "packle", {"sD", "lib.a"}, {"a.o", "b.o"}},
    {"packle rsD with a new member", "packle", {"rsD", "lib.a", "c.o"}, {"a.o", "b.o", "c.o"}},
    {"packle rD of one member", "packle", {"rD", "lib.a", "b.o"}, {"a.o", "b.o"}},
};

class DeterministicRewrite : public testing::TestWithParam<rewrite_case> {};

TEST_P(DeterministicRewrite, EveryMemberHeaderIsZeroed) {
  const rewrite_case &c = GetParam();
  scratch_dir dir;
  make_objects(dir);
  testsupport::write_file(dir.file("lib.a"), owned_archive(dir));
  auto r = run_in(dir, c.program, c.args);
  ASSERT_EQ(r.status, 0) << r.err;
  archive_contents a = read_archive_file(dir.file("lib.a"));
  ASSERT_TRUE(a.valid);
  EXPECT_TRUE(a.has_map);
  EXPECT_EQ(a.map_date, 0);
  EXPECT_EQ(a.names(), c.members);
  for (const auto &m : a.members) {
    EXPECT_EQ(m.date, 0) << m.name;
    EXPECT_EQ(m.uid, 0) << m.name;
    EXPECT_EQ(m.gid, 0) << m.name;
    EXPECT_EQ(m.mode, 0644u) << m.name;
    EXPECT_EQ(m.data, read_file(dir.file(m.name))) << m.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DeterministicRewrite, testing::ValuesIn(deterministic_cases),
                         title_name<rewrite_case>);

TEST(DeterministicRewrite, WithoutDTheOldHeadersStay) {
  scratch_dir dir;
  make_objects(dir);
  testsupport::write_file(dir.file("lib.a"), owned_archive(dir));
  ASSERT_EQ(run_in(dir, "symmark", {"lib.a"}).status, 0);
  archive_contents a = read_archive_file(dir.file("lib.a"));
  ASSERT_EQ(a.members.size(), 2u);
  for (const auto &m : a.members) {
    EXPECT_EQ(m.date, 1234567890);
    EXPECT_EQ(m.uid, 1000);
    EXPECT_EQ(m.gid, 1001);
    EXPECT_EQ(m.mode, 0100600u);
  }
}

// Members whose names follow their headers ("#1/N", counted in the size
// field): a.o with a padded 4-byte name, and a name too long for the field.
std::string bsd_named_archive(const scratch_dir &dir) {
  archivetest::archive_builder b;
  auto add = [&](const std::string &stored_name, const std::string &file) {
    std::string data = read_file(dir.file(file));
    std::string body = stored_name + data;
    b.bytes += archivetest::header("#1/" + std::to_string(stored_name.size()),
                                   std::to_string(body.size()));
    b.bytes += body;
    if (body.size() % 2 != 0) b.bytes += '\n';
  };
  add(std::string("a.o\0", 4), "a.o");
  add("a_member_named_at_length.o", "b.o");
  return b.bytes;
}

const rewrite_case bsd_cases[] = {
    {"symmark", "symmark", {"lib.a"}, {"a.o", "a_member_named_at_length.o"}},
    {"packle r", "packle", {"r", "lib.a", "c.o"}, {"a.o", "a_member_named_at_length.o", "c.o"}},
    {"packle q", "packle", {"q", "lib.a", "c.o"}, {"a.o", "a_member_named_at_length.o", "c.o"}},
};

class BsdNamedRewrite : public testing::TestWithParam<rewrite_case> {};

TEST_P(BsdNamedRewrite, EveryMemberReadsBackWhole) {
  const rewrite_case &c = GetParam();
  scratch_dir dir;
  make_objects(dir);
  testsupport::write_file(dir.file("lib.a"), bsd_named_archive(dir));
  auto r = run_in(dir, c.program, c.args);
  ASSERT_EQ(r.status, 0) << r.err;

  auto t = run_in(dir, "packle", {"t", "lib.a"});
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(lines(t.out), c.members);
  archive_contents a = read_archive_file(dir.file("lib.a"));
  ASSERT_TRUE(a.valid);
  ASSERT_EQ(a.names(), c.members);
  const char *files[] = {"a.o", "b.o", "c.o"};
  for (size_t i = 0; i < a.members.size(); i++)
    EXPECT_EQ(a.members[i].data, read_file(dir.file(files[i]))) << a.members[i].name;
  // The map points at the headers of the members that define its names.
  for (const auto &entry : a.map) {
    bool found = false;
    for (const auto &m : a.members) found |= m.header_offset == entry.second;
    EXPECT_TRUE(found) << entry.first;
  }
  // Each member is found again by its name.
  auto p = run_in(dir, "packle", {"p", "lib.a", "a_member_named_at_length.o"});
  EXPECT_EQ(p.out, read_file(dir.file("b.o")));
}

INSTANTIATE_TEST_SUITE_P(Table, BsdNamedRewrite, testing::ValuesIn(bsd_cases),
                         title_name<rewrite_case>);

}  // namespace
