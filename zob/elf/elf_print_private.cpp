// What the display tool's private-headers option shows of an ELF file: the
// program headers, the dynamic section's entries and the symbol versions,
// each only when the file has it.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "zob/elf/elf_backend.h"

namespace {

// ---------------------------------------------------------------------------
// Program headers

void print_program_header(zob *z, FILE *f, const zob_elf_program_header &p) {
  // Declared outside the branch because name may point into it until the line is printed. "0x", 16
  // digits and the terminator need 19 bytes.
  char unknown[24];
  const char *name = _zob_elf_segment_type_name(p.p_type);
  if (name == nullptr) {
    snprintf(unknown, sizeof unknown, "0x%" PRIx64, p.p_type);
    name = unknown;
  }
  fprintf(f, "%8s off    0x", name);
  zob_print_address(z, f, p.p_offset);
  fputs(" vaddr 0x", f);
  zob_print_address(z, f, p.p_vaddr);
  fputs(" paddr 0x", f);
  zob_print_address(z, f, p.p_paddr);
  // The alignment is shown as a power of two: 0x1000 prints as 2**12.
  fprintf(f, " align 2**%u\n", zob_log2(p.p_align));

  fputs("         filesz 0x", f);
  zob_print_address(z, f, p.p_filesz);
  fputs(" memsz 0x", f);
  zob_print_address(z, f, p.p_memsz);
  fprintf(f, " flags %c%c%c", (p.p_flags & 4) ? 'r' : '-', (p.p_flags & 2) ? 'w' : '-',
          (p.p_flags & 1) ? 'x' : '-');
  // Flag bits above read, write and execute follow in hex, so 0x10000005 prints as "r-x 10000000".
  uint64_t other = p.p_flags & 0xfffffff8u;
  if (other != 0) fprintf(f, " %" PRIx64, other);
  fputc('\n', f);
}

void print_program_headers(zob *z, FILE *f) {
  const zob_elf_file_info *info = zob_elf_info(z);
  // Returning before the heading keeps an object without program headers from showing an empty
  // list.
  if (info->program_headers == nullptr || info->header.e_phnum == 0) return;
  fputs("\nProgram Header:\n", f);
  for (uint32_t i = 0; i < info->header.e_phnum; i++)
    print_program_header(z, f, info->program_headers[i]);
}

// ---------------------------------------------------------------------------
// Dynamic section

struct dynamic_tag {
  uint64_t tag;
  const char *name;
  // True when the entry's value is an offset into the linked string table, to be printed as text
  // and not as a number.
  bool is_string;
};

// Tag 0 has no row because the walk over the section stops at it before any lookup. A tag missing
// here is offered to the back end and otherwise printed in hex.
constexpr dynamic_tag dynamic_tags[] = {
    {1, "NEEDED", true},
    {2, "PLTRELSZ", false},
    {3, "PLTGOT", false},
    {4, "HASH", false},
    {5, "STRTAB", false},
    {6, "SYMTAB", false},
    {7, "RELA", false},
    {8, "RELASZ", false},
    {9, "RELAENT", false},
    {10, "STRSZ", false},
    {11, "SYMENT", false},
    {12, "INIT", false},
    {13, "FINI", false},
    {14, "SONAME", true},
    {15, "RPATH", true},
    {16, "SYMBOLIC", false},
    {17, "REL", false},
    {18, "RELSZ", false},
    {19, "RELENT", false},
    {20, "PLTREL", false},
    {21, "DEBUG", false},
    {22, "TEXTREL", false},
    {23, "JMPREL", false},
    {24, "BIND_NOW", false},
    {25, "INIT_ARRAY", false},
    {26, "FINI_ARRAY", false},
    {27, "INIT_ARRAYSZ", false},
    {28, "FINI_ARRAYSZ", false},
    {29, "RUNPATH", true},
    {30, "FLAGS", false},
    {32, "PREINIT_ARRAY", false},
    {33, "PREINIT_ARRAYSZ", false},
    {0x6ffffdf8, "CHECKSUM", false},
    {0x6ffffdf9, "PLTPADSZ", false},
    {0x6ffffdfa, "MOVEENT", false},
    {0x6ffffdfb, "MOVESZ", false},
    {0x6ffffdfc, "FEATURE", false},
    {0x6ffffdfd, "POSFLAG_1", false},
    {0x6ffffdfe, "SYMINSZ", false},
    {0x6ffffdff, "SYMINENT", false},
    {0x6ffffef5, "WOX_HASH", false},
    {0x6ffffefa, "CONFIG", true},
    {0x6ffffefb, "DEPAUDIT", true},
    {0x6ffffefc, "AUDIT", true},
    {0x6ffffefd, "PLTPAD", false},
    {0x6ffffefe, "MOVETAB", false},
    {0x6ffffeff, "SYMINFO", false},
    {0x6ffffff0, "VERSYM", false},
    {0x6ffffff9, "RELACOUNT", false},
    {0x6ffffffa, "RELCOUNT", false},
    {0x6ffffffb, "FLAGS_1", false},
    {0x6ffffffc, "VERDEF", false},
    {0x6ffffffd, "VERDEFNUM", false},
    {0x6ffffffe, "VERNEED", false},
    {0x6fffffff, "VERNEEDNUM", false},
    {0x7ffffffd, "AUXILIARY", true},
    {0x7ffffffe, "USED", false},
    {0x7fffffff, "FILTER", true},
};

// The result points into the constant table, so it stays valid and nobody frees it; null means the
// tag has no row.
const dynamic_tag *known_tag(uint64_t tag) {
  for (const dynamic_tag &entry : dynamic_tags)
    if (entry.tag == tag) return &entry;
  return nullptr;
}

// The string table the dynamic section links to, or false when the
// section's header is not known.
bool dynamic_strings(zob *z, zob_section *section, uint32_t *strings) {
  const zob_elf_file_info *info = zob_elf_info(z);
  uint32_t index = _zob_elf_header_index_of(z, section);
  // Index 0 counts as not found. The range and null tests come before the header is read, and
  // *strings is left untouched on failure.
  if (index == 0 || index >= info->section_count || info->section_headers == nullptr ||
      info->section_headers[index] == nullptr)
    return false;
  *strings = info->section_headers[index]->sh_link;
  return true;
}

// One entry's line; false when a string entry's offset is bad.
bool print_dynamic_entry(zob *z, FILE *f, uint32_t strings, const zob_elf_dynamic_entry &d) {
  const dynamic_tag *known = known_tag(d.d_tag);
  const char *name = known != nullptr ? known->name : nullptr;
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  // The back end is asked about tags outside the table alone, so it cannot rename a listed one.
  // Values of the tags it names are printed as addresses, since is_string comes from the table.
  if (known == nullptr && backend->dynamic_tag_name_hook != nullptr)
    name = backend->dynamic_tag_name_hook(d.d_tag);
  char unknown[24];
  // Reached when the hook is absent, or answers with null or an empty name.
  if (name == nullptr || name[0] == '\0') {
    snprintf(unknown, sizeof unknown, "0x%" PRIx64, d.d_tag);
    name = unknown;
  }
  fprintf(f, "  %-20s ", name);
  if (known != nullptr && known->is_string) {
    const char *text = zob_elf_string_at(z, strings, static_cast<uint32_t>(d.d_val));
    // The tag's name is already written by now, so a bad offset leaves an unfinished line in the
    // output and ends the whole print.
    if (text == nullptr) return false;
    fputs(text, f);
  } else {
    fputs("0x", f);
    zob_print_address(z, f, d.d_val);
  }
  fputc('\n', f);
  return true;
}

// Only whole entries are read: a section whose size is no multiple of the
// entry size leaves its tail unread.
bool print_dynamic_section(zob *z, FILE *f) {
  zob_section *section = zob_section_by_name(z, ".dynamic");
  // A .dynamic without bytes in the file has no entries, whatever size it claims.
  if (section == nullptr || (section->flags & SEC_CONTENTS) == 0) return true;
  fputs("\nDynamic Section:\n", f);
  uint8_t *contents = nullptr;
  if (!zob_section_load_contents(z, section, &contents)) {
    // The pointer started out null, so this free holds whether or not the failed load had
    // allocated anything.
    std::free(contents);
    return false;
  }
  uint32_t strings = 0;
  if (!dynamic_strings(z, section, &strings)) {
    std::free(contents);
    return false;
  }
  const zob_elf_class_ops *ops = zob_elf_backend(z)->class_ops;
  // With no buffer the end is 0 and the loop below does not run.
  uint64_t end = contents != nullptr ? section->size : 0;
  bool ok = true;
  // The position moves on only after a whole entry fitted, so it cannot pass the end and the
  // unsigned difference cannot wrap. With 40 bytes and 16-byte entries, those at 0 and 16 are read
  // and the last 8 bytes stop the loop.
  for (uint64_t position = 0; ok && end - position >= ops->dyn_bytes; position += ops->dyn_bytes) {
    zob_elf_dynamic_entry d;
    ops->get_dyn(z, contents + position, &d);
    // A zero tag terminates the list; space reserved behind it is not printed.
    if (d.d_tag == 0) break;
    ok = print_dynamic_entry(z, f, strings, d);
  }
  std::free(contents);
  return ok;
}

// ---------------------------------------------------------------------------
// Symbol versions

const char *or_corrupt(const char *name) { return name != nullptr ? name : "<corrupt>"; }

// Loads the version tables when the file has one that is not in memory yet. Tables loaded earlier
// are reused, and a file without versions succeeds at once.
bool load_versions(zob *z) {
  const zob_elf_file_info *info = zob_elf_info(z);
  bool defs_wanted = info->verdef_index != 0 && info->verdefs == nullptr;
  bool needs_wanted = info->verneed_index != 0 && info->verneeds == nullptr;
  if (!defs_wanted && !needs_wanted) return true;
  return _zob_elf_load_version_tables(z, false);
}

void print_definition(FILE *f, const zob_elf_version_def &def) {
  fprintf(f, "%d 0x%2.2x 0x%8.8lx %s\n", def.vd_ndx, def.vd_flags,
          static_cast<unsigned long>(def.vd_hash), or_corrupt(def.name));
  // The list's first name is passed over and the others go on a second, tabbed line. A definition
  // with a single name therefore prints one line.
  if (def.first_name == nullptr || def.first_name->next == nullptr) return;
  fputc('\t', f);
  for (const zob_elf_version_def_aux *n = def.first_name->next; n != nullptr; n = n->next)
    fprintf(f, "%s ", or_corrupt(n->name));
  fputc('\n', f);
}

// The links only ever lead to a later slot, so the walk ends; the count
// bounds it all the same.
void print_definitions(zob *z, FILE *f) {
  const zob_elf_file_info *info = zob_elf_info(z);
  if (info->verdef_index == 0) return;
  fputs("\nVersion definitions:\n", f);
  // A zero count gives an empty walk below the heading, whatever verdefs holds.
  const zob_elf_version_def *def = info->verdef_count != 0 ? info->verdefs : nullptr;
  for (uint32_t n = 0; def != nullptr && n < info->verdef_count; n++, def = def->next_def)
    print_definition(f, *def);
}

void print_references(zob *z, FILE *f) {
  const zob_elf_file_info *info = zob_elf_info(z);
  if (info->verneed_index == 0) return;
  fputs("\nVersion References:\n", f);
  const zob_elf_version_need *need = info->verneed_count != 0 ? info->verneeds : nullptr;
  // Bounded both by the count and by the end of the chain, whichever comes first.
  for (uint32_t n = 0; need != nullptr && n < info->verneed_count; n++, need = need->next_need) {
    fprintf(f, "  required from %s:\n", or_corrupt(need->file_name));
    for (const zob_elf_version_need_aux *e = need->first_entry; e != nullptr; e = e->next)
      fprintf(f, "    0x%8.8lx 0x%2.2x %2.2d %s\n", static_cast<unsigned long>(e->vna_hash),
              e->vna_flags, e->vna_other, or_corrupt(e->name));
  }
}

}  // namespace

// Each part is written straight to the stream, so a failure leaves the earlier parts printed: a
// bad dynamic section still shows the program headers but no versions. The version tables have to
// be loaded before the two printers that walk them.
bool _zob_elf_print_file_data(zob *z, FILE *stream) {
  print_program_headers(z, stream);
  if (!print_dynamic_section(z, stream)) return false;
  if (!load_versions(z)) return false;
  print_definitions(z, stream);
  print_references(z, stream);
  return true;
}
