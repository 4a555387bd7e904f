// A section's contents as a link would leave them: a minimal link of a
// relocatable file against itself, every section kept where it is and every
// report of the link accepted without a word.
#include <algorithm>
#include <cstdlib>

#include "zob/link/link_internal.h"

namespace {

// Produces a section's relocated bytes outside a real link by setting up a temporary job in which
// the file is both output and sole input. Placement of the sections is saved, sections that are
// unplaced or hold debugging data are made their own output at offset 0, and the relocation
// routine runs with hooks that accept what they are told. Afterwards the placement is put back and
// the temporary symbol table freed, whether or not the relocation succeeded. Files that are not
// plain relocatable objects, and sections without relocations, skip all this and are simply read.
struct saved_placement {
  uint64_t output_offset;
  zob_section *output_section;
};
static_assert(sizeof(saved_placement) == 16);

// Every report of the self-link is accepted: one function per hook slot.
bool _zob_self_link_accept(zob_link_job *, zob_link_symbol *, zob *, zob_section *, uint64_t) {
  return true;
}
bool _zob_self_link_accept(zob_link_job *, const char *, const char *, zob *, zob_section *,
                           uint64_t) {
  return true;
}
bool _zob_self_link_accept(zob_link_job *, const char *, zob *, zob_section *, uint64_t, bool) {
  return true;
}
bool _zob_self_link_accept(zob_link_job *, zob_link_symbol *, const char *, const char *,
                           int64_t, zob *, zob_section *, uint64_t) {
  return true;
}
bool _zob_self_link_accept(zob_link_job *, const char *, zob *, zob_section *, uint64_t) {
  return true;
}
void _zob_self_link_quiet_print(zob_link_job *, const char *, ...) {}

using accept_definition = bool (*)(zob_link_job *, zob_link_symbol *, zob *, zob_section *,
                                   uint64_t);
using accept_warning = bool (*)(zob_link_job *, const char *, const char *, zob *, zob_section *,
                                uint64_t);
using accept_undefined = bool (*)(zob_link_job *, const char *, zob *, zob_section *, uint64_t,
                                  bool);
using accept_overflow = bool (*)(zob_link_job *, zob_link_symbol *, const char *, const char *,
                                 int64_t, zob *, zob_section *, uint64_t);
using accept_report = bool (*)(zob_link_job *, const char *, zob *, zob_section *, uint64_t);

// Each cast selects the overload with that slot's signature. Slots not assigned here stay null
// from the value initialization.
constexpr zob_link_hooks self_link_hooks = [] {
  zob_link_hooks h{};
  h.duplicate_definition = static_cast<accept_definition>(_zob_self_link_accept);
  h.warning_seen = static_cast<accept_warning>(_zob_self_link_accept);
  h.undefined_reference = static_cast<accept_undefined>(_zob_self_link_accept);
  h.overflow_report = static_cast<accept_overflow>(_zob_self_link_accept);
  h.dangerous_report = static_cast<accept_report>(_zob_self_link_accept);
  h.orphan_reloc_report = static_cast<accept_report>(_zob_self_link_accept);
  h.print_error = _zob_self_link_quiet_print;
  return h;
}();

// The count is taken before symbols are entered, so a section with a negative or later index has
// no slot in the saved array and both walks leave it alone.
bool in_range(const zob_section *section, uint32_t count) {
  return section->index >= 0 && static_cast<uint32_t>(section->index) < count;
}

struct placement_walk {
  saved_placement *saved;
  uint32_t count;
};

void _zob_self_link_save_output(zob *, zob_section *section, void *argument) {
  auto *walk = static_cast<placement_walk *>(argument);
  if (!in_range(section, walk->count)) return;
  walk->saved[section->index] = {section->output_offset, section->output_section};
  // With itself as output at offset 0, a section's addresses come out relative to its own start.
  // Other sections that already have an output keep their placement, but are saved as well so that
  // the restore needs no special case.
  if ((section->flags & SEC_DEBUGGING) != 0 || section->output_section == nullptr) {
    section->output_offset = 0;
    section->output_section = section;
  }
}

void _zob_self_link_restore_output(zob *, zob_section *section, void *argument) {
  auto *walk = static_cast<placement_walk *>(argument);
  if (!in_range(section, walk->count)) return;
  section->output_offset = walk->saved[section->index].output_offset;
  section->output_section = walk->saved[section->index].output_section;
}

bool is_relocatable_object(const zob *z) {
  // The relocation flag must be set and both others clear: HAS_RELOC together with DYNAMIC does
  // not equal HAS_RELOC, so a shared object is rejected.
  return (z->flags & (HAS_RELOC | EXEC_P | DYNAMIC)) == HAS_RELOC;
}

void forget_entries(zob *z) {
  for (uint32_t i = 0; z->symbols != nullptr && i < z->symbol_count; i++)
    if (z->symbols[i] != nullptr) z->symbols[i]->format_word.p = nullptr;
}

}  // namespace

