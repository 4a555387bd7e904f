// Arbitrary text through the script lexer and parser, both fatal reporters
// returning here instead of ending the process, then through the text
// conversions.
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quarrix/mesgen/mesgen.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "tests/support/fuzz_input.h"
#include "utility/file_names.h"

namespace {

std::jmp_buf recover;

[[noreturn]] void back_to_the_fuzzer() { std::longjmp(recover, 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tool_program_name = "mesgen";
  mesgen.output_codepage = 1252;
  script_fatal_hook = back_to_the_fuzzer;
  exit_cleanup_hook = back_to_the_fuzzer;
  std::vector<unichar> text(size / 2 + 1, 0);
  std::memcpy(text.data(), data, size / 2 * 2);
  fuzz_input::quiet_stderr quiet;
  if (setjmp(recover) == 0) {
    set_script_input(text.data());
    message_script_parse();
    for (message_node *node = message_nodes; node != nullptr; node = node->next)
      for (message_language_entry *e = node->entries; e != nullptr; e = e->next) {
        char *out = nullptr;
        from_utf16_alloc(nullptr, e->text, &out, e->language->language->windows_codepage);
      }
  }
  // The bytes as 8-bit text in two code pages, and back.
  std::vector<char> bytes(data, data + size);
  bytes.push_back(0);
  unichar *wide = nullptr;
  if (to_utf16_alloc(nullptr, &wide, bytes.data(), 1252)) {
    char *narrow = nullptr;
    from_utf16_alloc(nullptr, wide, &narrow, 65001);
  }
  reset_message_script();
  return 0;
}
