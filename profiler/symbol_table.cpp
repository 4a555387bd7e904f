// The sorted symbol table with its duplicate rules and address lookup, the
// list of source files, and how a symbol's name is printed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "profiler/report_line.h"
#include "profiler/runweigh.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"
#include "zob/zob_demangle.h"

// Keeps symbols sorted by address with one record per address, and finds the record whose range
// holds an address. Tables are filled elsewhere and must pass through symtab_finalize before
// sym_lookup can search them. Lookups in symtab go through main_index, a side copy built at the
// first lookup and dropped by each finalize; other tables use a plain binary search. The source
// files form a linked list, newest first, with a map from path to entry beside it.
profile_symbol_table symtab;
source_file *first_source_file;

void symbol_init(profile_symbol *symbol) { *symbol = profile_symbol{}; }

namespace {
std::deque<std::string> kept_names;
}

// The deque never moves its elements when it grows at the end, so the returned pointer stays valid
// as more names are added. A vector would move short strings along with their text.
const char *keep_name(const char *name) { return kept_names.emplace_back(name).c_str(); }

namespace {

bool is_static(const profile_symbol &s) { return (s.flags & SYMF_STATIC) != 0; }
bool is_function(const profile_symbol &s) { return (s.flags & SYMF_FUNCTION) != 0; }

// At one address functions come first, then globals before statics. The sort is stable, so
// remaining ties keep their input order.
bool symbol_order(const profile_symbol &a, const profile_symbol &b) {
  if (a.address != b.address) return a.address < b.address;
  if (is_function(a) != is_function(b)) return is_function(a);
  return !is_static(a) && is_static(b);
}

char name_at(const char *name, int i) {
  if (name == nullptr) return '\0';
  for (int k = 0; k < i; k++)
    if (name[k] == '\0') return '\0';
  return name[i];
}

// Linkage is decided first, unlike in symbol_order: a global that is no function replaces a static
// function sorted before it. Names count only when linkage and function flag agree: "main"
// replaces "_main" by the first character, and "_foo" replaces "__foo" by the second. On a full
// tie the kept record stays.
bool new_one_wins(const profile_symbol &kept, const profile_symbol &added) {
  if (!is_static(added) && is_static(kept)) return true;
  if (is_static(added) != is_static(kept)) return false;
  if (is_function(added) && !is_function(kept)) return true;
  if (is_function(added) != is_function(kept)) return false;
  if (name_at(added.name, 0) != '_' && name_at(kept.name, 0) == '_') return true;
  return name_at(added.name, 0) != '\0' && name_at(added.name, 1) != '_' &&
         name_at(kept.name, 1) == '_';
}

void trace_favour(const profile_symbol &winner, const profile_symbol &loser) {
  printf("[symtab_finalize] favor %s@%c%c over %s@%c%c", winner.name ? winner.name : "",
         is_static(winner) ? 't' : 'T', is_function(winner) ? 'F' : 'f',
         loser.name ? loser.name : "", is_static(loser) ? 't' : 'T',
         is_function(loser) ? 'F' : 'f');
  printf(" (addr=%lx)\n", static_cast<unsigned long>(winner.address));
}

}  // namespace

