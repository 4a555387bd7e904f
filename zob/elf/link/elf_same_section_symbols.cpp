// Whether two sections of two ELF inputs define the same symbols: the
// test that lets a discarded link-once copy stand for the kept one.
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/elf_link_services.h"
#include "zob/zob_link.h"

namespace {

// Compares the symbols of two sections by collecting each side's entries, sorting them by name and
// matching name, info and other pairwise. The quick path uses an index kept in each input's file
// info: one block with a header record, group records in ascending section index, then the compact
// symbols of the groups. An index is built at the first comparison that needs it and reused by
// later ones. When memory is to be saved, or an index cannot be built, whole symbol tables are
// scanned instead.
struct group_record {
  const void *first;  // null in record 0
  uint64_t count;     // in record 0, the number of groups
  uint32_t section_index;
};

// The name is an offset into the string table, looked up only when a comparison needs the text.
struct compact_symbol {
  uint64_t name;
  uint8_t info;
  uint8_t other;
};

// The common form of both paths, so one sort and one comparison serve them. The name is borrowed
// from the string table and is not freed with the record.
struct compare_record {
  uint8_t info;
  uint8_t other;
  const char *name;
};

bool is_elf(const zob_section *section) {
  return section->owner != nullptr && zob_elf_is_elf_file(section->owner) &&
         zob_elf_section_data(section) != nullptr;
}

// Entries in the table, the null symbol included: 0x180 bytes at 24 bytes each make 16. An entry
// size of 0 gives 0 instead of a division by zero.
uint64_t symbol_count(zob *z) {
  const zob_elf_file_info *info = zob_elf_info(z);
  uint64_t bytes = zob_elf_backend(z)->class_ops->sym_bytes;
  return bytes == 0 ? 0 : info->symtab_hdr.sh_size / bytes;
}

// The caller owns the array and releases it with free.
zob_elf_symbol_entry *read_symbols(zob *z, uint64_t count) {
  return zob_elf_get_elf_syms(z, &zob_elf_info(z)->symtab_hdr, count, 0, nullptr, nullptr,
                              nullptr);
}

// The group of one section index, or null.
const group_record *find_group(const void *index, uint32_t section_index) {
  const auto *head = static_cast<const group_record *>(index);
  // Record 0 is the header, so the search covers 1 up to and including the group count. With no
  // groups the range is empty and the result null.
  uint64_t low = 1, high = head[0].count + 1;
  while (low < high) {
    uint64_t middle = low + (high - low) / 2;
    if (head[middle].section_index == section_index) return &head[middle];
    if (head[middle].section_index < section_index)
      low = middle + 1;
    else
      high = middle;
  }
  return nullptr;
}

// Names looked up; false when one cannot be.
bool fill_from_group(zob *z, const group_record *group, compare_record *out) {
  const auto *symbols = static_cast<const compact_symbol *>(group->first);
  uint32_t strtab = zob_elf_info(z)->symtab_hdr.sh_link;
  for (uint64_t i = 0; i < group->count; ++i) {
    out[i].info = symbols[i].info;
    out[i].other = symbols[i].other;
    out[i].name = zob_elf_string_at(z, strtab, static_cast<uint32_t>(symbols[i].name));
    if (out[i].name == nullptr) return false;
  }
  return true;
}

// Returns how many symbols were kept, or UINT64_MAX when a name cannot be read. The out array
// needs room for count records, as every symbol may belong to the section.
uint64_t fill_from_symbols(zob *z, const zob_elf_symbol_entry *symbols, uint64_t count,
                           uint32_t section_index, compare_record *out) {
  uint32_t strtab = zob_elf_info(z)->symtab_hdr.sh_link;
  uint64_t filled = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (symbols[i].st_shndx != section_index) continue;
    const char *name = zob_elf_string_at(z, strtab, static_cast<uint32_t>(symbols[i].st_name));
    if (name == nullptr) return UINT64_MAX;
    out[filled++] = {symbols[i].st_info, symbols[i].st_other, name};
  }
  return filled;
}

