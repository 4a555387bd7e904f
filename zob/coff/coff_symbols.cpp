// The COFF symbol table: decoding entries, normalising them into native
// entries, and converting those into the library's symbols.
#include <cstdlib>
#include <cstring>

#include "zob/coff/coff_backend.h"
#include "zob/core/zob_internal.h"

namespace {

bool is_tag_class(uint8_t storage_class) {
  return storage_class == COFF_CLASS_STRUCT_TAG || storage_class == COFF_CLASS_UNION_TAG ||
         storage_class == COFF_CLASS_ENUM_TAG;
}

int highest_target_index(zob *z) {
  int highest = 0;
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    if (s->target_index > highest) highest = s->target_index;
  return highest;
}

// A section symbol without a section number names its section; one that
// does not exist yet is made.  Failures leave the number 0.
void section_symbol_number(zob *z, coff_native_symbol *out) {
  char buffer[9];
  const char *name = coff_native_name(z, out, buffer);
  if (name == nullptr) return;
  zob_section *section = zob_section_by_name(z, name);
  // A section of this name that is still numbered 0 cannot be referred to, so it does not count as
  // found and a second section of the same name is made.
  if (section != nullptr && section->target_index != 0) {
    out->section_number = static_cast<int16_t>(section->target_index);
    return;
  }
  // The buffer dies with this call while the new section lives on, so a name held in it is copied
  // out first.
  if (name == buffer) name = coff_copy_fixed_name(z, buffer, 8);
  if (name == nullptr) return;
  // One above the highest number in use: with sections 1, 2 and 5 the new one is 6.
  int index = highest_target_index(z) + 1;
  section = zob_section_create_dup_with_flags(z, name, SEC_ALLOC | SEC_LOAD | SEC_DATA |
                                                         SEC_CONTENTS);
  if (section == nullptr) return;
  section->vma = section->lma = section->size = 0;
  section->file_position = section->reloc_file_position = section->lineno_file_position = 0;
  section->alignment_power = 2;
  section->target_index = index;
  out->section_number = static_cast<int16_t>(index);
}

const char *class_section_name(const zob_symbol *symbol) {
  return symbol->section != nullptr ? symbol->section->name : "";
}

}  // namespace

// Decodes one 18-byte symbol entry. The section number is read as signed because -1 and -2 carry
// meaning for coff_section_for_number. A section symbol is turned into a static one with value 0,
// and if it has no section number one is looked up or made by name, so decoding can add a section
// to the file.
void _zob_pei_swap_sym_in(zob *z, const uint8_t *raw, coff_native_symbol *out) {
  std::memset(out, 0, sizeof *out);
  // A zero first byte marks a name kept in the string table, with its offset in bytes 4 to 7.
  // Otherwise the eight bytes are the name itself, without a terminator when it fills them.
  if (raw[0] == 0) {
    out->name.ref.zeroes = 0;
    out->name.ref.offset = static_cast<uint32_t>(zob_get_le32(raw + 4));
  } else {
    std::memcpy(out->name.inline_name, raw, 8);
  }
  out->value = zob_get_le32(raw + 8);
  out->section_number = static_cast<int16_t>(zob_get_signed_le16(raw + 12));
  out->type = static_cast<uint16_t>(zob_get_le16(raw + 14));
  out->storage_class = raw[16];
  out->aux_count = raw[17];
  if (out->storage_class == COFF_CLASS_SECTION) {
    out->value = 0;
    out->storage_class = COFF_CLASS_STATIC;
    if (out->section_number == 0) section_symbol_number(z, out);
  }
}

