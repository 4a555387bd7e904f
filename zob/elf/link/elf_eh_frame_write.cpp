// Writing an edited `.eh_frame`: entries moved to their new offsets,
// lengths, CIE pointers, augmentations and encoded pointers rewritten, the
// search-table rows recorded; and where an input offset lands.
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_eh_frame.h"

namespace {

// Edits exception frame data in place after its entries have been given new offsets.
// _zob_elf_emit_eh_frame calls _zob_elf_eh_frame_rewrite, which checks the layout, saves the old
// bytes, moves the entries and then patches them one by one through rewrite_cie and rewrite_fde.
// An edit object carries the section, its buffer and a lasting failure flag through these steps.
// Function addresses met on the way fill the search table in the link state.
// _zob_elf_eh_frame_map_offset works apart from this and uses the same entry flags to tell where
// an input offset ends up.
constexpr uint16_t EM_386 = 3;
constexpr uint16_t EM_IA_64 = 50;
constexpr uint16_t EM_FRV = 0x5441;

bool is_cie(const zob_elf_eh_frame_entry *e) { return (e->flags & ZOB_EH_IS_CIE) != 0; }
bool removed(const zob_elf_eh_frame_entry *e) { return (e->flags & ZOB_EH_REMOVED) != 0; }

// Counts the letters inserted in a CIE's augmentation string, 'z' and 'R', so 0 to 2. In a CIE
// each letter brings one data byte, which is why extra_data returns the same count there.
uint32_t extra_text(const zob_elf_eh_frame_entry *e) {
  if (!is_cie(e)) return 0;
  return ((e->flags & ZOB_EH_ADD_AUG_SIZE) != 0) +
         ((e->b.cie.bits & ZOB_EH_CIE_ADD_FDE_ENCODING) != 0);
}

uint32_t extra_data(const zob_elf_eh_frame_entry *e) {
  if (is_cie(e)) return extra_text(e);
  return (e->flags & ZOB_EH_ADD_AUG_SIZE) != 0;
}

// An absolute pointer has no fixed size, so a signed form of the target's width is picked first:
// 0x00 with width 8 becomes 0x0c and then 0x1c. An encoding that already has a size keeps it, so
// 0x03 becomes 0x13.
uint8_t make_pcrel(uint8_t encoding, unsigned width) {
  if ((encoding & 0x7f) == ZOB_EH_PE_ABSPTR) {
    switch (width) {
      case 2:
        encoding |= 0x0a;
        break;
      case 4:
        encoding |= 0x0b;
        break;
      case 8:
        encoding |= 0x0c;
        break;
      default:
        break;
    }
  }
  return encoding | ZOB_EH_PE_PCREL;
}

// A failed check stops the edit; the caller puts the bytes back.
struct edit {
  zob *output;
  zob_link_job *job;
  zob_section *section;
  uint8_t *contents;
  uint64_t capacity;
  unsigned width;
  zob_elf_eh_frame_link_state *rows;  // null: no rows recorded
  bool failed;
  // Reports the first failure and stays quiet after it. The flag stays set for the rest of the
  // edit, but the caller must still return when the result is false.
  bool check(bool ok, int line) {
    if (!ok && !failed) {
      _zob_assert_fail(__FILE__, line);
      failed = true;
    }
    return ok;
  }
};

uint64_t place(const edit &e) { return e.section->output_section->vma + e.section->output_offset; }

// [at, at + n) lies inside [lo, hi).
bool inside(uint64_t at, uint64_t n, uint64_t lo, uint64_t hi) {
  return at >= lo && at <= hi && n <= hi - at;
}

bool skip_leb(const uint8_t **at, const uint8_t *end) { return _zob_eh_skip_leb128(at, end); }

void rewrite_cie(edit &e, zob_elf_eh_frame_entry *ent) {
  uint8_t bits = ent->b.cie.bits;
  bool make_rel = (ent->flags & ZOB_EH_MAKE_PCREL) != 0;
  // Value 1 asks for the FDE encoding to become pc-relative, 2 asks the same for the LSDA
  // encoding, and 4 asks for the personality pointer to be adjusted. Each is cleared when done,
  // and the walk below stops once none is left.
  unsigned action = (make_rel ? 1 : 0) | ((bits & ZOB_EH_CIE_LSDA_MADE_PCREL) ? 2 : 0) |
                    ((bits & ZOB_EH_CIE_PER_IS_PCREL) ? 4 : 0);
  if (action == 0) return;
  uint32_t xtext = extra_text(ent), xdata = extra_data(ent);
  uint8_t *base = e.contents + ent->new_offset;
  uint8_t *end = base + ent->size;                                      // the bytes as moved
  uint8_t *limit = base + _zob_elf_eh_output_entry_size(ent, e.width);  // the room it has
  if (!e.check(ent->size >= 9, __LINE__)) return;
  uint8_t *buf = base + 8;
  uint8_t version = *buf++;
  char *aug = reinterpret_cast<char *>(buf);
  const uint8_t *cur = buf;
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(cur, 0, end - cur));
  if (!e.check(nul != nullptr, __LINE__)) return;
  cur = nul + 1;
  // Skips the code and data alignment factors. The return address register after them is one byte
  // in version 1 and a LEB128 number otherwise.
  bool ok = skip_leb(&cur, end) && skip_leb(&cur, end);
  if (ok && version == 1) {
    ok = cur < end;
    ++cur;
  } else if (ok) {
    ok = skip_leb(&cur, end);
  }
  if (!e.check(ok, __LINE__)) return;
  buf = const_cast<uint8_t *>(cur);
  if (*aug == 'z') {
    if (!e.check(buf < end, __LINE__)) return;
    *buf++ += static_cast<uint8_t>(xdata);
    ++aug;
  }
  if (!e.check(end + xtext + xdata <= limit, __LINE__)) return;
  // The data tail must move first. If the string moved first, its shift by xtext would overwrite
  // the first data bytes. Afterwards there are xtext free bytes at aug and xdata free bytes at the
  // advanced buf.
  std::memmove(buf + xtext + xdata, buf, end - buf);
  std::memmove(aug + xtext, aug, buf - reinterpret_cast<uint8_t *>(aug));
  buf += xtext;
  end += xtext + xdata;
  // The length counts the data behind it, not itself: with 'z' and 'R' both added xdata is 2 and
  // the length is 1; with 'z' alone the length is 0.
  if ((ent->flags & ZOB_EH_ADD_AUG_SIZE) != 0) {
    *aug++ = 'z';
    *buf++ = static_cast<uint8_t>(xdata - 1);
  }
  if ((bits & ZOB_EH_CIE_ADD_FDE_ENCODING) != 0) {
    if (!e.check((action & 1) != 0, __LINE__)) return;
    *aug++ = 'R';
    *buf++ = make_pcrel(ZOB_EH_PE_ABSPTR, e.width);
    action &= ~1u;
  }
  while (action != 0) {
    if (!e.check(reinterpret_cast<uint8_t *>(aug) < end, __LINE__)) return;
    switch (*aug++) {
      case 'L':
        if ((action & 2) != 0) {
          if (!e.check(buf < end && *buf == ent->lsda_encoding, __LINE__)) return;
          *buf = make_pcrel(*buf, e.width);
          action &= ~2u;
        }
        ++buf;
        break;
      case 'P': {
        if (!e.check(buf < end, __LINE__)) return;
        if ((bits & ZOB_EH_CIE_PER_MADE_PCREL) != 0) *buf = make_pcrel(*buf, e.width);
        uint8_t encoding = *buf++;
        unsigned width = _zob_elf_eh_encoding_width(encoding, e.width);
        if (!e.check(width != 0, __LINE__)) return;
        if (((encoding & 0x70) == ZOB_EH_PE_PCREL) != ((bits & ZOB_EH_CIE_PER_IS_PCREL) != 0))
          _zob_assert_fail(__FILE__, __LINE__);
        // An aligned pointer starts at the next multiple of its width, counted from the section
        // start: with width 8, position 21 becomes 24.
        if ((encoding & 0x70) == ZOB_EH_PE_ALIGNED) {
          uint64_t at = buf - e.contents;
          buf = e.contents + (at + width - 1) / width * width;
        }
        if (!e.check(inside(buf - e.contents, width, buf - e.contents, end - e.contents), __LINE__))
          return;
        if ((action & 4) != 0) {
          uint64_t value =
              _zob_elf_eh_read_value(e.output, buf, width, (encoding & ZOB_EH_PE_SIGNED) != 0);
          // A pointer just made relative loses the address of its own field. One that was relative
          // already needs only the distance moved: a CIE going from 64 to 32 with an added 'R'
          // (xtext 1, xdata 1) gains 64 - 32 - 1 - 1 = 30.
          if ((bits & ZOB_EH_CIE_PER_MADE_PCREL) != 0)
            value -= place(e) + (buf - e.contents);
          else
            value += uint64_t{ent->offset} - ent->new_offset - xtext - xdata;
          _zob_elf_eh_write_value(e.output, buf, value, width);
          action &= ~4u;
        }
        buf += width;
        break;
      }
      case 'R':
        if ((action & 1) != 0) {
          if (!e.check(buf < end && *buf == ent->fde_encoding, __LINE__)) return;
          *buf = make_pcrel(*buf, e.width);
          action &= ~1u;
        }
        ++buf;
        break;
      case 'S':
        break;
      // Data of an unknown letter cannot be skipped, so the walk stops. The string's closing zero
      // also lands here when a change is still outstanding.
      default:
        e.check(false, __LINE__);
        return;
    }
  }
}

