/*
 * Loads the tables of one ELF object from a stream into fixed-width records and keeps the section
 * and segment tables in the global object, which the lookup and printing helpers read. The table
 * readers go through read_object_bytes, which adds the object's place in the stream and refuses
 * reads that cannot succeed; read_dynamic_words instead continues from the stream's current
 * position. The file header and class_is_32bit must be set first, because they supply offsets,
 * counts and record layouts. Symbols and relocations are returned to the caller, who frees them,
 * while release_object_tables frees what hangs off object.
 */
#include "quarrix/hdrscope/reading.h"

#include <sys/stat.h>

#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/dwarf_display/dwarf_display.h"

// Static storage starts out zeroed, so the table pointers are null before the first load and
// release_object_tables can run at any time.
object_state object;

namespace {

// These sizes are the sums of the fields decoded below: ten 4-byte fields make 40, while four
// 4-byte and six 8-byte fields make 64.
constexpr std::uint64_t section_record_size(bool is_32bit) { return is_32bit ? 40 : 64; }
// Eight 4-byte fields make 32; two 4-byte and six 8-byte fields make 56.
constexpr std::uint64_t segment_record_size(bool is_32bit) { return is_32bit ? 32 : 56; }
// The 32-bit layout is 4+4+4+1+1+2 = 16 bytes, the 64-bit one 4+1+1+2+8+8 = 24.
constexpr std::uint64_t symbol_record_size(bool is_32bit) { return is_32bit ? 16 : 24; }

std::uint64_t field(const unsigned char *bytes, int size) { return elf_read_field(bytes, size); }

// Size of the stream's file when it is a regular file, else UINT64_MAX.
std::uint64_t stream_file_size(std::FILE *stream) {
  struct stat st;
  // A pipe or a failed fstat yields the largest value, so size comparisons pass and the later
  // fread decides whether the data is there.
  if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(st.st_size);
}

// Reads a whole table of count entries and checks that each entry holds at
// least the record the class decodes: a smaller entry size would make the
// decoder run past the bytes read.
unsigned char *read_table(std::FILE *stream, std::uint64_t offset, std::uint32_t entry_size, std::uint64_t count,
                          std::uint64_t record_size, const char *what) {
  // A count of 0 skips this check; read_object_bytes then returns null without a message, and the
  // header readers report 0.
  if (count != 0 && entry_size < record_size) {
    error("The %s have an entry size of %u, smaller than the %u bytes of one entry\n", what, entry_size,
          static_cast<unsigned>(record_size));
    return nullptr;
  }
  return static_cast<unsigned char *>(read_object_bytes(nullptr, stream, offset, entry_size, count, what));
}

}  // namespace

// Pointers are nulled and counts zeroed after the frees, so a second call does nothing harmful.
// The file header, the class and the object's offset and size are left as they are.
void release_object_tables() {
  std::free(object.section_header_table);
  std::free(object.section_name_table);
  std::free(object.segment_headers);
  object.section_header_table = nullptr;
  object.section_name_table = nullptr;
  object.section_name_length = 0;
  object.segment_headers = nullptr;
  // Only cleared, not freed: this pointer does not own a separate allocation released here.
  object.extended_index_section = nullptr;

  std::free(object.dynamic_symbols);
  std::free(object.dynamic_strings);
  std::free(object.dynamic_entries);
  std::free(object.syminfo_entries);
  object.dynamic_symbols = nullptr;
  object.dynamic_symbol_count = 0;
  object.dynamic_strings = nullptr;
  object.dynamic_strings_length = 0;
  object.dynamic_entries = nullptr;
  object.dynamic_count = 0;
  object.syminfo_entries = nullptr;
  object.syminfo_count = 0;
  object.syminfo_offset = 0;
  object.dynamic_offset = 0;
  object.dynamic_byte_size = 0;
  object.interpreter_path[0] = '\0';

  // The member lists must go before group_table, which holds their heads, and before group_count
  // is zeroed, since it bounds this loop.
  for (std::uint64_t g = 0; g < object.group_count; g++) {
    for (section_group_member *m = object.group_table[g].members; m != nullptr;) {
      // The link is saved first because it cannot be read once the node is freed.
      section_group_member *next = m->next;
      std::free(m);
      m = next;
    }
  }
  std::free(object.group_table);
  std::free(object.section_group_of);
  object.group_table = nullptr;
  object.group_count = 0;
  object.section_group_of = nullptr;
}

