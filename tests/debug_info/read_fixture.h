// Inputs of the reader tests: small COFF objects with symbolic debugging
// entries written byte by byte, stabs pairs assembled from data
// directives, and the descriptor and symbol table a reader is given.
#pragma once

#include <string>
#include <vector>

#include "quarrix/debug_info/debug_model.h"
#include "tests/ostrel/ostrel_inputs.h"
#include "tests/support/test_support.h"
#include "zob/zob.h"

namespace read_fixture {

// The aux entry of a function symbol: its size in bytes.
std::string coff_function_aux(uint32_t size);
// The aux entry of a tag or member: tag index, size, end index.
std::string coff_tag_aux(uint32_t tag_index, uint16_t size, uint32_t end_index);
// The aux entry of an array: its dimensions.
std::string coff_array_aux(uint16_t size, std::vector<uint16_t> dimensions);

// The object with a function, its ".bf"/".ef" pair, a local and three
// line numbers; `with_main` false leaves the function symbol out.
ostrel_inputs::coff_object c_object(bool with_main = true);

// One stabs entry of a data-directive stab section: string offset, type,
// desc, value.
struct stab {
  std::string string;  // added to the current string block
  unsigned type;
  unsigned desc;
  unsigned long value;
  long strx = -1;  // when set, the string index written instead
};
// Fixture A: a unit named by two N_SO entries, a typedef, the entries given,
// a function with two lines, its end and the unit's end; and what ostrel -g
// prints for it.
std::vector<stab> fixture_a(std::vector<stab> extra = {});
extern const char *const fixture_a_body;

// Assembler text of a ".stab"/".stabstr" pair (section names can be
// changed) holding one unit: a header entry and the entries given.
std::string stabs_assembly(const std::vector<stab> &entries, bool coff_flags = false,
                           const std::string &entry_section = ".stab",
                           const std::string &string_section = ".stabstr",
                           const std::string &entry_tail = "");
// An object assembled by clang from assembler text, for i686-linux,
// i686-w64-mingw32 or powerpc-linux.
std::string assemble(const testsupport::scratch_dir &dir, const std::string &name,
                     const std::string &text, const char *target = "i686-linux");

// An opened object and its symbol table; closed when the value goes.
struct opened_object {
  zob *file = nullptr;
  std::vector<zob_symbol *> symbols;  // null-terminated
  explicit opened_object(const std::string &path, const char *target = nullptr);
  ~opened_object();
  opened_object(const opened_object &) = delete;
  opened_object &operator=(const opened_object &) = delete;
  long count() const { return static_cast<long>(symbols.size()) - 1; }
};

// The C-like (or tags) text of a model.
std::string print_model(debug_info_handle *info, zob *file, zob_symbol **symbols, bool tags);

}  // namespace read_fixture
