// The section header table, the tables found through it, and the section
// groups.
#include <cinttypes>
#include <cstdarg>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/hdrscope/elf_names.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reading.h"

namespace {

// Loads the section header table, prints it, and records in the shared `object` the tables that
// other displays use. display_section_headers reads the headers first, then the section names,
// because the scan and the printed rows look sections up by name; it clears what an earlier run
// found before scan_sections fills it in again. display_section_groups needs the loaded header
// table and builds two linked results: a member list for each group, and an array from section
// number to owning group. What gets printed or queued for dumping depends on `switches` and the
// dwarf_flag_ variables.
constexpr std::uint32_t SHT_SYMTAB = 2;
constexpr std::uint32_t SHT_STRTAB = 3;
constexpr std::uint32_t SHT_RELA = 4;
constexpr std::uint32_t SHT_REL = 9;
constexpr std::uint32_t SHT_DYNSYM = 11;
constexpr std::uint32_t SHT_GROUP = 17;

// Both the letter 'l' in section_flags_text and the longer key under the table hang on this test,
// so a machine added here changes the two together.
bool is_x86_64_family(unsigned machine) { return machine == 62 || machine == 180 || machine == 181; }

// The machines whose sections may be ordered before or after another one.
bool has_ordered_sections(unsigned machine) {
  // The same answer covers the special sh_link names and the ORDERED flag word.
  switch (machine) {
    case 2: case 3: case 6: case 11: case 18: case 43: case 62: case 180: case 181: return true;
    default: return false;
  }
}

// strncmp stops at the end of a shorter text, so a text shorter than the prefix compares unequal
// and is not read past its end.
bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Corrects the entry in the loaded table itself, so later code that divides by or prints
// sh_entsize sees the expected size. A 64-bit symbol table that claims 0 is reported and then
// carries 24.
void check_entry_size(std::uint32_t index, elf_section_record &section, std::uint64_t expected) {
  if (section.sh_entsize == expected) return;
  error("Section %d has invalid sh_entsize of %" PRIx64 "\n", static_cast<int>(index), section.sh_entsize);
  error("(Using the expected size of %d for the rest of this dump)\n", static_cast<int>(expected));
  section.sh_entsize = expected;
}

bool any_dwarf_flag() {
  // Lists just the flags that choose among .debug_ and .zdebug_ names. The trace and .ryl_index
  // flags are left out because wants_debug_dump tests them on their own.
  return dwarf_flag_info || dwarf_flag_abbrevs || dwarf_flag_lines || dwarf_flag_pubnames || dwarf_flag_pubtypes ||
         dwarf_flag_aranges || dwarf_flag_frames || dwarf_flag_macinfo || dwarf_flag_str || dwarf_flag_loc ||
         dwarf_flag_ranges || dwarf_flag_addr || dwarf_flag_cu_index;
}

// Whether the section's name asks for a debug dump under the chosen
// displays.
bool wants_debug_dump(const char *name) {
  // With `all` set, a name that has one of the debug prefixes is accepted whatever follows the
  // prefix.
  bool all = switches.dump_all_debug != 0;
  if ((all || any_dwarf_flag()) && (starts_with(name, ".debug_") || starts_with(name, ".zdebug_"))) {
    // The prefix ".zdebug_" has 8 characters and ".debug_" has 7, so both ".zdebug_info" and
    // ".debug_info" leave "info" to compare.
    const char *rest = name + (name[1] == 'z' ? 8 : 7);
    // Most names are matched by prefix, so "info.dwo" counts as info. The line table is matched
    // exactly or with a following dot, because a plain prefix would also take "line_str", which
    // belongs to the str flag.
    return all || (dwarf_flag_info && (starts_with(rest, "info") || starts_with(rest, "types"))) ||
           (dwarf_flag_abbrevs && starts_with(rest, "abbrev")) ||
           (dwarf_flag_lines && (std::strcmp(rest, "line") == 0 || starts_with(rest, "line."))) ||
           (dwarf_flag_pubnames && starts_with(rest, "pubnames")) ||
           (dwarf_flag_pubtypes && starts_with(rest, "pubtypes")) ||
           (dwarf_flag_aranges && starts_with(rest, "aranges")) ||
           (dwarf_flag_ranges && starts_with(rest, "ranges")) || (dwarf_flag_frames && starts_with(rest, "frame")) ||
           (dwarf_flag_macinfo && (starts_with(rest, "macinfo") || starts_with(rest, "macro"))) ||
           (dwarf_flag_str && starts_with(rest, "str")) || (dwarf_flag_loc && starts_with(rest, "loc")) ||
           (dwarf_flag_addr && starts_with(rest, "addr")) ||
           (dwarf_flag_cu_index && (starts_with(rest, "cu_index") || starts_with(rest, "tu_index")));
  }
  // These names lack the .debug_ prefix, so they need a test of their own, and they follow the
  // info flag.
  if ((all || dwarf_flag_info) && starts_with(name, ".wox.linkonce.wi.")) return true;
  // For this name and the next one only the section's own flag counts; `all` is not looked at.
  if (dwarf_flag_frames && std::strcmp(name, ".eh_frame") == 0) return true;
  if (dwarf_flag_ryl_index && std::strcmp(name, ".ryl_index") == 0) return true;
  if ((all || dwarf_flag_trace_info || dwarf_flag_trace_abbrevs || dwarf_flag_trace_aranges) &&
      starts_with(name, ".trace_")) {
    // Skips the 7 characters of ".trace_". What remains must match exactly, unlike the debug names
    // above.
    const char *rest = name + 7;
    return all || (dwarf_flag_trace_info && std::strcmp(rest, "info") == 0) ||
           (dwarf_flag_trace_abbrevs && std::strcmp(rest, "abbrev") == 0) ||
           (dwarf_flag_trace_aranges && std::strcmp(rest, "aranges") == 0);
  }
  return false;
}

// Starts from the word size of the file class and lets a few machines override it from e_flags. It
// must run after the section names are loaded, because one case looks for a section by name.
void set_eh_address_size() {
  const elf_header_record &h = object.file_header;
  dwarf_eh_address_size = object.class_is_32bit ? 4 : 8;
  switch (h.e_machine) {
    case 8:
    case 10:
      // Only the top four bits of the low 16 count here. The marker section keeps the class size
      // even when those bits match, so a 32-bit file gets 8 only without it.
      if ((h.e_flags & 0xf000) == 0x4000 && find_section_by_name(".vorc_compiled_long32") == nullptr) {
        dwarf_eh_address_size = 8;
      }
      break;
    case 46:
    case 47:
      // Values of this field that are not listed keep the size chosen from the file class.
      switch (h.e_flags & 0xff0000) {
        case 0x800000: case 0x830000: case 0x840000: case 0x860000: dwarf_eh_address_size = 2; break;
        case 0x810000: case 0x820000: case 0x850000: dwarf_eh_address_size = 4; break;
        default: break;
      }
      break;
    case 120:
    case 0xfeb0:
      if ((h.e_flags & 0x7f) == 0x75) dwarf_eh_address_size = 2;
      break;
    default: break;
  }
}

// Finds the tables later displays need and checks the entry sizes.
void scan_sections(std::FILE *stream) {
  const elf_header_record &h = object.file_header;
  // These are the fixed sizes of an ELF symbol entry, 16 bytes in 32-bit files and 24 in 64-bit
  // ones.
  std::uint64_t symbol_size = object.class_is_32bit ? 16 : 24;
  int word = object.class_is_32bit ? 4 : 8;
  for (std::uint32_t i = 0; i < h.e_shnum; i++) {
    elf_section_record &section = object.section_header_table[i];
    const char *name = section_name_of(&section);
    // Inside this switch `continue` goes on to the next section, while `break` falls out to the
    // debug dump test below. A new case must choose between them on purpose.
    switch (section.sh_type) {
      case SHT_DYNSYM:
        // The first table that was read is kept and later ones are reported and skipped. The null
        // test relies on display_section_headers having cleared the pointer before the scan.
        if (object.dynamic_symbols != nullptr) {
          error("File contains multiple dynamic symbol tables\n");
          continue;
        }
        // The size is corrected before the read, since read_symbol_section is handed this same
        // entry.
        check_entry_size(i, section, symbol_size);
        object.dynamic_symbols = read_symbol_section(stream, &section, &object.dynamic_symbol_count);
        continue;
      case SHT_STRTAB:
        // Other string tables are not loaded here, but by their name they may still be wanted as a
        // debug dump.
        if (std::strcmp(name, ".dynstr") != 0) break;
        if (object.dynamic_strings != nullptr) {
          error("File contains multiple dynamic string tables\n");
          continue;
        }
        object.dynamic_strings = static_cast<char *>(
            read_object_bytes(nullptr, stream, section.sh_offset, 1, section.sh_size, "dynamic strings"));
        // A failed read gives length 0, so a check of the form `offset < length` rejects every
        // name offset.
        object.dynamic_strings_length = object.dynamic_strings == nullptr ? 0 : section.sh_size;
        continue;
      case SHT_SYMTAB_SHNDX:
        if (object.extended_index_section != nullptr) {
          error("File contains multiple symtab shndx tables\n");
          continue;
        }
        // Points into section_header_table and owns nothing, so it is valid only as long as that
        // table is.
        object.extended_index_section = &section;
        continue;
      case SHT_SYMTAB: check_entry_size(i, section, symbol_size); continue;
      case SHT_GROUP: check_entry_size(i, section, 4); continue;
      // A REL entry is two words and a RELA entry three: 8 and 12 bytes in 32-bit files, 16 and 24
      // in 64-bit ones.
      case SHT_REL: check_entry_size(i, section, 2 * word); continue;
      case SHT_RELA: check_entry_size(i, section, 3 * word); continue;
      default: break;
    }
    if (wants_debug_dump(name)) add_dump_request_by_number(i, DUMP_DEBUG);
  }
}

// Gives a name to the two link values that stand for a position instead of a section; null means
// the link is an ordinary number.
const char *special_link_name(std::uint32_t link) {
  if (!has_ordered_sections(object.file_header.e_machine)) return nullptr;
  if (link == 0xff00) return "BEFORE";
  if (link == 0xff01) return "AFTER";
  return nullptr;
}

// Picks one of four layouts: 32-bit, wide 64-bit, detailed 64-bit and plain 64-bit over two lines.
// The column widths have to agree with the headings in print_section_table, so change both
// together.
void print_section_row(std::uint32_t i, const elf_section_record &s, bool detailed) {
  const elf_header_record &h = object.file_header;
  bool wide = dwarf_flag_wide != 0;
  std::printf("  [%2u] ", i);
  if (detailed) {
    print_name_bounded(INT_MAX, section_name_of(&s));
    std::printf("\n      ");
  } else {
    print_name_bounded(-17, section_name_of(&s));
  }
  // The normal layout cuts the type at 15 characters to keep the columns in line; the wide one
  // lets a long type run on.
  std::printf(wide ? " %-15s " : " %-15.15s ", section_type_text(s.sh_type));

  if (object.class_is_32bit) {
    print_value(s.sh_addr, VALUE_LONG_HEX);
    std::printf(" %6.6" PRIx64 " %6.6" PRIx64 " %2.2" PRIx64, s.sh_offset, s.sh_size, s.sh_entsize);
    if (detailed) {
      std::printf("  ");
    } else {
      // `detailed` comes from the same switch that section_flags_text reads, so this call gets the
      // short letters and not the words.
      std::printf(" %3s ", section_flags_text(s.sh_flags));
    }
    // A file with more than 0xff00 sections can have a real section under these numbers, so the
    // special names are tried only when the link lies outside the table.
    const char *special = s.sh_link >= h.e_shnum ? special_link_name(s.sh_link) : nullptr;
    if (!detailed) {
      std::printf("%2u %3u %2" PRIu64 "\n", s.sh_link, s.sh_info, s.sh_addralign);
    } else {
      if (special != nullptr) {
        std::printf("<%s> ", special);
      } else {
        std::printf("%2u ", s.sh_link);
      }
      std::printf("%3u %2" PRIu64 "\n", s.sh_info, s.sh_addralign);
    }
    // A link outside the table is reported unless it has a special name. With 30 sections, a link
    // of 29 passes and 30 gives the warning.
    if (s.sh_link >= h.e_shnum && special == nullptr) {
      warn("section %u: sh_link value of %u is larger than the number of sections\n", i, s.sh_link);
    }
  } else if (wide) {
    print_value(s.sh_addr, VALUE_LONG_HEX);
    std::printf(" %6.6" PRIx64 " %6.6" PRIx64 " %2.2" PRIx64, s.sh_offset, s.sh_size, s.sh_entsize);
    if (detailed) {
      std::printf("  ");
    } else {
      std::printf(" %3s ", section_flags_text(s.sh_flags));
    }
    std::printf("%2u %3u ", s.sh_link, s.sh_info);
    std::printf("%2" PRIu64 "\n", s.sh_addralign);
  } else if (detailed) {
    print_value(s.sh_addr, VALUE_LONG_HEX);
    std::printf("  %16.16" PRIx64, s.sh_offset);
    std::printf("  %u\n       ", s.sh_link);
    print_value(s.sh_size, VALUE_LONG_HEX);
    std::printf(" ");
    print_value(s.sh_entsize, VALUE_LONG_HEX);
    std::printf("  %-16u  %" PRIu64 "\n", s.sh_info, s.sh_addralign);
  } else {
    std::printf(" ");
    print_value(s.sh_addr, VALUE_LONG_HEX);
    std::printf("  %8.8" PRIx64, s.sh_offset);
    std::printf("\n       ");
    print_value(s.sh_size, VALUE_LONG_HEX);
    std::printf("  ");
    print_value(s.sh_entsize, VALUE_LONG_HEX);
    std::printf(" %3s ", section_flags_text(s.sh_flags));
    std::printf("     %2u   %3u     %" PRIu64 "\n", s.sh_link, s.sh_info, s.sh_addralign);
  }
  // Detailed rows close with the flags spelled out on a line of their own, which is why the
  // branches above leave the flags column out.
  if (detailed) std::printf("       %s\n", section_flags_text(s.sh_flags));
}

void print_section_table() {
  const elf_header_record &h = object.file_header;
  bool detailed = switches.show_section_details != 0;
  bool wide = dwarf_flag_wide != 0;
  std::puts(h.e_shnum < 2 ? "\nSection Header:" : "\nSection Headers:");
  if (object.class_is_32bit) {
    if (detailed) {
      std::puts("  [Nr] Name");
      std::puts("       Type            Addr     Off    Size   ES   Lk Inf Al");
      std::puts("       Flags");
    } else {
      std::puts("  [Nr] Name              Type            Addr     Off    Size   ES Flg Lk Inf Al");
    }
  } else if (wide) {
    if (detailed) {
      std::puts("  [Nr] Name");
      std::puts("       Type            Address          Off    Size   ES   Lk Inf Al");
      std::puts("       Flags");
    } else {
      std::puts("  [Nr] Name              Type            Address          Off    Size   ES Flg Lk Inf Al");
    }
  } else if (detailed) {
    std::puts("  [Nr] Name");
    std::puts("       Type              Address          Offset            Link");
    std::puts("       Size              EntSize          Info              Align");
    std::puts("       Flags");
  } else {
    std::puts("  [Nr] Name              Type             Address           Offset");
    std::puts("       Size              EntSize          Flags  Link  Info  Align");
  }
  // The rows show sh_entsize as scan_sections left it, with wrong sizes already replaced.
  for (std::uint32_t i = 0; i < h.e_shnum; i++) print_section_row(i, object.section_header_table[i], detailed);
  // The detailed rows spell the flags as words, so the key to the letters is not needed.
  if (detailed) return;
  // The two keys differ only in the entry for 'l', which section_flags_text gives to this family
  // alone.
  if (is_x86_64_family(h.e_machine)) {
    std::puts("Key to Flags:\n"
              "  W (write), A (alloc), X (execute), M (merge), S (strings), l (large)\n"
              "  I (info), L (link order), G (group), T (TLS), E (exclude), x (unknown)\n"
              "  O (extra OS processing required) o (OS specific), p (processor specific)");
  } else {
    std::puts("Key to Flags:\n"
              "  W (write), A (alloc), X (execute), M (merge), S (strings)\n"
              "  I (info), L (link order), G (group), T (TLS), E (exclude), x (unknown)\n"
              "  O (extra OS processing required) o (OS specific), p (processor specific)");
  }
}

// Each entry describes a single bit, because the lookups compare one isolated bit for equality. An
// entry with several bits would never match.
struct flag_word {
  std::uint64_t bit;
  const char *word;
  char letter;
};

// Searched by both output forms, so a bit added here gets its word and its letter at once.
constexpr flag_word common_flags[] = {
    {0x1, "WRITE", 'W'},        {0x2, "ALLOC", 'A'},       {0x4, "EXEC", 'X'},
    {0x10, "MERGE", 'M'},       {0x20, "STRINGS", 'S'},    {0x40, "INFO LINK", 'I'},
    {0x80, "LINK ORDER", 'L'},  {0x100, "OS NONCONF", 'O'}, {0x200, "GROUP", 'G'},
    {0x400, "TLS", 'T'},        {0x80000000, "EXCLUDE", 'E'},
};

// The letters are 0 because only the lookup of words reads this table. These bits lie above the
// low 32, and the letter form shows them as 'x'.
constexpr flag_word openvms_flags[] = {
    {0x100000000, "VMS_GLOBAL", 0},      {0x200000000, "VMS_OVERLAID", 0},
    {0x400000000, "VMS_SHARED", 0},      {0x800000000, "VMS_VECTOR", 0},
    {0x1000000000, "VMS_ALLOC_64BIT", 0}, {0x2000000000, "VMS_PROTECTED", 0},
};

// Expects exactly one set bit. Null tells the caller to collect the bit under a general label
// instead.
const char *flag_word_of(std::uint64_t flag) {
  unsigned machine = object.file_header.e_machine;
  for (const flag_word &f : common_flags) {
    if (f.bit == flag) return f.word;
  }
  if (flag == 0x40000000 && has_ordered_sections(machine)) return "ORDERED";
  if (machine == 50) {
    if (flag == 0x10000000) return "SHORT";
    if (flag == 0x20000000) return "NORECOV";
    // Byte 7 of e_ident is the OS ABI, so these words apply only where both the machine and the
    // ABI match.
    if (object.file_header.e_ident[7] == 13) {
      for (const flag_word &f : openvms_flags) {
        if (f.bit == flag) return f.word;
      }
    }
  }
  return nullptr;
}

// Appends to a fixed buffer, stopping quietly at its end.
__attribute__((format(printf, 3, 4))) void append_text(char **p, char *end, const char *format, ...) {
  // The last byte is kept for the terminator, so once the position reaches it further text is
  // dropped.
  if (*p >= end - 1) return;
  std::va_list args;
  va_start(args, format);
  int n = std::vsnprintf(*p, static_cast<std::size_t>(end - *p), format, args);
  va_end(args);
  // vsnprintf returns the length it wanted to write, not what fitted. With 10 bytes left and 25
  // wanted, the position moves by 9 and stands on the terminator; a negative result leaves it
  // alone.
  if (n > 0) *p += n < end - *p ? n : end - *p - 1;
}

}  // namespace

