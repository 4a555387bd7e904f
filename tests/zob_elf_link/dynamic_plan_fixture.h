// A dynamic link set up by hand for planning and sizing: the output holds
// the linker-made sections, and its back end is a copy without the
// target's own sizing hooks.
#pragma once

#include <cstdlib>
#include <utility>
#include <vector>

#include "tests/zob_elf_link/elf_link_fixture.h"
#include "zob/elf/link/elf_dynamic_plan.h"
#include "zob/elf/link/elf_dynamic_sections.h"

namespace elflinktest {

// Swaps the output's target for a private copy, so a test can change back-end hooks without
// touching the shared target. A test fills in job and any version nodes first, then calls make()
// and plan() in that order, and reads the result back through tags(), the tag lookups or
// dynstr_at(). The readers decode the raw section bytes on each call, so they show the state at
// that moment.
inline bool plt_sections_hook(zob *holder, zob_link_job *job) {
  return _zob_elf_make_plt_sections(holder, job);
}

struct plan_fixture : link_fixture {
  const zob_target *original = nullptr;
  zob_target target{};
  zob_elf_backend_info backend{};

  explicit plan_fixture(bool shared) : link_fixture("elf32-i386", shared) {
    original = output->target;
    target = *original;
    backend = *zob_elf_backend(output);
    backend.make_dynamic_sections_hook = plt_sections_hook;
    backend.presize_sections_hook = nullptr;
    backend.size_dynamic_hook = nullptr;
    target.backend_data = &backend;
    // From here the output points into this object, which is why the destructor must put the
    // original target back before these members go away.
    output->target = &target;
  }
  // The link table frees the heap contents of ".dynamic".
  ~plan_fixture() { output->target = original; }

  bool make() { return _zob_elf_make_dynamic_sections(output, &job); }
  zob_section *made(const char *name) { return zob_linker_section_by_name(output, name); }

  bool plan(const char *soname = nullptr, const char *rpath = nullptr) {
    zob_section *interp = nullptr;
    return zob_elf_plan_dynamic_link_sections(output, soname, rpath, nullptr, nullptr, nullptr,
                                              nullptr, &job, &interp);
  }

  std::vector<std::pair<uint64_t, uint64_t>> tags() {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    zob_section *d = made(".dynamic");
    if (d == nullptr) return out;
    // Each entry is a 4-byte tag and a 4-byte value, so a 24-byte section gives three pairs; a
    // tail shorter than 8 bytes is ignored.
    for (uint64_t at = 0; at + 8 <= d->size; at += 8)
      out.push_back({u32(d->contents + at), u32(d->contents + at + 4)});
    return out;
  }
  std::vector<uint64_t> tag_names() {
    std::vector<uint64_t> out;
    for (auto &t : tags()) out.push_back(t.first);
    return out;
  }
  bool has_tag(uint64_t tag) {
    for (auto &t : tags())
      if (t.first == tag) return true;
    return false;
  }
  // Returns the first match when a tag repeats. Values are read as 32 bits, so UINT64_MAX cannot
  // be mistaken for a real one.
  uint64_t tag_value(uint64_t tag) {
    for (auto &t : tags())
      if (t.first == tag) return t.second;
    return UINT64_MAX;
  }

  static uint32_t u32(const uint8_t *p) {
    // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  static uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

  // A node of a version script with literal global patterns.
  zob_version_node *node(const char *name, uint32_t number,
                         std::vector<const char *> globals = {}, uint32_t pattern_flags = 0) {
    auto *n = static_cast<zob_version_node *>(zob_alloc_zeroed(output, sizeof(zob_version_node)));
    // The name and the patterns are stored as pointers, not copied, so they must outlive the link;
    // string literals do.
    n->name = name;
    n->version = number;
    n->match = match_pattern;
    zob_version_pattern **tail = &n->globals.list;
    for (const char *g : globals) {
      auto *p = static_cast<zob_version_pattern *>(zob_alloc_zeroed(output, sizeof(zob_version_pattern)));
      p->pattern = g;
      p->flags = ZOB_VERSION_PATTERN_LITERAL | pattern_flags;
      *tail = p;
      tail = &p->next;
    }
    // Appending at the end keeps the script order equal to the order of the calls.
    zob_version_node **end = &job.version_info;
    while (*end != nullptr) end = &(*end)->next;
    *end = n;
    return n;
  }
  void depends(zob_version_node *node, zob_version_node *on) {
    auto *d = static_cast<zob_version_dependency *>(zob_alloc_zeroed(output, sizeof(zob_version_dependency)));
    d->node = on;
    zob_version_dependency **tail = &node->dependencies;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = d;
  }

  // The text at a byte offset of the laid-out pool.
  std::string dynstr_at(uint64_t offset) {
    zob_elf_strpool *pool = table->dynstr_pool;
    std::string image(pool->size, '\0');
    // Entry 0 is skipped. The offsets mean something only once sizing has laid out the pool.
    for (uint64_t i = 1; i < pool->count; i++) {
      const zob_elf_strpool_entry *e = pool->entries[i];
      if (e->length > 0 && e->place.offset + e->length <= image.size())
        std::memcpy(&image[e->place.offset], e->root.string, e->length);
    }
    if (offset >= image.size()) return "<beyond>";
    // Reading stops at the first NUL, so an offset inside a string gives its tail.
    return std::string(image.c_str() + offset);
  }
};

}  // namespace elflinktest
