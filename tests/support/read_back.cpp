/*
 * Checks that the bytes of an object file, core file or archive hold together, and returns a text
 * describing a problem or an empty string when it finds none. A file is mapped and passed on as a
 * view; the library then opens that view through stream callbacks and recognises its format. For
 * an object, the ELF or COFF tables are first checked straight from the bytes, and then the
 * library reads symbols, section contents and relocations. For an archive, the member headers are
 * scanned from the bytes and compared with the members and the symbol map that the library
 * reports. The field readers do no bounds checks, so the range checks have to run before the reads
 * that rely on them.
 */
#include "tests/support/read_back.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "zob/zob.h"
#include "zob/zob_archive.h"

namespace read_back {
namespace {

// Sections larger than this are not read: a writer of this project never
// makes one from the inputs the tests and fuzz targets give.
constexpr uint64_t MAX_READ = uint64_t{1} << 24;

// The bytes of the file, each field read only after its end is checked.
struct bytes_view {
  // Not owned: the caller keeps the bytes alive while the view is in use.
  std::string_view bytes;
  // Set from the ELF header by check_elf_tables and elf_core; COFF tables are read with the
  // default, little-endian.
  bool big = false;

  // Subtracts instead of adding, so a huge offset or length from the file cannot wrap round and
  // pass. In 100 bytes, offset 96 holds length 4 but not 5; offset 100 holds only length 0.
  bool holds(uint64_t offset, uint64_t length) const {
    return offset <= bytes.size() && length <= bytes.size() - offset;
  }
  // The cast keeps a byte such as 0xff from being sign-extended where char is signed. The caller
  // must have checked the range with holds, as for the wider readers built on this one.
  uint32_t u8(uint64_t at) const { return static_cast<uint8_t>(bytes[at]); }
  // The bytes 01 02 give 0x0201 in little-endian order and 0x0102 in big-endian order.
  uint32_t u16(uint64_t at) const {
    return big ? u8(at) << 8 | u8(at + 1) : u8(at) | u8(at + 1) << 8;
  }
  uint32_t u32(uint64_t at) const {
    return big ? u16(at) << 16 | u16(at + 2) : u16(at) | u16(at + 2) << 16;
  }
};

// Every value is passed as unsigned long long, so the format may use only %llu or %llx, at most
// three times. Values the format does not name are ignored, and text beyond 255 characters is cut.
// A message that needs a fourth value is joined from two calls.
std::string fault(const char *format, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b), static_cast<unsigned long long>(c));
  return text;
}

// Reads the library's current error, so call it before another library call can replace that
// error.
std::string library_fault(const char *what, const char *name) {
  return std::string(what) + " " + (name != nullptr ? name : "?") + ": " +
         zob_error_message(zob_get_error());
}

// ---------------------------------------------------------------------------
// COFF: the file header (after the PE signature in an image), the section
// table, relocations, line numbers, the symbol table and the string table.

constexpr uint64_t COFF_SYMBOL = 18;
// The entry sizes are 64-bit so that a product with a 32-bit count from the file is computed in 64
// bits and cannot wrap.
constexpr uint64_t COFF_SECTION = 40;
constexpr uint64_t COFF_RELOC = 10;
constexpr uint64_t COFF_LINE = 6;
constexpr uint32_t COFF_MORE_RELOCS = 0x01000000;

// Filled by coff_header, with offsets counted from the start of the bytes. Once that returns an
// empty string, the section, symbol and string tables are known to lie inside the file, and the
// later checks index them without asking again.
struct coff_tables {
  // Stays 0 for a plain object, which starts with the COFF header itself.
  uint64_t header = 0;
  uint32_t sections = 0;
  uint64_t section_table = 0;
  uint64_t symbols_at = 0;
  uint32_t symbols = 0;
  uint64_t strings_at = 0;
  uint32_t strings_size = 0;  // 0: no string table
};

