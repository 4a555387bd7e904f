// -d and -D: each selected section walked in blocks between symbols, each
// block shown line by line as instructions (or, for data objects, as bytes
// and characters), with runs of zeros abbreviated and relocations inline.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarrix/ostrel/disassembly.h"
#include "quarrix/ostrel/ostrel.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"

namespace {

constexpr uint32_t zero_run_limit = 8;
constexpr uint32_t zero_run_limit_at_end = 3;
constexpr size_t first_text_capacity = 120;
constexpr uint32_t code_with_contents = SEC_CODE | SEC_CONTENTS;

// One section being disassembled.
struct section_walk {
  zob *file;
  zob_section *section;
  dis_info *info;
  const uint8_t *bytes;  // null for a section without contents: all zeros
  uint64_t length;   // octets in `bytes`
  uint64_t octets;   // per target unit
  zob_reloc_entry **relocs;
  int64_t reloc_count;
  int64_t next_reloc;
  uint64_t reloc_base;  // added to section offsets to compare with relocation addresses
  int skipped_chars;    // leading address characters every line leaves out
  uint64_t previous_units;  // length of the instruction before
  display_text_buffer text;
  int address_digits;   // of a formatted address: 8 or 16
  std::string line;     // the line being built
};

// What a section without contents hands the decoder: as many zeros as the
// longest instruction needs, instead of a buffer of the section's size.
constexpr uint8_t zero_window[32] = {};

uint8_t walk_byte(const section_walk *walk, uint64_t offset) {
  return walk->bytes != nullptr ? walk->bytes[offset] : 0;
}

// Leading zeros that the section's largest address shares with all the
// others, kept to whole groups of four but for the last digit.
int skipped_address_chars(zob *file, const zob_section *section, uint64_t octets) {
  char text[32];
  zob_format_address(file, text, section->vma + section->size / octets);
  int n = 0;
  while (text[n] == '0') n++;
  if (text[n] == '\0' && section->vma != 0) return 0;
  return n == 0 ? 0 : (n - 1) & ~3;
}

// The address of a line as the file formats addresses, less the shared
// leading characters, further leading zeros as blanks, then ":\t".
void append_line_address(section_walk *walk, uint64_t address) {
  static constexpr char digits[] = "0123456789abcdef";
  char text[16];
  int width = walk->address_digits;
  if (width < 16) address &= (uint64_t{1} << (4 * width)) - 1;
  for (int i = width - 1; i >= 0; i--, address >>= 4) text[i] = digits[address & 0xf];
  int from = walk->skipped_chars;
  for (int i = from; i < width - 1 && text[i] == '0'; i++) text[i] = ' ';
  walk->line.append(text + from, static_cast<size_t>(width - from));
  walk->line += ":\t";
}

// Groups of `chunk` octets in hexadecimal, each followed by a blank, then
// with `pad_to` the blanks of the groups missing up to that many octets.
void append_raw_groups(section_walk *walk, uint64_t from, uint64_t to, uint64_t chunk,
                       uint64_t pad_to = 0) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string &line = walk->line;
  bool reversed = chunk > 1 && walk->info->display_byte_order == zob_endian_little;
  for (uint64_t j = from; j < to; j += chunk) {
    uint64_t width = to - j < chunk ? to - j : chunk;
    for (uint64_t k = 0; k < width; k++) {
      uint8_t byte = walk_byte(walk, j + (reversed ? width - 1 - k : k));
      line += digits[byte >> 4];
      line += digits[byte & 0xf];
    }
    line += ' ';
  }
  for (uint64_t pad = to - from; pad < pad_to; pad += chunk) line.append(2 * chunk + 1, ' ');
}

// The line goes out in one piece: piece by piece it costs as much as the
// decoding.
void flush_line(section_walk *walk) {
  fwrite(walk->line.data(), 1, walk->line.size(), stdout);
  walk->line.clear();
}

void print_reloc_symbol(const section_walk *walk, const zob_reloc_entry *reloc) {
  zob_symbol *symbol = reloc->sym_ptr_ptr != nullptr ? *reloc->sym_ptr_ptr : nullptr;
  if (symbol != nullptr && symbol->name != nullptr && symbol->name[0] != '\0')
    print_symbol_name(walk->file, walk->info, symbol);
  else if (symbol != nullptr && symbol->section != nullptr && symbol->section->name != nullptr)
    printf("%s", symbol->section->name);
  else
    printf("*unknown*");
}

