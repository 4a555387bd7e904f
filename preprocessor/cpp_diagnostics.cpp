// Every message of the library goes to the client's error hook with a level, reason and location.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "preprocessor/cpp_reader.h"
#include "utility/checked_alloc.h"

// A reader without an error hook is a broken client: no message could be shown, so stop.
void cpp_require_error_hook(const cpp_instance *reader) {
  // Checked at the moment of reporting, so a client may install its hooks at some later point than
  // the reader's creation, as long as the first message comes after that.
  if (reader->hooks.error != nullptr) return;
  std::fputs("preprocessor: the client set no 'error' hook\n", stderr);
  std::abort();
}

// Location for reports whose caller names none: normally that of the token just lexed. Traditional
// mode uses the start of the directive while inside one, otherwise the highest line reached. The
// result is 0 when there is nothing to point at.
static lmap_location chosen_location(const cpp_instance *reader) {
  if (reader->settings.traditional) {
    if (reader->lex.in_directive) return reader->directive_loc;
    return reader->line_table != nullptr ? reader->line_table->highest_line : 0;
  }
  const cpp_lexeme *current = reader->next_token;
  const token_block *block = reader->current_block;
  if (block == nullptr || current == nullptr) return 0;
  // At the first slot of a block the previous token sits in the block before. Its end is one past
  // its last token, hence end[-1]; current[-1] here would read before the array.
  if (current == block->first) return block->prev != nullptr ? block->prev->end[-1].loc : 0;
  return current[-1].loc;
}

// The argument list travels by pointer and stays owned by the variadic caller, which must still
// call va_end after the hook returns.
static bool pass_on(cpp_instance *reader, int level, int reason, lmap_location location, unsigned column,
                    const char *format, va_list *arguments) {
  cpp_require_error_hook(reader);
  return reader->hooks.error(reader, level, reason, location, column, format, arguments);
}

// A macro because va_start has to run in the variadic function itself, naming its last fixed
// parameter, format. It ends in a return, so it must be the last statement of the body.
#define CPP_PASS(level, reason, location, column)                                   \
  va_list arguments;                                                                \
  va_start(arguments, format);                                                      \
  bool issued = pass_on(reader, level, reason, location, column, format, &arguments); \
  va_end(arguments);                                                                \
  return issued

bool cpp_report(cpp_instance *reader, int level, const char *format, ...) {
  CPP_PASS(level, reason_none, chosen_location(reader), 0);
}

bool cpp_report_warning(cpp_instance *reader, int reason, const char *format, ...) {
  CPP_PASS(diag_warning, reason, chosen_location(reader), 0);
}

bool cpp_report_pedantic(cpp_instance *reader, int reason, const char *format, ...) {
  CPP_PASS(diag_pedantic, reason, chosen_location(reader), 0);
}

bool cpp_report_system_warning(cpp_instance *reader, int reason, const char *format, ...) {
  CPP_PASS(diag_system_warning, reason, chosen_location(reader), 0);
}

bool cpp_report_at(cpp_instance *reader, int level, lmap_location location, unsigned column, const char *format,
                   ...) {
  CPP_PASS(level, reason_none, location, column);
}

bool cpp_report_warning_at(cpp_instance *reader, int reason, lmap_location location, unsigned column,
                           const char *format, ...) {
  CPP_PASS(diag_warning, reason, location, column);
}

bool cpp_report_pedantic_at(cpp_instance *reader, int reason, lmap_location location, unsigned column,
                            const char *format, ...) {
  CPP_PASS(diag_pedantic, reason, location, column);
}

bool cpp_report_system_warning_at(cpp_instance *reader, int reason, lmap_location location, unsigned column,
                                  const char *format, ...) {
  CPP_PASS(diag_system_warning, reason, location, column);
}

bool cpp_report_errno(cpp_instance *reader, int level, const char *subject) {
  // Saved before anything else, since later library calls may overwrite errno. An empty or null
  // subject is then reported as "stdout".
  int error_number = errno;
  if (subject == nullptr || *subject == 0) subject = "stdout";
  return cpp_report(reader, level, "%s: %s", subject, error_text(error_number));
}
