// Addresses as the disassembly prints them: in hexadecimal, with the nearest
// symbol and the distance from it, and the record's hooks built on that;
// and the growing buffer an instruction's text is collected in.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/ostrel/disassembly.h"
#include "quarrix/ostrel/ostrel.h"
#include "utility/checked_alloc.h"

void print_address_hex(uint64_t value, dis_info *info, bool skip_zeroes) {
  char text[32];
  zob_format_address(disasm_state(info)->file, text, value);
  const char *shown = text;
  if (skip_zeroes) {
    while (*shown == '0') shown++;
    if (*shown == '\0') shown--;
  }
  info->print_text(info->stream, "%s", shown);
}

namespace {

void print_file_offset(zob_section *section, uint64_t address, dis_info *info) {
  uint64_t offset = static_cast<uint64_t>(section->file_position) + address - section->vma;
  info->print_text(info->stream, " (File Offset: 0x%lx)", static_cast<unsigned long>(offset));
}

// "-0x" or "+0x" and the distance of the address from the base, when they
// differ.
void print_distance(uint64_t base, uint64_t address, dis_info *info) {
  if (base > address) {
    info->print_text(info->stream, "-0x");
    print_address_hex(base - address, info, true);
  } else if (address > base) {
    info->print_text(info->stream, "+0x");
    print_address_hex(address - base, info, true);
  }
}

}  // namespace

void print_address_with_symbol(zob *file, zob_section *section, zob_symbol *symbol,
                               uint64_t address, dis_info *info, bool skip_zeroes) {
  print_address_hex(address, info, skip_zeroes);
  if (symbol != nullptr) {
    info->print_text(info->stream, " <");
    print_symbol_name(file, info, symbol);
    print_distance(symbol_address(symbol), address, info);
  } else {
    info->print_text(info->stream, " <%s", section->name);
    print_distance(section->vma, address, info);
  }
  info->print_text(info->stream, ">");
  if (ostrel.file_offsets) print_file_offset(section, address, info);
}

void print_address_full(uint64_t address, dis_info *info, bool skip_zeroes) {
  display_disasm_state *state = disasm_state(info);
  if (sorted_symbol_count == 0) {
    info->print_text(info->stream, "0x");
    print_address_hex(address, info, skip_zeroes);
    if (ostrel.file_offsets) print_file_offset(state->section, address, info);
    return;
  }
  zob_symbol *symbol = nullptr;
  zob_reloc_entry *reloc = state->reloc;
  if (reloc != nullptr && reloc->sym_ptr_ptr != nullptr && *reloc->sym_ptr_ptr != nullptr) {
    zob_symbol *target = *reloc->sym_ptr_ptr;
    if (target->section != nullptr) {
      address += symbol_address(target);
      if (target->section == &zob_und_section) symbol = target;
    }
  }
  if (symbol == nullptr) symbol = nearest_symbol_for_address(address, info, nullptr);
  print_address_with_symbol(state->file, state->section, symbol, address, info, skip_zeroes);
}

void display_print_address(uint64_t address, dis_info *info) {
  print_address_full(address, info, !ostrel.prefix_addresses);
}

int display_symbol_at_address(uint64_t address, dis_info *info) {
  zob_symbol *symbol = nearest_symbol_for_address(address, info, nullptr);
  return symbol != nullptr && symbol_address(symbol) == address;
}

int display_text_to_buffer(void *stream, const char *format, ...) {
  auto *buffer = static_cast<display_text_buffer *>(stream);
  for (;;) {
    size_t room = buffer->capacity - buffer->length;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer->text + buffer->length, room, format, args);
    va_end(args);
    if (n < 0) return n;
    if (static_cast<size_t>(n) < room) {
      buffer->length += static_cast<size_t>(n);
      return n;
    }
    buffer->capacity = 2 * (buffer->capacity + static_cast<size_t>(n));
    buffer->text = static_cast<char *>(realloc_or_exit(buffer->text, buffer->capacity));
  }
}
