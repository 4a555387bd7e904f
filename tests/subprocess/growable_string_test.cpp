/*
 * Checks the growable_string functions by the text, length and capacity they leave. The first test
 * is a table whose rows each run on a fresh string, with one loop checking the outcome. The second
 * handles strings by hand, because there ownership of the text passes to the caller. The last
 * makes calls that break preconditions, each in a child process that is expected to die.
 */
#include "utility/subprocess/growable_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Owns one string and deletes it at the end of the scope, also when a check returns early. Copying
// is disabled because two holders of one pointer would delete it twice.
struct holder {
  growable_string *string;
  explicit holder(int capacity) : string(growable_string_new(capacity)) {}
  holder(int capacity, const char *text) : holder(capacity) { growable_string_append_text(string, text); }
  ~holder() { growable_string_delete(string); }
  holder(const holder &) = delete;
  holder &operator=(const holder &) = delete;
};

TEST(GrowableString, Operations) {
  struct row {
    const char *name;
    std::function<void(growable_string *)> run;  // on a fresh string of capacity start
    int start;
    std::string text;
    int capacity;  // expected, or 0 for any
  };
  // The expected capacities fit doubling from the start value until the text and its null fit:
  // five characters need 6, so 1 goes through 2 and 4 to 8.
  const row rows[] = {
      {"capacity 0 counts as 1", [](growable_string *) {}, 0, "", 1},
      {"five characters at capacity 1 grow to 8", [](growable_string *s) { growable_string_append_text(s, "abcde"); },
       1, "abcde", 8},
      {"1000 plus 100 at 1024 grows once",
       [](growable_string *s) {
         // 1000 characters and the null fit in 1024; 1100 need 1101, so one doubling gives 2048.
         growable_string_append_text(s, std::string(1000, 'a').c_str());
         growable_string_append_text(s, std::string(100, 'b').c_str());
       },
       1024, std::string(1000, 'a') + std::string(100, 'b'), 2048},
      {"insert at 0",
       [](growable_string *s) {
         growable_string_copy_text(s, "cd");
         growable_string_insert_text(s, 0, "ab");
       },
       1, "abcd", 0},
      {"insert at the end",
       [](growable_string *s) {
         growable_string_copy_text(s, "cd");
         growable_string_insert_text(s, 2, "ab");
       },
       1, "cdab", 0},
      {"insert and prepend strings and characters",
       [](growable_string *s) {
         // The text goes from "ac" to "abc", "abcMID", "MIDabcMID", ">MIDabcMID" and last
         // ">MIDabcMID!". Position 3 equals the length, so that insert appends.
         holder mid(4, "MID");
         growable_string_copy_text(s, "ac");
         growable_string_insert_char(s, 1, 'b');
         growable_string_insert(s, 3, mid.string);
         growable_string_prepend(s, mid.string);
         growable_string_prepend_text(s, ">");
         growable_string_append_char(s, '!');
       },
       2, ">MIDabcMID!", 0},
      {"empty substring",
       [](growable_string *s) {
         holder source(8, "abc");
         growable_string_copy_text(s, "old");
         growable_string_substring(s, source.string, 1, 1);
       },
       4, "", 0},
      {"substring of another",
       [](growable_string *s) {
         holder source(8, "abcdef");
         // The end index is exclusive: 2 to 6 takes the four characters "cdef".
         growable_string_substring(s, source.string, 2, 6);
       },
       1, "cdef", 8},
      {"substring of itself", [](growable_string *s) {
         growable_string_copy_text(s, "abcdef");
         growable_string_substring(s, s, 1, 4);
       },
       1, "bcd", 0},
      {"appending a string to itself doubles it",
       [](growable_string *s) {
         growable_string_copy_text(s, "abc");
         // The source grows while it is read, so its old length must bound the copy: 3 characters
         // become 6, then 12.
         growable_string_append(s, s);
         growable_string_append(s, s);
       },
       4, "abcabcabcabc", 16},
      {"a text inside its own storage is read before it moves",
       [](growable_string *s) {
         growable_string_copy_text(s, "abcd");
         // Capacity 5 is just full with "abcd" and its null, so this append must grow while its
         // argument points into the old storage. The steps give "abcdbcd", then "cdabcdbcd" with
         // "cd" from index 5 put in front, then "dabcdbcd".
         growable_string_append_text(s, s->text + 1);
         growable_string_insert_text(s, 0, s->text + 5);
         growable_string_copy_text(s, s->text + 1);
       },
       5, "dabcdbcd", 0},
      {"clear keeps the storage",
       [](growable_string *s) {
         growable_string_copy_text(s, "abcdefghij");
         EXPECT_EQ(growable_string_clear(s), s->text);
       },
       1, "", 16},
      {"copy of another", [](growable_string *s) {
         holder source(2, "copied");
         growable_string_copy(s, source.string);
       },
       1, "copied", 8},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    holder h(r.start);
    r.run(h.string);
    EXPECT_EQ(std::string(h.string->text), r.text);
    EXPECT_EQ(h.string->length, static_cast<int>(r.text.size()));
    // Strictly greater, because the terminating null needs a byte that length does not count.
    EXPECT_GT(h.string->capacity, h.string->length);
    if (r.capacity != 0) EXPECT_EQ(h.string->capacity, r.capacity);
  }
}

