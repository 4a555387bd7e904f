// One named file: an object, or an archive with its symbol map and members.
#include <cstdio>
#include <cstdlib>

#include "quarrix/symtell/symtell.h"
#include "quarrix/tools/tool_helpers.h"
#include "zob/zob_archive.h"

// Recognizes one named file as an archive or an object and sends each object's symbols to
// list_object_file_symbols. Archives are tried first, and list_archive then recognizes each member
// as an object on its own. An unrecognized format is reported and the walk goes on, while damage
// goes through symtell_library_fatal. Descriptors sit in held_file so that an unwinding fatal hook
// closes them, and each close also makes the line number tables forget their owner.
symtell_settings symtell;
void (*symtell_fatal_hook)() = nullptr;

// Callers rely on this not returning: some would go on to use a null pointer. A hook therefore has
// to leave by unwinding, and one that returns meets the abort.
void symtell_library_fatal(const char *text) {
  if (symtell_fatal_hook == nullptr) tool_library_fatal(text);
  tool_library_error(text);
  symtell_fatal_hook();
  std::abort();
}

namespace {

// Closes a descriptor the listing still holds when a fatal hook unwinds;
// the normal path closes it itself and checks the result.
struct held_file {
  zob *file = nullptr;
  held_file() = default;
  explicit held_file(zob *z) : file(z) {}
  held_file(const held_file &) = delete;
  held_file &operator=(const held_file &) = delete;
  ~held_file() {
    if (file != nullptr) zob_close(file);
    forget_line_number_owners();
  }
  zob *release() {
    zob *z = file;
    file = nullptr;
    return z;
  }
};

void close_member(held_file *member) {
  if (member->file == nullptr) return;
  zob_close(member->release());
  forget_line_number_owners();
}

void report_unrecognized(const char *name, char **matching) {
  tool_library_error(name);
  if (zob_get_error() == zob_err_ambiguous && matching != nullptr)
    tool_list_matching_formats(matching);
  std::free(matching);
}

void print_archive_map(zob *archive) {
  zob_symbol_map_entry *entry = nullptr;
  // Starting from -1 gives the first entry. A negative answer here means there is no entry, and
  // then even the heading is left out.
  int64_t index = zob_archive_next_map_entry(archive, -1, &entry);
  if (index < 0) return;
  std::puts("\nArchive index:");
  for (; index >= 0; index = zob_archive_next_map_entry(archive, index, &entry)) {
    zob *member = archive->target->member_by_index(archive, static_cast<uint64_t>(index));
    // The damage is in the archive: named as the members' walk names it.
    if (member == nullptr) symtell_library_fatal(archive->filename);
    if (entry->name != nullptr) {
      print_symbol_name("%s", entry->name, member);
      std::printf(" in %s\n", member->filename != nullptr ? member->filename : "");
    }
  }
}

void list_member(zob *archive, zob *member) {
  char **matching = nullptr;
  if (zob_recognize_with_matches(member, zob_format_object, &matching)) {
    std::free(matching);
    set_print_width(member);
    symtell.format->print_member_name(archive->filename, member->filename);
    list_object_file_symbols(member, archive);
    return;
  }
  report_unrecognized(member->filename, matching);
}

void list_archive(zob *archive) {
  symtell.format->print_archive_name(archive->filename);
  if (symtell.print_armap) print_archive_map(archive);

  // The member listed last stays open because the next one is found from it. With members A and B,
  // A is closed only after B is listed, and B after the loop.
  held_file previous;
  for (;;) {
    // Cleared so that the test after the loop sees this step's error and not one left by listing a
    // member.
    zob_set_error(zob_err_ok);
    held_file current(zob_archive_next_member(archive, previous.file));
    if (current.file == nullptr) break;
    list_member(archive, current.file);
    close_member(&previous);
    previous.file = current.release();
  }
  if (zob_get_error() != zob_err_no_more_members) symtell_library_fatal(archive->filename);
  close_member(&previous);
}

}  // namespace

bool list_symbols_in_file(const char *name) {
  if (tool_file_size(name) < 1) return false;
  held_file file(zob_open_read(name, symtell.target));
  if (file.file == nullptr) {
    tool_library_error(name);
    return false;
  }
  if (symtell.line_numbers) file.file->flags |= ZOB_DECOMPRESS;

  bool listed = true;
  char **matching = nullptr;
  if (zob_recognize(file.file, zob_format_archive)) {
    list_archive(file.file);
  } else if (zob_recognize_with_matches(file.file, zob_format_object, &matching)) {
    std::free(matching);
    set_print_width(file.file);
    symtell.format->print_object_name(name);
    list_object_file_symbols(file.file, nullptr);
  } else {
    report_unrecognized(name, matching);
    listed = false;
  }
  // Released first, so a fatal exit after a failed close cannot close it twice.
  bool closed = zob_close(file.release());
  forget_line_number_owners();
  if (!closed) symtell_library_fatal(name);
  return listed;
}
