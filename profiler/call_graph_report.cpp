// The call-graph report: parents, the primary line and children of each
// printed entry, the members of each cycle, and the index by name.
#include <algorithm>
#include <cstring>

#include "profiler/report_line.h"
#include "profiler/reports.h"
#include "profiler/runweigh.h"
#include "utility/file_names.h"

namespace {

// Prints the assembled graph as one block per entry, with callers above the primary line and
// callees below it, and then an index of names. print_call_graph walks the order made by
// cg_assemble; for each entry the arcs are gathered, sorted by cmp_arc, linked back into the
// symbol's lists and printed from there. The numbers were worked out during assembly, so only
// ticks are turned into seconds here. Lines are built in the shared buffer out, which has to be
// written before the next line starts. The index reuses the entry numbers, so it too needs the
// graph assembled first.
const char *const separator = "-----------------------------------------------";

// Times stay in ticks until they are printed: at a rate of 100, 250 ticks give 2.50.
double seconds(double ticks) { return ticks / static_cast<double>(profile.profiling_rate); }

// Members point at their cycle's header, while lone symbols and headers point at themselves, so
// the first test rules those out.
bool same_cycle(const profile_symbol *a, const profile_symbol *b) {
  return a->cycle_head != a && a->cycle_head == b->cycle_head;
}

void trace_arc(const call_arc *arc) {
  printf("[cmp_arc] ");
  print_symbol_label(arc->parent);
  printf(" calls ");
  print_symbol_label(arc->child);
  printf(" %f + %f %lu/%lu\n", arc->time, arc->child_time, static_cast<unsigned long>(arc->count),
         static_cast<unsigned long>(arc->child->call_count));
}

// The line being printed, kept between lines so that its room is reused.
report_line out;

// "%-6.6s" of "[N]".
void index_column(int index) {
  char text[32];
  int length = snprintf(text, sizeof text, "[%d]", index);
  // snprintf returns the full length, so [12345] is cut to its first 6 characters, while [7] is
  // filled up with 3 blanks.
  size_t kept = length < 6 ? static_cast<size_t>(length) : 6;
  out.add(std::string_view(text, kept));
  out.blanks(6 - kept);
}

// The self and children (or descendants) columns.
void time_columns(double self, double children) {
  out.fixed(seconds(self), 7, 2);
  out.add(" ");
  out.fixed(seconds(children), rw.traditional ? 11 : 7, 2);
}

void print_cycle_header(const profile_symbol *cycle) {
  index_column(cycle->index);
  out.add(" ");
  // print_call_graph replaces a print_time of 0 by 1 before entries are printed, so this division
  // needs no test of its own.
  out.fixed(100 * (cycle->prop_self + cycle->prop_child) / print_time, 5, 1);
  out.add(" ");
  time_columns(cycle->prop_self, cycle->prop_child);
  out.add(" ");
  out.count(static_cast<unsigned long>(cycle->call_count), 7);
  if (cycle->self_calls != 0) {
    out.add("+");
    out.count(static_cast<unsigned long>(cycle->self_calls), 7, true);
  } else {
    // Takes the place of the plus sign and the 7 columns after it.
    out.blanks(8);
  }
  out.add(" <cycle ");
  out.number(cycle->cycle_number);
  out.add(" as a whole> [");
  out.number(cycle->index);
  out.add("]\n");
  out.write();
}

// The part between the times and the label is 17 columns wide in each case: a blank, 7 for the
// calls, a plus, 7 for the self calls and a blank. Without self calls, 9 blanks replace the last
// three parts.
void print_function_entry(const profile_symbol *s) {
  index_column(s->index);
  out.add(" ");
  out.fixed(100 * (s->prop_self + s->prop_child) / print_time, 5, 1);
  out.add(" ");
  time_columns(s->prop_self, s->prop_child);
  if (s->call_count + s->self_calls != 0) {
    out.add(" ");
    out.count(static_cast<unsigned long>(s->call_count), 7);
    if (s->self_calls != 0) {
      out.add("+");
      out.count(static_cast<unsigned long>(s->self_calls), 7, true);
      out.add(" ");
    } else {
      out.blanks(9);
    }
  } else {
    out.blanks(17);
  }
  out.symbol_label(s);
  out.add("\n");
  out.write();
}

bool member_before(const profile_symbol *a, const profile_symbol *b) {
  double ta = a->prop_self + a->prop_child;
  double tb = b->prop_self + b->prop_child;
  if (ta != tb) return ta > tb;
  return a->call_count + a->self_calls > b->call_count + b->self_calls;
}

// Also relinks the cycle's chain in sorted order, so later walks along next_member meet the
// members in this order.
void print_members(profile_symbol *cycle) {
  std::vector<profile_symbol *> members;
  for (profile_symbol *m = cycle->next_member; m != nullptr; m = m->next_member) members.push_back(m);
  std::stable_sort(members.begin(), members.end(), member_before);
  cycle->next_member = members.empty() ? nullptr : members[0];
  for (size_t i = 0; i < members.size(); i++)
    members[i]->next_member = i + 1 < members.size() ? members[i + 1] : nullptr;
  for (profile_symbol *m : members) {
    // Covers the index and percentage columns with their gaps: 6 + 1 + 5 + 1.
    out.blanks(13);
    time_columns(m->prop_self, m->prop_child);
    out.add(" ");
    out.count(static_cast<unsigned long>(m->call_count), 7);
    if (m->self_calls != 0) {
      out.add("+");
      out.count(static_cast<unsigned long>(m->self_calls), 7, true);
    } else {
      out.blanks(8);
    }
    out.blanks(5);
    out.symbol_label(m);
    out.add("\n");
    out.write();
  }
}

// One parent or child line: a count-only line within a cycle (or for a
// self arc), else times and calls over the other side's total.
void print_arc_line(const call_arc *arc, const profile_symbol *other, const profile_symbol *total_of,
                    bool count_only) {
  if (count_only) {
    // Skips the time columns too: 13 + 7 + 1 + 7 + 1 is 29, and the traditional second column, 4
    // wider, makes it 33.
    out.blanks(rw.traditional ? 33 : 29);
    out.count(static_cast<unsigned long>(arc->count), 7);
    out.blanks(13);
  } else {
    out.blanks(13);
    time_columns(arc->time, arc->child_time);
    out.add(" ");
    out.count(static_cast<unsigned long>(arc->count), 7);
    out.add("/");
    // A lone symbol is its own cycle_head. For a cycle member the total is the calls into the
    // whole cycle, the same number that propagate divided by.
    out.count(static_cast<unsigned long>(total_of->cycle_head->call_count), 7, true);
    out.blanks(5);
  }
  out.symbol_label(other);
  out.add("\n");
  out.write();
}

// While a report prints, the lists as arrays made from the arcs in
// creation order (while no report has relinked them yet), so that a list is
// not followed arc by arc; a list once sorted is read as a list again.
struct report_lists {
  bool usable = false;
  arc_adjacency arrays;
  std::vector<uint8_t> parents_taken;
  std::vector<uint8_t> children_taken;
};
report_lists lists;

bool in_main_table(const profile_symbol *s) { return s >= symtab.base && s < symtab.limit; }

// Hands out a symbol's row of the arrays once per direction. The caller has to relink the arcs it
// gets, because a second request follows the links.
std::vector<call_arc *> arcs_of(profile_symbol *s, bool parents) {
  std::vector<call_arc *> arcs;
  if (lists.usable && in_main_table(s)) {
    auto i = static_cast<size_t>(s - symtab.base);
    uint8_t &taken = parents ? lists.parents_taken[i] : lists.children_taken[i];
    if (taken == 0) {
      taken = 1;
      const std::vector<uint32_t> &start = parents ? lists.arrays.parent_start : lists.arrays.child_start;
      const std::vector<call_arc *> &all = parents ? lists.arrays.parents : lists.arrays.children;
      arcs.assign(all.begin() + start[i], all.begin() + start[i + 1]);
      return arcs;
    }
  }
  if (parents)
    for (call_arc *arc = s->parents; arc != nullptr; arc = arc->next_parent) arcs.push_back(arc);
  else
    for (call_arc *arc = s->children; arc != nullptr; arc = arc->next_child) arcs.push_back(arc);
  return arcs;
}

// The arcs of a list reordered as inserting each in turn before the first
// arc it does not follow would: a stable merge sort of the list taken in
// reverse, which costs n log n instead of n * n comparisons (and, unlike a
// library sort, stays in bounds whatever the comparisons say).  The traced
// form keeps the insertion, so that the trace shows its comparisons.
template <typename Follows>
call_arc *sort_arcs(std::vector<call_arc *> arcs, call_arc *call_arc::*next, Follows follows) {
  // Makes a later report read the lists instead of arrays in creation order. The report in
  // progress keeps its arrays, since it looks at this flag once, before its first entry.
  arc_lists_relinked = true;
  if (debugging(DBG_ARC_COMPARE)) {
    call_arc *sorted = nullptr;
    for (call_arc *arc : arcs) {
      call_arc **slot = &sorted;
      while (*slot != nullptr && follows(arc, *slot)) slot = &((*slot)->*next);
      arc->*next = *slot;
      *slot = arc;
    }
    return sorted;
  }
  // Insertion puts an arc before its equals, so equal arcs x, y come out as y, x. Reversing first
  // and taking the left run on a tie gives the same result; an unstable merge would change the
  // printed order.
  std::reverse(arcs.begin(), arcs.end());
  std::vector<call_arc *> buffer(arcs.size());
  // Run lengths double with each pass, so 5 arcs take widths 1, 2 and 4. std::min cuts off the
  // last run, and a run without a partner is just copied.
  for (size_t width = 1; width < arcs.size(); width *= 2) {
    for (size_t low = 0; low < arcs.size(); low += 2 * width) {
      size_t mid = std::min(low + width, arcs.size());
      size_t high = std::min(low + 2 * width, arcs.size());
      size_t i = low, j = mid, k = low;
      while (i < mid && j < high) buffer[k++] = follows(arcs[i], arcs[j]) ? arcs[j++] : arcs[i++];
      while (i < mid) buffer[k++] = arcs[i++];
      while (j < high) buffer[k++] = arcs[j++];
    }
    // The merged pass becomes the input of the next, so the sorted arcs end up in arcs and not in
    // buffer.
    arcs.swap(buffer);
  }
  // The last arc's link has to be cleared, as it may still point to its neighbour in the old
  // order.
  for (size_t i = 0; i < arcs.size(); i++)
    arcs[i]->*next = i + 1 < arcs.size() ? arcs[i + 1] : nullptr;
  return arcs.empty() ? nullptr : arcs[0];
}

// Parents ascend, children descend, by cmp_arc.
void sort_parents(profile_symbol *s) {
  s->parents = sort_arcs(arcs_of(s, true), &call_arc::next_parent,
                         [](const call_arc *a, const call_arc *b) { return cmp_arc(a, b) > 0; });
}

// With the two opposite orders the heaviest arcs stand next to the primary line on both sides, and
// self arcs stand farthest from it.
void sort_children(profile_symbol *s) {
  s->children = sort_arcs(arcs_of(s, false), &call_arc::next_child,
                          [](const call_arc *a, const call_arc *b) { return cmp_arc(a, b) < 0; });
}

void print_parents(profile_symbol *s) {
  sort_parents(s);
  // Null after sorting means there were no arcs at all, so a placeholder line takes the callers'
  // place.
  if (s->parents == nullptr) {
    printf(rw.traditional ? "%6.6s %5.5s %7.7s %11.11s %7.7s %7.7s     <spontaneous>\n"
                          : "%6.6s %5.5s %7.7s %7.7s %7.7s %7.7s     <spontaneous>\n",
           "", "", "", "", "", "");
    return;
  }
  // Callers are measured against the calls to s: 1/4 means that this caller made 1 of the 4.
  for (call_arc *arc = s->parents; arc != nullptr; arc = arc->next_parent)
    print_arc_line(arc, arc->parent, s, arc->parent == s || same_cycle(arc->parent, s));
}

void print_children(profile_symbol *s) {
  sort_children(s);
  // Here the total belongs to the child, so 1/4 means that s made 1 of the child's 4 calls.
  for (call_arc *arc = s->children; arc != nullptr; arc = arc->next_child)
    print_arc_line(arc, arc->child, arc->child, arc->child == s || same_cycle(arc->child, s));
}

bool is_cycle_entry(const profile_symbol *s) { return s->name == nullptr && s->cycle_number != 0; }

}  // namespace

