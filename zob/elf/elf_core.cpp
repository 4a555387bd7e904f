// 32-bit ELF core files: recognition from the file and program headers,
// the pseudo-sections each segment becomes, and the core queries of the
// vectors.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zob/elf/elf_backend.h"

namespace {

// More program headers than this cannot be meant.
constexpr uint64_t max_program_headers = 0x3ffffff;

// Segment types with a fixed section name. A type that is not in the table goes to the back end's
// hook under the name "proc".
struct segment_name {
  uint64_t type;
  const char *name;
};

constexpr segment_name segment_names[] = {
    {PT_NULL, "null"},
    {PT_LOAD, "load"},
    {PT_DYNAMIC, "dynamic"},
    {PT_INTERP, "interp"},
    {PT_NOTE, "note"},
    {PT_SHLIB, "shlib"},
    {PT_PHDR, "phdr"},
    {PT_EH_FRAME_HDR, "eh_frame_hdr"},
    {PT_STACK, "stack"},
    {PT_RELRO, "relro"},
};

// Returns null so that a failing check can set the error and leave the function in one statement.
const zob_target *wrong_format() {
  zob_set_error(zob_err_wrong_format);
  return nullptr;
}

// A short read counts as failure, so a buffer is used only when it was filled completely.
bool read_exact(zob *z, void *buffer, uint64_t length) {
  return zob_read(buffer, static_cast<int64_t>(length), z) == static_cast<int64_t>(length);
}

bool seek_to(zob *z, uint64_t offset) {
  // The range test must come before the cast, as an offset above INT64_MAX would turn into a
  // negative position.
  return offset <= static_cast<uint64_t>(INT64_MAX) &&
         zob_seek(z, static_cast<int64_t>(offset), SEEK_SET) == 0;
}

// Takes the ELF magic, class byte 1 for 32-bit files, and a byte order equal to that of the vector
// being tried. A little-endian core is thus refused by a big-endian vector before its header is
// converted.
bool identification_ok(const zob_target *target, const uint8_t *ident) {
  if (ident[0] != 0x7f || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') return false;
  if (ident[4] != 1) return false;
  if (ident[5] == 1) return target->data_byte_order == zob_endian_little;
  if (ident[5] == 2) return target->data_byte_order == zob_endian_big;
  return false;
}

bool backend_names_machine(const zob_elf_backend_info *backend, uint32_t machine) {
  // Zero marks an unused code and is skipped. Without that test a core whose machine is 0 would
  // match the empty slots of nearly any vector.
  return (backend->e_machine_value != 0 && backend->e_machine_value == machine) ||
         (backend->alt_machine_1 != 0 && backend->alt_machine_1 == machine) ||
         (backend->alt_machine_2 != 0 && backend->alt_machine_2 == machine);
}

// A generic vector leaves a core to the machine vector that will take it.
bool machine_vector_listed(uint32_t machine) {
  for (const zob_target *const *entry = _zob_recognition_list; *entry != nullptr; ++entry) {
    const zob_target *vector = *entry;
    // The flavour is tested first because backend_data holds an ELF back end only in ELF vectors.
    if (vector->flavour != zob_flavour_elf || vector->backend_data == nullptr) continue;
    const zob_elf_backend_info *backend = zob_elf_backend(vector);
    if (backend->class_ops->address_bits == 32 && backend_names_machine(backend, machine))
      return true;
  }
  return false;
}

// A vector takes its own code and its nonzero alternatives. One with a main code of its own
// refuses the rest; one whose main code is 0 takes a foreign machine only if no listed 32-bit ELF
// vector names it. So for machine 40 the generic vector steps back when some vector lists 40, and
// takes the core when none does.
bool machine_accepted(const zob_elf_backend_info *backend, uint32_t machine) {
  if (machine == backend->e_machine_value) return true;
  if (backend->alt_machine_1 != 0 && machine == backend->alt_machine_1) return true;
  if (backend->alt_machine_2 != 0 && machine == backend->alt_machine_2) return true;
  if (backend->e_machine_value != 0) return false;
  return !machine_vector_listed(machine);
}

// Reads and converts the program headers; null with the error set.  The
// last header is read first, so that a count the file cannot hold fails
// before anything is allocated for it.
const zob_target *read_program_headers(zob *z, zob_elf_file_header *header) {
  zob_elf_file_info *info = zob_elf_info(z);
  uint8_t raw[ELF32_PHDR_SIZE];
  // An e_phnum of 0xffff says that the real count did not fit its 16 bits and stands in sh_info of
  // the first section header. With sh_info at 70000 the count becomes 70000; with sh_info at 0 it
  // stays 0xffff.
  if (header->e_shoff != 0 && header->e_phnum == 0xffff) {
    uint8_t first_raw[ELF32_SHDR_SIZE];
    zob_elf_section_header first;
    if (!seek_to(z, header->e_shoff) || !read_exact(z, first_raw, sizeof first_raw)) return nullptr;
    _zob_elf32_load_section_header(z, first_raw, &first);
    if (first.sh_info != 0) header->e_phnum = first.sh_info;
  }
  uint64_t count = header->e_phnum;
  if (count > 1) {
    // With headers of 32 bytes, e_phoff 52 and a count of 3, the last header starts at 52 + 2 * 32
    // = 116. A sum that wraps round ends at or below e_phoff and is refused.
    uint64_t last = header->e_phoff + (count - 1) * ELF32_PHDR_SIZE;
    if (count > max_program_headers || last <= header->e_phoff) return wrong_format();
    if (!seek_to(z, last) || !read_exact(z, raw, sizeof raw)) return nullptr;
  }
  // The probe above left the position behind the last header, so the sequential reads below need
  // it set back to the first.
  if (!seek_to(z, header->e_phoff)) return wrong_format();
  // A core without program headers is accepted with program_headers left unset. The loops over
  // e_phnum then do not run, so the pointer is not followed.
  if (count == 0) return z->target;
  info->program_headers = static_cast<zob_elf_program_header *>(
      zob_alloc_array(z, count, sizeof(zob_elf_program_header)));
  if (info->program_headers == nullptr) return nullptr;
  for (uint64_t i = 0; i < count; i++) {
    if (!read_exact(z, raw, sizeof raw)) return nullptr;
    _zob_elf32_load_program_header(z, raw, &info->program_headers[i]);
  }
  return z->target;
}

// Compares the file size with the furthest end of any segment that has bytes in the file. Segments
// at 0x1000 with 0x2000 bytes and at 0x3000 with 0x500 bytes give 0x3500, so a file of 0x3200
// bytes draws the warning. It is only a warning: the core is still recognised, with what it holds.
void warn_if_truncated(zob *z, const zob_elf_file_info *info) {
  uint64_t expected = 0;
  for (uint32_t i = 0; i < info->header.e_phnum; i++) {
    const zob_elf_program_header &p = info->program_headers[i];
    if (p.p_filesz != 0 && p.p_offset + p.p_filesz > expected) expected = p.p_offset + p.p_filesz;
  }
  uint64_t actual = zob_file_size(z);
  // A size of 0 means the size is not known, so there is nothing to compare.
  if (actual != 0 && actual < expected)
    _zob_error_handler("Warning: %B is truncated: expected core file size >= %lu, found: %lu.", z,
                       static_cast<unsigned long>(expected), static_cast<unsigned long>(actual));
}

// The first snprintf only measures and the second writes. Type "load", index 2 and suffix "a" give
// "load2a", 6 characters in 7 bytes. The name is allocated on the descriptor and is not freed
// here.
char *segment_section_name(zob *z, const char *type_name, uint32_t index, const char *suffix) {
  int length = std::snprintf(nullptr, 0, "%s%u%s", type_name, index, suffix);
  auto *name = static_cast<char *>(zob_alloc(z, static_cast<uint64_t>(length) + 1));
  if (name != nullptr)
    std::snprintf(name, static_cast<size_t>(length) + 1, "%s%u%s", type_name, index, suffix);
  return name;
}

// The notes of a NOTE segment, read whole and walked.
bool walk_segment_notes(zob *z, const zob_elf_program_header *header) {
  if (header->p_filesz == 0) return true;
  // A segment the file cannot hold would only fail its read; nothing is
  // allocated for it.
  if (!_zob_elf_fits_in_file(z, header->p_offset, header->p_filesz)) return false;
  if (!seek_to(z, header->p_offset)) return false;
  // The buffer lives only for the walk and is freed on success and failure alike. Whatever the
  // walk records must therefore be copied, not pointed to inside the buffer.
  auto *bytes = static_cast<uint8_t *>(zob_alloc_heap(header->p_filesz));
  if (bytes == nullptr) return false;
  bool ok = read_exact(z, bytes, header->p_filesz) &&
            zob_elf_walk_notes(z, bytes, header->p_filesz, static_cast<int64_t>(header->p_offset));
  std::free(bytes);
  return ok;
}

// The ELF test comes first because format_data of another flavour is not an ELF record. The result
// is also null for an ELF file that has no core record.
const zob_elf_core_info *core_of(zob *z) {
  if (!zob_elf_is_elf_file(z)) return nullptr;
  return zob_elf_info(z)->core;
}

}  // namespace

// Reads from the current position without seeking, so the caller must have placed the file at the
// start of the ELF header. On success the result is the target itself; on failure it is null with
// the reason in the error state.
const zob_target *zob_elf32_recognise_core(zob *z) {
  const zob_target *target = z->target;
  const zob_elf_backend_info *backend = zob_elf_backend(target);
  uint8_t bytes[ELF32_EHDR_SIZE];
  if (!read_exact(z, bytes, sizeof bytes)) {
    // A system error is passed on as it is. A file merely too short for an ELF header is of
    // another format.
    if (zob_get_error() == zob_err_syscall) return nullptr;
    return wrong_format();
  }
  if (!identification_ok(target, bytes)) return wrong_format();
  // This makes the record that zob_elf_info returns, so it must come before the header is
  // converted. The identification is checked first so that a foreign file costs no allocation.
  if (!target->make_empty[zob_format_core](z)) return nullptr;

  zob_elf_file_info *info = zob_elf_info(z);
  zob_elf_file_header *header = &info->header;
  _zob_elf32_load_file_header(z, bytes, header);
  if (!machine_accepted(backend, header->e_machine)) return wrong_format();
  if (header->e_phoff == 0 || header->e_type != ELF_ET_CORE ||
      header->e_phentsize != ELF32_PHDR_SIZE)
    return wrong_format();

  if (read_program_headers(z, header) == nullptr) return nullptr;

  // A back end without a machine code may fail to set an architecture and still take the core. The
  // earlier error is then put back, so that the failure leaves no trace in the error state.
  zob_error_code before = zob_get_error();
  if (!zob_default_set_arch_mach(z, static_cast<int>(backend->arch_id), 0)) {
    if (backend->e_machine_value != 0) return nullptr;
    zob_set_error(before);
  }
  // The hook runs once the headers and the architecture are in place but before any section
  // exists.
  if (backend->recognise_hook != nullptr && !backend->recognise_hook(z)) return wrong_format();

  for (uint32_t i = 0; i < header->e_phnum; i++)
    if (!zob_elf_build_sections_for_segment(z, &info->program_headers[i], i)) return nullptr;

  warn_if_truncated(z, info);
  z->start_address = header->e_entry;
  return target;
}

// A type in the table gets its sections from the shared builder; any other type goes to the back
// end's hook, or to the same builder if there is none. The index becomes part of the section name
// and keeps segments of one type apart.
bool zob_elf_build_sections_for_segment(zob *z, zob_elf_program_header *header, uint32_t index) {
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  const char *type_name = nullptr;
  for (const segment_name &row : segment_names)
    if (row.type == header->p_type) type_name = row.name;
  if (type_name == nullptr) {
    auto hook = backend->section_from_segment_hook != nullptr ? backend->section_from_segment_hook
                                                              : _zob_elf_section_from_segment;
    return hook(z, header, index, "proc");
  }
  if (!_zob_elf_section_from_segment(z, header, index, type_name)) return false;
  // Only a note segment has more to do: its contents are walked after its section exists, and a
  // failed walk fails the segment.
  return header->p_type != PT_NOTE || walk_segment_notes(z, header);
}

// Makes up to two sections: one for the bytes in the file and one for the memory beyond them. A
// load segment 2 with p_filesz 0x1000 and p_memsz 0x3000 gives "load2a" of 0x1000 bytes and
// "load2b" starting 0x1000 higher. With equal sizes, or with no file bytes, a single "load2"
// results.
bool _zob_elf_section_from_segment(zob *z, zob_elf_program_header *header, uint32_t index,
                                   const char *type_name) {
  const zob_elf_program_header &p = *header;
  if (p.p_memsz == 0 && p.p_filesz == 0) return true;
  bool load = p.p_type == PT_LOAD;
  bool split = p.p_memsz > p.p_filesz;

  if (p.p_filesz != 0) {
    char *name = segment_section_name(z, type_name, index, split ? "a" : "");
    if (name == nullptr) return false;
    zob_section *section = zob_section_create_dup(z, name);
    if (section == nullptr) return false;
    section->vma = p.p_vaddr;
    section->lma = p.p_paddr;
    section->size = p.p_filesz;
    section->file_position = static_cast<int64_t>(p.p_offset);
    section->alignment_power = zob_log2(p.p_align);
    // Only load segments occupy memory in the image. Others, such as notes, get contents without
    // SEC_ALLOC or SEC_LOAD.
    uint32_t flags = SEC_CONTENTS;
    if (load) {
      flags |= SEC_ALLOC | SEC_LOAD;
      if ((p.p_flags & PF_X) != 0) flags |= SEC_CODE;
    }
    if ((p.p_flags & PF_W) == 0) flags |= SEC_READONLY;
    section->flags = flags;
  }

  if (split) {
    char *name = segment_section_name(z, type_name, index, p.p_filesz != 0 ? "b" : "");
    if (name == nullptr) return false;
    zob_section *section = zob_section_create_dup(z, name);
    if (section == nullptr) return false;
    section->vma = p.p_vaddr + p.p_filesz;
    section->lma = p.p_paddr + p.p_filesz;
    section->size = p.p_memsz - p.p_filesz;
    section->file_position = static_cast<int64_t>(p.p_offset + p.p_filesz);
    // Isolates the lowest set bit of the address, the largest power of two that divides it.
    // Address 0x8049800 gives 0x800, which stands under a p_align of 0x1000, so the power is 11.
    // Address 0 has no set bit and takes p_align.
    uint64_t align = section->vma & (~section->vma + 1);
    if (align == 0 || align > p.p_align) align = p.p_align;
    section->alignment_power = zob_log2(align);
    // The file has no bytes for this part, so neither SEC_CONTENTS nor SEC_LOAD is set.
    uint32_t flags = 0;
    if (load) {
      flags |= SEC_ALLOC;
      if ((p.p_flags & PF_X) != 0) flags |= SEC_CODE;
      // A core file holds nothing of the part past the file size.
      if (z->format == zob_format_core) section->size = 0;
    }
    if ((p.p_flags & PF_W) == 0) flags |= SEC_READONLY;
    section->flags = flags;
  }
  return true;
}

// Null stands both for a file that is not ELF and for an ELF file without core data. The signal
// and process queries below answer 0 in these cases.
const char *zob_elf_core_command(zob *z) {
  const zob_elf_core_info *core = core_of(z);
  return core != nullptr ? core->command : nullptr;
}

int zob_elf_core_signal(zob *z) {
  const zob_elf_core_info *core = core_of(z);
  return core != nullptr ? core->signal : 0;
}

int zob_elf_core_process_id(zob *z) {
  const zob_elf_core_info *core = core_of(z);
  return core != nullptr ? core->pid : 0;
}

// Compares the program name recorded in the core with the last path component of the program's
// file name, so "/usr/bin/tool" is compared as "tool". Both files must share one target vector,
// tested by pointer.
bool zob_elf_core_matches_program(zob *core, zob *program) {
  if (core->target != program->target) {
    zob_set_error(zob_err_syscall);
    return false;
  }
  const zob_elf_core_info *info = core_of(core);
  // A core that records no program name gives nothing to contradict the match, so it is taken as
  // matching.
  if (info == nullptr || info->program == nullptr) return true;
  const char *name = program->filename != nullptr ? program->filename : "";
  const char *slash = std::strrchr(name, '/');
  if (slash != nullptr) name = slash + 1;
  return std::strcmp(name, info->program) == 0;
}