// Gives the flags as words when section details are shown and as letters otherwise. The result
// lives in one static buffer, so a second call overwrites the first text: print or copy it before
// calling again.
const char *section_flags_text(std::uint64_t flags) {
  static char buffer[1024];
  char *p = buffer;
  char *end = buffer + sizeof buffer;
  unsigned machine = object.file_header.e_machine;
  int field_size = object.class_is_32bit ? 8 : 16;
  // In the letter form zero flags append nothing, and this makes the result an empty string
  // instead of the previous call's text.
  buffer[0] = '\0';

  if (switches.show_section_details) {
    // The raw value always leads, padded to 8 or 16 digits, so zero flags still give "[00000000]:
    // " in a 32-bit file.
    append_text(&p, end, "[%*.*" PRIx64 "]: ", field_size, field_size, flags);
    std::uint64_t os_flags = 0, proc_flags = 0, unknown_flags = 0;
    bool any = false;
    for (std::uint64_t rest = flags; rest != 0;) {
      // Isolates the lowest set bit. For 0x6 this gives 0x2 and then 0x4, so a 32-bit file shows
      // "[00000006]: ALLOC, EXEC".
      std::uint64_t flag = rest & (~rest + 1);
      rest &= ~flag;
      if (const char *word = flag_word_of(flag)) {
        append_text(&p, end, any ? ", %s" : "%s", word);
        any = true;
      } else if (flag & 0x0ff00000) {
        os_flags |= flag;
      } else if (flag & 0xf0000000) {
        proc_flags |= flag;
      } else {
        unknown_flags |= flag;
      }
    }
    // Unnamed bits are printed once per range as a combined mask, after the words. In a 32-bit
    // file 0x300000 becomes "OS (00300000)".
    const std::uint64_t collected[] = {os_flags, proc_flags, unknown_flags};
    const char *labels[] = {"OS", "PROC", "UNKNOWN"};
    for (int k = 0; k < 3; k++) {
      if (collected[k] == 0) continue;
      if (any) append_text(&p, end, ", ");
      append_text(&p, end, "%s (%*.*" PRIx64 ")", labels[k], field_size, field_size, collected[k]);
      any = true;
    }
    return buffer;
  }

  // Takes the bits from the lowest up, so the letters come in bit order: 0x6 becomes "AX".
  for (std::uint64_t rest = flags; rest != 0;) {
    std::uint64_t flag = rest & (~rest + 1);
    rest &= ~flag;
    char letter = 0;
    for (const flag_word &f : common_flags) {
      if (f.bit == flag) letter = f.letter;
    }
    if (letter == 0) {
      // Must come before the 0xf0000000 test, which also covers this bit and would turn it into
      // 'p'.
      if (flag == 0x10000000 && is_x86_64_family(machine)) {
        letter = 'l';
      } else if (flag > 0xffffffff) {
        letter = 'x';
      } else if (flag & 0x0ff00000) {
        letter = 'o';
        // One 'o' stands for the whole range, so 0x300000 gives a single letter.
        rest &= ~static_cast<std::uint64_t>(0x0ff00000);
      } else if (flag & 0xf0000000) {
        letter = 'p';
        // Lower bits are already used up at this point, so this empties `rest` and ends the loop;
        // one 'p' closes the text.
        rest &= 0x0fffffff;
      } else {
        letter = 'x';
      }
    }
    append_text(&p, end, "%c", letter);
  }
  return buffer;
}

