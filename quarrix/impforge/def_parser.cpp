// The module-definition grammar, parsed with one token of lookahead and no
// recursion: each statement and dotted name is a loop.  The first token that
// fits nowhere ends the parse with one syntax error.
#include <string>
#include <unordered_map>

#include "quarrix/impforge/impforge.h"
#include "quarrix/tools/tool_helpers.h"

namespace {

// A dotted name of more tokens than this would overflow the parser stack
// that a table-driven parser of this grammar keeps (10000 entries).
constexpr int max_dotted_tokens = 9990;

// The parse functions return false to stop and leave the reason in parser.status. def_parse turns
// OK into 0, a syntax error into 1 and exhaustion into 2, and passes a fatal message to
// tool_fatal.
enum parse_status { PARSE_OK, PARSE_SYNTAX, PARSE_EXHAUSTED, PARSE_FATAL };

// token is the lookahead: scanned, but not yet consumed. text and number belong to the latest word
// or integer and survive tokens of other kinds.
struct def_parser {
  int token = DEF_END;
  std::string text;
  long number = 0;
  bool overflows = false;
  parse_status status = PARSE_OK;
  std::string fatal_message;  // reported once the parse has unwound
  struct ordinal_owner {
    std::string name;
    int line;
  };
  std::unordered_map<long, ordinal_owner> ordinal_owners;
};

def_parser parser;

void advance() {
  parser.token = def_scan_token();
  // Copied because def_lval.text is the scanner's pointer, which the next scan may make stale.
  if (parser.token == DEF_WORD || parser.token == DEF_INTEGER) parser.text = def_lval.text;
  if (parser.token == DEF_INTEGER) {
    parser.number = def_lval.number;
    parser.overflows = def_lval.number_overflows;
  }
}

bool fail() {
  // Only PARSE_OK is replaced, so a more specific reason set earlier is kept.
  if (parser.status == PARSE_OK) parser.status = PARSE_SYNTAX;
  return false;
}

// Relies on the order of the token enumeration: the keywords must lie between DEF_NAME and
// DEF_TERMGLOBAL, with words and integers outside. parse_dotted_name appends the result of
// def_keyword_text without a null test, so each token accepted here needs an entry in the keyword
// table.
bool is_keyword_name(int token) {
  return token >= DEF_NAME && token <= DEF_TERMGLOBAL && token != DEF_LIBRARY;
}

bool starts_dotted_name(int token) {
  return token == DEF_WORD || token == '.' || is_keyword_name(token);
}

bool take(int token) {
  // On a mismatch the token is not consumed.
  if (parser.token != token) return fail();
  advance();
  return true;
}

bool take_word(std::string *out) {
  if (parser.token != DEF_WORD) return fail();
  *out = parser.text;
  advance();
  return true;
}

bool take_integer(long *out) {
  if (parser.token != DEF_INTEGER) return fail();
  *out = parser.number;
  advance();
  return true;
}

// Words and keywords joined by dots; a keyword that does not follow a dot
// must be followed by one.
bool parse_dotted_name(std::string *out) {
  out->clear();
  for (int tokens = 0;; tokens++) {
    if (tokens > max_dotted_tokens) {
      // Set directly instead of through fail, so that def_parse reports exhaustion rather than a
      // syntax error.
      parser.status = PARSE_EXHAUSTED;
      return false;
    }
    if (parser.token == DEF_WORD) {
      *out += parser.text;
      advance();
      // For foo.bar, foo is followed by a dot, which is added at the bottom of the loop; the next
      // round takes bar, finds no dot and ends the name.
      if (parser.token != '.') return true;
    } else if (is_keyword_name(parser.token)) {
      *out += def_keyword_text(parser.token);
      advance();
      if (parser.token != '.') return fail();
    } else if (parser.token == '.') {
      *out += '.';
      advance();
      // This branch sees a leading dot or the second of two in a row. A word after it is left to
      // the next round, so .foo is read as .foo.
      if (!is_keyword_name(parser.token)) continue;
      *out += def_keyword_text(parser.token);
      advance();
      if (parser.token != '.') return true;
    } else {
      return fail();
    }
    *out += '.';
    advance();
  }
}

bool parse_optional_table_name(std::string *out, bool *given) {
  *given = parser.token == DEF_EQUAL_EQUAL;
  // A missing table name is no error; out is then left alone and the caller has to look at given.
  if (!*given) return true;
  advance();
  return parse_dotted_name(out);
}

bool take_flag(int token) {
  // Unlike take, a missing token is not a failure here: the status stays as it was.
  if (parser.token != token) return false;
  advance();
  return true;
}

// Two names with one ordinal would share one slot of the export table, and
// one of them would not be exported at all.  One name given twice is merged,
// or refused, with the other exports later.
bool claim_ordinal(const std::string &name, long ordinal, int line) {
  // try_emplace leaves an existing entry alone, so the first name to claim an ordinal stays its
  // owner. With a @1 and then b @1, b finds a as the owner and the parse stops; a second a @1
  // passes.
  auto [owner, added] =
      parser.ordinal_owners.try_emplace(ordinal, def_parser::ordinal_owner{name, line});
  if (added || owner->second.name == name) return true;
  const char *file = impforge.def_file != nullptr ? impforge.def_file : "";
  parser.fatal_message = "Error, duplicate EXPORT with ordinals: " + owner->second.name + " and " +
                         name + " @" + std::to_string(ordinal) + " in " + file +
                         ", lines " + std::to_string(owner->second.line) + " and " +
                         std::to_string(line);
  parser.status = PARSE_FATAL;
  return false;
}

bool parse_export_line() {
  std::string name, internal, table;
  if (!take_word(&name)) return false;
  bool has_internal = parser.token == '=';
  if (has_internal) {
    advance();
    if (!parse_dotted_name(&internal)) return false;
  }
  // Stands for no ordinal given, since 0 is a valid one.
  long ordinal = -1;
  if (parser.token == '@') {
    advance();
    if (parser.token != DEF_INTEGER) return fail();
    // 65535 is accepted and 65536 refused, which also makes the later conversion to int lossless.
    // The message quotes the token's text because an overflowed number no longer holds the written
    // value.
    if (parser.overflows || parser.number < 0 || parser.number > 65535) {
      parser.fatal_message = "Error, ordinal out of range for EXPORT " + name + ": " + parser.text;
      parser.status = PARSE_FATAL;
      return false;
    }
    // Saved first, because take_integer scans the next token and that can move def_error_line to a
    // later line.
    int line = def_error_line;
    take_integer(&ordinal);
    if (!claim_ordinal(name, ordinal, line)) return false;
  }
  // The flags are accepted in this order only. In CONSTANT NONAME the second word is left over,
  // and parse_statement then rejects it as a syntax error.
  int noname = take_flag(DEF_NONAME);
  int constant = take_flag(DEF_CONSTANT);
  int data = take_flag(DEF_DATA);
  int is_private = take_flag(DEF_PRIVATE);
  bool has_table = false;
  if (!parse_optional_table_name(&table, &has_table)) return false;
  // An absent name is passed as null, not as an empty string. The strings are local, so these
  // pointers hold good only during the call.
  def_add_export(name.c_str(), has_internal ? internal.c_str() : nullptr, static_cast<int>(ordinal),
                 noname, constant, data, is_private, has_table ? table.c_str() : nullptr);
  return true;
}

bool parse_import_line() {
  std::string first, module, extension, entry, table;
  bool has_application = false, has_extension = false, has_entry = false;
  long ordinal = 0;
  if (!take_word(&first)) return false;
  // Only the token after the first word tells what that word was: the application name when an
  // equals sign follows, otherwise the module.
  if (parser.token == '=') {
    advance();
    has_application = true;
    if (!take_word(&module)) return false;
  } else {
    module = first;
  }
  if (!take('.')) return false;
  if (parser.token == DEF_INTEGER) {
    take_integer(&ordinal);
  } else {
    std::string word;
    if (!take_word(&word)) return false;
    // A second dot makes the word just read an extension. KERNEL32.DLL.Foo gives module KERNEL32,
    // extension DLL and entry Foo; KERNEL32.Foo gives no extension; KERNEL32.5 gives ordinal 5 and
    // no entry.
    if (parser.token == '.') {
      advance();
      extension = word;
      has_extension = true;
      if (parser.token == DEF_INTEGER) {
        take_integer(&ordinal);
      } else {
        if (!take_word(&entry)) return false;
        has_entry = true;
      }
    } else {
      entry = word;
      has_entry = true;
    }
  }
  bool has_table = false;
  if (!parse_optional_table_name(&table, &has_table)) return false;
  def_add_import(has_application ? first.c_str() : nullptr, module.c_str(),
                 has_extension ? extension.c_str() : nullptr, has_entry ? entry.c_str() : nullptr,
                 static_cast<int>(ordinal), has_table ? table.c_str() : nullptr);
  return true;
}

// The bits combine, so READ WRITE SHARED gives 1 + 2 + 8 = 11. A result of 0 is an accepted
// attribute that adds nothing, while -1 means no attribute at all, so callers must test for a
// negative value.
int attribute_bits(int token) {
  switch (token) {
    case DEF_READ: return 1;
    case DEF_WRITE: return 2;
    case DEF_EXECUTE: return 4;
    case DEF_SHARED: return 8;
    case DEF_NONSHARED:
    case DEF_SINGLE:
    case DEF_MULTIPLE: return 0;
    default: return -1;
  }
}

bool parse_attribute_list(int *bits) {
  *bits = 0;
  if (attribute_bits(parser.token) < 0) return fail();
  for (;;) {
    *bits |= attribute_bits(parser.token);
    advance();
    // Commas are optional, so READ WRITE and READ, WRITE both give 3, but a comma must be followed
    // by another attribute.
    if (parser.token == ',') {
      advance();
      if (attribute_bits(parser.token) < 0) return fail();
    } else if (attribute_bits(parser.token) < 0) {
      return true;
    }
  }
}

bool parse_image_name(std::string *name, long *base) {
  name->clear();
  // The name may be missing, in which case it stays empty; a base that is not given is passed on
  // as -1.
  if (starts_dotted_name(parser.token) && !parse_dotted_name(name)) return false;
  *base = -1;
  if (parser.token == DEF_BASE) {
    advance();
    if (!take('=') || !take_integer(base)) return false;
  }
  return true;
}

// Depends on the four option tokens being neighbours in the token enumeration.
bool is_library_option(int token) { return token >= DEF_INITINSTANCE && token <= DEF_TERMGLOBAL; }

bool parse_size(void (*action)(int, int)) {
  // A commit size of -1 means none was given, which keeps it apart from an explicit 0.
  long reserve = 0, commit = -1;
  if (!take_integer(&reserve)) return false;
  if (parser.token == ',') {
    advance();
    if (!take_integer(&commit)) return false;
  }
  action(static_cast<int>(reserve), static_cast<int>(commit));
  return true;
}

bool parse_statement() {
  // Kept because advance replaces parser.token, and NAME and LIBRARY, like CODE and DATA, share a
  // path that has to tell them apart afterwards.
  int keyword = parser.token;
  std::string name;
  long base = -1;
  int bits = 0;
  switch (keyword) {
    case DEF_NAME:
    case DEF_LIBRARY:
      advance();
      if (!parse_image_name(&name, &base)) return false;
      if (keyword == DEF_NAME) {
        def_set_name(name.c_str(), static_cast<int>(base));
        return true;
      }
      // The options are checked and then dropped; def_set_library receives only the name and base.
      for (;;) {
        if (parser.token == ',') {
          advance();
          if (!is_library_option(parser.token)) return fail();
        } else if (!is_library_option(parser.token)) {
          break;
        }
        advance();
      }
      def_set_library(name.c_str(), static_cast<int>(base));
      return true;
    case DEF_EXPORTS:
      advance();
      // EXPORTS may be followed by no names at all, whereas SECTIONS and IMPORTS require at least
      // one.
      while (parser.token == DEF_WORD)
        if (!parse_export_line()) return false;
      return true;
    case DEF_DESCRIPTION:
      advance();
      if (!take_word(&name)) return false;
      def_set_description(name.c_str());
      return true;
    case DEF_STACKSIZE:
      advance();
      return parse_size(def_set_stack);
    case DEF_HEAPSIZE:
      advance();
      return parse_size(def_set_heap);
    case DEF_CODE:
    case DEF_DATA:
      advance();
      if (!parse_attribute_list(&bits)) return false;
      (keyword == DEF_CODE ? def_set_code_attrs : def_set_data_attrs)(bits);
      return true;
    case DEF_SECTIONS:
      advance();
      if (parser.token != DEF_WORD) return fail();
      while (parser.token == DEF_WORD) {
        // Cannot fail, since the loop condition has just seen a word.
        take_word(&name);
        if (!parse_attribute_list(&bits)) return false;
        def_add_section_attrs(name.c_str(), bits);
      }
      return true;
    case DEF_IMPORTS:
      advance();
      if (parser.token != DEF_WORD) return fail();
      while (parser.token == DEF_WORD)
        if (!parse_import_line()) return false;
      return true;
    case DEF_VERSION: {
      advance();
      long major = 0, minor = 0;
      if (!take_integer(&major)) return false;
      if (parser.token == '.') {
        advance();
        if (!take_integer(&minor)) return false;
      }
      def_set_version(static_cast<int>(major), static_cast<int>(minor));
      return true;
    }
    default:
      return fail();
  }
}

}  // namespace

int def_parse() {
  // A fresh parser also forgets the ordinals claimed in an earlier parse.
  parser = def_parser();
  advance();
  // The body runs before the end is tested, so a file with no statements reaches parse_statement
  // with DEF_END and is a syntax error.
  do {
    if (!parse_statement()) break;
  } while (parser.token != DEF_END);
  switch (parser.status) {
    case PARSE_OK: return 0;
    case PARSE_SYNTAX: def_syntax_error("syntax error"); return 1;
    case PARSE_EXHAUSTED: def_syntax_error("memory exhausted"); return 2;
    case PARSE_FATAL: tool_fatal("%s", parser.fatal_message.c_str());
  }
  return 1;
}
