// How a symbol of an ELF input meets the entry the link table already holds
// for its name: which definition stays, how shared common-like data meets
// commons, when type and size changes pass, and thread-local clashes.
#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_add_symbols.h"

namespace {

// Settles what happens when an input's symbol meets an existing entry of the same name. The
// resolver finds or creates the entry, follows aliases to the real one, notes where the old side
// came from and then runs an ordered chain of cases, whose early returns keep later cases from
// seeing a settled clash. The answer travels back in the clash flags and in the caller's section
// and value, which may be rewritten. The entry itself may be reset to undefined or have its alias
// direction reversed, so that a regular definition can replace a shared one.
uint8_t visibility_of(uint8_t other) { return other & 3u; }

bool hidden_or_internal(uint8_t v) {
  return v == ZOB_ELF_VIS_INTERNAL || v == ZOB_ELF_VIS_HIDDEN;
}

// An untyped symbol is never code, and without a backend hook nothing is.
bool is_code(const zob_elf_backend_info *backend, unsigned type) {
  return type != ZOB_ELF_STT_NOTYPE && backend->is_code_type_hook != nullptr &&
         backend->is_code_type_hook(type);
}

bool undefined_kind(zob_link_symbol_kind k) {
  return k == ZOB_LSYM_UNDEFINED || k == ZOB_LSYM_UNDEFWEAK;
}

// The kinds for which u.def is the union member in use.
bool defined_kind(zob_link_symbol_kind k) {
  return k == ZOB_LSYM_DEFINED || k == ZOB_LSYM_DEFWEAK;
}

// Where the entry's old definition or reference came from.
struct old_side {
  zob *file = nullptr;
  zob_section *section = nullptr;
  uint32_t alignment = 0;
};

// The union is read according to kind, as only the matching member means anything. Other kinds,
// such as a new entry, leave the result empty.
old_side old_side_of(zob_link_symbol *h) {
  old_side o;
  switch (h->kind) {
    case ZOB_LSYM_UNDEFINED:
    case ZOB_LSYM_UNDEFWEAK:
      o.file = h->u.undef.referrer;
      break;
    case ZOB_LSYM_DEFINED:
    case ZOB_LSYM_DEFWEAK:
      o.section = h->u.def.section;
      o.file = o.section != nullptr ? o.section->owner : nullptr;
      break;
    case ZOB_LSYM_COMMON:
      // A common without its info block yields no section, and therefore no file either.
      if (h->u.common.info != nullptr) {
        o.section = h->u.common.info->section;
        o.alignment = h->u.common.info->alignment_power;
      }
      o.file = o.section != nullptr ? o.section->owner : nullptr;
      break;
    default:
      break;
  }
  return o;
}

bool plugin_file(const zob *z) { return z != nullptr && (z->flags & ZOB_FILE_PLUGIN) != 0; }

// The thread-local side first: the texts name it, then the other side.
bool report_tls_clash(zob *input, zob_section *section, bool newdef, bool new_tls,
                      const old_side &old, bool olddef, const char *name) {
  // The caller comes here only when exactly one side is thread-local, so new_tls false means that
  // the old side is.
  zob *tls_file = new_tls ? input : old.file;
  zob_section *tls_section = new_tls ? section : old.section;
  bool tls_def = new_tls ? newdef : olddef;
  zob *other_file = new_tls ? old.file : input;
  zob_section *other_section = new_tls ? old.section : section;
  bool other_def = new_tls ? olddef : newdef;
  if (tls_def && other_def)
    _zob_error_handler("%s: TLS definition in %B section %A mismatches non-TLS definition in %B section %A",
                       tls_file, tls_section, other_file, other_section, name);
  else if (tls_def)
    _zob_error_handler("%s: TLS definition in %B section %A mismatches non-TLS reference in %B",
                       tls_file, tls_section, other_file, name);
  else if (other_def)
    _zob_error_handler("%s: TLS reference in %B mismatches non-TLS definition in %B section %A",
                       tls_file, other_file, other_section, name);
  else
    _zob_error_handler("%s: TLS reference in %B mismatches non-TLS reference in %B", tls_file,
                       other_file, name);
  zob_set_error(zob_err_bad_value);
  return false;
}

void make_local(zob_link_job *job, const zob_elf_backend_info *backend, zob_elf_link_entry *h) {
  if (backend->make_symbol_local_hook != nullptr)
    backend->make_symbol_local_hook(job, &h->base, true);
}

void merge_into(zob_link_job *job, const zob_elf_backend_info *backend, zob_link_symbol *direct,
                zob_link_symbol *indirect) {
  if (backend->merge_indirect_symbol_hook != nullptr)
    backend->merge_indirect_symbol_hook(job, direct, indirect);
}

// Overwrites the union of from, so whatever is still needed from it must be copied out first.
void point_at(zob_link_symbol *from, zob_link_symbol *to) {
  from->kind = ZOB_LSYM_INDIRECT;
  from->u.alias.link = to;
  from->u.alias.warning = nullptr;
}

// A regular definition with non-default visibility takes the place of the
// shared one: the entry loses every dynamic state.
void forget_shared(zob_link_job *job, const zob_elf_backend_info *backend, zob_elf_link_entry *h,
                   bool protected_new) {
  // A protected symbol stays visible to shared objects, so it keeps its reference from them and is
  // not made local.
  if (protected_new) {
    h->referenced_by_shared = true;
  } else {
    make_local(job, backend, h);
    // Cleared after the hook has run, so that whatever the hook left in this flag does not
    // survive.
    h->made_local = false;
    h->referenced_by_shared = false;
  }
  // Size and type described the shared definition and would otherwise be compared with the new
  // one.
  h->size = 0;
  h->type = 0;
  h->defined_by_shared = false;
}

bool drop_shared_definition(zob *input, zob_link_job *job, const zob_elf_backend_info *backend,
                            zob_elf_link_entry *hi, zob_elf_link_entry *h, bool protected_new) {
  // The name was found through an alias. If an object refers to the real entry, the alias takes
  // over its contents and the direction is reversed; in either case the work goes on with the
  // entry found by name.
  if (hi->base.kind == ZOB_LSYM_INDIRECT) {
    if (h->referenced_by_object) {
      // Kind and union are copied before point_at overwrites them.
      hi->base.kind = h->base.kind;
      hi->base.u = h->base.u;
      point_at(&h->base, &hi->base);
      merge_into(job, backend, &hi->base, &h->base);
      forget_shared(job, backend, h, protected_new);
    }
    h = hi;
  }
  zob_link_symbol_table *table = job->symbols;
  // The last entry of the undefined list has no successor, so the tail must be checked as well. An
  // entry on the list stays undefined; one that is not goes back to new.
  bool listed = h->base.undefined_next != nullptr || table->undefined_tail == &h->base;
  if (listed) {
    h->base.kind = ZOB_LSYM_UNDEFINED;
    h->base.u.undef.referrer = input;
  } else {
    h->base.kind = ZOB_LSYM_NEW;
    h->base.u.undef.referrer = nullptr;
  }
  forget_shared(job, backend, h, protected_new);
  return true;
}

// A versioned shared symbol now met by a regular definition: the plain
// name's entry takes the definition, the versioned one points at it.
void flip(zob_link_job *job, const zob_elf_backend_info *backend, zob_elf_link_entry *hi,
          zob_elf_link_entry *h) {
  hi->base.kind = h->base.kind;
  // Copying only the referrer is enough because both callers run make_undefined on h first; with
  // another kind the rest of the union would be lost.
  hi->base.u.undef.referrer = h->base.u.undef.referrer;
  point_at(&h->base, &hi->base);
  merge_into(job, backend, &hi->base, &h->base);
  // The shared object's definition no longer counts, but its interest in the name does, and is
  // carried over as a reference.
  if (h->defined_by_shared) {
    h->defined_by_shared = false;
    hi->referenced_by_shared = true;
  }
}

// With the old definition gone, the regular one can be entered as if the name had only been
// referred to.
void make_undefined(zob_elf_link_entry *h, zob *referrer) {
  h->base.kind = ZOB_LSYM_UNDEFINED;
  h->base.u.undef.referrer = referrer;
}

// A missing hook counts as consent; a false return from it makes the resolver fail.
bool call_duplicate_common(zob_link_job *job, zob_link_symbol *h, zob *input, uint64_t size) {
  if (job->hooks == nullptr || job->hooks->duplicate_common == nullptr) return true;
  return job->hooks->duplicate_common(job, h, input, ZOB_LSYM_COMMON, size);
}

// Without a backend rule the two targets must be the very same object. With no output yet there is
// nothing to disagree with.
bool compatible(zob *input, zob_link_job *job, const zob_elf_backend_info *backend) {
  if (job->output == nullptr) return true;
  if (backend->reloc_target_compatible == nullptr) return input->target == job->output->target;
  return backend->reloc_target_compatible(input->target, job->output->target);
}

}  // namespace