std::string coff_header(const bytes_view &f, coff_tables *t) {
  // An image starts with a DOS header, whose field at 0x3c gives the position of the PE signature;
  // 0x40 bytes are needed to read it.
  if (f.holds(0, 0x40) && f.bytes.substr(0, 2) == "MZ") {
    uint32_t pe = f.u32(0x3c);
    // The length 4 is given because the signature contains NUL bytes, where a view made from the
    // bare literal would end.
    if (!f.holds(pe, 4) || f.bytes.substr(pe, 4) != std::string_view("PE\0\0", 4))
      return fault("no PE signature at 0x%llx", pe);
    t->header = uint64_t{pe} + 4;
  }
  if (!f.holds(t->header, 20)) return "COFF header cut";
  t->sections = f.u16(t->header + 2);
  t->symbols_at = f.u32(t->header + 8);
  t->symbols = f.u32(t->header + 12);
  // The section headers follow the optional header, whose size is the field at 16. An image with
  // its signature at 0x80 and an optional header of 0xe0 bytes has them at 0x84 + 20 + 0xe0 =
  // 0x178.
  t->section_table = t->header + 20 + f.u16(t->header + 16);
  if (!f.holds(t->section_table, t->sections * COFF_SECTION))
    return fault("%llu section headers at 0x%llx past the end", t->sections, t->section_table);
  // Without a symbol table, strings_size stays 0, which makes coff_section skip its check of long
  // section names.
  if (t->symbols_at == 0) {
    if (t->symbols != 0) return fault("%llu symbols at offset 0", t->symbols);
    return "";
  }
  // The string table has no pointer of its own; it starts right after the last symbol entry.
  t->strings_at = t->symbols_at + t->symbols * COFF_SYMBOL;
  if (!f.holds(t->symbols_at, t->symbols * COFF_SYMBOL))
    return fault("%llu symbols at 0x%llx end past the file (%llu bytes)", t->symbols,
                 t->symbols_at, f.bytes.size());
  if (!f.holds(t->strings_at, 4))
    return fault("no string table after %llu symbols at 0x%llx", t->symbols, t->symbols_at);
  t->strings_size = f.u32(t->strings_at);
  // The size field counts its own four bytes, so 4 is the smallest valid value and means a table
  // without strings.
  if (t->strings_size < 4 || !f.holds(t->strings_at, t->strings_size))
    return fault("string table of %llu bytes at 0x%llx in a file of %llu", t->strings_size,
                 t->strings_at, f.bytes.size());
  return "";
}

// Walks the symbol table by entry, stepping over auxiliary entries. The loop bound and the range
// check in coff_header keep each read inside the table.
std::string coff_symbols(const bytes_view &f, const coff_tables &t) {
  uint64_t i = 0;
  while (i < t.symbols) {
    uint64_t at = t.symbols_at + i * COFF_SYMBOL;
    // Four zero bytes mean the name is in the string table, at the offset in the next four;
    // otherwise the name is stored in place. Offset 0 is let through as no name, while 1 to 3
    // would point into the table's size field.
    if (f.u32(at) == 0) {
      uint32_t offset = f.u32(at + 4);
      if (offset != 0 && (offset < 4 || offset >= t.strings_size))
        return fault("symbol %llu names string offset %llu of %llu", i, offset, t.strings_size);
    }
    // The section number is signed: 0xffff becomes -1 (absolute) and 0xfffe becomes -2
    // (debugging), and neither trips the upper bound below. Ordinary numbers start at 1, so one
    // equal to the section count is valid.
    int32_t section = static_cast<int16_t>(f.u16(at + 12));
    // The writer numbers the sections of these classes (external, static,
    // weak external); debugging records keep what their input said.
    uint32_t storage = f.u8(at + 16);
    bool numbered = storage == 2 || storage == 3 || storage == 105;
    if (numbered && section > static_cast<int32_t>(t.sections))
      return fault("symbol %llu in section %llu of %llu", i, static_cast<uint64_t>(section),
                   t.sections);
    // Auxiliary entries take up slots in the table and count towards its total. With 5 entries, a
    // symbol at slot 3 with one auxiliary entry ends the walk at 5; with two it would end at 6 and
    // be reported.
    i += 1 + f.u8(at + 17);
  }
  if (i != t.symbols)
    return fault("the last symbol's aux entries run to %llu past the count %llu", i, t.symbols);
  return "";
}

