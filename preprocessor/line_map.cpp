// Line maps: handing out and decoding location numbers.
#include "preprocessor/line_map.h"

#include <cstdlib>
#include <cstring>

#include "utility/checked_alloc.h"
#include "utility/file_names.h"
#include "utility/hash_table.h"

// Hands out 32-bit numbers for source positions and turns them back into file, line and column.
// Ordinary maps take numbers upward from 2, macro maps take them downward from 0x7FFFFFFF, and the
// two must not meet. A file change adds an ordinary map, lmap_start_line and lmap_column_position
// then number lines and columns in it, and a macro expansion reserves one number per token.
// Decoding finds the map by binary search and follows macro maps until it reaches an ordinary one.
// A location paired with a data pointer is an index into a separate entry array, marked by
// LMAP_ADHOC_BIT.
uint32_t macro_tokens_pushed = 0;
uint32_t macros_expanded = 0;
lmap_table line_table;

namespace {

// The statistics count maps at this size whatever the record's real size.
constexpr int64_t reported_map_size = 40;
// The exclusive upper end of the macro range. A first macro map of 10 tokens starts at 0x7FFFFFFF
// - 10 = 0x7FFFFFF5.
constexpr lmap_location no_macro_maps_start = 0x7FFFFFFF;

[[noreturn]] void lmap_abort(const char *operation) {
  std::fprintf(stderr, "line-map.c: inconsistent request in %s\n", operation);
  std::abort();
}

// A null block asks for a fresh one, so this serves both first allocation and growth.
void *table_realloc(const lmap_table *table, void *block, std::size_t size) {
  return table->reallocator != nullptr ? table->reallocator(block, size) : realloc_or_exit(block, size);
}

// The pointer goes stale when lmap_allocate_map grows the array, so callers hold indexes across an
// allocation and fetch the map again.
lmap_map *ordinary_at(lmap_table *table, int index) { return &table->ordinary.maps[index]; }

const lmap_map *last_ordinary(const lmap_table *table) {
  return table->ordinary.used == 0 ? nullptr : &table->ordinary.maps[table->ordinary.used - 1];
}

// Macro maps are stored with descending starts, so the last one holds the lowest number in use.
lmap_location lowest_macro_location(const lmap_table *table) {
  if (table->macro.used == 0) return no_macro_maps_start;
  return table->macro.maps[table->macro.used - 1].start;
}

// With 7 column bits the mask is 127; with 0 bits it is 0 and each location decodes to column 0.
uint32_t column_mask(const lmap_map *map) { return (1u << map->ordinary.column_bits) - 1; }

uint32_t line_of(const lmap_map *map, lmap_location location) {
  return ((location - map->start) >> map->ordinary.column_bits) + map->ordinary.first_line;
}

uint32_t column_of(const lmap_map *map, lmap_location location) {
  return (location - map->start) & column_mask(map);
}

// The line of the last location a map covers: the one before the next map.

const lmap_map *find_macro_map(lmap_table *table, lmap_location location) {
  lmap_array &a = table->macro;
  if (a.used == 0) return nullptr;
  if (a.cache < a.used) {
    const lmap_map *cached = &a.maps[a.cache];
    // A macro map reaches up to the start of the map stored before it. Index 0 has no such
    // neighbour, so it has no upper bound to test.
    if (location >= cached->start && (a.cache == 0 || location < a.maps[a.cache - 1].start)) return cached;
  }
  // Descending starts: the first map whose start is not above the location.
  uint32_t low = 0, high = a.used;
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    if (a.maps[middle].start <= location) high = middle;
    else low = middle + 1;
  }
  // The search ends at a.used when the location lies below each macro map's start, as in the gap
  // between the ordinary and macro ranges.
  if (low >= a.used) return nullptr;
  a.cache = low;
  return &a.maps[low];
}

// The mirror of find_macro_map: starts ascend here, so a map ends where the next one begins and
// the last one is open at the top.
const lmap_map *find_ordinary_map(lmap_table *table, lmap_location location) {
  lmap_array &a = table->ordinary;
  if (a.used == 0) return nullptr;
  if (a.cache < a.used) {
    const lmap_map *cached = &a.maps[a.cache];
    if (location >= cached->start && (a.cache + 1 == a.used || location < a.maps[a.cache + 1].start)) return cached;
  }
  uint32_t low = 0, high = a.used;
  // A location at or past the cached map cannot be in an earlier one, so the search starts there.
  if (a.cache < a.used && location >= a.maps[a.cache].start) low = a.cache;
  // Last map whose start is not above the location.
  while (high - low > 1) {
    uint32_t middle = low + (high - low) / 2;
    if (a.maps[middle].start <= location) low = middle;
    else high = middle;
  }
  // The loop never tests the start of the map at its initial low, so a location before the first
  // map is caught here.
  if (a.maps[low].start > location) return nullptr;
  a.cache = low;
  return &a.maps[low];
}