// Decodes one 18-byte aux entry, whose layout depends on the symbol it follows: a file name, a
// section definition, or a tag reference with function, block or array details. The caller must
// pass the type and class of that symbol. Fields outside the chosen layout stay zero from the
// memset.
void pe_aux_entry_in(zob *, const uint8_t *raw, int type, int storage_class, int, int,
                     coff_aux_record *out) {
  std::memset(out, 0, sizeof *out);
  if (storage_class == COFF_CLASS_FILE) {
    std::memcpy(out->file.name, raw, 18);
    return;
  }
  if ((storage_class == COFF_CLASS_STATIC || storage_class == COFF_CLASS_HIDDEN ||
       storage_class == 113) &&
      type == 0) {
    out->length = static_cast<uint32_t>(zob_get_le32(raw));
    out->reloc_count = static_cast<uint16_t>(zob_get_le16(raw + 4));
    out->lineno_count = static_cast<uint16_t>(zob_get_le16(raw + 6));
    out->checksum = static_cast<uint32_t>(zob_get_le32(raw + 8));
    out->associated_section = static_cast<uint16_t>(zob_get_le16(raw + 12));
    out->selection = raw[14];
    return;
  }
  out->tag_index = static_cast<uint32_t>(zob_get_le32(raw));
  out->tv_index = static_cast<uint16_t>(zob_get_le16(raw + 16));
  if (coff_is_function_type(static_cast<uint16_t>(type))) {
    out->total_size = static_cast<uint32_t>(zob_get_le32(raw + 4));
    out->lineno_pointer = static_cast<uint32_t>(zob_get_le32(raw + 8));
    out->end_index = static_cast<uint32_t>(zob_get_le32(raw + 12));
    return;
  }
  out->line = static_cast<uint16_t>(zob_get_le16(raw + 4));
  out->size = static_cast<uint16_t>(zob_get_le16(raw + 6));
  // Bytes 8 to 15 have two readings: a line pointer and an end index for blocks, function marks
  // and tags, or four 16-bit array dimensions for the rest. Dimensions read as an end index would
  // link to an arbitrary entry.
  if (storage_class == COFF_CLASS_BLOCK || storage_class == COFF_CLASS_FCN ||
      is_tag_class(static_cast<uint8_t>(storage_class))) {
    out->lineno_pointer = static_cast<uint32_t>(zob_get_le32(raw + 8));
    out->end_index = static_cast<uint32_t>(zob_get_le32(raw + 12));
  } else {
    for (int i = 0; i < 4; ++i)
      out->dimensions[i] = static_cast<uint16_t>(zob_get_le16(raw + 8 + 2 * i));
  }
}

void pe_lineno_entry_in(zob *, const uint8_t *raw, coff_lineno_record *out) {
  out->symbol_index_or_address = static_cast<uint32_t>(zob_get_le32(raw));
  out->line = static_cast<uint16_t>(zob_get_le16(raw + 4));
}

