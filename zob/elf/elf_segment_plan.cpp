// The segment plan of an ELF output: which sections each future program
// header covers, how many headers the file will need, and the helpers that
// give section headers their file offsets.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "zob/elf/elf_backend.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_link.h"

namespace {

// Builds the list of nodes that describes an ELF output's program headers, and gives section
// headers their file offsets. _zob_elf_plan_segments keeps a plan that is already there; otherwise
// build_plan sorts the allocated sections by address, cuts them into LOAD nodes and adds the
// special segments. The plan is then cleaned, offered to the back end for editing and counted.
// Before a plan exists, get_program_header_size supplies an estimate, which headers_fit_first
// needs to decide whether the headers go into the first LOAD. Node order is header order, and
// _zob_elf_segment_holding depends on that.
constexpr const char *here = "zob/elf";

// True when at least one of the given bits is set, so a combined mask asks for either flag, not
// both.
bool has(const zob_section *s, uint32_t flags) { return (s->flags & flags) != 0; }

// Neither loaded nor thread-local: sorts after everything else.
bool at_the_end(const zob_section *s) { return !has(s, SEC_LOAD | SEC_THREAD_LOCAL); }

bool is_note(const zob_section *s) {
  return has(s, SEC_LOAD) && s->name != nullptr && std::strncmp(s->name, ".note", 5) == 0;
}

uint32_t header_index(const zob_section *s) {
  const zob_elf_section_info *data = zob_elf_section_data(s);
  return data != nullptr ? data->this_idx : 0;
}

// All-ones when the rounding overflows; a zero or one boundary leaves it.
uint64_t round_up(uint64_t value, uint64_t boundary) {
  if (boundary <= 1) return value;
  uint64_t rest = value % boundary;
  if (rest == 0) return value;
  uint64_t add = boundary - rest;
  return value > UINT64_MAX - add ? UINT64_MAX : value + add;
}

uint64_t round_down(uint64_t value, uint64_t boundary) {
  return boundary <= 1 ? value : value - value % boundary;
}

// Shifting a 64-bit value by 64 is undefined, so a width of 64 gets its all-ones mask directly; 32
// gives 0xffffffff.
uint64_t address_mask(const zob *z) {
  int bits = zob_elf_backend(z)->class_ops->address_bits;
  return bits >= 64 || bits <= 0 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
}

zob_section *find_loaded(zob *z, const char *name) {
  zob_section *s = zob_section_by_name(z, name);
  return s != nullptr && has(s, SEC_LOAD) ? s : nullptr;
}

// Makes a node with one section or, for a null section, with none. Null comes back when allocation
// fails.
zob_elf_segment_plan *single(zob *z, uint64_t type, zob_section *section) {
  zob_elf_segment_plan *node = _zob_elf_new_segment_plan(z, section != nullptr ? 1 : 0);
  if (node == nullptr) return nullptr;
  node->p_type = type;
  if (section != nullptr) {
    node->section_count = 1;
    node->sections[0] = section;
  }
  return node;
}

// The number of NOTE nodes the notes make, counted the way the plan makes
// them: adjacent 4-aligned notes share one.
uint32_t count_note_segments(zob *z) {
  uint32_t count = 0;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    if (!is_note(s)) continue;
    ++count;
    if (s->alignment_power != 2) continue;
    while (s->next != nullptr && s->next->alignment_power == 2 && is_note(s->next)) s = s->next;
  }
  return count;
}

// Collects the ALLOC sections in file order; the last wrapping end found
// goes to *wrapped_end.  Null with *count 0 and no failure when none.
zob_section **collect_alloc_sections(zob *z, uint32_t *count, uint64_t *wrapped_end,
                                     bool *failed) {
  *count = 0;
  *failed = false;
  if (z->section_count == 0) return nullptr;
  // The caller owns this array and frees it, also when no section turns out to be allocated and
  // the count stays 0.
  zob_section **sections = static_cast<zob_section **>(
      zob_alloc_heap_array(z->section_count, sizeof(zob_section *)));
  if (sections == nullptr) {
    *failed = true;
    return nullptr;
  }
  uint64_t mask = address_mask(z);
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    if (!has(s, SEC_ALLOC)) continue;
    uint64_t start = s->lma & mask;
    uint64_t end = (s->lma + s->size) & mask;
    // In a 32-bit file, a section at 0xfffff000 of size 0x2000 ends at 0x1000 after masking.
    // headers_fit_first uses that end to keep the headers off the wrapped bytes.
    if (end < start) *wrapped_end = end;
    if (*count >= z->section_count) {
      _zob_assert_fail(here, 3818);
      break;
    }
    sections[(*count)++] = s;
  }
  return sections;
}

