// Any bytes as an object, image or core file through the display tool's own
// header, section, symbol, relocation and contents displays, in the order
// the tool runs them.  The first byte picks the options, the second the
// target and the third the address range of the contents.
#include <sanitizer/lsan_interface.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "quarrix/ostrel/ostrel.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "tests/support/fuzz_input.h"
#include "utility/file_names.h"

namespace {

std::jmp_buf fatal_return;

[[noreturn]] void leave_input() { std::longjmp(fatal_return, 1); }

// A table the heap cannot give ends the tool, as it should; the harness
// lists only tables of a believable size that read.
bool believable(int64_t size, uint64_t file_size) {
  return size >= 0 && static_cast<uint64_t>(size) <= 16 * file_size + 64;
}

bool relocations_readable(zob *file, uint64_t file_size) {
  for (zob_section *s = file->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_RELOC) == 0) continue;
    int64_t size = zob_reloc_table_size(file, s);
    if (!believable(size, file_size)) return false;
    if (size == 0) continue;
    std::vector<zob_reloc_entry *> relocs(static_cast<size_t>(size) / sizeof(zob_reloc_entry *) + 1);
    if (zob_read_relocs(file, s, relocs.data(), ostrel.symbols) < 0) return false;
  }
  return true;
}

bool dynamic_relocations_readable(zob *file, uint64_t file_size) {
  int64_t size = file->target->dynamic_reloc_table_size(file);
  if (!believable(size, file_size)) return false;
  if (size == 0) return true;
  std::vector<zob_reloc_entry *> relocs(static_cast<size_t>(size) / sizeof(zob_reloc_entry *) + 1);
  return file->target->fill_dynamic_reloc_table(file, relocs.data(), ostrel.dynamic_symbols) >= 0;
}

// The symbols into vectors the harness owns; false when a table does not read.
bool load(zob *file, std::vector<zob_symbol *> *symbols, std::vector<zob_symbol *> *dynamic,
          uint64_t file_size) {
  int64_t size = (file->flags & HAS_SYMS) != 0 ? file->target->symbol_table_size(file) : 0;
  if (!believable(size, file_size)) return false;
  if (size > 0) {
    symbols->resize(static_cast<size_t>(size) / sizeof(zob_symbol *) + 1);
    ostrel.symbol_count = file->target->fill_symbol_table(file, symbols->data());
    if (ostrel.symbol_count < 0) return false;
    ostrel.symbols = symbols->data();
  }
  size = file->target->dynamic_symbol_table_size(file);
  if (size > 0 && believable(size, file_size)) {
    dynamic->resize(static_cast<size_t>(size) / sizeof(zob_symbol *) + 1);
    int64_t count = file->target->fill_dynamic_symbol_table(file, dynamic->data());
    if (count > 0) {
      ostrel.dynamic_symbols = dynamic->data();
      ostrel.dynamic_symbol_count = count;
    }
  }
  return true;
}

void set_options(uint8_t choice, uint8_t range) {
  ostrel.wide = choice & 1;
  ostrel.demangle = (choice >> 1) & 1;
  ostrel.special_syms = (choice >> 2) & 1;
  ostrel.file_offsets = (choice >> 3) & 1;
  ostrel.start_address = (choice & 0x10) != 0 ? static_cast<uint64_t>(range & 0xf) << 4 : OSTREL_NO_ADDRESS;
  ostrel.stop_address = (choice & 0x10) != 0 ? static_cast<uint64_t>(range >> 4) << 8 : OSTREL_NO_ADDRESS;
  ostrel.full_contents = 1;
}

void list(zob *file, uint8_t choice) {
  uint64_t file_size = zob_file_size(file);
  std::vector<zob_symbol *> symbols, dynamic;
  if (!load(file, &symbols, &dynamic, file_size)) return;
  print_file_header_lines(file);
  if ((choice & 0x20) != 0) file->target->print_private_file_data(file, stdout);
  print_section_table(file);
  print_symbol_table(false);
  if (ostrel.dynamic_symbols != nullptr) print_symbol_table(true);
  if (relocations_readable(file, file_size)) zob_map_over_sections(file, print_section_relocs, nullptr);
  if ((choice & 0x40) != 0 && dynamic_relocations_readable(file, file_size)) print_dynamic_relocs(file);
  zob_map_over_sections(file, dump_section_contents, nullptr);
}

const char *const targets[] = {"elf32-i386", "pe-i386", "pei-i386", nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = fuzz_input::started_as(&tool_program_name, "ostrel");
  if (!started) return 0;
  if (size < 3) return 0;
  std::string_view input(reinterpret_cast<const char *>(data) + 3, size - 3);
  // Recognition too prints warnings, through the back end's default hook.
  fuzz_input::quiet_stderr quiet;
  zob *file = fuzz_input::open_bytes(targets[data[1] & 3], &input);
  if (file == nullptr) return 0;
  if ((data[0] & 0x80) != 0) file->flags |= ZOB_DECOMPRESS;
  // Core files are tried for ELF only, as a core attempt after a failed
  // COFF attempt would find the COFF try's leftovers.
  bool elf = (data[1] & 3) == 0;
  if (zob_recognize(file, zob_format_object) || (elf && zob_recognize(file, zob_format_core))) {
    set_options(data[0], data[2]);
    exit_cleanup_hook = leave_input;
    if (setjmp(fatal_return) == 0) list(file, data[0]);
    exit_cleanup_hook = nullptr;
  }
  ostrel.symbols = ostrel.dynamic_symbols = nullptr;
  ostrel.symbol_count = ostrel.dynamic_symbol_count = 0;
  zob_close(file);
  return 0;
}
