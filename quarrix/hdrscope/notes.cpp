// The note display: every note of a note area with its owner, size and type
// text, and the bodies of the notes this program knows.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/hdrscope/elf_names.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reading.h"

namespace {

// Tested only together with the CORE owner, since a note type has meaning only within its owner.
constexpr std::uint32_t NT_FILE = 0x46494c45;

// Owns nothing: name points into the note area, at a temporary copy or at an empty literal, and
// desc into the area, so a record is good for one round of the loop in show_notes_at. desc_size
// leaves out the padding.
struct note_record {
  std::uint64_t type;
  const char *name;  // NUL-terminated
  std::uint64_t name_size;
  const unsigned char *desc;
  std::uint64_t desc_size;
};

// Compares only the prefix's length, so longer owners match too: NetBSD-CORE@1 counts as
// NetBSD-CORE.
bool has_prefix(const char *name, const char *prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

// Shows the low 32 bits of the type. The callers pass a static buffer of their own, so the text
// lasts until their next unknown type overwrites it.
const char *unknown_type(char (&buffer)[64], std::uint64_t type) {
  std::snprintf(buffer, sizeof buffer, "Unknown note type: (0x%08x)", static_cast<unsigned>(type));
  return buffer;
}

const char *wox_type_text(std::uint64_t type) {
  static char buffer[64];
  switch (type) {
    case 1: return "NT_WOX_ABI_TAG (ABI version tag)";
    case 2: return "NT_WOX_HWCAP (DSO-supplied software HWCAP info)";
    case 3: return "NT_WOX_BUILD_ID (unique build ID bitstring)";
    case 4: return "NT_WOX_RUVO_VERSION (ruvo version)";
    default: return unknown_type(buffer, type);
  }
}

// Types from 32 up depend on the machine. General registers are 32 on the machines listed here and
// 33 on others, with floating point registers two further on. Type 34 is thus PT_GETFPREGS for
// e_machine 2 but PT_FIRSTMACH+2 for a machine not listed.
const char *netbsd_core_type_text(std::uint64_t type) {
  static char buffer[64];
  if (type == 1) return "NetBSD procinfo structure";
  if (type < 32) return unknown_type(buffer, type);
  unsigned machine = object.file_header.e_machine;
  bool first_pair = machine == 41 || machine == 36902 || machine == 2 || machine == 18 || machine == 43;
  std::uint64_t regs = first_pair ? 32 : 33;
  if (type == regs) return "PT_GETREGS (reg structure)";
  if (type == regs + 2) return "PT_GETFPREGS (fpreg structure)";
  std::snprintf(buffer, sizeof buffer, "PT_FIRSTMACH+%d", static_cast<int>(type - 32));
  return buffer;
}

const char *vms_type_text(std::uint64_t type) {
  static char buffer[64];
  switch (type) {
    case 1: return "NT_VMS_MHD (module header)";
    case 2: return "NT_VMS_LNM (language name)";
    case 3: return "NT_VMS_SRC (source files)";
    case 4: return "NT_VMS_TITLE";
    case 5: return "NT_VMS_EIDC (consistency check)";
    case 6: return "NT_VMS_FPMODE (FP mode)";
    case 101: return "NT_VMS_LINKTIME";
    case 102: return "NT_VMS_IMGNAM (image name)";
    case 103: return "NT_VMS_IMGID (image id)";
    case 104: return "NT_VMS_LINKID (link id)";
    case 105: return "NT_VMS_IMGBID (build id)";
    case 106: return "NT_VMS_GSTNAM (sym table name)";
    case 107: return "NT_VMS_ORIG_DYN";
    case 108: return "NT_VMS_PATCHTIME";
    default: return unknown_type(buffer, type);
  }
}

const char *stapsdt_type_text(std::uint64_t type) {
  static char buffer[64];
  return type == 3 ? "NT_STAPSDT (SystemTap probe descriptors)" : unknown_type(buffer, type);
}

// The owner decides how the type number is read, so it is matched before the number is looked up.
// Owners not recognised fall back to the general type names.
void print_note_heading(const note_record &n) {
  const char *owner = n.name;
  const char *type_text;
  if (n.name_size == 0) {
    owner = "(NONE)";
    type_text = note_type_text(static_cast<std::uint32_t>(n.type));
  } else if (has_prefix(n.name, "WOX")) {
    type_text = wox_type_text(n.type);
  } else if (has_prefix(n.name, "NetBSD-CORE")) {
    type_text = netbsd_core_type_text(n.type);
  } else if (has_prefix(n.name, "SPU/")) {
    owner = "SPU";
    // These notes carry their meaning in the name, and the type number is not used: SPU/5/mem
    // prints owner SPU and text 5/mem.
    type_text = n.name + 4;
  } else if (has_prefix(n.name, "IPF/VMS")) {
    type_text = vms_type_text(n.type);
  } else if (has_prefix(n.name, "stapsdt")) {
    type_text = stapsdt_type_text(n.type);
  } else {
    type_text = note_type_text(static_cast<std::uint32_t>(n.type));
  }
  std::printf("  %-20s 0x%08lx\t%s\n", owner, static_cast<unsigned long>(n.desc_size), type_text);
}

// A text inside the descriptor from the offset, cut at its end; "" when
// the offset lies outside.
std::string desc_text(const note_record &n, std::uint64_t offset) {
  // A text need not be NUL-terminated, so the scan is bounded by the bytes left: with desc_size 10
  // and offset 4, at most 6 characters are taken.
  if (offset >= n.desc_size) return "";
  const char *start = reinterpret_cast<const char *>(n.desc) + offset;
  return std::string(start, strnlen(start, n.desc_size - offset));
}

// A build ID prints two hex digits per byte. An ABI tag is four 4-byte fields, so 0, 2, 6, 32
// prints Linux and 2.6.32; one shorter than 16 bytes returns 0. Other types have no body and count
// as success.
int show_wox_body(const note_record &n) {
  if (n.type == 3) {
    std::printf("    Build ID: ");
    for (std::uint64_t i = 0; i < n.desc_size; i++) std::printf("%02x", n.desc[i]);
    std::putchar('\n');
  } else if (n.type == 1) {
    if (n.desc_size < 16) return 0;
    static const char *const systems[] = {"Linux", "Dovri", "Solaris", "FreeBSD", "NetBSD"};
    std::uint64_t os = elf_read_field(n.desc, 4);
    std::printf("    OS: %s, ABI: %ld.%ld.%ld\n", os < 5 ? systems[os] : "Unknown",
                static_cast<long>(elf_read_field(n.desc + 4, 4)), static_cast<long>(elf_read_field(n.desc + 8, 4)),
                static_cast<long>(elf_read_field(n.desc + 12, 4)));
  }
  return 1;
}

// Three words (location, base, semaphore) are followed by three NUL-terminated strings (provider,
// name, arguments). All checks come before the first print, so a malformed probe shows only its
// heading.
int show_stapsdt_body(const note_record &n) {
  int word = object.class_is_32bit ? 4 : 8;
  std::uint64_t texts = 3 * static_cast<std::uint64_t>(word);
  if (n.desc_size < texts) return 0;
  const char *start = reinterpret_cast<const char *>(n.desc);
  const char *end = start + n.desc_size;
  const char *provider = start + texts;
  // With no terminator strnlen returns the whole rest, the added 1 steps past end, and the next
  // test fails.
  const char *name = provider + strnlen(provider, static_cast<std::size_t>(end - provider)) + 1;
  if (name >= end) return 0;
  const char *arguments = name + strnlen(name, static_cast<std::size_t>(end - name)) + 1;
  if (arguments >= end) return 0;
  std::size_t argument_length = strnlen(arguments, static_cast<std::size_t>(end - arguments));
  // The last NUL must be the descriptor's last byte, which also proves that the arguments are
  // terminated. With 4-byte words and one-letter strings, the strings start at 12, 14 and 16 and
  // the descriptor is 18 bytes long.
  if (arguments + argument_length + 1 != end) return 0;
  std::printf("    Provider: %s\n", provider);
  std::printf("    Name: %s\n", name);
  std::printf("    Location: ");
  print_value(elf_read_field(n.desc, word), VALUE_FULL_HEX);
  std::printf(", Base: ");
  print_value(elf_read_field(n.desc + word, word), VALUE_FULL_HEX);
  std::printf(", Semaphore: ");
  print_value(elf_read_field(n.desc + 2 * word, word), VALUE_FULL_HEX);
  std::printf("\n    Arguments: %s\n", arguments);
  return 1;
}

// A count and a page size come first, then count triples of start, end and page offset, then the
// names in the same order. With 4-byte words and 2 files, the triples start at 8 and the names at
// 32.
int show_mapped_files(const note_record &n) {
  std::uint64_t word = object.class_is_32bit ? 4 : 8;
  if (n.desc_size < 2 * word) {
    std::puts("    Malformed note - too short for header");
    return 0;
  }
  if (n.desc[n.desc_size - 1] != '\0') {
    std::puts("    Malformed note - does not end with \\0");
    return 0;
  }
  std::uint64_t count = elf_read_field(n.desc, static_cast<int>(word));
  std::uint64_t page_size = elf_read_field(n.desc + word, static_cast<int>(word));
  // Compared by division, so a huge count cannot wrap.
  if ((n.desc_size - 2 * word) / (3 * word) < count) {
    std::puts("    Malformed note - too short for supplied file count");
    return 0;
  }
  std::printf("    Page size: ");
  print_value(page_size, VALUE_DEC);
  std::putchar('\n');
  int width = static_cast<int>(2 * word);
  std::printf("    %*s%*s%*s\n", 2 + width, "Start", 4 + width, "End", 4 + width, "Page Offset");
  const unsigned char *entry = n.desc + 2 * word;
  const char *file_name = reinterpret_cast<const char *>(entry + count * 3 * word);
  const char *end = reinterpret_cast<const char *>(n.desc + n.desc_size);
  for (std::uint64_t i = 0; i < count; i++, entry += 3 * word) {
    // There can be fewer names than entries, which shows only while walking them; rows already
    // printed stay.
    if (file_name >= end) {
      std::puts("    Malformed note - filenames end too early");
      return 0;
    }
    std::printf("    ");
    print_value(elf_read_field(entry, static_cast<int>(word)), VALUE_FULL_HEX);
    std::printf("  ");
    print_value(elf_read_field(entry + word, static_cast<int>(word)), VALUE_FULL_HEX);
    std::printf("  ");
    print_value(elf_read_field(entry + 2 * word, static_cast<int>(word)), VALUE_FULL_HEX);
    // The descriptor ends with a NUL, so every name is terminated inside it.
    std::printf("\n        %s\n", file_name);
    file_name += std::strlen(file_name) + 1;
  }
  return 1;
}

// Cases with fixed fields check the size before reading, and the free texts go through desc_text,
// which does its own bounding. Types without a case return 1, as their heading is all there is to
// show.
int show_vms_body(const note_record &n) {
  switch (n.type) {
    case 1:
      if (n.desc_size <= 36) {
        std::printf("    Invalid size");
        return 1;
      }
      // The two dates take 17 characters each with no terminator between them, so the precision
      // ends the print. They fill bytes 0 to 33, and the module name starts at 34.
      std::printf("    Creation date  : %.17s\n", reinterpret_cast<const char *>(n.desc));
      std::printf("    Last patch date: %.17s\n", reinterpret_cast<const char *>(n.desc + 17));
      {
        // The braces are required: C++ does not let the later case labels jump over the string's
        // initialisation.
        std::string module = desc_text(n, 34);
        std::printf("    Module name    : %s\n", module.c_str());
        // The version follows the name's NUL, so a name ABC at 34 puts it at 38. If the name runs
        // to the descriptor's end, the version prints empty.
        std::printf("    Module version : %s\n", desc_text(n, 34 + module.size() + 1).c_str());
      }
      return 1;
    case 2: std::printf("   Language: %s\n", desc_text(n, 0).c_str()); return 1;
    case 6:
      if (n.desc_size < 8) return 0;
      std::printf("   Floating Point mode: ");
      std::printf("0x%016lx\n", static_cast<unsigned long>(elf_read_field(n.desc, 8)));
      return 1;
    case 101:
    case 108:
      if (n.desc_size < 8) return 0;
      std::printf(n.type == 101 ? "   Link time: " : "   Patch time: ");
      print_openvms_time(elf_read_field(n.desc, 8));
      std::putchar('\n');
      return 1;
    case 107:
      if (n.desc_size < 32) return 0;
      std::printf("   Major id: %u,  minor id: %u\n", static_cast<unsigned>(elf_read_field(n.desc, 4)),
                  static_cast<unsigned>(elf_read_field(n.desc + 4, 4)));
      std::printf("   Last modified  : ");
      print_openvms_time(elf_read_field(n.desc + 8, 8));
      std::printf("\n   Link flags  : ");
      std::printf("0x%016lx\n", static_cast<unsigned long>(elf_read_field(n.desc + 16, 8)));
      std::printf("   Header flags: 0x%08x\n", static_cast<unsigned>(elf_read_field(n.desc + 24, 4)));
      std::printf("   Image id    : %s\n", desc_text(n, 32).c_str());
      return 1;
    case 102: std::printf("    Image name: %s\n", desc_text(n, 0).c_str()); return 1;
    case 103: std::printf("    Image id: %s\n", desc_text(n, 0).c_str()); return 1;
    case 104: std::printf("    Linker id: %s\n", desc_text(n, 0).c_str()); return 1;
    case 106: std::printf("    Global symbol table name: %s\n", desc_text(n, 0).c_str()); return 1;
    default: return 1;
  }
}

// Owners without a body printer, and CORE notes other than the file list, return 1 so that they do
// not count as failures.
int show_note_body(const note_record &n) {
  if (has_prefix(n.name, "IPF/VMS")) return show_vms_body(n);
  if (has_prefix(n.name, "WOX")) return show_wox_body(n);
  if (has_prefix(n.name, "stapsdt")) return show_stapsdt_body(n);
  if (has_prefix(n.name, "CORE") && n.type == NT_FILE) return show_mapped_files(n);
  return 1;
}

// The mask needs align to be a power of two; 5 with align 4 gives 8. When the sum wraps, the
// largest multiple is returned in place of a small number, so the caller's size test still rejects
// the note.
std::uint64_t round_up(std::uint64_t value, std::uint64_t align) {
  std::uint64_t rounded = value + (align - 1);
  return rounded < value ? UINT64_MAX & ~(align - 1) : rounded & ~(align - 1);
}

}  // namespace

// A broken header or size ends the walk, as the next note can no longer be located, whereas a
// failed body only turns the result to 0 and the walk goes on.
int show_notes_at(std::FILE *stream, std::uint64_t offset, std::uint64_t length) {
  auto *area = static_cast<unsigned char *>(read_object_bytes(nullptr, stream, offset, 1, length, "notes"));
  if (area == nullptr) return 0;
  std::printf("\nDisplaying notes found at file offset 0x%08lx with length 0x%08lx:\n",
              static_cast<unsigned long>(offset), static_cast<unsigned long>(length));
  std::printf("  %-20s %10s\tDescription\n", "Owner", "Data size");
  const elf_header_record &h = object.file_header;
  bool vms = h.e_machine == 50 && h.e_ident[7] == 13;
  // On IA-64 OpenVMS the three header fields are 8 bytes each, making the header 24 bytes instead
  // of 12. The same width is the alignment of name and descriptor.
  std::uint64_t field = vms ? 8 : 4, header = 3 * field;
  int result = 1;
  std::uint64_t at = 0;
  while (at < length) {
    std::uint64_t left = length - at;
    if (left < header) {
      warn("Corrupt note: only %d bytes remain, not enough for a full note\n", static_cast<int>(left));
      break;
    }
    const unsigned char *p = area + at;
    std::uint64_t name_size = elf_read_field(p, static_cast<int>(field));
    std::uint64_t desc_size = elf_read_field(p + field, static_cast<int>(field));
    std::uint64_t type = elf_read_field(p + 2 * field, static_cast<int>(field));
    // Sizes are judged against what is left, so no sum can wrap.
    std::uint64_t name_span = round_up(name_size, field);
    std::uint64_t desc_span = round_up(desc_size, field);
    if (name_span > left - header || desc_span > left - header - name_span) {
      warn("note with invalid namesz and/or descsz found at offset 0x%lx\n", static_cast<unsigned long>(at));
      warn(" type: 0x%lx, namesize: 0x%08lx, descsize: 0x%08lx\n", static_cast<unsigned long>(type),
           static_cast<unsigned long>(name_size), static_cast<unsigned long>(desc_size));
      break;
    }
    const char *name = reinterpret_cast<const char *>(p + header);
    char *copy = nullptr;
    // The printers use string functions on the name, so an unterminated one is copied with a NUL
    // added. Its size has been checked against the area, so adding 1 cannot overflow.
    if (name_size != 0 && name[name_size - 1] != '\0') {
      copy = static_cast<char *>(std::malloc(name_size + 1));
      if (copy == nullptr) {
        error("Out of memory\n");
        std::free(area);
        return 0;
      }
      std::memcpy(copy, name, name_size);
      copy[name_size] = '\0';
      name = copy;
    } else if (name_size == 0) {
      name = "";
    }
    note_record n{type, name, name_size, p + header + name_span, desc_size};
    print_note_heading(n);
    if (!show_note_body(n)) result = 0;
    std::free(copy);
    // The step includes padding: a 5-byte name and a 20-byte descriptor advance by 12 + 8 + 20 =
    // 40. It is at least one header long, so the loop ends.
    at += header + name_span + desc_span;
  }
  std::free(area);
  return result;
}

// Core files (e_type 4) are read through their PT_NOTE segments, others through their SHT_NOTE
// sections. Empty areas are skipped, and a failed one sets the result to 0 without holding back
// the later ones. Having no segments or no section table counts as success.
int display_notes(std::FILE *stream) {
  const elf_header_record &h = object.file_header;
  int result = 1;
  if (h.e_type == 4) {
    if (h.e_phnum == 0) {
      std::puts("No note segments present in the core file.");
      return 1;
    }
    if (object.segment_headers == nullptr && !read_program_headers(stream)) return 0;
    for (std::uint32_t i = 0; i < h.e_phnum; i++) {
      const elf_segment_record &s = object.segment_headers[i];
      if (s.p_type == 4 && s.p_filesz != 0 && !show_notes_at(stream, s.p_offset, s.p_filesz)) result = 0;
    }
    return result;
  }
  if (object.section_header_table == nullptr) return 1;
  for (std::uint32_t i = 0; i < h.e_shnum; i++) {
    const elf_section_record &s = object.section_header_table[i];
    if (s.sh_type == 7 && s.sh_size != 0 && !show_notes_at(stream, s.sh_offset, s.sh_size)) result = 0;
  }
  return result;
}
