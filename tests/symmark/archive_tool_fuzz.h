// What the index and archive-tool targets share: a mutated archive as the
// file lib.a in the scratch folder, a run of one operation on it from a
// folder of its own (where extraction writes), and the checks after it.  A
// fatal message ends only this input, as the program's exit would, with the
// program's exit handlers run; then the archive must hold its old bytes.  A
// run that rewrote the archive must leave one that reads back whole, and
// nothing but the archive, the files named and the work folder may be left
// in the scratch folder.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "quarrix/symmark/symmark.h"
#include "quarrix/tools/tool_helpers.h"
#include "tests/support/fuzz_input.h"
#include "tests/support/read_back.h"
#include "utility/file_names.h"

namespace archive_tool_fuzz {

inline std::jmp_buf fatal_return;

[[noreturn]] inline void leave_input() {
  run_exit_handlers();
  std::longjmp(fatal_return, 1);
}

// The archive and the files an operation may name, as the run sees them
// from its work folder.
inline const char *const archive_name = "../lib.a";
inline const char *const file_names[] = {"../a.o", "../b.o"};

inline std::string read_file(const char *path) {
  std::string bytes;
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return bytes;
  char block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
  std::fclose(f);
  return bytes;
}

inline bool write_file(const char *path, std::string_view bytes) {
  FILE *f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline std::set<std::string> names_in(const char *folder) {
  std::set<std::string> names;
  DIR *dir = opendir(folder);
  if (dir == nullptr) return names;
  while (dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

// Empties the work folder (files only: the run makes no folders there).
inline void empty_work_folder() {
  for (const std::string &name : names_in(".")) unlink(name.c_str());
}

// Once per process: the program's name and exit handler, output dropped,
// the work folder made and entered.  False when the folder cannot be used.
inline bool start(const char *program) {
  static bool ready = [program] {
    if (!fuzz_input::started_as(&tool_program_name, program)) return false;
    register_exit_handler(remove_partial_output);
    exit_cleanup_hook = leave_input;
    const char *work = fuzz_input::scratch_path("work");
    return work != nullptr && mkdir(work, 0700) == 0 && chdir(work) == 0;
  }();
  return ready;
}

inline ino_t inode_of(const char *path) {
  struct stat sb;
  return stat(path, &sb) == 0 ? sb.st_ino : 0;
}

// Writes the archive and the member files, runs `operation` with standard
// error quiet, then checks what the run left.  `operation` answers the
// archive it opened, or null: unless the run wrote a new archive in its
// place, which closed it, it is closed here, as the program's exit would.
template <typename Operation>
void run(std::string_view archive, std::string_view member, bool alters, Operation operation) {
  std::string original(archive);
  if (!write_file(archive_name, archive)) return;
  for (const char *name : file_names)
    if (!write_file(name, member)) return;
  archive_tool = archive_tool_state{};
  archive_cleanup = archive_cleanup_state{};
  extraction_status = 0;
  archive_tool.alters = alters;

  ino_t before = inode_of(archive_name);
  bool fatal = false;
  {
    fuzz_input::quiet_stderr quiet;
    fuzz_input::kept_blocks blocks;
    if (setjmp(fatal_return) == 0) {
      zob *opened = operation();
      if (opened != nullptr && inode_of(archive_name) == before) zob_close(opened);
      close_member_files();
      blocks.forget();
    } else {
      fatal = true;
      fuzz_input::after_fatal_message(&blocks);
      close_member_files();
    }
  }
  std::string now = read_file(archive_name);
  if (fatal && now != original)
    fuzz_input::report_finding("archive tool", "a failed run changed the archive");
  if (!fatal && now != original)
    fuzz_input::require_read_back("rewritten archive", [] {
      return read_back::check_file(archive_name, nullptr, read_back::members::kept);
    });
  std::set<std::string> wanted = {"lib.a", "a.o", "b.o", "work"};
  for (const std::string &name : names_in(".."))
    if (wanted.count(name) == 0)
      fuzz_input::report_finding("archive tool", "left " + name + " beside the archive");
  empty_work_folder();
}

}  // namespace archive_tool_fuzz
