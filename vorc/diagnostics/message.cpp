// The message module: reporting one message, classification by option, and
// the actions after fatal and internal errors.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "backtrace/wendel.h"
#include "utility/checked_alloc.h"
#include "utility/demangle/demangle.h"
#include "utility/file_names.h"
#include "vorc/diagnostics/diagnostics.h"

// Turns a message request into output and carries out what its kind demands. The public wrappers
// gather their variable arguments and pass them to report_va, which fills a message_info and calls
// report_message. There the kind is settled first, then the text is formatted, prefixed, followed
// by its source line and flushed, and last diagnostic_action_after_output may end the process.
// Formatter, counts and lock live in the shared context, so a report raised during another report
// takes a special path. A report made before any setup initializes the global context on demand.
const char *const message_kind_text[MESSAGE_KIND_COUNT] = {
    "", "", "fatal error: ", "internal compiler error: ", "error: ", "sorry, unimplemented: ",
    "warning: ", "anachronism: ", "note: ", "debug: ", "pedwarn: ", "permerror: ",
};

message_context global_messages;
const char *progname = "tallyrep";
const char *message_bug_report_address = ZOB_REPORT_BUGS_ADDRESS;
void (*internal_abort_hook)() = nullptr;

namespace {

constexpr int caret_right_margin = 10;
constexpr int frame_limit = 20;
constexpr demangle_options frame_demangle_options = 0x400B;

bool context_ready = false;

// The first call without earlier setup initializes the context with zero options, so no option
// classification applies yet. A later explicit init discards counts and settings made in the
// meantime.
message_context *messages() {
  if (!context_ready) init_diagnostic_context(&global_messages, 0);
  return &global_messages;
}

// COLUMNS as a positive int, or 0 when missing, not a number or too large.
int columns_from_environment() {
  const char *text = std::getenv("COLUMNS");
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  long long value = 0;
  if (*text < '0' || *text > '9') return 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // Tested after each digit, so value is at most INT_MAX before the next multiplication and the
    // long long cannot overflow.
    if (value > INT_MAX) return 0;
  }
  // Text after the digits is ignored: "80x" gives 80, while "-80" gives 0.
  return negative ? 0 : static_cast<int>(value);
}

const char *skip_parent_groups(const char *path) {
  while (std::strncmp(path, "../", 3) == 0) path += 3;
  return path;
}

// Guards the indexes into option_kinds. Option 0 is excluded because it means that a message has
// no option.
bool option_in_range(const message_context *context, int option) {
  return option >= 1 && option < context->option_count;
}

// Finds the kind in force at the message's location by walking the history backwards. If no entry
// applies, the option's global setting decides, and an unspecified value at either stage keeps the
// message's own kind. The option must already be known to be in range.
int classified_kind(message_context *context, const message_info *message) {
  int kind = message->kind;
  for (int i = context->history_count - 1; i >= 0; --i) {
    const message_history_entry &entry = context->history[i];
    // Entries placed after the message are passed over, pops included, so a message is judged by
    // what was in force where it stands and not by what was read later.
    if (lmap_compare_locations(&line_table, entry.location, message->location) < 0) continue;
    // With two entries before a push, the pop at index 3 stores 2: i becomes 2, the loop's step
    // makes it 1, and the entry made inside the pushed region at index 2 is passed over.
    if (entry.kind == MESSAGE_POP) {
      // The loop's step lands just below the count the pop returns to.
      if (entry.option <= i) i = entry.option;
      continue;
    }
    if (entry.option == message->option) {
      return entry.kind != MESSAGE_UNSPECIFIED ? entry.kind : kind;
    }
  }
  int set = context->option_kinds[message->option];
  return set != MESSAGE_UNSPECIFIED ? set : kind;
}

// Ends the process with status 4, the same as the full internal-error report that it replaces.
void print_bailing_out(const message_info *message) {
  expanded_position where = expand_location_expansion(message->location);
  std::fprintf(stderr, "%s:%d: confused by earlier errors, bailing out\n", where.file != nullptr ? where.file : "",
               where.line);
  std::exit(4);
}

// Frames of the message module itself and of this walk are skipped.
void walk_own_stack(int *frames) {
  wendel_state *state = wendel_state_new(nullptr, 0, backtrace_error_report, nullptr);
  if (state != nullptr) wendel_walk(state, 2, backtrace_frame_print, backtrace_error_report, frames);
}

