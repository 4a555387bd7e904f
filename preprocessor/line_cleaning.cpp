// Line cleaning: splices, trigraphs and line ends are fixed in place, each change noted so the
// lexer can warn at the right column and raw strings can undo it.
#include <cstdlib>

#include "preprocessor/cpp_lexer.h"
#include "preprocessor/cpp_tables.h"
#include "utility/checked_alloc.h"

uint32_t cpp_current_line(const lmap_table *table) {
  if (table == nullptr || table->ordinary.used == 0) return 0;
  const lmap_map &map = table->ordinary.maps[table->ordinary.used - 1];
  lmap_location at = table->highest_line < map.start ? map.start : table->highest_line;
  return map.ordinary.first_line + ((at - map.start) >> map.ordinary.column_bits);
}

void cpp_next_source_line(cpp_instance *reader, uint32_t column_hint) {
  if (reader->line_table == nullptr || reader->line_table->ordinary.used == 0) return;
  lmap_start_line(reader->line_table, cpp_current_line(reader->line_table) + 1, column_hint);
}

static lmap_location highest_line(const cpp_instance *reader) {
  return reader->line_table != nullptr ? reader->line_table->highest_line : 0;
}

void add_fixup(cpp_input *input, const unsigned char *position, uint32_t kind) {
  if (input->notes_used == input->notes_cap) {
    input->notes_cap = input->notes_cap * 2 + 200;
    input->notes = static_cast<line_fixup *>(realloc_or_exit(input->notes, input->notes_cap * sizeof(line_fixup)));
  }
  input->notes[input->notes_used++] = {position, kind};
}

static bool is_hspace(unsigned char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == 0; }

static unsigned char trigraph_at(const unsigned char *p) {
  return p[0] == '?' && p[1] == '?' ? cpp_trigraph_map[p[2]] : 0;
}

// The copying path: from r to w, both in the line being cleaned. Returns the position the newline
// goes to and sets *line_end to the last byte of the line end read.
static unsigned char *copy_line(cpp_instance *reader, cpp_input *input, unsigned char *w, const unsigned char *r,
                                const unsigned char **line_end) {
  const unsigned char *limit = input->limit;
  bool trigraphs = reader->settings.trigraphs;
  for (;;) {
    unsigned char c = *r;
    if (r >= limit || c == '\n' || c == '\r') {
      *line_end = r;
      if (r >= limit) return w;
      if (c == '\r' && r[1] == '\n') {
        ++r;
        *line_end = r;
        if (r >= limit) return w;
      }
      unsigned char *p = w;
      while (p > input->next_line && is_hspace(p[-1])) --p;
      if (p == input->next_line || p[-1] != '\\') return w;
      add_fixup(input, p - 1, p != w ? ' ' : '\\');
      w = p - 1;
      input->next_line = w;
      r = *line_end + 1;
      continue;
    }
    if (c == '?' && trigraph_at(r) != 0) {
      add_fixup(input, w, r[2]);
      if (trigraphs) {
        *w++ = trigraph_at(r);
        r += 3;
        continue;
      }
    }
    *w++ = *r++;
  }
}

static void clean_already_clean(cpp_input *input, const unsigned char **d, const unsigned char **line_end) {
  const unsigned char *p = input->next_line;
  while (p < input->limit && *p != '\n' && *p != '\r') ++p;
  *d = p;
  *line_end = p;
  if (p < input->limit && *p == '\r' && p + 1 < input->limit && p[1] == '\n') *line_end = p + 1;
}

void splice_line(cpp_instance *reader) {
  cpp_input *input = reader->top_input;
  input->cur_note = 0;
  input->notes_used = 0;
  input->cur = input->line_base = input->next_line;
  input->need_line = false;
  const unsigned char *limit = input->limit;
  const unsigned char *d = nullptr;
  const unsigned char *line_end = nullptr;
  // Cleaning writes into the buffer the client gave as writable.
  auto *s = const_cast<unsigned char *>(input->next_line);
  if (input->already_clean) {
    clean_already_clean(input, &d, &line_end);
  } else {
    const unsigned char *backslash = nullptr;
    for (;;) {
      s = const_cast<unsigned char *>(cpp_line_scanner(s, limit));
      unsigned char c = *s;
      if (s >= limit) {
        d = line_end = s;
        break;
      }
      if (c == '\\') {
        backslash = s++;
        continue;
      }
      if (c == '?') {
        unsigned char replacement = trigraph_at(s);
        if (replacement == 0) {
          ++s;
          continue;
        }
        add_fixup(input, s, s[2]);
        if (!reader->settings.trigraphs) {
          ++s;
          continue;
        }
        *s = replacement;
        d = copy_line(reader, input, s + 1, s + 3, &line_end);
        break;
      }
      d = line_end = s;
      if (c == '\r' && s[1] == '\n') {
        line_end = s + 1;
        if (line_end >= limit) break;
      }
      if (backslash == nullptr) break;
      const unsigned char *p = d;
      while (p > input->next_line && is_hspace(p[-1])) --p;
      if (p - 1 != backslash) break;
      add_fixup(input, backslash, p != d ? ' ' : '\\');
      input->next_line = backslash;
      d = copy_line(reader, input, const_cast<unsigned char *>(backslash), line_end + 1, &line_end);
      break;
    }
  }
  *const_cast<unsigned char *>(d) = '\n';
  add_fixup(input, d + 1, '\n');
  input->next_line = line_end + 1;
}

