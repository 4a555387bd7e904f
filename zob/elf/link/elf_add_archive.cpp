// Adding an archive to an ELF link: the members whose map symbols the link
// still lacks come in, pass after pass, and the lookup that knows default
// versions.
#include <cstdlib>
#include <cstring>

#include "zob/archive/archive_internal.h"
#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_add_state.h"

// A marker known by its address: a lookup returns it when it failed, while null means that the
// name was not found. Its contents carry no meaning.
zob_link_symbol _zob_elf_archive_lookup_error{};

namespace {

bool is_elf_object(zob *z) { return z->format == zob_format_object && zob_elf_is_elf_file(z); }

// Returns null both when the member cannot be opened and when it is not an object. A member
// recognised before is not examined again.
zob *recognised_member(zob *archive, uint64_t position) {
  zob *member = _zob_archive_member_at(archive, position);
  if (member == nullptr) return nullptr;
  if (member->format != zob_format_object && !zob_recognize(member, zob_format_object))
    return nullptr;
  return member;
}

// Whether a member holds a real definition of a name the table has as a
// common symbol; any trouble reading it answers no.
bool member_defines(zob *archive, const zob_symbol_map_entry &map) {
  // The caller's error code is put back at the end, so a failed probe leaves no trace.
  zob_error_code saved = zob_get_error();
  zob *member = recognised_member(archive, map.member_position);
  bool answer = false;
  // A member with a nonzero archive_pass has already been taken into the link and cannot supply
  // anything new.
  if (member != nullptr && member->archive_pass == 0 && is_elf_object(member)) {
    zob_elf_file_info *info = zob_elf_info(member);
    const zob_elf_backend_info *backend = zob_elf_backend(member);
    const zob_elf_section_header *symtab =
        (member->flags & DYNAMIC) != 0 && info->dynsym_index != 0 ? &info->dynsymtab_hdr
                                                                   : &info->symtab_hdr;
    uint64_t bytes = backend->class_ops->sym_bytes;
    uint64_t total = bytes == 0 ? 0 : symtab->sh_size / bytes;
    // ELF puts local symbols first, and sh_info is the index of the first one after them. With
    // bad_symtab that order cannot be relied on, so the whole table is read.
    uint64_t first = info->bad_symtab ? 0 : symtab->sh_info;
    if (first < total) {
      zob_elf_symbol_entry *symbols =
          zob_elf_get_elf_syms(member, symtab, total - first, first, nullptr, nullptr, nullptr);
      for (uint64_t i = 0; symbols != nullptr && i < total - first; ++i) {
        const zob_elf_symbol_entry &s = symbols[i];
        const char *name = s.st_name > UINT32_MAX ? nullptr
                           : zob_elf_string_at(member, symtab->sh_link,
                                               static_cast<uint32_t>(s.st_name));
        // The first symbol with the name settles the answer; the loop breaks after it.
        if (name == nullptr || std::strcmp(name, map.name) != 0) continue;
        uint8_t binding = zob_elf_binding_of(&s);
        bool common = backend->is_common_symbol_hook != nullptr && backend->is_common_symbol_hook(&s);
        bool reserved = s.st_shndx >= ELF_SHN_LORESERVE && s.st_shndx < ELF_SHN_ABS;
        // A code symbol does not count, so a function of the same name will not pull the member in
        // for a common variable. An absolute symbol does count, because the reserved range tested
        // above stops short of ELF_SHN_ABS.
        answer = (binding == ZOB_ELF_STB_GLOBAL || binding >= ZOB_ELF_STB_UNIQUE) &&
                 !zob_elf_is_code_type_of(backend, zob_elf_type_of(&s)) &&
                 s.st_shndx != ELF_SHN_UNDEF && !common && !reserved;
        break;
      }
      std::free(symbols);
    }
  }
  zob_set_error(saved);
  return answer;
}

// A backend with its own lookup replaces the default one entirely. It must keep the same
// convention: null for not found, the marker's address for failure.
zob_link_symbol *lookup(zob *archive, zob_link_job *job, const char *name) {
  const zob_elf_backend_info *backend =
      zob_elf_is_elf_file(archive) ? zob_elf_backend(archive) : nullptr;
  if (backend != nullptr && backend->archive_lookup_hook != nullptr)
    return backend->archive_lookup_hook(archive, job, name);
  return _zob_elf_find_archive_definition(archive, job, name);
}

bool include_member(zob *archive, zob_link_job *job, const zob_symbol_map_entry &map,
                    bool *new_undefined) {
  zob *member = recognised_member(archive, map.member_position);
  if (member == nullptr) return false;
  // A member can be added once; a second attempt is an error instead of a second set of
  // definitions.
  if (member->archive_pass != 0) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  member->archive_pass = 1;
  // Remembered before the member is added. New undefined symbols go on the end of the list, so a
  // changed tail shows that the member brought some.
  zob_link_symbol *tail = job->symbols->undefined_tail;
  // The callback gets the address of `member` and may put another object in its place, so the
  // pointer is tested again before use.
  if (job->hooks != nullptr && job->hooks->member_added != nullptr &&
      !job->hooks->member_added(job, member, map.name, &member))
    return false;
  if (member == nullptr || !member->target->link_add_symbols(member, job)) return false;
  *new_undefined = job->symbols->undefined_tail != tail;
  return true;
}

// `defined` and `included` run parallel to the map and live across passes. An entry set in either
// is skipped from then on.
struct pass_state {
  zob *archive;
  zob_link_job *job;
  zob_symbol_map_entry *map;
  uint64_t count;
  bool *defined;
  bool *included;
};

// One pass over the map; `*again` when it left new undefined symbols.
bool one_pass(pass_state &p, bool *again) {
  *again = false;
  uint64_t last = UINT64_MAX;
  for (uint64_t i = 0; i < p.count; ++i) {
    if (p.defined[i] || p.included[i]) continue;
    const zob_symbol_map_entry &map = p.map[i];
    // Map entries of one member usually stand side by side, so those after the included one are
    // marked without a lookup.
    if (map.member_position == last) {
      p.included[i] = true;
      continue;
    }
    if (map.name == nullptr) continue;
    zob_link_symbol *h = lookup(p.archive, p.job, map.name);
    if (h == &_zob_elf_archive_lookup_error) return false;
    if (h == nullptr) continue;
    // A common symbol already has storage, so a member is taken for it just when it holds a real
    // definition.
    if (h->kind == ZOB_LSYM_COMMON) {
      if (!member_defines(p.archive, map)) continue;
    } else if (h->kind != ZOB_LSYM_UNDEFINED) {
      // A defined name needs no further lookups. A weak undefined one does not pull a member in
      // but stays unmarked, since a member added later may refer to it strongly.
      if (h->kind != ZOB_LSYM_UNDEFWEAK) p.defined[i] = true;
      continue;
    }
    bool new_undefined = false;
    if (!include_member(p.archive, p.job, map, &new_undefined)) return false;
    if (new_undefined) *again = true;
    p.included[i] = true;
    // Marks the neighbours before this entry. If entries 0 to 2 share a member and entry 2 brings
    // it in, j runs over 1 and 0. The test comes before the decrement, so i = 0 ends at once.
    for (uint64_t j = i; j-- > 0 && p.map[j].member_position == map.member_position;)
      p.included[j] = true;
    last = map.member_position;
  }
  return true;
}

}  // namespace

