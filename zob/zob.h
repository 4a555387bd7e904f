// The object-file library: descriptors and their streams, target vectors,
// sections, symbols, relocations, architectures, errors and the name hash.
//
// A file is opened as a `zob` descriptor whose target vector (`zob_target`)
// holds the operations of its format.  Everything allocated for a file comes
// from the descriptor's arena and goes when the descriptor is closed.
// Failure is reported by return value (false, null, -1) and the library error
// code, `zob_get_error`.
#pragma once

#include <sys/stat.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct arena;

// The version text of the library's reports and of the tools' banners.
#define ZOB_VERSION_TEXT "1.0"

struct zob;
struct zob_target;
struct zob_section;
struct zob_symbol;
struct zob_arch_info;
struct zob_howto;
struct zob_reloc_entry;
struct zob_name_hash;
struct zob_name_hash_entry;

// Records owned by later layers of the library; only pointers to them pass
// through the core.
struct zob_archive_member_info;
struct zob_archive_map_entry;     // one symbol-map entry while writing
struct zob_symbol_listing;        // symbol listing record
struct zob_line_number;           // one line-number record
struct zob_link_job;              // description of one link
struct zob_link_symbol_table;     // the linker's global symbol table
struct zob_link_symbol;           // one entry of it
struct zob_section_flag_info;     // section-flag queries of the linker
struct zob_link_order_entry;

// ---------------------------------------------------------------------------
// Kinds

enum zob_format : uint32_t {
  zob_format_unknown = 0,
  zob_format_object = 1,
  zob_format_archive = 2,
  zob_format_core = 3,
};
constexpr int ZOB_FORMAT_COUNT = 4;

enum zob_direction : uint32_t {
  zob_dir_none = 0,
  zob_dir_read = 1,
  zob_dir_write = 2,
  zob_dir_both = 3,
};

enum zob_flavour : uint32_t {
  zob_flavour_unknown = 0,  // raw binary
  zob_flavour_aout = 1,     // stabs as debugging symbols; no vector of ours
  zob_flavour_coff = 2,
  zob_flavour_coff_with_gp = 3,
  zob_flavour_elf = 5,
  zob_flavour_ieee = 6,     // no vector of ours
  zob_flavour_tekhex = 9,
  zob_flavour_srec = 10,
  zob_flavour_verilog = 11,
  zob_flavour_ihex = 12,
};

enum zob_byte_order : uint32_t {
  zob_endian_big = 0,
  zob_endian_little = 1,
  zob_endian_unknown = 2,
};

// File flags (`zob::flags`).  Bits not named here belong to the back ends.
enum : uint32_t {
  HAS_RELOC = 0x1,
  EXEC_P = 0x2,
  HAS_LINENO = 0x4,
  HAS_DEBUG = 0x8,
  HAS_SYMS = 0x10,
  HAS_LOCALS = 0x20,
  DYNAMIC = 0x40,
  WP_TEXT = 0x80,
  D_PAGED = 0x100,
  ZOB_MEMORY_BACKED = 0x800,
  HAS_LOAD_PAGE = 0x1000,
};

// Section flags (`zob_section::flags`).
enum : uint32_t {
  SEC_ALLOC = 0x1,
  SEC_LOAD = 0x2,
  SEC_RELOC = 0x4,
  SEC_READONLY = 0x8,
  SEC_CODE = 0x10,
  SEC_DATA = 0x20,
  SEC_ROM = 0x40,
  SEC_CONSTRUCTOR = 0x80,
  SEC_CONTENTS = 0x100,
  SEC_NEVER_LOAD = 0x200,
  SEC_THREAD_LOCAL = 0x400,
  SEC_COMMON_SYMBOLS = 0x1000,
  SEC_DEBUGGING = 0x2000,
  SEC_HELD_IN_MEMORY = 0x4000,
  SEC_EXCLUDE = 0x8000,
  SEC_SORT_ENTRIES = 0x10000,
  SEC_LINK_ONCE = 0x20000,
  SEC_LINK_DUPLICATES = 0xc0000,
  SEC_MADE_BY_LINKER = 0x100000,
  SEC_KEEP = 0x200000,
  SEC_SMALL_DATA = 0x400000,
  SEC_MERGE = 0x800000,
  SEC_STRINGS = 0x1000000,
  SEC_GROUP = 0x2000000,
  SEC_SHARED = 0x8000000,
  SEC_BLOCK = 0x10000000,
  SEC_CLINK = 0x20000000,
};

// Symbol flags (`zob_symbol::flags`).
enum : uint32_t {
  SYM_LOCAL = 0x1,
  SYM_GLOBAL = 0x2,
  SYM_DEBUGGING = 0x4,
  SYM_FUNCTION = 0x8,
  SYM_WEAK = 0x80,
  SYM_SECTION_SYM = 0x100,
  SYM_CONSTRUCTOR = 0x800,
  SYM_WARNING = 0x1000,
  SYM_INDIRECT = 0x2000,
  SYM_FILE = 0x4000,
  SYM_DYNAMIC = 0x8000,
  SYM_OBJECT = 0x10000,
  SYM_INDIRECT_FUNCTION = 0x400000,
  SYM_UNIQUE = 0x800000,
};

