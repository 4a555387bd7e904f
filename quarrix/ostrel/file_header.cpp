// The -f block: architecture, file flags and start address.
#include <cstdio>

#include "quarrix/ostrel/ostrel.h"

namespace {

// Bits that describe how the library handles the file, not the file itself.
constexpr uint32_t hidden_file_flags =
    0x400 | 0x800 | 0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x20000;

struct flag_name {
  uint32_t bit;
  const char *name;
};

constexpr flag_name file_flag_names[] = {
    {HAS_RELOC, "HAS_RELOC"},     {EXEC_P, "EXEC_P"},
    {HAS_LINENO, "HAS_LINENO"},   {HAS_DEBUG, "HAS_DEBUG"},
    {HAS_SYMS, "HAS_SYMS"},       {HAS_LOCALS, "HAS_LOCALS"},
    {DYNAMIC, "DYNAMIC"},         {WP_TEXT, "WP_TEXT"},
    {D_PAGED, "D_PAGED"},         {0x200, "ZOB_IS_RELAXABLE"},
    {HAS_LOAD_PAGE, "HAS_LOAD_PAGE"},
};

}  // namespace

void print_file_header_lines(zob *file) {
  printf("architecture: %s, ", zob_arch_mach_printable_name(zob_get_arch(file), zob_get_mach(file)));
  uint32_t flags = file->flags & ~hidden_file_flags;
  printf("flags 0x%08x:\n", flags);
  const char *separator = "";
  for (const flag_name &entry : file_flag_names) {
    if (flags & entry.bit) {
      printf("%s%s", separator, entry.name);
      separator = ", ";
    }
  }
  printf("\nstart address 0x");
  zob_print_address(file, stdout, file->start_address);
  putchar('\n');
}
