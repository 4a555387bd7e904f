// -W: this program as the DWARF display's host.  It picks the byte reader
// and register names per file and loads each row the display asks for,
// decompressed, and relocated in relocatable files.
#include <cstdlib>
#include <cstring>

#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/ostrel/ostrel.h"
#include "quarrix/tools/tool_helpers.h"
#include "zob/zob_link.h"

namespace {

constexpr char linkonce_info_prefix[] = ".wox.linkonce.wi.";

struct dwarf_host_state {
  bool relocatable = false;
  // The section each loaded row was read from.
  zob_section *source[dwarf_row_count] = {};
};
dwarf_host_state dwarf_host;

bool size_possible(zob *file, const zob_section *section, uint64_t room) {
  uint64_t file_size = zob_file_size(file);
  bool compressed = zob_section_compress_state(section) != ZOB_COMPRESS_NONE || section->raw_size != 0;
  uint64_t limit = compressed ? file_size * ZOB_MAX_INFLATE_RATIO : file_size;
  return room <= limit + 64;
}

bool is_x86_64_machine(uint64_t machine) {
  return machine == 8 || machine == 9 || machine == 16 || machine == 17 || machine == 136 || machine == 144;
}

}  // namespace

// The row gets a buffer of its own; the section never holds it, so -s and
// later reads of the section still see the file's bytes.
int load_section_contents_relocated(unsigned row, zob_section *section, zob *file) {
  dwarf_section_record &record = dwarf_display_table[row].section;
  if (record.contents != nullptr) return 1;
  // Offsets of other sections are made relative to 0, but the pc-relative
  // pointers of call frames need the frame section's own address.
  record.address = row == DWARF_ROW_EH_FRAME ? section->vma : 0;
  record.size = section->size;
  uint64_t room = section->size > section->raw_size ? section->size : section->raw_size;
  auto *buffer = size_possible(file, section, room) ? static_cast<uint8_t *>(std::malloc(room != 0 ? room : 1)) : nullptr;
  bool loaded = buffer != nullptr;
  if (loaded && dwarf_host.relocatable && dwarf_display_table[row].relocate)
    loaded = zob_section_contents_relocated(file, section, buffer, ostrel.symbols) != nullptr;
  else if (loaded)
    loaded = zob_get_full_section_contents(file, section, &buffer);
  if (!loaded) {
    std::free(buffer);
    dwarf_host_free_section(row);
    std::printf("\nCan't get contents for section '%s'.\n", record.name_found);
    return 0;
  }
  record.contents = buffer;
  dwarf_host.source[row] = section;
  return 1;
}

int dwarf_host_load_section(unsigned row, void *handle) {
  if (row >= dwarf_row_count) return 0;
  dwarf_section_record &record = dwarf_display_table[row].section;
  if (record.contents != nullptr) return 1;
  auto *file = static_cast<zob *>(handle);
  zob_section *section = zob_section_by_name(file, record.plain_name);
  if (section != nullptr) {
    record.name_found = record.plain_name;
  } else if (record.compressed_name[0] != '\0') {
    section = zob_section_by_name(file, record.compressed_name);
    if (section != nullptr) record.name_found = record.compressed_name;
  }
  if (section == nullptr) return 0;
  return load_section_contents_relocated(row, section, file);
}

void dwarf_host_free_section(unsigned row) {
  dwarf_free_row_contents(row);
  if (row < dwarf_row_count) dwarf_host.source[row] = nullptr;
}

void display_dwarf_section(zob *file, zob_section *section, void *) {
  const char *name = section->name;
  if (std::strncmp(name, linkonce_info_prefix, sizeof linkonce_info_prefix - 1) == 0) name = ".debug_info";
  for (unsigned row = 0; row < dwarf_row_count; row++) {
    dwarf_display_entry &entry = dwarf_display_table[row];
    bool plain = std::strcmp(entry.section.plain_name, name) == 0;
    bool compressed = !plain && std::strcmp(entry.section.compressed_name, name) == 0;
    if (!(plain || compressed) || entry.enabled == nullptr || !*entry.enabled) continue;
    entry.section.name_found = plain ? entry.section.plain_name : entry.section.compressed_name;
    // A row kept from another section of the same name would show that
    // section's bytes.
    if (dwarf_host.source[row] != nullptr && dwarf_host.source[row] != section) dwarf_host_free_section(row);
    if (load_section_contents_relocated(row, section, file)) {
      entry.display(&entry.section, file);
      if (row != DWARF_ROW_ABBREV && row != DWARF_ROW_INFO) dwarf_host_free_section(row);
    }
    return;
  }
}

void dump_dwarf_sections(zob *file) {
  // The simple formats have no byte order and no debugging sections.
  if (file->target->data_byte_order == zob_endian_unknown) return;
  dwarf_host.relocatable = (file->flags & (EXEC_P | DYNAMIC)) == 0;
  dwarf_eh_address_size = zob_arch_bits_per_address(file) / 8;
  elf_read_field = file->target->data_byte_order == zob_endian_big ? elf_read_field_be : elf_read_field_le;
  if (zob_get_arch(file) == zob_arch_i386) {
    if (is_x86_64_machine(zob_get_mach(file)))
      dwarf_use_x86_64_regnames();
    else
      dwarf_use_i386_regnames();
  }
  zob_map_over_sections(file, display_dwarf_section, nullptr);
  dwarf_release_all();
}