// Where a token outside the run keeps its pair.
uint32_t pair_index(const lmap_macro_part &m, uint32_t token) {
  // The run's tokens take no room in the pair array. With a run of 3 tokens from token 2, token 1
  // keeps pair 1 and token 5 uses pair 2.
  return token >= m.run.first + m.run.count ? token - m.run.count : token;
}

// The unsigned subtraction wraps for tokens before the run, so one comparison tests both ends:
// with first 2 and count 3, token 1 gives 0xFFFFFFFF and fails. An empty run contains no token.
bool in_run(const lmap_macro_part &m, uint32_t token) { return token - m.run.first < m.run.count; }

// Entry 0 is the spelling and entry 1 the definition. Inside the run both are computed: the
// spelling advances by step for each token, while the definition is the same for the whole run.
lmap_location token_pair_entry(const lmap_map *map, lmap_location location, int which) {
  uint32_t token = location - map->start;
  const lmap_macro_part &m = map->macro;
  if (token >= m.tokens) lmap_abort("lmap_resolve_location");
  if (in_run(m, token)) return which == 0 ? m.run.spelling + m.run.step * (token - m.run.first) : m.run.definition;
  return m.locations[2 * pair_index(m, token) + which];
}

}  // namespace

// The map must be an element of the table's own ordinary array, because its end is read from the
// element after it. The last map ends at highest_location instead.
uint32_t lmap_last_line(const lmap_table *table, const lmap_map *map) {
  const lmap_map *end = table->ordinary.maps + table->ordinary.used;
  lmap_location last = map + 1 < end ? (map + 1)->start - 1 : table->highest_location;
  return line_of(map, last < map->start ? map->start : last);
}

lmap_location lmap_plain_location(const lmap_table *table, lmap_location location) {
  return lmap_is_adhoc(location) ? lmap_adhoc_locus(table, location) : location;
}

void lmap_table_init(lmap_table *table) {
  *table = lmap_table{};
  // Starting at 1 makes the first ordinary map begin at 2, since lmap_add_ordinary_map starts one
  // above the highest location.
  table->highest_location = 1;
  table->highest_line = 1;
  table->adhoc_hash = hash_table_create_or_exit(100, lmap_adhoc_hash, lmap_adhoc_equal, nullptr);
}

// Appends a map to the array the reason selects and sets nothing but its reason. Growth may move
// the array, which invalidates earlier map pointers into it.
lmap_map *lmap_allocate_map(lmap_table *table, int reason) {
  lmap_array &a = reason == LMAP_ENTER_MACRO ? table->macro : table->ordinary;
  if (a.used == a.allocated) {
    // Capacity goes 0, 256, 768 and so on, before round_size may raise the byte size; the count is
    // then recomputed to use the extra room.
    std::size_t wanted = (2 * std::size_t{a.allocated} + 256) * sizeof(lmap_map);
    std::size_t size = table->round_size != nullptr ? table->round_size(wanted) : wanted;
    if (size < wanted) size = wanted;
    std::size_t count = size / sizeof(lmap_map);
    // Map indexes are also kept as int, with -1 for no map, so the count must fit in 31 bits.
    if (count > 0x7FFFFFFF) alloc_failed(size);
    a.maps = static_cast<lmap_map *>(table_realloc(table, a.maps, count * sizeof(lmap_map)));
    // Only the new tail is cleared; the maps before it are live.
    std::memset(static_cast<void *>(a.maps + a.allocated), 0, (count - a.allocated) * sizeof(lmap_map));
    a.allocated = static_cast<uint32_t>(count);
  }
  lmap_map *map = &a.maps[a.used++];
  map->reason = static_cast<uint8_t>(reason);
  return map;
}

