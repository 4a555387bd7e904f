// The virtual-table records of section garbage collection: which table
// inherits from which and which slots are used, the propagation of the
// parents' used slots into their children, and the null relocations that
// replace the relocations of unused slots.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_link_table.h"
#include "zob/zob_link.h"

namespace {

// The parent of a table recorded as having none.
zob_elf_link_entry *no_parent() {
  return reinterpret_cast<zob_elf_link_entry *>(static_cast<intptr_t>(-1));
}

bool defined(const zob_link_symbol *entry) {
  return entry->kind == ZOB_LSYM_DEFINED || entry->kind == ZOB_LSYM_DEFWEAK;
}

const zob_elf_class_ops *class_of(zob *z) { return zob_elf_backend(z)->class_ops; }

zob_elf_vtable_info *record_of(zob *z, zob_elf_link_entry *h) {
  if (h->vtable == nullptr) {
    h->vtable = static_cast<zob_elf_vtable_info *>(zob_alloc_zeroed(z, sizeof(zob_elf_vtable_info)));
    if (h->vtable != nullptr) h->vtable->slot_shift = class_of(z)->file_align_power;
  }
  return h->vtable;
}

bool bad_value() {
  zob_set_error(zob_err_bad_value);
  return false;
}

// The size in bytes the flag array must cover for a slot at `addend`, or
// false when it cannot be computed or lies beyond any table the inputs can
// hold: past both the table symbol's size and the size of the file that
// names the slot.
bool covered_size(zob *z, const zob_elf_link_entry *h, uint64_t addend, unsigned shift,
                  uint64_t *size) {
  const uint64_t align = uint64_t{1} << shift;
  bool undefined = h->base.kind == ZOB_LSYM_UNDEFINED;
  uint64_t limit = zob_file_size(z);
  if (!undefined) limit = std::max(limit, h->size);
  if (limit != 0 && addend >= limit) return false;
  uint64_t want = undefined ? 0 : h->size;
  if (undefined || addend >= want) {
    if (addend > UINT64_MAX - align) return false;
    want = addend + align;
  }
  if (want > UINT64_MAX - (align - 1)) return false;
  *size = (want + align - 1) & ~(align - 1);
  return (addend >> shift) < (*size >> shift);
}

// Grows the record's flag array to cover `size` bytes, new flags clear.
bool grow_flags(zob_elf_vtable_info *record, uint64_t size) {
  const unsigned shift = record->slot_shift;
  uint64_t entries = (size >> shift) + 1;
  if (entries > SIZE_MAX / sizeof(uint32_t)) return bad_value();
  uint64_t old_entries = record->used != nullptr ? (record->size >> shift) + 1 : 0;
  size_t bytes = static_cast<size_t>(entries) * sizeof(uint32_t);
  uint32_t *block = nullptr;
  if (record->allocation != nullptr) {
    block = static_cast<uint32_t *>(std::realloc(record->allocation, bytes));
  } else {
    block = static_cast<uint32_t *>(std::malloc(bytes));
    // Flags borrowed from a parent are copied into the table's own array.
    if (block != nullptr && old_entries != 0)
      std::memcpy(block, record->used - 1, static_cast<size_t>(old_entries) * sizeof(uint32_t));
  }
  if (block == nullptr) {
    zob_set_error(zob_err_out_of_memory);
    return false;
  }
  std::memset(block + old_entries, 0, static_cast<size_t>(entries - old_entries) * sizeof(uint32_t));
  record->allocation = block;
  record->used = block + 1;
  record->size = size;
  return true;
}

bool has_parent(const zob_elf_link_entry *h) {
  return h->vtable != nullptr && h->vtable->parent != nullptr && h->vtable->parent != no_parent();
}

bool done(const zob_elf_link_entry *h) {
  return h->vtable->used != nullptr && h->vtable->used[-1] != 0;
}

// One table takes its parent's used slots, the parent being up to date.
void take_from_parent(zob_elf_link_entry *h) {
  zob_elf_vtable_info *own = h->vtable;
  const zob_elf_vtable_info *parent = own->parent->vtable;
  if (own->used == nullptr) {
    // None of the table's own slots is used: it shares its parent's flags.
    if (parent != nullptr && parent->used != nullptr) {
      own->used = parent->used;
      own->size = parent->size;
    }
    return;
  }
  own->used[-1] = 1;
  if (parent == nullptr || parent->used == nullptr || parent->slot_shift != own->slot_shift) return;
  // The child's array may be the shorter one.
  uint64_t slots = std::min(parent->size, own->size) >> own->slot_shift;
  for (uint64_t i = 0; i < slots; ++i)
    if (parent->used[i] != 0) own->used[i] = 1;
}

bool free_flags(zob_name_hash_entry *entry, void *) {
  _zob_elf_gc_free_vtable_record(zob_elf_entry(reinterpret_cast<zob_link_symbol *>(entry)));
  return true;
}

}  // namespace

