// The Itanium demangler's parser: recursive descent over the mangled text,
// one production per function, building the component tree.  Every
// production either consumes what it reads and returns a component or
// returns null; a null anywhere fails the whole parse.
#include <cstring>

#include "utility/demangle/itanium_internal.h"

namespace {

using parser = itanium_parser;
using comp = itanium_component;

// Counts nesting so a crafted name fails instead of exhausting the stack.
struct depth_guard {
  // The constructor counts the level even when it reports failure and the destructor takes it back
  // either way, so the counter stays balanced through early returns. With the limit at 1024, the
  // 1024th nested guard still passes and the 1025th sets ok to false. A production must test ok
  // before it recurses.
  parser *p;
  bool ok;
  explicit depth_guard(parser *parser_state) : p(parser_state), ok(++p->depth <= ITANIUM_MAX_PARSE_DEPTH) {}
  ~depth_guard() { p->depth--; }
  // A copy would run the destructor a second time and lower the depth twice for one level.
  depth_guard(const depth_guard &) = delete;
  depth_guard &operator=(const depth_guard &) = delete;
};

// The text is NUL-terminated at end, and the position never passes it.
char peek(const parser *p) { return *p->pos; }
// Looks at the current character first, so at the end of the text the byte after the terminator is
// not read.
char peek_next(const parser *p) { return *p->pos == '\0' ? '\0' : p->pos[1]; }
// Stops at the terminator even when n asks for more, which lets callers skip a two-letter code
// without checking the remaining length.
void advance(parser *p, size_t n) {
  while (n-- > 0 && *p->pos != '\0') p->pos++;
}
// At the end it returns '\0' and stays put, so reading two code letters in a row there gives '\0'
// for both and the comparisons that follow fail.
char next_char(parser *p) {
  char c = *p->pos;
  if (c != '\0') p->pos++;
  return c;
}
// The character asked for must not be '\0': that would match the terminator and step past the end.
bool check_char(parser *p, char c) {
  if (*p->pos != c) return false;
  p->pos++;
  return true;
}

// Plain ASCII ranges, independent of the locale; a byte outside ASCII gives false whether char is
// signed or not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Callers pass the result of a sub-production straight in as a child. When that child is required
// and came back null, the new node is null too, so one check of the result covers both failures.
comp *node(parser *p, itanium_component_kind kind, comp *left, comp *right) {
  return itanium_new_node(p, kind, left, right);
}

// The component points at the text instead of copying it, so the text has to outlive the tree;
// string literals do.
comp *name_text(parser *p, const char *text) { return itanium_make_name(p, text, strlen(text)); }

// The order of calls is the numbering that back-references use: the first component added is "S_",
// the second "S0_", the third "S1_". An extra or a skipped call shifts each later reference. Null
// is refused, so a failed production can be passed in and its failure comes back as false.
bool add_substitution(parser *p, comp *c) {
  if (c == nullptr || p->next_substitution >= p->substitution_capacity) return false;
  p->substitutions[p->next_substitution++] = c;
  return true;
}

// Digits with an optional 'n' for negative; the value wraps on overflow.
int64_t number(parser *p) {
  // Reading no digits at all is not an error: the result is 0 and nothing but a possible 'n' is
  // consumed. Callers that need a terminator check for it themselves.
  bool negative = false;
  if (peek(p) == 'n') {
    negative = true;
    advance(p, 1);
  }
  // Unsigned arithmetic, because overflow of a signed value would be undefined.
  uint64_t value = 0;
  while (is_digit(peek(p))) {
    value = value * 10 + static_cast<uint64_t>(peek(p) - '0');
    advance(p, 1);
  }
  if (negative) value = 0 - value;
  return static_cast<int64_t>(value);
}

// "_" is 0, "N_" is N + 1; -1 on failure.
int64_t compact_number(parser *p) {
  int64_t value;
  if (peek(p) == '_') {
    value = 0;
  } else if (peek(p) == 'n') {
    // A sign has to be refused here: "n1_" would give -1 + 1 = 0 and pass for a valid "_".
    return -1;
  } else {
    // "0_" gives 1 and "1_" gives 2. The addition is done unsigned so the largest value wraps to a
    // negative one, which the check below rejects.
    value = static_cast<int64_t>(static_cast<uint64_t>(number(p)) + 1);
  }
  if (value < 0 || !check_char(p, '_')) return -1;
  return value;
}

// Optional: without an underscore it succeeds and consumes nothing. The number is checked for its
// sign and then dropped, so it leaves no trace in the tree.
bool discriminator(parser *p) {
  if (peek(p) != '_') return true;
  advance(p, 1);
  return number(p) >= 0;
}

comp *make_number(parser *p, int64_t value) {
  comp *c = itanium_make_own(p, COMP_NUMBER);
  if (c != nullptr) c->u.number.value = value;
  return c;
}

// The separate kind matters to the type production, which returns a bare abbreviation without
// entering it in the substitution table.
comp *make_std_abbreviation(parser *p, const char *text) {
  comp *c = itanium_make_own(p, COMP_STD_ABBREVIATION);
  if (c != nullptr) {
    c->u.name.text = text;
    c->u.name.length = static_cast<int32_t>(strlen(text));
  }
  return c;
}

comp *encoding(parser *p, bool top_level);
comp *name(parser *p);
comp *unqualified_name(parser *p);
comp *template_args(parser *p);
comp *expression(parser *p);
comp *function_type(parser *p);
comp *bare_function_type(parser *p, bool has_return_type);
comp *parameter_list(parser *p);
comp *expression_primary(parser *p);

// Reads a decimal length and then that many characters: "3foo" leaves the position on 'f' with
// length 3 and yields "foo". The resulting component is also remembered as the last name, which a
// constructor or destructor code later refers to.
comp *source_name(parser *p) {
  int64_t length = number(p);
  // The length is compared with what is left before the position moves, which keeps the position
  // from passing the end. A length of zero, or one that wrapped negative, is refused too.
  if (length <= 0 || length > p->end - p->pos) return nullptr;
  const char *text = p->pos;
  p->pos += length;
  if ((p->options & DEMANGLE_JAVA) != 0 && peek(p) == '$') advance(p, 1);
  comp *c;
  // The length test comes first so that the ten characters examined all belong to this name.
  if (length >= 10 && memcmp(text, "_GLOBAL_", 8) == 0 && (text[8] == '.' || text[8] == '_' || text[8] == '$') &&
      text[9] == 'N')
    c = name_text(p, "(anonymous namespace)");
  else
    c = itanium_make_name(p, text, static_cast<size_t>(length));
  p->last_name = c;
  return c;
}

// Consumes two letters and returns one of three kinds: an extended operator for 'v' and a digit, a
// conversion for "cv", or a table operator found by binary search. An unknown code gives null with
// the letters already consumed.
comp *operator_name(parser *p) {
  char c1 = next_char(p);
  char c2 = next_char(p);
  if (c1 == 'v' && is_digit(c2)) {
    comp *n = source_name(p);
    if (n == nullptr) return nullptr;
    comp *c = itanium_make_own(p, COMP_EXTENDED_OPERATOR);
    if (c == nullptr) return nullptr;
    // The digit in the code is the operand count: "v23foo" is the operator foo with arity 2.
    c->u.ext_operator.arity = c2 - '0';
    c->u.ext_operator.name = n;
    return c;
  }
  if (c1 == 'c' && c2 == 'v') return node(p, COMP_CONVERSION, itanium_parse_type(p), nullptr);

  // Half-open range: low is included, high is not. The search depends on the table staying sorted
  // by code; a row out of order could become unreachable.
  int32_t low = 0;
  int32_t high = ITANIUM_OPERATOR_COUNT;
  while (low < high) {
    int32_t middle = low + (high - low) / 2;
    const itanium_operator_row *row = &itanium_operator_table[middle];
    if (c1 == row->code[0] && c2 == row->code[1]) {
      comp *c = itanium_make_own(p, COMP_OPERATOR);
      if (c != nullptr) c->u.oper.row = row;
      return c;
    }
    // The table is in byte order, so the letters are compared as unsigned; where char is signed, a
    // byte above 127 would otherwise sort before the letters.
    unsigned char u1 = static_cast<unsigned char>(c1), u2 = static_cast<unsigned char>(c2);
    unsigned char r1 = static_cast<unsigned char>(row->code[0]), r2 = static_cast<unsigned char>(row->code[1]);
    if (u1 < r1 || (u1 == r1 && u2 < r2))
      high = middle;
    else
      low = middle + 1;
  }
  return nullptr;
}

// The kind is tested before the row is read, because for an extended operator or a conversion the
// union holds something else. The code must have two characters.
bool is_operator_code(const comp *c, const char *code) {
  return c != nullptr && c->kind == COMP_OPERATOR && c->u.oper.row->code[0] == code[0] &&
         c->u.oper.row->code[1] == code[1];
}

// The code itself names no class, so the component takes the last name read: in "3FooC1" that is
// Foo. The name component is shared with the tree rather than copied, and without an earlier name
// the parse fails.
comp *ctor_dtor_name(parser *p) {
  if (p->last_name == nullptr) return nullptr;
  char c = next_char(p);
  char digit = next_char(p);
  int32_t kind = 0;
  if (c == 'C') {
    // The digit is not the stored kind, and the two mappings differ: '1' becomes 1 for a
    // constructor but 2 for a destructor, and '5' becomes 4 for both. Digits outside the mapping
    // give 0 and are refused below.
    kind = digit == '1' ? 1 : digit == '2' ? 2 : digit == '3' ? 3 : digit == '5' ? 4 : 0;
  } else {
    kind = digit == '0' ? 1 : digit == '1' ? 2 : digit == '2' ? 3 : digit == '5' ? 4 : 0;
  }
  if (kind == 0) return nullptr;
  comp *result = itanium_make_own(p, c == 'C' ? COMP_CTOR : COMP_DTOR);
  if (result == nullptr) return nullptr;
  result->u.structor.kind = kind;
  result->u.structor.name = p->last_name;
  return result;
}

// Entered with the position on "Ul". "UlvE_" is a closure without parameters and number 0,
// "UlvE0_" the same with number 1. The parameter list stops in front of the 'E', which is checked
// here.
comp *lambda(parser *p) {
  advance(p, 2);
  comp *params = parameter_list(p);
  if (params == nullptr || !check_char(p, 'E')) return nullptr;
  int64_t n = compact_number(p);
  if (n < 0) return nullptr;
  comp *c = itanium_make_own(p, COMP_LAMBDA);
  if (c == nullptr) return nullptr;
  c->u.counted.sub = params;
  c->u.counted.number = static_cast<int32_t>(n);
  // The name that holds the closure type is the candidate, not the closure name itself.
  return c;
}

// Entered with the position on "Ut"; "Ut_" stores 0 and "Ut0_" stores 1. The value goes into the
// number member of the union, unlike a closure's, which sits beside its parameters.
comp *unnamed_type(parser *p) {
  advance(p, 2);
  int64_t n = compact_number(p);
  if (n < 0) return nullptr;
  comp *c = itanium_make_own(p, COMP_UNNAMED_TYPE);
  if (c == nullptr) return nullptr;
  c->u.number.value = n;
  return c;
}

// Picks the production from the first character. A letter that fits no branch leaves the result
// null, which fails the parse.
comp *unqualified_name(parser *p) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  char c = peek(p);
  comp *result = nullptr;
  if (is_digit(c)) {
    result = source_name(p);
  } else if (is_lower(c)) {
    result = operator_name(p);
    // The "li" operator is incomplete by itself: a source name follows it and becomes the operand
    // of a unary node.
    if (is_operator_code(result, "li")) result = node(p, COMP_UNARY_EXPRESSION, result, source_name(p));
  } else if (c == 'C' || c == 'D') {
    result = ctor_dtor_name(p);
  } else if (c == 'L') {
    advance(p, 1);
    result = source_name(p);
    // The discriminator is optional after such a name; the call fails here just for a negative
    // number.
    if (result == nullptr || !discriminator(p)) return nullptr;
  } else if (c == 'U') {
    char kind = peek_next(p);
    if (kind == 'l')
      result = lambda(p);
    else if (kind == 't')
      result = unnamed_type(p);
  }
  // A tag is no name of its own: a constructor after it takes the name before it.
  comp *named = p->last_name;
  // Each tag wraps the result so far, so with two tags the second is the outer node. Reading a tag
  // goes through source_name, which overwrites the last name; hence the copy taken above and put
  // back below.
  while (result != nullptr && peek(p) == 'B') {
    advance(p, 1);
    result = node(p, COMP_ABI_TAGGED_NAME, result, source_name(p));
  }
  p->last_name = named;
  return result;
}

