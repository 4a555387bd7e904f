// Type makers, member records, naming and tagging, and the lookups.
#include <cstdio>
#include <cstring>

#include "quarrix/debug_info/debug_model.h"
#include "utility/checked_alloc.h"

namespace {

// debug_model_alloc returns zeroed memory and no constructor runs, so T must be a plain struct for
// which all zeros is a valid start. The makers rely on this and leave out members that should be
// zero or null.
template <typename T>
T *new_record() {
  return static_cast<T *>(debug_model_alloc(sizeof(T)));
}

// stdout is flushed first so that, when both streams go to one place, the message lands after the
// output that came before it.
void message(const char *text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text);
}

debug_type *make_type(debug_kind kind, uint64_t size) {
  debug_type *type = new_record<debug_type>();
  type->kind = kind;
  // The model keeps 32 bits of size, so callers must pass less than 2^32; of 2^32 + 4 just 4 would
  // remain.
  type->size = static_cast<uint32_t>(size);
  return type;
}

debug_type *make_target_type(debug_kind kind, debug_type *target) {
  if (target == nullptr) return nullptr;
  debug_type *type = make_type(kind, 0);
  type->u.target = target;
  return type;
}

bool names_equal(const char *a, const char *b) { return a[0] == b[0] && std::strcmp(a, b) == 0; }

// Entries of other kinds are passed over even when the name matches. The result is the entry's own
// type record, so for a typedef the NAMED wrapper comes back and its name is not lost.
debug_type *find_type_entry(debug_namespace *space, const char *name) {
  if (space == nullptr) return nullptr;
  for (debug_name *n = space->list; n != nullptr; n = n->next)
    if (n->kind == DEBUG_OBJECT_TYPE && names_equal(n->name, name)) return n->u.type;
  return nullptr;
}

// These are the kinds for which u.kclass is the live member. ENUM can carry a tag too but keeps
// its data in u.enumeration, so it must stay out.
bool is_struct_like(debug_kind kind) {
  return kind == DEBUG_KIND_STRUCT || kind == DEBUG_KIND_UNION || kind == DEBUG_KIND_CLASS ||
         kind == DEBUG_KIND_UNION_CLASS;
}

}  // namespace

// There are three outcomes: the first type that is not INDIRECT; the last INDIRECT if its slot is
// empty, so that the caller can still read its tag; or null, for a null type or a ring.
debug_type *debug_follow_indirect(debug_type *type) {
  // Two cursors, one twice as fast: a ring of filled slots makes them meet.
  debug_type *slow = type;
  debug_type *fast = type;
  // With A linking to B and B back to A, fast is on A again after the first round while slow is on
  // B; after the second round both are on A and null is returned.
  for (;;) {
    if (fast == nullptr || fast->kind != DEBUG_KIND_INDIRECT || *fast->u.indirect.slot == nullptr)
      return fast;
    fast = *fast->u.indirect.slot;
    if (fast == nullptr || fast->kind != DEBUG_KIND_INDIRECT || *fast->u.indirect.slot == nullptr)
      return fast;
    fast = *fast->u.indirect.slot;
    // slow treads where fast has already been, so its slot needs no test of its own.
    slow = *slow->u.indirect.slot;
    if (slow == fast) return nullptr;
  }
}

debug_type *debug_make_indirect_type(debug_info_handle *, debug_type **slot, const char *tag) {
  debug_type *type = make_type(DEBUG_KIND_INDIRECT, 0);
  type->u.indirect.slot = slot;
  type->u.indirect.tag = tag;
  return type;
}

debug_type *debug_make_void_type(debug_info_handle *) { return make_type(DEBUG_KIND_VOID, 0); }

debug_type *debug_make_int_type(debug_info_handle *, uint32_t size, bool is_unsigned) {
  debug_type *type = make_type(DEBUG_KIND_INT, size);
  type->u.is_unsigned = is_unsigned;
  return type;
}

debug_type *debug_make_float_type(debug_info_handle *, uint32_t size) {
  return make_type(DEBUG_KIND_FLOAT, size);
}

