// The bsd, sysv and posix output formats, the number formats -t changes and
// the printing of one symbol line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/symtell/symtell.h"
#include "quarrix/tools/tool_helpers.h"
#include "zob/zob_demangle.h"

namespace {

// Modifiable: -t replaces the conversion letter, the last character.
char value_format_32[] = "%08lx";
char value_format_64[] = "%016lx";
char stab_other_format[] = "%02x";
char stab_desc_format[] = "%04x";

// set_radix walks this list, so a number format missing here would keep printing hexadecimal after
// -t.
char *const number_formats[] = {value_format_32, value_format_64, stab_other_format,
                                stab_desc_format};

void print_blanks(int count) { std::printf("%*s", count, ""); }

// Blank columns use this width so that they line up with the 8 or 16 digits print_symbol_value
// writes at print widths 32 and 64.
int value_column_width() { return symtell.print_width == 64 ? 16 : 8; }

// Names can be null, and neither a %s conversion nor the string functions accept null, so an empty
// text stands in.
const char *name_of(const char *name) { return name != nullptr ? name : ""; }

uint64_t line_size(const symbol_line_info *line) {
  // An ELF entry wins even when its st_size is 0; the size from the size sort counts only for
  // symbols without an entry.
  const zob_elf_symbol_entry *entry = line->elf_entry;
  return entry != nullptr ? entry->st_size : line->size;
}

void print_stab_number(const char *format, unsigned value) { std::printf(format, value); }

// ---------------------------------------------------------------------------
// Headings

void bsd_object_name(const char *file_name) {
  // The heading is dropped when print_file_name is set, because bsd_file_prefix then puts the name
  // on each line.
  if (symtell.filename_per_file && !symtell.print_file_name) std::printf("\n%s:\n", file_name);
}

void bsd_archive_name(const char *archive_name) {
  if (symtell.filename_per_file) std::printf("\n%s:\n", archive_name);
}

void bsd_member_name(const char *, const char *member_name) {
  if (!symtell.print_file_name) std::printf("\n%s:\n", member_name);
}

void sysv_header_line() {
  if (symtell.print_width == 32)
    std::fputs("Name                  Value   Class        Type         Size     Line  Section\n\n",
               stdout);
  else
    std::fputs("Name                  Value           Class        Type         Size             "
               "Line  Section\n\n",
               stdout);
}

const char *sysv_heading_start() {
  return symtell.undefined_only ? "\n\nUndefined symbols from " : "\n\nSymbols from ";
}

void sysv_object_name(const char *file_name) {
  std::printf("%s%s:\n\n", sysv_heading_start(), file_name);
  sysv_header_line();
}

// Prints nothing, since sysv_member_name puts the archive name into each member's own heading.
void sysv_archive_name(const char *) {}

void sysv_member_name(const char *archive_name, const char *member_name) {
  std::printf("%s%s[%s]:\n\n", sysv_heading_start(), archive_name, member_name);
  sysv_header_line();
}

void posix_object_name(const char *file_name) {
  if (symtell.filename_per_file && !symtell.print_file_name) std::printf("%s:\n", file_name);
}

void posix_archive_name(const char *) {}

void posix_member_name(const char *archive_name, const char *member_name) {
  if (!symtell.print_file_name) std::printf("%s[%s]:\n", archive_name, member_name);
}

// With an archive the prefix reads "lib.a:member.o:", without one just "member.o:"; no blank
// follows, as the details come straight after.
void bsd_file_prefix(zob *archive, zob *file) {
  if (!symtell.print_file_name) return;
  if (archive != nullptr) std::printf("%s:", archive->filename);
  std::printf("%s:", file->filename);
}

void posix_file_prefix(zob *archive, zob *file) {
  if (!symtell.print_file_name) return;
  if (archive != nullptr)
    std::printf("%s[%s]: ", archive->filename, file->filename);
  else
    std::printf("%s: ", file->filename);
}

// ---------------------------------------------------------------------------
// Symbol details

void bsd_details(const symbol_line_info *line, zob *file) {
  const zob_symbol_listing &info = line->summary;
  uint64_t size = line_size(line);
  // An undefined symbol has no address, so blanks fill the value column and the type letter stays
  // aligned with the other lines.
  if (zob_is_undefined_class(info.type)) {
    // In a size-sorted listing without print_size, the first column holds the size in place of the
    // address. With print_size set, the address stays there and the size gets its own column
    // below.
    print_blanks(value_column_width());
  } else if (symtell.sort_order == SORT_BY_SIZE && !symtell.print_size) {
    print_symbol_value(size);
  } else {
    print_symbol_value(info.value);
  }
  if (symtell.print_size && size != 0) {
    std::putchar(' ');
    print_symbol_value(size);
  }
  std::putchar(' ');
  std::putchar(info.type);
  if (info.type == '-') {
    std::putchar(' ');
    // The cast keeps the low byte, so hexadecimal output never exceeds two digits: 0xff prints as
    // "ff".
    print_stab_number(stab_other_format, static_cast<uint8_t>(info.stab_other));
    std::putchar(' ');
    print_stab_number(stab_desc_format, static_cast<uint16_t>(info.stab_desc));
    std::printf(" %5s", name_of(info.stab_name));
  }
  print_symbol_name(" %s", info.name, file);
}

// Types 7 to 15 carry their number; the longest text fits with room.
const char *sysv_type_text(unsigned type) {
  static constexpr const char *named[] = {"NOTYPE", "OBJECT", "FUNC", "SECTION",
                                          "FILE",   "COMMON", "TLS"};
  // The buffer is shared by all calls, so the returned text must be used before the next call;
  // sysv_details prints it at once.
  static char buffer[48];
  if (type < 7) return named[type];
  // Types 7 to 9 are unknown, 10 to 12 belong to the OS and 13 to 15 to the processor. Type 13
  // gives "<processor specific>: 13", 24 characters.
  const char *kind = type <= 9 ? "<unknown>" : type <= 12 ? "<OS specific>" : "<processor specific>";
  std::snprintf(buffer, sizeof buffer, "%s: %u", kind, type);
  return buffer;
}

void sysv_details(const symbol_line_info *line, zob *file) {
  const zob_symbol_listing &info = line->summary;
  const zob_elf_symbol_entry *entry = line->elf_entry;
  print_symbol_name("%-20s|", info.name, file);
  if (zob_is_undefined_class(info.type))
    print_blanks(value_column_width());
  else
    print_symbol_value(info.value);
  std::printf("|   %c  |", info.type);
  // A stab line puts the stab name in the Type column and the desc number in the Size column, then
  // ends with an empty section column.
  if (info.type == '-') {
    std::printf("%18s|  ", name_of(info.stab_name));
    print_stab_number(stab_desc_format, static_cast<uint16_t>(info.stab_desc));
    std::fputs("|     |", stdout);
    return;
  }
  // The low four bits of st_info hold the ELF type, so 0x12 gives 2, "FUNC". The mask also keeps
  // the argument within the 0 to 15 that sysv_type_text handles.
  if (entry != nullptr)
    std::printf("%18s|", sysv_type_text(entry->st_info & 0xf));
  else
    std::fputs("                  |", stdout);
  uint64_t size = line_size(line);
  if (size != 0)
    print_symbol_value(size);
  else
    print_blanks(value_column_width());
  if (entry != nullptr) {
    const zob_symbol *symbol = line->symbol;
    std::printf("|     |%s", symbol->section != nullptr ? name_of(symbol->section->name) : "");
  } else {
    std::fputs("|     |", stdout);
  }
}

void posix_details(const symbol_line_info *line, zob *file) {
  const zob_symbol_listing &info = line->summary;
  print_symbol_name("%s ", info.name, file);
  std::printf("%c ", info.type);
  // Undefined symbols get eight blanks at either print width, and the line's details end there
  // without a size.
  if (zob_is_undefined_class(info.type)) {
    print_blanks(8);
    return;
  }
  print_symbol_value(info.value);
  std::putchar(' ');
  uint64_t size = line_size(line);
  if (size != 0) print_symbol_value(size);
}

}  // namespace

