// A link of ELF inputs into an ELF link table for the add-symbols suites:
// every descriptor uses one copy of the i386 target whose back end makes
// dynamic sections, and the link's messages are kept.
#pragma once

#include <string>
#include <vector>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/elf/link/elf_add_symbols.h"
#include "zob/elf/link/elf_output_relocs.h"

namespace addtest {

struct link_fixture {
  testsupport::scratch_dir dir;
  zob_target target{};
  zob_elf_backend_info backend{};
  std::vector<zob *> opened;
  zob *output = nullptr;
  zob_link_symbol_table *table = nullptr;
  zob_link_job job{};
  zob_link_hooks hooks{};
  elftest::message_capture library_messages;

  link_fixture();
  ~link_fixture();
  link_fixture(const link_fixture &) = delete;
  link_fixture &operator=(const link_fixture &) = delete;

  // A descriptor over the file, on the fixture's target; null on failure.
  zob *open(const std::string &path);
  zob *open_archive(const std::string &path);
  // The already-linked step, then the add.
  bool add(zob *input);
  zob_elf_link_table *elf() { return reinterpret_cast<zob_elf_link_table *>(table); }
  zob_elf_link_entry *entry(const char *name, bool follow = false);
  std::string compile(const std::string &name, const std::string &source,
                      std::vector<std::string> flags = {});
  std::string link(const std::string &name, const std::vector<std::string> &args);
};

// Messages of the link hooks (print_error, duplicate_common, member_added).
std::vector<std::string> &hook_messages();

// The file with its bytes changed at `offset`.
std::string patched(const testsupport::scratch_dir &dir, const std::string &path,
                    const std::string &name, uint32_t offset, const std::string &bytes);

// Header offset, contents offset and size of the first section of a type
// in a 32-bit little-endian ELF file.
struct found_section {
  uint32_t header = 0, offset = 0, size = 0, link = 0;
};
found_section section_of_type(const std::string &bytes, uint32_t type);

}  // namespace addtest
