// size: the section sizes of objects, archive members and core files, as
// one summary line per file or as a table of sections.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zob/zob.h"

enum size_style { size_style_berkeley, size_style_sysv };
enum size_radix_kind { size_radix_decimal = 0, size_radix_octal = 1, size_radix_hex = 2 };

// The run's settings and what it has gathered so far.
struct size_run_state {
  size_style output_style = size_style_berkeley;
  size_radix_kind radix = size_radix_decimal;
  bool totals = false;
  bool common = false;
  bool help = false;
  bool version = false;
  const char *target = nullptr;
  int exit_status = 0;  // the code of the last failure

  // Berkeley sums of the current object, and of the run for --totals.
  uint64_t text = 0, data = 0, bss = 0;
  uint64_t total_text = 0, total_data = 0, total_bss = 0;
  uint64_t berkeley_count = 0;  // lines printed; the header goes before the first
  uint64_t common_total = 0;

  // SysV column measures of the current object.
  int name_width = 0;
  int size_width = 0;
  int address_width = 0;
  uint64_t sysv_total = 0;
  uint64_t highest_address = 0;
};

extern size_run_state size_state;

void size_one_file(const char *name);
// An opened file: its members one by one when it is an archive.
void size_one_descriptor(zob *file);
void size_one_object(zob *z);
void size_print_sizes(zob *z);
void size_print_totals();

int size_number_width(uint64_t value);
void size_print_number(uint64_t value, int width);
