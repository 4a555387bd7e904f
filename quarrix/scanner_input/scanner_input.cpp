// Scanner input buffers: refilling, growth, the buffer stack and the token
// text kept NUL-terminated in place.
#include "quarrix/scanner_input/scanner_input.h"

#include "utility/file_names.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Feeds a scanner from a stack of buffers, each reading a stream or holding bytes in memory.
// yy_token_begin starts a token at the active buffer's position, yy_token_char advances the scan
// and refills at the end of the data, and yy_token_end fixes the length and moves the position.
// One shared state holds the stack and the current token, whose text is terminated by overwriting
// the character after it. That character has to be put back before the next token starts or the
// active buffer changes, which is why so many functions call restore_hold first.
constexpr size_t stack_growth = 8;

struct yy_scanner_state {
  yy_input_buffer **stack = nullptr;
  size_t stack_capacity = 0;
  size_t top = 0;
  FILE *input = nullptr;
  FILE *output = nullptr;
  bool started = false;
  // An index and not a pointer, so it stays valid when the storage is reallocated.
  size_t token_start = 0;  // of the current token in the active buffer
  size_t scan = 0;         // the next character yy_token_char hands out
  size_t length = 0;       // of the current token
  bool holding = false;    // the character after the token is saved
  size_t hold_at = 0;
  char hold = 0;
  // Nothing here counts newlines; the number changes only through yy_set_line and
  // yy_scanner_release.
  int line = 1;
  int trace = 0;
};

yy_scanner_state scanner;

enum refill_result { REFILL_MORE, REFILL_LAST_MATCH, REFILL_END };

// Null before the stack exists and also when its top slot is empty, so callers have to allow for
// both.
yy_input_buffer *active() {
  return scanner.stack != nullptr ? scanner.stack[scanner.top] : nullptr;
}

void set_end_markers(yy_input_buffer *b) {
  // The two bytes lie beyond the characters held, which is why storage is allocated with size + 2
  // bytes.
  b->storage[b->count] = '\0';
  b->storage[b->count + 1] = '\0';
}

// The character after the last token goes back before the buffer changes.
void restore_hold() {
  yy_input_buffer *b = active();
  if (scanner.holding && b != nullptr) b->storage[scanner.hold_at] = scanner.hold;
  scanner.holding = false;
}

void load_position() {
  yy_input_buffer *b = active();
  // Scanning resumes at the position stored in the buffer. A token left without yy_token_end is
  // therefore read again from its start.
  scanner.token_start = scanner.scan = b != nullptr ? b->position : 0;
  scanner.length = 0;
  if (b != nullptr) scanner.input = b->stream;
}

void ensure_stack() {
  if (scanner.stack == nullptr) {
    scanner.stack = static_cast<yy_input_buffer **>(yy_alloc_bytes(sizeof(yy_input_buffer *)));
    if (scanner.stack == nullptr)
      yy_scanner_fatal("out of dynamic memory in yyensure_buffer_stack()");
    scanner.stack[0] = nullptr;
    scanner.stack_capacity = 1;
    scanner.top = 0;
    return;
  }
  // One free slot is kept above the top, so that a push can raise it without another check. With
  // capacity 1 and top 0 the test fails and the stack grows to 9 slots.
  if (scanner.top + 1 < scanner.stack_capacity) return;
  size_t capacity = scanner.stack_capacity + stack_growth;
  auto *grown = static_cast<yy_input_buffer **>(
      yy_resize_bytes(scanner.stack, capacity * sizeof(yy_input_buffer *)));
  if (grown == nullptr) yy_scanner_fatal("out of dynamic memory in yyensure_buffer_stack()");
  // The new slots are cleared because active() takes a null slot to mean that there is no buffer.
  for (size_t i = scanner.stack_capacity; i < capacity; i++) grown[i] = nullptr;
  scanner.stack = grown;
  scanner.stack_capacity = capacity;
}

void start_if_needed() {
  if (scanner.started) return;
  scanner.started = true;
  if (scanner.input == nullptr) scanner.input = stdin;
  if (scanner.output == nullptr) scanner.output = stdout;
  ensure_stack();
  if (active() == nullptr) {
    scanner.stack[scanner.top] = yy_create_buffer(scanner.input, YY_DEFAULT_BUFFER_SIZE);
    load_position();
  }
}

