// The text formatter: splitting a format into pieces, converting its
// arguments, and putting the text out with prefix and wrapping rules.
#include "vorc/diagnostics/text_formatter.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "utility/checked_alloc.h"
#include "vorc/diagnostics/diagnostics.h"

// Turns printf-like formats into text in two steps that share one text_formatter. pp_base_format
// splits a format, converts its arguments in call order with the text store as scratch space, and
// pushes the finished pieces on a chain. pp_base_output_formatted_text pops the newest set and
// appends it under the prefix and wrapping rules. Nothing may be written between the two, since
// the second step aborts unless the current line is empty. Text then gathers in the store until it
// is written, flushed or cleared. The UTF-8 and identifier helpers stand apart from this and take
// their memory from this hook.
void *(*identifier_alloc_hook)(std::size_t size) = malloc_or_exit;

namespace {

constexpr char open_quote = '\'';
constexpr char close_quote = '\'';

// No caller has a recovery path after this, so the checks below rely on it not returning.
#define FORMAT_FAULT(op) report_internal_abort(op, __FILE__, __LINE__)

struct format_directive {
  // Index of the empty piece reserved for this directive's converted text.
  int piece;
  std::string spec;  // modifiers and the conversion letter; ".s" or "*s" with a precision
  // Filled from the int argument of a "*" just before the text itself is converted.
  int precision;     // -1: none
  // The number written in the format: "%.5s" stores 5 here.
  int fixed_precision;
};

enum argument_role { ARGUMENT_UNUSED = 0, ARGUMENT_DIRECTIVE, ARGUMENT_PRECISION };

struct argument_slot {
  argument_role role;
  int directive;
};

// Must start zeroed, so that every argument slot begins as ARGUMENT_UNUSED. Slots are indexed by
// position in the call, and argument_count is the highest claimed index plus one.
struct format_split {
  std::vector<std::string> pieces;
  std::vector<format_directive> directives;
  argument_slot arguments[formatter_max_arguments];
  int argument_count;
};

void add_piece(format_split &split, std::string text) {
  if (static_cast<int>(split.pieces.size()) >= formatter_max_pieces) FORMAT_FAULT("pp_base_format");
  split.pieces.push_back(std::move(text));
}

// An argument may be claimed once only, because the va_list is read through a single time from
// front to back. "%1$s %1$s" therefore stops here.
void claim_argument(format_split &split, int index, argument_role role, int directive) {
  if (index < 0 || index >= formatter_max_arguments) FORMAT_FAULT("pp_base_format");
  if (split.arguments[index].role != ARGUMENT_UNUSED) FORMAT_FAULT("pp_base_format");
  split.arguments[index] = {role, directive};
  if (index + 1 > split.argument_count) split.argument_count = index + 1;
}

// Digits followed by '$' give a 0-based argument number; -1 when there are
// no digits.  Digits without '$' are a malformed format.
int read_argument_number(const char *&p) {
  if (*p < '0' || *p > '9') return -1;
  long value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    // Testing after each digit keeps the value small, so a long run of digits cannot overflow it.
    if (value > formatter_max_arguments) FORMAT_FAULT("pp_base_format");
    ++p;
  }
  if (*p != '$' || value == 0) FORMAT_FAULT("pp_base_format");
  ++p;
  // "2$" gives 1; "0$" was refused above because numbers in the format start at 1.
  return static_cast<int>(value - 1);
}

// 0 unknown, 1 numbered, 2 unnumbered: the two must not mix.
void note_numbering(int &numbering, bool numbered) {
  int kind = numbered ? 1 : 2;
  if (numbering != 0 && numbering != kind) FORMAT_FAULT("pp_base_format");
  numbering = kind;
}

