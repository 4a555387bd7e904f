// Librarian scripts: the tokens, the name lists, and the table of command
// operations the parser calls (the real commands, or a recorder in tests).
#pragma once

enum mri_token {
  MRI_TOKEN_END = 0,
  MRI_TOKEN_NEWLINE,
  MRI_TOKEN_NAME,
  MRI_TOKEN_LEFT_PAREN,
  MRI_TOKEN_RIGHT_PAREN,
  MRI_TOKEN_COMMA,
  MRI_TOKEN_ADDLIB,
  MRI_TOKEN_ADDMOD,
  MRI_TOKEN_CLEAR,
  MRI_TOKEN_CREATE,
  MRI_TOKEN_DELETE,
  MRI_TOKEN_DIRECTORY,
  MRI_TOKEN_KEYWORD_END,
  MRI_TOKEN_EXTRACT,
  MRI_TOKEN_FULLDIR,
  MRI_TOKEN_HELP,
  MRI_TOKEN_LIST,
  MRI_TOKEN_OPEN,
  MRI_TOKEN_REPLACE,
  MRI_TOKEN_VERBOSE,
  MRI_TOKEN_SAVE,
  MRI_TOKEN_STRAY,  // a character no other token takes
};

// Names in front-first order: the reverse of the script's.
struct mri_name_list {
  char *name;
  mri_name_list *next;
};

// The line ends consumed so far.
extern int mri_line_count;
// The text of the last NAME token, a new copy the caller takes over.
extern char *mri_token_text;
int mri_script_lex();

// The parser owns the names and lists it hands over and frees them after
// each call.
struct mri_command_ops {
  void (*open)(const char *name, bool create);
  void (*addlib)(const char *name, mri_name_list *list);
  void (*addmod)(mri_name_list *list);
  void (*clear)();
  void (*delete_members)(mri_name_list *list);
  void (*directory)(const char *archive_name, mri_name_list *list, const char *output);
  void (*extract)(mri_name_list *list);
  void (*list)();
  void (*replace)(mri_name_list *list);
  void (*save)();
  void (*end)();
  void (*verbose)();
  void (*prompt)();
  // A character no token takes, on `line`; the parser drops it and reads on
  // if this returns.
  void (*stray)(int line);
  // A line the grammar refuses; the parser drops the rest of it and reads on
  // if this returns.
  void (*syntax_error)(int line);
};

// 0 after END or at the end of the input.
int mri_script_parse_with(const mri_command_ops *ops);
extern const mri_command_ops mri_commands;