// Room for more characters, growing an owned buffer when it is full.
size_t make_room(yy_input_buffer *b, size_t kept) {
  // Growth goes on until at least one character fits beside the kept ones. With size 16384 and
  // 16383 kept, the size doubles to 32768; the room is then 16384, cut to the read limit of 8192.
  // Storage that belongs to the caller cannot be resized, so a full one is fatal.
  while (b->size < kept + 1 + 1) {
    if (!b->owned) yy_scanner_fatal("fatal error - scanner input buffer overflow");
    size_t grown = b->size * 2;
    // Doubling a size of 0 would never get anywhere, so growth starts at 16.
    if (grown < 16) grown = 16;
    auto *storage = static_cast<char *>(yy_resize_bytes(b->storage, grown + 2));
    if (storage == nullptr) yy_scanner_fatal("fatal error - scanner input buffer overflow");
    b->storage = storage;
    b->size = grown;
  }
  size_t room = b->size - kept - 1;
  return room < YY_READ_LIMIT ? room : YY_READ_LIMIT;
}

// Stops after a newline, so a line typed at a terminal reaches the scanner without waiting for a
// full block.
size_t read_interactive(yy_input_buffer *b, char *into, size_t room) {
  size_t n = 0;
  int c = 0;
  while (n < room && (c = getc(b->stream)) != EOF && c != '\n') into[n++] = static_cast<char>(c);
  if (c == '\n' && n < room) into[n++] = '\n';
  if (c == EOF && ferror(b->stream)) yy_scanner_fatal("input in flex scanner failed");
  return n;
}

size_t read_block(yy_input_buffer *b, char *into, size_t room) {
  for (;;) {
    errno = 0;
    size_t n = fread(into, 1, room, b->stream);
    // Zero characters without a stream error mean end of file. A read interrupted by a signal is
    // tried again, after clearerr so that the old error flag is not taken for a new failure.
    if (n != 0 || !ferror(b->stream)) return n;
    if (errno != EINTR) yy_scanner_fatal("input in flex scanner failed");
    clearerr(b->stream);
  }
}

// The characters of the token so far move to the front, then more are read.
refill_result refill(yy_input_buffer *b) {
  size_t kept = scanner.scan - scanner.token_start;
  // Memory buffers end here: REFILL_END when the token has no characters yet, REFILL_LAST_MATCH
  // when some were already handed out.
  if (!b->may_refill) return kept == 0 ? REFILL_END : REFILL_LAST_MATCH;
  // The source and target can overlap, hence memmove. Both indexes are then rebased: a token
  // started at 100 with the scan at 104 continues with start 0 and scan 4.
  std::memmove(b->storage, b->storage + scanner.token_start, kept);
  scanner.token_start = 0;
  scanner.scan = kept;
  b->position = 0;

  size_t got = 0;
  // Once the end was met with a token in progress, the stream is not read again until that token's
  // characters are used up.
  if (b->end_status != YY_END_PENDING && b->stream != nullptr) {
    size_t room = make_room(b, kept);
    char *into = b->storage + kept;
    got = b->interactive ? read_interactive(b, into, room) : read_block(b, into, room);
  }
  if (kept + got > b->size) {
    size_t grown = kept + got + got / 2;
    auto *storage = static_cast<char *>(yy_resize_bytes(b->storage, grown + 2));
    if (storage == nullptr) yy_scanner_fatal("out of dynamic memory in yy_get_next_buffer()");
    b->storage = storage;
    b->size = grown;
  }
  b->count = kept + got;
  set_end_markers(b);
  if (got != 0) return REFILL_MORE;
  if (kept == 0) {
    // Rebinding the same stream clears the pending end, so a later yy_token_begin tries to read
    // from it again.
    yy_restart_input(b->stream);
    return REFILL_END;
  }
  b->end_status = YY_END_PENDING;
  return REFILL_LAST_MATCH;
}

}  // namespace

void yy_scanner_fatal(const char *text) {
  fflush(stdout);
  fprintf(stderr, "%s\n", text);
  // The program's own clean-up still runs: a half-written output goes.
  exit_with_cleanup(2);
}

