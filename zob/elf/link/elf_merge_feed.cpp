// The section-merging step of an ELF link: every mergeable input section
// goes to the merger, which then merges them all.
#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_link_table.h"

namespace {

constexpr uint32_t info_none = 0;
constexpr uint32_t info_merged = 2;

uint32_t info_kind(const zob_section *s) {
  return (s->state_bits & ZOB_SEC_INFO_KIND_MASK) >> ZOB_SEC_INFO_KIND_SHIFT;
}

void set_info_kind(zob_section *s, uint32_t kind) {
  s->state_bits = (s->state_bits & ~ZOB_SEC_INFO_KIND_MASK) | (kind << ZOB_SEC_INFO_KIND_SHIFT);
}

bool feed_file(zob_elf_link_table *table, zob *input) {
  for (zob_section *s = input->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_MERGE) == 0 || s->output_section == &zob_abs_section) continue;
    // A section another editor already holds (frame entries parsed by
    // section gc) is not the merger's: its edit record is not a merge one.
    if (info_kind(s) != info_none) continue;
    zob_elf_section_info *data = zob_elf_section_data(s);
    if (data == nullptr) continue;
    // The merger keeps this slot and updates the record through it.  It
    // takes the input, whose arena holds the record: a shared output would
    // be refused as a shared input is.
    auto **slot = reinterpret_cast<zob_merge_section_info **>(&data->edit_info);
    if (!_zob_add_merge_section(input, &table->merge_state, s, slot)) return false;
    if (data->edit_info != nullptr) set_info_kind(s, info_merged);
  }
  return true;
}

}  // namespace

void _zob_elf_merge_remove_hook(zob *, zob_section *section) {
  if (info_kind(section) != info_merged) _zob_assert_fail(__FILE__, __LINE__);
  set_info_kind(section, info_none);
}

bool _zob_elf_feed_string_merger(zob *output, zob_link_job *job) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  for (zob *input = job->inputs; input != nullptr; input = input->next_link_input) {
    if ((input->flags & DYNAMIC) != 0 || !zob_elf_is_elf_file(input)) continue;
    if (!feed_file(table, input)) return false;
  }
  if (table->merge_state != nullptr &&
      !_zob_merge_all_sections(output, job, table->merge_state, _zob_elf_merge_remove_hook))
    return false;
  return true;
}