// Builds the native table once and keeps it in pd->native. The first pass decodes the entries and
// turns indices into pointers; the second resolves the names, after the raw entries are released.
// pd->native is set only at the very end, so a failure part way leaves it null and a later call
// starts over. An empty table is an error here, unlike in pe_read_symbol_table.
coff_native_entry *coff_normalized_symbols(zob *z) {
  pe_private_data *pd = pe_data_of(z);
  if (pd->native != nullptr) return pd->native;
  if (pd->raw_count <= 0) {
    zob_set_error(zob_err_no_symbols);
    return nullptr;
  }
  const coff_backend_table *backend = coff_backend(z);
  uint64_t count = static_cast<uint64_t>(pd->raw_count);
  if (!coff_load_external_symbols(z)) return nullptr;
  auto *table =
      static_cast<coff_native_entry *>(zob_alloc_zeroed_array(z, count, sizeof(coff_native_entry)));
  if (table == nullptr) return nullptr;
  const uint8_t *raw = pd->raw_symbols;

  for (uint64_t i = 0; i < count; ++i) {
    coff_native_entry *entry = &table[i];
    backend->symbol_entry_in(z, raw + i * 18, &entry->sym);
    // Aux entries that would run past the table are not there.
    if (entry->sym.aux_count > count - 1 - i)
      entry->sym.aux_count = static_cast<uint8_t>(count - 1 - i);
    // By now the aux count is cut to fit: entry 8 of 10 that claims 5 aux entries keeps 1, so the
    // indexing below and the skip at the loop's end stay within the table.
    coff_native_symbol *sym = &entry->sym;
    for (int j = 0; j < sym->aux_count; ++j) {
      coff_native_entry *aux = &table[i + 1 + j];
      aux->is_aux = true;
      backend->aux_entry_in(z, raw + (i + 1 + j) * 18, sym->type, sym->storage_class, j,
                            sym->aux_count, &aux->aux);
      if (backend->link_aux_entries != nullptr &&
          backend->link_aux_entries(z, table, entry, static_cast<uint32_t>(j), aux))
        continue;
      // Section definitions and file names hold no entry numbers; reading their bytes as indices
      // would make false links.
      bool section_def = sym->storage_class == COFF_CLASS_STATIC && sym->type == 0;
      if (section_def || sym->storage_class == COFF_CLASS_FILE) continue;
      // Index 0 means no link, and an index at or past the table's end stays a plain number
      // without a flag. The flags tell readers such as coff_native_aux_get when the pointer
      // counts.
      if ((coff_is_function_type(sym->type) || is_tag_class(sym->storage_class) ||
           sym->storage_class == COFF_CLASS_BLOCK || sym->storage_class == COFF_CLASS_FCN) &&
          aux->aux.end_index > 0 && aux->aux.end_index < count) {
        aux->end_entry = &table[aux->aux.end_index];
        aux->fixups |= COFF_FIX_END;
      }
      if (aux->aux.tag_index > 0 && aux->aux.tag_index < count) {
        aux->tag_entry = &table[aux->aux.tag_index];
        aux->fixups |= COFF_FIX_TAG;
      }
    }
    i += sym->aux_count;
  }

  // Has to come before the release: the second pass still looks up names in the string table by
  // offset.
  pd->keep_strings = true;
  coff_release_symbol_tables(z);

  for (uint64_t i = 0; i < count; ++i) {
    coff_native_symbol *sym = &table[i].sym;
    const char *name = nullptr;
    if (sym->storage_class == COFF_CLASS_FILE && sym->aux_count > 0) {
      coff_aux_record *first = &table[i + 1].aux;
      if (first->file.ref.zeroes == 0) {
        name = coff_string_at(z, first->file.ref.offset);
      } else if (sym->aux_count >= 2 && pd->pe) {
        // The name runs on through every aux entry.
        char joined[255 * 18];
        for (int j = 0; j < sym->aux_count; ++j)
          std::memcpy(joined + 18 * j, table[i + 1 + j].aux.file.name, 18);
        // Each entry adds up to 18 bytes, so three aux entries hold a name of at most 54. The aux
        // count is 8 bits wide, which bounds the buffer at 255 entries.
        name = coff_copy_fixed_name(z, joined, 18u * sym->aux_count);
      } else {
        name = coff_copy_fixed_name(z, first->file.name, 18);
      }
    } else if (sym->name.ref.zeroes != 0) {
      name = coff_copy_fixed_name(z, sym->name.inline_name, 8);
      sym->name.ref.zeroes = 0;
    } else if (sym->name.ref.offset == 0) {
      name = "";
    } else {
      name = coff_string_at(z, sym->name.ref.offset);
    }
    if (name == nullptr) return nullptr;
    sym->name_text = name;
    i += sym->aux_count;
  }
  pd->native = table;
  return table;
}

namespace {

// Numbers up to this are tabled; a symbol's section number is 16 bits.
constexpr int max_tabled_number = 65535;

// The first section of each number, as the list gives them; false when
// the table cannot be made (the caller then walks the list).
bool table_sections_by_number(zob *z, pe_private_data *pd) {
  int highest = 0;
  bool nonpositive = false;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    if (s->target_index < 1) nonpositive = true;
    else if (s->target_index <= max_tabled_number && s->target_index > highest)
      highest = s->target_index;
  }
  // Slot 0 is not filled, as tabled numbers start at 1: sections 1, 2 and 5 need a table of 6
  // slots. An older table is cleared and reused if it is large enough.
  uint32_t size = static_cast<uint32_t>(highest) + 1;
  if (size > pd->numbered_size || pd->numbered_sections == nullptr) {
    auto *table =
        static_cast<zob_section **>(zob_alloc_zeroed_array(z, size, sizeof(zob_section *)));
    if (table == nullptr) return false;
    pd->numbered_sections = table;
  } else {
    std::memset(pd->numbered_sections, 0, size * sizeof(zob_section *));
  }
  pd->numbered_size = size;
  // Only an empty slot is filled, so of two sections with one number the first in the list wins,
  // the same answer the list walk in coff_section_for_number gives.
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    if (s->target_index >= 1 && s->target_index <= highest &&
        pd->numbered_sections[s->target_index] == nullptr)
      pd->numbered_sections[s->target_index] = s;
  // The section count is the staleness test: tabled_section rebuilds the table when the count
  // differs from the one noted here. This relies on numbers staying fixed once given.
  pd->numbered_for_count = z->section_count;
  pd->numbered_nonpositive = nonpositive;
  return true;
}

