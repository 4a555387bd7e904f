// Writing a PE image: the MS-DOS header and stub in front of the file
// header, the optional header with its data directories, sections laid out
// by address with the optional header's alignments, and the image checksum.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "zob/coff/coff_backend.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_link.h"

namespace {

constexpr uint16_t F_RELOCS_STRIPPED = 0x1;
constexpr uint16_t F_DLL = 0x2000;
// The PE signature follows 64 bytes of DOS header and a stub of 16 four-byte words: 64 + 64 =
// 0x80.
constexpr uint64_t PE_HEADER_POSITION = 0x80;
// Counted from the PE signature: 4 bytes of signature, 20 of file header and 64 into the optional
// header, where pe_optional_header_out puts CheckSum.
constexpr int64_t CHECKSUM_FIELD = 88;
constexpr int SECTION_NUMBER_LIMIT = 32768;

enum : int {
  DIR_EXPORT = 0,
  DIR_IMPORT = 1,
  DIR_RESOURCE = 2,
  DIR_EXCEPTION = 3,
  DIR_BASE_RELOC = 5,
  DIR_TLS = 9,
  DIR_IAT = 12,
};

constexpr uint32_t dos_stub_words[16] = {
    0x0eba1f0e, 0xcd09b400, 0x4c01b821, 0x685421cd, 0x70207369, 0x72676f72,
    0x63206d61, 0x6f6e6e61, 0x65622074, 0x6e757220, 0x206e6920, 0x20534f44,
    0x65646f6d, 0x0a0d0d2e, 0x24,       0,
};

pe_section_data *pe_data_of_section(const zob_section *section) {
  coff_section_data *data = coff_section_data_of(section);
  return data != nullptr ? data->pe : nullptr;
}

// Both records come zeroed, and pe_image_place_sections relies on that: a virtual size of 0 means
// not yet set. Records that exist are kept, so repeated calls do no harm to their values.
bool ensure_section_data(zob *z, zob_section *section) {
  coff_section_data *data = coff_section_data_of(section);
  if (data == nullptr) {
    data = static_cast<coff_section_data *>(zob_alloc_zeroed(z, sizeof(coff_section_data)));
    if (data == nullptr) return false;
    section->backend_data = data;
  }
  if (data->pe == nullptr) {
    data->pe = static_cast<pe_section_data *>(zob_alloc_zeroed(z, sizeof(pe_section_data)));
    if (data->pe == nullptr) return false;
  }
  return true;
}

void fill_dos_header(coff_file_header *h) {
  h->dos_magic = 0x5a4d;
  h->dos_last_page_bytes = 0x90;
  h->dos_pages = 3;
  h->dos_relocations = 0;
  // Four paragraphs of 16 bytes make the 64-byte DOS header, which is also where the relocation
  // offset 0x40 points.
  h->dos_header_paragraphs = 4;
  h->dos_min_extra = 0;
  h->dos_max_extra = 0xffff;
  h->dos_ss = 0;
  h->dos_sp = 0xb8;
  h->dos_checksum = 0;
  h->dos_ip = 0;
  h->dos_cs = 0;
  h->dos_reloc_offset = 0x40;
  h->dos_overlay = 0;
  std::memset(h->dos_reserved, 0, sizeof h->dos_reserved);
  h->dos_oem_id = 0;
  h->dos_oem_info = 0;
  std::memset(h->dos_reserved2, 0, sizeof h->dos_reserved2);
  h->pe_header_position = PE_HEADER_POSITION;
  for (int i = 0; i < 16; ++i) h->dos_stub[i] = dos_stub_words[i];
  h->pe_tag = 0x4550;
}

void put_dos_header(const coff_file_header *h, uint8_t *raw) {
  // The order of this array is the file layout: 14 words fill bytes 0 to 27, and the fixed offsets
  // below continue from 28. Adding or moving an element shifts fields in the file.
  const uint16_t words[] = {h->dos_magic,    h->dos_last_page_bytes, h->dos_pages,
                            h->dos_relocations, h->dos_header_paragraphs, h->dos_min_extra,
                            h->dos_max_extra, h->dos_ss,             h->dos_sp,
                            h->dos_checksum, h->dos_ip,              h->dos_cs,
                            h->dos_reloc_offset, h->dos_overlay};
  for (std::size_t i = 0; i < std::size(words); ++i) zob_put_le16(words[i], raw + 2 * i);
  for (int i = 0; i < 4; ++i) zob_put_le16(h->dos_reserved[i], raw + 28 + 2 * i);
  zob_put_le16(h->dos_oem_id, raw + 36);
  zob_put_le16(h->dos_oem_info, raw + 38);
  for (int i = 0; i < 10; ++i) zob_put_le16(h->dos_reserved2[i], raw + 40 + 2 * i);
  zob_put_le32(h->pe_header_position, raw + 60);
  for (int i = 0; i < 16; ++i) zob_put_le32(h->dos_stub[i], raw + 64 + 4 * i);
}

// The virtual size rounded to the file and then the section alignment ends
// the image for the last section.
uint64_t image_end_of(const pe_optional_header *pe, const zob_section *section,
                      const pe_section_data *data) {
  // For a section at 0x3000 with virtual size 0x1234, file alignment 0x200 gives 0x1400, section
  // alignment 0x1000 gives 0x2000, and the image ends at 0x5000.
  uint64_t rva = (section->vma - pe->ImageBase) & 0xffffffff;
  return rva + coff_align_up(coff_align_up(data->virtual_size, pe->FileAlignment), pe->SectionAlignment);
}

// The blocks of a base-relocation table, each a page address and its own
// length, until one of length 0 or one that does not fit.  A length that
// a block ends on exactly is kept: bytes past it are not the table's.
uint64_t base_reloc_blocks(const uint8_t *bytes, uint64_t count, uint64_t stated) {
  uint64_t at = 0;
  // The test for 8 remaining bytes lets the length field be read; at never passes count, so the
  // subtraction cannot wrap.
  while (at != stated && count - at >= 8) {
    uint64_t length = zob_get_le32(bytes + at + 4);
    // A length under 8 cannot cover the block's own header, and 0 would keep the loop in place.
    // Blocks of 0x0c and 0x10 bytes followed by zeros give 0x1c.
    if (length < 8 || length > count - at) break;
    at += length;
  }
  return at;
}

// A bit set by keep_directories_elsewhere means the copied entry points outside its named section
// and must survive.
void fill_named_directory(zob *z, pe_optional_header *pe, int index, const char *name) {
  if ((pe_data_of(z)->kept_directories & (1u << index)) == 0)
    pe_set_data_directory(z, pe, index, name, pe->ImageBase);
}

// Fewer directories than all of them are kept when they hold every entry
// that is set.
uint64_t directory_count(const pe_optional_header *pe) {
  uint64_t count = pe->NumberOfRvaAndSizes;
  if (count == 0 || count > PE_DATA_DIRECTORY_COUNT) return PE_DATA_DIRECTORY_COUNT;
  // With a count of 10 and entry 12 set, the count becomes 13, so no entry in use falls outside
  // the stated number.
  for (uint64_t i = count; i < PE_DATA_DIRECTORY_COUNT; ++i)
    if (pe->DataDirectory[i].virtual_address != 0 || pe->DataDirectory[i].size != 0) count = i + 1;
  return count;
}

void fill_directories(zob *z, pe_optional_header *pe) {
  pe_private_data *pd = pe_data_of(z);
  // These three entries are not tied to a section name: after a link pe_after_final_link sets them
  // from symbols. They go back unchanged after the fills.
  pe_data_directory kept[] = {pe->DataDirectory[DIR_IMPORT], pe->DataDirectory[DIR_TLS],
                              pe->DataDirectory[DIR_IAT]};
  fill_named_directory(z, pe, DIR_EXPORT, ".edata");
  fill_named_directory(z, pe, DIR_RESOURCE, ".rsrc");
  fill_named_directory(z, pe, DIR_EXCEPTION, ".pdata");
  pe->DataDirectory[DIR_IMPORT] = kept[0];
  pe->DataDirectory[DIR_TLS] = kept[1];
  pe->DataDirectory[DIR_IAT] = kept[2];
  // When no import address has been set, the whole .idata section serves as the import directory.
  if (pe->DataDirectory[DIR_IMPORT].virtual_address == 0)
    pe_set_data_directory(z, pe, DIR_IMPORT, ".idata", pe->ImageBase);
  if (pd->has_reloc_section && (pd->kept_directories & (1u << DIR_BASE_RELOC)) == 0) {
    pe_set_data_directory(z, pe, DIR_BASE_RELOC, ".reloc", pe->ImageBase);
    zob_section *reloc = zob_section_by_name(z, ".reloc");
    pe_section_data *data = reloc != nullptr ? pe_data_of_section(reloc) : nullptr;
    // The directory ends where the blocks end, not at the section's padding: a virtual size of
    // 0x200 with a table of 0x1c bytes states 0x1c. A table size of 0 means unknown and leaves the
    // virtual size in place.
    if (data != nullptr && data->table_size != 0 && data->table_size < data->virtual_size)
      pe->DataDirectory[DIR_BASE_RELOC].size = data->table_size;
  }
}

bool checksum_seek(zob *z, int64_t position) { return zob_seek(z, position, SEEK_SET) == 0; }

constexpr int64_t CHECKSUM_BLOCK = 65536;

// The carry out of 16 bits is added back in: 0xffff plus 2 is 0x10001, which folds to 2. As sum
// stays within 16 bits, the carry is at most 1 and one fold is enough.
uint64_t fold_word(uint64_t sum, uint16_t word) {
  return (sum + word + ((sum + word) >> 16)) & 0xffff;
}

// Folds the file's little-endian 16-bit words into the checksum and adds its
// length; the file is read in blocks, a last odd byte counting as a word.
uint64_t file_checksum(zob *z) {
  if (!checksum_seek(z, 0)) return 0;
  // The spare byte makes room for a held byte in front of a full block.
  std::vector<uint8_t> block(CHECKSUM_BLOCK + 1);
  uint64_t sum = 0;
  uint64_t bytes = 0;
  uint64_t held = 0;  // a byte left over from a block of odd length
  for (;;) {
    int64_t n = zob_read(block.data() + held, CHECKSUM_BLOCK, z);
    if (n <= 0) break;
    bytes += static_cast<uint64_t>(n);
    uint64_t have = held + static_cast<uint64_t>(n);
    uint64_t i = 0;
    for (; i + 1 < have; i += 2)
      sum = fold_word(sum, static_cast<uint16_t>(block[i] | block[i + 1] << 8));
    held = have - i;
    // The odd byte moves to the front so that it pairs with the next block's first byte. After a
    // read of 5 bytes, 4 are summed and the fifth waits; dropping it would shift the pairing of
    // the rest of the file.
    if (held != 0) block[0] = block[i];
  }
  if (held != 0) sum = fold_word(sum, block[0]);
  // The length is added after the folding, so the result can exceed 16 bits and is stored as a
  // 32-bit value.
  return sum + bytes;
}

}  // namespace

