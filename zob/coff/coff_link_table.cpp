// The COFF link symbol table: entering an object's external symbols,
// the archive-member test and the link-once decision.
#include <cstdlib>
#include <cstring>

#include "zob/coff/coff_link.h"
#include "zob/link/link_internal.h"

// Fills the link's symbol table from COFF objects and decides which archive members and link-once
// sections take part. Whether a file comes in directly or as a wanted archive member, its raw
// symbols are loaded first and then walked by coff_link_add_symbols. The walk classifies each
// symbol, enters the external ones and stores their entries by raw index in pd->link_entries.
// Link-once sections are settled apart from this, in a table keyed by COMDAT or section name.
zob_name_hash_entry *coff_link_symbol_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                                const char *name) {
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(
        zob_hash_alloc_mem(table, sizeof(coff_link_symbol)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_link_symbol_base_entry(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto *symbol = reinterpret_cast<coff_link_symbol *>(entry);
  symbol->output_index = -1;
  // Class and type both 0 mean that nothing native is recorded yet; note_native tests for that.
  symbol->type = 0;
  symbol->storage_class = 0;
  symbol->aux_count = 0;
  symbol->aux_file = nullptr;
  symbol->aux = nullptr;
  symbol->coff_flags = 0;
  return entry;
}

zob_name_hash_entry *coff_decoration_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                               const char *name) {
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(
        zob_hash_alloc_mem(table, sizeof(coff_tag_merge_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_hash_base_entry(entry, table, name);
  if (entry != nullptr) reinterpret_cast<coff_tag_merge_entry *>(entry)->types = nullptr;
  return entry;
}

bool coff_link_table_setup(coff_link_table *table, zob *z) {
  std::memset(&table->stabs, 0, sizeof table->stabs);
  return zob_link_symbol_table_setup(&table->root, z, coff_link_symbol_entry_new,
                                     sizeof(coff_link_symbol));
}

zob_link_symbol_table *coff_link_table_new(zob *z) {
  auto *table = static_cast<coff_link_table *>(zob_alloc_heap_zeroed(sizeof(coff_link_table)));
  if (table == nullptr) return nullptr;
  if (!coff_link_table_setup(table, z)) {
    std::free(table);
    return nullptr;
  }
  // Callers get the address of root, and coff_link_edit_stabs casts such a pointer back to
  // coff_link_table, so root has to stay the first member.
  return &table->root;
}

namespace {

constexpr uint32_t PE_SECTION_FLAGS = SYM_SECTION_SYM | SYM_GLOBAL;

// The index counts aux entries too, and an entry takes 18 bytes, so index 3 starts at byte 54. The
// caller keeps the index below raw_count.
const uint8_t *raw_entry(zob *z, int64_t index) {
  return pe_data_of(z)->raw_symbols + index * 18;
}

// Where a symbol of the given kind goes and the flags it enters with.
bool section_and_flags(zob *z, coff_sym_kind kind, coff_native_symbol *native,
                       zob_section **section, uint64_t *value, uint32_t *flags) {
  *value = native->value;
  switch (kind) {
    case COFF_KIND_GLOBAL:
      *section = coff_section_for_number(z, native->section_number);
      *flags = SYM_GLOBAL;
      break;
    case COFF_KIND_UNDEFINED:
      *section = &zob_und_section;
      *flags = 0;
      break;
    case COFF_KIND_COMMON:
      *section = &zob_com_section;
      *flags = SYM_GLOBAL;
      break;
    case COFF_KIND_PE_SECTION:
      *section = coff_section_for_number(z, native->section_number);
      *flags = PE_SECTION_FLAGS;
      break;
    default:
      _zob_internal_abort("zob/cofflink", 388, "coff_link_add_symbols");
  }
  // Replaces the flags chosen above. A weak symbol thus loses SYM_GLOBAL, and add_one_entry tests
  // it neither as a section symbol nor as a duplicate constant.
  if (native->storage_class == 127 || native->storage_class == COFF_CLASS_WEAK_EXTERNAL)
    *flags = SYM_WEAK;
  return true;
}

// A PE section symbol already in the table is not entered again.
bool section_symbol_known(zob_link_job *job, zob *z, const char *name) {
  auto *found = reinterpret_cast<coff_link_symbol *>(
      zob_link_symbol_find(job->symbols, name, false, false, false));
  if (found == nullptr) return false;
  if ((found->coff_flags & COFF_LINK_PE_SECTION) == 0 && found->root.kind != ZOB_LSYM_UNDEFINED &&
      found->root.kind != ZOB_LSYM_UNDEFWEAK)
    _zob_error_handler("Warning: symbol `%s' is both section and non-section", name);
  (void)z;
  return true;
}

// A second "??_" constant of the same COMDAT is dropped.
bool duplicate_constant(zob_link_job *job, zob *z, zob_section *section, const char *name) {
  coff_comdat_record *comdat = coff_section_comdat_get(z, section);
  if (comdat == nullptr || comdat->name == nullptr || std::strncmp(name, "??_", 3) != 0 ||
      std::strcmp(name, comdat->name) != 0)
    return false;
  zob_link_symbol *found = zob_link_symbol_find(job->symbols, name, false, false, false);
  if (found == nullptr || found->kind != ZOB_LSYM_DEFINED) return false;
  // The earlier definition must also sit in a COMDAT of this name; if it does not, the new symbol
  // is entered like any other.
  coff_comdat_record *other = coff_section_comdat_get(found->u.def.section->owner,
                                                      found->u.def.section);
  return other != nullptr && other->name != nullptr && std::strcmp(other->name, name) == 0;
}

// The native class, type and aux entries the entry keeps.
bool note_native(zob *z, zob_link_job *job, coff_link_symbol *entry, coff_native_symbol *native,
                 const char *name, int64_t index) {
  const coff_backend_table *backend = coff_backend(z);
  pe_private_data *pd = pe_data_of(z);
  bool defined = coff_defined_kind(&entry->root);
  // Data is taken when the entry is still blank, when the symbol has a section, or when it is
  // common and the entry is not defined. A plain undefined reference (section 0, value 0)
  // therefore cannot overwrite what an earlier symbol recorded.
  if (!((entry->storage_class == 0 && entry->type == 0) || native->section_number != 0 ||
        (native->value != 0 && !defined)))
    return true;
  entry->storage_class = native->storage_class;
  if (native->type != 0) {
    uint32_t old_type = entry->type, new_type = native->type;
    uint32_t old_derived = (old_type & pd->derived_mask) >> pd->derived_shift;
    uint32_t new_derived = (new_type & pd->derived_mask) >> pd->derived_shift;
    uint32_t old_base = old_type & pd->type_mask, new_base = new_type & pd->type_mask;
    // With a base mask of 0xf, a derived mask of 0x30 and a shift of 4, a change from 0x20 to 0x24
    // is silent, since the derived parts match and the old base is 0. A change from 0x4 to 0x24
    // warns, as derived parts 0 and 2 differ.
    if (old_type != 0 && old_type != new_type &&
        (old_derived != new_derived || (old_base != 0 && new_base != 0)))
      _zob_error_handler("Warning: type of symbol `%s' changed from %d to %d in %B", z, name,
                         static_cast<int>(old_type), static_cast<int>(new_type));
    // A type without a base does not replace a known one: 0x24 stays when 0x20 follows it.
    if (new_base != 0 || old_type == 0) entry->type = native->type;
  }
  // Kept because tag indexes in the aux entries count in this file's symbol table; weak_default
  // looks them up there.
  entry->aux_file = z;
  if (native->aux_count != 0) {
    // Taken from the link table's memory and not the file's, because the entry is still needed
    // after the file's symbol tables are released.
    auto *aux = static_cast<coff_aux_record *>(zob_hash_alloc_mem(
        &job->symbols->table, sizeof(coff_aux_record) * native->aux_count));
    if (aux == nullptr) return false;
    for (int i = 0; i < native->aux_count && index + 1 + i < pd->raw_count; ++i)
      backend->aux_entry_in(z, raw_entry(z, index + 1 + i), native->type, native->storage_class,
                            i, native->aux_count, &aux[i]);
    entry->aux_count = native->aux_count;
    entry->aux = aux;
  }
  return true;
}

bool add_one_entry(zob *z, zob_link_job *job, int64_t index, coff_native_symbol *native,
                   coff_link_symbol **entries) {
  const coff_backend_table *backend = coff_backend(z);
  coff_sym_kind kind = backend->classify_symbol_kind(z, native);
  // Returning true without an entry leaves entries[index] null; the section symbols and duplicate
  // constants skipped below do the same.
  if (kind == COFF_KIND_LOCAL) return true;
  char buffer[9];
  const char *name = coff_native_name(z, native, buffer);
  if (name == nullptr) return false;
  // Inline names live in the caller's buffer; other names go with the file
  // unless its tables are kept.
  bool copy = !job->keep_memory || name == buffer;
  zob_section *section;
  uint64_t value;
  uint32_t flags;
  section_and_flags(z, kind, native, &section, &value, &flags);
  if (flags == PE_SECTION_FLAGS && section_symbol_known(job, z, name)) return true;
  if ((flags & SYM_GLOBAL) != 0 && duplicate_constant(job, z, section, name)) return true;
  zob_link_symbol *added = nullptr;
  if (!backend->link_add_one_symbol(job, z, name, flags, section, value, nullptr, copy, false,
                                    &added))
    return false;
  auto *entry = reinterpret_cast<coff_link_symbol *>(added);
  entries[index] = entry;
  if (flags == PE_SECTION_FLAGS) entry->coff_flags |= COFF_LINK_PE_SECTION;
  // Caps the alignment a common symbol may ask for: power 5 with a default of 4 becomes 4, so 16
  // bytes instead of 32.
  if (entry->root.kind == ZOB_LSYM_COMMON && entry->root.u.common.info != nullptr &&
      entry->root.u.common.info->alignment_power > backend->default_alignment_power)
    entry->root.u.common.info->alignment_power = backend->default_alignment_power;
  if (z->target->flavour == job->output->target->flavour &&
      !note_native(z, job, entry, native, name, index))
    return false;
  if (flags == PE_SECTION_FLAGS && entry->aux_count != 0) {
    if (entry->aux_count != 1) _zob_assert_fail("zob/cofflink", 579);
    // A section without a size takes it from the aux entry that note_native has just stored. The
    // undefined and absolute sections are shared, so one file must not change them.
    if (section->size == 0 && section != &zob_und_section && section != &zob_abs_section)
      section->size = entry->aux[0].length;
  }
  return true;
}

bool add_all_entries(zob *z, zob_link_job *job) {
  const coff_backend_table *backend = coff_backend(z);
  pe_private_data *pd = pe_data_of(z);
  // One slot for each raw entry, so that a raw symbol index can be used directly. Slots of aux
  // entries stay null: a symbol at 0 with one aux entry puts the next symbol at 2 and leaves slot
  // 1 empty.
  auto *entries = static_cast<coff_link_symbol **>(
      zob_alloc_zeroed(z, sizeof(coff_link_symbol *) * static_cast<uint64_t>(pd->raw_count)));
  if (entries == nullptr) return false;
  pd->link_entries = entries;
  if (backend->symbol_entry_size != backend->aux_entry_size)
    _zob_assert_fail("zob/cofflink", 349);
  for (int64_t i = 0; i < pd->raw_count;) {
    coff_native_symbol native{};
    backend->symbol_entry_in(z, raw_entry(z, i), &native);
    if (!add_one_entry(z, job, i, &native, entries)) return false;
    i += 1 + native.aux_count;
  }
  return true;
}

}  // namespace

bool coff_link_add_symbols(zob *z, zob_link_job *job) {
  pe_private_data *pd = pe_data_of(z);
  if (pd->raw_count <= 0 || pd->raw_symbols == nullptr) return true;
  bool saved = pd->keep_raw_symbols;
  bool saved_strings = pd->keep_strings;
  // Names and aux entries are read from the raw tables during the walk, so both are held until it
  // ends; the old settings come back on failure too.
  pd->keep_raw_symbols = pd->keep_strings = true;
  bool ok = add_all_entries(z, job) && coff_link_edit_stabs(z, job);
  pd->keep_raw_symbols = saved;
  pd->keep_strings = saved_strings;
  return ok;
}

bool coff_link_take_file(zob *z, zob_link_job *job) {
  if (z->format == zob_format_archive)
    return _zob_link_scan_archive(z, job, coff_link_member_needed);
  if (z->format != zob_format_object) {
    zob_set_error(zob_err_wrong_format);
    return false;
  }
  if (!coff_load_external_symbols(z) || !coff_link_add_symbols(z, job)) return false;
  // Release has to follow the last read of the raw symbols, and if it fails the whole call fails.
  return job->keep_memory || coff_release_symbol_tables(z);
}

namespace {

// The undefined entry a member's symbol would satisfy, or null.
zob_link_symbol *wanted_entry(zob_link_job *job, const char *name) {
  zob_link_symbol *found = zob_link_symbol_find(job->symbols, name, false, false, true);
  // Tried when the full name has no entry at all: "__imp_foo" then answers an undefined "foo", the
  // name six characters in.
  if (found == nullptr && job->auto_import != 0 && std::strncmp(name, "__imp_", 6) == 0)
    found = zob_link_symbol_find(job->symbols, name + 6, false, false, true);
  // A weak undefined entry does not count, so it pulls in no member.
  return found != nullptr && found->kind == ZOB_LSYM_UNDEFINED ? found : nullptr;
}

}  // namespace

bool coff_link_member_needed(zob *member, zob_link_job *job, bool *needed) {
  *needed = false;
  if (!coff_load_external_symbols(member)) return false;
  const coff_backend_table *backend = coff_backend(member);
  pe_private_data *pd = pe_data_of(member);
  zob *file = member;
  for (int64_t i = 0; i < pd->raw_count && pd->raw_symbols != nullptr;) {
    coff_native_symbol native{};
    backend->symbol_entry_in(member, raw_entry(member, i), &native);
    i += 1 + native.aux_count;
    coff_sym_kind kind = backend->classify_symbol_kind(member, &native);
    if (kind != COFF_KIND_GLOBAL && kind != COFF_KIND_COMMON) continue;
    char buffer[9];
    const char *name = coff_native_name(member, &native, buffer);
    if (name == nullptr) return false;
    if (wanted_entry(job, name) == nullptr) continue;
    *needed = true;
    // The hook can put another file in the member's place through the last argument; the code
    // after the loop then loads and enters that file instead.
    if (!_zob_link_call_hook(job, &zob_link_hooks::member_added, member, name, &file))
      return false;
    break;
  }
  if (!*needed) return coff_release_symbol_tables(member);
  if (file != member) {
    if (!job->keep_memory) coff_release_symbol_tables(member);
    if (!coff_load_external_symbols(file)) return false;
  }
  if (!coff_link_add_symbols(file, job)) return false;
  return job->keep_memory || coff_release_symbol_tables(file);
}

// ---------------------------------------------------------------------------
// Link-once sections

namespace {

// The COMDAT name comes first. Failing that, a prefixed name is cut after its next dot, so
// ".wox.linkonce.t.foo" gives "foo", and any other section goes by its full name. The record
// itself is handed back through comdat, null for a file that is not COFF.
const char *linkonce_key(zob *z, zob_section *section, coff_comdat_record **comdat) {
  *comdat = z->target->flavour == zob_flavour_coff ? coff_section_comdat_get(z, section) : nullptr;
  if (*comdat != nullptr && (*comdat)->name != nullptr) return (*comdat)->name;
  constexpr char prefix[] = ".wox.linkonce.";
  constexpr size_t length = sizeof prefix - 1;
  if (std::strncmp(section->name, prefix, length) == 0) {
    const char *dot = std::strchr(section->name + length, '.');
    return dot != nullptr ? dot + 1 : section->name;
  }
  return section->name;
}

}  // namespace

bool coff_linkonce_check(zob *z, zob_section *section, zob_link_job *job) {
  if ((section->flags & SEC_LINK_ONCE) == 0 || (section->flags & SEC_GROUP) != 0) return false;
  coff_comdat_record *comdat;
  const char *key = linkonce_key(z, section, &comdat);
  zob_linkonce_entry *entry = zob_linkonce_table_find(key);
  if (entry != nullptr) {
    for (zob_linkonce_node *node = entry->sections; node != nullptr; node = node->next) {
      zob_section *listed = node->section;
      coff_comdat_record *other = listed->owner->target->flavour == zob_flavour_coff
                                      ? coff_section_comdat_get(listed->owner, listed)
                                      : nullptr;
      bool same_kind = (comdat == nullptr) == (other == nullptr);
      // Different sections can share a key, as ".wox.linkonce.t.foo" and ".wox.linkonce.r.foo" do,
      // so the full names are compared too, and a COMDAT section does not match a plain one. A
      // listed section from a plugin file matches on the key alone.
      if ((same_kind && std::strcmp(section->name, listed->name) == 0) ||
          (listed->owner->flags & ZOB_FILE_PLUGIN) != 0) {
        // The generic rule keeps the head of the list: give it the match.
        zob_linkonce_node one{nullptr, listed};
        // Working on a copy with a one-node list leaves the order of the real list alone; the
        // section is copied back afterwards in case the call replaced it.
        zob_linkonce_entry view = *entry;
        view.sections = &one;
        bool answer = _zob_handle_already_linked(section, &view, job);
        node->section = one.section;
        return answer;
      }
    }
  }
  // A failure here is reported through the hook, and the section still counts as not linked
  // before.
  if (entry == nullptr || !zob_linkonce_table_add(entry, section))
    if (job->hooks != nullptr && job->hooks->print_error != nullptr)
      job->hooks->print_error(job, "%F%P: already_linked_table: %E\n");
  return false;
}
