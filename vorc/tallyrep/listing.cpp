// The annotated copy of each source: its name, creation or removal, and the
// line formats.
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarrix/tool_banner/tool_banner.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"
#include "vorc/tallyrep/tallyrep.h"

namespace {

// Appends the name as the listing spells it: its last component, or with
// preserved paths every component, '/' as '#' and ".." as '^'.
void mangle_output_name(const char *path, std::string &out) {
  if (!tally.preserve_paths) {
    const char *slash = std::strrchr(path, '/');
    out += slash != nullptr ? slash + 1 : path;
    return;
  }
  const char *p = path;
  // "../src/a.c" becomes "^#src#a.c", and a leading '/' gives a leading '#'.
  for (;;) {
    const char *end = std::strchr(p, '/');
    std::size_t length = end != nullptr ? std::size_t(end - p) : std::strlen(p);
    if (length == 2 && p[0] == '.' && p[1] == '.')
      out += '^';
    else
      out.append(p, length);
    if (end == nullptr) break;
    out += '#';
    p = end + 1;
  }
}

// A count in decimal, or the marker a count of 0 gets.
const char *count_text(char (&buffer)[32], int64_t count, const char *zero_marker) {
  // The result may point into the caller's buffer, so that buffer must live until the text is
  // printed.
  if (count == 0) return zero_marker;
  std::snprintf(buffer, sizeof buffer, "%" PRId64, count);
  return buffer;
}

void print_function_line(std::FILE *stream, const tally_function *function) {
  int64_t called = function->block_count > 0 ? function->blocks[0].count : 0;
  int64_t returned = 0;
  if (function->block_count > 1) {
    const tally_block &exit_block = function->blocks[1];
    // Fake arcs into the exit block stand for calls of the function that ended without a normal
    // return. With an exit count of 10 and 2 on fake arcs, 8 returned.
    uint64_t fake = 0;
    for (const tally_arc *arc = exit_block.incoming; arc != nullptr; arc = arc->next_incoming)
      if (arc->fake) fake += uint64_t(arc->count);
    returned = int64_t(uint64_t(exit_block.count) - fake);
  }
  // Entry and exit blocks are left out, to match blocks_executed, which skips them as well.
  int64_t body_blocks = function->block_count > 2 ? int64_t(function->block_count) - 2 : 0;
  print_notice(stream, "function %s", function->name);
  print_notice(stream, " called %" PRId64, called);
  print_notice(stream, " returned %s", format_percentage(returned, called, 0));
  print_notice(stream, " blocks executed %s", format_percentage(function->blocks_executed, body_blocks, 0));
  print_notice(stream, "\n");
}

void print_line_blocks(std::FILE *stream, const tally_line *line, uint32_t number) {
  int printed = 0;
  int branch_index = 0;
  for (const tally_block *block = line->blocks; block != nullptr; block = block->chain) {
    // A block that only continues after a call gets no row of its own and uses up no number, yet
    // its branches are still listed. branch_index runs on through all blocks of the line.
    if (!block->call_return) {
      char buffer[32];
      const char *field = !line->exists ? "-" : count_text(buffer, block->count, block->exceptional ? "%%%%%" : "$$$$$");
      print_notice(stream, "%9s:%5u-block %2d\n", field, number, printed++);
    }
    if (tally.branches)
      for (const tally_arc *arc = block->outgoing; arc != nullptr; arc = arc->next_outgoing)
        branch_index += print_branch_line(stream, branch_index, arc);
  }
}

// Only an ordinary file: a device or a pipe named as a source could be read
// forever, or waited on.
std::FILE *open_source_text(const char *name) {
  std::FILE *text = fopen_ordinary_file(name, "r");
  set_stream_unlocked(text);
  return text;
}

}  // namespace

