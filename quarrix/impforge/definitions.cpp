// The run's shared helpers and the actions of the module-definition file:
// names, directives, descriptions, exports and imports.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarrix/impforge/impforge.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

// Holds the run's single shared state and turns the statements of a module-definition file into
// entries on its lists. The def_ functions copy the strings they store, so the parser keeps its
// own text. Exports, directives, descriptions and excludes are pushed at the head and sit newest
// first, while import modules and their entries keep file order. Temporary files are tracked apart
// from that state, in a small table keyed by format string. reset_definitions frees the lists and
// restarts the counters so that another file can be read.
impforge_state impforge;

void builder_note(const char *format, ...) {
  if (!impforge.verbose) return;
  va_list args;
  va_start(args, format);
  tool_vreport(format, args);
  va_end(args);
}

const char *machine_symbol_prefix(int machine, const char *name) {
  switch (machine) {
    case 1:
    case 11:
      // A name starting with '?' already carries its full decoration. Any nonzero
      // leading_underscore, not just 1, asks for the underscore.
      if (name[0] == '?' || impforge.leading_underscore == 0) return "";
      return "_";
    default:
      if (machine < 0 || machine >= IMPFORGE_MACHINE_COUNT)
        tool_fatal("Internal error: Unknown machine type: %d", machine);
      return "";
  }
}

// Returns a fresh copy that the caller frees. The underscore is added before the '@' handling, so
// with both options on "Foo@12" becomes "_Foo@12" and then "_Foo".
char *export_table_name(const char *name) {
  std::string text = name;
  if (name[0] != '@' &&
      (impforge.add_underscore || (impforge.add_stdcall_underscore && std::strchr(name, '@'))))
    text = "_" + text;
  if (impforge.kill_at) {
    // A leading '@' is a prefix, not the start of a size suffix, so the cut must fall after it.
    // "@Fast@8" is cut to "@Fast" and then loses its first character, leaving "Fast"; "Foo@bar"
    // stays whole because no digit follows the '@'.
    size_t start = text[0] == '@' ? 1 : 0;
    size_t at = text.rfind('@');
    if (at != std::string::npos && at >= start && at + 1 < text.size() &&
        text[at + 1] >= '0' && text[at + 1] <= '9')
      text.resize(at);
    text.erase(0, start);
  }
  return strdup_or_exit(text.c_str());
}

// The machine prefix goes in front of the whole label here, whereas imp_symbol_name puts it
// between prefix and name. With an underscore in force, "__imp_" and "Foo" give "___imp_Foo" here
// and "__imp__Foo" there.
char *prefixed_label(const char *prefix, const char *name) {
  std::string text = machine_symbol_prefix(impforge.machine, name);
  return strdup_or_exit((text + prefix + name).c_str());
}

char *imp_symbol_name(const char *prefix, const char *name) {
  std::string text = prefix;
  if (name[0] != '@') text += machine_symbol_prefix(impforge.machine, name);
  return strdup_or_exit((text + name).c_str());
}

namespace {

// One row per format string. The format pointer is stored without a copy, so it must outlive the
// table, as a string literal does.
struct kept_name {
  const char *format;
  // Owned by the row, and null until a name is first asked for or created.
  char *name;
  bool created;  // made by create_temp_file and not removed yet
};
kept_name kept_names[8];

// Formats are matched by their text, so equal literals at different addresses share a row. Rows
// fill from the front and are not given back, so the first empty one proves the format is new. A
// ninth distinct format aborts.
kept_name &kept_slot(const char *format) {
  for (kept_name &k : kept_names) {
    if (k.format != nullptr && std::strcmp(k.format, format) == 0) return k;
    if (k.format == nullptr) {
      k.format = format;
      return k;
    }
  }
  abort();
}

char *formatted_name(const char *format, const char *prefix) {
  // The two characters of "%s" are counted although they get replaced, so the buffer has room to
  // spare: "%sc.s" with "dab" reserves 9 bytes and uses 7. This holds for formats with a single
  // "%s".
  size_t size = std::strlen(format) + std::strlen(prefix) + 1;
  auto *name = static_cast<char *>(malloc_or_exit(size));
  std::snprintf(name, size, format, prefix);
  return name;
}

const char *run_temp_prefix() { return impforge.temp_prefix != nullptr ? impforge.temp_prefix : ""; }

}  // namespace

