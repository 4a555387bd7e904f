// Library sections from the section headers of an ELF file: the special
// tables the file keeps, relocation sections hung on the sections they
// apply to, groups and their signatures, string tables, and the hook that
// runs whenever a section of an ELF descriptor is made.
#include <cstdlib>
#include <cstring>

#include "zob/elf/elf_backend.h"

namespace {

// Turns the section headers of an ELF file into library sections. zob_elf_build_section_for_header
// picks a builder by header type, and a builder may call back into it for a header it depends on,
// such as a symbol table or the target of relocations. The shared state lives in the file info:
// the recorded index of the special tables, copies of their headers that replace the table
// entries, and the group tables read with the first member. The list from
// _zob_elf_list_table_headers must be filled beforehand, because the builders search it. String
// tables are loaded on first use and then kept. Here this value marks "no group".
constexpr uint32_t none = UINT32_MAX;

// Rounds up to the next power of two: 16 gives 4, 24 gives 5, and both 0 and 1 give 0. The cap at
// 63 keeps the shift within 64 bits.
uint32_t align_power_for(uint64_t alignment) {
  uint32_t power = 0;
  while (power < 63 && (uint64_t{1} << power) < alignment) power++;
  return power;
}

void set_link_once_discard(zob_section *section) {
  // Clearing the duplicate bits first drops a policy set earlier; the other flags stay as they
  // were.
  section->flags = (section->flags & ~SEC_LINK_DUPLICATES) | SEC_LINK_ONCE;
}

// Does no range check, so an index taken from the file must be compared with section_count first.
// After a redirect the entry is the copy, so fetch it again rather than keep an old pointer.
zob_elf_section_header *header_at(zob_elf_file_info *info, uint32_t index) {
  return info->section_headers[index];
}

// The name of a header in the section-name table, "" for offset 0 or for a
// file whose name table was found corrupt.
const char *header_name(zob *z, const zob_elf_section_header *header) {
  zob_elf_file_info *info = zob_elf_info(z);
  if (header->sh_name == 0 || info->header.e_shstrndx == 0) return "";
  // Null means the string could not be had, which callers must tell apart from the valid empty
  // name.
  return zob_elf_string_at(z, info->header.e_shstrndx, header->sh_name);
}

bool is_rel(uint32_t type) { return type == SHT_REL || type == SHT_RELA; }

// ---------------------------------------------------------------------------
// Groups

bool valid_group_header(const zob_elf_section_header *h) {
  // Eight bytes are the flag word and one member, the least a useful group can hold. The multiple
  // of 4 lets sh_size / 4 count the entries exactly.
  return h->sh_type == SHT_GROUP && h->sh_size >= 8 && h->sh_entsize == 4 && h->sh_size % 4 == 0;
}


// Reads every group section of the file the first time a member is made.
// A failure leaves the file without groups: a caller that goes on after it
// must not meet half-read group contents.
bool read_groups(zob *z) {
  zob_elf_file_info *info = zob_elf_info(z);
  uint32_t count = 0;
  for (uint32_t i = 1; i < info->section_count; i++)
    if (valid_group_header(header_at(info, i))) count++;
  if (count == 0) {
    // A count of 0 means the groups were not read yet, so "none" is stored to keep later members
    // from scanning all headers again.
    info->group_count = none;
    return true;
  }
  uint32_t n_headers = info->section_count;
  info->group_headers = static_cast<zob_elf_section_header **>(
      zob_alloc_array(z, count, sizeof(zob_elf_section_header *)));
  info->group_slots =
      static_cast<zob_elf_group_slot **>(zob_alloc_array(z, count, sizeof(zob_elf_group_slot *)));
  info->group_entries = static_cast<uint64_t *>(zob_alloc_array(z, count, sizeof(uint64_t)));
  // These two arrays are indexed by section index, while the three above are indexed by group
  // number.
  info->group_of_member = static_cast<uint32_t *>(zob_alloc_array(z, n_headers, sizeof(uint32_t)));
  info->group_number = static_cast<uint32_t *>(zob_alloc_array(z, n_headers, sizeof(uint32_t)));
  if (info->group_headers == nullptr || info->group_slots == nullptr ||
      info->group_entries == nullptr || info->group_of_member == nullptr ||
      info->group_number == nullptr) {
    info->group_count = none;
    return false;
  }
  // Filling with 0xff bytes makes each 32-bit element equal to "none".
  std::memset(info->group_of_member, 0xff, n_headers * sizeof(uint32_t));
  std::memset(info->group_number, 0xff, n_headers * sizeof(uint32_t));
  info->group_count = count;

  uint32_t group = 0;
  for (uint32_t i = 1; i < n_headers; i++) {
    zob_elf_section_header *h = header_at(info, i);
    if (!valid_group_header(h)) continue;
    info->group_headers[group] = h;
    uint64_t entries = h->sh_size / 4;
    info->group_entries[group] = entries;
    // Twice the stored size: each 4-byte entry becomes an 8-byte slot.
    uint8_t *contents = nullptr;
    // The range is checked before allocating, so a corrupt size cannot ask for a huge buffer.
    if (_zob_elf_fits_in_file(z, h->sh_offset, h->sh_size))
      contents = static_cast<uint8_t *>(zob_alloc_zeroed_array(z, h->sh_size, 2));
    // Reached for a range outside the file as well as for a failed allocation; both are reported
    // as a corrupt size.
    if (contents == nullptr) {
      _zob_error_handler("%B: Corrupt size field in group section header: 0x%lx", z,
                         static_cast<unsigned long>(h->sh_size));
      zob_set_error(zob_err_bad_value);
      info->group_count = none;
      return false;
    }
    auto *slots = reinterpret_cast<zob_elf_group_slot *>(contents);
    info->group_slots[group] = slots;
    // The packed 4-byte words fill the front half of the slot array and are widened in place
    // below.
    if (!_zob_elf_read_at(z, h->sh_offset, contents, entries * 4)) {
      info->group_count = none;
      return false;
    }
    // Backwards, so that each slot only overwrites entries already taken.
    for (uint64_t n = entries; n-- > 0;) {
      // Word n lies at byte 4n and slot n at byte 8n. Writing slot 1 covers bytes 8 to 15, where
      // words 2 and 3 were, and both have been taken by then.
      uint64_t value = z->target->header_get32(contents + n * 4);
      // Word 0 holds the group's flags, not a section index.
      if (n == 0) {
        slots[0].flags = value;
        break;
      }
      if (value >= n_headers) {
        _zob_error_handler("%B: invalid SHT_GROUP entry", z);
        // A bad index does not fail the file: its slot points at header 0, and no section is
        // assigned to the group through it.
        value = 0;
      }
      slots[n].member = header_at(info, static_cast<uint32_t>(value));
      // A member listed by two groups belongs to the first.
      if (value != 0 && info->group_of_member[value] == none) info->group_of_member[value] = group;
    }
    // Lets build_group get from the group section's own index to its slots.
    info->group_number[i] = group;
    // The group section may have been made before its members were read. If not, build_group sets
    // the same mark later.
    if (h->section != nullptr && (slots[0].flags & ELF_GRP_COMDAT) != 0)
      set_link_once_discard(h->section);
    group++;
  }
  return true;
}

// The signature of a group: the name of the symbol its header's info names.
const char *group_signature(zob *z, const zob_elf_section_header *group) {
  zob_elf_file_info *info = zob_elf_info(z);
  if (group->sh_link >= info->section_count) return nullptr;
  if (header_at(info, group->sh_link)->sh_type != SHT_SYMTAB) return nullptr;
  // Building the table is what copies its header into info->symtab_hdr, which the symbol read
  // below relies on.
  if (!zob_elf_build_section_for_header(z, group->sh_link)) return nullptr;
  zob_elf_symbol_entry entry;
  uint8_t external[ELF32_SYM_SIZE];
  uint8_t shndx[4];
  // One symbol is read, at index sh_info, into the local buffers, so no symbol table has to be
  // kept in memory for this.
  if (zob_elf_get_elf_syms(z, &info->symtab_hdr, 1, group->sh_info, &entry, external, shndx) ==
      nullptr)
    return nullptr;
  return zob_elf_symbol_entry_name(z, &info->symtab_hdr, &entry, nullptr);
}

// Links a new section into the circular list of its group. The section must already hang on its
// header and have its ELF data, because both are read here.
bool setup_group_member(zob *z, zob_elf_section_header *h, uint32_t index) {
  zob_elf_file_info *info = zob_elf_info(z);
  // 0 stands for "not read yet", so the groups are read once, on behalf of the first member.
  if (info->group_count == 0 && !read_groups(z)) return false;
  zob_section *section = h->section;
  zob_elf_section_info *data = zob_elf_section_data(section);

  uint32_t g = info->group_count != none ? info->group_of_member[index] : none;
  if (g != none) {
    zob_elf_section_header *group = info->group_headers[g];
    zob_elf_group_slot *slots = info->group_slots[g];
    zob_section *ring = nullptr;
    // Starts at 1 to pass the flag word, and looks for another member that is already in a ring.
    for (uint64_t n = 1; n < info->group_entries[g] && ring == nullptr; n++) {
      zob_section *member = slots[n].member->section;
      if (member != nullptr && member != section && zob_elf_section_data(member) != nullptr &&
          zob_elf_section_data(member)->next_in_group != nullptr)
        ring = member;
    }
    if (ring != nullptr) {
      // The new section goes in right after the member found, and takes over its signature. With A
      // alone (A to A), adding B gives A, B, A; adding C after A then gives A, C, B, A.
      zob_elf_section_info *ring_data = zob_elf_section_data(ring);
      data->group.name = ring_data->group.name;
      data->next_in_group = ring_data->next_in_group;
      ring_data->next_in_group = section;
    } else {
      // The first member has no ring to copy from, so the signature is looked up in the symbol
      // table.
      const char *signature = group_signature(z, group);
      if (signature == nullptr) return false;
      data->group.name = signature;
      // A lone member points to itself. A non-null next_in_group is thus the sign that a section
      // is in a ring, which the search above depends on.
      data->next_in_group = section;
    }
    // The group section's own link enters the ring at the newest member.
    if (group->section != nullptr) zob_elf_section_data(group->section)->next_in_group = section;
  }
  // A member flagged as grouped but listed by no group is reported, and the section is still made.
  if (data->group.name == nullptr) _zob_error_handler("%B: no group info for section %A", z, section);
  return true;
}

// ---------------------------------------------------------------------------
// Making a library section from a header

bool debugging_name(const char *name) {
  if (name[0] != '.') return false;
  return std::strncmp(name, ".debug", 6) == 0 || std::strncmp(name, ".wox.linkonce.wi.", 17) == 0 ||
         std::strncmp(name, ".zdebug", 7) == 0 || std::strncmp(name, ".line", 5) == 0 ||
         std::strncmp(name, ".stab", 5) == 0 || std::strcmp(name, ".ryl_index") == 0;
}

// Where an allocated section is loaded, from the segment that holds it.
void set_load_address(zob_elf_file_info *info, const zob_elf_section_header *h,
                      zob_section *section) {
  const zob_elf_program_header *phdrs = info->program_headers;
  uint32_t count = info->header.e_phnum;
  bool all_paddr_zero = true;
  uint32_t loads = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (phdrs[i].p_paddr != 0) all_paddr_zero = false;
    if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_memsz != 0) loads++;
  }
  // With two or more non-empty load segments all claiming physical address 0, those addresses
  // cannot be real, so the load address stays equal to sh_addr.
  if (all_paddr_zero && loads >= 2) return;
  bool tls = (h->sh_flags & SHF_TLS) != 0;
  for (uint32_t i = 0; i < count; i++) {
    const zob_elf_program_header &p = phdrs[i];
    // Thread-local sections are looked up in PT_TLS segments and the others in PT_LOAD segments.
    if (!(p.p_type == PT_LOAD && !tls) && !(p.p_type == PT_TLS && tls)) continue;
    // Each difference is taken after its lower bound is checked, so the unsigned subtractions
    // cannot wrap. NOBITS sections occupy no file bytes, so their offset is not tested.
    bool in_file = h->sh_type == SHT_NOBITS ||
                   (h->sh_offset >= p.p_offset && h->sh_offset - p.p_offset <= p.p_filesz &&
                    h->sh_size <= p.p_filesz - (h->sh_offset - p.p_offset));
    bool in_memory = h->sh_addr >= p.p_vaddr && h->sh_addr - p.p_vaddr <= p.p_memsz &&
                     h->sh_size <= p.p_memsz - (h->sh_addr - p.p_vaddr);
    if (!in_file || !in_memory) continue;
    // A loaded section is placed by file offset: p_paddr 0x8000, p_offset 0x1000 and sh_offset
    // 0x1200 give 0x8200. One without file bytes is placed by its distance from p_vaddr instead.
    if ((section->flags & SEC_LOAD) != 0)
      section->lma = p.p_paddr + h->sh_offset - p.p_offset;
    else
      section->lma = h->sh_addr + p.p_paddr - p.p_vaddr;
    if (h->sh_addr >= p.p_vaddr && h->sh_addr + h->sh_size <= p.p_vaddr + p.p_memsz) break;
  }
}

