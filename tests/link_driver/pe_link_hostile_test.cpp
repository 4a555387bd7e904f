// Crafted inputs of the PE side of the link whose claims the link must not
// believe: a tag whose end index runs past the symbol table, and ".bss"
// lengths near 4 GiB, linked in a child whose address space ends 256 MiB
// above what it uses, so that no buffer of such a size could be had.  A
// ".bss" too large for an image is refused.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/link_driver/link_front.h"
#include "tests/link_driver/pe_link_run.h"
#include "tests/zob_coff/fixture.h"

using pecoff::aux_function;
using pecoff::aux_section;
using pecoff::crafted_object;
using testsupport::scratch_dir;

namespace {

std::string sym(const char *name, uint32_t value, int16_t section, uint16_t type, uint8_t cls,
                uint8_t aux = 0) {
  return crafted_object::symbol(name, value, section, type, cls, aux);
}

// Runs `body` in a child with little address space left; its exit status.
template <class F>
int in_small_address_space(F body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !(defined(__has_feature) && __has_feature(address_sanitizer))
    long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(3);
    std::fclose(statm);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize()) + (rlim_t{256} << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
#endif
    int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(PeLinkHostile, TagEndIndexPastTheTable) {
  scratch_dir dir;
  for (const char *name : {"a.obj", "b.obj"}) {
    crafted_object o;
    o.symbols = {sym("_s", 0, -2, 8, 10, 1), aux_function(0, 0, 0, 0xfffffff0u),
                 sym("m", 0, -1, 4, 8), sym(".eos", 4, -1, 0, 102, 1), aux_function(0, 4, 0, 0)};
    dir.write(name, o.bytes());
  }
  testsupport::run_result r = pe_link_run::link({"-r", "-o", "t.obj", "a.obj", "b.obj"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // Neither tag has elements to compare: both are written as they stand.
  std::string t = pe_link_run::ostrel({"-t", "t.obj"}, dir);
  size_t first = t.find(" _s\n");
  ASSERT_NE(first, std::string::npos) << t;
  EXPECT_NE(t.find(" _s\n", first + 1), std::string::npos) << t;
}

TEST(PeLinkHostile, BssLengthsNearFourGigabytes) {
  scratch_dir dir;
  // A section symbol whose aux entry claims 0xfffffff0 bytes for an empty
  // ".bss", and a ".bss" whose header claims them.
  crafted_object by_aux;
  by_aux.name = ".bss";
  by_aux.characteristics = 0xc0300080;
  by_aux.size = 0;
  by_aux.symbols = {sym(".bss", 0, 1, 0, 104, 1), aux_section(0xfffffff0u, 0, 0, 0)};
  dir.write("aux.obj", by_aux.bytes());
  crafted_object by_header = by_aux;
  by_header.size = 0xfffffff0u;
  by_header.symbols = {sym(".bss", 0, 1, 0, 3, 1), aux_section(0xfffffff0u, 0, 0, 0)};
  dir.write("header.obj", by_header.bytes());
  crafted_object code;
  code.symbols = {sym("_start", 0, 1, 0x20, 2)};
  dir.write("code.obj", code.bytes());

  for (bool relocatable : {true, false}) {
    for (const char *claim : {"aux.obj", "header.obj"}) {
      int status = in_small_address_space([&] {
        link_options o;
        o.relocatable = relocatable;
        o.target = relocatable ? "pe-i386" : "pei-i386";
        o.output = dir.file("out");
        o.inputs = {dir.file("code.obj"), dir.file(claim)};
        // Let the size through the driver's own check to reach the link.
        o.max_image_size = uint64_t{1} << 40;
        std::string error;
        if (link_run(o, &error)) return 0;
        std::fprintf(stderr, "%s\n", error.c_str());
        zob_error_code code = zob_get_error();
        return code == zob_err_out_of_memory ? 1 : code == zob_err_too_big ? 2 : 3;
      });
      // The aux entry's claim is not believed; a ".bss" that large does not
      // fit an image's 32-bit address space and is refused, not allocated.
      bool too_big = !relocatable && std::string(claim) == "header.obj";
      EXPECT_EQ(status, too_big ? 2 : 0) << claim << (relocatable ? " -r" : " image");
    }
  }
}

}  // namespace
