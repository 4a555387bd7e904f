// Suggested link orders: functions (-r) or object files (-R), chaining
// callers and callees joined by the heaviest arcs.
#include <algorithm>
#include <cstring>

#include "profiler/reports.h"
#include "profiler/runweigh.h"
#include "utility/file_names.h"

namespace {

// The mark means a symbol was printed or set aside. Arcs that touch a marked symbol are not
// chained.
bool placed(const profile_symbol *s) { return (s->flags & SYMF_PLACED) != 0; }
void set_placed(profile_symbol *s, bool on) {
  if (on)
    s->flags |= SYMF_PLACED;
  else
    s->flags &= ~SYMF_PLACED;
}
bool attached(const profile_symbol *s) { return s->next != nullptr || s->previous != nullptr; }

bool arc_count_before(const call_arc *a, const call_arc *b) { return a->count > b->count; }
bool uses_before(const profile_symbol *a, const profile_symbol *b) { return a->uses > b->uses; }

// Counts the links from s to the tail and hands the tail back through end. It would not stop on a
// closed chain, so links must never form a ring.
int steps_forward(profile_symbol *s, profile_symbol **end) {
  int n = 0;
  for (; s->next != nullptr; s = s->next) n++;
  *end = s;
  return n;
}

int steps_backward(profile_symbol *s, profile_symbol **end) {
  int n = 0;
  for (; s->previous != nullptr; s = s->previous) n++;
  *end = s;
  return n;
}

profile_symbol *chain_end(profile_symbol *s) {
  profile_symbol *end = nullptr;
  if (s->next != nullptr)
    steps_forward(s, &end);
  else
    steps_backward(s, &end);
  return end;
}

void print_name(profile_symbol *s) {
  printf("%s\n", s->name ? s->name : "");
  set_placed(s, true);
}

}  // namespace

// Joins symbols into chains through next and previous, prints the chains, and adds the arcs it
// turned away to unplaced.
void order_and_dump_arcs(const std::vector<call_arc *> &arcs, bool all,
                         std::vector<call_arc *> *unplaced) {
  double total = 0;
  if (!all)
    for (call_arc *arc : arcs) total += static_cast<double>(arc->count);
  double cumulative = 0;
  for (call_arc *arc : arcs) {
    cumulative += static_cast<double>(arc->count);
    if (arc->placed) continue;
    // With every count 0 the share is 0/0: taken as 0.
    double share = total > 0 ? cumulative / total : 0;
    profile_symbol *parent = arc->parent;
    profile_symbol *child = arc->child;
    // Without all, arcs past 99% of the total weight go to unplaced. Counts 900, 95 and 5 give
    // shares 0.9, 0.995 and 1, so only the first is tried.
    if ((!all && share > 0.99) || placed(child) || placed(parent)) {
      unplaced->push_back(arc);
      continue;
    }
    profile_symbol *forward = nullptr;
    profile_symbol *backward = nullptr;
    // A lone parent joins the nearer end of the child's chain. On a tie the child's head wins,
    // which puts the caller just before the chain; for a lone child the parent's tail wins.
    if (!attached(parent)) {
      int f = steps_forward(child, &forward);
      int b = steps_backward(child, &backward);
      child = f < b ? forward : backward;
    } else if (!attached(child)) {
      int f = steps_forward(parent, &forward);
      int b = steps_backward(parent, &backward);
      parent = b < f ? backward : forward;
    } else {
      // Both symbols already have neighbours: chains grow only by lone symbols and are never
      // joined to each other.
      unplaced->push_back(arc);
      continue;
    }
    profile_symbol *sym1 = chain_end(parent);
    profile_symbol *sym2 = chain_end(child);
    // Catches a lone function that calls itself. Linking it would make next point back at the
    // symbol, and the walks above would never end.
    if (sym1 == child && sym2 == parent) {
      unplaced->push_back(arc);
      continue;
    }
    if (parent->next != nullptr) {
      if (child->next == nullptr) {
        parent->previous = child;
        child->next = parent;
        arc->placed = true;
      }
    } else if (parent->previous != nullptr) {
      if (child->previous == nullptr) {
        parent->next = child;
        child->previous = parent;
        arc->placed = true;
      }
    } else {
      if (child->previous != nullptr) {
        parent->previous = child;
        child->next = parent;
      } else {
        parent->next = child;
        child->previous = parent;
      }
      arc->placed = true;
    }
  }
  for (call_arc *arc : arcs) {
    // The chain of an unprinted parent is printed whole from its head, and print_name marks each
    // member, so the chain's other arcs are skipped.
    if (placed(arc->parent) || placed(arc->child) || !attached(arc->parent)) continue;
    profile_symbol *start = nullptr;
    steps_backward(arc->parent, &start);
    for (profile_symbol *s = start; s != nullptr; s = s->next) print_name(s);
  }
  if (all)
    for (call_arc *arc : arcs)
      if (!placed(arc->parent) && !placed(arc->child)) print_name(arc->parent);
}

