// The reader's stack of input buffers and its file changes.
#include <cstdlib>
#include <cstring>

#include "preprocessor/cpp_lexer.h"
#include "preprocessor/obstack_setup.h"
#include "utility/checked_alloc.h"

// Keeps a linked stack of text buffers for a reader: a push takes a record from the reader's
// obstack and makes it top_input, and a pop goes back to the one below. Pops must run in reverse
// order of pushes, since freeing an obstack object also frees whatever was allocated after it.
// Popping a buffer that belongs to a file also enters the return in the line table and calls the
// file-change hook.
cpp_input *cpp_push_input(cpp_instance *reader, const unsigned char *text, std::size_t length, bool already_clean) {
  auto *input = static_cast<cpp_input *>(cpp_obstack_alloc(&reader->input_pool, sizeof(cpp_input)));
  std::memset(input, 0, sizeof(cpp_input));
  input->buf = text;
  input->cur = text;
  input->line_base = text;
  input->next_line = text;
  input->limit = text + length;
  input->need_line = true;
  input->already_clean = already_clean;
  input->prev = reader->top_input;
  reader->top_input = input;
  return input;
}

cpp_input *cpp_push_text_copy(cpp_instance *reader, const unsigned char *text, std::size_t length) {
  auto *copy = static_cast<unsigned char *>(calloc_or_exit(1, length + 1 + cpp_scan_margin));
  std::memcpy(copy, text, length);
  // The newline sits at limit, outside the counted length, and calloc leaves the margin after it
  // zero.
  copy[length] = '\n';
  cpp_input *input = cpp_push_input(reader, copy, length, true);
  input->to_free = copy;
  return input;
}

// Open conditionals are reported by the conditional layer when it exists.
void cpp_pop_input(cpp_instance *reader) {
  cpp_input *input = reader->top_input;
  if (input == nullptr) return;
  reader->lex.skipping = 0;
  reader->top_input = input->prev;
  std::free(input->notes);
  // Both fields are copied out first because obstack_free releases the record that holds them.
  cpp_src_file *file = input->file;
  const unsigned char *to_free = input->to_free;
  obstack_free(&reader->input_pool, input);
  if (file != nullptr) {
    pop_file_text(reader, file, to_free);
    cpp_switch_file(reader, LMAP_LEAVE, nullptr, 0, 0);
  } else {
    free(const_cast<unsigned char *>(to_free));
  }
}

void cpp_switch_file(cpp_instance *reader, int reason, const char *file_name, uint32_t line,
                     uint8_t system_header_level) {
  const lmap_map *map = lmap_add_ordinary_map(reader->line_table, reason, system_header_level, file_name, line);
  if (map != nullptr) lmap_start_line(reader->line_table, map->ordinary.first_line, 127);
  // The hook runs even when no map was made, so it must accept null.
  if (reader->hooks.on_file_change != nullptr) reader->hooks.on_file_change(reader, map);
}

cpp_input *cpp_top_input(cpp_instance *reader) { return reader->top_input; }
cpp_input *cpp_previous_input(const cpp_input *input) { return input->prev; }
cpp_src_file *cpp_input_file(const cpp_input *input) { return input->file; }
