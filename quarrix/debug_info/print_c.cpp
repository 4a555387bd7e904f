// The C-like printer: types are built as texts on a stack, with "|" marking
// where a declarator goes, and declarations print finished texts.
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "quarrix/debug_info/debug_print.h"
#include "utility/checked_alloc.h"

namespace {

// Turns a run of debug-info callbacks into C-like declarations. Type callbacks push a heap text on
// info->stack or rewrite the one on top, where a '|' marks the spot for the next declarator part
// or the name. Declaration callbacks put the name there, pop the text and print it to info->f. A
// struct or class body grows as one text on the stack; each member is built above it and then
// folded in. The callbacks share info->indent, which sets the blanks that end an open body, and
// info->parameter, which tells whether a function header is still open.
pr_handle *handle(void *p) { return static_cast<pr_handle *>(p); }

// Returns a new heap string that the caller frees; neither input is freed. The second copy takes
// lb + 1 bytes so that it brings the terminator along.
char *join(const char *a, const char *b) {
  size_t la = std::strlen(a), lb = std::strlen(b);
  char *out = static_cast<char *>(malloc_or_exit(la + lb + 1));
  std::memcpy(out, a, la);
  std::memcpy(out + la, b, lb + 1);
  return out;
}

// The attribute lets the compiler check the arguments against the format. The result is a heap
// string owned by the caller.
char *format_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *format_text(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *out = nullptr;
  // On failure vasprintf leaves out undefined, which is why its return value is tested and not the
  // pointer.
  if (vasprintf(&out, format, args) < 0) alloc_failed(std::strlen(format));
  va_end(args);
  return out;
}

// Takes ownership of text: push_type stores its own copy, so the argument is freed whether or not
// the push succeeds. Callers must not touch text afterwards.
bool push_owned(pr_handle *info, char *text) {
  bool ok = push_type(info, text);
  free(text);
  return ok;
}

// Same ownership rule as push_owned: append_type joins into a new string, so text is freed on
// success and on failure.
bool append_owned(pr_handle *info, char *text) {
  bool ok = append_type(info, text);
  free(text);
  return ok;
}

const char *visibility_word(debug_member_visibility visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PUBLIC: return "public";
    case DEBUG_VISIBILITY_PROTECTED: return "protected";
    case DEBUG_VISIBILITY_PRIVATE: return "private";
    default: return "/* ignore */";
  }
}

// The words end in a blank so that a tag can follow directly; an unlisted kind gives an empty
// string and thus a bare tag.
const char *kind_word(debug_kind kind) {
  switch (kind) {
    case DEBUG_KIND_STRUCT: return "struct ";
    case DEBUG_KIND_UNION: return "union ";
    case DEBUG_KIND_CLASS: return "class ";
    case DEBUG_KIND_UNION_CLASS: return "union class ";
    case DEBUG_KIND_ENUM: return "enum ";
    default: return "";
  }
}

// Writes a label such as "public:" into the body on top of the stack when the visibility changes.
// The body must be on top and must end in its indentation blanks, so the finished member line has
// to be popped first.
bool pr_fix_visibility(pr_handle *info, debug_member_visibility visibility) {
  pr_check(info->stack != nullptr, "info->stack != ((void *)0)");
  if (info->stack->visibility == visibility) return true;
  char *t = info->stack->type;
  size_t len = std::strlen(t);
  pr_check(len > 0 && t[len - 1] == ' ', "t[len - 1] == ' '");
  // Dropping one blank puts the label one column left of the members. With an indent of 2, a body
  // ending in "  " becomes " public:" and a newline, followed by two fresh blanks.
  t[len - 1] = 0;
  info->stack->visibility = visibility;
  return append_type(info, visibility_word(visibility)) && append_type(info, ":\n") &&
         pr_indent(info);
}

