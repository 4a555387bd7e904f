// The symbol-versioning sections: definitions, needs and the version index
// table, and the version chains the symbol listing also walks.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reading.h"

namespace {

constexpr std::uint32_t SHT_VERDEF = 0x6ffffffd;
constexpr std::uint32_t SHT_VERNEED = 0x6ffffffe;
constexpr std::uint32_t SHT_VERSYM = 0x6fffffff;
constexpr std::uint32_t SHT_NOBITS = 8;
// Byte sizes of the records in the file, equal to what the decode functions read: a need is
// 2+2+4+4+4 = 16 bytes, a definition four halves and three words = 20. The bounds checks and the
// read buffers depend on that match.
constexpr std::uint64_t definition_size = 20;
constexpr std::uint64_t definition_aux_size = 8;
constexpr std::uint64_t need_size = 16;
constexpr std::uint64_t need_aux_size = 16;

std::uint16_t half(const unsigned char *p) { return static_cast<std::uint16_t>(elf_read_field(p, 2)); }
std::uint32_t word(const unsigned char *p) { return static_cast<std::uint32_t>(elf_read_field(p, 4)); }

const char *linked_section_name(std::uint32_t link) {
  if (link >= object.file_header.e_shnum) return "<corrupt>";
  return section_name_of(&object.section_header_table[link]);
}

// Callers print the string only when this holds and otherwise the raw offset, so a missing or
// short string table costs the name but not the listing.
bool is_dynamic_string(std::uint64_t offset) {
  return object.dynamic_strings != nullptr && offset < object.dynamic_strings_length;
}

// Follows the definitions through vd_next, counted by sh_info, and the auxiliaries of each through
// vda_next, counted by vd_cnt. Links are relative to the record that holds them, so o and aux are
// running positions in data. Once data is read, a broken link leaves the loop with break, not
// return, so that the free at the end is reached.
void show_definitions(std::FILE *stream, const elf_section_record &section) {
  std::printf("\nVersion definition section '%s' contains %u entries:\n", section_name_of(&section), section.sh_info);
  std::printf("  Addr: 0x");
  std::printf("%016" PRIx64, section.sh_addr);
  std::printf("  Offset: %#08" PRIx64 "  Link: %u (%s)\n", section.sh_offset, section.sh_link,
              linked_section_name(section.sh_link));
  auto *data = static_cast<unsigned char *>(
      read_object_bytes(nullptr, stream, section.sh_offset, 1, section.sh_size, "version definition section"));
  if (data == nullptr) return;
  std::uint64_t size = section.sh_size;
  std::uint64_t o = 0;
  for (std::uint32_t n = 0; n < section.sh_info; n++) {
    // A next offset of 0 before the last entry would show the same entry
    // again and again.
    if (o > size || size - o < definition_size || (n != 0 && o == 0)) {
      std::puts("  Version definition past end of section");
      break;
    }
    version_definition vd = decode_version_definition(data + o);
    std::printf("  %#06" PRIx64 ": Rev: %d  Flags: %s", o, vd.vd_version,
                vd.vd_flags == 0 ? "none" : version_flags_text(vd.vd_flags));
    std::printf("  Index: %d  Cnt: %d  ", vd.vd_ndx, vd.vd_cnt);
    // With o at most size, this keeps aux at most size too, so the unsigned size - aux below
    // cannot wrap. For size 100 and o 60, a vd_aux of 40 passes here and fails the next test,
    // since no 8 bytes are left.
    if (vd.vd_aux > size - o) {
      std::puts("  Version definition past end of section");
      break;
    }
    std::uint64_t aux = o + vd.vd_aux;
    if (size - aux < definition_aux_size) {
      std::puts("  Version definition past end of section");
      break;
    }
    version_definition_aux vda = decode_version_definition_aux(data + aux);
    if (is_dynamic_string(vda.vda_name)) {
      std::printf("Name: %s\n", object.dynamic_strings + vda.vda_name);
    } else {
      std::printf("Name index: %ld\n", static_cast<long>(vda.vda_name));
    }
    // The first auxiliary names the version itself and was printed above, so counting starts at 1:
    // a vd_cnt of 3 gives Parent 1 and Parent 2.
    for (int j = 1; j < vd.vd_cnt; j++) {
      // A zero vda_next would repeat the same entry. The new position must be known to lie inside
      // the data before the length left after it is computed. Failing here ends only this parent
      // list; the outer loop goes on to the next definition.
      if (vda.vda_next == 0 || vda.vda_next > size - aux || size - (aux + vda.vda_next) < definition_aux_size) {
        std::puts("  Version def aux past end of section");
        break;
      }
      aux += vda.vda_next;
      vda = decode_version_definition_aux(data + aux);
      if (is_dynamic_string(vda.vda_name)) {
        std::printf("  %#06" PRIx64 ": Parent %d: %s\n", aux, j, object.dynamic_strings + vda.vda_name);
      } else {
        std::printf("  %#06" PRIx64 ": Parent %d, name index: %ld\n", aux, j, static_cast<long>(vda.vda_name));
      }
    }
    if (vd.vd_next == 0 && n + 1 < section.sh_info) {
      std::puts("  Version definition past end of section");
      break;
    }
    o += vd.vd_next;
  }
  std::free(data);
}

// The same two-level walk as show_definitions, but here the outer record names a file and its
// vn_cnt auxiliaries are the versions needed from it. A vn_cnt of 0 prints the file line alone.
void show_needs(std::FILE *stream, const elf_section_record &section) {
  std::printf("\nVersion needs section '%s' contains %u entries:\n", section_name_of(&section), section.sh_info);
  std::printf(" Addr: 0x");
  std::printf("%016" PRIx64, section.sh_addr);
  std::printf("  Offset: %#08" PRIx64 "  Link: %u (%s)\n", section.sh_offset, section.sh_link,
              linked_section_name(section.sh_link));
  auto *data = static_cast<unsigned char *>(
      read_object_bytes(nullptr, stream, section.sh_offset, 1, section.sh_size, "Version Needs section"));
  if (data == nullptr) return;
  std::uint64_t size = section.sh_size;
  std::uint64_t o = 0;
  for (std::uint32_t n = 0; n < section.sh_info; n++) {
    if (o > size || size - o < need_size || (n != 0 && o == 0)) {
      warn("Missing Version Needs information\n");
      break;
    }
    version_need vn = decode_version_need(data + o);
    std::printf("  %#06" PRIx64 ": Version: %d", o, vn.vn_version);
    if (is_dynamic_string(vn.vn_file)) {
      std::printf("  File: %s", object.dynamic_strings + vn.vn_file);
    } else {
      std::printf("  File: %lx", static_cast<unsigned long>(vn.vn_file));
    }
    std::printf("  Cnt: %d\n", vn.vn_cnt);
    if (vn.vn_aux > size - o) {
      warn("Missing Version Needs information\n");
      break;
    }
    std::uint64_t aux = o + vn.vn_aux;
    for (int j = 0; j < vn.vn_cnt; j++) {
      // aux is at most size on each pass, first through the vn_aux test and later through the
      // vna_next test below, so the subtraction cannot wrap.
      if (size - aux < need_aux_size) {
        warn("Missing Version Needs auxillary information\n");
        break;
      }
      version_need_aux vna = decode_version_need_aux(data + aux);
      if (is_dynamic_string(vna.vna_name)) {
        std::printf("  %#06" PRIx64 ":   Name: %s", aux, object.dynamic_strings + vna.vna_name);
      } else {
        std::printf("  %#06" PRIx64 ":   Name index: %lx", aux, static_cast<unsigned long>(vna.vna_name));
      }
      std::printf("  Flags: %s  Version: %d\n", vna.vna_flags == 0 ? "none" : version_flags_text(vna.vna_flags),
                  vna.vna_other);
      // The link is checked only when another entry is due, because the last one may well hold 0.
      // After the last entry aux is not used again.
      if (j + 1 < vn.vn_cnt && (vna.vna_next == 0 || vna.vna_next > size - aux)) {
        warn("Missing Version Needs auxillary information\n");
        break;
      }
      aux += vna.vna_next;
    }
    if (vn.vn_next == 0 && n + 1 < section.sh_info) {
      warn("Missing Version Needs information\n");
      break;
    }
    o += vn.vn_next;
  }
  std::free(data);
}

// "(name" and padding to 12 columns, then ")"; the count of characters.
int print_version_name(const char *strings, std::uint64_t strings_size, std::uint32_t name) {
  const char *text = name < strings_size ? strings + name : "*invalid*";
  // A 9-character name gives "(", the name and ")" padded to 3 columns, 13 characters in all. With
  // the 5 that show_index_table prints before it, that fills its 18 columns.
  return std::printf("(%s%-*s", text, 12 - static_cast<int>(std::strlen(text)), ")");
}

// Lists one 16-bit version index per symbol, four to a row. This section links to its symbol
// table, and that one to the string table. False means one of those links is out of range and
// nothing was printed; a failed read returns true, so the caller still counts the section as
// found.
bool show_index_table(std::FILE *stream, const elf_section_record &section) {
  const elf_header_record &h = object.file_header;
  if (section.sh_link >= h.e_shnum) return false;
  const elf_section_record &symbol_section = object.section_header_table[section.sh_link];
  if (symbol_section.sh_link >= h.e_shnum) return false;
  std::uint64_t symbol_count;
  elf_symbol_record *symbols = read_symbol_section(stream, &symbol_section, &symbol_count);
  if (symbols == nullptr) return true;
  const elf_section_record &string_section = object.section_header_table[symbol_section.sh_link];
  auto *strings = static_cast<char *>(read_object_bytes(nullptr, stream, string_section.sh_offset, 1,
                                                        string_section.sh_size, "version string table"));
  if (strings == nullptr) {
    std::free(symbols);
    return true;
  }
  std::uint64_t strings_size = string_section.sh_size;

  std::uint64_t total = section.sh_size / 2;
  std::printf("\nVersion symbols section '%s' contains %d entries:\n", section_name_of(&section),
              static_cast<int>(total));
  std::printf(" Addr: ");
  std::printf("%016" PRIx64, section.sh_addr);
  std::printf("  Offset: %#08" PRIx64 "  Link: %u (%s)\n", section.sh_offset, section.sh_link,
              section_name_of(&symbol_section));

  // The entries are located through the address in slot 15 of version_section_offsets, not through
  // sh_offset; their number still comes from the section's size. An odd trailing byte is ignored.
  std::uint64_t offset = address_to_offset(stream, object.version_section_offsets[15], total * 2);
  auto *entries = static_cast<unsigned char *>(read_object_bytes(nullptr, stream, offset, 2, total, "version symbol data"));
  if (entries == nullptr) {
    std::free(symbols);
    std::free(strings);
    return true;
  }

  for (std::uint64_t n = 0; n < total; n += 4) {
    std::printf("  %03" PRIx64 ":", n);
    for (std::uint64_t k = n; k < n + 4 && k < total; k++) {
      std::uint16_t value = half(entries + 2 * k);
      if (value == 0) {
        std::printf("   0 (*local*)    ");
        continue;
      }
      if (value == 1) {
        std::printf("   1 (*global*)   ");
        continue;
      }
      // The low 15 bits are the index and the top bit marks it hidden, so 0x8003 prints as "3h"
      // after three spaces. These 5 characters start the count that decides the padding.
      int printed = std::printf("%4x%c", value & 0x7fff, (value & 0x8000) ? 'h' : ' ');
      // Entry k belongs to symbol k, and the table may hold more entries than there are symbols,
      // so k is checked before symbols is read.
      if (k >= symbol_count) {
        warn("invalid index into symbol array\n");
        continue;
      }
      std::uint32_t shndx = symbols[k].st_shndx;
      bool nobits = symbol_is_nobits(shndx);
      // Section index 0 means an undefined symbol, whose version comes from the needs. A defined
      // symbol uses the definitions. One in a section without file data tries the needs first and
      // falls back to the definitions.
      bool try_needs = nobits || shndx == 0;
      bool try_definitions = nobits || shndx != 0;
      std::uint32_t name;
      bool found = false;
      if (try_needs && find_needed_version(stream, value, "version need aux (2)", &name)) {
        printed += print_version_name(strings, strings_size, name);
        found = true;
      }
      // Without the last test 0x8001 would be shown with the name of definition 1, since
      // find_defined_version drops the top bit.
      if (!found && try_definitions && value != 0x8001) {
        bool read_failed = false;
        if (find_defined_version(stream, value, &name, &read_failed)) {
          printed += print_version_name(strings, strings_size, name);
        } else if (read_failed) {
          continue;
        }
      }
      if (printed < 18) std::printf("%*c", 18 - printed, ' ');
    }
    std::putchar('\n');
  }
  std::free(entries);
  std::free(symbols);
  std::free(strings);
  return true;
}

}  // namespace

