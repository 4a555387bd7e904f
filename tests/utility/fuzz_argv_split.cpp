// Splitting any text must stay in bounds, and a vector written out must split
// back to itself (empty strings aside: they write as blank lines).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utility/argv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  char **words = argv_split(text.c_str());
  if (words == nullptr || words[0] == nullptr) std::abort();

  bool has_empty = false;
  for (char **p = words; *p != nullptr; p++) has_empty |= **p == 0;
  if (!has_empty) {
    char *written = nullptr;
    std::size_t length = 0;
    std::FILE *f = open_memstream(&written, &length);
    if (argv_write(words, f) != 0) std::abort();
    std::fclose(f);
    char **again = argv_split(written);
    int n = argv_count(words);
    if (argv_count(again) != n) std::abort();
    for (int i = 0; i < n; i++) {
      if (std::strcmp(words[i], again[i]) != 0) std::abort();
    }
    argv_free(again);
    std::free(written);
  }
  argv_free(words);
  return 0;
}
