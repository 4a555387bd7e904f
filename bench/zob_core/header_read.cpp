// Opening a file and reading one header field costs the same for a 1 KiB
// file as for a 1 GiB one: nothing reads or copies a whole file unasked.
//
// Usage: bench_zob_header_read [folder] [rounds]
// The 1 GiB file is sparse, so it takes no room on disk.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zob/zob.h"

namespace {

bool make_file(const std::string &path, off_t size) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  // A small header at the front, as an object file has.
  const char header[64] = "MZ header field at 0x3c";
  bool ok = write(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header) &&
            ftruncate(fd, size) == 0;
  close(fd);
  return ok;
}

// Seconds per open, seek, 4-byte read and close.
double time_header_reads(const std::string &path, int rounds) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; i++) {
    zob *z = zob_open_read(path.c_str(), nullptr);
    if (z == nullptr) {
      zob_print_error(path.c_str());
      exit(1);
    }
    unsigned char field[4];
    if (zob_seek(z, 0x3c, SEEK_SET) != 0 || zob_read(field, 4, z) != 4) {
      zob_print_error(path.c_str());
      exit(1);
    }
    zob_close(z);
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / rounds;
}

}  // namespace

int main(int argc, char **argv) {
  std::string folder = argc > 1 ? argv[1] : "/tmp";
  int rounds = argc > 2 ? atoi(argv[2]) : 20000;
  if (rounds <= 0) rounds = 1;
  std::string small = folder + "/zob_bench_1k.bin";
  std::string large = folder + "/zob_bench_1g.bin";
  if (!make_file(small, 1024) || !make_file(large, off_t{1} << 30)) {
    perror("creating the test files");
    return 1;
  }

  time_header_reads(small, rounds / 10 + 1);  // warm up
  double small_time = time_header_reads(small, rounds);
  double large_time = time_header_reads(large, rounds);
  printf("1 KiB file: %8.2f us per open + header read + close\n", small_time * 1e6);
  printf("1 GiB file: %8.2f us per open + header read + close\n", large_time * 1e6);
  printf("ratio 1 GiB / 1 KiB: %.2f\n", large_time / small_time);

  unlink(small.c_str());
  unlink(large.c_str());
  return 0;
}
