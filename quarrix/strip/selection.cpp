// Which sections and symbols the copy keeps: the symbol-name lists, the
// section rules with their two modes, the flag words, renames and
// redefinitions, and the drop decisions for sections and groups.
#include <fnmatch.h>
#include <strings.h>

#include <cstring>
#include <initializer_list>

#include "quarrix/strip/strip.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "utility/hash_table.h"
#include "zob/zob_elf.h"

namespace {

// Answers the copy's questions about names: whether a symbol is on a list, what it is now called,
// which rule applies to a section, and whether that section is left out. The selections sit in
// hash tables and linked lists of the shared copy_run, where copy_run.wildcard switches symbol
// list lookups from exact to pattern matching. section_is_dropped gives the full verdict on a
// section, building on section_dropped_by_rules and, for a group, on its key symbol and members. A
// section that is to be both removed and copied ends the program.
uint32_t symbol_name_hash(const void *entry) {
  return hash_string(static_cast<const char *>(entry));
}

int symbol_names_equal(const void *entry, const void *key) {
  return strcmp(static_cast<const char *>(entry), static_cast<const char *>(key)) == 0;
}

struct wildcard_probe {
  const char *name;
  bool found;
};

// A pattern opening with '!' selects the names its rest does not match, so "!foo*" selects "bar".
// The result is 0 once a pattern selects and 1 to go on to the next; one hit is enough, and later
// patterns cannot undo it.
int wildcard_symbol_probe(void **slot, void *data) {
  auto *probe = static_cast<wildcard_probe *>(data);
  const char *pattern = static_cast<const char *>(*slot);
  bool selects = pattern[0] == '!' ? fnmatch(pattern + 1, probe->name, 0) != 0
                                   : fnmatch(pattern, probe->name, 0) == 0;
  if (!selects) return 1;
  probe->found = true;
  return 0;
}

struct section_flag_word {
  const char *word;
  uint32_t flag;
};

constexpr section_flag_word section_flag_words[] = {
    {"alloc", SEC_ALLOC},       {"load", SEC_LOAD},       {"noload", SEC_NEVER_LOAD},
    {"readonly", SEC_READONLY}, {"debug", SEC_DEBUGGING}, {"code", SEC_CODE},
    {"data", SEC_DATA},         {"rom", SEC_ROM},         {"share", SEC_SHARED},
    {"contents", SEC_CONTENTS}, {"merge", SEC_MERGE},     {"strings", SEC_STRINGS},
};

// Words may be shortened and in either case, and the first row that fits wins: "co" gives
// SEC_CODE, not SEC_CONTENTS, and "d" gives SEC_DEBUGGING, not SEC_DATA. Reordering the table
// would change what such short forms mean.
uint32_t section_flag_item(const char *item, size_t length) {
  for (const section_flag_word &row : section_flag_words)
    if (length <= strlen(row.word) && strncasecmp(item, row.word, length) == 0) return row.flag;
  // The item is a slice of a longer text without its own terminator, so the message needs a copy.
  char *copy = static_cast<char *>(malloc_or_exit(length + 1));
  memcpy(copy, item, length);
  copy[length] = '\0';
  tool_nonfatal("unrecognized section flag `%s'", copy);
  tool_fatal("supported flags: %s",
             "alloc, load, noload, readonly, debug, code, data, rom, share, contents, merge, "
             "strings");
}

bool section_rule_contradicts(const section_rule *rule, uint32_t request) {
  return ((rule->flags & RULE_REMOVE) && (request & RULE_COPY)) ||
         ((rule->flags & RULE_COPY) && (request & RULE_REMOVE));
}

bool sets_and_adjusts(uint32_t rule, uint32_t request, uint32_t set, uint32_t adjust) {
  return ((rule & set) && (request & adjust)) || ((request & set) && (request & adjust));
}

}  // namespace

symbol_name_list new_symbol_name_list() {
  return {hash_table_create_or_exit(16, symbol_name_hash, symbol_names_equal, nullptr)};
}

void create_symbol_lists() {
  for (symbol_name_list *list :
       {&copy_run.strip_list, &copy_run.strip_unneeded_list, &copy_run.keep_list,
        &copy_run.localize_list, &copy_run.globalize_list, &copy_run.keep_global_list,
        &copy_run.weaken_list})
    *list = new_symbol_name_list();
}

