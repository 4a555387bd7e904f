// Parsing an input `.eh_frame` into its entry table.  The bytes come from
// outside: every read is bounded by the entry it belongs to, and anything
// malformed leaves the section unparsed without failing the link.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utility/hash_table.h"
#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_eh_frame.h"

namespace {

// The parse of one section: where the cursor is and what it has made.
struct parse {
  zob *input;
  zob_link_job *job;
  // The `.eh_frame` being parsed, not the code its FDEs describe.
  zob_section *section;
  // Its current relocation moves forward together with the byte cursor, which relies on
  // relocations sorted by offset.
  zob_elf_reloc_cookie *cookie;
  // Freed once parsing ends, so entries record offsets and copies, not pointers into it.
  const uint8_t *bytes;
  uint64_t size;
  // Pointer width in bytes, used where an encoding asks for the native size.
  unsigned width;
  zob_elf_eh_frame_link_state *state;
};

// Reads in the input's byte order without a bounds check; callers first make sure that four bytes
// are there.
uint32_t get32(const parse &p, uint64_t at) {
  return static_cast<uint32_t>(p.input->target->data_get32(p.bytes + at));
}

// The cursor's next relocation has no offset below `point` (a null
// relocation does not count).
bool no_reloc_before(const parse &p, uint64_t point) {
  const zob_elf_reloc_cookie *c = p.cookie;
  return c->current == nullptr || c->current >= c->end || c->current->r_offset >= point ||
         c->current->r_info == 0;
}

// Passes over relocations on fields whose values the parse does not need.
void skip_relocs_before(const parse &p, uint64_t point) {
  zob_elf_reloc_cookie *c = p.cookie;
  while (c->current != nullptr && c->current < c->end && c->current->r_offset < point) ++c->current;
}

bool reloc_at(const parse &p, uint64_t point) {
  const zob_elf_reloc_cookie *c = p.cookie;
  return c->current != nullptr && c->current < c->end && c->current->r_offset == point;
}

// An index stays meaningful after the cookie moves on, so it is what entries and keys store.
uint32_t reloc_position(const parse &p) {
  const zob_elf_reloc_cookie *c = p.cookie;
  return c->first == nullptr ? 0 : static_cast<uint32_t>(c->current - c->first);
}

// Alignments 0 and 1 return the value as it is, which also avoids dividing by zero. For example,
// 21 aligned to 8 gives 24.
uint64_t align_up(uint64_t value, uint64_t alignment) {
  return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// Entries and CIEs of the section, or false when a length runs outside it.
bool count_entries(const parse &p, uint32_t *entries, uint32_t *cies) {
  uint64_t at = 0;
  *entries = *cies = 0;
  while (at < p.size) {
    if (p.size - at < 4) return false;
    uint32_t length = get32(p, at);
    // This value announces a 64-bit length, a form this parser does not accept.
    if (length == 0xffffffffu) return false;
    // The terminator counts too, as it gets an entry of its own.
    ++*entries;
    if (length == 0) break;
    // The length must cover at least the 4-byte id. The subtraction cannot wrap, since four bytes
    // were found to remain.
    if (length < 4 || p.size - at - 4 < length) return false;
    // In `.eh_frame` an id of zero marks a CIE; any other value is an FDE's distance back to one.
    if (get32(p, at + 4) == 0) ++*cies;
    at += 4 + uint64_t{length};
  }
  return true;
}

// The byte cursor of one entry, with the bounds that every step checks.
struct cursor {
  const uint8_t *at;
  const uint8_t *end;
  bool take(uint64_t n) {
    // Compares with the bytes left instead of forming at + n, which could overflow for a huge n.
    // On failure the cursor does not move.
    if (static_cast<uint64_t>(end - at) < n) return false;
    at += n;
    return true;
  }
};

struct section_work {
  zob_elf_eh_frame_section_map *map;
  // Room for one key per CIE; key_count says how many are in use.
  zob_elf_eh_cie_key *keys;
  uint32_t key_count;
  uint32_t key_capacity;
  // The code section of each FDE, hung on the sections only once the whole
  // section parsed, so that a failure leaves no list pointing into it.
  std::vector<std::pair<zob_section *, zob_elf_eh_frame_entry *>> fde_homes;
};

// Finds a CIE already read in this section by its offset; an FDE that names a later CIE gets null.
zob_elf_eh_cie_key *key_at(section_work &w, uint64_t offset) {
  for (uint32_t i = 0; i < w.key_count; ++i)
    if (w.keys[i].entry->offset == offset) return &w.keys[i];
  return nullptr;
}

// The string's letters are also the order of the data bytes, so one pass reads both. An unknown
// letter fails the parse, because the length of its data cannot be known.
bool read_augmentation_letters(parse &p, cursor &c, zob_elf_eh_cie_key *cie,
                               zob_elf_eh_frame_entry *entry, uint64_t cie_start) {
  const char *aug = cie->augmentation;
  if (*aug == 'z') {
    if (!_zob_eh_read_uleb128(&c.at, c.end, &cie->augmentation_size)) return false;
    if (!no_reloc_before(p, c.at - p.bytes)) return false;
    ++aug;
  }
  for (; *aug != '\0'; ++aug) {
    switch (*aug) {
      case 'L':
      case 'R': {
        if (c.at >= c.end || !no_reloc_before(p, c.at - p.bytes)) return false;
        uint8_t encoding = *c.at++;
        // Width 0 stands for an encoding this code cannot size, and no field using it could be
        // stepped over.
        if (_zob_elf_eh_encoding_width(encoding, p.width) == 0) return false;
        (*aug == 'L' ? cie->lsda_encoding : cie->fde_encoding) = encoding;
        break;
      }
      // Marks a signal frame and has no data byte.
      case 'S':
        break;
      case 'P': {
        if (c.at >= c.end) return false;
        cie->personality_encoding = *c.at++;
        unsigned width = _zob_elf_eh_encoding_width(cie->personality_encoding, p.width);
        if (width == 0) return false;
        // An aligned pointer is preceded by padding counted from the start of the section: at
        // offset 21 with width 8, three bytes are skipped.
        if ((cie->personality_encoding & 0x70) == ZOB_EH_PE_ALIGNED) {
          uint64_t here = c.at - p.bytes;
          if (!c.take(align_up(here, width) - here)) return false;
        }
        uint64_t here = c.at - p.bytes;
        // The offset is kept in one byte, so a CIE whose pointer lies further in is refused.
        if (here - cie_start > 0xff) return false;
        entry->b.cie.personality_offset = static_cast<uint8_t>(here - cie_start);
        // The relocation names the personality routine, so there must be one exactly on the field
        // and none pending before it.
        if (!no_reloc_before(p, here) || !reloc_at(p, here)) return false;
        // Stores the relocation's index for now; resolve_personality turns it into an identity
        // when the CIE is first needed.
        cie->personality = reloc_position(p);
        while (reloc_at(p, here)) ++p.cookie->current;
        if (!c.take(width)) return false;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// The CIE at `entry`; leaves the cursor at its initial instructions.
bool read_cie(parse &p, section_work &w, cursor &c, zob_elf_eh_frame_entry *entry,
              uint32_t length) {
  entry->flags |= ZOB_EH_IS_CIE;
  // The key is claimed at once; on a later failure the whole section is given up, so a half-filled
  // key is not used.
  zob_elf_eh_cie_key *cie = &w.keys[w.key_count++];
  cie->length = length;
  cie->output_section = p.section->output_section;
  cie->entry = entry;
  uint64_t cie_start = entry->offset + 8;
  if (c.at >= c.end) return false;
  cie->version = *c.at++;
  if (cie->version != 1 && cie->version != 3 && cie->version != 4) return false;
  // The search stops at the end of the entry, and the string must fit the key's fixed array with
  // its NUL.
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(c.at, 0, c.end - c.at));
  if (nul == nullptr || nul - c.at >= static_cast<ptrdiff_t>(sizeof cie->augmentation))
    return false;
  std::memcpy(cie->augmentation, c.at, nul - c.at + 1);
  c.at = nul + 1;
  if (!no_reloc_before(p, c.at - p.bytes)) return false;
  bool eh = cie->augmentation[0] == 'e' && cie->augmentation[1] == 'h';
  // This old augmentation puts one pointer right after the string. It is stepped over along with
  // its relocations, and the letters are not interpreted.
  if (eh) {
    if (!c.take(p.width)) return false;
    skip_relocs_before(p, c.at - p.bytes);
  }
  // Version 4 adds an address size and a segment size; just the native width without segments is
  // accepted.
  if (cie->version == 4) {
    if (c.end - c.at < 2 || c.at[0] != p.width || c.at[1] != 0) return false;
    c.at += 2;
  }
  if (!_zob_eh_read_uleb128(&c.at, c.end, &cie->code_align) ||
      !_zob_eh_read_sleb128(&c.at, c.end, &cie->data_align))
    return false;
  // The return address column is a plain byte in version 1 and a ULEB128 afterwards.
  if (cie->version == 1) {
    if (c.at >= c.end) return false;
    cie->ra_column = *c.at++;
  } else if (!_zob_eh_read_uleb128(&c.at, c.end, &cie->ra_column)) {
    return false;
  }
  if (!no_reloc_before(p, c.at - p.bytes)) return false;
  // Set before the letters are read, so an encoding the CIE does not mention can be told from an
  // explicit absolute one.
  cie->personality_encoding = cie->lsda_encoding = cie->fde_encoding = ZOB_EH_PE_OMIT;
  if (!eh && !read_augmentation_letters(p, c, cie, entry, cie_start)) return false;

  const zob_elf_backend_info *backend = zob_elf_backend(p.input);
  bool pcrel_ok = backend->eh_pcrel_allowed_hook == nullptr || backend->eh_pcrel_allowed_hook();
  if (p.job->shared && pcrel_ok) {
    // Written as absolute: the encoding byte exists and can be changed in place, so the CIE need
    // not grow.
    if ((cie->fde_encoding & 0x70) == ZOB_EH_PE_ABSPTR) {
      entry->flags |= ZOB_EH_MAKE_PCREL;
    } else if (cie->fde_encoding == ZOB_EH_PE_OMIT &&
               (cie->personality_encoding & 0x70) != ZOB_EH_PE_ALIGNED) {
      // With no encoding letter, absolute is implied, so the letter and its byte have to be added.
      // An aligned personality rules this out, as added bytes would upset its padding.
      entry->b.cie.bits |= ZOB_EH_CIE_ADD_FDE_ENCODING;
      entry->flags |= ZOB_EH_MAKE_PCREL;
      // An empty string also lacks the leading size letter, so that is added too, and each FDE
      // then needs a length byte.
      if (cie->augmentation[0] == '\0') entry->flags |= ZOB_EH_ADD_AUG_SIZE;
    }
    if ((cie->lsda_encoding & 0x70) == ZOB_EH_PE_ABSPTR) cie->can_make_lsda_relative = 1;
  }
  // Must follow the block above, which still needs to see whether the encoding was missing.
  if (cie->fde_encoding == ZOB_EH_PE_OMIT) cie->fde_encoding = ZOB_EH_PE_ABSPTR;
  // The instructions are trimmed and compared as plain bytes, so no relocation may fall in them.
  if (!no_reloc_before(p, entry->offset + 4 + uint64_t{length})) return false;
  if (p.state->merge_cies) entry->a.key = cie;
  if ((cie->personality_encoding & 0x70) == ZOB_EH_PE_PCREL)
    entry->b.cie.bits |= ZOB_EH_CIE_PER_IS_PCREL;
  return true;
}

bool read_fde(parse &p, section_work &w, cursor &c, zob_elf_eh_frame_entry *entry,
              zob_elf_eh_cie_key **cie_out) {
  uint32_t id = get32(p, entry->offset + 4);
  uint64_t at_id = uint64_t{entry->offset} + 4;
  // The id counts back from its own position. An FDE at 24 has its id at 28, so an id of 28 leads
  // to the CIE at 0; a larger one would point before the section.
  if (id > at_id) return false;
  zob_elf_eh_cie_key *cie = key_at(w, at_id - id);
  if (cie == nullptr) return false;
  *cie_out = cie;
  zob_elf_eh_frame_entry *cie_entry = cie->entry;
  entry->a.cie = cie_entry;
  // The FDE is rewritten in step with its CIE, so it takes on the same conversions.
  entry->flags |= cie_entry->flags & (ZOB_EH_MAKE_PCREL | ZOB_EH_ADD_AUG_SIZE);
  uint64_t start = entry->offset + 8;
  if (!no_reloc_before(p, start)) return false;
  bool linker_made = (p.section->flags & SEC_MADE_BY_LINKER) != 0 && p.section->reloc_count == 0;
  if (!linker_made) {
    // The start address must carry a relocation, because that is how the function's section is
    // found and later tested for removal.
    if (!reloc_at(p, start)) return false;
    const zob_elf_backend_info *backend = zob_elf_backend(p.input);
    zob_elf_gc_mark_hook hook = backend->gc_reloc_target_hook != nullptr
                                    ? backend->gc_reloc_target_hook
                                    : _zob_elf_gc_default_mark_target;
    zob_section *code = _zob_elf_gc_reloc_target(p.job, p.section, hook, p.cookie);
    if (code != nullptr) {
      // An FDE is hung on its code section, so that section must come from the same input and have
      // ELF data to hold the list.
      if (code->owner != p.input || zob_elf_section_data(code) == nullptr) return false;
      w.fde_homes.emplace_back(code, entry);
    }
  }
  unsigned width = _zob_elf_eh_encoding_width(cie->fde_encoding, p.width);
  // Steps over the start address and the range, which share one encoding width.
  if (width == 0 || !c.take(2 * uint64_t{width})) return false;
  uint64_t aug_length = 0;
  bool z = cie->augmentation[0] == 'z';
  if (z && !_zob_eh_read_uleb128(&c.at, c.end, &aug_length)) return false;
  if (cie->lsda_encoding != ZOB_EH_PE_OMIT) {
    uint64_t here = c.at - p.bytes;
    skip_relocs_before(p, here);
    // A relocation here means the LSDA pointer is really used; without one there is nothing to
    // convert for this FDE.
    if (cie->can_make_lsda_relative && reloc_at(p, here))
      cie_entry->b.cie.bits |= ZOB_EH_CIE_LSDA_MADE_PCREL;
    if (here - start > 0xff) return false;
    entry->lsda_offset = static_cast<uint8_t>(here - start);
    // Without a length byte the end of the augmentation data is unknown, so the rest of the entry
    // is taken as data and no instructions are examined.
    if (!z) aug_length = c.end - c.at;
  }
  if (!c.take(aug_length)) return false;
  return true;
}

// Finds the trailing padding and the set-location operands; false for
// instructions that cannot be walked.
bool measure_instructions(parse &p, zob_elf_eh_frame_entry *entry, zob_elf_eh_cie_key *cie,
                          const uint8_t *insns, const uint8_t *end) {
  unsigned width = _zob_elf_eh_encoding_width(cie->fde_encoding, p.width);
  const uint8_t *at = insns, *last = insns;
  uint32_t set_locs = 0;
  while (at < end) {
    // A zero byte is a no-op. `last` stays behind the latest real instruction, so it ends up where
    // the trailing padding begins.
    if (*at == 0) {
      ++at;
      continue;
    }
    if (*at == 0x01) ++set_locs;
    if (!_zob_eh_skip_cfa_op(&at, end, width)) return false;
    last = at;
  }
  bool is_cie = (entry->flags & ZOB_EH_IS_CIE) != 0;
  // A set-location names an absolute place in one function, which makes no sense in a CIE shared
  // by many.
  if (set_locs != 0 && is_cie) return false;
  uint32_t padding = static_cast<uint32_t>(end - last);
  // With 3 bytes of instructions and 5 zeros the entry shrinks by 5, and alignment is added back
  // when it is laid out. The 8 bytes of length and id remain, so it cannot be taken for a 4-byte
  // terminator.
  entry->size -= padding;
  if (is_cie) {
    // Trimmed as well, so that CIEs differing just in padding can still merge.
    cie->length -= padding;
    uint64_t insn_length = last - insns;
    // Capped one above the limit, which marks instructions that were not copied and fits the small
    // field.
    cie->insn_length = static_cast<uint8_t>(
        insn_length > ZOB_EH_MAX_COPIED_INSNS ? ZOB_EH_MAX_COPIED_INSNS + 1 : insn_length);
    if (insn_length <= ZOB_EH_MAX_COPIED_INSNS) std::memcpy(cie->initial_insns, insns, insn_length);
  }
  // PC-relative operands change when the entry moves, so their places are recorded.
  if (set_locs != 0 &&
      ((cie->fde_encoding & 0x70) == ZOB_EH_PE_PCREL || (entry->flags & ZOB_EH_MAKE_PCREL) != 0)) {
    auto *list =
        static_cast<uint32_t *>(zob_alloc(p.input, (uint64_t{set_locs} + 1) * sizeof(uint32_t)));
    if (list == nullptr) return false;
    // The first element is the count; the others are operand offsets from 8 bytes into the entry.
    // An opcode at 20 in that measure is recorded as 21.
    list[0] = set_locs;
    uint32_t n = 0;
    const uint8_t *start = p.bytes + entry->offset + 8;
    for (at = insns; at < end;) {
      if (*at == 0x01 && n < set_locs) list[++n] = static_cast<uint32_t>(at + 1 - start);
      if (*at == 0) {
        ++at;
      } else if (!_zob_eh_skip_cfa_op(&at, end, width)) {
        return false;
      }
    }
    entry->set_loc = list;
  }
  return true;
}

bool parse_entries(parse &p, section_work &w) {
  zob_elf_eh_frame_section_map *map = w.map;
  uint64_t at = 0;
  uint32_t counted = 0;
  while (at < p.size && counted < map->count) {
    zob_elf_eh_frame_entry *entry = &map->entries[counted];
    if (p.size - at < 4) return false;
    uint32_t length = get32(p, at);
    entry->offset = static_cast<uint32_t>(at);
    entry->size = 4 + length;
    // Earlier entries have used up their relocations, so for an FDE this is the index of the one
    // on its start address.
    entry->reloc_index = reloc_position(p);
    if (length == 0xffffffffu || p.size - at - 4 < length) return false;
    uint64_t end = at + 4 + uint64_t{length};
    if (length == 0) {
      // A terminator is accepted just as the last four bytes of the section.
      if (end != p.size || !no_reloc_before(p, end)) return false;
      ++counted;
      break;
    }
    if (length < 4) return false;
    // Starts behind the length and id and ends with this entry, so a bad field cannot run into the
    // next one.
    cursor c{p.bytes + at + 8, p.bytes + end};
    zob_elf_eh_cie_key *cie = nullptr;
    if (get32(p, at + 4) == 0) {
      if (w.key_count >= w.key_capacity) return false;
      // Taken before read_cie raises the count and fills this same key.
      cie = &w.keys[w.key_count];
      if (!read_cie(p, w, c, entry, length)) return false;
    } else if (!read_fde(p, w, c, entry, &cie)) {
      return false;
    }
    if ((entry->flags & ZOB_EH_IS_CIE) == 0) skip_relocs_before(p, end);
    if (!measure_instructions(p, entry, cie, c.at, c.end)) return false;
    // Everything starts out removed; pruning brings back what is live.
    entry->flags |= ZOB_EH_REMOVED;
    // Copied so that later steps can use the FDE without going back to its CIE's key.
    entry->fde_encoding = cie->fde_encoding;
    entry->lsda_encoding = cie->lsda_encoding;
    ++counted;
    at = end;
  }
  if (counted != map->count) _zob_assert_fail(__FILE__, __LINE__);
  return true;
}

void report_unparsed(const parse &p) {
  // An unparsed section may hold functions the table would not list, so no table is built for the
  // whole output.
  p.state->build_table = false;
  if (p.job->hooks != nullptr && p.job->hooks->print_error != nullptr)
    p.job->hooks->print_error(p.job,
                              "%P: error in %B(%A); no .eh_frame_hdr table will be created.\n",
                              p.input, p.section);
}

}  // namespace

unsigned _zob_elf_eh_section_pointer_width(zob *z) {
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  return backend != nullptr && backend->eh_pointer_width_hook != nullptr
             ? backend->eh_pointer_width_hook(z)
             : _zob_elf_eh_pointer_width(z);
}

unsigned _zob_elf_eh_encoding_width(uint8_t encoding, unsigned pointer_width) {
  // Rejects application bits 0x60 and 0x70, which include the omit value. For 0x1b the low three
  // bits are 3, giving 4 bytes; the sign bit does not affect the width.
  if ((encoding & 0x60) == 0x60) return 0;
  switch (encoding & 7) {
    case 0:
      return pointer_width;
    case 2:
      return 2;
    case 3:
      return 4;
    case 4:
      return 8;
    // Includes the LEB128 forms, which have no fixed width.
    default:
      return 0;
  }
}

namespace {

bool read_leb128(const uint8_t **cursor, const uint8_t *end, bool is_signed, uint64_t *value) {
  uint64_t result = 0;
  unsigned shift = 0;
  for (const uint8_t *at = *cursor; at < end; ++at) {
    // Shifting by 64 or more is undefined, so bits beyond the 64th are dropped while the bytes are
    // still consumed.
    if (shift < 64) result |= uint64_t{*at & 0x7fu} << shift;
    shift += 7;
    if ((*at & 0x80) == 0) {
      // Bit 0x40 of the last byte is the sign. The single byte 0x7c gives 0x7c with all bits from
      // 7 up set, which is -4.
      if (is_signed && shift < 64 && (*at & 0x40) != 0) result |= ~uint64_t{0} << shift;
      *cursor = at + 1;
      *value = result;
      return true;
    }
  }
  // The bytes ran out before a final one; the cursor and the value are left untouched.
  return false;
}

}  // namespace

bool _zob_eh_read_uleb128(const uint8_t **cursor, const uint8_t *end, uint64_t *value) {
  return read_leb128(cursor, end, false, value);
}

bool _zob_eh_read_sleb128(const uint8_t **cursor, const uint8_t *end, int64_t *value) {
  uint64_t bits = 0;
  if (!read_leb128(cursor, end, true, &bits)) return false;
  *value = static_cast<int64_t>(bits);
  return true;
}

// Serves signed operands too, since both forms end at the first byte without the top bit.
bool _zob_eh_skip_leb128(const uint8_t **cursor, const uint8_t *end) {
  uint64_t ignored;
  return _zob_eh_read_uleb128(cursor, end, &ignored);
}

bool _zob_eh_skip_cfa_op(const uint8_t **cursor, const uint8_t *end, unsigned width) {
  const uint8_t *at = *cursor;
  if (at >= end) return false;
  uint8_t op = *at++;
  // From 0x40 up, the top two bits are the operation and the low six an operand: 0x8e counts as
  // 0x80. Below that, the whole byte is the operation.
  uint8_t kind = op < 0x40 ? op : op & 0xc0;
  uint64_t length = 0;
  bool ok = true;
  switch (kind) {
    // These have no operand bytes of their own.
    case 0x00:
    case 0x0a:
    case 0x0b:
    case 0x2d:
    case 0x40:
    case 0xc0:
      break;
    // One LEB128 operand follows.
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x0d:
    case 0x0e:
    case 0x13:
    case 0x2e:
    case 0x80:
      ok = _zob_eh_skip_leb128(&at, end);
      break;
    // Two LEB128 operands follow.
    case 0x05:
    case 0x09:
    case 0x0c:
    case 0x11:
    case 0x12:
    case 0x14:
    case 0x15:
    case 0x2f:
      ok = _zob_eh_skip_leb128(&at, end) && _zob_eh_skip_leb128(&at, end);
      break;
    // An expression block: 0x0f 0x03 and three bytes make five in all.
    case 0x0f:
      ok = _zob_eh_read_uleb128(&at, end, &length);
      break;
    // A register number comes before the block.
    case 0x10:
    case 0x16:
      ok = _zob_eh_skip_leb128(&at, end) && _zob_eh_read_uleb128(&at, end, &length);
      break;
    case 0x01:
      // The operand is an address in the encoding the FDEs use.
      length = width;
      break;
    case 0x02:
      length = 1;
      break;
    case 0x03:
      length = 2;
      break;
    case 0x04:
      length = 4;
      break;
    case 0x1d:
      length = 8;
      break;
    default:
      // An unknown operation has an unknown length, so the walk cannot go on.
      return false;
  }
  // Checks fixed operands and blocks alike, and the caller's cursor moves just when the whole
  // instruction fits.
  if (!ok || static_cast<uint64_t>(end - at) < length) return false;
  *cursor = at + length;
  return true;
}

// Returns the stored value, so the hash must be filled in before a key meets the table.
uint32_t _zob_elf_eh_cie_hash_of(const void *key) {
  return static_cast<const zob_elf_eh_cie_key *>(key)->hash;
}

int _zob_elf_eh_cie_equal(const void *a, const void *b) {
  const auto *x = static_cast<const zob_elf_eh_cie_key *>(a);
  const auto *y = static_cast<const zob_elf_eh_cie_key *>(b);
  // This augmentation embeds a pointer that the key does not hold, so such CIEs count as different
  // even from themselves.
  if (std::strcmp(x->augmentation, "eh") == 0 || std::strcmp(y->augmentation, "eh") == 0) return 0;
  return x->length == y->length && x->hash == y->hash && x->version == y->version &&
         x->local_personality == y->local_personality &&
         std::strcmp(x->augmentation, y->augmentation) == 0 && x->code_align == y->code_align &&
         x->data_align == y->data_align && x->ra_column == y->ra_column &&
         x->augmentation_size == y->augmentation_size && x->personality == y->personality &&
         x->output_section == y->output_section &&
         x->personality_encoding == y->personality_encoding &&
         x->lsda_encoding == y->lsda_encoding && x->fde_encoding == y->fde_encoding &&
         x->insn_length == y->insn_length && x->insn_length <= ZOB_EH_MAX_COPIED_INSNS &&
         std::memcmp(x->initial_insns, y->initial_insns, x->insn_length) == 0;
}

// Created zeroed on first use and kept in the link table, so every step of the link sees the same
// counts. Null means there is no ELF table or no memory.
zob_elf_eh_frame_link_state *_zob_elf_eh_state(zob_link_job *job) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) return nullptr;
  if (table->eh_frame_state == nullptr)
    table->eh_frame_state = static_cast<zob_elf_eh_frame_link_state *>(
        zob_alloc_heap_zeroed(sizeof(zob_elf_eh_frame_link_state)));
  return table->eh_frame_state;
}

void _zob_elf_eh_state_free(zob_elf_link_table *table) {
  zob_elf_eh_frame_link_state *state = table->eh_frame_state;
  if (state == nullptr) return;
  if (state->cies != nullptr) hash_table_delete(state->cies);
  std::free(state->table);
  std::free(state);
  table->eh_frame_state = nullptr;
}

zob_elf_eh_frame_section_map *_zob_elf_eh_section_map(const zob_section *section) {
  // The kind is checked before the cast, since edit_info has no type of its own to tell what it
  // points to.
  if (zob_section_info_kind(section) != ZOB_SEC_INFO_EH_FRAME) return nullptr;
  const zob_elf_section_info *data = zob_elf_section_data(section);
  return data != nullptr ? static_cast<zob_elf_eh_frame_section_map *>(data->edit_info) : nullptr;
}

void _zob_elf_eh_begin_parsing(zob_link_job *job) {
  zob_elf_eh_frame_link_state *state = _zob_elf_eh_state(job);
  // A relocatable output keeps its CIEs apart; without merging, entries get no keys.
  if (state != nullptr) state->merge_cies = !job->relocatable;
}

void _zob_elf_eh_end_parsing(zob_link_job *job) {
  zob_elf_eh_frame_link_state *state = _zob_elf_eh_state(job);
  if (state != nullptr) state->all_parsed = true;
}

void _zob_elf_read_eh_frame_input(zob *input, zob_link_job *job, zob_section *section,
                                  zob_elf_reloc_cookie *cookie) {
  zob_elf_eh_frame_link_state *state = _zob_elf_eh_state(job);
  // A section that already has a kind is passed over, so a second call cannot parse it or hang its
  // FDEs twice.
  if (state == nullptr || state->all_parsed || section->size == 0 ||
      zob_section_info_kind(section) != ZOB_SEC_INFO_NONE ||
      section->output_section == &zob_abs_section || zob_elf_section_data(section) == nullptr)
    return;
  parse p{input, job, section, cookie, nullptr, section->size, 0, state};
  uint8_t *bytes = nullptr;
  section_work w{nullptr, nullptr, 0, 0, {}};
  uint32_t entries = 0, cies = 0;
  bool ok = zob_section_load_contents(input, section, &bytes) && bytes != nullptr;
  p.bytes = bytes;
  // A section that opens with a terminator and has no relocations is left as it stands, without an
  // error or the loss of the table.
  if (ok && p.size >= 4 && get32(p, 0) == 0 && section->reloc_count == 0) {
    std::free(bytes);
    return;
  }
  p.width = ok ? _zob_elf_eh_section_pointer_width(input) : 0;
  // Offsets and sizes are stored in 32 bits, so a larger section is not parsed.
  ok = ok && p.size <= 0xffffffffu && p.width != 0 && count_entries(p, &entries, &cies);
  if (ok) {
    w.map = static_cast<zob_elf_eh_frame_section_map *>(zob_alloc_zeroed(
        input,
        sizeof(zob_elf_eh_frame_section_map) + uint64_t{entries} * sizeof(zob_elf_eh_frame_entry)));
    // In the input's arena after the map: a section parsed but never
    // pruned leaves nothing to free.
    w.keys = static_cast<zob_elf_eh_cie_key *>(
        zob_alloc_zeroed_array(input, cies == 0 ? 1 : cies, sizeof(zob_elf_eh_cie_key)));
    ok = w.map != nullptr && w.keys != nullptr;
  }
  if (ok) {
    w.map->count = entries;
    w.key_capacity = cies;
    // Parsing needs the relocations from the first one on, wherever the cookie was left.
    cookie->current = cookie->first;
    ok = parse_entries(p, w);
  }
  std::free(bytes);
  if (!ok) {
    report_unparsed(p);
    if (w.map != nullptr) zob_release(input, w.map);
    return;
  }
  if (w.key_count != cies) _zob_assert_fail(__FILE__, __LINE__);
  // Each FDE is pushed on the front of its code section's list, so the list runs from the last FDE
  // to the first.
  for (auto &[code, fde] : w.fde_homes) {
    zob_elf_section_info *data = zob_elf_section_data(code);
    fde->b.next_fde = static_cast<zob_elf_eh_frame_entry *>(data->fde_list);
    data->fde_list = fde;
  }
  zob_elf_section_data(section)->edit_info = w.map;
  // Set last, after everything succeeded: this kind is what lets pruning find the map.
  section->state_bits = (section->state_bits & ~ZOB_SEC_INFO_KIND_MASK) |
                        (ZOB_SEC_INFO_EH_FRAME << ZOB_SEC_INFO_KIND_SHIFT);
  if (state->merge_cies) w.map->cies = w.keys;
}
