// The symbol table of an ELF output: the library symbols ordered locals
// first, a section symbol for every section that lacks one, each symbol's
// 1-based position kept for the relocation writer, and the table encoded
// with its string table.
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/elf_backend.h"

namespace {

// Turns an output's library symbols into encoded ELF entries and a string table of their names.
// The build first notes which sections already have a symbol, then reorders the symbols with
// locals in front and adds the section symbols still absent, and last encodes each symbol at its
// new position. The reordering replaces the output's symbol array and count, and header sizes,
// buffers and encoding all rest on that result.
constexpr const char *here = "zob/elf";

// Flags the ELF symbol reader gives to ELF types the library has no name for.
constexpr uint32_t SYM_THREAD_LOCAL = 0x40000;
constexpr uint32_t SYM_ELF_TYPE_8 = 0x80000;
constexpr uint32_t SYM_ELF_TYPE_9 = 0x100000;

enum : uint8_t { bind_local = 0, bind_global = 1, bind_weak = 2, bind_unique = 10 };
enum : uint8_t {
  type_notype = 0,
  type_object = 1,
  type_func = 2,
  type_section = 3,
  type_file = 4,
  type_tls = 6,
  type_ifunc = 10,
};

// Markers the copy tool leaves for symbols of the input's own tables.
enum : uint32_t {
  marker_symtab = 0xffffff40,
  marker_dynsym = 0xffffff41,
  marker_strtab = 0xffffff42,
  marker_shstrtab = 0xffffff43,
  marker_shndx = 0xffffff44,
};

bool is_section_symbol(const zob_symbol *s) { return (s->flags & SYM_SECTION_SYM) != 0; }

zob_section *section_of(const zob_symbol *s) {
  return s->section != nullptr ? s->section : &zob_und_section;
}

// The slot of the section symbols array a section's symbol goes to, or -1.
int64_t slot_of(zob *z, const zob_section *section, uint32_t length) {
  // A section owned by another file is looked up under its output section, because the slots are
  // numbered by this file's sections.
  if (section->owner != z && section->output_section != nullptr) section = section->output_section;
  if (section->index < 0 || static_cast<uint32_t>(section->index) >= length) return -1;
  return section->index;
}

bool make_section_symbol_slots(zob *z) {
  zob_elf_output_info *out = zob_elf_info(z)->output;
  // The length is the highest index plus one, not the number of sections: indexes 0 and 4 alone
  // give 5. Starting at 1 covers a file without sections.
  uint32_t length = 1;
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    if (s->index >= 0 && static_cast<uint32_t>(s->index) + 1 > length)
      length = static_cast<uint32_t>(s->index) + 1;
  auto *slots = static_cast<zob_symbol **>(zob_alloc_zeroed_array(z, length, sizeof(zob_symbol *)));
  if (slots == nullptr) return false;
  out->section_symbols = slots;
  out->section_symbol_count = length;
  for (uint32_t i = 0; i < z->symbol_count; i++) {
    zob_symbol *sym = z->symbols[i];
    // Only a symbol at offset 0 can stand for its whole section. If two qualify for the same slot,
    // the later one wins.
    if (sym == nullptr || !is_section_symbol(sym) || sym->value != 0 ||
        _zob_elf_skip_section_symbol(z, sym) || section_of(sym) == &zob_abs_section)
      continue;
    int64_t slot = slot_of(z, section_of(sym), length);
    if (slot >= 0) slots[slot] = sym;
  }
  return true;
}

// Whether the symbol goes in the table, and in which part of it.
enum class part { skipped, local, global };

// Globality is tested first, so a global section symbol stays even where the skip test would drop
// a local one.
part part_of(zob *z, zob_symbol *sym) {
  if (_zob_elf_symbol_is_global(z, sym)) return part::global;
  if (is_section_symbol(sym) && _zob_elf_skip_section_symbol(z, sym)) return part::skipped;
  return part::local;
}

// The sections whose symbol the table still lacks.
bool lacks_symbol(const zob_elf_output_info *out, const zob_section *s) {
  return s->symbol != nullptr && s->index >= 0 &&
         static_cast<uint32_t>(s->index) < out->section_symbol_count &&
         out->section_symbols[s->index] == nullptr;
}

// Counts locals and globals in a first pass and places them in a second. The local count fixes
// where globals begin, so part_of must answer alike in both. The slots from
// make_section_symbol_slots must exist, as they decide which sections get a symbol added.
bool order_symbols(zob *z, uint32_t *locals_out) {
  zob_elf_output_info *out = zob_elf_info(z)->output;
  uint64_t locals = 0, globals = 0;
  for (uint32_t i = 0; i < z->symbol_count; i++) {
    if (z->symbols[i] == nullptr) continue;
    part p = part_of(z, z->symbols[i]);
    if (p == part::global) globals++;
    if (p == part::local) locals++;
  }
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    if (!lacks_symbol(out, s)) continue;
    part p = part_of(z, s->symbol);
    if (p == part::global) globals++;
    if (p == part::local) locals++;
  }
  uint64_t total = locals + globals;
  // The largest 32-bit value is refused as well, because the null entry adds one to the total.
  if (total >= UINT32_MAX) {
    zob_set_error(zob_err_too_big);
    return false;
  }
  auto *ordered = static_cast<zob_symbol **>(zob_alloc_array(z, total + 1, sizeof(zob_symbol *)));
  if (ordered == nullptr) return false;
  uint64_t next_local = 0, next_global = locals;
  // With 3 locals and 2 globals, locals fill slots 0 to 2 and globals 3 and 4. The number kept in
  // each symbol is one higher, 1 to 5, because entry 0 of an ELF symbol table is the null symbol.
  auto place = [&](zob_symbol *sym) {
    part p = part_of(z, sym);
    if (p == part::skipped) return;
    uint64_t at = p == part::global ? next_global++ : next_local++;
    ordered[at] = sym;
    sym->format_word.i = at + 1;
  };
  for (uint32_t i = 0; i < z->symbol_count; i++)
    if (z->symbols[i] != nullptr) place(z->symbols[i]);
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    if (!lacks_symbol(out, s)) continue;
    out->section_symbols[s->index] = s->symbol;
    place(s->symbol);
  }
  ordered[total] = nullptr;
  z->symbols = ordered;
  z->symbol_count = static_cast<uint32_t>(total);
  *locals_out = static_cast<uint32_t>(locals);
  return true;
}

