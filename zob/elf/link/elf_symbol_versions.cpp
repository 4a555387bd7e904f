// Settling link entries' flags, placing and exporting dynamic symbols,
// attaching versions from the version script, collecting the output's
// version needs, and looking for hidden versioned definitions.
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_link_entry_rules.h"
#include "zob/elf/link/elf_output_relocs.h"
#include "zob/elf/link/elf_symbol_versions.h"

namespace {

bool owned_by_elf(const zob_section *section) {
  return zob_elf_file_is_elf(zob_elf_section_owner(section));
}

// Returns false only when entering the symbol failed, and then raises the caller's flag as well,
// so that whoever started the walk can tell an error from a plain stop.
bool enter_or_fail(zob_link_job *job, zob_elf_link_entry *h, bool *failed) {
  if (zob_elf_enter_dynamic_symbol(job, &h->base)) return true;
  *failed = true;
  return false;
}

// A symbol that a non-ELF reader entered: what that reader could not say.
bool settle_foreign(zob_elf_link_entry *h, zob_elf_walk_status *status) {
  // The flags belong on the entry the links lead to. Only the local pointer moves, so the caller
  // carries on with the entry it passed in.
  h = zob_elf_follow_links(h, false);
  // An undefined symbol, or one defined in an ELF file's section, can only have been referred to
  // by the foreign reader, so it counts as a strong reference. Otherwise the foreign file is the
  // definer.
  if (!zob_elf_is_defined(h) || owned_by_elf(h->base.u.def.section)) {
    h->referenced_by_object = true;
    h->strong_object_reference = true;
  } else {
    h->defined_by_object = true;
  }
  // An index of -1 means the symbol is not in the dynamic table yet. One that a shared library
  // defines or refers to must be there, because it is bound across modules at run time.
  if (h->dynamic_index == -1 && (h->referenced_by_shared || h->defined_by_shared))
    return enter_or_fail(status->job, h, &status->failed);
  return true;
}

bool defined_outside_elf(const zob_elf_link_entry *h) {
  // Reads the definition arm of the union, so the caller must first have checked that the symbol
  // is defined.
  const zob_section *section = h->base.u.def.section;
  const zob *owner = zob_elf_section_owner(section);
  if (owner != nullptr) return !zob_elf_file_is_elf(owner);
  // Without an owner only the absolute section counts, and not when a shared library supplied the
  // definition, as that must not pass for one of the output's own.
  return section == &zob_abs_section && !h->defined_by_shared;
}

void drop_or_merge_alias(zob_link_job *job, const zob_elf_backend_info *backend,
                         zob_elf_link_entry *h) {
  zob_elf_link_entry *alias = h->weak_alias;
  if (alias->defined_by_object) {
    // Cutting the link affects later steps: _zob_elf_prepare_dynamic_symbol reads weak_alias after
    // settling, so a cut entry neither counts its alias as dynamic nor recurses into it.
    h->weak_alias = nullptr;
    return;
  }
  h = zob_elf_follow_links(h, false);
  if (!zob_elf_is_defined(h)) _zob_assert_fail("zob/elf/link", 3121);
  if (!alias->defined_by_shared) _zob_assert_fail("zob/elf/link", 3122);
  if (!zob_elf_is_defined(alias)) _zob_assert_fail("zob/elf/link", 3123);
  zob_elf_merge_into(backend, job, alias, h);
}

}  // namespace

// The first call stores the record on the node and later calls return that same one, so the name
// index and the used mark set in one step are seen by the next. After a failed allocation
// link_support stays null and a later call tries again.
zob_elf_version_node_info *_zob_elf_version_node_info(zob *output, zob_version_node *node) {
  if (node->link_support != nullptr)
    return static_cast<zob_elf_version_node_info *>(node->link_support);
  auto *info = static_cast<zob_elf_version_node_info *>(
      zob_alloc_zeroed(output, sizeof(zob_elf_version_node_info)));
  if (info == nullptr) return nullptr;
  // Zeroed memory cannot stand for "unset" here, since write_nodes tests for all-ones before it
  // takes the index as a dependency's name.
  info->name_index = UINT32_MAX;
  node->link_support = info;
  return info;
}

