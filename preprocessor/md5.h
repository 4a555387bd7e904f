// MD5 message digests: a streaming state, whole buffers and whole streams.
// Saved file entries name file contents by this digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct md5_state {
  uint32_t a, b, c, d;
  uint32_t count_low, count_high;  // bytes processed, carried into the high word
  uint32_t waiting;
  alignas(4) unsigned char buffer[128];
};

void md5_begin(md5_state *state);
void md5_feed(const void *data, std::size_t length, md5_state *state);
// length is a multiple of 64.
void md5_blocks(const void *data, std::size_t length, md5_state *state);
void md5_end(md5_state *state, unsigned char out[16]);
// The chaining words as they stand, without padding.
void md5_digest_of(const md5_state *state, unsigned char out[16]);
void md5_of_bytes(const void *data, std::size_t length, unsigned char out[16]);
// 0, or 1 when the stream reports a read error.
int md5_of_stream(std::FILE *stream, unsigned char out[16]);
