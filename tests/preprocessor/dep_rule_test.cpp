/*
 * Builds small dependency records through the rule_ calls and compares the stored arrays, or the
 * written rule text, with exact expectations. Rule holds one record for the length of a test, and
 * written() turns a record into a string so that wrapping can be checked byte by byte. The save
 * and restore tests pass records through temporary files, which have to be rewound between writing
 * and reading. Short or oversized input must make the restore return -1.
 */
#include "preprocessor/dep_rule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The destructor also runs when an ASSERT returns early from a test body. Keep it as a local and
// do not copy it, since a copy would free the same record again.
struct Rule {
  dep_record *record = rule_new();
  ~Rule() { rule_free(record); }
};

std::string written(const dep_record *record, unsigned maximum, bool phony = false) {
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *stream = open_memstream(&text, &size);
  rule_write(record, stream, maximum);
  if (phony) rule_write_phony(record, stream);
  // The stream must be closed before text and size are read: open_memstream brings them up to date
  // only on a flush or close. The buffer then belongs to the caller, hence the free.
  std::fclose(stream);
  std::string out(text, size);
  std::free(text);
  return out;
}

TEST(DependencyRule, DefaultTargets) {
  // The directory is dropped and the last suffix replaced, so "a.b.c" gives "a.b.o". A name
  // without a suffix gains ".o", and an empty name becomes "-".
  struct Case {
    const char *main_file, *target;
  } cases[] = {{"src/foo.c", "foo.o"}, {"foo", "foo.o"}, {"", "-"}, {"a.b.c", "a.b.o"}};
  for (const Case &c : cases) {
    Rule rule;
    rule_add_default_target(rule.record, c.main_file);
    rule_add_default_target(rule.record, "second.c");  // only while there is none
    ASSERT_EQ(rule.record->target_count, 1u);
    EXPECT_STREQ(rule.record->targets[0], c.target) << c.main_file;
  }
}

TEST(DependencyRule, VpathAndQuoting) {
  struct Case {
    const char *dependency, *written;
  } cases[] = {
      {"src/a.h", "a.h"},      {"src/../a.h", "src/../a.h"}, {"./src/a.h", "src/a.h"},
      {".//./b.h", "b.h"},     {"srcx/a.h", "srcx/a.h"},     {"a b.h", "a\\ b.h"},
      {"a\\ b.h", "a\\\\\\ b.h"}, {"t\tb", "t\\\tb"},        {"x$y", "x$$y"},
      {"x#y", "x\\#y"},        {"a\\b", "a\\b"},
  };
  for (const Case &c : cases) {
    Rule rule;
    // Leading "./" goes first, then a matching search directory. "srcx/a.h" stays whole because
    // the match must end at a slash, and "src/../a.h" stays because "../a.h" would name another
    // file.
    rule_add_search_dir(rule.record, "other:src");
    rule_add_prereq(rule.record, c.dependency);
    EXPECT_STREQ(rule.record->deps[0], c.written) << c.dependency;
  }
}

TEST(DependencyRule, SearchDirPieces) {
  Rule rule;
  // The empty piece between the colons is kept, but the trailing colon adds none: "a", "" and "b".
  rule_add_search_dir(rule.record, "a::b:");
  ASSERT_EQ(rule.record->vpath_count, 3u);
  EXPECT_STREQ(rule.record->vpaths[1], "");
  EXPECT_EQ(rule.record->vpath_lens[2], 1u);
}

TEST(DependencyRule, WrapsAtTheMaximum) {
  Rule rule;
  rule_add_target(rule.record, "main.o", true);
  rule_add_prereq(rule.record, "main.c");
  // Each header takes 26 columns with its blank. The first line reaches 14 + 26 + 26 = 66 and a
  // third header would make 92, past 72; the next line stops at 52 because 78 is too long.
  for (int i = 0; i < 6; ++i) rule_add_prereq(rule.record, ("include/header_number_" + std::to_string(i) + ".h").c_str());
  std::string text = written(rule.record, 72);
  EXPECT_EQ(text,
            "main.o: main.c include/header_number_0.h include/header_number_1.h \\\n"
            " include/header_number_2.h include/header_number_3.h \\\n"
            " include/header_number_4.h include/header_number_5.h\n");
  // No wrapping at 0; a small maximum counts as 34.
  EXPECT_EQ(written(rule.record, 0).find('\\'), std::string::npos);
  EXPECT_EQ(written(rule.record, 5), written(rule.record, 34));
}

