// Hostile stored bytes of a debugging section: preparing it and inflating it
// must fail cleanly or deliver exactly the declared size.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "zob/target_defaults.h"

namespace {

void *open_input(zob *, void *input) { return input; }

int64_t read_input(zob *, void *stream, void *buffer, int64_t count, int64_t position) {
  auto *input = static_cast<std::string_view *>(stream);
  if (position < 0 || static_cast<uint64_t>(position) >= input->size()) return 0;
  uint64_t left = input->size() - static_cast<uint64_t>(position);
  uint64_t n = static_cast<uint64_t>(count) < left ? static_cast<uint64_t>(count) : left;
  std::memcpy(buffer, input->data() + position, n);
  return static_cast<int64_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  zob *descriptor = zob_open_with_callbacks("fuzz", "pe-i386", open_input, &input, read_input, nullptr,
                                      nullptr);
  if (descriptor == nullptr) return 0;
  descriptor->flags |= ZOB_DECOMPRESS;
  zob_section *section =
      zob_section_create_with_flags(descriptor, ".zdebug_info", SEC_CONTENTS | SEC_DEBUGGING);
  if (section != nullptr) {
    section->size = size;
    if (_zob_section_convert_compression(descriptor, section)) {
      uint8_t *contents = nullptr;
      if (zob_section_load_contents(descriptor, section, &contents) && contents != nullptr) {
        volatile uint8_t last = contents[section->size - 1];
        (void)last;
      }
      std::free(contents);
    }
  }
  zob_close(descriptor);
  return 0;
}
