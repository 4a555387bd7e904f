// Recognition of 32-bit ELF objects, executables and shared objects: the
// file header, the section and program headers, the sections made from
// them, and the links between sections.  Also the reader of an ELF image
// that lives in another address space.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "zob/elf/elf_backend.h"

namespace {

// Machines whose files may link a section to the two reserved indexes
// 0xff00 and 0xff01.
bool reserved_links_allowed(uint32_t machine) {
  // The caller passes the back end's machine value, not the one in the file's header.
  switch (machine) {
    case 2: case 3: case 6: case 11: case 18: case 43: case 62:
      return true;
    default:
      return false;
  }
}

// Lets a check set the error and return null in one statement.
const zob_target *wrong_format() {
  zob_set_error(zob_err_wrong_format);
  return nullptr;
}

// Checks the magic bytes, then version 1 and the 32-bit class. The byte order mark, 1 for little
// and 2 for big, must agree with the target, since the headers are decoded in the target's order
// afterwards.
bool identification_ok(const zob_target *target, const uint8_t *ident) {
  if (ident[0] != 0x7f || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') return false;
  if (ident[6] != 1 || ident[4] != 1) return false;
  if (ident[5] == 1) return target->header_byte_order == zob_endian_little;
  if (ident[5] == 2) return target->header_byte_order == zob_endian_big;
  return false;
}

// zob_seek takes a signed offset, so larger values are refused before the cast could turn them
// negative.
bool seek_to(zob *z, uint64_t offset) {
  return offset <= static_cast<uint64_t>(INT64_MAX) &&
         zob_seek(z, static_cast<int64_t>(offset), SEEK_SET) == 0;
}

// A short read counts as failure, the same as an error.
bool read_exact(zob *z, void *buffer, uint64_t length) {
  return zob_read(buffer, static_cast<int64_t>(length), z) == static_cast<int64_t>(length);
}

// Section headers read at a time.
constexpr uint64_t HEADER_BATCH = 32;

// Division works for any alignment, not just powers of two: 0x1234 with 0x1000 gives 0x1000. Zero
// means no alignment and leaves the value alone.
uint64_t round_down(uint64_t value, uint64_t align) { return align != 0 ? value / align * align : value; }

}  // namespace

// Returns the target on a match and null with an error set otherwise. The checks run from cheap to
// costly: identification, file header, section headers, program headers, and then the sections
// built from them. Later steps index the tables with values that earlier ones have bounded, so the
// order matters.
const zob_target *zob_elf32_recognise_object(zob *z) {
  const zob_target *target = z->target;
  const zob_elf_backend_info *backend = zob_elf_backend(target);
  uint8_t bytes[ELF32_EHDR_SIZE];
  if (!read_exact(z, bytes, sizeof bytes)) {
    // A real I/O error is passed on as it is; a file too short for the header is just not of this
    // format.
    if (zob_get_error() == zob_err_syscall) return nullptr;
    return wrong_format();
  }
  if (!identification_ok(target, bytes)) return wrong_format();
  // The file's ELF data must exist before the header can be stored in it, and the identification
  // is tested first so that other files do not get that far.
  if (!target->make_empty[zob_format_object](z)) return nullptr;

  zob_elf_file_info *info = zob_elf_info(z);
  zob_elf_file_header *header = &info->header;
  _zob_elf32_load_file_header(z, bytes, header);

  // An object without section headers has nothing to offer, while an executable may lack them. A
  // zero e_shnum passes with a non-zero e_shoff because the true count may then sit in the first
  // section header.
  if (header->e_type == ELF_ET_CORE || (header->e_shoff == 0 && header->e_type == ELF_ET_REL) ||
      (header->e_shentsize != ELF32_SHDR_SIZE && header->e_shnum != 0) ||
      (header->e_shoff == 0 && header->e_shnum != 0) || backend->class_ops->address_bits != 32)
    return wrong_format();

  // A back end whose own machine value is 0 accepts any machine; the alternatives count only when
  // they are set.
  bool machine_ok = header->e_machine == backend->e_machine_value ||
                    (backend->alt_machine_1 != 0 && header->e_machine == backend->alt_machine_1) ||
                    (backend->alt_machine_2 != 0 && header->e_machine == backend->alt_machine_2) ||
                    backend->e_machine_value == 0;
  if (!machine_ok) return wrong_format();

  if (header->e_type == ELF_ET_EXEC) z->flags |= EXEC_P;
  if (header->e_type == ELF_ET_DYN) z->flags |= DYNAMIC;
  // Provisional: the section loop below clears the flag again when a section's address and file
  // offset do not fit paging.
  if (header->e_phnum != 0) z->flags |= D_PAGED;

  zob_error_code before = zob_get_error();
  if (!zob_default_set_arch_mach(z, static_cast<int>(backend->arch_id), 0)) {
    if (backend->e_machine_value != 0) return nullptr;
    // The generic vectors go on with no architecture, and with the code
    // that was set before, so that a later rejection still reads as one.
    zob_set_error(before);
  } else if (backend->e_machine_value != 0 && backend->os_abi_value != 0 &&
             backend->os_abi_value != header->e_ident[7]) {
    return wrong_format();
  }

  zob_elf_section_header first{};
  uint64_t count = header->e_shnum;
  if (header->e_shoff != 0) {
    uint8_t raw[ELF32_SHDR_SIZE];
    if (!seek_to(z, header->e_shoff) || !read_exact(z, raw, sizeof raw)) return nullptr;
    _zob_elf32_load_section_header(z, raw, &first);
    // Counts too large for the file header live in section header 0: the section count in sh_size,
    // the name table's index in sh_link and the program header count in sh_info. A zero e_shnum
    // with an sh_size of 70000 therefore means 70000 headers.
    if (header->e_shnum == 0) {
      count = first.sh_size;
      if (count == 0 || count > ELF_SHN_BAD) return wrong_format();
      header->e_shnum = static_cast<uint32_t>(count);
    }
    if (header->e_shstrndx == 0xffff) header->e_shstrndx = first.sh_link;
    if (header->e_phnum == 0xffff && first.sh_info != 0) header->e_phnum = first.sh_info;

    if (count != 1) {
      if (count > 53687091) return wrong_format();
      uint64_t last = header->e_shoff + (count - 1) * ELF32_SHDR_SIZE;
      // Catches an offset sum that wrapped around.
      if (last <= header->e_shoff) return wrong_format();
      // Reading the last header first shows that the file reaches that far, so a false count fails
      // before arrays of that size are allocated. The seek after it returns to header 1, where the
      // batch loop starts reading.
      if (!seek_to(z, last) || !read_exact(z, raw, sizeof raw)) return nullptr;
      if (!seek_to(z, header->e_shoff + ELF32_SHDR_SIZE)) return nullptr;
    }
  }

  if (count != 0) {
    auto *headers = static_cast<zob_elf_section_header *>(
        zob_alloc_zeroed_array(z, count, sizeof(zob_elf_section_header)));
    // This array is not zeroed, so the pointers are filled in before anything can return with the
    // table half set.
    info->section_headers = static_cast<zob_elf_section_header **>(
        zob_alloc_array(z, count, sizeof(zob_elf_section_header *)));
    if (headers == nullptr || info->section_headers == nullptr) return nullptr;
    info->section_count = static_cast<uint32_t>(count);
    for (uint64_t i = 0; i < count; i++) info->section_headers[i] = &headers[i];
    headers[0] = first;
    // The headers are read a batch at a time; a short read fails at the
    // first header it does not hold, as reading them one by one would.
    uint8_t batch[ELF32_SHDR_SIZE * HEADER_BATCH];
    uint64_t batch_first = 1;  // the header at the start of the batch
    uint64_t batch_count = 0;  // whole headers in it
    bool batch_short = false;  // nothing follows them
    for (uint64_t i = 1; i < count; i++) {
      // The batch is used up. For 70 headers the reads start at 1, 33 and 65 and ask for 32, 32
      // and 5 headers.
      if (i == batch_first + batch_count) {
        if (batch_short) return nullptr;
        uint64_t want = std::min<uint64_t>(count - i, HEADER_BATCH) * ELF32_SHDR_SIZE;
        int64_t got = zob_read(batch, static_cast<int64_t>(want), z);
        batch_first = i;
        // A partial header at the end is dropped: 100 bytes hold two whole 40-byte headers, and
        // asking for the third one then fails through batch_short.
        batch_count = got > 0 ? static_cast<uint64_t>(got) / ELF32_SHDR_SIZE : 0;
        batch_short = got != static_cast<int64_t>(want);
        if (batch_count == 0) return nullptr;
      }
      const uint8_t *raw = batch + (i - batch_first) * ELF32_SHDR_SIZE;
      zob_elf_section_header *h = &headers[i];
      _zob_elf32_load_section_header(z, raw, h);
      // Links are checked here, so later code can use sh_link as an index; the two reserved values
      // still lie outside the table when they are let through.
      if (h->sh_link >= count &&
          !(reserved_links_allowed(backend->e_machine_value) &&
            (h->sh_link == 0xff00 || h->sh_link == 0xff01)))
        return wrong_format();
      // For these headers sh_info is a section index as well, so it gets the same bound.
      if (((h->sh_flags & SHF_INFO_LINK) != 0 || h->sh_type == SHT_REL ||
           h->sh_type == SHT_RELA) &&
          h->sh_info >= count)
        return wrong_format();
      // A page can be mapped straight from the file only if address and offset agree modulo the
      // page size. With 0x1000 pages, address 0x8049010 fits offset 0x1010 but not 0x1020.
      if ((h->sh_flags & SHF_ALLOC) != 0 && h->sh_size != 0 && h->sh_type != SHT_NOBITS &&
          (h->sh_addr - h->sh_offset) % backend->page_size_min != 0)
        z->flags &= ~D_PAGED;
    }
  }

  bool corrupt_name_table = false;
  // A bad name table index does not reject the file: it is zeroed, so no later lookup uses it.
  // Without any section headers, though, a non-zero index is a contradiction and does.
  if (count != 0 && header->e_shstrndx >= count) {
    header->e_shstrndx = 0;
    corrupt_name_table = true;
    _zob_error_handler("warning: %s has a corrupt string table index - ignoring", z->filename);
  } else if (count == 0 && header->e_shstrndx != 0) {
    return wrong_format();
  }

  if (header->e_phnum != 0) {
    uint64_t length = uint64_t{header->e_phnum} * ELF32_PHDR_SIZE;
    // The table is compared with the file's size before memory is taken for it, so a false count
    // cannot ask for more than the file could fill.
    if (!_zob_elf_fits_in_file(z, header->e_phoff, length)) {
      zob_set_error(zob_err_truncated);
      return nullptr;
    }
    info->program_headers = static_cast<zob_elf_program_header *>(
        zob_alloc_array(z, header->e_phnum, sizeof(zob_elf_program_header)));
    if (info->program_headers == nullptr || !seek_to(z, header->e_phoff)) return nullptr;
    for (uint32_t i = 0; i < header->e_phnum; i++) {
      uint8_t raw[ELF32_PHDR_SIZE];
      if (!read_exact(z, raw, sizeof raw)) return nullptr;
      _zob_elf32_load_program_header(z, raw, &info->program_headers[i]);
    }
  }

  // With a corrupt name table the sections are still made, without names.
  if ((header->e_shstrndx != 0 || corrupt_name_table) && header->e_shoff != 0) {
    if (!_zob_elf_list_table_headers(z)) return nullptr;
    // Header 0 is reserved and gets no section. All sections have to be built before the linking
    // step, which follows header indexes to the sections made from them.
    for (uint32_t i = 1; i < info->section_count; i++)
      if (!zob_elf_build_section_for_header(z, i)) return nullptr;
    if (!_zob_elf_link_sections(z)) return wrong_format();
  }

  // Runs after the sections exist, so the hook can inspect them before it accepts the file.
  if (backend->recognise_hook != nullptr && !backend->recognise_hook(z)) return wrong_format();
  z->start_address = header->e_entry;

  // Relocations for a debugging section are marked as debugging too. This waits for a pass of its
  // own because a relocation section may come before its target in the file.
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    const zob_elf_section_header &own = zob_elf_section_data(s)->this_hdr;
    if ((own.sh_type != SHT_REL && own.sh_type != SHT_RELA) || own.sh_info == 0) continue;
    zob_section *target_section = zob_elf_section_by_index(z, own.sh_info);
    if (target_section != nullptr && (target_section->flags & SEC_DEBUGGING) != 0)
      s->flags |= SEC_DEBUGGING;
  }
  return target;
}

