// What the NaCl i386 target does beside plain i386 ELF: code segments are
// padded to whole pages with code fill, and the file header moves into the
// first read-only data segment.
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/elf_backend.h"
#include "zob/zob_link.h"

namespace {

// Reshapes the segment plan of a NaCl i386 output, then its program headers and padding.
// nacl_edit_segment_map adds a fill section to code segments that end off a page, gives the file
// header to the first later read-only data segment with room, and moves the leading code segment
// behind the last load segment. nacl_edit_program_headers then brings a lower-addressed load
// segment to the front, changing the plan and the header array alike. nacl_after_write finds the
// fill sections again and writes their bytes. A user's own plan is left alone by both editing
// steps.
constexpr uint64_t PT_LOAD = 1, PF_X = 1;
constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint64_t SHF_ALLOC = 0x2, SHF_EXECINSTR = 0x4;

bool is_load(const zob_elf_segment_plan *m) { return m->p_type == PT_LOAD; }

// Explicit flags win. Without them a single code section makes the whole segment executable.
bool executable(const zob_elf_segment_plan *m) {
  if (m->p_flags_valid) return (m->p_flags & PF_X) != 0;
  for (uint32_t i = 0; i < m->section_count; i++)
    if ((m->sections[i]->flags & SEC_CODE) != 0) return true;
  return false;
}

// The headers go in front of the first section within its page, so its lma must leave them enough
// room: with page 0x10000, lma 0x10100 leaves 0x100 bytes. Every section must be read-only and
// free of code, because the headers share the segment's mapping.
bool takes_headers(const zob_elf_segment_plan *m, uint64_t page, uint64_t header_size) {
  if (m->section_count == 0 || m->sections[0]->lma % page < header_size) return false;
  for (uint32_t i = 0; i < m->section_count; i++) {
    uint32_t flags = m->sections[i]->flags;
    if ((flags & SEC_READONLY) == 0 || (flags & SEC_CODE) != 0) return false;
  }
  return true;
}

// The layout-only section that fills the code segment's last page.
zob_section *make_fill(zob *z, const zob_section *last, uint64_t page) {
  // Zeroed memory matters here: `owner` stays null, and that is how nacl_after_write recognises a
  // fill section.
  auto *fill = static_cast<zob_section *>(zob_alloc_zeroed(z, sizeof(zob_section)));
  auto *data = static_cast<zob_elf_section_info *>(zob_alloc_zeroed(z, sizeof(zob_elf_section_info)));
  if (fill == nullptr || data == nullptr) return nullptr;
  uint64_t end = last->vma + last->size;
  fill->name = "";
  fill->vma = end;
  fill->lma = last->lma + last->size;
  // Relies on the end being off a page boundary, which pad_code_segment has checked. With page
  // 0x10000, end 0x20400 gives 0xfc00; an aligned end would give a whole extra page.
  fill->size = page - end % page;
  fill->flags = SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_CODE | SEC_MADE_BY_LINKER;
  fill->backend_data = data;
  data->this_hdr.sh_type = SHT_PROGBITS;
  data->this_hdr.sh_flags = SHF_ALLOC | SHF_EXECINSTR;
  data->this_hdr.sh_addr = fill->vma;
  data->this_hdr.sh_size = fill->size;
  data->this_hdr.section = fill;
  return fill;
}

// `*place` with the fill appended when its code ends off a page boundary.
bool pad_code_segment(zob *z, zob_elf_segment_plan **place, uint64_t page) {
  zob_elf_segment_plan *m = *place;
  // Segments that need no padding count as success; false is kept for a failed allocation.
  if (!executable(m) || m->section_count == 0 || m->sections[0]->vma % page != 0) return true;
  const zob_section *last = m->sections[m->section_count - 1];
  if ((last->vma + last->size) % page == 0) return true;
  // A size fixed beforehand would not cover the fill about to be added.
  if (m->p_size_valid) _zob_assert_fail("zob/elf-nacl", 138);
  zob_section *fill = make_fill(z, last, page);
  zob_elf_segment_plan *bigger = _zob_elf_new_segment_plan(z, m->section_count + 1);
  if (fill == nullptr || bigger == nullptr) return false;
  // The plan record already has room for one section pointer, so three sections mean the record
  // plus two pointers. The copy takes `next` along, so storing the new node in `*place` is enough
  // to replace the old one.
  std::memcpy(static_cast<void *>(bigger), m,
              sizeof(zob_elf_segment_plan) + (m->section_count - 1) * sizeof(zob_section *));
  bigger->sections[bigger->section_count++] = fill;
  *place = bigger;
  return true;
}

// Without a job the size is counted from the plan, one program header for each node. For 32-bit
// ELF and five nodes that is 52 + 5 * 32 = 212 bytes.
uint64_t headers_size(zob *z, zob_link_job *job) {
  if (job != nullptr) return static_cast<uint64_t>(z->target->headers_size(z, job));
  const zob_elf_class_ops *ops = zob_elf_backend(z)->class_ops;
  uint64_t nodes = 0;
  for (zob_elf_segment_plan *m = zob_elf_segment_plan_of(z); m != nullptr; m = m->next) nodes++;
  return ops->ehdr_bytes + nodes * ops->phdr_bytes;
}

zob_elf_segment_plan **plan_head(zob *z) {
  return reinterpret_cast<zob_elf_segment_plan **>(&zob_elf_info(z)->output->segment_plan);
}

}  // namespace

