// The debugger's name index: units, type units, addresses and symbols, all
// numbers little-endian whatever the file's byte order.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"

namespace {

// A 4-byte version and five 4-byte area offsets: 4 + 5 * 4.
constexpr std::uint64_t header_size = 24;

unsigned long lu(std::uint64_t value) { return static_cast<unsigned long>(value); }

// Little-endian reads at offsets known to lie inside the section.
struct le_reader {
  // No size is kept, so the caller must check the range before each read.
  const unsigned char *start;
  std::uint64_t read(std::uint64_t at, int size) const { return elf_read_field_le(start + at, size); }
};

// The tests add up: version 3 gets all four warnings, 6 only the last, 7 and 8 none.
void warn_old_versions(std::uint64_t version) {
  if (version < 4) warn("The address table data in version 3 may be wrong.\n");
  if (version < 5) warn("Version 4 does not support case insensitive lookups.\n");
  if (version < 6) warn("Version 5 does not include inlined functions.\n");
  if (version < 7) warn("Version 6 does not include symbol attributes.\n");
}

// Unpacks one entry of a unit vector: bits 0 to 23 hold the unit index, 28 to 30 the kind and 31
// the static mark. 0xb0000005 has index 5, kind 3 and the top bit set, so with more than five
// units it prints "5 [static function]".
void print_symbol_unit(char separator, std::uint32_t entry, std::uint64_t unit_count) {
  std::uint64_t index = entry & 0xffffff;
  unsigned kind = (entry >> 28) & 7;
  bool is_static = (entry >> 31) != 0;
  // Type units are numbered on from the compilation units: with 10 of those, index 12 prints as
  // T2.
  if (index >= unit_count)
    std::printf("%cT%lu", separator, lu(index - unit_count));
  else
    std::printf("%c%lu", separator, lu(index));
  const char *scope = is_static ? "static" : "global";
  switch (kind) {
    case 0: std::printf(" [no symbol information]"); break;
    case 1: std::printf(" [%s type]", scope); break;
    case 2: std::printf(" [%s variable]", scope); break;
    case 3: std::printf(" [%s function]", scope); break;
    case 4: std::printf(" [%s other]", scope); break;
    default: std::printf(" [%s unknown: %d]", scope, static_cast<int>(kind)); break;
  }
  std::printf("\n");
}

// One non-empty slot: its name and unit vector, both in the constant pool;
// what lies outside it is not read.
void print_symbol(const le_reader &in, std::uint64_t slot, std::uint64_t name_offset, std::uint64_t vector_offset,
                  std::uint64_t pool, std::uint64_t size, std::uint64_t unit_count) {
  std::printf("[%3u] ", static_cast<unsigned>(slot));
  // Cannot wrap, because dwarf_show_ryl_index has checked that the pool starts inside the section.
  std::uint64_t pool_size = size - pool;
  if (name_offset < pool_size) {
    const char *name = reinterpret_cast<const char *>(in.start + pool + name_offset);
    // The name may lack a terminator, so the scan stops at the end of the pool.
    std::size_t length = strnlen(name, static_cast<std::size_t>(pool_size - name_offset));
    std::printf("%.*s", static_cast<int>(length), name);
  }
  std::printf(":");
  if (vector_offset >= pool_size || pool_size - vector_offset < 4) {
    std::printf("\n");
    return;
  }
  std::uint64_t at = pool + vector_offset;
  std::uint64_t count = in.read(at, 4);
  at += 4;
  // Entries that run past the pool are not shown.
  std::uint64_t fitting = (size - at) / 4;
  // With 8 bytes left after the count, a count of 5 is cut to 2.
  if (count > fitting) count = fitting;
  if (count == 0) {
    std::printf("\n");
    return;
  }
  char separator = ' ';
  // A single unit stays on the line of the name; several get a tabbed line each.
  if (count > 1) {
    std::printf("\n");
    separator = '\t';
  }
  for (std::uint64_t i = 0; i < count; i++, at += 4)
    print_symbol_unit(separator, static_cast<std::uint32_t>(in.read(at, 4)), unit_count);
}

}  // namespace