// The order matters: where the symbol is defined is settled first, since the hiding steps and the
// alias step below test those flags. It must bear being run more than once on an entry, as both
// the placing and the version walk call it. A false return comes with status->failed set.
bool _zob_elf_settle_symbol_flags(zob_link_symbol *entry, zob_elf_walk_status *status) {
  zob_link_job *job = status->job;
  zob_elf_link_entry *h = zob_elf_entry(entry);
  if (h->seen_outside_elf) {
    if (!settle_foreign(h, status)) return false;
  } else if (zob_elf_is_defined(h) && !h->defined_by_object && defined_outside_elf(h)) {
    h->defined_by_object = true;
  }

  const zob_elf_backend_info *backend = zob_elf_walk_backend(job);
  if (backend != nullptr && backend->symbol_fixup_hook != nullptr &&
      !backend->symbol_fixup_hook(job, &h->base)) {
    status->failed = true;
    return false;
  }

  // A common symbol the link allocated is a regular definition.
  if (h->base.kind == ZOB_LSYM_DEFINED && h->referenced_by_object && !h->defined_by_object &&
      !h->defined_by_shared) {
    // An ownerless section counts as regular too. Sections of shared libraries and plugin files do
    // not, so a symbol lying there is not taken for the output's own.
    const zob *owner = zob_elf_section_owner(h->base.u.def.section);
    if (owner == nullptr || (owner->flags & (DYNAMIC | ZOB_FILE_PLUGIN)) == 0)
      h->defined_by_object = true;
  }

  // Inside a shared output, a call to the output's own definition that no other module can
  // override needs no PLT entry. The last argument is true only for hidden or internal visibility,
  // so a protected or symbolically bound symbol is not forced local here.
  if (h->wants_plt && job->shared && zob_elf_job_table(job) != nullptr &&
      (zob_elf_symbolic_binding(h, job) || zob_elf_visibility(h) != ZOB_ELF_VIS_DEFAULT) &&
      h->defined_by_object)
    zob_elf_hide_entry(backend, job, h, zob_elf_hidden_or_internal(h));

  // Another module cannot supply a weak undefined symbol of non-default visibility, so it is made
  // local rather than left for the dynamic linker to look up.
  if (h->base.kind == ZOB_LSYM_UNDEFWEAK && zob_elf_visibility(h) != ZOB_ELF_VIS_DEFAULT)
    zob_elf_hide_entry(backend, job, h, true);

  if (h->weak_alias != nullptr) drop_or_merge_alias(job, backend, h);
  return true;
}

bool _zob_elf_prepare_dynamic_symbol(zob_link_symbol *entry, void *argument) {
  auto *status = static_cast<zob_elf_walk_status *>(argument);
  zob_link_job *job = status->job;
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) return false;
  zob_elf_link_entry *h = zob_elf_entry(entry);
  if (h->base.kind == ZOB_LSYM_INDIRECT) return true;
  if (!_zob_elf_settle_symbol_flags(entry, status)) return false;

  // Worked out after settling, which may have set weak_alias to null.
  bool alias_dynamic = h->weak_alias != nullptr && h->weak_alias->dynamic_index != -1;
  // What goes on to placement is a symbol that needs a PLT entry, an indirect function, or one
  // that only shared libraries define and that is referred to, either by a regular object or
  // through a dynamic alias. The others get the table's initial PLT value and are done.
  if (!h->wants_plt && h->type != ZOB_ELF_STT_WOX_IFUNC &&
      (h->defined_by_object || !h->defined_by_shared ||
       (!h->referenced_by_object && !alias_dynamic))) {
    h->plt = table->initial_plt_offset;
    return true;
  }
  if (h->dynamic_adjusted) return true;
  // Set before the recursion, so an entry reached both through an alias and by the walk itself is
  // placed once, and entries linked in a ring cannot recurse forever.
  h->dynamic_adjusted = true;

  if (h->weak_alias != nullptr) {
    // Using this symbol also uses the linked one, so that is marked as referenced; otherwise the
    // test above could leave it unplaced. It is handled first so that the back end finds its place
    // settled when this entry's turn comes.
    h->weak_alias->referenced_by_object = true;
    if (!_zob_elf_prepare_dynamic_symbol(&h->weak_alias->base, status)) return false;
  }
  if (h->size == 0 && h->type == 0 && !h->wants_plt)
    _zob_error_handler("warning: type and size of dynamic symbol `%s' are not defined",
                       h->base.root.string);

  // A back end without the hook has nothing to place.
  const zob_elf_backend_info *backend = zob_elf_walk_backend(job);
  if (backend != nullptr && backend->place_dynamic_symbol_hook != nullptr &&
      !backend->place_dynamic_symbol_hook(job, &h->base)) {
    status->failed = true;
    return false;
  }
  return true;
}

