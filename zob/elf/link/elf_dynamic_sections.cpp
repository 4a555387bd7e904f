// The sections a dynamic link makes in its holder file, the linkage
// symbols at their starts, dynamic tags, and copies placed in `.dynbss`.
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_dynamic_sections.h"

namespace {

// Creates the sections that a dynamic link fills in itself, and grows or fills some of them. The
// back end's description supplies flags, alignments and the choice between .rel and .rela names.
// Results are kept in the link table, where later steps find the GOT, the PLT and the file that
// holds the dynamic sections. Making the PLT also makes the GOT, and the dynamic sections must
// exist before a tag can be appended. Creation functions return false at the first failure.
const zob_elf_backend_info *backend_of(zob *z) { return zob_elf_backend(z); }

uint32_t base_flags(zob *z) { return backend_of(z)->dynamic_section_flags; }
uint32_t word_power(zob *z) { return backend_of(z)->class_ops->file_align_power; }

zob_section *make_section(zob *z, const char *name, uint32_t flags, uint32_t align_power) {
  zob_section *s = zob_section_create_dup_with_flags(z, name, flags);
  if (s != nullptr) s->alignment_power = align_power;
  return s;
}

// A read-only dynamic section aligned to the class's word.
zob_section *make_table(zob *z, const char *name, uint32_t align_power) {
  // Read-only applies to the running program; the linker still writes the contents.
  return make_section(z, name, base_flags(z) | SEC_READONLY, align_power);
}

// For callers that cannot go on without an ELF link table; it records the error, so they only need
// to return failure.
zob_elf_link_table *elf_table_or_fail(zob_link_job *job) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) zob_set_error(zob_err_invalid_op);
  return table;
}

bool make_hash_sections(zob *holder, zob_link_job *job) {
  uint32_t power = word_power(holder);
  if (job->emit_hash) {
    zob_section *s = make_table(holder, ".hash", power);
    if (s == nullptr) return false;
    s->entry_size = backend_of(holder)->class_ops->hash_word_bytes;
  }
  if (job->emit_wox_hash) {
    zob_section *s = make_table(holder, ".wox.hash", power);
    if (s == nullptr) return false;
    // The entry size depends on the class here: 0 for 64-bit files, 4 for the rest.
    s->entry_size = backend_of(holder)->class_ops->address_bits == 64 ? 0 : 4;
  }
  return true;
}

}  // namespace

zob_link_symbol *_zob_elf_define_linkage_symbol(zob *z, zob_link_job *job, zob_section *section,
                                                const char *name) {
  zob_link_symbol *found = zob_link_symbol_find(job->symbols, name, false, false, false);
  // An existing entry is made new again, so that an earlier reference or definition cannot
  // conflict with the linker's own. The entry is reused, not replaced by a second one, which keeps
  // pointers to it valid.
  if (found != nullptr) found->kind = ZOB_LSYM_NEW;
  zob_link_symbol *entry = found;
  if (!_zob_generic_link_add_one_symbol(job, z, name, SYM_GLOBAL, section, 0, nullptr, false,
                                        backend_of(z)->collect_ctors_by_name, &entry))
    return nullptr;
  // Entries outside an ELF link table have none of the fields set below, so the plain definition
  // is all they get.
  if (zob_elf_job_table(job) == nullptr || (entry->flags & ZOB_ELF_LSYM_ELF_ENTRY) == 0)
    return entry;
  zob_elf_link_entry *h = zob_elf_entry(entry);
  h->defined_by_object = true;
  h->seen_outside_elf = false;
  h->type = ZOB_ELF_STT_OBJECT;
  // Visibility is the low two bits of other. Internal is stricter than hidden and is kept;
  // anything else becomes hidden with the upper bits untouched, so 0x83 turns into 0x82.
  if ((h->other & 3u) != ZOB_ELF_VIS_INTERNAL)
    h->other = static_cast<uint8_t>((h->other & ~3u) | ZOB_ELF_VIS_HIDDEN);
  if (backend_of(z)->make_symbol_local_hook != nullptr)
    backend_of(z)->make_symbol_local_hook(job, entry, true);
  return entry;
}