debug_type *debug_make_bool_type(debug_info_handle *, uint32_t size) {
  return make_type(DEBUG_KIND_BOOL, size);
}

debug_type *debug_make_complex_type(debug_info_handle *, uint32_t size) {
  return make_type(DEBUG_KIND_COMPLEX, size);
}

debug_type *debug_make_struct_type(debug_info_handle *, bool structp, uint64_t size,
                                   debug_field **fields) {
  debug_type *type = make_type(structp ? DEBUG_KIND_STRUCT : DEBUG_KIND_UNION, size);
  type->u.kclass = new_record<debug_class_info>();
  type->u.kclass->fields = fields;
  return type;
}

debug_type *debug_make_object_type(debug_info_handle *, bool structp, uint64_t size,
                                   debug_field **fields, debug_baseclass **baseclasses,
                                   debug_method **methods, debug_type *vptrbase, bool ownvptr) {
  debug_type *type = make_type(structp ? DEBUG_KIND_CLASS : DEBUG_KIND_UNION_CLASS, size);
  debug_class_info *c = new_record<debug_class_info>();
  c->fields = fields;
  c->baseclasses = baseclasses;
  c->methods = methods;
  // With ownvptr set, the type is recorded as its own vptrbase and the vptrbase argument is
  // ignored. The caller could not pass that pointer in, since the type does not exist before this
  // call.
  c->vptrbase = ownvptr ? type : vptrbase;
  type->u.kclass = c;
  return type;
}

// The size stays 0 until debug_set_type_size gives one. The arrays are kept by pointer, so they
// must live as long as the type.
debug_type *debug_make_enum_type(debug_info_handle *, const char **names, int64_t *values) {
  debug_type *type = make_type(DEBUG_KIND_ENUM, 0);
  type->u.enumeration.names = names;
  type->u.enumeration.values = values;
  return type;
}

debug_type *debug_make_pointer_type(debug_info_handle *, debug_type *type) {
  if (type == nullptr) return nullptr;
  // The first call makes the pointer type and stores it; later calls return that one, so pointers
  // to one type record are equal by address. Reference, const and volatile types have no such
  // store, and each call makes a new record.
  if (type->pointer_to == nullptr) type->pointer_to = make_target_type(DEBUG_KIND_POINTER, type);
  return type->pointer_to;
}

debug_type *debug_make_function_type(debug_info_handle *, debug_type *return_type,
                                     debug_type **arg_types, bool varargs) {
  if (return_type == nullptr) return nullptr;
  debug_type *type = make_type(DEBUG_KIND_FUNCTION, 0);
  type->u.function.return_type = return_type;
  type->u.function.arg_types = arg_types;
  type->u.function.varargs = varargs;
  return type;
}

debug_type *debug_make_reference_type(debug_info_handle *, debug_type *type) {
  return make_target_type(DEBUG_KIND_REFERENCE, type);
}

debug_type *debug_make_const_type(debug_info_handle *, debug_type *type) {
  return make_target_type(DEBUG_KIND_CONST, type);
}

debug_type *debug_make_volatile_type(debug_info_handle *, debug_type *type) {
  return make_target_type(DEBUG_KIND_VOLATILE, type);
}

debug_type *debug_make_range_type(debug_info_handle *, debug_type *base, int64_t lower,
                                  int64_t upper) {
  if (base == nullptr) return nullptr;
  debug_type *type = make_type(DEBUG_KIND_RANGE, 0);
  type->u.range.type = base;
  type->u.range.lower = lower;
  type->u.range.upper = upper;
  return type;
}

debug_type *debug_make_array_type(debug_info_handle *, debug_type *element_type,
                                  debug_type *range_type, int64_t lower, int64_t upper,
                                  bool stringp) {
  if (element_type == nullptr || range_type == nullptr) return nullptr;
  debug_type *type = make_type(DEBUG_KIND_ARRAY, 0);
  type->u.array.element_type = element_type;
  type->u.array.range_type = range_type;
  type->u.array.lower = lower;
  type->u.array.upper = upper;
  type->u.array.stringp = stringp;
  return type;
}

