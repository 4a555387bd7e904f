// The type operations of the stabs writer: each pushes the text of one type
// onto the writer's stack, combining the texts it pops, and hands out type
// numbers once per built-in type, modified target and class.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quarrix/stabs_writer/stabs_writer_internal.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"

namespace {

// Composes type descriptions on the writer's stack: an operation pops the texts of its parts,
// joins them and pushes the result, so the part pushed last comes off first. A text either refers
// to a number, as "5", or defines one, as "5=...". The definition flag moves up with the text, so
// that modify_type knows when a cached number must not replace it. Numbers come from one counter
// and are remembered by built-in type, modified target, class id, enum tag and typedef name.
// Structs and classes collect members in their stack entry until the end operation joins them.
int64_t take_number(stabs_writer_state *w) { return w->next_type_number++; }

// Grows a cache (10 entries first, then doubling) to cover `index`.
void grow_cache(stabs_type_cache *cache, uint64_t index) {
  if (index < cache->length) return;
  // Doubling goes on until the index fits: a cache of 10 asked for index 25 grows to 40.
  uint64_t length = cache->length == 0 ? 10 : cache->length;
  while (length <= index) length *= 2;
  cache->numbers =
      static_cast<int64_t *>(realloc_or_exit(cache->numbers, length * sizeof(int64_t)));
  // realloc leaves the new part unset, and modify_type takes a 0 there as no number yet.
  memset(cache->numbers + cache->length, 0, (length - cache->length) * sizeof(int64_t));
  cache->length = length;
}

// Finds the number of a class by its id, taking a new one on first mention, so a reference that
// comes before the definition shares its number. DEBUG_KIND_ILLEGAL is how stab_start_struct_type
// says that it is defining the class: *size is then stored. With another kind *size is filled in,
// and is 0 while the class has no definition yet.
int64_t struct_number(stabs_writer_state *w, const char *tag, uint32_t id, debug_kind kind,
                      uint32_t *size) {
  if (id >= w->struct_types_length) {
    uint64_t length = w->struct_types_length == 0 ? 10 : w->struct_types_length;
    while (length <= id) length *= 2;
    w->struct_types = static_cast<stabs_struct_slot *>(
        realloc_or_exit(w->struct_types, length * sizeof(stabs_struct_slot)));
    memset(w->struct_types + w->struct_types_length, 0,
           (length - w->struct_types_length) * sizeof(stabs_struct_slot));
    w->struct_types_length = length;
  }
  // Bound only after the table has grown, since growing may move the slots.
  stabs_struct_slot &slot = w->struct_types[id];
  if (slot.index == 0) {
    slot.index = take_number(w);
    slot.tag = tag;
    slot.kind = kind;
  }
  if (kind == DEBUG_KIND_ILLEGAL) {
    slot.kind = kind;
    slot.size = *size;
  } else {
    *size = slot.size;
  }
  return slot.index;
}

// Puts a modifier in front of the top type. When the target has a number and a cache is given, the
// result gets a number too: for target 1 with 7 as the next number, the first pointer reads "7=*1"
// and later ones just "7".
bool modify_type(stabs_writer_state *w, char modifier, uint32_t size, stabs_type_cache *cache,
                 const char *operation) {
  stabs_type_entry *top = stab_top_type(w, operation);
  int64_t target = top->index;
  bool definition = top->definition;
  // No number to look up by: index 0 means the text has none and the bool types are negative. The
  // result is spelled out in full and gets index 0 as well, so a pointer to a const type is not
  // cached either.
  if (target <= 0 || cache == nullptr) {
    char *text = stab_pop_type(w, operation);
    char *modified = stabs_text("%c%s", modifier, text);
    free(text);
    return stabs_push_type_text(w, modified, 0, definition, size);
  }
  // Must come before the reference below is taken, since growing may move the numbers.
  grow_cache(cache, static_cast<uint64_t>(target));
  int64_t &cached = cache->numbers[target];
  // A text that defines its target has to reach the output, or the target's number would stay
  // undefined. The cached number is then passed over, and a new one replaces it.
  if (cached > 0 && !definition) {
    free(stab_pop_type(w, operation));
    return stabs_push_type_number(w, cached, size);
  }
  int64_t number = take_number(w);
  char *text = stab_pop_type(w, operation);
  char *modified = stabs_text("%" PRId64 "=%c%s", number, modifier, text);
  free(text);
  cached = number;
  return stabs_push_type_text(w, modified, number, true, size);
}

// "%ld=" with a new number, or nothing.
std::string new_number_prefix(stabs_writer_state *w, bool wanted, int64_t *number) {
  *number = 0;
  // Leaves *number at 0, which callers push as the index of a type without a number.
  if (!wanted) return "";
  *number = take_number(w);
  // The "@S;" attribute marks a string type, so number 12 gives the prefix "12=@S;".
  return std::to_string(*number) + "=@S;";
}

// Adds the popped entry's flag to *definition without clearing it, so a caller with several
// operands ends up with true if one of them defines a number.
char *pop_with_flag(stabs_writer_state *w, const char *operation, bool *definition,
                    uint32_t *size = nullptr) {
  stabs_type_entry *top = stab_top_type(w, operation);
  *definition = *definition || top->definition;
  // Read before the pop, which frees the entry.
  if (size != nullptr) *size = top->size;
  return stab_pop_type(w, operation);
}

// Frees `old` and returns the joined text, so callers store the result back in its place. A null
// `old` counts as empty, which is how the first method text starts.
char *append_text(char *old, const char *more) {
  char *joined = stabs_text("%s%s", old != nullptr ? old : "", more);
  free(old);
  return joined;
}

// Non-null fields are the mark of a struct being built. Callers pop the member's type first, so
// that the struct is on top again.
stabs_type_entry *struct_entry(stabs_writer_state *w, const char *operation) {
  stabs_type_entry *top = stab_top_type(w, operation);
  stabs_check(top->fields != nullptr, "info->type_stack->fields != NULL", operation);
  return top;
}

// Methods spell out public as '2', where stabs_visibility_code leaves it out for fields.
char method_visibility(debug_member_visibility visibility) {
  if (visibility == DEBUG_VISIBILITY_PRIVATE) return '0';
  if (visibility == DEBUG_VISIBILITY_PROTECTED) return '1';
  return '2';
}

// Appends one overload to the class's methods. The stack holds the method type on top, below it
// the context type when contextp is set, and then the class. A public const method of type 12
// gives "12:physname;2B.", and a virtual one with offset 3 and context 5 ends in "*3;5;".
bool class_method_var(stabs_writer_state *w, const char *physname,
                      debug_member_visibility visibility, bool staticp, bool constp,
                      bool volatilep, int64_t voffset, bool contextp) {
  const char *operation = "stab_class_method_var";
  bool definition = false;
  char *type = pop_with_flag(w, operation, &definition);
  char *context = contextp ? pop_with_flag(w, operation, &definition) : nullptr;
  stabs_type_entry *top = stab_top_type(w, operation);
  // stab_class_start_method must have opened the method's name first.
  stabs_check(top->methods != nullptr, "info->type_stack->methods != NULL", operation);
  char qualifier = constp ? (volatilep ? 'D' : 'B') : (volatilep ? 'C' : 'A');
  char kind = staticp ? '?' : (contextp ? '*' : '.');
  char *part = stabs_text("%s:%s;%c%c%c", type, physname, method_visibility(visibility),
                          qualifier, kind);
  top->methods = append_text(top->methods, part);
  free(part);
  if (contextp) {
    part = stabs_text("%" PRId64 ";%s;", voffset, context);
    top->methods = append_text(top->methods, part);
    free(part);
  }
  // The class text now contains the number's definition, so the class entry has to carry the flag.
  if (definition) top->definition = true;
  free(type);
  free(context);
  return true;
}

}  // namespace

