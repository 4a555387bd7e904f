// The grammar of librarian scripts, read with one token of lookahead.  A
// command whose end needs no lookahead runs before the next token is read,
// so prompts and line numbers come out as the lines are typed.  After a
// syntax error the rest of the line is dropped, and the next error is
// reported only once three tokens have been taken since.
#include <cstdlib>

#include "quarrix/symmark/mri_script.h"

namespace {

constexpr int tokens_before_next_report = 3;

struct mri_parser {
  const mri_command_ops *ops;
  int lookahead;
  bool have_lookahead;
  char *lookahead_text;  // of a NAME lookahead
  int error_status;      // tokens still to take before errors are reported again
};

void free_list(mri_name_list *list) {
  while (list != nullptr) {
    mri_name_list *next = list->next;
    std::free(list->name);
    std::free(list);
    list = next;
  }
}

int peek(mri_parser &p) {
  while (!p.have_lookahead) {
    int token = mri_script_lex();
    if (token == MRI_TOKEN_STRAY) {
      // Reported at once: read past, it could make a line name other files
      // than the script meant ("a++.o" would add "a" and ".o").
      p.ops->stray(mri_line_count + 1);
      continue;
    }
    p.lookahead = token;
    p.lookahead_text = p.lookahead == MRI_TOKEN_NAME ? mri_token_text : nullptr;
    mri_token_text = nullptr;
    p.have_lookahead = true;
  }
  return p.lookahead;
}

// Takes the lookahead; a NAME's text goes to the caller.
char *shift(mri_parser &p) {
  char *text = p.lookahead_text;
  p.lookahead_text = nullptr;
  p.have_lookahead = false;
  if (p.error_status > 0) p.error_status--;
  return text;
}

void discard(mri_parser &p) {
  std::free(p.lookahead_text);
  p.lookahead_text = nullptr;
  p.have_lookahead = false;
}

void report_syntax_error(mri_parser &p) { p.ops->syntax_error(mri_line_count + 1); }

void syntax_error(mri_parser &p) {
  if (p.error_status == 0) report_syntax_error(p);
  p.error_status = tokens_before_next_report;
}

// Drops tokens up to and including the line end; false at the end of input.
bool recover(mri_parser &p) {
  for (;;) {
    int token = peek(p);
    if (token == MRI_TOKEN_END) return false;
    if (token == MRI_TOKEN_NEWLINE) {
      shift(p);
      p.ops->prompt();
      return true;
    }
    discard(p);
  }
}

// name-list: (empty) | name-list optional-',' NAME
bool parse_name_list(mri_parser &p, mri_name_list **list) {
  for (;;) {
    int token = peek(p);
    if (token == MRI_TOKEN_COMMA) {
      shift(p);
      if (peek(p) != MRI_TOKEN_NAME) return false;
      token = MRI_TOKEN_NAME;
    }
    if (token != MRI_TOKEN_NAME) return true;
    auto *entry = static_cast<mri_name_list *>(std::malloc(sizeof(mri_name_list)));
    if (entry == nullptr) std::abort();
    entry->name = shift(p);
    entry->next = *list;
    *list = entry;
  }
}

// parenthesised-list: '(' name-list ')' | (empty)
bool parse_parenthesised_list(mri_parser &p, mri_name_list **list) {
  if (peek(p) != MRI_TOKEN_LEFT_PAREN) return true;
  shift(p);
  if (!parse_name_list(p, list)) return false;
  if (peek(p) != MRI_TOKEN_RIGHT_PAREN) return false;
  shift(p);
  return true;
}

// A list command runs only when its line ends there.
bool list_ends_line(mri_parser &p) {
  int token = peek(p);
  return token == MRI_TOKEN_NEWLINE || token == MRI_TOKEN_END;
}

enum command_result { COMMAND_DONE, COMMAND_ERROR, COMMAND_SCRIPT_END };

command_result parse_name_list_command(mri_parser &p, void (*run)(mri_name_list *)) {
  shift(p);
  mri_name_list *list = nullptr;
  bool ok = parse_name_list(p, &list) && list_ends_line(p);
  if (ok) run(list);
  free_list(list);
  return ok ? COMMAND_DONE : COMMAND_ERROR;
}

command_result parse_open(mri_parser &p, bool create) {
  shift(p);
  if (peek(p) != MRI_TOKEN_NAME) return COMMAND_ERROR;
  char *name = shift(p);
  p.ops->open(name, create);
  std::free(name);
  return COMMAND_DONE;
}

command_result parse_addlib(mri_parser &p) {
  shift(p);
  if (peek(p) != MRI_TOKEN_NAME) return COMMAND_ERROR;
  char *name = shift(p);
  mri_name_list *list = nullptr;
  bool ok = parse_parenthesised_list(p, &list);
  if (ok) p.ops->addlib(name, list);
  std::free(name);
  free_list(list);
  return ok ? COMMAND_DONE : COMMAND_ERROR;
}

// DIRECTORY NAME parenthesised-list optional-NAME
command_result parse_directory(mri_parser &p) {
  shift(p);
  if (peek(p) != MRI_TOKEN_NAME) return COMMAND_ERROR;
  char *name = shift(p);
  mri_name_list *list = nullptr;
  char *output = nullptr;
  bool ok = parse_parenthesised_list(p, &list);
  if (ok && peek(p) == MRI_TOKEN_NAME) output = shift(p);
  if (ok) p.ops->directory(name, list, output);
  std::free(name);
  std::free(output);
  free_list(list);
  return ok ? COMMAND_DONE : COMMAND_ERROR;
}

command_result run_simple(mri_parser &p, void (*run)()) {
  shift(p);
  run();
  return COMMAND_DONE;
}

command_result parse_command(mri_parser &p) {
  const mri_command_ops *ops = p.ops;
  switch (peek(p)) {
    case MRI_TOKEN_NEWLINE: return COMMAND_DONE;
    case MRI_TOKEN_OPEN: return parse_open(p, false);
    case MRI_TOKEN_CREATE: return parse_open(p, true);
    case MRI_TOKEN_VERBOSE: return run_simple(p, ops->verbose);
    case MRI_TOKEN_DIRECTORY: return parse_directory(p);
    case MRI_TOKEN_ADDLIB: return parse_addlib(p);
    case MRI_TOKEN_CLEAR: return run_simple(p, ops->clear);
    case MRI_TOKEN_ADDMOD: return parse_name_list_command(p, ops->addmod);
    case MRI_TOKEN_SAVE: return run_simple(p, ops->save);
    case MRI_TOKEN_EXTRACT: return parse_name_list_command(p, ops->extract);
    case MRI_TOKEN_REPLACE: return parse_name_list_command(p, ops->replace);
    case MRI_TOKEN_DELETE: return parse_name_list_command(p, ops->delete_members);
    case MRI_TOKEN_LIST: return run_simple(p, ops->list);
    case MRI_TOKEN_KEYWORD_END:
      shift(p);
      ops->end();
      return COMMAND_SCRIPT_END;
    case MRI_TOKEN_NAME:
      // A lone name is reported, and the line goes on.
      std::free(shift(p));
      report_syntax_error(p);
      return COMMAND_DONE;
    default: return COMMAND_ERROR;
  }
}

}  // namespace

int mri_script_parse_with(const mri_command_ops *ops) {
  mri_parser p{ops, 0, false, nullptr, 0};
  ops->prompt();
  for (;;) {
    if (peek(p) == MRI_TOKEN_END) return 0;
    command_result result = parse_command(p);
    if (result == COMMAND_SCRIPT_END) {
      if (p.have_lookahead) discard(p);
      return 0;
    }
    if (result == COMMAND_DONE && peek(p) == MRI_TOKEN_NEWLINE) {
      shift(p);
      ops->prompt();
      continue;
    }
    // A last line without its line end is a whole line all the same.
    if (result == COMMAND_DONE && peek(p) == MRI_TOKEN_END) return 0;
    syntax_error(p);
    if (!recover(p)) {
      discard(p);
      return 0;
    }
  }
}
