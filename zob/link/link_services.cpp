// Small services of the linkers: sections linked for their symbols only,
// link orders, common symbols made definitions, and the version-script node
// of a symbol.
#include <cstring>

#include "zob/link/link_internal.h"

namespace {

constexpr uint32_t ZOB_SEC_INFO_SYMBOLS_ONLY = 4;

bool is_star(const zob_version_pattern *pattern) {
  return pattern->pattern != nullptr && strcmp(pattern->pattern, "*") == 0;
}

bool is_literal(const zob_version_pattern *pattern) {
  return (pattern->flags & ZOB_VERSION_PATTERN_LITERAL) != 0;
}

// Each field holds the latest node that matched in its way. Star matches are kept apart because
// they yield to more specific ones.
struct version_walk {
  zob_version_node *global = nullptr;
  zob_version_node *star_global = nullptr;
  zob_version_node *local = nullptr;
  zob_version_node *star_local = nullptr;
  zob_version_node *versioned = nullptr;
};

// False when a literal match ends the whole walk.
bool match_globals(zob_version_node *node, const char *name, version_walk *w) {
  zob_version_pattern *match = nullptr;
  // Passing the previous match back in resumes the search after it, so one node can match several
  // times.
  while ((match = node->match(&node->globals, match, name)) != nullptr) {
    if (is_literal(match) || !is_star(match))
      w->global = node;
    else
      w->star_global = node;
    if ((match->flags & ZOB_VERSION_PATTERN_VERSIONED) != 0) w->versioned = node;
    match->flags |= ZOB_VERSION_PATTERN_USED;
    if (is_literal(match)) return false;
  }
  return true;
}

bool match_locals(zob_version_node *node, const char *name, version_walk *w) {
  zob_version_pattern *match = nullptr;
  while ((match = node->match(&node->locals, match, name)) != nullptr) {
    if (is_literal(match) || !is_star(match))
      w->local = node;
    else
      w->star_local = node;
    if (is_literal(match)) {
      // A literal local match overrides global matches from earlier nodes, so they are cleared
      // before the walk ends.
      w->global = nullptr;
      w->star_global = nullptr;
      return false;
    }
  }
  return true;
}

}  // namespace

// The other state bits survive. With the absolute section as output and the section's own vma as
// offset, its symbols come out at their original addresses.
void _zob_generic_link_symbols_only(zob_section *section, zob_link_job *) {
  section->state_bits = (section->state_bits & ~ZOB_SEC_INFO_KIND_MASK) |
                        (ZOB_SEC_INFO_SYMBOLS_ONLY << ZOB_SEC_INFO_KIND_SHIFT);
  section->output_section = &zob_abs_section;
  section->output_offset = section->vma;
}

bool _zob_generic_link_no_split(zob *, zob_section *) { return false; }

// The entry's kind stays undefined until the caller fills it in; _zob_default_link_order aborts on
// an order left that way.
zob_link_order_entry *zob_link_order_append(zob *output, zob_section *section) {
  auto *entry =
      static_cast<zob_link_order_entry *>(zob_alloc_zeroed(output, sizeof(zob_link_order_entry)));
  if (entry == nullptr) return nullptr;
  entry->kind = ZOB_LO_UNDEFINED;
  if (section->link_order_head == nullptr)
    section->link_order_head = entry;
  else
    section->link_order_tail->next = entry;
  section->link_order_tail = entry;
  return entry;
}

bool zob_generic_common_to_defined(zob *output, zob_link_job *, zob_link_symbol *entry) {
  if (entry == nullptr || entry->kind != ZOB_LSYM_COMMON || entry->u.common.info == nullptr ||
      entry->u.common.info->section == nullptr) {
    _zob_assert_fail("zob/linker", 3271);
    return true;
  }
  zob_link_common *info = entry->u.common.info;
  uint32_t power = info->alignment_power;
  uint64_t octets = zob_octets_per_byte(output);
  // Shifting by 64 or more is undefined in C++, so such a power gives zero, which the next test
  // refuses.
  uint64_t alignment = power < 64 ? octets << power : 0;
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    _zob_assert_fail("zob/linker", 3280);
    return true;
  }
  zob_section *section = info->section;
  uint64_t size = entry->u.common.size;
  // The section is padded first, and the padded size becomes the symbol's value. With size 10,
  // alignment 8 and a symbol of 4 bytes, the value is 16 and the section grows to 20.
  section->size = (section->size + alignment - 1) & ~(alignment - 1);
  if (section->alignment_power < power) section->alignment_power = power;
  entry->kind = ZOB_LSYM_DEFINED;
  entry->u.def.section = section;
  entry->u.def.value = section->size;
  section->size += size;
  section->flags = (section->flags | SEC_ALLOC) & ~SEC_COMMON_SYMBOLS;
  return true;
}

// Specific matches beat star ones on both sides: with a global `*` and a local `foo*`, the name
// `foobar` is local. A null result leaves `*hide` untouched, so callers must initialise it.
zob_version_node *zob_version_for_symbol(zob_version_node *tree, const char *name, bool *hide) {
  version_walk w;
  for (zob_version_node *node = tree; node != nullptr; node = node->next) {
    if (node->match == nullptr) continue;
    if (node->globals.list != nullptr && !match_globals(node, name, &w)) break;
    if (node->locals.list != nullptr && !match_locals(node, name, &w)) break;
  }
  // The global star counts only when no specific local pattern matched, but it comes before the
  // local star.
  if (w.global == nullptr && w.local == nullptr) w.global = w.star_global;
  if (w.global != nullptr) {
    // A global symbol is hidden only if its node is also the last one matched by a versioned
    // pattern.
    if (hide != nullptr) *hide = w.versioned == w.global;
    return w.global;
  }
  zob_version_node *local = w.local != nullptr ? w.local : w.star_local;
  if (local != nullptr && hide != nullptr) *hide = true;
  return local;
}

bool zob_symbol_hidden_by_version(zob_version_node *tree, const char *name) {
  bool hide = false;
  return zob_version_for_symbol(tree, name, &hide) != nullptr && hide;
}