// Does not return: it aborts or exits with status 4, and the switch in
// diagnostic_action_after_output relies on that. The stack is walked first so that a backtrace is
// also printed when abort_on_error is set.
void report_internal_error_action(message_context *context) {
  int frames = 0;
  walk_own_stack(&frames);
  if (context->abort_on_error) std::abort();
  std::fputs("Please submit a full bug report,\nwith preprocessed source if appropriate.\n", stderr);
  if (frames > 0) std::fputs("Please include the complete backtrace with any bug report.\n", stderr);
  std::fprintf(stderr, "See %s for instructions.\n", message_bug_report_address);
  std::exit(4);
}

// Common tail of the variadic wrappers, which keep ownership of args and call va_end after it
// returns. The message is filled before messages() runs, so the saved errno can't be disturbed by
// a first-time initialization.
bool report_va(int kind, lmap_location location, int option, const char *format, va_list *args) {
  message_info message{};
  message_info_set(&message, format, args, location, kind);
  message.option = option;
  return report_message(messages(), &message);
}

bool starts_with_stop_name(const char *name) {
  static const char *const stops[] = {"main", "toplev_main", "execute_one_pass", "compile_file"};
  for (const char *stop : stops) {
    std::size_t length = std::strlen(stop);
    // The name must end there or go on with a parenthesis, so "main" and "main(int, char**)" match
    // but "main_loop" does not.
    if (std::strncmp(name, stop, length) == 0 && (name[length] == '(' || name[length] == '\0')) return true;
  }
  return false;
}

}  // namespace

// Can be called again on the same context: the old arrays are freed before the assignment wipes
// their pointers. Everything else goes back to its default too, so settings and hooks have to be
// applied after this call.
void init_diagnostic_context(message_context *context, int option_count) {
  std::free(context->option_kinds);
  std::free(context->history);
  std::free(context->push_stack);
  *context = message_context{};
  formatter_construct(&context->formatter, nullptr, 0);
  context->formatter.prefix_rule = PREFIX_ONCE;
  context->option_count = option_count;
  // At least one slot is requested, which avoids a zero-sized allocation when there are no
  // options.
  context->option_kinds = static_cast<int *>(calloc_or_exit(option_count > 0 ? option_count : 1, sizeof(int)));
  set_caret_width(context, context->formatter.line_limit);
  context->starter = message_start_default;
  context->finalizer = message_finish_default;
  if (context == &global_messages) context_ready = true;
}

// Keeps one column free: a hint of 80 gives 79. Without a hint, a terminal gets COLUMNS less one,
// and other output gets no practical limit.
void set_caret_width(message_context *context, int hint) {
  int width;
  if (hint > 0) {
    width = hint - 1;
  } else if (isatty(STDERR_FILENO)) {
    int columns = columns_from_environment();
    width = columns > 0 ? columns - 1 : INT_MAX - 1;
  } else {
    width = INT_MAX;
  }
  // A hint or COLUMNS of 1 leaves a width of 0, which is turned into no limit.
  context->caret_width = width > 0 ? width : INT_MAX;
}

// Builds the position and kind text that precede a message, and falls back to the program name
// when the location expands to no file. The result is new heap text.
char *diagnostic_build_prefix(message_context *context, const message_info *message) {
  // The kind is about to index message_kind_text; MESSAGE_POP, for one, lies beyond its end.
  if (message->kind < 0 || message->kind >= MESSAGE_KIND_COUNT) MESSAGE_INTERNAL_ABORT("diagnostic_build_prefix");
  const char *text = message_kind_text[message->kind];
  expanded_position where = expand_location_spelling(message->location);
  if (where.file == nullptr) return format_message_text("%s: %s", progname, text);
  if (!context->show_column) return format_message_text("%s:%d: %s", where.file, where.line, text);
  int column = message->override_column != 0 ? message->override_column : where.column;
  return format_message_text("%s:%d:%d: %s", where.file, where.line, column, text);
}

// The include chain goes out before the message's own prefix is installed, so its lines don't
// carry that prefix.
void message_start_default(message_context *context, message_info *message) {
  report_include_chain(context, message->location);
  formatter_set_prefix(&context->formatter, diagnostic_build_prefix(context, message));
}

