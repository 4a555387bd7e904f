// What the file and archive copy targets share: a copy of a file in the
// scratch folder through the tool's per-file step, under option sets one
// byte picks.  A fatal message ends only this input; a copy reported sound
// must read back whole.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <string_view>

#include "quarrix/strip/strip.h"
#include "quarrix/tools/tool_helpers.h"
#include "tests/support/fuzz_input.h"
#include "tests/support/read_back.h"
#include "utility/file_names.h"
#include "utility/hash_table.h"

namespace copy_file_fuzz {

inline std::jmp_buf fatal_return;

// As in the tool, what the copy made goes while the copy's frames, which
// hold its records, are still there.
[[noreturn]] inline void leave_input() {
  remove_made_files();
  std::longjmp(fatal_return, 1);
}

inline const char *const section_names[] = {".text",       ".data",    ".bss",      ".debug_info",
                                            ".debug_line", ".comment", ".rel.text", ".symtab"};

// Bits 0-2 of the choice: the strip level (a plain copy, -g,
// --strip-unneeded, --strip-all, --only-keep-debug, --strip-dwo, -x, -X);
// bit 3: -R of the section bits 5-7 name; bit 4: that section renamed.
inline void settings_for(uint8_t choice) {
  static section_rule removal;
  static section_rename rename;
  reset_copy_settings();
  create_symbol_lists();
  static const strip_level levels[] = {STRIP_LEVEL_NONE,       STRIP_LEVEL_DEBUG, STRIP_LEVEL_UNNEEDED,
                                       STRIP_LEVEL_ALL,        STRIP_LEVEL_KEEP_DEBUG,
                                       STRIP_LEVEL_DWO,        STRIP_LEVEL_NONE,  STRIP_LEVEL_NONE};
  copy_run.level = levels[choice & 7];
  if ((choice & 7) == 6) copy_run.discard = DISCARD_ALL_LOCALS;
  if ((choice & 7) == 7) copy_run.discard = DISCARD_COMPILER_LOCALS;
  const char *name = section_names[choice >> 5];
  if ((choice & 0x08) != 0) {
    removal = section_rule{nullptr, name, false, RULE_REMOVE, 0, 0, 0};
    copy_run.rules = &removal;
    copy_run.sections_removed = true;
  }
  if ((choice & 0x10) != 0) {
    rename = section_rename{nullptr, name, ".renamed", RENAME_KEEP_FLAGS};
    copy_run.renames = &rename;
  }
}

inline void release_lists() {
  for (symbol_name_list *list :
       {&copy_run.strip_list, &copy_run.strip_unneeded_list, &copy_run.keep_list,
        &copy_run.localize_list, &copy_run.globalize_list, &copy_run.keep_global_list,
        &copy_run.weaken_list})
    if (list->table != nullptr) hash_table_delete(list->table);
}

// Copies BYTES, written as the file "in", to "out" as `tranbeck` would.
// Descriptors a fatal message leaves open are kept to the end of the run
// rather than reported, their host files closed.
inline void copy_file(std::string_view bytes, uint8_t choice, const char *input_target,
                      const char *output_target) {
  static bool started = false;
  if (!started) {
    tool_program_name = "copy_file_fuzz";
    zob_set_error_handler(fuzz_input::quiet);
    started = true;
  }
  const char *in = fuzz_input::write_scratch_file("in", bytes);
  if (in == nullptr) return;
  static char in_path[4200];
  std::snprintf(in_path, sizeof in_path, "%s", in);
  const char *out = fuzz_input::scratch_path("out");
  if (out == nullptr) return;
  static char out_path[4200];
  std::snprintf(out_path, sizeof out_path, "%s", out);

  settings_for(choice);
  fuzz_input::quiet_stderr quiet;
  exit_cleanup_hook = leave_input;
  show_output_as(out_path, out_path);
  fuzz_input::kept_blocks blocks;
  if (setjmp(fatal_return) == 0) {
    copy_one_input_file(in_path, out_path, input_target, output_target, nullptr);
    blocks.forget();
    if (copy_run.status == 0)
      fuzz_input::require_read_back("copy", [&] { return read_back::check_file(out_path, output_target); });
  } else {
    blocks.keep();
    zob_cache_close_all();
  }
  exit_cleanup_hook = nullptr;
  remove_made_files();
  release_copy_symbols();
  release_lists();
}

}  // namespace copy_file_fuzz
