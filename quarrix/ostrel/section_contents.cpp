// The -s dump: sixteen octets a line in hexadecimal and as characters.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/ostrel/ostrel.h"
#include "quarrix/tools/tool_helpers.h"

namespace {

constexpr uint64_t octets_per_line = 16;

// Digits left after the leading zeros of the formatted address (at least one).
int significant_digits(zob *file, uint64_t address) {
  char buffer[32];
  zob_format_address(file, buffer, address);
  const char *p = buffer;
  while (*p == '0' && p[1] != '\0') p++;
  return static_cast<int>(strlen(p));
}

// The formatted address cut or zero-padded on the left to `width` digits.
void print_address_in_width(zob *file, uint64_t address, int width) {
  char buffer[32];
  zob_format_address(file, buffer, address);
  int length = static_cast<int>(strlen(buffer));
  if (length >= width) {
    // Drops digits from the left: "00401000" at width 6 becomes "401000". The caller picks a width
    // that holds the first and last address, so what is cut is leading zeros.
    fputs(buffer + (length - width), stdout);
  } else {
    for (int i = length; i < width; i++) putchar('0');
    fputs(buffer, stdout);
  }
}

}  // namespace

// Section callback for -s. Both start and stop are offsets from the section's vma, counted in
// addressable bytes, while data is indexed in octets.
void dump_section_contents(zob *file, zob_section *section, void *) {
  if ((section->flags & SEC_CONTENTS) == 0) return;
  if (!section_selected(section)) return;
  if (section->size == 0) return;

  uint64_t octets = zob_octets_per_byte(file);
  if (octets == 0) octets = 1;
  uint64_t start = 0;
  uint64_t stop = section->size / octets;
  if (ostrel.start_address != OSTREL_NO_ADDRESS && ostrel.start_address > section->vma)
    start = ostrel.start_address - section->vma;
  if (ostrel.stop_address != OSTREL_NO_ADDRESS) {
    // Must come before the subtraction below, which would wrap for a stop address under the vma.
    if (ostrel.stop_address < section->vma) return;
    // The stop address itself is not dumped. With vma 0x1000, size 0x40 and a range of 0x1010 to
    // 0x1030, start is 0x10 and stop is 0x30, which gives two lines.
    if (ostrel.stop_address - section->vma < stop) stop = ostrel.stop_address - section->vma;
  }
  if (start >= stop) return;

  printf("Contents of section %s:", section->name);
  if (ostrel.file_offsets)
    printf("  (Starting at file offset: 0x%lx)",
           static_cast<unsigned long>(section->file_position + static_cast<int64_t>(start)));
  putchar('\n');

  uint8_t *data = nullptr;
  if (!zob_get_full_section_contents(file, section, &data)) {
    tool_nonfatal("Reading section failed");
    free(data);
    return;
  }

  // One width for the whole dump, at least four digits, so the columns line up.
  int width = 4;
  int first = significant_digits(file, section->vma + start);
  // Subtracting 1 cannot wrap, because start < stop was checked above.
  int last = significant_digits(file, section->vma + stop - 1);
  if (first > width) width = first;
  if (last > width) width = last;

  uint64_t stop_octet = stop * octets;
  for (uint64_t offset = start; offset < stop; offset += octets_per_line / octets) {
    putchar(' ');
    print_address_in_width(file, section->vma + offset, width);
    putchar(' ');
    uint64_t base = offset * octets;
    for (uint64_t j = 0; j < octets_per_line; j++) {
      // Past the end, blanks take the place of digits, so a short last line keeps its character
      // column aligned.
      if (base + j < stop_octet)
        printf("%02x", data[base + j]);
      else
        printf("  ");
      if ((j & 3) == 3) putchar(' ');
    }
    putchar(' ');
    for (uint64_t j = 0; j < octets_per_line; j++) {
      // Here 32 to 126 is the printable ASCII range, tested by number so that the result does not
      // depend on the locale.
      if (base + j >= stop_octet)
        putchar(' ');
      else if (data[base + j] >= 32 && data[base + j] <= 126)
        putchar(data[base + j]);
      else
        putchar('.');
    }
    putchar('\n');
  }
  free(data);
}
