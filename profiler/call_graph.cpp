// Assembling the call graph: depth-first numbering, cycles, which entries
// print and whose time propagates, and the propagation of time to callers.
#include <algorithm>
#include <cstring>
#include <span>
#include <unordered_map>

#include "profiler/reports.h"
#include "profiler/runweigh.h"

// Turns the recorded arcs between symbols into an ordered call graph with time attached.
// cg_assemble drives it: symbols are numbered depth first, callees before callers, and symbols
// that call each other in a loop are joined into cycles. Print flags and fractions then flow down
// from callers to callees while print_time adds up, and time flows back up from callees to
// callers. The steps share the adjacency arrays, the explicit stack and the top_order and
// cycle_head fields, and each relies on the results of the one before, so their order is fixed.
double print_time;
// Slot 0 stays unused, so a cycle's number is its index here. Members and the returned order hold
// pointers to the elements, so the vector must not grow once cycle_link has sized it.
std::vector<profile_symbol> cycle_header;

namespace {

// The lists of the main table's symbols as arrays, while the graph is
// assembled.
arc_adjacency adjacency;

bool in_main_table(const profile_symbol *s) { return s >= symtab.base && s < symtab.limit; }

// Needs a main-table symbol, whose offset picks its row: from child_start[i] up to, but not
// including, child_start[i + 1].
std::span<call_arc *const> children_of(const profile_symbol *s) {
  auto i = static_cast<size_t>(s - symtab.base);
  return {adjacency.children.data() + adjacency.child_start[i],
          adjacency.children.data() + adjacency.child_start[i + 1]};
}

std::span<const arc_adjacency::caller> callers_of(const profile_symbol *s) {
  auto i = static_cast<size_t>(s - symtab.base);
  return {adjacency.callers.data() + adjacency.parent_start[i],
          adjacency.callers.data() + adjacency.parent_start[i + 1]};
}

// The callees still to visit (the explicit work stack): from the array for
// a main-table symbol, else along its list.
struct dfn_entry {
  profile_symbol *symbol;
  // Null selects the list form of the entry; otherwise next moves up to end.
  profile_symbol *const *next;
  profile_symbol *const *end;
  call_arc *list;
};

// Moves the entry on by one callee per call, so the walk over a symbol's callees can pause for a
// deeper symbol and resume where it stopped.
profile_symbol *next_callee(dfn_entry &e) {
  if (e.next != nullptr) return e.next != e.end ? *e.next++ : nullptr;
  call_arc *arc = e.list;
  if (arc == nullptr) return nullptr;
  e.list = arc->next_child;
  return arc->child;
}

// Indexed from 1, as the depth is.
std::vector<dfn_entry> dfn_stack;
// Position of the top entry, 0 when the stack is empty. find_cycle depends on this when it takes
// position 0 to mean not found.
int dfn_depth;
// The last number given out. A cycle uses up one number for all its members.
int dfn_counter;
// Stack position of each symbol while it is on the stack.
std::unordered_map<const profile_symbol *, int> stack_position;
// The last member of each cycle's member chain, by its head.
std::unordered_map<const profile_symbol *, profile_symbol *> cycle_tail;
// The stack falls into runs of entries of one cycle each (a lone symbol is
// a run of its own), the cycle's head first: a back arc joins every run
// from the one it reaches to the top.  Where each run starts, bottom up.
std::vector<int> run_starts;

// A lone symbol points at itself and so counts as its own head. Once cycle_link has run, members
// point at their header and fail this test.
bool is_cycle_head(const profile_symbol *s) { return s->cycle_head == s; }

void trace_label(const char *before, const profile_symbol *s, const char *after) {
  printf("%s", before);
  print_symbol_label(s);
  printf("%s", after);
}

// Starts from the remembered tail, so that joining onto a long chain does not walk it from the
// head each time.
profile_symbol *tail_of(profile_symbol *head) {
  auto it = cycle_tail.find(head);
  profile_symbol *tail = it != cycle_tail.end() ? it->second : head;
  while (tail->next_member != nullptr) tail = tail->next_member;
  return tail;
}

void pre_visit(profile_symbol *s) {
  dfn_depth++;
  // Growing may move the entries, so a reference into dfn_stack must not be kept across a call of
  // this method.
  if (static_cast<size_t>(dfn_depth) >= dfn_stack.size()) dfn_stack.resize(dfn_stack.size() + 128);
  if (in_main_table(s) && !adjacency.callees.empty()) {
    auto i = static_cast<size_t>(s - symtab.base);
    profile_symbol *const *callees = adjacency.callees.data();
    dfn_stack[dfn_depth] = {s, callees + adjacency.child_start[i],
                            callees + adjacency.child_start[i + 1], nullptr};
  } else {
    dfn_stack[dfn_depth] = {s, nullptr, nullptr, s->children};
  }
  stack_position[s] = dfn_depth;
  run_starts.push_back(dfn_depth);
  // -1 means begun but not yet numbered. A cycle member keeps it even after leaving the stack,
  // until the head of its cycle is finished.
  s->top_order = -1;
  if (debugging(DBG_CYCLES)) {
    printf("[pre_visit]\t\t%d:", dfn_depth);
    print_symbol_label(s);
    printf("\n");
  }
}

void post_visit(profile_symbol *s) {
  if (debugging(DBG_CYCLES)) {
    printf("[post_visit]\t%d: ", dfn_depth);
    print_symbol_label(s);
    printf("\n");
  }
  // Only a head takes a new number, and it gives it to its whole chain. Callees finish first and
  // get the lower numbers: if main calls a and a calls b, then b gets 1, a gets 2 and main gets 3.
  if (is_cycle_head(s)) {
    dfn_counter++;
    for (profile_symbol *m = s; m != nullptr; m = m->next_member) {
      m->top_order = dfn_counter;
      if (debugging(DBG_CYCLES)) {
        trace_label("[post_visit]\t\tmember ", m, "");
        printf("-> cg.top_order = %d\n", dfn_counter);
      }
    }
  } else if (debugging(DBG_CYCLES)) {
    printf("[post_visit]\t\tis part of a cycle\n");
  }
  stack_position.erase(s);
  // Entries joined into a lower run no longer have a start of their own, so a start is dropped
  // only when the first entry of its run leaves.
  if (!run_starts.empty() && run_starts.back() == dfn_depth) run_starts.pop_back();
  dfn_depth--;
}

// Runs when an arc reaches a symbol still marked -1, which closes a loop. If a calls b, b calls c
// and c calls a, run_starts is 1, 2, 3 and found is 1: b and c are hung on a's chain, and
// run_starts shrinks to 1.
void find_cycle(profile_symbol *child) {
  int found = 0;
  auto at = stack_position.find(child);
  if (at != stack_position.end()) found = at->second;
  // The child may have left the stack while the head of its cycle is still on it, so the head's
  // position counts too. If both are there, the child's higher one wins; it lies in the same run.
  if (child->cycle_head != child) {
    auto head_at = stack_position.find(child->cycle_head);
    if (head_at != stack_position.end()) found = std::max(found, head_at->second);
  }
  if (found == 0) {
    fflush(stdout);
    fprintf(stderr, "[find_cycle] couldn't find head of cycle\n");
    finish_and_exit(1);
  }
  profile_symbol *head = dfn_stack[found].symbol;
  bool trace = debugging(DBG_CYCLES);
  if (trace) {
    printf("[find_cycle] dfn_depth %d cycle_top %d ", dfn_depth, found);
    print_symbol_label(head);
    printf("\n");
  }
  // The top reached itself or a member of its own cycle, as with a self arc, so nothing above is
  // left to join.
  if (found == dfn_depth) {
    if (trace) trace_label("[find_cycle] ", head, "\n");
    return;
  }
  // A member's chain ends where its head's does.
  profile_symbol *tail = tail_of(head->cycle_head != head ? head->cycle_head : head);
  if (trace) trace_label("[find_cycle] tail ", tail, "\n");
  if (head->cycle_head != head) {
    head = head->cycle_head;
    if (trace) trace_label("[find_cycle] new cyclehead ", head, "\n");
  }
  // Entries already in head's cycle are left as they are, so only the
  // runs above the one found need a look: each is led by its own head.
  size_t run = static_cast<size_t>(
      std::upper_bound(run_starts.begin(), run_starts.end(), found) - run_starts.begin() - 1);
  for (size_t k = run + 1; k < run_starts.size(); k++) {
    profile_symbol *s = dfn_stack[run_starts[k]].symbol;
    if (s->cycle_head != s) {
      fflush(stdout);
      fprintf(stderr, "[find_cycle] glommed, but not to head\n");
      finish_and_exit(1);
    }
    // A run's head brings its whole chain along, including members that have already left the
    // stack.
    tail->next_member = s;
    s->cycle_head = head;
    if (trace) {
      trace_label("[find_cycle] glomming ", s, " onto ");
      print_symbol_label(head);
      printf("\n");
    }
    // All members must point straight at the new head, because lookups follow cycle_head one step
    // only. The walk also leaves tail at the chain's end, ready for the next run.
    for (tail = s; tail->next_member != nullptr; tail = tail->next_member) {
      tail->next_member->cycle_head = head;
      if (trace) {
        trace_label("[find_cycle] and its tail ", tail->next_member, " onto ");
        print_symbol_label(head);
        printf("\n");
      }
    }
    cycle_tail.erase(s);
  }
  // Everything above has been merged into the run that holds found.
  run_starts.resize(run + 1);
  cycle_tail[head] = tail;
}

// One step of dfn on a symbol: true when it was pushed and its children
// are still to be followed.
bool dfn_enter(profile_symbol *s) {
  if (debugging(DBG_CYCLES)) trace_label("[dfn] dfn( ", s, ")\n");
  // A positive number means finished: such a symbol cannot close a loop with anything on the
  // stack.
  if (s->top_order != 0 && s->top_order != -1) return false;
  if (s->top_order == -1) {
    find_cycle(s);
    return false;
  }
  pre_visit(s);
  return true;
}

// Depth-first numbering with an explicit stack, so the depth of the call
// chain in the data never meets the depth of the machine stack.
void dfn(profile_symbol *root) {
  int bottom = dfn_depth;
  if (!dfn_enter(root)) return;
  while (dfn_depth > bottom) {
    // Fetched anew on each turn, because dfn_enter may push an entry and move the stack's storage.
    dfn_entry &top = dfn_stack[dfn_depth];
    if (profile_symbol *callee = next_callee(top)) {
      dfn_enter(callee);
      continue;
    }
    post_visit(top.symbol);
  }
}

// Gives each cycle a header symbol that stands for it as a whole. It has to wait until all
// numbering is done, because it turns cycle_head from a pointer to the head member into one to the
// header.
void cycle_link() {
  int cycles = 0;
  for (uint32_t i = 0; i < symtab.len; i++)
    if (is_cycle_head(&symtab.base[i]) && symtab.base[i].next_member != nullptr) cycles++;
  cycle_header.assign(static_cast<size_t>(cycles) + 1, profile_symbol{});
  int n = 0;
  for (uint32_t i = 0; i < symtab.len; i++) {
    profile_symbol *head = &symtab.base[i];
    if (!is_cycle_head(head) || head->next_member == nullptr) continue;
    profile_symbol *cycle = &cycle_header[++n];
    symbol_init(cycle);
    cycle->print_flag = 1;
    cycle->top_order = 0;
    cycle->cycle_number = n;
    cycle->cycle_head = cycle;
    cycle->next_member = head;
    if (debugging(DBG_CYCLE_LINK)) {
      trace_label("[cycle_link] ", head, "");
      printf(" is the head of cycle %d\n", n);
    }
    for (profile_symbol *m = head; m != nullptr; m = m->next_member) {
      m->cycle_number = n;
      m->cycle_head = cycle;
    }
    // A second walk, since the test on the caller needs all members to point at the header
    // already. Calls from outside go to call_count, calls between members to self_calls. If x
    // calls a twice, and a and b call each other 3 times each, the header gets 2 and 6.
    for (profile_symbol *m = head; m != nullptr; m = m->next_member)
      for (const arc_adjacency::caller &arc : callers_of(m)) {
        if (arc.parent == m) continue;
        if (arc.parent->cycle_head == cycle)
          cycle->self_calls += arc.count;
        else
          cycle->call_count += arc.count;
      }
  }
}

bool in_cycle(const profile_symbol *s) { return s->cycle_head != s; }

// Whether a cycle's flags were formed (at the first member met).
std::vector<bool> cycle_done;

// The callers must have their final values already. Flags are or-ed, and fractions are weighted by
// each caller's part of the calls: with 3 calls from a caller at 1 and 1 call from a caller at 0,
// the result is 0.75.
void inherit_flags(profile_symbol *s) {
  if (!in_cycle(s)) {
    s->print_flag = 0;
    s->prop_fraction = 0;
    for (const arc_adjacency::caller &arc : callers_of(s)) {
      profile_symbol *p = arc.parent;
      // cg_assemble took the self calls out of call_count, so the self arc must not be weighed
      // either.
      if (p == s) continue;
      s->print_flag |= p->print_flag;
      if (s->call_count != 0)
        s->prop_fraction += p->prop_fraction * (static_cast<double>(arc.count) /
                                                static_cast<double>(s->call_count));
    }
    return;
  }
  profile_symbol *cycle = s->cycle_head;
  // The first member reached forms the values from callers outside the cycle, and later ones copy
  // the header's. What prop_flags then changes on one member therefore does not spread to the
  // others.
  if (cycle_done[static_cast<size_t>(cycle->cycle_number)]) {
    s->print_flag = cycle->print_flag;
    s->prop_fraction = cycle->prop_fraction;
    return;
  }
  cycle_done[static_cast<size_t>(cycle->cycle_number)] = true;
  cycle->print_flag = 0;
  cycle->prop_fraction = 0;
  for (profile_symbol *m = cycle->next_member; m != nullptr; m = m->next_member)
    for (const arc_adjacency::caller &arc : callers_of(m)) {
      profile_symbol *p = arc.parent;
      if (p->cycle_head == cycle) continue;
      cycle->print_flag |= p->print_flag;
      if (cycle->call_count != 0)
        cycle->prop_fraction += p->prop_fraction * (static_cast<double>(arc.count) /
                                                    static_cast<double>(cycle->call_count));
    }
  for (profile_symbol *m = cycle->next_member; m != nullptr; m = m->next_member) {
    m->print_flag = cycle->print_flag;
    m->prop_fraction = cycle->prop_fraction;
  }
}

bool in_table(const profile_symbol_table &t, uint64_t address) {
  return sym_lookup(&t, address) != nullptr;
}

void prop_flags(const std::vector<profile_symbol *> &by_order) {
  // Goes from the highest number down, so callers are settled before the callees that inherit from
  // them.
  for (size_t k = by_order.size(); k-- > 0;) {
    profile_symbol *s = by_order[k];
    inherit_flags(s);
    if (debugging(DBG_PROPAGATE)) {
      trace_label("[prop_flags] ", s, "");
      printf("inherits print-flag %d and prop-fract %f\n", s->print_flag, s->prop_fraction);
    }
    // A symbol without callers arrives with flag and fraction 0, so it is the selection here that
    // starts both off at the roots. An inherited value is dropped only when the address is in the
    // exclude table and not in the include table.
    if (s->print_flag == 0) {
      if (symbol_selected(INCL_GRAPH, s->address)) s->print_flag = 1;
    } else if (!in_table(syms[INCL_GRAPH], s->address) && in_table(syms[EXCL_GRAPH], s->address)) {
      s->print_flag = 0;
    }
    if (s->prop_fraction == 0) {
      if (symbol_selected(INCL_TIME, s->address)) s->prop_fraction = 1.0;
    } else if (!in_table(syms[INCL_TIME], s->address) && in_table(syms[EXCL_TIME], s->address)) {
      s->prop_fraction = 0;
    }
    s->prop_self = s->time * s->prop_fraction;
    print_time += s->prop_self;
    if (debugging(DBG_PROPAGATE)) {
      trace_label("[prop_flags] ", s, "");
      printf(" ends up with printflag %d and prop-fract %f\n", s->print_flag, s->prop_fraction);
      printf("[prop_flags] time %f propself %f print_time %f\n", s->time, s->prop_self, print_time);
    }
  }
}

// Ascending numbers make a callee's child_time complete before its callers take their shares. Take
// a callee with 8 ticks of its own and 4 from below, called 4 times, once by this parent: share is
// 0.25, t is 2 and d is 1. With a parent fraction of 0.5 the arc gets 1 and 0.5.
void propagate(const std::vector<profile_symbol *> &by_order) {
  for (profile_symbol *parent : by_order) {
    if (parent->prop_fraction == 0) continue;
    for (call_arc *arc : children_of(parent)) {
      profile_symbol *child = arc->child;
      if (arc->count == 0 || child == parent || child->prop_fraction == 0) continue;
      profile_symbol *source = child;
      if (!in_cycle(child)) {
        if (child->top_order >= parent->top_order) {
          fflush(stdout);
          fprintf(stderr, "[propagate] toporder botches\n");
          continue;
        }
      } else {
        // Calls within a cycle carry no time, which would otherwise go round and be counted again.
        if (parent->cycle_head == child->cycle_head) continue;
        if (child->top_order >= parent->top_order) {
          fflush(stdout);
          fprintf(stderr, "[propagate] toporder botches\n");
        }
        // A cycle is charged as a whole, by the header's time and its calls from outside.
        source = child->cycle_head;
      }
      if (source->call_count == 0) continue;
      double share = static_cast<double>(arc->count) / static_cast<double>(source->call_count);
      double t = source->time * share;
      double d = source->child_time * share;
      parent->child_time += t + d;
      parent->prop_child += (t + d) * parent->prop_fraction;
      arc->time = t * parent->prop_fraction;
      arc->child_time = d * parent->prop_fraction;
      // The header collects what its members receive, so that callers of the cycle, which have
      // higher numbers, find the full sum.
      if (in_cycle(parent)) {
        parent->cycle_head->child_time += t + d;
        parent->cycle_head->prop_child += (t + d) * parent->prop_fraction;
      }
      if (debugging(DBG_PROPAGATE)) {
        trace_label("[prop_time] child \t", source, "");
        printf(" with %f %f %lu/%lu\n", source->time, source->child_time,
               static_cast<unsigned long>(arc->count), static_cast<unsigned long>(source->call_count));
        trace_label("[prop_time] parent\t", parent, "");
        printf("\n[prop_time] share %f\n", t + d);
      }
    }
  }
}

// Ties in time put nameless entries first, cycle headers leading, and names with an underscore in
// front last. Two alike nameless entries compare false both ways, so the stable sort keeps their
// order.
bool print_order_before(const profile_symbol *a, const profile_symbol *b) {
  double ta = a->prop_self + a->prop_child;
  double tb = b->prop_self + b->prop_child;
  if (ta != tb) return ta > tb;
  if ((a->name == nullptr) != (b->name == nullptr)) return a->name == nullptr;
  if (a->name == nullptr) {
    bool ca = a->cycle_number != 0 && a->cycle_head == a;
    bool cb = b->cycle_number != 0 && b->cycle_head == b;
    return ca && !cb;
  }
  bool ua = a->name[0] == '_';
  bool ub = b->name[0] == '_';
  if (ua != ub) return !ua;
  if (a->call_count != b->call_count) return a->call_count > b->call_count;
  return strcmp(a->name, b->name) < 0;
}

}  // namespace

