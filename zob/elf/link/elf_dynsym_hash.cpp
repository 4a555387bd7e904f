// Sizing .dynsym, .wox.version and the two hash sections once every
// dynamic symbol is known, then laying out .dynstr and turning every pool
// index that points into it into a byte offset.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_dynamic_numbering.h"
#include "zob/elf/link/elf_dynamic_plan.h"
#include "zob/elf/link/elf_link_entry_rules.h"

namespace {

// Gives the dynamic symbols their numbers, sizes the sections indexed by those numbers, then
// builds the hash tables and settles string offsets. One walk over the link table collects the
// hash codes under the first numbering. Building the second table then walks the symbols again and
// renumbers them, so that each bucket's symbols stand in one run. String layout comes last,
// because up to then tags, symbols and version records hold pool indexes that are rewritten in
// place exactly once. The two section pickers at the end work apart from this and only record
// their choices in the link table.
const uint64_t bucket_sizes[] = {1,    3,    17,   37,   67,    97,    131,   197,   263,
                                 521,  1031, 2053, 4099, 8209, 16411, 32771, 0};

constexpr uint64_t page_bytes = 4096;

// Sums and products in the bucket search stop at UINT64_MAX, so an overflowing cost ranks as the
// worst instead of wrapping round to a small, winning value.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// Writes in the target's byte order at a width known only at run time. Widths other than 1, 2, 4
// and 8 abort, so callers must settle the width first.
void put_word(zob *z, uint8_t *at, uint64_t value, unsigned bytes) {
  switch (bytes) {
    case 1: *at = static_cast<uint8_t>(value); break;
    case 2: z->target->data_put16(value, at); break;
    case 4: z->target->data_put32(value, at); break;
    case 8: z->target->data_put64(value, at); break;
    default: _zob_internal_abort(__FILE__, __LINE__, "zob_elf_size_dynsym_hash_dynstr");
  }
}

void put32(zob *z, uint64_t value, uint8_t *at) { z->target->data_put32(value, at); }

// A name without its version part: the name itself, or a copy left in
// `*copy` for the caller to free; null when that copy cannot be made.
const char *bare_name(const char *name, char **copy) {
  *copy = nullptr;
  // The cut is at the first '@', so both "foo@V1" and "foo@@V1" give "foo". Without one, no copy
  // is made and `*copy` stays null, which the caller may still pass to free.
  const char *at = std::strchr(name, '@');
  if (at == nullptr) return name;
  size_t length = static_cast<size_t>(at - name);
  *copy = static_cast<char *>(zob_alloc_heap(length + 1));
  if (*copy == nullptr) return nullptr;
  std::memcpy(*copy, name, length);
  (*copy)[length] = '\0';
  return *copy;
}

// The codes of both hash tables come from one walk over the link table,
// each name stripped of its version once.
struct codes_walk {
  zob_link_job *job;
  bool sysv, wox;                   // which tables are wanted
  // One code per dynamic symbol, in walk order; used only to choose the bucket count.
  std::vector<uint32_t> sysv_codes;
  std::vector<uint32_t> wox_codes;  // of the symbols the second table hashes
  // Keyed by the index a symbol has before renumbering. The placing walk finds its code here
  // instead of stripping and hashing the name again.
  std::vector<uint32_t> by_index;   // their codes per dynamic index
  // The lowest dynamic index among the hashed symbols. Unhashed symbols below it keep their
  // numbers when the second table is built.
  int64_t first_index;              // -1 until a symbol is hashed
  bool failed;
};

// A backend hook replaces the general rule entirely. The collecting and the placing walk both ask
// here and must get the same answer for a symbol, or the bucket counts would not match what is
// placed.
bool use_in_hash(zob_link_job *job, zob_link_symbol *entry) {
  const zob_elf_backend_info *backend = zob_elf_walk_backend(job);
  if (backend != nullptr && backend->use_in_hash_hook != nullptr)
    return backend->use_in_hash_hook(entry);
  return _zob_elf_symbol_goes_in_hash(entry);
}

// State of the placing walk. `next_index` and `remaining` are used up as symbols are placed, while
// `bloom` gathers bits that are written out only after the walk.
struct placement {
  zob *holder;
  zob_link_job *job;
  const std::vector<uint32_t> *by_index;
  std::vector<uint64_t> next_index;  // per bucket
  std::vector<uint64_t> remaining;   // per bucket
  std::vector<uint64_t> bloom;
  uint8_t *chains;
  uint64_t buckets, first_hashed, symbol_base, local_next, hashed;
  unsigned shift1, shift2;
  uint64_t mask;
};

bool collect_hash_codes(zob_link_symbol *entry, void *argument) {
  auto *walk = static_cast<codes_walk *>(argument);
  zob_elf_link_entry *h = zob_elf_entry(entry);
  // An index of -1 marks a symbol that is not dynamic; it belongs in neither table.
  if (h->dynamic_index == -1) return true;
  bool wox = walk->wox && use_in_hash(walk->job, entry);
  if (!walk->sysv && !wox) return true;
  char *copy = nullptr;
  const char *name = bare_name(h->base.root.string, &copy);
  // Returning false ends the walk, but the caller learns of the failure through `failed`. There is
  // no copy to free on this path.
  if (name == nullptr) {
    walk->failed = true;
    return false;
  }
  if (walk->sysv) {
    uint32_t code = zob_elf_sysv_hash(name);
    walk->sysv_codes.push_back(code);
    h->hash_code = code;
  }
  if (wox) {
    uint32_t code = zob_elf_times33_hash(name);
    walk->wox_codes.push_back(code);
    uint64_t index = static_cast<uint64_t>(h->dynamic_index);
    if (index < walk->by_index.size()) walk->by_index[index] = code;
    if (walk->first_index == -1 || h->dynamic_index < walk->first_index)
      walk->first_index = h->dynamic_index;
  }
  std::free(copy);
  return true;
}

}  // namespace

