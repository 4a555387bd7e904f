// Class ids and structural type equality: equal classes share one id in a
// walk, so a writer can refer to an earlier definition.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/debug_info/debug_write.h"

namespace {

// Decides whether two types have the same structure and uses that to give equal classes one id.
// debug_set_class_id compares a class with the classes already listed under the same kind and tag.
// debug_types_equal does the comparing and calls itself for nested types through payloads_equal
// and its helpers. The state is in the handle: compare_list holds the pairs now being compared,
// which ends the recursion on types that refer to themselves, and base_id separates the ids of the
// current walk from older ones.
bool is_struct_like(debug_kind kind) {
  return kind == DEBUG_KIND_STRUCT || kind == DEBUG_KIND_UNION || kind == DEBUG_KIND_CLASS ||
         kind == DEBUG_KIND_UNION_CLASS;
}

bool same_text(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a[0] == b[0] && std::strcmp(a, b) == 0;
}

// A null list differs from an empty one. Both lists must end together, so a list that is merely
// the beginning of the other is unequal.
bool type_lists_equal(debug_info_handle *info, debug_type **a, debug_type **b) {
  if ((a == nullptr) != (b == nullptr)) return false;
  if (a == nullptr) return true;
  for (; *a != nullptr && *b != nullptr; a++, b++)
    if (!debug_types_equal(info, *a, *b)) return false;
  return *a == nullptr && *b == nullptr;
}

bool fields_equal(debug_info_handle *info, debug_field **a, debug_field **b) {
  for (; *a != nullptr && *b != nullptr; a++, b++) {
    debug_field *f1 = *a, *f2 = *b;
    // Cheap tests come first, since comparing the types may recurse through whole classes.
    if (f1->name[0] != f2->name[0] || f1->visibility != f2->visibility ||
        f1->static_member != f2->static_member)
      return false;
    // static_member is already known to agree, so both fields are read through the same member of
    // the union.
    if (f1->static_member) {
      if (std::strcmp(f1->u.s.physname, f2->u.s.physname) != 0) return false;
    } else if (f1->u.f.bitpos != f2->u.f.bitpos || f1->u.f.bitsize != f2->u.f.bitsize) {
      return false;
    }
    if (std::strcmp(f1->name, f2->name) != 0 ||
        !debug_types_equal(info, debug_get_real_type(info, f1->type, nullptr),
                           debug_get_real_type(info, f2->type, nullptr)))
      return false;
  }
  return *a == nullptr && *b == nullptr;
}

bool baseclasses_equal(debug_info_handle *info, debug_baseclass **a, debug_baseclass **b) {
  for (; *a != nullptr && *b != nullptr; a++, b++)
    if ((*a)->bitpos != (*b)->bitpos || (*a)->is_virtual != (*b)->is_virtual ||
        (*a)->visibility != (*b)->visibility || !debug_types_equal(info, (*a)->type, (*b)->type))
      return false;
  return *a == nullptr && *b == nullptr;
}

bool variants_equal(debug_info_handle *info, debug_method_variant **a, debug_method_variant **b) {
  for (; *a != nullptr && *b != nullptr; a++, b++) {
    debug_method_variant *v1 = *a, *v2 = *b;
    if (v1->physname[0] != v2->physname[0] || v1->visibility != v2->visibility ||
        v1->constp != v2->constp || v1->volatilep != v2->volatilep ||
        v1->voffset != v2->voffset || (v1->context == nullptr) != (v2->context == nullptr) ||
        std::strcmp(v1->physname, v2->physname) != 0 ||
        !debug_types_equal(info, v1->type, v2->type) ||
        (v1->context != nullptr && !debug_types_equal(info, v1->context, v2->context)))
      return false;
  }
  return *a == nullptr && *b == nullptr;
}

bool methods_equal(debug_info_handle *info, debug_method **a, debug_method **b) {
  for (; *a != nullptr && *b != nullptr; a++, b++) {
    if (std::strcmp((*a)->name, (*b)->name) != 0) return false;
    if (((*a)->variants == nullptr) != ((*b)->variants == nullptr)) return false;
    if ((*a)->variants != nullptr && !variants_equal(info, (*a)->variants, (*b)->variants))
      return false;
  }
  return *a == nullptr && *b == nullptr;
}

bool classes_equal(debug_info_handle *info, debug_type *t1, debug_type *t2) {
  debug_class_info *c1 = t1->u.kclass, *c2 = t2->u.kclass;
  if (c1 == nullptr) return c2 == nullptr;
  if (c2 == nullptr) return false;
  // Classes that received the same id in this walk were already found equal. Differing ids settle
  // nothing here, and an id up to base_id belongs to an earlier walk, so in those cases the
  // contents are compared.
  if (c1->id > info->base_id && c1->id == c2->id) return true;
  // Once both sides agree on which lists they have, the tests below need to look at c1 only.
  if ((c1->fields == nullptr) != (c2->fields == nullptr) ||
      (c1->baseclasses == nullptr) != (c2->baseclasses == nullptr) ||
      (c1->methods == nullptr) != (c2->methods == nullptr) ||
      (c1->vptrbase == nullptr) != (c2->vptrbase == nullptr))
    return false;
  if (c1->fields != nullptr && !fields_equal(info, c1->fields, c2->fields)) return false;
  if (c1->vptrbase != nullptr && !debug_types_equal(info, c1->vptrbase, c2->vptrbase)) return false;
  if (c1->baseclasses != nullptr && !baseclasses_equal(info, c1->baseclasses, c2->baseclasses))
    return false;
  if (c1->methods != nullptr && !methods_equal(info, c1->methods, c2->methods)) return false;
  return true;
}

// The order of the constants counts: A=0, B=1 differs from B=1, A=0. Null names make an enum equal
// only to another with null names. names and values run in parallel, and only names has an end
// mark.
bool enums_equal(debug_type *t1, debug_type *t2) {
  const char **n1 = t1->u.enumeration.names, **n2 = t2->u.enumeration.names;
  if (n1 == nullptr || n2 == nullptr) return n1 == n2;
  int64_t *v1 = t1->u.enumeration.values, *v2 = t2->u.enumeration.values;
  for (; *n1 != nullptr && *n2 != nullptr; n1++, n2++, v1++, v2++)
    if (!same_text(*n1, *n2) || *v1 != *v2) return false;
  return *n1 == nullptr && *n2 == nullptr;
}

// Both sides have one kind and size; compares what the kind holds.
bool payloads_equal(debug_info_handle *info, debug_type *t1, debug_type *t2) {
  switch (t1->kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS: return classes_equal(info, t1, t2);
    case DEBUG_KIND_ENUM: return enums_equal(t1, t2);
    case DEBUG_KIND_POINTER:
    case DEBUG_KIND_REFERENCE:
    case DEBUG_KIND_CONST:
    case DEBUG_KIND_VOLATILE: return debug_types_equal(info, t1->u.target, t2->u.target);
    case DEBUG_KIND_FUNCTION:
      return t1->u.function.varargs == t2->u.function.varargs &&
             debug_types_equal(info, t1->u.function.return_type, t2->u.function.return_type) &&
             type_lists_equal(info, t1->u.function.arg_types, t2->u.function.arg_types);
    case DEBUG_KIND_RANGE:
      return t1->u.range.lower == t2->u.range.lower && t1->u.range.upper == t2->u.range.upper &&
             debug_types_equal(info, t1->u.range.type, t2->u.range.type);
    case DEBUG_KIND_ARRAY:
      return t1->u.array.lower == t2->u.array.lower && t1->u.array.upper == t2->u.array.upper &&
             t1->u.array.stringp == t2->u.array.stringp &&
             debug_types_equal(info, t1->u.array.element_type, t2->u.array.element_type);
    case DEBUG_KIND_SET:
      return t1->u.set.bitstringp == t2->u.set.bitstringp &&
             debug_types_equal(info, t1->u.set.type, t2->u.set.type);
    case DEBUG_KIND_OFFSET:
      return debug_types_equal(info, t1->u.offset.base_type, t2->u.offset.base_type) &&
             debug_types_equal(info, t1->u.offset.target_type, t2->u.offset.target_type);
    case DEBUG_KIND_METHOD:
      return t1->u.method.varargs == t2->u.method.varargs &&
             debug_types_equal(info, t1->u.method.return_type, t2->u.method.return_type) &&
             debug_types_equal(info, t1->u.method.domain_type, t2->u.method.domain_type) &&
             type_lists_equal(info, t1->u.method.arg_types, t2->u.method.arg_types);
    case DEBUG_KIND_NAMED:
    // Two types of the same one of these kinds need equal names as well as equal targets.
    case DEBUG_KIND_TAGGED:
      return std::strcmp(t1->u.named.name->name, t2->u.named.name->name) == 0 &&
             debug_types_equal(info, t1->u.named.type, t2->u.named.type);
    // Kinds without a payload are settled by the caller, so a kind that gets here is unequal
    // unless both sides are the same object.
    default: return false;
  }
}

}  // namespace

