// Shared pieces of the PE/COFF tests: test inputs made with clang and
// lld-link, descriptors opened on them, byte patches, a crafted object
// built byte by byte, and capture of the library's messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "zob/coff/coff_backend.h"
#include "zob/core/zob_internal.h"

namespace pecoff {

using testsupport::byte_builder;
using testsupport::scratch_dir;

// What the message hook printed while the recorder lived, one line per
// message, with %B as the file name and %A as the section name.  As for the
// library's own hook, the %B and %A arguments come before all others.
struct message_recorder {
  // The hook that was active before, put back by the destructor so that a recorder changes the
  // reporting only within its own scope.
  zob_error_handler previous;
  // The hook is a plain function without a context argument, so the text has to be static. All
  // recorders share it, and constructing another one clears what the first has gathered.
  static std::string &text() {
    static std::string t;
    return t;
  }
  static void handler(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    // A first pass takes the %B and %A pointers in format order, which leaves `ap` at the first
    // ordinary argument for the second pass. For "%B: %d in %A" the arguments are file, section,
    // number. Stepping by two characters keeps the second half of "%%" from being read as a new
    // conversion.
    std::vector<void *> named;
    for (const char *p = std::strchr(format, '%'); p != nullptr && p[1] != '\0';
         p = std::strchr(p + 2, '%'))
      if (p[1] == 'B' || p[1] == 'A') named.push_back(va_arg(ap, void *));
    size_t next_named = 0;
    std::string out;
    for (const char *p = format; *p != '\0'; ++p) {
      if (*p != '%') {
        out += *p;
        continue;
      }
      // The conversion is rebuilt with its width and `l`, so "%08lx" reaches snprintf unchanged.
      std::string spec = "%";
      ++p;
      while (*p == 'l' || *p == '0' || (*p >= '1' && *p <= '9')) spec += *p++;
      char buffer[64];
      switch (*p) {
        case 'B': out += static_cast<zob *>(named[next_named++])->filename; break;
        case 'A': out += static_cast<zob_section *>(named[next_named++])->name; break;
        case 's': out += va_arg(ap, const char *); break;
        case '%': out += '%'; break;
        case 'd':
        case 'x':
        case 'u':
          spec += *p;
          // The type given to va_arg must match what the caller passed: long with an `l`, int
          // without. A mismatch would be undefined and could shift every later argument.
          if (spec.find('l') != std::string::npos)
            std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(ap, long));
          else
            std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(ap, int));
          out += buffer;
          break;
        // An unknown conversion prints a question mark and takes no argument, so arguments after
        // it may be read out of step.
        default: out += '?'; break;
      }
    }
    va_end(ap);
    text() += out + "\n";
  }
  message_recorder() : previous(zob_set_error_handler(handler)) { text().clear(); }
  ~message_recorder() { zob_set_error_handler(previous); }
};

// A descriptor opened and recognised as an object; closed when it goes.
struct opened {
  zob *z = nullptr;
  // False both when the open failed and when the file was not recognised as an object; in the
  // second case `z` is still set and still gets closed.
  bool ok = false;
  opened(const std::string &path, const char *target = nullptr) {
    z = zob_open_read(path.c_str(), target);
    if (z != nullptr) ok = zob_recognize(z, zob_format_object);
  }
  ~opened() {
    if (z != nullptr) zob_close(z);
  }
  // A copy would close the same descriptor twice.
  opened(const opened &) = delete;
  opened &operator=(const opened &) = delete;
  // This and symbols() dereference `z` unchecked, so a test has to know that the open succeeded.
  std::string target() const { return z->target->target_name; }
  zob_section *section(const char *name) const { return zob_section_by_name(z, name); }
  std::vector<zob_symbol *> symbols() const {
    std::vector<zob_symbol *> out;
    // The bound is in bytes, at 8 per pointer slot, and may exceed the number of symbols. The
    // vector is sized from it first and then cut to the count that the fill returns. A negative
    // result from either call gives an empty vector.
    int64_t bound = z->target->symbol_table_size(z);
    if (bound < 0) return out;
    out.resize(static_cast<size_t>(bound / 8));
    int64_t n = z->target->fill_symbol_table(z, out.data());
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
  }
};

// With duplicate names the first in table order is returned, and nullptr when there is none.
inline zob_symbol *find_symbol(const std::vector<zob_symbol *> &symbols, const char *name) {
  for (zob_symbol *s : symbols)
    if (std::strcmp(s->name, name) == 0) return s;
  return nullptr;
}

