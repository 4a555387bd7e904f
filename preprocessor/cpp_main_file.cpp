// Starting a job on its main file, the built-in definitions, and finishing the job.
#include <cstring>

#include "preprocessor/cpp_directives.h"
#include "preprocessor/cpp_lexer.h"
#include "preprocessor/obstack_setup.h"

// After a first line marker: a second one whose file ends in "//" names the original directory.
void read_original_directory(cpp_instance *reader) {
  // Each mismatch gives back exactly the tokens read so far (1, 2 or 3), so ordinary text after
  // the first marker is lexed again. On a match the three tokens stay consumed.
  const cpp_lexeme *token = lex_one_token(reader);
  if (token->kind != tok_hash) {
    tokens_back_up(reader, 1);
    return;
  }
  token = lex_one_token(reader);
  if (token->kind != tok_number) {
    tokens_back_up(reader, 2);
    return;
  }
  token = lex_one_token(reader);
  const cpp_string_value &text = token->val.str;
  // The length counts both quotes. For "/a//" it is 6: the characters at 4 and 3 are slashes, and
  // 6 - 4 = 2 bytes are copied from offset 1, giving /a. A bare "//" has length 4 and is refused,
  // since no directory would remain.
  if (token->kind == tok_string && text.length > 4 && text.text[text.length - 2] == '/' &&
      text.text[text.length - 3] == '/' && reader->hooks.on_dir_change != nullptr) {
    std::size_t length = text.length - 4;
    auto *directory = static_cast<char *>(cpp_obstack_alloc(&reader->file_pool, length + 1));
    std::memcpy(directory, text.text + 1, length);
    directory[length] = 0;
    reader->hooks.on_dir_change(reader, directory);
    return;
  }
  tokens_back_up(reader, 3);
}

// Returns null when the file can't be found, opened or pushed. Otherwise the result is the name
// the job should go by, which for preprocessed input may differ from file_name.
const char *cpp_read_main(cpp_instance *reader, const char *file_name) {
  cpp_require_error_hook(reader);
  if (reader->settings.deps_style != 0) rule_add_default_target(cpp_deps_of(reader), file_name);
  cpp_src_file *file = find_file(reader, file_name, &reader->no_search_dir, false, 0, false);
  if (file == nullptr || file->err_no != 0) return nullptr;
  reader->main_file = file;
  if (!push_file(reader, file, false)) return nullptr;
  if (!reader->settings.preprocessed) return file_name;
  const cpp_lexeme *token = lex_one_token(reader);
  if (token->kind == tok_hash) {
    bool indented = (token->tflags & tf_prev_white) != 0;
    reader->lex.in_directive = 1;
    const cpp_lexeme *second = lex_one_token(reader);
    // The second token is only peeked at. It goes back so that the dispatcher reads the line from
    // just after the '#'.
    tokens_back_up(reader, 1);
    reader->lex.in_directive = 0;
    // Cleared first, so that a true value after the dispatch can only come from this line.
    reader->ran_line_marker = false;
    if (second->kind == tok_number && cpp_directive_dispatch(reader, indented) != 0 && reader->ran_line_marker)
      read_original_directory(reader);
    else
      tokens_back_up(reader, 1);
  } else {
    tokens_back_up(reader, 1);
  }
  // A line marker may have named another source, so the line table's latest file name wins.
  // Without a map, file_name is returned.
  const lmap_map *map = cpp_last_ordinary_map(reader);
  return map != nullptr ? map->ordinary.file : file_name;
}

void cpp_install_builtins(cpp_instance *reader, bool hosted) {
  cpp_install_special_builtins(reader);
  const cpp_settings &s = reader->settings;
  if (!s.traditional && !(s.stdc_0_in_system_headers && !s.strict)) cpp_define_builtin_text(reader, "__STDC__ 1");
  if (s.cplusplus) {
    // Any C++ language other than these two gets 199711L.
    bool cxx11 = s.language == lang_ext_cxx11 || s.language == lang_iso_cxx11;
    cpp_define_builtin_text(reader, cxx11 ? "__cplusplus 201103L" : "__cplusplus 199711L");
  } else if (s.language == lang_asm) {
    cpp_define_builtin_text(reader, "__ASSEMBLER__ 1");
  } else if (s.language == lang_iso_c94) {
    cpp_define_builtin_text(reader, "__STDC_VERSION__ 199409L");
  } else if (s.language == lang_ext_c11 || s.language == lang_iso_c11) {
    // Tested before the c99 setting, so a C11 language that also has c99 set still gets 201112L.
    cpp_define_builtin_text(reader, "__STDC_VERSION__ 201112L");
  } else if (s.c99) {
    cpp_define_builtin_text(reader, "__STDC_VERSION__ 199901L");
  }
  if (s.utf_literals && !s.cplusplus) {
    cpp_define_builtin_text(reader, "__STDC_UTF_16__ 1");
    cpp_define_builtin_text(reader, "__STDC_UTF_32__ 1");
  }
  cpp_define_builtin_text(reader, hosted ? "__STDC_HOSTED__ 1" : "__STDC_HOSTED__ 0");
  if (s.objc) cpp_define_builtin_text(reader, "__OBJC__ 1");
}

static int unused_macro_walk(cpp_instance *reader, cpp_ident *node, void *) {
  if (node->kind == ident_macro) check_unused_macro(reader, node);
  return 1;
}

void cpp_finish_job(cpp_instance *reader, std::FILE *deps_stream) {
  // The walk needs the macros still defined, so it runs before the remaining inputs are popped.
  // Dependencies are written last, after those pops.
  if (reader->settings.warn_unused_macros) cpp_walk_idents(reader, unused_macro_walk, nullptr);
  while (reader->top_input != nullptr) cpp_pop_input(reader);
  if (reader->settings.deps_style != 0 && deps_stream != nullptr) {
    dep_record *deps = cpp_deps_of(reader);
    rule_write(deps, deps_stream, 72);
    if (reader->settings.deps_add_phony_rules) rule_write_phony(deps, deps_stream);
  }
}
