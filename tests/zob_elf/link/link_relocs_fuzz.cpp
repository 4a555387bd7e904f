// Hostile objects through the link's relocation reading: every section's
// relocations fetched with and without caching, a cookie opened and closed
// over each, and the file's DT_NEEDED list.
#include <cstdlib>
#include <string_view>

#include "tests/support/fuzz_input.h"
#include "zob/elf/link/elf_output_relocs.h"
#include "zob/elf/link/elf_reloc_cookie.h"
#include "zob/zob_link.h"

namespace {

void quiet_print(zob_link_job *, const char *, ...) {}

void walk_section(zob *z, zob_section *s, zob_link_job *job) {
  zob_elf_reloc_entry *heap = _zob_elf_fetch_section_relocs(z, s, nullptr, nullptr, false);
  if (heap != nullptr) {
    volatile uint64_t last = heap[s->reloc_count - 1].r_info;
    (void)last;
  }
  if (zob_elf_section_data(s) != nullptr && zob_elf_section_data(s)->relocs != heap) std::free(heap);
  zob_elf_reloc_cookie cookie{};
  if (_zob_elf_cookie_open_for_section(&cookie, job, s)) {
    for (zob_elf_reloc_entry *r = cookie.current; r != cookie.end; ++r) {
      volatile uint64_t info = r->r_info;
      (void)info;
    }
    _zob_elf_cookie_close_for_section(&cookie, s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  // The ELF reader's link-order warning goes past the message hook.
  fuzz_input::quiet_stderr quiet_messages;
  std::string_view input(reinterpret_cast<const char *>(data), size);
  zob *z = fuzz_input::open_bytes(nullptr, &input);
  if (z == nullptr) return 0;
  if (zob_recognize(z, zob_format_object) && z->target->flavour == zob_flavour_elf) {
    zob_link_hooks hooks{};
    hooks.print_error = quiet_print;
    zob_link_job job{};
    job.hooks = &hooks;
    job.keep_memory = size > 0 && (data[0] & 1) != 0;
    for (zob_section *s = z->sections; s != nullptr; s = s->next)
      if (zob_elf_section_data(s) != nullptr) walk_section(z, s, &job);
    zob_elf_needed_entry *needed = nullptr;
    (void)zob_elf_read_needed_entries(z, &needed);
  }
  zob_close(z);
  return 0;
}