// With a non-zero object_size the answer is plain arithmetic and the stream is untouched: size 100
// and offset 30 give 70, offset 120 gives 0. Otherwise the stream is left at its end, so the
// caller has to seek again before reading.
bool bytes_to_end(std::FILE *stream, std::uint64_t offset, const char *seek_message, std::uint64_t *out) {
  *out = 0;
  if (object.object_size != 0) {
    if (offset < object.object_size) *out = object.object_size - offset;
    return true;
  }
  if (fseeko(stream, 0, SEEK_END) != 0) {
    error("%s", seek_message);
    return false;
  }
  off_t end = ftello(stream);
  if (end < 0) {
    error("%s", seek_message);
    return false;
  }
  std::uint64_t length = static_cast<std::uint64_t>(end);
  if (offset < length) *out = length - offset;
  return true;
}

// The caller frees the result when it passed a null buffer. A supplied buffer must hold item_size
// * item_count bytes and gets no NUL after them.
void *read_object_bytes(void *buffer, std::FILE *stream, std::uint64_t offset, std::uint64_t item_size,
                        std::uint64_t item_count, const char *what) {
  if (item_size == 0 || item_count == 0) return nullptr;
  std::uint64_t position = offset + object.object_offset;
  // The first test catches a sum that wrapped past 2^64; the second keeps the value within a
  // signed 64-bit file offset.
  if (position < offset || position > static_cast<std::uint64_t>(INT64_MAX) ||
      fseeko(stream, static_cast<off_t>(position), SEEK_SET) != 0) {
    error("Unable to seek to 0x%" PRIx64 " for %s\n", position, what);
    return nullptr;
  }
  std::uint64_t total = item_size * item_count;
  // The division tests for overflow without multiplying. Passing it also guarantees that total + 1
  // below, the room for the NUL, cannot wrap to 0.
  if (item_count >= (UINT64_MAX - 2) / item_size) {
    error("Out of memory allocating 0x%" PRIx64 " bytes for %s\n", total, what);
    return nullptr;
  }
  // A table that would run past the end of the file cannot be read whole;
  // refusing it first keeps a hostile size from claiming a huge buffer.
  // A small read needs no such check: a short read reports the same.
  constexpr std::uint64_t small_read = 65536;
  std::uint64_t file_size = total <= small_read ? UINT64_MAX : stream_file_size(stream);
  // The first comparison keeps file_size - total from wrapping. For a file of 100000 bytes, a read
  // of 70000 at 40000 is refused, as 40000 is more than the 30000 left.
  if (total > file_size || position > file_size - total) {
    error("Unable to read in 0x%" PRIx64 " bytes of %s\n", total, what);
    return nullptr;
  }
  void *data = buffer;
  if (data == nullptr) {
    // The extra byte lets a string table be used as C strings even when its last string is not
    // terminated in the file.
    data = std::malloc(total + 1);
    if (data == nullptr) {
      error("Out of memory allocating 0x%" PRIx64 " bytes for %s\n", total, what);
      return nullptr;
    }
    static_cast<char *>(data)[total] = '\0';
  }
  if (std::fread(data, 1, total, stream) != total) {
    error("Unable to read in 0x%" PRIx64 " bytes of %s\n", total, what);
    // A buffer the caller supplied stays the caller's to free, even though a short read may have
    // changed its contents.
    if (data != buffer) std::free(data);
    return nullptr;
  }
  return data;
}

