// The version sections of a dynamic link: the output's own version
// definitions (.wox.version_d) and the versions it needs of its libraries
// (.wox.version_r).  Their string fields hold .dynstr pool indexes until the
// pool is laid out.
#include <cstring>

#include "utility/file_names.h"
#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_dynamic_plan.h"
#include "zob/elf/link/elf_link_entry_rules.h"
#include "zob/elf/link/elf_symbol_versions.h"

namespace {

// Sizes of the records as stored, not of the C++ structs. The sizing loops and the writers must
// agree on them, since the buffers are allocated to the exact total.
constexpr uint32_t def_bytes = 20, aux_bytes = 8, need_bytes = 16, need_aux_bytes = 16;
constexpr uint16_t ver_flg_base = 1, ver_flg_weak = 2;

uint32_t count_dependencies(const zob_version_node *node) {
  uint32_t n = 0;
  for (const zob_version_dependency *d = node->dependencies; d != nullptr; d = d->next) n++;
  return n;
}

// An absolute global symbol named for a version, made dynamic; null on
// failure.
zob_elf_link_entry *define_version_symbol(zob_link_job *job, zob *holder, const char *name,
                                          zob_version_node *node) {
  zob_link_symbol *place = nullptr;
  if (!_zob_generic_link_add_one_symbol(job, holder, name, SYM_GLOBAL, &zob_abs_section, 0,
                                        nullptr, true, false, &place) ||
      place == nullptr)
    return nullptr;
  zob_elf_link_entry *h = zob_elf_entry(place);
  // With this flag cleared, later settling does not treat the symbol as one from a non-ELF reader.
  // Type, version and regular definition are filled in by hand because no ELF input supplies them.
  h->seen_outside_elf = false;
  h->defined_by_object = true;
  h->type = ZOB_ELF_STT_OBJECT;
  h->version = node;
  if (!zob_elf_enter_dynamic_symbol(job, place)) return nullptr;
  return h;
}

// The pool index naming a version symbol, with one more hold.
uint64_t held_name(zob_elf_link_table *table, zob_elf_link_entry *h) {
  if (h->dynamic_index != -1) {
    _zob_elf_strpool_hold(table->dynstr_pool, h->dynamic_string);
    return h->dynamic_string;
  }
  // A hidden definition has no dynamic string of its own.
  return _zob_elf_strpool_intern(table->dynstr_pool, h->base.root.string, false);
}

// Writes records back to back and moves its position on by the stored size. It has no bounds
// check: the caller must have sized the buffer for the same sequence of calls.
struct def_writer {
  zob *holder;
  uint8_t *bytes;
  uint64_t at;
  void definition(uint16_t flags, uint16_t index, uint16_t count, uint32_t hash, uint32_t aux,
                  uint32_t next) {
    zob_elf_version_def d{};
    d.vd_version = 1;
    d.vd_flags = flags;
    d.vd_ndx = index;
    d.vd_cnt = count;
    d.vd_hash = hash;
    d.vd_aux = aux;
    d.vd_next = next;
    _zob_elf_store_verdef(holder, &d, bytes + at);
    at += def_bytes;
  }
  void name(uint64_t string, uint32_t next) {
    zob_elf_version_def_aux a{};
    a.vda_name = static_cast<uint32_t>(string);
    a.vda_next = next;
    _zob_elf_store_verdaux(holder, &a, bytes + at);
    at += aux_bytes;
  }
};

// Looks at the given node alone and does not search on; an unnumbered node ends the list for the
// writers.
zob_version_node *first_numbered(zob_version_node *node) {
  return node != nullptr && node->version != 0 ? node : nullptr;
}

bool write_nodes(zob_link_job *job, zob_elf_link_table *table, def_writer &w,
                 zob_version_node *nodes, bool with_default) {
  zob *holder = table->dynamic_holder;
  for (zob_version_node *node = nodes; node != nullptr; node = node->next) {
    // Numbered nodes must come in one run. The sizing loop stops at the same place, so the bytes
    // reserved match what is written here.
    if (node->version == 0) {
      if (node->next != nullptr) _zob_assert_fail(__FILE__, __LINE__);
      break;
    }
    zob_elf_version_node_info *info = _zob_elf_version_node_info(job->output, node);
    if (info == nullptr) return false;
    zob_elf_link_entry *h = define_version_symbol(job, holder, node->name, node);
    if (h == nullptr) return false;
    uint32_t deps = count_dependencies(node);
    // A node with no patterns that no symbol has used is only a name in the hierarchy, which the
    // weak flag records.
    bool weak = node->globals.list == nullptr && node->locals.list == nullptr && !info->used;
    bool more = first_numbered(node->next) != nullptr;
    // Index 1 is the base definition and 2 the default one, if made, so node 1 gets index 2 or 3.
    // The next definition lies past this record and its names: with one dependency that is 20 + 8
    // * 2 = 36 bytes on.
    w.definition(weak ? ver_flg_weak : 0,
                 static_cast<uint16_t>(node->version + (with_default ? 2 : 1)),
                 static_cast<uint16_t>(deps + 1), zob_elf_sysv_hash(node->name), def_bytes,
                 more ? def_bytes + aux_bytes * (deps + 1) : 0);
    uint64_t name = held_name(table, h);
    if (name == ZOB_ELF_STRPOOL_FAILED) return false;
    // Kept for nodes further on that depend on this one.
    info->name_index = static_cast<uint32_t>(name);
    w.name(name, deps != 0 ? aux_bytes : 0);
    for (zob_version_dependency *d = node->dependencies; d != nullptr; d = d->next) {
      uint64_t needed = 0;
      const auto *needed_info =
          d->node != nullptr ? static_cast<zob_elf_version_node_info *>(d->node->link_support)
                             : nullptr;
      // A dependency has a name index only once its own node has been written, so nodes should
      // come after those they depend on; otherwise the name is stored as 0.
      if (needed_info != nullptr && needed_info->name_index != UINT32_MAX) {
        needed = needed_info->name_index;
        _zob_elf_strpool_hold(table->dynstr_pool, needed);
      }
      w.name(needed, d->next != nullptr ? aux_bytes : 0);
    }
  }
  return true;
}

}  // namespace

