// The generic relocated-contents routine behind the relocated_section_contents
// slot, and the generic linker defaults that live with the relocations.
#include <cstdlib>

#include "zob/core/zob_internal.h"
#include "zob/zob_link.h"
#include "zob/zob_relocs.h"

// Applies an input section's relocations to its bytes during a link, and supplies default answers
// for relaxation, garbage collection, section flags and merging. The main routine loads the
// section, reads its relocations into a temporary pointer vector and walks them in order. An entry
// whose symbol lies in a dropped section is neutralized; the others are applied to the buffer.
// Each result then passes through one reporting function, which decides whether the walk goes on.
// For relocatable output the entries are also appended to the output section's relocation list.
bool zob_generic_no_relax(zob *, zob_section *, zob_link_job *job, bool *again) {
  if (job != nullptr && job->relocatable && job->hooks != nullptr &&
      job->hooks->print_error != nullptr)
    job->hooks->print_error(job, "%P%F: --relax and -r may not be used together\n");
  *again = false;
  return true;
}

bool zob_generic_no_gc(zob *, zob_link_job *) { return true; }

// A null `info` carries no flag condition, so there is nothing to refuse; a condition that is
// present makes the call fail.
bool zob_generic_no_section_flags(zob_link_job *, zob_section_flag_info *info, zob_section *) {
  if (info == nullptr) return true;
  _zob_error_handler("INPUT_SECTION_FLAGS are not supported.\n");
  return false;
}

bool zob_generic_no_merge(zob *, zob_link_job *) { return true; }

namespace {

constexpr uint32_t ZOB_SEC_INFO_MERGED = 2;
constexpr uint32_t ZOB_SEC_INFO_SYMBOLS_ONLY = 4;

uint32_t info_kind(const zob_section *section) {
  return (section->state_bits & ZOB_SEC_INFO_KIND_MASK) >> ZOB_SEC_INFO_KIND_SHIFT;
}

// A symbol whose section was left out of the link: its relocations patch
// nothing but have their fields cleared.
bool against_discarded_section(const zob_symbol *symbol) {
  const zob_section *section = symbol->section;
  // The absolute section is exempt itself: it is also the marker for a dropped section, and plain
  // absolute symbols must not be mistaken for dropped ones.
  if (section == nullptr || section == &zob_abs_section) return false;
  if (section->output_section != &zob_abs_section) return false;
  uint32_t kind = info_kind(section);
  // These two kinds can have the absolute section as output without being dropped, so their
  // relocations take the normal path.
  return kind != ZOB_SEC_INFO_MERGED && kind != ZOB_SEC_INFO_SYMBOLS_ONLY;
}

// Unless the file is being written, a nonzero raw size wins: size 12 with raw_size 20 gives 20,
// and raw_size 0 gives 12.
uint64_t contents_size(const zob *z, const zob_section *section) {
  return z->direction != zob_dir_write && section->raw_size != 0 ? section->raw_size
                                                                  : section->size;
}

// Reports a result that is not ok through the job's hooks; false ends the
// relocation.
bool report(zob_link_job *job, zob *output, zob *input, zob_section *section,
            zob_reloc_entry *reloc, zob_reloc_result result, const char *message) {
  // Without hooks nobody can accept a problem, so any result other than ok ends the relocation.
  const zob_link_hooks *hooks = job != nullptr ? job->hooks : nullptr;
  const zob_symbol *symbol = reloc->sym_ptr_ptr != nullptr ? *reloc->sym_ptr_ptr : nullptr;
  const char *name = symbol != nullptr ? symbol->name : nullptr;
  switch (result) {
    case ZOB_RR_OK:
      return true;
    case ZOB_RR_UNDEFINED:
      return hooks != nullptr &&
             hooks->undefined_reference(job, name, input, section, reloc->address, true);
    case ZOB_RR_DANGEROUS:
      if (message == nullptr) _zob_assert_fail("zob/reloc", 7228);
      return hooks != nullptr &&
             hooks->dangerous_report(job, message, input, section, reloc->address);
    case ZOB_RR_OVERFLOW:
      return hooks != nullptr &&
             hooks->overflow_report(job, nullptr, name, reloc->howto->name, reloc->addend,
                                    input, section, reloc->address);
    // No hook can accept this case: the hook only prints, and the result is false either way.
    case ZOB_RR_OUT_OF_RANGE:
      if (hooks != nullptr)
        hooks->print_error(job, "%X%P: %B(%A): relocation \"%R\" goes out of range\n", output,
                           section, reloc);
      return false;
    default:
      _zob_internal_abort("zob/reloc", 7253, "zob_generic_get_relocated_section_contents");
  }
}

}  // namespace