// The rows must follow symtell_format_index, which indexes this table. The sysv row shares the bsd
// file prefix.
const symbol_output_format symbol_output_formats[3] = {
    {bsd_object_name, bsd_archive_name, bsd_member_name, bsd_file_prefix, bsd_details},
    {sysv_object_name, sysv_archive_name, sysv_member_name, bsd_file_prefix, sysv_details},
    {posix_object_name, posix_archive_name, posix_member_name, posix_file_prefix, posix_details},
};

bool select_output_format(const char *name) {
  // Only the first letter counts, so "bsd" and "B" choose the same format. An empty name reaches
  // the default case and leaves the current format in place.
  switch (name[0]) {
    case 'b':
    case 'B':
      symtell.format = &symbol_output_formats[FORMAT_BSD];
      return true;
    case 's':
    case 'S':
      symtell.format = &symbol_output_formats[FORMAT_SYSV];
      return true;
    case 'p':
    case 'P':
      symtell.format = &symbol_output_formats[FORMAT_POSIX];
      return true;
    default:
      return false;
  }
}

bool set_radix(char letter) {
  if (letter == 'x') return true;
  if (letter != 'd' && letter != 'o') return false;
  // Only the last character changes, so padding and length modifier survive: 'o' turns "%08lx"
  // into "%08lo" and "%02x" into "%02o". The change lasts for the whole run.
  for (char *format : number_formats) format[std::strlen(format) - 1] = letter;
  return true;
}