// Reuses void when it has a number. Otherwise it defines a number in the same way but does not
// record it, so each call before the first stab_void_type takes another one.
bool stab_empty_type(void *p) {
  stabs_writer_state *w = stabs_state(p);
  if (w->void_type != 0) return stabs_push_type_number(w, w->void_type, 0);
  int64_t n = take_number(w);
  return stabs_push_type_text(w, stabs_text("%" PRId64 "=%" PRId64, n, n), n, false, 0);
}

bool stab_void_type(void *p) {
  stabs_writer_state *w = stabs_state(p);
  if (w->void_type != 0) return stabs_push_type_number(w, w->void_type, 0);
  // A type defined as itself, such as "3=3", is how stabs writes void.
  int64_t n = take_number(w);
  w->void_type = n;
  return stabs_push_type_text(w, stabs_text("%" PRId64 "=%" PRId64, n, n), n, true, 0);
}

// Describes an integer as a range over itself: a signed 4-byte type with number 5 reads
// "5=r5;-2147483648;2147483647;". Later uses push only the number.
bool stab_int_type(void *p, uint32_t size, bool is_unsigned) {
  stabs_writer_state *w = stabs_state(p);
  if (size == 0 || size > 8) {
    tool_nonfatal("stab_int_type: bad size %u", size);
    return false;
  }
  int64_t &cached = (is_unsigned ? w->unsigned_integer_types : w->signed_integer_types)[size - 1];
  if (cached != 0) return stabs_push_type_number(w, cached, size);
  int64_t n = take_number(w);
  cached = n;
  std::string text = std::to_string(n) + "=r" + std::to_string(n) + ";";
  if (is_unsigned) {
    text += "0;";
    // Shifting a 64-bit value by 64 is undefined, so the 8-byte upper bound is written as -1, all
    // bits set. For 2 bytes the shift gives 65535.
    text += size == 8 ? std::string("-1;") : std::to_string((uint64_t{1} << (8 * size)) - 1) + ";";
  } else {
    int64_t high = size == 8 ? INT64_MAX : (int64_t{1} << (8 * size - 1)) - 1;
    // -high - 1 reaches the lowest value without overflowing, even for 8 bytes.
    text += std::to_string(-high - 1) + ";" + std::to_string(high) + ";";
  }
  return stabs_push_type_text(w, strdup_or_exit(text.c_str()), n, true, size);
}