// Returns 1 and installs the new table, or 0 after a failure or for a count of 0, with the table
// already in object left in place.
int read_section_headers(std::FILE *stream, std::uint32_t count) {
  const elf_header_record &header = object.file_header;
  bool is_32bit = object.class_is_32bit;
  unsigned char *bytes =
      read_table(stream, header.e_shoff, header.e_shentsize, count, section_record_size(is_32bit), "section headers");
  if (bytes == nullptr) return 0;
  auto *records = static_cast<elf_section_record *>(std::malloc(count * sizeof(elf_section_record)));
  if (records == nullptr) {
    error("Out of memory\n");
    std::free(bytes);
    return 0;
  }
  for (std::uint32_t i = 0; i < count; i++) {
    const unsigned char *p = bytes + static_cast<std::uint64_t>(i) * section_record_size(is_32bit);
    elf_section_record &s = records[i];
    s.sh_name = static_cast<std::uint32_t>(field(p, 4));
    s.sh_type = static_cast<std::uint32_t>(field(p + 4, 4));
    // Both classes share the first 8 bytes; after that the flags, address, offset, size, alignment
    // and entry size widen from 4 to 8 bytes, which moves the later fields.
    if (is_32bit) {
      s.sh_flags = field(p + 8, 4);
      s.sh_addr = field(p + 12, 4);
      s.sh_offset = field(p + 16, 4);
      s.sh_size = field(p + 20, 4);
      s.sh_link = static_cast<std::uint32_t>(field(p + 24, 4));
      s.sh_info = static_cast<std::uint32_t>(field(p + 28, 4));
      s.sh_addralign = field(p + 32, 4);
      s.sh_entsize = field(p + 36, 4);
    } else {
      s.sh_flags = field(p + 8, 8);
      s.sh_addr = field(p + 16, 8);
      s.sh_offset = field(p + 24, 8);
      s.sh_size = field(p + 32, 8);
      s.sh_link = static_cast<std::uint32_t>(field(p + 40, 4));
      s.sh_info = static_cast<std::uint32_t>(field(p + 44, 4));
      s.sh_addralign = field(p + 48, 8);
      s.sh_entsize = field(p + 56, 8);
    }
  }
  std::free(bytes);
  // The old table is dropped only now, when its replacement is complete, so the early returns
  // above leave object usable.
  std::free(object.section_header_table);
  object.section_header_table = records;
  return 1;
}

// Works like read_section_headers, but takes its count from e_phnum. address_to_offset calls it on
// demand when no segment table is loaded.
int read_program_headers(std::FILE *stream) {
  const elf_header_record &header = object.file_header;
  bool is_32bit = object.class_is_32bit;
  unsigned char *bytes = read_table(stream, header.e_phoff, header.e_phentsize, header.e_phnum,
                                    segment_record_size(is_32bit), "program headers");
  if (bytes == nullptr) return 0;
  auto *records = static_cast<elf_segment_record *>(std::malloc(header.e_phnum * sizeof(elf_segment_record)));
  if (records == nullptr) {
    error("Out of memory\n");
    std::free(bytes);
    return 0;
  }
  for (std::uint32_t i = 0; i < header.e_phnum; i++) {
    const unsigned char *p = bytes + static_cast<std::uint64_t>(i) * segment_record_size(is_32bit);
    elf_segment_record &s = records[i];
    // The classes differ in order as well as width: p_flags sits at byte 24 in a 32-bit record but
    // at byte 4 in a 64-bit one.
    if (is_32bit) {
      s.p_type = field(p, 4);
      s.p_offset = field(p + 4, 4);
      s.p_vaddr = field(p + 8, 4);
      s.p_paddr = field(p + 12, 4);
      s.p_filesz = field(p + 16, 4);
      s.p_memsz = field(p + 20, 4);
      s.p_flags = field(p + 24, 4);
      s.p_align = field(p + 28, 4);
    } else {
      s.p_type = field(p, 4);
      s.p_flags = field(p + 4, 4);
      s.p_offset = field(p + 8, 8);
      s.p_vaddr = field(p + 16, 8);
      s.p_paddr = field(p + 24, 8);
      s.p_filesz = field(p + 32, 8);
      s.p_memsz = field(p + 40, 8);
      s.p_align = field(p + 48, 8);
    }
  }
  std::free(bytes);
  std::free(object.segment_headers);
  object.segment_headers = records;
  return 1;
}