// The notes of a NOTE section; what the walk finds does not decide whether
// the section is made, but contents that cannot be read do.
bool walk_section_notes(zob *z, zob_section *section) {
  uint64_t length = section->raw_size != 0 ? section->raw_size : section->size;
  // Contents the file cannot hold would only fail their read.
  if (!_zob_elf_fits_in_file(z, static_cast<uint64_t>(section->file_position), length))
    return false;
  uint8_t *contents;
  if (!zob_section_load_contents(z, section, &contents)) return false;
  if (contents != nullptr) zob_elf_walk_notes(z, contents, length, -1);
  // The loaded buffer is owned here and must be released after the walk; free accepts the null of
  // an empty load.
  std::free(contents);
  return true;
}

bool section_from_header_body(zob *z, zob_elf_section_header *h, const char *name,
                              uint32_t index) {
  zob_elf_file_info *info = zob_elf_info(z);
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  zob_section *section = zob_section_create_dup(z, name);
  if (section == nullptr) return false;
  // The link is set before the rest because setup_group_member finds the section through the
  // header.
  h->section = section;
  zob_elf_section_info *data = zob_elf_section_data(section);
  // A copy by value, so a later change to the header must be repeated here, as build_dynamic does
  // for sh_link.
  data->this_hdr = *h;
  data->this_idx = index;
  section->file_position = static_cast<int64_t>(h->sh_offset);
  section->vma = section->lma = h->sh_addr;
  section->state_bits |= ZOB_SEC_USER_SET_VMA;
  if (!zob_section_set_size(z, section, h->sh_size)) return false;
  section->alignment_power = align_power_for(h->sh_addralign);

  // Flags are gathered in a local and applied in one call near the end, after the backend hook has
  // had its say.
  uint32_t flags;
  if (h->sh_type == SHT_NOBITS)
    flags = 0;
  else if (h->sh_type == SHT_GROUP)
    flags = SEC_GROUP | SEC_EXCLUDE | SEC_CONTENTS;
  else
    flags = SEC_CONTENTS;
  if ((h->sh_flags & SHF_ALLOC) != 0) {
    flags |= SEC_ALLOC;
    // Allocated sections with file bytes are also loaded. A writable PROGBITS section ends with
    // contents, alloc, load and data; a NOBITS one gets alloc without load.
    if (h->sh_type != SHT_NOBITS) flags |= SEC_LOAD;
  }
  if ((h->sh_flags & SHF_WRITE) == 0) flags |= SEC_READONLY;
  if ((h->sh_flags & SHF_EXECINSTR) != 0)
    flags |= SEC_CODE;
  else if ((flags & SEC_LOAD) != 0)
    flags |= SEC_DATA;
  if ((h->sh_flags & SHF_MERGE) != 0) {
    flags |= SEC_MERGE;
    section->entry_size = static_cast<uint32_t>(h->sh_entsize);
    if ((h->sh_flags & SHF_STRINGS) != 0) flags |= SEC_STRINGS;
  }
  // Must run before the link-once test further down, which asks whether the section is in a group.
  if ((h->sh_flags & SHF_GROUP) != 0 && !setup_group_member(z, h, index)) return false;
  if ((h->sh_flags & SHF_TLS) != 0) flags |= SEC_THREAD_LOCAL;
  if ((h->sh_flags & SHF_EXCLUDE) != 0) flags |= SEC_EXCLUDE;

  // An allocated section is part of the running program, so its name does not make it debugging
  // data.
  if ((flags & SEC_ALLOC) == 0 && debugging_name(name)) flags |= SEC_DEBUGGING;
  // A link-once name counts just for sections outside a group; a group member is governed by its
  // group.
  if (std::strncmp(name, ".wox.linkonce", 13) == 0 && data->next_in_group == nullptr)
    flags = (flags & ~SEC_LINK_DUPLICATES) | SEC_LINK_ONCE;
  // A group section may have been made link-once while its members were read.
  flags |= section->flags & SEC_LINK_ONCE;
  // The hook sees the flags worked out so far and may change them, so it has to run before they
  // are stored.
  if (backend->header_flags_to_section_hook != nullptr &&
      !backend->header_flags_to_section_hook(&flags, h))
    return false;
  zob_section_set_flags(z, section, flags);
  if (h->sh_type == SHT_NOTE && !walk_section_notes(z, section)) return false;

  // Without program headers there is no segment to consult, and lma keeps the sh_addr stored
  // above.
  if ((flags & SEC_ALLOC) != 0 && info->program_headers != nullptr)
    set_load_address(info, h, section);
  // Bytes in the standard compressed form are neither packed again nor read
  // as the library's own form.
  if ((h->sh_flags & SHF_COMPRESSED) != 0) return true;
  return _zob_section_convert_compression(z, section);
}

