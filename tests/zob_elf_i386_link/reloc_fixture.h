// The state a final link hands the i386 relocation and completion hooks:
// sections placed at fixed addresses (each its own output section), the
// input's symbols read, and a section relocated in a copy of its bytes.
#pragma once

#include <vector>

#include "link_fixture.h"
#include "zob/elf/link/elf_i386_relocate.h"

namespace i386test {

// Each section of `z` becomes its own output section at base + 0x100 x i.
void place_sections(zob *z, uint64_t base);
// Places the input and the holder's sections (input at 0x1000, holder at
// 0x8000) and makes the input's ".tdata" the TLS section.
void place_link(link_fixture &f, zob *input);

struct relocated {
  int result = 0;
  std::vector<uint8_t> bytes;
  std::vector<zob_elf_reloc_entry> relocs;  // after the step
};
relocated relocate(link_fixture &f, zob *input, const char *section = ".text");

uint32_t word_at(const uint8_t *p);
uint32_t word_of(const zob_section *s, uint64_t offset);
std::vector<zob_elf_reloc_entry> records_of(zob *output, const zob_section *s, uint64_t count);
std::string hex(const uint8_t *p, size_t n);

}  // namespace i386test
