// In-memory descriptors for the symbol and relocation tests: a little-endian
// test target whose relocations come from the test, sections held in
// memory, and capture of the library's messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/zob_messages.h"
#include "zob/core/target_defaults.h"

namespace symtest {

// The relocations the test target hands out for every section.
inline std::vector<zob_reloc_entry> &test_relocs() {
  static std::vector<zob_reloc_entry> relocs;
  return relocs;
}

inline int64_t test_reloc_table_size(zob *, zob_section *) {
  return static_cast<int64_t>((test_relocs().size() + 1) * sizeof(zob_reloc_entry *));
}

inline int64_t test_fill_relocs(zob *, zob_section *, zob_reloc_entry **table, zob_symbol **) {
  size_t n = 0;
  for (zob_reloc_entry &r : test_relocs()) table[n++] = &r;
  table[n] = nullptr;
  return static_cast<int64_t>(n);
}

constexpr zob_target make_test_target(const char *name, zob_flavour flavour) {
  zob_target t = _zob_default_target(zob_endian_little);
  t.target_name = name;
  t.flavour = flavour;
  t.reloc_table_size = test_reloc_table_size;
  t.fill_reloc_table = test_fill_relocs;
  return t;
}

inline const zob_target *test_target() {
  static constexpr zob_target t = make_test_target("test-little", zob_flavour_unknown);
  return &t;
}

// A descriptor of format object on the test target, for the i386
// architecture (32-bit addresses), deleted with everything in its arena.
struct memory_file {
  zob *z;
  explicit memory_file(const zob_target *target = test_target(), const char *name = "fixture.o") {
    z = _zob_new_descriptor();
    z->filename = name;
    z->target = target;
    z->format = zob_format_object;
    z->direction = zob_dir_read;
    zob_set_arch_info(z, &zob_i386_arch);
    test_relocs().clear();
  }
  ~memory_file() {
    test_relocs().clear();
    _zob_delete(z);
  }
  memory_file(const memory_file &) = delete;
  memory_file &operator=(const memory_file &) = delete;

  // A section whose contents are the given bytes, kept in the arena.
  zob_section *section(const char *name, const std::string &bytes, uint32_t flags = 0) {
    zob_section *s = zob_section_create_with_flags(z, name, flags | SEC_CONTENTS |
                                                                SEC_HELD_IN_MEMORY);
    EXPECT_NE(s, nullptr);
    s->size = bytes.size();
    s->contents = static_cast<uint8_t *>(zob_alloc(z, bytes.size() + 1));
    memcpy(s->contents, bytes.data(), bytes.size());
    return s;
  }

  zob_symbol *symbol(const char *name, zob_section *section, uint64_t value, uint32_t flags) {
    zob_symbol *s = _zob_generic_new_symbol(z);
    s->name = name;
    s->section = section;
    s->value = value;
    s->flags = flags;
    return s;
  }
};

using message_recorder = testsupport::zob_message_recorder;

}  // namespace symtest
