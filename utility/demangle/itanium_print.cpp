// The Itanium demangler's printer: walks a component tree and writes the
// declaration in C++ order (declarators around the name they qualify)
// through a 256-byte staging buffer into a callback.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utility/demangle/itanium_internal.h"

namespace {

using comp = itanium_component;

// Trees may come from callers and be arbitrarily deep or even cyclic.  The
// bound leaves room for the largest frames of a sanitizer build.
constexpr uint32_t MAX_PRINT_DEPTH = 512;

// Each record lives in the stack frame of the function that pushes it, so the pusher must unlink
// it before returning. The list runs from the innermost template outwards, and template parameters
// resolve against its head.
struct template_record {
  template_record *next;
  const comp *template_component;
};

// A piece of declarator text waiting for the right place in the output. Pointers, qualifiers,
// arrays, functions and declared names are pushed on the way down to the base type. An inner
// function or array body may print them early, and otherwise the function that pushed them does so
// on the way back.
struct modifier_record {
  modifier_record *next;
  const comp *mod;
  // Set just before the text goes out, so that whoever pushed the record can see on return that an
  // inner call has dealt with it.
  int printed;
  // The template scope at the time of the push. It is put back while the modifier prints, because
  // by then the current scope may be a different one.
  template_record *templates;
};

// A template parameter being printed, for the guard against arguments that
// lead back to themselves.
struct resolution_record {
  // The template, parameter index and pack element together identify one resolution. The same
  // parameter with another pack element counts as a different one and may nest.
  resolution_record *next;
  const comp *template_component;
  int64_t index;
  int32_t pack_index;
};

// State shared by a whole print run. The lists point into live stack frames, so a function that
// changes templates, modifiers, resolving or pack_index puts the old value back before it returns.
struct printer {
  // Holds at most 255 characters of text, as the last byte is kept for the terminator that flush
  // writes.
  char buffer[256];
  size_t length;
  // Survives a flush, so spacing decisions such as the one between two closing angle brackets
  // still work when the buffer has just been emptied.
  char last_char;
  itanium_callback callback;
  void *opaque;
  template_record *templates;
  modifier_record *modifiers;
  // The element that a parameter bound to a pack stands for at the moment. print_pack_expansion
  // sets it for each element, and outside an expansion it keeps its earlier value, 0 at the start.
  int32_t pack_index;
  // Lets print_list tell whether an element wrote something even if the buffer length ends up the
  // same as before.
  uint32_t flush_count;
  int failed;
  uint32_t depth;
  // Bounds total work where depth bounds only nesting: a shallow tree that reuses its sub-trees
  // can still expand enormously.
  uint64_t steps_left;
  resolution_record *resolving;
};

// Hands over the text with a terminator that is not counted in length. It also runs when the
// buffer is empty, so the callback has to accept a length of 0.
void flush(printer *pr) {
  pr->buffer[pr->length] = '\0';
  pr->callback(pr->buffer, pr->length, pr->opaque);
  pr->flush_count++;
  pr->length = 0;
}

void append_char(printer *pr, char c) {
  // Flushes before writing rather than after, so the latest characters stay in the buffer until
  // more text arrives. print_list depends on this to take back a trailing separator.
  if (pr->length == sizeof pr->buffer - 1) flush(pr);
  pr->buffer[pr->length++] = c;
  pr->last_char = c;
}

// The same as appending each character in turn, a staging run at a time.
void append_text(printer *pr, const char *text, size_t length) {
  while (length > 0) {
    if (pr->length == sizeof pr->buffer - 1) flush(pr);
    // With 250 characters staged, room is 5, so a text of 12 goes out as 5 characters, a flush,
    // and then the other 7.
    size_t room = sizeof pr->buffer - 1 - pr->length;
    size_t run = length < room ? length : room;
    memcpy(pr->buffer + pr->length, text, run);
    pr->length += run;
    pr->last_char = text[run - 1];
    text += run;
    length -= run;
  }
}

void append_string(printer *pr, const char *text) { append_text(pr, text, strlen(text)); }

void append_number(printer *pr, int64_t value) {
  char digits[32];
  int n = snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
  if (n > 0) append_text(pr, digits, static_cast<size_t>(n));
}

// Only sets a flag; the caller still has to return. Later calls to print do nothing once it is
// set, but text already given to the callback is not withdrawn, so users must look at the final
// result.
void fail(printer *pr) { pr->failed = 1; }

bool is_operator_code(const comp *c, const char *code) {
  return c != nullptr && c->kind == COMP_OPERATOR && c->u.oper.row->code[0] == code[0] &&
         c->u.oper.row->code[1] == code[1];
}

bool is_kind(const comp *c, itanium_component_kind kind) { return c != nullptr && c->kind == kind; }

bool is_cv_kind(const comp *c) {
  return c != nullptr && (c->kind == COMP_RESTRICT || c->kind == COMP_VOLATILE || c->kind == COMP_CONST);
}

void print(printer *pr, demangle_options options, const comp *c);

// The argument at index in a template argument list, or null.
const comp *index_argument(const comp *list, int64_t index) {
  const comp *cell = list;
  for (; cell != nullptr; cell = cell->u.pair.right) {
    if (cell->kind != COMP_TEMPLATE_ARGUMENT_LIST) return nullptr;
    // For index 2 the loop steps over two cells and stops at the third with index 0. A negative
    // index stops at the first cell and is rejected by the test below, as is a list that ends too
    // soon.
    if (index <= 0) break;
    index--;
  }
  if (index != 0 || cell == nullptr) return nullptr;
  return cell->u.pair.left;
}

// The argument of a template parameter in the innermost template, without
// picking a pack element; fails the print when no template is in scope.
const comp *lookup_argument(printer *pr, const comp *param) {
  if (pr->templates == nullptr) {
    fail(pr);
    return nullptr;
  }
  // The right side of a template component is its argument list and the left side its name. The
  // result may be null, and it may itself be a list when the parameter is bound to a pack.
  return index_argument(pr->templates->template_component->u.pair.right, param->u.number.value);
}

// The same with the current element of a pack; null (and failure) when none.
const comp *resolve_argument(printer *pr, const comp *param) {
  const comp *argument = lookup_argument(pr, param);
  // An argument that is itself a list is a pack, so pack_index selects the element. An index past
  // the end yields null and therefore a failure.
  if (is_kind(argument, COMP_TEMPLATE_ARGUMENT_LIST)) argument = index_argument(argument, pr->pack_index);
  if (argument == nullptr) fail(pr);
  return argument;
}

// Charged by print, find_pack and each cell of print_list. Running out marks the whole print as
// failed instead of cutting the text short silently.
bool spend_step(printer *pr) {
  if (pr->steps_left == 0) {
    fail(pr);
    return false;
  }
  pr->steps_left--;
  return true;
}

const comp *find_pack(printer *pr, const comp *c) {
  // Finds the first pack that a pattern depends on, searching left before right, and returns its
  // argument list. Null means either that there is none or that the search failed, so callers must
  // check failed to tell the two apart.
  if (c == nullptr || pr->failed || !spend_step(pr)) return nullptr;
  if (pr->depth >= MAX_PRINT_DEPTH) {
    fail(pr);
    return nullptr;
  }
  pr->depth++;
  const comp *found = nullptr;
  switch (c->kind) {
    // Looks at the argument without picking an element, since the expansion needs the whole list.
    // A parameter bound to an ordinary argument does not end the search, which goes on in the
    // sibling branches.
    case COMP_TEMPLATE_PARAM: {
      const comp *argument = lookup_argument(pr, c);
      if (is_kind(argument, COMP_TEMPLATE_ARGUMENT_LIST)) found = argument;
      break;
    }
    // The search stops at these kinds. Several of them keep something other than a pair in the
    // union, so letting them reach the default case would read the wrong member. A nested
    // expansion looks for its own pack when it is printed.
    case COMP_PACK_EXPANSION:
    case COMP_ABI_TAGGED_NAME:
    case COMP_LAMBDA:
    case COMP_UNNAMED_TYPE:
    case COMP_NAME:
    case COMP_STD_ABBREVIATION:
    case COMP_OPERATOR:
    case COMP_BUILTIN_TYPE:
    case COMP_FUNCTION_PARAM:
    case COMP_NUMBER:
    case COMP_CHARACTER:
      break;
    case COMP_CTOR:
    case COMP_DTOR:
      found = find_pack(pr, c->u.structor.name);
      break;
    case COMP_EXTENDED_OPERATOR:
      found = find_pack(pr, c->u.ext_operator.name);
      break;
    case COMP_FIXED_POINT_TYPE:
      found = find_pack(pr, c->u.fixed.type);
      break;
    case COMP_DEFAULT_ARGUMENT_SCOPE:
      found = find_pack(pr, c->u.counted.sub);
      break;
    // Any kind that arrives here is read as a pair, so a new component kind with a different
    // payload needs a case of its own above.
    default:
      found = find_pack(pr, c->u.pair.left);
      if (found == nullptr) found = find_pack(pr, c->u.pair.right);
      break;
  }
  pr->depth--;
  return found;
}

int32_t pack_length(const comp *pack) {
  int32_t count = 0;
  // An empty pack can be a single cell with a null left side, which counts as 0 elements and not
  // as 1.
  for (; is_kind(pack, COMP_TEMPLATE_ARGUMENT_LIST) && pack->u.pair.left != nullptr; pack = pack->u.pair.right)
    count++;
  return count;
}

void print_subexpression(printer *pr, demangle_options options, const comp *c) {
  // These kinds read unambiguously without parentheses. Everything else is wrapped, so a sum used
  // as an operand prints as (a+b). A null operand is not simple either: it gets its opening
  // parenthesis and then fails in print.
  bool simple = c != nullptr && (c->kind == COMP_NAME || c->kind == COMP_QUALIFIED_NAME ||
                                 c->kind == COMP_FUNCTION_PARAM || c->kind == COMP_BRACED_INITIALIZER);
  if (!simple) append_char(pr, '(');
  print(pr, options, c);
  if (!simple) append_char(pr, ')');
}

void print_expression_operator(printer *pr, demangle_options options, const comp *c) {
  // Inside an expression an operator shows as its bare symbol. Going through print would reach
  // print_operator, which puts the word operator in front.
  if (is_kind(c, COMP_OPERATOR))
    append_text(pr, c->u.oper.row->name, static_cast<size_t>(c->u.oper.row->name_length));
  else
    print(pr, options, c);
}

// The target of a conversion: a template's arguments print after its name
// with the template itself in scope.
void print_cast(printer *pr, demangle_options options, const comp *conversion) {
  const comp *target = conversion->u.pair.left;
  if (!is_kind(target, COMP_TEMPLATE)) {
    print(pr, options, target);
    return;
  }
  // Modifiers still waiting belong to what surrounds the conversion. Hiding them keeps a function
  // or array type inside the target from printing them as its own.
  modifier_record *held_modifiers = pr->modifiers;
  pr->modifiers = nullptr;
  // The template is in scope only while its name prints. The record is popped before the argument
  // list, so parameters within the arguments resolve in the enclosing scope.
  template_record record = {pr->templates, target};
  pr->templates = &record;
  print(pr, options, target->u.pair.left);
  pr->templates = record.next;
  if (pr->last_char == '<') append_char(pr, ' ');
  append_char(pr, '<');
  print(pr, options, target->u.pair.right);
  // Keeps two closing brackets apart, giving A<B<int> > rather than a >> token.
  if (pr->last_char == '>') append_char(pr, ' ');
  append_char(pr, '>');
  pr->modifiers = held_modifiers;
}

void print_modifier_text(printer *pr, demangle_options options, const comp *mod) {
  switch (mod->kind) {
    case COMP_RESTRICT:
    case COMP_RESTRICT_THIS:
      append_string(pr, " restrict");
      return;
    case COMP_VOLATILE:
    case COMP_VOLATILE_THIS:
      append_string(pr, " volatile");
      return;
    case COMP_CONST:
    case COMP_CONST_THIS:
      append_string(pr, " const");
      return;
    case COMP_REFERENCE_THIS:
      append_string(pr, " &");
      return;
    case COMP_RVALUE_REFERENCE_THIS:
      append_string(pr, " &&");
      return;
    case COMP_VENDOR_QUALIFIER:
      append_char(pr, ' ');
      print(pr, options, mod->u.pair.right);
      return;
    case COMP_POINTER:
      if ((options & DEMANGLE_JAVA) == 0) append_char(pr, '*');
      return;
    case COMP_REFERENCE:
      append_char(pr, '&');
      return;
    case COMP_RVALUE_REFERENCE:
      append_string(pr, "&&");
      return;
    case COMP_COMPLEX:
      append_string(pr, "complex ");
      return;
    case COMP_IMAGINARY:
      append_string(pr, "imaginary ");
      return;
    case COMP_MEMBER_POINTER_TYPE:
      // Gives int A::* with a space, but int (A::*)(char) without one after the parenthesis that
      // print_function_body has just opened.
      if (pr->last_char != '(') append_char(pr, ' ');
      print(pr, options, mod->u.pair.left);
      append_string(pr, "::*");
      return;
    case COMP_VECTOR_TYPE:
      append_string(pr, " __vector(");
      print(pr, options, mod->u.pair.left);
      append_char(pr, ')');
      return;
    case COMP_NAME_WITH_TYPE:
      print(pr, options, mod->u.pair.left);
      return;
    // Mostly reached for names pushed by print_name_with_type. The record holds the name component
    // itself, so printing the modifier means printing the name.
    default:
      print(pr, options, mod);
      return;
  }
}

void print_function_body(printer *pr, demangle_options options, const comp *function, modifier_record *mods);
void print_array_body(printer *pr, demangle_options options, const comp *array, modifier_record *mods);

// Prints a local name's enclosing function: the modifiers pending belong to
// the local entity, not to that function's type.
void print_enclosing_function(printer *pr, demangle_options options, const comp *function) {
  modifier_record *held_modifiers = pr->modifiers;
  pr->modifiers = nullptr;
  print(pr, options, function);
  pr->modifiers = held_modifiers;
}

void print_scope_separator(printer *pr, demangle_options options) {
  if (options & DEMANGLE_JAVA)
    append_char(pr, '.');
  else
    append_string(pr, "::");
}

// Prints the unprinted records from mods on; this-qualifiers only as
// suffixes.
void print_modifier_list(printer *pr, demangle_options options, modifier_record *mods, bool suffix) {
  for (; mods != nullptr && !pr->failed; mods = mods->next) {
    // With suffix false, this-qualifiers are passed over but stay unprinted. The second call from
    // print_function_body, made after the parameter list, then finds them.
    if (mods->printed || (!suffix && itanium_is_this_qualifier(mods->mod))) continue;
    // Marked before printing because printing can walk the same list again, and the record must
    // not come out twice.
    mods->printed = 1;
    template_record *held_templates = pr->templates;
    pr->templates = mods->templates;
    const comp *mod = mods->mod;
    // A function or array wraps its own text around the records that follow it, so it receives the
    // rest of the list and this loop must stop. Carrying on would put those records outside the
    // parentheses meant for them.
    if (mod->kind == COMP_FUNCTION_TYPE) {
      print_function_body(pr, options, mod, mods->next);
      pr->templates = held_templates;
      return;
    }
    if (mod->kind == COMP_ARRAY_TYPE) {
      print_array_body(pr, options, mod, mods->next);
      pr->templates = held_templates;
      return;
    }
    if (mod->kind == COMP_LOCAL_NAME) {
      print_enclosing_function(pr, options, mod->u.pair.left);
      print_scope_separator(pr, options);
      // A this-qualifier around the entity is stripped below because print_name_with_type has
      // pushed a record for it, and it prints after the parameter list instead.
      const comp *entity = mod->u.pair.right;
      if (is_kind(entity, COMP_DEFAULT_ARGUMENT_SCOPE)) {
        append_string(pr, "{default arg#");
        // The stored number counts from 0, so 0 shows as {default arg#1}.
        append_number(pr, static_cast<int64_t>(entity->u.counted.number) + 1);
        append_string(pr, "}::");
        entity = entity->u.counted.sub;
      }
      while (itanium_is_this_qualifier(entity)) entity = entity->u.pair.left;
      print(pr, options, entity);
      pr->templates = held_templates;
      return;
    }
    print_modifier_text(pr, options, mod);
    pr->templates = held_templates;
  }
}

// Bodies recurse through the modifier list; they count towards the depth.
bool enter(printer *pr) {
  // On success the depth has been raised by one, and the caller must lower it again at its end. On
  // failure the depth is unchanged and the caller returns at once.
  if (pr->failed) return false;
  if (pr->depth >= MAX_PRINT_DEPTH) {
    fail(pr);
    return false;
  }
  pr->depth++;
  return true;
}

void print_function_body(printer *pr, demangle_options options, const comp *function, modifier_record *mods) {
  if (!enter(pr)) return;
  // For a pointer to a function taking char and returning int, print_function_type has already
  // written "int ". The pending pointer then forces parentheses, which gives int (*)(char). A
  // plain declared name needs none, as in int f(char).
  bool need_paren = false;
  bool need_space = false;
  // The scan ends at the first record that is already printed, and at the first one that calls for
  // parentheses, since that alone settles both flags.
  for (modifier_record *m = mods; m != nullptr && !m->printed; m = m->next) {
    switch (m->mod->kind) {
      case COMP_POINTER:
      case COMP_REFERENCE:
      case COMP_RVALUE_REFERENCE:
        need_paren = true;
        break;
      case COMP_RESTRICT:
      case COMP_VOLATILE:
      case COMP_CONST:
      case COMP_VENDOR_QUALIFIER:
      case COMP_COMPLEX:
      case COMP_IMAGINARY:
      case COMP_MEMBER_POINTER_TYPE:
        need_space = true;
        need_paren = true;
        break;
      default:
        break;
    }
    if (need_paren) break;
  }
  if (need_paren) {
    // No space follows an opening parenthesis or a star, which keeps nested declarators tight. The
    // next test avoids a double space when one has just been written.
    if (!need_space && pr->last_char != '(' && pr->last_char != '*') need_space = true;
    if (need_space && pr->last_char != ' ') append_char(pr, ' ');
    append_char(pr, '(');
  }
  // The parameters are types of their own. With the modifiers left in place, a function or array
  // type among the parameters would print the outer declarator.
  modifier_record *held_modifiers = pr->modifiers;
  pr->modifiers = nullptr;
  // Two passes over the same list: first the declarator in front of the parameters, then the
  // this-qualifiers behind them, so a const member function reads A::f() const.
  print_modifier_list(pr, options, mods, false);
  if (need_paren) append_char(pr, ')');
  append_char(pr, '(');
  if (function->u.pair.right != nullptr) print(pr, options, function->u.pair.right);
  append_char(pr, ')');
  print_modifier_list(pr, options, mods, true);
  pr->modifiers = held_modifiers;
  pr->depth--;
}

void print_array_body(printer *pr, demangle_options options, const comp *array, modifier_record *mods) {
  if (!enter(pr)) return;
  bool need_space = true;
  if (mods != nullptr) {
    bool need_paren = false;
    for (modifier_record *m = mods; m != nullptr; m = m->next) {
      if (m->printed) continue;
      // The first unprinted record decides. Another array means adjacent brackets, so int [2][3]
      // has no space between them. Anything else is put in parentheses, so a pointer to an array
      // reads int (*) [3].
      if (m->mod->kind == COMP_ARRAY_TYPE)
        need_space = false;
      else
        need_paren = true;
      break;
    }
    if (need_paren) append_string(pr, " (");
    // Prints what wraps the array first, which puts the outer dimension of a nested array in front
    // of the inner one, in declaration order.
    print_modifier_list(pr, options, mods, false);
    if (need_paren) append_char(pr, ')');
  }
  if (need_space) append_char(pr, ' ');
  append_char(pr, '[');
  if (array->u.pair.left != nullptr) print(pr, options, array->u.pair.left);
  append_char(pr, ']');
  pr->depth--;
}

// Pushes a record for mod, prints inner, then mod's own text when nothing
// inside printed it.
void print_as_modifier(printer *pr, demangle_options options, const comp *mod, const comp *inner) {
  // For a pointer to int, the record is pushed, int prints without looking at it, and the star
  // follows, giving int*. For a pointer to a function, print_function_body has already written the
  // star between its parentheses, so nothing more is printed here.
  modifier_record record = {pr->modifiers, mod, 0, pr->templates};
  pr->modifiers = &record;
  print(pr, options, inner);
  if (!record.printed) print_modifier_text(pr, options, mod);
  pr->modifiers = record.next;
}

void print_name_with_type(printer *pr, demangle_options options, const comp *c) {
  modifier_record *held_modifiers = pr->modifiers;
  modifier_record records[4];
  int count = 0;
  const comp *typed = c->u.pair.left;
  for (;;) {
    // The array holds four records, shared by the name and its this-qualifiers. A longer chain or
    // a missing name fails, after the modifier list has been put back so that it does not point
    // into this frame.
    if (typed == nullptr || count >= 4) {
      pr->modifiers = held_modifiers;
      fail(pr);
      return;
    }
    // Captures the scope from before the name's own template is pushed below, so the name itself
    // prints in the outer scope.
    records[count] = {pr->modifiers, typed, 0, pr->templates};
    pr->modifiers = &records[count];
    count++;
    // Each this-qualifier is pushed before the name it wraps, which leaves the name on top. The
    // function type then prints the name first and the qualifiers as suffixes.
    if (!itanium_is_this_qualifier(typed)) break;
    typed = typed->u.pair.left;
  }

  // The template whose parameters the function type may name: the name's
  // own, or that of the entity a local name declares.
  const comp *scope_template = typed;
  while (is_kind(scope_template, COMP_LOCAL_NAME)) {
    scope_template = scope_template->u.pair.right;
    if (is_kind(scope_template, COMP_DEFAULT_ARGUMENT_SCOPE)) scope_template = scope_template->u.counted.sub;
    while (itanium_is_this_qualifier(scope_template)) scope_template = scope_template->u.pair.left;
  }
  template_record template_entry = {pr->templates, scope_template};
  bool pushed_template = is_kind(scope_template, COMP_TEMPLATE);
  // In scope while the type on the right prints, so a parameter type T of f<int> comes out as int.
  if (pushed_template) pr->templates = &template_entry;

  if (typed->kind == COMP_LOCAL_NAME) {
    // The entity's own this-qualifiers print after the local name.
    const comp *local = typed->u.pair.right;
    if (is_kind(local, COMP_DEFAULT_ARGUMENT_SCOPE)) local = local->u.counted.sub;
    // The name must stay the top record. Its record moves up one slot and the qualifier takes the
    // slot it left, whose next link still leads to the older records.
    while (itanium_is_this_qualifier(local)) {
      if (count >= 4) {
        pr->modifiers = held_modifiers;
        if (pushed_template) pr->templates = template_entry.next;
        fail(pr);
        return;
      }
      records[count] = records[count - 1];
      records[count].next = &records[count - 1];
      records[count - 1].mod = local;
      records[count - 1].printed = 0;
      records[count - 1].templates = pr->templates;
      pr->modifiers = &records[count];
      count++;
      local = local->u.pair.left;
    }
  }

  // The declaration is driven from its type: a function type finds the pushed name in the modifier
  // list and places it between the return type and the parameters.
  print(pr, options, c->u.pair.right);
  if (pushed_template) pr->templates = template_entry.next;
  // Covers types that place no names. For a variable of type int nothing has used the record, so
  // the name follows after a space, as in int x. Going from the top down prints the name before
  // its qualifiers.
  while (count > 0) {
    count--;
    if (!records[count].printed) {
      append_char(pr, ' ');
      print_modifier_text(pr, options, records[count].mod);
    }
  }
  pr->modifiers = held_modifiers;
}

void print_array_type(printer *pr, demangle_options options, const comp *c) {
  modifier_record *held_modifiers = pr->modifiers;
  modifier_record records[4];
  // Slot 0 is the array itself, which leaves room for three qualifiers above it.
  records[0] = {held_modifiers, c, 0, pr->templates};
  pr->modifiers = &records[0];
  int count = 1;
  // Qualifiers waiting above the array belong to its element type.
  for (modifier_record *m = held_modifiers; m != nullptr && is_cv_kind(m->mod); m = m->next) {
    if (m->printed) continue;
    if (count >= 4) {
      pr->modifiers = held_modifiers;
      fail(pr);
      return;
    }
    // The qualifier is copied on top of the array and the original marked as printed, so it comes
    // out next to the element type and only once. A const array of three ints reads int const [3].
    records[count] = *m;
    records[count].next = pr->modifiers;
    pr->modifiers = &records[count];
    m->printed = 1;
    count++;
  }
  print(pr, options, c->u.pair.right);
  pr->modifiers = held_modifiers;
  // An element type in declarator form, such as a pointer to a function, has already printed the
  // array from the modifier list while building its own text.
  if (records[0].printed) return;
  while (count > 1) {
    count--;
    print_modifier_text(pr, options, records[count].mod);
  }
  print_array_body(pr, options, c, pr->modifiers);
}

void print_function_type(printer *pr, demangle_options options, const comp *c) {
  // Both flags apply to the outermost function only. Function types nested in its parameters or
  // return type are printed in the normal order.
  demangle_options inner = options & ~(DEMANGLE_RETURN_LAST | DEMANGLE_RETURN_DROP);
  const comp *return_type = c->u.pair.left;
  // The return type follows the closing parenthesis directly, with no space between them. The Java
  // options select this form.
  if (options & DEMANGLE_RETURN_LAST) {
    print_function_body(pr, inner, c, pr->modifiers);
    if (return_type != nullptr) print(pr, inner, return_type);
    return;
  }
  if (return_type != nullptr && (options & DEMANGLE_RETURN_DROP) == 0) {
    // The function waits as a modifier while its return type prints. If f takes char and returns a
    // pointer to a function from long to int, the inner body prints f from this list, giving int
    // (*f(char))(long).
    modifier_record record = {pr->modifiers, c, 0, pr->templates};
    pr->modifiers = &record;
    print(pr, inner, return_type);
    pr->modifiers = record.next;
    // A return type in declarator form has printed the function already.
    if (record.printed) return;
    append_char(pr, ' ');
  }
  print_function_body(pr, inner, c, pr->modifiers);
}

// Cells of an argument or template-argument list, printed in a loop so a
// long list needs no deep recursion.  An element that prints nothing (an
// empty pack) gets no separator of its own: no ", " opens a list and none
// follows another that nothing has followed yet.  A trailing ", " is taken
// back, provided the staging buffer was not handed out since.
void print_list(printer *pr, demangle_options options, const comp *cell) {
  bool printed_any = false;
  // separator_open says that a separator has been written with nothing after it, and pending that
  // it is still in the buffer and can be removed. For int, an empty pack and char, the first
  // separator serves both gaps and the result is int, char.
  bool separator_open = false;
  bool pending = false;
  auto element_printed = [&](const comp *element) {
    size_t length = pr->length;
    uint32_t flushes = pr->flush_count;
    print(pr, options, element);
    // An element counts as printed if either value changed. Length alone could match by chance
    // after a flush.
    if (pr->length == length && pr->flush_count == flushes) return;
    printed_any = true;
    separator_open = false;
    pending = false;
  };
  for (;;) {
    // The loop moves along the cells without calling print for each one, so it has to charge the
    // steps itself. This also ends a list whose cells form a cycle.
    if (pr->failed || !spend_step(pr)) return;
    const comp *element = cell->u.pair.left;
    const comp *rest = cell->u.pair.right;
    if (element != nullptr) element_printed(element);
    if (rest == nullptr) break;
    // Two free places are needed so that both characters of the separator land in the same buffer.
    // At 254 only one is left, so the buffer is emptied first. A separator written earlier is then
    // gone and can no longer be taken back.
    if (pr->length >= 254) {
      flush(pr);
      pending = false;
    }
    if (printed_any && !separator_open) {
      append_string(pr, ", ");
      separator_open = true;
      pending = true;
    }
    if (rest->kind == COMP_ARGUMENT_LIST || rest->kind == COMP_TEMPLATE_ARGUMENT_LIST) {
      cell = rest;
      continue;
    }
    // A right side that is not a list cell is the last element itself, and ends the list.
    element_printed(rest);
    break;
  }
  // Removes a separator that only empty elements followed. A list of int and an empty pack ends as
  // int.
  if (pending && !pr->failed) pr->length -= 2;
}

void print_template_param(printer *pr, demangle_options options, const comp *c) {
  const comp *argument = resolve_argument(pr, c);
  if (argument == nullptr) return;
  // The template list cannot be empty here, because resolve_argument fails and returns null when
  // it is.
  const comp *template_component = pr->templates->template_component;
  // Meeting the same parameter again while it is still being resolved means that its argument
  // leads back to itself. Failing here is quicker than running into the depth limit.
  for (resolution_record *r = pr->resolving; r != nullptr; r = r->next) {
    if (r->template_component == template_component && r->index == c->u.number.value &&
        r->pack_index == pr->pack_index) {
      fail(pr);
      return;
    }
  }
  resolution_record record = {pr->resolving, template_component, c->u.number.value, pr->pack_index};
  pr->resolving = &record;
  template_record *held = pr->templates;
  // Arguments are written in the context around the template, so parameters inside them must
  // resolve one level further out. Leaving the current template in scope could make a parameter
  // name itself.
  pr->templates = held->next;
  print(pr, options, argument);
  pr->templates = held;
  pr->resolving = record.next;
}

void print_reference(printer *pr, demangle_options options, const comp *c) {
  const comp *referred = c->u.pair.left;
  if (referred == nullptr) {
    fail(pr);
    return;
  }
  if (referred->kind == COMP_TEMPLATE_PARAM) {
    // The parameter is looked through only to see whether it stands for a reference. When it does
    // not, inner is still the parameter and prints in the usual way.
    referred = resolve_argument(pr, referred);
    if (referred == nullptr) return;
  }
  // & & and && & collapse to &, && && to &&.
  const comp *mod = c;
  const comp *inner = c->u.pair.left;
  // With T bound to int&, T&& takes the referred & as its modifier and prints int&. With T bound
  // to int&&, T& keeps its own & and the next branch strips the inner &&, which also gives int&.
  if (referred->kind == COMP_REFERENCE || referred->kind == c->kind) {
    mod = referred;
    inner = referred->u.pair.left;
  } else if (referred->kind == COMP_RVALUE_REFERENCE) {
    inner = referred->u.pair.left;
  }
  print_as_modifier(pr, options, mod, inner);
}

void print_unary(printer *pr, demangle_options options, const comp *c) {
  const comp *op = c->u.pair.left;
  const comp *operand = c->u.pair.right;
  if (op == nullptr) {
    fail(pr);
    return;
  }
  if (op->kind == COMP_OPERATOR) {
    // The address of a function shows without its parameter list.
    if (is_operator_code(op, "ad") && is_kind(operand, COMP_NAME_WITH_TYPE) &&
        is_kind(operand->u.pair.left, COMP_QUALIFIED_NAME) && is_kind(operand->u.pair.right, COMP_FUNCTION_TYPE))
      operand = operand->u.pair.left;
    // Operands in infix form mark a postfix use: only the left one is printed, followed by the
    // operator, as in x++.
    if (is_kind(operand, COMP_INFIX_OPERANDS)) {
      print_subexpression(pr, options, operand->u.pair.left);
      print_expression_operator(pr, options, op);
      return;
    }
  }
  // A conversion used as an operator is a C-style cast, so the target type goes in parentheses
  // before the operand.
  if (op->kind == COMP_CONVERSION) {
    append_char(pr, '(');
    print_cast(pr, options, op);
    append_char(pr, ')');
  } else {
    print_expression_operator(pr, options, op);
  }
  // The global scope prefix takes its operand bare, as in ::x. The sizeof of a type always has
  // parentheses, even around a plain name that print_subexpression would leave without them.
  if (is_operator_code(op, "gs")) {
    print(pr, options, operand);
  } else if (is_operator_code(op, "st")) {
    append_char(pr, '(');
    print(pr, options, operand);
    append_char(pr, ')');
  } else {
    print_subexpression(pr, options, operand);
  }
}

void print_infix(printer *pr, demangle_options options, const comp *c) {
  const comp *op = c->u.pair.left;
  const comp *operands = c->u.pair.right;
  if (op == nullptr || !is_kind(operands, COMP_INFIX_OPERANDS)) {
    fail(pr);
    return;
  }
  const comp *first = operands->u.pair.left;
  const comp *second = operands->u.pair.right;
  // The four named casts carry the type first and the expression second, as in
  // static_cast<int>(x).
  if (is_operator_code(op, "sc") || is_operator_code(op, "dc") || is_operator_code(op, "cc") ||
      is_operator_code(op, "rc")) {
    print_expression_operator(pr, options, op);
    append_char(pr, '<');
    print(pr, options, first);
    append_string(pr, ">(");
    print(pr, options, second);
    append_char(pr, ')');
    return;
  }
  // Keeps a '>' from closing a template argument list early.
  bool parenthesised = is_kind(op, COMP_OPERATOR) && op->u.oper.row->name_length == 1 && op->u.oper.row->name[0] == '>';
  if (parenthesised) append_char(pr, '(');
  if (is_operator_code(op, "cl") && is_kind(first, COMP_NAME_WITH_TYPE)) {
    if (!is_kind(first->u.pair.right, COMP_FUNCTION_TYPE)) {
      fail(pr);
      return;
    }
    // A call shows the callee's name without its parameter types. The arguments that follow would
    // otherwise look like a second parameter list.
    print_subexpression(pr, options, first->u.pair.left);
  } else {
    print_subexpression(pr, options, first);
  }
  if (is_operator_code(op, "ix")) {
    append_char(pr, '[');
    print(pr, options, second);
    append_char(pr, ']');
  } else {
    // A call has no operator text. Its argument list is not a simple kind, so print_subexpression
    // supplies the parentheses, as in f(a, b).
    if (!is_operator_code(op, "cl")) print_expression_operator(pr, options, op);
    print_subexpression(pr, options, second);
  }
  if (parenthesised) append_char(pr, ')');
}

void print_ternary(printer *pr, demangle_options options, const comp *c) {
  const comp *op = c->u.pair.left;
  const comp *operands = c->u.pair.right;
  if (op == nullptr || !is_kind(operands, COMP_TERNARY_OPERANDS) ||
      !is_kind(operands->u.pair.right, COMP_TERNARY_TAIL)) {
    fail(pr);
    return;
  }
  const comp *first = operands->u.pair.left;
  const comp *second = operands->u.pair.right->u.pair.left;
  const comp *third = operands->u.pair.right->u.pair.right;
  if (is_operator_code(op, "qu")) {
    print_subexpression(pr, options, first);
    print_expression_operator(pr, options, op);
    print_subexpression(pr, options, second);
    append_string(pr, " : ");
    print_subexpression(pr, options, third);
    return;
  }
  append_string(pr, "new ");
  // The placement list may be a cell with a null left side, meaning that there are no placement
  // arguments. With one it reads new (p) int, and a non-null third operand adds the initializer at
  // the end.
  if (first != nullptr && first->u.pair.left != nullptr) {
    print_subexpression(pr, options, first);
    append_char(pr, ' ');
  }
  print(pr, options, second);
  if (third != nullptr) print_subexpression(pr, options, third);
}

void print_literal(printer *pr, demangle_options options, const comp *c) {
  const comp *type = c->u.pair.left;
  const comp *value = c->u.pair.right;
  if (type == nullptr || value == nullptr) {
    fail(pr);
    return;
  }
  bool negative = c->kind == COMP_NEGATIVE_LITERAL;
  int32_t literal_class = type->kind == COMP_BUILTIN_TYPE ? type->u.builtin.row->literal_class : LITERAL_PLAIN;
  // Indexed by literal_class, so the order must follow the LITERAL_ constants. The range test
  // below keeps the other classes from reaching the table, and an unsigned long 5 prints as 5ul.
  static const char *const suffixes[] = {"", "", "u", "l", "ul", "ll", "ull"};
  if (literal_class >= LITERAL_INT && literal_class <= LITERAL_UNSIGNED_LONG_LONG && value->kind == COMP_NAME) {
    if (negative) append_char(pr, '-');
    print(pr, options, value);
    append_string(pr, suffixes[literal_class]);
    return;
  }
  // Only a single digit 0 or 1 without a minus sign becomes a word. Other values fall through to
  // the general form, for example (bool)2.
  if (literal_class == LITERAL_BOOL && value->kind == COMP_NAME && value->u.name.length == 1 && !negative) {
    if (value->u.name.text[0] == '0') {
      append_string(pr, "false");
      return;
    }
    if (value->u.name.text[0] == '1') {
      append_string(pr, "true");
      return;
    }
  }
  append_char(pr, '(');
  print(pr, options, type);
  append_char(pr, ')');
  if (negative) append_char(pr, '-');
  // The value of a floating literal is printed as the raw text from the tree, and the brackets
  // mark it as undecoded.
  if (literal_class == LITERAL_FLOATING) append_char(pr, '[');
  print(pr, options, value);
  if (literal_class == LITERAL_FLOATING) append_char(pr, ']');
}

void print_pack_expansion(printer *pr, demangle_options options, const comp *c) {
  const comp *pattern = c->u.pair.left;
  const comp *pack = find_pack(pr, pattern);
  if (pr->failed) return;
  // Without a bound pack there is nothing to expand, so the pattern is printed as it would be
  // written in source, followed by dots.
  if (pack == nullptr) {
    print_subexpression(pr, options, pattern);
    append_string(pr, "...");
    return;
  }
  int32_t length = pack_length(pack);
  int32_t held = pr->pack_index;
  // The same pattern is printed once for each element, with pack_index telling resolve_argument
  // which one to take. For T* and a pack of int, char and long this gives int*, char*, long*. An
  // empty pack prints nothing, which print_list allows for.
  for (int32_t i = 0; i < length && !pr->failed; i++) {
    pr->pack_index = i;
    print(pr, options, pattern);
    if (i < length - 1) append_string(pr, ", ");
  }
  // Restored because this expansion may itself lie inside the pattern of another one.
  pr->pack_index = held;
}

bool hex_value(char c, uint32_t *value) {
  if (c >= '0' && c <= '9')
    *value = static_cast<uint32_t>(c - '0');
  else if (c >= 'a' && c <= 'f')
    *value = static_cast<uint32_t>(c - 'a') + 10;
  else if (c >= 'A' && c <= 'F')
    *value = static_cast<uint32_t>(c - 'A') + 10;
  else
    return false;
  return true;
}

void print_name(printer *pr, demangle_options options, const comp *c) {
  const char *text = c->u.name.text;
  int32_t length = c->u.name.length;
  if (text == nullptr || length <= 0) return;
  if ((options & DEMANGLE_JAVA) == 0) {
    append_text(pr, text, static_cast<size_t>(length));
    return;
  }
  // Java names carry "__U<hex>_" escapes for characters below 256.
  const char *end = text + length;
  for (const char *p = text; p < end; p++) {
    // Requires at least one character after the U, so the scan for digits starts inside the name.
    if (end - p > 3 && p[0] == '_' && p[1] == '_' && p[2] == 'U') {
      uint32_t value = 0;
      uint32_t digit;
      const char *q = p + 3;
      for (; q < end && hex_value(*q, &digit); q++)
        if (value < 256) value = value * 16 + digit;
      if (q < end && *q == '_' && value < 256) {
        append_char(pr, static_cast<char>(value));
        // Leaves p on the closing underscore, which the loop's own increment then steps over.
        p = q;
        continue;
      }
    }
    append_char(pr, *p);
  }
}

// Null means that the kind has no fixed prefix and belongs to the switch in print_component. Kinds
// listed here must keep their subject in the left side of a pair.
const char *prefix_text(itanium_component_kind kind) {
  switch (kind) {
    case COMP_VTABLE: return "vtable for ";
    case COMP_VTT: return "VTT for ";
    case COMP_TYPEINFO: return "typeinfo for ";
    case COMP_TYPEINFO_NAME: return "typeinfo name for ";
    case COMP_TYPEINFO_FN: return "typeinfo fn for ";
    case COMP_THUNK: return "non-virtual thunk to ";
    case COMP_VIRTUAL_THUNK: return "virtual thunk to ";
    case COMP_COVARIANT_THUNK: return "covariant return thunk to ";
    case COMP_CLASS_OBJECT: return "java Class for ";
    case COMP_GUARD: return "guard variable for ";
    case COMP_TLS_INIT: return "TLS init function for ";
    case COMP_TLS_WRAPPER: return "TLS wrapper function for ";
    case COMP_HIDDEN_ALIAS: return "hidden alias for ";
    case COMP_RESOURCE_NAME: return "java resource ";
    case COMP_GLOBAL_CONSTRUCTORS: return "global constructors keyed to ";
    case COMP_GLOBAL_DESTRUCTORS: return "global destructors keyed to ";
    case COMP_TRANSACTION_CLONE: return "transaction clone for ";
    case COMP_NONTRANSACTION_CLONE: return "non-transaction clone for ";
    default: return nullptr;
  }
}

void print_text_payload(printer *pr, const comp *c) {
  if (c->u.name.text != nullptr && c->u.name.length > 0)
    append_text(pr, c->u.name.text, static_cast<size_t>(c->u.name.length));
}

void print_qualified(printer *pr, demangle_options options, const comp *c) {
  // The enclosing function of a local name is a complete declaration, so pending modifiers have to
  // be hidden from it. The plain scope of a qualified name is printed without that step.
  if (c->kind == COMP_LOCAL_NAME)
    print_enclosing_function(pr, options, c->u.pair.left);
  else
    print(pr, options, c->u.pair.left);
  print_scope_separator(pr, options);
  const comp *member = c->u.pair.right;
  if (is_kind(member, COMP_DEFAULT_ARGUMENT_SCOPE)) {
    append_string(pr, "{default arg#");
    append_number(pr, static_cast<int64_t>(member->u.counted.number) + 1);
    append_string(pr, "}::");
    member = member->u.counted.sub;
  }
  print(pr, options, member);
}

void print_template(printer *pr, demangle_options options, const comp *c) {
  modifier_record *held_modifiers = pr->modifiers;
  // Pending modifiers apply to the finished template type. Hidden here, they cannot end up inside
  // a function or array type among its arguments.
  pr->modifiers = nullptr;
  const comp *template_name = c->u.pair.left;
  // Java arrays are encoded as a template with this name and are shown as the element type
  // followed by brackets. The length test comes first, so memcmp never reads past a shorter name.
  if ((options & DEMANGLE_JAVA) != 0 && is_kind(template_name, COMP_NAME) && template_name->u.name.length == 6 &&
      memcmp(template_name->u.name.text, "JArray", 6) == 0) {
    print(pr, options, c->u.pair.right);
    append_string(pr, "[]");
  } else {
    print(pr, options, template_name);
    // A template named by an operator may end in the same character, and the space gives operator<
    // <int> instead of a << token.
    if (pr->last_char == '<') append_char(pr, ' ');
    append_char(pr, '<');
    print(pr, options, c->u.pair.right);
    if (pr->last_char == '>') append_char(pr, ' ');
    append_char(pr, '>');
  }
  pr->modifiers = held_modifiers;
}

void print_function_param(printer *pr, const comp *c) {
  if (c->u.number.value == 0) {
    append_string(pr, "this");
    return;
  }
  append_string(pr, "{parm#");
  append_number(pr, c->u.number.value);
  append_char(pr, '}');
}

void print_two_part(printer *pr, demangle_options options, const char *before, const comp *first,
                    const char *between, const comp *second) {
  append_string(pr, before);
  print(pr, options, first);
  append_string(pr, between);
  print(pr, options, second);
}

void print_cv_qualifier(printer *pr, demangle_options options, const comp *c) {
  // A qualifier already waiting on the stack is not printed twice.
  for (modifier_record *m = pr->modifiers; m != nullptr; m = m->next) {
    // Printed records are skipped, and the first pending record that is not a cv-qualifier ends
    // the search. Only qualifiers that apply to the same type count as duplicates, so the const of
    // an outer pointer does not hide one on its target.
    if (m->printed) continue;
    if (!is_cv_kind(m->mod)) break;
    if (m->mod->kind == c->kind) {
      print(pr, options, c->u.pair.left);
      return;
    }
  }
  print_as_modifier(pr, options, c, c->u.pair.left);
}

void print_builtin(printer *pr, demangle_options options, const comp *c) {
  const itanium_builtin_row *row = c->u.builtin.row;
  if (row == nullptr) {
    fail(pr);
    return;
  }
  bool java = (options & DEMANGLE_JAVA) != 0;
  const char *text = java ? row->java_name : row->name;
  int32_t length = java ? row->java_name_length : row->name_length;
  if (text != nullptr && length > 0) append_text(pr, text, static_cast<size_t>(length));
}

void print_member_pointer_or_vector(printer *pr, demangle_options options, const comp *c) {
  // Works like print_as_modifier, except that the inner type is on the right. The left side holds
  // the class or the vector dimension, which print_modifier_text prints.
  modifier_record record = {pr->modifiers, c, 0, pr->templates};
  pr->modifiers = &record;
  print(pr, options, c->u.pair.right);
  if (!record.printed) print_modifier_text(pr, options, c);
  pr->modifiers = record.next;
}

void print_fixed_point(printer *pr, demangle_options options, const comp *c) {
  const comp *underlying = c->u.fixed.type;
  if (c->u.fixed.saturating) append_string(pr, "_Sat ");
  // The int row of the builtin table is recognised by its address. As int is the default
  // underlying type, it is left out and the result is a bare _Accum or _Fract.
  bool plain_int =
      is_kind(underlying, COMP_BUILTIN_TYPE) && underlying->u.builtin.row == &itanium_builtin_table['i' - 'a'];
  if (!plain_int) {
    print(pr, options, underlying);
    append_char(pr, ' ');
  }
  append_string(pr, c->u.fixed.accumulator ? "_Accum" : "_Fract");
}

void print_braced(printer *pr, demangle_options options, const comp *c) {
  if (c->u.pair.left != nullptr) print(pr, options, c->u.pair.left);
  append_char(pr, '{');
  print(pr, options, c->u.pair.right);
  append_char(pr, '}');
}

void print_operator(printer *pr, const comp *c) {
  const itanium_operator_row *row = c->u.oper.row;
  append_string(pr, "operator");
  int32_t length = row->name_length;
  // Separates a word from the keyword, as in operator new, while symbols join it directly, as in
  // operator+.
  if (length > 0 && row->name[0] >= 'a' && row->name[0] <= 'z') append_char(pr, ' ');
  // A row's name may end in a space, which is useful in expressions but unwanted in a function
  // name.
  if (length > 0 && row->name[length - 1] == ' ') length--;
  append_text(pr, row->name, static_cast<size_t>(length));
}

void print_numbered(printer *pr, demangle_options options, const char *before, const comp *inner, const char *between,
                    int64_t number) {
  append_string(pr, before);
  if (inner != nullptr) print(pr, options, inner);
  append_string(pr, between);
  append_number(pr, number);
  append_char(pr, '}');
}

void print_wrapped(printer *pr, demangle_options options, const comp *inner, const char *before, const char *after) {
  append_string(pr, before);
  print(pr, options, inner);
  append_string(pr, after);
}

// A dispatcher only: each kind with local state has a function of its own,
// which keeps this frame small on the deep recursion through it.
void print_component(printer *pr, demangle_options options, const comp *c) {
  // Tried before the switch, so a kind that has a prefix text never reaches the cases below.
  if (const char *text = prefix_text(c->kind)) {
    append_string(pr, text);
    print(pr, options, c->u.pair.left);
    return;
  }
  switch (c->kind) {
    case COMP_NAME:
      return print_name(pr, options, c);
    case COMP_STD_ABBREVIATION:
      return print_text_payload(pr, c);
    case COMP_QUALIFIED_NAME:
    case COMP_LOCAL_NAME:
      return print_qualified(pr, options, c);
    case COMP_NAME_WITH_TYPE:
      return print_name_with_type(pr, options, c);
    case COMP_TEMPLATE:
      return print_template(pr, options, c);
    case COMP_TEMPLATE_PARAM:
      return print_template_param(pr, options, c);
    case COMP_FUNCTION_PARAM:
      return print_function_param(pr, c);
    case COMP_CTOR:
      return print(pr, options, c->u.structor.name);
    case COMP_DTOR:
      append_char(pr, '~');
      return print(pr, options, c->u.structor.name);
    case COMP_CONSTRUCTION_VTABLE:
      return print_two_part(pr, options, "construction vtable for ", c->u.pair.left, "-in-", c->u.pair.right);
    case COMP_REFERENCE_TEMPORARY:
      // The operands are swapped on purpose: the number is on the right of the pair but is read
      // before the name.
      return print_two_part(pr, options, "reference temporary #", c->u.pair.right, " for ", c->u.pair.left);
    case COMP_RESTRICT:
    case COMP_VOLATILE:
    case COMP_CONST:
      return print_cv_qualifier(pr, options, c);
    case COMP_RESTRICT_THIS:
    case COMP_VOLATILE_THIS:
    case COMP_CONST_THIS:
    case COMP_REFERENCE_THIS:
    case COMP_RVALUE_REFERENCE_THIS:
    case COMP_VENDOR_QUALIFIER:
    case COMP_POINTER:
    case COMP_COMPLEX:
    case COMP_IMAGINARY:
      return print_as_modifier(pr, options, c, c->u.pair.left);
    case COMP_REFERENCE:
    case COMP_RVALUE_REFERENCE:
      return print_reference(pr, options, c);
    case COMP_BUILTIN_TYPE:
      return print_builtin(pr, options, c);
    case COMP_VENDOR_TYPE:
      return print(pr, options, c->u.pair.left);
    case COMP_FUNCTION_TYPE:
      return print_function_type(pr, options, c);
    case COMP_ARRAY_TYPE:
      return print_array_type(pr, options, c);
    case COMP_MEMBER_POINTER_TYPE:
    case COMP_VECTOR_TYPE:
      return print_member_pointer_or_vector(pr, options, c);
    case COMP_FIXED_POINT_TYPE:
      return print_fixed_point(pr, options, c);
    case COMP_ARGUMENT_LIST:
    case COMP_TEMPLATE_ARGUMENT_LIST:
      return print_list(pr, options, c);
    case COMP_BRACED_INITIALIZER:
      return print_braced(pr, options, c);
    case COMP_OPERATOR:
      return print_operator(pr, c);
    case COMP_EXTENDED_OPERATOR:
      append_string(pr, "operator ");
      return print(pr, options, c->u.ext_operator.name);
    case COMP_CONVERSION:
      append_string(pr, "operator ");
      return print_cast(pr, options, c);
    case COMP_NULLARY_EXPRESSION:
      return print_expression_operator(pr, options, c->u.pair.left);
    case COMP_UNARY_EXPRESSION:
      return print_unary(pr, options, c);
    case COMP_INFIX_EXPRESSION:
      return print_infix(pr, options, c);
    case COMP_TERNARY_EXPRESSION:
      return print_ternary(pr, options, c);
    case COMP_LITERAL:
    case COMP_NEGATIVE_LITERAL:
      return print_literal(pr, options, c);
    case COMP_COMPOUND_NAME:
      print(pr, options, c->u.pair.left);
      return print(pr, options, c->u.pair.right);
    case COMP_CHARACTER:
      return append_char(pr, static_cast<char>(c->u.character.value));
    case COMP_NUMBER:
      return append_number(pr, c->u.number.value);
    case COMP_DECLTYPE:
      return print_wrapped(pr, options, c->u.pair.left, "decltype (", ")");
    case COMP_LAMBDA:
      if (c->u.counted.sub == nullptr) return fail(pr);
      return print_numbered(pr, options, "{lambda(", c->u.counted.sub, ")#",
                            static_cast<int64_t>(c->u.counted.number) + 1);
    case COMP_UNNAMED_TYPE:
      // The addition is done unsigned, so the largest stored value wraps instead of overflowing a
      // signed integer. A stored 0 shows as {unnamed type#1}.
      return print_numbered(pr, options, "{unnamed type#", nullptr, "",
                            static_cast<int64_t>(static_cast<uint64_t>(c->u.number.value) + 1));
    case COMP_PACK_EXPANSION:
      return print_pack_expansion(pr, options, c);
    case COMP_ABI_TAGGED_NAME:
      print(pr, options, c->u.pair.left);
      return print_wrapped(pr, options, c->u.pair.right, "[abi:", "]");
    case COMP_CLONE_SUFFIX:
      print(pr, options, c->u.pair.left);
      return print_wrapped(pr, options, c->u.pair.right, " [clone ", "]");
    // Also catches kinds that only make sense below a particular parent, such as infix and ternary
    // operands. Their parents read them directly and do not pass them to print.
    default:
      return fail(pr);
  }
}

void print(printer *pr, demangle_options options, const comp *c) {
  if (pr->failed) return;
  // The single gate for recursion over the tree. A null child is an error here, so callers with an
  // optional child test for null before they call.
  if (c == nullptr || pr->depth >= MAX_PRINT_DEPTH || !spend_step(pr)) {
    fail(pr);
    return;
  }
  pr->depth++;
  print_component(pr, options, c);
  pr->depth--;
}

// Enough for any real name many times over; trees that share sub-trees can
// otherwise print exponentially long.
constexpr uint64_t DEFAULT_PRINT_STEPS = uint64_t{1} << 22;

}  // namespace

