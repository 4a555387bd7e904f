/*
 * Dumps one ELF object from start to finish: decodes its file header, then runs the displays that
 * the switches ask for. process_object drives this and passes data along through the global object
 * record, which the later displays read in place of arguments. The header comes first because it
 * fixes the byte order and word size for the reads that follow. Counts too large for it are then
 * taken from the first section header, before the section and program header displays run. The
 * program header step locates the dynamic section, so it precedes the dynamic display. Whichever
 * way process_object ends, it releases the object's tables.
 */
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/hdrscope/elf_names.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/machine_flags.h"
#include "quarrix/hdrscope/reading.h"
#include "quarrix/hdrscope/unwind.h"

namespace {

constexpr unsigned char EI_CLASS = 4;
constexpr unsigned char EI_DATA = 5;
constexpr unsigned char EI_VERSION = 6;
constexpr unsigned char EI_OSABI = 7;
constexpr unsigned char EI_ABIVERSION = 8;
constexpr std::uint32_t SHT_WOX_LIBLIST = 0x6ffffff7;
// Five fields of 4 bytes. The offsets in show_library_list_entry depend on this size, and
// show_library_lists refuses a section whose sh_entsize differs.
constexpr std::uint64_t library_entry_size = 20;

// Known values give string literals; others are formatted into a static buffer, so such a result
// holds until the next unknown value overwrites it. Class 3 gives "<unknown: 3>".
const char *class_text(unsigned value) {
  static char buffer[32];
  switch (value) {
    case 0: return "none";
    case 1: return "ELF32";
    case 2: return "ELF64";
    default: std::snprintf(buffer, sizeof buffer, "<unknown: %x>", value); return buffer;
  }
}

const char *data_text(unsigned value) {
  static char buffer[32];
  switch (value) {
    case 0: return "none";
    case 1: return "2's complement, little endian";
    case 2: return "2's complement, big endian";
    default: std::snprintf(buffer, sizeof buffer, "<unknown: %x>", value); return buffer;
  }
}

const char *ident_version_text(unsigned value) {
  static char buffer[32];
  switch (value) {
    case 0: return "";
    case 1: return "(current)";
    default: std::snprintf(buffer, sizeof buffer, "<unknown: %lx>", static_cast<unsigned long>(value)); return buffer;
  }
}

// The file header and, when it names a section header table, the first
// section header, which carries the counts that do not fit the header.
bool read_file_header(const char *name, std::FILE *stream, bool *have_first_section) {
  elf_header_record &h = object.file_header;
  unsigned char bytes[64];
  *have_first_section = false;
  // The object may start inside a larger file, so its offset is added here by seeking. The range
  // test comes first because off_t is signed and a larger offset would turn negative in the cast.
  if (object.object_offset > static_cast<std::uint64_t>(INT64_MAX) ||
      fseeko(stream, static_cast<off_t>(object.object_offset), SEEK_SET) != 0 ||
      std::fread(bytes, 1, 16, stream) != 16) {
    error("%s: Failed to read file header\n", name);
    return false;
  }
  std::memcpy(h.e_ident, bytes, 16);
  // Just the value 2 selects big endian; 0 or an undefined value is read as little endian. The
  // accessors have to be set before the first multi-byte field below is decoded, and they stay in
  // force for the tables read later.
  bool big_endian = bytes[EI_DATA] == 2;
  elf_read_field = big_endian ? elf_read_field_be : elf_read_field_le;
  elf_write_field = big_endian ? elf_write_field_be : elf_write_field_le;
  // Any class other than 2 is handled as 32-bit, so a damaged class byte still yields a header to
  // show.
  object.class_is_32bit = bytes[EI_CLASS] != 2;

  bool is_32bit = object.class_is_32bit;
  // After the 16 identification bytes come 8 bytes of type, machine and version, three addresses
  // or offsets, and 16 bytes of flags and counts: 8 + 3*4 + 16 = 36, or 8 + 3*8 + 16 = 48. The
  // larger form fills the 64-byte buffer exactly.
  std::size_t rest = is_32bit ? 36 : 48;
  if (std::fread(bytes + 16, 1, rest, stream) != rest) {
    error("%s: Failed to read file header\n", name);
    return false;
  }
  int word = is_32bit ? 4 : 8;
  const unsigned char *p = bytes + 16;
  h.e_type = static_cast<std::uint16_t>(elf_read_field(p, 2));
  h.e_machine = static_cast<std::uint16_t>(elf_read_field(p + 2, 2));
  h.e_version = elf_read_field(p + 4, 4);
  p += 8;
  h.e_entry = elf_read_field(p, word);
  h.e_phoff = elf_read_field(p + word, word);
  h.e_shoff = elf_read_field(p + 2 * word, word);
  // The three word-sized fields are the part whose width depends on the class; from here on the
  // offsets are the same for both classes again.
  p += 3 * word;
  h.e_flags = elf_read_field(p, 4);
  h.e_ehsize = static_cast<std::uint32_t>(elf_read_field(p + 4, 2));
  h.e_phentsize = static_cast<std::uint32_t>(elf_read_field(p + 6, 2));
  h.e_phnum = static_cast<std::uint32_t>(elf_read_field(p + 8, 2));
  h.e_shentsize = static_cast<std::uint32_t>(elf_read_field(p + 10, 2));
  h.e_shnum = static_cast<std::uint32_t>(elf_read_field(p + 12, 2));
  h.e_shstrndx = static_cast<std::uint32_t>(elf_read_field(p + 14, 2));

  // One entry is enough, as the extended counts sit in section header 0. Failing to read it is no
  // failure of the header: the function still returns true and the callers do without those
  // counts.
  if (h.e_shoff != 0) *have_first_section = read_section_headers(stream, 1) != 0;
  return true;
}

// The requests given by number on the command line start every object's
// table afresh; later steps add the object's own debug requests.
void rebuild_dump_requests() {
  display_switches &s = switches;
  // A table longer than the command line's was enlarged by requests added for an earlier object.
  // Dropping it keeps them from carrying over; a table of equal length is kept and overwritten by
  // the copy below.
  if (s.dump_request_length > s.cmdline_dump_length) {
    std::free(s.dump_request_table);
    s.dump_request_table = nullptr;
    s.dump_request_length = 0;
  }
  if (s.cmdline_dump_requests != nullptr) {
    // Called to make the table grow, with no request flags of its own. The length test that
    // follows skips the copy if the table is still too short to take it.
    if (s.dump_request_length == 0) add_dump_request_by_number(s.cmdline_dump_length, 0);
    if (s.dump_request_length >= s.cmdline_dump_length) {
      std::memcpy(s.dump_request_table, s.cmdline_dump_requests, s.cmdline_dump_length);
    }
  }
}

// Prints the header's values as stored and puts the extended ones in brackets after them: e_phnum
// 0xffff with sh_info 70000 gives "65535 (70000)". It therefore needs the header before
// apply_first_section has replaced those values and freed the first section header.
void show_file_header(bool have_first_section) {
  const elf_header_record &h = object.file_header;
  const elf_section_record *first = have_first_section ? object.section_header_table : nullptr;
  std::printf("ELF Header:\n");
  std::printf("  Magic:   ");
  for (unsigned char byte : h.e_ident) std::printf("%2.2x ", byte);
  std::printf("\n");
  std::printf("  Class:                             %s\n", class_text(h.e_ident[EI_CLASS]));
  std::printf("  Data:                              %s\n", data_text(h.e_ident[EI_DATA]));
  std::printf("  Version:                           %d %s\n", h.e_ident[EI_VERSION],
              ident_version_text(h.e_ident[EI_VERSION]));
  std::printf("  OS/ABI:                            %s\n", osabi_name_text(h.e_ident[EI_OSABI]));
  std::printf("  ABI Version:                       %d\n", h.e_ident[EI_ABIVERSION]);
  std::printf("  Type:                              %s\n", elf_file_type_name(h.e_type));
  std::printf("  Machine:                           %s\n", machine_name_text(h.e_machine));
  std::printf("  Version:                           0x%lx\n", static_cast<unsigned long>(h.e_version));
  std::printf("  Entry point address:               ");
  print_value(h.e_entry, VALUE_PREFIX_HEX);
  std::printf("\n  Start of program headers:          ");
  print_value(h.e_phoff, VALUE_DEC);
  std::printf(" (bytes into file)\n  Start of section headers:          ");
  print_value(h.e_shoff, VALUE_DEC);
  std::printf(" (bytes into file)\n");
  std::printf("  Flags:                             0x%lx%s\n", static_cast<unsigned long>(h.e_flags),
              machine_flags_text(static_cast<std::uint32_t>(h.e_flags), h.e_machine));
  std::printf("  Size of this header:               %ld (bytes)\n", static_cast<long>(h.e_ehsize));
  std::printf("  Size of program headers:           %ld (bytes)\n", static_cast<long>(h.e_phentsize));
  std::printf("  Number of program headers:         %ld", static_cast<long>(h.e_phnum));
  if (first != nullptr && h.e_phnum == 0xffff && first->sh_info != 0) {
    std::printf(" (%ld)", static_cast<long>(first->sh_info));
  }
  std::printf("\n");
  std::printf("  Size of section headers:           %ld (bytes)\n", static_cast<long>(h.e_shentsize));
  std::printf("  Number of section headers:         %ld", static_cast<long>(h.e_shnum));
  if (first != nullptr && h.e_shnum == 0) std::printf(" (%ld)", static_cast<long>(first->sh_size));
  std::printf("\n");
  // Judged against the extended count when the header holds none, so a
  // file with that many sections is not called corrupt.
  std::uint64_t section_count = first != nullptr && h.e_shnum == 0 ? first->sh_size : h.e_shnum;
  std::printf("  Section header string table index: %ld", static_cast<long>(h.e_shstrndx));
  if (first != nullptr && h.e_shstrndx == 0xffff) {
    std::printf(" (%u)", first->sh_link);
  } else if (h.e_shstrndx != 0 && h.e_shstrndx >= section_count) {
    std::printf(" <corrupt: out of range>");
  }
  std::printf("\n");
}

// The extended counts replace the header's escape values; an out-of-range
// name table index is dropped.
void apply_first_section(bool have_first_section) {
  elf_header_record &h = object.file_header;
  if (!have_first_section) return;
  const elf_section_record &first = object.section_header_table[0];
  if (h.e_phnum == 0xffff && first.sh_info != 0) h.e_phnum = first.sh_info;
  // Has to precede the index test below. With e_shnum 0, sh_size 70000 and name table index 5,
  // testing first would find 5 >= 0 and drop a good index.
  if (h.e_shnum == 0) h.e_shnum = static_cast<std::uint32_t>(first.sh_size);
  if (h.e_shstrndx == 0xffff) {
    h.e_shstrndx = first.sh_link;
  } else if (h.e_shstrndx >= h.e_shnum) {
    h.e_shstrndx = 0;
  }
  // The table holds a single entry while e_shnum may now be far larger, and later loops index up
  // to e_shnum, so it must not stay in place. The reference first points into it and is dead from
  // here on.
  std::free(object.section_header_table);
  object.section_header_table = nullptr;
}

// Chooses the decoder by machine number; 50 is IA-64 and 15 is PA-RISC. A machine without a
// decoder gets a message, not an error, and the remaining displays go on.
void show_unwind(std::FILE *stream) {
  switch (object.file_header.e_machine) {
    case 40:   // ARM
    case 140:  // TI C6000
      arm_process_unwind(stream);
      break;
    case 50: ia64_process_unwind(stream); break;
    case 15: hppa_process_unwind(stream); break;
    default:
      std::printf("\nThe decoding of unwind sections for machine type %s is not currently supported.\n",
                  machine_name_text(object.file_header.e_machine));
      break;
  }
}

// One 20-byte library-list entry: name offset, time stamp, checksum,
// version and flags, 4 bytes each.
void show_library_list_entry(std::uint64_t n, const unsigned char *entry, const char *strings,
                             std::uint64_t strings_size) {
  std::uint64_t name = elf_read_field(entry, 4);
  // Seconds since 1970, shown in UTC, so the output does not depend on the local time zone. A
  // stamp of 0 prints as 1970-01-01T00:00:00.
  std::time_t stamp = static_cast<std::time_t>(elf_read_field(entry + 4, 4));
  std::uint64_t checksum = elf_read_field(entry + 8, 4);
  std::uint64_t version = elf_read_field(entry + 12, 4);
  std::uint64_t flags = elf_read_field(entry + 16, 4);
  // Room for the 19 characters of the date and time plus the terminator. A 4-byte unsigned stamp
  // ends in the year 2106, so the year keeps to four digits.
  char time_text[20];
  std::tm broken_down{};
  gmtime_r(&stamp, &broken_down);
  std::snprintf(time_text, sizeof time_text, "%04u-%02u-%02uT%02u:%02u:%02u",
                static_cast<unsigned>(broken_down.tm_year + 1900), static_cast<unsigned>(broken_down.tm_mon + 1),
                static_cast<unsigned>(broken_down.tm_mday), static_cast<unsigned>(broken_down.tm_hour),
                static_cast<unsigned>(broken_down.tm_min), static_cast<unsigned>(broken_down.tm_sec));
  std::printf("%3lu: ", static_cast<unsigned long>(n));
  // An offset equal to the size is already outside: with a 10-byte string table, 9 is the last one
  // accepted.
  const char *text = name < strings_size ? strings + name : "<corrupt>";
  // Both formats pad to 20 characters, but the narrow one also cuts there to keep the columns
  // aligned.
  std::printf(dwarf_flag_wide ? "%-20s" : "%-20.20s", text);
  std::printf(" %s %#010lx %-7ld %-7ld\n", time_text, static_cast<unsigned long>(checksum),
              static_cast<long>(version), static_cast<long>(flags));
}

// Run on the early failures of process_object as well as at its end, so that the next object does
// not start with this one's tables.
void release_object_state() {
  release_object_tables();
  release_version_lookups();
  dwarf_release_all();
}

}  // namespace

