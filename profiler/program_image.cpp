// The profiled executable: its code section and symbols, the main symbol
// table of functions or source lines, the plain-text symbol list and the
// function map.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "profiler/runweigh.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"
#include "zob/zob_symbols.h"

// Reads an executable through the zob library, keeps what it learns in image, and builds the
// global symtab from it. load_program_image comes first, because symbol classification, the line
// scan and get_src_info all read the descriptor, code section and symbols it stores. Then
// core_create_function_syms makes one record per accepted symbol, or core_create_line_syms calls
// it and adds a record for each run of addresses that share a source line. read_symbol_table_file
// instead fills symtab from a text listing. The table builders count first, allocate exactly once
// and then fill, so both passes must accept the same entries.
program_image image;
// Sorted by function_name once read_function_map_file returns, which the binary search in
// map_entry_of depends on. Symbol records of mapped functions point into the file_name strings
// held here, so the vector must not change after symtab is built.
std::vector<function_map_entry> function_map;

namespace {

// Leaves image.symbols as one null-terminated array holding the symbols read from the file,
// followed by any synthetic ones the target can supply. Relies on image.descriptor being set.
void load_symbols(const char *file_name) {
  zob *z = image.descriptor;
  int64_t size = z->target->symbol_table_size(z);
  if (size < 0) rw_fatal("%s: %s: %s\n", rw.whoami, file_name, zob_error_message(zob_get_error()));
  // The size is in bytes, not entries; the extra pointer leaves room for the terminator stored at
  // index symbol_count.
  image.symbols = static_cast<zob_symbol **>(malloc_or_exit(static_cast<size_t>(size) + sizeof(void *)));
  image.symbol_count = z->target->fill_symbol_table(z, image.symbols);
  if (image.symbol_count < 0)
    rw_fatal("%s: %s: %s\n", rw.whoami, file_name, zob_error_message(zob_get_error()));
  image.symbols[image.symbol_count] = nullptr;

  zob_symbol *synthetic = nullptr;
  int64_t n = z->target->synthetic_symbols(z, image.symbol_count, image.symbols, 0, nullptr,
                                           &synthetic);
  // Having no synthetic symbols, or an error while making them, is not fatal: the ordinary symbols
  // already stand complete and terminated.
  if (n <= 0 || synthetic == nullptr) return;
  image.symbols = static_cast<zob_symbol **>(realloc_or_exit(
      image.symbols, static_cast<size_t>(image.symbol_count + n + 1) * sizeof(zob_symbol *)));
  // The array stores pointers into the synthetic block rather than copies, so that block must stay
  // allocated as long as image.symbols is in use.
  for (int64_t i = 0; i < n; i++) image.symbols[image.symbol_count + i] = &synthetic[i];
  image.symbol_count += n;
  image.symbols[image.symbol_count] = nullptr;
}

// Returns null when there is no map, no name or no exact match. If a function name occurs several
// times, the entry that came first in the map file wins, since the sort is stable and lower_bound
// stops at the first equal name.
const function_map_entry *map_entry_of(const char *name) {
  if (function_map.empty() || name == nullptr) return nullptr;
  auto it = std::lower_bound(function_map.begin(), function_map.end(), name,
                             [](const function_map_entry &e, const char *n) {
                               // strcmp orders bytes the same way as the std::string comparison
                               // used for sorting; a different order here would make the search
                               // miss entries.
                               return strcmp(e.function_name.c_str(), n) < 0;
                             });
  if (it == function_map.end() || it->function_name != name) return nullptr;
  return &*it;
}

// Flavours whose symbols say whether they are functions: the COFF and ELF
// kinds among them.
bool flavour_marks_functions(zob_flavour flavour) {
  switch (static_cast<int>(flavour)) {
    case 2: case 3: case 4: case 5: case 7: case 13:
      return true;
    default:
      return false;
  }
}

// Allocates zeroed room for count records, and at least one even when count is 0. limit is the
// next free slot while a table is being filled; len stays 0 until the caller sets it from limit -
// base.
void table_reserve(profile_symbol_table *table, size_t count) {
  table->base = static_cast<profile_symbol *>(calloc_or_exit(count == 0 ? 1 : count,
                                                             sizeof(profile_symbol)));
  table->limit = table->base;
  table->len = 0;
}

}  // namespace

