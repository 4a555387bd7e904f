// The stabs reader: entries one at a time into the debugging model, with
// the state that spans entries (unit, function, blocks, include files,
// type-number tables, tags used before their definition).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quarrix/debug_read/debug_read.h"
#include "quarrix/debug_read/read_memory.h"
#include "quarrix/debug_read/stabs_reader.h"

namespace {

// Entry type codes that stabs_read_entry singles out. A code not listed here reaches that
// function's default case and is read as a symbol string, so a new kind of entry needs a case
// there as well as a value here.
enum : int {
  N_UNDF_0C = 0x0c,
  N_WARNING = 0x1e,
  N_UNNAMED_1F = 0x1f,
  N_FUN = 0x24,
  N_MAIN = 0x2a,
  N_OBJ = 0x38,
  N_OPT = 0x3c,
  N_SLINE = 0x44,
  N_ENDM = 0x62,
  N_SO = 0x64,
  N_BINCL = 0x82,
  N_SOL = 0x84,
  N_EINCL = 0xa2,
  N_LBRAC = 0xc0,
  N_EXCL = 0xc2,
  N_RBRAC = 0xe0,
  N_BCOMM = 0xe2,
  N_ECOMM = 0xe4,
};

// Records come from the model's allocator and no constructor runs. Callers read fields they never
// set, such as capacity in a new chain or the slots of a new block, so they depend on this memory
// being zeroed.
template <typename T>
T *new_record() {
  return static_cast<T *>(debug_model_alloc(sizeof(T)));
}

// Flushes stdout first so that a message appears after the output that led up to it, even when
// both streams go to the same place. The format must take exactly one string.
void say(const char *format, const char *text) {
  std::fflush(stdout);
  std::fprintf(stderr, format, text);
}

// ---------------------------------------------------------------------------
// Type-number tables

uint32_t block_hash(uint32_t n, uint32_t capacity) { return (n * 2654435761u) & (capacity - 1); }

// Rehashes into a table of twice the size, starting at 8. Capacity stays a power of two because
// block_hash and the probe step use capacity - 1 as a mask. Only the entries move; the blocks they
// point to stay where they are, so slot addresses handed out by stabs_find_type_slot survive
// growth.
void chain_grow(stabs_type_chain *chain) {
  uint32_t capacity = chain->capacity == 0 ? 8 : chain->capacity * 2;
  auto *table = static_cast<stabs_type_chain::entry *>(
      debug_model_alloc(capacity * sizeof(stabs_type_chain::entry)));
  for (uint32_t i = 0; i < chain->capacity; i++) {
    // A null block marks an empty entry, since 0 is a valid block number and cannot serve as the
    // mark.
    if (chain->table[i].block == nullptr) continue;
    uint32_t h = block_hash(chain->table[i].block_number, capacity);
    while (table[h].block != nullptr) h = (h + 1) & (capacity - 1);
    table[h] = chain->table[i];
  }
  chain->table = table;
  chain->capacity = capacity;
}

// Finds the block with this number by linear probing, or creates an empty one. A mere lookup can
// therefore add a block and grow the table.
stabs_type_block *chain_block(stabs_type_chain *chain, uint32_t number) {
  if (chain->capacity != 0) {
    for (uint32_t h = block_hash(number, chain->capacity);; h = (h + 1) & (chain->capacity - 1)) {
      // An empty entry ends the search. This works because entries are never removed, so no gap
      // can open in the middle of a probe run.
      if (chain->table[h].block == nullptr) break;
      if (chain->table[h].block_number == number) return chain->table[h].block;
    }
  }
  // Keeps the table at most half full, which guarantees an empty entry to stop the probing loops.
  // With capacity 8, the fifth block gives 2 * 5 > 8 and the table grows to 16. The hash must be
  // computed after this, as growth changes the mask.
  if (2 * (chain->used + 1) > chain->capacity) chain_grow(chain);
  uint32_t h = block_hash(number, chain->capacity);
  while (chain->table[h].block != nullptr) h = (h + 1) & (chain->capacity - 1);
  chain->table[h] = {number, new_record<stabs_type_block>()};
  chain->used++;
  return chain->table[h].block;
}

// One more type-number file, with the given chain (a fresh one when null).
void add_type_file(stabs_reader_state *state, stabs_type_chain *chain) {
  if (state->type_file_count >= state->type_tables_alloc) {
    // The array holds pointers to chains, so growing it by ten places leaves the chains themselves
    // where they are.
    int alloc = state->type_tables_alloc + 10;
    state->type_tables = read_grow_list(state->type_tables, state->type_file_count, alloc);
    state->type_tables_alloc = alloc;
  }
  state->type_tables[state->type_file_count++] =
      chain != nullptr ? chain : new_record<stabs_type_chain>();
}

// Starts a unit with a single empty table, number 0, which is also the table used by type numbers
// written without a file part. The old array is dropped rather than reused; chains from earlier
// units stay reachable through the include_list records that saved them.
void reset_type_tables(stabs_reader_state *state) {
  state->type_file_count = 0;
  state->type_tables = nullptr;
  state->type_tables_alloc = 0;
  add_type_file(state, nullptr);
}

// ---------------------------------------------------------------------------
// Names of global variables, found in the symbol table once per reading.

struct {
  // Ids handed out by stabs_begin_reading start at 1, so 0 means that no index has been built yet.
  uint32_t reading_id = 0;
  std::unordered_map<std::string_view, const zob_symbol *> first_by_name;
} global_index;

uint32_t readings_started = 0;

// Looks a name up in an index that is built on the first request of a reading and rebuilt when a
// different reading asks. The keys are views into the symbols' own names, not copies, so those
// names must stay in memory while the index is in use.
const zob_symbol *global_symbol(stabs_reader_state *state, const char *name) {
  if (global_index.reading_id != state->reading_id) {
    global_index.first_by_name.clear();
    global_index.reading_id = state->reading_id;
    char lead = state->file->target->symbol_leading_char;
    for (long i = 0; i < state->symbol_count; i++) {
      const zob_symbol *s = state->symbols[i];
      if (s == nullptr || s->name == nullptr) continue;
      const char *n = s->name;
      // Debug strings carry the source name, so the target's prefix character is dropped from the
      // symbol: with a lead of '_', "_count" is indexed as "count".
      if (lead != '\0' && n[0] == lead) n++;
      // emplace leaves an existing key alone, so the first symbol wins when a name occurs more
      // than once.
      global_index.first_by_name.emplace(n, s);
    }
  }
  auto hit = global_index.first_by_name.find(name);
  return hit != global_index.first_by_name.end() ? hit->second : nullptr;
}

// ---------------------------------------------------------------------------
// Functions and variables

bool flush_pending_variables(debug_info_handle *info, stabs_reader_state *state) {
  // Hands the held variables to whichever block or function is current in the model, so the moment
  // of the call decides their scope. The list is filled at its head, so variables come out in the
  // reverse of the order they were read. Each is unlinked before it is recorded and is not tried
  // again after a failure.
  while (stabs_pending_variable *v = state->pending_variables) {
    state->pending_variables = v->next;
    if (!debug_record_variable(info, v->name, v->type, v->kind, v->value)) return false;
  }
  return true;
}

// Closes the function at the given address. Pending variables go first, while the model still has
// the function open to receive them. The end address and block count are then reset so that
// nothing carries over into the next function.
bool end_function(debug_info_handle *info, stabs_reader_state *state, uint64_t address) {
  if (!flush_pending_variables(info, state)) return false;
  state->in_function = false;
  state->function_end_address = DEBUG_NO_ADDRESS;
  state->open_block_count = 0;
  return debug_end_function(info, address);
}

// Records a variable at once or holds it until the next block boundary or function end. Locals are
// held because their entries come before the N_LBRAC of the block they belong to; recording them
// on sight would put them in the enclosing scope. Globals, statics and anything outside a function
// have no block to wait for. The same goes for units where an N_OPT string was not recognised and
// no known marker was seen.
bool note_variable(debug_info_handle *info, stabs_reader_state *state, const char *name,
                   debug_type *type, debug_variable_kind kind, uint64_t value) {
  if (kind == DEBUG_VARIABLE_GLOBAL || kind == DEBUG_VARIABLE_STATIC || !state->in_function ||
      (state->compiler_marker == 0 && state->foreign_compiler))
    return debug_record_variable(info, name, type, kind, value);
  auto *v = new_record<stabs_pending_variable>();
  *v = {state->pending_variables, name, type, kind, value};
  state->pending_variables = v;
  return true;
}

// ---------------------------------------------------------------------------
// Symbol strings

// The name before the descriptor: null for none; *rest is at the colon
// that ends it.  False after "Bad stab".
bool symbol_name(const char *string, const char **name, const char **rest) {
  const char *p = string;
  for (;;) {
    // A double colon belongs to a qualified name, not to the end of it. In "A::b:t1" the first
    // colon is followed by another, so the scan resumes at "b:t1" and stops at the colon before
    // 't'. The caller must already have found a colon in the string, as the first strchr result is
    // used unchecked.
    p = std::strchr(p, ':');
    if (p[1] != ':') break;
    p += 2;
    if (std::strchr(p, ':') == nullptr) {
      stabs_bad(string);
      return false;
    }
  }
  *rest = p;
  if (p == string || (p == string + 1 && string[0] == ' ')) {
    *name = nullptr;
  } else if (string[0] == '$' && string[1] == 't') {
    *name = "this";
  } else if (string[0] == '$' && string[1] == 'e') {
    *name = "eh_throw";
  } else {
    // An unknown '$' name only draws a warning; it is kept as written.
    if (string[0] == '$' && string[1] != 'v' && string[1] != '_' && string[1] != 'X')
      stabs_warning("unknown C++ encoded name", string);
    *name = stabs_copy_text(string, static_cast<size_t>(p - string));
  }
  return true;
}

// Reads the text after the 'c' descriptor: "=i5" is an integer, "=r1.5" a floating value and
// "=e1,3" the value 3 of type 1.
bool read_constant(debug_info_handle *info, stabs_reader_state *state, const char *name,
                   const char *string, const char *p) {
  if (*p != '=') {
    stabs_bad(string);
    return false;
  }
  p++;
  switch (*p) {
    case 'i':
      // Going through int64_t sign-extends, so "-1" is passed on as 0xffffffffffffffff rather than
      // 0xffffffff.
      return debug_record_int_constant(
          info, name, static_cast<uint64_t>(static_cast<int64_t>(std::atoi(p + 1))));
    case 'r': return debug_record_float_constant(info, name, std::strtod(p + 1, nullptr));
    case 'e': {
      p++;
      debug_type *type = stabs_read_type(info, state, nullptr, &p, nullptr);
      if (type == nullptr) return false;
      if (*p != ',') {
        stabs_bad(string);
        return false;
      }
      return debug_record_typed_constant(
          info, name, type, static_cast<uint64_t>(static_cast<int64_t>(std::atoi(p + 1))));
    }
    default: stabs_bad(string); return false;
  }
}

bool read_variable(debug_info_handle *info, stabs_reader_state *state, const char *name,
                   const char **p, debug_variable_kind kind, uint64_t value) {
  debug_type *type = stabs_read_type(info, state, nullptr, p, nullptr);
  return type != nullptr && note_variable(info, state, name, type, kind, value);
}

bool read_parameter(debug_info_handle *info, stabs_reader_state *state, const char *name,
                    const char **p, debug_parameter_kind kind, uint64_t value) {
  debug_type *type = stabs_read_type(info, state, nullptr, p, nullptr);
  return type != nullptr && debug_record_parameter(info, name, type, kind, value);
}

// Argument types after a function's return type, parsed and dropped.
bool skip_argument_types(debug_info_handle *info, stabs_reader_state *state, const char **p) {
  while (**p == ';') {
    ++*p;
    if (stabs_read_type(info, state, nullptr, p, nullptr) == nullptr) return false;
  }
  return true;
}

// Reads a struct, union or enum tag, and for "Tt" a typedef of the same name too. The type-number
// slot is overwritten with the tagged type, and then with the named one, so later references by
// number get the type with its name attached.
bool read_tag(debug_info_handle *info, stabs_reader_state *state, const char *name,
              const char **p) {
  bool typedef_too = **p == 't';
  if (typedef_too) ++*p;
  debug_type **slot = nullptr;
  debug_type *type = stabs_read_type(info, state, name, p, &slot);
  if (type == nullptr) return false;
  if (name == nullptr) return true;
  // Taken straight after stabs_read_type, which is the call this flag describes.
  bool self_reference = state->self_reference;
  debug_type *tagged = debug_tag_type(info, name, type);
  if (tagged == nullptr) return false;
  if (slot != nullptr) *slot = tagged;
  // Settles earlier references to this tag. stabs_tag_reference gave those users an indirect type
  // that looks through the record's slot, so filling the slot completes all of them at once.
  // Unlinking the record keeps stabs_finish_reading from replacing the result with an undefined
  // type. A self reference supplies no definition, so the record then stays on the list.
  if (!self_reference) {
    for (stabs_undefined_tag **link = &state->undefined_tags; *link != nullptr;
         link = &(*link)->next) {
      if (std::strcmp((*link)->name, name) != 0) continue;
      (*link)->slot = tagged;
      *link = (*link)->next;
      break;
    }
  }
  if (typedef_too) {
    debug_type *named = debug_name_type(info, name, tagged);
    if (named == nullptr) return false;
    if (slot != nullptr) *slot = named;
  }
  return true;
}

// Splits "name:descriptor..." and passes the rest to the reader for that descriptor letter. A
// string without a colon describes no symbol and is accepted without effect.
bool read_symbol_string(debug_info_handle *info, stabs_reader_state *state, int type,
                        uint64_t value, const char *string) {
  const char *colon = std::strchr(string, ':');
  if (colon == nullptr) return true;
  // A function symbol also ends the function before it, at the lower of this start address and any
  // end already noted. This happens before the new function is recorded, since the model must not
  // see the two overlap.
  if (colon[1] == 'F' || colon[1] == 'f') {
    if (state->in_function) {
      uint64_t end = value < state->function_end_address ? value : state->function_end_address;
      if (!end_function(info, state, end)) return false;
    }
    // In section mode, line and block addresses are offsets from the function start, so the start
    // is kept as the base to add. Otherwise the base is left as it is.
    if (state->in_sections) state->function_base_address = value;
    state->in_function = true;
    state->open_block_count = 0;
  }
  const char *name, *p;
  if (!symbol_name(string, &name, &p)) return false;
  p++;
  char descriptor = *p;
  // A digit, '(' or '-' already begins the type, as in "x:1" or "x:(0,1)". Such a symbol is a
  // plain local, and p is left in place so that the type is read from its first character.
  bool has_letter = !(std::isdigit(static_cast<unsigned char>(descriptor)) ||
                      descriptor == '(' || descriptor == '-');
  if (!has_letter) return read_variable(info, state, name, &p, DEBUG_VARIABLE_LOCAL, value);
  // Does not step past the terminator: "x:" has an empty descriptor and ends in the default case
  // as a bad stab.
  if (descriptor != '\0') p++;
  switch (descriptor) {
    case 'l':
    case 's':
    case 'X': return read_variable(info, state, name, &p, DEBUG_VARIABLE_LOCAL, value);
    // The address of a global is taken from the symbol table, as symbol value plus section base:
    // 0x10 in a section at 0x4000 gives 0x4010. If the name is not found, the entry's own value is
    // kept.
    case 'G':
      if (name != nullptr)
        if (const zob_symbol *s = global_symbol(state, name))
          value = s->value + (s->section != nullptr ? s->section->vma : 0);
      return read_variable(info, state, name, &p, DEBUG_VARIABLE_GLOBAL, value);
    case 'S': return read_variable(info, state, name, &p, DEBUG_VARIABLE_STATIC, value);
    case 'V': return read_variable(info, state, name, &p, DEBUG_VARIABLE_LOCAL_STATIC, value);
    case 'r': return read_variable(info, state, name, &p, DEBUG_VARIABLE_REGISTER, value);
    case 'p':
      // "pF" is a parameter that points to a function, and the type that follows is the function's
      // return type. The function type is built first and then wrapped in a pointer.
      if (*p == 'F') {
        p++;
        debug_type *ret = stabs_read_type(info, state, nullptr, &p, nullptr);
        debug_type *fn = ret != nullptr ? debug_make_function_type(info, ret, nullptr, false)
                                        : nullptr;
        debug_type *pointer = debug_make_pointer_type(info, fn);
        return pointer != nullptr &&
               debug_record_parameter(info, name, pointer, DEBUG_PARAM_STACK, value);
      }
      return read_parameter(info, state, name, &p, DEBUG_PARAM_STACK, value);
    case 'P':
      // Under N_FUN this letter does not introduce a register parameter. The types are read to
      // move through the string, and no parameter is recorded.
      if (type == N_FUN) {
        if (stabs_read_type(info, state, nullptr, &p, nullptr) == nullptr) return false;
        return skip_argument_types(info, state, &p);
      }
      return read_parameter(info, state, name, &p, DEBUG_PARAM_REGISTER, value);
    case 'R': return read_parameter(info, state, name, &p, DEBUG_PARAM_REGISTER, value);
    case 'v': return read_parameter(info, state, name, &p, DEBUG_PARAM_REFERENCE, value);
    case 'a': return read_parameter(info, state, name, &p, DEBUG_PARAM_REFERENCE_REGISTER, value);
    case 'F':
    case 'f': {
      debug_type *ret = stabs_read_type(info, state, nullptr, &p, nullptr);
      if (ret == nullptr || !debug_record_function(info, name, ret, descriptor == 'F', value))
        return false;
      return skip_argument_types(info, state, &p);
    }
    case 't': {
      debug_type **slot = nullptr;
      debug_type *t = stabs_read_type(info, state, name, &p, &slot);
      if (t == nullptr) return false;
      if (name == nullptr) return true;
      debug_type *named = debug_name_type(info, name, t);
      if (named == nullptr) return false;
      // Later uses of this type number then yield the typedef rather than the bare type
      // underneath.
      if (slot != nullptr) *slot = named;
      return true;
    }
    case 'T': return read_tag(info, state, name, &p);
    case 'c': return read_constant(info, state, name, string, p);
    case 'C': {
      debug_type *t = stabs_read_type(info, state, nullptr, &p, nullptr);
      return t != nullptr && debug_record_label(info, name, t, value);
    }
    case 'Y':
      if (*p != '\0') p++;
      if (p[0] == 'n' && p[1] == '0') return true;
      stabs_bad(string);
      return false;
    default: stabs_bad(string); return false;
  }
}

// ---------------------------------------------------------------------------
// Entries by type

void collect_unit_name(stabs_reader_state *state, const char *string, uint64_t value) {
  std::string name;
  if (state->pending_unit_name != nullptr && string[0] != '/') name = state->pending_unit_name;
  name += string;
  state->pending_unit_name = stabs_copy_text(name.data(), name.size());
  state->pending_unit_value = value;
}

// Opens the unit once its name is complete, and clears what belongs to one unit: compiler marks
// and type tables. The include list is kept, because a later unit's N_EXCL may refer to a header
// read in an earlier one.
bool start_pending_unit(debug_info_handle *info, stabs_reader_state *state) {
  if (!debug_set_filename(info, state->pending_unit_name)) return false;
  state->main_file_name = state->pending_unit_name;
  state->compiler_marker = 0;
  state->foreign_compiler = false;
  // Without sections, block addresses count from the start of the unit. In section mode they count
  // from the function instead, so this base is not set and adds nothing to the sum made for
  // N_LBRAC and N_RBRAC.
  if (!state->in_sections) state->unit_base_address = state->pending_unit_value;
  reset_type_tables(state);
  state->pending_unit_name = nullptr;
  return true;
}

bool block_entry_ignored(const stabs_reader_state *state, int desc) {
  return state->foreign_compiler && desc == 1;
}

// Leaves the innermost include file and returns to the one that encloses it, or to the main file
// when the stack is empty. An end without a matching begin also goes back to the main file.
bool read_include_end(debug_info_handle *info, stabs_reader_state *state) {
  stabs_include_file *top = state->include_stack;
  if (top == nullptr) return debug_start_source(info, state->main_file_name);
  state->include_stack = top->next_stack;
  // Saves the header's type table so that a later N_EXCL can share it. The range check matters
  // because a new unit starts the tables afresh, and a header still on the stack may then hold a
  // number beyond the current count.
  if (top->file_number >= 0 && top->file_number < state->type_file_count)
    top->types = state->type_tables[top->file_number];
  return debug_start_source(info, state->include_stack != nullptr ? state->include_stack->name
                                                                  : state->main_file_name);
}

// N_EXCL stands for a header whose contents were given earlier and are not repeated. Name and hash
// must both match, since one header can yield different types under different macros. The stored
// chain is shared, not copied.
bool read_include_excluded(stabs_reader_state *state, uint64_t value, const char *string) {
  stabs_type_chain *chain = nullptr;
  bool found = false;
  for (stabs_include_file *f = state->include_list; f != nullptr; f = f->next)
    if (f->hash == value && std::strcmp(f->name, string) == 0) {
      chain = f->types;
      found = true;
      break;
    }
  if (!found) stabs_warning("Undefined N_EXCL", string);
  // A table is added even when nothing matched. Type numbers such as "(3,1)" count the headers in
  // order, so leaving one out would shift every later file number in the unit.
  add_type_file(state, chain);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

void stabs_bad(const char *text) { say("Bad stab: %s\n", text); }

void stabs_warning(const char *what, const char *text) {
  std::fflush(stdout);
  std::fprintf(stderr, "Warning: %s: %s\n", what, text);
}

char *stabs_copy_text(const char *text, size_t length) { return read_copy_text(text, length); }

// Reads a number in C notation: "16", "020" and "0x10" all give 16. The cursor moves past the
// digits even on overflow, when the result is 0, and stays put if there are no digits. The
// overflow flag is set but never cleared, so the caller must start it at false; passing null asks
// for a warning instead.
uint64_t stabs_read_number(const char **cursor, bool *overflow) {
  const char *start = *cursor;
  char *end;
  errno = 0;
  unsigned long long value = std::strtoull(start, &end, 0);
  *cursor = end;
  // Both tests are needed: ~0ull is also a legitimate result, for instance from "-1", and only
  // ERANGE tells overflow apart from it.
  if (value == ~0ull && errno == ERANGE) {
    if (overflow != nullptr)
      *overflow = true;
    else
      stabs_warning("numeric overflow", start);
    return 0;
  }
  return value;
}

// Reads "5" as file 0, index 5, and "(2,5)" as file 2, index 5. The pair form works on a copy of
// the cursor, so a malformed pair leaves the caller's position unchanged, though out may be partly
// filled.
bool stabs_read_type_number(const char **cursor, stabs_type_pair *out) {
  const char *p = *cursor;
  if (*p != '(') {
    out->file = 0;
    out->index = static_cast<int32_t>(stabs_read_number(cursor, nullptr));
    return true;
  }
  p++;
  out->file = static_cast<int32_t>(stabs_read_number(&p, nullptr));
  if (*p != ',') {
    stabs_bad(*cursor);
    return false;
  }
  p++;
  out->index = static_cast<int32_t>(stabs_read_number(&p, nullptr));
  if (*p != ')') {
    stabs_bad(*cursor);
    return false;
  }
  *cursor = p + 1;
  return true;
}

// Turns a number pair into the address of its slot, creating the block when needed. The slot holds
// null until a type is stored there. Null is returned, with a message, for a file number outside
// the unit's tables or a negative index.
debug_type **stabs_find_type_slot(stabs_reader_state *state, stabs_type_pair pair) {
  if (pair.file < 0 || pair.file >= state->type_file_count) {
    std::fflush(stdout);
    std::fprintf(stderr, "Type file number %d out of range\n", pair.file);
    return nullptr;
  }
  if (pair.index < 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "Type index number %d out of range\n", pair.index);
    return nullptr;
  }
  uint32_t index = static_cast<uint32_t>(pair.index);
  stabs_type_block *block =
      chain_block(state->type_tables[pair.file], index / STABS_TYPE_BLOCK_SLOTS);
  return &block->slots[index % STABS_TYPE_BLOCK_SLOTS];
}

// Returns the type for a tag that may not be defined yet. If the model does not know it, one
// record per name is kept and every reference shares its indirect type, which reads its target
// from the record's slot. read_tag or stabs_finish_reading fills that slot later, so the record
// must stay at a fixed address.
debug_type *stabs_tag_reference(debug_info_handle *info, stabs_reader_state *state,
                                const char *name, size_t length, debug_kind kind) {
  char *copy = stabs_copy_text(name, length);
  if (debug_type *found = debug_find_tagged_type(info, copy, DEBUG_KIND_ILLEGAL)) return found;
  for (stabs_undefined_tag *t = state->undefined_tags; t != nullptr; t = t->next)
    if (std::strcmp(t->name, copy) == 0) {
      // The first reference may not tell the kind; a later one that does fills it in, for use if
      // the tag is never defined.
      if (t->kind == DEBUG_KIND_ILLEGAL) t->kind = kind;
      return t->type;
    }
  auto *tag = new_record<stabs_undefined_tag>();
  tag->next = state->undefined_tags;
  tag->name = copy;
  tag->kind = kind;
  tag->type = debug_make_indirect_type(info, &tag->slot, copy);
  state->undefined_tags = tag;
  return tag->type;
}

// ---------------------------------------------------------------------------
// The reader's entry points

stabs_reader_state *stabs_begin_reading(debug_info_handle *, zob *file, bool in_sections,
                                        zob_symbol **symbols, long symbol_count) {
  auto *state = new_record<stabs_reader_state>();
  state->file = file;
  state->in_sections = in_sections;
  state->symbols = symbols;
  state->symbol_count = symbol_count;
  state->function_end_address = DEBUG_NO_ADDRESS;
  // A new id makes global_symbol rebuild its index for this reading's symbols instead of answering
  // from the previous one.
  state->reading_id = ++readings_started;
  reset_type_tables(state);
  return state;
}

// Takes the entries strictly in file order, since most of them are read against the state left by
// earlier ones. False means the reading failed.
bool stabs_read_entry(debug_info_handle *info, stabs_reader_state *state, int type, int desc,
                      uint64_t value, const char *string) {
  // A unit name is held until an entry shows that it is complete. Only another named N_SO at the
  // same address can continue it; any other entry opens the unit first, so that its types and
  // lines land in the new unit and not the previous one.
  if (state->pending_unit_name != nullptr &&
      !(type == N_SO && string[0] != '\0' && value == state->pending_unit_value) &&
      !start_pending_unit(info, state))
    return false;

  switch (type) {
    case N_UNDF_0C:
    case N_WARNING:
    case N_UNNAMED_1F:
    case N_MAIN:
    case N_OBJ:
    case N_ENDM: return true;
    case N_SO:
      // A function still open ends here. A named N_SO may lie beyond the function's known end, so
      // the lower address is used then; an empty one supplies the end itself.
      if (state->in_function) {
        uint64_t end = value;
        if (string[0] != '\0' && state->function_end_address != DEBUG_NO_ADDRESS &&
            state->function_end_address < value)
          end = state->function_end_address;
        if (!end_function(info, state, end)) return false;
      }
      if (string[0] != '\0') collect_unit_name(state, string, value);
      return true;
    case N_SOL: return debug_start_source(info, string);
    // The file number stored is the count before add_type_file, which is the index the new table
    // is about to get. The name is kept as a pointer into the caller's string, which must
    // therefore outlive the reading, since N_EXCL compares against it later.
    case N_BINCL: {
      auto *f = new_record<stabs_include_file>();
      *f = {state->include_list, state->include_stack, string, value, state->type_file_count,
            nullptr};
      state->include_list = state->include_stack = f;
      add_type_file(state, nullptr);
      return debug_start_source(info, string);
    }
    case N_EINCL: return read_include_end(info, state);
    case N_EXCL: return read_include_excluded(state, value, string);
    case N_SLINE:
      return debug_record_line(info, static_cast<uint16_t>(desc),
                               value + (state->in_function ? state->function_base_address : 0));
    case N_LBRAC:
      if (block_entry_ignored(state, desc)) return true;
      if (!state->in_function) {
        say("%s", "N_LBRAC not within function\n");
        return false;
      }
      if (!debug_start_block(info, value + state->unit_base_address + state->function_base_address))
        return false;
      // Flushed after the block is opened, so that the variables listed ahead of N_LBRAC fall
      // inside it.
      if (!flush_pending_variables(info, state)) return false;
      state->open_block_count++;
      return true;
    case N_RBRAC:
      if (block_entry_ignored(state, desc)) return true;
      // Refused before the model is asked to close a block that is not open.
      if (state->open_block_count <= 0) {
        say("%s", "Too many N_RBRACs\n");
        return false;
      }
      // Flushed before the block is closed, while it can still take the variables.
      if (!flush_pending_variables(info, state)) return false;
      if (!debug_end_block(info, value + state->unit_base_address + state->function_base_address))
        return false;
      state->open_block_count--;
      return true;
    case N_BCOMM: return debug_start_common_block(info, string);
    case N_ECOMM: return debug_end_common_block(info, string);
    case N_OPT:
      if (std::strcmp(string, "vorc2_compiled.") == 0)
        state->compiler_marker = 2;
      else if (std::strcmp(string, "vorc_compiled.") == 0)
        state->compiler_marker = 1;
      else
        state->foreign_compiler = true;
      return true;
    case N_FUN:
      // An N_FUN with an empty string marks the end of a function. In section mode its value is
      // the function's size, so a start of 0x400 and a value of 0x20 end it at 0x420; otherwise
      // the value is the address itself.
      if (string[0] == '\0') {
        if (!state->in_function) return true;
        return end_function(info, state,
                            value + (state->in_sections ? state->function_base_address : 0));
      }
      // Notes the start of this symbol as a limit for the function still open, keeping the lowest
      // seen. read_symbol_string uses it if the string does begin a new function.
      if (state->in_function &&
          (state->function_end_address == DEBUG_NO_ADDRESS || state->function_end_address > value))
        state->function_end_address = value;
      return read_symbol_string(info, state, type, value, string);
    default: return read_symbol_string(info, state, type, value, string);
  }
}

// Closes the last function and gives each tag that was never defined an undefined type of the kind
// it was referred to by, or a struct if no reference told the kind. Without this the indirect
// types would keep an empty slot. A unit name still pending has no entries after it and is
// dropped.
bool stabs_finish_reading(debug_info_handle *info, stabs_reader_state *state) {
  if (state->in_function && !end_function(info, state, state->function_end_address)) return false;
  for (stabs_undefined_tag *t = state->undefined_tags; t != nullptr; t = t->next) {
    t->slot = debug_make_undefined_type(
        info, t->name, t->kind == DEBUG_KIND_ILLEGAL ? DEBUG_KIND_STRUCT : t->kind);
    if (t->slot == nullptr) return false;
  }
  state->pending_unit_name = nullptr;
  return true;
}

// Adapts the typed functions above to an interface that passes the state as void *. The entries
// are matched by position, so their order must follow the struct, and the state given to the last
// two must be the one the first returned.
const debug_stabs_reader_ops stabs_reader_ops = {
    [](debug_info_handle *info, zob *file, bool in_sections, zob_symbol **symbols,
       long count) -> void * {
      return stabs_begin_reading(info, file, in_sections, symbols, count);
    },
    [](debug_info_handle *info, void *state, int type, int desc, uint64_t value,
       const char *string) {
      return stabs_read_entry(info, static_cast<stabs_reader_state *>(state), type, desc, value,
                              string);
    },
    [](debug_info_handle *info, void *state) {
      return stabs_finish_reading(info, static_cast<stabs_reader_state *>(state));
    },
};
