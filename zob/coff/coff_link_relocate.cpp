// Relocating one input section of a COFF link: the i386 addend rules and the
// generic step that resolves each relocation's symbol and applies it.
#include <cstring>

#include "zob/coff/coff_link.h"
#include "zob/link/link_internal.h"

namespace {

// Patches the relocated fields of one input section with final addresses.
// _zob_coff_generic_relocate_section runs relocate_one over the records in order and stops at the
// first failure. For a record, relocate_one looks up the symbol, asks the backend for a howto and
// an addend, gets the address from symbol_value, and hands both numbers to _zob_link_apply_howto.
// Addend and value are worked out apart and meet in that last call, so a change to one can need a
// matching change to the other.
uint64_t output_address(const zob_section *section) {
  return section->output_section != nullptr ? section->output_section->vma + section->output_offset
                                            : section->output_offset;
}

// Counts by position in the section list, from 1; a number that is zero, negative or past the end
// gives null.
zob_section *numbered_section(zob *z, int number) {
  int n = 1;
  for (zob_section *s = z->sections; s != nullptr; s = s->next, ++n)
    if (n == number) return s;
  return nullptr;
}

// Null is accepted because the caller passes it for a section without an output section; the 0
// then leaves the addend as it was.
uint64_t image_base_of(zob *z) {
  return z != nullptr && z->target->flavour == zob_flavour_coff && z->format_data != nullptr
             ? pe_data_of(z)->optional.ImageBase
             : 0;
}

}  // namespace

const zob_howto *coff_i386_howto_for_reloc_type(zob *input, zob_section *section,
                                                coff_reloc_record *record, zob_link_symbol *link,
                                                coff_native_symbol *native, int64_t *addend) {
  if (record->type > 20) {
    zob_set_error(zob_err_bad_value);
    return nullptr;
  }
  const zob_howto *howto = &coff_i386_howtos[record->type];
  *addend = 0;
  // For a pc-relative howto and a symbol with a section, the addend ends up as vma - 4 - value:
  // 0x1000 - 4 - 0x20 = 0xfdc. The 4 is there because an i386 displacement counts from the end of
  // its four-byte field.
  if (howto->pc_relative) *addend = static_cast<int64_t>(section->vma);
  if (native != nullptr && native->section_number == 0 && native->value != 0 && link == nullptr)
    _zob_assert_fail("zob/coff-i386", 611);
  if (howto->pc_relative) {
    *addend -= 4;
    if (native != nullptr && native->section_number != 0)
      *addend -= static_cast<int64_t>(native->value);
  }
  if (record->type == 7) {
    // Taking off the image base makes the field an offset from it: address 0x401000 with base
    // 0x400000 gives 0x1000.
    zob *owner = section->output_section != nullptr ? section->output_section->owner : nullptr;
    *addend -= static_cast<int64_t>(image_base_of(owner));
    if (native == nullptr) _zob_assert_fail("zob/coff-i386", 641);
  } else if (record->type == 11 && native != nullptr) {
    // The field is to hold an offset from the start of the output section. A defined link entry
    // names the section, which may belong to another input; otherwise the symbol's own number is
    // looked up in this input. A number of 0 or below finds no section and leaves the addend
    // alone.
    zob_section *target = nullptr;
    if (link == nullptr || !coff_defined_kind(link))
      target = numbered_section(input, native->section_number);
    else
      target = link->u.def.section;
    if (target != nullptr && target->output_section != nullptr)
      *addend -= static_cast<int64_t>(target->output_section->vma);
  } else if (native == nullptr && howto->name != nullptr && !howto->pc_relative) {
    _zob_assert_fail("zob/coff-i386", 641);
  }
  return howto;
}

bool coff_i386_relocate_input_section(zob *output, zob_link_job *job, zob *input,
                                      zob_section *section, uint8_t *contents,
                                      coff_reloc_record *records, coff_native_symbol *symbols,
                                      zob_section **sections) {
  if (job->relocatable) return true;
  return _zob_coff_generic_relocate_section(output, job, input, section, contents, records,
                                            symbols, sections);
}

