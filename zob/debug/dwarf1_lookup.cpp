// Nearest source line from version 1 debugging data: the ".debug" entries
// and the ".line" tables of each compilation unit.
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/zob.h"
#include "zob/zob_dwarf.h"
#include "zob/zob_link.h"

struct zob_dwarf1_function {
  zob_dwarf1_function *next;
  const char *name;
  uint64_t low, high;
};

struct zob_dwarf1_line {
  uint64_t address;
  uint32_t line;
};

struct zob_dwarf1_unit {
  zob_dwarf1_unit *next;
  const char *name;
  uint64_t low, high;
  bool has_line_table;
  uint64_t line_offset;
  const uint8_t *first_child;
  uint64_t line_count;
  zob_dwarf1_line *lines;
  zob_dwarf1_function *functions;
};

struct zob_dwarf1_state {
  zob *file;
  zob_symbol **symbols;
  zob_dwarf1_unit *units;
  const uint8_t *debug, *debug_end;
  const uint8_t *line, *line_end;
  const uint8_t *current;
};

namespace {

struct dwarf1_entry {
  uint32_t length;
  uint64_t sibling;
  uint64_t low, high;
  uint64_t line_offset;
  const char *name;
  bool has_line_table;
  uint16_t tag;
};

enum : uint16_t {
  TAG_ENTRY_POINT = 0x0003,
  TAG_GLOBAL_SUBROUTINE = 0x0006,
  TAG_COMPILE_UNIT = 0x0011,
  TAG_SUBROUTINE = 0x0014,
  TAG_INLINED_SUBROUTINE = 0x001d,
};

enum : uint16_t {
  AT_SIBLING = 0x0012,
  AT_NAME = 0x0038,
  AT_STMT_LIST = 0x0106,
  AT_LOW_PC = 0x0111,
  AT_HIGH_PC = 0x0121,
};

enum : uint16_t {
  FORM_ADDR = 1,
  FORM_REF = 2,
  FORM_BLOCK2 = 3,
  FORM_BLOCK4 = 4,
  FORM_DATA2 = 5,
  FORM_DATA4 = 6,
  FORM_DATA8 = 7,
  FORM_STRING = 8,
};

constexpr uint32_t padding_below = 6;
constexpr uint64_t line_header_size = 8, line_entry_size = 10;

bool is_function_tag(uint16_t tag) {
  return tag == TAG_ENTRY_POINT || tag == TAG_GLOBAL_SUBROUTINE || tag == TAG_SUBROUTINE ||
         tag == TAG_INLINED_SUBROUTINE;
}

// One attribute at p, ending no later than end; p moves past it.
bool read_attribute(zob *z, dwarf1_entry *e, const uint8_t *&p, const uint8_t *end) {
  if (end - p < 2) return false;
  uint16_t code = static_cast<uint16_t>(z->target->data_get16(p));
  p += 2;
  uint64_t left = static_cast<uint64_t>(end - p);
  switch (code & 0xf) {
    case FORM_ADDR:
    case FORM_REF:
    case FORM_DATA4: {
      if (left < 4) return false;
      uint64_t value = z->target->data_get32(p);
      p += 4;
      if (code == AT_LOW_PC) e->low = value;
      if (code == AT_HIGH_PC) e->high = value;
      if (code == AT_SIBLING) e->sibling = value;
      if (code == AT_STMT_LIST) {
        e->line_offset = value;
        e->has_line_table = true;
      }
      return true;
    }
    case FORM_BLOCK2: {
      if (left < 2) return false;
      uint64_t size = z->target->data_get16(p);
      if (size > left - 2) return false;
      p += 2 + size;
      return true;
    }
    case FORM_BLOCK4: {
      if (left < 4) return false;
      uint64_t size = z->target->data_get32(p);
      if (size > left - 4) return false;
      p += 4 + size;
      return true;
    }
    case FORM_DATA2:
      if (left < 2) return false;
      p += 2;
      return true;
    case FORM_DATA8:
      if (left < 8) return false;
      p += 8;
      return true;
    case FORM_STRING: {
      const void *nul = std::memchr(p, 0, left);
      if (nul == nullptr) return false;
      if (code == AT_NAME) e->name = reinterpret_cast<const char *>(p);
      p = static_cast<const uint8_t *>(nul) + 1;
      return true;
    }
    default:
      return true;
  }
}

bool read_entry(zob *z, dwarf1_entry *e, const uint8_t *at, const uint8_t *section_end) {
  *e = {};
  if (section_end - at < 4) return false;
  e->length = static_cast<uint32_t>(z->target->data_get32(at));
  if (e->length == 0 || e->length > static_cast<uint64_t>(section_end - at)) return false;
  if (e->length < padding_below) return true;
  const uint8_t *end = at + e->length;
  e->tag = static_cast<uint16_t>(z->target->data_get16(at + 4));
  const uint8_t *p = at + 6;
  while (p < end)
    if (!read_attribute(z, e, p, end)) return false;
  return true;
}

// A whole section's contents, relocated against the symbols, in the arena.
bool read_section(zob_dwarf1_state *state, const char *name, const uint8_t **start,
                  const uint8_t **end) {
  zob *z = state->file;
  zob_section *section = zob_section_by_name(z, name);
  if (section == nullptr || !_zob_section_fits_file(z, section)) return false;
  uint64_t size = section->raw_size != 0 ? section->raw_size : section->size;
  uint64_t room = section->size > size ? section->size : size;
  auto *bytes = static_cast<uint8_t *>(zob_alloc(z, room != 0 ? room : 1));
  if (bytes == nullptr) return false;
  if (state->symbols != nullptr) {
    if (zob_section_contents_relocated(z, section, bytes, state->symbols) == nullptr) return false;
  } else {
    uint8_t *buffer = bytes;
    if (!zob_get_full_section_contents(z, section, &buffer)) return false;
  }
  *start = bytes;
  *end = bytes + size;
  return true;
}

bool read_line_table(zob_dwarf1_state *state, zob_dwarf1_unit *unit) {
  if (state->line == nullptr && !read_section(state, ".line", &state->line, &state->line_end))
    return false;
  uint64_t available = static_cast<uint64_t>(state->line_end - state->line);
  if (unit->line_offset >= available) return true;
  available -= unit->line_offset;
  if (available < line_header_size) return false;
  zob *z = state->file;
  const uint8_t *p = state->line + unit->line_offset;
  uint64_t length = z->target->data_get32(p);
  uint64_t base = z->target->data_get32(p + 4);
  uint64_t count = length >= line_header_size + line_entry_size
                       ? (length - line_header_size) / line_entry_size
                       : 0;
  // The stated length may not take the reading past the section.
  uint64_t fits = (available - line_header_size) / line_entry_size;
  if (count > fits) count = fits;
  auto *lines = static_cast<zob_dwarf1_line *>(
      zob_alloc_zeroed_array(z, count != 0 ? count : 1, sizeof(zob_dwarf1_line)));
  if (lines == nullptr) return false;
  p += line_header_size;
  for (uint64_t i = 0; i < count; i++, p += line_entry_size) {
    lines[i].line = static_cast<uint32_t>(z->target->data_get32(p));
    lines[i].address = base + z->target->data_get32(p + 6);
  }
  unit->lines = lines;
  unit->line_count = count;
  return true;
}

bool read_functions(zob_dwarf1_state *state, zob_dwarf1_unit *unit) {
  zob *z = state->file;
  const uint8_t *p = unit->first_child;
  while (p < state->debug_end) {
    dwarf1_entry e;
    if (!read_entry(z, &e, p, state->debug_end)) return false;
    if (is_function_tag(e.tag)) {
      auto *f = static_cast<zob_dwarf1_function *>(zob_alloc(z, sizeof(zob_dwarf1_function)));
      if (f == nullptr) return false;
      *f = {unit->functions, e.name, e.low, e.high};
      unit->functions = f;
    }
    if (e.sibling == 0) break;
    const uint8_t *next = state->debug + e.sibling;
    // A sibling that does not lead forward would walk in a circle.
    if (e.sibling > static_cast<uint64_t>(state->debug_end - state->debug) || next <= p) break;
    p = next;
  }
  return true;
}

bool contains(const zob_dwarf1_unit *unit, uint64_t address) {
  return unit->low <= address && address < unit->high;
}

bool unit_answer(zob_dwarf1_state *state, zob_dwarf1_unit *unit, uint64_t address,
                 const char **file_name, const char **function_name, uint32_t *line) {
  if (!contains(unit, address) || !unit->has_line_table) return false;
  if (unit->lines == nullptr && !read_line_table(state, unit)) return false;
  if (unit->functions == nullptr && unit->first_child != nullptr &&
      !read_functions(state, unit))
    return false;

  bool found_line = false, found_function = false;
  for (uint64_t i = 0; i + 1 < unit->line_count; i++) {
    if (unit->lines[i].address <= address && address < unit->lines[i + 1].address) {
      *file_name = unit->name;
      *line = unit->lines[i].line;
      found_line = true;
      break;
    }
  }
  for (const zob_dwarf1_function *f = unit->functions; f != nullptr; f = f->next) {
    if (f->low <= address && address < f->high) {
      *function_name = f->name;
      found_function = true;
      break;
    }
  }
  return found_line || found_function;
}

zob_dwarf1_state *state_of(zob *z, zob_symbol **symbols, zob_dwarf1_state **slot) {
  if (*slot != nullptr) return *slot;
  auto *state = static_cast<zob_dwarf1_state *>(zob_alloc_zeroed(z, sizeof(zob_dwarf1_state)));
  if (state == nullptr) return nullptr;
  *slot = state;
  state->file = z;
  state->symbols = symbols;
  if (read_section(state, ".debug", &state->debug, &state->debug_end))
    state->current = state->debug;
  else
    state->debug = state->debug_end = nullptr;
  return state;
}

}  // namespace

