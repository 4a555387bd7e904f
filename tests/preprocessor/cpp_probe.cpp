// Test client of the preprocessor library: drives a reader from the command line and prints what
// it delivers, so tests can check the library through one program.
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "preprocessor/cpp_directives.h"
#include "preprocessor/cpp_lexer.h"
#include "preprocessor/cpp_literals.h"
#include "preprocessor/cpp_pragmas.h"
#include "preprocessor/cpp_reader.h"
#include "preprocessor/trad_mode.h"
#include "preprocessor/line_map.h"
#include "utility/checked_alloc.h"
#include "vorc/diagnostics/diagnostics.h"

namespace {

// How a setting is stored: an unsigned number of one, four or eight bytes, or a pointer to text.
// check_set_value, apply_set and show_settings each branch on it, so a new kind needs handling in
// all three.
enum field_type { field_u8, field_u32, field_u64, field_text };

// Describes one member of cpp_settings by name and byte offset, which lets --set and
// --show-settings reach it without code of their own for each setting.
struct settings_field {
  const char *name;
  field_type type;
  std::size_t offset;
};

// Stringizing the member name keeps the option name and the offset in step, and a misspelled
// member fails to compile. The type is given by hand and must match the member's width, because
// apply_set writes that many bytes at the offset.
#define FIELD(name, type) {#name, type, offsetof(cpp_settings, name)}
// The order here is the order in which --show-settings prints. A member must be listed to be
// reachable through --set.
const settings_field settings_fields[] = {
    FIELD(tab_stop, field_u32),
    FIELD(language, field_u32),
    FIELD(cplusplus, field_u8),
    FIELD(line_comments, field_u8),
    FIELD(objc, field_u8),
    FIELD(drop_comments, field_u8),
    FIELD(drop_comments_in_macros, field_u8),
    FIELD(trigraphs, field_u8),
    FIELD(digraphs, field_u8),
    FIELD(extended_numbers, field_u8),
    FIELD(utf_literals, field_u8),
    FIELD(raw_literals, field_u8),
    FIELD(list_includes, field_u8),
    FIELD(warn_deprecated, field_u8),
    FIELD(warn_comments, field_u8),
    FIELD(warn_trigraphs, field_u8),
    FIELD(warn_multichar, field_u8),
    FIELD(warn_traditional, field_u8),
    FIELD(warn_long_long, field_u8),
    FIELD(warn_endif_labels, field_u8),
    FIELD(warn_sign_change, field_u8),
    FIELD(warn_variadic, field_u8),
    FIELD(warn_builtin_redefined, field_u8),
    FIELD(remap, field_u8),
    FIELD(dollars_in_idents, field_u8),
    FIELD(extended_identifiers, field_u8),
    FIELD(warn_dollars, field_u8),
    FIELD(warn_undef, field_u8),
    FIELD(warn_unused_macros, field_u8),
    FIELD(c99, field_u8),
    FIELD(strict, field_u8),
    FIELD(pedantic, field_u8),
    FIELD(preprocessed, field_u8),
    FIELD(track_expansion, field_u8),
    FIELD(operator_names, field_u8),
    FIELD(warn_operator_names, field_u8),
    FIELD(traditional, field_u8),
    FIELD(user_literals, field_u8),
    FIELD(warn_literal_suffix, field_u8),
    FIELD(ext_numeric_literals, field_u8),
    FIELD(narrow_charset, field_text),
    FIELD(wide_charset, field_text),
    FIELD(input_charset, field_text),
    FIELD(warn_normalize, field_u32),
    FIELD(warn_invalid_pch, field_u8),
    FIELD(deps_style, field_u32),
    FIELD(deps_missing_files, field_u8),
    FIELD(deps_add_phony_rules, field_u8),
    FIELD(deps_ignore_main_file, field_u8),
    FIELD(deps_need_output, field_u8),
    FIELD(precision, field_u64),
    FIELD(char_precision, field_u64),
    FIELD(int_precision, field_u64),
    FIELD(wchar_precision, field_u64),
    FIELD(unsigned_char, field_u8),
    FIELD(unsigned_wchar, field_u8),
    FIELD(big_endian_units, field_u8),
    FIELD(stdc_0_in_system_headers, field_u8),
    FIELD(directives_only, field_u8),
    FIELD(canonical_system_headers, field_u8),
};
#undef FIELD

// The parsed command line. The plain char pointers refer to argv, or to a literal for the empty
// file name, and so last for the whole run; the strings are copies owned here. main keeps this
// object alive until the reader is freed, since search directories point into it.
struct probe_options {
  unsigned language = lang_ext_c99;
  // Settings are kept as unconverted text and applied later in this order, because the reader they
  // belong to does not exist while options are parsed.
  std::vector<std::pair<const settings_field *, const char *>> sets;
  std::vector<std::pair<std::string, std::string>> dirs;     // option, directory
  std::vector<std::pair<char, std::string>> definitions;   // 'D', 'U' or 'A' with its text
  bool builtins = false, tokens = false, as_text = false, deps = false, trace = false, literals = false;
  bool show_settings = false, ident_report = false, line_report = false, show_scanner = false;
  // Holds a line_scanner_choice value, or -1 to leave the choice of scanner to the library.
  int scanner = -1;
  const char *macro = nullptr;
  // Null means no input, so main stops after configuring; an empty string is a real choice,
  // written as "-" on the command line.
  const char *file = nullptr;
  const char *save_digests = nullptr, *load_digests = nullptr;
  std::vector<std::string> deferred_pragmas;  // [SPACE:]NAME, identifiers 1, 2, ... in order
};

// Written by hand, so an option added to parse_options needs its line here too.
const char usage_text[] =
    "Usage: cpp_probe [OPTION]... [FILE]\n"
    "  --lang=N            language 0-11 (default 1)\n"
    "  --set NAME=VALUE    set a reader setting by name\n"
    "  -iquote DIR, -I DIR, -isystem DIR   search directories\n"
    "  -D TEXT, -U NAME, -A TEXT            definitions, in order\n"
    "  --builtins          install the hosted built-in macros\n"
    "  --tokens            list tokens as LINE:COL KIND SPELLING\n"
    "  --as-text           push FILE's bytes as client text\n"
    "  --literals          with --tokens, the bytes or value of each literal\n"
    "  --macro NAME        print a macro's definition\n"
    "  --deps              write dependencies to standard output\n"
    "  --deferred-pragma [SPACE:]NAME  register a deferred pragma (identifiers 1, 2, ...)\n"
    "  --trace             trace file changes, includes, #ident and pragmas\n"
    "  --save-digests FILE write the saved file entries after the run\n"
    "  --load-digests FILE read saved file entries before the main file\n"
    "  --show-settings     print every setting after they are applied\n"
    "  --ident-report      print the identifier table statistics\n"
    "  --line-report       print the line table statistics\n"
    "  --scanner=NAME      line scanner: bytes, sse2 or sse4.2\n"
    "  --show-scanner      print the line scanner in use\n"
    "  --help              show this text\n"
    "FILE '-' is the empty name. Without FILE the probe stops after configuring.\n";

// Ends the program with status 2, which keeps bad usage apart from the status 1 of a failed run.
// Because it never returns, callers go on to use a looked-up field or parsed number without
// another check. A null subject prints the problem alone.
[[noreturn]] void usage_error(const char *problem, const char *subject) {
  std::fprintf(stderr, "cpp_probe: %s%s%s\n", problem, subject != nullptr ? ": " : "", subject ? subject : "");
  std::fputs("Try 'cpp_probe --help'.\n", stderr);
  std::exit(2);
}

// Looks for an exact, case-sensitive match and returns a pointer into the static table, or null
// when no setting has that name.
const settings_field *field_named(const std::string &name) {
  for (const settings_field &field : settings_fields)
    if (name == field.name) return &field;
  return nullptr;
}

// Accepts a whole string as one number no greater than limit. Base 0 follows C prefixes, so "0x10"
// is 16 and "010" is 8. On failure it returns false and leaves *value unchanged.
bool parse_number(const char *text, unsigned long long limit, unsigned long long *value) {
  if (*text == 0) return false;
  char *end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise look like a bad number.
  errno = 0;
  unsigned long long parsed = std::strtoull(text, &end, 0);
  // The minus sign is refused because strtoull accepts it and wraps: "-1" would become the largest
  // 64-bit value and pass the limit of an eight-byte setting. The *end test refuses trailing text
  // such as "16x".
  if (errno != 0 || *end != 0 || parsed > limit || text[0] == '-') return false;
  *value = parsed;
  return true;
}

// Checks a value while the command line is parsed, so a bad one ends the run before a reader
// exists and apply_set can convert it without testing for failure. Text values are accepted as
// they are.
void check_set_value(const settings_field *field, const char *value) {
  unsigned long long parsed;
  // The limit follows the storage width, so 256 is refused for a one-byte setting instead of being
  // cut to 0.
  unsigned long long limit = field->type == field_u8 ? 0xFF : field->type == field_u32 ? 0xFFFFFFFF : ~0ull;
  if (field->type != field_text && !parse_number(value, limit, &parsed)) usage_error("bad value for", field->name);
}

// Advances the caller's index to the argument and returns it, so afterwards argv[i] is the
// argument and the loop's own increment moves past it. An argument that starts with a dash is
// taken as it stands.
const char *need_argument(int argc, char **argv, int &i) {
  if (i + 1 >= argc) usage_error("option needs an argument", argv[i]);
  return argv[++i];
}

// Reads the options from left to right. Repeatable ones add to lists in the order given, while for
// the others the last one wins. Any error ends the program through usage_error, so a returned
// value is complete.
probe_options parse_options(int argc, char **argv) {
  probe_options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--lang=", 0) == 0) {
      unsigned long long language;
      // The 7 skips "--lang=". The limit is the highest language number, so the cast to unsigned
      // loses nothing.
      if (!parse_number(arg.c_str() + 7, lang_count - 1, &language)) usage_error("bad language", arg.c_str() + 7);
      options.language = static_cast<unsigned>(language);
    } else if (arg == "--set") {
      std::string setting = need_argument(argc, argv, i);
      std::size_t equals = setting.find('=');
      if (equals == std::string::npos) usage_error("--set needs NAME=VALUE", argv[i]);
      const settings_field *field = field_named(setting.substr(0, equals));
      if (field == nullptr) usage_error("no such setting", setting.substr(0, equals).c_str());
      // Points into argv rather than into setting, which dies at the end of this branch; a text
      // setting keeps this very pointer. For "precision=16" the equals sign is at 9, so the value
      // starts at 10.
      const char *value = argv[i] + equals + 1;
      check_set_value(field, value);
      options.sets.emplace_back(field, value);
    } else if (arg == "-iquote" || arg == "-I" || arg == "-isystem") {
      options.dirs.emplace_back(arg, need_argument(argc, argv, i));
    } else if (arg == "-D" || arg == "-U" || arg == "-A") {
      // The letter after the dash becomes the kind that run_definitions branches on. One shared
      // list keeps -D, -U and -A in their relative order.
      options.definitions.emplace_back(arg[1], need_argument(argc, argv, i));
    } else if (arg == "--builtins") {
      options.builtins = true;
    } else if (arg == "--tokens") {
      options.tokens = true;
    } else if (arg == "--literals") {
      options.literals = true;
    } else if (arg == "--as-text") {
      options.as_text = true;
    } else if (arg == "--macro") {
      options.macro = need_argument(argc, argv, i);
    } else if (arg == "--deps") {
      options.deps = true;
    } else if (arg == "--save-digests") {
      options.save_digests = need_argument(argc, argv, i);
    } else if (arg == "--load-digests") {
      options.load_digests = need_argument(argc, argv, i);
    } else if (arg == "--deferred-pragma") {
      options.deferred_pragmas.emplace_back(need_argument(argc, argv, i));
    } else if (arg == "--trace") {
      options.trace = true;
    } else if (arg == "--show-settings") {
      options.show_settings = true;
    } else if (arg == "--ident-report") {
      options.ident_report = true;
    } else if (arg == "--line-report") {
      options.line_report = true;
    } else if (arg.rfind("--scanner=", 0) == 0) {
      std::string name = arg.substr(10);
      // Resetting first means an unknown name is refused even when an earlier --scanner was valid.
      options.scanner = -1;
      // Names are compared with those the library gives, so the scanner choices must be
      // consecutive from scanner_bytes to scanner_sse42.
      for (int choice = scanner_bytes; choice <= scanner_sse42; ++choice)
        if (name == line_scanner_name(static_cast<line_scanner_choice>(choice))) options.scanner = choice;
      if (options.scanner < 0) usage_error("no such scanner", name.c_str());
    } else if (arg == "--show-scanner") {
      options.show_scanner = true;
    } else if (arg == "--help") {
      std::fputs(usage_text, stdout);
      std::exit(0);
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage_error("unknown option", arg.c_str());
    } else if (options.file != nullptr) {
      usage_error("more than one FILE", arg.c_str());
    } else {
      // Uses argv[i] and not arg because the local string is gone after this pass. A lone "-" gets
      // here because the unknown-option test above asks for more than one character.
      options.file = arg == "-" ? "" : argv[i];
    }
  }
  return options;
}