// The symbols' own time must be filled in before this runs. The result points into symtab and
// cycle_header.
std::vector<profile_symbol *> cg_assemble() {
  for (uint32_t i = 0; i < symtab.len; i++) {
    profile_symbol *s = &symtab.base[i];
    s->child_time = 0;
    call_arc *self = arc_lookup(s, s);
    if (self != nullptr) {
      // Of 10 calls with 3 from itself, 7 stay in call_count and 3 go to self_calls. The count is
      // changed in place, so a second run would subtract them again.
      s->call_count -= self->count;
      s->self_calls = self->count;
    } else {
      s->self_calls = 0;
    }
    s->prop_fraction = 0;
    s->prop_self = 0;
    s->prop_child = 0;
    s->print_flag = 0;
    s->top_order = 0;
    s->cycle_number = 0;
    s->cycle_head = s;
    s->next_member = nullptr;
    if (rw.static_call_graph) {
      uint64_t high = i + 1 < symtab.len ? symtab.base[i + 1].address : s->end_address + 1;
      find_static_calls(s, s->address, high);
    }
  }

  // Comes after the loop above, so that the arrays are built from the arcs as they stand once
  // static calls have been searched for.
  build_arc_adjacency(&adjacency);
  dfn_stack.assign(128, dfn_entry{});
  run_starts.clear();
  dfn_depth = 0;
  dfn_counter = 0;
  for (uint32_t i = 0; i < symtab.len; i++)
    if (symtab.base[i].top_order == 0) dfn(&symtab.base[i]);
  dfn_stack.clear();
  dfn_stack.shrink_to_fit();
  stack_position.clear();
  cycle_tail.clear();

  cycle_link();

  std::vector<profile_symbol *> by_order;
  by_order.reserve(symtab.len);
  for (uint32_t i = 0; i < symtab.len; i++) by_order.push_back(&symtab.base[i]);
  // Members of a cycle share a number, so they end up side by side in table order.
  std::stable_sort(by_order.begin(), by_order.end(),
                   [](const profile_symbol *a, const profile_symbol *b) {
                     return a->top_order < b->top_order;
                   });
  if (debugging(DBG_CYCLES)) {
    printf("[cg_assemble] topological sort listing\n");
    for (profile_symbol *s : by_order) {
      printf("[cg_assemble] ");
      printf("%d:", s->top_order);
      print_symbol_label(s);
      printf("\n");
    }
  }

  print_time = 0;
  cycle_done.assign(cycle_header.size(), false);
  prop_flags(by_order);
  // Has to stand between the two passes: it needs the members' final fractions, and propagate
  // shares out the header's time. Members with fraction 0 add nothing.
  for (size_t n = 1; n < cycle_header.size(); n++) {
    profile_symbol *cycle = &cycle_header[n];
    cycle->time = 0;
    for (profile_symbol *m = cycle->next_member; m != nullptr; m = m->next_member)
      if (m->prop_fraction != 0) cycle->time += m->time;
    cycle->prop_self = cycle->time * cycle->prop_fraction;
  }
  propagate(by_order);
  // children_of and callers_of have nothing to read from here on.
  adjacency = arc_adjacency{};

  std::vector<profile_symbol *> order(by_order);
  for (size_t n = 1; n < cycle_header.size(); n++) order.push_back(&cycle_header[n]);
  std::stable_sort(order.begin(), order.end(), print_order_before);
  for (size_t k = 0; k < order.size(); k++) order[k]->index = static_cast<int>(k) + 1;
  return order;
}