// The section of `number` from the table of a file being read (its
// sections are numbered once, as they are made); null when the list must
// be walked instead.
zob_section *tabled_section(zob *z, int number) {
  pe_private_data *pd = pe_data_of(z);
  if (z->direction != zob_dir_read || z->target->flavour != zob_flavour_coff || pd == nullptr)
    return nullptr;
  if ((pd->numbered_sections == nullptr || pd->numbered_for_count != z->section_count) &&
      !table_sections_by_number(z, pd))
    return nullptr;
  // Within the table an empty slot is a final answer, so the undefined section is returned rather
  // than null; null would send the caller on a needless walk.
  if (number >= 1 && static_cast<uint32_t>(number) < pd->numbered_size) {
    zob_section *s = pd->numbered_sections[number];
    return s != nullptr ? s : &zob_und_section;
  }
  // Numbers below 1 and above the limit are not tabled. Where a section may carry such a number,
  // the list decides; otherwise the number is known to be absent.
  if (number < 1 && pd->numbered_nonpositive) return nullptr;
  if (number > max_tabled_number) return nullptr;
  return &zob_und_section;
}

}  // namespace

zob_section *coff_section_for_number(zob *z, int number) {
  // These numbers are reserved by COFF and are tested ahead of the lookup: 0 is undefined, -1
  // absolute, and -2, used for debugging entries, is treated as absolute too.
  if (number == 0) return &zob_und_section;
  if (number == -1 || number == -2) return &zob_abs_section;
  if (zob_section *tabled = tabled_section(z, number); tabled != nullptr) return tabled;
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    if (s->target_index == number) return s;
  return &zob_und_section;
}

// Sorts a symbol by class, section number and value. An external symbol without a section is
// undefined when its value is 0 and common otherwise, the value then being the size: value 16 asks
// for 16 common bytes. It is not a pure query, as it clears the value of a section symbol.
coff_sym_kind pe_classify_symbol(zob *z, coff_native_symbol *symbol) {
  switch (symbol->storage_class) {
    case COFF_CLASS_EXTERNAL:
    case 23:
    case COFF_CLASS_WEAK_EXTERNAL:
    case 127:
      if (symbol->section_number == 0)
        return symbol->value == 0 ? COFF_KIND_UNDEFINED : COFF_KIND_COMMON;
      return COFF_KIND_GLOBAL;
    case COFF_CLASS_STATIC:
      return COFF_KIND_LOCAL;
    case COFF_CLASS_SECTION:
      symbol->value = 0;
      return symbol->section_number == 0 ? COFF_KIND_UNDEFINED : COFF_KIND_PE_SECTION;
    default:
      if (symbol->section_number == 0) {
        char buffer[9];
        const char *name = symbol->name_text != nullptr ? symbol->name_text
                                                        : coff_native_name(z, symbol, buffer);
        _zob_error_handler("warning: %B: local symbol `%s' has no section", z,
                           name != nullptr ? name : "");
      }
      return COFF_KIND_LOCAL;
  }
}

