// The stabs type parser: one type string into a model type, keeping the
// reader's map from type numbers to types and the built-in numbers.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarrix/debug_read/read_memory.h"
#include "quarrix/debug_read/stabs_reader.h"
#include "utility/demangle/demangle_legacy.h"

namespace {

// Slots that append adds each time a list runs full. A linear step is enough, as the lists hold
// one type's members, arguments or enumerators.
constexpr size_t LIST_GROWTH = 10;
// Stands for "no number is being defined". read_type tests the file half against -1 before it
// stores a result, and range_type and struct_type compare against the pair to spot
// self-references.
constexpr stabs_type_pair NO_TYPE_NUMBER = {-1, -1};

// A digit opens a bare number, '(' a (file,index) pair and '-' a built-in number. The cast matters
// because isdigit is undefined for negative char values.
bool starts_type_number(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) || c == '(' || c == '-';
}

bool same_pair(stabs_type_pair a, stabs_type_pair b) { return a.file == b.file && a.index == b.index; }

bool starts_with(const char *text, const char *prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Adds an item and keeps a zero T after the last one, so pointer lists are null-terminated at
// every moment and can be handed to the model without a count. LIST stays null until the first
// call, which callers use to tell an empty list.
template <typename T>
void append(T *&list, size_t &count, size_t &alloc, T item) {
  // The extra 1 reserves the terminator's slot. The first call grows 0 to 10 slots, which hold
  // nine items and the terminator; the tenth call finds 9 + 1 >= 10 and grows to 20.
  if (count + 1 >= alloc) {
    alloc += LIST_GROWTH;
    list = read_grow_list(list, count, alloc);
  }
  list[count++] = item;
  list[count] = T{};
}

// The recipe for one built-in type; size is in bytes. Position in the table is significant: number
// -n is row n - 1, so rows can't be reordered or removed.
struct builtin_row {
  const char *name;
  debug_kind kind;
  uint32_t size;
  bool is_unsigned;
};

// Built-in numbers -1 .. -34.
constexpr builtin_row builtin_types[STABS_BUILTIN_COUNT] = {
    {"int", DEBUG_KIND_INT, 4, false},
    {"char", DEBUG_KIND_INT, 1, false},
    {"short", DEBUG_KIND_INT, 2, false},
    {"long", DEBUG_KIND_INT, 4, false},
    {"unsigned char", DEBUG_KIND_INT, 1, true},
    {"signed char", DEBUG_KIND_INT, 1, false},
    {"unsigned short", DEBUG_KIND_INT, 2, true},
    {"unsigned int", DEBUG_KIND_INT, 4, true},
    {"unsigned long", DEBUG_KIND_INT, 4, true},
    {"unsigned long", DEBUG_KIND_INT, 4, true},
    {"void", DEBUG_KIND_VOID, 0, false},
    {"float", DEBUG_KIND_FLOAT, 4, false},
    {"double", DEBUG_KIND_FLOAT, 8, false},
    {"long double", DEBUG_KIND_FLOAT, 8, false},
    {"integer", DEBUG_KIND_INT, 4, false},
    {"boolean", DEBUG_KIND_BOOL, 4, false},
    {"short real", DEBUG_KIND_FLOAT, 4, false},
    {"real", DEBUG_KIND_FLOAT, 8, false},
    {"stringptr", DEBUG_KIND_ILLEGAL, 0, false},
    {"character", DEBUG_KIND_INT, 1, true},
    {"logical*1", DEBUG_KIND_BOOL, 1, false},
    {"logical*2", DEBUG_KIND_BOOL, 2, false},
    {"logical*4", DEBUG_KIND_BOOL, 4, false},
    {"logical", DEBUG_KIND_BOOL, 4, false},
    {"complex", DEBUG_KIND_COMPLEX, 8, false},
    {"double complex", DEBUG_KIND_COMPLEX, 16, false},
    {"integer*1", DEBUG_KIND_INT, 1, false},
    {"integer*2", DEBUG_KIND_INT, 2, false},
    {"integer*4", DEBUG_KIND_INT, 4, false},
    {"wchar", DEBUG_KIND_INT, 2, false},
    {"long long", DEBUG_KIND_INT, 8, false},
    {"unsigned long long", DEBUG_KIND_INT, 8, true},
    {"logical*8", DEBUG_KIND_BOOL, 8, false},
    {"integer*8", DEBUG_KIND_INT, 8, false},
};

// Makes a built-in type on first use and caches it in the reader state, so later references share
// one model type. NUMBER must be negative, which stabs_type_by_number checks before calling; zero
// or more would index before the table.
debug_type *builtin_type(debug_info_handle *info, stabs_reader_state *state, int32_t number) {
  if (number < -STABS_BUILTIN_COUNT) {
    std::fflush(stdout);
    std::fprintf(stderr, "Unrecognized XCOFF type %d\n", number);
    return nullptr;
  }
  // -1 maps to slot 0 and -34 to slot 33. The range check above has to come first, since it also
  // keeps the negation from overflowing.
  int slot = -number - 1;
  if (state->builtin_types[slot] != nullptr) return state->builtin_types[slot];
  const builtin_row &row = builtin_types[slot];
  debug_type *type = nullptr;
  switch (row.kind) {
    case DEBUG_KIND_INT: type = debug_make_int_type(info, row.size, row.is_unsigned); break;
    case DEBUG_KIND_FLOAT: type = debug_make_float_type(info, row.size); break;
    case DEBUG_KIND_BOOL: type = debug_make_bool_type(info, row.size); break;
    case DEBUG_KIND_COMPLEX: type = debug_make_complex_type(info, row.size); break;
    case DEBUG_KIND_VOID: type = debug_make_void_type(info); break;
    // Reached by the "stringptr" row, number -19, whose kind has no constructor here. The null
    // isn't cached, so each reference to it fails afresh.
    default: return nullptr;
  }
  type = debug_name_type(info, row.name, type);
  state->builtin_types[slot] = type;
  return type;
}

// What the parsers of one type string share, passed by const reference. Each read_type call builds
// its own, so a nested type has its own number and message text and sees a null type_name.
struct parse {
  debug_info_handle *info;
  stabs_reader_state *state;
  const char *type_name;     // the name being defined, for the outermost definition
  stabs_type_pair defining;  // the number being defined, or (-1, -1)
  const char *whole;         // the type text, for messages
};

// Parses a component type at the cursor. It goes through stabs_read_type rather than read_type so
// that the nesting depth is counted, and passes no name, so rules that depend on the defined name
// apply only to the outermost type.
debug_type *nested(const parse &ps, const char **p) {
  return stabs_read_type(ps.info, ps.state, nullptr, p, nullptr);
}

// Reports the text and yields null, so a parser can fail in one statement. Cursors are written
// back only on success, which leaves the caller's cursor where it was.
debug_type *bad(const char *text) {
  stabs_bad(text);
  return nullptr;
}

// Parses a reference to a tagged type by name, such as "sfoo:" after the 'x'. An unknown kind
// letter is only warned about and taken as a struct, since the name can still be read.
debug_type *cross_reference(const parse &ps, const char **cursor) {
  const char *p = *cursor;
  debug_kind kind;
  switch (*p) {
    case 's': kind = DEBUG_KIND_STRUCT; break;
    case 'u': kind = DEBUG_KIND_UNION; break;
    case 'e': kind = DEBUG_KIND_ENUM; break;
    default:
      stabs_warning("unrecognized cross reference type", ps.whole);
      kind = DEBUG_KIND_STRUCT;
      break;
  }
  // At the end of the text there is nothing to step over; the search for a colon then fails and
  // the stab is reported as bad.
  if (*p != '\0') p++;
  const char *name = p;
  const char *colon = std::strchr(p, ':');
  if (colon == nullptr) return bad(ps.whole);
  const char *angle = std::strchr(p, '<');
  // A template name may hold "::" inside its angle brackets, so the first colon needn't end it. In
  // "A<B::C>:" the scan is at depth 1 when it meets the inner colons and passes them, returns to
  // depth 0 at '>', and stops at the last colon, giving the name "A<B::C>".
  if (angle != nullptr && angle < colon && colon[1] == ':') {
    int depth = 0;
    const char *q = name;
    for (; *q != '\0'; q++) {
      if (*q == '<') depth++;
      else if (*q == '>') depth--;
      else if (*q == ':' && depth == 0) break;
    }
    if (*q == '\0') return bad(ps.whole);
    colon = q;
  }
  size_t length = static_cast<size_t>(colon - name);
  // The type being named refers to its own tag. Nested parses carry no type_name, so this is set
  // only when the cross reference is itself the outermost type, not when it sits behind a pointer
  // or a field.
  if (ps.type_name != nullptr && std::strlen(ps.type_name) == length &&
      std::strncmp(ps.type_name, name, length) == 0)
    ps.state->self_reference = true;
  *cursor = colon + 1;
  // NAME still points into the stab text and isn't terminated at the colon, hence the separate
  // length.
  return stabs_tag_reference(ps.info, ps.state, name, length, kind);
}

// Parses what follows the first '#'. A second '#' gives the short form, return type then ';';
// otherwise the text is class, return type and arguments, separated by commas and ended by ';'.
debug_type *method_type(const parse &ps, const char **cursor) {
  const char *p = *cursor;
  if (*p == '#') {
    p++;
    debug_type *ret = nested(ps, &p);
    if (ret == nullptr) return nullptr;
    if (*p != ';') return bad(ps.whole);
    *cursor = p + 1;
    // Null class and null arguments mark a method whose parameters aren't known yet. read_method
    // recognises the null argument list and gets the real signature from the mangled text.
    return debug_make_method_type(ps.info, ret, nullptr, nullptr, false);
  }
  debug_type *domain = nested(ps, &p);
  if (domain == nullptr) return nullptr;
  if (*p != ',') return bad(ps.whole);
  p++;
  debug_type *ret = nested(ps, &p);
  if (ret == nullptr) return nullptr;
  debug_type **args = nullptr;
  size_t count = 0, alloc = 0;
  while (*p != ';') {
    if (*p != ',') return bad(ps.whole);
    p++;
    debug_type *arg = nested(ps, &p);
    if (arg == nullptr) return nullptr;
    append(args, count, alloc, arg);
  }
  p++;
  // A closing void argument means the list is complete: arguments T, void become the single
  // argument T with varargs false. Without it the method takes variable arguments, so T, U keeps
  // both and leaves varargs true.
  bool varargs = true;
  if (count > 0 && debug_get_type_kind(ps.info, args[count - 1]) == DEBUG_KIND_VOID) {
    args[--count] = nullptr;
    varargs = false;
  }
  // Even with no arguments the list must be non-null, because a null one is what read_method takes
  // for a stub.
  if (args == nullptr) args = static_cast<debug_type **>(debug_model_alloc(sizeof *args));
  *cursor = p;
  return debug_make_method_type(ps.info, ret, domain, args, varargs);
}

debug_type *signed_int(debug_info_handle *info, uint32_t size) {
  return debug_make_int_type(info, size, false);
}

// Parses a range, "index;low;high;". Compilers describe many basic types as odd ranges, so the
// bounds are first matched against those conventions, and only what is left becomes a true range
// type. The tests are ordered: earlier ones take cases that later ones would also accept.
debug_type *range_type(const parse &ps, const char **cursor) {
  const char *orig = *cursor;
  const char *p = orig;
  stabs_type_pair sub;
  if (!stabs_read_type_number(&p, &sub)) return nullptr;
  // True when the range names the number being defined, as in "(0,1)=r(0,1);0;127;". Basic types
  // are often written this way, and it separates cases that otherwise look alike.
  bool self = same_pair(sub, ps.defining);
  debug_type *index_type = nullptr;
  // The index type is defined on the spot, so parsing restarts at its number to let the nested
  // read record it in its slot. With index_type set, the basic-type conventions below are skipped.
  if (*p == '=') {
    const char *q = orig;
    index_type = nested(ps, &q);
    if (index_type == nullptr) return nullptr;
    p = q;
  }
  if (*p == ';') p++;
  bool low_overflow = false, high_overflow = false;
  const char *low_text = p;
  int64_t low = static_cast<int64_t>(stabs_read_number(&p, &low_overflow));
  if (*p != ';') return bad(orig);
  p++;
  const char *high_text = p;
  int64_t high = static_cast<int64_t>(stabs_read_number(&p, &high_overflow));
  if (*p != ';') return bad(orig);
  p++;
  *cursor = p;
  debug_info_handle *info = ps.info;
  // Bounds that don't fit are recognised by their octal spelling, since the value read can't be
  // relied on. The two patterns give signed and unsigned 8-byte integers; other overflows get a
  // warning and go on with whatever was read.
  if (low_overflow || high_overflow) {
    if (index_type == nullptr && starts_with(low_text, "01000000000000000000000;") &&
        starts_with(high_text, "0777777777777777777777;"))
      return signed_int(info, 8);
    if (!low_overflow && low == 0 && starts_with(high_text, "01777777777777777777777;"))
      return debug_make_int_type(info, 8, true);
    stabs_warning("numeric overflow", orig);
  }
  if (index_type == nullptr) {
    // Unsigned copies let the negations and the high + 1 below wrap instead of overflowing, for
    // instance when high is INT64_MAX.
    uint64_t ulow = static_cast<uint64_t>(low), uhigh = static_cast<uint64_t>(high);
    // With high zero, a positive low is a size in bytes: "4;0;" is a 4-byte float, or a 4-byte
    // complex when the range refers to itself. Both bounds zero on a self-reference means void.
    if (self && low == 0 && high == 0) return debug_make_void_type(info);
    if (self && high == 0 && low > 0) return debug_make_complex_type(info, static_cast<uint32_t>(low));
    if (high == 0 && low > 0) return debug_make_float_type(info, static_cast<uint32_t>(low));
    // Bounds 0 and -1 say unsigned but give no size, so the name being defined decides: the two
    // long long spellings get 8 bytes and everything else gets 4. This must precede the test for a
    // negative high, which would make it 1 byte.
    if (low == 0 && high == -1) {
      if (ps.type_name != nullptr && std::strcmp(ps.type_name, "long long int") == 0)
        return signed_int(info, 8);
      if (ps.type_name != nullptr && std::strcmp(ps.type_name, "long long unsigned int") == 0)
        return debug_make_int_type(info, 8, true);
      return debug_make_int_type(info, 4, true);
    }
    // Only a self-referring 0..127 is a character type; over another index type it stays an
    // ordinary subrange.
    if (self && low == 0 && high == 127) return signed_int(info, 1);
    if (low == 0) {
      // A negative high is a byte size for an unsigned type: "0;-8;" gives 8 bytes.
      if (high < 0) return debug_make_int_type(info, static_cast<uint32_t>(0 - uhigh), true);
      if (high == 255) return debug_make_int_type(info, 1, true);
      if (high == 65535) return debug_make_int_type(info, 2, true);
      if (high == 4294967295LL) return debug_make_int_type(info, 4, true);
    }
    // The mirrored form, size in a negative low: "-8;0;" gives an unsigned 8-byte integer. Other
    // negative lows need the self-reference, so that a real range such as -5..0 isn't mistaken for
    // an integer.
    if (high == 0 && low < 0 && (self || low == -8))
      return debug_make_int_type(info, static_cast<uint32_t>(0 - ulow), true);
    // Matches the bounds of a signed integer, low being -high - 1: for -128 and 127, ~127 equals
    // -128. The second test also accepts low written as high + 1, such as 128 and 127. A high that
    // isn't a known integer maximum falls through to a range.
    if (ulow == ~uhigh || ulow == uhigh + 1) {
      switch (high) {
        case 127: return signed_int(info, 1);
        case 32767: return signed_int(info, 2);
        case 2147483647: return signed_int(info, 4);
        case INT64_MAX: return signed_int(info, 8);
        default: break;
      }
    }
  }
  // A range over itself that matched no convention has no base type to build on. This also keeps
  // the lookup below from returning an indirect type that would point back at this range.
  if (self) return bad(orig);
  debug_type *base = stabs_type_by_number(info, ps.state, sub);
  // A missing base isn't fatal; a 4-byte signed integer stands in so that the bounds are kept.
  if (base == nullptr) {
    stabs_warning("missing index type", orig);
    base = signed_int(info, 4);
  }
  return debug_make_range_type(info, base, low, high);
}

// Parses the text after 'b': sign letter, an optional 'c', 'b' or 'v', two numbers that are read
// only to get past them, then the width in bits. "s4;0;32;" gives a signed 4-byte integer, and a
// width of 0 gives void.
debug_type *builtin_integer(const parse &ps, const char **cursor) {
  const char *p = *cursor;
  if (*p != 's' && *p != 'u') return bad(ps.whole);
  bool is_unsigned = *p == 'u';
  p++;
  if (*p == 'c' || *p == 'b' || *p == 'v') p++;
  stabs_read_number(&p, nullptr);
  if (*p != ';') return bad(ps.whole);
  p++;
  stabs_read_number(&p, nullptr);
  if (*p != ';') return bad(ps.whole);
  p++;
  uint64_t bits = stabs_read_number(&p, nullptr);
  if (*p == ';') p++;
  *cursor = p;
  if (bits == 0) return debug_make_void_type(ps.info);
  return debug_make_int_type(ps.info, static_cast<uint32_t>(bits / 8), is_unsigned);
}

// Parses "details;bytes;number;" after 'R'. Details 3, 4 and 5 choose a complex type and the rest
// a plain float, so "1;8;" read from its first two numbers is an 8-byte float.
debug_type *builtin_float(const parse &ps, const char **cursor) {
  const char *p = *cursor;
  uint64_t details = stabs_read_number(&p, nullptr);
  if (*p != ';') return bad(ps.whole);
  p++;
  uint64_t bytes = stabs_read_number(&p, nullptr);
  if (*p != ';') return bad(ps.whole);
  *cursor = p + 1;
  if (details == 3 || details == 4 || details == 5)
    return debug_make_complex_type(ps.info, static_cast<uint32_t>(bytes));
  return debug_make_float_type(ps.info, static_cast<uint32_t>(bytes));
}

// Parses "name:value," pairs up to ';', ',' or the end of the text. "red:0,blue:4,;" gives the
// names red and blue with the values 0 and 4.
debug_type *enum_type(const parse &ps, const char **cursor) {
  const char *p = *cursor;
  // A leading '-' opens a prefix that is skipped up to its colon.
  if (*p == '-') {
    const char *colon = std::strchr(p, ':');
    if (colon == nullptr) return bad(ps.whole);
    p = colon + 1;
  }
  const char **names = nullptr;
  int64_t *values = nullptr;
  size_t count = 0, alloc = 0, value_count = 0, value_alloc = 0;
  while (*p != '\0' && *p != ';' && *p != ',') {
    const char *colon = std::strchr(p, ':');
    if (colon == nullptr) return bad(ps.whole);
    const char *name = stabs_copy_text(p, static_cast<size_t>(colon - p));
    p = colon + 1;
    int64_t value = static_cast<int64_t>(stabs_read_number(&p, nullptr));
    if (*p != ',') return bad(ps.whole);
    p++;
    // The two lists grow in step, one value for each name. Only the null in names marks the end; a
    // zero in values may be a real enumerator.
    append(names, count, alloc, name);
    append(values, value_count, value_alloc, value);
  }
  // An enum with no enumerators still gets arrays, as append never ran and both lists are null.
  if (names == nullptr) {
    names = static_cast<const char **>(debug_model_alloc(sizeof *names));
    values = static_cast<int64_t *>(debug_model_alloc(sizeof *values));
  }
  if (*p == ';') p++;
  *cursor = p;
  return debug_make_enum_type(ps.info, names, values);
}

// Parses "r", index type, lower bound, upper bound and element type. "r(0,1);0;9;(0,2)" is an
// array of type (0,2) indexed 0 to 9 by type (0,1).
debug_type *array_type(const parse &ps, const char **cursor, bool stringp) {
  const char *p = *cursor;
  if (*p != 'r') return bad(ps.whole);
  p++;
  debug_type *index_type;
  const char *q = p;
  stabs_type_pair pair{};
  // The pair (0,0), when it isn't being defined here, means plain int: the type named "int" if the
  // model has one, else a new 4-byte integer. The number is read through a separate cursor so that
  // in other cases the nested parse can start again from it.
  if (starts_type_number(*q) && stabs_read_type_number(&q, &pair) && pair.file == 0 &&
      pair.index == 0 && *q != '=') {
    index_type = debug_find_named_type(ps.info, "int");
    if (index_type == nullptr) index_type = signed_int(ps.info, 4);
    p = q;
  } else {
    index_type = nested(ps, &p);
  }
  if (*p != ';') return bad(ps.whole);
  p++;
  bool adjustable = false;
  // A letter before a bound marks it as not constant. It is skipped and the number after it is
  // still read, to keep the cursor in step.
  if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '-' && *p != '\0') {
    p++;
    adjustable = true;
  }
  int64_t lower = static_cast<int64_t>(stabs_read_number(&p, nullptr));
  if (*p != ';') return bad(ps.whole);
  p++;
  if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '-' && *p != '\0') {
    p++;
    adjustable = true;
  }
  int64_t upper = static_cast<int64_t>(stabs_read_number(&p, nullptr));
  if (*p != ';') return bad(ps.whole);
  p++;
  debug_type *element = nested(ps, &p);
  *cursor = p;
  if (index_type == nullptr || element == nullptr) return nullptr;
  // If either bound isn't constant, both are replaced: "0;T8;" ends up as 0 and -1, not 0 and 8.
  if (adjustable) {
    lower = 0;
    upper = -1;
  }
  return debug_make_array_type(ps.info, element, index_type, lower, upper, stringp);
}

