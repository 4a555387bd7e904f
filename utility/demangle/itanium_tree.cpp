// The component tree: making components in a parser's array, filling
// caller-owned components, and handing out parsed trees.
#include <cstdlib>
#include <cstring>

#include "utility/demangle/itanium_internal.h"

namespace {

// Which children itanium_new_node requires for each kind.
enum creation_rule : uint8_t { OWN, NEEDS_NONE, NEEDS_LEFT, NEEDS_RIGHT, NEEDS_BOTH };

// Indexed by the numeric value of the kind, so a kind inserted in the middle of the enum needs its
// entry at the same position here. OWN marks kinds that itanium_new_node refuses. It is also the
// zero value, so entries missing at the end of the list would read as OWN.
constexpr creation_rule creation_rules[ITANIUM_COMPONENT_KINDS] = {
    OWN,         NEEDS_BOTH,  NEEDS_BOTH,  NEEDS_BOTH,  NEEDS_BOTH,  OWN,         // 0-5
    OWN,         OWN,         OWN,         NEEDS_LEFT,  NEEDS_LEFT,  NEEDS_BOTH,  // 6-11
    NEEDS_LEFT,  NEEDS_LEFT,  NEEDS_LEFT,  NEEDS_LEFT,  NEEDS_LEFT,  NEEDS_LEFT,  // 12-17
    NEEDS_LEFT,  NEEDS_LEFT,  NEEDS_LEFT,  NEEDS_LEFT,  NEEDS_LEFT,  NEEDS_LEFT,  // 18-23
    OWN,         NEEDS_NONE,  NEEDS_NONE,  NEEDS_NONE,  NEEDS_NONE,  NEEDS_NONE,  // 24-29
    NEEDS_NONE,  NEEDS_NONE,  NEEDS_NONE,  NEEDS_BOTH,  NEEDS_LEFT,  NEEDS_LEFT,  // 30-35
    NEEDS_LEFT,  NEEDS_LEFT,  NEEDS_LEFT,  OWN,         NEEDS_LEFT,  NEEDS_NONE,  // 36-41
    NEEDS_RIGHT, NEEDS_BOTH,  OWN,         NEEDS_BOTH,  NEEDS_NONE,  NEEDS_NONE,  // 42-47
    NEEDS_RIGHT, OWN,         OWN,         NEEDS_LEFT,  NEEDS_LEFT,  NEEDS_BOTH,  // 48-53
    NEEDS_BOTH,  NEEDS_BOTH,  NEEDS_BOTH,  NEEDS_BOTH,  NEEDS_LEFT,  NEEDS_BOTH,  // 54-59
    NEEDS_BOTH,  NEEDS_LEFT,  NEEDS_BOTH,  OWN,         OWN,         NEEDS_LEFT,  // 60-65
    NEEDS_LEFT,  NEEDS_LEFT,  OWN,         OWN,         OWN,         NEEDS_LEFT,  // 66-71
    NEEDS_LEFT,  NEEDS_LEFT,  NEEDS_BOTH,  NEEDS_BOTH,                            // 72-75
};

// Hands out the next unused slot of the parser's array, or null once the capacity is reached.
// Slots are never returned one by one and the array does not move, so pointers between components
// stay valid until the whole block is freed.
itanium_component *take_component(itanium_parser *p) {
  if (p->next_component >= p->component_capacity) return nullptr;
  itanium_component *c = &p->components[p->next_component++];
  // The array may come straight from malloc, so the slot is cleared before its kind and union are
  // filled.
  memset(c, 0, sizeof *c);
  return c;
}

// Rows for unused builtin letters have a null text and match nothing. The sign test comes before
// the cast, since a negative length would turn into a huge size_t. Equal lengths are required
// before memcmp, so "long" (4) cannot match the start of "long long" (9).
bool same_text(const char *a, int32_t a_length, const char *b, size_t b_length) {
  return a != nullptr && a_length >= 0 && static_cast<size_t>(a_length) == b_length &&
         memcmp(a, b, b_length) == 0;
}

}  // namespace

// Makes a component with two child links. A null child that the kind requires gives null back, so
// the failure of an inner parse passes upward without a test at each call. The children are
// checked before a slot is taken, so a refused call uses up none.
itanium_component *itanium_new_node(itanium_parser *p, itanium_component_kind kind, itanium_component *left,
                                    itanium_component *right) {
  // Keeps the lookup in creation_rules inside the table.
  if (kind < 0 || kind >= ITANIUM_COMPONENT_KINDS) return nullptr;
  switch (creation_rules[kind]) {
    case OWN:
      return nullptr;
    case NEEDS_LEFT:
      if (left == nullptr) return nullptr;
      break;
    case NEEDS_RIGHT:
      if (right == nullptr) return nullptr;
      break;
    case NEEDS_BOTH:
      if (left == nullptr || right == nullptr) return nullptr;
      break;
    case NEEDS_NONE:
      break;
  }
  itanium_component *c = take_component(p);
  if (c == nullptr) return nullptr;
  c->kind = kind;
  c->u.pair.left = left;
  c->u.pair.right = right;
  return c;
}