namespace {

// The main table's address ranges side by side, so that its searches (two
// per call arc read) read a few cache lines instead of a record per probe,
// with a bucket table that narrows each search to a few entries.  Made
// again when the table changes (it is finalized, so sorted, first).
struct address_index {
  // base and len identify the table the copy was made from. They are the only things compared
  // later, so a change to a record that leaves both alone goes unnoticed unless main_index is
  // reset.
  const profile_symbol *base = nullptr;
  uint32_t len = 0;
  std::vector<uint64_t> addresses;
  std::vector<uint64_t> ends;
  uint64_t low = 0;           // the first address
  uint64_t bucket_width = 1;  // addresses per bucket
  std::vector<uint32_t> bucket_end;  // entries whose address is below the bucket's end
};
address_index main_index;

void index_addresses(const profile_symbol_table *table) {
  address_index &x = main_index;
  x.base = table->base;
  x.len = table->len;
  x.addresses.resize(table->len);
  x.ends.resize(table->len);
  for (uint32_t i = 0; i < table->len; i++) {
    x.addresses[i] = table->base[i].address;
    x.ends[i] = table->base[i].end_address;
  }
  // Needs at least one entry; sym_lookup turns empty tables away before this point.
  x.low = x.addresses.front();
  uint64_t span = x.addresses.back() - x.low;
  x.bucket_end.clear();
  if (span > UINT64_MAX / 2) return;  // searched whole: bucket ends would overflow
  uint64_t buckets = table->len;
  // The added 1 makes the last address fall inside the last bucket. For addresses 100, 110, 150
  // and 400 the span is 300, so four buckets of width 76 end at offsets 76, 152, 228 and 304, and
  // bucket_end becomes 3, 3, 3, 4.
  x.bucket_width = span / buckets + 1;
  x.bucket_end.assign(buckets, 0);
  uint32_t i = 0;
  for (uint64_t b = 0; b < buckets; b++) {
    uint64_t end = (b + 1) * x.bucket_width;  // at most span + buckets, from low
    while (i < table->len && x.addresses[i] - x.low < end) i++;
    x.bucket_end[b] = i;
  }
}

// The last record at or below the address (the first when none is), as
// the plain search finds it in a sorted table.
uint32_t indexed_position(const profile_symbol_table *table, uint64_t address) {
  if (main_index.base != table->base || main_index.len != table->len) index_addresses(table);
  const address_index &x = main_index;
  auto begin = x.addresses.begin();
  uint32_t first = 0, last = x.len;
  if (!x.bucket_end.empty()) {
    // Below the first address the subtraction that follows would wrap around. Position 0 is
    // returned instead, and the range check in sym_lookup rejects it.
    if (address < x.low) return 0;
    uint64_t b = (address - x.low) / x.bucket_width;
    if (b >= x.bucket_end.size()) return x.len - 1;
    // Entries before the bucket lie below the address, those from its end
    // on above it.
    first = b == 0 ? 0 : x.bucket_end[b - 1];
    last = x.bucket_end[b];
  }
  // The bucket may be empty. With the four addresses above, 300 lands in bucket 2, where first and
  // last are both 3; the result is entry 2 (150), the last one before the bucket.
  auto at = static_cast<uint32_t>(std::upper_bound(begin + first, begin + last, address) - begin);
  return at == 0 ? 0 : at - 1;
}

}  // namespace

// Sorts the table, then compacts it in place to one record per address. An end_address of 0 stands
// for unknown and is filled in here. main_index is dropped first because sorting can change the
// contents while base and len stay the same.
void symtab_finalize(profile_symbol_table *table) {
  main_index = address_index{};
  if (table->len == 0) return;
  std::stable_sort(table->base, table->base + table->len, symbol_order);
  profile_symbol *kept = nullptr;  // the last kept record
  profile_symbol *out = table->base;
  for (uint32_t i = 0; i < table->len; i++) {
    profile_symbol &record = table->base[i];
    if (kept != nullptr && record.address == kept->address) {
      bool replace = new_one_wins(*kept, record);
      if (debugging(DBG_SYMBOLS | DBG_SPECS)) {
        if (replace)
          trace_favour(record, *kept);
        else
          trace_favour(*kept, record);
      }
      if (replace) *kept = record;
      continue;
    }
    // An unknown end becomes the byte before the next start: 0x100 followed by 0x140 ends at
    // 0x13f. This comes before the next test, so a record dropped there for ending before its
    // start still bounds its predecessor.
    if (kept != nullptr && kept->end_address == 0) kept->end_address = record.address - 1;
    if (record.end_address != 0 && record.end_address < record.address) continue;
    // out never runs ahead of the record being read, so compacting overwrites no unread record.
    if (out != &record) *out = record;
    kept = out++;
  }
  if (kept != nullptr && kept->end_address == 0) kept->end_address = code_section_end();
  uint32_t removed = table->len - static_cast<uint32_t>(out - table->base);
  table->len = static_cast<uint32_t>(out - table->base);
  table->limit = out;
  if (debugging(DBG_SYMBOLS | DBG_SPECS)) {
    printf("[symtab_finalize]: removed %d duplicate entries\n", static_cast<int>(removed));
    for (uint32_t i = 0; i < table->len; i++)
      printf("[symtab_finalize] 0x%lx-0x%lx\t%s\n",
             static_cast<unsigned long>(table->base[i].address),
             static_cast<unsigned long>(table->base[i].end_address),
             table->base[i].name ? table->base[i].name : "");
  }
}

