// The reading driver: which debugging information a file carries, in which
// order the kinds are tried, and the ring of recent stabs entries.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarrix/debug_read/debug_read.h"
#include "quarrix/debug_read/read_memory.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "zob/zob_symbols.h"

// Tries the kinds of debugging information one after another and collects what they hold in one
// handle. Stabs in section pairs come first, then, by the file's flavour, stabs in an a.out symbol
// table or IEEE-695 records; COFF symbols are read only when nothing was found before them. Both
// stabs paths join continued strings, push the entry into a ring and pass it to
// debug_stabs_reader, whose calls must run begin, read_entry, finish. When read_entry rejects an
// entry, the ring is printed to show what led up to it, then emptied.
const stabs_section_pair stabs_section_pairs[3] = {
    {".stab", ".stabstr"},
    {"LC_SYMTAB.stabs", "LC_SYMTAB.stabstr"},
    {"$RYL_SYMBOLS$", "$RYL_STRINGS$"},
};

const debug_stabs_reader_ops *debug_stabs_reader = &stabs_reader_ops;

namespace {

constexpr int SAVED_STABS_COUNT = 16;
// The layout entry_at relies on: a 4-byte string index, a type byte, a byte that is skipped, a
// 2-byte desc and a 4-byte value, so 4 + 1 + 1 + 2 + 4 = 12.
constexpr uint64_t STAB_ENTRY_SIZE = 12;

struct saved_stab {
  int type;
  int desc;
  uint64_t value;
  // Heap copy owned by the slot. Null marks an unused slot; an entry without text holds an empty
  // string instead.
  char *string;
};

struct {
  saved_stab slots[SAVED_STABS_COUNT];
  // The slot the next push overwrites. Once the ring is full this is also its oldest entry.
  int next;
} saved_stabs;

// A compressed section may inflate well past the file's size, but not
// without limit.
constexpr uint64_t COMPRESSED_SECTION_LIMIT = uint64_t{1} << 30;

// Checked before a buffer is allocated, so that a corrupt header cannot request an absurd amount
// of memory. Uncompressed contents cannot be larger than the file that holds them.
bool section_size_plausible(zob *file, zob_section *section) {
  uint64_t limit = section->compressed_size != 0 ? COMPRESSED_SECTION_LIMIT : zob_file_size(file);
  return section->size <= limit;
}

// The whole section, with one NUL after it so that no string read from
// it runs past its end; null after a message.  A kept section lives as
// long as the model, which points into it; the caller frees any other.
uint8_t *read_section(zob *file, zob_section *section, bool keep) {
  if (!section_size_plausible(file, section)) {
    zob_set_error(zob_err_truncated);
  } else {
    auto *buffer = static_cast<uint8_t *>(keep ? debug_model_alloc(section->size + 1)
                                               : malloc_or_exit(section->size + 1));
    if (zob_section_get_contents(file, section, buffer, 0, section->size)) {
      buffer[section->size] = '\0';
      return buffer;
    }
    if (!keep) std::free(buffer);
  }
  std::fflush(stdout);
  // Both failures end here: an implausible size sets its own error first, while a failed read
  // leaves the library's.
  std::fprintf(stderr, "%s: %s: %s\n", file->filename, section->name,
               zob_error_message(zob_get_error()));
  return nullptr;
}

struct stabs_walk {
  zob *file;
  const char *section_name;
  const uint8_t *entries;
  uint64_t entry_size;
  const char *strings;
  uint64_t string_size;
  // Added to each string index of the current block; the indices in the entries are relative to
  // it.
  uint64_t block_start;
  uint64_t next_block_start;
};

struct stab_entry {
  uint32_t strx;
  int type;
  int desc;
  uint64_t value;
};

// The caller ensures that 12 bytes remain at offset. Wider fields go through the target's
// accessors because the file's byte order may differ from the host's.
stab_entry entry_at(const stabs_walk &walk, uint64_t offset) {
  const zob_target *t = walk.file->target;
  const uint8_t *p = walk.entries + offset;
  return {static_cast<uint32_t>(t->data_get32(p)), p[4], static_cast<int>(t->data_get16(p + 6)),
          t->data_get32(p + 8)};
}

// The sum is made in 64 bits, so a large strx cannot wrap. With block_start 100 and string_size
// 120, strx 19 is accepted and 20 is not.
bool string_index_valid(const stabs_walk &walk, uint32_t strx) {
  return walk.block_start + strx < walk.string_size;
}

void report_corrupt(const stabs_walk &walk, uint64_t offset, const stab_entry &e) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: stab entry %ld is corrupt, strx = 0x%x, type = %d\n",
               walk.file->filename, walk.section_name, static_cast<long>(offset / STAB_ENTRY_SIZE),
               e.strx, e.type);
}

bool ends_in_backslash(const char *s) {
  size_t n = std::strlen(s);
  return n > 0 && s[n - 1] == '\\';
}

