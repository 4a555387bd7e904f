// The displays that process_object runs in turn for one object, and the
// texts they share.
#pragma once

#include <cstdint>
#include <cstdio>

// 0 only when the object has section headers that cannot be read.
int display_section_headers(std::FILE *stream);
// 0 when the section headers are missing or memory runs out.
int display_section_groups(std::FILE *stream);
const char *section_flags_text(std::uint64_t flags);

// 1 when the program headers were loaded, so the dynamic section may be read.
int display_program_headers(std::FILE *stream);
const char *segment_type_name(std::uint64_t type);

int process_dynamic_section(std::FILE *stream);
void display_syminfo();
void print_openvms_time(std::uint64_t value);

int display_symbol_tables(std::FILE *stream);
void print_dynamic_symbol_row(std::uint64_t index, std::uint64_t bucket);
const char *symbol_type_name(unsigned type);
const char *symbol_binding_name(unsigned binding);
const char *symbol_visibility_name(unsigned visibility);
const char *symbol_section_index_name(std::uint32_t index);

int display_version_sections(std::FILE *stream);
const char *version_flags_text(unsigned flags);

// Version records, decoded from the file's bytes.
struct version_need {
  std::uint16_t vn_version, vn_cnt;
  std::uint32_t vn_file, vn_aux, vn_next;
};
struct version_need_aux {
  std::uint32_t vna_hash;
  std::uint16_t vna_flags, vna_other;
  std::uint32_t vna_name, vna_next;
};
struct version_definition {
  std::uint16_t vd_version, vd_flags, vd_ndx, vd_cnt;
  std::uint32_t vd_hash, vd_aux, vd_next;
};
struct version_definition_aux {
  std::uint32_t vda_name, vda_next;
};

// Decoders of the records above, and readers of one record at a file offset
// (false after the reader's message).
version_need decode_version_need(const unsigned char *bytes);
version_need_aux decode_version_need_aux(const unsigned char *bytes);
version_definition decode_version_definition(const unsigned char *bytes);
version_definition_aux decode_version_definition_aux(const unsigned char *bytes);
bool read_version_need(std::FILE *stream, std::uint64_t offset, version_need *out);
bool read_version_need_aux(std::FILE *stream, std::uint64_t offset, const char *what, version_need_aux *out);
bool read_version_definition(std::FILE *stream, std::uint64_t offset, version_definition *out);
bool read_version_definition_aux(std::FILE *stream, std::uint64_t offset, version_definition_aux *out);

// The name offset of the version-need auxiliary whose version index is
// index, walking the chain that starts at the DT_VERNEED address; false when
// none matches or a read fails.
bool find_needed_version(std::FILE *stream, std::uint16_t index, const char *aux_what, std::uint32_t *name);
// The name offset of the first auxiliary of the definition with the given
// index (without the hidden bit); false when none matches or a read fails,
// with *read_failed set when it was the auxiliary that could not be read.
bool find_defined_version(std::FILE *stream, std::uint16_t index, std::uint32_t *name, bool *read_failed);
// Forgets the chains the two lookups above walked for the current object.
void release_version_lookups();

// A version chain holds at most one entry per 15-bit version index, so a
// walk longer than this has met a loop.
constexpr std::uint32_t version_chain_limit = 0x8000;

// Whether the widened section index names a NOBITS section of the object.
bool symbol_is_nobits(std::uint32_t section_index);

struct elf_symbol_record;
struct elf_section_record;

enum reloc_form { RELOC_REL, RELOC_RELA, RELOC_UNKNOWN };

int display_relocations(std::FILE *stream);
// Lists the table at the file offset; an unknown form is decided by the
// machine.  Symbols and strings may be null.
void print_relocation_entries(std::FILE *stream, std::uint64_t offset, std::uint64_t size,
                              const elf_symbol_record *symbols, std::uint64_t symbol_count, const char *strings,
                              std::uint64_t strings_length, reloc_form form);
std::uint64_t relocation_type_of(std::uint64_t info);
struct elf_reloc_record;
// The type and symbol index of a relocation of the object's class.
void relocation_fields(const elf_reloc_record &r, std::uint64_t *type, std::uint64_t *symbol);
// The image relocations and fixups of an IA-64 OpenVMS image; true when
// any table was dumped.
bool display_image_relocations(std::FILE *stream);

// Every note of the area at the file offset; 0 when it cannot be read or a
// decoded body is malformed.
int show_notes_at(std::FILE *stream, std::uint64_t offset, std::uint64_t length);
// The notes of the object's note segments (core files) or note sections.
int display_notes(std::FILE *stream);

// Requested dumps of section contents and the debug displays.
void display_section_contents(std::FILE *stream);
void display_debug_section(std::uint32_t index, const elf_section_record *section, std::FILE *stream);
// The first relocation section that applies to the section, or null.
const elf_section_record *find_relocation_section(const elf_section_record *target);
// Applies that section's relocations to size loaded bytes of a relocatable
// object; other objects are left as they are.
void relocate_section_contents(std::FILE *stream, const elf_section_record *section, unsigned char *bytes,
                               std::uint64_t size);

// The processor-specific step: the attribute sections of the machines
// that have them.
void show_processor_specific(std::FILE *stream);
void show_mips_attributes(std::FILE *stream);
// The MIPS attributes, then what the MIPS dynamic tags point at; 0 when the
// display stops early.
int show_mips_specific(std::FILE *stream);