// Keeps the pointer and does not copy the text, so the text must outlive the component. It need
// not end in a zero byte, because the length is stored beside it.
itanium_component *itanium_make_name(itanium_parser *p, const char *text, size_t length) {
  if (text == nullptr || length == 0 || length > ITANIUM_MAX_NAME_LENGTH) return nullptr;
  itanium_component *c = take_component(p);
  if (c == nullptr) return nullptr;
  c->kind = COMP_NAME;
  c->u.name.text = text;
  c->u.name.length = static_cast<int32_t>(length);
  return c;
}

// Sets nothing but the kind; the rest of the component is zero until the caller fills in the
// fields that belong to that kind. The kind is not checked against creation_rules.
itanium_component *itanium_make_own(itanium_parser *p, itanium_component_kind kind) {
  itanium_component *c = take_component(p);
  if (c != nullptr) c->kind = kind;
  return c;
}

// Fills a component the caller owns, taking nothing from a parser's array. Like the other
// itanium_tree_set functions it returns 1 on success, or 0 with the component left unchanged.
int itanium_tree_set_name(itanium_component *c, const char *text, int32_t length) {
  if (c == nullptr || text == nullptr || length == 0) return 0;
  c->kind = COMP_NAME;
  c->u.name.text = text;
  c->u.name.length = length;
  return 1;
}

int itanium_tree_set_ext_operator(itanium_component *c, int32_t arity, itanium_component *name) {
  if (c == nullptr || arity < 0 || name == nullptr) return 0;
  c->kind = COMP_EXTENDED_OPERATOR;
  c->u.ext_operator.arity = arity;
  c->u.ext_operator.name = name;
  return 1;
}

// Shared by the constructor and destructor setters, which differ only in the component kind they
// pass. Values of structor_kind outside 1 to 4 are refused before anything is written.
static int set_structor(itanium_component *c, itanium_component_kind kind, int32_t structor_kind,
                        itanium_component *name) {
  if (c == nullptr || name == nullptr || structor_kind < 1 || structor_kind > 4) return 0;
  c->kind = kind;
  c->u.structor.kind = structor_kind;
  c->u.structor.name = name;
  return 1;
}

int itanium_tree_set_ctor(itanium_component *c, int32_t structor_kind, itanium_component *name) {
  return set_structor(c, COMP_CTOR, structor_kind, name);
}

int itanium_tree_set_dtor(itanium_component *c, int32_t structor_kind, itanium_component *name) {
  return set_structor(c, COMP_DTOR, structor_kind, name);
}

// Searches the first name column only: "bool" finds row 1, while "boolean", the second column's
// text for that row, returns 0. The component points at the static row and does not copy it.
int itanium_tree_set_builtin(itanium_component *c, const char *type_name) {
  if (c == nullptr || type_name == nullptr) return 0;
  size_t length = strlen(type_name);
  for (int32_t i = 0; i < ITANIUM_BUILTIN_COUNT; i++) {
    const itanium_builtin_row *row = &itanium_builtin_table[i];
    if (same_text(row->name, row->name_length, type_name, length)) {
      c->kind = COMP_BUILTIN_TYPE;
      c->u.builtin.row = row;
      return 1;
    }
  }
  return 0;
}

int itanium_tree_set_operator(itanium_component *c, const char *printed_name, int32_t arity) {
  if (c == nullptr || printed_name == nullptr) return 0;
  size_t length = strlen(printed_name);
  for (const itanium_operator_row *row = itanium_operator_table; row->name != nullptr; row++) {
    // The operand count separates operators with the same text: "&" with 1 selects "ad", with 2
    // "an". The text must match the table to the last space, so "sizeof" without its trailing
    // space is not found.
    if (row->arity == arity && same_text(row->name, row->name_length, printed_name, length)) {
      c->kind = COMP_OPERATOR;
      c->u.oper.row = row;
      return 1;
    }
  }
  return 0;
}

