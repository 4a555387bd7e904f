// The MD5 compression function and this implementation's buffering rules.
#include "preprocessor/md5.h"

#include <cstring>

namespace {

// Computes MD5 digests by folding 64-byte blocks into four chaining words. A state starts with
// md5_begin, takes input through md5_feed and finishes with md5_end, which pads and writes the
// digest; the buffer and stream helpers run that sequence themselves. Input that does not fill a
// block waits in the state's buffer uncounted, so md5_end adds the waiting bytes before it writes
// the length.
constexpr uint32_t round_constants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr unsigned char shifts[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// The initializer sets the first byte and leaves 63 zeros; 64 bytes is also the longest padding
// md5_end copies.
constexpr unsigned char fill_pattern[64] = {0x80};

uint32_t rotate_left(uint32_t value, unsigned count) {
  // count must stay within 1 to 31, since shifting a 32-bit value by 32 is undefined; the shift
  // table holds 4 to 23.
  return (value << count) | (value >> (32 - count));
}

uint32_t load_le32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le32(unsigned char *p, uint32_t value) {
  p[0] = value & 0xff;
  p[1] = (value >> 8) & 0xff;
  p[2] = (value >> 16) & 0xff;
  p[3] = value >> 24;
}

void compress_block(md5_state *state, const unsigned char *block) {
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) words[i] = load_le32(block + 4 * i);
  uint32_t a = state->a, b = state->b, c = state->c, d = state->d;
  for (unsigned i = 0; i < 64; ++i) {
    uint32_t mixed;
    unsigned word;
    // Within a round each formula visits all sixteen words once, because the multipliers are odd.
    // Step 17 takes word (5 * 17 + 1) % 16 = 6.
    switch (i / 16) {
      case 0: mixed = (b & c) | (~b & d); word = i; break;
      case 1: mixed = (d & b) | (~d & c); word = (5 * i + 1) % 16; break;
      case 2: mixed = b ^ c ^ d; word = (3 * i + 5) % 16; break;
      default: mixed = c ^ (b | ~d); word = (7 * i) % 16; break;
    }
    uint32_t next = b + rotate_left(a + mixed + round_constants[i] + words[word], shifts[(i / 16) * 4 + i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state->a += a;
  state->b += b;
  state->c += c;
  state->d += d;
}

void count_bytes(md5_state *state, std::size_t length) {
  uint64_t total = (uint64_t(state->count_high) << 32 | state->count_low) + length;
  state->count_low = uint32_t(total);
  state->count_high = uint32_t(total >> 32);
}

}  // namespace

void md5_begin(md5_state *state) {
  state->a = 0x67452301;
  state->b = 0xefcdab89;
  state->c = 0x98badcfe;
  state->d = 0x10325476;
  state->count_low = state->count_high = 0;
  state->waiting = 0;
}

// Compresses straight from data, so a caller's input must not overtake bytes still waiting in the
// buffer. A tail shorter than 64 bytes would be counted but not compressed.
void md5_blocks(const void *data, std::size_t length, md5_state *state) {
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  count_bytes(state, length);
  for (std::size_t at = 0; at + 64 <= length; at += 64) compress_block(state, bytes + at);
}

void md5_feed(const void *data, std::size_t length, md5_state *state) {
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  if (state->waiting != 0) {
    // Tops the buffer up to at most 128 bytes: with 60 waiting and 100 arriving, 68 are taken,
    // both blocks are compressed and 32 remain. If any input is left over, the buffer is therefore
    // empty from here on.
    std::size_t take = length < 128 - state->waiting ? length : 128 - state->waiting;
    std::memcpy(state->buffer + state->waiting, bytes, take);
    state->waiting += uint32_t(take);
    if (state->waiting > 64) {
      uint32_t whole = state->waiting & ~63u;
      md5_blocks(state->buffer, whole, state);
      state->waiting &= 63;
      std::memmove(state->buffer, state->buffer + whole, state->waiting);
    }
    bytes += take;
    length -= take;
  }
  if (length > 64) {
    // The compression loads bytes one at a time, so alignment only decides
    // which of the two equivalent roads is taken.
    if (reinterpret_cast<std::uintptr_t>(bytes) % 4 == 0) {
      std::size_t whole = length & ~std::size_t(63);
      md5_blocks(bytes, whole, state);
      bytes += whole;
      length -= whole;
    } else {
      // Stops with 1 to 64 bytes left, so a complete block can stay waiting; md5_end copes with
      // that.
      while (length > 64) {
        std::memcpy(state->buffer, bytes, 64);
        md5_blocks(state->buffer, 64, state);
        bytes += 64;
        length -= 64;
      }
    }
  }
  if (length > 0) {
    std::memcpy(state->buffer + state->waiting, bytes, length);
    state->waiting += uint32_t(length);
  }
}

void md5_digest_of(const md5_state *state, unsigned char out[16]) {
  store_le32(out, state->a);
  store_le32(out + 4, state->b);
  store_le32(out + 8, state->c);
  store_le32(out + 12, state->d);
}

void md5_end(md5_state *state, unsigned char out[16]) {
  uint32_t waiting = state->waiting;
  count_bytes(state, waiting);
  // Padding ends 8 bytes short of a block boundary and is at least one byte: 55 waiting gives 1,
  // while 56 gives 64 and spills into a second block.
  uint32_t pad = waiting < 56 ? 56 - waiting : 120 - waiting;
  std::memcpy(state->buffer + waiting, fill_pattern, pad);
  // The bit length is the byte count times 8, low word first; the three bits shifted out of the
  // low word move into the high one.
  store_le32(state->buffer + waiting + pad, state->count_low << 3);
  store_le32(state->buffer + waiting + pad + 4, state->count_high << 3 | state->count_low >> 29);
  // The bit length is already written, so the count this adds no longer matters.
  md5_blocks(state->buffer, waiting + pad + 8, state);
  md5_digest_of(state, out);
}

void md5_of_bytes(const void *data, std::size_t length, unsigned char out[16]) {
  md5_state state;
  md5_begin(&state);
  md5_feed(data, length, &state);
  md5_end(&state, out);
}

int md5_of_stream(std::FILE *stream, unsigned char out[16]) {
  constexpr std::size_t block_size = 4096;
  static_assert(block_size % 64 == 0);
  unsigned char block[block_size];
  md5_state state;
  md5_begin(&state);
  for (;;) {
    std::size_t filled = 0;
    for (;;) {
      // fread may return short counts, so reads are gathered until the block is full or nothing
      // more arrives.
      std::size_t got = std::fread(block + filled, 1, block_size - filled, stream);
      filled += got;
      if (filled == block_size) break;
      if (got == 0) {
        // out is left unwritten on this path.
        if (std::ferror(stream)) return 1;
        break;
      }
    }
    if (filled < block_size) {
      md5_feed(block, filled, &state);
      break;
    }
    // Compressing directly keeps the input in order because the earlier blocks were full too,
    // leaving nothing waiting.
    md5_blocks(block, block_size, &state);
  }
  md5_end(&state, out);
  return 0;
}
