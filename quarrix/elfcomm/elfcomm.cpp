/*
 * Provides the message reporters and the byte-order field access shared by programs that parse ELF
 * data. Code that follows a file's byte order goes through the two global function pointers, which
 * start out little-endian, while data of fixed order calls a reader or writer directly. Reader and
 * writer are set separately, so a change of byte order has to assign both.
 */
#include "quarrix/elfcomm/elfcomm.h"

#include <cstdarg>
#include <cstdlib>

#include "quarrix/tool_banner/tool_banner.h"

elf_byte_reader elf_read_field = elf_read_field_le;
elf_byte_writer elf_write_field = elf_write_field_le;
unsigned long errors_reported = 0;

namespace {

void report(const char *kind, const char *format, std::va_list args) {
  // Flushed so that a message appears after the output already printed when both streams go to the
  // same place.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: ", tool_program_name, kind);
  std::vfprintf(stderr, format, args);
}

// A size no caller checked: going on would use a made-up value.
[[noreturn]] void unhandled_size(int size) {
  error("Unhandled data length: %d\n", size);
  std::abort();
}

}  // namespace

void error(const char *format, ...) {
  std::va_list args;
  errors_reported++;
  va_start(args, format);
  report("Error", format, args);
  va_end(args);
}

void warn(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  report("Warning", format, args);
  va_end(args);
}

std::uint64_t elf_read_field_le(const unsigned char *bytes, int size) {
  if (size < 1 || size > 8) unhandled_size(size);
  std::uint64_t value = 0;
  // Starts at the last byte, the most significant one: 34 12 gives 0x12, then 0x1234.
  for (int i = size - 1; i >= 0; i--) value = (value << 8) | bytes[i];
  return value;
}

std::uint64_t elf_read_field_be(const unsigned char *bytes, int size) {
  if (size < 1 || size > 8) unhandled_size(size);
  std::uint64_t value = 0;
  for (int i = 0; i < size; i++) value = (value << 8) | bytes[i];
  return value;
}

// Narrower than what the readers accept: 5, 6 and 7 bytes can be read but not written.
static bool writable_size(int size) { return (size >= 1 && size <= 4) || size == 8; }

void elf_write_field_le(unsigned char *bytes, std::uint64_t value, int size) {
  if (!writable_size(size)) unhandled_size(size);
  // Bits above the field's width are dropped without a message.
  for (int i = 0; i < size; i++) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

void elf_write_field_be(unsigned char *bytes, std::uint64_t value, int size) {
  if (!writable_size(size)) unhandled_size(size);
  for (int i = 0; i < size; i++) bytes[size - 1 - i] = static_cast<unsigned char>(value >> (8 * i));
}

std::int64_t elf_read_field_signed(const unsigned char *bytes, int size) {
  if (size < 1 || size > 8) unhandled_size(size);
  std::uint64_t value = elf_read_field(bytes, size);
  // Sizes 5 to 7 come back zero-extended; 8 bytes fill the result already.
  if (size >= 5) return static_cast<std::int64_t>(value);
  // Moves the field's sign bit to bit 63, then shifts back to copy it down: 0xFFFE in 2 bytes
  // shifts by 48 and gives -2.
  int unused_bits = 64 - 8 * size;
  return static_cast<std::int64_t>(value << unused_bits) >> unused_bits;
}

void elf_read_field_64(const unsigned char *bytes, std::uint64_t *high, std::uint64_t *low) {
  // The byte order is told by which reader is installed; any other than the big-endian one counts
  // as little-endian.
  if (elf_read_field == elf_read_field_be) {
    *high = elf_read_field_be(bytes, 4);
    *low = elf_read_field_be(bytes + 4, 4);
  } else {
    *high = elf_read_field_le(bytes + 4, 4);
    *low = elf_read_field_le(bytes, 4);
  }
}
