/*
 * Exercises splitting text into argument vectors, writing them back, expanding @file arguments and
 * joining strings. Expected results are held as vectors of std::string, and the C vectors are
 * turned into that form for comparison and then freed. Expansion may hand back either the caller's
 * own vector or an allocated copy, so those tests go through a pair of helpers that expand and
 * release. Cases that end the program run in a forked child, where the exit status and the message
 * can be examined.
 */
#include "utility/argv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define HAVE_LEAK_CHECK 1
#endif
#endif

namespace {

using strings = std::vector<std::string>;

// A null vector and a vector without words both give an empty result, so tests that care about
// null compare the pointer itself.
strings to_strings(char *const *argv) {
  strings out;
  for (; argv != nullptr && *argv != nullptr; argv++) out.emplace_back(*argv);
  return out;
}

// A vector the way a program's main receives it: owned by someone else.
struct caller_vector {
  // The pointers refer to the characters of text, so text must not change after construction. A
  // copy of the struct would still point into the original, which is why the helpers take it by
  // reference.
  std::vector<std::string> text;
  std::vector<char *> pointers;
  explicit caller_vector(const strings &args) : text(args) {
    for (auto &s : text) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(text.size()); }
  char **argv() { return pointers.data(); }
};

TEST(Argv, Split) {
  struct row {
    const char *text;
    strings words;
  };
  const row rows[] = {
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"a\\ b", {"a b"}},
      {"'it\\'s'", {"it's"}},
      {"", {""}},
      {"  ", {""}},
      {"  a \t b  \n", {"a", "b"}},
      {"a\tb\nc\rd\fe\vf", {"a", "b", "c", "d", "e", "f"}},
      {"\"a'b\" 'a\"b'", {"a'b", "a\"b"}},
      {"x\"y z\"w", {"xy zw"}},
      {"a\\\\b", {"a\\b"}},
      {"\"a\\\"b\"", {"a\"b"}},
      {"ab\\", {"ab"}},
      {"\"a b", {"a b"}},
      {"''", {""}},
      {"a '' b", {"a", "", "b"}},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11",
                                                     "12", "13", "14", "15", "16", "17"}},
  };
  // Blank text still gives one empty word, not an empty vector. A backslash at the very end is
  // dropped, and an unclosed quote runs to the end of the text.
  for (const row &r : rows) {
    char **v = argv_split(r.text);
    EXPECT_EQ(to_strings(v), r.words) << "[" << r.text << "]";
    EXPECT_EQ(argv_count(v), static_cast<int>(r.words.size()));
    argv_free(v);
  }
  EXPECT_EQ(argv_split(nullptr), nullptr);
}

TEST(Argv, WriteEscapesAndSplitReadsBack) {
  testsupport::scratch_dir dir;
  caller_vector v({"a b", "q\"x", "it's", "back\\slash", "", "tab\there", "plain"});
  std::string path = dir.file("out");
  std::FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(argv_write(v.argv(), f), 0);
  std::fclose(f);
  std::string written = testsupport::read_file(path);
  // Each argument takes one line. The empty string becomes an empty line, which reads back
  // correctly because splitting empty text gives one empty word.
  EXPECT_EQ(written, "a\\ b\nq\\\"x\nit\\'s\nback\\\\slash\n\ntab\\\there\nplain\n");
  std::size_t start = 0;
  for (const std::string &expected : v.text) {
    std::size_t end = written.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    char **words = argv_split(written.substr(start, end - start).c_str());
    EXPECT_EQ(to_strings(words), strings{expected});
    argv_free(words);
    start = end + 1;
  }

  // A null stream and a stream that cannot be written both report failure as 1. The second is a
  // file opened for reading.
  EXPECT_EQ(argv_write(v.argv(), nullptr), 1);
  std::FILE *read_only = std::fopen(path.c_str(), "r");
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(argv_write(v.argv(), read_only), 1);
  std::fclose(read_only);
}