// Pops `count` argument texts (the last on top) and joins them for a
// parameter list.
bool pop_arguments(pr_handle *info, int count, bool varargs, char **out) {
  // A negative count means the parameters are not known. Nothing is popped then, and varargs has
  // no effect.
  if (count < 0) {
    *out = strdup_or_exit("/* unknown */");
    return true;
  }
  // The extra slot keeps the allocation above zero bytes when count is 0. Zeroed slots let the
  // joining loop skip entries that were not reached after a failure.
  char **args = static_cast<char **>(calloc_or_exit(static_cast<size_t>(count) + 1, sizeof(char *)));
  bool ok = true;
  // The last argument is on top, so filling from the highest index down restores the source order.
  // Substituting an empty text removes a leftover mark: "int32 *|" becomes "int32 *".
  for (int i = count - 1; i >= 0 && ok; i--) {
    ok = substitute_type(info, "");
    if (ok) ok = (args[i] = pop_type(info)) != nullptr;
  }
  char *list = strdup_or_exit("");
  // Runs even after a failed pop, since it also frees the texts collected so far. For "int32" and
  // "bool8" with varargs the final list is "int32, bool8, ...".
  for (int i = 0; i < count; i++) {
    if (args[i] == nullptr) continue;
    char *next = format_text("%s%s%s", list, i > 0 ? ", " : "", args[i]);
    free(list);
    list = next;
    free(args[i]);
  }
  free(args);
  if (varargs) {
    char *next = join(list, count == 0 ? "..." : ", ...");
    free(list);
    list = next;
  }
  *out = list;
  return ok;
}

// Pops the member line on top and appends it to the body below it.
bool add_member_line(pr_handle *info, debug_member_visibility visibility) {
  char *line = pop_type(info);
  if (line == nullptr) return false;
  bool ok = pr_fix_visibility(info, visibility) && append_type(info, line);
  free(line);
  return ok;
}

// Closes the comment of a member line and adds the next line's indentation. The body therefore
// ends in blanks again, as pr_fix_visibility and pr_end_struct_type require.
bool end_member_line(pr_handle *info) { return append_type(info, " */\n") && pr_indent(info); }

// The size is in bytes: 4 gives "float", 8 gives "double", and another size is spelled in bits, so
// 10 gives "float80".
char *float_text(uint32_t size) {
  if (size == 4) return strdup_or_exit("float");
  if (size == 8) return strdup_or_exit("double");
  return format_text("float%d", static_cast<int>(size * 8));
}

// Returns a heap copy in both cases, so callers can free it without asking which one they got. A
// null tag with id 7 gives "%anon7".
char *anon_or_tag(const char *tag, uint32_t id) {
  return tag != nullptr ? strdup_or_exit(tag) : format_text("%%anon%u", id);
}

// "class C" and "union class C" become "C" when the name holds no blank.
char *short_domain(char *domain) {
  for (const char *prefix : {"class ", "union class "}) {
    size_t n = std::strlen(prefix);
    if (std::strncmp(domain, prefix, n) == 0 && std::strchr(domain + n, ' ') == nullptr) {
      char *name = strdup_or_exit(domain + n);
      free(domain);
      return name;
    }
  }
  return domain;
}

const char *base_visibility_word(debug_member_visibility visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PUBLIC: return "public ";
    case DEBUG_VISIBILITY_PROTECTED: return "protected ";
    case DEBUG_VISIBILITY_PRIVATE: return "private ";
    default: return "/* unknown visibility */ ";
  }
}

}  // namespace

// The indent must be back at 0, meaning that the blocks and bodies opened for the previous unit
// have been closed.
bool pr_start_compilation_unit(void *p, const char *filename) {
  pr_handle *info = handle(p);
  pr_check(info->indent == 0, "info->indent == 0");
  std::fprintf(info->f, "%s:\n", filename);
  return true;
}

bool pr_start_source(void *p, const char *filename) {
  pr_handle *info = handle(p);
  pr_check(info->indent == 0, "info->indent == 0");
  std::fprintf(info->f, " %s:\n", filename);
  return true;
}

bool pr_empty_type(void *p) { return push_type(handle(p), "<undefined>"); }
bool pr_void_type(void *p) { return push_type(handle(p), "void"); }

// Sizes come in bytes and are shown in bits: size 4 with is_unsigned set gives "uint32".
bool pr_int_type(void *p, uint32_t size, bool is_unsigned) {
  return push_owned(handle(p), format_text("%sint%d", is_unsigned ? "u" : "", static_cast<int>(size * 8)));
}

bool pr_float_type(void *p, uint32_t size) { return push_owned(handle(p), float_text(size)); }

bool pr_complex_type(void *p, uint32_t size) {
  char *f = float_text(size);
  bool ok = push_owned(handle(p), join("complex ", f));
  free(f);
  return ok;
}

bool pr_bool_type(void *p, uint32_t size) {
  return push_owned(handle(p), format_text("bool%d", static_cast<int>(size * 8)));
}