debug_type *debug_make_set_type(debug_info_handle *, debug_type *element, bool bitstringp) {
  if (element == nullptr) return nullptr;
  debug_type *type = make_type(DEBUG_KIND_SET, 0);
  type->u.set.type = element;
  type->u.set.bitstringp = bitstringp;
  return type;
}

debug_type *debug_make_offset_type(debug_info_handle *, debug_type *base_type,
                                   debug_type *target_type) {
  if (base_type == nullptr || target_type == nullptr) return nullptr;
  debug_type *type = make_type(DEBUG_KIND_OFFSET, 0);
  type->u.offset.base_type = base_type;
  type->u.offset.target_type = target_type;
  return type;
}

// A null domain_type is accepted, unlike a null return type, so users of the type must allow for
// it.
debug_type *debug_make_method_type(debug_info_handle *, debug_type *return_type,
                                   debug_type *domain_type, debug_type **arg_types,
                                   bool varargs) {
  if (return_type == nullptr) return nullptr;
  debug_type *type = make_type(DEBUG_KIND_METHOD, 0);
  type->u.method.return_type = return_type;
  type->u.method.domain_type = domain_type;
  type->u.method.arg_types = arg_types;
  type->u.method.varargs = varargs;
  return type;
}

// Makes a type known by its tag but not its contents: size 0, and a null u.kclass or null
// enumeration arrays. The result is the TAGGED wrapper, so the kind passed in shows only after
// debug_get_real_type.
debug_type *debug_make_undefined_type(debug_info_handle *info, const char *name, debug_kind kind) {
  if (name == nullptr) return nullptr;
  switch (kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
    case DEBUG_KIND_ENUM:
      break;
    default:
      message("debug_make_undefined_type: unsupported kind");
      return nullptr;
  }
  return debug_tag_type(info, name, make_type(kind, 0));
}

debug_baseclass *debug_make_baseclass(debug_info_handle *, debug_type *type, uint64_t bitpos,
                                      bool is_virtual, debug_member_visibility visibility) {
  debug_baseclass *b = new_record<debug_baseclass>();
  b->type = type;
  b->bitpos = static_cast<uint32_t>(bitpos);
  b->is_virtual = is_virtual;
  b->visibility = visibility;
  return b;
}

// static_member keeps its zero from the allocator, and that marks u.f as the live arm.
debug_field *debug_make_field(debug_info_handle *, const char *name, debug_type *type,
                              uint64_t bitpos, uint64_t bitsize,
                              debug_member_visibility visibility) {
  debug_field *f = new_record<debug_field>();
  f->name = name;
  f->type = type;
  f->visibility = visibility;
  f->u.f.bitpos = static_cast<uint32_t>(bitpos);
  f->u.f.bitsize = static_cast<uint32_t>(bitsize);
  return f;
}

debug_field *debug_make_static_member(debug_info_handle *, const char *name, debug_type *type,
                                      const char *physname, debug_member_visibility visibility) {
  debug_field *f = new_record<debug_field>();
  f->name = name;
  f->type = type;
  f->visibility = visibility;
  f->static_member = 1;
  f->u.s.physname = physname;
  return f;
}

debug_method *debug_make_method(debug_info_handle *, const char *name,
                                debug_method_variant **variants) {
  debug_method *m = new_record<debug_method>();
  m->name = name;
  m->variants = variants;
  return m;
}

debug_method_variant *debug_make_method_variant(debug_info_handle *, const char *physname,
                                                debug_type *type,
                                                debug_member_visibility visibility, bool constp,
                                                bool volatilep, int64_t voffset,
                                                debug_type *context) {
  debug_method_variant *m = new_record<debug_method_variant>();
  m->physname = physname;
  m->type = type;
  m->visibility = visibility;
  m->constp = constp;
  m->volatilep = volatilep;
  m->voffset = voffset;
  m->context = context;
  return m;
}

