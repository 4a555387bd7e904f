// The symbol table of a written COFF file: output order and indexes, links
// between entries, symbol and aux entries with the string table behind
// them, and the line numbers of the functions.
#include <algorithm>
#include <cstring>
#include <string>

#include "zob/coff/coff_backend.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_link.h"

namespace {

// Walks of the output symbols stop at the count or at a null entry.
zob_symbol **symbols_end(zob *z) { return z->symbols + z->symbol_count; }

bool is_special(const zob_section *section) {
  return section == &zob_abs_section || section == &zob_und_section ||
         section == &zob_com_section || section == &zob_ind_section;
}

// A section without an output section stands for itself, so callers need no separate path for a
// file that is written without a link.
zob_section *output_of(zob_section *section) {
  return section->output_section != nullptr ? section->output_section : section;
}

// The COFF form of a symbol with its native entries, or null.
coff_zob_symbol *native_symbol(zob_symbol *symbol) {
  coff_zob_symbol *c = coff_native_symbol_of(nullptr, symbol);
  return c != nullptr && c->native != nullptr ? c : nullptr;
}

// Without a link job the answer is yes: symbols whose section was discarded are then left out of
// the table.
bool strips_discarded(zob *z) {
  zob_link_job *job = pe_data_of(z)->link_job;
  return job == nullptr || job->strip_discarded;
}

// A section symbol of a file of another flavour (one an ELF file gives its
// sections) is written as the section symbol COFF has: the output section's
// name, static, with a section-definition aux entry.  Relocations against it
// then name the section, as they did.
bool is_foreign_section_symbol(zob_symbol *s) {
  return (s->flags & SYM_SECTION_SYM) != 0 && s->section != nullptr && !is_special(s->section) &&
         native_symbol(s) == nullptr;
}

// How a weak symbol of another flavour is written.  COFF's weak external
// is an undefined symbol whose aux entry names a default: a definition is
// written as one with a default symbol of its own at the definition (an
// absolute one for an absolute value), and a weak reference as one whose
// default is absolute 0.  In a COMDAT section the section itself lets one
// copy win, so a plain external does.
enum class foreign_weak { none, external, with_default };

foreign_weak foreign_weak_form(zob_symbol *s) {
  // The null section has to be ruled out here, because the link-once test below reads the
  // section's flags.
  if ((s->flags & SYM_WEAK) == 0 || (s->flags & (SYM_LOCAL | SYM_FILE)) != 0 ||
      native_symbol(s) != nullptr || s->section == nullptr || s->section == &zob_com_section ||
      s->section == &zob_ind_section)
    return foreign_weak::none;
  if (!is_special(s->section) && (output_of(s->section)->flags & SEC_LINK_ONCE) != 0)
    return foreign_weak::external;
  return foreign_weak::with_default;
}

// Entries a symbol without native data takes: a section symbol has its
// definition entry, a weak external its aux entry and its default.
uint64_t foreign_entries(zob_symbol *s) {
  if (is_foreign_section_symbol(s)) return 2;
  return foreign_weak_form(s) == foreign_weak::with_default ? 3 : 1;
}

// An undefined symbol that must keep its order belongs to the first group instead, so this test
// and in_first_group never both hold.
bool in_undefined_group(const zob_symbol *s) {
  return s->section == &zob_und_section && (s->flags & SYM_KEEP_IN_ORDER) == 0;
}

// The first group takes functions and symbols that are neither global nor weak, unless they are
// undefined or common, plus whatever must keep its order. What is in neither this group nor the
// undefined one, such as global data and commons, goes between them.
bool in_first_group(const zob_symbol *s) {
  if (s->flags & SYM_KEEP_IN_ORDER) return true;
  if (s->section == &zob_und_section || s->section == &zob_com_section) return false;
  return (s->flags & SYM_FUNCTION) != 0 || (s->flags & (SYM_GLOBAL | SYM_WEAK)) == 0;
}

// The line entries of a function: its start entry and those up to the next
// start.
uint64_t function_line_count(const coff_line_entry *lines) {
  uint64_t n = 1;
  while (lines[n].line != 0) ++n;
  return n;
}

// The name of the first global the file defines, as the weak defaults'
// suffix: two files defining one weak symbol seldom share it.
const char *first_strong_definition(zob *z) {
  for (zob_symbol **p = z->symbols; p != nullptr && p < symbols_end(z) && *p != nullptr; ++p) {
    zob_symbol *s = *p;
    if ((s->flags & SYM_GLOBAL) != 0 && (s->flags & (SYM_WEAK | SYM_LOCAL)) == 0 &&
        s->section != nullptr && !is_special(s->section) && s->name != nullptr && s->name[0] != 0)
      return s->name;
  }
  return nullptr;
}

// Stands in as error handler while reconcile_storage_class classifies its probe, so that messages
// about that temporary copy are not reported.
void silent_handler(const char *, ...) {}

void reconcile_storage_class(zob *z, zob_symbol *symbol, coff_native_symbol *native) {
  // The entry's name may still point into its own file's string table: the
  // kind is found on a copy named by the symbol, so that no name is looked
  // up in this file, whose position the lookup would move in mid-write.
  coff_native_symbol probe = *native;
  probe.name_text = symbol->name != nullptr ? symbol->name : "";
  // The handler is replaced for this one call only and must be put back before anything else can
  // report an error.
  zob_error_handler saved = zob_set_error_handler(silent_handler);
  coff_sym_kind kind = coff_backend(z)->classify_symbol_kind(z, &probe);
  zob_set_error_handler(saved);
  // Only the value is taken back from the probe. Its name pointer stays behind, so the real
  // entry's name is untouched until coff_fix_symbol_name sets it.
  native->value = probe.value;
  uint32_t f = symbol->flags;
  // The first case that fits wins, so weak beats local and global. After that a local symbol not
  // classified as local becomes static, one flagged both local and global becomes external, and a
  // global not classified as global becomes external too. Class 127 is the weak class outside PE,
  // so a symbol that carries it without the weak flag also ends as external. In the remaining
  // cases the class stays as it was.
  if (f & SYM_WEAK)
    native->storage_class = pe_data_of(z)->pe ? COFF_CLASS_WEAK_EXTERNAL : 127;
  else if ((f & SYM_LOCAL) && kind != COFF_KIND_LOCAL)
    native->storage_class = COFF_CLASS_STATIC;
  else if ((f & SYM_LOCAL) && (f & SYM_GLOBAL))
    native->storage_class = COFF_CLASS_EXTERNAL;
  else if (((f & SYM_GLOBAL) && kind != COFF_KIND_GLOBAL) || native->storage_class == 127)
    native->storage_class = COFF_CLASS_EXTERNAL;
}

// The first line entry gets the aux pointer to where the function's lines
// go, and the section's moving position passes them.
void prepare_lines(coff_zob_symbol *c) {
  // The lines_written mark makes a second call harmless: without it the section's position would
  // advance twice and later functions would point past their lines.
  if (c->lines == nullptr || c->lines_written || c->symbol.section->owner == nullptr) return;
  zob_section *output = output_of(c->symbol.section);
  // The pointer is taken before the position moves on. With the position at 0x400 and functions of
  // 3 and 2 entries, the first gets 0x400 and the second 0x400 + 3 * 6 = 0x412. This agrees with
  // coff_write_line_table only because both go through the symbols in the same order.
  if (c->native->sym.aux_count > 0)
    c->native[1].aux.lineno_pointer = static_cast<uint32_t>(output->moving_line_position);
  c->lines_written = true;
  if (!is_special(output))
    output->moving_line_position += static_cast<int64_t>(function_line_count(c->lines) * 6);
}

bool names_forced(zob *z) { return coff_backend(z)->names_in_string_table != 0; }

// Offsets count from the table's four-byte length word, which is not kept in the sink, so the
// first string is at 4. After ".file", six bytes with its terminator, the next is at 10. Equal
// texts are not merged.
uint32_t add_string(coff_string_sink *strings, const char *text) {
  uint32_t offset = static_cast<uint32_t>(strings->bytes.size() + 4);
  strings->bytes.append(text);
  strings->bytes.push_back('\0');
  return offset;
}

// Puts the symbol's name into its entry, or into the string table when it does not fit. It must
// run before the entry is encoded, since it also fills the aux entry of a file symbol, and the
// storage class must be final by then because it selects that branch.
void coff_fix_symbol_name(zob *z, zob_symbol *symbol, coff_native_entry *native,
                          coff_string_sink *strings) {
  const coff_backend_table *backend = coff_backend(z);
  coff_native_symbol *sym = &native->sym;
  // The placeholder is stored in the symbol itself, so later readers of the name see it too.
  if (symbol->name == nullptr) symbol->name = "strange";
  const char *name = symbol->name;
  std::size_t length = std::strlen(name);

  // A file symbol is itself called ".file"; the real file name goes into the first aux entry, or
  // into the string table when it is longer than the backend's limit.
  if (sym->storage_class == COFF_CLASS_FILE && sym->aux_count > 0) {
    if (names_forced(z)) {
      sym->name.ref.zeroes = 0;
      sym->name.ref.offset = add_string(strings, ".file");
    } else {
      std::memset(sym->name.inline_name, 0, 8);
      std::memcpy(sym->name.inline_name, ".file", 5);
    }
    coff_aux_record *aux = &native[1].aux;
    if (length <= backend->file_name_length) {
      std::memset(aux->file.name, 0, sizeof aux->file.name);
      std::memcpy(aux->file.name, name, length);
    } else {
      aux->file.ref.zeroes = 0;
      aux->file.ref.offset = add_string(strings, name);
    }
    return;
  }
  // A name of exactly eight characters still fits inline, without a terminator. A backend that
  // forces names into the string table sends even short ones there.
  if (length <= 8 && !names_forced(z)) {
    std::memset(sym->name.inline_name, 0, 8);
    std::memcpy(sym->name.inline_name, name, length);
    // An empty inline name still reads back as the empty string.
    if (length == 0) sym->name.ref.offset = 0;
  } else {
    sym->name.ref.zeroes = 0;
    sym->name.ref.offset = add_string(strings, name);
  }
}

// A short write counts as failure, just like an error.
bool write_entry(zob *z, const uint8_t *raw, uint32_t size) {
  return zob_write(raw, size, z) == static_cast<int64_t>(size);
}

}  // namespace

