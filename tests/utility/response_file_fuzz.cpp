// "@file" expansion over response files of any text.  The input is NUL-
// separated: a command line, then the files "r0" to "r3" of a private
// folder, the working directory during the expansion, so that '@' arguments
// (also nested ones) name those files.  Inputs holding '/' are skipped: nothing may name a
// file outside the folder.  The 2000th '@' argument ends only this input.
#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fuzz_input.h"
#include "utility/argv.h"
#include "utility/file_names.h"

namespace {

std::jmp_buf too_many;

[[noreturn]] void leave_input() { std::longjmp(too_many, 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The fuzzer reads its corpus by relative names: the working directory
  // changes only around the expansion.
  static int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const char *folder = fuzz_input::scratch_folder();
  if (home < 0 || folder == nullptr) return 0;
  std::string_view input(reinterpret_cast<const char *>(data), size);
  if (input.find('/') != std::string_view::npos) return 0;
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    size_t end = input.find('\0', at);
    parts.push_back(input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos || parts.size() == 5) break;
    at = end + 1;
  }
  for (int i = 0; i < 4; i++) {
    std::string name = "r" + std::to_string(i);
    if (static_cast<size_t>(i + 1) < parts.size())
      fuzz_input::write_scratch_file(name.c_str(), parts[static_cast<size_t>(i) + 1]);
    else if (const char *path = fuzz_input::scratch_path(name.c_str()))
      unlink(path);
  }

  char **words = argv_split(std::string(parts[0]).c_str());
  int count = argv_count(words);
  std::vector<char *> given(words, words + count + 1);
  std::vector<std::string> texts(words, words + count);
  // The program name goes first, as a program has it.
  std::vector<char *> vector = {const_cast<char *>("response_file_fuzz")};
  vector.insert(vector.end(), given.begin(), given.end());
  int argc = count + 1;
  char **argv = vector.data();

  bool ended = false;
  fuzz_input::quiet_stderr quiet;
  fuzz_input::kept_blocks expansion;
  if (chdir(folder) == 0) {
    exit_cleanup_hook = leave_input;
    ended = setjmp(too_many) != 0;
    if (!ended) argv_expand_response_files(&argc, &argv);
    exit_cleanup_hook = nullptr;
    if (fchdir(home) != 0) std::abort();
  }

  // The caller's vector is never changed; the new one is whole.
  for (int i = 0; i < count; i++)
    if (vector[static_cast<size_t>(i) + 1] != given[static_cast<size_t>(i)] ||
        texts[static_cast<size_t>(i)] != given[static_cast<size_t>(i)])
      std::abort();
  if (!ended) {
    if (argv_count(argv) != argc || std::strcmp(argv[0], "response_file_fuzz") != 0) std::abort();
    if (argv != vector.data()) argv_free(argv);
  }
  expansion.release();
  argv_free(words);
  return 0;
}