// The table keeps ownership of the result. Once create_temp_file has succeeded, this gives the
// name it settled on, number included; asked before that, it gives the plain unnumbered name
// without making a file.
const char *temp_file_name(const char *format) {
  kept_name &k = kept_slot(format);
  if (k.name == nullptr) k.name = formatted_name(format, run_temp_prefix());
  return k.name;
}

// Returns an open descriptor, or -1 with errno set. The first try uses the bare prefix and later
// ones append the attempt number: "dabc.s", then "dab1c.s", "dab2c.s".
int create_temp_file(const char *format) {
  kept_name &k = kept_slot(format);
  // A prefix made from the process id is letters only, so a numbered one
  // never takes another run's names.
  constexpr int attempts = 10000;
  for (int attempt = 0; attempt < attempts; attempt++) {
    std::string prefix = run_temp_prefix();
    if (attempt != 0) prefix += std::to_string(attempt);
    char *name = formatted_name(format, prefix.c_str());
    // Noted for a signal with the file made, unless -n keeps temporaries.
    sigset_t saved_mask;
    // Stopping signals wait until the name is noted; one arriving right after open would otherwise
    // leave a file that cleanup does not know about.
    tool_hold_stopping_signals(&saved_mask);
    // O_EXCL makes open fail when anything, even a symbolic link, already has the name, so an
    // existing file is not overwritten.
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    int open_error = errno;
    if (fd >= 0 && impforge.dontdeltemps == 0) tool_note_made(name);
    tool_release_stopping_signals(&saved_mask);
    errno = open_error;
    if (fd >= 0) {
      // An earlier name may still be held by a caller: it is kept.
      k.name = name;
      k.created = true;
      return fd;
    }
    int saved = errno;
    std::free(name);
    // Only a taken name is worth another number. Other errors, such as a missing folder, would
    // recur, so they end the search with their errno restored after the free.
    if (saved != EEXIST) {
      errno = saved;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// Clearing the flag makes a second call harmless. The name itself stays, so temp_file_name still
// answers afterwards.
void remove_temp_file(const char *format) {
  kept_name &k = kept_slot(format);
  if (!k.created) return;
  unlink(k.name);
  tool_forget_made(k.name);
  k.created = false;
}

// Drops the name but leaves the file on disk. Pointers obtained earlier from temp_file_name are
// dangling after this, and the next request builds a name from the current prefix.
void forget_temp_name(const char *format) {
  kept_name &k = kept_slot(format);
  std::free(k.name);
  k.name = nullptr;
  k.created = false;
}

void remove_created_temp_files() {
  for (kept_name &k : kept_names)
    if (k.format != nullptr) remove_temp_file(k.format);
}

namespace {

void push_text(text_list_node **list, const char *text) {
  auto *node = static_cast<text_list_node *>(malloc_or_exit(sizeof(text_list_node)));
  node->text = strdup_or_exit(text);
  node->next = *list;
  *list = node;
}

void free_texts(text_list_node **list) {
  while (*list != nullptr) {
    text_list_node *next = (*list)->next;
    std::free((*list)->text);
    std::free(*list);
    *list = next;
  }
}

char *copy_or_null(const char *text) { return text != nullptr ? strdup_or_exit(text) : nullptr; }

void set_dll_name_from_image(const char *name, const char *suffix) {
  const char *base = file_base_name_posix(name);
  if (base != name)
    tool_nonfatal("%s: Path components stripped from image name, '%s'.", impforge.def_file, name);
  std::string dll = base;
  // A dot anywhere in the base name counts as an extension: "foo" with ".exe" becomes "foo.exe",
  // while "foo.drv" is kept.
  if (std::strchr(base, '.') == nullptr) dll += suffix;
  // The old pointer is overwritten without a free, so take_image_name must release a guessed name
  // first.
  impforge.dll_name = strdup_or_exit(dll.c_str());
}

// A guess gives way to a non-empty name from the file; a name that was not guessed wins over the
// file. An empty name leaves a guess in place.
void take_image_name(const char *name, const char *suffix) {
  if (impforge.dll_name_guessed && name[0] != '\0') {
    // A guessed name is always the run's own copy.
    std::free(const_cast<char *>(impforge.dll_name));
    impforge.dll_name_guessed = false;
    set_dll_name_from_image(name, suffix);
  } else if (impforge.dll_name == nullptr) {
    set_dll_name_from_image(name, suffix);
  }
}

// The attribute letters in the order R, W, X, S.
std::string attribute_letters(int bits) {
  std::string letters;
  if (bits & 1) letters += 'R';
  if (bits & 2) letters += 'W';
  if (bits & 4) letters += 'X';
  if (bits & 8) letters += 'S';
  return letters;
}

// A commit of zero or less is left out. Stack values 1048576 and 4096 give "-stack 0x100000,0x1000
// ".
void add_size_directive(const char *option, int reserve, int commit) {
  char text[64];
  if (commit > 0)
    std::snprintf(text, sizeof text, "-%s 0x%x,0x%x ", option, static_cast<unsigned>(reserve),
                  static_cast<unsigned>(commit));
  else
    std::snprintf(text, sizeof text, "-%s 0x%x ", option, static_cast<unsigned>(reserve));
  add_linker_directive(text);
}

void free_exports(def_export **list) {
  while (*list != nullptr) {
    def_export *next = (*list)->next;
    // Without a separate internal name both fields hold the same pointer, and freeing each would
    // free it twice.
    if ((*list)->internal_name != (*list)->name) std::free((*list)->internal_name);
    std::free((*list)->name);
    std::free((*list)->its_name);
    std::free(*list);
    *list = next;
  }
}

}  // namespace

void add_linker_directive(const char *text) { push_text(&impforge.linker_directives, text); }

void add_exclude_symbols(const char *list) {
  std::string copy = list;
  size_t start = 0;
  // The end of the text counts as a separator, and moving one past it ends the loop. "a,,b:"
  // yields "a" and "b"; the empty pieces are skipped.
  while (start <= copy.size()) {
    size_t end = copy.find_first_of(",:", start);
    if (end == std::string::npos) end = copy.size();
    std::string piece = copy.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    std::string stored = piece;
    if (piece[0] != '@' && impforge.leading_underscore != 0) stored = "_" + piece;
    push_text(&impforge.excludes, stored.c_str());
    builder_note("Excluding symbol: %s", piece.c_str());
  }
}

void def_set_name(const char *name, int base) {
  builder_note("NAME: %s base: %x", name, static_cast<unsigned>(base));
  // The conflict is reported but does not stop the call. After "LIBRARY a", a "NAME b" leaves the
  // image name at "a.dll", because it is no longer a guess.
  if (impforge.seen_library) tool_nonfatal("Can't have LIBRARY and NAME");
  take_image_name(name, ".exe");
  impforge.seen_name = true;
}

void def_set_library(const char *name, int base) {
  builder_note("LIBRARY: %s base: %x", name, static_cast<unsigned>(base));
  if (impforge.seen_name) tool_nonfatal("Can't have LIBRARY and NAME");
  take_image_name(name, ".dll");
  impforge.seen_library = true;
}

void def_set_description(const char *text) { push_text(&impforge.descriptions, text); }

void def_set_stack(int reserve, int commit) { add_size_directive("stack", reserve, commit); }
void def_set_heap(int reserve, int commit) { add_size_directive("heap", reserve, commit); }

// Bits 5 for CODE give "-attr CODE RX".
void def_add_section_attrs(const char *name, int bits) {
  std::string text = std::string("-attr ") + name + " " + attribute_letters(bits);
  add_linker_directive(text.c_str());
}

void def_set_code_attrs(int bits) { def_add_section_attrs("CODE", bits); }
void def_set_data_attrs(int bits) { def_add_section_attrs("DATA", bits); }

void def_set_version(int major, int minor) { std::printf("VERSION %d.%d\n", major, minor); }

void def_add_export(const char *name, const char *internal_name, int ordinal, int noname,
                    int constant, int data, int is_private, const char *its_name) {
  auto *e = static_cast<def_export *>(calloc_or_exit(1, sizeof(def_export)));
  e->name = strdup_or_exit(name);
  e->internal_name = internal_name != nullptr ? strdup_or_exit(internal_name) : e->name;
  e->import_name = e->name;
  e->its_name = copy_or_null(its_name);
  e->ordinal = ordinal;
  e->noname = noname;
  e->constant = constant;
  e->data = data;
  e->is_private = is_private;
  // A dot marks a forwarder to another DLL, as in "OTHER.Func". Numbers start at 1, so the zero
  // left by calloc means an ordinary export; the export file uses them for its "f1", "f2" labels.
  if (internal_name != nullptr && std::strchr(internal_name, '.') != nullptr)
    e->forward = ++impforge.forward_count;
  e->next = impforge.exports;
  impforge.exports = e;
  impforge.export_count++;
}

void def_add_import(const char *application_name, const char *module, const char *extension,
                    const char *entry, int ordinal, const char *its_name) {
  // The entry name wins over the application name, and with neither the name is empty.
  const char *name = entry != nullptr ? entry : application_name != nullptr ? application_name : "";
  std::string dll = module;
  if (extension != nullptr) dll = dll + "." + extension;

  auto *item = static_cast<def_import_entry *>(calloc_or_exit(1, sizeof(def_import_entry)));
  item->name = strdup_or_exit(name);
  item->its_name = copy_or_null(its_name);
  item->ordinal = ordinal;

  // The walk stops at a matching module or at the null link ending the list, so a new module is
  // appended without a special case for an empty list. Names compare by exact case: "A.dll" and
  // "a.dll" become two modules.
  def_import_module **slot = &impforge.import_modules;
  for (; *slot != nullptr; slot = &(*slot)->next)
    if ((*slot)->dll_name == dll) break;
  if (*slot == nullptr) {
    *slot = static_cast<def_import_module *>(calloc_or_exit(1, sizeof(def_import_module)));
    (*slot)->dll_name = strdup_or_exit(dll.c_str());
  }
  def_import_module *m = *slot;
  if (m->last_entry != nullptr)
    m->last_entry->next = item;
  else
    m->entries = item;
  m->last_entry = item;
  m->count++;
}

void def_syntax_error(const char *) {
  tool_nonfatal("Syntax error in def file %s:%d", impforge.def_file, def_error_line);
}

void reset_definitions() {
  free_exports(&impforge.exports);
  free_exports(&impforge.discarded);
  // Only the array is freed here; the exports it points to belong to the lists released above.
  std::free(impforge.name_order);
  impforge.name_order = nullptr;
  for (def_import_module *m = impforge.import_modules; m != nullptr;) {
    for (def_import_entry *i = m->entries; i != nullptr;) {
      def_import_entry *next = i->next;
      std::free(i->name);
      std::free(i->its_name);
      std::free(i);
      i = next;
    }
    def_import_module *next = m->next;
    std::free(m->dll_name);
    std::free(m);
    m = next;
  }
  impforge.import_modules = nullptr;
  free_texts(&impforge.linker_directives);
  free_texts(&impforge.descriptions);
  free_texts(&impforge.excludes);
  impforge.export_count = impforge.named_export_count = impforge.forward_count = 0;
  impforge.lowest_ordinal = impforge.highest_ordinal = 0;
  impforge.seen_name = impforge.seen_library = false;
  def_line_count = def_error_line = 1;
}
