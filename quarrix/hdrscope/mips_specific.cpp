// The MIPS display: what the MIPS dynamic tags point at (library list,
// options, conflicts, the primary GOT and the PLT's GOT).
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reading.h"

namespace {

constexpr std::uint32_t SHT_MIPS_OPTIONS = 0x7000000d;

// Collected by scan_dynamic. The three _offset fields are already file offsets, while pltgot,
// jmprel and mips_pltgot stay virtual addresses that the GOT displays translate themselves. Zero
// stands for an absent tag, and show_mips_specific skips parts on that basis.
struct mips_dynamic {
  std::uint64_t plt_rel_size, pltgot, plt_rel_kind, jmprel;
  std::uint64_t conflicts_offset, liblist_offset, local_gotno, conflictno, liblistno, symtabno, gotsym;
  std::uint64_t options_offset, mips_pltgot;
};

// Saturates at UINT64_MAX so that a huge count from the file cannot wrap to a small size. 5
// entries of 20 bytes give 100; 2^62 entries of 4 bytes would wrap to 0 and give UINT64_MAX
// instead.
std::uint64_t checked_product(std::uint64_t count, std::uint64_t size) {
  std::uint64_t bytes;
  return __builtin_mul_overflow(count, size, &bytes) ? UINT64_MAX : bytes;
}

// Walks the entries up to the terminating zero tag or the table's count, whichever comes first. A
// tag that appears twice keeps its last value.
mips_dynamic scan_dynamic(std::FILE *stream) {
  mips_dynamic d{};
  for (std::uint64_t i = 0; i < object.dynamic_count; i++) {
    const dynamic_entry &e = object.dynamic_entries[i];
    if (e.d_tag == 0) break;
    switch (e.d_tag) {
      case 2: d.plt_rel_size = e.d_val; break;
      case 3: d.pltgot = e.d_val; break;
      case 20: d.plt_rel_kind = e.d_val; break;
      case 23: d.jmprel = e.d_val; break;
      case 0x70000008: d.conflicts_offset = address_to_offset(stream, e.d_val, checked_product(d.conflictno, 4)); break;
      case 0x70000009: d.liblist_offset = address_to_offset(stream, e.d_val, checked_product(d.liblistno, 20)); break;
      case 0x7000000a: d.local_gotno = e.d_val; break;
      case 0x7000000b: d.conflictno = e.d_val; break;
      case 0x70000010: d.liblistno = e.d_val; break;
      case 0x70000011: d.symtabno = e.d_val; break;
      case 0x70000013: d.gotsym = e.d_val; break;
      // The resulting offset is only tested against zero, since show_options finds the data
      // through the section table.
      case 0x70000029: d.options_offset = address_to_offset(stream, e.d_val, 0); break;
      case 0x70000032: d.mips_pltgot = e.d_val; break;
      default: break;
    }
  }
  return d;
}

// Must hold before an offset is added to dynamic_strings. It checks where the name starts, not
// where it ends.
bool dynamic_name(std::uint64_t offset) {
  return object.dynamic_strings != nullptr && offset < object.dynamic_strings_length;
}

// A dynamic symbol's name, or the corrupt text with its offset.
void print_symbol_name(std::uint64_t name, int budget) {
  if (dynamic_name(name)) {
    print_name_bounded(budget, object.dynamic_strings + name);
  } else {
    std::printf("<corrupt: %14ld>", static_cast<long>(name));
  }
}

// Each 20-byte record holds five 4-byte fields: name offset, time stamp, checksum, version and
// flags. Record n starts at 20 * n, so the third is at 40. If the read fails the list is left out
// and the other displays go on.
void show_library_list(std::FILE *stream, const mips_dynamic &d) {
  auto *entries = static_cast<unsigned char *>(
      read_object_bytes(nullptr, stream, d.liblist_offset, 20, d.liblistno, "liblist section data"));
  if (entries == nullptr) return;
  std::printf("\nSection '.liblist' contains %lu entries:\n", static_cast<unsigned long>(d.liblistno));
  std::puts("     Library              Time Stamp          Checksum   Version Flags");
  static const struct {
    std::uint64_t bit;
    const char *name;
  } flags[] = {{0x1, " EXACT_MATCH"}, {0x2, " IGNORE_INT_VER"}, {0x4, " REQUIRE_MINOR"},
               {0x8, " EXPORTS"},     {0x10, " DELAY_LOAD"},     {0x20, " DELTA"}};
  for (std::uint64_t n = 0; n < d.liblistno; n++) {
    const unsigned char *e = entries + n * 20;
    std::uint64_t name = elf_read_field(e, 4);
    std::time_t stamp = static_cast<std::time_t>(elf_read_field(e + 4, 4));
    std::tm t{};
    gmtime_r(&stamp, &t);
    char time_text[32];
    std::snprintf(time_text, sizeof time_text, "%04u-%02u-%02uT%02u:%02u:%02u", static_cast<unsigned>(t.tm_year + 1900),
                  static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday),
                  static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec));
    std::printf("%3lu: ", static_cast<unsigned long>(n));
    if (dynamic_name(name)) {
      print_name_bounded(20, object.dynamic_strings + name);
    } else {
      std::printf("<corrupt: %9ld>", static_cast<long>(name));
    }
    std::printf(" %s %#10lx %-7ld", time_text, static_cast<unsigned long>(elf_read_field(e + 8, 4)),
                static_cast<long>(elf_read_field(e + 12, 4)));
    std::uint64_t value = elf_read_field(e + 16, 4);
    if (value == 0) std::printf(" NONE");
    for (const auto &f : flags) {
      if ((value & f.bit) == 0) continue;
      std::printf("%s", f.name);
      // Printed bits are cleared, so what remains is the unnamed part. Flags 0x41 print
      // EXACT_MATCH, leave 0x40 and end the line with it in hex.
      value &= ~f.bit;
    }
    if (value != 0) std::printf(" %#lx", static_cast<unsigned long>(value));
    std::putchar('\n');
  }
  std::free(entries);
}