uint64_t got_address(const edit &e) {
  zob_elf_link_table *table = zob_elf_job_table(e.job);
  zob_elf_link_entry *got = table != nullptr ? table->got_symbol : nullptr;
  if (got == nullptr ||
      (got->base.kind != ZOB_LSYM_DEFINED && got->base.kind != ZOB_LSYM_DEFWEAK) ||
      got->base.u.def.section == nullptr || got->base.u.def.section->output_section == nullptr) {
    _zob_assert_fail(__FILE__, __LINE__);
    return 0;
  }
  zob_section *s = got->base.u.def.section;
  return got->base.u.def.value + s->output_offset + s->output_section->vma;
}

// Rows from successive sections share one table. With 4-byte pointers a signed read may have set
// the upper half, so 0xffffffff80001000 is cut back to 0x80001000.
void record_row(edit &e, uint64_t address, uint64_t fde) {
  zob_elf_eh_frame_link_state *state = e.rows;
  if (state == nullptr || state->table == nullptr) return;
  if (state->table_fill >= state->fde_count) {
    // More FDEs than were counted: no table rather than rows past its end.
    std::free(state->table);
    state->table = nullptr;
    state->build_table = false;
    return;
  }
  if (e.width == 4) address &= 0xffffffffu;
  state->table[state->table_fill++] = {address, fde};
}