bool pr_enum_type(void *p, const char *tag, const char **names, int64_t *values) {
  return pr_enum_text(handle(p), tag, names, values);
}

// Rewrites the pointed-to type on top of the stack. "int32" becomes "int32 *|", ready for a name
// or a further declarator.
bool pr_pointer_type(void *p) {
  pr_handle *info = handle(p);
  pr_check(info->stack != nullptr, "info->stack != ((void *)0)");
  const char *bar = std::strchr(info->stack->type, '|');
  // An array suffix binds tighter than '*', so a mark right before '[' needs parentheses. "int32
  // |[10]" becomes "int32 (*|)[10]", a pointer to an array, where "int32 *|[10]" would read as an
  // array of pointers.
  return substitute_type(info, bar != nullptr && bar[1] == '[' ? "(*|)" : "*|");
}

// Expects the return type below the arguments, with the last argument on top. Popping the
// arguments uncovers the return type, which is then rewritten: "void" with one "int32" becomes
// "void (|) (int32)", and a later pointer makes it "void (*|) (int32)".
bool pr_function_type(void *p, int argcount, bool varargs) {
  pr_handle *info = handle(p);
  char *args = nullptr;
  if (!pop_arguments(info, argcount, varargs, &args)) {
    free(args);
    return false;
  }
  char *text = format_text("(|) (%s)", args);
  free(args);
  bool ok = substitute_type(info, text);
  free(text);
  return ok;
}

// Replaces the base type on top by a range text, for example "range (int32):0:9" for bounds 0 and
// 9.
bool pr_range_type(void *p, int64_t lower, int64_t upper) {
  pr_handle *info = handle(p);
  if (!substitute_type(info, "")) return false;
  char *t = pop_type(info);
  if (t == nullptr) return false;
  char *text = format_text("range (%s):%" PRId64 ":%" PRId64, t, lower, upper);
  free(t);
  return push_owned(info, text);
}

// Expects the index type on top and the element type below it. The index type is popped first so
// that the bounds go into the element type.
bool pr_array_type(void *p, int64_t lower, int64_t upper, bool stringp) {
  pr_handle *info = handle(p);
  char *range = pop_type(info);
  if (range == nullptr) return false;
  char *bounds;
  // Bounds 0 to 9 give "[10]", bounds 0 to -1 give "[]" for an unknown length, and a nonzero lower
  // bound shows both ends, as in "[1:10]".
  if (lower != 0)
    bounds = format_text("|[%" PRId64 ":%" PRId64 "]", lower, upper);
  else if (upper == -1)
    bounds = strdup_or_exit("|[]");
  else
    bounds = format_text("|[%" PRId64 "]", upper + 1);
  bool ok = substitute_type(info, bounds);
  free(bounds);
  // The index type is shown after the bounds unless its text is exactly "int"; an index of "uint8"
  // on ten elements ends in "[10]:uint8".
  if (ok && std::strcmp(range, "int") != 0) ok = append_type(info, ":") && append_type(info, range);
  free(range);
  if (ok && stringp) ok = append_type(info, " /* string */");
  return ok;
}

bool pr_set_type(void *p, bool bitstringp) {
  pr_handle *info = handle(p);
  if (!substitute_type(info, "")) return false;
  char *t = pop_type(info);
  if (t == nullptr) return false;
  char *text = format_text("set { %s }", t);
  free(t);
  return push_owned(info, text) && (!bitstringp || append_type(info, "/* bitstring */"));
}

// Pops the member type from the top, then the class type below it, and pushes one combined text.
// "int32" over "class C" gives "int32 class C::|", where a pointer mark or a name can follow.
bool pr_offset_type(void *p) {
  pr_handle *info = handle(p);
  if (!substitute_type(info, "")) return false;
  char *member = pop_type(info);
  if (member == nullptr) return false;
  bool ok = substitute_type(info, "");
  char *base = ok ? pop_type(info) : nullptr;
  if (base == nullptr) {
    free(member);
    return false;
  }
  char *text = format_text("%s %s::|", member, base);
  free(member);
  free(base);
  return push_owned(info, text);
}

