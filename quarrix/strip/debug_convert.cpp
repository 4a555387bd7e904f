// --debugging: the input's stabs or COFF debugging information read into a
// model and written to the output again as stabs or IEEE-695.
#include <cstdlib>
#include <cstring>

#include "quarrix/debug_read/debug_read.h"
#include "quarrix/ieee_writer/ieee_writer.h"
#include "quarrix/stabs_writer/stabs_writer.h"
#include "quarrix/strip/strip.h"
#include "quarrix/tools/tool_helpers.h"

namespace {

// The name the unit reads back with: the file the output becomes, not the
// temporary file it is written to; a member's own name inside an archive.
const char *unit_name(zob *input, zob *output) {
  // The name is cut at its last '/', so a member stored as "dir/a.o" is recorded as "a.o"; a name
  // with no slash is taken whole.
  if (input->parent_archive != nullptr && input->filename != nullptr) {
    const char *slash = strrchr(input->filename, '/');
    return slash != nullptr ? slash + 1 : input->filename;
  }
  return copy_run.debug_unit_name != nullptr ? copy_run.debug_unit_name : output->filename;
}

// The stabs writer hands back two heap arrays with their sizes. Both sections are created and
// sized before either is filled, and once the writer has succeeded every path out of here frees
// both arrays.
bool write_stabs_sections(zob *input, zob *output, debug_info_handle *model) {
  uint8_t *entries = nullptr, *strings = nullptr;
  uint64_t entry_size = 0, string_size = 0;
  if (!write_stabs_in_sections_debugging_info(output, model, &entries, &entry_size, &strings,
                                              &string_size, unit_name(input, output)))
    return false;
  const uint32_t flags = SEC_DEBUGGING | SEC_CONTENTS | SEC_READONLY;
  zob_section *stab = zob_section_create_with_flags(output, ".stab", flags);
  zob_section *stabstr = zob_section_create_with_flags(output, ".stabstr", flags);
  if (stab == nullptr || stabstr == nullptr || !zob_section_set_size(output, stab, entry_size) ||
      !zob_section_set_size(output, stabstr, string_size)) {
    tool_library_error_at(shown_output_name(output), output, nullptr,
                          "can't create debugging section");
    free(entries);
    free(strings);
    return false;
  }
  // The power is an exponent of two: the fixed-size entries start on a 4-byte boundary, while the
  // strings are plain bytes and need none.
  stab->alignment_power = 2;
  stabstr->alignment_power = 0;
  bool ok = zob_section_set_contents(output, stab, entries, 0, entry_size) &&
            zob_section_set_contents(output, stabstr, strings, 0, string_size);
  // A failed write of the entries skips the strings, and control still falls through to the two
  // frees below.
  if (!ok)
    tool_library_error_at(shown_output_name(output), output, nullptr,
                          "can't set debugging section contents");
  free(entries);
  free(strings);
  return ok;
}

}  // namespace

// Reads through copy_run.input_symbols, so that table must already hold this input's symbols.
debug_info_handle *read_debugging_model(zob *input) {
  return debug_read_file_info(input, copy_run.input_symbols,
                              static_cast<long>(copy_run.input_symbol_count), false);
}

// The output's flavour alone picks the form: COFF and ELF get stabs sections, IEEE gets its own
// records, and anything else is refused by name. A failure sets the run's status and also returns
// false, on which copy_object_contents gives up the object.
bool write_debugging_model(zob *input, zob *output, debug_info_handle *model) {
  bool ok;
  zob_flavour flavour = output->target->flavour;
  if (flavour == zob_flavour_coff || flavour == zob_flavour_elf) {
    ok = write_stabs_sections(input, output, model);
  } else if (flavour == zob_flavour_ieee) {
    ok = write_ieee695_debugging_info(output, model);
  } else {
    tool_library_error_at(shown_output_name(output), output, nullptr,
                          "don't know how to write debugging information for %s",
                          output->target->target_name);
    ok = false;
  }
  if (!ok) copy_run.status = 1;
  return ok;
}