// Takes n from 0, but messages print n + 1 to match the numbering that symbols use.
std::string coff_section(const bytes_view &f, const coff_tables &t, uint32_t n) {
  uint64_t at = t.section_table + n * COFF_SECTION;
  // A slash and a decimal number stand for a name kept in the string table: "/4" is the first
  // string after the size field. A slash followed by anything but a digit is taken as an ordinary
  // name.
  if (f.u8(at) == '/' && f.u8(at + 1) >= '0' && f.u8(at + 1) <= '9' && t.strings_size != 0) {
    // The copy gives strtoul a terminated string, as the seven characters in the file may all be
    // digits.
    unsigned long offset = std::strtoul(std::string(f.bytes.substr(at + 1, 7)).c_str(), nullptr, 10);
    if (offset < 4 || offset >= t.strings_size)
      return fault("section %llu named at string offset %llu of %llu", n + 1, offset, t.strings_size);
  }
  uint32_t raw_size = f.u32(at + 16), raw_at = f.u32(at + 20);
  uint32_t relocs_at = f.u32(at + 24), lines_at = f.u32(at + 28);
  uint64_t relocs = f.u16(at + 32), lines = f.u16(at + 34);
  uint32_t characteristics = f.u32(at + 36);
  // A section without bytes in the file, such as uninitialised data, can have a size but no
  // position, so there is no range to check.
  if (raw_at != 0 && raw_size != 0 && !f.holds(raw_at, raw_size))
    return fault("section %llu: %llu bytes at 0x%llx past the end", n + 1, raw_size, raw_at);
  // The count field has 16 bits. When it is full and the flag is set, the first relocation entry
  // holds the real count in its address field, and that count includes the entry itself. For 70000
  // relocations it says 70001, and the loop below looks at entries 1 to 70000.
  if (relocs == 0xffff && (characteristics & COFF_MORE_RELOCS) != 0) {
    if (!f.holds(relocs_at, COFF_RELOC)) return fault("section %llu: relocation count cut", n + 1);
    relocs = f.u32(relocs_at);
  }
  if (relocs != 0 && !f.holds(relocs_at, relocs * COFF_RELOC))
    return fault("section %llu: %llu relocations at 0x%llx past the end", n + 1, relocs, relocs_at);
  for (uint64_t r = 0; r < relocs; r++) {
    if (r == 0 && (characteristics & COFF_MORE_RELOCS) != 0) continue;
    // The index counts raw table slots, auxiliary entries included, so it is compared with the
    // full symbol count.
    uint32_t symbol = f.u32(relocs_at + r * COFF_RELOC + 4);
    // -1 stands for the absolute section.
    if (symbol >= t.symbols && symbol != 0xffffffff)
      return fault("section %llu: relocation %llu names symbol %llu", n + 1, r, symbol) +
             fault(" of %llu", t.symbols);
  }
  if (lines != 0 && !f.holds(lines_at, lines * COFF_LINE))
    return fault("section %llu: %llu line numbers at 0x%llx past the end", n + 1, lines, lines_at);
  for (uint64_t l = 0; l < lines; l++) {
    uint64_t entry = lines_at + l * COFF_LINE;
    // A line number of 0 marks the start of a function, and only then is the first field a symbol
    // index; in other entries it is an address.
    if (f.u16(entry + 4) == 0 && f.u32(entry) >= t.symbols)
      return fault("section %llu: line entry %llu names symbol %llu", n + 1, l, f.u32(entry));
  }
  return "";
}

// The header check has to succeed before the others run, because they use the offsets it stored
// and the ranges it proved.
std::string check_coff_tables(const bytes_view &f) {
  coff_tables t;
  std::string problem = coff_header(f, &t);
  if (problem.empty()) problem = coff_symbols(f, t);
  for (uint32_t n = 0; problem.empty() && n < t.sections; n++) problem = coff_section(f, t, n);
  return problem.empty() ? "" : "COFF: " + problem;
}

// ---------------------------------------------------------------------------
// ELF (32-bit): section headers, the string tables they name, symbol,
// relocation and group tables, program headers.

enum : uint32_t {
  SHT_SYMTAB = 2,
  SHT_STRTAB = 3,
  SHT_RELA = 4,
  SHT_NOBITS = 8,
  SHT_REL = 9,
  SHT_DYNSYM = 11,
  SHT_GROUP = 17,
  SHF_ALLOC = 0x2,
  // Section indexes from SHN_LORESERVE up have special meanings instead of naming a header;
  // SHN_XINDEX says the real index is stored elsewhere.
  SHN_LORESERVE = 0xff00,
  SHN_XINDEX = 0xffff,
};

// Keeps the file's field order, leaving out the address and alignment. elf_section_headers fills
// it by position, so reordering the fields here would mix up the values.
struct elf_section {
  uint32_t name, type, flags, offset, size, link, info, entsize;
};

struct elf_tables {
  std::vector<elf_section> sections;
};