// Fills raw with 128 bytes of DOS header and stub, the 4-byte signature and then the file header
// at 132. The returned 20 is the size of the file header alone, so raw needs room for 152 bytes.
// The changes go to a local copy and the caller's header stays as it was.
unsigned pe_image_file_header_out(zob *z, const coff_file_header *header, uint8_t *raw) {
  pe_private_data *pd = pe_data_of(z);
  coff_file_header h = *header;
  if (pd->has_reloc_section || pd->keep_reloc_section) h.flags &= ~F_RELOCS_STRIPPED;
  if (pd->dll) h.flags |= F_DLL;
  fill_dos_header(&h);
  // Without a request for a time stamp the field is 0, so the output does not depend on the clock.
  h.time_stamp = pd->write_time_stamp ? static_cast<uint64_t>(std::time(nullptr)) : 0;
  put_dos_header(&h, raw);
  zob_put_le32(h.pe_tag, raw + 128);
  pe_object_file_header_out(z, &h, raw + 132);
  return 20;
}

void pe_note_base_reloc_table(zob *z, zob_section *section, const uint8_t *bytes, int64_t offset,
                              uint64_t count) {
  // The result goes to table_size, which fill_directories uses as the directory's size. The
  // section's contents therefore have to be written before the optional header for the length to
  // count.
  pe_section_data *data = pe_data_of_section(section);
  if (data == nullptr) return;
  // Only a write from the section's start can be walked block by block. With a table of 0x1c
  // bytes, a later write at 0x10 makes the length unknown again, while one at 0x40 leaves it.
  if (offset != 0) {
    // Bytes written over the blocks may change them.
    if (offset < 0 || static_cast<uint64_t>(offset) < data->table_size) data->table_size = 0;
    return;
  }
  // A copy carries the input's directory: where it ends on a block, the
  // table ends there.
  const pe_optional_header *pe = &pe_data_of(z)->optional;
  const pe_data_directory &stated = pe->DataDirectory[DIR_BASE_RELOC];
  bool stated_here = pe_directory_names_section(pe, stated, section);
  // Bytes that hold the stated table block for block keep its length,
  // however large the section is in memory.
  if (stated_here && stated.size <= count &&
      base_reloc_blocks(bytes, count, stated.size) == stated.size) {
    data->table_size = stated.size;
    return;
  }
  // Fewer bytes than the section has in memory may not show the whole table, so its length stays
  // unknown.
  if (count < data->virtual_size) {
    data->table_size = 0;
    return;
  }
  // UINT64_MAX is a length the walk cannot reach, so without a stated directory it runs to the
  // first block that is empty or does not fit.
  data->table_size = base_reloc_blocks(bytes, count, stated_here ? stated.size : UINT64_MAX);
}