debug_method_variant *debug_make_static_method_variant(debug_info_handle *info,
                                                       const char *physname, debug_type *type,
                                                       debug_member_visibility visibility,
                                                       bool constp, bool volatilep) {
  // A static method takes the marker in place of a table offset, and its context is null.
  return debug_make_method_variant(info, physname, type, visibility, constp, volatilep,
                                   VOFFSET_STATIC_METHOD, nullptr);
}

// Names a type by wrapping it and leaves the type itself unchanged, so one type can have several
// names.
debug_type *debug_name_type(debug_info_handle *info, const char *name, debug_type *type) {
  if (name == nullptr || type == nullptr) return nullptr;
  if (info->current_unit == nullptr || info->current_file == nullptr) {
    message("debug_name_type: no current file");
    return nullptr;
  }
  // The wrapper and its namespace entry point at each other, so both must exist before either is
  // complete; the link back to the entry is set last.
  debug_type *named = make_type(DEBUG_KIND_NAMED, 0);
  named->u.named.type = type;
  // Types are named in the file, never in a block.
  debug_name *entry =
      debug_namespace_append(&info->current_file->globals, name, DEBUG_OBJECT_TYPE, DEBUG_LINK_NONE);
  entry->u.type = named;
  named->u.named.name = entry;
  return named;
}

// Tagging a TAGGED type again with the same name returns it as it is, and a different name is
// refused with null. Just the type passed in is examined, so a TAGGED type behind a NAMED or
// INDIRECT link gets a new wrapper around that link.
debug_type *debug_tag_type(debug_info_handle *info, const char *name, debug_type *type) {
  if (name == nullptr || type == nullptr) return nullptr;
  if (info->current_file == nullptr) {
    message("debug_tag_type: no current file");
    return nullptr;
  }
  if (type->kind == DEBUG_KIND_TAGGED) {
    if (std::strcmp(type->u.named.name->name, name) == 0) return type;
    message("debug_tag_type: extra tag attempted");
    return nullptr;
  }
  debug_type *tagged = make_type(DEBUG_KIND_TAGGED, 0);
  tagged->u.named.type = type;
  debug_name *entry =
      debug_namespace_append(&info->current_file->globals, name, DEBUG_OBJECT_TAG, DEBUG_LINK_NONE);
  entry->u.type = tagged;
  tagged->u.named.name = entry;
  return tagged;
}

// The size goes on the record passed in, not on what it links to. A nonzero size on a NAMED
// wrapper therefore hides that of the type below from debug_get_type_size. A first size is silent;
// going from 8 to 4 prints the warning, and 4 is stored all the same.
bool debug_set_type_size(debug_info_handle *, debug_type *type, uint32_t size) {
  if (type->size != 0 && type->size != size) {
    std::fflush(stdout);
    std::fprintf(stderr, "Warning: changing type size from %d to %d\n", static_cast<int>(type->size),
                 static_cast<int>(size));
  }
  type->size = size;
  return true;
}

// Searches from the inside out: the current block, the blocks around it, then the files of the
// current unit. Types named in other units are not found.
debug_type *debug_find_named_type(debug_info_handle *info, const char *name) {
  if (info->current_unit == nullptr) {
    message("debug_find_named_type: no current compilation unit");
    return nullptr;
  }
  for (debug_block *b = info->current_block; b != nullptr; b = b->parent)
    if (debug_type *t = find_type_entry(b->locals, name)) return t;
  for (debug_file *f = info->current_unit->files; f != nullptr; f = f->next)
    if (debug_type *t = find_type_entry(f->globals, name)) return t;
  return nullptr;
}

// Unlike debug_find_named_type, this goes through the units from the head of the list and needs no
// current one.
debug_type *debug_find_tagged_type(debug_info_handle *info, const char *name, debug_kind kind) {
  for (debug_unit *u = info->units; u != nullptr; u = u->next)
    for (debug_file *f = u->files; f != nullptr; f = f->next) {
      if (f->globals == nullptr) continue;
      for (debug_name *n = f->globals->list; n != nullptr; n = n->next)
        if (n->kind == DEBUG_OBJECT_TAG && names_equal(n->name, name) &&
            (kind == DEBUG_KIND_ILLEGAL || n->u.type->kind == kind))
          return n->u.type;
    }
  return nullptr;
}

