// Applying a relocatable object's relocations to the loaded bytes of one of
// its sections, for the relocated hex dump and the debug displays.
#include <cstdlib>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/hdrscope/reading.h"

namespace {

// Patches a section's bytes in place so that a dump of an unlinked object shows the values its
// relocations stand for. relocate_section_contents finds the relocation section aimed at the
// target, loads its records and the linked symbols, picks the machine's row of type numbers, and
// hands the records in file order to apply_relocation. That order matters, because on some
// machines one record notes a symbol that a later one subtracts; this state sits in two file-level
// variables reset at the start of each section. Records that fail a check are reported and leave
// the bytes as they were.
constexpr std::uint32_t SHT_RELA = 4;
constexpr std::uint32_t SHT_REL = 9;
constexpr unsigned STT_SECTION = 3;
// Minus one rather than 0, since 0 is a valid relocation type number and several rows list it.
constexpr int NO = -1;

// The relocation types one machine family writes into debug sections.
struct reloc_kinds {
  unsigned machines[12];  // 0 ends the list
  int none[4];
  // The counts are needed because unused array slots hold 0, which is also a type number: a row
  // with none_count 0 does not treat type 0 as a no-op.
  unsigned none_count;
  int abs32[2];
  unsigned abs32_count;
  int pcrel32, abs64, pcrel64, abs16, abs24;
};

// Columns follow the struct: machines, no-op types and count, 32-bit types and count, then
// pcrel32, abs64, pcrel64, abs16, abs24. In the row for machine 62, types 10 and 2 fill 4 bytes,
// types 1 and 24 fill 8, and 2 and 24 are relative to the place they patch.
constexpr reloc_kinds reloc_kind_table[] = {
    {{2, 18, 43}, {0}, 1, {3, 23}, 2, 6, 54, 46, NO, NO},
    {{3}, {0}, 1, {1}, 1, 2, NO, NO, NO, NO},
    {{6}, {}, 0, {1}, 1, 2, NO, NO, NO, NO},
    {{4}, {0}, 1, {1}, 1, 4, NO, NO, NO, NO},
    {{7, 9, 39, 45, 75, 92, 99, 173, 197, 21569, 33906, 44357}, {}, 0, {1}, 1, NO, NO, NO, NO, NO},
    {{8}, {0}, 1, {2}, 1, NO, 18, NO, NO, NO},
    {{15}, {0}, 1, {1, 41}, 2, 9, 80, 72, NO, NO},
    {{19}, {}, 0, {2}, 1, NO, NO, NO, NO, NO},
    {{20}, {0}, 1, {1}, 1, 26, NO, NO, NO, NO},
    {{21}, {0}, 1, {1}, 1, 26, 38, 44, NO, NO},
    {{22, 41872}, {0}, 1, {4}, 1, 5, 22, 23, NO, NO},
    {{23}, {}, 0, {6}, 1, 13, NO, NO, NO, NO},
    {{36}, {}, 0, {51}, 1, NO, NO, NO, NO, NO},
    {{40}, {0}, 1, {2}, 1, 3, NO, NO, NO, NO},
    {{42}, {0}, 1, {1}, 1, 2, NO, NO, NO, NO},
    {{46, 47, 48}, {}, 0, {1}, 1, NO, NO, NO, 17, NO},
    {{50}, {0}, 1, {101}, 1, NO, 39, 79, NO, NO},
    {{62, 180, 181}, {0}, 1, {10}, 1, 2, 1, 24, NO, NO},
    {{76}, {0}, 1, {3}, 1, NO, NO, NO, NO, NO},
    {{80, 61453}, {}, 0, {4}, 1, NO, NO, NO, NO, NO},
    {{83, 4183}, {}, 0, {1}, 1, NO, NO, NO, 4, NO},
    {{84, 138, 177, 13104, 23205}, {}, 0, {3}, 1, NO, NO, NO, NO, NO},
    {{85, 30288}, {}, 0, {6}, 1, NO, NO, NO, 3, NO},
    {{86, 30326}, {}, 0, {12}, 1, NO, NO, NO, NO, NO},
    {{87, 36992}, {}, 0, {6}, 1, NO, NO, NO, NO, NO},
    {{88}, {0}, 1, {34}, 1, NO, NO, NO, NO, NO},
    {{89}, {0}, 1, {1}, 1, NO, NO, NO, 2, NO},
    {{48879}, {}, 0, {1}, 1, NO, NO, NO, 2, NO},
    {{90, 57005}, {}, 0, {1}, 1, NO, NO, NO, 2, 4},
    {{91}, {}, 0, {1}, 1, NO, NO, NO, NO, NO},
    {{94, 43975}, {0, 17, 18, 19}, 4, {1}, 1, 14, NO, NO, NO, NO},
    {{101, 33303}, {}, 0, {2}, 1, NO, NO, NO, 1, NO},
    {{105}, {}, 0, {1}, 1, NO, NO, NO, 5, NO},  // 2 with MSP430X relocations
    {{4185}, {}, 0, {1}, 1, NO, NO, NO, 5, NO},
    {{106}, {}, 0, {18}, 1, NO, NO, NO, NO, NO},
    {{113}, {0}, 1, {12}, 1, NO, NO, NO, 13, NO},
    {{114}, {}, 0, {15}, 1, NO, NO, NO, NO, NO},
    {{115}, {}, 0, {4}, 1, NO, NO, NO, 3, NO},
    {{116, 18056}, {0}, 1, {3}, 1, NO, NO, NO, 2, NO},
    {{120, 65200}, {}, 0, {3}, 1, NO, NO, NO, 1, NO},
    {{135}, {}, 0, {8}, 1, NO, NO, NO, NO, NO},
    {{140}, {0}, 1, {1}, 1, NO, NO, NO, 2, NO},
    {{174}, {3}, 1, {2}, 1, NO, NO, NO, NO, NO},
    {{183}, {0, 256}, 2, {258}, 1, 261, 257, 260, NO, NO},
    {{188}, {0}, 1, {1}, 1, 4, NO, NO, NO, NO},
    {{189}, {}, 0, {1}, 1, 2, NO, NO, NO, NO},
    {{191}, {0}, 1, {2}, 1, 6, 1, 5, NO, NO},
    {{4643}, {0}, 1, {3}, 1, 6, NO, NO, 5, NO},
    {{9520, 65210}, {}, 0, {2}, 1, NO, NO, NO, NO, NO},
    {{36902}, {0}, 1, {1}, 1, 10, 2, 11, NO, NO},
    {{65211}, {0}, 1, {1}, 1, NO, NO, NO, 9, NO},
    {{65261}, {0}, 1, {1}, 1, NO, NO, NO, NO, NO},
};

// The first row naming the machine wins. A row may fill all 12 slots with no closing 0, as the one
// starting with 7 does, so the array bound ends the search there. Machine 0 is never found,
// because 0 stops a row before the comparison.
const reloc_kinds *kinds_for_machine(unsigned machine) {
  for (const reloc_kinds &row : reloc_kind_table) {
    for (unsigned m : row.machines) {
      if (m == 0) break;
      if (m == machine) return &row;
    }
  }
  return nullptr;
}

bool listed(const int *types, unsigned count, std::uint64_t type) {
  for (unsigned i = 0; i < count; i++) {
    if (static_cast<std::uint64_t>(types[i]) == type) return true;
  }
  return false;
}

bool is_type(int kind, std::uint64_t type) { return kind != NO && static_cast<std::uint64_t>(kind) == type; }

// Two numberings exist for machine 105: a low flags byte of 45 or an e_ident[7] of 0 selects the
// MSP430X one. It changes the 16-bit type and the types that make up a difference pair. Machine
// 4185 never gets true here.
bool uses_msp430x_relocs() {
  const elf_header_record &h = object.file_header;
  return h.e_machine == 105 && ((h.e_flags & 0xff) == 45 || h.e_ident[7] == 0);
}

// Field width of a type: 0 for a type the pass cannot apply.
unsigned field_width(const reloc_kinds &kinds, std::uint64_t type, bool *pc_relative) {
  int abs16 = object.file_header.e_machine == 105 && uses_msp430x_relocs() ? 2 : kinds.abs16;
  *pc_relative = is_type(kinds.pcrel32, type) || is_type(kinds.pcrel64, type);
  if (listed(kinds.abs32, kinds.abs32_count, type) || is_type(kinds.pcrel32, type)) return 4;
  if (is_type(kinds.abs64, type) || is_type(kinds.pcrel64, type)) return 8;
  if (is_type(kinds.abs24, type)) return 3;
  if (is_type(abs16, type)) return 2;
  return 0;
}

// A pending difference symbol of the MN10300 and MSP430 pairs.
struct pending_symbol {
  bool set;
  std::uint64_t index;
};
// Kept per section only: a pair never spans two sections.
pending_symbol saved_diff_symbol_mn10300, saved_diff_symbol_msp430;

// What stays the same while one section's records are applied. It owns nothing:
// relocate_section_contents frees the symbols, and bytes belongs to its caller.
struct relocation_pass {
  const elf_section_record *section;
  const elf_section_record *reloc_section;
  unsigned char *bytes;
  std::uint64_t size;
  const elf_symbol_record *symbols;
  std::uint64_t symbol_count;
};

// The width is compared with the size first, so the subtraction cannot wrap below zero. With size
// 10 and width 4, offsets 0 to 6 pass.
bool offset_fits(const relocation_pass &pass, const elf_reloc_record &r, unsigned width) {
  if (width <= pass.size && r.r_offset <= pass.size - width) return true;
  warn("skipping invalid relocation offset 0x%lx in section %s\n", static_cast<unsigned long>(r.r_offset),
       section_name_of(pass.section));
  return false;
}

bool symbol_fits(const relocation_pass &pass, std::uint64_t symbol) {
  if (symbol < pass.symbol_count) return true;
  warn("skipping invalid relocation symbol index 0x%lx in section %s\n", static_cast<unsigned long>(symbol),
       section_name_of(pass.section));
  return false;
}

// The pair's second half: the difference goes into a field checked like any
// other, and the pending symbol is used up.
void store_difference(const relocation_pass &pass, pending_symbol &pending, const elf_reloc_record &r,
                      std::uint64_t symbol, unsigned width) {
  // The pending mark is cleared before the checks, so a rejected record also ends its pair. With
  // an addend of 4, a symbol at 0x120 and a pending symbol at 0x100, the field receives 0x24.
  std::uint64_t base = pending.index;
  pending.set = false;
  if (!offset_fits(pass, r, width) || !symbol_fits(pass, symbol) || !symbol_fits(pass, base)) return;
  std::uint64_t value = static_cast<std::uint64_t>(r.r_addend) + pass.symbols[symbol].st_value -
                        pass.symbols[base].st_value;
  elf_write_field(pass.bytes + r.r_offset, value, static_cast<int>(width));
}

// True when the relocation belonged to a difference pair and is done.
bool apply_difference_pair(const relocation_pass &pass, const elf_reloc_record &r, std::uint64_t type,
                           std::uint64_t symbol) {
  unsigned machine = object.file_header.e_machine;
  if (machine == 89 || machine == 48879) {
    pending_symbol &pending = saved_diff_symbol_mn10300;
    if (type == 34) return true;
    if (type == 33) {
      pending = {true, symbol};
      return true;
    }
    if (pending.set && (type == 1 || type == 2)) {
      store_difference(pass, pending, r, symbol, type == 1 ? 4 : 2);
      return true;
    }
    if (pending.set) error("Unhandled MN10300 reloc type found after SYM_DIFF reloc");
    return false;
  }
  if (machine == 105 || machine == 4185) {
    pending_symbol &pending = saved_diff_symbol_msp430;
    bool msp430x = uses_msp430x_relocs();
    if (type == 21 || (type == 10 && !msp430x)) {
      pending = {true, symbol};
      return true;
    }
    // Types 1 and 3 can close a pair in either numbering, the others in just one. Type 1 writes 4
    // bytes, the rest 2.
    bool second = type == 1 || type == 3 || (!msp430x && (type == 5 || type == 9)) ||
                  (msp430x && (type == 2 || type == 15));
    if (pending.set && second) {
      store_difference(pass, pending, r, symbol, type == 1 ? 4 : 2);
      return true;
    }
    if (pending.set) error("Unhandled MSP430 reloc type found after SYM_DIFF reloc");
    return false;
  }
  return false;
}

// Types whose RELA addend is added to the value already in the field.
bool rela_keeps_field(std::uint64_t type) {
  switch (object.file_header.e_machine) {
    case 94: return type == 1;
    case 91: case 99: return type == 1;
    case 86: case 30326: return type == 12;
    default: return false;
  }
}

void apply_relocation(const relocation_pass &pass, const reloc_kinds &kinds, const elf_reloc_record &r,
                      std::uint64_t number, bool use_addend) {
  std::uint64_t type, symbol;
  relocation_fields(r, &type, &symbol);
  // Pairs come first, because the types that open them are not in the table and would be reported
  // as unsupported.
  if (apply_difference_pair(pass, r, type, symbol)) return;
  if (listed(kinds.none, kinds.none_count, type)) return;
  bool pc_relative;
  unsigned width = field_width(kinds, type, &pc_relative);
  if (width == 0) {
    warn("unable to apply unsupported reloc type %d to section %s\n", static_cast<int>(type),
         section_name_of(pass.section));
    return;
  }
  if (!offset_fits(pass, r, width) || !symbol_fits(pass, symbol)) return;
  const elf_symbol_record &sym = pass.symbols[symbol];
  unsigned symbol_type = sym.st_info & 0xf;
  // Types up to STT_SECTION are no type, object, function and section. Symbol 0 is the empty
  // symbol used when a relocation names none, so its type is not tested.
  if (symbol != 0 && symbol_type > STT_SECTION) {
    warn("skipping unexpected symbol type %s in %ld'th relocation in section %s\n", symbol_type_name(symbol_type),
         static_cast<long>(number), section_name_of(pass.reloc_section));
    return;
  }
  unsigned char *field = pass.bytes + r.r_offset;
  std::uint64_t addend = use_addend ? static_cast<std::uint64_t>(r.r_addend) : 0;
  // The starting value is the record's addend, the field's present content, or both for the types
  // in rela_keeps_field: a field of 0x10 with an addend of 4 then gives 0x14.
  if (!use_addend || rela_keeps_field(type)) addend += elf_read_field(field, static_cast<int>(width));
  std::uint64_t value = addend + sym.st_value;
  // The field's own place is its offset in the section. With st_value 0x40, addend 4 and r_offset
  // 0x10, an absolute type stores 0x44, a relative one 0x34, and machine 15 takes off 8 more for
  // 0x2c.
  if (pc_relative) {
    value -= r.r_offset;
    if (object.file_header.e_machine == 15) value -= 8;
  }
  elf_write_field(field, value, static_cast<int>(width));
}

}  // namespace