// ---------------------------------------------------------------------------
// Structures and classes

debug_member_visibility visibility_of(char c, const char *warning, const char *text) {
  // Maps the digit to a visibility without moving any cursor; callers step over it themselves. An
  // unknown character is warned about and read as public, so one odd member doesn't lose the whole
  // class.
  switch (c) {
    case '0': return DEBUG_VISIBILITY_PRIVATE;
    case '1': return DEBUG_VISIBILITY_PROTECTED;
    case '2': return DEBUG_VISIBILITY_PUBLIC;
    default: stabs_warning(warning, text); return DEBUG_VISIBILITY_PUBLIC;
  }
}

// Parses the optional base list "!count,", then for each base a virtual digit, a visibility digit,
// a bit position, ',', a type and ';'. "!1,020,(0,5);" is one non-virtual public base at bit 0.
// Without '!' it succeeds and leaves OUT alone, so the caller must have set it to null.
bool read_baseclasses(const parse &ps, const char **cursor, debug_baseclass ***out) {
  const char *p = *cursor;
  if (*p != '!') return true;
  p++;
  uint64_t count = stabs_read_number(&p, nullptr);
  if (*p != ',') {
    stabs_bad(ps.whole);
    return false;
  }
  p++;
  // Each base takes several characters, so a count beyond the text is bad.
  if (count > std::strlen(p)) {
    stabs_bad(ps.whole);
    return false;
  }
  // One slot more than the count, for the end of the list. The length check above bounds the
  // count, so this size can't wrap.
  auto **bases =
      static_cast<debug_baseclass **>(debug_model_alloc((count + 1) * sizeof(debug_baseclass *)));
  for (uint64_t i = 0; i < count; i++) {
    bool is_virtual = false;
    if (*p == '1')
      is_virtual = true;
    else if (*p != '0')
      stabs_warning("unknown virtual character for baseclass", ps.whole);
    if (*p != '\0') p++;
    debug_member_visibility v =
        visibility_of(*p, "unknown visibility character for baseclass", ps.whole);
    if (*p != '\0') p++;
    uint64_t bitpos = stabs_read_number(&p, nullptr);
    if (*p != ',') {
      stabs_bad(ps.whole);
      return false;
    }
    p++;
    debug_type *type = nested(ps, &p);
    if (type == nullptr || *p != ';') return false;
    p++;
    bases[i] = debug_make_baseclass(ps.info, type, bitpos, is_virtual, v);
  }
  *out = bases;
  *cursor = p;
  return true;
}

