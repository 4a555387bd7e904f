// Reading a file's debugging information into the debugging model: the
// driver that tries stabs section pairs, stabs symbols, IEEE-695 and COFF
// symbolic information in turn, and the readers it hands them to.
#pragma once

#include <cstdint>

#include "quarrix/debug_info/debug_model.h"
#include "zob/zob.h"

// The model of the file's debugging information, or null when none was
// found (reported unless quiet) or a reader failed (the reader reports).
debug_info_handle *debug_read_file_info(zob *file, zob_symbol **symbols, long symbol_count,
                                        bool quiet);

struct stabs_section_pair {
  const char *entries;
  const char *strings;
};
extern const stabs_section_pair stabs_section_pairs[3];

// The ring of the last 16 stabs entries handed to the stabs reader, shown
// when the reader rejects one.
void saved_stabs_clear();
void saved_stabs_push(int type, int desc, uint64_t value, const char *string);
void saved_stabs_print();

// The stabs reader as the driver calls it; tests may put another in its
// place through debug_stabs_reader.
struct debug_stabs_reader_ops {
  void *(*begin)(debug_info_handle *info, zob *file, bool in_sections, zob_symbol **symbols,
                 long symbol_count);
  bool (*read_entry)(debug_info_handle *info, void *state, int type, int desc, uint64_t value,
                     const char *string);
  bool (*finish)(debug_info_handle *info, void *state);
};
extern const debug_stabs_reader_ops stabs_reader_ops;
extern const debug_stabs_reader_ops *debug_stabs_reader;

// COFF symbolic debugging information from the symbol table.
bool coff_read_debug_info(zob *file, zob_symbol **symbols, long symbol_count,
                          debug_info_handle *info);

// IEEE-695 records of a ".debug" section.
bool ieee_read_debug_info(debug_info_handle *info, zob *file, const uint8_t *contents,
                          uint64_t size);
