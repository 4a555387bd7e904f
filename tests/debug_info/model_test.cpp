/*
 * Builds small debug models through the calls that a format reader would make, then inspects the
 * resulting structures directly. Each test starts from a fresh handle, and a file name has to be
 * set before functions, blocks or lines can be recorded in it. Function, block and line calls then
 * act on whatever unit, function or block is current in the handle, so their order matters. Misuse
 * is checked by comparing the exact text on stderr together with the returned value.
 */
#include <gtest/gtest.h>

#include <functional>

#include "quarrix/debug_info/debug_model.h"

namespace {

// Whatever the action returns is dropped; callers that need a result store it through a captured
// reference.
std::string captured(const std::function<void()> &action) {
  testing::internal::CaptureStderr();
  action();
  return testing::internal::GetCapturedStderr();
}

TEST(DebugModel, LineRecordsHoldTenLinesOfOneFile) {
  debug_info_handle *info = debug_new_handle();
  debug_set_filename(info, "a.c");
  for (int i = 0; i < 11; i++) ASSERT_TRUE(debug_record_line(info, 100 + i, 0x10 * i));
  debug_lineno *first = info->units->linenos;
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->linenos[9], 109u);
  debug_lineno *second = first->next;
  EXPECT_EQ(second->linenos[0], 110u);
  for (int i = 1; i < 10; i++) {
    // The line sentinel marks a slot as unused. Address 0 can't do that, since the first recorded
    // line has address 0 itself.
    EXPECT_EQ(second->linenos[i], DEBUG_NO_LINE);
    EXPECT_EQ(second->addrs[i], 0u);
  }

  debug_info_handle *switched = debug_new_handle();
  debug_set_filename(switched, "a.c");
  for (int i = 0; i < 3; i++) debug_record_line(switched, i, i);
  debug_start_source(switched, "b.h");
  debug_record_line(switched, 7, 7);
  debug_lineno *r = switched->units->linenos;
  ASSERT_NE(r->next, nullptr);
  EXPECT_STREQ(r->next->file->filename, "b.h");
  EXPECT_EQ(r->linenos[3], DEBUG_NO_LINE);

  // A null name counts as the empty name and adds a file entry, while going back to a.c reuses the
  // existing one.
  debug_start_source(switched, nullptr);
  debug_start_source(switched, "a.c");
  int files = 0;
  for (debug_file *f = switched->units->files; f != nullptr; f = f->next) files++;
  EXPECT_EQ(files, 3);  // a.c, b.h and the empty name
}

TEST(DebugModel, MisuseMessages) {
  struct row {
    const char *expected;
    std::function<bool(debug_info_handle *)> action;
  };
  // In the rows chained with &&, a failing setup step would also give false, but its message would
  // then differ from the expected one.
  const std::vector<row> rows = {
      {"debug_start_source: no debug_set_filename call\n",
       [](debug_info_handle *i) { return debug_start_source(i, "x"); }},
      {"debug_record_line: no current unit\n", [](debug_info_handle *i) { return debug_record_line(i, 1, 1); }},
      {"debug_start_block: no current block\n",
       [](debug_info_handle *i) { return debug_set_filename(i, "a") && debug_start_block(i, 0); }},
      {"debug_end_block: attempt to close top level block\n",
       [](debug_info_handle *i) {
         // Recording the function opens its top level block, so this close has no inner block to
         // act on.
         return debug_set_filename(i, "a") &&
                debug_record_function(i, "f", debug_make_void_type(i), true, 0) &&
                debug_end_block(i, 4);
       }},
      {"debug_end_function: some blocks were not closed\n",
       [](debug_info_handle *i) {
         return debug_set_filename(i, "a") &&
                debug_record_function(i, "f", debug_make_void_type(i), true, 0) &&
                debug_start_block(i, 2) && debug_end_function(i, 8);
       }},
      {"debug_tag_type: extra tag attempted\n",
       [](debug_info_handle *i) {
         debug_set_filename(i, "a");
         debug_type *t = debug_tag_type(i, "s", debug_make_struct_type(i, true, 4, nullptr));
         // Repeating the same tag returns the type without a message; the different tag prints the
         // message and returns null, which makes the row false.
         return debug_tag_type(i, "s", t) == t && debug_tag_type(i, "other", t) != nullptr;
       }},
      {"Warning: changing type size from 4 to 8\n",
       [](debug_info_handle *i) {
         // Going from size 0 to 4 is silent and only 4 to 8 warns. The row returns false by hand
         // because the loop expects it.
         debug_type *t = debug_make_int_type(i, 0, false);
         debug_set_type_size(i, t, 4);
         debug_set_type_size(i, t, 8);
         return false;
       }},
      {"debug_record_label: not implemented\n",
       [](debug_info_handle *i) { return debug_record_label(i, "l", nullptr, 0); }},
      {"debug_make_undefined_type: unsupported kind\n",
       [](debug_info_handle *i) {
         return debug_set_filename(i, "a") &&
                debug_make_undefined_type(i, "p", DEBUG_KIND_POINTER) != nullptr;
       }},
  };
  for (const row &r : rows) {
    debug_info_handle *info = debug_new_handle();
    // Starts as true, so the check below passes only if the action itself delivered false.
    bool result = true;
    EXPECT_EQ(captured([&] { result = r.action(info); }), r.expected);
    EXPECT_FALSE(result) << r.expected;
  }
}

