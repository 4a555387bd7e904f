// The thread-local relocations of the i386 relocation step: the GOT words
// and dynamic records of each access model, and the rewriting of a code
// sequence into a cheaper model.  A rewrite first checks that every byte
// it touches lies in the section: at relocation time the bytes were
// checked only by the scan, so a crafted file must not make it write
// outside.
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_i386_relocate.h"

namespace {

// Resolves the TLS relocations of a section once GOT offsets are assigned. The general entry point
// reads the symbol's GOT kind and asks transition for the final type; local exec goes to
// rewrite_to_le, and any other result has fill_tls_got write the GOT words and their dynamic
// records before finish_with_got sets the relocation's value or rewrites the code to initial exec.
// Bit 0 of a stored GOT offset marks words already written, so symbols used many times are filled
// once. Local dynamic has its own entry point and one slot for the whole link. A set done flag
// means the code bytes are already final, and skip_next that the next relocation belonged to the
// replaced call.
const char *symbol_name(i386_reloc_state &st, i386_reloc_item &it) {
  if (it.h != nullptr) return it.h->base.base.root.string;
  return elf_i386_local_name(st.table, st.input, it.index);
}

// The bytes [offset - before, offset + after) lie in the section; else
// the transition message.
bool room(i386_reloc_state &st, i386_reloc_item &it, uint32_t to, uint64_t before, uint64_t after) {
  uint64_t off = it.rel->r_offset, size = st.section->size;
  // The order of the tests keeps the subtraction from wrapping, as size - off is computed only
  // once off <= size holds. With size 10 and off 8, a need for 4 bytes after the offset fails
  // because only 2 remain.
  if (off >= before && off <= size && size - off >= after) return true;
  _zob_error_handler("%B: TLS transition from %s to %s against `%s' at 0x%lx in section `%A' failed",
                     st.input, st.section, it.howto->name, elf_i386_howto_of_type(st.input, to)->name,
                     symbol_name(st, it), static_cast<unsigned long>(off));
  zob_set_error(zob_err_bad_value);
  return false;
}

void put32(i386_reloc_state &st, uint64_t at, uint64_t value) {
  st.output->target->data_put32(value, st.contents + at);
}

bool word_fits(const zob_section *s, uint64_t offset) {
  // Written as a subtraction so a huge offset cannot wrap: in a 12-byte section offset 8 fits and
  // offset 9 does not.
  return s != nullptr && s->contents != nullptr && offset <= s->size && s->size - offset >= 4;
}

bool got_word(i386_reloc_state &st, zob_section *got, uint64_t offset, uint64_t value) {
  if (!word_fits(got, offset)) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  st.output->target->data_put32(value, got->contents + offset);
  return true;
}

// Twelve bytes, the length of either GD form found by gd_start; put32 then fills the last four at
// start + 8.
constexpr uint8_t gd_to_le[12] = {0x65, 0xa1, 0, 0, 0, 0, 0x81, 0xe8, 0, 0, 0, 0};
// Byte 7 is replaced with the sequence's own base register, and byte 6 with 0x03 when the GOT word
// is to be added and not subtracted.
constexpr uint8_t gd_to_ie[12] = {0x65, 0xa1, 0, 0, 0, 0, 0x2b, 0x80, 0, 0, 0, 0};
constexpr uint8_t ldm_to_le[11] = {0x65, 0xa1, 0, 0, 0, 0, 0x90, 0x8d, 0x74, 0x26, 0};

// The GD sequence's start: one byte earlier for the SIB form.
bool gd_start(i386_reloc_state &st, i386_reloc_item &it, uint32_t to, uint64_t *start) {
  // The byte two before the offset tells the forms apart, so it must be known to exist before it
  // is read.
  if (!room(st, it, to, 2, 0)) return false;
  uint64_t off = it.rel->r_offset;
  bool sib = st.contents[off - 2] == 0x04;
  // Both forms span twelve bytes, 3 + 9 or 2 + 10. With the offset at 20, the SIB form covers 17
  // to 28 and the other 18 to 29.
  if (!room(st, it, to, sib ? 3 : 2, sib ? 9 : 10)) return false;
  *start = sib ? off - 3 : off - 2;
  return true;
}

bool rewrite_to_le(i386_reloc_state &st, i386_reloc_item &it) {
  if (it.unresolved) _zob_assert_fail("zob/elf32-i386", 3803);
  uint64_t off = it.rel->r_offset;
  uint8_t *c = st.contents;
  uint64_t tp = elf_i386_tp_offset(st.table, st.output, it.value);
  switch (it.type) {
    case R_386_TLS_GD: {
      uint64_t start;
      if (!gd_start(st, it, R_386_TLS_LE_32, &start)) return false;
      std::memcpy(c + start, gd_to_le, sizeof gd_to_le);
      put32(st, start + 8, tp);
      it.skip_next = true;
      return true;
    }
    case R_386_TLS_GOTDESC:
      if (!room(st, it, R_386_TLS_LE_32, 1, 4)) return false;
      // Flips the ModRM byte from a base register plus displacement to a bare displacement: 0x83 ^
      // 0x86 is 0x05. The register field in bits 3 to 5 is untouched, so the result lands in the
      // same register.
      c[off - 1] ^= 0x86;
      put32(st, off, 0 - tp);
      return true;
    case R_386_TLS_DESC_CALL:
      if (!room(st, it, R_386_TLS_LE_32, 0, 2)) return false;
      // The descriptor call is two bytes long and so is this no-op; the load before it already
      // leaves the offset in the register.
      c[off] = 0x66;
      c[off + 1] = 0x90;
      return true;
    case R_386_TLS_IE: {
      if (!room(st, it, R_386_TLS_LE_32, 1, 4)) return false;
      uint8_t v = c[off - 1];
      // The short load into %eax has no ModRM byte, so its opcode sits directly before the offset
      // and becomes a load of an immediate. The other forms have the opcode one byte further back,
      // which needs its own room check.
      if (v == 0xa1) {
        c[off - 1] = 0xb8;
      } else {
        if (!room(st, it, R_386_TLS_LE_32, 2, 4)) return false;
        // Bits 3 to 5 of ModRM name the destination, which moves to the low bits in the immediate
        // form. For 0x03 0x0d, r is 1 and the bytes become 0x81 0xc1, an add to %ecx.
        uint8_t r = (v >> 3) & 7;
        if (c[off - 2] == 0x03) {
          c[off - 2] = 0x81;
          c[off - 1] = static_cast<uint8_t>(0xc0 | r);
        } else if (c[off - 2] == 0x8b) {
          c[off - 2] = 0xc7;
          c[off - 1] = static_cast<uint8_t>(0xc0 | r);
        } else {
          _zob_assert_fail("zob/elf32-i386", 3922);
        }
      }
      put32(st, off, 0 - tp);
      return true;
    }
    case R_386_TLS_GOTIE:
    case R_386_TLS_IE_32: {
      if (!room(st, it, R_386_TLS_LE_32, 2, 4)) return false;
      uint8_t r = (c[off - 1] >> 3) & 7;
      switch (c[off - 2]) {
        case 0x8b:
          c[off - 2] = 0xc7;
          c[off - 1] = static_cast<uint8_t>(0xc0 | r);
          break;
        case 0x2b:
          c[off - 2] = 0x81;
          c[off - 1] = static_cast<uint8_t>(0xe8 | r);
          break;
        case 0x03:
          c[off - 2] = 0x81;
          c[off - 1] = static_cast<uint8_t>(0xc0 | r);
          break;
        default:
          _zob_assert_fail("zob/elf32-i386", 3970);
          break;
      }
      // GOTIE code adds the word it loads and IE_32 code subtracts it, so the immediates have
      // opposite signs: for a tp of 8, GOTIE gets 0xfffffff8 and IE_32 gets 8.
      put32(st, off, it.type == R_386_TLS_GOTIE ? 0 - tp : tp);
      return true;
    }
    default:
      _zob_assert_fail("zob/elf32-i386", 3803);
      return true;
  }
}

// i386 dynamic records have no addend field; the addend is the word already in the GOT, which is
// why callers write that word as well.
void push_got_rel(i386_reloc_state &st, uint64_t address, uint64_t index, uint32_t type) {
  zob_elf_reloc_entry out{address, (index << 8) | type, 0};
  _zob_elf_push_rel(st.output, st.table->base.got_reloc_section, &out);
}

// The descriptor's ".rel.plt" record and second word.
bool fill_descriptor(i386_reloc_state &st, i386_reloc_item &it, int64_t offplt, uint64_t index) {
  elf_i386_link_table *t = st.table;
  zob_section *gotplt = t->base.got_plt_section, *relplt = t->base.plt_reloc_section;
  if (gotplt == nullptr || relplt == nullptr || offplt < 0) return i386_reached_abort(4016);
  // Descriptor offsets count from the end of the PLT jump table in the same section, so its size
  // is added here and again in finish_with_got.
  uint64_t at = t->jump_table_size + static_cast<uint64_t>(offplt);
  // The second test catches a sum that wrapped around and would otherwise look small enough.
  if (at + 8 > gotplt->size || at + 8 < at) return i386_reached_abort(4016);
  // Records go into the PLT relocation section in the order descriptors are filled, eight bytes
  // each. A descriptor must therefore be filled only once, or it would use up a second slot.
  uint64_t slot = t->next_tlsdesc_index++;
  if (relplt->contents == nullptr || slot >= relplt->size / 8) return i386_reached_abort(4026);
  zob_elf_reloc_entry out{i386_section_address(gotplt) + at, (index << 8) | R_386_TLS_DESC, 0};
  zob_elf32_store_rel(st.output, &out, relplt->contents + slot * 8);
  if (index == 0 && it.unresolved) _zob_assert_fail("zob/elf32-i386", 4030);
  // Only the second word is written. With no dynamic symbol it holds the offset within this
  // module's TLS block; otherwise 0, as the dynamic linker finds the symbol by index.
  return got_word(st, gotplt, at + 4, index == 0 ? it.value - i386_tls_base(st) : 0);
}

// Fills the symbol's TLS GOT words and their records once.
bool fill_tls_got(i386_reloc_state &st, i386_reloc_item &it, zob_section *got, uint8_t kind,
                  int64_t off, int64_t offplt) {
  if (st.table->base.got_reloc_section == nullptr) return i386_reached_abort(4007);
  // Index 0 means the symbol has no dynamic entry, so its offset is known now and goes into the
  // GOT word as the addend.
  uint64_t index = it.h != nullptr && it.h->base.dynamic_index != -1
                       ? static_cast<uint64_t>(it.h->base.dynamic_index)
                       : 0;
  if (i386_tls_desc_like(kind)) {
    if (!fill_descriptor(st, it, offplt, index)) return false;
    // A symbol used only through a descriptor has no ordinary GOT words, but one also used through
    // GD goes on to fill them.
    if (kind == TLSK_DESC) return true;
  }
  if (off < 0) return i386_reached_abort(4113);
  uint64_t place = static_cast<uint64_t>(off);
  uint64_t address = i386_section_address(got) + place;
  uint64_t base = i386_tls_base(st);
  if (i386_tls_gd_like(kind)) {
    if (!got_word(st, got, place, 0)) return false;
    push_got_rel(st, address, index, R_386_TLS_DTPMOD32);
    // The pair is module and offset. Without a dynamic symbol the offset is already final, so the
    // second word needs no record: a value 0x10 past the TLS base stores 0x10.
    if (index == 0) {
      if (it.unresolved) _zob_assert_fail("zob/elf32-i386", 4077);
      return got_word(st, got, place + 4, it.value - base);
    }
    if (!got_word(st, got, place + 4, 0)) return false;
    push_got_rel(st, address + 4, index, R_386_TLS_DTPOFF32);
    return true;
  }
  if (kind == TLSK_IE_POS) {
    if (!got_word(st, got, place, index == 0 ? it.value - base : 0)) return false;
    push_got_rel(st, address, index, R_386_TLS_TPOFF);
    return true;
  }
  // The negated word comes first and, when both signs are needed, the positive one follows at +4.
  // For a symbol 0x10 past the base they hold 0xfffffff0 and 0x10.
  if (!got_word(st, got, place, index == 0 ? base - it.value : 0)) return false;
  push_got_rel(st, address, index, R_386_TLS_TPOFF32);
  if (kind == TLSK_IE_BOTH) {
    if (!got_word(st, got, place + 4, index == 0 ? it.value - base : 0)) return false;
    push_got_rel(st, address + 4, index, R_386_TLS_TPOFF);
  }
  return true;
}

// What is left after the GOT words: the relocation's value, or a rewrite
// into initial exec.
bool finish_with_got(i386_reloc_state &st, i386_reloc_item &it, uint32_t to, zob_section *got,
                     uint8_t kind, uint64_t off, int64_t offplt, bool *done) {
  uint64_t entry = i386_section_address(got) + off - i386_got_base(st);
  uint8_t *c = st.contents;
  uint64_t roff = it.rel->r_offset;
  if (to == R_386_TLS_GOTDESC || to == R_386_TLS_DESC_CALL) {
    it.value = static_cast<uint64_t>(offplt) + st.table->jump_table_size;
    it.unresolved = false;
    return true;
  }
  if (to == it.type) {
    it.value = entry;
    // Code using these two types adds the word, so it must read the positive one in the second
    // slot. IE also takes the word's absolute address, hence the GOT base is added back.
    if (kind == TLSK_IE_BOTH && (it.type == R_386_TLS_IE || it.type == R_386_TLS_GOTIE)) it.value += 4;
    if (it.type == R_386_TLS_IE) it.value += i386_got_base(st);
    it.unresolved = false;
    return true;
  }
  *done = true;
  switch (it.type) {
    case R_386_TLS_GD: {
      uint64_t start;
      if (!gd_start(st, it, to, &start)) return false;
      // The GOT base register has to be read before the template overwrites it. In the SIB form it
      // sits in bits 3 to 5, so 0x1d shifts down to 3, the same %ebx that a ModRM of 0x83 gives in
      // its low bits.
      uint8_t v = c[roff - 1];
      if (c[roff - 2] == 0x04) v >>= 3;
      std::memcpy(c + start, gd_to_ie, sizeof gd_to_ie);
      c[start + 7] = static_cast<uint8_t>(0x80 | (v & 7));
      if (kind == TLSK_IE_POS) c[start + 6] = 0x03;
      put32(st, start + 8, entry);
      it.skip_next = true;
      return true;
    }
    case R_386_TLS_GOTDESC:
      if (!room(st, it, to, 2, 4)) return false;
      // Turns the address computation into a load from the GOT word, keeping the ModRM byte and so
      // both registers.
      c[roff - 2] = 0x8b;
      put32(st, roff, entry + (kind == TLSK_IE_BOTH ? 4 : 0));
      return true;
    case R_386_TLS_DESC_CALL:
      if (!room(st, it, to, 0, 2)) return false;
      // If only the negated word exists, the two call bytes become a negation of %eax; otherwise
      // the positive word was loaded and a two-byte no-op is enough.
      c[roff] = kind == TLSK_IE_NEG ? 0xf7 : 0x66;
      c[roff + 1] = kind == TLSK_IE_NEG ? 0xd8 : 0x90;
      return true;
    default:
      _zob_assert_fail("zob/elf32-i386", 4249);
      return true;
  }
}

// The type the relocation ends as, chosen again with the final GOT kind.
bool transition(i386_reloc_state &st, i386_reloc_item &it, uint8_t kind, uint32_t *to) {
  *to = it.type;
  zob_link_symbol *entry = it.h != nullptr ? &it.h->base.base : nullptr;
  // Unlike the scan, this passes the section contents and the merged GOT kind, so uses elsewhere
  // in the link can affect the type chosen here.
  return elf_i386_check_tls_transition(st.job, st.input, st.section, st.contents, st.symtab,
                                       st.info->global_entries, to, kind, it.rel, st.end, entry,
                                       it.index);
}

}  // namespace