namespace {

// Three views of the symbol a record names; all stay null for index -1. When link is null but
// native is set, symbol_value works from native and section.
struct reloc_target {
  coff_link_symbol *link;
  coff_native_symbol *native;
  zob_section *section;
};

// The value a weak undefined PE symbol takes from its default, or 0.
uint64_t weak_default(coff_link_symbol *link) {
  if (link->storage_class != COFF_CLASS_WEAK_EXTERNAL || link->aux_count != 1 ||
      link->aux_file == nullptr)
    return 0;
  // The tag index counts in the symbol table of the file that supplied the aux entry, so it is
  // looked up there and not in the input being relocated.
  zob *file = link->aux_file;
  pe_private_data *pd = pe_data_of(file);
  uint64_t index = link->aux[0].tag_index;
  coff_link_symbol **entries = coff_link_entries(file);
  if (entries == nullptr || index >= static_cast<uint64_t>(pd->raw_count)) return 0;
  coff_link_symbol *target = entries[index];
  if (target == nullptr || !coff_defined_kind(&target->root)) return 0;
  zob_section *s = target->root.u.def.section;
  return target->root.u.def.value + output_address(s);
}

bool symbol_value(zob_link_job *job, zob *input, zob_section *section,
                  const coff_reloc_record *record, const reloc_target &target, uint64_t *value) {
  *value = 0;
  if (target.link == nullptr) {
    if (record->symbol_index == -1 || target.native == nullptr) return true;
    zob_section *s = target.section;
    if (s == nullptr || s == &zob_und_section) return true;
    if (s == &zob_abs_section) {
      *value = target.native->value;
      return true;
    }
    *value = output_address(s) + target.native->value;
    // A PE symbol value is an offset into its section; in other COFF files it includes the
    // section's vma, which has to come off: 0x401000 + 0x1020 - 0x1000 = 0x401020.
    if (!coff_is_pe_file(input)) *value -= s->vma;
    return true;
  }
  zob_link_symbol *link = &target.link->root;
  if (coff_defined_kind(link)) {
    *value = link->u.def.value + output_address(link->u.def.section);
    return true;
  }
  if (link->kind == ZOB_LSYM_UNDEFWEAK) {
    *value = weak_default(target.link);
    return true;
  }
  if (job->relocatable) return true;
  // The hook's answer decides whether the link goes on; if it does, the field is relocated with
  // value 0.
  return _zob_link_call_hook(job, &zob_link_hooks::undefined_reference, link->root.string, input,
                             section, record->address - section->vma, true);
}

// The address of a field that needs a base relocation, to the job's file.
bool note_base_reloc(zob *output, zob_link_job *job, zob_section *section,
                     const coff_reloc_record *record, const zob_howto *howto) {
  if (job->base_reloc_file == nullptr || output->format_data == nullptr) return true;
  pe_private_data *pd = pe_data_of(output);
  if (pd->needs_base_reloc == nullptr || !pd->needs_base_reloc(output, howto)) return true;
  // The input vma comes off and the output position goes on: offset 0x10 in a section placed at
  // 0x401200 gives 0x401210, which a PE output with image base 0x400000 records as 0x1210.
  uint64_t address = record->address - section->vma + output_address(section);
  if (coff_is_pe_file(output)) address -= pd->optional.ImageBase;
  if (std::fwrite(&address, 8, 1, job->base_reloc_file) != 1) {
    zob_set_error(zob_err_syscall);
    return false;
  }
  return true;
}

const char *overflow_name(zob *input, const coff_reloc_record *record,
                          const reloc_target &target, char *buffer) {
  if (record->symbol_index == -1) return "*ABS*";
  if (target.link != nullptr || target.native == nullptr) return nullptr;
  return coff_native_name(input, target.native, buffer);
}

bool relocate_one(zob *output, zob_link_job *job, zob *input, zob_section *section,
                  uint8_t *contents, coff_reloc_record *record, coff_native_symbol *symbols,
                  zob_section **sections) {
  const coff_backend_table *backend = coff_backend(input);
  pe_private_data *pd = pe_data_of(input);
  reloc_target target{nullptr, nullptr, nullptr};
  if (record->symbol_index != -1) {
    // The index is used on three arrays below, so its range is checked once here.
    if (record->symbol_index < 0 || record->symbol_index >= pd->raw_count) {
      _zob_error_handler("%B: illegal symbol index %ld in relocs", input,
                         static_cast<long>(record->symbol_index));
      zob_set_error(zob_err_bad_value);
      return false;
    }
    coff_link_symbol **entries = coff_link_entries(input);
    target.link = entries != nullptr ? entries[record->symbol_index] : nullptr;
    target.native = &symbols[record->symbol_index];
    target.section = sections[record->symbol_index];
  }
  int64_t addend = 0;
  // A starting addend that the backend may keep or replace; the i386 function overwrites it.
  if (target.native != nullptr && target.native->section_number != 0)
    addend = -static_cast<int64_t>(target.native->value);
  const zob_howto *howto = backend->howto_for_reloc_type(
      input, section, record, target.link != nullptr ? &target.link->root : nullptr,
      target.native, &addend);
  if (howto == nullptr) return false;
  if (howto->pc_relative && howto->pcrel_offset) {
    if (job->relocatable) return true;
    // Puts back the value that the i386 rules took off, so 0xfdc in the example there becomes
    // 0xffc and the symbol's value counts once, through symbol_value.
    if (target.native != nullptr && target.native->section_number != 0)
      addend += static_cast<int64_t>(target.native->value);
  }
  uint64_t value = 0;
  if (!symbol_value(job, input, section, record, target, &value)) return false;
  if (record->symbol_index != -1 && !note_base_reloc(output, job, section, record, howto))
    return false;
  uint64_t offset = record->address - section->vma;
  zob_reloc_result result =
      _zob_link_apply_howto(howto, input, section, contents, offset, value, addend);
  switch (result) {
    case ZOB_RR_OK:
      return true;
    case ZOB_RR_OVERFLOW: {
      // Room for an eight-character inline name and its terminator. The name may point in here, so
      // the buffer has to last through the hook call.
      char buffer[9];
      const char *name = overflow_name(input, record, target, buffer);
      return _zob_link_call_hook(job, &zob_link_hooks::overflow_report,
                                 target.link != nullptr ? &target.link->root : nullptr, name,
                                 howto->name, int64_t{0}, input, section, offset);
    }
    case ZOB_RR_OUT_OF_RANGE:
    default:
      // Any other result is reported and failed rather than aborted: a
      // hostile howto must not end the process.
      _zob_error_handler("%B: bad reloc address 0x%lx in section `%A'", input, section,
                         static_cast<unsigned long>(record->address));
      zob_set_error(zob_err_bad_value);
      return false;
  }
}

}  // namespace

bool _zob_coff_generic_relocate_section(zob *output, zob_link_job *job, zob *input,
                                        zob_section *section, uint8_t *contents,
                                        coff_reloc_record *records, coff_native_symbol *symbols,
                                        zob_section **sections) {
  for (uint32_t i = 0; i < section->reloc_count; ++i)
    if (!relocate_one(output, job, input, section, contents, &records[i], symbols, sections))
      return false;
  return true;
}
