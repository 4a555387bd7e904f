// The older multi-style demangler: types and their declarators, argument
// lists with their back-references and repeats, templates, template values
// and constant expressions.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utility/char_class.h"
#include "utility/checked_alloc.h"
#include "utility/demangle/demangle_legacy_internal.h"

namespace {

// Turns mangled types, argument lists and templates into C++ text. Each reader moves a shared
// cursor past what it consumed and adds to a growable text; after a failure the cursor and the
// text are left part way, so the caller has to give up. Types, argument lists, templates and
// template values call one another, with legacy_enter bounding the recursion. They also share the
// decoding state: argument lists number the types that later back-references replay, and function
// templates store the arguments that parameter references look up.
bool digit_at(const char *p) { return is_digit(static_cast<unsigned char>(*p)); }

size_t rest(const char *p) { return std::strlen(p); }

void append_decimal(legacy_text *text, long long value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%lld", value);
  text_append(text, digits);
}

// A pointer or reference declarator gets parentheses before an array or
// function declarator binds to it.
void enclose_declarator(legacy_text *declarator) {
  // After "P" the declarator is "*"; a following function makes it "(*)" and then "(*)(int)".
  // Without the parentheses "*(int)" would read as a function returning a pointer.
  if (!text_empty(declarator) && (declarator->data[0] == '*' || declarator->data[0] == '&')) {
    text_prepend(declarator, "(");
    text_append(declarator, ")");
  }
}

bool read_template_value(legacy_demangle_state *state, const char **mangled, legacy_text *out, legacy_type_kind kind);
bool read_nested_arguments(legacy_demangle_state *state, const char **mangled, legacy_text *result);

// "X" or "Y" after its letter: the index of a template parameter and a
// second count whose value is not shown.
bool read_parameter_reference(legacy_demangle_state *state, const char **mangled, legacy_text *out) {
  int32_t index = read_count_with_underscores(mangled);
  // The index is checked only when arguments are stored. With none stored the parameter is shown
  // by number, so "01" gives "T0", the 1 being read and dropped.
  if (index < 0 || (state->template_arguments != nullptr && index >= state->template_argument_count) ||
      read_count_with_underscores(mangled) < 0)
    return false;
  if (state->template_arguments != nullptr) {
    text_append(out, state->template_arguments[index]);
  } else {
    text_append(out, "T");
    append_decimal(out, index);
  }
  return true;
}

// Wraps the declarator from the inside outwards, the "*" having come from an earlier 'P'. For
// "PM3FooFi_i" it grows from "*" to "*)", "::*)", "Foo::*)", "(Foo::*)" and "(Foo::*)(int)", and
// the base type read afterwards gives "int (Foo::*)(int)". The 'O' form has no argument list:
// "PO3Foo_i" becomes "int (Foo::*)".
bool read_member_pointer(legacy_demangle_state *state, const char **mangled, legacy_text *declarator) {
  bool member = **mangled == 'M';
  ++*mangled;
  uint32_t qualifiers = 0;
  text_append(declarator, ")");
  if (**mangled != 'Q') text_prepend(declarator, scope_separator(state));
  if (digit_at(*mangled)) {
    int32_t count = read_count(mangled);
    // Checked before the bytes are used, so a length larger than the remaining name cannot read
    // past its end.
    if (count < 0 || static_cast<size_t>(count) > rest(*mangled)) return false;
    text_prepend(declarator, *mangled, static_cast<size_t>(count));
    *mangled += count;
  } else if (**mangled == 'X' || **mangled == 'Y' || **mangled == 't') {
    legacy_text scope{};
    bool ok = **mangled == 't' ? read_template(state, mangled, &scope, nullptr, true, true)
                               : read_type(state, mangled, &scope) != TYPE_KIND_NONE;
    if (ok) text_prepend(declarator, &scope);
    text_release(&scope);
    if (!ok) return false;
  } else if (**mangled == 'Q') {
    if (!read_qualified(state, mangled, declarator, false, false)) return false;
  } else {
    return false;
  }
  text_prepend(declarator, "(");
  if (member) {
    uint32_t code = legacy_qualifier_code(**mangled);
    if (code != 0) {
      qualifiers |= code;
      ++*mangled;
    }
    if (**mangled != 'F') return false;
    ++*mangled;
    if (!read_nested_arguments(state, mangled, declarator)) return false;
  }
  // The '_' closes the class and arguments; what follows is the return type or the type of the
  // data member, which read_type_body goes on to read.
  if (**mangled != '_') return false;
  ++*mangled;
  // The qualifier was read before the arguments but belongs after them, as in "(Foo::*)(int)
  // const", so it is held until here.
  if (option_ansi(state) && qualifiers != 0) {
    text_append_blank(declarator);
    text_append(declarator, legacy_qualifier_text(qualifiers));
  }
  return true;
}

// "int%u_t" from a hexadecimal bit count.
bool read_sized_integer(const char **mangled, legacy_text *base) {
  char digits[40];
  size_t count = 0;
  // A width is either two characters or a longer run between underscores: "20" is hexadecimal 32
  // and gives "int32_t", while "_80_" gives "int128_t". The limit of 36 characters keeps the run
  // inside digits.
  if (**mangled == '_') {
    ++*mangled;
    while (count < 36 && **mangled != '\0' && **mangled != '_') digits[count++] = *(*mangled)++;
    if (**mangled != '_') return false;
    ++*mangled;
  } else {
    while (count < 2 && **mangled != '\0') digits[count++] = *(*mangled)++;
  }
  uint32_t bits = 0;
  for (size_t i = 0; i < count; ++i) {
    int value = hex_digit_value(static_cast<unsigned char>(digits[i]));
    if (value == HEX_DIGIT_NONE) break;
    bits = bits * 16 + static_cast<uint32_t>(value);
  }
  char name[32];
  std::snprintf(name, sizeof name, "int%u_t", bits);
  text_append_blank(base);
  text_append(base, name);
  return true;
}

struct fundamental_name {
  char code;
  const char *text;
  // Picks how a template value of this type is read and printed.
  legacy_type_kind kind;
};

// Even void carries a kind, because TYPE_KIND_NONE is how the readers report failure.
constexpr fundamental_name fundamental_names[] = {
    {'v', "void", TYPE_KIND_INTEGRAL},      {'x', "long long", TYPE_KIND_INTEGRAL},
    {'l', "long", TYPE_KIND_INTEGRAL},      {'i', "int", TYPE_KIND_INTEGRAL},
    {'s', "short", TYPE_KIND_INTEGRAL},     {'b', "bool", TYPE_KIND_BOOL},
    {'c', "char", TYPE_KIND_CHAR},          {'w', "wchar_t", TYPE_KIND_CHAR},
    {'r', "long double", TYPE_KIND_REAL},   {'d', "double", TYPE_KIND_REAL},
    {'f', "float", TYPE_KIND_REAL},
};

// Qualifiers go to the front of the text and sign words to its end, so "UCi" gives "const unsigned
// int" in spite of the letter order.
legacy_type_kind read_fundamental(legacy_demangle_state *state, const char **mangled, legacy_text *base) {
  for (;;) {
    char c = **mangled;
    if (c == 'C' || c == 'V' || c == 'u') {
      if (option_ansi(state)) {
        if (!text_empty(base)) text_prepend(base, " ");
        text_prepend(base, legacy_qualifier_text(legacy_qualifier_code(c)));
      }
    } else if (c == 'U' || c == 'S' || c == 'J') {
      text_append_blank(base);
      text_append(base, c == 'U' ? "unsigned" : c == 'S' ? "signed" : "__complex");
    } else {
      break;
    }
    ++*mangled;
  }
  char c = **mangled;
  // The words read so far can be a whole type: "U" alone gives "unsigned". The '_' is left for the
  // caller.
  if (c == '\0' || c == '_') return TYPE_KIND_INTEGRAL;
  for (const fundamental_name &row : fundamental_names) {
    if (row.code == c) {
      ++*mangled;
      text_append_blank(base);
      text_append(base, row.text);
      return row.kind;
    }
  }
  if (c == 'G') {
    ++*mangled;
    if (!digit_at(*mangled)) return TYPE_KIND_NONE;
    c = 'I';
  }
  if (c == 'I') {
    ++*mangled;
    return read_sized_integer(mangled, base) ? TYPE_KIND_INTEGRAL : TYPE_KIND_NONE;
  }
  if (digit_at(*mangled)) {
    // The slot is taken before the name is read to keep the numbering in order, and stays null if
    // the read fails. Templates reserve their own slot inside read_template, so the 't' branch
    // below does not.
    int32_t slot = legacy_reserve_b(state);
    legacy_text name{};
    bool ok = read_class_name(state, mangled, &name);
    if (ok) {
      // Stores the class name alone, without any qualifier or sign words already in base.
      legacy_remember_b(state, &name, slot);
      text_append_blank(base);
      text_append(base, &name);
    }
    text_release(&name);
    return ok ? TYPE_KIND_INTEGRAL : TYPE_KIND_NONE;
  }
  if (c == 't') {
    legacy_text name{};
    bool ok = read_template(state, mangled, &name, nullptr, true, true);
    if (ok) {
      text_append_blank(base);
      text_append(base, &name);
    }
    text_release(&name);
    return ok ? TYPE_KIND_INTEGRAL : TYPE_KIND_NONE;
  }
  return TYPE_KIND_NONE;
}

legacy_type_kind read_type_body(legacy_demangle_state *state, const char **input, legacy_text *result) {
  // A back-reference switches the rest of the type to a remembered text.
  const char *remembered = nullptr;
  // After a 'T' this points at the remembered text instead, so the caller's cursor stays just past
  // the index while the rest of the type is replayed from the table.
  const char **mangled = input;
  legacy_text declarator{};
  // The first pointer or reference letter is the outermost and decides the kind; otherwise the
  // base type does.
  legacy_type_kind kind = TYPE_KIND_NONE;
  bool ok = true;
  bool declarators = true;
  // Prefix letters are gathered into the declarator first, each outer one before the next inner
  // one, and the base type follows. "PCc" builds "*", then "const *", and joined to the base gives
  // "char const *".
  while (ok && declarators) {
    // Each letter costs a unit, so long prefixes and chains of back-references also end at the
    // budget.
    if (!legacy_charge(1)) {
      ok = false;
      break;
    }
    switch (**mangled) {
      case 'P':
      case 'p':
        ++*mangled;
        // Java output shows no "*", but the kind still becomes a pointer so that a template value
        // is read correctly.
        if (!option_java(state)) text_prepend(&declarator, "*");
        if (kind == TYPE_KIND_NONE) kind = TYPE_KIND_POINTER;
        break;
      case 'R':
        ++*mangled;
        text_prepend(&declarator, "&");
        if (kind == TYPE_KIND_NONE) kind = TYPE_KIND_REFERENCE;
        break;
      case 'A':
        ++*mangled;
        enclose_declarator(&declarator);
        text_append(&declarator, "[");
        // The size is optional: "A_i" gives "int []" and "PA10_i" gives "int (*)[10]". The value
        // reader leaves the closing '_' of a plain number, which the next step skips.
        if (**mangled != '_') ok = read_template_value(state, mangled, &declarator, TYPE_KIND_INTEGRAL);
        if (**mangled == '_') ++*mangled;
        text_append(&declarator, "]");
        break;
      case 'T': {
        ++*mangled;
        int32_t index;
        if (!read_argument_count(mangled, &index) || index < 0 || index >= state->type_count) {
          ok = false;
        } else {
          remembered = state->type_table[index];
          mangled = &remembered;
        }
        break;
      }
      case 'F':
        ++*mangled;
        enclose_declarator(&declarator);
        // The argument list has to stop at '_', with the return type behind it, or at the end of
        // the text. "PFi_v" gives "void (*)(int)".
        if (!read_nested_arguments(state, mangled, &declarator) || (**mangled != '_' && **mangled != '\0'))
          ok = false;
        else if (**mangled == '_')
          ++*mangled;
        break;
      case 'M':
      case 'O':
        ok = read_member_pointer(state, mangled, &declarator);
        break;
      case 'G':
        ++*mangled;
        break;
      case 'C':
      case 'V':
      case 'u':
        // Without DEMANGLE_ANSI the qualifier is consumed but not shown.
        if (option_ansi(state)) {
          if (!text_empty(&declarator)) text_prepend(&declarator, " ");
          text_prepend(&declarator, legacy_qualifier_text(legacy_qualifier_code(**mangled)));
        }
        ++*mangled;
        break;
      default:
        // The letter is not consumed: it starts the base type.
        declarators = false;
        break;
    }
  }
  if (ok) {
    switch (**mangled) {
      case 'Q':
      case 'K':
        ok = read_qualified(state, mangled, result, false, true);
        break;
      case 'B': {
        ++*mangled;
        int32_t index;
        // The slot may be reserved but not yet filled, when a name refers to itself while being
        // read. Its null entry then adds nothing.
        if (!read_argument_count(mangled, &index) || index < 0 || index >= state->b_count)
          ok = false;
        else
          text_append(result, state->b_table[index]);
        break;
      }
      case 'X':
      case 'Y':
        ++*mangled;
        ok = read_parameter_reference(state, mangled, result);
        break;
      default: {
        legacy_type_kind fundamental = read_fundamental(state, mangled, result);
        if (fundamental == TYPE_KIND_NONE)
          ok = false;
        else if (kind == TYPE_KIND_NONE)
          kind = fundamental;
        break;
      }
    }
  }
  // The declarator goes after the base type, whatever came first in the mangled text.
  if (ok && !text_empty(&declarator)) {
    text_append(result, " ");
    text_append(result, &declarator);
  }
  text_release(&declarator);
  if (!ok) return TYPE_KIND_NONE;
  // Names read through 'Q', 'K', 'B', 'X' or 'Y' set no kind. They are reported as integral, since
  // TYPE_KIND_NONE would mean failure.
  return kind == TYPE_KIND_NONE ? TYPE_KIND_INTEGRAL : kind;
}

bool read_argument(legacy_demangle_state *state, const char **mangled, legacy_text *result) {
  if (!legacy_charge(LEGACY_ARGUMENT_COST)) return false;
  // A pending repeat takes no mangled text, only the saved text of the last argument.
  if (state->repeat_count > 0) {
    --state->repeat_count;
    if (state->previous_argument == nullptr) return false;
    text_append(result, state->previous_argument);
    return true;
  }
  if (**mangled == 'n') {
    ++*mangled;
    int32_t repeats = read_count(mangled);
    if (repeats <= 0) return false;
    // A count of two or more digits must be closed by '_', as in "n12_"; a single digit has no
    // terminator.
    if (repeats > 9) {
      if (**mangled != '_') return false;
      ++*mangled;
    }
    // The call below uses up the first repeat at once: "in3" yields int, then one more from this
    // call with two still pending, four in all.
    state->repeat_count = repeats;
    return read_argument(state, mangled, result);
  }
  const char *start = *mangled;
  // Dropped before the new type is read, so after a failure there is no stale argument to repeat.
  std::free(state->previous_argument);
  state->previous_argument = nullptr;
  legacy_text type{};
  if (read_type(state, mangled, &type) == TYPE_KIND_NONE) {
    text_release(&type);
    return false;
  }
  text_append(result, &type);
  state->previous_argument = text_take(&type);
  // The mangled bytes are kept, not the demangled text, because a back-reference reads them again
  // through read_type. An argument replayed by 'N' or 'T' passes here too and takes a number of
  // its own.
  legacy_remember_type(state, start, static_cast<size_t>(*mangled - start));
  return true;
}

bool read_arguments_body(legacy_demangle_state *state, const char **mangled, legacy_text *result) {
  // With parameters switched off the list is still read in full, so the cursor moves on and the
  // types are numbered; only the output is dropped.
  bool params = option_params(state);
  if (params) {
    text_append(result, "(");
    if (**mangled == '\0') text_append(result, "void");
  }
  bool first = true;
  // Pending repeats keep the loop going after the text has ended, because they consume none of it.
  while ((**mangled != '_' && **mangled != '\0' && **mangled != 'e') || state->repeat_count > 0) {
    if (!legacy_charge(1)) return false;
    if (**mangled == 'N' || **mangled == 'T') {
      char code = *(*mangled)++;
      int32_t repeats = 1;
      // 'N' carries a count before its index and 'T' stands for one use. "iN20" is an int followed
      // by two more of type 0, giving "(int, int, int)".
      if (code == 'N' && !read_argument_count(mangled, &repeats)) return false;
      int32_t index;
      // From ten remembered types on, these styles write the index as a plain run of digits: "T12"
      // means 12, where read_argument_count would take only the 1.
      if ((style_arm(state) || style_hp(state) || style_edg(state)) && state->type_count >= 10) {
        index = read_count(mangled);
        if (index <= 0) return false;
      } else if (!read_argument_count(mangled, &index)) {
        return false;
      }
      // The foreign styles number types from 1, the table from 0.
      if (style_foreign(state)) --index;
      if (index < 0 || index >= state->type_count) return false;
      // Repeats still owed by an earlier 'n' come out first. The short-circuit leaves repeats
      // untouched while they do, so the count for this reference is not reduced by them.
      while (state->repeat_count > 0 || --repeats >= 0) {
        if (!legacy_charge(1)) return false;
        // The table may grow meanwhile; its entries stay put.
        const char *remembered = state->type_table[index];
        if (!first && params) text_append(result, ", ");
        // Each argument starts in an empty text of its own, which also lets it be thrown away when
        // parameters are not shown.
        legacy_text argument{};
        bool ok = read_argument(state, &remembered, &argument);
        if (ok && params) text_append(result, &argument);
        text_release(&argument);
        if (!ok) return false;
        first = false;
      }
    } else {
      if (!first && params) text_append(result, ", ");
      legacy_text argument{};
      bool ok = read_argument(state, mangled, &argument);
      if (ok && params) text_append(result, &argument);
      text_release(&argument);
      if (!ok) return false;
      first = false;
    }
  }
  if (**mangled == 'e') {
    ++*mangled;
    if (params) {
      // Written without a blank: "ie" gives "(int,...)" and "e" alone gives "(...)".
      if (!first) text_append(result, ",");
      text_append(result, "...");
    }
  }
  if (params) text_append(result, ")");
  return true;
}

// Reads the argument list of a function type inside another type. The outer list's last argument
// and repeat count are set aside, because read_argument frees and replaces them, and are put back
// on failure as well. A counter rather than a flag suspends the numbering, so that lists nested
// several deep resume it only when the outermost one is done.
bool read_nested_arguments(legacy_demangle_state *state, const char **mangled, legacy_text *result) {
  ++state->forgetting_types;
  char *saved_previous = state->previous_argument;
  int32_t saved_repeats = state->repeat_count;
  state->previous_argument = nullptr;
  state->repeat_count = 0;
  bool ok = read_arguments(state, mangled, result);
  std::free(state->previous_argument);
  state->previous_argument = saved_previous;
  state->repeat_count = saved_repeats;
  --state->forgetting_types;
  return ok;
}

bool read_integral_value(legacy_demangle_state *state, const char **mangled, legacy_text *out) {
  if (**mangled == 'Q' || **mangled == 'K') return read_qualified(state, mangled, out, false, true);
  bool plain_count = false;
  bool leave_underscore = false;
  // Four spellings arrive here: "5", "m5" for -5, "_12_" for 12 and "_m12_" for -12.
  if (**mangled == '_') {
    if ((*mangled)[1] == 'm') {
      plain_count = true;
      text_append(out, "-");
      *mangled += 2;
    } else {
      leave_underscore = true;
    }
  } else {
    if (**mangled == 'm') {
      text_append(out, "-");
      ++*mangled;
    }
    plain_count = true;
    leave_underscore = true;
  }
  int32_t value = plain_count ? read_count(mangled) : read_count_with_underscores(mangled);
  if (value == -1) return false;
  append_decimal(out, value);
  // Only the "_m" form still has its closing '_' here, as "_12_" was consumed whole. After a plain
  // number the '_' belongs to the caller, for example to an array bound.
  if ((value > 9 || plain_count) && !leave_underscore && **mangled == '_') ++*mangled;
  return true;
}

// Operands and operators alternate up to the closing 'W'.
bool read_expression(legacy_demangle_state *state, const char **mangled, legacy_text *out, legacy_type_kind kind) {
  ++*mangled;
  text_append(out, "(");
  // The first operand has no operator before it. "E3pl4W" gives "(3 + 4)".
  bool need_operator = false;
  while (**mangled != 'W' && **mangled != '\0') {
    if (!legacy_charge(1)) return false;
    if (need_operator) {
      const legacy_operator *found = nullptr;
      for (const legacy_operator &row : legacy_operator_table) {
        // Operator codes carry no length, so the first row that is a prefix of the text wins. That
        // makes table order matter: "plus" must stand ahead of "pl", or its last two letters would
        // be taken for an operand.
        if (std::strncmp(row.code, *mangled, std::strlen(row.code)) == 0) {
          found = &row;
          break;
        }
      }
      if (found == nullptr) return false;
      text_append(out, " ");
      text_append(out, found->text);
      text_append(out, " ");
      *mangled += std::strlen(found->code);
    }
    need_operator = true;
    if (!read_template_value(state, mangled, out, kind)) return false;
  }
  // Running out of text before the 'W' is a failure.
  if (**mangled != 'W') return false;
  text_append(out, ")");
  ++*mangled;
  return true;
}

void copy_digits(const char **mangled, legacy_text *out) {
  const char *start = *mangled;
  while (digit_at(*mangled)) ++*mangled;
  text_append(out, start, static_cast<size_t>(*mangled - start));
}

bool read_template_value_body(legacy_demangle_state *state, const char **mangled, legacy_text *out,
                              legacy_type_kind kind) {
  // A parameter reference may stand in for a value of any kind, so it is handled before the kind
  // is looked at.
  if (**mangled == 'Y') {
    ++*mangled;
    return read_parameter_reference(state, mangled, out);
  }
  switch (kind) {
    case TYPE_KIND_INTEGRAL:
      if (**mangled == 'E') return read_expression(state, mangled, out, kind);
      return read_integral_value(state, mangled, out);
    case TYPE_KIND_CHAR: {
      if (**mangled == 'm') {
        text_append(out, "-");
        ++*mangled;
      }
      int32_t value = read_count(mangled);
      // 65 is shown as 'A'. A count such as 256 is positive but becomes 0 in a char, so the number
      // and the character are both tested.
      char character = static_cast<char>(value);
      // A NUL would cut the demangled text short.
      if (value <= 0 || character == '\0') return false;
      text_append(out, "'");
      text_append(out, &character, 1);
      text_append(out, "'");
      return true;
    }
    case TYPE_KIND_BOOL: {
      int32_t value = read_count(mangled);
      if (value != 0 && value != 1) return false;
      text_append(out, value == 0 ? "false" : "true");
      return true;
    }
    case TYPE_KIND_REAL:
      if (**mangled == 'E') return read_expression(state, mangled, out, kind);
      if (**mangled == 'm') {
        text_append(out, "-");
        ++*mangled;
      }
      // The digits are copied as text, not converted, so no precision is lost: "m1.5e3" gives
      // "-1.5e3".
      copy_digits(mangled, out);
      if (**mangled == '.') {
        text_append(out, ".");
        ++*mangled;
        copy_digits(mangled, out);
      }
      if (**mangled == 'e') {
        text_append(out, "e");
        ++*mangled;
        copy_digits(mangled, out);
      }
      return true;
    case TYPE_KIND_POINTER:
    case TYPE_KIND_REFERENCE: {
      if (**mangled == 'Q') return read_qualified(state, mangled, out, false, true);
      // The value is the address of a symbol, written as a length and a name: "3foo" under a
      // pointer type gives "&foo" when foo is not itself mangled. A length of 0 is the null
      // pointer, shown as "0".
      int32_t length = read_count(mangled);
      if (length == -1) return false;
      if (length == 0) {
        text_append(out, "0");
        return true;
      }
      if (static_cast<size_t>(length) > rest(*mangled)) return false;
      char *demangled = legacy_demangle_nested(*mangled, static_cast<size_t>(length), state->options);
      if (kind == TYPE_KIND_POINTER) text_append(out, "&");
      // A name that cannot be demangled is shown as it is spelled, so it does not make the whole
      // template fail.
      if (demangled != nullptr)
        text_append(out, demangled);
      else
        text_append(out, *mangled, static_cast<size_t>(length));
      std::free(demangled);
      *mangled += length;
      return true;
    }
    case TYPE_KIND_NONE:
      break;
  }
  return false;
}

bool read_template_value(legacy_demangle_state *state, const char **mangled, legacy_text *out,
                         legacy_type_kind kind) {
  // The guard sits in a wrapper because the body returns from many places; this way each
  // successful legacy_enter is matched by one legacy_leave.
  if (!legacy_enter()) return false;
  bool ok = read_template_value_body(state, mangled, out, kind);
  legacy_leave();
  return ok;
}

bool read_template_template_parameter(legacy_demangle_state *state, const char **mangled, legacy_text *out) {
  if (!legacy_enter()) return false;
  bool ok = true;
  text_append(out, "template <");
  int32_t count;
  // For "1Z" this builds "template <class> class". Without a count the parameter list is left
  // empty.
  if (read_argument_count(mangled, &count)) {
    // Each parameter needs at least one character, so a count larger than the remaining text is
    // refused before the loop.
    if (count < 0 || static_cast<size_t>(count) > rest(*mangled)) ok = false;
    for (int32_t i = 0; ok && i < count; ++i) {
      if (!legacy_charge(1)) {
        ok = false;
        break;
      }
      if (i > 0) text_append(out, ", ");
      if (**mangled == 'Z') {
        ++*mangled;
        text_append(out, "class");
      } else if (**mangled == 'z') {
        ++*mangled;
        ok = read_template_template_parameter(state, mangled, out);
      } else {
        legacy_text type{};
        ok = read_type(state, mangled, &type) != TYPE_KIND_NONE;
        if (ok) text_append(out, &type);
        text_release(&type);
      }
    }
  }
  if (ok) {
    // The blank keeps two closing brackets from running together as ">>".
    if (text_last(out) == '>') text_append(out, " ");
    text_append(out, "> class");
  }
  legacy_leave();
  return ok;
}

void store_template_argument(legacy_demangle_state *state, int32_t index, const char *text, size_t length) {
  // Guards against an index outside the current argument table.
  if (index >= state->template_argument_count) return;
  std::free(state->template_arguments[index]);
  char *copy = static_cast<char *>(malloc_or_exit(length + 1));
  if (length != 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  state->template_arguments[index] = copy;
}

bool read_template_body(legacy_demangle_state *state, const char **mangled, legacy_text *name,
                        legacy_text *plain_name, bool is_type, bool remember) {
  // Reserved before the arguments are read, so this template is numbered ahead of the types inside
  // it. -1 marks a template that is not to be remembered.
  int32_t slot = is_type && remember ? legacy_reserve_b(state) : -1;
  ++*mangled;
  bool java_array = false;
  // A class template starts with its name: "t3Foo1Zi" gives "Foo<int>". A function template has
  // only the argument list here, so name receives just the bracketed part.
  if (is_type) {
    if (**mangled == 'z') {
      ++*mangled;
      if (**mangled != '\0') ++*mangled;
      int32_t index = read_count_with_underscores(mangled);
      // The class name is itself a template parameter, resolved from the stored arguments or shown
      // as "T" and its index when there are none.
      if (index < 0 || (state->template_arguments != nullptr && index >= state->template_argument_count) ||
          read_count_with_underscores(mangled) < 0)
        return false;
      legacy_text parameter{};
      if (state->template_arguments != nullptr) {
        text_append(&parameter, state->template_arguments[index]);
      } else {
        text_append(&parameter, "T");
        append_decimal(&parameter, index);
      }
      text_append(name, &parameter);
      if (plain_name != nullptr) text_append(plain_name, &parameter);
      text_release(&parameter);
    } else {
      int32_t length = read_count(mangled);
      if (length <= 0 || static_cast<size_t>(length) > rest(*mangled)) return false;
      if (option_java(state) && length >= 8 && std::strncmp(*mangled, "JArray1Z", 8) == 0)
        java_array = true;
      else
        text_append(name, *mangled, static_cast<size_t>(length));
      if (plain_name != nullptr) text_append(plain_name, *mangled, static_cast<size_t>(length));
      *mangled += length;
    }
  }
  if (!java_array) text_append(name, "<");
  int32_t count;
  if (!read_argument_count(mangled, &count)) return false;
  // Every parameter takes at least one character.
  if (count < 0 || static_cast<size_t>(count) > rest(*mangled)) return false;
  if (!is_type) {
    // The arguments of a function template replace any earlier ones, and parameter references read
    // from then on refer to them.
    legacy_release_template_arguments(state);
    // Zeroed, so arguments not yet read are null and can be appended or released harmlessly. At
    // least one entry is allocated to keep the table non-null, which is how the readers tell that
    // arguments exist; with a count of 0 every index is then refused.
    state->template_arguments =
        static_cast<char **>(calloc_or_exit(count > 0 ? static_cast<size_t>(count) : 1, sizeof(char *)));
    state->template_argument_count = count;
  }
  // Set only by reading an argument, so a count of 0 returns false.
  bool ok = false;
  for (int32_t i = 0; i < count; ++i) {
    if (!legacy_charge(1)) {
      ok = false;
      break;
    }
    if (i > 0) text_append(name, ", ");
    legacy_text argument{};
    if (**mangled == 'Z') {
      ++*mangled;
      ok = read_type(state, mangled, &argument) != TYPE_KIND_NONE;
      if (ok) {
        text_append(name, &argument);
        if (!is_type) store_template_argument(state, i, text_string(&argument), argument.length);
      }
    } else if (**mangled == 'z') {
      ++*mangled;
      ok = read_template_template_parameter(state, mangled, &argument);
      // The parameter header is followed by the name of the template passed in: "z1Z3Vec" shows
      // "template <class> class Vec". Only "Vec" is stored, so later references print the bare
      // name.
      int32_t length = ok ? read_count(mangled) : -1;
      if (length <= 0 || static_cast<size_t>(length) > rest(*mangled)) ok = false;
      if (ok) {
        text_append(name, &argument);
        text_append(name, " ");
        text_append(name, *mangled, static_cast<size_t>(length));
        if (!is_type) store_template_argument(state, i, *mangled, static_cast<size_t>(length));
        *mangled += length;
      }
    } else {
      // A value: its type only tells how the value is shown.
      legacy_text type{};
      legacy_type_kind kind = read_type(state, mangled, &type);
      text_release(&type);
      // For "i5" the type int is read and discarded, and the 5 is then read as an integral value,
      // so "t3Buf1i5" gives "Buf<5>".
      ok = kind != TYPE_KIND_NONE && read_template_value(state, mangled, &argument, kind);
      if (ok) {
        text_append(name, &argument);
        if (!is_type) store_template_argument(state, i, text_string(&argument), argument.length);
      }
    }
    text_release(&argument);
    if (!ok) break;
  }
  if (java_array) {
    text_append(name, "[]");
  } else {
    // Separates the brackets of a nested template, as in "Foo<Bar<int> >".
    if (text_last(name) == '>') text_append(name, " ");
    text_append(name, ">");
  }
  // Filled in only once the whole template has been read; after a failure the slot stays null.
  if (ok && slot >= 0) legacy_remember_b(state, name, slot);
  return ok;
}

}  // namespace

// The result should be empty on entry: qualifiers may be put at its very front and a blank added
// before the base name. TYPE_KIND_NONE covers a malformed type as well as a depth or work limit
// being reached.
legacy_type_kind read_type(legacy_demangle_state *state, const char **mangled, legacy_text *result) {
  if (!legacy_enter()) return TYPE_KIND_NONE;
  legacy_type_kind kind = read_type_body(state, mangled, result);
  legacy_leave();
  return kind;
}

// Numbers the types it reads unless numbering is suspended; read_nested_arguments goes through
// here with it suspended.
bool read_arguments(legacy_demangle_state *state, const char **mangled, legacy_text *result) {
  if (!legacy_enter()) return false;
  bool ok = read_arguments_body(state, mangled, result);
  legacy_leave();
  return ok;
}

bool read_template(legacy_demangle_state *state, const char **mangled, legacy_text *name, legacy_text *plain_name,
                   bool is_type, bool remember) {
  // Templates recur through their own arguments, so each level counts towards the shared depth
  // limit.
  if (!legacy_enter()) return false;
  bool ok = read_template_body(state, mangled, name, plain_name, is_type, remember);
  legacy_leave();
  return ok;
}
