// Archives built byte by byte, and descriptors over them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"
#include "zob/archive/archive_internal.h"

namespace archivetest {

// A 60-byte member header; every text field blank-padded to its width.
inline std::string header(std::string_view name, std::string_view size,
                          std::string_view date = "0", std::string_view uid = "0",
                          std::string_view gid = "0", std::string_view mode = "644",
                          std::string_view trailer = "`\n") {
  auto field = [](std::string_view text, std::size_t width) {
    std::string f(text.substr(0, width));
    f.resize(width, ' ');
    return f;
  };
  return field(name, 16) + field(date, 12) + field(uid, 6) + field(gid, 6) + field(mode, 8) +
         field(size, 10) + std::string(trailer);
}

struct archive_builder {
  std::string bytes;
  explicit archive_builder(std::string_view magic = "!<arch>\n") : bytes(magic) {}

  // A member with its data and, after odd data, the pad byte.
  archive_builder &member(std::string_view name, std::string_view data) {
    bytes += header(name, std::to_string(data.size()));
    bytes += data;
    if (data.size() % 2 != 0) bytes += '\n';
    return *this;
  }
  // A header alone (thin members, or a size that lies).
  archive_builder &header_only(std::string_view name, std::string_view size) {
    bytes += header(name, size);
    return *this;
  }
  archive_builder &raw(std::string_view text) {
    bytes += text;
    return *this;
  }
  std::size_t size() const { return bytes.size(); }
};

// A COFF symbol map's data: big-endian count and offsets, then the names.
inline std::string coff_map(const std::vector<std::pair<std::string, uint32_t>> &entries) {
  testsupport::byte_builder b;
  b.u32be(entries.size());
  for (const auto &e : entries) b.u32be(e.second);
  for (const auto &e : entries) b.text(e.first).u8(0);
  return b.bytes;
}

// Closes the descriptor when the test ends.
struct zob_holder {
  zob *z = nullptr;
  explicit zob_holder(zob *p) : z(p) {}
  ~zob_holder() {
    if (z != nullptr) zob_close(z);
  }
  zob_holder(const zob_holder &) = delete;
  zob_holder &operator=(const zob_holder &) = delete;
  zob *operator->() const { return z; }
  operator zob *() const { return z; }
};

// A name that lives as long as the process, for descriptors that keep it.
inline const char *kept_name(const std::string &path) {
  static std::vector<std::unique_ptr<char, decltype(&free)>> names;
  names.emplace_back(strdup(path.c_str()), &free);
  return names.back().get();
}

// The file written and opened for reading with the target named.
inline zob *open_file(const testsupport::scratch_dir &dir, std::string_view name,
                      std::string_view bytes, const char *target = "pe-i386") {
  std::string path = dir.write(name, bytes);
  zob *z = zob_open_read(kept_name(path), target);
  EXPECT_NE(z, nullptr) << zob_error_message(zob_get_error());
  return z;
}

// The bytes a member reads from its start.
inline std::string member_contents(zob *member) {
  std::string out;
  if (zob_seek(member, 0, SEEK_SET) != 0) return "<seek failed>";
  char buffer[4096];
  for (;;) {
    int64_t n = zob_read(buffer, sizeof buffer, member);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace archivetest