// Whether the first LOAD node may hold the file and program headers.
bool headers_fit_first(zob *z, zob_link_job *job, zob_section *first, uint64_t maxpage,
                       uint64_t wrapped_end) {
  if ((z->flags & D_PAGED) == 0) return false;
  const zob_elf_file_info *info = zob_elf_info(z);
  uint64_t phsize = info->output->program_header_bytes;
  // UINT64_MAX says the table size has not been worked out yet, so the estimate stands in for it.
  if (phsize == UINT64_MAX) phsize = get_program_header_size(z, job);
  phsize += zob_elf_backend(z)->class_ops->ehdr_bytes;
  uint64_t start = first->lma & address_mask(z);
  // The headers must fit below the first section, in its page as well as in the address space.
  // With 0x1000 pages and 0x238 bytes of headers, a start of 0x400238 is accepted and 0x400100 is
  // not. The page they would begin in must also lie at or above any wrapped end.
  if (start < phsize) return false;
  if (start % maxpage < phsize % maxpage) return false;
  return round_down(start, maxpage) >= wrapped_end;
}

// Whether h cannot share a segment with the one ending at previous.
bool needs_new_segment(const zob *z, const zob_section *h, const zob_section *previous,
                       uint64_t previous_size, uint64_t maxpage, bool writable) {
  // One segment has one distance between load and virtual addresses, so a section with another
  // distance cannot join.
  if (h->lma - h->vma != previous->lma - previous->vma) return true;
  uint64_t end = previous->lma + previous_size;
  if (h->lma < end || end < previous->lma) return true;
  // A gap that holds a whole unused page splits the segment. With an end of 0x1234 and 0x1000
  // pages, skip is 0x3000: a section at 0x2800 joins and one at 0x3000 does not. Comparing skip
  // with the previous start rules out a sum that wrapped.
  uint64_t skip = round_up(end, maxpage) + maxpage;
  if (skip > previous->lma && skip <= h->lma) return true;
  // Contents cannot follow zero fill in one segment; an empty section has
  // none, so it starts no segment of its own.
  if (at_the_end(previous) && !at_the_end(h) && h->size != 0) return true;
  // While writable is unset, a writable section may join only if it starts in the page that holds
  // the previous section's last byte; past that page it can have a segment with its own
  // permissions. After an end of 0x1234, one at 0x1240 joins and one at 0x2240 splits.
  if ((z->flags & D_PAGED) != 0 && !writable && !has(h, SEC_READONLY) &&
      round_down(end - 1, maxpage) != round_down(h->lma, maxpage))
    return true;
  return false;
}

struct plan_tail {
  zob_elf_segment_plan **at;
};

void append(plan_tail *tail, zob_elf_segment_plan *node) {
  *tail->at = node;
  tail->at = &node->next;
}

// The LOAD nodes for the sorted sections.
bool plan_loads(zob *z, zob_link_job *job, zob_section **sections, uint32_t count,
                uint64_t maxpage, uint64_t wrapped_end, plan_tail *tail) {
  // Needs at least one section, which build_plan checks. Just the first node can carry the
  // headers; the flag is cleared once that node is made.
  bool with_headers = headers_fit_first(z, job, sections[0], maxpage, wrapped_end);
  const zob_section *previous = sections[0];
  uint64_t previous_size = previous->size;
  // A thread-local section that is not loaded takes no addresses in a LOAD, so the next section
  // may start at the same place without counting as an overlap.
  if (has(previous, SEC_THREAD_LOCAL) && !has(previous, SEC_LOAD)) previous_size = 0;
  bool writable = false;
  uint32_t start = 0;
  for (uint32_t i = 1; i < count; ++i) {
    zob_section *h = sections[i];
    bool fresh = needs_new_segment(z, h, previous, previous_size, maxpage, writable);
    // The link job's hook has the last word: it receives the decision made here and returns the
    // one to use.
    if (job != nullptr && job->hooks != nullptr && job->hooks->segment_choice_hook != nullptr)
      fresh = job->hooks->segment_choice_hook(job, z, h, const_cast<zob_section *>(previous),
                                              fresh);
    if (!fresh) {
      if (!has(h, SEC_READONLY)) writable = true;
    } else {
      // The node covers the sections from start up to but not including i; section i opens the
      // next one.
      zob_elf_segment_plan *node = _zob_elf_plan_load_segment(z, sections, start, i, with_headers);
      if (node == nullptr) return false;
      append(tail, node);
      with_headers = false;
      writable = !has(h, SEC_READONLY);
      start = i;
    }
    // An empty section that joined leaves the segment's end as it was.
    if (fresh || h->size != 0) {
      previous = h;
      previous_size = has(h, SEC_THREAD_LOCAL) && !has(h, SEC_LOAD) ? 0 : h->size;
    }
  }
  const zob_section *last = sections[count - 1];
  // A final segment made of nothing but an unloaded thread-local section would have nothing to
  // load, so no LOAD is made; plan_tls still covers the section.
  bool lone_tbss = count - start == 1 && has(last, SEC_THREAD_LOCAL) && !has(last, SEC_LOAD);
  if (!lone_tbss) {
    zob_elf_segment_plan *node =
        _zob_elf_plan_load_segment(z, sections, start, count, with_headers);
    if (node == nullptr) return false;
    append(tail, node);
  }
  return true;
}

