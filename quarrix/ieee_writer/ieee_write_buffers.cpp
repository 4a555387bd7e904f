// The IEEE-695 writer's buffers and byte writers, its type stack, type
// definitions and the small helpers every operation uses.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/ieee_writer/ieee_writer_internal.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/file_names.h"

// Collects the bytes of IEEE-695 records in lists of fixed-size buffers and keeps the stack of
// types under construction. Output goes to whichever list ieee_change_list last selected, and
// numbers, names and records all end up in ieee_put_byte, which extends that list. A type
// definition pushes an entry on the type stack; the code that uses the type pops it and gets its
// index. ieee_writer_init has to run first, because the buffers, stack entries and copied text
// come from the arena it creates and last until ieee_writer_release.
void ieee_check_failed(const char *check, const char *operation) {
  fflush(stdout);
  fprintf(stderr, "internal error: assertion failed: %s, in %s, quarrix/ieee\n", check, operation);
  abort();
}

// The block comes back zeroed, and callers depend on it: new buffers start with count 0 and no
// next, new stack entries with empty lists and cleared flags.
void *ieee_alloc(ieee_writer_state *w, size_t size) {
  void *block = arena_alloc(w->memory, size);
  if (block == nullptr) tool_fatal("memory exhausted");
  memset(block, 0, size);
  return block;
}

char *ieee_copy_text(ieee_writer_state *w, const char *text) {
  size_t length = strlen(text);
  auto *copy = static_cast<char *>(ieee_alloc(w, length + 1));
  // Copies no terminator; the extra byte is already zero from ieee_alloc.
  memcpy(copy, text, length);
  return copy;
}

char *ieee_module_name(ieee_writer_state *w, const char *filename) {
  char *name = ieee_copy_text(w, file_base_name(filename));
  char *dot = strrchr(name, '.');
  if (dot != nullptr) *dot = '\0';
  return name;
}

void ieee_change_list(ieee_writer_state *w, ieee_buffer_list *list) {
  w->current_list = list;
  w->current_buffer = list->tail;
}

bool ieee_put_byte(ieee_writer_state *w, unsigned byte) {
  ieee_buffer_list *list = w->current_list;
  ieee_buffer *buffer = list->tail;
  // A list without buffers or with a full tail gets a new buffer. Only the tail is examined, so
  // earlier buffers may stay partly filled after ieee_append_list.
  if (buffer == nullptr || buffer->count >= IEEE_BUFFER_BYTES) {
    auto *fresh = static_cast<ieee_buffer *>(ieee_alloc(w, sizeof(ieee_buffer)));
    if (buffer == nullptr)
      list->head = fresh;
    else
      buffer->next = fresh;
    list->tail = fresh;
    buffer = fresh;
  }
  w->current_buffer = buffer;
  buffer->data[buffer->count++] = static_cast<uint8_t>(byte);
  return true;
}

bool ieee_put_two_bytes(ieee_writer_state *w, unsigned value) {
  return ieee_put_byte(w, (value >> 8) & 0xff) && ieee_put_byte(w, value & 0xff);
}

// Values below 0x80 take one byte. Larger ones take a byte of 0x80 plus the byte count, then the
// value's bytes, highest first: 0x80 becomes 81 80, and 0x1234 becomes 82 12 34.
bool ieee_put_number(ieee_writer_state *w, uint64_t value) {
  if (value < 0x80) return ieee_put_byte(w, static_cast<unsigned>(value));
  int n = 0;
  for (uint64_t rest = value; rest != 0; rest >>= 8) n++;
  if (!ieee_put_byte(w, 0x80u + static_cast<unsigned>(n))) return false;
  for (int i = n - 1; i >= 0; i--)
    if (!ieee_put_byte(w, static_cast<unsigned>((value >> (8 * i)) & 0xff))) return false;
  return true;
}