bool yy_token_begin() {
  start_if_needed();
  // The saved character is the first one of the next token, so it has to be back before any
  // scanning or refilling.
  restore_hold();
  yy_input_buffer *b = active();
  if (b == nullptr) return false;
  scanner.token_start = scanner.scan = b->position;
  scanner.length = 0;
  if (b->position < b->count) return true;
  return refill(b) == REFILL_MORE;
}

int yy_token_char() {
  yy_input_buffer *b = active();
  if (b == nullptr) return YY_END_OF_INPUT;
  if (scanner.scan > b->count + 1)
    yy_scanner_fatal("fatal flex scanner internal error--end of buffer missed");
  if (scanner.scan >= b->count && refill(b) != REFILL_MORE) return YY_END_OF_INPUT;
  // The cast keeps byte 0xFF at 255, distinct from YY_END_OF_INPUT, which is -1.
  return static_cast<unsigned char>(b->storage[scanner.scan++]);
}

// If "abc+" was handed out and the length is 3, the position becomes 3, '+' is saved and a NUL
// takes its place, so the text reads "abc". The next yy_token_begin restores '+' and starts there.
// Each call needs its own yy_token_begin, which puts the previous character back.
void yy_token_end(size_t length) {
  yy_input_buffer *b = active();
  if (b == nullptr) return;
  size_t seen = scanner.scan - scanner.token_start;
  if (length > seen) length = seen;
  size_t end = scanner.token_start + length;
  b->position = end;
  scanner.length = length;
  scanner.hold_at = end;
  scanner.hold = b->storage[end];
  scanner.holding = true;
  b->storage[end] = '\0';
  // An empty token leaves the flag as it was.
  if (length != 0) b->at_line_start = b->storage[end - 1] == '\n';
}

void yy_echo_token() {
  if (scanner.length != 0 && scanner.output != nullptr)
    fwrite(yy_get_text(), scanner.length, 1, scanner.output);
}

yy_input_buffer *yy_create_buffer(FILE *stream, size_t size) {
  auto *b = static_cast<yy_input_buffer *>(yy_alloc_bytes(sizeof(yy_input_buffer)));
  if (b == nullptr) yy_scanner_fatal("out of dynamic memory in yy_create_buffer()");
  b->size = size;
  b->storage = static_cast<char *>(yy_alloc_bytes(size + 2));
  if (b->storage == nullptr) yy_scanner_fatal("out of dynamic memory in yy_create_buffer()");
  b->owned = true;
  yy_bind_buffer_stream(b, stream);
  return b;
}

void yy_restart_input(FILE *stream) {
  restore_hold();
  ensure_stack();
  if (active() == nullptr)
    scanner.stack[scanner.top] = yy_create_buffer(stream, YY_DEFAULT_BUFFER_SIZE);
  yy_bind_buffer_stream(active(), stream);
  load_position();
}

// Replaces the buffer in the top slot without freeing it; the caller keeps the old pointer and can
// select it again later.
void yy_select_buffer(yy_input_buffer *buffer) {
  ensure_stack();
  if (active() == buffer) return;
  restore_hold();
  scanner.stack[scanner.top] = buffer;
  load_position();
}

void yy_discard_buffer(yy_input_buffer *buffer) {
  if (buffer == nullptr) return;
  if (buffer == active()) {
    restore_hold();
    // The slot is emptied before the memory goes, so active() cannot return a freed buffer.
    scanner.stack[scanner.top] = nullptr;
  }
  if (buffer->owned) yy_free_bytes(buffer->storage);
  yy_free_bytes(buffer);
}

void yy_empty_buffer(yy_input_buffer *buffer) {
  if (buffer == nullptr) return;
  // Restoring comes first, since a later restore would write the held character over the cleared
  // end markers.
  if (buffer == active()) restore_hold();
  buffer->count = 0;
  buffer->storage[0] = '\0';
  buffer->storage[1] = '\0';
  buffer->position = 0;
  buffer->at_line_start = true;
  buffer->end_status = YY_END_NORMAL;
  if (buffer == active()) load_position();
}

