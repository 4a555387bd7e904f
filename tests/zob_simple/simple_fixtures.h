// Writing and reading the simple formats through files made by the tests,
// and capturing the library's messages.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "zob/core/zob_internal.h"

namespace simpletest {

// Closes the descriptor when the test ends.
struct holder {
  zob *z = nullptr;
  explicit holder(zob *d) : z(d) {}
  ~holder() {
    if (z != nullptr) zob_close(z);
  }
  holder(const holder &) = delete;
  holder &operator=(const holder &) = delete;
  zob *operator->() const { return z; }
  operator zob *() const { return z; }
  // Closes now; the result of the close.
  bool close() {
    bool ok = zob_close(z);
    z = nullptr;
    return ok;
  }
};

// A descriptor keeps the file name it was given: keep ours alive.
inline const char *kept_name(const std::string &name) {
  static std::list<std::string> names;
  names.push_back(name);
  return names.back().c_str();
}

// What a section is, for comparisons.
struct section_view {
  std::string name;
  uint64_t vma;
  uint64_t size;
  std::string contents;
  bool operator==(const section_view &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const section_view &s) {
  return os << s.name << "@0x" << std::hex << s.vma << "+0x" << s.size << std::dec << " \""
            << s.contents << "\"";
}

// Every section with its contents (read through the library).
inline std::vector<section_view> sections_of(zob *z) {
  std::vector<section_view> out;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    std::string contents(s->size, '\0');
    EXPECT_TRUE(zob_section_get_contents(z, s, contents.data(), 0, s->size))
        << s->name << ": " << zob_error_message(zob_get_error());
    out.push_back({s->name, s->vma, s->size, contents});
  }
  return out;
}

// Opens the file for reading with the target named (null: the default) and
// recognises it as an object.  Null when that fails, with the error kept.
inline zob *read_object(const std::string &path, const char *target = nullptr) {
  zob *z = zob_open_read(kept_name(path), target);
  if (z == nullptr) return nullptr;
  if (!zob_recognize(z, zob_format_object)) {
    zob_error_code code = zob_get_error();
    zob_close(z);
    zob_set_error(code);
    return nullptr;
  }
  return z;
}

// Runs fn with standard error sent to a file; what it wrote.
inline std::string capture_stderr(const std::function<void()> &fn) {
  std::fflush(stderr);
  char name[] = "/tmp/simple-stderr-XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  int saved = dup(2);
  dup2(fd, 2);
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text = testsupport::read_file(name);
  close(fd);
  unlink(name);
  return text;
}

// A section to write: name, flags, load address, bytes.
struct output_section {
  std::string name;
  uint32_t flags;
  uint64_t lma;
  std::string bytes;
};

constexpr uint32_t LOADED = SEC_CONTENTS | SEC_ALLOC | SEC_LOAD;

// Writes the sections to a new file of the target; `before_close` may add
// symbols or a start address.  False when a step fails.
inline bool write_object(const std::string &path, const char *target,
                         const std::vector<output_section> &sections,
                         const std::function<void(zob *)> &before_close = {}) {
  zob *z = zob_open_write(kept_name(path), target);
  if (z == nullptr) return false;
  bool ok = zob_set_format(z, zob_format_object);
  std::vector<zob_section *> made;
  for (const output_section &s : sections) {
    zob_section *section = ok ? zob_section_create_with_flags(z, kept_name(s.name), s.flags) : nullptr;
    ok = section != nullptr && zob_section_set_size(z, section, s.bytes.size());
    if (!ok) break;
    section->vma = section->lma = s.lma;
    made.push_back(section);
  }
  for (std::size_t i = 0; ok && i < made.size(); i++)
    if (!sections[i].bytes.empty() && (made[i]->flags & SEC_CONTENTS) != 0)
      ok = zob_section_set_contents(z, made[i], sections[i].bytes.data(), 0, sections[i].bytes.size());
  if (ok && before_close) before_close(z);
  bool closed = zob_close(z);
  return ok && closed;
}

// Bytes of a hex text ("0a1B...").
inline std::string from_hex(const std::string &hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Bytes 0, 1, 2, ... (mod 256).
inline std::string counting(std::size_t n, unsigned first = 0) {
  std::string out;
  for (std::size_t i = 0; i < n; i++) out += static_cast<char>((first + i) & 0xff);
  return out;
}

}  // namespace simpletest