void message_finish_default(message_context *, message_info *) {}

// Lists the including files from the innermost outwards, following includer indexes until a
// negative one marks a file that nothing included. Reserved locations belong to no file and print
// nothing.
void report_include_chain(message_context *context, lmap_location location) {
  text_formatter *f = &context->formatter;
  if (f->need_newline) formatter_newline(f);
  if (lmap_is_reserved(lmap_plain_location(&line_table, location))) return;
  const lmap_map *map = nullptr;
  lmap_resolve_location(&line_table, location, LMAP_RESOLVE_DEFINITION, &map);
  if (map == nullptr || map == context->last_module) return;
  // Recorded even if the file has no includer, so a message in the main file between two messages
  // in a header makes the chain appear again for the second.
  context->last_module = map;
  if (map->ordinary.includer < 0) return;
  const lmap_map *maps = line_table.ordinary.maps;
  bool first = true;
  for (int index = map->ordinary.includer; index >= 0; index = maps[index].ordinary.includer) {
    const lmap_map *includer = &maps[index];
    int line = static_cast<int>(lmap_last_line(&line_table, includer));
    if (first && context->show_column) {
      formatter_printf_verbatim(f, "In file included from %s:%d:%d", includer->ordinary.file, line, 0);
    } else if (first) {
      formatter_printf_verbatim(f, "In file included from %s:%d", includer->ordinary.file, line);
    } else {
      formatter_printf_verbatim(f, ",\n                 from %s:%d", includer->ordinary.file, line);
    }
    first = false;
  }
  formatter_printf_verbatim(f, ":");
  formatter_newline(f);
}

// Appends the source line of a message to the output. Nothing is added for a reserved location,
// for a repeat of the last location, or when the line can't be read.
void show_caret_line(message_context *context, const message_info *message) {
  if (!context->show_caret || message->location <= 1 || message->location == context->last_caret_location) return;
  // Remembered before the file is read, so a failed read isn't tried again for the next message at
  // the same place.
  context->last_caret_location = message->location;
  expanded_position where = expand_location_spelling(message->location);
  const char *line = source_line_text(where.file, where.line);
  if (line == nullptr) return;
  int width = context->caret_width;
  int column = where.column;
  int length = static_cast<int>(std::strlen(line));
  // A long line is scrolled left to bring the column into view with some text to its right. With
  // width 80, length 100 and column 90 the margin is 10, so the shift is 90 - 70 = 20 and the
  // column becomes 70. Near the end of the line the margin shrinks to what is left: length 120 and
  // column 118 give margin 2 and shift 40.
  if (length >= width) {
    int margin = caret_right_margin;
    if (length - column < margin) margin = length - column > 0 ? length - column : 0;
    if (column > width - margin) {
      int shift = column - (width - margin);
      if (shift > length) shift = length;
      line += shift;
      column -= shift;
      length -= shift;
    }
  }
  std::string out = "\n ";
  // A tab is written as one space, so each byte of the line takes one place and columns counted in
  // bytes still fit.
  for (int i = 0; i < length && i < width; ++i) out += line[i] == '\t' ? ' ' : line[i];
  char caret[32];
  std::snprintf(caret, sizeof caret, "\n %*c", column > 0 ? column : 1, '^');
  out += caret;
  text_formatter *f = &context->formatter;
  int saved_rule = f->prefix_rule;
  // Whatever prefix rule is set, the source text must not get the message prefix; the rule is put
  // back afterwards.
  f->prefix_rule = PREFIX_NEVER;
  formatter_append_text(f, out.data(), out.data() + out.size());
  f->prefix_rule = saved_rule;
}