// Tracks the function start twice: value goes back into the field, while address is the absolute
// address for the search row. The LSDA pointer or inserted length byte and the set_loc operands
// follow. The CIE's new offset and flags are needed, but not its rewritten bytes.
void rewrite_fde(edit &e, zob_elf_eh_frame_entry *ent) {
  zob_elf_eh_frame_entry *cie = ent->a.cie;
  uint8_t *base = e.contents + ent->new_offset;
  uint8_t *end = base + ent->size;
  uint8_t *limit = base + _zob_elf_eh_output_entry_size(ent, e.width);
  unsigned width = _zob_elf_eh_encoding_width(ent->fde_encoding, e.width);
  if (!e.check(cie != nullptr && cie->a.kept_in != nullptr && width != 0 &&
                   uint64_t{ent->size} >= 8 + 2 * uint64_t{width},
               __LINE__))
    return;
  // The CIE pointer is the distance from this field back to the CIE, which may sit in another
  // input section. An FDE at 0x30 in a section placed at 0x100, with its CIE at output offset 0,
  // stores 0x130 + 4 = 0x134.
  uint64_t pointer = (uint64_t{ent->new_offset} + e.section->output_offset + 4) -
                     (uint64_t{cie->new_offset} + cie->a.kept_in->output_offset);
  e.output->target->data_put32(pointer, base + 4);
  uint8_t *buf = base + 8;
  bool is_signed = (ent->fde_encoding & ZOB_EH_PE_SIGNED) != 0;
  uint64_t value = _zob_elf_eh_read_value(e.output, buf, width, is_signed);
  uint64_t address = value;
  if (value != 0) {
    switch (ent->fde_encoding & 0x70) {
      case ZOB_EH_PE_TEXTREL:
        if (e.rows != nullptr) _zob_assert_fail(__FILE__, __LINE__);
        break;
      case ZOB_EH_PE_DATAREL: {
        uint16_t machine = static_cast<uint16_t>(zob_elf_backend(e.output)->e_machine_value);
        if (machine == EM_IA_64) {
          uint64_t gp = zob_elf_info(e.output)->gp;
          if (gp == 0) _zob_assert_fail(__FILE__, __LINE__);
          address += gp;
          break;
        }
        if (machine != EM_386 && machine != EM_FRV && e.job->hooks != nullptr &&
            e.job->hooks->print_error != nullptr)
          e.job->hooks->print_error(e.job,
                                    "%P: DW_EH_PE_datarel unspecified for this architecture.\n");
        address += got_address(e);
        break;
      }
      case ZOB_EH_PE_PCREL:
        // The stored value is relative to the field's input position, so the address is computed
        // from the old offset. The value itself changes by the distance moved: an entry going from
        // 0x60 to 0x40 adds 0x20.
        value += uint64_t{ent->offset} - ent->new_offset;
        address += place(e) + ent->offset + 8;
        break;
      default:
        break;
    }
    if ((ent->flags & ZOB_EH_MAKE_PCREL) != 0) value -= place(e) + ent->new_offset + 8;
    _zob_elf_eh_write_value(e.output, buf, value, width);
  }
  if (e.failed) return;
  uint8_t *start = buf;
  record_row(e, address, place(e) + ent->new_offset);
  bool lsda_pcrel = (ent->lsda_encoding & 0x70) == ZOB_EH_PE_PCREL;
  if (lsda_pcrel || (cie->b.cie.bits & ZOB_EH_CIE_LSDA_MADE_PCREL) != 0) {
    unsigned lsda_width = _zob_elf_eh_encoding_width(ent->lsda_encoding, e.width);
    uint8_t *at = start + ent->lsda_offset;
    if (!e.check(lsda_width != 0 && at >= start &&
                     lsda_width <= static_cast<uint64_t>(end - start) && at <= end - lsda_width,
                 __LINE__))
      return;
    uint64_t lsda = _zob_elf_eh_read_value(e.output, at, lsda_width,
                                           (ent->lsda_encoding & ZOB_EH_PE_SIGNED) != 0);
    // Zero means there is no LSDA and has to stay zero; adjusting it would make it look like a
    // pointer.
    if (lsda != 0) {
      if (lsda_pcrel)
        lsda += uint64_t{ent->offset} - ent->new_offset;
      else
        lsda -= place(e) + ent->new_offset + 8 + ent->lsda_offset;
      _zob_elf_eh_write_value(e.output, at, lsda, lsda_width);
    }
  } else if ((ent->flags & ZOB_EH_ADD_AUG_SIZE) != 0) {
    // Once the CIE has a 'z', the FDE needs an augmentation length after its start and range
    // fields. Zero says that no augmentation data follows.
    uint8_t *at = start + 2 * width;
    if (!e.check(at <= end && end + 1 <= limit, __LINE__)) return;
    std::memmove(at + 1, at, end - at);
    *at = 0;
    end += 1;
  }
  if (ent->set_loc != nullptr) {
    // The operands sit after any byte inserted above.
    uint32_t shift = extra_data(ent);
    // The list holds operand positions counted from byte 8 of the input entry, and n is where that
    // origin lies after the move. An FDE going from 0x50 to 0x40 with one inserted byte has n =
    // 0x49, so a pc-relative operand gains 0x58 - 0x49 = 0xf.
    uint64_t n = uint64_t{ent->new_offset} + 8 + extra_text(ent) + extra_data(ent);
    for (uint32_t i = 1; i <= ent->set_loc[0]; ++i) {
      uint8_t *at = start + shift + ent->set_loc[i];
      if (!e.check(at >= start && width <= static_cast<uint64_t>(end - start) && at <= end - width,
                   __LINE__))
        return;
      uint64_t operand = _zob_elf_eh_read_value(e.output, at, width, is_signed);
      if (operand == 0) continue;
      if ((ent->fde_encoding & 0x70) == ZOB_EH_PE_PCREL) operand += uint64_t{ent->offset} + 8 - n;
      if ((ent->flags & ZOB_EH_MAKE_PCREL) != 0) operand -= place(e) + n + ent->set_loc[i];
      _zob_elf_eh_write_value(e.output, at, operand, width);
    }
  }
}