bool stab_float_type(void *p, uint32_t size) {
  stabs_writer_state *w = stabs_state(p);
  // float_types has 16 slots. Other sizes are still written, but with a new number on each use.
  bool cacheable = size > 0 && size <= 16;
  if (cacheable && w->float_types[size - 1] != 0)
    return stabs_push_type_number(w, w->float_types[size - 1], size);
  // A float is a range over the 4-byte int with its size as the lower bound and 0 as the upper. If
  // int has no number yet, its definition is nested in this text. With int as 1 and 9 next, a
  // known int and 8 bytes give "9=r1;8;0;".
  if (!stab_int_type(w, 4, false)) return false;
  char *int_text = stab_pop_type(w, "stab_float_type");
  int64_t n = take_number(w);
  if (cacheable) w->float_types[size - 1] = n;
  char *text = stabs_text("%" PRId64 "=r%s;%u;0;", n, int_text, size);
  free(int_text);
  return stabs_push_type_text(w, text, n, true, size);
}

// A range over itself with the size of one part as lower bound: size 8 with number 4 reads
// "4=r4;8;0;". The pushed size is 16, for both parts.
bool stab_complex_type(void *p, uint32_t size) {
  stabs_writer_state *w = stabs_state(p);
  int64_t n = take_number(w);
  return stabs_push_type_text(w, stabs_text("%" PRId64 "=r%" PRId64 ";%u;0;", n, n, size), n,
                              true, 2 * size);
}

bool stab_bool_type(void *p, uint32_t size) {
  // Negative numbers are types that stabs predefines, so no definition is written and the counter
  // does not move. Sizes other than 1, 2 and 8 share -16.
  int64_t number = size == 1 ? -21 : size == 2 ? -22 : size == 8 ? -33 : -16;
  return stabs_push_type_number(stabs_state(p), number, size);
}

