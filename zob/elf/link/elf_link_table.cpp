// The ELF link table: its entries, set-up, and the small symbol operations
// every other ELF link step relies on.
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_eh_frame.h"
#include "zob/elf/link/elf_link_entry_rules.h"
#include "zob/elf/link/elf_link_table.h"

namespace {

// The cast holds only while the name hash sits at the very start of the link table, so nothing may
// be placed ahead of it in the base structures.
zob_elf_link_table *table_of_hash(zob_name_hash *hash) {
  return reinterpret_cast<zob_elf_link_table *>(hash);
}

// A common symbol the link turned into a definition: defined, yet neither
// a regular nor a shared input defined it.
bool common_turned_definition(const zob_elf_link_entry *h) {
  return h->base.kind == ZOB_LSYM_DEFINED && !h->defined_by_object && !h->defined_by_shared;
}

// Asks the backend of the dynamic holder whether the symbol's type counts as code. With no holder,
// a holder that is not ELF or a backend without the hook, the answer is false, and both callers
// then treat the symbol as data.
bool holder_says_code(const zob_elf_link_table *table, const zob_elf_link_entry *h) {
  zob *holder = table->dynamic_holder;
  if (holder == nullptr || !zob_elf_is_elf_file(holder)) return false;
  const zob_elf_backend_info *backend = zob_elf_backend(holder);
  return backend != nullptr && backend->is_code_type_hook != nullptr &&
         backend->is_code_type_hook(h->type);
}

// Adds a use count to another entry and resets the source. A source at or below the initial value
// has nothing to give. A negative target is raised to 0 first, or the sum would come out one
// short: with initial -1, from 2 and to -1, the target ends at 2 and the source at -1.
void move_count(int64_t *from, int64_t *to, int64_t initial) {
  if (*from <= initial) return;
  if (*to < 0) *to = 0;
  *to += *from;
  *from = initial;
}

}  // namespace

