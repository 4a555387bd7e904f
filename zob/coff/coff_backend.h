// The COFF back end: the records decoded from PE/COFF files, the per-file
// and per-section private data, and the back-end table behind a PE vector's
// `backend_data` through which the generic COFF code reaches its formats.
#pragma once

#include <string>

#include "zob/zob.h"
#include "zob/zob_coff.h"

// ---------------------------------------------------------------------------
// File and optional headers

struct zob_dwarf_lookup_state;
struct zob_dwarf_section_names;
struct zob_stab_section_edit;

struct coff_file_header {
  // MS-DOS header and stub, filled only by the image writer.
  uint16_t dos_magic, dos_last_page_bytes, dos_pages, dos_relocations, dos_header_paragraphs,
      dos_min_extra, dos_max_extra, dos_ss, dos_sp, dos_checksum, dos_ip, dos_cs,
      dos_reloc_offset, dos_overlay, dos_reserved[4], dos_oem_id, dos_oem_info,
      dos_reserved2[10];
  uint64_t pe_header_position;
  uint64_t dos_stub[16];
  uint64_t pe_tag;
  // The COFF fields.
  uint16_t magic;
  uint16_t section_count;
  uint64_t time_stamp;
  uint64_t symbol_table_position;
  uint64_t symbol_count;
  uint16_t optional_header_size;
  uint16_t flags;
};

// The short a.out-style part in front of the PE fields.
struct coff_aout_header {
  uint64_t magic, version_stamp, code_size, data_size, bss_size, entry, code_start, data_start;
};

struct coff_optional_header {
  coff_aout_header aout;
  pe_optional_header pe;
};

// ---------------------------------------------------------------------------
// Sections

struct coff_section_header {
  char name[8];
  uint64_t virtual_size, address, size, contents_position, reloc_position, lineno_position,
      reloc_count, lineno_count, characteristics;
};

struct pe_section_data {
  uint64_t virtual_size;
  uint64_t characteristics;
  // Base relocations: the length of the blocks the section holds, 0 while
  // its contents are not known whole.
  uint64_t table_size;
};

struct coff_reloc_record {
  uint64_t address;
  int64_t symbol_index;
  uint16_t type;
};

struct coff_section_data {
  coff_reloc_record *relocs;
  bool keep_relocs;
  uint8_t *contents;
  bool keep_contents;
  // Line-lookup cache.
  uint64_t line_offset;
  int64_t line_index;
  const char *line_function;
  uint32_t line_base;
  coff_comdat_record *comdat;
  pe_section_data *pe;
  // The link-time edit of a ".stab" section, or null.
  zob_stab_section_edit *stab_edit;
  // Of an output COMDAT section: the section it is kept or dropped with, or
  // null for one that stands for its group.
  zob_section *comdat_leader;
};

inline coff_section_data *coff_section_data_of(const zob_section *section) {
  return static_cast<coff_section_data *>(section->backend_data);
}

// ---------------------------------------------------------------------------
// Symbols

struct coff_zob_symbol;
struct coff_native_entry;

// A decoded symbol entry.  The name is 8 inline bytes or a zero word and a
// string-table offset; after normalising `name_text` holds the text.
struct coff_native_symbol {
  union {
    char inline_name[8];
    struct {
      uint32_t zeroes;
      uint32_t offset;
    } ref;
  } name;
  const char *name_text;
  coff_zob_symbol *symbol;  // the converted symbol standing for it
  uint64_t value;
  int16_t section_number;
  uint16_t flags_word;
  uint16_t type;
  uint8_t storage_class;
  uint8_t aux_count;
};


// Fix-up flags of a native entry.
enum : uint8_t {
  COFF_FIX_VALUE = 0x1,
  COFF_FIX_TAG = 0x2,
  COFF_FIX_END = 0x4,
  COFF_FIX_SCNLEN = 0x8,
  COFF_FIX_LINE = 0x10,
};

struct coff_native_entry {
  uint64_t output_index;
  uint8_t fixups;
  bool is_aux;
  coff_native_symbol sym;
  coff_aux_record aux;
  // Resolved tag and end indexes (fix-ups 0x2 and 0x4).
  coff_native_entry *tag_entry;
  coff_native_entry *end_entry;
};