char *build_listing_name(const char *input_name, const char *display_name) {
  std::string name;
  // With long names, the source "util.h" read for the input "main.c" gives
  // "main.c##util.h.tallyrep"; when both names are equal, the prefix is dropped. The caller frees
  // the result.
  if (tally.long_names && input_name != nullptr && std::strcmp(input_name, display_name) != 0) {
    mangle_output_name(input_name, name);
    name += "##";
  }
  mangle_output_name(display_name, name);
  name += ".tallyrep";
  return strdup_or_exit(name.c_str());
}

// Returns 1 when a row was printed and 0 otherwise, so callers add the result to their index and
// the printed numbers have no gaps.
int print_branch_line(std::FILE *stream, int index, const tally_arc *arc) {
  int64_t source_count = arc->source->count;
  int places = tally.counts ? -1 : 0;
  // This arc counts the calls that did not come back, so the row shows the rest: a block run 10
  // times with 1 on the arc returned 9 times.
  if (arc->call_no_return) {
    if (source_count != 0)
      print_notice(stream, "call   %2d returned %s\n", index,
                   format_percentage(int64_t(uint64_t(source_count) - uint64_t(arc->count)), source_count, places));
    else
      print_notice(stream, "call   %2d never executed\n", index);
  } else if (!arc->unconditional) {
    // A source count of 0 gets its own wording, as there is nothing to take a percentage of.
    if (source_count != 0)
      print_notice(stream, "branch %2d taken %s%s\n", index, format_percentage(arc->count, source_count, places),
                   arc->fall_through ? " (fallthrough)" : arc->is_throw ? " (throw)" : "");
    else
      print_notice(stream, "branch %2d never executed\n", index);
  } else if (tally.unconditional && !arc->target->call_return) {
    if (source_count != 0)
      print_notice(stream, "unconditional %2d taken %s\n", index, format_percentage(arc->count, source_count, places));
    else
      print_notice(stream, "unconditional %2d never executed\n", index);
  } else {
    return 0;
  }
  return 1;
}

// Returns the next line without its newline, or null at the end of the text. The buffer is kept in
// tally and reused, so a result holds only until the next call.
const char *read_source_line(std::FILE *stream) {
  if (tally.source_line_buffer == nullptr) {
    tally.source_line_room = 200;
    tally.source_line_buffer = static_cast<char *>(malloc_or_exit(tally.source_line_room));
  }
  std::size_t length = 0;
  for (;;) {
    if (std::fgets(tally.source_line_buffer + length, int(tally.source_line_room - length), stream) == nullptr) break;
    length += std::strlen(tally.source_line_buffer + length);
    if (length != 0 && tally.source_line_buffer[length - 1] == '\n') {
      tally.source_line_buffer[--length] = '\0';
      return tally.source_line_buffer;
    }
    if (length + 1 < tally.source_line_room) continue;  // a NUL byte in the text
    // A full buffer without a newline means a longer line. At the first size of 200, length is 199
    // here; the room becomes 400 and the next read starts at 199, over the old terminator.
    tally.source_line_room *= 2;
    tally.source_line_buffer = static_cast<char *>(realloc_or_exit(tally.source_line_buffer, tally.source_line_room));
  }
  // A last line that lacks a newline has a length above 0 and is still returned.
  if (length == 0) return nullptr;
  tally.source_line_buffer[length] = '\0';
  return tally.source_line_buffer;
}