bool _zob_dwarf1_find_address_line(zob *z, zob_section *section, zob_symbol **symbols,
                                   uint64_t offset, const char **file_name,
                                   const char **function_name, uint32_t *line,
                                   zob_dwarf1_state **slot) {
  *file_name = nullptr;
  *function_name = nullptr;
  *line = 0;
  zob_dwarf1_state *state = state_of(z, symbols, slot);
  if (state == nullptr || state->debug == nullptr) return false;
  uint64_t address = offset + section->vma;

  for (zob_dwarf1_unit *unit = state->units; unit != nullptr; unit = unit->next)
    if (contains(unit, address))
      return unit_answer(state, unit, address, file_name, function_name, line);

  while (state->current < state->debug_end) {
    const uint8_t *at = state->current;
    dwarf1_entry e;
    if (!read_entry(z, &e, at, state->debug_end)) return false;
    const uint8_t *entry_end = at + e.length;
    const uint8_t *next = e.sibling != 0 ? state->debug + e.sibling : entry_end;
    // A sibling outside the section, or one leading back, ends the walk.
    if (e.sibling != 0 &&
        (e.sibling > static_cast<uint64_t>(state->debug_end - state->debug) || next <= at))
      next = state->debug_end;
    state->current = next;
    if (e.tag != TAG_COMPILE_UNIT) continue;

    auto *unit = static_cast<zob_dwarf1_unit *>(zob_alloc_zeroed(z, sizeof(zob_dwarf1_unit)));
    if (unit == nullptr) return false;
    unit->next = state->units;
    unit->name = e.name;
    unit->low = e.low;
    unit->high = e.high;
    unit->has_line_table = e.has_line_table;
    unit->line_offset = e.line_offset;
    if (e.sibling != 0 && entry_end < state->debug_end && entry_end != state->debug + e.sibling)
      unit->first_child = entry_end;
    state->units = unit;
    if (contains(unit, address))
      return unit_answer(state, unit, address, file_name, function_name, line);
  }
  return false;
}