namespace {

// The next type on the way to the real type, or null where the way ends.
debug_type *real_type_step(debug_type *type) {
  // INDIRECT gives whatever the slot holds now, which is null while it is unfilled. CONST,
  // VOLATILE and POINTER fall to the default: their target is a different type, not the same one
  // under another name.
  switch (type->kind) {
    case DEBUG_KIND_INDIRECT: return *type->u.indirect.slot;
    case DEBUG_KIND_NAMED:
    case DEBUG_KIND_TAGGED: return type->u.named.type;
    default: return nullptr;
  }
}

bool in_chain(const debug_visited *chain, const debug_type *type) {
  for (; chain != nullptr; chain = chain->next)
    if (chain->type == type) return true;
  return false;
}

// The first type met twice on the way from `type`, or null without a cycle
// (two cursors, one twice as fast, then back to the start to find the entry).
debug_type *first_repeated_type(debug_type *type) {
  debug_type *slow = type;
  debug_type *fast = type;
  for (;;) {
    if (fast == nullptr || (fast = real_type_step(fast)) == nullptr) return nullptr;
    if ((fast = real_type_step(fast)) == nullptr) return nullptr;
    slow = real_type_step(slow);
    if (slow == fast) break;
  }
  // The start is as far from the ring's entry as the meeting point is, up to whole turns, so equal
  // steps bring both cursors to the entry. For A to B to C and back to B, they first meet on C;
  // then slow goes from A to B while fast goes from C to B, and B is returned.
  for (slow = type; slow != fast; slow = real_type_step(slow)) fast = real_type_step(fast);
  return slow;
}

void report_circular(debug_info_handle *info, debug_type *type) {
  // This lookup stops on a ring of INDIRECT links, so reporting a cycle cannot itself loop. Such a
  // ring yields no name and prints as (null).
  const char *name = debug_get_type_name(info, type);
  std::fflush(stdout);
  std::fprintf(stderr, "debug_get_real_type: circular debug information for %s\n",
               name != nullptr ? name : "(null)");
}

}  // namespace

debug_type *debug_get_real_type(debug_info_handle *info, debug_type *type, debug_visited *visited) {
  if (type == nullptr) return nullptr;
  // Checking the whole chain first guarantees that the loop below comes to an end.
  if (debug_type *repeated = first_repeated_type(type)) {
    report_circular(info, repeated);
    return nullptr;
  }
  for (;;) {
    if (type->kind != DEBUG_KIND_INDIRECT && type->kind != DEBUG_KIND_NAMED &&
        type->kind != DEBUG_KIND_TAGGED)
      return type;
    // Catches a cycle that runs through the caller's own list, which the check above cannot see.
    if (in_chain(visited, type)) {
      report_circular(info, type);
      return nullptr;
    }
    debug_type *next = real_type_step(type);
    // Returning the INDIRECT type rather than null lets a caller tell a type not yet known from a
    // circular one.
    if (next == nullptr) return type;  // an unfilled slot
    type = next;
  }
}

// ILLEGAL covers both a null type and a cycle. An unfilled slot gives INDIRECT, and a typedef of a
// struct gives STRUCT.
debug_kind debug_get_type_kind(debug_info_handle *info, debug_type *type) {
  if (type == nullptr) return DEBUG_KIND_ILLEGAL;
  type = debug_get_real_type(info, type, nullptr);
  return type == nullptr ? DEBUG_KIND_ILLEGAL : type->kind;
}

// Gives the outermost name: NAMED is not looked through, so a typedef T of struct S answers T. An
// INDIRECT type that is left after following has an empty slot, and its tag is the name.
const char *debug_get_type_name(debug_info_handle *, debug_type *type) {
  type = debug_follow_indirect(type);
  if (type == nullptr) return nullptr;
  switch (type->kind) {
    case DEBUG_KIND_INDIRECT: return type->u.indirect.tag;
    case DEBUG_KIND_NAMED:
    case DEBUG_KIND_TAGGED: return type->u.named.name->name;
    default: return nullptr;
  }
}