TEST(Argv, DuplicateCountFree) {
  caller_vector v({"prog", "x", ""});
  char **copy = argv_duplicate(v.argv());
  EXPECT_EQ(to_strings(copy), v.text);
  // Equal text is not enough: each string must be a new block, or freeing the copy would release
  // memory that belongs to the caller.
  for (int i = 0; i < 3; i++) EXPECT_NE(copy[i], v.argv()[i]);
  EXPECT_EQ(argv_count(copy), 3);
  argv_free(copy);
  EXPECT_EQ(argv_duplicate(nullptr), nullptr);
  EXPECT_EQ(argv_count(nullptr), 0);
  argv_free(nullptr);
}

// The vector belongs to the caller or to the expansion, depending on whether anything was
// replaced, so release must decide whether to free it.
struct expansion {
  int argc;
  char **argv;
  strings result() const { return to_strings(argv); }
};

expansion expand(caller_vector &v) {
  // The function gets the addresses of these copies of argc and argv, so v keeps its own values
  // and release can compare the two pointers.
  expansion e{v.argc(), v.argv()};
  argv_expand_response_files(&e.argc, &e.argv);
  EXPECT_EQ(e.argc, argv_count(e.argv));
  return e;
}

void release(caller_vector &v, expansion &e) {
  if (e.argv != v.argv()) argv_free(e.argv);
}

TEST(ResponseFiles, Expansion) {
  testsupport::scratch_dir dir;
  std::string inner = dir.write("inner", "-b \"-c with space\"\n");
  std::string outer = dir.write("outer", "-a @" + inner + " -d\n");
  // An empty or blank file adds no argument at all, although argv_split would give one empty word
  // for the same text.
  std::string empty = dir.write("empty", "");
  std::string white = dir.write("white", " \n\t \n");
  std::string quoted = dir.write("quoted", "'x y' z\\ w");
  std::string missing = dir.file("missing");
  struct row {
    const char *what;
    strings args;
    strings expected;
  };
  // Words from a file are examined again, so the @inner inside outer is expanded in place between
  // -a and -d. Arguments whose file cannot be read stay as they are, and the first argument is
  // left alone even when it names a readable file.
  const row rows[] = {
      {"nested", {"prog", "@" + outer, "last"}, {"prog", "-a", "-b", "-c with space", "-d", "last"}},
      {"missing file stays", {"prog", "@" + missing, "x"}, {"prog", "@" + missing, "x"}},
      {"empty file removed", {"prog", "a", "@" + empty, "b"}, {"prog", "a", "b"}},
      {"white file removed", {"prog", "@" + white}, {"prog"}},
      {"quoting", {"prog", "@" + quoted, "@" + quoted}, {"prog", "x y", "z w", "x y", "z w"}},
      {"directory stays", {"prog", "@" + dir.path()}, {"prog", "@" + dir.path()}},
      {"program name never expanded", {"@" + inner, "-q"}, {"@" + inner, "-q"}},
      {"lone at sign", {"prog", "@", "-v"}, {"prog", "@", "-v"}},
  };
  for (const row &r : rows) {
    caller_vector v(r.args);
    // The slots are compared as pointers, since a slot redirected to a string with equal text
    // would pass a comparison of the words.
    std::vector<char *> pointers_before = v.pointers;
    expansion e = expand(v);
    EXPECT_EQ(e.result(), r.expected) << r.what;
    // The caller's vector and strings are left as they were.
    EXPECT_EQ(v.pointers, pointers_before) << r.what;
    EXPECT_EQ(to_strings(v.argv()), r.args) << r.what;
    // When no argument was replaced, the caller's own vector must come back, because a copy would
    // be an allocation the caller has no reason to expect.
    if (r.args == r.expected) EXPECT_EQ(e.argv, v.argv()) << r.what << ": copied without a change";
    release(v, e);
  }
}

