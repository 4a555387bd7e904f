// The demangling front door: styles, their settings, and the order in which
// the demanglers are tried.
#include "utility/demangle/demangle.h"

#include <cstdlib>
#include <cstring>

#include "utility/checked_alloc.h"
#include "utility/demangle/demangle_legacy.h"

// The row with the null name ends every search. The "none" row must stay first, because
// demangle_set_style starts its search at the second row.
const demangle_style_row demangle_style_table[] = {
    {"none", DEMANGLE_STYLE_NONE, "Demangling disabled"},
    {"auto", DEMANGLE_STYLE_AUTO, "Automatic selection based on executable"},
    {"wox", DEMANGLE_STYLE_WOX, "Wox (qixx) style demangling"},
    {"lucid", DEMANGLE_STYLE_LUCID, "Lucid (lcc) style demangling"},
    {"arm", DEMANGLE_STYLE_ARM, "ARM style demangling"},
    {"hp", DEMANGLE_STYLE_HP, "HP (aCC) style demangling"},
    {"edg", DEMANGLE_STYLE_EDG, "EDG style demangling"},
    {"wox-v3", DEMANGLE_STYLE_WOX_V3, "Wox (qixx) V3 ABI-style demangling"},
    {"java", DEMANGLE_STYLE_JAVA, "Java style demangling"},
    {"qada", DEMANGLE_STYLE_QADA, "QADA style demangling"},
    {nullptr, DEMANGLE_STYLE_UNKNOWN, nullptr},
};

demangle_settings demangle_current = {DEMANGLE_STYLE_AUTO, {'$', '.', '$', '\0'}};

static void release_remembered(legacy_demangle_state *state) {
  // Each remembered text is a heap block of its own, freed before the table that points to it.
  for (int32_t i = 0; i < state->k_count; i++) free(state->k_table[i]);
  free(state->k_table);
  for (int32_t i = 0; i < state->b_count; i++) free(state->b_table[i]);
  free(state->b_table);
  state->k_table = state->b_table = nullptr;
  state->k_count = state->b_count = state->k_capacity = state->b_capacity = 0;
}

char *demangle_symbol(const char *mangled, demangle_options options) {
  if (mangled == nullptr) return nullptr;
  // Returns a copy rather than the argument, so the caller can free the result in every case.
  if (demangle_current.style == DEMANGLE_STYLE_NONE) return strdup_or_exit(mangled);

  demangle_options effective = options;
  // The current style counts only when the options carry no style bit: options 0x1 under auto
  // become 0x101. DEMANGLE_STYLE_NONE is -1 and would set every style bit here, which is why it is
  // dealt with above.
  if ((options & DEMANGLE_STYLE_MASK) == 0)
    effective |= static_cast<demangle_options>(demangle_current.style) & DEMANGLE_STYLE_MASK;

  if (effective & (DEMANGLE_STYLE_AUTO | DEMANGLE_STYLE_WOX_V3)) {
    char *result = demangle_itanium(mangled, effective);
    // A null is final for the V3 style, while auto goes on to the later demanglers.
    if (result != nullptr || (effective & DEMANGLE_STYLE_WOX_V3)) return result;
  }
  if (effective & DEMANGLE_STYLE_JAVA) {
    char *result = demangle_itanium_java(mangled);
    if (result != nullptr) return result;
  }
  // demangle_ada gives a text for every input, so nothing is tried after it.
  if (effective & DEMANGLE_STYLE_QADA) return demangle_ada(mangled);

  legacy_demangle_state state;
  // Zeroed tables and counts let release_remembered run even if nothing was remembered.
  memset(&state, 0, sizeof state);
  state.options = effective;
  char *result = demangle_legacy(&state, mangled);
  release_remembered(&state);
  return result;
}

demangle_style demangle_set_style(demangle_style style) {
  bool known = style == DEMANGLE_STYLE_NONE;
  // The loop stops at the null name before comparing that row's style, so DEMANGLE_STYLE_UNKNOWN
  // is rejected.
  for (const demangle_style_row *row = demangle_style_table + 1; !known && row->name != nullptr; row++)
    known = row->style == style;
  if (!known) return DEMANGLE_STYLE_UNKNOWN;
  demangle_current.style = style;
  return style;
}

demangle_style demangle_style_by_name(const char *name) {
  if (name == nullptr) return DEMANGLE_STYLE_UNKNOWN;
  for (const demangle_style_row *row = demangle_style_table; row->name != nullptr; row++)
    if (strcmp(row->name, name) == 0) return row->style;
  return DEMANGLE_STYLE_UNKNOWN;
}

void demangle_set_marker(char marker) { demangle_current.markers[0] = marker; }