bool debug_types_equal(debug_info_handle *info, debug_type *t1, debug_type *t2) {
  if (t1 == nullptr) return t2 == nullptr;
  if (t2 == nullptr) return false;
  t1 = debug_follow_indirect(t1);
  t2 = debug_follow_indirect(t2);
  // An indirect type that can't be resolved equals nothing, not even itself, because this test
  // comes before the pointer comparison.
  if (t1 == nullptr || t2 == nullptr || t1->kind == DEBUG_KIND_INDIRECT ||
      t2->kind == DEBUG_KIND_INDIRECT)
    return false;
  if (t1 == t2) return true;
  // A named type is stripped when it meets a tagged one, so a typedef of struct S equals S itself.
  // Two named types are not stripped; they reach payloads_equal, which compares their names too.
  if (t1->kind == DEBUG_KIND_NAMED && t2->kind == DEBUG_KIND_TAGGED)
    return debug_types_equal(info, t1->u.named.type, t2);
  if (t1->kind == DEBUG_KIND_TAGGED && t2->kind == DEBUG_KIND_NAMED)
    return debug_types_equal(info, t1, t2->u.named.type);
  if (t1->kind != t2->kind || t1->size != t2->size) return false;
  switch (t1->kind) {
    case DEBUG_KIND_INT: return t1->u.is_unsigned == t2->u.is_unsigned;
    case DEBUG_KIND_VOID:
    case DEBUG_KIND_FLOAT:
    case DEBUG_KIND_COMPLEX:
    case DEBUG_KIND_BOOL: return true;
    default: break;
  }
  // A pair already being compared further up is taken as equal for now. For two copies of a struct
  // node with a node pointer in it, the pointer leads back to the same pair; this returns true,
  // and the outer comparison decides on the remaining fields.
  for (debug_type_compare_list *l = info->compare_list; l != nullptr; l = l->next)
    if (l->t1 == t1 && l->t2 == t2) return true;
  // Too deep a nesting counts as a difference rather than exhausting the stack.
  if (info->compare_depth >= DEBUG_MAX_TYPE_DEPTH) return false;
  // The entry lives in this stack frame, so it must be unlinked before returning. A return added
  // between here and the end would leave a dangling pointer in compare_list and a wrong depth.
  debug_type_compare_list top{info->compare_list, t1, t2};
  info->compare_list = &top;
  info->compare_depth++;
  bool equal = payloads_equal(info, t1, t2);
  info->compare_depth--;
  info->compare_list = top.next;
  return equal;
}

