// Range lists and location lists: sections without headers of their own,
// walked in the order of the offsets the unit walk collected.
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"

namespace {

// A shift by 64 bits is undefined in C++, so sizes of 8 and above take the full mask directly.
// Size 4 gives 0xffffffff, and size 0 gives 0.
std::uint64_t all_ones(unsigned size) { return size >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1; }

// The format %lx needs an unsigned long, which std::uint64_t is not on every platform. Where
// unsigned long has 32 bits, the upper half of the value is dropped.
unsigned long lx(std::uint64_t value) { return static_cast<unsigned long>(value); }

// What both list displays need before anything is shown; false after the
// message of an empty section or of information that cannot be walked.
bool lists_ready(const dwarf_section_record *section, void *file) {
  const char *name = dwarf_row_name(section);
  if (section->size == 0) {
    std::printf("\nThe %s section is empty.\n", name);
    return false;
  }
  // Both displays read dwarf_unit_table and dwarf_unit_count right after this check, so the table
  // has to be loaded first.
  if (dwarf_load_unit_table(file) == 0) {
    warn("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n", name);
    return false;
  }
  return true;
}

// An entry whose begin is all ones and whose end is not: shown, and its end
// becomes the base for the rest of the list.
bool take_base_address(std::uint64_t begin, std::uint64_t end, unsigned size, std::uint64_t *base) {
  // The mark depends on the address size: with 4-byte addresses, begin 0xffffffff and end 0x1000
  // set the base to 0x1000, and a later pair 0x10, 0x20 is shown as 0x1010, 0x1020. A pair with
  // both halves all ones is left to the caller as an ordinary entry.
  if (begin != all_ones(size) || end == all_ones(size)) return false;
  dwarf_print_vma(begin, size);
  dwarf_print_vma(end, size);
  std::puts("(base address)");
  *base = end;
  return true;
}

// Keeps the unit beside the offset, because sorting by offset mixes the units and a list can only
// be read with its own unit's address size and base. The pointer refers into dwarf_unit_table, so
// the table must stay in place while the work list is in use.
struct range_work {
  std::uint64_t offset;
  const dwarf_unit_info *unit;
};

// One range list from its section offset; the offset where it ended.
std::uint64_t show_range_list(const dwarf_section_record *section, std::uint64_t offset, const dwarf_unit_info &unit) {
  unsigned size = unit.address_size;
  // A local copy, so a base address entry affects the rest of this list and not the next list of
  // the same unit.
  std::uint64_t base = unit.base_address;
  dwarf_cursor in{section->contents + offset, section->contents + section->size};
  while (in.p < in.end) {
    std::uint64_t begin = in.fixed(size);
    // A begin that reaches the end of the section has no end to pair with, so the walk stops
    // without printing a line for it.
    if (in.p >= in.end) break;
    std::uint64_t end = in.fixed(size);
    std::printf("    %8.8lx ", lx(offset));
    // The end mark and the base mark are tested on the stored values. Once the base is added,
    // neither could be recognised.
    if (begin == 0 && end == 0) {
      std::puts("<End of list>");
      break;
    }
    if (take_base_address(begin, end, size, &base)) continue;
    dwarf_print_vma(begin + base, size);
    dwarf_print_vma(end + base, size);
    if (begin == end)
      std::printf("(start == end)");
    else if (begin > end)
      std::printf("(start > end)");
    std::printf("\n");
  }
  // Relative to the section start, like the offset passed in, so the caller can compare it with
  // the start of the next list.
  return static_cast<std::uint64_t>(in.p - section->contents);
}

// What one location list needs from its unit. The frame base flag belongs to the single list, not
// to the whole unit, so this is filled anew for each list shown.
struct loc_unit {
  unsigned address_size;
  unsigned offset_size;
  unsigned version;
  std::uint64_t unit_offset;
  std::uint64_t base_address;
  int have_frame_base;
};

void not_terminated(std::uint64_t list_offset) {
  warn("Location list starting at offset 0x%lx is not terminated.\n", lx(list_offset));
}

// The 2-byte length and the expression after a split or plain entry's
// addresses; false when it runs off the section.
bool show_entry_expression(const dwarf_section_record *section, dwarf_cursor &in, std::uint64_t list_offset,
                           const loc_unit &unit, const char *before_expression, bool ranges_remark,
                           std::uint64_t begin, std::uint64_t end) {
  if (in.end - in.p < 2) {
    not_terminated(list_offset);
    return false;
  }
  std::uint64_t length = in.fixed(2);
  // The length must fit in the bytes that are left, since the expression printer takes it as given
  // and the cursor is later moved by it. A length of 10 with 6 bytes left ends the list with the
  // warning.
  if (length > static_cast<std::uint64_t>(in.end - in.p)) {
    not_terminated(list_offset);
    return false;
  }
  std::printf("%s(", before_expression);
  int used_frame_base = dwarf_show_location_expr(in.p, unit.address_size, unit.offset_size,
                                                 static_cast<int>(unit.version), length, unit.unit_offset, section);
  std::printf(")");
  // The printer reports whether the expression used DW_OP_fbreg, whose offset means nothing
  // without a frame base.
  if (used_frame_base && !unit.have_frame_base) std::printf(" [without DW_AT_frame_base]");
  if (ranges_remark && begin == end)
    std::printf(" (start == end)");
  else if (ranges_remark && begin > end)
    std::printf(" (start > end)");
  std::printf("\n");
  // Moves by the stored length, not by how far the printer came: it stops early at an operation it
  // does not know, and the next entry still starts after the whole expression.
  in.p += length;
  return true;
}

// Walks pairs of addresses, each followed by a counted expression, except for the end pair and the
// base pairs, which have none. The caller must have checked that the address size is readable.
std::uint64_t show_plain_loc_list(const dwarf_section_record *section, std::uint64_t list_offset,
                                  const loc_unit &unit) {
  unsigned size = unit.address_size;
  std::uint64_t base = unit.base_address;
  dwarf_cursor in{section->contents + list_offset, section->contents + section->size};
  for (;;) {
    // Both addresses have to fit before either is read; with 4-byte addresses that takes 8 bytes.
    if (static_cast<std::uint64_t>(in.end - in.p) < 2 * static_cast<std::uint64_t>(size)) {
      not_terminated(list_offset);
      break;
    }
    std::printf("    %8.8lx ", lx(static_cast<std::uint64_t>(in.p - section->contents)));
    std::uint64_t begin = in.fixed(size);
    std::uint64_t end = in.fixed(size);
    if (begin == 0 && end == 0) {
      std::puts("<End of list>");
      break;
    }
    if (take_base_address(begin, end, size, &base)) continue;
    // The addresses print only once the expression is known to fit.
    char addresses[48];
    // Two addresses of 16 hex digits, two spaces and the final null take 35 of the 48 bytes, and
    // snprintf cuts anything longer.
    std::snprintf(addresses, sizeof addresses, "%s %s ", dwarf_vma_to_text(0, begin + base, size),
                  dwarf_vma_to_text(0, end + base, size));
    if (!show_entry_expression(section, in, list_offset, unit, addresses, true, begin, end)) break;
  }
  return static_cast<std::uint64_t>(in.p - section->contents);
}

// Each entry starts with a kind byte that decides how its two values are stored: as an index into
// the address table or as a 4-byte number. Numbers are shown as stored, so the unit's base address
// is not used here.
std::uint64_t show_split_loc_list(const dwarf_section_record *section, std::uint64_t list_offset,
                                  const loc_unit &unit) {
  dwarf_cursor in{section->contents + list_offset, section->contents + section->size};
  for (;;) {
    std::printf("    %8.8lx ", lx(static_cast<std::uint64_t>(in.p - section->contents)));
    if (in.p >= in.end) {
      not_terminated(list_offset);
      break;
    }
    unsigned kind = *in.p++;
    switch (kind) {
      // The position after the zero byte is returned, so the end mark counts as part of the list
      // when the caller looks for holes.
      case 0: std::puts("<End of list>"); return static_cast<std::uint64_t>(in.p - section->contents);
      // This kind has no expression, hence the continue past the expression code below the switch.
      case 1:
        dwarf_print_addr_index(static_cast<unsigned>(in.uleb()));
        std::printf("         ");
        std::puts("(base address selection entry)");
        continue;
      case 2:
        dwarf_print_addr_index(static_cast<unsigned>(in.uleb()));
        dwarf_print_addr_index(static_cast<unsigned>(in.uleb()));
        break;
      case 3:
        dwarf_print_addr_index(static_cast<unsigned>(in.uleb()));
        std::printf("%08x ", static_cast<unsigned>(in.fixed(4)));
        break;
      case 4:
        // Two statements keep the reads in section order; as arguments of a single printf their
        // order would be unspecified.
        std::printf("%08x ", static_cast<unsigned>(in.fixed(4)));
        std::printf("%08x ", static_cast<unsigned>(in.fixed(4)));
        break;
      default:
        // The size of an unknown entry is not known either, so the walk cannot step over it and
        // ends here.
        warn("Unknown location list entry type 0x%x.\n", kind);
        return static_cast<std::uint64_t>(in.p - section->contents);
    }
    // The addresses are already printed, so the prefix is empty. With the remark turned off, 0 and
    // 1 only fill the places of begin and end.
    if (!show_entry_expression(section, in, list_offset, unit, "", false, 0, 1)) break;
  }
  return static_cast<std::uint64_t>(in.p - section->contents);
}

}  // namespace

