// Message reporting: classified messages with a file, line and kind prefix,
// per-option reclassification, and the actions that end the process after
// fatal and internal errors.  Also source locations and source lines.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "preprocessor/line_map.h"
#include "vorc/diagnostics/text_formatter.h"

// Defines what a message carries and the calls that report it. The printf-style functions pack
// format, arguments, location, kind and option into a message_info and hand it to report_message,
// which works on the one global context. That context holds the counts, option classifications,
// settings and hooks that decide whether and how the message appears. Kind values also index
// counts and message_kind_text, so those below MESSAGE_KIND_COUNT must stay gapless and in step
// with that table.
enum message_kind : int {
  MESSAGE_UNSPECIFIED = 0,
  MESSAGE_IGNORED = 1,
  MESSAGE_FATAL = 2,
  MESSAGE_INTERNAL = 3,
  MESSAGE_ERROR = 4,
  MESSAGE_UNIMPLEMENTED = 5,
  MESSAGE_WARNING = 6,
  MESSAGE_ANACHRONISM = 7,
  MESSAGE_NOTE = 8,
  MESSAGE_DEBUG = 9,
  MESSAGE_PEDWARN = 10,
  MESSAGE_PERMERROR = 11,
  MESSAGE_KIND_COUNT = 12,
  MESSAGE_POP = 13,  // a pop entry of the classification history
};

extern const char *const message_kind_text[MESSAGE_KIND_COUNT];

// Carries one report through report_message, which may rewrite kind in place as settings and
// options apply.
struct message_info {
  formatter_text_record text;
  lmap_location location;
  // Nonzero replaces the location's own column in the prefix; 0 keeps it.
  int override_column;
  int kind;
  // 0 means that no option controls the message, so the option lookup is skipped.
  int option;
};

// One location-dependent change of classification. Entries are appended and searched from newest
// to oldest, so a later one beats an earlier one for the same option.
struct message_history_entry {
  lmap_location location;
  int option;  // for a pop entry: the history count it returns to
  int kind;
};

struct message_context;
using message_hook = void (*)(message_context *context, message_info *message);
using message_ice_hook = void (*)(message_context *context, const char *format, va_list *args);
using message_option_enabled_fn = int (*)(int option);
using message_option_state_fn = int (*)(int option);
using message_option_name_fn = char *(*)(message_context *context, int option, int original_kind, int kind);

// Must be zeroed or already initialized before init_diagnostic_context sees it, since that
// function frees the three arrays first.
struct message_context {
  text_formatter formatter;
  // Counted under the final kind, after settings and options have changed it.
  int counts[MESSAGE_KIND_COUNT];
  // Set once a warning has been reported as an error; finish_messages prints nothing without it.
  bool some_warnings_are_errors;
  bool warnings_are_errors;
  // Usable options run from 1 to option_count - 1.
  int option_count;
  // One kind per option; MESSAGE_UNSPECIFIED leaves the message's own kind in place.
  int *option_kinds;
  message_history_entry *history;
  int history_count;
  // History counts saved by push and moved into the matching pop entry.
  int *push_stack;
  int push_count;
  bool show_caret;
  // INT_MAX stands for no practical limit.
  int caret_width;
  bool show_option;
  bool abort_on_error;
  bool show_column;
  bool pedantic_errors;
  bool permissive;
  // Messages that carry this option bypass the enabled test and the classification.
  int permissive_option;
  bool fatal_errors;
  bool inhibit_warnings;
  bool warn_system_headers;
  // 0 or less means no limit.
  int max_errors;
  // Runs before an internal error is counted and written, but not when the report bails out
  // because of earlier errors.
  message_ice_hook internal_error_hook;
  message_hook starter;
  message_hook finalizer;
  // A result of 0 drops the message; without this hook no message is dropped as disabled.
  message_option_enabled_fn option_enabled;
  message_option_state_fn option_state;
  // Returns heap text that report_message frees, or null for no suffix.
  message_option_name_fn option_name;
  // The map of the last message that had one, kept so that an include chain isn't repeated for a
  // run of messages in the same file.
  const lmap_map *last_module;
  lmap_location last_caret_location;
  // Depth of reports in progress. A nonzero value on entry to report_message means that reporting
  // itself led to another report.
  int lock;
  bool inhibit_notes;
};

