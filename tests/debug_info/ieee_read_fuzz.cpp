// Fuzz target: any bytes as the IEEE-695 records of a ".debug" section,
// read into a model that is then walked whole.  The descriptor is a bare
// record (the printers need a real file's sections), so the walk goes to
// the recording writer instead.
#include "quarrix/debug_read/debug_read.h"
#include "tests/debug_info/recording_writer.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static zob_arch_info arch;
  static zob_section text, other;
  static zob file;
  static bool made = false;
  if (!made) {
    arch.arch_number = 2;  // the one whose register mapping changes numbers
    text.name = ".text";
    text.target_index = 1;
    text.vma = 0x1000;
    text.next = &other;
    other.name = ".data";
    other.target_index = 2;
    file.filename = "fuzz";
    file.arch = &arch;
    file.sections = &text;
    made = true;
  }
  zob_set_error_handler(fuzz_input::quiet);
  fuzz_input::quiet_stderr quiet;
  debug_info_handle *info = debug_new_handle();
  if (ieee_read_debug_info(info, &file, data, size)) record_walk(info);
  debug_model_release_all();
  return 0;
}
