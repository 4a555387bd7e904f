// Core files built byte by byte: a file header, a NOTE segment holding the
// notes given, then the other segments, each with its own bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace coretest {

struct note {
  std::string name;  // without its terminator; empty for a name size of 0
  uint32_t type = 0;
  std::string desc;
  int64_t name_size = -1;  // the size written, when not name + terminator
  int64_t desc_size = -1;  // the size written, when not that of desc
};

struct segment {
  uint32_t type = 1;
  uint32_t flags = 4;
  uint32_t vaddr = 0;
  uint32_t filesz = 0;
  uint32_t memsz = 0;
  uint32_t align = 0x1000;
};

struct core_file {
  uint16_t machine = 3;
  uint16_t type = 4;
  uint32_t entry = 0;
  bool big = false;
  std::vector<note> notes;  // none: no NOTE segment
  std::vector<segment> segments;

  std::string bytes;
  std::vector<uint32_t> desc_offsets;     // of each note's descriptor
  std::vector<uint32_t> segment_offsets;  // of each segment of `segments`

  const std::string &build();
  void put16(uint32_t offset, uint32_t value);
  void put32(uint32_t offset, uint32_t value);
  uint32_t get32(uint32_t offset) const;
};

// Little-endian words of a descriptor.
std::string le32(uint32_t value);
std::string le16(uint32_t value);
// `text` padded with NULs (or cut) to `size` bytes.
std::string fixed(const std::string &text, std::size_t size);

// The i386 process-status note (144 bytes) and process-information note
// (124 bytes) of a Linux core.
std::string i386_prstatus(uint16_t signal, uint32_t pid);
std::string i386_prpsinfo(uint32_t pid, const std::string &program, const std::string &command);

}  // namespace coretest
