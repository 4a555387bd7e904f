// One object's sizes: the berkeley summary line (text, data and bss sums)
// or the sysv table of every section, with common symbols on request.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "quarrix/size/size.h"
#include "quarrix/tools/tool_helpers.h"

// Turns an object's section list into printed sizes. size_print_sizes sums the common symbols
// first when they are asked for, then hands the object to the berkeley or the sysv printer, and
// both read that sum from size_state. The section callbacks gather into size_state too, so each
// printer clears its own sums before it walks. The berkeley printer walks once and adds up; the
// sysv printer walks twice, first to measure the columns and then to print them. Run totals grow
// only while berkeley lines are printed with totals on, so size_print_totals belongs after the
// last object.
size_run_state size_state;

namespace {

constexpr int berkeley_field_width = 7;
constexpr int sysv_min_width = 4;

// Returns the length of the text, which size_number_width hands on as the column width. The value
// 8 gives "8" in decimal, "010" in octal and "0x8" in hex, so the prefix counts towards the width.
int format_number(uint64_t value, char *buffer, size_t size) {
  switch (size_state.radix) {
    case size_radix_octal: return std::snprintf(buffer, size, "0%" PRIo64, value);
    case size_radix_hex: return std::snprintf(buffer, size, "0x%" PRIx64, value);
    default: return std::snprintf(buffer, size, "%" PRIu64, value);
  }
}

bool is_special_section(const zob_section *section) {
  return section == &zob_abs_section || section == &zob_und_section ||
         (section->flags & SEC_COMMON_SYMBOLS) != 0;
}

void size_berkeley_sum(zob *, zob_section *section, void *) {
  uint32_t flags = section->flags;
  // Sections that take no memory at run time, such as debugging data, count in no column.
  if ((flags & SEC_ALLOC) == 0) return;
  // Tested before the contents flag, so read-only data counts as text. What is left is writable:
  // data when the file holds its bytes, bss when it does not.
  if ((flags & (SEC_CODE | SEC_READONLY)) != 0)
    size_state.text += section->size;
  else if ((flags & SEC_CONTENTS) != 0)
    size_state.data += section->size;
  else
    size_state.bss += section->size;
}

void size_sysv_measure(zob *, zob_section *section, void *) {
  if (is_special_section(section)) return;
  int name_length = static_cast<int>(std::strlen(section->name));
  if (name_length > size_state.name_width) size_state.name_width = name_length;
  size_state.sysv_total += section->size;
  // Only start addresses count, since the addr column does not show where a section ends.
  if (section->vma > size_state.highest_address) size_state.highest_address = section->vma;
}

void size_sysv_print_line(const char *name, uint64_t size, uint64_t address) {
  std::printf("%-*s   ", size_state.name_width, name);
  size_print_number(size, size_state.size_width);
  std::fputs("   ", stdout);
  size_print_number(address, size_state.address_width);
  std::putchar('\n');
}

void size_sysv_one_section(zob *, zob_section *section, void *) {
  if (is_special_section(section)) return;
  size_state.sysv_total += section->size;
  size_sysv_print_line(section->name, section->size, section->vma);
}

// Only a relocatable file with symbols has commons of its own; their
// values are their sizes.
void sum_common_symbols(zob *z) {
  size_state.common_total = 0;
  // The mask keeps three flags but only HAS_SYMS may be left: an executable with symbols fails the
  // comparison and keeps a total of 0.
  if ((z->flags & (EXEC_P | HAS_SYMS | DYNAMIC)) != HAS_SYMS) return;
  const char *name = zob_get_archive_filename(z);
  int64_t bytes = z->target->symbol_table_size(z);
  if (bytes < 0) tool_library_fatal(name);
  if (bytes == 0) return;
  auto **symbols = static_cast<zob_symbol **>(std::malloc(static_cast<size_t>(bytes)));
  if (symbols == nullptr) tool_fatal("out of memory reading the symbols of %s", name);
  int64_t count = z->target->fill_symbol_table(z, symbols);
  if (count < 0) {
    std::free(symbols);
    tool_library_fatal(name);
  }
  for (int64_t i = count - 1; i >= 0; i--) {
    const zob_symbol *symbol = symbols[i];
    if (symbol == nullptr || symbol->section == nullptr) continue;
    // A symbol that stands for the common section itself is passed over.
    if ((symbol->section->flags & SEC_COMMON_SYMBOLS) != 0 &&
        (symbol->flags & SYM_SECTION_SYM) == 0)
      size_state.common_total += symbol->value;
  }
  std::free(symbols);
}

const char *archive_name(const zob *z) {
  return z->parent_archive != nullptr ? z->parent_archive->filename : nullptr;
}

// Every column of a berkeley line before its name; the hex column never
// has a prefix.
void print_berkeley_columns(uint64_t text, uint64_t data, uint64_t bss) {
  size_print_number(text, berkeley_field_width);
  std::putchar('\t');
  size_print_number(data, berkeley_field_width);
  std::putchar('\t');
  size_print_number(bss, berkeley_field_width);
  // The sum column follows the radix for octal only and stays decimal for hex, which has the next
  // column to itself: 16, 8 and 8 print as 32 and 20.
  uint64_t sum = text + data + bss;
  if (size_state.radix == size_radix_octal)
    std::printf("\t%7" PRIo64 "\t%7" PRIx64 "\t", sum, sum);
  else
    std::printf("\t%7" PRIu64 "\t%7" PRIx64 "\t", sum, sum);
}

void print_berkeley(zob *z) {
  size_run_state &s = size_state;
  s.text = s.data = s.bss = 0;
  zob_map_over_sections(z, size_berkeley_sum, nullptr);
  // Commons count as bss. Adding them before the totals step carries them into the run's totals as
  // well.
  s.bss += s.common_total;
  if (s.berkeley_count == 0) {
    std::printf("   text\t   data\t    bss\t    %s\t    hex\tfilename\n",
                s.radix == size_radix_octal ? "oct" : "dec");
  }
  s.berkeley_count++;
  if (s.totals) {
    s.total_text += s.text;
    s.total_data += s.data;
    s.total_bss += s.bss;
  }
  print_berkeley_columns(s.text, s.data, s.bss);
  std::fputs(z->filename != nullptr ? z->filename : "", stdout);
  if (const char *archive = archive_name(z)) std::printf(" (ex %s)", archive);
}

void print_sysv(zob *z) {
  size_run_state &s = size_state;
  s.name_width = 0;
  s.sysv_total = 0;
  s.highest_address = 0;
  zob_map_over_sections(z, size_sysv_measure, nullptr);
  if (s.common) {
    // Room for "*COM*", a row name that the measuring walk does not see.
    if (s.name_width < 5) s.name_width = 5;
    s.sysv_total += s.common_total;
  }
  s.address_width = std::max(size_number_width(s.highest_address), sysv_min_width);
  s.size_width = std::max(size_number_width(s.sysv_total), sysv_min_width);
  // The first sum only served to size the column. The printing walk adds the sizes again for the
  // Total line, so it must start from 0.
  s.sysv_total = 0;

  std::printf("%s  ", z->filename != nullptr ? z->filename : "");
  if (const char *archive = archive_name(z)) std::printf(" (ex %s)", archive);
  std::printf(":\n%-*s   %*s   %*s\n", s.name_width, "section", s.size_width, "size",
              s.address_width, "addr");
  zob_map_over_sections(z, size_sysv_one_section, nullptr);
  if (s.common) {
    s.sysv_total += s.common_total;
    size_sysv_print_line("*COM*", s.common_total, 0);
  }
  std::printf("%-*s   ", s.name_width, "Total");
  size_print_number(s.sysv_total, s.size_width);
  std::fputs("\n\n", stdout);
}

}  // namespace

int size_number_width(uint64_t value) {
  // The longest text is a 64-bit octal number: prefix, 22 digits and terminator make 24 bytes.
  char buffer[32];
  return format_number(value, buffer, sizeof buffer);
}

void size_print_number(uint64_t value, int width) {
  char buffer[32];
  format_number(value, buffer, sizeof buffer);
  std::printf("%*s", width, buffer);
}

void size_print_sizes(zob *z) {
  if (size_state.common) sum_common_symbols(z);
  if (size_state.output_style == size_style_berkeley)
    print_berkeley(z);
  else
    print_sysv(z);
}

void size_print_totals() {
  size_run_state &s = size_state;
  print_berkeley_columns(s.total_text, s.total_data, s.total_bss);
  std::fputs("(TOTALS)\n", stdout);
}