// Returns the number of line entries to be written. Without symbols the sections' own counts are
// summed; with symbols the counts are rebuilt from the functions and stored in the output
// sections, where coff_write_line_table and the section symbols read them.
uint64_t coff_line_entry_count(zob *z) {
  uint64_t total = 0;
  if (z->symbols == nullptr) {
    for (zob_section *s = z->sections; s != nullptr; s = s->next) total += s->line_count;
    return total;
  }
  // The counts are added to below, so they have to start at 0. A second call with the same symbols
  // would find the results of the first and trip this check.
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    if (s->line_count != 0) _zob_assert_fail("zob/coffgen", 2337);
  for (uint32_t i = 0; i < z->symbol_count && z->symbols[i] != nullptr; ++i) {
    coff_zob_symbol *c = coff_native_symbol_of(z, z->symbols[i]);
    if (c == nullptr || c->lines == nullptr || c->symbol.section == nullptr ||
        c->symbol.section->owner == nullptr)
      continue;
    uint64_t n = function_line_count(c->lines);
    zob_section *output = output_of(c->symbol.section);
    // The special sections are shared objects and not part of this file, so no count is stored in
    // them, though the entries still enter the total.
    if (!is_special(output)) output->line_count += static_cast<uint32_t>(n);
    total += n;
  }
  return total;
}

