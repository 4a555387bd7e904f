// The byte-order readers and writers shared by the ELF tools.
#include <gtest/gtest.h>

#include <cstring>

#include "quarrix/elfcomm/elfcomm.h"

namespace {

// The values all differ, so a swapped or repeated byte changes the result. The last has its top
// bit set, which lands in the highest bit of the 8-byte little-endian read.
const unsigned char bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};

struct read_case {
  int size;
  std::uint64_t little;
  std::uint64_t big;
};

// The row for size n must stay at index n - 1, because the write test looks it up that way.
const read_case read_cases[] = {
    {1, 0x01, 0x01},
    {2, 0x0201, 0x0102},
    {3, 0x030201, 0x010203},
    {4, 0x04030201, 0x01020304},
    {5, 0x0504030201, 0x0102030405},
    {6, 0x060504030201, 0x010203040506},
    {7, 0x07060504030201, 0x01020304050607},
    {8, 0x8807060504030201, 0x0102030405060788},
};

TEST(FieldAccess, ReadsEverySizeInBothOrders) {
  for (const read_case &c : read_cases) {
    EXPECT_EQ(elf_read_field_le(bytes, c.size), c.little) << "size " << c.size;
    EXPECT_EQ(elf_read_field_be(bytes, c.size), c.big) << "size " << c.size;
  }
}

TEST(FieldAccess, WritesEveryWritableSizeInBothOrders) {
  for (int size : {1, 2, 3, 4, 8}) {
    const read_case &c = read_cases[size - 1];
    // One byte longer than the largest write, so out[size] is a guard even for size 8. The fill
    // value 0xee does not occur in bytes.
    unsigned char out[9];
    std::memset(out, 0xee, sizeof out);
    elf_write_field_le(out, c.little, size);
    EXPECT_EQ(std::memcmp(out, bytes, size), 0) << "little-endian size " << size;
    EXPECT_EQ(out[size], 0xee) << "wrote past size " << size;
    std::memset(out, 0xee, sizeof out);
    elf_write_field_be(out, c.big, size);
    EXPECT_EQ(std::memcmp(out, bytes, size), 0) << "big-endian size " << size;
    EXPECT_EQ(out[size], 0xee) << "wrote past size " << size;
  }
  // Only the low bytes of a wider value are stored.
  unsigned char out[2];
  elf_write_field_le(out, 0x123456, 2);
  EXPECT_EQ(out[0], 0x56);
  EXPECT_EQ(out[1], 0x34);
}

struct signed_case {
  std::vector<unsigned char> data;
  std::int64_t value;
};

TEST(FieldAccess, SignedReadsExtendSizesOneToFour) {
  // The signed reader takes its byte order from this global function pointer, so it is set before
  // the calls and put back to little-endian at the end for later tests.
  elf_read_field = elf_read_field_le;
  const signed_case cases[] = {
      {{0xff}, -1},
      {{0x7f}, 127},
      {{0x00, 0x80}, -32768},
      {{0xfe, 0xff, 0xff}, -2},
      {{0xff, 0xff, 0xff, 0x7f}, 0x7fffffff},
      {{0x00, 0x00, 0x00, 0x80}, -2147483648LL},
      // Wider fields come back unchanged.
      {{0xff, 0xff, 0xff, 0xff, 0xff}, 0xffffffffffLL},
  };
  for (const signed_case &c : cases) {
    EXPECT_EQ(elf_read_field_signed(c.data.data(), static_cast<int>(c.data.size())), c.value)
        << "size " << c.data.size();
  }
  elf_read_field = elf_read_field_be;
  const unsigned char be[] = {0xff, 0xfe};
  EXPECT_EQ(elf_read_field_signed(be, 2), -2);
  elf_read_field = elf_read_field_le;
}

// high is the more significant half, not the first four bytes: in little-endian order it comes
// from 05 06 07 88 and reads as 0x88070605.
TEST(FieldAccess, SixtyFourBitHalvesFollowTheCurrentOrder) {
  std::uint64_t high, low;
  elf_read_field = elf_read_field_be;
  elf_read_field_64(bytes, &high, &low);
  EXPECT_EQ(high, 0x01020304u);
  EXPECT_EQ(low, 0x05060788u);
  elf_read_field = elf_read_field_le;
  elf_read_field_64(bytes, &high, &low);
  EXPECT_EQ(high, 0x88070605u);
  EXPECT_EQ(low, 0x04030201u);
}

// EXPECT_DEATH runs its statement in a child process, so the exit does not stop the test program.
TEST(FieldAccessDeathTest, UnhandledSizesEndTheProcess) {
  unsigned char out[16] = {};
  EXPECT_DEATH(elf_read_field_le(bytes, 0), "Error: Unhandled data length: 0");
  EXPECT_DEATH(elf_read_field_be(bytes, 9), "Error: Unhandled data length: 9");
  EXPECT_DEATH(elf_read_field_signed(bytes, 12), "Unhandled data length: 12");
  // These sizes can be read but not written, which is why the write test leaves them out.
  for (int size : {5, 6, 7}) {
    EXPECT_DEATH(elf_write_field_le(out, 0, size), "Unhandled data length: " + std::to_string(size));
    EXPECT_DEATH(elf_write_field_be(out, 0, size), "Unhandled data length: " + std::to_string(size));
  }
}

}  // namespace
