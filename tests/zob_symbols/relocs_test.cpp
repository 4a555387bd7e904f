// Relocation sizes, overflow rules, the generic appliers, clearing a field
// and the generic howto lookup.
#include "support/test_support.h"
#include "tests/zob_symbols/fixture.h"

using symtest::memory_file;

namespace {

// These tests exercise the layer beneath section linking: field sizes, overflow rules, patching of
// single fields, clearing, howto lookup and the default linker answers. Most build a memory_file,
// place sections in it, derive a howto from zob_howto_vrt32 or from zero, and check the status
// together with the bytes. A null output descriptor asks zob_apply_reloc_entry for a final value;
// a descriptor there asks for relocatable output, which changes the relocation entry itself. Bytes
// that already sit in a field matter whenever the howto's source mask covers them.
TEST(RelocSize, BytesBySizeCode) {
  struct {
    int code;
    uint32_t bytes;
  } cases[] = {{0, 1}, {1, 2}, {2, 4}, {-2, 4}, {3, 0}, {4, 8}, {8, 16}};
  // Code 3 means a field of no bytes, and -2 has the size of code 2 but is subtracted instead of
  // added.
  for (const auto &c : cases) {
    zob_howto h{};
    h.size_code = c.code;
    EXPECT_EQ(zob_get_reloc_size(&h), c.bytes) << c.code;
  }
}

TEST(RelocSizeDeathTest, CodesOutsideTheListAreInternalErrors) {
  // EXPECT_EXIT runs the call in a child process, so its exit doesn't end the test run. The codes
  // lie just below, between and above the valid ones.
  for (int code : {-1, 5, 16}) {
    zob_howto h{};
    h.size_code = code;
    EXPECT_EXIT(zob_get_reloc_size(&h), testing::ExitedWithCode(1),
                "internal error, aborting at zob/reloc line 441 in zob_get_reloc_size");
  }
  // The cast makes a kind that is none of the four, which ends the process the same way.
  EXPECT_EXIT(zob_check_overflow(static_cast<zob_overflow_check>(4), 8, 0, 32, 0),
              testing::ExitedWithCode(1), "zob/reloc line 534 in zob_check_overflow");
}

TEST(RelocOverflow, EdgeValues) {
  struct {
    zob_overflow_check kind;
    // The address width decides which high bits count as sign bits: with 32, the value 0xffffff80
    // is -128.
    uint32_t bits, shift, address_bits;
    uint64_t value;
    zob_reloc_result result;
  } cases[] = {
      {ZOB_OVF_BITFIELD, 8, 0, 32, 0xffffff80, ZOB_RR_OK},  // a wrapped negative value
      {ZOB_OVF_BITFIELD, 8, 0, 32, 0xff, ZOB_RR_OK},
      {ZOB_OVF_BITFIELD, 8, 0, 32, 0x100, ZOB_RR_OVERFLOW},
      {ZOB_OVF_BITFIELD, 8, 0, 32, 0x7fffff80, ZOB_RR_OVERFLOW},
      {ZOB_OVF_UNSIGNED, 8, 0, 32, 0xff, ZOB_RR_OK},
      {ZOB_OVF_UNSIGNED, 8, 0, 32, 0x100, ZOB_RR_OVERFLOW},
      {ZOB_OVF_UNSIGNED, 8, 0, 32, 0xffffffff, ZOB_RR_OVERFLOW},
      {ZOB_OVF_SIGNED, 8, 0, 32, 0x7f, ZOB_RR_OK},
      {ZOB_OVF_SIGNED, 8, 0, 32, 0x80, ZOB_RR_OVERFLOW},
      {ZOB_OVF_SIGNED, 8, 0, 32, 0xffffff80, ZOB_RR_OK},
      {ZOB_OVF_SIGNED, 8, 0, 32, 0xffffff7f, ZOB_RR_OVERFLOW},
      {ZOB_OVF_SIGNED, 16, 2, 32, 0x1fffc, ZOB_RR_OK},  // shifted before it is stored
      {ZOB_OVF_SIGNED, 16, 2, 32, 0x20000, ZOB_RR_OVERFLOW},
      {ZOB_OVF_UNSIGNED, 32, 0, 64, 0xffffffff, ZOB_RR_OK},
      {ZOB_OVF_UNSIGNED, 32, 0, 64, 0x100000000, ZOB_RR_OVERFLOW},
      {ZOB_OVF_SIGNED, 32, 0, 64, 0xffffffff80000000, ZOB_RR_OK},
      {ZOB_OVF_SIGNED, 32, 0, 64, 0x80000000, ZOB_RR_OVERFLOW},
      {ZOB_OVF_NONE, 8, 0, 32, 0x12345678, ZOB_RR_OK},
  };
  // A bitfield takes a value whose bits above the field are all clear or all set, so 0xff and
  // 0xffffff80 pass while 0x7fffff80, a mixture, does not. The shift comes before the range check:
  // 0x1fffc >> 2 is 0x7fff, the largest signed 16-bit value, and 0x20000 >> 2 is 0x8000, one too
  // many.
  for (const auto &c : cases)
    EXPECT_EQ(zob_check_overflow(c.kind, c.bits, c.shift, c.address_bits, c.value), c.result)
        << c.kind << " " << c.bits << " " << std::hex << c.value;
}

// A section of `size` bytes at `vma` that is its own output section.
zob_section *placed_section(memory_file &f, const char *name, uint64_t size, uint64_t vma) {
  zob_section *s = f.section(name, std::string(size, '\0'));
  s->vma = vma;
  // As its own output section it supplies the base address for final values, so no second section
  // is needed.
  s->output_section = s;
  return s;
}

zob_howto elf_pc32() {
  zob_howto h{};
  h.type = 2;
  h.size_code = 2;
  h.bit_size = 32;
  h.pc_relative = true;
  h.overflow_check = ZOB_OVF_BITFIELD;
  h.name = "R_386_PC32";
  h.partial_in_place = true;
  h.source_mask = 0xffffffff;
  h.dest_mask = 0xffffffff;
  // With this set the place is the section's address plus the relocation's offset, not the
  // section's address alone.
  h.pcrel_offset = true;
  return h;
}

TEST(ApplyReloc, PcRelativeFinalValue) {
  // The loop runs once with the field's old bits counted in and once with them ignored.
  for (uint64_t source_mask : {0xffffffffull, 0ull}) {
    memory_file f;
    zob_section *text = placed_section(f, ".text", 16, 0x1000);
    zob_section *data = placed_section(f, ".data", 16, 0x2000);
    zob_symbol *target = f.symbol("target", data, 0, SYM_GLOBAL);
    zob_howto howto = elf_pc32();
    howto.source_mask = source_mask;
    zob_reloc_entry reloc{&target, 4, 0, &howto};
    uint8_t bytes[16] = {};
    bytes[4] = 0x10;  // bits already in the field
    EXPECT_EQ(zob_apply_reloc_entry(f.z, &reloc, bytes, text, nullptr, nullptr), ZOB_RR_OK);
    // The distance is 0x2000 - 0x1000 - 4 = 0xffc. With the full source mask the 0x10 already in
    // the field is added, giving 0x100c.
    uint32_t expected = 0x2000 - 0x1000 - 4 + (source_mask != 0 ? 0x10 : 0);
    EXPECT_EQ(zob_get_le32(bytes + 4), expected) << std::hex << source_mask;
    EXPECT_EQ(reloc.address, 4u);
  }
}

TEST(ApplyReloc, WholeFieldMustLieInsideTheSection) {
  memory_file f;
  zob_section *text = placed_section(f, ".text", 16, 0);
  // No byte of the value is zero, so a write that runs past the section shows up in the guard
  // bytes.
  zob_symbol *sym = f.symbol("s", text, 0x11223344, SYM_GLOBAL);
  zob_howto howto = zob_howto_vrt32;
  struct {
    uint64_t address;
    zob_reloc_result result;
  } cases[] = {
      {12, ZOB_RR_OK},            // the last four bytes
      {13, ZOB_RR_OUT_OF_RANGE},  // its first byte is inside, its last three are not
      {15, ZOB_RR_OUT_OF_RANGE},
      {16, ZOB_RR_OUT_OF_RANGE},
      {17, ZOB_RR_OUT_OF_RANGE},
      {UINT64_MAX, ZOB_RR_OUT_OF_RANGE},
  };
  // The section has 16 bytes and the buffer 24, so the last eight serve as guard. UINT64_MAX is in
  // the list because adding the field's 4 bytes wraps round to 3, which a plain end-of-field
  // comparison would accept.
  for (const auto &c : cases) {
    uint8_t bytes[24] = {};
    zob_reloc_entry reloc{&sym, c.address, 0, &howto};
    EXPECT_EQ(zob_apply_reloc_entry(f.z, &reloc, bytes, text, nullptr, nullptr), c.result)
        << c.address;
    for (int i = 16; i < 24; i++) EXPECT_EQ(bytes[i], 0) << "byte " << i << " written";
  }
  // A relocation that patches nothing may sit at the very end.
  zob_howto nothing = zob_howto_vrt32;
  // A field of no bytes at 16 also ends at 16, so it still fits, unlike the four-byte field
  // refused there above.
  nothing.size_code = 3;
  uint8_t bytes[16] = {};
  zob_reloc_entry at_end{&sym, 16, 0, &nothing};
  EXPECT_EQ(zob_apply_reloc_entry(f.z, &at_end, bytes, text, nullptr, nullptr), ZOB_RR_OK);
}

TEST(ApplyReloc, LinkApplyHowtoBounds) {
  memory_file f;
  zob_section *text = placed_section(f, ".text", 8, 0);
  zob_howto word = zob_howto_vrt32;
  zob_howto byte = zob_howto_vrt32;
  byte.size_code = 0;
  byte.bit_size = 8;
  // With no source mask the old bits are ignored and the value replaces them.
  byte.source_mask = 0;
  byte.dest_mask = 0xff;
  uint8_t bytes[16] = {};
  // The last two arguments are the value and the addend: 0x01020304 + 0x10. The word at 4 ends
  // exactly at the section's end.
  EXPECT_EQ(_zob_link_apply_howto(&word, f.z, text, bytes, 4, 0x01020304, 0x10), ZOB_RR_OK);
  EXPECT_EQ(zob_get_le32(bytes + 4), 0x01020314u);
  EXPECT_EQ(_zob_link_apply_howto(&word, f.z, text, bytes, 5, 1, 0), ZOB_RR_OUT_OF_RANGE);
  EXPECT_EQ(_zob_link_apply_howto(&word, f.z, text, bytes, 8, 1, 0), ZOB_RR_OUT_OF_RANGE);
  // One byte still fits at 7, where a word would not; the bound depends on the field's size.
  EXPECT_EQ(_zob_link_apply_howto(&byte, f.z, text, bytes, 7, 0x5a, 0), ZOB_RR_OK);
  EXPECT_EQ(bytes[7], 0x5a);
  EXPECT_EQ(_zob_link_apply_howto(&byte, f.z, text, bytes, 8, 0x5a, 0), ZOB_RR_OUT_OF_RANGE);
  // The buffer is twice the section's size, so a refused write that happened anyway would be seen
  // here.
  for (int i = 8; i < 16; i++) EXPECT_EQ(bytes[i], 0);
}

TEST(ApplyReloc, UndefinedSymbols) {
  memory_file f;
  zob_section *text = placed_section(f, ".text", 8, 0);
  zob_howto howto = zob_howto_vrt32;
  uint8_t bytes[8] = {};
  zob_symbol *weak = f.symbol("weak", &zob_und_section, 0, SYM_WEAK);
  zob_reloc_entry r1{&weak, 0, 5, &howto};
  EXPECT_EQ(zob_apply_reloc_entry(f.z, &r1, bytes, text, nullptr, nullptr), ZOB_RR_OK);
  EXPECT_EQ(zob_get_le32(bytes), 5u);  // the symbol counts as 0
  zob_symbol *strong = f.symbol("strong", &zob_und_section, 0, SYM_GLOBAL);
  zob_reloc_entry r2{&strong, 4, 6, &howto};
  // A strong undefined symbol changes the status but not the arithmetic: the field still gets 0 +
  // 6. A caller must look at the status, since the bytes don't show the problem.
  EXPECT_EQ(zob_apply_reloc_entry(f.z, &r2, bytes, text, nullptr, nullptr), ZOB_RR_UNDEFINED);
  EXPECT_EQ(zob_get_le32(bytes + 4), 6u);
}

TEST(ApplyReloc, OverflowIsReportedAfterStoring) {
  memory_file f;
  zob_section *text = placed_section(f, ".text", 8, 0);
  zob_howto howto{};
  howto.size_code = 0;
  howto.bit_size = 8;
  howto.overflow_check = ZOB_OVF_SIGNED;
  howto.source_mask = howto.dest_mask = 0xff;
  zob_symbol *sym = f.symbol("s", &zob_abs_section, 0x80, SYM_GLOBAL);
  uint8_t bytes[8] = {};
  zob_reloc_entry reloc{&sym, 1, 0, &howto};
  // 0x80 is 128, one above the signed 8-bit limit. The status comes back only after the byte is
  // stored, so a caller can't count on the field being untouched.
  EXPECT_EQ(zob_apply_reloc_entry(f.z, &reloc, bytes, text, nullptr, nullptr), ZOB_RR_OVERFLOW);
  EXPECT_EQ(bytes[1], 0x80);
  // The entry can be used again because a final value leaves its address and addend alone.
  sym->value = 0x7f;
  EXPECT_EQ(zob_apply_reloc_entry(f.z, &reloc, bytes, text, nullptr, nullptr), ZOB_RR_OK);
}

TEST(ApplyReloc, NegatedAndShiftedFields) {
  memory_file f;
  zob_section *text = placed_section(f, ".text", 8, 0);
  zob_symbol *sym = f.symbol("s", &zob_abs_section, 0x10, SYM_GLOBAL);
  zob_howto negated = zob_howto_vrt32;
  negated.size_code = -2;
  uint8_t bytes[8] = {};
  zob_reloc_entry r1{&sym, 0, 0, &negated};
  EXPECT_EQ(zob_apply_reloc_entry(f.z, &r1, bytes, text, nullptr, nullptr), ZOB_RR_OK);
  // The value is subtracted from the field: 0 - 0x10 wraps to 0xfffffff0.
  EXPECT_EQ(zob_get_le32(bytes), 0xfffffff0u);

  zob_howto shifted{};  // a 16-bit field at bit 4 holding value >> 2
  shifted.size_code = 2;
  shifted.bit_size = 16;
  shifted.right_shift = 2;
  shifted.bit_position = 4;
  shifted.dest_mask = 0xffff0;
  // Bits are set on both sides of the field, which covers bits 4 to 19, so a write outside the
  // mask would show.
  zob_put_le32(0xf000000f, bytes + 4);
  zob_reloc_entry r2{&sym, 4, 0x30, &shifted};
  EXPECT_EQ(zob_apply_reloc_entry(f.z, &r2, bytes, text, nullptr, nullptr), ZOB_RR_OK);
  EXPECT_EQ(zob_get_le32(bytes + 4), 0xf000010fu);  // (0x40 >> 2) << 4, other bits kept

  zob_howto odd = zob_howto_vrt32;
  // An unlisted size code comes back here as a status, while zob_get_reloc_size ends the process
  // on codes such as 5.
  odd.size_code = 7;
  zob_reloc_entry r3{&sym, 0, 0, &odd};
  EXPECT_EQ(zob_apply_reloc_entry(f.z, &r3, bytes, text, nullptr, nullptr), ZOB_RR_OTHER);
}

TEST(ApplyReloc, RelocatableOutput) {
  memory_file out;
  memory_file f;
  zob_section *text = placed_section(f, ".text", 8, 0);
  // The section's place in the output moves each relocation: address 4 becomes 0x24.
  text->output_offset = 0x20;
  zob_section *data = placed_section(f, ".data", 8, 0x400);
  zob_symbol *sym = f.symbol("s", data, 8, SYM_GLOBAL);
  uint8_t bytes[8] = {};

  // Against an absolute symbol only the address moves.
  zob_symbol *abs = f.symbol("a", &zob_abs_section, 0x99, SYM_GLOBAL);
  zob_howto howto = zob_howto_vrt32;
  zob_reloc_entry r1{&abs, 4, 1, &howto};
  EXPECT_EQ(zob_apply_reloc_entry(f.z, &r1, bytes, text, out.z, nullptr), ZOB_RR_OK);
  EXPECT_EQ(r1.address, 0x24u);
  EXPECT_EQ(r1.addend, 1);

  // Not partial-in-place: the value becomes the addend, the data stays.
  zob_reloc_entry r2{&sym, 4, 2, &howto};
  EXPECT_EQ(zob_apply_reloc_entry(f.z, &r2, bytes, text, out.z, nullptr), ZOB_RR_OK);
  EXPECT_EQ(r2.address, 0x24u);
  // The 0x400 of .data is left out here, though the partial-in-place case below includes it.
  EXPECT_EQ(r2.addend, 8 + 2);  // no output base for a relocatable output
  EXPECT_EQ(zob_get_le32(bytes + 4), 0u);

  // Partial-in-place: the addend becomes the value and goes into the data too.
  zob_howto partial = zob_howto_vrt32;
  partial.partial_in_place = true;
  zob_reloc_entry r3{&sym, 4, 2, &partial};
  EXPECT_EQ(zob_apply_reloc_entry(f.z, &r3, bytes, text, out.z, nullptr), ZOB_RR_OK);
  EXPECT_EQ(r3.address, 0x24u);
  EXPECT_EQ(r3.addend, 0x400 + 8 + 2);
  // The field was still 0 after the two earlier relocations, so it shows the whole value 0x400 + 8
  // + 2.
  EXPECT_EQ(zob_get_le32(bytes + 4), 0x40au);
}

TEST(ApplyReloc, CoffPartialInPlaceKeepsTheAddendOutOfTheData) {
  // The descriptor holds a pointer to the target, so the target must outlive it.
  static constexpr zob_target coff = symtest::make_test_target("pe-i386", zob_flavour_coff);
  memory_file out;
  memory_file f(&coff);
  zob_section *text = placed_section(f, ".text", 8, 0);
  zob_section *data = placed_section(f, ".data", 8, 0x400);
  zob_symbol *sym = f.symbol("s", data, 8, SYM_GLOBAL);
  zob_howto partial = zob_howto_vrt32;
  partial.partial_in_place = true;
  uint8_t bytes[8] = {};
  zob_reloc_entry reloc{&sym, 0, 2, &partial};
  EXPECT_EQ(zob_apply_reloc_entry(f.z, &reloc, bytes, text, out.z, nullptr), ZOB_RR_OK);
  // Other flavours leave the full value in the addend; for COFF it is 0, and the data gets 0x400 +
  // 8 without the addend of 2.
  EXPECT_EQ(reloc.addend, 0);
  EXPECT_EQ(zob_get_le32(bytes), 0x408u);
}

zob_reloc_result refusing_hook(zob *, zob_reloc_entry *, zob_symbol *, void *, zob_section *,
                               zob *, char **message) {
  *message = const_cast<char *>("not here");
  return ZOB_RR_DANGEROUS;
}

TEST(ApplyReloc, HookAnswersFirst) {
  memory_file f;
  zob_section *text = placed_section(f, ".text", 8, 0);
  zob_symbol *sym = f.symbol("s", text, 0, SYM_GLOBAL);
  zob_howto hooked = zob_howto_vrt32;
  hooked.hook = refusing_hook;
  char *message = nullptr;
  zob_reloc_entry reloc{&sym, 100, 0, &hooked};  // out of range, but the hook decides first
  // The data pointer is null and the address is far outside the section; neither matters, because
  // the hook's answer is returned before either is used.
  EXPECT_EQ(zob_apply_reloc_entry(f.z, &reloc, nullptr, text, nullptr, &message),
            ZOB_RR_DANGEROUS);
  EXPECT_STREQ(message, "not here");
}

TEST(StoreReloc, PatchesRelativeToTheDataStart) {
  memory_file f;
  zob_section *text = placed_section(f, ".text", 16, 0);
  zob_symbol *sym = f.symbol("s", text, 0x30, SYM_GLOBAL);
  zob_howto partial = zob_howto_vrt32;
  partial.partial_in_place = true;
  uint8_t window[8] = {};
  zob_reloc_entry reloc{&sym, 12, 1, &partial};
  // The 8 says at which section offset the window begins, so address 12 is patched at window + 4
  // with 0x30 + 1.
  EXPECT_EQ(zob_store_reloc_entry(f.z, &reloc, window, 8, text, nullptr), ZOB_RR_OK);
  EXPECT_EQ(zob_get_le32(window + 4), 0x31u);
  zob_reloc_entry before{&sym, 4, 1, &partial};  // lies before the window
  // Address 4 would come out at -4 in the window, so it is refused instead of writing in front of
  // the buffer.
  EXPECT_EQ(zob_store_reloc_entry(f.z, &before, window, 8, text, nullptr), ZOB_RR_OUT_OF_RANGE);
  zob_reloc_entry past{&sym, 14, 1, &partial};
  // A field at 14 would end at 18, past the section's 16 bytes.
  EXPECT_EQ(zob_store_reloc_entry(f.z, &past, window, 8, text, nullptr), ZOB_RR_OUT_OF_RANGE);
}

TEST(RelocateContents, OverflowRulesWithTheFieldsBits) {
  memory_file f;
  zob_howto byte{};
  byte.size_code = 0;
  byte.bit_size = 8;
  byte.source_mask = byte.dest_mask = 0xff;
  struct {
    zob_overflow_check kind;
    // The check covers the sum of this and the value, not the value alone: 0xf0 fits in eight
    // bits, but 0x10 + 0xf0 does not.
    uint8_t old_value;
    uint64_t value;
    zob_reloc_result result;
    uint8_t stored;
  } cases[] = {
      {ZOB_OVF_UNSIGNED, 0x10, 0xef, ZOB_RR_OK, 0xff},
      {ZOB_OVF_UNSIGNED, 0x10, 0xf0, ZOB_RR_OVERFLOW, 0x00},  // the sum carries out
      {ZOB_OVF_SIGNED, 0x10, 0x6f, ZOB_RR_OK, 0x7f},
      {ZOB_OVF_SIGNED, 0x10, 0x70, ZOB_RR_OVERFLOW, 0x80},
      {ZOB_OVF_SIGNED, 0xf0, 0xfffffff0, ZOB_RR_OK, 0xe0},  // -16 + -16
      {ZOB_OVF_BITFIELD, 0x01, 0xfe, ZOB_RR_OK, 0xff},
      {ZOB_OVF_BITFIELD, 0x01, 0xff, ZOB_RR_OVERFLOW, 0x00},  // carries out of the field
      {ZOB_OVF_BITFIELD, 0x00, 0x100, ZOB_RR_OVERFLOW, 0x00},
      {ZOB_OVF_NONE, 0x01, 0x1ff, ZOB_RR_OK, 0x00},
  };
  for (const auto &c : cases) {
    byte.overflow_check = c.kind;
    uint8_t location = c.old_value;
    // On overflow the low eight bits of the sum are stored all the same, so 0x10 + 0x70 leaves
    // 0x80. With 32-bit addresses 0xfffffff0 is -16, which is why adding it to 0xf0 passes as -32,
    // stored as 0xe0.
    EXPECT_EQ(_zob_relocate_contents(&byte, f.z, c.value, &location), c.result)
        << c.kind << " " << std::hex << c.value;
    EXPECT_EQ(location, c.stored) << c.kind << " " << std::hex << c.value;
  }
  zob_howto word = zob_howto_vrt32;
  word.size_code = -2;
  uint8_t bytes[4];
  zob_put_le32(100, bytes);
  // Size code -2 subtracts here too: 100 - 1.
  EXPECT_EQ(_zob_relocate_contents(&word, f.z, 1, bytes), ZOB_RR_OK);
  EXPECT_EQ(zob_get_le32(bytes), 99u);
}

TEST(ClearContents, RangeListsKeepBitZero) {
  memory_file f;
  zob_section *ranges = f.section(".debug_ranges", std::string(8, '\0'));
  zob_section *info = f.section(".debug_info", std::string(8, '\0'));
  zob_howto word = zob_howto_vrt32;
  uint8_t bytes[4];
  zob_put_le32(0x12345678, bytes);
  // In .debug_ranges a pair of zeros ends a list, so a cleared pair would hide the ranges after
  // it. Leaving 1 in each field avoids that; other sections get a plain 0.
  _zob_clear_contents(&word, f.z, ranges, bytes);
  EXPECT_EQ(zob_get_le32(bytes), 1u);
  zob_put_le32(0x12345678, bytes);
  _zob_clear_contents(&word, f.z, info, bytes);
  EXPECT_EQ(zob_get_le32(bytes), 0u);
  zob_howto high = zob_howto_vrt32;
  high.dest_mask = 0xffff0000;  // bit 0 is not the field's: left as it was
  zob_put_le32(0x12345678, bytes);
  _zob_clear_contents(&high, f.z, ranges, bytes);
  // Setting bit 0 here would give 0x5679, so the 1 is added only when the mask covers that bit.
  EXPECT_EQ(zob_get_le32(bytes), 0x5678u);
  zob_howto nothing = zob_howto_vrt32;
  nothing.size_code = 3;
  zob_put_le32(0x12345678, bytes);
  _zob_clear_contents(&nothing, f.z, info, bytes);
  EXPECT_EQ(zob_get_le32(bytes), 0x12345678u);
}

// Collects assertion messages while it lives. The handler is a plain function with no context
// argument, so the text is static, and each new recorder empties it.
struct assert_recorder {
  static std::string &text() {
    static std::string t;
    return t;
  }
  static void handler(const char *format, const char *version, const char *file, int line) {
    // snprintf cuts a longer message to 255 characters.
    char buffer[256];
    snprintf(buffer, sizeof buffer, format, version, file, line);
    text() += buffer;
    text() += '\n';
  }
  zob_assert_handler previous;
  assert_recorder() : previous(zob_set_assert_handler(handler)) { text().clear(); }
  // Puts the earlier handler back, so later tests don't report into this recorder.
  ~assert_recorder() { zob_set_assert_handler(previous); }
};

TEST(DefaultHowto, OnlyTheConstructorCodeIsAnswered) {
  memory_file f(&zob_elf32_little_vec);
  assert_recorder asserts;
  EXPECT_EQ(zob_howto_for_code(f.z, ZOB_RELOC_CTOR), &zob_howto_vrt32);
  EXPECT_EQ(asserts.text(), "");
  EXPECT_STREQ(zob_howto_vrt32.name, "VRT32");
  EXPECT_TRUE(zob_howto_vrt32.pcrel_offset);
  // Any other code falls through to the final assertion and answers null.
  EXPECT_EQ(zob_howto_for_code(f.z, ZOB_RELOC_32), nullptr);
  EXPECT_EQ(asserts.text(), "ZOB " ZOB_VERSION_TEXT " assertion fail zob/reloc:6997\n");
  // The text is emptied after each step so that the next comparison sees just its own messages.
  asserts.text().clear();

  static zob_arch_info wide = zob_i386_arch;
  wide.bits_per_address = 64;
  zob_set_arch_info(f.z, &wide);
  // A 64-bit address width raises an assertion but still returns the 32-bit howto, so the result
  // alone doesn't reveal the mismatch.
  EXPECT_EQ(zob_default_howto_for_code(f.z, ZOB_RELOC_CTOR), &zob_howto_vrt32);
  EXPECT_EQ(asserts.text(), "ZOB " ZOB_VERSION_TEXT " assertion fail zob/reloc:6988\n");
  asserts.text().clear();
  static zob_arch_info narrow = zob_i386_arch;
  narrow.bits_per_address = 16;
  zob_set_arch_info(f.z, &narrow);
  // A 16-bit width has no howto: its own assertion comes first, then the final one, and the answer
  // is null.
  EXPECT_EQ(zob_default_howto_for_code(f.z, ZOB_RELOC_CTOR), nullptr);
  EXPECT_EQ(asserts.text(),
            "ZOB " ZOB_VERSION_TEXT " assertion fail zob/reloc:6992\n"
            "ZOB " ZOB_VERSION_TEXT " assertion fail zob/reloc:6997\n");
  asserts.text().clear();
  static zob_arch_info odd = zob_i386_arch;
  // A width of 24 is none of the expected ones and takes a separate assertion before the same
  // final one.
  odd.bits_per_address = 24;
  zob_set_arch_info(f.z, &odd);
  EXPECT_EQ(zob_default_howto_for_code(f.z, ZOB_RELOC_CTOR), nullptr);
  EXPECT_EQ(asserts.text(),
            "ZOB " ZOB_VERSION_TEXT " assertion fail zob/reloc:6994\n"
            "ZOB " ZOB_VERSION_TEXT " assertion fail zob/reloc:6997\n");
  EXPECT_STREQ(zob_howto_unused.name, "unused");
  EXPECT_EQ(zob_howto_unused.dest_mask, 0u);
}

std::string printed;
void record_print(zob_link_job *, const char *format, ...) {
  // Text accumulates and nothing clears it, so the test checks for the empty string before it
  // provokes a message.
  printed += format;
}

TEST(LinkerDefaults, RefusalsAndAnswers) {
  zob_link_hooks hooks{};
  hooks.print_error = record_print;
  zob_link_job job{};
  job.hooks = &hooks;
  // It starts true so that the routine's own false is visible; false tells the caller that no
  // further pass is needed.
  bool again = true;
  EXPECT_TRUE(zob_generic_no_relax(nullptr, nullptr, &job, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(printed, "");
  job.relocatable = true;
  again = true;
  // Combining relaxation with relocatable output prints a fatal-style message, yet the routine
  // still returns true. Stopping is left to the print hook.
  EXPECT_TRUE(zob_generic_no_relax(nullptr, nullptr, &job, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(printed, "%P%F: --relax and -r may not be used together\n");

  EXPECT_TRUE(zob_generic_no_gc(nullptr, &job));
  EXPECT_TRUE(zob_generic_no_merge(nullptr, &job));
  EXPECT_TRUE(zob_generic_no_section_flags(&job, nullptr, nullptr));
  symtest::message_recorder messages;
  // A null flag list was accepted above; one that is not null is refused with a message. The job's
  // address merely supplies such a pointer and is no real flag list, so this works only while the
  // routine doesn't read through it.
  EXPECT_FALSE(zob_generic_no_section_flags(
      &job, reinterpret_cast<zob_section_flag_info *>(&job), nullptr));
  EXPECT_EQ(symtest::message_recorder::text(), "INPUT_SECTION_FLAGS are not supported.\n\n");
}

}  // namespace