bool _zob_elf_export_if_wanted(zob_link_symbol *entry, void *argument) {
  auto *status = static_cast<zob_elf_walk_status *>(argument);
  zob_link_job *job = status->job;
  zob_elf_link_entry *h = zob_elf_entry(entry);
  if (h->base.kind == ZOB_LSYM_INDIRECT) return true;
  if (!job->export_dynamic && !h->marked_dynamic) return true;
  // Symbols that only shared libraries mention are left out, as are those already in the dynamic
  // table and those the version script hides.
  if (h->dynamic_index == -1 && (h->referenced_by_object || h->defined_by_object) &&
      !zob_symbol_hidden_by_version(job->version_info, h->base.root.string))
    return enter_or_fail(job, h, &status->failed);
  return true;
}

namespace {

// Unnamed nodes are passed over, and the first node with the name wins.
zob_version_node *script_node_named(zob_version_node *tree, const char *name) {
  for (zob_version_node *node = tree; node != nullptr; node = node->next)
    if (node->name != nullptr && std::strcmp(node->name, name) == 0) return node;
  return nullptr;
}

bool mark_used(zob *output, zob_version_node *node) {
  zob_elf_version_node_info *info = _zob_elf_version_node_info(output, node);
  if (info == nullptr) return false;
  info->used = true;
  return true;
}

// Attaches a script node that names the version; the bare name is matched
// against its patterns, a local match hiding the symbol.
bool attach_script_node(zob_link_job *job, zob_elf_link_entry *h, zob_version_node *node,
                        size_t bare_length) {
  // The matchers take a terminated string, so the part before the '@' is copied out: "foo@V1" with
  // a bare_length of 3 gives "foo".
  char *bare = static_cast<char *>(zob_alloc_heap(bare_length + 1));
  if (bare == nullptr) return false;
  std::memcpy(bare, h->base.root.string, bare_length);
  bare[bare_length] = '\0';
  bool ok = mark_used(job->output, node);
  if (ok) {
    h->version = node;
    zob_version_pattern *matched = nullptr;
    if (node->match != nullptr && node->globals.list != nullptr)
      matched = node->match(&node->globals, nullptr, bare);
    // Globals were tried first, so a name that both lists match stays visible. A local match hides
    // the symbol only if it is already dynamic and the link does not export everything.
    if (matched == nullptr && node->match != nullptr && node->locals.list != nullptr &&
        node->match(&node->locals, nullptr, bare) != nullptr && h->dynamic_index != -1 &&
        !job->export_dynamic)
      zob_elf_hide_entry(zob_elf_walk_backend(job), job, h, true);
  }
  std::free(bare);
  return ok;
}

// Node and ELF record share one allocation, so link_support points into the same block and
// _zob_elf_version_node_info finds it there instead of making a second.
struct new_version_node {
  zob_version_node node;
  zob_elf_version_node_info info;
};

// An executable may define versions no script names: a node is made for
// each, numbered after the script's.
bool append_version_node(zob_link_job *job, zob_elf_link_entry *h, const char *version) {
  auto *made = static_cast<new_version_node *>(zob_alloc_zeroed(job->output, sizeof(new_version_node)));
  if (made == nullptr) return false;
  // The name is not copied: it points into the symbol's own string just after the '@', which
  // therefore has to outlive the node.
  made->node.name = version;
  made->info.name_index = UINT32_MAX;
  made->info.used = true;
  made->node.link_support = &made->info;
  uint32_t count = 0;
  zob_version_node **tail = &job->version_info;
  for (; *tail != nullptr; tail = &(*tail)->next) count++;
  uint32_t number = count + 1;
  // An unnamed leading node has number 0 and uses up no number. Two named nodes give the new one
  // 3; an unnamed node followed by one named node gives it 2.
  if (job->version_info != nullptr && job->version_info->version == 0) number--;
  made->node.version = number;
  *tail = &made->node;
  h->version = &made->node;
  return true;
}

// The "name@VERSION" and "name@@VERSION" forms.
bool attach_named_version(zob_link_job *job, zob_elf_link_entry *h, const char *at,
                          bool *failed) {
  const char *version = at + 1;
  // One '@' makes a hidden version, as in "foo@V1", which plain references do not bind to;
  // "foo@@V1" is the default version and stays visible.
  bool hidden = true;
  if (*version == '@') {
    hidden = false;
    version++;
  }
  // With nothing after the '@' there is no node to look for: "foo@" is only marked hidden, and
  // "foo@@" is left as it is.
  if (*version == '\0') {
    if (hidden) h->version_hidden = true;
    return true;
  }
  zob_version_node *node = script_node_named(job->version_info, version);
  if (node != nullptr) {
    if (!attach_script_node(job, h, node, static_cast<size_t>(at - h->base.root.string))) {
      *failed = true;
      return false;
    }
  } else if (job->executable) {
    // A symbol outside the dynamic table has no use for a version, so no node is made and the
    // hidden mark below is skipped too.
    if (h->dynamic_index == -1) return true;
    if (!append_version_node(job, h, version)) {
      *failed = true;
      return false;
    }
  } else {
    // Any output other than an executable must have its versions named by the script, so an
    // unknown one ends the walk with an error.
    _zob_error_handler("%B: version node not found for symbol %s", job->output,
                       h->base.root.string);
    zob_set_error(zob_err_bad_value);
    *failed = true;
    return false;
  }
  if (hidden) h->version_hidden = true;
  return true;
}

}  // namespace