// Makes the section of the table entry's header unless it has one.
bool make_section(zob *z, uint32_t index, const char *name) {
  zob_elf_section_header *h = header_at(zob_elf_info(z), index);
  // Going through the hook gives the backend a chance to handle the header in its own way.
  return zob_elf_backend(z)->section_from_header_hook(z, h, name, index);
}

// Points table entry `index` at the file info's copy of its header.
void redirect(zob_elf_file_info *info, uint32_t index, zob_elf_section_header *copy) {
  *copy = *info->section_headers[index];
  // From here on the copy is the live header. A pointer fetched earlier still refers to the old
  // one and misses later changes.
  info->section_headers[index] = copy;
}

// Checks a symbol table header and records it as the file's static or dynamic table. True does not
// mean it was recorded: an empty table is accepted without that, so callers compare the index
// afterwards.
bool symbol_table_header(zob *z, uint32_t index, bool dynamic) {
  zob_elf_file_info *info = zob_elf_info(z);
  zob_elf_section_header *h = header_at(info, index);
  uint32_t &recorded = dynamic ? info->dynsym_index : info->symtab_index;
  if (recorded == index && index != 0) return true;
  // Besides rejecting a foreign entry size, this keeps the division below from dividing by zero.
  if (h->sh_entsize != zob_elf_backend(z)->class_ops->sym_bytes) return false;
  // sh_info counts the leading local symbols, so it cannot exceed the entries: 240 bytes of
  // 24-byte entries hold 10, and an sh_info of 12 is refused.
  if (h->sh_size / h->sh_entsize < h->sh_info) {
    if (h->sh_size != 0) return false;
    h->sh_info = 0;
    return true;
  }
  // The file info has room for one table of each kind, so none should be recorded yet.
  if (recorded != 0) _zob_assert_fail("zob/elf", dynamic ? 1650 : 1600);
  recorded = index;
  redirect(info, index, dynamic ? &info->dynsymtab_hdr : &info->symtab_hdr);
  z->flags |= HAS_SYMS;
  return true;
}