// Writes one value straight into the settings object by offset. The value must have passed
// check_set_value, because the result of the conversion is not looked at here.
void apply_set(cpp_settings *settings, const settings_field *field, const char *value) {
  auto *at = reinterpret_cast<unsigned char *>(settings) + field->offset;
  unsigned long long number = 0;
  if (field->type != field_text) parse_number(value, ~0ull, &number);
  switch (field->type) {
    case field_u8: *at = static_cast<uint8_t>(number); break;
    // Copying bytes stores the number without forming a typed pointer from a byte address.
    case field_u32: { uint32_t v = static_cast<uint32_t>(number); std::memcpy(at, &v, sizeof v); break; }
    case field_u64: { uint64_t v = number; std::memcpy(at, &v, sizeof v); break; }
    // Copies the pointer itself, not the characters, so the text must outlive the settings; it
    // comes from argv, which lasts until the program ends.
    case field_text: std::memcpy(at, &value, sizeof value); break;
  }
}

// Prints a name and value for each listed setting, reading the same offsets and widths that
// apply_set writes. main calls it after the settings are applied and after the run, so it shows
// the values in force by then.
void show_settings(const cpp_settings *settings) {
  const auto *base = reinterpret_cast<const unsigned char *>(settings);
  for (const settings_field &field : settings_fields) {
    const unsigned char *at = base + field.offset;
    switch (field.type) {
      case field_u8: std::printf("%s %u\n", field.name, *at); break;
      case field_u32: { uint32_t v; std::memcpy(&v, at, sizeof v); std::printf("%s %u\n", field.name, v); break; }
      case field_u64: {
        uint64_t v;
        std::memcpy(&v, at, sizeof v);
        std::printf("%s %llu\n", field.name, static_cast<unsigned long long>(v));
        break;
      }
      case field_text: {
        const char *text;
        std::memcpy(&text, at, sizeof text);
        std::printf("%s %s\n", field.name, text != nullptr ? text : "(null)");
        break;
      }
    }
  }
}