// Literal text and directives become alternating pieces. For "a%db" the pieces are "a", "" and
// "b", and the directive holds piece 1, to be filled later. Quote marks, "%%" and "%m" take no
// argument and simply join the literal text around them.
void split_format(format_split &split, const char *format, int saved_errno) {
  std::string literal;
  int numbering = 0, next_argument = 0;
  for (const char *p = format; *p != '\0';) {
    if (*p != '%') {
      literal += *p++;
      continue;
    }
    ++p;
    switch (*p) {
      case '\0': FORMAT_FAULT("pp_base_format");
      case '%': literal += '%'; ++p; continue;
      case '<': literal += open_quote; ++p; continue;
      case '>':
      case '\'': literal += close_quote; ++p; continue;
      case 'm': literal += error_text(saved_errno); ++p; continue;
      default: break;
    }
    // The pending literal has to be stored first, because the directive's piece number is taken
    // from the current size of the list.
    if (!literal.empty()) add_piece(split, std::move(literal));
    literal.clear();
    format_directive directive{static_cast<int>(split.pieces.size()), "", -1, -1};
    int index = read_argument_number(p);
    note_numbering(numbering, index >= 0);
    while (*p != '\0' && std::strchr("qwl+#", *p) != nullptr) directive.spec += *p++;
    // -2 means there is no star; -1, from read_argument_number, means a star without a number.
    int star_index = -2;
    if (*p == '.') {
      ++p;
      if (*p >= '0' && *p <= '9') {
        long digits = 0;
        while (*p >= '0' && *p <= '9') {
          digits = digits * 10 + (*p++ - '0');
          if (digits > 0x7FFFFFFF) FORMAT_FAULT("pp_base_format");
        }
        // A precision is accepted for strings only, so "%.3d" is a malformed format.
        if (*p != 's') FORMAT_FAULT("pp_base_format");
        directive.fixed_precision = static_cast<int>(digits);
        directive.spec += ".s";
      } else if (*p == '*') {
        ++p;
        star_index = read_argument_number(p);
        note_numbering(numbering, star_index >= 0);
        if (*p != 's') FORMAT_FAULT("pp_base_format");
        directive.spec += "*s";
      } else {
        FORMAT_FAULT("pp_base_format");
      }
      ++p;
    } else {
      if (*p == '\0') FORMAT_FAULT("pp_base_format");
      directive.spec += *p++;
    }
    int number = static_cast<int>(split.directives.size());
    if (numbering == 2) {
      // The precision comes before its text in the call, so it takes the lower number. "%.*s %d"
      // uses argument 0 for the precision, 1 for the text and 2 for the number. With explicit
      // numbers the same adjacency is demanded below: "%2$.*1$s" passes.
      if (star_index != -2) star_index = next_argument++;
      index = next_argument++;
    } else if (star_index != -2 && star_index != index - 1) {
      FORMAT_FAULT("pp_base_format");
    }
    if (star_index != -2) claim_argument(split, star_index, ARGUMENT_PRECISION, number);
    claim_argument(split, index, ARGUMENT_DIRECTIVE, number);
    split.directives.push_back(std::move(directive));
    // Reserves the slot that directive.piece already names.
    add_piece(split, std::string());
  }
  if (!literal.empty()) add_piece(split, std::move(literal));
  // A gap in the numbers would leave an argument of unknown type.
  for (int i = 0; i < split.argument_count; ++i) {
    // "%1$d %3$d" ends here: without a type for the second argument, va_arg could not step over it
    // to the third.
    if (split.arguments[i].role == ARGUMENT_UNUSED) FORMAT_FAULT("pp_base_format");
  }
}

// The attribute lets the compiler check the arguments against the format at each call.
void put_number(text_formatter *formatter, const char *format, ...) __attribute__((format(printf, 2, 3)));
void put_number(text_formatter *formatter, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // Output longer than the buffer is cut, never written past its end.
  std::vsnprintf(formatter->output.number_buffer, sizeof formatter->output.number_buffer, format, args);
  va_end(args);
  formatter_put_text(formatter, formatter->output.number_buffer);
}

// A negative precision means the whole text. Otherwise at most that many bytes are examined, so
// the text needs no terminator within that range. A null pointer prints as "(null)", itself cut to
// the precision.
void put_bounded_text(text_formatter *formatter, const char *text, int precision) {
  if (text == nullptr) text = "(null)";
  std::size_t length = precision < 0 ? std::strlen(text) : strnlen(text, static_cast<std::size_t>(precision));
  formatter_append_text(formatter, text, text + length);
}