// Returns true if the message was written and false if a setting or option dropped it; errors,
// fatal and internal messages may end the process instead. The steps depend on their order:
// suppression, re-entry check, change of kind, counting, output, action. original_kind keeps the
// kind before promotion, both as a fallback and for the option suffix.
bool report_message(message_context *context, message_info *message) {
  int original_kind = message->kind;
  bool warning_made_error = false;
  if (message->kind == MESSAGE_WARNING || message->kind == MESSAGE_PEDWARN) {
    if (context->inhibit_warnings) return false;
    // Tested before the options are consulted, so classifying an option as an error doesn't bring
    // back its warnings from system headers.
    if (!context->warn_system_headers && lmap_in_system_header(&line_table, message->location) != 0) return false;
  }
  if (message->kind == MESSAGE_PEDWARN) {
    message->kind = context->pedantic_errors ? MESSAGE_ERROR : MESSAGE_WARNING;
    // From here on the pedwarn counts as what it became, so one raised by pedantic_errors isn't
    // recorded as a warning turned into an error.
    original_kind = message->kind;
  }
  if (message->kind == MESSAGE_NOTE && context->inhibit_notes) return false;
  // An internal error raised one level deep, such as a failed check during formatting, is still
  // reported in full after a flush. Other re-entries print a fixed text with fputs, which avoids
  // the formatter, and end the process. From depth three on the flush is left out as well.
  if (context->lock > 0) {
    if (message->kind == MESSAGE_INTERNAL && context->lock == 1) {
      formatter_flush(&context->formatter);
    } else {
      if (context->lock < 3) formatter_flush(&context->formatter);
      std::fputs("Internal compiler error: Error reporting routines re-entered.\n", stderr);
      report_internal_error_action(context);
    }
  }
  // Comes before the option lookup so that the specific setting has the last word: with
  // warnings_are_errors set, an option classified as a warning turns the kind back from error to
  // warning.
  if (message->kind == MESSAGE_WARNING && context->warnings_are_errors) message->kind = MESSAGE_ERROR;
  if (message->option != 0 && message->option != context->permissive_option) {
    if (context->option_enabled != nullptr && context->option_enabled(message->option) == 0) return false;
    if (option_in_range(context, message->option)) message->kind = classified_kind(context, message);
    if (message->kind < 0 || message->kind >= MESSAGE_KIND_COUNT) message->kind = original_kind;
  }
  // Leaves before the lock is taken and before counting, so ignored messages leave no trace in the
  // context.
  if (message->kind == MESSAGE_IGNORED) return false;
  if (original_kind == MESSAGE_WARNING && message->kind == MESSAGE_ERROR) warning_made_error = true;
  if (warning_made_error) context->some_warnings_are_errors = true;

  ++context->lock;
  if (message->kind == MESSAGE_INTERNAL) {
    // After earlier errors an internal error gives way to the short bail-out line. With
    // abort_on_error set the full report goes ahead and ends in an abort.
    if ((context->counts[MESSAGE_ERROR] > 0 || context->counts[MESSAGE_UNIMPLEMENTED] > 0) &&
        !context->abort_on_error) {
      print_bailing_out(message);
    }
    if (context->internal_error_hook != nullptr) context->internal_error_hook(context, message->text.format, message->text.args);
  }
  // Must precede the action after output, which compares the counts with max_errors and has to see
  // this message included.
  ++context->counts[message->kind];
  const char *saved_format = message->text.format;
  std::string with_option;
  // The name hook is asked even for option 0 and gets the kind before and after promotion, so it
  // can choose its text by both.
  if (context->show_option && context->option_name != nullptr) {
    char *name = context->option_name(context, message->option, original_kind, message->kind);
    if (name != nullptr) {
      with_option = std::string(saved_format) + " [" + name + "]";
      std::free(name);
      message->text.format = with_option.c_str();
    }
  }
  pp_base_format(&context->formatter, &message->text);
  // The default starter installs the prefix, so it has to run before the formatted text is
  // written.
  context->starter(context, message);
  pp_base_output_formatted_text(&context->formatter);
  show_caret_line(context, message);
  context->finalizer(context, message);
  formatter_drop_prefix(&context->formatter);
  formatter_newline(&context->formatter);
  formatter_flush(&context->formatter);
  // May end the process, so the text has to be flushed by now.
  diagnostic_action_after_output(context, message->kind);
  // The format may point into with_option, which dies on return; the caller gets its own pointer
  // back.
  message->text.format = saved_format;
  --context->lock;
  return true;
}

