// The decoder alone on the .text of a file, for comparison with ostrel -d on
// the same file: the section is read through the library and every
// instruction printed into memory, one after the other, without symbols,
// raw bytes or line layout.
//
//   disasm_text_only FILE
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disasm/dis_info.h"
#include "zob/zob.h"

namespace {

// One instruction's text, formatted in place as the display tool does.
struct text_buffer {
  char text[4096];
  size_t length;
};

int append_text(void *stream, const char *format, ...) {
  auto *buffer = static_cast<text_buffer *>(stream);
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer->text + buffer->length, sizeof buffer->text - buffer->length, format,
                    args);
  va_end(args);
  if (n > 0) {
    buffer->length += static_cast<size_t>(n);
    if (buffer->length >= sizeof buffer->text) buffer->length = sizeof buffer->text - 1;
  }
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: disasm_text_only FILE\n");
    return 2;
  }
  zob_library_init();
  zob *file = zob_open_read(argv[1], nullptr);
  if (file == nullptr || !zob_recognize(file, zob_format_object)) {
    fprintf(stderr, "disasm_text_only: %s: not an object file\n", argv[1]);
    return 1;
  }
  zob_section *text = zob_section_by_name(file, ".text");
  if (text == nullptr || text->size == 0 || text->size > UINT32_MAX) {
    fprintf(stderr, "disasm_text_only: %s: no .text\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> bytes(text->size);
  if (!zob_section_get_contents(file, text, bytes.data(), 0, text->size)) {
    fprintf(stderr, "disasm_text_only: %s: .text unreadable\n", argv[1]);
    return 1;
  }

  text_buffer out{};
  dis_info info;
  dis_info_init(&info, &out, append_text);
  info.arch = static_cast<uint32_t>(zob_get_arch(file));
  info.mach = zob_get_mach(file);
  info.buffer = bytes.data();
  info.buffer_length = static_cast<uint32_t>(bytes.size());
  info.buffer_address = text->vma;
  dis_print_fn printer = dis_select_printer(file);
  if (printer == nullptr) {
    fprintf(stderr, "disasm_text_only: %s: no printer for its architecture\n", argv[1]);
    return 1;
  }
  uint64_t instructions = 0;
  auto start = std::chrono::steady_clock::now();
  for (uint64_t pc = text->vma; pc < text->vma + bytes.size();) {
    out.length = 0;
    int n = printer(pc, &info);
    if (n < 1) break;
    pc += static_cast<uint64_t>(n);
    instructions++;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%zu bytes, %llu instructions decoded in %.0f ms\n", bytes.size(),
         static_cast<unsigned long long>(instructions), seconds * 1000);
  zob_close(file);
  return 0;
}