bool _zob_elf_add_archive_symbols(zob *archive, zob_link_job *job) {
  zob_archive_data *data = _zob_archive_data(archive);
  // An archive with no symbol map is acceptable when it has no members; otherwise the link cannot
  // tell what to take from it.
  if (!archive->has_symbol_map || data == nullptr) {
    if (zob_archive_next_member(archive, nullptr) == nullptr) return true;
    zob_set_error(zob_err_no_index);
    return false;
  }
  if (data->map_count == 0 || data->map_entries == nullptr) return true;
  pass_state p{archive, job, data->map_entries, data->map_count, nullptr, nullptr};
  p.defined = static_cast<bool *>(zob_alloc_heap_zeroed(p.count));
  p.included = static_cast<bool *>(zob_alloc_heap_zeroed(p.count));
  bool ok = p.defined != nullptr && p.included != nullptr;
  // A repeat needs a pass that included at least one entry not marked before. The marks are kept,
  // so the passes come to an end.
  for (bool again = true; ok && again;) ok = one_pass(p, &again);
  std::free(p.defined);
  std::free(p.included);
  return ok;
}

// Tries the name as given, then "foo@@V1" as "foo@V1", and last as plain "foo". A name with a
// single '@' gets no second try.
zob_link_symbol *_zob_elf_find_archive_definition(zob *archive, zob_link_job *job,
                                                  const char *name) {
  zob_link_symbol *h = zob_link_symbol_find(job->symbols, name, false, false, true);
  if (h != nullptr) return h;
  const char *at = std::strchr(name, '@');
  if (at == nullptr || at[1] != '@') return nullptr;
  size_t length = std::strlen(name);
  size_t offset = static_cast<size_t>(at - name);
  // Dropping one '@' leaves room for the terminator. For "foo@@V1" the length is 7 and the offset
  // 3: four bytes "foo@" and then three bytes "V1" with its null fill the 7 exactly.
  auto *copy = static_cast<char *>(zob_alloc(archive, length));
  if (copy == nullptr) return &_zob_elf_archive_lookup_error;
  std::memcpy(copy, name, offset + 1);
  std::memcpy(copy + offset + 1, at + 2, length - offset - 1);
  h = zob_link_symbol_find(job->symbols, copy, false, false, true);
  if (h == nullptr) {
    // Cuts the same buffer at the '@', so the plain name needs no second allocation.
    copy[offset] = '\0';
    h = zob_link_symbol_find(job->symbols, copy, false, false, true);
  }
  zob_release(archive, copy);
  return h;
}