enum zob_error_code : int {
  zob_err_ok = 0,
  zob_err_syscall = 1,
  zob_err_bad_target = 2,
  zob_err_wrong_format = 3,
  zob_err_member_wrong_format = 4,
  zob_err_invalid_op = 5,
  zob_err_out_of_memory = 6,
  zob_err_no_symbols = 7,
  zob_err_no_index = 8,
  zob_err_no_more_members = 9,
  zob_err_bad_archive = 10,
  zob_err_dso_not_given = 11,
  zob_err_unrecognized = 12,
  zob_err_ambiguous = 13,
  zob_err_no_contents = 14,
  zob_err_unrepresentable_section = 15,
  zob_err_debug_section_missing = 16,
  zob_err_bad_value = 17,
  zob_err_truncated = 18,
  zob_err_too_big = 19,
  zob_err_reading_input = 20,
  zob_err_invalid_code = 21,
};

// ---------------------------------------------------------------------------
// Stream operations of a descriptor

struct zob_io_ops {
  int64_t (*bread)(zob *z, void *buffer, int64_t count);
  int64_t (*bwrite)(zob *z, const void *buffer, int64_t count);
  int64_t (*btell)(zob *z);
  int (*bseek)(zob *z, int64_t offset, int whence);
  int (*bclose)(zob *z);
  int (*bflush)(zob *z);
  int (*bstat)(zob *z, struct stat *sb);
  // Returns the address of `offset` inside the mapping, or all-ones.
  void *(*bmmap)(zob *z, void *addr_hint, uint64_t length, int prot, int flags,
                 int64_t offset, void **map_base, uint64_t *map_length);
};

extern const zob_io_ops zob_io_file_cache;
extern const zob_io_ops zob_io_memory;
extern const zob_io_ops zob_io_callbacks;

// The stream of an in-memory descriptor.  The allocation behind `data` is
// `size` rounded up to 128; the bytes past `size` are zero.
struct zob_memory_buffer {
  uint64_t size;
  uint8_t *data;
  // Bytes allocated at `data`, a multiple of 128; 0 means the size rounded
  // up to 128 (a buffer made outside the stream).
  uint64_t allocated;
};

// Callbacks of `zob_open_with_callbacks`.
using zob_open_fn = void *(*)(zob *z, void *open_arg);
using zob_read_fn = int64_t (*)(zob *z, void *stream, void *buffer, int64_t count,
                                int64_t position);
using zob_close_fn = int (*)(zob *z, void *stream);
using zob_stat_fn = int (*)(zob *z, void *stream, struct stat *sb);

// ---------------------------------------------------------------------------
// Name hash table: text keys, entries of a caller-defined record that begins
// with `zob_name_hash_entry`.

struct zob_name_hash_entry {
  zob_name_hash_entry *next;  // next in the same bucket
  const char *string;
  uint64_t hash;
};

using zob_hash_entry_maker = zob_name_hash_entry *(*)(zob_name_hash_entry *entry,
                                                      zob_name_hash *table,
                                                      const char *string);

struct zob_name_hash {
  zob_name_hash_entry **table;
  zob_hash_entry_maker newfunc;
  arena *memory;
  uint32_t size;      // buckets
  uint32_t count;     // entries
  uint32_t entsize;
  bool frozen : 1;    // no growth while set (walks, failed growth)
};

// String-table builder: collects strings and assigns their output offsets.
struct zob_strtab_entry;
struct zob_strtab_builder {
  zob_name_hash table;
  uint64_t size;
  zob_strtab_entry *first;
  zob_strtab_entry *last;
  bool length_prefix;  // each string is preceded by a 16-bit length
};

// ---------------------------------------------------------------------------
// Architecture records

struct zob_arch_info {
  int bits_per_word;
  int bits_per_address;
  int bits_per_byte;
  int arch_number;
  uint64_t mach_number;
  const char *arch_name;
  const char *printable_name;
  int section_align_power;
  int is_default;
  const zob_arch_info *(*compatible)(const zob_arch_info *a, const zob_arch_info *b);
  bool (*scan)(const zob_arch_info *info, const char *text);
  // A new heap buffer of `count` fill bytes, or null.
  uint8_t *(*fill)(uint64_t count, bool big_endian, bool code);
  const zob_arch_info *next;
};

enum : int {
  zob_arch_unknown_number = 0,
  zob_arch_i386 = 9,
};

// Machine numbers of the i386 family.
enum : uint64_t {
  zob_mach_i386_i8086 = 0x2,
  zob_mach_i386_i386 = 0x4,
  zob_mach_i386_intel_syntax = 0x1,
  zob_mach_x86_64 = 0x8,
  zob_mach_x64_32 = 0x10,
  zob_mach_i386_nacl = 0x80,
};

extern const zob_arch_info zob_arch_unknown;

// ---------------------------------------------------------------------------
// Sections, symbols, relocations

struct zob_symbol {
  zob *owner;
  const char *name;
  uint64_t value;  // relative to the section
  uint32_t flags;
  zob_section *section;
  union {
    void *p;
    uint64_t i;
  } format_word;
};

struct zob_section {
  const char *name;
  int id;
  int index;
  zob_section *next;
  zob_section *prev;
  uint32_t flags;
  uint32_t state_bits;  // linker and back-end state, the compression status among it
  uint64_t vma;
  uint64_t lma;
  uint64_t size;
  uint64_t raw_size;  // size in the input file when it differs from `size`
  uint64_t compressed_size;
  void *relax;
  int relax_count;
  uint64_t output_offset;
  zob_section *output_section;
  uint32_t alignment_power;
  zob_reloc_entry *relocs;
  zob_reloc_entry **output_relocs;
  uint32_t reloc_count;
  int64_t file_position;
  int64_t reloc_file_position;
  int64_t lineno_file_position;
  void *user_data;
  uint8_t *contents;
  zob_line_number *line_numbers;
  uint32_t line_count;
  uint32_t entry_size;
  zob_section *kept_section;
  int64_t moving_line_position;
  int target_index;
  void *backend_data;
  void *constructor_chain;
  zob *owner;
  zob_symbol *symbol;
  zob_symbol **symbol_slot;
  zob_link_order_entry *link_order_head;
  zob_link_order_entry *link_order_tail;
};

