// #pragma: the registry of pragma names, the library's own pragmas and the _Pragma operator.
#include "preprocessor/cpp_pragmas.h"

#include <cstdlib>
#include <cstring>

#include "preprocessor/cpp_directives.h"
#include "preprocessor/cpp_files.h"
#include "preprocessor/cpp_input.h"
#include "preprocessor/cpp_lexer.h"
#include "preprocessor/cpp_literals.h"
#include "preprocessor/cpp_macros.h"
#include "utility/checked_alloc.h"

namespace {

const unsigned char *as_text(const char *text) { return reinterpret_cast<const unsigned char *>(text); }
const char *name_of(const cpp_ident *node) { return reinterpret_cast<const char *>(node->text); }

cpp_ident *lookup(cpp_instance *reader, const char *text) {
  return cpp_lookup_name(reader, as_text(text), std::strlen(text));
}

pragma_record *find_in(pragma_record *list, const cpp_ident *name) {
  for (; list != nullptr; list = list->next)
    if (list->name == name) return list;
  return nullptr;
}

// The record goes to the front of the list. Zeroing it matters: a new namespace starts with an
// empty u.space list, and the flags that callers don't set stay false. It lives in the reader's
// pool, so no caller frees it.
pragma_record *new_record(cpp_instance *reader, pragma_record **list, cpp_ident *name) {
  auto *entry = static_cast<pragma_record *>(pool_alloc_aligned(reader, sizeof(pragma_record)));
  std::memset(entry, 0, sizeof *entry);
  entry->name = name;
  entry->next = *list;
  *list = entry;
  return entry;
}

// A non-padding token, expanded.
const cpp_lexeme *next_real_token(cpp_instance *reader) {
  const cpp_lexeme *token;
  do token = cpp_next_token(reader);
  while (token->kind == tok_padding);
  return token;
}

bool is_string_kind(unsigned kind) {
  return kind == tok_string || kind == tok_wstring || kind == tok_string16 || kind == tok_string32 ||
         kind == tok_utf8string;
}

// `(` string `)`, or null.
const cpp_lexeme *parenthesized_string(cpp_instance *reader) {
  // On a mismatch the tokens already read are not given back; the callers report an error and give
  // up on the operand.
  if (next_real_token(reader)->kind != tok_open_paren) return nullptr;
  const cpp_lexeme *string = next_real_token(reader);
  if (!is_string_kind(string->kind)) return nullptr;
  if (next_real_token(reader)->kind != tok_close_paren) return nullptr;
  return string;
}

// The text between the quotes with \\ and \" undone; other escapes stay as written.
char *unquote(const cpp_lexeme *string) {
  const unsigned char *text = string->val.str.text;
  // Anything before the opening quote is an encoding prefix and is skipped. For L"ab" the length
  // is 5, start is 1 and end is 4, so the loop copies offsets 2 and 3.
  std::size_t length = string->val.str.length, start = 0;
  while (start < length && text[start] != '"') ++start;
  std::size_t end = length > start + 1 ? length - 1 : start + 1;
  auto *out = static_cast<char *>(malloc_or_exit(end - start + 2));
  std::size_t used = 0;
  for (std::size_t i = start + 1; i < end; ++i) {
    // The bound on i + 1 keeps a backslash from pairing with the closing quote. Thus a\"b becomes
    // a"b, while \n stays two characters.
    if (text[i] == '\\' && i + 1 < end && (text[i + 1] == '\\' || text[i + 1] == '"')) ++i;
    out[used++] = static_cast<char>(text[i]);
  }
  out[used] = 0;
  return out;
}

// The argument of push_macro and pop_macro, or null after its error.
char *macro_argument(cpp_instance *reader, const char *pragma) {
  const cpp_lexeme *string = parenthesized_string(reader);
  if (string == nullptr) {
    cpp_report(reader, diag_error, "invalid #pragma %s directive", pragma);
    directive_check_end(reader);
    directive_skip_line(reader);
    return nullptr;
  }
  // The name is copied out before the rest of the line is read. The caller owns the copy and must
  // free it.
  char *name = unquote(string);
  directive_check_end(reader);
  directive_skip_line(reader);
  return name;
}

void do_once(cpp_instance *reader) {
  // A line table depth of 1 means the main file. That only draws a warning; the file is still
  // marked below.
  if (reader->line_table->depth == 1) cpp_report(reader, diag_warning, "#pragma once in main file");
  directive_check_end(reader);
  cpp_src_file *file = reader->top_input != nullptr ? reader->top_input->file : nullptr;
  if (file != nullptr) mark_once_only(reader, file);
}

void do_push_macro(cpp_instance *reader) {
  char *name = macro_argument(reader, "push_macro");
  if (name == nullptr) return;
  auto *record = static_cast<pushed_macro *>(calloc_or_exit(1, sizeof(pushed_macro)));
  record->name = name;
  cpp_ident *node = lex_identifier_text(reader, as_text(name));
  // An undefined name is recorded too, with a null definition, so that the matching pop undefines
  // whatever was defined in between.
  if (node->kind == ident_void) {
    record->was_undefined = 1;
  } else {
    const unsigned char *text = cpp_macro_definition(reader, node);
    if (text != nullptr) {
      std::size_t length = std::strlen(reinterpret_cast<const char *>(text));
      // Two extra bytes hold a newline and a terminator: "N 10" has length 4 and takes 6 bytes.
      // restore_definition uses the newline to find the end of the text.
      record->definition = static_cast<unsigned char *>(malloc_or_exit(length + 2));
      std::memcpy(record->definition, text, length);
      record->definition[length] = '\n';
      record->definition[length + 1] = 0;
    }
    // A built-in has no macro_def to read here, so its line and flags stay at the zeros from
    // calloc.
    if (node->kind == ident_macro && (node->flags & ident_builtin) == 0) {
      auto *macro = static_cast<macro_def *>(node->value.macro);
      record->line = macro->line;
      record->syshdr = macro->syshdr;
      record->used = macro->used;
    }
  }
  // Newest first, so the search in do_pop_macro meets the latest push of a name before older ones.
  record->next = reader->pushed_macros;
  reader->pushed_macros = record;
}

void free_record(pushed_macro *record) {
  std::free(record->name);
  std::free(record->definition);
  std::free(record);
}

// Re-creates the recorded definition; a failure leaves the name undefined.
void restore_definition(cpp_instance *reader, cpp_ident *node, const pushed_macro *record) {
  const unsigned char *text = record->definition;
  // Splits the name from what follows it. "N 10" gives name_end 1 and rest_end 4, so " 10" is
  // pushed; in "F(x) x" the name ends at the parenthesis, which stays in the pushed text and keeps
  // the macro function-like.
  std::size_t name_end = std::strcspn(reinterpret_cast<const char *>(text), "( \n");
  std::size_t rest_end = std::strcspn(reinterpret_cast<const char *>(text), "\n");
  // The node is made to look never defined, poisoned or built in, so that create_definition starts
  // from a clean state.
  node->kind = ident_void;
  node->flags &= ~(ident_poisoned | ident_builtin | ident_disabled | ident_used);
  cpp_input *input = cpp_push_text_copy(reader, text + name_end, rest_end - name_end);
  splice_line(reader);
  input->sysp = 1;
  bool made = create_definition(reader, node);
  cpp_pop_input(reader);
  if (!made || node->kind != ident_macro) {
    if (node->kind == ident_macro) free_definition(reader, node);
    node->kind = ident_void;
    return;
  }
  auto *macro = static_cast<macro_def *>(node->value.macro);
  // create_definition has just seen a temporary buffer marked as a system header. The recorded
  // values put back the original definition line, header status and use mark.
  macro->line = record->line;
  macro->syshdr = record->syshdr;
  macro->used = record->used;
}

void do_pop_macro(cpp_instance *reader) {
  char *name = macro_argument(reader, "pop_macro");
  if (name == nullptr) return;
  // Walking by the address of the link lets the first record and a later one be unlinked in the
  // same way.
  pushed_macro **link = &reader->pushed_macros;
  while (*link != nullptr && std::strcmp((*link)->name, name) != 0) link = &(*link)->next;
  std::free(name);
  pushed_macro *record = *link;
  // A pop without a matching push changes nothing and gives no message.
  if (record == nullptr) return;
  *link = record->next;
  cpp_ident *node = lex_identifier_text(reader, as_text(record->name));
  if (reader->hooks.before_define != nullptr) reader->hooks.before_define(reader);
  // The undef hook and the unused check need the current definition intact, so they run before it
  // is freed.
  if (node->kind == ident_macro) {
    if (reader->hooks.on_undef != nullptr) reader->hooks.on_undef(reader, reader->directive_loc, node);
    if (reader->settings.warn_unused_macros) check_unused_macro(reader, node);
  }
  if (node->kind != ident_void) free_definition(reader, node);
  if (record->definition != nullptr) restore_definition(reader, node, record);
  free_record(record);
}

void do_poison(cpp_instance *reader) {
  reader->lex.poison_ok = 1;
  for (;;) {
    const cpp_lexeme *token = deliver_token(reader);
    if (token->kind == tok_eof) break;
    if (token->kind != tok_name) {
      cpp_report(reader, diag_error, "invalid #pragma VORC poison directive");
      // Leaves the loop rather than the function, so that poison_ok is reset. Names poisoned
      // before the bad token stay poisoned.
      break;
    }
    cpp_ident *node = token->val.ident;
    if ((node->flags & ident_poisoned) != 0) continue;
    if (node->kind == ident_macro) cpp_report(reader, diag_warning, "poisoning existing macro \"%s\"", name_of(node));
    if (node->kind != ident_void) free_definition(reader, node);
    node->flags |= ident_poisoned | ident_diagnostic;
  }
  reader->lex.poison_ok = 0;
}

void do_system_header(cpp_instance *reader) {
  if (reader->line_table->depth == 1) {
    cpp_report(reader, diag_warning, "#pragma system_header ignored outside include file");
    return;
  }
  directive_check_end(reader);
  directive_skip_line(reader);
  cpp_set_system_header(reader, 1, 0);
}

void do_dependency(cpp_instance *reader) {
  int angle = 0;
  lmap_location location = 0;
  char *name = directive_header_name(reader, &angle, &location);
  if (name == nullptr) return;
  // The result has three cases: negative when the file is not found, positive when it is newer,
  // and zero, which gives no message.
  int newer = file_is_newer(reader, name, angle);
  if (newer < 0) {
    cpp_report(reader, diag_warning, "cannot find source file %s", name);
  } else if (newer > 0) {
    cpp_report(reader, diag_warning, "current file is older than %s", name);
    if (!directive_last_was_eof(reader)) {
      const cpp_lexeme *next = cpp_next_token(reader);
      // The peeked token goes back so that the second warning shows the whole rest of the line.
      // With nothing left, no empty warning is given.
      if (next->kind != tok_eof) {
        tokens_back_up(reader, 1);
        char *text = cpp_line_to_text(reader, nullptr);
        cpp_report(reader, diag_warning, "%s", text);
        std::free(text);
      }
    }
  }
  std::free(name);
}

void message_pragma(cpp_instance *reader, int level, const char *which) {
  const cpp_lexeme *token = deliver_token(reader);
  // Starts null so that the free at the end also works when the token was no string and decoding
  // never ran.
  byte_string text{0, nullptr};
  bool ok = token->kind == tok_string &&
            cpp_decode_string_untranslated(reader, &token->val.str, 1, &text, tok_string) && text.length > 1;
  if (!ok)
    cpp_report(reader, diag_error, "invalid \"#pragma VORC %s\" directive", which);
  else
    cpp_report(reader, level, "%s", reinterpret_cast<const char *>(text.text));
  std::free(text.text);
}

void do_warning(cpp_instance *reader) { message_pragma(reader, diag_warning, "warning"); }
void do_error(cpp_instance *reader) { message_pragma(reader, diag_error, "error"); }

std::size_t count_entries(const pragma_record *list) {
  std::size_t count = 0;
  // A namespace counts for itself plus its members. The built-ins alone give 3 plain names, 1
  // namespace and its 5 members, 9 in all.
  for (; list != nullptr; list = list->next) count += 1 + (list->is_space ? count_entries(list->u.space) : 0);
  return count;
}

// Writes the members of a namespace before the namespace's own name. restore_list reads in the
// same order, so the registry must not change between saving and restoring.
char **save_list(const pragma_record *list, char **out) {
  for (; list != nullptr; list = list->next) {
    if (list->is_space) out = save_list(list->u.space, out);
    *out++ = strdup_or_exit(name_of(list->name));
  }
  return out;
}

char **restore_list(cpp_instance *reader, pragma_record *list, char **in) {
  for (; list != nullptr; list = list->next) {
    if (list->is_space) in = restore_list(reader, list->u.space, in);
    list->name = lookup(reader, *in);
    // Each saved string is freed once its name has been looked up, so a saved array can be
    // restored just once.
    std::free(*in++);
  }
  return in;
}

// Hands an unknown pragma's tokens back before the client's hook sees the line.
void give_back(cpp_instance *reader, const cpp_lexeme *first, const cpp_lexeme *second, unsigned count) {
  // second may be null when count is 1, and this branch never touches it. Two tokens from a macro
  // expansion instead go back as pool copies in a context of their own, marked against a second
  // expansion.
  if (count == 1 || !in_macro_context(reader)) {
    tokens_back_up(reader, count);
    return;
  }
  auto *copies = static_cast<cpp_lexeme *>(pool_alloc_aligned(reader, 2 * sizeof(cpp_lexeme)));
  copies[0] = *first;
  copies[1] = *second;
  copies[0].tflags |= tf_no_expand;
  copies[1].tflags |= tf_no_expand;
  push_token_context(reader, nullptr, copies, 2);
}

}  // namespace