// Also checks the index, so a link taken from the file can be passed in directly; symbol_count
// must only be called once the index is known to be in range.
bool is_symbol_table(const elf_tables &t, uint32_t index) {
  return index < t.sections.size() &&
         (t.sections[index].type == SHT_SYMTAB || t.sections[index].type == SHT_DYNSYM);
}

// A 32-bit ELF symbol takes 16 bytes.
uint64_t symbol_count(const elf_tables &t, uint32_t index) { return t.sections[index].size / 16; }

// Collects the section headers and proves that the bytes of sections stored in the file are inside
// it. The checks of symbol, relocation and group sections read those bytes without testing the
// range again.
std::string elf_section_headers(const bytes_view &f, elf_tables *t, uint32_t *names) {
  uint32_t at = f.u32(32);
  uint64_t count = f.u16(48);
  *names = f.u16(50);
  if (at == 0) return count == 0 ? "" : fault("%llu section headers at offset 0", count);
  if (f.u16(46) != 40) return fault("section header size %llu", f.u16(46));
  // The first header is checked alone because the real section count may have to be read from it.
  if (!f.holds(at, 40)) return fault("section headers at 0x%llx past the end", at);
  // A count too large for the 16-bit header field is stored as 0 there and kept in the size field
  // of section 0. In the same way, the index of the name table moves to that section's link field.
  if (count == 0) count = f.u32(at + 20);
  if (*names == SHN_XINDEX) *names = f.u32(at + 24);
  if (!f.holds(at, count * 40))
    return fault("%llu section headers at 0x%llx past the end", count, at);
  for (uint64_t n = 0; n < count; n++) {
    uint64_t h = at + n * 40;
    elf_section s{f.u32(h),      f.u32(h + 4),  f.u32(h + 8),  f.u32(h + 16),
                  f.u32(h + 20), f.u32(h + 24), f.u32(h + 28), f.u32(h + 36)};
    // SHT_NOBITS sections occupy no file space, and the size in the null section may be the
    // section count, so neither describes a range of bytes.
    if (s.type != SHT_NOBITS && s.type != 0 && s.size != 0 && !f.holds(s.offset, s.size))
      return fault("section %llu: %llu bytes at 0x%llx past the end", n, s.size, s.offset);
    t->sections.push_back(s);
  }
  return "";
}

std::string elf_names(const elf_tables &t, uint32_t names) {
  if (t.sections.empty()) return "";
  // Index 0 means the file has no section-name table, so there is nothing to compare the names
  // with.
  if (names == 0) return "";
  if (names >= t.sections.size() || t.sections[names].type != SHT_STRTAB)
    return fault("section-name table %llu is not a string table", names);
  // Starts at 1 because section 0 is the null section.
  for (size_t n = 1; n < t.sections.size(); n++)
    if (t.sections[n].name >= t.sections[names].size)
      return fault("section %llu named at %llu of %llu", n, t.sections[n].name, t.sections[names].size);
  return "";
}

std::string elf_symbols(const bytes_view &f, const elf_tables &t, uint32_t n) {
  const elf_section &s = t.sections[n];
  // A whole number of entries is required, so the loop below never reads a partial one.
  if (s.size % 16 != 0 || (s.size != 0 && s.entsize != 16))
    return fault("symbol table %llu: size %llu, entry size %llu", n, s.size, s.entsize);
  if (s.link >= t.sections.size() || t.sections[s.link].type != SHT_STRTAB)
    return fault("symbol table %llu links section %llu, not a string table", n, s.link);
  uint32_t strings = t.sections[s.link].size;
  for (uint64_t i = 0; i < s.size / 16; i++) {
    uint64_t at = s.offset + i * 16;
    // Name 0 means no name and is accepted even when the linked string table is empty, where the
    // plain comparison would reject it.
    if (f.u32(at) >= strings && !(f.u32(at) == 0 && strings == 0))
      return fault("symbol %llu names string %llu of %llu", i, f.u32(at), strings);
    // Index 0 is an undefined symbol, and reserved values such as absolute and common name no
    // header, so just the range between them is compared with the section count.
    uint32_t index = f.u16(at + 14);
    if (index != 0 && index < SHN_LORESERVE && index >= t.sections.size())
      return fault("symbol %llu in section %llu of %llu", i, index, t.sections.size());
  }
  return "";
}