// Replaces the symbol array with a reordered copy and gives native entries their table indexes.
// The order is first group, other defined symbols, undefined ones, and each pass keeps the
// caller's order within its group. It has to run before coff_fix_symbol_links, which turns links
// into the indexes assigned here. On a failed allocation the old array stays in place.
bool coff_number_symbols(zob *z, uint32_t *first_undefined) {
  uint32_t count = z->symbol_count;
  // One slot more than the count leaves room for the closing null, even when the caller's table is
  // full.
  auto *ordered =
      static_cast<zob_symbol **>(zob_alloc_zeroed_array(z, uint64_t{count} + 1, sizeof(zob_symbol *)));
  if (ordered == nullptr) return false;
  uint32_t n = 0;
  // A caller's table may end early with null.
  for (uint32_t i = 0; i < count; ++i)
    if (z->symbols[i] == nullptr) count = i;
  for (uint32_t i = 0; i < count; ++i)
    if (in_first_group(z->symbols[i])) ordered[n++] = z->symbols[i];
  for (uint32_t i = 0; i < count; ++i)
    if (!in_first_group(z->symbols[i]) && !in_undefined_group(z->symbols[i]))
      ordered[n++] = z->symbols[i];
  *first_undefined = n;
  for (uint32_t i = 0; i < count; ++i)
    if (!in_first_group(z->symbols[i]) && in_undefined_group(z->symbols[i]))
      ordered[n++] = z->symbols[i];
  ordered[n] = nullptr;
  z->symbols = ordered;
  z->symbol_count = count;

  bool pe = pe_data_of(z)->pe != 0;
  uint64_t entry = 0;
  coff_native_symbol *last_file = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    zob_symbol *s = ordered[i];
    // This is the position in the array, not the table index. The two differ as soon as an earlier
    // symbol has aux entries, and coff_emit_native_symbol later stores the real index here.
    s->format_word.i = i;
    coff_zob_symbol *c = native_symbol(s);
    if (c == nullptr) {
      entry += foreign_entries(s);
      continue;
    }
    coff_native_symbol *native = &c->native->sym;
    if (native->storage_class == COFF_CLASS_FILE) {
      // File symbols form a chain, each one's value being the entry index of the next: with files
      // at entries 0 and 7, the first gets value 7. The last file symbol keeps the value it had.
      if (last_file != nullptr) last_file->value = entry;
      last_file = native;
    } else if (s->section == nullptr) {
      native->value = s->value;
      // A symbol without a section is expected to be purely a debugging one; anything else is
      // reported.
      if (!((s->flags & SYM_DEBUGGING) && !(s->flags & SYM_DEBUGGING_RELOC)))
        _zob_assert_fail("zob/coffgen", 759);
      native->section_number = -1;
    } else if (s->section == &zob_com_section) {
      native->section_number = 0;
      native->value = s->value;
    } else if ((s->flags & SYM_DEBUGGING) && !(s->flags & SYM_DEBUGGING_RELOC)) {
      native->value = s->value;
    } else if (s->section == &zob_und_section) {
      native->section_number = 0;
      native->value = 0;
    } else {
      zob_section *output = output_of(s->section);
      native->section_number = static_cast<int16_t>(output->target_index);
      // PE values are relative to the output section, elsewhere the section's address is added. A
      // value of 0x10 in an input placed at 0x200 gives 0x210 for PE, and 0x1210 otherwise with
      // the section at 0x1000.
      native->value = s->value + s->section->output_offset;
      if (!pe)
        native->value += native->storage_class == COFF_CLASS_EXTERNAL_DEF ? output->lma : output->vma;
    }
    // Aux entries take table slots too: a symbol at entry 5 with two aux entries occupies 5 to 7,
    // and the next one starts at 8.
    for (uint32_t j = 0; j <= native->aux_count; ++j) c->native[j].output_index = entry + j;
    entry += 1 + native->aux_count;
  }
  pe_data_of(z)->conversion_size = static_cast<uint32_t>(entry);
  return true;
}

