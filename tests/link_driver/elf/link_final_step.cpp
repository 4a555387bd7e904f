// The final step of the test link driver: the output's machine, entry
// address and segments, then the target's final link.
#include "tests/link_driver/elf/link_front.h"
#include "zob/core/zob_internal.h"
#include "zob/elf/elf_backend.h"

namespace {

// The machine of the first object input with one.
void take_machine(zob *output, zob_link_job *job) {
  for (zob *z = job->inputs; z != nullptr; z = z->next_link_input) {
    if ((z->flags & DYNAMIC) != 0 || zob_get_arch(z) == 0) continue;
    output->target->set_arch_mach(output, zob_get_arch(z), zob_get_mach(z));
    return;
  }
}

// The entry symbol's address; 0 when it is not defined (a shared object).
uint64_t entry_address(zob_link_job *job, const link_options &options) {
  zob_link_symbol *h =
      zob_link_symbol_find(job->symbols, options.entry.c_str(), false, false, true);
  if (h == nullptr || (h->kind != ZOB_LSYM_DEFINED && h->kind != ZOB_LSYM_DEFWEAK)) return 0;
  zob_section *s = h->u.def.section;
  if (s->output_section == nullptr) return 0;
  return h->u.def.value + s->output_offset + s->output_section->vma;
}

// Excluded output sections leave the output's list before segments are
// mapped; their inputs still name them.
void strip_excluded_outputs(zob *output) {
  for (zob_section *s = output->sections, *next = nullptr; s != nullptr; s = next) {
    next = s->next;
    if ((s->flags & SEC_EXCLUDE) == 0) continue;
    if (s->prev != nullptr)
      s->prev->next = s->next;
    else
      output->sections = s->next;
    if (s->next != nullptr)
      s->next->prev = s->prev;
    else
      output->last_section = s->prev;
    output->section_count--;
  }
}

bool common_to_defined(zob_link_symbol *entry, void *data) {
  auto *job = static_cast<zob_link_job *>(data);
  if (entry->kind == ZOB_LSYM_COMMON) return zob_generic_common_to_defined(job->output, job, entry);
  return true;
}

}  // namespace

bool link_place_commons(zob_link_job *job, const link_options &options) {
  if (options.relocatable || job->symbols == nullptr) return true;
  zob_link_symbol_walk(job->symbols, common_to_defined, job);
  return true;
}

bool link_final(zob *output, zob_link_job *job, const link_options &options) {
  take_machine(output, job);
  strip_excluded_outputs(output);
  _zob_move_excluded_symbols(output, job);
  if (!options.relocatable) {
    zob_set_start_address(output, entry_address(job, options));
    // A linker maps sections to segments once their places are final.
    if (output->target->flavour == zob_flavour_elf && !_zob_elf_plan_segments(output, job))
      return false;
  }
  return output->target->final_link(output, job);
}