// Handles a numbered back-reference or a one-letter standard abbreviation. A back-reference
// returns the very component stored earlier, so one component can have several parents; changing
// it in place would change each use.
comp *substitution(parser *p, bool in_prefix) {
  if (!check_char(p, 'S')) return nullptr;
  char c = next_char(p);
  if (c == '_' || is_digit(c) || is_upper(c)) {
    // The number is in base 36 with digits 0-9 and A-Z, and a bare underscore stands for slot 0,
    // so written numbers are one lower than the slot: "S0_" is slot 1, "SZ_" is 35 + 1 = 36 and
    // "S10_" is 36 + 1 = 37.
    uint64_t id = 0;
    if (c != '_') {
      do {
        uint64_t digit;
        if (is_digit(c))
          digit = static_cast<uint64_t>(c - '0');
        else if (is_upper(c))
          digit = static_cast<uint64_t>(c - 'A') + 10;
        else
          return nullptr;
        uint64_t grown = id * 36 + digit;
        // No table has 2^32 slots; stopping there also keeps the value from wrapping.
        if (grown < id || grown > UINT32_MAX) return nullptr;
        id = grown;
        // At the end of the text this yields '\0', which is no digit, so an unterminated number
        // leaves the loop through the null return.
        c = next_char(p);
      } while (c != '_');
      id++;
    }
    // Just the slots filled so far count, so a reference can point back but not forward.
    if (id >= p->next_substitution) return nullptr;
    return p->substitutions[id];
  }
  for (int32_t i = 0; i < ITANIUM_STD_ABBREVIATION_COUNT; i++) {
    const itanium_std_abbreviation *row = &itanium_std_abbreviations[i];
    if (row->code != c) continue;
    bool full = (p->options & DEMANGLE_VERBOSE) != 0;
    // In front of a constructor or destructor the long text is used even without the verbose
    // option.
    if (in_prefix && (peek(p) == 'C' || peek(p) == 'D')) full = true;
    // Sets the name for a constructor or destructor that may follow. A row without one leaves the
    // earlier last name in place.
    if (row->last_name != nullptr) {
      p->last_name = make_std_abbreviation(p, row->last_name);
      if (p->last_name == nullptr) return nullptr;
    }
    return make_std_abbreviation(p, full ? row->full_text : row->simple_text);
  }
  return nullptr;
}

