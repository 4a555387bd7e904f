/*
 * Decodes an ELF file's headers into plain structs, answers lookups over them and overwrites
 * fields in a byte string. read_view sets the class and byte order first, because number() depends
 * on the order, and then fills the segment and section tables; symbols(), dynamic() and
 * string_at() use those tables to go back to the raw bytes. The second half compiles and links a
 * versioned library and a program that uses it, for two targets. shared_inputs() builds them
 * inside shared_dir() on its first call, and later calls return the same paths.
 */
#include "elf_view.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

#include "support/test_support.h"

namespace hdrscope_test {

// Results longer than 511 characters are cut, as vsnprintf stops at the buffer's size.
std::string text(const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Reads in the view's own byte order, so big must be set before the call. Bytes 3e 00 give 62 in a
// little-endian file and 0x3e00 in a big-endian one; a field past the end throws.
std::uint64_t elf_view::number(std::uint64_t offset, int size) const {
  std::uint64_t value = 0;
  for (int i = 0; i < size; i++) {
    unsigned char b = static_cast<unsigned char>(bytes.at(offset + (big ? i : size - 1 - i)));
    value = (value << 8) | b;
  }
  return value;
}

// The pointer aims into sections, so it must not be used after that vector changes or the view is
// gone.
const view_section *elf_view::section(const std::string &name) const {
  for (const view_section &s : sections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// The result is also the index in the file's section header table, since read_view keeps the null
// entry at position 0. A miss is therefore -1, not 0.
int elf_view::section_index(const std::string &name) const {
  for (std::size_t i = 0; i < sections.size(); i++) {
    if (sections[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

const view_section *elf_view::section(std::uint32_t type) const {
  for (const view_section &s : sections) {
    if (s.type == type) return &s;
  }
  return nullptr;
}

int elf_view::section_index(std::uint32_t type) const {
  for (std::size_t i = 0; i < sections.size(); i++) {
    if (sections[i].type == type) return static_cast<int>(i);
  }
  return -1;
}

// Copies up to the first zero byte. offset counts from the start of the string table, and the sum
// must lie within bytes, because the pointer arithmetic is not checked.
std::string elf_view::string_at(const view_section &strings, std::uint64_t offset) const {
  return std::string(bytes.c_str() + strings.offset + offset);
}

std::vector<view_symbol> elf_view::symbols(const view_section &table) const {
  std::vector<view_symbol> out;
  std::uint64_t size = is64 ? 24 : 16;
  const view_section &strings = sections.at(table.link);
  for (std::uint64_t p = table.offset; p + size <= table.offset + table.size; p += size) {
    view_symbol s{};
    s.name_offset = static_cast<std::uint32_t>(number(p, 4));
    // The classes differ in field order as well as width: info, other and shndx come before value
    // in 64-bit entries and after size in 32-bit ones.
    if (is64) {
      s.info = static_cast<std::uint8_t>(number(p + 4, 1));
      s.other = static_cast<std::uint8_t>(number(p + 5, 1));
      s.shndx = static_cast<std::uint16_t>(number(p + 6, 2));
      s.value = number(p + 8, 8);
      s.size = number(p + 16, 8);
    } else {
      s.value = number(p + 4, 4);
      s.size = number(p + 8, 4);
      s.info = static_cast<std::uint8_t>(number(p + 12, 1));
      s.other = static_cast<std::uint8_t>(number(p + 13, 1));
      s.shndx = static_cast<std::uint16_t>(number(p + 14, 2));
    }
    s.name = string_at(strings, s.name_offset);
    out.push_back(s);
  }
  return out;
}

std::vector<view_dynamic> elf_view::dynamic() const {
  std::vector<view_dynamic> out;
  const view_section *d = section(".dynamic");
  if (d == nullptr) return out;
  int w = is64 ? 8 : 4;
  for (std::uint64_t p = d->offset; p + 2 * w <= d->offset + d->size; p += 2 * w) {
    out.push_back({number(p, w), number(p + w, w)});
    // The entry with tag 0 ends the table and is itself kept in the result; whatever the section
    // holds after it is not read.
    if (out.back().tag == 0) break;
  }
  return out;
}

// With a segment at vaddr 0x2000, offset 0x1000 and filesz 0x100, address 0x2010 maps to 0x1010.
// The test uses filesz rather than memsz because the zero-filled tail of a segment has no bytes in
// the file. A miss records a test failure and returns 0, so the caller carries on.
std::uint64_t elf_view::offset_of(std::uint64_t address) const {
  for (const view_segment &s : segments) {
    if (s.type == 1 && address >= s.vaddr && address < s.vaddr + s.filesz) return address - s.vaddr + s.offset;
  }
  ADD_FAILURE() << "address " << address << " is in no loadable segment";
  return 0;
}

elf_view read_view(const std::string &path) {
  elf_view v;
  v.bytes = testsupport::read_file(path);
  v.is64 = v.bytes[4] == 2;
  v.big = v.bytes[5] == 2;
  int w = v.is64 ? 8 : 4;
  v.machine = static_cast<std::uint16_t>(v.number(18, 2));
  std::uint64_t phoff = v.number(24 + w, w);
  std::uint64_t shoff = v.number(24 + 2 * w, w);
  // Skips the three word-sized fields and the 4-byte flags to reach the header-size field: offset
  // 52 in a 64-bit file, 40 in a 32-bit one.
  std::uint64_t p = 24 + 3 * w + 4;
  std::uint64_t phentsize = v.number(p + 2, 2), phnum = v.number(p + 4, 2);
  std::uint64_t shentsize = v.number(p + 6, 2), shnum = v.number(p + 8, 2), shstrndx = v.number(p + 10, 2);
  for (std::uint64_t i = 0; i < phnum; i++) {
    // Entries are spaced by the size the file header states, not by the size of the fields read
    // here.
    std::uint64_t q = phoff + i * phentsize;
    view_segment s{};
    s.type = static_cast<std::uint32_t>(v.number(q, 4));
    if (v.is64) {
      s.flags = static_cast<std::uint32_t>(v.number(q + 4, 4));
      s.offset = v.number(q + 8, 8);
      s.vaddr = v.number(q + 16, 8);
      s.paddr = v.number(q + 24, 8);
      s.filesz = v.number(q + 32, 8);
      s.memsz = v.number(q + 40, 8);
      s.align = v.number(q + 48, 8);
    } else {
      s.offset = v.number(q + 4, 4);
      s.vaddr = v.number(q + 8, 4);
      s.paddr = v.number(q + 12, 4);
      s.filesz = v.number(q + 16, 4);
      s.memsz = v.number(q + 20, 4);
      s.flags = static_cast<std::uint32_t>(v.number(q + 24, 4));
      s.align = v.number(q + 28, 4);
    }
    v.segments.push_back(s);
  }
  // Name offsets wait here because the string table is itself a section, whose place is known only
  // once the headers have been read.
  std::vector<std::uint32_t> names;
  for (std::uint64_t i = 0; shoff != 0 && i < shnum; i++) {
    std::uint64_t q = shoff + i * shentsize;
    view_section s{};
    names.push_back(static_cast<std::uint32_t>(v.number(q, 4)));
    s.type = static_cast<std::uint32_t>(v.number(q + 4, 4));
    if (v.is64) {
      s.flags = v.number(q + 8, 8);
      s.addr = v.number(q + 16, 8);
      s.offset = v.number(q + 24, 8);
      s.size = v.number(q + 32, 8);
      s.link = static_cast<std::uint32_t>(v.number(q + 40, 4));
      s.info = static_cast<std::uint32_t>(v.number(q + 44, 4));
      s.align = v.number(q + 48, 8);
      s.entsize = v.number(q + 56, 8);
    } else {
      s.flags = v.number(q + 8, 4);
      s.addr = v.number(q + 12, 4);
      s.offset = v.number(q + 16, 4);
      s.size = v.number(q + 20, 4);
      s.link = static_cast<std::uint32_t>(v.number(q + 24, 4));
      s.info = static_cast<std::uint32_t>(v.number(q + 28, 4));
      s.align = v.number(q + 32, 4);
      s.entsize = v.number(q + 36, 4);
    }
    v.sections.push_back(s);
  }
  // If the index is out of range, as in a file with no sections, names stay empty.
  if (shstrndx < v.sections.size()) {
    for (std::size_t i = 0; i < v.sections.size(); i++) {
      v.sections[i].name = v.string_at(v.sections[shstrndx], names[i]);
    }
  }
  return v;
}

// Gives the position of the header entry, not of the section's data. The entry size is read at
// offset 58 in a 64-bit file and 46 in a 32-bit one; index is not checked against the section
// count.
std::uint64_t section_header_offset(const elf_view &v, int index) {
  int w = v.is64 ? 8 : 4;
  std::uint64_t shoff = v.number(24 + 2 * w, w);
  std::uint64_t shentsize = v.number(24 + 3 * w + 4 + 6, 2);
  return shoff + static_cast<std::uint64_t>(index) * shentsize;
}

// v only supplies the byte order, and its decoded tables are not refreshed. Writing 0x1234 in two
// bytes stores 34 12 for a little-endian file and 12 34 for a big-endian one.
void patch(std::string &bytes, const elf_view &v, std::uint64_t offset, std::uint64_t value, int size) {
  for (int i = 0; i < size; i++) {
    int shift = 8 * (v.big ? size - 1 - i : i);
    bytes.at(offset + i) = static_cast<char>((value >> shift) & 0xff);
  }
}

}  // namespace hdrscope_test

namespace hdrscope_test {

namespace {

constexpr const char *library_source =
    "int counter;\n"
    "int lib_get(void) { return counter; }\n"
    "int lib_put(int x) { counter = x; return x; }\n"
    "int old_api(void) { return 1; }\n";

// The local wildcard keeps unlisted symbols such as counter out of the exports, and V2 names V1 as
// its parent.
constexpr const char *version_script =
    "V1 { global: lib_get; old_api; local: *; };\n"
    "V2 { global: lib_put; } V1;\n";

// Calling one function from each version makes the executable depend on both. The uninitialised
// and initialised thread variables give it both zero-filled and stored TLS data.
constexpr const char *program_source =
    "int lib_get(void);\n"
    "int lib_put(int);\n"
    "__thread int tls_counter;\n"
    "__thread int tls_init = 5;\n"
    "int _start(void) { tls_counter = lib_put(tls_init); return lib_get(); }\n";

std::string compile_source(const testsupport::scratch_dir &dir, const std::string &triple, const char *source,
                           const std::string &name) {
  std::string path = dir.write(name + ".c", source);
  std::string object = dir.file(name + ".o");
  testsupport::run_result r = testsupport::run(
      {"clang", "--target=" + triple, "-c", "-fintegrated-as", "-O1", "-fPIC", "-o", object, path});
  if (r.status != 0) {
    ADD_FAILURE() << "clang failed:\n" << r.err;
    return "";
  }
  return object;
}

std::string run_link(const testsupport::scratch_dir &dir, const std::string &out, std::vector<std::string> args) {
  std::string path = dir.file(out);
  std::vector<std::string> argv{"ld.lld", "-o", path};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::run_result r = testsupport::run(argv);
  if (r.status != 0) {
    ADD_FAILURE() << "ld.lld failed:\n" << r.err;
    return "";
  }
  return path;
}

// A failed step leaves an empty path that later steps still receive, so one compile error can show
// up as several failures.
linked_inputs build() {
  const testsupport::scratch_dir &dir = shared_dir();
  linked_inputs in;
  std::string script = dir.write("versions.map", version_script);
  for (int is64 = 1; is64 >= 0; is64--) {
    std::string triple = is64 ? "x86_64-linux" : "i386-linux";
    std::string suffix = is64 ? "64" : "32";
    std::string lib_object = compile_source(dir, triple, library_source, "lib" + suffix);
    std::string exe_object = compile_source(dir, triple, program_source, "main" + suffix);
    std::vector<std::string> common{"-shared", "--build-id", "--version-script=" + script, "-soname", "libv.so",
                                    lib_object};
    auto lib = [&](const std::string &name, const std::string &style) {
      std::vector<std::string> args = common;
      // An empty style leaves the option out, so the linker's own default decides.
      if (!style.empty()) args.push_back("--hash-style=" + style);
      return run_link(dir, name, args);
    };
    // Has to come before the executable, which is linked against this file.
    std::string both = lib("libv_both" + suffix + ".so", "both");
    std::string exe = run_link(dir, "exe" + suffix, {exe_object, both, "--dynamic-linker=/lib/ld-test.so.1",
                                                     "-rpath=/opt/lib"});
    if (is64) {
      in.lib_both = both;
      in.lib_sysv = lib("libv_sysv.so", "sysv");
      in.lib_default = lib("libv_default.so", "");
      in.exe = exe;
      in.object64 = lib_object;
    } else {
      in.lib32 = both;
      in.exe32 = exe;
      in.object32 = lib_object;
    }
  }
  return in;
}

}  // namespace

// build() calls this while the shared inputs are still being made, so the folder is complete
// before them and outlives them.
const testsupport::scratch_dir &shared_dir() {
  static testsupport::scratch_dir dir;
  return dir;
}

// Failures inside build() are charged to whichever test calls this first; later tests only see the
// empty paths.
const linked_inputs &shared_inputs() {
  static linked_inputs inputs = build();
  return inputs;
}

}  // namespace hdrscope_test
