// The input side of the hand-written script scanners: buffers over a stream
// or over bytes in memory, refilled on demand, kept on a stack, with the
// current token's text held in place.  A scanner asks for the characters of
// one token at a time and then fixes the token's length (its longest match).
#pragma once

#include <cstddef>
#include <cstdio>

enum yy_end_status { YY_END_NORMAL, YY_END_PENDING, YY_END_REACHED };

// One input source.  `storage` holds `size` characters plus two end bytes.
struct yy_input_buffer {
  FILE *stream;
  char *storage;
  size_t size;
  size_t position;  // scan position within storage
  size_t count;     // characters held
  bool owned;       // storage is the layer's to grow and free
  bool interactive;
  bool at_line_start;
  bool may_refill;
  yy_end_status end_status;
};

constexpr size_t YY_DEFAULT_BUFFER_SIZE = 16384;
constexpr size_t YY_READ_LIMIT = 8192;
// What yy_token_char answers once the input holds nothing more.
constexpr int YY_END_OF_INPUT = -1;

// Prints the text and a newline on standard error, without the program
// name, and ends the process with status 2 through exit_with_cleanup.
[[noreturn]] void yy_scanner_fatal(const char *text);

// Token scanning.  yy_token_begin starts a token at the scan position (the
// first call binds standard input and output); yy_token_char hands out the
// token's next character, refilling the buffer when it runs out, or
// YY_END_OF_INPUT; yy_token_end fixes the token's length (at most the
// characters handed out) and makes its text a NUL-terminated string.
// yy_token_begin answers false when the input has ended.
bool yy_token_begin();
int yy_token_char();
void yy_token_end(size_t length);
// Echoes the current token to the output stream.
void yy_echo_token();

yy_input_buffer *yy_create_buffer(FILE *stream, size_t size);
void yy_restart_input(FILE *stream);
void yy_select_buffer(yy_input_buffer *buffer);
void yy_discard_buffer(yy_input_buffer *buffer);
void yy_empty_buffer(yy_input_buffer *buffer);
void yy_bind_buffer_stream(yy_input_buffer *buffer, FILE *stream);
void yy_push_input_buffer(yy_input_buffer *buffer);
void yy_pop_input_buffer();
// Scans the caller's storage, whose last two bytes must be NUL; null when
// size is below 2 or they are not.
yy_input_buffer *yy_scan_buffer(char *bytes, size_t size);
yy_input_buffer *yy_scan_bytes(const char *bytes, size_t length);
yy_input_buffer *yy_scan_text(const char *text);

int yy_get_line();
void yy_set_line(int line);
FILE *yy_get_input();
void yy_set_input(FILE *stream);
FILE *yy_get_output();
void yy_set_output(FILE *stream);
size_t yy_get_length();
const char *yy_get_text();
int yy_get_trace();
void yy_set_trace(int trace);
// Discards every buffer and the stack; the next request starts afresh.
void yy_scanner_release();

void *yy_alloc_bytes(size_t size);
void *yy_resize_bytes(void *block, size_t size);
void yy_free_bytes(void *block);