pragma_record *pragma_register(cpp_instance *reader, const char *space, const char *name,
                               bool allow_name_expansion) {
  pragma_record **list = &reader->pragma_registry;
  if (space != nullptr) {
    cpp_ident *space_node = lookup(reader, space);
    pragma_record *entry = find_in(*list, space_node);
    if (entry == nullptr) {
      entry = new_record(reader, list, space_node);
      entry->is_space = true;
      entry->allow_expansion = allow_name_expansion;
    } else if (!entry->is_space) {
      cpp_report(reader, diag_internal, "registering \"%s\" as both a pragma and a pragma namespace", space);
      return nullptr;
    } else if (entry->allow_expansion != allow_name_expansion) {
      cpp_report(reader, diag_internal, "registering pragmas in namespace \"%s\" with mismatched name expansion",
                 space);
      return nullptr;
    }
    list = &entry->u.space;
  } else if (allow_name_expansion) {
    // Name expansion is looked up on the namespace record, so without a namespace there is nothing
    // to hold it.
    cpp_report(reader, diag_internal, "registering pragma \"%s\" with name expansion and no namespace", name);
    return nullptr;
  }
  cpp_ident *node = lookup(reader, name);
  pragma_record *entry = find_in(*list, node);
  if (entry == nullptr) return new_record(reader, list, node);
  if (entry->is_space)
    cpp_report(reader, diag_internal, "registering \"%s\" as both a pragma and a pragma namespace", name);
  else if (space != nullptr)
    cpp_report(reader, diag_internal, "#pragma %s %s is already registered", space, name);
  else
    cpp_report(reader, diag_internal, "#pragma %s is already registered", name);
  return nullptr;
}

