// Execution counts of functions and blocks (-C), and annotated source
// listings (-A) with their most executed lines and summaries.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>

#include "profiler/reports.h"
#include "profiler/runweigh.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

namespace {

// Beyond this a line number from the image sizes nothing.
constexpr int largest_line = 16777215;
// Counts the terminating null, so the longest path tried has 1023 characters.
constexpr size_t path_buffer_size = 1024;

bool exec_count_before(const profile_symbol *a, const profile_symbol *b) {
  if (a->file != nullptr && b->file != nullptr) {
    int c = path_compare(a->file->name, b->file->name);
    if (c != 0) return c < 0;
    if (a->line != b->line) return a->line < b->line;
  }
  return a->address < b->address;
}

void print_count_line(const profile_symbol *s, uint64_t address, uint64_t count) {
  printf("%s:%d: (%s:0x%lx) %lu executions\n", s->file != nullptr ? s->file->name : "<unknown>",
         s->line, s->name ? s->name : "", static_cast<unsigned long>(address),
         static_cast<unsigned long>(count));
}

// The state of the file being annotated.
long executable_lines;
long executed_lines;
// Carries the latest count from line to line, so that with all_lines a line lacking its own count
// can show the one before it.
uint64_t last_count;
bool first_file = true;

// Highest count first, equal counts by line, and null entries last. Two nulls compare as equal,
// which the sort requires.
bool line_count_before(const profile_symbol *a, const profile_symbol *b) {
  if ((a == nullptr) != (b == nullptr)) return a != nullptr;
  if (a == nullptr) return false;
  if (a->call_count != b->call_count) return a->call_count > b->call_count;
  return a->line < b->line;
}

}  // namespace

// Splits at each colon and keeps empty pieces: "a::b" adds "a", an empty entry and "b".
void append_search_directories(const char *text) {
  const char *p = text;
  while (true) {
    const char *colon = strchr(p, ':');
    rw.search_list.emplace_back(p, colon == nullptr ? p + strlen(p) : colon);
    if (colon == nullptr) break;
    p = colon + 1;
  }
}

void print_block_exec_counts() {
  begin_report();
  std::vector<profile_symbol *> order;
  // Pointers are gathered and sorted instead of the symbols, so the table keeps its own order.
  for (uint32_t i = 0; i < symtab.len; i++)
    if (symbol_selected(INCL_EXEC, symtab.base[i].address)) order.push_back(&symtab.base[i]);
  std::stable_sort(order.begin(), order.end(), exec_count_before);
  for (const profile_symbol *s : order) {
    // With ignore_zeros, a symbol whose own count is zero is dropped together with its blocks.
    if (s->call_count == 0 && rw.ignore_zeros) continue;
    print_count_line(s, s->address, s->call_count);
    // A zero address ends the block list early; a full list ends at BLOCK_SLOTS.
    for (int k = 0; k < BLOCK_SLOTS && s->block_addresses[k] != 0; k++)
      if (s->block_counts[k] != 0 || !rw.ignore_zeros)
        print_count_line(s, s->block_addresses[k], s->block_counts[k]);
  }
}

// Fills text with exactly width characters and a terminator, so the buffer needs width + 1 bytes.
// Lines must be passed in order, since last_count comes from earlier calls.
void annotate_with_count(char *text, int width, int line, const source_file *file) {
  // annotate_source passes every line of the source, including those past the last one with a
  // symbol, hence the range check before indexing.
  const profile_symbol *s = line >= 1 && line <= file->line_count ? file->lines[line - 1] : nullptr;
  if (s == nullptr) {
    memset(text, ' ', static_cast<size_t>(width));
    text[width] = '\0';
    return;
  }
  // Any line with a symbol counts as executable, even if it ends up blank below.
  executable_lines++;
  std::string built;
  bool counted = false;
  uint64_t line_count = 0;
  if (s->flags & SYMF_FUNCTION) {
    built = std::to_string(s->call_count);
    last_count = s->call_count;
    line_count = s->call_count;
    counted = true;
  } else if (rw.all_lines && s->block_addresses[0] != 0 && s->block_addresses[0] > s->address) {
    // The first block starts after the symbol does, so the code before that block takes the count
    // that was current on arrival.
    built = std::to_string(last_count);
    line_count = last_count;
    counted = true;
  }
  bool printed = !built.empty();
  for (int k = 0; k < BLOCK_SLOTS && s->block_addresses[k] != 0; k++) {
    // With all_lines, a block count equal to the preceding one is left out of the text but still
    // added to the total. A function count of 5 with blocks 5, 5 and 3 prints "5,3" and totals 18.
    bool repeat = rw.all_lines && s->block_counts[k] == last_count;
    last_count = s->block_counts[k];
    line_count = (counted ? line_count : 0) + s->block_counts[k];
    counted = true;
    if (repeat) continue;
    if (printed) built += ',';
    built += std::to_string(s->block_counts[k]);
    printed = true;
  }
  // Nothing was printed, either for want of blocks or because all of them repeated, so the current
  // count stands for the line.
  if (rw.all_lines && !printed) {
    built = std::to_string(last_count);
    line_count = last_count;
    counted = true;
  }
  if (!counted) {
    memset(text, ' ', static_cast<size_t>(width));
    text[width] = '\0';
    return;
  }
  executed_lines++;
  // The line's total is tested, not the separate counts: with min_count 10, "4,7" stays because it
  // totals 11.
  if (line_count < rw.min_count) built = "#####";
  built += " -> ";
  // Pads on the left, so at width 16 the text "12 -> " gets ten spaces before it.
  if (built.size() < static_cast<size_t>(width))
    built.insert(0, static_cast<size_t>(width) - built.size(), ' ');
  // The text is at least width long by now; anything longer loses its right end, arrow included.
  memcpy(text, built.data(), static_cast<size_t>(width));
  text[width] = '\0';
}

