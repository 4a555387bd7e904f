// Inputs and readers for the archive tool tests: small clang objects, an
// archive read back member by member, and file dates.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace symmarktest {

using testsupport::scratch_dir;

// a.o (ELF: a_first, a_data) and b.o (COFF: _b_second), and c.o (ELF: c_third).
inline void make_objects(const scratch_dir &dir) {
  // The fixed output names matter: scripts and expected listings spell them out.
  testsupport::compile(dir, testsupport::target::elf_i386, "a.c",
                       "int a_data;\nint a_first(void) { return 1; }\n", {}, "a.o");
  testsupport::compile(dir, testsupport::target::mingw_i386, "b.c",
                       "int b_second(void) { return 2; }\n", {}, "b.o");
  // `hidden` is static, so c_third is the one name c.o offers to a symbol map.
  testsupport::compile(dir, testsupport::target::elf_i386, "c.c",
                       "static int hidden;\nint c_third(void) { return hidden; }\n", {}, "c.o");
}

// The header fields are kept as numbers, already converted from their text form.
struct archive_member {
  std::string name;  // resolved through the long-name table
  long date = 0, uid = 0, gid = 0;
  unsigned long mode = 0;
  std::string data;
  // Counted from the start of the archive, as the map's offsets are, so the two can be compared
  // directly.
  size_t header_offset = 0;
};

struct archive_contents {
  // True only when the walk ends exactly at the last byte. Members read before a fault stay in the
  // list, so a filled list alone does not prove a good archive.
  bool valid = false;
  bool has_map = false;
  std::vector<std::pair<std::string, uint32_t>> map;  // names and member offsets
  // Stays -1 when there is no map, which keeps that apart from a map dated 0.
  long map_date = -1;
  std::vector<archive_member> members;  // without the map and the name table

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto &m : members) out.push_back(m.name);
    return out;
  }
  // In map order with duplicates kept, so tests can check the order as well as the names.
  std::vector<std::string> map_names() const {
    std::vector<std::string> out;
    for (const auto &e : map) out.push_back(e.first);
    return out;
  }
};

// Header fields are padded on the right with spaces: "a.o/" followed by twelve spaces gives
// "a.o/". A field of spaces alone gives an empty string.
inline std::string trimmed(const std::string &field) {
  size_t end = field.find_last_not_of(' ');
  return end == std::string::npos ? "" : field.substr(0, end + 1);
}

// Each char goes through uint8_t first, or a byte of 0x80 and above could be sign-extended and
// spoil the higher bits. The bytes 00 00 01 2c give 300. Four bytes must be present from `at` on.
inline uint32_t be32(const std::string &s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

// Reads an archive of the common format written by the tools under test.
inline archive_contents read_archive(const std::string &bytes) {
  archive_contents out;
  if (bytes.compare(0, 8, "!<arch>\n") != 0) return out;
  // Filled when the "//" member is met, so that table has to come before the members whose names
  // refer to it.
  std::string long_names;
  size_t at = 8;
  // Needs a whole 60-byte header. Fewer bytes left over end the loop and make `valid` false below.
  while (at + 60 <= bytes.size()) {
    std::string h = bytes.substr(at, 60);
    std::string name = trimmed(h.substr(0, 16));
    size_t size = std::strtoul(trimmed(h.substr(48, 10)).c_str(), nullptr, 10);
    // A member that claims more bytes than remain ends the reading, with `valid` still false.
    if (at + 60 + size > bytes.size()) return out;
    std::string data = bytes.substr(at + 60, size);
    if (name == "/") {
      out.has_map = true;
      out.map_date = std::strtol(trimmed(h.substr(16, 12)).c_str(), nullptr, 10);
      uint32_t count = be32(data, 0);
      // The map holds a count, that many 4-byte offsets, then the names, each ended by a NUL. With
      // three entries the names start at 4 + 12 = 16.
      size_t names_at = 4 + 4 * size_t(count);
      for (uint32_t i = 0; i < count; i++) {
        std::string entry(data.c_str() + names_at);
        out.map.emplace_back(entry, be32(data, 4 + 4 * i));
        names_at += entry.size() + 1;
      }
    } else if (name == "//") {
      long_names = data;
    } else {
      archive_member m;
      // "/0" means the name at offset 0 of the long-name table, which runs up to the newline. The
      // size check leaves a lone "/" out of this.
      if (name.size() > 1 && name[0] == '/') {
        size_t offset = std::strtoul(name.c_str() + 1, nullptr, 10);
        size_t end = long_names.find('\n', offset);
        name = long_names.substr(offset, end - offset);
      }
      // Short names and table names both end in a slash, so it is dropped after the two paths
      // meet.
      if (!name.empty() && name.back() == '/') name.pop_back();
      m.name = name;
      m.date = std::strtol(trimmed(h.substr(16, 12)).c_str(), nullptr, 10);
      m.uid = std::strtol(trimmed(h.substr(28, 6)).c_str(), nullptr, 10);
      m.gid = std::strtol(trimmed(h.substr(34, 6)).c_str(), nullptr, 10);
      // The mode is octal text, unlike the decimal fields around it.
      m.mode = std::strtoul(trimmed(h.substr(40, 8)).c_str(), nullptr, 8);
      m.data = data;
      m.header_offset = at;
      out.members.push_back(m);
    }
    // Data of odd length is followed by one padding byte: 13 bytes move on by 60 + 13 + 1 = 74. If
    // that padding is absent at the very end, `at` passes the size and `valid` is false.
    at += 60 + size + (size & 1);
  }
  out.valid = at == bytes.size();
  return out;
}

inline archive_contents read_archive_file(const std::string &path) {
  return read_archive(testsupport::read_file(path));
}

inline void set_mtime(const std::string &path, long seconds) {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  // A failed ASSERT returns from this helper only. The caller goes on, with the failure recorded.
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// Gives -1 when the file cannot be looked up.
inline long mtime_of(const std::string &path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0 ? static_cast<long>(sb.st_mtime) : -1;
}

// A final newline adds no empty line, but blank lines inside the text are kept: "a\n\nb" gives
// three entries.
inline std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The names in a folder, sorted.
inline std::vector<std::string> entries_of(const std::string &path) {
  std::vector<std::string> out;
  DIR *d = opendir(path.c_str());
  // A folder that cannot be opened gives the same empty list as an empty one.
  if (d == nullptr) return out;
  while (dirent *e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// A test name from a case's title: letters and digits kept, the rest '_'.
template <typename Case>
std::string title_name(const testing::TestParamInfo<Case> &info) {
  // "a-b c" becomes "a_b_c". Titles that differ only in punctuation would collide, and gtest needs
  // the names to be unique.
  std::string name;
  for (const char *p = info.param.title; *p != '\0'; p++)
    name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// Runs a program of the build in the folder.
inline testsupport::run_result run_in(const scratch_dir &dir, std::string_view program,
                                      const std::vector<std::string> &args,
                                      const std::string &input = "") {
  testsupport::run_options options;
  // Relative names in `args` are therefore looked up in the scratch folder.
  options.cwd = dir.path();
  options.input = input;
  return testsupport::run_program(program, args, options);
}

}  // namespace symmarktest