// A header of one of the three kinds the file keeps a list of.
bool is_table_type(uint32_t type) {
  return type == SHT_SYMTAB || type == SHT_DYNSYM || type == SHT_SYMTAB_SHNDX;
}

bool build_symtab(zob *z, uint32_t index, const char *name) {
  zob_elf_file_info *info = zob_elf_info(z);
  if (info->symtab_index == index && index != 0) return true;
  if (!symbol_table_header(z, index, false)) return false;
  if (info->symtab_index != index) return true;  // an empty table, info cleared
  // Fetched after symbol_table_header, which has replaced the table entry with the copy.
  zob_elf_section_header *h = header_at(info, index);
  // An allocated table in a dynamic object is part of its memory image, so it becomes a section as
  // well. Otherwise the recorded header is enough.
  if ((h->sh_flags & SHF_ALLOC) != 0 && (z->flags & DYNAMIC) != 0 && h->section == nullptr &&
      !make_section(z, index, name))
    return false;
  uint32_t shndx = info->symtab_shndx_index;
  // The index table already recorded belongs to this symbol table, so no search is needed.
  if (shndx != 0 && shndx < info->section_count && header_at(info, shndx)->sh_link == index)
    return true;
  // The extended-index table linked to it: first after it, then before it.
  uint32_t found = 0;
  for (uint32_t n = 0; n < info->table_header_count && found == 0; n++) {
    uint32_t j = info->table_headers[n];
    if (j > index && header_at(info, j)->sh_type == SHT_SYMTAB_SHNDX &&
        header_at(info, j)->sh_link == index)
      found = j;
  }
  for (uint32_t n = 0; n < info->table_header_count && found == 0; n++) {
    uint32_t j = info->table_headers[n];
    if (j < index && header_at(info, j)->sh_type == SHT_SYMTAB_SHNDX &&
        header_at(info, j)->sh_link == index)
      found = j;
  }
  // 0 can stand for "not found" because the list starts at header 1. Having no such table is not
  // an error.
  return found == 0 || zob_elf_build_section_for_header(z, found);
}