// Reads this directive's argument from the caller's va_list and appends the result to the
// formatter. Each va_arg moves that shared list on, so directives must be converted in argument
// order, and the type read must match what was passed.
void convert_directive(text_formatter *formatter, formatter_text_record *record, format_directive &directive) {
  va_list &args = *record->args;
  int quote = 0, wide = 0, longs = 0, plus = 0, hash = 0;
  std::size_t at = 0;
  for (; at < directive.spec.size() && std::strchr("qwl+#", directive.spec[at]) != nullptr; ++at) {
    switch (directive.spec[at]) {
      case 'q': ++quote; break;
      case 'w': ++wide; break;
      case 'l': ++longs; break;
      case '+': ++plus; break;
      default: ++hash; break;
    }
  }
  // "l" may appear twice, for long long; the other modifiers once. "w" and "l" exclude each other
  // because both choose the integer width.
  if (quote > 1 || wide > 1 || plus > 1 || hash > 1 || longs > 2 || (wide && longs)) FORMAT_FAULT("pp_base_format");
  // What is left after the modifiers: a letter, ".s" or "*s".
  const char *conversion = directive.spec.c_str() + at;
  if (quote) formatter_put_char(formatter, open_quote);
  switch (conversion[0]) {
    case 'c': formatter_put_char(formatter, va_arg(args, int)); break;
    case 'd':
    case 'i':
      if (longs == 2) put_number(formatter, "%lld", va_arg(args, long long));
      else if (longs == 1 || wide) put_number(formatter, "%ld", va_arg(args, long));
      else put_number(formatter, "%d", va_arg(args, int));
      break;
    case 'o':
      if (longs == 2) put_number(formatter, "%llo", va_arg(args, unsigned long long));
      else if (longs == 1 || wide) put_number(formatter, "%lo", va_arg(args, unsigned long));
      else put_number(formatter, "%o", va_arg(args, unsigned));
      break;
    case 'u':
      if (longs == 2) put_number(formatter, "%llu", va_arg(args, unsigned long long));
      else if (longs == 1 || wide) put_number(formatter, "%lu", va_arg(args, unsigned long));
      else put_number(formatter, "%u", va_arg(args, unsigned));
      break;
    case 'x':
      // "w" reads an unsigned long as a single "l" does, but its hexadecimal form gets the 0x
      // mark.
      if (wide) put_number(formatter, "%#lx", va_arg(args, unsigned long));
      else if (longs == 2) put_number(formatter, "%llx", va_arg(args, unsigned long long));
      else if (longs == 1) put_number(formatter, "%lx", va_arg(args, unsigned long));
      else put_number(formatter, "%x", va_arg(args, unsigned));
      break;
    case 'p': put_number(formatter, "%p", va_arg(args, void *)); break;
    // Unlike the forms with a precision, a null pointer adds nothing here.
    case 's': formatter_put_text(formatter, va_arg(args, const char *)); break;
    case '.': put_bounded_text(formatter, va_arg(args, const char *), directive.fixed_precision); break;
    case '*': put_bounded_text(formatter, va_arg(args, const char *), directive.precision); break;
    default:
      // Unknown letters go to the decoder with the modifiers already counted. It has to take its
      // own arguments from record->args, or later directives would read the wrong ones. Having no
      // decoder, or one that declines, is a fault.
      if (formatter->decoder == nullptr ||
          !formatter->decoder(formatter, record, conversion, longs, wide != 0, plus != 0, hash != 0)) {
        FORMAT_FAULT("pp_base_format");
      }
      break;
  }
  if (quote) formatter_put_char(formatter, close_quote);
}

}  // namespace

// Leaves an empty formatter writing to stderr, with the prefix shown once per message.
void formatter_construct(text_formatter *formatter, char *prefix, int line_limit) {
  *formatter = text_formatter{};
  formatter->output.stream = stderr;
  // Points inside the formatter itself, so a plain copy of the structure would go on writing into
  // the original's store.
  formatter->output.current = &formatter->output.text_store;
  formatter->line_limit = line_limit;
  formatter->prefix = prefix;
  formatter->prefix_rule = PREFIX_ONCE;
  formatter->translate_identifiers = true;
  formatter_update_width(formatter);
}

// Must run again after the limit, the prefix or the prefix rule changes, as line_length is derived
// from all three.
void formatter_update_width(text_formatter *formatter) {
  formatter->line_length = formatter->line_limit;
  if (formatter->line_limit > 0 && formatter->prefix_rule == PREFIX_EVERY_LINE) {
    int prefix_length = formatter->prefix != nullptr ? static_cast<int>(std::strlen(formatter->prefix)) : 0;
    // A long prefix on every line would leave little room for text, so the line is widened. With a
    // limit of 72 and a prefix of 50, only 22 columns remain, so line_length becomes 104.
    if (formatter->line_limit - prefix_length < 32) formatter->line_length += 32;
  }
}

void formatter_set_line_limit(text_formatter *formatter, int limit) {
  formatter->line_limit = limit;
  formatter_update_width(formatter);
}