std::string elf_relocations(const bytes_view &f, const elf_tables &t, uint32_t n) {
  const elf_section &s = t.sections[n];
  // The 12-byte form has an explicit addend after the offset and info words; the 8-byte form does
  // not.
  uint32_t entry = s.type == SHT_REL ? 8 : 12;
  if (s.size % entry != 0 || (s.size != 0 && s.entsize != entry))
    return fault("relocation section %llu: size %llu, entry size %llu", n, s.size, s.entsize);
  if (s.info >= t.sections.size())
    return fault("relocation section %llu applies to section %llu", n, s.info);
  if (s.link == 0) return "";
  if (!is_symbol_table(t, s.link))
    return fault("relocation section %llu links section %llu, not a symbol table", n, s.link);
  uint64_t symbols = symbol_count(t, s.link);
  for (uint64_t r = 0; r < s.size / entry; r++) {
    // The info word holds the symbol index in its upper 24 bits and the relocation type in the low
    // 8: 0x00000502 is symbol 5 with type 2.
    uint32_t symbol = f.u32(s.offset + r * entry + 4) >> 8;
    if (symbol >= symbols)
      return fault("relocation section %llu: entry %llu names symbol %llu", n, r, symbol) +
             fault(" of %llu", symbols);
  }
  return "";
}

std::string elf_group(const bytes_view &f, const elf_tables &t, uint32_t n) {
  const elf_section &s = t.sections[n];
  // This test comes first because symbol_count indexes the section list with the link unchecked.
  if (!is_symbol_table(t, s.link)) return fault("group %llu links section %llu", n, s.link);
  if (s.info >= symbol_count(t, s.link)) return fault("group %llu signature %llu", n, s.info);
  // The first word holds the group's flags, so member indexes start at byte 4: a group of 12 bytes
  // has two members, at 4 and 8.
  for (uint64_t at = 4; at + 4 <= s.size; at += 4)
    if (f.u32(s.offset + at) >= t.sections.size())
      return fault("group %llu holds section %llu", n, f.u32(s.offset + at));
  return "";
}

std::string elf_program_headers(const bytes_view &f) {
  uint32_t at = f.u32(28);
  uint64_t count = f.u16(44);
  if (count == 0) return "";
  if (f.u16(42) != 32) return fault("program header size %llu", f.u16(42));
  if (!f.holds(at, count * 32)) return fault("%llu program headers at 0x%llx past the end", count, at);
  for (uint64_t n = 0; n < count; n++) {
    uint64_t h = at + n * 32;
    uint32_t type = f.u32(h), offset = f.u32(h + 4), file_size = f.u32(h + 16);
    // Type 1 is a loadable segment. One with no file bytes, such as pure zero-filled memory, is
    // not tied to a file range.
    if (type == 1 && file_size != 0 && !f.holds(offset, file_size))
      return fault("segment %llu: %llu bytes at 0x%llx past the end", n, file_size, offset);
  }
  return "";
}

// Takes the view by value because it sets the byte order on its own copy.
std::string check_elf_tables(bytes_view f) {
  if (!f.holds(0, 52)) return "ELF: header cut";
  if (f.u8(4) != 1) return fault("ELF: class %llu", f.u8(4));
  // Has to come before any field wider than one byte is read; up to here only single bytes were
  // used.
  f.big = f.u8(5) == 2;
  elf_tables t;
  uint32_t names = 0;
  std::string problem = elf_section_headers(f, &t, &names);
  if (problem.empty()) problem = elf_names(t, names);
  // The tables the writer made: its symbol table, numbered straight after
  // the section-name table, and the relocation and group sections linked to
  // it.  Other sections of these types are a copy's bytes as the input had
  // them (a loaded dynamic table, a relocation section the reader did not
  // take for one).
  uint32_t symbols = names + 1;
  if (symbols < t.sections.size() && t.sections[symbols].type == SHT_SYMTAB)
    problem = elf_symbols(f, t, symbols);
  for (uint32_t n = 0; problem.empty() && n < t.sections.size(); n++) {
    uint32_t type = t.sections[n].type;
    // Allocated sections are loaded with the program, as dynamic relocations are, and are left out
    // even if their link matches.
    if (t.sections[n].link != symbols || (t.sections[n].flags & SHF_ALLOC) != 0) continue;
    if (type == SHT_REL || type == SHT_RELA) problem = elf_relocations(f, t, n);
    else if (type == SHT_GROUP) problem = elf_group(f, t, n);
  }
  if (problem.empty()) problem = elf_program_headers(f);
  return problem.empty() ? "" : "ELF: " + problem;
}