uint8_t *zob_section_contents_relocated(zob *z, zob_section *section, uint8_t *buffer,
                                        zob_symbol **symbols) {
  if (!is_relocatable_object(z) || (section->flags & SEC_RELOC) == 0) {
    uint8_t *contents = buffer;
    return zob_get_full_section_contents(z, section, &contents) ? contents : nullptr;
  }

  zob_link_job job{};
  job.output = z;
  job.inputs = z;
  job.inputs_tail = &z->next_link_input;
  job.hooks = &self_link_hooks;
  job.symbols = _zob_generic_linktab_new(z);
  if (job.symbols == nullptr) return nullptr;

  zob_link_order_entry order{};
  order.kind = ZOB_LO_INDIRECT;
  order.offset = 0;
  order.size = section->size;
  order.u.indirect.section = section;

  uint8_t *own_buffer = nullptr;
  if (buffer == nullptr) {
    // The load may fill the raw size rather than the final one, so the larger counts: size 12 and
    // raw_size 20 allocate 20. The 1 avoids a zero-byte request for an empty section.
    uint64_t size = std::max({section->size, section->raw_size, uint64_t{1}});
    own_buffer = static_cast<uint8_t *>(zob_alloc_heap(size));
    if (own_buffer == nullptr) {
      _zob_generic_linktab_free(job.symbols);
      return nullptr;
    }
    buffer = own_buffer;
  }

  uint32_t count = z->section_count;
  auto *saved = static_cast<saved_placement *>(
      zob_alloc_heap_zeroed_array(count != 0 ? count : 1, sizeof(saved_placement)));
  if (saved == nullptr) {
    free(own_buffer);
    _zob_generic_linktab_free(job.symbols);
    return nullptr;
  }
  placement_walk walk{saved, count};
  zob_map_over_sections(z, _zob_self_link_save_output, &walk);

  // The symbols entered are the file's canonical vector, kept in its arena:
  // relocations the back end caches point into it and stay valid.
  bool entered_here = symbols == nullptr;
  // Symbols supplied by the caller are used as they are; only without them is the file entered
  // into the temporary table.
  bool entered = !entered_here || _zob_generic_link_take_object(z, &job);
  if (entered && symbols == nullptr) symbols = z->symbols;
  uint8_t *result =
      entered ? zob_relocated_section_contents(z, &job, &order, buffer, false, symbols) : nullptr;
  // `own_buffer` is null when the caller supplied the buffer, so this frees nothing of the
  // caller's. On success a buffer allocated here passes to the caller, who must free it.
  if (result == nullptr) free(own_buffer);

  zob_map_over_sections(z, _zob_self_link_restore_output, &walk);
  free(saved);
  _zob_generic_linktab_free(job.symbols);
  // The entered symbols pointed at entries of the table just freed.
  if (entered_here) forget_entries(z);
  return result;
}
