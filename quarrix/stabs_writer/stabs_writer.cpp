// The stabs writer: entries and their string block, the type stack, the
// name, function, block and line operations, and the run over the model.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/stabs_writer/stabs_writer_internal.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

// Builds the stabs entry block and string block for a debugging model.
// write_stabs_in_sections_debugging_info sets up the state and passes it with the table of
// operations to debug_write_all. Type operations leave their text on a stack; the name operations
// pop it, add the name and a letter, and write one entry. Addresses that are not known when an
// entry is written are patched in later by offset. A type must therefore be pushed before the name
// that uses it, and a function must open a block before the next function starts.
char *stabs_text(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  auto *text = static_cast<char *>(malloc_or_exit(static_cast<size_t>(length) + 1));
  // The measuring pass used up the argument list, so it is started again for the pass that writes.
  va_start(args, format);
  vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
  va_end(args);
  return text;
}

void stabs_check_failed(const char *check, const char *operation) {
  // Text already printed must go out first, because abort need not flush it.
  fflush(stdout);
  fprintf(stderr, "internal error: assertion failed: %s, in %s, quarrix/wrstabs\n", check,
          operation);
  abort();
}

// Public gives no code at all: a public field reads "x:1,0,32;" and a private one "x:/01,0,32;".
const char *stabs_visibility_code(debug_member_visibility visibility) {
  if (visibility == DEBUG_VISIBILITY_PRIVATE) return "/0";
  if (visibility == DEBUG_VISIBILITY_PROTECTED) return "/1";
  return "";
}

// Appends one 12-byte entry: string offset at byte 0, type at 4, a zero at 5, desc at 6 and value
// at 8. A null string gives offset 0, where string_block puts an empty string. When the string
// lookup fails, the result is false and no entry is added.
bool stabs_write_entry(stabs_writer_state *w, int type, int desc, uint64_t value,
                       const char *string) {
  uint64_t index = 0;
  if (string != nullptr) {
    auto *entry = reinterpret_cast<stabs_string_entry *>(
        zob_hash_find(&w->string_hash, string, true, true));
    if (entry == nullptr) {
      tool_nonfatal("string_hash_lookup failed: %s", zob_error_message(zob_get_error()));
      return false;
    }
    // The first use fixes the string's offset and links it at the tail; a repeat shares that
    // offset. With string_bytes at 1, "a.c" gets 1 and the next new string gets 5.
    if (entry->index == STABS_UNSET) {
      entry->index = w->string_bytes;
      if (w->string_list_tail == nullptr)
        w->string_list_head = entry;
      else
        w->string_list_tail->next = entry;
      w->string_list_tail = entry;
      w->string_bytes += strlen(string) + 1;
    }
    index = entry->index;
  }
  // One doubling is enough, as the capacity starts at 500 and an entry takes 12 bytes: the 42nd
  // entry would end at 504, so the buffer grows to 1000.
  if (w->entry_bytes + STABS_ENTRY_SIZE > w->entry_capacity) {
    w->entry_capacity *= 2;
    w->entry_buffer = static_cast<uint8_t *>(realloc_or_exit(w->entry_buffer, w->entry_capacity));
  }
  uint8_t *at = w->entry_buffer + w->entry_bytes;
  const zob_target *target = w->file->target;
  target->data_put32(index, at);
  at[4] = static_cast<uint8_t>(type);
  at[5] = 0;
  target->data_put16(static_cast<uint64_t>(desc) & 0xffff, at + 6);
  target->data_put32(value & 0xffffffff, at + 8);
  w->entry_bytes += STABS_ENTRY_SIZE;
  return true;
}

// Takes over `text`, which stab_pop_type later hands to its caller. The zeroed entry leaves fields
// and methods null, which the struct and method checks read as nothing being built.
bool stabs_push_type_text(stabs_writer_state *w, char *text, int64_t index, bool definition,
                          uint32_t size) {
  auto *entry = static_cast<stabs_type_entry *>(calloc_or_exit(1, sizeof(stabs_type_entry)));
  entry->next = w->type_stack;
  entry->string = text;
  entry->index = index;
  entry->definition = definition;
  entry->size = size;
  w->type_stack = entry;
  return true;
}