bool stab_enum_type(void *p, const char *tag, const char **names, int64_t *values) {
  stabs_writer_state *w = stabs_state(p);
  if (tag == nullptr) tag = "";
  // Without names there is only a tag to go by, so the text is a cross reference to an enum of
  // that tag.
  if (names == nullptr)
    return stabs_push_type_text(w, stabs_text("xe%s:", tag), 0, false, 4);
  std::string text = "e";
  for (size_t i = 0; names[i] != nullptr; i++)
    text += std::string(names[i]) + ":" + std::to_string(values[i]) + ",";
  text += ";";
  // An enum without a tag stays inline, as in "eRED:0,BLUE:1,;", and gets no number.
  if (*tag == '\0') return stabs_push_type_text(w, strdup_or_exit(text.c_str()), 0, false, 4);
  // A tagged enum is written at once as its own entry, such as "color:T7=eRED:0,BLUE:1,;". Only
  // the number is then pushed, as a plain reference.
  int64_t n = take_number(w);
  char *entry = stabs_text("%s:T%" PRId64 "=%s", tag, n, text.c_str());
  bool ok = stabs_write_entry(w, N_LSYM, 0, 0, entry);
  free(entry);
  if (!ok) return false;
  auto *known = reinterpret_cast<stabs_string_entry *>(
      zob_hash_find(&w->enum_numbers, tag, true, false));
  if (known == nullptr) {
    tool_nonfatal("string_hash_lookup failed: %s", zob_error_message(zob_get_error()));
    return false;
  }
  // Lets stab_tag_type refer to the enum by number from now on.
  known->index = static_cast<uint64_t>(n);
  return stabs_push_type_number(w, n, 4);
}

bool stab_pointer_type(void *p) {
  stabs_writer_state *w = stabs_state(p);
  return modify_type(w, '*', 4, &w->pointer_types, "stab_pointer_type");
}

// The arguments lie above the return type. Their types have no place in a stabs function type, so
// they are popped and dropped, and 'f' is put on the return type that is left.
bool stab_function_type(void *p, int argcount, bool) {
  stabs_writer_state *w = stabs_state(p);
  for (int i = 0; i < argcount; i++) {
    bool definition = stab_top_type(w, "stab_function_type")->definition;
    char *text = stab_pop_type(w, "stab_function_type");
    // Dropping a text that defines a number would leave later uses of it undefined, so it goes out
    // as a typedef with an empty name.
    if (definition) {
      // Keeps the numbers the argument defines defined.
      char *entry = stabs_text(":t%s", text);
      bool ok = stabs_write_entry(w, N_LSYM, 0, 0, entry);
      free(entry);
      if (!ok) {
        free(text);
        return false;
      }
    }
    free(text);
  }
  return modify_type(w, 'f', 0, &w->function_types, "stab_function_type");
}

bool stab_reference_type(void *p) {
  stabs_writer_state *w = stabs_state(p);
  return modify_type(w, '&', 4, &w->reference_types, "stab_reference_type");
}

// Takes its size from the base type: the range 0 to 9 over type 1 reads "r1;0;9;".
bool stab_range_type(void *p, int64_t lower, int64_t upper) {
  stabs_writer_state *w = stabs_state(p);
  bool definition = false;
  uint32_t size;
  char *base = pop_with_flag(w, "stab_range_type", &definition, &size);
  char *text = stabs_text("r%s;%" PRId64 ";%" PRId64 ";", base, lower, upper);
  free(base);
  return stabs_push_type_text(w, text, 0, definition, size);
}

