// The older multi-style demangler: the top level, the special and prefix
// forms, function and operator names, the tail after the function name, and
// class and qualified names.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utility/char_class.h"
#include "utility/checked_alloc.h"
#include "utility/demangle/demangle_legacy_internal.h"

namespace {

// The cast keeps bytes of 0x80 and above from reaching is_digit as negative values where plain
// char is signed.
bool digit_at(const char *p) { return is_digit(static_cast<unsigned char>(*p)); }

// The comparison stops at the terminator of text, so a text shorter than prefix gives false and
// nothing past its end is read.
bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Returns the first marker character at or after text, or nullptr when the rest of the string has
// none.
const char *find_marker(const char *text) {
  for (; *text != '\0'; ++text)
    if (is_marker(*text)) return text;
  return nullptr;
}

// A run of three or more '_' counts with its last two as the separator.
const char *last_pair_of_run(const char *separator) {
  while (separator[2] == '_') ++separator;
  // For "foo___bar" the first pair starts at index 3 and the result is index 4, so the name before
  // the separator is "foo_" and the tail begins at 'b'. The argument must already point at two
  // underscores, which makes separator[2] readable.
  return separator;
}

// The shape is "_GLOBAL_", a marker, 'N', then the same marker again at index 10. Requiring more
// than 10 characters keeps all three index reads inside the name.
bool anonymous_namespace_name(const char *name, size_t length) {
  return length > 10 && starts_with(name, "_GLOBAL_") && is_marker(name[8]) && name[8] == name[10] && name[9] == 'N';
}

bool read_tail(legacy_demangle_state *state, const char **mangled, legacy_text *result);
bool read_special_forms(legacy_demangle_state *state, const char **mangled, legacy_text *result);

// "operator" + text for an operator function name, "operator " + type for a
// conversion; false when the name is neither.
bool operator_from_name(legacy_demangle_state *state, const char *name, size_t length, legacy_text *out) {
  // Each accepted spelling sets either row, for a table lookup, or type_text, for a conversion. If
  // a lookup finds no row, type_text is still null and the function returns false with nothing
  // written to out.
  const legacy_operator *row = nullptr;
  const char *type_text = nullptr;
  bool assignment = false;
  if (length >= 3 && name[0] == 'o' && name[1] == 'p' && is_marker(name[2])) {
    // "assign_" fills indexes 3 to 9, so the operator code starts at 10. The table row then holds
    // the plain operator, and the "=" is added when the text is written.
    if (length >= 10 && std::memcmp(name + 3, "assign_", 7) == 0) {
      row = legacy_operator_by_code(name + 10, length - 10);
      assignment = true;
    } else {
      row = legacy_operator_by_code(name + 3, length - 3);
    }
  } else if (length >= 5 && std::memcmp(name, "type", 4) == 0 && is_marker(name[4])) {
    // From here the text is read up to its terminator and not up to length, so name must be a
    // terminated string whose end agrees with length.
    type_text = name + 5;
  } else if (length >= 4 && std::memcmp(name, "__op", 4) == 0) {
    // This test has to come before the one for two lower-case letters, because "__op" also fits
    // that pattern and would be looked up as an operator code.
    type_text = name + 4;
  } else if (length >= 4 && name[0] == '_' && name[1] == '_' && is_lower(static_cast<unsigned char>(name[2])) &&
             is_lower(static_cast<unsigned char>(name[3]))) {
    // A four-character name such as "__ls" is looked up by the two letters "ls". Five characters
    // are accepted if the code starts with 'a', so "__apl" is looked up as "apl".
    if (length == 4) {
      row = legacy_operator_by_code(name + 2, 2);
    } else if (name[2] == 'a' && length == 5) {
      row = legacy_operator_by_code(name + 2, 3);
    }
  }
  if (row != nullptr) {
    text_append(out, "operator");
    text_append(out, row->text);
    if (assignment) text_append(out, "=");
    return true;
  }
  if (type_text == nullptr) return false;
  // The name may live in the text that receives the result.
  char *copy = strdup_or_exit(type_text);
  const char *cursor = copy;
  legacy_text type{};
  bool ok = read_type(state, &cursor, &type) != TYPE_KIND_NONE;
  if (ok) {
    text_append(out, "operator ");
    text_append(out, &type);
  }
  text_release(&type);
  std::free(copy);
  return ok;
}

// The function name is the text before the separator; the input moves past
// the separator.
bool read_function_name(legacy_demangle_state *state, const char **mangled, legacy_text *result,
                        const char *separator) {
  // The name goes into result first, because the later tests for "__ct", "__dt" and operator names
  // look at the whole of result and may replace it.
  text_append(result, *mangled, static_cast<size_t>(separator - *mangled));
  *mangled = separator + 2;
  // Length 0 makes the 'X' itself the end of an empty class name, so this call adds just the
  // "<...>" list to the function name already in result.
  if (style_hp(state) && **mangled == 'X') read_template_class_name(state, mangled, 0, result);
  if (style_foreign(state)) {
    // A constructor or destructor gets its name from its class, which is not known until read_tail
    // reaches it. So the name is emptied here and the raised count tells the tail to supply it.
    if (std::strcmp(text_string(result), "__ct") == 0) {
      ++state->constructor_count;
      text_truncate(result, 0);
      return true;
    }
    if (std::strcmp(text_string(result), "__dt") == 0) {
      ++state->destructor_count;
      text_truncate(result, 0);
      return true;
    }
  }
  legacy_text name{};
  // The operator text is built in a separate buffer because its source is result itself. When the
  // name is no operator, result stays as it was.
  if (operator_from_name(state, text_string(result), result->length, &name)) {
    text_truncate(result, 0);
    text_append(result, &name);
  }
  text_release(&name);
  // An ordinary name cannot fail here; false means that the work budget has run out.
  return !legacy_exhausted();
}

// Tries the separators from the given one on until a function name and a
// tail read cleanly; each try starts from the same input, result and state.
bool read_function_candidates(legacy_demangle_state *state, const char **mangled, legacy_text *result,
                              const char *separator) {
  // Nothing after the separator means there is no tail, so this is not a function name of this
  // form.
  if (separator[2] == '\0') return false;
  // With a single possible separator there is nothing to choose between, so the tail is left for
  // demangle_legacy to read. The loop below has to read the tail itself to judge a candidate, and
  // then leaves the input at its end, so demangle_legacy does not read it twice.
  if (style_foreign(state) || std::strstr(separator + 2, "__") == nullptr)
    return read_function_name(state, mangled, result, separator);
  const char *start = *mangled;
  uint32_t kept = result->length;
  legacy_demangle_state saved;
  // A try can change counters and the remembered tables, so a full copy is kept. It has to be
  // released on each way out of the loop.
  legacy_copy_state(&saved, state);
  bool ok = false;
  for (;;) {
    // For "a__b__Fi" the first try takes "a" as the name and "b__Fi" as the tail. If that fails,
    // the next try takes "a__b" and "Fi".
    if (read_function_name(state, mangled, result, separator) && read_tail(state, mangled, result)) {
      ok = true;
      break;
    }
    // The state used by the failed try is released before the saved copy is laid over it, since
    // overwriting it would lose the memory it owns. This also runs before giving up, so a failure
    // returns with the state, input and result as they were.
    legacy_release_state(state);
    legacy_copy_state(state, &saved);
    *mangled = start;
    text_truncate(result, kept);
    if (legacy_exhausted()) break;
    const char *next = std::strstr(separator + 2, "__");
    if (next == nullptr) break;
    next = last_pair_of_run(next);
    if (next[2] == '\0') break;
    separator = next;
  }
  legacy_release_state(&saved);
  return ok;
}

// "__vtbl__" followed by counted pieces joined by "__": the pieces are shown
// innermost last.
bool read_arm_virtual_table(const char **mangled, legacy_text *result) {
  // The input and result are not touched until every piece has been read, so after a false return
  // the caller can go on to read the same text as a function name.
  if (!starts_with(*mangled, "__vtbl__")) return false;
  const char *p = *mangled + 8;
  legacy_text table{};
  while (*p != '\0') {
    int32_t count = read_count(&p);
    if (count < 0 || static_cast<size_t>(count) > std::strlen(p)) {
      text_release(&table);
      return false;
    }
    // Each piece goes in front of the earlier ones: "__vtbl__3Foo__3Bar" grows from "Foo" to
    // "::Foo" to "Bar::Foo" and ends as "Bar::Foo virtual table".
    text_prepend(&table, p, static_cast<size_t>(count));
    p += count;
    if (p[0] == '_' && p[1] == '_') {
      text_prepend(&table, "::");
      p += 2;
    }
  }
  text_append(&table, " virtual table");
  text_append(result, &table);
  text_release(&table);
  *mangled = p;
  return true;
}

// Decides from the first "__" and the character after it what stands before the tail: nothing (a
// constructor), a template class, a virtual table or a function name. On true, input may remain,
// and demangle_legacy passes it to read_tail.
bool read_prefix_body(legacy_demangle_state *state, const char **mangled, legacy_text *result) {
  const char *separator = std::strstr(*mangled, "__");
  if (separator == nullptr) return false;
  separator = last_pair_of_run(separator);
  char after = separator[2];
  bool at_start = separator == *mangled;
  // A name that opens with the separator has no function name, and these characters start a class.
  // Other characters after it mean a name that itself begins with underscores, which is handled
  // further down.
  if (at_start && (digit_at(separator + 2) || after == 'Q' || after == 't' || after == 'K' || after == 'H')) {
    if ((style_lucid(state) || style_arm(state) || style_hp(state)) && digit_at(separator + 2)) {
      // A local variable: the count is dropped and the rest is the name.
      const char *p = separator + 2;
      read_count(&p);
      text_append(result, p);
      *mangled = p + std::strlen(p);
      return true;
    }
    *mangled = separator + 2;
    // The class text stays in the input for read_tail, which uses it both as scope and as name:
    // "__3Foo" becomes "Foo::Foo" before its arguments. The foreign styles spell constructors
    // "__ct", so the count is not raised for them.
    if (!style_foreign(state)) ++state->constructor_count;
    return true;
  }
  // Here the underscores belong to a template marker such as "__pt__" and do not separate a name
  // from a tail, so all the remaining text is given over as one class name.
  if ((style_arm(state) && after == 'p' && separator[3] == 't') ||
      (style_edg(state) && ((after == 't' && separator[3] == 'm') || (after == 'p' && separator[3] == 's') ||
                            (after == 'p' && separator[3] == 't')))) {
    read_template_class_name(state, mangled, std::strlen(*mangled), result);
    return true;
  }
  if (at_start) {
    if (style_foreign(state) && read_arm_virtual_table(mangled, result)) return true;
    // The leading underscores are part of the name, so the search for the separator starts after
    // them. In "__ls__3Foo" it finds the second pair, which leaves "__ls" as the function name and
    // "3Foo" as the tail.
    const char *p = separator;
    while (*p == '_') ++p;
    const char *next = std::strstr(p, "__");
    if (next == nullptr || next[2] == '\0') return false;
    return read_function_candidates(state, mangled, result, next);
  }
  if (after != '\0') return read_function_candidates(state, mangled, result, separator);
  return false;
}

// Strips the outer prefixes, records them in the state, and hands the rest to read_prefix_body.
// The words for these prefixes are added by demangle_legacy once the whole name is read.
bool read_prefix(legacy_demangle_state *state, const char **mangled, legacy_text *result) {
  const char *m = *mangled;
  size_t length = std::strlen(m);
  // Both spellings are six characters long, and the length test makes sure that something follows
  // them.
  if (length > 6 && (starts_with(m, "_imp__") || starts_with(m, "__imp_"))) {
    *mangled += 6;
    state->import_stub = 1;
  } else if (length >= 11 && starts_with(m, "_GLOBAL_") && is_marker(m[8]) && m[8] == m[10]) {
    // The value 2 stands for a "global ... keyed to" name, whereas an ordinary constructor or
    // destructor adds 1. Other code tests the low bit, so a keyed name that is itself a
    // constructor counts 3, falls back to 2 when read_tail_class has named it, and still gets its
    // heading.
    if (m[9] == 'D' || m[9] == 'I') {
      if (m[9] == 'D')
        state->destructor_count = 2;
      else
        state->constructor_count = 2;
      *mangled += 11;
      if (read_special_forms(state, mangled, result)) return true;
    }
  } else if (style_arm(state) || style_hp(state) || style_edg(state)) {
    if (starts_with(m, "__std__")) {
      *mangled += 7;
      state->destructor_count = 2;
    } else if (starts_with(m, "__sti__")) {
      *mangled += 7;
      state->constructor_count = 2;
    }
  }
  bool ok = read_prefix_body(state, mangled, result);
  // The text that global constructors or destructors are keyed to need not be a mangled name. If
  // it cannot be read it is shown unchanged, and consuming it all keeps read_tail from running on
  // it. Running out of budget is still a failure.
  if (!ok && !legacy_exhausted() && (state->constructor_count == 2 || state->destructor_count == 2)) {
    text_append(result, *mangled);
    *mangled += std::strlen(*mangled);
    ok = true;
  }
  return ok;
}

// The virtual-table pieces of "__vt_" and "_vt" + marker names.
bool read_virtual_table_pieces(legacy_demangle_state *state, const char **mangled, legacy_text *result) {
  while (**mangled != '\0') {
    if (!legacy_charge(1)) return false;
    bool ok = true;
    if (**mangled == 'Q' || **mangled == 'K') {
      ok = read_qualified(state, mangled, result, false, true);
    } else if (**mangled == 't') {
      ok = read_template(state, mangled, result, nullptr, true, true);
    } else if (digit_at(*mangled)) {
      int32_t count = read_count(mangled);
      if (count >= 0 && static_cast<size_t>(count) <= std::strlen(*mangled)) {
        text_append(result, *mangled, static_cast<size_t>(count));
        *mangled += count;
      }
    } else {
      const char *marker = find_marker(*mangled);
      const char *end = marker != nullptr ? marker : *mangled + std::strlen(*mangled);
      text_append(result, *mangled, static_cast<size_t>(end - *mangled));
      *mangled = end;
    }
    if (!ok) return false;
    const char *marker = find_marker(*mangled);
    // A marker may stand directly after the piece, where it becomes the scope separator. One that
    // comes later means the piece did not end where it should, so the whole form is refused.
    if (marker != nullptr) {
      if (marker != *mangled) return false;
      ++*mangled;
      text_append(result, scope_separator(state));
    }
  }
  text_append(result, " virtual table");
  return true;
}

// Tries the forms that are known by their opening characters. It may fail after writing output or
// moving the input, so callers go through read_special_forms, which undoes both.
bool read_special_form(legacy_demangle_state *state, const char **mangled, legacy_text *result) {
  const char *m = *mangled;
  // A marker with nothing after it names nothing: such a name is left as it is.
  if (m[0] == '_' && is_marker(m[1]) && m[2] == '_') {
    if (m[3] == '\0') return false;
    *mangled += 3;
    // The class is left for read_tail: a following "3Foo" gives "Foo::~Foo".
    ++state->destructor_count;
    return true;
  }
  if (starts_with(m, "__vt_") || (starts_with(m, "_vt") && is_marker(m[3]))) {
    *mangled += m[1] == '_' ? 5 : 4;
    if (**mangled == '\0') return false;
    return read_virtual_table_pieces(state, mangled, result);
  }
  if (m[0] == '_' && (digit_at(m + 1) || m[1] == 'Q' || m[1] == 't') && find_marker(m) != nullptr) {
    // A static data member: class, marker, member name.
    ++*mangled;
    if (**mangled == 'Q') {
      if (!read_qualified(state, mangled, result, false, true)) return false;
    } else if (**mangled == 't') {
      if (!read_template(state, mangled, result, nullptr, true, true)) return false;
    } else {
      int32_t count = read_count(mangled);
      if (count < 0 || static_cast<size_t>(count) > std::strlen(*mangled)) return false;
      if (anonymous_namespace_name(*mangled, static_cast<size_t>(count)))
        text_append(result, "{anonymous}");
      else
        text_append(result, *mangled, static_cast<size_t>(count));
      *mangled += count;
    }
    // The marker must directly follow the class. All the text after it is taken as the member name
    // without being parsed, so no tail is left to read.
    if (!is_marker(**mangled)) return false;
    ++*mangled;
    text_append(result, scope_separator(state));
    text_append(result, *mangled);
    *mangled += std::strlen(*mangled);
    return true;
  }
  if (starts_with(m, "__thunk_")) {
    const char *p = m + 8;
    int32_t delta = read_count(&p);
    // The character at p separates the count from the method name and is skipped below, so it must
    // not be the terminator. With negative counts refused, negating delta cannot overflow.
    if (delta < 0 || *p == '\0') return false;
    if (!legacy_nest_enter()) return false;
    // The method is demangled with the same state. demangle_legacy puts back the counters it
    // changes, but it also empties the remembered types and template arguments, so nothing read
    // before this point may rely on them.
    char *method = demangle_legacy(state, p + 1);
    legacy_nest_leave();
    if (method == nullptr) return false;
    char head[64];
    // The fixed text takes 36 characters and an int at most 11, so the heading fits in 64 bytes
    // with its terminator.
    std::snprintf(head, sizeof head, "virtual function thunk (delta:%d) for ", -delta);
    text_append(result, head);
    text_append(result, method);
    std::free(method);
    *mangled = p + 1 + std::strlen(p + 1);
    return true;
  }
  if (starts_with(m, "__t") && (m[3] == 'i' || m[3] == 'f')) {
    const char *suffix = m[3] == 'i' ? " type_info node" : " type_info function";
    *mangled += 4;
    if (**mangled == '\0') return false;
    bool ok;
    if (**mangled == 'Q' || **mangled == 'K') {
      ok = read_qualified(state, mangled, result, false, true);
    } else if (**mangled == 't') {
      ok = read_template(state, mangled, result, nullptr, true, true);
    } else {
      legacy_text type{};
      ok = read_type(state, mangled, &type) != TYPE_KIND_NONE;
      if (ok) text_append(result, &type);
      text_release(&type);
    }
    // These forms must use up the whole input, since no tail can follow: "__ti3Foo" is "Foo
    // type_info node", while leftover text makes the form fail.
    if (!ok || **mangled != '\0') return false;
    text_append(result, suffix);
    return true;
  }
  return false;
}

// A failed form leaves neither output nor consumed input behind.
bool read_special_forms(legacy_demangle_state *state, const char **mangled, legacy_text *result) {
  const char *start = *mangled;
  uint32_t kept = result->length;
  if (read_special_form(state, mangled, result)) return true;
  *mangled = start;
  text_truncate(result, kept);
  return false;
}

// A class name in the tail: it names the class of the function, and the
// constructor or destructor itself when the function is one.
bool read_tail_class(legacy_demangle_state *state, const char **mangled, legacy_text *result) {
  // The slot is reserved before the class is read, so that this class is numbered ahead of any
  // names remembered while its own text is being parsed.
  int32_t slot = legacy_reserve_b(state);
  legacy_text name{};
  if (!read_class_name(state, mangled, &name)) {
    text_release(&name);
    return false;
  }
  if ((state->constructor_count & 1) != 0 || (state->destructor_count & 1) != 0) {
    // The constructor is named without the template arguments.
    uint32_t length = name.length;
    // template_start is the offset of '<' in name when the class has template arguments, and 0 or
    // less when it has none. For "Vec<int>" it is 3, so a constructor becomes "Vec<int>::Vec" and
    // a destructor "Vec<int>::~Vec".
    if (state->template_start > 0 && static_cast<uint32_t>(state->template_start) < length)
      length = static_cast<uint32_t>(state->template_start);
    text_prepend(result, text_string(&name), length);
    if ((state->destructor_count & 1) != 0) {
      text_prepend(result, "~");
      // Lowering the count marks the name as supplied, so a further class in the tail adds a scope
      // and not a second constructor or destructor name.
      --state->destructor_count;
    } else {
      --state->constructor_count;
    }
  }
  legacy_remember_k(state, &name);
  legacy_remember_b(state, &name, slot);
  text_prepend(result, scope_separator(state));
  text_prepend(result, &name);
  text_release(&name);
  return true;
}

// Reads one code per turn until the input ends. Classes are put in front of the function name and
// argument lists behind it, while qualifiers are kept in the state and written last. With "f" in
// result, the tail "3Foo" gives "Foo::f" before the arguments.
bool read_tail(legacy_demangle_state *state, const char **mangled, legacy_text *result) {
  bool ok = true;
  bool expect_arguments = false;
  bool arguments_read = false;
  bool expect_return_type = false;
  bool own_style = style_auto(state) || style_wox(state);
  while (ok && **mangled != '\0') {
    if (!legacy_charge(1)) return false;
    const char *start = *mangled;
    char code = **mangled;
    if (digit_at(start)) {
      // The value -1 asks read_template_class_name to record where the template arguments start.
      // Without this reset the offset of an earlier class would be used to cut the constructor
      // name.
      state->template_start = -1;
      ok = read_tail_class(state, mangled, result);
      // The raw text of the class is remembered, not its readable form, so that a later reference
      // to an earlier type can find it.
      if (ok) legacy_remember_type(state, start, static_cast<size_t>(*mangled - start));
      // These styles may start the argument list without an 'F'. When there is one, the 'F' case
      // below reads the list.
      if ((own_style || style_edg(state)) && **mangled != 'F') expect_arguments = true;
    } else {
      switch (code) {
        case 'Q':
        case 'K':
          ok = read_qualified(state, mangled, result, true, false);
          if (ok && code == 'Q') legacy_remember_type(state, start, static_cast<size_t>(*mangled - start));
          if (own_style) expect_arguments = true;
          break;
        case 'S':
          ++*mangled;
          state->static_member = 1;
          break;
        case 'C':
        case 'V':
        case 'u':
          // The qualifiers come before the arguments in the input but after them in the output, so
          // they are collected here and written after the loop.
          state->member_qualifiers |= legacy_qualifier_code(code);
          ++*mangled;
          break;
        case 'L':
          if (style_hp(state)) {
            const char *underscore = std::strchr(*mangled, '_');
            if (underscore == nullptr)
              ok = false;
            else
              *mangled = underscore + 1;
          } else {
            ok = false;
          }
          break;
        case 'B': {
          legacy_text scope{};
          ok = read_type(state, mangled, &scope) != TYPE_KIND_NONE;
          if (ok) {
            text_append(&scope, scope_separator(state));
            text_prepend(result, &scope);
          }
          text_release(&scope);
          expect_arguments = true;
          break;
        }
        case 'F':
          ++*mangled;
          arguments_read = true;
          // Forgetting the types first makes the numbering of remembered types start with the
          // first argument, without the class read before it.
          if (style_foreign(state)) legacy_forget_types(state);
          ok = read_arguments(state, mangled, result);
          if (ok && (style_auto(state) || style_edg(state)) && **mangled == '_') {
            // The return type is read and not shown.
            ++*mangled;
            legacy_text type{};
            // The type has to be consumed, because otherwise the loop would meet the '_' as a code
            // of its own. If it cannot be read, the whole tail fails.
            ok = read_type(state, mangled, &type) != TYPE_KIND_NONE;
            text_release(&type);
          }
          break;
        case 't': {
          legacy_text name{};
          legacy_text plain{};
          ok = read_template(state, mangled, &name, &plain, true, true);
          if (ok) {
            legacy_remember_type(state, start, static_cast<size_t>(*mangled - start));
            text_append(&name, scope_separator(state));
            text_prepend(result, &name);
            // The destructor count is lowered before the next test looks at it, so the bare class
            // name is not appended a second time.
            if ((state->destructor_count & 1) != 0) {
              text_prepend(&plain, "~");
              text_append(result, &plain);
              --state->destructor_count;
            }
            if ((state->constructor_count & 1) != 0 || (state->destructor_count & 1) != 0) {
              text_append(result, &plain);
              --state->constructor_count;
            }
          }
          text_release(&name);
          text_release(&plain);
          expect_arguments = true;
          break;
        }
        case '_':
          // The return type of a template function comes after its arguments in the input but is
          // shown at the front. It is expected after an 'H' has been read and the function is not
          // a constructor.
          if (own_style && expect_return_type) {
            ++*mangled;
            legacy_text type{};
            ok = read_type(state, mangled, &type) != TYPE_KIND_NONE;
            if (ok) {
              text_append_blank(&type);
              text_prepend(result, &type);
            }
            text_release(&type);
          } else if (style_hp(state)) {
            // An alternate entry point number.
            ++*mangled;
            while (digit_at(*mangled)) ++*mangled;
          } else {
            ok = false;
          }
          break;
        case 'H':
          if (own_style) {
            ok = read_template(state, mangled, result, nullptr, false, false);
            if ((state->constructor_count & 1) == 0) expect_return_type = true;
            if (**mangled != '\0') ++*mangled;
            break;
          }
          [[fallthrough]];
        // In the own styles any other character is taken as the start of an argument list. An 'H'
        // falls through to here in the remaining styles and is refused.
        default:
          if (own_style) {
            arguments_read = true;
            ok = read_arguments(state, mangled, result);
          } else {
            ok = false;
          }
          break;
      }
    }
    if (ok && expect_arguments) {
      arguments_read = true;
      if (style_lucid(state) || style_arm(state) || style_edg(state)) legacy_forget_types(state);
      ok = read_arguments(state, mangled, result);
      expect_arguments = false;
    }
  }
  // In the own styles a tail that never led to an argument list still names a function, so the
  // list is read from the empty rest of the input.
  if (ok && !arguments_read && own_style) ok = read_arguments(state, mangled, result);
  if (ok && option_params(state)) {
    if (state->static_member != 0) text_append(result, " static");
    if (state->member_qualifiers != 0) {
      text_append_blank(result);
      text_append(result, legacy_qualifier_text(state->member_qualifiers));
    }
  }
  // The helpers may stop early once the budget is spent, so an apparently complete result is not
  // accepted in that case.
  return ok && !legacy_exhausted();
}

// Empties what one demangling run gathered. The pointers and the capacity are cleared along with
// the memory, so the same state can be used for another run and released later without freeing
// anything twice.
void release_run_data(legacy_demangle_state *state) {
  legacy_forget_types(state);
  std::free(state->type_table);
  state->type_table = nullptr;
  state->type_capacity = 0;
  legacy_release_template_arguments(state);
  std::free(state->previous_argument);
  state->previous_argument = nullptr;
  state->repeat_count = 0;
}

// Checks the count after a template marker inside a class name: the
// position of its last digit plus the count is the end of the name, and a
// '_' follows the count.
bool template_marker_fits(const char *end, const char *marker, size_t marker_length, const char **anchor,
                          const char **arguments) {
  if (marker == nullptr) return false;
  // In "Vec__pt__3_i" the marker starts at 3, its only digit is at 9 and the name ends at 12. The
  // count 3 equals 12 - 9 and covers the digit, the '_' and the "i", so the arguments start at the
  // "i".
  const char *p = marker + marker_length;
  if (p >= end || !digit_at(p)) return false;
  uint32_t count = 0;
  while (p < end && digit_at(p)) {
    count = count * 10 + static_cast<uint32_t>(*p - '0');
    ++p;
  }
  // The unsigned sum can wrap without undefined behaviour. A wrapped value still has to match the
  // real distance to the end in the next test, so a huge count is not used as a length.
  if (static_cast<int32_t>(count) < 0) return false;
  if (static_cast<size_t>(end - (p - 1)) != count) return false;
  if (p >= end || *p != '_') return false;
  *anchor = marker;
  *arguments = p + 1;
  return true;
}

// A bounded search, because the class name is followed by more of the mangled text. Going on to
// the terminator could find a marker that belongs to a later name.
const char *find_within(const char *name, const char *end, const char *pattern) {
  size_t length = std::strlen(pattern);
  for (const char *p = name; p + length <= end; ++p)
    if (std::memcmp(p, pattern, length) == 0) return p;
  return nullptr;
}

bool find_template_marker(const legacy_demangle_state *state, const char *name, const char *end,
                          const char **anchor, const char **arguments) {
  const char *marker;
  if ((style_arm(state) || style_hp(state)) && (marker = find_within(name, end, "__pt__")) != nullptr)
    return template_marker_fits(end, marker, 6, anchor, arguments);
  if (style_auto(state) || style_edg(state)) {
    marker = find_within(name, end, "__tm__");
    if (marker == nullptr) marker = find_within(name, end, "__ps__");
    if (marker == nullptr) marker = find_within(name, end, "__pt__");
    // The first marker found decides: if its count does not fit, no other marker is tried and the
    // name is treated as plain. anchor and arguments are set just when the result is true.
    if (marker != nullptr) return template_marker_fits(end, marker, 6, anchor, arguments);
    marker = find_within(name, end, "__S");
    return template_marker_fits(end, marker, 3, anchor, arguments);
  }
  return false;
}

// A literal number of a template argument: '-' is shown, '+' dropped.
bool read_literal_number(const char **p, legacy_text *out) {
  if (**p == '-') {
    text_append(out, "-");
    ++*p;
  } else if (**p == '+') {
    ++*p;
  }
  // A sign without digits fails, and by then the "-" may already be in the output, so the caller
  // has to discard that text.
  if (!digit_at(*p)) return false;
  const char *start = *p;
  while (digit_at(*p)) ++*p;
  text_append(out, start, static_cast<size_t>(*p - start));
  return true;
}

// One template argument of the ARM form; false when it cannot be read.
bool read_arm_template_argument(legacy_demangle_state *state, const char **p, legacy_text *out) {
  // An 'X' argument carries its type with the value and is shown as a cast, in the form "(type)5".
  // The 'L' before the number may be absent.
  if (**p == 'X') {
    ++*p;
    legacy_text type{};
    bool ok = read_type(state, p, &type) != TYPE_KIND_NONE;
    if (ok) {
      text_append(out, "(");
      text_append(out, &type);
      text_append(out, ")");
      if (**p == 'L') ++*p;
      ok = read_literal_number(p, out);
    }
    text_release(&type);
    return ok;
  }
  if (**p == 'L') {
    ++*p;
    return read_literal_number(p, out);
  }
  return read_type(state, p, out) != TYPE_KIND_NONE;
}

// One template argument of the HP form; false ends the list.
bool read_hp_template_argument(legacy_demangle_state *state, const char **p, legacy_text *out) {
  switch (**p) {
    case 'T':
      ++*p;
      return read_type(state, p, out) != TYPE_KIND_NONE;
    case 'U':
    case 'S': {
      bool is_unsigned = **p == 'U';
      ++*p;
      // 'N' is a negative value, 'P' a positive one and 'M' the lowest 32-bit integer. "SN12" is
      // shown as "-12" and "UP7" as "7U".
      if (**p == 'N' || **p == 'P') {
        if (**p == 'N') text_append(out, "-");
        ++*p;
        const char *start = *p;
        while (digit_at(*p)) ++*p;
        text_append(out, start, static_cast<size_t>(*p - start));
      } else if (**p == 'M') {
        ++*p;
        text_append(out, "-2147483648");
      } else {
        return false;
      }
      if (is_unsigned) text_append(out, "U");
      return true;
    }
    case 'A': {
      ++*p;
      int32_t count = read_count(p);
      if (count < 0 || static_cast<size_t>(count) > std::strlen(*p)) return false;
      // The counted text is the name of an object or function. When it does not demangle it is
      // shown as written, so that this alone does not end the list.
      char *demangled = legacy_demangle_nested(*p, static_cast<size_t>(count), state->options);
      text_append(out, "&");
      if (demangled != nullptr)
        text_append(out, demangled);
      else
        text_append(out, *p, static_cast<size_t>(count));
      std::free(demangled);
      *p += count;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// Appends a class name of the given length and moves the input past it. The template arguments
// either follow the name after an 'X' or lie inside its length behind a marker. The text must be
// readable at name + length, since that character is examined.
void read_template_class_name(legacy_demangle_state *state, const char **mangled, size_t length,
                              legacy_text *result) {
  const char *name = *mangled;
  const char *end = name + length;
  const char *anchor = nullptr;
  const char *arguments = nullptr;
  if (style_hp(state) && *end == 'X') {
    const char *open = static_cast<const char *>(std::memchr(name, '<', length));
    text_append(result, name, static_cast<size_t>((open != nullptr ? open : end) - name));
    if (state->template_start == -1) state->template_start = static_cast<int32_t>(result->length);
    text_append(result, "<");
    const char *p = end + 1;
    demangle_options saved = state->options;
    // Parameter lists are switched on while the arguments are read, whatever the caller asked for,
    // and the saved options are put back afterwards.
    state->options |= DEMANGLE_PARAMS;
    bool first = true;
    // The list ends at a '_', at the end of the input, at an argument that cannot be read or when
    // the budget is spent. The arguments read so far are kept and the bracket is closed in each
    // case.
    while (*p != '\0' && *p != '_' && legacy_charge(1)) {
      legacy_text argument{};
      bool ok = read_hp_template_argument(state, &p, &argument);
      if (ok) {
        if (!first) text_append(result, ",");
        text_append(result, &argument);
        first = false;
      }
      text_release(&argument);
      if (!ok) break;
    }
    state->options = saved;
    text_append(result, ">");
    if (*p == '_') ++p;
    *mangled = p;
    return;
  }
  if (find_template_marker(state, name, end, &anchor, &arguments)) {
    text_append(result, name, static_cast<size_t>(anchor - name));
    if (state->template_start == -1) state->template_start = static_cast<int32_t>(result->length);
    text_append(result, "<");
    demangle_options saved = state->options;
    state->options |= DEMANGLE_PARAMS;
    const char *p = arguments;
    bool complete = true;
    while (p < end) {
      const char *before = p;
      legacy_text argument{};
      bool ok = legacy_charge(1) && read_arm_template_argument(state, &p, &argument);
      // An argument that consumes no input would keep this loop at the same place forever, so it
      // is treated like one that cannot be read.
      if (ok && p != before) {
        text_append(result, &argument);
        text_append(result, ",");
      }
      text_release(&argument);
      if (!ok || p == before) {
        complete = false;
        break;
      }
    }
    state->options = saved;
    // An argument that cannot be read leaves the input at the name.
    if (!complete) return;
    text_truncate(result, result->length - 1);
    text_append(result, ">");
    *mangled = end;
    return;
  }
  if (anonymous_namespace_name(name, length)) {
    text_append(result, "{anonymous}");
  } else {
    // Offset 0 records that the name has no template arguments, which read_tail_class takes to
    // mean the full name. A value set earlier is kept.
    if (state->template_start == -1) state->template_start = 0;
    text_append(result, name, length);
  }
  *mangled = end;
}

bool read_class_name(legacy_demangle_state *state, const char **mangled, legacy_text *result) {
  int32_t count = read_count(mangled);
  // Checking the count against the remaining text keeps name + length on or before the terminator,
  // as read_template_class_name requires.
  if (count < 0 || static_cast<size_t>(count) > std::strlen(*mangled)) return false;
  read_template_class_name(state, mangled, static_cast<size_t>(count), result);
  return true;
}

namespace {

// Builds the full name in whole and keeps the last component apart in last, because a constructor
// or destructor repeats it. Anything but a leading 'K' is taken as the 'Q' form, so callers must
// have checked the first character.
bool read_qualified_body(legacy_demangle_state *state, const char **mangled, legacy_text *result,
                         bool is_function_name, bool append) {
  int32_t slot = legacy_reserve_b(state);
  legacy_text whole{};
  legacy_text last{};
  int32_t components = 0;
  bool ok = true;
  if (**mangled == 'K') {
    ++*mangled;
    int32_t index = read_count_with_underscores(mangled);
    // A reference must point at an entry already remembered. It leaves components at 0, so the
    // loop below is skipped.
    if (index < 0 || index >= state->k_count)
      ok = false;
    else
      text_append(&whole, state->k_table[index]);
  } else {
    // One digit gives the number of components, with an optional '_' after it: "Q23Foo3Bar" and
    // "Q2_3Foo3Bar" both have two. Longer numbers are written after "Q_". A zero is refused.
    char count = (*mangled)[1];
    if (count >= '1' && count <= '9') {
      components = count - '0';
      if ((*mangled)[2] == '_') ++*mangled;
      *mangled += 2;
    } else if (count == '_') {
      ++*mangled;
      components = read_count_with_underscores(mangled);
      if (components < 0) ok = false;
    } else {
      ok = false;
    }
  }
  // Every component takes at least one character.
  if (ok && static_cast<size_t>(components) > std::strlen(*mangled)) ok = false;
  while (ok && components-- > 0) {
    if (!legacy_charge(1)) {
      ok = false;
      break;
    }
    bool remember = true;
    text_truncate(&last, 0);
    if (**mangled == '_') ++*mangled;
    if (**mangled == 't') {
      ok = read_template(state, mangled, &whole, &last, true, false);
    } else if (**mangled == 'K') {
      ++*mangled;
      int32_t index = read_count_with_underscores(mangled);
      if (index < 0 || index >= state->k_count)
        ok = false;
      else
        text_append(&whole, state->k_table[index]);
      // This text came from the table, so it is not entered there again, which would shift the
      // numbers of later entries.
      remember = false;
    } else if (style_edg(state)) {
      int32_t length = read_count(mangled);
      if (length < 0 || static_cast<size_t>(length) > std::strlen(*mangled)) {
        ok = false;
      } else {
        // In this style a component may itself be a mangled name, such as a template class, so it
        // is demangled on its own and shown as written if that fails.
        char *demangled = legacy_demangle_nested(*mangled, static_cast<size_t>(length), state->options);
        if (demangled != nullptr)
          text_append(&whole, demangled);
        else
          text_append(&whole, *mangled, static_cast<size_t>(length));
        std::free(demangled);
        *mangled += length;
      }
    } else {
      ok = read_type(state, mangled, &last) != TYPE_KIND_NONE;
      if (ok) text_append(&whole, &last);
    }
    if (!ok) break;
    // Each prefix is remembered before its separator is added, so "Q23Foo3Bar" enters "Foo" and
    // then "Foo::Bar".
    if (remember) legacy_remember_k(state, &whole);
    // The loop test has already lowered components, so it now counts those still to come, and the
    // last one gets no separator.
    if (components > 0) text_append(&whole, scope_separator(state));
  }
  if (ok) {
    legacy_remember_b(state, &whole, slot);
    if (is_function_name && ((state->constructor_count & 1) != 0 || (state->destructor_count & 1) != 0)) {
      text_append(&whole, scope_separator(state));
      if ((state->destructor_count & 1) != 0) text_append(&whole, "~");
      text_append(&whole, &last);
    }
    if (append) {
      text_append(result, &whole);
    } else {
      // When result already holds the function name, the scope goes in front of it: "f" becomes
      // "Foo::Bar::f". With an empty result no separator is left hanging at the end.
      if (!text_empty(result)) text_append(&whole, scope_separator(state));
      text_prepend(result, &whole);
    }
  }
  text_release(&whole);
  text_release(&last);
  return ok;
}

}  // namespace

// The depth guard sits in this wrapper so that one legacy_leave matches the legacy_enter however
// the body ends. Qualified names can nest through template arguments, and too deep a nesting is
// reported as a failure.
bool read_qualified(legacy_demangle_state *state, const char **mangled, legacy_text *result, bool is_function_name,
                    bool append) {
  if (!legacy_enter()) return false;
  bool ok = read_qualified_body(state, mangled, result, is_function_name, append);
  legacy_leave();
  return ok;
}

// Runs the special forms, the prefix and the tail in turn. It returns a string that the caller
// must free, or nullptr for a null or empty name, one that cannot be read or a spent budget. It
// can be entered again with the same state, as for a thunk, so the outer counters are saved and
// put back.
char *demangle_legacy(legacy_demangle_state *state, const char *mangled) {
  legacy_start_if_outermost();
  uint32_t saved_constructor = state->constructor_count;
  uint32_t saved_destructor = state->destructor_count;
  uint32_t saved_static = state->static_member;
  uint32_t saved_qualifiers = state->member_qualifiers;
  state->constructor_count = 0;
  state->destructor_count = 0;
  state->member_qualifiers = 0;
  state->import_stub = 0;
  char *demangled = nullptr;
  if (mangled != nullptr && *mangled != '\0' && legacy_enter()) {
    legacy_text result{};
    const char *m = mangled;
    bool ok = false;
    if (style_auto(state) || style_wox(state)) ok = read_special_forms(state, &m, &result);
    if (!ok) ok = read_prefix(state, &m, &result);
    // Some forms use up the whole input in the earlier steps. Running read_tail on an empty rest
    // would add an argument list to things that are not functions, such as virtual tables.
    if (ok && *m != '\0') ok = read_tail(state, &m, &result);
    if (state->constructor_count == 2) {
      text_prepend(&result, "global constructors keyed to ");
      state->constructor_count = 0;
    } else if (state->destructor_count == 2) {
      text_prepend(&result, "global destructors keyed to ");
    } else if (state->import_stub != 0) {
      text_prepend(&result, "import stub for ");
    }
    // This must run on success and on failure, so that types and template arguments of this name
    // cannot be referred to by the next one. The result has its own buffer and is not affected.
    release_run_data(state);
    if (ok && !legacy_exhausted())
      demangled = text_take(&result);
    else
      text_release(&result);
    legacy_leave();
  }
  state->constructor_count = saved_constructor;
  state->destructor_count = saved_destructor;
  state->static_member = saved_static;
  state->member_qualifiers = saved_qualifiers;
  return demangled;
}

// Works on the bare function name, without a separator or tail. It uses a fresh state of its own,
// so remembered types from other names play no part. The caller frees the returned string; nullptr
// means that the name is null, is no operator, or could not be read within the budget.
char *legacy_operator_text(const char *operator_function_name, demangle_options options) {
  if (operator_function_name == nullptr) return nullptr;
  legacy_start_if_outermost();
  legacy_demangle_state state{};
  state.options = options;
  legacy_text text{};
  bool ok = operator_from_name(&state, operator_function_name, std::strlen(operator_function_name), &text);
  legacy_release_state(&state);
  if (!ok || legacy_exhausted()) {
    text_release(&text);
    return nullptr;
  }
  return text_take(&text);
}
