// The strong alias of each weak data definition of a shared library: the
// largest strong definition at the same address of the same section.
#include <algorithm>
#include <cstdlib>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_add_state.h"

namespace {

// By value, section id, then size; plain comparisons, so the order is a
// true order even where differences would overflow.
bool before(const zob_elf_link_entry *a, const zob_elf_link_entry *b) {
  if (a->base.u.def.value != b->base.u.def.value) return a->base.u.def.value < b->base.u.def.value;
  int sa = a->base.u.def.section->id, sb = b->base.u.def.section->id;
  if (sa != sb) return sa < sb;
  // Size comes last, so within one place the largest definition ends the run, which is where
  // give_alias starts looking.
  return a->size < b->size;
}

// Must agree with before() on value and section id, since the binary search in give_alias is valid
// only over that order.
bool at_place_before(const zob_elf_link_entry *a, uint64_t value, int section) {
  if (a->base.u.def.value != value) return a->base.u.def.value < value;
  return a->base.u.def.section->id < section;
}

bool same_place(const zob_elf_link_entry *a, const zob_elf_link_entry *b) {
  return a->base.u.def.value == b->base.u.def.value &&
         a->base.u.def.section == b->base.u.def.section;
}

// Keeps strong ELF definitions that have a section and whose type is not code. The kind is tested
// before the def fields are read.
bool candidate(const zob_elf_add_state *st, const zob_link_symbol *entry) {
  return entry != nullptr && (entry->flags & ZOB_ELF_LSYM_ELF_ENTRY) != 0 &&
         entry->kind == ZOB_LSYM_DEFINED && entry->u.def.section != nullptr &&
         !zob_elf_is_code_type_of(st->backend, zob_elf_entry(const_cast<zob_link_symbol *>(entry))->type);
}

bool give_alias(zob_elf_add_state *st, zob_elf_link_entry *weak, zob_elf_link_entry **sorted,
                uint64_t count) {
  uint64_t value = weak->base.u.def.value;
  int section = weak->base.u.def.section->id;
  zob_elf_link_entry **first = std::partition_point(
      sorted, sorted + count,
      [&](const zob_elf_link_entry *e) { return at_place_before(e, value, section); });
  // Finding no strong definition here is not an error; the alias stays null, as the caller left
  // it.
  if (first == sorted + count || !same_place(*first, weak)) return true;
  zob_elf_link_entry **last = first;
  while (last + 1 < sorted + count && same_place(last[1], weak)) ++last;
  // Goes from the largest down. With sizes 4 and 8 in the run, 8 is taken, unless that entry is
  // the very symbol being served, which is skipped.
  for (zob_elf_link_entry **p = last; p >= first; --p) {
    if (*p == weak) continue;
    zob_elf_link_entry *alias = *p;
    weak->weak_alias = alias;
    // When just one of the pair has a dynamic index, the other is entered as well, whichever way
    // round it is.
    if (weak->dynamic_index != -1 && alias->dynamic_index == -1 &&
        !zob_elf_enter_dynamic_symbol(st->job, &alias->base))
      return false;
    if (alias->dynamic_index != -1 && weak->dynamic_index == -1 &&
        !zob_elf_enter_dynamic_symbol(st->job, &weak->base))
      return false;
    break;
  }
  return true;
}

}  // namespace

bool _zob_elf_find_weak_aliases(zob_elf_add_state *st) {
  if (st->weaks == nullptr) return true;
  zob_elf_link_entry **sorted = nullptr;
  uint64_t count = 0;
  if (st->count != 0) {
    sorted = static_cast<zob_elf_link_entry **>(
        zob_alloc_heap_array(st->count, sizeof(zob_elf_link_entry *)));
    if (sorted == nullptr) return false;
  }
  for (uint64_t i = 0; i < st->count; ++i) {
    zob_link_symbol *entry = st->info->global_entries[i];
    if (candidate(st, entry)) sorted[count++] = zob_elf_entry(entry);
  }
  std::sort(sorted, sorted + count, before);
  bool ok = true;
  zob_elf_link_entry *weak = st->weaks;
  st->weaks = nullptr;
  while (weak != nullptr) {
    // The list is linked through weak_alias and its last entry points to itself, so the next entry
    // is read before the field is cleared and reused for the result.
    zob_elf_link_entry *next = weak->weak_alias == weak ? nullptr : weak->weak_alias;
    weak->weak_alias = nullptr;
    zob_link_symbol_kind kind = weak->base.kind;
    if (kind != ZOB_LSYM_DEFINED && kind != ZOB_LSYM_DEFWEAK && kind != ZOB_LSYM_COMMON &&
        kind != ZOB_LSYM_INDIRECT)
      _zob_assert_fail(__FILE__, __LINE__);
    // Common and indirect entries pass the check above but get no alias.
    bool placed = (kind == ZOB_LSYM_DEFINED || kind == ZOB_LSYM_DEFWEAK) &&
                  weak->base.u.def.section != nullptr;
    // After a failure the walk goes on, so that the remaining entries still lose their list links.
    if (ok && placed && !give_alias(st, weak, sorted, count)) ok = false;
    weak = next;
  }
  std::free(sorted);
  return ok;
}
