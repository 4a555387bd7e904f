// Hostile stabs: the input is split into a ".stab" and a ".stabstr"
// section; a few lookups must stay inside both.
#include <cstring>
#include <string>

#include "zob/core/target_defaults.h"

// Builds an in-memory object from the input and looks up five addresses through one shared state,
// so later lookups also run on what earlier ones left there. The loop ends at the first failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  // The modulo keeps the split below size: a first byte of 5 with size 12 gives 20 % 12 = 8, so 8
  // bytes go to .stab and the last 3 to .stabstr.
  size_t split = data[0] * 4 % size;
  static constexpr zob_target target = _zob_default_target(zob_endian_little);
  zob *z = _zob_new_descriptor();
  z->filename = "fuzz.o";
  z->target = &target;
  z->format = zob_format_object;
  z->direction = zob_dir_read;
  auto held = [z](const char *name, const uint8_t *bytes, size_t length) {
    zob_section *s = zob_section_create_with_flags(z, name, SEC_CONTENTS | SEC_HELD_IN_MEMORY);
    s->size = length;
    s->contents = static_cast<uint8_t *>(zob_alloc(z, length + 1));
    if (length != 0) memcpy(s->contents, bytes, length);
    return s;
  };
  held(".stab", data + 1, split);
  held(".stabstr", data + 1 + split, size - 1 - split);
  zob_section *text = held(".text", data, 0);
  zob_stab_lookup_state *state = nullptr;
  const uint64_t addresses[] = {0, 0x10, 0x1000, 0xffffffff, uint64_t{data[1]} << 4};
  for (uint64_t address : addresses) {
    bool found;
    const char *file, *function;
    uint32_t line;
    if (!_zob_stab_find_nearest_line(z, nullptr, text, address, &found, &file, &function, &line,
                                     &state))
      break;
    // Walks to the terminator, so a name without one inside its buffer shows up as a bad read.
    if (found && file != nullptr) (void)strlen(file);
    if (function != nullptr) (void)strlen(function);
  }
  _zob_delete(z);
  return 0;
}