// Starts a new ordinary map one above the highest location, for a file entered, left or renamed.
// Returns null, adding no map, when the outermost file is left without a file name.
const lmap_map *lmap_add_ordinary_map(lmap_table *table, int reason, uint8_t system_header, const char *file,
                                      uint32_t line) {
  lmap_location start = table->highest_location + 1;
  const lmap_map *previous = last_ordinary(table);
  if (reason == LMAP_LEAVE && file == nullptr && (previous == nullptr || previous->ordinary.includer < 0)) {
    if (table->depth > 0) --table->depth;
    return nullptr;
  }
  // An index survives the allocation below, which may move the array that previous points into.
  int previous_index = static_cast<int>(table->ordinary.used) - 1;
  lmap_map *map = lmap_allocate_map(table, reason);
  if (file != nullptr && file[0] == '\0' && reason != LMAP_RENAME_VERBATIM) file = "<stdin>";
  // The verbatim form differs only in keeping an empty file name; from here on it is a plain
  // rename.
  if (reason == LMAP_RENAME_VERBATIM) reason = LMAP_RENAME;

  int return_to = -1;
  if (reason == LMAP_LEAVE) {
    bool error = false;
    // With no includer to return to, the request is reported and handled as a rename of the
    // current file.
    if (previous_index < 0 || ordinary_at(table, previous_index)->ordinary.includer < 0) {
      error = true;
      reason = LMAP_RENAME;
      return_to = previous_index;
    } else {
      // The includer index names the map that was last when this file was entered, so it gives
      // back the file that resumes.
      return_to = ordinary_at(table, previous_index)->ordinary.includer;
      error = file != nullptr && !path_equal(file, ordinary_at(table, return_to)->ordinary.file);
    }
    if (error) std::fprintf(stderr, "line-map.c: file \"%s\" left but not entered\n", file != nullptr ? file : "");
    if ((error || file == nullptr) && return_to >= 0) {
      const lmap_map *back = ordinary_at(table, return_to);
      file = back->ordinary.file;
      // The line where the next map starts: the one after the include line.
      const lmap_map *after = ordinary_at(table, return_to + 1);
      line = !error && after->start >= back->start ? line_of(back, after->start) : lmap_last_line(table, back);
      system_header = back->ordinary.system_header;
    }
  }
  // Written again because a verbatim rename or a failed leave has changed the reason since the
  // allocation.
  map->reason = static_cast<uint8_t>(reason);
  map->ordinary.system_header = system_header;
  map->start = start;
  map->ordinary.file = file;
  map->ordinary.first_line = line;
  // No columns yet: lmap_start_line chooses the width once it has a column hint.
  map->ordinary.column_bits = 0;
  table->ordinary.cache = table->ordinary.used - 1;
  table->highest_location = start;
  table->highest_line = start;
  // A hint of 0 makes the next lmap_column_position treat its column as too wide and ask
  // lmap_start_line for a layout, unless its range limits stop it first.
  table->column_hint = 0;

  if (reason == LMAP_ENTER) {
    // Records the map in force at the include, or -1 for the outermost file.
    map->ordinary.includer = table->depth == 0 ? -1 : previous_index;
    ++table->depth;
    if (table->trace_includes) {
      // The depth already counts this file, so the outermost prints no dot and a file it includes
      // prints one.
      for (uint32_t i = 1; i < table->depth; ++i) std::fputc('.', stderr);
      std::fprintf(stderr, " %s\n", file);
    }
  } else if (reason == LMAP_RENAME) {
    map->ordinary.includer = previous_index >= 0 ? ordinary_at(table, previous_index)->ordinary.includer : -1;
  } else {
    if (table->depth > 0) --table->depth;
    // The resumed file gets its own includer back. If map 0 is the main file and map 1 an include,
    // leaving makes map 2 with includer -1, copied from map 0.
    map->ordinary.includer = return_to >= 0 ? ordinary_at(table, return_to)->ordinary.includer : -1;
  }
  return map;
}

// Walks from the innermost open file outward. The outermost file has includer -1 and is not
// reported.
void lmap_report_unclosed_files(lmap_table *table) {
  if (table->ordinary.used == 0) return;
  int index = static_cast<int>(table->ordinary.used) - 1;
  // Includer indexes always point back, so the walk ends.
  while (index >= 0) {
    const lmap_map *map = ordinary_at(table, index);
    if (map->ordinary.includer < 0) break;
    std::fprintf(stderr, "line-map.c: file \"%s\" entered but not left\n", map->ordinary.file);
    index = map->ordinary.includer;
  }
}