// Sorts both arrays in place, so the order of the symbols in either input's table does not matter.
bool same_records(compare_record *a, compare_record *b, uint64_t count) {
  std::qsort(a, count, sizeof *a, _zob_elf_sort_by_name);
  std::qsort(b, count, sizeof *b, _zob_elf_sort_by_name);
  for (uint64_t i = 0; i < count; ++i)
    if (a[i].info != b[i].info || a[i].other != b[i].other ||
        std::strcmp(a[i].name, b[i].name) != 0)
      return false;
  return true;
}

bool compare_indexed(zob *z1, uint32_t index1, zob *z2, uint32_t index2) {
  const group_record *g1 = find_group(zob_elf_info(z1)->section_symbol_index, index1);
  const group_record *g2 = find_group(zob_elf_info(z2)->section_symbol_index, index2);
  uint64_t c1 = g1 == nullptr ? 0 : g1->count, c2 = g2 == nullptr ? 0 : g2->count;
  // A missing group counts as 0 symbols, and two empty sections are not called the same: there is
  // nothing to show that they match.
  if (c1 != c2 || c1 == 0) return false;
  auto *a = static_cast<compare_record *>(zob_alloc_heap_array(c1, sizeof(compare_record)));
  auto *b = static_cast<compare_record *>(zob_alloc_heap_array(c1, sizeof(compare_record)));
  bool same = a != nullptr && b != nullptr && fill_from_group(z1, g1, a) &&
              fill_from_group(z2, g2, b) && same_records(a, b, c1);
  std::free(a);
  std::free(b);
  return same;
}

// The arrays are sized for the whole tables because the number of symbols in the section is known
// only after the scan.
bool compare_full(zob *z1, const zob_elf_symbol_entry *s1, uint64_t n1, uint32_t index1, zob *z2,
                  const zob_elf_symbol_entry *s2, uint64_t n2, uint32_t index2) {
  auto *a = static_cast<compare_record *>(zob_alloc_heap_array(n1, sizeof(compare_record)));
  auto *b = static_cast<compare_record *>(zob_alloc_heap_array(n2, sizeof(compare_record)));
  bool same = false;
  if (a != nullptr && b != nullptr) {
    uint64_t c1 = fill_from_symbols(z1, s1, n1, index1, a);
    uint64_t c2 = fill_from_symbols(z2, s2, n2, index2, b);
    // The failure value is ruled out first, since two failed scans would otherwise have equal
    // counts.
    same = c1 != UINT64_MAX && c1 == c2 && c1 != 0 && same_records(a, b, c1);
  }
  std::free(a);
  std::free(b);
  return same;
}

}  // namespace

// The array being sorted holds pointers to symbols, so each argument is a pointer to a pointer.
int _zob_elf_sort_by_section_index(const void *a, const void *b) {
  // A comparison, not a difference: indexes near the reserved range would
  // overflow a subtraction and give the sort an inconsistent order.
  uint32_t x = (*static_cast<const zob_elf_symbol_entry *const *>(a))->st_shndx;
  uint32_t y = (*static_cast<const zob_elf_symbol_entry *const *>(b))->st_shndx;
  return x < y ? -1 : (y < x ? 1 : 0);
}

// Names must not be null; both fill functions give up before the sort if one is.
int _zob_elf_sort_by_name(const void *a, const void *b) {
  return std::strcmp(static_cast<const compare_record *>(a)->name,
                     static_cast<const compare_record *>(b)->name);
}

