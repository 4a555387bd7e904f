// The IEEE-695 writer's structures and classes: 'S' and 'U' definitions
// built in lists of their own, and the C++ specs of a class.
#include <cstdio>
#include <cstring>

#include "quarrix/ieee_writer/ieee_writer_internal.h"

namespace {

// A non-empty strdef marks an entry as a structure still being built; ieee_end_struct_type empties
// it when it outputs the definition.
ieee_write_type *open_structure(ieee_writer_state *w, const char *operation) {
  ieee_write_type *top = ieee_top_type(w, operation);
  ieee_check(!ieee_list_empty(top->strdef), "!ieee_buffer_emptyp (&info->type_stack->type.strdef)",
             operation);
  return top;
}

// The entry below the top, which must be a structure being built.
ieee_write_type *structure_below_top(ieee_writer_state *w, const char *operation) {
  // Field and base class types lie on top of the structure they belong to, so the structure is one
  // entry down until the type is popped.
  ieee_check(w->type_stack != nullptr && w->type_stack->next != nullptr,
             "info->type_stack->next != NULL", operation);
  ieee_write_type *s = &w->type_stack->next->type;
  ieee_check(!ieee_list_empty(s->strdef), "!ieee_buffer_emptyp (&info->type_stack->next->type.strdef)",
             operation);
  return s;
}

bool put_field(ieee_writer_state *w, ieee_write_type *s, const char *name, uint32_t index,
               uint64_t offset) {
  ieee_change_list(w, &s->strdef);
  return ieee_put_name(w, name) && ieee_put_number(w, index) && ieee_put_number(w, offset);
}

char *joined(ieee_writer_state *w, const char *prefix, const char *name) {
  size_t a = strlen(prefix), b = strlen(name);
  auto *text = static_cast<char *>(ieee_alloc(w, a + b + 1));
  memcpy(text, prefix, a);
  memcpy(text + a, name, b);
  return text;
}

}  // namespace

bool ieee_start_struct_type(void *p, const char *tag, uint32_t id, bool structp, uint32_t size) {
  ieee_writer_state *w = ieee_state(p);
  char anonymous[32];
  const char *key = tag;
  if (key == nullptr) {
    snprintf(anonymous, sizeof anonymous, "__anon%u", id);
    // The made-up name, such as "__anon7" for id 7, is only the key for the table; the definition
    // itself is written with an empty name.
    key = anonymous;
  }
  ieee_name_hash_entry *h = ieee_find_named(w, &w->tag_table, key);
  ieee_named_type_entry *found = nullptr;
  bool localp = false;
  // Several types can share one tag. If another id already has a global type under it, this one is
  // made local to the unit.
  for (ieee_named_type_entry *nt = h->types; nt != nullptr; nt = nt->next) {
    if (nt->id == id)
      found = nt;
    else if (!nt->type.localp)
      localp = true;
  }
  bool ignore = false;
  if (found != nullptr) {
    ieee_check(found->type.localp == localp, "nt->type.localp == localp",
               "ieee_start_struct_type");
    // DEBUG_KIND_ILLEGAL is set below once a definition has been started. Meeting it again on a
    // global type means the structure was defined before, so this one goes on the stack to keep
    // later calls balanced but is never output.
    if (found->kind == DEBUG_KIND_ILLEGAL && !localp) ignore = true;
  } else {
    found = static_cast<ieee_named_type_entry *>(ieee_alloc(w, sizeof(ieee_named_type_entry)));
    found->id = id;
    found->type.index = w->next_type_index++;
    found->type.localp = localp;
    found->next = h->types;
    h->types = found;
  }
  found->kind = DEBUG_KIND_ILLEGAL;
  // The definition head goes to a local list, since the stack entry that will own it does not
  // exist until ieee_open_type_definition pushes it.
  ieee_buffer_list strdef{};
  if (!ieee_open_type_definition(w, tag != nullptr ? tag : "", found->type.index, size, false,
                                 localp, &strdef) ||
      !ieee_put_number(w, structp ? 'S' : 'U') || !ieee_put_number(w, size))
    return false;
  ieee_write_type *top = &w->type_stack->type;
  if (!ignore) {
    found->type = *top;
    found->type.name = h->root.string;
  }
  top->name = tag != nullptr ? tag : h->root.string;
  top->strdef = strdef;
  top->ignore = ignore;
  return true;
}