// Decides whether the process goes on once a message has been written. Warnings, notes and the
// like return, errors return until a limit is met, fatal errors exit with status 1, and internal
// errors go to their own report.
void diagnostic_action_after_output(message_context *context, int kind) {
  switch (kind) {
    case MESSAGE_UNSPECIFIED:
    case MESSAGE_IGNORED:
    case MESSAGE_WARNING:
    case MESSAGE_ANACHRONISM:
    case MESSAGE_NOTE:
    case MESSAGE_DEBUG: return;
    case MESSAGE_ERROR:
    case MESSAGE_UNIMPLEMENTED: {
      if (context->abort_on_error) std::abort();
      // Unimplemented messages count as errors: with max_errors at 5, three errors and two
      // unimplemented messages stop the process.
      int errors = context->counts[MESSAGE_ERROR] + context->counts[MESSAGE_UNIMPLEMENTED];
      bool stop = false;
      // Checked before the error limit, so just one of the two notices is printed.
      if (context->fatal_errors) {
        std::fputs("compilation terminated due to -Wfatal-errors.\n", stderr);
        stop = true;
      } else if (context->max_errors > 0 && errors >= context->max_errors) {
        std::fprintf(stderr, "compilation terminated due to -fmax-errors=%u.\n",
                     static_cast<unsigned>(context->max_errors));
        stop = true;
      }
      if (stop) {
        if (context->some_warnings_are_errors) finish_messages(context);
        std::exit(1);
      }
      return;
    }
    case MESSAGE_FATAL:
      if (context->abort_on_error) std::abort();
      if (context->some_warnings_are_errors) finish_messages(context);
      std::fputs("compilation terminated.\n", stderr);
      std::exit(1);
    case MESSAGE_INTERNAL: report_internal_error_action(context);
    // Kinds such as pedwarn and permerror have to be resolved to another kind before output; one
    // that arrives here unresolved is an internal error.
    default: MESSAGE_INTERNAL_ABORT("diagnostic_action_after_output");
  }
}

// Returning 0 lets the walk go on and 1 ends it, either at the frame limit or at a function below
// which the stack is of no interest.
int backtrace_frame_print(void *data, uintptr_t pc, const char *file, int line, const char *function) {
  int *count = static_cast<int *>(data);
  if (file == nullptr && function == nullptr) return 0;
  // Applies until the first frame is counted: this module's frames at the top are hidden, while
  // one further down is shown. Base names are compared, so directories don't matter.
  if (*count == 0 && file != nullptr && std::strcmp(file_base_name(file), file_base_name(__FILE__)) == 0) return 0;
  if (*count >= frame_limit) return 1;
  ++*count;
  char *readable = function != nullptr ? demangle_itanium(function, frame_demangle_options) : nullptr;
  // Names that can't be demangled, such as plain C names, are shown as they are.
  const char *name = readable != nullptr ? readable : function;
  if (name != nullptr && starts_with_stop_name(name)) {
    std::free(readable);
    return 1;
  }
  std::fprintf(stderr, "0x%lx %s\n\t%s:%d\n", static_cast<unsigned long>(pc), name != nullptr ? name : "???",
               file != nullptr ? file : "???", line);
  std::free(readable);
  return 0;
}

// A negative number suppresses the report, 0 prints the message alone, and a positive one adds the
// system's text for that error.
void backtrace_error_report(void *, const char *message, int error_number) {
  if (error_number < 0) return;
  std::fprintf(stderr, "%s%s%s\n", message, error_number != 0 ? ": " : "",
               error_number != 0 ? error_text(error_number) : "");
}

// Drops the leading directories that path shares with this source file, after removing "../"
// groups from both. If this file is "../src/vorc/diagnostics/message.cpp", then
// "../src/vorc/parser/parse.cpp" becomes "parser/parse.cpp". The result points into path, so it
// lives no longer than path does.
const char *trim_source_path(const char *path) {
  const char *given = skip_parent_groups(path);
  const char *own = skip_parent_groups(__FILE__);
  std::size_t common = 0;
  while (given[common] != '\0' && given[common] == own[common]) ++common;
  const char *result = given;
  for (std::size_t i = 0; i < common; ++i) {
    // Cuts just after a slash within the common part, so a partly matching file or directory name
    // stays whole.
    if (given[i] == '/') result = given + i + 1;
  }
  return result;
}

// Ends the process through the hook if one is set, and otherwise through an ordinary internal
// error that names the operation and its place.
void report_internal_abort(const char *operation, const char *file, int line) {
  if (internal_abort_hook != nullptr) {
    internal_abort_hook();
    std::abort();  // the hook must not return
  }
  internal_error("in %s, at %s:%d", operation, trim_source_path(file), line);
}