// The NOTE nodes, in file order; also finds the thread-local sections.
bool plan_notes(zob *z, plan_tail *tail, zob_section **first_tls, uint32_t *tls_count) {
  *first_tls = nullptr;
  *tls_count = 0;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    if (is_note(s)) {
      if (has(s, SEC_THREAD_LOCAL)) _zob_assert_fail(here, 4082);
      uint32_t count = 1;
      zob_section *last = s;
      if (s->alignment_power == 2) {
        while (last->next != nullptr) {
          zob_section *n = last->next;
          // A note joins the run only if it follows directly after 4-byte rounding. One at 0x254
          // of size 0x1e ends at 0x272, so the next must be at 0x274; padding in between would be
          // read as note data.
          if (n->alignment_power != 2 || !is_note(n) ||
              n->lma != round_up(last->lma + last->size, 4))
            break;
          if (has(n, SEC_THREAD_LOCAL)) _zob_assert_fail(here, 4086);
          last = n;
          ++count;
        }
      }
      zob_elf_segment_plan *node = _zob_elf_new_segment_plan(z, count);
      if (node == nullptr) return false;
      node->p_type = PT_NOTE;
      node->section_count = count;
      zob_section *p = s;
      for (uint32_t i = 0; i < count; ++i, p = p->next) node->sections[i] = p;
      append(tail, node);
      // Resumes at the last note of the run, so the loop's step moves on to the section after it.
      s = last;
      continue;
    }
    if (has(s, SEC_THREAD_LOCAL)) {
      if (*first_tls == nullptr) *first_tls = s;
      ++*tls_count;
    }
  }
  return true;
}

// Takes count neighbours in file order starting at first, so the thread-local sections have to be
// adjacent; another kind among them is reported.
bool plan_tls(zob *z, plan_tail *tail, zob_section *first, uint32_t count) {
  zob_elf_segment_plan *node = _zob_elf_new_segment_plan(z, count);
  if (node == nullptr) return false;
  node->p_type = PT_TLS;
  node->p_flags = PF_R;
  node->p_flags_valid = true;
  zob_section *s = first;
  uint32_t taken = 0;
  for (; taken < count && s != nullptr; ++taken, s = s->next) {
    if (!has(s, SEC_THREAD_LOCAL)) _zob_assert_fail(here, 4114);
    node->sections[taken] = s;
  }
  node->section_count = taken;
  append(tail, node);
  return true;
}

bool plan_stack(zob *z, zob_link_job *job, plan_tail *tail) {
  zob_elf_segment_plan *node = single(z, PT_STACK, nullptr);
  if (node == nullptr) return false;
  node->p_flags = zob_elf_info(z)->output->stack_flags;
  node->p_flags_valid = true;
  node->p_align = zob_elf_backend(z)->stack_segment_align;
  // A back end alignment of 0 means it has no preference, and the node's alignment is then left
  // unset.
  node->p_align_valid = node->p_align != 0;
  if (job != nullptr && job->stack_size > 0) {
    node->p_size = job->stack_size;
    node->p_size_valid = true;
  }
  append(tail, node);
  return true;
}