inline uint32_t le32(const std::string &bytes, size_t at) {
  uint32_t v = 0;
  // The cast to uint8_t stops bytes of 0x80 and above from being sign-extended over the others.
  // Bytes 78 56 34 12 give 0x12345678.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return v;
}
inline uint16_t le16(const std::string &bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                               static_cast<uint8_t>(bytes[at + 1]) << 8);
}
// Overwrites in place and never grows the string, so `at + 4` must not pass its end.
inline void put32(std::string &bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}
inline void put16(std::string &bytes, size_t at, uint16_t v) {
  bytes[at] = static_cast<char>(v);
  bytes[at + 1] = static_cast<char>(v >> 8);
}

// Offset of a named section's 40-byte header in an object's bytes.
inline size_t section_header_at(const std::string &bytes, size_t file_header, const char *name) {
  // The section table follows the 20-byte file header and the optional header, whose size is at
  // offset 16. In an object with neither prefix nor optional header the first entry is at 20.
  size_t table = file_header + 20 + le16(bytes, file_header + 16);
  for (unsigned i = 0; i < le16(bytes, file_header + 2); ++i) {
    size_t at = table + 40 * i;
    // The stored name has no terminator when it fills all 8 bytes, hence the limit. A longer
    // `name` is compared by its first 8 characters only.
    if (std::strncmp(bytes.data() + at, name, 8) == 0) return at;
  }
  ADD_FAILURE() << "no section " << name;
  return 0;
}

// The test inputs made with the toolchain.
inline const char *object_source =
    "int counter;\n"
    "int big_common[4];\n"
    "static int hidden = 3;\n"
    "extern int external_value;\n"
    "int first(void) { return 7; }\n"
    "static int helper(int x) { return x + hidden; }\n"
    "int compute(int y) { return helper(y) + external_value + counter + big_common[1]; }\n";

inline const char *image_source =
    "int data_word = 5;\n"
    "int start(void) { return data_word; }\n";

struct inputs {
  scratch_dir dir;
  std::string object, image, dll, comdat, long_names;
  inputs() {
    using testsupport::target;
    // With -fcommon the uninitialised globals `counter` and `big_common` become common symbols
    // instead of definitions in .bss.
    object = testsupport::compile(dir, target::mingw_i386, "obj.c", object_source, {"-fcommon"});
    // The inline function is emitted in a COMDAT section, because other translation units may
    // carry the same definition.
    comdat = testsupport::compile(dir, target::mingw_i386, "inl.cpp",
                                  "inline int square(int x) { return x * x; }\n"
                                  "int use(int a) { return square(a); }\n");
    // A section per function puts the long function name into a section name too, so both it and
    // the symbol exceed the 8-byte name fields.
    long_names = testsupport::compile(dir, target::mingw_i386, "long.c",
                                      "int a_rather_long_function_name(void) { return 1; }\n",
                                      {"-ffunction-sections"});
    std::string image_obj =
        testsupport::compile(dir, target::mingw_i386, "img.c", image_source);
    image = testsupport::link_pe(dir, "img.exe",
                                 {"/nodefaultlib", "/entry:start", "/subsystem:console",
                                  "/timestamp:0", image_obj});
    std::string dll_obj = testsupport::compile(dir, target::mingw_i386, "dll.c",
                                               "int twice(int x) { return 2 * x; }\n");
    std::string def = dir.write("dll.def", "EXPORTS\n  twice\n");
    dll = testsupport::link_pe(dir, "lib.dll",
                               {"/dll", "/noentry", "/def:" + def, "/timestamp:0", dll_obj});
  }
};

// Made once for the whole test program.
inline inputs &made() {
  // Built on the first call, so the compiler and linker run only when a test needs them.
  // crafted_object::write() also comes here for its directory and can be that first call.
  static inputs i;
  return i;
}

// Aux entries of crafted symbol tables.
inline std::string aux_function(uint32_t tag, uint32_t total, uint32_t lines, uint32_t end) {
  // Each of these helpers returns exactly 18 bytes, the size of a symbol entry: here 4 + 4 + 4 + 4
  // + 2.
  byte_builder b;
  b.u32le(tag).u32le(total).u32le(lines).u32le(end).u16le(0);
  return b.bytes;
}
inline std::string aux_block(uint16_t line, uint32_t end) {
  byte_builder b;
  b.u32le(0).u16le(line).u16le(0).u32le(0).u32le(end).u16le(0);
  return b.bytes;
}
inline std::string aux_section(uint32_t length, uint16_t lines, uint32_t checksum, uint8_t selection) {
  byte_builder b;
  b.u32le(length).u16le(0).u16le(lines).u32le(checksum).u16le(0).u8(selection).zeros(3);
  return b.bytes;
}
inline std::string aux_file(const char *name) {
  std::string field(18, '\0');
  // The name may have at most 18 characters; a longer one would lengthen the entry and shift all
  // that follow.
  field.replace(0, std::strlen(name), name);
  return field;
}

