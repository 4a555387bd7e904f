// Macro expansion: the stack of expansion contexts over the lexer, argument collection,
// substitution with stringizing, pre-expansion and pasting, and virtual locations.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "preprocessor/cpp_directives.h"
#include "preprocessor/cpp_lexer.h"
#include "preprocessor/cpp_macros.h"
#include "preprocessor/pod_array.h"
#include "preprocessor/token_store.h"
#include "preprocessor/trad_mode.h"
#include "utility/checked_alloc.h"

namespace {

[[noreturn]] void internal_fault(const char *what) {
  std::fprintf(stderr, "preprocessor: internal fault: %s\n", what);
  std::abort();
}

const char *name_of(const cpp_ident *node) { return reinterpret_cast<const char *>(node->text); }
const macro_def *macro_of(const cpp_ident *node) { return static_cast<const macro_def *>(node->value.macro); }

expansion_context *next_context(cpp_instance *reader) {
  expansion_context *current = reader->expansion;
  expansion_context *fresh = current->next;
  if (fresh == nullptr) {
    fresh = static_cast<expansion_context *>(calloc_or_exit(1, sizeof(expansion_context)));
    current->next = fresh;
  }
  fresh->prev = current;
  fresh->next = nullptr;
  fresh->buffer = nullptr;
  fresh->locations = nullptr;
  fresh->location_cursor = nullptr;
  fresh->argument_slots = nullptr;
  fresh->group_spans = nullptr;
  fresh->end_token = nullptr;
  fresh->store = nullptr;
  fresh->region_first = nullptr;
  fresh->region_last = nullptr;
  fresh->end_taken = false;
  fresh->owns_locations = false;
  reader->expansion = fresh;
  return fresh;
}

const cpp_lexeme *padding_for(cpp_instance *reader, const cpp_lexeme *source) {
  cpp_lexeme *pad = spare_token_slot(reader);
  pad->kind = tok_padding;
  pad->tflags = 0;
  pad->val.source = source;
  if (source != nullptr) pad->loc = source->loc;
  return pad;
}

bool context_has_tokens(const expansion_context *ctx) {
  if (ctx->kind == context_direct) return ctx->direct_first < ctx->direct_last;
  return ctx->first < ctx->last || (ctx->end_token != nullptr && !ctx->end_taken);
}

const cpp_lexeme *context_take(expansion_context *ctx, lmap_location *virtual_location) {
  if (ctx->kind == context_direct) {
    const cpp_lexeme *token = ctx->direct_first++;
    *virtual_location = token->loc;
    return token;
  }
  if (ctx->first == ctx->last) {
    ctx->end_taken = true;
    *virtual_location = ctx->end_token->loc;
    return ctx->end_token;
  }
  const cpp_lexeme **slot = ctx->first++;
  if (ctx->kind == context_tracked && ctx->locations != nullptr) {
    *virtual_location = *ctx->location_cursor++;
    if (ctx->store != nullptr)
      *virtual_location = store_slot_location(ctx->store, static_cast<std::size_t>(slot - ctx->store->tokens));
  } else {
    *virtual_location = (*slot)->loc;
  }
  return *slot;
}

bool tracking(const cpp_instance *reader) { return reader->settings.track_expansion != 0; }

// The lowest address the calling thread's stack may reach, found once per thread; when
// the system cannot say, 1 MiB below the frame that first asked.
uintptr_t stack_floor() {
  thread_local uintptr_t floor = 0;
  if (floor != 0) return floor;
  void *low = nullptr;
  std::size_t size = 0;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    if (pthread_attr_getstack(&attributes, &low, &size) != 0) low = nullptr;
    pthread_attr_destroy(&attributes);
  }
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  constexpr uintptr_t guess = uintptr_t{1} << 20;
  if (low != nullptr)
    floor = reinterpret_cast<uintptr_t>(low);
  else
    floor = here > guess ? here - guess : 1;
  return floor;
}

// Argument pre-expansion recurses once per nesting level: the guard is the stack itself.
bool stack_nearly_full() {
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t floor = stack_floor();
  return here <= floor || here - floor < macro_stack_margin;
}

const lmap_map *enter_map(cpp_instance *reader, cpp_ident *node, lmap_location where, uint32_t count,
                          const lmap_macro_run &run = {}) {
  if (count == 0) return nullptr;
  return lmap_enter_macro_map_with_run(reader->line_table, reinterpret_cast<const lmap_macro_node *>(node), where,
                                       count, run);
}

lmap_location map_token(const lmap_map *map, uint32_t index, lmap_location spelling, lmap_location definition) {
  if (map == nullptr || index >= map->macro.tokens) return spelling;
  // The map's run already holds what the argument's tokens leave there last.
  if (index - map->macro.run.first < map->macro.run.count) return map->start + index;
  return lmap_add_macro_token(map, index, spelling, definition);
}

}  // namespace

// Lexes the text as one token from a buffer of its own; false when it makes more than one.
bool lex_text_token(cpp_instance *reader, const unsigned char *text, std::size_t length, cpp_lexeme **out) {
  cpp_input *input = cpp_push_text_copy(reader, text, length);
  splice_line(reader);
  cpp_lexeme *slot = spare_token_slot(reader);
  cpp_lexeme *saved = reader->next_token;
  reader->next_token = slot;
  cpp_lexeme *token = lex_one_token(reader);
  reader->next_token = saved;
  bool whole = reader->top_input == input && input->cur >= input->limit;
  if (reader->top_input == input) cpp_pop_input(reader);
  *out = token;
  return whole;
}