// One line-number entry in memory: line 0 starts a function.
struct coff_line_entry {
  uint32_t line;
  coff_zob_symbol *function;  // line 0 only
  uint64_t offset;            // other lines: offset within the section
};

struct coff_zob_symbol {
  zob_symbol symbol;
  coff_native_entry *native;
  coff_line_entry *lines;
  bool lines_written;
};


struct coff_lineno_record {
  uint32_t symbol_index_or_address;
  uint16_t line;
};

enum coff_sym_kind : int {
  COFF_KIND_GLOBAL = 0,
  COFF_KIND_COMMON = 1,
  COFF_KIND_UNDEFINED = 2,
  COFF_KIND_LOCAL = 3,
  COFF_KIND_PE_SECTION = 4,
};

// Symbol flags of this back end beyond the library's.
constexpr uint32_t SYM_KEEP_IN_ORDER = 0x400;
constexpr uint32_t SYM_DEBUGGING_RELOC = 0x20000;

// Storage classes used by the readers.
enum : uint8_t {
  COFF_CLASS_EXTERNAL = 2,
  COFF_CLASS_STATIC = 3,
  COFF_CLASS_LABEL = 6,
  COFF_CLASS_STRUCT_TAG = 10,
  COFF_CLASS_UNION_TAG = 12,
  COFF_CLASS_ENUM_TAG = 15,
  COFF_CLASS_EXTERNAL_DEF = 20,
  COFF_CLASS_BLOCK = 100,
  COFF_CLASS_FCN = 101,
  COFF_CLASS_FILE = 103,
  COFF_CLASS_SECTION = 104,
  COFF_CLASS_WEAK_EXTERNAL = 105,
  COFF_CLASS_HIDDEN = 106,
  COFF_CLASS_CLR_TOKEN = 107,
  COFF_CLASS_END_OF_FUNCTION = 255,
};

inline bool coff_is_function_type(uint16_t type) { return (type & 0x30) == 0x20; }

// ---------------------------------------------------------------------------
// Per-file private data

// The raw symbol entries of each section number: `first[n]` the first
// entry (aux entries stepped over) whose section number is n, `next[i]` the
// next one after entry i with the same number; -1 ends a chain.
struct coff_numbered_symbols {
  uint32_t size;  // numbers 0 .. size - 1
  int32_t *first;
  int32_t *next;
  bool usable;  // false: a walk must decode every entry
};

struct pe_private_data {
  coff_zob_symbol *symbols;
  uint32_t *conversion;
  uint32_t conversion_size;
  int64_t symbol_table_position;
  coff_native_entry *native;
  int64_t raw_count;
  int64_t relocation_base;
  uint32_t type_mask, type_shift, derived_mask, derived_shift, symbol_entry_size,
      aux_entry_size, lineno_entry_size;
  uint8_t *raw_symbols;
  bool keep_raw_symbols;
  char *strings;
  uint64_t strings_size;
  bool keep_strings;
  bool strings_written;
  uint32_t pe;
  void *link_entries;
  zob_link_job *link_job;
  zob_stab_lookup_state *stab_cache;
  zob_dwarf_lookup_state *dwarf_cache;
  struct coff_file_index *file_index;  // built on the first line lookup
  uint64_t time_stamp;
  pe_optional_header optional;
  uint32_t dll, has_reloc_section, keep_reloc_section, write_time_stamp;
  bool (*needs_base_reloc)(zob *z, const zob_howto *howto);
  uint32_t file_flags;
  // Data directories, one bit per index, that a copy keeps as its input had
  // them instead of filling them from the sections of their names.
  uint32_t kept_directories;
  // A file being read finds its sections by number through this table,
  // made on first need and again whenever its section count has changed.
  zob_section **numbered_sections;
  uint32_t numbered_size;
  uint32_t numbered_for_count;
  bool numbered_nonpositive;  // some section has a number below 1
  // The symbol entries of each section number, in table order, for the
  // COMDAT reading of each section: made on first need.
  coff_numbered_symbols *numbered_symbols;
  // What the default symbols of weak externals written for symbols of other
  // flavours end with, so that two files' defaults differ; null for none.
  const char *weak_default_suffix;
};