// Indexed by the level number, so the order must follow the diagnostic levels up to diag_fatal.
const char *const level_names[] = {"warning", "system_warning", "pedantic", "error", "internal", "note", "fatal"};

// The reader's error hook. It writes the level, a nonzero reason, the position and the message on
// one line, as in "warning/5 t.c:1: multi-character character constant". Tests compare these lines
// exactly, so a change of format changes their expected text.
bool print_report(cpp_instance *, int level, int reason, lmap_location location, unsigned column,
                  const char *format, va_list *arguments) {
  // A level outside the table is printed by number, for example "level9", instead of indexing past
  // the names.
  std::string head = level >= 0 && level <= diag_fatal ? level_names[level] : "level" + std::to_string(level);
  if (reason != 0) head += "/" + std::to_string(reason);
  // Locations 0 and 1 stand for no place in a source file, so such a report has no file or line.
  if (location > 1) {
    expanded_position where = expand_location_expansion(location);
    head += " ";
    head += where.file != nullptr ? where.file : "";
    head += ":" + std::to_string(where.line);
    // The column comes from the caller and is left out when it is zero; the column of the expanded
    // position is not used.
    if (column != 0) head += ":" + std::to_string(column);
  }
  std::fprintf(stderr, "%s: ", head.c_str());
  // vfprintf consumes the argument list, so the list can be used for just one print.
  std::vfprintf(stderr, format, *arguments);
  std::fputc('\n', stderr);
  return true;
}

