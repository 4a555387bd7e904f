// The copy tool's IEEE-695 debugging output, through a test-only copy of
// the pe-i386 target vector given the IEEE-695 flavour (never registered).
#include <gtest/gtest.h>

#include <string>

#include "quarrix/debug_read/debug_read.h"
#include "quarrix/strip/strip.h"
#include "tests/support/test_support.h"

namespace {

// Builds a model with one global variable, writes it while the output's target claims the IEEE
// flavour, then reopens the file as ordinary pe-i386 and parses .debug back into a second model.
TEST(TranbeckDebugging, IeeeFlavourOutputGetsADebugSection) {
  debug_info_handle *model = debug_new_handle();
  ASSERT_TRUE(debug_set_filename(model, "m.c"));
  ASSERT_TRUE(debug_record_variable(model, "counter", debug_make_int_type(model, 4, false),
                                    DEBUG_VARIABLE_GLOBAL, 0x40));
  testsupport::scratch_dir dir;
  std::string path = dir.file("m.o");
  zob *out = zob_open_write(path.c_str(), "pe-i386");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(zob_set_format(out, zob_format_object));
  ASSERT_TRUE(out->target->set_arch_mach(out, zob_arch_i386, 0));
  // The flavour is changed in a local copy, as the vector out->target points to is not this test's
  // own. The original pointer goes back before the first check, so zob_close works with the real
  // vector.
  zob_target ieee_target = *out->target;
  ieee_target.flavour = zob_flavour_ieee;
  const zob_target *original = out->target;
  out->target = &ieee_target;
  // copy_run is shared by the whole program, so a status left by an earlier run would fail the
  // check below.
  copy_run.status = 0;
  bool ok = write_debugging_model(out, out, model);
  out->target = original;
  ASSERT_TRUE(ok);
  EXPECT_EQ(copy_run.status, 0);
  ASSERT_TRUE(zob_close(out)) << zob_error_message(zob_get_error());

  zob *in = zob_open_read(path.c_str(), "pe-i386");
  ASSERT_TRUE(in != nullptr && zob_recognize(in, zob_format_object));
  zob_section *debug = zob_section_by_name(in, ".debug");
  ASSERT_NE(debug, nullptr);
  std::string bytes(debug->size, '\0');
  ASSERT_TRUE(zob_section_get_contents(in, debug, bytes.data(), 0,
                                       static_cast<int64_t>(debug->size)));
  debug_info_handle *back = debug_new_handle();
  EXPECT_TRUE(ieee_read_debug_info(back, in, reinterpret_cast<const uint8_t *>(bytes.data()),
                                   bytes.size()));
  ASSERT_NE(back->units, nullptr);
  // The unit recorded as "m.c" reads back without its extension.
  EXPECT_STREQ(back->units->files->filename, "m");
  // The globals list may hold other kinds of names, so the walk stops at the first variable.
  debug_name *v = back->units->files->globals->list;
  while (v != nullptr && v->kind != DEBUG_OBJECT_VARIABLE) v = v->next;
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->name, "counter");
  EXPECT_EQ(v->u.variable->value, 0x40u);
  zob_close(in);
}

}  // namespace
