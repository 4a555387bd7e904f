// A linker base file and an object (or archive) of any bytes: the object is
// scanned for exports as the input files are (from memory, so that a fatal
// message leaves no file open), and the export file's source
// is written with the base file's relocations, to /dev/null.  The flag byte:
// bit 0 exports every global symbol, bit 1 adds stdcall aliases, bit 2 picks
// the 64-bit machine, bit 3 adds indirect symbols.  A fatal message ends
// only this input.
#include <sanitizer/lsan_interface.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "quarrix/impforge/impforge.h"
#include "quarrix/impforge/impforge_backend.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "tests/support/fuzz_input.h"
#include "utility/file_names.h"
#include "zob/zob_archive.h"

namespace {

std::jmp_buf recover;

[[noreturn]] void back_to_the_fuzzer() { std::longjmp(recover, 1); }

FILE *sink() {
  static FILE *null_stream = std::fopen("/dev/null", "w");
  return null_stream;
}

// The descriptors open when a fatal message ends the input.
zob *open_file = nullptr;
zob *open_member = nullptr;

void scan(std::string_view *object) {
  open_file = fuzz_input::open_bytes(nullptr, object);
  if (open_file == nullptr) return;
  if (zob_recognize(open_file, zob_format_archive)) {
    for (;;) {
      zob *member = zob_archive_next_member(open_file, open_member);
      if (open_member != nullptr) zob_close(open_member);
      open_member = member;
      if (member == nullptr) break;
      if (zob_recognize(member, zob_format_object)) scan_object_exports(member);
    }
  } else if (zob_recognize(open_file, zob_format_object)) {
    scan_object_exports(open_file);
  }
}

void close_open_files() {
  if (open_member != nullptr) zob_close(open_member);
  if (open_file != nullptr) zob_close(open_file);
  open_member = open_file = nullptr;
}

void settings_for(uint8_t flags) {
  impforge.export_all_symbols = (flags & 1) != 0;
  impforge.add_stdcall_alias = (flags & 2) != 0;
  impforge.machine_name = (flags & 4) != 0 ? "i386:x86-64" : "i386";
  impforge.machine = impforge_find_machine(impforge.machine_name);
  impforge.is_64bit = (flags & 4) != 0;
  impforge.add_indirect = (flags & 8) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    zob_set_error_handler(fuzz_input::quiet);
    tool_program_name = "impforge";
    impforge.dll_name = "fuzz.dll";
  }
  uint8_t flags;
  std::string_view base, object;
  if (!fuzz_input::split_flagged_pair(data, size, &flags, &base, &object)) return 0;
  const char *base_path = fuzz_input::write_scratch_file("base", base);
  if (base_path == nullptr) return 0;
  settings_for(flags);
  if (impforge.machine < 0) return 0;
  impforge.base_file = std::fopen(base_path, "rb");
  if (impforge.base_file == nullptr) return 0;
  exit_cleanup_hook = back_to_the_fuzzer;
  {
    fuzz_input::quiet_stderr quiet;
    // The scan's buffers are the program's to the end of a run that a
    // fatal message ends.
    __lsan_disable();
    if (setjmp(recover) == 0) scan(&object);
    __lsan_enable();
    if (setjmp(recover) == 0) {
      process_exports();
      write_export_source(sink());
      std::fflush(sink());
    }
  }
  close_open_files();
  exit_cleanup_hook = nullptr;
  std::fclose(impforge.base_file);
  impforge.base_file = nullptr;
  reset_definitions();
  return 0;
}