// Moves to a line and returns the location of its column 0, or 0 when no number can be given. It
// keeps the current map where it can and otherwise picks a new column width, adding a map if the
// old one cannot be changed.
lmap_location lmap_start_line(lmap_table *table, uint32_t line, uint32_t column_hint) {
  const lmap_map *map = last_ordinary(table);
  if (map == nullptr) return 0;
  uint32_t bits = map->ordinary.column_bits;
  lmap_location highest = table->highest_line;
  int64_t last_line = line_of(map, highest);
  // Signed 64-bit arithmetic lets a step backward show as a negative delta.
  int64_t delta = int64_t{line} - last_line;
  uint32_t highest_column = column_of(map, highest);
  // A new layout is needed for a backward step, a hint too wide for the columns, or short lines in
  // a map of 10 or more bits. A long jump forward also counts: at 7 bits, 143 lines give 1001 and
  // pass the limit, while 142 give 994.
  bool new_layout = delta < 0 || (delta > 10 && delta * bits > 1000) || column_hint >= (1u << bits) ||
                    (column_hint <= 80 && bits >= 10);
  lmap_location location;
  if (!new_layout) {
    column_hint = table->column_hint;
    // Drops the column from the highest line's location, then moves up by whole lines.
    location = static_cast<lmap_location>(highest - highest_column + (uint64_t(delta) << bits));
  } else {
    // Very long lines, or numbers running high, give up columns so that each line costs one
    // number. Past 0x70000000 no more are given out at all.
    if (column_hint > 100000 || table->highest_location > 0x60000000) {
      bits = 0;
      column_hint = 0;
      if (table->highest_location > 0x70000000) return 0;
    } else {
      // A line gets at least 7 bits. A hint of 200 gives 8 bits and is raised to 256, the number
      // of columns that now fit.
      bits = 7;
      while ((1u << bits) <= column_hint) ++bits;
      column_hint = 1u << bits;
    }
    // The width of the current map may change only while it is still on its first line and the
    // highest column fits; otherwise locations already given out would decode to other lines.
    if (delta < 0 || last_line != map->ordinary.first_line || highest_column >= (1u << bits)) {
      map = lmap_add_ordinary_map(table, LMAP_RENAME, map->ordinary.system_header, map->ordinary.file, line);
    }
    // Fetched anew because adding a map may have moved the array.
    lmap_map *changed = ordinary_at(table, static_cast<int>(table->ordinary.used) - 1);
    changed->ordinary.column_bits = static_cast<uint8_t>(bits);
    uint64_t at = uint64_t{changed->start} + (uint64_t(line - changed->ordinary.first_line) << bits);
    // An overflowing value is clamped to the maximum, which the next test rejects because macro
    // maps start no higher than 0x7FFFFFFF.
    location = at > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<lmap_location>(at);
  }
  if (location >= lowest_macro_location(table)) return 0;
  table->highest_line = location;
  if (location > table->highest_location) table->highest_location = location;
  table->column_hint = column_hint;
  return location;
}

// Gives a column on the current line, widening the layout when the column reaches the hint. With a
// hint of 128, column 130 asks for 180, which yields 8 bits and a hint of 256.
lmap_location lmap_column_position(lmap_table *table, uint32_t column) {
  lmap_location line_location = table->highest_line;
  if (column >= table->column_hint) {
    // Beyond these limits the column is dropped and the line's own location stands in for it.
    if (line_location >= 0xC000000 || column > 100000) return line_location;
    const lmap_map *map = last_ordinary(table);
    if (map == nullptr) return line_location;
    line_location = lmap_start_line(table, line_of(map, line_location), column + 50);
    if (line_location == 0) return 0;
  }
  lmap_location location = line_location + column;
  if (location > table->highest_location) table->highest_location = location;
  return location;
}

// Computes a location without recording it in the table. The line must not precede the map's first
// line, and a column too wide wraps: with 7 bits, column 130 becomes 2.
lmap_location lmap_position_in_map(const lmap_map *map, uint32_t line, uint32_t column) {
  return map->start + ((line - map->ordinary.first_line) << map->ordinary.column_bits) +
         (column & column_mask(map));
}

bool lmap_has_macro_maps(const lmap_table *table) { return table->macro.maps != nullptr; }

const lmap_map *lmap_enter_macro_map(lmap_table *table, const lmap_macro_node *node, lmap_location expansion,
                                     uint32_t tokens) {
  return lmap_enter_macro_map_with_run(table, node, expansion, tokens, lmap_macro_run{});
}

// Reserves one number per token just below the lowest macro location and returns null when the
// range has no room. The run describes tokens whose locations follow a rule, so they need no
// stored pair.
const lmap_map *lmap_enter_macro_map_with_run(lmap_table *table, const lmap_macro_node *node,
                                              lmap_location expansion, uint32_t tokens, const lmap_macro_run &run) {
  // The count is tested first so that tokens - run.count cannot wrap in the second test.
  if (run.count > tokens || run.first > tokens - run.count) lmap_abort("lmap_enter_macro_map");
  lmap_location lowest = lowest_macro_location(table);
  lmap_location start = lowest - tokens;
  // If tokens exceeds lowest, the subtraction wraps and start ends up above lowest.
  if (start <= table->highest_line || start > lowest) return nullptr;
  lmap_map *map = lmap_allocate_map(table, LMAP_ENTER_MACRO);
  map->start = start;
  map->macro.node = node;
  map->macro.tokens = tokens;
  map->macro.run = run;
  std::size_t pairs = tokens - run.count;
  // The extra byte keeps the size above zero when the run covers the whole expansion.
  map->macro.locations =
      static_cast<lmap_location *>(table_realloc(table, nullptr, 2 * pairs * sizeof(lmap_location) + 1));
  std::memset(map->macro.locations, 0, 2 * pairs * sizeof(lmap_location));
  map->macro.expansion = expansion;
  table->macro.cache = table->macro.used - 1;
  return map;
}