// At a name followed by "::", the methods begin.
bool at_methods(const char *p) {
  // Only the first colon counts: a field has its type or '/' after it, a method a second colon. A
  // true result also promises read_method that its own search for the colon succeeds.
  const char *colon = std::strchr(p, ':');
  return colon != nullptr && colon[1] == ':';
}

debug_field *bad_field(const char *text) {
  stabs_bad(text);
  return nullptr;
}

// Parses a compiler-made field: a marker character, 'v', a kind letter, a context type, ':', the
// field's type, ',', a bit position and ';'. Kind 'f' is named "_vptr$"; kind 'b' takes its name
// from the context type, so a context Base gives "_vb$Base".
debug_field *abbreviated_field(const parse &ps, const char **cursor) {
  const char *p = *cursor + 1;
  if (*p != 'v') return bad_field(p);
  p++;
  char kind = *p;
  if (kind != '\0') p++;
  debug_type *context = nested(ps, &p);
  if (context == nullptr) return nullptr;
  const char *name;
  if (kind == 'f') {
    name = "_vptr$";
  } else if (kind == 'b') {
    const char *type_name = debug_get_type_name(ps.info, context);
    // An unnamed context still needs some name for the field, so a placeholder is used and parsing
    // goes on.
    if (type_name == nullptr) {
      stabs_warning("unnamed $vb type", ps.whole);
      type_name = "FOO";
    }
    std::string joined = std::string("_vb$") + type_name;
    name = stabs_copy_text(joined.data(), joined.size());
  } else {
    stabs_warning("unrecognized C++ abbreviation", ps.whole);
    name = "INVALID_CPLUSPLUS_ABBREV";
  }
  if (*p != ':') return bad_field(ps.whole);
  p++;
  debug_type *type = nested(ps, &p);
  if (type == nullptr) return nullptr;
  if (*p != ',') return bad_field(ps.whole);
  p++;
  uint64_t bitpos = stabs_read_number(&p, nullptr);
  if (*p != ';') return bad_field(ps.whole);
  *cursor = p + 1;
  return debug_make_field(ps.info, name, type, bitpos, 0, DEBUG_VISIBILITY_PRIVATE);
}

