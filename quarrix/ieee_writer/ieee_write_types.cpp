// The IEEE-695 writer's type operations: built-in types, derived types
// defined once per target, enumerations, typedefs and tag references.
#include <cstdio>
#include <cstring>

#include "quarrix/ieee_writer/ieee_writer_internal.h"

namespace {

// Built-in indices of the integer sizes 1, 2, 4, 8 (signed; unsigned is +1).
int int_builtin(uint32_t size) {
  // The -1 below makes ieee_int_type print its message and fail, so no record is written for other
  // sizes.
  switch (size) {
    case 1: return 2;
    case 2: return 4;
    case 4: return 6;
    case 8: return 8;
    default: return -1;
  }
}

// Indices 10 to 13 are those the name table below pairs with "float", "double", "long double" and
// "long long double". Any other size gives -1, which ieee_float_type reports as unsupported.
int float_builtin(uint32_t size) {
  switch (size) {
    case 4: return 10;
    case 8: return 11;
    case 12: return 12;
    case 16: return 13;
    default: return -1;
  }
}

// A built-in type index whose own name a typedef may take.
struct builtin_typedef_name {
  // The index the type on top of the stack has when the typedef is defined; it must match together
  // with the name.
  uint32_t top_index;
  const char *name;
  // The index the typedef is recorded under in place of top_index.
  uint32_t index;
};

// Indices for the same underlying integer repeat a name, so the result does not depend on which
// alias was on top. For example a signed 2-byte integer is pushed as 4, and a typedef "short" for
// it takes 21; a typedef "short int" for 21 then takes 23.
const builtin_typedef_name builtin_typedef_names[] = {
    {1, "void", 1},
    {2, "signed char", 2},
    {19, "signed char", 2},
    {2, "char", 19},
    {19, "char", 19},
    {3, "unsigned char", 3},
    {4, "signed short int", 4},
    {21, "signed short int", 4},
    {23, "signed short int", 4},
    {24, "signed short int", 4},
    {4, "short", 21},
    {21, "short", 21},
    {23, "short", 21},
    {24, "short", 21},
    {4, "short int", 23},
    {21, "short int", 23},
    {23, "short int", 23},
    {24, "short int", 23},
    {4, "signed short", 24},
    {21, "signed short", 24},
    {23, "signed short", 24},
    {24, "signed short", 24},
    {5, "unsigned short int", 5},
    {22, "unsigned short int", 5},
    {5, "short unsigned int", 5},
    {22, "short unsigned int", 5},
    {5, "unsigned short", 22},
    {22, "unsigned short", 22},
    {6, "signed long", 6},
    {16, "signed long", 6},
    {20, "signed long", 6},
    {6, "int", 16},
    {16, "int", 16},
    {20, "int", 16},
    {6, "long", 20},
    {16, "long", 20},
    {20, "long", 20},
    {6, "long int", 20},
    {16, "long int", 20},
    {20, "long int", 20},
    {7, "unsigned long", 7},
    {17, "unsigned long", 7},
    {18, "unsigned long", 7},
    {7, "long unsigned int", 7},
    {17, "long unsigned int", 7},
    {18, "long unsigned int", 7},
    {7, "unsigned", 17},
    {17, "unsigned", 17},
    {18, "unsigned", 17},
    {7, "unsigned int", 18},
    {17, "unsigned int", 18},
    {18, "unsigned int", 18},
    {8, "signed long long", 8},
    {8, "long long int", 8},
    {9, "unsigned long long", 9},
    {9, "long long unsigned int", 9},
    {10, "float", 10},
    {11, "double", 11},
    {12, "long double", 12},
    {13, "long long double", 13},
};

// The built-in index a typedef of `name` for built-in `top` takes, or 0.
uint32_t builtin_typedef_index(uint32_t top, const char *name) {
  for (const builtin_typedef_name &row : builtin_typedef_names)
    if (row.top_index == top && strcmp(row.name, name) == 0) return row.index;
  // No row holds index 0, so 0 can stand for "no match" and ieee_define_typedef then writes an
  // ordinary typedef record.
  return 0;
}

// Compares two null-terminated arrays of strings in order. A null array equals only another null
// array, not an empty one.
bool same_texts(const char **a, const char **b) {
  if (a == nullptr || b == nullptr) return a == b;
  size_t i = 0;
  for (; a[i] != nullptr && b[i] != nullptr; i++)
    if (strcmp(a[i], b[i]) != 0) return false;
  // The loop stops at the end of the shorter array, so both must have ended here; otherwise {"a"}
  // would equal {"a", "b"}.
  return a[i] == nullptr && b[i] == nullptr;
}

// The values carry no terminator of their own: the names array sets their count, so the names must
// be compared first. Once same_texts has succeeded, a null names means that both enumerations have
// no names, and the values are not read.
bool same_enum(const ieee_enum_entry *e, const char **names, int64_t *values) {
  if (!same_texts(e->names, names)) return false;
  if (names == nullptr) return true;
  for (size_t i = 0; names[i] != nullptr; i++)
    if (e->values[i] != values[i]) return false;
  return true;
}

// Two null tags count as the same, which lets ieee_enum_type compare untagged enumerations with
// each other by content.
bool same_tag(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// A qualified form of the top type: 'n' kind, or the remembered index.
bool qualified_type(ieee_writer_state *w, unsigned kind, const char *operation) {
  // The entry is copied before the pop, because its size, signedness and localp are still needed
  // for the qualified type.
  ieee_write_type target = *ieee_top_type(w, operation);
  uint32_t index = ieee_pop_type(w, operation);
  uint32_t *remembered = nullptr;
  // Only a target that is not local has its qualified forms remembered. A local one leaves
  // remembered null and gets a new definition on each call.
  if (!target.localp) {
    ieee_modified_entry *m = ieee_modified_entry_for(w, index);
    remembered = kind == 1 ? &m->const_qualified : &m->volatile_qualified;
    if (*remembered != 0)
      return ieee_push_write_type(w, *remembered, target.size, target.is_unsigned, false);
  }
  // The record is 'n', the kind (1 for const, 2 for volatile) and the index of the unqualified
  // type.
  if (!ieee_open_type_definition(w, nullptr, IEEE_NEW_INDEX, target.size, target.is_unsigned,
                                 target.localp, nullptr) ||
      !ieee_put_number(w, 'n') || !ieee_put_number(w, kind) || !ieee_put_number(w, index))
    return false;
  // Stored only after the whole record has been written, so a failed write leaves 0 and no later
  // call reuses an incomplete definition.
  if (remembered != nullptr) *remembered = w->type_stack->type.index;
  return true;
}

}  // namespace

bool ieee_empty_type(void *p) { return ieee_push_write_type(ieee_state(p), 0, 0, false, false); }

bool ieee_void_type(void *p) { return ieee_push_write_type(ieee_state(p), 1, 0, false, false); }

bool ieee_int_type(void *p, uint32_t size, bool is_unsigned) {
  int index = int_builtin(size);
  if (index < 0) {
    fprintf(stderr, "IEEE unsupported integer type size %u\n", size);
    return false;
  }
  // The unsigned form directly follows the signed one: size 4 gives 6 when signed and 7 when
  // unsigned.
  return ieee_push_write_type(ieee_state(p), static_cast<uint32_t>(index) + (is_unsigned ? 1 : 0),
                              size, is_unsigned, false);
}

bool ieee_float_type(void *p, uint32_t size) {
  int index = float_builtin(size);
  if (index < 0) {
    fprintf(stderr, "IEEE unsupported float type size %u\n", size);
    return false;
  }
  return ieee_push_write_type(ieee_state(p), static_cast<uint32_t>(index), size, false, false);
}

// Pushes a complex type whose parts have the given size, writing its definition on first use and
// pushing the remembered index afterwards.
bool ieee_complex_type(void *p, uint32_t size) {
  ieee_writer_state *w = ieee_state(p);
  char code;
  uint32_t *remembered;
  if (size == 4) {
    code = 'c';
    remembered = &w->complex4_index;
  } else if (size == 8 || size == 12 || size == 16) {
    code = 'd';
    remembered = &w->complex8_index;
  } else {
    fprintf(stderr, "IEEE unsupported complex type size %u\n", size);
    return false;
  }
  // The parameter is the size of one part, so the type takes twice that: size 4 gives a type of 8
  // bytes.
  uint32_t type_size = size * 2;
  if (*remembered != 0) return ieee_push_write_type(w, *remembered, type_size, false, false);
  if (!ieee_open_type_definition(w, nullptr, IEEE_NEW_INDEX, type_size, false, false, nullptr) ||
      !ieee_put_number(w, static_cast<unsigned char>(code)) || !ieee_put_name(w, ""))
    return false;
  *remembered = w->type_stack->type.index;
  return true;
}

// A boolean is written as the unsigned integer of its size, so size 1 gives index 3 and an
// unsupported size fails in ieee_int_type.
bool ieee_bool_type(void *p, uint32_t size) { return ieee_int_type(p, size, true); }

// Looks for an earlier enumeration with this tag before writing. An equal one is reused, one that
// was only referred to is completed under its reserved index, and a different one under the same
// tag makes this definition local.
bool ieee_enum_type(void *p, const char *tag, const char **names, int64_t *values) {
  ieee_writer_state *w = ieee_state(p);
  ieee_enum_entry *declared = nullptr;
  bool localp = false;
  for (ieee_enum_entry *e = w->enum_list; e != nullptr; e = e->next) {
    if (!same_tag(e->tag, tag)) continue;
    // An entry that is not yet defined comes from a reference by tag. Types already written may
    // hold its index, so the definition has to use that same index.
    if (!e->defined) {
      declared = e;
      break;
    }
    if (same_enum(e, names, values)) return ieee_push_write_type(w, e->index, 0, true, false);
    // A tagged enumeration with other contents settles the search. For a null tag it only means
    // that this untagged one differs, and the scan goes on.
    if (tag != nullptr) {
      localp = true;
      break;
    }
  }
  // Values that count up from 0 need not be written. {0, 1, 2} stays simple and uses the 'E'
  // record with names alone, while {1, 2} needs the 'N' record, where each name is followed by its
  // value. No names at all also counts as simple.
  bool simple = true;
  if (names != nullptr)
    for (size_t i = 0; names[i] != nullptr; i++)
      if (values[i] != static_cast<int64_t>(i)) simple = false;
  uint32_t index = declared != nullptr ? declared->index : IEEE_NEW_INDEX;
  if (!ieee_open_type_definition(w, tag, index, 0, true, localp, nullptr)) return false;
  bool ok = simple ? ieee_put_number(w, 'E') && ieee_put_number(w, 4) : ieee_put_number(w, 'N');
  if (names != nullptr)
    for (size_t i = 0; ok && names[i] != nullptr; i++) {
      ok = ieee_put_name(w, names[i]);
      if (ok && !simple) ok = ieee_put_number(w, static_cast<uint64_t>(values[i]));
    }
  if (!ok) return false;
  // A local enumeration stays out of enum_list, so it cannot be matched by a later definition or
  // found by ieee_tag_type.
  if (!localp) {
    ieee_enum_entry *e = declared;
    if (e == nullptr) {
      e = static_cast<ieee_enum_entry *>(ieee_alloc(w, sizeof(ieee_enum_entry)));
      e->index = w->type_stack->type.index;
      e->tag = tag;
      e->next = w->enum_list;
      w->enum_list = e;
    }
    // The arrays are kept by pointer, not copied, and same_enum reads them in later calls; the
    // caller must keep them alive and unchanged until writing ends.
    e->names = names;
    e->values = values;
    e->defined = true;
  }
  return true;
}

bool ieee_pointer_type(void *p) {
  ieee_writer_state *w = ieee_state(p);
  bool localp = ieee_top_type(w, "ieee_pointer_type")->localp;
  uint32_t index = ieee_pop_type(w, "ieee_pointer_type");
  // The pointer to a built-in type below 32 has a fixed index 32 higher and needs no record: int,
  // index 6, gives 38.
  if (index < 32) return ieee_push_write_type(w, index + 32, 0, true, false);
  ieee_modified_entry *m = nullptr;
  if (!localp) {
    m = ieee_modified_entry_for(w, index);
    // A pointer to this type was defined before, so its index is pushed again instead of writing a
    // second 'P' record.
    if (m->pointer != 0) return ieee_push_write_type(w, m->pointer, 4, true, false);
  }
  if (!ieee_open_type_definition(w, nullptr, IEEE_NEW_INDEX, 4, true, localp, nullptr) ||
      !ieee_put_number(w, 'P') || !ieee_put_number(w, index))
    return false;
  if (m != nullptr) m->pointer = w->type_stack->type.index;
  return true;
}

// Expects the arguments on the stack with the last one on top and the return type beneath them. A
// negative argcount means that the arguments are unknown; nothing but the return type is then
// popped.
bool ieee_function_type(void *p, int argcount, bool varargs) {
  ieee_writer_state *w = ieee_state(p);
  bool localp = false;
  std::vector<uint32_t> args(argcount > 0 ? static_cast<size_t>(argcount) : 0);
  // Popping yields the last argument first, so the array is filled from the back to restore
  // declaration order. One local argument is enough to make the function type local.
  for (int i = argcount - 1; i >= 0; i--) {
    if (ieee_top_type(w, "ieee_function_type")->localp) localp = true;
    args[static_cast<size_t>(i)] = ieee_pop_type(w, "ieee_function_type");
  }
  if (ieee_top_type(w, "ieee_function_type")->localp) localp = true;
  uint32_t return_index = ieee_pop_type(w, "ieee_function_type");
  if (argcount < 0) varargs = false;
  ieee_modified_entry *m = nullptr;
  // Only the form with unknown arguments is remembered, since the return type alone identifies it.
  // Functions with a known argument list get a new definition each time.
  if (!localp && argcount < 0) {
    m = ieee_modified_entry_for(w, return_index);
    if (m->function != 0) return ieee_push_write_type(w, m->function, 0, true, false);
  }
  // The definition is collected in its own list and then attached to the stack entry as
  // fn_records, not written straight to a type block.
  ieee_buffer_list records{};
  if (!ieee_open_type_definition(w, nullptr, IEEE_NEW_INDEX, 0, true, localp, &records))
    return false;
  // Unknown arguments are marked by IEEE_NO_ADDRESS in place of a count. A variable list counts as
  // one more argument: two arguments plus varargs write 3, then the two indices, then 33, the
  // index ieee_pointer_type gives a pointer to void (1 + 32).
  uint64_t count = argcount < 0 ? IEEE_NO_ADDRESS
                                : static_cast<uint64_t>(argcount) + (varargs ? 1 : 0);
  bool ok = ieee_put_number(w, 'x') && ieee_put_number(w, 'A') && ieee_put_number(w, 0) &&
            ieee_put_number(w, 0) && ieee_put_number(w, return_index) &&
            ieee_put_number(w, count);
  for (uint32_t arg : args) ok = ok && ieee_put_number(w, arg);
  if (varargs) ok = ok && ieee_put_number(w, 33);
  ok = ok && ieee_put_number(w, 0);
  if (!ok) return false;
  w->type_stack->type.fn_records = records;
  if (m != nullptr) m->function = w->type_stack->type.index;
  return true;
}

// A reference shares the index and record of the plain pointer; only the flag on the stack entry
// tells them apart, so it must be set after the pointer has been pushed.
bool ieee_reference_type(void *p) {
  ieee_writer_state *w = ieee_state(p);
  if (!ieee_pointer_type(p)) return false;
  ieee_top_type(w, "ieee_reference_type")->reference = true;
  return true;
}

bool ieee_range_type(void *p, int64_t lower, int64_t upper) {
  ieee_writer_state *w = ieee_state(p);
  ieee_write_type base = *ieee_top_type(w, "ieee_range_type");
  // The range record holds no index of the base type, only its size and signedness, which were
  // copied above.
  ieee_pop_type_used(w, false, "ieee_range_type");
  return ieee_open_type_definition(w, nullptr, IEEE_NEW_INDEX, base.size, base.is_unsigned,
                                   base.localp, nullptr) &&
         ieee_put_number(w, 'R') && ieee_put_number(w, static_cast<uint64_t>(lower)) &&
         ieee_put_number(w, static_cast<uint64_t>(upper)) &&
         ieee_put_number(w, base.is_unsigned ? 0 : 1) && ieee_put_number(w, base.size);
}

// Expects the index type on top and the element type below it. The index type is dropped, as the
// record names only the element type and the bounds.
bool ieee_array_type(void *p, int64_t lower, int64_t upper, bool) {
  ieee_writer_state *w = ieee_state(p);
  ieee_pop_type_used(w, false, "ieee_array_type");
  ieee_write_type element = *ieee_top_type(w, "ieee_array_type");
  uint32_t index = ieee_pop_type(w, "ieee_array_type");
  uint32_t size = element.size;
  // Bounds 0 and 9 with 4-byte elements give 4 * 10 = 40. When upper is not above lower, the size
  // stays that of one element.
  if (lower < upper)
    size = element.size * static_cast<uint32_t>(upper - lower + 1);
  ieee_modified_entry *m = nullptr;
  if (!element.localp) {
    m = ieee_modified_entry_for(w, index);
    // Both bounds must match for an earlier array of this element type to be reused.
    for (ieee_modified_array *a = m->arrays; a != nullptr; a = a->next)
      if (a->low == lower && a->high == upper)
        return ieee_push_write_type(w, a->index, size, false, false);
  }
  if (!ieee_open_type_definition(w, nullptr, IEEE_NEW_INDEX, size, false, element.localp,
                                 nullptr))
    return false;
  bool ok;
  // An array starting at 0 is written as 'Z' with an element count, so 0 to 9 writes 10; an upper
  // bound of -1 wraps to a count of 0. Other arrays use 'C' with the lower bound and upper + 1, so
  // 1 to 10 writes 1 and 11.
  if (lower == 0)
    ok = ieee_put_number(w, 'Z') && ieee_put_number(w, index) &&
         ieee_put_number(w, static_cast<uint64_t>(upper) + 1);
  else
    ok = ieee_put_number(w, 'C') && ieee_put_number(w, index) &&
         ieee_put_number(w, static_cast<uint64_t>(lower)) &&
         ieee_put_number(w, static_cast<uint64_t>(upper) + 1);
  if (!ok) return false;
  if (m != nullptr) {
    auto *a = static_cast<ieee_modified_array *>(ieee_alloc(w, sizeof(ieee_modified_array)));
    a->index = w->type_stack->type.index;
    a->low = lower;
    a->high = upper;
    a->next = m->arrays;
    m->arrays = a;
  }
  return true;
}

// The flag is ignored. The set takes over localp from its element type, read before the pop
// removes that entry.
bool ieee_set_type(void *p, bool) {
  ieee_writer_state *w = ieee_state(p);
  bool localp = ieee_top_type(w, "ieee_set_type")->localp;
  uint32_t index = ieee_pop_type(w, "ieee_set_type");
  return ieee_open_type_definition(w, nullptr, IEEE_NEW_INDEX, 0, true, localp, nullptr) &&
         ieee_put_number(w, 's') && ieee_put_number(w, 4) && ieee_put_number(w, index);
}

// Drops the two types that describe the offset and stands a 4-byte unsigned integer in their
// place.
bool ieee_offset_type(void *p) {
  ieee_writer_state *w = ieee_state(p);
  ieee_pop_type_used(w, false, "ieee_offset_type");
  ieee_pop_type_used(w, false, "ieee_offset_type");
  return ieee_int_type(p, 4, true);
}

bool ieee_method_type(void *p, bool domainp, int argcount, bool varargs) {
  // The domain type, if present, lies above the arguments and must go first, or ieee_function_type
  // would take it for the last argument.
  if (domainp) ieee_pop_type_used(ieee_state(p), false, "ieee_method_type");
  return ieee_function_type(p, argcount, varargs);
}

bool ieee_const_type(void *p) { return qualified_type(ieee_state(p), 1, "ieee_const_type"); }

bool ieee_volatile_type(void *p) { return qualified_type(ieee_state(p), 2, "ieee_volatile_type"); }

bool ieee_typedef_type(void *p, const char *name) {
  ieee_writer_state *w = ieee_state(p);
  auto *entry =
      reinterpret_cast<ieee_name_hash_entry *>(zob_hash_find(&w->typedef_table, name, false, false));
  // A typedef has to be defined before it is referred to; an unknown name is a failed check, not
  // an ordinary error return.
  ieee_check(entry != nullptr && entry->types != nullptr, "h != NULL", "ieee_typedef_type");
  // New entries go to the front of the list, so this is the latest definition recorded under the
  // name.
  ieee_write_type type = entry->types->type;
  type.fn_records = ieee_buffer_list{};
  // The placeholder is overwritten whole, because the push cannot pass on fields such as the name.
  ieee_push_write_type(w, 0, 0, false, false);
  w->type_stack->type = type;
  return true;
}

// Pushes a type known only by its tag, reserving an index if it has not been seen. Enumerations
// are kept in enum_list by name; other kinds are kept in tag_table, where the id tells apart types
// that share a name.
bool ieee_tag_type(void *p, const char *name, uint32_t id, debug_kind kind) {
  ieee_writer_state *w = ieee_state(p);
  if (kind == DEBUG_KIND_ENUM) {
    ieee_check(name != nullptr, "name != NULL", "ieee_tag_type");
    for (ieee_enum_entry *e = w->enum_list; e != nullptr; e = e->next)
      if (e->tag != nullptr && strcmp(e->tag, name) == 0)
        return ieee_push_write_type(w, e->index, 0, true, false);
    auto *e = static_cast<ieee_enum_entry *>(ieee_alloc(w, sizeof(ieee_enum_entry)));
    e->index = w->next_type_index++;
    e->tag = ieee_copy_text(w, name);
    e->next = w->enum_list;
    w->enum_list = e;
    return ieee_push_write_type(w, e->index, 0, true, false);
  }
  char anonymous[32];
  if (name == nullptr) {
    // Types without a name are filed under one made from their id, such as "__anon7" for id 7.
    snprintf(anonymous, sizeof anonymous, "__anon%u", id);
    name = anonymous;
  }
  ieee_name_hash_entry *h = ieee_find_named(w, &w->tag_table, name);
  bool localp = false;
  for (ieee_named_type_entry *nt = h->types; nt != nullptr; nt = nt->next) {
    if (nt->id == id) {
      ieee_push_write_type(w, 0, 0, false, false);
      w->type_stack->type = nt->type;
      return true;
    }
    // The name already belongs to a different type that is not local, so the new one becomes local
    // unless a matching id turns up further on.
    if (!nt->type.localp) localp = true;
  }
  auto *nt = static_cast<ieee_named_type_entry *>(ieee_alloc(w, sizeof(ieee_named_type_entry)));
  nt->id = id;
  nt->type.index = w->next_type_index++;
  // The table's own string is used because name may point to the buffer above, which ends with
  // this call.
  nt->type.name = h->root.string;
  nt->type.localp = localp;
  nt->kind = kind;
  nt->next = h->types;
  h->types = nt;
  ieee_push_write_type(w, nt->type.index, 0, false, localp);
  w->type_stack->type.name = h->root.string;
  return true;
}

bool ieee_define_typedef(void *p, const char *name) {
  ieee_writer_state *w = ieee_state(p);
  ieee_write_type top = *ieee_top_type(w, "ieee_define_typedef");
  // Some names for a built-in type have a built-in index of their own. In that case the typedef is
  // only entered in the table and no record is written.
  uint32_t builtin = builtin_typedef_index(top.index, name);
  uint32_t index = builtin != 0 ? builtin : top.index;
  ieee_name_hash_entry *h = ieee_find_named(w, &w->typedef_table, name);
  bool localp = false;
  for (ieee_named_type_entry *nt = h->types; nt != nullptr; nt = nt->next) {
    // The same name for the same type is a repeated typedef and only has to be popped. The same
    // name for another type makes the new one local.
    if (nt->type.index == index) {
      if (!nt->type.localp) {
        ieee_pop_type_used(w, false, "ieee_define_typedef");
        return true;
      }
    } else {
      localp = true;
    }
  }
  auto *nt = static_cast<ieee_named_type_entry *>(ieee_alloc(w, sizeof(ieee_named_type_entry)));
  nt->id = index;
  nt->type = top;
  nt->type.index = index;
  nt->type.name = h->root.string;
  nt->type.localp = localp;
  // The table entry must not share record lists or class data with the stack entry it was copied
  // from.
  nt->type.fn_records = ieee_buffer_list{};
  nt->type.strdef = ieee_buffer_list{};
  nt->type.classdef = nullptr;
  nt->kind = DEBUG_KIND_ILLEGAL;
  nt->next = h->types;
  h->types = nt;
  if (builtin != 0) {
    ieee_pop_type_used(w, false, "ieee_define_typedef");
    return true;
  }
  // The underlying type is popped for its index, and opening the definition pushes the typedef
  // itself. The second pop removes that entry, so the call as a whole takes one type off the
  // stack.
  uint32_t old_index = ieee_pop_type(w, "ieee_define_typedef");
  if (!ieee_open_type_definition(w, name, IEEE_NEW_INDEX, top.size, top.is_unsigned, localp,
                                 nullptr) ||
      !ieee_put_number(w, 'T') || !ieee_put_number(w, old_index))
    return false;
  ieee_pop_type(w, "ieee_define_typedef");
  return true;
}

// The name is not needed here, since a tagged type such as an enumeration receives its tag when it
// is defined; only the stack entry is left to remove.
bool ieee_define_tag(void *p, const char *) {
  ieee_pop_type(ieee_state(p), "ieee_define_tag");
  return true;
}

// Constants produce no output. The typed form below must still pop its type to keep the stack
// balanced.
bool ieee_int_constant(void *, const char *, uint64_t) { return true; }

bool ieee_float_constant(void *, const char *, double) { return true; }

bool ieee_typed_constant(void *p, const char *, uint64_t) {
  ieee_pop_type_used(ieee_state(p), false, "ieee_typed_constant");
  return true;
}