// Joins the names of the set bits with bars, lowest bit first: 0x5 gives INEX|OFLO. An empty mask
// prints 0.
void show_fpe_mask(unsigned mask) {
  static const char *const names[] = {"INEX", "UFLO", "OFLO", "DIV0", "INVAL"};
  if (mask == 0) {
    std::printf("0");
    return;
  }
  bool first = true;
  for (unsigned b = 0; b < 5; b++) {
    if ((mask & (1u << b)) == 0) continue;
    std::printf("%s%s", first ? "" : "|", names[b]);
    first = false;
  }
}

// Bit b selects names[b]. The names carry their own leading space, so no separator is needed, and
// bits beyond the array print nothing.
template <std::size_t N>
void print_bits(std::uint64_t info, const char *const (&names)[N]) {
  for (std::size_t b = 0; b < N; b++) {
    if ((info & (1ull << b)) != 0) std::printf("%s", names[b]);
  }
}

// One option record: its line and, for every kind but register
// information, its data bytes.
void show_option(const unsigned char *record, std::uint64_t size) {
  // A kind byte, a size byte, a 2-byte section index and a 4-byte info word come before the data
  // at byte 8. The caller must pass a size of at least 8, or size - 8 would wrap to a huge count
  // below.
  unsigned kind = record[0];
  std::uint64_t section = elf_read_field(record + 2, 2);
  std::uint64_t info = elf_read_field(record + 4, 4);
  const unsigned char *data = record + 8;
  static const char *const pad[] = {" PREFIX", " POSTFIX", " SYMBOL"};
  static const char *const hwpatch[] = {" R4KEOP", " R8KPFETCH", " R5KEOP", " R5KCVTL"};
  static const char *const hwand[] = {" R4KEOP_CHECKED", " R4KEOP_CLEAN"};
  switch (kind) {
    case 0: std::printf(" NULL       %d %lx", static_cast<int>(section), static_cast<unsigned long>(info)); break;
    case 1: {
      bool is64 = object.file_header.e_machine == 10;
      std::uint64_t needed = is64 ? 32 : 24;
      if (size - 8 < needed) {
        std::puts(" REGINFO    ");
        return;
      }
      // In the wide layout padding follows the general register mask, so the coprocessor masks
      // start at 8 and gp at 24; in the narrow one they are at 4 and 20. Adding gp's own 8 or 4
      // bytes gives the 32 and 24 needed.
      const unsigned char *masks = data + (is64 ? 8 : 4);
      std::printf(" REGINFO    ");
      if (is64) {
        std::printf("GPR %08lx  GP 0x", static_cast<unsigned long>(elf_read_field(data, 4)));
        std::printf("%016lx\n", static_cast<unsigned long>(elf_read_field(data + 24, 8)));
      } else {
        std::printf("GPR %08lx  GP 0x%lx\n", static_cast<unsigned long>(elf_read_field(data, 4)),
                    static_cast<unsigned long>(elf_read_field(data + 20, 4)));
      }
      std::printf("            CPR0 %08lx  CPR1 %08lx  CPR2 %08lx  CPR3 %08lx\n",
                  static_cast<unsigned long>(elf_read_field(masks, 4)),
                  static_cast<unsigned long>(elf_read_field(masks + 4, 4)),
                  static_cast<unsigned long>(elf_read_field(masks + 8, 4)),
                  static_cast<unsigned long>(elf_read_field(masks + 12, 4)));
      return;
    }
    case 2:
      std::printf(" EXCEPTIONS fpe_min(");
      // The minimum mask sits in bits 0 to 4 of info and the maximum in bits 8 to 12. An info of
      // 0x10201 prints INEX, then UFLO, then PAGE0.
      show_fpe_mask(static_cast<unsigned>(info & 0x1f));
      std::printf(") fpe_max(");
      show_fpe_mask(static_cast<unsigned>((info >> 8) & 0x1f));
      std::printf(")");
      if ((info & 0x10000) != 0) std::printf(" PAGE0");
      if ((info & 0x20000) != 0) std::printf(" SMM");
      if ((info & 0x40000) != 0) std::printf(" FPDBUG");
      if ((info & 0x80000) != 0) std::printf(" DISMISS");
      break;
    case 3: std::printf(" PAD       "); print_bits(info, pad); break;
    case 4: std::printf(" HWPATCH   "); print_bits(info, hwpatch); break;
    case 5: std::printf(" FILL       "); break;
    case 6: std::printf(" TAGS       "); break;
    case 7: std::printf(" HWAND     "); print_bits(info, hwand); break;
    case 8: std::printf(" HWOR      "); print_bits(info, hwand); break;
    case 9:
    case 10:
      std::printf(kind == 9 ? " GP_GROUP  %#06lx  self-contained %#06lx" : " IDENT     %#06lx  self-contained %#06lx",
                  static_cast<unsigned long>(info & 0xffff), static_cast<unsigned long>((info >> 16) & 0xffff));
      break;
    default:
      std::printf(" %3d ???     %d %lx", static_cast<int>(kind), static_cast<int>(section),
                  static_cast<unsigned long>(info));
      break;
  }
  // Bytes outside printable ASCII become three-digit octal escapes, which keeps control characters
  // away from the terminal. A record of exactly 8 bytes has no data and just ends its line.
  for (std::uint64_t i = 0; i < size - 8; i++) {
    unsigned char c = data[i];
    if (c >= 32 && c < 127) {
      std::putchar(c);
    } else {
      std::printf("\\%03o", c);
    }
  }
  std::putchar('\n');
}

