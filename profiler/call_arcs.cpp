// Call arcs between symbols: tallying the arcs of the data files, finding
// and adding arcs.
#include <algorithm>
#include <cstdint>
#include <deque>

#include "profiler/runweigh.h"

// Builds and stores the call graph. cg_tally turns a pair of addresses into symbols, filters them
// and passes them to arc_add, which raises the count of an arc found by arc_lookup or creates one
// in arc_pool. A new arc joins the lists of its parent and its child, and a hash table as well if
// both symbols lie in the main table. build_arc_adjacency later flattens the lists into arrays,
// and arcs_release empties everything. Symbol addresses serve as keys and indexes, so the symbol
// table must not move while arcs exist.
std::vector<call_arc *> all_arcs;

namespace {

// Arcs between main-table symbols by (parent, child), in one open-addressed
// array.  Main-table ranges do not overlap, so for them the containing arc
// is the one to the same symbol; the lists themselves stay newest first.
struct arc_slot {
  const profile_symbol *parent;
  const profile_symbol *child;
  call_arc *arc;  // null: empty
};
std::vector<arc_slot> main_arcs;  // a power of two long, at most half full
size_t main_arc_count;

// Needs a non-empty table, because the mask is the size less one.
size_t slot_of(const profile_symbol *parent, const profile_symbol *child) {
  auto a = reinterpret_cast<uintptr_t>(parent);
  auto b = reinterpret_cast<uintptr_t>(child);
  uint64_t h = (a * 0x9e3779b97f4a7c15ull) ^ (b * 0xc2b2ae3d27d4eb4full);
  // The mask keeps only low bits, so the high bits of the products are folded down first.
  h ^= h >> 29;
  return static_cast<size_t>(h) & (main_arcs.size() - 1);
}

// Returns the slot holding the pair or the empty slot where it belongs. The probe ends because at
// least half the slots are empty.
arc_slot *find_slot(const profile_symbol *parent, const profile_symbol *child) {
  for (size_t i = slot_of(parent, child);; i = (i + 1) & (main_arcs.size() - 1)) {
    arc_slot &slot = main_arcs[i];
    if (slot.arc == nullptr || (slot.parent == parent && slot.child == child)) return &slot;
  }
}

void remember_arc(call_arc *arc) {
  // Tested before inserting: with 1024 slots the 513th arc doubles the table. Every entry is then
  // placed again, since the mask has changed.
  if (2 * (main_arc_count + 1) > main_arcs.size()) {
    std::vector<arc_slot> old(std::max<size_t>(1024, 2 * main_arcs.size()));
    old.swap(main_arcs);
    for (const arc_slot &slot : old)
      if (slot.arc != nullptr) *find_slot(slot.parent, slot.child) = slot;
  }
  *find_slot(arc->parent, arc->child) = {arc->parent, arc->child, arc};
  main_arc_count++;
}

std::deque<call_arc> arc_pool;  // every arc; addresses stay put as it grows

bool in_main_table(const profile_symbol *s) { return s >= symtab.base && s < symtab.limit; }

const char *name_of(const profile_symbol *s) { return s->name != nullptr ? s->name : ""; }

}  // namespace

call_arc *arc_lookup(profile_symbol *parent, profile_symbol *child) {
  if (parent == nullptr || child == nullptr) {
    printf("[arc_lookup] parent == 0 || child == 0\n");
    return nullptr;
  }
  bool trace = debugging(DBG_LOOKUP);
  if (trace) printf("[arc_lookup] parent %s child %s\n", name_of(parent), name_of(child));
  // Tracing takes the slower list walk so that each arc visited is printed. An empty table is
  // ruled out first because find_slot cannot probe it.
  if (!trace && in_main_table(parent) && in_main_table(child))
    return main_arcs.empty() ? nullptr : find_slot(parent, child)->arc;
  for (call_arc *arc = parent->children; arc != nullptr; arc = arc->next_child) {
    if (trace)
      printf("[arc_lookup]\t parent %s child %s\n", name_of(arc->parent), name_of(arc->child));
    // Matches when the child's address range lies within that of the arc's child, so the symbols
    // need not be identical.
    if (child->address >= arc->child->address && child->end_address <= arc->child->end_address)
      return arc;
  }
  return nullptr;
}

// Both symbols must be non-null, as the new arc is linked through them; cg_tally checks this
// first.
void arc_add(profile_symbol *parent, profile_symbol *child, uint64_t count) {
  if (debugging(DBG_TALLY))
    printf("[arc_add] %lu arcs from %s to %s\n", static_cast<unsigned long>(count),
           name_of(parent), name_of(child));
  call_arc *arc = arc_lookup(parent, child);
  if (arc != nullptr) {
    if (debugging(DBG_TALLY))
      printf("[tally] hit %lu += %lu\n", static_cast<unsigned long>(arc->count),
             static_cast<unsigned long>(count));
    arc->count += count;
    return;
  }
  arc = &arc_pool.emplace_back();
  arc->parent = parent;
  arc->child = child;
  arc->count = count;
  // A self-call is left out of all_arcs but still enters both lists.
  if (parent != child) all_arcs.push_back(arc);
  arc->next_child = parent->children;
  parent->children = arc;
  arc->next_parent = child->parents;
  child->parents = arc;
  if (in_main_table(parent) && in_main_table(child)) remember_arc(arc);
}