void write_annotated_listing(std::FILE *stream, tally_source *source) {
  print_notice(stream, "%9s:%5d:Source:%s\n", "-", 0, source->coverage.name);
  if (!tally.multiple_inputs) {
    print_notice(stream, "%9s:%5d:Graph:%s\n", "-", 0, tally.notes_name);
    print_notice(stream, "%9s:%5d:Data:%s\n", "-", 0, tally.no_data_file ? "-" : tally.data_name);
    print_notice(stream, "%9s:%5d:Runs:%u\n", "-", 0, tally.run_count);
  }
  print_notice(stream, "%9s:%5d:Programs:%u\n", "-", 0, tally.program_count);

  std::FILE *text = open_source_text(source->name);
  // A source that cannot be opened still gets its listing, with every line shown as the
  // end-of-file text beside its count.
  if (text == nullptr)
    print_notice(stderr, "Cannot open source file %s\n", source->name);
  else if (source->time == 0)
    print_notice(stream, "%9s:%5d:Source is newer than graph\n", "-", 0);

  // This single pass relies on the functions being in order of first line: one that follows a
  // function with a later first line is skipped by the loop below.
  const tally_function *function = tally.branches ? source->functions : nullptr;
  bool readable = text != nullptr;
  // Element 0 is not a source line; credit_block_lines never credits it, since a 0 entry means a
  // change of source.
  for (uint32_t number = 1; number < source->line_count; ++number) {
    // A function whose first line lies before this one was passed by.
    while (function != nullptr && function->first_line < number) function = function->next_in_source;
    for (; function != nullptr && function->first_line == number; function = function->next_in_source)
      print_function_line(stream, function);

    const char *line_text = nullptr;
    if (readable) {
      line_text = read_source_line(text);
      if (line_text == nullptr) readable = false;
    }
    if (line_text == nullptr) line_text = "/*EOF*/";

    const tally_line *line = &source->lines[number];
    char buffer[32];
    // A dash marks a line without code. A count of 0 shows "#####" if some block on the line can
    // be reached without an exception, and "=====" if none can.
    const char *field = !line->exists ? "-" : count_text(buffer, line->count, line->unexceptional ? "#####" : "=====");
    print_notice(stream, "%9s:%5u:%s\n", field, number, line_text);

    if (tally.all_blocks) {
      print_line_blocks(stream, line, number);
    } else if (tally.branches) {
      int branch_index = 0;
      for (const tally_arc *arc = line->branches; arc != nullptr; arc = arc->next_on_line)
        branch_index += print_branch_line(stream, branch_index, arc);
    }
  }
  // The text may go on past the last line with a record. With a line_count of 10 the loop above
  // printed 1 to 9, so the rest starts at 10, without counts.
  if (readable) {
    uint32_t number = source->line_count != 0 ? source->line_count : 1;
    while (const char *line_text = read_source_line(text)) print_notice(stream, "%9s:%5u:%s\n", "-", number++, line_text);
  }
  if (text != nullptr) std::fclose(text);
}

namespace {

// A listing cut short would pass for a whole one; a device or a link found
// under the name stays.
void remove_cut_listing(const char *name) {
  struct stat status;
  // lstat looks at the name itself, so a symbolic link is seen as a link and not as the file it
  // points to.
  if (lstat(name, &status) == 0 && S_ISREG(status.st_mode)) unlink(name);
}

}  // namespace

void write_or_remove_listing(const char *input_name, tally_source *source) {
  char *name = build_listing_name(input_name, source->coverage.name);
  if (source->coverage.lines != 0) {
    tool_note_made(name);
    std::FILE *stream = open_stream_unlocked(name, "w");
    if (stream != nullptr) {
      print_notice(stdout, "Creating '%s'\n", name);
      write_annotated_listing(stream, source);
      // A failed close loses written text as surely as a failed write.
      bool failed = std::ferror(stream) != 0;
      if (std::fclose(stream) != 0) failed = true;
      if (failed) {
        print_notice(stderr, "Error writing output file '%s'\n", name);
        tally.listing_lost = true;
        remove_cut_listing(name);
      }
    } else {
      print_notice(stderr, "Could not open output file '%s'\n", name);
      tally.listing_lost = true;
    }
  } else {
    // A source without any counted line gets no listing, and one left from an earlier run is
    // deleted so that it does not pass for a current result.
    std::remove(name);
    print_notice(stdout, "Removing '%s'\n", name);
  }
  tool_forget_made(name);
  std::free(name);
}