// Gives the last address inside the code section, not the one past it: vma 0x1000 with size 0x200
// yields 0x11ff. Without a code section the result is 0.
uint64_t code_section_end() {
  if (image.code == nullptr) return 0;
  return image.code->vma + image.code->size - 1;
}

void load_program_image(const char *file_name) {
  zob *z = zob_open_read(file_name, nullptr);
  if (z == nullptr) rw_fatal_errno(file_name);
  // Stored before anything else is read, because load_symbols takes the descriptor from image
  // rather than as an argument.
  image.descriptor = z;
  if (!zob_recognize(z, zob_format_object))
    rw_fatal("%s: %s: not in executable format\n", rw.whoami, file_name);
  image.code = zob_section_by_name(z, ".text");
  if (image.code == nullptr) image.code = zob_section_by_name(z, "$CODE$");
  if (image.code == nullptr)
    rw_fatal("%s: can't find .text section in %s\n", rw.whoami, file_name);
  load_symbols(file_name);
  // Either the file's own flag or the presence of any one debug section turns line lookups on.
  // When this stays false, get_src_info answers 0 for every address without asking the library.
  image.has_line_info = (z->flags & HAS_LINENO) != 0;
  for (const char *name : {".debug_info", ".debug_line", ".debug", ".stab"})
    if (zob_section_by_name(z, name) != nullptr) image.has_line_info = true;
  // This is the step of the address scan in core_create_line_syms, so it must never be 0. One byte
  // suits any instruction set; Alpha's fixed four-byte instructions allow a scan four times
  // shorter.
  image.min_insn_size = 1;
  image.entry_offset = 0;
  int arch = zob_get_arch(z);
  if (arch == ARCH_VAX || arch == ARCH_TAHOE) image.entry_offset = 2;
  if (arch == ARCH_ALPHA) image.min_insn_size = 4;
  layout_from_image(z);
  if (rw.function_map_file != nullptr) read_function_map_file(rw.function_map_file);
}

// Decides whether a local text symbol's name looks like a real function. Names without a dot pass;
// each dot must lead to digits, optionally after .clone or .constprop. So foo.12 and
// foo.constprop.0 pass, while foo.part.0 fails at the letter p, as does any name containing a
// dollar sign.
bool static_name_taken(const char *name) {
  if (name == nullptr || *name == '\0' || strchr(name, '$') != nullptr) return false;
  for (const char *p = name; *p != '\0'; p++) {
    if (*p != '.') continue;
    size_t rest = strlen(p);
    // Moves p to the dot that ends the word. For foo.clone.3 the rest is 8 characters long, p
    // advances 6 to the second dot, and the digit check below then sees the 3.
    if (rest > 7 && strncmp(p, ".clone.", 7) == 0)
      p += 6;
    else if (rest > 11 && strncmp(p, ".constprop.", 11) == 0)
      p += 10;
    // p is at a '.' that must begin digits, ended by the end or another '.'.
    if (p[1] == '\0') return true;
    const char *q = p + 1;
    if (!(*q >= '0' && *q <= '9')) return false;
    while (*q >= '0' && *q <= '9') q++;
    if (*q != '\0' && *q != '.') return false;
    // Steps back to the last digit so that the loop's own increment lands on the following dot or
    // on the terminator, without skipping either.
    p = q - 1;
  }
  return true;
}

// Returns 'T' for global or weak text symbols, 't' for accepted static ones and 0 for everything
// to be left out. It depends only on the symbol and the options, so the counting and filling
// passes of core_create_function_syms get the same answer.
int core_sym_class(zob_symbol *symbol) {
  if (symbol->section == nullptr || (symbol->flags & SYM_DEBUGGING) != 0) return 0;
  if (rw.no_static && (symbol->flags & SYM_LOCAL) != 0) {
    if (debugging(DBG_SYMBOLS)) printf("[core_sym_class] %s: not a function\n", symbol->name);
    return 0;
  }
  zob_symbol_listing info{};
  image.descriptor->target->symbol_info(image.descriptor, symbol, &info);
  char letter = info.type;
  // Weak functions count as global. They return here, so the name filters and functions_only below
  // apply to static symbols only.
  if (letter == 'T' || letter == 'W') return 'T';
  if (letter != 't') {
    if (debugging(DBG_SYMBOLS))
      printf("[core_sym_class] %s is of class %c\n", symbol->name ? symbol->name : "", letter);
    return 0;
  }
  // no_static is tested again because a symbol can be listed as 't' without carrying SYM_LOCAL,
  // which is all the earlier test looks at.
  if (rw.no_static || !static_name_taken(symbol->name)) return 0;
  char leading = image.descriptor->target->symbol_leading_char;
  // On targets that put a character before compiled names, a static symbol lacking it is dropped.
  if (leading != '\0' && symbol->name[0] != leading) return 0;
  if (strncmp(symbol->name, "__wox_compiled", 14) == 0 ||
      strncmp(symbol->name, "___wox_compiled", 15) == 0)
    return 0;
  if (rw.functions_only && (symbol->flags & SYM_FUNCTION) == 0) return 0;
  return 't';
}