namespace {

// The -y file being written.
std::string annotated_file_name;

// A listing cut short by a full disk or a size limit must not pass for a
// whole one: it is removed and the run fails.
void close_annotated_file(FILE *out) {
  const char *name = annotated_file_name.c_str();
  // Cleared so that a leftover errno from an earlier call is not reported as the cause.
  errno = 0;
  bool failed = fflush(out) != 0;
  int error = errno;
  // Catches a write that failed earlier in the listing, even when the last flush succeeds.
  if (ferror(out) != 0) failed = true;
  errno = 0;
  // fclose runs in either case, but its error is taken only if nothing failed before, so the first
  // cause is reported.
  if (fclose(out) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (failed) {
    struct stat status;
    // lstat does not follow links, so only a regular file is removed; a symbolic link or a device
    // under that name stays.
    if (lstat(name, &status) == 0 && S_ISREG(status.st_mode)) unlink(name);
  }
  tool_forget_made(name);
  if (failed) rw_fatal("%s: %s\n", name, error != 0 ? strerror(error) : "write error");
}

}  // namespace

// Returns the stream still open, so the caller can append its summary and must close it unless it
// is stdout. Null means that the source was not found or the output could not be opened, after a
// message.
FILE *annotate_source(source_file *file, int width,
                      void (*prefix)(char *, int, int, const source_file *)) {
  // For "src/a.c" and directories x and y the order is src/a.c, x/src/a.c, y/src/a.c, x/a.c,
  // y/a.c. An absolute name skips the middle pair but still gets the base name tries.
  std::vector<std::string> candidates{file->name};
  if (file->name[0] != '/')
    for (const std::string &dir : rw.search_list) candidates.push_back(dir + "/" + file->name);
  if (strchr(file->name, '/') != nullptr)
    for (const std::string &dir : rw.search_list)
      candidates.push_back(dir + "/" + file_base_name(file->name));
  FILE *in = nullptr;
  int last_error = ENOENT;
  for (const std::string &candidate : candidates) {
    if (debugging(DBG_SOURCE_SEARCH))
      printf("[annotate_source]: looking for %s, trying %s\n", file->name, candidate.c_str());
    // Paths that do not fit the path buffer are not found.
    if (candidate.size() >= path_buffer_size) {
      last_error = ENAMETOOLONG;
      continue;
    }
    in = fopen_ordinary_file(candidate.c_str(), "r");
    if (in != nullptr) break;
    last_error = errno;
  }
  if (in == nullptr) {
    fflush(stdout);
    if (last_error == ENOENT)
      fprintf(stderr, "%s: could not locate `%s'\n", rw.whoami, file->name);
    else
      fprintf(stderr, "%s: %s\n", file->name, strerror(last_error));
    return nullptr;
  }
  FILE *out = stdout;
  if (rw.separate_files) {
    std::string &name = annotated_file_name;
    name = std::string(file_base_name(file->name)) + "-ann";
    // Noted before the file is created, so there is no moment when it exists unrecorded; the
    // failure path below withdraws the note.
    tool_note_made(name.c_str());
    out = fopen(name.c_str(), "w");
    if (out == nullptr) {
      fflush(stdout);
      fprintf(stderr, "%s: %s\n", name.c_str(), strerror(errno));
      tool_forget_made(name.c_str());
      fclose(in);
      return nullptr;
    }
  } else {
    if (!first_file) fputc('\n', out);
    first_file = false;
    if (!rw.first_output) fputs("\f\n", out);
    rw.first_output = false;
    fprintf(out, "*** File %s:\n", file->name);
  }
  std::vector<char> text(static_cast<size_t>(width) + 1);
  char buffer[8192];
  size_t got;
  int line = 1;
  bool line_start = true;
  while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) {
    for (size_t i = 0; i < got; i++) {
      // The prefix waits for the first byte of a line, so a final newline brings no extra prefix.
      // The flag outlives the buffer, so a line split between two reads is prefixed once.
      if (line_start) {
        prefix(text.data(), width, line, file);
        fputs(text.data(), out);
        line_start = false;
      }
      fputc(buffer[i], out);
      if (buffer[i] == '\n') {
        line_start = true;
        line++;
      }
    }
  }
  fclose(in);
  return out;
}

