// The text formatter: a message format and its arguments made into text,
// with an optional prefix, line wrapping, quoting and its own directives.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct text_formatter;

// One format request; the error number is saved when it is made, for "%m".
struct formatter_text_record {
  const char *format;
  va_list *args;
  int saved_errno;
  void *extra;
  uint32_t *locations;
};

// Handles a conversion letter the formatter does not know; false declines.
using formatter_decoder_fn = bool (*)(text_formatter *formatter, formatter_text_record *record, const char *spec,
                                      int long_count, bool wide, bool plus, bool hash);

// A growable byte area released back to a mark.
struct formatter_store {
  std::string bytes;
};

struct formatter_output {
  std::FILE *stream;
  formatter_store piece_store;
  formatter_store text_store;
  formatter_store *current;
  int line_chars;
  char number_buffer[128];
  std::vector<std::vector<std::string>> piece_chain;  // pieces of nested formats
};

enum formatter_prefix_rule { PREFIX_ONCE = 0, PREFIX_NEVER = 1, PREFIX_EVERY_LINE = 2 };

struct text_formatter {
  formatter_output output;
  int line_limit;
  char *prefix;  // owned, malloc'd
  int prefix_rule;
  bool prefix_emitted;
  int indentation;
  int line_length;
  bool need_newline;
  bool translate_identifiers;
  formatter_decoder_fn decoder;
};

inline constexpr int formatter_max_pieces = 60;
inline constexpr int formatter_max_arguments = 30;

void formatter_construct(text_formatter *formatter, char *prefix, int line_limit);
void formatter_update_width(text_formatter *formatter);
void formatter_set_line_limit(text_formatter *formatter, int limit);
void formatter_set_prefix(text_formatter *formatter, char *prefix);
void formatter_drop_prefix(text_formatter *formatter);
const char *formatter_text(text_formatter *formatter);
void formatter_clear_output(text_formatter *formatter);
void formatter_write_to_stream(text_formatter *formatter);
void formatter_flush(text_formatter *formatter);
void formatter_write_graph_label(text_formatter *formatter, bool escape_bars);
const char *formatter_last_char(text_formatter *formatter);
int formatter_room_on_line(const text_formatter *formatter);
void formatter_newline(text_formatter *formatter);
void formatter_put_char(text_formatter *formatter, int c);
void formatter_indent(text_formatter *formatter);
void formatter_emit_prefix(text_formatter *formatter);
void formatter_append_text(text_formatter *formatter, const char *start, const char *end);
void formatter_put_text(text_formatter *formatter, const char *text);
void pp_base_format(text_formatter *formatter, formatter_text_record *record);
void pp_base_output_formatted_text(text_formatter *formatter);
void formatter_format_verbatim(text_formatter *formatter, formatter_text_record *record);
void formatter_printf_verbatim(text_formatter *formatter, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void formatter_printf(text_formatter *formatter, const char *format, ...);
void formatter_space_if_needed(text_formatter *formatter);

// Bytes used by one UTF-8 character (0 and code 0xFFFFFFFF when rejected).
int decode_utf8_char(const unsigned char *bytes, std::size_t length, uint32_t *code);
// A printable form of an identifier: the text itself or a new heap text.
const char *identifier_for_locale(const char *text);
// The allocator identifier_for_locale uses (malloc_or_exit by default).
extern void *(*identifier_alloc_hook)(std::size_t size);