// "T_" is index 0 and "T0_" index 1. The index is stored as it is; no argument is looked up while
// parsing.
comp *template_param(parser *p) {
  if (!check_char(p, 'T')) return nullptr;
  int64_t n = compact_number(p);
  if (n < 0) return nullptr;
  comp *c = itanium_make_own(p, COMP_TEMPLATE_PARAM);
  if (c != nullptr) c->u.number.value = n;
  return c;
}

// Reads r, V and K into a chain whose innermost left slot is returned for
// the caller to fill; *top receives the outermost qualifier.
comp **cv_qualifiers(parser *p, comp **top, bool member_function) {
  // Each qualifier goes into the slot left open by the one before: for "VKi" top is the volatile
  // node, its left is the const node, and the const node's left is returned. Without qualifiers
  // the caller gets top itself back, so it can write through the result in both cases.
  comp **slot = top;
  while (peek(p) == 'r' || peek(p) == 'V' || peek(p) == 'K') {
    char c = next_char(p);
    itanium_component_kind kind;
    if (c == 'r')
      kind = member_function ? COMP_RESTRICT_THIS : COMP_RESTRICT;
    else if (c == 'V')
      kind = member_function ? COMP_VOLATILE_THIS : COMP_VOLATILE;
    else
      kind = member_function ? COMP_CONST_THIS : COMP_CONST;
    *slot = node(p, kind, nullptr, nullptr);
    // The chain built so far is abandoned; its components stay in the parser's array.
    if (*slot == nullptr) return nullptr;
    slot = &(*slot)->u.pair.left;
  }
  if (!member_function && peek(p) == 'F') {
    // Qualifiers right before a function type qualify its object.
    for (comp **q = top; q != slot; q = &(*q)->u.pair.left) {
      // The kinds are changed in place, and the walk ends before the innermost slot, which is
      // still null at this point.
      comp *c = *q;
      if (c->kind == COMP_RESTRICT)
        c->kind = COMP_RESTRICT_THIS;
      else if (c->kind == COMP_VOLATILE)
        c->kind = COMP_VOLATILE_THIS;
      else if (c->kind == COMP_CONST)
        c->kind = COMP_CONST_THIS;
    }
  }
  return slot;
}

// Joins the pieces from left to right: "3foo3bar3baz" becomes ((foo, bar), baz). The closing 'E'
// is left for the caller, and an immediate 'E' returns null, so an empty nested name fails.
comp *prefix(parser *p) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  comp *result = nullptr;
  for (;;) {
    char c = peek(p);
    if (c == '\0') return nullptr;
    if (c == 'E') return result;
    itanium_component_kind combine = COMP_QUALIFIED_NAME;
    comp *piece;
    // 'D' is ambiguous here: "DT" and "Dt" start a decltype, anything else is tried as a
    // destructor.
    if (c == 'D') {
      char c2 = peek_next(p);
      piece = (c2 == 'T' || c2 == 't') ? itanium_parse_type(p) : unqualified_name(p);
    } else if (is_digit(c) || is_lower(c) || c == 'C' || c == 'U' || c == 'L') {
      piece = unqualified_name(p);
    } else if (c == 'S') {
      piece = substitution(p, true);
    } else if (c == 'I') {
      // Template arguments need a name in front of them to apply to.
      if (result == nullptr) return nullptr;
      combine = COMP_TEMPLATE;
      piece = template_args(p);
    } else if (c == 'T') {
      piece = template_param(p);
    } else if (c == 'M') {
      // The letter is skipped without making a component, and it may not come first.
      if (result == nullptr) return nullptr;
      advance(p, 1);
      continue;
    } else {
      return nullptr;
    }
    if (piece == nullptr) return nullptr;
    result = result == nullptr ? piece : node(p, combine, result, piece);
    if (result == nullptr) return nullptr;
    // Each prefix becomes a substitution candidate except the complete name, which the type
    // production records when the name is used as a type. In "N3foo3bar3bazE" the entries made
    // here are foo and foo::bar. A piece that began with 'S' is skipped, being a back-reference or
    // an abbreviation.
    if (c != 'S' && peek(p) != 'E' && !add_substitution(p, result)) return nullptr;
  }
}

// The qualifiers stand before the name in the text but wrap it in the tree: "NK3foo3barE" gives a
// const-this node whose left is foo::bar.
comp *nested_name(parser *p) {
  if (!check_char(p, 'N')) return nullptr;
  comp *top = nullptr;
  comp **inner = cv_qualifiers(p, &top, true);
  if (inner == nullptr) return nullptr;
  comp *ref = nullptr;
  if (peek(p) == 'R' || peek(p) == 'O') {
    ref = node(p, next_char(p) == 'R' ? COMP_REFERENCE_THIS : COMP_RVALUE_REFERENCE_THIS, nullptr, nullptr);
    if (ref == nullptr) return nullptr;
  }
  *inner = prefix(p);
  if (*inner == nullptr || !check_char(p, 'E')) return nullptr;
  // The reference qualifier becomes the outermost node. It is linked last because, without
  // cv-qualifiers, top stays null until the prefix has been written through inner.
  if (ref != nullptr) {
    ref->u.pair.left = top;
    return ref;
  }
  return top;
}

// The enclosing function comes first and is parsed with its parameters whatever the options say;
// stopping after its name would leave the position short of the 'E'.
comp *local_name(parser *p) {
  if (!check_char(p, 'Z')) return nullptr;
  comp *function = encoding(p, false);
  if (function == nullptr || !check_char(p, 'E')) return nullptr;
  if (peek(p) == 's') {
    advance(p, 1);
    if (!discriminator(p)) return nullptr;
    return node(p, COMP_LOCAL_NAME, function, name_text(p, "string literal"));
  }
  // -1 marks the absence of a default-argument scope, since "d_" legitimately gives 0.
  int64_t parameter = -1;
  if (peek(p) == 'd') {
    advance(p, 1);
    parameter = compact_number(p);
    if (parameter < 0) return nullptr;
  }
  comp *entity = name(p);
  if (entity == nullptr) return nullptr;
  // Closures and unnamed types already carry a number of their own, so no discriminator is read
  // after them.
  if (entity->kind != COMP_LAMBDA && entity->kind != COMP_UNNAMED_TYPE && !discriminator(p)) return nullptr;
  if (parameter >= 0) {
    comp *scope = itanium_make_own(p, COMP_DEFAULT_ARGUMENT_SCOPE);
    if (scope == nullptr) return nullptr;
    scope->u.counted.sub = entity;
    scope->u.counted.number = static_cast<int32_t>(parameter);
    entity = scope;
  }
  return node(p, COMP_LOCAL_NAME, function, entity);
}

