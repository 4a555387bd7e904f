// Inputs of the symtell tests, made once per test program in one folder,
// and a run of the lister in that folder with the C collation.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace symtell_inputs {

// The C file of most tests: an undefined function h, an initialised
// global g, a static s and two functions f and start.  h is called on
// line 5, f starts on line 4.
extern const char *const c_source;

struct input_files {
  testsupport::scratch_dir dir;
  std::string elf_object;     // t.o, with DWARF 4
  std::string coff_object;    // t.obj
  std::string other_object;   // u.o: another unit, for archives
  std::string coff_data;      // d.obj: two arrays in .data
  std::string cxx_object;     // c.o
  std::string shared_object;  // lib.so: calls the external function ext
  std::string srec_file;      // d.srec, written by the library
};

// Built on first use; the files live until the test program ends.
const input_files &inputs();

// Runs build/bin/symtell in the inputs' folder with LC_ALL=C.
testsupport::run_result symtell(const std::vector<std::string> &args);

// A file's own ELF symbol table, read byte by byte: name -> (value, size).
struct elf_symbol_fields {
  uint32_t value;
  uint32_t size;
  unsigned type;  // the low four bits of the info byte
};
std::map<std::string, elf_symbol_fields> elf_symbols(const std::string &path);
// The named symbols in table order, without section and file symbols.
std::vector<std::string> elf_symbol_order(const std::string &path);

// The raw size of a COFF object's section.
uint32_t coff_section_size(const std::string &path, const std::string &name);

// Little-endian fields of a file's bytes; 0 past the end.
uint32_t le32(const std::string &bytes, size_t at);
uint32_t le16(const std::string &bytes, size_t at);

// "%08x"
std::string hex8(uint32_t value);

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string &text);

}  // namespace symtell_inputs
