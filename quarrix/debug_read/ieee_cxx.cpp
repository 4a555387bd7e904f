// IEEE-695 C++ information (ATN62 records with 80): class definitions,
// default arguments and references, applied to the model by refilling the
// slots the record reader put behind pointers and structures.
#include <cstring>
#include <string>
#include <vector>

#include "quarrix/debug_read/ieee_reader.h"
#include "quarrix/debug_read/read_memory.h"

namespace {

// The items of one record; every ASN and ATN65 read counts one.
struct cxx_items {
  ieee_reader_state *state;
  const uint8_t **cursor;
  // Falls by one with each item read; the loops in read_class and read_defaults run until it is 0,
  // which is how they know where the record ends.
  uint64_t left;
  // Set to the category item at first, then moved to the item after it, so most messages point
  // near the front of the record and not at the item that failed.
  const uint8_t *start;  // where messages point
};

// The item is counted before it is read. At 0 the count stays at 0, since wrapping to the largest
// uint64_t would keep the loops over the record's items running.
bool asn(cxx_items &r, uint64_t *value) {
  if (r.left > 0) r.left--;
  return ieee_read_required_asn(r.state, r.cursor, value);
}

// A view into the debugging bytes with no terminator: comparisons need the length, and a name
// handed to the model goes through copy first.
struct item_name {
  const char *text = nullptr;
  uint64_t length = 0;
};

bool atn65(cxx_items &r, item_name *name) {
  if (r.left > 0) r.left--;
  return ieee_read_required_atn65(r.state, r.cursor, &name->text, &name->length);
}

// Returns false so that a reader can report and give up in one return statement.
bool fail(cxx_items &r, const char *message) {
  ieee_reader_error(r.state, r.start, message);
  return false;
}

// The lengths are compared before the bytes, so "ab" does not match "abc" and memcmp stays inside
// both texts. A null text matches nothing.
bool equal(const item_name &a, const char *text, uint64_t length) {
  return text != nullptr && a.length == length && std::memcmp(a.text, text, length) == 0;
}

bool equal(const item_name &a, const char *terminated) {
  return terminated != nullptr && equal(a, terminated, std::strlen(terminated));
}

char *copy(const item_name &name) { return ieee_copy_name(name.text, name.length); }

// Searches the current unit's names from the front, so of two entries with one name the lower
// index wins; find_variable_slot goes the other way.
const ieee_variable_entry *first_named(ieee_reader_state *state, const item_name &name) {
  for (const auto &entry : state->names)
    if (equal(name, entry.name, entry.name_length)) return &entry;
  return nullptr;
}

// The entry returned is the reader's own, not a copy: read_class applies a class by writing to its
// slot.
ieee_tag_entry *find_tag(ieee_reader_state *state, const item_name &name) {
  for (ieee_tag_entry *tag = state->tags; tag != nullptr; tag = tag->next)
    if (equal(name, tag->name)) return tag;
  return nullptr;
}

// The index of the field named `name`; -1 when none, -2 for a nameless
// field (which fails the record).
long field_index(ieee_reader_state *state, debug_field **fields, const item_name &name) {
  // The list ends with a null pointer and must not itself be null, so callers test for a missing
  // list before they come here.
  for (long i = 0; fields[i] != nullptr; i++) {
    const char *field_name = debug_get_field_name(state->info, fields[i]);
    if (field_name == nullptr) return -2;
    if (equal(name, field_name)) return i;
  }
  return -1;
}

// A slot's pointer becomes a reference to the same target.
bool make_reference(cxx_items &r, debug_type **slot, const char *not_pointer) {
  // The null test has to come first, because a slot may still be empty when the record names it.
  if (*slot == nullptr || debug_get_type_kind(r.state->info, *slot) != DEBUG_KIND_POINTER)
    return fail(r, not_pointer);
  debug_type *target = debug_get_target_type(r.state->info, *slot);
  debug_type *reference =
      target == nullptr ? nullptr : debug_make_reference_type(r.state->info, target);
  // The slot is written only once the reference exists, so a failure here leaves the pointer in
  // place.
  if (reference == nullptr) return false;
  *slot = reference;
  return true;
}

// The overloads that share one method name, in record order. read_method_spec fills the groups and
// read_class makes one debug_method of each.
struct method_group {
  item_name name;
  std::vector<debug_method_variant *> variants;
};

// Collects what the specs of one class record add up to. The object type is built from it after
// the last spec, so a record that fails midway leaves tag->slot alone, though field_slots may
// already have been filled.
struct class_build {
  ieee_tag_entry *tag;
  // The fields of the plain structure under the same tag, which supply the positions, sizes and
  // types that the specs leave out. May be null; only the specs that need a field then fail.
  debug_field **struct_fields;
  std::vector<debug_field *> fields;
  std::vector<debug_baseclass *> baseclasses;
  std::vector<method_group> groups;
  // A 'z' spec with a name sets vptrbase, one with an empty name sets ownvptr. Without such a spec
  // both keep these defaults.
  debug_type *vptrbase = nullptr;
  bool ownvptr = false;
};

// The low two bits of flags pick the entry: 0x05 & 3 is 1, so private. The value 3 has no entry
// and must be turned away before the table is indexed.
bool visibility(cxx_items &r, uint64_t flags, debug_member_visibility *out) {
  static const debug_member_visibility by_bits[3] = {
      DEBUG_VISIBILITY_PUBLIC, DEBUG_VISIBILITY_PRIVATE, DEBUG_VISIBILITY_PROTECTED};
  if ((flags & 3) == 3) return fail(r, "unknown C++ visibility");
  *out = by_bits[flags & 3];
  return true;
}

bool read_base_spec(cxx_items &r, class_build &c) {
  uint64_t flags = 0, k = 0;
  item_name base, field;
  // All four items are read before any of them is judged, so that a spec skipped by the next test
  // still leaves the cursor at the following spec.
  if (!asn(r, &flags) || !atn65(r, &base) || !asn(r, &k) || !atn65(r, &field)) return false;
  if (flags & 0x10) return true;
  // Just one of k and the field name may be given: k = 0 with a name passes, as does k = 1 with an
  // empty name, while k = 0 with an empty name fails.
  if ((k == 0) == (field.length == 0)) return fail(r, "unsupported C++ object type");
  debug_type *type = debug_find_tagged_type(r.state->info, copy(base), DEBUG_KIND_ILLEGAL);
  if (type == nullptr) return fail(r, "C++ base class not defined");
  uint64_t bitpos = 0;
  // With a field name, the base lies where the structure has that field; without one the position
  // stays 0.
  if (field.length != 0) {
    if (c.struct_fields == nullptr) return fail(r, "C++ object has no fields");
    long i = field_index(r.state, c.struct_fields, field);
    if (i == -2) return false;
    if (i < 0) return fail(r, "C++ base class not found in container");
    bitpos = debug_get_field_bitpos(r.state->info, c.struct_fields[i]);
  }
  debug_baseclass *b =
      debug_make_baseclass(r.state->info, type, bitpos, (flags & 2) != 0,
                           (flags & 1) ? DEBUG_VISIBILITY_PRIVATE : DEBUG_VISIBILITY_PUBLIC);
  if (b == nullptr) return false;
  c.baseclasses.push_back(b);
  return true;
}

// Makes one field of the class, either a static member typed from a variable or an ordinary member
// based on a field of the plain structure.
bool read_data_spec(cxx_items &r, class_build &c) {
  uint64_t flags = 0;
  item_name member, mangled;
  debug_member_visibility vis;
  if (!asn(r, &flags) || !atn65(r, &member) || !atn65(r, &mangled) ||
      !visibility(r, flags, &vis))
    return false;
  debug_info_handle *info = r.state->info;
  debug_field *field = nullptr;
  // A static member has no place in the structure, so its type comes from the variable with the
  // mangled name, or is builtin type 1 when the unit has no such variable.
  if (flags & 0x04) {
    const ieee_variable_entry *entry = first_named(r.state, mangled);
    debug_type *type = entry != nullptr ? entry->type : ieee_builtin_type(r.state, r.start, 1);
    if (type == nullptr) return false;
    field = debug_make_static_member(info, copy(member), type, copy(mangled), vis);
  } else {
    if (c.struct_fields == nullptr) return fail(r, "C++ object has no fields");
    // The structure is searched for the second name of the spec; the first is the name the new
    // field gets.
    long i = field_index(r.state, c.struct_fields, mangled);
    if (i == -2) return false;
    if (i < 0) return fail(r, "C++ data member not found in container");
    debug_field *old = c.struct_fields[i];
    debug_type *type = debug_get_field_type(info, old);
    // A pointer member may turn out to be a reference when a later 'R' record says so. Its type is
    // therefore reached through a slot that can be refilled, while other members take their type
    // directly.
    if (debug_get_type_kind(info, type) == DEBUG_KIND_POINTER) {
      // Made at the first pointer member only, with one slot for each field of the structure, so
      // that i can index it. Making it again would lose the slots already in use.
      if (c.tag->field_slots == nullptr) {
        size_t n = 0;
        while (c.struct_fields[n] != nullptr) n++;
        c.tag->field_slots = read_grow_list<debug_type *>(nullptr, 0, n);
      }
      c.tag->field_slots[i] = type;
      // The indirect type is given the slot's address, so the array must stay where it is from
      // here on.
      type = debug_make_indirect_type(info, &c.tag->field_slots[i], nullptr);
      if (type == nullptr) return false;
    }
    uint64_t bitpos = debug_get_field_bitpos(info, old);
    uint64_t bitsize = debug_get_field_bitsize(info, old);
    // IEEE_ALL_ONES is how either query reports failure, so it must not reach the new field as a
    // position or size.
    if (bitpos == IEEE_ALL_ONES || bitsize == IEEE_ALL_ONES)
      return fail(r, "bad C++ field bit pos or size");
    field = debug_make_field(info, copy(member), type, bitpos, bitsize, vis);
  }
  if (field == nullptr) return false;
  c.fields.push_back(field);
  return true;
}

// Takes the function type recorded under the mangled name apart and rebuilds it as a method of
// this class, with the same return type, parameters and varargs flag.
bool method_type(cxx_items &r, class_build &c, const item_name &mangled, debug_type **out) {
  debug_info_handle *info = r.state->info;
  const ieee_variable_entry *entry = first_named(r.state, mangled);
  // A method without an entry in the unit still gets a type: a function that returns builtin type
  // 1 and has no parameter list.
  if (entry == nullptr) {
    debug_type *v = ieee_builtin_type(r.state, r.start, 1);
    *out = v == nullptr ? nullptr : debug_make_function_type(info, v, nullptr, false);
    return *out != nullptr;
  }
  if (debug_get_type_kind(info, entry->type) != DEBUG_KIND_FUNCTION)
    return fail(r, "bad type for C++ method function");
  bool varargs = false;
  debug_type *return_type = debug_get_return_type(info, entry->type);
  debug_type **arguments = debug_get_parameter_types(info, entry->type, &varargs);
  if (return_type == nullptr || arguments == nullptr)
    return fail(r, "no type information for C++ method function");
  *out = debug_make_method_type(info, return_type, c.tag->type, arguments, varargs);
  return *out != nullptr;
}

bool read_method_spec(cxx_items &r, class_build &c, bool is_virtual) {
  uint64_t flags = 0, voffset = 0, ignored = 0;
  item_name name, mangled;
  if (!asn(r, &flags) || !atn65(r, &name) || !atn65(r, &mangled)) return false;
  // A 'v' spec holds one number more than an 'm' spec. Reading it for 'm' as well would shift the
  // items that follow by one.
  if (is_virtual && !asn(r, &voffset)) return false;
  if (!asn(r, &ignored)) return false;
  // Tested after the last item has been read, so the skipped method adds nothing but the next spec
  // still starts at the right place.
  if (flags & 0x10) return true;
  debug_member_visibility vis;
  debug_type *type = nullptr;
  if (!method_type(r, c, mangled, &type) || !visibility(r, flags, &vis)) return false;
  bool constp = (flags & 0x20) != 0, volatilep = (flags & 0x40) != 0;
  debug_method_variant *variant = nullptr;
  if (flags & 0x04) {
    if (is_virtual) return fail(r, "C++ static virtual method");
    variant = debug_make_static_method_variant(r.state->info, copy(mangled), type, vis, constp,
                                               volatilep);
  } else {
    // For a method that is not virtual, voffset is still 0 and the class passed along is null.
    variant = debug_make_method_variant(r.state->info, copy(mangled), type, vis, constp,
                                        volatilep, static_cast<int64_t>(voffset),
                                        is_virtual ? c.tag->type : nullptr);
  }
  if (variant == nullptr) return false;
  // Groups keep the order in which their names first appear: specs for f, g and f give a group f
  // with two variants, then a group g with one.
  for (auto &group : c.groups) {
    if (group.name.length == name.length && std::memcmp(group.name.text, name.text, name.length) == 0) {
      group.variants.push_back(variant);
      return true;
    }
  }
  c.groups.push_back({name, {variant}});
  return true;
}

// Reads the spec's items only to step over them. Bit 0x04 is tested first, so kind 0x0c takes a
// name and a number, not just a name.
bool read_overhead_spec(cxx_items &r) {
  uint64_t kind = 0, value = 0;
  item_name name;
  if (!asn(r, &kind)) return false;
  if (kind & 0x04) return atn65(r, &name) && asn(r, &value);
  if (kind & 0x08) return atn65(r, &name);
  return fail(r, "unrecognized C++ object overhead spec");
}

bool read_vtable_spec(cxx_items &r, class_build &c) {
  uint64_t value = 0;
  item_name ignored, name;
  if (!atn65(r, &ignored) || !asn(r, &value) || !atn65(r, &name) || !asn(r, &value))
    return false;
  // An empty name means that the class has a vtable pointer of its own; otherwise the name must be
  // that of a type already known.
  if (name.length == 0) {
    c.ownvptr = true;
    return true;
  }
  c.vptrbase = debug_find_tagged_type(r.state->info, copy(name), DEBUG_KIND_ILLEGAL);
  return c.vptrbase != nullptr || fail(r, "undefined C++ vtable");
}

// Turns a structure already in the model into a C++ class. The specs are gathered in c first, then
// the methods are made from their groups, and last the finished object type replaces the structure
// in the tag's slot.
bool read_class(cxx_items &r) {
  uint64_t class_kind = 0;
  item_name tag_name;
  if (!asn(r, &class_kind) || !atn65(r, &tag_name)) return false;
  class_build c;
  c.tag = find_tag(r.state, tag_name);
  if (c.tag == nullptr) return fail(r, "undefined C++ object");
  c.struct_fields = debug_get_fields(r.state->info, c.tag->type);
  while (r.left > 0) {
    // Kept from before the read, so that the message for an unknown spec can point at the spec
    // itself.
    const uint8_t *spec_position = *r.cursor;
    uint64_t spec = 0;
    if (!asn(r, &spec)) return false;
    bool ok = false;
    switch (spec) {
      case 'b': ok = read_base_spec(r, c); break;
      case 'd': ok = read_data_spec(r, c); break;
      case 'm': ok = read_method_spec(r, c, false); break;
      case 'v': ok = read_method_spec(r, c, true); break;
      case 'o': ok = read_overhead_spec(r); break;
      case 'z': ok = read_vtable_spec(r, c); break;
      default: ieee_reader_error(r.state, spec_position, "unrecognized C++ object spec"); break;
    }
    // One failed spec gives up the whole class, since the number of items left in it is not known.
    if (!ok) return false;
  }
  debug_method **methods = nullptr;
  // Without groups, methods stays null rather than pointing to an empty list.
  if (!c.groups.empty()) {
    std::vector<debug_method *> list;
    for (const auto &group : c.groups) {
      debug_method *m =
          debug_make_method(r.state->info, copy(group.name), read_model_list(group.variants));
      if (m == nullptr) return false;
      list.push_back(m);
    }
    methods = read_model_list(list);
  }
  // Only a class_kind of 'u' makes the second argument false. The size is taken from the structure
  // still in the slot, so this must come before the slot is overwritten.
  debug_type *object = debug_make_object_type(
      r.state->info, class_kind != 'u',
      debug_get_type_size(r.state->info, c.tag->slot), read_model_list(c.fields),
      read_model_list(c.baseclasses), methods, c.vptrbase, c.ownvptr);
  if (object == nullptr) return false;
  c.tag->slot = object;
  return true;
}

bool read_defaults(cxx_items &r) {
  ieee_reader_state *state = r.state;
  // The empty stack is tested first because block_top[-1] would then lie before the array. The
  // second test turns away blocks that have no type table entry, such as functions given a builtin
  // type.
  if (state->block_top == state->blocks ||
      state->block_top[-1].function_type == IEEE_NO_FUNCTION_TYPE)
    return fail(r, "C++ default values not in a function");
  uint32_t function_type = state->block_top[-1].function_type;
  item_name name;
  uint64_t count = 0;
  if (!atn65(r, &name) || !asn(r, &count)) return false;
  // The default values are read and dropped. How many items each takes depends on its kind: a
  // number for 1 and 2, a name for 3 and 7, nothing for 0 and 4.
  for (uint64_t i = 0; i < count; i++) {
    uint64_t kind = 0, value = 0;
    item_name text;
    if (!asn(r, &kind)) return false;
    bool ok = true;
    if (kind == 1 || kind == 2)
      ok = asn(r, &value);
    else if (kind == 3 || kind == 7)
      ok = atn65(r, &text);
    else if (kind != 0 && kind != 4)
      return fail(r, "unrecognized C++ default type");
    if (!ok) return false;
  }
  // The remaining items are parameter numbers that count from 1: k = 2 makes argument_slots[1] a
  // reference.
  while (r.left > 0) {
    uint64_t k = 0;
    if (!asn(r, &k)) return false;
    // The entry may have gone with a later unit's type table, or never
    // have had pointer arguments.
    if (function_type >= state->types.size() ||
        state->types[function_type].argument_slots == nullptr || k < 1 ||
        k > state->types[function_type].argument_slot_count)
      return fail(r, "C++ reference parameter number out of range");
    if (!make_reference(r, &state->types[function_type].argument_slots[k - 1],
                        "reference parameter is not a pointer"))
      return false;
  }
  return true;
}

// A function matches both kind 0 and kind 1. The last return stands for kind 2 alone, as
// find_variable_slot has rejected larger kinds.
bool reference_kind_matches(uint64_t kind, ieee_variable_kind entry) {
  if (kind == 0)
    return entry == IEEE_VAR_GLOBAL || entry == IEEE_VAR_EXTERNAL || entry == IEEE_VAR_FUNCTION;
  if (kind == 1) return entry == IEEE_VAR_STATIC || entry == IEEE_VAR_FUNCTION;
  return entry == IEEE_VAR_LOCAL;
}

// The slot of the newest matching name; false after a message.
bool find_variable_slot(cxx_items &r, const std::vector<ieee_variable_entry> &names,
                        uint64_t kind, const item_name &name, debug_type ***slot) {
  // The test lowers i before the body uses it, so three names are visited as 2, 1, 0 and an empty
  // list is not entered.
  for (size_t i = names.size(); i-- > 0;) {
    const ieee_variable_entry &entry = names[i];
    if (entry.slot == nullptr || !equal(name, entry.name, entry.name_length)) continue;
    // Judged only once a name matches; an unknown kind with no matching name ends as not found
    // instead.
    if (kind > 2) return fail(r, "unrecognized C++ reference type");
    if (reference_kind_matches(kind, entry.kind)) {
      *slot = entry.slot;
      return true;
    }
  }
  // No match is no error here: slot is left as it was, and the caller tests it for null before
  // trying the next list.
  return true;
}

bool read_reference(cxx_items &r) {
  uint64_t kind = 0;
  item_name class_name, name;
  if (!asn(r, &kind)) return false;
  // Only kind 3, a class member, has a class name in front of the member's name.
  if (kind == 3 && !atn65(r, &class_name)) return false;
  if (!atn65(r, &name)) return false;
  debug_type **slot = nullptr;
  if (kind != 3) {
    if (!find_variable_slot(r, r.state->names, kind, name, &slot)) return false;
    // The saved global names are tried only when the current unit has no match, so a unit's own
    // variable wins over a global one.
    if (slot == nullptr &&
        !find_variable_slot(r, r.state->saved_global_names, kind, name, &slot))
      return false;
  } else {
    ieee_tag_entry *tag = find_tag(r.state, class_name);
    // read_data_spec makes field_slots when it meets a pointer member. Without them slot stays
    // null and the record fails as not found.
    if (tag != nullptr && tag->field_slots != nullptr) {
      debug_field **fields = debug_get_fields(r.state->info, tag->type);
      if (fields == nullptr) return fail(r, "C++ reference in class with no fields");
      long i = field_index(r.state, fields, name);
      if (i == -2) return false;
      if (i >= 0) slot = &tag->field_slots[i];
    }
  }
  if (slot == nullptr) return fail(r, "C++ reference not found");
  return make_reference(r, slot, "C++ reference is not pointer");
}

bool skip_flags(cxx_items &r) {
  uint64_t flags = 0;
  item_name name;
  if (!asn(r, &flags)) return false;
  // The name is optional, so the next byte is looked at without being consumed; 0xf1 is the byte
  // an ATN65 item starts with.
  if (*r.cursor < r.state->end && **r.cursor == 0xf1) return atn65(r, &name);
  return true;
}

// Steps over three names and a number so that the record loop goes on at the next record.
bool skip_vtable_record(cxx_items &r) {
  uint64_t value = 0;
  item_name name;
  return atn65(r, &name) && atn65(r, &name) && atn65(r, &name) && asn(r, &value);
}

}  // namespace

bool ieee_read_cxx_misc_record(ieee_reader_state *state, const uint8_t **cursor, uint64_t count) {
  cxx_items r{state, cursor, count, *cursor};
  uint64_t category = 0;
  // The category is itself one of the record's items, so count has to include it.
  if (!asn(r, &category)) return false;
  // Saved before start moves on, so that an unknown category is reported at its own position.
  const uint8_t *category_position = r.start;
  r.start = *cursor;
  switch (category) {
    case 'T': return read_class(r);
    case 'B': return read_defaults(r);
    case 'M': return skip_flags(r);
    case 'R': return read_reference(r);
    case 'z': return skip_vtable_record(r);
    default:
      ieee_reader_error(state, category_position, "unrecognized C++ misc record");
      return false;
  }
}
