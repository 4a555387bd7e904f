// The walk: writes the whole model once through a writer table.  Structs,
// classes, tags and typedefs are written in full once a walk and by
// reference afterwards.
#include <cstdio>
#include <cstdlib>

#include "quarrix/debug_info/debug_write.h"
#include "utility/checked_alloc.h"

namespace {

// Turns a debug info model into a stream of calls on a writer table, with component types going
// out before the operation that combines them, so the writer can work with a stack.
// debug_write_all goes through units, files and names; write_namespace_entry picks the calls for a
// name, and types pass through write_type, which recurses by way of the type_writers table. The
// state that ties the calls together lives in the handle: mark tells what this walk has written,
// base_id parts old class ids from new ones, line_cursor holds the next line entry, and
// write_depth bounds recursion. A false result is passed straight up and ends the walk.
struct walk {
  debug_info_handle *info;
  const debug_writer_ops *ops;
  void *state;
};

bool write_type(walk &w, debug_type *type, debug_name *name);
bool write_namespace_entry(walk &w, debug_name *entry);
bool write_block_contents(walk &w, debug_block *block);

// For broken invariants, which abort rather than return false. Flushing stdout first keeps output
// already produced ahead of the message.
[[noreturn]] void internal_check_failed(const char *check) {
  std::fflush(stdout);
  std::fprintf(stderr, "internal error: %s\n", check);
  std::abort();
}

// The kinds for which u.kclass may be read; write_tag_reference tests this before it touches that
// member.
bool is_struct_like(debug_kind kind) {
  return kind == DEBUG_KIND_STRUCT || kind == DEBUG_KIND_UNION || kind == DEBUG_KIND_CLASS ||
         kind == DEBUG_KIND_UNION_CLASS;
}

// Writes the line entries below `limit` and leaves the cursor on the first one at or above it.
// With entries at 0x10, 0x1f and 0x20 and a limit of 0x20, the first two go out and the third
// waits for a later call. The scan stops at the first high address, so a lower one stored behind
// it waits too.
bool write_pending_lines(walk &w, uint64_t limit) {
  // A reference, not a copy: the position has to last across calls so that an entry is not written
  // twice.
  auto &cursor = w.info->line_cursor;
  while (cursor.record != nullptr) {
    // A record ends when its array is full or at its first DEBUG_NO_LINE slot. The index is tested
    // first, since a full record has no slot at DEBUG_LINENO_COUNT to read.
    if (cursor.index >= DEBUG_LINENO_COUNT ||
        cursor.record->linenos[cursor.index] == DEBUG_NO_LINE) {
      cursor.record = cursor.record->next;
      cursor.index = 0;
      continue;
    }
    if (cursor.record->addrs[cursor.index] >= limit) return true;
    if (!w.ops->lineno(w.state, cursor.record->file->filename, cursor.record->linenos[cursor.index],
                       cursor.record->addrs[cursor.index]))
      return false;
    cursor.index++;
  }
  return true;
}

// A reference to a tagged type already written, or tagged elsewhere.
bool write_tag_reference(walk &w, debug_type *type) {
  // A type that can't be resolved still pushes an empty type, because the caller's next operation
  // counts on one being there.
  debug_type *real = debug_get_real_type(w.info, type, nullptr);
  if (real == nullptr) return w.ops->empty_type(w.state);
  uint32_t id = 0;
  if (is_struct_like(real->kind) && real->u.kclass != nullptr) {
    // An id at or below base_id dates from before this walk, so a new one is requested. The
    // reference may come before the definition; prepare_class then finds an id above base_id and
    // keeps it, so both carry the same number. With base_id 40, an id of 40 is replaced and 41
    // stays.
    if (real->u.kclass->id <= w.info->base_id &&
        !debug_set_class_id(w.info, type->u.named.name->name, real))
      return false;
    id = real->u.kclass->id;
  }
  return w.ops->tag_type(w.state, type->u.named.name->name, id, real->kind);
}

// Pushes the types of a null-terminated array in order and counts them. A null array gives -1 and
// an empty one 0, so the writer can tell a missing argument list from one with no arguments.
bool write_type_list(walk &w, debug_type **types, int *count) {
  *count = -1;
  if (types == nullptr) return true;
  *count = 0;
  for (; types[*count] != nullptr; (*count)++)
    if (!write_type(w, types[*count], nullptr)) return false;
  return true;
}

// Gives a struct or class its id, or writes it as a reference when this
// walk has written it already; `*done` says the reference was written.
bool prepare_class(walk &w, debug_type *type, const char *tag, bool *done) {
  debug_class_info *c = type->u.kclass;
  *done = false;
  // The id is settled before the mark is looked at, so the reference below and the full definition
  // both have a current one. Callers have already ruled out a null kclass.
  if (c->id <= w.info->base_id && !debug_set_class_id(w.info, tag, type)) return false;
  if (c->mark == w.info->mark) {
    if (c->id <= w.info->base_id) internal_check_failed("type->u.kclass->id > info->base_id");
    *done = true;
    return w.ops->tag_type(w.state, tag, c->id, type->kind);
  }
  // Marked before the members are written: a struct that holds a pointer to itself meets its own
  // mark on the way down and becomes a reference instead of recursing without end.
  c->mark = w.info->mark;
  return true;
}

bool write_struct_type(walk &w, debug_type *type, const char *tag) {
  bool structp = type->kind == DEBUG_KIND_STRUCT;
  // With no class info there is no id or mark to keep, so an empty body with id 0 is written each
  // time.
  if (type->u.kclass == nullptr)
    return w.ops->start_struct_type(w.state, tag, 0, structp, type->size) &&
           w.ops->end_struct_type(w.state);
  bool done;
  if (!prepare_class(w, type, tag, &done)) return false;
  if (done) return true;
  debug_class_info *c = type->u.kclass;
  if (!w.ops->start_struct_type(w.state, tag, c->id, structp, type->size)) return false;
  // The field's type is pushed first, then struct_field is called to use it. The array ends with a
  // null pointer.
  if (c->fields != nullptr)
    for (debug_field **f = c->fields; *f != nullptr; f++)
      if (!write_type(w, (*f)->type, nullptr) ||
          !w.ops->struct_field(w.state, (*f)->name, (*f)->u.f.bitpos, (*f)->u.f.bitsize,
                               (*f)->visibility))
        return false;
  return w.ops->end_struct_type(w.state);
}

// Runs between start_class_type and end_class_type and sends fields, then base classes, then
// methods. Each of the three arrays may be null, or else ends with a null pointer.
bool write_class_members(walk &w, debug_class_info *c) {
  if (c->fields != nullptr)
    for (debug_field **f = c->fields; *f != nullptr; f++) {
      if (!write_type(w, (*f)->type, nullptr)) return false;
      // static_member decides which part of u is valid: u.s with a physical name, or u.f with a
      // bit position and size.
      bool ok = (*f)->static_member
                    ? w.ops->class_static_member(w.state, (*f)->name, (*f)->u.s.physname,
                                                 (*f)->visibility)
                    : w.ops->struct_field(w.state, (*f)->name, (*f)->u.f.bitpos,
                                          (*f)->u.f.bitsize, (*f)->visibility);
      if (!ok) return false;
    }
  if (c->baseclasses != nullptr)
    for (debug_baseclass **b = c->baseclasses; *b != nullptr; b++)
      if (!write_type(w, (*b)->type, nullptr) ||
          !w.ops->class_baseclass(w.state, (*b)->bitpos, (*b)->is_virtual, (*b)->visibility))
        return false;
  if (c->methods != nullptr)
    for (debug_method **m = c->methods; *m != nullptr; m++) {
      if (!w.ops->class_start_method(w.state, (*m)->name)) return false;
      if ((*m)->variants != nullptr)
        for (debug_method_variant **v = (*m)->variants; *v != nullptr; v++) {
          // The context type goes beneath the method's own type on the stack, and contextp below
          // tells the writer of a non-static variant whether it is there.
          if ((*v)->context != nullptr && !write_type(w, (*v)->context, nullptr)) return false;
          if (!write_type(w, (*v)->type, nullptr)) return false;
          // VOFFSET_STATIC_METHOD is a marker value in voffset, not an offset, so it selects the
          // static call and isn't passed on.
          bool ok = (*v)->voffset != VOFFSET_STATIC_METHOD
                        ? w.ops->class_method_variant(w.state, (*v)->physname, (*v)->visibility,
                                                      (*v)->constp, (*v)->volatilep, (*v)->voffset,
                                                      (*v)->context != nullptr)
                        : w.ops->class_static_method_variant(w.state, (*v)->physname,
                                                             (*v)->visibility, (*v)->constp,
                                                             (*v)->volatilep);
          if (!ok) return false;
        }
      if (!w.ops->class_end_method(w.state)) return false;
    }
  return true;
}

bool write_class_type(walk &w, debug_type *type, const char *tag) {
  bool structp = type->kind == DEBUG_KIND_CLASS;
  if (type->u.kclass == nullptr)
    return w.ops->start_class_type(w.state, tag, 0, structp, type->size, false, false) &&
           w.ops->end_class_type(w.state);
  bool done;
  if (!prepare_class(w, type, tag, &done)) return false;
  if (done) return true;
  debug_class_info *c = type->u.kclass;
  // vptrbase has three cases. Null means no vptr; the class itself means it owns the vptr and
  // nothing is pushed; another class is pushed here, ahead of start_class_type, which learns of it
  // from vptr true and ownvptr false. prepare_class has already marked this class, so a path back
  // to it ends in a reference.
  if (c->vptrbase != nullptr && c->vptrbase != type && !write_type(w, c->vptrbase, nullptr))
    return false;
  if (!w.ops->start_class_type(w.state, tag, c->id, structp, type->size, c->vptrbase != nullptr,
                               c->vptrbase == type))
    return false;
  return write_class_members(w, c) && w.ops->end_class_type(w.state);
}

// The return type lies beneath the arguments. For int f(char, long) the pushes are int, char,
// long, then function_type with a count of 2; the left-to-right order of && guarantees this.
bool write_function_type(walk &w, debug_type *type) {
  int count;
  return write_type(w, type->u.function.return_type, nullptr) &&
         write_type_list(w, type->u.function.arg_types, &count) &&
         w.ops->function_type(w.state, count, type->u.function.varargs != 0);
}

bool write_method_type(walk &w, debug_type *type) {
  int count;
  if (!write_type(w, type->u.method.return_type, nullptr) ||
      !write_type_list(w, type->u.method.arg_types, &count))
    return false;
  // The domain type is pushed last, so it lies above the arguments, and domainp says whether it is
  // present.
  debug_type *domain = type->u.method.domain_type;
  if (domain != nullptr && !write_type(w, domain, nullptr)) return false;
  return w.ops->method_type(w.state, domain != nullptr, count, type->u.method.varargs != 0);
}

bool write_illegal_type(walk &, debug_type *, debug_name *) {
  std::fflush(stdout);
  std::fprintf(stderr, "debug_write_type: illegal type encountered\n");
  return false;
}

bool write_indirect_type(walk &w, debug_type *type, debug_name *name) {
  // A target that is still indirect after following counts as unresolved and becomes an empty
  // type. Otherwise `name` is handed on, so a tag definition reached through an indirection keeps
  // its tag.
  debug_type *target = debug_follow_indirect(type);
  if (target == nullptr || target->kind == DEBUG_KIND_INDIRECT) return w.ops->empty_type(w.state);
  return write_type(w, target, name);
}

bool write_void_type(walk &w, debug_type *, debug_name *) { return w.ops->void_type(w.state); }

bool write_int_type(walk &w, debug_type *type, debug_name *) {
  return w.ops->int_type(w.state, type->size, type->u.is_unsigned != 0);
}

bool write_float_type(walk &w, debug_type *type, debug_name *) {
  return w.ops->float_type(w.state, type->size);
}

bool write_complex_type(walk &w, debug_type *type, debug_name *) {
  return w.ops->complex_type(w.state, type->size);
}

bool write_bool_type(walk &w, debug_type *type, debug_name *) {
  return w.ops->bool_type(w.state, type->size);
}

// Null when the type is used in place rather than defined under a name; the writer then gets a
// null tag.
const char *tag_of(debug_name *name) { return name != nullptr ? name->name : nullptr; }

bool write_struct_kind(walk &w, debug_type *type, debug_name *name) {
  return write_struct_type(w, type, tag_of(name));
}

bool write_class_kind(walk &w, debug_type *type, debug_name *name) {
  return write_class_type(w, type, tag_of(name));
}

// Enums have no id or mark of their own. Only the mark on a tag name stops a repeat, so an
// untagged enum is written in full at each use.
bool write_enum_type(walk &w, debug_type *type, debug_name *name) {
  return w.ops->enum_type(w.state, tag_of(name), type->u.enumeration.names,
                          type->u.enumeration.values);
}

// The target is pushed first and then wrapped, as in the reference, const and volatile writers. A
// pointer to const int goes out as int_type, const_type, pointer_type.
bool write_pointer_type(walk &w, debug_type *type, debug_name *) {
  return write_type(w, type->u.target, nullptr) && w.ops->pointer_type(w.state);
}

bool write_reference_type(walk &w, debug_type *type, debug_name *) {
  return write_type(w, type->u.target, nullptr) && w.ops->reference_type(w.state);
}

bool write_const_type(walk &w, debug_type *type, debug_name *) {
  return write_type(w, type->u.target, nullptr) && w.ops->const_type(w.state);
}

bool write_volatile_type(walk &w, debug_type *type, debug_name *) {
  return write_type(w, type->u.target, nullptr) && w.ops->volatile_type(w.state);
}

bool write_function_kind(walk &w, debug_type *type, debug_name *) {
  return write_function_type(w, type);
}

bool write_method_kind(walk &w, debug_type *type, debug_name *) { return write_method_type(w, type); }

bool write_range_type(walk &w, debug_type *type, debug_name *) {
  return write_type(w, type->u.range.type, nullptr) &&
         w.ops->range_type(w.state, type->u.range.lower, type->u.range.upper);
}

// Leaves the range type above the element type, the order array_type has to expect.
bool write_array_type(walk &w, debug_type *type, debug_name *) {
  return write_type(w, type->u.array.element_type, nullptr) &&
         write_type(w, type->u.array.range_type, nullptr) &&
         w.ops->array_type(w.state, type->u.array.lower, type->u.array.upper,
                           type->u.array.stringp != 0);
}

bool write_set_type(walk &w, debug_type *type, debug_name *) {
  return write_type(w, type->u.set.type, nullptr) &&
         w.ops->set_type(w.state, type->u.set.bitstringp != 0);
}

bool write_offset_type(walk &w, debug_type *type, debug_name *) {
  return write_type(w, type->u.offset.base_type, nullptr) &&
         write_type(w, type->u.offset.target_type, nullptr) && w.ops->offset_type(w.state);
}

bool write_named_type(walk &w, debug_type *type, debug_name *) {
  return write_type(w, type->u.named.type, nullptr);
}

// Passes its own name down so that the struct, union, class or enum underneath is written with
// that tag.
bool write_tagged_type(walk &w, debug_type *type, debug_name *) {
  return write_type(w, type->u.named.type, type->u.named.name);
}

// One writer per kind, in kind order; small frames keep deep types cheap.
bool (*const type_writers[])(walk &, debug_type *, debug_name *) = {
    write_illegal_type,   write_indirect_type,  write_void_type,     write_int_type,
    write_float_type,     write_complex_type,   write_bool_type,     write_struct_kind,
    write_struct_kind,    write_class_kind,     write_class_kind,    write_enum_type,
    write_pointer_type,   write_function_kind,  write_reference_type, write_range_type,
    write_array_type,     write_set_type,       write_offset_type,   write_method_kind,
    write_const_type,     write_volatile_type,  write_named_type,    write_tagged_type,
};

// The table is indexed by kind, so its order must follow the enum and its length bounds the index.
// With 24 entries, kind 24 is reported as illegal instead of being read past the end.
bool write_type_body(walk &w, debug_type *type, debug_name *name) {
  if (type->kind >= sizeof type_writers / sizeof type_writers[0])
    return write_illegal_type(w, type, name);
  return type_writers[type->kind](w, type, name);
}

// Pushes exactly one type when it succeeds. `name` is the entry being defined, or null where the
// type is merely used; that difference decides between a full definition and a reference.
bool write_type(walk &w, debug_type *type, debug_name *name) {
  if (type == nullptr) return w.ops->empty_type(w.state);
  debug_info_handle *info = w.info;
  // A marked name has been written in this walk and is only referred to. A tagged type met under a
  // name other than its own is referred to even when unwritten, since its body belongs to its own
  // entry. An unmarked typedef falls through and is expanded in place.
  if ((type->kind == DEBUG_KIND_NAMED || type->kind == DEBUG_KIND_TAGGED) &&
      (type->u.named.name->mark == info->mark ||
       (type->kind == DEBUG_KIND_TAGGED && type->u.named.name != name))) {
    if (type->kind == DEBUG_KIND_NAMED)
      return w.ops->typedef_type(w.state, type->u.named.name->name);
    return write_tag_reference(w, type);
  }
  // The place of this line matters. Set before the test above, the mark would turn a definition
  // into a reference to itself; set after the body, a struct with a pointer to itself would not
  // find it.
  if (name != nullptr) name->mark = info->mark;
  // A bare type can take only a tag name. A typedef entry must therefore hold a named or tagged
  // type, or the walk aborts here.
  if (name != nullptr && type->kind != DEBUG_KIND_NAMED && type->kind != DEBUG_KIND_TAGGED &&
      name->kind != DEBUG_OBJECT_TAG)
    internal_check_failed("name->kind == DEBUG_OBJECT_TAG");
  // Bounds the native stack used by recursion. Types and lexical blocks share this counter, while
  // null types and references return before reaching it.
  if (info->write_depth >= DEBUG_MAX_TYPE_DEPTH) {
    std::fflush(stdout);
    std::fprintf(stderr, "debug_write_type: types nested too deeply\n");
    return false;
  }
  info->write_depth++;
  // A typedef's name is dropped here, because it must not become the tag of the type it stands
  // for.
  bool ok = type->kind == DEBUG_KIND_NAMED ? write_type(w, type->u.named.type, nullptr)
                                          : write_type_body(w, type, name);
  // Lowered on failure as well as success, so the counter is balanced when a failed walk returns.
  info->write_depth--;
  return ok;
}

bool write_lexical_block(walk &w, debug_block *block) {
  if (w.info->write_depth >= DEBUG_MAX_TYPE_DEPTH) {
    std::fflush(stdout);
    std::fprintf(stderr, "debug_write_lexical_block: blocks nested too deeply\n");
    return false;
  }
  w.info->write_depth++;
  bool ok = write_block_contents(w, block);
  w.info->write_depth--;
  return ok;
}

// A nested block without locals gets no start or end call, yet its children and line entries still
// go out. One spanning 0x10 to 0x20 only writes the lines below 0x10, then its children, then the
// rest below 0x20. A block with no parent is always announced.
bool write_block_contents(walk &w, debug_block *block) {
  // Lines before the block's start must reach the writer ahead of start_block, to keep them
  // outside it.
  if (!write_pending_lines(w, block->start)) return false;
  bool started = block->locals != nullptr || block->parent == nullptr;
  if (started) {
    if (!w.ops->start_block(w.state, block->start)) return false;
    if (block->locals != nullptr)
      for (debug_name *n = block->locals->list; n != nullptr; n = n->next)
        if (!write_namespace_entry(w, n)) return false;
  }
  for (debug_block *child = block->children; child != nullptr; child = child->next)
    if (!write_lexical_block(w, child)) return false;
  if (!write_pending_lines(w, block->end)) return false;
  return !started || w.ops->end_block(w.state, block->end);
}

// Needs at least one block, since the first block's start serves as the function's address.
// Earlier lines are written first, so they don't land inside this function, and the return type is
// pushed for start_function to use.
bool write_function(walk &w, debug_name *entry) {
  debug_function *function = entry->u.function;
  if (!write_pending_lines(w, function->blocks->start)) return false;
  if (!write_type(w, function->return_type, nullptr)) return false;
  if (!w.ops->start_function(w.state, entry->name, entry->linkage == DEBUG_LINK_GLOBAL))
    return false;
  // Parameters follow start_function directly and come before the first block.
  for (debug_parameter *p = function->parameters; p != nullptr; p = p->next)
    if (!write_type(w, p->type, nullptr) ||
        !w.ops->function_parameter(w.state, p->name, p->kind, p->value))
      return false;
  for (debug_block *b = function->blocks; b != nullptr; b = b->next)
    if (!write_lexical_block(w, b)) return false;
  return w.ops->end_function(w.state);
}

// Type and tag entries pass themselves as the name, which makes write_type write them in full;
// variables and typed constants pass null. An entry kind not handled here ends the walk as a
// failure, without a message.
bool write_namespace_entry(walk &w, debug_name *entry) {
  switch (entry->kind) {
    case DEBUG_OBJECT_TYPE:
      return write_type(w, entry->u.type, entry) && w.ops->define_typedef(w.state, entry->name);
    case DEBUG_OBJECT_TAG:
      return write_type(w, entry->u.type, entry) && w.ops->define_tag(w.state, entry->name);
    case DEBUG_OBJECT_VARIABLE:
      return write_type(w, entry->u.variable->type, nullptr) &&
             w.ops->variable(w.state, entry->name, entry->u.variable->kind,
                             entry->u.variable->value);
    case DEBUG_OBJECT_FUNCTION: return write_function(w, entry);
    case DEBUG_OBJECT_INT_CONSTANT:
      return w.ops->int_constant(w.state, entry->name, entry->u.int_constant);
    case DEBUG_OBJECT_FLOAT_CONSTANT:
      return w.ops->float_constant(w.state, entry->name, entry->u.float_constant);
    case DEBUG_OBJECT_TYPED_CONSTANT:
      return write_type(w, entry->u.typed_constant->type, nullptr) &&
             w.ops->typed_constant(w.state, entry->name, entry->u.typed_constant->value);
  }
  return false;
}

}  // namespace