// Chooses the production for a name, and attaches template arguments in the branches that do not
// delegate to the nested or local form.
comp *name(parser *p) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  char c = peek(p);
  switch (c) {
    case 'N':
      return nested_name(p);
    case 'Z':
      return local_name(p);
    case 'U':
      return unqualified_name(p);
    case 'S': {
      comp *result;
      if (peek_next(p) == 't') {
        advance(p, 2);
        result = node(p, COMP_QUALIFIED_NAME, name_text(p, "std"), unqualified_name(p));
        if (result != nullptr && peek(p) == 'I') {
          // The template name has to be recorded before its arguments are parsed, because
          // candidates found inside the arguments take the slots after it.
          if (!add_substitution(p, result)) return nullptr;
          result = node(p, COMP_TEMPLATE, result, template_args(p));
        }
        return result;
      }
      result = substitution(p, false);
      // Nothing is recorded here: a back-reference is already in the table, and an abbreviation
      // does not take a slot.
      if (result != nullptr && peek(p) == 'I') result = node(p, COMP_TEMPLATE, result, template_args(p));
      return result;
    }
    default: {
      // 'L' (a name of internal linkage) too: a static template is a
      // template name like any other.
      comp *result = unqualified_name(p);
      if (result != nullptr && peek(p) == 'I') {
        if (!add_substitution(p, result)) return nullptr;
        result = node(p, COMP_TEMPLATE, result, template_args(p));
      }
      return result;
    }
  }
}

// A call offset: 'h' number '_' or 'v' number '_' number '_'.
bool call_offset(parser *p, char c) {
  // '\0' means the letter is still to be read. For "Th" and "Tv" it was already consumed as part
  // of the code and is passed in. "hn16_" reads -16, and "v0_n24_" reads 0 and -24; the offsets
  // are discarded and just the shape is checked.
  if (c == '\0') c = next_char(p);
  if (c == 'h') {
    number(p);
  } else if (c == 'v') {
    number(p);
    if (!check_char(p, '_')) return false;
    number(p);
  } else {
    return false;
  }
  return check_char(p, '_');
}

// The leading number counts the underscore after it as well, so n - 1 characters of text remain
// and a count of 1 or less is refused. Plain runs and '$' escapes become pieces joined from left
// to right.
comp *java_resource(parser *p) {
  int64_t n = number(p);
  if (n <= 1 || !check_char(p, '_')) return nullptr;
  int64_t left = n - 1;
  comp *result = nullptr;
  while (left > 0) {
    char c = peek(p);
    if (c == '\0') return nullptr;
    comp *piece;
    if (c == '$') {
      char c2 = peek_next(p);
      int32_t value;
      if (c2 == 'S')
        value = '/';
      else if (c2 == '_')
        value = '.';
      else if (c2 == '$')
        value = '$';
      else
        return nullptr;
      // An escape stands for one character but takes two from the count.
      advance(p, 2);
      left -= 2;
      piece = itanium_make_own(p, COMP_CHARACTER);
      if (piece != nullptr) piece->u.character.value = value;
    } else {
      // The run has at least one character, since '$' and the end were handled above, so each
      // round of the loop makes progress.
      int64_t run = 0;
      while (run < left && p->pos[run] != '\0' && p->pos[run] != '$') run++;
      piece = itanium_make_name(p, p->pos, static_cast<size_t>(run));
      p->pos += run;
      left -= run;
    }
    if (piece == nullptr) return nullptr;
    result = result == nullptr ? piece : node(p, COMP_COMPOUND_NAME, result, piece);
    if (result == nullptr) return nullptr;
  }
  return node(p, COMP_RESOURCE_NAME, result, nullptr);
}

// Entered on 'G' or 'T'. Failed operands are not checked in most branches, because the node made
// from a null operand is null.
comp *special_name(parser *p) {
  char c = next_char(p);
  char c2 = next_char(p);
  if (c == 'T') {
    switch (c2) {
      case 'V':
        return node(p, COMP_VTABLE, itanium_parse_type(p), nullptr);
      case 'T':
        return node(p, COMP_VTT, itanium_parse_type(p), nullptr);
      case 'I':
        return node(p, COMP_TYPEINFO, itanium_parse_type(p), nullptr);
      case 'S':
        return node(p, COMP_TYPEINFO_NAME, itanium_parse_type(p), nullptr);
      case 'F':
        return node(p, COMP_TYPEINFO_FN, itanium_parse_type(p), nullptr);
      case 'J':
        return node(p, COMP_CLASS_OBJECT, itanium_parse_type(p), nullptr);
      case 'h':
        if (!call_offset(p, 'h')) return nullptr;
        return node(p, COMP_THUNK, encoding(p, false), nullptr);
      case 'v':
        if (!call_offset(p, 'v')) return nullptr;
        return node(p, COMP_VIRTUAL_THUNK, encoding(p, false), nullptr);
      case 'c':
        if (!call_offset(p, '\0') || !call_offset(p, '\0')) return nullptr;
        return node(p, COMP_COVARIANT_THUNK, encoding(p, false), nullptr);
      case 'C': {
        // The text gives the derived type, an offset and then the base, while the node holds the
        // base on the left and the derived type on the right. The offset must not be negative and
        // is not kept.
        comp *derived = itanium_parse_type(p);
        if (derived == nullptr) return nullptr;
        int64_t offset = number(p);
        if (offset < 0 || !check_char(p, '_')) return nullptr;
        comp *base = itanium_parse_type(p);
        return node(p, COMP_CONSTRUCTION_VTABLE, base, derived);
      }
      case 'H':
        return node(p, COMP_TLS_INIT, name(p), nullptr);
      case 'W':
        return node(p, COMP_TLS_WRAPPER, name(p), nullptr);
      default:
        return nullptr;
    }
  }
  switch (c2) {
    case 'V':
      return node(p, COMP_GUARD, name(p), nullptr);
    case 'R': {
      comp *n = name(p);
      if (n == nullptr) return nullptr;
      // The number is optional: with no digits the component holds 0.
      comp *temporary = make_number(p, number(p));
      if (temporary == nullptr) return nullptr;
      return node(p, COMP_REFERENCE_TEMPORARY, n, temporary);
    }
    case 'A':
      return node(p, COMP_HIDDEN_ALIAS, encoding(p, false), nullptr);
    case 'T': {
      // Just 'n' selects the non-transaction kind; another letter counts as a transaction clone.
      char kind = next_char(p);
      return node(p, kind == 'n' ? COMP_NONTRANSACTION_CLONE : COMP_TRANSACTION_CLONE, encoding(p, false),
                  nullptr);
    }
    case 'r':
      return java_resource(p);
    default:
      return nullptr;
  }
}

