/*
 * Checks that MD5 digests agree whichever way the bytes arrive: as one buffer, in pieces between
 * md5_begin and md5_end, or from a stdio stream. Known digests anchor the one-call route, whose
 * results then serve as the expected values for the other two. Digests are compared as lowercase
 * hex text, so a failure prints both values readably.
 */
#include "preprocessor/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Two digits and the terminator fill the three chars of pair. The zero padding matters: byte 0x0a
// must give "0a", or the text would fall short of 32 characters.
std::string hex(const unsigned char digest[16]) {
  std::string out;
  char pair[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

std::string digest_of(const std::string &text) {
  unsigned char out[16];
  md5_of_bytes(text.data(), text.size(), out);
  return hex(out);
}

TEST(Md5Digest, PublishedTestSuite) {
  struct Case {
    const char *input, *digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case &c : cases) EXPECT_EQ(digest_of(c.input), c.digest) << '"' << c.input << '"';
}

// Every split of the input, at any alignment, must give the digest of the whole.
TEST(Md5Digest, PiecesGiveTheSameDigest) {
  std::mt19937 random(7);
  std::vector<unsigned char> data(5000);
  for (auto &byte : data) byte = random() & 0xff;
  unsigned char whole[16];
  md5_of_bytes(data.data(), data.size(), whole);
  // The sizes sit on both sides of one and two 64-byte blocks, where the bytes left over between
  // calls change; 1000 covers 15 blocks and 40 bytes.
  for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u}) {
    // Offset 0 makes the first feed an empty one, which must leave the state unchanged; 1 and 2
    // leave a partly filled block before the pieces begin.
    for (std::size_t offset : {0u, 1u, 2u}) {
      md5_state state;
      md5_begin(&state);
      md5_feed(data.data(), offset, &state);
      for (std::size_t at = offset; at < data.size(); at += piece) {
        std::size_t length = std::min(piece, data.size() - at);
        md5_feed(data.data() + at, length, &state);
      }
      unsigned char out[16];
      md5_end(&state, out);
      EXPECT_EQ(hex(out), hex(whole)) << "pieces of " << piece << " after " << offset;
    }
  }
}

TEST(Md5Digest, PiecesOfEverySizeUpToTwoBlocks) {
  std::string data;
  // 777 bytes are 12 blocks and 9 bytes. As 37 is odd, the byte values repeat only after 256
  // bytes, so neighbouring blocks differ and a swapped or repeated one would show.
  for (int i = 0; i < 777; ++i) data += char(i * 37 + 11);
  std::string whole = digest_of(data);
  for (std::size_t piece = 1; piece <= 130; ++piece) {
    md5_state state;
    md5_begin(&state);
    for (std::size_t at = 0; at < data.size(); at += piece)
      md5_feed(data.data() + at, std::min(piece, data.size() - at), &state);
    unsigned char out[16];
    md5_end(&state, out);
    EXPECT_EQ(hex(out), whole) << "pieces of " << piece;
  }
}

TEST(Md5Digest, StreamsOfBlockSizes) {
  for (std::size_t size : {0u, 4095u, 4096u, 4097u, 12288u}) {
    std::string data(size, 'x');
    for (std::size_t i = 0; i < size; ++i) data[i] = char('a' + i % 26);
    std::FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    std::fwrite(data.data(), 1, data.size(), stream);
    // C requires a repositioning call between writing a stream and reading it; this one also
    // returns to the first byte.
    std::rewind(stream);
    unsigned char out[16];
    EXPECT_EQ(md5_of_stream(stream, out), 0);
    EXPECT_EQ(hex(out), digest_of(data)) << size << " bytes";
    std::fclose(stream);
  }
}

TEST(Md5Digest, StreamReadErrorGivesOne) {
  std::FILE *stream = std::fopen("/dev/null", "w");  // reading a write-only stream fails
  ASSERT_NE(stream, nullptr);
  unsigned char out[16];
  EXPECT_EQ(md5_of_stream(stream, out), 1);
  std::fclose(stream);
}

// With nothing fed, the state still holds MD5's starting words, written low byte first: 0x67452301
// comes out as 01234567. No padding is processed, so this differs from the digest of empty input.
TEST(Md5Digest, DigestOfIsTheChainingWords) {
  md5_state state;
  md5_begin(&state);
  unsigned char out[16];
  md5_digest_of(&state, out);
  EXPECT_EQ(hex(out), "0123456789abcdeffedcba9876543210");
}

}  // namespace