// On a copy, keep_directories_elsewhere tests each of these against its section. An entry added
// here also needs a fill in fill_directories that respects its kept bit.
const pe_named_directory pe_named_directories[4] = {
    {DIR_EXPORT, ".edata"},
    {DIR_RESOURCE, ".rsrc"},
    {DIR_EXCEPTION, ".pdata"},
    {DIR_BASE_RELOC, ".reloc"},
};

bool pe_directory_names_section(const pe_optional_header *pe, const pe_data_directory &entry,
                                const zob_section *section) {
  return entry.size != 0 &&
         entry.virtual_address == ((section->vma - pe->ImageBase) & 0xffffffff);
}

// A missing section, or one without PE data, leaves the entry as it was; an empty one sets the
// size to 0 but keeps the address. The size is the virtual size, free of file padding.
void pe_set_data_directory(zob *z, pe_optional_header *pe, int index, const char *name,
                           uint64_t image_base) {
  zob_section *section = zob_section_by_name(z, name);
  if (section == nullptr) return;
  pe_section_data *data = pe_data_of_section(section);
  if (data == nullptr) return;
  pe->DataDirectory[index].size = data->virtual_size;
  if (data->virtual_size == 0) return;
  pe->DataDirectory[index].virtual_address = (section->vma - image_base) & 0xffffffff;
  // pe_optional_header_out adds sections with this flag to the initialized data size, so
  // directories must be filled before it sums the sections.
  section->flags |= SEC_DATA;
}

