/*
 * Fetches symbol and relocation tables through the target vector. Each reader asks for a size in
 * bytes, allocates that many bytes of null pointers, lets the target fill them and trims the
 * vector to the returned count plus the closing null. A size of zero or less skips the fill, so
 * count stays -1 and pointers stays empty. The other helpers turn filled entries into strings that
 * tests can compare.
 */
#include "tables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tablestest {

zob_symbol *symbol_table::find(const std::string &name) const {
  // The closing null is part of pointers, hence the null test. Among symbols of the same name the
  // first wins.
  for (zob_symbol *s : pointers)
    if (s != nullptr && name == s->name) return s;
  return nullptr;
}

symbol_table read_symbols(zob *z, bool dynamic) {
  symbol_table t;
  t.bound = dynamic ? z->target->dynamic_symbol_table_size(z) : z->target->symbol_table_size(z);
  if (t.bound <= 0) return t;
  t.pointers.assign(static_cast<size_t>(t.bound) / sizeof(zob_symbol *), nullptr);
  t.count = dynamic ? z->target->fill_dynamic_symbol_table(z, t.pointers.data())
                    : z->target->fill_symbol_table(z, t.pointers.data());
  if (t.count >= 0) t.pointers.resize(static_cast<size_t>(t.count) + 1);
  return t;
}

reloc_table read_relocs(zob *z, zob_section *section, zob_symbol **symbols) {
  reloc_table t;
  t.bound = z->target->reloc_table_size(z, section);
  if (t.bound <= 0) return t;
  t.pointers.assign(static_cast<size_t>(t.bound) / sizeof(zob_reloc_entry *), nullptr);
  t.count = z->target->fill_reloc_table(z, section, t.pointers.data(), symbols);
  if (t.count >= 0) t.pointers.resize(static_cast<size_t>(t.count) + 1);
  return t;
}

reloc_table read_dynamic_relocs(zob *z, zob_symbol **symbols) {
  reloc_table t;
  t.bound = z->target->dynamic_reloc_table_size(z);
  if (t.bound <= 0) return t;
  t.pointers.assign(static_cast<size_t>(t.bound) / sizeof(zob_reloc_entry *), nullptr);
  t.count = z->target->fill_dynamic_reloc_table(z, t.pointers.data(), symbols);
  if (t.count >= 0) t.pointers.resize(static_cast<size_t>(t.count) + 1);
  return t;
}

std::string target_name(const zob_reloc_entry *reloc) {
  const zob_symbol *s = *reloc->sym_ptr_ptr;
  return s != nullptr && s->name != nullptr ? s->name : "";
}

std::string described(zob *z, zob_symbol *symbol, int kind) {
  char *text = nullptr;
  size_t length = 0;
  FILE *stream = open_memstream(&text, &length);
  z->target->print_symbol(z, stream, symbol, kind);
  // The stream must be closed before text and length are used, because open_memstream sets them
  // only on a flush or close. The buffer comes from malloc, so it is freed after the copy.
  std::fclose(stream);
  std::string out(text, length);
  std::free(text);
  return out;
}

}  // namespace tablestest
