// The standard-section rules: the ELF type and flags that well-known section
// names get, in lists indexed by the name's second character.
#include <cstring>

#include "zob/elf/elf_backend.h"

namespace {

// Maps a section name to the ELF type and flags it should carry. The lookup tries the backend's
// own list first, then picks one standard list by the character after the dot. A list is scanned
// from the top and the first matching row wins, so a narrow row must stand above a broader one
// that also fits. A row pairs a prefix with a suffix rule saying what may follow that prefix. The
// standard rows are constant data, so a caller gets a pointer it neither owns nor changes.
constexpr uint64_t W = SHF_WRITE, A = SHF_ALLOC, X = SHF_EXECINSTR, T = SHF_TLS, E = SHF_EXCLUDE;

// The prefix length is passed apart from the text, so a row can hold more text than its prefix, as
// the ".stabstr" row does.
constexpr zob_elf_section_rule rule(const char *prefix, int32_t length, int32_t suffix,
                                    uint32_t type, uint64_t flags) {
  return {prefix, length, suffix, type, flags};
}
// sizeof counts the terminating null, hence the minus one: ".bss" gives 4. The text must be a
// string literal, since a pointer would give the pointer's size.
#define RULE(text, suffix, type, flags) rule(text, sizeof(text) - 1, suffix, type, flags)
// The scan stops at a null prefix, so a list without this last row would be read past its end.
constexpr zob_elf_section_rule END = {nullptr, 0, 0, 0, 0};

constexpr zob_elf_section_rule rules_b[] = {RULE(".bss", -2, SHT_NOBITS, W | A), END};
constexpr zob_elf_section_rule rules_c[] = {RULE(".comment", 0, SHT_PROGBITS, 0), END};
constexpr zob_elf_section_rule rules_d[] = {
    RULE(".data", -2, SHT_PROGBITS, W | A),   RULE(".data1", 0, SHT_PROGBITS, W | A),
    RULE(".debug", 0, SHT_PROGBITS, 0),       RULE(".debug_line", 0, SHT_PROGBITS, 0),
    RULE(".debug_info", 0, SHT_PROGBITS, 0),  RULE(".debug_abbrev", 0, SHT_PROGBITS, 0),
    RULE(".debug_aranges", 0, SHT_PROGBITS, 0), RULE(".dynamic", 0, SHT_DYNAMIC, A),
    RULE(".dynstr", 0, SHT_STRTAB, A),        RULE(".dynsym", 0, SHT_DYNSYM, A),
    END};
constexpr zob_elf_section_rule rules_f[] = {RULE(".fini", 0, SHT_PROGBITS, A | X),
                                            RULE(".fini_array", 0, SHT_FINI_ARRAY, W | A), END};
constexpr zob_elf_section_rule rules_g[] = {
    RULE(".wox.linkonce.b", -2, SHT_NOBITS, W | A),
    RULE(".wox.lto_", -1, SHT_PROGBITS, E),
    RULE(".got", 0, SHT_PROGBITS, W | A),
    RULE(".wox.version", 0, SHT_VERSYM, 0),
    RULE(".wox.version_d", 0, SHT_VERDEF, 0),
    RULE(".wox.version_r", 0, SHT_VERNEED, 0),
    RULE(".wox.liblist", 0, SHT_LIBLIST, A),
    RULE(".wox.conflict", 0, SHT_RELA, A),
    RULE(".wox.hash", 0, SHT_SECOND_HASH, A),
    END};
constexpr zob_elf_section_rule rules_h[] = {RULE(".hash", 0, SHT_HASH, A), END};
constexpr zob_elf_section_rule rules_i[] = {RULE(".init", 0, SHT_PROGBITS, A | X),
                                            RULE(".init_array", 0, SHT_INIT_ARRAY, W | A),
                                            RULE(".interp", 0, SHT_PROGBITS, 0), END};
constexpr zob_elf_section_rule rules_l[] = {RULE(".line", 0, SHT_PROGBITS, 0), END};
// The stack note must come before ".note": that row accepts whatever follows its prefix and would
// turn the name into SHT_NOTE.
constexpr zob_elf_section_rule rules_n[] = {RULE(".note.WOX-stack", 0, SHT_PROGBITS, 0),
                                            RULE(".note", -1, SHT_NOTE, 0), END};
constexpr zob_elf_section_rule rules_p[] = {RULE(".preinit_array", 0, SHT_PREINIT_ARRAY, W | A),
                                            RULE(".plt", 0, SHT_PROGBITS, A | X), END};
// ".rela" stands before ".rel", because ".rela.text" also begins with ".rel" and would otherwise
// match SHT_REL when uses_rela is false.
constexpr zob_elf_section_rule rules_r[] = {
    RULE(".rodata", -2, SHT_PROGBITS, A), RULE(".rodata1", 0, SHT_PROGBITS, A),
    RULE(".rela", -1, SHT_RELA, 0), RULE(".rel", -1, SHT_REL, 0), END};
// ".stab" with the suffix "str": the suffix follows the prefix in the text.
constexpr zob_elf_section_rule rules_s[] = {
    RULE(".shstrtab", 0, SHT_STRTAB, 0), RULE(".strtab", 0, SHT_STRTAB, 0),
    RULE(".symtab", 0, SHT_SYMTAB, 0), rule(".stabstr", 5, 3, SHT_STRTAB, 0), END};
constexpr zob_elf_section_rule rules_t[] = {RULE(".text", -2, SHT_PROGBITS, A | X),
                                            RULE(".tbss", -2, SHT_NOBITS, W | A | T),
                                            RULE(".tdata", -2, SHT_PROGBITS, W | A | T), END};
constexpr zob_elf_section_rule rules_z[] = {
    RULE(".zdebug_line", 0, SHT_PROGBITS, 0), RULE(".zdebug_info", 0, SHT_PROGBITS, 0),
    RULE(".zdebug_abbrev", 0, SHT_PROGBITS, 0), RULE(".zdebug_aranges", 0, SHT_PROGBITS, 0),
    END};
#undef RULE

// Compares the prefix first, then lets the suffix rule judge the rest of the name.
bool rule_matches(const char *name, const zob_elf_section_rule &row, bool uses_rela) {
  std::size_t length = static_cast<std::size_t>(row.prefix_length);
  if (std::strncmp(name, row.prefix, length) != 0) return false;
  const char *tail = name + length;
  switch (row.suffix_rule) {
    case 0:
      return *tail == 0;
    case -1:
      // With RELA in use the ".rel" row takes ".rel" and ".rel.text" but not ".relro", which
      // merely starts with the same letters.
      if (uses_rela && row.type == SHT_REL) return *tail == 0 || *tail == '.';
      return true;
    case -2:
      // ".data.x" fits ".data" here, while ".data1" does not and goes on to its own row.
      return *tail == 0 || *tail == '.';
    default: {
      if (row.suffix_rule < 0) return false;
      std::size_t suffix = static_cast<std::size_t>(row.suffix_rule);
      std::size_t name_length = std::strlen(name);
      // Prefix and suffix may not overlap. For ".stabstr" the name needs 5 + 3 = 8 characters, so
      // ".stab" fails and ".stab.indexstr" passes.
      if (name_length < length + suffix) return false;
      return std::strncmp(name + name_length - suffix, row.prefix + length, suffix) == 0;
    }
  }
}

}  // namespace

