/*
 * Compiles the inputs that the symtell tests share, runs the tool on them and reads the expected
 * values straight from the object files. The first use of inputs(), directly or through symtell(),
 * builds everything in one scratch directory, which later calls reuse. symtell() runs the tool
 * inside that directory, so tests can write plain names such as t.o. The small ELF and COFF
 * readers work on raw bytes and not through the tool, so its output is checked against a separate
 * reading. They expect little-endian input, and the ELF reader expects the 32-bit layout.
 */
#include "tests/symtell/symtell_inputs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "zob/zob.h"

namespace symtell_inputs {

using testsupport::compile;
using testsupport::target;

const char *const c_source =
    "extern int h(int);\n"
    "int g = 5;\n"
    "static int s;\n"
    "int f(int x) {\n"
    "  return h(x) + s;\n"
    "}\n"
    "int start(void) { return f(1); }\n";

namespace {

const char *const other_source =
    "int counter;\n"
    "int next(void) {\n"
    "  return ++counter;\n"
    "}\n";

// The sizes differ on purpose of the COFF test: a takes 12 bytes and b 20, so b starts at offset
// 12.
const char *const data_source =
    "int a[3] = {1, 2, 3};\n"
    "int b[5] = {1, 2, 3, 4, 5};\n";

const char *const cxx_source =
    "template <class T> struct Box { T v; };\n"
    "namespace ns {\n"
    "int use(Box<int> b, double d) { return b.v + static_cast<int>(d); }\n"
    "}\n";

// Compiled as position-independent code and linked as a library, the call of the undefined ext
// needs a PLT entry.
const char *const pic_source =
    "extern int ext(int);\n"
    "int call(int x) { return ext(x) + 1; }\n";

// Eight data bytes at 0x100 as one section of an S-record file.
std::string write_srec(const testsupport::scratch_dir &dir) {
  std::string path = dir.file("d.srec");
  zob *out = zob_open_write(path.c_str(), "srec");
  if (out == nullptr || !zob_set_format(out, zob_format_object)) {
    ADD_FAILURE() << "srec output: " << zob_error_message(zob_get_error());
    return "";
  }
  zob_section *section =
      zob_section_create_with_flags(out, ".data", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_DATA);
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  bool ok = section != nullptr && zob_section_set_size(out, section, sizeof bytes);
  if (ok) {
    // S-records carry the address along with the data, so it is set before the contents are
    // written.
    section->vma = section->lma = 0x100;
    ok = zob_section_set_contents(out, section, bytes, 0, sizeof bytes);
  }
  // zob_close stands first so that it runs even after an earlier failure; the other order would
  // skip it and leave the file open.
  ok = zob_close(out) && ok;
  if (!ok) ADD_FAILURE() << "srec write: " << zob_error_message(zob_get_error());
  return path;
}

// The ELF C objects ask for DWARF 4 because the tool does not read version 5, while c.o has no
// debugging information at all, which a line number test relies on. -O0 keeps s alive: nothing
// assigns to it, so an optimizer could replace it with 0 and drop the symbol.
input_files *make_inputs() {
  auto *in = new input_files;
  const testsupport::scratch_dir &dir = in->dir;
  in->elf_object = compile(dir, target::elf_i386, "t.c", c_source, {"-gdwarf-4", "-O0"});
  in->coff_object = compile(dir, target::mingw_i386, "t.c", c_source, {"-O0"});
  in->other_object = compile(dir, target::elf_i386, "u.c", other_source, {"-gdwarf-4", "-O0"});
  in->coff_data = compile(dir, target::mingw_i386, "d.c", data_source);
  in->cxx_object = compile(dir, target::elf_i386, "c.cpp", cxx_source);
  std::string pic = compile(dir, target::elf_i386, "pic.c", pic_source, {"-fPIC"});
  in->shared_object = testsupport::link_elf(dir, "lib.so", {"-shared", pic});
  in->srec_file = write_srec(dir);
  return in;
}

// Reads up to the next zero byte. A start past the end gives an empty string, and an unterminated
// tail stops at the terminator of the std::string itself.
std::string c_string(const std::string &bytes, size_t at) {
  if (at >= bytes.size()) return "";
  return std::string(bytes.c_str() + at);
}

}  // namespace

// Bytes 34 12 00 00 give 0x1234. A read that would cross the end gives 0 instead of failing. The
// top byte is widened to unsigned before the shift, since a value from 0x80 up would not fit a
// signed int.
uint32_t le32(const std::string &bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + at);
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t le16(const std::string &bytes, size_t at) {
  if (at + 2 > bytes.size()) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + at);
  return p[0] | p[1] << 8;
}