namespace {

bool paste_pair(cpp_instance *reader, const cpp_lexeme **left, const cpp_lexeme *right, lmap_location where) {
  unsigned left_length = cpp_spelled_length(*left);
  std::size_t size = left_length + cpp_spelled_length(right) + 3;
  pod_array<unsigned char> text;
  text.reserve(size);
  // Extended characters are spelled as universal character names: the lexer
  // reads those back into the identifier, and UTF-8 it would not.
  unsigned char *end = cpp_spell(reader, *left, text.data(), false);
  std::size_t left_end = static_cast<std::size_t>(end - text.data());
  if ((*left)->kind == tok_div && right->kind != tok_eq && right->kind != tok_padding) *end++ = ' ';
  if (right->kind != tok_padding) end = cpp_spell(reader, right, end, false);
  cpp_lexeme *pasted = nullptr;
  std::size_t length = static_cast<std::size_t>(end - text.data());
  bool whole = lex_text_token(reader, text.data(), length, &pasted);
  if (whole) {
    *left = pasted;
    return true;
  }
  cpp_lexeme *copy = spare_token_slot(reader);
  *copy = **left;
  copy->loc = pasted->loc;
  copy->tflags &= ~tf_paste_left;
  if (reader->settings.language != lang_asm) {
    cpp_report_at(reader, diag_error, where, 0, "pasting \"%.*s\" and \"%s\" does not give a valid preprocessing token",
                  static_cast<int>(left_end), reinterpret_cast<const char *>(text.data()),
                  reinterpret_cast<const char *>(cpp_token_text(reader, right)));
  }
  *left = copy;
  return false;
}

// The pasted token (or the left one after a failure) is pushed as a context of its own; a
// failed paste leaves the right operand to be read next.
void paste_all(cpp_instance *reader, const cpp_lexeme *left, lmap_location left_location) {
  expansion_context *ctx = reader->expansion;
  if (ctx->prev == nullptr) internal_fault("paste outside a macro context");
  bool tracked = ctx->kind == context_tracked;
  lmap_location where = tracked ? left_location : reader->invocation_loc;
  const cpp_lexeme *right;
  for (;;) {
    if (!context_has_tokens(ctx)) break;
    lmap_location right_location;
    right = context_take(ctx, &right_location);
    if (right->kind == tok_padding) {
      if ((right->tflags & tf_paste_left) != 0) internal_fault("padding with paste-left");
      if (!paste_pair(reader, &left, right, where)) break;
      break;
    }
    if (!paste_pair(reader, &left, right, where)) {
      // Both tokens remain: read the right one again.
      macro_context_back_up(reader);
      break;
    }
    if ((right->tflags & tf_paste_left) == 0) break;
  }
  if (tracked) {
    auto **slot = static_cast<const cpp_lexeme **>(malloc_or_exit(sizeof(cpp_lexeme *)));
    auto *location = static_cast<lmap_location *>(malloc_or_exit(sizeof(lmap_location)));
    *slot = left;
    *location = where;
    push_tracked_context(reader, nullptr, slot, location, slot, 1);
  } else {
    push_token_context(reader, nullptr, left, 1);
  }
}

// Owns a token store; moved, never copied.
struct store_holder {
  token_store *store = nullptr;
  store_holder() = default;
  store_holder(const store_holder &) = delete;
  store_holder &operator=(const store_holder &) = delete;
  store_holder(store_holder &&other) noexcept : store(other.store) { other.store = nullptr; }
  store_holder &operator=(store_holder &&other) noexcept {
    if (this != &other) {
      store_free(store);
      store = other.store;
      other.store = nullptr;
    }
    return *this;
  }
  ~store_holder() { store_free(store); }
  token_store *take() {
    token_store *taken = store;
    store = nullptr;
    return taken;
  }
};

// Whether a list of tokens is handed on as it stands when it is read again in
// a pre-expansion: nothing in it is pasted, expanded, marked, skipped or
// moved out.  A name of no macro counts only while no _Pragma has run since
// it was looked at, since one may define it.
struct pass_summary {
  bool inert = true;
  bool named = false;
  uint32_t epoch = 0;
};

void summary_note(pass_summary &summary, const cpp_instance *reader, const cpp_lexeme *token) {
  if (!summary.inert) return;
  switch (token->kind) {
    case tok_eof:
    case tok_pragma:
    case tok_pragma_eol:
    case tok_comment:
    case tok_macro_arg:
      summary.inert = false;
      return;
    default:
      break;
  }
  if ((token->tflags & tf_paste_left) != 0) {
    summary.inert = false;
    return;
  }
  if (token->kind != tok_name || (token->tflags & tf_no_expand) != 0) return;
  if (token->val.ident->kind == ident_macro) {
    summary.inert = false;
  } else if (!summary.named) {
    summary.named = true;
    summary.epoch = reader->pragma_operators_run;
  } else if (summary.epoch != reader->pragma_operators_run) {
    summary.inert = false;
  }
}

void summary_join(pass_summary &into, const pass_summary &more) {
  if (into.named && more.named && into.epoch != more.epoch) into.inert = false;
  into.inert = into.inert && more.inert;
  if (!into.named) into.epoch = more.epoch;
  into.named = into.named || more.named;
}

bool summary_holds(const pass_summary &summary, const cpp_instance *reader) {
  return summary.inert && (!summary.named || summary.epoch == reader->pragma_operators_run);
}

// Below this many tokens an expansion is read token by token: taking it whole
// saves nothing.
constexpr std::size_t whole_take_least = 32;

// An argument's tokens lie where they were read when they were the
// consecutive slots of an argument being pre-expanded around this call
// (nested calls then cost nothing per level), else in buffers of its own.
struct macro_argument {
  const cpp_lexeme *const *tokens = nullptr;
  const lmap_location *locations = nullptr;  // one per token, or null: the tokens' own
  const uint32_t *group_spans = nullptr;     // one per token, or null
  uint32_t count = 0;
  bool collected = false;
  bool omitted = false;
  bool expanded_ready = false;
  pod_array<const cpp_lexeme *> own_tokens;
  pod_array<lmap_location> own_locations;
  pod_array<uint32_t> own_group_spans;
  store_holder expanded;  // none until expanded, or when nothing is
  pass_summary expanded_summary;
  uint32_t expanded_uses = 0;
  const cpp_lexeme *stringified = nullptr;
};

uint32_t expanded_size(const macro_argument &arg) {
  return arg.expanded.store != nullptr ? static_cast<uint32_t>(store_size(arg.expanded.store)) : 0;
}

// One record per parameter; records are moved, never copied.
struct argument_list {
  macro_argument *items = nullptr;
  std::size_t count = 0;
  argument_list() = default;
  argument_list(const argument_list &) = delete;
  argument_list &operator=(const argument_list &) = delete;
  ~argument_list() { clear(); }
  // All-zero records are empty arguments.
  void resize(std::size_t n) {
    clear();
    items = static_cast<macro_argument *>(calloc_or_exit(n, sizeof(macro_argument)));
    count = n;
  }
  void clear() {
    for (std::size_t i = 0; i < count; ++i) items[i].~macro_argument();
    std::free(items);
    items = nullptr;
    count = 0;
  }
  std::size_t size() const { return count; }
  macro_argument &operator[](std::size_t i) { return items[i]; }
};

const cpp_lexeme *get_token(cpp_instance *reader, lmap_location *location);

bool is_quoted_kind(unsigned kind) {
  return (kind >= tok_char && kind <= tok_char32) || (kind >= tok_string && kind <= tok_utf8string);
}

const cpp_lexeme *stringify(cpp_instance *reader, const macro_argument &arg) {
  pod_array<char> text;
  text.push_back('"');
  const cpp_lexeme *source = nullptr;
  unsigned backslashes = 0;
  bool first = true;
  for (uint32_t i = 0; i < arg.count; ++i) {
    const cpp_lexeme *token = arg.tokens[i];
    if (token->kind == tok_padding) {
      if (source == nullptr || ((source->tflags & tf_prev_white) == 0 && token->val.source == nullptr))
        source = token->val.source;
      continue;
    }
    if (!first) {
      const cpp_lexeme *white = source != nullptr ? source : token;
      if ((white->tflags & tf_prev_white) != 0) text.push_back(' ');
    }
    source = nullptr;
    first = false;
    pod_array<unsigned char> spelled;
    spelled.reserve(cpp_spelled_length(token) + 1);
    unsigned char *end = cpp_spell(reader, token, spelled.data(), true);
    if (is_quoted_kind(token->kind)) {
      for (unsigned char *p = spelled.data(); p < end; ++p) {
        if (*p == '"' || *p == '\\') text.push_back('\\');
        text.push_back(static_cast<char>(*p));
      }
    } else {
      text.append(reinterpret_cast<const char *>(spelled.data()), static_cast<std::size_t>(end - spelled.data()));
    }
    if (token->kind == tok_other && token->val.str.length != 0 && token->val.str.text[0] == '\\')
      ++backslashes;
    else
      backslashes = 0;
  }
  if (backslashes & 1) {
    cpp_report(reader, diag_warning, "invalid string literal, ignoring final '\\'");
    text.pop_back();
  }
  text.push_back('"');
  unsigned char *stored = pool_alloc_text(reader, text.size() + 1);
  std::memcpy(stored, text.data(), text.size());
  stored[text.size()] = 0;
  auto *token = static_cast<cpp_lexeme *>(pool_alloc_aligned(reader, sizeof(cpp_lexeme)));
  std::memset(token, 0, sizeof *token);
  token->kind = tok_string;
  token->val.str.text = stored;
  token->val.str.length = static_cast<uint32_t>(text.size());
  return token;
}

// A deferred pragma that _Pragma made inside an argument goes ahead of the whole
// expansion with the pragmas of the argument list, not into the argument.
bool move_pragma_out(cpp_instance *reader, const cpp_lexeme *token, std::vector<const cpp_lexeme *> &pragmas) {
  pragmas.push_back(token);
  for (;;) {
    token = get_token(reader, nullptr);
    if (token->kind == tok_eof) return false;
    pragmas.push_back(token);
    if (token->kind == tok_pragma_eol) return true;
  }
}

// A run of padding tokens ending the expanded list, cut to at most four that
// leave whoever reads them in the same state: the spacing a printer derives
// from the run (from the first source, the avoid-paste tokens and the last
// source after them; and whether any source had whitespace before it), and
// the padding an invocation test gives back (the last one without a source,
// else the first).  Nested calls would otherwise add a few paddings per
// level to every enclosing argument.
void shorten_padding_run(token_store *store, std::size_t start) {
  auto tokens = [store](std::size_t i) { return store_token(store, i); };
  auto white = [](const cpp_lexeme *pad) {
    return pad->val.source != nullptr && (pad->val.source->tflags & tf_prev_white) != 0;
  };
  std::size_t end = store_size(store);
  std::size_t first_guard = end, last_guard = end, any_white = end, plain = end;
  for (std::size_t i = start; i < end; ++i) {
    const cpp_lexeme *pad = tokens(i);
    if (pad->val.source == nullptr) {
      if (first_guard == end) first_guard = i;
      last_guard = i;
    } else if (white(pad)) {
      if (any_white == end) any_white = i;
    } else if (plain == end) {
      plain = i;
    }
  }
  std::size_t kept[4];
  std::size_t n = 0;
  if (first_guard == end) {
    kept[n++] = start;
    if (!white(tokens(start)) && any_white != end) kept[n++] = any_white;
  } else {
    // The state the printer reaches from nothing after the first guard.
    const cpp_lexeme *after = nullptr;
    std::size_t setter = end;
    for (std::size_t i = first_guard + 1; i < end; ++i) {
      const cpp_lexeme *source = tokens(i)->val.source;
      if (after == nullptr || ((after->tflags & tf_prev_white) == 0 && source == nullptr)) {
        after = source;
        setter = source != nullptr ? i : end;
      }
    }
    bool lead = start < first_guard && white(tokens(start));
    if (lead) kept[n++] = start;
    kept[n++] = last_guard;
    if (setter != end) {
      kept[n++] = setter;
      if (!lead && !white(tokens(setter)) && any_white != end) kept[n++] = any_white;
    } else if (!lead && any_white != end && plain != end) {
      kept[n++] = plain;
      kept[n++] = any_white;
      kept[n++] = last_guard;
    }
  }
  const cpp_lexeme *picked[4];
  lmap_location picked_locations[4];
  bool located = store->located;
  for (std::size_t i = 0; i < n; ++i) {
    picked[i] = tokens(kept[i]);
    picked_locations[i] = located ? store_location(store, kept[i]) : 0;
  }
  store_truncate(store, start);
  for (std::size_t i = 0; i < n; ++i) store_push_back(store, picked[i], picked_locations[i]);
}

void push_argument_context(cpp_instance *reader, const macro_argument &arg) {
  // The slots are only read: the context never writes through them.
  auto **first = const_cast<const cpp_lexeme **>(arg.tokens);
  if (tracking(reader) && arg.locations != nullptr)
    push_tracked_context(reader, nullptr, nullptr, const_cast<lmap_location *>(arg.locations), first, arg.count);
  else
    push_pointer_context(reader, nullptr, nullptr, first, arg.count);
  expansion_context *ctx = reader->expansion;
  ctx->argument_slots = arg.tokens;
  ctx->group_spans = arg.group_spans;
  ctx->end_token = &reader->eof_token;
}

constexpr std::size_t longest_padding_run = 8;

// What is left of the expansion of a call made in the argument, taken whole
// when reading it token by token would hand on every one as it stands and
// cut no run of padding (padding that would be cut is read token by token
// first): the argument's tokens so far go in front of it in its store, and
// what the call's context still holds after it moves to a store of its own.
// Out of line, like the other steps of keeping an expansion in place: the
// recursion of nested calls holds whatever is inlined into it once per level,
// and a level takes no more stack than it did.
__attribute__((noinline)) bool take_call_expansion(cpp_instance *reader, macro_argument &arg, std::size_t &run_start) {
  expansion_context *ctx = reader->expansion;
  if (ctx->store == nullptr || ctx->region_first == nullptr || ctx->first < ctx->region_first ||
      ctx->first >= ctx->region_last || reader->lex.in_directive)
    return false;
  pass_summary region{ctx->region_inert, ctx->region_named, ctx->region_epoch};
  auto count = static_cast<std::size_t>(ctx->region_last - ctx->first);
  token_store *into = arg.expanded.store;
  std::size_t had = into != nullptr ? store_size(into) : 0;
  if (!summary_holds(region, reader) || count < whole_take_least || (into != nullptr && store_has_range(into)))
    return false;
  std::size_t lead = 0;
  while (lead < count && lead < longest_padding_run && ctx->first[lead]->kind == tok_padding) ++lead;
  if (had - run_start + lead >= longest_padding_run) return false;
  std::size_t trail = 0;
  while (trail < count && ctx->region_last[-1 - static_cast<std::ptrdiff_t>(trail)]->kind == tok_padding) ++trail;

  token_store *from = ctx->store;
  auto first = static_cast<std::size_t>(ctx->first - from->tokens);
  auto last = static_cast<std::size_t>(ctx->region_last - from->tokens);
  auto end = static_cast<std::size_t>(ctx->last - from->tokens);
  bool located = from->located;
  token_store *rest = store_new(located);
  for (std::size_t slot = last; slot < end; ++slot)
    store_push_back(rest, from->tokens[slot], located ? store_slot_location(from, slot) : 0);
  from->begin = first;
  from->end = last;
  if (from->range_begin < first) from->range_begin = first;
  if (from->range_end > last) from->range_end = last;
  if (from->range_end <= from->range_begin) from->range_begin = from->range_end = 0;
  if (into != nullptr)
    store_prepend(from, into->tokens + into->begin, located ? into->locations + into->begin : nullptr, had);
  store_free(arg.expanded.take());
  arg.expanded.store = from;
  summary_join(arg.expanded_summary, region);
  if (trail < count) run_start = store_size(from) - trail;

  ctx->store = rest;
  ctx->first = rest->tokens + rest->begin;
  ctx->last = rest->tokens + rest->end;
  if (ctx->locations != nullptr) {
    ctx->locations = rest->locations + rest->begin;
    ctx->location_cursor = ctx->locations;
  }
  ctx->region_first = ctx->region_last = nullptr;
  return true;
}

void expand_argument(cpp_instance *reader, macro_argument &arg, std::vector<const cpp_lexeme *> &pragmas) {
  arg.expanded_ready = true;
  if (arg.omitted || !arg.collected) return;
  uint8_t saved_traditional = reader->settings.warn_traditional;
  reader->settings.warn_traditional = 0;
  push_argument_context(reader, arg);
  ++reader->argument_nesting;
  // Its slots come at the first token: the levels of a nesting each wait on
  // their first one meanwhile.
  arg.expanded.store = store_new(tracking(reader), 0);
  token_store *&expanded = arg.expanded.store;
  std::size_t run_start = 0;
  for (;;) {
    if (take_call_expansion(reader, arg, run_start)) continue;
    lmap_location location;
    const cpp_lexeme *token = get_token(reader, &location);
    if (token->kind == tok_eof) break;
    if (token->kind == tok_pragma) {
      if (!move_pragma_out(reader, token, pragmas)) break;
      continue;
    }
    if (token->kind != tok_padding) run_start = store_size(expanded) + 1;
    store_push_back(expanded, token, location);
    summary_note(arg.expanded_summary, reader, token);
    if (store_size(expanded) - run_start >= longest_padding_run) shorten_padding_run(expanded, run_start);
  }
  if (--reader->argument_nesting < reader->refused_nesting) reader->refused_nesting = 0;
  context_pop(reader);
  reader->settings.warn_traditional = saved_traditional;
}

bool arguments_match(cpp_instance *reader, const cpp_ident *node, const macro_def *macro, uint32_t count) {
  if (count == macro->param_count) return true;
  if (count < macro->param_count) {
    if (count + 1 == macro->param_count && macro->variadic) {
      if (reader->settings.pedantic && !macro->syshdr)
        cpp_report_pedantic(reader, reason_none, "ISO C99 requires rest arguments to be used");
      return true;
    }
    cpp_report(reader, diag_error, "macro \"%s\" requires %u arguments, but only %u given", name_of(node),
               static_cast<unsigned>(macro->param_count), static_cast<unsigned>(count));
  } else {
    cpp_report(reader, diag_error, "macro \"%s\" passed %u arguments, but takes just %u", name_of(node),
               static_cast<unsigned>(count), static_cast<unsigned>(macro->param_count));
  }
  return false;
}

// A deferred pragma met among the arguments: its tokens up to its PRAGMA_EOL, moved out of them.
void take_pragma_tokens(cpp_instance *reader, const cpp_lexeme *token, std::vector<const cpp_lexeme *> &pragmas) {
  auto *copy = static_cast<cpp_lexeme *>(pool_alloc_aligned(reader, sizeof(cpp_lexeme)));
  *copy = *token;
  pragmas.push_back(copy);
  do {
    token = get_token(reader, nullptr);
    pragmas.push_back(token);
  } while (token->kind != tok_pragma_eol && token->kind != tok_eof);
  reader->lex.collecting_args = 2;
  reader->lex.no_expand = 1;
}

// One argument as it is collected: while its tokens are consecutive slots of
// the argument context they come from, a view of them, and a parenthesised
// group known to read back as it stands is taken in one step; once a token
// comes from elsewhere, buffers of its own, with its groups noted as they
// close so that calls nested in it can take them whole in turn.  A name in
// a group taken whole is not looked at: a name disabled now was disabled
// when the group was first collected (collection expands nothing, and the
// contexts below an argument's are those that were there when it was
// collected, or fewer), and was marked then.
struct argument_builder {
  struct open_group {
    std::size_t at;
    bool whole;
  };
  macro_argument &arg;
  bool track;
  argument_builder(macro_argument &argument, bool tracked) : arg(argument), track(tracked) {}
  bool viewing = false;
  bool copying = false;
  const expansion_context *view_context = nullptr;
  const cpp_lexeme *const *view_end = nullptr;
  std::vector<open_group> open;