// The stack holds, from the top down, the domain if domainp is set, the arguments, and the return
// type. They are popped in that order, and the return type is rewritten in place: "int32" in
// domain "class C" without arguments becomes "int32 C::| ()".
bool pr_method_type(void *p, bool domainp, int argcount, bool varargs) {
  pr_handle *info = handle(p);
  char *domain = nullptr;
  if (domainp) {
    if (!substitute_type(info, "")) return false;
    domain = pop_type(info);
    if (domain == nullptr) return false;
    domain = short_domain(domain);
  }
  char *args = nullptr;
  bool ok = pop_arguments(info, argcount, varargs, &args);
  char *text = format_text("%s::| (%s)", domain != nullptr ? domain : "", args);
  free(domain);
  free(args);
  ok = ok && substitute_type(info, text);
  free(text);
  return ok;
}

// The qualifier goes to the right of what it qualifies: "int32 *|" becomes "int32 *const |", a
// constant pointer, while plain "int32" becomes "int32 const |".
bool pr_const_type(void *p) { return substitute_type(handle(p), "const |"); }
bool pr_volatile_type(void *p) { return substitute_type(handle(p), "volatile |"); }

bool pr_start_struct_type(void *p, const char *tag, uint32_t id, bool structp, uint32_t size) {
  pr_handle *info = handle(p);
  info->indent += 2;
  char *name = anon_or_tag(tag, id);
  char *head = format_text("%s%s {", structp ? "struct " : "union ", name);
  free(name);
  if (!push_owned(info, head)) return false;
  if (tag != nullptr || size != 0) {
    if (!append_type(info, " /*")) return false;
    if (size != 0 && !append_owned(info, format_text(" size %u", size))) return false;
    if (tag != nullptr && !append_owned(info, format_text(" id %u", id))) return false;
    if (!append_type(info, " */")) return false;
  }
  // Struct members are public by default, so a label appears only once a field has another
  // visibility.
  info->stack->visibility = DEBUG_VISIBILITY_PUBLIC;
  return append_type(info, "\n") && pr_indent(info);
}

bool pr_struct_field(void *p, const char *name, uint32_t bitpos, uint32_t bitsize,
                     debug_member_visibility visibility) {
  pr_handle *info = handle(p);
  if (!substitute_type(info, name) || !append_type(info, "; /* ")) return false;
  // A bitsize of 0 means no explicit width, so it is left out of the comment.
  if (bitsize != 0 && !append_owned(info, format_text("bitsize %lu, ", static_cast<unsigned long>(bitsize))))
    return false;
  if (!append_owned(info, format_text("bitpos %lu", static_cast<unsigned long>(bitpos))) ||
      !end_member_line(info))
    return false;
  return add_member_line(info, visibility);
}

// Turns the last two blanks of the indentation into '}'. The body was indented two deeper than its
// surroundings, so the brace lands at the outer level. The text stays on the stack as a finished
// type; this function also ends classes.
bool pr_end_struct_type(void *p) {
  pr_handle *info = handle(p);
  pr_check(info->stack != nullptr, "info->stack != ((void *)0)");
  pr_check(info->indent >= 2, "info->indent >= 2");
  info->indent -= 2;
  char *t = info->stack->type;
  size_t len = std::strlen(t);
  pr_check(len >= 2 && t[len - 2] == ' ' && t[len - 1] == ' ', "s[0] == ' ' && s[1] == ' ' && s[2] == '\\0'");
  t[len - 2] = '}';
  t[len - 1] = 0;
  return true;
}

bool pr_start_class_type(void *p, const char *tag, uint32_t id, bool structp, uint32_t size,
                         bool vptr, bool ownvptr) {
  pr_handle *info = handle(p);
  info->indent += 2;
  char *base = nullptr;
  // When the vtable belongs to another class, that class's type is on top and must be popped
  // before the new body is pushed over it.
  if (vptr && !ownvptr && (base = pop_type(info)) == nullptr) return false;
  char *name = anon_or_tag(tag, id);
  char *head = format_text("%s%s {", structp ? "class " : "union class ", name);
  free(name);
  bool ok = push_owned(info, head);
  if (ok && (vptr || ownvptr || size != 0 || tag != nullptr)) {
    ok = append_type(info, " /*");
    if (ok && size != 0) ok = append_owned(info, format_text(" size %u", size));
    if (ok && vptr) {
      ok = append_type(info, " vtable ");
      if (ok && ownvptr) ok = append_type(info, "self ");
      if (ok && !ownvptr) ok = append_type(info, base) && append_type(info, " ");
    }
    if (ok && tag != nullptr) ok = append_owned(info, format_text(" id %u", id));
    if (ok) ok = append_type(info, " */");
  }
  // base is null unless a foreign vtable was named, and it has been copied into the body by now,
  // so one free serves success and failure.
  free(base);
  if (!ok) return false;
  // Class members are private by default; the first private member therefore gets no label.
  info->stack->visibility = DEBUG_VISIBILITY_PRIVATE;
  return append_type(info, "\n") && pr_indent(info);
}

