// Values of 16, 32, 64 and N bits in either byte order, and LEB128 numbers.
#include "zob/core/zob_internal.h"

namespace {

const uint8_t *bytes_of(const void *p) { return static_cast<const uint8_t *>(p); }
uint8_t *bytes_of(void *p) { return static_cast<uint8_t *>(p); }

// Works byte by byte, so p needs no alignment and the host's own byte order does not matter. The
// bytes 12 34 (hex) give 0x1234. n must not exceed 8, or the leading bytes are shifted out.
uint64_t get_be(const void *p, int n) {
  const uint8_t *b = bytes_of(p);
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | b[i];
  return v;
}

uint64_t get_le(const void *p, int n) {
  const uint8_t *b = bytes_of(p);
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | b[i];
  return v;
}

// Stores the low n bytes of v, starting from the last address; higher bits are dropped without
// notice, so negative values converted to unsigned are stored correctly too.
void put_be(uint64_t v, void *p, int n) {
  uint8_t *b = bytes_of(p);
  for (int i = n - 1; i >= 0; i--, v >>= 8) b[i] = static_cast<uint8_t>(v);
}

void put_le(uint64_t v, void *p, int n) {
  uint8_t *b = bytes_of(p);
  for (int i = 0; i < n; i++, v >>= 8) b[i] = static_cast<uint8_t>(v);
}

// Two's complement of the low `bits` bits, without signed overflow.
int64_t sign_extend(uint64_t v, int bits) {
  // Needs the bits above the field to be clear. For 16 bits, 0xfffe ^ 0x8000 is 0x7ffe, and
  // subtracting 0x8000 wraps to -2; 5 becomes 0x8005 and comes back as 5.
  const uint64_t sign = uint64_t{1} << (bits - 1);
  return static_cast<int64_t>((v ^ sign) - sign);
}

}  // namespace

uint64_t zob_get_be16(const void *p) { return get_be(p, 2); }
int64_t zob_get_signed_be16(const void *p) { return sign_extend(get_be(p, 2), 16); }
void zob_put_be16(uint64_t v, void *p) { put_be(v, p, 2); }
uint64_t zob_get_be32(const void *p) { return get_be(p, 4); }
int64_t zob_get_signed_be32(const void *p) { return sign_extend(get_be(p, 4), 32); }
void zob_put_be32(uint64_t v, void *p) { put_be(v, p, 4); }
uint64_t zob_get_be64(const void *p) { return get_be(p, 8); }
// A full 64-bit value has no higher bits to fill, so the cast alone gives the signed value.
int64_t zob_get_signed_be64(const void *p) { return static_cast<int64_t>(get_be(p, 8)); }
void zob_put_be64(uint64_t v, void *p) { put_be(v, p, 8); }

uint64_t zob_get_le16(const void *p) { return get_le(p, 2); }
int64_t zob_get_signed_le16(const void *p) { return sign_extend(get_le(p, 2), 16); }
void zob_put_le16(uint64_t v, void *p) { put_le(v, p, 2); }
uint64_t zob_get_le32(const void *p) { return get_le(p, 4); }
int64_t zob_get_signed_le32(const void *p) { return sign_extend(get_le(p, 4), 32); }
void zob_put_le32(uint64_t v, void *p) { put_le(v, p, 4); }
uint64_t zob_get_le64(const void *p) { return get_le(p, 8); }
int64_t zob_get_signed_le64(const void *p) { return static_cast<int64_t>(get_le(p, 8)); }
void zob_put_le64(uint64_t v, void *p) { put_le(v, p, 8); }

// Writes in big-endian order whatever the file's target is; a short write counts as failure.
bool _zob_write_be32(zob *z, uint64_t value) {
  uint8_t buffer[4];
  zob_put_be32(value, buffer);
  return zob_write(buffer, 4, z) == 4;
}