// Decides a string table's role by who refers to it. Section names and static symbol names are
// kept as headers without a section, while dynamic names and unclaimed tables get one.
bool build_strtab(zob *z, uint32_t index, const char *name) {
  zob_elf_file_info *info = zob_elf_info(z);
  zob_elf_section_header *h = header_at(info, index);
  if (h->section != nullptr) return true;
  if (index == info->header.e_shstrndx) {
    redirect(info, index, &info->shstrtab_hdr);
    return true;
  }
  if (info->symtab_index != 0 && info->symtab_hdr.sh_link == index) {
    redirect(info, index, &info->strtab_hdr);
    return true;
  }
  if (info->dynsym_index != 0 && info->dynsymtab_hdr.sh_link == index) {
    redirect(info, index, &info->dynstrtab_hdr);
    // The redirect comes first, so that the section is made from the copy and linked to it.
    return make_section(z, index, name);
  }
  // With both symbol tables known, the tests above have already settled the question.
  if (info->symtab_index == 0 || info->dynsym_index == 0) {
    // A symbol table further on may name this table as its strings; only
    // symbol tables can, so only they are looked at.
    for (uint32_t n = 0; n < info->table_header_count; n++) {
      uint32_t j = info->table_headers[n];
      zob_elf_section_header *other = header_at(info, j);
      if (other->sh_link != index || other->sh_type == SHT_SYMTAB_SHNDX) continue;
      if (j == index) return false;
      // Building the symbol table records its index, and the tests below use that to tell whether
      // it became the static or the dynamic one.
      if (!zob_elf_build_section_for_header(z, j)) return false;
      if (info->symtab_index == j) {
        redirect(info, index, &info->strtab_hdr);
        return true;
      }
      if (info->dynsym_index == j) {
        redirect(info, index, &info->dynstrtab_hdr);
        return make_section(z, index, name);
      }
    }
  }
  return make_section(z, index, name);
}

