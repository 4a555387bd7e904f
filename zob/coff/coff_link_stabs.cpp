// Link-time editing of the ".stab" sections of COFF inputs: their strings
// move into one table shared by the link, repeated include blocks go.
#include <cstring>

#include "zob/coff/coff_link.h"

namespace {

// ".stab", or ".stab." followed by a digit.
bool is_stab_section(const zob_section *s) {
  const char *name = s->name;
  if (std::strncmp(name, ".stab", 5) != 0) return false;
  return name[5] == '\0' || (name[5] == '.' && name[6] >= '0' && name[6] <= '9');
}

coff_section_data *section_data(zob *z, zob_section *s) {
  if (s->backend_data == nullptr) s->backend_data = zob_alloc_zeroed(z, sizeof(coff_section_data));
  return coff_section_data_of(s);
}

}  // namespace

bool coff_link_edit_stabs(zob *z, zob_link_job *job) {
  if (job->relocatable || job->traditional_format ||
      z->target->flavour != job->output->target->flavour || job->strip == ZOB_STRIP_DEBUGGER ||
      job->strip == ZOB_STRIP_ALL)
    return true;
  zob_section *strings = zob_section_by_name(z, ".stabstr");
  if (strings == nullptr) return true;
  auto *table = reinterpret_cast<coff_link_table *>(job->symbols);
  uint64_t string_offset = 0;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    if (!is_stab_section(s)) continue;
    coff_section_data *data = section_data(z, s);
    if (data == nullptr ||
        !_zob_stab_link_edit(z, &table->stabs, s, strings, &data->stab_edit, &string_offset))
      return false;
  }
  return true;
}

bool coff_link_write_section(zob *output, zob_link_job *job, zob_section *s, uint8_t *contents) {
  coff_section_data *data = coff_section_data_of(s);
  if (data != nullptr && data->stab_edit != nullptr) {
    auto *table = reinterpret_cast<coff_link_table *>(job->symbols);
    // The header counts the entries of the output section: an image has
    // padded it to the file alignment, so count by its unpadded size.
    zob_section *out = s->output_section;
    coff_section_data *out_data = out != nullptr ? coff_section_data_of(out) : nullptr;
    uint64_t padded = out != nullptr ? out->size : 0;
    bool unpad = out_data != nullptr && out_data->pe != nullptr &&
                 out_data->pe->virtual_size != 0 && out_data->pe->virtual_size < padded;
    if (unpad) out->size = out_data->pe->virtual_size;
    bool ok = _zob_stab_write_edited(output, &table->stabs, s, &data->stab_edit, contents);
    if (unpad) out->size = padded;
    return ok;
  }
  return zob_section_set_contents(output, s->output_section, contents,
                                  static_cast<int64_t>(s->output_offset), s->size);
}