// Works in three passes: find the highest line per file, fill an array of symbols indexed by line,
// then print. The array must be complete before printing because annotate_with_count reads it.
void write_annotated_listings() {
  for (uint32_t i = 0; i < symtab.len; i++) {
    profile_symbol *s = &symtab.base[i];
    if (s->file == nullptr || s->line > largest_line || !symbol_selected(INCL_ANNO, s->address)) continue;
    s->file->line_count = std::max(s->file->line_count, s->line);
  }
  for (source_file *f = first_source_file; f != nullptr; f = f->next)
    if (f->line_count > 0)
      f->lines = static_cast<profile_symbol **>(
          calloc_or_exit(static_cast<size_t>(f->line_count), sizeof(profile_symbol *)));
  // Owns the combined symbols that f->lines points to, so it must live until the last listing is
  // done. Growth moves the owners, not the symbols.
  std::vector<std::unique_ptr<profile_symbol>> merged;
  for (uint32_t i = 0; i < symtab.len; i++) {
    profile_symbol *s = &symtab.base[i];
    source_file *f = s->file;
    if (f == nullptr || f->line_count == 0 || s->line < 1 || s->line > f->line_count ||
        !symbol_selected(INCL_ANNO, s->address))
      continue;
    f->executions += s->call_count;
    profile_symbol *&slot = f->lines[s->line - 1];
    if (slot == nullptr) {
      slot = s;
    } else if (slot->address != 0) {
      // A second symbol on a line gets a combined copy, which leaves the counts in the symbol
      // table alone. Address 0 marks the copy, so further symbols add to it directly: counts 3, 4
      // and 5 give 3, then a copy with 7, then 12.
      merged.push_back(std::make_unique<profile_symbol>(*slot));
      merged.back()->address = 0;
      merged.back()->call_count += s->call_count;
      slot = merged.back().get();
    } else {
      slot->call_count += s->call_count;
    }
  }

  for (source_file *f = first_source_file; f != nullptr; f = f->next) {
    if (f->line_count == 0 || (rw.ignore_zeros && f->executions == 0)) continue;
    executable_lines = 0;
    executed_lines = 0;
    FILE *out = annotate_source(f, 16, annotate_with_count);
    if (out == nullptr) continue;
    if (rw.table_length > 0) {
      fprintf(out, "\n\nTop %d Lines:\n\n     Line      Count\n\n", rw.table_length);
      // Sorts a copy, since the position in f->lines is the line number.
      std::vector<profile_symbol *> by_count(f->lines, f->lines + f->line_count);
      std::stable_sort(by_count.begin(), by_count.end(), line_count_before);
      size_t rows = std::min(static_cast<size_t>(rw.table_length), by_count.size());
      for (size_t k = 0; k < rows; k++) {
        // Null and zero entries sort last, so the first one ends the table.
        if (by_count[k] == nullptr || by_count[k]->call_count == 0) break;
        fprintf(out, "%9d %10lu\n", by_count[k]->line, static_cast<unsigned long>(by_count[k]->call_count));
      }
    }
    free(f->lines);
    f->lines = nullptr;
    fprintf(out, "\nExecution Summary:\n\n");
    fprintf(out, "%9ld   Executable lines in this file\n", executable_lines);
    fprintf(out, "%9ld   Lines executed\n", executed_lines);
    // A file with no executable lines shows 100 percent here and an average of 0 below, which
    // avoids a division by zero.
    fprintf(out, "%9.2f   Percent of the file executed\n",
            executable_lines != 0 ? 100.0 * static_cast<double>(executed_lines) / static_cast<double>(executable_lines) : 100.0);
    fprintf(out, "\n%9lu   Total number of line executions\n", static_cast<unsigned long>(f->executions));
    fprintf(out, "%9.2f   Average executions per line\n",
            executable_lines != 0 ? static_cast<double>(f->executions) / static_cast<double>(executable_lines) : 0.0);
    if (out != stdout) close_annotated_file(out);
  }
}