// Gives each dynamic symbol its final index. Hashed symbols take the next slot of their bucket's
// run; unhashed ones from `first_hashed` up close ranks below those runs. With 10 symbols of which
// 4, 6, 7, 8 and 9 are hashed, symbol 5 becomes 4 and the hashed ones share 5 to 9.
bool _zob_elf_place_in_wox_hash(zob_link_symbol *entry, void *argument) {
  auto *p = static_cast<placement *>(argument);
  zob_elf_link_entry *h = zob_elf_entry(entry);
  if (h->dynamic_index == -1) return true;
  uint64_t old_index = static_cast<uint64_t>(h->dynamic_index);
  if (!use_in_hash(p->job, entry)) {
    if (old_index >= p->first_hashed) h->dynamic_index = static_cast<int64_t>(p->local_next++);
    return true;
  }
  if (old_index >= p->by_index->size()) {
    _zob_assert_fail(__FILE__, __LINE__);
    return true;
  }
  // The lookup needs the old index, so it comes before `dynamic_index` is overwritten below.
  uint32_t code = (*p->by_index)[old_index];
  uint64_t bucket = code % p->buckets;
  // The number of filter words is a power of two, so the mask keeps the word number in range.
  uint64_t word = (code >> p->shift1) & (p->bloom.size() - 1);
  // On 64-bit values: a shift of 32 or more leaves no bits, never an
  // undefined shift.
  uint64_t high = p->shift2 < 64 ? uint64_t{code} >> p->shift2 : 0;
  // Each symbol sets two bits in one filter word, one from the low bits of its code and one from
  // the bits above `shift2`. They may coincide.
  p->bloom[word] |= (uint64_t{1} << (code & p->mask)) | (uint64_t{1} << (high & p->mask));
  uint64_t value = code & ~uint32_t{1};
  // The lowest bit of a chain word is given up as an end mark: clear while the bucket has more
  // symbols, set on its last. The test for zero keeps the unsigned count from wrapping.
  if (p->remaining[bucket] == 0 || --p->remaining[bucket] == 0) value |= 1;
  uint64_t index = p->next_index[bucket]++;
  // Chain words exist only for indexes from `symbol_base` on, so an index outside the hashed range
  // is reported rather than written outside the array.
  if (index < p->symbol_base || index - p->symbol_base >= p->hashed) {
    _zob_assert_fail(__FILE__, __LINE__);
    return true;
  }
  put32(p->holder, value, p->chains + (index - p->symbol_base) * 4);
  h->dynamic_index = static_cast<int64_t>(index);
  return true;
}

