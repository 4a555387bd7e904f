// Hostile COFF objects and archives linked, together with a good object and
// maybe a copy of themselves, into an image or a relocatable object.  The
// first byte chooses the link; the rest is the hostile input.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link_front.h"
#include "tests/support/fuzz_input.h"
#include "zob/zob.h"

namespace {


void quiet(const char *, ...) {}

void put16(std::string &b, unsigned v) {
  b += static_cast<char>(v);
  b += static_cast<char>(v >> 8);
}
void put32(std::string &b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}
void put_symbol(std::string &b, const char *name, uint32_t value, int16_t section, uint16_t type,
                uint8_t storage_class, uint8_t aux) {
  char field[8] = {};
  std::strncpy(field, name, sizeof field);
  b.append(field, sizeof field);
  put32(b, value);
  put16(b, static_cast<uint16_t>(section));
  put16(b, type);
  b += static_cast<char>(storage_class);
  b += static_cast<char>(aux);
}

// The good object: a ".text" of 16 bytes holding _start, which refers to
// itself, to _ext (which the hostile input may define) and to the common
// _cm, with line numbers and a function aux entry.
std::string good_object() {
  const uint32_t contents = 20 + 40, relocs = contents + 16, lines = relocs + 3 * 10,
                 symbols = lines + 3 * 6;
  std::string b;
  put16(b, 0x14c);
  put16(b, 1);
  put32(b, 0);
  put32(b, symbols);
  put32(b, 6);
  put16(b, 0);
  put16(b, 0);
  b.append(".text\0\0\0", 8);
  put32(b, 0);
  put32(b, 0);
  put32(b, 16);
  put32(b, contents);
  put32(b, relocs);
  put32(b, lines);
  put16(b, 3);
  put16(b, 3);
  put32(b, 0x60500020);
  // movl $_start, %eax; call _ext; movl _cm, %eax; ret (padded)
  const unsigned char code[16] = {0xb8, 0, 0, 0, 0, 0xe8, 0, 0, 0, 0, 0xa1, 0, 0, 0, 0, 0xc3};
  b.append(reinterpret_cast<const char *>(code), sizeof code);
  const uint32_t reloc[3][3] = {{1, 2, 6}, {6, 4, 20}, {11, 5, 6}};
  for (const auto &r : reloc) {
    put32(b, r[0]);
    put32(b, r[1]);
    put16(b, r[2]);
  }
  const uint32_t line[3][2] = {{2, 0}, {5, 2}, {10, 3}};
  for (const auto &l : line) {
    put32(b, l[0]);
    put16(b, l[1]);
  }
  put_symbol(b, ".text", 0, 1, 0, 3, 1);
  put32(b, 16);
  put16(b, 3);
  put16(b, 3);
  b.append(10, '\0');
  put_symbol(b, "_start", 0, 1, 0x20, 2, 1);
  put32(b, 0);
  put32(b, 16);
  put32(b, lines);
  put32(b, 0);
  put16(b, 0);
  put_symbol(b, "_ext", 0, 0, 0, 2, 0);
  put_symbol(b, "_cm", 4, 0, 0, 2, 0);
  put32(b, 4);  // an empty string table
  return b;
}

bool write_file(const std::string &path, const void *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  zob_set_error_handler(quiet);
  if (fuzz_input::scratch_folder() == nullptr) return 0;
  const std::string folder = fuzz_input::scratch_folder();
  std::string input = folder + "/in.obj", good = folder + "/good.obj";
  static const std::string good_bytes = good_object();
  if (!write_file(input, data + 1, size - 1) ||
      !write_file(good, good_bytes.data(), good_bytes.size()))
    return 0;
  link_options options;
  options.output = folder + "/out";
  options.relocatable = (data[0] & 1) != 0;
  options.dll = (data[0] & 2) != 0;
  options.target = options.relocatable ? "pe-i386" : "pei-i386";
  // The good object before or after the hostile one.
  if ((data[0] & 8) == 0) options.inputs.push_back(good);
  options.inputs.push_back(input);
  if ((data[0] & 4) != 0) options.inputs.push_back(input);
  if ((data[0] & 8) != 0) options.inputs.push_back(good);
  options.strip = (data[0] >> 4) & 3;
  options.discard = (data[0] >> 6) & 3;
  options.max_image_size = 16 << 20;  // a bigger image only takes longer to sum
  std::string error;
  link_run(options, &error);
  unlink(options.output.c_str());
  return 0;
}
