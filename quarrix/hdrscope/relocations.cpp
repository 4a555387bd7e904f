// The relocation display: every REL and RELA section, or the tables the
// dynamic section describes, one line per relocation.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/hdrscope/elf_names.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reading.h"
#include "quarrix/hdrscope/reloc_names.h"

namespace {

// Prints relocation tables as text, one line per record with offset, info word, type name and
// symbol. display_relocations chooses between two walks: over the section headers, or over the
// tables named by the dynamic tags. Both pass their tables to print_relocation_entries, which
// settles the record form, reads the records, prints the column heading and sends each record to
// print_relocation_line. Symbols and strings are only borrowed there; the section walk keeps the
// last linked table in linked_symbols, and the dynamic walk uses those already stored in object.
// relocation_fields, which splits the info word, also serves the code that applies relocations.
constexpr std::uint32_t SHT_SYMTAB = 2;
constexpr std::uint32_t SHT_RELA = 4;
constexpr std::uint32_t SHT_REL = 9;
constexpr std::uint32_t SHT_DYNSYM = 11;
constexpr unsigned STT_SECTION = 3;
constexpr unsigned STT_IFUNC = 10;

const unsigned rela_machines[] = {
    2, 4, 7, 18, 20, 21, 22, 23, 36, 39, 42, 43, 46, 47, 48, 50, 62, 75, 76, 80, 83, 84, 86, 87, 88, 89, 90,
    94, 101, 105, 106, 113, 114, 120, 138, 140, 173, 174, 177, 180, 181, 183, 188, 189, 191, 197, 4183, 4185,
    4643, 9520, 13104, 21569, 30326, 33303, 36902, 36992, 41872, 43975, 44357, 47787, 48879, 57005, 61453,
    65200, 65210, 65211, 65261};
const unsigned rel_machines[] = {3, 6, 8, 10, 19, 40, 85, 92, 115, 135, 23205, 30288, 33906, 36929};

template <std::size_t N>
bool listed(const unsigned (&machines)[N], unsigned machine) {
  for (unsigned m : machines) {
    if (m == machine) return true;
  }
  return false;
}

// Used when the caller could not tell the record form. A machine in neither list is reported and
// read as REL.
reloc_form form_for_machine(unsigned machine) {
  if (listed(rela_machines, machine)) return RELOC_RELA;
  if (!listed(rel_machines, machine)) warn("Don't know about relocations on this machine architecture\n");
  return RELOC_REL;
}

// The first index is 1 for RELA; the second is 2 for 64-bit objects plus 1 for wide output, so a
// narrow 64-bit RELA table uses [1][2].
const char *const column_headers[2][4] = {
    {" Offset     Info    Type            Sym.Value  Sym. Name",
     " Offset     Info    Type                Sym. Value  Symbol's Name",
     "  Offset          Info           Type           Sym. Value    Sym. Name",
     "    Offset             Info             Type               Symbol's Value  Symbol's Name"},
    {" Offset     Info    Type            Sym.Value  Sym. Name + Addend",
     " Offset     Info    Type                Sym. Value  Symbol's Name + Addend",
     "  Offset          Info           Type           Sym. Value    Sym. Name + Addend",
     "    Offset             Info             Type               Symbol's Value  Symbol's Name + Addend"},
};

const char *const lituse_kinds[] = {"ADDR", "BASE", "BYTOFF", "JSR", "TLSGD", "TLSLDM", "JSRDIRECT"};

void print_type(const char *name, std::uint64_t type) {
  if (name == nullptr) {
    std::printf("unrecognized: %-7lx", static_cast<unsigned long>(type));
  } else {
    // The precision cuts long names to keep the columns aligned: in narrow output the 18
    // characters of R_X86_64_JUMP_SLOT lose their last letter.
    std::printf(dwarf_flag_wide ? "%-22.22s" : "%-17.17s", name);
  }
}

// The sign is carried by the chosen format, each of which takes one unsigned long. Negating as
// unsigned keeps the lowest 64-bit value defined; -16 comes out as a minus sign and hex 10.
void print_signed_addend(std::int64_t addend, const char *negative, const char *positive) {
  std::uint64_t magnitude = addend < 0 ? 0 - static_cast<std::uint64_t>(addend) : static_cast<std::uint64_t>(addend);
  std::printf(addend < 0 ? negative : positive, static_cast<unsigned long>(magnitude));
}

// The name of a nameless section symbol: its section, or the reserved index.
const char *section_symbol_name(std::uint32_t index) {
  // Shared by calls, so the returned text lasts only until the next unknown index is formatted.
  static char buffer[40];
  const elf_header_record &h = object.file_header;
  unsigned osabi = h.e_ident[7];
  // Real sections are tried first. The reserved values below are in widened 32-bit form,
  // 0xfffffff1 where the 16-bit ELF field holds 0xfff1, so st_shndx has to arrive widened.
  if (index < h.e_shnum && object.section_header_table != nullptr) {
    return section_name_of(&object.section_header_table[index]);
  }
  if (index == 0xfffffff1) return "ABS";
  if (index == 0xfffffff2) return "COMMON";
  switch (h.e_machine) {
    case 8:
      if (index == 0xffffff03) return "SCOMMON";
      if (index == 0xffffff04) return "SUNDEF";
      break;
    case 62: case 180: case 181:
      if (index == 0xffffff02) return "LARGE_COMMON";
      break;
    case 50:
      if (index == 0xffffff00 && osabi == 1) return "ANSI_COM";
      if (index == 0xffffff20 && osabi == 13) return "VMS_SYMVEC";
      break;
    case 140:
      if (index == 0xffffff00) return "SCOMMON";
      break;
    default: break;
  }
  std::snprintf(buffer, sizeof buffer, "<section 0x%x>", index);
  return buffer;
}

struct symbol_context {
  const elf_symbol_record *symbols;
  std::uint64_t count;
  const char *strings;
  std::uint64_t strings_length;
};

void print_symbol_part(const elf_reloc_record &r, std::uint64_t symbol_index, const symbol_context &context,
                       bool rela) {
  bool is_32bit = object.class_is_32bit;
  // A table with no linked symbols also lands here when a record has a nonzero symbol index.
  if (context.symbols == nullptr || symbol_index >= context.count) {
    std::printf(" bad symbol index: %08lx", static_cast<unsigned long>(symbol_index));
    return;
  }
  const elf_symbol_record &symbol = context.symbols[symbol_index];
  std::putchar(' ');
  if ((symbol.st_info & 0xf) == STT_IFUNC) {
    const char *name = context.strings == nullptr || symbol.st_name == 0 || symbol.st_name >= context.strings_length
                           ? "??"
                           : context.strings + symbol.st_name;
    int bound = is_32bit ? 8 : 14;
    int printed = print_name_bounded(bound, name);
    // The padding keeps the next column in place: for a 32-bit object a 5-character name gives 5 +
    // 2 + 4 = 11 columns, the same as 8 digits and three spaces. A name using the full bound still
    // gets one space.
    std::printf("()%-*s", printed <= bound ? bound + 1 - printed : 1, " ");
  } else {
    print_value(symbol.st_value, VALUE_LONG_HEX);
    std::printf(is_32bit ? "   " : " ");
  }
  // Reached for indirect functions as well, whose name then appears a second time in the name
  // column.
  if (symbol.st_name != 0) {
    if (context.strings == nullptr) {
      std::printf("<string table index: %3ld>", static_cast<long>(symbol.st_name));
    } else if (symbol.st_name >= context.strings_length) {
      std::printf("<corrupt string table index: %3ld>", static_cast<long>(symbol.st_name));
    } else {
      print_name_bounded(22, context.strings + symbol.st_name);
    }
  } else if ((symbol.st_info & 0xf) == STT_SECTION) {
    print_name_bounded(22, section_symbol_name(symbol.st_shndx));
  } else {
    print_name_bounded(22, "<null>");
  }
  if (rela) print_signed_addend(r.r_addend, " - %lx", " + %lx");
}

void print_mips_extra_type(const char *label, std::uint64_t type) {
  std::printf("%s", label);
  const char *name = type == 255 ? nullptr : mips_reloc_type_text(type);
  print_type(name, type);
}

void print_relocation_line(const elf_reloc_record &r, const symbol_context &context, bool rela) {
  const elf_header_record &h = object.file_header;
  bool is_32bit = object.class_is_32bit;
  if (is_32bit) {
    std::printf("%8.8lx  %8.8lx ", static_cast<unsigned long>(r.r_offset & 0xffffffff),
                static_cast<unsigned long>(r.r_info & 0xffffffff));
  } else {
    std::printf(dwarf_flag_wide ? "%16.16lx  %16.16lx " : "%12.12lx  %12.12lx ", static_cast<unsigned long>(r.r_offset),
                static_cast<unsigned long>(r.r_info));
  }
  std::uint64_t type, symbol_index;
  relocation_fields(r, &type, &symbol_index);
  const char *name = reloc_type_text(h.e_machine, type);
  print_type(name, type);

  // For this type the addend selects a use and is no number to add, so neither symbol nor addend
  // is printed in the usual way. An addend of 3 prints as (JSR). The lower bound matters because
  // r_addend is signed.
  if (h.e_machine == 36902 && rela && name != nullptr && std::strcmp(name, "R_ALPHA_LITUSE") == 0) {
    if (r.r_addend >= 0 && r.r_addend <= 6) {
      std::printf(" (%s)", lituse_kinds[r.r_addend]);
    } else {
      std::printf(" <unknown addend: %lx>", static_cast<unsigned long>(r.r_addend));
    }
  } else if (symbol_index == 0) {
    // Without a symbol the addend stands alone, behind padding that replaces the value column; a
    // REL record adds nothing here.
    if (rela) {
      std::printf("%*c", is_32bit ? 12 : 20, ' ');
      print_signed_addend(r.r_addend, "-%lx", "%lx");
    }
  } else {
    print_symbol_part(r, symbol_index, context, rela);
  }

  if (h.e_machine == 43 && name != nullptr && std::strcmp(name, "R_SPARC_OLO10") == 0) {
    // Bits 8 to 31 of the info word hold a second, signed 24-bit addend. Its top bit is copied
    // upwards, so 0xffffff becomes -1 and prints as all f digits, while 0x10 stays 0x10.
    std::uint64_t data = (r.r_info >> 8) & 0xffffff;
    if ((data & 0x800000) != 0) data |= ~static_cast<std::uint64_t>(0xffffff);
    std::printf(" + %lx", static_cast<unsigned long>(data));
  }
  std::putchar('\n');
  // A 64-bit MIPS record packs three types into the info word; the lowest byte was printed above.
  // Low bits of 0x1203 give type 3, then Type2 0x12 and Type3 0.
  if (!is_32bit && h.e_machine == 8) {
    print_mips_extra_type("                    Type2: ", (r.r_info >> 8) & 0xff);
    print_mips_extra_type("\n                    Type3: ", (r.r_info >> 16) & 0xff);
    std::putchar('\n');
  }
}

// The symbol table a relocation section links to, with its strings.  One
// object often has a relocation section per code section, all linked to the
// same table: it is read once and kept for the next section.
struct linked_symbols {
  std::uint32_t section_index = 0;  // 0: nothing held
  elf_symbol_record *symbols = nullptr;
  std::uint64_t count = 0;
  char *strings = nullptr;
  std::uint64_t strings_length = 0;

