// File offsets of an ELF output's sections: packed in index order for a
// relocatable object; for executables, shared objects and cores placed by
// the segment plan, which becomes the program headers written behind the
// file header.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "zob/core/zob_internal.h"
#include "zob/core/backend_queries.h"
#include "zob/elf/elf_backend.h"
#include "zob/zob_link.h"

namespace {

// Turns a segment plan into file offsets and program headers. Control enters at
// _zob_elf_assign_file_positions, which packs a relocatable file directly or fills a placer and
// calls lay_out_segments. That walks the plan list and the header array in step, so entry n always
// belongs to node n, while placer.off carries the next free offset from one segment to the next.
// Sections outside the plan follow, and then a second pass completes the headers that take their
// values from placed LOAD segments or sections. The table is written last, after the back end's
// hook has had its chance to edit it.
constexpr const char *here = "zob/elf";

// The zero fill goes out in pieces of this size.
constexpr uint64_t zero_chunk = 64 * 1024;

// Alignments and page sizes of 0 read as 1.
uint64_t remainder_of(uint64_t value, uint64_t boundary) {
  // Callers pass an address minus an offset, so the result is the padding that makes the offset
  // congruent to the address. The unsigned difference may wrap, which does no harm for
  // power-of-two boundaries.
  return boundary <= 1 ? 0 : value % boundary;
}

// Powers above 63 are capped, because shifting a 64-bit value by 64 or more is undefined.
uint64_t power_of(uint32_t power) { return power < 64 ? uint64_t{1} << power : uint64_t{1} << 63; }

bool is_nobits(const zob_elf_section_header *h) { return h->sh_type == SHT_NOBITS; }
bool is_tls(const zob_elf_section_header *h) { return (h->sh_flags & SHF_TLS) != 0; }
bool is_alloc(const zob_elf_section_header *h) { return (h->sh_flags & SHF_ALLOC) != 0; }

zob_elf_section_header *header_of(zob_section *s) { return &zob_elf_section_data(s)->this_hdr; }

// Deferred headers get the offset UINT64_MAX and take no room in this pass. Index 0 stands for a
// missing extended-index or string table; symtab_index needs no such test because both callers
// start at index 1.
bool is_deferred(const zob_elf_file_info *info, uint32_t index, const zob_elf_section_header *h) {
  if ((h->sh_type == SHT_REL || h->sh_type == SHT_RELA) && h->section == nullptr) return true;
  return index == info->symtab_index ||
         (info->symtab_shndx_index != 0 && index == info->symtab_shndx_index) ||
         (info->output->strtab_index != 0 && index == info->output->strtab_index);
}

bool is_relocatable(const zob *z) {
  return (z->flags & (EXEC_P | DYNAMIC)) == 0 && z->format != zob_format_core;
}

// Starts right behind the file header, since this path writes no program headers, and leaves the
// end in next_file_position so that later placement can go on from there.
void pack_relocatable(zob *z) {
  zob_elf_file_info *info = zob_elf_info(z);
  uint64_t off = zob_elf_backend(z)->class_ops->ehdr_bytes;
  for (uint32_t i = 1; i < info->section_count; i++) {
    zob_elf_section_header *h = info->section_headers[i];
    // An index whose slot shares the header of index 0 has nothing of its own to place.
    if (h == info->section_headers[0]) continue;
    if (is_deferred(info, i, h))
      h->sh_offset = UINT64_MAX;
    else
      off = _zob_elf_place_section_in_file(h, off, true);
  }
  info->output->next_file_position = off;
}

// Zeros at `off`, written a piece at a time so that a large gap needs no
// buffer of its size.
bool write_zeros(zob *z, uint64_t off, uint64_t count) {
  // Returning before the seek leaves the file position alone when there is no gap.
  if (count == 0) return true;
  // Comparing against UINT32_MAX - off avoids an overflowing sum. With off 0xfffffff0 there is
  // room for 0xf bytes, so a count of 0x10 is refused.
  if (off > UINT32_MAX || count > UINT32_MAX - off) {
    zob_set_error(zob_err_too_big);
    return false;
  }
  static const uint8_t zeros[zero_chunk] = {};
  // One seek is enough, as each write continues where the last one ended: 150000 bytes go out as
  // 65536, 65536 and 18928.
  if (zob_seek(z, static_cast<int64_t>(off), SEEK_SET) != 0) return false;
  while (count != 0) {
    uint64_t piece = count < zero_chunk ? count : zero_chunk;
    if (zob_write(zeros, static_cast<int64_t>(piece), z) != static_cast<int64_t>(piece))
      return false;
    count -= piece;
  }
  return true;
}

// With size 0, thread-local zero fill outside PT_TLS has just its start tested against the
// segment's range, not its end.
uint64_t size_in(const zob_elf_section_header *h, const zob_elf_program_header *p) {
  return is_tls(h) && is_nobits(h) && p->p_type != PT_TLS ? 0 : h->sh_size;
}

// A thread-local NOBITS section outside a TLS segment takes no room in it.
bool is_special(const zob_elf_section_header *h, const zob_elf_program_header *p) {
  return is_tls(h) && is_nobits(h) && p->p_type != PT_TLS;
}

// Flushing stdout first keeps the listing behind output already printed there. A type without a
// name is shown relative to its reserved range, so 0x70000001 comes out as LOPROC+0000001.
void print_segment_listing(const zob_elf_segment_plan *m) {
  fflush(stdout);
  const char *name = _zob_elf_segment_type_name(m->p_type);
  if (name != nullptr)
    fprintf(stderr, "%s:", name);
  else if (m->p_type >= 0x70000000 && m->p_type <= 0x7fffffff)
    fprintf(stderr, "LOPROC+%7.7lx:", static_cast<unsigned long>(m->p_type - 0x70000000));
  else if (m->p_type >= 0x60000000 && m->p_type <= 0x6fffffff)
    fprintf(stderr, "LOOS+%7.7lx:", static_cast<unsigned long>(m->p_type - 0x60000000));
  else
    fprintf(stderr, "%8.8lx:", static_cast<unsigned long>(m->p_type));
  for (uint32_t i = 0; i < m->section_count; i++) fprintf(stderr, " %s", m->sections[i]->name);
  fputc('\n', stderr);
  fflush(stderr);
}

// State shared by the placement steps of one output. The steps change off and page as they go, so
// segments must be handled in plan order.
struct placer {
  zob *z;
  zob_link_job *job;
  zob_elf_file_info *info;
  const zob_elf_backend_info *backend;
  const zob_elf_class_ops *ops;
  bool paged;
  bool core;
  // Starts as the maximum page size for a paged file and 1 otherwise. A paged LOAD with a valid
  // p_align replaces it, and the new value stays in force for later segments and for sections
  // outside the plan.
  uint64_t page;
  uint64_t headers_bytes;  // the program-header table
  // Filler between the program-header table and the first section, nonzero when the plan asks for
  // a larger header area.
  uint64_t header_pad;
  uint64_t off;
};

// Gives provisional addresses taken from the first section; include_headers may still move them
// down. It must run before load_bias, which reads p_vaddr and the page size chosen here.
void set_first_addresses(placer &st, const zob_elf_segment_plan *m, zob_elf_program_header *p) {
  p->p_type = m->p_type;
  p->p_flags = m->p_flags;
  // A node without sections keeps its address in the offset field.
  p->p_vaddr = m->section_count != 0 ? m->sections[0]->vma - m->p_vaddr_offset : m->p_vaddr_offset;
  if (m->p_paddr_valid)
    p->p_paddr = m->p_paddr;
  else if (m->section_count != 0)
    p->p_paddr = m->sections[0]->lma - m->p_vaddr_offset;
  else
    p->p_paddr = 0;
  if (p->p_type == PT_LOAD && st.paged) {
    if (m->p_align_valid) st.page = m->p_align;
    p->p_align = st.page;
  } else if (m->p_align_valid) {
    p->p_align = m->p_align;
  } else if (m->section_count == 0) {
    p->p_align = uint64_t{1} << st.ops->file_align_power;
  } else {
    // Zero lets place_section raise the alignment to the largest one among the sections.
    p->p_align = 0;
  }
}

// The bias that puts a LOAD segment at an offset congruent to its
// address; also tells whether the segment has no file contents.
uint64_t load_bias(placer &st, const zob_elf_segment_plan *m, const zob_elf_program_header *p,
                   bool *no_contents) {
  *no_contents = false;
  // Other segment types are not biased, because their sections do not draw offsets from the
  // running position in the same way.
  if (p->p_type != PT_LOAD || m->section_count == 0) return 0;
  uint64_t align = st.page;
  if (m->p_align_valid) {
    align = m->p_align;
  } else {
    // A section aligned more strictly than the page raises the modulus: with a page of 0x1000, an
    // alignment power of 13 makes it 0x2000.
    for (uint32_t i = 0; i < m->section_count; i++) {
      uint64_t a = power_of(m->sections[i]->alignment_power);
      if (a > align) align = a;
    }
  }
  *no_contents = true;
  for (uint32_t i = 0; i < m->section_count; i++) {
    zob_section *s = m->sections[i];
    zob_elf_section_header *h = header_of(s);
    // The type has to be settled here, before place_in_load and place_section use it to decide
    // whether a section takes file bytes.
    if ((s->flags & (SEC_LOAD | SEC_CONTENTS)) == 0) h->sh_type = SHT_NOBITS;
    if (!is_nobits(h)) *no_contents = false;
  }
  // For address 0x403e10, offset 0x2e00 and alignment 0x1000 the bias is 0x10, and the segment
  // starts at 0x2e10 with matching low 12 bits.
  uint64_t bias = remainder_of(p->p_vaddr - st.off, align);
  st.off += bias;
  return bias;
}

bool include_headers(placer &st, const zob_elf_segment_plan *m, zob_elf_program_header *p) {
  if (m->includes_filehdr) {
    if (!m->p_flags_valid) p->p_flags |= PF_R;
    p->p_filesz = p->p_memsz = st.ops->ehdr_bytes;
    if (m->section_count != 0) {
      // Moving the start back to file offset 0 lowers the address by st.off, which must not wrap.
      // With the first section at 0x80480d4 and offset 0xd4, the segment begins at 0x8048000.
      if (p->p_vaddr < st.off) {
        _zob_error_handler("%B: Not enough room for program headers, try linking with -N", st.z);
        zob_set_error(zob_err_bad_value);
        return false;
      }
      p->p_vaddr -= st.off;
      if (!m->p_paddr_valid) p->p_paddr -= st.off;
    }
  }
  if (m->includes_phdrs) {
    if (!m->p_flags_valid) p->p_flags |= PF_R;
    // Without the file header the segment begins at the table itself, so the address drops by the
    // distance from there to the first section: with offset 0xd4 and a 0x34-byte file header, by
    // 0xa0.
    if (!m->includes_filehdr) {
      p->p_offset = st.ops->ehdr_bytes;
      if (m->section_count != 0) {
        p->p_vaddr -= st.off - p->p_offset;
        if (!m->p_paddr_valid) p->p_paddr -= st.off - p->p_offset;
      }
    }
    // Added rather than assigned, because the file header may already be counted.
    p->p_filesz += st.headers_bytes;
    p->p_memsz += st.headers_bytes;
    // The filler counts when sections follow it; a segment of headers alone, such as PT_PHDR, ends
    // with the table.
    if (m->section_count != 0) {
      p->p_filesz += st.header_pad;
      p->p_memsz += st.header_pad;
    }
  }
  return true;
}

// Closes the gap between the segment's end in memory and the section's load address, in memory
// and, for a section with contents, in the file too. Thread-local zero fill outside PT_TLS skips
// this, as it takes no room there.
bool place_in_load(placer &st, zob_section *s, zob_elf_program_header *p) {
  zob_elf_section_header *h = header_of(s);
  if (!is_nobits(h) || (is_alloc(h) && (!is_tls(h) || p->p_type == PT_TLS))) {
    uint64_t end = p->p_paddr + p->p_memsz;
    uint64_t adjust = s->lma - end;
    // A load address below the current end would overlap what is already placed, so it is moved up
    // to that end. The second test catches an end that wrapped around.
    if (adjust != 0 && (s->lma < end || end < p->p_paddr)) {
      _zob_error_handler("%B: section %A lma %#lx adjusted to %#lx", st.z, s,
                         static_cast<unsigned long>(s->lma), static_cast<unsigned long>(end));
      s->lma = end;
      adjust = 0;
    }
    // An empty section behind zero fill needs no file bytes to reach it.
    bool behind_fill = h->sh_size == 0 && p->p_filesz < p->p_memsz;
    p->p_memsz += adjust;
    if (!is_nobits(h) && !behind_fill) {
      // Contents behind zero fill force the fill into the file. With p_filesz 0x100, p_memsz 0x180
      // and a gap of 0x10, p_memsz becomes 0x190 and 0x90 zeros are written, after which both
      // sizes agree.
      if (p->p_filesz + adjust < p->p_memsz) {
        adjust = p->p_memsz - p->p_filesz;
        if (!write_zeros(st.z, st.off, adjust)) return false;
      }
      st.off += adjust;
      p->p_filesz += adjust;
    }
  }
  return true;
}

// A section of the segment after the address checks: its offset, the
// segment's sizes and alignment.  False when the section is left out.
bool place_section(placer &st, const zob_elf_segment_plan *m, zob_elf_program_header *p,
                   uint32_t i) {
  zob_section *s = m->sections[i];
  zob_elf_section_header *h = header_of(s);
  if (p->p_type == PT_NOTE && st.core) {
    // This section alone advances the offset and sets the segment's size. Core notes are not
    // mapped, hence the memory size of 0.
    if (i == 0) {
      h->sh_offset = st.off;
      s->file_position = static_cast<int64_t>(st.off);
      st.off += h->sh_size;
      p->p_filesz = h->sh_size;
      p->p_memsz = 0;
      p->p_align = 1;
      return true;
    }
    // The first note pseudo-section holds all the notes; the others are
    // views into it and are not written.
    s->file_position = 0;
    s->size = 0;
    s->flags = 0;
    return false;
  }
  uint64_t a = power_of(s->alignment_power);
  // Sections in other segment types are not given a file position here; finish_non_load reads the
  // position back after all LOAD segments are placed.
  if (p->p_type == PT_LOAD) {
    h->sh_offset = st.off;
    s->file_position = static_cast<int64_t>(st.off);
    if (!is_nobits(h)) st.off += h->sh_size;
  } else if (is_tls(h) && is_nobits(h) && h->sh_offset == 0) {
    // Thread-local zero fill that has no offset yet gets one congruent to its address, without
    // advancing st.off.
    h->sh_offset = st.off + remainder_of(h->sh_addr - st.off, a);
  }
  if (!is_nobits(h)) {
    p->p_filesz += h->sh_size;
    if (is_alloc(h)) p->p_memsz += h->sh_size;
  } else if (is_alloc(h) && (p->p_type == PT_TLS || !is_tls(h))) {
    p->p_memsz += h->sh_size;
  }
  // The largest section alignment wins, except where the plan fixed a value or a paged LOAD must
  // keep its page size.
  if (a > p->p_align && !m->p_align_valid && !(p->p_type == PT_LOAD && st.paged)) p->p_align = a;
  return true;
}

// Reports misplaced sections without failing the layout. It needs the final offsets and sizes, so
// it runs after the segment's last section.
void check_load_addresses(placer &st, const zob_elf_segment_plan *m,
                          const zob_elf_program_header *p, uint32_t number) {
  bool check_addresses = true;
  for (uint32_t i = 1; i < m->section_count; i++) {
    zob_section *a = m->sections[i - 1], *b = m->sections[i];
    // Two nonempty neighbours at one address are overlays. Memory ranges cannot hold both in
    // sequence, so just file ranges are checked for that segment.
    if (a->vma == b->vma && size_in(header_of(a), p) != 0 && size_in(header_of(b), p) != 0)
      check_addresses = false;
  }
  for (uint32_t i = 0; i < m->section_count; i++) {
    zob_section *s = m->sections[i];
    const zob_elf_section_header *h = header_of(s);
    if (_zob_elf_section_in_segment(h, p, check_addresses, false) || is_special(h, p)) continue;
    _zob_error_handler("%B: section `%A' can't be allocated in segment %d", st.z, s,
                       static_cast<int>(number));
    print_segment_listing(m);
  }
}

// Runs in a fixed order: addresses, bias, headers, then sections, each step building on st.off and
// the sizes left by the one before.
bool place_segment(placer &st, zob_elf_segment_plan *m, zob_elf_program_header *p,
                   uint32_t number) {
  // Core notes keep their plan order, because place_section treats index 0 as the section holding
  // all the notes.
  bool core_note = st.core && m->p_type == PT_NOTE;
  if (m->section_count > 1 && !core_note)
    std::qsort(m->sections, m->section_count, sizeof m->sections[0],
               _zob_elf_segment_section_order);
  set_first_addresses(st, m, p);
  bool no_contents = false;
  uint64_t bias = load_bias(st, m, p, &no_contents);

  if (p->p_type == PT_DYNAMIC && m->section_count >= 2 &&
      std::string_view(m->sections[0]->name) != ".dynamic") {
    _zob_error_handler("%B: The first section in the PT_DYNAMIC segment is not the .dynamic section",
                       st.z);
    zob_set_error(zob_err_bad_value);
    return false;
  }
  // The note type also means these sections no longer count as zero fill, so their sizes enter
  // p_filesz.
  if (p->p_type == PT_NOTE)
    for (uint32_t i = 0; i < m->section_count; i++) header_of(m->sections[i])->sh_type = SHT_NOTE;

  p->p_offset = p->p_filesz = p->p_memsz = 0;
  if (!include_headers(st, m, p)) return false;
  if (p->p_type == PT_LOAD || core_note) {
    if (!m->includes_filehdr && !m->includes_phdrs) {
      p->p_offset = st.off;
    } else {
      // The headers end before the biased offset, and the difference belongs to the segment. With
      // headers up to 0xd4 and a bias of 0x20, the first section lies at 0xf4 and d is 0x20.
      uint64_t covered = p->p_offset + p->p_filesz;
      uint64_t d = st.off > covered ? st.off - covered : 0;
      p->p_memsz += d;
      if (!no_contents) p->p_filesz += d;
    }
  }

  for (uint32_t i = 0; i < m->section_count; i++) {
    zob_section *s = m->sections[i];
    if ((p->p_type == PT_LOAD || p->p_type == PT_TLS) && !place_in_load(st, s, p)) return false;
    if (!place_section(st, m, p, i)) continue;
    // Flags not fixed by the plan are the union of what the sections need.
    if (!m->p_flags_valid) {
      const zob_elf_section_header *h = header_of(s);
      p->p_flags |= PF_R;
      if ((h->sh_flags & SHF_EXECINSTR) != 0) p->p_flags |= PF_X;
      if ((h->sh_flags & SHF_WRITE) != 0) p->p_flags |= PF_W;
    }
  }
  // A segment without file contents hands its bias back, so the next one wastes no file space. Its
  // p_offset keeps the biased value.
  if (no_contents) st.off -= bias;
  if (p->p_type == PT_LOAD && !st.core) check_load_addresses(st, m, p, number);
  return true;
}

// Continues from next_file_position, which must already lie behind the segments.
void place_outside_segments(placer &st) {
  zob_elf_file_info *info = st.info;
  uint64_t off = info->output->next_file_position;
  for (uint32_t i = 1; i < info->section_count; i++) {
    zob_elf_section_header *h = info->section_headers[i];
    if (h == info->section_headers[0]) continue;
    zob_section *s = h->section;
    // A nonzero file position, or zero fill without contents, means there is nothing left to
    // place; the offsets in section and header are just compared.
    if (s != nullptr && (s->file_position != 0 || (is_nobits(h) && h->contents == nullptr))) {
      if (h->sh_offset != static_cast<uint64_t>(s->file_position)) _zob_assert_fail(here, 4859);
    } else if (is_alloc(h)) {
      if (h->sh_size != 0)
        _zob_error_handler("%B: warning: allocated section `%s' not in segment", st.z,
                           s != nullptr && s->name != nullptr ? s->name : "*unknown*");
      // The offset stays congruent to the address even outside a segment: address 0x5010, offset
      // 0x1234 and page 0x1000 give 0xddc bytes of padding and offset 0x2010.
      uint64_t boundary = st.paged && h->sh_size != 0 ? st.page : h->sh_addralign;
      off += remainder_of(h->sh_addr - off, boundary);
      off = _zob_elf_place_section_in_file(h, off, false);
    } else if (is_deferred(info, i, h)) {
      h->sh_offset = UINT64_MAX;
    } else {
      off = _zob_elf_place_section_in_file(h, off, true);
    }
  }
  info->output->next_file_position = off;
}

struct header_addresses {
  uint64_t filehdr_vaddr = 0, filehdr_paddr = 0;
  uint64_t phdrs_vaddr = 0, phdrs_paddr = 0;
  zob_elf_segment_plan *headers_segment = nullptr;
};

// Needs the final LOAD addresses, so it runs after place_segment has handled all nodes.
header_addresses find_header_addresses(placer &st) {
  header_addresses a;
  // Fallback for a plan in which no LOAD segment carries the table: one maximum page plus the file
  // header's size.
  a.phdrs_vaddr = _zob_elf_max_page_size(st.z->target) + st.ops->ehdr_bytes;
  zob_elf_program_header *p = st.info->program_headers;
  for (zob_elf_segment_plan *m = zob_elf_segment_plan_of(st.z); m != nullptr; m = m->next, p++) {
    if (p->p_type != PT_LOAD) continue;
    if (m->includes_filehdr) {
      a.filehdr_vaddr = p->p_vaddr;
      a.filehdr_paddr = p->p_paddr;
    }
    if (m->includes_phdrs) {
      a.phdrs_vaddr = p->p_vaddr;
      a.phdrs_paddr = p->p_paddr;
      // With both headers in one segment, p_vaddr is the file header's address and the table
      // follows it: 0x8048000 gives 0x8048034 for a 52-byte header.
      if (m->includes_filehdr) {
        a.headers_segment = m;
        a.phdrs_vaddr += st.ops->ehdr_bytes;
        a.phdrs_paddr += st.ops->ehdr_bytes;
      }
    }
  }
  return a;
}

// Gives __ehdr_start the file header's address if the link has an entry for it that is not yet
// defined, indirect or a warning. Nothing happens unless one LOAD segment holds both headers.
void define_ehdr_start(placer &st, const header_addresses &a) {
  if (st.job == nullptr || st.job->symbols == nullptr || a.headers_segment == nullptr) return;
  zob_link_symbol *entry =
      zob_link_symbol_find(st.job->symbols, "__ehdr_start", false, false, true);
  if (entry == nullptr || entry->kind == ZOB_LSYM_DEFINED || entry->kind == ZOB_LSYM_DEFWEAK ||
      entry->kind == ZOB_LSYM_INDIRECT || entry->kind == ZOB_LSYM_WARNING)
    return;
  zob_section *first = nullptr;
  if (a.headers_segment->section_count != 0) {
    first = a.headers_segment->sections[0];
  } else {
    for (zob_elf_segment_plan *m = zob_elf_segment_plan_of(st.z); m != nullptr; m = m->next)
      if (m->section_count != 0) {
        first = m->sections[0];
        break;
      }
  }
  entry->kind = ZOB_LSYM_DEFINED;
  if (first != nullptr) {
    entry->u.def.section = first;
    // The value is relative to the section and usually wraps below zero: header 0x8048000 and
    // section 0x80480d4 give -0xd4, which adding the section's address undoes.
    entry->u.def.value = a.filehdr_vaddr - first->vma;
  } else {
    entry->u.def.section = &zob_abs_section;
    entry->u.def.value = a.filehdr_vaddr;
  }
}

// Finds the LOAD segment that a read-only-after-relocation header describes. A link matches by the
// job's address range; without a job the physical address is all there is to compare.
const zob_elf_program_header *relro_twin(placer &st, const zob_elf_program_header *p) {
  zob_elf_program_header *lp = st.info->program_headers;
  for (zob_elf_segment_plan *lm = zob_elf_segment_plan_of(st.z); lm != nullptr;
       lm = lm->next, lp++) {
    if (lp->p_type != PT_LOAD) continue;
    if (st.job == nullptr) {
      if (lp->p_paddr == p->p_paddr) return lp;
      continue;
    }
    // The end may coincide with the LOAD's file end: a range 0x3e10 to 0x4000 matches a LOAD at
    // 0x3e10 with 0x1f0 file bytes.
    if (lp->p_vaddr < st.job->relro_end && lp->p_vaddr + lp->p_filesz >= st.job->relro_end &&
        lm->section_count != 0 && lm->sections[0]->vma >= st.job->relro_start)
      return lp;
  }
  return nullptr;
}

bool finish_relro(placer &st, const zob_elf_segment_plan *m, zob_elf_program_header *p) {
  const zob_elf_program_header *lp = relro_twin(st, p);
  // Clearing the entry turns it into a PT_NULL header, which keeps the table's length and the
  // pairing with the plan.
  if (lp == nullptr) {
    if (st.job != nullptr) _zob_assert_fail(here, 4993);
    *p = zob_elf_program_header{};
    return true;
  }
  if (st.job == nullptr && !m->p_size_valid) {
    // A copied read-only range without a size has no extent to give.
    zob_set_error(zob_err_bad_value);
    return false;
  }
  p->p_offset = lp->p_offset;
  p->p_vaddr = lp->p_vaddr;
  p->p_paddr = lp->p_paddr;
  // In a link the extent runs from the LOAD's start to relro_end, and may be shorter than the
  // LOAD.
  p->p_filesz = st.job != nullptr ? st.job->relro_end - lp->p_vaddr : m->p_size;
  p->p_memsz = p->p_filesz;
  if (!m->p_align_valid) p->p_align = 1;
  if (!m->p_flags_valid) p->p_flags = lp->p_flags & ~PF_W;
  return true;
}

// Completes headers that depend on others, so all LOAD segments and section positions must be
// final. Core notes were finished by place_section and are left alone.
bool finish_non_load(placer &st, const header_addresses &a) {
  zob_elf_program_header *p = st.info->program_headers;
  for (zob_elf_segment_plan *m = zob_elf_segment_plan_of(st.z); m != nullptr; m = m->next, p++) {
    if (p->p_type == PT_RELRO) {
      if (!finish_relro(st, m, p)) return false;
    } else if (p->p_type == PT_STACK) {
      if (m->p_size_valid) p->p_memsz = m->p_size;
    } else if (m->section_count == 0) {
      if (m->includes_filehdr) {
        p->p_vaddr = a.filehdr_vaddr;
        if (!m->p_paddr_valid) p->p_paddr = a.filehdr_paddr;
      } else if (m->includes_phdrs) {
        p->p_vaddr = a.phdrs_vaddr;
        if (!m->p_paddr_valid) p->p_paddr = a.phdrs_paddr;
      }
    } else if (p->p_type != PT_LOAD && !(st.core && p->p_type == PT_NOTE)) {
      if (m->includes_filehdr || m->includes_phdrs) _zob_assert_fail(here, 5046);
      zob_section *first = m->sections[0];
      p->p_offset = static_cast<uint64_t>(first->file_position);
      p->p_filesz = 0;
      // The last section with contents marks the end, and gaps count: sections at 0x300 (0x20
      // bytes) and 0x340 (0x10 bytes) give 0x50. Trailing zero fill adds nothing.
      for (uint32_t i = m->section_count; i-- > 0;) {
        zob_section *s = m->sections[i];
        const zob_elf_section_header *h = header_of(s);
        if (is_nobits(h)) continue;
        p->p_filesz = h->sh_offset + h->sh_size - p->p_offset;
        break;
      }
    }
  }
  return true;
}

// Returns false when planning, allocation, placement, the hook or the final write fails; offsets
// assigned up to then stay in the headers.
bool lay_out_segments(placer &st) {
  zob_elf_file_info *info = st.info;
  zob_elf_output_info *out = info->output;
  // Without a link job the plan is built here; a link must have built it beforehand.
  if (st.job == nullptr && !_zob_elf_plan_segments(st.z, nullptr)) return false;

  uint64_t nodes = 0, pad_target = 0;
  for (zob_elf_segment_plan *m = zob_elf_segment_plan_of(st.z); m != nullptr; m = m->next) {
    nodes++;
    if (m->header_size != 0) pad_target = m->header_size;
  }
  uint64_t phdr = st.ops->phdr_bytes;
  info->header.e_phoff = nodes != 0 ? st.ops->ehdr_bytes : 0;
  info->header.e_phentsize = nodes != 0 ? static_cast<uint32_t>(phdr) : 0;
  info->header.e_phnum = static_cast<uint32_t>(nodes);
  // UINT64_MAX marks a table size not yet fixed. A size reserved earlier may exceed the need but
  // not fall short of it.
  if (out->program_header_bytes == UINT64_MAX) {
    out->program_header_bytes = nodes * phdr;
  } else if (out->program_header_bytes < nodes * phdr) {
    _zob_assert_fail(here, 4403);
    out->program_header_bytes = nodes * phdr;
  }
  if (nodes == 0) {
    out->next_file_position = st.ops->ehdr_bytes;
    place_outside_segments(st);
    return true;
  }
  if (out->program_header_bytes % phdr != 0) _zob_assert_fail(here, 4421);
  uint64_t allocated = out->program_header_bytes / phdr;
  // Zeroed memory makes reserved entries beyond the plan's nodes PT_NULL headers.
  info->program_headers = static_cast<zob_elf_program_header *>(
      zob_alloc_zeroed_array(st.z, allocated, sizeof(zob_elf_program_header)));
  if (info->program_headers == nullptr) return false;
  // The whole table is written, so the sections start behind all of it.
  st.headers_bytes = allocated * phdr;
  st.off = st.ops->ehdr_bytes + st.headers_bytes;
  // With 8 entries of 32 bytes behind a 52-byte header, st.off is 0x134; a target of 0x200 gives
  // 0xcc of filler. A target already passed gives none.
  st.header_pad = pad_target >= st.off ? pad_target - st.off : 0;
  st.off += st.header_pad;

  uint32_t number = 0;
  zob_elf_program_header *p = info->program_headers;
  for (zob_elf_segment_plan *m = zob_elf_segment_plan_of(st.z); m != nullptr;
       m = m->next, p++, number++)
    if (!place_segment(st, m, p, number)) return false;
  out->next_file_position = st.off;
  place_outside_segments(st);

  header_addresses a = find_header_addresses(st);
  define_ehdr_start(st, a);
  if (!finish_non_load(st, a)) return false;
  // The hook sees completed headers, and what it changes still reaches the file because the table
  // is written afterwards.
  auto edit = st.backend->edit_program_headers_hook;
  if (edit != nullptr && !edit(st.z, st.job)) return false;
  // Checked once everything is placed, so it also covers sections outside the segments.
  if (out->next_file_position > UINT32_MAX) {
    zob_set_error(zob_err_too_big);
    return false;
  }
  return zob_seek(st.z, st.ops->ehdr_bytes, SEEK_SET) == 0 &&
         st.ops->put_program_headers(st.z, info->program_headers,
                                     static_cast<uint32_t>(allocated)) == 0;
}

}  // namespace

