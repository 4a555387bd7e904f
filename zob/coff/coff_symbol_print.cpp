// Printing a COFF symbol in the display tool's styles: the name, a short
// summary, or the native entry with its aux entries and line numbers.
#include <cstdio>

#include "zob/coff/coff_backend.h"
#include "zob/zob_symbols.h"

namespace {

enum print_style { STYLE_NAME = 0, STYLE_MORE = 1, STYLE_ALL = 2 };

// The entry's number in the file's normalised table; 0 for an entry that
// lives outside it (a symbol made in memory).
long entry_index(zob *z, const coff_native_entry *entry) {
  // Pointer subtraction gives the index only inside the table, so the bounds are tested first. An
  // index of 0 can thus mean the first entry or one from elsewhere.
  pe_private_data *pd = pe_data_of(z);
  if (pd == nullptr || pd->native == nullptr || entry < pd->native ||
      entry >= pd->native + pd->raw_count)
    return 0;
  return static_cast<long>(entry - pd->native);
}

long tag_index(zob *z, const coff_native_entry *aux) {
  // The linked pointer takes precedence over the stored number: COFF_FIX_TAG marks an index that
  // coff_normalized_symbols turned into a pointer, and entry_index turns it back.
  if ((aux->fixups & COFF_FIX_TAG) && aux->tag_entry != nullptr)
    return entry_index(z, aux->tag_entry);
  return static_cast<long>(aux->aux.tag_index);
}

long end_index(zob *z, const coff_native_entry *aux) {
  if ((aux->fixups & COFF_FIX_END) && aux->end_entry != nullptr)
    return entry_index(z, aux->end_entry);
  return static_cast<long>(aux->aux.end_index);
}

// The aux record does not say which layout it holds; that follows from the class and type of the
// symbol in front of it, as when pe_aux_entry_in filled it. A wrong pair would show unrelated
// fields.
void print_aux(zob *z, FILE *out, const coff_native_symbol *sym, const coff_native_entry *aux) {
  const coff_aux_record &a = aux->aux;
  long tag = tag_index(z, aux);
  bool function = coff_is_function_type(sym->type);
  uint8_t storage_class = sym->storage_class;
  if (storage_class == COFF_CLASS_FILE) {
    fprintf(out, "File ");
  } else if (storage_class == COFF_CLASS_STATIC && sym->type == 0) {
    fprintf(out, "AUX scnlen 0x%lx nreloc %d nlnno %d", static_cast<unsigned long>(a.length),
            a.reloc_count, a.lineno_count);
    if (a.checksum != 0 || a.associated_section != 0 || a.selection != 0)
      fprintf(out, " checksum 0x%lx assoc %d comdat %d", static_cast<unsigned long>(a.checksum),
              a.associated_section, a.selection);
  } else if (function && (storage_class == COFF_CLASS_EXTERNAL || storage_class == 111 ||
                          storage_class == COFF_CLASS_STATIC)) {
    fprintf(out, "AUX tagndx %ld ttlsiz 0x%lx lnnos %ld next %ld", tag,
            static_cast<unsigned long>(a.total_size), static_cast<long>(a.lineno_pointer),
            end_index(z, aux));
  } else {
    fprintf(out, "AUX lnno %d size 0x%x tagndx %ld", a.line, a.size, tag);
    // Shown only when linked, since a record of this shape may hold array dimensions in the same
    // bytes.
    if (aux->fixups & COFF_FIX_END) fprintf(out, " endndx %ld", end_index(z, aux));
  }
}

void print_native(zob *z, FILE *out, coff_zob_symbol *c) {
  const coff_native_entry *entry = c->native;
  const coff_native_symbol *sym = &entry->sym;
  uint64_t value = sym->value;
  // With COFF_FIX_VALUE the value counts native entries and is shown in bytes, as
  // pe_symbol_summary does.
  if (entry->fixups & COFF_FIX_VALUE) value = sym->value * sizeof(coff_native_entry);
  fprintf(out, "[%3ld]", entry_index(z, entry));
  fprintf(out, "(sec %2d)(fl 0x%02x)(ty %3x)(scl %3d) (nx %d) 0x", sym->section_number,
          sym->flags_word, sym->type, sym->storage_class, sym->aux_count);
  zob_print_address(z, out, value);
  fprintf(out, " %s", c->symbol.name);

  const coff_backend_table *backend = coff_backend(z);
  pe_private_data *pd = pe_data_of(z);
  // Aux entries lie directly behind their symbol, so the j-th is at entry + 1 + j. The newline
  // goes out before each one, leaving none after the last.
  for (int j = 0; j < sym->aux_count; ++j) {
    const coff_native_entry *aux = entry + 1 + j;
    fputc('\n', out);
    // A backend that prints the entry itself answers true, and print_aux is skipped. It is handed
    // the table base, so without private data the generic form is used.
    if (backend->print_aux_entry != nullptr && pd != nullptr &&
        backend->print_aux_entry(z, out, pd->native, const_cast<coff_native_entry *>(entry),
                                 const_cast<coff_native_entry *>(aux), static_cast<uint32_t>(j)))
      continue;
    print_aux(z, out, sym, aux);
  }
}

void print_lines(zob *z, FILE *out, coff_zob_symbol *c) {
  const coff_line_entry *start = c->lines;
  const char *function = start->function != nullptr ? start->function->symbol.name : c->symbol.name;
  fprintf(out, "\n%s :", function);
  // Line offsets are relative to the section: offset 0x10 in a section at 0x401000 prints as
  // 0x401010.
  uint64_t base = c->symbol.section != nullptr ? c->symbol.section->vma : 0;
  for (const coff_line_entry *l = start + 1; l->line != 0; ++l) {
    fprintf(out, "\n%4d : ", static_cast<int>(l->line));
    zob_print_address(z, out, l->offset + base);
  }
}

}  // namespace

void coff_describe_symbol(zob *z, void *stream, zob_symbol *symbol, int style) {
  auto *out = static_cast<FILE *>(stream);
  coff_zob_symbol *c = coff_native_symbol_of(z, symbol);
  bool native = c != nullptr && c->native != nullptr;
  bool lines = c != nullptr && c->lines != nullptr;
  switch (style) {
    case STYLE_NAME:
      fprintf(out, "%s", symbol->name);
      break;
    case STYLE_MORE:
      fprintf(out, "coff %s %s", native ? "n" : "g", lines ? "l" : " ");
      break;
    case STYLE_ALL:
      // A symbol made in memory may have no native entry for print_native to read, so it gets
      // flags, section and name only.
      if (!native) {
        zob_print_symbol_flags(z, out, symbol);
        fprintf(out, " %-5s %s %s %s", symbol->section != nullptr ? symbol->section->name : "",
                "g", lines ? "l" : " ", symbol->name);
        break;
      }
      print_native(z, out, c);
      if (lines) print_lines(z, out, c);
      break;
    default:
      break;
  }
}
