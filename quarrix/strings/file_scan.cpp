// One named file: an object's loaded data sections, or every byte of it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "quarrix/strings/strings.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

namespace {

// Scans one named file for strings and reports whether that worked. With data_sections_only set,
// the file is first opened as an object and a callback scans its loaded sections; if that gives no
// success, the whole file is read as a stream. The callback gets its state through this record and
// signals a scanned section through strings_run.section_scanned.
struct section_scan_record {
  const char *file_name;
  uint64_t file_size;  // 0 until fetched
};

}  // namespace

// Flushing first keeps the message after the strings already printed when both streams share a
// terminal. The error number comes in by value, so the flush cannot change it.
void report_system_error(const char *name, int error_number) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: %s\n", tool_program_name, name, std::strerror(error_number));
}

void scan_section_for_strings(zob *z, zob_section *section, void *record) {
  auto *scan = static_cast<section_scan_record *>(record);
  constexpr uint32_t wanted = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS;
  if ((section->flags & wanted) != wanted || section->size == 0) return;
  if (scan->file_size == 0) {
    struct stat status;
    // Asked once a section qualifies, then kept in the record for later sections; a failure leaves
    // 0, so the next one asks again.
    if (zob_stat(z, &status) != 0 || status.st_size <= 0) return;
    scan->file_size = static_cast<uint64_t>(status.st_size);
  }
  // A damaged header may claim more than the file holds; this also bounds
  // the buffer.
  if (section->size >= scan->file_size) return;
  auto *buffer = static_cast<uint8_t *>(malloc_or_exit(section->size));
  if (zob_section_get_contents(z, section, buffer, 0, static_cast<int64_t>(section->size))) {
    // Set once the contents are read, even if they hold no strings.
    strings_run.section_scanned = true;
    scan_and_print_strings(scan->file_name, nullptr, section->file_position, section->size, buffer);
  }
  std::free(buffer);
}

bool strings_scan_object_sections(const char *name) {
  zob *z = zob_open_read(name, strings_run.target);
  if (z == nullptr) return false;
  if (!zob_recognize(z, zob_format_object)) {
    zob_close(z);
    return false;
  }
  // Cleared for each file, or a success left by an earlier one would suppress the whole-file pass
  // for an object with nothing to scan.
  strings_run.section_scanned = false;
  section_scan_record record{name, 0};
  zob_map_over_sections(z, scan_section_for_strings, &record);
  if (!zob_close(z)) {
    tool_library_error(name);
    return false;
  }
  return strings_run.section_scanned;
}

bool strings_scan_file(const char *name) {
  struct stat status;
  if (stat(name, &status) != 0) {
    int error_number = errno;
    if (error_number == ENOENT)
      tool_nonfatal("'%s': No such file", name);
    else
      tool_nonfatal("Warning: could not locate '%s'.  reason: %s", name, error_text(error_number));
    return false;
  }
  if (strings_run.data_sections_only && strings_scan_object_sections(name)) return true;
  // A FIFO is scanned as a stream, but not waited on when it has no writer.
  std::FILE *stream = fopen_without_waiting(name, "rb");
  if (stream == nullptr) {
    report_system_error(name, errno);
    return false;
  }
  bool ok = scan_and_print_strings(name, stream, 0, 0, nullptr);
  if (!ok) report_system_error(name, errno);
  if (std::fclose(stream) != 0) {
    report_system_error(name, errno);
    return false;
  }
  return ok;
}