// Validates the whole chain of records before printing, because the heading states their number.
// The first section of the type is used, and a missing one only draws a warning.
void show_options(std::FILE *stream) {
  const elf_section_record *section = nullptr;
  for (std::uint32_t i = 0; i < object.file_header.e_shnum && object.section_header_table != nullptr; i++) {
    if (object.section_header_table[i].sh_type == SHT_MIPS_OPTIONS) {
      section = &object.section_header_table[i];
      break;
    }
  }
  if (section == nullptr) {
    warn("No MIPS_OPTIONS header found\n");
    return;
  }
  auto *bytes = static_cast<unsigned char *>(
      read_object_bytes(nullptr, stream, section->sh_offset, 1, section->sh_size, "options"));
  if (bytes == nullptr) return;
  // Records of at least 8 bytes each, none past the section's end.
  std::vector<std::uint64_t> records;
  std::uint64_t at = 0;
  // The second byte of a record is its length, so the walk hops from one to the next. Sizes 40 and
  // 16 in a 56-byte section give starts 0 and 40.
  while (at + 8 <= section->sh_size && records.size() < section->sh_size / 8) {
    std::uint64_t size = bytes[at + 1];
    // A size below 8 could not cover the record header, and zero would keep the walk in place.
    // Records accepted before the bad one are still shown.
    if (size < 8 || size > section->sh_size - at) {
      warn("Invalid size (%lu) of MIPS option at offset 0x%lx\n", static_cast<unsigned long>(size),
           static_cast<unsigned long>(at));
      break;
    }
    records.push_back(at);
    at += size;
  }
  std::printf("\nSection '%s' contains %d entries:\n", section_name_of(section), static_cast<int>(records.size()));
  for (std::uint64_t r : records) show_option(bytes + r, bytes[r + 1]);
  std::free(bytes);
}