// The entity a local name declares, past a default-argument scope and the
// entity's this-qualifiers.
const comp *local_entity(const comp *local) {
  // For a local name the entity is the right child. A default-argument scope keeps its entity in
  // another union member, so it has to be unwrapped before the qualifiers are stripped.
  const comp *entity = local->u.pair.right;
  if (entity != nullptr && entity->kind == COMP_DEFAULT_ARGUMENT_SCOPE) entity = entity->u.counted.sub;
  while (itanium_is_this_qualifier(entity)) entity = entity->u.pair.left;
  return entity;
}

// Whether a function's encoding carries its return type: templates do,
// except constructors, destructors and conversions.  A function template
// declared inside a function is a template too.
bool has_return_type(const comp *c) {
  while (itanium_is_this_qualifier(c)) c = c->u.pair.left;
  while (c != nullptr && c->kind == COMP_LOCAL_NAME) c = local_entity(c);
  // The outermost node decides: foo::bar<int> is a template node and goes on, whereas
  // foo<int>::bar is a qualified name and ends here with false.
  if (c == nullptr || c->kind != COMP_TEMPLATE) return false;
  // The last part of the template's name tells whether it is a constructor, destructor or
  // conversion, so the walk follows the right children down to it.
  const comp *n = c->u.pair.left;
  while (n != nullptr && (n->kind == COMP_QUALIFIED_NAME || n->kind == COMP_LOCAL_NAME)) n = n->u.pair.right;
  return n == nullptr || (n->kind != COMP_CTOR && n->kind != COMP_DTOR && n->kind != COMP_CONVERSION);
}

// Parses a function with its type, a data name without one, or a special name. At the top level
// without DEMANGLE_PARAMS it returns after the name, drops the this-qualifiers and leaves the type
// unread.
comp *encoding(parser *p, bool top_level) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  char c = peek(p);
  if (c == 'G' || c == 'T') return special_name(p);
  comp *n = name(p);
  if (n != nullptr && top_level && (p->options & DEMANGLE_PARAMS) == 0) {
    while (itanium_is_this_qualifier(n)) n = n->u.pair.left;
    if (n != nullptr && n->kind == COMP_LOCAL_NAME) {
      // Qualifiers of the local entity are cut out by overwriting the right child, so the
      // local-name node itself remains the result.
      comp **right = &n->u.pair.right;
      while (itanium_is_this_qualifier(*right) && (*right)->u.pair.left != nullptr) *right = (*right)->u.pair.left;
    }
    return n;
  }
  // Nothing more to read, or the 'E' of an enclosing production, means the name has no function
  // type.
  if (n == nullptr || peek(p) == '\0' || peek(p) == 'E') return n;
  return node(p, COMP_NAME_WITH_TYPE, n, bare_function_type(p, has_return_type(n)));
}

// Collects types into a right-linked list and leaves the character that ended it unread. At least
// one type is required: a function without parameters is written "v", so an empty list is a
// failure.
comp *parameter_list(parser *p) {
  comp *list = nullptr;
  comp **slot = &list;
  for (;;) {
    char c = peek(p);
    if (c == '\0' || c == '.' || c == 'E') break;
    // No type starts with 'E', so "RE" or "OE" is the function's reference qualifier followed by
    // its end, not a reference type. It is left for function_type.
    if ((c == 'R' || c == 'O') && peek_next(p) == 'E') break;
    comp *type = itanium_parse_type(p);
    if (type == nullptr) return nullptr;
    *slot = node(p, COMP_ARGUMENT_LIST, type, nullptr);
    if (*slot == nullptr) return nullptr;
    slot = &(*slot)->u.pair.right;
  }
  if (list == nullptr) return nullptr;
  // A lone void stands for an empty parameter list and is turned into one cell with a null left.
  // The cell stays, so that an empty list can be told from a failure. In "iv" the void is left
  // alone.
  comp *only = list->u.pair.left;
  if (list->u.pair.right == nullptr && only->kind == COMP_BUILTIN_TYPE &&
      only->u.builtin.row->literal_class == LITERAL_VOID)
    list->u.pair.left = nullptr;
  return list;
}

comp *bare_function_type(parser *p, bool has_return) {
  // An explicit marker in the text that a return type follows; it overrides what the caller worked
  // out from the name.
  if (peek(p) == 'J') {
    advance(p, 1);
    has_return = true;
  }
  comp *return_type = nullptr;
  if (has_return) {
    return_type = itanium_parse_type(p);
    if (return_type == nullptr) return nullptr;
  }
  comp *params = parameter_list(p);
  if (params == nullptr) return nullptr;
  return node(p, COMP_FUNCTION_TYPE, return_type, params);
}

// "FviE" is a function returning void and taking an int. Nothing is entered in the substitution
// table here; the caller does that after adding any qualifiers.
comp *function_type(parser *p) {
  if (!check_char(p, 'F')) return nullptr;
  // Accepted and dropped; the tree does not show it.
  if (peek(p) == 'Y') advance(p, 1);
  comp *result = bare_function_type(p, true);
  if (result == nullptr) return nullptr;
  // The reference qualifier wraps the function type here. If cv-qualifiers stood before the 'F',
  // the type production reorders the nodes.
  if (peek(p) == 'R' || peek(p) == 'O') {
    result = node(p, next_char(p) == 'R' ? COMP_REFERENCE_THIS : COMP_RVALUE_REFERENCE_THIS, result, nullptr);
    if (result == nullptr) return nullptr;
  }
  return check_char(p, 'E') ? result : nullptr;
}

// "A10_i" has the dimension text "10", and "A_i" has a null dimension. Otherwise the dimension is
// an expression, and the underscore after it is required.
comp *array_type(parser *p) {
  if (!check_char(p, 'A')) return nullptr;
  comp *dimension = nullptr;
  if (peek(p) == '_') {
    advance(p, 1);
  } else {
    if (is_digit(peek(p))) {
      // The digits are kept as text, so a dimension of any length prints as written instead of
      // wrapping.
      const char *digits = p->pos;
      while (is_digit(peek(p))) advance(p, 1);
      dimension = itanium_make_name(p, digits, static_cast<size_t>(p->pos - digits));
    } else {
      dimension = expression(p);
    }
    if (dimension == nullptr || !check_char(p, '_')) return nullptr;
  }
  return node(p, COMP_ARRAY_TYPE, dimension, itanium_parse_type(p));
}

// The caller has consumed "Dv". "Dv4_f" gives the number 4 over float; a leading underscore
// announces an expression as dimension instead.
comp *vector_type(parser *p) {
  comp *dimension;
  if (peek(p) == '_') {
    advance(p, 1);
    dimension = expression(p);
  } else {
    dimension = make_number(p, number(p));
  }
  if (dimension == nullptr || !check_char(p, '_')) return nullptr;
  return node(p, COMP_VECTOR_TYPE, dimension, itanium_parse_type(p));
}