unsigned pe_optional_header_out(zob *z, const coff_optional_header *header, uint8_t *raw) {
  pe_private_data *pd = pe_data_of(z);
  pe_optional_header *pe = &pd->optional;
  // The addresses are made relative to the image base in a copy, and the caller's header keeps the
  // absolute ones.
  coff_aout_header a = header->aout;
  if (a.code_size != 0) a.code_start = (a.code_start - pe->ImageBase) & 0xffffffff;
  if (a.data_size != 0) a.data_start = (a.data_start - pe->ImageBase) & 0xffffffff;
  // An entry of 0 means there is none and stays 0; subtracting the base would turn it into a
  // wrapped address. 0x401000 with base 0x400000 becomes 0x1000.
  if (a.entry != 0) a.entry = (a.entry - pe->ImageBase) & 0xffffffff;
  uint64_t bss_size = coff_align_up(a.bss_size, pe->FileAlignment);

  // This comes first because directory_count looks at the filled entries and the loop below at the
  // section flags they set.
  fill_directories(z, pe);
  pe->NumberOfRvaAndSizes = directory_count(pe);

  uint64_t code_size = 0, data_size = 0, headers_size = 0, image_size = 0;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    uint64_t rounded = coff_align_up(s->size, pe->FileAlignment) & 0xffffffff;
    // The first section with a file position marks the end of the headers, padding included.
    if (headers_size == 0 && s->file_position != 0)
      headers_size = static_cast<uint64_t>(s->file_position);
    if (s->flags & SEC_DATA) data_size += rounded;
    if (s->flags & SEC_CODE) code_size += rounded;
    // A section of size 0 has no header, so it cannot end the image.
    pe_section_data *data = pe_data_of_section(s);
    // Each section with contents replaces the previous end, so the last in the list decides. That
    // relies on the address order made by pe_image_place_sections.
    if (data != nullptr && s->size != 0) image_size = image_end_of(pe, s, data);
  }
  pe->SizeOfImage = image_size;
  pe->SizeOfHeaders = headers_size;

  zob_put_le16(a.magic, raw);
  zob_put_le16(0x1802, raw + 2);
  zob_put_le32(code_size, raw + 4);
  zob_put_le32(data_size, raw + 8);
  zob_put_le32(bss_size, raw + 12);
  zob_put_le32(a.entry, raw + 16);
  zob_put_le32(a.code_start, raw + 20);
  zob_put_le32(a.data_start, raw + 24);
  zob_put_le32(pe->ImageBase, raw + 28);
  zob_put_le32(pe->SectionAlignment, raw + 32);
  zob_put_le32(pe->FileAlignment, raw + 36);
  const uint16_t versions[] = {pe->MajorOperatingSystemVersion, pe->MinorOperatingSystemVersion,
                               pe->MajorImageVersion,           pe->MinorImageVersion,
                               pe->MajorSubsystemVersion,       pe->MinorSubsystemVersion};
  for (int i = 0; i < 6; ++i) zob_put_le16(versions[i], raw + 40 + 2 * i);
  zob_put_le32(pe->Win32Version, raw + 52);
  zob_put_le32(pe->SizeOfImage, raw + 56);
  zob_put_le32(pe->SizeOfHeaders, raw + 60);
  zob_put_le32(pe->CheckSum, raw + 64);
  zob_put_le16(pe->Subsystem, raw + 68);
  zob_put_le16(pe->DllCharacteristics, raw + 70);
  zob_put_le32(pe->SizeOfStackReserve, raw + 72);
  zob_put_le32(pe->SizeOfStackCommit, raw + 76);
  zob_put_le32(pe->SizeOfHeapReserve, raw + 80);
  zob_put_le32(pe->SizeOfHeapCommit, raw + 84);
  zob_put_le32(pe->LoaderFlags, raw + 88);
  zob_put_le32(pe->NumberOfRvaAndSizes, raw + 92);
  // All entries are written whatever NumberOfRvaAndSizes says, which keeps the header at 224
  // bytes: 96 of fixed fields and 8 for each directory.
  for (int i = 0; i < PE_DATA_DIRECTORY_COUNT; ++i) {
    zob_put_le32(pe->DataDirectory[i].virtual_address, raw + 96 + 8 * i);
    zob_put_le32(pe->DataDirectory[i].size, raw + 100 + 8 * i);
  }
  return 224;
}