// Parses "name:", an optional '/' and visibility digit, a type, and then either ",bitpos,bitsize;"
// or ":physname;". The second form is a static member. IS_STATIC is set but never cleared, so one
// flag can gather the answer over all of a class's fields.
debug_field *plain_field(const parse &ps, const char **cursor, bool *is_static) {
  const char *p = *cursor;
  const char *colon = std::strchr(p, ':');
  if (colon == nullptr) {
    stabs_bad(ps.whole);
    return nullptr;
  }
  const char *name = stabs_copy_text(p, static_cast<size_t>(colon - p));
  p = colon + 1;
  debug_member_visibility v = DEBUG_VISIBILITY_PUBLIC;
  if (*p == '/') {
    p++;
    v = visibility_of(*p, "unknown visibility character for field", ps.whole);
    if (*p != '\0') p++;
  }
  debug_type *type = nested(ps, &p);
  if (type == nullptr) return nullptr;
  if (*p == ':') {
    p++;
    const char *end = std::strchr(p, ';');
    if (end == nullptr) {
      stabs_bad(ps.whole);
      return nullptr;
    }
    const char *physname = stabs_copy_text(p, static_cast<size_t>(end - p));
    *cursor = end + 1;
    *is_static = true;
    return debug_make_static_member(ps.info, name, type, physname, v);
  }
  if (*p != ',') {
    stabs_bad(ps.whole);
    return nullptr;
  }
  p++;
  uint64_t bitpos = stabs_read_number(&p, nullptr);
  if (*p != ',') {
    stabs_bad(ps.whole);
    return nullptr;
  }
  p++;
  uint64_t bitsize = stabs_read_number(&p, nullptr);
  if (*p != ';') {
    stabs_bad(ps.whole);
    return nullptr;
  }
  *cursor = p + 1;
  // A field at bit 0 with no width is marked to be ignored, whatever visibility was read. A zero
  // width at another position keeps its visibility.
  if (bitpos == 0 && bitsize == 0) v = DEBUG_VISIBILITY_IGNORE;
  return debug_make_field(ps.info, name, type, bitpos, bitsize, v);
}