  void start_view(const expansion_context *ctx, const cpp_lexeme *const *slot) {
    viewing = true;
    view_context = ctx;
    view_end = slot;
    arg.tokens = slot;
    // The context's cursor is at its next slot, which the slot may be behind.
    bool located = track && ctx->kind == context_tracked && ctx->locations != nullptr;
    arg.locations = located ? ctx->location_cursor - (ctx->first - slot) : nullptr;
    arg.group_spans = ctx->group_spans != nullptr ? ctx->group_spans + (slot - ctx->argument_slots) : nullptr;
  }

  bool continues_view(const expansion_context *ctx, const cpp_lexeme *const *slot) const {
    return !copying && (!viewing || (ctx == view_context && slot == view_end));
  }

  void note_group(const cpp_lexeme *token, std::size_t at) {
    if (token->kind == tok_open_paren) open.push_back({at, true});
    if (open.empty()) return;
    // What the delivery would not hand back as it stands: pasted or skipped.
    if ((token->tflags & tf_paste_left) != 0 || token->kind == tok_comment) open.back().whole = false;
    if (token->kind != tok_close_paren) return;
    open_group closed = open.back();
    open.pop_back();
    if (closed.whole) arg.own_group_spans[closed.at] = static_cast<uint32_t>(at - closed.at + 1);
    if (!open.empty() && !closed.whole) open.back().whole = false;
  }