void yy_bind_buffer_stream(yy_input_buffer *buffer, FILE *stream) {
  // isatty sets errno when the stream is not a terminal; the caller's value is put back at the
  // end.
  int saved = errno;
  yy_empty_buffer(buffer);
  buffer->stream = stream;
  buffer->may_refill = true;
  buffer->interactive = stream != nullptr && isatty(fileno(stream)) > 0;
  if (buffer == active()) scanner.input = stream;
  errno = saved;
}

void yy_push_input_buffer(yy_input_buffer *buffer) {
  if (buffer == nullptr) return;
  ensure_stack();
  restore_hold();
  // An empty top slot is reused and not buried, so the first push lands in slot 0.
  if (active() != nullptr) scanner.top++;
  scanner.stack[scanner.top] = buffer;
  load_position();
}

// Frees the top buffer; the one below continues from its own stored position.
void yy_pop_input_buffer() {
  if (active() == nullptr) return;
  yy_discard_buffer(active());
  if (scanner.top > 0) scanner.top--;
  load_position();
}

yy_input_buffer *yy_scan_buffer(char *bytes, size_t size) {
  if (size < 2 || bytes[size - 2] != '\0' || bytes[size - 1] != '\0') return nullptr;
  auto *b = static_cast<yy_input_buffer *>(yy_alloc_bytes(sizeof(yy_input_buffer)));
  if (b == nullptr) yy_scanner_fatal("out of dynamic memory in yy_scan_buffer()");
  b->stream = nullptr;
  b->storage = bytes;
  // The two NUL bytes are not input: four bytes holding "ab" and two NULs give a count of 2.
  b->size = size - 2;
  b->position = 0;
  b->count = size - 2;
  b->owned = false;
  b->interactive = false;
  b->at_line_start = true;
  b->may_refill = false;
  b->end_status = YY_END_NORMAL;
  // Marking the scanner as started keeps yy_token_begin from binding standard input, even after
  // this buffer is popped.
  scanner.started = true;
  if (scanner.output == nullptr) scanner.output = stdout;
  yy_select_buffer(b);
  return b;
}

yy_input_buffer *yy_scan_bytes(const char *bytes, size_t length) {
  auto *copy = static_cast<char *>(yy_alloc_bytes(length + 2));
  if (copy == nullptr) yy_scanner_fatal("out of dynamic memory in yy_scan_bytes()");
  if (length != 0) std::memcpy(copy, bytes, length);
  copy[length] = copy[length + 1] = '\0';
  yy_input_buffer *b = yy_scan_buffer(copy, length + 2);
  if (b == nullptr) yy_scanner_fatal("bad buffer in yy_scan_bytes()");
  // Ownership passes to the buffer only now, so that discarding it frees the copy as well.
  b->owned = true;
  return b;
}

yy_input_buffer *yy_scan_text(const char *text) { return yy_scan_bytes(text, std::strlen(text)); }

int yy_get_line() { return scanner.line; }
void yy_set_line(int line) { scanner.line = line; }
FILE *yy_get_input() { return scanner.input; }
// Matters for the first buffer made at start-up. A buffer already active keeps reading its own
// stream until yy_restart_input.
void yy_set_input(FILE *stream) { scanner.input = stream; }
FILE *yy_get_output() { return scanner.output; }
void yy_set_output(FILE *stream) { scanner.output = stream; }
size_t yy_get_length() { return scanner.length; }

// Points into the buffer itself, so the text holds only until the next token begins or the buffer
// changes. It is cut at the token's end only after yy_token_end.
const char *yy_get_text() {
  yy_input_buffer *b = active();
  return b != nullptr ? b->storage + scanner.token_start : "";
}

int yy_get_trace() { return scanner.trace; }
void yy_set_trace(int trace) { scanner.trace = trace; }

void yy_scanner_release() {
  restore_hold();
  while (active() != nullptr) yy_pop_input_buffer();
  yy_free_bytes(scanner.stack);
  // Streams, line number and trace level return to their defaults too, so the next token binds
  // standard input unless a stream is set first.
  scanner = yy_scanner_state{};
}

void *yy_alloc_bytes(size_t size) { return std::malloc(size); }
void *yy_resize_bytes(void *block, size_t size) { return std::realloc(block, size); }
void yy_free_bytes(void *block) { std::free(block); }