// Indexed by a map's reason; trace_file_change prints "other" for a reason past these four.
const char *const file_reasons[] = {"enter", "leave", "rename", "verbatim"};

// Prints reason, file name, first line and system-header flag for each change of map. The include
// guard test counts the "trace: file enter" lines, so this wording must stay in step with
// entries_of. A null map prints "none".
void trace_file_change(cpp_instance *, const lmap_map *map) {
  if (map == nullptr) {
    std::fputs("trace: file none\n", stderr);
    return;
  }
  const lmap_ordinary_part &part = map->ordinary;
  unsigned reason = map->reason;
  std::fprintf(stderr, "trace: file %s %s %u %u\n", reason < 4 ? file_reasons[reason] : "other",
               part.file != nullptr ? part.file : "", static_cast<unsigned>(part.first_line),
               static_cast<unsigned>(part.system_header));
}

void trace_include(cpp_instance *, lmap_location, const unsigned char *directive, const char *name, int angle,
                   const cpp_lexeme **) {
  std::fprintf(stderr, "trace: include %s %s %d\n", reinterpret_cast<const char *>(directive), name, angle);
}

void trace_dir(cpp_instance *, const char *directory) { std::fprintf(stderr, "trace: dir %s\n", directory); }

void trace_pragma(cpp_instance *, lmap_location location) {
  std::fprintf(stderr, "trace: pragma %d\n", location > 1 ? expand_location_expansion(location).line : 0);
}

