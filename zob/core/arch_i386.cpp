// The i386 family of architecture records and its no-operation fills.
#include <cstring>

#include "zob/core/zob_internal.h"

namespace {

// Pattern n is an n-byte instruction that does nothing.
constexpr uint8_t nop_patterns[11][10] = {
    {},
    {0x90},
    {0x66, 0x90},
    {0x0f, 0x1f, 0x00},
    {0x0f, 0x1f, 0x40, 0x00},
    {0x0f, 0x1f, 0x44, 0x00, 0x00},
    {0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00},
    {0x0f, 0x1f, 0x80, 0x00, 0x00, 0x00, 0x00},
    {0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
};

// Returns a heap buffer of count bytes, or null when the allocation fails. Data fills are zeros.
// Code fills repeat the longest permitted pattern and finish with one shorter one: 23 bytes from
// the long table become 10 + 10 + 3, and 5 bytes from the short table become 2 + 2 + 1.
uint8_t *i386_nop_fill(uint64_t count, bool code, bool long_table) {
  auto *fill = static_cast<uint8_t *>(zob_alloc_heap(count));
  if (fill == nullptr) return nullptr;
  if (!code) {
    if (count != 0) memset(fill, 0, count);
    return fill;
  }
  // The unit serves as both row index and byte count, which holds because row n of the table has
  // exactly n meaningful bytes.
  const uint64_t unit = long_table ? 10 : 2;
  uint64_t at = 0;
  for (; count - at >= unit; at += unit) memcpy(fill + at, nop_patterns[unit], unit);
  // Fewer than unit bytes remain here, so the remainder picks a valid row and the tail is still a
  // whole instruction, not a cut one.
  if (at < count) memcpy(fill + at, nop_patterns[count - at], count - at);
  return fill;
}

}  // namespace

// The default rule decides first, and its choice is returned unless exactly one of the two records
// has the zob_mach_x64_32 bit. Comparing each masked value with zero first makes the test about
// the bit's presence alone.
const zob_arch_info *_zob_i386_compatible(const zob_arch_info *a, const zob_arch_info *b) {
  const zob_arch_info *compat = zob_arch_default_compatible(a, b);
  if (compat != nullptr &&
      ((a->mach_number & zob_mach_x64_32) != 0) != ((b->mach_number & zob_mach_x64_32) != 0))
    return nullptr;
  return compat;
}

uint8_t *_zob_i386_fill_short(uint64_t count, bool, bool code) {
  return i386_nop_fill(count, code, false);
}

uint8_t *_zob_i386_fill_long(uint64_t count, bool, bool code) {
  return i386_nop_fill(count, code, true);
}

// Code is filled with the one-byte instruction only, so no instruction in the fill can straddle a
// boundary, wherever the fill begins. The longer patterns of the other two fills do not give that.
uint8_t *_zob_i386_fill_plain(uint64_t count, bool, bool code) {
  auto *fill = static_cast<uint8_t *>(zob_alloc_heap(count));
  if (fill != nullptr && count != 0) memset(fill, code ? 0x90 : 0, count);
  return fill;
}

namespace {

// The word size goes into the first two fields alike, so the x64-32 records carry 64 in both.
// Being constexpr, it lets the whole chain be built as constants, with no start-up order to mind.
constexpr zob_arch_info i386_record(int word_bits, uint64_t mach, const char *arch_name,
                                    const char *printable, bool is_default,
                                    uint8_t *(*fill)(uint64_t, bool, bool),
                                    const zob_arch_info *next) {
  return zob_arch_info{word_bits, word_bits, 8, zob_arch_i386, mach, arch_name, printable, 3,
                       is_default ? 1 : 0, _zob_i386_compatible, zob_arch_default_scan, fill,
                       next};
}

// Built from the end so that each record can point at the one after it.
constexpr zob_arch_info x64_32_nacl = i386_record(64, 0x90, "i386", "i386:x64-32:nacl", false,
                                                  _zob_i386_fill_plain, nullptr);
constexpr zob_arch_info x86_64_nacl = i386_record(64, 0x88, "i386", "i386:x86-64:nacl", false,
                                                  _zob_i386_fill_plain, &x64_32_nacl);
constexpr zob_arch_info i386_nacl =
    i386_record(32, 0x84, "i386", "i386:nacl", true, _zob_i386_fill_plain, &x86_64_nacl);
constexpr zob_arch_info x64_32_intel = i386_record(64, 0x11, "i386:intel", "i386:x64-32:intel",
                                                   false, _zob_i386_fill_long, &i386_nacl);
constexpr zob_arch_info x86_64_intel = i386_record(64, 0x9, "i386:intel", "i386:x86-64:intel",
                                                   false, _zob_i386_fill_long, &x64_32_intel);
constexpr zob_arch_info i386_intel = i386_record(32, 0x5, "i386:intel", "i386:intel", true,
                                                 _zob_i386_fill_short, &x86_64_intel);
constexpr zob_arch_info i8086 =
    i386_record(32, 0x2, "i8086", "i8086", false, _zob_i386_fill_short, &i386_intel);
constexpr zob_arch_info x64_32 =
    i386_record(64, 0x10, "i386", "i386:x64-32", false, _zob_i386_fill_long, &i8086);
constexpr zob_arch_info x86_64 =
    i386_record(64, 0x8, "i386", "i386:x86-64", false, _zob_i386_fill_long, &x64_32);

}  // namespace

// Head of the chain, which runs i386, x86-64, x64-32, i8086, then the three intel records, then
// the three nacl ones, ending in null. A new record must be defined before the one that points at
// it.
const zob_arch_info zob_i386_arch =
    i386_record(32, 0x4, "i386", "i386", true, _zob_i386_fill_short, &x86_64);

const zob_arch_info *const _zob_arch_list = &zob_i386_arch;