// The first LOAD node that starts inside the job's read-only range and
// whose last loaded contents reach its end.
bool plan_relro(zob *z, zob_link_job *job, zob_elf_segment_plan *plan, plan_tail *tail) {
  // The LOAD nodes must already be linked when this runs. For a read-only range from 0x3d00 to
  // 0x4000, a LOAD starting at 0x3d00 whose contents end at 0x4010 qualifies. Finding no such LOAD
  // is not an error: the plan just gets no RELRO node.
  for (zob_elf_segment_plan *m = plan; m != nullptr; m = m->next) {
    if (m->p_type != PT_LOAD || m->section_count == 0) continue;
    uint64_t start = m->sections[0]->vma;
    if (start < job->relro_start || start >= job->relro_end) continue;
    const zob_section *last = nullptr;
    for (uint32_t i = m->section_count; i-- > 0;)
      if ((m->sections[i]->flags & (SEC_LOAD | SEC_CONTENTS)) == (SEC_LOAD | SEC_CONTENTS)) {
        last = m->sections[i];
        break;
      }
    if (last == nullptr) continue;
    uint64_t end = last->vma + last->size;
    if (end < last->vma) end = UINT64_MAX;
    if (end < job->relro_end) continue;
    zob_elf_segment_plan *node = single(z, PT_RELRO, nullptr);
    if (node == nullptr) return false;
    node->p_flags = PF_R;
    node->p_flags_valid = true;
    append(tail, node);
    return true;
  }
  return true;
}

// Links the nodes in their final header order. ELF wants PHDR and INTERP ahead of the LOADs, so
// those two come first, and RELRO comes after them because plan_relro searches the finished LOADs.
// Once a step fails, ok skips the later ones but the section array is still freed.
bool build_plan(zob *z, zob_link_job *job, zob_elf_segment_plan **out) {
  uint32_t count = 0;
  uint64_t wrapped_end = 0;
  bool failed = false;
  zob_section **sections = collect_alloc_sections(z, &count, &wrapped_end, &failed);
  if (failed) return false;
  // With fewer than two entries there is nothing to sort, and the array may be null.
  if (count > 1) std::qsort(sections, count, sizeof *sections, _zob_elf_segment_section_order);

  zob_elf_segment_plan *plan = nullptr;
  plan_tail tail{&plan};
  bool ok = true;
  zob_section *interp = find_loaded(z, ".interp");
  if (interp != nullptr) {
    zob_elf_segment_plan *phdr = single(z, PT_PHDR, nullptr);
    zob_elf_segment_plan *inode = phdr != nullptr ? single(z, PT_INTERP, interp) : nullptr;
    ok = inode != nullptr;
    if (ok) {
      phdr->p_flags = PF_R | PF_X;
      phdr->p_flags_valid = true;
      phdr->includes_phdrs = true;
      append(&tail, phdr);
      append(&tail, inode);
    }
  }
  uint64_t maxpage = zob_elf_backend(z)->page_size_max;
  // The page arithmetic takes remainders by this value, so an unset size becomes 1.
  if (maxpage == 0) maxpage = 1;
  if (ok && count > 0) ok = plan_loads(z, job, sections, count, maxpage, wrapped_end, &tail);
  zob_section *dynamic = find_loaded(z, ".dynamic");
  if (ok && dynamic != nullptr) {
    zob_elf_segment_plan *node = _zob_elf_plan_dynamic_segment(z, dynamic);
    ok = node != nullptr;
    if (ok) append(&tail, node);
  }
  zob_section *first_tls = nullptr;
  uint32_t tls_count = 0;
  if (ok) ok = plan_notes(z, &tail, &first_tls, &tls_count);
  if (ok && tls_count > 0) ok = plan_tls(z, &tail, first_tls, tls_count);
  const zob_elf_output_info *output = zob_elf_info(z)->output;
  zob_section *eh = output->eh_frame_header;
  if (ok && eh != nullptr && eh->output_section != nullptr &&
      has(eh->output_section, SEC_LOAD)) {
    zob_elf_segment_plan *node = single(z, PT_EH_FRAME_HDR, eh->output_section);
    ok = node != nullptr;
    if (ok) append(&tail, node);
  }
  if (ok && output->stack_flags != 0) ok = plan_stack(z, job, &tail);
  if (ok && job != nullptr && job->relro) ok = plan_relro(z, job, plan, &tail);
  std::free(sections);
  *out = plan;
  return ok;
}