// The checks that keep every move inside the buffer and every entry inside
// its new place, made before anything is written.
bool layout_fits(edit &e, const zob_elf_eh_frame_section_map *map) {
  uint64_t raw = e.section->raw_size != 0 ? e.section->raw_size : e.section->size;
  if (!e.check(e.section->size <= e.capacity && raw <= e.capacity, __LINE__)) return false;
  for (uint32_t i = 0; i < map->count; ++i) {
    const zob_elf_eh_frame_entry *ent = &map->entries[i];
    if (removed(ent)) continue;
    uint32_t out = _zob_elf_eh_output_entry_size(ent, e.width);
    if (!e.check(inside(ent->offset, ent->size, 0, raw) &&
                     inside(ent->new_offset, out, 0, e.section->size) && out >= ent->size,
                 __LINE__))
      return false;
    // A 4-byte entry is a bare length word, the terminator, so it has to be the last one.
    if (ent->size == 4 && !e.check(i + 1 == map->count, __LINE__)) return false;
  }
  return true;
}

void rewrite_entries(edit &e, zob_elf_eh_frame_section_map *map) {
  zob_elf_eh_frame_entry *entries = map->entries;
  // Upward moves run last to first and downward moves first to last. With entries in ascending
  // order, a move then lands on bytes already copied. A forward pass for upward moves would
  // overwrite the next entry before it was read.
  for (uint32_t i = map->count; i-- > 0;)
    if (!removed(&entries[i]) && entries[i].new_offset > entries[i].offset)
      std::memmove(e.contents + entries[i].new_offset, e.contents + entries[i].offset,
                   entries[i].size);
  for (uint32_t i = 0; i < map->count; ++i)
    if (!removed(&entries[i]) && entries[i].new_offset < entries[i].offset)
      std::memmove(e.contents + entries[i].new_offset, e.contents + entries[i].offset,
                   entries[i].size);
  for (uint32_t i = 0; i < map->count && !e.failed; ++i) {
    zob_elf_eh_frame_entry *ent = &entries[i];
    if (removed(ent) || ent->size == 4) continue;
    uint8_t *buf = e.contents + ent->new_offset;
    uint32_t out = _zob_elf_eh_output_entry_size(ent, e.width);
    // The length leaves out its own four bytes, so 24 bytes of output store 20. The tail is
    // cleared before the rewrite, which may shift real bytes into it; leftover zeros read as
    // DW_CFA_nop.
    e.output->target->data_put32(out - 4, buf);
    std::memset(buf + ent->size, 0, out - ent->size);
    if (is_cie(ent))
      rewrite_cie(e, ent);
    else
      rewrite_fde(e, ent);
  }
}

}  // namespace