void _zob_elf_gc_free_vtable_record(zob_elf_link_entry *h) {
  if (h->vtable == nullptr) return;
  std::free(h->vtable->allocation);
  h->vtable->allocation = nullptr;
  h->vtable->used = nullptr;
  h->vtable->size = 0;
}

bool zob_elf_gc_note_vtable_parent(zob *z, zob_section *section, zob_link_symbol *entry,
                                   uint64_t offset) {
  zob_elf_file_info *info = zob_elf_info(z);
  uint64_t count = info->symtab_hdr.sh_size / class_of(z)->sym_bytes;
  if (!info->bad_symtab) count = count >= info->symtab_hdr.sh_info ? count - info->symtab_hdr.sh_info : 0;
  zob_elf_link_entry *child = nullptr;
  for (uint64_t i = 0; info->global_entries != nullptr && i < count && child == nullptr; ++i) {
    zob_link_symbol *search = info->global_entries[i];
    if (search != nullptr && defined(search) && search->u.def.section == section &&
        search->u.def.value == offset)
      child = zob_elf_entry(search);
  }
  if (child == nullptr) {
    _zob_error_handler("%B: %A+%lu: No symbol found for INHERIT", z, section,
                       static_cast<unsigned long>(offset));
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  zob_elf_vtable_info *record = record_of(z, child);
  if (record == nullptr) return false;
  record->parent = entry != nullptr ? zob_elf_entry(entry) : no_parent();
  return true;
}

bool zob_elf_gc_note_vtable_slot(zob *z, zob_section *section, zob_link_symbol *entry,
                                 uint64_t addend) {
  if (entry == nullptr) {
    _zob_error_handler("%B: section '%A': corrupt VTENTRY entry", z, section);
    return bad_value();
  }
  zob_elf_link_entry *h = zob_elf_entry(entry);
  zob_elf_vtable_info *record = record_of(z, h);
  if (record == nullptr) return false;
  // A table sharing its parent's flags gets its own before it writes one.
  if (addend >= record->size || record->allocation == nullptr) {
    uint64_t size = record->size;
    if (addend >= record->size && !covered_size(z, h, addend, record->slot_shift, &size))
      return bad_value();
    if (!grow_flags(record, std::max(size, record->size))) return false;
  }
  record->used[addend >> record->slot_shift] = 1;
  return true;
}

bool _zob_elf_gc_propagate_vtable_use(zob_link_symbol *entry, void *) {
  zob_elf_link_entry *h = zob_elf_entry(entry);
  if (!has_parent(h) || done(h)) return true;
  // The parents first, without recursion, each table once even when the
  // parents form a ring.
  std::vector<zob_elf_link_entry *> chain;
  std::unordered_set<zob_elf_link_entry *> seen;
  for (zob_elf_link_entry *e = h; has_parent(e) && !done(e) && seen.insert(e).second;
       e = e->vtable->parent)
    chain.push_back(e);
  for (size_t i = chain.size(); i-- > 0;) take_from_parent(chain[i]);
  return true;
}

bool _zob_elf_gc_clear_unused_vtable_relocs(zob_link_symbol *entry, void *argument) {
  auto *walk = static_cast<zob_elf_gc_vtable_walk *>(argument);
  zob_elf_link_entry *h = zob_elf_entry(entry);
  zob_elf_vtable_info *record = h->vtable;
  if (record == nullptr || record->parent == nullptr) return true;
  if (!defined(entry)) {
    _zob_assert_fail("zob/elflink", 13790);
    return true;
  }
  zob_section *s = entry->u.def.section;
  if (s == nullptr || s->owner == nullptr || s->owner->format != zob_format_object ||
      !zob_elf_is_elf_file(s->owner) || (s->flags & SEC_RELOC) == 0 || s->reloc_count == 0)
    return true;
  zob_elf_reloc_entry *relocs = _zob_elf_fetch_section_relocs(s->owner, s, nullptr, nullptr, true);
  if (relocs == nullptr) {
    walk->failed = true;
    return false;
  }
  uint64_t count = uint64_t{s->reloc_count} * class_of(s->owner)->rels_per_external;
  uint64_t start = entry->u.def.value;
  uint64_t end = start + h->size < start ? UINT64_MAX : start + h->size;
  for (zob_elf_reloc_entry *r = relocs; r < relocs + count; ++r) {
    if (r->r_offset < start || r->r_offset >= end) continue;
    uint64_t at = r->r_offset - start;
    if (record->used != nullptr && at < record->size && record->used[at >> record->slot_shift] != 0)
      continue;
    r->r_offset = 0;
    r->r_info = 0;
    r->r_addend = 0;
  }
  return true;
}

void _zob_elf_gc_free_vtable_records(zob_link_symbol_table *table) {
  zob_hash_walk(&table->table, free_flags, nullptr);
}