comp *fixed_point_type(parser *p) {
  // Digits in front of the underlying type mark an accumulator. Their value and the number after
  // the type are consumed but not stored.
  bool accumulator = is_digit(peek(p));
  if (accumulator) number(p);
  comp *underlying = itanium_parse_type(p);
  if (underlying == nullptr) return nullptr;
  number(p);
  // One character is consumed here either way; just 's' means saturating.
  bool saturating = next_char(p) == 's';
  comp *c = itanium_make_own(p, COMP_FIXED_POINT_TYPE);
  if (c == nullptr) return nullptr;
  c->u.fixed.type = underlying;
  c->u.fixed.accumulator = accumulator;
  c->u.fixed.saturating = saturating;
  return c;
}

// The row is not checked here. Callers pass 0-25 from a lower-case letter or 26-32 from the
// two-letter codes, which together cover the 33 rows.
comp *builtin(parser *p, int32_t row) {
  comp *c = itanium_make_own(p, COMP_BUILTIN_TYPE);
  if (c != nullptr) c->u.builtin.row = &itanium_builtin_table[row];
  return c;
}

comp *type_starting_with_d(parser *p) {
  char c2 = peek_next(p);
  // The order of the letters is the order of table rows 26 to 32: 'i' is at index 5, so "Di" is
  // row 31. The two must be changed together.
  static constexpr char extra_codes[] = "fdehsin";
  // strchr also finds the terminator of the string, which would give index 7 and row 33, one past
  // the last type.
  if (c2 != '\0') {
    if (const char *hit = strchr(extra_codes, c2)) {
      advance(p, 2);
      return builtin(p, 26 + static_cast<int32_t>(hit - extra_codes));
    }
  }
  advance(p, 2);
  comp *result;
  switch (c2) {
    case 'T':
    case 't':
      result = node(p, COMP_DECLTYPE, expression(p), nullptr);
      if (result == nullptr || !check_char(p, 'E')) return nullptr;
      break;
    case 'p':
      result = node(p, COMP_PACK_EXPANSION, itanium_parse_type(p), nullptr);
      break;
    case 'a':
      // This and the fixed-point case return directly and so are not entered in the substitution
      // table.
      return name_text(p, "auto");
    case 'F':
      return fixed_point_type(p);
    case 'v':
      result = vector_type(p);
      break;
    default:
      return nullptr;
  }
  // A decltype, pack expansion or vector is recorded here, because the caller returns this result
  // as it is.
  return add_substitution(p, result) ? result : nullptr;
}

// Parses one type and, unless it returns early, records it as a substitution. Inner types are
// recorded by their own calls first: "PPi" enters int* and then int**. Builtins take no slot.
comp *type(parser *p) {
  char c = peek(p);
  // The letter is the table index: 'i' is row 8. Of the letters excluded, 'r' and 'u' have cases
  // below, and 'k', 'p' and 'q' fail.
  if (is_lower(c) && c != 'k' && c != 'p' && c != 'q' && c != 'r' && c != 'u') {
    advance(p, 1);
    return builtin(p, c - 'a');
  }
  comp *result;
  switch (c) {
    case 'r':
    case 'V':
    case 'K': {
      comp *top = nullptr;
      // The whole run of qualifiers counts as one candidate: "VK3Foo" records Foo and then the
      // volatile const Foo, with no entry for const Foo alone. A function type is read by
      // function_type directly, so it gets no slot without its qualifiers.
      comp **inner = cv_qualifiers(p, &top, false);
      if (inner == nullptr) return nullptr;
      *inner = peek(p) == 'F' ? function_type(p) : itanium_parse_type(p);
      comp *qualified = *inner;
      if (qualified == nullptr) return nullptr;
      // For "KFvvRE" the chain is const-this over reference-this over the function. The three
      // assignments turn it into reference-this over const-this over the function; the function
      // must be linked under the const first, before the reference's left is overwritten.
      if (qualified->kind == COMP_REFERENCE_THIS || qualified->kind == COMP_RVALUE_REFERENCE_THIS) {
        // The ref-qualifier prints after the cv-qualifiers.
        *inner = qualified->u.pair.left;
        qualified->u.pair.left = top;
        top = qualified;
      }
      result = top;
      break;
    }
    case 'u':
      advance(p, 1);
      result = node(p, COMP_VENDOR_TYPE, source_name(p), nullptr);
      break;
    case 'N':
    case 'Z':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      result = name(p);
      break;
    case 'A':
      result = array_type(p);
      break;
    case 'M': {
      advance(p, 1);
      comp *class_type = itanium_parse_type(p);
      if (class_type == nullptr) return nullptr;
      result = node(p, COMP_MEMBER_POINTER_TYPE, class_type, itanium_parse_type(p));
      break;
    }
    case 'T':
      result = template_param(p);
      if (result != nullptr && peek(p) == 'I') {
        // A template parameter used as a template is a candidate of its own: "T_IiE" records T_
        // first and the whole afterwards.
        if (!add_substitution(p, result)) return nullptr;
        result = node(p, COMP_TEMPLATE, result, template_args(p));
      }
      break;
    case 'S': {
      char c2 = peek_next(p);
      if (c2 == '_' || is_digit(c2) || is_upper(c2)) {
        result = substitution(p, false);
        // A plain back-reference is returned without recording it a second time. With arguments it
        // forms a new type, which is recorded at the end.
        if (result == nullptr || peek(p) != 'I') return result;
        result = node(p, COMP_TEMPLATE, result, template_args(p));
      } else {
        result = name(p);
        // An abbreviation standing alone is not a candidate, while one with template arguments has
        // become a template node and is.
        if (result != nullptr && result->kind == COMP_STD_ABBREVIATION) return result;
      }
      break;
    }
    case 'P':
      advance(p, 1);
      result = node(p, COMP_POINTER, itanium_parse_type(p), nullptr);
      break;
    case 'R':
      advance(p, 1);
      result = node(p, COMP_REFERENCE, itanium_parse_type(p), nullptr);
      break;
    case 'O':
      advance(p, 1);
      result = node(p, COMP_RVALUE_REFERENCE, itanium_parse_type(p), nullptr);
      break;
    case 'C':
      advance(p, 1);
      result = node(p, COMP_COMPLEX, itanium_parse_type(p), nullptr);
      break;
    case 'G':
      advance(p, 1);
      result = node(p, COMP_IMAGINARY, itanium_parse_type(p), nullptr);
      break;
    case 'U': {
      advance(p, 1);
      comp *qualifier = source_name(p);
      if (qualifier == nullptr) return nullptr;
      // The text has the qualifier first; the node keeps the type on the left and the qualifier on
      // the right.
      result = node(p, COMP_VENDOR_QUALIFIER, itanium_parse_type(p), qualifier);
      break;
    }
    case 'F':
      result = function_type(p);
      break;
    case 'D':
      // That production does its own recording; falling through would enter the type twice and
      // shift the numbering.
      return type_starting_with_d(p);
    default:
      return nullptr;
  }
  // Recording comes after parsing so that the parts of a type get lower slots than the type. A
  // null result from a case above is turned into failure here.
  return add_substitution(p, result) ? result : nullptr;
}

// 'X' brackets an expression with 'E', 'L' is a literal or a mangled name, and a nested 'I' or 'J'
// is an argument pack that becomes a list within the list.
comp *template_arg(parser *p) {
  switch (peek(p)) {
    case 'X': {
      advance(p, 1);
      comp *result = expression(p);
      return result != nullptr && check_char(p, 'E') ? result : nullptr;
    }
    case 'L':
      return expression_primary(p);
    case 'I':
    case 'J':
      return template_args(p);
    default:
      return itanium_parse_type(p);
  }
}

