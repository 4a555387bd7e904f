// Fuzz target: any bytes as an import library named to --identify, in its
// plain and strict forms: both walks over the members, long and short
// import members among them.  The first byte's bit 0 asks for the strict
// form.  A fatal message ends only this input.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "quarrix/impforge/impforge.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "tests/support/fuzz_input.h"
#include "utility/file_names.h"

namespace {

// Thrown by the exit hook, so that the walks' frames unwind as they go.
struct input_ended {};

[[noreturn]] void leave_input() { throw input_ended{}; }

// A walk that stops at a bad member ends the program with the library open;
// the harness walks the members first and gives the program only archives
// whose walk ends at the last member.
bool members_walk_to_the_end(std::string_view bytes) {
  zob *library = fuzz_input::open_bytes(nullptr, &bytes);
  if (library == nullptr) return false;
  bool ok = zob_recognize(library, zob_format_archive);
  zob *previous = nullptr;
  while (ok) {
    zob_set_error(zob_err_ok);
    zob *member = zob_archive_next_member(library, previous);
    if (previous != nullptr) zob_close(previous);
    previous = member;
    if (member == nullptr) {
      ok = zob_get_error() == zob_err_no_more_members;
      break;
    }
    zob_recognize(member, zob_format_object);
  }
  zob_close(library);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = fuzz_input::started_as(&tool_program_name, "impforge");
  if (!started) return 0;
  if (size < 2) return 0;
  std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (!members_walk_to_the_end(bytes)) return 0;
  const char *path = fuzz_input::write_scratch_file("lib.a", bytes);
  if (path == nullptr) return 0;
  impforge.identify_name = path;
  impforge.identify_strict = (data[0] & 1) != 0;

  fuzz_input::quiet_stderr quiet;
  // The walks close what they open unless a fatal message cuts them short.
  fuzz_input::kept_blocks blocks;
  exit_cleanup_hook = leave_input;
  try {
    identify_dll_for_implib();
    blocks.forget();
  } catch (const input_ended &) {
    fuzz_input::after_fatal_message(&blocks);
  }
  exit_cleanup_hook = nullptr;
  impforge.identify_name = nullptr;
  return 0;
}