// Ranks self arcs lowest, then arcs within a cycle, then the others. Those compare by self and
// child time together, so 2.0 + 1.0 ranks above 2.5 + 0, and counts break a tie.
int cmp_arc(const call_arc *a, const call_arc *b) {
  if (debugging(DBG_ARC_COMPARE)) {
    trace_arc(a);
    trace_arc(b);
    printf("\n");
  }
  if (a->parent == a->child) return -1;
  if (b->parent == b->child) return 1;
  bool a_cycle = same_cycle(a->parent, a->child);
  bool b_cycle = same_cycle(b->parent, b->child);
  if (a_cycle && !b_cycle) return -1;
  if (b_cycle && !a_cycle) return 1;
  // Both arcs are of the same kind by now. Arcs within a cycle got no time from propagate, so they
  // go straight to the counts.
  if (!a_cycle) {
    double ta = a->time + a->child_time;
    double tb = b->time + b->child_time;
    if (ta < tb) return -1;
    if (ta > tb) return 1;
  }
  if (a->count < b->count) return -1;
  if (a->count > b->count) return 1;
  return 0;
}

// Uses up its argument: order is empty when this returns.
void print_call_graph(std::vector<profile_symbol *> &order) {
  if (rw.traditional && rw.print_descriptions) show_bsd_call_graph_legend(stdout);
  begin_report();
  if (!rw.traditional)
    printf(rw.print_descriptions ? "\t\t     Call graph (explanation follows)\n\n" : "\t\t\tCall graph\n\n");
  printf("\ngranularity: each sample hit covers %ld byte(s)", granularity_bytes());
  // Shows the weight of a single sample: with 400 ticks at a rate of 100, it is 0.25% of 4.00
  // seconds.
  if (print_time > 0) {
    printf(" for %.2f%% of %.2f seconds\n\n", 100 / print_time, seconds(print_time));
  } else {
    printf(" no time propagated\n");
    print_time = 1;
  }
  if (rw.traditional) {
    printf("%6.6s %5.5s %7.7s %11.11s %7.7s/%-7.7s     %-8.8s\n", "", "", "", "", "called", "total",
           "parents");
    printf("%-6.6s %5.5s %7.7s %11.11s %7.7s+%-7.7s %-8.8s\t%5.5s\n", "index", "%time", "self",
           "descendants", "called", "self", "name", "index");
    printf("%6.6s %5.5s %7.7s %11.11s %7.7s/%-7.7s     %-8.8s\n", "", "", "", "", "called", "total",
           "children");
    printf("\n");
  } else {
    printf("index %% time    self  children    called     name\n");
  }
  lists.usable = !arc_lists_relinked;
  if (lists.usable) {
    build_arc_adjacency(&lists.arrays);
    lists.parents_taken.assign(symtab.len, 0);
    lists.children_taken.assign(symtab.len, 0);
  }
  for (profile_symbol *s : order) {
    if (rw.ignore_zeros && s->call_count == 0 && s->self_calls == 0 && s->prop_self == 0 &&
        s->prop_child == 0)
      continue;
    // Skipped entries keep their index, so the printed numbers may have gaps.
    if (s->print_flag == 0) continue;
    bool cycle = is_cycle_entry(s);
    if (rw.line_granularity && (cycle || (s->flags & SYMF_FUNCTION) == 0)) continue;
    if (cycle) {
      print_cycle_header(s);
      print_members(s);
    } else {
      print_parents(s);
      print_function_entry(s);
      print_children(s);
    }
    if (rw.traditional) out.add("\n");
    out.add(separator);
    out.add("\n");
    if (rw.traditional) out.add("\n");
    out.write();
  }
  // Besides freeing the arrays this clears usable, so arcs_of goes back to following the links.
  lists = report_lists{};
  order.clear();
  order.shrink_to_fit();
  if (!rw.traditional && rw.print_descriptions) show_call_graph_legend(stdout);
}

