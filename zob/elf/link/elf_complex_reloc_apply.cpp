// Applying a complex relocation: the addend says where the field is, how
// wide it is, and how the instruction word is stored in chunks.
#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_complex_relocs.h"
#include "zob/zob_relocs.h"

namespace {

// The field's shift inside the word, or -1 when it does not fit there.
int64_t field_shift(const zob_elf_complex_field &f) {
  int64_t bits = 8 * int64_t{f.word_size};
  int64_t shift = f.lsb0 ? int64_t{f.start} + 1 - f.length
                         : bits - (int64_t{f.start} + f.length);
  if (shift < 0 || shift + f.length > bits) return -1;
  return shift;
}

bool encoding_usable(const zob_elf_complex_field &f) {
  bool chunk_ok = f.chunk_size == 1 || f.chunk_size == 2 || f.chunk_size == 4 || f.chunk_size == 8;
  return chunk_ok && f.word_size <= 8 && f.word_size >= f.chunk_size &&
         f.word_size % f.chunk_size == 0 && f.length != 0 && field_shift(f) >= 0;
}

}  // namespace

zob_elf_complex_field zob_elf_decode_complex_addend(uint64_t addend) {
  zob_elf_complex_field f{};
  f.start = static_cast<uint32_t>(addend & 0x3f);
  f.length = static_cast<uint32_t>((addend >> 6) & 0x3f);
  f.word_size = static_cast<uint32_t>((addend >> 18) & 0xf);
  f.chunk_size = static_cast<uint32_t>((addend >> 22) & 0xf);
  f.lsb0 = (addend >> 27) & 1;
  f.is_signed = (addend >> 28) & 1;
  f.truncate = (addend >> 29) & 1;
  return f;
}

zob_reloc_result zob_elf_apply_complex_reloc(zob *input, zob_section *section, uint8_t *contents,
                                             const zob_elf_reloc_entry *reloc, uint64_t value) {
  zob_elf_complex_field f = zob_elf_decode_complex_addend(static_cast<uint64_t>(reloc->r_addend));
  // A word that is not wholly inside the section is refused, as is an
  // encoding the reader and writer cannot follow.
  bool placed = input != nullptr && section != nullptr && contents != nullptr &&
                reloc->r_offset <= section->size && f.word_size <= section->size - reloc->r_offset;
  if (!encoding_usable(f) || !placed) {
    _zob_assert_fail("zob/elf/link", 5011);
    return ZOB_RR_OTHER;
  }
  const zob_target *t = input->target;
  uint8_t *word = contents + reloc->r_offset;
  uint32_t chunks = f.word_size / f.chunk_size, chunk_bits = 8 * f.chunk_size;
  uint64_t x = 0;
  for (uint32_t i = 0; i < chunks; i++) {
    uint64_t chunk = zob_elf_get_sized_word(t, word + i * f.chunk_size, f.chunk_size);
    x = chunk_bits == 64 ? chunk : (x << chunk_bits) | chunk;
  }

  zob_reloc_result result = ZOB_RR_OK;
  if (!f.truncate)
    result = zob_check_overflow(f.is_signed ? ZOB_OVF_SIGNED : ZOB_OVF_UNSIGNED, f.length, 0,
                                8 * f.word_size, value);
  auto shift = static_cast<uint32_t>(field_shift(f));
  uint64_t mask = (((uint64_t{1} << (f.length - 1)) - 1) << 1) | 1;
  x = (x & ~(mask << shift)) | ((value & mask) << shift);

  for (uint32_t i = chunks; i-- > 0;) {
    zob_elf_put_sized_word(t, x, word + i * f.chunk_size, f.chunk_size);
    x = chunk_bits == 64 ? 0 : x >> chunk_bits;
  }
  return result;
}
