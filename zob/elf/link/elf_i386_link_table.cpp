// The i386 link symbol table: its entries, the records of local indirect
// functions, the local-symbol arrays of an input, indirect merging and the
// second dynamic hash rule.
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_i386_link.h"

namespace {

// Matches the allocator signature hash_table_create_custom is given, with std::free as its partner
// for release.
void *zeroed_heap(std::size_t count, std::size_t size) { return std::calloc(count, size); }

// The count is checked by division before multiplying, so a product too big for size_t returns
// null instead of a short block. The arena memory is cleared here because the caller relies on
// unset fields being zero.
void *arena_zeroed(void *argument, std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void *block = arena_alloc(static_cast<arena *>(argument), count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

// The key of a local record: the id of the input's first section and the
// symbol index, kept in two fields of the base entry.
struct local_key {
  int64_t section_id;
  uint64_t symbol_index;
};

// Spreads the low 16 bits of the id over the top half of the word, so that small symbol indexes in
// the low half do not collide with it. Id 0x1234 with index 5 gives 0x34120000 ^ 5 = 0x34120005.
uint32_t key_hash(int64_t id, uint64_t index) {
  uint32_t i = static_cast<uint32_t>(id);
  return ((i & 0xffu) << 24 | (i & 0xff00u) << 8) ^ static_cast<uint32_t>(index) ^ (i >> 16);
}

// Tallies of `from` added into those of `into` for the same section;
// the rest of `from` stays, ahead of `into`'s list.
elf_dyn_reloc_tally *merge_tallies(elf_dyn_reloc_tally *from, elf_dyn_reloc_tally *into) {
  // `slot` points at the link that leads to the current record, so unlinking works the same for
  // the head as for later records. With from = {A:2, B:1} and into = {B:3}, B becomes 4 and is
  // unlinked from `from`, and the result is A:2 followed by B:4.
  elf_dyn_reloc_tally **slot = &from;
  while (*slot != nullptr) {
    elf_dyn_reloc_tally *p = *slot;
    elf_dyn_reloc_tally *q = into;
    while (q != nullptr && q->section != p->section) q = q->next;
    if (q != nullptr) {
      q->count += p->count;
      q->pc_count += p->pc_count;
      *slot = p->next;
    } else {
      slot = &p->next;
    }
  }
  *slot = into;
  return from;
}

}  // namespace

// Follows indirect and warning entries to the symbol they stand for. The step limit ends the walk
// on a chain that loops, and the entry reached by then is returned, so the result can still be an
// alias. A null argument gives null.
zob_link_symbol *elf_i386_real_entry(zob_link_symbol *h) {
  for (int steps = 0; h != nullptr && steps < 1 << 20; ++steps) {
    if (h->kind != ZOB_LSYM_INDIRECT && h->kind != ZOB_LSYM_WARNING) return h;
    if (h->u.alias.link == nullptr) return h;
    h = h->u.alias.link;
  }
  return h;
}

// Gives a printable name for use in messages. A symbol that cannot be read and a name that cannot
// be found both give the same placeholder, so the result is not null.
const char *elf_i386_local_name(elf_i386_link_table *table, zob *input, uint64_t index) {
  zob_elf_symbol_entry *symbol = zob_elf_cached_local_symbol(&table->local_cache, input, index);
  if (symbol == nullptr) return "*unknown*";
  const char *name = zob_elf_symbol_entry_name(input, &zob_elf_info(input)->symtab_hdr, symbol, nullptr);
  return name != nullptr ? name : "*unknown*";
}

// Checks the kind mark before the cast, because the job's table may belong to another ELF machine
// and would then lack the i386 fields. Callers must handle null.
elf_i386_link_table *elf_i386_job_table(const zob_link_job *job) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr || table->private_data_kind != ZOB_ELF_LINK_KIND_I386) return nullptr;
  return reinterpret_cast<elf_i386_link_table *>(table);
}