namespace {

bool read_symbol_table_body(zob *z) {
  pe_private_data *pd = pe_data_of(z);
  coff_native_entry *table = coff_normalized_symbols(z);
  if (table == nullptr) return false;
  uint64_t count = static_cast<uint64_t>(pd->raw_count);
  auto *symbols =
      static_cast<coff_zob_symbol *>(zob_alloc_zeroed_array(z, count, sizeof(coff_zob_symbol)));
  auto *conversion = static_cast<uint32_t *>(zob_alloc_zeroed_array(z, count, sizeof(uint32_t)));
  if (symbols == nullptr || conversion == nullptr) return false;
  const coff_backend_table *backend = coff_backend(z);

  uint32_t made = 0;
  for (uint64_t i = 0; i < count; ++i) {
    coff_native_entry *entry = &table[i];
    coff_native_symbol *native = &entry->sym;
    coff_zob_symbol *out = &symbols[made];
    // conversion maps raw entry numbers to symbol numbers. Aux entries share their symbol's
    // number: a symbol with two aux entries followed by a plain one gives 0, 0, 0, 1.
    conversion[i] = made;
    zob_symbol *s = &out->symbol;
    s->owner = z;
    s->name = native->name_text;
    native->symbol = out;
    out->native = entry;
    s->section = coff_section_for_number(z, native->section_number);
    s->flags = 0;
    out->lines = nullptr;
    uint8_t storage_class = native->storage_class;
    bool function = coff_is_function_type(native->type);
    switch (storage_class) {
      case COFF_CLASS_EXTERNAL:
      case 23:
      case COFF_CLASS_SECTION:
      case COFF_CLASS_WEAK_EXTERNAL:
      case 127:
        switch (backend->classify_symbol_kind(z, native)) {
          case COFF_KIND_GLOBAL:
            s->flags = SYM_GLOBAL;
            s->value = native->value;
            if (function) s->flags = SYM_GLOBAL | SYM_FUNCTION | SYM_KEEP_IN_ORDER;
            break;
          case COFF_KIND_COMMON:
            s->section = &zob_com_section;
            s->value = native->value;
            break;
          case COFF_KIND_UNDEFINED:
            s->section = &zob_und_section;
            s->value = 0;
            break;
          case COFF_KIND_LOCAL:
            s->flags = SYM_LOCAL;
            s->value = native->value;
            if (function) s->flags = SYM_LOCAL | SYM_FUNCTION | SYM_KEEP_IN_ORDER;
            break;
          case COFF_KIND_PE_SECTION:
            s->flags = SYM_GLOBAL | SYM_SECTION_SYM;
            s->value = 0;
            break;
        }
        // Added after the kind switch because its cases assign the flags outright and would wipe
        // the weak bit.
        if (storage_class == COFF_CLASS_WEAK_EXTERNAL) s->flags |= SYM_WEAK;
        if (storage_class == COFF_CLASS_SECTION && native->section_number > 0)
          s->flags = SYM_LOCAL;
        if (storage_class == 127) s->flags |= SYM_WEAK;
        break;
      case COFF_CLASS_STATIC:
      case COFF_CLASS_LABEL:
        s->value = native->value;
        // Section number -2 is COFF's mark for debugging entries, so such a static is not listed
        // as a local.
        s->flags = native->section_number == -2 ? SYM_DEBUGGING : SYM_LOCAL;
        break;
      case 1: case 4: case 8: case 9: case 10: case 11: case 12: case 13: case 15: case 16:
      case 17: case 18: case 19: case 102: case COFF_CLASS_FILE:
        s->flags = SYM_DEBUGGING;
        s->value = native->value;
        break;
      case COFF_CLASS_EXTERNAL_DEF:
        s->flags = SYM_GLOBAL;
        s->value = native->value;
        break;
      case COFF_CLASS_BLOCK:
      case COFF_CLASS_FCN:
      case COFF_CLASS_END_OF_FUNCTION:
        s->value = native->value;
        s->flags = SYM_DEBUGGING;
        if (std::strcmp(s->name, ".bf") == 0) s->flags |= SYM_DEBUGGING_RELOC;
        break;
      default:
        // An entry whose class, value, type and section number are all 0 is accepted in silence
        // and gets no flags. Other entries of an unlisted class are reported and kept as debugging
        // symbols.
        if (storage_class == 0 && native->value == 0 && native->type == 0 &&
            native->section_number == 0) {
          s->value = 0;
          break;
        }
        _zob_error_handler("%B: Unrecognized storage class %d for %s symbol `%s'", z,
                           static_cast<int>(storage_class), class_section_name(s), s->name);
        s->flags = SYM_DEBUGGING;
        s->value = native->value;
        break;
    }
    for (int j = 0; j < native->aux_count; ++j) conversion[i + 1 + j] = made;
    i += native->aux_count;
    ++made;
  }
  pd->symbols = symbols;
  pd->conversion = conversion;
  pd->conversion_size = static_cast<uint32_t>(count);
  z->symbol_count = made;
  return coff_read_line_numbers(z);
}

}  // namespace