bool debug_write_all(debug_info_handle *info, const debug_writer_ops *ops, void *state) {
  walk w{info, ops, state};
  // Raising the counter makes the marks of earlier walks stale at once, with no pass over the
  // model to clear them.
  info->mark++;
  // Ids given out so far now count as old, so classes are numbered afresh as this walk meets them.
  info->base_id = info->class_id_counter;
  info->id_list = nullptr;  // its records are model memory
  for (debug_unit *unit = info->units; unit != nullptr; unit = unit->next) {
    // Each unit has its own line records, so the cursor restarts before the unit's first function
    // can ask for lines.
    info->line_cursor.record = unit->linenos;
    info->line_cursor.index = 0;
    // The first file names the unit, so the file list can't be empty; the loop below skips
    // start_source for that file.
    if (!ops->start_compilation_unit(state, unit->files->filename)) return false;
    for (debug_file *file = unit->files; file != nullptr; file = file->next) {
      if (file != unit->files && !ops->start_source(state, file->filename)) return false;
      if (file->globals == nullptr) continue;
      for (debug_name *n = file->globals->list; n != nullptr; n = n->next)
        if (!write_namespace_entry(w, n)) return false;
    }
    // Sends the entries left over after the unit's last block, before the cursor moves on to
    // another unit.
    if (!write_pending_lines(w, DEBUG_NO_ADDRESS)) return false;
  }
  return true;
}
