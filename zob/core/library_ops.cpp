// Small operations of the library: file flags, start address, relocation
// entry points, address width and printing, global pointer, program-header
// requests, machine codes and page sizes.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "zob/core/backend_queries.h"
#include "zob/core/zob_internal.h"

// For object files opened for neither reading nor updating.
bool zob_set_file_flags(zob *z, uint32_t flags) {
  if (z->format != zob_format_object) {
    zob_set_error(zob_err_wrong_format);
    return false;
  }
  if (z->direction == zob_dir_read || z->direction == zob_dir_both) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // Stored before the mask test, so a false result for unsupported bits still leaves the new flags
  // in the descriptor.
  z->flags = flags;
  if ((flags & ~z->target->object_flag_mask) != 0) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  return true;
}

bool zob_set_start_address(zob *z, uint64_t address) {
  z->start_address = address;
  return true;
}

// -1 signals an error, so callers must test for a negative result before using it as a size.
int64_t zob_reloc_table_size(zob *z, zob_section *section) {
  if (z->format != zob_format_object) {
    zob_set_error(zob_err_invalid_op);
    return -1;
  }
  return z->target->reloc_table_size(z, section);
}

int64_t zob_read_relocs(zob *z, zob_section *section, zob_reloc_entry **relocs,
                        zob_symbol **symbols) {
  if (z->format != zob_format_object) {
    zob_set_error(zob_err_invalid_op);
    return -1;
  }
  return z->target->fill_reloc_table(z, section, relocs, symbols);
}

// Keeps the caller's array without copying it, so the array must stay alive as long as the
// section's relocations are used.
void zob_section_set_output_relocs(zob *, zob_section *section, zob_reloc_entry **relocs,
                                   uint32_t count) {
  section->output_relocs = relocs;
  section->reloc_count = count;
}

bool _zob_is_32bit_target(zob *z) {
  // ELF records its width in the file class, where 1 is the 32-bit class, so that decides instead
  // of the architecture. A descriptor without a target falls through to the architecture's address
  // width.
  if (z->target != nullptr && z->target->flavour == zob_flavour_elf)
    return _zob_elf_file_class(z) == 1;
  return zob_arch_bits_per_address(z) <= 32;
}

// The buffer needs at least 17 bytes: 16 digits and the terminator.
void zob_format_address(zob *z, char *buffer, uint64_t address) {
  if (_zob_is_32bit_target(z))
    sprintf(buffer, "%08" PRIx64, address & 0xffffffff);
  else
    sprintf(buffer, "%016" PRIx64, address);
}

void zob_print_address(zob *z, FILE *stream, uint64_t address) {
  char buffer[32];
  zob_format_address(z, buffer, address);
  fputs(buffer, stream);
}

// -1 means that the width is not known for this flavour; no error code is set here.
int zob_target_address_bits(zob *z) {
  if (z->target->flavour == zob_flavour_elf) return _zob_elf_address_bits(z);
  return -1;
}

// Gives 1 for yes, 0 for no and -1 for unknown, so the result must not be used as a plain truth
// value. ELF targets answer for themselves; the others are decided by target name.
int zob_sign_extends_addresses(zob *z) {
  if (z->target->flavour == zob_flavour_elf) return _zob_elf_sign_extends(z);
  const char *name = z->target->target_name;
  static constexpr const char *sign_extending[] = {
      "pe-i386", "pei-i386", "pe-x86-64", "pei-x86-64", "pe-arm-wince-little",
      "pei-arm-wince-little", "aixcoff-rs6000",
  };
  // A prefix test, so names that continue after "coff-go32" match too, whereas the table below
  // needs the whole name.
  if (strncmp(name, "coff-go32", 9) == 0) return 1;
  for (const char *candidate : sign_extending)
    if (strcmp(name, candidate) == 0) return 1;
  if (strncmp(name, "mach-o", 6) == 0) return 0;
  zob_set_error(zob_err_wrong_format);
  return -1;
}

namespace {

// Gives access to the global-pointer size and value inside the format's own data. On false the two
// pointers may be unset, so the accessors below test the result before following them.
bool gp_fields(zob *z, uint32_t **size, uint64_t **value) {
  if (z->format != zob_format_object) return false;
  zob_flavour flavour = z->target->flavour;
  if (flavour != zob_flavour_elf && flavour != zob_flavour_coff_with_gp) return false;
  return _zob_gp_fields(z, size, value);
}

}  // namespace

uint32_t zob_get_gp_size(zob *z) {
  uint32_t *size;
  uint64_t *value;
  // 0 can mean either a stored size of zero or a descriptor without these fields.
  return gp_fields(z, &size, &value) ? *size : 0;
}