// A section name the header cannot hold as it stands: a long one, or one
// that a reader would take for a reference into the string table.
inline bool coff_section_name_is_long(const char *name) {
  return name[0] == '/' || __builtin_strlen(name) > 8;
}

inline pe_private_data *pe_data_of(const zob *z) {
  return static_cast<pe_private_data *>(z->format_data);
}

// ---------------------------------------------------------------------------
// The back-end table

struct coff_backend_table {
  void (*aux_entry_in)(zob *z, const uint8_t *raw, int type, int storage_class, int index,
                       int count, coff_aux_record *out);
  void (*symbol_entry_in)(zob *z, const uint8_t *raw, coff_native_symbol *out);
  void (*lineno_entry_in)(zob *z, const uint8_t *raw, coff_lineno_record *out);
  unsigned (*aux_entry_out)(zob *z, const coff_aux_record *aux, int type, int storage_class,
                            int index, int count, uint8_t *raw);
  unsigned (*symbol_entry_out)(zob *z, const coff_native_symbol *symbol, uint8_t *raw);
  unsigned (*lineno_entry_out)(zob *z, const coff_lineno_record *entry, uint8_t *raw);
  unsigned (*reloc_entry_out)(zob *z, const coff_reloc_record *record, uint8_t *raw);
  unsigned (*file_header_out)(zob *z, const coff_file_header *header, uint8_t *raw);
  unsigned (*optional_header_out)(zob *z, const coff_optional_header *header, uint8_t *raw);
  unsigned (*section_header_out)(zob *z, const coff_section_header *header, uint8_t *raw);
  uint32_t file_header_size;
  uint32_t optional_header_size;
  uint32_t section_header_size;
  uint32_t symbol_entry_size;
  uint32_t aux_entry_size;
  uint32_t reloc_entry_size;
  uint32_t lineno_entry_size;
  uint32_t file_name_length;
  uint32_t long_file_names;
  uint32_t long_section_name_mode;
  bool (*enable_long_section_names)(zob *z, uint32_t enable);
  uint32_t default_alignment_power;
  uint32_t names_in_string_table;
  uint32_t debug_name_prefix_length;
  void (*file_header_in)(zob *z, const uint8_t *raw, coff_file_header *out);
  void (*optional_header_in)(zob *z, const uint8_t *raw, coff_optional_header *out);
  void (*section_header_in)(zob *z, const uint8_t *raw, coff_section_header *out);
  void (*reloc_entry_in)(zob *z, const uint8_t *raw, coff_reloc_record *out);
  bool (*accepts_magic)(zob *z, const coff_file_header *header);
  bool (*arch_from_header)(zob *z, const coff_file_header *header);
  pe_private_data *(*make_private_data)(zob *z, const coff_file_header *header,
                                        const coff_optional_header *optional);
  bool (*section_flags_from_header)(zob *z, const coff_section_header *header, const char *name,
                                    zob_section *section, uint32_t *flags);
  void (*alignment_from_header)(zob *z, zob_section *section, coff_section_header *header);
  bool (*read_symbol_table)(zob *z);
  bool (*name_in_debug_section)(zob *z, const coff_native_symbol *symbol);
  bool (*link_aux_entries)(zob *z, coff_native_entry *table, coff_native_entry *symbol,
                           uint32_t index, coff_native_entry *aux);
  bool (*print_aux_entry)(zob *z, FILE *stream, coff_native_entry *table,
                          coff_native_entry *symbol, coff_native_entry *aux, uint32_t index);
  void (*reloc16_extra_cases)(zob *z, zob_link_job *job, zob_link_order_entry *link_order,
                              zob_reloc_entry *reloc, uint8_t *data, uint32_t *src,
                              uint32_t *dst);
  int (*reloc16_estimate)(zob *z, zob_section *section, zob_reloc_entry *reloc,
                          uint32_t shrink, zob_link_job *job);
  coff_sym_kind (*classify_symbol_kind)(zob *z, coff_native_symbol *symbol);
  bool (*place_section_contents)(zob *z);
  bool (*begin_final_link)(zob *z, zob_link_job *job);
  bool (*relocate_input_section)(zob *output, zob_link_job *job, zob *input,
                                 zob_section *section, uint8_t *contents,
                                 coff_reloc_record *records, coff_native_symbol *symbols,
                                 zob_section **sections);
  const zob_howto *(*howto_for_reloc_type)(zob *input, zob_section *section,
                                           coff_reloc_record *record, zob_link_symbol *link,
                                           coff_native_symbol *native, int64_t *addend);
  bool (*adjust_symbol_index)(zob *output, zob_link_job *job, zob *input, zob_section *section,
                              coff_reloc_record *record, bool *adjusted);
  bool (*link_add_one_symbol)(zob_link_job *job, zob *z, const char *name, uint32_t flags,
                              zob_section *section, uint64_t value, const char *string,
                              bool copy, bool collect, zob_link_symbol **result);
  bool (*output_started)(zob *z);
  bool (*after_final_link)(zob *z, zob_link_job *job);
  bool (*print_pdata_table)(zob *z, void *stream);
};