void print_function_ordering() {
  std::vector<profile_symbol *> used;
  std::vector<profile_symbol *> unused;
  for (uint32_t i = 0; i < symtab.len; i++) {
    profile_symbol *s = &symtab.base[i];
    if (s->call_count != 0) {
      set_placed(s, false);
      s->next = s->previous = nullptr;
      s->uses = 0;
      used.push_back(s);
    } else {
      set_placed(s, true);
      unused.push_back(s);
    }
  }
  std::vector<call_arc *> arcs(all_arcs);
  std::stable_sort(arcs.begin(), arcs.end(), arc_count_before);
  double total = 0;
  for (call_arc *arc : arcs) {
    total += static_cast<double>(arc->count);
    arc->placed = false;
  }
  double running = 0;
  for (call_arc *arc : arcs) {
    running += static_cast<double>(arc->count);
    // uses counts the arcs into a symbol among the heaviest, up to 90% of all calls. With counts
    // 80, 15 and 5 the shares are 0.8 and 0.95, so only the first arc counts.
    if (total > 0 && running / total > 0.9) break;
    arc->child->uses++;
  }

  std::vector<profile_symbol *> by_uses(used);
  std::stable_sort(by_uses.begin(), by_uses.end(), uses_before);
  // At most one in eighty called symbols is a candidate: 400 give 5, fewer than 80 give none.
  size_t candidates = used.size() / 80;
  std::vector<call_arc *> scratch;
  size_t last = 0;
  for (last = 0; last < candidates; last++) {
    profile_symbol *s = by_uses[last];
    if (s->uses == 5) break;
    for (call_arc *arc = s->children; arc != nullptr; arc = arc->next_child) {
      if (arc->parent != arc->child) scratch.push_back(arc);
      arc->placed = true;
    }
    for (call_arc *arc = s->parents; arc != nullptr; arc = arc->next_parent) {
      if (arc->parent != arc->child) scratch.push_back(arc);
      arc->placed = true;
    }
    set_placed(s, true);
  }
  std::vector<call_arc *> high;
  for (call_arc *arc : scratch) {
    // Clearing both marks hands the pair to order_and_dump_arcs instead of the printing loop
    // below, and makes any other arc of theirs, or a second copy of this one, fail the test.
    if (placed(arc->parent) && placed(arc->child)) {
      high.push_back(arc);
      set_placed(arc->parent, false);
      set_placed(arc->child, false);
    }
  }
  for (size_t k = 0; k < last; k++)
    if (placed(by_uses[k])) printf("%s\n", by_uses[k]->name ? by_uses[k]->name : "");

  std::stable_sort(high.begin(), high.end(), arc_count_before);
  std::vector<call_arc *> unplaced;
  order_and_dump_arcs(high, true, &unplaced);
  // Arcs turned away by the first two passes gather in unplaced and are tried again without the
  // weight limit. What lands in rejects needs no further pass, because the loop over used prints
  // every called symbol still unmarked.
  order_and_dump_arcs(arcs, false, &unplaced);
  std::vector<call_arc *> rejects;
  order_and_dump_arcs(unplaced, true, &rejects);

  for (profile_symbol *s : used)
    if (!placed(s)) printf("%s\n", s->name ? s->name : "");
  for (profile_symbol *s : unused) printf("%s\n", s->name ? s->name : "");
}

void print_file_ordering() {
  // Arcs with an unmapped end are marked placed, so they take no part in chaining, though their
  // counts still enter the total.
  for (call_arc *arc : all_arcs)
    if (!(arc->parent->flags & SYMF_MAPPED) || !(arc->child->flags & SYMF_MAPPED)) arc->placed = true;
  std::vector<call_arc *> unplaced;
  order_and_dump_arcs(all_arcs, false, &unplaced);
  for (uint32_t i = 0; i < symtab.len; i++) {
    profile_symbol *s = &symtab.base[i];
    if ((s->flags & SYMF_MAPPED) && !placed(s)) printf("%s\n", s->name ? s->name : "");
  }
  std::vector<const function_map_entry *> by_file;
  for (const function_map_entry &e : function_map) by_file.push_back(&e);
  // Sorting puts equal paths side by side, so comparing with the previous entry is enough to drop
  // repeats. Only names that no mapped symbol bears are printed.
  std::stable_sort(by_file.begin(), by_file.end(), [](const function_map_entry *a, const function_map_entry *b) {
    return path_compare(a->file_name.c_str(), b->file_name.c_str()) < 0;
  });
  const char *previous = nullptr;
  for (const function_map_entry *e : by_file) {
    if (previous != nullptr && path_compare(previous, e->file_name.c_str()) == 0) continue;
    previous = e->file_name.c_str();
    bool has_symbol = false;
    for (uint32_t i = 0; i < symtab.len && !has_symbol; i++)
      has_symbol = (symtab.base[i].flags & SYMF_MAPPED) && strcmp(symtab.base[i].name, previous) == 0;
    if (!has_symbol) printf("%s\n", previous);
  }
}