void cpp_pragma_add(cpp_instance *reader, const char *space, const char *name, pragma_handler handler,
                    bool allow_expansion) {
  if (handler == nullptr) {
    cpp_report(reader, diag_internal, "registering pragma with NULL handler");
    return;
  }
  // The name itself is registered as not expanded; allow_expansion below covers the tokens that
  // follow it.
  pragma_record *entry = pragma_register(reader, space, name, false);
  if (entry == nullptr) return;
  entry->u.handler = handler;
  entry->allow_expansion = allow_expansion;
}

void cpp_pragma_add_deferred(cpp_instance *reader, const char *space, const char *name, uint32_t ident,
                             bool allow_expansion, bool allow_name_expansion) {
  pragma_record *entry = pragma_register(reader, space, name, allow_name_expansion);
  if (entry == nullptr) return;
  entry->is_deferred = true;
  entry->u.ident = ident;
  entry->allow_expansion = allow_expansion;
}

void pragmas_register_builtin(cpp_instance *reader) {
  struct builtin_row {
    const char *space;
    const char *name;
    pragma_handler handler;
  };
  static const builtin_row rows[] = {
      {nullptr, "once", do_once},          {nullptr, "push_macro", do_push_macro},
      {nullptr, "pop_macro", do_pop_macro}, {"VORC", "poison", do_poison},
      {"VORC", "system_header", do_system_header}, {"VORC", "dependency", do_dependency},
      {"VORC", "warning", do_warning},     {"VORC", "error", do_error},
  };
  for (const builtin_row &row : rows) {
    pragma_record *entry = pragma_register(reader, row.space, row.name, false);
    if (entry == nullptr) continue;
    entry->is_internal = true;
    // allow_expansion stays false for these rows, so their handlers run with macro expansion held
    // off.
    entry->u.handler = row.handler;
  }
}

