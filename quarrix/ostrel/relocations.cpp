// The -r and -R listings, the relocation-set printer and the relocation
// order the disassembly shares.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/ostrel/ostrel.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

namespace {

// The ELF machine whose LO10 and 13 relocation pairs are printed as one.
constexpr uint16_t paired_lo10_machine = 43;

// Fixed on the first set printed in a run: address digits less seven.
int reloc_column_width = -1;

// Where the last -l position came from, so repeats are printed once.
struct line_state {
  // Null until a function name has been printed; both strings are heap copies, replaced as
  // positions change and freed at the end of print_reloc_set.
  char *last_function = nullptr;
  // Null also after a printed position that had no file name, in which case a later file name
  // alone does not count as a change.
  char *last_file = nullptr;
  uint32_t last_line = 0;
  uint32_t last_discriminator = 0;
  // Guards the strcmp in print_position: once it is set, last_function is not null.
  bool function_seen = false;
};

// Looks up the source position of one address and prints only what changed since the previous one.
// A failed lookup leaves the state as it was, so the next address is compared with the last
// position that was found.
void print_position(zob *file, zob_section *section, uint64_t address, line_state *state) {
  const char *file_name = nullptr;
  const char *function = nullptr;
  uint32_t line = 0;
  uint32_t discriminator = 0;
  if (!file->target->find_nearest_line_discriminator(file, section, ostrel.symbols, address,
                                                     &file_name, &function, &line,
                                                     &discriminator))
    return;
  if (function != nullptr &&
      (!state->function_seen || strcmp(function, state->last_function) != 0)) {
    printf("%s():\n", function);
    free(state->last_function);
    // Copied so that the next comparison does not depend on how long the lookup's own strings stay
    // valid.
    state->last_function = strdup_or_exit(function);
    state->function_seen = true;
  }
  bool files_differ = file_name != nullptr && state->last_file != nullptr &&
                      path_compare(file_name, state->last_file) != 0;
  if ((line != 0 && line != state->last_line) || files_differ ||
      discriminator != state->last_discriminator) {
    const char *shown = file_name != nullptr ? file_name : "???";
    if (discriminator != 0)
      printf("%s:%u (discriminator %u)\n", shown, line, discriminator);
    else
      printf("%s:%u\n", shown, line);
    state->last_line = line;
    state->last_discriminator = discriminator;
    free(state->last_file);
    state->last_file = file_name != nullptr ? strdup_or_exit(file_name) : nullptr;
  }
}

// Each branch fills 19 columns (a space, 16 for the name, two spaces) unless the name is longer
// than 16, so the VALUE column stays aligned. The override wins over the howto, and a howto
// without a name shows its type number.
void print_type_column(const zob_howto *howto, const char *name_override) {
  if (name_override != nullptr)
    printf(" %-16s  ", name_override);
  else if (howto == nullptr)
    printf(" *unknown*         ");
  else if (howto->name != nullptr)
    printf(" %-16s  ", howto->name);
  else
    printf(" %-16d  ", static_cast<int>(howto->type));
}

// Prints the symbol's name or, for a missing or nameless symbol, its section in brackets. The null
// check on the name must come first, because print_symbol_name reads the first character when
// demangling.
void print_symbol_column(zob *file, const zob_reloc_entry *reloc) {
  zob_symbol *symbol = reloc->sym_ptr_ptr != nullptr ? *reloc->sym_ptr_ptr : nullptr;
  if (symbol != nullptr && symbol->name != nullptr) {
    print_symbol_name(file, nullptr, symbol);
    return;
  }
  const char *section_name = symbol != nullptr && symbol->section != nullptr
                                 ? symbol->section->name
                                 : nullptr;
  printf("[%s]", section_name != nullptr ? section_name : "*unknown*");
}

void print_addend(zob *file, int64_t addend) {
  if (addend == 0) return;
  if (addend < 0) {
    printf("-0x");
    // Negated as unsigned, so even the smallest int64_t has a defined magnitude; an addend of -8
    // prints as -0x followed by the digits of 8.
    zob_print_address(file, stdout, 0 - static_cast<uint64_t>(addend));
  } else {
    printf("+0x");
    zob_print_address(file, stdout, static_cast<uint64_t>(addend));
  }
}

bool howto_named(const zob_howto *howto, const char *name) {
  return howto != nullptr && howto->name != nullptr && strcmp(howto->name, name) == 0;
}

// Gives 0 for files that are not ELF or are too short to hold the field. It seeks in the file and
// leaves the position moved.
uint16_t elf_machine(zob *file) {
  if (file->target->flavour != zob_flavour_elf) return 0;
  uint8_t header[20];
  if (zob_seek(file, 0, SEEK_SET) != 0 || zob_read(header, sizeof header, file) != sizeof header)
    return 0;
  // The machine field sits at offset 18 of an ELF header, in both the 32-bit and 64-bit layouts,
  // and is read in the file's header byte order.
  return static_cast<uint16_t>(file->target->header_get16(header + 18));
}

// Both ends are inclusive here, and an unset bound does not limit anything.
bool in_address_range(uint64_t address) {
  if (ostrel.start_address != OSTREL_NO_ADDRESS && address < ostrel.start_address) return false;
  if (ostrel.stop_address != OSTREL_NO_ADDRESS && address > ostrel.stop_address) return false;
  return true;
}

}  // namespace