// Turns links between native entries into the numbers the file needs, using the indexes from
// coff_number_symbols. Each fixup flag is cleared once handled, so a second run does not translate
// a value that is already final.
void coff_fix_symbol_links(zob *z) {
  for (zob_symbol **p = z->symbols; p < symbols_end(z) && *p != nullptr; ++p) {
    coff_zob_symbol *c = native_symbol(*p);
    if (c == nullptr) continue;
    coff_native_entry *entry = c->native;
    coff_native_symbol *sym = &entry->sym;
    // Here the value is an index into the native table of the file the symbol came from, so it is
    // looked up there and not in the output. An index at or past that table's count is left alone.
    if (entry->fixups & COFF_FIX_VALUE) {
      pe_private_data *owner = pe_data_of(c->symbol.owner);
      if (owner->native != nullptr && static_cast<int64_t>(sym->value) < owner->raw_count)
        sym->value = owner->native[sym->value].output_index;
    }
    if (entry->fixups & COFF_FIX_LINE) {
      // The value counts line entries and becomes a file position: 3 entries of 6 bytes in a
      // section whose lines start at 0x400 give 0x412. The symbol then moves to the absolute
      // section, as the result no longer depends on where its section lies; the output section
      // must be read before that.
      zob_section *output = output_of(c->symbol.section);
      sym->value = uint64_t{coff_backend(z)->lineno_entry_size} * sym->value +
                   static_cast<uint64_t>(output->lineno_file_position);
      c->symbol.section = &zob_abs_section;
      if (!(c->symbol.flags & SYM_DEBUGGING)) _zob_assert_fail("zob/coffgen", 821);
    }
    entry->fixups = 0;
    for (uint32_t j = 1; j <= sym->aux_count; ++j) {
      coff_native_entry *aux = &entry[j];
      // A flagged link with no target entry keeps the index already stored.
      if ((aux->fixups & COFF_FIX_TAG) && aux->tag_entry != nullptr)
        aux->aux.tag_index = static_cast<uint32_t>(aux->tag_entry->output_index);
      if ((aux->fixups & COFF_FIX_END) && aux->end_entry != nullptr)
        aux->aux.end_index = static_cast<uint32_t>(aux->end_entry->output_index);
      aux->fixups = 0;
    }
  }
}