// The physical name and type of a stub variant, whose ARGS hold mangled
// argument types.
debug_type *stub_method_type(const parse &ps, const char *field_text, size_t field_length,
                             const char *method_name, const char *args, debug_type *parsed,
                             bool constp, bool volatilep, const char **physname) {
  debug_info_handle *info = ps.info;
  // The class is still being parsed and its slot is filled only when read_type finishes, so on a
  // first definition this is an indirect type that resolves later.
  debug_type *class_type = stabs_type_by_number(info, ps.state, ps.defining);
  debug_type *ret = debug_get_return_type(info, parsed);
  if (ret == nullptr) return bad(ps.whole);
  const char *tag = ps.type_name;
  // Decides whether ARGS is already a complete physical name or only the mangled arguments. "__"
  // followed by a digit, 'Q' or 't', or "__ct", is a complete constructor name; the destructor and
  // "_Z" forms are complete too.
  bool full_ctor = (args[0] == '_' && args[1] == '_' &&
                    (std::isdigit(static_cast<unsigned char>(args[2])) || args[2] == 'Q' ||
                     args[2] == 't')) ||
                   starts_with(args, "__ct");
  // A method named like the class is also a constructor. It needs its physical name built, but
  // with an empty prefix.
  bool ctor = full_ctor || (tag != nullptr && std::strcmp(method_name, tag) == 0);
  bool dtor = (args[0] == '_' && (args[1] == '$' || args[1] == '.') && args[2] == '_') ||
              starts_with(args, "__dt");
  bool v3 = starts_with(args, "_Z");
  size_t prefix_length = 0;
  if (dtor || full_ctor || v3) {
    *physname = args;
  } else {
    // Builds prefix, "__", qualifiers, class name with its length, and arguments. For a const
    // method bar of class Foo with arguments "i" this gives "bar__C3Fooi" and a prefix length of
    // 3; for a constructor of Foo it gives "__3Fooi" and 0.
    std::string prefix;
    std::string field(field_text, field_length);
    if (starts_with(field.c_str(), "op$") || starts_with(field.c_str(), "op.")) {
      // The text before the colons may be just "op$", in which case the operator comes from the
      // method name. The marker itself is kept in front of the mangled code.
      std::string op = field.size() > 3 ? field.substr(3) : std::string(method_name);
      const char *code = mangle_operator_name(op.c_str(), 0);
      if (code == nullptr) {
        std::fflush(stdout);
        std::fprintf(stderr, "No mangling for \"%s\"\n", field.c_str());
        return nullptr;
      }
      prefix = field.substr(0, 3) + code;
    } else if (!ctor) {
      prefix = method_name;
    }
    prefix_length = prefix.size();
    std::string name = prefix + "__";
    if (constp) name += 'C';
    if (volatilep) name += 'V';
    // A template class name isn't inserted here; the name then goes straight from the qualifiers
    // to ARGS.
    if (tag != nullptr && std::strchr(tag, '<') == nullptr)
      name += std::to_string(std::strlen(tag)) + tag;
    name += args;
    *physname = stabs_copy_text(name.data(), name.size());
  }
  debug_type **arguments;
  bool varargs = false;
  // No argument text, or a destructor, means an empty parameter list, so there is nothing to
  // decode.
  if (args[0] == '\0' || dtor) {
    arguments = static_cast<debug_type **>(debug_model_alloc(sizeof(debug_type *)));
  } else {
    // Comparing pointers tells whether ARGS was taken over whole, in which case the decoder starts
    // at 0, or a name was built and its prefix must be skipped.
    arguments = stabs_decode_method_arguments(info, ps.state, *physname,
                                              *physname == args ? 0 : prefix_length, &varargs);
    if (arguments == nullptr) return nullptr;
  }
  return debug_make_method_type(info, ret, class_type, arguments, varargs);
}

