// File, function and line of an address from a file's stabs sections.
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/zob_relocs.h"
#include "zob/zob_symbols.h"

namespace {

struct stab_entry {
  uint32_t string_index;
  uint8_t type;
  uint64_t value;
  uint16_t description;
};

// Decodes one raw entry: string index at byte 0, type at 4, description at 6, value at 8; byte 5
// is passed over. The target's getters are used because the file's byte order need not be the
// host's.
stab_entry read_stab(zob *z, const uint8_t *p) {
  stab_entry e;
  e.string_index = static_cast<uint32_t>(z->target->data_get32(p));
  e.type = p[4];
  e.description = static_cast<uint16_t>(z->target->data_get16(p + 6));
  e.value = z->target->data_get32(p + 8);
  return e;
}

// A name of the string section, or "" for an index that lies outside it: the
// buffer ends in a NUL of its own, so an index inside it gives a terminated
// text.
const char *stab_name(const zob_stab_lookup_state *state, const char *base, uint32_t index) {
  const char *end = state->strings + state->strings_size;
  // The index counts from base, the strings of the current unit, not from the start of the table.
  // With 100 bytes of strings and base at 60, index 39 is the last one accepted and 40 gives "".
  if (base > end || static_cast<uint64_t>(end - base) <= index) return "";
  return base + index;
}

// Loads a whole section into an arena buffer with one NUL byte past its end.
bool load_section(zob *z, zob_section *section, uint8_t **contents, uint64_t *size) {
  uint64_t length = section->raw_size != 0 ? section->raw_size : section->size;
  uint64_t file_size = zob_file_size(z);
  // Only bytes stored plainly in the file can be held against its size; compressed or in-memory
  // contents may be longer. A file size of 0 turns the check off.
  bool from_file = (section->flags & (SEC_CONTENTS | SEC_HELD_IN_MEMORY)) == SEC_CONTENTS &&
                   zob_section_compress_state(section) == ZOB_COMPRESS_NONE;
  if (from_file && file_size != 0 && length > file_size) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  auto *buffer = static_cast<uint8_t *>(zob_alloc(z, length + 1));
  if (buffer == nullptr) return false;
  if (!zob_section_get_contents(z, section, buffer, 0, length)) return false;
  buffer[length] = 0;
  *contents = buffer;
  *size = length;
  return true;
}

bool is_plain_32bit(const zob_howto *howto) {
  return howto->right_shift == 0 && howto->size_code == 2 && howto->bit_size == 32 &&
         !howto->pc_relative && howto->bit_position == 0 && howto->dest_mask == 0xffffffff;
}

// The loaded stabs carry the relocations of the section they came from.
bool relocate_stabs(zob *z, zob_symbol **symbols, zob_stab_lookup_state *state) {
  int64_t size = zob_reloc_table_size(z, state->stab_section);
  if (size < 0) return false;
  auto **relocs = static_cast<zob_reloc_entry **>(zob_alloc_heap(static_cast<uint64_t>(size)));
  if (relocs == nullptr) return false;
  int64_t count = zob_read_relocs(z, state->stab_section, relocs, symbols);
  bool ok = count >= 0;
  for (int64_t i = 0; ok && i < count; i++) {
    zob_reloc_entry *reloc = relocs[i];
    const zob_howto *howto = reloc->howto;
    // A relocation that changes no bits is passed over before the form check below could reject
    // it.
    if (howto == nullptr || howto->dest_mask == 0) continue;
    if (!is_plain_32bit(howto)) {
      _zob_error_handler("Unsupported .stab relocation");
      zob_set_error(zob_err_invalid_op);
      ok = false;
      break;
    }
    zob_symbol *symbol = reloc->sym_ptr_ptr != nullptr ? *reloc->sym_ptr_ptr : nullptr;
    // The room left is tested by subtraction, which cannot wrap once the address is within the
    // size. In a 100-byte section address 96 passes and 97, with 3 bytes left, fails.
    if (symbol == nullptr || reloc->address > state->stabs_size ||
        state->stabs_size - reloc->address < 4) {
      zob_set_error(zob_err_bad_value);
      ok = false;
      break;
    }
    uint8_t *p = state->stabs + reloc->address;
    // Part of the addend may stand in the word itself: 0x10 stored, a symbol value of 0x20, a
    // section at 0x1000 and an addend of 4 give 0x1034.
    uint64_t word = z->target->data_get32(p) & howto->source_mask;
    word += symbol->value + (symbol->section != nullptr ? symbol->section->vma : 0) +
            static_cast<uint64_t>(reloc->addend);
    z->target->data_put32(word, p);
  }
  free(relocs);
  return ok;
}

// Counts one entry for each function stab and one for a source file with no function before the
// next file or the end. SO, SO, FUN, FUN gives 2; SO, SO alone gives 1.
uint64_t count_index_entries(zob *z, const zob_stab_lookup_state *state) {
  uint64_t count = 0;
  bool pending = false;
  const uint8_t *end = state->stabs + state->stabs_size / ZOB_STAB_ENTRY_SIZE * ZOB_STAB_ENTRY_SIZE;
  for (const uint8_t *p = state->stabs; p < end; p += ZOB_STAB_ENTRY_SIZE) {
    stab_entry e = read_stab(z, p);
    if (e.type == ZOB_STAB_SO && e.string_index != 0) {
      if (pending) count++;
      pending = true;
      // Two SO stabs in a row are a directory and its file name, so the second is stepped over and
      // the pair counts once.
      if (p + ZOB_STAB_ENTRY_SIZE < end && p[ZOB_STAB_ENTRY_SIZE + 4] == ZOB_STAB_SO)
        p += ZOB_STAB_ENTRY_SIZE;
    } else if (e.type == ZOB_STAB_FUN) {
      count++;
      pending = false;
    }
  }
  if (pending) count++;
  return count;
}

// Turns the stabs into address ranges sorted for the lookup. With nothing to index it succeeds and
// leaves state->index null, which the lookup takes as no information.
bool build_index(zob *z, zob_stab_lookup_state *state) {
  uint64_t count = count_index_entries(z, state);
  if (count == 0) return true;
  // The extra slot is for the terminator. The loop condition and the checks on used keep the other
  // additions within count, even where this walk and the counting one judge a name differently.
  auto *index = static_cast<zob_stab_index_entry *>(
      zob_alloc_zeroed_array(z, count + 1, sizeof(zob_stab_index_entry)));
  if (index == nullptr) return false;

  const uint8_t *end = state->stabs + state->stabs_size / ZOB_STAB_ENTRY_SIZE * ZOB_STAB_ENTRY_SIZE;
  const char *strings_end = state->strings + state->strings_size;
  const char *base = state->strings;
  uint64_t unit_size = 0;
  bool saw_function = true;
  const char *directory = nullptr;
  const char *file_name = nullptr;
  uint64_t pending_value = 0;
  const uint8_t *pending_stab = nullptr;
  const char *pending_base = nullptr;
  uint64_t used = 0;
  // directory and file_name are read at the time of the call, so a pending entry must be added
  // before they change for the next file.
  auto add = [&](uint64_t value, const uint8_t *stab, const char *strings, char *function) {
    zob_stab_index_entry &entry = index[used++];
    entry = {value, stab, strings, directory, file_name, function};
  };

  for (const uint8_t *p = state->stabs; p < end && used < count; p += ZOB_STAB_ENTRY_SIZE) {
    stab_entry e = read_stab(z, p);
    switch (e.type) {
      case ZOB_STAB_UNIT:
        // Each unit's string indexes count from its own part of the table. The base moves by the
        // previous unit's size before the new size is stored: units of 40 and 60 bytes get bases 0
        // and 40. A step past the table's end is not taken.
        if (unit_size <= static_cast<uint64_t>(strings_end - base)) base += unit_size;
        unit_size = e.value;
        break;
      case ZOB_STAB_SO: {
        if (!saw_function) add(pending_value, pending_stab, pending_base, nullptr);
        if (used == count) break;
        saw_function = false;
        const char *name = stab_name(state, base, e.string_index);
        if (*name == '\0') {
          directory = file_name = nullptr;
          saw_function = true;
          break;
        }
        pending_value = e.value;
        pending_stab = p;
        pending_base = base;
        if (p + ZOB_STAB_ENTRY_SIZE < end && p[ZOB_STAB_ENTRY_SIZE + 4] == ZOB_STAB_SO) {
          p += ZOB_STAB_ENTRY_SIZE;
          directory = name;
          file_name = stab_name(state, base, read_stab(z, p).string_index);
        } else {
          directory = nullptr;
          file_name = name;
        }
        break;
      }
      case ZOB_STAB_SOL:
        file_name = stab_name(state, base, e.string_index);
        break;
      case ZOB_STAB_FUN: {
        saw_function = true;
        const char *name = stab_name(state, base, e.string_index);
        // A nameless function stab adds no entry, yet it still settles the pending file. The name
        // points into the loaded strings, not to a copy.
        if (*name != '\0') add(e.value, p, base, const_cast<char *>(name));
        break;
      }
      default:
        break;
    }
  }
  if (!saw_function && used < count) add(pending_value, pending_stab, pending_base, nullptr);
  directory = file_name = nullptr;
  // The terminator gives the last real entry an upper address bound and a stop for its scan, so
  // that entry[1] can be read for it as for the others.
  add(UINT64_MAX, end, base, nullptr);

  qsort(index, used, sizeof(zob_stab_index_entry), _zob_compare_u64);
  state->index = index;
  state->index_count = used;
  return true;
}

// The state's first build: find and load the sections, relocate and index.
bool set_up(zob *z, zob_symbol **symbols, zob_stab_lookup_state *state) {
  state->stab_section = zob_section_by_name(z, ".stab");
  state->string_section = zob_section_by_name(z, ".stabstr");
  // The second pair of names is tried when either section of the first is absent. If that fails
  // too, the result is success with a null index.
  if (state->stab_section == nullptr || state->string_section == nullptr) {
    state->stab_section = zob_section_by_name(z, "$RYL_SYMBOLS$");
    state->string_section = zob_section_by_name(z, "$RYL_STRINGS$");
  }
  if (state->stab_section == nullptr || state->string_section == nullptr) {
    state->stab_section = state->string_section = nullptr;
    return true;
  }
  uint8_t *strings;
  if (!load_section(z, state->stab_section, &state->stabs, &state->stabs_size) ||
      !load_section(z, state->string_section, &strings, &state->strings_size))
    return false;
  state->strings = reinterpret_cast<char *>(strings);
  // The index copies addresses out of the stabs, so they must be relocated first.
  if (!relocate_stabs(z, symbols, state)) return false;
  return build_index(z, state);
}

}  // namespace

