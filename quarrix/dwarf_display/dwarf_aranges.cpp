// Address-range tables and public name and type tables: sets with a header
// each, pointing back at a unit of the information section.
#include <cstdio>
#include <cstring>

#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"

namespace {

unsigned long lx(std::uint64_t value) { return static_cast<unsigned long>(value); }

// The length, version and unit offset that both kinds of set start with.
struct set_header {
  std::uint64_t start;  // section offset of the set
  std::uint64_t length;
  // Bytes in an offset field, 4 or 8. It follows from the form of the length field, and the
  // offsets inside the set are read with it.
  unsigned offset_size;
  // Bytes the length field itself takes, 4 or 12; length does not count them, so the end of the
  // set has to add them.
  unsigned length_size;
  unsigned version;
  std::uint64_t info_offset;
  // Section offset after the set, never past the section end.
  std::uint64_t end;
};

// Leaves the cursor just after the unit offset, where the two kinds of set begin to differ. The
// cursor must start before the section end, which the loops of both callers check, so size - start
// cannot wrap.
set_header read_set_header(dwarf_cursor &in, const unsigned char *contents, std::uint64_t size) {
  set_header header{};
  header.start = static_cast<std::uint64_t>(in.p - contents);
  header.length = in.fixed(4);
  header.offset_size = 4;
  header.length_size = 4;
  // This value is no length but the mark of the 64-bit format: the real length follows in 8 bytes,
  // which makes the field 4 + 8 = 12 bytes long.
  if (header.length == 0xffffffff) {
    header.length = in.fixed(8);
    header.offset_size = 8;
    header.length_size = 12;
  }
  // Comparing with the room left avoids a sum that could wrap. With size 100, start 40 and length
  // 28, room is 60 and the end is 40 + 4 + 28 = 72; a length of 57 exceeds 60 - 4, so the end
  // becomes 100.
  std::uint64_t room = size - header.start;
  header.end = header.length_size <= room && header.length <= room - header.length_size
                   ? header.start + header.length_size + header.length
                   : size;
  header.version = static_cast<unsigned>(in.fixed(2));
  header.info_offset = in.fixed(header.offset_size);
  return header;
}

void check_unit_offset(std::uint32_t units, std::uint64_t offset, const char *name) {
  // Without loaded units there is nothing to compare with, and a warning for each set would say
  // nothing about the set.
  if (units == 0) return;
  for (std::uint32_t u = 0; u < units; u++)
    if (dwarf_unit_table[u].unit_offset == offset) return;
  warn(".debug_info offset of 0x%lx in %s section does not point to a CU header.\n", lx(offset), name);
}

}  // namespace