// Parses one method name and all its overloads. It must be called only where at_methods is true,
// since the colon isn't checked. Each overload has a type, ':', argument text, ';', a visibility
// digit, a qualifier letter and a kind character; a ';' ends the list.
debug_method *read_method(const parse &ps, const char **cursor) {
  const char *p = *cursor;
  const char *colon = std::strchr(p, ':');
  const char *field_text = p;
  size_t field_length = static_cast<size_t>(colon - p);
  const char *name;
  // Operators put their name after the colons and end it with a dot: "op$::+." is the method "+".
  // Other names stand before the colons.
  if (starts_with(p, "op$")) {
    const char *start = colon + 2;
    const char *dot = std::strchr(start, '.');
    if (dot == nullptr) {
      stabs_bad(ps.whole);
      return nullptr;
    }
    name = stabs_copy_text(start, static_cast<size_t>(dot - start));
    p = dot + 1;
  } else {
    name = stabs_copy_text(p, field_length);
    p = colon + 2;
  }
  debug_method_variant **variants = nullptr;
  size_t count = 0, alloc = 0;
  // Holds the next overload's type when the virtual case below has already read it. The cursor is
  // then at that type's ':', so the next round must use this instead of parsing again.
  debug_type *look_ahead = nullptr;
  while (*p != ';' && *p != '\0') {
    debug_type *type = look_ahead;
    look_ahead = nullptr;
    if (type == nullptr && (type = nested(ps, &p)) == nullptr) return nullptr;
    if (*p != ':') {
      stabs_bad(ps.whole);
      return nullptr;
    }
    p++;
    const char *end = std::strchr(p, ';');
    if (end == nullptr) {
      stabs_bad(ps.whole);
      return nullptr;
    }
    const char *args = stabs_copy_text(p, static_cast<size_t>(end - p));
    p = end + 1;
    bool unused_varargs;
    // A method type with null parameters is the short '#' form; its signature has to be worked out
    // from ARGS.
    bool stub = debug_get_type_kind(ps.info, type) == DEBUG_KIND_METHOD &&
                debug_get_parameter_types(ps.info, type, &unused_varargs) == nullptr;
    debug_member_visibility v = *p == '0'   ? DEBUG_VISIBILITY_PRIVATE
                                : *p == '1' ? DEBUG_VISIBILITY_PROTECTED
                                            : DEBUG_VISIBILITY_PUBLIC;
    if (*p != '\0') p++;
    bool constp = false, volatilep = false;
    // 'A' is unqualified, 'B' const, 'C' volatile and 'D' both. The three kind characters mean the
    // qualifier was left out; they aren't consumed here, because the next switch needs them.
    switch (*p) {
      case 'A': p++; break;
      case 'B': constp = true, p++; break;
      case 'C': volatilep = true, p++; break;
      case 'D': constp = volatilep = true, p++; break;
      case '*':
      case '?':
      case '.': break;
      default: stabs_warning("const/volatile indicator missing", ps.whole); break;
    }
    bool is_static = false;
    int64_t voffset = 0;
    debug_type *context = nullptr;
    switch (*p) {
      case '*': {
        p++;
        // Only the low 31 bits are the table offset, so a set top bit is dropped: 0x80000002
        // becomes 2.
        voffset = static_cast<int64_t>(stabs_read_number(&p, nullptr) & 0x7fffffff);
        if (*p != ';') {
          stabs_bad(ps.whole);
          return nullptr;
        }
        p++;
        // After the offset comes either the class that introduced the virtual function, ended by
        // ';', or directly the next overload's type, followed by ':'. They can be told apart only
        // after the type has been read, so it is filed as context or look_ahead then.
        if (*p != ';' && *p != '\0') {
          debug_type *t = nested(ps, &p);
          if (t == nullptr) return nullptr;
          if (*p == ':') {
            look_ahead = t;
          } else {
            context = t;
            if (*p != ';') {
              stabs_bad(ps.whole);
              return nullptr;
            }
            p++;
          }
        }
        break;
      }
      case '?':
        p++;
        is_static = true;
        // Argument text that doesn't begin with the method name isn't taken as a static method's
        // physical name, so the stub path builds one.
        if (std::strncmp(args, name, std::strlen(name)) != 0) stub = true;
        break;
      case '.': p++; break;
      default: stabs_warning("member function type missing", ps.whole); break;
    }
    // Without a stub, the text after the type is the physical name itself. A stub replaces both it
    // and the type.
    const char *physname = args;
    if (stub) {
      type = stub_method_type(ps, field_text, field_length, name, args, type, constp, volatilep,
                              &physname);
      if (type == nullptr) return nullptr;
    }
    debug_method_variant *variant =
        is_static ? debug_make_static_method_variant(ps.info, physname, type, v, constp, volatilep)
                  : debug_make_method_variant(ps.info, physname, type, v, constp, volatilep,
                                              voffset, context);
    append(variants, count, alloc, variant);
  }
  if (*p == ';') p++;
  *cursor = p;
  return debug_make_method(ps.info, name, variants);
}