// `zob_section::state_bits`: the compression status in bits 0-1 and the
// information kind (which link-time editor owns the section's extra data) in
// bits 2-4; the bits above belong to the linker and the back ends.
enum zob_compress_state : uint32_t {
  ZOB_COMPRESS_NONE = 0,   // contents are read as stored
  ZOB_COMPRESS_DONE = 1,   // `contents` holds the full bytes
  ZOB_COMPRESS_SIZED = 2,  // stored contents carry the header; `size` is uncompressed
};
constexpr uint32_t ZOB_SEC_COMPRESS_MASK = 0x3;
// Deflate cannot expand its input more than about 1032 times, so a declared
// uncompressed size beyond that many times the stored bytes is a lie.
constexpr uint64_t ZOB_MAX_INFLATE_RATIO = 1032;
constexpr uint32_t ZOB_SEC_INFO_KIND_SHIFT = 2;
constexpr uint32_t ZOB_SEC_INFO_KIND_MASK = 0x7 << ZOB_SEC_INFO_KIND_SHIFT;

inline zob_compress_state zob_section_compress_state(const zob_section *section) {
  return static_cast<zob_compress_state>(section->state_bits & ZOB_SEC_COMPRESS_MASK);
}

// An entry of a file's section name table: the hash head, then the section.
struct zob_section_table_entry {
  zob_name_hash_entry root;
  zob_section section;
};
static_assert(sizeof(zob_section) == 280 && sizeof(zob_section_table_entry) == 304);

enum zob_overflow_check : uint32_t {
  ZOB_OVF_NONE = 0,
  ZOB_OVF_BITFIELD = 1,
  ZOB_OVF_SIGNED = 2,
  ZOB_OVF_UNSIGNED = 3,
};

enum zob_reloc_result : int {
  ZOB_RR_OK = 0,
  ZOB_RR_OVERFLOW = 1,
  ZOB_RR_OUT_OF_RANGE = 2,
  ZOB_RR_CONTINUE = 3,
  ZOB_RR_UNSUPPORTED = 4,
  ZOB_RR_OTHER = 5,
  ZOB_RR_UNDEFINED = 6,
  ZOB_RR_DANGEROUS = 7,
};

// Generic relocation codes, 0 to 1894; the full list and its names come
// with the relocation code.
using zob_reloc_id = uint32_t;

using zob_howto_hook = zob_reloc_result (*)(zob *z, zob_reloc_entry *reloc, zob_symbol *symbol,
                                            void *data, zob_section *input_section,
                                            zob *output, char **error_message);

struct zob_howto {
  uint32_t type;
  uint32_t right_shift;
  int size_code;
  uint32_t bit_size;
  bool pc_relative;
  uint32_t bit_position;
  zob_overflow_check overflow_check;
  zob_howto_hook hook;
  const char *name;
  bool partial_in_place;
  uint64_t source_mask;
  uint64_t dest_mask;
  bool pcrel_offset;
};

struct zob_reloc_entry {
  zob_symbol **sym_ptr_ptr;
  uint64_t address;
  int64_t addend;
  const zob_howto *howto;
};

enum zob_link_order_kind : uint32_t {
  ZOB_LO_UNDEFINED = 0,
  ZOB_LO_INDIRECT = 1,
  ZOB_LO_DATA = 2,
  ZOB_LO_SECTION_RELOC = 3,
  ZOB_LO_SYMBOL_RELOC = 4,
};

struct zob_link_reloc_request {
  zob_reloc_id reloc;
  union {
    zob_section *section;
    const char *name;
  } target;
  uint64_t addend;
};

struct zob_link_order_entry {
  zob_link_order_entry *next;
  zob_link_order_kind kind;
  uint64_t offset;
  uint64_t size;
  union {
    struct {
      zob_section *section;
    } indirect;
    struct {
      uint32_t size;
      uint8_t *contents;
    } data;
    struct {
      zob_link_reloc_request *p;
    } reloc;
  } u;
};

// ---------------------------------------------------------------------------
// Target vector: a header, 101 operation slots in a fixed order, and the
// links to the other byte order and to the back end's own table.

struct zob_target {
  const char *target_name;
  zob_flavour flavour;
  zob_byte_order data_byte_order;
  zob_byte_order header_byte_order;
  uint32_t object_flag_mask;
  uint32_t section_flag_mask;
  char symbol_leading_char;
  char archive_pad_char;
  uint8_t archive_name_max;
  uint8_t match_priority;