// The fields lie back to back, so each offset is the sum of the sizes before it. The caller must
// make sure that p has need_size readable bytes; the other decoders rely on their sizes in the
// same way.
version_need decode_version_need(const unsigned char *p) {
  return {half(p), half(p + 2), word(p + 4), word(p + 8), word(p + 12)};
}

version_need_aux decode_version_need_aux(const unsigned char *p) {
  return {word(p), half(p + 4), half(p + 6), word(p + 8), word(p + 12)};
}

version_definition decode_version_definition(const unsigned char *p) {
  return {half(p), half(p + 2), half(p + 4), half(p + 6), word(p + 8), word(p + 12), word(p + 16)};
}

version_definition_aux decode_version_definition_aux(const unsigned char *p) { return {word(p), word(p + 4)}; }

bool read_version_need(std::FILE *stream, std::uint64_t offset, version_need *out) {
  unsigned char bytes[need_size];
  if (read_object_bytes(bytes, stream, offset, 1, sizeof bytes, "version need") == nullptr) return false;
  *out = decode_version_need(bytes);
  return true;
}

bool read_version_need_aux(std::FILE *stream, std::uint64_t offset, const char *what, version_need_aux *out) {
  unsigned char bytes[need_aux_size];
  if (read_object_bytes(bytes, stream, offset, 1, sizeof bytes, what) == nullptr) return false;
  *out = decode_version_need_aux(bytes);
  return true;
}

