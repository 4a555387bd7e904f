// Fuzz target: any bytes, read as a PE object or image, an ELF file or raw
// binary code, disassembled with the options the first byte picks.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "quarrix/ostrel/ostrel.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "tests/support/fuzz_input.h"

namespace {

// Unreadable relocation tables end the program, as they should, and so
// does a table size the heap cannot give (the back end takes the count from
// the header); the run asks for inline relocations only when every table
// reads.
bool relocations_readable(zob *file) {
  uint64_t file_size = zob_file_size(file);
  for (zob_section *s = file->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_RELOC) == 0) continue;
    int64_t size = zob_reloc_table_size(file, s);
    if (size < 0 || static_cast<uint64_t>(size) > 16 * file_size + 64) return false;
    if (size == 0) continue;
    std::vector<zob_reloc_entry *> relocs(static_cast<size_t>(size) / sizeof(zob_reloc_entry *) + 1);
    if (zob_read_relocs(file, s, relocs.data(), ostrel.symbols) < 0) return false;
  }
  return true;
}

// A section of zeros without bytes in the file may be as large as its
// header says; disassembling megabytes of it is slow, not wrong.
bool small_sections(zob *file) {
  for (zob_section *s = file->sections; s != nullptr; s = s->next)
    if ((s->flags & SEC_CONTENTS) == 0 && s->size > (uint64_t{1} << 20)) return false;
  return true;
}

void disassemble(const char *path, const char *target, uint8_t choice) {
  zob *file = zob_open_read(path, target);
  if (file == nullptr) return;
  bool raw = target[0] == 'b';
  if (zob_recognize(file, zob_format_object) && small_sections(file)) {
    std::vector<zob_symbol *> symbols;
    int64_t size = (file->flags & HAS_SYMS) ? file->target->symbol_table_size(file) : 0;
    if (size > 0) {
      symbols.resize(static_cast<size_t>(size) / sizeof(zob_symbol *) + 1);
      int64_t count = file->target->fill_symbol_table(file, symbols.data());
      ostrel.symbols = count > 0 ? symbols.data() : nullptr;
      ostrel.symbol_count = count > 0 ? count : 0;
    }
    ostrel.disassemble = 1;
    ostrel.disassemble_all = raw || (choice & 1);
    ostrel.disassemble_zeroes = (choice >> 1) & 1;
    ostrel.wide = (choice >> 2) & 1;
    ostrel.prefix_addresses = (choice >> 3) & 1;
    ostrel.file_offsets = (choice >> 4) & 1;
    ostrel.insn_width = (choice >> 5) & 1 ? 3 : 0;
    ostrel.machine = raw ? "i386" : nullptr;
    ostrel.disassembler_options = const_cast<char *>((choice & 0xc0) == 0xc0 ? "intel,x86-64" : nullptr);
    ostrel.relocs = (choice >> 6) & 1 && relocations_readable(file);
    // Positions only: -S would open whatever files the input names.
    ostrel.line_numbers = (choice >> 7) & 1;
    display_disassembly(file);
    ostrel.symbols = nullptr;
    ostrel.symbol_count = 0;
  }
  zob_close(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = fuzz_input::started_as(&tool_program_name, "ostrel");
  if (!started) return 0;
  if (size == 0) return 0;
  const char *path = fuzz_input::write_file("ostrel_disasm_fuzz", data + 1, size - 1);
  if (path == nullptr) return 0;
  disassemble(path, "pe-i386", data[0]);
  disassemble(path, "pei-i386", data[0]);
  disassemble(path, "elf32-i386", data[0]);
  disassemble(path, "binary", data[0]);
  return 0;
}