// Follows the hash table's constructor chain: a null `entry` means this is the outermost type and
// must allocate its full size, otherwise the storage was supplied by a larger type. The base
// constructor runs first and the i386 fields are set after it.
zob_name_hash_entry *elf_i386_link_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                             const char *name) {
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(zob_hash_alloc_mem(table, sizeof(elf_i386_link_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = _zob_elf_link_entry_new(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto *h = reinterpret_cast<elf_i386_link_entry *>(entry);
  h->dyn_relocs = nullptr;
  h->tls_type = TLSK_NONE;
  // -1 means no TLS descriptor slot; zero could not serve, being a valid offset.
  h->tlsdesc_got = -1;
  return entry;
}

// Must give the same value as the key_hash call in elf_i386_local_entry, which probes the table
// with a hash it works out itself. In local records output_index holds the section id and
// dynamic_string the symbol index, not their usual contents.
uint32_t elf_i386_local_hash(const void *record) {
  const auto *h = static_cast<const elf_i386_link_entry *>(record);
  return key_hash(h->base.output_index, h->base.dynamic_string);
}

// Compares both halves of the key, since different pairs can share a hash.
int elf_i386_local_same(const void *record, const void *key) {
  const auto *a = static_cast<const elf_i386_link_entry *>(record);
  const auto *b = static_cast<const elf_i386_link_entry *>(key);
  return a->base.output_index == b->base.output_index &&
         a->base.dynamic_string == b->base.dynamic_string;
}

zob_link_symbol_table *elf_i386_new_link_table(zob *output) {
  auto *table = static_cast<elf_i386_link_table *>(zob_alloc_heap_zeroed(sizeof(elf_i386_link_table)));
  if (table == nullptr) return nullptr;
  // The base was not set up, so the block is released directly and not through the table's destroy
  // function.
  if (!_zob_elf_link_table_setup(&table->base, output, elf_i386_link_entry_new,
                                 sizeof(elf_i386_link_entry), ZOB_ELF_LINK_KIND_I386)) {
    std::free(table);
    return nullptr;
  }
  table->tls_ld_got = 0;
  table->local_arena = arena_create();
  if (table->local_arena != nullptr)
    table->local_ifuncs = hash_table_create_custom(1024, elf_i386_local_hash, elf_i386_local_same,
                                                   nullptr, zeroed_heap, std::free);
  // One test covers both failures: without an arena the hash table is not created, and
  // local_ifuncs keeps the null of the zeroed allocation.
  if (table->local_ifuncs == nullptr) {
    if (table->local_arena != nullptr) arena_free(table->local_arena);
    _zob_elf_link_table_destroy(&table->base.base);
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  return &table->base.base;
}

// Accepts tables of other kinds too, for which it goes straight to the shared destroy step. The
// i386 parts go first, while the table that points to them still exists.
void elf_i386_free_link_table(zob_link_symbol_table *base) {
  if (base == nullptr) return;
  if (base->kind == ZOB_LINK_TABLE_ELF &&
      reinterpret_cast<zob_elf_link_table *>(base)->private_data_kind == ZOB_ELF_LINK_KIND_I386) {
    auto *table = reinterpret_cast<elf_i386_link_table *>(base);
    // Local entries can hold virtual-table records too (a marker against
    // a local ifunc symbol): their flag arrays are heap memory.
    if (table->local_ifuncs != nullptr) {
      // The walk reads records that live in local_arena, so it must run before arena_free. The
      // records themselves are not freed one by one.
      hash_table_walk_no_resize(
          table->local_ifuncs,
          [](void **slot, void *) {
            _zob_elf_gc_free_vtable_record(&static_cast<elf_i386_link_entry *>(*slot)->base);
            return 1;
          },
          nullptr);
      hash_table_delete(table->local_ifuncs);
    }
    if (table->local_arena != nullptr) arena_free(table->local_arena);
    table->local_ifuncs = nullptr;
    table->local_arena = nullptr;
    std::free(table->local_cache.entries);
    table->local_cache = {};
  }
  _zob_elf_link_table_destroy(base);
}

// Finds the record of a local indirect function, or makes it when `create` is set. Null without
// `create` can mean just that no such record exists, and no error is set then; with `create`,
// running out of memory sets the error.
elf_i386_link_entry *elf_i386_local_entry(elf_i386_link_table *table, zob *input,
                                          const zob_elf_reloc_entry *reloc, bool create) {
  if (input->sections == nullptr || table->local_ifuncs == nullptr) return nullptr;
  elf_i386_link_entry key{};
  key.base.output_index = input->sections->id;
  // The upper 24 bits of a 32-bit r_info are the symbol index and the low 8 the type: 0x502 is
  // symbol 5 with type 2.
  key.base.dynamic_string = reloc->r_info >> 8;
  uint32_t hash = key_hash(key.base.output_index, key.base.dynamic_string);
  void **slot = hash_table_slot_hashed(table->local_ifuncs, &key, hash,
                                       create ? HASH_ADD : HASH_FIND_ONLY);
  if (slot == nullptr) {
    if (create) zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  if (*slot != nullptr) return static_cast<elf_i386_link_entry *>(*slot);
  auto *h = static_cast<elf_i386_link_entry *>(arena_zeroed(table->local_arena, 1, sizeof key));
  if (h == nullptr) {
    hash_table_clear_slot(table->local_ifuncs, slot);
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  h->base.output_index = key.base.output_index;
  h->base.dynamic_string = key.base.dynamic_string;
  // The arena block is all zero, but index 0 and offset 0 are valid values, so "none" has to be
  // written as -1 here and for tlsdesc_got.
  h->base.dynamic_index = -1;
  h->base.base.flags = ZOB_ELF_LSYM_ELF_ENTRY;
  h->tlsdesc_got = -1;
  *slot = h;
  return h;
}

// Returns three parallel arrays indexed by local symbol number, which live in one block owned by
// the input. With `create` false a missing block gives a plain false and no error.
bool elf_i386_local_arrays(zob *input, bool create, i386_local_arrays *arrays) {
  if (!zob_elf_is_elf_file(input)) return false;
  auto *info = reinterpret_cast<i386_file_info *>(zob_elf_info(input));
  if (info->base.private_data_kind != ZOB_ELF_LINK_KIND_I386) return false;
  const zob_elf_section_header &symtab = info->base.symtab_hdr;
  uint64_t symbols = symtab.sh_entsize == 0 ? 0 : symtab.sh_size / symtab.sh_entsize;
  // sh_info is the count of local symbols the header claims; it is capped by the number of symbols
  // the table can hold, so a damaged header cannot widen the arrays.
  uint64_t count = symtab.sh_info < symbols ? symtab.sh_info : symbols;
  if (info->base.local_got == nullptr) {
    if (!create) return false;
    // No more locals than the file can hold symbols.
    uint64_t file_size = zob_file_size(input);
    // The shift bound keeps count * 17 from wrapping, since 17 is below 32.
    if (count == 0 || count > (UINT64_MAX >> 5) ||
        (file_size != 0 && count > file_size / ELF32_SYM_SIZE)) {
      zob_set_error(zob_err_bad_value);
      return false;
    }
    // The two 8-byte arrays come before the byte array so that both stay aligned. For 10 locals
    // the block has 170 bytes: GOT values from 0, descriptor slots from 80 and TLS kinds from 160.
    auto *block = static_cast<uint8_t *>(zob_alloc_zeroed(input, count * (8 + 8 + 1)));
    if (block == nullptr) return false;
    info->base.local_got = block;
    info->local_tlsdesc_got = reinterpret_cast<int64_t *>(block + count * 8);
    info->local_tls_kinds = block + count * 16;
  }
  arrays->got = static_cast<int64_t *>(info->base.local_got);
  arrays->tlsdesc_got = info->local_tlsdesc_got;
  arrays->tls_kinds = info->local_tls_kinds;
  arrays->count = count;
  return true;
}

bool elf_i386_section_bytes_cacheable(const zob_section *section) {
  const zob_elf_section_info *data = zob_elf_section_data(section);
  // The header's own contents (a string table read early) hold its size;
  // a compressed section's are not the bytes a link reads.
  return data != nullptr && zob_section_compress_state(section) == ZOB_COMPRESS_NONE &&
         data->this_hdr.sh_size >= section->size;
}

// Returns the cached bytes when there are some, otherwise reads the section and caches the result
// if that is allowed. Null stands for an empty section as well as for a failed read, so a caller
// that must tell them apart has to look at the size.
uint8_t *elf_i386_section_bytes(zob *input, zob_section *section) {
  zob_elf_section_info *data = zob_elf_section_data(section);
  if (data == nullptr) return nullptr;
  bool cacheable = elf_i386_section_bytes_cacheable(section);
  if (cacheable && data->this_hdr.contents != nullptr) return data->this_hdr.contents;
  if (section->size == 0) return nullptr;
  // A size no file of this one's length can hold is not read.
  uint64_t file_size = zob_file_size(input);
  // Compressed sections are exempt, because their expanded size may well exceed the length of the
  // file.
  if (file_size != 0 && section->size > file_size &&
      zob_section_compress_state(section) == ZOB_COMPRESS_NONE)
    return nullptr;
  auto *bytes = static_cast<uint8_t *>(zob_alloc(input, section->size));
  if (bytes == nullptr) return nullptr;
  if (!zob_section_get_contents(input, section, bytes, 0, section->size)) return nullptr;
  // Bytes that are not cacheable are read anew at each call and stay in the input's memory.
  if (cacheable) data->this_hdr.contents = bytes;
  return bytes;
}

void elf_i386_merge_indirect(zob_link_job *job, zob_link_symbol *direct,
                             zob_link_symbol *indirect) {
  // Entries of another table carry none of the i386 fields.
  if (elf_i386_job_table(job) == nullptr) {
    _zob_elf_link_merge_indirect(job, direct, indirect);
    return;
  }
  elf_i386_link_entry *d = elf_i386_entry(direct), *i = elf_i386_entry(indirect);
  if (i->dyn_relocs != nullptr) {
    d->dyn_relocs = merge_tallies(i->dyn_relocs, d->dyn_relocs);
    // Cleared because the records now belong to the direct symbol's list; leaving the pointer
    // would count them under both symbols.
    i->dyn_relocs = nullptr;
  }
  bool is_indirect = i->base.base.kind == ZOB_LSYM_INDIRECT;
  // Here `got` is still a reference count. The direct symbol takes over the TLS kind when it has
  // no GOT use of its own, since otherwise its own kind must stand.
  if (is_indirect && d->base.got <= 0) {
    d->tls_type = i->tls_type;
    i->tls_type = TLSK_NONE;
  }
  if (!is_indirect && d->base.dynamic_adjusted) {
    // A weak alias of a symbol already placed carries only its references.
    d->base.referenced_by_shared |= i->base.referenced_by_shared;
    d->base.referenced_by_object |= i->base.referenced_by_object;
    d->base.strong_object_reference |= i->base.strong_object_reference;
    d->base.wants_plt |= i->base.wants_plt;
    d->base.address_compared |= i->base.address_compared;
    return;
  }
  _zob_elf_link_merge_indirect(job, direct, indirect);
}

bool elf_i386_use_in_hash(zob_link_symbol *entry) {
  const zob_elf_link_entry *h = zob_elf_entry(entry);
  // A symbol that has a PLT entry here but is neither defined by an object nor has its address
  // compared is just an import, and a lookup should not find it in this output.
  if (h->plt != -1 && !h->defined_by_object && !h->address_compared) return false;
  return _zob_elf_symbol_goes_in_hash(entry);
}