// Returns a malloc'd array the caller frees, or null with a count of 0. A section of size 0 also
// gives null, without a message. When an extended index section is set, section must point into
// object.section_header_table.
elf_symbol_record *read_symbol_section(std::FILE *stream, const elf_section_record *section,
                                       std::uint64_t *out_count) {
  *out_count = 0;
  bool is_32bit = object.class_is_32bit;
  std::uint64_t record_size = symbol_record_size(is_32bit);
  if (section->sh_entsize == 0) {
    error("sh_entsize is zero\n");
    return nullptr;
  }
  std::uint64_t count = section->sh_size / section->sh_entsize;
  // The buffer read holds sh_size bytes and a NUL, so decoding may touch
  // at most sh_size + 1 bytes.
  std::uint64_t needed;
  // Rejects an entry size too small for the class. In a 64-bit object 240 bytes of 24 give 10
  // symbols needing 240 bytes; an entry size of 16 would give 15 needing 360, beyond the 241
  // available.
  if (__builtin_mul_overflow(count, record_size, &needed) || section->sh_size == UINT64_MAX ||
      needed > section->sh_size + 1) {
    error("Invalid sh_entsize\n");
    return nullptr;
  }
  auto *bytes =
      static_cast<unsigned char *>(read_object_bytes(nullptr, stream, section->sh_offset, 1, section->sh_size, "symbols"));
  if (bytes == nullptr) return nullptr;

  unsigned char *extended = nullptr;
  std::uint64_t extended_count = 0;
  const elf_section_record *ext = object.extended_index_section;
  // The extended index table serves one symbol table, named by its sh_link, so the section's own
  // index is found by pointer subtraction and compared.
  if (ext != nullptr && object.section_header_table != nullptr &&
      ext->sh_link == static_cast<std::uint64_t>(section - object.section_header_table)) {
    extended = static_cast<unsigned char *>(
        read_object_bytes(nullptr, stream, ext->sh_offset, 1, ext->sh_size, "symbol table section indicies"));
    if (extended == nullptr) {
      std::free(bytes);
      return nullptr;
    }
    extended_count = ext->sh_size / 4;
  }

  // The added byte keeps the request above zero, so a null result means failure and not an empty
  // table.
  auto *symbols = static_cast<elf_symbol_record *>(std::malloc(count * sizeof(elf_symbol_record) + 1));
  if (symbols == nullptr) {
    error("Out of memory\n");
    std::free(bytes);
    std::free(extended);
    return nullptr;
  }
  for (std::uint64_t i = 0; i < count; i++) {
    const unsigned char *p = bytes + i * record_size;
    elf_symbol_record &s = symbols[i];
    std::uint32_t shndx;
    // A 32-bit record has value and size before the info bytes; a 64-bit record puts them last,
    // after the section index.
    if (is_32bit) {
      s.st_name = field(p, 4);
      s.st_value = field(p + 4, 4);
      s.st_size = field(p + 8, 4);
      s.st_info = static_cast<std::uint8_t>(field(p + 12, 1));
      s.st_other = static_cast<std::uint8_t>(field(p + 13, 1));
      shndx = static_cast<std::uint32_t>(field(p + 14, 2));
    } else {
      s.st_name = field(p, 4);
      s.st_info = static_cast<std::uint8_t>(field(p + 4, 1));
      s.st_other = static_cast<std::uint8_t>(field(p + 5, 1));
      shndx = static_cast<std::uint32_t>(field(p + 6, 2));
      s.st_value = field(p + 8, 8);
      s.st_size = field(p + 16, 8);
    }
    // The 16-bit index 0xffff says that the real index is in the parallel table, at the same
    // position as the symbol.
    if (shndx == 0xffff && extended != nullptr && i < extended_count) {
      shndx = static_cast<std::uint32_t>(field(extended + i * 4, 4));
    } else if (shndx >= 0xff00) {
      // Widening keeps reserved values apart from real large indices: a reserved 0xfff1 becomes
      // 0xfffffff1, while 0xfff1 read from the extended table stays a section number.
      shndx += 0xffff0000;
    }
    s.st_shndx = shndx;
  }
  std::free(bytes);
  std::free(extended);
  *out_count = count;
  return symbols;
}

namespace {

// A little-endian 64-bit MIPS r_info is a 32-bit symbol index followed by
// four one-byte type fields; put the index in the high half and the types in
// the low half, the last byte (the primary type) lowest.
std::uint64_t mips64el_info(std::uint64_t v) {
  // For example 0x0300000000000005 becomes 0x0000000500000003: symbol index 5 in the high half,
  // primary type 3 in the lowest byte.
  return ((v & 0xffffffff) << 32) | ((v >> 56) & 0xff) | ((v >> 40) & 0xff00) | ((v >> 24) & 0xff0000) |
         ((v >> 8) & 0xff000000);
}

// On success the caller owns *out_relocs and the result is 1. On failure, or for a size of 0, the
// result is 0 and both outputs are untouched.
int read_relocs(std::FILE *stream, std::uint64_t offset, std::uint64_t size, bool with_addend,
                elf_reloc_record **out_relocs, std::uint64_t *out_count) {
  bool is_32bit = object.class_is_32bit;
  int word = is_32bit ? 4 : 8;
  // Gives 8 or 12 bytes for 32-bit entries and 16 or 24 for 64-bit ones, without and with an
  // addend. Leftover bytes are ignored: 50 bytes of 24-byte entries make 2.
  std::uint64_t entry_size = static_cast<std::uint64_t>(word) * (with_addend ? 3 : 2);
  std::uint64_t count = size / entry_size;
  auto *bytes = static_cast<unsigned char *>(read_object_bytes(
      nullptr, stream, offset, 1, size, is_32bit ? "32-bit relocation data" : "64-bit relocation data"));
  if (bytes == nullptr) return 0;
  auto *relocs = static_cast<elf_reloc_record *>(std::malloc(count * sizeof(elf_reloc_record) + 1));
  if (relocs == nullptr) {
    std::free(bytes);
    error("out of memory parsing relocs\n");
    return 0;
  }
  // Byte 5 of e_ident is the data encoding, where 2 means big-endian; a big-endian r_info already
  // has the index in its high half.
  bool mips64el = !is_32bit && object.file_header.e_machine == 8 && object.file_header.e_ident[5] != 2;
  for (std::uint64_t i = 0; i < count; i++) {
    const unsigned char *p = bytes + i * entry_size;
    relocs[i].r_offset = field(p, word);
    relocs[i].r_info = field(p + word, word);
    relocs[i].r_addend = with_addend ? elf_read_field_signed(p + 2 * word, word) : 0;
    if (mips64el) relocs[i].r_info = mips64el_info(relocs[i].r_info);
  }
  std::free(bytes);
  *out_relocs = relocs;
  *out_count = count;
  return 1;
}

}  // namespace

