// Interned identifiers: an open-addressing string table whose entries are identifier nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <obstack.h>

// Describes the node kept for one identifier and the table that finds such nodes by their text. A
// node carries the text with its length and hash, next to small bit fields and a union of pointers
// and numbers. The table combines an obstack, an array of node pointers and two allocation
// function pointers. Walk and purge both take a callback that receives a cpp_instance, a node and
// the caller's data pointer.
struct cpp_instance;

enum cpp_ident_kind : uint8_t { ident_void = 0, ident_macro = 1, ident_assertion = 2 };

enum cpp_ident_flag : uint16_t {
  ident_named_operator = 1u << 0,
  ident_poisoned = 1u << 1,
  ident_builtin = 1u << 2,
  ident_diagnostic = 1u << 3,
  ident_warn = 1u << 4,
  ident_disabled = 1u << 5,
  ident_macro_param = 1u << 6,
  ident_used = 1u << 7,
  ident_conditional = 1u << 8,
  ident_warn_cxx_operator = 1u << 9,
};

struct cpp_ident {
  const unsigned char *text;
  uint32_t length;
  uint32_t hash;
  uint8_t directive_bit : 1;
  uint8_t index : 7;
  uint8_t client_code;
  uint16_t kind : 6;
  // Ten bits just hold the flags above, the highest being 1u << 9 = 512. Together with the six
  // bits of kind they fill 16, so one more flag needs a wider layout.
  uint16_t flags : 10;
  // The members share storage, so writing one replaces whatever another held.
  union {
    void *macro;
    uint32_t builtin;
    uint32_t param_index;
    void *answers;
  } value;
};

struct ident_table;
using ident_alloc_fn = cpp_ident *(*)(ident_table *table);
using ident_text_alloc_fn = void *(*)(std::size_t size);
using ident_callback = int (*)(cpp_instance *owner, cpp_ident *node, void *data);

struct ident_table {
  struct obstack strings;
  cpp_ident **slots;
  ident_alloc_fn node_alloc_hook;
  ident_text_alloc_fn new_text;
  uint32_t slot_count;
  uint32_t element_count;
  cpp_instance *owner;
  uint32_t searches;
  uint32_t collisions;
  bool owns_slots;
};

enum ident_lookup_mode { ident_find = 0, ident_insert = 1 };

// The marker a purged slot holds.
inline cpp_ident *const ident_deleted_slot = reinterpret_cast<cpp_ident *>(~std::uintptr_t{0});

uint32_t ident_hash(const unsigned char *text, std::size_t length);
ident_table *ident_table_create(unsigned order);
void ident_table_destroy(ident_table *table);
cpp_ident *ident_lookup(ident_table *table, const unsigned char *text, std::size_t length, int mode);
cpp_ident *ident_lookup_hashed(ident_table *table, const unsigned char *text, std::size_t length, uint32_t hash,
                               int mode);
void ident_table_walk(ident_table *table, ident_callback callback, void *data);
void ident_table_purge(ident_table *table, ident_callback callback, void *data);
void ident_table_load(ident_table *table, cpp_ident **slots, uint32_t slot_count, uint32_t element_count, bool owns);
void ident_table_report(ident_table *table);

// The "%lu%c" scaling of the report: the value shown and its unit letter.
struct ident_scaled {
  unsigned long value;
  char unit;
};
ident_scaled ident_scale(std::size_t value);