// s without its final backslash, then next; joined holds the text.
const char *join_continued(const char *s, const char *next, std::string &joined) {
  std::string longer(s, std::strlen(s) - 1);
  longer += next;
  joined = std::move(longer);
  return joined.c_str();
}

// A joined string moves to the model's memory, where it stays.
const char *keep_joined(const char *s, const std::string &joined) {
  return s == joined.c_str() ? read_copy_text(joined.data(), joined.size()) : s;
}

// The string that starts an entry, joined with those of the entries it
// continues into; *offset moves past the consumed ones.  Joined strings
// are kept: the model may point into them.
const char *entry_string(const stabs_walk &walk, uint64_t *offset, const stab_entry &first) {
  const char *s = walk.strings + walk.block_start + first.strx;
  std::string joined;
  // There must be room for the current entry and a whole next one. With entry_size 36, offset 12
  // allows another (12 + 24 = 36), but offset 24 ends the chain and leaves the backslash in the
  // string.
  while (ends_in_backslash(s) && *offset + 2 * STAB_ENTRY_SIZE <= walk.entry_size) {
    stab_entry next = entry_at(walk, *offset + STAB_ENTRY_SIZE);
    *offset += STAB_ENTRY_SIZE;
    if (!string_index_valid(walk, next.strx)) {
      report_corrupt(walk, *offset, next);  // consumed: it ends the chain
      break;
    }
    s = join_continued(s, walk.strings + walk.block_start + next.strx, joined);
  }
  return keep_joined(s, joined);
}

// Every entry of one section pair through the reader; false when the
// reader rejected one.
bool walk_stabs_section(debug_info_handle *info, void *state, stabs_walk &walk) {
  for (uint64_t offset = 0; offset + STAB_ENTRY_SIZE <= walk.entry_size;
       offset += STAB_ENTRY_SIZE) {
    stab_entry e = entry_at(walk, offset);
    // A type of 0 heads a new string block, and its value is the size of that block's strings. Two
    // headers with values 100 and 60 start their blocks at 0 and 100 and leave next_block_start at
    // 160.
    if (e.type == 0) {
      walk.block_start = walk.next_block_start;
      walk.next_block_start += e.value;
      continue;
    }
    if (!string_index_valid(walk, e.strx)) {
      report_corrupt(walk, offset, e);
      continue;
    }
    // This may advance offset over continuation entries, so the loop's own step lands after the
    // last one consumed.
    const char *s = entry_string(walk, &offset, e);
    // Pushed before it is read, so that a rejected entry is the last one printed.
    saved_stabs_push(e.type, e.desc, e.value, s);
    if (!debug_stabs_reader->read_entry(info, state, e.type, e.desc, e.value, s)) {
      saved_stabs_print();
      saved_stabs_clear();
      return false;
    }
  }
  return true;
}

// Step 2 of the driver: the section pairs.  False on a failure.
bool read_stabs_sections(debug_info_handle *info, zob *file, zob_symbol **symbols,
                         long symbol_count, void **state, bool *found) {
  for (const stabs_section_pair &pair : stabs_section_pairs) {
    zob_section *entries = zob_section_by_name(file, pair.entries);
    zob_section *strings = zob_section_by_name(file, pair.strings);
    if (entries == nullptr || strings == nullptr) continue;
    uint8_t *entry_bytes = read_section(file, entries, false);
    if (entry_bytes == nullptr) return false;
    // Kept, unlike the entries, because the model may point into these strings.
    uint8_t *string_bytes = read_section(file, strings, true);
    if (string_bytes == nullptr) {
      std::free(entry_bytes);
      return false;
    }
    // Pairs found later share the first one's state; the caller finishes it once after the last
    // pair.
    if (*state == nullptr) {
      *state = debug_stabs_reader->begin(info, file, true, symbols, symbol_count);
      if (*state == nullptr) {
        std::free(entry_bytes);
        return false;
      }
    }
    stabs_walk walk{file, pair.entries, entry_bytes, entries->size,
                    reinterpret_cast<const char *>(string_bytes), strings->size, 0, 0};
    bool ok = walk_stabs_section(info, *state, walk);
    std::free(entry_bytes);
    if (!ok) return false;
    saved_stabs_clear();
    *found = true;
  }
  return true;
}

