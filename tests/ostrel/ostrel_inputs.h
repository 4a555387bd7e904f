// Inputs of the ostrel tests written byte by byte: S-records, symbol
// S-records, Intel hex, small i386 COFF objects, short import-library
// members and archives of them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ostrel_inputs {

// One S1/S2/S3 data record (by the address width) with its checksum.
std::string srec_data(uint32_t address, const std::vector<uint8_t> &bytes);
// The S0 header, the given records and an S9/S8/S7 start record.
std::string srec_file(const std::vector<std::string> &records, uint32_t start = 0);
// A symbol S-record file: the symbol list, then the records.
std::string symbolsrec_file(const std::vector<std::pair<std::string, uint32_t>> &symbols,
                            const std::vector<std::string> &records);

// Intel hex records; an extended linear address record precedes data above
// 64 KiB.
std::string ihex_data(uint32_t address, const std::vector<uint8_t> &bytes);
std::string ihex_file(const std::vector<std::string> &records);

// Bytes 0, 1, 2, ... count-1.
std::vector<uint8_t> counting_bytes(size_t count, uint8_t first = 0);

// A common-format archive; member names are given as stored ("a.srec/").
struct member {
  std::string name;
  std::string data;
};
std::string archive(const std::vector<member> &members);

// An i386 COFF object: its sections' contents right after the section
// table, then the symbol entries (18 bytes each, aux entries among them)
// and the string table.
struct coff_section {
  std::string name;  // at most 8 bytes
  uint32_t characteristics = 0x60000020;
  std::string contents;
  uint32_t virtual_size = 0;
  std::string relocs = {};  // 10 bytes each, after the contents
  std::string lines = {};   // 6 bytes each, after the relocations
};
struct coff_object {
  std::vector<coff_section> sections;
  std::vector<std::string> symbols;
  std::string strings;  // after the length word
  std::string bytes() const;
};
std::string coff_symbol(const char *name, uint32_t value, int16_t section, uint16_t type,
                        uint8_t storage_class, uint8_t aux_count = 0);
std::string coff_file_aux(const char *name);
// The aux entry of a function's ".bf": its first line.
std::string coff_block_aux(uint16_t line);
std::string coff_reloc(uint32_t address, uint32_t symbol_index, uint16_t type);
// A line-number entry: line 0 names a function symbol, others an address.
std::string coff_line(uint32_t symbol_or_address, uint16_t line);
std::string coff_section_aux(uint32_t length, uint32_t checksum, uint8_t selection);

// A short import-library member for i386: import type (0 code, 1 data),
// name type (0 ordinal, 1 name, 2 without prefix, 3 undecorated).
std::string import_member(unsigned import_type, unsigned name_type, const std::string &symbol,
                          const std::string &dll, uint16_t ordinal_or_hint = 0);

}  // namespace ostrel_inputs