int itanium_print_bounded(demangle_options options, const itanium_component *root, itanium_callback callback,
                          void *opaque, uint64_t step_budget) {
  // The buffer itself needs no initial value, because length is 0 and flush writes the terminator
  // before the text is read.
  printer pr;
  pr.length = 0;
  pr.last_char = '\0';
  pr.callback = callback;
  pr.opaque = opaque;
  pr.templates = nullptr;
  pr.modifiers = nullptr;
  pr.pack_index = 0;
  pr.flush_count = 0;
  pr.failed = 0;
  pr.depth = 0;
  pr.steps_left = step_budget;
  pr.resolving = nullptr;
  if (root == nullptr)
    fail(&pr);
  else
    print(&pr, options, root);
  // Runs on failure too, so the callback may receive partial text followed by a result of 0. The
  // callback must not be null, which callers check beforehand.
  flush(&pr);
  return pr.failed ? 0 : 1;
}

int itanium_print_to_callback(demangle_options options, const itanium_component *root, itanium_callback callback,
                              void *opaque) {
  if (callback == nullptr) return 0;
  return itanium_print_bounded(options, root, callback, opaque, DEFAULT_PRINT_STEPS);
}

void itanium_buffer_sink(const char *text, size_t length, void *opaque) {
  auto *g = static_cast<itanium_growable_text *>(opaque);
  // The extra one is for the terminator. After a failed allocation allocated is 0, so later calls
  // always enter this branch and return at the flag.
  if (g->length + length + 1 > g->allocated) {
    if (g->allocation_failed) return;
    size_t size = g->allocated != 0 ? g->allocated : 2;
    // Doubling keeps the number of reallocations small. Starting from nothing, 5 characters need 6
    // bytes and the size goes from 2 to 4 to 8.
    while (size < g->length + length + 1) {
      if (size > SIZE_MAX / 2) {
        // Doubling once more would overflow. Size 0 skips realloc and leads into the same path as
        // a failed allocation.
        size = 0;
        break;
      }
      size *= 2;
    }
    char *grown = size != 0 ? static_cast<char *>(realloc(g->text, size)) : nullptr;
    if (grown == nullptr) {
      // A failed realloc leaves the old block allocated, so it is released here. The struct is
      // cleared before the flag is set, which leaves no dangling pointer for the caller to free
      // again.
      free(g->text);
      *g = {};
      g->allocation_failed = 1;
      return;
    }
    g->text = grown;
    g->allocated = size;
  }
  memcpy(g->text + g->length, text, length);
  g->length += length;
  g->text[g->length] = '\0';
}