  // 0-8: section data in data byte order.
  uint64_t (*data_get64)(const void *p);
  int64_t (*data_get_signed64)(const void *p);
  void (*data_put64)(uint64_t v, void *p);
  uint64_t (*data_get32)(const void *p);
  int64_t (*data_get_signed32)(const void *p);
  void (*data_put32)(uint64_t v, void *p);
  uint64_t (*data_get16)(const void *p);
  int64_t (*data_get_signed16)(const void *p);
  void (*data_put16)(uint64_t v, void *p);
  // 9-17: file headers in header byte order.
  uint64_t (*header_get64)(const void *p);
  int64_t (*header_get_signed64)(const void *p);
  void (*header_put64)(uint64_t v, void *p);
  uint64_t (*header_get32)(const void *p);
  int64_t (*header_get_signed32)(const void *p);
  void (*header_put32)(uint64_t v, void *p);
  uint64_t (*header_get16)(const void *p);
  int64_t (*header_get_signed16)(const void *p);
  void (*header_put16)(uint64_t v, void *p);

  // 18-21: recognisers, indexed by zob_format.
  const zob_target *(*recognize[ZOB_FORMAT_COUNT])(zob *z);
  // 22-25: prepare an empty file for writing, indexed by zob_format.
  bool (*make_empty[ZOB_FORMAT_COUNT])(zob *z);
  // 26-29: write the contents at close, indexed by zob_format.
  bool (*write_out[ZOB_FORMAT_COUNT])(zob *z);

  // 30-34: file and section life.
  bool (*release_on_close)(zob *z);
  bool (*drop_cached_info)(zob *z);
  bool (*section_created)(zob *z, zob_section *section);
  bool (*get_section_contents)(zob *z, zob_section *section, void *buffer, int64_t offset,
                               uint64_t count);
  bool (*get_section_contents_in_window)(zob *z, zob_section *section, void *window,
                                         int64_t offset, uint64_t count);

  // 35-42: private data.
  bool (*copy_private_file_data)(zob *input, zob *output);
  bool (*merge_private_file_data)(zob *input, zob *output);
  bool (*prepare_private_section_data)(zob *input, zob_section *isec, zob *output,
                                       zob_section *osec, zob_link_job *job);
  bool (*copy_private_section_data)(zob *input, zob_section *isec, zob *output, zob_section *osec);
  bool (*copy_private_symbol_data)(zob *input, zob_symbol *isym, zob *output, zob_symbol *osym);
  bool (*copy_private_header_data)(zob *input, zob *output);
  bool (*set_private_flags)(zob *z, uint32_t flags);
  bool (*print_private_file_data)(zob *z, FILE *stream);

  // 43-46: core files.
  const char *(*core_failing_command)(zob *z);
  int (*core_failing_signal)(zob *z);
  bool (*core_matches_program)(zob *core, zob *exec);
  int (*core_process_id)(zob *z);

  // 47-57: archives.
  bool (*read_symbol_map)(zob *archive);
  bool (*read_long_name_table)(zob *archive);
  bool (*build_long_name_table)(zob *archive, char **table, uint64_t *size, const char **name);
  void (*truncate_member_name)(zob *archive, const char *path, char *header);
  bool (*write_symbol_map)(zob *archive, uint32_t long_name_size, zob_archive_map_entry *entries,
                           uint32_t count, int name_block_size);
  zob_archive_member_info *(*read_member_header)(zob *archive);
  bool (*write_member_header)(zob *archive, zob *member);
  zob *(*next_member)(zob *archive, zob *previous);
  zob *(*member_by_index)(zob *archive, uint64_t index);
  int (*member_stat)(zob *member, struct stat *sb);
  bool (*update_map_timestamp)(zob *archive);

  // 58-72: symbols and line numbers.
  int64_t (*symbol_table_size)(zob *z);
  int64_t (*fill_symbol_table)(zob *z, zob_symbol **table);
  zob_symbol *(*new_symbol)(zob *z);
  void (*print_symbol)(zob *z, void *stream, zob_symbol *symbol, int style);
  void (*symbol_info)(zob *z, zob_symbol *symbol, zob_symbol_listing *info);
  bool (*is_local_label_name)(zob *z, const char *name);
  bool (*is_special_symbol)(zob *z, zob_symbol *symbol);
  zob_line_number *(*line_numbers)(zob *z, zob_symbol *symbol);
  bool (*find_nearest_line)(zob *z, zob_section *section, zob_symbol **symbols,
                            uint64_t offset, const char **file, const char **function,
                            uint32_t *line);
  bool (*find_nearest_line_discriminator)(zob *z, zob_section *section, zob_symbol **symbols,
                                          uint64_t offset, const char **file,
                                          const char **function, uint32_t *line,
                                          uint32_t *discriminator);
  bool (*symbol_source_line)(zob *z, zob_symbol **symbols, zob_symbol *symbol,
                             const char **file, uint32_t *line);
  bool (*find_inliner_info)(zob *z, const char **file, const char **function, uint32_t *line);
  zob_symbol *(*new_debug_symbol)(zob *z, void *data, uint64_t size);
  int64_t (*read_mini_symbols)(zob *z, bool dynamic, void **buffer, uint32_t *entry_size);
  zob_symbol *(*mini_symbol_to_symbol)(zob *z, bool dynamic, const void *mini,
                                       zob_symbol *scratch);

  // 73-80: relocations, architecture, contents, headers.
  int64_t (*reloc_table_size)(zob *z, zob_section *section);
  int64_t (*fill_reloc_table)(zob *z, zob_section *section, zob_reloc_entry **relocs,
                              zob_symbol **symbols);
  const zob_howto *(*reloc_kind_by_code)(zob *z, zob_reloc_id code);
  const zob_howto *(*reloc_kind_by_name)(zob *z, const char *name);
  bool (*set_arch_mach)(zob *z, int arch, uint64_t mach);
  bool (*set_section_contents)(zob *z, zob_section *section, const void *data, int64_t offset,
                               uint64_t count);
  int (*headers_size)(zob *z, zob_link_job *job);
  uint8_t *(*relocated_section_contents)(zob *z, zob_link_job *job,
                                         zob_link_order_entry *link_order, uint8_t *buffer,
                                         bool relocatable, zob_symbol **symbols);