bool stab_array_type(void *p, int64_t lower, int64_t upper, bool stringp) {
  stabs_writer_state *w = stabs_state(p);
  bool definition = false;
  uint32_t element_size;
  // The index type was pushed last, so it comes off before the element type.
  char *index = pop_with_flag(w, "stab_array_type", &definition);
  char *element = pop_with_flag(w, "stab_array_type", &definition, &element_size);
  int64_t number;
  std::string text = new_number_prefix(w, stringp, &number);
  // A string array has just taken a number of its own, so its text is a definition whatever its
  // parts are.
  if (stringp) definition = true;
  text += "ar" + std::string(index) + ";" + std::to_string(lower) + ";" + std::to_string(upper) +
          ";" + element;
  free(index);
  free(element);
  uint32_t size = 0;
  // Ten elements of 4 bytes, bounds 0 to 9, give 40. Bounds that run backwards leave the size at
  // 0, which stab_struct_field treats as unknown.
  if (upper >= lower)
    size = static_cast<uint32_t>(element_size * (static_cast<uint64_t>(upper - lower) + 1));
  return stabs_push_type_text(w, strdup_or_exit(text.c_str()), number, definition, size);
}

bool stab_set_type(void *p, bool bitstringp) {
  stabs_writer_state *w = stabs_state(p);
  bool definition = false;
  char *element = pop_with_flag(w, "stab_set_type", &definition);
  int64_t number;
  std::string text = new_number_prefix(w, bitstringp, &number);
  // As for string arrays, the new number makes the text a definition.
  if (bitstringp) definition = true;
  text += "S" + std::string(element);
  free(element);
  return stabs_push_type_text(w, strdup_or_exit(text.c_str()), number, definition, 0);
}

bool stab_offset_type(void *p) {
  stabs_writer_state *w = stabs_state(p);
  bool definition = false;
  // The member type is on top and the base type below it, but the text names the base first:
  // "@5,1" for member type 1 in class 5.
  char *member = pop_with_flag(w, "stab_offset_type", &definition);
  char *base = pop_with_flag(w, "stab_offset_type", &definition);
  char *text = stabs_text("@%s,%s", base, member);
  free(member);
  free(base);
  return stabs_push_type_text(w, text, 0, definition, 0);
}

// The domain is on top, then the arguments with the last one first, and the return type at the
// bottom. Domain 5, return type 1 and one argument 2 give "#5,1,2,3;" when the closing empty type
// is 3.
bool stab_method_type(void *p, bool domainp, int argcount, bool varargs) {
  stabs_writer_state *w = stabs_state(p);
  const char *operation = "stab_method_type";
  // With no domain on the stack, the empty type is pushed to take its place, so the pop below
  // works for both cases.
  if (!domainp && !stab_empty_type(w)) return false;
  bool definition = false;
  char *domain = pop_with_flag(w, operation, &definition);
  std::vector<char *> args;
  if (argcount > 0) {
    args.resize(static_cast<size_t>(argcount));
    // Filled from the back, so the arguments end up in declaration order.
    for (int i = argcount; i-- > 0;) args[static_cast<size_t>(i)] =
        pop_with_flag(w, operation, &definition);
  }
  // A known and fixed argument list is closed with the empty type. A varargs method leaves it out,
  // as does a negative argcount, which means the arguments are unknown.
  if (argcount >= 0 && !varargs) {
    if (!stab_empty_type(w)) return false;
    args.push_back(pop_with_flag(w, operation, &definition));
  }
  char *return_type = pop_with_flag(w, operation, &definition);
  std::string text = "#" + std::string(domain) + "," + return_type;
  for (char *a : args) {
    text += ",";
    text += a;
    free(a);
  }
  text += ";";
  free(domain);
  free(return_type);
  return stabs_push_type_text(w, strdup_or_exit(text.c_str()), 0, definition, 0);
}

bool stab_const_type(void *p) {
  stabs_writer_state *w = stabs_state(p);
  // The null cache means a const type never gets a number here and is spelled out at each use. The
  // size is passed on, as const does not change it.
  return modify_type(w, 'k', stab_top_type(w, "stab_const_type")->size, nullptr,
                     "stab_const_type");
}

bool stab_volatile_type(void *p) {
  stabs_writer_state *w = stabs_state(p);
  return modify_type(w, 'B', stab_top_type(w, "stab_volatile_type")->size, nullptr,
                     "stab_volatile_type");
}

