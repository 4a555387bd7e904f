// The DWARF reader's cursor, attribute values and address ranges, shared
// with its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "backtrace/wendel.h"

struct dwarf_buffer {
  const char *name;
  const unsigned char *start;
  const unsigned char *pos;
  std::size_t left;
  bool big_endian;
  wendel_error_callback error;
  void *data;
  bool reported;       // a shortfall was reported
  bool leb_reported;   // an overflowing LEB128 was reported
};

enum dwarf_value_kind {
  VALUE_NONE,
  VALUE_ADDRESS,
  VALUE_UNSIGNED,
  VALUE_SIGNED,
  VALUE_STRING,
  VALUE_UNIT_REFERENCE,
  VALUE_INFO_REFERENCE,
  VALUE_SECTION_OFFSET,
  VALUE_TYPE_SIGNATURE,
  VALUE_BLOCK,
  VALUE_EXPRESSION,
};

struct dwarf_value {
  dwarf_value_kind kind;
  uint64_t number;
  const char *text;
};

struct dwarf_unit_shape {
  int version;
  bool is64;
  int address_size;
};

struct wendel_range {
  uint64_t low;
  uint64_t high;
  void *target;
};

dwarf_buffer dwarf_cursor(const char *name, const unsigned char *start, std::size_t size, bool big_endian,
                          wendel_error_callback error, void *data);
void report_dwarf_error(dwarf_buffer *buffer, const char *message);
uint8_t dwarf_read_byte(dwarf_buffer *buffer);
uint16_t dwarf_read_u16(dwarf_buffer *buffer);
uint32_t dwarf_read_u32(dwarf_buffer *buffer);
uint64_t dwarf_read_u64(dwarf_buffer *buffer);
uint64_t dwarf_read_uleb(dwarf_buffer *buffer);
int64_t dwarf_read_sleb(dwarf_buffer *buffer);
bool read_dwarf_attribute(uint64_t form, dwarf_buffer *buffer, const dwarf_unit_shape &shape,
                          const unsigned char *strings, std::size_t strings_size, dwarf_value *value);
// Appends a range, extending the previous one when it is contiguous for
// the same target; false when memory ran out.
bool add_wendel_range(wendel_state *state, wendel_vector *ranges, uint64_t low, uint64_t high, void *target,
                      wendel_error_callback error, void *data);