char *itanium_print_tree(demangle_options options, const itanium_component *root, size_t estimate,
                         size_t *allocated) {
  itanium_growable_text g = {};
  if (estimate != 0) {
    // Rounds the estimate up to a power of two, for example 100 to 128. The estimate affects only
    // the number of reallocations, not the result.
    size_t size = 2;
    while (size < estimate && size <= SIZE_MAX / 2) size *= 2;
    g.text = static_cast<char *>(malloc(size));
    if (g.text == nullptr) {
      g.allocation_failed = 1;
    } else {
      g.allocated = size;
      g.text[0] = '\0';
    }
  }
  // A null result has two meanings that this value tells apart: 0 for a tree that could not be
  // printed and 1 for lack of memory. On success it is the size of the block, which the caller
  // owns and must free.
  size_t size_out;
  char *result = nullptr;
  if (!itanium_print_to_callback(options, root, itanium_buffer_sink, &g)) {
    free(g.text);
    size_out = 0;
  } else if (g.allocation_failed) {
    size_out = 1;
  } else {
    size_out = g.allocated;
    result = g.text;
  }
  if (allocated != nullptr) *allocated = size_out;
  return result;
}

int demangle_itanium_core(const char *mangled, demangle_options options, itanium_callback callback, void *opaque) {
  if (mangled == nullptr || callback == nullptr) return 0;
  size_t length = strlen(mangled);
  if (length > ITANIUM_MAX_NAME_LENGTH) return 0;
  itanium_parse_storage storage;
  itanium_parser p;
  // Once the storage is open, each path leads to the single close below. Printing is finished
  // before that point, so the tree is still there while it is being walked.
  if (!itanium_storage_open(&storage, mangled, options, length, &p)) return 0;
  int result = 0;
  if (const itanium_component *root = itanium_parse_top(&p)) {
    uint64_t budget = DEFAULT_PRINT_STEPS;
    // Long names get a budget in proportion to their tree. The default of 4194304 steps is
    // exceeded once there are more than 524288 components.
    if (budget < 8 * uint64_t{p.next_component}) budget = 8 * uint64_t{p.next_component};
    result = itanium_print_bounded(options, root, callback, opaque, budget);
  }
  itanium_storage_close(&storage);
  return result;
}