void formatter_set_prefix(text_formatter *formatter, char *prefix) {
  formatter->prefix = prefix;
  formatter_update_width(formatter);
  // The new prefix counts as not yet shown, and the indentation that went with the old one is
  // dropped.
  formatter->prefix_emitted = false;
  formatter->indentation = 0;
}

void formatter_drop_prefix(text_formatter *formatter) {
  std::free(formatter->prefix);
  formatter->prefix = nullptr;
}

// The pointer holds only until the store next changes.
const char *formatter_text(text_formatter *formatter) { return formatter->output.text_store.bytes.c_str(); }

// The prefix state and indentation stay as they are; formatter_flush resets those as well.
void formatter_clear_output(text_formatter *formatter) {
  formatter->output.text_store.bytes.clear();
  formatter->output.line_chars = 0;
}

void formatter_write_to_stream(text_formatter *formatter) {
  const std::string &text = formatter->output.text_store.bytes;
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), formatter->output.stream);
  formatter_clear_output(formatter);
}

void formatter_flush(text_formatter *formatter) {
  formatter_write_to_stream(formatter);
  formatter->prefix_emitted = false;
  formatter->indentation = 0;
  std::fflush(formatter->output.stream);
}

// Writes the stored text as part of a quoted Graphviz label, then empties the store. Bars are
// escaped on request, since in record labels they separate fields.
void formatter_write_graph_label(text_formatter *formatter, bool escape_bars) {
  std::FILE *stream = formatter->output.stream;
  for (char c : formatter->output.text_store.bytes) {
    if (c == '\n') {
      // Emits "\l", which ends a left-justified label line, then a backslash and newline that
      // continue the quoted string on the next source line.
      std::fputs("\\l\\\n", stream);
      continue;
    }
    if (std::strchr(" \"<>{}", c) != nullptr || (escape_bars && c == '|')) std::fputc('\\', stream);
    std::fputc(c, stream);
  }
  formatter_clear_output(formatter);
}

const char *formatter_last_char(text_formatter *formatter) {
  const std::string &text = formatter->output.text_store.bytes;
  return text.empty() ? nullptr : &text.back();
}

// May be zero or negative once a long word or prefix has overrun the line, so callers compare with
// <= or >=.
int formatter_room_on_line(const text_formatter *formatter) {
  return formatter->line_length - formatter->output.line_chars;
}

void formatter_newline(text_formatter *formatter) {
  formatter->output.current->bytes += '\n';
  formatter->need_newline = false;
  // A zero count marks the start of a line, which makes the next formatter_append_text emit the
  // prefix or indentation.
  formatter->output.line_chars = 0;
}

void formatter_put_char(text_formatter *formatter, int c) {
  if (formatter->line_limit > 0 && formatter_room_on_line(formatter) <= 0) {
    formatter_newline(formatter);
    // White space that caused the wrap is swallowed, so the new line doesn't begin with a blank.
    if (c == ' ' || c == '\t' || c == '\n') return;
  }
  formatter->output.current->bytes += static_cast<char>(c);
  ++formatter->output.line_chars;
}

void formatter_indent(text_formatter *formatter) {
  for (int i = 0; i < formatter->indentation; ++i) formatter_put_char(formatter, ' ');
}

// Under PREFIX_ONCE the first line carries the prefix and raises the indentation by 3; later lines
// get only the indentation, until prefix_emitted is cleared. PREFIX_EVERY_LINE repeats the prefix,
// and PREFIX_NEVER adds nothing.
void formatter_emit_prefix(text_formatter *formatter) {
  if (formatter->prefix == nullptr) return;
  switch (formatter->prefix_rule) {
    case PREFIX_ONCE:
      if (formatter->prefix_emitted) {
        formatter_indent(formatter);
        return;
      }
      formatter->indentation += 3;
      break;
    case PREFIX_EVERY_LINE: break;
    default: return;
  }
  // Appended directly rather than through formatter_put_char, so the prefix itself is never broken
  // across lines.
  formatter->output.current->bytes += formatter->prefix;
  formatter->output.line_chars += static_cast<int>(std::strlen(formatter->prefix));
  formatter->prefix_emitted = true;
}

