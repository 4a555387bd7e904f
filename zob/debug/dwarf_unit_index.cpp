// The address index of a file's parsed units: every unit range is cut at
// the bounds of all of them and kept in the nodes of a segment tree over
// the stretches between bounds, so that the units covering an address are
// found on one path from a leaf to the root, whether units overlap or not.
#include <algorithm>
#include <cstdlib>

#include "zob/debug/dwarf_internal.h"

namespace {

// A span's ends are among the bounds, so the lower bound is an exact match: with bounds 10, 20, 30
// the value 20 gives 1.
uint64_t bound_index(const uint64_t *bounds, uint64_t count, uint64_t value) {
  return static_cast<uint64_t>(std::lower_bound(bounds, bounds + count, value) - bounds);
}

// Calls `visit` with each node whose stretches together are [first, last).
template <typename Visit>
void for_each_node(uint64_t leaves, uint64_t first, uint64_t last, Visit visit) {
  // Leaf i is node leaves + i, and a parent has half its child's number. An odd first or last
  // means that the node at that edge has its sibling outside the interval, so it is taken alone
  // before moving up. With 4 leaves, [1, 4) starts as 5 and 8: node 5 is visited, then node 3,
  // which stands for leaves 2 and 3.
  for (first += leaves, last += leaves; first < last; first >>= 1, last >>= 1) {
    if ((first & 1) != 0) visit(first++);
    if ((last & 1) != 0) visit(--last);
  }
}

template <typename Visit>
void for_each_span(const zob_dwarf_lookup_state *state, Visit visit) {
  // Newest first, so that each node lists its units newest first.
  for (zob_dwarf_unit *unit = state->all_units; unit != nullptr; unit = unit->next) {
    // A high of 0 marks a unit without ranges; index_open_units lists those instead.
    if (unit->ranges.high == 0) continue;
    for (const zob_dwarf_range *r = &unit->ranges; r != nullptr; r = r->next)
      if (r->low < r->high) visit(r->low, r->high, unit);
  }
}

bool index_open_units(zob_dwarf_lookup_state *state) {
  uint64_t count = 0;
  for (zob_dwarf_unit *unit = state->all_units; unit != nullptr; unit = unit->next)
    if (unit->ranges.high == 0) count++;
  if (count == 0) return true;
  state->open_units =
      static_cast<zob_dwarf_unit **>(zob_alloc_heap_array(count, sizeof(zob_dwarf_unit *)));
  if (state->open_units == nullptr) return false;
  // Filled from the tail, so the open units come out in the reverse of all_units order.
  for (zob_dwarf_unit *unit = state->last_unit; unit != nullptr; unit = unit->prev)
    if (unit->ranges.high == 0) state->open_units[state->open_count++] = unit;
  return true;
}

bool index_spans(zob_dwarf_lookup_state *state) {
  uint64_t spans = 0;
  for_each_span(state, [&spans](uint64_t, uint64_t, zob_dwarf_unit *) { spans++; });
  if (spans == 0) return true;
  uint64_t *bounds = static_cast<uint64_t *>(zob_alloc_heap_array(spans, 2 * sizeof(uint64_t)));
  if (bounds == nullptr) return false;
  // The state owns the array from here, so after a later failure _zob_dwarf_unit_index_free
  // releases it.
  state->unit_bounds = bounds;
  uint64_t n = 0;
  for_each_span(state, [bounds, &n](uint64_t low, uint64_t high, zob_dwarf_unit *) {
    bounds[n++] = low;
    bounds[n++] = high;
  });
  std::sort(bounds, bounds + n);
  uint64_t count = static_cast<uint64_t>(std::unique(bounds, bounds + n) - bounds);
  state->unit_bound_count = count;
  // Each span has low < high, so there are at least 2 bounds and count - 1 cannot wrap. 6 bounds
  // make 5 stretches and 8 leaves.
  uint64_t leaves = 1;
  while (leaves < count - 1) leaves *= 2;
  state->unit_leaves = leaves;

  // The units of node n lie from start[n] up to start[n + 1]; the extra slot closes the last node,
  // 2 * leaves - 1.
  uint64_t *start =
      static_cast<uint64_t *>(zob_alloc_heap_array(2 * leaves + 1, sizeof(uint64_t)));
  if (start == nullptr) return false;
  state->unit_node_start = start;
  std::fill(start, start + 2 * leaves + 1, 0);
  auto nodes_of = [bounds, count, leaves](uint64_t low, uint64_t high, auto visit) {
    for_each_node(leaves, bound_index(bounds, count, low), bound_index(bounds, count, high),
                  visit);
  };
  uint64_t entries = 0;
  for_each_span(state, [&](uint64_t low, uint64_t high, zob_dwarf_unit *) {
    nodes_of(low, high, [&](uint64_t node) {
      // Counted one slot ahead so that the running sum turns counts into starts: 2 entries for
      // node 1 and 1 for node 2 give nodes 1, 2 and 3 the starts 0, 2 and 3.
      start[node + 1]++;
      entries++;
    });
  });
  for (uint64_t node = 1; node <= 2 * leaves; node++) start[node] += start[node - 1];
  auto **units =
      static_cast<zob_dwarf_unit **>(zob_alloc_heap_array(entries, sizeof(zob_dwarf_unit *)));
  // Write positions advance in this copy, since lookups need start unchanged.
  uint64_t *filled =
      static_cast<uint64_t *>(zob_alloc_heap_array(2 * leaves, sizeof(uint64_t)));
  if (units == nullptr || filled == nullptr) {
    free(units);
    free(filled);
    return false;
  }
  state->unit_node_units = units;
  std::copy(start, start + 2 * leaves, filled);
  for_each_span(state, [&](uint64_t low, uint64_t high, zob_dwarf_unit *unit) {
    nodes_of(low, high, [&](uint64_t node) { units[filled[node]++] = unit; });
  });
  free(filled);
  return true;
}

}  // namespace

