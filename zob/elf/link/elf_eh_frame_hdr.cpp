// Whether the output keeps its `.eh_frame_hdr`.
#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_eh_frame.h"

bool _zob_elf_output_has_eh_frame(zob_link_job *job) {
  zob_section *eh = job->output != nullptr ? zob_section_by_name(job->output, ".eh_frame") : nullptr;
  if (eh == nullptr) return false;
  // No CIE or FDE fits in 8 bytes.
  for (const zob_link_order_entry *o = eh->link_order_head; o != nullptr; o = o->next)
    if (o->kind == ZOB_LO_INDIRECT && o->u.indirect.section != nullptr &&
        o->u.indirect.section->size > 8)
      return true;
  return false;
}

bool _zob_elf_maybe_drop_eh_frame_hdr(zob_link_job *job) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  zob_elf_eh_frame_link_state *state = table != nullptr ? table->eh_frame_state : nullptr;
  if (state == nullptr || state->header_section == nullptr) return true;
  zob_section *header = state->header_section;
  if (header->output_section == &zob_abs_section || !job->eh_frame_hdr ||
      !_zob_elf_output_has_eh_frame(job)) {
    header->flags |= SEC_EXCLUDE;
    state->header_section = nullptr;
    return true;
  }
  state->build_table = true;
  return true;
}
