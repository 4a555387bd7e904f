// -x, -R, -p and the debug displays: the requests by name become requests by
// number, then each requested section gets its dumps in a fixed order.
#include <cstdlib>
#include <cstring>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reading.h"

namespace {

// Turns the dump requests into output. display_section_contents first converts names into numbered
// requests, then walks the sections and makes the dumps whose bits are set, and at the end warns
// about numbers past the last section. Each hex or string dump reads its own fresh copy of the
// section and frees it, so patching the bytes for a relocated dump cannot affect another hex or
// string dump of the same section.
constexpr std::uint32_t SHT_NOBITS = 8;

// The bytes with the reader's trailing NUL, or null after a message.
unsigned char *section_contents(const elf_section_record *section, std::FILE *stream) {
  // The caller frees the result. NOBITS sections have a size but no bytes in the file, so they are
  // turned away like empty ones.
  if (section->sh_size == 0 || section->sh_type == SHT_NOBITS) {
    std::printf("\nSection '%s' has no data to dump.\n", section_name_of(section));
    return nullptr;
  }
  return static_cast<unsigned char *>(
      read_object_bytes(nullptr, stream, section->sh_offset, 1, section->sh_size, "section contents"));
}

void dump_section_bytes(const elf_section_record *section, std::FILE *stream, bool relocated) {
  unsigned char *bytes = section_contents(section, stream);
  if (bytes == nullptr) return;
  std::uint64_t size = section->sh_size;
  std::printf("\nHex dump of section '%s':\n", section_name_of(section));
  if (relocated) {
    relocate_section_contents(stream, section, bytes, size);
  } else if (find_relocation_section(section) != nullptr) {
    std::puts(" NOTE: This section has relocations against it, but these have NOT been applied to this dump.");
  }
  std::uint64_t address = section->sh_addr;
  for (std::uint64_t at = 0; at < size; at += 16, address += 16) {
    // The last line may be short: 20 bytes give lines of 16 and 4, and the second prints 12 blank
    // pairs to keep the text column aligned.
    std::uint64_t line = size - at < 16 ? size - at : 16;
    std::printf("  0x%8.8lx ", static_cast<unsigned long>(address));
    for (std::uint64_t j = 0; j < 16; j++) {
      if (j < line) {
        std::printf("%2.2x", bytes[at + j]);
      } else {
        std::fputs("  ", stdout);
      }
      if ((j & 3) == 3) std::putchar(' ');
    }
    for (std::uint64_t j = 0; j < line; j++) {
      unsigned char c = bytes[at + j];
      std::putchar(c >= ' ' && c < 0x7f ? c : '.');
    }
    std::putchar('\n');
  }
  std::putchar('\n');
  std::free(bytes);
}

void dump_section_strings(const elf_section_record *section, std::FILE *stream) {
  unsigned char *bytes = section_contents(section, stream);
  if (bytes == nullptr) return;
  std::uint64_t size = section->sh_size;
  std::printf("\nString dump of section '%s':\n", section_name_of(section));
  if (find_relocation_section(section) != nullptr)
    std::puts("  Note: This section has relocations against it, but these have NOT been applied to this dump.");
  bool found = false;
  for (std::uint64_t at = 0; at < size;) {
    if (bytes[at] < ' ' || bytes[at] >= 0x7f) {
      at++;
      continue;
    }
    // The reader's NUL after the data ends the last text.
    std::size_t length = std::strlen(reinterpret_cast<const char *>(bytes + at));
    std::printf("  [%6lx]  ", static_cast<unsigned long>(at));
    std::fwrite(bytes + at, 1, length, stdout);
    std::putchar('\n');
    found = true;
    // The first byte was printable, so length is at least 1 and the loop moves on; the closing NUL
    // stops at from passing size. For the bytes ab, NUL, NUL, cd the texts are found at 0 and 4.
    at += length;
  }
  if (!found) std::fputs("  No strings found in this section.", stdout);
  std::putchar('\n');
  std::free(bytes);
}

void resolve_named_requests() {
  const elf_header_record &h = object.file_header;
  for (named_dump_request *r = switches.named_dump_requests; r != nullptr; r = r->next) {
    bool any = false;
    for (std::uint32_t i = 0; object.section_header_table != nullptr && i < h.e_shnum; i++) {
      // The search does not stop at the first match, so sections sharing a name are all requested.
      if (std::strcmp(section_name_of(&object.section_header_table[i]), r->name) != 0) continue;
      add_dump_request_by_number(i, r->bits);
      any = true;
    }
    if (!any) warn("Section '%s' was not dumped because it does not exist!\n", r->name);
  }
}

}  // namespace

void display_section_contents(std::FILE *stream) {
  // Must come before the loop, which looks at numbered requests and nowhere else.
  resolve_named_requests();
  const elf_header_record &h = object.file_header;
  std::uint32_t i = 0;
  for (; object.section_header_table != nullptr && i < h.e_shnum && i < switches.dump_request_length; i++) {
    const elf_section_record *section = &object.section_header_table[i];
    unsigned char bits = switches.dump_request_table[i];
    if (bits & DUMP_HEX) dump_section_bytes(section, stream, false);
    if (bits & DUMP_RELOCATED) dump_section_bytes(section, stream, true);
    if (bits & DUMP_STRINGS) dump_section_strings(section, stream);
    if (bits & DUMP_DEBUG) display_debug_section(i, section, stream);
  }
  // Continues from where the first loop stopped. Without a section table that is 0, so each
  // nonzero request is reported.
  for (; i < switches.dump_request_length; i++) {
    if (switches.dump_request_table[i] != 0) warn("Section %d was not dumped because it does not exist!\n", static_cast<int>(i));
  }
}