// Symbols in sections 3, 1, 3, 1, 3 give two groups: head[0].count is 2, head[1] is section 1 with
// two symbols, head[2] is section 3 with three, and the compact symbols start at head + 3. Returns
// null when memory runs out.
void *_zob_elf_build_symbols_by_section_index(zob *z, uint64_t count,
                                              const zob_elf_symbol_entry *symbols) {
  auto **sorted = static_cast<const zob_elf_symbol_entry **>(
      zob_alloc_heap_array(count == 0 ? 1 : count, sizeof(zob_elf_symbol_entry *)));
  if (sorted == nullptr) return nullptr;
  uint64_t kept = 0;
  // Section index 0 marks an undefined symbol, a reference and not a definition, so it stays out
  // of the index.
  for (uint64_t i = 0; i < count; ++i)
    if (symbols[i].st_shndx != 0) sorted[kept++] = &symbols[i];
  std::qsort(sorted, kept, sizeof *sorted, _zob_elf_sort_by_section_index);
  // Groups are counted in a pass of their own because the size of the single block depends on
  // them.
  uint64_t groups = 0;
  for (uint64_t i = 0; i < kept; ++i)
    if (i == 0 || sorted[i]->st_shndx != sorted[i - 1]->st_shndx) ++groups;
  // Both counts are bounded by the symbols read, so the sum cannot overflow.
  uint64_t bytes = (groups + 1) * sizeof(group_record) + kept * sizeof(compact_symbol);
  auto *head = static_cast<group_record *>(zob_alloc(z, bytes));
  if (head == nullptr) {
    std::free(sorted);
    return nullptr;
  }
  auto *records = reinterpret_cast<compact_symbol *>(head + groups + 1);
  head[0] = {nullptr, groups, 0};
  uint64_t group = 0;
  // Uses the same boundary test as the counting pass, so the group records filled here fit the
  // space reserved for them. Each group's count starts at 0 and grows with its symbols, the first
  // included.
  for (uint64_t i = 0; i < kept; ++i) {
    if (i == 0 || sorted[i]->st_shndx != sorted[i - 1]->st_shndx)
      head[++group] = {&records[i], 0, sorted[i]->st_shndx};
    records[i] = {sorted[i]->st_name, sorted[i]->st_info, sorted[i]->st_other};
    ++head[group].count;
  }
  if (group != groups) _zob_assert_fail(__FILE__, __LINE__);
  // The block holds copies and string offsets, with no pointer into symbols, so the caller may
  // free that array as well.
  std::free(sorted);
  return head;
}

bool zob_elf_sections_have_same_symbols(zob_section *first, zob_section *second,
                                        zob_link_job *job) {
  if (!is_elf(first) || !is_elf(second)) return false;
  zob_elf_section_info *d1 = zob_elf_section_data(first), *d2 = zob_elf_section_data(second);
  if (d1->this_hdr.sh_type != d2->this_hdr.sh_type) return false;
  zob *z1 = first->owner, *z2 = second->owner;
  uint32_t index1 = _zob_elf_header_index_of(z1, first);
  uint32_t index2 = _zob_elf_header_index_of(z2, second);
  // Index 0 is the null entry of an ELF section table and cannot stand for a real section.
  if (index1 == 0 || index2 == 0) return false;
  uint64_t n1 = symbol_count(z1), n2 = symbol_count(z2);
  if (n1 == 0 || n2 == 0) return false;
  bool reduce = job != nullptr && job->reduce_memory_overheads;
  zob_elf_file_info *f1 = zob_elf_info(z1), *f2 = zob_elf_info(z2);
  zob_elf_symbol_entry *s1 = nullptr, *s2 = nullptr;
  bool same = false;
  // If building the index fails, it stays null and the symbols just read serve the full
  // comparison.
  if (f1->section_symbol_index == nullptr) {
    s1 = read_symbols(z1, n1);
    if (s1 == nullptr) return false;
    if (!reduce) f1->section_symbol_index = _zob_elf_build_symbols_by_section_index(z1, n1, s1);
  }
  // The second table is needed if either index is missing: to build its own index, or for the full
  // scan that one missing index forces on both sides.
  if (f1->section_symbol_index == nullptr || f2->section_symbol_index == nullptr) {
    s2 = read_symbols(z2, n2);
    if (s2 == nullptr) goto done;
    // An index for the second input is useful only if the first has one, as the two forms are not
    // compared with each other.
    if (f1->section_symbol_index != nullptr && !reduce)
      f2->section_symbol_index = _zob_elf_build_symbols_by_section_index(z2, n2, s2);
  }
  if (f1->section_symbol_index != nullptr && f2->section_symbol_index != nullptr) {
    same = compare_indexed(z1, index1, z2, index2);
  } else {
    // Still null when the first input had its index from an earlier call but the second has none.
    if (s1 == nullptr) s1 = read_symbols(z1, n1);
    if (s1 != nullptr) same = compare_full(z1, s1, n1, index1, z2, s2, n2, index2);
  }
done:
  std::free(s1);
  std::free(s2);
  return same;
}