// A bare number only refers to a type, so the definition flag is false and modify_type may answer
// with a cached number.
bool stabs_push_type_number(stabs_writer_state *w, int64_t index, uint32_t size) {
  return stabs_push_type_text(w, stabs_text("%" PRId64, index), index, false, size);
}

stabs_type_entry *stab_top_type(stabs_writer_state *w, const char *operation) {
  stabs_check(w->type_stack != nullptr, "info->type_stack != NULL", operation);
  return w->type_stack;
}

// Only the text outlives the entry. An operation that needs the index, size, definition flag or
// fields must take them from the top entry before this call.
char *stab_pop_type(stabs_writer_state *w, const char *operation) {
  stabs_type_entry *top = stab_top_type(w, operation);
  w->type_stack = top->next;
  char *text = top->string;
  free(top->fields);
  if (top->baseclasses != nullptr)
    for (char **b = top->baseclasses; *b != nullptr; b++) free(*b);
  free(top->baseclasses);
  free(top->methods);
  free(top->vtable);
  free(top);
  return text;
}

namespace {

// Makes the entries of all three tables. STABS_UNSET marks a string that has no offset yet, or a
// name that has no type number yet.
zob_name_hash_entry *stabs_string_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                            const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(
        zob_hash_alloc_mem(table, sizeof(stabs_string_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_hash_base_entry(entry, table, string);
  if (entry != nullptr) {
    auto *e = reinterpret_cast<stabs_string_entry *>(entry);
    e->next = nullptr;
    e->index = STABS_UNSET;
    e->size = 0;
  }
  return entry;
}

// Writes `name:...` built from the parts, as one entry.
bool write_named_entry(stabs_writer_state *w, int type, uint64_t value, char *text) {
  // The text is freed whether or not the write works, so callers must not touch it afterwards.
  bool ok = stabs_write_entry(w, type, 0, value, text);
  free(text);
  return ok;
}

// Fills the first two slots of the table. The state keeps the pointer itself, so the name must
// stay valid for as long as stab_lineno compares against it.
bool stab_start_compilation_unit(void *p, const char *filename) {
  stabs_writer_state *w = stabs_state(p);
  w->lineno_filename = filename;
  return stabs_write_entry(w, N_SOL, 0, 0, filename);
}

// The value is written as signed, so one with all 64 bits set reads "name:c=i-1".
bool stab_int_constant(void *p, const char *name, uint64_t value) {
  return write_named_entry(stabs_state(p), N_LSYM, 0,
                           stabs_text("%s:c=i%" PRId64, name, static_cast<int64_t>(value)));
}

bool stab_float_constant(void *p, const char *name, double value) {
  return write_named_entry(stabs_state(p), N_LSYM, 0, stabs_text("%s:c=f%g", name, value));
}

// The constant's type comes off the stack: type 7 with value 2 reads "name:c=e7,2".
bool stab_typed_constant(void *p, const char *name, uint64_t value) {
  stabs_writer_state *w = stabs_state(p);
  char *type = stab_pop_type(w, "stab_typed_constant");
  char *text = stabs_text("%s:c=e%s,%" PRId64, name, type, static_cast<int64_t>(value));
  free(type);
  return write_named_entry(w, N_LSYM, 0, text);
}

// The kind picks both the entry type and the letter; the two statics share N_STSYM and differ in
// the letter alone. The type is popped before the kind is known to be valid, so the failing path
// has to free it.
bool stab_variable(void *p, const char *name, debug_variable_kind kind, uint64_t value) {
  stabs_writer_state *w = stabs_state(p);
  char *type = stab_pop_type(w, "stab_variable");
  int entry_type;
  const char *letters;
  switch (kind) {
    case DEBUG_VARIABLE_GLOBAL: entry_type = N_GSYM, letters = "G"; break;
    case DEBUG_VARIABLE_STATIC: entry_type = N_STSYM, letters = "S"; break;
    case DEBUG_VARIABLE_LOCAL_STATIC: entry_type = N_STSYM, letters = "V"; break;
    case DEBUG_VARIABLE_LOCAL: entry_type = N_LSYM, letters = ""; break;
    case DEBUG_VARIABLE_REGISTER: entry_type = N_RSYM, letters = "r"; break;
    default:
      tool_nonfatal("stab_variable: %s: unknown variable kind %u", name, kind);
      free(type);
      return false;
  }
  // A local has no letter, so the first character of its type stands where a reader expects one.
  // With 9 as the next number, "*5" becomes "9=*5"; the built-in "-16" is numbered the same way.
  if (kind == DEBUG_VARIABLE_LOCAL && (type[0] < '0' || type[0] > '9')) {
    // A local's type must start with a number.
    int64_t n = w->next_type_number++;
    char *numbered = stabs_text("%" PRId64 "=%s", n, type);
    free(type);
    type = numbered;
  }
  char *text = stabs_text("%s:%s%s", name, letters, type);
  free(type);
  return write_named_entry(w, entry_type, value, text);
}

bool stab_start_function(void *p, const char *name, bool global) {
  stabs_writer_state *w = stabs_state(p);
  // A function may not start inside a block, nor while the one before still waits for its address.
  stabs_check(w->nesting == 0 && w->fun_offset == STABS_UNSET,
              "info->nesting == 0 && info->fun_offset == -1", "stab_start_function");
  char *type = stab_pop_type(w, "stab_start_function");
  // Noted before the write, while entry_bytes is still the offset of the entry to come.
  // stab_start_block puts the address there.
  w->fun_offset = w->entry_bytes;
  char *text = stabs_text("%s:%c%s", name, global ? 'F' : 'f', type);
  free(type);
  return write_named_entry(w, N_FUN, 0, text);
}

// The entry type tells a stack parameter from a register one, and the letter also tells a value
// ('p', 'P') from a reference ('v', 'a').
bool stab_function_parameter(void *p, const char *name, debug_parameter_kind kind,
                             uint64_t value) {
  stabs_writer_state *w = stabs_state(p);
  char *type = stab_pop_type(w, "stab_function_parameter");
  int entry_type;
  char letter;
  switch (kind) {
    case DEBUG_PARAM_STACK: entry_type = N_PSYM, letter = 'p'; break;
    case DEBUG_PARAM_REGISTER: entry_type = N_RSYM, letter = 'P'; break;
    case DEBUG_PARAM_REFERENCE: entry_type = N_PSYM, letter = 'v'; break;
    case DEBUG_PARAM_REFERENCE_REGISTER: entry_type = N_RSYM, letter = 'a'; break;
    default:
      tool_nonfatal("stab_function_parameter: %s: unknown parameter kind %u", name, kind);
      free(type);
      return false;
  }
  char *text = stabs_text("%s:%c%s", name, letter, type);
  free(type);
  return write_named_entry(w, entry_type, value, text);
}

// Stores `value` into the value field of the entry at `offset`.
void patch_entry_value(stabs_writer_state *w, uint64_t offset, uint64_t value) {
  // Works from an offset because the buffer may move when it grows; 8 is where the value field
  // starts.
  w->file->target->data_put32(value & 0xffffffff, w->entry_buffer + offset + 8);
}

// An N_LBRAC is held back until the next block boundary, so the variables written since the block
// started come before it, as stabs orders them. The marker for none cannot be 0, because a block
// may start at the function's own address.
bool flush_pending_lbrac(stabs_writer_state *w) {
  if (w->pending_lbrac == STABS_UNSET) return true;
  bool ok = stabs_write_entry(w, N_LBRAC, 0, w->pending_lbrac, nullptr);
  w->pending_lbrac = STABS_UNSET;
  return ok;
}

bool stab_start_block(void *p, uint64_t address) {
  stabs_writer_state *w = stabs_state(p);
  // The unit's first block supplies the address of the opening N_SO; clearing the offset keeps
  // later blocks from overwriting it.
  if (w->unit_entry_offset != STABS_UNSET) {
    patch_entry_value(w, w->unit_entry_offset, address);
    w->unit_entry_offset = STABS_UNSET;
  }
  // The same for the N_FUN entry. Clearing the offset also lets the next stab_start_function pass
  // its check.
  if (w->fun_offset != STABS_UNSET) {
    patch_entry_value(w, w->fun_offset, address);
    w->fun_offset = STABS_UNSET;
  }
  // The outermost block is the function body, which stabs do not show.
  if (++w->nesting == 1) {
    // Inner blocks and lines are written relative to this address: in a function at 0x1000, a
    // block from 0x1010 to 0x1020 gets the values 0x10 and 0x20.
    w->function_address = address;
    return true;
  }
  // There is room for one pending start only, so an enclosing block that still waits is written
  // before this one takes its place.
  if (!flush_pending_lbrac(w)) return false;
  w->pending_lbrac = address - w->function_address;
  return true;
}

bool stab_end_block(void *p, uint64_t address) {
  stabs_writer_state *w = stabs_state(p);
  if (address > w->highest_address) w->highest_address = address;
  // A block with no inner block is still pending here, and its N_LBRAC must come before its
  // N_RBRAC.
  if (!flush_pending_lbrac(w)) return false;
  stabs_check(w->nesting > 0, "info->nesting > 0", "stab_end_block");
  // The outermost block wrote no N_LBRAC, so it gets no N_RBRAC either.
  if (--w->nesting == 0) return true;
  return stabs_write_entry(w, N_RBRAC, 0, address - w->function_address, nullptr);
}

bool stab_end_function(void *) { return true; }

bool stab_lineno(void *p, const char *filename, uint64_t lineno, uint64_t address) {
  stabs_writer_state *w = stabs_state(p);
  stabs_check(w->lineno_filename != nullptr, "info->lineno_filename != NULL", "stab_lineno");
  if (address > w->highest_address) w->highest_address = address;
  // A change of source file is announced once, ahead of the first line in it; that entry's value
  // is the full address, not a relative one.
  if (path_compare(filename, w->lineno_filename) != 0) {
    if (!stabs_write_entry(w, N_SOL, 0, address, filename)) return false;
    w->lineno_filename = filename;
  }
  // The desc field is 16 bits wide, so only the low 16 bits of the line number are kept.
  return stabs_write_entry(w, N_SLINE, static_cast<int>(lineno & 0xffff),
                           address - w->function_address, nullptr);
}

// Leaves entry_buffer alone, because on success it goes to the caller; the failing paths free it
// themselves.
void release_state(stabs_writer_state *w) {
  while (w->type_stack != nullptr) free(stab_pop_type(w, "release"));
  free(w->pointer_types.numbers);
  free(w->function_types.numbers);
  free(w->reference_types.numbers);
  free(w->struct_types);
  zob_hash_discard(&w->string_hash);
  zob_hash_discard(&w->typedef_numbers);
  zob_hash_discard(&w->enum_numbers);
}

uint8_t *string_block(const stabs_writer_state *w) {
  auto *block = static_cast<uint8_t *>(malloc_or_exit(w->string_bytes));
  // Byte 0 is the empty string. The list is in order of first use and each string takes its length
  // plus 1, so the strings land on the offsets their entries already hold.
  block[0] = 0;
  uint64_t at = 1;
  for (const stabs_string_entry *e = w->string_list_head; e != nullptr; e = e->next) {
    size_t length = strlen(e->root.string) + 1;
    memcpy(block + at, e->root.string, length);
    at += length;
  }
  return block;
}

}  // namespace

// Filled by position, so moving a line would send one operation's calls to another.
const debug_writer_ops stabs_writer_ops = {
    stab_start_compilation_unit,
    stab_start_compilation_unit,
    stab_empty_type,
    stab_void_type,
    stab_int_type,
    stab_float_type,
    stab_complex_type,
    stab_bool_type,
    stab_enum_type,
    stab_pointer_type,
    stab_function_type,
    stab_reference_type,
    stab_range_type,
    stab_array_type,
    stab_set_type,
    stab_offset_type,
    stab_method_type,
    stab_const_type,
    stab_volatile_type,
    stab_start_struct_type,
    stab_struct_field,
    stab_end_struct_type,
    stab_start_class_type,
    stab_class_static_member,
    stab_class_baseclass,
    stab_class_start_method,
    stab_class_method_variant,
    stab_class_static_method_variant,
    stab_class_end_method,
    stab_end_class_type,
    stab_typedef_type,
    stab_tag_type,
    stab_define_typedef,
    stab_define_tag,
    stab_int_constant,
    stab_float_constant,
    stab_typed_constant,
    stab_variable,
    stab_start_function,
    stab_function_parameter,
    stab_start_block,
    stab_end_block,
    stab_end_function,
    stab_lineno,
};

bool write_stabs_in_sections_debugging_info(zob *file, debug_info_handle *info,
                                            uint8_t **entries, uint64_t *entry_size,
                                            uint8_t **strings, uint64_t *string_size,
                                            const char *unit_name) {
  // The zeroing is needed: 0 means no number yet in the type caches, and null means an empty stack
  // and string list.
  stabs_writer_state w{};
  w.file = file;
  w.unit_name = unit_name != nullptr ? unit_name : file->filename;
  w.entry_capacity = 500;
  w.entry_buffer = static_cast<uint8_t *>(malloc_or_exit(w.entry_capacity));
  // Byte 0 of the string block is reserved, and type numbers start at 1 because 0 stands for no
  // number.
  w.string_bytes = 1;
  w.next_type_number = 1;
  w.unit_entry_offset = w.fun_offset = w.pending_lbrac = STABS_UNSET;
  if (!zob_hash_setup(&w.string_hash, stabs_string_entry_new, sizeof(stabs_string_entry)) ||
      !zob_hash_setup(&w.typedef_numbers, stabs_string_entry_new, sizeof(stabs_string_entry)) ||
      !zob_hash_setup(&w.enum_numbers, stabs_string_entry_new, sizeof(stabs_string_entry))) {
    tool_nonfatal("zob_hash_table_init_failed: %s", zob_error_message(zob_get_error()));
    free(w.entry_buffer);
    release_state(&w);
    return false;
  }
  // A placeholder at offset 0, whose value field takes the size of the string block at the end.
  bool ok = stabs_write_entry(&w, 0, 0, 0, nullptr);
  // Taken after the placeholder, so it is the offset of the N_SO entry written next.
  w.unit_entry_offset = w.entry_bytes;
  ok = ok && stabs_write_entry(&w, N_SO, 0, 0, w.unit_name) &&
       debug_write_all(info, &stabs_writer_ops, &w);
  if (ok) {
    // Each finished block has flushed its start, so one still pending means the walk left a block
    // open.
    stabs_check(w.pending_lbrac == STABS_UNSET, "info->pending_lbrac == -1",
                "write_stabs_in_sections_debugging_info");
    // The closing N_SO has no name; its value is the highest address seen in block ends and line
    // entries.
    ok = stabs_write_entry(&w, N_SO, 0, w.highest_address, nullptr);
  }
  if (!ok) {
    free(w.entry_buffer);
    release_state(&w);
    return false;
  }
  // The size is final only now. The string block must also be built before release_state discards
  // the table whose entries it reads.
  patch_entry_value(&w, 0, w.string_bytes);
  *entries = w.entry_buffer;
  *entry_size = w.entry_bytes;
  *strings = string_block(&w);
  *string_size = w.string_bytes;
  release_state(&w);
  return true;
}