char *demangle_itanium_to_buffer(const char *mangled, demangle_options options, size_t *allocated) {
  itanium_growable_text g = {};
  size_t size_out;
  char *result = nullptr;
  // A parse failure and a print failure look the same here. Text collected before a print failure
  // is thrown away, so callers never receive a partial name.
  if (!demangle_itanium_core(mangled, options, itanium_buffer_sink, &g)) {
    free(g.text);
    size_out = 0;
  } else if (g.allocation_failed) {
    size_out = 1;
  } else {
    size_out = g.allocated;
    result = g.text;
  }
  if (allocated != nullptr) *allocated = size_out;
  return result;
}

char *demangle_itanium(const char *mangled, demangle_options options) {
  return demangle_itanium_to_buffer(mangled, options, nullptr);
}

// With the Java flag scopes are joined by dots and pointers lose their star, and the return type
// comes after the parameter list.
static constexpr demangle_options JAVA_OPTIONS = DEMANGLE_PARAMS | DEMANGLE_JAVA | DEMANGLE_RETURN_LAST;

char *demangle_itanium_java(const char *mangled) { return demangle_itanium_to_buffer(mangled, JAVA_OPTIONS, nullptr); }

int demangle_itanium_to_callback(const char *mangled, demangle_options options, itanium_callback callback,
                                 void *opaque) {
  return demangle_itanium_core(mangled, options, callback, opaque);
}