  void copy(const cpp_lexeme *token, lmap_location location) {
    std::size_t at = arg.own_tokens.size();
    arg.own_tokens.push_back(token);
    if (track) arg.own_locations.push_back(location);
    arg.own_group_spans.push_back(0);
    note_group(token, at);
  }

  // Takes the group opening at the context's next slot whole, when it can.
  bool take_group(expansion_context *ctx) {
    if (ctx->argument_slots == nullptr || ctx->group_spans == nullptr || ctx->first >= ctx->last) return false;
    const cpp_lexeme *const *slot = ctx->first;
    if ((*slot)->kind != tok_open_paren || !continues_view(ctx, slot)) return false;
    uint32_t span = ctx->group_spans[slot - ctx->argument_slots];
    if (span == 0 || span > static_cast<std::size_t>(ctx->last - slot)) return false;
    if (!viewing) start_view(ctx, slot);
    ctx->first += span;
    if (ctx->kind == context_tracked && ctx->locations != nullptr) ctx->location_cursor += span;
    view_end = slot + span;
    return true;
  }

  // `slot` is where the token was read from when it is that slot's token
  // read as it stands, else null.
  void add(const cpp_lexeme *token, lmap_location location, const expansion_context *ctx,
           const cpp_lexeme *const *slot) {
    if (slot != nullptr && continues_view(ctx, slot)) {
      if (!viewing) start_view(ctx, slot);
      view_end = slot + 1;
      return;
    }
    if (!copying) {
      copying = true;
      if (viewing) {
        auto count = static_cast<std::size_t>(view_end - arg.tokens);
        const cpp_lexeme *const *tokens = arg.tokens;
        const lmap_location *locations = arg.locations;
        for (std::size_t i = 0; i < count; ++i)
          copy(tokens[i], locations != nullptr ? locations[i] : tokens[i]->loc);
        viewing = false;
      }
    }
    copy(token, location);
  }