// Unlike itanium_new_node, this accepts null children, even for kinds that the parser requires to
// have both. Kinds not listed in the switch are refused, among them those whose data is not a pair
// of children, such as names and operators.
int itanium_tree_set_node(itanium_component *c, itanium_component_kind kind, itanium_component *left,
                          itanium_component *right) {
  if (c == nullptr) return 0;
  switch (kind) {
    case COMP_QUALIFIED_NAME:
    case COMP_LOCAL_NAME:
    case COMP_NAME_WITH_TYPE:
    case COMP_TEMPLATE:
    case COMP_CONSTRUCTION_VTABLE:
    case COMP_VENDOR_QUALIFIER:
    case COMP_FUNCTION_TYPE:
    case COMP_ARRAY_TYPE:
    case COMP_MEMBER_POINTER_TYPE:
    case COMP_ARGUMENT_LIST:
    case COMP_TEMPLATE_ARGUMENT_LIST:
    case COMP_UNARY_EXPRESSION:
    case COMP_INFIX_EXPRESSION:
    case COMP_INFIX_OPERANDS:
    case COMP_TERNARY_EXPRESSION:
    case COMP_TERNARY_OPERANDS:
    case COMP_TERNARY_TAIL:
    case COMP_LITERAL:
    case COMP_NEGATIVE_LITERAL:
      break;
    case COMP_VTABLE:
    case COMP_VTT:
    case COMP_TYPEINFO:
    case COMP_TYPEINFO_NAME:
    case COMP_TYPEINFO_FN:
    case COMP_THUNK:
    case COMP_VIRTUAL_THUNK:
    case COMP_COVARIANT_THUNK:
    case COMP_CLASS_OBJECT:
    case COMP_GUARD:
    case COMP_REFERENCE_TEMPORARY:
    case COMP_RESTRICT:
    case COMP_VOLATILE:
    case COMP_CONST:
    case COMP_RESTRICT_THIS:
    case COMP_VOLATILE_THIS:
    case COMP_CONST_THIS:
    case COMP_POINTER:
    case COMP_REFERENCE:
    case COMP_COMPLEX:
    case COMP_IMAGINARY:
    case COMP_VENDOR_TYPE:
    case COMP_CONVERSION:
      // These kinds have a single child, on the left. A right child is reported as an error and
      // not silently dropped.
      if (right != nullptr) return 0;
      break;
    default:
      return 0;
  }
  c->kind = kind;
  c->u.pair.left = left;
  c->u.pair.right = right;
  return 1;
}

// Short names use the arrays inside the storage object, longer ones heap blocks with two
// components and one substitution slot per character. The parser keeps pointers into the storage,
// so the storage must neither move nor go away while the parser or its tree is in use.
bool itanium_storage_open(itanium_parse_storage *storage, const char *mangled, demangle_options options,
                          size_t length, itanium_parser *p) {
  // Cleared first so that itanium_storage_close can be called on every path, including when the
  // small arrays are used.
  storage->heap_components = nullptr;
  storage->heap_substitutions = nullptr;
  itanium_component *components = storage->small_components;
  itanium_component **substitutions = storage->small_substitutions;
  if (length > itanium_parse_storage::SMALL_LENGTH) {
    storage->heap_components = static_cast<itanium_component *>(malloc(2 * length * sizeof(itanium_component)));
    storage->heap_substitutions = static_cast<itanium_component **>(malloc(length * sizeof(itanium_component *)));
    // One of the two allocations may have succeeded; closing frees that one, and free ignores the
    // null.
    if (storage->heap_components == nullptr || storage->heap_substitutions == nullptr) {
      itanium_storage_close(storage);
      return false;
    }
    components = storage->heap_components;
    substitutions = storage->heap_substitutions;
  }
  itanium_parser_init(mangled, options, length, p);
  // The parser has to receive its arrays before any parsing, as take_component writes through this
  // pointer. That function checks only component_capacity, so the array must hold at least that
  // many components.
  p->components = components;
  p->substitutions = substitutions;
  return true;
}

// Ends the life of a tree built in the heap block. The pointers are reset, so a second close does
// nothing.
void itanium_storage_close(itanium_parse_storage *storage) {
  free(storage->heap_components);
  free(storage->heap_substitutions);
  storage->heap_components = nullptr;
  storage->heap_substitutions = nullptr;
}

// On success *storage receives the block that holds the components, and the caller releases the
// tree by passing that pointer, not the returned root, to free. On failure *storage stays null.
itanium_component *itanium_parse_tree(const char *mangled, demangle_options options, void **storage) {
  if (storage != nullptr) *storage = nullptr;
  if (mangled == nullptr || storage == nullptr) return nullptr;
  // The second character is read only if the first is '_', so an empty string is not read past its
  // end. Other text is taken as a bare type, and only when DEMANGLE_TYPES is set.
  bool whole_name = mangled[0] == '_' && mangled[1] == 'Z';
  if (!whole_name && (options & DEMANGLE_TYPES) == 0) return nullptr;
  size_t length = strlen(mangled);
  if (length > ITANIUM_MAX_NAME_LENGTH) return nullptr;

  // At least one of each, so an empty type text still gets real blocks.
  size_t slots = length > 0 ? length : 1;
  // A text of 5 characters gets 10 components and 5 substitution slots.
  auto *components = static_cast<itanium_component *>(malloc(2 * slots * sizeof(itanium_component)));
  auto *substitutions = static_cast<itanium_component **>(malloc(slots * sizeof(itanium_component *)));
  if (components == nullptr || substitutions == nullptr) {
    free(components);
    free(substitutions);
    return nullptr;
  }
  itanium_parser p;
  itanium_parser_init(mangled, options, length, &p);
  p.components = components;
  p.substitutions = substitutions;
  itanium_component *root =
      whole_name ? itanium_parse_mangled_name(&p, true) : itanium_parse_type(&p);
  // The table serves only the parse that has just ended, so it is freed here for success and
  // failure alike.
  free(substitutions);
  // With DEMANGLE_PARAMS the parse must have consumed the whole text; without it, leftover
  // characters are accepted.
  if (root != nullptr && (options & DEMANGLE_PARAMS) != 0 && *p.pos != '\0') root = nullptr;
  if (root == nullptr) {
    free(components);
    return nullptr;
  }
  *storage = components;
  return root;
}