// Adds the range whole, without looking for a place to wrap; formatter_put_text makes that choice
// first.
void formatter_append_text(text_formatter *formatter, const char *start, const char *end) {
  if (formatter->output.line_chars == 0) {
    formatter_emit_prefix(formatter);
    // When wrapping, leading blanks are dropped at the start of a line. Without a limit the
    // spacing is kept exactly.
    if (formatter->line_limit > 0) {
      while (start < end && *start == ' ') ++start;
    }
  }
  formatter->output.current->bytes.append(start, end);
  formatter->output.line_chars += static_cast<int>(end - start);
}

// With no limit the text goes out in one append, embedded newlines included. With a limit it is
// cut into words, and each newline starts a fresh line that can get its own prefix.
void formatter_put_text(text_formatter *formatter, const char *text) {
  if (formatter->line_limit <= 0) {
    if (text != nullptr) formatter_append_text(formatter, text, text + std::strlen(text));
    return;
  }
  if (text == nullptr) return;
  for (const char *p = text; *p != '\0';) {
    const char *run = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n') ++p;
    if (p > run) {
      // A word that would exactly fill the line also moves down. With 5 columns left, a 4-letter
      // word stays and a 5-letter word wraps.
      if (p - run >= formatter_room_on_line(formatter)) formatter_newline(formatter);
      formatter_append_text(formatter, run, p);
    }
    if (*p == ' ' || *p == '\t') {
      // A tab becomes one space, so the column count stays right.
      formatter_put_char(formatter, ' ');
      ++p;
    } else if (*p == '\n') {
      formatter_newline(formatter);
      ++p;
    }
  }
}

// First half of formatting: fills a set of pieces and leaves it on the chain, with no text added
// to the store. The prefix rule and limit are switched off meanwhile, so that neither prefixes nor
// line breaks get into the pieces.
void pp_base_format(text_formatter *formatter, formatter_text_record *record) {
  format_split split{};
  split_format(split, record->format, record->saved_errno);
  formatter_output &output = formatter->output;
  int saved_rule = formatter->prefix_rule, saved_limit = formatter->line_limit;
  formatter->prefix_rule = PREFIX_NEVER;
  formatter_set_line_limit(formatter, 0);
  std::string &text = output.text_store.bytes;
  // Goes by argument position, not by place in the format. For "%2$s %1$d" the int is converted
  // first, as the va_list requires, and each result still lands in its own piece.
  for (int i = 0; i < split.argument_count; ++i) {
    format_directive &directive = split.directives[split.arguments[i].directive];
    if (split.arguments[i].role == ARGUMENT_PRECISION) {
      directive.precision = va_arg(*record->args, int);
      continue;
    }
    // Text already in the store is kept: the conversion is appended after this mark, copied into
    // its piece, and cut off again.
    std::size_t mark = text.size();
    int saved_chars = output.line_chars;
    convert_directive(formatter, record, directive);
    split.pieces[directive.piece] = text.substr(mark);
    text.resize(mark);
    output.line_chars = saved_chars;
  }
  formatter->prefix_rule = saved_rule;
  formatter_set_line_limit(formatter, saved_limit);
  // pp_base_output_formatted_text insists on a zero count.
  output.line_chars = 0;
  formatter->prefix_emitted = false;
  output.piece_chain.push_back(std::move(split.pieces));
}

// Second half of formatting. It takes the newest set from the chain, so a nested format can be
// finished before the outer one is put out.
void pp_base_output_formatted_text(text_formatter *formatter) {
  formatter_output &output = formatter->output;
  if (output.current != &output.text_store || output.line_chars != 0 || output.piece_chain.empty()) {
    report_internal_abort("pp_base_output_formatted_text", __FILE__, __LINE__);
  }
  // Moved out before the chain shrinks, so the pieces outlive their entry.
  std::vector<std::string> pieces = std::move(output.piece_chain.back());
  output.piece_chain.pop_back();
  for (const std::string &piece : pieces) formatter_put_text(formatter, piece.c_str());
}

void formatter_format_verbatim(text_formatter *formatter, formatter_text_record *record) {
  int saved_rule = formatter->prefix_rule, saved_limit = formatter->line_limit;
  // Set out here as well as in pp_base_format, which restores the values it found. The output step
  // therefore also runs without prefix or wrapping.
  formatter->prefix_rule = PREFIX_NEVER;
  formatter_set_line_limit(formatter, 0);
  pp_base_format(formatter, record);
  pp_base_output_formatted_text(formatter);
  formatter->prefix_rule = saved_rule;
  formatter_set_line_limit(formatter, saved_limit);
}

