// The export file: assembler source for the DLL's export directory, its
// IMPORTS tables, base relocations and directives, assembled into an object.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "quarrix/impforge/impforge.h"
#include "quarrix/impforge/impforge_backend.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/file_names.h"

namespace {

// Writes assembler source for the object that carries a DLL's export data and has it assembled.
// generate_export_object opens a temporary source, write_export_source fills it section by
// section, and assemble_source turns it into the export file. The sections find each other through
// labels, so a label's spelling and numbering must agree between the function that refers to it
// and the one that defines it. Ordinals, counts and name_order are read from the shared state, so
// process_exports has to run first. export_writer pairs the output stream with the machine's row
// of directive spellings.
struct export_writer {
  FILE *f;
  const impforge_machine &m;
};

void put_string(const export_writer &w, const char *text) {
  std::fprintf(w.f, "\t%s\t\"%s\"\n", w.m.asciz_directive, text);
}

void zero_long(const export_writer &w) { std::fprintf(w.f, "\t%s\t0\n", w.m.long_directive); }

// Exports in ordinal order, as a vector (the list holds export_count).
std::vector<def_export *> exports_by_ordinal() {
  std::vector<def_export *> list;
  def_export *e = impforge.exports;
  // Nothing is sorted here: the list must already be in ordinal order, which write_address_table
  // depends on to fill gaps.
  for (int i = 0; i < impforge.export_count && e != nullptr; i++, e = e->next) list.push_back(e);
  return list;
}

// Echoes the command line as it was received, before response files were expanded.
void write_echo(const export_writer &w) {
  std::fprintf(w.f, "%s ", w.m.comment);
  for (int i = 0; i < impforge.received_argc; i++)
    std::fprintf(w.f, "%s ", asm_echo_argument(impforge.received_argv[i]).c_str());
  std::fputc('\n', w.f);
}

void write_export_comments(const export_writer &w, const std::vector<def_export *> &list) {
  // Counts positions from 0, independent of the ordinal. A plain first export "Foo" with ordinal 5
  // shows as "0 = Foo Foo @ 5".
  int i = 0;
  for (const def_export *e : list)
    std::fprintf(w.f, "%s  %d = %s %s @ %d %s%s%s%s%s%s\n", w.m.comment, i++, e->name,
                 e->internal_name, e->ordinal, e->noname ? "NONAME " : "",
                 e->is_private ? "PRIVATE " : "", e->constant ? "CONSTANT" : "",
                 e->data ? "DATA" : "", e->its_name != nullptr ? " ==" : "",
                 e->its_name != nullptr ? e->its_name : "");
}

// The PE format fixes the order of these ten four-byte fields, so none may be moved or dropped.
// The comment line among them takes no space.
void write_directory(const export_writer &w) {
  const char *c = w.m.comment;
  const char *l = w.m.long_directive;
  std::fprintf(w.f, "\t.section\t.edata\n\n");
  std::fprintf(w.f, "\t%s\t0\t%s Allways 0\n", l, c);
  // The current time goes into the object, so two runs over the same input differ here.
  std::fprintf(w.f, "\t%s\t0x%lx\t%s Time and date\n", l, static_cast<unsigned long>(std::time(nullptr)), c);
  std::fprintf(w.f, "\t%s\t0\t%s Major and Minor version\n", l, c);
  std::fprintf(w.f, "\t.rva\tname\t%s Ptr to name of dll\n", c);
  std::fprintf(w.f, "\t%s\t%d\t%s Starting ordinal of exports\n", l, impforge.lowest_ordinal, c);
  // Counts slots, not exports: ordinals 3 and 7 alone give 5. It has to equal the number of rows
  // write_address_table puts under afuncs.
  std::fprintf(w.f, "\t%s\t%d\t%s Number of functions\n", l,
               impforge.highest_ordinal - impforge.lowest_ordinal + 1, c);
  std::fprintf(w.f, "\t%s named funcs %d, low ord %d, high ord %d\n", c, impforge.named_export_count,
               impforge.lowest_ordinal, impforge.highest_ordinal);
  // Has to match the rows under anames and anords, which leave out NONAME exports.
  std::fprintf(w.f, "\t%s\t%d\t%s Number of names\n", l, impforge.named_export_count, c);
  std::fprintf(w.f, "\t.rva\tafuncs\t  %s Address of functions\n", c);
  std::fprintf(w.f, "\t.rva\tanames\t%s Address of Name Pointer Table\n", c);
  std::fprintf(w.f, "\t.rva\tanords\t%s Address of ordinals\n", c);
  std::fprintf(w.f, "name:");
  put_string(w, impforge.dll_name);
}

void write_address_table(const export_writer &w, const std::vector<def_export *> &list) {
  std::fprintf(w.f, "%s Export address Table\n", w.m.comment);
  std::fprintf(w.f, "\t%s\n", w.m.align4_directive);
  std::fprintf(w.f, "afuncs:\n");
  int counter = impforge.lowest_ordinal;
  for (const def_export *e : list) {
    // The loader indexes this table by ordinal minus the lowest one, so each unused ordinal needs
    // a zero row. With ordinals 2 and 5, rows for 3 and 4 are zeros.
    for (; counter < e->ordinal; counter++) zero_long(w);
    counter++;
    // A forwarder's row points at its "f" string rather than at code. The loader recognises it
    // because that address lies inside the export data, so the string must stay in .edata.
    if (e->forward != 0) {
      std::fprintf(w.f, "\t.rva\tf%d\t%s %d\n", e->forward, w.m.comment, e->ordinal);
    } else {
      std::string symbol = e->internal_name[0] == '@'
                               ? std::string(e->internal_name)
                               : machine_symbol_prefix(impforge.machine, e->internal_name) +
                                     std::string(e->internal_name);
      std::fprintf(w.f, "\t.rva\t%s\t%s %d\n", asm_symbol(symbol).c_str(), w.m.comment, e->ordinal);
    }
  }
}

// Walks name_order up to its null end. The loader searches names by halving, so the array has to
// be sorted by exported name.
void write_name_tables(const export_writer &w) {
  def_export **by_name = impforge.name_order;
  std::fprintf(w.f, "%s Export Name Pointer Table\n", w.m.comment);
  std::fprintf(w.f, "anames:\n");
  for (def_export **p = by_name; *p != nullptr; p++)
    if (!(*p)->noname) std::fprintf(w.f, "\t.rva\tn%d\n", (*p)->ordinal);
  std::fprintf(w.f, "%s Export Ordinal Table\n", w.m.comment);
  std::fprintf(w.f, "anords:\n");
  // This must skip the same exports in the same order as the loop above, since the loader uses a
  // name's position to pick its ordinal. Values are relative to the lowest ordinal: 7 with a
  // lowest of 3 is written as 4.
  for (def_export **p = by_name; *p != nullptr; p++)
    if (!(*p)->noname)
      std::fprintf(w.f, "\t%s\t%d\n", w.m.short_directive, (*p)->ordinal - impforge.lowest_ordinal);
  std::fprintf(w.f, "%s Export Name Table\n", w.m.comment);
  for (def_export **p = by_name; *p != nullptr; p++) {
    const def_export *e = *p;
    if (!e->noname) {
      std::fprintf(w.f, "n%d:", e->ordinal);
      // An explicit its_name is written as given, without the underscore and '@' handling of
      // export_table_name.
      if (e->its_name != nullptr) {
        put_string(w, e->its_name);
      } else {
        char *name = export_table_name(e->name);
        put_string(w, name);
        std::free(name);
      }
    }
    // Outside the NONAME test on purpose: a nameless forwarder still has an address row that
    // refers to this label.
    if (e->forward != 0) {
      std::fprintf(w.f, "f%d:", e->forward);
      put_string(w, e->internal_name);
    }
  }
}

void write_directives_and_descriptions(const export_writer &w) {
  if (impforge.linker_directives != nullptr) {
    std::fprintf(w.f, "\t.section %s\n", ".drectve");
    for (text_list_node *n = impforge.linker_directives; n != nullptr; n = n->next) put_string(w, n->text);
  }
  if (impforge.descriptions == nullptr) return;
  std::fprintf(w.f, "\t.section .rdata\n");
  for (text_list_node *n = impforge.descriptions; n != nullptr; n = n->next) {
    size_t length = std::strlen(n->text);
    // An empty text would write no directive, and the closing ",0" would stand alone as a broken
    // line.
    if (length == 0) continue;
    for (size_t i = 0; i < length; i++) {
      // Starts a new directive after ten values. "Hi" comes out as 72,105 and then the closing 0.
      if (i % 10 == 0)
        std::fprintf(w.f, "%s\t%s\t", i == 0 ? "" : "\n", w.m.byte_directive);
      else
        std::fputc(',', w.f);
      // The cast gives the same text whether plain char is signed or not; byte 0xe9 prints as -23.
      std::fprintf(w.f, "%d", static_cast<signed char>(n->text[i]));
    }
    std::fprintf(w.f, ",0\n");
  }
}

void write_indirects(const export_writer &w, const std::vector<def_export *> &list) {
  const char *underscore = impforge.leading_underscore != 0 ? "_" : "";
  std::fprintf(w.f, "\t.section\t.rdata\n");
  for (const def_export *e : list) {
    if (e->noname) continue;
    // For "Foo" with a leading underscore the pair is "__imp_Foo" and "_imp__Foo". Both label the
    // same long, which holds the symbol's address.
    std::string compat = asm_symbol(std::string("__imp_") + e->name);
    std::string plain = asm_symbol(std::string("_imp_") + underscore + e->name);
    if (impforge.create_compat_implib) std::fprintf(w.f, "\t%s\t%s\n", w.m.global_directive, compat.c_str());
    std::fprintf(w.f, "\t%s\t%s\n", w.m.global_directive, plain.c_str());
    if (impforge.create_compat_implib) std::fprintf(w.f, "%s:\n", compat.c_str());
    std::fprintf(w.f, "%s:\n", plain.c_str());
    std::fprintf(w.f, "\t%s\t%s\n", w.m.long_directive, asm_symbol(e->name).c_str());
  }
}

// Reads the file as 8-byte little-endian addresses. It measures the size by seeking, so a stream
// that cannot seek, such as a pipe, ends the run.
std::vector<uint64_t> read_base_file(FILE *stream) {
  std::vector<uint64_t> addresses;
  if (std::fseek(stream, 0, SEEK_END) != 0) tool_fatal("failed to read the number of entries from base file");
  long size = std::ftell(stream);
  if (size < 0 || std::fseek(stream, 0, SEEK_SET) != 0)
    tool_fatal("failed to read the number of entries from base file");
  // Bytes after the last whole record are ignored: 20 bytes hold 2 addresses.
  size_t count = static_cast<size_t>(size) / 8;
  std::vector<unsigned char> bytes(count * 8);
  if (count != 0 && std::fread(bytes.data(), 8, count, stream) != count)
    tool_fatal("failed to read the number of entries from base file");
  for (size_t i = 0; i < count; i++) {
    uint64_t value = 0;
    // Building the value from the highest byte down makes the result independent of the host's
    // byte order.
    for (int b = 7; b >= 0; b--) value = value << 8 | bytes[i * 8 + static_cast<size_t>(b)];
    addresses.push_back(value);
  }
  return addresses;
}

}  // namespace