// The file's own tables, by the format the library read it as.
std::string check_tables(std::string_view bytes, const zob_target *target) {
  if (target->flavour == zob_flavour_elf) return check_elf_tables(bytes_view{bytes});
  if (target->flavour == zob_flavour_coff) return check_coff_tables(bytes_view{bytes});
  return "";
}

// ---------------------------------------------------------------------------
// Through the library.

struct byte_stream {
  std::string_view bytes;
};

// The argument given at opening already is the byte_stream, so it serves as the stream handle
// unchanged.
void *open_stream(zob *, void *arg) { return arg; }

// A position at or past the end gives 0 bytes, and a read that crosses the end is shortened:
// asking for 10 bytes at 95 of 100 gives 5.
int64_t read_stream(zob *, void *stream, void *buffer, int64_t count, int64_t position) {
  std::string_view bytes = static_cast<byte_stream *>(stream)->bytes;
  if (position < 0 || static_cast<uint64_t>(position) >= bytes.size()) return 0;
  uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), bytes.size() - position);
  std::memcpy(buffer, bytes.data() + position, n);
  return static_cast<int64_t>(n);
}

// The size is the length of the view, and the mode makes the bytes look like a regular file; the
// other fields stay zero.
int stat_stream(zob *, void *stream, struct stat *sb) {
  std::memset(sb, 0, sizeof *sb);
  sb->st_size = static_cast<off_t>(static_cast<byte_stream *>(stream)->bytes.size());
  sb->st_mode = S_IFREG | 0644;
  return 0;
}

// Tells whether a symbol belongs in an archive map: it must not be undefined, and must be visible
// outside the object or be common. Common symbols are recognised by their section, whatever their
// own flags say.
bool defines(const zob_symbol *symbol) {
  return symbol->section != &zob_und_section &&
         ((symbol->flags & (SYM_GLOBAL | SYM_WEAK | SYM_INDIRECT | SYM_UNIQUE)) != 0 ||
          (symbol->section->flags & SEC_COMMON_SYMBOLS) != 0);
}

// The symbols, and every section's contents and relocations; the names
// the object defines for an archive map go to *defined.
std::string walk_object(zob *z, std::set<std::string> *defined) {
  int64_t bound = z->target->symbol_table_size(z);
  if (bound < 0) return library_fault("symbol table of", z->filename);
  // The bound is in bytes at eight per pointer, and one slot is added: a bound of 24 gives 4
  // slots, and a bound of 0 still gives a valid array.
  std::vector<zob_symbol *> symbols(static_cast<size_t>(bound / 8) + 1);
  int64_t count = z->target->fill_symbol_table(z, symbols.data());
  if (count < 0) return library_fault("symbol table of", z->filename);
  for (int64_t i = 0; i < count && defined != nullptr; i++)
    if (symbols[i] != nullptr && symbols[i]->section != nullptr && defines(symbols[i]))
      defined->insert(symbols[i]->name != nullptr ? symbols[i]->name : "");
  std::vector<uint8_t> contents;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    // A section above the limit has its contents skipped, but its relocations are still read
    // below.
    if ((s->flags & SEC_CONTENTS) != 0 && s->size != 0 && s->size <= MAX_READ) {
      contents.resize(s->size);
      if (!zob_section_get_contents(z, s, contents.data(), 0, s->size))
        return library_fault("contents of section", s->name);
    }
    if (s->reloc_count == 0) continue;
    int64_t room = zob_reloc_table_size(z, s);
    if (room < 0) return library_fault("relocations of section", s->name);
    std::vector<zob_reloc_entry *> relocs(static_cast<size_t>(room / 8) + 1);
    // The symbol array is passed in here, which is why the symbols are read before the section
    // loop.
    int64_t n = zob_read_relocs(z, s, relocs.data(), symbols.data());
    if (n < 0) return library_fault("relocations of section", s->name);
    // A successful count is not enough: each entry must also have a symbol and a relocation type.
    for (int64_t r = 0; r < n; r++)
      if (relocs[r] == nullptr || relocs[r]->sym_ptr_ptr == nullptr || relocs[r]->howto == nullptr)
        return std::string("relocation without a symbol or type in section ") + s->name;
  }
  return "";
}