bool stab_start_struct_type(void *p, const char *tag, uint32_t id, bool structp, uint32_t size) {
  stabs_writer_state *w = stabs_state(p);
  int64_t number = 0;
  std::string text;
  // Id 0 is a struct that cannot be looked up again, so it gets no number and its text starts with
  // the 's' or 'u'.
  if (id != 0) {
    number = struct_number(w, tag, id, DEBUG_KIND_ILLEGAL, &size);
    text = std::to_string(number) + "=";
  }
  text += (structp ? "s" : "u") + std::to_string(size);
  if (!stabs_push_type_text(w, strdup_or_exit(text.c_str()), number, number != 0, size))
    return false;
  // Even an empty text marks the entry as a struct being built; struct_entry stops the program
  // without it.
  w->type_stack->fields = strdup_or_exit("");
  return true;
}

bool stab_struct_field(void *p, const char *name, uint32_t bitpos, uint32_t bitsize,
                       debug_member_visibility visibility) {
  stabs_writer_state *w = stabs_state(p);
  const char *operation = "stab_struct_field";
  bool definition = false;
  uint32_t size;
  // The member's type lies above the struct and must be popped before the struct can be reached.
  char *type = pop_with_flag(w, operation, &definition, &size);
  stabs_type_entry *top = struct_entry(w, operation);
  // A bit size of 0 asks for the whole type: 4 bytes give 32. If the type's size is unknown too, a
  // warning is printed and the field is still written, with size 0.
  if (bitsize == 0) {
    bitsize = size * 8;
    if (bitsize == 0)
      tool_nonfatal("%s: warning: unknown size for field `%s' in struct", w->unit_name, name);
  }
  char *part = stabs_text("%s:%s%s,%u,%u;", name, stabs_visibility_code(visibility), type, bitpos,
                          bitsize);
  top->fields = append_text(top->fields, part);
  free(part);
  free(type);
  // The field's text may define a number, and it is now part of the struct's text.
  if (definition) top->definition = true;
  return true;
}

bool stab_end_struct_type(void *p) {
  stabs_writer_state *w = stabs_state(p);
  stabs_type_entry *top = struct_entry(w, "stab_end_struct_type");
  int64_t number = top->index;
  bool definition = top->definition;
  uint32_t size = top->size;
  char *fields = top->fields;
  // Detached first, because stab_pop_type frees the fields still on the entry.
  top->fields = nullptr;
  char *text = stab_pop_type(w, "stab_end_struct_type");
  // "5=s8" with the fields "x:1,0,32;y:1,32,32;" becomes "5=s8x:1,0,32;y:1,32,32;;".
  char *whole = stabs_text("%s%s;", text, fields);
  free(text);
  free(fields);
  return stabs_push_type_text(w, whole, number, definition, size);
}

bool stab_start_class_type(void *p, const char *tag, uint32_t id, bool structp, uint32_t size,
                           bool vptr, bool ownvptr) {
  stabs_writer_state *w = stabs_state(p);
  const char *operation = "stab_start_class_type";
  bool definition = false;
  char *vptr_base = nullptr;
  // The class that holds the inherited table pointer was pushed before this call, so it has to
  // come off before the new class goes on top.
  if (vptr && !ownvptr) vptr_base = pop_with_flag(w, operation, &definition);
  if (!stab_start_struct_type(w, tag, id, structp, size)) {
    free(vptr_base);
    return false;
  }
  stabs_type_entry *top = w->type_stack;
  if (vptr) {
    if (ownvptr) {
      // A class that has its own table pointer names itself, as in "~%5", so it needs a number and
      // therefore an id other than 0.
      stabs_check(top->index > 0, "info->type_stack->index > 0", operation);
      top->vtable = stabs_text("~%%%" PRId64, top->index);
    } else {
      top->vtable = stabs_text("~%%%s", vptr_base);
      free(vptr_base);
    }
  }
  if (definition) top->definition = true;
  return true;
}