// Writes one relocation block. The addresses must all lie within the 4096 bytes from page, or an
// offset would run into the upper four bits of its entry.
void emit_reloc_block(FILE *f, const uint64_t *addresses, uint64_t page, size_t count) {
  const impforge_machine &m = impforge_machine_table[impforge.machine];
  std::fprintf(f, "\t%s\t0x%08x\t%s Starting RVA for chunk\n", m.long_directive,
               static_cast<unsigned>(page), m.comment);
  // The size covers the 8-byte header, counted as 4 shorts, and the entries padded to an even
  // number. Three entries give (3 + 1 + 4) * 2 = 16 bytes.
  std::fprintf(f, "\t%s\t0x%x\t%s Size of block\n", m.long_directive,
               static_cast<unsigned>((count + (count & 1) + 4) * 2), m.comment);
  for (size_t i = 0; i < count; i++) {
    unsigned long entry = 0;
    // A zero address becomes a zero entry. Otherwise 0x1234 on page 0x1000 gives 0x3234, or 0xa234
    // when is_64bit is set.
    if (addresses[i] != 0)
      entry = ((addresses[i] - page) & 0xffff) | (impforge.is_64bit ? 0xa000 : 0x3000);
    std::fprintf(f, "\t%s\t0x%lx\n", m.short_directive, entry);
  }
  // An odd count gets one zero entry, so the next block starts on a four-byte boundary as the
  // announced size says.
  if (count & 1) std::fprintf(f, "\t%s\t0x%x\n", m.short_directive, 0);
}

