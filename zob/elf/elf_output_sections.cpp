// The section headers of an ELF output filled from its library sections,
// the relocation headers that go with them, the header index of a section,
// and the contents of group sections.
#include <cstring>

#include "zob/elf/elf_backend.h"
#include "zob/core/zob_internal.h"

namespace {

// The place given to the assertion reports, along with a fixed number that tells the checks apart.
constexpr const char *here = "zob/elf";

// A power of 4 gives 16. Shifting a 64-bit value by 64 or more is undefined, so such powers give
// 0.
uint64_t alignment_of(const zob_section *section) {
  return section->alignment_power < 64 ? uint64_t{1} << section->alignment_power : 0;
}

// The name's index in the output's section-name pool, with one hold.
bool pool_name(zob *z, const char *name, uint32_t *out) {
  zob_elf_strpool *pool = zob_elf_section_name_pool(z);
  if (pool == nullptr) return false;
  uint64_t index = _zob_elf_strpool_intern(pool, name, false);
  // The index must also fit the 32-bit name field of a header. On failure the output is left
  // unwritten.
  if (index == ZOB_ELF_STRPOOL_FAILED || index > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(index);
  return true;
}

// The group flag is tested first, since the flag rules below know only sections with and without
// file contents.
uint32_t type_from_flags(uint32_t flags) {
  if ((flags & SEC_GROUP) != 0) return SHT_GROUP;
  return _zob_elf_header_type_for_flags(flags);
}

// The version tables count their records in the header's info.
void version_count_info(zob_elf_section_header *h, uint32_t count, int line) {
  // A count already in the header is kept. With 3 there, a count of 0 or 3 passes in silence,
  // while 4 is reported and the 3 still stays.
  h->sh_entsize = 0;
  if (h->sh_info == 0)
    h->sh_info = count;
  else if (count != 0 && h->sh_info != count)
    _zob_assert_fail(here, line);
}

// The choice rests on the header's type, so the type must be settled before the call. Types not
// listed keep the entry size they had.
void set_entry_size_and_info(zob *z, zob_elf_section_header *h) {
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  const zob_elf_class_ops *ops = backend->class_ops;
  const zob_elf_file_info *info = zob_elf_info(z);
  switch (h->sh_type) {
    case SHT_RELA:
      // A backend that does not use this kind of relocation leaves the entry size as it was.
      if (backend->rela_possible) h->sh_entsize = ops->rela_bytes;
      break;
    case SHT_REL:
      if (backend->rel_possible) h->sh_entsize = ops->rel_bytes;
      break;
    case SHT_HASH:
      h->sh_entsize = ops->hash_word_bytes;
      break;
    case SHT_DYNAMIC:
      h->sh_entsize = ops->dyn_bytes;
      break;
    case SHT_DYNSYM:
      h->sh_entsize = ops->sym_bytes;
      break;
    case SHT_GROUP:
      h->sh_entsize = 4;
      break;
    case SHT_SECOND_HASH:
      h->sh_entsize = ops->address_bits == 64 ? 0 : 4;
      break;
    case SHT_VERSYM:
      h->sh_entsize = 2;
      break;
    case SHT_VERDEF:
      version_count_info(h, info->verdef_count, 2697);
      break;
    case SHT_VERNEED:
      version_count_info(h, info->verneed_count, 2709);
      break;
    default:
      break;
  }
}

// The end of the section's last link order, 0 without one.
uint64_t link_order_end(const zob_section *section) {
  const zob_link_order_entry *last = section->link_order_tail;
  return last == nullptr ? 0 : last->offset + last->size;
}

// Bits are only added, so flags already in the header survive. It runs after the entry size is set
// by type, because a mergeable section replaces that size with its own.
void set_header_flags(zob_section *s, zob_elf_section_header *h) {
  const zob_elf_section_info *data = zob_elf_section_data(s);
  if ((s->flags & SEC_ALLOC) != 0) h->sh_flags |= SHF_ALLOC;
  // Writable is the absence of the read-only flag, so it is set for sections that are not loaded
  // as well.
  if ((s->flags & SEC_READONLY) == 0) h->sh_flags |= SHF_WRITE;
  if ((s->flags & SEC_CODE) != 0) h->sh_flags |= SHF_EXECINSTR;
  if ((s->flags & SEC_MERGE) != 0) {
    h->sh_flags |= SHF_MERGE;
    h->sh_entsize = s->entry_size;
    if ((s->flags & SEC_STRINGS) != 0) h->sh_flags |= SHF_STRINGS;
  }
  // Only members carry this flag; the group section itself does not, even when it has a group
  // name.
  if ((s->flags & SEC_GROUP) == 0 && data->group.name != nullptr) h->sh_flags |= SHF_GROUP;
  if ((s->flags & SEC_THREAD_LOCAL) != 0) {
    h->sh_flags |= SHF_TLS;
    // An empty thread-local section without contents takes the size its
    // link orders give it.
    if (s->size == 0 && (s->flags & SEC_CONTENTS) == 0) {
      // A last link order at offset 0x10 of size 8 gives 0x18. The header then has a size while
      // the section's own stays 0, and the type says that no file space is used.
      h->sh_size = link_order_end(s);
      if (h->sh_size != 0) h->sh_type = SHT_NOBITS;
    }
  }
  // A group section marked for exclusion does not get the flag.
  if ((s->flags & (SEC_EXCLUDE | SEC_GROUP)) == SEC_EXCLUDE) h->sh_flags |= SHF_EXCLUDE;
}

bool add_reloc_headers(zob *z, zob_section *s, const zob_link_job *job) {
  zob_elf_section_info *data = zob_elf_section_data(s);
  if ((s->flags & SEC_RELOC) == 0) return true;
  // A relocatable link keeps relocations of both kinds as the inputs had them.
  if (job != nullptr && job->relocatable && (data->rel.count != 0 || data->rela.count != 0)) {
    // A slot that is already filled is skipped, since asking for a second header would raise an
    // assertion report. Either kind, or both, may be made here.
    if (data->rel.count != 0 && data->rel.header == nullptr &&
        !_zob_elf_new_reloc_header(z, &data->rel.header, s, false))
      return false;
    if (data->rela.count != 0 && data->rela.header == nullptr &&
        !_zob_elf_new_reloc_header(z, &data->rela.header, s, true))
      return false;
    return true;
  }
  // In every other case the section gets a single header, its kind taken from the section's state
  // and not from the counts.
  if ((s->state_bits & ZOB_SEC_USE_RELA) != 0)
    return _zob_elf_new_reloc_header(z, &data->rela.header, s, true);
  return _zob_elf_new_reloc_header(z, &data->rel.header, s, false);
}

}  // namespace

uint32_t _zob_elf_header_type_for_flags(uint32_t flags) {
  // All three conditions are needed: an allocated section with neither load nor contents flag is
  // NOBITS, but one that is not allocated is PROGBITS even without contents.
  if ((flags & SEC_ALLOC) != 0 && (flags & (SEC_LOAD | SEC_CONTENTS)) == 0) return SHT_NOBITS;
  return SHT_PROGBITS;
}

// Called with a shared state: once a section fails, the later calls return at once. The steps
// depend on their order, as the type decides the entry size, the flags may override both, and the
// backend's hook sees the result.
void _zob_elf_build_section_header(zob *z, zob_section *s, void *state_arg) {
  auto *state = static_cast<zob_elf_header_build_state *>(state_arg);
  if (state->failed) return;
  zob_elf_section_info *data = zob_elf_section_data(s);
  if (data == nullptr) {
    state->failed = true;
    return;
  }
  zob_elf_section_header *h = &data->this_hdr;

  if (!pool_name(z, s->name, &h->sh_name)) {
    state->failed = true;
    return;
  }
  // A section that takes no memory gets address 0 unless the user set one.
  h->sh_addr = ((s->flags & SEC_ALLOC) != 0 || (s->state_bits & ZOB_SEC_USER_SET_VMA) != 0)
                   ? s->vma
                   : 0;
  h->sh_offset = 0;
  h->sh_size = s->size;
  h->sh_link = 0;
  h->sh_addralign = alignment_of(s);
  h->section = s;
  h->contents = nullptr;

  // Taken before the type can change below: a header that came in as NOBITS skips the entry size
  // step even when it turns into PROGBITS.
  bool was_nobits = h->sh_type == SHT_NOBITS;
  uint32_t type = type_from_flags(s->flags);
  // A type set earlier is kept, and only an empty one is derived from the flags. The exception is
  // an allocated NOBITS section that now has contents: it must become PROGBITS for its bytes to
  // have room in the file.
  if (h->sh_type == SHT_NULL) {
    h->sh_type = type;
  } else if (h->sh_type == SHT_NOBITS && type == SHT_PROGBITS && (s->flags & SEC_ALLOC) != 0) {
    _zob_error_handler("warning: section `%A' type changed to PROGBITS", s);
    h->sh_type = SHT_PROGBITS;
  }
  if (!was_nobits) set_entry_size_and_info(z, h);
  set_header_flags(s, h);

  if (!add_reloc_headers(z, s, state->job)) {
    state->failed = true;
    return;
  }
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  // The hook may change the type, but a NOBITS section with a size is put back afterwards. For one
  // of size 0 the hook's choice stands.
  bool nobits_before_hook = h->sh_type == SHT_NOBITS;
  if (backend->prepare_section_header_hook != nullptr &&
      !backend->prepare_section_header_hook(z, h, s))
    state->failed = true;
  if (nobits_before_hook && s->size != 0) h->sh_type = SHT_NOBITS;
}

// The slot is filled only when everything has succeeded, so after a failure it is still null. The
// name goes into the same pool as those of ordinary sections.
bool _zob_elf_new_reloc_header(zob *z, zob_elf_section_header **slot, zob_section *section,
                               bool use_rela) {
  // A second header for the same relocations would leave the first without
  // its section; the one there stays.
  if (*slot != nullptr) {
    _zob_assert_fail(here, 2536);
    return true;
  }
  auto *h =
      static_cast<zob_elf_section_header *>(zob_alloc_zeroed(z, sizeof(zob_elf_section_header)));
  if (h == nullptr) return false;
  const char *prefix = use_rela ? ".rela" : ".rel";
  // Six bytes cover the longer prefix ".rela" and the NUL: ".text" needs 5 + 6 = 11 for
  // ".rela.text". With ".rel" one byte stays spare.
  size_t length = strlen(section->name) + 6;
  auto *name = static_cast<char *>(zob_alloc(z, length));
  if (name == nullptr) return false;
  snprintf(name, length, "%s%s", prefix, section->name);
  if (!pool_name(z, name, &h->sh_name)) return false;

  const zob_elf_class_ops *ops = zob_elf_backend(z)->class_ops;
  h->sh_type = use_rela ? SHT_RELA : SHT_REL;
  h->sh_entsize = use_rela ? ops->rela_bytes : ops->rel_bytes;
  h->sh_addralign = uint64_t{1} << ops->file_align_power;
  *slot = h;
  return true;
}

// For callers that expect one kind at most. With both present the mismatch is reported and the REL
// header returned; with neither the result is null.
zob_elf_section_header *_zob_elf_only_reloc_header(zob_section *section) {
  const zob_elf_section_info *data = zob_elf_section_data(section);
  if (data->rel.header != nullptr) {
    if (data->rela.header != nullptr) _zob_assert_fail(here, 2512);
    return data->rel.header;
  }
  return data->rela.header;
}

uint32_t _zob_elf_header_index_of(zob *z, zob_section *section) {
  // The ELF data is read only when the owner is an ELF file, so sections without an owner, or from
  // other formats, go on to the special cases.
  const zob_elf_section_info *data =
      section->owner != nullptr && zob_elf_is_elf_file(section->owner)
          ? zob_elf_section_data(section)
          : nullptr;
  // Index 0 means that no header number has been given to the section yet.
  if (data != nullptr && data->this_idx != 0) return data->this_idx;

  uint32_t index;
  if (section == &zob_abs_section)
    index = ELF_SHN_ABS;
  else if ((section->flags & SEC_COMMON_SYMBOLS) != 0)
    index = ELF_SHN_COMMON;
  else if (section == &zob_und_section)
    index = ELF_SHN_UNDEF;
  else
    index = ELF_SHN_BAD;

  // The hook receives the index found so far and may replace it. When it returns true its answer
  // is final and no error is set here; otherwise the index found above is used.
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  if (backend->section_index_hook != nullptr && backend->section_index_hook(z, section, &index))
    return index;
  if (index == ELF_SHN_BAD) zob_set_error(zob_err_unrepresentable_section);
  return index;
}

namespace {

// The output index of the symbol that names the group: its signature symbol
// when it has one, else its own section symbol.
bool group_signature_index(zob *z, zob_section *s, uint32_t *index) {
  const zob_elf_section_info *data = zob_elf_section_data(s);
  if (data->group.id != nullptr) {
    *index = static_cast<uint32_t>(data->group.id->format_word.i);
    return true;
  }
  const zob_elf_output_info *output = zob_elf_info(z)->output;
  if (output == nullptr || output->section_symbols == nullptr) {
    _zob_assert_fail(here, 2836);
    return true;
  }
  // The symbol table is indexed by the section's own index; one out of range, or an entry without
  // a symbol, fails the group.
  if (s->index < 0 || static_cast<uint32_t>(s->index) >= output->section_symbol_count)
    return false;
  const zob_symbol *symbol = output->section_symbols[s->index];
  if (symbol == nullptr) return false;
  *index = static_cast<uint32_t>(symbol->format_word.i);
  return true;
}

// Whether a member's relocations of one kind are listed in its group: they
// were in the input's, and the output has such relocations.
bool lists_member_reloc(const zob_elf_reloc_data &input, const zob_elf_reloc_data &output) {
  if (input.header == nullptr || (input.header->sh_flags & SHF_GROUP) == 0) return false;
  // A header counts once it has an output index. Before headers exist the relocation count
  // decides, which lets the group's size be computed early.
  return output.header != nullptr ? output.output_index != 0 : output.count != 0;
}

// A copied member's relocation sections stay in its group when they were in
// the input's.
bool put_member_reloc(zob *z, const zob_elf_reloc_data &input, const zob_elf_reloc_data &output,
                      uint8_t *contents, uint64_t *at, uint64_t *room) {
  // The size computation can go by the count alone, but writing needs a header to take the index
  // from.
  if (!lists_member_reloc(input, output) || output.header == nullptr) return true;
  // Room counts the free 4-byte slots above the flag word, and is tested before the position moves
  // down.
  if (*room == 0) return false;
  --*room;
  *at -= 4;
  z->target->header_put32(output.output_index, contents + *at);
  // The output header is marked as a group member to agree with its entry in the list.
  output.header->sh_flags |= SHF_GROUP;
  return true;
}

bool put_member_relocs(zob *z, const zob_section *member, const zob_elf_section_info *written,
                       uint8_t *contents, uint64_t *at, uint64_t *room) {
  const zob_elf_section_info *input = zob_elf_section_data(member);
  if (input == nullptr) return true;
  // Filling runs downwards, so in the finished contents the RELA index comes first, then the REL
  // index, then the member's own.
  return put_member_reloc(z, input->rel, written->rel, contents, at, room) &&
         put_member_reloc(z, input->rela, written->rela, contents, at, room);
}

}  // namespace

// Four bytes for the flag word, four for each member that reaches the output and four for each
// listed relocation section: two members, one with a listed RELA section, give 4 + 8 + 4 = 16. The
// count has to agree with what zob_elf_set_group_contents writes, which rejects a size that does
// not match.
uint64_t _zob_elf_linked_group_size(zob_section *group) {
  const zob_elf_section_info *data = zob_elf_section_data(group);
  zob_section *first = data != nullptr ? data->next_in_group : nullptr;
  uint64_t size = 4;
  // A sound ring has no more members than its file has sections. Past that bound the count just
  // stops, so a ring that never closes cannot loop forever.
  uint64_t steps_left =
      first != nullptr && first->owner != nullptr ? first->owner->section_count : 0;
  for (zob_section *member = first; member != nullptr && steps_left-- != 0;) {
    zob_section *written = member->output_section;
    const zob_elf_section_info *input = zob_elf_section_data(member);
    // A member without an output section, or sent to the absolute section, was dropped from the
    // link and takes no slot.
    const zob_elf_section_info *output =
        written != nullptr && written != &zob_abs_section ? zob_elf_section_data(written) : nullptr;
    if (output != nullptr) {
      size += 4;
      if (input != nullptr && lists_member_reloc(input->rel, output->rel)) size += 4;
      if (input != nullptr && lists_member_reloc(input->rela, output->rela)) size += 4;
    }
    member = input != nullptr ? input->next_in_group : nullptr;
    if (member == first) break;
  }
  return size;
}

void zob_elf_set_group_contents(zob *z, zob_section *s, void *failed_arg) {
  auto *failed = static_cast<bool *>(failed_arg);
  // Groups made by the linker are left alone, and after one failure the remaining sections are
  // skipped.
  if ((s->flags & (SEC_GROUP | SEC_MADE_BY_LINKER)) != SEC_GROUP || *failed) return;
  zob_elf_section_info *data = zob_elf_section_data(s);
  if (data == nullptr) {
    *failed = true;
    return;
  }
  zob_elf_section_header *h = &data->this_hdr;

  // An info of 0 means that the signature's symbol index has not been found yet.
  if (h->sh_info == 0) {
    if (!group_signature_index(z, s, &h->sh_info)) {
      zob_set_error(zob_err_bad_value);
      *failed = true;
      return;
    }
  } else if (h->sh_info == ZOB_ELF_GROUP_GLOBAL_SIGNATURE) {
    // The link entry that stands for a global signature comes with the
    // ELF linker; until then such a group cannot be written.
    zob_set_error(zob_err_invalid_op);
    *failed = true;
    return;
  }

  // Without contents the ring holds input sections, and each is mapped to its output section. With
  // contents already there the ring's members are used as they are, and no relocation sections are
  // added for them.
  bool from_inputs = s->contents == nullptr;
  if (from_inputs) {
    s->contents = static_cast<uint8_t *>(zob_alloc(z, s->size));
    if (s->contents == nullptr) {
      *failed = true;
      return;
    }
  }
  h->contents = s->contents;

  // The member indexes fill the contents from the end down to the flag
  // word; a size that does not fit the members would write outside it.
  uint64_t room = s->size < 4 ? 0 : (s->size - 4) / 4;
  // With a size of 16 there are three slots, filled at 12, 8 and 4, and the flag word is left at
  // 0.
  uint64_t at = s->size;
  bool fits = s->size >= 4;
  zob_section *first = data->next_in_group;
  // The members all belong to one file; a ring that passes more sections
  // than it has never comes back to its first member.
  uint64_t steps_left =
      first != nullptr && first->owner != nullptr ? first->owner->section_count : 0;
  for (zob_section *member = first; member != nullptr && fits;) {
    if (steps_left-- == 0) {
      fits = false;
      break;
    }
    zob_section *written = from_inputs ? member->output_section : member;
    if (written != nullptr && written != &zob_abs_section) {
      const zob_elf_section_info *written_data = zob_elf_section_data(written);
      // Dropped members never get here, so they use up no slot.
      if (room == 0 || written_data == nullptr) {
        fits = false;
        break;
      }
      room--;
      at -= 4;
      z->target->header_put32(written_data->this_idx, s->contents + at);
      if (from_inputs && !put_member_relocs(z, member, written_data, s->contents, &at, &room)) {
        fits = false;
        break;
      }
    }
    const zob_elf_section_info *member_data = zob_elf_section_data(member);
    member = member_data == nullptr ? nullptr : member_data->next_in_group;
    if (member == first) break;
  }
  // The position must land exactly behind the flag word. A size of 16 with only two entries stops
  // at 8 and fails, as does a size that is not a multiple of 4.
  if (!fits || at != 4) {
    zob_set_error(zob_err_bad_value);
    *failed = true;
    return;
  }
  z->target->header_put32((s->flags & SEC_LINK_ONCE) != 0 ? ELF_GRP_COMDAT : 0, s->contents);
}
