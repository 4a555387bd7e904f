/*
 * Holds the sections a test has given in a map and copies one into the display table when it is
 * asked for. The table's row owns its copy, and a loaded row is left alone, so newly given bytes
 * show up only after the row is freed. Showing loads a row and runs its display while the output
 * descriptor points to a temporary file, whose text is returned. A reset drops the loaded copies
 * and the given sections alike.
 */
#include "test_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <unistd.h>

#include "quarrix/dwarf_display/dwarf_display.h"

namespace {

struct given_section {
  std::string bytes;
  unsigned long long address;
};
std::map<unsigned, given_section> given;

// Standard output gathered into a temporary file, so that the fuzz target
// (no test framework there) can use the same host.
std::string capture(void (*run)(unsigned), unsigned row) {
  // Text still buffered from before would otherwise end up in the sink; the flush after the run
  // likewise keeps the display's text out of the real output.
  std::fflush(stdout);
  std::FILE *sink = std::tmpfile();
  int saved = dup(fileno(stdout));
  dup2(fileno(sink), fileno(stdout));
  run(row);
  std::fflush(stdout);
  dup2(saved, fileno(stdout));
  close(saved);
  std::string out;
  std::rewind(sink);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, sink)) > 0;) out.append(buffer, n);
  std::fclose(sink);
  return out;
}

void show_row(unsigned row) {
  dwarf_display_entry &entry = dwarf_display_table[row];
  if (dwarf_host_load_section(row, nullptr)) {
    entry.display(&entry.section, nullptr);
    // The abbreviation and info rows stay loaded for the rows shown after them, until the release.
    if (row != DWARF_ROW_ABBREV && row != DWARF_ROW_INFO) dwarf_host_free_section(row);
  }
}

void show_enabled(unsigned) {
  for (auto &[row, section] : given) {
    dwarf_display_entry &entry = dwarf_display_table[row];
    if (entry.enabled != nullptr && *entry.enabled) show_row(row);
  }
  dwarf_release_all();
}

}  // namespace


int dwarf_host_load_section(unsigned row, void *) {
  if (row >= dwarf_row_count) return 0;
  dwarf_section_record &record = dwarf_display_table[row].section;
  if (record.contents != nullptr) return 1;
  auto found = given.find(row);
  if (found == given.end()) return 0;
  const std::string &bytes = found->second.bytes;
  record.name_found = record.plain_name;
  // At least one byte is asked for, so that an empty section still has non-null contents and
  // counts as loaded.
  record.contents = static_cast<unsigned char *>(std::malloc(bytes.size() != 0 ? bytes.size() : 1));
  std::memcpy(record.contents, bytes.data(), bytes.size());
  record.size = bytes.size();
  record.address = found->second.address;
  return 1;
}

void dwarf_host_free_section(unsigned row) { dwarf_free_row_contents(row); }

namespace test_host {

void give(unsigned row, std::string_view bytes, unsigned long long address) {
  given[row] = {std::string(bytes), address};
}

void reset() {
  dwarf_release_all();
  given.clear();
}

std::string show(unsigned row) { return capture(show_row, row); }
std::string show_all() { return capture(show_enabled, 0); }
void run_all() { show_enabled(0); }

}  // namespace test_host