void add_symbol_name(symbol_name_list *list, const char *name) {
  void **slot = hash_table_slot(list->table, name, HASH_ADD);
  if (slot == nullptr) alloc_failed(0);
  *slot = const_cast<char *>(name);
}

bool symbol_list_empty(const symbol_name_list &list) { return hash_table_count(list.table) == 0; }

bool name_in_symbol_list(const char *name, const symbol_name_list &list) {
  if (list.table == nullptr || hash_table_count(list.table) == 0) return false;
  if (!copy_run.wildcard) return hash_table_find(list.table, name) != nullptr;
  wildcard_probe probe{name, false};
  // A pattern's hash says nothing about the names it matches, so entries are tried in turn until
  // one selects.
  hash_table_walk(list.table, wildcard_symbol_probe, &probe);
  return probe.found;
}

// Keeps old names unique and new names unique across the list, so a lookup has at most one answer
// and two entries cannot share a target. Chains are accepted: with a to b and b to c, a becomes b,
// because redefined_symbol_name takes a single step. source only labels the messages.
void add_symbol_redefinition(const char *source, const char *old_name, const char *new_name) {
  for (symbol_redefinition *r = copy_run.redefinitions; r != nullptr; r = r->next) {
    if (strcmp(r->old_name, old_name) == 0)
      tool_fatal("%s: Multiple redefinition of symbol \"%s\"", source, old_name);
    if (strcmp(r->new_name, new_name) == 0)
      tool_fatal("%s: Symbol \"%s\" is target of more than one redefinition", source, new_name);
  }
  auto *entry = static_cast<symbol_redefinition *>(malloc_or_exit(sizeof(symbol_redefinition)));
  *entry = {nullptr, strdup_or_exit(old_name), strdup_or_exit(new_name)};
  if (copy_run.last_redefinition != nullptr)
    copy_run.last_redefinition->next = entry;
  else
    copy_run.redefinitions = entry;
  copy_run.last_redefinition = entry;
}

const char *redefined_symbol_name(const char *name) {
  for (const symbol_redefinition *r = copy_run.redefinitions; r != nullptr; r = r->next)
    if (strcmp(r->old_name, name) == 0) return r->new_name;
  return name;
}

const section_rename *find_section_rename(const char *name) {
  for (const section_rename *r = copy_run.renames; r != nullptr; r = r->next)
    if (strcmp(r->old_name, name) == 0) return r;
  return nullptr;
}

// Reads the text in place, slice by slice: "code,data" gives a slice of length 4, then the text
// moves past the comma, and the result is SEC_CODE | SEC_DATA.
uint32_t parse_section_flag_list(const char *text) {
  uint32_t flags = 0;
  for (;;) {
    const char *comma = strchr(text, ',');
    size_t length = comma != nullptr ? static_cast<size_t>(comma - text) : strlen(text);
    flags |= section_flag_item(text, length);
    if (comma == nullptr) return flags;
    text = comma + 1;
  }
}

// Works in two modes. With add false, flags is a mask: the first rule holding at least one of its
// bits whose pattern matches name is marked used and returned, or null if there is none. With add
// true, name is itself a pattern, and flags are merged into the rule of the same spelling or into
// a new one; the rule keeps the pointer to name, so that text must outlive it.
section_rule *find_section_rule(const char *name, bool add, uint32_t flags) {
  if (!add) {
    for (section_rule *rule = copy_run.rules; rule != nullptr; rule = rule->next)
      if ((rule->flags & flags) != 0 && fnmatch(rule->pattern, name, 0) == 0) {
        rule->used = true;
        return rule;
      }
    return nullptr;
  }
  for (section_rule *rule = copy_run.rules; rule != nullptr; rule = rule->next) {
    // Patterns are compared as text, so ".text*" and ".text" are two rules. A remove and a copy
    // rule that merely overlap are caught in section_dropped_by_rules, once a section matches
    // both.
    if (strcmp(rule->pattern, name) != 0) continue;
    if (section_rule_contradicts(rule, flags))
      tool_fatal("error: %s both copied and removed", name);
    if (sets_and_adjusts(rule->flags, flags, RULE_SET_VMA, RULE_ADJUST_VMA))
      tool_fatal("error: %s both sets and alters VMA", name);
    if (sets_and_adjusts(rule->flags, flags, RULE_SET_LMA, RULE_ADJUST_LMA))
      tool_fatal("error: %s both sets and alters LMA", name);
    rule->flags |= flags;
    return rule;
  }
  auto *rule = static_cast<section_rule *>(malloc_or_exit(sizeof(section_rule)));
  *rule = {copy_run.rules, name, false, flags, 0, 0, 0};
  // New rules go to the front, so where several patterns fit a section, a query finds the one
  // added last.
  copy_run.rules = rule;
  return rule;
}