// Takes the first nonzero size on the way, outermost first. A NAMED type with 0 over a STRUCT with
// 24 gives 24; if the chain ends without a size, the result is 0.
uint64_t debug_get_type_size(debug_info_handle *, debug_type *type) {
  // A ring of links has no size; the cursor pair stops on it.
  debug_type *slow = type;
  for (uint64_t steps = 0; type != nullptr; steps++) {
    if (type->size != 0) return type->size;
    type = real_type_step(type);
    // slow moves on odd steps, at half the speed of type. With unsized A and B linking to each
    // other, type goes to B, A, B while slow is on A, B, B, so the third step returns 0.
    if (steps % 2 == 1) slow = real_type_step(slow);
    if (type != nullptr && type == slow) return 0;
  }
  return 0;
}

// Names and tags are stepped through, so a typedef of a function type works too. A pointer to a
// function gives null; take its target first.
debug_type *debug_get_return_type(debug_info_handle *info, debug_type *type) {
  type = debug_get_real_type(info, type, nullptr);
  if (type == nullptr) return nullptr;
  if (type->kind == DEBUG_KIND_FUNCTION) return type->u.function.return_type;
  if (type->kind == DEBUG_KIND_METHOD) return type->u.method.return_type;
  return nullptr;
}

debug_type **debug_get_parameter_types(debug_info_handle *info, debug_type *type, bool *varargs) {
  type = debug_get_real_type(info, type, nullptr);
  if (type == nullptr) return nullptr;
  if (type->kind == DEBUG_KIND_FUNCTION) {
    *varargs = type->u.function.varargs != 0;
    return type->u.function.arg_types;
  }
  if (type->kind == DEBUG_KIND_METHOD) {
    *varargs = type->u.method.varargs != 0;
    return type->u.method.arg_types;
  }
  return nullptr;
}

// Peels one layer per call: for a pointer to const int, the first call gives the CONST type and a
// second call on that gives the INT.
debug_type *debug_get_target_type(debug_info_handle *info, debug_type *type) {
  type = debug_get_real_type(info, type, nullptr);
  if (type == nullptr) return nullptr;
  switch (type->kind) {
    case DEBUG_KIND_POINTER:
    case DEBUG_KIND_REFERENCE:
    case DEBUG_KIND_CONST:
    case DEBUG_KIND_VOLATILE: return type->u.target;
    default: return nullptr;
  }
}

debug_field **debug_get_fields(debug_info_handle *info, debug_type *type) {
  type = debug_get_real_type(info, type, nullptr);
  // kclass is null for a type known by its tag alone, so a null result can mean that the members
  // are unknown as well as that the type has none to offer.
  if (type == nullptr || !is_struct_like(type->kind) || type->u.kclass == nullptr) return nullptr;
  return type->u.kclass->fields;
}

debug_type *debug_get_field_type(debug_info_handle *, debug_field *field) {
  return field == nullptr ? nullptr : field->type;
}

const char *debug_get_field_name(debug_info_handle *, debug_field *field) {
  return field == nullptr ? nullptr : field->name;
}

uint64_t debug_get_field_bitpos(debug_info_handle *, debug_field *field) {
  if (field == nullptr || field->static_member) return ~uint64_t{0};
  return field->u.f.bitpos;
}

uint64_t debug_get_field_bitsize(debug_info_handle *, debug_field *field) {
  if (field == nullptr || field->static_member) return ~uint64_t{0};
  return field->u.f.bitsize;
}

debug_member_visibility debug_get_field_visibility(debug_info_handle *, debug_field *field) {
  return field == nullptr ? DEBUG_VISIBILITY_IGNORE : field->visibility;
}

const char *debug_get_field_physname(debug_info_handle *, debug_field *field) {
  // An ordinary field keeps its bit position in the same storage, so physname must not be read
  // from it.
  if (field == nullptr || !field->static_member) return nullptr;
  return field->u.s.physname;
}