// Collects the lists of all units, sorts them by offset and shows them in that order. Returns 0
// only when lists_ready refuses; a program without range lists still gives 1.
int dwarf_show_ranges(dwarf_section_record *section, void *file) {
  if (!lists_ready(section, file)) return 0;
  const char *name = dwarf_row_name(section);
  std::vector<range_work> work;
  for (std::uint32_t u = 0; u < dwarf_unit_count; u++) {
    const dwarf_unit_info &unit = dwarf_unit_table[u];
    for (std::uint32_t i = 0; i < unit.range_count; i++) work.push_back({unit.range_offsets[i], &unit});
  }
  // Leaving here also guarantees that work[0] exists below.
  if (work.empty()) {
    std::puts("No range lists in .debug_info section.");
    return 1;
  }
  std::sort(work.begin(), work.end(), [](const range_work &a, const range_work &b) { return a.offset < b.offset; });
  if (dwarf_check_flag && work[0].offset != section->address)
    warn("Range lists in %s section start at 0x%lx\n", name, lx(work[0].offset));
  std::printf("Contents of the %s section:\n\n", name);
  std::puts("    Offset   Begin    End");
  std::uint64_t last_start = 0, last_end = 0;
  for (std::size_t i = 0; i < work.size(); i++) {
    // The collected offsets include the section address: 0x1040 in a section at 0x1000 becomes
    // 0x40. An offset below the address wraps to a huge value and is dropped by the size test
    // further down.
    std::uint64_t offset = work[i].offset - section->address;
    if (dwarf_check_flag && i > 0) {
      if (offset > last_end) {
        warn("There is a hole [0x%lx - 0x%lx] in %s section.\n", lx(last_end), lx(offset), name);
      } else if (offset < last_end) {
        // Several units can name the same list. Its end lies past its own start, so the repeat
        // arrives in this branch and is not an overlap.
        if (offset == last_start) continue;
        warn("There is an overlap [0x%lx - 0x%lx] in %s section.\n", lx(last_end), lx(offset), name);
      }
    }
    // Set before the tests below, so that a list that is skipped counts as an empty stretch at its
    // offset.
    last_start = offset;
    last_end = offset;
    if (offset >= section->size) continue;
    if (!dwarf_size_readable(work[i].unit->address_size)) {
      dwarf_warn_address_size(work[i].unit->address_size, name);
      continue;
    }
    last_end = show_range_list(section, offset, *work[i].unit);
  }
  std::printf("\n");
  return 1;
}