bool has_dwo_suffix(const char *name) {
  // The length test keeps the pointer from starting before a short name; ".dwo" by itself counts.
  size_t length = strlen(name);
  return length >= 4 && strcmp(name + length - 4, ".dwo") == 0;
}

// The key index counts from 1, with 0 for no key, so index 3 is input_symbols[2].
// copy_run.input_symbols must belong to the same input.
zob_symbol *section_group_key_symbol(zob_section *section, zob *input) {
  uint64_t n = zob_elf_group_key_index(input, section);
  // The table as read may hold fewer symbols than its header promises.
  if (n == 0 || copy_run.input_symbols == nullptr ||
      static_cast<int64_t>(n - 1) >= copy_run.input_symbol_count)
    return nullptr;
  return copy_run.input_symbols[n - 1];
}

bool section_dropped_by_rules(zob_section *section) {
  if (copy_run.sections_removed || copy_run.sections_copied) {
    section_rule *remove = find_section_rule(section->name, false, RULE_REMOVE);
    // Looked up even after a remove match, since only both results together reveal a conflict.
    section_rule *keep = find_section_rule(section->name, false, RULE_COPY);
    if (remove != nullptr && keep != nullptr)
      tool_fatal("error: section %s matches both remove and copy options", section->name);
    if (remove != nullptr) return true;
    if (copy_run.sections_copied && keep == nullptr) return true;
  }
  if (section->flags & SEC_DEBUGGING) {
    strip_level level = copy_run.level;
    // These tests come before the two levels below: with DISCARD_ALL_LOCALS, debugging sections go
    // even under STRIP_LEVEL_KEEP_DEBUG.
    if (level == STRIP_LEVEL_DEBUG || level == STRIP_LEVEL_UNNEEDED || level == STRIP_LEVEL_ALL ||
        copy_run.discard == DISCARD_ALL_LOCALS || copy_run.convert_debugging)
      return strcmp(section->name, ".reloc") != 0;
    if (level == STRIP_LEVEL_DWO) return has_dwo_suffix(section->name);
    if (level == STRIP_LEVEL_KEEP_DEBUG) return false;
  }
  // Applies to sections of every kind: ".text" is dropped, ".debug_info.dwo" stays.
  if (copy_run.level == STRIP_LEVEL_EXTRACT_DWO) return !has_dwo_suffix(section->name);
  return false;
}

bool section_is_dropped(zob_section *section) {
  if (section_dropped_by_rules(section)) return true;
  if ((section->flags & SEC_GROUP) == 0) return false;
  zob *input = section->owner;
  zob_symbol *key_symbol = section_group_key_symbol(section, input);
  const char *key = key_symbol != nullptr ? key_symbol->name : section->name;
  // A group whose key symbol is stripped by name, or by STRIP_LEVEL_ALL without a keep_list entry,
  // goes whatever its members do.
  if ((copy_run.level == STRIP_LEVEL_ALL && !name_in_symbol_list(key, copy_run.keep_list)) ||
      name_in_symbol_list(key, copy_run.strip_list))
    return true;
  if (input == nullptr || input->target->flavour != zob_flavour_elf) return true;
  zob_section *first = zob_elf_next_in_group(input, section);
  // A ring longer than the file's section list never closes.
  uint64_t steps_left = input->section_count;
  for (zob_section *member = first; member != nullptr && steps_left-- > 0;) {
    // One surviving member keeps the group section; a group without members falls through and is
    // dropped.
    if (!section_dropped_by_rules(member)) return false;
    member = zob_elf_next_in_group(input, member);
    if (member == first) break;
  }
  return true;
}