  // 81-95: the linker.
  bool (*relax_section)(zob *z, zob_section *section, zob_link_job *job, bool *again);
  zob_link_symbol_table *(*link_table_create)(zob *z);
  void (*link_table_free)(zob_link_symbol_table *table);
  bool (*link_add_symbols)(zob *z, zob_link_job *job);
  void (*link_symbols_only)(zob_section *section, zob_link_job *job);
  void (*copy_link_symbol_type)(zob *z, zob_link_symbol *to, zob_link_symbol *from);
  bool (*final_link)(zob *z, zob_link_job *job);
  bool (*link_split_section)(zob *z, zob_section *section);
  bool (*gc_sections)(zob *z, zob_link_job *job);
  bool (*lookup_section_flags)(zob_link_job *job, zob_section_flag_info *info,
                               zob_section *section);
  bool (*merge_sections)(zob *z, zob_link_job *job);
  bool (*is_group_section)(zob *z, const zob_section *section);
  bool (*discard_group)(zob *z, zob_section *section);
  bool (*section_already_linked)(zob *z, zob_section *section, zob_link_job *job);
  bool (*define_common_symbol)(zob *z, zob_link_job *job, zob_link_symbol *symbol);

  // 96-100: dynamic symbols and relocations.
  int64_t (*dynamic_symbol_table_size)(zob *z);
  int64_t (*fill_dynamic_symbol_table)(zob *z, zob_symbol **table);
  int64_t (*synthetic_symbols)(zob *z, int64_t symbol_count, zob_symbol **symbols,
                               int64_t dynamic_count, zob_symbol **dynamic_symbols,
                               zob_symbol **out);
  int64_t (*dynamic_reloc_table_size)(zob *z);
  int64_t (*fill_dynamic_reloc_table)(zob *z, zob_reloc_entry **relocs, zob_symbol **symbols);

  const zob_target *alternative_target;
  const void *backend_data;
};
static_assert(offsetof(zob_target, alternative_target) - offsetof(zob_target, data_get64) ==
              101 * sizeof(void (*)()));

// The member information of an archive member descriptor (one heap block,
// owned by the member).
struct zob_archive_member_info {
  char *header;            // its own copy of the 60-byte member header
  uint64_t data_size;      // member data length
  uint64_t extra_size;     // length of a name counted in the size field, else 0
  const char *name;
  uint64_t nested_origin;  // member position inside a nested archive, else 0
  void *cache;             // the archive's member cache holding it
  uint64_t cache_key;      // its header position
  uint32_t nesting;        // archives enclosing the member
};

// ---------------------------------------------------------------------------
// The descriptor

struct zob {
  uint32_t id;
  const char *filename;
  const zob_target *target;
  void *stream;  // FILE, zob_memory_buffer or the callback record
  const zob_io_ops *io;
  zob *cache_prev;
  zob *cache_next;
  uint64_t position;  // relative to the start of this file or member
  int64_t mod_time;
  zob_format format;
  zob_direction direction;
  uint32_t flags;
  uint64_t origin;         // start of this member's data in the file read through
  uint64_t header_origin;  // just after this member's archive header
  zob_name_hash section_index;
  zob_section *sections;
  zob_section *last_section;
  uint32_t section_count;
  uint64_t start_address;
  uint32_t symbol_count;
  zob_symbol **symbols;
  uint32_t dynamic_symbol_count;
  const zob_arch_info *arch;
  zob_archive_member_info *member_info;  // heap; archive members only
  zob *parent_archive;
  zob *next_in_archive;
  zob *archive_first;
  zob *nested_archives;
  zob *next_link_input;
  int archive_pass;
  void *format_data;
  void *user_data;
  arena *memory;
  // The date, owner and mode the archive header of an in-memory member
  // gives (when `header_fields_set`; else the time of writing, the
  // process's owner and 0644).
  int64_t header_date;
  uint32_t header_uid;
  uint32_t header_gid;
  uint32_t header_mode;
  // An output held in memory that would grow past this many bytes goes on
  // in the file of its name (0: no limit).
  uint64_t memory_limit;

  bool may_reopen : 1;          // opened by name: the cache may close it
  bool target_was_default : 1;  // recognition may try other targets
  bool opened_before : 1;       // reopen for writing with "r+"
  bool mod_time_known : 1;
  bool no_export : 1;
  bool output_started : 1;      // sections can no longer be added or resized
  bool has_symbol_map : 1;
  bool is_thin_archive : 1;
  bool memory_released : 1;     // the arena is gone: allocation fails from now on
  bool header_fields_set : 1;
  // The function name of the last nearest-line answer came from the symbol
  // table, spelt with the target's leading character; names from debugging
  // information have none.
  bool line_name_from_symbols : 1;
};

// ---------------------------------------------------------------------------
// Targets

// Looks a target up by name (null: WOXTARGET or the default; "default": the
// default) and, given a descriptor, stores it there.
const zob_target *zob_find_target(const char *name, zob *z);

// Format recognition and the format of an output.
bool zob_recognize(zob *z, zob_format format);
bool zob_set_format(zob *z, zob_format format);
const char *zob_format_name(zob_format format);