// Both ends of a range are inclusive, and an address in a gap between symbols gives null. The
// index serves symtab alone, and not under DBG_LOOKUP, where the plain search runs so that its
// probes can be counted.
profile_symbol *sym_lookup(const profile_symbol_table *table, uint64_t address) {
  if (table == nullptr || table->len == 0) return nullptr;
  profile_symbol *sym = table->base;
  if (table == &symtab && !debugging(DBG_LOOKUP)) {
    uint32_t i = indexed_position(table, address);
    bool inside = address >= main_index.addresses[i] && address <= main_index.ends[i];
    return inside ? &sym[i] : nullptr;
  }
  uint32_t low = 0;
  uint32_t high = table->len - 1;
  int probes = 0;
  // While low differs from high, mid is below high, so sym[mid + 1] exists. When one record is
  // left, its range is checked after the loop.
  while (low != high) {
    probes++;
    uint32_t mid = (low + high) / 2;
    if (address < sym[mid].address) {
      high = mid;
    } else if (address < sym[mid + 1].address) {
      if (address > sym[mid].end_address) return nullptr;
      if (debugging(DBG_LOOKUP))
        printf("[sym_lookup] %d probes (symtab->len=%u)\n", probes, table->len - 1);
      return &sym[mid];
    } else {
      low = mid + 1;
    }
  }
  if (address < sym[low].address || address > sym[low].end_address) return nullptr;
  if (debugging(DBG_LOOKUP))
    printf("[sym_lookup] %d (%u) probes, fall off\n", probes, table->len - 1);
  return &sym[low];
}

// Looks at start addresses only, so unlike sym_lookup it also returns a record for an address in
// the gap behind it. The steps go to stderr.
profile_symbol *dbg_sym_lookup(const profile_symbol_table *table, uint64_t address) {
  profile_symbol *sym = table->base;
  uint64_t low = 0;
  uint64_t high = table->len == 0 ? 0 : table->len - 1;
  fprintf(stderr, "[dbg_sym_lookup] address 0x%lx\n", static_cast<unsigned long>(address));
  while (table->len != 0 && high >= low) {
    uint64_t mid = (high + low) / 2;
    fprintf(stderr, "[dbg_sym_lookup] low=0x%lx, mid=0x%lx, high=0x%lx\n",
            static_cast<unsigned long>(low), static_cast<unsigned long>(mid),
            static_cast<unsigned long>(high));
    uint64_t next = mid + 1 < table->len ? sym[mid + 1].address : UINT64_MAX;
    fprintf(stderr, "[dbg_sym_lookup] sym[m]=0x%lx sym[m + 1]=0x%lx\n",
            static_cast<unsigned long>(sym[mid].address), static_cast<unsigned long>(next));
    if (sym[mid].address <= address && address < next) return &sym[mid];
    if (sym[mid].address > address) {
      // high is unsigned, so going below 0 would wrap to a huge value and keep the loop running.
      if (mid == 0) break;
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  fprintf(stderr, "[dbg_sym_lookup] binary search fails???\n");
  return nullptr;
}

namespace {
// The source list by name (file names compare as bytes here); line mode
// asks for a file at every address.
std::unordered_map<std::string_view, source_file *> sources_by_path;
}  // namespace

source_file *find_source_by_path(const char *name) {
  auto it = sources_by_path.find(name);
  if (it != sources_by_path.end()) return it->second;
  auto *f = static_cast<source_file *>(calloc_or_exit(1, sizeof(source_file)));
  f->name = strdup_or_exit(name);
  f->next = first_source_file;
  first_source_file = f;
  // The key is a view of the entry's own copy of the name, not of the caller's string, which may
  // not live as long.
  sources_by_path.emplace(f->name, f);
  return f;
}

// Compares base names, so files of the same name in different directories are not told apart; the
// one added last is found first.
source_file *find_source_by_name(const char *name) {
  for (source_file *f = first_source_file; f != nullptr; f = f->next)
    if (strcmp(file_base_name(f->name), name) == 0) return f;
  return nullptr;
}

int print_symbol_name(const profile_symbol *symbol) {
  report_line line;
  int width = line.symbol_name(symbol);
  line.write();
  return width;
}

void print_symbol_label(const profile_symbol *symbol) {
  report_line line;
  line.symbol_label(symbol);
  line.write();
}

void symtab_release() {
  free(symtab.base);
  symtab = profile_symbol_table{};
  main_index = address_index{};
  // The map's keys point into the names freed below, so it is emptied before them. Pointers to
  // symbols or source files held elsewhere are invalid after this call.
  sources_by_path.clear();
  while (first_source_file != nullptr) {
    source_file *next = first_source_file->next;
    free(first_source_file->name);
    free(first_source_file->lines);
    free(first_source_file);
    first_source_file = next;
  }
}