// A crafted object: one ".text" section of 32 bytes with the given
// relocations and line numbers, the given symbol entries and string table.
// An uninitialised section (flag 0x80) claims `size` bytes and has none.
struct crafted_object {
  // Auxiliary entries are pushed as elements of their own, since the header's symbol count is the
  // size of this vector.
  std::vector<std::string> symbols;  // 18 bytes each
  // Offsets into the table count the length word, so the first string is at offset 4.
  std::string strings;               // after the length word
  std::string relocs;                // 10 bytes each
  std::string lines;                 // 6 bytes each
  uint32_t characteristics = 0x60000020;
  std::string name = ".text";
  // Any other value is written as it stands, which lets a test claim a length that disagrees with
  // `strings`.
  uint32_t string_length = 0;  // 0: the right one
  // Used only when the uninitialised flag is set; otherwise the header says 32.
  uint32_t size = 32;
  uint32_t address = 0;  // the section's VirtualAddress

  static std::string symbol(const char *name, uint32_t value, int16_t section, uint16_t type,
                            uint8_t storage_class, uint8_t aux = 0) {
    byte_builder b;
    char field[8] = {};
    std::strncpy(field, name, 8);
    b.bytes.append(field, 8);
    b.u32le(value).u16le(static_cast<uint16_t>(section)).u16le(type).u8(storage_class).u8(aux);
    return b.bytes;
  }
  // A zero first word marks the name as an offset into the string table.
  static std::string long_symbol(uint32_t offset, uint32_t value, int16_t section, uint16_t type,
                                 uint8_t storage_class) {
    byte_builder b;
    b.u32le(0).u32le(offset).u32le(value).u16le(static_cast<uint16_t>(section)).u16le(type);
    b.u8(storage_class).u8(0);
    return b.bytes;
  }
  static std::string reloc(uint32_t address, int32_t index, uint16_t type) {
    byte_builder b;
    b.u32le(address).u32le(static_cast<uint32_t>(index)).u16le(type);
    return b.bytes;
  }
  static std::string line(uint32_t index_or_address, uint16_t number) {
    byte_builder b;
    b.u32le(index_or_address).u16le(number);
    return b.bytes;
  }

  std::string bytes() const {
    const uint32_t contents = 20 + 40;
    const uint32_t reloc_at = contents + 32;
    // With two relocations, contents start at 60, relocations at 92 and line numbers at 112; one
    // line number then puts the symbol table at 118.
    const uint32_t lines_at = reloc_at + static_cast<uint32_t>(relocs.size());
    const uint32_t symtab = lines_at + static_cast<uint32_t>(lines.size());
    byte_builder b;
    b.u16le(0x14c).u16le(1).u32le(0).u32le(symtab).u32le(static_cast<uint32_t>(symbols.size()));
    b.u16le(0).u16le(0);
    char field[8] = {};
    std::memcpy(field, name.data(), name.size() < 8 ? name.size() : 8);
    b.bytes.append(field, 8);
    bool uninitialised = (characteristics & 0x80) != 0;
    b.u32le(0).u32le(address).u32le(uninitialised ? size : 32).u32le(uninitialised ? 0 : contents);
    b.u32le(relocs.empty() ? 0 : reloc_at).u32le(lines.empty() ? 0 : lines_at);
    b.u16le(static_cast<uint16_t>(relocs.size() / 10)).u16le(static_cast<uint16_t>(lines.size() / 6));
    b.u32le(characteristics);
    // Written for an uninitialised section too, so the offsets computed above hold in both cases.
    b.zeros(32);
    b.bytes += relocs + lines;
    for (const std::string &s : symbols) b.bytes += s;
    // The length includes its own 4 bytes, so an empty table has length 4.
    b.u32le(string_length != 0 ? string_length : static_cast<uint32_t>(strings.size() + 4));
    b.bytes += strings;
    return b.bytes;
  }

  std::string write(const std::string &file) const {
    std::string path = made().dir.file(file);
    testsupport::write_file(path, bytes());
    return path;
  }
};

}  // namespace pecoff
