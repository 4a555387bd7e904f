// Link states for the i386 link hooks: i386 objects built byte by byte (or
// by clang), their globals entered in an i386 link table the way adding
// symbols enters them, and a job whose messages are kept.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/elf/link/elf_dynamic_sections.h"
#include "zob/elf/link/elf_i386_link.h"
#include "zob/zob_link.h"

namespace i386test {

struct sym {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t info = 0;  // binding << 4 | type
  uint8_t other = 0;
  uint16_t shndx = 0;
};

struct rel {
  uint32_t offset;
  uint32_t type;
  uint32_t symbol;  // index in the symbol table
};

// Sections: 1 .text, 2 .data, 3 .tdata, 4 .rodata, then the tables and
// the relocation sections of the sections that have relocations.
constexpr uint16_t TEXT = 1, DATA = 2, TDATA = 3, RODATA = 4;

struct object_spec {
  std::string text = std::string(64, '\x90');
  std::string data = std::string(16, '\0');
  std::string rodata = std::string(16, '\0');
  std::vector<sym> locals;   // after the null symbol
  std::vector<sym> globals;  // after the locals
  std::vector<rel> text_relocs;
  std::vector<rel> data_relocs;
  std::vector<rel> rodata_relocs;
  uint32_t global_index(size_t i) const { return static_cast<uint32_t>(1 + locals.size() + i); }
};

std::string build_object(const object_spec &spec);

constexpr uint8_t GLOBAL_FUNC = 0x12, GLOBAL_OBJECT = 0x11, GLOBAL_TLS = 0x16,
                  GLOBAL_NOTYPE = 0x10, LOCAL_TLS = 0x06, LOCAL_OBJECT = 0x01,
                  GLOBAL_IFUNC = 0x1a, LOCAL_IFUNC = 0x0a, WEAK_NOTYPE = 0x20;

struct link_fixture {
  testsupport::scratch_dir dir;
  elftest::message_capture messages;  // of the library's message hook
  zob *output = nullptr;
  elf_i386_link_table *table = nullptr;
  zob_link_job job{};
  std::vector<zob *> inputs;
  int next_name = 0;

  // An executable unless told otherwise; the output's target is `target`
  // (null: "elf32-i386").
  explicit link_fixture(bool shared = false, const zob_target *target = nullptr);
  ~link_fixture();
  link_fixture(const link_fixture &) = delete;
  link_fixture &operator=(const link_fixture &) = delete;

  zob *add(const object_spec &spec, bool shared_library = false);
  zob *add_bytes(const std::string &bytes, bool shared_library = false);
  zob *add_file(const std::string &path);
  // Opens an input and adds its symbols through the link support, which
  // scans its relocations; null when either fails.
  zob *add_linked(const std::string &path);
  // Scans the relocations of the named section of an input.
  bool scan(zob *input, const char *section = ".text");
  bool sweep(zob *input, const char *section = ".text");
  bool make_dynamic();
  bool size();
  elf_i386_link_entry *entry(const char *name);
  zob_section *made(const char *name);  // a linker-made section of the holder
  // Lines the job's print_error hook printed.
  static std::vector<std::string> &printed();
  bool message_has(const std::string &text) const;
};

// A fuzzer's bytes read in order; zeros past the end.
struct fuzz_reader {
  const uint8_t *data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint32_t word() { return byte() | uint32_t{byte()} << 8; }
  bool more() const { return at < size; }
};

// Symbol kinds a link meets: locals and globals of each type, defined and
// undefined.
extern const uint8_t fuzz_symbol_infos[10];

// A symbol walk placing every entry that is not indirect.
bool place_each_dynamic_symbol(zob_link_symbol *entry, void *job);

}  // namespace i386test