void zob_put_bits(uint64_t value, void *bytes, int bits, bool big_endian) {
  if (bits % 8 != 0) _zob_internal_abort("zob/libzob", 812, "zob_put_bits");
  uint8_t *b = bytes_of(bytes);
  const int n = bits / 8;
  for (int i = 0; i < n; i++) {
    const int index = big_endian ? n - 1 - i : i;
    // i counts from the least significant byte. Fields wider than 64 bits get zeros in the bytes
    // beyond the eighth, since shifting a 64-bit value by 64 or more is undefined.
    b[index] = i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0;
  }
}

uint64_t zob_get_bits(const void *bytes, int bits, bool big_endian) {
  if (bits % 8 != 0) _zob_internal_abort("zob/libzob", 833, "zob_get_bits");
  const uint8_t *b = bytes_of(bytes);
  const int n = bits / 8;
  uint64_t v = 0;
  // Goes from the most significant byte down in either order, so a field wider than 64 bits yields
  // its low 64 bits.
  for (int i = 0; i < n; i++) v = (v << 8) | b[big_endian ? i : n - 1 - i];
  return v;
}

namespace {

// Reads at most `limit` bytes; `end` (when not null) is never reached.
uint64_t read_leb128(const uint8_t *bytes, uint32_t *length, const uint8_t *end, bool is_signed,
                     bool *negative) {
  // Ten groups of seven bits cover 64 bits; nine would cover only 63.
  constexpr uint32_t limit = 10;
  uint64_t result = 0;
  uint32_t shift = 0;
  uint32_t n = 0;
  uint8_t byte = 0;
  // Running into end or the limit is not reported as an error: the value gathered so far is
  // returned, with the count of bytes used. An empty range gives 0 and length 0.
  while (n < limit && (end == nullptr || bytes + n < end)) {
    byte = bytes[n++];
    // Groups arrive lowest first: e5 8e 26 (hex) gives 0x65 + (0x0e << 7) + (0x26 << 14) = 624485.
    // At the tenth byte the shift is 63, so only its lowest bit is kept.
    if (shift < 64) result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) break;
  }
  if (length != nullptr) *length = n;
  *negative = is_signed && n != 0 && shift < 64 && (byte & 0x40) != 0;
  return result;
}

// Fills the bits above the last group with ones. The single byte 0x7f gives 0x7f with n = 1, and
// setting bits 7 and up makes it -1. The reader reports negative only while 7 * n is below 64,
// which keeps this shift defined.
int64_t finish_sleb(uint64_t result, uint32_t n, bool negative) {
  if (negative) result |= ~uint64_t{0} << (7 * n);
  return static_cast<int64_t>(result);
}

}  // namespace

uint64_t zob_read_uleb128(zob *, const uint8_t *bytes, uint32_t *length) {
  bool negative;
  return read_leb128(bytes, length, nullptr, false, &negative);
}

int64_t zob_read_sleb128(zob *, const uint8_t *bytes, uint32_t *length) {
  bool negative;
  uint32_t n;
  uint64_t result = read_leb128(bytes, &n, nullptr, true, &negative);
  // The count is read into a local first because the sign fill needs it even when the caller
  // passes null for length.
  if (length != nullptr) *length = n;
  return finish_sleb(result, n, negative);
}

uint64_t zob_safe_read_uleb128(zob *, const uint8_t *bytes, uint32_t *length,
                               const uint8_t *end) {
  bool negative;
  return read_leb128(bytes, length, end, false, &negative);
}

int64_t zob_safe_read_sleb128(zob *, const uint8_t *bytes, uint32_t *length, const uint8_t *end) {
  bool negative;
  uint32_t n;
  uint64_t result = read_leb128(bytes, &n, end, true, &negative);
  if (length != nullptr) *length = n;
  return finish_sleb(result, n, negative);
}

// Rounds up: 5 gives 3 and 8 gives 3, while 0 and 1 both give 0. Values above 2^63 give 64, where
// the bound on x stops the loop before an undefined shift.
uint32_t zob_log2(uint64_t n) {
  uint32_t x = 0;
  while (x < 64 && (uint64_t{1} << x) < n) x++;
  return x;
}