// Returns 0 only when the headers cannot be read. A file without sections is not a failure and
// returns 1.
int display_section_headers(std::FILE *stream) {
  const elf_header_record &h = object.file_header;
  if (h.e_shnum == 0) {
    // An offset that points to a table of no entries contradicts itself, so the warning takes the
    // place of the plain message.
    if (h.e_shoff != 0) {
      warn("possibly corrupt ELF file header - it has a non-zero section header offset, but no section headers\n");
    } else if (switches.show_sections) {
      std::puts("\nThere are no sections in this file.");
    }
    return 1;
  }
  // Uses only the file header, so it can be printed before the table is read.
  if (switches.show_sections && !switches.show_file_header) {
    std::printf("There are %d section headers, starting at offset 0x%" PRIx64 ":\n", static_cast<int>(h.e_shnum),
                h.e_shoff);
  }
  // Has to succeed first: the name table, the scan and the printed rows all index
  // section_header_table.
  if (!read_section_headers(stream, h.e_shnum)) return 0;

  // Index 0 means that there is no name table, and an index past the end must not reach the array
  // access below.
  if (h.e_shstrndx != 0 && h.e_shstrndx < h.e_shnum) {
    const elf_section_record &names = object.section_header_table[h.e_shstrndx];
    if (names.sh_size != 0) {
      object.section_name_table = static_cast<char *>(
          read_object_bytes(nullptr, stream, names.sh_offset, 1, names.sh_size, "string table"));
      // The length is non-zero only if the names were really loaded, so the two fields always
      // agree.
      object.section_name_length = object.section_name_table != nullptr ? names.sh_size : 0;
    }
  }

  // Drops what an earlier run found. Without the null values set below, scan_sections would take
  // the old tables for duplicates and skip the new ones.
  std::free(object.dynamic_symbols);
  std::free(object.dynamic_strings);
  std::free(object.syminfo_entries);
  object.dynamic_symbols = nullptr;
  object.dynamic_symbol_count = 0;
  object.dynamic_strings = nullptr;
  object.dynamic_strings_length = 0;
  object.syminfo_entries = nullptr;
  object.syminfo_count = 0;
  // Only cleared and not freed, because it points into the header table.
  object.extended_index_section = nullptr;

  set_eh_address_size();
  // Runs before the printing, since it corrects the entry sizes that the rows show.
  scan_sections(stream);
  if (switches.show_sections) print_section_table();
  return 1;
}