// Repeated calls return at once when pd->symbols is set. A file without symbols is a success with
// count 0 and does not reach coff_normalized_symbols, which would report an error.
bool pe_read_symbol_table(zob *z) {
  pe_private_data *pd = pe_data_of(z);
  if (pd == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  if (pd->symbols != nullptr) return true;
  if (pd->raw_count <= 0) {
    z->symbol_count = 0;
    return true;
  }
  return read_symbol_table_body(z);
}

// Bytes the caller must provide for coff_symtab_list: one 8-byte pointer per symbol and one for
// the closing null, so 3 symbols need 32.
int64_t coff_symtab_bound(zob *z) {
  if (!coff_backend(z)->read_symbol_table(z)) return -1;
  return (static_cast<int64_t>(z->symbol_count) + 1) * 8;
}

int64_t coff_symtab_list(zob *z, zob_symbol **table) {
  if (!coff_backend(z)->read_symbol_table(z)) return -1;
  pe_private_data *pd = pe_data_of(z);
  uint32_t count = pd->symbols != nullptr ? z->symbol_count : 0;
  for (uint32_t i = 0; i < count; ++i) table[i] = &pd->symbols[i].symbol;
  table[count] = nullptr;
  return count;
}

zob_symbol *coff_new_symbol_record(zob *z) {
  auto *symbol = static_cast<coff_zob_symbol *>(zob_alloc_zeroed(z, sizeof(coff_zob_symbol)));
  if (symbol == nullptr) return nullptr;
  symbol->symbol.owner = z;
  return &symbol->symbol;
}

zob_symbol *coff_new_debug_symbol(zob *z, void *, uint64_t) {
  auto *symbol = static_cast<coff_zob_symbol *>(zob_alloc_zeroed(z, sizeof(coff_zob_symbol)));
  if (symbol == nullptr) return nullptr;
  // Ten entries in a row hold the symbol itself and up to nine aux entries behind it, the place
  // where coff_native_aux_get and the printing code look for them.
  symbol->native =
      static_cast<coff_native_entry *>(zob_alloc_zeroed_array(z, 10, sizeof(coff_native_entry)));
  if (symbol->native == nullptr) return nullptr;
  symbol->symbol.owner = z;
  symbol->symbol.section = &zob_abs_section;
  symbol->symbol.flags = SYM_DEBUGGING;
  return &symbol->symbol;
}

zob_line_number *coff_symbol_lines(zob *, zob_symbol *symbol) {
  return reinterpret_cast<zob_line_number *>(reinterpret_cast<coff_zob_symbol *>(symbol)->lines);
}

// Gate for the downcast: the pointer is converted only when the symbol's own file, not the z
// passed in, has private data and a fitting format. The answer is null otherwise, also for a null
// symbol, and callers must test for it.
coff_zob_symbol *coff_native_symbol_of(zob *, zob_symbol *symbol) {
  zob *owner = symbol != nullptr ? symbol->owner : nullptr;
  if (owner == nullptr || owner->target == nullptr ||
      (owner->target->flavour != zob_flavour_coff && owner->target->flavour != 4) ||
      owner->format_data == nullptr)
    return nullptr;
  return reinterpret_cast<coff_zob_symbol *>(symbol);
}

namespace {

// A pointer-valued field given back as its entry number.
uint64_t entry_number(const coff_zob_symbol *symbol, const coff_native_entry *entry) {
  const coff_native_entry *base = pe_data_of(symbol->symbol.owner)->native;
  return base != nullptr ? static_cast<uint64_t>(entry - base) : 0;
}

}  // namespace

void pe_symbol_summary(zob *z, zob_symbol *symbol, zob_symbol_listing *info) {
  zob_symbol_info(symbol, info);
  coff_zob_symbol *c = coff_native_symbol_of(z, symbol);
  if (c != nullptr && c->native != nullptr && (c->native->fixups & COFF_FIX_VALUE))
    info->value = c->native->sym.value * sizeof(coff_native_entry);
}

bool coff_native_symbol_get(zob *z, zob_symbol *symbol, coff_symbol_record *out) {
  coff_zob_symbol *c = coff_native_symbol_of(z, symbol);
  if (c == nullptr || c->native == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  const coff_native_symbol *n = &c->native->sym;
  std::memcpy(&out->name, &n->name, sizeof out->name);
  out->value = n->value;
  if (c->native->fixups & COFF_FIX_VALUE) out->value = n->value * sizeof(coff_native_entry);
  out->section_number = n->section_number;
  out->type = n->type;
  out->storage_class = n->storage_class;
  out->aux_count = n->aux_count;
  return true;
}

// Aux entries are numbered from 0, and n is checked against the symbol's count. The caller gets a
// copy in which linked tags and ends are entry numbers again.
bool coff_native_aux_get(zob *z, zob_symbol *symbol, int n, coff_aux_record *out) {
  coff_zob_symbol *c = coff_native_symbol_of(z, symbol);
  if (c == nullptr || c->native == nullptr || n < 0 || n >= c->native->sym.aux_count) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  const coff_native_entry *aux = c->native + 1 + n;
  *out = aux->aux;
  if ((aux->fixups & COFF_FIX_TAG) && aux->tag_entry != nullptr)
    out->tag_index = static_cast<uint32_t>(entry_number(c, aux->tag_entry));
  if ((aux->fixups & COFF_FIX_END) && aux->end_entry != nullptr)
    out->end_index = static_cast<uint32_t>(entry_number(c, aux->end_entry));
  return true;
}

bool zob_coff_get_syment(zob *z, zob_symbol *symbol, coff_symbol_record *out) {
  return coff_native_symbol_get(z, symbol, out);
}

bool zob_coff_get_auxent(zob *z, zob_symbol *symbol, int n, coff_aux_record *out) {
  return coff_native_aux_get(z, symbol, n, out);
}

bool coff_i386_local_label_test(zob *, const char *name) {
  return name[0] == 'L' || (name[0] == '.' && name[1] == 'L');
}

bool coff_dot_l_label_test(zob *, const char *name) { return name[0] == '.' && name[1] == 'L'; }

// Sets the class, first making a native entry for a symbol that has none. In an existing entry
// only the class changes; its value and section number are left alone.
bool coff_set_storage_class(zob *z, zob_symbol *symbol, uint8_t storage_class) {
  coff_zob_symbol *c = coff_native_symbol_of(z, symbol);
  if (c == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  if (c->native == nullptr) {
    auto *native =
        static_cast<coff_native_entry *>(zob_alloc_zeroed(symbol->owner, sizeof(coff_native_entry)));
    if (native == nullptr) return false;
    coff_native_symbol *n = &native->sym;
    zob_section *section = symbol->section;
    // There is no section to refer to, so the number is 0. For a common symbol the value passed on
    // is its size, which is what tells common from undefined in pe_classify_symbol.
    if (section == nullptr || section == &zob_und_section || section == &zob_com_section) {
      n->section_number = 0;
      n->value = symbol->value;
    } else {
      // The value becomes relative to the output section: value 0x10 in a section placed at offset
      // 0x200 gives 0x210. Outside PE the output section's address is added as well.
      zob_section *output = section->output_section != nullptr ? section->output_section : section;
      n->section_number = static_cast<int16_t>(output->target_index);
      n->value = symbol->value + section->output_offset;
      if (!pe_data_of(symbol->owner)->pe) n->value += output->vma;
    }
    n->flags_word = static_cast<uint16_t>(symbol->owner->flags);
    c->native = native;
  }
  c->native->sym.storage_class = storage_class;
  return true;
}

// The counterpart of coff_symbol_lines: treats the opaque pointer as the coff_line_entry array it
// is and reads element n, which must lie within the list.
void zob_coff_line_record(const zob_line_number *lines, uint64_t n, uint32_t *line,
                          uint64_t *offset) {
  const coff_line_entry *entry = reinterpret_cast<const coff_line_entry *>(lines) + n;
  *line = entry->line;
  *offset = entry->offset;
}