bool ieee_struct_field(void *p, const char *name, uint32_t bitpos, uint32_t bitsize,
                       debug_member_visibility visibility) {
  ieee_writer_state *w = ieee_state(p);
  ieee_write_type *s = structure_below_top(w, "ieee_struct_field");
  if (s->ignore) {
    ieee_pop_type_used(w, false, "ieee_struct_field");
    return true;
  }
  ieee_write_type field = *ieee_top_type(w, "ieee_struct_field");
  uint32_t index = ieee_pop_type(w, "ieee_struct_field");
  s = open_structure(w, "ieee_struct_field");
  // A field with a unit-local type makes the structure local too, so that ieee_end_struct_type
  // puts it in the unit's block.
  if (field.localp) s->localp = true;
  // Classes describe each field a second time in their specs. The name is written twice, where a
  // static member has name and physname.
  if (s->classdef != nullptr) {
    ieee_class_entry *c = s->classdef;
    ieee_change_list(w, &c->spec_records);
    if (!ieee_put_asn(w, c->name_index, 'd') ||
        !ieee_put_asn(w, c->name_index, ieee_visibility_flags(visibility)) ||
        !ieee_put_atn65(w, c->name_index, name) || !ieee_put_atn65(w, c->name_index, name))
      return false;
    c->spec_count += 4;
    // Goes to ref_records because it has a head of its own, which would split the run of spec
    // records counted in the class's head.
    if (field.reference) {
      uint32_t n = w->next_name_index++;
      ieee_change_list(w, &c->ref_records);
      if (!ieee_put_byte(w, IEEE_NN) || !ieee_put_number(w, n) || !ieee_put_name(w, "") ||
          !ieee_put_byte(w, IEEE_ATN_FIRST) || !ieee_put_byte(w, IEEE_SECOND) ||
          !ieee_put_number(w, n) || !ieee_put_number(w, 0) || !ieee_put_number(w, 62) ||
          !ieee_put_number(w, 80) || !ieee_put_number(w, 4) || !ieee_put_asn(w, n, 'R') ||
          !ieee_put_asn(w, n, 3) || !ieee_put_atn65(w, n, s->name) ||
          !ieee_put_atn65(w, n, name))
        return false;
    }
  }
  uint64_t offset;
  // An ordinary field gets a byte offset: bitpos 64 gives 8. A bit-field gets a 'g' type carrying
  // sign, width and base type, and keeps its offset in bits: 3 bits of a 4-byte int at bitpos 37
  // differ from 32, so 37 is written. A field size or bitsize of 0 is treated as ordinary.
  if (field.size == 0 || bitsize == 0 || bitsize == field.size * 8) {
    offset = bitpos / 8;
  } else {
    if (!ieee_open_type_definition(w, nullptr, IEEE_NEW_INDEX, 0, field.is_unsigned, s->localp,
                                   nullptr) ||
        !ieee_put_number(w, 'g') || !ieee_put_number(w, field.is_unsigned ? 0 : 1) ||
        !ieee_put_number(w, bitsize) || !ieee_put_number(w, index))
      return false;
    index = ieee_pop_type(w, "ieee_struct_field");
    offset = bitpos;
  }
  return put_field(w, s, name, index, offset);
}

// The block is chosen only now because fields and base classes may have set localp. The entry
// stays on the stack for whoever uses the type next; an ignored one leaves its bytes behind in
// strdef.
bool ieee_end_struct_type(void *p) {
  ieee_writer_state *w = ieee_state(p);
  ieee_write_type *top = open_structure(w, "ieee_end_struct_type");
  if (top->ignore) return true;
  ieee_buffer_list *block = ieee_type_block(w, top->localp);
  ieee_append_list(w, block, &top->strdef);
  return true;
}