// The process's context, and the program name its prefixes and reports use.
extern message_context global_messages;
extern const char *progname;
// The bug-report address the internal-error report names.
extern const char *message_bug_report_address;
// When set (fuzz targets), a failed internal check runs it instead of being
// reported; it must not return.
extern void (*internal_abort_hook)();

void init_diagnostic_context(message_context *context, int option_count);
void set_caret_width(message_context *context, int hint);
bool report_message(message_context *context, message_info *message);
char *diagnostic_build_prefix(message_context *context, const message_info *message);
void diagnostic_action_after_output(message_context *context, int kind);
void message_start_default(message_context *context, message_info *message);
void message_finish_default(message_context *context, message_info *message);
void report_include_chain(message_context *context, lmap_location location);
void show_caret_line(message_context *context, const message_info *message);
const char *trim_source_path(const char *path);

// The stack-walk callbacks of the internal-error report; data is the
// number of frames printed so far (int).
int backtrace_frame_print(void *data, uintptr_t pc, const char *file, int line, const char *function);
void backtrace_error_report(void *data, const char *message, int error_number);

[[noreturn]] void report_internal_abort(const char *operation, const char *file, int line);
#define MESSAGE_INTERNAL_ABORT(operation) report_internal_abort(operation, __FILE__, __LINE__)

bool message_emit(int kind, lmap_location location, int option, const char *format, ...);
bool message_note_at(lmap_location location, const char *format, ...);
bool message_note_plural_at(lmap_location location, int count, const char *singular, const char *plural, ...);
bool message_warning(int option, const char *format, ...);
bool message_warning_at(lmap_location location, int option, const char *format, ...);
bool message_pedantic_at(lmap_location location, int option, const char *format, ...);
bool message_permissive_at(lmap_location location, const char *format, ...);
void message_error(const char *format, ...);
void message_error_plural_at(lmap_location location, int count, const char *singular, const char *plural, ...);
void message_error_at(lmap_location location, const char *format, ...);
void message_unimplemented(const char *format, ...);
[[noreturn]] void fatal_error(const char *format, ...);
[[noreturn]] void internal_error(const char *format, ...);

void message_append_note(message_context *context, lmap_location location, const char *format, ...);
void message_verbatim(const char *format, ...);
void finish_messages(message_context *context);
bool errors_seen();
// The result is heap text that the caller frees.
char *format_message_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *file_name_prefix_text(const char *name);
int classify_message_option(message_context *context, int option, int kind, lmap_location location);
void push_message_classification(message_context *context);
void pop_message_classification(message_context *context, lmap_location location);
void message_info_set(message_info *message, const char *format, va_list *args, lmap_location location, int kind);
void message_info_set_translated(message_info *message, const char *format, va_list *args, lmap_location location,
                                 int kind);

// Source locations and source lines.
struct expanded_position {
  const char *file;
  int line;
  int column;
  // The data attached to an ad hoc location, otherwise null.
  void *data;
  bool system_header;
};

// The current location (0 until something sets it).
extern lmap_location input_location;

const char *choose_plural_text(const char *singular, const char *plural, int count);
char *spaces_like(const char *text);
expanded_position expand_location_full(lmap_location location, bool to_spelling);
expanded_position expand_location_expansion(lmap_location location);
expanded_position expand_location_spelling(lmap_location location);
const char *source_line_text(const char *file, int line);
lmap_location expansion_point_if_in_system_header(lmap_location location);
void dump_line_table_report();
