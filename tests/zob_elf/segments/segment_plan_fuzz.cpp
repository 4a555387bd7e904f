// Hostile sections of an in-memory ELF output: any flags, addresses, sizes
// and alignments handed to the segment planner, with and without a link job.
#include <cstring>

#include "zob/elf/elf_backend.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_link.h"

namespace {

// Turns fuzzer bytes into sections of a fresh elf32-i386 output and runs the header count, the
// segment planner and the segment lookup over them. Two setup bytes choose the options, then each
// section draws its name, flags, addresses, size and alignment from the reader. Options that need
// a section come after the loop, because they use the last one created. The silent handlers keep
// reports about odd input from being printed.
void quiet(const char *, ...) {}
void quiet_assert(const char *, const char *, const char *, int) {}

struct reader {
  const uint8_t *data;
  size_t size;
  // Assembles bytes little-endian, so 0x34 0x12 gives 0x1234, and an exhausted input yields zeros.
  // Ask for at most eight bytes, or the shift would pass the width of the value.
  uint64_t take(unsigned bytes) {
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes && size > 0; ++i, ++data, --size)
      value |= uint64_t{*data} << (8 * i);
    return value;
  }
};

constexpr const char *names[] = {".text", ".data", ".bss",    ".tbss",     ".tdata",
                                 ".interp", ".dynamic", ".note.a", ".note.b", ".comment"};
constexpr uint32_t useful_flags = SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_CODE |
                                  SEC_CONTENTS | SEC_THREAD_LOCAL | SEC_EXCLUDE;

bool choose_new(zob_link_job *, zob *, zob_section *, zob_section *, bool fresh) {
  return !fresh;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(quiet);
  zob_set_assert_handler(quiet_assert);
  reader in{data, size};
  // Bits 0 to 6 switch options, and some values reuse the same word: 0x0602 sets bit 1 and gives
  // stack flags 6, while 0x0408 sets bit 3 and gives 0x40 header bytes.
  uint64_t setup = in.take(2);
  zob *z = zob_create("out", nullptr);
  if (z == nullptr) return 0;
  z->target = zob_find_target("elf32-i386", nullptr);
  if (z->target == nullptr) {
    zob_close(z);
    return 0;
  }
  z->format = zob_format_unknown;
  if (!zob_make_writable(z) || !zob_set_format(z, zob_format_object)) {
    zob_close(z);
    return 0;
  }
  if ((setup & 1) != 0) z->flags |= D_PAGED;
  zob_elf_output_info *output = zob_elf_info(z)->output;
  zob_section *last = nullptr;
  for (int i = 0; i < 32 && in.size > 0; ++i) {
    const char *name = names[in.take(1) % (sizeof names / sizeof *names)];
    zob_section *s = zob_section_create_dup_with_flags(
        z, name, static_cast<uint32_t>(in.take(2)) & useful_flags);
    if (s == nullptr) break;
    bool wide = (in.take(1) & 1) != 0;
    s->lma = in.take(wide ? 8 : 4);
    s->vma = s->lma + in.take(1);
    s->size = in.take(wide ? 8 : 3);
    // A whole byte allows powers up to 255, far beyond the width of a 64-bit shift.
    s->alignment_power = static_cast<uint32_t>(in.take(1));
    last = s;
  }
  if ((setup & 2) != 0) output->stack_flags = static_cast<uint32_t>(setup >> 8);
  if ((setup & 4) != 0 && last != nullptr) {
    last->output_section = last;
    output->eh_frame_header = last;
  }
  if ((setup & 8) != 0) output->program_header_bytes = setup >> 4;
  zob_link_hooks hooks{};
  hooks.segment_choice_hook = choose_new;
  zob_link_job job{};
  job.relro = (setup & 16) != 0;
  job.relro_start = in.take(4);
  job.relro_end = in.take(4);
  job.stack_size = in.take(4);
  if ((setup & 32) != 0) job.hooks = &hooks;
  zob_link_job *with = (setup & 64) != 0 ? &job : nullptr;
  get_program_header_size(z, with);
  if (_zob_elf_plan_segments(z, with)) {
    // A null entry within section_count crashes the run, so the fuzzer reports it.
    for (zob_elf_segment_plan *m = zob_elf_segment_plan_of(z); m != nullptr; m = m->next)
      for (uint32_t i = 0; i < m->section_count; ++i)
        if (m->sections[i] == nullptr) __builtin_trap();
    if (last != nullptr) _zob_elf_segment_holding(z, last);
  }
  // Only the plan is looked at: the sections are not written out.
  zob_close_keep_contents(z);
  return 0;
}