bool ieee_start_class_type(void *p, const char *tag, uint32_t id, bool structp, uint32_t size,
                           bool vptr, bool ownvptr) {
  ieee_writer_state *w = ieee_state(p);
  char anonymous[32];
  if (tag == nullptr) {
    snprintf(anonymous, sizeof anonymous, "__anon%u", id);
    // Copied because the stack entry keeps the pointer after this buffer is gone. Passing the
    // made-up tag on also means that an anonymous class is written with its name, unlike an
    // anonymous structure.
    tag = ieee_copy_text(w, anonymous);
  }
  const char *vclass = nullptr;
  // If the virtual table pointer belongs to another class, that class's type is on top of the
  // stack. It is popped before ieee_start_struct_type pushes the new class, and its name is kept
  // for the 'z' record.
  if (vptr && !ownvptr) {
    vclass = ieee_top_type(w, "ieee_start_class_type")->name;
    ieee_check(vclass != nullptr, "vclass != NULL", "ieee_start_class_type");
    ieee_pop_type(w, "ieee_start_class_type");
  }
  if (!ieee_start_struct_type(p, tag, id, structp, size)) return false;
  auto *c = static_cast<ieee_class_entry *>(ieee_alloc(w, sizeof(ieee_class_entry)));
  c->name_index = w->next_name_index++;
  c->vclass = vclass;
  c->own_vptr = ownvptr;
  ieee_change_list(w, &c->spec_records);
  if (!ieee_put_asn(w, c->name_index, 'T') ||
      !ieee_put_asn(w, c->name_index, structp ? 'o' : 'u') ||
      !ieee_put_atn65(w, c->name_index, tag))
    return false;
  // spec_count follows the records put in spec_records; ieee_end_class_type writes it in the head,
  // so an added record must be counted.
  c->spec_count = 3;
  w->type_stack->type.classdef = c;
  return true;
}

bool ieee_class_static_member(void *p, const char *name, const char *physname,
                              debug_member_visibility visibility) {
  ieee_writer_state *w = ieee_state(p);
  // A static member takes no place in the layout: only a spec is written and its type is dropped.
  // Bit 0x04 marks it, so a protected one has flags 6.
  ieee_pop_type_used(w, false, "ieee_class_static_member");
  ieee_write_type *top = ieee_top_type(w, "ieee_class_static_member");
  ieee_class_entry *c = top->classdef;
  ieee_check(c != nullptr, "info->type_stack->type.classdef != NULL", "ieee_class_static_member");
  ieee_change_list(w, &c->spec_records);
  if (!ieee_put_asn(w, c->name_index, 'd') ||
      !ieee_put_asn(w, c->name_index, ieee_visibility_flags(visibility) | 0x04) ||
      !ieee_put_atn65(w, c->name_index, name) || !ieee_put_atn65(w, c->name_index, physname))
    return false;
  c->spec_count += 4;
  return true;
}

bool ieee_class_baseclass(void *p, uint32_t bitpos, bool is_virtual,
                          debug_member_visibility visibility) {
  ieee_writer_state *w = ieee_state(p);
  ieee_write_type base = *ieee_top_type(w, "ieee_class_baseclass");
  ieee_check(base.name != nullptr, "info->type_stack->type.name != NULL", "ieee_class_baseclass");
  ieee_write_type *s = structure_below_top(w, "ieee_class_baseclass");
  ieee_check(s->classdef != nullptr, "info->type_stack->next->type.classdef != NULL",
             "ieee_class_baseclass");
  uint32_t index = ieee_pop_type(w, "ieee_class_baseclass");
  s = open_structure(w, "ieee_class_baseclass");
  const char *field_name;
  unsigned flags;
  // A non-virtual base becomes a field at its byte offset: base B at bitpos 64 gives "_b$B" at 8.
  // A virtual base gets no field, only flag 2 and the name "_vb$B" in its spec.
  if (is_virtual) {
    field_name = joined(w, "_vb$", base.name);
    flags = 2;
  } else {
    if (base.localp) s->localp = true;
    field_name = joined(w, "_b$", base.name);
    flags = 0;
    if (!put_field(w, s, field_name, index, bitpos / 8)) return false;
  }
  // Only private adds a bit, so a protected base has the same flags as a public one; a private
  // virtual base has 3.
  if (visibility == DEBUG_VISIBILITY_PRIVATE) flags |= 1;
  ieee_class_entry *c = s->classdef;
  ieee_change_list(w, &c->spec_records);
  if (!ieee_put_asn(w, c->name_index, 'b') || !ieee_put_asn(w, c->name_index, flags) ||
      !ieee_put_atn65(w, c->name_index, base.name) || !ieee_put_asn(w, c->name_index, 0) ||
      !ieee_put_atn65(w, c->name_index, field_name))
    return false;
  c->spec_count += 5;
  return true;
}

bool ieee_class_start_method(void *p, const char *name) {
  ieee_writer_state *w = ieee_state(p);
  ieee_class_entry *c = ieee_top_type(w, "ieee_class_start_method")->classdef;
  ieee_check(c != nullptr && c->method == nullptr, "info->type_stack->type.classdef->method == NULL",
             "ieee_class_start_method");
  c->method = name;
  return true;
}