int demangle_itanium_java_to_callback(const char *mangled, itanium_callback callback, void *opaque) {
  return demangle_itanium_core(mangled, JAVA_OPTIONS, callback, opaque);
}

// The structor kinds of the entity a name declares, read without its
// parameters.
static void structor_kinds(const char *mangled, int *ctor_kind, int *dtor_kind) {
  *ctor_kind = 0;
  *dtor_kind = 0;
  if (mangled == nullptr || mangled[0] != '_' || mangled[1] != 'Z') return;
  size_t length = strlen(mangled);
  if (length > ITANIUM_MAX_NAME_LENGTH) return;
  itanium_parse_storage storage;
  itanium_parser p;
  if (!itanium_storage_open(&storage, mangled, DEMANGLE_STYLE_WOX_V3, length, &p)) return;
  const itanium_component *c = itanium_parse_mangled_name(&p, true);
  // The step count is bounded by the number of components, so the walk ends even if the links form
  // a cycle.
  for (uint32_t steps = 0; c != nullptr && steps <= p.next_component; steps++) {
    // The entity is on the left of a typed name or template and on the right of a qualified or
    // local name. For _ZN1AC1Ev the walk goes from the typed name to A::A and then to the
    // constructor component. Any other kind ends it with both results at 0.
    if (c->kind == COMP_NAME_WITH_TYPE || c->kind == COMP_TEMPLATE) {
      c = c->u.pair.left;
    } else if (c->kind == COMP_QUALIFIED_NAME || c->kind == COMP_LOCAL_NAME) {
      c = c->u.pair.right;
    } else {
      if (c->kind == COMP_CTOR) *ctor_kind = c->u.structor.kind;
      if (c->kind == COMP_DTOR) *dtor_kind = c->u.structor.kind;
      break;
    }
  }
  itanium_storage_close(&storage);
}

// The result is the structor kind from the tree, or 0 if the name is no constructor or could not
// be parsed, so it serves as a truth value as well.
int itanium_is_ctor_name(const char *mangled) {
  int ctor_kind, dtor_kind;
  structor_kinds(mangled, &ctor_kind, &dtor_kind);
  return ctor_kind;
}

int itanium_is_dtor_name(const char *mangled) {
  int ctor_kind, dtor_kind;
  structor_kinds(mangled, &ctor_kind, &dtor_kind);
  return dtor_kind;
}
