// Recognising a PE image and listing its sections costs what its headers
// cost: a 100 MiB image is no slower than a 4 KiB one with the same headers.
//
// Usage: bench_pe_sections [folder] [rounds]
// The big image is sparse: its one large section is a hole in the file.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zob/zob.h"

namespace {

void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An image with a DOS header, the PE headers and three sections, the last
// of which holds `data_size` bytes.
bool make_image(const std::string &path, uint32_t data_size) {
  std::vector<uint8_t> h(0x400, 0);
  h[0] = 'M';
  h[1] = 'Z';
  put32(h, 60, 0x80);
  put32(h, 0x80, 0x4550);
  size_t fh = 0x84;
  put16(h, fh, 0x14c);
  put16(h, fh + 2, 3);
  put16(h, fh + 16, 224);
  put16(h, fh + 18, 0x102);
  size_t opt = fh + 20;
  put16(h, opt, 0x10b);
  put32(h, opt + 16, 0x1000);
  put32(h, opt + 28, 0x400000);
  put32(h, opt + 32, 0x1000);
  put32(h, opt + 36, 0x200);
  put32(h, opt + 92, 16);
  const char *names[] = {".text", ".rdata", ".data"};
  uint32_t sizes[] = {0x200, 0x200, data_size};
  uint32_t characteristics[] = {0x60000020, 0x40000040, 0xC0000040};
  uint32_t position = 0x400, address = 0x1000;
  for (int i = 0; i < 3; ++i) {
    size_t sh = opt + 224 + 40 * i;
    std::memcpy(&h[sh], names[i], std::strlen(names[i]));
    put32(h, sh + 8, sizes[i]);
    put32(h, sh + 12, address);
    put32(h, sh + 16, sizes[i]);
    put32(h, sh + 20, position);
    put32(h, sh + 36, characteristics[i]);
    position += sizes[i];
    address += (sizes[i] + 0xfff) & ~0xfffu;
  }
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, h.data(), h.size()) == static_cast<ssize_t>(h.size()) &&
            ftruncate(fd, position) == 0;
  close(fd);
  return ok;
}

// Seconds per open, recognition, walk over the sections and close.
double time_reads(const std::string &path, int rounds, uint64_t *total) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; i++) {
    zob *z = zob_open_read(path.c_str(), nullptr);
    if (z == nullptr || !zob_recognize(z, zob_format_object)) {
      zob_print_error(path.c_str());
      exit(1);
    }
    for (zob_section *s = z->sections; s != nullptr; s = s->next) *total += s->size;
    zob_close(z);
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / rounds;
}

}  // namespace

int main(int argc, char **argv) {
  std::string folder = argc > 1 ? argv[1] : "/tmp";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 2000;
  std::string small = folder + "/bench_pe_small.exe";
  std::string big = folder + "/bench_pe_big.exe";
  if (!make_image(small, 0x200) || !make_image(big, 100u << 20)) {
    std::perror("making the images");
    return 1;
  }
  uint64_t total = 0;
  double small_time = time_reads(small, rounds, &total);
  double big_time = time_reads(big, rounds, &total);
  std::printf("4 KiB image:   %.2f us per recognition and section walk\n", small_time * 1e6);
  std::printf("100 MiB image: %.2f us per recognition and section walk (ratio %.2f)\n",
              big_time * 1e6, big_time / small_time);
  unlink(small.c_str());
  unlink(big.c_str());
  return total == 0;
}