// Gives the class an id above base_id, reusing that of an equal class if there is one. With
// base_id and class_id_counter both 10, the first class gets 11, an equal one with the same tag
// also 11, and a different one 12. The type must carry class info, since its id is read
// unconditionally.
bool debug_set_class_id(debug_info_handle *info, const char *tag, debug_type *type) {
  if (!is_struct_like(type->kind)) {
    std::fprintf(stderr, "internal error: type->kind == DEBUG_KIND_STRUCT || ...\n");
    std::abort();
  }
  debug_class_info *c = type->u.kclass;
  if (c->id > info->base_id) return true;
  for (debug_class_id *l = info->id_list; l != nullptr; l = l->next) {
    if (l->type->kind != type->kind || !same_text(l->tag, tag)) continue;
    if (debug_types_equal(info, l->type, type)) {
      // No entry is added here: the listed class already stands for its equals in later searches.
      c->id = l->type->u.kclass->id;
      return true;
    }
  }
  // class_id_counter must not be below base_id, or the new id would not count as one from this
  // walk.
  c->id = ++info->class_id_counter;
  // The entry keeps the type and tag pointers as they are and lives in the model's arena, so
  // id_list must not be used after debug_model_release_all.
  debug_class_id *entry = static_cast<debug_class_id *>(debug_model_alloc(sizeof *entry));
  entry->next = info->id_list;
  entry->type = type;
  entry->tag = tag;
  info->id_list = entry;
  return true;
}