namespace {

// Each non-empty text ends in a space because it is placed straight before "group section". Only
// the unknown form uses the static buffer.
const char *group_flags_text(std::uint32_t flags) {
  static char buffer[32];
  if (flags == 0) return "";
  if (flags == 1) return "COMDAT ";
  std::snprintf(buffer, sizeof buffer, "[<unknown>: 0x%x] ", flags);
  return buffer;
}

// The symbol and string tables of the last group, kept for the next one.
struct group_symbols {
  // The two section pointers are the cache keys. They are compared by address within the header
  // table and own nothing.
  const elf_section_record *symbol_section = nullptr;
  // Owned here and released by the destructor, so the struct is passed by reference: a copy would
  // free the same memory twice.
  elf_symbol_record *symbols = nullptr;
  std::uint64_t symbol_count = 0;
  const elf_section_record *string_section = nullptr;
  char *strings = nullptr;
  std::uint64_t strings_length = 0;

  ~group_symbols() {
    std::free(symbols);
    std::free(strings);
  }
};

// Checks the links of group section i, works out the group's name, and then reads the members into
// `group`. A return before the member loop leaves the group as calloc made it, with no members.
void show_group(std::FILE *stream, std::uint32_t i, group_symbols &cache, section_group *group) {
  const elf_header_record &h = object.file_header;
  const elf_section_record &section = object.section_header_table[i];
  const char *section_name = section_name_of(&section);
  // The range test comes first so that a bad link never indexes the table.
  if (section.sh_link >= h.e_shnum || object.section_header_table[section.sh_link].sh_type != SHT_SYMTAB) {
    error("Bad sh_link in group section `%s'\n", section_name);
    return;
  }
  const elf_section_record *symbol_section = &object.section_header_table[section.sh_link];
  // Groups that share a symbol table read it once. A failed read is remembered too, so the next
  // group with the same link reports the error without reading again.
  if (symbol_section != cache.symbol_section) {
    std::free(cache.symbols);
    cache.symbol_section = symbol_section;
    cache.symbols = read_symbol_section(stream, symbol_section, &cache.symbol_count);
  }
  if (cache.symbols == nullptr) {
    error("Corrupt header in group section `%s'\n", section_name);
    return;
  }
  // sh_info is the number of the symbol that names the group, so it has to lie inside the table
  // just loaded.
  if (section.sh_info >= cache.symbol_count) {
    error("Bad sh_info in group section `%s'\n", section_name);
    return;
  }

  const elf_symbol_record &key = cache.symbols[section.sh_info];
  const char *group_name;
  // Type 3 is a section symbol. The group then takes the name of the section the symbol stands
  // for, and the symbol's own name is not used.
  if ((key.st_info & 0xf) == 3) {
    if (key.st_shndx == 0 || key.st_shndx >= h.e_shnum) {
      error("Bad sh_info in group section `%s'\n", section_name);
      return;
    }
    group_name = section_name_of(&object.section_header_table[key.st_shndx]);
  } else {
    // A link out of range gives null, which leaves the cache without strings, and the name then
    // prints as "<corrupt>".
    const elf_section_record *string_section =
        symbol_section->sh_link < h.e_shnum ? &object.section_header_table[symbol_section->sh_link] : nullptr;
    if (string_section != cache.string_section) {
      std::free(cache.strings);
      // The old strings are forgotten before the read, so a failure leaves length 0 and not a
      // dangling pointer.
      cache.string_section = string_section;
      cache.strings = nullptr;
      cache.strings_length = 0;
      if (string_section != nullptr) {
        cache.strings = static_cast<char *>(
            read_object_bytes(nullptr, stream, string_section->sh_offset, 1, string_section->sh_size, "string table"));
        if (cache.strings != nullptr) cache.strings_length = string_section->sh_size;
      }
    }
    group_name = key.st_name < cache.strings_length ? cache.strings + key.st_name : "<corrupt>";
  }

  auto *data =
      static_cast<unsigned char *>(read_object_bytes(nullptr, stream, section.sh_offset, 1, section.sh_size, "section data"));
  if (data == nullptr) return;
  // The flag word and whole member words only: a short or ragged section
  // must not be read past its end.
  std::uint64_t words = section.sh_size / 4;
  // Without this return, `words - 1` below would wrap round to a huge limit.
  if (words == 0) {
    std::free(data);
    return;
  }
  std::uint32_t flags = static_cast<std::uint32_t>(elf_read_field(data, 4));
  // The first word holds the flags, so 16 bytes with an entry size of 4 make 4 words and 3
  // members.
  std::uint64_t count = section.sh_size / (section.sh_entsize != 0 ? section.sh_entsize : 4);
  count = count == 0 ? 0 : count - 1;
  // An entry size below 4 would claim more members than there are words: 16 bytes at size 1 give
  // 15, cut here to 3.
  if (count > words - 1) count = words - 1;
  if (switches.show_section_groups) {
    std::printf("\n%sgroup section [%5u] `%s' [%s] contains %u sections:\n", group_flags_text(flags), i, section_name,
                group_name, static_cast<unsigned>(count));
    std::puts("   [Index]    Name");
  }

  // Kept across groups and calls, so the message about section 0 appears once at most.
  static bool section_zero_reported = false;
  // Set before the loop, because an error about a repeated member prints the index of the owning
  // group, which may be this one.
  group->section_index = i;
  for (std::uint64_t k = 0; k < count; k++) {
    // Skips the flag word in front of the member numbers.
    std::uint32_t member = static_cast<std::uint32_t>(elf_read_field(data + 4 + 4 * k, 4));
    if (member >= h.e_shnum) {
      error("section [%5u] in group section [%5u] > maximum section [%5u]\n", member, i, h.e_shnum - 1);
      continue;
    }
    // The first group to name a section keeps it; later claims are reported and not added.
    section_group *earlier = object.section_group_of[member];
    if (earlier != nullptr) {
      // Section 0 is the exception: a repeat is reported once and then added all the same.
      if (member != 0) {
        error("section [%5u] in group section [%5u] already in group section [%5u]\n", member, i,
              earlier->section_index);
        continue;
      }
      if (!section_zero_reported) {
        error("section 0 in group section [%5u]\n", earlier->section_index);
        section_zero_reported = true;
      }
    }
    // Allocated before anything is recorded, so running out of memory leaves the array and the
    // member list in step.
    auto *node = static_cast<section_group_member *>(std::malloc(sizeof(section_group_member)));
    if (node == nullptr) {
      error("Out of memory\n");
      break;
    }
    object.section_group_of[member] = group;
    if (switches.show_section_groups) {
      std::printf("   [%5u]   %s\n", member, section_name_of(&object.section_header_table[member]));
    }
    node->section_index = member;
    // Members are put at the front, so the list runs backwards: members 5, 6, 7 are stored as 7,
    // 6, 5.
    node->next = group->members;
    group->members = node;
  }
  std::free(data);
}

}  // namespace