// Follows indirect and warning links to the entry that holds the real state. The limit of 1 << 20
// steps ends the walk even if the links form a loop, and a link that is null returns the entry
// holding it.
zob_link_symbol *zob_elf_real_entry(zob_link_symbol *entry) {
  for (int steps = 0; entry != nullptr && steps < 1 << 20; ++steps) {
    if (entry->kind != ZOB_LSYM_INDIRECT && entry->kind != ZOB_LSYM_WARNING) return entry;
    if (entry->u.alias.link == nullptr) return entry;
    entry = entry->u.alias.link;
  }
  return entry;
}

// False reports a failure, such as a thread-local mismatch or a refusal by a hook. A symbol that
// should merely be ignored returns true with skip set.
bool _zob_elf_resolve_symbol_clash(zob *input, zob_link_job *job, const char *name,
                                   zob_elf_symbol_entry *symbol, zob_section **section,
                                   uint64_t *value, zob_elf_clash *clash,
                                   uint32_t *old_alignment) {
  clash->skip = false;
  clash->override_old = false;
  // Only references go through the wrapping lookup; a definition is entered under its own name.
  zob_link_symbol *found =
      *section == &zob_und_section
          ? zob_link_symbol_find_wrapped(input, job, name, true, false, false)
          : zob_link_symbol_find(job->symbols, name, true, false, false);
  if (found == nullptr) return false;
  clash->entry = found;
  zob_link_symbol *real = zob_elf_real_entry(found);
  old_side old = old_side_of(real);
  if (real->kind == ZOB_LSYM_COMMON && old_alignment != nullptr) *old_alignment = old.alignment;
  // A file already filled in by the caller is kept.
  if (clash->old_file == nullptr) clash->old_file = old.file;
  bool oldweak = real->kind == ZOB_LSYM_DEFWEAK || real->kind == ZOB_LSYM_UNDEFWEAK;
  clash->old_weak = oldweak;

  // The rest reads and writes ELF entries.
  zob_elf_link_table *table = zob_elf_job_table(job);
  const zob_elf_backend_info *backend = zob_elf_backend(input);
  // Without this flag the entry is not of the larger ELF type and must not be cast to it. The
  // entry, old file and old weakness have been reported by now.
  if (table == nullptr || (real->flags & ZOB_ELF_LSYM_ELF_ENTRY) == 0) return true;
  if (!compatible(input, job, backend)) return true;
  zob_elf_link_entry *hi = zob_elf_entry(found), *h = zob_elf_entry(real);
  _zob_elf_mark_dynamic_by_list(job, &h->base, symbol);

  bool newdyn = (input->flags & DYNAMIC) != 0;
  // What shared inputs do with the name is recorded on both the entry found and the real one,
  // before any case can return.
  if (newdyn) {
    if (*section == &zob_und_section) {
      if (zob_elf_binding_of(symbol) != ZOB_ELF_STB_WEAK)
        h->strong_shared_reference = hi->strong_shared_reference = true;
    } else {
      h->shared_definition_seen = hi->shared_definition_seen = true;
    }
  }
  // A fresh entry has nothing to clash with, so the cases below can rely on an older side.
  if (h->base.kind == ZOB_LSYM_NEW) {
    h->seen_outside_elf = false;
    return true;
  }

  uint8_t new_type = zob_elf_type_of(symbol);
  // Commons are neither definitions nor references here; new_common follows them separately.
  bool newdef = *section != &zob_und_section && !zob_elf_is_common_like_section(*section);
  bool newweak = zob_elf_binding_of(symbol) == ZOB_ELF_STB_WEAK;
  bool newfunc = is_code(backend, new_type);
  // If the old side has no file, the dynamic flag on its section's own symbol decides.
  bool olddyn = old.file != nullptr
                    ? (old.file->flags & DYNAMIC) != 0
                    : old.section != nullptr && old.section->symbol != nullptr &&
                          (old.section->symbol->flags & SYM_DYNAMIC) != 0;
  zob_link_symbol_kind kind = h->base.kind;
  bool olddef = !undefined_kind(kind) && kind != ZOB_LSYM_COMMON;
  bool oldfunc = is_code(backend, h->type);
  bool new_common = zob_elf_is_common_like_section(*section);

  // An input that meets its own earlier symbol with a weak side is no clash, unless it is a shared
  // input and a regular object defines the name.
  if (old.file == input && (newweak || oldweak) && (!newdyn || !h->defined_by_object))
    return true;

  // A default-version name whose type disagrees with a regular definition.
  if (old_alignment == nullptr && !job->shared && !job->export_dynamic &&
      !h->referenced_by_shared && newdyn && newdef && !olddyn &&
      (defined_kind(kind) || kind == ZOB_LSYM_COMMON) && new_type != ZOB_ELF_STT_NOTYPE &&
      h->type != ZOB_ELF_STT_NOTYPE && new_type != h->type && !(newfunc && oldfunc)) {
    clash->skip = true;
    return true;
  }

  // An entry from a plugin file is not held to its type, so it also escapes the thread-local test
  // that follows.
  if (plugin_file(old.file)) {
    clash->type_change_ok = true;
  } else if (old.file != nullptr &&
             (new_type == ZOB_ELF_STT_TLS) != (h->type == ZOB_ELF_STT_TLS)) {
    return report_tls_clash(input, *section, newdef, new_type == ZOB_ELF_STT_TLS, old, olddef,
                            name);
  }

  uint8_t new_visibility = visibility_of(symbol->st_other);
  // A regular side with restricted visibility does not yield to a shared definition, which is
  // skipped and kept only as a reference. Protected symbols are still exported and therefore need
  // a dynamic table entry.
  if (newdyn && visibility_of(h->other) != ZOB_ELF_VIS_DEFAULT && *section != &zob_und_section) {
    clash->skip = true;
    h->referenced_by_shared = hi->referenced_by_shared = true;
    if (visibility_of(h->other) == ZOB_ELF_VIS_PROTECTED)
      return zob_elf_enter_dynamic_symbol(job, &h->base);
    return true;
  }
  // The opposite order of arrival: the shared definition came first and gives way. This applies to
  // a mere reference too, as only visibility is tested.
  if (!newdyn && new_visibility != ZOB_ELF_VIS_DEFAULT && h->defined_by_shared)
    return drop_shared_definition(input, job, backend, hi, h,
                                  new_visibility == ZOB_ELF_VIS_PROTECTED);

  // Weakness does not count between a regular and a shared definition: a weak regular one still
  // beats a strong shared one. The two lines cover both orders of arrival, and clash->old_weak
  // keeps its earlier value.
  if (newdef && !newdyn && olddyn) newweak = false;
  if (olddef && newdyn) oldweak = false;

  bool h_undefined = undefined_kind(kind);
  if ((newfunc && oldfunc) || oldweak || newweak || (newdef && h_undefined))
    clash->type_change_ok = true;
  if (clash->type_change_ok || h_undefined) clash->size_change_ok = true;

  // Data that takes memory but has no file contents, with a size and no weakness, may have been a
  // common when the shared object was linked, so it is matched with commons by size. The next test
  // asks the same of the old side.
  bool newdyncommon = newdyn && newdef && !newweak && ((*section)->flags & SEC_ALLOC) != 0 &&
                      ((*section)->flags & SEC_LOAD) == 0 && symbol->st_size != 0 && !newfunc;
  bool olddyncommon = olddyn && olddef && kind == ZOB_LSYM_DEFINED && h->defined_by_shared &&
                      old.section != nullptr && (old.section->flags & SEC_ALLOC) != 0 &&
                      (old.section->flags & SEC_LOAD) == 0 && h->size != 0 && !oldfunc;

  if (backend->symbol_merge_ok_hook != nullptr &&
      !backend->symbol_merge_ok_hook(&h->base, symbol, section, newdef, olddef, old.file,
                                     old.section))
    return false;
  // The hook gets the section by address and may change it, so this is worked out again.
  new_common = zob_elf_is_common_like_section(*section);

  // Two shared objects disagree on the size, and the larger is kept: 40 against 64 leaves 64.
  if (olddyncommon && newdyncommon && symbol->st_size != h->size) {
    if (!call_duplicate_common(job, &h->base, input, symbol->st_size)) return false;
    if (symbol->st_size > h->size) h->size = symbol->st_size;
    clash->size_change_ok = true;
  }

  // An existing definition wins over a later shared one, and a common wins over a shared symbol
  // that is weak or code. Replacing the section with the undefined one turns the newcomer into a
  // plain reference.
  if (newdyn && newdef && (olddef || (kind == ZOB_LSYM_COMMON && (newweak || newfunc)))) {
    clash->override_old = true;
    newdef = false;
    newdyncommon = false;
    *section = &zob_und_section;
    clash->size_change_ok = true;
    if (kind == ZOB_LSYM_COMMON) clash->type_change_ok = true;
    return true;
  }

  // The shared data is passed on as a common. A common carries its size in the value, so the size
  // replaces the address there.
  if (newdyncommon && kind == ZOB_LSYM_COMMON) {
    clash->override_old = true;
    *value = symbol->st_size;
    *section = backend->common_home_section_hook != nullptr
                   ? backend->common_home_section_hook(old.section)
                   : &zob_com_section;
    clash->size_change_ok = true;
    if (newdyn) return true;
  }

  if (newdef && olddef && newweak) {
    // A weak newcomer loses to the existing definition, except that a real file's symbol may
    // replace one from a plugin file. Its visibility is merged even when the symbol is skipped.
    if (!(plugin_file(old.file) && !plugin_file(input))) clash->skip = true;
    _zob_elf_merge_visibility(input, &h->base, symbol, true, newdyn);
    // An index other than -1 means the symbol is already in the dynamic table, which the merged
    // visibility may now forbid.
    if (h->dynamic_index != -1 && hidden_or_internal(visibility_of(h->other)))
      make_local(job, backend, h);
  }
  // From here on the new side is a regular input, and the old one is checked for a shared
  // definition that has to give way.
  if (newdyn) return true;

  bool flipped = false;
  // A regular definition replaces the shared one; a regular common does so only if the shared one
  // is weak or code.
  if ((newdef || (new_common && (oldweak || oldfunc))) && olddyn && olddef &&
      h->defined_by_shared) {
    flipped = true;
    make_undefined(h, old.section != nullptr ? old.section->owner : nullptr);
    clash->size_change_ok = true;
    // A common is data, so a function type left by the shared definition is cleared.
    if (new_common) {
      if (oldfunc) {
        h->defined_by_shared = false;
        h->type = ZOB_ELF_STT_NOTYPE;
      }
      clash->type_change_ok = true;
    }
    // If the plain name was an alias of the versioned entry, the roles are swapped; otherwise the
    // shared object's version is dropped, as it does not describe the new definition.
    if (hi->base.kind == ZOB_LSYM_INDIRECT)
      flip(job, backend, hi, h);
    else
      h->version = nullptr;
  }

  // A regular common meets shared data that looks like one. The common survives with the larger
  // size and the shared section's alignment: 8 bytes against 16 makes *value 16.
  if (!flipped && new_common && olddyncommon) {
    if (!call_duplicate_common(job, &h->base, input, *value)) return false;
    if (h->size > *value) *value = h->size;
    if (old_alignment == nullptr)
      _zob_assert_fail(__FILE__, __LINE__);
    else
      *old_alignment = old.section->alignment_power;
    // olddyncommon already required a section, so it is used without a null test.
    make_undefined(h, old.section->owner);
    clash->size_change_ok = true;
    clash->type_change_ok = true;
    if (hi->base.kind == ZOB_LSYM_INDIRECT)
      flip(job, backend, hi, h);
    else
      h->version = nullptr;
  }
  return true;
}