int read_rel_relocs(std::FILE *stream, std::uint64_t offset, std::uint64_t size, elf_reloc_record **out_relocs,
                    std::uint64_t *out_count) {
  return read_relocs(stream, offset, size, false, out_relocs, out_count);
}

int read_rela_relocs(std::FILE *stream, std::uint64_t offset, std::uint64_t size, elf_reloc_record **out_relocs,
                     std::uint64_t *out_count) {
  return read_relocs(stream, offset, size, true, out_relocs, out_count);
}

// Reads from the current position, so the caller seeks first, and frees the result. Words of
// word_size bytes, which must not be 0, are widened to 64 bits.
std::uint64_t *read_dynamic_words(std::FILE *stream, std::uint64_t count, int word_size) {
  // Keeps count * 8 from wrapping in the allocations below.
  if (count > UINT64_MAX / 8 - 1) {
    error("Out of memory\n");
    return nullptr;
  }
  // More words than the file holds would be a short read.
  if (count > stream_file_size(stream) / word_size) {
    error("Unable to read in dynamic data\n");
    return nullptr;
  }
  // An empty table still returns a real allocation, so null means failure alone.
  if (count == 0) return static_cast<std::uint64_t *>(std::calloc(1, sizeof(std::uint64_t)));
  auto *bytes = static_cast<unsigned char *>(std::malloc(count * word_size));
  auto *words = static_cast<std::uint64_t *>(std::malloc(count * sizeof(std::uint64_t)));
  if (bytes == nullptr || words == nullptr) {
    error("Out of memory\n");
    std::free(bytes);
    std::free(words);
    return nullptr;
  }
  if (std::fread(bytes, word_size, count, stream) != count) {
    error("Unable to read in dynamic data\n");
    std::free(bytes);
    std::free(words);
    return nullptr;
  }
  for (std::uint64_t i = 0; i < count; i++) words[i] = field(bytes + i * word_size, word_size);
  std::free(bytes);
  return words;
}

// The result is relative to the object's start, as read_object_bytes expects. When no segment
// fits, the address itself comes back after a warning, so the caller cannot tell this from a
// translated offset.
std::uint64_t address_to_offset(std::FILE *stream, std::uint64_t address, std::uint64_t size) {
  if (object.segment_headers == nullptr && !read_program_headers(stream)) {
    warn("Cannot interpret virtual addresses without program headers.\n");
    return address;
  }
  for (std::uint32_t i = 0; i < object.file_header.e_phnum; i++) {
    const elf_segment_record &s = object.segment_headers[i];
    if (s.p_type != PT_LOAD) continue;
    // The start rounded down to the alignment, which is a power of two.
    std::uint64_t lower = s.p_vaddr & (~s.p_align + 1);
    // The range ends at p_filesz, not p_memsz, since memory beyond it has no bytes in the file.
    // With p_vaddr 0x401000 and p_offset 0x1000, address 0x401200 maps to 0x1200.
    if (lower <= address && address + size <= s.p_vaddr + s.p_filesz) return address + s.p_offset - s.p_vaddr;
  }
  warn("Virtual address 0x%" PRIx64 " not located in any PT_LOAD segment.\n", address);
  return address;
}

