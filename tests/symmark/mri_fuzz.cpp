// Arbitrary text through the librarian-script scanner and parser, with the
// commands recorded (their arguments touched) instead of run.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "quarrix/scanner_input/scanner_input.h"
#include "quarrix/symmark/mri_script.h"

namespace {

// Parses each input as a script held in memory, with callbacks that read the names they are given
// up to the terminating NUL, so that a dangling or unterminated name leads to a bad read during
// the run. The sum of the lengths gives those reads a use.
size_t touched = 0;

void touch(const char *name) {
  if (name != nullptr) touched += std::strlen(name);
}
void touch_list(const mri_name_list *list) {
  for (; list != nullptr; list = list->next) touch(list->name);
}

const mri_command_ops recorder = {
    [](const char *name, bool) { touch(name); },
    [](const char *name, mri_name_list *list) { touch(name); touch_list(list); },
    [](mri_name_list *list) { touch_list(list); },
    [] {},
    [](mri_name_list *list) { touch_list(list); },
    [](const char *name, mri_name_list *list, const char *output) {
      // The output name is null when DIRECTORY names none, which touch accepts.
      touch(name);
      touch_list(list);
      touch(output);
    },
    [](mri_name_list *list) { touch_list(list); },
    [] {},
    [](mri_name_list *list) { touch_list(list); },
    [] {},
    [] {},
    [] {},
    [] {},
    [](int) {},
    [](int) {},
};

FILE *sink() {
  // Opened once and shared by all inputs, so long runs do not use up descriptors.
  static FILE *null_stream = std::fopen("/dev/null", "w");
  return null_stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  // The count is global and would otherwise carry over from the previous input.
  mri_line_count = 0;
  yy_scan_bytes(reinterpret_cast<const char *>(data), size);
  yy_set_output(sink());
  mri_script_parse_with(&recorder);
  yy_scanner_release();
  return 0;
}
