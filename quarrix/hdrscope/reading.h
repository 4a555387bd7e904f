// The ELF reading layer: one checked positioned read, decoders from either
// class and byte order into fixed records, and the output helpers every
// display uses.
#pragma once

#include <cstdint>
#include <cstdio>

struct elf_header_record {
  unsigned char e_ident[16];
  std::uint16_t e_type;
  std::uint16_t e_machine;
  std::uint64_t e_version;
  std::uint64_t e_entry;
  std::uint64_t e_phoff;
  std::uint64_t e_shoff;
  std::uint64_t e_flags;
  // 32 bits so that the extended values of the first section header fit.
  std::uint32_t e_ehsize;
  std::uint32_t e_phentsize;
  std::uint32_t e_phnum;
  std::uint32_t e_shentsize;
  std::uint32_t e_shnum;
  std::uint32_t e_shstrndx;
};

struct elf_section_record {
  std::uint32_t sh_name;
  std::uint32_t sh_type;
  std::uint64_t sh_flags;
  std::uint64_t sh_addr;
  std::uint64_t sh_offset;
  std::uint64_t sh_size;
  std::uint32_t sh_link;
  std::uint32_t sh_info;
  std::uint64_t sh_addralign;
  std::uint64_t sh_entsize;
};

struct elf_segment_record {
  std::uint64_t p_type;
  std::uint64_t p_flags;
  std::uint64_t p_offset;
  std::uint64_t p_vaddr;
  std::uint64_t p_paddr;
  std::uint64_t p_filesz;
  std::uint64_t p_memsz;
  std::uint64_t p_align;
};

// Reserved section indices are widened: 0xff00-0xffff become
// 0xffffff00-0xffffffff.
struct elf_symbol_record {
  std::uint64_t st_value;
  std::uint64_t st_size;
  std::uint64_t st_name;
  std::uint8_t st_info;
  std::uint8_t st_other;
  std::uint32_t st_shndx;
};

struct elf_reloc_record {
  std::uint64_t r_offset;
  std::uint64_t r_info;
  std::int64_t r_addend;  // 0 for REL
};

constexpr std::uint32_t SHT_SYMTAB_SHNDX = 18;
constexpr std::uint64_t PT_LOAD = 1;

struct dynamic_entry {
  std::uint64_t d_tag;
  std::uint64_t d_val;
};

struct syminfo_record {
  std::uint16_t si_boundto;
  std::uint16_t si_flags;
};

struct section_group_member {
  std::uint32_t section_index;
  section_group_member *next;
};

// Members run from the last listed to the first.
struct section_group {
  std::uint32_t section_index;
  section_group_member *members;
};

// What is known of the object being displayed; process_object resets it for
// every object and releases what the readers loaded.
struct object_state {
  // Where the object starts in its stream (an archive member's data) and,
  // inside an archive, the member's size rounded up to even.
  std::uint64_t object_offset;
  std::uint64_t object_size;

  elf_header_record file_header;
  bool class_is_32bit;

  elf_section_record *section_header_table;
  char *section_name_table;
  std::uint64_t section_name_length;
  elf_segment_record *segment_headers;
  const elf_section_record *extended_index_section;

  std::uint64_t version_section_offsets[16];
  std::uint64_t dynamic_tag_values[32];
  std::uint64_t second_hash_address;

  // Found through the section headers or, failing them, the dynamic section.
  elf_symbol_record *dynamic_symbols;
  std::uint64_t dynamic_symbol_count;
  char *dynamic_strings;  // NUL-terminated one byte past its length
  std::uint64_t dynamic_strings_length;

  std::uint64_t dynamic_offset;
  std::uint64_t dynamic_byte_size;
  dynamic_entry *dynamic_entries;
  std::uint64_t dynamic_count;
  syminfo_record *syminfo_entries;
  std::uint64_t syminfo_count;
  std::uint64_t syminfo_offset;
  char interpreter_path[4097];

  // One entry per section: the group that claims it, or null.
  section_group **section_group_of;
  section_group *group_table;
  std::uint64_t group_count;
};

extern object_state object;

// Frees what the readers loaded for the current object.
void release_object_tables();

// Reads item_count items of item_size bytes at offset (relative to the
// object's start) into buffer, or into a new buffer with a NUL after the
// data when buffer is null.  Null after a message, or silently when either
// count is 0.
void *read_object_bytes(void *buffer, std::FILE *stream, std::uint64_t offset, std::uint64_t item_size,
                        std::uint64_t item_count, const char *what);

// Bytes from offset (relative to the object's start) to the end of the
// object: the member inside an archive, else the file; 0 when offset lies
// beyond it.  False after seek_message when the file's end cannot be found.
bool bytes_to_end(std::FILE *stream, std::uint64_t offset, const char *seek_message, std::uint64_t *out);

int read_section_headers(std::FILE *stream, std::uint32_t count);
int read_program_headers(std::FILE *stream);
elf_symbol_record *read_symbol_section(std::FILE *stream, const elf_section_record *section,
                                       std::uint64_t *out_count);
int read_rel_relocs(std::FILE *stream, std::uint64_t offset, std::uint64_t size, elf_reloc_record **out_relocs,
                    std::uint64_t *out_count);
int read_rela_relocs(std::FILE *stream, std::uint64_t offset, std::uint64_t size, elf_reloc_record **out_relocs,
                     std::uint64_t *out_count);
std::uint64_t *read_dynamic_words(std::FILE *stream, std::uint64_t count, int word_size);
std::uint64_t address_to_offset(std::FILE *stream, std::uint64_t address, std::uint64_t size);

enum print_mode {
  VALUE_HEX,
  VALUE_DEC,
  VALUE_DEC5,
  VALUE_UNSIGNED,
  VALUE_PREFIX_HEX,
  VALUE_FULL_HEX,
  VALUE_LONG_HEX,
};

int print_value(std::uint64_t value, int mode);
// A negative width pads the name with blanks up to -width columns.
int print_name_bounded(int width, const char *text);

const char *section_name_of(const elf_section_record *section);
const elf_section_record *find_section_by_name(const char *name);
const elf_section_record *find_section_in_subset(const char *name, const std::uint32_t *set);