// Stores both locations of one token and returns the number that stands for it. Tokens inside the
// run are refused because they have no pair to write.
lmap_location lmap_add_macro_token(const lmap_map *map, uint32_t token, lmap_location spelling,
                                   lmap_location definition) {
  const lmap_macro_part &m = map->macro;
  if (token >= m.tokens || in_run(m, token)) lmap_abort("lmap_add_macro_token");
  m.locations[2 * pair_index(m, token)] = spelling;
  m.locations[2 * pair_index(m, token) + 1] = definition;
  return map->start + token;
}

const lmap_map *lmap_find_map(lmap_table *table, lmap_location location) {
  location = lmap_plain_location(table, location);
  if (lmap_is_reserved(location)) return nullptr;
  if (lmap_is_macro_location(table, location)) return find_macro_map(table, location);
  return find_ordinary_map(table, location);
}

bool lmap_is_macro_map(const lmap_map *map) { return map != nullptr && map->reason == LMAP_ENTER_MACRO; }

// Whatever lies above the highest ordinary location counts as macro, even the unused gap;
// lmap_find_map returns null for a number there.
bool lmap_is_macro_location(const lmap_table *table, lmap_location location) {
  return lmap_plain_location(table, location) > table->highest_location;
}

// Climbs from a macro location to the place where the outermost expansion was written. A location
// outside macros comes back unchanged, apart from losing its attached data.
lmap_location lmap_macro_expansion_point(lmap_table *table, lmap_location location, const lmap_map **map_out) {
  location = lmap_plain_location(table, location);
  const lmap_map *map = lmap_find_map(table, location);
  // Each step lands in a map that was entered earlier, so the walk ends.
  for (unsigned guard = 0; lmap_is_macro_map(map) && guard < 1000000; ++guard) {
    location = map->macro.expansion;
    map = lmap_find_map(table, location);
  }
  if (map_out != nullptr) *map_out = map;
  return location;
}

// The kind selects the route out of macro maps: the expansion point, the spelling or the
// definition. The last two follow the token's pair entry again and again, since that entry may
// itself lie in another macro map.
lmap_location lmap_resolve_location(lmap_table *table, lmap_location location, int kind, const lmap_map **map_out) {
  if (kind < 0 || kind > 2) lmap_abort("lmap_resolve_location");
  location = lmap_plain_location(table, location);
  if (lmap_is_reserved(location)) {
    if (map_out != nullptr) *map_out = nullptr;
    return location;
  }
  if (kind == LMAP_RESOLVE_EXPANSION) return lmap_macro_expansion_point(table, location, map_out);
  const lmap_map *map = lmap_find_map(table, location);
  for (unsigned guard = 0; lmap_is_macro_map(map) && guard < 1000000; ++guard) {
    location = lmap_plain_location(table, token_pair_entry(map, location, kind == LMAP_RESOLVE_SPELLING ? 0 : 1));
    map = lmap_find_map(table, location);
  }
  if (map_out != nullptr) *map_out = map;
  return location;
}

// Goes out by one step and updates *map to match. A spelling that lies in another macro map is
// followed first; otherwise the step goes to the expansion point. On entry *map must be the macro
// map holding the location.
lmap_location lmap_unwind_toward_expansion(lmap_table *table, lmap_location location, const lmap_map **map) {
  location = lmap_plain_location(table, location);
  lmap_location result = lmap_plain_location(table, token_pair_entry(*map, location, 0));
  const lmap_map *result_map = lmap_find_map(table, result);
  if (!lmap_is_macro_map(result_map)) {
    result = (*map)->macro.expansion;
    result_map = lmap_find_map(table, result);
  }
  *map = result_map;
  return result;
}

// Steps out of macros until the token's spelling lies outside system headers, so a position in
// user code is preferred. The result may still be a macro location.
lmap_location lmap_unwind_to_real_location(lmap_table *table, lmap_location location, const lmap_map **map_out) {
  location = lmap_plain_location(table, location);
  const lmap_map *map = lmap_find_map(table, location);
  if (!lmap_is_macro_map(map)) {
    if (map_out != nullptr) *map_out = map;
    return location;
  }
  for (unsigned guard = 0; lmap_is_macro_map(map) && guard < 1000000; ++guard) {
    lmap_location spelling = lmap_resolve_location(table, location, LMAP_RESOLVE_SPELLING, nullptr);
    if (!lmap_is_reserved(spelling) && lmap_in_system_header(table, spelling) == 0) break;
    location = lmap_unwind_toward_expansion(table, location, &map);
  }
  if (map_out != nullptr) *map_out = map;
  return location;
}

