// Merging of mergeable sections: one copy of each distinct constant or
// string per kind, strings sharing the tails of longer ones, and the map
// from input offsets to merged offsets.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/zob_merge.h"

namespace {

constexpr uint32_t MERGE_BUCKETS = 16699;
constexpr uint32_t MAX_ALIGNMENT_POWER = 31;

zob_name_hash_entry *merge_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                     const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(zob_hash_alloc_mem(table, sizeof(zob_merge_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_hash_base_entry(entry, table, string);
  auto *e = reinterpret_cast<zob_merge_entry *>(entry);
  e->length = 0;
  e->alignment = 0;
  e->u.offset = 0;
  e->section_info = nullptr;
  e->next = nullptr;
  return entry;
}

zob_merge_table *table_new(uint32_t entry_size, bool strings) {
  auto *table = static_cast<zob_merge_table *>(zob_alloc_heap(sizeof(zob_merge_table)));
  if (table == nullptr) return nullptr;
  memset(table, 0, sizeof *table);
  if (!zob_hash_setup_sized(&table->table, merge_entry_new, sizeof(zob_merge_entry),
                            MERGE_BUCKETS)) {
    free(table);
    return nullptr;
  }
  table->entry_size = entry_size;
  table->strings = strings ? 1 : 0;
  return table;
}

uint64_t mix(uint64_t h, uint64_t c) {
  h += c + (c << 17);
  return h ^ (h >> 2);
}

bool all_zero(const uint8_t *p, uint32_t size) {
  for (uint32_t i = 0; i < size; i++)
    if (p[i] != 0) return false;
  return true;
}

// The hash and length of the entry at `p`.  A string's scan always meets
// its terminator: every saved contents ends in a zero character.
uint64_t entry_hash(const zob_merge_table *table, const uint8_t *p, uint32_t *length) {
  uint32_t size = table->entry_size;
  uint64_t h = 0;
  if (!table->strings) {
    for (uint32_t i = 0; i < size; i++) h = mix(h, p[i]);
    *length = size;
    return h;
  }
  uint64_t n = 0;
  if (size == 1) {
    for (; p[n] != 0; n++) h = mix(h, p[n]);
  } else {
    for (; !all_zero(p + n * size, size); n++)
      for (uint32_t i = 0; i < size; i++) h = mix(h, p[n * size + i]);
  }
  h = mix(h, n);
  *length = static_cast<uint32_t>((n + 1) * size);
  return h;
}

// Finds the entry for the bytes at `p`.  One of smaller alignment than asked
// is superseded when `create` is set; a new entry is made then.
// The bytes at a place with their hash and length, worked out once.
struct hashed_entry {
  uint64_t start;
  uint64_t hash;
  uint32_t length;
};

zob_merge_entry *merge_lookup_hashed(zob_merge_table *table, const uint8_t *p, uint64_t hash,
                                     uint32_t length, uint32_t alignment, bool create) {
  zob_name_hash *h = &table->table;
  zob_merge_entry *superseded = nullptr;
  for (zob_name_hash_entry *e = h->table[hash % h->size]; e != nullptr; e = e->next) {
    auto *m = reinterpret_cast<zob_merge_entry *>(e);
    if (e->hash != hash || m->length != length || memcmp(e->string, p, length) != 0) continue;
    if (m->alignment >= alignment) return m;
    if (!create) return m;
    m->length = 0;
    m->alignment = 0;
    superseded = m;
    break;
  }
  if (!create) return nullptr;
  auto *m = reinterpret_cast<zob_merge_entry *>(
      zob_hash_add_entry(h, reinterpret_cast<const char *>(p), hash));
  if (m == nullptr) return nullptr;
  m->length = length;
  m->alignment = alignment;
  if (superseded != nullptr) superseded->u.suffix = m;
  return m;
}

zob_merge_entry *merge_lookup(zob_merge_table *table, const uint8_t *p, uint32_t alignment,
                              bool create) {
  uint32_t length;
  uint64_t hash = entry_hash(table, p, &length);
  return merge_lookup_hashed(table, p, hash, length, alignment, create);
}

zob_merge_entry *merge_add(zob_merge_section_info *info, const hashed_entry &at,
                           uint32_t alignment) {
  zob_merge_table *table = info->table;
  zob_merge_entry *entry = merge_lookup_hashed(table, info->contents + at.start, at.hash,
                                               at.length, alignment, true);
  if (entry == nullptr) return nullptr;
  if (entry->section_info == nullptr) {
    entry->section_info = info;
    table->count++;
    if (table->first == nullptr)
      table->first = entry;
    else
      table->last->next = entry;
    table->last = entry;
  }
  return entry;
}

bool mergeable(const zob_section *section) {
  if (section->size == 0 || (section->flags & (SEC_EXCLUDE | SEC_RELOC)) != 0 ||
      section->entry_size == 0)
    return false;
  // Shifts past the width of the alignment are not meaningful.
  if (section->alignment_power > MAX_ALIGNMENT_POWER) return false;
  uint64_t size = section->entry_size;
  uint64_t alignment = uint64_t{1} << section->alignment_power;
  if (size < alignment && ((size & (size - 1)) != 0 || (section->flags & SEC_STRINGS) == 0))
    return false;
  if (size > alignment && (size & (alignment - 1)) != 0) return false;
  // A cut-off last entry has no bytes to stand for it in the merged output.
  return section->size % size == 0;
}

bool same_kind(const zob_section *a, const zob_section *b) {
  return ((a->flags ^ b->flags) & (SEC_MERGE | SEC_STRINGS)) == 0 &&
         a->entry_size == b->entry_size && a->alignment_power == b->alignment_power &&
         a->output_section == b->output_section;
}

zob_merge_info *find_or_make_kind(zob *z, zob_merge_info **kinds, zob_section *section) {
  for (zob_merge_info *kind = *kinds; kind != nullptr; kind = kind->next)
    if (kind->chain != nullptr && same_kind(kind->chain->section, section)) return kind;
  auto *kind = static_cast<zob_merge_info *>(zob_alloc(z, sizeof(zob_merge_info)));
  if (kind == nullptr) return nullptr;
  kind->table = table_new(section->entry_size, (section->flags & SEC_STRINGS) != 0);
  if (kind->table == nullptr) return nullptr;
  kind->chain = nullptr;
  kind->next = *kinds;
  *kinds = kind;
  return kind;
}

uint32_t offset_alignment(uint64_t offset, uint64_t mask) {
  uint64_t lowest = offset & (~offset + 1);
  if (lowest == 0 || lowest > mask) return static_cast<uint32_t>(mask + 1);
  return static_cast<uint32_t>(lowest);
}

// Room for the places of a section's entries: one per constant, or for
// strings one per zero entry (each string ends in one; the padding after
// the section's bytes ends the last).
bool make_places(zob_merge_section_info *info) {
  zob_section *section = info->section;
  uint32_t size = section->entry_size;
  uint64_t room = section->size / size;
  if (info->table->strings) {
    room = 0;
    for (uint64_t p = 0; p < section->size + size; p += size)
      if (all_zero(info->contents + p, size)) room++;
  }
  info->place_count = 0;
  info->last_place = 0;
  info->place_room = room;
  info->places = static_cast<zob_merge_place *>(
      zob_alloc_array(section->owner, room, sizeof(zob_merge_place)));
  return room == 0 || info->places != nullptr;
}

hashed_entry hashed_at(const zob_merge_section_info *info, uint64_t start) {
  hashed_entry at{start, 0, 0};
  at.hash = entry_hash(info->table, info->contents + start, &at.length);
  return at;
}

zob_merge_entry *add_hashed(zob_merge_section_info *info, const hashed_entry &at,
                            uint32_t alignment) {
  zob_merge_entry *entry = merge_add(info, at, alignment);
  // An entry without a place is found again by its bytes.
  if (entry != nullptr && info->place_count < info->place_room)
    info->places[info->place_count++] = {at.start, entry};
  return entry;
}

zob_merge_entry *add_at(zob_merge_section_info *info, uint64_t start, uint32_t alignment) {
  return add_hashed(info, hashed_at(info, start), alignment);
}

bool record_constants(zob_merge_section_info *info) {
  zob_section *section = info->section;
  uint32_t size = section->entry_size;
  for (uint64_t p = 0; p + size <= section->size; p += size)
    if (add_at(info, p, 1) == nullptr) return false;
  return true;
}

// Where the string after the one at `start` of `length` bytes begins, past
// the zero entries between them; the section's size when none follows.
uint64_t next_string(const zob_merge_section_info *info, uint64_t start, uint32_t length) {
  uint64_t size = info->section->size;
  uint32_t unit = info->section->entry_size;
  uint64_t p = start + length;
  while (p < size && all_zero(info->contents + p, unit)) p += unit;
  return p;
}

bool record_strings(zob_merge_section_info *info) {
  zob_section *section = info->section;
  const uint8_t *contents = info->contents;
  uint32_t size = section->entry_size;
  uint64_t mask = (uint64_t{1} << section->alignment_power) - 1;
  const zob_name_hash *h = &info->table->table;
  bool empty_added = false;
  uint64_t p = 0;
  // Each string's hash is worked out one string ahead and its bucket asked
  // for then, so that the table's memory is on its way when it is needed.
  hashed_entry current = hashed_at(info, 0), ahead{section->size, 0, 0};
  while (p < section->size) {
    uint64_t next = next_string(info, p, current.length);
    if (next < section->size) {
      ahead = hashed_at(info, next);
      __builtin_prefetch(&h->table[ahead.hash % h->size]);
    }
    zob_merge_entry *entry = add_hashed(info, current, offset_alignment(p, mask));
    if (entry == nullptr) return false;
    p += entry->length;
    while (p < section->size && all_zero(contents + p, size)) {
      if (!empty_added && (p & mask) == 0) {
        empty_added = true;
        if (add_at(info, p, static_cast<uint32_t>(mask + 1)) == nullptr) return false;
      }
      p += size;
    }
    if (p < section->size) current = p == ahead.start ? ahead : hashed_at(info, p);
  }
  return true;
}

bool record_section(zob_merge_section_info *info) {
  return info->table->strings ? record_strings(info) : record_constants(info);
}

constexpr uint32_t bucket_primes[] = {32749, 65521, 131071, 262139, 524287, 1048573, 2097143};

// An empty table made large enough at once for `entries`, so that it is
// not grown and rehashed again and again; left as it is when it cannot be.
void presize(zob_merge_table *table, uint64_t entries) {
  zob_name_hash *h = &table->table;
  if (h->count != 0) return;
  uint32_t size = 0;
  for (uint32_t prime : bucket_primes)
    if (prime > h->size && (size == 0 || uint64_t{size} * 3 / 4 < entries)) size = prime;
  if (size == 0 || uint64_t{h->size} * 3 / 4 >= entries) return;
  zob_name_hash bigger{};
  if (!zob_hash_setup_sized(&bigger, merge_entry_new, sizeof(zob_merge_entry), size)) return;
  zob_hash_discard(h);
  *h = bigger;
}

// The live entry recorded at `start`, or null when none was.
// The place starting at start, or the end; the last place found and the
// one after it are tried before the search, since the relocations of a
// debugging section mostly refer to strings in their order.
const zob_merge_place *place_at(zob_merge_section_info *info, uint64_t start) {
  const zob_merge_place *end = info->places + info->place_count;
  for (uint64_t at = info->last_place; at < info->place_count && at <= info->last_place + 1; ++at)
    if (info->places[at].start == start) {
      info->last_place = at;
      return info->places + at;
    }
  const zob_merge_place *low = info->places, *high = end;
  while (low < high) {
    const zob_merge_place *middle = low + (high - low) / 2;
    if (middle->start < start)
      low = middle + 1;
    else
      high = middle;
  }
  if (low == end || low->start != start) return end;
  info->last_place = static_cast<uint64_t>(low - info->places);
  return low;
}

zob_merge_entry *recorded_entry(zob_merge_section_info *info, uint64_t start) {
  const zob_merge_place *place = place_at(info, start);
  if (place == info->places + info->place_count) return nullptr;
  zob_merge_entry *entry = place->entry;
  while (entry->length == 0 && entry->u.suffix != nullptr) entry = entry->u.suffix;
  return entry->length != 0 ? entry : nullptr;
}

// The strings read backwards from their last character; the shorter of a
// suffix pair first.  Lengths exclude the terminator here.
uint32_t sort_alignment;  // 0: no common alignment above the entry size

int reverse_compare(const void *a, const void *b) {
  const auto *x = *static_cast<zob_merge_entry *const *>(a);
  const auto *y = *static_cast<zob_merge_entry *const *>(b);
  if (sort_alignment != 0) {
    uint32_t mx = x->length & (sort_alignment - 1);
    uint32_t my = y->length & (sort_alignment - 1);
    if (mx != my) return mx < my ? -1 : 1;
  }
  const auto *s = reinterpret_cast<const uint8_t *>(x->root.string);
  const auto *t = reinterpret_cast<const uint8_t *>(y->root.string);
  uint32_t common = x->length < y->length ? x->length : y->length;
  for (uint32_t i = 1; i <= common; i++) {
    uint8_t c = s[x->length - i], d = t[y->length - i];
    if (c != d) return c < d ? -1 : 1;
  }
  if (x->length == y->length) return 0;
  return x->length < y->length ? -1 : 1;
}

bool reverse_less(const zob_merge_entry *x, const zob_merge_entry *y) {
  return reverse_compare(&x, &y) < 0;
}

// Character `depth` from the end of the entry's string; -1 past its start.
int key_at(const zob_merge_entry *e, uint32_t depth) {
  if (depth >= e->length) return -1;
  return reinterpret_cast<const uint8_t *>(e->root.string)[e->length - 1 - depth];
}

// Sorts entries whose strings share their last `depth` characters, one
// character at a time from the end (a three-way radix quicksort: strings
// with long common tails are not compared again from their ends).  Deep
// recursion, which only crafted strings cause, falls back to comparing.
void sort_from_depth(zob_merge_entry **a, uint64_t n, uint32_t depth, int levels) {
  while (n > 1) {
    if (n < 12 || levels == 0) {
      std::sort(a, a + n, reverse_less);
      return;
    }
    int x = key_at(a[0], depth), y = key_at(a[n / 2], depth), z = key_at(a[n - 1], depth);
    int pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
    uint64_t lt = 0, i = 0, gt = n;
    while (i < gt) {
      int k = key_at(a[i], depth);
      if (k < pivot)
        std::swap(a[lt++], a[i++]);
      else if (k > pivot)
        std::swap(a[i], a[--gt]);
      else
        i++;
    }
    sort_from_depth(a, lt, depth, levels - 1);
    sort_from_depth(a + gt, n - gt, depth, levels - 1);
    // Strings that end here are equal, and the entries are distinct.
    if (pivot < 0) return;
    a += lt;
    n = gt - lt;
    depth++;
  }
}

bool is_suffix(const zob_merge_entry *longer, const zob_merge_entry *shorter) {
  if (longer->length <= shorter->length) return false;
  return memcmp(longer->root.string + (longer->length - shorter->length), shorter->root.string,
                shorter->length) == 0;
}

void share_suffixes(zob_merge_table *table) {
  uint64_t count = 0;
  for (zob_merge_entry *e = table->first; e != nullptr; e = e->next)
    if (e->alignment != 0) count++;
  if (count == 0) return;
  auto **array = static_cast<zob_merge_entry **>(zob_alloc_heap_array(count, sizeof(void *)));
  if (array == nullptr) return;
  uint64_t n = 0;
  uint32_t common = 0;
  bool one_alignment = true;
  for (zob_merge_entry *e = table->first; e != nullptr; e = e->next) {
    if (e->alignment == 0) continue;
    if (common == 0) common = e->alignment;
    if (e->alignment != common) one_alignment = false;
    e->length -= table->entry_size;
    array[n++] = e;
  }
  sort_alignment = one_alignment && common > table->entry_size ? common : 0;
  // The entries are distinct, so any sort gives this one order.
  if (sort_alignment == 0)
    sort_from_depth(array, count, 0, 64);
  else
    std::sort(array, array + count, reverse_less);

  zob_merge_entry *e = array[count - 1];
  e->length += table->entry_size;
  for (uint64_t i = count - 1; i-- > 0;) {
    zob_merge_entry *c = array[i];
    c->length += table->entry_size;
    if (e->alignment >= c->alignment && ((e->length - c->length) & (c->alignment - 1)) == 0 &&
        is_suffix(e, c)) {
      c->u.suffix = e;
      c->alignment = 0;
    } else {
      e = c;
    }
  }
  free(array);
}

uint64_t round_up(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

void place_strings(zob_merge_table *table) {
  zob_merge_section_info *current = table->first->section_info;
  uint64_t size = 0;
  for (zob_merge_entry *e = table->first; e != nullptr; e = e->next) {
    if (e->section_info != current) {
      current->section->size = size;
      current = e->section_info;
      size = 0;
    }
    if (e->alignment == 0) continue;
    if (current->first == nullptr) current->first = e;
    size = round_up(size, e->alignment);
    e->u.offset = size;
    size += e->length;
  }
  zob_section *last = current->section;
  last->size = round_up(size, uint64_t{1} << last->alignment_power);

  // Suffixes leave the order but stay in the table, pointing where their
  // bytes now are.
  zob_merge_entry **link = &table->first;
  table->last = nullptr;
  for (zob_merge_entry *e = table->first; e != nullptr; e = *link) {
    if (e->alignment != 0) {
      table->last = e;
      link = &e->next;
      continue;
    }
    *link = e->next;
    if (e->length != 0) {
      zob_merge_entry *whole = e->u.suffix;
      e->section_info = whole->section_info;
      e->alignment = whole->alignment;
      e->u.offset = whole->u.offset + (whole->length - e->length);
    }
  }
}

void place_constants(zob_merge_table *table) {
  zob_merge_section_info *current = nullptr;
  uint64_t size = 0;
  for (zob_merge_entry *e = table->first; e != nullptr; e = e->next) {
    if (e->section_info->first == nullptr) {
      if (current != nullptr) current->section->size = size;
      e->section_info->first = e;
      size = 0;
    }
    size = round_up(size, e->alignment);
    e->u.offset = size;
    size += e->length;
    current = e->section_info;
  }
  if (current != nullptr) current->section->size = size;
}

void merge_kind(zob_merge_info *kind, zob_merge_removal_hook removal) {
  zob_merge_section_info *first = kind->chain->next;
  kind->chain->next = nullptr;
  kind->chain = first;

  zob_merge_table *table = kind->table;
  uint64_t room = 0;
  for (zob_merge_section_info *info = first; info != nullptr; info = info->next) {
    if ((info->section->flags & SEC_EXCLUDE) != 0) continue;
    if (!make_places(info)) {
      for (zob_merge_section_info *s = first; s != nullptr; s = s->next) *s->slot = nullptr;
      return;
    }
    room += info->place_room;
  }
  presize(table, room);
  for (zob_merge_section_info *info = first; info != nullptr; info = info->next) {
    if ((info->section->flags & SEC_EXCLUDE) != 0) {
      *info->slot = nullptr;
      if (removal != nullptr) removal(info->section->owner, info->section);
      continue;
    }
    if (!record_section(info)) {
      for (zob_merge_section_info *s = first; s != nullptr; s = s->next) *s->slot = nullptr;
      return;
    }
  }

  if (table->first == nullptr) return;
  if (table->strings) {
    share_suffixes(table);
    place_strings(table);
  } else {
    place_constants(table);
  }
  for (zob_merge_section_info *info = first; info != nullptr; info = info->next)
    if (info->first == nullptr) info->section->flags |= SEC_EXCLUDE | SEC_KEEP;
}

bool write_zeros(zob *output, uint64_t count) {
  static const uint8_t zeros[4096] = {};
  while (count != 0) {
    uint64_t part = count < sizeof zeros ? count : sizeof zeros;
    if (zob_write(zeros, static_cast<int64_t>(part), output) != static_cast<int64_t>(part))
      return false;
    count -= part;
  }
  return true;
}

// The start of the entry that holds `offset`, as an index into the saved
// contents.
uint64_t entry_start(const zob_merge_section_info *info, uint64_t offset) {
  const uint8_t *contents = info->contents;
  uint32_t size = info->section->entry_size;
  if (!info->table->strings) return offset / size * size;
  if (size == 1) {
    uint64_t p = offset;
    while (p > 0 && contents[p - 1] != 0) p--;
    return p;
  }
  uint64_t p = offset / size * size;
  while (p >= size && !all_zero(contents + p - size, size)) p -= size;
  return p;
}

}  // namespace

bool _zob_add_merge_section(zob *z, zob_merge_info **kinds, zob_section *section,
                            zob_merge_section_info **slot) {
  if ((z->flags & DYNAMIC) != 0 || (section->flags & SEC_MERGE) == 0)
    _zob_internal_abort("zob/merge", 355, "_zob_add_merge_section");
  if (!mergeable(section)) return true;

  zob_merge_info *kind = find_or_make_kind(z, kinds, section);
  if (kind == nullptr) {
    *slot = nullptr;
    return false;
  }

  bool strings = (section->flags & SEC_STRINGS) != 0;
  uint64_t pad = strings ? section->entry_size : 0;
  section->raw_size = section->size;
  uint8_t *loaded = nullptr;
  if (!zob_get_full_section_contents(z, section, &loaded)) {
    *slot = nullptr;
    return false;
  }
  auto *info = static_cast<zob_merge_section_info *>(
      zob_alloc(z, sizeof(zob_merge_section_info) + section->size + pad));
  if (info == nullptr) {
    free(loaded);
    *slot = nullptr;
    return false;
  }
  info->contents = reinterpret_cast<uint8_t *>(info + 1);
  memcpy(info->contents, loaded, section->size);
  memset(info->contents + section->size, 0, pad);
  free(loaded);

  if (kind->chain == nullptr) {
    info->next = info;
  } else {
    info->next = kind->chain->next;
    kind->chain->next = info;
  }
  kind->chain = info;
  info->section = section;
  info->slot = slot;
  info->table = kind->table;
  info->first = nullptr;
  info->places = nullptr;
  info->place_count = info->place_room = info->last_place = 0;
  *slot = info;
  return true;
}

bool _zob_merge_all_sections(zob *, zob_link_job *, zob_merge_info *kinds,
                             zob_merge_removal_hook removal) {
  for (zob_merge_info *kind = kinds; kind != nullptr; kind = kind->next)
    if (kind->chain != nullptr) merge_kind(kind, removal);
  return true;
}

bool _zob_merge_write_section(zob *output, zob_section *section, zob_merge_section_info *info) {
  if (info == nullptr) return false;
  zob_merge_entry *entry = info->first;
  if (entry == nullptr) return true;
  zob_section *out = section->output_section;
  if (out == nullptr) return false;
  int64_t position = out->file_position + static_cast<int64_t>(section->output_offset);
  if (zob_seek(output, position, SEEK_SET) != 0) return false;

  uint64_t written = 0;
  for (; entry != nullptr && entry->section_info == info; entry = entry->next) {
    uint64_t gap = (~written + 1) & (uint64_t{entry->alignment} - 1);
    if (!write_zeros(output, gap)) return false;
    written += gap;
    if (zob_write(entry->root.string, entry->length, output) != entry->length) return false;
    written += entry->length;
  }
  if (section->size > written && !write_zeros(output, section->size - written)) return false;
  return true;
}

uint64_t _zob_merged_section_offset(zob *, zob_section **place, zob_merge_section_info *info,
                                    uint64_t offset) {
  if (info == nullptr) return offset;
  zob_section *section = *place;
  if (offset >= section->raw_size) {
    if (offset > section->raw_size)
      _zob_error_handler("%s: access beyond end of merged section (%ld)",
                         section->owner != nullptr ? section->owner->filename : "",
                         static_cast<long>(offset));
    return info->first != nullptr ? section->size : 0;
  }
  uint64_t start = entry_start(info, offset);
  zob_merge_entry *entry = recorded_entry(info, start);
  if (entry == nullptr) entry = merge_lookup(info->table, info->contents + start, 0, false);
  if (entry == nullptr) {
    // Only an offset into the zero padding between strings gets here.
    if (!info->table->strings) _zob_internal_abort("zob/merge", 873, "_zob_merged_section_offset");
    if (info->contents[offset] != 0)
      _zob_internal_abort("zob/merge", 877, "_zob_merged_section_offset");
    entry = info->table->first;
    if (entry == nullptr) _zob_internal_abort("zob/merge", 879, "_zob_merged_section_offset");
    uint32_t size = info->section->entry_size;
    start = (offset / size + 1) * size - entry->length;
  }
  *place = entry->section_info->section;
  return entry->u.offset + (offset - start);
}

void _zob_merge_release(zob_merge_info *kinds) {
  for (zob_merge_info *kind = kinds; kind != nullptr; kind = kind->next) {
    if (kind->table == nullptr) continue;
    zob_hash_discard(&kind->table->table);
    free(kind->table);
    kind->table = nullptr;
  }
}