bool message_emit(int kind, lmap_location location, int option, const char *format, ...) {
  message_context *context = messages();
  // Resolved here because report_message converts pedwarns but not permerrors.
  if (kind == MESSAGE_PERMERROR) kind = context->permissive ? MESSAGE_WARNING : MESSAGE_ERROR;
  if (kind == MESSAGE_PERMERROR || (kind != MESSAGE_WARNING && kind != MESSAGE_PEDWARN)) option = 0;
  va_list args;
  va_start(args, format);
  bool shown = report_va(kind, location, option, format, &args);
  va_end(args);
  return shown;
}

bool message_note_at(lmap_location location, const char *format, ...) {
  va_list args;
  va_start(args, format);
  bool shown = report_va(MESSAGE_NOTE, location, 0, format, &args);
  va_end(args);
  return shown;
}

// Both texts are formatted from the same arguments, so their conversions must agree in type and
// order. count just picks the text; to be printed it has to be passed again among the arguments.
bool message_note_plural_at(lmap_location location, int count, const char *singular, const char *plural, ...) {
  va_list args;
  va_start(args, plural);
  bool shown = report_va(MESSAGE_NOTE, location, 0, choose_plural_text(singular, plural, count), &args);
  va_end(args);
  return shown;
}

bool message_warning(int option, const char *format, ...) {
  va_list args;
  va_start(args, format);
  bool shown = report_va(MESSAGE_WARNING, input_location, option, format, &args);
  va_end(args);
  return shown;
}

bool message_warning_at(lmap_location location, int option, const char *format, ...) {
  va_list args;
  va_start(args, format);
  bool shown = report_va(MESSAGE_WARNING, location, option, format, &args);
  va_end(args);
  return shown;
}

bool message_pedantic_at(lmap_location location, int option, const char *format, ...) {
  va_list args;
  va_start(args, format);
  bool shown = report_va(MESSAGE_PEDWARN, location, option, format, &args);
  va_end(args);
  return shown;
}

// Passing permissive_option makes report_message skip the option lookup, so the kind chosen here
// isn't reclassified by option, while the name hook can still name the option.
bool message_permissive_at(lmap_location location, const char *format, ...) {
  message_context *context = messages();
  va_list args;
  va_start(args, format);
  bool shown = report_va(context->permissive ? MESSAGE_WARNING : MESSAGE_ERROR, location, context->permissive_option,
                         format, &args);
  va_end(args);
  return shown;
}

// Reports at input_location; while that is still 0, the prefix shows the program name instead of a
// position.
void message_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_va(MESSAGE_ERROR, input_location, 0, format, &args);
  va_end(args);
}

void message_error_plural_at(lmap_location location, int count, const char *singular, const char *plural, ...) {
  va_list args;
  va_start(args, plural);
  report_va(MESSAGE_ERROR, location, 0, choose_plural_text(singular, plural, count), &args);
  va_end(args);
}

void message_error_at(lmap_location location, const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_va(MESSAGE_ERROR, location, 0, format, &args);
  va_end(args);
}

void message_unimplemented(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_va(MESSAGE_UNIMPLEMENTED, input_location, 0, format, &args);
  va_end(args);
}

void fatal_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_va(MESSAGE_FATAL, input_location, 0, format, &args);
  va_end(args);
  std::abort();  // not reached: the fatal action ends the process
}

void internal_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_va(MESSAGE_INTERNAL, input_location, 0, format, &args);
  va_end(args);
  std::abort();  // not reached: the internal-error action ends the process
}

// Writes a note straight to the formatter, bypassing report_message: it doesn't trip the re-entry
// check, isn't counted, and leaves the flush to the caller.
void message_append_note(message_context *context, lmap_location location, const char *format, ...) {
  if (context->inhibit_notes) return;
  va_list args;
  va_start(args, format);
  message_info note{};
  message_info_set(&note, format, &args, location, MESSAGE_NOTE);
  text_formatter *f = &context->formatter;
  char *saved_prefix = f->prefix;
  formatter_newline(f);
  // The current prefix is detached first, so that installing and dropping the note's prefix leaves
  // it intact for the restore below.
  f->prefix = nullptr;
  formatter_set_prefix(f, diagnostic_build_prefix(context, &note));
  pp_base_format(f, &note.text);
  pp_base_output_formatted_text(f);
  show_caret_line(context, &note);
  formatter_drop_prefix(f);
  formatter_set_prefix(f, saved_prefix);
  va_end(args);
}