void show_library_lists(std::FILE *stream) {
  const elf_header_record &h = object.file_header;
  if (object.section_header_table == nullptr) return;
  for (std::uint32_t i = 0; i < h.e_shnum; i++) {
    const elf_section_record &section = object.section_header_table[i];
    // sh_link names the string table section and is used as an index just below, so a link past
    // the section count rules the section out.
    if (section.sh_type != SHT_WOX_LIBLIST || section.sh_link >= h.e_shnum) continue;
    const elf_section_record &string_section = object.section_header_table[section.sh_link];
    auto *entries = static_cast<unsigned char *>(
        read_object_bytes(nullptr, stream, section.sh_offset, 1, section.sh_size, "liblist section data"));
    auto *strings = static_cast<char *>(read_object_bytes(nullptr, stream, string_section.sh_offset, 1,
                                                          string_section.sh_size, "liblist string table"));
    // With either read failed or another entry size nothing is printed for the section, and the
    // loop moves on. Both buffers are freed regardless, as free accepts null.
    if (entries != nullptr && strings != nullptr && section.sh_entsize == library_entry_size) {
      // A trailing partial entry is dropped by the division: 50 bytes give 2 entries and the last
      // 10 bytes are ignored.
      std::uint64_t count = section.sh_size / library_entry_size;
      std::printf("\nLibrary list section '%s' contains %lu entries:\n", section_name_of(&section),
                  static_cast<unsigned long>(count));
      std::puts("     Library              Time Stamp          Checksum   Version Flags");
      for (std::uint64_t n = 0; n < count; n++) {
        show_library_list_entry(n, entries + n * library_entry_size, strings, string_section.sh_size);
      }
    }
    std::free(entries);
    std::free(strings);
  }
}