bool pr_class_static_member(void *p, const char *name, const char *physname,
                            debug_member_visibility visibility) {
  pr_handle *info = handle(p);
  if (!substitute_type(info, name) || !prepend_type(info, "static ") ||
      !append_type(info, "; /* ") || !append_type(info, physname) || !end_member_line(info))
    return false;
  return add_member_line(info, visibility);
}

// Expects the base type on top and the class body below. The base is edited into the head of the
// body, in front of '{', because the body text has been started already.
bool pr_class_baseclass(void *p, uint32_t bitpos, bool is_virtual,
                        debug_member_visibility visibility) {
  pr_handle *info = handle(p);
  pr_check(info->stack != nullptr && info->stack->next != nullptr,
           "info->stack != ((void *)0) && info->stack->next != ((void *)0)");
  if (!substitute_type(info, "")) return false;
  char *t = pop_type(info);
  if (t == nullptr) return false;
  // Drops the keyword so that the list reads "public B" and not "public class B".
  const char *name = std::strncmp(t, "class ", 6) == 0 ? t + 6 : t;
  char *text = format_text("%s%s%s", base_visibility_word(visibility), is_virtual ? "virtual " : "", name);
  free(t);
  if (bitpos != 0) {
    char *more = format_text("%s /* bitpos %lu */", text, static_cast<unsigned long>(bitpos));
    free(text);
    text = more;
  }
  char *body = info->stack->type;
  char *brace = std::strchr(body, '{');
  pr_check(brace != nullptr, "s != ((void *)0)");
  // The brace follows the name and a blank; a colon before them means a
  // base class is listed already.
  size_t before = static_cast<size_t>(brace - body);
  // Cuts before the blank in front of '{'. For "class D {" the brace is at 8 and the cut at 7, so
  // adding "public B" gives "class D : public B {"; a second base is added after a comma.
  size_t name_end = before > 0 ? before - 1 : 0;
  bool listed = std::memchr(body, ':', name_end) != nullptr;
  char *joined = format_text("%.*s%s%s%s", static_cast<int>(name_end), body, listed ? ", " : " : ",
                             text, body + name_end);
  free(text);
  free(info->stack->type);
  info->stack->type = joined;
  return true;
}

// From the top down the stack holds the method type, the context type if contextp is set, and the
// class body, whose method field has the name set by pr_class_start_method. The first two are
// popped so that the body is on top when the line is appended.
bool pr_class_method_variant(void *p, const char *physname, debug_member_visibility visibility,
                             bool constp, bool volatilep, int64_t voffset, bool contextp) {
  pr_handle *info = handle(p);
  pr_check(info->stack != nullptr && info->stack->next != nullptr, "info->stack->next != ((void *)0)");
  // Qualifiers go at the very end, behind the parameter list, while the name is filled in at the
  // mark in the middle.
  if (volatilep && !append_type(info, " volatile")) return false;
  if (constp && !append_type(info, " const")) return false;
  pr_stack *owner = contextp ? info->stack->next->next : info->stack->next;
  pr_check(owner != nullptr && owner->method != nullptr, "info->stack->next->method != ((void *)0)");
  if (!substitute_type(info, owner->method)) return false;
  char *method = pop_type(info);
  if (method == nullptr) return false;
  char *context = nullptr;
  if (contextp && (context = pop_type(info)) == nullptr) {
    free(method);
    return false;
  }
  bool ok = pr_fix_visibility(info, visibility) && append_type(info, method) &&
            append_type(info, " /* ") && append_type(info, physname) && append_type(info, " ");
  if (ok && contextp)
    ok = append_type(info, "context ") && append_type(info, context) && append_type(info, " ");
  // An offset of 0 is shown only together with a context; without one it is taken as no offset.
  if (ok && (contextp || voffset != 0))
    ok = append_owned(info, format_text("voffset %lu", static_cast<unsigned long>(voffset)));
  free(method);
  free(context);
  return ok && append_type(info, " */;\n") && pr_indent(info);
}