// The relocations that fall before the end of the line just shown.
void print_inline_relocs(section_walk *walk, uint64_t offset, uint64_t units) {
  dis_info *info = walk->info;
  bool printed = false;
  while (walk->next_reloc < walk->reloc_count &&
         walk->relocs[walk->next_reloc]->address < walk->reloc_base + offset + units) {
    const zob_reloc_entry *reloc = walk->relocs[walk->next_reloc++];
    if (!ostrel.relocs && !ostrel.dynamic_relocs) continue;
    fputs(ostrel.wide ? "\t" : "\t\t\t", stdout);
    print_address_hex(walk->section->vma - walk->reloc_base + reloc->address, info, true);
    if (reloc->howto == nullptr)
      printf(": *unknown*\t");
    else if (reloc->howto->name != nullptr)
      printf(": %s\t", reloc->howto->name);
    else
      printf(": %d\t", static_cast<int>(reloc->howto->type));
    print_reloc_symbol(walk, reloc);
    if (reloc->addend < 0) {
      printf("-0x");
      print_address_hex(0 - static_cast<uint64_t>(reloc->addend), info, true);
    } else if (reloc->addend > 0) {
      printf("+0x");
      print_address_hex(static_cast<uint64_t>(reloc->addend), info, true);
    }
    putchar('\n');
    printed = true;
  }
  if (ostrel.wide && !printed) putchar('\n');
}

// A run of zeros from the line start that is shown as "...": its length in
// octets, or 0 when the line is shown as it is.
uint64_t zero_run_to_skip(const section_walk *walk, uint64_t first, uint64_t end) {
  if (ostrel.disassemble_zeroes) return 0;
  uint64_t z = walk->bytes != nullptr ? first : end;
  while (z < end && walk->bytes[z] == 0) z++;
  uint64_t run = z - first;
  bool at_end = z == end;
  if (run < walk->info->zero_run_limit && !(at_end && run < walk->info->zero_run_limit_at_end))
    return 0;
  if (!at_end) run &= ~uint64_t{3};
  return run / walk->octets * walk->octets;
}

void print_skipped_zeros(const section_walk *walk, uint64_t offset, uint64_t run, bool more) {
  uint64_t units = run / walk->octets;
  if (ostrel.file_offsets && more)
    printf("\t... (skipping %d zeroes, resuming at file offset: 0x%lx)\n", static_cast<int>(units),
           static_cast<unsigned long>(static_cast<uint64_t>(walk->section->file_position) + offset +
                                      units));
  else
    printf("\t...\n");
}

// The relocation, if any, that the printer is told about for an instruction
// at this offset.
void mark_instruction_reloc(section_walk *walk, uint64_t offset) {
  dis_info *info = walk->info;
  display_disasm_state *state = disasm_state(info);
  state->reloc = nullptr;
  if (!info->needs_relocations || (walk->file->flags & (EXEC_P | DYNAMIC)) != 0) return;
  if (walk->next_reloc >= walk->reloc_count) return;
  zob_reloc_entry *reloc = walk->relocs[walk->next_reloc];
  uint64_t start = walk->reloc_base + offset;
  if (reloc->address == start ||
      (reloc->address > start && reloc->address - start < walk->previous_units)) {
    info->flags |= DIS_FLAG_HAS_RELOCATION;
    state->reloc = reloc;
  }
}

// Prints one instruction into the text buffer; its length in octets.
int print_instruction(section_walk *walk, uint64_t offset) {
  dis_info *info = walk->info;
  walk->text.length = 0;
  walk->text.text[0] = '\0';
  info->print_text = display_text_to_buffer;
  info->stream = &walk->text;
  info->bytes_per_line = 0;
  info->bytes_per_chunk = 0;
  info->flags = (ostrel.disassemble_all ? DIS_FLAG_DISASSEMBLE_DATA : 0) |
                (ostrel.machine != nullptr ? DIS_FLAG_USER_MACHINE : 0);
  mark_instruction_reloc(walk, offset);
  if (walk->bytes == nullptr) {
    uint64_t left = walk->length - offset * walk->octets;
    info->buffer = zero_window;
    info->buffer_address = walk->section->vma + offset;
    info->buffer_length = static_cast<uint32_t>(left < sizeof zero_window ? left : sizeof zero_window);
  }
  int length = disasm_state(info)->printer(walk->section->vma + offset, info);
  info->print_text = dis_fprintf;
  info->stream = stdout;
  disasm_state(info)->reloc = nullptr;
  return length;
}

