// The address index of a unit's functions: the unit's code cut into pieces,
// each with the innermost function whose ranges hold it, so that a lookup
// is one binary search instead of a walk of every function.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <unordered_map>

#include "zob/debug/dwarf_internal.h"

namespace {

struct candidate {
  uint64_t low;
  uint64_t high;
  zob_dwarf_function *function;
  uint64_t newness;  // 0 for the last DIE of the unit
};

// The innermost first: deeper in the DIE tree, then the shorter range, then
// the later DIE.  Ranges of a function nest in its caller's, so on sound
// input this is the nesting itself; on unsound input it still picks one.
bool goes_first(const candidate &a, const candidate &b) {
  if (a.function->depth != b.function->depth) return a.function->depth > b.function->depth;
  uint64_t length_a = a.high - a.low, length_b = b.high - b.low;
  if (length_a != length_b) return length_a < length_b;
  if (a.newness != b.newness) return a.newness < b.newness;
  return a.low < b.low;
}

// The first unclaimed stretch at or after `at`, halving the paths walked.
uint64_t unclaimed(uint64_t *next, uint64_t at) {
  while (next[at] != at) {
    next[at] = next[next[at]];
    at = next[at];
  }
  return at;
}

uint64_t bound_index(const uint64_t *bounds, uint64_t count, uint64_t value) {
  return static_cast<uint64_t>(std::lower_bound(bounds, bounds + count, value) - bounds);
}

// Heap blocks of one indexing, freed together.
struct scratch {
  candidate *candidates = nullptr;
  uint64_t *bounds = nullptr;
  uint64_t *next = nullptr;
  zob_dwarf_function **owner = nullptr;
  ~scratch() {
    free(candidates);
    free(bounds);
    free(next);
    free(owner);
  }
};

// The functions whose candidates a shared chain of ranges gives: its ranges
// are the same for every function that names it, so only the one of them
// that goes first can ever claim a stretch through it.
using shared_owners = std::unordered_map<const zob_dwarf_range *, candidate>;

bool owns_shared(const candidate &a, const candidate &b) {
  if (a.function->depth != b.function->depth) return a.function->depth > b.function->depth;
  return a.newness < b.newness;
}

// Calls `visit` with each range that can claim a stretch and its candidate.
template <typename Visit>
void for_each_candidate(zob_dwarf_unit *unit, const shared_owners &owners, Visit visit) {
  uint64_t newness = 0;
  for (zob_dwarf_function *f = unit->functions; f != nullptr; f = f->next, newness++)
    for (const zob_dwarf_range *r = &f->ranges; r != nullptr && r != f->shared_ranges;
         r = r->next)
      if (r->low < r->high) visit(*r, candidate{r->low, r->high, f, newness});
  for (const auto &[chain, owner] : owners)
    for (const zob_dwarf_range *r = chain; r != nullptr; r = r->next)
      if (r->low < r->high) visit(*r, candidate{r->low, r->high, owner.function, owner.newness});
}

}  // namespace

bool _zob_dwarf_index_functions(zob_dwarf_unit *unit) {
  shared_owners owners;
  uint64_t newness = 0;
  try {
    for (zob_dwarf_function *f = unit->functions; f != nullptr; f = f->next, newness++) {
      if (f->shared_ranges == nullptr) continue;
      candidate c{0, 0, f, newness};
      auto [at, fresh] = owners.emplace(f->shared_ranges, c);
      if (!fresh && owns_shared(c, at->second)) at->second = c;
    }
  } catch (const std::bad_alloc &) {
    zob_set_error(zob_err_out_of_memory);
    return false;
  }
  uint64_t count = 0;
  for_each_candidate(unit, owners, [&count](const zob_dwarf_range &, const candidate &) { count++; });
  unit->pieces = nullptr;
  unit->piece_count = 0;
  if (count == 0) return true;

  scratch s;
  s.candidates = static_cast<candidate *>(zob_alloc_heap_array(count, sizeof(candidate)));
  s.bounds = static_cast<uint64_t *>(zob_alloc_heap_array(count, 2 * sizeof(uint64_t)));
  if (s.candidates == nullptr || s.bounds == nullptr) return false;
  uint64_t n = 0;
  for_each_candidate(unit, owners, [&s, &n](const zob_dwarf_range &r, const candidate &c) {
    s.bounds[2 * n] = r.low;
    s.bounds[2 * n + 1] = r.high;
    s.candidates[n++] = c;
  });
  std::sort(s.bounds, s.bounds + 2 * n);
  uint64_t bound_count = static_cast<uint64_t>(std::unique(s.bounds, s.bounds + 2 * n) - s.bounds);
  std::sort(s.candidates, s.candidates + n, goes_first);

  // Stretch k is [bounds[k], bounds[k + 1]); each goes to the first
  // candidate, innermost first, that covers it.
  s.next = static_cast<uint64_t *>(zob_alloc_heap_array(bound_count, sizeof(uint64_t)));
  s.owner = static_cast<zob_dwarf_function **>(
      zob_alloc_heap_array(bound_count, sizeof(zob_dwarf_function *)));
  if (s.next == nullptr || s.owner == nullptr) return false;
  for (uint64_t k = 0; k < bound_count; k++) {
    s.next[k] = k;
    s.owner[k] = nullptr;
  }
  for (uint64_t i = 0; i < n; i++) {
    const candidate &c = s.candidates[i];
    uint64_t end = bound_index(s.bounds, bound_count, c.high);
    for (uint64_t k = unclaimed(s.next, bound_index(s.bounds, bound_count, c.low)); k < end;
         k = unclaimed(s.next, k + 1)) {
      s.owner[k] = c.function;
      s.next[k] = k + 1;
    }
  }

  // Neighbouring stretches of one function make one piece.
  uint64_t pieces = 0;
  for (uint64_t k = 0; k + 1 < bound_count; k++)
    if (s.owner[k] != nullptr && (k == 0 || s.owner[k - 1] != s.owner[k])) pieces++;
  auto *piece = static_cast<zob_dwarf_function_piece *>(
      zob_alloc_array(unit->file, pieces, sizeof(zob_dwarf_function_piece)));
  if (piece == nullptr) return false;
  uint64_t at = 0;
  for (uint64_t k = 0; k + 1 < bound_count; k++) {
    if (s.owner[k] == nullptr) continue;
    if (k > 0 && s.owner[k - 1] == s.owner[k])
      piece[at - 1].high = s.bounds[k + 1];
    else
      piece[at++] = {s.bounds[k], s.bounds[k + 1], s.owner[k]};
  }
  unit->pieces = piece;
  unit->piece_count = pieces;
  return true;
}

zob_dwarf_function *_zob_dwarf_function_at(const zob_dwarf_unit *unit, uint64_t address) {
  const zob_dwarf_function_piece *pieces = unit->pieces;
  const zob_dwarf_function_piece *after = std::upper_bound(
      pieces, pieces + unit->piece_count, address,
      [](uint64_t a, const zob_dwarf_function_piece &p) { return a < p.low; });
  if (after == pieces || address >= after[-1].high) return nullptr;
  return after[-1].function;
}