void cg_tally(uint64_t frompc, uint64_t selfpc, uint64_t count) {
  profile_symbol *parent = sym_lookup(&symtab, frompc);
  profile_symbol *child = sym_lookup(&symtab, selfpc);
  if (parent == nullptr || child == nullptr) return;
  // A callee address inside a line symbol belongs to the function before it.
  while (child >= symtab.base && (child->flags & SYMF_FUNCTION) == 0) {
    // No function symbol precedes the address, so the arc is dropped.
    if (child == symtab.base) return;
    child--;
  }
  // A match in the include list wins outright. Otherwise the arc is dropped if that list has
  // entries or the exclude list matches.
  if (!arc_spec_present(&syms[INCL_ARCS], parent, child) &&
      (syms[INCL_ARCS].len != 0 || arc_spec_present(&syms[EXCL_ARCS], parent, child)))
    return;
  // Raised only after the filters, so calls along rejected arcs do not count.
  child->call_count += count;
  if (debugging(DBG_TALLY))
    printf("[cg_tally] arc from %s to %s traversed %lu times\n", name_of(parent), name_of(child),
           static_cast<unsigned long>(count));
  arc_add(parent, child, count);
}

// When true, the order of arc_pool is not relied on and build_arc_adjacency walks the lists
// themselves.
bool arc_lists_relinked;

namespace {

// Meaningful only for main-table symbols; callers check in_main_table first.
uint32_t main_index_of(const profile_symbol *s) { return static_cast<uint32_t>(s - symtab.base); }

// Bucket sizes turned into starts; start[i] counts down while filling.
void starts_from_counts(std::vector<uint32_t> &start) {
  // Counts 2, 0, 3 and the extra 0 become 2, 2, 5, 5. Filling counts each bucket down to its
  // start, leaving 0, 2, 2, 5, so bucket i runs from start[i] to start[i + 1].
  uint32_t sum = 0;
  for (uint32_t &v : start) {
    sum += v;
    v = sum;
  }
}

void adjacency_from_lists(arc_adjacency *a) {
  for (uint32_t i = 0; i < symtab.len; i++) {
    a->child_start[i] = static_cast<uint32_t>(a->children.size());
    for (call_arc *arc = symtab.base[i].children; arc != nullptr; arc = arc->next_child) {
      a->children.push_back(arc);
      a->callees.push_back(arc->child);
    }
    a->parent_start[i] = static_cast<uint32_t>(a->parents.size());
    for (call_arc *arc = symtab.base[i].parents; arc != nullptr; arc = arc->next_parent) {
      a->parents.push_back(arc);
      a->callers.push_back({arc->parent, arc->count});
    }
  }
  a->child_start[symtab.len] = static_cast<uint32_t>(a->children.size());
  a->parent_start[symtab.len] = static_cast<uint32_t>(a->parents.size());
}

}  // namespace

void build_arc_adjacency(arc_adjacency *a) {
  *a = arc_adjacency{};
  // The extra last entry belongs to no symbol and ends up as the total, closing the last bucket.
  a->child_start.assign(symtab.len + 1, 0);
  a->parent_start.assign(symtab.len + 1, 0);
  if (arc_lists_relinked) {
    adjacency_from_lists(a);
    return;
  }
  // The lists put each new arc first: newest first is creation order read
  // backwards.  Counting, then filling each bucket from its end.
  for (const call_arc &arc : arc_pool) {
    if (in_main_table(arc.parent)) a->child_start[main_index_of(arc.parent)]++;
    if (in_main_table(arc.child)) a->parent_start[main_index_of(arc.child)]++;
  }
  starts_from_counts(a->child_start);
  starts_from_counts(a->parent_start);
  a->children.resize(a->child_start[symtab.len]);
  a->callees.resize(a->child_start[symtab.len]);
  a->parents.resize(a->parent_start[symtab.len]);
  a->callers.resize(a->parent_start[symtab.len]);
  for (call_arc &arc : arc_pool) {
    // The two sides are tested separately, so an arc with one end outside the main table appears
    // only under the other end.
    if (in_main_table(arc.parent)) {
      uint32_t at = --a->child_start[main_index_of(arc.parent)];
      a->children[at] = &arc;
      a->callees[at] = arc.child;
    }
    if (in_main_table(arc.child)) {
      uint32_t at = --a->parent_start[main_index_of(arc.child)];
      a->parents[at] = &arc;
      a->callers[at] = {arc.parent, arc.count};
    }
  }
}

void arcs_release() {
  arc_lists_relinked = false;
  all_arcs.clear();
  arc_pool.clear();
  main_arcs.clear();
  // Must be reset with the table, since remember_arc decides from it when to grow.
  main_arc_count = 0;
  for (uint32_t i = 0; i < symtab.len; i++) {
    // These pointers lead into arc_pool, just cleared, and would otherwise dangle.
    symtab.base[i].parents = nullptr;
    symtab.base[i].children = nullptr;
    symtab.base[i].call_count = 0;
  }
}