bool nacl_edit_segment_map(zob *z, zob_link_job *job) {
  if (job != nullptr && job->user_segment_plan) return true;
  if (zob_elf_info(z) == nullptr || zob_elf_info(z)->output == nullptr) return true;
  uint64_t page = zob_elf_backend(z)->page_size_min;
  // A zero page size would make the remainders taken below divide by zero.
  if (page == 0) return true;
  uint64_t header_size = headers_size(z, job);
  // These hold addresses of links, not nodes, so a node can be swapped or unlinked without
  // searching for its predecessor.
  zob_elf_segment_plan **first = nullptr, **last = nullptr;
  bool first_seen = false, moved = false;
  for (zob_elf_segment_plan **m = plan_head(z); *m != nullptr; m = &(*m)->next) {
    if (!is_load(*m)) continue;
    if (!pad_code_segment(z, m, page)) return false;
    // Only the very first load segment can become `first`. If it is not code, `first` stays null
    // and the headers stay where they are.
    if (!first_seen) {
      first_seen = true;
      if (executable(*m)) first = m;
    } else if (first != nullptr && !moved && takes_headers(*m, page, header_size)) {
      // The earlier load segments give up the headers before the new holder takes them, so that
      // they are not claimed twice.
      for (zob_elf_segment_plan *p = *first; p != *m; p = p->next)
        if (is_load(p)) p->includes_filehdr = p->includes_phdrs = false;
      (*m)->includes_filehdr = (*m)->includes_phdrs = true;
      moved = true;
    }
    last = m;
  }
  // Load segments code, rodata, data become rodata, data, code, which puts the new header holder
  // ahead of the code.
  if (moved && first != nullptr && last != nullptr && *first != *last) {
    zob_elf_segment_plan *node = *first;
    zob_elf_segment_plan *after = *last;
    *first = node->next;  // `last` may have been `&node->next`: `after` is kept
    node->next = after->next;
    after->next = node;
  }
  return true;
}

// Expects the header array to match the plan node for node, since the position in the list serves
// as the index into the array.
bool nacl_edit_program_headers(zob *z, zob_link_job *job) {
  if (job != nullptr && job->user_segment_plan) return true;
  zob_elf_file_info *info = zob_elf_info(z);
  if (info == nullptr || info->program_headers == nullptr) return true;
  zob_elf_program_header *headers = info->program_headers;
  zob_elf_segment_plan **head_place = nullptr;
  uint32_t head_number = 0, number = 0;
  zob_elf_segment_plan **m = plan_head(z);
  for (; *m != nullptr; m = &(*m)->next, number++)
    if (is_load(*m) && (*m)->includes_filehdr) {
      head_place = m;
      head_number = number;
      break;
    }
  if (head_place == nullptr) return true;
  uint64_t address = headers[head_number].p_vaddr;
  zob_elf_segment_plan **later = &(*head_place)->next;
  uint32_t later_number = head_number + 1;
  // ELF wants load entries in ascending address order, so the first later one with a lower address
  // has to go in front.
  for (; *later != nullptr; later = &(*later)->next, later_number++)
    if (is_load(*later) && headers[later_number].p_vaddr < address) break;
  if (*later == nullptr) return true;

  // The node is unlinked before it is put back in, which also works when it directly follows the
  // header segment.
  zob_elf_segment_plan *node = *later;
  *later = node->next;
  node->next = *head_place;
  *head_place = node;
  zob_elf_program_header moved = headers[later_number];
  // The same move as on the list. With the header segment at 2 and the lower one at 4, entries 2
  // and 3 shift to 3 and 4, and the saved entry lands at 2. The ranges overlap, hence memmove.
  std::memmove(&headers[head_number + 1], &headers[head_number],
               (later_number - head_number) * sizeof(zob_elf_program_header));
  headers[head_number] = moved;
  return true;
}

void nacl_after_write(zob *z, bool) {
  bool big = z->target->data_byte_order == zob_endian_big;
  for (zob_elf_segment_plan *m = zob_elf_segment_plan_of(z); m != nullptr; m = m->next) {
    // A fill is only ever appended to a segment that already has a section, so a segment with
    // fewer than two cannot hold one.
    if (!is_load(m) || m->section_count < 2) continue;
    zob_section *fill = m->sections[m->section_count - 1];
    if (fill->owner != nullptr) continue;
    if ((fill->flags & SEC_MADE_BY_LINKER) == 0) _zob_assert_fail("zob/elf-nacl", 337);
    if ((fill->flags & SEC_CODE) == 0) _zob_assert_fail("zob/elf-nacl", 338);
    if (fill->size == 0) _zob_assert_fail("zob/elf-nacl", 339);
    // The fill bytes come in a heap buffer that is freed below. An architecture without a fill
    // function counts as a failure, just like a bad seek or a short write.
    uint8_t *bytes = z->arch->fill != nullptr ? z->arch->fill(fill->size, big, true) : nullptr;
    bool ok = bytes != nullptr && zob_seek(z, fill->file_position, SEEK_SET) == 0 &&
              zob_write(bytes, static_cast<int64_t>(fill->size), z) ==
                  static_cast<int64_t>(fill->size);
    free(bytes);
    // Writing the section headers then fails.
    if (!ok) zob_elf_info(z)->header.e_shoff = ~uint64_t{0};
  }
}
