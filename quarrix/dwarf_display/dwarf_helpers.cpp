/*
 * Low-level reading and printing for the section displays: size-checked allocation, LEB128 and
 * fixed-width reads that stop at an end pointer, and number formatting. A display reads a value
 * with a bounded read, then steps with dwarf_advance, which clamps to the end, so a short section
 * yields shortened or zero values. Formatted numbers live in a ring of static buffers, the state
 * the formatting calls share.
 */
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"
#include "utility/checked_alloc.h"

namespace {

bool product_overflows(std::uint64_t count, std::uint64_t size) {
  // Dividing avoids the overflow being tested for. The >= is a little strict: for size 4, a count
  // of 0x3fffffffffffffff is refused although its product still fits.
  return size != 0 && count >= UINT64_MAX / size;
}

constexpr int number_buffer_count = 16;
char number_buffers[number_buffer_count][64];
int next_number_buffer;

}  // namespace

void *dwarf_checked_alloc(std::uint64_t count, std::uint64_t size) {
  if (product_overflows(count, size)) return nullptr;
  return std::malloc(count * size);
}

void *dwarf_checked_xalloc(std::uint64_t count, std::uint64_t size) {
  // An overflow comes back as null even here; only the allocation itself goes through
  // malloc_or_exit.
  if (product_overflows(count, size)) return nullptr;
  return malloc_or_exit(count * size);
}

void *dwarf_checked_xrealloc(void *pointer, std::uint64_t count, std::uint64_t size) {
  if (product_overflows(count, size)) return nullptr;
  return realloc_or_exit(pointer, count * size);
}

std::uint64_t dwarf_decode_leb128(const unsigned char *data, unsigned *byte_count, bool is_signed,
                                  const unsigned char *end) {
  std::uint64_t value = 0;
  unsigned count = 0;
  unsigned shift = 0;
  unsigned char byte = 0;
  while (data < end) {
    byte = *data++;
    count++;
    // Bits past the 64th are dropped, but their bytes are still consumed and counted. For e5 8e 26
    // the parts 0x65, 0x0e << 7 and 0x26 << 14 give 624485.
    if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) break;
  }
  if (byte_count != nullptr) *byte_count = count;
  // Bit 0x40 of the last byte is the sign: 7f gives 0x7f with shift 7, and filling the bits from 7
  // up makes it -1. A shift of 64 or more leaves nothing to fill and would be undefined.
  if (is_signed && count > 0 && shift < 64 && (byte & 0x40) != 0) value |= ~std::uint64_t{0} << shift;
  return value;
}

std::uint64_t dwarf_read_bounded(const unsigned char *p, std::uint64_t n, const unsigned char *end) {
  if (!dwarf_size_readable(n) || p >= end) return 0;
  std::uint64_t left = static_cast<std::uint64_t>(end - p);
  return elf_read_field(p, static_cast<int>(n < left ? n : left));
}

std::int64_t dwarf_read_bounded_signed(const unsigned char *p, std::uint64_t n,
                                       const unsigned char *end) {
  if (!dwarf_size_readable(n) || p >= end) return 0;
  std::uint64_t left = static_cast<std::uint64_t>(end - p);
  return elf_read_field_signed(p, static_cast<int>(n < left ? n : left));
}

const unsigned char *dwarf_advance(const unsigned char *p, std::uint64_t n, const unsigned char *end) {
  if (p >= end) return end;
  // Comparing before adding keeps a huge n from forming a pointer past the end.
  return n < static_cast<std::uint64_t>(end - p) ? p + n : end;
}

const char *dwarf_vma_to_text(char letter, std::uint64_t value, unsigned byte_count) {
  // A result stays valid for the next 15 calls, which lets one printf take several.
  char *buffer = number_buffers[next_number_buffer];
  next_number_buffer = (next_number_buffer + 1) % number_buffer_count;
  if (byte_count == 0) {
    switch (letter) {
      case 'd': std::snprintf(buffer, 64, "%" PRId64, static_cast<std::int64_t>(value)); break;
      case 'u': std::snprintf(buffer, 64, "%" PRIu64, value); break;
      default: std::snprintf(buffer, 64, "%" PRIx64, value); break;
    }
    return buffer;
  }
  std::snprintf(buffer, 64, "%016" PRIx64, value);
  unsigned digits = 2 * (byte_count < 8 ? byte_count : 8);
  // Keeps the low digits: 0x1234 with byte_count 4 skips 8 of 16 and gives 00001234.
  return buffer + 16 - digits;
}

void dwarf_print_vma(std::uint64_t value, unsigned byte_count) {
  std::printf("%s ", dwarf_vma_to_text(0, value, byte_count));
}

const char *dwarf_vma64_to_text(std::uint64_t high, std::uint64_t low, char *buffer) {
  if (high != 0)
    std::snprintf(buffer, 64, "%" PRIx64 "%08" PRIx64, high, low);
  else
    std::snprintf(buffer, 64, "%" PRIx64, low);
  return buffer;
}

const unsigned char *dwarf_show_block(const unsigned char *data, std::uint64_t length,
                                      const unsigned char *end) {
  std::printf(" %" PRIu64 " byte block: ", length);
  std::uint64_t left = data < end ? static_cast<std::uint64_t>(end - data) : 0;
  std::uint64_t shown = length < left ? length : left;
  for (std::uint64_t i = 0; i < shown; i++) std::printf("%" PRIx64 " ", elf_read_field(data + i, 1));
  return data + shown;
}

void dwarf_print_addr_index(unsigned index) {
  char buffer[15];
  std::snprintf(buffer, sizeof buffer, "[%d]", static_cast<int>(index));
  std::printf("%*s ", 8, buffer);
}

int dwarf_encoded_size(int encoding) {
  switch (encoding & 7) {
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    default: return dwarf_eh_address_size;
  }
}

std::uint64_t dwarf_read_encoded_value(const unsigned char *data, int encoding,
                                       const dwarf_section_record *section, const unsigned char *end) {
  int size = dwarf_encoded_size(encoding);
  std::uint64_t value = (encoding & 0x08) != 0
                            ? static_cast<std::uint64_t>(dwarf_read_bounded_signed(data, size, end))
                            : dwarf_read_bounded(data, size, end);
  // Position-relative: a stored -0x10 at offset 0x20 of a section at 0x1000 gives 0x1010.
  if ((encoding & 0x70) == 0x10 && section->contents != nullptr)
    value += section->address + static_cast<std::uint64_t>(data - section->contents);
  return value;
}

// Compares instead of subtracting, because a 64-bit difference need not fit an int.
int dwarf_compare_offsets(std::uint64_t a, std::uint64_t b) { return a > b ? 1 : (a < b ? -1 : 0); }

void dwarf_warn_address_size(std::uint64_t size, const char *section_name) {
  warn("Invalid address size %" PRIu64 " in the %s section: the rest of the table is not shown\n", size,
       section_name);
}

const char *dwarf_cursor::name(int *length) {
  const char *text = reinterpret_cast<const char *>(p);
  // Without a NUL the name runs to the end, so callers must print it by length.
  std::size_t n = p < end ? strnlen(text, static_cast<std::size_t>(end - p)) : 0;
  *length = static_cast<int>(n);
  p = dwarf_advance(p, n + 1, end);
  return text;
}

bool dwarf_name_ends_in_dwo(const char *name) {
  const char *dot = std::strrchr(name, '.');
  return dot != nullptr && std::strcmp(dot, ".dwo") == 0;
}
