// The reader's use of the identifier table.
#include <cstring>

#include "preprocessor/cpp_pragmas.h"
#include "preprocessor/cpp_reader.h"
#include "preprocessor/obstack_setup.h"

static cpp_ident *node_from_pool(ident_table *table) {
  auto *node = static_cast<cpp_ident *>(cpp_obstack_alloc(&table->owner->node_pool, sizeof(cpp_ident)));
  std::memset(node, 0, sizeof(cpp_ident));
  return node;
}

static cpp_ident *lookup_text(cpp_instance *reader, const char *text) {
  return cpp_lookup_name(reader, reinterpret_cast<const unsigned char *>(text), std::strlen(text));
}

void cpp_init_idents(cpp_instance *reader, ident_table *table) {
  if (table == nullptr) {
    reader->owns_idents = true;
    table = ident_table_create(13);
    table->node_alloc_hook = node_from_pool;
    cpp_obstack_init(&reader->node_pool);
  }
  // Both links must be in place before the first lookup: node_from_pool allocates through
  // table->owner, and cpp_lookup_name goes through reader->idents.
  table->owner = reader;
  reader->idents = table;
  register_directive_names(reader);
  pragmas_register_builtin(reader);
  reader->node_defined = lookup_text(reader, "defined");
  reader->node_true = lookup_text(reader, "true");
  reader->node_false = lookup_text(reader, "false");
  reader->node_va_args = lookup_text(reader, "__VA_ARGS__");
  reader->node_va_args->flags |= ident_diagnostic;
}

void cpp_free_idents(cpp_instance *reader) {
  // A table handed in by the caller is left alone, and node_pool was not initialised for it.
  if (!reader->owns_idents) return;
  ident_table_destroy(reader->idents);
  reader->idents = nullptr;
  obstack_free(&reader->node_pool, nullptr);
}

cpp_ident *cpp_lookup_name(cpp_instance *reader, const unsigned char *text, std::size_t length) {
  return ident_lookup(reader->idents, text, length, ident_insert);
}

bool cpp_is_macro_name(cpp_instance *reader, const unsigned char *text, std::size_t length) {
  cpp_ident *node = ident_lookup(reader->idents, text, length, ident_find);
  return node != nullptr && node->kind == ident_macro;
}

void cpp_walk_idents(cpp_instance *reader, ident_callback callback, void *data) {
  ident_table_walk(reader->idents, callback, data);
}
