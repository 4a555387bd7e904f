// Version-decorated names of an input's symbols, the indirect entries that
// let a default version answer for the plain name, and the alias check of
// non-default versions.
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_add_state.h"

namespace {

// Decorates symbol names with their versions, as "name@version" or "name@@version", and enters
// indirect symbols so that a "name@@version" definition also answers for "name" and
// "name@version". Decoration has to come first, because the default-version step works from the
// "@@" in the name it is given and does nothing without it. Names handed to the link table live in
// its arena and are not freed here. The queue pass handles the remaining case, where a plain
// definition equal to a versioned one becomes an indirect entry for it.
constexpr uint16_t version_hidden_bit = 0x8000;

bool fail_bad_value() {
  zob_set_error(zob_err_bad_value);
  return false;
}

// A copy of `length` bytes of `text` in the link table's arena.
char *table_copy(zob_elf_add_state *st, const char *text, size_t length) {
  auto *copy = static_cast<char *>(zob_hash_alloc_mem(&st->table->base.table, length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Number 2 reads verdefs[1], since numbers start at 1. The range test comes first, so with
// verdef_count 0 even number 1 gives nullptr, which the caller reports as an invalid version.
const char *definition_text(zob_elf_add_state *st, uint32_t vernum) {
  zob_elf_file_info *info = st->info;
  if (vernum > info->verdef_count) return nullptr;
  if (vernum <= 1) return "";
  return info->verdefs != nullptr ? info->verdefs[vernum - 1].name : nullptr;
}

// Finds the needed version whose vna_other equals the number. The step count runs over the
// auxiliary entries of all needs together, so an auxiliary chain that loops ends in nullptr after
// 1 << 20 entries.
const char *need_text(zob_elf_add_state *st, uint32_t vernum) {
  int steps = 0;
  for (zob_elf_version_need *n = st->info->verneeds; n != nullptr && steps < 1 << 20;
       n = n->next_need)
    for (zob_elf_version_need_aux *a = n->first_entry; a != nullptr && steps < 1 << 20;
         a = a->next, ++steps)
      if (a->vna_other == vernum) return a->name;
  return nullptr;
}

// The flag must be tested before the downcast, because a table entry without it is not a
// zob_elf_link_entry.
zob_elf_link_entry *elf_entry_or_null(zob_link_symbol *entry) {
  return entry != nullptr && (entry->flags & ZOB_ELF_LSYM_ELF_ENTRY) != 0 ? zob_elf_entry(entry)
                                                                           : nullptr;
}

void merge_into(zob_elf_add_state *st, zob_link_symbol *direct, zob_link_symbol *indirect) {
  if (st->backend->merge_indirect_symbol_hook != nullptr)
    st->backend->merge_indirect_symbol_hook(st->job, direct, indirect);
}

// Only ever raises *dynsym, so several names can be checked in turn against one flag. Outside a
// dynamic input, a link that is not an executable raises it at once; an executable needs a shared
// reference, or a shared definition when count_defined is set.
void update_dynsym(zob_elf_add_state *st, const zob_elf_link_entry *hi, bool count_defined,
                   bool *dynsym) {
  if (*dynsym) return;
  if (st->dynamic)
    *dynsym = hi->referenced_by_object;
  else
    *dynsym = !(st->job->executable && !hi->referenced_by_shared &&
                !(count_defined && hi->defined_by_shared));
}

void make_indirect(zob_link_symbol *from, zob_link_symbol *to) {
  from->kind = ZOB_LSYM_INDIRECT;
  from->u.alias.link = to;
  from->u.alias.warning = nullptr;
}

// The plain name S of a "name@@version" definition.
bool add_short_name(zob_elf_add_state *st, zob_elf_link_entry *h, const char *name, size_t at,
                    zob_elf_symbol_entry *symbol, zob_section *section, uint64_t value,
                    zob **old_file, bool *dynsym) {
  const char *short_name = table_copy(st, name, at);
  if (short_name == nullptr) return false;
  zob_elf_clash clash;
  // The caller's old file goes in through the clash and the resolved one comes back out, so the
  // caller sees what this name changed.
  clash.old_file = *old_file;
  if (!_zob_elf_resolve_symbol_clash(st->input, st->job, short_name, symbol, &section, &value,
                                     &clash, nullptr))
    return false;
  *old_file = clash.old_file;
  if (clash.skip) return true;
  zob_link_symbol *hi = nullptr;
  // Here the existing plain entry wins, so the alias runs from the decorated entry h to the plain
  // one, the reverse of the usual direction.
  if (clash.override_old) {
    zob_elf_link_entry *target = elf_entry_or_null(zob_elf_real_entry(clash.entry));
    if (target == nullptr) return true;
    make_indirect(&h->base, &target->base);
    // h no longer holds the definition, so its shared definition is recorded as a shared reference
    // on the target. If a regular object also uses or defines the target, it needs a dynamic
    // symbol.
    if (h->defined_by_shared) {
      h->defined_by_shared = false;
      target->referenced_by_shared = true;
      if ((target->referenced_by_object || target->defined_by_object) &&
          !zob_elf_enter_dynamic_symbol(st->job, &target->base))
        return false;
    }
    // h is now the indirect side, so the merge below moves its state into the target.
    hi = &h->base;
  } else {
    // The usual case enters the plain name as an indirect symbol whose target is given by the
    // decorated name.
    hi = clash.entry;
    if (!_zob_generic_link_add_one_symbol(st->job, st->input, short_name, SYM_INDIRECT,
                                          &zob_ind_section, 0, name, false,
                                          st->backend->collect_ctors_by_name, &hi))
      return false;
  }
  // A warning entry wraps the real symbol, and the kind test below must look at the wrapped one.
  if (hi->kind == ZOB_LSYM_WARNING && hi->u.alias.link != nullptr) hi = hi->u.alias.link;
  zob_elf_link_entry *ehi = elf_entry_or_null(hi);
  // u.alias.link may be read as the target only while the entry is indirect; with another kind
  // there is nothing to merge.
  if (ehi == nullptr || hi->kind != ZOB_LSYM_INDIRECT || hi->u.alias.link == nullptr) return true;
  merge_into(st, hi->u.alias.link, hi);
  update_dynsym(st, ehi, true, dynsym);
  return true;
}

// "name@version", the non-default spelling, points at the definition too.
bool add_non_default_name(zob_elf_add_state *st, zob_elf_link_entry *h, const char *name,
                          size_t at, zob_elf_symbol_entry *symbol, zob_section *section,
                          uint64_t value, bool *dynsym) {
  // Dropping one "@" leaves just enough room for the terminator. For "foo@@V2" length is 7 and at
  // is 3: the first copy takes "foo@", the second takes "V2" with its terminator, 7 bytes in all.
  size_t length = std::strlen(name);
  auto *single = static_cast<char *>(zob_hash_alloc_mem(&st->table->base.table, length));
  if (single == nullptr) return false;
  std::memcpy(single, name, at + 1);
  std::memcpy(single + at + 1, name + at + 2, length - at - 1);
  zob_elf_clash clash;
  if (!_zob_elf_resolve_symbol_clash(st->input, st->job, single, symbol, &section, &value, &clash,
                                     nullptr))
    return false;
  if (clash.skip) return true;
  // No alias is added when the new symbol overrides the old one. An entry that is not a definition
  // is reported, but the link goes on.
  if (clash.override_old) {
    zob_link_symbol *found = zob_elf_real_entry(clash.entry);
    if (found->kind != ZOB_LSYM_DEFINED && found->kind != ZOB_LSYM_DEFWEAK)
      _zob_error_handler("%B: unexpected redefinition of indirect versioned symbol `%s'",
                         st->input, single);
    return true;
  }
  zob_link_symbol *hi = clash.entry;
  if (!_zob_generic_link_add_one_symbol(st->job, st->input, single, SYM_INDIRECT,
                                        &zob_ind_section, 0, name, false,
                                        st->backend->collect_ctors_by_name, &hi))
    return false;
  zob_elf_link_entry *ehi = elf_entry_or_null(hi);
  if (ehi == nullptr || hi->kind != ZOB_LSYM_INDIRECT) return true;
  merge_into(st, &h->base, hi);
  // Unlike for the plain name, a shared definition alone does not raise the flag in an executable
  // link.
  update_dynsym(st, ehi, false, dynsym);
  return true;
}

}  // namespace

// Replaces *name with its decorated form when the symbol's version calls for one. *vernum_out is
// set even when the name stays plain; false means a bad version number or no memory.
bool _zob_elf_versioned_name(zob_elf_add_state *st, uint64_t index, zob_section *section,
                             const char **name, uint32_t *vernum_out) {
  zob_elf_file_info *info = st->info;
  uint16_t word = 0;
  // The version table holds two bytes per symbol and is indexed from the table's start, so
  // st->first is added to the index. Without a table, default_imported_version picks the input's
  // last version definition.
  if (st->versym != nullptr)
    _zob_elf_load_versym(st->input, st->versym + 2 * (st->first + index), &word);
  else if (st->job->default_imported_version)
    word = static_cast<uint16_t>(info->verdef_count);
  // The low 15 bits are the number and the top bit marks it hidden, so 0x8003 is hidden version 3.
  uint32_t vernum = word & 0x7fffu;
  *vernum_out = vernum;
  bool hidden = (word & version_hidden_bit) != 0;
  const zob_elf_symbol_entry *symbol = &st->symbols[index];
  // A hidden version is always decorated. A visible one needs a number above 1, and absolute
  // symbols that are not code keep their plain name.
  bool decorate = hidden || (vernum > 1 && (section != &zob_abs_section ||
                                            zob_elf_is_code_type_of(st->backend,
                                                                    zob_elf_type_of(symbol))));
  if (!decorate) return true;
  bool defined = section != &zob_und_section;
  const char *text;
  // Definitions are named by the input's own version definitions, undefined symbols by the
  // versions it needs from others.
  if (defined) {
    text = definition_text(st, vernum);
    if (text == nullptr) {
      _zob_error_handler("%B: %s: invalid version %u (max %d)", st->input, *name, vernum,
                         static_cast<int>(info->verdef_count));
      return fail_bad_value();
    }
  } else {
    text = need_text(st, vernum);
    if (text == nullptr) {
      _zob_error_handler("%B: %s: invalid needed version %d", st->input, *name,
                         static_cast<int>(vernum));
      return fail_bad_value();
    }
  }
  size_t name_length = std::strlen(*name), text_length = std::strlen(text);
  // Only a visible definition is the default version. With version V2, "foo" becomes "foo@@V2"
  // then, and "foo@V2" when it is hidden or undefined.
  bool second_at = !hidden && defined;
  size_t length = name_length + 1 + (second_at ? 1 : 0) + text_length;
  auto *decorated = static_cast<char *>(zob_hash_alloc_mem(&st->table->base.table, length + 1));
  if (decorated == nullptr) return false;
  char *p = decorated;
  std::memcpy(p, *name, name_length);
  p += name_length;
  *p++ = '@';
  if (second_at) *p++ = '@';
  // The extra byte copies the terminator, which fills the block exactly.
  std::memcpy(p, text, text_length + 1);
  *name = decorated;
  return true;
}

// Acts only when the first "@" is followed by another; plain and "name@version" names succeed
// untouched. The single-"@" name is tried only after the plain name went through.
bool _zob_elf_add_default_version(zob_elf_add_state *st, zob_elf_link_entry *h,
                                  const char *name, zob_elf_symbol_entry *symbol,
                                  zob_section *section, uint64_t value, zob **old_file,
                                  bool *dynsym) {
  const char *at = std::strchr(name, '@');
  if (at == nullptr || at[1] != '@') return true;
  size_t offset = static_cast<size_t>(at - name);
  return add_short_name(st, h, name, offset, symbol, section, value, old_file, dynsym) &&
         add_non_default_name(st, h, name, offset, symbol, section, value, dynsym);
}

// Looks up the plain name of each queued versioned definition and, if both define the same place,
// makes the plain entry indirect.
void _zob_elf_check_queued_aliases(zob_elf_add_state *st) {
  for (uint64_t q = 0; q < st->queued_count; ++q) {
    zob_elf_link_entry *h = st->queued[q];
    const char *name = h->base.root.string;
    const char *at = std::strchr(name, '@');
    if (at == nullptr || (h->base.kind != ZOB_LSYM_DEFINED && h->base.kind != ZOB_LSYM_DEFWEAK))
      continue;
    size_t length = static_cast<size_t>(at - name);
    // This copy serves only the lookup, so it comes from the heap. If it cannot be had, the entry
    // is skipped without an error.
    auto *plain = static_cast<char *>(zob_alloc_heap(length + 1));
    if (plain == nullptr) continue;
    std::memcpy(plain, name, length);
    plain[length] = '\0';
    zob_link_symbol *found = zob_link_symbol_find(st->job->symbols, plain, false, false, false);
    std::free(plain);
    zob_elf_link_entry *alias = elf_entry_or_null(found);
    // The kinds are compared before the values, because u.def is meaningful only for a definition
    // and h is already known to be one.
    if (alias == nullptr || alias == h || alias->base.kind != h->base.kind ||
        alias->base.u.def.value != h->base.u.def.value ||
        alias->base.u.def.section != h->base.u.def.section)
      continue;
    // The hook has to run while the alias still holds its definition, since make_indirect
    // overwrites that union.
    if (st->backend->make_symbol_local_hook != nullptr)
      st->backend->make_symbol_local_hook(st->job, &alias->base, true);
    make_indirect(&alias->base, &h->base);
    merge_into(st, &h->base, &alias->base);
    // The input's own symbol slot must follow the move, or it would still name the alias instead
    // of the definition.
    for (uint64_t i = 0; i < st->count; ++i)
      if (st->info->global_entries[i] == &alias->base) {
        st->info->global_entries[i] = &h->base;
        break;
      }
  }
}