// Replaces a pool index with a byte offset in the same field. It must run after the pool is laid
// out and only once, since a second pass would take the offset for an index.
bool _zob_elf_remap_dynstr_offset(zob_link_symbol *entry, void *argument) {
  auto *pool = static_cast<zob_elf_strpool *>(argument);
  zob_elf_link_entry *h = zob_elf_entry(entry);
  if (h->dynamic_index != -1) h->dynamic_string = _zob_elf_strpool_offset_of(pool, h->dynamic_string);
  return true;
}

// Without optimizing, takes a size from the fixed list; otherwise tries sizes from a quarter of
// `count` up to just below twice it and keeps the cheapest. The second table gets at least 2
// buckets. A result of 0 is treated as failure by both callers.
uint64_t _zob_elf_choose_bucket_count(zob_link_job *job, const uint32_t *codes, uint64_t count,
                                      bool second_hash) {
  if (!job->optimize) {
    uint64_t best = 1;
    for (size_t i = 0; bucket_sizes[i] != 0; i++) {
      best = bucket_sizes[i];
      // Stops at the largest listed size not above `count`: 100 codes give 97, since 100 is below
      // 131. At the last size the following 0 never satisfies this test, so larger counts all get
      // 32771.
      if (count < bucket_sizes[i + 1]) break;
    }
    if (second_hash && best < 2) best = 2;
    return best;
  }
  uint64_t max_size = saturating_mul(count, 2);
  uint64_t min_size = count / 4;
  if (min_size < 1) min_size = 1;
  if (second_hash && min_size < 2) min_size = 2;
  // Stands when the range below is empty: one code in the second table gives a minimum and a
  // maximum of 2, so 2 is returned.
  uint64_t best = max_size;
  if (second_hash && (max_size & 31) == 0) best++;
  if (max_size == 0) return best;
  auto *counts = static_cast<uint64_t *>(zob_alloc_heap(max_size * sizeof(uint64_t)));
  if (counts == nullptr) return 0;
  zob_elf_link_table *table = zob_elf_job_table(job);
  uint64_t symbols = table != nullptr ? table->dynamic_symbol_count : count;
  const zob_elf_backend_info *backend = zob_elf_walk_backend(job);
  uint64_t entry_bytes = backend != nullptr ? backend->class_ops->hash_word_bytes : 4;
  uint64_t best_cost = UINT64_MAX;
  unsigned no_improvement = 0;
  for (uint64_t i = min_size; i < max_size; i++) {
    // A bucket count divisible by 32 would make the bucket number fix the low five bits of the
    // code, the same bits that choose a filter bit.
    if (second_hash && (i & 31) == 0) continue;
    std::memset(counts, 0, i * sizeof(uint64_t));
    for (uint64_t j = 0; j < count; j++) counts[codes[j] % i]++;
    uint64_t cost = saturating_mul(saturating_add(2, symbols), entry_bytes);
    // Squared counts penalize crowded buckets. For codes 4 and 8 the sum is 4 with one or two
    // buckets, as both share one, but 2 with three buckets, where they part.
    for (uint64_t j = 0; j < i; j++) cost = saturating_add(cost, saturating_mul(counts[j], counts[j]));
    // Tables that spill over more pages cost more. With 4-byte entries a page holds 1024, so 1023
    // buckets give factor 1, while 1024 give 2 and multiply the cost by 4.
    uint64_t factor = i / (page_bytes / entry_bytes) + 1;
    cost = saturating_mul(cost, saturating_mul(factor, factor));
    // The strict comparison keeps the smaller size on a tie.
    if (cost < best_cost) {
      best_cost = cost;
      best = i;
      no_improvement = 0;
    } else if (++no_improvement == 100) {
      break;
    }
  }
  std::free(counts);
  return best;
}

