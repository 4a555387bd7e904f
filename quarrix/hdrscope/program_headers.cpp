// The program header table, the interpreter and the section-to-segment
// mapping; also where the dynamic section lies.
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstring>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/hdrscope/elf_names.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reading.h"

namespace {

constexpr std::uint64_t PT_DYNAMIC = 2;
constexpr std::uint64_t PT_INTERP = 3;
constexpr std::uint64_t PT_PHDR = 6;
constexpr std::uint64_t PT_TLS = 7;
constexpr std::uint64_t PT_RELRO = 0x6474e552;
constexpr std::uint64_t SHF_ALLOC = 0x2;
constexpr std::uint64_t SHF_TLS = 0x400;
constexpr std::uint32_t SHT_NOBITS = 8;

// The meaning of these types depends on the machine, so the same number gives EXIDX on machine 40
// and IA_64_UNWIND on machine 50. Null tells segment_type_name to print the distance from the
// start of the range instead.
const char *processor_segment_type(std::uint64_t type) {
  switch (object.file_header.e_machine) {
    case 8:
    case 10:
      if (type == 0x70000000) return "REGINFO";
      if (type == 0x70000001) return "RTPROC";
      if (type == 0x70000002) return "OPTIONS";
      return nullptr;
    case 15: return parisc_segment_type_text(type);
    case 40: return type == 0x70000001 ? "EXIDX" : nullptr;
    case 50:
      if (type == 0x70000000) return "IA_64_ARCHEXT";
      if (type == 0x70000001) return "IA_64_UNWIND";
      return nullptr;
    case 140: return type == 0x70000000 ? "C6000_PHATTR" : nullptr;
    case 183: return type == 0x70000000 ? "AARCH64_ARCHEXT" : nullptr;
    default: return nullptr;
  }
}

// Counterpart for the operating system range. Machine 15 uses the same helper for both ranges,
// which is why that helper is handed the full type and not an offset.
const char *os_segment_type(std::uint64_t type) {
  switch (object.file_header.e_machine) {
    case 15: return parisc_segment_type_text(type);
    case 50:
      switch (type) {
        case 0x60000000: return "HP_TLS";
        case 0x60000012: return "HP_OPT_ANNOT";
        case 0x60000013: return "HP_HSL_ANNOT";
        case 0x60000014: return "HP_STACK";
        default: return nullptr;
      }
    default: return nullptr;
  }
}

// Whether the section lies in the segment, by kind, file extent and
// memory extent; the unsigned differences wrap on purpose.
bool section_in_segment(const elf_section_record &s, const elf_segment_record &p) {
  bool tls = (s.sh_flags & SHF_TLS) != 0;
  bool nobits = s.sh_type == SHT_NOBITS;
  bool alloc = (s.sh_flags & SHF_ALLOC) != 0;
  // A thread-local section with file contents can belong to a load, TLS or relro segment and to no
  // other kind.
  if (tls && !nobits && p.p_type != PT_LOAD && p.p_type != PT_TLS && p.p_type != PT_RELRO) return false;
  // Thread-local zero data takes up room in the TLS segment alone. In a load segment its addresses
  // may coincide with those of the sections after it, so it must not be listed there.
  if (tls && nobits && p.p_type != PT_TLS) return false;
  if (!tls && (p.p_type == PT_TLS || p.p_type == PT_PHDR)) return false;
  // Subtracting 1 keeps out a section that starts exactly at the segment's end. With offset 0x1000
  // and file size 0x200, an empty section at 0x1200 fails as 0x200 > 0x1ff, while 0x10 bytes at
  // 0x11f0 just fit. For a file size of 0 the subtraction wraps to the maximum, and the last
  // condition decides.
  if (!nobits && !(s.sh_offset >= p.p_offset && s.sh_offset - p.p_offset <= p.p_filesz - 1 &&
                   s.sh_offset - p.p_offset + s.sh_size <= p.p_filesz)) {
    return false;
  }
  // A section that is not loaded has no meaningful address, so the file extent alone places it.
  // Loaded ones are also tested against the memory size, which covers zero data lying past the
  // segment's file bytes.
  if (alloc) {
    std::uint64_t size = tls && nobits && p.p_type != PT_TLS ? 0 : s.sh_size;
    if (!(s.sh_addr >= p.p_vaddr && s.sh_addr - p.p_vaddr <= p.p_memsz - 1 && s.sh_addr - p.p_vaddr + size <= p.p_memsz)) {
      return false;
    }
  }
  // The strict comparisons keep an empty section that merely touches the start of the dynamic
  // segment from being listed as part of it.
  if (p.p_type == PT_DYNAMIC && p.p_memsz != 0 && s.sh_size == 0) {
    bool in_file = nobits || (s.sh_offset > p.p_offset && s.sh_offset - p.p_offset < p.p_filesz);
    bool in_memory = !alloc || (s.sh_addr > p.p_vaddr && s.sh_addr - p.p_vaddr < p.p_memsz);
    if (!in_file || !in_memory) return false;
  }
  return true;
}

// The three layouts match the column headings printed by display_program_headers. The line is left
// open, because the interpreter's name may still be added before the caller ends it.
void print_segment_fields(const elf_segment_record &p) {
  // Absent permissions leave a blank, so flags 5 print as "R E" and the columns stay aligned.
  char r = (p.p_flags & 4) ? 'R' : ' ';
  char w = (p.p_flags & 2) ? 'W' : ' ';
  char e = (p.p_flags & 1) ? 'E' : ' ';
  if (object.class_is_32bit) {
    std::printf("0x%6.6" PRIx64 " ", p.p_offset);
    std::printf("0x%8.8" PRIx64 " ", p.p_vaddr);
    std::printf("0x%8.8" PRIx64 " ", p.p_paddr);
    std::printf("0x%5.5" PRIx64 " ", p.p_filesz);
    std::printf("0x%5.5" PRIx64 " ", p.p_memsz);
    std::printf("%c%c%c ", r, w, e);
    std::printf("%#" PRIx64, p.p_align);
  } else if (dwarf_flag_wide) {
    std::printf("0x%6.6" PRIx64 " ", p.p_offset);
    print_value(p.p_vaddr, VALUE_FULL_HEX);
    std::printf(" ");
    print_value(p.p_paddr, VALUE_FULL_HEX);
    std::printf(" ");
    std::printf("0x%6.6" PRIx64 " ", p.p_filesz);
    std::printf("0x%6.6" PRIx64, p.p_memsz);
    std::printf(" %c%c%c ", r, w, e);
    std::printf("%#" PRIx64, p.p_align);
  } else {
    print_value(p.p_offset, VALUE_FULL_HEX);
    std::printf(" ");
    print_value(p.p_vaddr, VALUE_FULL_HEX);
    std::printf(" ");
    print_value(p.p_paddr, VALUE_FULL_HEX);
    // 17 blanks match the two leading blanks, 14-character type and separator of the first line,
    // so the sizes stand under the offset column.
    std::printf("\n                 ");
    print_value(p.p_filesz, VALUE_FULL_HEX);
    std::printf(" ");
    print_value(p.p_memsz, VALUE_FULL_HEX);
    std::printf("  %c%c%c    ", r, w, e);
    print_value(p.p_align, VALUE_HEX);
  }
}

// Starts from the segment's extent and then prefers that of the .dynamic section where there is
// one. process_dynamic_section depends on the result.
void locate_dynamic_section(const elf_segment_record &p) {
  const elf_header_record &h = object.file_header;
  // A non-zero offset marks an earlier dynamic segment, which works because the caller clears it
  // before its loop. After the message the later segment replaces the earlier one.
  if (object.dynamic_offset != 0) error("more than one dynamic segment\n");
  object.dynamic_offset = p.p_offset;
  object.dynamic_byte_size = p.p_filesz;
  if (object.section_header_table == nullptr) return;
  const elf_section_record *dynamic = find_section_by_name(".dynamic");
  if (dynamic == nullptr || dynamic->sh_size == 0) {
    // This machine and OS/ABI pair is excused from the message. Either way the segment's own
    // extent stays in use.
    if (!(h.e_machine == 50 && h.e_ident[7] == 13)) error("no .dynamic section in the dynamic segment\n");
    return;
  }
  // Such a section has no bytes in the file, so a size of 0 keeps file contents at that offset
  // from being read as dynamic entries.
  if (dynamic->sh_type == SHT_NOBITS) {
    object.dynamic_byte_size = 0;
    return;
  }
  object.dynamic_offset = dynamic->sh_offset;
  object.dynamic_byte_size = dynamic->sh_size;
  // Both cases only warn, and the section's extent is used all the same. For a segment at 0x3000
  // of size 0x200, a section at 0x3000 is accepted silently, 0x3010 is reported as not first and
  // 0x3300 as not contained.
  if (object.dynamic_offset < p.p_offset || object.dynamic_offset > p.p_offset + p.p_filesz) {
    warn("the .dynamic section is not contained within the dynamic segment\n");
  } else if (object.dynamic_offset > p.p_offset) {
    warn("the .dynamic section is not the first section in the dynamic segment.\n");
  }
}

// One blank-delimited word of at most 4096 characters, read no further
// than the segment and the object hold: the bytes after an archive member
// belong to its neighbour.
void read_interpreter(std::FILE *stream, const elf_segment_record &p) {
  const char *cannot_find = "Unable to find program interpreter name\n";
  std::uint64_t position = object.object_offset + p.p_offset;
  // Cleared before anything can fail, so a path from an earlier object or segment does not survive
  // a failed read.
  object.interpreter_path[0] = '\0';
  // The sum of two unsigned offsets is smaller than either of them if it wrapped; the second test
  // keeps it within the signed off_t.
  if (position < p.p_offset || position > static_cast<std::uint64_t>(INT64_MAX)) {
    error("%s", cannot_find);
    return;
  }
  std::uint64_t available;
  if (!bytes_to_end(stream, p.p_offset, cannot_find, &available)) return;
  if (fseeko(stream, static_cast<off_t>(position), SEEK_SET) != 0) {
    error("%s", cannot_find);
    return;
  }
  // One byte is held back for the terminator.
  constexpr std::size_t longest = sizeof object.interpreter_path - 1;
  std::uint64_t limit = std::min(p.p_filesz, available);
  std::size_t length = 0;
  bool found = false;
  for (std::uint64_t i = 0; i < limit && length < longest; i++) {
    int c = std::fgetc(stream);
    if (c == EOF) break;
    // Blanks before the word are skipped, though they count towards limit, and the first one after
    // it ends the word. A NUL is not a blank: for the 11 bytes of "/lib/ld.so" and its NUL all are
    // stored, and printing stops at the NUL.
    if (std::isspace(c)) {
      if (found) break;
      continue;
    }
    found = true;
    object.interpreter_path[length++] = static_cast<char>(c);
  }
  object.interpreter_path[length] = '\0';
  if (!found) {
    error("Unable to read program interpreter name\n");
    return;
  }
  // Begins with a newline because the segment's row is still open; display_program_headers ends
  // the line afterwards.
  if (switches.show_segments) std::printf("\n      [Requesting program interpreter: %s]", object.interpreter_path);
}

// Expects both the section and the segment table to be loaded, which the caller checks. Sections
// are tested against each segment separately, so one section can appear in several rows, such as a
// load segment and the dynamic one.
void print_section_mapping() {
  const elf_header_record &h = object.file_header;
  std::puts("\n Section to Segment mapping:");
  std::puts("  Segment Sections...");
  for (std::uint32_t i = 0; i < h.e_phnum; i++) {
    std::printf("   %2.2d     ", static_cast<int>(i));
    // Section 0 is the reserved null entry and is left out.
    for (std::uint32_t k = 1; k < h.e_shnum; k++) {
      const elf_section_record &s = object.section_header_table[k];
      if (section_in_segment(s, object.segment_headers[i])) std::printf("%s ", section_name_of(&s));
    }
    std::putchar('\n');
  }
}

}  // namespace

