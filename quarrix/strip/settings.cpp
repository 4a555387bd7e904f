// The run settings of the copy tool, in their state before any option.
#include "quarrix/strip/strip.h"

// Holds the settings shared by the whole run and returns them to their defaults: zero throughout,
// then the fields whose unset state is another value.
copy_settings copy_run;

void reset_copy_settings() {
  // Clears the symbol list tables as well, so create_symbol_lists has to come afterwards.
  copy_run = copy_settings{};
  copy_run.level = STRIP_LEVEL_UNSET;
  copy_run.discard = DISCARD_UNSET;
  copy_run.change_warnings = true;
  copy_run.deterministic = -1;
  copy_run.interleave_width = 1;
  copy_run.copy_byte = -1;
  copy_run.long_section_names = LONG_SECTION_NAMES_KEEP;
  copy_run.pe_file_alignment = copy_run.pe_section_alignment = copy_run.pe_image_base =
      PE_VALUE_UNSET;
  copy_run.pe_heap_reserve = copy_run.pe_heap_commit = PE_VALUE_UNSET;
  copy_run.pe_stack_reserve = copy_run.pe_stack_commit = PE_VALUE_UNSET;
  copy_run.pe_subsystem = copy_run.pe_major_subsystem_version =
      copy_run.pe_minor_subsystem_version = PE_SUBSYSTEM_UNSET;
}
