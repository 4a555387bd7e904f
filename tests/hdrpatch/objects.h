// Test inputs of the header editor's suites: clang objects for several
// machines, archives built byte by byte, and the header bytes expected after
// an edit.
#pragma once

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace hdrpatch_test {

using testsupport::scratch_dir;

struct object_kind {
  const char *triple;
  const char *label;
  bool is_64;
  bool big_endian;
  unsigned machine;
};

inline constexpr object_kind object_kinds[] = {
    {"i686-linux", "i386", false, false, 3},
    {"x86_64-linux", "x86_64", true, false, 62},
    {"armv7-linux-eabi", "arm", false, false, 40},
    {"powerpc-linux", "ppc", false, true, 20},
    {"powerpc64-linux", "ppc64", true, true, 21},
};

// A small relocatable object made by clang for the triple.
inline std::string make_object(const scratch_dir &dir, const object_kind &kind, std::string_view name = "") {
  std::string source = dir.write(std::string(kind.label) + ".c", "int counter;\nint next(int x) { return x + counter; }\n");
  std::string object = dir.file(name.empty() ? std::string(kind.label) + ".o" : std::string(name));
  testsupport::run_result r = testsupport::run({"clang", std::string("--target=") + kind.triple, "-c", "-o", object, source});
  EXPECT_EQ(r.status, 0) << r.err;
  return object;
}

// Whole files compared, a difference shown by its offsets rather than as
// two dumps of binary text.
inline ::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  if (actual.size() != expected.size()) failure << "size " << actual.size() << ", expected " << expected.size() << "; ";
  int shown = 0;
  for (std::size_t i = 0; i < actual.size() && i < expected.size() && shown < 8; i++) {
    if (actual[i] != expected[i]) {
      failure << "byte " << i << " is " << (actual[i] & 0xff) << ", expected " << (expected[i] & 0xff) << "; ";
      shown++;
    }
  }
  return failure;
}

// Stores a 16-bit header field in the object's byte order.
inline void put_u16(std::string &bytes, std::size_t offset, unsigned value, bool big_endian) {
  char hi = static_cast<char>((value >> 8) & 0xff), lo = static_cast<char>(value & 0xff);
  bytes[offset] = big_endian ? hi : lo;
  bytes[offset + 1] = big_endian ? lo : hi;
}

// The header of an object at offset with the fields changed that are not -1.
inline void edit_header(std::string &bytes, std::size_t offset, bool big_endian, int osabi, int type, int machine) {
  if (osabi >= 0) bytes[offset + 7] = static_cast<char>(osabi);
  if (type >= 0) put_u16(bytes, offset + 16, static_cast<unsigned>(type), big_endian);
  if (machine >= 0) put_u16(bytes, offset + 18, static_cast<unsigned>(machine), big_endian);
}

// One archive member: the 60-byte header with the given name field, then the
// data padded to an even size (thin archives leave the data out).
inline std::string archive_member(std::string_view name_field, std::string_view data, bool with_data = true,
                                  std::size_t stated_size = std::string::npos) {
  std::string header(name_field);
  header.resize(16, ' ');
  header += "0           0     0     644     ";
  std::string size = std::to_string(stated_size == std::string::npos ? data.size() : stated_size);
  size.resize(10, ' ');
  header += size;
  header += "`\n";
  EXPECT_EQ(header.size(), 60u);
  if (!with_data) return header;
  header += data;
  if (data.size() % 2 != 0) header += '\n';
  return header;
}

}  // namespace hdrpatch_test
