// The DWARF line lookup of a file: its per-file state, reading the debug
// sections, placing the sections of relocatable objects, the search over
// compilation units, the symbol indexes and the inliner chain.
#include <cstdlib>
#include <cstring>

#include "zob/core/backend_queries.h"
#include "zob/debug/dwarf_internal.h"
#include "zob/zob_link.h"

// Answers which source file and line an address or a symbol belongs to, using debug sections read
// once and kept in a state behind the caller's slot. Both lookups meet in run_lookup, which
// creates the state if needed, gives relocatable sections temporary addresses, loads the
// information, searches and puts the addresses back. find_line turns the request into one address
// and has the remaining units parsed before any are asked. Address lookups can go through an index
// of unit ranges, symbol lookups through name indexes once enough have been made, and both can
// fall back to a walk of the unit list. _zob_dwarf_release undoes it all and empties the slot.
const zob_dwarf_section_names zob_dwarf_standard_sections[] = {
    {".debug_abbrev", ".zdebug_abbrev"},
    {".debug_aranges", ".zdebug_aranges"},
    {".debug_frame", ".zdebug_frame"},
    {".debug_info", ".zdebug_info"},
    {".debug_info", ".zdebug_info"},
    {".debug_line", ".zdebug_line"},
    {".debug_loc", ".zdebug_loc"},
    {".debug_macinfo", ".zdebug_macinfo"},
    {".debug_macro", ".zdebug_macro"},
    {".debug_pubnames", ".zdebug_pubnames"},
    {".debug_pubtypes", ".zdebug_pubtypes"},
    {".debug_ranges", ".zdebug_ranges"},
    {".debug_static_func", ".zdebug_static_func"},
    {".debug_static_vars", ".zdebug_static_vars"},
    {".debug_str", ".zdebug_str"},
    {".debug_str", ".zdebug_str"},
    {".debug_types", ".zdebug_types"},
    {".debug_sfnames", ".zdebug_sfnames"},
    {".debug_srcinfo", ".zebug_srcinfo"},
    {".debug_funcnames", ".zdebug_funcnames"},
    {".debug_typenames", ".zdebug_typenames"},
    {".debug_varnames", ".zdebug_varnames"},
    {".debug_weaknames", ".zdebug_weaknames"},
    {nullptr, nullptr},
};