char **pragma_names_save(cpp_instance *reader) {
  std::size_t count = count_entries(reader->pragma_registry);
  auto **saved = static_cast<char **>(malloc_or_exit((count + 1) * sizeof(char *)));
  save_list(reader->pragma_registry, saved);
  return saved;
}

void pragma_names_restore(cpp_instance *reader, char **saved) {
  restore_list(reader, reader->pragma_registry, saved);
  std::free(saved);
}

void handle_pragma(cpp_instance *reader) {
  ++reader->lex.no_expand;
  lmap_location location = 0;
  const cpp_lexeme *first = cpp_next_token_at(reader, &location);
  const cpp_lexeme *second = nullptr;
  unsigned read = 1;
  pragma_record *entry = nullptr;
  if (first->kind == tok_name) {
    entry = find_in(reader->pragma_registry, first->val.ident);
    if (entry != nullptr && entry->is_space) {
      bool expand = entry->allow_expansion;
      if (expand) --reader->lex.no_expand;
      second = cpp_next_token(reader);
      if (expand) ++reader->lex.no_expand;
      entry = second->kind == tok_name ? find_in(entry->u.space, second->val.ident) : nullptr;
      read = 2;
    }
  }
  if (entry != nullptr && entry->is_deferred) {
    cpp_lexeme &result = reader->directive_token;
    result.kind = tok_pragma;
    result.loc = location;
    result.tflags = first->tflags;
    result.val.pragma_id = entry->u.ident;
    reader->lex.in_deferred_pragma = 1;
    reader->lex.pragma_expands = entry->allow_expansion;
    if (entry->allow_expansion) --reader->lex.no_expand;
    return;
  }
  if (entry != nullptr) {
    if (reader->hooks.on_line_change != nullptr) reader->hooks.on_line_change(reader, first, 0);
    if (entry->allow_expansion) --reader->lex.no_expand;
    entry->u.handler(reader);
    if (entry->allow_expansion) ++reader->lex.no_expand;
  } else if (reader->hooks.on_def_pragma != nullptr) {
    give_back(reader, first, second, read);
    reader->hooks.on_def_pragma(reader, reader->directive_loc);
  }
  --reader->lex.no_expand;
}