// Builds symtab with one record per accepted symbol. With a function map, a mapped symbol is kept
// only if its entry has bit 0 set, and it then takes the object file's name; symbols absent from
// the map keep their own.
void core_create_function_syms() {
  size_t count = 0;
  for (int64_t i = 0; i < image.symbol_count; i++) {
    zob_symbol *s = image.symbols[i];
    if (core_sym_class(s) == 0) continue;
    const function_map_entry *entry = map_entry_of(s->name);
    // Must select exactly what the filling loop keeps, since the table has no spare slots.
    if (function_map.empty() || entry == nullptr || (entry->flags & 1) != 0) count++;
  }
  if (count == 0) rw_fatal("%s: file `%s' has no symbols\n", rw.whoami, rw.image_name);

  bool marks = flavour_marks_functions(image.descriptor->target->flavour);
  table_reserve(&symtab, count);
  for (int64_t i = 0; i < image.symbol_count; i++) {
    zob_symbol *s = image.symbols[i];
    int cls = core_sym_class(s);
    if (cls == 0) {
      if (debugging(DBG_SYMBOLS))
        printf("[core_create_function_syms] rejecting: 0x%lx %s\n",
               static_cast<unsigned long>(s->value), s->name ? s->name : "");
      continue;
    }
    const function_map_entry *entry = map_entry_of(s->name);
    if (entry != nullptr && (entry->flags & 1) == 0) continue;
    profile_symbol *record = symtab.limit;
    symbol_init(record);
    // The symbol value is relative to its section, so the section's address is added to get the
    // address in the program.
    record->address = s->value + s->section->vma;
    if (entry != nullptr) {
      record->name = entry->file_name.c_str();
      record->flags |= SYMF_MAPPED;
    } else {
      record->name = s->name;
    }
    const char *file = nullptr;
    const char *function = nullptr;
    int line = 0;
    // The outputs are written only on success; otherwise the file and line keep what symbol_init
    // gave them.
    if (get_src_info(record->address, &file, &function, &line)) {
      record->file = find_source_by_path(file);
      record->line = line;
    }
    // Where the format cannot tell functions from other symbols, every accepted symbol is taken to
    // be a function.
    if (!marks || (s->flags & SYM_FUNCTION) != 0) record->flags |= SYMF_FUNCTION;
    record->flags |= SYMF_BLOCK_HEAD;
    if (cls == 't') record->flags |= SYMF_STATIC;
    if (debugging(DBG_SYMBOLS))
      printf("[core_create_function_syms] %ld %s 0x%lx\n", static_cast<long>(symtab.limit - symtab.base),
             record->name, static_cast<unsigned long>(record->address));
    symtab.limit++;
  }
  symtab.len = static_cast<uint32_t>(symtab.limit - symtab.base);
  symtab_finalize(&symtab);
}

namespace {

// The previous position of the line scan, kept in buffers that grow instead
// of a copy per address.
struct scan_position {
  int line = -1;
  std::string function;
  std::string file;
  bool valid = false;

  // valid keeps the first address from ever matching, whatever its line and names are.
  bool same(int l, const char *fn, const char *f) const {
    return valid && l == line && function == fn && file == f;
  }
  void take(int l, const char *fn, const char *f) {
    line = l;
    function.assign(fn);
    file.assign(f);
    valid = true;
  }
};

}  // namespace