bool _zob_elf_make_got_sections(zob *z, zob_link_job *job) {
  // An input's own `.got` never stands in for the linker's.
  if (zob_linker_section_by_name(z, ".got") != nullptr) return true;
  // Reached only if the file has no linker-made .got yet, so calling this again, directly or
  // through the PLT, creates nothing twice.
  zob_elf_link_table *table = elf_table_or_fail(job);
  if (table == nullptr) return false;
  const zob_elf_backend_info *backend = backend_of(z);
  uint32_t flags = base_flags(z), power = word_power(z);
  zob_section *rel =
      make_table(z, backend->rela_for_plt_and_copy ? ".rela.got" : ".rel.got", power);
  if (rel == nullptr) return false;
  table->got_reloc_section = rel;
  zob_section *got = make_section(z, ".got", flags, power);
  if (got == nullptr) return false;
  table->got_section = got;
  // The reserved header and the _GLOBAL_OFFSET_TABLE_ symbol belong to the last section made:
  // .got.plt where the back end has one, else .got.
  zob_section *last = got;
  if (backend->make_got_plt) {
    zob_section *got_plt = make_section(z, ".got.plt", flags, power);
    if (got_plt == nullptr) return false;
    table->got_plt_section = got_plt;
    last = got_plt;
  }
  // The GOT header the dynamic linker fills in.
  last->size += backend->got_reserved_size;
  if (backend->make_got_symbol) {
    zob_link_symbol *symbol = _zob_elf_define_linkage_symbol(z, job, last, "_GLOBAL_OFFSET_TABLE_");
    if (symbol == nullptr) return false;
    table->got_symbol = zob_elf_entry(symbol);
  }
  return true;
}