// The vectors of this build.
extern const zob_target zob_pe_i386_vec;
extern const zob_target zob_pei_i386_vec;
extern const zob_target zob_elf32_i386_vec;
extern const zob_target zob_elf32_i386_vxworks_vec;
extern const zob_target zob_elf32_i386_nacl_vec;
extern const zob_target zob_elf32_i386_sol2_vec;
extern const zob_target zob_elf32_i386_freebsd_vec;
extern const zob_target zob_elf32_little_vec;
extern const zob_target zob_elf32_big_vec;
extern const zob_target zob_srec_vec;
extern const zob_target zob_symbolsrec_vec;
extern const zob_target zob_verilog_vec;
extern const zob_target zob_tekhex_vec;
extern const zob_target zob_ihex_vec;
extern const zob_target zob_binary_vec;

// The recognition list, null-terminated; the default target is the first
// entry of `zob_default_targets`.
extern const zob_target *const zob_target_list[];
extern const zob_target *zob_default_targets[];
extern const zob_target *const zob_associated_targets[];

// Recognition that, when ambiguous, hands back the matching target names (a
// null-terminated heap array the caller frees).
bool zob_recognize_with_matches(zob *z, zob_format format, char ***matching);

bool zob_set_default_target(const char *name);
// Outputs: data big-endian, symbol leading character (0 for none) and the
// architecture named by the target name (null when none).
const zob_target *zob_target_info(const char *name, zob *z, bool *big_endian,
                                  int *leading_char, const char **arch_name);
// The names of the recognition list (a heap array the caller frees).
const char **zob_target_name_list();
const zob_target *zob_search_targets(int (*predicate)(const zob_target *, void *),
                                     void *argument);
void zob_library_init();

// ---------------------------------------------------------------------------
// Sections

// Shared by all files; their symbols are static too.
extern zob_section zob_com_section;
extern zob_section zob_und_section;
extern zob_section zob_abs_section;
extern zob_section zob_ind_section;

zob_section *zob_section_by_name(zob *z, const char *name);
zob_section *zob_section_next_same_name(zob_section *section);
zob_section *zob_linker_section_by_name(zob *z, const char *name);
zob_section *zob_section_by_name_if(zob *z, const char *name,
                                    bool (*predicate)(zob *, zob_section *, void *),
                                    void *argument);
zob_section *zob_section_find_if(zob *z, bool (*predicate)(zob *, zob_section *, void *),
                                 void *argument);
char *zob_get_unique_section_name(zob *z, const char *base, int *counter);
zob_section *zob_section_get_or_create(zob *z, const char *name);
zob_section *zob_section_create_with_flags(zob *z, const char *name, uint32_t flags);
zob_section *zob_section_create(zob *z, const char *name);
zob_section *zob_section_create_dup_with_flags(zob *z, const char *name, uint32_t flags);
zob_section *zob_section_create_dup(zob *z, const char *name);
bool zob_section_set_flags(zob *z, zob_section *section, uint32_t flags);
void zob_section_rename(zob *z, zob_section *section, const char *name);
void zob_map_over_sections(zob *z, void (*function)(zob *, zob_section *, void *),
                           void *argument);
bool zob_section_set_size(zob *z, zob_section *section, uint64_t size);
bool zob_section_set_contents(zob *z, zob_section *section, const void *data, int64_t offset,
                              uint64_t count);
bool zob_section_get_contents(zob *z, zob_section *section, void *buffer, int64_t offset,
                              uint64_t count);
// The whole contents, decompressed, in a new heap buffer (null for size 0).
bool zob_section_load_contents(zob *z, zob_section *section, uint8_t **buffer);

// Compressed sections ("ZLIB", the size as 8 bytes big-endian, zlib streams).
// File flags asking the format readers to convert debugging sections as
// they are made: compress them, or read compressed ones inflated.
constexpr uint32_t ZOB_COMPRESS_SECTIONS = 0x8000;
constexpr uint32_t ZOB_DECOMPRESS = 0x10000;
bool zob_section_has_zlib_header(zob *z, zob_section *section);
bool zob_section_prepare_unpack(zob *z, zob_section *section);
bool zob_section_prepare_pack(zob *z, zob_section *section);
bool zob_zlib_pack_section(zob *z, zob_section *section, const uint8_t *data,
                           uint64_t length);
// Fills *buffer, or a new heap buffer stored there when *buffer is null.
bool zob_get_full_section_contents(zob *z, zob_section *section, uint8_t **buffer);
void zob_keep_section_contents(zob_section *section, uint8_t *contents);

// ---------------------------------------------------------------------------
// Opening and closing

zob *zob_open_file(const char *filename, const char *target, const char *mode, int fd);
zob *zob_open_read(const char *filename, const char *target);
zob *zob_fdopenr(const char *filename, const char *target, int fd);
zob *zob_open_stream_read(const char *filename, const char *target, FILE *stream);
zob *zob_open_with_callbacks(const char *filename, const char *target, zob_open_fn open,
                             void *open_arg, zob_read_fn read, zob_close_fn close,
                             zob_stat_fn stat);