// The length goes in front and no terminator follows. Up to 127 it is one byte, up to 255 it
// follows 0xde, up to 65535 it follows 0xdf as two bytes: 300 becomes df 01 2c. A longer text
// fails before a byte is written.
bool ieee_put_name(ieee_writer_state *w, const char *text) {
  size_t length = strlen(text);
  bool ok;
  if (length < 0x80) {
    ok = ieee_put_byte(w, static_cast<unsigned>(length));
  } else if (length < 0x100) {
    ok = ieee_put_byte(w, 0xde) && ieee_put_byte(w, static_cast<unsigned>(length));
  } else if (length < 0x10000) {
    ok = ieee_put_byte(w, 0xdf) && ieee_put_two_bytes(w, static_cast<unsigned>(length));
  } else {
    fprintf(stderr, "IEEE string length overflow: %u\n", static_cast<unsigned>(length));
    return false;
  }
  for (size_t i = 0; ok && i < length; i++)
    ok = ieee_put_byte(w, static_cast<unsigned char>(text[i]));
  return ok;
}

bool ieee_put_asn(ieee_writer_state *w, uint32_t name_index, uint64_t value) {
  return ieee_put_byte(w, IEEE_ASN_FIRST) && ieee_put_byte(w, IEEE_SECOND) &&
         ieee_put_number(w, name_index) && ieee_put_number(w, value);
}

// Counts as one record, like ieee_put_asn, in the counts that head the C++ information records.
bool ieee_put_atn65(ieee_writer_state *w, uint32_t name_index, const char *text) {
  return ieee_put_byte(w, IEEE_ATN_FIRST) && ieee_put_byte(w, IEEE_SECOND) &&
         ieee_put_number(w, name_index) && ieee_put_number(w, 0) && ieee_put_number(w, 65) &&
         ieee_put_name(w, text);
}

// Moves the buffers of second to the end of first without copying bytes. second ends up empty, so
// no buffer belongs to two lists and second can be filled again.
void ieee_append_list(ieee_writer_state *w, ieee_buffer_list *first, ieee_buffer_list *second) {
  if (second->head == nullptr) return;
  if (first->head == nullptr)
    first->head = second->head;
  else
    first->tail->next = second->head;
  first->tail = second->tail;
  second->head = second->tail = nullptr;
  if (w->current_list == first) w->current_buffer = first->tail;
}

uint64_t ieee_list_size(const ieee_buffer_list &list) {
  uint64_t size = 0;
  for (const ieee_buffer *b = list.head; b != nullptr; b = b->next) size += b->count;
  return size;
}

ieee_buffer_list *ieee_type_block(ieee_writer_state *w, bool localp) {
  ieee_buffer_list *list = localp ? &w->unit_type_records : &w->global_type_records;
  // The block head is written on first use only, and only then does the current list change, so a
  // caller about to write must select its list itself.
  if (ieee_list_empty(*list)) {
    ieee_change_list(w, list);
    ieee_put_byte(w, IEEE_BB);
    ieee_put_byte(w, localp ? 1 : 2);
    ieee_put_number(w, 0);
    ieee_put_name(w, localp ? w->module_name : "");
  }
  return list;
}

bool ieee_push_write_type(ieee_writer_state *w, uint32_t index, uint32_t size, bool is_unsigned,
                          bool localp) {
  auto *entry = static_cast<ieee_write_type_entry *>(ieee_alloc(w, sizeof(ieee_write_type_entry)));
  entry->type.index = index;
  entry->type.size = size;
  entry->type.is_unsigned = is_unsigned;
  entry->type.localp = localp;
  entry->next = w->type_stack;
  w->type_stack = entry;
  return true;
}

ieee_write_type *ieee_top_type(ieee_writer_state *w, const char *operation) {
  ieee_check(w->type_stack != nullptr, "info->type_stack != NULL", operation);
  return &w->type_stack->type;
}

uint32_t ieee_pop_type_used(ieee_writer_state *w, bool used, const char *operation) {
  ieee_write_type_entry *top = w->type_stack;
  ieee_check(top != nullptr, "ts != NULL", operation);
  w->type_stack = top->next;
  // Records held on the entry move to the type block only if the type is used; otherwise they are
  // dropped with the entry.
  if (used && !ieee_list_empty(top->type.fn_records)) {
    ieee_buffer_list *block = ieee_type_block(w, top->type.localp);
    ieee_append_list(w, block, &top->type.fn_records);
  }
  return top->type.index;
}