  // Trailing padding goes; what is left becomes the argument.
  void finish() {
    if (copying) {
      while (!arg.own_tokens.empty() && arg.own_tokens.back()->kind == tok_padding) {
        arg.own_tokens.pop_back();
        arg.own_group_spans.pop_back();
        if (track) arg.own_locations.pop_back();
      }
      arg.tokens = arg.own_tokens.data();
      arg.locations = track ? arg.own_locations.data() : nullptr;
      arg.group_spans = arg.own_group_spans.data();
      arg.count = static_cast<uint32_t>(arg.own_tokens.size());
    } else if (viewing) {
      auto count = static_cast<uint32_t>(view_end - arg.tokens);
      while (count > 0 && arg.tokens[count - 1]->kind == tok_padding) --count;
      arg.count = count;
    }
    arg.collected = true;
  }

  bool empty() const {
    return copying ? arg.own_tokens.empty() : !viewing || view_end == arg.tokens;
  }
};

bool collect_arguments(cpp_instance *reader, const cpp_ident *node, const macro_def *macro,
                       argument_list &args, std::vector<const cpp_lexeme *> &pragmas) {
  args.resize(macro->param_count != 0 ? macro->param_count : 1);
  // Locations only when asked for.
  bool track = tracking(reader);
  uint32_t seen = 0;
  bool at_end = false;
  bool ended_by_eof = false;
  while (!at_end) {
    macro_argument current;
    argument_builder builder(current, track);
    unsigned depth = 0;
    for (;;) {
      expansion_context *ctx = reader->expansion;
      if (builder.take_group(ctx)) continue;
      const cpp_lexeme *const *slot =
          ctx->argument_slots != nullptr && ctx->first < ctx->last ? ctx->first : nullptr;
      lmap_location location;
      const cpp_lexeme *token = get_token(reader, &location);
      if (slot != nullptr && (reader->expansion != ctx || ctx->first != slot + 1 || token != *slot)) slot = nullptr;
      if (token->kind == tok_padding) {
        if (builder.empty()) continue;
      } else if (token->kind == tok_pragma) {
        take_pragma_tokens(reader, token, pragmas);
        if (pragmas.back()->kind != tok_eof) continue;
        pragmas.pop_back();
        at_end = ended_by_eof = true;
        break;
      } else if (token->kind == tok_open_paren) {
        ++depth;
      } else if (token->kind == tok_close_paren) {
        if (depth == 0) {
          at_end = true;
          break;
        }
        --depth;
      } else if (token->kind == tok_comma) {
        if (depth == 0 && !(macro->variadic && seen + 1 == macro->param_count)) break;
      } else if (token->kind == tok_eof || (token->kind == tok_hash && (token->tflags & tf_bol) != 0)) {
        if (token->kind == tok_hash || in_macro_context(reader) || reader->lex.in_directive) tokens_back_up(reader, 1);
        at_end = ended_by_eof = true;
        break;
      }
      builder.add(token, location, ctx, slot);
    }
    builder.finish();
    ++seen;
    args[seen <= args.size() ? seen - 1 : args.size() - 1] = std::move(current);
  }
  if (ended_by_eof) {
    cpp_report(reader, diag_error, "unterminated argument list invoking macro \"%s\"", name_of(node));
    return false;
  }
  if (seen == 1 && macro->param_count == 0 && args[0].count == 0) seen = 0;
  if (!arguments_match(reader, node, macro, seen)) return false;
  if (macro->variadic && (seen < macro->param_count || (seen == 1 && args[0].count == 0 && !reader->settings.strict)))
    args[macro->param_count - 1].omitted = true;
  return true;
}

// Whether an invocation follows: the '(' is consumed; otherwise what was read is given back.
bool invocation_follows(cpp_instance *reader) {
  const cpp_lexeme *padding = nullptr;
  const cpp_lexeme *token;
  for (;;) {
    token = get_token(reader, nullptr);
    if (token->kind != tok_padding) break;
    if (padding == nullptr || ((padding->tflags & tf_prev_white) == 0 && token->val.source == nullptr))
      padding = token;
  }
  if (token->kind == tok_open_paren) {
    reader->lex.collecting_args = 2;
    return true;
  }
  if (token->kind != tok_eof || token == &reader->eof_token) {
    tokens_back_up(reader, 1);
    if (padding != nullptr) push_token_context(reader, nullptr, padding, 1);
  }
  return false;
}


// The output slot gets a copy of its token whose paste-left is the parameter's.
void take_paste_mark(cpp_instance *reader, const cpp_lexeme *&slot, const cpp_lexeme *param) {
  cpp_lexeme *copy = spare_token_slot(reader);
  *copy = *slot;
  copy->tflags = static_cast<uint16_t>((copy->tflags & ~tf_paste_left) | (param->tflags & tf_paste_left));
  slot = copy;
}

// Whether the k-th replacement token takes its argument as written (pasted) rather than expanded.
bool pasted_parameter(const cpp_lexeme *tokens, uint32_t k) {
  return (tokens[k].tflags & tf_paste_left) != 0 || (k > 0 && (tokens[k - 1].tflags & tf_paste_left) != 0);
}

// The parameter whose expansion the result is built around in place: one
// expanded once and long enough, the longest such.  `real` when none.
__attribute__((noinline)) uint32_t parameter_kept_in_place(const macro_def *macro, argument_list &args) {
  uint32_t real = macro_real_count(macro), kept = real, longest = 0;
  for (uint32_t k = 0; k < real; ++k) {
    const cpp_lexeme &t = macro->tokens[k];
    if (t.kind != tok_macro_arg || (t.tflags & tf_stringify) != 0 || pasted_parameter(macro->tokens, k)) continue;
    macro_argument &arg = args[t.val.arg_index - 1];
    uint32_t size = expanded_size(arg);
    if (arg.expanded_uses == 1 && size >= whole_take_least && size > longest) {
      kept = k;
      longest = size;
    }
  }
  return kept;
}

// The output index the k-th replacement token starts at.
__attribute__((noinline)) uint32_t output_index_at(const macro_def *macro, argument_list &args, uint32_t k) {
  uint32_t i = 0;
  for (uint32_t m = 0; m < k; ++m) {
    const cpp_lexeme &t = macro->tokens[m];
    if (t.kind != tok_macro_arg) {
      ++i;
      continue;
    }
    macro_argument &arg = args[t.val.arg_index - 1];
    if ((t.tflags & tf_stringify) != 0)
      i += 1;
    else if (pasted_parameter(macro->tokens, m))
      i += arg.omitted ? 0 : arg.count;
    else
      i += expanded_size(arg);
  }
  return i;
}

// Puts the kept argument's expansion after the output so far, in its own
// store, and gives its slots the locations they get in this expansion: one
// each in the map's run (and the few outside it added one by one), the one
// slot of its parameter, or their own without a map.
__attribute__((noinline)) token_store *place_kept_expansion(token_store *out, token_store *expansion, const lmap_map *map,
                                                    int level, uint32_t i, uint32_t k, lmap_location definition,
                                                    std::size_t *region) {
  std::size_t count = store_size(expansion);
  bool located = out->located;
  if (located && map != nullptr) {
    lmap_location base;
    if (level == 1) {
      base = map_token(map, k, store_location(expansion, count - 1), definition);
    } else {
      // The range is in the map's run already.
      std::size_t skip_from = expansion->end, skip_to = expansion->end;
      if (store_has_range(expansion)) {
        skip_from = expansion->range_begin;
        skip_to = expansion->range_end;
      }
      auto map_slots = [&](std::size_t from, std::size_t to) {
        for (std::size_t slot = from; slot < to; ++slot)
          map_token(map, i + static_cast<uint32_t>(slot - expansion->begin), expansion->locations[slot], definition);
      };
      map_slots(expansion->begin, skip_from);
      map_slots(skip_to, expansion->end);
      base = map->start + i;
    }
    expansion->range_begin = expansion->begin;
    expansion->range_end = expansion->end;
    expansion->range_base = base;
    expansion->range_step = level == 1 ? 0 : 1;
  }
  std::size_t before = store_size(out);
  store_prepend(expansion, out->tokens + out->begin, located ? out->locations + out->begin : nullptr, before);
  store_free(out);
  *region = expansion->begin + before;
  return expansion;
}

// Replaces the parameters of the replacement list by their arguments and pushes the result.
void substitute(cpp_instance *reader, cpp_ident *node, const macro_def *macro, argument_list &args,
                lmap_location name_location, std::vector<const cpp_lexeme *> &pragmas) {
  uint32_t real = macro_real_count(macro);
  const cpp_lexeme *tokens = macro->tokens;
  uint32_t total = real, expansion_count = real;
  for (uint32_t k = 0; k < real; ++k) {
    const cpp_lexeme &t = tokens[k];
    if (t.kind != tok_macro_arg) continue;
    total += 2;
    expansion_count += 2;
    macro_argument &arg = args[t.val.arg_index - 1];
    if ((t.tflags & tf_stringify) != 0) {
      if (arg.stringified == nullptr) arg.stringified = stringify(reader, arg);
    } else if (pasted_parameter(tokens, k)) {
      total += arg.omitted ? 0 : arg.count - 1;
    } else {
      if (!arg.expanded_ready) expand_argument(reader, arg, pragmas);
      ++arg.expanded_uses;
      total += expanded_size(arg) - 1;
    }
  }
  const cpp_settings &s = reader->settings;
  bool track = tracking(reader);
  uint32_t kept = parameter_kept_in_place(macro, args);
  uint32_t kept_index = kept != real ? output_index_at(macro, args, kept) : 0;
  const lmap_map *map = nullptr;
  if (track) {
    lmap_macro_run run{};
    const token_store *kept_expansion = kept != real ? args[tokens[kept].val.arg_index - 1].expanded.store : nullptr;
    if (s.track_expansion != 1 && kept_expansion != nullptr && store_has_range(kept_expansion)) {
      run.first = kept_index + static_cast<uint32_t>(kept_expansion->range_begin - kept_expansion->begin);
      run.count = static_cast<uint32_t>(kept_expansion->range_end - kept_expansion->range_begin);
      run.spelling = kept_expansion->range_base;
      run.step = kept_expansion->range_step;
      run.definition = tokens[kept].loc;
    }
    map = enter_map(reader, node, name_location, s.track_expansion == 1 ? expansion_count : total, run);
  }
  // Room for the whole result, unless the kept expansion becomes its store.
  token_store *out = store_new(track, kept != real ? 16 : total + 1);
  std::size_t region = 0, region_count = 0;
  pass_summary region_summary;
  auto add = [&](const cpp_lexeme *token, lmap_location spelling, lmap_location definition, uint32_t index) {
    store_push_back(out, token, track ? map_token(map, index, spelling, definition) : 0);
  };
  auto last_slot = [&]() -> const cpp_lexeme *& { return out->tokens[out->end - 1]; };
  uint32_t i = 0;
  for (uint32_t k = 0; k < real; ++k) {
    const cpp_lexeme *src = &tokens[k];
    if (src->kind != tok_macro_arg) {
      add(src, src->loc, src->loc, s.track_expansion == 1 ? k : i);
      ++i;
      continue;
    }
    macro_argument &arg = args[src->val.arg_index - 1];
    bool paste_before = k > 0 && (tokens[k - 1].tflags & tf_paste_left) != 0;
    const cpp_lexeme *const *from = nullptr;
    const token_store *from_store = nullptr;
    uint32_t from_count = 0;
    if ((src->tflags & tf_stringify) != 0) {
      from = &arg.stringified;
      from_count = 1;
    } else if ((src->tflags & tf_paste_left) != 0 || paste_before) {
      if (!arg.omitted) {
        from = arg.tokens;
        from_count = arg.count;
      }
      if (paste_before && store_size(out) != 0) {
        const cpp_lexeme *last = last_slot();
        if (last->kind == tok_comma && macro->variadic && src->val.arg_index == macro->param_count) {
          if (arg.omitted) {
            store_truncate(out, store_size(out) - 1);
          } else {
            take_paste_mark(reader, last_slot(), src);
          }
        } else if (from_count == 0) {
          take_paste_mark(reader, last_slot(), src);
        }
      }
    } else if (arg.expanded.store != nullptr) {
      from_store = arg.expanded.store;
      from = from_store->tokens + from_store->begin;
      from_count = static_cast<uint32_t>(store_size(from_store));
    }
    bool wants_padding = !reader->lex.in_directive || reader->lex.wants_padding;
    if (!paste_before && k != 0 && wants_padding) add(padding_for(reader, src), src->loc, src->loc, i);
    if (k == kept) {
      region_count = from_count;
      region_summary = arg.expanded_summary;
      out = place_kept_expansion(out, arg.expanded.take(), map, s.track_expansion, i, k, src->loc, &region);
    } else {
      for (uint32_t j = 0; j < from_count; ++j) {
        lmap_location own = 0;
        if (track) {
          if (from_store != nullptr) own = store_location(from_store, j);
          else own = arg.locations != nullptr && from == arg.tokens ? arg.locations[j] : from[j]->loc;
        }
        add(from[j], own, src->loc, s.track_expansion == 1 ? k : i + j);
      }
    }
    if ((src->tflags & tf_paste_left) != 0 && from_count != 0) {
      cpp_lexeme *copy = spare_token_slot(reader);
      *copy = *last_slot();
      copy->tflags |= tf_paste_left;
      last_slot() = copy;
    }
    if (from_count == 0 && s.pedantic && !s.c99 && !macro->syshdr &&
        !(reader->top_input != nullptr && reader->top_input->sysp != 0))
      cpp_report_pedantic(reader, reason_none,
                          "invoking macro %s argument %d: empty macro arguments are undefined in ISO C90 and ISO C++98",
                          name_of(node), static_cast<int>(src->val.arg_index));
    if (!reader->lex.in_directive && (src->tflags & tf_paste_left) == 0)
      store_push_back(out, &reader->paste_guard, reader->paste_guard.loc);
    i += from_count;
  }
  auto count = static_cast<uint32_t>(store_size(out));
  if (track)
    push_tracked_context(reader, node, nullptr, out->locations + out->begin, out->tokens + out->begin, count);
  else
    push_pointer_context(reader, node, nullptr, out->tokens + out->begin, count);
  expansion_context *ctx = reader->expansion;
  ctx->store = out;
  if (region_count != 0) {
    ctx->region_first = out->tokens + region;
    ctx->region_last = ctx->region_first + region_count;
    ctx->region_inert = region_summary.inert;
    ctx->region_named = region_summary.named;
    ctx->region_epoch = region_summary.epoch;
  }
  macro_tokens_pushed += count;
}

void push_object_like(cpp_instance *reader, cpp_ident *node, const macro_def *macro, lmap_location name_location) {
  uint32_t count = macro_real_count(macro);
  if (tracking(reader)) {
    const lmap_map *map = enter_map(reader, node, name_location, count);
    auto **buffer = static_cast<const cpp_lexeme **>(malloc_or_exit((count + 1) * sizeof(cpp_lexeme *)));
    auto *virt = static_cast<lmap_location *>(malloc_or_exit((count + 1) * sizeof(lmap_location)));
    for (uint32_t i = 0; i < count; ++i) {
      buffer[i] = &macro->tokens[i];
      virt[i] = map_token(map, i, macro->tokens[i].loc, macro->tokens[i].loc);
    }
    push_tracked_context(reader, node, buffer, virt, buffer, count);
  } else {
    push_token_context(reader, node, macro->tokens, count);
  }
  macro_tokens_pushed += count;
}

void note_used(cpp_instance *reader, cpp_ident *node) {
  if ((node->flags & ident_used) != 0) return;
  node->flags |= ident_used;
  if (reader->hooks.on_used_define != nullptr) reader->hooks.on_used_define(reader, reader->directive_loc, node);
}

// 0: not expanded; 1: expanded; 2: expanded with deferred pragma tokens in front.
int enter_macro(cpp_instance *reader, cpp_ident *node, const cpp_lexeme *name, lmap_location name_location) {
  reader->guard_valid = false;
  reader->lex.header_name_ok = 0;
  reader->expanding_soon = true;
  if ((node->flags & ident_builtin) != 0) {
    if ((node->flags & ident_used) == 0) {
      node->flags |= ident_used;
      if (!(reader->hooks.user_builtin != nullptr && reader->hooks.user_builtin(reader, node)) &&
          reader->hooks.on_used_define != nullptr)
        reader->hooks.on_used_define(reader, reader->directive_loc, node);
    }
    if ((node->flags & ident_builtin) != 0) {
      reader->expanding_soon = false;
      return builtin_expand(reader, node);
    }
  }
  auto *macro = static_cast<macro_def *>(node->value.macro);
  std::vector<const cpp_lexeme *> pragmas;
  if (macro->fun_like) {
    ++reader->lex.no_expand;
    ++reader->keep_tokens;
    uint8_t saved_collecting = reader->lex.collecting_args;
    reader->lex.collecting_args = 1;
    argument_list args;
    bool invoked = invocation_follows(reader);
    bool too_deep = invoked && stack_nearly_full();
    // Refused before its arguments are read, so that every token of the call
    // is delivered as it stands.
    if (too_deep) tokens_back_up(reader, 1);
    invoked = invoked && !too_deep && collect_arguments(reader, node, macro, args, pragmas);
    --reader->lex.no_expand;
    --reader->keep_tokens;
    reader->lex.collecting_args = saved_collecting;
    if (too_deep) {
      if (reader->refused_nesting == 0)
        cpp_report(reader, diag_error, "macro arguments nested too deeply invoking macro \"%s\"", name_of(node));
      reader->refused_nesting = reader->argument_nesting;
      reader->expanding_soon = false;
      return 0;
    }
    if (!invoked) {
      if (reader->settings.warn_traditional && !macro->syshdr)
        cpp_report_warning(reader, reason_traditional,
                           "function-like macro \"%s\" must be used with arguments in traditional C", name_of(node));
      reader->expanding_soon = false;
      return 0;
    }
    if (macro->param_count != 0) substitute(reader, node, macro, args, name_location, pragmas);
  }
  node->flags |= ident_disabled;
  note_used(reader, node);
  if (reader->hooks.on_used != nullptr) reader->hooks.on_used(reader, name_location, node);
  macro->used = 1;
  if (macro->param_count == 0) push_object_like(reader, node, macro, name_location);
  reader->expanding_soon = false;
  if (pragmas.empty()) return 1;
  if (!reader->lex.in_directive) push_token_context(reader, nullptr, padding_for(reader, name), 1);
  auto *held = static_cast<const cpp_lexeme **>(malloc_or_exit(pragmas.size() * sizeof(cpp_lexeme *)));
  std::memcpy(held, pragmas.data(), pragmas.size() * sizeof(cpp_lexeme *));
  push_pointer_context(reader, nullptr, held, held, static_cast<uint32_t>(pragmas.size()));
  if (!tracking(reader)) macro_tokens_pushed += static_cast<uint32_t>(pragmas.size());
  return 2;
}

const cpp_lexeme *get_token(cpp_instance *reader, lmap_location *location) {
  bool saved_soon = reader->expanding_soon;
  const cpp_lexeme *result;
  lmap_location virt = 0;
  for (;;) {
    expansion_context *ctx = reader->expansion;
    if (ctx->prev == nullptr) {
      result = deliver_token(reader);
      virt = result->loc;
    } else if (context_has_tokens(ctx)) {
      result = context_take(ctx, &virt);
      if ((result->tflags & tf_paste_left) != 0) {
        paste_all(reader, result, virt);
        if (reader->lex.in_directive) continue;
        result = padding_for(reader, result);
      }
    } else {
      if (ctx->macro != nullptr) ++macros_expanded;
      context_pop(reader);
      if (reader->lex.in_directive) continue;
      result = &reader->paste_guard;
      virt = result->loc;
    }
    if (reader->lex.in_directive && result->kind == tok_comment) continue;
    if (result->kind != tok_name) break;
    cpp_ident *node = result->val.ident;
    if (node->kind != ident_macro || (result->tflags & tf_no_expand) != 0) break;
    if ((node->flags & ident_disabled) != 0) {
      cpp_lexeme *copy = spare_token_slot(reader);
      *copy = *result;
      copy->tflags |= tf_no_expand;
      result = copy;
      break;
    }
    if (!reader->expanding_soon && !in_macro_context(reader)) reader->invocation_loc = result->loc;
    if (reader->lex.no_expand != 0) break;
    cpp_ident *chosen = node;
    if ((node->flags & ident_conditional) != 0) {
      if (reader->hooks.macro_to_expand == nullptr) break;
      const cpp_lexeme *peek = cpp_look_ahead(reader, 0);
      bool white = peek->kind == tok_padding || (peek->tflags & tf_prev_white) != 0;
      chosen = reader->hooks.macro_to_expand(reader, result);
      if (chosen == nullptr) {
        const cpp_lexeme *now = cpp_look_ahead(reader, 0);
        if (white && now->kind != tok_padding && (now->tflags & tf_prev_white) == 0)
          push_token_context(reader, nullptr, padding_for(reader, now), 1);
        break;
      }
    }
    int entered = enter_macro(reader, chosen, result, virt);
    if (entered == 0) break;
    if (reader->lex.in_directive || entered == 2) continue;
    result = padding_for(reader, result);
    break;
  }
  if (location != nullptr) {
    lmap_location where = virt != 0 ? virt : result->loc;
    if (!tracking(reader) && in_macro_context(reader)) where = reader->invocation_loc;
    if (reader->settings.traditional && reader->lex.in_directive) where = reader->directive_loc;
    *location = where;
  }
  reader->expanding_soon = saved_soon;
  return result;
}

}  // namespace

