// The small ELF link operations a front end calls: needed names, library
// classes, the needed and run-path lists of a link, and a shared object's
// own DT_NEEDED list.
#include <cstdlib>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_dynamic_walk.h"
#include "zob/elf/link/elf_link_table.h"
#include "zob/elf/link/elf_output_relocs.h"

namespace {

constexpr uint64_t DT_NEEDED_TAG = 1;

// The setters and getters below go through this test before they touch the ELF data, so archives
// and files of other formats are ignored.
bool is_elf_object(zob *z) {
  return z != nullptr && z->format == zob_format_object && zob_elf_is_elf_file(z);
}

// The names of `dynamic`'s DT_NEEDED entries, newest first, up to DT_NULL
// or the end of the section.
bool collect_needed(zob *z, zob_section *dynamic, const uint8_t *bytes,
                    zob_elf_needed_entry **list) {
  uint32_t index = _zob_elf_header_index_of(z, dynamic);
  if (index == ELF_SHN_BAD) return false;
  const zob_elf_file_info *info = zob_elf_info(z);
  // The sh_link of the .dynamic header names the string table in which the d_val offsets are
  // looked up.
  uint32_t strings = info->section_headers[index]->sh_link;
  auto visit = [&](const zob_elf_dynamic_entry &entry) {
    if (entry.d_tag != DT_NEEDED_TAG) return true;
    const char *name = zob_elf_dynamic_string(z, strings, entry.d_val);
    // Returning false stops the walk, and the last line of the function turns that into failure.
    if (name == nullptr) return false;
    auto *node = static_cast<zob_elf_needed_entry *>(zob_alloc(z, sizeof(zob_elf_needed_entry)));
    if (node == nullptr) return false;
    // Prepending reverses the order: entries A, B, C give the list C, B, A.
    node->next = *list;
    node->by = z;
    node->name = name;
    *list = node;
    return true;
  };
  return zob_elf_walk_dynamic(z, bytes, dynamic->size, visit) != zob_elf_dynamic_walk_end::stopped;
}

}  // namespace

// The pointer is stored, not a copy, so the string must outlive its use through the file.
void zob_elf_set_needed_name(zob *z, const char *name) {
  if (is_elf_object(z)) zob_elf_info(z)->soname = name;
}

uint32_t zob_elf_get_library_class(zob *z) {
  return is_elf_object(z) ? zob_elf_info(z)->library_class : 0;
}

void zob_elf_set_library_class(zob *z, uint32_t bits) {
  if (is_elf_object(z)) zob_elf_info(z)->library_class = bits;
}

// The list still belongs to the link table; null means either an empty list or a job without an
// ELF table.
zob_elf_needed_entry *zob_elf_needed_list_of_link(zob *, zob_link_job *job) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  return table == nullptr ? nullptr : table->needed;
}

zob_elf_needed_entry *zob_elf_runpath_list_of_link(zob *, zob_link_job *job) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  return table == nullptr ? nullptr : table->runpath;
}

// True with an empty list covers a non-ELF file, a missing or empty .dynamic and one without
// needed entries. False means reading failed, and the list is then null too.
bool zob_elf_read_needed_entries(zob *z, zob_elf_needed_entry **list) {
  *list = nullptr;
  if (!is_elf_object(z)) return true;
  zob_section *dynamic = zob_section_by_name(z, ".dynamic");
  if (dynamic == nullptr || dynamic->size == 0) return true;
  uint8_t *bytes = nullptr;
  if (!zob_section_load_contents(z, dynamic, &bytes)) return false;
  bool ok = collect_needed(z, dynamic, bytes, list);
  // The nodes point to strings from the string table, not into these bytes, so the buffer can go
  // now.
  std::free(bytes);
  if (!ok) *list = nullptr;
  return ok;
}

// Sections differ just when both header types are known and unequal; whatever cannot be compared
// counts as the same.
bool _zob_elf_same_section_type(zob *a, zob_section *sa, zob *b, zob_section *sb) {
  if (sa == nullptr || sb == nullptr || !zob_elf_is_elf_file(a) || !zob_elf_is_elf_file(b))
    return true;
  const zob_elf_section_info *da = zob_elf_section_data(sa), *db = zob_elf_section_data(sb);
  if (da == nullptr || db == nullptr) return true;
  return da->this_hdr.sh_type == db->this_hdr.sh_type;
}