// Writes text without kind or position and without counting it, so it has no effect on errors_seen
// or the error limit.
void message_verbatim(const char *format, ...) {
  message_context *context = messages();
  va_list args;
  va_start(args, format);
  formatter_text_record record{format, &args, errno, nullptr, nullptr};
  formatter_format_verbatim(&context->formatter, &record);
  formatter_newline(&context->formatter);
  formatter_flush(&context->formatter);
  va_end(args);
}

// Says "all" when every warning is promoted by the general switch and "some" when single options
// did it.
void finish_messages(message_context *context) {
  if (!context->some_warnings_are_errors) return;
  const char *which = context->warnings_are_errors ? "all" : "some";
  formatter_printf_verbatim(&context->formatter, "%s: %s warnings being treated as errors", progname, which);
  formatter_newline(&context->formatter);
  formatter_flush(&context->formatter);
}

// Warnings reported as errors are included, because the counts use the final kind.
bool errors_seen() {
  const message_context *context = messages();
  return context->counts[MESSAGE_ERROR] > 0 || context->counts[MESSAGE_UNIMPLEMENTED] > 0;
}

char *format_message_text(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *text = nullptr;
  int length = vasprintf(&text, format, args);
  va_end(args);
  // A negative length is treated as a failed allocation, with the format's length standing in for
  // the unknown size.
  if (length < 0) alloc_failed(std::strlen(format));
  return text;
}

char *file_name_prefix_text(const char *name) { return format_message_text("%s: ", name); }

// Sets an option's kind, globally for location 0 and otherwise from the given location on. Returns
// the previous kind, or 0 when option or kind is out of range; as 0 is also MESSAGE_UNSPECIFIED,
// it doesn't by itself signal a rejection.
int classify_message_option(message_context *context, int option, int kind, lmap_location location) {
  if (!option_in_range(context, option) || kind < 0 || kind >= MESSAGE_KIND_COUNT) return 0;
  int old_kind = context->option_kinds[option];
  // A global change leaves the history alone, and matching history entries still take precedence
  // over it.
  if (location == 0) {
    context->option_kinds[option] = kind;
    return old_kind;
  }
  for (int i = context->history_count - 1; i >= 0; --i) {
    // Pop entries must be left out, since their option field holds a history count that could
    // equal an option number.
    if (context->history[i].option == option && context->history[i].kind != MESSAGE_POP) {
      old_kind = context->history[i].kind;
      break;
    }
  }
  context->history = static_cast<message_history_entry *>(
      realloc_or_exit(context->history, (context->history_count + 1) * sizeof(message_history_entry)));
  context->history[context->history_count++] = {location, option, kind};
  return old_kind;
}

// Saves just the length of the history; no classification is copied.
void push_message_classification(message_context *context) {
  context->push_stack =
      static_cast<int *>(realloc_or_exit(context->push_stack, (context->push_count + 1) * sizeof(int)));
  context->push_stack[context->push_count++] = context->history_count;
}

// Appends an entry instead of cutting the history back, because messages located inside the region
// may still be reported later and need its entries. Without a matching push it stores 0, which
// returns to the global settings from this location on.
void pop_message_classification(message_context *context, lmap_location location) {
  int saved = context->push_count > 0 ? context->push_stack[--context->push_count] : 0;
  context->history = static_cast<message_history_entry *>(
      realloc_or_exit(context->history, (context->history_count + 1) * sizeof(message_history_entry)));
  context->history[context->history_count++] = {location, saved, MESSAGE_POP};
}

// Keeps the pointer to the caller's va_list, so that list must stay open until the message has
// been written. errno is captured here, before later calls can change it.
void message_info_set(message_info *message, const char *format, va_list *args, lmap_location location, int kind) {
  message->text = formatter_text_record{format, args, errno, nullptr, nullptr};
  message->location = location;
  message->override_column = 0;
  message->kind = kind;
  message->option = 0;
}

void message_info_set_translated(message_info *message, const char *format, va_list *args, lmap_location location,
                                 int kind) {
  message_info_set(message, format, args, location, kind);
}