bool read_version_definition(std::FILE *stream, std::uint64_t offset, version_definition *out) {
  unsigned char bytes[definition_size];
  if (read_object_bytes(bytes, stream, offset, 1, sizeof bytes, "version def") == nullptr) return false;
  *out = decode_version_definition(bytes);
  return true;
}

bool read_version_definition_aux(std::FILE *stream, std::uint64_t offset, version_definition_aux *out) {
  unsigned char bytes[definition_aux_size];
  if (read_object_bytes(bytes, stream, offset, 1, sizeof bytes, "version def aux") == nullptr) return false;
  *out = decode_version_definition_aux(bytes);
  return true;
}

namespace {

// The version chains of the dynamic section, walked once per object: every
// symbol of a large table looks its version up in them.  Each lookup table
// holds, per 16-bit version index, the first entry the chain gives for it.
struct version_lookups {
  bool needs_walked = false;
  // The elements are wider than the 32-bit name offsets, so a stored offset is not negative and
  // negative values are free as markers.
  std::vector<std::int64_t> need_name;  // by vna_other; -1 for none
  bool definitions_walked = false;
  std::vector<std::int64_t> definition_name;  // by vd_ndx; -1 none, -2 unreadable
};

// Holds the names of one object. release_version_lookups has to run before another object's
// versions are looked up, or the old names would be returned.
version_lookups lookups;

void walk_needs(std::FILE *stream, const char *aux_what) {
  // Set before anything is read, so a walk cut short by a bad record is not repeated for each
  // symbol. Names found until then stay usable.
  lookups.needs_walked = true;
  lookups.need_name.assign(0x10000, -1);
  std::uint64_t address = object.version_section_offsets[1];
  if (address == 0) return;
  std::uint64_t offset = address_to_offset(stream, address, need_size);
  // Bounded over the whole walk: no more auxiliaries than version indices.
  std::uint32_t budget = version_chain_limit;
  for (std::uint32_t step = 0; step < version_chain_limit && budget != 0; step++) {
    version_need vn;
    if (!read_version_need(stream, offset, &vn)) return;
    std::uint64_t aux = offset + vn.vn_aux;
    for (; budget != 0; budget--) {
      version_need_aux vna;
      // An unreadable auxiliary ends only this inner chain, and the next need is still tried; an
      // unreadable need ends the whole walk.
      if (!read_version_need_aux(stream, aux, aux_what, &vna)) break;
      if (lookups.need_name[vna.vna_other] < 0) lookups.need_name[vna.vna_other] = vna.vna_name;
      if (vna.vna_next == 0) break;
      aux += vna.vna_next;
    }
    if (vn.vn_next == 0) return;
    offset += vn.vn_next;
  }
}

void walk_definitions(std::FILE *stream) {
  lookups.definitions_walked = true;
  lookups.definition_name.assign(0x10000, -1);
  std::uint64_t address = object.version_section_offsets[3];
  if (address == 0) return;
  std::uint64_t offset = address_to_offset(stream, address, definition_size);
  for (std::uint32_t step = 0; step < version_chain_limit; step++) {
    version_definition vd;
    if (!read_version_definition(stream, offset, &vd)) return;
    // Testing for exactly -1 keeps a recorded -2, so the first definition decides even if its name
    // could not be read. Only its first auxiliary is read, as the later ones name parents.
    if (lookups.definition_name[vd.vd_ndx] == -1) {
      version_definition_aux vda;
      bool aux_read = read_version_definition_aux(stream, offset + vd.vd_aux, &vda);
      lookups.definition_name[vd.vd_ndx] = aux_read ? vda.vda_name : -2;
    }
    if (vd.vd_next == 0) return;
    offset += vd.vd_next;
  }
}

}  // namespace

