/*
 * Takes a link that has been scanned and sized through relocation without writing an output file.
 * place_link gives the sections addresses and sets the TLS section; relocate then reads the
 * input's symbols and applies the i386 hook to a copy of the section bytes. The word and record
 * readers look at what the hooks left in linker-made sections, so addresses must be set before
 * relocating.
 */
#include "reloc_fixture.h"

#include <cstdio>

namespace i386test {

void place_sections(zob *z, uint64_t base) {
  uint64_t i = 0;
  for (zob_section *s = z->sections; s != nullptr; s = s->next, ++i) {
    // An output section chosen earlier is kept. With offset 0, a section that is its own output
    // has its vma as final address; the third section from base 0x1000 lands at 0x1200.
    if (s->output_section == nullptr) s->output_section = s;
    s->vma = base + 0x100 * i;
    s->output_offset = 0;
  }
}

void place_link(link_fixture &f, zob *input) {
  place_sections(input, 0x1000);
  // The holder can be the input itself, which must not be moved to 0x8000 after being placed.
  if (f.table->base.dynamic_holder != nullptr && f.table->base.dynamic_holder != input)
    place_sections(f.table->base.dynamic_holder, 0x8000);
  f.table->base.tls_section = zob_section_by_name(input, ".tdata");
  f.table->base.tls_size = 16;
}

relocated relocate(link_fixture &f, zob *input, const char *name) {
  relocated out;
  zob_section *s = zob_section_by_name(input, name);
  if (s == nullptr) return out;
  zob_elf_file_info *info = zob_elf_info(input);
  const zob_elf_section_header &symtab = info->symtab_hdr;
  uint64_t count = symtab.sh_entsize == 0 ? 0 : symtab.sh_size / symtab.sh_entsize;
  // The extra element keeps both arrays non-empty when the input has no symbols.
  std::vector<zob_elf_symbol_entry> locals(count + 1);
  std::vector<zob_section *> sections(count + 1, nullptr);
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t external[16], shndx[4];
    if (zob_elf_get_elf_syms(input, &symtab, 1, i, &locals[i], external, shndx) == nullptr) continue;
    uint32_t index = locals[i].st_shndx;
    // 0xfff1 is SHN_ABS, a reserved index with no section behind it. Undefined symbols, index 0,
    // keep null.
    if (index == 0xfff1)
      sections[i] = &zob_abs_section;
    else if (index != 0)
      sections[i] = zob_elf_section_by_index(input, index);
  }
  out.bytes.assign(s->size, 0);
  if (s->size != 0 && !zob_section_get_contents(input, s, out.bytes.data(), 0, s->size)) return out;
  zob_elf_reloc_entry *relocs = nullptr;
  if (s->reloc_count != 0) {
    relocs = _zob_elf_fetch_section_relocs(input, s, nullptr, nullptr, true);
    if (relocs == nullptr) return out;
  }
  // Early returns leave result at 0, so a missing section looks like a refused one.
  out.result = elf_i386_relocate_section(f.output, &f.job, input, s, out.bytes.data(), relocs,
                                         locals.data(), sections.data());
  if (relocs != nullptr) out.relocs.assign(relocs, relocs + s->reloc_count);
  return out;
}

uint32_t word_at(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The marker stands for a missing section, absent contents or a word past the end.
uint32_t word_of(const zob_section *s, uint64_t offset) {
  if (s == nullptr || s->contents == nullptr || offset + 4 > s->size) return 0xdeadbeef;
  return word_at(s->contents + offset);
}

std::vector<zob_elf_reloc_entry> records_of(zob *output, const zob_section *s, uint64_t count) {
  std::vector<zob_elf_reloc_entry> out;
  // Stops at `count' or the last whole record: 20 bytes yield two even if three are asked for.
  for (uint64_t i = 0; s != nullptr && s->contents != nullptr && i < count && (i + 1) * 8 <= s->size; ++i)
    out.push_back({word_at(s->contents + 8 * i), word_at(s->contents + 8 * i + 4), 0});
  (void)output;
  return out;
}

std::string hex(const uint8_t *p, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", p[i]);
    out += b;
  }
  return out;
}

}  // namespace i386test