// Each entry is one word, an index into the dynamic symbols. Returning 0 makes show_mips_specific
// stop; an index out of range only marks its own row as corrupt.
int show_conflicts(std::FILE *stream, const mips_dynamic &d) {
  if (object.dynamic_symbols == nullptr) {
    error("conflict list found without a dynamic symbol table\n");
    return 0;
  }
  int word = object.class_is_32bit ? 4 : 8;
  auto *bytes = static_cast<unsigned char *>(
      read_object_bytes(nullptr, stream, d.conflicts_offset, static_cast<std::uint64_t>(word), d.conflictno, "conflict"));
  if (bytes == nullptr) return 0;
  std::printf("\nSection '.conflict' contains %lu entries:\n", static_cast<unsigned long>(d.conflictno));
  std::puts("  Num:    Index       Value  Name");
  for (std::uint64_t i = 0; i < d.conflictno; i++) {
    std::uint64_t index = elf_read_field(bytes + i * word, word);
    std::printf("%5lu: %8lu  ", static_cast<unsigned long>(i), static_cast<unsigned long>(index));
    if (index >= object.dynamic_symbol_count) {
      std::printf("<corrupt: %14ld>\n", static_cast<long>(index));
      continue;
    }
    const elf_symbol_record &s = object.dynamic_symbols[index];
    print_value(s.st_value, VALUE_FULL_HEX);
    std::putchar(' ');
    print_symbol_name(s.st_name, 25);
    std::putchar('\n');
  }
  std::free(bytes);
  return 1;
}

// Pairs the bytes read from the file with the virtual address of the first one, so the row
// printers can walk by address. The buffer is borrowed: the function that read it frees it.
struct got_view {
  const unsigned char *data;  // null when unread
  std::uint64_t start, bytes;
  int word;
};

// Prints the word only if all of it lies in the buffer. An address below start wraps to a huge
// position and fails the same test. The placeholder is padded to two characters per byte to keep
// the columns aligned.
void print_stored_value(const got_view &g, std::uint64_t address) {
  std::uint64_t at = address - g.start;
  if (g.data != nullptr && at < g.bytes && g.bytes - at >= static_cast<std::uint64_t>(g.word)) {
    print_value(elf_read_field(g.data + at, g.word), VALUE_LONG_HEX);
  } else {
    std::printf("%*s", g.word * 2, "<unknown>");
  }
}

