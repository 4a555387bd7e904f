// What programs see of the PE/COFF back end: a section's COMDAT record,
// the native symbol entries, a symbol's line-number records, the PE
// optional header and the long-section-name mode.
#pragma once

#include "zob/zob.h"

struct coff_comdat_record {
  const char *name;
  int64_t symbol_index;  // in 18-byte entries from the start of the table
};

// The COMDAT record of a section of a COFF-flavoured file, or null.
coff_comdat_record *coff_section_comdat_get(zob *z, zob_section *section);

struct coff_aux_record {
  // File name (class 103): 18 bytes, or a zero word and an offset.
  union {
    char name[18];
    struct {
      uint32_t zeroes;
      uint32_t offset;
    } ref;
  } file;
  // Section definition.
  uint32_t length;
  uint16_t reloc_count, lineno_count;
  uint32_t checksum;
  uint16_t associated_section;
  uint8_t selection;
  // Functions, tags and others.
  uint32_t tag_index;
  uint32_t total_size;
  uint16_t line, size;
  uint32_t lineno_pointer;
  uint32_t end_index;
  uint16_t dimensions[4];
  uint16_t tv_index;
};

// A caller's copy of a native symbol.
struct coff_symbol_record {
  union {
    char inline_name[8];
    struct {
      uint32_t zeroes;
      uint32_t offset;
    } ref;
  } name;
  uint64_t value;
  int32_t section_number;
  uint16_t type;
  uint8_t storage_class;
  uint8_t aux_count;
};

// Copies of a symbol's native entry and of its n-th aux entry (indices the
// reader turned into pointers come back as entry numbers); false with
// "Invalid operation" when the file or symbol has none.
bool zob_coff_get_syment(zob *z, zob_symbol *symbol, coff_symbol_record *out);
bool zob_coff_get_auxent(zob *z, zob_symbol *symbol, int n, coff_aux_record *out);

// The symbol a weak external of the COFF file z falls back on when nothing
// defines it, when that default is defined in a section; else null.
zob_symbol *zob_coff_weak_default(zob *z, zob_symbol *symbol);

// How a COMDAT section of the COFF file z was read: its selection (5 for
// one kept or dropped with `leader`), and the symbol that names it.
struct zob_coff_comdat {
  uint8_t selection;
  zob_symbol *key;
  zob_section *leader;
};
// False (and the record zeroed) for a section that is not COMDAT.
bool zob_coff_section_comdat(zob *z, zob_section *section, zob_coff_comdat *out);
// Makes a section of the COFF file z being written COMDAT: one that stands
// for its group (selection "any") when `leader` is null, else one kept or
// dropped with the section `leader`.  False when z is not COFF.
bool zob_coff_set_comdat(zob *z, zob_section *section, zob_section *leader);

// Record n of a list from the `line_numbers` slot: the first stands for the
// function, and a record of line 0 after it ends the list.
void zob_coff_line_record(const zob_line_number *lines, uint64_t n, uint32_t *line,
                          uint64_t *offset);

struct pe_data_directory {
  uint64_t virtual_address;
  uint64_t size;
};
constexpr int PE_DATA_DIRECTORY_COUNT = 16;

struct pe_optional_header {
  uint16_t Magic;
  uint8_t MajorLinkerVersion, MinorLinkerVersion;
  uint64_t SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData, AddressOfEntryPoint,
      BaseOfCode, BaseOfData, ImageBase, SectionAlignment, FileAlignment;
  uint16_t MajorOperatingSystemVersion, MinorOperatingSystemVersion, MajorImageVersion,
      MinorImageVersion, MajorSubsystemVersion, MinorSubsystemVersion;
  uint64_t Win32Version, SizeOfImage, SizeOfHeaders, CheckSum;
  uint16_t Subsystem, DllCharacteristics;
  uint64_t SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit,
      LoaderFlags, NumberOfRvaAndSizes;
  pe_data_directory DataDirectory[PE_DATA_DIRECTORY_COUNT];
};

// The optional-header values a PE file holds or will write, or null when
// the file is not PE/COFF.
pe_optional_header *zob_pe_optional_header(zob *z);

// Whether a COFF target writes long section names into the string table:
// 1 or 0, or -1 for a target of another flavour.
int zob_coff_long_section_names(const zob_target *target);
// Sets that mode of the COFF target of z; nothing for other files.  The
// mode belongs to the target, so every descriptor of it follows.
void zob_coff_enable_long_section_names(zob *z, bool enable);