zob *zob_open_write(const char *filename, const char *target);
// An output held in memory; the name only names it (messages, archive
// member names).  Past `limit` bytes (0: none) the bytes written so far go
// to a new file of that name and the output goes on there, as one of
// zob_open_write; the caller sees it by its stream no longer being memory.
zob *zob_open_write_memory(const char *filename, const char *target, uint64_t limit);
// Ends an output of zob_open_write_memory (its format written out unless
// `raw`, when it holds only the bytes written to it) and gives a descriptor
// that reads those bytes, as zob_open_read of a file holding them would.
// An output that went on in its file (see the limit above) is closed and
// that file opened for reading: the descriptor is then not memory-backed.
// `z` is released either way; null on failure.
zob *zob_reopen_memory_output(zob *z, const char *target, bool raw);
// Reads a whole regular file of at most `limit` bytes into memory through
// one open, the descriptor's archive header fields taken from that open.
// Null, with nothing reported, for anything else (a file that cannot be
// opened or read, a special file, a larger one, an archive, whose members
// read through the file): the caller opens it as usual.
zob *zob_open_read_held(const char *filename, const char *target, uint64_t limit);
zob *zob_create(const char *filename, zob *templ);
bool zob_make_writable(zob *z);
bool zob_make_readable(zob *z);
bool zob_close(zob *z);
// zob_close that releases the descriptor whatever happens: after a failure
// the file holds what was written so far, for the caller to remove.
bool zob_close_or_discard(zob *z);
bool zob_close_keep_contents(zob *z);

// Memory of the descriptor's arena; it goes when the descriptor is closed.
void *zob_alloc(zob *z, uint64_t size);
void *zob_alloc_array(zob *z, uint64_t count, uint64_t size);
void *zob_alloc_zeroed(zob *z, uint64_t size);
void *zob_alloc_zeroed_array(zob *z, uint64_t count, uint64_t size);
void zob_release(zob *z, void *block);

// ---------------------------------------------------------------------------
// Stream I/O

int64_t zob_read(void *buffer, int64_t count, zob *z);
int64_t zob_write(const void *buffer, int64_t count, zob *z);
int64_t zob_tell(zob *z);
int zob_seek(zob *z, int64_t offset, int whence);
int zob_flush(zob *z);
int zob_stat(zob *z, struct stat *sb);
int64_t zob_mod_time(zob *z);
uint64_t zob_file_size(zob *z);
void *zob_map_region(zob *z, void *addr_hint, uint64_t length, int prot, int flags,
                     int64_t offset, void **map_base, uint64_t *map_length);

// The open-file cache.
bool zob_cache_close(zob *z);
bool zob_cache_close_all();

// ---------------------------------------------------------------------------
// Errors and message hooks

using zob_error_handler = void (*)(const char *format, ...);
using zob_assert_handler = void (*)(const char *format, const char *version, const char *file,
                                    int line);

// For "Error reading" the input descriptor and the inner code follow.
void zob_set_error(int code, ...);
zob_error_code zob_get_error();
const char *zob_error_message(zob_error_code code);
void zob_print_error(const char *prefix);

zob_error_handler zob_set_error_handler(zob_error_handler handler);
zob_error_handler zob_get_error_handler();
zob_assert_handler zob_set_assert_handler(zob_assert_handler handler);
zob_assert_handler zob_get_assert_handler();
void zob_set_error_program_name(const char *name);

// The message hook in use ("ZOB: " and the message, %B and %A understood).
extern zob_error_handler _zob_error_handler;

// ---------------------------------------------------------------------------
// Settings of the S-record writer (the copy tool changes them): the most
// data bytes in one record (default 16) and S3 records for all data.

extern uint32_t srec_max_data_length;
extern bool srec_force_s3;

// ---------------------------------------------------------------------------
// Small library-wide operations

bool zob_set_file_flags(zob *z, uint32_t flags);
bool zob_set_start_address(zob *z, uint64_t address);
int64_t zob_reloc_table_size(zob *z, zob_section *section);
int64_t zob_read_relocs(zob *z, zob_section *section, zob_reloc_entry **relocs,
                        zob_symbol **symbols);
void zob_section_set_output_relocs(zob *z, zob_section *section, zob_reloc_entry **relocs,
                                   uint32_t count);
void zob_format_address(zob *z, char *buffer, uint64_t address);
void zob_print_address(zob *z, FILE *stream, uint64_t address);
int zob_target_address_bits(zob *z);
int zob_sign_extends_addresses(zob *z);
uint32_t zob_get_gp_size(zob *z);
void zob_set_gp_size(zob *z, uint32_t size);
uint64_t zob_scan_vma(const char *text, const char **end, int base);
uint8_t *zob_relocated_section_contents(zob *output, zob_link_job *job,
                                        zob_link_order_entry *link_order, uint8_t *buffer,
                                        bool relocatable, zob_symbol **symbols);
bool zob_record_program_header(zob *z, uint32_t type, bool flags_valid, uint32_t flags,
                               bool paddr_valid, uint64_t paddr, bool includes_file_header,
                               bool includes_phdrs, uint32_t count, zob_section **sections);
bool zob_use_alt_machine_code(zob *z, int alternative);
uint64_t zob_target_max_page_size(const char *target_name);
uint64_t zob_target_common_page_size(const char *target_name);
void zob_set_target_max_page_size(const char *target_name, uint64_t value);
void zob_set_target_common_page_size(const char *target_name, uint64_t value);

// ---------------------------------------------------------------------------
// Core files: what the process that made one left in it.  The first three
// fail with "Invalid operation" unless given a core file.

const char *zob_core_command_line(zob *core);
int zob_core_signal(zob *core);
int zob_core_pid(zob *core);
// "File in wrong format" unless given a core file and an object.
bool zob_core_matches_program(zob *core, zob *executable);
// A `core_matches_program` filler: compares the program's base name with
// the executable's; true when either is unknown.
bool _zob_generic_core_matches_program(zob *core, zob *executable);