// Writes one symbol with its aux entries at the current file position and advances the count of
// entries. Section and name come from the symbol, not from the native entry, so callers that want
// others must change the symbol for the length of the call. The count moves only after every write
// has succeeded.
bool coff_emit_native_symbol(zob *z, zob_symbol *symbol, coff_native_entry *native,
                             uint64_t *written, coff_string_sink *strings) {
  const coff_backend_table *backend = coff_backend(z);
  coff_native_symbol *sym = &native->sym;
  if (sym->storage_class == COFF_CLASS_FILE) symbol->flags |= SYM_DEBUGGING;
  // Absolute debugging symbols get -2, other absolute ones -1 and undefined ones 0; the rest take
  // the number of their output section. The file case above sets the debugging flag first so that
  // an absolute file symbol gets -2.
  if ((symbol->flags & SYM_DEBUGGING) && symbol->section == &zob_abs_section)
    sym->section_number = -2;
  else if (symbol->section == &zob_abs_section)
    sym->section_number = -1;
  else if (symbol->section == &zob_und_section)
    sym->section_number = 0;
  else
    sym->section_number = static_cast<int16_t>(output_of(symbol->section)->target_index);

  coff_fix_symbol_name(z, symbol, native, strings);

  uint8_t raw[18];
  backend->symbol_entry_out(z, sym, raw);
  if (!write_entry(z, raw, backend->symbol_entry_size)) return false;
  // Type and storage class are passed along because an aux entry does not say itself which layout
  // it has.
  for (int j = 0; j < sym->aux_count; ++j) {
    backend->aux_entry_out(z, &native[1 + j].aux, sym->type, sym->storage_class, j,
                           sym->aux_count, raw);
    if (!write_entry(z, raw, backend->aux_entry_size)) return false;
  }
  // From here on the symbol carries its index in the written table, which the line table puts into
  // the first entry of each function.
  symbol->format_word.i = *written;
  *written += 1 + sym->aux_count;
  return true;
}