TEST(GrowableString, InitEqualAndRelease) {
  growable_string local;
  EXPECT_EQ(growable_string_init(&local, 0), 1);
  EXPECT_EQ(local.capacity, 1);
  EXPECT_STREQ(local.text, "");
  // The struct is on the stack, so only its text is freed.
  std::free(local.text);

  // The strings differ in capacity, in length, and in the last letter only; capacity must not
  // affect equality.
  holder a(1, "same"), b(64, "same"), c(4, "sam"), d(4, "samE");
  EXPECT_EQ(growable_string_equal(a.string, b.string), 1);
  EXPECT_EQ(growable_string_equal(a.string, c.string), 0);
  EXPECT_EQ(growable_string_equal(a.string, d.string), 0);

  growable_string *s = growable_string_new(3);
  growable_string_append_text(s, "kept");
  // The text now belongs to the caller, who frees it with std::free and no longer uses s.
  char *text = growable_string_release(s);
  EXPECT_STREQ(text, "kept");
  std::free(text);
}

TEST(GrowableStringDeathTest, BrokenPreconditionsAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct row {
    const char *name;
    void (*run)(growable_string *);
  };
  // Each row gets "abc", of length 3, so an end or position of 4 is just one past the last valid
  // value.
  const row rows[] = {
      {"substring bounds out of order", [](growable_string *s) { growable_string_substring(s, s, 2, 1); }},
      {"substring past the end", [](growable_string *s) { growable_string_substring(s, s, 0, 4); }},
      {"copy into itself", [](growable_string *s) { growable_string_copy(s, s); }},
      {"insert into itself", [](growable_string *s) { growable_string_insert(s, 0, s); }},
      {"insert past the length", [](growable_string *s) { growable_string_insert_text(s, 4, "x"); }},
      {"character past the length", [](growable_string *s) { growable_string_insert_char(s, -1, 'x'); }},
      {"growth past an int", [](growable_string *s) { growable_string_reserve(s, INT_MAX); }},
      {"growth from a huge capacity",
       [](growable_string *s) {
         // The capacity becomes 1073741824. The request still fits an int but needs more than
         // that, and doubling would give 2147483648, one above INT_MAX.
         s->capacity = INT_MAX / 2 + 1;
         growable_string_reserve(s, INT_MAX / 2 + 1);
       }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // The holder is built inside the statement, so only the child that dies ever has the damaged
    // string.
    EXPECT_DEATH(
        {
          holder h(4, "abc");
          r.run(h.string);
        },
        "");
  }
}

}  // namespace