// Signed values come back extended to 64 bits, so wrapping arithmetic works for negative
// distances: two bytes holding -2 read as 0xfffffffffffffffe.
uint64_t _zob_elf_eh_read_value(zob *z, const uint8_t *at, unsigned width, bool is_signed) {
  const zob_target *t = z->target;
  switch (width) {
    case 2:
      return is_signed ? static_cast<uint64_t>(t->data_get_signed16(at)) : t->data_get16(at);
    case 4:
      return is_signed ? static_cast<uint64_t>(t->data_get_signed32(at)) : t->data_get32(at);
    case 8:
      return is_signed ? static_cast<uint64_t>(t->data_get_signed64(at)) : t->data_get64(at);
    default:
      _zob_assert_fail(__FILE__, __LINE__);
      return 0;
  }
}

void _zob_elf_eh_write_value(zob *z, uint8_t *at, uint64_t value, unsigned width) {
  const zob_target *t = z->target;
  switch (width) {
    case 2:
      t->data_put16(value, at);
      break;
    case 4:
      t->data_put32(value, at);
      break;
    case 8:
      t->data_put64(value, at);
      break;
    default:
      _zob_assert_fail(__FILE__, __LINE__);
      break;
  }
}

bool _zob_elf_eh_frame_rewrite(zob *output, zob_link_job *job, zob_section *section,
                               uint8_t *contents, uint64_t capacity) {
  zob_elf_eh_frame_section_map *map = _zob_elf_eh_section_map(section);
  if (map == nullptr) return true;
  unsigned width = _zob_elf_eh_section_pointer_width(output);
  if (width == 0) {
    _zob_assert_fail(__FILE__, __LINE__);
    return false;
  }
  zob_elf_eh_frame_link_state *state = _zob_elf_eh_state(job);
  // The table is made at the first section that needs it and sized by the link's FDE count. If
  // this allocation fails, the frames are still edited but no rows are recorded.
  if (state != nullptr && state->build_table && state->table == nullptr && state->fde_count != 0)
    state->table = static_cast<zob_elf_eh_search_row *>(
        zob_alloc_heap_zeroed_array(state->fde_count, sizeof(zob_elf_eh_search_row)));
  edit e{output,
         job,
         section,
         contents,
         capacity,
         width,
         state != nullptr && state->table != nullptr ? state : nullptr,
         false};
  if (section->output_section == nullptr || !layout_fits(e, map)) return false;
  uint64_t raw = section->raw_size != 0 ? section->raw_size : section->size;
  auto *saved = static_cast<uint8_t *>(zob_alloc_heap(raw == 0 ? 1 : raw));
  if (saved == nullptr) return false;
  std::memcpy(saved, contents, raw);
  uint32_t fill_before = state != nullptr ? state->table_fill : 0;
  rewrite_entries(e, map);
  if (e.failed) {
    // Restores the input bytes and clears the room behind them. Rewinding the fill count drops
    // this section's rows, unless record_row has already given up the table.
    std::memcpy(contents, saved, raw);
    if (capacity > raw) std::memset(contents + raw, 0, capacity - raw);
    if (state != nullptr && state->table != nullptr) state->table_fill = fill_before;
  }
  std::free(saved);
  return !e.failed;
}

