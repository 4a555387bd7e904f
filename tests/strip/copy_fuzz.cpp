// Fuzz target: any bytes, read as a COFF or ELF object (or core file),
// copied under a few strip levels and selections into in-memory outputs of
// the writable formats.  A fatal message of the copy ends only this input;
// a copy reported sound must read back whole.
#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include "quarrix/strip/strip.h"
#include "quarrix/tools/tool_helpers.h"
#include "tests/support/fuzz_input.h"
#include "utility/file_names.h"
#include "utility/hash_table.h"

namespace {

const char *const output_targets[] = {"pe-i386", "pei-i386", "srec", "binary", "ihex"};

// Image and raw outputs are as large as the address span of the sections:
// inputs that would make outputs larger than this are not copied.
constexpr uint64_t MAX_SPAN = uint64_t{1} << 20;

bool small_enough(zob *input) {
  for (zob_section *s = input->sections; s != nullptr; s = s->next)
    if (s->size > MAX_SPAN || s->vma > MAX_SPAN || s->lma > MAX_SPAN) return false;
  return true;
}

std::jmp_buf fatal_return;
zob *open_input = nullptr;
zob *open_output = nullptr;

void leave_input() { std::longjmp(fatal_return, 1); }

void settings_for(uint8_t choice) {
  reset_copy_settings();
  create_symbol_lists();
  static const strip_level levels[] = {
      STRIP_LEVEL_NONE,       STRIP_LEVEL_ALL, STRIP_LEVEL_DEBUG,      STRIP_LEVEL_UNNEEDED,
      STRIP_LEVEL_KEEP_DEBUG, STRIP_LEVEL_DWO, STRIP_LEVEL_EXTRACT_DWO};
  copy_run.level = levels[choice % 7];
  if (choice & 0x08) copy_run.discard = DISCARD_ALL_LOCALS;
  if (choice & 0x10) {
    copy_run.gap_fill_set = true;
    copy_run.gap_fill = 0xa5;
  }
  if (choice & 0x20) {
    copy_run.interleave = 2;
    copy_run.copy_byte = 1;
  }
  if (choice & 0x40) copy_run.change_leading_char = true;
  if (choice & 0x80) copy_run.weaken_all = true;
}

void release_lists() {
  for (symbol_name_list *list :
       {&copy_run.strip_list, &copy_run.strip_unneeded_list, &copy_run.keep_list,
        &copy_run.localize_list, &copy_run.globalize_list, &copy_run.keep_global_list,
        &copy_run.weaken_list})
    if (list->table != nullptr) hash_table_delete(list->table);
}

// Core files are tried for ELF only: a core attempt after a failed object
// attempt loses the string table a COFF try left behind.
void copy_to(std::string_view *bytes, const char *input_target, const char *output_target,
             bool try_core) {
  open_input = fuzz_input::open_bytes(input_target, bytes);
  if (open_input == nullptr) return;
  if ((!zob_recognize(open_input, zob_format_object) &&
       !(try_core && zob_recognize(open_input, zob_format_core))) ||
      !small_enough(open_input)) {
    zob_close(open_input);
    open_input = nullptr;
    return;
  }
  zob_byte_order in = open_input->target->data_byte_order;
  open_output = zob_create("fuzz-out", nullptr);
  // Made without a format, so that the copy's own format setting prepares it.
  if (open_output != nullptr) open_output->format = zob_format_unknown;
  if (open_output == nullptr || zob_find_target(output_target, open_output) == nullptr ||
      !zob_make_writable(open_output) ||
      (in != zob_endian_unknown && open_output->target->data_byte_order != zob_endian_unknown &&
       in != open_output->target->data_byte_order)) {
    if (open_output != nullptr) discard_output(open_output);
  } else {
    apply_long_section_names_mode(open_output, open_input->target, copy_run.long_section_names);
    if (copy_object_contents(open_input, open_output, nullptr) && copy_run.status == 0)
      fuzz_input::require_memory_output_reads_back(open_output, output_target);
    else
      zob_close_or_discard(open_output);
  }
  open_output = nullptr;
  zob_close(open_input);
  open_input = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  if (size < 2) return 0;
  exit_cleanup_hook = leave_input;
  tool_program_name = "strip_copy_fuzz";

  uint8_t choice = data[0];
  const char *output_target = output_targets[data[1] % 5];
  std::string_view bytes(reinterpret_cast<const char *>(data) + 2, size - 2);
  settings_for(choice);
  fuzz_input::quiet_stderr quiet;
  if (setjmp(fatal_return) == 0) {
    copy_to(&bytes, "pe-i386", output_target, false);
    copy_to(&bytes, "pei-i386", output_target, false);
    copy_to(&bytes, "elf32-i386", output_target, true);
  } else {
    // A fatal message ended the copy part-way.
    if (open_output != nullptr) discard_output(open_output);
    if (open_input != nullptr) zob_close(open_input);
    open_input = open_output = nullptr;
  }
  release_copy_symbols();
  release_lists();
  return 0;
}