namespace {

// Writes only the two leading words, the bucket and symbol counts; the bucket and chain words are
// left zero.
bool size_sysv_hash(zob_link_job *job, zob_elf_link_table *table, uint64_t count,
                    const std::vector<uint32_t> &codes) {
  zob *holder = table->dynamic_holder;
  uint64_t buckets = _zob_elf_choose_bucket_count(job, codes.data(), codes.size(), false);
  if (buckets == 0) return false;
  table->bucket_count = buckets;
  zob_section *s = _zob_elf_made_section_or_fail(holder, ".hash");
  if (s == nullptr) return false;
  unsigned e = s->entry_size != 0 ? static_cast<unsigned>(s->entry_size) : 4;
  if (e != 1 && e != 2 && e != 4 && e != 8)
    _zob_internal_abort(__FILE__, __LINE__, "zob_elf_size_dynsym_hash_dynstr");
  // The chain part has a word for every dynamic symbol index, hashed or not. With 4-byte words, 3
  // buckets and 5 symbols this is 4 * (2 + 3 + 5) = 40 bytes.
  s->size = e * (2 + buckets + count);
  s->contents = static_cast<uint8_t *>(zob_alloc_zeroed(holder, s->size));
  if (s->contents == nullptr) return false;
  put_word(holder, s->contents, buckets, e);
  put_word(holder, s->contents + e, count, e);
  return true;
}

// The position of the highest set bit counted from 1: 5 gives 3, and 0 gives 0.
unsigned significant_bits(uint64_t n) {
  unsigned bits = 0;
  for (; n != 0; n >>= 1) bits++;
  return bits;
}

// Builds the whole second table and renumbers the dynamic symbols to match it. Needs at least one
// code, and `by_index` filled under the numbering still in force.
bool build_wox_hash(zob_link_job *job, zob_elf_link_table *table, zob_section *s,
                    const std::vector<uint32_t> &codes, const std::vector<uint32_t> &by_index,
                    uint64_t first_index, uint64_t count) {
  zob *holder = table->dynamic_holder;
  const zob_elf_backend_info *backend = zob_elf_file_backend(holder);
  unsigned address_bits = backend->class_ops->address_bits;
  uint64_t n = codes.size();
  uint64_t buckets = _zob_elf_choose_bucket_count(job, codes.data(), n, true);
  if (buckets == 0) return false;
  // The filter's size in bits, as a power of two, grows with the symbol count. For 100 symbols
  // there are 7 significant bits and the second highest is set, so the result is 10: 1024 bits, as
  // 32 words of 32 bits or 16 of 64.
  unsigned bloom_log = significant_bits(n);
  if (bloom_log < 3)
    bloom_log = 5;
  else if (((n >> (bloom_log - 2)) & 1) != 0)
    bloom_log += 3;
  else
    bloom_log += 2;
  unsigned shift1 = 5;
  uint64_t mask = 31;
  if (address_bits == 64) {
    shift1 = 6;
    mask = 63;
    // A filter needs at least one whole word; with `shift1` at 6, a value of 5 would make the
    // shift that computes `words` negative.
    if (bloom_log == 5) bloom_log = 6;
  } else if (address_bits != 32) {
    _zob_internal_abort(__FILE__, __LINE__, "zob_elf_size_dynsym_hash_dynstr");
  }
  // Beyond any real symbol count; keeps the shifts below defined.
  if (bloom_log >= 48) {
    zob_set_error(zob_err_out_of_memory);
    return false;
  }
  uint64_t words = uint64_t{1} << (bloom_log - shift1);
  uint64_t word_bytes = address_bits / 8;

  placement p{};
  p.holder = holder;
  p.job = job;
  p.by_index = &by_index;
  p.remaining.assign(buckets, 0);
  p.next_index.assign(buckets, 0);
  p.bloom.assign(words, 0);
  for (uint32_t code : codes) p.remaining[code % buckets]++;
  // Unhashed symbols come first, so the hashed ones fill the indexes from here up to `count`.
  uint64_t base = count - n;
  uint64_t running = base;
  // Turns bucket sizes into starting indexes. With a base of 5 and buckets of 2, 0 and 3 symbols,
  // the first starts at 5, the third at 7, and `running` ends at 10, which must equal `count`.
  for (uint64_t j = 0; j < buckets; j++)
    if (p.remaining[j] != 0) {
      p.next_index[j] = running;
      running += p.remaining[j];
    }
  if (running != count) {
    _zob_assert_fail(__FILE__, __LINE__);
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  uint64_t bloom_bytes = words * word_bytes;
  // Four header words of 4 bytes, the filter, then one word per bucket and one per hashed symbol.
  // Unlike in the first table, unhashed symbols take no chain word.
  s->size = 16 + bloom_bytes + 4 * (buckets + n);
  s->contents = static_cast<uint8_t *>(zob_alloc_zeroed(holder, s->size));
  if (s->contents == nullptr) return false;
  put32(holder, buckets, s->contents);
  put32(holder, base, s->contents + 4);
  put32(holder, words, s->contents + 8);
  put32(holder, bloom_log, s->contents + 12);
  uint8_t *bucket_words = s->contents + 16 + bloom_bytes;
  // The bucket words must be written before the walk, which advances `next_index` and counts
  // `remaining` down to zero. An empty bucket holds 0.
  for (uint64_t j = 0; j < buckets; j++)
    put32(holder, p.remaining[j] != 0 ? p.next_index[j] : 0, bucket_words + 4 * j);
  p.chains = bucket_words + 4 * buckets;
  p.buckets = buckets;
  p.first_hashed = first_index;
  p.local_next = first_index;
  p.symbol_base = base;
  p.hashed = n;
  p.shift1 = shift1;
  p.shift2 = bloom_log;
  p.mask = mask;
  zob_link_symbol_walk(job->symbols, _zob_elf_place_in_wox_hash, &p);
  // Only now has every hashed symbol set its bits. Filter words have the target's address width,
  // while the rest of the table uses 4-byte words.
  for (uint64_t w = 0; w < words; w++)
    put_word(holder, s->contents + 16 + w * word_bytes, p.bloom[w], static_cast<unsigned>(word_bytes));
  return true;
}

// Hands over to the full builder when any symbol is hashed; otherwise writes a minimal table and
// leaves the symbol numbering alone.
bool size_wox_hash(zob_link_job *job, zob_elf_link_table *table, uint64_t count,
                   const codes_walk &walk) {
  zob *holder = table->dynamic_holder;
  zob_section *s = _zob_elf_made_section_or_fail(holder, ".wox.hash");
  if (s == nullptr) return false;
  if (!walk.wox_codes.empty())
    return build_wox_hash(job, table, s, walk.wox_codes, walk.by_index,
                          static_cast<uint64_t>(walk.first_index), count);
  if (walk.first_index != -1) _zob_assert_fail(__FILE__, __LINE__);
  unsigned word_bytes = zob_elf_file_backend(holder)->class_ops->address_bits / 8;
  // Header, one filter word and one bucket word, so 28 bytes with 64-bit addresses. The filter and
  // the bucket stay zero, recording no symbol, and there are no chain words.
  s->size = 20 + word_bytes;
  s->contents = static_cast<uint8_t *>(zob_alloc_zeroed(holder, s->size));
  if (s->contents == nullptr) return false;
  put32(holder, 1, s->contents);
  put32(holder, 1, s->contents + 4);
  put32(holder, 1, s->contents + 8);
  return true;
}

// Tags whose value is a pool index until layout. A string-valued tag absent from this list would
// keep its index instead of an offset.
bool names_dynstr(uint64_t tag) {
  switch (tag) {
    case ZOB_DT_NEEDED:
    case ZOB_DT_SONAME:
    case ZOB_DT_RPATH:
    case ZOB_DT_RUNPATH:
    case ZOB_DT_FILTER:
    case ZOB_DT_AUXILIARY:
    case ZOB_DT_AUDIT:
    case ZOB_DT_DEPAUDIT:
      return true;
    default:
      return false;
  }
}

// Also fills in the string table's size, which is not known until the pool is laid out. Entries
// with other tags are not written back.
void remap_tags(zob *holder, zob_section *dynamic, zob_elf_strpool *pool, uint64_t size) {
  const zob_elf_class_ops *ops = zob_elf_file_backend(holder)->class_ops;
  for (uint64_t at = 0; at + ops->dyn_bytes <= dynamic->size; at += ops->dyn_bytes) {
    zob_elf_dynamic_entry entry{};
    ops->get_dyn(holder, dynamic->contents + at, &entry);
    if (names_dynstr(entry.d_tag))
      entry.d_val = _zob_elf_strpool_offset_of(pool, entry.d_val);
    else if (entry.d_tag == ZOB_DT_STRSZ)
      entry.d_val = size;
    else
      continue;
    ops->put_dyn(holder, &entry, dynamic->contents + at);
  }
}

// Encoded record sizes, used both as bounds and as strides. Need records and their auxiliary
// records are both 16 bytes, so `need_bytes` serves for the two.
constexpr uint64_t def_bytes = 20, aux_bytes = 8, need_bytes = 16;

// Follows the `vd_next` offsets until one is 0 or a record would pass the section's end.
void remap_definitions(zob *holder, zob_section *s, zob_elf_strpool *pool) {
  for (uint64_t at = 0; s->contents != nullptr && at + def_bytes <= s->size;) {
    zob_elf_version_def d{};
    _zob_elf_load_verdef(holder, s->contents + at, &d);
    // The names are reached by position, so this holds only where the auxiliary records directly
    // follow the definition: for one at 0 they lie at 20, 28 and so on. Definitions laid out
    // otherwise keep their names as they are.
    if (d.vd_aux == def_bytes)
      for (uint64_t k = 0; k < d.vd_cnt; k++) {
        uint64_t place = at + def_bytes + aux_bytes * k;
        if (place + aux_bytes > s->size) break;
        zob_elf_version_def_aux a{};
        _zob_elf_load_verdaux(holder, s->contents + place, &a);
        a.vda_name = static_cast<uint32_t>(_zob_elf_strpool_offset_of(pool, a.vda_name));
        _zob_elf_store_verdaux(holder, &a, s->contents + place);
      }
    if (d.vd_next == 0) break;
    at += d.vd_next;
  }
}

// Each need record carries a file name of its own besides the version names behind it. Its
// auxiliary records are taken to follow directly: for a need at 0 they lie at 16, 32 and so on.
void remap_needs(zob *holder, zob_section *s, zob_elf_strpool *pool) {
  for (uint64_t at = 0; s->contents != nullptr && at + need_bytes <= s->size;) {
    zob_elf_version_need n{};
    _zob_elf_load_verneed(holder, s->contents + at, &n);
    n.vn_file = static_cast<uint32_t>(_zob_elf_strpool_offset_of(pool, n.vn_file));
    _zob_elf_store_verneed(holder, &n, s->contents + at);
    for (uint64_t k = 0; k < n.vn_cnt; k++) {
      uint64_t place = at + need_bytes * (k + 1);
      if (place + need_bytes > s->size) break;
      zob_elf_version_need_aux a{};
      _zob_elf_load_vernaux(holder, s->contents + place, &a);
      a.vna_name = static_cast<uint32_t>(_zob_elf_strpool_offset_of(pool, a.vna_name));
      _zob_elf_store_vernaux(holder, &a, s->contents + place);
    }
    if (n.vn_next == 0) break;
    at += n.vn_next;
  }
}

// Fixes the string offsets and rewrites every holder of a pool index: tags, symbols, version
// definitions and version needs. Strings added to the pool after this would have no part in the
// size recorded here.
bool lay_out_dynstr(zob *output, zob_link_job *job, zob_elf_link_table *table) {
  zob *holder = table->dynamic_holder;
  zob_section *dynstr = _zob_elf_made_section_or_fail(holder, ".dynstr");
  if (dynstr == nullptr) return false;
  zob_section *dynamic = _zob_elf_made_section_or_fail(holder, ".dynamic");
  if (dynamic == nullptr) return false;
  if (table->dynstr_pool == nullptr) table->dynstr_pool = _zob_elf_strpool_create();
  zob_elf_strpool *pool = table->dynstr_pool;
  if (pool == nullptr) return false;
  // Must come before the size and all offset lookups below, which depend on the final layout.
  _zob_elf_strpool_layout(pool);
  uint64_t size = _zob_elf_strpool_byte_size(pool);
  remap_tags(holder, dynamic, pool, size);
  // The needed-library list holds texts, not indexes: its DT_NEEDED tags
  // were rewritten above.
  zob_link_symbol_walk(job->symbols, _zob_elf_remap_dynstr_offset, pool);
  zob_elf_file_info *info = zob_elf_info(output);
  if (info->verdef_count != 0) {
    zob_section *d = _zob_elf_made_section_or_fail(holder, ".wox.version_d");
    if (d == nullptr) return false;
    remap_definitions(holder, d, pool);
  }
  if (info->verneed_count != 0) {
    zob_section *r = _zob_elf_made_section_or_fail(holder, ".wox.version_r");
    if (r == nullptr) return false;
    remap_needs(holder, r, pool);
  }
  dynstr->size = size;
  // The bound is inclusive, so one terminator is added besides the spares: 5 spare tags give 6
  // DT_NULL entries.
  for (uint32_t i = 0; i <= job->spare_dynamic_tags; i++)
    if (!_zob_elf_append_dynamic_tag(job, ZOB_DT_NULL, 0)) return false;
  return true;
}

}  // namespace

// Returns true without work when there is no ELF table or no dynamic sections; false means that a
// section, memory or a tag could not be had.
bool zob_elf_size_dynsym_hash_dynstr(zob *output, zob_link_job *job) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) return true;
  const zob_elf_backend_info *backend = zob_elf_walk_backend(job);
  // Runs before the test for dynamic sections, so the backend's hook is called even when none were
  // created.
  if (backend != nullptr && backend->index_sections_hook != nullptr)
    backend->index_sections_hook(output, job);
  if (!table->dynamic_sections_created) return true;
  zob *holder = table->dynamic_holder;
  uint64_t section_symbols = 0;
  // Numbering comes first because each size below is derived from this count.
  uint64_t count = _zob_elf_number_dynamic_symbols(output, job, &section_symbols);
  const zob_elf_class_ops *ops = zob_elf_file_backend(holder)->class_ops;

  zob_section *versym = _zob_elf_made_section_or_fail(holder, ".wox.version");
  if (versym == nullptr) return false;
  if (count != 0 && (versym->flags & SEC_EXCLUDE) == 0) {
    // Two bytes for each dynamic symbol, indexed like `.dynsym`. Its tag has to be appended before
    // the string layout, which closes `.dynamic` with DT_NULL entries.
    versym->size = 2 * count;
    versym->contents = static_cast<uint8_t *>(zob_alloc_zeroed(holder, versym->size));
    if (versym->contents == nullptr || !_zob_elf_append_dynamic_tag(job, ZOB_DT_VERSYM, 0))
      return false;
  }
  zob_section *dynsym = _zob_elf_made_section_or_fail(holder, ".dynsym");
  if (dynsym == nullptr) return false;
  dynsym->size = count * ops->sym_bytes;
  if (dynsym->size != 0) {
    // Zeroed: the null symbol and the section symbols start cleared.
    dynsym->contents = static_cast<uint8_t *>(zob_alloc_zeroed(holder, dynsym->size));
    if (dynsym->contents == nullptr) return false;
  }
  table->bucket_count = 0;
  codes_walk walk{job, job->emit_hash, job->emit_wox_hash, {}, {}, {}, -1, false};
  // Sized before the walk, since codes are stored only at indexes within it.
  if (walk.wox) walk.by_index.assign(count, 0);
  if (walk.sysv || walk.wox) {
    zob_link_symbol_walk(job->symbols, collect_hash_codes, &walk);
    if (walk.failed) return false;
  }
  if (walk.sysv && !size_sysv_hash(job, table, count, walk.sysv_codes)) return false;
  // May change the symbols' dynamic indexes, so anything that records a final index has to come
  // after this.
  if (walk.wox && !size_wox_hash(job, table, count, walk)) return false;
  return lay_out_dynstr(output, job, table);
}