// Returns 0 for a short header, an unsupported version or bad offsets, otherwise 1.
int dwarf_show_ryl_index(dwarf_section_record *section, void *) {
  const char *name = dwarf_row_name(section);
  std::printf("Contents of the %s section:\n", name);
  if (section->size < header_size) {
    warn("Truncated header in the %s section.\n", name);
    return 0;
  }
  le_reader in{section->contents};
  std::uint64_t version = in.read(0, 4);
  std::printf("Version %ld\n", static_cast<long>(version));
  if (version < 3 || version > 8) {
    warn("Unsupported version %lu.\n", lu(version));
    return 0;
  }
  warn_old_versions(version);
  std::uint64_t area[5];
  for (int i = 0; i < 5; i++) area[i] = in.read(4 + 4 * i, 4);
  // Once this passes, the offsets never fall and stay within the section, so the unsigned
  // subtractions below cannot wrap and the table reads stay in bounds.
  bool corrupt = false;
  for (int i = 0; i < 5; i++) {
    if (area[i] > section->size) corrupt = true;
    // Areas that do not follow one another give counts that mean nothing.
    if (i > 0 && area[i] < area[i - 1]) corrupt = true;
  }
  if (corrupt) {
    warn("Corrupt header in the %s section.\n", name);
    return 0;
  }
  std::uint64_t cu_list = area[0], tu_list = area[1], addresses = area[2], symbols = area[3], pool = area[4];
  // Two 8-byte fields per entry; the division drops a partial tail, so 40 bytes give 2 units.
  std::uint64_t unit_count = (tu_list - cu_list) / 16;
  std::printf("\nCU table:\n");
  for (std::uint64_t n = 0; n < unit_count; n++) {
    std::uint64_t offset = in.read(cu_list + 16 * n, 8);
    std::uint64_t length = in.read(cu_list + 16 * n + 8, 8);
    // The end shown is inclusive: offset 0x100 and length 0x20 print as 0x100 - 0x11f.
    std::printf("[%3u] 0x%lx - 0x%lx\n", static_cast<unsigned>(n), lu(offset), lu(offset + length - 1));
  }
  std::printf("\nTU table:\n");
  // Three 8-byte fields per entry.
  std::uint64_t type_units = (addresses - tu_list) / 8 / 3;
  for (std::uint64_t n = 0; n < type_units; n++) {
    std::uint64_t at = tu_list + 24 * n;
    std::printf("[%3u] 0x%lx 0x%lx ", static_cast<unsigned>(n), lu(in.read(at, 8)), lu(in.read(at + 8, 8)));
    dwarf_print_vma(in.read(at + 16, 8), 8);
    std::printf("\n");
  }
  std::printf("\nAddress table:\n");
  // An entry is shown while it starts inside the table; its fields are
  // read only where the section has them.
  for (std::uint64_t at = addresses; at < symbols; at += 20) {
    // At least 1, since at is below symbols, which is no larger than the section. A field that
    // does not fit prints as 0.
    std::uint64_t left = section->size - at;
    std::uint64_t low = left >= 8 ? in.read(at, 8) : 0;
    std::uint64_t high = left >= 16 ? in.read(at + 8, 8) : 0;
    std::uint64_t unit = left >= 20 ? in.read(at + 16, 4) : 0;
    dwarf_print_vma(low, 8);
    dwarf_print_vma(high, 8);
    std::printf("%lu\n", lu(unit));
  }
  std::printf("\nSymbol table:\n");
  std::uint64_t slots = (pool - symbols) / 8;
  for (std::uint64_t slot = 0; slot < slots; slot++) {
    std::uint64_t name_offset = in.read(symbols + 8 * slot, 4);
    std::uint64_t vector_offset = in.read(symbols + 8 * slot + 4, 4);
    // An empty slot keeps its number, so the printed numbers can have gaps.
    if (name_offset == 0 && vector_offset == 0) continue;
    print_symbol(in, slot, name_offset, vector_offset, pool, section->size, unit_count);
  }
  return 1;
}