// ---------------------------------------------------------------------------
// Heap allocation that fails softly ("Memory exhausted"); free with free().

void *zob_alloc_heap(uint64_t size);
void *zob_alloc_heap_array(uint64_t count, uint64_t size);
void *zob_resize_heap(void *block, uint64_t size);
void *zob_resize_heap_array(void *block, uint64_t count, uint64_t size);
void *zob_resize_heap_or_free(void *block, uint64_t size);
void *zob_alloc_heap_zeroed(uint64_t size);
void *zob_alloc_heap_zeroed_array(uint64_t count, uint64_t size);

// ---------------------------------------------------------------------------
// Byte order

uint64_t zob_get_be16(const void *p);
int64_t zob_get_signed_be16(const void *p);
void zob_put_be16(uint64_t v, void *p);
uint64_t zob_get_be32(const void *p);
int64_t zob_get_signed_be32(const void *p);
void zob_put_be32(uint64_t v, void *p);
uint64_t zob_get_be64(const void *p);
int64_t zob_get_signed_be64(const void *p);
void zob_put_be64(uint64_t v, void *p);
uint64_t zob_get_le16(const void *p);
int64_t zob_get_signed_le16(const void *p);
void zob_put_le16(uint64_t v, void *p);
uint64_t zob_get_le32(const void *p);
int64_t zob_get_signed_le32(const void *p);
void zob_put_le32(uint64_t v, void *p);
uint64_t zob_get_le64(const void *p);
int64_t zob_get_signed_le64(const void *p);
void zob_put_le64(uint64_t v, void *p);

void zob_put_bits(uint64_t value, void *bytes, int bits, bool big_endian);
uint64_t zob_get_bits(const void *bytes, int bits, bool big_endian);

// LEB128.  The unbounded readers stop after ten bytes; the bounded ones never
// read at or past `end` (a number cut short there has the bits read so far).
uint64_t zob_read_uleb128(zob *z, const uint8_t *bytes, uint32_t *length);
int64_t zob_read_sleb128(zob *z, const uint8_t *bytes, uint32_t *length);
uint64_t zob_safe_read_uleb128(zob *z, const uint8_t *bytes, uint32_t *length,
                               const uint8_t *end);
int64_t zob_safe_read_sleb128(zob *z, const uint8_t *bytes, uint32_t *length,
                              const uint8_t *end);

uint32_t zob_log2(uint64_t n);

// ---------------------------------------------------------------------------
// Architectures

const zob_arch_info *zob_arch_find_by_name(const char *text);
const char **zob_arch_name_list();
const zob_arch_info *zob_arch_lookup(int arch, uint64_t mach);
bool zob_default_set_arch_mach(zob *z, int arch, uint64_t mach);
const char *zob_arch_mach_printable_name(int arch, uint64_t mach);
uint32_t zob_octets_per_byte(const zob *z);
uint32_t zob_arch_mach_octets_per_byte(int arch, uint64_t mach);
const zob_arch_info *zob_arch_pick_compatible(const zob *a, const zob *b, bool accept_unknown);

void zob_set_arch_info(zob *z, const zob_arch_info *info);
const zob_arch_info *zob_get_arch_info(const zob *z);
int zob_get_arch(const zob *z);
uint64_t zob_get_mach(const zob *z);
int zob_arch_bits_per_byte(const zob *z);
int zob_arch_bits_per_address(const zob *z);
const char *zob_arch_printable_name(const zob *z);

const zob_arch_info *zob_arch_default_compatible(const zob_arch_info *a, const zob_arch_info *b);
bool zob_arch_default_scan(const zob_arch_info *info, const char *text);
uint8_t *zob_arch_default_fill(uint64_t count, bool big_endian, bool code);

// ---------------------------------------------------------------------------
// Name hash

bool zob_hash_setup_sized(zob_name_hash *table, zob_hash_entry_maker newfunc, uint32_t entsize,
                          uint32_t size);
bool zob_hash_setup(zob_name_hash *table, zob_hash_entry_maker newfunc, uint32_t entsize);
void zob_hash_discard(zob_name_hash *table);
uint32_t zob_hash_pick_default_size(uint64_t request);
uint64_t zob_hash_string(const char *string);
zob_name_hash_entry *zob_hash_find(zob_name_hash *table, const char *string, bool create,
                                   bool copy);
zob_name_hash_entry *zob_hash_add_entry(zob_name_hash *table, const char *string, uint64_t hash);
void zob_hash_rename(zob_name_hash *table, const char *string, zob_name_hash_entry *entry);
void zob_hash_replace(zob_name_hash *table, zob_name_hash_entry *old_entry,
                      zob_name_hash_entry *new_entry);
void *zob_hash_alloc_mem(zob_name_hash *table, uint64_t size);
void zob_hash_walk(zob_name_hash *table, bool (*func)(zob_name_hash_entry *, void *), void *arg);
zob_name_hash_entry *zob_hash_base_entry(zob_name_hash_entry *entry, zob_name_hash *table,
                                         const char *string);

// The current default bucket count of new tables (initially 4051).
extern uint32_t zob_hash_default_size;

// ---------------------------------------------------------------------------
// Symbols, relocations and the records of a link

#include "zob/zob_symbols.h"
#include "zob/zob_relocs.h"
#include "zob/zob_link.h"
#include "zob/zob_archive.h"