// The static pointer is set once and its object is never deleted, so the returned reference stays
// valid until the process ends.
const input_files &inputs() {
  static const input_files *files = make_inputs();
  return *files;
}

testsupport::run_result symtell(const std::vector<std::string> &args) {
  testsupport::run_options options;
  // The C locale keeps message texts and name order independent of the machine's settings.
  options.env["LC_ALL"] = "C";
  options.cwd = inputs().dir.path();
  return testsupport::run_program("symtell", args, options);
}

namespace {

using symbol_row = std::pair<std::string, elf_symbol_fields>;

// Returns the named symbols in table order, with section and file symbols still included. The link
// field of the symbol table's header gives the index of the string table that holds the names.
std::vector<symbol_row> elf_symbol_rows(const std::string &path) {
  std::string bytes = testsupport::read_file(path);
  std::vector<symbol_row> symbols;
  uint32_t shoff = le32(bytes, 32);
  uint32_t shentsize = le16(bytes, 46), shnum = le16(bytes, 48);
  for (uint32_t i = 0; i < shnum; i++) {
    size_t header = shoff + i * shentsize;
    if (le32(bytes, header + 4) != 2) continue;  // SHT_SYMTAB
    uint32_t offset = le32(bytes, header + 16), size = le32(bytes, header + 20);
    size_t strtab = shoff + le32(bytes, header + 24) * shentsize;
    uint32_t strings = le32(bytes, strtab + 16);
    // The sum is formed in size_t so that it cannot wrap at 32 bits where size_t is wider, and the
    // second test keeps a table that claims too much from being read past the file.
    for (size_t at = offset; at + 16 <= size_t{offset} + size && at + 16 <= bytes.size(); at += 16) {
      std::string name = c_string(bytes, strings + le32(bytes, at));
      unsigned type = static_cast<unsigned char>(bytes[at + 12]) & 0xf;
      // The reserved first entry and unnamed section symbols have empty names and are left out.
      if (!name.empty()) symbols.push_back({name, {le32(bytes, at + 4), le32(bytes, at + 8), type}});
    }
  }
  return symbols;
}

}  // namespace

std::map<std::string, elf_symbol_fields> elf_symbols(const std::string &path) {
  std::map<std::string, elf_symbol_fields> symbols;
  // When a name occurs twice, the later row replaces the earlier one.
  for (const symbol_row &row : elf_symbol_rows(path)) symbols[row.first] = row.second;
  return symbols;
}

std::vector<std::string> elf_symbol_order(const std::string &path) {
  std::vector<std::string> names;
  // Types 3 and 4 are section and file symbols, which the tool lists only with -a.
  for (const symbol_row &row : elf_symbol_rows(path))
    if (row.second.type != 3 && row.second.type != 4) names.push_back(row.first);
  return names;
}

uint32_t coff_section_size(const std::string &path, const std::string &name) {
  std::string bytes = testsupport::read_file(path);
  uint32_t count = le16(bytes, 2);
  // Section headers follow the 20-byte COFF file header and an optional header, whose length is
  // stored at byte 16. Each is 40 bytes long.
  size_t first = 20 + le16(bytes, 16);
  for (uint32_t i = 0; i < count; i++) {
    size_t header = first + i * 40;
    if (header + 40 > bytes.size()) break;
    // The name field is eight bytes, padded with zeros but not terminated when full, so the length
    // is capped at 8.
    if (std::string(bytes.c_str() + header, strnlen(bytes.c_str() + header, 8)) == name)
      return le32(bytes, header + 16);
  }
  ADD_FAILURE() << "no section " << name << " in " << path;
  return 0;
}

// Matches the tool's default number columns, so 12 becomes 0000000c.
std::string hex8(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08x", value);
  return buffer;
}

// A final newline adds no empty line, but blank lines inside the text are kept: "a\n\nb\n" gives
// a, an empty string and b. Text without a final newline still yields its last line.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace symtell_inputs