void append_data_text(section_walk *walk, uint64_t first, uint64_t octets) {
  for (uint64_t j = first; j < first + octets; j++) {
    uint8_t c = walk_byte(walk, j);
    walk->line += c >= 32 && c <= 126 ? static_cast<char>(c) : '.';
  }
}

// The lines of one block, from offset `start` to `stop` in target units.
void disassemble_block(section_walk *walk, uint64_t start, uint64_t stop, bool as_code) {
  dis_info *info = walk->info;
  display_disasm_state *state = disasm_state(info);
  uint64_t o = walk->octets;
  uint64_t per_line = ostrel.insn_width > 0 ? static_cast<uint64_t>(ostrel.insn_width)
                                            : (as_code ? 4 : 16);
  bool raw = ostrel.show_raw_insn > 0 || (ostrel.show_raw_insn == 0 && !ostrel.prefix_addresses);
  uint64_t end = stop * o;

  for (uint64_t offset = start; offset < stop;) {
    uint64_t first = offset * o;
    if (uint64_t run = zero_run_to_skip(walk, first, end)) {
      print_skipped_zeros(walk, offset, run, first + run < end);
      offset += run / o;
      continue;
    }

    if (ostrel.line_numbers || ostrel.source) show_source_line(walk->file, walk->section, offset);
    if (ostrel.prefix_addresses) {
      state->require_section = true;
      display_print_address(walk->section->vma + offset, info);
      state->require_section = false;
      putchar(' ');
    } else {
      append_line_address(walk, walk->section->vma + offset);
    }

    uint64_t octets;
    if (as_code) {
      int length = print_instruction(walk, offset);
      if (ostrel.insn_width == 0 && info->bytes_per_line > 0)
        per_line = static_cast<uint64_t>(info->bytes_per_line);
      if (length < static_cast<int>(o)) {
        flush_line(walk);
        if (walk->text.length != 0) printf("%s\n", walk->text.text);
        if (length >= 0) {
          tool_nonfatal("disassemble_fn returned length %d", length);
          ostrel.exit_status = 1;
        }
        return;
      }
      octets = static_cast<uint64_t>(length);
    } else {
      octets = end - first < per_line ? end - first : per_line;
    }
    // The printer reads only inside the buffer; the bytes shown stay there too.
    uint64_t shown_octets = octets < walk->length - first ? octets : walk->length - first;

    if (raw) {
      uint64_t chunk = info->bytes_per_chunk > 0 ? static_cast<uint64_t>(info->bytes_per_chunk) : 1;
      uint64_t shown = shown_octets;
      if (shown > per_line && !ostrel.wide && !ostrel.prefix_addresses) shown = per_line;
      append_raw_groups(walk, first, first + shown, chunk, per_line);
      walk->line += as_code ? "\t" : "    ";
      if (as_code) walk->line.append(walk->text.text, walk->text.length);
      else append_data_text(walk, first, shown_octets);
      while (shown < shown_octets) {
        walk->line += '\n';
        append_line_address(walk, walk->section->vma + (first + shown) / o);
        uint64_t next = shown + per_line < shown_octets ? shown + per_line : shown_octets;
        append_raw_groups(walk, first + shown, first + next, chunk);
        shown = next;
      }
    } else if (as_code) {
      walk->line.append(walk->text.text, walk->text.length);
    } else {
      append_data_text(walk, first, shown_octets);
    }
    if (!ostrel.wide) walk->line += '\n';
    flush_line(walk);

    print_inline_relocs(walk, offset, octets / o);
    walk->previous_units = octets / o;
    offset += octets / o;
  }
}

