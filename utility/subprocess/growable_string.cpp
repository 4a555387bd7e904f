/*
 * Keeps a length-counted text in a heap block that doubles when it runs short. Operations that add
 * text first reserve room, then move bytes, then update the length, and they leave a NUL after the
 * last byte. A C string argument may point into the string's own block, so it passes through a
 * check that copies it when needed. Lengths are ints, and sums are checked before they are used.
 */
#include "utility/subprocess/growable_string.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "utility/checked_alloc.h"

namespace {

int checked_sum(int a, int b) {
  int sum;
  if (__builtin_add_overflow(a, b, &sum)) std::abort();
  return sum;
}

// Aborts before the cast could cut a long length down to a wrong int.
int text_length(const char *text) {
  std::size_t length = std::strlen(text);
  if (length > static_cast<std::size_t>(INT_MAX)) std::abort();
  return static_cast<int>(length);
}

void check_position(const growable_string *string, int position) {
  if (position < 0 || position > string->length) std::abort();
}

// Room for the sum of both lengths, then the bytes moved up to open a gap.
void insert_bytes(growable_string *string, int position, const char *bytes, int count) {
  // bytes must lie outside this string's block, since the reserve may free that block and the move
  // shifts its contents. Inserting "XY" at 1 in "abcd" moves the 4 bytes "bcd" and NUL from 1 to
  // 3, giving "aXYbcd".
  check_position(string, position);
  growable_string_reserve(string, checked_sum(string->length, count));
  std::memmove(string->text + position + count, string->text + position,
               static_cast<std::size_t>(string->length - position) + 1);
  std::memcpy(string->text + position, bytes, static_cast<std::size_t>(count));
  string->length += count;
}

bool inside_storage(const growable_string *string, const char *text) {
  // std::less orders unrelated pointers consistently, which the built-in comparison does not
  // promise.
  std::less_equal<const char *> before_or_at;
  std::less<const char *> before;
  return before_or_at(string->text, text) && before(text, string->text + string->capacity);
}

// Runs an operation on a C string that may point into the string's own
// storage, which growing would free: such a text is copied first.
template <typename operation>
int with_own_text(growable_string *string, const char *text, operation run) {
  if (!inside_storage(string, text)) return run(text);
  char *copy = strdup_or_exit(text);
  int result = run(copy);
  std::free(copy);
  return result;
}

}  // namespace

int growable_string_init(growable_string *string, int capacity) {
  if (capacity < 0) std::abort();
  // Reserving grows by doubling, and doubling 0 would never get anywhere.
  if (capacity == 0) capacity = 1;
  string->capacity = capacity;
  string->length = 0;
  string->text = static_cast<char *>(malloc_or_exit(static_cast<std::size_t>(capacity)));
  string->text[0] = 0;
  return 1;
}

growable_string *growable_string_new(int capacity) {
  auto *string = static_cast<growable_string *>(malloc_or_exit(sizeof(growable_string)));
  growable_string_init(string, capacity);
  return string;
}

// Frees the record as well as the text, so it suits strings from growable_string_new, not a record
// set up in place with growable_string_init.
void growable_string_delete(growable_string *string) {
  std::free(string->text);
  std::free(string);
}

char *growable_string_release(growable_string *string) {
  char *text = string->text;
  std::free(string);
  return text;
}

// length leaves out the NUL, so the capacity must end up strictly greater. From 8 bytes, length 7
// fits, length 8 grows to 16 and length 20 to 32. The block may move, so text pointers taken
// earlier go stale.
int growable_string_reserve(growable_string *string, int length) {
  if (length < string->capacity) return 1;
  int capacity = string->capacity;
  while (capacity <= length) {
    // Tested before doubling because the product would overflow an int.
    if (capacity > INT_MAX / 2) std::abort();
    capacity *= 2;
  }
  string->text = static_cast<char *>(realloc_or_exit(string->text, static_cast<std::size_t>(capacity)));
  string->capacity = capacity;
  return 1;
}

// The capacity is kept, so refilling up to the old size needs no allocation.
char *growable_string_clear(growable_string *string) {
  string->text[0] = 0;
  string->length = 0;
  return string->text;
}

int growable_string_copy(growable_string *string, const growable_string *other) {
  if (string == other) std::abort();
  growable_string_reserve(string, other->length);
  std::memcpy(string->text, other->text, static_cast<std::size_t>(other->length) + 1);
  string->length = other->length;
  return 1;
}

int growable_string_copy_text(growable_string *string, const char *text) {
  return with_own_text(string, text, [string](const char *own) {
    int length = text_length(own);
    growable_string_reserve(string, length);
    std::memcpy(string->text, own, static_cast<std::size_t>(length) + 1);
    string->length = length;
    return 1;
  });
}

int growable_string_insert(growable_string *string, int position, const growable_string *other) {
  if (string == other) std::abort();
  insert_bytes(string, position, other->text, other->length);
  return 1;
}

int growable_string_prepend(growable_string *string, const growable_string *other) {
  return growable_string_insert(string, 0, other);
}

int growable_string_insert_text(growable_string *string, int position, const char *text) {
  return with_own_text(string, text, [string, position](const char *own) {
    insert_bytes(string, position, own, text_length(own));
    return 1;
  });
}

int growable_string_prepend_text(growable_string *string, const char *text) {
  return growable_string_insert_text(string, 0, text);
}

// Only the low byte of character is kept. A zero byte is stored and counted like any other, though
// C string functions will stop at it.
int growable_string_insert_char(growable_string *string, int position, int character) {
  char byte = static_cast<char>(character);
  insert_bytes(string, position, &byte, 1);
  return 1;
}

int growable_string_append(growable_string *string, const growable_string *other) {
  // Read before the storage can move: other may be string itself.
  int count = other->length;
  growable_string_reserve(string, checked_sum(string->length, count));
  // other->text is read after the reserve, so appending a string to itself uses the moved block:
  // "ab" becomes "abab". The NUL is written separately because in that case the first copied byte
  // lands on the old one.
  std::memmove(string->text + string->length, other->text, static_cast<std::size_t>(count));
  string->length += count;
  string->text[string->length] = 0;
  return 1;
}

int growable_string_append_text(growable_string *string, const char *text) {
  return with_own_text(string, text, [string](const char *own) {
    int count = text_length(own);
    growable_string_reserve(string, checked_sum(string->length, count));
    std::memcpy(string->text + string->length, own, static_cast<std::size_t>(count) + 1);
    string->length += count;
    return 1;
  });
}

int growable_string_append_char(growable_string *string, int character) {
  growable_string_reserve(string, checked_sum(string->length, 1));
  string->text[string->length++] = static_cast<char>(character);
  string->text[string->length] = 0;
  return 1;
}

int growable_string_substring(growable_string *string, const growable_string *other, int start, int end) {
  // Takes the bytes from start up to but not including end: 1 and 3 on "abcd" give "bc", and equal
  // bounds give an empty text.
  if (start < 0 || start > end || start > other->length || end > other->length) std::abort();
  int count = end - start;
  growable_string_reserve(string, count);
  // other may be string itself; reserving never moves it then (count fits).
  std::memmove(string->text, other->text + start, static_cast<std::size_t>(count));
  string->text[count] = 0;
  string->length = count;
  return 1;
}

int growable_string_equal(const growable_string *a, const growable_string *b) {
  // The lengths are compared first so that memcmp stays within both texts, and bytes after an
  // embedded NUL count too.
  return a->length == b->length && std::memcmp(a->text, b->text, static_cast<std::size_t>(a->length)) == 0 ? 1 : 0;
}