TEST(DependencyRule, PhonyRulesSkipTheMainFile) {
  Rule rule;
  rule_add_target(rule.record, "a.o", false);
  rule_add_prereq(rule.record, "a.c");
  rule_add_prereq(rule.record, "a.h");
  rule_add_prereq(rule.record, "b.h");
  // a.c, added first, gets no empty rule of its own.
  EXPECT_EQ(written(rule.record, 72, true), "a.o: a.c a.h b.h\n\na.h:\n\nb.h:\n");
}

TEST(DependencyRule, SaveAndRestore) {
  Rule saved;
  std::string long_name(700, 'n');  // past the first buffer
  for (const char *name : {"own.h", "a.h", long_name.c_str(), "c.h"}) rule_add_prereq(saved.record, name);
  std::FILE *stream = std::tmpfile();
  ASSERT_EQ(rule_save(saved.record, stream), 0);
  std::rewind(stream);
  Rule restored;
  // The name passed here is left out of the result, so four saved names come back as three and the
  // long one moves from index 2 to 1.
  ASSERT_EQ(rule_restore(restored.record, stream, "own.h"), 0);
  ASSERT_EQ(restored.record->dep_count, 3u);
  EXPECT_STREQ(restored.record->deps[1], long_name.c_str());
  // Cut short anywhere: -1.
  long full = std::ftell(stream);
  // The complete restore left the stream at the end of the data, so full is its length. The cuts
  // fall inside the 4-byte count, right after it, inside the first 8-byte length, and one byte
  // before the end.
  for (long cut : {2L, 4L, 10L, full - 1}) {
    std::rewind(stream);
    std::FILE *partial = std::tmpfile();
    std::string bytes(cut, '\0');
    ASSERT_EQ(std::fread(bytes.data(), 1, cut, stream), size_t(cut));
    std::fwrite(bytes.data(), 1, cut, partial);
    std::rewind(partial);
    Rule broken;
    EXPECT_EQ(rule_restore(broken.record, partial, nullptr), -1) << cut;
    std::fclose(partial);
  }
  std::fclose(stream);
}

TEST(DependencyRule, RestoreRefusesAHugeLength) {
  std::FILE *stream = std::tmpfile();
  uint32_t count = 1;
  // The largest 64-bit length, to which adding even one byte would wrap to 0.
  uint64_t length = ~uint64_t(0);
  std::fwrite(&count, sizeof count, 1, stream);
  std::fwrite(&length, sizeof length, 1, stream);
  std::rewind(stream);
  Rule rule;
  EXPECT_EQ(rule_restore(rule.record, stream, nullptr), -1);
  std::fclose(stream);
}

// Counts and lengths beyond the bytes the stream holds fail before anything is sized.
TEST(DependencyRule, RestoreChecksAgainstTheStream) {
  struct row {
    uint32_t count;
    uint64_t length;
    const char *bytes;
  };
  for (const row &r : {row{0xFFFFFFFFu, 1, "a"}, row{1, 2, "a"}, row{2, 1, "a"}, row{1, 1u << 20, "abc"}}) {
    std::FILE *stream = std::tmpfile();
    std::fwrite(&r.count, sizeof r.count, 1, stream);
    std::fwrite(&r.length, sizeof r.length, 1, stream);
    std::fputs(r.bytes, stream);
    std::rewind(stream);
    Rule rule;
    EXPECT_EQ(rule_restore(rule.record, stream, nullptr), -1) << r.count << " " << r.length;
    // With a count of 2 the first entry is complete, yet the record must stay empty: a failed
    // restore leaves no partial list.
    EXPECT_EQ(rule.record->dep_count, 0u);
    std::fclose(stream);
  }
}

}  // namespace