bool is_data_object(const zob_symbol *symbol) {
  return ((symbol->flags & SYM_OBJECT) || symbol_is_compiler_marker(symbol)) &&
         (symbol->flags & SYM_FUNCTION) == 0;
}

// The symbols at or below the address, starting at the current one.
void set_symbols_at(dis_info *info, zob_symbol *current, int64_t place, uint64_t address) {
  if (current == nullptr || symbol_address(current) > address) {
    info->symbols = nullptr;
    info->symbol_count = 0;
    info->symbol_table_position = -1;
    return;
  }
  int64_t count = sorted_symbols_above(address, place) - place;
  info->symbols = sorted_symbols + place;
  info->symbol_count = static_cast<int32_t>(count);
  info->symbol_table_position = static_cast<int32_t>(place);
}

// The first symbol of this section above the current one, from its index on.
int64_t next_symbol_index(dis_info *info, zob_section *section, zob_symbol *current,
                          int64_t place) {
  uint64_t above = symbol_address(current);
  bool chained = sorted_symbol_next_in_section != nullptr && current->section == section;
  for (int64_t i = place; i >= 0 && i < sorted_symbol_count;
       i = chained ? sorted_symbol_next_in_section[i] : i + 1) {
    zob_symbol *symbol = sorted_symbols[i];
    if (symbol->section == section && symbol_address(symbol) > above &&
        info->symbol_is_valid(symbol, info))
      return i;
  }
  return -1;
}

uint64_t sign_extend(uint64_t address, int bits) {
  if (bits <= 0 || bits >= 64) return address;
  uint64_t sign = uint64_t{1} << (bits - 1);
  address &= (sign << 1) - 1;
  return (address ^ sign) - sign;
}

void walk_blocks(section_walk *walk, uint64_t start_offset, uint64_t stop_offset) {
  dis_info *info = walk->info;
  display_disasm_state *state = disasm_state(info);
  zob_section *section = walk->section;

  state->require_section = true;
  int64_t place = -1;
  zob_symbol *current = nearest_symbol_for_address(section->vma + start_offset, info, &place);
  state->require_section = false;

  int address_bits = 0;
  if (walk->file->target->flavour == zob_flavour_elf && zob_sign_extends_addresses(walk->file))
    address_bits = zob_target_address_bits(walk->file);

  for (uint64_t offset = start_offset; offset < stop_offset;) {
    uint64_t address = sign_extend(section->vma + offset, address_bits);
    set_symbols_at(info, current, place, address);
    if (!ostrel.prefix_addresses) {
      info->print_text(info->stream, "\n");
      print_address_with_symbol(walk->file, section, current, address, info, false);
      info->print_text(info->stream, ":\n");
    }

    bool above = current != nullptr && symbol_address(current) > address;
    int64_t next_place = -1;
    if (above)
      next_place = place;
    else if (current != nullptr)
      next_place = next_symbol_index(info, section, current, place);
    zob_symbol *next = next_place >= 0 ? sorted_symbols[next_place] : nullptr;

    uint64_t end = stop_offset;
    if (above)
      end = symbol_address(current) - section->vma;
    else if (next != nullptr)
      end = symbol_address(next) - section->vma;
    if (end > stop_offset || end <= offset) end = stop_offset;

    bool as_code = ostrel.disassemble_all || current == nullptr || above ||
                   current->section != section || !is_data_object(current);
    disassemble_block(walk, offset, end, as_code);
    offset = end;
    current = next;
    place = next_place;
  }
}

// Offsets in target units that the start and stop addresses leave of the
// section; empty when start >= stop.
void section_range(const zob_section *section, uint64_t octets, uint64_t *start,
                   uint64_t *stop) {
  *start = 0;
  if (ostrel.start_address != OSTREL_NO_ADDRESS && ostrel.start_address >= section->vma)
    *start = ostrel.start_address - section->vma;
  *stop = section->size / octets;
  if (ostrel.stop_address != OSTREL_NO_ADDRESS) {
    if (ostrel.stop_address < section->vma)
      *stop = 0;
    else if (ostrel.stop_address - section->vma < *stop)
      *stop = ostrel.stop_address - section->vma;
  }
}