// Needs display_section_headers to have run. Returns 0 when the headers are missing or memory runs
// out; a damaged group only produces messages.
int display_section_groups(std::FILE *stream) {
  const elf_header_record &h = object.file_header;
  if (h.e_shnum == 0) {
    if (switches.show_section_groups) std::puts("\nThere are no sections to group in this file.");
    return 1;
  }
  if (object.section_header_table == nullptr) {
    error("Section headers are not available!\n");
    return 0;
  }
  // One zeroed slot for each section, where null means that the section is in no group. It is
  // allocated even when the file turns out to have no groups.
  object.section_group_of = static_cast<section_group **>(std::calloc(h.e_shnum, sizeof(section_group *)));
  if (object.section_group_of == nullptr) {
    error("Out of memory\n");
    return 0;
  }
  // Counting first lets the table be allocated once. section_group_of keeps pointers into it, so
  // it must not move later.
  std::uint64_t groups = 0;
  for (std::uint32_t i = 0; i < h.e_shnum; i++) {
    if (object.section_header_table[i].sh_type == SHT_GROUP) groups++;
  }
  if (groups == 0) {
    if (switches.show_section_groups) std::puts("\nThere are no section groups in this file.");
    return 1;
  }
  object.group_table = static_cast<section_group *>(std::calloc(groups, sizeof(section_group)));
  if (object.group_table == nullptr) {
    error("Out of memory\n");
    return 0;
  }
  object.group_count = groups;

  // Lives for the whole loop so that neighbouring groups share their tables, and is freed on
  // return.
  group_symbols cache;
  std::uint64_t g = 0;
  for (std::uint32_t i = 0; i < h.e_shnum; i++) {
    if (object.section_header_table[i].sh_type != SHT_GROUP) continue;
    // `g` moves on even when a group is rejected, so the slots stay in the order of the group
    // sections.
    show_group(stream, i, cache, &object.group_table[g++]);
  }
  return 1;
}
