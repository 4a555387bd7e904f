// The tags printer: one tab-separated line per named thing.  It shares the
// C-like printer's stack of type texts; only declarations write lines.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "quarrix/debug_info/debug_print.h"
#include "utility/checked_alloc.h"

namespace {

// Writes debug information as lines in the extended ctags format: name, file, position, then
// key:value fields. Types are mostly built by the pr_ callbacks on the shared stack, while the
// callbacks here pop those texts and print them. An open struct or class is a stack entry holding
// its tag, with the kind word in flavor and the bases in parents. A function reuses the same
// fields between tg_start_function and tg_start_block, which prints its line once the address is
// known. debug_print_all picks one of the two callback tables, runs it and cleans up the stack.
pr_handle *handle(void *p) { return static_cast<pr_handle *>(p); }

const char *tg_visibility_name(debug_member_visibility visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PUBLIC: return "public";
    case DEBUG_VISIBILITY_PROTECTED: return "protected";
    case DEBUG_VISIBILITY_PRIVATE: return "private";
    default: return "/* ignore */";
  }
}

// Only records the visibility; no label is added to the text, because type holds a name here and
// not a body.
void tg_fix_visibility(pr_stack *entry, debug_member_visibility visibility) {
  entry->visibility = visibility;
}

void append_parent(pr_handle *info, const char *text) {
  pr_stack *c = info->stack;
  const char *old = c->parents != nullptr ? c->parents : "";
  // Room for the ", " separator and the terminator. Adding "private B" to "public A" gives "public
  // A, private B"; the first entry gets no separator.
  size_t n = std::strlen(old) + std::strlen(text) + 3;
  char *joined = static_cast<char *>(malloc_or_exit(n));
  std::snprintf(joined, n, "%s%s%s", old, *old != 0 ? ", " : "", text);
  free(c->parents);
  c->parents = joined;
}

// Gives an empty file column while no file has been announced.
const char *file_name(pr_handle *info) { return info->filename != nullptr ? info->filename : ""; }

// Fills the slots for both units and sources in tg_fns, so the file column follows whichever was
// announced last. The name is copied, and debug_print_all frees the final copy.
bool tg_start_compilation_unit(void *p, const char *filename) {
  pr_handle *info = handle(p);
  free(info->filename);
  info->filename = strdup_or_exit(filename);
  return true;
}

bool tg_enum_type(void *p, const char *tag, const char **names, int64_t *values) {
  pr_handle *info = handle(p);
  if (!pr_enum_text(info, tag, names, values)) return false;
  // An unnamed enum gets no line of its own, but its enumerators are still listed, with
  // "enum:unknown". The enum text stays on the stack as a type for what follows.
  if (tag != nullptr)
    std::fprintf(info->f, "%s\t%s\t0;\"\tkind:e\ttype:%s\n", tag, file_name(info), info->stack->type);
  if (names != nullptr)
    for (size_t i = 0; names[i] != nullptr; i++)
      std::fprintf(info->f, "%s\t%s\t0;\"\tkind:g\tenum:%s\tvalue:%ld\n", names[i], file_name(info),
                   tag != nullptr ? tag : "unknown", static_cast<long>(values[i]));
  return true;
}

bool push_tag_name(pr_handle *info, const char *tag, uint32_t id) {
  char *name = pr_tag_name(tag, id);
  bool ok = push_type(info, name);
  free(name);
  return ok;
}

bool tg_start_struct_type(void *p, const char *tag, uint32_t id, bool structp, uint32_t) {
  pr_handle *info = handle(p);
  if (!push_tag_name(info, tag, id)) return false;
  // flavor points to a literal and is never freed. Its first letter serves as the kind, 's' or
  // 'u', and the whole word later becomes the key that names the owner in field lines.
  info->stack->flavor = structp ? "struct" : "union";
  std::fprintf(info->f, "%s\t%s\t0;\"\tkind:%c\n", info->stack->type, file_name(info),
               info->stack->flavor[0]);
  info->stack->visibility = DEBUG_VISIBILITY_PUBLIC;
  return pr_indent(info);
}