zob_name_hash_entry *_zob_elf_link_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                             const char *name) {
  // A non-null entry was allocated by the caller, which lets a maker for a larger entry type run
  // this one on its own memory.
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(zob_hash_alloc_mem(table, sizeof(zob_elf_link_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_link_symbol_base_entry(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto *h = reinterpret_cast<zob_elf_link_entry *>(entry);
  const zob_elf_link_table *owner = table_of_hash(table);
  h->output_index = -1;
  h->dynamic_index = -1;
  // The counts come from the table, so its initial values must be set before the first entry is
  // made.
  h->got = owner->initial_got;
  h->plt = owner->initial_plt;
  // Clears everything from size to the end of this struct. A field declared before size is not
  // covered and needs its own assignment here, and the tail of a larger entry type is left to that
  // type's maker.
  std::memset(reinterpret_cast<uint8_t *>(h) + offsetof(zob_elf_link_entry, size), 0,
              sizeof(zob_elf_link_entry) - offsetof(zob_elf_link_entry, size));
  h->seen_outside_elf = true;
  h->base.flags |= ZOB_ELF_LSYM_ELF_ENTRY;
  return entry;
}

bool _zob_elf_link_table_setup(zob_elf_link_table *table, zob *z, zob_hash_entry_maker maker,
                               uint32_t entry_size, uint32_t kind) {
  const zob_elf_backend_info *backend =
      z != nullptr && z->target != nullptr && z->target->flavour == zob_flavour_elf
          ? zob_elf_backend(z)
          : nullptr;
  // A backend that counts references starts entries at 0, and others start at -1, as does a table
  // set up for a null or non-ELF file.
  int64_t counted = backend != nullptr && backend->refcount_supported ? 1 : 0;
  table->initial_got = table->initial_plt = counted - 1;
  table->initial_got_offset = table->initial_plt_offset = -1;
  // Dynamic indices begin at 1 because ELF reserves symbol 0 as the null symbol.
  table->dynamic_symbol_count = 1;
  bool ok = zob_link_symbol_table_setup(&table->base, z, maker, entry_size);
  table->private_data_kind = kind;
  table->base.kind = ZOB_LINK_TABLE_ELF;
  return ok;
}

zob_link_symbol_table *_zob_elf_link_table_new(zob *z) {
  // Zeroed memory leaves the pool and the other state pointers null, which the destroy function
  // relies on when a link ends early.
  auto *table = static_cast<zob_elf_link_table *>(zob_alloc_heap_zeroed(sizeof(zob_elf_link_table)));
  if (table == nullptr) return nullptr;
  if (!_zob_elf_link_table_setup(table, z, _zob_elf_link_entry_new, sizeof(zob_elf_link_entry),
                                 ZOB_ELF_LINK_KIND_GENERIC)) {
    std::free(table);
    return nullptr;
  }
  return &table->base;
}

// Releases the ELF state before the generic table, since that state is reached through it. The
// dynamic holder must still be open, because its section is looked up here.
void _zob_elf_link_table_destroy(zob_link_symbol_table *base) {
  if (base == nullptr) return;
  if (base->kind == ZOB_LINK_TABLE_ELF) {
    auto *table = reinterpret_cast<zob_elf_link_table *>(base);
    // The tags of the holder's `.dynamic` are the link's heap memory.
    zob_section *dynamic = table->dynamic_holder != nullptr
                               ? zob_linker_section_by_name(table->dynamic_holder, ".dynamic")
                               : nullptr;
    if (dynamic != nullptr) {
      std::free(dynamic->contents);
      // The section outlives this call, so its pointer must not be left on freed memory.
      dynamic->contents = nullptr;
    }
    if (table->dynstr_pool != nullptr) _zob_elf_strpool_destroy(table->dynstr_pool);
    table->dynstr_pool = nullptr;
    _zob_merge_release(table->merge_state);
    table->merge_state = nullptr;
    _zob_elf_eh_state_free(table);
    _zob_elf_gc_free_vtable_records(base);
    _zob_stab_link_release(static_cast<zob_stab_link_info *>(table->stab_state));
    table->stab_state = nullptr;
  }
  _zob_generic_linktab_free(base);
}

void _zob_elf_link_merge_indirect(zob_link_job *job, zob_link_symbol *direct,
                                  zob_link_symbol *indirect) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) return;
  zob_elf_link_entry *d = zob_elf_entry(direct), *i = zob_elf_entry(indirect);
  d->referenced_by_shared |= i->referenced_by_shared;
  d->referenced_by_object |= i->referenced_by_object;
  d->strong_object_reference |= i->strong_object_reference;
  d->non_got_reference |= i->non_got_reference;
  d->wants_plt |= i->wants_plt;
  d->address_compared |= i->address_compared;
  // Any other kind passes on only its reference flags. Counts and the dynamic slot move only when
  // the entry really has become indirect.
  if (i->base.kind != ZOB_LSYM_INDIRECT) return;
  move_count(&i->got, &d->got, table->initial_got);
  move_count(&i->plt, &d->plt, table->initial_plt);
  if (i->dynamic_index == -1) return;
  // The direct entry takes over the indirect one's slot, so its own name reference is given back
  // first. With d at 5 and i at 3, d ends at 3 and i at -1; the symbol count is not lowered.
  if (d->dynamic_index != -1 && table->dynstr_pool != nullptr)
    _zob_elf_strpool_release(table->dynstr_pool, d->dynamic_string);
  d->dynamic_index = i->dynamic_index;
  d->dynamic_string = i->dynamic_string;
  i->dynamic_index = -1;
  i->dynamic_string = 0;
}

void _zob_elf_make_symbol_local(zob_link_job *job, zob_link_symbol *entry, bool forced_local) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) return;
  zob_elf_link_entry *h = zob_elf_entry(entry);
  // An indirect function keeps its PLT entry even when local, as its address is chosen by a
  // resolver at run time.
  if (h->type != ZOB_ELF_STT_WOX_IFUNC) {
    h->plt = table->initial_plt_offset;
    h->wants_plt = false;
  }
  if (!forced_local) return;
  h->made_local = true;
  // Without a dynamic index no string reference is held, so there is none to release.
  if (h->dynamic_index == -1) return;
  h->dynamic_index = -1;
  if (table->dynstr_pool != nullptr) _zob_elf_strpool_release(table->dynstr_pool, h->dynamic_string);
}

bool zob_elf_enter_dynamic_symbol(zob_link_job *job, zob_link_symbol *entry) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  zob_elf_link_entry *h = zob_elf_entry(entry);
  if (h->dynamic_index != -1) return true;
  // A defined hidden or internal symbol becomes local and normally gets no index, yet the call
  // succeeds. True therefore does not prove that dynamic_index is set. Undefined ones go on to get
  // an index.
  if (zob_elf_hidden_or_internal(h) && h->base.kind != ZOB_LSYM_UNDEFINED &&
      h->base.kind != ZOB_LSYM_UNDEFWEAK) {
    h->made_local = true;
    if (!table->relocatable_executable) return true;
  }
  h->dynamic_index = static_cast<int64_t>(table->dynamic_symbol_count++);
  if (table->dynstr_pool == nullptr) {
    table->dynstr_pool = _zob_elf_strpool_create();
    if (table->dynstr_pool == nullptr) return false;
  }
  const char *name = h->base.root.string;
  // The name is cut at the first '@', so "foo@V1" and "foo@@V1" both enter the string table as
  // "foo".
  const char *at = std::strchr(name, '@');
  uint64_t index;
  if (at == nullptr) {
    index = _zob_elf_strpool_intern(table->dynstr_pool, name, false);
  } else {
    // An interned copy of the part before '@'; the entry's own name is
    // never written, it may be a file's read-only string table.
    size_t length = static_cast<size_t>(at - name);
    char *part = static_cast<char *>(zob_alloc_heap(length + 1));
    if (part == nullptr) return false;
    std::memcpy(part, name, length);
    part[length] = '\0';
    index = _zob_elf_strpool_intern(table->dynstr_pool, part, true);
    std::free(part);
  }
  if (index == static_cast<uint64_t>(-1)) return false;
  h->dynamic_string = index;
  return true;
}