bool in_macro_context(const cpp_instance *reader) { return reader->expansion->prev != nullptr; }

void push_token_context(cpp_instance *reader, cpp_ident *macro, const cpp_lexeme *first, uint32_t count) {
  expansion_context *ctx = next_context(reader);
  ctx->kind = context_direct;
  ctx->macro = macro;
  ctx->direct_first = first;
  ctx->direct_last = first + count;
}

void push_pointer_context(cpp_instance *reader, cpp_ident *macro, void *buffer, const cpp_lexeme **first,
                          uint32_t count) {
  expansion_context *ctx = next_context(reader);
  ctx->kind = context_indirect;
  ctx->macro = macro;
  ctx->buffer = buffer;
  ctx->first = first;
  ctx->last = first + count;
}

void push_tracked_context(cpp_instance *reader, cpp_ident *macro, void *buffer, lmap_location *locations,
                          const cpp_lexeme **first, uint32_t count) {
  expansion_context *ctx = next_context(reader);
  ctx->kind = context_tracked;
  ctx->macro = macro;
  ctx->buffer = buffer;
  ctx->first = first;
  ctx->last = first + count;
  ctx->locations = locations;
  ctx->location_cursor = locations;
  ctx->owns_locations = buffer != nullptr;
}

void context_pop(cpp_instance *reader) {
  expansion_context *ctx = reader->expansion;
  if (ctx->prev == nullptr) internal_fault("popping the base context");
  if (ctx->macro != nullptr && ctx->prev->macro != ctx->macro) ctx->macro->flags &= ~ident_disabled;
  if (ctx->owns_locations) std::free(ctx->locations);
  std::free(ctx->buffer);
  store_free(ctx->store);
  ctx->store = nullptr;
  ctx->buffer = nullptr;
  ctx->locations = nullptr;
  ctx->owns_locations = false;
  reader->expansion = ctx->prev;
  ctx->prev->next = nullptr;
  std::free(ctx);
}