namespace {

void write_base_relocations(const export_writer &w) {
  std::fprintf(w.f, "\t.section\t.init\n");
  std::fprintf(w.f, "lab:\n");
  std::vector<uint64_t> addresses = read_base_file(impforge.base_file);
  std::fprintf(w.f, "\t.section\t.reloc\n");
  if (addresses.empty()) return;
  // Sorting brings a page's addresses together and lets unique drop repeats, which would otherwise
  // have the same place adjusted twice.
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  size_t start = 0;
  while (start < addresses.size()) {
    uint64_t page = addresses[start] & ~uint64_t{0xfff};
    // The first address always matches its own page, so each round advances. 0x1004, 0x1010 and
    // 0x2000 give a block of two and a block of one.
    size_t end = start;
    while (end < addresses.size() && (addresses[end] & ~uint64_t{0xfff}) == page) end++;
    emit_reloc_block(w.f, addresses.data() + start, page, end - start);
    start = end;
  }
}

// Called twice with different labels because PE wants two equal tables: the loader overwrites the
// second with real addresses and the first keeps the names. The module and entry numbers must
// count as in write_imports, which defines the funcptr labels.
void write_lookup_table(const export_writer &w, const char *label) {
  int c = 0;
  for (def_import_module *m = impforge.import_modules; m != nullptr; m = m->next, c++) {
    std::fprintf(w.f, "%s%d:\n", label, c);
    int k = 0;
    for (def_import_entry *e = m->entries; e != nullptr; e = e->next, k++) {
      // A .rva fills four bytes but a 64-bit table entry has eight, so a zero long supplies the
      // upper half. The closing zero entry below is doubled for the same reason.
      if (impforge.is_64bit)
        std::fprintf(w.f, "\t.rva\tfuncptr%d_%d\n%s\t0\n", c, k, w.m.long_directive);
      else
        std::fprintf(w.f, "\t.rva\tfuncptr%d_%d\n", c, k);
    }
    zero_long(w);
    if (impforge.is_64bit) zero_long(w);
  }
}

void write_imports(const export_writer &w) {
  if (impforge.import_modules == nullptr) return;
  std::fprintf(w.f, "%s Import data sections\n", w.m.comment);
  std::fprintf(w.f, "\n\t.section\t.idata$2\n");
  std::fprintf(w.f, "\t%s\tdoi_idata\n", w.m.global_directive);
  std::fprintf(w.f, "doi_idata:\n");
  int c = 0;
  for (def_import_module *m = impforge.import_modules; m != nullptr; m = m->next, c++) {
    // Each module takes five longs: lookup table, two zeros, DLL name and address table.
    std::fprintf(w.f, "\t.rva\tlistone%d\t%s %s\n", c, w.m.comment, m->dll_name);
    zero_long(w);
    zero_long(w);
    std::fprintf(w.f, "\t.rva\tdllname%d\n", c);
    std::fprintf(w.f, "\t.rva\tlisttwo%d\n\n", c);
  }
  // An all-zero descriptor, again five longs, tells the loader where the list of DLLs ends.
  for (int i = 0; i < 5; i++) zero_long(w);

  std::fprintf(w.f, "\n\t.section\t.idata$4\n");
  write_lookup_table(w, "listone");
  std::fprintf(w.f, "\n\t.section\t.idata$5\n");
  write_lookup_table(w, "listtwo");

  std::fprintf(w.f, "\n\t.section\t.idata$6\n");
  c = 0;
  for (def_import_module *m = impforge.import_modules; m != nullptr; m = m->next, c++) {
    int k = 0;
    for (def_import_entry *e = m->entries; e != nullptr; e = e->next, k++) {
      std::fprintf(w.f, "funcptr%d_%d:\n", c, k);
      // The mask keeps the hint within the 16 bits of its field; -1 would be written as 65535.
      std::fprintf(w.f, "\t%s\t%d\n", w.m.short_directive, e->ordinal & 0xffff);
      put_string(w, e->its_name != nullptr ? e->its_name : e->name);
      std::fprintf(w.f, "\t%s\t0\n", w.m.byte_directive);
    }
  }
  std::fprintf(w.f, "\n\t.section\t.idata$7\n");
  c = 0;
  for (def_import_module *m = impforge.import_modules; m != nullptr; m = m->next, c++) {
    std::fprintf(w.f, "dllname%d:\n", c);
    put_string(w, m->dll_name);
    std::fprintf(w.f, "\t%s\t0\n", w.m.byte_directive);
  }
}

}  // namespace