// The hook passes an untyped pointer to a counted string, which is printed by its length and so
// needs no terminating zero.
void trace_ident(cpp_instance *, lmap_location, const void *text) {
  const auto *string = static_cast<const cpp_string_value *>(text);
  std::fprintf(stderr, "trace: ident %.*s\n", static_cast<int>(string->length),
               reinterpret_cast<const char *>(string->text));
}

// main installs these before settings are applied and before input is opened, so the first file's
// entry is traced too. The error hook is separate and is set with or without --trace.
void set_trace_hooks(cpp_hooks *hooks) {
  hooks->on_ident = trace_ident;
  hooks->on_file_change = trace_file_change;
  hooks->on_include = trace_include;
  hooks->on_dir_change = trace_dir;
  hooks->on_def_pragma = trace_pragma;
}

// The text the probe pushes: the file's bytes, then the margin the lexer may read, with a
// newline at the limit.
bool read_input(const char *name, std::vector<unsigned char> *text, std::size_t *length) {
  // An empty name means standard input, which is also why the stream is closed below only when it
  // is not stdin.
  std::FILE *stream = *name == 0 ? stdin : std::fopen(name, "rb");
  if (stream == nullptr) {
    std::fprintf(stderr, "cpp_probe: %s: %s\n", name, std::strerror(errno));
    return false;
  }
  struct stat status;
  // For a regular file the size is known, so one allocation can hold the bytes and the margin.
  // This is a hint: a pipe, or a file that grows, still works because the vector expands while
  // reading.
  if (fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode))
    text->reserve(static_cast<std::size_t>(status.st_size) + cpp_scan_margin);
  unsigned char block[65536];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, stream)) > 0) text->insert(text->end(), block, block + got);
  // The error flag has to be read before fclose, after which the stream can no longer be asked.
  bool failed = std::ferror(stream) != 0;
  if (stream != stdin) std::fclose(stream);
  if (failed) {
    std::fprintf(stderr, "cpp_probe: %s: read error\n", name);
    return false;
  }
  *length = text->size();
  // length stays the count of real bytes while the vector grows by the margin. For the input "ab",
  // length is 2, text[2] becomes the newline and the rest of the margin is zero.
  text->resize(text->size() + cpp_scan_margin, 0);
  (*text)[*length] = '\n';
  return true;
}

// What write_text_token and break_line must remember between tokens to place line breaks and
// blanks.
struct output_state {
  // True while the current output line holds something, which decides whether a break is due and
  // whether a blank may be needed before the next token.
  bool line_has_text = false;
  bool wrote = false;
  bool collecting = false;
  // A blank seen on padding, held back until the next real token is written.
  bool padding_white = false;
  // The last token on this line, or null after a break, when nothing stands before the next token
  // that it could run into.
  const cpp_lexeme *previous = nullptr;
};
// Kept at namespace scope because break_line is called by the library as a hook and is handed no
// pointer to the probe's own state.
output_state output;

// Called on a line change. It writes no newline while macro arguments are being collected, so a
// call spread over several lines comes out on one, and none for a line without text, so blank
// source lines vanish from the output.
void break_line(cpp_instance *, const cpp_lexeme *, int collecting_args) {
  if (collecting_args != 0 || !output.line_has_text) return;
  fputc_unlocked('\n', stdout);
  output.line_has_text = false;
  output.previous = nullptr;
}

std::vector<std::string> deferred_names;  // "SPACE NAME" or "NAME", by identifier - 1

void write_text_token(cpp_instance *reader, const cpp_lexeme *token) {
  if (token->kind == tok_pragma) {
    if (output.line_has_text) fputc_unlocked('\n', stdout);
    uint32_t id = token->val.pragma_id;
    // Identifiers start at 1, so the name is at id - 1; 0 or a number past the list prints "?"
    // instead of reading outside it.
    std::printf("#pragma %s", id >= 1 && id <= deferred_names.size() ? deferred_names[id - 1].c_str() : "?");
    output.line_has_text = output.wrote = true;
    output.previous = nullptr;
    output.padding_white = true;
    return;
  }
  if (token->kind == tok_pragma_eol) {
    fputc_unlocked('\n', stdout);
    output.line_has_text = false;
    output.previous = nullptr;
    return;
  }
  if (token->kind == tok_padding) {
    if (token->val.source != nullptr && (token->val.source->tflags & tf_prev_white) != 0) output.padding_white = true;
    return;
  }
  if (output.line_has_text) {
    // A blank is written for white space in the source, for white space passed on by padding, or
    // where two tokens side by side would read back as a different one, such as "+" and "+"
    // becoming "++". At the start of a line none is written, so indentation is dropped.
    bool blank = (token->tflags & tf_prev_white) != 0 || output.padding_white ||
                 (output.previous != nullptr && cpp_must_separate(reader, output.previous, token));
    if (blank) fputc_unlocked(' ', stdout);
  }
  cpp_write_token(token, stdout);
  output.padding_white = false;
  output.line_has_text = output.wrote = true;
  output.previous = token;
}

