// Files opened through the library for the DWARF tests, their symbols, and
// the lookups asked of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/zob_messages.h"
#include "zob/debug/dwarf_internal.h"

namespace dwarftest {

// The library's messages of one test.
using message_capture = testsupport::zob_message_recorder;
inline std::string &messages() { return message_capture::text(); }

// The strings are copies, so an answer stays valid after later lookups and after the file is
// closed.
struct answer {
  bool found = false;
  std::string file;  // "" for none
  std::string function;
  uint32_t line = 0;
  uint32_t discriminator = 0;
};

inline std::string text_or_empty(const char *text) { return text != nullptr ? text : ""; }

// A file opened for reading with its symbol table and its lookup state.
struct opened_file {
  zob *z = nullptr;
  std::vector<zob_symbol *> symbols;
  zob_dwarf_lookup_state *state = nullptr;

  // A failure to open is recorded but doesn't stop the test: symbols stays empty and z may be
  // null, so callers that go on to use z must check it.
  explicit opened_file(const std::string &path) {
    z = zob_open_read(path.c_str(), nullptr);
    if (z == nullptr || !zob_recognize(z, zob_format_object)) {
      ADD_FAILURE() << "cannot open " << path;
      return;
    }
    int64_t size = z->target->symbol_table_size(z);
    if (size > 0) {
      // The size is in bytes, and one slot is added: with 8-byte pointers, 40 bytes give 6 slots,
      // all null before the table is filled.
      symbols.resize(static_cast<size_t>(size) / sizeof(zob_symbol *) + 1);
      int64_t count = z->target->fill_symbol_table(z, symbols.data());
      // One slot past the count is kept for the end of the table, so 4 symbols leave 5 entries; a
      // count of zero or an error leaves a single entry.
      symbols.resize(count > 0 ? static_cast<size_t>(count) + 1 : 1);
    } else {
      symbols.assign(1, nullptr);
    }
  }
  // The state is released while z is still open, because the release takes both.
  ~opened_file() {
    if (z == nullptr) return;
    _zob_dwarf_release(z, &state);
    zob_close(z);
  }
  // A copy would release the same state and close the same z a second time.
  opened_file(const opened_file &) = delete;
  opened_file &operator=(const opened_file &) = delete;

  // The first match in table order wins. A missing name fails the test and gives null, which
  // at_symbol and symbol_line turn into an empty answer.
  zob_symbol *symbol(const std::string &name) const {
    for (zob_symbol *s : symbols)
      if (s != nullptr && s->name != nullptr && name == s->name) return s;
    ADD_FAILURE() << "no symbol " << name;
    return nullptr;
  }
  zob_symbol **table() { return symbols.data(); }

  answer at(zob_section *section, uint64_t offset) {
    answer a;
    const char *file = nullptr, *function = nullptr;
    // The state goes by address: the first lookup fills it in and later ones on this file reuse
    // it.
    a.found = _zob_dwarf_find_address_line(z, zob_dwarf_standard_sections, section, table(),
                                           offset, &file, &function, &a.line, &a.discriminator,
                                           0, &state);
    a.file = text_or_empty(file);
    a.function = text_or_empty(function);
    return a;
  }
  // The answer for the address of a symbol plus a distance.
  answer at_symbol(const std::string &name, uint64_t distance = 0) {
    zob_symbol *s = symbol(name);
    if (s == nullptr) return {};
    return at(s->section, s->value + distance);
  }
  answer symbol_line(const std::string &name) {
    answer a;
    zob_symbol *s = symbol(name);
    if (s == nullptr) return a;
    const char *file = nullptr;
    a.found = _zob_dwarf_find_symbol_line(z, table(), s, &file, &a.line, nullptr, 0, &state);
    a.file = text_or_empty(file);
    return a;
  }
};

inline bool ends_with(const std::string &text, const std::string &tail) {
  // The size test comes first, since the subtraction would wrap for a text shorter than the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace dwarftest