// The section's own relocations, sorted; null when there are none.
zob_reloc_entry **read_section_relocs(zob *file, zob_section *section, int64_t *count) {
  *count = 0;
  int64_t size = zob_reloc_table_size(file, section);
  if (size < 0) tool_library_fatal(zob_get_archive_filename(file));
  if (size == 0) return nullptr;
  auto **relocs = static_cast<zob_reloc_entry **>(malloc_or_exit(static_cast<size_t>(size)));
  *count = zob_read_relocs(file, section, relocs, ostrel.symbols);
  if (*count < 0) tool_library_fatal(zob_get_archive_filename(file));
  qsort(relocs, static_cast<size_t>(*count), sizeof *relocs, reloc_address_order);
  return relocs;
}

// Whether the bytes a section keeps in the file can be there at all, so
// that a header claiming gigabytes in a small file allocates nothing.
bool contents_fit_file(zob *file, const zob_section *section) {
  if ((section->flags & SEC_CONTENTS) == 0 || (section->flags & SEC_HELD_IN_MEMORY) != 0)
    return true;
  if (zob_section_compress_state(section) != ZOB_COMPRESS_NONE) return true;
  uint64_t file_size = zob_file_size(file);
  if (file_size == 0 || section->file_position < 0) return true;
  uint64_t stored = section->raw_size != 0 ? section->raw_size : section->size;
  uint64_t position = static_cast<uint64_t>(section->file_position);
  return position <= file_size && stored <= file_size - position;
}

// The section's bytes in a new buffer; null, with the message given, when
// they cannot be read or do not fit the record's 32-bit length.
uint8_t *read_section_bytes(zob *file, zob_section *section) {
  uint8_t *bytes = nullptr;
  if (section->size <= UINT32_MAX && contents_fit_file(file, section))
    bytes = static_cast<uint8_t *>(zob_alloc_heap(section->size));
  if (bytes == nullptr || !zob_section_get_contents(file, section, bytes, 0, section->size)) {
    tool_nonfatal("Reading section failed");
    free(bytes);
    return nullptr;
  }
  return bytes;
}

}  // namespace

void display_disassemble_section(zob *file, zob_section *section, void *record) {
  auto *info = static_cast<dis_info *>(record);
  display_disasm_state *state = disasm_state(info);
  if (!ostrel.disassemble_all && ostrel.only_sections == nullptr &&
      (section->flags & code_with_contents) != code_with_contents)
    return;
  if (!section_selected(section) || section->size == 0) return;

  uint64_t octets = info->octets_per_byte != 0 ? info->octets_per_byte : 1;
  uint64_t start_offset;
  uint64_t stop_offset;
  section_range(section, octets, &start_offset, &stop_offset);
  if (start_offset >= stop_offset) return;

  section_walk walk{};
  walk.file = file;
  walk.section = section;
  walk.info = info;
  walk.octets = octets;
  zob_reloc_entry **own_relocs = nullptr;
  if (state->dynamic_relocs != nullptr) {
    walk.relocs = state->dynamic_relocs;
    walk.reloc_count = state->dynamic_reloc_count;
    walk.reloc_base = section->vma;
  } else if ((section->flags & SEC_RELOC) && (ostrel.relocs || info->needs_relocations)) {
    own_relocs = read_section_relocs(file, section, &walk.reloc_count);
    walk.relocs = own_relocs;
  }
  // A section without contents is all zeros, however large it claims to be.
  bool zero_filled = (section->flags & SEC_CONTENTS) == 0;
  uint8_t *bytes = zero_filled ? nullptr : read_section_bytes(file, section);
  if (bytes == nullptr && !zero_filled) {
    free(own_relocs);
    return;
  }
  walk.bytes = bytes;
  walk.length = section->size;
  info->buffer = zero_filled ? zero_window : bytes;
  info->buffer_address = section->vma;
  info->buffer_length = zero_filled ? sizeof zero_window : static_cast<uint32_t>(section->size);
  info->section = section;
  state->section = section;
  while (walk.next_reloc < walk.reloc_count &&
         walk.relocs[walk.next_reloc]->address < walk.reloc_base + start_offset)
    walk.next_reloc++;

  printf("\nDisassembly of section %s:\n", section->name);
  walk.skipped_chars = ostrel.prefix_addresses ? 0 : skipped_address_chars(file, section, octets);
  walk.address_digits = state->address_digits;
  walk.text.capacity = first_text_capacity;
  walk.text.text = static_cast<char *>(malloc_or_exit(walk.text.capacity));
  walk.text.text[0] = '\0';
  walk_blocks(&walk, start_offset, stop_offset);

  free(walk.text.text);
  free(bytes);
  free(own_relocs);
  info->buffer = nullptr;
  info->buffer_length = 0;
}