// Drops excluded sections, and unallocated ones from LOAD nodes; empty LOAD
// nodes go too unless the plan was supplied.
void clean_plan(zob_elf_output_info *output, bool supplied) {
  zob_elf_segment_plan *previous = nullptr;
  zob_elf_segment_plan *m = static_cast<zob_elf_segment_plan *>(output->segment_plan);
  while (m != nullptr) {
    zob_elf_segment_plan *next = m->next;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m->section_count; ++i) {
      zob_section *s = m->sections[i];
      if (has(s, SEC_EXCLUDE)) continue;
      if (m->p_type == PT_LOAD && !has(s, SEC_ALLOC)) continue;
      // Kept sections slide down over dropped ones in the same array, so their order is preserved.
      m->sections[kept++] = s;
    }
    m->section_count = kept;
    if (m->p_type == PT_LOAD && kept == 0 && !supplied) {
      if (previous == nullptr)
        output->segment_plan = next;
      else
        previous->next = next;
    } else {
      // previous moves only past nodes that stay; after a removal it still points at the node
      // whose link must be changed.
      previous = m;
    }
    m = next;
  }
}

}  // namespace

zob_elf_segment_plan *_zob_elf_new_segment_plan(zob *z, uint32_t count) {
  // The node type already has space for one section, so 3 sections need two more pointers, and 0
  // or 1 need none. Zeroed memory gives a null next and unset valid flags, which the callers count
  // on.
  uint64_t room = count > 1 ? count - 1 : 0;
  uint64_t bytes = sizeof(zob_elf_segment_plan) + room * sizeof(zob_section *);
  return static_cast<zob_elf_segment_plan *>(zob_alloc_zeroed(z, bytes));
}

// Order for qsort: load address, then virtual address, then sections with contents to load ahead
// of those without. needs_new_segment compares neighbours, so it depends on this order.
int _zob_elf_segment_section_order(const void *pa, const void *pb) {
  const zob_section *a = *static_cast<zob_section *const *>(pa);
  const zob_section *b = *static_cast<zob_section *const *>(pb);
  if (a->lma != b->lma) return a->lma < b->lma ? -1 : 1;
  if (a->vma != b->vma) return a->vma < b->vma ? -1 : 1;
  bool a_end = at_the_end(a);
  bool b_end = at_the_end(b);
  if (a_end && !b_end) return 1;
  if (b_end && !a_end) return -1;
  uint32_t ai = header_index(a);
  uint32_t bi = header_index(b);
  if (a_end && b_end && ai != bi) return ai < bi ? -1 : 1;
  // At one address the smaller section goes first. If a 0x100-byte section came before an empty
  // one at the same address, the empty one would seem to overlap it and split the segment.
  uint64_t as = has(a, SEC_LOAD) ? a->size : 0;
  uint64_t bs = has(b, SEC_LOAD) ? b->size : 0;
  if (as != bs) return as < bs ? -1 : 1;
  // qsort does not keep equal elements in order, so the header index settles ties and makes the
  // result repeatable.
  if (ai != bi) return ai < bi ? -1 : 1;
  return 0;
}

zob_elf_segment_plan *_zob_elf_plan_load_segment(zob *z, zob_section **sections, uint32_t from,
                                                 uint32_t to, bool includes_headers) {
  uint32_t count = to > from ? to - from : 0;
  zob_elf_segment_plan *node = _zob_elf_new_segment_plan(z, count);
  if (node == nullptr) return nullptr;
  node->p_type = PT_LOAD;
  node->section_count = count;
  if (count > 0) std::memcpy(node->sections, sections + from, count * sizeof *sections);
  // Headers can only go in front of the very first section, so the flag has no effect for a later
  // range.
  if (from == 0 && includes_headers) {
    node->includes_filehdr = true;
    node->includes_phdrs = true;
  }
  return node;
}

zob_elf_segment_plan *_zob_elf_plan_dynamic_segment(zob *z, zob_section *dynamic) {
  return single(z, PT_DYNAMIC, dynamic);
}

// Estimates the table's size from the sections and settings alone, without a plan. A base of 2, a
// loaded .interp, a .dynamic section, one note and a stack segment make 2 + 2 + 1 + 1 + 1 = 7
// headers, or 392 bytes at 56 each.
uint64_t get_program_header_size(zob *z, zob_link_job *job) {
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  const zob_elf_output_info *output = zob_elf_info(z)->output;
  uint64_t count = 2;
  // Two more, because build_plan pairs the INTERP node with a PHDR node.
  if (find_loaded(z, ".interp") != nullptr) count += 2;
  if (zob_section_by_name(z, ".dynamic") != nullptr) ++count;
  if (job != nullptr && job->relro) ++count;
  if (output != nullptr && output->eh_frame_header != nullptr) ++count;
  if (output != nullptr && output->stack_flags != 0) ++count;
  count += count_note_segments(z);
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    if (has(s, SEC_THREAD_LOCAL)) {
      // One TLS segment covers all thread-local sections, so the first one found settles it.
      ++count;
      break;
    }
  if (backend->extra_segments_hook != nullptr) {
    int extra = backend->extra_segments_hook(z, job);
    // A back end that cannot tell is reported and adds nothing.
    if (extra < 0)
      _zob_assert_fail(here, 3626);
    else
      count += static_cast<uint64_t>(extra);
  }
  return count * backend->class_ops->phdr_bytes;
}