// The first matching flag wins, so a symbol flagged both as indirect function and as function gets
// the indirect type. A thread-local section overrides the flags, and the backend hook, asked only
// when there is an ELF record, has the last word.
uint8_t type_of(zob *z, zob_symbol *sym, const zob_section *section,
                zob_elf_symbol_record *record) {
  uint8_t type = type_notype;
  if ((sym->flags & SYM_THREAD_LOCAL) != 0)
    type = type_tls;
  else if ((sym->flags & SYM_INDIRECT_FUNCTION) != 0)
    type = type_ifunc;
  else if ((sym->flags & SYM_FUNCTION) != 0)
    type = type_func;
  else if ((sym->flags & SYM_OBJECT) != 0)
    type = type_object;
  else if ((sym->flags & SYM_ELF_TYPE_8) != 0)
    type = 8;
  else if ((sym->flags & SYM_ELF_TYPE_9) != 0)
    type = 9;
  if ((section->flags & SEC_THREAD_LOCAL) != 0) type = type_tls;
  zob_elf_link_hook hook = zob_elf_backend(z)->symbol_type_hook;
  if (record != nullptr && hook != nullptr)
    type = static_cast<uint8_t>(reinterpret_cast<int (*)(zob_elf_symbol_entry *, int)>(hook)(
                                    &record->internal, type) &
                                0xff);
  return type;
}

