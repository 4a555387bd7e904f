// The image relocations and fixups that an IA-64 OpenVMS image's dynamic
// section describes.
#include <cstdlib>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/hdrscope/elf_names.h"
#include "quarrix/hdrscope/reading.h"

namespace {

// Layout of one relocation record as dump_image_relocs reads it: offset at byte 0 (8 bytes), type
// at 8 (4), segment at 12 (4), addend at 16 (8), symbol offset at 24 (8) and symbol segment at 32
// (4). The last 4 bytes are not displayed but count towards the stride.
constexpr std::uint64_t image_reloc_size = 40;
// A fixup record shares its first 16 bytes with the relocation layout, then has the symbol vector
// index at byte 24 and the data type at 28. Bytes 16 to 23 are skipped.
constexpr std::uint64_t image_fixup_size = 32;

// Values collected from the dynamic entries met so far. A table is dumped as soon as its own entry
// turns up, so it sees just the counts, names and numbers that came before it in the section.
struct image_walk {
  std::uint64_t strtab_offset = 0;
  std::uint64_t strtab_size = 0;
  char *strtab = nullptr;
  // Set before the read is tried, so a second size entry neither repeats a failed read nor
  // replaces a buffer that walk.strtab still owns.
  bool strtab_tried = false;
  std::uint64_t library_ident = 0;
  std::uint64_t library_name = 0;
  std::uint64_t library_number = 0;
  std::uint64_t fixup_count = 0;
  std::uint64_t reloc_count = 0;
};

// count records of record_size bytes at the dynamic section's offset plus
// offset; null after a message when the sum or the product overflows.
unsigned char *read_image_table(std::FILE *stream, std::uint64_t offset, std::uint64_t count,
                                std::uint64_t record_size, const char *what) {
  std::uint64_t start, bytes;
  // Both operands come from the file, so each result is checked before use. A count of 2^60 with
  // 40-byte records, for example, would wrap to 2^63. The product serves the check alone, since
  // size and count are passed on separately.
  if (__builtin_add_overflow(object.dynamic_offset, offset, &start) ||
      __builtin_mul_overflow(count, record_size, &bytes)) {
    error("Unable to read in 0x%lx bytes of %s\n", static_cast<unsigned long>(count), what);
    return nullptr;
  }
  // The caller owns the buffer and releases it with std::free, as both dump functions do.
  return static_cast<unsigned char *>(read_object_bytes(nullptr, stream, start, record_size, count, what));
}

void dump_image_relocs(std::FILE *stream, const image_walk &walk, std::uint64_t offset) {
  unsigned char *table =
      read_image_table(stream, offset, walk.reloc_count, image_reloc_size, "dynamic section image relocations");
  if (table == nullptr) return;
  std::puts("\nImage relocs");
  std::puts("Seg Offset   Type                            Addend            Seg Sym Off");
  for (std::uint64_t i = 0; i < walk.reloc_count; i++) {
    // This product cannot wrap, because read_image_table has already accepted the larger count
    // times size.
    const unsigned char *p = table + i * image_reloc_size;
    std::uint64_t type = elf_read_field(p + 8, 4);
    // Fields are printed in the order of the heading's columns, not of the record, so the segment
    // at byte 12 precedes the offset at byte 0.
    std::printf("%3u ", static_cast<unsigned>(elf_read_field(p + 12, 4)));
    std::printf("%08lx ", static_cast<unsigned long>(elf_read_field(p, 8)));
    const char *name = ia64_reloc_type_text(type);
    if (name != nullptr) {
      std::printf("%-31s ", name);
    } else {
      // A type without a name is shown as its number, padded so that the addend stays in its
      // column.
      std::printf("0x%08x                      ", static_cast<unsigned>(type));
    }
    print_value(elf_read_field(p + 16, 8), VALUE_FULL_HEX);
    std::printf("%3u ", static_cast<unsigned>(elf_read_field(p + 32, 4)));
    std::printf("%08lx\n", static_cast<unsigned long>(elf_read_field(p + 24, 8)));
  }
  std::free(table);
}

void dump_image_fixups(std::FILE *stream, const image_walk &walk, std::uint64_t offset) {
  unsigned char *table =
      read_image_table(stream, offset, walk.fixup_count, image_fixup_size, "dynamic section image fixups");
  if (table == nullptr) return;
  const char *library = "???";
  if (walk.strtab != nullptr && walk.library_name < walk.strtab_size) {
    library = walk.strtab + walk.library_name;
  } else {
    warn("corrupt library name index of 0x%lx found in dynamic entry", static_cast<unsigned long>(walk.library_name));
  }
  std::printf("\nImage fixups for needed library #%d: %s - ident: %lx\n", static_cast<int>(walk.library_number),
              library, static_cast<unsigned long>(walk.library_ident));
  std::puts("Seg Offset           Type                             SymVec DataType");
  for (std::uint64_t i = 0; i < walk.fixup_count; i++) {
    const unsigned char *p = table + i * image_fixup_size;
    std::uint64_t type = elf_read_field(p + 8, 4);
    std::printf("%3u ", static_cast<unsigned>(elf_read_field(p + 12, 4)));
    std::printf("%016lx", static_cast<unsigned long>(elf_read_field(p, 8)));
    const char *name = ia64_reloc_type_text(type);
    if (name != nullptr) {
      std::printf(" %-32s ", name);
    } else {
      std::printf(" 0x%08x                       ", static_cast<unsigned>(type));
    }
    std::printf("%6u ", static_cast<unsigned>(elf_read_field(p + 24, 4)));
    std::printf("0x%08x\n", static_cast<unsigned>(elf_read_field(p + 28, 4)));
  }
  std::free(table);
}

}  // namespace

// Returns true once a fixup or relocation entry has been met, even if its table could not be read.
bool display_image_relocations(std::FILE *stream) {
  image_walk walk;
  bool found = false;
  for (std::uint64_t i = 0; i < object.dynamic_count && object.dynamic_entries != nullptr; i++) {
    const dynamic_entry &entry = object.dynamic_entries[i];
    switch (entry.d_tag) {
      case 0x60000041: walk.strtab_offset = entry.d_val; break;
      case 10:
        walk.strtab_size = entry.d_val;
        // The string table is read when its size arrives, using the offset from an earlier entry.
        if (!walk.strtab_tried) {
          walk.strtab_tried = true;
          std::uint64_t start;
          if (!__builtin_add_overflow(object.dynamic_offset, walk.strtab_offset, &start)) {
            walk.strtab = static_cast<char *>(
                read_object_bytes(nullptr, stream, start, 1, walk.strtab_size, "dynamic string section"));
          }
          // A zero size keeps the later index test consistent with the absent buffer.
          if (walk.strtab == nullptr) walk.strtab_size = 0;
        }
        break;
      case 0x6000001d: walk.library_ident = entry.d_val; break;
      case 1: walk.library_name = entry.d_val; break;
      case 0x60000025: walk.library_number = entry.d_val; break;
      case 0x60000023: walk.fixup_count = entry.d_val; break;
      case 0x60000049:
        // Each such entry prints its own heading from the latest ident, name, number and count, so
        // a section covering several libraries yields one block per library.
        dump_image_fixups(stream, walk, entry.d_val);
        found = true;
        break;
      case 0x6000001f: walk.reloc_count = entry.d_val; break;
      case 0x60000045:
        dump_image_relocs(stream, walk, entry.d_val);
        found = true;
        break;
      default: break;
    }
  }
  std::free(walk.strtab);
  return found;
}