void core_create_line_syms() {
  core_create_function_syms();
  uint64_t start = image.code->vma;
  uint64_t end = image.code->vma + image.code->size;
  uint64_t step = static_cast<uint64_t>(image.min_insn_size);

  size_t count = 0;
  scan_position previous;
  for (uint64_t a = start; a < end; a += step) {
    const char *file = nullptr;
    const char *function = nullptr;
    int line = 0;
    // Addresses without information leave the previous position alone, so a run that resumes
    // unchanged after a gap is not counted twice.
    if (!get_src_info(a, &file, &function, &line)) continue;
    if (previous.same(line, function, file)) continue;
    previous.take(line, function, file);
    count++;
  }

  profile_symbol_table lines{};
  // The extra symtab.len slots are for the function symbols copied in at the end.
  table_reserve(&lines, count + symtab.len);
  profile_symbol *prev = nullptr;
  for (uint64_t a = start; a < end; a += step) {
    const char *file = nullptr;
    const char *function = nullptr;
    int line = 0;
    if (!get_src_info(a, &file, &function, &line)) continue;
    source_file *source = find_source_by_path(file);
    if (prev != nullptr && prev->line == line && prev->file == source &&
        strcmp(prev->name, function) == 0)
      continue;
    // Past the counted size only limit advances and nothing is written, which protects the slots
    // and still lets the total below show the mismatch.
    if (static_cast<size_t>(lines.limit - lines.base) >= count) {
      lines.limit++;  // miscounted; reported below
      continue;
    }
    profile_symbol *record = lines.limit++;
    symbol_init(record);
    record->address = a;
    record->name = keep_name(function);
    if (!image.descriptor->line_name_from_symbols) record->flags |= SYMF_DEBUG_NAME;
    record->line = line;
    record->file = source;
    // A new line within the same function and file inherits the static flag from the record before
    // it; only a change of function or file costs a lookup in the function table.
    if (prev != nullptr && prev->file == source && strcmp(prev->name, record->name) == 0) {
      record->flags |= prev->flags & SYMF_STATIC;
    } else {
      profile_symbol *enclosing = sym_lookup(&symtab, a);
      if (enclosing != nullptr) record->flags |= enclosing->flags & SYMF_STATIC;
    }
    if (debugging(DBG_SYMBOLS))
      printf("[core_create_line_syms] %lu %s 0x%lx\n",
             static_cast<unsigned long>(record - lines.base), record->name,
             static_cast<unsigned long>(record->address));
    prev = record;
  }
  size_t found = static_cast<size_t>(lines.limit - lines.base);
  if (found != count)
    rw_fatal("%s: somebody miscounted: ltab.len=%d instead of %ld\n", rw.whoami,
             static_cast<int>(count), static_cast<long>(found));
  for (uint32_t i = 0; i < symtab.len; i++) *lines.limit++ = symtab.base[i];
  lines.len = static_cast<uint32_t>(lines.limit - lines.base);
  symtab_finalize(&lines);
  // The records were copied by value, so the old array can go and symtab takes over the new one.
  // Any pointer into the old table is invalid from here on.
  free(symtab.base);
  symtab = lines;
}

// Fills symtab from lines of address, letter and name, keeping only the letters T and t. Other
// lines are skipped, but a file with no usable line is fatal.
void read_symbol_table_file(const char *file_name) {
  FILE *f = fopen_ordinary_file(file_name, "r");
  if (f == nullptr) rw_fatal("%s: could not open %s.\n", rw.whoami, file_name);
  // 1023 bytes: at most 1022 characters and the newline; longer lines come
  // in pieces, each a line of its own.
  char line[1024];
  char name[1024];
  char letter = 0;
  unsigned long address = 0;
  size_t count = 0;
  while (fgets(line, 1023, f) != nullptr)
    if (sscanf(line, "%1023s %c %1023s", name, &letter, name) == 3 &&
        (letter == 'T' || letter == 't'))
      count++;
  if (count == 0) {
    fclose(f);
    rw_fatal("%s: file `%s' has no symbols\n", rw.whoami, file_name);
  }
  if (fseek(f, 0, SEEK_SET) != 0) rw_fatal_errno(file_name);
  table_reserve(&symtab, count);
  while (fgets(line, 1023, f) != nullptr) {
    // The address text and the symbol name share one buffer, and the name, scanned last, is what
    // remains. For "00001000 T main" name ends as main, and the address is parsed again from line
    // as 0x1000.
    if (sscanf(line, "%1023s %c %1023s", name, &letter, name) != 3 ||
        (letter != 'T' && letter != 't'))
      continue;
    // Stops at the counted size, so a file that grew between the two passes cannot overrun the
    // table.
    if (static_cast<size_t>(symtab.limit - symtab.base) >= count) break;
    sscanf(line, "%lx", &address);
    profile_symbol *record = symtab.limit++;
    symbol_init(record);
    record->address = address;
    record->name = keep_name(name);
    record->flags = SYMF_FUNCTION | SYMF_BLOCK_HEAD | (letter == 't' ? SYMF_STATIC : 0);
  }
  fclose(f);
  symtab.len = static_cast<uint32_t>(symtab.limit - symtab.base);
  symtab_finalize(&symtab);
}

