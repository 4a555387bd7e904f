/*
 * Catches the library's assertion reports and gives tests an ELF output to build pieces in. A
 * capture installs a handler for its lifetime, and the handler adds reports to the active one. An
 * output opens a scratch file and lends its own name pool to the descriptor, taking it back before
 * closing and destroying it last.
 */
#include "output_fixtures.h"

namespace outtest {

namespace {

assert_capture *active = nullptr;
zob_assert_handler previous = nullptr;

void record(const char *, const char *, const char *file, int line) {
  if (active != nullptr) active->reports.emplace_back(file, line);
}

}  // namespace

assert_capture::assert_capture() {
  // Captures must not overlap, since there is one active pointer and one saved handler.
  active = this;
  previous = zob_set_assert_handler(record);
}

assert_capture::~assert_capture() {
  zob_set_assert_handler(previous);
  active = nullptr;
}

bool assert_capture::has(const std::string &unit, int line) const {
  for (const auto &r : reports)
    if (r.first == unit && r.second == line) return true;
  return false;
}

output::output(const char *target) : path(dir.file("out.o")) {
  z = zob_open_write(path.c_str(), target);
  if (z == nullptr || !zob_set_format(z, zob_format_object)) return;
  pool = _zob_elf_strpool_create();
  zob_elf_info(z)->output->section_name_pool = pool;
}

output::~output() {
  if (z != nullptr) {
    if (zob_elf_info(z) != nullptr && zob_elf_info(z)->output != nullptr)
      zob_elf_info(z)->output->section_name_pool = nullptr;
    // The tests build pieces of an output, not a whole one to write.
    z->direction = zob_dir_read;
    zob_close(z);
  }
  _zob_elf_strpool_destroy(pool);
}

std::string output::written() const {
  zob_flush(z);
  return testsupport::read_file(path);
}

}  // namespace outtest
