// Input files whose sections hold the test's bytes in memory, a writable
// in-memory output file, and capture of the library's messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zob/core/target_defaults.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_merge.h"

namespace mergetest {

inline const zob_target *plain_target() {
  static constexpr zob_target t = [] {
    zob_target v = _zob_default_target(zob_endian_little);
    v.target_name = "test-plain";
    v.set_section_contents = _zob_generic_set_section_contents;
    return v;
  }();
  return &t;
}

struct input_file {
  zob *z;
  explicit input_file(const char *name) {
    z = _zob_new_descriptor();
    z->filename = name;
    z->target = plain_target();
    z->format = zob_format_object;
    z->direction = zob_dir_read;
  }
  ~input_file() { _zob_delete(z); }
  input_file(const input_file &) = delete;
  input_file &operator=(const input_file &) = delete;

  // A section holding `bytes`, found in memory.
  zob_section *add(const char *name, const std::string &bytes, uint32_t flags = 0,
                   uint32_t entry_size = 0, uint32_t alignment_power = 0,
                   zob_section *output = nullptr) {
    zob_section *s =
        zob_section_create_dup_with_flags(z, name, flags | SEC_CONTENTS | SEC_HELD_IN_MEMORY);
    auto *copy = static_cast<uint8_t *>(zob_alloc(z, bytes.size() + 1));
    memcpy(copy, bytes.data(), bytes.size());
    s->contents = copy;
    s->size = bytes.size();
    s->entry_size = entry_size;
    s->alignment_power = alignment_power;
    s->output_section = output;
    return s;
  }
};

// A file open for writing into memory; its sections are laid out by the
// test (file positions).
struct output_file {
  zob *z;
  explicit output_file(const char *name = "out") {
    z = zob_create(name, nullptr);
    z->target = plain_target();
    EXPECT_TRUE(zob_make_writable(z));
  }
  ~output_file() {
    auto *mem = static_cast<zob_memory_buffer *>(z->stream);
    if (mem != nullptr) free(mem->data);
    free(mem);
    z->stream = nullptr;
    _zob_delete(z);
  }
  output_file(const output_file &) = delete;
  output_file &operator=(const output_file &) = delete;

  zob_section *section(const char *name, int64_t position, uint64_t size,
                       uint32_t alignment_power = 0) {
    zob_section *s = zob_section_create_with_flags(z, name, SEC_CONTENTS);
    EXPECT_NE(s, nullptr) << name;
    if (s == nullptr) return &zob_abs_section;
    s->file_position = position;
    s->size = size;
    s->alignment_power = alignment_power;
    return s;
  }
  std::string bytes(uint64_t from, uint64_t count) const {
    auto *mem = static_cast<const zob_memory_buffer *>(z->stream);
    if (from >= mem->size) return {};
    if (count > mem->size - from) count = mem->size - from;
    return std::string(reinterpret_cast<const char *>(mem->data) + from, count);
  }
};

// The messages given to the library's message hook while it lives.
struct message_log {
  static std::string &text() {
    static std::string log;
    return log;
  }
  static void handler(const char *format, ...) {
    // %B and %A stand for a file and a section: print their names.
    va_list ap;
    va_start(ap, format);
    char line[1024];
    std::string f = format;
    std::string out;
    for (size_t i = 0; i < f.size(); i++) {
      if (f[i] == '%' && i + 1 < f.size() && (f[i + 1] == 'B' || f[i + 1] == 'A')) {
        if (f[i + 1] == 'B')
          out += va_arg(ap, zob *)->filename;
        else
          out += va_arg(ap, zob_section *)->name;
        i++;
        continue;
      }
      if (f[i] == '%') {
        // One conversion with its argument: the formats used here take a
        // text, an int or a long.
        size_t j = i + 1;
        while (j < f.size() && strchr("ldsx0123456789#", f[j]) != nullptr &&
               !(f[j] == 'd' || f[j] == 's' || f[j] == 'x'))
          j++;
        std::string conv = f.substr(i, j - i + 1);
        if (f[j] == 's')
          snprintf(line, sizeof line, conv.c_str(), va_arg(ap, const char *));
        else if (conv.find('l') != std::string::npos)
          snprintf(line, sizeof line, conv.c_str(), va_arg(ap, long));
        else
          snprintf(line, sizeof line, conv.c_str(), va_arg(ap, int));
        out += line;
        i = j;
        continue;
      }
      out += f[i];
    }
    va_end(ap);
    text() += out;
    text() += '\n';
  }
  zob_error_handler old;
  message_log() : old(zob_set_error_handler(handler)) { text().clear(); }
  ~message_log() { zob_set_error_handler(old); }
};

}  // namespace mergetest
