// Builder operations: units, files, functions, blocks, lines and names.
#include <cstdio>
#include <cstring>

#include "quarrix/debug_info/debug_model.h"
#include "utility/arena.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

namespace {

// Builds the debug model from a stream of calls and keeps the position in the handle: current
// unit, file, function, block and line record. debug_set_filename must come first, since the other
// calls hang their records on the unit it opens; functions and blocks are then opened and closed
// in nested order. Records come zeroed from one shared arena and are released together. Names are
// stored as the pointers passed in, so their text must live as long as the model.
template <typename T>
T *new_record() {
  return static_cast<T *>(debug_model_alloc(sizeof(T)));
}

// Flushes stdout first so that the message appears after output already printed, and returns false
// so that callers can pass the result straight on.
bool fail(const char *message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message);
  return false;
}

// An empty string in place of null lets debug_start_source read the first character of a file name
// without a check.
const char *file_name_or_empty(const char *name) { return name == nullptr ? "" : name; }

debug_file *new_file(const char *name) {
  debug_file *file = new_record<debug_file>();
  file->filename = file_name_or_empty(name);
  return file;
}

debug_block *new_block(debug_block *parent, uint64_t start) {
  debug_block *block = new_record<debug_block>();
  block->parent = parent;
  block->start = start;
  // The end stays at this marker until debug_end_block or debug_end_function sets it.
  block->end = DEBUG_NO_ADDRESS;
  return block;
}

// Inside a function names go to the innermost open block, otherwise to the current file. The
// address of the pointer is returned because the namespace may not exist yet;
// debug_namespace_append creates it there.
debug_namespace **current_namespace_slot(debug_info_handle *info) {
  if (info->current_block != nullptr) return &info->current_block->locals;
  return &info->current_file->globals;
}

// A record holds a fixed number of line and address pairs. Free places are marked in linenos only,
// while their addrs stay 0, so a reader has to test linenos. A null current_line_record means that
// the unit has no lines yet.
void start_line_record(debug_info_handle *info, uint64_t lineno, uint64_t address) {
  debug_lineno *record = new_record<debug_lineno>();
  record->file = info->current_file;
  record->linenos[0] = lineno;
  record->addrs[0] = address;
  for (int i = 1; i < DEBUG_LINENO_COUNT; i++) record->linenos[i] = DEBUG_NO_LINE;
  if (info->current_line_record != nullptr)
    info->current_line_record->next = record;
  else
    info->current_unit->linenos = record;
  info->current_line_record = record;
}

arena *model_arena = nullptr;

}  // namespace

// The arena is made on first use and shared by all handles. Zeroing matters: the builder relies on
// new records having null links, and on a new handle having no current unit.
void *debug_model_alloc(size_t size) {
  if (model_arena == nullptr && (model_arena = arena_create()) == nullptr) alloc_failed(size);
  void *block = arena_alloc(model_arena, size);
  if (block == nullptr) alloc_failed(size);
  std::memset(block, 0, size);
  return block;
}

// Invalidates each handle and record made so far, whichever handle it belongs to. A later
// allocation starts a fresh arena.
void debug_model_release_all() {
  if (model_arena != nullptr) arena_free(model_arena);
  model_arena = nullptr;
}

debug_info_handle *debug_new_handle() { return new_record<debug_info_handle>(); }

// Units are kept in call order. The line record is reset along with the rest; otherwise the first
// lines of the new unit would be chained to the previous unit's list.
bool debug_set_filename(debug_info_handle *info, const char *name) {
  debug_unit *unit = new_record<debug_unit>();
  unit->files = new_file(name);
  if (info->units == nullptr) {
    info->units = unit;
  } else {
    debug_unit *last = info->units;
    while (last->next != nullptr) last = last->next;
    last->next = unit;
  }
  info->current_unit = unit;
  info->current_file = unit->files;
  info->current_function = nullptr;
  info->current_block = nullptr;
  info->current_line_record = nullptr;
  return true;
}

