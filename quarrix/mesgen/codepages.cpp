/*
 * Converts text between 8-bit code pages and UTF-16LE, looks up code page and language rows, and
 * prints units as escaped string literals. The conversions meet in convert_text, which counts
 * bytes when given no output buffer and fills the buffer otherwise. The allocating wrappers call
 * it twice, once to measure and once to write into memory from mesgen_alloc. That memory comes
 * from one arena shared by the whole program, so results are not freed one by one but end together
 * in mesgen_release_memory. A byte count of 0 means failure, because even an empty text converts
 * to its terminator.
 */
#include "quarrix/mesgen/codepages.h"

#include <iconv.h>

#include <cstdlib>
#include <cstring>

#include "quarrix/mesgen/mesgen.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/arena.h"
#include "utility/checked_alloc.h"

namespace {

// Created by the first mesgen_alloc and null again after mesgen_release_memory, so a later
// allocation starts a new arena.
arena *mesgen_arena = nullptr;

constexpr uint64_t DEFAULT_CODEPAGE = 0;
// The longest character the conversion tries before it gives up.
constexpr size_t MAX_CHARACTER_BYTES = 32;

enum class direction { to_utf16, from_utf16 };

// One conversion, a character at a time, so that a text that stops
// converting part-way yields nothing rather than a cut-off text.
size_t convert_text(direction dir, uint64_t codepage, const char *input, size_t input_size,
                    char *out, size_t out_size) {
  const codepage_name *entry = find_codepage_entry(codepage);
  if (entry == nullptr || entry->charset == nullptr || input == nullptr) return 0;
  iconv_t cd = dir == direction::to_utf16 ? iconv_open("UTF-16LE", entry->charset)
                                          : iconv_open(entry->charset, "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  size_t total = 0;
  size_t position = 0;
  bool first = true;
  bool done = false;
  while (!done) {
    char buffer[MAX_CHARACTER_BYTES];
    size_t produced = 0;
    size_t consumed = 0;
    size_t remaining = input_size - position;
    size_t longest = remaining < MAX_CHARACTER_BYTES ? remaining : MAX_CHARACTER_BYTES;
    // The input is offered in growing pieces until iconv accepts one, which finds the length of
    // the next character. A surrogate pair read from UTF-16LE fails at 1, 2 and 3 bytes and, if
    // the charset has the character, passes at 4, so consumed becomes 4.
    for (size_t length = 1; length <= longest; length++) {
      char *in = const_cast<char *>(input + position);
      size_t in_left = length;
      char *o = buffer;
      size_t o_left = sizeof buffer;
      if (iconv(cd, &in, &in_left, &o, &o_left) != static_cast<size_t>(-1)) {
        consumed = length - in_left;
        produced = sizeof buffer - o_left;
        break;
      }
    }
    // No piece was accepted, so the character is invalid, unmappable or cut off; returning 0 drops
    // what was converted so far.
    if (consumed == 0) {
      iconv_close(cd);
      return 0;
    }
    // The first character goes through twice; only the second counts.
    if (first) {
      first = false;
      continue;
    }
    if (out != nullptr) {
      if (total + produced > out_size) break;
      std::memcpy(out + total, buffer, produced);
    }
    total += produced;
    position += consumed;
    // The terminator ends the text in either direction: a zero unit is looked for in the output
    // when going to UTF-16, and in the input when coming from it.
    if (dir == direction::to_utf16)
      done = produced >= 2 && buffer[produced - 2] == 0 && buffer[produced - 1] == 0;
    else
      done = consumed == 2 && input[position - 2] == 0 && input[position - 1] == 0;
    if (position >= input_size) done = true;
  }
  iconv_close(cd);
  return total;
}

// Unprintable values up to 0xff become three octal digits and larger ones four hex digits, so 0xe9
// prints as \351 and 0x20ac as \x20ac. A quote is doubled instead of getting a backslash.
void print_escaped_unit(std::FILE *stream, unsigned unit) {
  switch (unit) {
    case '\\': std::fputs("\\\\", stream); return;
    case '"': std::fputs("\"\"", stream); return;
    case 7: std::fputs("\\a", stream); return;
    case 8: std::fputs("\\b", stream); return;
    case 9: std::fputs("\\t", stream); return;
    case 10: std::fputs("\\n", stream); return;
    case 11: std::fputs("\\v", stream); return;
    case 12: std::fputs("\\f", stream); return;
    case 13: std::fputs("\\r", stream); return;
    default: break;
  }
  if (unit >= ' ' && unit <= '~')
    std::fputc(static_cast<int>(unit), stream);
  else if (unit <= 0xff)
    std::fprintf(stream, "\\%03o", unit);
  else
    std::fprintf(stream, "\\x%04x", unit);
}

}  // namespace

void *mesgen_alloc(size_t size) {
  if (mesgen_arena == nullptr && (mesgen_arena = arena_create()) == nullptr) alloc_failed(size);
  void *block = arena_alloc(mesgen_arena, size);
  if (block == nullptr) alloc_failed(size);
  return block;
}

// Texts handed out by mesgen_alloc and the wrappers are invalid after this call.
void mesgen_release_memory() {
  if (mesgen_arena != nullptr) arena_free(mesgen_arena);
  mesgen_arena = nullptr;
}

bool codepage_is_valid(uint64_t codepage) {
  if (codepage > 0xffff) return false;
  if (codepage == 0 || codepage == CP_UTF16) return true;
  return find_codepage_entry(codepage) != nullptr;
}

const codepage_name *find_codepage_entry(uint64_t codepage) {
  for (const codepage_name *entry = codepage_name_table; entry->codepage != -1; entry++)
    if (static_cast<uint64_t>(entry->codepage) == codepage) return entry;
  return nullptr;
}

// The whole id is compared, so an id above 32 bits is found nowhere; the
// all-ones row only ends the table and names no language.
const language_info *find_language_info(uint64_t id) {
  for (const language_info *row = language_table + 1; row->id != 0xffffffff; row++)
    if (row->id == id) return row;
  return nullptr;
}

size_t convert_to_utf16(uint64_t codepage, const char *text, unichar *out, size_t out_size) {
  if (text == nullptr) return 0;
  // The extra byte takes the terminator through the conversion as well, so "" gives 2 bytes and
  // stays distinct from the 0 of a failure. out_size counts bytes, not units.
  return convert_text(direction::to_utf16, codepage, text, std::strlen(text) + 1,
                      reinterpret_cast<char *>(out), out_size);
}

size_t convert_from_utf16(uint64_t codepage, const unichar *text, char *out, size_t out_size) {
  // Null has to be caught here: utf16_length answers it with the largest size_t, and adding 1
  // would wrap to 0.
  if (text == nullptr) return 0;
  return convert_text(direction::from_utf16, codepage, reinterpret_cast<const char *>(text),
                      (utf16_length(text) + 1) * 2, out, out_size);
}

bool to_utf16_alloc(size_t *length, unichar **out, const char *text, uint64_t codepage) {
  size_t bytes = convert_to_utf16(codepage, text, nullptr, 0);
  if (bytes == 0) return false;
  *out = static_cast<unichar *>(mesgen_alloc(bytes));
  convert_to_utf16(codepage, text, *out, bytes);
  // Two bytes a unit, less the terminator: "Hi" measures 6 bytes and gives length 2.
  if (length != nullptr) *length = bytes / 2 - 1;
  return true;
}

bool to_utf16_default(size_t *length, unichar **out, const char *text) {
  return to_utf16_alloc(length, out, text, DEFAULT_CODEPAGE);
}

bool from_utf16_alloc(size_t *length, const unichar *text, char **out, uint64_t codepage) {
  size_t bytes = convert_from_utf16(codepage, text, nullptr, 0);
  if (bytes == 0) return false;
  *out = static_cast<char *>(mesgen_alloc(bytes));
  convert_from_utf16(codepage, text, *out, bytes);
  if (length != nullptr) *length = bytes - 1;
  return true;
}

bool from_utf16_default(size_t *length, const unichar *text, char **out) {
  return from_utf16_alloc(length, text, out, DEFAULT_CODEPAGE);
}

char *text_for_ascii_output(const unichar *text) {
  if (text == nullptr) return nullptr;
  char *out = nullptr;
  if (!from_utf16_alloc(nullptr, text, &out, mesgen.output_codepage)) {
    if (mesgen_output_name != nullptr)
      tool_fatal("%s: unicode string not mappable to ASCII codepage 0x%lx.\n", mesgen_output_name,
                 static_cast<unsigned long>(mesgen.output_codepage));
    tool_fatal("unicode string not mappable to ASCII codepage 0x%lx.\n",
               static_cast<unsigned long>(mesgen.output_codepage));
  }
  return out;
}

// Zero bytes are data here, so the input is cut into runs between them and each run is converted
// in the default code page. With length 4, the bytes a, b, 0, c give the same four units, a count
// of 4 and a closing zero that is not counted.
void bytes_to_utf16(size_t *count, unichar **out, const char *bytes, size_t length) {
  unichar *result = static_cast<unichar *>(mesgen_alloc((length + 1) * sizeof(unichar)));
  size_t units = 0;
  size_t i = 0;
  while (i < length) {
    if (bytes[i] == 0) {
      result[units++] = 0;
      i++;
      continue;
    }
    size_t run = 0;
    while (i + run < length && bytes[i + run] != 0) run++;
    char *piece = static_cast<char *>(mesgen_alloc(run + 1));
    std::memcpy(piece, bytes + i, run);
    piece[run] = 0;
    unichar *converted = nullptr;
    size_t converted_length = 0;
    if (to_utf16_default(&converted_length, &converted, piece)) {
      // A run never yields more units than it has bytes.
      if (converted_length > run) converted_length = run;
      std::memcpy(result + units, converted, converted_length * sizeof(unichar));
      units += converted_length;
      i += run;
    } else {
      // The run did not convert, so its first byte is widened as it is and the rest is tried again
      // from the next byte.
      result[units++] = static_cast<unsigned char>(bytes[i]);
      i++;
    }
  }
  result[units] = 0;
  *count = units;
  *out = result;
}

size_t utf16_length(const unichar *text) {
  if (text == nullptr) return static_cast<size_t>(-1);
  size_t length = 0;
  while (text[length] != 0) length++;
  return length;
}

unichar *utf16_dup_count(const unichar *text, size_t count) {
  unichar *copy = static_cast<unichar *>(mesgen_alloc((count + 1) * sizeof(unichar)));
  if (count != 0) std::memcpy(copy, text, count * sizeof(unichar));
  copy[count] = 0;
  return copy;
}

unichar *utf16_dup(const unichar *text) {
  if (text == nullptr) return nullptr;
  return utf16_dup_count(text, utf16_length(text));
}

unichar *utf16_dup_upper(const unichar *text) {
  unichar *copy = utf16_dup(text);
  if (copy == nullptr) return nullptr;
  for (unichar *p = copy; *p != 0; p++)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<unichar>(*p - 'a' + 'A');
  return copy;
}

// A negative length prints up to the zero unit; otherwise exactly length units are printed, zeros
// among them as \000.
void print_escaped_utf16(std::FILE *stream, const unichar *text, long length) {
  for (; length != 0; length--, text++) {
    if (length < 0 && *text == 0) break;
    print_escaped_unit(stream, *text);
  }
}

void print_escaped_bytes(std::FILE *stream, const char *text, long length) {
  for (; length != 0; length--, text++) {
    if (length < 0 && *text == 0) break;
    // Without the cast, a negative char such as 0xe9 would become 0xffffffe9 and miss the octal
    // form.
    print_escaped_unit(stream, static_cast<unsigned char>(*text));
  }
}

void print_quoted_utf16(std::FILE *stream, const unichar *text, long length) {
  bool wide = false;
  // The whole text is scanned first because the L prefix has to come before the quote; one unit of
  // 0x80 or more is enough to need it.
  for (long i = 0; length < 0 ? text[i] != 0 : i < length; i++)
    if (text[i] >= 0x80) wide = true;
  if (wide) std::fputc('L', stream);
  std::fputc('"', stream);
  print_escaped_utf16(stream, text, length);
  std::fputc('"', stream);
}