void zob_set_gp_size(zob *z, uint32_t gp_size) {
  uint32_t *size;
  uint64_t *value;
  // Without such fields the request is dropped silently.
  if (gp_fields(z, &size, &value)) *size = gp_size;
}

uint64_t _zob_get_gp_value(zob *z) {
  uint32_t *size;
  uint64_t *value;
  // A null descriptor reads as 0 here, while _zob_set_gp_value treats it as an internal error and
  // ends the process.
  if (z == nullptr) return 0;
  return gp_fields(z, &size, &value) ? *value : 0;
}

void _zob_set_gp_value(zob *z, uint64_t gp_value) {
  if (z == nullptr) _zob_internal_abort("zob/zob", 1237, "_zob_set_gp_value");
  uint32_t *size;
  uint64_t *value;
  if (gp_fields(z, &size, &value)) *value = gp_value;
}

uint64_t zob_scan_vma(const char *text, const char **end, int base) {
  char *stop = nullptr;
  // With base 16, "1fz" gives 31 and stop at "z". If there are no digits the value is 0 and stop
  // equals text, which is how a caller tells that from a real zero. A number too large gives the
  // 64-bit maximum and sets errno to ERANGE.
  uint64_t value = strtoull(text, &stop, base);
  if (end != nullptr) *end = stop;
  return value;
}

uint8_t *zob_relocated_section_contents(zob *output, zob_link_job *job,
                                        zob_link_order_entry *link_order, uint8_t *buffer,
                                        bool relocatable, zob_symbol **symbols) {
  const zob_target *target = output->target;
  // Contents taken from an input section are handled by the target of the file that owns it, which
  // may differ from the output's. Other link orders, and sections without an owner, use the output
  // target.
  if (link_order->kind == ZOB_LO_INDIRECT && link_order->u.indirect.section != nullptr &&
      link_order->u.indirect.section->owner != nullptr)
    target = link_order->u.indirect.section->owner->target;
  return target->relocated_section_contents(output, job, link_order, buffer, relocatable,
                                            symbols);
}

bool zob_record_program_header(zob *z, uint32_t type, bool flags_valid, uint32_t flags,
                               bool paddr_valid, uint64_t paddr, bool includes_file_header,
                               bool includes_phdrs, uint32_t count, zob_section **sections) {
  // Other flavours ignore the request and report success, so callers need not test the flavour
  // first.
  if (z->target->flavour != zob_flavour_elf) return true;
  return _zob_elf_record_program_header(z, type, flags_valid, flags, paddr_valid, paddr,
                                        includes_file_header, includes_phdrs, count, sections);
}

bool zob_use_alt_machine_code(zob *z, int alternative) {
  if (z->target->flavour != zob_flavour_elf) return false;
  return _zob_elf_use_alt_machine_code(z, alternative);
}

namespace {

// Null for an unknown name as well as for a target that is not ELF, so the page-size functions
// below need a single test.
const zob_target *elf_target_named(const char *name) {
  const zob_target *target = zob_find_target(name, nullptr);
  return target != nullptr && target->flavour == zob_flavour_elf ? target : nullptr;
}

// The named target and every ELF target reached from it through the
// alternative-target links.
template <typename Fn>
void for_alternatives(const char *name, Fn fn) {
  // Two targets linked to each other, A to B and back to A, are visited once each, and a null link
  // also ends the walk. The links must lead back to the start or come to an end, since no other
  // cycle is detected. A null start runs nothing.
  const zob_target *start = elf_target_named(name);
  for (const zob_target *t = start; t != nullptr && t->flavour == zob_flavour_elf;) {
    fn(t);
    t = t->alternative_target;
    if (t == start) break;
  }
}

}  // namespace

// 0 means that the name does not belong to a known ELF target.
uint64_t zob_target_max_page_size(const char *target_name) {
  const zob_target *target = elf_target_named(target_name);
  return target != nullptr ? _zob_elf_max_page_size(target) : 0;
}

uint64_t zob_target_common_page_size(const char *target_name) {
  const zob_target *target = elf_target_named(target_name);
  return target != nullptr ? _zob_elf_common_page_size(target) : 0;
}

// Changes the shared target descriptions, not one descriptor, so it affects later users of those
// targets. The linked alternatives get the same value, while the getter reads just the named one.
// An unknown name is ignored.
void zob_set_target_max_page_size(const char *target_name, uint64_t value) {
  for_alternatives(target_name, [value](const zob_target *t) { _zob_elf_set_max_page_size(t, value); });
}

// Follows the same links as the maximum page size but leaves that value alone; the two are not
// compared here.
void zob_set_target_common_page_size(const char *target_name, uint64_t value) {
  for_alternatives(target_name,
                   [value](const zob_target *t) { _zob_elf_set_common_page_size(t, value); });
}