// Slot 0 is 'b' and slot 24 is 'z'. A letter without rules needs its null entry, or the lists
// after it would shift.
const zob_elf_section_rule *const zob_elf_standard_section_rules[25] = {
    rules_b, rules_c, rules_d, nullptr, rules_f, rules_g, rules_h, rules_i, nullptr,
    nullptr, rules_l, nullptr, rules_n, nullptr, rules_p, nullptr, rules_r, rules_s,
    rules_t, nullptr, nullptr, nullptr, nullptr, nullptr, rules_z,
};

const zob_elf_section_rule *_zob_elf_find_section_rule(const char *name,
                                                       const zob_elf_section_rule *rules,
                                                       bool uses_rela) {
  if (rules == nullptr) return nullptr;
  for (const zob_elf_section_rule *row = rules; row->prefix != nullptr; row++)
    if (rule_matches(name, *row, uses_rela)) return row;
  return nullptr;
}

const zob_elf_section_rule *_zob_elf_section_rule_for(zob *z, zob_section *section) {
  const char *name = section->name;
  if (name == nullptr) return nullptr;
  bool uses_rela = (section->state_bits & ZOB_SEC_USE_RELA) != 0;
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  // Backend rows are tried first, so they can override a standard row or add names that lack one.
  if (backend != nullptr && backend->extra_section_rules != nullptr) {
    const zob_elf_section_rule *row =
        _zob_elf_find_section_rule(name, backend->extra_section_rules, uses_rela);
    if (row != nullptr) return row;
  }
  // The order of the tests matters: an empty name stops at the first, before name[1] is read. The
  // range test keeps the index below within the 25 slots.
  if (name[0] != '.' || name[1] < 'b' || name[1] > 'z') return nullptr;
  // The ".wox." rows sit in the list of 'g', where no ".wox." name would
  // look for them by its second character.
  char list = std::strncmp(name, ".wox.", 5) == 0 ? 'g' : name[1];
  return _zob_elf_find_section_rule(name, zob_elf_standard_section_rules[list - 'b'], uses_rela);
}