bool tg_struct_field(void *p, const char *name, uint32_t, uint32_t,
                     debug_member_visibility visibility) {
  pr_handle *info = handle(p);
  // Popping the field type uncovers the struct entry, whose tag and flavor the line needs.
  char *t = pop_type(info);
  if (t == nullptr) return false;
  pr_check(info->stack != nullptr, "info->stack != ((void *)0)");
  tg_fix_visibility(info->stack, visibility);
  // Unnamed fields get no line, as the name is the first column; their type is still popped and
  // freed.
  if (*name != 0)
    std::fprintf(info->f, "%s\t%s\t0;\"\tkind:m\ttype:%s\t%s:%s\taccess:%s\n", name, file_name(info),
                 t, info->stack->flavor != nullptr ? info->stack->flavor : "", info->stack->type,
                 tg_visibility_name(visibility));
  free(t);
  return true;
}

// The line was written at the start, so this leaves the entry in place as the type for a following
// declaration.
bool tg_end_struct_type(void *p) {
  pr_check(handle(p)->stack != nullptr, "((struct pr_handle *) p)->stack != ((void *)0)");
  return true;
}

bool tg_start_class_type(void *p, const char *tag, uint32_t id, bool structp, uint32_t,
                         bool vptr, bool ownvptr) {
  pr_handle *info = handle(p);
  info->indent += 2;
  char *base = nullptr;
  // A foreign vtable's class type is on top and has to go before the new class entry is pushed.
  if (vptr && !ownvptr && (base = pop_type(info)) == nullptr) return false;
  bool ok = push_tag_name(info, tag, id);
  if (ok) {
    info->stack->flavor = structp ? "class" : "union class";
    // parents collects the base list while the class is open, and pop_type frees it. The class
    // line is written at the end of the class, when the list is complete.
    info->stack->parents = strdup_or_exit("");
    info->stack->num_parents = 0;
    if (vptr) {
      ok = append_type(info, " vtable ") &&
           (ownvptr ? append_type(info, "self ") : append_type(info, base) && append_type(info, " "));
    }
    info->stack->visibility = DEBUG_VISIBILITY_PRIVATE;
  }
  free(base);
  return ok;
}

bool tg_class_static_member(void *p, const char *name, const char *,
                            debug_member_visibility visibility) {
  pr_handle *info = handle(p);
  pr_check(info->stack != nullptr && info->stack->next != nullptr, "info->stack->next != ((void *)0)");
  // Three extra bytes hold "::" and the terminator. Member n of class C with type "int32" gets the
  // text "static int32 C::n".
  size_t n = std::strlen(info->stack->next->type) + std::strlen(name) + 3;
  char *full = static_cast<char *>(malloc_or_exit(n));
  std::snprintf(full, n, "%s::%s", info->stack->next->type, name);
  bool ok = substitute_type(info, full) && prepend_type(info, "static ");
  free(full);
  if (!ok) return false;
  char *t = pop_type(info);
  if (t == nullptr) return false;
  tg_fix_visibility(info->stack, visibility);
  std::fprintf(info->f, "%s\t%s\t0;\"\tkind:x\ttype:%s\tclass:%s\taccess:%s\n", name, file_name(info),
               t, info->stack->type, tg_visibility_name(visibility));
  free(t);
  return true;
}

bool tg_class_baseclass(void *p, uint32_t, bool is_virtual, debug_member_visibility visibility) {
  pr_handle *info = handle(p);
  // The base type is popped first because append_parent works on the top entry, which must be the
  // class.
  char *t = pop_type(info);
  if (t == nullptr) return false;
  pr_check(info->stack != nullptr, "info->stack != ((void *)0)");
  const char *name = std::strncmp(t, "class ", 6) == 0 ? t + 6 : t;
  const char *word = pr_base_visibility_word(visibility);
  // The 9 covers "virtual " with its eight characters and the terminator. A private virtual base
  // "class B" becomes "private virtual B".
  size_t n = std::strlen(word) + std::strlen(name) + 9;
  char *text = static_cast<char *>(malloc_or_exit(n));
  std::snprintf(text, n, "%s%s%s", word, is_virtual ? "virtual " : "", name);
  append_parent(info, text);
  info->stack->num_parents++;
  free(text);
  free(t);
  return true;
}