// Names without a literal are built in a static buffer, so the result must be used before the next
// call.
const char *segment_type_name(std::uint64_t type) {
  static char buffer[32];
  // These come before the range tests because the 0x6474e55x types also lie between 0x60000000 and
  // 0x6fffffff and would otherwise be taken for operating system types.
  switch (type) {
    case 0: return "NULL";
    case 1: return "LOAD";
    case 2: return "DYNAMIC";
    case 3: return "INTERP";
    case 4: return "NOTE";
    case 5: return "SHLIB";
    case 6: return "PHDR";
    case 7: return "TLS";
    case 0x6474e550: return "WOX_EH_FRAME";
    case 0x6474e551: return "WOX_STACK";
    case 0x6474e552: return "WOX_RELRO";
    default: break;
  }
  // A type the machine does not name is shown by its distance from the range start: 0x70000005
  // becomes "LOPROC+5".
  if (type >= 0x70000000 && type <= 0x7fffffff) {
    if (const char *name = processor_segment_type(type)) return name;
    std::snprintf(buffer, sizeof buffer, "LOPROC+%" PRIx64, type - 0x70000000);
  } else if (type >= 0x60000000 && type <= 0x6fffffff) {
    if (const char *name = os_segment_type(type)) return name;
    std::snprintf(buffer, sizeof buffer, "LOOS+%" PRIx64, type - 0x60000000);
  } else {
    std::snprintf(buffer, sizeof buffer, "<unknown>: %" PRIx64, type);
  }
  return buffer;
}