void release_version_lookups() { lookups = version_lookups{}; }

// The first call walks the chain and later calls only index the table, so aux_what matters just in
// the call that triggers the walk. The index is used whole: a value with bit 0x8000 matches only
// an auxiliary that stores that bit too.
bool find_needed_version(std::FILE *stream, std::uint16_t index, const char *aux_what, std::uint32_t *name) {
  if (object.version_section_offsets[1] == 0) return false;
  if (!lookups.needs_walked) walk_needs(stream, aux_what);
  std::int64_t found = lookups.need_name[index];
  if (found < 0) return false;
  *name = static_cast<std::uint32_t>(found);
  return true;
}

bool find_defined_version(std::FILE *stream, std::uint16_t index, std::uint32_t *name, bool *read_failed) {
  *read_failed = false;
  if (object.version_section_offsets[3] == 0) return false;
  if (!lookups.definitions_walked) walk_definitions(stream);
  // The hidden bit is dropped here, so 0x8003 finds definition 3.
  std::int64_t found = lookups.definition_name[index & 0x7fff];
  if (found == -2) *read_failed = true;
  if (found < 0) return false;
  *name = static_cast<std::uint32_t>(found);
  return true;
}

// An index at or beyond the section count, as 0xfff1 for absolute symbols usually is, gives false
// instead of reading past the table.
bool symbol_is_nobits(std::uint32_t section_index) {
  return object.section_header_table != nullptr && section_index < object.file_header.e_shnum &&
         object.section_header_table[section_index].sh_type == SHT_NOBITS;
}