// Tells whether a section lies in a segment by file range and, on request, by memory range. With
// strict set, the section must start before the segment's end, so an empty section exactly at the
// end is refused.
bool _zob_elf_section_in_segment(const zob_elf_section_header *h, const zob_elf_program_header *p,
                                 bool check_addresses, bool strict) {
  uint64_t size = size_in(h, p);
  if (is_tls(h)) {
    if (p->p_type != PT_TLS && p->p_type != PT_RELRO && p->p_type != PT_LOAD) return false;
  } else if (p->p_type == PT_TLS || p->p_type == PT_PHDR) {
    return false;
  }
  if (!is_nobits(h)) {
    if (h->sh_offset < p->p_offset) return false;
    // Working with distances avoids overflowing sums. In a segment at 0x1000 with 0x200 file
    // bytes, an empty section at 0x1200 passes, but strict refuses it since 0x200 exceeds 0x1ff.
    uint64_t into = h->sh_offset - p->p_offset;
    if (strict && (p->p_filesz == 0 || into > p->p_filesz - 1)) return false;
    if (into > p->p_filesz || size > p->p_filesz - into) return false;
  }
  if (check_addresses && is_alloc(h)) {
    if (h->sh_addr < p->p_vaddr) return false;
    uint64_t into = h->sh_addr - p->p_vaddr;
    if (strict && (p->p_memsz == 0 || into > p->p_memsz - 1)) return false;
    if (into > p->p_memsz || size > p->p_memsz - into) return false;
  }
  // An empty section on the border of a nonempty PT_DYNAMIC segment belongs to a neighbour, so it
  // must lie strictly inside to count.
  if (p->p_type == PT_DYNAMIC && h->sh_size == 0 && p->p_memsz != 0) {
    bool inside_file = is_nobits(h) || (h->sh_offset > p->p_offset &&
                                        h->sh_offset - p->p_offset < p->p_filesz);
    bool inside_memory = !is_alloc(h) || (h->sh_addr > p->p_vaddr &&
                                          h->sh_addr - p->p_vaddr < p->p_memsz);
    if (!inside_file || !inside_memory) return false;
  }
  return true;
}

// The job may be null, as when a file is copied rather than linked; the segment plan is then built
// on the way. The relocatable path always returns true.
bool _zob_elf_assign_file_positions(zob *z, zob_link_job *job) {
  if (is_relocatable(z)) {
    pack_relocatable(z);
    return true;
  }
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  placer st{};
  st.z = z;
  st.job = job;
  st.info = zob_elf_info(z);
  st.backend = backend;
  st.ops = backend->class_ops;
  st.paged = (z->flags & D_PAGED) != 0;
  st.core = z->format == zob_format_core;
  // A page size set for the process outranks the back end's own.
  st.page = st.paged ? _zob_elf_max_page_size(z->target) : 1;
  if (st.page == 0) st.page = 1;
  return lay_out_segments(st);
}
