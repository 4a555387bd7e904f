// Synthetic "name@plt" symbols at the PLT entries of an executable or shared
// object, one per PLT relocation the back end finds an entry for.
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/elf_backend.h"

namespace {

// Turns the relocations that serve the PLT into named symbols, so that an entry can be shown as
// "puts@plt". The entry point picks the relocation section, has the back end load it, then walks
// the relocations twice: the first pass adds up name lengths, the second fills symbols and names
// inside one allocation. The second pass must not write a name the first did not count, or it
// would run past the block. The result is 0 when there is nothing to build from, -1 on failure,
// and otherwise the number of symbols in the block handed to the caller.
constexpr uint32_t synthetic_flag = 0x200000;
constexpr uint64_t no_address = ~uint64_t{0};

zob_section *plt_relocation_section(zob *z) {
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  const char *name = backend->plt_reloc_section_name;
  if (name == nullptr) name = backend->rela_for_plt_and_copy ? ".rela.plt" : ".rel.plt";
  zob_section *s = zob_section_by_name(z, name);
  if (s == nullptr) return nullptr;
  const zob_elf_section_info *d = zob_elf_section_data(s);
  const zob_elf_file_info *info = zob_elf_info(z);
  // The caller loads these relocations against the dynamic symbols, so the section has to link to
  // that table. A zero dynsym_index is refused as well, since a section with a zero sh_link would
  // otherwise match it.
  if (d == nullptr || d->this_hdr.sh_link != info->dynsym_index || info->dynsym_index == 0)
    return nullptr;
  if (d->this_hdr.sh_type != SHT_REL && d->this_hdr.sh_type != SHT_RELA) return nullptr;
  return s;
}

const zob_symbol *symbol_of(const zob_reloc_entry *r) {
  return r->sym_ptr_ptr != nullptr ? *r->sym_ptr_ptr : nullptr;
}

// The addend as "+0x" and its digits without leading zeros.
void put_addend(zob *z, char *at, int64_t addend) {
  char digits[32];
  zob_format_address(z, digits, static_cast<uint64_t>(addend));
  const char *first = digits;
  while (first[0] == '0' && first[1] != '\0') first++;
  std::memcpy(at, "+0x", 3);
  std::strcpy(at + 3, first);
}

}  // namespace

int64_t _zob_elf_make_plt_symbols(zob *z, int64_t, zob_symbol **, int64_t dynamic_count,
                                  zob_symbol **dynamic_symbols, zob_symbol **result) {
  *result = nullptr;
  if (!zob_elf_is_elf_file(z)) return 0;
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  if ((z->flags & (EXEC_P | DYNAMIC)) == 0 || dynamic_count <= 0 ||
      backend->plt_entry_address_hook == nullptr)
    return 0;
  zob_section *relocs_section = plt_relocation_section(z);
  zob_section *plt = zob_section_by_name(z, ".plt");
  if (relocs_section == nullptr || plt == nullptr) return 0;
  if (!backend->class_ops->load_relocs(z, relocs_section, dynamic_symbols, true)) return -1;

  const zob_elf_section_header *h = &zob_elf_section_data(relocs_section)->this_hdr;
  if (h->sh_entsize == 0 || relocs_section->relocs == nullptr) return 0;
  uint64_t count = relocs_section->size / h->sh_entsize;
  uint64_t step = backend->class_ops->rels_per_external;
  // "+0x" and the widest address: 3 + 16 digits for 64 bits, 3 + 8 for 32.
  uint64_t addend_room = backend->class_ops->address_bits == 64 ? 19 : 11;
  const zob_reloc_entry *relocs = relocs_section->relocs;

  uint64_t name_bytes = 0;
  for (uint64_t i = 0; i < count; i++) {
    const zob_symbol *symbol = symbol_of(&relocs[i * step]);
    if (symbol == nullptr || symbol->name == nullptr) continue;
    // The 5 is "@plt" with its terminator: "puts" takes 9 bytes, or 28 with a 64-bit addend.
    name_bytes += std::strlen(symbol->name) + 5;
    if (relocs[i * step].addend != 0) name_bytes += addend_room;
  }
  auto *symbols = static_cast<zob_symbol *>(std::malloc(count * sizeof(zob_symbol) + name_bytes + 1));
  if (symbols == nullptr) {
    zob_set_error(zob_err_out_of_memory);
    return -1;
  }
  // The names start behind all count slots, even those that stay unused.
  char *names = reinterpret_cast<char *>(symbols + count);
  int64_t made = 0;
  for (uint64_t i = 0; i < count; i++) {
    const zob_reloc_entry *r = &relocs[i * step];
    const zob_symbol *symbol = symbol_of(r);
    if (symbol == nullptr || symbol->name == nullptr) continue;
    uint64_t address = backend->plt_entry_address_hook(i, plt, r);
    // All ones from the hook means no PLT entry; the slot is not used up, so made can end below
    // count.
    if (address == no_address) continue;
    zob_symbol *s = &symbols[made++];
    *s = *symbol;
    if ((s->flags & SYM_LOCAL) == 0) s->flags |= SYM_GLOBAL;
    s->flags |= synthetic_flag;
    s->section = plt;
    // Symbol values are relative to their section: an entry at 0x1030 in a .plt at 0x1020 gets
    // 0x10.
    s->value = address - plt->vma;
    s->format_word.i = 0;
    s->name = names;
    size_t length = std::strlen(symbol->name);
    std::memcpy(names, symbol->name, length);
    names += length;
    if (r->addend != 0) {
      put_addend(z, names, r->addend);
      names += std::strlen(names);
    }
    // Overwrites the terminator that put_addend left and brings its own.
    std::memcpy(names, "@plt", 5);
    names += 5;
  }
  *result = symbols;
  return made;
}