// Pops the method text (and the context below it) after naming it.
bool pop_method(pr_handle *info, bool constp, bool volatilep, bool contextp, bool is_static,
                char **method) {
  pr_check(info->stack != nullptr && info->stack->next != nullptr, "info->stack->next != ((void *)0)");
  if (volatilep && !append_type(info, " volatile")) return false;
  if (constp && !append_type(info, " const")) return false;
  if (is_static && !prepend_type(info, "static ")) return false;
  // The class entry with the method name lies one below the method type, or two below when a
  // context type sits between them.
  pr_stack *owner = contextp ? info->stack->next->next : info->stack->next;
  pr_check(owner != nullptr && owner->method != nullptr, "info->stack->next->method != ((void *)0)");
  if (!substitute_type(info, owner->method)) return false;
  *method = pop_type(info);
  // The context type is not shown in tags, but it must leave the stack so that the class is on top
  // for the callers.
  if (contextp) free(pop_type(info));
  return *method != nullptr;
}

bool tg_class_method_variant(void *p, const char *, debug_member_visibility visibility,
                             bool constp, bool volatilep, int64_t, bool contextp) {
  pr_handle *info = handle(p);
  char *method = nullptr;
  // On success the class entry is on top, which is why the line below can take the method name and
  // the class from info->stack.
  if (!pop_method(info, constp, volatilep, contextp, false, &method)) return false;
  tg_fix_visibility(info->stack, visibility);
  std::fprintf(info->f, "%s\t%s\t0;\"\tkind:p\ttype:%s\tclass:%s\n", info->stack->method,
               file_name(info), method, info->stack->type);
  free(method);
  return true;
}

bool tg_class_static_method_variant(void *p, const char *, debug_member_visibility visibility,
                                    bool constp, bool volatilep) {
  pr_handle *info = handle(p);
  char *method = nullptr;
  // Static methods have no context entry, so the class is expected directly below the method type.
  if (!pop_method(info, constp, volatilep, false, true, &method)) return false;
  tg_fix_visibility(info->stack, visibility);
  std::fprintf(info->f, "%s\t%s\t0;\"\tkind:p\ttype:%s\tclass:%s\taccess:%s\n", info->stack->method,
               file_name(info), method, info->stack->type, tg_visibility_name(visibility));
  free(method);
  return true;
}

bool tg_end_class_type(void *p) {
  pr_handle *info = handle(p);
  pr_check(info->stack != nullptr, "info->stack != ((void *)0)");
  std::fprintf(info->f, "%s\t%s\t0;\"\tkind:c\ttype:%s", info->stack->type, file_name(info),
               info->stack->flavor != nullptr ? info->stack->flavor : "");
  // num_parents decides whether there is a list to show; parents itself is an empty string, not
  // null, for a class without bases.
  if (info->stack->num_parents > 0) std::fprintf(info->f, "\tinherits:%s", info->stack->parents);
  std::fputc('\n', info->f);
  return true;
}

// Unlike pr_tag_type, this adds no id comment. The text stays "class C", which pr_method_type can
// then shorten to "C" as a domain.
bool tg_tag_type(void *p, const char *name, uint32_t id, debug_kind kind) {
  pr_handle *info = handle(p);
  char *tag = pr_tag_name(name, id);
  size_t n = std::strlen(pr_kind_word(kind)) + std::strlen(tag) + 1;
  char *text = static_cast<char *>(malloc_or_exit(n));
  std::snprintf(text, n, "%s%s", pr_kind_word(kind), tag);
  bool ok = push_type(info, text);
  free(text);
  free(tag);
  return ok;
}

bool tg_define_typedef(void *p, const char *name) {
  pr_handle *info = handle(p);
  // The type is popped without filling in the name, since the name has its own column.
  char *t = pop_type(info);
  if (t == nullptr) return false;
  std::fprintf(info->f, "%s\t%s\t0;\"\tkind:t\ttype:%s\n", name, file_name(info), t);
  free(t);
  return true;
}

