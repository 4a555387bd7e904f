// Reads a file and turns it into the lexer's UTF-8 text with decode_input_file, as the file
// layer will: bench_decode_input CHARSET FILE. Prints the lengths before and after.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "preprocessor/cpp_reader.h"
#include "utility/checked_alloc.h"

namespace {

bool print_report(cpp_instance *, int, int, lmap_location, unsigned, const char *format, va_list *arguments) {
  std::vfprintf(stderr, format, *arguments);
  std::fputc('\n', stderr);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fputs("usage: bench_decode_input CHARSET FILE\n", stderr);
    return 2;
  }
  std::FILE *stream = std::fopen(argv[2], "rb");
  if (stream == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::fseek(stream, 0, SEEK_END);
  long size = std::ftell(stream);
  std::fseek(stream, 0, SEEK_SET);
  if (size < 0) return 1;
  // Room for the margin, so UTF-8 text is used where it lies.
  std::size_t allocated = static_cast<std::size_t>(size) + 16;
  auto *buffer = static_cast<unsigned char *>(malloc_or_exit(allocated));
  std::size_t length = std::fread(buffer, 1, static_cast<std::size_t>(size), stream);
  std::fclose(stream);
  lmap_table table;
  lmap_table_init(&table);
  cpp_instance *reader = cpp_new_instance(lang_ext_c99, nullptr, &table);
  cpp_hooks_of(reader)->error = print_report;
  cpp_settings_of(reader)->input_charset = argv[1];
  unsigned char *start = nullptr;
  std::size_t out_length = 0;
  decode_input_file(reader, argv[1], buffer, allocated, length, &start, &out_length);
  std::printf("%zu bytes in, %zu bytes out, %s\n", length, out_length, start == buffer ? "in place" : "converted");
  std::free(start);
  cpp_free_instance(reader);
  return 0;
}