// A plan found here counts as supplied, as with one stored by _zob_elf_carry_over_segments: it is
// not rebuilt, and its empty LOAD nodes survive the cleaning. The job, if any, is told so. An
// output without ELF output data fails with zob_err_invalid_op.
bool _zob_elf_plan_segments(zob *z, zob_link_job *job) {
  zob_elf_file_info *info = zob_elf_info(z);
  if (info == nullptr || info->output == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  zob_elf_output_info *output = info->output;
  bool supplied = output->segment_plan != nullptr;
  if (job != nullptr) job->user_segment_plan = supplied;
  if (!supplied && z->sections != nullptr) {
    zob_elf_segment_plan *plan = nullptr;
    if (!build_plan(z, job, &plan)) return false;
    output->segment_plan = plan;
  }
  clean_plan(output, supplied);
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  if (backend->edit_segment_map_hook != nullptr && !backend->edit_segment_map_hook(z, job))
    return false;
  // Counted after the hook, which may add or remove nodes, so the recorded size matches the final
  // list and replaces any estimate.
  uint64_t nodes = 0;
  for (zob_elf_segment_plan *m = zob_elf_segment_plan_of(z); m != nullptr; m = m->next) ++nodes;
  output->program_header_bytes = nodes * backend->class_ops->phdr_bytes;
  return true;
}

// Places one section and returns the first offset after it. From 0x1234, an alignment of 0x10 and
// a size of 0x20 put it at 0x1240 and return 0x1260. A NOBITS section gets an offset but takes no
// room in the file.
uint64_t _zob_elf_place_section_in_file(zob_elf_section_header *header, uint64_t offset,
                                        bool align) {
  if (align && header->sh_addralign > 1) offset = round_up(offset, header->sh_addralign);
  header->sh_offset = offset;
  if (header->section != nullptr) header->section->file_position = static_cast<int64_t>(offset);
  if (header->sh_type == SHT_NOBITS) return offset;
  // A size that would run past the end of the file space leaves none.
  return header->sh_size > UINT64_MAX - offset ? UINT64_MAX : offset + header->sh_size;
}

void _zob_elf_place_reloc_sections(zob *z) {
  zob_elf_file_info *info = zob_elf_info(z);
  if (info == nullptr || info->output == nullptr || info->section_headers == nullptr) return;
  uint64_t position = info->output->next_file_position;
  // Entry 0 of an ELF section header table is the reserved null header, so the walk starts at 1.
  for (uint32_t i = 1; i < info->section_count; ++i) {
    zob_elf_section_header *h = info->section_headers[i];
    if (h == nullptr || (h->sh_type != SHT_REL && h->sh_type != SHT_RELA)) continue;
    // UINT64_MAX marks a header that has no offset yet; relocation sections placed earlier stay
    // where they are.
    if (h->sh_offset != UINT64_MAX) continue;
    position = _zob_elf_place_section_in_file(h, position, true);
  }
  info->output->next_file_position = position;
}

// Returns the header of the first node, in plan order, that lists the section. In a plan from
// build_plan, .interp therefore yields the INTERP header and not that of the LOAD that also covers
// it. Plan nodes and program headers are matched by position, so neither list may be reordered
// alone.
zob_elf_program_header *_zob_elf_segment_holding(zob *z, zob_section *section) {
  zob_elf_file_info *info = zob_elf_info(z);
  if (info == nullptr || info->program_headers == nullptr) return nullptr;
  uint32_t index = 0;
  for (zob_elf_segment_plan *m = zob_elf_segment_plan_of(z); m != nullptr; m = m->next, ++index) {
    for (uint32_t i = m->section_count; i-- > 0;) {
      if (m->sections[i] != section) continue;
      // The plan can be longer than the header table; a node past e_phnum has no header to return.
      return index < info->header.e_phnum ? &info->program_headers[index] : nullptr;
    }
  }
  return nullptr;
}