// Returns 1 once the segment table is loaded and scanned, and 0 if there is none or it cannot be
// read. With the segment switch off it prints no table but still finds the dynamic section and the
// interpreter.
int display_program_headers(std::FILE *stream) {
  const elf_header_record &h = object.file_header;
  bool show = switches.show_segments != 0;
  if (h.e_phnum == 0) {
    if (h.e_phoff != 0) {
      warn("possibly corrupt ELF header - it has a non-zero program header offset, but no program headers");
    } else if (show) {
      std::puts("\nThere are no program headers in this file.");
    }
    return 0;
  }
  // The file header display already gives the type, entry point and table position, so they are
  // printed here just when it was not requested.
  if (show && !switches.show_file_header) {
    std::printf("\nElf file type is %s\n", elf_file_type_name(h.e_type));
    std::printf("Entry point ");
    print_value(h.e_entry, VALUE_PREFIX_HEX);
    std::printf("\nThere are %d program headers, starting at offset ", static_cast<int>(h.e_phnum));
    print_value(h.e_phoff, VALUE_DEC);
    std::printf("\n");
  }
  // A table loaded earlier for this object is used again and not read twice.
  if (object.segment_headers == nullptr && !read_program_headers(stream)) return 0;

  if (show) {
    std::puts("\nProgram Headers:");
    if (object.class_is_32bit) {
      std::puts("  Type           Offset   VirtAddr   PhysAddr   FileSiz MemSiz  Flg Align");
    } else if (dwarf_flag_wide) {
      std::puts("  Type           Offset   VirtAddr           PhysAddr           FileSiz  MemSiz   Flg Align");
    } else {
      std::puts("  Type           Offset             VirtAddr           PhysAddr");
      std::puts("                 FileSiz            MemSiz              Flags  Align");
    }
  }

  // Must be zero before the loop, since locate_dynamic_section takes a non-zero offset to mean
  // that a dynamic segment was already seen. An object without one ends the loop with both at 0.
  object.dynamic_offset = 0;
  object.dynamic_byte_size = 0;
  for (std::uint32_t i = 0; i < h.e_phnum; i++) {
    const elf_segment_record &p = object.segment_headers[i];
    if (show) {
      // Longer type names are cut to 14 characters to keep the following columns in place.
      std::printf("  %-14.14s ", segment_type_name(p.p_type));
      print_segment_fields(p);
    }
    if (p.p_type == PT_DYNAMIC) {
      locate_dynamic_section(p);
    } else if (p.p_type == PT_INTERP) {
      read_interpreter(stream, p);
    }
    if (show) std::putchar('\n');
  }

  // The mapping prints section names, so it takes the name table as well as the headers; without
  // either the segment table stands alone and the result is still 1.
  if (show && object.section_header_table != nullptr && object.section_name_table != nullptr) print_section_mapping();
  return 1;
}
