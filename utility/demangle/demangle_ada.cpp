// Ada names: library units joined by '.', operator functions as quoted
// operator symbols, and the compiler's suffixes decoded.  A name that does
// not fit comes back in angle brackets.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "utility/char_class.h"
#include "utility/checked_alloc.h"
#include "utility/demangle/demangle_legacy.h"

namespace {

struct ada_encoding {
  const char *encoded;
  const char *decoded;
};

constexpr ada_encoding ada_operators[] = {
    {"Oabs", "abs"},     {"Oand", "and"},       {"Omod", "mod"},      {"Onot", "not"},       {"Oor", "or"},
    {"Orem", "rem"},     {"Oxor", "xor"},       {"Oeq", "="},         {"One", "/="},         {"Olt", "<"},
    {"Ole", "<="},       {"Ogt", ">"},          {"Oge", ">="},        {"Oadd", "+"},         {"Osubtract", "-"},
    {"Oconcat", "&"},    {"Omultiply", "*"},    {"Odivide", "/"},     {"Oexpon", "**"},
};

constexpr ada_encoding ada_specials[] = {
    {"_elabb", "'Elab_Body"},   {"_elabs", "'Elab_Spec"}, {"_size", "'Size"},
    {"_alignment", "'Alignment"}, {"_assign", ".\":=\""},
};

template <size_t N>
const ada_encoding *find_prefix(const ada_encoding (&table)[N], const char *p) {
  // The first match wins. In neither table is one code the beginning of another, so the order of
  // rows does not matter.
  for (const ada_encoding &row : table)
    if (std::strncmp(p, row.encoded, std::strlen(row.encoded)) == 0) return &row;
  return nullptr;
}

bool lower_at(const char *p) { return is_lower(static_cast<unsigned char>(*p)); }
bool digit_at(const char *p) { return is_digit(static_cast<unsigned char>(*p)); }

// Steps over an 'X' and the run of 'n' and 'b' after it; these add nothing to the decoded text.
void skip_body_nested(const char **p) {
  if (**p != 'X') return;
  ++*p;
  while (**p == 'n' || **p == 'b') ++*p;
}

char *ada_fallback(const char *name) {
  size_t length = std::strlen(name);
  // Room for the two brackets and the NUL. A name that already starts with '<' is copied as it is,
  // so it is not bracketed twice.
  char *text = static_cast<char *>(malloc_or_exit(length + 3));
  if (name[0] == '<')
    std::memcpy(text, name, length + 1);
  else
    std::snprintf(text, length + 3, "<%s>", name);
  return text;
}

// The decoded text grows by appending; its length is checked at each step,
// since some suffixes decode to more than they take.
struct ada_output {
  char *data;
  size_t length;
  size_t capacity;
};

void ada_append(ada_output *out, std::string_view text) {
  // The extra 1 is for the NUL. Starting from nothing, appending "" allocates 2 bytes; "ada" then
  // needs 4 and the buffer grows to 8.
  if (out->length + text.size() + 1 > out->capacity) {
    size_t size = 2 * (out->length + text.size() + 1);
    out->data = static_cast<char *>(realloc_or_exit(out->data, size));
    out->capacity = size;
  }
  std::memcpy(out->data + out->length, text.data(), text.size());
  out->length += text.size();
  out->data[out->length] = '\0';
}

// Tells demangle_ada whether to read another entity, return the text built so far, or drop it for
// the bracketed name.
enum class ada_step { next_entity, complete, fallback };

// The suffixes after one entity; p moves past what they consume.
ada_step read_suffixes(const char **cursor, ada_output *out) {
  // Works on a local pointer: the caller's cursor moves only for next_entity, the one result after
  // which reading goes on.
  const char *p = *cursor;
  if (p[0] == 'T' && p[1] == 'K') {
    if (p[2] == 'B' && p[3] == '\0') return ada_step::complete;
    if (p[2] == '_' && p[3] == '_') {
      ada_append(out, ".");
      *cursor = p + 4;
      return ada_step::next_entity;
    }
    return ada_step::fallback;
  }
  if (p[0] == 'E' && p[1] == '\0') return ada_step::fallback;
  if ((p[0] == 'P' || p[0] == 'N') && p[1] == '\0') return ada_step::complete;
  if (p[0] == 'S' && p[1] == '\0') return ada_step::fallback;
  skip_body_nested(&p);
  // A stream attribute may be followed by more suffixes, so control falls through to the tests
  // below: "fooSR" and "fooSR__2" both give foo'Read.
  if (p[0] == 'S' && p[1] != '\0' && (p[2] == '_' || p[2] == '\0')) {
    const char *attribute = nullptr;
    switch (p[1]) {
      case 'R': attribute = "'Read"; break;
      case 'W': attribute = "'Write"; break;
      case 'I': attribute = "'Input"; break;
      case 'O': attribute = "'Output"; break;
      default: return ada_step::fallback;
    }
    ada_append(out, attribute);
    p += 2;
  } else if (p[0] == 'D') {
    if (p[1] == 'F') {
      ada_append(out, ".Finalize");
      return ada_step::complete;
    }
    if (p[1] == 'A') {
      ada_append(out, ".Adjust");
      return ada_step::complete;
    }
    return ada_step::fallback;
  }
  if (p[0] == '_' && p[1] == '_') {
    p += 2;
    // The number is dropped, so "foo__2" and "foo__1_2" both decode to foo.
    if (digit_at(p)) {
      // An overloading number, then only the end or a nested-subprogram suffix.
      while (digit_at(p) || (p[0] == '_' && digit_at(p + 1))) ++p;
      skip_body_nested(&p);
    } else if (p[0] == '_' && p[1] != '_') {
      // Reached with three underscores in the name: two were skipped and the third belongs to the
      // table's code, so "foo___size" gives foo'Size.
      const ada_encoding *special = find_prefix(ada_specials, p);
      if (special == nullptr) return ada_step::fallback;
      ada_append(out, special->decoded);
      return ada_step::complete;
    } else {
      // A plain "__" separates units: "ada__text_io" becomes ada.text_io.
      ada_append(out, ".");
      *cursor = p;
      return ada_step::next_entity;
    }
  } else if (p[0] == '_' && (p[1] == 'B' || p[1] == 'E')) {
    // Takes digits and then exactly a final "s", so "foo_B12s" gives foo; any other ending falls
    // back.
    p += 2;
    while (digit_at(p)) ++p;
    return std::strcmp(p, "s") == 0 ? ada_step::complete : ada_step::fallback;
  } else if (p[0] == '_') {
    return ada_step::fallback;
  }
  // A trailing '.' and number are dropped as well, so "foo.12" gives foo.
  if (p[0] == '.' && digit_at(p + 1)) {
    ++p;
    while (digit_at(p)) ++p;
  }
  return p[0] == '\0' ? ada_step::complete : ada_step::fallback;
}

}  // namespace

