// The sections of a file: the four shared special sections, the section name
// table, creation with and without duplicate names, lookup, renaming,
// iteration, size and contents.
#include <cstring>

#include "zob/core/target_defaults.h"

namespace {

// Ids 0 to 3 are the special sections'; real sections count up from 16.
int next_section_id = 16;

zob_section *section_of(zob_name_hash_entry *entry) {
  return &reinterpret_cast<zob_section_table_entry *>(entry)->section;
}

zob_name_hash_entry *entry_of(zob_section *section) {
  return reinterpret_cast<zob_name_hash_entry *>(reinterpret_cast<char *>(section) -
                                                 offsetof(zob_section_table_entry, section));
}

// An entry whose section never got made (its section_created hook failed)
// has no name and counts as no section.
bool is_live(zob_name_hash_entry *entry) { return section_of(entry)->name != nullptr; }

bool same_name(const zob_name_hash_entry *a, const zob_name_hash_entry *b) {
  return a->hash == b->hash && std::strcmp(a->string, b->string) == 0;
}

bool is_special_name(const char *name) {
  return std::strcmp(name, "*ABS*") == 0 || std::strcmp(name, "*COM*") == 0 ||
         std::strcmp(name, "*UND*") == 0 || std::strcmp(name, "*IND*") == 0;
}

zob_section *special_section(const char *name) {
  if (std::strcmp(name, "*ABS*") == 0) return &zob_abs_section;
  if (std::strcmp(name, "*COM*") == 0) return &zob_com_section;
  if (std::strcmp(name, "*UND*") == 0) return &zob_und_section;
  return &zob_ind_section;
}

// The first live entry of `name` in its bucket chain, or null.
zob_name_hash_entry *first_entry(zob *z, const char *name) {
  zob_name_hash_entry *entry = zob_hash_find(&z->section_index, name, false, false);
  while (entry != nullptr && !is_live(entry)) {
    zob_name_hash_entry *next = entry->next;
    entry = next != nullptr && same_name(next, entry) ? next : nullptr;
  }
  return entry;
}

// Gives a section of the table its id, index and owner and appends it to the
// file's list, unless the target's hook refuses it.
zob_section *section_init(zob *z, zob_section *section) {
  section->id = next_section_id;
  section->index = static_cast<int>(z->section_count);
  section->owner = z;
  if (!z->target->section_created(z, section)) {
    section->name = nullptr;  // the entry stays in the table, but as no section
    return nullptr;
  }
  next_section_id++;
  z->section_count++;
  section->prev = z->last_section;
  section->next = nullptr;
  if (z->last_section != nullptr)
    z->last_section->next = section;
  else
    z->sections = section;
  z->last_section = section;
  return section;
}

// The table of a file's sections, made when its first section is: most
// descriptors of an archive's members never get one.  Null when it cannot
// be made, the error set.
zob_name_hash *section_table(zob *z) {
  zob_name_hash *table = &z->section_index;
  if (table->memory != nullptr) return table;
  if (z->memory_released) {
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  if (!zob_hash_setup_sized(table, _zob_section_table_new_entry, sizeof(zob_section_table_entry),
                            ZOB_SECTION_TABLE_BUCKETS))
    return nullptr;
  return table;
}

}  // namespace

// The special sections and their symbols are static, so that no descriptor's
// arena ever holds any of them: closing a file leaves nothing dangling.
#define ZOB_SPECIAL_SECTION(section_var, symbol_var, text, number, section_flags) \
  extern zob_symbol symbol_var;                                                 \
  zob_section section_var = {.name = text,                                      \
                             .id = number,                                      \
                             .flags = section_flags,                            \
                             .output_section = &section_var,                    \
                             .symbol = &symbol_var,                             \
                             .symbol_slot = &section_var.symbol};               \
  zob_symbol symbol_var = {.name = text, .flags = SYM_SECTION_SYM, .section = &section_var};

ZOB_SPECIAL_SECTION(zob_com_section, _zob_com_symbol, "*COM*", 0, SEC_COMMON_SYMBOLS)
ZOB_SPECIAL_SECTION(zob_und_section, _zob_und_symbol, "*UND*", 1, 0)
ZOB_SPECIAL_SECTION(zob_abs_section, _zob_abs_symbol, "*ABS*", 2, 0)
ZOB_SPECIAL_SECTION(zob_ind_section, _zob_ind_symbol, "*IND*", 3, 0)
#undef ZOB_SPECIAL_SECTION

zob_name_hash_entry *_zob_section_table_new_entry(zob_name_hash_entry *entry, zob_name_hash *table,
                                                  const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(
        zob_hash_alloc_mem(table, sizeof(zob_section_table_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_hash_base_entry(entry, table, string);
  if (entry != nullptr) std::memset(section_of(entry), 0, sizeof(zob_section));
  return entry;
}

void _zob_section_list_clear(zob *z) {
  z->sections = nullptr;
  z->last_section = nullptr;
  z->section_count = 0;
  zob_name_hash *table = &z->section_index;
  // Recognition clears the table before every target it tries; an empty
  // one has nothing to clear.
  if (table->table != nullptr && table->count != 0)
    std::memset(table->table, 0, table->size * sizeof(table->table[0]));
  table->count = 0;
}

bool _zob_generic_section_created(zob *z, zob_section *section) {
  zob_symbol *symbol = z->target->new_symbol(z);
  if (symbol == nullptr) return false;
  symbol->name = section->name;
  symbol->value = 0;
  symbol->flags = SYM_SECTION_SYM;
  symbol->section = section;
  section->symbol = symbol;
  section->symbol_slot = &section->symbol;
  return true;
}

bool _zob_generic_is_group_section(zob *, const zob_section *) { return false; }
bool _zob_generic_discard_group(zob *, zob_section *) { return true; }

zob_section *zob_section_by_name(zob *z, const char *name) {
  zob_name_hash_entry *entry = first_entry(z, name);
  return entry != nullptr ? section_of(entry) : nullptr;
}

zob_section *zob_section_next_same_name(zob_section *section) {
  if (section->owner == nullptr) return nullptr;  // a special section, in no table
  zob_name_hash_entry *entry = entry_of(section);
  for (zob_name_hash_entry *next = entry->next; next != nullptr && same_name(next, entry);
       next = next->next)
    if (is_live(next)) return section_of(next);
  return nullptr;
}

zob_section *zob_section_by_name_if(zob *z, const char *name,
                                    bool (*predicate)(zob *, zob_section *, void *),
                                    void *argument) {
  zob_name_hash_entry *entry = first_entry(z, name);
  for (zob_name_hash_entry *e = entry; e != nullptr && same_name(e, entry); e = e->next)
    if (is_live(e) && predicate(z, section_of(e), argument)) return section_of(e);
  return nullptr;
}

zob_section *zob_linker_section_by_name(zob *z, const char *name) {
  return zob_section_by_name_if(
      z, name, [](zob *, zob_section *s, void *) { return (s->flags & SEC_MADE_BY_LINKER) != 0; },
      nullptr);
}

zob_section *zob_section_find_if(zob *z, bool (*predicate)(zob *, zob_section *, void *),
                                 void *argument) {
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    if (predicate(z, s, argument)) return s;
  return nullptr;
}

char *zob_get_unique_section_name(zob *z, const char *base, int *counter) {
  std::size_t length = std::strlen(base);
  // ".%d" of a number up to 999999, and the terminator.
  auto *name = static_cast<char *>(zob_alloc_heap(length + 8));
  if (name == nullptr) return nullptr;
  std::memcpy(name, base, length);
  int number = counter != nullptr ? *counter : 1;
  for (;;) {
    if (number > 999999 || number < 0)
      _zob_internal_abort("zob/section", 1009, "zob_get_unique_section_name");
    std::snprintf(name + length, 8, ".%d", number++);
    if (zob_section_by_name(z, name) == nullptr) break;
  }
  if (counter != nullptr) *counter = number;
  return name;
}

zob_section *zob_section_get_or_create(zob *z, const char *name) {
  if (z->output_started) {
    zob_set_error(zob_err_invalid_op);
    return nullptr;
  }
  // The hook is not run on the shared special sections: whatever it made
  // would live in this file's arena and dangle once the file is closed.
  if (is_special_name(name)) return special_section(name);
  zob_name_hash *table = section_table(z);
  if (table == nullptr) return nullptr;
  zob_name_hash_entry *entry = zob_hash_find(table, name, true, false);
  if (entry == nullptr) return nullptr;
  zob_section *section = section_of(entry);
  if (section->name != nullptr) return section;
  section->name = name;
  return section_init(z, section);
}

zob_section *zob_section_create_with_flags(zob *z, const char *name, uint32_t flags) {
  if (z->output_started) {
    zob_set_error(zob_err_invalid_op);
    return nullptr;
  }
  if (is_special_name(name)) return nullptr;
  zob_name_hash *table = section_table(z);
  if (table == nullptr) return nullptr;
  zob_name_hash_entry *entry = zob_hash_find(table, name, true, false);
  if (entry == nullptr) return nullptr;
  zob_section *section = section_of(entry);
  if (section->name != nullptr) return nullptr;
  section->name = name;
  section->flags = flags;
  return section_init(z, section);
}

zob_section *zob_section_create(zob *z, const char *name) {
  return zob_section_create_with_flags(z, name, 0);
}

zob_section *zob_section_create_dup_with_flags(zob *z, const char *name, uint32_t flags) {
  if (z->output_started) {
    zob_set_error(zob_err_invalid_op);
    return nullptr;
  }
  zob_name_hash *table = section_table(z);
  if (table == nullptr) return nullptr;
  zob_name_hash_entry *entry = zob_hash_find(table, name, true, false);
  if (entry == nullptr) return nullptr;
  if (is_live(entry)) {
    // A second entry of the same text, right after the first in its chain,
    // so that the walk over one name finds it; the table does not count it.
    zob_name_hash_entry *dup = table->newfunc(nullptr, table, name);
    if (dup == nullptr) return nullptr;
    dup->string = entry->string;
    dup->hash = entry->hash;
    dup->next = entry->next;
    entry->next = dup;
    entry = dup;
  }
  zob_section *section = section_of(entry);
  section->name = name;
  section->flags = flags;
  return section_init(z, section);
}

zob_section *zob_section_create_dup(zob *z, const char *name) {
  return zob_section_create_dup_with_flags(z, name, 0);
}

bool zob_section_set_flags(zob *, zob_section *section, uint32_t flags) {
  section->flags = flags;
  return true;
}

void zob_section_rename(zob *z, zob_section *section, const char *name) {
  // The special sections are shared by every file: they keep their names.
  if (section->owner != z) return;
  section->name = name;
  zob_hash_rename(&z->section_index, name, entry_of(section));
}

void zob_map_over_sections(zob *z, void (*function)(zob *, zob_section *, void *),
                           void *argument) {
  uint32_t visited = 0;
  for (zob_section *s = z->sections; s != nullptr; s = s->next, visited++)
    function(z, s, argument);
  if (visited != z->section_count) _zob_internal_abort("zob/section", 1333, "zob_map_over_sections");
}

bool zob_section_set_size(zob *z, zob_section *section, uint64_t size) {
  if (z->output_started) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  section->size = size;
  return true;
}

namespace {

// True when [offset, offset + count) lies within [0, limit].
bool range_fits(int64_t offset, uint64_t count, uint64_t limit) {
  if (offset < 0) return false;
  uint64_t start = static_cast<uint64_t>(offset);
  return start <= limit && count <= limit - start;
}

}  // namespace

bool zob_section_set_contents(zob *z, zob_section *section, const void *data, int64_t offset,
                              uint64_t count) {
  if ((section->flags & SEC_CONTENTS) == 0) {
    zob_set_error(zob_err_no_contents);
    return false;
  }
  if (!range_fits(offset, count, section->size)) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  if (z->direction != zob_dir_write && z->direction != zob_dir_both) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  if ((section->flags & SEC_HELD_IN_MEMORY) != 0 && section->contents != nullptr &&
      section->contents + offset != data && count != 0)
    std::memmove(section->contents + offset, data, count);
  if (!z->target->set_section_contents(z, section, data, offset, count)) return false;
  z->output_started = true;
  return true;
}

bool zob_section_get_contents(zob *z, zob_section *section, void *buffer, int64_t offset,
                              uint64_t count) {
  if ((section->flags & SEC_CONSTRUCTOR) != 0) {
    if (count != 0) std::memset(buffer, 0, count);
    return true;
  }
  uint64_t limit =
      z->direction != zob_dir_write && section->raw_size != 0 ? section->raw_size : section->size;
  if (!range_fits(offset, count, limit)) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  if (count == 0) return true;
  if ((section->flags & SEC_CONTENTS) == 0) {
    std::memset(buffer, 0, count);
    return true;
  }
  if ((section->flags & SEC_HELD_IN_MEMORY) != 0) {
    if (section->contents == nullptr) {
      section->flags &= ~SEC_HELD_IN_MEMORY;
      zob_set_error(zob_err_invalid_op);
      return false;
    }
    std::memmove(buffer, section->contents + offset, count);
    return true;
  }
  return z->target->get_section_contents(z, section, buffer, offset, count);
}

bool zob_section_load_contents(zob *z, zob_section *section, uint8_t **buffer) {
  *buffer = nullptr;
  return zob_get_full_section_contents(z, section, buffer);
}