// Header positions of the members an archive's bytes hold.  As the reader
// takes them: a map first (and a second one straight after it), then the
// long-name table; every later header is a member, whatever its name.
std::string archive_headers(std::string_view bytes, bool thin, std::set<uint64_t> *members) {
  // Skips the eight-byte archive magic.
  uint64_t at = 8;
  int index = 0;
  int names_at = 0;  // where the long-name table may stand
  while (at < bytes.size()) {
    if (bytes.size() - at < 60) return fault("archive: %llu bytes of a header at 0x%llx", bytes.size() - at, at);
    std::string_view header = bytes.substr(at, 60);
    if (header.substr(58, 2) != "`\n") return fault("archive: no header trailer at 0x%llx", at);
    // The field is padded with spaces and has no terminator, so it is copied first; strtoull then
    // stops at the padding.
    std::string size_field(header.substr(48, 10));
    char *end = nullptr;
    unsigned long long size = std::strtoull(size_field.c_str(), &end, 10);
    if (end == size_field.c_str()) return fault("archive: no size in the header at 0x%llx", at);
    std::string_view name = header.substr(0, 16);
    bool first_map = index == 0 && (name == "/               " || name == "/SYM64/         " ||
                                    name.substr(0, 10) == "__.SYMDEF " || name == "__.SYMDEF/      ");
    // The second map is accepted only when the first header was a map, since names_at is 1 only
    // then.
    bool second_map = index == 1 && names_at == 1 && name.substr(0, 2) == "/ ";
    // The name table may come at index 0 without a map, 1 after one map or 2 after two. The same
    // name anywhere else is an ordinary member.
    bool names = index == names_at && !first_map && !second_map &&
                 (name == "//              " || name == "ARFILENAMES/    ");
    bool special = first_map || second_map || names;
    if (first_map || second_map) names_at = index + 1;
    if (!special) members->insert(at);
    // A thin archive stores just the headers of its ordinary members, so their size says nothing
    // about this file; maps and the long-name table still carry their data.
    uint64_t data = thin && !special ? 0 : size;
    if (data > bytes.size() - at - 60)
      return fault("archive: member at 0x%llx of %llu bytes past the end", at, data);
    // Members start at even positions, so odd data is followed by a pad byte: 5 bytes under a
    // header at 8 put the next header at 8 + 60 + 5 + 1 = 74. If the last pad byte is not there,
    // the position passes the end and the loop stops.
    at += 60 + data + (data & 1);
    index++;
  }
  return "";
}

// The names an object defines, for a map; false when its symbols cannot
// be read.
bool defined_names(zob *z, std::set<std::string> *defined) {
  int64_t bound = z->target->symbol_table_size(z);
  if (bound < 0) return false;
  std::vector<zob_symbol *> symbols(static_cast<size_t>(bound / 8) + 1);
  int64_t count = z->target->fill_symbol_table(z, symbols.data());
  if (count < 0) return false;
  for (int64_t i = 0; i < count; i++)
    if (symbols[i] != nullptr && symbols[i]->section != nullptr && defines(symbols[i]))
      defined->insert(symbols[i]->name != nullptr ? symbols[i]->name : "");
  return true;
}