bool _zob_elf_attach_symbol_version(zob_link_symbol *entry, void *argument) {
  auto *status = static_cast<zob_elf_walk_status *>(argument);
  zob_link_job *job = status->job;
  zob_elf_walk_status fresh{job, false};
  if (!_zob_elf_settle_symbol_flags(entry, &fresh)) {
    status->failed = fresh.failed;
    return false;
  }
  zob_elf_link_entry *h = zob_elf_entry(entry);
  // The script's versions apply to the output's own definitions. For an entry that only a library
  // defines, h->version holds that library's definition record, which
  // _zob_elf_collect_version_needs reads.
  if (!h->defined_by_object) return true;

  const char *at = std::strchr(h->base.root.string, '@');
  if (at != nullptr && h->version == nullptr)
    return attach_named_version(job, h, at, &status->failed);
  // A name with an '@' gets this far only when its version is already set, so the pattern lookup
  // serves plain names.
  if (h->version == nullptr && job->version_info != nullptr) {
    bool hide = false;
    h->version = zob_version_for_symbol(job->version_info, h->base.root.string, &hide);
    if (h->version != nullptr && hide) zob_elf_hide_entry(zob_elf_walk_backend(job), job, h, true);
  }
  return true;
}

bool _zob_elf_collect_version_needs(zob_link_symbol *entry, void *argument) {
  auto *walk = static_cast<zob_elf_version_need_walk *>(argument);
  zob_elf_link_entry *h = zob_elf_entry(entry);
  if (!h->defined_by_shared || h->defined_by_object || h->dynamic_index == -1 ||
      h->version == nullptr)
    return true;
  // The cast holds because of the test above: with a shared definition and no regular one, the
  // version is a library's record and not a script node.
  auto *definition = static_cast<zob_elf_version_def *>(h->version);
  zob *output = walk->job->output;
  zob_elf_file_info *info = zob_elf_info(output);
  zob_elf_version_need *need = info->verneeds;
  for (; need != nullptr; need = need->next_need) {
    if (need->owner != definition->owner) continue;
    // Names are compared by identity (the same text object), not by text:
    // one definition record gives them all.
    for (zob_elf_version_need_aux *a = need->first_entry; a != nullptr; a = a->next)
      if (a->name == definition->name) return true;
    // There is one record per library, so the search ends here with need still set and the new
    // version joins it. Running off the list leaves need null, and a record is made.
    break;
  }
  if (need == nullptr) {
    need = static_cast<zob_elf_version_need *>(zob_alloc_zeroed(output, sizeof(zob_elf_version_need)));
    if (need == nullptr) {
      walk->failed = true;
      return false;
    }
    need->owner = definition->owner;
    need->next_need = info->verneeds;
    info->verneeds = need;
  }
  auto *added = static_cast<zob_elf_version_need_aux *>(zob_alloc_zeroed(output, sizeof(zob_elf_version_need_aux)));
  if (added == nullptr) {
    walk->failed = true;
    return false;
  }
  added->name = definition->name;
  added->vna_flags = definition->vd_flags;
  added->next = need->first_entry;
  need->first_entry = added;
  // The definition's export number.
  definition->linker_count = walk->next_index++;
  // Numbers follow on from the output's own definitions. With three definitions the walk starts at
  // 3 and the first need gets 4; with none it starts at 1 and the first gets 2, as index 1 is
  // reserved for unversioned global symbols.
  added->vna_other = static_cast<uint16_t>(definition->linker_count + 1);
  return true;
}

