// Arbitrary text through the module-definition scanner, parser and actions,
// then the export numbering and the .def writer; fatal reports return here
// instead of ending the process.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "quarrix/impforge/impforge.h"
#include "quarrix/scanner_input/scanner_input.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "tests/support/fuzz_input.h"
#include "utility/file_names.h"

namespace {

std::jmp_buf recover;

[[noreturn]] void back_to_the_fuzzer() { std::longjmp(recover, 1); }

FILE *sink() {
  static FILE *null_stream = std::fopen("/dev/null", "w");
  return null_stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  tool_program_name = "impforge";
  impforge.def_file = "fuzz.def";
  impforge.output_def = sink();
  exit_cleanup_hook = back_to_the_fuzzer;
  fuzz_input::quiet_stderr quiet_messages;
  if (setjmp(recover) == 0) {
    yy_scan_bytes(reinterpret_cast<const char *>(data), size);
    yy_set_output(sink());
    def_parse();
    process_exports();
    write_def_output();
  }
  yy_scanner_release();
  reset_definitions();
  std::free(const_cast<char *>(impforge.dll_name));
  impforge.dll_name = nullptr;
  return 0;
}
