// The target-vector operations that put an ELF output on disk: the whole
// file at close, section contents as the caller hands them over, and the
// size of the headers in front of the first section.
#include "zob/core/zob_internal.h"
#include "zob/elf/elf_backend.h"
#include "zob/zob_link.h"

namespace {

// Compares by subtraction so that the sum cannot overflow. At offset 0xfffffff0 a size of 0x0f
// passes and 0x10 fails with zob_err_too_big.
bool fits_32_bits(uint64_t offset, uint64_t size) {
  if (offset <= UINT32_MAX && size <= UINT32_MAX - offset) return true;
  zob_set_error(zob_err_too_big);
  return false;
}

bool write_held_contents(zob *z) {
  zob_elf_file_info *info = zob_elf_info(z);
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  // Header 0 is the reserved null entry of an ELF section table.
  for (uint32_t i = 1; i < info->section_count; i++) {
    zob_elf_section_header *h = info->section_headers[i];
    // The hook runs before the header is examined, so changes it makes to the contents, type or
    // size decide what is written.
    if (backend->write_section_header_hook != nullptr)
      reinterpret_cast<void (*)(zob *, zob_elf_section_header *)>(
          backend->write_section_header_hook)(z, h);
    // SHT_NOBITS sections take no space in the file. Null contents mean there is nothing held in
    // memory to write for this header.
    if (h->contents == nullptr || h->sh_type == SHT_NOBITS || h->sh_size == 0) continue;
    if (!fits_32_bits(h->sh_offset, h->sh_size)) return false;
    if (zob_seek(z, static_cast<int64_t>(h->sh_offset), SEEK_SET) != 0 ||
        zob_write(h->contents, static_cast<int64_t>(h->sh_size), z) !=
            static_cast<int64_t>(h->sh_size))
      return false;
  }
  return true;
}

}  // namespace

// The order matters: relocations are produced before their sections are placed, and both come
// before the held contents go out. The headers follow the hook that may still change them.
bool _zob_elf_write_file(zob *z) {
  zob_elf_file_info *info = zob_elf_info(z);
  if (info == nullptr || info->output == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // Skipped when the output has already been started, for example by an earlier
  // _zob_elf_put_section_bytes.
  if (!z->output_started && !_zob_elf_lay_out_sections(z, nullptr)) return false;

  bool failed = false;
  // The callback reports trouble through this flag, which is why it is read after the walk over
  // the sections.
  zob_map_over_sections(z, zob_elf_backend(z)->class_ops->put_section_relocs, &failed);
  if (failed) return false;
  _zob_elf_place_reloc_sections(z);
  if (!fits_32_bits(info->output->next_file_position, 0) || !write_held_contents(z)) return false;

  zob_elf_strpool *pool = zob_elf_section_name_pool(z);
  if (pool != nullptr &&
      (zob_seek(z, static_cast<int64_t>(info->shstrtab_hdr.sh_offset), SEEK_SET) != 0 ||
       !_zob_elf_strpool_write(z, pool)))
    return false;

  auto after = zob_elf_backend(z)->after_write_hook;
  if (after != nullptr) after(z, info->output->made_by_linker);
  if (!zob_elf_backend(z)->class_ops->put_headers(z)) return false;
  // Runs last, when the contents and the headers have been written.
  if (info->output->build_id_hook != nullptr)
    return reinterpret_cast<bool (*)(zob *)>(info->output->build_id_hook)(z);
  return true;
}

bool _zob_elf_write_core_file(zob *z) { return _zob_elf_write_file(z); }

bool _zob_elf_put_section_bytes(zob *z, zob_section *section, const void *data, int64_t offset,
                                uint64_t count) {
  // Comes before the empty-count exit, so even a zero-byte write fixes the layout if the output
  // has not been started.
  if (!z->output_started && !_zob_elf_lay_out_sections(z, nullptr)) return false;
  if (count == 0) return true;
  const zob_elf_section_info *d = zob_elf_section_data(section);
  if (d == nullptr || offset < 0) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  // `offset` counts from the start of the section, so the layout must have set sh_offset by now.
  uint64_t at = d->this_hdr.sh_offset;
  if (at > UINT64_MAX - static_cast<uint64_t>(offset)) {
    zob_set_error(zob_err_too_big);
    return false;
  }
  at += static_cast<uint64_t>(offset);
  if (!fits_32_bits(at, count)) return false;
  return zob_seek(z, static_cast<int64_t>(at), SEEK_SET) == 0 &&
         zob_write(data, static_cast<int64_t>(count), z) == static_cast<int64_t>(count);
}

// Without a job, or for a relocatable output, the answer is the ELF header alone. Otherwise the
// program headers are added: in 64-bit ELF three segments give 64 + 3 * 56 = 232 bytes.
int _zob_elf_header_bytes(zob *z, zob_link_job *job) {
  const zob_elf_class_ops *ops = zob_elf_backend(z)->class_ops;
  uint64_t bytes = ops->ehdr_bytes;
  zob_elf_file_info *info = zob_elf_info(z);
  if (job != nullptr && !job->relocatable && info != nullptr && info->output != nullptr) {
    zob_elf_output_info *out = info->output;
    uint64_t phdrs = out->program_header_bytes;
    // UINT64_MAX marks a size not worked out yet. The result is stored, so later calls give the
    // same answer even if the segment plan has changed.
    if (phdrs == UINT64_MAX) {
      uint64_t nodes = 0;
      for (zob_elf_segment_plan *m = zob_elf_segment_plan_of(z); m != nullptr; m = m->next)
        nodes++;
      phdrs = nodes != 0 ? nodes * ops->phdr_bytes : get_program_header_size(z, job);
      out->program_header_bytes = phdrs;
    }
    bytes += phdrs;
  }
  return bytes > INT32_MAX ? INT32_MAX : static_cast<int>(bytes);
}
