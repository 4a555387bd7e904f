/*
 * Checks the order and arguments of the writer callbacks made when a debug model is walked. The
 * tests build a model through the builder calls, hand it to record_walk and compare the returned
 * log of calls, in which addresses are decimal. Slots behind indirect types may be filled after
 * the type is recorded, but must be filled before the walk that is to see them. Failures are read
 * from the ok flag and from captured stderr. The callback table's layout is pinned separately, by
 * offset.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "quarrix/debug_info/debug_write.h"
#include "tests/debug_info/recording_writer.h"

namespace {

using calls = std::vector<std::string>;

// Offsets are counted in pointer-sized slots, so the expectations hold for 32-bit and 64-bit
// builds alike. Inserting, removing or moving a callback shifts the sampled slots or the total of
// 44.
TEST(DebugWriteWalk, TableSlotsStandInOrder) {
  constexpr size_t slot = sizeof(void *);
  EXPECT_EQ(offsetof(debug_writer_ops, start_compilation_unit), 0 * slot);
  EXPECT_EQ(offsetof(debug_writer_ops, enum_type), 8 * slot);
  EXPECT_EQ(offsetof(debug_writer_ops, start_struct_type), 19 * slot);
  EXPECT_EQ(offsetof(debug_writer_ops, end_class_type), 29 * slot);
  EXPECT_EQ(offsetof(debug_writer_ops, define_tag), 33 * slot);
  EXPECT_EQ(offsetof(debug_writer_ops, start_function), 38 * slot);
  EXPECT_EQ(offsetof(debug_writer_ops, lineno), 43 * slot);
  EXPECT_EQ(sizeof(debug_writer_ops), 44 * slot);
}

// Types are written again at each use, which is why "int_type 4 0" comes before every variable,
// parameter and function that needs it.
TEST(DebugWriteWalk, FilesFunctionsAndLines) {
  debug_info_handle *info = debug_new_handle();
  debug_set_filename(info, "a.c");
  debug_type *i32 = debug_make_int_type(info, 4, false);
  debug_record_variable(info, "g", i32, DEBUG_VARIABLE_GLOBAL, 0x100);
  debug_start_source(info, "b.c");
  // Address 0x0 lies below the function's start at 0x10, so this line is written before the
  // function. The next one, at 0x40, lies past its end and holds back the line at 0x10 queued
  // behind it; both come out after end_function.
  debug_record_line(info, 1, 0x0);
  debug_record_line(info, 9, 0x40);  // recorded before, written after: never sorted
  debug_record_line(info, 2, 0x10);
  // The function's own range gives the outer block calls, 16 to 32. Inside it only the block from
  // 0x18 to 0x1c appears, as 24 and 28, because it holds the local v.
  debug_record_function(info, "f", i32, true, 0x10);
  debug_record_parameter(info, "x", i32, DEBUG_PARAM_STACK, 8);
  debug_start_block(info, 0x14);  // no locals: no block calls of its own
  debug_start_block(info, 0x18);
  debug_record_variable(info, "v", i32, DEBUG_VARIABLE_LOCAL, 4);
  debug_end_block(info, 0x1c);
  debug_end_block(info, 0x1e);
  debug_end_function(info, 0x20);
  EXPECT_EQ(record_walk(info),
            (calls{"start_compilation_unit a.c", "int_type 4 0", "variable g 1 256",
                   "start_source b.c", "lineno b.c 1 0", "int_type 4 0", "start_function f 1",
                   "int_type 4 0", "function_parameter x 1 8", "start_block 16", "start_block 24",
                   "int_type 4 0", "variable v 4 4", "end_block 28", "end_block 32",
                   "end_function", "lineno b.c 9 64", "lineno b.c 2 16"}));
}

// The reference inside the struct is written as a tag_type with the struct's id 1, not by walking
// into the struct again, so the cycle ends there.
TEST(DebugWriteWalk, SelfPointingStructAndTypedefs) {
  debug_info_handle *info = debug_new_handle();
  debug_set_filename(info, "a.c");
  debug_type *slot = nullptr;
  debug_type *self = debug_make_indirect_type(info, &slot, "node");
  debug_field *fields[] = {debug_make_field(info, "next", debug_make_pointer_type(info, self), 0, 32,
                                            DEBUG_VISIBILITY_PUBLIC),
                           nullptr};
  debug_type *tagged = debug_tag_type(info, "node", debug_make_struct_type(info, true, 4, fields));
  // The indirect type was made while the slot was still null. Filling it now, before the walk,
  // closes the loop from the field back to the struct.
  slot = tagged;
  debug_type *i32 = debug_make_int_type(info, 4, false);
  // "early" reaches the typedef through a slot filled after its entry.
  debug_type *word_slot = nullptr;
  debug_record_variable(info, "early", debug_make_indirect_type(info, &word_slot, nullptr),
                        DEBUG_VARIABLE_GLOBAL, 0);
  word_slot = debug_name_type(info, "word", i32);
  // At this point the typedef has already been written, so the log refers to it by name with
  // typedef_type. For "early" it had not, and the underlying integer was written instead.
  debug_record_variable(info, "later", debug_find_named_type(info, "word"), DEBUG_VARIABLE_GLOBAL, 4);
  EXPECT_EQ(record_walk(info),
            (calls{"start_compilation_unit a.c", "start_struct_type node 1 1 4",
                   "tag_type node 1 7", "pointer_type", "struct_field next 0 32 0", "end_struct_type",
                   "define_tag node", "int_type 4 0", "variable early 1 0", "int_type 4 0",
                   "define_typedef word", "typedef_type word", "variable later 1 4"}));
}

TEST(DebugWriteWalk, EqualAnonymousStructsShareAnId) {
  debug_info_handle *info = debug_new_handle();
  debug_set_filename(info, "a.c");
  debug_type *i32 = debug_make_int_type(info, 4, false);
  // Each call builds its own field list and struct, so a and b can share id 1 only because their
  // contents are equal. The field name counts in that comparison: y instead of x leads to id 2.
  auto anon = [&](const char *field) {
    debug_field **f = new debug_field *[2]{debug_make_field(info, field, i32, 0, 32, DEBUG_VISIBILITY_PUBLIC), nullptr};
    return debug_make_pointer_type(info, debug_make_struct_type(info, true, 4, f));
  };
  debug_record_variable(info, "a", anon("x"), DEBUG_VARIABLE_GLOBAL, 0);
  debug_record_variable(info, "b", anon("x"), DEBUG_VARIABLE_GLOBAL, 0);
  debug_record_variable(info, "c", anon("y"), DEBUG_VARIABLE_GLOBAL, 0);
  auto starts = [](const calls &log) {
    calls out;
    // Searching backwards from position 0 can match only at the very start, which makes rfind a
    // prefix test.
    for (const std::string &c : log)
      if (c.rfind("start_struct_type", 0) == 0) out.push_back(c);
    return out;
  };
  EXPECT_EQ(starts(record_walk(info)), (calls{"start_struct_type (null) 1 1 4",
                                              "start_struct_type (null) 1 1 4",
                                              "start_struct_type (null) 2 1 4"}));
  // A second walk numbers above the first.
  EXPECT_EQ(starts(record_walk(info)).front(), "start_struct_type (null) 3 1 4");
}

TEST(DebugWriteWalk, UnknownAndIllegalTypes) {
  debug_info_handle *info = debug_new_handle();
  debug_set_filename(info, "a.c");
  debug_type *unfilled = nullptr;
  // The slot is never filled, so the walk has no type to follow and reports empty_type.
  debug_record_variable(info, "u", debug_make_indirect_type(info, &unfilled, "t"), DEBUG_VARIABLE_GLOBAL, 0);
  debug_record_variable(info, "f",
                        debug_make_function_type(info, debug_make_void_type(info), nullptr, false),
                        DEBUG_VARIABLE_GLOBAL, 0);
  // A result type is written before the function type built on it. The -1 stands for a missing
  // argument list, as opposed to a list with no arguments.
  EXPECT_EQ(record_walk(info),
            (calls{"start_compilation_unit a.c", "empty_type", "variable u 1 0", "void_type",
                   "function_type -1 0", "variable f 1 0"}));

  // A zeroed type has no kind that the walk can write. The good variables from before are walked
  // again first, and the exact comparison shows that they print nothing to stderr.
  debug_type illegal{};
  debug_record_variable(info, "bad", &illegal, DEBUG_VARIABLE_GLOBAL, 0);
  bool ok = true;
  testing::internal::CaptureStderr();
  record_walk(info, &ok);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "debug_write_type: illegal type encountered\n");
  EXPECT_FALSE(ok);
}

TEST(DebugWriteWalk, HostileModelsEndCleanly) {
  debug_info_handle *info = debug_new_handle();
  debug_set_filename(info, "a.c");
  // Rings of filled slots are written as unknown types.
  debug_type *a_slot = nullptr, *b_slot = nullptr;
  debug_type *a = debug_make_indirect_type(info, &a_slot, nullptr);
  debug_type *b = debug_make_indirect_type(info, &b_slot, nullptr);
  // Each slot now leads to the other, so following them never arrives at a real type. The walk and
  // debug_types_equal must both notice this and stop.
  a_slot = b;
  b_slot = a;
  debug_record_variable(info, "ring", a, DEBUG_VARIABLE_GLOBAL, 0);
  EXPECT_EQ(record_walk(info), (calls{"start_compilation_unit a.c", "empty_type", "variable ring 1 0"}));
  EXPECT_FALSE(debug_types_equal(info, a, b));

  // A pointer chain deeper than the walk goes fails it with a message.
  debug_type *deep = debug_make_int_type(info, 4, false);
  // The chain is 100000 pointers deep, far beyond what the walk accepts, so it has to stop with a
  // message and not use up the stack.
  for (int i = 0; i < 100000; i++) deep = debug_make_pointer_type(info, deep);
  debug_record_variable(info, "deep", deep, DEBUG_VARIABLE_GLOBAL, 0);
  bool ok = true;
  testing::internal::CaptureStderr();
  record_walk(info, &ok);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "debug_write_type: types nested too deeply\n");
  EXPECT_FALSE(ok);
  // Comparing the chain with itself must still give true, even though the walk refuses its depth.
  EXPECT_TRUE(debug_types_equal(info, deep, deep));
}

}  // namespace
