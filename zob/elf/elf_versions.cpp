// The symbol-version sections of an ELF file read into memory: the version
// needs with their entries and the version definitions with their names,
// and the default version a linked shared object defines.
//
// Every offset is checked against the section before it is followed.  A
// record whose next offset is 0 while the count asks for more ends its chain
// there (it would name itself again), and the count becomes what was read.
// No more records are taken than the section has room for side by side, so
// neither memory nor time grows past the section's size.
#include <cstdlib>

#include "zob/elf/elf_link_services.h"

namespace {

// These are the sizes of the records as stored in the file, which are the same for 32-bit and
// 64-bit ELF. The bounds checks below work in these units, not in the size of the structures in
// memory.
constexpr uint64_t VERNEED_BYTES = 16;
constexpr uint64_t VERNAUX_BYTES = 16;
constexpr uint64_t VERDEF_BYTES = 20;
constexpr uint64_t VERDAUX_BYTES = 8;

// A version section's bytes in a heap buffer.
struct section_bytes {
  // Owned by this object and released with std::free, so the many early returns in the readers
  // need no cleanup. The struct is passed by reference because a copy would free the same buffer
  // twice.
  uint8_t *data = nullptr;
  uint64_t size = 0;
  ~section_bytes() { std::free(data); }
};

// The range is compared with the file before anything is allocated, so a huge sh_size fails
// without asking for that much memory. An empty section succeeds with a null buffer, which is why
// callers test the size before they touch the data.
bool read_section(zob *z, const zob_elf_section_header &h, section_bytes *out) {
  if (!_zob_elf_fits_in_file(z, h.sh_offset, h.sh_size)) {
    zob_set_error(zob_err_truncated);
    return false;
  }
  out->size = h.sh_size;
  if (h.sh_size == 0) return true;
  out->data = static_cast<uint8_t *>(zob_alloc_heap(h.sh_size));
  return out->data != nullptr && _zob_elf_read_at(z, h.sh_offset, out->data, h.sh_size);
}

// Returns false so that a reader can set the error and leave in a single `return corrupt();`.
bool corrupt() {
  zob_set_error(zob_err_bad_value);
  return false;
}

// How many records of `record_bytes` the section can hold without overlap.
uint64_t room_for(uint64_t size, uint64_t record_bytes) { return size / record_bytes; }

// The text at `offset` of the version section's string table.
bool string_at(zob *z, uint32_t table, uint32_t offset, const char **out) {
  *out = zob_elf_string_at(z, table, offset);
  return *out != nullptr || corrupt();
}

// Drops the pointer and count together, so that no reader sees a count without its table. The
// array itself is not freed here.
void clear_needs(zob_elf_file_info *info) {
  info->verneeds = nullptr;
  info->verneed_count = 0;
}

void clear_defs(zob_elf_file_info *info) {
  info->verdefs = nullptr;
  info->verdef_count = 0;
}

// The entries of one need, starting at `position`; `budget` counts the entry
// records the section still has room for.
bool read_need_entries(zob *z, const section_bytes &bytes, uint32_t strings,
                       zob_elf_version_need *need, uint64_t position, uint64_t *budget,
                       uint32_t *largest_index) {
  // The last position at which a whole record still fits. VERNEED_BYTES serves for the entries
  // too, since both record kinds take 16 bytes. The loop keeps position <= end, so `end -
  // position` cannot wrap.
  uint64_t end = bytes.size - VERNEED_BYTES;
  uint16_t wanted = need->vn_cnt;
  if (wanted == 0) return true;
  // The budget is shared by the needs of the section, which bounds their entries taken together. A
  // 64-byte section starts with 4: a need with 3 entries leaves 1, and a following need that asks
  // for 2 is refused.
  if (wanted > *budget) return corrupt();
  auto *entries = static_cast<zob_elf_version_need_aux *>(
      zob_alloc_zeroed_array(z, wanted, sizeof(zob_elf_version_need_aux)));
  if (entries == nullptr) return false;
  need->first_entry = entries;
  uint16_t read = 0;
  while (read < wanted) {
    zob_elf_version_need_aux *entry = &entries[read];
    _zob_elf_load_vernaux(z, bytes.data + position, entry);
    if (!string_at(z, strings, entry->vna_name, &entry->name)) return false;
    if (entry->vna_other > *largest_index) *largest_index = entry->vna_other;
    read++;
    // The distance is compared with what is left instead of being added first, so a large vna_next
    // cannot overflow. The test comes before the exit below and so covers the last entry's offset
    // as well.
    if (entry->vna_next > end - position) return corrupt();
    if (read == wanted || entry->vna_next == 0) break;
    entry->next = &entries[read];
    position += entry->vna_next;
  }
  // A need that claims 5 entries but whose second has vna_next 0 ends up with vn_cnt 2, and the
  // budget is charged for those 2.
  need->vn_cnt = read;
  *budget -= read;
  return true;
}

// Fills the need table from the chain and raises `*largest_index` to the highest vna_other met. On
// failure the table may be half filled and still hang on the file's info;
// _zob_elf_load_version_tables then clears it.
bool read_needs(zob *z, uint32_t *largest_index) {
  zob_elf_file_info *info = zob_elf_info(z);
  const zob_elf_section_header &h = info->verneed_hdr;
  section_bytes bytes;
  if (!read_section(z, h, &bytes)) return false;
  // For this section type ELF keeps the number of records in sh_info.
  uint64_t count = h.sh_info;
  if (count == 0) {
    clear_needs(info);
    return true;
  }
  // Past this test a record fits at position 0 and `end` below cannot wrap. A 40-byte section has
  // room for 2 needs, so a count of 3 is refused.
  if (bytes.size < VERNEED_BYTES || count > room_for(bytes.size, VERNEED_BYTES)) return corrupt();
  auto *needs = static_cast<zob_elf_version_need *>(
      zob_alloc_zeroed_array(z, count, sizeof(zob_elf_version_need)));
  if (needs == nullptr) return false;
  info->verneeds = needs;
  info->verneed_count = static_cast<uint32_t>(count);

  uint64_t end = bytes.size - VERNEED_BYTES;
  uint64_t budget = room_for(bytes.size, VERNAUX_BYTES);
  uint64_t position = 0;
  uint32_t read = 0;
  while (read < count) {
    zob_elf_version_need *need = &needs[read];
    _zob_elf_load_verneed(z, bytes.data + position, need);
    need->owner = z;
    if (!string_at(z, h.sh_link, need->vn_file, &need->file_name)) return false;
    // Guarantees that the first entry lies wholly inside the section, which read_need_entries
    // takes for granted.
    if (need->vn_aux > end - position) return corrupt();
    if (!read_need_entries(z, bytes, h.sh_link, need, position + need->vn_aux, &budget,
                           largest_index))
      return false;
    read++;
    if (need->vn_next > end - position) return corrupt();
    // The link to the next need is made after this exit, so it is set just when another record
    // will be read into that slot.
    if (read == count || need->vn_next == 0) break;
    need->next_need = &needs[read];
    position += need->vn_next;
  }
  info->verneed_count = read;
  return true;
}

// The first pass over the definitions: their number along the chain and
// their largest index.
bool scan_defs(zob *z, const section_bytes &bytes, uint64_t count, uint64_t *chain_length,
               uint32_t *largest_index) {
  // A separate pass is needed because the table is laid out by version index, not by chain order,
  // so the largest index must be known before it can be allocated.
  uint64_t end = bytes.size - VERDEF_BYTES;
  uint64_t position = 0;
  for (uint64_t n = 0; n < count; n++) {
    zob_elf_version_def def{};
    _zob_elf_load_verdef(z, bytes.data + position, &def);
    // Bit 15 is a flag and not part of the number: 0x8003 means index 3. The mask also keeps the
    // largest index, and with it the table, at 32767 or below.
    uint32_t index = def.vd_ndx & 0x7fffu;
    if (index > *largest_index) *largest_index = index;
    if (def.vd_next > end - position) return corrupt();
    *chain_length = n + 1;
    // The chain length was stored just before, so the record that ends the chain is counted too.
    if (def.vd_next == 0) break;
    position += def.vd_next;
  }
  return true;
}

// The name records of one definition, starting at `position`.
bool read_def_names(zob *z, const section_bytes &bytes, uint32_t strings,
                    zob_elf_version_def *def, uint64_t position, uint64_t *budget) {
  // Callers have made sure that the section holds at least one 20-byte definition, so this cannot
  // wrap. `position` must be no greater than `end` on entry.
  uint64_t end = bytes.size - VERDAUX_BYTES;
  uint16_t wanted = def->vd_cnt;
  if (wanted == 0) return true;
  if (wanted > *budget) return corrupt();
  auto *names = static_cast<zob_elf_version_def_aux *>(
      zob_alloc_zeroed_array(z, wanted, sizeof(zob_elf_version_def_aux)));
  if (names == nullptr) return false;
  def->first_name = names;
  uint16_t read = 0;
  while (read < wanted) {
    zob_elf_version_def_aux *name = &names[read];
    _zob_elf_load_verdaux(z, bytes.data + position, name);
    if (!string_at(z, strings, name->vda_name, &name->name)) return false;
    read++;
    if (name->vda_next > end - position) return corrupt();
    if (read == wanted || name->vda_next == 0) break;
    name->next = &names[read];
    position += name->vda_next;
  }
  // The first name record gives the definition's own name and later ones name its parents.
  // names[0] has been filled here, since a count of 0 returned earlier.
  def->vd_cnt = read;
  def->name = names[0].name;
  *budget -= read;
  return true;
}

// The second pass puts the definition with index i into slot i - 1. With no definitions
// chain_length is 0 and the loop does not run, so the wrapped `end` of an empty section is not
// used.
bool fill_defs(zob *z, const section_bytes &bytes, uint64_t chain_length) {
  zob_elf_file_info *info = zob_elf_info(z);
  uint32_t strings = info->verdef_hdr.sh_link;
  uint64_t end = bytes.size - VERDEF_BYTES;
  uint64_t budget = room_for(bytes.size, VERDAUX_BYTES);
  uint64_t position = 0;
  for (uint64_t n = 0; n < chain_length; n++) {
    zob_elf_version_def record{};
    _zob_elf_load_verdef(z, bytes.data + position, &record);
    uint32_t index = record.vd_ndx & 0x7fffu;
    // Index 0 has no slot, as `index - 1` would wrap. The upper test keeps the write inside the
    // table that read_defs sized.
    if (index == 0 || index > info->verdef_count) return corrupt();
    // Two records with the same index share a slot, and the later one replaces the earlier.
    zob_elf_version_def *def = &info->verdefs[index - 1];
    *def = record;
    def->owner = z;
    // The subtraction cannot wrap: position is at most size - 20, while only 8 bytes are taken off
    // here.
    if (def->vd_aux > bytes.size - VERDAUX_BYTES - position) return corrupt();
    if (!read_def_names(z, bytes, strings, def, position + def->vd_aux, &budget)) return false;
    // The list follows the slots, not the file's chain. With indexes 1 and 3, slot 0 points to the
    // zeroed slot 1, which stands for the unused index 2, so readers of the list can meet empty
    // definitions.
    def->next_def = index < info->verdef_count ? &info->verdefs[index] : nullptr;
    if (def->vd_next > end - position) return corrupt();
    position += def->vd_next;
  }
  return true;
}

bool read_defs(zob *z, bool make_default, uint32_t largest_need) {
  zob_elf_file_info *info = zob_elf_info(z);
  const zob_elf_section_header &h = info->verdef_hdr;
  section_bytes bytes;
  if (!read_section(z, h, &bytes)) return false;
  uint64_t count = h.sh_info;
  uint64_t chain_length = 0;
  uint32_t largest = 0;
  if (count != 0) {
    if (bytes.size < VERDEF_BYTES || count > room_for(bytes.size, VERDEF_BYTES)) return corrupt();
    if (!scan_defs(z, bytes, count, &chain_length, &largest)) return false;
  }
  uint64_t slots = largest;
  // The extra slot lies above the indexes used by needs and definitions and is kept for the
  // default version. With 3 as the largest definition and 5 as the largest need there are 6 slots,
  // and the default version gets index 6.
  if (make_default) slots = (largest_need > largest ? largest_need : largest) + 1;
  auto *defs = slots != 0 ? static_cast<zob_elf_version_def *>(
                                zob_alloc_zeroed_array(z, slots, sizeof(zob_elf_version_def)))
                          : nullptr;
  if (slots != 0 && defs == nullptr) return false;
  // Published before the fill because fill_defs finds the table and its bounds through the file's
  // info.
  info->verdefs = defs;
  info->verdef_count = static_cast<uint32_t>(slots);
  if (!fill_defs(z, bytes, chain_length)) {
    clear_defs(info);
    return false;
  }
  return true;
}

// Takes the last slot of the table, which the caller must have reserved. The version is named
// after the shared object itself, so a file without a soname is an error.
bool add_default_version(zob *z) {
  zob_elf_file_info *info = zob_elf_info(z);
  const char *soname = zob_elf_soname_of(z);
  auto *name = static_cast<zob_elf_version_def_aux *>(
      zob_alloc_zeroed(z, sizeof(zob_elf_version_def_aux)));
  if (soname == nullptr || name == nullptr || info->verdef_count == 0) {
    if (soname == nullptr) zob_set_error(zob_err_bad_value);
    clear_defs(info);
    return false;
  }
  zob_elf_version_def *def = &info->verdefs[info->verdef_count - 1];
  *def = zob_elf_version_def{};
  def->vd_version = 1;
  // Keeps the rule that index i sits in slot i - 1.
  def->vd_ndx = static_cast<uint16_t>(info->verdef_count);
  def->vd_cnt = 1;
  def->owner = z;
  def->name = soname;
  name->name = soname;
  def->first_name = name;
  return true;
}

}  // namespace

// Needs are read before definitions because their largest index helps to decide how many slots the
// definition table gets when a default version is wanted.
bool _zob_elf_load_version_tables(zob *z, bool make_default) {
  zob_elf_file_info *info = zob_elf_info(z);
  uint32_t largest_need = 0;
  if (info->verneed_index != 0 && !read_needs(z, &largest_need)) {
    clear_needs(info);
    return false;
  }
  if (info->verdef_index != 0) {
    if (!read_defs(z, make_default, largest_need)) return false;
  } else if (make_default) {
    uint64_t slots = uint64_t{largest_need} + 1;
    // With no needs the count of 1 is raised to 3, so the default version becomes index 3 and
    // slots 0 and 1 stay zeroed. With 7 as the largest need it becomes index 8.
    if (slots < 3) slots = 3;
    info->verdefs = static_cast<zob_elf_version_def *>(
        zob_alloc_zeroed_array(z, slots, sizeof(zob_elf_version_def)));
    if (info->verdefs == nullptr) {
      clear_defs(info);
      return false;
    }
    info->verdef_count = static_cast<uint32_t>(slots);
  }
  return !make_default || add_default_version(z);
}