void set_print_width(zob *file) {
  int bits = zob_target_address_bits(file);
  // When the library gives no address size (-1), the target's name decides: one containing "64",
  // or exactly "mmo", means 64 bits, and the rest mean 32.
  if (bits == -1) {
    const char *name = file->target->target_name;
    bits = std::strstr(name, "64") != nullptr || std::strcmp(name, "mmo") == 0 ? 64 : 32;
  }
  symtell.print_width = bits;
}

namespace {

// The common case without -t, written without parsing the format: a large
// listing spends most of its time here.
void print_hex_digits(uint64_t value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  char text[16];
  // Digits are filled from the right, lowest four bits first: 0x1a3 with 8 digits puts '3', 'a'
  // and '1' in the last three places and '0' in the rest. The buffer limits digits to 16.
  for (int i = digits - 1; i >= 0; i--, value >>= 4) text[i] = hex[value & 0xf];
  std::fwrite(text, 1, static_cast<size_t>(digits), stdout);
}

}  // namespace

// Needs set_print_width to have run, as a width other than 32 or 64 ends the run. The fast path is
// taken only for hexadecimal values that fit: at width 32, 0x1ff prints as 000001ff, while
// 0x123456789 goes to printf and shows nine digits. The fit test shifts in two steps because a
// single shift by 64 is undefined for a 64-bit value.
void print_symbol_value(uint64_t value) {
  const char *format;
  int digits;
  if (symtell.print_width == 32) {
    format = value_format_32;
    digits = 8;
  } else if (symtell.print_width == 64) {
    format = value_format_64;
    digits = 16;
  } else {
    tool_fatal("Print width has not been initialized (%d)", symtell.print_width);
  }
  // Wider values than the width still print whole, as the format does.
  if (format[std::strlen(format) - 1] == 'x' && (value >> (4 * digits - 1) >> 1) == 0)
    print_hex_digits(value, digits);
  else
    std::printf(format, static_cast<unsigned long>(value));
}

namespace {

// A format whose only conversion is a plain "%s" is written piece by piece.
void print_with_format(const char *format, const char *text) {
  const char *conversion = std::strchr(format, '%');
  // A conversion with flags or a width, such as "%-20s|", needs printf for its padding. For " %s"
  // the blank, the text and the empty rest are written directly.
  if (conversion == nullptr || conversion[1] != 's' || std::strchr(conversion + 2, '%') != nullptr) {
    std::printf(format, text);
    return;
  }
  std::fwrite(format, 1, static_cast<size_t>(conversion - format), stdout);
  std::fputs(text, stdout);
  std::fputs(conversion + 2, stdout);
}

}  // namespace

void print_symbol_name(const char *format, const char *name, zob *file) {
  name = name_of(name);
  char *demangled = nullptr;
  // A failed demangling gives null and the raw name is printed instead; freeing null afterwards
  // does nothing.
  if (symtell.demangle && name[0] != '\0')
    demangled = zob_demangle_symbol(file, name, DEMANGLE_PARAMS | DEMANGLE_ANSI);
  print_with_format(format, demangled != nullptr ? demangled : name);
  std::free(demangled);
}

void print_symbol_line(zob *file, zob_symbol *symbol, uint64_t size, zob *archive) {
  symtell.format->print_symbol_file_prefix(archive, file);
  // The zeroed record matters: a type still 0 after the target's symbol_info call is the sign that
  // it filled in nothing and zob_symbol_info must do it.
  symbol_line_info line{};
  file->target->symbol_info(file, symbol, &line.summary);
  // Targets whose slot is still the empty stub leave the record as it was.
  if (line.summary.type == 0) zob_symbol_info(symbol, &line.summary);
  line.size = size;
  line.symbol = symbol;
  line.elf_entry = symtell_elf_entry(file, symbol);
  symtell.format->print_symbol_details(&line, file);
  if (symtell.line_numbers) print_symbol_source_line(file, symbol);
  std::putchar('\n');
}
