// Byte-order readers and writers, N-bit values, LEB128 numbers, log2 and the
// soft-failing heap allocation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"

namespace {

// Checks the conversions between raw bytes and numbers, then the heap calls that must report an
// impossible size instead of wrapping it. Readers are compared with hand-worked values first, and
// writers are then read back through those readers, so a fault in a reader shows up in both
// places. Guard bytes after the written field and exact end pointers catch access beyond the data.
// The heap checks depend on the library's error value, which is why it is reset before each call
// under test.
TEST(ByteOrderTest, FixedWidthBothOrders) {
  // The first byte has its top bit set and bytes 1, 3 and 7 do not, so the signed big-endian reads
  // are negative and the little-endian ones positive. For 16 bits, 0x8102 is 33026, and 33026 -
  // 65536 = -32510.
  const uint8_t bytes[8] = {0x81, 0x02, 0x83, 0x04, 0x85, 0x06, 0x87, 0x08};
  struct row {
    uint64_t (*get)(const void *);
    int64_t (*get_signed)(const void *);
    uint64_t value;
    int64_t signed_value;
  };
  const row rows[] = {
      {zob_get_be16, zob_get_signed_be16, 0x8102, -32510},
      {zob_get_le16, zob_get_signed_le16, 0x0281, 0x0281},
      {zob_get_be32, zob_get_signed_be32, 0x81028304, static_cast<int32_t>(0x81028304u)},
      {zob_get_le32, zob_get_signed_le32, 0x04830281, 0x04830281},
      {zob_get_be64, zob_get_signed_be64, 0x8102830485068708ull,
       static_cast<int64_t>(0x8102830485068708ull)},
      {zob_get_le64, zob_get_signed_le64, 0x0887068504830281ull, 0x0887068504830281ll},
  };
  for (const row &r : rows) {
    EXPECT_EQ(r.get(bytes), r.value);
    EXPECT_EQ(r.get_signed(bytes), r.signed_value);
  }

  const uint8_t ff7f[2] = {0xff, 0x7f};
  const uint8_t zero80[2] = {0x00, 0x80};
  EXPECT_EQ(zob_get_signed_le16(ff7f), 32767);
  EXPECT_EQ(zob_get_signed_le16(zero80), -32768);
  const uint8_t all_ones[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(zob_get_signed_be32(all_ones), -1);
  EXPECT_EQ(zob_get_signed_le64(all_ones), -1);
  // The 32-bit result is widened with zeros, not with copies of its top bit.
  EXPECT_EQ(zob_get_le32(all_ones), 0xffffffffu);
}

TEST(ByteOrderTest, WritersRoundTrip) {
  struct row {
    void (*put)(uint64_t, void *);
    uint64_t (*get)(const void *);
    int size;
    bool big;
  };
  const row rows[] = {
      {zob_put_be16, zob_get_be16, 2, true},  {zob_put_le16, zob_get_le16, 2, false},
      {zob_put_be32, zob_get_be32, 4, true},  {zob_put_le32, zob_get_le32, 4, false},
      {zob_put_be64, zob_get_be64, 8, true},  {zob_put_le64, zob_get_le64, 8, false},
  };
  const uint64_t value = 0x1122334455667788ull;
  for (const row &r : rows) {
    uint8_t buf[10];
    memset(buf, 0xee, sizeof buf);
    r.put(value, buf);
    // Shifting a 64-bit value by 64 is undefined, so the full width needs its own case. For two
    // bytes the mask keeps 0x7788.
    uint64_t mask = r.size == 8 ? ~0ull : (1ull << (8 * r.size)) - 1;
    EXPECT_EQ(r.get(buf), value & mask);
    EXPECT_EQ(buf[r.size], 0xee) << "wrote past the field";
    // A reader and writer that both swapped the order would still round-trip; looking at where
    // 0x88 lands rules that out.
    uint8_t lsb = r.big ? buf[r.size - 1] : buf[0];
    EXPECT_EQ(lsb, 0x88);
  }
}

TEST(ByteOrderTest, NBitValues) {
  uint8_t buf[12];
  zob_put_bits(0x1234, buf, 16, true);
  EXPECT_EQ(buf[0], 0x12);
  EXPECT_EQ(buf[1], 0x34);
  zob_put_bits(0x1234, buf, 16, false);
  EXPECT_EQ(buf[0], 0x34);
  EXPECT_EQ(buf[1], 0x12);

  for (int bits = 8; bits <= 64; bits += 8) {
    for (bool big : {false, true}) {
      uint64_t v = 0x0102030405060708ull;
      uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
      zob_put_bits(v, buf, bits, big);
      EXPECT_EQ(zob_get_bits(buf, bits, big), v & mask) << bits << big;
    }
  }
  // Bytes beyond the eighth are zero.
  memset(buf, 0xee, sizeof buf);
  // 80 bits are ten bytes while the value has only eight, so bytes 8 and 9 are cleared and byte 10
  // keeps its 0xee.
  zob_put_bits(0x0102030405060708ull, buf, 80, false);
  EXPECT_EQ(buf[0], 0x08);
  EXPECT_EQ(buf[7], 0x01);
  EXPECT_EQ(buf[8], 0);
  EXPECT_EQ(buf[9], 0);
  EXPECT_EQ(buf[10], 0xee);
}

TEST(ByteOrderDeathTest, NBitValuesMustBeWholeBytes) {
  uint8_t buf[8] = {};
  // The call ends the process, so it runs in a child whose exit code and error output are matched.
  // Neither 12 nor 7 is a multiple of 8.
  EXPECT_EXIT(zob_put_bits(1, buf, 12, true), testing::ExitedWithCode(1),
              "ZOB 1.0 internal error, aborting at zob/libzob line 812 in zob_put_bits\n\n"
              "ZOB: Please report this bug.\n\n");
  EXPECT_EXIT(zob_get_bits(buf, 7, false), testing::ExitedWithCode(1),
              "aborting at zob/libzob line 833 in zob_get_bits");
}

TEST(ByteOrderTest, Leb128) {
  struct row {
    std::vector<uint8_t> bytes;
    uint64_t unsigned_value;
    int64_t signed_value;
    uint32_t length;
  };
  // Each byte adds seven bits, lowest first, and bit 0x40 of the last byte is the sign for the
  // signed reader. So 0x80 0x7f is 0x7f << 7 = 16256 unsigned, and 16256 - 16384 = -128 signed. In
  // a ten-byte number the last group is shifted by 63, so only its lowest bit still fits.
  const row rows[] = {
      {{0xe5, 0x8e, 0x26}, 624485, 624485, 3},
      {{0x7f}, 127, -1, 1},
      {{0x00}, 0, 0, 1},
      {{0x80, 0x7f}, 0x3f80, -128, 2},
      {{0x02}, 2, 2, 1},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, ~0ull, -1, 10},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, 0x8000000000000000ull,
       INT64_MIN, 10},
  };
  for (const row &r : rows) {
    uint32_t length = 0;
    EXPECT_EQ(zob_read_uleb128(nullptr, r.bytes.data(), &length), r.unsigned_value);
    EXPECT_EQ(length, r.length);
    EXPECT_EQ(zob_read_sleb128(nullptr, r.bytes.data(), &length), r.signed_value);
    EXPECT_EQ(length, r.length);
    const uint8_t *end = r.bytes.data() + r.bytes.size();
    EXPECT_EQ(zob_safe_read_uleb128(nullptr, r.bytes.data(), &length, end), r.unsigned_value);
    EXPECT_EQ(zob_safe_read_sleb128(nullptr, r.bytes.data(), &length, end), r.signed_value);
    EXPECT_EQ(length, r.length);
  }
}

