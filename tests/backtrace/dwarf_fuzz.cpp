// Crafted DWARF sections: the input is cut into the five sections by a
// small header of lengths, then a few pcs are looked up.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <cstring>

#include "backtrace/wendel.h"

namespace {
void quiet_error(void *, const char *, int) {}
int quiet_frame(void *, uintptr_t, const char *, int, const char *) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, std::size_t size) {
  if (size < 2 * DEBUG_SECTION_COUNT) return 0;
  wendel_sections sections{};
  std::size_t at = 2 * DEBUG_SECTION_COUNT;
  for (int i = 0; i < DEBUG_SECTION_COUNT; ++i) {
    std::size_t wanted = bytes[2 * i] | (std::size_t{bytes[2 * i + 1]} << 8);
    std::size_t length = wanted < size - at ? wanted : size - at;
    sections.data[i] = bytes + at;
    sections.size[i] = length;
    at += length;
  }
  // One state for every run: the reader never unmaps its pages, so runs
  // share its free list instead of mapping new ones each time.
  static wendel_state state{};
  state.fileline_data = nullptr;
  state.syminfo_data = nullptr;
  state.syminfo = nullptr;
  wendel_fileline_fn fileline = nullptr;
  if (wendel_dwarf_add(&state, 0, &sections, false, quiet_error, nullptr, &fileline)) {
    for (uintptr_t pc : {uintptr_t{0}, uintptr_t{0x10}, uintptr_t{0x1000}, uintptr_t{0x201004}}) {
      wendel_dwarf_fileline(&state, pc, quiet_frame, quiet_error, nullptr);
    }
  }
  return 0;
}
