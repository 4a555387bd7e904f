// Inputs of the address translator's tests, built with clang and the
// linkers in a scratch folder, and the ways of running the program on them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace pinpos_inputs {

// p.c, five lines; `f` starts on line 2 and its body is lines 3 and 4.
extern const char *const five_line_source;

// p.exe: p.c at -O0 with DWARF 4, linked with .text at 0x10000 and `f` as
// the entry point.
std::string five_line_program(const testsupport::scratch_dir &dir);

// in.exe: `square` inlined into `outer` (line 5) at -O2, `square`'s body
// on line 2; .text at 0x10000.
std::string inlining_program(const testsupport::scratch_dir &dir);

// The size of a section as the library reads it (0 when there is none).
uint64_t section_size(const std::string &path, const char *name);

// The address of each named symbol of a linked file, in hexadecimal with
// "0x", as the library reads the symbol table.
std::map<std::string, std::string> symbol_addresses(const std::string &path);

// The program run in the scratch folder, so that file names are bare.
testsupport::run_result pinpos(const testsupport::scratch_dir &dir,
                               const std::vector<std::string> &args,
                               const std::string &input = "");

// The program's path: the start of its messages.
const std::string &program_path();

// "0x10000\n0x10001\n..." for count addresses from first.
std::string address_lines(uint64_t first, unsigned count);

}  // namespace pinpos_inputs