TEST(ByteOrderTest, Leb128NeverPassesItsBounds) {
  // Continuation bits all the way: the unbounded reader stops after ten
  // bytes, the bounded one at its end, and neither shifts past 64 bits.
  std::vector<uint8_t> bytes(16, 0xff);
  uint32_t length = 0;
  zob_read_uleb128(nullptr, bytes.data(), &length);
  EXPECT_EQ(length, 10u);
  zob_read_sleb128(nullptr, bytes.data(), &length);
  EXPECT_EQ(length, 10u);

  auto *heap = static_cast<uint8_t *>(malloc(3));
  memset(heap, 0x81, 3);
  // Each 0x81 carries the value 1 and asks for another byte, giving 1 + 128 + 16384. The block is
  // exactly three bytes long, so a memory checker would notice a fourth read.
  EXPECT_EQ(zob_safe_read_uleb128(nullptr, heap, &length, heap + 3), 1u | 1u << 7 | 1u << 14);
  EXPECT_EQ(length, 3u);
  // An empty range reads nothing and gives 0 with length 0.
  EXPECT_EQ(zob_safe_read_sleb128(nullptr, heap, &length, heap), 0);
  EXPECT_EQ(length, 0u);
  free(heap);
}

TEST(ByteOrderTest, Log2) {
  const uint64_t inputs[] = {0, 1, 2, 3, 4, 5, 8, 9, 1ull << 40, (1ull << 63) + 1};
  // The result is rounded up: 5 needs 3 and 9 needs 4. Zero is defined as 0, and one past 2^63
  // gives 64.
  const uint32_t expected[] = {0, 0, 1, 2, 2, 3, 3, 4, 40, 64};
  for (size_t i = 0; i < sizeof inputs / sizeof inputs[0]; i++)
    EXPECT_EQ(zob_log2(inputs[i]), expected[i]) << inputs[i];
}

TEST(HeapTest, OverflowingArraysFailSoftly) {
  zob_set_error(zob_err_ok);
  // 2^33 times 2^31 is 2^64, which wraps to 0; an unchecked product would ask for nothing and
  // appear to succeed.
  EXPECT_EQ(zob_alloc_heap_array(1ull << 33, 1ull << 31), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_out_of_memory);
  zob_set_error(zob_err_ok);
  EXPECT_EQ(zob_alloc_heap_zeroed_array(1ull << 33, 1ull << 31), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_out_of_memory);
  zob_set_error(zob_err_ok);
  EXPECT_EQ(zob_resize_heap_array(nullptr, 1ull << 40, 1ull << 40), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_out_of_memory);

  // A zero size with a large count asks for nothing, without an error.
  zob_set_error(zob_err_ok);
  free(zob_alloc_heap_array(1ull << 40, 0));
  EXPECT_EQ(zob_get_error(), zob_err_ok);

  auto *block = static_cast<uint8_t *>(zob_alloc_heap_zeroed(100));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 100; i++) EXPECT_EQ(block[i], 0);
  // Resizing may move the block, so only the returned pointer may be used afterwards.
  block = static_cast<uint8_t *>(zob_resize_heap(block, 1000));
  ASSERT_NE(block, nullptr);
  block = static_cast<uint8_t *>(zob_resize_heap_or_free(block, 0));
  ASSERT_NE(block, nullptr);  // still a block to free, never freed twice
  free(block);
}

}  // namespace
