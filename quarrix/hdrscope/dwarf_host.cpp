// This program as the DWARF display's host: a requested debug section goes to
// its table row, and the rows the displays ask for are read from the object,
// inflated when stored behind a "ZLIB" header, and relocated in relocatable
// objects.
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/hdrscope/reading.h"
#include "zob/zob.h"

namespace {

constexpr std::uint32_t SHT_NOBITS = 8;
constexpr std::uint64_t zlib_header_size = 12;
constexpr char linkonce_info_prefix[] = ".wox.linkonce.wi.";
constexpr char line_prefix[] = ".debug_line.";

bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// While one section is shown, the split-DWARF index row holding it; later
// loads look there first.
const std::uint32_t *section_index_subset;

// A declared size beyond what deflate can make of the stored bytes is not
// the file's and is refused before anything is allocated for it.
bool inflated_size_possible(std::uint64_t stored, std::uint64_t declared) {
  std::uint64_t payload = stored - zlib_header_size;
  if (declared > UINT_MAX || payload > UINT_MAX) return false;  // zlib counts in unsigned int
  return declared <= payload * ZOB_MAX_INFLATE_RATIO;
}

// One or more zlib streams back to back that must fill out exactly.
bool inflate_streams(const unsigned char *in, std::uint64_t in_size, unsigned char *out, std::uint64_t out_size) {
  z_stream stream{};
  if (inflateInit_(&stream, "1.2.8", static_cast<int>(sizeof stream)) != Z_OK) return false;
  stream.next_in = const_cast<Bytef *>(in);
  stream.avail_in = static_cast<uInt>(in_size);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(out_size);
  bool ok = true;
  while (ok && stream.avail_in > 0) {
    ok = inflate(&stream, Z_FINISH) == Z_STREAM_END && inflateReset(&stream) == Z_OK;
  }
  return inflateEnd(&stream) == Z_OK && ok && stream.avail_out == 0;
}

// Replaces the stored bytes of a "ZLIB" section by its inflated bytes; false
// leaves nothing loaded.  The size stays in the row: the section header keeps
// the stored size, so a later read of the section reads what is stored.
bool inflate_row(dwarf_section_record &record) {
  unsigned char *stored = record.contents;
  std::uint64_t declared = 0;
  for (int i = 4; i < 12; i++) declared = (declared << 8) | stored[i];
  unsigned char *out = nullptr;
  bool ok = inflated_size_possible(record.size, declared) &&
            (out = static_cast<unsigned char *>(std::malloc(declared + 1))) != nullptr &&
            inflate_streams(stored + zlib_header_size, record.size - zlib_header_size, out, declared);
  std::free(stored);
  if (!ok) {
    std::free(out);
    record.contents = nullptr;
    record.size = 0;
    return false;
  }
  out[declared] = 0;
  record.contents = out;
  record.size = declared;
  return true;
}

bool is_compressed(const dwarf_section_record &record) {
  return record.size >= zlib_header_size && std::memcmp(record.contents, "ZLIB", 5) == 0;
}

// 1 when the row holds contents afterwards.
int load_debug_section_at(unsigned row, const elf_section_record *section, std::FILE *stream) {
  dwarf_display_entry &entry = dwarf_display_table[row];
  dwarf_section_record &record = entry.section;
  if (record.contents != nullptr) return 1;
  record.address = section->sh_addr;
  char what[64];
  std::snprintf(what, sizeof what, "%s section data", record.name_found);
  record.contents = static_cast<unsigned char *>(
      read_object_bytes(nullptr, stream, section->sh_offset, 1, section->sh_size, what));
  if (record.contents == nullptr) {
    record.size = 0;
    return 0;
  }
  record.size = section->sh_size;
  if (is_compressed(record) && !inflate_row(record)) return 0;
  if (entry.relocate) relocate_section_contents(stream, section, record.contents, record.size);
  return 1;
}

// The row of a requested section: by plain name, the line row also for
// ".debug_line.*", then by compressed name; dwarf_row_count for none.
unsigned row_of_section_name(const char *name, bool *plain) {
  for (unsigned row = 0; row < dwarf_row_count; row++) {
    const dwarf_section_record &record = dwarf_display_table[row].section;
    *plain = std::strcmp(record.plain_name, name) == 0;
    if (*plain || (row == DWARF_ROW_LINE && starts_with(name, line_prefix)) ||
        (record.compressed_name[0] != '\0' && std::strcmp(record.compressed_name, name) == 0))
      return row;
  }
  return dwarf_row_count;
}

}  // namespace

void display_debug_section(std::uint32_t index, const elf_section_record *section, std::FILE *stream) {
  const char *own_name = section_name_of(section);
  if (section->sh_size == 0) {
    std::printf("\nSection '%s' has no debugging data.\n", own_name);
    return;
  }
  if (section->sh_type == SHT_NOBITS) {
    std::printf("section '%s' has the NOBITS type - its contents are unreliable.\n", own_name);
    return;
  }
  const char *name = starts_with(own_name, linkonce_info_prefix) ? ".debug_info" : own_name;
  bool plain;
  unsigned row = row_of_section_name(name, &plain);
  if (row == dwarf_row_count) {
    warn("Unrecognized debug section: %s\n", own_name);
    return;
  }
  dwarf_display_entry &entry = dwarf_display_table[row];
  // Only the first section of a name may share what is already loaded.
  bool secondary = find_section_by_name(own_name) != section;
  if (secondary) dwarf_host_free_section(row);
  entry.section.name_found = starts_with(name, line_prefix) ? own_name
                             : plain                        ? entry.section.plain_name
                                                            : entry.section.compressed_name;
  if (!load_debug_section_at(row, section, stream)) return;
  section_index_subset = dwarf_find_index_row(stream, index);
  entry.display(&entry.section, stream);
  section_index_subset = nullptr;
  // The abbreviations and the information stay for the sections shown after.
  if (secondary || (row != DWARF_ROW_ABBREV && row != DWARF_ROW_INFO)) dwarf_host_free_section(row);
}

int dwarf_host_load_section(unsigned row, void *file) {
  if (row >= dwarf_row_count) return 0;
  dwarf_section_record &record = dwarf_display_table[row].section;
  const char *name = record.plain_name;
  const elf_section_record *section = find_section_in_subset(name, section_index_subset);
  if (section == nullptr && record.compressed_name[0] != '\0') {
    name = record.compressed_name;
    section = find_section_in_subset(name, section_index_subset);
  }
  if (section == nullptr) return 0;
  record.name_found = name;
  // A section of this name loaded for another index set is not this one.
  if (section_index_subset != nullptr) dwarf_host_free_section(row);
  return load_debug_section_at(row, section, static_cast<std::FILE *>(file));
}

void dwarf_host_free_section(unsigned row) { dwarf_free_row_contents(row); }