// Prints one row per token for --tokens, and nothing for padding. A token without a source
// position is shown at 0:0.
void write_token_row(cpp_instance *reader, const cpp_lexeme *token, lmap_location location) {
  if (token->kind == tok_padding) return;
  int line = 0, column = 0;
  if (location > 1) {
    expanded_position where = expand_location_expansion(location);
    line = where.line;
    column = where.column;
  }
  if (token->kind == tok_pragma || token->kind == tok_pragma_eol) {
    std::printf("%d:%d %s", line, column, token->kind == tok_pragma ? "PRAGMA" : "PRAGMA_EOL");
    if (token->kind == tok_pragma) std::printf(" %u", token->val.pragma_id);
    std::fputc('\n', stdout);
    return;
  }
  // Spelled into a buffer of the probe's, so a long run does not keep every spelling.
  static std::vector<unsigned char> spelling;
  spelling.resize(cpp_spelled_length(token) + 1);
  unsigned char *end = cpp_spell(reader, token, spelling.data(), false);
  // cpp_spell returns the end of what it wrote, and the printed length is taken from that, so no
  // terminating zero is needed.
  std::printf("%d:%d %s %.*s\n", line, column, cpp_kind_table[token->kind].text, static_cast<int>(end - spelling.data()),
              reinterpret_cast<const char *>(spelling.data()));
}

// Tests two ranges of token kinds, plain and with a user suffix, so the string kinds must stay
// next to one another in the enumeration; the same holds for is_char_kind.
bool is_string_kind(unsigned kind) {
  return (kind >= tok_string && kind <= tok_utf8string) || (kind >= tok_string_userdef && kind <= tok_utf8string_userdef);
}

bool is_char_kind(unsigned kind) {
  return (kind >= tok_char && kind <= tok_char32) || (kind >= tok_char_userdef && kind <= tok_char32_userdef);
}

// Adds a row under a string or character literal for --literals; other tokens add nothing. Strings
// show their decoded bytes in hexadecimal, characters their value, signedness and character count.
void write_literal_row(cpp_instance *reader, const cpp_lexeme *token) {
  if (is_string_kind(token->kind)) {
    byte_string bytes;
    if (!cpp_decode_string(reader, &token->val.str, 1, &bytes, token->kind)) {
      std::puts("  = failed");
      return;
    }
    std::fputs("  =", stdout);
    for (std::size_t i = 0; i < bytes.length; ++i) std::printf(" %02x", bytes.text[i]);
    std::fputc('\n', stdout);
    // The decoded bytes belong to the caller and are released with free. The failed path above
    // returns without touching them.
    std::free(bytes.text);
  } else if (is_char_kind(token->kind)) {
    unsigned characters = 0;
    bool is_unsigned = false;
    uint64_t value = cpp_char_constant_value(reader, token, &characters, &is_unsigned);
    // A count of zero characters marks a constant that could not be evaluated; the value alone
    // cannot tell, since zero is a valid one.
    if (characters == 0) {
      std::puts("  = failed");
    } else if (is_unsigned) {
      std::printf("  = %llu unsigned %u\n", static_cast<unsigned long long>(value), characters);
    } else {
      // The value arrives as 64 unsigned bits, so a signed one is cast back for printing: all bits
      // set prints as -1.
      std::printf("  = %lld signed %u\n", static_cast<long long>(value), characters);
    }
  }
}

// The search chains: -iquote, then -I, then -isystem directories; brackets start at the first -I,
// else at the first -isystem.
std::vector<cpp_search_dir> search_dirs;

