// Inputs for the ELF display tests: objects and links made with clang and
// ld.lld for several machines, archives built byte by byte, and the file
// header text the display must print for a given file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace hdrscope_test {

// clang --target=TRIPLE -c -fintegrated-as of a small C source; "" after a
// test failure.
std::string compile_for(const testsupport::scratch_dir &dir, std::string_view triple, std::string_view name);

// clang --target=TRIPLE -c -fintegrated-as of the given source (its name's
// extension picks the language) with the flags; "" after a test failure.
std::string compile_source(const testsupport::scratch_dir &dir, std::string_view triple, std::string_view name,
                           std::string_view source, const std::vector<std::string> &flags = {});

// ld.lld with the given arguments; "" after a test failure.
std::string link(const testsupport::scratch_dir &dir, std::string_view out, const std::vector<std::string> &args);

// The fields of a file header, decoded here independently of the program.
struct header_fields {
  unsigned char ident[16];
  std::uint64_t type, machine, version, entry, phoff, shoff, flags;
  std::uint64_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
header_fields decode_header(const std::string &bytes);

// The "ELF Header:" block for a file whose class, data, OS/ABI, type and
// machine texts and decoded flags are given; numbers come from the bytes.
struct header_texts {
  std::string class_text, data_text, osabi_text, type_text, machine_text, flags_text;
};
std::string expected_header(const std::string &bytes, const header_texts &texts,
                            const std::string &counts_suffix_phnum = "", const std::string &counts_suffix_shnum = "",
                            const std::string &counts_suffix_shstrndx = "");

// One member of an archive built byte by byte.
struct member {
  std::string name;  // as written in the header's name field (up to 16)
  std::string data;  // stored after the header (nothing for thin members)
  std::uint64_t size_field;  // the size written in the header
};

// "!<arch>\n" or "!<thin>\n" then each member's 60-byte header and data,
// each padded to an even offset.
std::string archive_bytes(bool thin, const std::vector<member> &members);

// A header with the given name, size text and the "`\n" trailer.
std::string member_header(std::string_view name, std::uint64_t size);

// A symbol index member: 4-byte big-endian count, offsets and names.
std::string symbol_index(const std::vector<std::uint32_t> &offsets, const std::vector<std::string> &names);

}  // namespace hdrscope_test
