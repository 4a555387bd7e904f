// Assembly sources of every mode are assembled by clang and linked to raw
// bytes at address 0; every decoded line must equal the expected text kept
// beside the source, in AT&T and in Intel syntax.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "disasm_test_helpers.h"
#include "support/test_support.h"

namespace {

using namespace disasm_test;

std::string source_path(const std::string &name) { return std::string(DISASM_TEST_SOURCE_DIR) + "/roundtrip/" + name; }

std::vector<std::string> read_lines(const std::string &path) {
  std::istringstream in(testsupport::read_file(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string rstrip(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The bytes of the source's .text, linked at address 0.
std::vector<uint8_t> assemble(const testsupport::scratch_dir &dir, const std::string &name, bool x86_64) {
  std::string object = dir.file(name + ".o");
  std::string raw = dir.file(name + ".bin");
  testsupport::run_result cc =
      testsupport::run({"clang", x86_64 ? "--target=x86_64-linux" : "--target=i686-linux",
                        "-c", source_path(name + ".s"), "-o", object});
  EXPECT_EQ(cc.status, 0) << cc.err;
  testsupport::run_result ld = testsupport::run({"ld.lld", "-m", x86_64 ? "elf_x86_64" : "elf_i386", "--oformat",
                                                 "binary", "-Ttext=0", "-e", "0", object, "-o", raw});
  EXPECT_EQ(ld.status, 0) << ld.err;
  std::string bytes = testsupport::read_file(raw);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void compare(const std::string &name, uint64_t mach, const char *options, const std::string &expected_file) {
  testsupport::scratch_dir dir;
  std::vector<uint8_t> bytes = assemble(dir, name, mach == MACH_64);
  ASSERT_FALSE(bytes.empty());
  std::vector<std::string> expected = read_lines(source_path(expected_file));
  std::vector<std::string> got = decode_all(bytes, mach, options, 0);
  size_t n = std::min(expected.size(), got.size());
  for (size_t i = 0; i < n; i++) EXPECT_EQ(rstrip(got[i]), expected[i]) << expected_file << " line " << i + 1;
  EXPECT_EQ(got.size(), expected.size()) << expected_file;
}

TEST(X86RoundTrip, Code16) {
  compare("x86_16", MACH_16, nullptr, "x86_16.att");
  compare("x86_16", MACH_16, "intel", "x86_16.intel");
}

TEST(X86RoundTrip, Code32) {
  compare("x86_32", MACH_32, nullptr, "x86_32.att");
  compare("x86_32", MACH_32 | MACH_INTEL, nullptr, "x86_32.intel");
}

TEST(X86RoundTrip, Code64) {
  compare("x86_64", MACH_64, nullptr, "x86_64.att");
  compare("x86_64", MACH_64 | MACH_INTEL, nullptr, "x86_64.intel");
}

// SSE to SSE4.2, AES, carry-less multiply and SHA.
TEST(X86RoundTrip, Sse) {
  compare("sse_32", MACH_32, nullptr, "sse_32.att");
  compare("sse_32", MACH_32 | MACH_INTEL, nullptr, "sse_32.intel");
  compare("sse_64", MACH_64, nullptr, "sse_64.att");
  compare("sse_64", MACH_64 | MACH_INTEL, nullptr, "sse_64.intel");
}

// AVX, AVX2, FMA, BMI, and the four-operand FMA4 and XOP forms.
TEST(X86RoundTrip, Avx) {
  compare("avx_32", MACH_32, nullptr, "avx_32.att");
  compare("avx_32", MACH_32 | MACH_INTEL, nullptr, "avx_32.intel");
  compare("avx_64", MACH_64, nullptr, "avx_64.att");
  compare("avx_64", MACH_64 | MACH_INTEL, nullptr, "avx_64.intel");
}

// AVX-512: masks, zeroing, broadcast, rounding, compressed displacements.
TEST(X86RoundTrip, Avx512) {
  compare("avx512_32", MACH_32, nullptr, "avx512_32.att");
  compare("avx512_32", MACH_32 | MACH_INTEL, nullptr, "avx512_32.intel");
  compare("avx512_64", MACH_64, nullptr, "avx512_64.att");
  compare("avx512_64", MACH_64 | MACH_INTEL, nullptr, "avx512_64.intel");
}

// EVEX-only forms: compress and expand, unsigned conversions, the
// immediate-class operations, mask moves, IFMA, VBMI2, BITALG, GFNI, BF16,
// exponential approximations and gather prefetches.
TEST(X86RoundTrip, Avx512Extensions) {
  compare("avx512_ext_32", MACH_32, nullptr, "avx512_ext_32.att");
  compare("avx512_ext_32", MACH_32 | MACH_INTEL, nullptr, "avx512_ext_32.intel");
  compare("avx512_ext_64", MACH_64, nullptr, "avx512_ext_64.att");
  compare("avx512_ext_64", MACH_64 | MACH_INTEL, nullptr, "avx512_ext_64.intel");
}

// GFNI and IFMA outside EVEX, lightweight profiling and TBM's immediate
// bit-field extract.
TEST(X86RoundTrip, VectorExtensions) {
  compare("vector_ext_32", MACH_32, nullptr, "vector_ext_32.att");
  compare("vector_ext_32", MACH_32 | MACH_INTEL, nullptr, "vector_ext_32.intel");
  compare("vector_ext_64", MACH_64, nullptr, "vector_ext_64.att");
  compare("vector_ext_64", MACH_64 | MACH_INTEL, nullptr, "vector_ext_64.intel");
}

}  // namespace