// Parses size, bases, fields, methods and the virtual table note, in that order.
// "8x:(0,1),0,32;y:(0,1),32,32;;" is an 8-byte struct with two fields. The helpers move the local
// cursor, and the caller's is updated only once all parts have been read.
debug_type *struct_type(const parse &ps, const char **cursor, bool structp) {
  const char *p = *cursor;
  uint64_t size = stabs_read_number(&p, nullptr);
  debug_baseclass **bases = nullptr;
  if (!read_baseclasses(ps, &p, &bases)) return nullptr;
  debug_field **fields = nullptr;
  size_t count = 0, alloc = 0;
  bool statics = false;
  while (*p != ';' && !at_methods(p)) {
    if (*p == '\0') return bad(ps.whole);
    // '$' or '.' opens an abbreviated field unless '_' follows; then it is the start of an
    // ordinary name.
    debug_field *field = ((*p == '$' || *p == '.') && p[1] != '_')
                             ? abbreviated_field(ps, &p)
                             : plain_field(ps, &p, &statics);
    if (field == nullptr) return nullptr;
    append(fields, count, alloc, field);
  }
  debug_method **methods = nullptr;
  size_t method_count = 0, method_alloc = 0;
  while (*p != ';' && at_methods(p)) {
    debug_method *method = read_method(ps, &p);
    if (method == nullptr) return nullptr;
    append(methods, method_count, method_alloc, method);
  }
  if (*p == ';') p++;
  debug_type *vptrbase = nullptr;
  bool ownvptr = false;
  // The optional tail names the class that holds the virtual table pointer, as in "~%(0,5);".
  if (*p == '~') {
    p++;
    if (*p == '=' || *p == '+' || *p == '-') p++;
    if (*p == '%') {
      p++;
      const char *q = p;
      stabs_type_pair pair;
      if (!stabs_read_type_number(&q, &pair)) return nullptr;
      // The number is looked at before it is parsed. If it is the class being defined, the class
      // has its own pointer; resolving it as a type would only give a reference back to the
      // unfinished class.
      if (same_pair(pair, ps.defining)) {
        ownvptr = true;
      } else if ((vptrbase = nested(ps, &p)) == nullptr) {
        return nullptr;
      }
      // Moves past the ';' for both outcomes. In the self case the cursor still stands before the
      // number, so searching is what skips it.
      const char *end = std::strchr(p, ';');
      if (end == nullptr) return bad(ps.whole);
      p = end + 1;
    }
  }
  *cursor = p;
  // A record that uses none of the C++ features becomes a plain struct or union; any one of them
  // calls for an object type.
  if (!statics && bases == nullptr && methods == nullptr && vptrbase == nullptr && !ownvptr)
    return debug_make_struct_type(ps.info, structp, size, fields);
  return debug_make_object_type(ps.info, structp, size, fields, bases, methods, vptrbase,
                                ownvptr);
}

