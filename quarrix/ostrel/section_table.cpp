// The -h table: one line (or two, unless wide) per section.
#include <cstdio>

#include "quarrix/ostrel/ostrel.h"
#include "zob/zob_coff.h"

namespace {

struct flag_name {
  uint32_t bit;
  const char *name;
};

// Printed in this order, before the ones that depend on the file.
constexpr flag_name leading_flags[] = {
    {SEC_CONTENTS, "CONTENTS"},       {SEC_ALLOC, "ALLOC"},
    {SEC_CONSTRUCTOR, "CONSTRUCTOR"}, {SEC_LOAD, "LOAD"},
    {SEC_RELOC, "RELOC"},             {SEC_READONLY, "READONLY"},
    {SEC_CODE, "CODE"},               {SEC_DATA, "DATA"},
    {SEC_ROM, "ROM"},                 {SEC_DEBUGGING, "DEBUGGING"},
    {SEC_NEVER_LOAD, "NEVER_LOAD"},   {SEC_EXCLUDE, "EXCLUDE"},
    {SEC_SORT_ENTRIES, "SORT_ENTRIES"},
};

// The architecture whose sections may carry the BLOCK and CLINK bits.
constexpr int block_clink_arch = 43;

// Indexed by the duplicate-handling bits of the section flags, so the order must follow the
// numeric values of that field.
constexpr const char *link_once_kinds[] = {
    "LINK_ONCE_DISCARD",
    "LINK_ONCE_ONE_ONLY",
    "LINK_ONCE_SAME_SIZE",
    "LINK_ONCE_SAME_CONTENTS",
};

// Joins the names with commas: the separator is empty for the first name and ", " from then on, so
// nothing has to know which flag comes last.
struct flag_printer {
  const char *separator = "";
  void print(const char *name) {
    printf("%s%s", separator, name);
    separator = ", ";
  }
  void print_if(uint32_t flags, uint32_t bit, const char *name) {
    if (flags & bit) print(name);
  }
};

}  // namespace

// Prints the titles, then lets the library call print_section_header for each section. The wider
// VMA and LMA titles match the longer addresses of targets that are not 32-bit.
void print_section_table(zob *file) {
  puts("Sections:");
  if (zob_target_address_bits(file) == 32)
    printf("Idx Name          Size      VMA       LMA       File off  Algn");
  else
    printf("Idx Name          Size      VMA               LMA               File off  Algn");
  if (ostrel.wide) printf("  Flags");
  putchar('\n');
  zob_map_over_sections(file, print_section_header, nullptr);
}

void print_section_header(zob *file, zob_section *section, void *) {
  // Comes before the -j test, so a linker-made section does not mark its name as found.
  if (section->flags & SEC_MADE_BY_LINKER) return;
  if (!section_selected(section)) return;

  uint32_t octets = zob_octets_per_byte(file);
  // The size is shown in addressable bytes, hence the division, with 0 octets per byte taken as 1.
  printf("%3d %-13s %08lx  ", section->index, section->name,
         static_cast<unsigned long>(section->size / (octets != 0 ? octets : 1)));
  zob_print_address(file, stdout, section->vma);
  printf("  ");
  zob_print_address(file, stdout, section->lma);
  // Alignment is stored as a power: 4 prints as 2**4, meaning 16.
  printf("  %08lx  2**%u", static_cast<unsigned long>(section->file_position),
         section->alignment_power);
  // The 16 blanks and the two that follow make 18 columns, the width of the index and name fields,
  // so the flags start under Size. In wide mode they stay on the line, under the Flags title.
  if (!ostrel.wide) printf("\n                ");
  printf("  ");

  uint32_t flags = section->flags;
  flag_printer out;
  for (const flag_name &entry : leading_flags) out.print_if(flags, entry.bit, entry.name);
  if (zob_get_arch(file) == block_clink_arch) {
    out.print_if(flags, SEC_BLOCK, "BLOCK");
    out.print_if(flags, SEC_CLINK, "CLINK");
  }
  out.print_if(flags, SEC_SMALL_DATA, "SMALL_DATA");
  if (file->target->flavour == zob_flavour_coff) out.print_if(flags, SEC_SHARED, "SHARED");
  out.print_if(flags, SEC_THREAD_LOCAL, "THREAD_LOCAL");
  out.print_if(flags, SEC_GROUP, "GROUP");
  if (flags & SEC_LINK_ONCE) {
    // Shifting the masked bits down by 18 gives the table index; a field value of 2 selects
    // LINK_ONCE_SAME_SIZE.
    out.print(link_once_kinds[(flags & SEC_LINK_DUPLICATES) >> 18]);
    // A section without a comdat record gets no suffix. The suffix is printed directly, not
    // through the flag printer, so no comma precedes it.
    if (const coff_comdat_record *comdat = coff_section_comdat_get(file, section))
      printf(" (COMDAT %s %ld)", comdat->name, static_cast<long>(comdat->symbol_index));
  }
  putchar('\n');
}
