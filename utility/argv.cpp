/*
 * Splits, writes and expands argument vectors and joins strings. Response-file expansion reads a
 * file whole, has argv_split cut it into words and splices those words into a private copy of the
 * vector, where they are examined in turn. Vectors are null-terminated and hold one heap block per
 * string, which is what lets argv_free release any result built here. The joining functions share
 * two passes over a variable argument list, one to measure and one to copy.
 */
#include "utility/argv.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "utility/char_class.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

char *concat_static_buffer = nullptr;

namespace {

// Every '@' argument counts against this, read or not; reaching it ends the
// process, which is what stops a response file that names itself.
constexpr int RESPONSE_FILE_LIMIT = 2000;

// True for an empty text too, so an empty response file and a blank one are treated alike.
bool all_white(const char *text) {
  for (; *text != 0; text++) {
    if (!is_space(static_cast<unsigned char>(*text))) return false;
  }
  return true;
}

// The whole contents of a response file, NUL-terminated, or null when it
// cannot be read.
char *read_response_file(const char *name) {
  // A directory's size is not a length to read, and a FIFO would be waited on.
  std::FILE *f = fopen_ordinary_file(name, "r");
  if (f == nullptr) return nullptr;
  // Stays -1 when the seek fails, so one test below covers a failed seek and a failed ftell.
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return nullptr;
  }
  auto *buffer = static_cast<char *>(malloc_or_exit(static_cast<std::size_t>(size) + 1));
  std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), f);
  // A short read without a stream error is accepted; the text then ends at the bytes actually
  // read.
  if (got != static_cast<std::size_t>(size) && std::ferror(f)) {
    std::fclose(f);
    std::free(buffer);
    return nullptr;
  }
  std::fclose(f);
  buffer[got] = 0;
  return buffer;
}

// Walks args to its null pointer and so uses the list up; a caller that needs the strings again
// must have copied the list first.
std::size_t va_total_length(const char *first, va_list args) {
  std::size_t total = 0;
  for (const char *s = first; s != nullptr; s = va_arg(args, const char *)) total += std::strlen(s);
  return total;
}

char *va_concat_into(char *buffer, const char *first, va_list args) {
  char *end = buffer;
  for (const char *s = first; s != nullptr; s = va_arg(args, const char *)) {
    std::size_t n = std::strlen(s);
    std::memcpy(end, s, n);
    end += n;
  }
  *end = 0;
  return buffer;
}

char *va_concat_strings(const char *first, va_list args) {
  // The list is walked twice, to measure and to copy, and a va_list cannot be rewound. The copy
  // must be taken before the measuring pass.
  va_list again;
  va_copy(again, args);
  std::size_t total = va_total_length(first, args);
  char *result = static_cast<char *>(malloc_or_exit(total + 1));
  va_concat_into(result, first, again);
  va_end(again);
  return result;
}

}  // namespace

char **argv_duplicate(char *const *argv) {
  if (argv == nullptr) return nullptr;
  int n = argv_count(argv);
  auto **copy = static_cast<char **>(malloc_or_exit((static_cast<std::size_t>(n) + 1) * sizeof(char *)));
  for (int i = 0; i < n; i++) copy[i] = strdup_or_exit(argv[i]);
  copy[n] = nullptr;
  return copy;
}

void argv_free(char **argv) {
  if (argv == nullptr) return;
  for (char **p = argv; *p != nullptr; p++) std::free(*p);
  std::free(argv);
}

int argv_count(char *const *argv) {
  int n = 0;
  if (argv != nullptr) {
    while (argv[n] != nullptr) n++;
  }
  return n;
}

char **argv_split(const char *text) {
  if (text == nullptr) return nullptr;
  // One scratch buffer serves every word: each input character yields at most one output
  // character, so no word is longer than the text.
  auto *word = static_cast<char *>(malloc_or_exit(std::strlen(text) + 1));
  std::size_t room = 8;
  std::size_t count = 0;
  auto **result = static_cast<char **>(malloc_or_exit(room * sizeof(char *)));
  const char *in = text;
  auto skip_white = [&in] {
    while (is_space(static_cast<unsigned char>(*in))) in++;
  };
  do {
    skip_white();
    // Keeps a slot for the terminating null. With room 8 the array grows at count 7, before slot 7
    // takes a word and slot 8 the null.
    if (count + 1 >= room) {
      room *= 2;
      result = static_cast<char **>(realloc_or_exit(result, room * sizeof(char *)));
    }
    char *out = word;
    bool escaped = false, in_single = false, in_double = false;
    for (; *in != 0; in++) {
      char c = *in;
      // Tested before the quote states, so a backslash takes the next character literally inside
      // either kind of quote as well. Quotes only switch state and do not end a word: a"b c"d
      // gives the single word ab cd.
      if (escaped) {
        escaped = false;
        *out++ = c;
      } else if (c == '\\') {
        escaped = true;
      } else if (in_single) {
        if (c == '\'') {
          in_single = false;
        } else {
          *out++ = c;
        }
      } else if (in_double) {
        if (c == '"') {
          in_double = false;
        } else {
          *out++ = c;
        }
      } else if (is_space(static_cast<unsigned char>(c))) {
        break;
      } else if (c == '\'') {
        in_single = true;
      } else if (c == '"') {
        in_double = true;
      } else {
        *out++ = c;
      }
    }
    *out = 0;
    result[count++] = strdup_or_exit(word);
    result[count] = nullptr;
    // Skips trailing white space before the loop test; otherwise "a " would give a second, empty
    // word.
    skip_white();
  } while (*in != 0);
  std::free(word);
  return result;
}

