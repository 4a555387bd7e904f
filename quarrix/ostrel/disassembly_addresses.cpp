// Addresses as the disassembly prints them: in hexadecimal, with the nearest
// symbol and the distance from it, and the record's hooks built on that;
// and the growing buffer an instruction's text is collected in.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarrix/ostrel/disassembly.h"
#include "quarrix/ostrel/ostrel.h"
#include "utility/checked_alloc.h"

namespace {

// The value as the file formats addresses (eight or sixteen digits), from
// the width found once per object; appended to `out`.
void append_address_text(const display_disasm_state *state, uint64_t value, bool skip_zeroes,
                         std::string *out) {
  char text[32];
  int width = state->address_digits;
  if (width == 0) {
    zob_format_address(state->file, text, value);
  } else {
    static constexpr char digits[] = "0123456789abcdef";
    if (width < 16) value &= (uint64_t{1} << (4 * width)) - 1;
    for (int i = width - 1; i >= 0; i--, value >>= 4) text[i] = digits[value & 0xf];
    text[width] = '\0';
  }
  const char *shown = text;
  if (skip_zeroes) {
    while (*shown == '0') shown++;
    if (*shown == '\0') shown--;
  }
  out->append(shown);
}

void append_file_offset(const zob_section *section, uint64_t address, std::string *out) {
  char text[48];
  uint64_t offset = static_cast<uint64_t>(section->file_position) + address - section->vma;
  snprintf(text, sizeof text, " (File Offset: 0x%lx)", static_cast<unsigned long>(offset));
  out->append(text);
}

// "-0x" or "+0x" and the distance of the address from the base, when they
// differ.
void append_distance(const display_disasm_state *state, uint64_t base, uint64_t address,
                     std::string *out) {
  if (base > address) {
    out->append("-0x");
    append_address_text(state, base - address, true, out);
  } else if (address > base) {
    out->append("+0x");
    append_address_text(state, address - base, true, out);
  }
}

void print_piece(dis_info *info, const std::string &text) {
  info->print_text(info->stream, "%s", text.c_str());
}

}  // namespace

void print_address_hex(uint64_t value, dis_info *info, bool skip_zeroes) {
  std::string text;
  append_address_text(disasm_state(info), value, skip_zeroes, &text);
  print_piece(info, text);
}

// Every branch target comes through here: the text goes out in as few
// pieces as the symbol's name allows.
void print_address_with_symbol(zob *file, zob_section *section, zob_symbol *symbol,
                               uint64_t address, dis_info *info, bool skip_zeroes) {
  const display_disasm_state *state = disasm_state(info);
  std::string text;
  append_address_text(state, address, skip_zeroes, &text);
  if (symbol != nullptr) {
    text.append(" <");
    print_piece(info, text);
    print_symbol_name(file, info, symbol);
    text.clear();
    append_distance(state, symbol_address(symbol), address, &text);
  } else {
    text.append(" <").append(section->name);
    append_distance(state, section->vma, address, &text);
  }
  text.append(">");
  if (ostrel.file_offsets) append_file_offset(section, address, &text);
  print_piece(info, text);
}

void print_address_full(uint64_t address, dis_info *info, bool skip_zeroes) {
  display_disasm_state *state = disasm_state(info);
  if (sorted_symbol_count == 0) {
    std::string text = "0x";
    append_address_text(state, address, skip_zeroes, &text);
    if (ostrel.file_offsets) append_file_offset(state->section, address, &text);
    print_piece(info, text);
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
