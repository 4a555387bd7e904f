// The library error code, its messages, the message and assertion hooks and
// the internal-error report.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utility/checked_alloc.h"
#include "zob/core/backend_queries.h"
#include "zob/core/zob_internal.h"

namespace {

// Indexed directly by zob_error_code, so the order here has to follow the enum. The "Error
// reading" entry is a format whose two %s take the file name and then the inner message; the last
// entry also stands in for codes out of range.
constexpr const char *error_messages[] = {
    "No error",
    "System call error",
    "Invalid zob target",
    "File in wrong format",
    "Archive object file in wrong format",
    "Invalid operation",
    "Memory exhausted",
    "No symbols",
    "Archive has no index; run symmark to add one",
    "No more archived files",
    "Malformed archive",
    "DSO missing from command line",
    "File format not recognized",
    "File format is ambiguous",
    "Section has no contents",
    "Nonrepresentable section on output",
    "Symbol needs debug section which does not exist",
    "Bad value",
    "File truncated",
    "File too big",
    "Error reading %s: %s",
    "#<Invalid error code>",
};
// Ties the table to the enum: 22 strings require zob_err_invalid_code to be 21. A code added on
// one side alone stops the build instead of shifting the lookups.
static_assert(sizeof error_messages / sizeof error_messages[0] == zob_err_invalid_code + 1);

constexpr size_t MESSAGE_FORMAT_MAX = 1000;

// Process-wide state of error reporting.
struct error_state {
  // Setting another code leaves input and input_code as they were, so those two have meaning only
  // while code is zob_err_reading_input.
  zob_error_code code = zob_err_ok;
  zob *input = nullptr;  // "Error reading" only
  zob_error_code input_code = zob_err_ok;
  // The last "Error reading" text; kept so that it stays reachable, and
  // replaced by the next one.
  char *reading_text = nullptr;
  // Borrowed pointer; null selects the "ZOB: " prefix.
  const char *program_name = nullptr;
  zob_assert_handler assert_handler = _zob_default_assert_handler;
};

error_state state;

}  // namespace

zob_error_handler _zob_error_handler = _zob_default_error_handler;

// With zob_err_reading_input, two more arguments must follow: the zob being read and the inner
// error code as an int. Other codes return before the argument list is touched.
void zob_set_error(int code, ...) {
  state.code = static_cast<zob_error_code>(code);
  if (code != zob_err_reading_input) return;
  va_list ap;
  va_start(ap, code);
  zob *input = va_arg(ap, zob *);
  int inner = va_arg(ap, int);
  va_end(ap);
  // The inner code must lie below zob_err_reading_input. That keeps "Error reading" from nesting
  // inside itself, so the recursion in zob_error_message ends after one level.
  if (inner < 0 || inner >= zob_err_reading_input)
    _zob_internal_abort("zob/zob", 472, "zob_set_error");
  state.input = input;
  state.input_code = static_cast<zob_error_code>(inner);
}

zob_error_code zob_get_error() { return state.code; }
zob *_zob_error_input() { return state.input; }
zob_error_code _zob_error_input_code() { return state.input_code; }

// The result belongs to this module and must not be freed. A text for zob_err_reading_input lives
// until the next such message is built; table entries live for the whole run.
const char *zob_error_message(zob_error_code code) {
  // errno is read when the message is asked for, not when the error was set, so a library call in
  // between can change the text.
  if (code == zob_err_syscall) return error_text(errno);
  if (code == zob_err_reading_input) {
    const char *inner = zob_error_message(state.input_code);
    const char *name = state.input != nullptr && state.input->filename != nullptr
                           ? state.input->filename
                           : "";
    char *text = nullptr;
    // If the combined text cannot be built, the inner message is returned alone and the previous
    // reading_text stays valid.
    if (asprintf(&text, error_messages[zob_err_reading_input], name, inner) < 0) return inner;
    free(state.reading_text);
    state.reading_text = text;
    return text;
  }
  if (code < 0 || code > zob_err_invalid_code) code = zob_err_invalid_code;
  return error_messages[code];
}

void zob_print_error(const char *prefix) {
  // Flushing stdout first keeps earlier normal output ahead of the error when both streams go to
  // the same place.
  fflush(stdout);
  const char *message = zob_error_message(state.code);
  if (prefix != nullptr && *prefix != '\0')
    fprintf(stderr, "%s: %s\n", prefix, message);
  else
    fprintf(stderr, "%s\n", message);
  fflush(stderr);
}

// Returns the previous handler so that the caller can put it back later. The pointer is called
// without a null test, so it must name a function.
zob_error_handler zob_set_error_handler(zob_error_handler handler) {
  zob_error_handler old = _zob_error_handler;
  _zob_error_handler = handler;
  return old;
}

zob_error_handler zob_get_error_handler() { return _zob_error_handler; }

zob_assert_handler zob_set_assert_handler(zob_assert_handler handler) {
  zob_assert_handler old = state.assert_handler;
  state.assert_handler = handler;
  return old;
}

zob_assert_handler zob_get_assert_handler() { return state.assert_handler; }