// Picks the index entry whose range holds the address, then scans its stabs for the last line at
// or before it. True with found unset means no information; false means failure.
bool _zob_stab_find_nearest_line(zob *z, zob_symbol **symbols, zob_section *section,
                                 uint64_t offset, bool *found, const char **file_name,
                                 const char **function_name, uint32_t *line,
                                 zob_stab_lookup_state **state_slot) {
  *found = false;
  *file_name = z->filename;
  *function_name = nullptr;
  *line = 0;

  zob_stab_lookup_state *state = *state_slot;
  if (state == nullptr) {
    state = static_cast<zob_stab_lookup_state *>(
        zob_alloc_zeroed(z, sizeof(zob_stab_lookup_state)));
    if (state == nullptr) return false;
    *state_slot = state;
    // The slot is already filled, so a failed set-up is not tried again: later calls see a null
    // index and report nothing found.
    if (!set_up(z, symbols, state)) return false;
  }
  if (state->index == nullptr) return true;

  uint64_t address = offset + section->vma;
  zob_stab_index_entry *entry;
  const uint8_t *stab;
  const char *current_file;
  // An address at or after the last line used, within the same entry, resumes at that line's stab
  // instead of the entry's start.
  if (state->cached_entry != nullptr && state->cached_address <= address &&
      address < state->cached_entry[1].value) {
    entry = state->cached_entry;
    stab = state->cached_stab;
    current_file = state->cached_file_name;
  } else {
    uint64_t low = 0;
    uint64_t high = state->index_count - 1;
    entry = nullptr;
    // high starts at the terminator, so mid + 1 is always a valid slot. With entries at 0x100,
    // 0x200, 0x300 and the terminator, 0x250 hits at mid 1, while 0x50 brings both ends to 0 and
    // finds nothing.
    while (low != high) {
      uint64_t mid = (low + high) / 2;
      if (state->index[mid].value <= address && address < state->index[mid + 1].value) {
        entry = &state->index[mid];
        break;
      }
      if (state->index[mid].value > address)
        high = mid;
      else
        low = mid + 1;
    }
    if (entry == nullptr) return true;
    stab = entry->stab + ZOB_STAB_ENTRY_SIZE;
    current_file = entry->file_name;
  }

  const uint8_t *stop = entry[1].stab;
  bool saw_line = false;
  bool saw_function = false;
  for (; stab < stop; stab += ZOB_STAB_ENTRY_SIZE) {
    stab_entry e = read_stab(z, stab);
    bool done = false;
    switch (e.type) {
      case ZOB_STAB_SOL:
        // A file change above the address does not apply to it. One that applies clears the line,
        // since the number found so far belongs to the former file.
        if (e.value <= address) {
          current_file = stab_name(state, entry->strings, e.string_index);
          *line = 0;
        }
        break;
      case ZOB_STAB_SLINE:
      case ZOB_STAB_DSLINE:
      case ZOB_STAB_BSLINE: {
        // Inside a function a line stab holds an offset from its start, elsewhere a whole address:
        // 0x10 in a function at 0x400 means 0x410.
        uint64_t value = (entry->function_name != nullptr ? entry->value : 0) + e.value;
        if (!saw_line || value <= address) {
          *line = e.description;
          state->cached_stab = stab;
          state->cached_address = value;
          state->cached_file_name = current_file;
          state->cached_entry = entry;
        }
        if (value > address) done = true;
        saw_line = true;
        break;
      }
      case ZOB_STAB_FUN:
      case ZOB_STAB_SO:
        // The first FUN or SO passes if no line came before it: an entry made from a directory and
        // file pair starts at the directory, so its scan meets the file's own SO first.
        if (saw_function || saw_line) done = true;
        saw_function = true;
        break;
      default:
        break;
    }
    if (done) break;
  }

  *found = true;
  // Nothing is put between the two parts, so the directory has to carry its own slash: "/src/" and
  // "a.c" give "/src/a.c". An absolute file name is used alone.
  if (current_file == nullptr || current_file[0] == '/' || entry->directory == nullptr) {
    *file_name = current_file;
  } else {
    size_t dir_length = strlen(entry->directory);
    size_t file_length = strlen(current_file);
    char *joined = state->joined_name;
    // The last joined name is used again while it matches, so repeated lookups in one file take no
    // more arena memory.
    if (joined == nullptr || strncmp(joined, entry->directory, dir_length) != 0 ||
        strcmp(joined + dir_length, current_file) != 0) {
      joined = static_cast<char *>(zob_alloc(z, dir_length + file_length + 1));
      if (joined == nullptr) return false;
      memcpy(joined, entry->directory, dir_length);
      memcpy(joined + dir_length, current_file, file_length + 1);
      state->joined_name = joined;
    }
    *file_name = joined;
  }
  if (entry->function_name != nullptr) {
    // The text after the colon describes the symbol's type. The cut is made in the loaded strings,
    // so "main:F1" stays "main" for later lookups.
    char *colon = strchr(entry->function_name, ':');
    if (colon != nullptr) *colon = '\0';
    *function_name = entry->function_name;
  }
  return true;
}