bool _zob_elf_emit_eh_frame(zob *output, zob_link_job *job, zob_section *section,
                            uint8_t *contents) {
  zob_section *out = section->output_section;
  if (_zob_elf_eh_section_map(section) == nullptr)
    return zob_section_set_contents(output, out, contents,
                                    static_cast<int64_t>(section->output_offset), section->size);
  uint64_t capacity = section->raw_size > section->size ? section->raw_size : section->size;
  (void)_zob_elf_eh_frame_rewrite(output, job, section, contents, capacity);
  unsigned width = _zob_elf_eh_section_pointer_width(output);
  if (width == 0 || section->size % width != 0) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  return zob_section_set_contents(output, out, contents,
                                  static_cast<int64_t>(section->output_offset), section->size);
}

// Two results are markers, not offsets: all ones for a removed entry or an offset in no entry, and
// one less than that for a field made pc-relative, which needs no relocation in the output.
uint64_t _zob_elf_eh_frame_map_offset(zob *, zob_link_job *, zob_section *section,
                                      uint64_t offset) {
  const zob_elf_eh_frame_section_map *map = _zob_elf_eh_section_map(section);
  if (map == nullptr) return offset;
  uint64_t raw = section->raw_size != 0 ? section->raw_size : section->size;
  // An offset at or past the end keeps its distance from the end: with 100 input bytes and 80
  // output bytes, 104 becomes 84.
  if (offset >= raw) return offset - raw + section->size;
  uint32_t lo = 0, hi = map->count, mid = 0;
  bool found = false;
  while (lo < hi) {
    mid = lo + (hi - lo) / 2;
    const zob_elf_eh_frame_entry &m = map->entries[mid];
    if (offset < m.offset) {
      hi = mid;
    } else if (offset >= uint64_t{m.offset} + m.size) {
      lo = mid + 1;
    } else {
      found = true;
      break;
    }
  }
  if (!found) {
    _zob_assert_fail(__FILE__, __LINE__);
    return ~uint64_t{0};
  }
  const zob_elf_eh_frame_entry *ent = &map->entries[mid];
  constexpr uint64_t gone = ~uint64_t{0}, no_reloc = ~uint64_t{0} - 1;
  if (removed(ent)) return gone;
  uint64_t start = uint64_t{ent->offset} + 8;
  if (is_cie(ent)) {
    if ((ent->b.cie.bits & ZOB_EH_CIE_PER_MADE_PCREL) != 0 &&
        offset == start + ent->b.cie.personality_offset)
      return no_reloc;
  } else {
    if ((ent->flags & ZOB_EH_MAKE_PCREL) != 0 && offset == start) return no_reloc;
    if (ent->a.cie != nullptr && (ent->a.cie->b.cie.bits & ZOB_EH_CIE_LSDA_MADE_PCREL) != 0 &&
        offset == start + ent->lsda_offset)
      return no_reloc;
  }
  // Testing the first operand avoids the loop for earlier offsets, which relies on the list being
  // in ascending order.
  if (ent->set_loc != nullptr && (ent->flags & ZOB_EH_MAKE_PCREL) != 0 &&
      offset >= start + ent->set_loc[1])
    for (uint32_t i = 1; i <= ent->set_loc[0]; ++i)
      if (offset == start + ent->set_loc[i]) return no_reloc;
  // Inserted bytes are added in full, which suits fields lying behind them: in an entry moved from
  // 0x60 to 0x40 with one inserted byte, 0x75 becomes 0x56.
  return offset + ent->new_offset - ent->offset + extra_text(ent) + extra_data(ent);
}