// Compares three accounts of the archive: the headers found in the bytes, the members the library
// steps through, and the symbol map. For a thin archive the member walk is skipped, so its map
// entries are checked for position only.
std::string walk_archive(zob *z, std::string_view bytes, members kind) {
  std::set<uint64_t> headers;
  std::string problem = archive_headers(bytes, z->is_thin_archive, &headers);
  if (!problem.empty()) return problem;
  // Defined names by the position of the member's header, which is also how map entries refer to
  // members.
  std::map<uint64_t, std::set<std::string>> defined;
  if (!z->is_thin_archive) {
    zob *member = zob_archive_next_member(z, nullptr);
    for (; member != nullptr; member = zob_archive_next_member(z, member)) {
      // header_origin lies past the 60-byte header and the extra_size bytes, so both are taken off
      // to get back to the header. With a header at 8 and 20 extra bytes, 88 - 60 - 20 = 8.
      uint64_t at = member->header_origin - 60 - member->member_info->extra_size;
      if (headers.count(at) == 0) return fault("archive: member read at 0x%llx, no header there", at);
      // The entry is created before recognition, so a member that is not an object still counts in
      // the total below, with no names. A map entry pointing at it is then reported.
      std::set<std::string> &names = defined[at];
      if (!zob_recognize(member, zob_format_object)) continue;
      if (kind == members::kept) {
        // A member whose symbols cannot be read gives the map nothing to check.
        if (!defined_names(member, &names)) defined.erase(at);
        continue;
      }
      // substr throws when the start is past the end, hence the test; a size that runs too far is
      // cut to the bytes there are.
      if (member->origin <= bytes.size())
        problem = check_tables(bytes.substr(member->origin, member->member_info->data_size),
                               member->target);
      if (problem.empty()) problem = walk_object(member, &names);
      if (!problem.empty()) return fault("archive member at 0x%llx: ", at) + problem;
    }
    // The walk gives null both at the end and on failure, and only the error code tells them
    // apart.
    if (zob_get_error() != zob_err_no_more_members) return library_fault("archive", "members");
    // Kept members may have been erased above, so the totals are compared only for written ones.
    if (defined.size() != headers.size() && kind == members::written)
      return fault("archive: %llu members read of %llu headers", defined.size(), headers.size());
  }
  if (!z->has_symbol_map) return "";
  zob_symbol_map_entry *entry = nullptr;
  for (int64_t i = zob_archive_next_map_entry(z, -1, &entry); i >= 0;
       i = zob_archive_next_map_entry(z, i, &entry)) {
    if (headers.count(entry->member_position) == 0)
      return fault("archive map: entry %llu points at 0x%llx, no member header", i,
                   entry->member_position);
    // Members with no recorded names, either erased above or in a thin archive, are skipped here.
    auto member = defined.find(entry->member_position);
    if (member != defined.end() && member->second.count(entry->name) == 0)
      return std::string("archive map: ") + entry->name +
             fault(" is not defined by the member at 0x%llx", entry->member_position);
  }
  return "";
}

bool elf_core(std::string_view bytes) {
  // The length is tested before byte 5 is read, as the 52-byte header check comes only after the
  // view is made.
  bytes_view f{bytes, bytes.size() > 5 && bytes[5] == 2};
  // The literal is split because E is a hex digit and would otherwise become part of the escape.
  // File type 4 is a core file, and reading it needs the byte order set above.
  return f.holds(0, 52) && bytes.substr(0, 4) == "\x7f" "ELF" && f.u16(16) == 4;
}

std::string walk_with_library(std::string_view bytes, const char *target, members kind) {
  // The library holds a pointer to this local, so it must outlive z, which is closed before the
  // function returns.
  byte_stream stream{bytes};
  zob *z = zob_open_with_callbacks("read-back", target, open_stream, &stream, read_stream, nullptr,
                                   stat_stream);
  if (z == nullptr) return library_fault("open", target);
  std::string problem;
  bool archive = bytes.substr(0, 8) == "!<arch>\n" || bytes.substr(0, 8) == "!<thin>\n";
  if (archive) {
    problem = zob_recognize(z, zob_format_archive) ? walk_archive(z, bytes, kind)
                                                  : library_fault("not read as an archive:", target);
  } else if (zob_recognize(z, elf_core(bytes) ? zob_format_core : zob_format_object)) {
    // The file's own tables first: the library reads past some faults.
    problem = check_tables(bytes, z->target);
    // No archive map is involved here, so no names are collected.
    if (problem.empty()) problem = walk_object(z, nullptr);
  } else {
    problem = library_fault("not recognised as", target);
  }
  // The problem text is a string of its own by now, so closing the handle does not affect it.
  zob_close(z);
  return problem;
}

}  // namespace

std::string check_bytes(std::string_view bytes, const char *target, members kind) {
  return walk_with_library(bytes, target, kind);
}

std::string check_file(const char *path, const char *target, members kind) {
  // Mapped, not read: a copy may lay a section out far into a sparse file.
  int fd = open(path, O_RDONLY);
  if (fd < 0) return std::string("cannot open ") + path;
  struct stat sb;
  if (fstat(fd, &sb) != 0) {
    close(fd);
    return std::string("cannot read ") + path;
  }
  size_t size = static_cast<size_t>(sb.st_size);
  // mmap rejects a length of 0, so an empty file is passed on as an empty view instead.
  void *map = size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  // MAP_FAILED is not a null pointer, so the null used for an empty file is not taken for a
  // failure.
  if (map == MAP_FAILED) return std::string("cannot map ") + path;
  std::string problem =
      check_bytes(std::string_view(static_cast<const char *>(map), map == nullptr ? 0 : size), target, kind);
  if (map != nullptr) munmap(map, size);
  return problem;
}

}  // namespace read_back