void print_reloc_set(zob *file, zob_section *section, zob_reloc_entry **relocs, int64_t count) {
  if (reloc_column_width < 0) {
    char buffer[32];
    zob_format_address(file, buffer, 0);
    // "OFFSET " already takes seven columns. A 16-digit address gives 9 and an 8-digit one gives
    // 1, which puts TYPE one space after the address in both cases.
    reloc_column_width = static_cast<int>(strlen(buffer)) - 7;
  }
  printf("OFFSET %*s TYPE %*s VALUE \n", reloc_column_width, "", 12, "");
  // The column titles are printed even for an empty set.
  if (count == 0 || relocs[0] == nullptr) return;

  // Three states: -1 not asked yet, 0 no, 1 yes. The header is read at most once per set, and not
  // at all when no candidate pair turns up.
  int pairs = -1;  // asked of the file header at the first candidate pair
  line_state lines;
  for (int64_t i = 0; i < count && relocs[i] != nullptr; i++) {
    zob_reloc_entry *reloc = relocs[i];
    if (!in_address_range(reloc->address)) continue;
    if (ostrel.line_numbers && section != nullptr)
      print_position(file, section, reloc->address, &lines);

    zob_print_address(file, stdout, reloc->address);
    zob_reloc_entry *partner = nullptr;
    // A pair is two neighbouring entries at the same address, LO10 first, so the table order
    // matters. The partner needs no range test of its own because it shares the address.
    if (i + 1 < count && relocs[i + 1] != nullptr && howto_named(reloc->howto, "R_SPARC_LO10") &&
        relocs[i + 1]->address == reloc->address &&
        howto_named(relocs[i + 1]->howto, "R_SPARC_13")) {
      if (pairs < 0) pairs = elf_machine(file) == paired_lo10_machine;
      if (pairs) partner = relocs[i + 1];
    }
    print_type_column(reloc->howto, partner != nullptr ? "R_SPARC_OLO10" : nullptr);
    print_symbol_column(file, reloc);
    print_addend(file, reloc->addend);
    // The merged line shows the first entry's symbol and addend, then the partner's addend if it
    // is not zero. The extra increment keeps the partner from being listed again.
    if (partner != nullptr) {
      if (partner->addend != 0) {
        printf("+0x");
        zob_print_address(file, stdout, static_cast<uint64_t>(partner->addend));
      }
      i++;
    }
    putchar('\n');
  }
  free(lines.last_function);
  free(lines.last_file);
}

// Section callback for -r. The pseudo sections and common symbols are dropped before the -j test,
// so they do not mark a -j name as found.
void print_section_relocs(zob *file, zob_section *section, void *) {
  if (section == &zob_abs_section || section == &zob_und_section) return;
  if (section->name != nullptr &&
      (strcmp(section->name, "*ABS*") == 0 || strcmp(section->name, "*UND*") == 0))
    return;
  if (section->flags & SEC_COMMON_SYMBOLS) return;
  // Asked before the SEC_RELOC test, so a -j name counts as found even when its section has no
  // relocations.
  if (!section_selected(section)) return;
  if ((section->flags & SEC_RELOC) == 0) return;

  int64_t size = zob_reloc_table_size(file, section);
  // The code below relies on this call not returning: a negative size would otherwise be cast to a
  // huge allocation.
  if (size < 0) tool_library_fatal(zob_get_archive_filename(file));
  // No newline yet, so that "(none)" can follow on the same line.
  printf("RELOCATION RECORDS FOR [%s]:", section->name);
  if (size == 0) {
    printf(" (none)\n\n");
    return;
  }
  auto **relocs = static_cast<zob_reloc_entry **>(malloc_or_exit(static_cast<size_t>(size)));
  int64_t count = zob_read_relocs(file, section, relocs, ostrel.symbols);
  if (count < 0) tool_library_fatal(zob_get_archive_filename(file));
  if (count == 0) {
    printf(" (none)\n\n");
  } else {
    putchar('\n');
    print_reloc_set(file, section, relocs, count);
    printf("\n\n");
  }
  // Frees only the table of pointers, not the entries it points to.
  free(relocs);
}

// Works like print_section_relocs for the whole file, but resolves against the dynamic symbols and
// applies no -j test. The null section passed on turns off the -l positions.
void print_dynamic_relocs(zob *file) {
  int64_t size = file->target->dynamic_reloc_table_size(file);
  if (size < 0) tool_library_fatal(zob_get_archive_filename(file));
  printf("DYNAMIC RELOCATION RECORDS");
  if (size == 0) {
    printf(" (none)\n\n");
    return;
  }
  auto **relocs = static_cast<zob_reloc_entry **>(malloc_or_exit(static_cast<size_t>(size)));
  int64_t count = file->target->fill_dynamic_reloc_table(file, relocs, ostrel.dynamic_symbols);
  if (count < 0) tool_library_fatal(zob_get_archive_filename(file));
  if (count == 0) {
    printf(" (none)\n\n");
  } else {
    putchar('\n');
    print_reloc_set(file, nullptr, relocs, count);
    printf("\n\n");
  }
  free(relocs);
}

// Comparator for an array of entry pointers, so each argument points to a pointer. Addresses are
// compared rather than subtracted, since a 64-bit difference does not fit in the int result.
int reloc_address_order(const void *a, const void *b) {
  const zob_reloc_entry *left = *static_cast<zob_reloc_entry *const *>(a);
  const zob_reloc_entry *right = *static_cast<zob_reloc_entry *const *>(b);
  if (left->address != right->address) return left->address < right->address ? -1 : 1;
  // Entries of one table sit in one array: its order breaks ties.
  if (left != right) return left < right ? -1 : 1;
  return 0;
}