namespace {

// Class static with the zeroed type 0 is what makes the aux encoder choose the section-definition
// layout. The value is where the symbol's input section starts within the output section, plus
// that section's address outside PE.
bool write_foreign_section_symbol(zob *z, zob_symbol *symbol, uint64_t *written,
                                  coff_string_sink *strings) {
  zob_section *output = output_of(symbol->section);
  coff_native_entry native[2]{};
  native[0].sym.storage_class = COFF_CLASS_STATIC;
  native[0].sym.value = symbol->section->output_offset + (pe_data_of(z)->pe ? 0 : output->vma);
  native[0].sym.aux_count = 1;
  coff_aux_record &definition = native[1].aux;
  definition.length = static_cast<uint32_t>(output->size);
  // The aux fields have 16 bits, so larger counts are capped: 70000 relocations are recorded as
  // 65535 instead of wrapping to 4464.
  definition.reloc_count = static_cast<uint16_t>(std::min<uint32_t>(output->reloc_count, 0xffff));
  definition.lineno_count = static_cast<uint16_t>(std::min<uint32_t>(output->line_count, 0xffff));
  definition.selection = coff_comdat_selection(output);
  // Selection 5 is the associative kind, which has to name the section it follows; here that is
  // the output section of the COMDAT leader.
  if (definition.selection == 5)
    definition.associated_section = static_cast<uint16_t>(
        output_of(coff_section_data_of(output)->comdat_leader)->target_index);
  // The emitter reads the name and the section through the symbol.
  const char *name = symbol->name;
  uint32_t flags = symbol->flags;
  symbol->name = output->name;
  symbol->flags &= ~SYM_DEBUGGING;
  bool ok = coff_emit_native_symbol(z, symbol, native, written, strings);
  symbol->name = name;
  symbol->flags = flags;
  return ok;
}

// For the symbol foo and the suffix main this gives .weak.foo.default.main; without a suffix the
// last part is dropped. The text is copied into memory allocated through the file, since the local
// string ends with this call. Null means that allocation failed.
char *weak_default_name(zob *z, const char *name) {
  const char *suffix = pe_data_of(z)->weak_default_suffix;
  std::string text = std::string(".weak.") + name + ".default";
  if (suffix != nullptr) text += std::string(".") + suffix;
  auto *copy = static_cast<char *>(zob_alloc(z, text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The weak external, then its default: a definition where the symbol is
// defined, absolute 0 for a weak reference.  Relocations name the weak
// external.
bool write_weak_external(zob *z, zob_symbol *symbol, uint64_t *written,
                         coff_string_sink *strings) {
  // Working on a copy keeps the original's name and section, and makes the emitter store the
  // default's index in the copy, so the original keeps the index of the weak external.
  zob_symbol fallback = *symbol;
  fallback.name = weak_default_name(z, symbol->name);
  if (fallback.name == nullptr) return false;
  coff_native_entry def{};
  def.sym.storage_class = COFF_CLASS_EXTERNAL;
  if (symbol->section == &zob_und_section || symbol->section == &zob_abs_section) {
    if (symbol->section == &zob_abs_section) def.sym.value = symbol->value;
    fallback.section = &zob_abs_section;
  } else {
    zob_section *output = output_of(symbol->section);
    def.sym.value = symbol->value + symbol->section->output_offset;
    if (!pe_data_of(z)->pe) def.sym.value += output->vma;
  }

  coff_native_entry weak[2]{};
  weak[0].sym.storage_class = COFF_CLASS_WEAK_EXTERNAL;
  weak[0].sym.aux_count = 1;
  // The weak symbol takes entry *written and its aux entry the one after, so the default lands two
  // further on: at 10 written entries, the aux entry names 12. This holds only while the default
  // is emitted directly afterwards.
  weak[1].aux.tag_index = static_cast<uint32_t>(*written + 2);
  weak[1].aux.line = 3;  // characteristics: search for the default as an alias
  zob_section *section = symbol->section;
  // The weak external itself must come out as undefined, so its section is swapped for the call
  // and put back even when the write fails.
  symbol->section = &zob_und_section;
  bool ok = coff_emit_native_symbol(z, symbol, weak, written, strings);
  symbol->section = section;
  return ok && coff_emit_native_symbol(z, &fallback, &def, written, strings);
}

}  // namespace

// Builds and writes the entries of a symbol that has no native data. It returns true also for
// symbols that it leaves out, which then keep COFF_NOT_WRITTEN and add nothing to the count; false
// means that a write or an allocation failed.
bool coff_write_foreign_symbol(zob *z, zob_symbol *symbol, uint64_t *written,
                               coff_string_sink *strings, coff_native_entry *copy) {
  coff_native_entry native{};
  coff_native_symbol *sym = &native.sym;
  zob_section *section = symbol->section != nullptr ? symbol->section : &zob_und_section;
  // A relocation against a symbol left out must not take another's index.
  symbol->format_word.i = COFF_NOT_WRITTEN;
  // A section whose output is the absolute section has been discarded. Symbols that were absolute
  // from the start are excluded from the test, as they would match it too.
  if (strips_discarded(z) && section != &zob_abs_section &&
      output_of(section) == &zob_abs_section) {
    symbol->name = "";
    if (copy != nullptr) *copy = coff_native_entry{};
    return true;
  }
  if (is_foreign_section_symbol(symbol)) {
    if (copy != nullptr) *copy = coff_native_entry{};
    return write_foreign_section_symbol(z, symbol, written, strings);
  }
  foreign_weak weak_form = foreign_weak_form(symbol);
  if (weak_form == foreign_weak::with_default) {
    if (copy != nullptr) *copy = coff_native_entry{};
    return write_weak_external(z, symbol, written, strings);
  }
  if (section == &zob_und_section || section == &zob_com_section) {
    sym->section_number = 0;
    sym->value = symbol->value;
  } else if (symbol->flags & SYM_FILE) {
    sym->section_number = -2;
  } else if (symbol->flags & SYM_DEBUGGING) {
    symbol->name = "";
    return true;
  } else {
    zob_section *output = output_of(section);
    sym->section_number = static_cast<int16_t>(output->target_index);
    sym->value = symbol->value + section->output_offset;
    if (!pe_data_of(z)->pe) sym->value += output->vma;
    zob *owner = symbol->owner;
    // The owner's flags are in COFF form only if the owner is a COFF file, so other flavours
    // contribute none.
    if (owner != nullptr && owner->target != nullptr && owner->target->flavour == zob_flavour_coff)
      sym->flags_word = static_cast<uint16_t>(owner->flags);
  }
  // Order matters: a file or local symbol is settled before the weak flag is looked at. A weak
  // symbol in a link-once section takes the plain external class.
  if (symbol->flags & SYM_FILE)
    sym->storage_class = COFF_CLASS_FILE;
  else if (symbol->flags & SYM_LOCAL)
    sym->storage_class = COFF_CLASS_STATIC;
  else if (!(symbol->flags & SYM_WEAK) || weak_form == foreign_weak::external)
    sym->storage_class = COFF_CLASS_EXTERNAL;
  else
    sym->storage_class = pe_data_of(z)->pe ? COFF_CLASS_WEAK_EXTERNAL : 127;
  sym->aux_count = 0;

  // The emitter reads the section through the symbol.
  zob_section *saved = symbol->section;
  symbol->section = section;
  bool ok = coff_emit_native_symbol(z, symbol, &native, written, strings);
  symbol->section = saved;
  if (ok && copy != nullptr) *copy = native;
  return ok;
}

// Writes the symbol entries and, straight after them, the string table their names point into. The
// symbols should already be numbered and linked, since this pass only encodes them in array order.
// Any failed write ends it with false.
bool coff_write_symbol_table(zob *z) {
  pe_private_data *pd = pe_data_of(z);
  const coff_backend_table *backend = coff_backend(z);
  coff_string_sink strings;
  // Long section names go in ahead of all symbol names, in section order, so their offsets do not
  // depend on the symbols; the first one is at 4.
  if (backend->long_section_name_mode)
    for (zob_section *s = z->sections; s != nullptr; s = s->next)
      if (coff_section_name_is_long(s->name)) add_string(&strings, s->name);

  if (zob_seek(z, pd->symbol_table_position, SEEK_SET) != 0) return false;
  // The suffix is chosen before the loop because symbols left out below have their names emptied,
  // and one suffix has to serve the whole table.
  pd->weak_default_suffix = first_strong_definition(z);
  uint64_t written = 0;
  if (z->symbols != nullptr) {
    for (zob_symbol **p = z->symbols; p < symbols_end(z) && *p != nullptr; ++p) {
      zob_symbol *symbol = *p;
      coff_zob_symbol *c = native_symbol(symbol);
      if (c == nullptr) {
        if (!coff_write_foreign_symbol(z, symbol, &written, &strings, nullptr)) return false;
        continue;
      }
      // Class and line pointer must be settled before the entry is encoded further down.
      reconcile_storage_class(z, symbol, &c->native->sym);
      prepare_lines(c);
      zob_section *section = symbol->section != nullptr ? symbol->section : &zob_und_section;
      if (section != &zob_abs_section && output_of(section) == &zob_abs_section &&
          strips_discarded(z)) {
        symbol->name = "";
        symbol->format_word.i = COFF_NOT_WRITTEN;
        continue;
      }
      // The emitter reads the section through the symbol, so a missing one is replaced by the
      // undefined section for good.
      if (symbol->section == nullptr) symbol->section = section;
      if (!coff_emit_native_symbol(z, symbol, c->native, &written, &strings)) return false;
    }
  }
  pd->raw_count = static_cast<int64_t>(written);

  uint8_t length[4];
  // The length counts its own four bytes, so an empty string table is written as the number 4
  // alone.
  zob_put_le32(strings.bytes.size() + 4, length);
  if (zob_write(length, 4, z) != 4) return false;
  int64_t size = static_cast<int64_t>(strings.bytes.size());
  if (size != 0 && zob_write(strings.bytes.data(), size, z) != size) return false;
  pd->strings_written = true;
  return true;
}

// Writes the line entries section by section, each function's in symbol order. It must follow
// coff_write_symbol_table, because only then does the format word hold a function's table index
// and not its position in the array.
bool coff_write_line_table(zob *z) {
  const coff_backend_table *backend = coff_backend(z);
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    if (s->line_count == 0) continue;
    if (zob_seek(z, s->lineno_file_position, SEEK_SET) != 0) return false;
    for (zob_symbol **p = z->symbols; p < symbols_end(z) && *p != nullptr; ++p) {
      coff_zob_symbol *c = coff_native_symbol_of(z, *p);
      if (c == nullptr || c->lines == nullptr || c->symbol.section == nullptr ||
          c->symbol.section->owner == nullptr || output_of(c->symbol.section) != s)
        continue;
      uint64_t base = c->symbol.section->output_offset + s->vma;
      uint64_t n = function_line_count(c->lines);
      for (uint64_t i = 0; i < n; ++i) {
        coff_lineno_record record;
        record.line = static_cast<uint16_t>(c->lines[i].line);
        // The first entry names the function by symbol index; the others hold addresses. An offset
        // of 0x10 in an input at 0x200 of a section at 0x1000 gives 0x1210.
        record.symbol_index_or_address =
            static_cast<uint32_t>(i == 0 ? c->symbol.format_word.i : c->lines[i].offset + base);
        uint8_t raw[6];
        backend->lineno_entry_out(z, &record, raw);
        if (!write_entry(z, raw, backend->lineno_entry_size)) return false;
      }
    }
  }
  return true;
}
