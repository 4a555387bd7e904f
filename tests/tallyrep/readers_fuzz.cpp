// Fuzzes the notes and data readers, the flow-graph solution, the crediting of
// lines and the listings (all blocks and branches, written into a scratch
// folder): the input is a 16-bit little-endian notes length, the notes file,
// then the data file.
#include <setjmp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/fuzz_input.h"
#include "vorc/tallyrep/tallyrep.h"

namespace {

jmp_buf internal_error_exit;
std::string folder;

void leave_input() { longjmp(internal_error_exit, 1); }

void write_bytes(const std::string &path, const uint8_t *data, size_t size) {
  if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // The tool's reports would drown the fuzzer's own; it keeps its stderr.
  static std::string mask = "-close_fd_mask=3";
  static char **extended = new char *[*argc + 2];
  for (int i = 0; i < *argc; ++i) extended[i] = (*argv)[i];
  extended[*argc] = mask.data();
  extended[*argc + 1] = nullptr;
  ++*argc;
  *argv = extended;
  // Listings are written where the tool runs.
  const char *scratch = fuzz_input::scratch_folder();
  if (scratch != nullptr && chdir(scratch) == 0) folder = scratch;
  static const char source[] = "int main(void) {\n  return 0;\n}\n";
  write_bytes(folder + "/a.c", reinterpret_cast<const uint8_t *>(source), sizeof source - 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (folder.empty() || size < 2) return 0;
  size_t notes_size = data[0] | size_t{data[1]} << 8;
  data += 2;
  size -= 2;
  if (notes_size > size) notes_size = size;
  write_bytes(folder + "/a.tlyn", data, notes_size);
  write_bytes(folder + "/a.tlyd", data + notes_size, size - notes_size);

  tally.line_limit = 1u << 16;
  tally.all_blocks = true;
  tally.branches = true;
  internal_abort_hook = leave_input;
  // Made before the jump point: a jump out of the readers skips destructors.
  static const std::string input = folder + "/a.c";
  if (setjmp(internal_error_exit) == 0) {
    process_input_object(input.c_str());
    emit_coverage_results(input.c_str());
  }
  release_tally_tables();
  return 0;
}