namespace {

bool class_method_var(ieee_writer_state *w, const char *physname,
                      debug_member_visibility visibility, bool staticp, bool constp,
                      bool volatilep, uint64_t voffset, bool context) {
  const char *operation = "ieee_class_method_var";
  // The method's type lies above the context type, if there is one; both are dropped, as the spec
  // refers to neither.
  ieee_pop_type_used(w, false, operation);
  if (context) ieee_pop_type_used(w, false, operation);
  ieee_class_entry *c = ieee_top_type(w, operation)->classdef;
  ieee_check(c != nullptr && c->method != nullptr,
             "info->type_stack->type.classdef->method != NULL", operation);
  unsigned flags = ieee_visibility_flags(visibility);
  if (staticp) flags |= 0x04;
  if (constp) flags |= 0x20;
  if (volatilep) flags |= 0x40;
  // Virtual methods write six records: 'v', flags, two names, offset and 0. Others write five,
  // starting with 'm' and without the offset.
  bool virtualp = context || voffset != 0;
  ieee_change_list(w, &c->spec_records);
  if (!ieee_put_asn(w, c->name_index, virtualp ? 'v' : 'm') ||
      !ieee_put_asn(w, c->name_index, flags) || !ieee_put_atn65(w, c->name_index, c->method) ||
      !ieee_put_atn65(w, c->name_index, physname))
    return false;
  if (virtualp) {
    if (voffset > c->max_voffset) c->max_voffset = voffset;
    if (!ieee_put_asn(w, c->name_index, voffset)) return false;
    c->spec_count++;
  }
  if (!ieee_put_asn(w, c->name_index, 0)) return false;
  c->spec_count += 5;
  return true;
}

}  // namespace

bool ieee_class_method_variant(void *p, const char *physname, debug_member_visibility visibility,
                               bool constp, bool volatilep, int64_t voffset, bool contextp) {
  return class_method_var(ieee_state(p), physname, visibility, false, constp, volatilep,
                          static_cast<uint64_t>(voffset), contextp);
}

bool ieee_class_static_method_variant(void *p, const char *physname,
                                      debug_member_visibility visibility, bool constp,
                                      bool volatilep) {
  return class_method_var(ieee_state(p), physname, visibility, true, constp, volatilep, 0, false);
}

bool ieee_class_end_method(void *p) {
  ieee_writer_state *w = ieee_state(p);
  ieee_class_entry *c = ieee_top_type(w, "ieee_class_end_method")->classdef;
  ieee_check(c != nullptr && c->method != nullptr, "info->type_stack->type.classdef->method != NULL",
             "ieee_class_end_method");
  c->method = nullptr;
  return true;
}

bool ieee_end_class_type(void *p) {
  ieee_writer_state *w = ieee_state(p);
  ieee_write_type *top = ieee_top_type(w, "ieee_end_class_type");
  ieee_class_entry *c = top->classdef;
  ieee_check(c != nullptr, "info->type_stack->type.classdef != NULL", "ieee_end_class_type");
  // An already defined class stops here, and the specs collected for it are dropped.
  if (top->ignore) return true;
  uint32_t n = c->name_index;
  // Five more records when the class has a virtual table pointer, its own or another class's; an
  // empty name stands for its own.
  if (c->vclass != nullptr || c->own_vptr) {
    ieee_change_list(w, &c->spec_records);
    if (!ieee_put_asn(w, n, 'z') || !ieee_put_atn65(w, n, "") ||
        !ieee_put_asn(w, n, c->max_voffset) ||
        !ieee_put_atn65(w, n, c->own_vptr ? "" : c->vclass) || !ieee_put_asn(w, n, 0))
      return false;
    c->spec_count += 5;
  }
  // Written last because the head contains the final spec_count. The counted spec records must
  // follow it directly; the reference records, with heads of their own, come after.
  ieee_change_list(w, &w->cxx_records);
  if (!ieee_put_byte(w, IEEE_NN) || !ieee_put_number(w, n) || !ieee_put_name(w, "") ||
      !ieee_put_byte(w, IEEE_ATN_FIRST) || !ieee_put_byte(w, IEEE_SECOND) ||
      !ieee_put_number(w, n) || !ieee_put_number(w, 0) || !ieee_put_number(w, 62) ||
      !ieee_put_number(w, 80) || !ieee_put_number(w, c->spec_count))
    return false;
  ieee_append_list(w, &w->cxx_records, &c->spec_records);
  ieee_append_list(w, &w->cxx_records, &c->ref_records);
  return ieee_end_struct_type(p);
}