void formatter_printf_verbatim(text_formatter *formatter, const char *format, ...) {
  va_list args;
  va_start(args, format);
  formatter_text_record record{format, &args, errno, nullptr, nullptr};
  formatter_format_verbatim(formatter, &record);
  va_end(args);
}

void formatter_printf(text_formatter *formatter, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // errno is copied here because the formatting calls that follow could change it before "%m" is
  // expanded.
  formatter_text_record record{format, &args, errno, nullptr, nullptr};
  pp_base_format(formatter, &record);
  pp_base_output_formatted_text(formatter);
  va_end(args);
}

// Despite its name, need_newline is settled with a single space here; formatter_newline clears it
// too.
void formatter_space_if_needed(text_formatter *formatter) {
  if (formatter->need_newline) {
    formatter_put_char(formatter, ' ');
    formatter->need_newline = false;
  }
}

// Decodes one character and returns its byte count. Asking with no bytes aborts; a bad or cut-off
// sequence returns 0. For E2 82 AC the lead byte announces 3 bytes and gives 2, then the others
// make 0x82 and 0x20AC.
int decode_utf8_char(const unsigned char *bytes, std::size_t length, uint32_t *code) {
  if (length == 0) report_internal_abort("decode_utf8_char", __FILE__, __LINE__);
  unsigned char first = bytes[0];
  if (first < 0x80) {
    *code = first;
    return 1;
  }
  // Smallest code for each sequence length. Anything below it is an overlong form: C0 80 decodes
  // to 0, under 0x80, and is rejected.
  static constexpr uint32_t lowest[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  // Leading one bits give the length. A count of 1 is a stray continuation byte, refused by the
  // test below together with 7 and 8.
  int count = 0;
  while (count < 8 && (first & (0x80 >> count)) != 0) ++count;
  if (count >= 2 && count <= 6 && static_cast<std::size_t>(count) <= length) {
    uint32_t value = first & (0x7F >> count);
    bool ok = true;
    for (int i = 1; i < count && ok; ++i) {
      if ((bytes[i] & 0xC0) != 0x80) ok = false;
      value = (value << 6) | (bytes[i] & 0x3F);
    }
    // Surrogates are refused, but there is no upper cap at 0x10FFFF.
    if (ok && value >= lowest[count] && !(value >= 0xD800 && value <= 0xDFFF)) {
      *code = value;
      return count;
    }
  }
  *code = 0xFFFFFFFF;
  return 0;
}

// Printable ASCII and empty text come back as the same pointer; otherwise the result is a fresh
// block from identifier_alloc_hook. A caller must compare pointers before treating the result as
// its own.
const char *identifier_for_locale(const char *text) {
  std::size_t length = std::strlen(text);
  if (length == 0) return text;
  bool printable = true, ascii = true;
  for (std::size_t i = 0; i < length;) {
    uint32_t code = 0;
    int used = decode_utf8_char(reinterpret_cast<const unsigned char *>(text + i), length - i, &code);
    // Malformed bytes, control characters and codes 127 to 159 switch the whole text to byte-wise
    // escapes.
    if (used == 0 || code < 32 || (code >= 127 && code <= 159)) {
      printable = false;
      break;
    }
    if (used > 1) ascii = false;
    i += static_cast<std::size_t>(used);
  }
  if (!printable) {
    // Each byte grows to at most 4 characters: the byte 0x01 becomes \001.
    char *result = static_cast<char *>(identifier_alloc_hook(4 * length + 1));
    char *out = result;
    for (std::size_t i = 0; i < length; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= ' ' && c <= '~') *out++ = static_cast<char>(c);
      else out += std::snprintf(out, 5, "\\%03o", c);
    }
    *out = '\0';
    return result;
  }
  if (ascii) return text;
  // Each character takes at most 10, so this is ample. The bytes C3 A9 become \U000000e9.
  char *result = static_cast<char *>(identifier_alloc_hook(10 * length + 1));
  char *out = result;
  for (std::size_t i = 0; i < length;) {
    uint32_t code = 0;
    int used = decode_utf8_char(reinterpret_cast<const unsigned char *>(text + i), length - i, &code);
    if (used == 1) *out++ = text[i];
    else out += std::snprintf(out, 11, "\\U%08x", code);
    // The first pass accepted every character, so used is at least 1 and the loop moves on.
    i += static_cast<std::size_t>(used);
  }
  *out = '\0';
  return result;
}