void macro_context_back_up(cpp_instance *reader) {
  expansion_context *ctx = reader->expansion;
  if (ctx->kind == context_direct) {
    --ctx->direct_first;
  } else if (ctx->end_taken) {
    ctx->end_taken = false;
  } else {
    --ctx->first;
    if (ctx->kind == context_tracked && ctx->locations != nullptr) --ctx->location_cursor;
  }
}

bool cpp_in_system_macro(const cpp_instance *reader) {
  const cpp_ident *node = reader->expansion->macro;
  return node != nullptr && node->kind == ident_macro && (node->flags & ident_builtin) == 0 &&
         macro_of(node) != nullptr && macro_of(node)->syshdr;
}

void cpp_free_contexts(cpp_instance *reader) {
  while (reader->expansion != nullptr && reader->expansion->prev != nullptr) context_pop(reader);
  std::free(reader->base_expansion.next);
  reader->base_expansion.next = nullptr;
}

void cpp_scan_silently(cpp_instance *reader) {
  if (reader->top_input != nullptr) reader->top_input->return_at_eof = 1;
  ++reader->lex.output_discarded;
  ++reader->lex.no_expand;
  if (reader->settings.traditional) {
    while (trad_read_line(reader)) {
    }
  } else {
    while (cpp_next_token(reader)->kind != tok_eof) {
    }
  }
  --reader->lex.output_discarded;
  --reader->lex.no_expand;
}

const cpp_lexeme *cpp_next_token_at(cpp_instance *reader, lmap_location *location) {
  lmap_location where = 0;
  const cpp_lexeme *token = get_token(reader, &where);
  if (location != nullptr) *location = where;
  return token;
}

const cpp_lexeme *cpp_next_token(cpp_instance *reader) { return get_token(reader, nullptr); }

bool macro_argument_count_ok(cpp_instance *reader, const cpp_ident *node, const macro_def *macro, uint32_t count) {
  return arguments_match(reader, node, macro, count);
}