int dwarf_show_aranges(dwarf_section_record *section, void *file) {
  const char *name = dwarf_row_name(section);
  std::printf("Contents of the %s section:\n\n", name);
  std::uint32_t units = dwarf_load_unit_table(file);
  const unsigned char *contents = section->contents;
  dwarf_cursor in{contents, contents + section->size};
  while (in.p < in.end) {
    set_header header = read_set_header(in, contents, section->size);
    unsigned pointer_size = static_cast<unsigned>(in.fixed(1));
    unsigned segment_size = static_cast<unsigned>(in.fixed(1));
    check_unit_offset(units, header.info_offset, name);
    if (header.version != 2 && header.version != 3) {
      warn("Only DWARF 2 and 3 aranges are currently supported.\n");
      break;
    }
    std::printf("  Length:                   %ld\n", static_cast<long>(header.length));
    std::printf("  Version:                  %d\n", static_cast<int>(header.version));
    std::printf("  Offset into .debug_info:  0x%lx\n", lx(header.info_offset));
    std::printf("  Pointer Size:             %d\n", static_cast<int>(pointer_size));
    std::printf("  Segment Size:             %d\n", static_cast<int>(segment_size));
    // Both sizes are single bytes, so the sum is cut back to one byte: 8 + 0 stays 8, while 255 +
    // 1 becomes 0 and is rejected next.
    unsigned address_size = (pointer_size + segment_size) & 0xff;
    if (address_size == 0) {
      error("Invalid address size in %s section!\n", name);
      break;
    }
    // A power of two shares no bit with the number below it: 8 & 7 is 0, but 12 & 11 is 8.
    if ((address_size & (address_size - 1)) != 0) {
      warn("Pointer size + Segment size is not a power of two.\n");
      break;
    }
    // 16 and more pass the power-of-two test but are no size a number is
    // read in.
    if (!dwarf_size_readable(address_size)) {
      dwarf_warn_address_size(address_size, name);
      break;
    }
    std::puts(address_size > 4 ? "\n    Address            Length" : "\n    Address    Length");
    std::uint64_t tuple_size = 2 * address_size;
    std::uint64_t header_bytes = static_cast<std::uint64_t>(in.p - contents) - header.start;
    // Tuples start at a multiple of their own size, counted from the start of the set and not of
    // the section. A 12-byte header with 8-byte addresses has 16-byte tuples, so (12 + 15) / 16 *
    // 16 = 16 and 4 bytes of padding are skipped.
    std::uint64_t at = header.start + (header_bytes + tuple_size - 1) / tuple_size * tuple_size;
    // The first test keeps the subtraction from wrapping; the second drops a partial tuple at the
    // end. A pair of zeros does not stop the loop and is printed as a row.
    for (; at < header.end && header.end - at >= tuple_size; at += tuple_size) {
      dwarf_cursor tuple{contents + at, contents + header.end};
      std::uint64_t address = tuple.fixed(address_size);
      std::uint64_t length = tuple.fixed(address_size);
      std::printf("    ");
      dwarf_print_vma(address, address_size);
      dwarf_print_vma(length, address_size);
      std::printf("\n");
    }
    // The tuples were read through a cursor of their own, so the main one is moved here. The end
    // lies beyond the start of the set even for length 0, so the outer loop makes progress.
    in.p = contents + header.end;
  }
  std::printf("\n");
  return 1;
}

int dwarf_show_pubnames(dwarf_section_record *section, void *file) {
  // Static, so the version warning appears once per run, however many sets or sections have such a
  // version.
  static bool version_warned = false;
  std::uint32_t units = dwarf_load_unit_table(file);
  const char *name = dwarf_row_name(section);
  std::printf("Contents of the %s section:\n\n", name);
  const unsigned char *contents = section->contents;
  dwarf_cursor in{contents, contents + section->size};
  while (in.p < in.end) {
    set_header header = read_set_header(in, contents, section->size);
    std::uint64_t info_size = in.fixed(header.offset_size);
    check_unit_offset(units, header.info_offset, name);
    if (header.version != 2 && header.version != 3) {
      if (!version_warned) warn("Only DWARF 2 and 3 pubnames are currently supported\n");
      version_warned = true;
      // An unsupported set is stepped over by its length and the following sets are still shown,
      // whereas the address-range display stops at the first one.
      in.p = contents + header.end;
      continue;
    }
    std::printf("  Length:                              %ld\n", static_cast<long>(header.length));
    std::printf("  Version:                             %d\n", static_cast<int>(header.version));
    std::printf("  Offset into .debug_info section:     0x%lx\n", lx(header.info_offset));
    std::printf("  Size of area in .debug_info section: %ld\n", static_cast<long>(info_size));
    std::puts("\n    Offset\tName");
    for (;;) {
      std::uint64_t offset = in.fixed(header.offset_size);
      // Offset 0 closes the list of names, and no name follows it.
      if (offset == 0) break;
      int length = 0;
      const char *text = in.name(&length);
      std::printf("    %-6lx\t%.*s\n", lx(offset), length, text);
    }
    in.p = contents + header.end;
  }
  std::printf("\n");
  return 1;
}