bool elf_i386_relocate_tls(i386_reloc_state &st, i386_reloc_item &it, bool *done) {
  i386_local_arrays locals{};
  bool have_locals = elf_i386_local_arrays(st.input, false, &locals) && it.index < locals.count;
  uint8_t kind = TLSK_NONE;
  if (it.h != nullptr)
    kind = it.h->tls_type;
  else if (have_locals)
    kind = locals.tls_kinds[it.index];
  // The sign was left open by the scan; settling on the negated form here makes the GOT word and
  // the rewritten code agree.
  if (kind == TLSK_IE) kind = TLSK_IE_NEG;
  uint32_t to;
  if (!transition(st, it, kind, &to)) return false;
  if (to == R_386_TLS_LE_32) {
    *done = true;
    return rewrite_to_le(st, it);
  }
  zob_section *got = st.table->base.got_section;
  if (got == nullptr) return i386_reached_abort(3982);
  int64_t off, offplt;
  if (it.h != nullptr) {
    off = it.h->base.got;
    offplt = it.h->tlsdesc_got;
  } else {
    if (!have_locals) return i386_reached_abort(3992);
    off = locals.got[it.index];
    offplt = locals.tlsdesc_got[it.index];
  }
  int64_t original = off;
  // GOT words are aligned, so bit 0 is free as a mark: offset 40 is stored as 41 after filling and
  // read back as 40. An offset of -2 stands for a descriptor without ordinary words; marking turns
  // it into -1, which matches neither branch, so it too is filled only once.
  if (off >= 0 && (off & 1) != 0) {
    off &= ~int64_t{1};
  } else if (off >= 0 || (off == -2 && i386_tls_desc_like(kind))) {
    if (!fill_tls_got(st, it, got, kind, off, offplt)) return false;
    if (it.h != nullptr)
      it.h->base.got |= 1;
    else
      locals.got[it.index] |= 1;
  }
  if (original < 0 && !i386_tls_desc_like(kind)) return i386_reached_abort(4113);
  return finish_with_got(st, it, to, got, kind, off < 0 ? 0 : static_cast<uint64_t>(off), offplt, done);
}