// Returns 1 when the header cannot be read or the magic bytes are wrong, otherwise 0; a display
// that fails later does not change the result.
int process_object(const char *name, std::FILE *stream) {
  object.file_header = elf_header_record{};
  bool have_first_section;
  if (!read_file_header(name, stream, &have_first_section)) {
    release_object_state();
    return 1;
  }

  // These values are collected per object. Left over from the preceding one, they would be taken
  // for this object's own versions, dynamic tags and hash table.
  std::memset(object.version_section_offsets, 0, sizeof object.version_section_offsets);
  std::memset(object.dynamic_tag_values, 0, sizeof object.dynamic_tag_values);
  object.second_hash_address = 0;
  if (switches.show_file_names) std::printf("\nFile: %s\n", name);
  rebuild_dump_requests();

  // Tested after the header has been decoded, so a file shorter than 52 bytes is reported as
  // unreadable and not as having the wrong magic. None of the decoded fields is printed before
  // this test passes.
  if (std::memcmp(object.file_header.e_ident, "\177ELF", 4) != 0) {
    error("Not an ELF file - it has the wrong magic bytes at the start\n");
    release_object_state();
    return 1;
  }
  dwarf_set_regnames_for_machine(object.file_header.e_machine);
  if (switches.show_file_header) show_file_header(have_first_section);
  apply_first_section(have_first_section);

  display_switches &s = switches;
  if (!display_section_headers(stream)) {
    // Run-wide: the objects that follow are shown without these too.
    s.show_unwind = s.show_version_info = s.dump_request_count = s.show_arch_specific = 0;
    // Symbols and relocations can also be reached through the dynamic section, so a request to use
    // it keeps them enabled without section headers.
    if (!s.use_dynamic_info) s.show_symbols = s.show_dyn_symbols = s.show_relocs = 0;
  }
  // Unwind display needs the groups processed even if they were not asked for. Failure turns
  // unwinding off in the global switches, hence for later objects too.
  if ((s.show_unwind || s.show_section_groups) && !display_section_groups(stream)) s.show_unwind = 0;
  // Called even when segments are not to be shown, because it sets the dynamic offset and size
  // that process_dynamic_section works from. A zero result means no usable segment table, and the
  // dynamic step is left out.
  if (display_program_headers(stream)) process_dynamic_section(stream);
  if (s.show_relocs) display_relocations(stream);

  if (s.show_unwind) show_unwind(stream);
  if (s.show_symbols || s.show_dyn_symbols || s.show_histogram) display_symbol_tables(stream);
  display_syminfo();
  if (s.show_version_info) display_version_sections(stream);
  if (s.dump_request_count) display_section_contents(stream);
  if (s.show_notes) display_notes(stream);
  if (s.show_arch_specific) {
    show_library_lists(stream);
    show_processor_specific(stream);
  }

  release_object_state();
  return 0;
}
