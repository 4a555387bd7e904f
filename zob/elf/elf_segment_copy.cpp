// The segments of a copied executable, shared object or core: the input's
// program headers go into the output's segment plan as they stand when
// nothing they cover changed, else the plan is rebuilt from them and the
// output sections' addresses.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zob/core/backend_queries.h"
#include "zob/core/zob_internal.h"
#include "zob/elf/elf_backend.h"

namespace {

// Gives an output ELF file a segment plan derived from its input's program headers.
// _zob_elf_carry_over_segments gathers the state of both files in a carrier and asks must_rewrite
// whether the headers still describe the output. If they do, copy_node turns them one by one into
// plan nodes. If not, rewrite tidies a private copy of the headers and rewrite_one assigns output
// sections to nodes, with fill_nodes splitting a segment whose sections no longer fit together.
// Headers are handled in table order, since earlier ones claim the header table and shared
// sections first. The plan reaches the output once it is complete.
constexpr const char *here = "zob/elf";

// State for one carry-over, passed by reference through both routes. paddrs_valid is false when
// the input's p_paddr fields are all zero. page is filled in on the rebuild route and is at least
// 1 there, because round_up divides by it.
struct carrier {
  zob *in;
  zob *out;
  const zob_elf_file_header *eh;
  const zob_elf_backend_info *in_backend;
  bool paddrs_valid;
  bool phdrs_in_load;  // a LOAD node already holds the program headers
  uint64_t page;
};

bool has(const zob_section *s, uint32_t flag) { return (s->flags & flag) != 0; }

// The sections a core's segments make have no header of their own: they get
// one from their library fields, notes being its only unallocated contents.
const zob_elf_section_header *header_of(const zob_section *s) {
  zob_elf_section_info *d = zob_elf_section_data(s);
  if (d == nullptr) return nullptr;
  zob_elf_section_header *h = &d->this_hdr;
  // The made-up fields go into the section's own header. Once sh_type has moved away from
  // SHT_NULL, later calls return here, so the work is done on the first call.
  if (h->sh_type != SHT_NULL || s->owner == nullptr || s->owner->format != zob_format_core)
    return h;
  // A negative file position becomes offset 0; converted directly it would turn into a huge
  // unsigned offset.
  h->sh_offset = s->file_position >= 0 ? static_cast<uint64_t>(s->file_position) : 0;
  h->sh_addr = s->vma;
  h->sh_size = s->size;
  h->sh_flags = has(s, SEC_ALLOC) ? SHF_ALLOC : 0;
  if (has(s, SEC_ALLOC))
    h->sh_type = has(s, SEC_CONTENTS) ? SHT_PROGBITS : SHT_NOBITS;
  else
    h->sh_type = SHT_NOTE;
  return h;
}

// The bit has two separate uses. must_rewrite sets it on output sections that some input section
// maps to; rewrite_one and fill_nodes set it on input sections a LOAD has taken. must_rewrite and
// rewrite clear the marks before and after their loops, since a leftover one would be read as an
// answer.
bool marked(const zob_section *s) { return (s->state_bits & ZOB_SEC_SEGMENT_MARK) != 0; }
void set_mark(zob_section *s, bool on) {
  if (on)
    s->state_bits |= ZOB_SEC_SEGMENT_MARK;
  else
    s->state_bits &= ~ZOB_SEC_SEGMENT_MARK;
}

void clear_marks(zob *z) {
  for (zob_section *s = z->sections; s != nullptr; s = s->next) set_mark(s, false);
}

// An end beyond the 64-bit range is held at UINT64_MAX; a wrapped sum would look like a small end
// and upset the range comparisons.
uint64_t add_saturated(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

bool passes(const zob_section *s, const zob_elf_program_header *p) {
  const zob_elf_section_header *h = header_of(s);
  return h != nullptr && _zob_elf_section_in_segment(h, p, true, false);
}

// An output section of the output file, not an absolute or discarded mark.
zob_section *output_of(const carrier &c, const zob_section *s) {
  zob_section *o = s->output_section;
  return o != nullptr && o->owner == c.out ? o : nullptr;
}

// One nonzero p_paddr is enough to treat the physical addresses as meant. With an all-zero table
// the nodes' p_paddr_valid stays false.
bool any_paddr(const zob_elf_program_header *ph, uint32_t count) {
  for (uint32_t i = 0; i < count; i++)
    if (ph[i].p_paddr != 0) return true;
  return false;
}

bool changed(const zob_section *in, const zob_section *out) {
  return in->flags != out->flags || in->lma != out->lma || in->vma != out->vma ||
         in->size != out->size || in->raw_size != out->raw_size ||
         in->alignment_power != out->alignment_power;
}

// Chooses the route: a rebuild is needed when a header covers a dropped or changed section, or
// when the output has a section no input section maps to. The count must not be zero, because the
// marks are set inside the header loop and without headers all output sections would look added.
bool must_rewrite(const carrier &c, const zob_elf_program_header *ph, uint32_t count) {
  if (c.in_backend->zero_segment_paddr) return true;
  clear_marks(c.out);
  bool rewrite = false;
  for (uint32_t i = 0; i < count && !rewrite; i++) {
    const zob_elf_program_header *p = &ph[i];
    // An INTERP header like this can get its addresses in place_interp, which is reached on the
    // rebuild route alone.
    if ((p->p_type == PT_INTERP || p->p_type == PT_DYNAMIC) && p->p_paddr == 0 &&
        p->p_memsz == 0) {
      rewrite = true;
      break;
    }
    for (zob_section *s = c.in->sections; s != nullptr && !rewrite; s = s->next) {
      zob_section *o = output_of(c, s);
      // Marked before the coverage test, so that a section outside the segments still counts as
      // one that came from the input.
      if (o != nullptr) set_mark(o, true);
      if (passes(s, p) && (o == nullptr || changed(s, o))) rewrite = true;
    }
  }
  for (zob_section *o = c.out->sections; o != nullptr && !rewrite; o = o->next)
    if (!marked(o)) rewrite = true;
  clear_marks(c.out);
  return rewrite;
}

// Works out which file headers the segment's bytes hold. The program header table must lie wholly
// inside: with e_phoff 64 and 8 entries of 56 bytes, a segment at offset 0 has to reach offset
// 512. Call this in table order, because phdrs_in_load lets the first LOAD that holds the table
// claim it and turns later LOADs away. Other types, such as PHDR, can still claim it.
void set_header_inclusion(carrier &c, zob_elf_segment_plan *m, const zob_elf_program_header *p) {
  m->includes_filehdr = p->p_offset == 0 && p->p_filesz >= c.eh->e_ehsize;
  if (p->p_type == PT_LOAD && c.phdrs_in_load) return;
  uint64_t table = static_cast<uint64_t>(c.eh->e_phnum) * c.eh->e_phentsize;
  if (p->p_offset <= c.eh->e_phoff &&
      add_saturated(p->p_offset, p->p_filesz) >= add_saturated(c.eh->e_phoff, table)) {
    m->includes_phdrs = true;
    if (p->p_type == PT_LOAD) c.phdrs_in_load = true;
  }
}

uint64_t included_header_bytes(const carrier &c, const zob_elf_segment_plan *m) {
  uint64_t bytes = 0;
  if (m->includes_filehdr) bytes += c.eh->e_ehsize;
  if (m->includes_phdrs) bytes += static_cast<uint64_t>(c.eh->e_phnum) * c.eh->e_phentsize;
  return bytes;
}

// room is the capacity of the node's sections array. Nothing checks it when sections are added, so
// it must cover all the caller may store. The physical address and its valid flag are left to the
// caller.
zob_elf_segment_plan *new_node(carrier &c, const zob_elf_program_header *p, uint32_t room) {
  zob_elf_segment_plan *m = _zob_elf_new_segment_plan(c.out, room);
  if (m == nullptr) return nullptr;
  m->p_type = p->p_type;
  m->p_flags = p->p_flags;
  m->p_flags_valid = true;
  // Only a LOAD's alignment follows the layout; the others are the input's.
  if (p->p_type != PT_LOAD) {
    m->p_align = p->p_align;
    m->p_align_valid = true;
  }
  if (p->p_type == PT_STACK) {
    m->p_size = p->p_memsz;
    m->p_size_valid = true;
  }
  return m;
}

// One plan node per input header, the headers' own numbers kept.
zob_elf_segment_plan *copy_node(carrier &c, const zob_elf_program_header *p) {
  // This count uses the same tests as the filling loop below; if the two drifted apart, the loop
  // could write past the array.
  uint32_t room = 0;
  for (zob_section *s = c.in->sections; s != nullptr; s = s->next)
    if (output_of(c, s) != nullptr && passes(s, p)) room++;
  zob_elf_segment_plan *m = new_node(c, p, room);
  if (m == nullptr) return nullptr;
  m->p_paddr = p->p_paddr;
  m->p_paddr_valid = c.paddrs_valid;
  m->p_align = p->p_align;
  m->p_align_valid = true;
  if (p->p_type == PT_RELRO || p->p_type == PT_STACK) {
    m->p_size = p->p_memsz;
    m->p_size_valid = true;
  }
  set_header_inclusion(c, m, p);

  const zob_section *lowest = nullptr;
  for (zob_section *s = c.in->sections; s != nullptr; s = s->next) {
    zob_section *o = output_of(c, s);
    if (o == nullptr || !passes(s, p)) continue;
    m->sections[m->section_count++] = o;
    if (!has(o, SEC_ALLOC)) continue;
    if (lowest == nullptr || o->lma < lowest->lma) lowest = o;
    const zob_elf_section_header *h = header_of(s);
    // A loaded section must lie as far into the segment physically as it does in the file; others
    // are measured by address. With p_offset 0x1000, sh_offset 0x1200 and p_paddr 0x8000, an lma
    // of 0x8200 agrees. One section that disagrees makes p_paddr invalid for the whole node.
    uint64_t inside = has(s, SEC_LOAD) ? h->sh_offset - p->p_offset : h->sh_addr - p->p_vaddr;
    if (s->lma - p->p_paddr != inside) m->p_paddr_valid = false;
  }
  // p_vaddr_offset has two readings: without sections it carries the segment's full virtual
  // address, as no section can supply one; with sections it is the distance from the segment's
  // start to the lowest of them.
  if (m->section_count == 0) {
    m->p_vaddr_offset = p->p_vaddr;
  } else if (m->includes_filehdr && lowest != nullptr) {
    // The room kept in front of the first section: a lowest vma of 0x400238 in a segment at
    // 0x400000 gives 0x238.
    m->header_size = lowest->vma - p->p_vaddr;
  } else if (!m->includes_filehdr && !m->includes_phdrs && m->p_paddr_valid) {
    m->p_vaddr_offset = (lowest != nullptr ? lowest->lma : 0) - m->p_paddr;
  }
  return m;
}

// ---------------------------------------------------------------------------
// Rewrite

uint64_t extent(const zob_elf_program_header *p) {
  return p->p_filesz > p->p_memsz ? p->p_filesz : p->p_memsz;
}

bool ranges_meet(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size) {
  uint64_t a_end = add_saturated(a, a_size);
  uint64_t b_end = add_saturated(b, b_size);
  return a < b_end && b < a_end;
}

// Both address ranges have to meet, so two LOADs that share virtual addresses but load at
// different physical ones stay apart. Ranges that merely touch do not meet.
bool loads_overlap(const zob_elf_program_header *a, const zob_elf_program_header *b) {
  return ranges_meet(a->p_vaddr, extent(a), b->p_vaddr, extent(b)) &&
         ranges_meet(a->p_paddr, extent(a), b->p_paddr, extent(b));
}

// The lower of two overlapping LOADs takes in the other.
void merge_loads(zob_elf_program_header *lower, zob_elf_program_header *other) {
  uint64_t lower_end = add_saturated(lower->p_vaddr, extent(lower));
  uint64_t other_end = add_saturated(other->p_vaddr, extent(other));
  // Both sizes grow by the part that sticks out. A lower LOAD from 0x1000 to 0x2000 and another
  // from 0x1800 to 0x2800 give a growth of 0x800; if the other ends first, nothing grows.
  if (other_end > lower_end) {
    uint64_t grow = other_end - lower_end;
    lower->p_filesz = add_saturated(lower->p_filesz, grow);
    lower->p_memsz = add_saturated(lower->p_memsz, grow);
  }
  other->p_type = PT_NULL;
}

// Written with subtractions because offset plus size could overflow; the first two tests keep each
// difference from going below zero.
bool in_file_range(const zob_elf_section_header *h, const zob_elf_program_header *p) {
  return h->sh_offset >= p->p_offset && h->sh_offset - p->p_offset <= p->p_filesz &&
         h->sh_size <= p->p_filesz - (h->sh_offset - p->p_offset);
}

void place_interp(carrier &c, zob_elf_program_header *p) {
  // Acts on an INTERP header that has file bytes but neither addresses nor a memory size, and
  // gives it the addresses of the first nonempty section whose contents start within those bytes.
  if (p->p_vaddr != 0 || p->p_paddr != 0 || p->p_memsz != 0 || p->p_filesz == 0) return;
  for (zob_section *s = c.in->sections; s != nullptr; s = s->next) {
    const zob_elf_section_header *h = header_of(s);
    if (h == nullptr || !has(s, SEC_CONTENTS) || s->size == 0) continue;
    if (h->sh_offset < p->p_offset || h->sh_offset - p->p_offset >= p->p_filesz) continue;
    p->p_vaddr = s->vma;
    p->p_paddr = s->lma;
    return;
  }
}

// A read-only-after-relocation range still protects what it did when every
// section it covered is in the output at its address with its size.
bool relro_stays(const carrier &c, const zob_elf_program_header *p) {
  bool any = false;
  for (zob_section *s = c.in->sections; s != nullptr; s = s->next) {
    if (!passes(s, p)) continue;
    const zob_section *o = output_of(c, s);
    if (o == nullptr || o->vma != s->vma || o->lma != s->lma || o->size != s->size) return false;
    any = true;
  }
  // A range that covered no section at all gives false, so an empty RELRO header is dropped too.
  return any;
}

// Edits the copied headers in place. A dropped or merged header becomes PT_NULL instead of being
// removed, which keeps the indexes steady; rewrite passes over those entries.
void tidy_headers(carrier &c, zob_elf_program_header *ph, uint32_t count) {
  bool warned = false;
  for (uint32_t i = 0; i < count; i++) {
    zob_elf_program_header *p = &ph[i];
    if (p->p_type == PT_INTERP) place_interp(c, p);
    if (p->p_type == PT_RELRO && !relro_stays(c, p)) {
      p->p_type = PT_NULL;
      if (!warned)
        _zob_error_handler("%B: warning: RELRO segment dropped: the sections it covers have moved",
                           c.in);
      warned = true;
    }
    if (p->p_type != PT_LOAD) continue;
    for (uint32_t j = 0; j < i; j++) {
      zob_elf_program_header *q = &ph[j];
      if (q->p_type != PT_LOAD || !loads_overlap(p, q)) continue;
      if (q->p_vaddr <= p->p_vaddr) {
        merge_loads(q, p);
      } else {
        merge_loads(p, q);
      }
      // Each merge removes a LOAD, so starting again ends.
      i = UINT32_MAX;
      break;
    }
  }
}

// A thread-local section without contents takes no room outside TLS.
uint64_t size_for(const zob_section *s, const zob_elf_program_header *p) {
  if (has(s, SEC_THREAD_LOCAL) && !has(s, SEC_CONTENTS) && p->p_type != PT_TLS) return 0;
  return s->size;
}

// The end is inclusive for empty sections. In a range at 0x1000 of length 0x200, a section at
// 0x1180 fits with size 0x80 but not 0x81, and an empty one fits even at 0x1200.
bool contained(uint64_t at, uint64_t size, uint64_t start, uint64_t length) {
  return at >= start && at - start <= length && size <= length - (at - start);
}

// Notes of a core sit at address 0, where the address tests say nothing about them, so they are
// matched by their place in the file.
bool core_note(const carrier &c, const zob_section *s, const zob_section *o,
               const zob_elf_program_header *p) {
  const zob_elf_section_header *h = header_of(s);
  return c.in->format == zob_format_core && p->p_type == PT_NOTE && h != nullptr &&
         h->sh_type == SHT_NOTE && in_file_range(h, p) && o->vma == 0 && o->lma == 0;
}

// A section lies in every segment that covers it, as in the input; only the
// LOADs share out their sections, so only a LOAD refuses a marked one.
bool belongs(const zob_section *s, const zob_elf_program_header *p) {
  // An empty section at 0x2000 passes contained both for a LOAD ending there and for one starting
  // there; the mark leaves it with the earlier header.
  if (p->p_type == PT_LOAD && marked(s)) return false;
  const zob_elf_section_header *h = header_of(s);
  if (h == nullptr) return false;
  uint64_t size = size_for(s, p);
  // A p_paddr of zero is taken as unset, and the virtual addresses decide instead.
  bool inside = p->p_paddr != 0 ? contained(s->lma, size, p->p_paddr, p->p_memsz)
                                 : contained(s->vma, size, p->p_vaddr, p->p_memsz);
  bool note = p->p_type == PT_NOTE && h->sh_type == SHT_NOTE && in_file_range(h, p);
  if (!((inside && has(s, SEC_ALLOC)) || note)) return false;
  if (p->p_type == PT_STACK) return false;
  bool tls = has(s, SEC_THREAD_LOCAL);
  if (p->p_type == PT_TLS && !tls) return false;
  if (tls && p->p_type != PT_LOAD && p->p_type != PT_TLS) return false;
  // An empty section at the very start of the DYNAMIC segment is a neighbour that merely shares
  // the address, unless it is .dynamic itself.
  if (p->p_type == PT_DYNAMIC && s->size == 0 &&
      (p->p_paddr != 0 ? s->lma == p->p_paddr : s->vma == p->p_vaddr) &&
      std::strcmp(s->name, ".dynamic") != 0)
    return false;
  return true;
}

bool fits(const carrier &c, const zob_section *s, const zob_section *o, uint64_t paddr,
          const zob_elf_program_header *p) {
  return contained(o->lma, size_for(o, p), paddr, p->p_memsz) || core_note(c, s, o, p);
}

uint64_t round_up(uint64_t value, uint64_t page) {
  uint64_t over = value % page;
  if (over == 0) return value;
  return value > UINT64_MAX - (page - over) ? UINT64_MAX : value + (page - over);
}

// tail points at the link to fill next, at first the list's own first member, so a copied list
// would append through the original; pass it by reference. Appended nodes need a null next, which
// zeroed allocation gives them. phdr_holder is the rebuilt node whose start was lowered to make
// room for the program header table.
struct node_list {
  zob_elf_segment_plan *first = nullptr;
  zob_elf_segment_plan **tail = &first;
  uint32_t count = 0;
  zob_elf_segment_plan *phdr_holder = nullptr;
};

void append(node_list &list, zob_elf_segment_plan *m) {
  *list.tail = m;
  list.tail = &m->next;
  list.count++;
}

// Fills nodes one after another from the sections left; false on a node
// whose first section misses its start, or on allocation failure.
bool fill_nodes(carrier &c, const zob_elf_program_header *p, zob_elf_segment_plan *m,
                std::vector<zob_section *> &left, node_list &list) {
  for (;;) {
    // rewrite_one lowered p_paddr by the size of the headers the node still holds; adding them
    // back gives the address where the first section must lie.
    uint64_t start = m->p_paddr + included_header_bytes(c, m);
    const zob_section *previous = nullptr;
    std::vector<zob_section *> refused;
    for (zob_section *s : left) {
      zob_section *o = s->output_section;
      bool take = fits(c, s, o, m->p_paddr, p);
      if (take && previous == nullptr && o->lma != start && !core_note(c, s, o, p)) {
        _zob_error_handler("%B: the first section of a rebuilt segment does not start it", c.in);
        zob_set_error(zob_err_bad_value);
        return false;
      }
      if (take && previous != nullptr) {
        uint64_t previous_end = add_saturated(previous->lma, size_for(previous, p));
        // A section stays in the node if it starts no later than the page boundary at or after the
        // previous end. With 0x1000 pages and an end of 0x1234, one at 0x2000 is taken and one at
        // 0x2010 is refused, as is one that overlaps.
        if (round_up(previous_end, c.page) < round_up(o->lma, c.page) || o->lma < previous_end)
          take = false;
      }
      if (!take) {
        refused.push_back(s);
        continue;
      }
      m->sections[m->section_count++] = o;
      if (p->p_type == PT_LOAD) set_mark(s, true);
      previous = o;
    }
    append(list, m);
    // A pass that takes nothing leaves the same sections over, so carrying on would loop forever.
    if (m->section_count == 0) _zob_assert_fail(here, 6037);
    left.swap(refused);
    if (left.empty() || m->section_count == 0) return true;
    zob_elf_segment_plan *next = new_node(c, p, static_cast<uint32_t>(left.size()));
    if (next == nullptr) return false;
    // A follow-on node starts exactly at the first section left over and holds no file headers, as
    // those stay with the first node.
    next->p_paddr = left.front()->output_section->lma;
    next->p_paddr_valid = c.paddrs_valid;
    m = next;
  }
}

bool rewrite_one(carrier &c, const zob_elf_program_header *p, node_list &list) {
  std::vector<zob_section *> mine;
  bool first_kept = true;
  for (zob_section *s = c.in->sections; s != nullptr; s = s->next) {
    if (!belongs(s, p)) continue;
    // Records whether the first section that belongs to the segment was kept. If it was dropped,
    // the input's start address is not taken over below.
    if (mine.empty() && first_kept) first_kept = output_of(c, s) != nullptr;
    if (output_of(c, s) != nullptr) mine.push_back(s);
  }
  zob_elf_segment_plan *m = new_node(c, p, static_cast<uint32_t>(mine.size()));
  if (m == nullptr) return false;
  if (first_kept) {
    m->p_paddr = p->p_paddr;
    m->p_paddr_valid = c.paddrs_valid;
  }
  set_header_inclusion(c, m, p);
  if (mine.empty()) {
    m->p_vaddr_offset = p->p_vaddr;
    if (p->p_type == PT_LOAD)
      _zob_error_handler("%B: warning: Empty loadable segment detected, is this intentional ?",
                         c.in);
    append(list, m);
    return true;
  }

  bool zero = c.in_backend->zero_segment_paddr;
  uint64_t lowest = UINT64_MAX;
  bool suggested_set = false;
  uint64_t suggested = 0;
  uint32_t matched = 0;
  for (size_t i = 0; i < mine.size(); i++) {
    zob_section *o = mine[i]->output_section;
    // Without physical addresses in the input, the virtual start serves as the base if the first
    // section still follows the headers directly. With p_vaddr 0x400000 and 0x200 bytes of
    // headers, that section's vma must be 0x400200.
    if (!c.paddrs_valid && p->p_vaddr != 0 && !zero && i == 0 && o->lma != 0 &&
        o->vma == p->p_vaddr + included_header_bytes(c, m))
      m->p_paddr = p->p_vaddr;
    bool match = contained(o->lma, size_for(o, p), m->p_paddr, p->p_memsz) ||
                 core_note(c, mine[i], o, p) ||
                 (zero && contained(o->vma, size_for(o, p), p->p_vaddr, p->p_memsz));
    if (match) {
      m->sections[m->section_count++] = o;
      matched++;
      if (o->lma < lowest) lowest = o->lma;
    } else if (!suggested_set) {
      suggested_set = true;
      suggested = o->lma;
    }
  }
  if (matched == mine.size()) {
    if (p->p_type == PT_LOAD)
      for (zob_section *s : mine) set_mark(s, true);
    if (c.paddrs_valid && !zero && lowest != m->p_paddr && !m->includes_filehdr &&
        !m->includes_phdrs)
      m->p_vaddr_offset = lowest - m->p_paddr;
    append(list, m);
    return true;
  }

  // At least one section misses the input's range, so the node is filled again from empty. It now
  // starts at the lowest section that matched or, when none did, at the first one.
  m->section_count = 0;
  m->p_paddr = matched != 0 ? lowest : suggested;
  if (m->includes_filehdr) {
    // The start moves down so that the headers come before the first section. From 0x10200, a
    // 0x40-byte file header and a 0x1c0-byte table give 0x10000. Headers without room below are
    // left out of the segment, since the subtraction would wrap.
    if (m->p_paddr >= c.eh->e_ehsize) {
      m->p_paddr -= c.eh->e_ehsize;
    } else {
      m->includes_filehdr = false;
      m->includes_phdrs = false;
    }
  }
  if (m->includes_phdrs) {
    uint64_t table = static_cast<uint64_t>(c.eh->e_phnum) * c.eh->e_phentsize;
    if (m->p_paddr >= table) {
      m->p_paddr -= table;
      list.phdr_holder = m;
    } else {
      m->includes_phdrs = false;
    }
  }
  return fill_nodes(c, p, m, mine, list);
}

bool rewrite(carrier &c, const zob_elf_program_header *input, uint32_t count,
             zob_elf_segment_plan **plan) {
  clear_marks(c.in);
  // A private copy, because tidy_headers changes types, addresses and sizes while the input must
  // keep its own.
  std::vector<zob_elf_program_header> ph(input, input + count);
  tidy_headers(c, ph.data(), count);
  node_list list;
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; i++) {
    if (ph[i].p_type == PT_NULL) continue;
    if (ph[i].p_type != PT_RELRO) {
      ok = rewrite_one(c, &ph[i], list);
      continue;
    }
    // Its sections stayed where they were: it stays as it was.
    zob_elf_segment_plan *m = copy_node(c, &ph[i]);
    if (m != nullptr) append(list, m);
    ok = m != nullptr;
  }
  clear_marks(c.in);
  if (!ok) return false;
  // Splitting made more headers than the input had, and the longer table needs room below the
  // first section: 10 nodes from 8 headers of 56 bytes lower the start by another 112.
  if (list.phdr_holder != nullptr && list.count > count)
    list.phdr_holder->p_paddr -= static_cast<uint64_t>(list.count - count) * c.eh->e_phentsize;
  *plan = list.first;
  return true;
}

// The largest LOAD alignment becomes the output's page size; without LOADs
// the current one stays.
void take_page_size(carrier &c, const zob_elf_program_header *ph, uint32_t count) {
  uint64_t largest = 0;
  bool any_load = false;
  for (uint32_t i = 0; i < count; i++) {
    if (ph[i].p_type != PT_LOAD) continue;
    any_load = true;
    if (ph[i].p_align > largest) largest = ph[i].p_align;
  }
  if (any_load && largest != 0 && largest != _zob_elf_max_page_size(c.out->target))
    zob_set_target_max_page_size(c.out->target->target_name, largest);
}

}  // namespace