// The order of tests matters: section, common and undefined symbols are settled before the local,
// unique and global flags are looked at, and local beats weak. Binding takes the high four bits
// and type the low four, so a global function is 1 << 4 | 2 = 0x12.
uint8_t info_of(const zob_symbol *sym, const zob_section *section, uint8_t type) {
  uint8_t bind;
  if (is_section_symbol(sym)) {
    type = type_section;
    bind = (sym->flags & SYM_GLOBAL) != 0 ? bind_global : bind_local;
  } else if ((section->flags & SEC_COMMON_SYMBOLS) != 0) {
    bind = bind_global;
  } else if (section == &zob_und_section) {
    bind = (sym->flags & SYM_WEAK) != 0 ? bind_weak : bind_global;
  } else if ((sym->flags & SYM_FILE) != 0) {
    bind = bind_local;
    type = type_file;
  } else if ((sym->flags & SYM_LOCAL) != 0) {
    bind = bind_local;
  } else if ((sym->flags & SYM_UNIQUE) != 0) {
    bind = bind_unique;
  } else if ((sym->flags & SYM_WEAK) != 0) {
    bind = bind_weak;
  } else if ((sym->flags & SYM_GLOBAL) != 0) {
    bind = bind_global;
  } else {
    bind = bind_local;
  }
  return static_cast<uint8_t>(bind << 4 | (type & 0xf));
}

// A marker becomes the index the same kind of table has in this output, since the input's own
// number need not match; other values become plain absolute.
uint32_t unmarked_index(const zob_elf_file_info *info, uint32_t marker) {
  switch (marker) {
    case marker_symtab:
      return info->symtab_index;
    case marker_dynsym:
      return info->dynsym_index;
    case marker_strtab:
      return info->output->strtab_index;
    case marker_shstrtab:
      return info->output->shstrtab_index;
    case marker_shndx:
      return info->symtab_shndx_index;
    default:
      return ELF_SHN_ABS;
  }
}