bool stab_class_static_member(void *p, const char *name, const char *physname,
                              debug_member_visibility visibility) {
  stabs_writer_state *w = stabs_state(p);
  const char *operation = "stab_class_static_member";
  bool definition = false;
  char *type = pop_with_flag(w, operation, &definition);
  stabs_type_entry *top = struct_entry(w, operation);
  // A static member has its physical name where a field has position and size:
  // "count:1:physname;".
  char *part = stabs_text("%s:%s%s:%s;", name, stabs_visibility_code(visibility), type, physname);
  top->fields = append_text(top->fields, part);
  free(part);
  free(type);
  if (definition) top->definition = true;
  return true;
}

bool stab_class_baseclass(void *p, uint32_t bitpos, bool is_virtual,
                          debug_member_visibility visibility) {
  stabs_writer_state *w = stabs_state(p);
  const char *operation = "stab_class_baseclass";
  bool definition = false;
  char *type = pop_with_flag(w, operation, &definition);
  stabs_type_entry *top = struct_entry(w, operation);
  char access = visibility == DEBUG_VISIBILITY_PRIVATE     ? '0'
                : visibility == DEBUG_VISIBILITY_PROTECTED ? '1'
                                                           : '2';
  // Virtual flag, access digit and bit position run together: a public, non-virtual base of type 4
  // at bit 64 reads "0264,4;".
  char *text = stabs_text("%c%c%u,%s;", is_virtual ? '1' : '0', access, bitpos, type);
  free(type);
  size_t count = 0;
  while (top->baseclasses != nullptr && top->baseclasses[count] != nullptr) count++;
  // One place for the new text and one for the closing null, which this count and stab_pop_type
  // both stop at.
  top->baseclasses =
      static_cast<char **>(realloc_or_exit(top->baseclasses, (count + 2) * sizeof(char *)));
  top->baseclasses[count] = text;
  top->baseclasses[count + 1] = nullptr;
  if (definition) top->definition = true;
  return true;
}

bool stab_class_start_method(void *p, const char *name) {
  stabs_writer_state *w = stabs_state(p);
  stabs_type_entry *top = stab_top_type(w, "stab_class_start_method");
  // Opens a method name. Its variants are appended after the "::", and stab_class_end_method
  // closes the group with a semicolon.
  char *part = stabs_text("%s::", name);
  top->methods = append_text(top->methods, part);
  free(part);
  return true;
}

bool stab_class_method_variant(void *p, const char *physname, debug_member_visibility visibility,
                               bool constp, bool volatilep, int64_t voffset, bool contextp) {
  return class_method_var(stabs_state(p), physname, visibility, false, constp, volatilep,
                          voffset, contextp);
}

bool stab_class_static_method_variant(void *p, const char *physname,
                                      debug_member_visibility visibility, bool constp,
                                      bool volatilep) {
  // A static method has no table offset and no context type, so nothing but the method type is
  // popped.
  return class_method_var(stabs_state(p), physname, visibility, true, constp, volatilep, 0,
                          false);
}

bool stab_class_end_method(void *p) {
  stabs_writer_state *w = stabs_state(p);
  stabs_type_entry *top = stab_top_type(w, "stab_class_end_method");
  stabs_check(top->methods != nullptr, "info->type_stack->methods != NULL",
              "stab_class_end_method");
  top->methods = append_text(top->methods, ";");
  return true;
}

// Joins the parts in the order stabs expects: header, base classes, fields, methods, a semicolon,
// then the table pointer. A class "5=s8" with one base starts "5=s8!1,020,4;" and may end in
// ";~%5". The entry is rewritten in place, so its number, size and definition flag stay as they
// are.
bool stab_end_class_type(void *p) {
  stabs_writer_state *w = stabs_state(p);
  stabs_type_entry *top = struct_entry(w, "stab_end_class_type");
  std::string text = top->string;
  if (top->baseclasses != nullptr) {
    size_t count = 0;
    while (top->baseclasses[count] != nullptr) count++;
    text += "!" + std::to_string(count) + ",";
    for (size_t i = 0; i < count; i++) {
      text += top->baseclasses[i];
      free(top->baseclasses[i]);
    }
    free(top->baseclasses);
    // The texts and the array are gone, and the null keeps stab_pop_type from freeing them again.
    top->baseclasses = nullptr;
  }
  text += top->fields;
  if (top->methods != nullptr) text += top->methods;
  text += ";";
  if (top->vtable != nullptr) text += top->vtable;
  free(top->string);
  top->string = strdup_or_exit(text.c_str());
  free(top->fields);
  free(top->methods);
  free(top->vtable);
  // Cleared for the same reason; null fields also end the state in which members may be added.
  top->fields = top->methods = top->vtable = nullptr;
  return true;
}