int argv_write(char *const *argv, std::FILE *stream) {
  if (stream == nullptr) return 1;
  for (; argv != nullptr && *argv != nullptr; argv++) {
    for (const char *p = *argv; *p != 0; p++) {
      auto c = static_cast<unsigned char>(*p);
      if (is_space(c) || c == '"' || c == '\'' || c == '\\') {
        if (std::fputc('\\', stream) == EOF) return 1;
      }
      if (std::fputc(c, stream) == EOF) return 1;
    }
    if (std::fputc('\n', stream) == EOF) return 1;
  }
  return 0;
}

void argv_expand_response_files(int *argc_p, char ***argv_p) {
  int argc = *argc_p;
  char **argv = *argv_p;
  bool owned = false;
  int limit = RESPONSE_FILE_LIMIT;

  // The index stays put after an expansion, so the first inserted word is examined next and may
  // itself be an "@" argument.
  for (int i = 1; i < argc;) {
    const char *arg = argv[i];
    if (arg[0] != '@') {
      i++;
      continue;
    }
    if (--limit == 0) {
      std::fprintf(stderr, "%s: error: too many @-files encountered\n", argv[0]);
      exit_with_cleanup(1);
    }
    char *text = read_response_file(arg + 1);
    if (text == nullptr) {
      i++;
      continue;
    }
    // Blank text must not reach argv_split, which would return one empty word. With null words the
    // count is 0 and the argument simply disappears.
    char **words = all_white(text) ? nullptr : argv_split(text);
    std::free(text);
    int n = argv_count(words);

    // Copied once, before the first change; later expansions edit the copy.
    if (!owned) {
      argv = argv_duplicate(argv);
      owned = true;
    }
    // Frees the copy's "@" string, never the caller's. From the second expansion on, arg points at
    // this same string, so it must not be used below.
    std::free(argv[i]);
    // The result has argc - 1 + n arguments and a null, hence argc + n slots. With argc 3, n 4 and
    // i 1, that is 7 slots, and the 2 pointers from slot 2 on move to slot 5.
    if (n > 1) {
      argv = static_cast<char **>(
          realloc_or_exit(argv, (static_cast<std::size_t>(argc) + static_cast<std::size_t>(n)) * sizeof(char *)));
    }
    // The arguments after this one, with the terminating null.
    if (n != 1) std::memmove(&argv[i + n], &argv[i + 1], static_cast<std::size_t>(argc - i) * sizeof(char *));
    if (n > 0) std::memcpy(&argv[i], words, static_cast<std::size_t>(n) * sizeof(char *));
    // The strings now belong to argv, so only the array that held them is freed.
    std::free(words);
    argc += n - 1;
  }
  *argc_p = argc;
  *argv_p = argv;
}

char *concat_strings(const char *first, ...) {
  va_list args;
  va_start(args, first);
  char *result = va_concat_strings(first, args);
  va_end(args);
  return result;
}

char *concat_replace(char *old, const char *first, ...) {
  va_list args;
  va_start(args, first);
  char *result = va_concat_strings(first, args);
  va_end(args);
  // Freed only after the join, so old may itself be one of the strings in the list.
  std::free(old);
  return result;
}

std::size_t concat_total_length(const char *first, ...) {
  va_list args;
  va_start(args, first);
  std::size_t total = va_total_length(first, args);
  va_end(args);
  return total;
}

char *concat_into(char *buffer, const char *first, ...) {
  va_list args;
  va_start(args, first);
  va_concat_into(buffer, first, args);
  va_end(args);
  return buffer;
}

char *concat_into_static(const char *first, ...) {
  va_list args;
  va_start(args, first);
  va_concat_into(concat_static_buffer, first, args);
  va_end(args);
  return concat_static_buffer;
}