  linked_symbols() = default;
  // The struct owns two buffers that its destructor frees, so a copy would free them twice.
  linked_symbols(const linked_symbols &) = delete;
  linked_symbols &operator=(const linked_symbols &) = delete;
  ~linked_symbols() { forget(); }

  void forget() {
    std::free(symbols);
    std::free(strings);
    section_index = 0;
    symbols = nullptr;
    count = 0;
    strings = nullptr;
    strings_length = 0;
  }
};

// Loads the symbols of section index into held, unless they are held
// already; false when they cannot be read.  A string table that could not
// be read is tried again next time, so that every section reports it as it
// would alone.
bool load_linked_symbols(std::FILE *stream, std::uint32_t index, linked_symbols *held) {
  const elf_header_record &h = object.file_header;
  const elf_section_record &symbol_section = object.section_header_table[index];
  // The index has to be nonzero and below e_shnum; the caller checks both. 0 marks an empty holder
  // and would pass for a match.
  if (held->section_index != index) {
    held->forget();
    held->symbols = read_symbol_section(stream, &symbol_section, &held->count);
    if (held->symbols == nullptr) return false;
    held->section_index = index;
  }
  if (held->strings == nullptr && symbol_section.sh_link != 0 && symbol_section.sh_link < h.e_shnum) {
    const elf_section_record &string_section = object.section_header_table[symbol_section.sh_link];
    held->strings = static_cast<char *>(
        read_object_bytes(nullptr, stream, string_section.sh_offset, 1, string_section.sh_size, "string table"));
    held->strings_length = held->strings == nullptr ? 0 : string_section.sh_size;
  }
  return true;
}

// Sections of the object carrying relocations; true when any was dumped.
bool display_section_relocations(std::FILE *stream) {
  const elf_header_record &h = object.file_header;
  bool found = false;
  if (object.section_header_table == nullptr) return false;
  linked_symbols held;
  for (std::uint32_t i = 0; i < h.e_shnum; i++) {
    const elf_section_record &section = object.section_header_table[i];
    if ((section.sh_type != SHT_RELA && section.sh_type != SHT_REL) || section.sh_size == 0) continue;
    std::printf("\nRelocation section ");
    if (object.section_name_table != nullptr) {
      std::printf("'%s'", section_name_of(&section));
    } else {
      std::printf("%d", static_cast<int>(section.sh_name));
    }
    // For the heading only; reading goes by sh_size. A zero entry size gives 0 rather than a
    // division by zero, and 0x48 bytes of 0x18-byte entries give 3.
    std::uint64_t count = section.sh_entsize == 0 ? 0 : section.sh_size / section.sh_entsize;
    std::printf(" at offset 0x%lx contains %lu entries:\n", static_cast<unsigned long>(section.sh_offset),
                static_cast<unsigned long>(count));
    reloc_form form = section.sh_type == SHT_RELA ? RELOC_RELA : RELOC_REL;

    if (section.sh_link == 0 || section.sh_link >= h.e_shnum) {
      print_relocation_entries(stream, section.sh_offset, section.sh_size, nullptr, 0, nullptr, 0, form);
      found = true;
      continue;
    }
    const elf_section_record &symbol_section = object.section_header_table[section.sh_link];
    if (symbol_section.sh_type != SHT_SYMTAB && symbol_section.sh_type != SHT_DYNSYM) continue;
    if (!load_linked_symbols(stream, section.sh_link, &held)) continue;
    print_relocation_entries(stream, section.sh_offset, section.sh_size, held.symbols, held.count, held.strings,
                             held.strings_length, form);
    found = true;
  }
  return found;
}

struct dynamic_reloc_kind {
  const char *name;
  unsigned address_tag;
  unsigned size_tag;
};

// Pairs of dynamic tags, the first for the address and the second for the size in bytes; both
// index object.dynamic_tag_values.
const dynamic_reloc_kind dynamic_reloc_kinds[] = {{"REL", 17, 18}, {"RELA", 7, 8}, {"PLT", 23, 2}};

reloc_form dynamic_kind_form(const dynamic_reloc_kind &kind) {
  if (kind.size_tag == 18) return RELOC_REL;
  if (kind.size_tag == 8) return RELOC_RELA;
  // The PLT table can be of either form; tag 20 says which by holding the tag number 7 for RELA or
  // 17 for REL. With another value the machine decides later, in print_relocation_entries.
  std::uint64_t plt_form = object.dynamic_tag_values[20];
  return plt_form == 7 ? RELOC_RELA : plt_form == 17 ? RELOC_REL : RELOC_UNKNOWN;
}

bool display_dynamic_relocations(std::FILE *stream) {
  bool found = false;
  for (const dynamic_reloc_kind &kind : dynamic_reloc_kinds) {
    std::uint64_t size = object.dynamic_tag_values[kind.size_tag];
    if (size == 0) continue;
    std::uint64_t address = object.dynamic_tag_values[kind.address_tag];
    std::printf("\n'%s' relocation section at offset 0x%lx contains %ld bytes:\n", kind.name,
                static_cast<unsigned long>(address), static_cast<long>(size));
    print_relocation_entries(stream, address_to_offset(stream, address, size), size, object.dynamic_symbols,
                             object.dynamic_symbol_count, object.dynamic_strings, object.dynamic_strings_length,
                             dynamic_kind_form(kind));
    found = true;
  }
  // For this machine and OS ABI pair display_image_relocations is asked too, after the tagged
  // tables, and its result alone can make found true.
  if (object.file_header.e_machine == 50 && object.file_header.e_ident[7] == 13 &&
      display_image_relocations(stream)) {
    found = true;
  }
  return found;
}

}  // namespace

