// Images the runweigh tests profile, built with clang and ld.lld.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace runweigh_inputs {

// main (call mid; call leaf), mid (call leaf; call helper), a local helper
// and leaf, 16 bytes each from 0x1000; .text is 0x40 long.
std::string fx_elf(const testsupport::scratch_dir &dir, const std::string &name = "fx.elf");
// The same four functions in C with DWARF 4 line information.
std::string fx_lines_elf(const testsupport::scratch_dir &dir);
// An image whose code is in "$CODE$" instead of ".text".
std::string code_section_elf(const testsupport::scratch_dir &dir);
// An image with data only.
std::string data_only_elf(const testsupport::scratch_dir &dir);
// A PE image of start, work and done; base given in lld-link's form, with
// or without a symbol table.
std::string fx_pe(const testsupport::scratch_dir &dir, const std::string &base, bool symbols);

}  // namespace runweigh_inputs

namespace runweigh_inputs {

// Two C files that each hold a static function named twin (a.c: fa calls
// it, b.c: fb calls it) and main calling fa and fb; DWARF 4 lines.
std::string twins_elf(const testsupport::scratch_dir &dir);

// The function ranges "[symtab_finalize] 0x..-0x..\tname" of a -d128 run,
// by name (a later range of the same name is name#2).
struct range {
  uint64_t low;
  uint64_t high;
};
std::map<std::string, range> symbol_ranges(const std::string &debug_output);

}  // namespace runweigh_inputs

namespace runweigh_inputs {

// f0 ... f<count-1>, 16 bytes each from 0x1000, each calling the next.
std::string chain_elf(const testsupport::scratch_dir &dir, int count);
// An ARM object with two functions in .text.
std::string arm_object(const testsupport::scratch_dir &dir);
// A dynamically linked program built with -pg whose own start-up runs the
// profiling run-time: mid is called 20000 times, leaf 40000.  Running it
// writes gmon.out in dir.  "" when it cannot be built.
std::string profiled_program(const testsupport::scratch_dir &dir);

}  // namespace runweigh_inputs
