// What the traditional scanner and the traditional definitions share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct cpp_instance;
struct cpp_ident;

// A replacement block: 32-bit text length, 16-bit parameter number (0 ends the list), text.
struct trad_block {
  uint32_t length;
  uint16_t param;
  const unsigned char *text;
};

inline constexpr std::size_t trad_block_header = 6;

inline std::size_t trad_block_size(uint32_t length) { return (std::size_t{length} + 13) & ~std::size_t{7}; }

inline trad_block trad_read_block(const unsigned char *p) {
  trad_block block;
  std::memcpy(&block.length, p, sizeof block.length);
  std::memcpy(&block.param, p + 4, sizeof block.param);
  block.text = p + trad_block_header;
  return block;
}

// The body being defined: its parameters and the blocks saved so far.
struct trad_definition {
  std::vector<unsigned char> blocks;
  bool has_params = false;
};

void trad_out_reserve(cpp_instance *reader, std::size_t n);
bool trad_scan_definition(cpp_instance *reader, trad_definition *definition);
void trad_save_block(cpp_instance *reader, trad_definition *definition, uint32_t param);