lmap_expanded lmap_expand_location(lmap_table *table, const lmap_map *map, lmap_location location) {
  lmap_expanded result{};
  location = lmap_plain_location(table, location);
  // Tested before the map, so a reserved location may come with a null map and yields an empty
  // result.
  if (lmap_is_reserved(location)) return result;
  // A macro map has no file or line of its own, so callers resolve the location first.
  if (map == nullptr || lmap_is_macro_map(map)) lmap_abort("lmap_expand_location");
  result.file = map->ordinary.file;
  result.line = static_cast<int>(line_of(map, location));
  result.column = static_cast<int>(column_of(map, location));
  result.system_header = map->ordinary.system_header != 0;
  return result;
}

// Answers for the expansion point, so a token from a macro reports the line where the outermost
// macro was used; 0 means there is none.
int lmap_expansion_line(lmap_table *table, lmap_location location) {
  const lmap_map *map = nullptr;
  location = lmap_macro_expansion_point(table, location, &map);
  if (lmap_is_reserved(location) || map == nullptr) return 0;
  return static_cast<int>(line_of(map, location));
}

const char *lmap_expansion_file(lmap_table *table, lmap_location location) {
  const lmap_map *map = nullptr;
  location = lmap_macro_expansion_point(table, location, &map);
  if (lmap_is_reserved(location) || map == nullptr) return nullptr;
  return map->ordinary.file;
}

const char *lmap_macro_name(const lmap_map *map) { return map->macro.node->name; }

// Follows spellings through nested macros and returns the flag of the ordinary map reached. A
// token with a reserved spelling, such as a built-in one, is judged by its expansion point
// instead.
int lmap_in_system_header(lmap_table *table, lmap_location location) {
  location = lmap_plain_location(table, location);
  for (unsigned guard = 0; !lmap_is_reserved(location) && guard < 1000000; ++guard) {
    const lmap_map *map = lmap_find_map(table, location);
    if (map == nullptr) return 0;
    if (!lmap_is_macro_map(map)) return map->ordinary.system_header;
    lmap_location spelling = lmap_plain_location(table, token_pair_entry(map, location, 0));
    location = lmap_is_reserved(spelling) ? map->macro.expansion : spelling;
  }
  return 0;
}

// Positive means the first location comes earlier: 100 against 130 gives 30. Macro locations are
// compared by expansion point, or inside their common macro map when that point is the same.
int lmap_compare_locations(lmap_table *table, lmap_location first, lmap_location second) {
  first = lmap_plain_location(table, first);
  second = lmap_plain_location(table, second);
  if (first == second) return 0;
  bool first_macro = lmap_is_macro_location(table, first);
  bool second_macro = lmap_is_macro_location(table, second);
  lmap_location a = first_macro ? lmap_macro_expansion_point(table, first, nullptr) : first;
  lmap_location b = second_macro ? lmap_macro_expansion_point(table, second, nullptr) : second;
  if (first_macro && second_macro && a == b) {
    const lmap_map *map_a = lmap_find_map(table, first);
    const lmap_map *map_b = lmap_find_map(table, second);
    a = first, b = second;
    while (map_a != map_b) {
      if (!lmap_is_macro_map(map_a) || !lmap_is_macro_map(map_b)) lmap_abort("lmap_compare_locations");
      // Macro numbers run downward, so the map with the lower start is the newer one and steps out
      // first, until both sides are in the same map.
      if (map_a->start < map_b->start) {
        a = map_a->macro.expansion;
        map_a = lmap_find_map(table, a);
      } else {
        b = map_b->macro.expansion;
        map_b = lmap_find_map(table, b);
      }
    }
    return static_cast<int>(int64_t{b} - int64_t{a});
  }
  return static_cast<int>(int64_t{b} - int64_t{a});
}

// Hash and equality both use the location and the data pointer, so equal pairs share one entry
// whatever the data points to.
uint32_t lmap_adhoc_hash(const void *entry) {
  auto e = static_cast<const lmap_adhoc_entry *>(entry);
  return static_cast<uint32_t>(e->location + reinterpret_cast<uintptr_t>(e->data));
}

int lmap_adhoc_equal(const void *entry, const void *key) {
  auto a = static_cast<const lmap_adhoc_entry *>(entry);
  auto b = static_cast<const lmap_adhoc_entry *>(key);
  return a->location == b->location && a->data == b->data;
}

