// Crafted files through the ELF reader (and on to the DWARF reader), then a
// few lookups.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "backtrace/wendel.h"

namespace {
void quiet_error(void *, const char *, int) {}
int quiet_frame(void *, uintptr_t, const char *, int, const char *) { return 0; }
void quiet_symbol(void *, uintptr_t, const char *, uintptr_t) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, std::size_t size) {
  int descriptor = memfd_create("fuzz", MFD_CLOEXEC);
  if (descriptor < 0) return 0;
  if (write(descriptor, bytes, size) != static_cast<ssize_t>(size)) {
    close(descriptor);
    return 0;
  }
  // One state for every run: the reader never unmaps its pages, so runs
  // share its free list instead of mapping new ones each time.
  static wendel_state state{};
  state.fileline_data = nullptr;
  state.syminfo_data = nullptr;
  state.syminfo = nullptr;
  wendel_fileline_fn fileline = nullptr;
  if (wendel_elf_add(&state, descriptor, 0, quiet_error, nullptr, &fileline) != 0 && fileline != nullptr) {
    for (uintptr_t pc : {uintptr_t{0}, uintptr_t{0x1000}, uintptr_t{0x201004}, uintptr_t{0x401000}}) {
      fileline(&state, pc, quiet_frame, quiet_error, nullptr);
    }
    if (state.syminfo != nullptr) state.syminfo(&state, 0x1000, quiet_symbol, quiet_error, nullptr);
  }
  return 0;
}