// Resolves link-order partners first and group membership second. A bad link or member is reported
// and turns the result false, but the walk goes on, so one call reports all of them.
bool _zob_elf_link_sections(zob *z) {
  zob_elf_file_info *info = zob_elf_info(z);
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  bool result = true;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    zob_elf_section_info *data = zob_elf_section_data(s);
    if ((data->this_hdr.sh_flags & SHF_LINK_ORDER) == 0) continue;
    uint32_t link = data->this_hdr.sh_link;
    // A missing link draws a warning alone and does not make the result false.
    if (link == 0) {
      backend->link_order_error_reporter("%B: warning: sh_link not set for section `%A'", z, s);
    } else if (link < info->section_count && info->section_headers[link]->section != nullptr) {
      data->linked_to = info->section_headers[link]->section;
    } else {
      // The %B and %A arguments come first, whatever the order in the text.
      _zob_error_handler("%B: sh_link [%d] in section `%A' is incorrect", z, s,
                         static_cast<int>(link));
      data->linked_to = nullptr;
      result = false;
    }
  }

  if (info->group_count == 0 || info->group_count == UINT32_MAX) return result;
  for (uint32_t g = 0; g < info->group_count; g++) {
    zob_elf_section_header *group = info->group_headers[g];
    zob_section *group_section = group->section;
    const zob_elf_group_slot *slots = info->group_slots[g];
    uint64_t entries = info->group_entries[g];
    // Slot 0 is skipped because a group's first word holds its flags; the members start at 1.
    for (uint64_t n = 1; n < entries; n++) {
      zob_elf_section_header *member = slots[n].member;
      if (member->section != nullptr) {
        zob_elf_section_data(member->section)->group_section = group_section;
      } else if (member->sh_type == SHT_REL || member->sh_type == SHT_RELA) {
        // A relocation header without a section of its own stays out of the group's size. A group
        // of flags, one section and its relocations goes from 12 bytes to 8.
        if (group_section != nullptr && group_section->size >= 4) group_section->size -= 4;
      } else {
        const char *name = "";
        if (member->sh_name != 0 && info->header.e_shstrndx != 0) {
          // The name is wanted for the message alone, so a failed lookup falls back to an empty
          // string.
          name = zob_elf_string_at(z, info->header.e_shstrndx, member->sh_name);
          if (name == nullptr) name = "";
        }
        _zob_error_handler("%B: unknown [%d] section `%s' in group [%s]", z,
                           static_cast<int>(member->sh_type), name,
                           group_section != nullptr ? group_section->name : "");
        result = false;
      }
    }
  }
  return result;
}