namespace {

bool gets_section_symbol(zob *output, zob_link_job *job, zob_section *s) {
  return !_zob_elf_skip_section_dynsym(output, job, s);
}

}  // namespace

// Takes the first section that is allocated, not excluded and given a section symbol. If there is
// none, the field keeps its value.
void _zob_elf_pick_one_index_section(zob *output, zob_link_job *job) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) return;
  for (zob_section *s = output->sections; s != nullptr; s = s->next)
    if ((s->flags & (SEC_ALLOC | SEC_EXCLUDE)) == SEC_ALLOC && gets_section_symbol(output, job, s)) {
      table->text_index_section = s;
      return;
    }
}

// Picks the first suitable writable section for data and the first suitable read-only one for
// text.
void _zob_elf_pick_two_index_sections(zob *output, zob_link_job *job) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) return;
  for (zob_section *s = output->sections; s != nullptr; s = s->next)
    if ((s->flags & (SEC_ALLOC | SEC_EXCLUDE | SEC_READONLY)) == SEC_ALLOC &&
        gets_section_symbol(output, job, s)) {
      table->data_index_section = s;
      break;
    }
  for (zob_section *s = output->sections; s != nullptr; s = s->next)
    if ((s->flags & (SEC_ALLOC | SEC_EXCLUDE | SEC_READONLY)) == (SEC_ALLOC | SEC_READONLY) &&
        gets_section_symbol(output, job, s)) {
      table->text_index_section = s;
      return;
    }
  // Reached only when no read-only section qualified. The data choice then serves for both, which
  // is why it is made first.
  table->text_index_section = table->data_index_section;
}