// The target must point into object.section_header_table, since its index comes from pointer
// subtraction. The first non-empty match is returned, and its sh_link is already within the table,
// so the caller can index with it.
const elf_section_record *find_relocation_section(const elf_section_record *target) {
  const elf_header_record &h = object.file_header;
  if (object.section_header_table == nullptr) return nullptr;
  std::uint64_t index = static_cast<std::uint64_t>(target - object.section_header_table);
  for (std::uint32_t i = 0; i < h.e_shnum; i++) {
    const elf_section_record &s = object.section_header_table[i];
    if ((s.sh_type == SHT_REL || s.sh_type == SHT_RELA) && s.sh_info < h.e_shnum && s.sh_info == index &&
        s.sh_size != 0 && s.sh_link < h.e_shnum)
      return &s;
  }
  return nullptr;
}

// The caller's buffer is changed in place and must hold size bytes. Files other than relocatable
// ones (e_type 1), and sections without relocations, return with the bytes untouched.
void relocate_section_contents(std::FILE *stream, const elf_section_record *section, unsigned char *bytes,
                               std::uint64_t size) {
  saved_diff_symbol_mn10300 = saved_diff_symbol_msp430 = {false, 0};
  if (object.file_header.e_type != 1) return;
  const elf_section_record *relocs_at = find_relocation_section(section);
  if (relocs_at == nullptr) return;
  bool rela = relocs_at->sh_type == SHT_RELA;
  elf_reloc_record *relocs = nullptr;
  std::uint64_t count = 0;
  int read = rela ? read_rela_relocs(stream, relocs_at->sh_offset, relocs_at->sh_size, &relocs, &count)
                  : read_rel_relocs(stream, relocs_at->sh_offset, relocs_at->sh_size, &relocs, &count);
  if (!read) return;
  const reloc_kinds *kinds = kinds_for_machine(object.file_header.e_machine);
  if (kinds == nullptr) {
    // Nothing of the section can be relocated, so it is shown as stored.
    error("Missing knowledge of 32-bit reloc types used in DWARF sections of machine number %d\n",
          object.file_header.e_machine);
    std::free(relocs);
    return;
  }
  relocation_pass pass{section, relocs_at, bytes, size, nullptr, 0};
  elf_symbol_record *symbols =
      read_symbol_section(stream, &object.section_header_table[relocs_at->sh_link], &pass.symbol_count);
  pass.symbols = symbols;
  // With a count of 0 symbol_fits refuses each index, so a failed symbol read leads to warnings
  // and not to a null dereference.
  if (symbols == nullptr) pass.symbol_count = 0;
  // SuperH applies its RELA relocations in place.
  bool use_addend = rela && object.file_header.e_machine != 42;
  for (std::uint64_t i = 0; i < count; i++) apply_relocation(pass, *kinds, relocs[i], i, use_addend);
  std::free(symbols);
  std::free(relocs);
}