// The header index of the symbol's section in this file; false when it has
// none, with the error set.
bool index_of(zob *z, zob_symbol *sym, zob_section *section, zob_elf_symbol_record *record,
              uint32_t *index) {
  if (section == &zob_abs_section && record != nullptr && record->internal.st_shndx != 0) {
    *index = unmarked_index(zob_elf_info(z), record->internal.st_shndx);
    return true;
  }
  *index = _zob_elf_header_index_of(z, section);
  if (*index != ELF_SHN_BAD) return true;
  // A section with no header index of its own may have a namesake in this file, whose index then
  // serves.
  zob_section *same = zob_section_by_name(z, section->name);
  if (same == nullptr) {
    _zob_error_handler(
        "Unable to find equivalent output section for symbol '%s' from section '%s'",
        sym->name != nullptr ? sym->name : "<Local sym>", section->name);
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  *index = _zob_elf_header_index_of(z, same);
  if (*index == ELF_SHN_BAD) {
    // The encoder has no field for this index.
    _zob_assert_fail(here, 6831);
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  return true;
}

struct encoder {
  zob *z;
  zob_strtab_builder *strings;
  uint8_t *table;
  uint8_t *shndx;
  bool name_local_sections;
};

bool encode(encoder &e, uint64_t position, zob_symbol *sym) {
  zob *z = e.z;
  zob_elf_symbol_record *record = zob_elf_symbol_record_of(sym);
  zob_elf_symbol_entry entry{};

  // Local section symbols stay unnamed unless the backend asks otherwise;
  // zob_elf_symbol_entry_name can recover the name from the section header.
  if (is_section_symbol(sym) && (sym->flags & SYM_GLOBAL) == 0 && !e.name_local_sections) {
    entry.st_name = 0;
  } else {
    int64_t offset =
        _zob_strtab_builder_add(e.strings, sym->name != nullptr ? sym->name : "", true, false);
    if (offset < 0) return false;
    entry.st_name = static_cast<uint64_t>(offset);
  }

  zob_section *section = section_of(sym);
  // A common symbol's library value is its size, while ELF keeps the alignment in st_value.
  // Without a recorded alignment it is derived from the size and capped at 16: size 8 gives 8,
  // size 40 gives 16.
  if ((section->flags & SEC_COMMON_SYMBOLS) != 0 && !is_section_symbol(sym)) {
    entry.st_size = sym->value;
    if (record != nullptr && record->internal.st_value != 0)
      entry.st_value = record->internal.st_value;
    else
      entry.st_value = sym->value >= 16 ? 16 : uint64_t{1} << zob_log2(sym->value);
    entry.st_shndx = _zob_elf_header_index_of(z, section);
  } else {
    // The output offset must be read before section switches to the output section, whose address
    // is added next. Value 0x10 at offset 0x200 gives 0x210 in a relocatable file, and 0x400210 in
    // an executable with that section at 0x400000.
    entry.st_value = sym->value + section->output_offset;
    if (section->output_section != nullptr) section = section->output_section;
    if ((z->flags & (EXEC_P | DYNAMIC)) != 0) entry.st_value += section->vma;
    entry.st_size = record != nullptr ? record->internal.st_size : 0;
    uint32_t index;
    if (!index_of(z, sym, section, record, &index)) return false;
    entry.st_shndx = index;
  }
  entry.st_info = info_of(sym, section, type_of(z, sym, section, record));
  entry.st_other = record != nullptr ? record->internal.st_other : 0;
  entry.st_target_internal = record != nullptr ? record->internal.st_target_internal : 0;

  const zob_elf_class_ops *ops = zob_elf_backend(z)->class_ops;
  ops->put_symbol(z, &entry, e.table + position * ops->sym_bytes,
                  e.shndx != nullptr ? e.shndx + position * 4 : nullptr);
  return true;
}

bool name_local_sections(zob *z) {
  zob_elf_link_hook hook = zob_elf_backend(z)->name_local_section_syms_hook;
  return hook != nullptr && reinterpret_cast<bool (*)(zob *)>(hook)(z);
}

}  // namespace

bool _zob_elf_build_symbol_table(zob *z, zob_strtab_builder **strings_out) {
  zob_elf_file_info *info = zob_elf_info(z);
  const zob_elf_class_ops *ops = zob_elf_backend(z)->class_ops;
  if (!make_section_symbol_slots(z)) return false;
  uint32_t locals = 0;
  if (!order_symbols(z, &locals)) return false;
  uint64_t entries = uint64_t{z->symbol_count} + 1;

  zob_elf_section_header *symtab = &info->symtab_hdr;
  symtab->sh_type = SHT_SYMTAB;
  symtab->sh_entsize = ops->sym_bytes;
  symtab->sh_size = entries * ops->sym_bytes;
  // ELF wants the index of the first non-local entry here; the null entry counts as local, so 3
  // locals give 4.
  symtab->sh_info = locals + 1;
  symtab->sh_addralign = uint64_t{1} << ops->file_align_power;
  info->strtab_hdr.sh_type = SHT_STRTAB;

  auto *table = static_cast<uint8_t *>(zob_alloc_array(z, entries, ops->sym_bytes));
  if (table == nullptr) return false;
  symtab->contents = table;
  uint8_t *shndx = nullptr;
  // A nonzero index means the extended table already has its header number, so numbering has to
  // come before this call.
  if (info->symtab_shndx_index != 0) {
    shndx = static_cast<uint8_t *>(zob_alloc_zeroed_array(z, entries, 4));
    if (shndx == nullptr) return false;
    zob_elf_section_header *h = &info->symtab_shndx_hdr;
    h->contents = shndx;
    h->sh_type = SHT_SYMTAB_SHNDX;
    h->sh_size = entries * 4;
    h->sh_addralign = 4;
    h->sh_entsize = 4;
  }

  // The caller receives the builder before encoding starts, so it holds it even when a later step
  // returns false.
  zob_strtab_builder *strings = _zob_elf_new_plain_string_table();
  if (strings == nullptr) return false;
  *strings_out = strings;
  encoder e{z, strings, table, shndx, name_local_sections(z)};
  zob_elf_symbol_entry null_entry{};
  ops->put_symbol(z, &null_entry, table, shndx);
  // Position i + 1 equals the number order_symbols stored in the symbol, which keeps relocations
  // pointing at the right entry.
  for (uint32_t i = 0; i < z->symbol_count; i++)
    if (!encode(e, uint64_t{i} + 1, z->symbols[i])) return false;

  zob_elf_section_header *h = &info->strtab_hdr;
  h->sh_size = _zob_strtab_builder_size(strings);
  h->sh_type = SHT_STRTAB;
  h->sh_flags = 0;
  h->sh_addr = 0;
  h->sh_entsize = 0;
  h->sh_link = 0;
  h->sh_info = 0;
  h->sh_addralign = 1;
  return true;
}
