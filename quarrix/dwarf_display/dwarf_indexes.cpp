// The unit and type-unit index sections of split-DWARF packages: shown as
// tables, or read into index sets and a pool of section-number lists that
// belong to one file and go with the rest of its display state.
#include <cstdio>
#include <cstring>
#include <vector>

#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"

namespace {

// What one file's index sections left behind. The pool holds runs of section numbers separated by
// 0 and grows only up to pool_capacity, which read_version1 raises by the size of each section's
// own pool.
struct index_state {
  bool loaded = false;
  std::vector<dwarf_index_set> cu_sets;
  std::vector<dwarf_index_set> tu_sets;
  std::vector<std::uint32_t> pool;
  std::uint64_t pool_capacity = 0;
};
index_state indexes;

constexpr std::uint64_t header_size = 16;

struct index_header {
  std::uint32_t version;
  std::uint32_t columns;
  std::uint32_t used;
  std::uint32_t slots;
};

std::uint32_t read4(const dwarf_section_record *section, std::uint64_t at) {
  // Past the end this gives 0, so a short header can be read and printed before its size is
  // checked.
  if (at >= section->size) return 0;
  return static_cast<std::uint32_t>(dwarf_read_bounded(section->contents + at, 4, section->contents + section->size));
}

const char *section_id_name(std::uint32_t id) {
  static const char *const names[] = {nullptr, "info", "types", "abbrev", "line", "loc", "str_off", "macinfo", "macro"};
  if (id >= 1 && id <= 8) return names[id];
  // Shared by calls with an unnamed id; the text must be used before the next one.
  static char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%u", id);
  return buffer;
}

// Lists of many slots may share one long run of numbers; a full pool is
// reported once per section instead of once per dropped number.
void pool_append(std::uint32_t number, bool *reported) {
  if (indexes.pool.size() >= indexes.pool_capacity) {
    if (!*reported) error("Internal error: out of space in the shndx pool.\n");
    *reported = true;
    return;
  }
  indexes.pool.push_back(number);
}

const char *signature_text(const dwarf_section_record *section, std::uint64_t at, char *buffer) {
  std::uint64_t high = 0, low = 0;
  // Reads eight bytes without a check of its own; the slot count tested in dwarf_read_cu_tu_index
  // keeps the signature inside the section.
  elf_read_field_64(section->contents + at, &high, &low);
  return dwarf_vma64_to_text(high, low, buffer);
}

// Version 1: after the header come 8-byte signatures, one 4-byte list position per slot, then the
// pool of numbers. With 4 slots the pool starts at 16 + 48 = 64. Each used slot's list is followed
// to its 0 and printed or copied into the shared pool.
int read_version1(dwarf_section_record *section, const index_header &header, bool display) {
  const char *name = dwarf_row_name(section);
  std::uint64_t pool_start = header_size + 12 * static_cast<std::uint64_t>(header.slots);
  // Cannot wrap, since the caller has checked that header and slots fit.
  std::uint64_t pool_units = (section->size - pool_start) / 4;
  if (!display) indexes.pool_capacity += pool_units;
  bool full_reported = false;
  for (std::uint32_t slot = 0; slot < header.slots; slot++) {
    std::uint64_t signature_at = header_size + 8 * static_cast<std::uint64_t>(slot);
    // An all-zero signature marks an empty slot.
    if (read4(section, signature_at) == 0 && read4(section, signature_at + 4) == 0) continue;
    std::uint32_t list = read4(section, header_size + 8 * static_cast<std::uint64_t>(header.slots) + 4 * slot);
    char buffer[64];
    if (display)
      std::printf("  [%3d] Signature:  0x%s  Sections: ", static_cast<int>(slot),
                  signature_text(section, signature_at, buffer));
    // The list position is checked before anything of it is read.
    std::uint64_t at = pool_start + 4 * static_cast<std::uint64_t>(list);
    for (;; at += 4) {
      if (at >= section->size || section->size - at < 4) {
        warn("Section %s too small for shndx pool\n", name);
        return 0;
      }
      std::uint32_t number = read4(section, at);
      if (number == 0) break;
      if (display)
        std::printf(" %d", static_cast<int>(number));
      else
        pool_append(number, &full_reported);
    }
    // The closing 0 is stored too; dwarf_find_index_row relies on it to find where a list begins.
    if (display)
      std::printf("\n");
    else
      pool_append(0, &full_reported);
  }
  if (display) std::printf("\n");
  return 1;
}

void print_column_heading(const dwarf_section_record *section, const index_header &header, bool types,
                          std::uint64_t column_header) {
  std::printf("  slot  %-16s  ", types ? "signature" : "dwo_id");
  for (std::uint32_t c = 0; c < header.columns; c++)
    std::printf(" %8s", section_id_name(read4(section, column_header + 4 * static_cast<std::uint64_t>(c))));
  std::printf("\n");
}

// One walk over the offset or the size table.
void walk_table(dwarf_section_record *section, const index_header &header, bool display, bool sizes,
                std::uint64_t column_header, std::uint64_t table, std::vector<dwarf_index_set> *sets) {
  std::uint64_t row_bytes = 4 * static_cast<std::uint64_t>(header.columns);
  for (std::uint32_t slot = 0; slot < header.slots; slot++) {
    std::uint64_t signature_at = header_size + 8 * static_cast<std::uint64_t>(slot);
    std::uint32_t row = read4(section, header_size + 8 * static_cast<std::uint64_t>(header.slots) + 4 * slot);
    // Rows count from 1, and 0 means the slot is unused. The upper test keeps row_at inside the
    // table that read_version2 measured.
    if (row == 0 || row > header.used) continue;
    // With 3 columns a row takes 12 bytes, so row 2 starts 12 bytes into the table.
    std::uint64_t row_at = table + (row - 1) * row_bytes;
    char buffer[64];
    if (display) std::printf("  [%3d] 0x%s", static_cast<int>(slot), signature_text(section, signature_at, buffer));
    dwarf_index_set *set = sets != nullptr && row - 1 < sets->size() ? &(*sets)[row - 1] : nullptr;
    // The signature is the same in both walks, so the offset walk stores it, as raw bytes in
    // section order.
    if (set != nullptr && !sizes) std::memcpy(&set->signature, section->contents + signature_at, 8);
    for (std::uint32_t c = 0; c < header.columns; c++) {
      std::uint32_t value = read4(section, row_at + 4 * static_cast<std::uint64_t>(c));
      if (display) {
        std::printf(" %8d", static_cast<int>(value));
        continue;
      }
      std::uint32_t id = read4(section, column_header + 4 * static_cast<std::uint64_t>(c));
      // The id indexes fixed arrays of dwarf_index_columns entries.
      if (set == nullptr || id >= dwarf_index_columns) continue;
      (sizes ? set->sizes : set->offsets)[id] = value;
    }
    if (display) std::printf("\n");
  }
}

// Version 2: the slots are followed by a row of column ids, an offset table and a size table with
// header.used rows each. Two walks over the same slots print or store first the offsets, then the
// sizes.
int read_version2(dwarf_section_record *section, const index_header &header, bool display) {
  const char *name = dwarf_row_name(section);
  std::uint64_t column_header = header_size + 12 * static_cast<std::uint64_t>(header.slots);
  std::uint64_t left = section->size - column_header;
  std::uint64_t row_bytes = 4 * static_cast<std::uint64_t>(header.columns);
  // Column header, offset table and size table, each size checked against
  // what is left so that nothing overflows.
  bool fits = row_bytes <= left;
  if (fits) left -= row_bytes;
  // Halved because two tables share the rest: with 3 columns and 100 bytes left, 100 / 12 / 2
  // allows 4 rows. Zero columns must not reach the division.
  if (fits && header.columns != 0) fits = header.used <= left / row_bytes / 2;
  if (!fits) {
    warn("Section %s too small for offset and size tables\n", name);
    return 0;
  }
  std::uint64_t offset_table = column_header + row_bytes;
  std::uint64_t size_table = offset_table + header.used * row_bytes;
  bool types = std::strcmp(name, ".debug_tu_index") == 0;
  std::vector<dwarf_index_set> *sets = nullptr;
  if (display) {
    std::printf("  Offset table\n");
    print_column_heading(section, header, types, column_header);
  } else {
    // Loading replaces the previous sets of that kind, so earlier pointers into them go stale.
    sets = types ? &indexes.tu_sets : &indexes.cu_sets;
    // Without columns a row holds no contribution, and the count of used
    // rows is bounded by nothing in the section.
    sets->assign(header.columns != 0 ? header.used : 0, dwarf_index_set{});
  }
  walk_table(section, header, display, false, column_header, offset_table, sets);
  if (display) {
    std::printf("\n");
    std::printf("  Size table\n");
    print_column_heading(section, header, types, column_header);
  }
  walk_table(section, header, display, true, column_header, size_table, sets);
  if (display) std::printf("\n");
  return 1;
}

const dwarf_index_set *find_set(const std::vector<dwarf_index_set> &sets, unsigned column, std::uint64_t offset) {
  for (const dwarf_index_set &set : sets)
    if (set.offsets[column] == offset) return &set;
  return nullptr;
}

}  // namespace