// Attaches relocations to the section they apply to when they use the file's static symbol table;
// otherwise the header becomes a section of its own.
bool build_reloc(zob *z, uint32_t index, const char *name) {
  zob_elf_file_info *info = zob_elf_info(z);
  const zob_elf_class_ops *ops = zob_elf_backend(z)->class_ops;
  zob_elf_section_header *h = header_at(info, index);
  bool rela = h->sh_type == SHT_RELA;
  if (h->sh_entsize != (rela ? ops->rela_bytes : ops->rel_bytes)) return false;
  if (h->sh_link >= info->section_count) {
    _zob_error_handler("%B: invalid link %lu for reloc section %s (index %u)", z,
                       static_cast<unsigned long>(h->sh_link), name, index);
    // A link outside the table cannot be followed, so the header is kept as a plain section rather
    // than failing the file.
    return make_section(z, index, name);
  }
  auto is_symbol_table = [&](uint32_t i) {
    uint32_t type = header_at(info, i)->sh_type;
    return type == SHT_SYMTAB || type == SHT_DYNSYM;
  };
  // In a relocatable object a link to something other than a symbol table is repaired, provided
  // that exactly one candidate exists. With two or more the choice would be a guess, so the link
  // stays.
  if ((z->flags & (EXEC_P | DYNAMIC)) == 0 && !is_symbol_table(h->sh_link)) {
    uint32_t tables = 0, only = 0;
    for (uint32_t n = 0; n < info->table_header_count; n++)
      if (is_symbol_table(info->table_headers[n])) {
        tables++;
        only = info->table_headers[n];
      }
    if (tables == 1) h->sh_link = only;
  }
  if (is_symbol_table(h->sh_link) && !zob_elf_build_section_for_header(z, h->sh_link))
    return false;
  // Relocations with sh_info 0 name no target, and those linked to the dynamic table are not read
  // through the static one, so both kinds stay separate sections. The range test must come before
  // header_at.
  if (h->sh_link != info->symtab_index || h->sh_link == 0 || h->sh_info == 0 ||
      h->sh_info >= info->section_count || is_rel(header_at(info, h->sh_info)->sh_type))
    return make_section(z, index, name);

  // The target may stand later in the header table, so it is built now to have something to attach
  // to.
  if (!zob_elf_build_section_for_header(z, h->sh_info)) return false;
  zob_section *target = zob_elf_section_by_index(z, h->sh_info);
  if (target == nullptr) return false;
  zob_elf_section_info *data = zob_elf_section_data(target);
  zob_elf_reloc_data &slot = rela ? data->rela : data->rel;
  // A target has one slot for REL and one for RELA, so a second section of the same kind has no
  // place.
  if (slot.header != nullptr) _zob_assert_fail("zob/elf", 1877);
  // A file can have many relocation headers, so the copy is allocated rather than kept in a fixed
  // field of the file info.
  auto *copy = static_cast<zob_elf_section_header *>(zob_alloc(z, sizeof(zob_elf_section_header)));
  if (copy == nullptr) return false;
  *copy = *h;
  slot.header = copy;
  info->section_headers[index] = copy;
  uint64_t count = h->sh_size / h->sh_entsize;
  // Added rather than assigned, since REL and RELA may both apply to one target: 10 and 5 entries
  // make 15, while the slots keep their own counts.
  target->reloc_count += static_cast<uint32_t>(count);
  slot.count = static_cast<uint32_t>(count);
  target->flags |= SEC_RELOC;
  // The entries themselves are not read here; count and file position are noted down.
  target->relocs = nullptr;
  target->reloc_file_position = static_cast<int64_t>(h->sh_offset);
  // An empty RELA section says nothing about the format in use, so it leaves the target's setting
  // alone.
  if (rela && h->sh_size != 0) target->state_bits |= ZOB_SEC_USE_RELA;
  z->flags |= HAS_RELOC;
  return true;
}

bool build_dynamic(zob *z, uint32_t index, const char *name) {
  zob_elf_file_info *info = zob_elf_info(z);
  if (!make_section(z, index, name)) return false;
  zob_elf_section_header *h = header_at(info, index);
  if (h->sh_link >= info->section_count) {
    int arch = zob_get_arch(z);
    return (arch == 6 || arch == 9) && (h->sh_link == 0xff00 || h->sh_link == 0xff01);
  }
  zob_elf_section_header *linked = header_at(info, h->sh_link);
  if (linked == nullptr) return false;
  // The link should lead to the dynamic strings. When it leads elsewhere, the link of the dynamic
  // symbol table, which names the same strings, is used instead.
  if (linked->sh_type != SHT_STRTAB) {
    uint32_t link = 0;
    bool found = false;
    if (info->dynsym_index != 0) {
      link = info->dynsymtab_hdr.sh_link;
      found = true;
    } else {
      // The dynamic symbol table may come later in the file and not be recorded yet, so its header
      // is looked up in the list.
      for (uint32_t n = 0; n < info->table_header_count && !found; n++)
        if (header_at(info, info->table_headers[n])->sh_type == SHT_DYNSYM) {
          link = header_at(info, info->table_headers[n])->sh_link;
          found = true;
        }
    }
    if (found) {
      h->sh_link = link;
      // The section holds its own copy of the header from when it was made, so both must change.
      if (h->section != nullptr) zob_elf_section_data(h->section)->this_hdr.sh_link = link;
    }
  }
  return true;
}

bool build_group(zob *z, uint32_t index, const char *name) {
  zob_elf_section_header *h = header_at(zob_elf_info(z), index);
  // Looser than valid_group_header: a 4-byte group with flags and no members passes and becomes a
  // section, but read_groups gives it no number.
  if (h->sh_size < 4 || h->sh_entsize != 4 || h->sh_size % 4 != 0) return false;
  if (!make_section(z, index, name)) return false;
  zob_elf_file_info *info = zob_elf_info(z);
  if (info->group_count == 0 || info->group_count == none || info->group_number[index] == none)
    return true;  // its contents are read with its first member
  uint32_t g = info->group_number[index];
  zob_elf_group_slot *slots = info->group_slots[g];
  // The groups were read before this section existed, so the link-once mark could not be set then.
  if ((slots[0].flags & ELF_GRP_COMDAT) != 0) set_link_once_discard(h->section);
  // Runs from the last slot down to 1, leaving out the flag word, and enters the ring at the first
  // member found to be in one.
  for (uint64_t n = info->group_entries[g]; n-- > 1;) {
    zob_section *member = slots[n].member->section;
    if (member != nullptr && zob_elf_section_data(member) != nullptr &&
        zob_elf_section_data(member)->next_in_group != nullptr) {
      zob_elf_section_data(h->section)->next_in_group = member;
      break;
    }
  }
  return true;
}

