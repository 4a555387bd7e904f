// Hostile bytes as an object linked alone into an in-memory binary output:
// every section with contents offered to the link-once check and placed,
// the output symbols and contents made, the output written.
#include <cstdlib>
#include <string_view>

#include "tests/support/fuzz_input.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_link.h"

namespace {

void quiet_print(zob_link_job *, const char *, ...) {}
// Returning true lets the link go on after a report, so bad references do not end the run early.
bool accept(zob_link_job *, const char *, zob *, zob_section *, uint64_t, bool) { return true; }
bool accept_report(zob_link_job *, const char *, zob *, zob_section *, uint64_t) {
  return true;
}
bool accept_overflow(zob_link_job *, zob_link_symbol *, const char *, const char *, int64_t,
                     zob *, zob_section *, uint64_t) {
  return true;
}

constexpr zob_link_hooks hooks = [] {
  zob_link_hooks h{};
  h.print_error = quiet_print;
  h.undefined_reference = accept;
  h.dangerous_report = accept_report;
  h.orphan_reloc_report = accept_report;
  h.overflow_report = accept_overflow;
  return h;
}();

// Sections are laid end to end from offset 0 without alignment: sizes 10 and 6 get offsets 0 and
// 10, and out ends up 16 bytes long.
void place_sections(zob *input, zob *output, zob_section *out, zob_link_job *job) {
  uint64_t offset = 0;
  int count = 0;
  // Skipped sections count too. Together with the size limit below, this holds the output to 64
  // times 64 KiB, or 4 MiB, whatever sizes the input claims.
  for (zob_section *s = input->sections; s != nullptr && count < 64; s = s->next, count++) {
    if ((s->flags & SEC_CONTENTS) == 0 || s->size > (1u << 16) || s->raw_size > (1u << 16))
      continue;
    // A section for which the check returns true is left out of the output and takes up no space
    // there.
    if (_zob_generic_linkonce_check(input, s, job)) continue;
    zob_link_order_entry *o = zob_link_order_append(output, out);
    if (o == nullptr) return;
    s->output_section = out;
    s->output_offset = offset;
    o->kind = ZOB_LO_INDIRECT;
    o->offset = offset;
    o->size = s->size;
    o->u.indirect.section = s;
    offset += s->size;
  }
  out->size = offset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  // The input is opened on the address of this view, so the view has to live until input is
  // closed.
  std::string_view bytes(reinterpret_cast<const char *>(data), size);
  zob *input = fuzz_input::open_bytes(nullptr, &bytes);
  if (input == nullptr) return 0;
  zob *output = zob_create("out", nullptr);
  if (output != nullptr) {
    output->target = &zob_binary_vec;
    output->format = zob_format_unknown;
  }
  if (output != nullptr && zob_recognize(input, zob_format_object) &&
      zob_make_writable(output) && zob_set_format(output, zob_format_object)) {
    zob_link_job job{};
    job.output = output;
    job.hooks = &hooks;
    job.inputs = input;
    job.inputs_tail = &input->next_link_input;
    job.symbols = _zob_generic_linktab_new(output);
    zob_section *out = zob_section_create_with_flags(
        output, ".data", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_DATA);
    if (job.symbols != nullptr && out != nullptr && _zob_generic_link_take_object(input, &job)) {
      place_sections(input, output, out, &job);
      // The result is ignored: a failed link is a normal outcome for such input.
      _zob_generic_link_finish(output, &job);
    }
    if (job.symbols != nullptr) _zob_generic_linktab_free(job.symbols);
    // This table is not part of the job. Left filled, it would carry sections of a closed input
    // into the next run in the same process.
    _zob_linkonce_table_clear();
  }
  if (output != nullptr) zob_close(output);
  zob_close(input);
  return 0;
}