void _zob_dwarf_unit_index_free(zob_dwarf_lookup_state *state) {
  free(state->open_units);
  free(state->unit_bounds);
  free(state->unit_node_start);
  free(state->unit_node_units);
  state->open_units = nullptr;
  state->unit_bounds = state->unit_node_start = nullptr;
  state->unit_node_units = nullptr;
  state->open_count = state->unit_bound_count = state->unit_leaves = 0;
  state->indexed_unit = nullptr;
}

bool _zob_dwarf_index_units(zob_dwarf_lookup_state *state) {
  if (state->unit_index_failed) return false;
  // A unit added at the head of the list makes the two differ and forces a rebuild.
  if (state->indexed_unit == state->all_units) return true;
  // Every unit is read by the first search, so this is made once.
  _zob_dwarf_unit_index_free(state);
  if (!index_open_units(state) || !index_spans(state)) {
    _zob_dwarf_unit_index_free(state);
    // Remembered so that later searches do not try again; freeing the index does not clear it.
    state->unit_index_failed = true;
    return false;
  }
  state->indexed_unit = state->all_units;
  return true;
}

void _zob_dwarf_units_at(const zob_dwarf_lookup_state *state, uint64_t address,
                         zob_dwarf_covering_units *c) {
  c->count = 0;
  c->last = nullptr;
  const uint64_t *bounds = state->unit_bounds;
  uint64_t count = state->unit_bound_count;
  if (count < 2 || address < bounds[0] || address >= bounds[count - 1]) return;
  // The last bound not above the address opens its stretch: with bounds 10, 20, 30 the address 20
  // falls in stretch 1, as a span excludes its high end.
  uint64_t leaf =
      static_cast<uint64_t>(std::upper_bound(bounds, bounds + count, address) - bounds) - 1;
  for (uint64_t node = leaf + state->unit_leaves; node >= 1; node >>= 1) {
    uint64_t from = state->unit_node_start[node], to = state->unit_node_start[node + 1];
    if (from == to) continue;
    c->at[c->count] = state->unit_node_units + from;
    c->end[c->count] = state->unit_node_units + to;
    c->count++;
  }
}

zob_dwarf_unit *_zob_dwarf_next_covering_unit(zob_dwarf_covering_units *c) {
  for (;;) {
    // Merges the node lists by taking the unit with the highest number at each step, which relies
    // on each list running from high to low numbers. A best equal to count means that nothing is
    // left.
    uint32_t best = c->count;
    for (uint32_t i = 0; i < c->count; i++)
      if (c->at[i] < c->end[i] &&
          (best == c->count || (*c->at[i])->number > (*c->at[best])->number))
        best = i;
    if (best == c->count) return nullptr;
    zob_dwarf_unit *unit = *c->at[best]++;
    // A unit whose ranges overlap each other is listed once per range.
    if (unit != c->last) return c->last = unit;
  }
}