namespace {

zob *file_of_entry(zob_elf_link_entry *h, bool *usable) {
  *usable = true;
  h = zob_elf_follow_links(h, true);
  switch (h->base.kind) {
    case ZOB_LSYM_UNDEFINED:
    case ZOB_LSYM_UNDEFWEAK: {
      // An undefined symbol is worth a search only when its referrer is an ELF shared library that
      // came in through another library's needed list.
      zob *referrer = h->base.u.undef.referrer;
      *usable = referrer != nullptr && (referrer->flags & DYNAMIC) != 0 &&
                zob_elf_file_is_elf(referrer) && zob_elf_info(referrer) != nullptr &&
                (zob_elf_info(referrer)->library_class & ZOB_ELF_LIB_FROM_NEEDED) != 0;
      return referrer;
    }
    case ZOB_LSYM_DEFINED:
    case ZOB_LSYM_DEFWEAK:
      return zob_elf_section_owner(h->base.u.def.section);
    case ZOB_LSYM_COMMON:
      return h->base.u.common.info != nullptr
                 ? zob_elf_section_owner(h->base.u.common.info->section)
                 : nullptr;
    default:
      return nullptr;
  }
}

enum class lookup_answer { not_found, satisfied, refused };

// One library's dynamic symbols against the name.  A version section too
// short for the symbols decides nothing.
lookup_answer search_library(zob *input, zob_elf_link_entry *h, bool *read_failed) {
  zob_elf_file_info *info = zob_elf_info(input);
  const zob_elf_section_header *symtab = &info->dynsymtab_hdr;
  const zob_elf_backend_info *backend = zob_elf_backend(input);
  uint64_t sym_bytes = backend->class_ops->sym_bytes;
  uint64_t count = sym_bytes != 0 ? symtab->sh_size / sym_bytes : 0;
  // sh_info is the index of the first non-local symbol. With 10 symbols and sh_info 3, the 7 from
  // index 3 on are read, and symbols[i] pairs with version word first + i.
  uint64_t first = symtab->sh_info;
  if (first >= count) return lookup_answer::not_found;
  uint64_t globals = count - first;
  zob_elf_symbol_entry *symbols =
      zob_elf_get_elf_syms(input, symtab, globals, first, nullptr, nullptr, nullptr);
  if (symbols == nullptr) {
    *read_failed = true;
    return lookup_answer::not_found;
  }
  const zob_elf_section_header *versym = &info->versym_hdr;
  // Version words are two bytes each and run parallel to the whole symbol table, locals included.
  // This check keeps the read at (first + i) * 2 inside the buffer.
  if (versym->sh_size / 2 < count) {
    std::free(symbols);
    return lookup_answer::refused;
  }
  uint8_t *words = nullptr;
  if (versym->sh_size != 0 && _zob_elf_fits_in_file(input, versym->sh_offset, versym->sh_size))
    words = static_cast<uint8_t *>(zob_alloc_heap(versym->sh_size));
  if (words == nullptr || !_zob_elf_read_at(input, versym->sh_offset, words, versym->sh_size)) {
    std::free(words);
    std::free(symbols);
    *read_failed = true;
    return lookup_answer::not_found;
  }
  lookup_answer answer = lookup_answer::not_found;
  for (uint64_t i = 0; i < globals; i++) {
    const zob_elf_symbol_entry &s = symbols[i];
    if ((s.st_info >> 4) == 0 || s.st_shndx == ELF_SHN_UNDEF) continue;
    const char *name = zob_elf_string_at(input, symtab->sh_link, static_cast<uint32_t>(s.st_name));
    if (name == nullptr || std::strcmp(name, h->base.root.string) != 0) continue;
    uint16_t word = 0;
    _zob_elf_load_versym(input, words + (first + i) * 2, &word);
    // A visible versioned definition should have satisfied the reference:
    // the library's contents are inconsistent, which decides nothing.
    if ((word & ZOB_ELF_VERSYM_HIDDEN) == 0 && !(h->defined_by_object && h->made_local)) {
      _zob_assert_fail("zob/elf/link", 3211);
      answer = lookup_answer::refused;
      break;
    }
    uint16_t index = word & 0x7fffu;
    // With the hidden bit masked off, 1 is the base version and 2 the first one defined. A word of
    // 0x8002 therefore satisfies the reference, while 0x8003 leaves the scan going.
    if (index == 1 || index == 2) {
      answer = lookup_answer::satisfied;
      break;
    }
  }
  std::free(words);
  std::free(symbols);
  return answer;
}

}  // namespace

bool elf_link_check_versioned_symbol(zob_link_job *job, const zob_elf_backend_info *,
                                     zob_link_symbol *entry) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) return false;
  zob_elf_link_entry *h = zob_elf_entry(entry);
  bool usable = true;
  zob *own = file_of_entry(h, &usable);
  if (!usable) return false;
  if (own == nullptr) _zob_assert_fail("zob/elf/link", 3201);
  h = zob_elf_follow_links(h, true);
  // Libraries are tried in load order and the first that decides ends the search; a read failure
  // also ends it, with false. The file the symbol itself comes from is skipped, as are libraries
  // without a version section.
  for (zob_elf_loaded_entry *loaded = table->loaded; loaded != nullptr; loaded = loaded->next) {
    zob *input = loaded->input;
    if (input == nullptr || input == own || (input->flags & DYNAMIC) == 0 ||
        !zob_elf_is_elf_file(input) || zob_elf_info(input)->versym_index == 0)
      continue;
    bool read_failed = false;
    lookup_answer answer = search_library(input, h, &read_failed);
    if (read_failed) return false;
    if (answer == lookup_answer::satisfied) return true;
    if (answer == lookup_answer::refused) return false;
  }
  return false;
}