TEST(DebugModel, TheOpenBlockStaysOpenAfterAFailedClose) {
  debug_info_handle *info = debug_new_handle();
  debug_set_filename(info, "a.c");
  debug_record_function(info, "f", debug_make_void_type(info), false, 0x10);
  debug_block *outer = info->current_block;
  // The close is refused, so both the current block and its unset end address must stay as they
  // were. Capturing keeps the message out of the test output.
  captured([&] { debug_end_block(info, 0x20); });
  EXPECT_EQ(info->current_block, outer);
  EXPECT_EQ(outer->end, DEBUG_NO_ADDRESS);
}

TEST(DebugModel, NamesLandInTheirNamespaces) {
  debug_info_handle *info = debug_new_handle();
  debug_set_filename(info, "a.c");
  debug_type *i32 = debug_make_int_type(info, 4, false);
  // With no function open, even a local goes into the file's globals, and its automatic linkage
  // records what it was.
  ASSERT_TRUE(debug_record_variable(info, "loose", i32, DEBUG_VARIABLE_LOCAL, 8));
  debug_name *loose = info->units->files->globals->list;
  EXPECT_EQ(loose->linkage, DEBUG_LINK_AUTOMATIC);
  debug_record_function(info, "f", i32, true, 0);
  debug_record_variable(info, "local", i32, DEBUG_VARIABLE_LOCAL, 4);
  debug_record_variable(info, "global", i32, DEBUG_VARIABLE_GLOBAL, 4);
  EXPECT_STREQ(info->current_block->locals->list->name, "local");
  // Compares addresses: asking twice for a pointer to the same type must give the same object.
  EXPECT_EQ(debug_make_pointer_type(info, i32), debug_make_pointer_type(info, i32));
  // A static member has no place in the object, which is reported as all ones rather than 0, a
  // valid position.
  EXPECT_EQ(debug_get_field_bitpos(info, debug_make_static_member(info, "m", i32, "p", DEBUG_VISIBILITY_PUBLIC)),
            ~uint64_t{0});
  debug_name_type(info, "word", i32);
  EXPECT_NE(debug_find_named_type(info, "word"), nullptr);
}

TEST(DebugModel, CircularTypesAreReportedNotFollowedForever) {
  debug_info_handle *info = debug_new_handle();
  debug_set_filename(info, "a.c");
  debug_type *slot = nullptr;
  debug_type *indirect = debug_make_indirect_type(info, &slot, nullptr);
  debug_type *named = debug_name_type(info, "loop", indirect);
  // The slot is filled after the indirect type was made from its address, closing the loop: named
  // leads to indirect, indirect to slot, and slot back to named.
  slot = named;
  // A non-null marker that is never dereferenced; starting from null would hide a call that left
  // the result unset.
  debug_type *real = reinterpret_cast<debug_type *>(1);
  EXPECT_EQ(captured([&] { real = debug_get_real_type(info, named, nullptr); }),
            "debug_get_real_type: circular debug information for loop\n");
  EXPECT_EQ(real, nullptr);

  // Rings of filled slots alone: no name, no size, never equal.
  debug_type *a_slot = nullptr, *b_slot = nullptr;
  debug_type *a = debug_make_indirect_type(info, &a_slot, nullptr);
  debug_type *b = debug_make_indirect_type(info, &b_slot, nullptr);
  a_slot = b;
  b_slot = a;
  debug_type *self_slot = nullptr;
  debug_type *self = debug_make_indirect_type(info, &self_slot, nullptr);
  self_slot = self;
  // Starting at a covers a ring of two slots, and self a slot that points to itself.
  for (debug_type *t : {a, self}) {
    EXPECT_EQ(debug_get_type_name(info, t), nullptr);
    EXPECT_EQ(debug_get_type_size(info, t), 0u);
    captured([&] { EXPECT_EQ(debug_get_type_kind(info, t), DEBUG_KIND_ILLEGAL); });
  }
}

}  // namespace