bool debug_start_source(debug_info_handle *info, const char *name) {
  if (info->current_unit == nullptr) return fail("debug_start_source: no debug_set_filename call");
  name = file_name_or_empty(name);
  debug_file **link = &info->current_unit->files;
  // When no file matches, link ends at the null next pointer of the last file, which is where the
  // new one is attached. A file entered again is reused, so its globals stay in one namespace.
  for (; *link != nullptr; link = &(*link)->next) {
    if ((*link)->filename[0] == name[0] && path_compare((*link)->filename, name) == 0) {
      info->current_file = *link;
      return true;
    }
  }
  *link = new_file(name);
  info->current_file = *link;
  return true;
}

bool debug_record_function(debug_info_handle *info, const char *name, debug_type *return_type,
                           bool global, uint64_t address) {
  if (return_type == nullptr) return false;
  if (info->current_unit == nullptr)
    return fail("debug_record_function: no debug_set_filename call");
  debug_function *function = new_record<debug_function>();
  function->return_type = return_type;
  // The outermost block has no parent, and that is how debug_end_block and debug_end_function
  // recognise it.
  function->blocks = new_block(nullptr, address);
  info->current_function = function;
  info->current_block = function->blocks;
  // The name goes into the file's globals even for a static function; only the linkage tells the
  // two apart.
  debug_name *entry = debug_namespace_append(&info->current_file->globals,
                                             name == nullptr ? "" : name, DEBUG_OBJECT_FUNCTION,
                                             global ? DEBUG_LINK_GLOBAL : DEBUG_LINK_STATIC);
  entry->u.function = function;
  return true;
}

bool debug_record_parameter(debug_info_handle *info, const char *name, debug_type *type,
                            debug_parameter_kind kind, uint64_t value) {
  if (name == nullptr || type == nullptr) return false;
  if (info->current_unit == nullptr || info->current_function == nullptr)
    return fail("debug_record_parameter: no current function");
  debug_parameter *parameter = new_record<debug_parameter>();
  parameter->name = name;
  parameter->type = type;
  parameter->kind = kind;
  parameter->value = value;
  // Appended at the end, so the parameters keep the order of the calls.
  debug_parameter **link = &info->current_function->parameters;
  while (*link != nullptr) link = &(*link)->next;
  *link = parameter;
  return true;
}

// Succeeds only when the outermost block is the current one. Clearing current_block sends names
// recorded afterwards to the file's namespace again.
bool debug_end_function(debug_info_handle *info, uint64_t address) {
  if (info->current_unit == nullptr || info->current_block == nullptr ||
      info->current_function == nullptr)
    return fail("debug_end_function: no current function");
  if (info->current_block->parent != nullptr)
    return fail("debug_end_function: some blocks were not closed");
  info->current_block->end = address;
  info->current_function = nullptr;
  info->current_block = nullptr;
  return true;
}

bool debug_start_block(debug_info_handle *info, uint64_t address) {
  if (info->current_unit == nullptr || info->current_block == nullptr)
    return fail("debug_start_block: no current block");
  debug_block *block = new_block(info->current_block, address);
  debug_block **link = &info->current_block->children;
  while (*link != nullptr) link = &(*link)->next;
  *link = block;
  info->current_block = block;
  return true;
}

// Closes the innermost block and returns to its parent. After starting A and then B inside it, the
// first call closes B and the second A; a third fails, because the outermost block is closed by
// debug_end_function.
bool debug_end_block(debug_info_handle *info, uint64_t address) {
  if (info->current_unit == nullptr || info->current_block == nullptr)
    return fail("debug_end_block: no current block");
  debug_block *parent = info->current_block->parent;
  if (parent == nullptr) return fail("debug_end_block: attempt to close top level block");
  info->current_block->end = address;
  info->current_block = parent;
  return true;
}

bool debug_record_line(debug_info_handle *info, uint64_t lineno, uint64_t address) {
  if (info->current_unit == nullptr) return fail("debug_record_line: no current unit");
  debug_lineno *record = info->current_line_record;
  if (record != nullptr && record->file == info->current_file) {
    for (int i = 0; i < DEBUG_LINENO_COUNT; i++) {
      if (record->linenos[i] == DEBUG_NO_LINE) {
        record->linenos[i] = lineno;
        record->addrs[i] = address;
        return true;
      }
    }
  }
  start_line_record(info, lineno, address);
  return true;
}

