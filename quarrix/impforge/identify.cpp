// Identify mode: the DLL name an import library refers to, from its
// members' ".idata$7" (this program's style) or ".idata$6" sections (the
// style whose members define "__NULL_IMPORT_DESCRIPTOR").
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quarrix/impforge/impforge.h"
#include "quarrix/tools/tool_helpers.h"

namespace {

// Walks an import library twice and prints the DLL names its members carry. The first walk only
// settles which of two section layouts the library uses, and the second collects names by that
// choice; both share one identify_state. The order matters because the member that reveals the
// layout may stand anywhere in the archive, so no section can be judged until the first walk is
// over. A library that yields no name ends the run with an error.
struct identify_state {
  bool other_style = false;
  std::vector<std::string> names;
};

bool identify_null_descriptor_probe(zob *member) {
  int64_t size = member->target->symbol_table_size(member);
  if (size <= 0) return false;
  // The size is in bytes: 24 bytes of 8-byte pointers give 3 slots plus one spare. The loop below
  // also stops at the table's end, whatever count is reported.
  std::vector<zob_symbol *> table(static_cast<size_t>(size) / sizeof(zob_symbol *) + 1);
  int64_t count = member->target->fill_symbol_table(member, table.data());
  if (count < 0) return false;
  for (int64_t i = 0; i < count && static_cast<size_t>(i) < table.size(); i++) {
    zob_symbol *s = table[static_cast<size_t>(i)];
    if (s != nullptr && s->name != nullptr &&
        std::strncmp(s->name, "__NULL_IMPORT_DESCRIPTOR", 24) == 0)
      return true;
  }
  return false;
}

bool is_printable(uint8_t c) { return c >= 0x20 && c < 0x7f; }

void identify_take_section(zob *member, zob_section *section, identify_state *state) {
  if ((section->flags & SEC_CONTENTS) == 0 || section->size == 0) return;
  bool own = std::strcmp(section->name, ".idata$7") == 0 && section->reloc_count == 0;
  bool other = std::strcmp(section->name, ".idata$6") == 0 && (section->flags & SEC_DATA) != 0;
  if (!(state->other_style ? other : own)) return;
  uint8_t *contents = nullptr;
  if (!zob_section_load_contents(member, section, &contents)) {
    tool_library_error(member->filename);
    return;
  }
  // The contents need not end in a NUL, so the copy is bounded by the section size and then cut at
  // the first NUL: "foo.dll" with two padding NULs goes from 9 characters to 7.
  std::string text(reinterpret_cast<const char *>(contents), section->size);
  std::free(contents);
  text = text.c_str();
  auto first = static_cast<uint8_t>(text.size() > 0 ? text[0] : 0);
  auto second = static_cast<uint8_t>(text.size() > 1 ? text[1] : 0);
  // Sections that open with binary data are passed over: one starting with the bytes 05 00 fails
  // on its first byte. The second byte is excused only when the section is a single byte long.
  if (first != 0 && is_printable(first) && (section->size == 1 || is_printable(second)))
    state->names.push_back(text);
}

zob *open_library(const char *name) {
  zob *file = zob_open_read(name, nullptr);
  if (file == nullptr)
    tool_fatal("Can't open .lib file: %s: %s", name, zob_error_message(zob_get_error()));
  return file;
}

// Calls visit on every object member; members that are not objects are
// reported and skipped.
template <typename visitor>
void identify_walk_members(zob *library, visitor visit) {
  zob *previous = nullptr;
  for (;;) {
    // Cleared before each step, so that after the loop the error tells why the last step gave no
    // member: the normal end or a real failure.
    zob_set_error(zob_err_ok);
    zob *member = zob_archive_next_member(library, previous);
    // The previous member is closed only now because finding the next one needs it.
    if (previous != nullptr) zob_close(previous);
    previous = member;
    if (member == nullptr) break;
    if (zob_recognize(member, zob_format_object))
      visit(member);
    else
      tool_library_error(member->filename);
  }
  if (zob_get_error() != zob_err_no_more_members) tool_library_fatal(library->filename);
}

}  // namespace

void identify_dll_for_implib() {
  const char *name = impforge.identify_name;
  identify_state state;
  zob *library = open_library(name);
  if (!zob_recognize(library, zob_format_archive)) {
    if (!zob_close(library)) tool_library_fatal(name);
    tool_fatal("%s is not a library", name);
  }
  identify_walk_members(library, [&](zob *member) {
    if (identify_null_descriptor_probe(member)) state.other_style = true;
  });
  if (!zob_close(library)) tool_library_fatal(name);

  library = open_library(name);
  if (!zob_recognize(library, zob_format_archive)) tool_library_fatal(name);
  identify_walk_members(library, [&](zob *member) {
    for (zob_section *s = member->sections; s != nullptr; s = s->next)
      identify_take_section(member, s, &state);
  });
  if (!zob_close(library)) tool_library_fatal(name);

  if (state.names.empty())
    tool_fatal("Unable to determine dll name for `%s' (not an import library?)", name);
  // Names are not merged, so one DLL named by two members counts as two here.
  if (impforge.identify_strict && state.names.size() > 1)
    tool_fatal("Import library `%s' specifies two or more dlls", name);
  for (const std::string &dll : state.names) std::printf("%s\n", dll.c_str());
}
