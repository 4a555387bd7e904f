// The symbols that label disassembled code: which of the object's symbols
// take part, the order that decides between symbols at one address, and the
// search for the symbol nearest below an address.
#include <cstdlib>
#include <cstring>

#include "quarrix/ostrel/disassembly.h"
#include "quarrix/ostrel/ostrel.h"
#include "utility/checked_alloc.h"

zob_symbol **sorted_symbols = nullptr;
int64_t sorted_symbol_count = 0;

namespace {

bool is_undefined_section(const zob_section *section) {
  return section == &zob_und_section ||
         (section->name != nullptr && strcmp(section->name, "*UND*") == 0);
}

// Section symbols, debugging symbols, undefined and common ones never label
// an address.
bool may_label_code(const zob_symbol *symbol) {
  if (symbol == nullptr || symbol->name == nullptr || symbol->name[0] == '\0') return false;
  if (symbol->flags & (SYM_SECTION_SYM | SYM_DEBUGGING)) return false;
  if (symbol->section == nullptr || is_undefined_section(symbol->section)) return false;
  return (symbol->section->flags & SEC_COMMON_SYMBOLS) == 0;
}

bool looks_like_file_symbol(const zob_symbol *symbol) {
  if (symbol->flags & SYM_FILE) return true;
  size_t length = strlen(symbol->name);
  return length >= 2 && symbol->name[length - 2] == '.' &&
         (symbol->name[length - 1] == 'o' || symbol->name[length - 1] == 'a');
}

// -1 when only `a` has the property, 1 when only `b` has it.
int having_first(bool a, bool b) { return a == b ? 0 : (a ? -1 : 1); }

}  // namespace

bool symbol_is_compiler_marker(const zob_symbol *symbol) {
  return strstr(symbol->name, "wox_compiled") != nullptr ||
         strstr(symbol->name, "vorc2_compiled") != nullptr;
}

uint64_t symbol_address(const zob_symbol *symbol) {
  return symbol->value + symbol->section->vma;
}

int symbols_display_order(const void *pa, const void *pb) {
  const zob_symbol *a = *static_cast<zob_symbol *const *>(pa);
  const zob_symbol *b = *static_cast<zob_symbol *const *>(pb);
  uint64_t address_a = symbol_address(a);
  uint64_t address_b = symbol_address(b);
  if (address_a != address_b) return address_a < address_b ? -1 : 1;
  if (a->section != b->section) return a->section->id < b->section->id ? -1 : 1;

  if (int d = -having_first(symbol_is_compiler_marker(a), symbol_is_compiler_marker(b))) return d;
  if (int d = -having_first(looks_like_file_symbol(a), looks_like_file_symbol(b))) return d;
  if (int d = -having_first(a->flags & SYM_DEBUGGING, b->flags & SYM_DEBUGGING)) return d;
  if (int d = having_first(a->flags & SYM_FUNCTION, b->flags & SYM_FUNCTION)) return d;
  if (int d = -having_first(a->flags & SYM_LOCAL, b->flags & SYM_LOCAL)) return d;
  if (int d = having_first(a->flags & SYM_GLOBAL, b->flags & SYM_GLOBAL)) return d;
  if (int d = -having_first(a->name[0] == '.', b->name[0] == '.')) return d;
  return strcmp(a->name, b->name);
}

void build_sorted_symbols() {
  zob_symbol **source = ostrel.symbol_count > 0 ? ostrel.symbols : ostrel.dynamic_symbols;
  int64_t count = ostrel.symbol_count > 0 ? ostrel.symbol_count : ostrel.dynamic_symbol_count;
  if (source == nullptr) count = 0;
  int64_t room = count + ostrel.synthetic_symbol_count;
  sorted_symbols = static_cast<zob_symbol **>(
      malloc_or_exit(static_cast<size_t>(room > 0 ? room : 1) * sizeof(zob_symbol *)));
  sorted_symbol_count = 0;
  for (int64_t i = 0; i < count; i++)
    if (may_label_code(source[i])) sorted_symbols[sorted_symbol_count++] = source[i];
  // The synthetic ones are made by the back end for this purpose; only a
  // symbol without a name or section could not be placed.
  for (int64_t i = 0; i < ostrel.synthetic_symbol_count; i++) {
    zob_symbol *symbol = &ostrel.synthetic_symbols[i];
    if (symbol->name != nullptr && symbol->section != nullptr)
      sorted_symbols[sorted_symbol_count++] = symbol;
  }
  qsort(sorted_symbols, static_cast<size_t>(sorted_symbol_count), sizeof(zob_symbol *),
        symbols_display_order);
}

void release_sorted_symbols() {
  free(sorted_symbols);
  sorted_symbols = nullptr;
  sorted_symbol_count = 0;
}

namespace {

// Whether the symbol must come from the section being disassembled.
bool section_wanted(uint64_t address, dis_info *info) {
  display_disasm_state *state = disasm_state(info);
  if (state->require_section) return true;
  if ((state->file->flags & HAS_RELOC) == 0) return false;
  const zob_section *section = state->section;
  uint64_t units = section->size / (info->octets_per_byte ? info->octets_per_byte : 1);
  return address >= section->vma && address - section->vma < units;
}

bool acceptable(zob_symbol *symbol, bool wanted, dis_info *info) {
  if (wanted && symbol->section != disasm_state(info)->section) return false;
  return info->symbol_is_valid(symbol, info);
}

}  // namespace

zob_symbol *nearest_symbol_for_address(uint64_t address, dis_info *info, int64_t *index) {
  if (sorted_symbol_count == 0) return nullptr;
  zob_symbol **table = sorted_symbols;
  zob_section *section = disasm_state(info)->section;

  int64_t lo = 0;
  int64_t hi = sorted_symbol_count;
  while (lo + 1 < hi) {
    int64_t mid = (lo + hi) / 2;
    uint64_t at = symbol_address(table[mid]);
    if (at > address) {
      hi = mid;
    } else if (at < address) {
      lo = mid;
    } else {
      lo = mid;
      break;
    }
  }

  // The first of the symbols at the candidate's address, then the first of
  // them that lies in this section.
  int64_t place = lo;
  uint64_t run_address = symbol_address(table[place]);
  while (place > 0 && symbol_address(table[place - 1]) == run_address) place--;
  for (int64_t i = place; i < hi && symbol_address(table[i]) == run_address; i++) {
    if (table[i]->section == section && info->symbol_is_valid(table[i], info)) {
      place = i;
      break;
    }
  }

  bool wanted = section_wanted(address, info);
  if ((wanted && table[place]->section != section) ||
      !info->symbol_is_valid(table[place], info)) {
    int64_t last = place;
    while (last + 1 < sorted_symbol_count && symbol_address(table[last + 1]) == run_address)
      last++;
    int64_t found = -1;
    for (int64_t i = last; i >= 0; i--) {
      if (!acceptable(table[i], wanted, info)) continue;
      found = i;
      uint64_t found_address = symbol_address(table[i]);
      for (int64_t j = i - 1; j >= 0 && symbol_address(table[j]) == found_address; j--)
        if (acceptable(table[j], wanted, info)) found = j;
      break;
    }
    if (found < 0) {
      for (int64_t i = place + 1; i < sorted_symbol_count; i++) {
        if (acceptable(table[i], wanted, info)) {
          found = i;
          break;
        }
      }
    }
    if (found < 0) return nullptr;
    place = found;
  }
  if (index != nullptr) *index = place;
  return table[place];
}