bool next_clean_line(cpp_instance *reader) {
  if (reader->lex.in_directive) return false;
  for (;;) {
    cpp_input *input = reader->top_input;
    if (input == nullptr) return false;
    if (!input->need_line) return true;
    if (input->next_line < input->limit) {
      splice_line(reader);
      return true;
    }
    if (reader->lex.collecting_args) return false;
    if (input->buf != input->limit && !input->already_clean && input->next_line > input->limit)
      input->next_line = input->limit;
    bool return_at_eof = input->return_at_eof;
    cpp_pop_input(reader);
    if (reader->top_input == nullptr || return_at_eof) return false;
  }
}

static void splice_note(cpp_instance *reader, cpp_input *input, const line_fixup &note, unsigned column,
                        bool in_comment) {
  lmap_location line = highest_line(reader);
  if (note.kind == ' ' && !in_comment)
    cpp_report_warning_at(reader, reason_none, line, column, "backslash and newline separated by space");
  if (input->next_line > input->limit) {
    cpp_report_pedantic_at(reader, reason_none, line, column, "backslash-newline at end of file");
    input->next_line = input->limit;
  }
  input->line_base = note.pos;
  cpp_next_source_line(reader, 0);
}

// In a comment only a "??/" that makes an escaped newline matters.
static bool trigraph_splices(const cpp_instance *reader, const line_fixup &note) {
  const line_fixup *next = &note + 1;
  if (reader->settings.trigraphs) return next->pos == note.pos;
  if (note.kind != '/') return false;
  const unsigned char *p = note.pos + 3;
  while (p < next->pos && is_hspace(*p)) ++p;
  return p < next->pos && *p == '\n';
}

static void trigraph_note(cpp_instance *reader, const line_fixup &note, unsigned column,
                          bool in_comment) {
  if (!reader->settings.warn_trigraphs) return;
  if (in_comment && !(note.kind == '/' && trigraph_splices(reader, note))) return;
  lmap_location line = highest_line(reader);
  if (reader->settings.trigraphs)
    cpp_report_warning_at(reader, reason_trigraphs, line, column, "trigraph ??%c converted to %c",
                          static_cast<int>(note.kind), static_cast<int>(cpp_trigraph_map[note.kind & 0xFF]));
  else
    cpp_report_warning_at(reader, reason_trigraphs, line, column, "trigraph ??%c ignored, use -trigraphs to enable",
                          static_cast<int>(note.kind));
}

void process_fixups(cpp_instance *reader, bool in_comment) {
  cpp_input *input = reader->top_input;
  while (input->cur_note < input->notes_used && input->notes[input->cur_note].pos <= input->cur) {
    const line_fixup note = input->notes[input->cur_note];
    if (note.kind == '\n') return;  // the sentinel past the line's end
    const line_fixup &held = input->notes[input->cur_note];
    ++input->cur_note;
    unsigned column = static_cast<unsigned>(note.pos + 1 - input->line_base);
    if (note.kind == '\\' || note.kind == ' ') {
      splice_note(reader, input, note, column, in_comment);
    } else if (note.kind < 256 && cpp_trigraph_map[note.kind] != 0) {
      trigraph_note(reader, held, column, in_comment);
    } else if (note.kind != 0) {
      std::abort();
    }
  }
}

bool skip_slash_star(cpp_instance *reader) {
  cpp_input *input = reader->top_input;
  const unsigned char *cur = input->cur + 1;
  if (*cur == '/') ++cur;
  for (;;) {
    unsigned char c = *cur++;
    if (c == '/') {
      if (cur[-2] == '*') break;
      if (*cur == '*' && cur[1] != '/' && reader->settings.warn_comments) {
        input->cur = cur;
        cpp_report_warning_at(reader, reason_comments, highest_line(reader),
                              static_cast<unsigned>(cur - input->line_base), "\"/*\" within comment");
      }
    } else if (c == '\n') {
      input->cur = cur - 1;
      process_fixups(reader, true);
      if (input->next_line >= input->limit) return true;
      splice_line(reader);
      cpp_next_source_line(reader, static_cast<uint32_t>(input->next_line - input->line_base));
      cur = input->cur;
    }
  }
  input->cur = cur;
  process_fixups(reader, true);
  return false;
}