// Returns the number of columns written, so callers can align what follows; an unknown mode writes
// nothing and returns 0.
int print_value(std::uint64_t value, int mode) {
  bool is_32bit = object.class_is_32bit;
  switch (mode) {
    case VALUE_HEX: return std::printf("%" PRIx64, value);
    case VALUE_DEC: return std::printf("%" PRId64, static_cast<std::int64_t>(value));
    case VALUE_DEC5:
      // Values of up to five digits fill a 5-column field; 100000 switches to hex and prints as
      // 0x186a0.
      if (value <= 99999) return std::printf("%5" PRId64, static_cast<std::int64_t>(value));
      return std::printf("0x%" PRIx64, value);
    case VALUE_UNSIGNED: return std::printf("%" PRIu64, value);
    case VALUE_PREFIX_HEX: return std::printf("0x%" PRIx64, value);
    case VALUE_FULL_HEX:
      std::printf("0x");
      return 2 + (is_32bit ? std::printf("%8.8" PRIx64, value) : (std::printf("%016" PRIx64, value), 16));
    case VALUE_LONG_HEX: return is_32bit ? std::printf("%8.8" PRIx64, value) : (std::printf("%016" PRIx64, value), 16);
    default: return 0;
  }
}

// Returns the columns used. In wide mode the text is not cut, and a positive width then has no
// effect.
int print_name_bounded(int width, const char *text) {
  bool pad = width < 0;
  int columns = pad ? -width : width;
  bool unlimited = dwarf_flag_wide != 0;
  if (columns == 0 && !unlimited) return 0;
  int budget = columns;
  int printed = 0;
  std::mbstate_t state{};
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p != '\0' && (unlimited || budget > 0)) {
    unsigned char c = *p;
    if (c < 0x20 || c == 0x7f) {
      // A control character takes two columns, so with one left the name ends here rather than
      // overrun the width.
      if (!unlimited && budget < 2) break;
      std::putchar('^');
      std::putchar(c + 0x40);
      printed += 2;
      budget -= 2;
      p++;
    } else if (c < 0x80) {
      std::putchar(c);
      printed += 1;
      budget -= 1;
      p++;
    } else {
      // Never look or skip past the terminating NUL.
      std::size_t available = std::strlen(reinterpret_cast<const char *>(p));
      std::size_t length = std::mbrtowc(nullptr, reinterpret_cast<const char *>(p),
                                        available < MB_LEN_MAX ? available : MB_LEN_MAX, &state);
      if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) || length == 0) {
        length = 1;
        state = std::mbstate_t{};
      }
      if (length > available) length = available;
      // The whole character, in one column: printing its first byte alone
      // would leave a broken sequence in the output.
      std::printf("%.*s", static_cast<int>(length), reinterpret_cast<const char *>(p));
      printed += 1;
      budget -= 1;
      p += length;
    }
  }
  if (pad) {
    // The blank argument is itself padded to the missing width: a 3-column name at width -8 gets 5
    // blanks.
    if (printed < columns) std::printf("%-*s", columns - printed, " ");
    return columns;
  }
  return printed;
}

// The checks run in this order because each relies on the one before; the result is always
// printable text and must not be freed.
const char *section_name_of(const elf_section_record *section) {
  if (section == nullptr) return "<none>";
  if (object.section_name_table == nullptr) return "<no-name>";
  if (section->sh_name >= object.section_name_length) return "<corrupt>";
  return object.section_name_table + section->sh_name;
}

// With duplicate names the lowest index wins. The loop trusts the loaded table to hold at least
// e_shnum records.
const elf_section_record *find_section_by_name(const char *name) {
  if (object.section_header_table == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < object.file_header.e_shnum; i++) {
    const elf_section_record *s = &object.section_header_table[i];
    if (std::strcmp(section_name_of(s), name) == 0) return s;
  }
  return nullptr;
}

// The set is a list of section indices ended by 0, so section 0 cannot be listed. Listed sections
// take priority over others of the same name; if none matches, the whole table is searched.
const elf_section_record *find_section_in_subset(const char *name, const std::uint32_t *set) {
  if (set != nullptr && object.section_header_table != nullptr) {
    for (; *set != 0; set++) {
      // Out-of-range indices are skipped, not treated as the end of the list.
      if (*set >= object.file_header.e_shnum) continue;
      const elf_section_record *s = &object.section_header_table[*set];
      if (std::strcmp(section_name_of(s), name) == 0) return s;
    }
  }
  return find_section_by_name(name);
}