namespace {

constexpr const char linkonce_info_prefix[] = ".wox.linkonce.wi.";
// sizeof counts the closing NUL, so one is taken off: 18 bytes give a prefix of 17 characters.
// With the NUL included, strncmp would match only a section named exactly like the prefix.
constexpr size_t linkonce_info_prefix_length = sizeof linkonce_info_prefix - 1;
// The count is compared before it is raised, so the first 100 symbol lookups walk the units and
// the 101st builds the indexes.
constexpr uint32_t index_symbol_lookups = 100;
constexpr uint64_t placement_limit = uint64_t{1} << 32;

// A zeroed state starts at index_off. Nothing here leaves index_disabled again, so after one
// failure symbol lookups keep to the plain walk.
enum : uint32_t { index_off = 0, index_on = 1, index_disabled = 2 };

// One record of a name's list in the indexes.
struct index_node {
  // Leads to the record entered just before this one under the same name.
  index_node *next;
  // A zob_dwarf_function in the function index and a zob_dwarf_variable in the variable index; the
  // table searched is the only thing that tells which.
  void *record;
};

// The base entry must stay the first member, because the table hands out pointers to it that are
// cast back to index_entry.
struct index_entry {
  zob_name_hash_entry root;
  index_node *head;
};
static_assert(sizeof(index_entry) == 32);

// A nonzero raw size takes precedence over the size field, even when it is the smaller of the two.
uint64_t stored_size(const zob_section *section) {
  return section->raw_size != 0 ? section->raw_size : section->size;
}

bool has_info_prefix(const char *name) {
  return strncmp(name, linkonce_info_prefix, linkonce_info_prefix_length) == 0;
}

// Accepts the plain name, the compressed name if the row has one, or any name that begins with the
// link-once prefix.
bool is_info_section(const zob_section *section, const zob_dwarf_section_names *names) {
  const zob_dwarf_section_names &row = names[ZOB_DWARF_INFO];
  return strcmp(section->name, row.plain) == 0 ||
         (row.compressed != nullptr && strcmp(section->name, row.compressed) == 0) ||
         has_info_prefix(section->name);
}

// Reads a section's whole contents into `bytes`, which holds the larger of
// its size and raw size; relocated against the symbols when they are given.
bool read_contents(zob *z, zob_section *section, zob_symbol **symbols, uint8_t *bytes) {
  if (symbols != nullptr) return zob_section_contents_relocated(z, section, bytes, symbols) != nullptr;
  uint8_t *buffer = bytes;
  return zob_get_full_section_contents(z, section, &buffer);
}

// Fills the slot before anything is loaded. If loading then fails, the state stays there with no
// information, and later lookups find nothing without trying to load again.
zob_dwarf_lookup_state *new_state(zob *z, const zob_dwarf_section_names *names,
                                  zob_symbol **symbols, zob_dwarf_lookup_state **slot) {
  auto *state = static_cast<zob_dwarf_lookup_state *>(
      zob_alloc_zeroed(z, sizeof(zob_dwarf_lookup_state)));
  if (state == nullptr) return nullptr;
  state->names = names;
  state->symbols = symbols;
  // The file itself serves as debug file until load_debug_info settles on another, so the field is
  // usable from the start.
  state->debug_file = z;
  *slot = state;
  return state;
}

// The separate file named by the debug link, opened and checked.
zob *open_linked_debug_file(zob *z, const zob_dwarf_section_names *names,
                            zob_dwarf_lookup_state *state) {
  // The name is owned here until success: each failure frees it, while success hands it to the
  // state, which keeps it for _zob_dwarf_release to free.
  char *name = zob_follow_debug_link(z, zob_global_debug_directory);
  if (name == nullptr) return nullptr;
  zob *debug = zob_open_read(name, nullptr);
  if (debug == nullptr || !zob_recognize(debug, zob_format_object) ||
      _zob_dwarf_first_info_section(debug, names) == nullptr) {
    if (debug != nullptr) zob_close(debug);
    free(name);
    return nullptr;
  }
  state->debug_file_name = name;
  // Marks the file as opened by this code, so that release closes it; a debug file supplied by the
  // caller is left open.
  state->close_debug_file = true;
  return debug;
}

// Looks in the given debug file, or in the file itself when none is given. The debug link is
// followed only in the second case; a given file without information is a failure.
bool load_debug_info(zob *z, zob *debug, zob_dwarf_lookup_state *state) {
  const zob_dwarf_section_names *names = state->names;
  if (debug == nullptr) debug = z;
  zob_section *first = _zob_dwarf_first_info_section(debug, names);
  if (first == nullptr) {
    if (debug != z || (debug = open_linked_debug_file(z, names, state)) == nullptr) return false;
    first = _zob_dwarf_first_info_section(debug, names);
  }
  state->debug_file = debug;
  uint8_t *info = nullptr;
  uint64_t total = 0;
  // A single information section takes the simple path of one whole read. Several are joined into
  // one buffer, so that the units can be parsed in a single run.
  if (_zob_dwarf_next_info_section(debug, names, first) == nullptr) {
    if (!_zob_dwarf_read_whole_section(debug, &names[ZOB_DWARF_INFO], state->symbols, 0, &info,
                                       &total))
      return false;
  } else {
    for (zob_section *s = first; s != nullptr; s = _zob_dwarf_next_info_section(debug, names, s)) {
      // Leaving out one more than the running total keeps both the sum and the extra byte of the
      // allocation below from wrapping. The check against the file comes before the allocation, so
      // a false size cannot ask for a huge block.
      if (s->size > UINT64_MAX - 1 - total || !_zob_section_fits_file(debug, s)) return false;
      total += s->size;
    }
    info = static_cast<uint8_t *>(zob_alloc_heap(total + 1));
    if (info == nullptr) return false;
    uint64_t at = 0;
    // Must visit the same sections in the same order as the sizing pass above, since the buffer
    // has exactly the room that pass counted.
    for (zob_section *s = first; s != nullptr; s = _zob_dwarf_next_info_section(debug, names, s)) {
      if (s->size == 0) continue;
      // The size field is what the block was sized by; a larger stored size
      // would not fit.
      if (stored_size(s) > s->size || !read_contents(debug, s, state->symbols, info + at)) {
        free(info);
        return false;
      }
      at += s->size;
    }
  }
  state->info = info;
  // Parsing starts here and moves forward as units are read; `info` stays at the start of the
  // block so that it can be freed.
  state->info_ptr = info;
  state->info_end = info + total;
  state->current_section = first;
  state->current_section_start = info;
  return true;
}

// Where a section of `size` bytes and alignment `align` goes after what
// ends at `end`; false past 4 GiB, where the 4-byte addresses of the debug
// sections cannot follow.
bool next_place(uint64_t end, uint64_t align, uint64_t size, uint64_t *address) {
  // With both values held to 4 GiB, the rounding sum below stays far from wrapping. An empty run
  // skips the alignment test because it starts at 0, which suits any alignment.
  if (end > placement_limit || (end != 0 && align > placement_limit)) return false;
  // Rounds up to a power of two: an end of 0x2c with alignment 8 gives (0x2c + 7) & ~7 = 0x30.
  uint64_t at = end == 0 ? 0 : (end + align - 1) & ~(align - 1);
  // The size is compared with the room left rather than added to the address, since a huge size
  // could wrap the sum and seem to fit.
  if (at > placement_limit || size > placement_limit - at) return false;
  *address = at;
  return true;
}

// Gives the sections of a relocatable object distinct addresses for one
// search, each after the one before; false when the record of them cannot
// be made or they do not fit side by side.
bool place_sections(zob *z, zob_dwarf_lookup_state *state) {
  // Executables and shared objects already have distinct addresses, so nothing is moved or
  // recorded for them.
  if ((z->flags & (EXEC_P | DYNAMIC)) != 0) return true;
  // A later lookup puts back the addresses chosen the first time. They have to be the same ones,
  // because information relocated while it was read holds them.
  if (state->adjusted_count != 0) {
    for (uint32_t i = 0; i < state->adjusted_count; i++)
      state->adjusted[i].section->vma = state->adjusted[i].address;
    return true;
  }
  auto is_info = [state](const zob_section *s) {
    return strcmp(s->name, state->names[ZOB_DWARF_INFO].plain) == 0 || has_info_prefix(s->name);
  };
  // Only sections at address 0 are moved, which is why unplace_sections can restore them by
  // writing 0. Empty sections are left out, as they cover no address.
  auto candidate = [is_info](const zob_section *s) {
    return s->vma == 0 && (is_info(s) || (s->flags & SEC_LOAD) != 0) && stored_size(s) != 0;
  };
  // Information sections are laid end to end on their own, unaligned; the
  // others after one another at their alignment, the first at 0.
  auto place = [is_info](const zob_section *s, uint64_t &info_end, uint64_t &placed_end,
                         uint64_t *address) {
    uint64_t size = stored_size(s);
    // The bound keeps the shift within 64 bits; a larger power is treated as no alignment at all.
    uint64_t align = s->alignment_power < 63 ? uint64_t{1} << s->alignment_power : 1;
    // Two separate runs are kept, each starting at 0, so an information section may share
    // addresses with a loaded one but not with another of its own kind.
    uint64_t &end = is_info(s) ? info_end : placed_end;
    if (!next_place(end, is_info(s) ? 1 : align, size, address)) return false;
    end = *address + size;
    return true;
  };
  uint32_t count = 0;
  uint64_t info_end = 0, placed_end = 0, address = 0;
  // This pass only counts and tests the fit. No section has been changed yet, so a failure here or
  // in the allocation below needs nothing undone.
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    if (!candidate(s)) continue;
    if (!place(s, info_end, placed_end, &address)) return false;
    count++;
  }
  if (count == 0) return true;
  auto *pairs = static_cast<zob_dwarf_adjusted_section *>(
      zob_alloc_array(z, count, sizeof(zob_dwarf_adjusted_section)));
  if (pairs == nullptr) return false;
  // Both runs start over so that this pass arrives at the addresses already tested, which is why
  // the result of place is not checked again.
  info_end = placed_end = 0;
  uint32_t n = 0;
  for (zob_section *s = z->sections; s != nullptr && n < count; s = s->next) {
    if (!candidate(s)) continue;
    if (is_info(s) && s->alignment_power != 0) _zob_assert_fail("zob/dwarf2", 3068);
    place(s, info_end, placed_end, &address);
    // Written only after this section was tested as a candidate, since a nonzero address would
    // rule it out.
    s->vma = address;
    pairs[n++] = {s, s->vma};
  }
  state->adjusted = pairs;
  // Set last, as a nonzero count is what tells later lookups that the whole record is ready.
  state->adjusted_count = n;
  return true;
}

