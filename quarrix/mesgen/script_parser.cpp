// The message script parser.  Every syntax error is reported as the parser's
// "syntax error" and then ends the run with the message of the construct it
// happened in.  Lists are read in loops, so long scripts need no stack.
#include <cstring>
#include <vector>

#include "quarrix/mesgen/mesgen.h"
#include "quarrix/tools/tool_helpers.h"

// Reads the script to its end and builds a linked list, in script order, of nodes for comment
// blocks and messages; list statements add keywords instead, and the remaining statements set
// options. Names declared in the lists change what the lexer returns for them later, so a
// severity, facility or language has to be declared before a message uses it. The parser state
// carries the last message number from one message to the next, while the attributes start afresh
// each time. Errors end the process, so callers see only success, and reset_message_script must
// run before an unrelated script is parsed.
message_node *message_nodes = nullptr;
unichar *message_id_typedef = nullptr;

namespace {

constexpr uint32_t CUSTOMER_BIT = 0x20000000;

struct parser_state {
  // The address of the link that the next node goes into: message_nodes while the list is empty,
  // then the last node's next, so appending needs no walk.
  message_node **tail = &message_nodes;
  // Kept in full, not cut to 16 bits. It starts at 0, so a first message without a number gets 1.
  uint64_t last_message_id = 0;
  unichar *symbolic_name = nullptr;
  script_keyword *severity = nullptr;
  script_keyword *facility = nullptr;
  // The message value without its number: severity in bits 30 and 31, the customer bit 29,
  // facility in bits 16 to 27.
  uint32_t value_bits = 0;
  std::vector<const script_keyword *> used_languages;  // that have messages, each once
};
parser_state parser;

[[noreturn]] void fail(const char *message) {
  script_parse_error("syntax error");
  script_fatal("%s", message);
}

bool is_symbol(script_token token) { return token == TOKEN_IDENT || token == TOKEN_NAME; }

// A NAME stands for its own name text.
unichar *symbol_text(script_token token) {
  // A list may declare a name that is already known; the lexer then hands over a keyword and no
  // text, so the text is taken from the keyword.
  if (token == TOKEN_NAME) return utf16_dup(message_script_value.keyword->name);
  return message_script_value.text;
}

// Consumes one token. Its value is still in message_script_value afterwards, and callers read it
// before they lex again.
void expect(script_token wanted, const char *message) {
  if (message_script_lex() != wanted) fail(message);
}

message_node *append_node() {
  auto *node = static_cast<message_node *>(mesgen_alloc(sizeof(message_node)));
  // The zeros matter: a null next ends the list, and null entries give add_message_record an empty
  // list to insert into.
  std::memset(node, 0, sizeof *node);
  *parser.tail = node;
  parser.tail = &node->next;
  return node;
}

// The lines of one block joined as they come.  The text grows by doubling
// inside the arena, so the blocks left behind add up to less than the text
// and each unit is copied a bounded number of times.
struct joined_text {
  unichar *units = nullptr;  // null until the first line
  size_t length = 0;
  size_t capacity = 0;  // in units, the terminating zero included
};

void join_text(joined_text *joined, const unichar *more) {
  size_t extra = utf16_length(more);
  size_t wanted = joined->length + extra + 1;
  if (wanted > joined->capacity) {
    // A first line of 100 units needs 101 with its zero, so the capacity goes from 64 to 128.
    size_t capacity = joined->capacity == 0 ? 64 : joined->capacity;
    while (capacity < wanted) capacity *= 2;
    auto *grown = static_cast<unichar *>(mesgen_alloc(capacity * sizeof(unichar)));
    // Before the first line units is null, and memcpy must not be given a null pointer even for no
    // bytes.
    if (joined->length != 0) std::memcpy(grown, joined->units, joined->length * sizeof(unichar));
    joined->units = grown;
    joined->capacity = capacity;
  }
  // The terminating zero is copied along but not counted in length, so the next line overwrites it
  // and the text is terminated after each call.
  std::memcpy(joined->units + joined->length, more, (extra + 1) * sizeof(unichar));
  joined->length += extra;
}

// Returns the token after the block.
script_token parse_comment_block() {
  joined_text text;
  script_token token = TOKEN_COMMENT;
  while (token == TOKEN_COMMENT) {
    // The text of the first comment is still in message_script_value from the caller's lexing, so
    // it is joined before the next token is read.
    join_text(&text, message_script_value.text);
    token = message_script_lex();
  }
  append_node()->user_text = text.units;
  return token;
}

// The texts of the severity and facility lists differ only in their words.
struct name_list_texts {
  const char *statement;
  const char *group;
  const char *ident_missing;
  const char *number_missing;
  const char *equals_missing;
};

constexpr name_list_texts severity_texts = {"SeverityNames", "severity", "severity ident missing",
                                            "severity number missing", "severity missing '='"};
constexpr name_list_texts facility_texts = {"FacilityNames", "facility",
                                            "missing ident in FacilityNames",
                                            "facility number missing", "facility missing '='"};

void expect_list_start(const char *statement) {
  char message[64];
  std::snprintf(message, sizeof message, "missing '=' for %s", statement);
  expect(TOKEN_EQUALS, message);
  std::snprintf(message, sizeof message, "missing '(' in %s", statement);
  expect(TOKEN_OPEN, message);
}

[[noreturn]] void fail_list_end(const char *statement) {
  char message[64];
  std::snprintf(message, sizeof message, "missing ')' in %s", statement);
  fail(message);
}

void parse_name_list(const name_list_texts &texts) {
  expect_list_start(texts.statement);
  script_token token = message_script_lex();
  if (!is_symbol(token)) fail(texts.ident_missing);
  for (;;) {
    unichar *name = symbol_text(token);
    expect(TOKEN_EQUALS, texts.equals_missing);
    expect(TOKEN_NUMBER, texts.number_missing);
    uint64_t value = message_script_value.number;
    unichar *alias = nullptr;
    token = message_script_lex();
    // The part after the colon is optional; without it the alias stays null.
    if (token == TOKEN_COLON) {
      if (message_script_lex() != TOKEN_IDENT) fail("illegal token in identifier");
      alias = message_script_value.text;
      token = message_script_lex();
    }
    // The token that follows was lexed before this name became known, so the same name repeated
    // right away may still arrive as an identifier. is_symbol and symbol_text take both forms.
    add_script_keyword(name, TOKEN_NAME, texts.group, value, alias);
    if (token == TOKEN_CLOSE) return;
    if (!is_symbol(token)) fail_list_end(texts.statement);
  }
}

// Output names come from the script: they must stay in their folder.
bool is_plain_file_name(const unichar *name) {
  size_t length = utf16_length(name);
  if (length == 0) return false;
  // Refuses "." and ".." only as whole names; a longer name that begins with dots passes.
  if (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.'))) return false;
  for (size_t i = 0; i < length; i++)
    if (name[i] == '/' || name[i] == '\\') return false;
  return true;
}

bool same_text(const unichar *a, const unichar *b) {
  // A missing name equals nothing, not even another missing one, so null aliases never count as a
  // shared file.
  if (a == nullptr || b == nullptr) return false;
  size_t length = utf16_length(a);
  return length == utf16_length(b) && std::memcmp(a, b, length * sizeof(unichar)) == 0;
}

// Each language with messages gets a table file of its own: two of them
// named to one file would have the second overwrite the first.
void check_table_files() {
  const std::vector<const script_keyword *> &used = parser.used_languages;
  for (size_t i = 0; i < used.size(); i++) {
    for (size_t j = i + 1; j < used.size(); j++) {
      // Two keywords for the same language entry may share a file; only different languages clash.
      if (used[i]->language == used[j]->language || !same_text(used[i]->alias, used[j]->alias))
        continue;
      script_fatal("languages %s and %s share the file name %s",
                   text_for_ascii_output(used[i]->name), text_for_ascii_output(used[j]->name),
                   text_for_ascii_output(used[i]->alias));
    }
  }
}

void note_used_language(const script_keyword *language) {
  // Compares keyword pointers, not names. The check for clashes runs only when a language is new
  // to the list, since a repeat adds no pair.
  for (const script_keyword *used : parser.used_languages)
    if (used == language) return;
  parser.used_languages.push_back(language);
  check_table_files();
}

void parse_language_list() {
  expect_list_start("LanguageNames");
  script_token token = message_script_lex();
  if (!is_symbol(token)) fail("missing ident in LanguageNames");
  for (;;) {
    unichar *name = symbol_text(token);
    expect(TOKEN_EQUALS, "missing '=' for LanguageNames");
    expect(TOKEN_NUMBER, "missing language code in LanguageNames");
    uint64_t id = message_script_value.number;
    expect(TOKEN_COLON, "missing ':' in LanguageNames");
    // Switched on after the colon has been lexed, because it applies to the very next token.
    // Otherwise a name would be split or read as an identifier or number.
    script_lexer_file_name(true);
    expect(TOKEN_FILENAME, "missing filename in LanguageNames");
    unichar *file_name = message_script_value.text;
    if (!is_plain_file_name(file_name)) script_fatal("language file name is not a plain file name");
    add_script_keyword(name, TOKEN_NAME, "language", id, file_name);
    // The used languages are held as keyword pointers, so the check runs again in case this
    // declaration changed a file name they carry.
    check_table_files();
    token = message_script_lex();
    if (token == TOKEN_CLOSE) return;
    if (!is_symbol(token)) fail_list_end("LanguageNames");
  }
}

void parse_output_base() {
  // The second token is read only when the first was '=', so a failure is reported at the line of
  // the token that caused it.
  if (message_script_lex() != TOKEN_EQUALS || message_script_lex() != TOKEN_NUMBER)
    fail("syntax error");
  uint64_t base = message_script_value.number;
  if (base == 16)
    mesgen.decimal_values = false;
  else if (base == 10)
    mesgen.decimal_values = true;
  else
    script_fatal("OutputBase allows 10 or 16 as value");
}

void parse_message_id_typedef() {
  expect(TOKEN_EQUALS, "missing '=' for MessageIdTypedef");
  if (message_script_lex() != TOKEN_IDENT) fail("MessageIdTypedef expects an identifier");
  message_id_typedef = message_script_value.text;
}

bool is_attribute(script_token token) {
  return token == TOKEN_SEVERITY || token == TOKEN_FACILITY || token == TOKEN_SYMBOLIC_NAME;
}

// Returns the token after the attributes.
script_token parse_attributes(script_token token) {
  // Local to one message: a repeated attribute draws a warning and the later value wins, while the
  // same attribute in another message is no repeat.
  bool seen_severity = false, seen_facility = false, seen_name = false;
  while (is_attribute(token)) {
    script_token attribute = token;
    expect(TOKEN_EQUALS, "syntax error");
    script_token value = message_script_lex();
    if (attribute == TOKEN_SYMBOLIC_NAME) {
      if (value != TOKEN_IDENT) fail("syntax error");
      if (seen_name) script_warning("duplicate definition of SymbolicName");
      seen_name = true;
      parser.symbolic_name = message_script_value.text;
    } else {
      if (value != TOKEN_NAME) fail("syntax error");
      script_keyword *keyword = message_script_value.keyword;
      if (attribute == TOKEN_SEVERITY) {
        if (seen_severity) script_warning("duplicate definition of Severity");
        seen_severity = true;
        parser.severity = keyword;
        // The old bits are cleared first, so a repeated Severity replaces the earlier one instead
        // of mixing with it. Severity 2 gives 0x80000000; bits above the lowest two are dropped.
        parser.value_bits = (parser.value_bits & ~0xc0000000u) |
                            static_cast<uint32_t>((keyword->value & 3) << 30);
      } else {
        if (seen_facility) script_warning("duplicate definition of Facility");
        seen_facility = true;
        parser.facility = keyword;
        // Facility 7 gives 0x00070000. The mask to 12 bits keeps a large value out of the customer
        // and severity bits.
        parser.value_bits = (parser.value_bits & ~0x0fff0000u) |
                            static_cast<uint32_t>((keyword->value & 0xfff) << 16);
      }
    }
    token = message_script_lex();
  }
  return token;
}

void parse_language_block(message_node *node) {
  expect(TOKEN_EQUALS, "missing '=' for Language");
  // Set before the language name is lexed, so the name must stand on the same line as "Language=":
  // a line feed in between arrives as TOKEN_NL and fails as a missing identifier.
  script_lexer_newline_token(true);
  script_token token = message_script_lex();
  if (token == TOKEN_IDENT) fail("undeclared language identifier");
  if (token != TOKEN_NAME) fail("missing ident for Language");
  script_keyword *language = message_script_value.keyword;
  note_used_language(language);
  if (message_script_lex() != TOKEN_NL) fail("missing newline after Language");
  // Must wait until the line feed has been consumed; text reading then starts at the first unit of
  // the next line, with its leading blanks intact.
  script_lexer_message_text(true);
  joined_text joined;
  for (;;) {
    token = message_script_lex();
    if (token == TOKEN_ENDTEXT) break;
    // In message text the lexer returns a line, the end of the text or the end of the input, so
    // this is a script that stops before the closing dot line.
    if (token != TOKEN_LINE) {
      script_lexer_message_text(false);
      fail("missing end of message text");
    }
    join_text(&joined, message_script_value.text);
  }
  // A dot line right after the language line leaves no units; the entry then gets an empty text
  // instead of null.
  unichar *text = joined.units != nullptr ? joined.units : utf16_dup_count(nullptr, 0);
  // A limit of 0 means none. The length counts the line endings too, and a text over the limit is
  // reported but kept whole.
  if (mesgen.max_length != 0 && utf16_length(text) > mesgen.max_length)
    script_warning("message length to long");
  add_message_record(node, language, node->value)->text = text;
}

// Returns the token after the message.
script_token parse_message() {
  expect(TOKEN_EQUALS, "missing '=' for MessageId");
  script_token token = message_script_lex();
  uint64_t message_id;
  if (token == TOKEN_NUMBER) {
    message_id = message_script_value.number;
    token = message_script_lex();
  } else if (token == TOKEN_PLUS) {
    if (message_script_lex() != TOKEN_NUMBER) fail("missing number after MessageId '+'");
    // After message 5, "+10" gives 15.
    message_id = parser.last_message_id + message_script_value.number;
    token = message_script_lex();
  } else if (is_attribute(token) || token == TOKEN_LANGUAGE) {
    // With nothing after '=' the next statement's token is already here. It is kept for
    // parse_attributes, and the number is one above the last.
    message_id = parser.last_message_id + 1;
  } else {
    fail("missing number in MessageId");
  }
  // Severity, facility and symbolic name do not carry over from the message before; only the
  // number does.
  parser.symbolic_name = nullptr;
  parser.severity = parser.facility = nullptr;
  parser.value_bits = mesgen.custom_flag ? CUSTOMER_BIT : 0;
  token = parse_attributes(token);

  message_node *node = append_node();
  node->symbolic_name = parser.symbolic_name;
  node->severity = parser.severity;
  node->facility = parser.facility;
  node->id = static_cast<uint32_t>(message_id & 0xffff);
  // Severity 2, facility 3 and number 5 give 0x80030005. The value has to be complete before the
  // language blocks, which copy it into their entries.
  node->value = node->id | parser.value_bits;
  parser.last_message_id = message_id;

  // A message needs at least one language block, and its attributes must all come before the first
  // one.
  if (token != TOKEN_LANGUAGE) fail("syntax error");
  while (token == TOKEN_LANGUAGE) {
    parse_language_block(node);
    token = message_script_lex();
  }
  return token;
}

}  // namespace

// Keeps the entries of a node sorted by language id and, within one language, by value. The walk
// holds the address of a link, not an entry, so inserting at the head, in the middle or at the end
// is the same step. An equal language and value ends the run, which is what happens when one
// message has two blocks for the same language.
message_language_entry *add_message_record(message_node *node, script_keyword *language,
                                           uint32_t value) {
  if (node == nullptr || language == nullptr || language->language == nullptr)
    tool_fatal("try to add a ill language.");
  message_language_entry **link = &node->entries;
  for (; *link != nullptr; link = &(*link)->next) {
    message_language_entry *entry = *link;
    uint32_t id = entry->language->language->id;
    if (id > language->language->id) break;
    if (id == language->language->id) {
      if (entry->value == value) tool_fatal("double defined message id %ld.\n", static_cast<long>(value));
      if (entry->value > value) break;
    }
  }
  auto *entry = static_cast<message_language_entry *>(mesgen_alloc(sizeof(message_language_entry)));
  entry->next = *link;
  entry->value = value;
  entry->language = language;
  entry->text = nullptr;
  *link = entry;
  return entry;
}

void reset_message_script() {
  script_lexer_reset();
  free_script_keywords();
  message_nodes = nullptr;
  message_id_typedef = nullptr;
  // Points tail back at message_nodes. Left alone, it would still aim into a node whose memory is
  // released next, and the following append would write there.
  parser = parser_state{};
  mesgen_release_memory();
}

int message_script_parse() {
  script_token token = message_script_lex();
  for (;;) {
    switch (token) {
      case TOKEN_END: return 0;
      // Here and for messages, continue goes on with the loop and skips the read at its end,
      // because the handler has already lexed the token after its block. The handlers that break
      // stop on their own last token, so the next one must still be read.
      case TOKEN_COMMENT: token = parse_comment_block(); continue;
      case TOKEN_MESSAGE_ID: token = parse_message(); continue;
      case TOKEN_SEVERITY_NAMES: parse_name_list(severity_texts); break;
      case TOKEN_FACILITY_NAMES: parse_name_list(facility_texts); break;
      case TOKEN_LANGUAGE_NAMES: parse_language_list(); break;
      case TOKEN_OUTPUT_BASE: parse_output_base(); break;
      case TOKEN_MESSAGE_ID_TYPEDEF: parse_message_id_typedef(); break;
      default: fail("syntax error");
    }
    token = message_script_lex();
  }
}
