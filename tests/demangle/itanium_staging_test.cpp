// The printer's staging buffer: the chunk sizes its consumer sees, and the
// take-back of a ", " that nothing followed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "utility/demangle/demangle.h"
#include "utility/demangle/itanium_internal.h"

namespace {

// Observes how printed text reaches a callback by recording the length of each call. Up to 255
// characters are staged before they are handed out, and a ", " can be withdrawn only while it is
// still staged. The tests therefore build trees by hand whose name length places the separator
// exactly before, on or after the point where the buffer goes out. The last two tests turn to the
// growing text buffer behind the functions that return a string, and check its doubling sizes.
constexpr demangle_options PA = DEMANGLE_PARAMS | DEMANGLE_ANSI;

// Everything record learns during one print: the length of each call in order, and the pieces
// joined together. Use a fresh one for each print, as nothing resets it.
struct chunks {
  std::vector<size_t> sizes;
  std::string text;
  // Starts true and can only turn false, so a single unterminated piece is remembered to the end.
  bool terminated = true;
};

void record(const char *text, size_t length, void *opaque) {
  auto *c = static_cast<chunks *>(opaque);
  c->sizes.push_back(length);
  c->text.append(text, length);
  // Reads one character past the given length, which relies on the printer placing a null behind
  // every piece, even an empty one.
  if (text[length] != '\0') c->terminated = false;
}

// A full buffer goes out only when another character needs room. 255 characters therefore arrive
// in one call with no empty call after it, 256 arrive as 255 and 1, and 600 as 255, 255 and 90.
TEST(ItaniumStaging, ChunksOf255AndTheRest) {
  struct row {
    size_t name_length;
    std::vector<size_t> sizes;
  } rows[] = {
      {1, {1}}, {254, {254}}, {255, {255}}, {256, {255, 1}}, {510, {255, 255}}, {600, {255, 255, 90}},
  };
  for (const row &r : rows) {
    // A bare identifier, for example "_Z3aaa", prints as itself, so the name length is exactly the
    // number of characters staged.
    std::string mangled = "_Z" + std::to_string(r.name_length) + std::string(r.name_length, 'a');
    chunks c;
    ASSERT_EQ(demangle_itanium_to_callback(mangled.c_str(), PA, record, &c), 1);
    EXPECT_EQ(c.sizes, r.sizes) << r.name_length;
    EXPECT_EQ(c.text, std::string(r.name_length, 'a'));
    EXPECT_TRUE(c.terminated);
  }
}

// Components built by hand live here for the length of a test.
struct tree {
  // A deque does not move its elements when it grows at the end. The components point at each
  // other, so a vector that reallocated would leave those links dangling.
  std::deque<itanium_component> nodes;
  // Keeps the characters of the names alive as long as the components. Here too elements must not
  // move, because a short string may store its characters inside the object itself.
  std::deque<std::string> texts;
  // Stores the text first and passes the stored copy's data to the filler, since the argument may
  // be a temporary that is gone before printing.
  itanium_component *name(const std::string &text) {
    texts.push_back(text);
    itanium_component *c = &nodes.emplace_back();
    EXPECT_EQ(itanium_tree_set_name(c, texts.back().data(), static_cast<int32_t>(texts.back().size())), 1);
    return c;
  }
  itanium_component *make(itanium_component_kind kind, itanium_component *left, itanium_component *right) {
    itanium_component *c = &nodes.emplace_back();
    EXPECT_EQ(itanium_tree_set_node(c, kind, left, right), 1);
    return c;
  }
  // A cell with neither a value nor a rest prints nothing, which is what leaves a ", " with
  // nothing behind it.
  itanium_component *empty_pack() { return make(COMP_TEMPLATE_ARGUMENT_LIST, nullptr, nullptr); }
};

// name<a, {empty pack}...>
itanium_component *template_with_empty_tail(tree &t, size_t name_length, int empty_cells) {
  // The chain is built from its end towards the front. With empty_cells 4 the loop adds three
  // cells before this one; a count of 1 or less gives this cell alone.
  itanium_component *rest = t.empty_pack();
  for (int i = 1; i < empty_cells; i++) rest = t.make(COMP_TEMPLATE_ARGUMENT_LIST, nullptr, rest);
  itanium_component *arguments = t.make(COMP_TEMPLATE_ARGUMENT_LIST, t.name("a"), rest);
  return t.make(COMP_TEMPLATE, t.name(std::string(name_length, 'n')), arguments);
}

TEST(ItaniumStaging, TakeBackInsideTheBuffer) {
  tree t;
  chunks c;
  // 251 + "<a" leaves 253 staged: the ", " fits and is taken back.
  ASSERT_EQ(itanium_print_to_callback(PA, template_with_empty_tail(t, 251, 1), record, &c), 1);
  EXPECT_EQ(c.text, std::string(251, 'n') + "<a>");
  // After the take-back 253 characters are staged, and the ">" makes 254, still within one piece.
  EXPECT_EQ(c.sizes, std::vector<size_t>{254});
}

TEST(ItaniumStaging, TakeBackAtTheChunkBoundary) {
  tree t;
  chunks c;
  // 252 + "<a" stages 254: the buffer goes out before the ", ", so the
  // ", " can still be taken back.
  ASSERT_EQ(itanium_print_to_callback(PA, template_with_empty_tail(t, 252, 1), record, &c), 1);
  EXPECT_EQ(c.text, std::string(252, 'n') + "<a>");
  // The separator was alone in the emptied buffer, so once it is withdrawn only the ">" is left
  // for the second call.
  EXPECT_EQ(c.sizes, (std::vector<size_t>{254, 1}));
  // The remembered last character stays the space, so no " >" either.
  EXPECT_EQ(c.text.back(), '>');
  EXPECT_NE(c.text[c.text.size() - 2], ' ');
}

// Four separators bring the buffer to no more than 20 characters (10, "<a" and four times two), so
// none has been handed out when its turn to be withdrawn comes.
TEST(ItaniumStaging, SeveralEmptyCellsAllTakenBack) {
  tree t;
  chunks c;
  ASSERT_EQ(itanium_print_to_callback(PA, template_with_empty_tail(t, 10, 4), record, &c), 1);
  EXPECT_EQ(c.text, std::string(10, 'n') + "<a>");
}

TEST(ItaniumStaging, SeparatorAlreadyHandedOutStays) {
  tree t;
  chunks c;
  // 250 + "<a" stages 252; the first ", " brings it to 254, which goes out
  // before the second ", ": only the second can be taken back.
  ASSERT_EQ(itanium_print_to_callback(PA, template_with_empty_tail(t, 250, 2), record, &c), 1);
  EXPECT_EQ(c.text, std::string(250, 'n') + "<a, >");
  EXPECT_EQ(c.sizes, (std::vector<size_t>{254, 1}));
}

TEST(ItaniumStaging, FinalHandOutMayBeEmpty) {
  tree t;
  chunks c;
  // The list is printed without a template around it, so no ">" follows the withdrawn separator
  // and the last piece has length 0. Consumers must accept that.
  itanium_component *list = t.make(COMP_TEMPLATE_ARGUMENT_LIST, t.name(std::string(254, 'x')), t.empty_pack());
  ASSERT_EQ(itanium_print_to_callback(PA, list, record, &c), 1);
  EXPECT_EQ(c.sizes, (std::vector<size_t>{254, 0}));
  EXPECT_EQ(c.text, std::string(254, 'x'));
}

// A callback may already have received part of a text when printing fails, so only the return
// value tells whether the text is complete.
TEST(ItaniumStaging, FailureStillHandsOutWhatWasStaged) {
  tree t;
  chunks c;
  // Infix operands met on their own cannot print.
  itanium_component *bad = t.make(COMP_INFIX_OPERANDS, t.name("x"), t.name("y"));
  itanium_component *q = t.make(COMP_QUALIFIED_NAME, t.name("scope"), bad);
  EXPECT_EQ(itanium_print_to_callback(PA, q, record, &c), 0);
  EXPECT_EQ(c.sizes.size(), 1u);
  EXPECT_EQ(c.text, "scope::");
  chunks none;
  EXPECT_EQ(itanium_print_to_callback(PA, nullptr, record, &none), 0);
  // Even a null root leads to one call, with length 0.
  EXPECT_EQ(none.sizes, std::vector<size_t>{0});
}

// The estimate is rounded up to a power of two, at least 2: 20 gives 32, 33 gives 64 and 0 gives
// 2. "f" with its terminator needs just 2, so the buffer never grows and the reported size is that
// of the first allocation.
TEST(ItaniumStaging, PrintTreeFirstAllocationFromTheEstimate) {
  tree t;
  itanium_component *f = t.name("f");
  struct row {
    size_t estimate;
    size_t allocated;
  } rows[] = {{20, 32}, {1, 2}, {2, 2}, {33, 64}, {0, 2}};
  for (const row &r : rows) {
    size_t allocated = 0;
    char *text = itanium_print_tree(PA, f, r.estimate, &allocated);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "f");
    EXPECT_EQ(allocated, r.allocated) << r.estimate;
    free(text);
  }
  size_t allocated = 7;
  EXPECT_EQ(itanium_print_tree(PA, nullptr, 20, &allocated), nullptr);
  EXPECT_EQ(allocated, 0u);
}

// Room for the terminator counts. Five characters need 6 and get 8, two more need exactly 8 and
// cause no growth, and the eighth character needs 9 and doubles the size to 16.
TEST(ItaniumStaging, GrowableTextDoubles) {
  itanium_growable_text g = {};
  itanium_buffer_sink("abcde", 5, &g);
  EXPECT_EQ(g.allocated, 8u);
  EXPECT_EQ(g.length, 5u);
  EXPECT_STREQ(g.text, "abcde");
  itanium_buffer_sink("fg", 2, &g);
  EXPECT_EQ(g.allocated, 8u);
  itanium_buffer_sink("h", 1, &g);
  EXPECT_EQ(g.allocated, 16u);
  EXPECT_STREQ(g.text, "abcdefgh");
  EXPECT_EQ(g.allocation_failed, 0);
  free(g.text);
  // After a failure nothing more is taken.
  itanium_growable_text failed = {};
  // Setting the flag by hand produces the state after a failed allocation. The sink must then
  // leave text and length alone.
  failed.allocation_failed = 1;
  itanium_buffer_sink("abc", 3, &failed);
  EXPECT_EQ(failed.text, nullptr);
  EXPECT_EQ(failed.length, 0u);
}

}  // namespace
