// The commands of librarian scripts.  One output archive at a time is
// written to "tmp-" + its name beside it until SAVE puts it in place.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarrix/file_replace/file_replace.h"
#include "quarrix/symmark/mri_script.h"
#include "quarrix/symmark/symmark.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

bool mri_interactive = false;

namespace {

struct mri_output_state {
  zob *archive = nullptr;        // open for writing under the temporary name
  char *final_name = nullptr;
  char *temporary_name = nullptr;
};

mri_output_state mri_output;
// Archives whose members the output may hold, and the modules added; they
// stay open until the end.
std::vector<zob *> mri_input_archives;
std::vector<zob *> &mri_modules = *new std::vector<zob *>;

void mri_error(const char *format, const char *name) {
  std::fflush(stdout);
  std::fprintf(stderr, format, tool_program_name, name);
}

// The output goes without being written, and its temporary file with it.
void drop_output() {
  if (mri_output.archive != nullptr) {
    zob_close_keep_contents(mri_output.archive);
    unlink_regular_file(mri_output.temporary_name);
    tool_forget_made(mri_output.temporary_name);
  }
  mri_output.archive = nullptr;
  archive_cleanup = archive_cleanup_state{};
}

bool have_output(const char *message) {
  if (mri_output.archive != nullptr) return true;
  std::fflush(stdout);
  std::fprintf(stderr, message, tool_program_name);
  mri_exit_unless_interactive();
  return false;
}

char *temporary_name_for(const char *name) {
  const char *slash = std::strrchr(name, '/');
  const char *base = slash != nullptr ? slash + 1 : name;
  size_t directory = static_cast<size_t>(base - name);
  size_t size = directory + 4 + std::strlen(base) + 1;
  auto *text = static_cast<char *>(malloc_or_exit(size));
  std::snprintf(text, size, "%.*stmp-%s", static_cast<int>(directory), name, base);
  return text;
}

bool names_equal(const zob *member, const char *name) {
  return member->filename != nullptr && path_compare(member->filename, name) == 0;
}

// Opened on a copy of the name, which the descriptor keeps.
zob *open_module(const char *name) {
  char *kept = strdup_or_exit(name);
  zob *z = zob_open_read(kept, nullptr);
  if (z == nullptr) {
    std::free(kept);
    mri_error("%s: can't open file %s\n", name);
    mri_exit_unless_interactive();
    return nullptr;
  }
  mri_modules.push_back(z);
  return z;
}

void put_in_front(zob *member) {
  member->next_in_archive = mri_output.archive->archive_first;
  mri_output.archive->archive_first = member;
}

// `link` is the link in the library's chain that leads to the member, or
// null when the member stays linked there.
void mri_append_member(zob *member, zob **link) {
  if (link != nullptr) *link = member->next_in_archive;
  put_in_front(member);
}

void mri_print_member_to(FILE *stream, zob *member) {
  tool_print_member_description(stream, member, archive_tool.verbose);
}

FILE *directory_stream = nullptr;

void mri_print_member(zob *member, zob **) { mri_print_member_to(directory_stream, member); }

void mri_for_each_listed_member(zob *archive, void (*action)(zob *member, zob **link),
                                mri_name_list *names) {
  if (names == nullptr) {
    for (zob *member = archive->archive_first; member != nullptr;) {
      zob *next = member->next_in_archive;
      action(member, nullptr);
      member = next;
    }
    return;
  }
  for (; names != nullptr; names = names->next) {
    bool found = false;
    zob **link = &archive->archive_first;
    for (zob *member = *link; member != nullptr;) {
      zob *next = member->next_in_archive;
      if (names_equal(member, names->name)) {
        found = true;
        action(member, link);
      }
      // A member the action took away is nobody's predecessor.
      if (*link == member) link = &member->next_in_archive;
      member = next;
    }
    if (!found) {
      std::fflush(stdout);
      std::fprintf(stderr, "No entry %s in archive.\n", names->name);
    }
  }
}

bool take_input_members(const char *name) {
  char *kept = strdup_or_exit(name);
  zob *input = zob_open_read(kept, nullptr);
  if (input == nullptr) {
    std::free(kept);
    mri_error("%s: Can't open input archive %s\n", name);
    return false;
  }
  if (!zob_recognize(input, zob_format_archive)) {
    mri_error("%s: file %s is not an archive\n", name);
    zob_close(input);
    std::free(kept);
    return false;
  }
  mri_input_archives.push_back(input);
  zob **link = &mri_output.archive->archive_first;
  for (zob *member = zob_archive_next_member(input, nullptr); member != nullptr;
       member = zob_archive_next_member(input, member)) {
    *link = member;
    link = &member->next_in_archive;
  }
  *link = nullptr;
  // A member that cannot be read would go missing from the saved archive.
  if (zob_get_error() != zob_err_no_more_members) {
    tool_library_error(name);
    return false;
  }
  return true;
}

void mri_cmd_open(const char *name, bool create) {
  drop_output();
  std::free(mri_output.final_name);
  std::free(mri_output.temporary_name);
  mri_output.final_name = strdup_or_exit(name);
  mri_output.temporary_name = temporary_name_for(name);
  tool_note_made(mri_output.temporary_name);
  zob *output = zob_open_write(mri_output.temporary_name, nullptr);
  if (output == nullptr) {
    mri_error("%s: Can't open output archive %s\n", mri_output.temporary_name);
    mri_exit_unless_interactive();
    return;
  }
  mri_output.archive = output;
  archive_cleanup.file_name = mri_output.temporary_name;
  archive_cleanup.descriptor = output;
  zob_set_format(output, zob_format_archive);
  output->archive_first = nullptr;
  // A failed OPEN leaves no output, so a later SAVE writes nothing.
  if (!create && !take_input_members(name)) {
    drop_output();
    mri_exit_unless_interactive();
    return;
  }
  output->has_symbol_map = true;
  output->is_thin_archive = false;
}

void mri_cmd_addlib(const char *name, mri_name_list *list) {
  if (!have_output("%s: no output archive specified yet\n")) return;
  zob *library = open_archive_for_update(strdup_or_exit(name), nullptr);
  if (library == nullptr) return;
  mri_input_archives.push_back(library);
  mri_for_each_listed_member(library, mri_append_member, list);
}

void mri_cmd_addmod(mri_name_list *list) {
  if (!have_output("%s: no open output archive\n")) return;
  for (; list != nullptr; list = list->next) {
    zob *module = open_module(list->name);
    if (module != nullptr) put_in_front(module);
  }
}

void mri_cmd_clear() {
  if (mri_output.archive != nullptr) mri_output.archive->archive_first = nullptr;
}

void mri_cmd_delete(mri_name_list *list) {
  if (!have_output("%s: no open output archive\n")) return;
  for (; list != nullptr; list = list->next) {
    bool found = false;
    for (zob **link = &mri_output.archive->archive_first; *link != nullptr;) {
      if (names_equal(*link, list->name)) {
        *link = (*link)->next_in_archive;
        found = true;
      } else {
        link = &(*link)->next_in_archive;
      }
    }
    if (!found) {
      mri_error("%s: can't find module file %s\n", list->name);
      mri_exit_unless_interactive();
    }
  }
}

void mri_cmd_directory(const char *archive_name, mri_name_list *list, const char *output) {
  char *kept_name = strdup_or_exit(archive_name);
  zob *archive = open_archive_for_update(kept_name, nullptr);
  if (archive == nullptr) {
    std::free(kept_name);
    return;
  }
  directory_stream = stdout;
  if (output != nullptr) {
    directory_stream = std::fopen(output, "w");
    if (directory_stream == nullptr) {
      std::fflush(stdout);
      std::fprintf(stderr, "Can't open file %s\n", output);
      directory_stream = stdout;
    }
  }
  mri_for_each_listed_member(archive, mri_print_member, list);
  zob_close(archive);
  std::free(kept_name);
  if (directory_stream != stdout) std::fclose(directory_stream);
  directory_stream = nullptr;
}

void mri_cmd_extract(mri_name_list *list) {
  if (!have_output("%s: no open archive\n")) return;
  for (; list != nullptr; list = list->next) {
    zob *member = mri_output.archive->archive_first;
    while (member != nullptr && !names_equal(member, list->name)) member = member->next_in_archive;
    if (member == nullptr) {
      mri_error("%s: can't find module file %s\n", list->name);
      continue;
    }
    // Extraction takes over the clean-up record while its file is written.
    archive_cleanup_state saved = archive_cleanup;
    extract_member_file(member);
    archive_cleanup = saved;
  }
}

void mri_cmd_list() {
  if (!have_output("%s: no open output archive\n")) return;
  archive_tool.verbose = true;
  std::printf("Current open archive is %s\n", mri_output.temporary_name);
  for (zob *member = mri_output.archive->archive_first; member != nullptr;
       member = member->next_in_archive)
    mri_print_member_to(stdout, member);
}

void mri_cmd_replace(mri_name_list *list) {
  if (!have_output("%s: no open output archive\n")) return;
  for (; list != nullptr; list = list->next) {
    bool found = false;
    // Each old member of the name gets a new one of its own, neighbours too.
    for (zob **link = &mri_output.archive->archive_first; *link != nullptr;
         link = &(*link)->next_in_archive) {
      if (!names_equal(*link, list->name)) continue;
      found = true;
      zob *module = open_module(list->name);
      if (module == nullptr) continue;
      module->next_in_archive = (*link)->next_in_archive;
      *link = module;
    }
    if (found) continue;
    mri_error("%s: can't find module file %s\n", list->name);
    zob *module = open_module(list->name);
    if (module == nullptr) continue;
    zob **end = &mri_output.archive->archive_first;
    while (*end != nullptr) end = &(*end)->next_in_archive;
    module->next_in_archive = nullptr;
    *end = module;
  }
}

void mri_cmd_save() {
  if (!have_output("%s: no open output archive\n")) return;
  zob *output = mri_output.archive;
  // A failed close may have freed the descriptor: only the name is left to clean.
  mri_output.archive = nullptr;
  archive_cleanup.descriptor = nullptr;
  if (!zob_close(output)) {
    tool_library_error(mri_output.temporary_name);
    unlink_regular_file(mri_output.temporary_name);
    tool_forget_made(mri_output.temporary_name);
    archive_cleanup = archive_cleanup_state{};
    mri_exit_unless_interactive();
    return;
  }
  archive_cleanup = archive_cleanup_state{};
  if (replace_output_file(mri_output.temporary_name, mri_output.final_name, false) != 0)
    mri_exit_unless_interactive();
}

void mri_cmd_end() { drop_output(); }

void mri_cmd_verbose() { archive_tool.verbose = !archive_tool.verbose; }

void mri_show_prompt() {
  if (!mri_interactive) return;
  std::printf("PACKLE >");
  std::fflush(stdout);
}

// A script with a character it cannot mean ends as a command error does, so
// that nothing is saved from a script read otherwise than it was written.
void mri_stray_character(int line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: Syntax error in archive script, line %d\n", tool_program_name, line);
  mri_exit_unless_interactive();
}

// Outside a session, a script the grammar refuses would save something other
// than it says: the run ends as at a command error.
void mri_syntax_error(int line) {
  if (mri_interactive) {
    std::printf("Syntax error in archive script, line %d\n", line);
    return;
  }
  mri_stray_character(line);
}

}  // namespace

const mri_command_ops mri_commands = {
    mri_cmd_open,    mri_cmd_addlib,  mri_cmd_addmod, mri_cmd_clear,   mri_cmd_delete,
    mri_cmd_directory, mri_cmd_extract, mri_cmd_list, mri_cmd_replace, mri_cmd_save,
    mri_cmd_end,     mri_cmd_verbose, mri_show_prompt, mri_stray_character,
    mri_syntax_error,
};

void mri_exit_unless_interactive() {
  if (!mri_interactive) exit_with_cleanup(9);
}

int mri_script_parse() { return mri_script_parse_with(&mri_commands); }