bool pr_class_static_method_variant(void *p, const char *physname,
                                    debug_member_visibility visibility, bool constp,
                                    bool volatilep) {
  pr_handle *info = handle(p);
  pr_check(info->stack != nullptr && info->stack->next != nullptr, "info->stack->next != ((void *)0)");
  pr_check(info->stack->next->method != nullptr, "info->stack->next->method != ((void *)0)");
  if (volatilep && !append_type(info, " volatile")) return false;
  if (constp && !append_type(info, " const")) return false;
  // The name comes from the class entry one below, so it has to be filled in before the method
  // type is popped.
  if (!prepend_type(info, "static ") || !substitute_type(info, info->stack->next->method))
    return false;
  char *method = pop_type(info);
  if (method == nullptr) return false;
  bool ok = pr_fix_visibility(info, visibility) && append_type(info, method) &&
            append_type(info, " /* ") && append_type(info, physname) &&
            append_type(info, " */;\n") && pr_indent(info);
  free(method);
  return ok;
}

bool pr_typedef_type(void *p, const char *name) { return push_type(handle(p), name); }

bool pr_tag_type(void *p, const char *name, uint32_t id, debug_kind kind) {
  pr_handle *info = handle(p);
  char *tag = anon_or_tag(name, id);
  char *text = format_text("%s%s", kind_word(kind), tag);
  free(tag);
  if (!push_owned(info, text)) return false;
  // Named tags carry their id in a comment. An unnamed one already has it in "%anon7", and enums
  // are shown without it.
  if (name != nullptr && kind != DEBUG_KIND_ENUM)
    return append_owned(info, format_text(" /* id %u */", id));
  return true;
}

bool pr_define_typedef(void *p, const char *name) {
  pr_handle *info = handle(p);
  if (!substitute_type(info, name)) return false;
  char *t = pop_type(info);
  if (t == nullptr) return false;
  pr_print_indent(info);
  std::fprintf(info->f, "typedef %s;\n", t);
  free(t);
  return true;
}

// The name parameter is ignored because the popped text already contains the tag.
bool pr_define_tag(void *p, const char *) {
  pr_handle *info = handle(p);
  char *t = pop_type(info);
  if (t == nullptr) return false;
  pr_print_indent(info);
  std::fprintf(info->f, "%s;\n", t);
  free(t);
  return true;
}

bool pr_int_constant(void *p, const char *name, uint64_t value) {
  pr_handle *info = handle(p);
  pr_print_indent(info);
  // The value is printed as signed: where long has 64 bits, a value with its 64 bits set shows as
  // -1.
  std::fprintf(info->f, "const int %s = %ld;\n", name, static_cast<long>(value));
  return true;
}

bool pr_float_constant(void *p, const char *name, double value) {
  pr_handle *info = handle(p);
  pr_print_indent(info);
  std::fprintf(info->f, "const double %s = %g;\n", name, value);
  return true;
}

bool pr_typed_constant(void *p, const char *name, uint64_t value) {
  pr_handle *info = handle(p);
  char *t = pop_type(info);
  if (t == nullptr) return false;
  pr_print_indent(info);
  std::fprintf(info->f, "const %s %s = %ld;\n", t, name, static_cast<long>(value));
  free(t);
  return true;
}

bool pr_variable(void *p, const char *name, debug_variable_kind kind, uint64_t value) {
  pr_handle *info = handle(p);
  if (!substitute_type(info, name)) return false;
  char *t = pop_type(info);
  if (t == nullptr) return false;
  pr_print_indent(info);
  if (kind == DEBUG_VARIABLE_STATIC || kind == DEBUG_VARIABLE_LOCAL_STATIC)
    std::fputs("static ", info->f);
  else if (kind == DEBUG_VARIABLE_REGISTER)
    std::fputs("register ", info->f);
  std::fprintf(info->f, "%s /* 0x%lx */;\n", t, static_cast<unsigned long>(value));
  free(t);
  return true;
}

bool pr_start_function(void *p, const char *name, bool global) {
  pr_handle *info = handle(p);
  if (!substitute_type(info, name)) return false;
  char *t = pop_type(info);
  if (t == nullptr) return false;
  pr_print_indent(info);
  if (!global) std::fputs("static ", info->f);
  std::fprintf(info->f, "%s (", t);
  free(t);
  // A value above 0 means the header is open and is the number of the next parameter.
  // pr_function_parameter uses it to place commas, and pr_start_block to close the parenthesis.
  info->parameter = 1;
  return true;
}