// The offset is a byte distance carried in a pointer. Empty and deleted markers must stay as they
// are, or they would look like entries.
int lmap_adhoc_rebase(void **slot, void *offset) {
  if (*slot != HASH_EMPTY_ENTRY && *slot != HASH_DELETED_ENTRY) {
    *slot = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(*slot) + reinterpret_cast<uintptr_t>(offset));
  }
  return 1;
}

// Returns the same number for the same pair of location and data. A location that already carries
// data is reduced to its plain one first, so the new data replaces the old in the result.
lmap_location lmap_combine_adhoc(lmap_table *table, lmap_location location, void *data) {
  location = lmap_plain_location(table, location);
  if (location == 0 && data == nullptr) return 0;
  lmap_adhoc_entry key{location, data};
  void **slot = hash_table_slot(table->adhoc_hash, &key, HASH_ADD);
  if (*slot != HASH_EMPTY_ENTRY) {
    // The slot points into the entry array, so the pointer difference is the entry's index.
    return static_cast<lmap_location>(static_cast<lmap_adhoc_entry *>(*slot) - table->adhoc_entries) |
           LMAP_ADHOC_BIT;
  }
  if (table->adhoc_used == table->adhoc_allocated) {
    uint32_t room = table->adhoc_allocated == 0 ? 128 : 2 * table->adhoc_allocated;
    if (room > 0x7FFFFFFF) alloc_failed(std::size_t{room} * sizeof(lmap_adhoc_entry));
    lmap_adhoc_entry *old = table->adhoc_entries;
    auto moved = static_cast<lmap_adhoc_entry *>(table_realloc(table, old, room * sizeof(lmap_adhoc_entry)));
    table->adhoc_allocated = room;
    // The hash slots point into the old block, so when the array moves they must be shifted by the
    // same distance before the hash is used again.
    if (old != nullptr && moved != old) {
      // The new slot is still empty, so shifting every live slot is safe.
      uintptr_t shift = reinterpret_cast<uintptr_t>(moved) - reinterpret_cast<uintptr_t>(old);
      hash_table_walk_no_resize(table->adhoc_hash, lmap_adhoc_rebase, reinterpret_cast<void *>(shift));
    }
    table->adhoc_entries = moved;
  }
  lmap_adhoc_entry *entry = &table->adhoc_entries[table->adhoc_used];
  *entry = key;
  *slot = entry;
  return table->adhoc_used++ | LMAP_ADHOC_BIT;
}

// The bit is stripped without being tested, so a plain location would be taken as an index;
// lmap_plain_location checks first. An index past the end gives 0.
lmap_location lmap_adhoc_locus(const lmap_table *table, lmap_location location) {
  uint32_t index = location & ~LMAP_ADHOC_BIT;
  return index < table->adhoc_used ? table->adhoc_entries[index].location : 0;
}

void *lmap_adhoc_data(const lmap_table *table, lmap_location location) {
  uint32_t index = location & ~LMAP_ADHOC_BIT;
  return index < table->adhoc_used ? table->adhoc_entries[index].data : nullptr;
}

// Makes a fresh hash from the entry array, which alone defines the numbers already given out. It
// does not delete an existing hash.
void lmap_rebuild_adhoc_hash(lmap_table *table) {
  table->adhoc_hash = hash_table_create_or_exit(100, lmap_adhoc_hash, lmap_adhoc_equal, nullptr);
  for (uint32_t i = 0; i < table->adhoc_used; ++i) {
    *hash_table_slot(table->adhoc_hash, &table->adhoc_entries[i], HASH_ADD) = &table->adhoc_entries[i];
  }
}

// The entries stay, so existing locations still decode, but lmap_combine_adhoc needs the hash
// rebuilt first.
void lmap_free_adhoc_hash(lmap_table *table) {
  if (table->adhoc_hash != nullptr) hash_table_delete(table->adhoc_hash);
  table->adhoc_hash = nullptr;
}

void lmap_gather_statistics(const lmap_table *table, lmap_statistics *out) {
  *out = lmap_statistics{};
  out->ordinary_allocated = table->ordinary.allocated;
  out->ordinary_used = table->ordinary.used;
  out->ordinary_allocated_size = table->ordinary.allocated * reported_map_size;
  out->ordinary_used_size = table->ordinary.used * reported_map_size;
  out->macro_used = table->macro.used;
  out->macro_allocated_size = table->macro.allocated * reported_map_size;
  out->macro_used_size = table->macro.used * reported_map_size;
  for (uint32_t i = 0; i < table->macro.used; ++i) {
    const lmap_macro_part &m = table->macro.maps[i].macro;
    // Counts two 4-byte locations per token, run tokens included although they are not stored.
    out->macro_locations_size += 2 * int64_t{m.tokens} * 4;
    for (uint32_t t = 0; t < m.tokens - m.run.count; ++t) {
      if (m.locations[2 * t] == m.locations[2 * t + 1]) out->duplicated_locations_size += 4;
    }
    const lmap_macro_run &r = m.run;
    // With step 0 the whole run either matches its definition or does not. With step 1 at most one
    // token can match: spelling 100, definition 102 and count 5 match at the third token, adding 4
    // bytes.
    if (r.step == 0 ? r.spelling == r.definition : r.definition - r.spelling < r.count)
      out->duplicated_locations_size += r.step == 0 ? 4 * int64_t{r.count} : 4;
  }
  out->macros_expanded = macros_expanded;
  out->macro_tokens = macro_tokens_pushed;
}