void zob_set_error_program_name(const char *name) { state.program_name = name; }

namespace {

// Appends `text` at `*out` with every '%' doubled, within `*space` bytes; a
// doubled '%' that does not fit whole is dropped.
void append_escaped(char **out, size_t *space, const char *text) {
  // Names end up inside a format string that vfprintf parses, so a file called "a%s" has to become
  // "a%%s"; otherwise its "%s" would consume an argument.
  for (const char *p = text; *p != '\0'; p++) {
    size_t need = *p == '%' ? 2 : 1;
    if (need > *space) break;
    *(*out)++ = *p;
    if (*p == '%') *(*out)++ = '%';
    *space -= need;
  }
}

}  // namespace

// Handles %B (a zob) and %A (a section) itself, then gives the rest to vfprintf. Both steps draw
// on one argument list, so callers must pass the pointers for %B and %A before all other
// arguments, wherever the directives stand in the text.
void _zob_default_error_handler(const char *format, ...) {
  fflush(stdout);
  if (state.program_name != nullptr)
    fprintf(stderr, "%s: ", state.program_name);
  else
    fputs("ZOB: ", stderr);

  size_t length = strlen(format);
  // The format and its terminator must fit in rebuilt. A longer one ends the process at once,
  // after the prefix has been printed.
  if (length >= MESSAGE_FORMAT_MAX) _exit(1);

  va_list ap;
  va_start(ap, format);

  char rebuilt[MESSAGE_FORMAT_MAX];
  char *out = rebuilt;
  // Bytes that names may add beyond the format's own length. A 13-character format leaves 1000 -
  // 14 = 986. The two bytes of each replaced directive are still counted in length, which is why
  // "**" fits even when space is 0.
  size_t space = MESSAGE_FORMAT_MAX - (length + 1);
  const char *copied = format;  // start of the text not yet copied
  bool changed = false;
  for (const char *p = strchr(format, '%'); p != nullptr; p = strchr(p, '%')) {
    if (p[1] == '\0') break;
    // Skipping two characters also steps over "%%", so the B in "%%B" is not taken for a
    // directive.
    if (p[1] != 'B' && p[1] != 'A') {
      p += 2;
      continue;
    }
    memcpy(out, copied, static_cast<size_t>(p - copied));
    out += p - copied;
    changed = true;

    char name[MESSAGE_FORMAT_MAX];
    if (p[1] == 'B') {
      zob *z = va_arg(ap, zob *);
      // The abort reports through the error handler again, but its own formats contain neither %B
      // nor %A, so this test is not reached a second time.
      if (z == nullptr) _zob_internal_abort("zob/zob", 655, "_zob_default_error_handler");
      const char *file = z->filename != nullptr ? z->filename : "";
      if (z->parent_archive != nullptr) {
        const char *archive = z->parent_archive->filename;
        // An archive member is shown as archive(member), for example "libx.a(y.o)". The size space
        // + 1 cuts the name to what rebuilt can still take, before any '%' is doubled.
        snprintf(name, space + 1, "%s(%s)", archive != nullptr ? archive : "", file);
      } else {
        snprintf(name, space + 1, "%s", file);
      }
    } else {
      zob_section *section = va_arg(ap, zob_section *);
      if (section == nullptr) _zob_internal_abort("zob/zob", 671, "_zob_default_error_handler");
      const char *group = _zob_section_group_name(section);
      if (group != nullptr)
        snprintf(name, space + 1, "%s[%s]", section->name, group);
      else
        snprintf(name, space + 1, "%s", section->name);
    }
    if (space == 0) {
      memcpy(out, "**", 2);
      out += 2;
    } else {
      append_escaped(&out, &space, name);
    }
    p += 2;
    copied = p;
  }

  if (changed) {
    // The tail after the last directive fits because its length was set aside when space was
    // computed.
    strcpy(out, copied);
    // ap now stands just past the %B and %A pointers, at the first argument meant for the ordinary
    // directives.
    vfprintf(stderr, rebuilt, ap);
  } else {
    vfprintf(stderr, format, ap);
  }
  va_end(ap);
  putc('\n', stderr);
}

void _zob_default_assert_handler(const char *format, const char *version, const char *file,
                                 int line) {
  // Goes through the handler pointer, so a replaced error handler receives assertion failures too.
  _zob_error_handler(format, version, file, line);
}

// Returns when the installed handler returns, so code after a failed assertion keeps running.
void _zob_assert_fail(const char *file, int line) {
  state.assert_handler("ZOB %s assertion fail %s:%d", ZOB_VERSION_TEXT, file, line);
}

void _zob_internal_abort(const char *file, int line, const char *function) {
  if (function != nullptr)
    _zob_error_handler("ZOB %s internal error, aborting at %s line %d in %s\n", ZOB_VERSION_TEXT,
                       file, line, function);
  else
    _zob_error_handler("ZOB %s internal error, aborting at %s line %d\n", ZOB_VERSION_TEXT, file,
                       line);
  _zob_error_handler("Please report this bug.\n");
  // _exit skips atexit handlers and static destructors, which could otherwise run on inconsistent
  // state.
  _exit(1);
}
