// Source locations expanded to file, line and column; one line of a source
// file; plural texts; the line-table statistics report.
#include <cstdlib>
#include <cstring>

#include "utility/checked_alloc.h"
#include "utility/file_names.h"
#include "vorc/diagnostics/diagnostics.h"

// Translates compact locations into file, line and column through the global line table, and
// fetches the source text that the caret display shows. Expansion peels a location in steps:
// attached data first, then macro levels, and last the lookup in an ordinary map. Source lines are
// read from disk on request into one growing buffer shared by all calls. The remaining helpers
// choose plural texts, build padding and print the line table's memory use.
lmap_location input_location = 0;

namespace {

// The line buffer lives for the process, as the caret display reuses it.
char *line_buffer = nullptr;
std::size_t line_buffer_size = 0;

// Switches units from ten times the unit upwards, so small values keep their digits: 10239 is
// printed in full, 10240 as 10k, and 20000, rounded down, as 19k.
void print_scaled(const char *label, int64_t value) {
  char unit = ' ';
  if (value >= 10485760) {
    value /= 1048576;
    unit = 'M';
  } else if (value >= 10240) {
    value /= 1024;
    unit = 'k';
  }
  std::fprintf(stderr, "%s%5ld%c\n", label, static_cast<long>(value), unit);
}

}  // namespace

// Zero and negative counts take the plural text.
const char *choose_plural_text(const char *singular, const char *plural, int count) {
  return count == 1 ? singular : plural;
}

// Gives one space for each byte of text, tabs and multibyte characters included. The caller frees
// the result.
char *spaces_like(const char *text) {
  std::size_t length = std::strlen(text);
  char *spaces = static_cast<char *>(malloc_or_exit(length + 1));
  std::memset(spaces, ' ', length);
  spaces[length] = '\0';
  return spaces;
}

// Locations that resolve to no ordinary map keep line and column 0. to_spelling chooses between
// where the text was written and where the macro was expanded.
expanded_position expand_location_full(lmap_location location, bool to_spelling) {
  expanded_position result{};
  // The attached data has to be read before the location is replaced by the plain one beneath it,
  // which no longer leads to it.
  if (lmap_is_adhoc(location)) {
    result.data = lmap_adhoc_data(&line_table, location);
    location = lmap_adhoc_locus(&line_table, location);
  }
  if (!lmap_is_reserved(location)) {
    const lmap_map *map = nullptr;
    if (to_spelling) {
      location = lmap_unwind_to_real_location(&line_table, location, &map);
      location = lmap_resolve_location(&line_table, location, LMAP_RESOLVE_SPELLING, &map);
    } else {
      location = lmap_resolve_location(&line_table, location, LMAP_RESOLVE_EXPANSION, &map);
    }
    if (map != nullptr && !lmap_is_macro_map(map)) {
      lmap_expanded e = lmap_expand_location(&line_table, map, location);
      result.file = e.file;
      result.line = e.line;
      result.column = e.column;
      result.system_header = e.system_header;
    }
  }
  // Tested after the macro steps as well, since unwinding can itself end at a reserved location.
  if (location == LMAP_UNKNOWN_LOCATION) result.file = nullptr;
  else if (location == LMAP_BUILTIN_LOCATION) result.file = "<built-in>";
  return result;
}

expanded_position expand_location_expansion(lmap_location location) { return expand_location_full(location, false); }

expanded_position expand_location_spelling(lmap_location location) { return expand_location_full(location, true); }

const char *source_line_text(const char *file, int line) {
  if (file == nullptr) return nullptr;
  std::FILE *stream = fopen_ordinary_file(file, "r");
  if (stream == nullptr) return nullptr;
  if (line_buffer == nullptr) {
    line_buffer_size = 200;
    line_buffer = static_cast<char *>(malloc_or_exit(line_buffer_size));
  }
  int wanted = line < 2 ? 1 : line;
  const char *result = nullptr;
  for (int number = 1; number <= wanted; ++number) {
    std::size_t length = 0;
    int c = 0;
    while ((c = std::fgetc(stream)) != EOF && c != '\n') {
      // Keeps one byte for the terminator: with 200 bytes, the buffer doubles before the character
      // at index 199 is stored.
      if (length + 1 >= line_buffer_size) {
        line_buffer_size *= 2;
        line_buffer = static_cast<char *>(realloc_or_exit(line_buffer, line_buffer_size));
      }
      line_buffer[length++] = static_cast<char>(c);
    }
    line_buffer[length] = '\0';
    // A last line without a newline counts unless it is empty.
    bool have_line = c == '\n' || length > 0;
    if (!have_line) break;
    // Set just for the wanted line, after which the buffer no longer grows, so the pointer can't
    // go stale during the call.
    if (number == wanted) result = line_buffer;
    if (c == EOF) break;
  }
  std::fclose(stream);
  return result;
}

// Moves a location inside a system header to the point where the macro was expanded; others come
// back unchanged.
lmap_location expansion_point_if_in_system_header(lmap_location location) {
  if (lmap_in_system_header(&line_table, location) != 0) {
    return lmap_resolve_location(&line_table, location, LMAP_RESOLVE_EXPANSION, nullptr);
  }
  return location;
}

void dump_line_table_report() {
  lmap_statistics s{};
  lmap_gather_statistics(&line_table, &s);
  std::fprintf(stderr, "Number of expanded macros:                     %5ld\n", static_cast<long>(s.macros_expanded));
  // Guards the division; the average is rounded down.
  if (s.macros_expanded != 0) {
    std::fprintf(stderr, "Average number of tokens per macro expansion:  %5ld\n",
                 static_cast<long>(s.macro_tokens / s.macros_expanded));
  }
  std::fprintf(stderr, "\nLine Table allocations during the compilation process\n");
  print_scaled("Number of ordinary maps used:        ", s.ordinary_used);
  print_scaled("Ordinary map used size:              ", s.ordinary_used_size);
  print_scaled("Number of ordinary maps allocated:   ", s.ordinary_allocated);
  print_scaled("Ordinary maps allocated size:        ", s.ordinary_allocated_size);
  print_scaled("Number of macro maps used:           ", s.macro_used);
  print_scaled("Macro maps used size:                ", s.macro_used_size);
  print_scaled("Macro maps locations size:           ", s.macro_locations_size);
  print_scaled("Macro maps size:                     ", s.macro_used_size + s.macro_locations_size);
  print_scaled("Duplicated maps locations size:      ", s.duplicated_locations_size);
  // Both totals include the macro location arrays. The duplicated size is shown on its own line
  // and isn't added in.
  print_scaled("Total allocated maps size:           ",
               s.ordinary_allocated_size + s.macro_allocated_size + s.macro_locations_size);
  print_scaled("Total used maps size:                ",
               s.ordinary_used_size + s.macro_used_size + s.macro_locations_size);
  std::fputc('\n', stderr);
}