bool stab_typedef_type(void *p, const char *name) {
  stabs_writer_state *w = stabs_state(p);
  auto *entry = reinterpret_cast<stabs_string_entry *>(
      zob_hash_find(&w->typedef_numbers, name, false, false));
  if (entry == nullptr || entry->index == 0 || entry->index == STABS_UNSET) {
    // A typedef named inside its own definition has no number yet.
    tool_nonfatal("stab_typedef_type: typedef %s used before its definition", name);
    return false;
  }
  // The stored size goes along, so a field of this typedef's type can work out its bit size.
  return stabs_push_type_number(w, static_cast<int64_t>(entry->index), entry->size);
}

bool stab_tag_type(void *p, const char *name, uint32_t id, debug_kind kind) {
  stabs_writer_state *w = stabs_state(p);
  if (kind == DEBUG_KIND_ENUM) {
    // Enums have no class id: refer to the number their definition took,
    // or forward to the tag.
    auto *known = reinterpret_cast<stabs_string_entry *>(
        zob_hash_find(&w->enum_numbers, name, false, false));
    if (known != nullptr && known->index != STABS_UNSET)
      return stabs_push_type_number(w, static_cast<int64_t>(known->index), 4);
    return stabs_push_type_text(w, stabs_text("xe%s:", name), 0, false, 4);
  }
  uint32_t size = 0;
  // A class that is not defined yet gets its number here, and its definition takes the same one
  // later. Until then its size is 0.
  int64_t number = struct_number(w, name, id, kind, &size);
  return stabs_push_type_number(w, number, size);
}

bool stab_define_typedef(void *p, const char *name) {
  stabs_writer_state *w = stabs_state(p);
  stabs_type_entry *top = stab_top_type(w, "stab_define_typedef");
  int64_t number = top->index;
  uint32_t size = top->size;
  char *text = stab_pop_type(w, "stab_define_typedef");
  char *entry_text;
  // A type with a number of its own lends it to the typedef: "7=*1" becomes "name:t7=*1". Others
  // take a new number, including the negative built-in types, so "-16" becomes "name:t9=-16" when
  // 9 is next.
  if (number > 0) {
    entry_text = stabs_text("%s:t%s", name, text);
  } else {
    number = take_number(w);
    entry_text = stabs_text("%s:t%" PRId64 "=%s", name, number, text);
  }
  free(text);
  bool ok = stabs_write_entry(w, N_LSYM, 0, 0, entry_text);
  free(entry_text);
  if (!ok) return false;
  auto *entry = reinterpret_cast<stabs_string_entry *>(
      zob_hash_find(&w->typedef_numbers, name, true, false));
  if (entry == nullptr) {
    tool_nonfatal("string_hash_lookup failed: %s", zob_error_message(zob_get_error()));
    return false;
  }
  // Recorded only after the entry is written, so stab_typedef_type does not find a name whose
  // definition failed.
  entry->index = static_cast<uint64_t>(number);
  entry->size = size;
  return true;
}

// Writes the popped text under the tag with the letter 'T': "node:T5=s8...". No new number is
// taken, as the text already holds the one its struct or class was given.
bool stab_define_tag(void *p, const char *name) {
  stabs_writer_state *w = stabs_state(p);
  char *text = stab_pop_type(w, "stab_define_tag");
  char *entry = stabs_text("%s:T%s", name, text);
  free(text);
  bool ok = stabs_write_entry(w, N_LSYM, 0, 0, entry);
  free(entry);
  return ok;
}