// Every recorded section had address 0 before it was placed. The record itself is kept, so the
// next lookup can place them again without a new layout.
void unplace_sections(zob_dwarf_lookup_state *state) {
  for (uint32_t i = 0; i < state->adjusted_count; i++) state->adjusted[i].section->vma = 0;
}

// A high bound of 0 means that no range is known for the unit. Such a unit must be asked, since
// nothing shows that the address lies outside it.
bool address_qualifies(const zob_dwarf_unit *unit, uint64_t address) {
  return unit->ranges.high == 0 || (unit->error == 0 && _zob_dwarf_unit_covers(unit, address));
}

// Unit ranges describe code, so they can rule a unit out for a function symbol only. For any other
// symbol the unit is asked whatever its ranges are.
bool symbol_qualifies(const zob_dwarf_unit *unit, const zob_symbol *symbol, uint64_t address) {
  return (symbol->flags & SYM_FUNCTION) == 0 || unit->ranges.high == 0 ||
         (unit->error == 0 && _zob_dwarf_unit_covers(unit, address));
}

// Called by the table to make an entry. The memory is requested only when none was passed in, and
// the list head is cleared after the base part has been set up.
zob_name_hash_entry *new_index_entry(zob_name_hash_entry *entry, zob_name_hash *table,
                                     const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(zob_hash_alloc_mem(table, sizeof(index_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_hash_base_entry(entry, table, string);
  if (entry != nullptr) reinterpret_cast<index_entry *>(entry)->head = nullptr;
  return entry;
}

// Puts the record at the front of its name's list, so records must be entered oldest first for the
// newest to be found first. False means that memory ran out.
bool index_insert(zob_name_hash *table, const char *name, void *record) {
  auto *entry = reinterpret_cast<index_entry *>(zob_hash_find(table, name, true, false));
  if (entry == nullptr) return false;
  auto *node = static_cast<index_node *>(zob_hash_alloc_mem(table, sizeof(index_node)));
  if (node == nullptr) return false;
  node->record = record;
  node->next = entry->head;
  entry->head = node;
  return true;
}

// An unknown name gives null, which callers treat as an empty list; the lookup does not create an
// entry.
index_node *index_lookup(zob_name_hash *table, const char *name) {
  auto *entry = reinterpret_cast<index_entry *>(zob_hash_find(table, name, false, false));
  return entry != nullptr ? entry->head : nullptr;
}

// Enters a list (newest first) in DIE order, so that each name's list ends
// up newest first as well.
template <typename Record, typename Wanted>
bool index_records(zob_name_hash *table, Record *newest, Wanted wanted) {
  uint64_t count = 0;
  for (Record *r = newest; r != nullptr; r = r->next) count++;
  if (count == 0) return true;
  auto **in_order = static_cast<Record **>(zob_alloc_heap_array(count, sizeof(Record *)));
  if (in_order == nullptr) return false;
  // Filling from the back turns the list around: C, B, A is stored as A, B, C. If the three share
  // a name, entering them in that order leaves C at the head again.
  uint64_t i = count;
  for (Record *r = newest; r != nullptr; r = r->next) in_order[--i] = r;
  bool ok = true;
  for (i = 0; ok && i < count; i++)
    if (wanted(in_order[i])) ok = index_insert(table, in_order[i]->name, in_order[i]);
  free(in_order);
  return ok;
}

// Enters a unit's functions and variables once; a second pass would put each record in its list
// twice. A failure may leave some records entered, and the callers then give up the indexes
// altogether.
bool hash_unit(zob_dwarf_lookup_state *state, zob_dwarf_unit *unit) {
  if (state->index_status == index_disabled) _zob_assert_fail("zob/dwarf2", 2856);
  if (unit->hashed) _zob_assert_fail("zob/dwarf2", 2861);
  bool ok = index_records(state->function_index, unit->functions,
                          [](const zob_dwarf_function *f) { return f->name != nullptr; }) &&
            index_records(state->variable_index, unit->variables, [](const zob_dwarf_variable *v) {
              // Stack variables have no fixed address for a symbol to match, and a record without
              // a file or name could not answer.
              return !v->stack && v->file != nullptr && v->name != nullptr;
            });
  if (ok) unit->hashed = true;
  return ok;
}

bool update_indexes(zob_dwarf_lookup_state *state) {
  if (state->hashed_unit == state->all_units) return true;
  // `prev` leads towards newer units. With units 1 to 5 parsed and 3 the last one indexed, this
  // starts at 4; with none indexed it starts at the oldest.
  zob_dwarf_unit *unit = state->hashed_unit != nullptr ? state->hashed_unit->prev : state->last_unit;
  for (; unit != nullptr; unit = unit->prev) {
    if (!_zob_dwarf_unit_prepare(unit, state) || !hash_unit(state, unit)) return false;
    if (unit == state->all_units) break;
  }
  // Moved forward only when every new unit has been entered. After a failure it stays behind, and
  // the caller disables the indexes.
  state->hashed_unit = state->all_units;
  return true;
}

bool create_indexes(zob_dwarf_lookup_state *state) {
  // The tables are allocated from the debug file, so release has to discard them before it closes
  // that file.
  zob *z = state->debug_file;
  state->function_index = static_cast<zob_name_hash *>(zob_alloc_zeroed(z, sizeof(zob_name_hash)));
  state->variable_index = static_cast<zob_name_hash *>(zob_alloc_zeroed(z, sizeof(zob_name_hash)));
  return state->function_index != nullptr && state->variable_index != nullptr &&
         zob_hash_setup(state->function_index, new_index_entry, sizeof(index_entry)) &&
         zob_hash_setup(state->variable_index, new_index_entry, sizeof(index_entry));
}

bool indexed_symbol_line(zob_dwarf_lookup_state *state, zob_symbol *symbol, uint64_t address,
                         const char **file_name, uint32_t *line) {
  if (symbol->name == nullptr) return false;
  if ((symbol->flags & SYM_FUNCTION) != 0) {
    zob_dwarf_function *best = nullptr;
    for (index_node *n = index_lookup(state->function_index, symbol->name); n != nullptr; n = n->next) {
      auto *f = static_cast<zob_dwarf_function *>(n->record);
      // A record without a section fits any symbol; one already claimed answers only for the
      // section that claimed it.
      if (f->section != nullptr && f->section != symbol->section) continue;
      // Ranges include `low` but not `high`: 0x10 to 0x20 holds 0x1f and not 0x20. When several
      // ranges hold the address, _zob_dwarf_better_function decides whether the new one replaces
      // the best so far.
      for (const zob_dwarf_range *r = &f->ranges; r != nullptr; r = r->next)
        if (r->low <= address && address < r->high && _zob_dwarf_better_function(best, r)) best = f;
    }
    if (best == nullptr) return false;
    // Ties the record to this symbol's section, so that a function of the same name in another
    // section is not given this one's line later.
    best->section = symbol->section;
    *file_name = best->file;
    *line = best->line;
    return true;
  }
  for (index_node *n = index_lookup(state->variable_index, symbol->name); n != nullptr; n = n->next) {
    auto *v = static_cast<zob_dwarf_variable *>(n->record);
    // A variable has to match at its exact starting address; an address further inside it is not
    // accepted.
    if (v->addr != address || (v->section != nullptr && v->section != symbol->section)) continue;
    v->section = symbol->section;
    *file_name = v->file;
    *line = v->line;
    return true;
  }
  return false;
}

// The members are filled by position in the two public lookups, so their order must not change
// without changing those initializers too.
struct search {
  zob_dwarf_lookup_state *state;
  zob_symbol *symbol;  // null for an address lookup
  uint64_t address;
  const char **file_name;
  // Null for a symbol lookup; find_line uses this to tell the two kinds of request apart.
  const char **function_name;
  uint32_t *line;
  uint32_t *discriminator;
};

// The cheap range test comes first, so that a unit which cannot hold the address is not asked for
// its lines.
bool ask_unit(search &s, zob_dwarf_unit *unit) {
  if (s.symbol == nullptr)
    return address_qualifies(unit, s.address) &&
           _zob_dwarf_unit_nearest_line(unit, s.address, s.file_name, s.function_name, s.line,
                                        s.discriminator, s.state);
  return symbol_qualifies(unit, s.symbol, s.address) &&
         _zob_dwarf_unit_symbol_line(unit, s.symbol, s.address, s.file_name, s.line, s.state);
}

// The parsed units that can qualify, newest first: those whose ranges hold
// the address and every unit without ranges.
bool search_units_by_address(search &s) {
  zob_dwarf_lookup_state *state = s.state;
  zob_dwarf_covering_units covering;
  _zob_dwarf_units_at(state, s.address, &covering);
  zob_dwarf_unit *ranged = _zob_dwarf_next_covering_unit(&covering);
  // Merges two sequences, both running from high unit numbers to low, into the order of the plain
  // walk. With open units 5 and 2 and covering units 7, 4 and 3, the units are asked as 7, 5, 4,
  // 3, 2.
  for (uint64_t i = state->open_count; i-- > 0;) {
    zob_dwarf_unit *open = state->open_units[i];
    for (; ranged != nullptr && ranged->number > open->number;
         ranged = _zob_dwarf_next_covering_unit(&covering))
      if (ask_unit(s, ranged)) return true;
    if (ask_unit(s, open)) return true;
  }
  // Covering units older than the oldest open unit are still waiting here, or all of them if there
  // are no open units.
  for (; ranged != nullptr; ranged = _zob_dwarf_next_covering_unit(&covering))
    if (ask_unit(s, ranged)) return true;
  return false;
}

bool search_parsed_units(search &s) {
  zob_dwarf_lookup_state *state = s.state;
  if (s.symbol == nullptr && _zob_dwarf_index_units(state)) return search_units_by_address(s);
  if (s.symbol != nullptr) {
    // Building the indexes means preparing every unit, which does not pay for a few symbols, so
    // the first lookups walk the list instead.
    if (state->index_status == index_off && state->symbol_lookups++ >= index_symbol_lookups) {
      if (!create_indexes(state))
        state->index_status = index_disabled;
      else
        state->index_status = update_indexes(state) ? index_on : index_disabled;
    }
    if (state->index_status == index_on) {
      // Units may have been parsed since the last lookup, so the indexes are brought up to date
      // first. If that fails, this same lookup goes on to the walk below.
      if (!update_indexes(state)) state->index_status = index_disabled;
      // With the indexes in use their answer is final: a name that is not found does not lead to a
      // walk of the units.
      if (state->index_status == index_on)
        return indexed_symbol_line(state, s.symbol, s.address, s.file_name, s.line);
    }
  }
  for (zob_dwarf_unit *unit = state->all_units; unit != nullptr; unit = unit->next)
    if (ask_unit(s, unit)) return true;
  return false;
}

// Parses every unit not parsed yet, so that an answer never depends on how
// far the lookups before it read.  A unit that cannot be parsed is passed
// over by its length: its message is given once and the units after it
// still answer.
void read_remaining_units(zob_dwarf_lookup_state *state, uint32_t address_size) {
  zob *z = state->debug_file;
  if (state->info_ptr >= state->info_end) return;
  // An unknown address size counts as 4. The value is only checked here and is not handed to the
  // parser.
  if (address_size == 0) address_size = 4;
  if (address_size != 4 && address_size != 8) _zob_assert_fail("zob/dwarf2", 3583);
  while (state->info_ptr < state->info_end) {
    const uint8_t *start = state->info_ptr;
    uint64_t room = static_cast<uint64_t>(state->info_end - start);
    if (room < 4) break;
    uint64_t length = z->target->data_get32(start);
    uint32_t offset_size = 4, header = 4;
    // The 64-bit DWARF form: a first word of all ones, then an 8-byte length, which makes a
    // 12-byte header and 8-byte offsets.
    if (length == 0xffffffff) {
      if (room < 12) break;
      length = z->target->data_get64(start + 4);
      offset_size = 8;
      header = 12;
    } else if (length == 0) {
      if (room < 8) break;
      length = z->target->data_get32(start + 4);
      offset_size = 8;
      header = 8;
    }
    const uint8_t *after = start + header;
    if (length == 0) {
      state->info_ptr = after;
      continue;
    }
    // A unit running past the information ends with it.
    uint64_t rest = static_cast<uint64_t>(state->info_end - after);
    const uint8_t *end = length > rest ? state->info_end : after + length;
    zob_dwarf_unit *unit = _zob_dwarf_parse_unit(state, length, start, after, offset_size);
    // Set from the unit's length whatever the parser returned, so one bad unit does not stop the
    // loop. Each round passes at least the header, so the loop comes to an end.
    state->info_ptr = end;
    if (unit != nullptr) {
      // Numbers rise in parsing order and skip units that failed to parse. search_units_by_address
      // compares them to keep newer units first.
      unit->number = ++state->unit_count;
      // New units go to the front, so `next` leads to older units, `prev` to newer ones, and
      // last_unit stays at the first one parsed.
      unit->next = state->all_units;
      if (state->all_units != nullptr) state->all_units->prev = unit;
      state->all_units = unit;
      if (state->last_unit == nullptr) state->last_unit = unit;
    }
    // When the units read so far end exactly where the current section does, the next information
    // section becomes current and its start in the joined buffer is noted.
    if (state->current_section != nullptr &&
        static_cast<uint64_t>(state->info_ptr - state->current_section_start) ==
            state->current_section->size) {
      state->current_section =
          _zob_dwarf_next_info_section(z, state->names, state->current_section);
      state->current_section_start = state->info_ptr;
    }
  }
  // Also reached by the breaks above, where too few bytes were left for a header. Marking
  // everything as read keeps later lookups from trying that tail again.
  state->info_ptr = state->info_end;
}

bool find_line(zob *, zob_section *section, uint64_t offset, zob_symbol *symbol, search &s,
               uint32_t address_size) {
  // Just two forms of request are accepted: a symbol alone, or a section with an offset and a
  // place for the function name. Any mixture is a caller's mistake and aborts.
  bool symbol_lookup = section == nullptr && offset == 0 && s.function_name == nullptr &&
                       symbol != nullptr;
  bool address_lookup = section != nullptr && s.function_name != nullptr && symbol == nullptr;
  if (!symbol_lookup && !address_lookup) _zob_internal_abort("zob/dwarf2", 3511, "find_line");
  zob_dwarf_lookup_state *state = s.state;
  if (symbol_lookup) section = symbol->section;
  s.symbol = symbol;
  s.address = symbol_lookup ? symbol->value : offset;
  if (section != nullptr) {
    // A section that has been given an output section is addressed by its place there; otherwise
    // its own address is used, which for a relocatable object is the one place_sections has just
    // set.
    if (section->output_section != nullptr)
      s.address += section->output_section->vma + section->output_offset;
    else
      s.address += section->vma;
  }
  if (state->info == nullptr) return false;
  // Cleared before the search, so that _zob_dwarf_next_inlined_caller cannot carry on from the
  // answer to an earlier question.
  state->inliner_chain = nullptr;
  read_remaining_units(state, address_size);
  return search_parsed_units(s);
}

// Debugging sections in the standard compressed form are not decoded: a
// file holding one has no readable line information.
bool has_undecoded_info(zob *z, const zob_dwarf_section_names *names) {
  if (z->target->flavour != zob_flavour_elf) return false;
  for (zob_section *s = _zob_dwarf_first_info_section(z, names); s != nullptr;
       s = _zob_dwarf_next_info_section(z, names, s))
    if (_zob_elf_section_standard_compressed(s)) return true;
  return false;
}

// The state, placement and search shared by both lookups.
bool run_lookup(zob *z, zob_section *section, uint64_t offset, zob_symbol *symbol,
                zob_symbol **symbols, const zob_dwarf_section_names *names, search &s,
                uint32_t address_size, zob_dwarf_lookup_state **slot) {
  bool fresh = *slot == nullptr;
  // Tested before the state is made, so the slot stays empty for such a file and the test is
  // repeated on the next lookup.
  if (fresh && has_undecoded_info(z, names)) return false;
  // An existing state keeps the section names and symbols it was made with; those passed to later
  // lookups are not used.
  zob_dwarf_lookup_state *state = fresh ? new_state(z, names, symbols, slot) : *slot;
  if (state == nullptr) return false;
  s.state = state;
  // Placed before the information is read, so that relocated addresses in
  // it agree with the placed addresses asked about.
  if (!place_sections(z, state)) return false;
  bool found = (!fresh || load_debug_info(z, nullptr, state)) &&
               find_line(z, section, offset, symbol, s, address_size);
  // Reached whether or not a line was found, so the temporary addresses do not outlast the lookup.
  unplace_sections(state);
  return found;
}

}  // namespace

bool _zob_dwarf_read_whole_section(zob *z, const zob_dwarf_section_names *pair,
                                   zob_symbol **symbols, uint64_t offset, uint8_t **buffer,
                                   uint64_t *size) {
  const char *name = pair->plain;
  // A buffer that is already filled is used as it is, so repeated calls read the section once and
  // afterwards only check the offset.
  if (*buffer == nullptr) {
    zob_section *section = zob_section_by_name(z, pair->plain);
    if (section == nullptr && pair->compressed != nullptr) {
      section = zob_section_by_name(z, pair->compressed);
      name = pair->compressed;
    }
    if (section == nullptr) {
      _zob_error_handler("Dwarf Error: Can't find %s section.", pair->plain);
      zob_set_error(zob_err_bad_value);
      return false;
    }
    uint64_t amount = stored_size(section);
    // The block is sized by the larger of the two sizes, as read_contents requires, while `amount`
    // reports only the stored size.
    uint64_t room = section->size > section->raw_size ? section->size : section->raw_size;
    if (!_zob_section_fits_file(z, section)) {
      zob_set_error(zob_err_truncated);
      return false;
    }
    // One more byte is added below, and at this value the sum would wrap to 0.
    if (room == UINT64_MAX) {
      zob_set_error(zob_err_out_of_memory);
      return false;
    }
    // One NUL past the end keeps every text that starts inside terminated.
    auto *contents = static_cast<uint8_t *>(zob_alloc_heap(room + 1));
    if (contents == nullptr) return false;
    // An empty section is not read at all; its buffer then holds just the closing NUL, and the
    // call still succeeds.
    if (amount != 0 && !read_contents(z, section, symbols, contents)) {
      free(contents);
      return false;
    }
    contents[amount] = 0;
    *buffer = contents;
    *size = amount;
  }
  // Offset 0 is accepted even for an empty section. Otherwise the offset must lie inside: with a
  // size of 0x20, 0x1f passes and 0x20 is refused.
  if (offset != 0 && offset >= *size) {
    _zob_error_handler("Dwarf Error: Offset (%lu) greater than or equal to %s size (%lu).",
                       static_cast<unsigned long>(offset), name,
                       static_cast<unsigned long>(*size));
    zob_set_error(zob_err_bad_value);
    return false;
  }
  return true;
}

// The kind of name decides before the position in the file: the plain name is tried first, then
// the compressed one, and link-once sections only when both are absent.
zob_section *_zob_dwarf_first_info_section(zob *z, const zob_dwarf_section_names *names) {
  const zob_dwarf_section_names &row = names[ZOB_DWARF_INFO];
  zob_section *section = zob_section_by_name(z, row.plain);
  if (section == nullptr && row.compressed != nullptr)
    section = zob_section_by_name(z, row.compressed);
  for (zob_section *s = z->sections; section == nullptr && s != nullptr; s = s->next)
    if (has_info_prefix(s->name)) section = s;
  return section;
}

// Continues in section order from `after` and takes any kind of information section; a null
// `after` ends the walk at once.
zob_section *_zob_dwarf_next_info_section(zob *z, const zob_dwarf_section_names *names,
                                          zob_section *after) {
  (void)z;
  for (zob_section *s = after != nullptr ? after->next : nullptr; s != nullptr; s = s->next)
    if (is_info_section(s, names)) return s;
  return nullptr;
}

// Loads without placing or searching. A filled slot is taken as it is and returns true at once,
// and the debug file passed with it is not looked at.
bool _zob_dwarf_load_info(zob *z, zob *debug_file, const zob_dwarf_section_names *names,
                          zob_symbol **symbols, zob_dwarf_lookup_state **slot) {
  if (*slot != nullptr) return true;
  zob_dwarf_lookup_state *state = new_state(z, names, symbols, slot);
  return state != nullptr && load_debug_info(z, debug_file, state);
}

bool _zob_dwarf_find_address_line(zob *z, const zob_dwarf_section_names *names,
                                  zob_section *section, zob_symbol **symbols, uint64_t offset,
                                  const char **file_name, const char **function_name,
                                  uint32_t *line, uint32_t *discriminator, uint32_t address_size,
                                  zob_dwarf_lookup_state **slot) {
  *file_name = nullptr;
  if (function_name != nullptr) *function_name = nullptr;
  *line = 0;
  if (discriminator != nullptr) *discriminator = 0;
  // The function name is what marks an address lookup, so it is required here, while the
  // discriminator may be left out.
  if (function_name == nullptr) _zob_internal_abort("zob/dwarf2", 3511, "find_line");
  search s{nullptr, nullptr, 0, file_name, function_name, line, discriminator};
  return run_lookup(z, section, offset, nullptr, symbols, names, s, address_size, slot);
}

bool _zob_dwarf_find_symbol_line(zob *z, zob_symbol **symbols, zob_symbol *symbol,
                                 const char **file_name, uint32_t *line, uint32_t *discriminator,
                                 uint32_t address_size, zob_dwarf_lookup_state **slot) {
  *file_name = nullptr;
  *line = 0;
  if (discriminator != nullptr) *discriminator = 0;
  // The null in place of the function name marks this as a symbol lookup for find_line.
  search s{nullptr, nullptr, 0, file_name, nullptr, line, discriminator};
  return run_lookup(z, nullptr, 0, symbol, symbols, zob_dwarf_standard_sections, s,
                    address_size, slot);
}

bool _zob_dwarf_next_inlined_caller(zob *, const char **file_name, const char **function_name,
                                    uint32_t *line, zob_dwarf_lookup_state **slot) {
  zob_dwarf_lookup_state *state = *slot;
  if (state == nullptr || state->inliner_chain == nullptr ||
      state->inliner_chain->caller == nullptr)
    return false;
  // The call site is stored with the inlined function, but the name wanted is that of its caller.
  // For A inlined into B inlined into C, the first call gives the place in B where A was called,
  // the second the place in C where B was called, and the third returns false.
  zob_dwarf_function *f = state->inliner_chain;
  *file_name = f->call_file;
  *line = f->call_line;
  *function_name = f->caller->name;
  state->inliner_chain = f->caller;
  return true;
}

// Frees what the state holds and empties the slot, so a second call does nothing and a later
// lookup starts afresh. The state itself was allocated from `z` and is not freed here.
void _zob_dwarf_release(zob *z, zob_dwarf_lookup_state **slot) {
  if (z == nullptr || slot == nullptr || *slot == nullptr) return;
  zob_dwarf_lookup_state *state = *slot;
  // Goes first, while the unit list and the section buffers are still in place.
  for (zob_dwarf_unit *unit = state->all_units; unit != nullptr; unit = unit->next)
    _zob_dwarf_unit_free(unit);
  state->all_units = state->last_unit = state->hashed_unit = nullptr;
  state->inliner_chain = nullptr;
  uint8_t **buffers[] = {&state->abbrev_buffer, &state->line_buffer, &state->str_buffer,
                         &state->ranges_buffer, &state->info, &state->alt_strings,
                         &state->alt_info};
  for (uint8_t **buffer : buffers) {
    free(*buffer);
    *buffer = nullptr;
  }
  state->info_ptr = state->info_end = nullptr;
  _zob_dwarf_unit_index_free(state);
  // Has to come before the debug file is closed, because the table headers were allocated from it.
  if (state->function_index != nullptr) zob_hash_discard(state->function_index);
  if (state->variable_index != nullptr) zob_hash_discard(state->variable_index);
  state->function_index = state->variable_index = nullptr;
  // Closes only a file that was opened through the debug link; otherwise debug_file is `z` or a
  // file belonging to the caller.
  if (state->close_debug_file && state->debug_file != nullptr) zob_close(state->debug_file);
  state->debug_file = nullptr;
  state->close_debug_file = false;
  if (state->alt_file != nullptr) zob_close(state->alt_file);
  state->alt_file = nullptr;
  free(state->debug_file_name);
  free(state->alt_file_name);
  state->debug_file_name = state->alt_file_name = nullptr;
  *slot = nullptr;
}