// Comparing instead of subtracting avoids squeezing a 64-bit difference into an int.
int pe_section_vma_compare(const zob_section *a, const zob_section *b) {
  if (a->vma < b->vma) return -1;
  return a->vma > b->vma ? 1 : 0;
}

namespace {

// Sections of an image lie within 4 GiB of its base: their addresses and
// the image's size are 32-bit offsets from it.
bool beyond_image_space(const pe_optional_header *pe, const zob_section *s,
                        const pe_section_data *data) {
  if ((s->flags & SEC_ALLOC) == 0 || s->size == 0 || s->vma < pe->ImageBase) return false;
  uint64_t end = s->vma - pe->ImageBase +
                 coff_align_up(data->virtual_size, pe->SectionAlignment != 0 ? pe->SectionAlignment : 1);
  // The second test catches a 64-bit sum that wrapped. An offset of 0xfffff000 plus 0x1000 bytes
  // gives 0x100000000 and is too far.
  return end > 0xffffffff || end < data->virtual_size;
}

}  // namespace

// Sorts the sections by address, numbers those that have a header, and then gives them file
// positions. The count has to be complete before placement, since the section headers lie in front
// of the first section's data.
bool pe_image_place_sections(zob *z) {
  const coff_backend_table *backend = coff_backend(z);
  pe_private_data *pd = pe_data_of(z);
  const pe_optional_header *pe = &pd->optional;
  uint64_t page = 0x200;
  // A link uses the header's file alignment, other output 0x200. Zero is replaced by 1 because
  // page is a divisor below.
  if (pd->link_job != nullptr) page = pe->FileAlignment != 0 ? pe->FileAlignment : 1;

  uint64_t position = backend->file_header_size;
  // A start address makes the file executable, and this must be settled before room for the
  // optional header is added.
  if (z->start_address != 0) z->flags |= EXEC_P;
  if (z->flags & EXEC_P) position += backend->optional_header_size;
  if (pe->SectionAlignment < 0x1000) z->flags &= ~D_PAGED;

  std::vector<zob_section *> order;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) order.push_back(s);
  // The sort is stable, so sections at the same address keep their order in the list.
  std::stable_sort(order.begin(), order.end(), [](const zob_section *a, const zob_section *b) {
    return pe_section_vma_compare(a, b) < 0;
  });
  zob_section *previous_link = nullptr;
  for (zob_section *s : order) {
    s->prev = previous_link;
    if (previous_link != nullptr) previous_link->next = s;
    else z->sections = s;
    previous_link = s;
  }
  if (previous_link != nullptr) previous_link->next = nullptr;
  z->last_section = previous_link;

  int number = 1;
  uint32_t headers = 0;
  for (zob_section *s : order) {
    if (s->size == 0) {
      // Empty sections take no number and no header of their own; they share index 1.
      s->target_index = 1;
      continue;
    }
    if (number >= SECTION_NUMBER_LIMIT) {
      zob_set_error(zob_err_too_big);
      _zob_error_handler("%B: too many sections (%d)", z, number);
      return false;
    }
    s->target_index = number++;
    ++headers;
  }
  position += uint64_t{backend->section_header_size} * headers;

  zob_section *previous = nullptr;
  bool extend = false;
  for (zob_section *s : order) {
    if (!ensure_section_data(z, s)) return false;
    pe_section_data *data = pe_data_of_section(s);
    // The virtual size is taken before s->size is rounded for the file. A section of 0x1234 bytes
    // may fill 0x1400 in the file but still states 0x1234 in memory.
    if (data->virtual_size == 0) data->virtual_size = s->size;
    if (coff_is_lib_section(s)) s->vma = s->lma = 0;
    if ((z->flags & EXEC_P) && beyond_image_space(pe, s, data)) {
      zob_set_error(zob_err_too_big);
      _zob_error_handler("%B: section `%A' ends beyond 4 GiB from the image base", z, s);
      return false;
    }
    // Sections without contents have their virtual size by now but take up no room in the file.
    if ((s->flags & SEC_CONTENTS) == 0 || s->size == 0) continue;
    if (coff_position_too_big(s->size)) return false;
    s->raw_size = s->size;
    uint64_t a = uint64_t{1} << std::min(s->alignment_power, COFF_ALIGN_POWER_MAX);
    if (z->flags & EXEC_P) {
      uint64_t aligned = coff_align_up(position, a);
      // The gap before an aligned section is added to the one before it, so the sections stay
      // contiguous in the file.
      if (previous != nullptr) previous->size += aligned - position;
      position = aligned;
    }
    // Moves the file position to agree with the address modulo page: from 0x410, with address
    // 0x401000 and page 0x200, it advances 0x1f0 to 0x600.
    if ((z->flags & D_PAGED) && (s->flags & SEC_ALLOC)) position += (s->vma - position) % page;
    s->file_position = static_cast<int64_t>(position);
    s->size = coff_align_up(s->size, page);
    if (z->flags & EXEC_P) {
      position += s->size;
      uint64_t aligned = coff_align_up(position, a);
      s->size += aligned - position;
      position = aligned;
    } else {
      s->size = coff_align_up(s->size, a);
      position += s->size;
    }
    if (coff_position_too_big(position)) return false;
    extend = data->virtual_size < s->size;
    previous = s;
  }
  // When the last section's data ends short of its padded size, a zero in the final byte brings
  // the file to its full length.
  if (extend && !coff_write_zero_at(z, static_cast<int64_t>(position) - 1)) return false;
  pd->relocation_base = static_cast<int64_t>(coff_align_up(position, 4));
  z->output_started = true;
  return true;
}

