// What programs may ask of a PE/COFF file through the public header: the
// optional header, the long-section-name mode, weak defaults and COMDAT
// sections.
#include "zob/coff/coff_backend.h"
#include "zob/zob_coff.h"

namespace {

constexpr uint64_t SCN_COMDAT = 0x1000;

bool is_coff_target(const zob_target *target) {
  return target != nullptr && target->flavour == zob_flavour_coff && target->backend_data != nullptr;
}

}  // namespace

// Needs only the flavour, since no backend table is read here. The result points into the private
// data of z, so writes through it change that file's header, and the caller must not free it.
pe_optional_header *zob_pe_optional_header(zob *z) {
  if (z == nullptr || z->target == nullptr || z->target->flavour != zob_flavour_coff) return nullptr;
  pe_private_data *data = pe_data_of(z);
  return data != nullptr ? &data->optional : nullptr;
}

// Gives three answers: -1 for a target that is not COFF, otherwise 1 when the table's mode is
// nonzero and 0 when it is zero.
int zob_coff_long_section_names(const zob_target *target) {
  if (!is_coff_target(target)) return -1;
  return static_cast<const coff_backend_table *>(target->backend_data)->long_section_name_mode != 0;
}

void zob_coff_enable_long_section_names(zob *z, bool enable) {
  if (z == nullptr || !is_coff_target(z->target)) return;
  const coff_backend_table *backend = coff_backend(z);
  if (backend->enable_long_section_names != nullptr) backend->enable_long_section_names(z, enable);
}

zob_symbol *zob_coff_weak_default(zob *z, zob_symbol *symbol) {
  if (z == nullptr || !is_coff_target(z->target) || symbol == nullptr) return nullptr;
  coff_zob_symbol *c = coff_native_symbol_of(z, symbol);
  // The aux_count test has to come before native[1] is read: without an aux entry the next slot
  // does not belong to this symbol.
  if (c == nullptr || c->native == nullptr || c->native->sym.aux_count == 0 ||
      c->native->sym.storage_class != COFF_CLASS_WEAK_EXTERNAL)
    return nullptr;
  const coff_native_entry *tag = c->native[1].tag_entry;
  if (tag == nullptr || tag->is_aux || tag->sym.symbol == nullptr) return nullptr;
  zob_symbol *fallback = &tag->sym.symbol->symbol;
  // A default counts only when it sits in a section of its own, so undefined, common, absolute and
  // indirect symbols give null.
  const zob_section *section = fallback->section;
  if (section == nullptr || section == &zob_und_section || section == &zob_com_section ||
      section == &zob_abs_section || section == &zob_ind_section)
    return nullptr;
  return fallback;
}

bool zob_coff_section_comdat(zob *z, zob_section *section, zob_coff_comdat *out) {
  *out = zob_coff_comdat{};
  if (z == nullptr || !is_coff_target(z->target) || section == nullptr) return false;
  const coff_section_data *data = coff_section_data_of(section);
  if (data == nullptr || data->pe == nullptr || (data->pe->characteristics & SCN_COMDAT) == 0 ||
      !pe_read_symbol_table(z))
    return false;
  pe_private_data *pd = pe_data_of(z);
  if (pd->native == nullptr) return false;
  // The section's definition entry is its first symbol in the table.
  for (int64_t i = 0; i < pd->raw_count; i += 1 + pd->native[i].sym.aux_count) {
    const coff_native_symbol &sym = pd->native[i].sym;
    // The first entry with this section's number decides. If it is not a static symbol of type 0
    // with an aux entry, the query fails and no later entry is tried.
    if (sym.section_number != section->target_index) continue;
    if (sym.storage_class != COFF_CLASS_STATIC || sym.type != 0 || sym.aux_count == 0) return false;
    const coff_aux_record &definition = pd->native[i + 1].aux;
    out->selection = definition.selection;
    // Selection 5 ties the section to another one, whose number is in the aux entry; a section is
    // never made its own leader.
    if (out->selection == 5)
      for (zob_section *s = z->sections; s != nullptr; s = s->next)
        if (s->target_index == definition.associated_section && s != section) out->leader = s;
    break;
  }
  // handle_comdat recorded this index in raw table entries, aux entries included, so it can index
  // native directly.
  if (data->comdat != nullptr && data->comdat->symbol_index >= 0 &&
      data->comdat->symbol_index < pd->raw_count) {
    const coff_native_entry &key = pd->native[data->comdat->symbol_index];
    if (!key.is_aux && key.sym.symbol != nullptr) out->key = &key.sym.symbol->symbol;
  }
  // A selection of 0 gives false even when key has been filled in.
  return out->selection != 0;
}

bool zob_coff_set_comdat(zob *z, zob_section *section, zob_section *leader) {
  if (z == nullptr || !is_coff_target(z->target) || section == nullptr) return false;
  coff_section_data *data = coff_section_data_of(section);
  if (data == nullptr) {
    data = static_cast<coff_section_data *>(zob_alloc_zeroed(z, sizeof(coff_section_data)));
    if (data == nullptr) return false;
    section->backend_data = data;
  }
  data->comdat_leader = leader;
  // Clearing the duplicates bits first drops a same-size or same-contents rule set when the
  // section was read.
  section->flags = (section->flags & ~SEC_LINK_DUPLICATES) | SEC_LINK_ONCE;
  return true;
}
