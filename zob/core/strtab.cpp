// The string-table builder: strings in the order added, each given its
// offset in the output table, equal strings merged on request.
#include <cstdlib>
#include <cstring>

#include "utility/arena.h"
#include "zob/core/zob_internal.h"

namespace {

// Builds a string table in two phases: each add fixes the offset its string will have, and
// emission later writes the strings in that same order. Entries take their memory from the hash
// table but are also chained through next, so the chain holds merged strings and those that bypass
// the lookup alike. An offset of -1 marks an entry not yet placed, which is how an add tells a new
// string from a repeat.
zob_name_hash_entry *strtab_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                      const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(zob_hash_alloc_mem(table, sizeof(zob_strtab_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_hash_base_entry(entry, table, string);
  auto *ret = reinterpret_cast<zob_strtab_entry *>(entry);
  ret->offset = -1;
  ret->next = nullptr;
  return entry;
}

zob_strtab_builder *builder_new(bool length_prefix) {
  auto *builder = static_cast<zob_strtab_builder *>(zob_alloc_heap(sizeof(zob_strtab_builder)));
  if (builder == nullptr) return nullptr;
  // Zeroing gives the empty state the other functions expect: size 0 and no first entry.
  memset(builder, 0, sizeof *builder);
  if (!zob_hash_setup(&builder->table, strtab_entry_new, sizeof(zob_strtab_entry))) {
    free(builder);
    return nullptr;
  }
  builder->length_prefix = length_prefix;
  return builder;
}

}  // namespace

zob_strtab_builder *_zob_strtab_builder_new() { return builder_new(false); }
zob_strtab_builder *_zob_strtab_builder_new_counted() { return builder_new(true); }

void _zob_strtab_builder_free(zob_strtab_builder *builder) {
  // The table is embedded in the builder, so it must be discarded while the builder's memory is
  // still there.
  zob_hash_discard(&builder->table);
  free(builder);
}

// Returns the string's offset, or -1 when memory runs out. An unmerged string added without copy
// keeps the caller's pointer, so that text must stay unchanged until emission.
int64_t _zob_strtab_builder_add(zob_strtab_builder *builder, const char *text, bool merge,
                                bool copy) {
  zob_strtab_entry *entry;
  if (merge) {
    entry = reinterpret_cast<zob_strtab_entry *>(zob_hash_find(&builder->table, text, true, copy));
    if (entry == nullptr) return -1;
    if (entry->offset != -1) return entry->offset;
  } else {
    // This entry never enters the hash lookup, so a later merging add of the same text does not
    // find it and places a second string.
    entry = static_cast<zob_strtab_entry *>(
        zob_hash_alloc_mem(&builder->table, sizeof(zob_strtab_entry)));
    if (entry == nullptr) return -1;
    if (copy) {
      size_t length = strlen(text) + 1;
      auto *copied = static_cast<char *>(zob_hash_alloc_mem(&builder->table, length));
      if (copied == nullptr) return -1;
      memcpy(copied, text, length);
      text = copied;
    }
    entry->root.next = nullptr;
    entry->root.string = text;
    entry->root.hash = 0;
    entry->offset = -1;
    entry->next = nullptr;
  }

  uint64_t length = strlen(entry->root.string) + 1;
  if (builder->length_prefix) {
    // The offset points past the two-byte prefix, at the text itself. Adding "ab" and then "c" to
    // a counted builder gives offsets 2 and 7 and a final size of 9.
    entry->offset = static_cast<int64_t>(builder->size + 2);
    builder->size += length + 2;
  } else {
    entry->offset = static_cast<int64_t>(builder->size);
    builder->size += length;
  }
  if (builder->first == nullptr)
    builder->first = entry;
  else
    builder->last->next = entry;
  builder->last = entry;
  return entry->offset;
}

uint64_t _zob_strtab_builder_size(zob_strtab_builder *builder) { return builder->size; }

bool _zob_strtab_builder_emit(zob *z, zob_strtab_builder *builder) {
  for (zob_strtab_entry *entry = builder->first; entry != nullptr; entry = entry->next) {
    const char *text = entry->root.string;
    int64_t length = static_cast<int64_t>(strlen(text)) + 1;
    if (builder->length_prefix) {
      uint8_t prefix[2];
      // The stored length includes the terminating null, matching the bytes written next.
      z->target->data_put16(static_cast<uint64_t>(length), prefix);
      if (zob_write(prefix, 2, z) != 2) return false;
    }
    if (zob_write(text, length, z) != length) return false;
  }
  return true;
}