// ---------------------------------------------------------------------------

debug_type *read_type(debug_info_handle *info, stabs_reader_state *state, const char *type_name,
                      const char **cursor, debug_type ***slot) {
  // Cleared on nested calls too, so the caller should look at the flag only after the outermost
  // read has returned.
  state->self_reference = false;
  if (slot != nullptr) *slot = nullptr;
  const char *whole = *cursor;
  const char *p = whole;
  stabs_type_pair defining = NO_TYPE_NUMBER;
  uint32_t size = 0;
  bool stringp = false;
  if (starts_type_number(*p)) {
    if (!stabs_read_type_number(&p, &defining)) return nullptr;
    // A number without '=' is a use of an existing type, so nothing is defined and SLOT stays
    // null.
    if (*p != '=') {
      *cursor = p;
      return stabs_type_by_number(info, state, defining);
    }
    // Negative numbers are built-ins outside the type tables, so no slot is offered for them.
    if (slot != nullptr && defining.file >= 0 && defining.index >= 0)
      *slot = stabs_find_type_slot(state, defining);
    p++;
    // Attributes before the descriptor, each ended by ';'. "@s16;" sets a size of 2 bytes and
    // "@S;" marks a string; others are skipped. An '@' followed by a type number is the offset
    // type handled below, so the loop must leave it.
    while (*p == '@' && !starts_type_number(p[1])) {
      const char *end = std::strchr(p, ';');
      if (end == nullptr) return bad(whole);
      if (p[1] == 's') {
        int bits = std::atoi(p + 2);
        if (bits / 8 >= 1) size = static_cast<uint32_t>(bits / 8);
      } else if (p[1] == 'S') {
        stringp = true;
      }
      p = end + 1;
    }
  }
  parse ps{info, state, type_name, defining, whole};
  debug_type *result;
  char descriptor = *p;
  // Defined as another number. "(0,3)=(0,3)" is how void is written; anything else is parsed from
  // the number again, because it may carry a definition of its own, as in "(0,3)=(0,4)=*(0,1)".
  if (starts_type_number(descriptor)) {
    const char *q = p;
    stabs_type_pair alias;
    if (!stabs_read_type_number(&q, &alias)) return nullptr;
    if (same_pair(alias, defining)) {
      result = debug_make_void_type(info);
      p = q;
    } else {
      result = nested(ps, &p);
    }
  } else {
    if (descriptor != '\0') p++;
    switch (descriptor) {
      case 'x': result = cross_reference(ps, &p); break;
      case '*': result = debug_make_pointer_type(info, nested(ps, &p)); break;
      case '&': result = debug_make_reference_type(info, nested(ps, &p)); break;
      case 'f': {
        debug_type *ret = nested(ps, &p);
        result = ret != nullptr ? debug_make_function_type(info, ret, nullptr, false) : nullptr;
        break;
      }
      case 'k': result = debug_make_const_type(info, nested(ps, &p)); break;
      case 'B': result = debug_make_volatile_type(info, nested(ps, &p)); break;
      case 'S': result = debug_make_set_type(info, nested(ps, &p), stringp); break;
      // A pointer to member: the class type, ',' and the member's type.
      case '@': {
        debug_type *base = nested(ps, &p);
        if (base == nullptr) return nullptr;
        if (*p != ',') return bad(whole);
        p++;
        result = debug_make_offset_type(info, base, nested(ps, &p));
        break;
      }
      case '#': result = method_type(ps, &p); break;
      case 'r': result = range_type(ps, &p); break;
      case 'b': result = builtin_integer(ps, &p); break;
      case 'R': result = builtin_float(ps, &p); break;
      case 'e': result = enum_type(ps, &p); break;
      case 's':
      case 'u': result = struct_type(ps, &p, descriptor == 's'); break;
      case 'a': result = array_type(ps, &p, stringp); break;
      default: return bad(whole);
    }
  }
  if (result == nullptr) return nullptr;
  *cursor = p;
  // The slot is filled only after the whole type is built. Uses of the number inside it, such as a
  // struct's pointer to itself, got an indirect type on this same slot and resolve through it from
  // now on.
  if (defining.file != -1) {
    debug_type **own = stabs_find_type_slot(state, defining);
    if (own == nullptr) return nullptr;
    *own = result;
  }
  // A size attribute overrides the one the descriptor implied; 0 means that none was given.
  if (size != 0) debug_set_type_size(info, result, size);
  return result;
}

}  // namespace

debug_type *stabs_read_type(debug_info_handle *info, stabs_reader_state *state,
                            const char *type_name, const char **cursor, debug_type ***slot) {
  // Checked before counting, so 200 reads may be under way and the next one is refused. Components
  // reach this through nested, which bounds the recursion for any input.
  if (state->type_depth >= STABS_MAX_TYPE_DEPTH) {
    stabs_bad(*cursor);
    return nullptr;
  }
  // Counting is done here rather than in read_type because that has many early returns; this way
  // the count drops again after failures too.
  state->type_depth++;
  debug_type *type = read_type(info, state, type_name, cursor, slot);
  state->type_depth--;
  return type;
}

// Finds the type for a number: a built-in for negative indexes in file 0, else the type in its
// slot. A number not yet defined gives an indirect type tied to the slot, so forward references
// work and see the type once it is stored. Null means the number has no slot or the built-in can't
// be made.
debug_type *stabs_type_by_number(debug_info_handle *info, stabs_reader_state *state,
                                 stabs_type_pair pair) {
  if (pair.file == 0 && pair.index < 0) return builtin_type(info, state, pair.index);
  debug_type **slot = stabs_find_type_slot(state, pair);
  if (slot == nullptr) return nullptr;
  return *slot != nullptr ? *slot : debug_make_indirect_type(info, slot, nullptr);
}