bool elf_i386_relocate_tls_ldm(i386_reloc_state &st, i386_reloc_item &it, bool *done) {
  uint32_t to;
  if (!transition(st, it, TLSK_NONE, &to)) return false;
  if (to == R_386_TLS_LDM) {
    zob_section *got = st.table->base.got_section;
    // A reference, so the mark set below stays in the table and later local-dynamic uses skip the
    // fill.
    int64_t &slot = st.table->tls_ld_got;
    if (got == nullptr || slot < 0) return i386_reached_abort(4275);
    uint64_t place = static_cast<uint64_t>(slot) & ~uint64_t{1};
    if ((slot & 1) == 0) {
      if (st.table->base.got_reloc_section == nullptr) return i386_reached_abort(4285);
      // Only the module word gets a record, with index 0 for this module itself. The offset word
      // stays 0, so the call returns the start of the module's TLS block.
      if (!got_word(st, got, place, 0) || !got_word(st, got, place + 4, 0)) return false;
      push_got_rel(st, i386_section_address(got) + place, 0, R_386_TLS_DTPMOD32);
      slot |= 1;
    }
    it.value = i386_section_address(got) + place - i386_got_base(st);
    it.unresolved = false;
    return true;
  }
  if (to != R_386_TLS_LE_32) {
    _zob_assert_fail("zob/elf32-i386", 4266);
    return true;
  }
  // The window is 2 + 9 bytes, exactly the eleven of the template, covering the address load and
  // the call after it; that is why the call's relocation is skipped.
  if (!room(st, it, to, 2, 9)) return false;
  std::memcpy(st.contents + it.rel->r_offset - 2, ldm_to_le, sizeof ldm_to_le);
  it.skip_next = true;
  *done = true;
  return true;
}
