// Argument types of stub methods, decoded from their mangled physical
// names: the older mangling symbol by symbol, the newer one ("_Z") through
// the demangler's component tree.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarrix/debug_read/read_memory.h"
#include "quarrix/debug_read/stabs_reader.h"
#include "utility/demangle/demangle.h"
#include "utility/demangle/itanium_demangle.h"

namespace {

// Turns a method's mangled physical name into a null-terminated list of argument types in the
// model's memory. Names starting with "_Z" are walked as a component tree; others go through a
// recursive parser that moves a cursor over the text. In that parser a null out or a false want
// means the text is checked and skipped without making types, which is how class and template
// prefixes are passed over. Types already read are remembered as text, and a back-reference parses
// that text again. Failure comes back as a null list.
constexpr size_t LIST_GROWTH = 10;
// Nesting of types in a mangled name; deeper input is a bad mangled name.
constexpr int MANGLED_MAX_DEPTH = 200;

void message(const char *text) {
  std::fflush(stdout);
  std::fputs(text, stderr);
}

// Returns false every time, so that a parser can report and fail in one return statement.
bool bad_mangled(const char *at) {
  std::fflush(stdout);
  std::fprintf(stderr, "bad mangled name `%s'\n", at);
  return false;
}

// The cast is needed because isdigit is undefined for negative values, which a plain char can
// hold.
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// ---------------------------------------------------------------------------
// The older mangling

struct remembered {
  // Borrowed from the parsed text, not copied, and without a NUL of its own.
  const char *start;
  size_t length;
};

// The state of one decode_v2 call, which zeroes it first. The position of an entry in types is the
// number that T and N codes refer to, so what is remembered, and in which order, decides what
// those codes mean.
struct stabs_v2_decoder {
  debug_info_handle *info;
  stabs_reader_state *state;
  debug_type **args;
  size_t arg_count, arg_alloc;
  bool varargs;
  bool made_list;
  remembered *types;
  size_t type_count, type_alloc;
  int depth;
};

void stabs_v2_keep_type(stabs_v2_decoder *d, const char *text, size_t length) {
  // One entry stays spare: the first call allocates 10, and the list grows to 20 when 9 are in
  // use. Replaced arrays stay in the model's memory.
  if (d->type_count + 1 >= d->type_alloc) {
    d->type_alloc += LIST_GROWTH;
    d->types = read_grow_list(d->types, d->type_count, d->type_alloc);
  }
  d->types[d->type_count++] = {text, length};
}

// One digit is the whole count unless more digits follow and end in '_'. "12_" gives 12 and is
// consumed entirely; "12x" gives 1 and leaves the cursor on the 2. The bound in the loop prevents
// overflow: a number cut off there is not followed by '_', so it too falls back to its first
// digit.
bool stabs_demangle_read_count(const char **p, uint64_t *count) {
  if (!digit(**p)) return false;
  *count = static_cast<uint64_t>(**p - '0');
  ++*p;
  if (digit(**p)) {
    const char *q = *p;
    uint64_t n = *count;
    while (digit(*q) && n < (uint64_t{1} << 40)) n = n * 10 + static_cast<uint64_t>(*q++ - '0');
    if (*q == '_') {
      *count = n;
      *p = q + 1;
    }
  }
  return true;
}

// A decimal length, then that many characters (checked against the text).
bool stabs_v2_class_name(const char **p, const char **start, size_t *length) {
  const char *at = *p;
  uint64_t n = 0;
  while (digit(**p) && n <= std::strlen(at)) n = n * 10 + static_cast<uint64_t>(*(*p)++ - '0');
  while (digit(**p)) ++*p;
  // The first loop stops as soon as n exceeds the text, so a huge length cannot overflow and is
  // caught here.
  if (n > std::strlen(*p)) return bad_mangled(at);
  if (start != nullptr) *start = *p;
  if (length != nullptr) *length = static_cast<size_t>(n);
  *p += n;
  return true;
}

bool stabs_v2_type(stabs_v2_decoder *d, const char **p, debug_type **out);
bool stabs_v2_arguments(stabs_v2_decoder *d, const char **p, bool want, debug_type ***list,
                        bool *varargs);

// made is evaluated before the call, so the fallback type is created even when the lookup
// succeeds. int_named creates one only on a miss.
debug_type *named_or(debug_info_handle *info, const char *name, debug_type *made) {
  debug_type *t = debug_find_named_type(info, name);
  return t != nullptr ? t : made;
}

debug_type *int_named(debug_info_handle *info, const char *name, uint32_t size, bool is_unsigned) {
  debug_type *t = debug_find_named_type(info, name);
  return t != nullptr ? t : debug_make_int_type(info, size, is_unsigned);
}

// The printed name of a template at *p ('t' ...), when wanted.
bool stabs_v2_template(stabs_v2_decoder *d, const char **p, char **name);

// Q, a number of parts, then the parts: "Q23Foo3Bar" is Foo::Bar. Ten or more parts need the form
// "Q_10_". Each part is looked up inside the one before it and *out receives the last. The cursor
// moves only on success.
bool stabs_v2_qualified_name(stabs_v2_decoder *d, const char **p, debug_type **out) {
  const char *at = *p;
  const char *q = *p + 1;
  uint64_t parts;
  if (*q == '_') {
    q++;
    if (!digit(*q) || *q == '0') return bad_mangled(at);
    parts = 0;
    while (digit(*q) && parts < 1000000) parts = parts * 10 + static_cast<uint64_t>(*q++ - '0');
    if (*q != '_') return bad_mangled(at);
    q++;
  } else {
    if (!digit(*q) || *q == '0') return bad_mangled(at);
    parts = static_cast<uint64_t>(*q++ - '0');
    if (*q == '_') q++;
  }
  // A part takes at least one character in valid text, so a larger count is rejected before the
  // loop starts.
  if (parts > std::strlen(q)) return bad_mangled(at);
  debug_type *context = nullptr;
  for (uint64_t i = 0; i < parts; i++) {
    if (*q == '_') q++;
    bool last = i + 1 == parts;
    if (*q == 't') {
      char *name = nullptr;
      if (!stabs_v2_template(d, &q, out != nullptr ? &name : nullptr)) return false;
      if (out != nullptr) {
        context = stabs_tag_reference(d->info, d->state, name, std::strlen(name), DEBUG_KIND_CLASS);
        std::free(name);
        if (context == nullptr) return false;
      }
      continue;
    }
    const char *start;
    size_t length;
    if (!stabs_v2_class_name(&q, &start, &length)) return false;
    // Without out the part is skipped over and no reference to it is made.
    if (out == nullptr) continue;
    debug_type *found = nullptr;
    // A nested type is found among the types of its enclosing class's fields. Lengths are compared
    // as well because start is not NUL-terminated.
    if (context != nullptr)
      if (debug_field **fields = debug_get_fields(d->info, context))
        for (debug_field **f = fields; *f != nullptr && found == nullptr; f++) {
          debug_type *ft = debug_get_field_type(d->info, *f);
          const char *fn = ft != nullptr ? debug_get_type_name(d->info, ft) : nullptr;
          if (fn != nullptr && std::strlen(fn) == length && std::strncmp(fn, start, length) == 0)
            found = ft;
        }
    // Only the last part is looked up by its bare name; an outer part not found so far goes
    // straight to a tag reference.
    if (found == nullptr && last) {
      std::string name(start, length);
      found = debug_find_named_type(d->info, name.c_str());
    }
    // An outer part contains something, so it is referred to as a class. The last may be another
    // kind of tag, so its kind is left open.
    if (found == nullptr)
      found = stabs_tag_reference(d->info, d->state, start, length,
                                  last ? DEBUG_KIND_ILLEGAL : DEBUG_KIND_CLASS);
    if (found == nullptr) return false;
    context = found;
  }
  if (out != nullptr) *out = context;
  *p = q;
  return true;
}

// The kind of a template value from the first letter of its type.
bool template_value(const char **p, const char *type_start) {
  const char *t = type_start;
  // Modifier letters say nothing about the form of the value: for "Ui" the U is skipped and i
  // decides.
  while (*t == 'C' || *t == 'S' || *t == 'U' || *t == 'V' || *t == 'F' || *t == 'M' || *t == 'O')
    t++;
  const char *at = *p;
  switch (*t) {
    case 'P':
    case 'p':
    case 'R': {
      const char *start;
      size_t length = 0;
      const char *q = *p;
      // The value of a pointer or reference is a symbol name with its length in front, and may not
      // be empty.
      if (!digit(*q)) return bad_mangled(at);
      if (!stabs_v2_class_name(&q, &start, &length)) return false;
      if (length == 0) return bad_mangled(at);
      *p = q;
      return true;
    }
    case 'b': {
      uint64_t v;
      if (!stabs_demangle_read_count(p, &v) || v > 1) return bad_mangled(at);
      return true;
    }
    case 'c': {
      // An m in front of a number is its minus sign.
      if (**p == 'm') ++*p;
      uint64_t v;
      if (!stabs_demangle_read_count(p, &v) || v == 0) return bad_mangled(at);
      return true;
    }
    case 'r':
    case 'd':
    case 'f':
      // Sign, digits, fraction and exponent are each optional, so "m1.5e10" is consumed whole and
      // empty text passes too.
      if (**p == 'm') ++*p;
      while (digit(**p)) ++*p;
      if (**p == '.') {
        ++*p;
        while (digit(**p)) ++*p;
      }
      if (**p == 'e') {
        ++*p;
        while (digit(**p)) ++*p;
      }
      return true;
    case 'T':
    // Void has no values, and a back-reference does not show here which form its value takes.
    case 'v': return bad_mangled(at);
    default:
      if (**p == 'm') ++*p;
      while (digit(**p)) ++*p;
      return true;
  }
}

// t, a name with its length, a count, then the arguments: "t3Foo1Zi" is Foo with the one type
// argument int. When name is not null it receives a malloc'd string that the caller frees.
bool stabs_v2_template(stabs_v2_decoder *d, const char **p, char **name) {
  const char *at = *p;
  const char *q = *p + 1;
  size_t length;
  if (!digit(*q)) return bad_mangled(at);
  if (!stabs_v2_class_name(&q, nullptr, &length)) return false;
  if (length == 0) return bad_mangled(at);
  uint64_t count;
  if (!stabs_demangle_read_count(&q, &count)) return bad_mangled(at);
  if (count > std::strlen(q)) return bad_mangled(at);
  for (uint64_t i = 0; i < count; i++) {
    // Z announces a type argument. Anything else is a type followed by a value of that type.
    if (*q == 'Z') {
      q++;
      if (!stabs_v2_type(d, &q, nullptr)) return false;
      continue;
    }
    const char *type_start = q;
    if (!stabs_v2_type(d, &q, nullptr)) return false;
    if (!template_value(&q, type_start)) return false;
  }
  if (name != nullptr) {
    // The demangler takes whole symbols, so the template is dressed up as the class of a made-up
    // method. "t3Foo1Zi" then prints as "Foo<int>::NoSuchStrinG", and the part before the "::" is
    // the name wanted.
    std::string text = "NoSuchStrinG__" + std::string(at, static_cast<size_t>(q - at));
    char *demangled = demangle_symbol(text.c_str(), DEMANGLE_ANSI);
    const char *end = demangled != nullptr ? std::strstr(demangled, "::NoSuchStrinG") : nullptr;
    if (end == nullptr) {
      std::free(demangled);
      return bad_mangled(at);
    }
    std::string out;
    // Spaces go, except one between two closing brackets: "Foo<int, char>" becomes
    // "Foo<int,char>", while "Foo<Bar<int> >" stays as it is.
    for (const char *c = demangled; c < end; c++)
      if (*c != ' ' || (c > demangled && c[-1] == '>' && c[1] == '>')) out += *c;
    std::free(demangled);
    *name = static_cast<char *>(std::malloc(out.size() + 1));
    std::memcpy(*name, out.c_str(), out.size() + 1);
  }
  *p = q;
  return true;
}

// CLASS of an 'M' or 'O' type: a length-prefixed name or a qualified name.
bool class_of_member(stabs_v2_decoder *d, const char **p, bool want, debug_type **out) {
  const char *at = *p;
  if (digit(**p)) {
    const char *start;
    size_t length;
    if (!stabs_v2_class_name(p, &start, &length)) return false;
    if (want) {
      *out = stabs_tag_reference(d->info, d->state, start, length, DEBUG_KIND_CLASS);
      if (*out == nullptr) return false;
    }
    return true;
  }
  if (**p == 'Q') return stabs_v2_qualified_name(d, p, want ? out : nullptr);
  return bad_mangled(at);
}

// Reads modifier letters and then one basic, class or template type. ok is separate from the
// result because null is also what a successful skip returns.
debug_type *fundamental(stabs_v2_decoder *d, const char **p, bool want, bool *ok) {
  const char *at = *p;
  bool constp = false, volatilep = false, unsignedp = false, signedp = false;
  // Modifiers may come in any order and are only noted here. U and S choose among the integer
  // types below; C and V are applied once the base type exists.
  for (;; ++*p) {
    if (**p == 'C') constp = true;
    else if (**p == 'U') unsignedp = true;
    else if (**p == 'S') signedp = true;
    else if (**p == 'V') volatilep = true;
    else break;
  }
  debug_info_handle *info = d->info;
  debug_type *t = nullptr;
  *ok = true;
  char c = **p;
  switch (c) {
    case 'v': if (want) t = named_or(info, "void", debug_make_void_type(info)); ++*p; break;
    case 'b': if (want) t = named_or(info, "bool", debug_make_bool_type(info, 4)); ++*p; break;
    case 'c':
      if (want)
        t = int_named(info, unsignedp ? "unsigned char" : signedp ? "signed char" : "char", 1,
                      unsignedp);
      ++*p;
      break;
    case 's':
      if (want) t = int_named(info, unsignedp ? "short unsigned int" : "short int", 2, unsignedp);
      ++*p;
      break;
    case 'i':
      // The type the file itself defines under this name is preferred; the size and signedness
      // given here count only when there is none.
      if (want) t = int_named(info, unsignedp ? "unsigned int" : "int", 4, unsignedp);
      ++*p;
      break;
    case 'l':
      if (want) t = int_named(info, unsignedp ? "long unsigned int" : "long int", 4, unsignedp);
      ++*p;
      break;
    case 'x':
      if (want)
        t = int_named(info, unsignedp ? "long long unsigned int" : "long long int", 8, unsignedp);
      ++*p;
      break;
    case 'f': if (want) t = named_or(info, "float", debug_make_float_type(info, 4)); ++*p; break;
    case 'd': if (want) t = named_or(info, "double", debug_make_float_type(info, 8)); ++*p; break;
    case 'r':
      if (want) t = named_or(info, "long double", debug_make_float_type(info, 8));
      ++*p;
      break;
    case 'w':
      if (want) t = named_or(info, "__wchar_t", debug_make_int_type(info, 2, true));
      ++*p;
      break;
    case 'G':
    default:
      // G may only introduce a class name, so a digit has to follow it.
      if (c == 'G') {
        if (!digit((*p)[1])) {
          *ok = bad_mangled(at);
          return nullptr;
        }
        ++*p;
      }
      if (digit(**p)) {
        const char *start;
        size_t length;
        if (!stabs_v2_class_name(p, &start, &length)) {
          *ok = false;
          return nullptr;
        }
        if (want) {
          std::string name(start, length);
          t = debug_find_named_type(info, name.c_str());
          if (t == nullptr)
            t = stabs_tag_reference(info, d->state, start, length, DEBUG_KIND_ILLEGAL);
        }
        break;
      }
      if (c == 't') {
        char *name = nullptr;
        if (!stabs_v2_template(d, p, want ? &name : nullptr)) {
          *ok = false;
          return nullptr;
        }
        if (want) {
          t = stabs_tag_reference(info, d->state, name, std::strlen(name), DEBUG_KIND_CLASS);
          std::free(name);
        }
        break;
      }
      bad_mangled(at);
      // At the end of the text only a wanted type fails the decoding.
      *ok = (c == '\0' || c == '_') && !want;
      return nullptr;
  }
  // Const is applied first, so with both modifiers the result is a volatile type around a const
  // one.
  if (want && t != nullptr) {
    if (constp) t = debug_make_const_type(info, t);
    if (volatilep) t = debug_make_volatile_type(info, t);
  }
  return t;
}

// A letter stands before what it applies to, so types are built from the inside out: "PCc"
// recurses down to char, wraps it as const, then makes the pointer. Letters not handled here go to
// fundamental.
bool v2_type(stabs_v2_decoder *d, const char **p, debug_type **out) {
  const char *at = *p;
  bool want = out != nullptr;
  debug_info_handle *info = d->info;
  debug_type *inner = nullptr;
  switch (**p) {
    case 'P':
    case 'p':
    case 'R':
    case 'C': {
      char c = **p;
      ++*p;
      if (!stabs_v2_type(d, p, want ? &inner : nullptr)) return false;
      if (want) {
        *out = c == 'R'   ? debug_make_reference_type(info, inner)
               : c == 'C' ? debug_make_const_type(info, inner)
                          : debug_make_pointer_type(info, inner);
        return *out != nullptr;
      }
      return true;
    }
    case 'G':
      // Before a digit, G is left for fundamental, which reads the class name; before anything
      // else it is skipped.
      if (digit((*p)[1])) break;
      ++*p;
      return stabs_v2_type(d, p, out);
    case 'A': {
      ++*p;
      uint64_t bound = 0;
      while (digit(**p) && bound < (uint64_t{1} << 40)) bound = bound * 10 + static_cast<uint64_t>(*(*p)++ - '0');
      // This also catches a bound too long for the loop's limit, which leaves a digit here. "A9_i"
      // passes 0 and 9 as the bounds of an array of int.
      if (**p != '_') return bad_mangled(at);
      ++*p;
      if (!stabs_v2_type(d, p, want ? &inner : nullptr)) return false;
      if (want) {
        debug_type *index = int_named(info, "int", 4, false);
        *out = debug_make_array_type(info, inner, index, 0, static_cast<int64_t>(bound), false);
        return *out != nullptr;
      }
      return true;
    }
    // "Fi_c" is a function that takes int and returns char. The argument loop stops at '_' without
    // consuming it, hence the check and the step that follow.
    case 'F': {
      ++*p;
      debug_type **args = nullptr;
      bool varargs = false;
      if (!stabs_v2_arguments(d, p, want, &args, &varargs)) return false;
      if (**p != '_') return bad_mangled(at);
      ++*p;
      if (!stabs_v2_type(d, p, want ? &inner : nullptr)) return false;
      if (want) {
        *out = debug_make_function_type(info, inner, args, varargs);
        return *out != nullptr;
      }
      return true;
    }
    case 'M':
    // M carries a class and a function signature, as in "M3FooFi_v"; O carries a class and a
    // member type, as in "O3Foo_i".
    case 'O': {
      bool method = **p == 'M';
      ++*p;
      debug_type *klass = nullptr;
      if (!class_of_member(d, p, want, &klass)) return false;
      debug_type **args = nullptr;
      bool varargs = false;
      if (method) {
        // One const or volatile letter of the method itself is accepted but not recorded in the
        // type.
        if (**p == 'C' || **p == 'V') ++*p;
        if (**p != 'F') return bad_mangled(at);
        ++*p;
        if (!stabs_v2_arguments(d, p, want, &args, &varargs)) return false;
      }
      if (**p != '_') return bad_mangled(at);
      ++*p;
      if (!stabs_v2_type(d, p, want ? &inner : nullptr)) return false;
      if (want) {
        *out = method ? debug_make_method_type(info, inner, klass, args, varargs)
                      : debug_make_offset_type(info, klass, inner);
        return *out != nullptr;
      }
      return true;
    }
    case 'Q': return stabs_v2_qualified_name(d, p, out);
    case 'T': {
      ++*p;
      uint64_t index;
      if (!stabs_demangle_read_count(p, &index) || index >= d->type_count) return bad_mangled(at);
      // The remembered text is parsed with a cursor of its own, so *p stays behind the index. The
      // nested call still counts towards the depth limit.
      const char *again = d->types[index].start;
      return stabs_v2_type(d, &again, out);
    }
    default: break;
  }
  bool ok;
  debug_type *t = fundamental(d, p, want, &ok);
  if (!ok) return false;
  if (want) {
    // The text was fine but no type could be made; a caller that wants one must not get null as a
    // success.
    if (t == nullptr) return false;
    *out = t;
  }
  return true;
}

// The depth is counted only in this wrapper, so none of the many early returns in v2_type can
// leave it raised.
bool stabs_v2_type(stabs_v2_decoder *d, const char **p, debug_type **out) {
  if (d->depth >= MANGLED_MAX_DEPTH) return bad_mangled(*p);
  d->depth++;
  bool ok = v2_type(d, p, out);
  d->depth--;
  return ok;
}

bool stabs_v2_argument(stabs_v2_decoder *d, const char **p, bool want, debug_type ***list,
                       size_t *count, size_t *alloc) {
  const char *start = *p;
  debug_type *type = nullptr;
  if (!stabs_v2_type(d, p, want ? &type : nullptr)) return false;
  // Remembered even when no type is wanted, because later indices count this argument too.
  stabs_v2_keep_type(d, start, static_cast<size_t>(*p - start));
  if (want) {
    if (type == nullptr) return false;
    // Leaves room for the new entry and the null after it, so the list is terminated after each
    // append.
    if (*count + 1 >= *alloc) {
      *alloc += LIST_GROWTH;
      *list = read_grow_list(*list, *count, *alloc);
    }
    (*list)[(*count)++] = type;
    (*list)[*count] = nullptr;
  }
  return true;
}

// Reads arguments until '_', 'e' or the end of the text, and leaves '_' for the caller. With
// types[0] holding the class, "iN21" gives three ints: i becomes types[1], and N repeats type 1
// twice more.
bool stabs_v2_arguments(stabs_v2_decoder *d, const char **p, bool want, debug_type ***list,
                        bool *varargs) {
  size_t count = 0, alloc = 0;
  *list = nullptr;
  while (**p != '_' && **p != 'e' && **p != '\0') {
    const char *at = *p;
    // N has a repeat count before its index, T only an index. Either way, each added argument is
    // remembered again under a new index.
    if (**p == 'N' || **p == 'T') {
      bool repeat = **p == 'N';
      ++*p;
      uint64_t times = 1, index;
      if (repeat && !stabs_demangle_read_count(p, &times)) return bad_mangled(at);
      if (!stabs_demangle_read_count(p, &index) || index >= d->type_count) return bad_mangled(at);
      // Each repetition adds an argument; more than the text could name is bad.
      if (times > 4096) return bad_mangled(at);
      for (uint64_t i = 0; i < times; i++) {
        // A fresh cursor for each round, since parsing moves it.
        const char *again = d->types[index].start;
        if (!stabs_v2_argument(d, &again, want, list, &count, &alloc)) return false;
      }
      continue;
    }
    if (!stabs_v2_argument(d, p, want, list, &count, &alloc)) return false;
  }
  // An e stands for the ellipsis and ends the list; it adds no type.
  if (**p == 'e') {
    ++*p;
    *varargs = true;
  }
  // An empty list is one zeroed pointer rather than null, because null means failure to whoever
  // receives the list.
  if (want && *list == nullptr) *list = static_cast<debug_type **>(debug_model_alloc(sizeof **list));
  return true;
}

bool read_argument_list(stabs_v2_decoder *d, const char **p) {
  debug_type **list;
  bool varargs = false;
  if (!stabs_v2_arguments(d, p, true, &list, &varargs)) return false;
  d->args = list;
  d->varargs = varargs;
  d->made_list = true;
  return true;
}

// An ordinary function name needs no decoding. A conversion operator's name contains a mangled
// type, which is parsed without output so that a malformed one fails the whole name.
bool stabs_v2_function_name(stabs_v2_decoder *d, const char *name, size_t length) {
  // The copy ends where the name ends, so the type parser cannot run on into the signature.
  std::string text(name, length);
  const char *p = text.c_str();
  if (std::strncmp(p, "type", 4) == 0 && (p[4] == '$' || p[4] == '.')) {
    p += 5;
    return stabs_v2_type(d, &p, nullptr);
  }
  if (std::strncmp(p, "__op", 4) == 0) {
    p += 4;
    return stabs_v2_type(d, &p, nullptr);
  }
  return true;
}

// Splits the name at "__" and reads what follows as an optional class and then the arguments:
// "bar__3Fooi" is the method bar of Foo taking an int. The class is remembered as types[0], so its
// arguments are numbered from 1.
debug_type **decode_v2(debug_info_handle *info, stabs_reader_state *state, const char *physname,
                       size_t prefix_length, bool *varargs) {
  stabs_v2_decoder d{};
  d.info = info;
  d.state = state;
  const char *separator;
  size_t total = std::strlen(physname);
  // A known name length takes precedence, because the name may itself contain "__": with length 4,
  // "a__b__3Foo" splits after a__b and not after a. The length test keeps the comparison inside
  // the string.
  if (prefix_length != 0 && prefix_length + 2 <= total &&
      std::strncmp(physname + prefix_length, "__", 2) == 0) {
    separator = physname + prefix_length;
  } else {
    // Of a longer run of underscores the last two separate, so "foo___3Bar" is foo_ in Bar.
    separator = std::strstr(physname, "__");
    if (separator == nullptr) {
      bad_mangled(physname);
      return nullptr;
    }
    while (separator[2] == '_') separator++;
  }
  const char *p;
  if (separator == physname) {
    char after = separator[2];
    // A class directly after the leading "__" means the function name is empty, as for a
    // constructor: "__3Fooi".
    if (digit(after) || after == 'Q' || after == 't') {
      p = separator + 2;
    } else {
      // Otherwise the leading underscores belong to the name, as in "__pl__3Foo", and the
      // separator is the next "__" after them.
      const char *q = physname;
      while (*q == '_') q++;
      separator = std::strstr(q, "__");
      if (separator == nullptr || separator[2] == '\0') {
        bad_mangled(physname);
        return nullptr;
      }
      if (!stabs_v2_function_name(&d, physname, static_cast<size_t>(separator - physname)))
        return nullptr;
      p = separator + 2;
    }
  } else {
    if (separator[2] == '\0') {
      bad_mangled(physname);
      return nullptr;
    }
    if (!stabs_v2_function_name(&d, physname, static_cast<size_t>(separator - physname)))
      return nullptr;
    p = separator + 2;
  }

  // Start of the S or C letters seen before a class. They are remembered together with it, so in
  // "foo__C3Foo" types[0] is "C3Foo".
  const char *held = nullptr;
  bool function_done = false;
  while (*p != '\0' && !function_done) {
    const char *start = held != nullptr ? held : p;
    bool expect_function = false;
    switch (*p) {
      case 'Q':
        if (!stabs_v2_qualified_name(&d, &p, nullptr)) return nullptr;
        stabs_v2_keep_type(&d, start, static_cast<size_t>(p - start));
        expect_function = true;
        held = nullptr;
        break;
      case 'S':
      case 'C':
        if (held == nullptr) held = p;
        p++;
        break;
      // F introduces the arguments of a function without a class. Nothing is remembered for it, so
      // the first argument is types[0].
      case 'F':
        held = nullptr;
        function_done = true;
        p++;
        if (!read_argument_list(&d, &p)) return nullptr;
        break;
      case 't':
        if (!stabs_v2_template(&d, &p, nullptr)) return nullptr;
        stabs_v2_keep_type(&d, start, static_cast<size_t>(p - start));
        expect_function = true;
        held = nullptr;
        break;
      case '_': bad_mangled(p); return nullptr;
      default:
        if (digit(*p)) {
          if (!stabs_v2_class_name(&p, nullptr, nullptr)) return nullptr;
          stabs_v2_keep_type(&d, start, static_cast<size_t>(p - start));
          expect_function = true;
          held = nullptr;
        } else {
          function_done = true;
          if (!read_argument_list(&d, &p)) return nullptr;
        }
        break;
    }
    // Shared by the three forms of a class: its arguments follow at once, with no F between.
    if (expect_function) {
      function_done = true;
      if (!read_argument_list(&d, &p)) return nullptr;
    }
  }
  // Reached when only S or C letters followed the separator; the list read here is empty.
  if (!function_done && !read_argument_list(&d, &p)) return nullptr;
  if (!d.made_list) {
    message("no argument types in mangled string\n");
    return nullptr;
  }
  *varargs = d.varargs;
  return d.args;
}

// ---------------------------------------------------------------------------
// The newer mangling

constexpr demangle_options V3_OPTIONS = DEMANGLE_PARAMS | DEMANGLE_ANSI;
// Borrowed from decode_v3's caller and set at each call, so that an error deep in the tree can
// show the whole name.
const char *v3_name = "";  // the name being converted, for messages

struct builtin_mapping {
  const char *text;
  debug_kind kind;
  uint32_t size;
  bool is_unsigned;
};

// Keyed by the text the demangler prints for a builtin, so the spelling has to match exactly.
// Sizes are in bytes.
constexpr builtin_mapping v3_builtins[] = {
    {"signed char", DEBUG_KIND_INT, 1, false},   {"char", DEBUG_KIND_INT, 1, false},
    {"unsigned char", DEBUG_KIND_INT, 1, true},  {"bool", DEBUG_KIND_BOOL, 1, false},
    {"short", DEBUG_KIND_INT, 2, false},         {"unsigned short", DEBUG_KIND_INT, 2, true},
    {"int", DEBUG_KIND_INT, 4, false},           {"long", DEBUG_KIND_INT, 4, false},
    {"unsigned int", DEBUG_KIND_INT, 4, true},   {"unsigned long", DEBUG_KIND_INT, 4, true},
    {"wchar_t", DEBUG_KIND_INT, 4, true},        {"long long", DEBUG_KIND_INT, 8, false},
    {"unsigned long long", DEBUG_KIND_INT, 8, true},
    {"__int128", DEBUG_KIND_INT, 16, false},     {"unsigned __int128", DEBUG_KIND_INT, 16, true},
    {"float", DEBUG_KIND_FLOAT, 4, false},       {"double", DEBUG_KIND_FLOAT, 8, false},
    {"long double", DEBUG_KIND_FLOAT, 8, false}, {"__float128", DEBUG_KIND_FLOAT, 16, false},
    {"void", DEBUG_KIND_VOID, 0, false},
};

debug_type **stabs_v3_argument_list(debug_info_handle *info, stabs_reader_state *state,
                                    const itanium_component *list, bool *varargs, int depth);

debug_type *v3_builtin(debug_info_handle *info, const itanium_component *c, bool *varargs) {
  size_t allocated = 0;
  char *text = itanium_print_tree(V3_OPTIONS, c, 20, &allocated);
  if (text == nullptr) {
    message("Couldn't get demangled builtin type\n");
    return nullptr;
  }
  std::string name(text);
  std::free(text);
  // The ellipsis arrives as a builtin but is no type. The result is null with *varargs set, and
  // the caller must check the flag before it takes null as a failure.
  if (name == "...") {
    if (varargs != nullptr)
      *varargs = true;
    else
      message("Unexpected demangled varargs\n");
    return nullptr;
  }
  for (const builtin_mapping &row : v3_builtins) {
    if (name != row.text) continue;
    switch (row.kind) {
      case DEBUG_KIND_INT: return debug_make_int_type(info, row.size, row.is_unsigned);
      case DEBUG_KIND_BOOL: return debug_make_bool_type(info, row.size);
      case DEBUG_KIND_FLOAT: return debug_make_float_type(info, row.size);
      default: return debug_make_void_type(info);
    }
  }
  message("Unrecognized demangled builtin type\n");
  return nullptr;
}

// context is the scope a plain name is looked up in, and is set for the right side of a qualified
// name. depth is passed by value, so nothing has to be undone on return. A null component gives
// null.
debug_type *stabs_v3_component_type(debug_info_handle *info, stabs_reader_state *state,
                                    const itanium_component *c, debug_type *context,
                                    bool *varargs, int depth) {
  if (c == nullptr) return nullptr;
  if (depth >= MANGLED_MAX_DEPTH) {
    bad_mangled(v3_name);
    return nullptr;
  }
  depth++;
  switch (c->kind) {
    case COMP_NAME: {
      if (context != nullptr)
        if (debug_field **fields = debug_get_fields(info, context))
          for (debug_field **f = fields; *f != nullptr; f++) {
            debug_type *ft = debug_get_field_type(info, *f);
            if (ft == nullptr) return nullptr;
            const char *n = debug_get_type_name(info, ft);
            // The component's text comes with a length, so both the length and the characters are
            // compared.
            if (n != nullptr && std::strlen(n) == static_cast<size_t>(c->u.name.length) &&
                std::strncmp(n, c->u.name.text, static_cast<size_t>(c->u.name.length)) == 0)
              return ft;
          }
      return stabs_tag_reference(info, state, c->u.name.text,
                                 static_cast<size_t>(c->u.name.length), DEBUG_KIND_ILLEGAL);
    }
    case COMP_QUALIFIED_NAME: {
      // For Foo::Bar the left side gives Foo, and Bar is then sought among the types of Foo's
      // fields.
      debug_type *scope =
          stabs_v3_component_type(info, state, c->u.pair.left, context, nullptr, depth);
      if (scope == nullptr) return nullptr;
      return stabs_v3_component_type(info, state, c->u.pair.right, scope, nullptr, depth);
    }
    case COMP_TEMPLATE: {
      size_t allocated = 0;
      char *text = itanium_print_tree(V3_OPTIONS, c, 20, &allocated);
      if (text == nullptr) {
        message("Failed to print demangled template\n");
        return nullptr;
      }
      // The printed form, arguments included, serves as the tag name of the class.
      debug_type *t = stabs_tag_reference(info, state, text, std::strlen(text), DEBUG_KIND_CLASS);
      std::free(text);
      return t;
    }
    case COMP_STD_ABBREVIATION:
      return stabs_tag_reference(info, state, c->u.name.text,
                                 static_cast<size_t>(c->u.name.length), DEBUG_KIND_ILLEGAL);
    case COMP_RESTRICT:
    case COMP_VOLATILE:
    case COMP_CONST:
    case COMP_POINTER:
    case COMP_REFERENCE: {
      // The null varargs makes an ellipsis below a pointer or qualifier an error instead of a
      // flag.
      debug_type *t = stabs_v3_component_type(info, state, c->u.pair.left, nullptr, nullptr, depth);
      if (t == nullptr) return nullptr;
      switch (c->kind) {
        // Restrict is dropped: the type under it is returned unchanged.
        case COMP_RESTRICT: return t;
        case COMP_VOLATILE: return debug_make_volatile_type(info, t);
        case COMP_CONST: return debug_make_const_type(info, t);
        case COMP_POINTER: return debug_make_pointer_type(info, t);
        default: return debug_make_reference_type(info, t);
      }
    }
    case COMP_FUNCTION_TYPE: {
      debug_type *ret =
          c->u.pair.left != nullptr
              ? stabs_v3_component_type(info, state, c->u.pair.left, nullptr, nullptr, depth)
              : debug_make_void_type(info);
      if (ret == nullptr) return nullptr;
      // A flag of its own, so that an ellipsis in a function argument's signature does not mark
      // the outer list.
      bool fn_varargs = false;
      debug_type **args = stabs_v3_argument_list(info, state, c->u.pair.right, &fn_varargs, depth);
      if (args == nullptr) return nullptr;
      return debug_make_function_type(info, ret, args, fn_varargs);
    }
    case COMP_BUILTIN_TYPE: return v3_builtin(info, c, varargs);
    default:
      std::fflush(stdout);
      std::fprintf(stderr, "Unrecognized demangle component %d\n", static_cast<int>(c->kind));
      return nullptr;
  }
}

debug_type **stabs_v3_argument_list(debug_info_handle *info, stabs_reader_state *state,
                                    const itanium_component *list, bool *varargs, int depth) {
  // A single zeroed pointer is already a valid empty list, which is what a missing argument list
  // returns.
  debug_type **args = static_cast<debug_type **>(debug_model_alloc(sizeof *args));
  size_t count = 0, alloc = 1;
  if (list == nullptr) return args;
  if (list->kind != COMP_ARGUMENT_LIST) {
    message("Unexpected type in v3 arglist demangling\n");
    return nullptr;
  }
  // A node without a left side also ends the list, which is how an empty one looks.
  for (const itanium_component *node = list; node != nullptr && node->u.pair.left != nullptr;) {
    bool this_varargs = false;
    debug_type *t =
        stabs_v3_component_type(info, state, node->u.pair.left, nullptr, &this_varargs, depth);
    if (t == nullptr) {
      // Null together with the flag is the ellipsis; null alone is a failure.
      if (!this_varargs) return nullptr;
      *varargs = true;
    } else {
      // Keeps a place for the closing null: alloc goes from 1 to 11 at the first argument and to
      // 21 at the eleventh.
      if (count + 1 >= alloc) {
        alloc += LIST_GROWTH;
        args = read_grow_list(args, count, alloc);
      }
      args[count++] = t;
      args[count] = nullptr;
    }
    node = node->u.pair.right;
    // Checked before the next round reads the node as a pair.
    if (node != nullptr && node->kind != COMP_ARGUMENT_LIST) {
      message("Unexpected type in v3 arglist demangling\n");
      return nullptr;
    }
  }
  return args;
}

debug_type **decode_v3(debug_info_handle *info, stabs_reader_state *state, const char *physname,
                       bool *varargs) {
  v3_name = physname;
  void *storage = nullptr;
  itanium_component *root = itanium_parse_tree(physname, V3_OPTIONS, &storage);
  if (root == nullptr) {
    std::free(storage);
    bad_mangled(physname);
    return nullptr;
  }
  debug_type **args = nullptr;
  // A function's tree pairs its name with a function type; the name of a variable, for example,
  // has none and is refused.
  if (root->kind != COMP_NAME_WITH_TYPE || root->u.pair.right == nullptr ||
      root->u.pair.right->kind != COMP_FUNCTION_TYPE) {
    message("Demangled name is not a function\n");
  } else {
    args = stabs_v3_argument_list(info, state, root->u.pair.right->u.pair.right, varargs, 0);
  }
  // The tree lives in storage, so it is released only after the arguments have been converted.
  std::free(storage);
  return args;
}

}  // namespace

// Null means failure; a method without arguments gives an empty list. prefix_length is the length
// of the function name if known, or 0, and matters only to the older mangling.
debug_type **stabs_decode_method_arguments(debug_info_handle *info, stabs_reader_state *state,
                                           const char *physname, size_t prefix_length,
                                           bool *varargs) {
  *varargs = false;
  if (physname[0] == '_' && physname[1] == 'Z') return decode_v3(info, state, physname, varargs);
  return decode_v2(info, state, physname, prefix_length, varargs);
}
