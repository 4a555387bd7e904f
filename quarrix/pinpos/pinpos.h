// pinpos: the run state of the address translator and the steps of its job
// on one file.
#pragma once

#include <cstdint>

#include "zob/zob.h"

struct pinpos_state {
  // Flags from the options.
  bool addresses = false;
  bool basenames = false;
  bool demangle = false;
  bool functions = false;
  bool inlines = false;
  bool pretty_print = false;

  const char *executable = "a.out";
  const char *target = nullptr;
  const char *section_name = nullptr;

  // Address operands left after the options.
  char **next_address = nullptr;
  int addresses_left = 0;

  uint64_t address = 0;
  zob_symbol **symbols = nullptr;

  // The last lookup; the texts belong to the library.
  bool found = false;
  const char *file_name = nullptr;
  const char *function_name = nullptr;
  uint32_t line = 0;
  uint32_t discriminator = 0;
};

extern pinpos_state pinpos;

// The whole job for one file; the result is the exit status.
int pinpos_process_file(const char *file_name, const char *section_name, const char *target);
void pinpos_load_symbols(zob *z);
void pinpos_translate_addresses(zob *z, zob_section *section);
void pinpos_locate_offset_in_section(zob *z, zob_section *section);
void locate_address_in_section(zob *z, zob_section *section, void *unused);