void _zob_elf_mark_dynamic_by_list(zob_link_job *job, zob_link_symbol *entry,
                                   const zob_elf_symbol_entry *symbol) {
  if (zob_elf_job_table(job) == nullptr) return;
  zob_elf_link_entry *h = zob_elf_entry(entry);
  if (h->marked_dynamic || job->relocatable) return;
  // The type is the low four bits of st_info: 0x11 is a global binding with type 1, an object. The
  // symbol may be null, and then only the entry's type counts.
  bool object = h->type == ZOB_ELF_STT_OBJECT ||
                (symbol != nullptr && (symbol->st_info & 0xfu) == ZOB_ELF_STT_OBJECT);
  if (job->dynamic_data && object) {
    h->marked_dynamic = true;
    return;
  }
  zob_dynamic_list *list = job->dynamic_list;
  // The list is consulted only while the kind is still ZOB_LSYM_NEW, so this must run before the
  // symbol is resolved. The dynamic_data case above has no such limit.
  if (list != nullptr && list->match != nullptr && h->base.kind == ZOB_LSYM_NEW &&
      list->match(&list->head, nullptr, h->base.root.string) != nullptr)
    h->marked_dynamic = true;
}

bool zob_elf_symbol_is_dynamic(zob_link_symbol *entry, zob_link_job *job,
                               bool protected_not_local) {
  if (entry == nullptr || zob_elf_job_table(job) == nullptr) return false;
  zob_elf_link_entry *h = zob_elf_follow_links(zob_elf_entry(entry), true);
  if (h->dynamic_index == -1 || h->made_local) return false;
  bool local = job->executable || zob_elf_symbolic_binding(h, job);
  if (zob_elf_hidden_or_internal(h)) return false;
  if (zob_elf_visibility(h) == ZOB_ELF_VIS_PROTECTED) {
    if (!protected_not_local || !holder_says_code(zob_elf_job_table(job), h)) local = true;
  }
  // A symbol that the link does not define itself stays dynamic whatever local says. In an
  // executable, one from a shared library with an index gives true, while one defined by an object
  // gives false.
  if (!h->defined_by_object && !common_turned_definition(h)) return true;
  return !local;
}

// A null entry counts as local here. Links are not followed, unlike in zob_elf_symbol_is_dynamic,
// so an indirect entry is judged by its own fields.
bool _zob_elf_binds_locally(zob_link_symbol *entry, zob_link_job *job, bool protected_local) {
  if (entry == nullptr || zob_elf_job_table(job) == nullptr) return true;
  zob_elf_link_entry *h = zob_elf_entry(entry);
  if (zob_elf_hidden_or_internal(h)) return true;
  // This must come before the index test, or an undefined symbol without an index would be
  // reported as local.
  if (!common_turned_definition(h) && !h->defined_by_object) return false;
  if (h->made_local || h->dynamic_index == -1) return true;
  if (job->executable || zob_elf_symbolic_binding(h, job)) return true;
  // In a shared library, a default-visibility definition can be overridden at run time by another
  // module.
  if (zob_elf_visibility(h) == ZOB_ELF_VIS_DEFAULT) return false;
  // Protected data binds locally. For protected code the caller decides, since a function's
  // address may have to equal the one an executable uses.
  if (!holder_says_code(zob_elf_job_table(job), h)) return true;
  return protected_local;
}

void _zob_elf_carry_link_symbol_kind(zob *, zob_link_symbol *to, zob_link_symbol *from) {
  // The flag must be set in both entries, because the ELF fields exist only in entries built by
  // the ELF maker.
  if ((to->flags & from->flags & ZOB_ELF_LSYM_ELF_ENTRY) == 0) return;
  zob_elf_link_entry *d = zob_elf_entry(to), *s = zob_elf_entry(from);
  d->type = s->type;
  d->target_internal = s->target_internal;
}