void _zob_elf_merge_visibility(zob *input, zob_link_symbol *entry, zob_elf_symbol_entry *symbol,
                               bool definition, bool dynamic) {
  if ((entry->flags & ZOB_ELF_LSYM_ELF_ENTRY) == 0) return;
  const zob_elf_backend_info *backend = zob_elf_backend(input);
  // Runs before the changes below, so the hook sees the visibility as the input gave it.
  if (backend->merge_visibility_hook != nullptr)
    backend->merge_visibility_hook(entry, symbol, definition, dynamic);
  // Visibility in a shared object limits that object alone and does not restrict the entry.
  if (dynamic) return;
  uint8_t v = visibility_of(symbol->st_other);
  bool no_export = input->no_export ||
                   (input->parent_archive != nullptr && input->parent_archive->no_export);
  // Definitions from an input or archive marked no_export become hidden. Internal is stricter
  // already and is left alone. The change is written to the caller's symbol.
  if (definition && no_export && v != ZOB_ELF_VIS_INTERNAL) {
    symbol->st_other = static_cast<uint8_t>((symbol->st_other & ~3u) | ZOB_ELF_VIS_HIDDEN);
    v = ZOB_ELF_VIS_HIDDEN;
  }
  if (v == ZOB_ELF_VIS_DEFAULT) return;
  zob_elf_link_entry *h = zob_elf_entry(entry);
  uint8_t hv = visibility_of(h->other);
  // The smaller non-zero value is the stricter one, and 0, the default, gives way: 3 with 2 gives
  // 2, 1 with 2 stays 1, and 0 with 3 gives 3. The upper bits of other are kept.
  uint8_t merged = hv != 0 && hv < v ? hv : v;
  h->other = static_cast<uint8_t>((h->other & ~3u) | merged);
}