// Builds one linked list of directories and hands the reader two entry points into it. Given "-I a
// -iquote b", the list is b then a; quoted includes start at b and bracketed ones at a.
void set_search_chains(cpp_instance *reader, const probe_options &options) {
  search_dirs.clear();
  // The largest size_t means that no bracket directory was found. It is never below the list's
  // size, so the check further down turns it into a null chain.
  std::size_t bracket = static_cast<std::size_t>(-1);
  // One pass per kind groups the directories in this order and keeps the command-line order within
  // each kind.
  for (const char *kind : {"-iquote", "-I", "-isystem"}) {
    for (const auto &[option, dir] : options.dirs) {
      if (option != kind) continue;
      if (bracket == static_cast<std::size_t>(-1) && option != "-iquote") bracket = search_dirs.size();
      cpp_search_dir record{};
      // Points at the string held in options, which must therefore outlive the reader's use of the
      // chain.
      record.name = dir.c_str();
      record.sysp = option == "-isystem" ? 1 : 0;
      record.user_supplied = true;
      search_dirs.push_back(record);
    }
  }
  // Links are made after the last push_back, because growth of the vector moves the records and
  // would leave earlier addresses stale. Writing i + 1 < size also keeps an empty list from
  // wrapping below zero.
  for (std::size_t i = 0; i + 1 < search_dirs.size(); ++i) search_dirs[i].next = &search_dirs[i + 1];
  cpp_search_dir *quote = search_dirs.empty() ? nullptr : &search_dirs[0];
  cpp_search_dir *brackets = bracket < search_dirs.size() ? &search_dirs[bracket] : nullptr;
  cpp_set_search_chains(reader, quote, brackets, false);
}

// Runs once the main file has been entered, so built-ins and command-line definitions appear as
// renames within it. With preprocessed input, or with nothing to define, it does nothing and the
// trace shows no renames.
void run_definitions(cpp_instance *reader, const probe_options &options, const char *file) {
  if (reader->settings.preprocessed || (!options.builtins && options.definitions.empty())) return;
  if (options.builtins) {
    cpp_switch_file(reader, LMAP_RENAME, "<built-in>", 1, 0);
    cpp_install_builtins(reader, true);
  }
  if (!options.definitions.empty()) {
    cpp_switch_file(reader, LMAP_RENAME, "<command-line>", 1, 0);
    // Order matters: "-D X -U X" leaves X undefined, while the reverse leaves it defined.
    for (const auto &[kind, text] : options.definitions) {
      if (kind == 'D')
        cpp_define_text(reader, text.c_str());
      else if (kind == 'U')
        cpp_undefine_text(reader, text.c_str());
      else
        cpp_assert_text(reader, text.c_str());
    }
  }
  cpp_switch_file(reader, LMAP_RENAME, file, 1, 0);
}

// Called after the input has been read, so it prints the definition in force at the end of the
// file. The name is tested first because a definition can be asked for only when the name is a
// macro.
void show_macro(cpp_instance *reader, const char *name) {
  const unsigned char *text = reinterpret_cast<const unsigned char *>(name);
  if (!cpp_is_macro_name(reader, text, std::strlen(name))) {
    std::printf("%s is not a macro\n", name);
    return;
  }
  cpp_ident *node = cpp_lookup_name(reader, text, std::strlen(name));
  const unsigned char *definition = cpp_macro_definition(reader, node);
  std::printf("%s\n", reinterpret_cast<const char *>(definition));
}

