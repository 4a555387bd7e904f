// Exports taken from input objects: their ".drectve" "-export:" directives,
// or every global defined symbol with --export-all-symbols.
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarrix/impforge/impforge.h"
#include "quarrix/tools/tool_helpers.h"

namespace {

// Finds the exports that input objects ask for and passes each to def_add_export. scan_input_file
// opens a file and, for an archive, walks its members; each object goes to scan_object_exports,
// which reads either the directives or the symbol table, depending on impforge.export_all_symbols.
// Both ways also offer the name to add_stdcall_alias, which acts only when that option is on and
// the name has an '@'.
constexpr char export_directive[] = "-export:";
constexpr size_t export_directive_length = sizeof export_directive - 1;

// A second export without the part from the '@' on, for stdcall names.
void add_stdcall_alias(const std::string &name) {
  if (!impforge.add_stdcall_alias || name.find('@') == std::string::npos) return;
  // A leading '@' has to go first, or the cut below would find it at position 0 and leave nothing.
  // Both "foo@8" and "@foo@8" become "foo".
  std::string plain = name[0] == '@' ? name.substr(1) : name;
  plain = plain.substr(0, plain.find('@'));
  def_add_export(plain.c_str(), name.c_str(), -1, 0, 0, 0, 0, nullptr);
}

// strchr also matches the string's terminator, so without the test for 0 a zero byte would count
// as a member of every set.
bool is_one_of(uint8_t c, const char *set) { return c != 0 && std::strchr(set, c) != nullptr; }

// The section is raw bytes with no terminator, so each step is bounded by size. Text that isn't an
// export directive is passed over byte by byte. For example, "-export:foo,data" adds foo as data,
// and "-export:foo" adds it as code.
void scan_directives(const uint8_t *bytes, size_t size) {
  size_t p = 0;
  while (p < size) {
    if (bytes[p] != '-' || size - p < export_directive_length ||
        std::memcmp(bytes + p, export_directive, export_directive_length) != 0) {
      p++;
      continue;
    }
    p += export_directive_length;
    size_t start = p;
    size_t end;
    // Quotes let a name hold spaces, commas and dashes, which would end a bare one. Without a
    // closing quote the name runs to the end of the section.
    if (p < size && bytes[p] == '"') {
      start = ++p;
      while (p < size && bytes[p] != '"') p++;
      end = p;
      if (p < size) p++;
    } else {
      while (p < size && !is_one_of(bytes[p], ", -")) p++;
      end = p;
    }
    int data = 0;
    if (p < size && bytes[p] == ',') {
      size_t tag = ++p;
      while (p < size && !is_one_of(bytes[p], " -")) p++;
      // The length test comes first so that memcmp stays inside the section.
      data = p - tag >= 4 && std::memcmp(bytes + tag, "data", 4) == 0;
    }
    std::string name(reinterpret_cast<const char *>(bytes + start), end - start);
    def_add_export(name.c_str(), nullptr, -1, 0, 0, data, 0, nullptr);
    add_stdcall_alias(name);
  }
}

void scan_drectve(zob *object) {
  zob_section *section = zob_section_by_name(object, ".drectve");
  // Having no directives is normal for an object, so this is not reported.
  if (section == nullptr) return;
  // A member's stream may not know its size (0): the contents read is
  // checked then.
  uint64_t file_size = zob_file_size(object);
  if (file_size != 0 && section->size > file_size) {
    tool_nonfatal("%s: section %s is larger than the file", object->filename, ".drectve");
    return;
  }
  uint8_t *contents = nullptr;
  if (section->size != 0 && !zob_section_load_contents(object, section, &contents)) {
    tool_library_error(object->filename);
    return;
  }
  builder_note("Sucking in info from %s section in %s", ".drectve", object->filename);
  scan_directives(contents, contents != nullptr ? section->size : 0);
  std::free(contents);
}

bool is_excluded(const char *name) {
  for (text_list_node *n = impforge.excludes; n != nullptr; n = n->next)
    if (std::strcmp(n->text, name) == 0) return true;
  return false;
}

void scan_global_symbols(zob *object) {
  // An object with an import lookup table comes from an import library; exporting its symbols
  // would offer another DLL's functions as this one's.
  if (zob_section_by_name(object, ".idata$4") != nullptr) return;
  if ((object->flags & HAS_SYMS) == 0) {
    tool_nonfatal("%s: no symbols", object->filename);
    return;
  }
  void *block = nullptr;
  uint32_t entry_size = 0;
  // The symbols come as a packed block of entry_size bytes each, which this function has to free.
  int64_t count = object->target->read_mini_symbols(object, false, &block, &entry_size);
  if (count < 0) tool_library_fatal(object->filename);
  if (count == 0) {
    std::free(block);
    tool_nonfatal("%s: no symbols", object->filename);
    return;
  }
  // One scratch symbol serves the whole loop, so what a symbol points to is only used within its
  // own turn.
  zob_symbol *scratch = object->target->new_symbol(object);
  if (scratch == nullptr) tool_library_fatal(object->filename);
  char leading = object->target->symbol_leading_char;
  const auto *entries = static_cast<const uint8_t *>(block);
  for (int64_t i = 0; i < count; i++) {
    zob_symbol *symbol = object->target->mini_symbol_to_symbol(
        object, false, entries + static_cast<size_t>(i) * entry_size, scratch);
    if (symbol == nullptr) tool_library_fatal(object->filename);
    // Common symbols count too: they are uninitialised globals and may carry neither flag.
    bool wanted = (symbol->flags & (SYM_GLOBAL | SYM_WEAK)) != 0 ||
                  (symbol->section != nullptr && (symbol->section->flags & SEC_COMMON_SYMBOLS) != 0);
    if (!wanted || symbol->section == &zob_und_section || is_excluded(symbol->name)) continue;
    const char *name = symbol->name;
    // Drops the one prefix character the target puts before C names, so the export has the
    // source-level name.
    if (leading != 0 && name[0] == leading) name++;
    std::string copy = name;
    // Whatever isn't marked as a function is exported as data.
    def_add_export(copy.c_str(), nullptr, -1, 0, 0, (symbol->flags & SYM_FUNCTION) == 0, 0, nullptr);
    add_stdcall_alias(copy);
  }
  std::free(block);
}

}  // namespace

void scan_object_exports(zob *object) {
  if (impforge.export_all_symbols)
    scan_global_symbols(object);
  else
    scan_drectve(object);
  builder_note("Done reading %s", object->filename);
}

void scan_input_file(const char *name) {
  zob *file = zob_open_read(name, nullptr);
  if (file == nullptr)
    tool_fatal("Unable to open object file: %s: %s", name, zob_error_message(zob_get_error()));
  builder_note("Scanning object file %s", name);
  if (zob_recognize(file, zob_format_archive)) {
    zob *previous = nullptr;
    for (;;) {
      zob *member = zob_archive_next_member(file, previous);
      // The previous member is closed only after the next one is found, since the search starts
      // from it. The last member is closed in the turn that finds no more.
      if (previous != nullptr) zob_close(previous);
      previous = member;
      if (member == nullptr) break;
      if (zob_recognize(member, zob_format_object)) scan_object_exports(member);
    }
  } else if (zob_recognize(file, zob_format_object)) {
    scan_object_exports(file);
  }
  zob_close(file);
}