void print_function_index() {
  size_t column_width = static_cast<size_t>((rw.width - 1) / 3);
  std::vector<profile_symbol *> entries;
  for (uint32_t i = 0; i < symtab.len; i++) {
    profile_symbol *s = &symtab.base[i];
    if (!rw.ignore_zeros || s->call_count != 0 || s->time != 0) entries.push_back(s);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const profile_symbol *a, const profile_symbol *b) {
    return strcmp(a->name ? a->name : "", b->name ? b->name : "") < 0;
  });
  // Added after the sort, so the cycles stand at the end in order of their numbers.
  for (size_t n = 1; n < cycle_header.size(); n++) entries.push_back(&cycle_header[n]);

  printf("\f\n");
  printf("Index by function name\n\n");
  // Rounds up, and the entries run down the columns: 7 entries make 3 rows, and row 0 shows
  // entries 0, 3 and 6.
  size_t rows = (entries.size() + 2) / 3;
  for (size_t r = 0; r < rows; r++) {
    // target sets where an index ends and printed counts what the row holds so far, so a first
    // index of 3 characters gets 2 blanks in front. The blanks printed around each index are left
    // out of the count in every column alike, which keeps the columns in line. A name too long for
    // its column gets no padding after it.
    size_t target = 4;
    size_t printed = 0;
    for (size_t k = r; k < entries.size(); k += rows) {
      const profile_symbol *s = entries[k];
      char index[32];
      // Square brackets mark entries whose print_flag is set, round ones the rest.
      snprintf(index, sizeof index, s->print_flag ? "[%d]" : "(%d)", s->index);
      bool cycle = is_cycle_entry(s);
      if (rw.traditional) {
        if (cycle) {
          char name[32];
          snprintf(name, sizeof name, "<cycle %d>", s->cycle_number);
          printf("%6.6s ", index);
          printf("%-19.19s", name);
        } else {
          printf("%6.6s %-19.19s", index, s->name ? s->name : "");
        }
      } else {
        printed += strlen(index);
        for (; printed <= target; printed++) putchar(' ');
        printf(" %s ", index);
        if (cycle) {
          char name[32];
          int n = snprintf(name, sizeof name, "<cycle %d>", s->cycle_number);
          printf("%s", name);
          printed += static_cast<size_t>(n);
        } else {
          printed += static_cast<size_t>(print_symbol_name(s));
          if (!rw.line_granularity && (s->flags & SYMF_STATIC) && s->file != nullptr) {
            const char *file = rw.print_full_path ? s->file->name : file_base_name(s->file->name);
            printf(" (%s)", file);
            // The 3 stands for the blank and the two parentheses.
            printed += strlen(file) + 3;
          }
        }
      }
      target += column_width;
    }
    printf("\n");
  }
}
