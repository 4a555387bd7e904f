// Export processing: duplicates merged, free ordinals handed out, the list
// put in ordinal order and the named exports given their hints.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarrix/impforge/impforge.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"

namespace {

constexpr int ordinal_slots = 65536;

const char *table_name_for_order(const def_export *e) {
  const char *name = e->its_name != nullptr ? e->its_name : e->name;
  if (impforge.kill_at && name[0] == '@') name++;
  return name;
}

bool export_name_less(const def_export *a, const def_export *b) {
  return std::strcmp(table_name_for_order(a), table_name_for_order(b)) < 0;
}

// Unset ordinals (-1) sort after every set one.
bool ordinal_less(const def_export *a, const def_export *b) {
  if (a->ordinal == b->ordinal) return false;
  if (a->ordinal == -1) return false;
  if (b->ordinal == -1) return true;
  return a->ordinal < b->ordinal;
}

// One sort and one merging walk; true when anything merged.  Records merged
// away go to *dropped; two ordinals for one name stop the walk at once with
// that name in *clash.
bool merge_duplicates_once(std::vector<def_export *> *list, std::vector<def_export *> *dropped,
                           const char **clash) {
  std::stable_sort(list->begin(), list->end(), export_name_less);
  std::vector<def_export *> kept;
  kept.reserve(list->size());
  bool merged = false;
  for (def_export *second : *list) {
    def_export *first = kept.empty() ? nullptr : kept.back();
    if (first == nullptr || std::strcmp(first->name, second->name) != 0) {
      kept.push_back(second);
      continue;
    }
    builder_note("Warning, ignoring duplicate EXPORT %s %d,%d", first->name, first->ordinal,
                 second->ordinal);
    if (first->ordinal != -1 && second->ordinal != -1) {
      *clash = first->name;
      return false;
    }
    if (first->ordinal > 0) second->ordinal = first->ordinal;
    second->constant |= first->constant;
    second->noname |= first->noname;
    second->data |= first->data;
    kept.back() = second;
    dropped->push_back(first);
    merged = true;
  }
  *list = std::move(kept);
  return merged;
}

void relink(def_export **head, const std::vector<def_export *> &records) {
  for (size_t i = records.size(); i-- > 0;) {
    records[i]->next = *head;
    *head = records[i];
  }
}

void assign_free_ordinals(std::vector<def_export *> *list) {
  std::vector<def_export *> &d = *list;
  std::stable_sort(d.begin(), d.end(), ordinal_less);
  std::vector<bool> used(ordinal_slots, false);
  int lowest = -1;
  for (def_export *e : d) {
    if (e->ordinal == -1) continue;
    used[static_cast<size_t>(e->ordinal)] = true;
    if (lowest == -1 || e->ordinal < lowest) lowest = e->ordinal;
  }
  if (lowest == -1) lowest = 1;
  // Ordinals only get taken, so each search resumes where the last stopped.
  int up = lowest, down = lowest - 1;
  for (def_export *e : d) {
    if (e->ordinal != -1) continue;
    while (up < ordinal_slots && used[static_cast<size_t>(up)]) up++;
    int chosen = -1;
    if (up < ordinal_slots) {
      chosen = up;
    } else {
      while (down >= 1 && used[static_cast<size_t>(down)]) down--;
      if (down >= 1) chosen = down;
    }
    if (chosen == -1) continue;
    e->ordinal = chosen;
    used[static_cast<size_t>(chosen)] = true;
  }
}

// Null, or the name that has two ordinals (the list then holds every
// record again, so nothing is lost before the run ends).
const char *number_exports() {
  std::vector<def_export *> all;
  for (def_export *e = impforge.exports; e != nullptr; e = e->next) all.push_back(e);
  std::vector<def_export *> d = all, dropped;
  const char *clash = nullptr;
  while (merge_duplicates_once(&d, &dropped, &clash)) {
  }
  if (clash != nullptr) return clash;
  impforge.exports = nullptr;
  relink(&impforge.discarded, dropped);
  impforge.export_count = static_cast<int>(d.size());
  impforge.named_export_count = 0;
  for (def_export *e : d)
    if (!e->noname) impforge.named_export_count++;

  assign_free_ordinals(&d);
  std::stable_sort(d.begin(), d.end(), ordinal_less);
  if (!d.empty()) {
    impforge.lowest_ordinal = d.front()->ordinal;
    impforge.highest_ordinal = d.back()->ordinal;
  }
  relink(&impforge.exports, d);

  std::vector<def_export *> by_name = d;
  std::stable_sort(by_name.begin(), by_name.end(), export_name_less);
  std::free(impforge.name_order);
  impforge.name_order =
      static_cast<def_export **>(calloc_or_exit(by_name.size() + 1, sizeof(def_export *)));
  int hint = 0;
  for (size_t i = 0; i < by_name.size(); i++) {
    impforge.name_order[i] = by_name[i];
    if (!by_name[i]->noname) by_name[i]->hint = hint++;
  }
  return nullptr;
}

}  // namespace

void process_exports() {
  builder_note("Processing definitions");
  const char *clash = number_exports();
  if (clash != nullptr) tool_fatal("Error, duplicate EXPORT with ordinals: %s", clash);
  builder_note("Processed definitions");
}