char *demangle_ada(const char *mangled) {
  const char *name = mangled != nullptr ? mangled : "";
  // The prefix is gone for good: if decoding fails, "_ada_Foo" comes back as <Foo>.
  if (std::strncmp(name, "_ada_", 5) == 0) name += 5;
  if (!lower_at(name)) return ada_fallback(name);
  ada_output out{};
  ada_append(&out, "");
  const char *p = name;
  for (;;) {
    if (lower_at(p)) {
      // A single underscore belongs to the run only when a lower-case letter or digit follows, so
      // "text_io" is one entity and a double underscore ends it.
      const char *start = p;
      while (lower_at(p) || digit_at(p) || (p[0] == '_' && (lower_at(p + 1) || digit_at(p + 1)))) ++p;
      ada_append(&out, std::string_view(start, static_cast<size_t>(p - start)));
    } else if (p[0] == 'O') {
      const ada_encoding *op = find_prefix(ada_operators, p);
      if (op == nullptr) break;
      ada_append(&out, "\"");
      ada_append(&out, op->decoded);
      ada_append(&out, "\"");
      p += std::strlen(op->encoded);
    } else {
      break;
    }
    ada_step step = read_suffixes(&p, &out);
    if (step == ada_step::complete) return out.data;
    if (step == ada_step::fallback) break;
  }
  // Suffixes may already have added text before the mismatch, so the partial result is discarded
  // and the fallback starts again from the name.
  std::free(out.data);
  return ada_fallback(name);
}
