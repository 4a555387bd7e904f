// The symbols that label disassembled code: which of the object's symbols
// take part, the order that decides between symbols at one address, and the
// search for the symbol nearest below an address.
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "quarrix/ostrel/disassembly.h"
#include "quarrix/ostrel/ostrel.h"
#include "utility/checked_alloc.h"

zob_symbol **sorted_symbols = nullptr;
int64_t sorted_symbol_count = 0;
int64_t *sorted_symbol_next_in_section = nullptr;
uint64_t *sorted_symbol_addresses = nullptr;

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

  index_sorted_symbols();
}

void index_sorted_symbols() {
  size_t room = static_cast<size_t>(sorted_symbol_count > 0 ? sorted_symbol_count : 1);
  // Every branch target is looked up: halving over plain numbers is much
  // cheaper than through the symbols and their sections.
  sorted_symbol_addresses = static_cast<uint64_t *>(malloc_or_exit(room * sizeof(uint64_t)));
  for (int64_t i = 0; i < sorted_symbol_count; i++)
    sorted_symbol_addresses[i] = symbol_address(sorted_symbols[i]);
  // Objects with a section per function put thousands of symbols at each
  // address; the chains let the walk step over the other sections' ones.
  sorted_symbol_next_in_section = static_cast<int64_t *>(malloc_or_exit(room * sizeof(int64_t)));
  std::unordered_map<const zob_section *, int64_t> later;
  for (int64_t i = sorted_symbol_count - 1; i >= 0; i--) {
    auto found = later.find(sorted_symbols[i]->section);
    sorted_symbol_next_in_section[i] = found != later.end() ? found->second : -1;
    later[sorted_symbols[i]->section] = i;
  }
}

void release_sorted_symbol_index() {
  free(sorted_symbol_addresses);
  free(sorted_symbol_next_in_section);
  sorted_symbol_addresses = nullptr;
  sorted_symbol_next_in_section = nullptr;
}

int64_t sorted_symbols_above(uint64_t address, int64_t from) {
  int64_t lo = from;
  int64_t hi = sorted_symbol_count;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (sorted_symbol_addresses[mid] <= address) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

void release_sorted_symbols() {
  release_sorted_symbol_index();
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

// The first index at or below `at` whose symbol lies at the address.
int64_t run_start(uint64_t address, int64_t at) {
  int64_t lo = 0;
  int64_t hi = at;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (sorted_symbol_addresses[mid] < address) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// In [from, to), symbols of one address: the first whose section is not
// created before `section`.
int64_t first_of_section(const zob_section *section, int64_t from, int64_t to) {
  while (from < to) {
    int64_t mid = from + (to - from) / 2;
    if (sorted_symbols[mid]->section->id < section->id) from = mid + 1;
    else to = mid;
  }
  return from;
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
    uint64_t at = sorted_symbol_addresses[mid];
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
  // them that lies in this section.  Within one address the symbols are in
  // the order of their sections, so both ends are found by halving.
  uint64_t run_address = sorted_symbol_addresses[lo];
  int64_t place = run_start(run_address, lo);
  int64_t run_end = sorted_symbols_above(run_address, lo);
  int64_t limit = run_end < hi ? run_end : hi;
  for (int64_t i = first_of_section(section, place, limit);
       i < limit && table[i]->section == section; i++) {
    if (info->symbol_is_valid(table[i], info)) {
      place = i;
      break;
    }
  }

  bool wanted = section_wanted(address, info);
  if ((wanted && table[place]->section != section) ||
      !info->symbol_is_valid(table[place], info)) {
    int64_t last = run_end - 1;
    int64_t found = -1;
    for (int64_t i = last; i >= 0; i--) {
      if (!acceptable(table[i], wanted, info)) continue;
      found = i;
      uint64_t found_address = sorted_symbol_addresses[i];
      for (int64_t j = i - 1; j >= 0 && sorted_symbol_addresses[j] == found_address; j--)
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