// Many expansions, each in the one copy made at the first: nothing may be
// left behind.
TEST(ResponseFiles, NoLeakAcrossManyExpansions) {
  testsupport::scratch_dir dir;
  strings args{"prog"};
  strings expected{"prog"};
  // Every file holds two words, so 50 files turn the 51 arguments into 101 and the vector has to
  // grow again and again.
  for (int i = 0; i < 50; i++) {
    std::string name = "f" + std::to_string(i);
    args.push_back("@" + dir.write(name, "w" + std::to_string(i) + " v" + std::to_string(i)));
    expected.push_back("w" + std::to_string(i));
    expected.push_back("v" + std::to_string(i));
  }
  caller_vector v(args);
  expansion e = expand(v);
  EXPECT_EQ(e.result(), expected);
  release(v, e);
#ifdef HAVE_LEAK_CHECK
  // The check runs after release, so whatever is still unreachable was lost during the expansions.
  // It returns nonzero when it finds a leak.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(ResponseFiles, SelfIncludingFileEndsTheProgram) {
  testsupport::scratch_dir dir;
  std::string self = dir.file("self");
  testsupport::write_file(self, "-x @" + self + "\n");
  // Expansion ends the process here, so it runs in a child. If it returned instead, the child
  // would exit with 0 and the status check would fail.
  auto result = utility_test::run_in_child([&] {
    caller_vector v({"prog", "@" + self});
    expand(v);
  });
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "prog: error: too many @-files encountered\n");
}

// At most 1999 '@' arguments are handled, readable or not.
TEST(ResponseFiles, Limit) {
  for (int count : {1999, 2000}) {
    auto result = utility_test::run_in_child([&] {
      strings args{"tool"};
      for (int i = 0; i < count; i++) args.push_back("@/nonexistent/file");
      caller_vector v(args);
      expansion e = expand(v);
      // Unreadable files stay in the vector, so the count must be the same as before. Status 2
      // keeps a wrong count apart from the 1 given when the limit is passed.
      if (e.argc != count + 1) std::_Exit(2);
    });
    if (count == 1999) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "tool: error: too many @-files encountered\n");
    }
  }
}

TEST(Concat, JoinsLists) {
  char *s = concat_strings("ab", "", "cde", nullptr);
  EXPECT_STREQ(s, "abcde");
  std::free(s);
  s = concat_strings(nullptr, nullptr);  // the sentinel check wants a null among the variadic ones
  EXPECT_STREQ(s, "");
  // The old block is handed over with the call, and from here on the test frees just the result.
  s = concat_replace(s, "x", "y", nullptr);
  EXPECT_STREQ(s, "xy");
  // The first argument is the old block and not a piece of the list, so a null there does not end
  // the list and "z" is still joined.
  char *t = concat_replace(nullptr, "z", nullptr);
  EXPECT_STREQ(t, "z");
  std::free(t);
  EXPECT_EQ(concat_total_length("ab", "cde", nullptr), 5u);
  EXPECT_EQ(concat_total_length(nullptr, nullptr), 0u);
  char buffer[16];
  // The filler makes a missing terminator visible, as the text would run on into the q characters.
  std::memset(buffer, 'q', sizeof buffer);
  EXPECT_EQ(concat_into(buffer, "12", "345", nullptr), buffer);
  EXPECT_STREQ(buffer, "12345");
  // The length leaves out the terminator: "xy", "/" and "xy" make 5, so the buffer needs 6 bytes.
  std::vector<char> room(concat_total_length(s, "/", s, nullptr) + 1);
  concat_static_buffer = room.data();
  EXPECT_EQ(concat_into_static(s, "/", s, nullptr), room.data());
  EXPECT_STREQ(room.data(), "xy/xy");
  // The global pointer must not outlive room, which is destroyed at the end of the test.
  concat_static_buffer = nullptr;
  std::free(s);
}

}  // namespace