namespace {

zob_byte_order record_byte_order(const zob_target *target) {
  if (target->data_byte_order == zob_endian_big) return zob_endian_big;
  if (target->data_byte_order == zob_endian_little) return zob_endian_little;
  return zob_endian_unknown;
}

// -R: the file's dynamic relocations in address order.
void read_dynamic_relocs(zob *file, display_disasm_state *state) {
  int64_t size = file->target->dynamic_reloc_table_size(file);
  if (size < 0) tool_library_fatal(zob_get_archive_filename(file));
  if (size == 0) return;
  auto **relocs = static_cast<zob_reloc_entry **>(malloc_or_exit(static_cast<size_t>(size)));
  int64_t count = file->target->fill_dynamic_reloc_table(file, relocs, ostrel.dynamic_symbols);
  if (count < 0) tool_library_fatal(zob_get_archive_filename(file));
  qsort(relocs, static_cast<size_t>(count), sizeof *relocs, reloc_address_order);
  state->dynamic_relocs = relocs;
  state->dynamic_reloc_count = count;
}

void disassemble_with(zob *file, dis_info *info, display_disasm_state *state) {
  info->flavour = file->target->flavour;
  info->arch = static_cast<uint32_t>(zob_get_arch(file));
  info->mach = zob_get_mach(file);
  info->printer_options = ostrel.disassembler_options;
  info->octets_per_byte = zob_octets_per_byte(file);
  info->zero_run_limit = zero_run_limit;
  info->zero_run_limit_at_end = zero_run_limit_at_end;
  info->needs_relocations = 0;
  info->byte_order = record_byte_order(file->target);
  info->display_byte_order = info->byte_order;
  dis_init_for_target(info);

  if (ostrel.dynamic_relocs) read_dynamic_relocs(file, state);
  info->symbol_table = sorted_symbols;
  info->symbol_table_size = static_cast<int32_t>(sorted_symbol_count);
  zob_map_over_sections(file, display_disassemble_section, info);
  free(state->dynamic_relocs);
  state->dynamic_relocs = nullptr;
  state->dynamic_reloc_count = 0;
}

}  // namespace

void display_disassembly(zob *file) {
  reset_source_state();
  build_sorted_symbols();

  dis_info info;
  dis_info_init(&info, stdout, dis_fprintf);
  display_disasm_state state{};
  state.file = file;
  info.tool_data = &state;
  info.print_address = display_print_address;
  info.symbol_at_address = display_symbol_at_address;

  if (ostrel.machine != nullptr) {
    const zob_arch_info *arch = zob_arch_find_by_name(ostrel.machine);
    if (arch == nullptr) tool_fatal("can't use supplied machine %s", ostrel.machine);
    zob_set_arch_info(file, arch);
  }
  // The descriptor is closed after later displays, so the byte-order copy of
  // its target serves the disassembly only.
  const zob_target *own_target = file->target;
  zob_target endian_target;
  if (ostrel.endian != zob_endian_unknown) {
    endian_target = *own_target;
    endian_target.data_byte_order = ostrel.endian;
    file->target = &endian_target;
  }

  char formatted[32];
  zob_format_address(file, formatted, 0);
  state.address_digits = static_cast<int>(strlen(formatted));
  state.printer = dis_select_printer(file);
  if (state.printer == nullptr) {
    tool_nonfatal("can't disassemble for architecture %s\n",
                  zob_arch_mach_printable_name(zob_get_arch(file), 0));
    ostrel.exit_status = 1;
  } else {
    disassemble_with(file, &info, &state);
  }
  file->target = own_target;
  release_sorted_symbols();
}