void write_export_source(FILE *f) {
  export_writer w{f, impforge_machine_table[impforge.machine]};
  std::vector<def_export *> list = exports_by_ordinal();

  write_echo(w);
  // Without exports the directory is left out, and directives and descriptions with it; import
  // tables and base relocations do not depend on it.
  if (!list.empty()) {
    write_export_comments(w, list);
    write_directory(w);
    write_address_table(w, list);
    write_name_tables(w);
    write_directives_and_descriptions(w);
  }
  if (impforge.add_indirect) write_indirects(w, list);
  if (impforge.base_file != nullptr) write_base_relocations(w);
  write_imports(w);
}

void generate_export_object() {
  builder_note("Generating export file: %s", impforge.exp_name);
  check_assembler_names();
  FILE *f = open_temp_source("%sc.s");
  // Asked for after the source is opened, so that it is the name really used. The format string is
  // the key of the temporary's row and must be the same here and in remove_temp_file.
  const char *source = temp_file_name("%sc.s");
  if (f == nullptr) tool_fatal("Unable to open temporary assembler file: %s", source);
  builder_note("Opened temporary file: %s", source);
  errno = 0;
  write_export_source(f);
  close_temp_source(f, source);

  // What a failed or stopped assembler leaves under a new name is no export
  // file; an old one is left to the assembler.
  struct stat status;
  // lstat looks at the name itself, so a dangling link counts as an existing file and is not
  // removed on failure.
  bool is_new = lstat(impforge.exp_name, &status) != 0;
  if (is_new) tool_note_made(impforge.exp_name);
  // No result is taken from assemble_source; a change in the failed flag is the sign that it went
  // wrong.
  bool failed_before = impforge.failed;
  assemble_source(source, impforge.exp_name);
  if (is_new && impforge.failed != failed_before) unlink_regular_file(impforge.exp_name);
  // Needed after success too: a name still noted would be deleted by the cleanup at exit.
  tool_forget_made(impforge.exp_name);
  if (impforge.dontdeltemps == 0) remove_temp_file("%sc.s");
  builder_note("Generated exports file");
}
