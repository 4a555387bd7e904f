/*
 * Makes the inputs of the size tests and works out the text that size should print for them.
 * Expected values take one path: listed_sections reads the section headers from a file's bytes,
 * sums_of sorts their sizes into text, data and bss, and berkeley_line prints the result. The
 * other helpers compile objects, build cores and archives in memory, overwrite single fields and
 * run the program.
 */
#include "size_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "tests/zob_archive/archive_builder.h"
#include "tests/zob_elf/core/core_builder.h"

namespace sizetest {

namespace {

constexpr uint32_t sht_symtab = 2, sht_strtab = 3, sht_rela = 4, sht_nobits = 8, sht_rel = 9;
constexpr uint32_t shf_write = 1, shf_alloc = 2, shf_execinstr = 4;

}  // namespace

// An offset past the end throws from at() instead of writing outside the string. Bits above the
// low 16 are dropped, which put_le32 relies on for its first half.
void put_le16(std::string &bytes, size_t offset, uint32_t value) {
  bytes.at(offset) = static_cast<char>(value);
  bytes.at(offset + 1) = static_cast<char>(value >> 8);
}

void put_le32(std::string &bytes, size_t offset, uint32_t value) {
  put_le16(bytes, offset, value);
  put_le16(bytes, offset + 2, value >> 16);
}

testsupport::run_result run_size(const std::vector<std::string> &args, const std::string &cwd) {
  testsupport::run_options options;
  options.argv0 = "size";
  options.cwd = cwd;
  return testsupport::run_program("size", args, options);
}

std::vector<elf_section> listed_sections(const std::string &bytes) {
  // The headers come keyed by name, so the table index is kept beside each section and sorted on
  // to restore the file's order, which the sysv rows follow.
  std::vector<std::pair<std::size_t, elf_section>> by_index;
  for (const auto &[name, header] : testsupport::elf32_section_headers(bytes)) {
    using testsupport::read_le;
    elf_section s;
    s.name = name;
    s.type = read_le(bytes, header.offset + 4, 4);
    s.flags = read_le(bytes, header.offset + 8, 4);
    s.addr = read_le(bytes, header.offset + 12, 4);
    s.size = read_le(bytes, header.offset + 20, 4);
    if (s.type == sht_symtab || s.type == sht_strtab || s.type == sht_rela || s.type == sht_rel)
      continue;
    by_index.push_back({header.index, s});
  }
  std::sort(by_index.begin(), by_index.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<elf_section> out;
  for (auto &entry : by_index) out.push_back(entry.second);
  return out;
}

berkeley_sums sums_of(const std::vector<elf_section> &sections) {
  berkeley_sums sums;
  for (const elf_section &s : sections) {
    // Sections that take no memory at run time, such as .comment, are left out. Of the rest,
    // executable or read-only ones count as text, so .rodata does too; writable ones are data, or
    // bss when they have no bytes in the file.
    if ((s.flags & shf_alloc) == 0) continue;
    if ((s.flags & shf_execinstr) != 0 || (s.flags & shf_write) == 0)
      sums.text += s.size;
    else if (s.type != sht_nobits)
      sums.data += s.size;
    else
      sums.bss += s.size;
  }
  return sums;
}

std::string berkeley_header() { return "   text\t   data\t    bss\t    dec\t    hex\tfilename\n"; }

std::string berkeley_line(const berkeley_sums &s, const std::string &name) {
  char line[256];
  uint64_t sum = s.text + s.data + s.bss;
  std::snprintf(line, sizeof line, "%7" PRIu64 "\t%7" PRIu64 "\t%7" PRIu64 "\t%7" PRIu64
                "\t%7" PRIx64 "\t", s.text, s.data, s.bss, sum, sum);
  // The name is added outside the buffer, so its length is not limited by it.
  return line + name + "\n";
}

std::string sleep_core(bool with_command) {
  coretest::core_file c;
  c.notes = {{"CORE", 1, coretest::i386_prstatus(11, 300)}};
  if (with_command) c.notes.push_back({"CORE", 3, coretest::i386_prpsinfo(300, "sleep", "sleep 100 ")});
  // Code of 16 bytes; data of 32 in the file and 64 in memory.
  c.segments = {{1, 5, 0x8048000, 0x10, 0x10, 0x1000}, {1, 6, 0x804a000, 0x20, 0x40, 0x1000}};
  return c.build();
}

std::string compile_object(const testsupport::scratch_dir &dir, const std::string &name,
                           const std::string &source, const std::vector<std::string> &flags) {
  return testsupport::compile(dir, testsupport::target::elf_i386, name + ".c", source, flags,
                              name + ".o");
}

std::string archive_of(const std::vector<std::pair<std::string, std::string>> &members) {
  archivetest::archive_builder archive;
  // The slash marks the end of a name in the GNU archive format.
  for (const auto &[name, bytes] : members) archive.member(name + "/", bytes);
  return archive.bytes;
}

}  // namespace sizetest