int dwarf_show_loc(dwarf_section_record *section, void *file) {
  if (!lists_ready(section, file)) return 0;
  const char *name = dwarf_row_name(section);
  bool split = dwarf_name_ends_in_dwo(name);
  // The unit count stands for "no unit with lists found yet", as no index can reach it.
  std::uint32_t first_unit = dwarf_unit_count;
  bool ordered = true;
  std::uint64_t previous = 0;
  for (std::uint32_t u = 0; u < dwarf_unit_count; u++) {
    const dwarf_unit_info &unit = dwarf_unit_table[u];
    if (unit.loc_count != 0 && first_unit == dwarf_unit_count) first_unit = u;
    for (std::uint32_t i = 0; i < unit.loc_count; i++) {
      // The previous offset carries over from unit to unit, so one step back anywhere, such as
      // 0x40 followed by 0x10, turns on sorting for every unit. Sorting stays within a unit; the
      // units keep their table order.
      if (unit.loc_offsets[i] < previous) ordered = false;
      previous = unit.loc_offsets[i];
    }
  }
  if (first_unit == dwarf_unit_count) error("No location lists in .debug_info section!\n");
  // The index is tested again because a table without location lists has no first offset to read.
  if (first_unit < dwarf_unit_count && dwarf_unit_table[first_unit].loc_offsets[0] != section->address)
    warn("Location lists in %s section start at 0x%s\n", name,
         dwarf_vma_to_text('x', dwarf_unit_table[first_unit].loc_offsets[0], 0));
  std::printf("Contents of the %s section:\n\n", name);
  std::puts("    Offset   Begin    End      Expression");
  bool seen_list = false;
  std::uint64_t last_end = 0;
  std::vector<std::uint32_t> order;
  for (std::uint32_t u = first_unit; u < dwarf_unit_count; u++) {
    const dwarf_unit_info &unit = dwarf_unit_table[u];
    order.resize(unit.loc_count);
    // Indexes are sorted rather than offsets, because have_frame_base is looked up with the same
    // index. They are refilled for each unit, as the last sort may have shuffled them.
    std::iota(order.begin(), order.end(), 0u);
    if (!ordered)
      std::stable_sort(order.begin(), order.end(), [&unit](std::uint32_t a, std::uint32_t b) {
        return dwarf_compare_offsets(unit.loc_offsets[a], unit.loc_offsets[b]) < 0;
      });
    for (std::uint32_t k = 0; k < unit.loc_count; k++) {
      std::uint32_t j = order[k];
      // Equal offsets are neighbours by now: 0x40, 0x10, 0x40 gives the order 1, 0, 2, and index 2
      // is skipped. The stable sort makes the earliest index the one shown.
      if (k > 0 && unit.loc_offsets[j] == unit.loc_offsets[order[k - 1]]) continue;
      std::uint64_t offset = unit.loc_offsets[j] - section->address;
      // The first list has no predecessor to leave a hole after or to overlap.
      if (seen_list) {
        if (offset > last_end)
          warn("There is a hole [0x%lx - 0x%lx] in .debug_loc section.\n", lx(last_end), lx(offset));
        else if (offset < last_end)
          warn("There is an overlap [0x%lx - 0x%lx] in .debug_loc section.\n", lx(last_end), lx(offset));
      }
      seen_list = true;
      if (offset >= section->size) {
        warn("Offset 0x%lx is bigger than .debug_loc section size.\n", lx(offset));
        continue;
      }
      loc_unit context{unit.address_size, unit.offset_size, unit.version, unit.unit_offset, unit.base_address,
                       unit.have_frame_base[j]};
      // Split entries do not store addresses in the unit's address size, so that size is only
      // checked for plain lists.
      if (split) {
        last_end = show_split_loc_list(section, offset, context);
      } else if (!dwarf_size_readable(unit.address_size)) {
        dwarf_warn_address_size(unit.address_size, name);
        last_end = offset;
      } else {
        last_end = show_plain_loc_list(section, offset, context);
      }
    }
  }
  // If no list was shown, last_end is still 0 and the whole section is reported as unused.
  if (last_end < section->size)
    warn("There are %ld unused bytes at the end of section %s\n", static_cast<long>(section->size - last_end), name);
  std::printf("\n");
  return 1;
}
