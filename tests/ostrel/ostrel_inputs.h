// Inputs of the ostrel tests written byte by byte: S-records, symbol
// S-records, Intel hex and archives of them.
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

}  // namespace ostrel_inputs