inline const coff_backend_table *coff_backend(const zob *z) {
  return static_cast<const coff_backend_table *>(z->target->backend_data);
}

extern coff_backend_table pe_object_backend;
extern coff_backend_table pe_image_backend;

// ---------------------------------------------------------------------------
// Operations

// Recognition and headers.
bool pe_make_private_data(zob *z);
pe_private_data *pe_make_private_data_from_header(zob *z, const coff_file_header *header,
                                                  const coff_optional_header *optional);
pe_private_data *pe_image_private_data_from_header(zob *z, const coff_file_header *header,
                                                   const coff_optional_header *optional);
void pe_object_file_header_in(zob *z, const uint8_t *raw, coff_file_header *out);
void pe_image_file_header_in(zob *z, const uint8_t *raw, coff_file_header *out);
void pe_optional_header_in(zob *z, const uint8_t *raw, coff_optional_header *out);
bool coff_i386_accepts_magic(zob *z, const coff_file_header *header);
bool coff_i386_arch_from_header(zob *z, const coff_file_header *header);
bool coff_i386_set_arch_mach(zob *z, int arch, uint64_t mach);
bool pe_enable_long_section_names(zob *z, uint32_t enable);
const zob_target *coff_recognise_object(zob *z);
const zob_target *pe_image_recognise(zob *z);
const zob_target *pe_image_or_ilf_recognise(zob *z);
// A short import-library member, its first four bytes read.
const zob_target *pe_ilf_recognise(zob *z);
const zob_target *coff_recognise_common(zob *z, uint32_t section_count,
                                        const coff_file_header *header,
                                        const coff_optional_header *optional);
bool coff_output_started(zob *z);

// Sections.
void pe_object_section_header_in(zob *z, const uint8_t *raw, coff_section_header *out);
void pe_image_section_header_in(zob *z, const uint8_t *raw, coff_section_header *out);
void coff_set_alignment_hook(zob *z, zob_section *section, coff_section_header *header);
bool pe_section_flags_from_header(zob *z, const coff_section_header *header, const char *name,
                                  zob_section *section, uint32_t *flags);
bool pe_new_section_hook(zob *z, zob_section *section);
bool pe_copy_section_private_data(zob *input, zob_section *isec, zob *output,
                                  zob_section *osec);
bool coff_make_section(zob *z, const uint8_t *raw, uint32_t number);

// String table and the raw symbol table.
bool coff_load_external_symbols(zob *z);
const char *coff_load_string_table(zob *z);
const char *coff_native_name(zob *z, const coff_native_symbol *symbol, char *buffer);
const char *coff_string_at(zob *z, uint64_t offset);
bool coff_release_symbol_tables(zob *z);
char *coff_copy_fixed_name(zob *z, const char *bytes, uint64_t width);

// Symbols and line numbers.
void _zob_pei_swap_sym_in(zob *z, const uint8_t *raw, coff_native_symbol *out);
void pe_aux_entry_in(zob *z, const uint8_t *raw, int type, int storage_class, int index,
                     int count, coff_aux_record *out);