int dwarf_read_cu_tu_index(dwarf_section_record *section, bool display) {
  const char *name = dwarf_row_name(section);
  index_header header{};
  header.version = read4(section, 0);
  header.columns = header.version >= 2 ? read4(section, 4) : 0;
  header.used = read4(section, 8);
  header.slots = read4(section, 12);
  if (display) {
    std::printf("Contents of the %s section:\n\n", name);
    std::printf("  Version:                 %d\n", static_cast<int>(header.version));
    if (header.version > 1) std::printf("  Number of columns:       %d\n", static_cast<int>(header.columns));
    std::printf("  Number of used entries:  %d\n", static_cast<int>(header.used));
    std::printf("  Number of slots:         %d\n\n", static_cast<int>(header.slots));
  }
  // The size test comes first so the subtraction cannot wrap, and dividing avoids overflow in 12 *
  // slots. Both version readers depend on this check.
  if (section->size < header_size || header.slots > (section->size - header_size) / 12) {
    warn("Section %s too small for %d hash table entries\n", name, static_cast<int>(header.slots));
    return 0;
  }
  if (header.version == 1) return read_version1(section, header, display);
  if (header.version == 2) return read_version2(section, header, display);
  if (display) {
    std::puts("  Unsupported version");
    std::printf("\n");
  }
  // An unknown version does not count as a failure.
  return 1;
}