// Returns a static buffer that the next call overwrites, so the text must be printed or copied
// first. With all flags set it is 30 characters long and fits the 32 bytes with its terminator.
// Flags of 0 give an empty text, for which the callers here print "none" themselves.
const char *version_flags_text(unsigned flags) {
  static char buffer[32];
  buffer[0] = '\0';
  if (flags & 0x1) std::strcat(buffer, "BASE ");
  if (flags & 0x2) {
    if (flags & 0x1) std::strcat(buffer, "| ");
    std::strcat(buffer, "WEAK ");
  }
  if (flags & 0x4) {
    if (flags & 0x3) std::strcat(buffer, "| ");
    std::strcat(buffer, "INFO ");
  }
  if (flags & ~0x7u) std::strcat(buffer, "| <unknown>");
  return buffer;
}

int display_version_sections(std::FILE *stream) {
  const elf_header_record &h = object.file_header;
  bool found = false;
  for (std::uint32_t i = 0; object.section_header_table != nullptr && i < h.e_shnum; i++) {
    const elf_section_record &section = object.section_header_table[i];
    switch (section.sh_type) {
      case SHT_VERDEF:
        found = true;
        show_definitions(stream, section);
        break;
      case SHT_VERNEED:
        found = true;
        show_needs(stream, section);
        break;
      case SHT_VERSYM:
        // A table with links out of range printed nothing, so it does not count and the closing
        // message can still appear.
        if (show_index_table(stream, section)) found = true;
        break;
      default: break;
    }
  }
  if (!found) std::puts("\nNo version information found in this file.");
  return 1;
}