// Writes only the common head, NN and TY. The caller adds the type's own code and operands to the
// same list, and the entry pushed here stays until it is popped for its index.
bool ieee_open_type_definition(ieee_writer_state *w, const char *name, uint32_t index,
                               uint32_t size, bool is_unsigned, bool localp,
                               ieee_buffer_list *list) {
  // A structure passes the index reserved in its tag entry, so earlier uses of that index refer to
  // this definition.
  if (index == IEEE_NEW_INDEX) index = w->next_type_index++;
  uint32_t name_index = w->next_name_index++;
  ieee_change_list(w, list != nullptr ? list : ieee_type_block(w, localp));
  ieee_push_write_type(w, index, size, is_unsigned, localp);
  return ieee_put_byte(w, IEEE_NN) && ieee_put_number(w, name_index) &&
         ieee_put_name(w, name != nullptr ? name : "") && ieee_put_byte(w, IEEE_TY) &&
         ieee_put_number(w, index) && ieee_put_byte(w, IEEE_SECOND) &&
         ieee_put_number(w, name_index);
}

ieee_modified_entry *ieee_modified_entry_for(ieee_writer_state *w, uint32_t index) {
  size_t size = w->modified_types.size();
  // Doubles until the index fits: from empty, index 40 gives 64 entries. Growing can move the
  // entries, so a returned pointer may not survive a later call.
  if (index >= size) {
    if (size == 0) size = 16;
    while (size <= index) size *= 2;
    w->modified_types.resize(size, ieee_modified_entry{});
  }
  return &w->modified_types[index];
}

// Fields the stabs reader leaves without visibility (bit position and size
// 0) are written as public.
unsigned ieee_visibility_flags(debug_member_visibility visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PROTECTED: return 2;
    case DEBUG_VISIBILITY_PRIVATE: return 1;
    default: return 0;
  }
}

namespace {

zob_name_hash_entry *named_entry_maker(zob_name_hash_entry *entry, zob_name_hash *table,
                                       const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(
        zob_hash_alloc_mem(table, sizeof(ieee_name_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_hash_base_entry(entry, table, string);
  if (entry != nullptr) reinterpret_cast<ieee_name_hash_entry *>(entry)->types = nullptr;
  return entry;
}

}  // namespace

ieee_name_hash_entry *ieee_find_named(ieee_writer_state *w, zob_name_hash *table,
                                      const char *name) {
  auto *entry = reinterpret_cast<ieee_name_hash_entry *>(zob_hash_find(table, name, true, true));
  if (entry == nullptr) tool_fatal("memory exhausted");
  (void)w;
  return entry;
}

bool ieee_writer_init(ieee_writer_state *w, zob *file) {
  w->file = file;
  w->next_type_index = IEEE_FIRST_TYPE_INDEX;
  w->next_name_index = IEEE_FIRST_NAME_INDEX;
  w->memory = arena_create();
  if (w->memory == nullptr) tool_fatal("memory exhausted");
  if (!zob_hash_setup(&w->typedef_table, named_entry_maker, sizeof(ieee_name_hash_entry)))
    return false;
  if (!zob_hash_setup(&w->tag_table, named_entry_maker, sizeof(ieee_name_hash_entry))) {
    // tables_ready is still false, so ieee_writer_release would not discard the first table. The
    // arena it does free, even after a failed init.
    zob_hash_discard(&w->typedef_table);
    return false;
  }
  w->tables_ready = true;
  return true;
}

void ieee_writer_release(ieee_writer_state *w) {
  if (w->tables_ready) {
    zob_hash_discard(&w->typedef_table);
    zob_hash_discard(&w->tag_table);
    w->tables_ready = false;
  }
  if (w->memory != nullptr) arena_free(w->memory);
  w->memory = nullptr;
}