bool _zob_elf_make_dynamic_sections(zob *z, zob_link_job *job) {
  zob_elf_link_table *table = elf_table_or_fail(job);
  if (table == nullptr) return false;
  if (table->dynamic_sections_created) return true;
  // The first file to get here becomes the holder unless one was already chosen. The code below
  // uses the holder and not z, since the two can differ.
  if (table->dynamic_holder == nullptr) table->dynamic_holder = z;
  if (table->dynstr_pool == nullptr) {
    table->dynstr_pool = _zob_elf_strpool_create();
    if (table->dynstr_pool == nullptr) return false;
  }
  zob *holder = table->dynamic_holder;
  uint32_t flags = base_flags(holder), power = word_power(holder);
  if (job->executable && make_table(holder, ".interp", 0) == nullptr) return false;
  // Alignments are powers of two: the version table holds 2-byte entries and gets 1, while the
  // string table needs no alignment and gets 0.
  if (make_table(holder, ".wox.version_d", power) == nullptr ||
      make_table(holder, ".wox.version", 1) == nullptr ||
      make_table(holder, ".wox.version_r", power) == nullptr ||
      make_table(holder, ".dynsym", power) == nullptr ||
      make_table(holder, ".dynstr", 0) == nullptr)
    return false;
  // Made without the read-only flag, unlike the tables above.
  zob_section *dynamic = make_section(holder, ".dynamic", flags, power);
  if (dynamic == nullptr) return false;
  zob_link_symbol *symbol = _zob_elf_define_linkage_symbol(holder, job, dynamic, "_DYNAMIC");
  if (symbol == nullptr) return false;
  table->dynamic_symbol = zob_elf_entry(symbol);
  if (!make_hash_sections(holder, job)) return false;
  auto hook = backend_of(holder)->make_dynamic_sections_hook;
  // The hook is required here, unlike most back-end hooks, and its absence fails the link.
  if (hook == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  if (!hook(holder, job)) return false;
  // Set last, so that a partly made set is never taken for a complete one by the planning or by a
  // repeated call.
  table->dynamic_sections_created = true;
  return true;
}

bool _zob_elf_make_plt_sections(zob *z, zob_link_job *job) {
  zob_elf_link_table *table = elf_table_or_fail(job);
  if (table == nullptr) return false;
  const zob_elf_backend_info *backend = backend_of(z);
  uint32_t flags = base_flags(z), power = word_power(z);
  // A PLT that is not loaded from the file loses its code, load and contents flags; an ordinary
  // one gains what executable code in memory needs.
  uint32_t plt_flags = backend->plt_unloaded
                           ? flags & ~(SEC_CODE | SEC_LOAD | SEC_CONTENTS)
                           : flags | SEC_ALLOC | SEC_LOAD | SEC_CODE;
  if (backend->plt_code_only) plt_flags |= SEC_READONLY;
  zob_section *plt = make_section(z, ".plt", plt_flags, backend->plt_align_power);
  if (plt == nullptr) return false;
  table->plt_section = plt;
  if (backend->make_plt_symbol) {
    zob_link_symbol *symbol =
        _zob_elf_define_linkage_symbol(z, job, plt, "_PROCEDURE_LINKAGE_TABLE_");
    if (symbol == nullptr) return false;
    table->plt_symbol = zob_elf_entry(symbol);
  }
  zob_section *plt_rel =
      make_table(z, backend->rela_for_plt_and_copy ? ".rela.plt" : ".rel.plt", power);
  if (plt_rel == nullptr) return false;
  table->plt_reloc_section = plt_rel;
  // Comes after the PLT sections; if the GOT already exists, this does nothing.
  if (!_zob_elf_make_got_sections(z, job)) return false;
  if (!backend->make_dynbss) return true;
  // Holds copies of shared-library variables that the program refers to directly. It takes up
  // memory but has no contents in the file.
  if (make_section(z, ".dynbss", SEC_ALLOC | SEC_MADE_BY_LINKER, 0) == nullptr) return false;
  // Copy relocations belong to executables, so a shared output gets no relocation section for
  // them.
  if (!job->shared &&
      make_table(z, backend->rela_for_plt_and_copy ? ".rela.bss" : ".rel.bss", power) == nullptr)
    return false;
  return true;
}

// Tags land in .dynamic in the order of the calls. With 16-byte entries, the sixth tag is written
// at offset 80 and the size becomes 96.
bool _zob_elf_append_dynamic_tag(zob_link_job *job, uint64_t tag, uint64_t value) {
  zob_elf_link_table *table = elf_table_or_fail(job);
  if (table == nullptr) return false;
  zob *holder = table->dynamic_holder;
  zob_section *dynamic =
      holder == nullptr ? nullptr : zob_linker_section_by_name(holder, ".dynamic");
  if (dynamic == nullptr) {
    _zob_assert_fail(__FILE__, __LINE__);
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // Heap contents, freed with the link table.
  const zob_elf_class_ops *ops = backend_of(holder)->class_ops;
  uint64_t size = dynamic->size + ops->dyn_bytes;
  auto *contents = static_cast<uint8_t *>(zob_resize_heap(dynamic->contents, size));
  if (contents == nullptr) return false;
  zob_elf_dynamic_entry entry{tag, value};
  ops->put_dyn(holder, &entry, contents + dynamic->size);
  // Pointer and size are updated together, and only after the entry has been written into the
  // enlarged block.
  dynamic->contents = contents;
  dynamic->size = size;
  return true;
}

bool _zob_elf_place_copy_in_dynbss(zob_link_symbol *entry, zob_section *dynbss) {
  zob_elf_link_entry *h = zob_elf_entry(entry);
  zob_section *from = entry->u.def.section;
  // Capped at 63 because shifting a 64-bit value by 64 or more is undefined.
  uint32_t power = from->alignment_power < 64 ? from->alignment_power : 63;
  // The loop below ends at the latest when the mask reaches 0. A section power of 4 with the
  // symbol at 0x1008 gives mask 15, which does not fit, then 7, which does, leaving power 3.
  uint64_t mask = (uint64_t{1} << power) - 1;
  // The largest alignment the symbol's address allows, at most its section's.
  while ((entry->u.def.value & mask) != 0) {
    mask >>= 1;
    --power;
  }
  // The alignment of .dynbss only ever rises, so copies placed earlier keep theirs.
  if (dynbss->alignment_power < power) dynbss->alignment_power = power;
  // The copy starts at the current end, rounded up: size 0x15 with mask 7 gives 0x18, and an
  // 8-byte symbol then moves the end to 0x20.
  uint64_t size = dynbss->size;
  if (size > UINT64_MAX - mask)
    size = UINT64_MAX;
  else
    size = (size + mask) & ~mask;
  // From here the symbol itself refers to the copy; its old section and value were needed above
  // and are now gone.
  entry->u.def.section = dynbss;
  entry->u.def.value = size;
  dynbss->size = size + ((entry->flags & ZOB_ELF_LSYM_ELF_ENTRY) != 0 ? h->size : 0);
  return true;
}