// Runs one input from search paths to saved digests. It returns 1 when the input cannot be read or
// the digests cannot be written; diagnostics about the source leave the status at 0, which the
// tests rely on.
int run_input(cpp_instance *reader, const probe_options &options) {
  // Declared at function level because the reader takes tokens straight from these bytes, so they
  // have to last until the loop below is done.
  std::vector<unsigned char> text;
  set_search_chains(reader, options);
  if (options.load_digests != nullptr) {
    std::FILE *stream = std::fopen(options.load_digests, "rb");
    // A failed load is reported and the run goes on, unlike a failed save, which makes the status
    // 1.
    if (stream == nullptr || !load_file_digests(reader, stream)) std::fputs("load_file_digests failed\n", stderr);
    if (stream != nullptr) std::fclose(stream);
  }
  if (options.as_text) {
    std::size_t length = 0;
    if (!read_input(options.file, &text, &length)) return 1;
    // Client text has no file opened for it, so the probe announces the file itself before pushing
    // the bytes; cpp_read_main takes the name and does without this step.
    cpp_switch_file(reader, LMAP_ENTER, options.file, 1, 0);
    cpp_push_input(reader, text.data(), length, false);
  } else if (cpp_read_main(reader, options.file) == nullptr) {
    return 1;
  }
  run_definitions(reader, options, options.file);
  if (reader->settings.traditional) {
    // Traditional mode delivers finished lines rather than tokens. Each pass writes what lies
    // between the buffer's base and its current position, and the token loop below is then
    // skipped.
    while (trad_read_line(reader)) {
      std::fwrite(reader->trad_out_base, 1, static_cast<std::size_t>(reader->trad_out_cur - reader->trad_out_base),
                  stdout);
      std::fputc('\n', stdout);
    }
  } else if (!options.tokens) {
    // Set after the definitions have run, so line changes during those do not reach break_line.
    // Token rows end their own lines and leave the hook unset.
    cpp_hooks_of(reader)->on_line_change = break_line;
  }
  for (; !reader->settings.traditional;) {
    lmap_location location = 0;
    const cpp_lexeme *token = cpp_next_token_at(reader, &location);
    if (token->kind == tok_eof) break;
    if (options.tokens) {
      write_token_row(reader, token, location);
      if (options.literals) write_literal_row(reader, token);
    }
    else
      write_text_token(reader, token);
  }
  // Ends a last line that no later line change has closed.
  if (output.wrote && output.line_has_text) std::fputc('\n', stdout);
  if (options.macro != nullptr) show_macro(reader, options.macro);
  // With --deps the dependencies go to standard output, after the preprocessed text.
  cpp_finish_job(reader, options.deps ? stdout : nullptr);
  if (options.save_digests != nullptr) {
    std::FILE *stream = std::fopen(options.save_digests, "wb");
    bool saved = stream != nullptr && write_file_digests(reader, stream);
    // Buffered bytes may first be written at fclose, so its result counts towards success as well.
    if (stream != nullptr && std::fclose(stream) != 0) saved = false;
    if (!saved) {
      std::fputs("write_file_digests failed\n", stderr);
      return 1;
    }
  }
  free_file_digests();
  return 0;
}

// Gives identifiers 1, 2 and so on in option order and adds the names in the same order, which is
// what lets write_text_token find a name at id - 1. "a:b" registers b in space a and prints as "a
// b"; "b" alone passes a null space.
void register_deferred_pragmas(cpp_instance *reader, const probe_options &options) {
  uint32_t id = 0;
  for (const std::string &spec : options.deferred_pragmas) {
    std::size_t colon = spec.find(':');
    std::string space = colon == std::string::npos ? std::string() : spec.substr(0, colon);
    std::string name = colon == std::string::npos ? spec : spec.substr(colon + 1);
    cpp_pragma_add_deferred(reader, space.empty() ? nullptr : space.c_str(), name.c_str(), ++id, false, false);
    deferred_names.push_back(space.empty() ? name : space + " " + name);
  }
}

}  // namespace

// Options are parsed first, so a usage error leaves before anything is set up. The error hook
// comes next after creating the reader, so later steps report through print_report, and the
// settings are written before the two calls that act on them.
int main(int argc, char **argv) {
  alloc_set_program_name("cpp_probe");
  probe_options options = parse_options(argc, argv);
  lmap_table_init(&line_table);
  cpp_instance *reader = cpp_new_instance(options.language, nullptr, &line_table);
  cpp_hooks_of(reader)->error = print_report;
  if (options.trace) set_trace_hooks(cpp_hooks_of(reader));
  for (const auto &[field, value] : options.sets) apply_set(cpp_settings_of(reader), field, value);
  cpp_apply_settings(reader);
  cpp_setup_converters(reader);
  register_deferred_pragmas(reader, options);
  int status = 0;
  // When the requested scanner is refused, status 2 keeps the input from being run, so a test
  // never silently uses another scanner.
  if (options.scanner >= 0 && !force_line_scanner(static_cast<line_scanner_choice>(options.scanner))) {
    std::fputs("cpp_probe: this processor lacks that scanner\n", stderr);
    status = 2;
  } else if (options.show_scanner) {
    std::printf("scanner %s\n", line_scanner_name(chosen_line_scanner()));
  }
  // Traditional mode writes whole lines and yields no token rows, so the combination is refused.
  // The check waits until here because the mode comes from the settings and not from an option of
  // its own.
  if (status == 0 && options.tokens && cpp_settings_of(reader)->traditional) {
    std::fputs("cpp_probe: --tokens is refused in traditional mode\n", stderr);
    status = 2;
  }
  if (status == 0 && options.file != nullptr) {
    status = run_input(reader, options);
  }
  // The reports read the reader and the line table, so they come before the reader is freed. They
  // are printed even after a failed run.
  if (options.show_settings) show_settings(cpp_settings_of(reader));
  if (options.ident_report) ident_table_report(reader->idents);
  if (options.line_report) dump_line_table_report();
  cpp_free_instance(reader);
  return status;
}