namespace {

// One line of the map; false when it does not parse.
bool parse_map_line(const std::string &line, bool at_end_without_newline,
                    function_map_entry *entry, bool *ignored) {
  *ignored = false;
  // The file is everything before the first colon, the function whatever follows the last space
  // after it: "foo.o:00000010 T main" gives foo.o and main, and "foo.o:main" gives the same.
  size_t colon = line.find(':');
  std::string file = line.substr(0, colon);
  if (file.empty()) return false;
  // Checked before the missing-colon test, since such a notice may have no colon and should be
  // skipped rather than rejected.
  if (line.rfind("No symbols in ", 0) == 0) {
    *ignored = true;
    return !at_end_without_newline;
  }
  if (colon == std::string::npos) return false;
  std::string rest = line.substr(colon);
  size_t space = rest.rfind(' ');
  std::string function = space == std::string::npos ? rest.substr(1) : rest.substr(space + 1);
  entry->file_name = file;
  entry->function_name = function;
  entry->flags = 0;
  return true;
}

}  // namespace

// Loads the map into function_map and sorts it by function name. A line that does not parse ends
// the program.
void read_function_map_file(const char *file_name) {
  FILE *f = fopen_ordinary_file(file_name, "r");
  if (f == nullptr) rw_fatal("%s: could not open %s.\n", rw.whoami, file_name);
  char *buffer = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&buffer, &capacity, f)) != -1) {
    bool newline = length > 0 && buffer[length - 1] == '\n';
    std::string line(buffer, static_cast<size_t>(length) - (newline ? 1 : 0));
    function_map_entry entry{};
    bool ignored = false;
    if (!parse_map_line(line, !newline, &entry, &ignored)) {
      free(buffer);
      fclose(f);
      rw_fatal("%s: unable to parse mapping file %s.\n", rw.whoami, file_name);
    }
    if (ignored) continue;
    const function_map_entry *last = function_map.empty() ? nullptr : &function_map.back();
    // Bit 0 marks the first entry of each run of lines naming the same file, so it has to be set
    // in file order, before the sort. Files a.o, a.o, b.o, a.o get 1, 0, 1, 1.
    if (last == nullptr || path_compare(last->file_name.c_str(), entry.file_name.c_str()) != 0)
      entry.flags |= 1;
    function_map.push_back(entry);
  }
  free(buffer);
  fclose(f);
  std::stable_sort(function_map.begin(), function_map.end(),
                   [](const function_map_entry &a, const function_map_entry &b) {
                     return a.function_name < b.function_name;
                   });
}

// Returns 1 and sets all three outputs only when file, function and a nonzero line are all known;
// otherwise it returns 0 and leaves them untouched. The library takes an offset into the section,
// so 0x1234 with a section at 0x1000 is looked up as 0x234. Addresses below the section are
// refused first, because the unsigned subtraction would wrap.
int get_src_info(uint64_t address, const char **file_name, const char **function_name,
                 int *line) {
  zob *z = image.descriptor;
  const char *file = nullptr;
  const char *function = nullptr;
  uint32_t l = 0;
  // Without line information the library would search the symbols for
  // every address only to find no file and line.
  bool found = image.has_line_info && image.code != nullptr && address >= image.code->vma &&
               z->target->find_nearest_line(z, image.code, image.symbols,
                                            address - image.code->vma, &file, &function, &l);
  if (found && file != nullptr && function != nullptr && l != 0) {
    if (debugging(DBG_SYMBOLS))
      printf("[get_src_info] 0x%lx -> %s:%d (%s)\n", static_cast<unsigned long>(address), file,
             static_cast<int>(l), function);
    *file_name = file;
    *function_name = function;
    *line = static_cast<int>(l);
    return 1;
  }
  if (debugging(DBG_SYMBOLS))
    printf("[get_src_info] no info for 0x%lx (%s:%d,%s)\n", static_cast<unsigned long>(address),
           file ? file : "<unknown>", static_cast<int>(l), function ? function : "<unknown>");
  return 0;
}