// The line for the type was written while it was being defined, so the text is simply dropped to
// keep the stack balanced.
bool tg_define_tag(void *p, const char *) {
  free(pop_type(handle(p)));
  return true;
}

bool tg_int_constant(void *p, const char *name, uint64_t value) {
  pr_handle *info = handle(p);
  pr_print_indent(info);
  std::fprintf(info->f, "%s\t%s\t0;\"\tkind:v\ttype:const int\tvalue:%ld\n", name, file_name(info),
               static_cast<long>(value));
  return true;
}

bool tg_float_constant(void *p, const char *name, double value) {
  pr_handle *info = handle(p);
  pr_print_indent(info);
  std::fprintf(info->f, "%s\t%s\t0;\"\tkind:v\ttype:const double\tvalue:%g\n", name,
               file_name(info), value);
  return true;
}

bool tg_typed_constant(void *p, const char *name, uint64_t value) {
  pr_handle *info = handle(p);
  char *t = pop_type(info);
  if (t == nullptr) return false;
  pr_print_indent(info);
  std::fprintf(info->f, "%s\t%s\t0;\"\tkind:v\ttype:const %s\tvalue:%ld\n", name, file_name(info),
               t, static_cast<long>(value));
  free(t);
  return true;
}

// Gives null when no demangler is set; callers then use the raw name. Otherwise the caller owns
// and frees the result.
char *demangled_name(pr_handle *info, const char *name) {
  if (info->demangler == nullptr) return nullptr;
  return info->demangler(info->abfd, name, DEMANGLE_PARAMS | DEMANGLE_ANSI);
}

bool tg_variable(void *p, const char *name, debug_variable_kind kind, uint64_t) {
  pr_handle *info = handle(p);
  char *t = pop_type(info);
  if (t == nullptr) return false;
  char *demangled = demangled_name(info, name);
  const char *shown = name;
  char *class_part = nullptr;
  if (demangled != nullptr) {
    // Splits at the first "::" inside the demangled buffer: "C::count" gives class "C" and name
    // "count". Both parts point into that buffer, so it is freed only after the line is written.
    if (char *sep = std::strstr(demangled, "::")) {
      *sep = 0;
      class_part = demangled;
      shown = sep + 2;
    } else {
      shown = demangled;
    }
  }
  std::fprintf(info->f, "%s\t%s\t0;\"\tkind:v\ttype:%s", shown, file_name(info), t);
  if (kind == DEBUG_VARIABLE_STATIC || kind == DEBUG_VARIABLE_LOCAL_STATIC)
    std::fputs("\tfile:", info->f);
  else if (kind == DEBUG_VARIABLE_REGISTER)
    std::fputs("\tregister:", info->f);
  if (class_part != nullptr) std::fprintf(info->f, "\tclass:%s", class_part);
  std::fputc('\n', info->f);
  free(demangled);
  free(t);
  return true;
}

// Returns a heap copy up to the first '(', so "f(int)" gives "f"; a text without one is copied
// whole.
char *cut_at_paren(const char *text) {
  const char *paren = std::strchr(text, '(');
  size_t n = paren != nullptr ? static_cast<size_t>(paren - text) : std::strlen(text);
  char *out = static_cast<char *>(malloc_or_exit(n + 1));
  std::memcpy(out, text, n);
  out[n] = 0;
  return out;
}