uint8_t *zob_generic_get_relocated_section_contents(zob *output, zob_link_job *job,
                                                    zob_link_order_entry *link_order,
                                                    uint8_t *buffer, bool relocatable,
                                                    zob_symbol **symbols) {
  zob_section *section = link_order->u.indirect.section;
  zob *input = section->owner;
  int64_t table_size = zob_reloc_table_size(input, section);
  if (table_size < 0) return nullptr;
  // Recorded before the load can replace `buffer`, so that `fail` frees only memory obtained here
  // and never the caller's.
  bool own_buffer = buffer == nullptr;
  if (!zob_get_full_section_contents(input, section, &buffer)) return nullptr;
  if (table_size == 0) return buffer;

  auto fail = [&](zob_reloc_entry **relocs) -> uint8_t * {
    free(relocs);
    if (own_buffer) free(buffer);
    return nullptr;
  };
  auto **relocs =
      static_cast<zob_reloc_entry **>(zob_alloc_heap(static_cast<uint64_t>(table_size)));
  if (relocs == nullptr) return fail(nullptr);
  int64_t count = zob_read_relocs(input, section, relocs, symbols);
  if (count < 0) return fail(relocs);

  uint64_t limit = contents_size(input, section);
  uint32_t opb = zob_octets_per_byte(input);
  if (opb == 0) opb = 1;
  for (int64_t i = 0; i < count; i++) {
    zob_reloc_entry *reloc = relocs[i];
    char *message = nullptr;
    zob_reloc_result result;
    const zob_symbol *symbol = reloc->sym_ptr_ptr != nullptr ? *reloc->sym_ptr_ptr : nullptr;
    if (symbol != nullptr && reloc->howto != nullptr && against_discarded_section(symbol)) {
      uint64_t bytes = zob_get_reloc_size(reloc->howto);
      // Dividing the limit first keeps the later multiplication within it. With limit 16 and one
      // octet per byte, a 4-byte field at address 12 fits, while at 14 only 2 bytes remain and it
      // is out of range.
      if (reloc->address > limit / opb || bytes > limit - reloc->address * opb) {
        result = ZOB_RR_OUT_OF_RANGE;
      } else {
        _zob_clear_contents(reloc->howto, input, section, buffer + reloc->address * opb);
        // The entry is kept but made inert, because relocatable output below still appends it and
        // must not refer to the dropped symbol.
        reloc->sym_ptr_ptr = &zob_abs_section.symbol;
        reloc->addend = 0;
        reloc->howto = &zob_howto_unused;
        result = ZOB_RR_OK;
      }
    } else {
      result = zob_apply_reloc_entry(input, reloc, buffer, section,
                                     relocatable ? output : nullptr, &message);
    }
    if (relocatable && section->output_section != nullptr &&
        section->output_section->output_relocs != nullptr) {
      zob_section *out = section->output_section;
      // `reloc_count` is the append position, so input sections sharing an output section add
      // their entries one after another.
      out->output_relocs[out->reloc_count++] = reloc;
    }
    if (!report(job, output, input, section, reloc, result, message)) return fail(relocs);
  }
  // Only the pointer vector is freed; the entries may now be referenced from the output section.
  free(relocs);
  return buffer;
}