bool debug_start_common_block(debug_info_handle *, const char *) {
  return fail("debug_start_common_block: not implemented");
}

bool debug_end_common_block(debug_info_handle *, const char *) {
  return fail("debug_end_common_block: not implemented");
}

bool debug_record_label(debug_info_handle *, const char *, debug_type *, uint64_t) {
  return fail("debug_record_label: not implemented");
}

bool debug_record_int_constant(debug_info_handle *info, const char *name, uint64_t value) {
  if (name == nullptr) return false;
  // With a block open the constant becomes local to it. The entry comes back with only name, kind
  // and linkage set, so the value has to be stored here.
  debug_name *entry = debug_add_to_current_namespace(info, name, DEBUG_OBJECT_INT_CONSTANT);
  if (entry == nullptr) return false;
  entry->u.int_constant = value;
  return true;
}

bool debug_record_float_constant(debug_info_handle *info, const char *name, double value) {
  if (name == nullptr) return false;
  debug_name *entry = debug_add_to_current_namespace(info, name, DEBUG_OBJECT_FLOAT_CONSTANT);
  if (entry == nullptr) return false;
  entry->u.float_constant = value;
  return true;
}

bool debug_record_typed_constant(debug_info_handle *info, const char *name, debug_type *type,
                                 uint64_t value) {
  if (name == nullptr || type == nullptr) return false;
  debug_name *entry = debug_add_to_current_namespace(info, name, DEBUG_OBJECT_TYPED_CONSTANT);
  if (entry == nullptr) return false;
  debug_typed_constant *constant = new_record<debug_typed_constant>();
  constant->type = type;
  constant->value = value;
  entry->u.typed_constant = constant;
  return true;
}

bool debug_record_variable(debug_info_handle *info, const char *name, debug_type *type,
                           debug_variable_kind kind, uint64_t value) {
  if (name == nullptr || type == nullptr) return false;
  if (info->current_unit == nullptr || info->current_file == nullptr)
    return fail("debug_record_variable: no current file");
  debug_namespace **slot;
  debug_link_kind linkage;
  // Globals and file statics go to the file even when a block is open. Other kinds go to the
  // innermost block, or to the file if none is open, and count as automatic in both cases.
  if (kind == DEBUG_VARIABLE_GLOBAL || kind == DEBUG_VARIABLE_STATIC) {
    slot = &info->current_file->globals;
    linkage = kind == DEBUG_VARIABLE_GLOBAL ? DEBUG_LINK_GLOBAL : DEBUG_LINK_STATIC;
  } else {
    slot = current_namespace_slot(info);
    linkage = DEBUG_LINK_AUTOMATIC;
  }
  debug_name *entry = debug_namespace_append(slot, name, DEBUG_OBJECT_VARIABLE, linkage);
  debug_variable *variable = new_record<debug_variable>();
  variable->kind = kind;
  variable->type = type;
  variable->value = value;
  entry->u.variable = variable;
  return true;
}

debug_name *debug_add_to_current_namespace(debug_info_handle *info, const char *name,
                                           debug_name_kind kind) {
  if (info->current_unit == nullptr || info->current_file == nullptr) {
    fail("debug_add_to_current_namespace: no current file");
    return nullptr;
  }
  return debug_namespace_append(current_namespace_slot(info), name, kind, DEBUG_LINK_NONE);
}

debug_name *debug_namespace_append(debug_namespace **slot, const char *name,
                                   debug_name_kind kind, debug_link_kind linkage) {
  // tail holds the address of the last next pointer, or of list while the namespace is empty, so
  // an entry is appended without walking the list.
  if (*slot == nullptr) {
    *slot = new_record<debug_namespace>();
    (*slot)->tail = &(*slot)->list;
  }
  // There is no search for an existing name: recording one twice gives two entries, in call order.
  debug_name *entry = new_record<debug_name>();
  entry->name = name;
  entry->kind = kind;
  entry->linkage = linkage;
  *(*slot)->tail = entry;
  (*slot)->tail = &entry->next;
  return entry;
}