comp *template_args(parser *p) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  char c = next_char(p);
  if (c != 'I' && c != 'J') return nullptr;
  // Names inside the arguments overwrite the last name. In "N3FooI3BarEC1Ev" the constructor
  // belongs to Foo, so Foo is held here and put back after the list.
  comp *held_last_name = p->last_name;
  if (peek(p) == 'E') {
    advance(p, 1);
    // An empty list is one cell with two null children, since a null result would mean failure.
    return node(p, COMP_TEMPLATE_ARGUMENT_LIST, nullptr, nullptr);
  }
  comp *list = nullptr;
  comp **slot = &list;
  for (;;) {
    comp *argument = template_arg(p);
    if (argument == nullptr) return nullptr;
    *slot = node(p, COMP_TEMPLATE_ARGUMENT_LIST, argument, nullptr);
    if (*slot == nullptr) return nullptr;
    slot = &(*slot)->u.pair.right;
    if (peek(p) == 'E') {
      advance(p, 1);
      break;
    }
  }
  p->last_name = held_last_name;
  return list;
}

// "Li5E" is the int literal with text "5", and "Lin5E" a negative literal with the same text.
// After "L_Z" or "LZ" comes a whole mangled name, parsed as not top-level so that its parameters
// are read up to the 'E'.
comp *expression_primary(parser *p) {
  if (!check_char(p, 'L')) return nullptr;
  comp *result;
  if (peek(p) == '_' || peek(p) == 'Z') {
    result = itanium_parse_mangled_name(p, false);
  } else {
    comp *literal_type = itanium_parse_type(p);
    if (literal_type == nullptr) return nullptr;
    itanium_component_kind kind = COMP_LITERAL;
    if (peek(p) == 'n') {
      kind = COMP_NEGATIVE_LITERAL;
      advance(p, 1);
    }
    // The value is kept as raw text up to the 'E' and is neither checked nor converted.
    const char *value = p->pos;
    while (peek(p) != 'E') {
      if (peek(p) == '\0') return nullptr;
      advance(p, 1);
    }
    result = node(p, kind, literal_type, itanium_make_name(p, value, static_cast<size_t>(p->pos - value)));
  }
  return result != nullptr && check_char(p, 'E') ? result : nullptr;
}

// Expressions in list cells up to the terminator, which is consumed.
comp *expression_list(parser *p, char terminator) {
  // As with template arguments, an empty list is a cell with null children, distinct from the null
  // of a failure.
  if (peek(p) == terminator) {
    advance(p, 1);
    return node(p, COMP_ARGUMENT_LIST, nullptr, nullptr);
  }
  comp *list = nullptr;
  comp **slot = &list;
  for (;;) {
    comp *e = expression(p);
    if (e == nullptr) return nullptr;
    *slot = node(p, COMP_ARGUMENT_LIST, e, nullptr);
    if (*slot == nullptr) return nullptr;
    slot = &(*slot)->u.pair.right;
    // Expressions follow one another without separators, so the terminator is looked for after
    // each one.
    if (peek(p) == terminator) {
      advance(p, 1);
      return list;
    }
  }
}

// Unlike the name production, this records no substitution for the template name.
comp *name_with_optional_args(parser *p) {
  comp *n = unqualified_name(p);
  if (n != nullptr && peek(p) == 'I') n = node(p, COMP_TEMPLATE, n, template_args(p));
  return n;
}

// Reads the operator first; its kind and arity then decide how many operands follow and whether
// each is an expression, a type or a name.
comp *operator_expression(parser *p) {
  comp *op = operator_name(p);
  if (op == nullptr) return nullptr;
  // The operand of this operator is a type, so the arity path, which would read an expression, is
  // bypassed.
  if (is_operator_code(op, "st")) return node(p, COMP_UNARY_EXPRESSION, op, itanium_parse_type(p));
  if (op->kind == COMP_CONVERSION) {
    comp *operand;
    // An underscore announces a list of operands closed by 'E'; otherwise there is exactly one
    // operand.
    if (peek(p) == '_') {
      advance(p, 1);
      operand = expression_list(p, 'E');
    } else {
      operand = expression(p);
    }
    return node(p, COMP_UNARY_EXPRESSION, op, operand);
  }
  // The conversion was handled above, so the operator is either a table row or an extended one,
  // and the arity is read from the matching union member.
  int32_t arity = op->kind == COMP_OPERATOR ? op->u.oper.row->arity : op->u.ext_operator.arity;
  switch (arity) {
    case 0:
      return node(p, COMP_NULLARY_EXPRESSION, op, nullptr);
    case 1: {
      bool suffix = false;
      // For these two an underscore marks the prefix form: "pp_" is prefix and a bare "pp" is
      // suffix.
      if (is_operator_code(op, "pp") || is_operator_code(op, "mm")) {
        if (peek(p) == '_')
          advance(p, 1);
        else
          suffix = true;
      }
      comp *operand = expression(p);
      // The suffix form is marked by a pair holding the same operand twice; the operand component
      // is shared, not parsed again.
      if (suffix) operand = node(p, COMP_INFIX_OPERANDS, operand, operand);
      return node(p, COMP_UNARY_EXPRESSION, op, operand);
    }
    case 2: {
      // The casts take a type as first operand, where the other binary operators take an
      // expression.
      bool cast = is_operator_code(op, "sc") || is_operator_code(op, "dc") || is_operator_code(op, "cc") ||
                  is_operator_code(op, "rc");
      comp *first = cast ? itanium_parse_type(p) : expression(p);
      if (first == nullptr) return nullptr;
      comp *second;
      // A call has its callee first and then arguments up to 'E'. The member accesses take a name
      // on the right, not a general expression.
      if (is_operator_code(op, "cl"))
        second = expression_list(p, 'E');
      else if (is_operator_code(op, "dt") || is_operator_code(op, "pt"))
        second = name_with_optional_args(p);
      else
        second = expression(p);
      return node(p, COMP_INFIX_EXPRESSION, op, node(p, COMP_INFIX_OPERANDS, first, second));
    }
    case 3: {
      comp *first;
      comp *second;
      comp *third = nullptr;
      if (is_operator_code(op, "qu")) {
        first = expression(p);
        if (first == nullptr) return nullptr;
        second = expression(p);
        if (second == nullptr) return nullptr;
        third = expression(p);
        if (third == nullptr) return nullptr;
      } else if (is_operator_code(op, "nw") || is_operator_code(op, "na")) {
        // The placement arguments run up to an underscore and may be empty. After the type comes
        // 'E' for no initializer, "pi" for a parenthesized list, or "il" for a braced one; the
        // third operand stays null in the first case.
        first = expression_list(p, '_');
        if (first == nullptr) return nullptr;
        second = itanium_parse_type(p);
        if (second == nullptr) return nullptr;
        char c = peek(p);
        if (c == 'E') {
          advance(p, 1);
        } else if (c == 'p' && peek_next(p) == 'i') {
          advance(p, 2);
          third = expression_list(p, 'E');
          if (third == nullptr) return nullptr;
        } else if (c == 'i' && peek_next(p) == 'l') {
          // The "il" is not skipped here because the expression production reads it, along with
          // the closing 'E'.
          third = expression(p);
          if (third == nullptr) return nullptr;
        } else {
          return nullptr;
        }
      } else {
        return nullptr;
      }
      // Three operands are spread over nested pairs: the operands node holds the first and a tail,
      // and the tail holds the second and third.
      return node(p, COMP_TERNARY_EXPRESSION, op,
                  node(p, COMP_TERNARY_OPERANDS, first, node(p, COMP_TERNARY_TAIL, second, third)));
    }
    default:
      return nullptr;
  }
}