// Keeps the function in the return type's stack entry until tg_start_block: type grows into the
// signature, parents holds the name to print, and flavor is non-null for a static function. method
// is null for a raw name, empty for a demangled name without a class, and otherwise the class.
bool tg_start_function(void *p, const char *name, bool global) {
  pr_handle *info = handle(p);
  pr_check(info->stack != nullptr, "info->stack != ((void *)0)");
  info->stack->flavor = global ? nullptr : "static";
  char *demangled = demangled_name(info, name);
  if (!substitute_type(info, demangled != nullptr ? demangled : name)) {
    free(demangled);
    return false;
  }
  pr_stack *entry = info->stack;
  // A class defined as the return type already holds its inherits list.
  free(entry->parents);
  entry->parents = nullptr;
  if (demangled != nullptr) {
    if (char *sep = std::strstr(demangled, "::")) {
      // The class part lives as long as the entry: it is the method field.
      char *class_part = static_cast<char *>(malloc_or_exit(static_cast<size_t>(sep - demangled) + 1));
      std::memcpy(class_part, demangled, static_cast<size_t>(sep - demangled));
      class_part[sep - demangled] = 0;
      entry->method = class_part;
      // For "C::f(int)" method is "C" and parents is "f", while the type text has the full
      // demangled name with its parameters.
      entry->parents = cut_at_paren(sep + 2);
    } else {
      entry->method = strdup_or_exit("");
      entry->parents = cut_at_paren(demangled);
    }
    // The negative count tells debug_print_all to free method if the function never reaches its
    // first block.
    entry->num_parents = -1;  // the method text is owned by the entry
    free(demangled);
  } else {
    entry->parents = strdup_or_exit(name);
    // A raw name brings no parameter list, so one is opened here; tg_function_parameter fills it
    // and tg_start_block closes it.
    if (!append_type(info, "(")) return false;
  }
  info->parameter = 1;
  return true;
}

bool tg_function_parameter(void *p, const char *name, debug_parameter_kind kind, uint64_t) {
  pr_handle *info = handle(p);
  if ((kind == DEBUG_PARAM_REFERENCE || kind == DEBUG_PARAM_REFERENCE_REGISTER) &&
      !pr_reference_type(p))
    return false;
  if (!substitute_type(info, name)) return false;
  char *t = pop_type(info);
  if (t == nullptr) return false;
  pr_check(info->stack != nullptr, "info->stack != ((void *)0)");
  bool ok = true;
  // A demangled name already shows its parameters, so the popped text is dropped. For a raw name
  // it is added to the function entry, which is on top again after the pop.
  if (info->stack->method == nullptr) {
    if (info->parameter != 1) ok = append_type(info, ", ");
    if (ok && (kind == DEBUG_PARAM_REGISTER || kind == DEBUG_PARAM_REFERENCE_REGISTER))
      ok = append_type(info, "register ");
    if (ok) ok = append_type(info, t);
  }
  free(t);
  info->parameter++;
  return ok;
}

// Carries the address into the section walk and the result back out; line has meaning only when
// found is true.
struct line_lookup {
  pr_handle *info;
  uint64_t address;
  bool found;
  uint32_t line;
};

void tg_locate_address_in_section(zob *z, zob_section *section, void *argument) {
  auto *lookup = static_cast<line_lookup *>(argument);
  // The callback has no return value to end the walk with, so found turns the remaining calls into
  // no-ops. Sections without SEC_ALLOC take no memory at run time and are skipped.
  if (lookup->found || (section->flags & SEC_ALLOC) == 0) return;
  // The first test keeps the unsigned subtraction from wrapping, and comparing the offset avoids
  // computing vma + size, which could overflow. With vma 0x1000 and size 0x200, address 0x1100
  // passes with offset 0x100.
  if (lookup->address < section->vma || lookup->address - section->vma >= section->size) return;
  const char *file = nullptr;
  const char *function = nullptr;
  uint32_t line = 0;
  if (z->target->find_nearest_line(z, section, lookup->info->syms, lookup->address - section->vma,
                                   &file, &function, &line)) {
    lookup->found = true;
    lookup->line = line;
  }
}