// Sets a plan only if the output has none and the input has program headers; a plan already there
// is kept. On failure the output's plan stays null. Files that are not both ELF go straight to
// trimming group members.
bool _zob_elf_carry_over_segments(zob *input, zob *output) {
  if (!zob_elf_is_elf_file(input) || !zob_elf_is_elf_file(output))
    return _zob_elf_trim_group_members(input, nullptr);
  _zob_elf_keep_extended_os_abi(input, output);
  zob_elf_file_info *in_info = zob_elf_info(input);
  zob_elf_file_info *out_info = zob_elf_info(output);
  uint32_t count = in_info->header.e_phnum;
  const zob_elf_program_header *ph = in_info->program_headers;
  if (out_info->output != nullptr && out_info->output->segment_plan == nullptr && count != 0 &&
      ph != nullptr) {
    carrier c{};
    c.in = input;
    c.out = output;
    c.eh = &in_info->header;
    c.in_backend = zob_elf_backend(input);
    c.paddrs_valid = any_paddr(ph, count);
    bool same_target = input->target == output->target;
    bool rebuild = !same_target || must_rewrite(c, ph, count);
    zob_elf_segment_plan *plan = nullptr;
    if (rebuild) {
      // Must come before the page size is read, since it may change the value returned there.
      if (same_target) take_page_size(c, ph, count);
      uint64_t page = _zob_elf_max_page_size(output->target);
      c.page = page != 0 ? page : 1;
      if (!rewrite(c, ph, count, &plan)) return false;
    } else {
      node_list list;
      for (uint32_t i = 0; i < count; i++) {
        zob_elf_segment_plan *m = copy_node(c, &ph[i]);
        if (m == nullptr) return false;
        append(list, m);
      }
      plan = list.first;
    }
    out_info->output->segment_plan = plan;
  }
  return _zob_elf_trim_group_members(input, nullptr);
}