// Tells the forms with a syntax of their own apart by one or two letters and leaves the remainder
// to the operator table, where an unknown code fails.
comp *expression(parser *p) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  char c = peek(p);
  char c2 = peek_next(p);
  if (c == 'L') return expression_primary(p);
  if (c == 'T') return template_param(p);
  if (c == 'f' && c2 == 'p') {
    advance(p, 2);
    // Index 0 is reserved for "fpT", so numbered parameters are shifted up by one: "fp_" is 1 and
    // "fp0_" is 2. The addition is unsigned and a wrapped, negative result is refused.
    int64_t index = 0;
    if (peek(p) == 'T') {
      advance(p, 1);
    } else {
      index = compact_number(p);
      if (index < 0) return nullptr;
      index = static_cast<int64_t>(static_cast<uint64_t>(index) + 1);
      if (index < 0) return nullptr;
    }
    comp *param = itanium_make_own(p, COMP_FUNCTION_PARAM);
    if (param != nullptr) param->u.number.value = index;
    return param;
  }
  if (c == 'i' && c2 == 'l') {
    advance(p, 2);
    // The left child is null because no type was written; the "tl" form below fills it.
    return node(p, COMP_BRACED_INITIALIZER, nullptr, expression_list(p, 'E'));
  }
  if (c == 't' && c2 == 'l') {
    advance(p, 2);
    comp *list_type = itanium_parse_type(p);
    if (list_type == nullptr) return nullptr;
    return node(p, COMP_BRACED_INITIALIZER, list_type, expression_list(p, 'E'));
  }
  // A name may start directly with its length or be introduced by "on", which is skipped.
  if (is_digit(c) || (c == 'o' && c2 == 'n')) {
    if (c == 'o') advance(p, 2);
    return name_with_optional_args(p);
  }
  if (c == 's' && c2 == 'r') {
    advance(p, 2);
    comp *scope = itanium_parse_type(p);
    if (scope == nullptr) return nullptr;
    return node(p, COMP_QUALIFIED_NAME, scope, name_with_optional_args(p));
  }
  if (c == 's' && c2 == 'p') {
    advance(p, 2);
    return node(p, COMP_PACK_EXPANSION, expression(p), nullptr);
  }
  return operator_expression(p);
}

}  // namespace

// Nested types come back through this function, so a long run such as "PPPP..." is counted level
// by level and stopped at the depth limit.
comp *itanium_parse_type(parser *p) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  return type(p);
}

// Sets the capacities but leaves both arrays null; they have to be attached before parsing starts.
// A text of 10 characters gets 20 components and 10 substitutions. The length must respect
// ITANIUM_MAX_NAME_LENGTH, at which twice the length is 0x7ffffffe and still fits 32 bits.
void itanium_parser_init(const char *mangled, demangle_options options, size_t length, itanium_parser *p) {
  p->start = mangled;
  p->end = mangled + length;
  p->options = options;
  p->pos = mangled;
  p->components = nullptr;
  p->next_component = 0;
  p->component_capacity = static_cast<uint32_t>(2 * length);
  p->substitutions = nullptr;
  p->next_substitution = 0;
  p->substitution_capacity = static_cast<uint32_t>(length);
  p->last_name = nullptr;
  p->depth = 0;
}

// At the top level the underscore is required; inside a literal it may be absent. Clone suffixes
// are read just at the top level with DEMANGLE_PARAMS.
comp *itanium_parse_mangled_name(parser *p, bool top_level) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  if (top_level) {
    if (!check_char(p, '_')) return nullptr;
  } else if (peek(p) == '_') {
    advance(p, 1);
  }
  if (!check_char(p, 'Z')) return nullptr;
  comp *result = encoding(p, top_level);
  if (!top_level || (p->options & DEMANGLE_PARAMS) == 0) return result;
  // Each round wraps the result in one suffix node: ".constprop.0" is a single suffix, while
  // ".isra.0.part.1" makes two, the second outermost. A dot followed by another kind of character
  // ends the loop and stays unread.
  while (result != nullptr && peek(p) == '.') {
    char c2 = peek_next(p);
    if (!is_lower(c2) && c2 != '_' && !is_digit(c2)) break;
    const char *suffix = p->pos;
    if (is_lower(c2) || c2 == '_') {
      advance(p, 2);
      while (is_lower(peek(p)) || peek(p) == '_') advance(p, 1);
    }
    while (peek(p) == '.' && is_digit(peek_next(p))) {
      advance(p, 2);
      while (is_digit(peek(p))) advance(p, 1);
    }
    result = node(p, COMP_CLONE_SUFFIX, result, itanium_make_name(p, suffix, static_cast<size_t>(p->pos - suffix)));
  }
  return result;
}

comp *itanium_parse_top(parser *p) {
  const char *text = p->start;
  comp *result;
  if (text[0] == '_' && text[1] == 'Z') {
    result = itanium_parse_mangled_name(p, true);
  } else if (strncmp(text, "_GLOBAL_", 8) == 0 && (text[8] == '.' || text[8] == '_' || text[8] == '$') &&
             (text[9] == 'I' || text[9] == 'D') && text[10] == '_') {
    itanium_component_kind kind = text[9] == 'I' ? COMP_GLOBAL_CONSTRUCTORS : COMP_GLOBAL_DESTRUCTORS;
    // 11 is the eight characters of "_GLOBAL_", a separator, the 'I' or 'D' and an underscore: in
    // "_GLOBAL__I_foo" the key "foo" starts there.
    p->pos = text + 11;
    comp *keyed;
    if (p->pos[0] == '_' && p->pos[1] == 'Z') {
      p->pos += 2;
      keyed = encoding(p, false);
    } else {
      keyed = itanium_make_name(p, p->pos, static_cast<size_t>(p->end - p->pos));
    }
    result = node(p, kind, keyed, nullptr);
    // Moves to the end by hand, since making a name does not advance the position and the
    // whole-text check below would fail.
    p->pos = p->end;
  } else if ((p->options & DEMANGLE_TYPES) != 0) {
    result = itanium_parse_type(p);
  } else {
    return nullptr;
  }
  // With DEMANGLE_PARAMS the parse must have used up the text, so trailing characters make it
  // fail. Without it the function's type is left unread on purpose, and the check cannot apply.
  if (result != nullptr && (p->options & DEMANGLE_PARAMS) != 0 && peek(p) != '\0') return nullptr;
  return result;
}
