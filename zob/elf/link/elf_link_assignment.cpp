// A symbol that a link script assigns counts as defined by a regular object
// and becomes dynamic where it must.
#include "zob/elf/link/elf_link_assignment.h"
#include "zob/elf/link/elf_link_entry_rules.h"

namespace {

// A versioned shared-library symbol pointed elsewhere: the versioned entry
// now points at the assigned one.
void take_over_indirect(const zob_elf_backend_info *backend, zob_link_job *job,
                        zob_elf_link_entry *h) {
  zob_elf_link_entry *target = zob_elf_follow_links(h, true);
  h->base.kind = ZOB_LSYM_UNDEFINED;
  h->base.u.undef.referrer = nullptr;
  if (target == h) return;
  target->base.kind = ZOB_LSYM_INDIRECT;
  target->base.u.alias.link = &h->base;
  zob_elf_merge_into(backend, job, h, target);
}

}  // namespace

bool zob_elf_record_link_assignment(zob *output, zob_link_job *job, const char *name,
                                    bool provide, bool hidden) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) return true;
  zob_link_symbol *found = zob_link_symbol_find(&table->base, name, !provide, true, false);
  if (found == nullptr) return provide;
  zob_elf_link_entry *h = zob_elf_entry(found);
  const zob_elf_backend_info *backend = zob_elf_file_backend(output);

  switch (h->base.kind) {
    case ZOB_LSYM_NEW:
      _zob_elf_mark_dynamic_by_list(job, &h->base, nullptr);
      h->seen_outside_elf = false;
      break;
    case ZOB_LSYM_UNDEFINED:
    case ZOB_LSYM_UNDEFWEAK:
      h->base.kind = ZOB_LSYM_NEW;
      if (h->base.undefined_next != nullptr || table->base.undefined_tail == &h->base)
        zob_link_prune_undefined(&table->base);
      break;
    case ZOB_LSYM_INDIRECT:
      take_over_indirect(backend, job, h);
      break;
    case ZOB_LSYM_WARNING:
      // An input's warning section names the symbol: the script may not
      // redefine it.
      zob_set_error(zob_err_bad_value);
      return false;
    default:
      break;
  }

  if (h->defined_by_shared && !h->defined_by_object) {
    if (provide) {
      // The library's section must not be read as the referring file.
      if (zob_elf_is_defined(h))
        h->base.u.undef.referrer = zob_elf_section_owner(h->base.u.def.section);
      h->base.kind = ZOB_LSYM_UNDEFINED;
    } else {
      h->version = nullptr;
    }
  }
  h->defined_by_object = true;

  if (hidden) {
    if (zob_elf_visibility(h) != ZOB_ELF_VIS_INTERNAL)
      h->other = static_cast<uint8_t>((h->other & ~3u) | ZOB_ELF_VIS_HIDDEN);
    zob_elf_hide_entry(backend, job, h, true);
  }
  if (!job->relocatable && h->dynamic_index != -1 && zob_elf_hidden_or_internal(h))
    h->made_local = true;

  bool wanted = h->referenced_by_shared || h->defined_by_shared || job->shared ||
                (job->executable && table->relocatable_executable);
  if (wanted && h->dynamic_index == -1) {
    if (!zob_elf_enter_dynamic_symbol(job, &h->base)) return false;
    zob_elf_link_entry *alias = h->weak_alias;
    if (alias != nullptr && alias->dynamic_index == -1)
      return zob_elf_enter_dynamic_symbol(job, &alias->base);
  }
  return true;
}