// Leaves the line open so the caller can add a purpose or symbol columns, and returns the next
// entry's address, which the caller passes to the following call.
std::uint64_t show_got_entry(const got_view &g, std::uint64_t address) {
  std::printf("  ");
  print_value(address, VALUE_LONG_HEX);
  std::putchar(' ');
  // The gp value lies 0x7ff0 past the start and entries are reached by a signed 16-bit offset from
  // it. The first entry is -32752(gp); at 0xfff0 the offset would be 32768, out of range, so the
  // column stays blank from there.
  if (address < g.start + 0xfff0) {
    std::printf("%6d(gp)", static_cast<int>(address - g.start - 0x7ff0));
  } else {
    std::printf("%10s", "");
  }
  std::putchar(' ');
  print_stored_value(g, address);
  return address + g.word;
}

// Works like show_got_entry, with an open line and the next address returned, but has no gp
// column.
std::uint64_t show_plt_got_entry(const got_view &g, std::uint64_t address) {
  std::printf("  ");
  print_value(address, VALUE_LONG_HEX);
  std::putchar(' ');
  print_stored_value(g, address);
  return address + g.word;
}

// Finishes a row begun by either entry printer and ends the line on both paths. The index comes
// from the file, so it is checked before use.
void print_symbol_columns(std::uint64_t index, int budget) {
  if (object.dynamic_symbols == nullptr || index >= object.dynamic_symbol_count) {
    std::printf(" <corrupt: %14ld>\n", static_cast<long>(index));
    return;
  }
  const elf_symbol_record &s = object.dynamic_symbols[index];
  std::putchar(' ');
  print_value(s.st_value, VALUE_LONG_HEX);
  std::printf(" %-7s %3s ", symbol_type_name(s.st_info & 0xf), symbol_section_index_name(s.st_shndx));
  print_symbol_name(s.st_name, budget);
  std::putchar('\n');
}

// Local entries run from pltgot, followed by one entry for each symbol from gotsym up to symtabno.
// With pltgot 0x1000, 4-byte words, 3 local entries, gotsym 5 and symtabno 7, local_end is 0x100c
// and global_end 0x1014. The caller ensures that pltgot and local_gotno are not zero.
int show_primary_got(std::FILE *stream, const mips_dynamic &d) {
  int word = object.class_is_32bit ? 4 : 8;
  int width = object.class_is_32bit ? 8 : 16;
  std::uint64_t local_end = d.pltgot + checked_product(d.local_gotno, word);
  std::uint64_t globals = d.gotsym < d.symtabno ? d.symtabno - d.gotsym : 0;
  std::uint64_t global_end = local_end + checked_product(globals, word);
  // A saturated product or a sum past the top of the address range leaves an end below its start,
  // so the table is given up before any read.
  if (local_end < d.pltgot || global_end < local_end) return 0;
  std::uint64_t bytes = global_end - d.pltgot;
  std::uint64_t offset = address_to_offset(stream, d.pltgot, bytes);
  auto *data = static_cast<unsigned char *>(
      read_object_bytes(nullptr, stream, offset, 1, bytes, "Global Offset Table data"));
  if (data == nullptr) return 0;
  got_view g{data, d.pltgot, bytes, word};
  std::printf("\nPrimary GOT:\n Canonical gp value: ");
  print_value(d.pltgot + 0x7ff0, VALUE_LONG_HEX);
  std::printf("\n\n Reserved entries:\n");
  std::printf("  %*s %10s %*s Purpose\n", width, "Address", "Access", width, "Initial");
  std::uint64_t address = show_got_entry(g, d.pltgot);
  std::puts(" Lazy resolver");
  // The second word is reserved only when its top bit is set, bit 31 or 63 by class; otherwise it
  // is listed as the first local entry. The tests before it make sure that word exists.
  if (address < local_end && bytes >= static_cast<std::uint64_t>(2 * word) &&
      (elf_read_field(data + word, word) >> (8 * word - 1)) != 0) {
    address = show_got_entry(g, address);
    std::puts(" Module pointer (WOX extension)");
  }
  std::putchar('\n');
  if (address < local_end) {
    std::printf(" Local entries:\n  %*s %10s %*s\n", width, "Address", "Access", width, "Initial");
    while (address < local_end) {
      address = show_got_entry(g, address);
      std::putchar('\n');
    }
    std::putchar('\n');
  }
  if (d.gotsym < d.symtabno) {
    std::printf(" Global entries:\n  %*s %10s %*s %*s %-7s %3s %s\n", width, "Address", "Access", width, "Initial",
                width, "Sym.Val.", "Type", "Ndx", "Name");
    // The walk has reached local_end by now, and each symbol takes the next word, so rows and
    // symbols stay in step.
    for (std::uint64_t i = d.gotsym; i < d.symtabno; i++) {
      address = show_got_entry(g, address);
      print_symbol_columns(i, object.class_is_32bit ? 27 : 83);
    }
    std::putchar('\n');
  }
  std::free(data);
  return 1;
}