bool pr_function_parameter(void *p, const char *name, debug_parameter_kind kind, uint64_t value) {
  pr_handle *info = handle(p);
  // The reference mark must go in before the name fills the spot: "int32" becomes "int32 &|" and
  // then "int32 &x".
  if ((kind == DEBUG_PARAM_REFERENCE || kind == DEBUG_PARAM_REFERENCE_REGISTER) &&
      !pr_reference_type(p))
    return false;
  if (!substitute_type(info, name)) return false;
  char *t = pop_type(info);
  if (t == nullptr) return false;
  if (info->parameter != 1) std::fputs(", ", info->f);
  if (kind == DEBUG_PARAM_REGISTER || kind == DEBUG_PARAM_REFERENCE_REGISTER)
    std::fputs("register ", info->f);
  std::fprintf(info->f, "%s /* 0x%lx */", t, static_cast<unsigned long>(value));
  free(t);
  info->parameter++;
  return true;
}

bool pr_start_block(void *p, uint64_t address) {
  pr_handle *info = handle(p);
  // The first block after a function start closes the header. Resetting the counter keeps nested
  // blocks from printing another parenthesis.
  if (info->parameter > 0) {
    std::fputs(")\n", info->f);
    info->parameter = 0;
  }
  pr_print_indent(info);
  std::fprintf(info->f, "{ /* 0x%lx */\n", static_cast<unsigned long>(address));
  info->indent += 2;
  return true;
}

bool pr_end_block(void *p, uint64_t address) {
  pr_handle *info = handle(p);
  // Lowered before printing so that the closing brace lines up with its opening one.
  info->indent -= 2;
  pr_print_indent(info);
  std::fprintf(info->f, "} /* 0x%lx */\n", static_cast<unsigned long>(address));
  return true;
}

bool pr_lineno(void *p, const char *filename, uint64_t lineno, uint64_t address) {
  pr_handle *info = handle(p);
  pr_print_indent(info);
  std::fprintf(info->f, "/* file %s line %lu addr 0x%lx */\n", filename,
               static_cast<unsigned long>(lineno), static_cast<unsigned long>(address));
  return true;
}

// Stops the program when a stack or text rule is broken. Unlike assert it does not depend on
// NDEBUG, and stdout is flushed first because abort need not do so.
void pr_check(bool condition, const char *check) {
  if (condition) return;
  std::fflush(stdout);
  std::fprintf(stderr, "internal error: assertion failed: %s\n", check);
  std::abort();
}

// Copies text into a new top entry. calloc leaves flavor, method, parents and num_parents zero,
// which the other code relies on as "not set". A null text is refused with false and leaves the
// stack as it was.
bool push_type(pr_handle *info, const char *text) {
  if (text == nullptr) return false;
  pr_stack *entry = static_cast<pr_stack *>(calloc_or_exit(1, sizeof(pr_stack)));
  entry->next = info->stack;
  entry->type = strdup_or_exit(text);
  entry->visibility = DEBUG_VISIBILITY_IGNORE;
  info->stack = entry;
  return true;
}

// Hands the text to the caller, who must free it. The entry and its parents list are freed here,
// but method is not, since it is normally a borrowed pointer.
char *pop_type(pr_handle *info) {
  pr_check(info->stack != nullptr, "info->stack != ((void *)0)");
  pr_stack *top = info->stack;
  info->stack = top->next;
  char *text = top->type;
  free(top->parents);
  free(top);
  return text;
}

bool prepend_type(pr_handle *info, const char *text) {
  pr_check(info->stack != nullptr, "info->stack != ((void *)0)");
  char *joined = join(text, info->stack->type);
  free(info->stack->type);
  info->stack->type = joined;
  return true;
}

bool append_type(pr_handle *info, const char *text) {
  if (text == nullptr) return false;
  pr_check(info->stack != nullptr, "info->stack != ((void *)0)");
  char *joined = join(info->stack->type, text);
  free(info->stack->type);
  info->stack->type = joined;
  return true;
}

