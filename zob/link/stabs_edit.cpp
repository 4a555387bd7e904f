// Link-time editing of ".stab" sections: one merged string table, one
// header entry, repeated include-file blocks collapsed to N_EXCL entries,
// entries of discarded functions and variables dropped.
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/zob_merge.h"

namespace {

// Shrinks debugging entries while linking and keeps enough bookkeeping to write them and translate
// offsets later. The edit pass runs per input section: it gives each surviving entry an index in a
// string table shared by the link, and marks dropped entries in a per-section array. A later pass
// may drop entries of deleted functions and variables. Writing then patches include entries,
// compacts the survivors and stores their new string indexes; the shared table is written after
// that, since its size goes into the header and writing it frees the builder. Positions in the
// bookkeeping refer to the original, unshrunk section.
constexpr uint64_t STRING_OFFSET = 0;
constexpr uint64_t TYPE_OFFSET = 4;
constexpr uint64_t DESCRIPTION_OFFSET = 6;
constexpr uint64_t VALUE_OFFSET = 8;
constexpr uint64_t INCLUDE_BUFFER_STEP = 32768;

bool discarded(const zob_section *section) {
  return section->output_section == &zob_abs_section;
}

// The whole section in a heap buffer with one NUL byte past its end, so that
// every string read from it ends.
uint8_t *load_with_nul(zob *z, zob_section *section, uint64_t *length) {
  uint8_t *loaded = nullptr;
  if (!zob_section_load_contents(z, section, &loaded)) return nullptr;
  // After an edit `size` is already reduced while `raw_size` holds the original length, so
  // choosing it here makes a reload cover the entries the index array describes.
  uint64_t size = section->raw_size != 0 && z->direction != zob_dir_write ? section->raw_size
                                                                          : section->size;
  // The resize frees the old block when it fails, so there is nothing left to release on that
  // path.
  auto *buffer = static_cast<uint8_t *>(zob_resize_heap_or_free(loaded, size + 1));
  if (buffer == nullptr) return nullptr;
  buffer[size] = 0;
  *length = size;
  return buffer;
}

// The string at `offset` of the string buffer, or null past its end.
const char *string_at(const uint8_t *strings, uint64_t size, uint64_t offset) {
  return offset < size ? reinterpret_cast<const char *>(strings + offset) : nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text of one include block as it is compared. `characters` is a heap buffer that
// handle_include either frees or hands over to the link's include table.
struct include_sum {
  uint64_t checksum = 0;
  uint64_t length = 0;
  uint64_t capacity = 0;
  char *characters = nullptr;
};

bool add_character(include_sum *sum, char c) {
  if (sum->length >= sum->capacity) {
    sum->capacity += INCLUDE_BUFFER_STEP;
    // Space grows in fixed steps: the character at length 32768 raises the capacity to 65536. A
    // failed resize has already freed the old text, which is why callers return without freeing
    // it.
    sum->characters = static_cast<char *>(zob_resize_heap_or_free(sum->characters, sum->capacity));
    if (sum->characters == nullptr) return false;
  }
  sum->characters[sum->length++] = c;
  // The character is sign-extended before the addition, so byte 0xE9 subtracts 23 instead of
  // adding 233.
  sum->checksum += static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
  return true;
}

// Sums the strings of the block after the N_BINCL at `first` up to its
// N_EINCL, leaving nested blocks out.  Type numbers after '(' do not count.
bool sum_include(zob *z, const uint8_t *stabs, uint64_t count, uint64_t first,
                 const uint8_t *strings, uint64_t strings_size, uint64_t base, include_sum *sum) {
  int nest = 0;
  for (uint64_t i = first + 1; i < count; i++) {
    const uint8_t *entry = stabs + i * ZOB_STAB_SIZE;
    uint8_t type = entry[TYPE_OFFSET];
    // A header starts a new unit with its own string base, so the current `base` would be wrong
    // for anything after it.
    if (type == ZOB_STAB_HEADER) break;
    if (type == ZOB_N_EXCL) continue;
    if (type == ZOB_N_EINCL) {
      if (nest == 0) break;
      nest--;
      continue;
    }
    if (type == ZOB_N_BINCL) {
      nest++;
      continue;
    }
    if (nest != 0) continue;
    uint64_t offset = base + z->target->data_get32(entry + STRING_OFFSET);
    const char *text = string_at(strings, strings_size, offset);
    // A bad index is only skipped here; walk_entries reports it when it reaches the entry, unless
    // the entry has been removed by then.
    if (text == nullptr) continue;
    for (const char *p = text; *p != '\0'; p++) {
      if (!add_character(sum, *p)) return false;
      // The parenthesis is kept and the digits right after it are dropped, so "x:t(3,7)" is summed
      // as "x:t(,7)". The same header then compares equal in files that number their includes
      // differently.
      if (*p == '(') {
        while (is_digit(p[1])) p++;
      }
    }
  }
  return true;
}

// Removes the block after the N_BINCL at `first`: its entries at depth 0
// and its N_EINCL.  A header entry ends a block left open.
uint64_t remove_include_block(zob_stab_section_edit *edit, const uint8_t *stabs, uint64_t count,
                              uint64_t first) {
  uint64_t removed = 0;
  int nest = 0;
  for (uint64_t i = first + 1; i < count; i++) {
    uint8_t type = stabs[i * ZOB_STAB_SIZE + TYPE_OFFSET];
    bool remove = false;
    bool last = false;
    if (type == ZOB_STAB_HEADER) break;
    if (type == ZOB_N_EINCL) {
      if (nest == 0)
        remove = last = true;
      else
        nest--;
    } else if (type == ZOB_N_BINCL) {
      nest++;
    } else if (type != ZOB_N_EXCL && nest == 0) {
      remove = true;
    }
    // Entries already removed are not counted again, because the caller adds the result to the
    // number subtracted from the section size.
    if (remove && edit->string_indexes[i] != ZOB_STAB_REMOVED) {
      edit->string_indexes[i] = ZOB_STAB_REMOVED;
      removed++;
    }
    if (last) break;
  }
  return removed;
}

zob_stab_include_totals *find_totals(zob_stab_include_entry *entry, const include_sum &sum) {
  // The sum ignores order, so "ab" and "ba" both give 195 with length 2, and the final comparison
  // of the text decides. For length 0 the stored text is null and must not reach memcmp.
  for (zob_stab_include_totals *t = entry->totals; t != nullptr; t = t->next)
    if (t->checksum == sum.checksum && t->length == sum.length &&
        (sum.length == 0 || memcmp(t->characters, sum.characters, sum.length) == 0))
      return t;
  return nullptr;
}

// State of one pass over a section. `base` is where the current unit's strings start, and `skip`
// counts entries removed so far. The two byte buffers are borrowed from _zob_stab_link_edit, which
// frees them after the walk.
struct edit_walk {
  zob *z;
  zob_stab_link_info *info;
  zob_section *stab;
  zob_stab_section_edit *edit;
  const uint8_t *stabs;
  uint64_t count;
  const uint8_t *strings;
  uint64_t strings_size;
  uint64_t base;
  uint64_t skip;
};

// Handles the N_BINCL at entry `i`, whose name is `name`.
bool handle_include(edit_walk *w, uint64_t i, const char *name) {
  include_sum sum;
  // No free is needed here: the sum fails only when growing the text fails, and that has released
  // it.
  if (!sum_include(w->z, w->stabs, w->count, i, w->strings, w->strings_size, w->base, &sum))
    return false;
  auto *entry = reinterpret_cast<zob_stab_include_entry *>(
      zob_hash_find(&w->info->includes, name, true, true));
  if (entry == nullptr) {
    free(sum.characters);
    return false;
  }
  zob_stab_include_totals *found = find_totals(entry, sum);
  auto *mark =
      static_cast<zob_stab_include_mark *>(zob_alloc(w->z, sizeof(zob_stab_include_mark)));
  if (mark == nullptr) {
    free(sum.characters);
    return false;
  }
  // This is a byte position in the original section, so marks have to be applied before the
  // entries are compacted.
  mark->offset = i * ZOB_STAB_SIZE;
  // The kept N_BINCL and each N_EXCL standing for the same text get the same sum as their value,
  // which lets a debugger match them.
  mark->value = sum.checksum;
  mark->type = ZOB_N_BINCL;
  mark->next = w->edit->includes;
  w->edit->includes = mark;

  if (found != nullptr) {
    // This text was seen before under this name, so only a reference remains. The removed entries
    // lie ahead of the walk, which passes over them later.
    mark->type = ZOB_N_EXCL;
    free(sum.characters);
    w->skip += remove_include_block(w->edit, w->stabs, w->count, i);
    return true;
  }
  auto *totals = static_cast<zob_stab_include_totals *>(
      zob_hash_alloc_mem(&w->info->includes, sizeof(zob_stab_include_totals)));
  if (totals == nullptr) {
    free(sum.characters);
    return false;
  }
  if (sum.length == 0) {
    free(sum.characters);
    sum.characters = nullptr;
  } else {
    // Trimmed to its exact length because the text is kept until the link's include table is
    // released. From here `totals` owns it.
    sum.characters = static_cast<char *>(zob_resize_heap_or_free(sum.characters, sum.length));
    if (sum.characters == nullptr) return false;
  }
  totals->checksum = sum.checksum;
  totals->length = sum.length;
  totals->characters = sum.characters;
  totals->next = entry->totals;
  entry->totals = totals;
  return true;
}

bool walk_entries(edit_walk *w, bool first_of_link, uint64_t *string_offset) {
  // The base carries over between calls through `string_offset`, for several sections sharing one
  // string section. With headers announcing 100 and 60 bytes, the first unit reads at base 0, the
  // second at 100, and the next would start at 160.
  uint64_t next_base = string_offset != nullptr ? *string_offset : 0;
  bool keep_header = first_of_link;
  for (uint64_t i = 0; i < w->count; i++) {
    // A nonzero value this early means that an include block handled before has already removed
    // the entry.
    if (w->edit->string_indexes[i] != 0) continue;
    const uint8_t *entry = w->stabs + i * ZOB_STAB_SIZE;
    uint8_t type = entry[TYPE_OFFSET];
    if (type == ZOB_STAB_HEADER) {
      w->base = next_base;
      next_base += w->z->target->data_get32(entry + VALUE_OFFSET);
      if (string_offset != nullptr) *string_offset = next_base;
      // One header serves the whole merged output, so only the first one of the link survives. A
      // dropped header still had to advance the base above.
      if (!keep_header) {
        w->edit->string_indexes[i] = ZOB_STAB_REMOVED;
        w->skip++;
        continue;
      }
      keep_header = false;
    }
    uint64_t offset = w->base + w->z->target->data_get32(entry + STRING_OFFSET);
    const char *text = string_at(w->strings, w->strings_size, offset);
    if (text == nullptr) {
      _zob_error_handler("%B(%A+0x%lx): Stabs entry has invalid string index.", w->z, w->stab,
                         static_cast<long>(i * ZOB_STAB_SIZE));
      zob_set_error(zob_err_bad_value);
      return false;
    }
    int64_t index = _zob_strtab_builder_add(w->info->strings, text, true, true);
    if (index < 0) return false;
    w->edit->string_indexes[i] = static_cast<uint64_t>(index);
    // This comes after the entry has its string index, since the N_BINCL is kept in either case
    // and only what follows it may be removed.
    if (type == ZOB_N_BINCL && !handle_include(w, i, text)) return false;
  }
  return true;
}

// The first ".stab" of a link makes the merged string table and its section.
bool start_link(zob *z, zob_stab_link_info *info) {
  info->strings = _zob_strtab_builder_new();
  if (info->strings == nullptr) return false;
  if (_zob_strtab_builder_add(info->strings, "", true, true) < 0) return false;
  if (!zob_hash_setup(&info->includes, _zob_stab_string_entry_new,
                      sizeof(zob_stab_include_entry)))
    return false;
  info->string_section = zob_section_create_dup_with_flags(
      z, ".stabstr", SEC_CONTENTS | SEC_READONLY | SEC_DEBUGGING | SEC_MADE_BY_LINKER);
  return info->string_section != nullptr;
}

// Fills, for each entry, the number of bytes removed before it. For kept, removed, removed, kept
// the values are 0, 0, 1 and 2 entries' worth. A second call after more removals reuses the array
// and computes it afresh. Callers must have removed at least one entry, which the assertion
// checks.
bool make_cumulative_skips(zob *z, zob_stab_section_edit *edit, int assert_line) {
  if (edit->cumulative_skips == nullptr) {
    edit->cumulative_skips =
        static_cast<uint64_t *>(zob_alloc_array(z, edit->count, sizeof(uint64_t)));
    if (edit->cumulative_skips == nullptr) return false;
  }
  uint64_t offset = 0;
  for (uint64_t i = 0; i < edit->count; i++) {
    edit->cumulative_skips[i] = offset;
    if (edit->string_indexes[i] == ZOB_STAB_REMOVED) offset += ZOB_STAB_SIZE;
  }
  if (offset == 0) _zob_assert_fail("zob/stabs", assert_line);
  return true;
}

void free_include_totals(zob_stab_link_info *info) {
  zob_name_hash *table = &info->includes;
  if (table->memory == nullptr) return;
  for (uint32_t b = 0; b < table->size; b++)
    for (zob_name_hash_entry *e = table->table[b]; e != nullptr; e = e->next)
      for (auto *t = reinterpret_cast<zob_stab_include_entry *>(e)->totals; t != nullptr;
           t = t->next)
        free(t->characters);
  zob_hash_discard(table);
}

}  // namespace

zob_name_hash_entry *_zob_stab_string_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                                const char *string) {
  // A non-null `entry` was already allocated by the caller; otherwise space is taken for the
  // larger include entry, not just the base part.
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(
        zob_hash_alloc_mem(table, sizeof(zob_stab_include_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_hash_base_entry(entry, table, string);
  reinterpret_cast<zob_stab_include_entry *>(entry)->totals = nullptr;
  return entry;
}

bool _zob_stab_link_edit(zob *z, zob_stab_link_info *info, zob_section *stab,
                         zob_section *stabstr, zob_stab_section_edit **place,
                         uint64_t *string_offset) {
  // Sections that cannot be edited count as success and leave `*place` untouched. With a null edit
  // there, _zob_stab_write_edited copies the section unchanged.
  if (stab->size == 0 || stabstr->size == 0 || stab->size % ZOB_STAB_SIZE != 0 ||
      (stabstr->flags & SEC_RELOC) != 0 || discarded(stab) || discarded(stabstr))
    return true;

  bool first_of_link = false;
  // The string section doubles as the sign that the link has begun, so the table is created once
  // and exactly that call keeps its header.
  if (info->string_section == nullptr) {
    if (!start_link(z, info)) return false;
    first_of_link = true;
  }

  uint64_t count = stab->size / ZOB_STAB_SIZE;
  auto *edit =
      static_cast<zob_stab_section_edit *>(zob_alloc_zeroed(z, sizeof(zob_stab_section_edit)));
  if (edit == nullptr) return false;
  // The zero fill is needed: zero means "not visited yet" to the walk.
  edit->string_indexes =
      static_cast<uint64_t *>(zob_alloc_zeroed_array(z, count, sizeof(uint64_t)));
  if (edit->string_indexes == nullptr) return false;
  edit->count = count;
  *place = edit;
  // Must be set before `size` shrinks, because reloading, writing and offset translation all rely
  // on the original length.
  stab->raw_size = stab->size;

  uint64_t stabs_size = 0, strings_size = 0;
  uint8_t *stabs = load_with_nul(z, stab, &stabs_size);
  if (stabs == nullptr) return false;
  uint8_t *strings = load_with_nul(z, stabstr, &strings_size);
  if (strings == nullptr) {
    free(stabs);
    return false;
  }

  edit_walk w{z, info, stab, edit, stabs, count, strings, strings_size, 0, 0};
  bool ok = walk_entries(&w, first_of_link, string_offset);
  free(stabs);
  free(strings);
  if (!ok) return false;

  stab->size = (count - w.skip) * ZOB_STAB_SIZE;
  // With every entry gone the section is left out of the output.
  if (stab->size == 0) stab->flags |= SEC_EXCLUDE | SEC_KEEP;
  // The input strings now live in the merged table, so their own section is not written.
  stabstr->flags |= SEC_EXCLUDE | SEC_KEEP;
  // Refreshed after each section, so the last edited one leaves the full size for layout.
  info->string_section->size = _zob_strtab_builder_size(info->strings);
  if (w.skip != 0) return make_cumulative_skips(z, edit, 491);
  return true;
}

// Returns true only when entries were removed, which tells the caller that the section's size
// changed.
bool _zob_stab_drop_discarded(zob *z, zob_section *stab, zob_stab_section_edit *edit,
                              zob_stab_deleted_test deleted, void *data) {
  if (stab->size == 0 || stab->size % ZOB_STAB_SIZE != 0 || discarded(stab) || edit == nullptr)
    return false;
  uint64_t length = 0;
  uint8_t *stabs = load_with_nul(z, stab, &length);
  if (stabs == nullptr) return false;
  uint64_t count = length / ZOB_STAB_SIZE;
  if (count > edit->count) count = edit->count;

  // -1 means outside any function, 0 inside a kept function and 1 inside a deleted one.
  int deleting = -1;
  uint64_t skip = 0;
  auto remove = [&](uint64_t i) {
    edit->string_indexes[i] = ZOB_STAB_REMOVED;
    skip++;
  };
  for (uint64_t i = 0; i < count; i++) {
    if (edit->string_indexes[i] == ZOB_STAB_REMOVED) continue;
    const uint8_t *entry = stabs + i * ZOB_STAB_SIZE;
    uint8_t type = entry[TYPE_OFFSET];
    // Measured in the original section, where the relocation of the value field is found.
    uint64_t value_offset = i * ZOB_STAB_SIZE + VALUE_OFFSET;
    if (type == ZOB_N_FUN) {
      // A function entry with string index 0 closes the function. It is removed along with a
      // deleted function, or when no function is open, and kept only after a kept one.
      if (z->target->data_get32(entry + STRING_OFFSET) == 0) {
        if (deleting != 0) remove(i);
        deleting = -1;
        continue;
      }
      deleting = deleted(value_offset, data) ? 1 : 0;
    }
    if (deleting == 1) {
      remove(i);
    } else if (deleting == -1 && (type == ZOB_N_STSYM || type == ZOB_N_LCSYM) &&
               deleted(value_offset, data)) {
      remove(i);
    }
  }
  free(stabs);

  uint64_t removed = skip * ZOB_STAB_SIZE;
  // `skip` holds only the removals of this pass, and `size` already reflects the earlier ones, so
  // nothing is subtracted twice.
  stab->size = removed < stab->size ? stab->size - removed : 0;
  if (stab->size == 0) stab->flags |= SEC_EXCLUDE | SEC_KEEP;
  if (skip != 0 && !make_cumulative_skips(z, edit, 645)) return false;
  return skip != 0;
}

bool _zob_stab_write_edited(zob *output, zob_stab_link_info *info, zob_section *stab,
                            zob_stab_section_edit **place, uint8_t *contents) {
  zob_stab_section_edit *edit = *place;
  zob_section *out = stab->output_section;
  if (out == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  if (edit == nullptr)
    return zob_section_set_contents(output, out, contents,
                                    static_cast<int64_t>(stab->output_offset), stab->size);

  uint64_t count = stab->raw_size / ZOB_STAB_SIZE;
  if (count > edit->count) count = edit->count;
  // Marks are patched first, while each entry still sits at its original offset.
  for (zob_stab_include_mark *mark = edit->includes; mark != nullptr; mark = mark->next) {
    if (mark->offset + ZOB_STAB_SIZE > count * ZOB_STAB_SIZE) {
      _zob_assert_fail("zob/stabs", 683);
      continue;
    }
    uint8_t *entry = contents + mark->offset;
    output->target->data_put32(mark->value, entry + VALUE_OFFSET);
    entry[TYPE_OFFSET] = static_cast<uint8_t>(mark->type);
  }

  uint8_t *to = contents;
  for (uint64_t i = 0; i < count; i++) {
    if (edit->string_indexes[i] == ZOB_STAB_REMOVED) continue;
    uint8_t *from = contents + i * ZOB_STAB_SIZE;
    // `to` never runs ahead of `from`, so moving an entry down overwrites only entries that were
    // already handled.
    if (to != from) memmove(to, from, ZOB_STAB_SIZE);
    output->target->data_put32(edit->string_indexes[i], to + STRING_OFFSET);
    if (to[TYPE_OFFSET] == ZOB_STAB_HEADER) {
      // Only the first header of the link survived, and it can only be the first entry of its
      // section.
      if (i != 0) _zob_assert_fail("zob/stabs", 709);
      output->target->data_put32(_zob_strtab_builder_size(info->strings), to + VALUE_OFFSET);
      // The header counts the entries after it in the whole output section: 10 entries in all give
      // 9.
      output->target->data_put16(out->size / ZOB_STAB_SIZE - 1, to + DESCRIPTION_OFFSET);
    }
    to += ZOB_STAB_SIZE;
  }
  if (static_cast<uint64_t>(to - contents) != stab->size) {
    // Writing more than was compacted would copy stale or foreign bytes.
    _zob_assert_fail("zob/stabs", 721);
    zob_set_error(zob_err_bad_value);
    return false;
  }
  return zob_section_set_contents(output, out, contents,
                                  static_cast<int64_t>(stab->output_offset), stab->size);
}

bool _zob_stab_write_string_table(zob *output, zob_stab_link_info *info) {
  zob_section *strings = info->string_section;
  if (strings == nullptr || info->strings == nullptr) return true;
  bool ok = true;
  zob_section *out = strings->output_section;
  // A table without a place in the output is not written, but is still freed below.
  if (out != nullptr && !discarded(strings)) {
    uint64_t size = _zob_strtab_builder_size(info->strings);
    if (strings->output_offset + size > out->size) {
      // The table would run over whatever follows its output section.
      _zob_assert_fail("zob/stabs", 739);
      zob_set_error(zob_err_bad_value);
      return false;
    }
    int64_t position = out->file_position + static_cast<int64_t>(strings->output_offset);
    ok = zob_seek(output, position, SEEK_SET) == 0 &&
         _zob_strtab_builder_emit(output, info->strings);
    // On failure the table stays allocated, and _zob_stab_link_release frees it.
    if (!ok) return false;
  }
  _zob_strtab_builder_free(info->strings);
  // Cleared so that another call returns at once and the release function does not free the
  // builder again.
  info->strings = nullptr;
  free_include_totals(info);
  return ok;
}

// Frees what the link still holds, including when it ended before the string table was written. A
// null `info` is accepted.
void _zob_stab_link_release(zob_stab_link_info *info) {
  if (info == nullptr) return;
  if (info->strings != nullptr) _zob_strtab_builder_free(info->strings);
  info->strings = nullptr;
  free_include_totals(info);
}

uint64_t _zob_stab_output_offset(zob_section *stab, zob_stab_section_edit *edit,
                                 uint64_t offset) {
  if (edit == nullptr) return offset;
  // Offsets at or past the original end keep their distance from the end: with raw size 120 and
  // size 84, offset 124 becomes 88.
  if (offset >= stab->raw_size) return offset - stab->raw_size + stab->size;
  if (edit->cumulative_skips != nullptr) {
    uint64_t i = offset / ZOB_STAB_SIZE;
    if (i >= edit->count) return offset;
    // Callers must check for this marker, since a removed entry has no place in the output.
    if (edit->string_indexes[i] == ZOB_STAB_REMOVED) return ZOB_STAB_REMOVED;
    // With 12-byte entries and two removed before entry 3, offset 44 becomes 44 - 24 = 20.
    return offset - edit->cumulative_skips[i];
  }
  return offset;
}