// In 64-bit objects machines 8 and 43 use just the low byte as the type, because the bytes above
// it carry further types or a second addend; others use the low 32 bits.
std::uint64_t relocation_type_of(std::uint64_t info) {
  unsigned machine = object.file_header.e_machine;
  if (machine == 8 || machine == 43) return info & 0xff;
  return info & 0xffffffff;
}

// A 32-bit info word of 0x00000502 gives symbol 5 and type 2; a 64-bit one has the symbol in its
// upper half. Display and patching share this split, so a change affects both.
void relocation_fields(const elf_reloc_record &r, std::uint64_t *type, std::uint64_t *symbol) {
  bool is_32bit = object.class_is_32bit;
  *type = is_32bit ? (r.r_info & 0xff) : relocation_type_of(r.r_info);
  *symbol = is_32bit ? (r.r_info & 0xffffffff) >> 8 : r.r_info >> 32;
}

// The caller keeps ownership of symbols and strings. When the records cannot be read it returns
// before the column heading; a RELOC_UNKNOWN form is settled by machine first.
void print_relocation_entries(std::FILE *stream, std::uint64_t offset, std::uint64_t size,
                              const elf_symbol_record *symbols, std::uint64_t symbol_count, const char *strings,
                              std::uint64_t strings_length, reloc_form form) {
  if (form == RELOC_UNKNOWN) form = form_for_machine(object.file_header.e_machine);
  bool rela = form == RELOC_RELA;
  elf_reloc_record *relocs = nullptr;
  std::uint64_t count = 0;
  int read = rela ? read_rela_relocs(stream, offset, size, &relocs, &count)
                  : read_rel_relocs(stream, offset, size, &relocs, &count);
  if (!read) return;
  std::puts(column_headers[rela ? 1 : 0][(object.class_is_32bit ? 0 : 2) + (dwarf_flag_wide ? 1 : 0)]);
  symbol_context context{symbols, symbol_count, strings, strings_length};
  for (std::uint64_t i = 0; i < count; i++) print_relocation_line(relocs[i], context, rela);
  std::free(relocs);
}

int display_relocations(std::FILE *stream) {
  if (switches.use_dynamic_info) {
    if (!display_dynamic_relocations(stream)) std::puts("\nThere are no dynamic relocations in this file.");
  } else if (!display_section_relocations(stream)) {
    std::puts("\nThere are no relocations in this file.");
  }
  return 1;
}