void pe_lineno_entry_in(zob *z, const uint8_t *raw, coff_lineno_record *out);
coff_native_entry *coff_normalized_symbols(zob *z);
zob_section *coff_section_for_number(zob *z, int number);
coff_sym_kind pe_classify_symbol(zob *z, coff_native_symbol *symbol);
bool pe_read_symbol_table(zob *z);
int64_t coff_symtab_bound(zob *z);
int64_t coff_symtab_list(zob *z, zob_symbol **table);
zob_symbol *coff_new_symbol_record(zob *z);
zob_symbol *coff_new_debug_symbol(zob *z, void *data, uint64_t size);
zob_line_number *coff_symbol_lines(zob *z, zob_symbol *symbol);
void pe_symbol_summary(zob *z, zob_symbol *symbol, zob_symbol_listing *info);
bool coff_i386_local_label_test(zob *z, const char *name);
bool coff_dot_l_label_test(zob *z, const char *name);
bool coff_read_line_numbers(zob *z);
coff_zob_symbol *coff_native_symbol_of(zob *z, zob_symbol *symbol);
bool coff_native_symbol_get(zob *z, zob_symbol *symbol, coff_symbol_record *out);
bool coff_native_aux_get(zob *z, zob_symbol *symbol, int n, coff_aux_record *out);
bool coff_set_storage_class(zob *z, zob_symbol *symbol, uint8_t storage_class);

// Symbol printing and the nearest-line lookup.
void coff_describe_symbol(zob *z, void *stream, zob_symbol *symbol, int style);
bool coff_nearest_line_core(zob *z, const zob_dwarf_section_names *dwarf_sections, zob_section *section,
                            zob_symbol **symbols, uint64_t offset, const char **file,
                            const char **function, uint32_t *line);
bool coff_nearest_line(zob *z, zob_section *section, zob_symbol **symbols, uint64_t offset,
                       const char **file, const char **function, uint32_t *line);
bool coff_nearest_line_with_discriminator(zob *z, zob_section *section, zob_symbol **symbols,
                                          uint64_t offset, const char **file,
                                          const char **function, uint32_t *line,
                                          uint32_t *discriminator);
bool coff_inliner_info(zob *z, const char **file, const char **function, uint32_t *line);

// The -p listing.
bool pe_print_private_header(zob *z, FILE *stream);
bool pe_print_private_data(zob *z, FILE *stream);

// Relocations.
extern const zob_howto coff_i386_howtos[21];
void coff_i386_reloc_entry_in(zob *z, const uint8_t *raw, coff_reloc_record *out);
unsigned coff_i386_reloc_entry_out(zob *z, const coff_reloc_record *record, uint8_t *raw);
const zob_howto *coff_i386_howto_for_code(zob *z, zob_reloc_id code);
const zob_howto *coff_i386_howto_by_name(zob *z, const char *name);
int64_t coff_reloc_bound(zob *z, zob_section *section);
int64_t coff_read_reloc_entries(zob *z, zob_section *section, zob_reloc_entry **relocs,
                                zob_symbol **symbols);
zob_reloc_result coff_i386_reloc(zob *z, zob_reloc_entry *reloc, zob_symbol *symbol, void *data,
                                 zob_section *input_section, zob *output, char **error_message);
bool coff_i386_needs_base_reloc(zob *z, const zob_howto *howto);
coff_reloc_record *coff_load_section_relocs(zob *z, zob_section *section, bool cache,
                                            uint8_t *raw, bool require_copy,
                                            coff_reloc_record *records);

// Writing.
// The strings that follow the length word of a string table being written.
struct coff_string_sink {
  std::string bytes;
};
bool coff_is_debugging_section_name(const char *name);
uint32_t coff_section_characteristics(const zob_section *section);
unsigned pe_object_file_header_out(zob *z, const coff_file_header *header, uint8_t *raw);
unsigned pe_section_header_out(zob *z, const coff_section_header *header, uint8_t *raw);
unsigned pe_symbol_entry_out(zob *z, const coff_native_symbol *symbol, uint8_t *raw);
unsigned pe_aux_entry_out(zob *z, const coff_aux_record *aux, int type, int storage_class,
                          int index, int count, uint8_t *raw);