// Rebuilds a file image from mapped segments: reads the header and program headers, works out size
// and load base, copies the loadable segments to their file offsets, and wraps the buffer in a
// read-only descriptor. The callback returns 0 or an errno value. On failure the result is null
// and *load_base is not written.
zob *zob_elf32_file_from_memory(zob *templ, uint64_t header_address, uint64_t *load_base,
                                int (*read)(uint64_t address, void *buffer, uint64_t length)) {
  auto callback_failed = [](int err) {
    errno = err;
    zob_set_error(zob_err_syscall);
    return nullptr;
  };
  uint8_t bytes[ELF32_EHDR_SIZE];
  if (int err = read(header_address, bytes, sizeof bytes); err != 0) return callback_failed(err);
  if (!identification_ok(templ->target, bytes)) {
    zob_set_error(zob_err_wrong_format);
    return nullptr;
  }
  zob_elf_file_header header;
  _zob_elf32_load_file_header(templ, bytes, &header);
  // Segments are the sole guide to what is in memory, so an image without program headers cannot
  // be rebuilt.
  if (header.e_phentsize != ELF32_PHDR_SIZE || header.e_phnum == 0) {
    zob_set_error(zob_err_wrong_format);
    return nullptr;
  }

  uint64_t phnum = header.e_phnum;
  auto *raw = static_cast<uint8_t *>(std::malloc(phnum * ELF32_PHDR_SIZE));
  auto *phdrs =
      static_cast<zob_elf_program_header *>(std::malloc(phnum * sizeof(zob_elf_program_header)));
  if (raw == nullptr || phdrs == nullptr) {
    std::free(raw);
    std::free(phdrs);
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  // The table is read relative to the header, which takes it to be mapped at the same distance as
  // in the file.
  if (int err = read(header_address + header.e_phoff, raw, phnum * ELF32_PHDR_SIZE); err != 0) {
    std::free(raw);
    std::free(phdrs);
    return callback_failed(err);
  }

  int64_t contents_size = 0;
  uint64_t base = header_address;
  bool base_fixed = false;
  const zob_elf_program_header *last_load = nullptr;
  for (uint64_t i = 0; i < phnum; i++) {
    zob_elf_program_header &p = phdrs[i];
    _zob_elf32_load_program_header(templ, raw + i * ELF32_PHDR_SIZE, &p);
    if (p.p_type != PT_LOAD) continue;
    uint64_t align = p.p_align;
    // Rounds the segment's end up to its alignment: offset 0x1000 with 0x234 bytes and alignment
    // 0x1000 ends at 0x2000. The largest such end tells how far whole pages reach.
    uint64_t end = round_down(p.p_offset + p.p_filesz + (align != 0 ? align - 1 : 0), align);
    if (static_cast<int64_t>(static_cast<int32_t>(end)) > contents_size)
      contents_size = static_cast<int32_t>(end);
    // The first segment that covers the start of the file fixes the base, the difference between
    // run-time and linked addresses. A header at 0x40000000 with a p_vaddr of 0x8048000 gives
    // 0x37fb8000. If no segment qualifies, the header's address stays the base.
    if (!base_fixed && round_down(p.p_offset, align) == 0) {
      base = header_address - round_down(p.p_vaddr, align);
      base_fixed = true;
    }
    last_load = &p;
  }
  std::free(raw);
  if (last_load == nullptr) {
    std::free(phdrs);
    zob_set_error(zob_err_wrong_format);
    return nullptr;
  }

  // The image ends with the last loadable segment's file bytes. It grows to take in the section
  // header table when that lies in the rest of the mapped pages: with a size of 0x1234 and pages
  // up to 0x2000, a table ending at 0x1800 makes it 0x1800.
  uint64_t size = last_load->p_offset + last_load->p_filesz;
  uint64_t table_end = header.e_shoff + uint64_t{header.e_shnum} * header.e_shentsize;
  if (contents_size > 0 && static_cast<uint64_t>(contents_size) > size &&
      table_end <= static_cast<uint64_t>(contents_size) && table_end > size)
    size = table_end;

  // A memory stream's buffer is its size rounded up to 128, the tail zero.
  auto *contents = static_cast<uint8_t *>(std::calloc((size + 127) / 128 * 128 + 128, 1));
  if (contents == nullptr) {
    std::free(phdrs);
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  for (uint64_t i = 0; i < phnum; i++) {
    const zob_elf_program_header &p = phdrs[i];
    if (p.p_type != PT_LOAD) continue;
    uint64_t align = p.p_align;
    // Whole pages are read, so bytes of the file next to the segment come along; the end is cut
    // back to the image size to stay inside the buffer.
    uint64_t start = round_down(p.p_offset, align);
    uint64_t end = round_down(p.p_offset + p.p_filesz + (align != 0 ? align - 1 : 0), align);
    if (end > size) end = size;
    if (end <= start) continue;
    if (int err = read(round_down(base + p.p_vaddr, align), contents + start, end - start);
        err != 0) {
      std::free(contents);
      std::free(phdrs);
      return callback_failed(err);
    }
  }
  std::free(phdrs);

  // Written after the segments, so the header is present even if none of them covers offset 0. The
  // 128 extra bytes in the buffer leave room for it in a very small image.
  std::memcpy(contents, bytes, sizeof bytes);
  if (table_end > size) {
    // The copy's header loses the section headers it cannot reach.
    templ->target->header_put32(0, contents + 32);
    // Offset 32 held e_shoff, and 48 and 50 hold e_shnum and e_shstrndx. All three go together,
    // because recognition rejects a section count or name index without a table.
    templ->target->header_put16(0, contents + 48);
    templ->target->header_put16(0, contents + 50);
  }

  zob *z = _zob_new_descriptor();
  auto *buffer = z != nullptr ? static_cast<zob_memory_buffer *>(std::malloc(sizeof(zob_memory_buffer)))
                              : nullptr;
  if (z == nullptr || buffer == nullptr) {
    // The buffer is not attached to the descriptor yet, so the contents are freed separately.
    if (z != nullptr) _zob_delete(z);
    std::free(contents);
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  // The logical size, not the larger allocation, so the padding is not part of the file.
  buffer->size = size;
  buffer->data = contents;
  buffer->allocated = 0;
  z->filename = "<in-memory>";
  z->target = templ->target;
  z->flags |= ZOB_MEMORY_BACKED;
  z->io = &zob_io_memory;
  // From here on the descriptor holds the buffer and the contents; this function no longer frees
  // them.
  z->stream = buffer;
  z->direction = zob_dir_read;
  z->origin = 0;
  // There is no file to ask for a time, so the moment of the copy stands in and is marked as
  // known.
  z->mod_time = static_cast<int64_t>(std::time(nullptr));
  z->mod_time_known = true;
  if (load_base != nullptr) *load_base = base;
  return z;
}
