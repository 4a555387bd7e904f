// IEEE-695 debugging records built byte by byte, and a descriptor record
// (file name, sections, architecture) for the reader's messages, section
// bases and register mapping.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "quarrix/debug_info/debug_model.h"
#include "quarrix/debug_read/debug_read.h"
#include "tests/support/test_support.h"
#include "zob/zob.h"

namespace ieee_bytes {

// Records as bytes: numbers and names in the format's encodings.
struct records : testsupport::byte_builder {
  records &u8(unsigned v) {
    byte_builder::u8(v);
    return *this;
  }
  records &num(uint64_t v) {
    if (v <= 0x7f) {
      u8(static_cast<unsigned>(v));
      return *this;
    }
    int n = 0;
    for (uint64_t x = v; x != 0; x >>= 8) n++;
    u8(0x80u + static_cast<unsigned>(n));
    for (int i = n - 1; i >= 0; i--) u8(static_cast<unsigned>((v >> (8 * i)) & 0xff));
    return *this;
  }
  records &name(std::string_view s) {
    if (s.size() > 255) {
      u8(0xdf).u8(static_cast<unsigned>(s.size() >> 8)).u8(static_cast<unsigned>(s.size() & 0xff));
    } else if (s.size() > 127) {
      u8(0xde).u8(static_cast<unsigned>(s.size()));
    } else {
      u8(static_cast<unsigned>(s.size()));
    }
    text(s);
    return *this;
  }
  records &raw(std::initializer_list<unsigned> values) {
    for (unsigned v : values) u8(v);
    return *this;
  }
  records &nn(uint64_t v, std::string_view s) {
    u8(0xf0);
    return num(v).name(s);
  }
  // TY x CE v code (fields follow)
  records &ty(uint64_t x, uint64_t v, char code) {
    u8(0xf2).num(x).u8(0xce).num(v);
    return num(static_cast<unsigned char>(code));
  }
  records &atn(uint64_t v, uint64_t type, uint64_t code) {
    u8(0xf1).u8(0xce).num(v).num(type);
    return num(code);
  }
  // An ASN whose expression is one number.
  records &asn(uint64_t value) {
    u8(0xe2).u8(0xce).num(0).num(value);
    u8(0x90);
    return *this;
  }
  records &atn65(std::string_view s) {
    u8(0xf1).u8(0xce).num(0).num(0).num(65);
    return name(s);
  }
  // The head of a C++ information record of `count` items.
  records &cxx(uint64_t count) {
    atn(0, 0, 62).num(80);
    return num(count);
  }
  records &bb(unsigned kind, std::string_view s) {
    u8(0xf8).u8(kind).num(0);
    return name(s);
  }
  records &be() {
    u8(0xf9);
    return *this;
  }
  records &expr(uint64_t value) {
    num(value).u8(0x90);
    return *this;
  }
};

// A descriptor record: "t.o", ".text" (format number 1) at 0x1000 and
// ".data" (2) at 0x2000, architecture `arch`.
struct fake_file {
  zob_arch_info arch_info;
  zob_section text;
  zob_section data;
  zob file;
  explicit fake_file(int arch = 9) {
    std::memset(static_cast<void *>(&arch_info), 0, sizeof arch_info);
    std::memset(static_cast<void *>(&text), 0, sizeof text);
    std::memset(static_cast<void *>(&data), 0, sizeof data);
    std::memset(static_cast<void *>(&file), 0, sizeof file);
    arch_info.arch_number = arch;
    text.name = ".text";
    text.target_index = 1;
    text.vma = 0x1000;
    text.next = &data;
    data.name = ".data";
    data.target_index = 2;
    data.vma = 0x2000;
    file.filename = "t.o";
    file.arch = &arch_info;
    file.sections = &text;
  }
};

struct read_result {
  bool ok;
  std::string err;
  debug_info_handle *info;
};

inline read_result read(const std::string &bytes, int arch = 9) {
  fake_file f(arch);
  debug_info_handle *info = debug_new_handle();
  testing::internal::CaptureStderr();
  bool ok = ieee_read_debug_info(info, &f.file, reinterpret_cast<const uint8_t *>(bytes.data()),
                                 bytes.size());
  return {ok, testing::internal::GetCapturedStderr(), info};
}

}  // namespace ieee_bytes
