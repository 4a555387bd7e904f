// The message compiler: message scripts to a C header, a resource script,
// binary message tables and a table of symbolic names.
#pragma once

#include <cstdint>
#include <cstdio>

#include "quarrix/mesgen/codepages.h"

// ---------------------------------------------------------------------------
// Parse results

enum script_token : int {
  TOKEN_END = 0,
  TOKEN_IDENT,
  TOKEN_NAME,
  TOKEN_NUMBER,
  TOKEN_FILENAME,
  TOKEN_LINE,
  TOKEN_ENDTEXT,
  TOKEN_COMMENT,
  TOKEN_NL,
  TOKEN_OPEN,     // (
  TOKEN_CLOSE,    // )
  TOKEN_PLUS,     // +
  TOKEN_COLON,    // :
  TOKEN_EQUALS,   // =
  // The statement keywords.
  TOKEN_OUTPUT_BASE,
  TOKEN_MESSAGE_ID_TYPEDEF,
  TOKEN_SEVERITY_NAMES,
  TOKEN_FACILITY_NAMES,
  TOKEN_LANGUAGE_NAMES,
  TOKEN_MESSAGE_ID,
  TOKEN_SEVERITY,
  TOKEN_FACILITY,
  TOKEN_SYMBOLIC_NAME,
  TOKEN_LANGUAGE,
};

struct script_keyword {
  script_keyword *next;
  const char *group;  // "keyword", "severity", "facility" or "language"
  uint32_t name_length;
  unichar *name;
  script_token token;
  uint64_t value;
  unichar *alias;  // alias, or a language's file name
  const language_info *language;
};

struct message_language_entry {
  message_language_entry *next;
  uint32_t value;
  script_keyword *language;
  unichar *text;
};

struct message_node {
  message_node *next;
  unichar *user_text;
  script_keyword *facility;
  script_keyword *severity;
  unichar *symbolic_name;
  uint32_t id;
  uint32_t value;
  message_language_entry *entries;
};

union script_value {
  unichar *text;
  uint64_t number;
  script_keyword *keyword;
};

// ---------------------------------------------------------------------------
// Process-wide settings and results

struct mesgen_settings {
  bool input_utf16 = false;
  bool binary_utf16 = true;
  bool bin_prefix = false;
  bool custom_flag = false;
  bool decimal_values = false;
  const char *header_extension = ".h";
  const char *target = nullptr;
  const char *header_dir = "./";
  uint64_t max_length = 0;
  bool null_terminate = false;
  uint32_t input_codepage = 0;
  uint32_t output_codepage = 0;
  const char *rc_dir = "./";
  const char *dbg_dir = nullptr;
  bool verbose = false;
  const char *base_name = "unknown";
  bool big_endian = false;
};
extern mesgen_settings mesgen;

extern message_node *message_nodes;
extern script_keyword *script_keywords;
extern unichar *message_id_typedef;

// ---------------------------------------------------------------------------
// Lexer and parser

void set_script_input(const unichar *text);
void set_script_file_name(const char *path);
script_token message_script_lex();
extern script_value message_script_value;
// Lexer modes the parser switches.
void script_lexer_newline_token(bool on);
void script_lexer_message_text(bool on);
void script_lexer_file_name(bool on);
// True once the lexer has handed out the end of its input.
bool script_lexer_at_end();

int message_script_parse();
void add_script_keyword(const unichar *name, script_token token, const char *group,
                        uint64_t value, const unichar *alias);
void add_script_keyword_ascii(const char *name, script_token token, const char *group,
                              uint64_t value, const char *alias);
script_keyword *find_script_keyword(const unichar *name, uint32_t length);
message_language_entry *add_message_record(message_node *node, script_keyword *language,
                                           uint32_t value);
void install_default_keywords();

// Forgets every script, keyword and message read so far (for the fuzz target).
void reset_message_script();
void script_lexer_reset();
void free_script_keywords();

void script_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void script_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
void script_parse_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Reports a character no token takes, on its line, and ends the run.
[[noreturn]] void script_illegal_character(int line, unsigned unit);
// Replaceable for the fuzz target; the default ends the process.
extern void (*script_fatal_hook)();

// ---------------------------------------------------------------------------
// Outputs

void write_header_file(std::FILE *stream, message_language_entry **entries, size_t entry_count);
void write_resource_script(std::FILE *stream, message_language_entry **entries,
                           size_t entry_count);
void write_symbolic_name_table(std::FILE *stream);
void write_binary_tables(message_language_entry **entries, size_t entry_count);
void target_put_16(uint8_t *where, uint32_t value);
void target_put_32(uint8_t *where, uint32_t value);
std::FILE *create_output_stream(const char *dir, const char *base, const char *extension);
// Removes an output that was not written whole; only a regular file goes.
void remove_partial_output(const char *path);
// The output being written, which a failed conversion names; null between
// outputs.
extern const char *mesgen_output_name;