// Handles types the main switch does not know. The backend is asked first, then the type ranges
// are tested from the highest down, so each test needs just a lower bound.
bool build_other(zob *z, uint32_t index, const char *name) {
  zob_elf_section_header *h = header_at(zob_elf_info(z), index);
  if (zob_elf_backend(z)->section_from_header_hook(z, h, name, index)) return true;
  uint32_t type = h->sh_type;
  if (type >= SHT_LOUSER) {
    // Application data that is not allocated can be carried along unread, but an allocated section
    // would be part of the program's memory, so it is refused.
    if ((h->sh_flags & SHF_ALLOC) != 0) {
      _zob_error_handler(
          "%B: don't know how to handle allocated, application specific section `%s' [0x%8x]", z,
          name, type);
      return false;
    }
    return make_section(z, index, name);
  }
  if (type >= SHT_LOPROC) {
    // The backend hook has already declined it, and nothing else here knows processor types.
    _zob_error_handler("%B: don't know how to handle processor specific section `%s' [0x%8x]", z,
                       name, type);
    return false;
  }
  if (type >= SHT_LOOS) {
    // This flag says the section needs special OS handling to be processed correctly, so guessing
    // is not an option. Without it the section can be treated as ordinary.
    if ((h->sh_flags & SHF_OS_NONCONFORMING) != 0) {
      _zob_error_handler("%B: don't know how to handle OS specific section `%s' [0x%8x]", z, name,
                         type);
      return false;
    }
    return make_section(z, index, name);
  }
  _zob_error_handler("%B: don't know how to handle section `%s' [0x%8x]", z, name, type);
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// String tables

const char *zob_elf_string_at(zob *z, uint32_t index, uint32_t offset) {
  // Offset 0 is the empty name by ELF convention and is answered without loading the table, so it
  // works even when the table is unreadable.
  if (offset == 0) return "";
  return _zob_elf_string_at_load(z, index, offset);
}

// Loads the table on first use and returns a pointer into it. The string belongs to the file's
// header, and the caller must not free it.
const char *_zob_elf_string_at_load(zob *z, uint32_t index, uint32_t offset) {
  zob_elf_file_info *info = zob_elf_info(z);
  if (info == nullptr || info->section_headers == nullptr || index >= info->section_count)
    return nullptr;
  zob_elf_section_header *h = header_at(info, index);
  if (h->contents == nullptr) {
    uint64_t size = h->sh_size;
    // The largest value would wrap to 0 when one byte is added for the terminator.
    if (size == 0 || size == UINT64_MAX) return nullptr;
    if (!_zob_elf_fits_in_file(z, h->sh_offset, size)) {
      zob_set_error(zob_err_truncated);
      // A zero size makes later lookups in this table fail at once instead of trying the same read
      // again.
      h->sh_size = 0;
      return nullptr;
    }
    auto *table = static_cast<uint8_t *>(zob_alloc(z, size + 1));
    if (table == nullptr) return nullptr;
    if (h->sh_offset > static_cast<uint64_t>(INT64_MAX) ||
        zob_seek(z, static_cast<int64_t>(h->sh_offset), SEEK_SET) != 0) {
      zob_release(z, table);
      return nullptr;
    }
    if (zob_read(table, static_cast<int64_t>(size), z) != static_cast<int64_t>(size)) {
      // A system error is more precise than "truncated", so it is kept.
      if (zob_get_error() != zob_err_syscall) zob_set_error(zob_err_truncated);
      h->sh_size = 0;
      zob_release(z, table);
      return nullptr;
    }
    // The extra byte ends the last string even when the file left it unterminated.
    table[size] = 0;
    h->contents = table;
  }
  // Tested on each call, not just on loading, because every caller brings its own offset.
  if (offset < h->sh_size) return reinterpret_cast<const char *>(h->contents) + offset;

  const char *table_name;
  // When the name table's own name has the bad offset, asking header_name for it would come back
  // here with the same arguments and never end, so a fixed name is used.
  if (index == info->header.e_shstrndx && offset == h->sh_name)
    table_name = ".shstrtab";
  else
    table_name = header_name(z, h);
  _zob_error_handler("%B: invalid string offset %u >= %lu for section `%s'", z, offset,
                     static_cast<unsigned long>(h->sh_size),
                     table_name != nullptr ? table_name : "");
  return nullptr;
}

zob_strtab_builder *_zob_elf_new_plain_string_table() {
  zob_strtab_builder *builder = _zob_strtab_builder_new();
  if (builder == nullptr) return nullptr;
  // The empty string goes in first so that it gets offset 0, which zob_elf_string_at treats as the
  // empty name.
  int64_t offset = _zob_strtab_builder_add(builder, "", true, false);
  if (offset == -1) {
    _zob_strtab_builder_free(builder);
    return nullptr;
  }
  if (offset != 0) _zob_assert_fail("zob/elf", 1530);
  return builder;
}

// ---------------------------------------------------------------------------
// Sections

bool _zob_elf_section_created(zob *z, zob_section *section) {
  // Data already attached by a caller is kept, so a backend can put its own larger structure there
  // beforehand.
  if (section->backend_data == nullptr) {
    section->backend_data = zob_alloc_zeroed(z, sizeof(zob_elf_section_info));
    if (section->backend_data == nullptr) return false;
  }
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  // This is the starting value; build_reloc turns the bit on later for a section with actual RELA
  // entries.
  if (backend->rela_by_default)
    section->state_bits |= ZOB_SEC_USE_RELA;
  else
    section->state_bits &= ~ZOB_SEC_USE_RELA;
  // A section being read gets its type and flags from the file's header, so the name rules are
  // left to output and linker-made sections.
  if (z->direction != zob_dir_read || (section->flags & SEC_MADE_BY_LINKER) != 0) {
    const zob_elf_section_rule *rule = backend->section_rule_lookup_hook(z, section);
    // Flags already chosen for a section take precedence over its name, except that the init and
    // fini array types are needed in any case.
    if (rule != nullptr &&
        (section->flags == 0 || (section->flags & SEC_MADE_BY_LINKER) != 0 ||
         rule->type == SHT_INIT_ARRAY || rule->type == SHT_FINI_ARRAY)) {
      zob_elf_section_info *data = zob_elf_section_data(section);
      data->this_hdr.sh_type = rule->type;
      data->this_hdr.sh_flags = rule->flags;
    }
  }
  return _zob_generic_section_created(z, section);
}

bool _zob_elf_section_from_header(zob *z, zob_elf_section_header *header, const char *name,
                                  uint32_t index) {
  // Makes repeated calls harmless: builders reach the same header by several routes, and a second
  // section must not appear.
  if (header->section != nullptr) return true;
  return section_from_header_body(z, header, name, index);
}

// Builds whatever the header at this index calls for. True means the header was dealt with, not
// that a section exists, since some tables are just recorded.
bool zob_elf_build_section_for_header(zob *z, uint32_t index) {
  zob_elf_file_info *info = zob_elf_info(z);
  if (index >= info->section_count) return false;
  zob_elf_section_header *h = header_at(info, index);
  const char *name = header_name(z, h);
  if (name == nullptr) return false;
  const zob_elf_backend_info *backend = zob_elf_backend(z);

  switch (h->sh_type) {
    case SHT_NULL:
    case SHT_SHLIB:
      return true;
    case SHT_PROGBITS:
    case SHT_HASH:
    case SHT_NOTE:
    case SHT_NOBITS:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
    case SHT_SECOND_HASH:
    case SHT_LIBLIST:
      return make_section(z, index, name);
    case SHT_SYMTAB:
      return build_symtab(z, index, name);
    case SHT_DYNSYM:
      if (info->dynsym_index == index && index != 0) return true;
      if (!symbol_table_header(z, index, true)) return false;
      // An empty table was accepted but not recorded, so there is nothing to make a section from.
      if (info->dynsym_index != index) return true;
      return make_section(z, index, name);
    case SHT_SYMTAB_SHNDX:
      if (info->symtab_shndx_index == index) return true;
      if (info->symtab_shndx_index != 0) _zob_assert_fail("zob/elf", 1700);
      info->symtab_shndx_index = index;
      redirect(info, index, &info->symtab_shndx_hdr);
      return true;
    case SHT_STRTAB:
      return build_strtab(z, index, name);
    case SHT_REL:
    case SHT_RELA:
      return build_reloc(z, index, name);
    case SHT_DYNAMIC:
      return build_dynamic(z, index, name);
    case SHT_GROUP:
      return build_group(z, index, name);
    case SHT_VERDEF:
      info->verdef_index = index;
      // Redirecting before make_section ties the new section to the copy, which is the header used
      // from now on.
      redirect(info, index, &info->verdef_hdr);
      return make_section(z, index, name);
    case SHT_VERNEED:
      info->verneed_index = index;
      redirect(info, index, &info->verneed_hdr);
      return make_section(z, index, name);
    case SHT_VERSYM:
      // A version entry is a 16-bit number per dynamic symbol, so another entry size cannot be
      // read as one.
      if (h->sh_entsize != 2) return false;
      info->versym_index = index;
      redirect(info, index, &info->versym_hdr);
      return make_section(z, index, name);
    default:
      break;
  }
  if (h->sh_type == SHT_OBJ_ATTRIBUTES || h->sh_type == backend->attr_section_type) {
    bool fresh = h->section == nullptr;  // read the attributes once only
    if (!make_section(z, index, name)) return false;
    if (fresh) _zob_elf_parse_attributes(z, h);
    return true;
  }
  return build_other(z, index, name);
}

bool _zob_elf_list_table_headers(zob *z) {
  zob_elf_file_info *info = zob_elf_info(z);
  uint32_t count = 0;
  for (uint32_t i = 1; i < info->section_count; i++)
    if (is_table_type(header_at(info, i)->sh_type)) count++;
  // Reset before the allocation, so that a failure leaves an empty list and not a count without an
  // array.
  info->table_header_count = 0;
  if (count == 0) return true;
  info->table_headers = static_cast<uint32_t *>(zob_alloc_array(z, count, sizeof(uint32_t)));
  if (info->table_headers == nullptr) return false;
  // Uses the same test as the counting loop, so the array is filled exactly. The indexes come out
  // ascending, which lets build_symtab find the nearest table after it first.
  for (uint32_t i = 1; i < info->section_count; i++)
    if (is_table_type(header_at(info, i)->sh_type)) info->table_headers[info->table_header_count++] = i;
  return true;
}