// At the end of the file word becomes 0 and the byte count is untouched. A single last byte
// becomes the low half of a word and adds 1 to the count.
bool pe_checksum_read_word(zob *z, uint16_t *word, uint64_t *byte_count) {
  uint8_t bytes[2];
  int64_t n = zob_read(bytes, 2, z);
  if (n <= 0) {
    *word = 0;
    return false;
  }
  *word = n == 1 ? bytes[0] : static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  *byte_count += static_cast<uint64_t>(n);
  return true;
}

bool pe_write_checksum(zob *z) {
  uint8_t raw[4] = {0, 0, 0, 0};
  if (!checksum_seek(z, 60) || zob_read(raw, 2, z) != 2) return false;
  // The two bytes at offset 60 give the PE header's position; at 0x80 the checksum field lies at
  // 0x80 + 88 = 0xd8.
  int64_t field = zob_get_le16(raw) + CHECKSUM_FIELD;
  std::memset(raw, 0, sizeof raw);
  // The field is zeroed before the sum because file_checksum reads the whole file, and an old
  // value there would change the result. The rest of the image must already be written.
  if (!checksum_seek(z, field) || zob_write(raw, 4, z) != 4) return false;
  uint64_t checksum = file_checksum(z);
  zob_put_le32(checksum, raw);
  // The image is complete without its checksum.
  if (checksum_seek(z, field)) zob_write(raw, 4, z);
  return true;
}
