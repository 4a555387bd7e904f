// What the VxWorks i386 target does beside plain i386 ELF: the two GOT
// table symbols stay weak while linking and global in the output, its
// unloaded PLT relocation section is linked up after writing, and its TLS
// sections give dynamic tags.
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/elf_backend.h"
#include "zob/elf/elf_link_services.h"
#include "zob/zob_link.h"

namespace {

constexpr unsigned STB_GLOBAL = 1, STB_WEAK = 2;

// ELF packs the binding into the high four bits and the type into the low four. Giving 0x11 the
// weak binding yields 0x21, with the type kept.
uint8_t with_binding(uint8_t info, unsigned binding) {
  return static_cast<uint8_t>((binding << 4) | (info & 0xf));
}

uint64_t section_address(zob *z, const char *name) {
  zob_section *s = zob_section_by_name(z, name);
  return s != nullptr ? s->vma : 0;
}

}  // namespace

// The target's leading character has to be present and is taken off once. With '_' as that
// character, "___GOTT_BASE__" matches but "__GOTT_BASE__" does not.
bool vxworks_gott_symbol_test(zob *z, const char *name) {
  char leading = z->target->symbol_leading_char;
  if (leading != 0) {
    if (name[0] != leading) return false;
    name++;
  }
  return std::strcmp(name, "__GOTT_BASE__") == 0 || std::strcmp(name, "__GOTT_INDEX__") == 0;
}

// Acts when the output is shared or the input is a dynamic object. The binding in the ELF symbol
// and the generic flag are changed together so that both views of the symbol agree.
bool vxworks_link_symbol_hook(zob *input, zob_link_job *job, zob_elf_symbol_entry *symbol,
                              const char **name, uint32_t *flags, zob_section **, uint64_t *) {
  bool dynamic = (job != nullptr && job->shared) || (input->flags & DYNAMIC) != 0;
  if (dynamic && *name != nullptr && vxworks_gott_symbol_test(input, *name)) {
    symbol->st_info = with_binding(symbol->st_info, STB_WEAK);
    *flags |= SYM_WEAK;
  }
  return true;
}

// Undoes the weakening for a symbol that is still undefined weak at output. The name is tested
// against the target of the file that referred to it, because that target decides the leading
// character.
int vxworks_emit_symbol_hook(zob_link_job *, const char *name, zob_elf_symbol_entry *symbol,
                             zob_section *, zob_link_symbol *entry) {
  if (entry != nullptr && entry->kind == ZOB_LSYM_UNDEFWEAK && entry->u.undef.referrer != nullptr &&
      vxworks_gott_symbol_test(entry->u.undef.referrer, name))
    symbol->st_info = with_binding(symbol->st_info, STB_GLOBAL);
  return 1;
}

// Changes the section header in memory, so it has to run before the headers are written;
// _zob_elf_write_file calls its after-write hook at such a point.
void vxworks_after_write(zob *z, bool) {
  zob_section *unloaded = zob_section_by_name(z, ".rel.plt.unloaded");
  if (unloaded == nullptr) unloaded = zob_section_by_name(z, ".rela.plt.unloaded");
  if (unloaded == nullptr) return;
  zob_elf_section_info *d = zob_elf_section_data(unloaded);
  if (d == nullptr) return;
  // In a relocation section sh_link names the symbol table and sh_info the section the relocations
  // apply to.
  d->this_hdr.sh_link = zob_elf_info(z)->symtab_index;
  zob_section *plt = zob_section_by_name(z, ".plt");
  if (plt != nullptr && zob_elf_section_data(plt) != nullptr)
    d->this_hdr.sh_info = zob_elf_section_data(plt)->this_idx;
}

// Reserves the tags with value 0, since this step supplies no addresses or sizes.
// vxworks_fill_dynamic_tag computes the values, so a tag added here needs a case there.
bool vxworks_add_dynamic_tags(zob *output, zob_link_job *job) {
  if (zob_section_by_name(output, ".tls_data") != nullptr &&
      (!_zob_elf_append_dynamic_tag(job, 0x60000010, 0) ||
       !_zob_elf_append_dynamic_tag(job, 0x60000011, 0) ||
       !_zob_elf_append_dynamic_tag(job, 0x60000015, 0)))
    return false;
  if (zob_section_by_name(output, ".tls_vars") != nullptr &&
      (!_zob_elf_append_dynamic_tag(job, 0x60000012, 0) ||
       !_zob_elf_append_dynamic_tag(job, 0x60000013, 0)))
    return false;
  return true;
}

// Returns false for a tag it does not handle and leaves that entry untouched. A missing section
// gives the value 0.
bool vxworks_fill_dynamic_tag(zob *output, zob_elf_dynamic_entry *entry) {
  zob_section *data = zob_section_by_name(output, ".tls_data");
  zob_section *vars = zob_section_by_name(output, ".tls_vars");
  switch (entry->d_tag) {
    case 0x60000010: entry->d_val = section_address(output, ".tls_data"); return true;
    case 0x60000011: entry->d_val = data != nullptr ? data->size : 0; return true;
    case 0x60000015:
      // The section stores its alignment as a power of two, while the tag holds bytes: power 3
      // gives 8.
      entry->d_val = data != nullptr ? uint64_t{1} << data->alignment_power : 0;
      return true;
    case 0x60000012: entry->d_val = section_address(output, ".tls_vars"); return true;
    case 0x60000013: entry->d_val = vars != nullptr ? vars->size : 0; return true;
    default: return false;
  }
}