unsigned pe_lineno_entry_out(zob *z, const coff_lineno_record *entry, uint8_t *raw);
int coff_headers_size(zob *z, zob_link_job *job);
bool pe_object_place_sections(zob *z);
bool coff_store_section_contents(zob *z, zob_section *section, const void *data, int64_t offset,
                                 uint64_t count);
bool pe_object_write_contents(zob *z);

// Images.
unsigned pe_image_file_header_out(zob *z, const coff_file_header *header, uint8_t *raw);
unsigned pe_optional_header_out(zob *z, const coff_optional_header *header, uint8_t *raw);
// One data directory from the section of that name, when it has PE data.
// Notes the length of the base-relocation table the whole contents of
// ".reloc" hold, so that its directory gives no more than the table.
void pe_note_base_reloc_table(zob *z, zob_section *section, const uint8_t *bytes, int64_t offset,
                              uint64_t count);
void pe_set_data_directory(zob *z, pe_optional_header *pe, int index, const char *name,
                           uint64_t image_base);
// The directories an image's writer fills from the sections of their names.
struct pe_named_directory {
  int index;
  const char *section_name;
};
extern const pe_named_directory pe_named_directories[4];
// Whether the directory entry starts where the section does.
bool pe_directory_names_section(const pe_optional_header *pe, const pe_data_directory &entry,
                                const zob_section *section);
int pe_section_vma_compare(const zob_section *a, const zob_section *b);
bool pe_image_place_sections(zob *z);
bool pe_image_write_contents(zob *z);
// Reads up to 2 bytes at the current position, adding the count read.
bool pe_checksum_read_word(zob *z, uint16_t *word, uint64_t *byte_count);
// Stores the image checksum; false when the header position cannot be read
// or the field cleared.
bool pe_write_checksum(zob *z);
// Import, IAT and TLS directories from the link's symbols; false when one
// of the symbols they need is missing.
bool pe_after_final_link(zob *z, zob_link_job *job);
bool pe_copy_private_header(zob *input, zob *output);
bool pe_copy_private_data(zob *input, zob *output);
uint64_t coff_line_entry_count(zob *z);
// Puts the output symbols in output order and gives their entries indexes.
bool coff_number_symbols(zob *z, uint32_t *first_undefined);
void coff_fix_symbol_links(zob *z);
bool coff_write_symbol_table(zob *z);
bool coff_write_line_table(zob *z);
bool coff_emit_native_symbol(zob *z, zob_symbol *symbol, coff_native_entry *native,
                             uint64_t *written, coff_string_sink *strings);
// The selection a section's definition entry carries: 0 unless the section
// is COMDAT, 5 for one kept or dropped with its leader.
uint8_t coff_comdat_selection(const zob_section *section);
// The output index of a symbol the table leaves out: beyond any table, so
// that a relocation against it is refused.
constexpr uint64_t COFF_NOT_WRITTEN = 0xffffffff;
bool coff_write_foreign_symbol(zob *z, zob_symbol *symbol, uint64_t *written,
                               coff_string_sink *strings, coff_native_entry *copy);

// Reads count bytes at a file position into a new arena block (null on failure).
uint8_t *coff_read_at(zob *z, int64_t position, uint64_t count);
// Whether count entries of size bytes at position lie inside the file.
bool coff_fits_in_file(zob *z, uint64_t position, uint64_t count, uint64_t size);

// Shared by the object and image writers.  Positions and sizes are 32-bit
// header fields; the characteristics record alignments up to 2^13.
constexpr uint64_t COFF_POSITION_MAX = 0xffffffff;
constexpr uint32_t COFF_ALIGN_POWER_MAX = 13;
bool coff_position_too_big(uint64_t position);  // sets "File too big"
uint64_t coff_align_up(uint64_t value, uint64_t alignment);  // 0 is no alignment
bool coff_is_lib_section(const zob_section *section);
bool coff_write_zero_at(zob *z, int64_t position);
