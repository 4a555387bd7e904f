// The lexer's keyword list: statement keywords, severities, facilities and
// languages, kept sorted by name length and then by the name's bytes.
#include <cstdlib>
#include <cstring>

#include "quarrix/mesgen/mesgen.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"

namespace {

// Shorter names sort first and equal lengths are compared by raw bytes, so "Error" with 5 units
// comes before "System" with 6. Case matters, and the length test keeps memcmp within both names.
int compare_names(const unichar *a, uint32_t a_length, const unichar *b, uint32_t b_length) {
  if (a_length != b_length) return a_length < b_length ? -1 : 1;
  return std::memcmp(a, b, a_length * sizeof(unichar));
}

// Copies to the heap, not the arena, because free_script_keywords and a redefinition pass these
// pointers to free.
unichar *keyword_copy(const unichar *text) {
  if (text == nullptr) return nullptr;
  size_t length = utf16_length(text);
  auto *copy = static_cast<unichar *>(malloc_or_exit((length + 1) * sizeof(unichar)));
  std::memcpy(copy, text, (length + 1) * sizeof(unichar));
  return copy;
}

unichar *ascii_to_utf16(const char *text) {
  if (text == nullptr) return nullptr;
  unichar *converted = nullptr;
  if (!to_utf16_alloc(nullptr, &converted, text, 0)) tool_fatal("Failed to convert input to UFT16\n");
  return converted;
}

}  // namespace

// length gives the size of name, which needs no terminator. The list is sorted, so the first
// greater name ends the search.
script_keyword *find_script_keyword(const unichar *name, uint32_t length) {
  for (script_keyword *k = script_keywords; k != nullptr; k = k->next) {
    int order = compare_names(k->name, k->name_length, name, length);
    if (order == 0) return k;
    if (order > 0) break;
  }
  return nullptr;
}

// A language's row, looked up before anything is allocated for it.
static const language_info *keyword_language(const char *group, uint64_t value) {
  if (std::strcmp(group, "language") != 0) return nullptr;
  const language_info *language = find_language_info(value);
  if (language == nullptr)
    tool_fatal("Language ident 0x%lx is not resolvable.\n", static_cast<unsigned long>(value));
  return language;
}

// Keeps the list sorted by walking link, the address of the pointer to each node, so inserting at
// the head needs no special case. group is stored as a pointer and has to outlive the list.
void add_script_keyword(const unichar *name, script_token token, const char *group,
                        uint64_t value, const unichar *alias) {
  uint32_t length = static_cast<uint32_t>(utf16_length(name));
  script_keyword **link = &script_keywords;
  for (; *link != nullptr; link = &(*link)->next) {
    int order = compare_names((*link)->name, (*link)->name_length, name, length);
    if (order == 0) {
      script_keyword *same = *link;
      // Statement keywords cannot be redefined, and a name cannot move to another group. Otherwise
      // the entry is updated in place: a severity "Error" with value 2 replaces the default 3,
      // while a facility named "Error" is refused.
      if (std::strcmp(group, "keyword") == 0 || std::strcmp(group, same->group) != 0)
        tool_fatal("Duplicate symbol entered into keyword list.");
      const language_info *language = keyword_language(group, value);
      same->token = token;
      same->value = value;
      // The old alias is freed before the new one is copied, so alias must not be the entry's own
      // pointer.
      free(same->alias);
      same->alias = keyword_copy(alias);
      if (language != nullptr) same->language = language;
      return;
    }
    if (order > 0) break;
  }
  const language_info *language = keyword_language(group, value);
  auto *keyword = static_cast<script_keyword *>(calloc_or_exit(1, sizeof(script_keyword)));
  keyword->group = group;
  keyword->name_length = length;
  keyword->name = keyword_copy(name);
  keyword->token = token;
  keyword->value = value;
  keyword->alias = keyword_copy(alias);
  keyword->language = language;
  keyword->next = *link;
  *link = keyword;
}

void free_script_keywords() {
  while (script_keywords != nullptr) {
    // next is read before its node is freed. group and language are left alone, as the list does
    // not own them; the head ends as null, ready to be filled again.
    script_keyword *next = script_keywords->next;
    free(script_keywords->name);
    free(script_keywords->alias);
    free(script_keywords);
    script_keywords = next;
  }
}

void add_script_keyword_ascii(const char *name, script_token token, const char *group,
                              uint64_t value, const char *alias) {
  add_script_keyword(ascii_to_utf16(name), token, group, value, ascii_to_utf16(alias));
}

// Needs a list without these names: a second call would meet "OutputBase" again and stop on the
// duplicate. The severities, facilities and the language are in groups that allow a later
// redefinition. The language id 0x409 has to be in language_table, or the run ends here.
void install_default_keywords() {
  static const struct {
    const char *name;
    script_token token;
  } statements[] = {
      {"OutputBase", TOKEN_OUTPUT_BASE},       {"MessageIdTypedef", TOKEN_MESSAGE_ID_TYPEDEF},
      {"SeverityNames", TOKEN_SEVERITY_NAMES}, {"FacilityNames", TOKEN_FACILITY_NAMES},
      {"LanguageNames", TOKEN_LANGUAGE_NAMES}, {"MessageId", TOKEN_MESSAGE_ID},
      {"Severity", TOKEN_SEVERITY},            {"Facility", TOKEN_FACILITY},
      {"SymbolicName", TOKEN_SYMBOLIC_NAME},   {"Language", TOKEN_LANGUAGE},
  };
  for (const auto &s : statements) add_script_keyword_ascii(s.name, s.token, "keyword", 0, nullptr);
  add_script_keyword_ascii("Success", TOKEN_NAME, "severity", 0, nullptr);
  add_script_keyword_ascii("Informational", TOKEN_NAME, "severity", 1, nullptr);
  add_script_keyword_ascii("Warning", TOKEN_NAME, "severity", 2, nullptr);
  add_script_keyword_ascii("Error", TOKEN_NAME, "severity", 3, nullptr);
  add_script_keyword_ascii("System", TOKEN_NAME, "facility", 0xff, nullptr);
  add_script_keyword_ascii("Application", TOKEN_NAME, "facility", 0xfff, nullptr);
  add_script_keyword_ascii("English", TOKEN_NAME, "language", 0x409, "MSG00001");
}
