// Arbitrary bytes pushed as client text and lexed to the end. The first byte picks the language
// and a few settings; later layers extend what the run exercises.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "diagnostics/line_table_helpers.h"
#include "preprocessor/cpp_lexer.h"
#include "preprocessor/cpp_directives.h"
#include "preprocessor/cpp_literals.h"
#include "preprocessor/cpp_pragmas.h"
#include "preprocessor/trad_mode.h"
#include "utility/file_names.h"

namespace {

// Most inputs are ill-formed, so reports are swallowed instead of printed.
bool ignore_report(cpp_instance *, int, int, lmap_location, unsigned, const char *, va_list *) { return true; }
void ignore_pragma(cpp_instance *, lmap_location) {}

// Decodes string and character tokens and discards the values; other tokens are skipped. The range
// tests rely on the order of the token kinds, with plain and user-suffixed literals in separate
// runs. A decoded string is freed here, and only when decoding succeeded.
void interpret_literal(cpp_instance *reader, const cpp_lexeme *token) {
  unsigned kind = token->kind;
  if ((kind >= tok_string && kind <= tok_utf8string) || (kind >= tok_string_userdef && kind <= tok_utf8string_userdef)) {
    byte_string bytes{};
    if (cpp_decode_string(reader, &token->val.str, 1, &bytes, kind)) std::free(bytes.text);
  } else if ((kind >= tok_char && kind <= tok_char32) || (kind >= tok_char_userdef && kind <= tok_char32_userdef)) {
    unsigned characters;
    bool is_unsigned;
    cpp_char_constant_value(reader, token, &characters, &is_unsigned);
  }
}

// The input as a file's bytes in another character set.
void decode_as(cpp_instance *reader, const uint8_t *data, std::size_t size, const char *charset) {
  // The extra byte keeps the request above zero for empty input and gives the decoder one byte of
  // room past the data, which is why it is told both size + 1 and size.
  auto *buffer = static_cast<unsigned char *>(std::malloc(size + 1));
  if (buffer == nullptr) return;
  if (size != 0) std::memcpy(buffer, data, size);
  unsigned char *start = nullptr;
  std::size_t length = 0;
  // The buffer passes to the decoder here; afterwards only the start it hands back is freed.
  decode_input_file(reader, charset, buffer, size + 1, size, &start, &length);
  std::free(start);
}

// An include directory of the run's own: plain, guarded, self-including and remapped headers and a
// directory named like a header.
std::string include_dir;
// The entries hold bare pointers into include_dir and a static string, so both must stay unchanged
// for as long as inputs are run.
cpp_search_dir search_dirs[2];

void make_include_dir() {
  namespace fs = std::filesystem;
  // The process id keeps fuzzers running side by side out of each other's folder.
  include_dir = (fs::temp_directory_path() / ("ppfuzz." + std::to_string(getpid()))).string();
  // This also creates the folder itself and sub, which the file writes below need.
  fs::create_directories(include_dir + "/sub/d.h");
  fs::create_directories(include_dir + "/next");
  // self.h includes itself without end, so only the reader's own limit stops it. n.h looks further
  // along the search chain and finds next/n.h, which changes the reported line and file name.
  const std::pair<const char *, const char *> files[] = {
      {"a.h", "int a;\n"},
      {"g.h", "#ifndef G\n#define G\nint g;\n#endif\n"},
      {"self.h", "#include \"self.h\"\n"},
      {"n.h", "#include_next <n.h>\n"},
      {"next/n.h", "#line 3 \"x.h\"\n# 4 \"y.h\" 1 3\n"},
      {"sub/b.h", "#import \"a.h\"\n#error in b\n"},
      {"header.vorc", "m.h sub/b.h\nz.h /nonexistent/z.h\n"},
  };
  for (const auto &[name, text] : files) std::ofstream(include_dir + "/" + name) << text;
  search_dirs[0].name = include_dir.c_str();
  search_dirs[0].next = &search_dirs[1];
  // Static because search_dirs keeps the pointer after this function returns.
  static std::string next = include_dir + "/next";
  search_dirs[1].name = next.c_str();
  search_dirs[1].sysp = 1;
}

void remove_include_dir() {
  // This runs at exit, so the overload that stores the error is used rather than the one that
  // throws.
  std::error_code ignored;
  std::filesystem::remove_all(include_dir, ignored);
}

// Header names that leave the include directory (absolute or with "..") could reach devices.
bool names_outside_files(const uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  if (text.find("..") != std::string_view::npos) return true;
  // With no slash and no ".." a name cannot leave the folder. "sub/b.h" passes, while a slash
  // right after a quote or '<' is refused, as is any backslash in a text that has a slash.
  if (text.find('/') == std::string_view::npos) return false;
  // A splice or a trigraph backslash could join a quote or '<' to a slash.
  return text.find("\"/") != std::string_view::npos || text.find("</") != std::string_view::npos ||
         text.find('\\') != std::string_view::npos || text.find("?\?/") != std::string_view::npos;
}

void lex_text(const uint8_t *data, std::size_t size, uint8_t choice, bool traditional = false) {
  lmap_table table;
  lmap_table_init(&table);
  cpp_instance *reader = cpp_new_instance(choice % lang_count, nullptr, &table);
  cpp_hooks_of(reader)->error = ignore_report;
  cpp_settings *settings = cpp_settings_of(reader);
  settings->trigraphs = (choice & 0x10) != 0;
  settings->warn_comments = 1;
  settings->pedantic = (choice & 0x20) != 0;
  settings->drop_comments = (choice & 0x40) == 0;
  settings->extended_identifiers = (choice & 0x80) != 0;
  // The lexer holds its own copy of the comment setting, which has to agree with the one just
  // changed.
  reader->lex.keep_comments = !settings->drop_comments;
  settings->remap = (choice & 0x08) != 0;
  settings->deps_style = choice % 3;
  settings->deps_missing_files = 1;
  // Conditionals run at three precisions with their optional warnings on.
  const uint64_t precisions[] = {64, 16, 128};
  // Choice 9, for example, gives 9 >> 2 = 2 and so 128 bits, along with remap on and deps_style 0.
  settings->precision = precisions[(choice >> 2) % 3];
  settings->warn_sign_change = 1;
  settings->warn_undef = 1;
  settings->traditional = traditional;
  cpp_apply_settings(reader);
  cpp_install_special_builtins(reader);
  // Pragmas: one deferred pragma, unknown ones handed to a hook that gives them back.
  cpp_pragma_add_deferred(reader, "VORC", "defer", 1, (choice & 1) != 0, false);
  cpp_hooks_of(reader)->on_def_pragma = ignore_pragma;
  cpp_setup_converters(reader);
  cpp_set_search_chains(reader, &search_dirs[0], &search_dirs[0], true);
  std::vector<unsigned char> text(data, data + size);
  // The scanner may look beyond the end of the text, so the margin must be there and zeroed. The
  // newline ends the last line but is not counted in the size pushed.
  text.resize(size + cpp_scan_margin, 0);
  text[size] = '\n';
  cpp_switch_file(reader, LMAP_ENTER, "fuzz.c", 1, 0);
  cpp_assert_text(reader, "machine=x86");
  cpp_push_input(reader, text.data(), size, false);
  unsigned count = 0;
  // Traditional mode is driven by whole lines; the token loop below then starts with a null token
  // and does nothing.
  while (traditional && trad_read_line(reader)) {
  }
  for (const cpp_lexeme *token = traditional ? nullptr : cpp_next_token(reader); token != nullptr && token->kind != tok_eof;
       token = cpp_next_token(reader)) {
    cpp_token_text(reader, token);
    interpret_literal(reader, token);
    // Peeking now and then mixes tokens read ahead with tokens read normally.
    if (++count % 64 == 0) cpp_look_ahead(reader, 2);
  }
  cpp_finish_job(reader, nullptr);
  // The raw input also goes through two converters while the reader still exists. In UTF-16LE an
  // odd size leaves half a unit at the end.
  decode_as(reader, data, size, "ISO-8859-1");
  decode_as(reader, data, size, "UTF-16LE");
  cpp_free_instance(reader);
  release_line_table(&table);
}

// Inputs too large to keep as seed files, run once at start.
void run_large_seeds() {
  // The raw string is never closed, so it runs over 10000 lines to the end of input; choice 1
  // picks a language that has raw strings.
  std::string raw = "R\"x(";
  for (int i = 0; i < 10000; ++i) raw += "line of a raw string\n";
  lex_text(reinterpret_cast<const uint8_t *>(raw.data()), raw.size(), 1);
  // A single line of 1 MiB, made of six-letter words.
  std::string line(1 << 20, 'a');
  for (std::size_t i = 0; i < line.size(); i += 7) line[i] = ' ';
  lex_text(reinterpret_cast<const uint8_t *>(line.data()), line.size(), 9);
  // This one tests depth: 100000 nested parentheses in one condition, then 10000 conditionals left
  // open at the end.
  std::string nest = "#if " + std::string(100000, '(') + "1" + std::string(100000, ')') + "\n";
  for (int i = 0; i < 10000; ++i) nest += "#if 1\n";
  lex_text(reinterpret_cast<const uint8_t *>(nest.data()), nest.size(), 2);
  std::string pragmas =
      "#pragma once\n#pragma push_macro(\"A\")\n#define A 1\n#pragma pop_macro(\"A\")\n#pragma VORC poison Z\n"
      "#pragma VORC system_header\n#pragma VORC dependency \"a.h\" x\n#pragma VORC warning \"w\"\n"
      "#define F(a) a\nF(1\n#pragma VORC defer 2\n3) _Pragma(\"VORC defer 4\") _Pragma(\"VORC what\")\n"
      "F(_Pragma(\"VORC defer 5\"))\n#pragma VORC defer x\n";
  lex_text(reinterpret_cast<const uint8_t *>(pragmas.data()), pragmas.size(), 1);
  lex_text(reinterpret_cast<const uint8_t *>(pragmas.data()), pragmas.size(), 2);
}

}  // namespace

// The fuzzer calls this once before any input. The folder must exist before the large seeds run,
// because they already use the search chain.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  make_include_dir();
  std::atexit(remove_include_dir);
  run_large_seeds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  // The empty check comes first: without it size - 1 would wrap around and data[0] would not
  // exist.
  if (size == 0 || names_outside_files(data + 1, size - 1)) return 0;
  lex_text(data + 1, size - 1, data[0]);
  lex_text(data + 1, size - 1, data[0], true);
  return 0;
}
