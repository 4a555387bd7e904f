// The `.eh_frame_hdr` section: its size once the frames are pruned, and
// its bytes, with the search table sorted by function start.
#include <cstdlib>
#include <cstring>

#include "utility/hash_table.h"
#include "zob/elf/link/elf_eh_frame.h"

namespace {

// Decides whether the output keeps its frame header, fixes its size, then writes it. The drop test
// has to come first, as it turns the table on; pruning then counts the kept FDEs and may turn it
// off again, sizing reserves bytes from that count, and emission sorts the rows and writes them.
// All steps share one link-wide state, where a null header section tells the later ones that there
// is nothing to write. Emission also frees the row array, whether or not it was written.
constexpr uint64_t header_bytes = 8;

// The table goes out only when every counted FDE has its row and the
// section has room for them.
bool table_complete(const zob_elf_eh_frame_link_state *state, uint64_t section_size) {
  // A missing row would make a search miss a function, so a partly filled table is left out whole.
  // With 3 FDEs the section needs 8 + 4 + 24 = 36 bytes.
  return state->table != nullptr && state->table_fill == state->fde_count &&
         section_size >= header_bytes + 4 + 8 * uint64_t{state->fde_count};
}

}  // namespace

bool _zob_elf_size_eh_frame_hdr(zob *output, zob_link_job *job) {
  zob_elf_eh_frame_link_state *state = _zob_elf_eh_state(job);
  if (state == nullptr) return false;
  // Merging ends here: the lookup table goes along with its key copies, even when there turns out
  // to be no header to size.
  if (state->cies != nullptr) hash_table_delete(state->cies);
  state->cies = nullptr;
  zob_section *header = state->header_section;
  if (header == nullptr) return false;
  header->size = header_bytes;
  // Room for a 4-byte count and two 4-byte values per FDE, reserved even if the table is later
  // omitted.
  if (state->build_table) header->size += 4 + 8 * uint64_t{state->fde_count};
  zob_elf_file_info *info = zob_elf_info(output);
  if (info != nullptr && info->output != nullptr) info->output->eh_frame_header = header;
  return true;
}

// Compares instead of subtracting, since a 64-bit difference cut down to int could change sign.
int _zob_elf_eh_search_row_compare(const void *a, const void *b) {
  uint64_t x = static_cast<const zob_elf_eh_search_row *>(a)->initial_location;
  uint64_t y = static_cast<const zob_elf_eh_search_row *>(b)->initial_location;
  return x > y ? 1 : x < y ? -1 : 0;
}

bool _zob_elf_build_eh_frame_hdr(zob *output, zob_link_job *job, uint8_t **bytes) {
  *bytes = nullptr;
  zob_elf_eh_frame_link_state *state = _zob_elf_eh_state(job);
  zob_section *header = state != nullptr ? state->header_section : nullptr;
  if (header == nullptr || header->output_section == nullptr || header->size < header_bytes) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  bool table = table_complete(state, header->size);
  // Zeroed, so that reserved room goes out as zeros when the table is omitted.
  auto *buffer = static_cast<uint8_t *>(zob_alloc_heap_zeroed(header->size));
  if (buffer == nullptr) return false;
  zob_section *eh_frame = zob_section_by_name(output, ".eh_frame");
  if (eh_frame == nullptr) {
    std::free(buffer);
    zob_set_error(zob_err_bad_value);
    return false;
  }
  const zob_elf_backend_info *backend = zob_elf_backend(output);
  uint64_t encoded = 0;
  buffer[0] = 1;
  // The 4 is where the pointer sits in the header, which a PC-relative value depends on; it must
  // agree with the write to buffer + 4.
  buffer[1] = static_cast<uint8_t>(
      backend->eh_encode_address_hook != nullptr
          ? backend->eh_encode_address_hook(output, job, header, 4, eh_frame->vma, &encoded)
          : _zob_elf_eh_encode_pcrel(output, job, header, 4, eh_frame->vma, &encoded));
  // With a table, the count is an unsigned 4-byte value and the rows are signed 4-byte distances
  // from the header section. The omit marks tell a reader not to look for either.
  buffer[2] = table ? 0x03 : ZOB_EH_PE_OMIT;
  buffer[3] = table ? 0x3b : ZOB_EH_PE_OMIT;
  const zob_target *t = output->target;
  t->data_put32(encoded, buffer + 4);
  if (table) {
    t->data_put32(state->fde_count, buffer + 8);
    // Readers bisect the rows, so they must ascend by function start. The shared array itself is
    // reordered.
    std::qsort(state->table, state->fde_count, sizeof(zob_elf_eh_search_row),
               _zob_elf_eh_search_row_compare);
    uint64_t base = header->output_section->vma;
    for (uint32_t i = 0; i < state->fde_count; ++i) {
      // A function at 0x1000 with the base at 0x3000 gives -0x2000, stored as 0xffffe000.
      t->data_put32(state->table[i].initial_location - base, buffer + 12 + 8 * uint64_t{i});
      t->data_put32(state->table[i].fde_address - base, buffer + 16 + 8 * uint64_t{i});
    }
  }
  *bytes = buffer;
  return true;
}

bool _zob_elf_emit_eh_frame_hdr(zob *output, zob_link_job *job) {
  zob_elf_eh_frame_link_state *state = _zob_elf_eh_state(job);
  if (state == nullptr) return true;
  bool ok = true;
  if (job->eh_frame_hdr && state->header_section != nullptr) {
    uint8_t *bytes = nullptr;
    ok = _zob_elf_build_eh_frame_hdr(output, job, &bytes);
    zob_section *header = state->header_section;
    if (ok)
      ok = zob_section_set_contents(output, header->output_section, bytes,
                                    static_cast<int64_t>(header->output_offset), header->size);
    // A failed build leaves this null, which free accepts.
    std::free(bytes);
  }
  std::free(state->table);
  state->table = nullptr;
  return ok;
}

bool _zob_elf_output_has_eh_frame(zob_link_job *job) {
  zob_section *eh =
      job->output != nullptr ? zob_section_by_name(job->output, ".eh_frame") : nullptr;
  if (eh == nullptr) return false;
  // No CIE or FDE fits in 8 bytes.
  for (const zob_link_order_entry *o = eh->link_order_head; o != nullptr; o = o->next)
    if (o->kind == ZOB_LO_INDIRECT && o->u.indirect.section != nullptr &&
        o->u.indirect.section->size > 8)
      return true;
  return false;
}

bool _zob_elf_maybe_drop_eh_frame_hdr(zob_link_job *job) {
  zob_elf_eh_frame_link_state *state = _zob_elf_eh_state(job);
  if (state == nullptr || state->header_section == nullptr) return true;
  zob_section *header = state->header_section;
  if (header->output_section == &zob_abs_section || !job->eh_frame_hdr ||
      !_zob_elf_output_has_eh_frame(job)) {
    // Excluding the section drops it from the output, and clearing the pointer makes sizing return
    // false and emission skip the write.
    header->flags |= SEC_EXCLUDE;
    state->header_section = nullptr;
    return true;
  }
  // Overwrites any earlier value, so this must run before the pruning that may clear it.
  state->build_table = true;
  return true;
}