bool tg_start_block(void *p, uint64_t address) {
  pr_handle *info = handle(p);
  // Only the first block after a function start writes a line; for nested blocks the counter is
  // already 0.
  if (info->parameter <= 0) return true;
  info->parameter = 0;
  pr_check(info->stack != nullptr, "info->stack != ((void *)0)");
  pr_stack *entry = info->stack;
  std::fprintf(info->f, "%s\t%s\t", entry->parents != nullptr ? entry->parents : "", file_name(info));
  line_lookup lookup{info, address, false, 0};
  if (info->abfd != nullptr) zob_map_over_sections(info->abfd, tg_locate_address_in_section, &lookup);
  if (lookup.found)
    std::fprintf(info->f, "%u", lookup.line);
  else
    std::fputs("??", info->f);
  bool demangled = entry->method != nullptr;
  // Closes the list opened for a raw name; a demangled signature has its own closing parenthesis.
  if (!demangled && !append_type(info, ")")) return false;
  bool member = demangled && entry->method[0] != 0;
  bool is_static = entry->flavor != nullptr;
  // Ownership of the class text moves from the entry to this local. It is saved with the flags
  // before pop_type frees the entry, and it is needed until the line is finished.
  char *class_part = demangled ? const_cast<char *>(entry->method) : nullptr;
  entry->method = nullptr;
  char *t = pop_type(info);
  // A non-empty class part makes the function a member, kind 'm' with a class field; otherwise the
  // kind is 'f'.
  std::fprintf(info->f, ";\"\tkind:%c\ttype:%s", member ? 'm' : 'f', t);
  if (is_static) std::fputs("\tfile:", info->f);
  if (member) std::fprintf(info->f, "\tclass:%s", class_part);
  std::fputc('\n', info->f);
  free(class_part);
  free(t);
  return true;
}

bool tg_end_block(void *, uint64_t) { return true; }
bool tg_lineno(void *, const char *, uint64_t, uint64_t) { return true; }

}  // namespace

// Filled by position in the same order as pr_fns. The pr_ entries build types or track method
// names without printing, which lets both printers share them.
const debug_writer_ops tg_fns = {
    tg_start_compilation_unit, tg_start_compilation_unit, pr_empty_type, pr_void_type,
    pr_int_type, pr_float_type, pr_complex_type, pr_bool_type, tg_enum_type, pr_pointer_type,
    pr_function_type, pr_reference_type, pr_range_type, pr_array_type, pr_set_type,
    pr_offset_type, pr_method_type, pr_const_type, pr_volatile_type, tg_start_struct_type,
    tg_struct_field, tg_end_struct_type, tg_start_class_type, tg_class_static_member,
    tg_class_baseclass, pr_class_start_method, tg_class_method_variant,
    tg_class_static_method_variant, pr_class_end_method, tg_end_class_type, pr_typedef_type,
    tg_tag_type, tg_define_typedef, tg_define_tag, tg_int_constant, tg_float_constant,
    tg_typed_constant, tg_variable, tg_start_function, tg_function_parameter, tg_start_block,
    tg_end_block, pr_end_function, tg_lineno,
};

// Runs one printer over the debug information and returns whether the writing succeeded. The
// handle lives on this function's own stack and starts zeroed, so there is no type, file or indent
// at first.
bool debug_print_all(std::FILE *stream, debug_info_handle *info, zob *z, zob_symbol **symbols,
                     debug_demangle_fn demangler, bool as_tags) {
  pr_handle h{};
  h.f = stream;
  h.abfd = z;
  h.syms = symbols;
  h.demangler = demangler;
  if (as_tags) {
    // The header declares the tags unsorted, as lines are written in the order in which the
    // callbacks arrive.
    std::fputs("!_TAG_FILE_FORMAT\t2\t/extended format/\n", stream);
    std::fputs("!_TAG_FILE_SORTED\t0\t/0=unsorted, 1=sorted/\n", stream);
    std::fputs("!_TAG_PROGRAM_AUTHOR\t" DEBUG_TAGS_AUTHORS "\t//\n", stream);
    std::fputs("!_TAG_PROGRAM_NAME\tostrel\t/From Wox Quarrix/\n", stream);
  }
  bool ok = debug_write_all(info, as_tags ? &tg_fns : &pr_fns, &h);
  // Frees types still on the stack, for example after a callback failed. method is freed only
  // where num_parents is negative, since elsewhere it is a borrowed name; this must happen before
  // pop_type releases the entry.
  while (h.stack != nullptr) {
    if (h.stack->num_parents < 0) free(const_cast<char *>(h.stack->method));
    free(pop_type(&h));
  }
  free(h.filename);
  return ok;
}
