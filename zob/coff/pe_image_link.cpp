// What a PE image takes over from elsewhere: the import, import-address and
// TLS data directories from the symbols of a finished link, and the PE
// private data of the file an image is copied from.
#include <algorithm>
#include <cstring>

#include "zob/coff/coff_backend.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_link.h"

namespace {

enum : int { DIR_IMPORT = 1, DIR_BASE_RELOC = 5, DIR_TLS = 9, DIR_IAT = 12 };
// The size is a fixed 24 bytes because the link offers one symbol for the start of the TLS
// directory and none for its end.
constexpr uint64_t TLS_DIRECTORY_SIZE = 0x18;
constexpr uint32_t F_RELOCS_STRIPPED = 0x1;
constexpr uint32_t F_LARGE_ADDRESS_AWARE = 0x20;

zob_link_symbol *lookup(zob_link_job *job, const char *name) {
  return zob_link_symbol_find(job->symbols, name, false, false, true);
}

// A symbol defined in a section that reaches the output gives its address.
bool address_of(const zob_link_symbol *entry, uint64_t *address) {
  // Checking the kind first matters: u.def is read for defined and weakly defined symbols, and a
  // null entry from lookup ends here too.
  if (entry == nullptr ||
      (entry->kind != ZOB_LSYM_DEFINED && entry->kind != ZOB_LSYM_DEFWEAK))
    return false;
  // With an output section at 0x403000, an offset of 0x20 in it and a value of 4, the address is
  // 0x403024. A section without an output section was left out of the image, so the symbol has no
  // address and *address stays as it was.
  const zob_section *section = entry->u.def.section;
  if (section == nullptr || section->output_section == nullptr) return false;
  *address = section->output_section->vma + section->output_offset + entry->u.def.value;
  return true;
}

bool found(zob_link_job *job, const char *name, uint64_t *address) {
  return address_of(lookup(job, name), address);
}

// An image base of 0x400000 turns address 0x402010 into 0x2010. The mask keeps 32 bits, so an
// address below the base wraps instead of failing.
uint64_t rva(uint64_t address, const pe_optional_header *pe) {
  return (address - pe->ImageBase) & 0xffffffff;
}

void missing(zob *z, const char *text) {
  _zob_error_handler("%B: unable to fill in DataDictionary%s is missing", z, text);
}

// The symbols bound two tables: .idata$2 to .idata$4 is the import directory, .idata$5 to .idata$6
// the address table. With .idata$2 at 0x403000 and .idata$4 at 0x403028 the import size is 0x28. A
// missing symbol does not stop the function, so one run reports each one that is absent.
bool fill_import_directories(zob *z, zob_link_job *job, pe_optional_header *pe) {
  bool ok = true;
  uint64_t start = 0, end = 0, iat = 0, iat_end = 0;
  bool have_start = found(job, ".idata$2", &start);
  if (have_start) {
    pe->DataDirectory[DIR_IMPORT].virtual_address = rva(start, pe);
  } else {
    missing(z, "[1] because .idata$2");
    ok = false;
  }
  if (found(job, ".idata$4", &end)) {
    // Without a start the difference would be the bare end address, so the size is left alone.
    if (have_start) pe->DataDirectory[DIR_IMPORT].size = (end - start) & 0xffffffff;
  } else {
    missing(z, "[1] because .idata$4");
    ok = false;
  }
  bool have_iat = found(job, ".idata$5", &iat);
  if (have_iat) {
    pe->DataDirectory[DIR_IAT].virtual_address = rva(iat, pe);
  } else {
    missing(z, "[12] because .idata$5");
    ok = false;
  }
  if (found(job, ".idata$6", &iat_end)) {
    if (have_iat) pe->DataDirectory[DIR_IAT].size = (iat_end - iat) & 0xffffffff;
  } else {
    missing(z, "[PE_IMPORT_ADDRESS_TABLE (12)] because .idata$6");
    ok = false;
  }
  return ok;
}

bool fill_iat_from_bounds(zob *z, zob_link_job *job, pe_optional_header *pe, uint64_t start) {
  uint64_t end = 0;
  if (!found(job, "__IAT_end__", &end)) {
    missing(z, "[PE_IMPORT_ADDRESS_TABLE(12)] because .idata$6");
    return false;
  }
  pe->DataDirectory[DIR_IAT].size = (end - start) & 0xffffffff;
  // An empty table, with both bounds at one address, gets size 0 and leaves the directory's
  // address untouched.
  if (pe->DataDirectory[DIR_IAT].size != 0)
    pe->DataDirectory[DIR_IAT].virtual_address = rva(start, pe);
  return true;
}

bool fill_tls_directory(zob *z, zob_link_job *job, pe_optional_header *pe) {
  // Targets that put an underscore before C names carry one more in the linked symbol.
  const char *name = z->target->symbol_leading_char == '_' ? "__tls_used" : "_tls_used";
  zob_link_symbol *entry = lookup(job, name);
  // No such symbol means the image uses no thread-local storage, which is not an error; a symbol
  // that exists without an address is.
  if (entry == nullptr) return true;
  bool ok = true;
  uint64_t address = 0;
  if (address_of(entry, &address)) {
    pe->DataDirectory[DIR_TLS].virtual_address = rva(address, pe);
  } else {
    missing(z, "[9] because __tls_used");
    ok = false;
  }
  pe->DataDirectory[DIR_TLS].size = TLS_DIRECTORY_SIZE;
  return ok;
}

// The order of the tests matters: pe_data_of is reached after the flavour and the pointer have
// been checked.
bool is_pe_with_data(const zob *z) {
  return z->target->flavour == zob_flavour_coff && z->format_data != nullptr &&
         pe_data_of(z)->pe != 0;
}

}  // namespace

