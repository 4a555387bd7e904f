// What keeps the assembler sources sound whatever the names hold: texts
// that could end a quoted string or a line are refused, symbols with other
// characters are quoted, and the argument echo shows control characters
// as octal escapes.
#include <cstring>
#include <string>

#include "quarrix/impforge/impforge.h"
#include "quarrix/impforge/impforge_backend.h"
#include "quarrix/tools/tool_helpers.h"

namespace {

// Sorts characters into those that may stand in generated assembler text and those that may not.
// check_assembler_names goes through the DLL name, exports, imports and linker directives and
// calls tool_fatal on a text with a control character, double quote or backslash. asm_symbol
// relies on that check: it puts quotes around a name without escaping anything inside.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string octal_escaped(const char *text, bool (*escape)(unsigned char)) {
  std::string out;
  for (const char *p = text; *p != '\0'; p++) {
    auto c = static_cast<unsigned char>(*p);
    if (escape(c)) {
      char buffer[8];
      // Always three digits, so a digit that follows cannot be read as part of the escape: a
      // newline, value 10, becomes \012. That is four characters and the terminator, within the
      // buffer of 8.
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += *p;
    }
  }
  return out;
}

bool unusable(unsigned char c) { return is_control(c) || c == '"' || c == '\\'; }

void check_text(const char *text) {
  // Optional names, such as its_name, are null when not given.
  if (text == nullptr) return;
  for (const char *p = text; *p != '\0'; p++)
    if (unusable(static_cast<unsigned char>(*p)))
      tool_fatal("Error, name not usable in assembler source: %s", octal_escaped(text, unusable).c_str());
}

bool plain_symbol_char(char c) {
  // strchr also matches the terminating zero of its string, so a zero character has to be ruled
  // out first.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("_.$@?", c) != nullptr);
}

}  // namespace

std::string asm_symbol(const std::string &name) {
  for (char c : name)
    if (!plain_symbol_char(c)) return "\"" + name + "\"";
  return name;
}

std::string asm_echo_argument(const char *text) { return octal_escaped(text, is_control); }

void check_assembler_names() {
  check_text(impforge.dll_name);
  def_export *e = impforge.exports;
  for (int i = 0; i < impforge.export_count && e != nullptr; i++, e = e->next) {
    check_text(e->name);
    check_text(e->internal_name);
    check_text(e->its_name);
  }
  for (def_import_module *m = impforge.import_modules; m != nullptr; m = m->next) {
    check_text(m->dll_name);
    for (def_import_entry *entry = m->entries; entry != nullptr; entry = entry->next) {
      check_text(entry->name);
      check_text(entry->its_name);
    }
  }
  for (text_list_node *n = impforge.linker_directives; n != nullptr; n = n->next) check_text(n->text);
}