int dwarf_show_cu_tu_index(dwarf_section_record *section, void *) { return dwarf_read_cu_tu_index(section, true); }

void dwarf_load_cu_tu_indexes(void *file) {
  if (indexes.loaded) return;
  // Set before reading, so a section that fails to load is not tried again until the release.
  indexes.loaded = true;
  for (unsigned row : {DWARF_ROW_CU_INDEX, DWARF_ROW_TU_INDEX})
    if (dwarf_host_load_section(row, file)) dwarf_read_cu_tu_index(&dwarf_display_table[row].section, false);
}

// Searches the pool for the number, then walks back to just after the previous 0, or to the pool's
// start. In a pool of 3 5 0 7 9 0, looking up 9 returns the position of 7. The pointer is into the
// pool and ends with the release or a later append that moves it.
const std::uint32_t *dwarf_find_index_row(void *file, std::uint32_t section_number) {
  dwarf_load_cu_tu_indexes(file);
  const std::vector<std::uint32_t> &pool = indexes.pool;
  for (std::size_t i = 0; i < pool.size(); i++) {
    if (pool[i] != section_number) continue;
    std::size_t start = i;
    while (start > 0 && pool[start - 1] != 0) start--;
    return pool.data() + start;
  }
  return nullptr;
}

// Type units are matched by column 2 and others by column 1. Nothing is loaded here: until the
// index sections have been read, the sets are empty and the result is null.
const dwarf_index_set *dwarf_find_index_set(bool types, std::uint64_t offset) {
  return types ? find_set(indexes.tu_sets, 2, offset) : find_set(indexes.cu_sets, 1, offset);
}

// Also clears the loaded flag, so the next load reads the file it is given. Pointers from the find
// functions are dead after this.
void dwarf_release_cu_tu_indexes() { indexes = index_state{}; }