// Step 4: stabs kept as debugging symbols of an a.out-style symbol table.
bool read_stabs_symbols(debug_info_handle *info, zob *file, zob_symbol **symbols,
                        long symbol_count, bool *found) {
  void *state = nullptr;
  for (long i = 0; i < symbol_count; i++) {
    zob_symbol_listing summary{};
    file->target->symbol_info(file, symbols[i], &summary);
    // Only symbols listed as '-' are stabs; the others are skipped.
    if (summary.type != '-') continue;
    if (state == nullptr) {
      state = debug_stabs_reader->begin(info, file, false, symbols, symbol_count);
      if (state == nullptr) return false;
    }
    const char *s = summary.name != nullptr ? summary.name : "";
    std::string joined;
    // The next symbol continues the string whatever its type, and i moves past it so that it is
    // not read as an entry of its own.
    while (ends_in_backslash(s) && i + 1 < symbol_count) {
      const char *next = symbols[++i]->name;
      s = join_continued(s, next != nullptr ? next : "", joined);
    }
    s = keep_joined(s, joined);
    saved_stabs_push(summary.stab_type, summary.stab_desc, summary.value, s);
    if (!debug_stabs_reader->read_entry(info, state, summary.stab_type, summary.stab_desc,
                                        summary.value, s)) {
      saved_stabs_print();
      saved_stabs_clear();
      return false;
    }
    *found = true;
  }
  saved_stabs_clear();
  // A table without stabs is a success that leaves *found alone.
  return state == nullptr || debug_stabs_reader->finish(info, state);
}

// Step 5; true with *done set when the file's IEEE-695 records were read.
bool read_ieee(debug_info_handle *info, zob *file, bool *done) {
  zob_section *section = zob_section_by_name(file, ".debug");
  // No such section is a success without *done, so the driver goes on to its remaining checks.
  if (section == nullptr) return true;
  if (!section_size_plausible(file, section)) return false;
  auto *contents = static_cast<uint8_t *>(malloc_or_exit(section->size + 1));
  if (!zob_section_get_contents(file, section, contents, 0, section->size) ||
      !ieee_read_debug_info(info, file, contents, section->size)) {
    std::free(contents);
    return false;
  }
  std::free(contents);
  *done = true;
  return true;
}

}  // namespace

void saved_stabs_clear() {
  for (saved_stab &slot : saved_stabs.slots) {
    std::free(slot.string);
    slot = saved_stab{};
  }
  saved_stabs.next = 0;
}

void saved_stabs_push(int type, int desc, uint64_t value, const char *string) {
  saved_stab &slot = saved_stabs.slots[saved_stabs.next];
  // In a full ring this releases the entry pushed 16 calls ago; in an unused slot it frees null,
  // which does nothing.
  std::free(slot.string);
  slot = {type, desc, value, strdup_or_exit(string != nullptr ? string : "")};
  saved_stabs.next = (saved_stabs.next + 1) % SAVED_STABS_COUNT;
}

void saved_stabs_print() {
  std::fflush(stdout);
  std::fprintf(stderr, "Last stabs entries before error:\n");
  std::fprintf(stderr, "n_type n_desc n_value  string\n");
  // Runs from oldest to newest: with next at 3 the order is 3 to 15, then 0 to 2. In a partly
  // filled ring the empty slots come first and are skipped.
  for (int k = 0; k < SAVED_STABS_COUNT; k++) {
    const saved_stab &slot = saved_stabs.slots[(saved_stabs.next + k) % SAVED_STABS_COUNT];
    if (slot.string == nullptr) continue;
    const char *name = zob_stab_code_name(static_cast<uint32_t>(slot.type));
    if (name != nullptr)
      std::fprintf(stderr, "%-6s", name);
    else if (slot.type != 0)
      std::fprintf(stderr, "%-6d", slot.type);
    else
      std::fprintf(stderr, "HdrSym");
    std::fprintf(stderr, " %-6d ", slot.desc);
    std::fprintf(stderr, "%016" PRIx64, slot.value);
    if (slot.type != 0) std::fprintf(stderr, " %s", slot.string);
    std::fprintf(stderr, "\n");
  }
}

// Null means either a failure or nothing recognized; only the second is announced here, and not
// when quiet.
debug_info_handle *debug_read_file_info(zob *file, zob_symbol **symbols, long symbol_count,
                                        bool quiet) {
  debug_info_handle *info = debug_new_handle();
  if (info == nullptr) return nullptr;
  bool found = false;
  void *state = nullptr;
  if (!read_stabs_sections(info, file, symbols, symbol_count, &state, &found)) return nullptr;
  // The section state is finished before the symbol table is tried, which begins a state of its
  // own.
  if (state != nullptr && !debug_stabs_reader->finish(info, state)) return nullptr;

  zob_flavour flavour = file->target->flavour;
  if (flavour == zob_flavour_aout &&
      !read_stabs_symbols(info, file, symbols, symbol_count, &found))
    return nullptr;
  if (flavour == zob_flavour_ieee) {
    bool done = false;
    if (!read_ieee(info, file, &done)) return nullptr;
    // read_ieee does not touch found, so its success has to return before the check below.
    if (done) return info;
  }
  if (!found) {
    if (flavour == zob_flavour_coff && symbol_count > 0)
      return coff_read_debug_info(file, symbols, symbol_count, info) ? info : nullptr;
    if (!quiet) tool_nonfatal("%s: no recognized debugging information", file->filename);
    return nullptr;
  }
  return info;
}