void lmap_dump_map(std::FILE *stream, const lmap_table *table, uint32_t index, bool macro) {
  static const char *const reasons[] = {"LC_ENTER", "LC_LEAVE", "LC_RENAME", "LC_RENAME_VERBATIM", "LC_ENTER_MACRO"};
  if (stream == nullptr) stream = stderr;
  const lmap_array &a = macro ? table->macro : table->ordinary;
  if (index >= a.used) return;
  const lmap_map *map = &a.maps[index];
  bool system_header = !macro && map->ordinary.system_header != 0;
  // The names are indexed by the stored reason, and a value above 4 prints as unknown.
  std::fprintf(stream, "Map #%u [%p] - LOC: %u - REASON: %s - SYSP: %s\n", index, static_cast<const void *>(map),
               map->start, map->reason <= 4 ? reasons[map->reason] : "???", system_header ? "yes" : "no");
  if (macro) {
    std::fprintf(stream, "Macro: %s (%u tokens)\n", lmap_macro_name(map), map->macro.tokens);
  } else {
    int includer = map->ordinary.includer;
    const char *includer_file = "None";
    if (includer >= 0 && static_cast<uint32_t>(includer) < table->ordinary.used) {
      includer_file = table->ordinary.maps[includer].ordinary.file;
    }
    std::fprintf(stream, "File: %s:%d\n", map->ordinary.file, static_cast<int>(map->ordinary.first_line));
    std::fprintf(stream, "Included from: [%d] %s\n", includer, includer_file);
  }
  std::fputc('\n', stream);
}

// Prints the location resolved to its definition, along with the number as given. Fields stay at
// -1 or empty when no map is found.
void lmap_dump_location(lmap_table *table, lmap_location location, std::FILE *stream) {
  if (location == 0) return;
  if (stream == nullptr) stream = stderr;
  const lmap_map *map = nullptr;
  lmap_location resolved = lmap_resolve_location(table, location, LMAP_RESOLVE_DEFINITION, &map);
  bool from_macro = lmap_is_macro_location(table, location);
  const char *file = "", *includer = "";
  int line = -1, column = -1, system_header = -1;
  if (map != nullptr) {
    lmap_expanded e = lmap_expand_location(table, map, resolved);
    file = e.file;
    line = e.line;
    column = e.column;
    system_header = e.system_header;
    if (from_macro) includer = "N/A";
    else if (map->ordinary.includer < 0) includer = "<NULL>";
    else includer = table->ordinary.maps[map->ordinary.includer].ordinary.file;
  }
  std::fprintf(stream, "{P:%s;F:%s;L:%d;C:%d;S:%d;M:%p;E:%d,LOC:%d,R:%d}", file, includer, line, column,
               system_header, static_cast<const void *>(map), from_macro ? 1 : 0, static_cast<int>(location),
               static_cast<int>(resolved));
}

// The two counts are upper limits, and 0 leaves out that section with its heading. The totals are
// printed either way.
void lmap_dump_table(std::FILE *stream, const lmap_table *table, uint32_t ordinary_count, uint32_t macro_count) {
  if (table == nullptr) return;
  if (stream == nullptr) stream = stderr;
  std::fprintf(stream, "# of ordinary maps:  %d\n", static_cast<int>(table->ordinary.used));
  std::fprintf(stream, "# of macro maps:     %d\n", static_cast<int>(table->macro.used));
  std::fprintf(stream, "Include stack depth: %d\n", static_cast<int>(table->depth));
  std::fprintf(stream, "Highest location:    %u\n", table->highest_location);
  if (ordinary_count > 0) {
    std::fprintf(stream, "\nOrdinary line maps\n");
    for (uint32_t i = 0; i < ordinary_count && i < table->ordinary.used; ++i) lmap_dump_map(stream, table, i, false);
    std::fputc('\n', stream);
  }
  if (macro_count > 0) {
    std::fprintf(stream, "\nMacro line maps\n");
    for (uint32_t i = 0; i < macro_count && i < table->macro.used; ++i) lmap_dump_map(stream, table, i, true);
    std::fputc('\n', stream);
  }
}