bool _zob_elf_build_version_definitions(zob *output, zob_link_job *job, uint64_t soname_index,
                                        uint32_t *definitions) {
  *definitions = 0;
  zob_elf_link_table *table = zob_elf_job_table(job);
  zob *holder = table->dynamic_holder;
  zob_section *s = _zob_elf_made_section_or_fail(holder, ".wox.version_d");
  if (s == nullptr) return false;
  if (table->dynstr_pool == nullptr) table->dynstr_pool = _zob_elf_strpool_create();
  if (table->dynstr_pool == nullptr) return false;
  zob_version_node *nodes = job->version_info;
  // An unnamed leading node only sorts symbols into global and local and defines no version, so it
  // is passed over.
  if (nodes != nullptr && nodes->version == 0) nodes = nodes->next;
  bool with_default = job->create_default_version;
  if (nodes == nullptr && !with_default) {
    s->flags |= SEC_EXCLUDE;
    zob_elf_info(output)->verdef_count = 0;
    return true;
  }
  // The base and default definitions share one name record, hence a single aux_bytes here. Each
  // node then takes a definition, its own name and one name per dependency.
  uint64_t size = def_bytes + aux_bytes + (with_default ? def_bytes : 0);
  uint32_t count = with_default ? 2 : 1;
  for (zob_version_node *node = nodes; node != nullptr && node->version != 0; node = node->next) {
    size += def_bytes + aux_bytes * (count_dependencies(node) + 1);
    count++;
  }
  auto *bytes = static_cast<uint8_t *>(zob_alloc_zeroed(holder, size));
  if (bytes == nullptr) return false;
  s->contents = bytes;
  s->size = size;

  const char *name = nullptr;
  uint64_t name_index = ZOB_ELF_STRPOOL_FAILED;
  // The output's soname names the base definition if its pool index is usable; otherwise the file
  // name without its directories does.
  if (soname_index != ZOB_ELF_STRPOOL_FAILED && soname_index != 0 &&
      soname_index < table->dynstr_pool->count) {
    name_index = soname_index;
    name = table->dynstr_pool->entries[soname_index]->root.string;
    _zob_elf_strpool_hold(table->dynstr_pool, name_index);
  } else {
    name = file_base_name(output->filename);
    name_index = _zob_elf_strpool_intern(table->dynstr_pool, name, true);
    if (name_index == ZOB_ELF_STRPOOL_FAILED) return false;
  }
  uint32_t hash = zob_elf_sysv_hash(name);
  def_writer w{holder, bytes, 0};
  bool follow = first_numbered(nodes) != nullptr;
  // With a default version the layout is base at 0, default at 20 and the shared name at 40, so
  // the base points 40 ahead for its name and 20 ahead for the next definition. Without one, the
  // name is at 20 and the first node at 28.
  w.definition(ver_flg_base, 1, 1, hash, with_default ? 2 * def_bytes : def_bytes,
               with_default ? def_bytes : def_bytes + aux_bytes);
  if (with_default) {
    if (define_version_symbol(job, holder, name, nullptr) == nullptr) return false;
    // From offset 20, the name is 20 ahead at 40, and the first node 28 ahead at 48.
    w.definition(0, 2, 1, hash, def_bytes, follow ? def_bytes + aux_bytes : 0);
  }
  w.name(name_index, 0);
  if (!write_nodes(job, table, w, nodes, with_default)) return false;
  if (!_zob_elf_append_dynamic_tag(job, ZOB_DT_VERDEF, 0) ||
      !_zob_elf_append_dynamic_tag(job, ZOB_DT_VERDEFNUM, count))
    return false;
  zob_elf_info(output)->verdef_count = count;
  *definitions = count;
  return true;
}