// Central step of declarator building: text replaces the first '|' of the top entry, or is added
// at the end if there is none. A text with its own '|' leaves a new mark, so "*|" followed by "p"
// turns "int32" into "int32 *p".
bool substitute_type(pr_handle *info, const char *text) {
  pr_check(info->stack != nullptr, "info->stack != ((void *)0)");
  char *t = info->stack->type;
  if (char *bar = std::strchr(t, '|')) {
    char *joined = format_text("%.*s%s%s", static_cast<int>(bar - t), t, text, bar + 1);
    free(t);
    info->stack->type = joined;
    return true;
  }
  // Parentheses keep a declarator from attaching to the tail of a compound text: "range
  // (int32):0:9" with "*|" becomes "(range (int32):0:9) *|". A plain name has no mark and adds
  // none.
  if (std::strchr(text, '|') != nullptr && (std::strchr(t, '{') != nullptr || std::strchr(t, '(') != nullptr)) {
    if (!prepend_type(info, "(") || !append_type(info, ")")) return false;
  }
  // An empty text adds nothing, not even a blank, so callers can pass "" just to remove a mark.
  if (*text != 0) return append_type(info, " ") && append_type(info, text);
  return true;
}

void pr_print_indent(pr_handle *info) {
  for (unsigned i = 0; i < info->indent; i++) std::fputc(' ', info->f);
}

// Adds the indentation to the text on top of the stack, whereas pr_print_indent writes it straight
// to the output.
bool pr_indent(pr_handle *info) {
  char *spaces = static_cast<char *>(malloc_or_exit(info->indent + 1));
  std::memset(spaces, ' ', info->indent);
  spaces[info->indent] = 0;
  bool ok = append_type(info, spaces);
  free(spaces);
  return ok;
}

// Builds the enum text for both printers. A null names array means the enum is undefined;
// otherwise names ends with a null pointer and values runs parallel to it.
bool pr_enum_text(pr_handle *info, const char *tag, const char **names, int64_t *values) {
  if (!push_type(info, "enum ")) return false;
  if (tag != nullptr && !(append_type(info, tag) && append_type(info, " "))) return false;
  if (!append_type(info, "{ ")) return false;
  if (names == nullptr) {
    if (!append_type(info, "/* undefined */")) return false;
  } else {
    int64_t implicit = 0;
    for (size_t i = 0; names[i] != nullptr; i++) {
      if (i > 0 && !append_type(info, ", ")) return false;
      if (!append_type(info, names[i])) return false;
      // A value is written only where it differs from the one C would assign. Values 0, 1, 5, 6
      // give "A, B, C = 5, D".
      if (values[i] != implicit &&
          !append_owned(info, format_text(" = %ld", static_cast<long>(values[i]))))
        return false;
      implicit = values[i] + 1;
    }
  }
  return append_type(info, " }");
}

bool pr_reference_type(void *p) { return substitute_type(handle(p), "&|"); }

char *pr_tag_name(const char *tag, uint32_t id) { return anon_or_tag(tag, id); }
const char *pr_kind_word(debug_kind kind) { return kind_word(kind); }
const char *pr_base_visibility_word(debug_member_visibility visibility) {
  return base_visibility_word(visibility);
}

bool pr_class_start_method(void *p, const char *name) {
  pr_handle *info = handle(p);
  pr_check(info->stack != nullptr, "info->stack != ((void *)0)");
  // Stores the caller's pointer without a copy, so name must stay valid until pr_class_end_method
  // clears it. The method variants read it from this entry.
  info->stack->method = name;
  return true;
}

bool pr_class_end_method(void *p) {
  handle(p)->stack->method = nullptr;
  return true;
}

bool pr_end_function(void *) { return true; }

// Filled by position, so the order must match the fields of debug_writer_ops. pr_end_struct_type
// is listed twice because it closes structs and classes alike.
const debug_writer_ops pr_fns = {
    pr_start_compilation_unit, pr_start_source, pr_empty_type, pr_void_type, pr_int_type,
    pr_float_type, pr_complex_type, pr_bool_type, pr_enum_type, pr_pointer_type,
    pr_function_type, pr_reference_type, pr_range_type, pr_array_type, pr_set_type,
    pr_offset_type, pr_method_type, pr_const_type, pr_volatile_type, pr_start_struct_type,
    pr_struct_field, pr_end_struct_type, pr_start_class_type, pr_class_static_member,
    pr_class_baseclass, pr_class_start_method, pr_class_method_variant,
    pr_class_static_method_variant, pr_class_end_method, pr_end_struct_type, pr_typedef_type,
    pr_tag_type, pr_define_typedef, pr_define_tag, pr_int_constant, pr_float_constant,
    pr_typed_constant, pr_variable, pr_start_function, pr_function_parameter, pr_start_block,
    pr_end_block, pr_end_function, pr_lineno,
};