// The mere presence of .idata$2 in the symbol table, even undefined, selects the full import path,
// which then reports what it lacks. Otherwise __IAT_start__ must have an address, and an image
// with neither symbol keeps its import entries.
bool pe_after_final_link(zob *z, zob_link_job *job) {
  pe_private_data *pd = pe_data_of(z);
  if (pd == nullptr || job == nullptr || job->symbols == nullptr) return true;
  pe_optional_header *pe = &pd->optional;
  bool ok = true;
  uint64_t start = 0;
  if (lookup(job, ".idata$2") != nullptr)
    ok = fill_import_directories(z, job, pe);
  else if (found(job, "__IAT_start__", &start))
    ok = fill_iat_from_bounds(z, job, pe, start);
  // The TLS step stands before ok so that && cannot skip it after a failed import step.
  return fill_tls_directory(z, job, pe) && ok;
}

// Whether a section of the image holds the entry's bytes in memory.
bool held_by_a_section(zob *z, const pe_optional_header *pe, const pe_data_directory &entry) {
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    coff_section_data *data = coff_section_data_of(s);
    uint64_t extent = s->size;
    // The larger of the two sizes counts, so a table in the zero-filled tail past the file data is
    // still held.
    if (data != nullptr && data->pe != nullptr) extent = std::max(extent, data->pe->virtual_size);
    uint64_t rva = (s->vma - pe->ImageBase) & 0xffffffff;
    // The second test guards the subtraction in the third from wrapping. For a section at 0x5000
    // with extent 0x200, an entry at 0x5100 may be up to 0x100 bytes long.
    if (entry.virtual_address >= rva && entry.virtual_address - rva <= extent &&
        entry.size <= extent - (entry.virtual_address - rva))
      return true;
  }
  return false;
}

// A directory of the input that does not start at the section of its name
// points at a table elsewhere (in another section's zero-filled end, say):
// the copy keeps it rather than fill it from that section.
void keep_directories_elsewhere(zob *input, zob *output) {
  const pe_optional_header *in = &pe_data_of(input)->optional;
  pe_private_data *out = pe_data_of(output);
  for (const pe_named_directory &d : pe_named_directories) {
    const pe_data_directory &entry = out->optional.DataDirectory[d.index];
    zob_section *named = zob_section_by_name(input, d.section_name);
    // An entry that starts at its named section needs no mark, since writing the header fills it
    // again from the output section.
    if (entry.size == 0 || (named != nullptr && pe_directory_names_section(in, entry, named)))
      continue;
    // Base relocations the copy left no room for are dropped.
    if (d.index == DIR_BASE_RELOC && !held_by_a_section(output, &out->optional, entry)) continue;
    // Base relocations, index 5, set bit 0x20; fill_directories reads these bits and leaves the
    // marked entries alone.
    out->kept_directories |= 1u << d.index;
  }
}

bool pe_copy_private_data(zob *input, zob *output) {
  if (input->target->flavour != zob_flavour_coff || output->target->flavour != zob_flavour_coff ||
      input->format_data == nullptr || output->format_data == nullptr)
    return true;
  pe_private_data *in = pe_data_of(input);
  pe_private_data *out = pe_data_of(output);
  out->dll = in->dll;
  if (input->target != output->target) out->optional.Subsystem = 0;
  // This must run before the base-relocation entry is cleared below, because that test reads the
  // bit set here.
  keep_directories_elsewhere(input, output);
  if (!out->has_reloc_section && (out->kept_directories & (1u << DIR_BASE_RELOC)) == 0)
    out->optional.DataDirectory[DIR_BASE_RELOC] = {0, 0};
  // An input can lack .reloc and yet not claim that its relocations were stripped. This mark makes
  // pe_image_file_header_out clear the stripped flag, so the copy makes the same claim.
  if (zob_section_by_name(input, ".reloc") == nullptr && (in->file_flags & F_RELOCS_STRIPPED) == 0)
    out->keep_reloc_section = 1;
  return true;
}

bool pe_copy_private_header(zob *input, zob *output) {
  if (is_pe_with_data(input) && is_pe_with_data(output) &&
      (pe_data_of(input)->file_flags & F_LARGE_ADDRESS_AWARE) != 0)
    pe_data_of(output)->file_flags |= F_LARGE_ADDRESS_AWARE;
  return pe_copy_private_data(input, output);
}