bool _zob_elf_build_version_needs(zob *output, zob_link_job *job, uint32_t definitions) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  zob *holder = table->dynamic_holder;
  zob_section *s = _zob_elf_made_section_or_fail(holder, ".wox.version_r");
  if (s == nullptr) return false;
  if (table->dynstr_pool == nullptr) table->dynstr_pool = _zob_elf_strpool_create();
  if (table->dynstr_pool == nullptr) return false;
  // The definition count must be final before this walk, because the needed versions are numbered
  // after the definitions.
  zob_elf_version_need_walk walk{job, definitions != 0 ? definitions : 1, false};
  zob_link_symbol_walk(job->symbols, _zob_elf_collect_version_needs, &walk);
  // The walk also stops early on a failed allocation, so the flag is checked before the half-built
  // list is used.
  if (walk.failed) return false;
  zob_elf_file_info *info = zob_elf_info(output);
  uint64_t size = 0;
  uint32_t records = 0;
  for (zob_elf_version_need *n = info->verneeds; n != nullptr; n = n->next_need) {
    records++;
    size += need_bytes;
    for (zob_elf_version_need_aux *a = n->first_entry; a != nullptr; a = a->next)
      size += need_aux_bytes;
  }
  info->verneed_count = records;
  if (records == 0) {
    s->flags |= SEC_EXCLUDE;
    return true;
  }
  auto *bytes = static_cast<uint8_t *>(zob_alloc_zeroed(holder, size));
  if (bytes == nullptr) return false;
  s->contents = bytes;
  s->size = size;
  uint64_t at = 0;
  for (zob_elf_version_need *n = info->verneeds; n != nullptr; n = n->next_need) {
    uint16_t count = 0;
    for (zob_elf_version_need_aux *a = n->first_entry; a != nullptr; a = a->next) count++;
    // The name stored here should match the library's needed entry, so its soname is preferred and
    // the bare file name stands in when there is none.
    const char *file = zob_elf_is_elf_file(n->owner) ? zob_elf_info(n->owner)->soname : nullptr;
    if (file == nullptr) file = file_base_name(n->owner->filename);
    uint64_t file_index = _zob_elf_strpool_intern(table->dynstr_pool, file, true);
    if (file_index == ZOB_ELF_STRPOOL_FAILED) return false;
    zob_elf_version_need record{};
    record.vn_version = 1;
    record.vn_cnt = count;
    record.vn_file = static_cast<uint32_t>(file_index);
    record.vn_aux = need_bytes;
    // Skips this record and its entries: with two versions needed, the next library's record
    // starts 16 * 3 = 48 bytes on. The last one stores 0 to end the chain.
    record.vn_next = n->next_need != nullptr ? need_bytes * (count + 1u) : 0;
    _zob_elf_store_verneed(holder, &record, bytes + at);
    at += need_bytes;
    for (zob_elf_version_need_aux *a = n->first_entry; a != nullptr; a = a->next) {
      uint64_t name = _zob_elf_strpool_intern(table->dynstr_pool, a->name, true);
      if (name == ZOB_ELF_STRPOOL_FAILED) return false;
      zob_elf_version_need_aux entry{};
      entry.vna_hash = zob_elf_sysv_hash(a->name);
      entry.vna_flags = a->vna_flags;
      entry.vna_other = a->vna_other;
      entry.vna_name = static_cast<uint32_t>(name);
      entry.vna_next = a->next != nullptr ? need_aux_bytes : 0;
      _zob_elf_store_vernaux(holder, &entry, bytes + at);
      at += need_aux_bytes;
    }
  }
  // The second tag counts libraries, not the versions needed from them.
  return _zob_elf_append_dynamic_tag(job, ZOB_DT_VERNEED, 0) &&
         _zob_elf_append_dynamic_tag(job, ZOB_DT_VERNEEDNUM, records);
}