int pragma_operator(cpp_instance *reader) {
  const cpp_lexeme *string = parenthesized_string(reader);
  reader->directive_token.kind = tok_padding;
  reader->directive_token.val.source = nullptr;
  if (string == nullptr) {
    cpp_report(reader, diag_error, "_Pragma takes a parenthesized string literal");
    return 0;
  }
  char *line = unquote(string);
  ++reader->pragma_operators_run;
  expansion_context *saved_context = reader->expansion;
  cpp_lexeme *saved_slot = reader->next_token;
  token_block *saved_block = reader->current_block;
  // An empty base context makes the lexer read the pushed text instead of the rest of the
  // enclosing expansion. The token slot and block are saved above for the same switch.
  expansion_context fresh{};
  reader->expansion = &fresh;

  cpp_input *previous = reader->top_input;
  cpp_input *input = cpp_push_text_copy(reader, as_text(line), std::strlen(line));
  std::free(line);
  if (previous != nullptr) input->file = previous->file;
  const directive_entry *saved_directive = reader->current_directive;
  directive_start(reader);
  splice_line(reader);
  reader->current_directive = &directive_table[dir_pragma];
  handle_pragma(reader);
  directive_finish(reader);
  reader->current_directive = saved_directive;

  std::size_t cap = 50, used = 0;
  auto *tokens = static_cast<cpp_lexeme *>(malloc_or_exit(cap * sizeof(cpp_lexeme)));
  tokens[used++] = reader->directive_token;
  if (reader->directive_token.kind == tok_pragma) {
    // These tokens are read a second time from the context pushed at the end, so the flag keeps
    // them from being expanded then.
    tokens[0].tflags |= tf_no_expand;
    for (;;) {
      const cpp_lexeme *token = cpp_next_token(reader);
      // Capacity grows by half: 50, 75, 112.
      if (used == cap) tokens = static_cast<cpp_lexeme *>(realloc_or_exit(tokens, (cap += cap / 2) * sizeof *tokens));
      tokens[used] = *token;
      tokens[used++].tflags |= tf_no_expand;
      if (token->kind == tok_pragma_eol || token->kind == tok_eof) break;
    }
  } else if (reader->hooks.on_line_change != nullptr) {
    reader->hooks.on_line_change(reader, reader->next_token, 0);
  }

  input->file = nullptr;
  cpp_pop_input(reader);
  while (reader->expansion != &fresh) context_pop(reader);
  std::free(fresh.next);
  // fresh is a local, so the saved context must be back before push_token_context runs; the result
  // then lands on top of the enclosing expansion.
  reader->expansion = saved_context;
  reader->next_token = saved_slot;
  reader->current_block = saved_block;

  // The pushed context refers to these tokens after this function returns, so they are moved from
  // the temporary array to the reader's pool.
  auto *kept = static_cast<cpp_lexeme *>(pool_alloc_aligned(reader, used * sizeof(cpp_lexeme)));
  std::memcpy(kept, tokens, used * sizeof(cpp_lexeme));
  std::free(tokens);
  push_token_context(reader, nullptr, kept, static_cast<uint32_t>(used));
  return 1;
}

// Frees the records of pushes that had no matching pop, without restoring their definitions.
void pragma_free_pushed(cpp_instance *reader) {
  while (reader->pushed_macros != nullptr) {
    pushed_macro *record = reader->pushed_macros;
    reader->pushed_macros = record->next;
    free_record(record);
  }
}