// Two reserved words come first, then one word for each PLT relocation in order. The relocations
// must be read first because their count gives the table's size: 3 of them with 4-byte words mean
// 5 words, or 20 bytes.
int show_plt_got(std::FILE *stream, const mips_dynamic &d) {
  int word = object.class_is_32bit ? 4 : 8;
  int width = object.class_is_32bit ? 8 : 16;
  elf_reloc_record *relocs = nullptr;
  std::uint64_t count = 0;
  std::uint64_t reloc_offset = address_to_offset(stream, d.jmprel, d.plt_rel_size);
  // Kind 7 is DT_RELA, relocations with an explicit addend; other kinds are read as the form
  // without one.
  int ok = d.plt_rel_kind == 7 ? read_rela_relocs(stream, reloc_offset, d.plt_rel_size, &relocs, &count)
                               : read_rel_relocs(stream, reloc_offset, d.plt_rel_size, &relocs, &count);
  if (!ok) return 0;
  std::uint64_t bytes = checked_product(count + 2, word);
  auto *data = static_cast<unsigned char *>(read_object_bytes(
      nullptr, stream, address_to_offset(stream, d.mips_pltgot, bytes), 1, bytes, "Procedure Linkage Table data"));
  if (data == nullptr) {
    std::free(relocs);
    return 0;
  }
  got_view g{data, d.mips_pltgot, bytes, word};
  std::printf("\nPLT GOT:\n\n Reserved entries:\n  %*s %*s Purpose\n", width, "Address", width, "Initial");
  std::uint64_t address = show_plt_got_entry(g, d.mips_pltgot);
  std::puts(" PLT lazy resolver");
  address = show_plt_got_entry(g, address);
  std::puts(" Module pointer");
  std::printf("\n Entries:\n  %*s %*s %*s %-7s %3s %s\n", width, "Address", width, "Initial", width, "Sym.Val.",
              "Type", "Ndx", "Name");
  for (std::uint64_t i = 0; i < count; i++) {
    address = show_plt_got_entry(g, address);
    std::uint64_t type, symbol;
    relocation_fields(relocs[i], &type, &symbol);
    print_symbol_columns(symbol, object.class_is_32bit ? 38 : 94);
  }
  std::putchar('\n');
  std::free(data);
  std::free(relocs);
  return 1;
}

}  // namespace

// Attributes need no dynamic table; the rest does, and returns 0 without one. Each later part runs
// only if its tags had non-zero values. A failed conflict list or GOT ends the run with 0 and the
// parts after it are not shown, while the library list and the options do not affect the result.
int show_mips_specific(std::FILE *stream) {
  show_mips_attributes(stream);
  if (object.dynamic_entries == nullptr || object.dynamic_count == 0) return 0;
  mips_dynamic d = scan_dynamic(stream);
  if (d.liblist_offset != 0 && d.liblistno != 0 && switches.show_dynamic) show_library_list(stream, d);
  if (d.options_offset != 0) show_options(stream);
  if (d.conflictno != 0 && d.conflicts_offset != 0 && !show_conflicts(stream, d)) return 0;
  if (d.local_gotno != 0 && d.pltgot != 0 && !show_primary_got(stream, d)) return 0;
  if (d.mips_pltgot != 0 && d.jmprel != 0 && d.plt_rel_kind != 0 && d.plt_rel_size != 0 && !show_plt_got(stream, d)) {
    return 0;
  }
  return 1;
}
