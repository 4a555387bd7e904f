// The 32-bit ELF back end: the records read from and written to an ELF file,
// the back-end table every ELF target vector carries, the per-file and
// per-section data, and the operations the ELF files of the library share.
#pragma once

#include "zob/core/target_defaults.h"
#include "zob/zob_elf.h"

// ---------------------------------------------------------------------------
// Numbers of the format

enum : uint32_t {
  ELF_ET_NONE = 0,
  ELF_ET_REL = 1,
  ELF_ET_EXEC = 2,
  ELF_ET_DYN = 3,
  ELF_ET_CORE = 4,
};

enum : uint32_t {
  SHT_NULL = 0,
  SHT_PROGBITS = 1,
  SHT_SYMTAB = 2,
  SHT_STRTAB = 3,
  SHT_RELA = 4,
  SHT_HASH = 5,
  SHT_DYNAMIC = 6,
  SHT_NOTE = 7,
  SHT_NOBITS = 8,
  SHT_REL = 9,
  SHT_SHLIB = 10,
  SHT_DYNSYM = 11,
  SHT_INIT_ARRAY = 14,
  SHT_FINI_ARRAY = 15,
  SHT_PREINIT_ARRAY = 16,
  SHT_GROUP = 17,
  SHT_SYMTAB_SHNDX = 18,
  SHT_LOOS = 0x60000000,
  SHT_OBJ_ATTRIBUTES = 0x6ffffff5,
  SHT_SECOND_HASH = 0x6ffffff6,
  SHT_LIBLIST = 0x6ffffff7,
  SHT_VERDEF = 0x6ffffffd,
  SHT_VERNEED = 0x6ffffffe,
  SHT_VERSYM = 0x6fffffff,
  SHT_LOPROC = 0x70000000,
  SHT_LOUSER = 0x80000000,
};

enum : uint64_t {
  SHF_WRITE = 0x1,
  SHF_ALLOC = 0x2,
  SHF_EXECINSTR = 0x4,
  SHF_MERGE = 0x10,
  SHF_STRINGS = 0x20,
  SHF_INFO_LINK = 0x40,
  SHF_LINK_ORDER = 0x80,
  SHF_OS_NONCONFORMING = 0x100,
  SHF_GROUP = 0x200,
  SHF_TLS = 0x400,
  SHF_COMPRESSED = 0x800,
  SHF_EXCLUDE = 0x80000000,
};

enum : uint32_t {
  PT_NULL = 0,
  PT_LOAD = 1,
  PT_DYNAMIC = 2,
  PT_INTERP = 3,
  PT_NOTE = 4,
  PT_SHLIB = 5,
  PT_PHDR = 6,
  PT_TLS = 7,
  PT_EH_FRAME_HDR = 0x6474e550,
  PT_STACK = 0x6474e551,
  PT_RELRO = 0x6474e552,
};

enum : uint32_t { PF_X = 1, PF_W = 2, PF_R = 4 };

// Section indexes as the library holds them: the reserved 16-bit indexes of
// the file sit at the top of the 32-bit range.
enum : uint32_t {
  ELF_SHN_UNDEF = 0,
  ELF_SHN_LORESERVE = 0xffffff00,
  ELF_SHN_ABS = 0xfffffff1,
  ELF_SHN_COMMON = 0xfffffff2,
  ELF_SHN_XINDEX = 0xffffffff,
  ELF_SHN_BAD = 0xfffffeff,
};

constexpr uint32_t ELF_GRP_COMDAT = 1;

// Bits of `zob_section::state_bits` the ELF code keeps (ZOB_SEC_USER_SET_VMA
// stands in the public header).
constexpr uint32_t ZOB_SEC_USE_RELA = 1u << 6;

// ---------------------------------------------------------------------------
// Records in internal form

struct zob_elf_file_header {
  uint8_t e_ident[16];
  uint64_t e_entry;
  uint64_t e_phoff;
  uint64_t e_shoff;
  uint64_t e_version;
  uint64_t e_flags;
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_ehsize;
  uint32_t e_phentsize;
  uint32_t e_phnum;
  uint32_t e_shentsize;
  uint32_t e_shnum;
  uint32_t e_shstrndx;
};

struct zob_elf_section_header {
  uint32_t sh_name;
  uint32_t sh_type;
  uint64_t sh_flags;
  uint64_t sh_addr;
  uint64_t sh_offset;
  uint64_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint64_t sh_addralign;
  uint64_t sh_entsize;
  zob_section *section;  // the library section made for it
  uint8_t *contents;     // held in memory once loaded
};
static_assert(sizeof(zob_elf_section_header) == 80);

struct zob_elf_program_header {
  uint64_t p_type;
  uint64_t p_flags;
  uint64_t p_offset;
  uint64_t p_vaddr;
  uint64_t p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
};

struct zob_elf_reloc_entry {
  uint64_t r_offset;
  uint64_t r_info;
  int64_t r_addend;
};

struct zob_elf_dynamic_entry {
  uint64_t d_tag;
  uint64_t d_val;
};

// The version records: the fields of the file's records first, then what
// the version-table code links to them.
struct zob_elf_version_def_aux;
struct zob_elf_version_need_aux;
struct zob_elf_version_def {
  uint16_t vd_version;
  uint16_t vd_flags;
  uint16_t vd_ndx;
  uint16_t vd_cnt;
  uint32_t vd_hash;
  uint32_t vd_aux;
  uint32_t vd_next;
  zob *owner;
  const char *name;  // of its first name record
  zob_elf_version_def *next_def;
  zob_elf_version_def_aux *first_name;
  uint32_t linker_count;
};
struct zob_elf_version_def_aux {
  uint32_t vda_name;
  uint32_t vda_next;
  const char *name;
  zob_elf_version_def_aux *next;
};
struct zob_elf_version_need {
  uint16_t vn_version;
  uint16_t vn_cnt;
  uint32_t vn_file;
  uint32_t vn_aux;
  uint32_t vn_next;
  zob *owner;
  const char *file_name;
  zob_elf_version_need_aux *first_entry;
  zob_elf_version_need *next_need;
};
struct zob_elf_version_need_aux {
  uint32_t vna_hash;
  uint16_t vna_flags;
  uint16_t vna_other;  // the version index
  uint32_t vna_name;
  uint32_t vna_next;
  const char *name;
  zob_elf_version_need_aux *next;
};

// File sizes of the records.
constexpr uint32_t ELF32_EHDR_SIZE = 52;
constexpr uint32_t ELF32_PHDR_SIZE = 32;
constexpr uint32_t ELF32_SHDR_SIZE = 40;
constexpr uint32_t ELF32_SYM_SIZE = 16;
constexpr uint32_t ELF32_REL_SIZE = 8;
constexpr uint32_t ELF32_RELA_SIZE = 12;
constexpr uint32_t ELF32_DYN_SIZE = 8;

// ---------------------------------------------------------------------------
// The class operations and the back-end table

using zob_elf_digest_fn = void (*)(const void *bytes, uint64_t length, void *argument);

struct zob_elf_class_ops {
  uint8_t ehdr_bytes;
  uint8_t phdr_bytes;
  uint8_t shdr_bytes;
  uint8_t rel_bytes;
  uint8_t rela_bytes;
  uint8_t sym_bytes;
  uint8_t dyn_bytes;
  uint8_t note_hdr_bytes;
  uint8_t hash_word_bytes;
  uint8_t rels_per_external;
  uint8_t address_bits;
  uint8_t file_align_power;
  uint8_t class_byte;
  uint8_t version_byte;

  int (*put_program_headers)(zob *z, const zob_elf_program_header *headers, uint32_t count);
  bool (*put_headers)(zob *z);
  bool (*digest_contents)(zob *z, zob_elf_digest_fn callback, void *argument);
  void (*put_section_relocs)(zob *z, zob_section *section, void *data);
  bool (*get_symbol)(zob *z, const void *bytes, const void *shndx_word,
                     zob_elf_symbol_entry *entry);
  void (*put_symbol)(zob *z, const zob_elf_symbol_entry *entry, void *bytes, void *shndx_word);
  bool (*load_relocs)(zob *z, zob_section *section, zob_symbol **symbols, bool dynamic);
  int64_t (*load_symbols)(zob *z, zob_symbol **symbols, bool dynamic);
  void (*get_dyn)(zob *z, const void *bytes, zob_elf_dynamic_entry *entry);
  void (*put_dyn)(zob *z, const zob_elf_dynamic_entry *entry, void *bytes);
  void (*get_rel)(zob *z, const void *bytes, zob_elf_reloc_entry *entry);
  void (*put_rel)(zob *z, const zob_elf_reloc_entry *entry, void *bytes);
  void (*get_rela)(zob *z, const void *bytes, zob_elf_reloc_entry *entry);
  void (*put_rela)(zob *z, const zob_elf_reloc_entry *entry, void *bytes);
};

extern const zob_elf_class_ops zob_elf32_class_ops;

struct zob_elf_section_rule {
  const char *prefix;
  int32_t prefix_length;
  int32_t suffix_rule;  // 0 exact, -1 any tail, -2 exact or ".tail", n > 0 a suffix
  uint32_t type;
  uint64_t flags;
};

struct zob_elf_symbol_record;
struct zob_elf_note_record;

// Hooks whose arguments are fixed by the link code that calls them.
using zob_elf_link_hook = void (*)();

struct zob_elf_backend_info {
  uint32_t arch_id;
  uint32_t private_data_kind;
  uint32_t e_machine_value;
  uint32_t os_abi_value;
  uint64_t page_size_max;
  uint64_t page_size_min;
  uint64_t page_size_common;
  uint32_t dynamic_section_flags;
  const void *machine_extra;
  void (*rela_to_howto)(zob *z, zob_reloc_entry *reloc, const zob_elf_reloc_entry *record);
  void (*rel_to_howto)(zob *z, zob_reloc_entry *reloc, const zob_elf_reloc_entry *record);
  bool (*symbol_is_global_hook)(zob *z, zob_symbol *symbol);
  bool (*recognise_hook)(zob *z);
  void (*read_symbol_hook)(zob *z, zob_elf_symbol_record *record);
  void (*read_symtab_hook)(zob *z, zob_elf_symbol_record *records, uint64_t count);
  zob_elf_link_hook symbol_type_hook;
  // The entry, null, or `_zob_elf_archive_lookup_error` on failure.
  zob_link_symbol *(*archive_lookup_hook)(zob *archive, zob_link_job *job, const char *name);
  zob_elf_link_hook name_local_section_syms_hook;
  zob_elf_link_hook write_section_header_hook;
  bool (*section_from_header_hook)(zob *z, zob_elf_section_header *header, const char *name,
                                   uint32_t index);
  bool (*header_flags_to_section_hook)(uint32_t *flags, const zob_elf_section_header *header);
  const zob_elf_section_rule *(*section_rule_lookup_hook)(zob *z, zob_section *section);
  bool (*section_from_segment_hook)(zob *z, zob_elf_program_header *header, uint32_t index,
                                    const char *type_name);
  bool (*prepare_section_header_hook)(zob *z, zob_elf_section_header *header,
                                      zob_section *section);
  bool (*section_index_hook)(zob *z, zob_section *section, uint32_t *index);
  bool (*link_symbol_hook)(zob *input, zob_link_job *job, zob_elf_symbol_entry *symbol,
                           const char **name, uint32_t *flags, zob_section **section,
                           uint64_t *value);
  int (*emit_symbol_hook)(zob_link_job *job, const char *name, zob_elf_symbol_entry *symbol,
                          zob_section *section, zob_link_symbol *entry);
  bool (*make_dynamic_sections_hook)(zob *holder, zob_link_job *job);
  bool (*skip_section_dynsym_hook)(zob *output, zob_link_job *job, zob_section *section);
  bool (*reloc_target_compatible)(const zob_target *a, const zob_target *b);
  // The relocations are the section's reloc_count records.
  bool (*scan_relocs_hook)(zob *input, zob_link_job *job, zob_section *section,
                           const zob_elf_reloc_entry *relocs);
  bool (*directives_hook)(zob *input, zob_link_job *job);
  bool (*as_needed_notice_hook)(zob_link_job *job, zob_link_symbol *symbol, zob *z,
                                uint32_t kind);
  bool (*place_dynamic_symbol_hook)(zob_link_job *job, zob_link_symbol *entry);
  bool (*presize_sections_hook)(zob *output, zob_link_job *job);
  bool (*size_dynamic_hook)(zob *output, zob_link_job *job);
  void (*index_sections_hook)(zob *output, zob_link_job *job);
  // 0 fails, 1 done, 2 asks for the relocations to be written out; the
  // relocations are the section's reloc_count records.
  int (*apply_relocs_hook)(zob *output, zob_link_job *job, zob *input, zob_section *section,
                           uint8_t *contents, zob_elf_reloc_entry *relocs,
                           zob_elf_symbol_entry *locals, zob_section **local_sections);
  bool (*complete_dynamic_symbol_hook)(zob *output, zob_link_job *job, zob_link_symbol *entry,
                                       zob_elf_symbol_entry *symbol);
  bool (*complete_dynamic_sections_hook)(zob *output, zob_link_job *job);
  zob_elf_link_hook before_write_hook;
  void (*after_write_hook)(zob *z, bool made_by_linker);
  int (*extra_segments_hook)(zob *z, zob_link_job *job);
  bool (*edit_segment_map_hook)(zob *z, zob_link_job *job);
  bool (*edit_program_headers_hook)(zob *z, zob_link_job *job);
  bool (*gc_roots_hook)(zob *output, zob_link_job *job);
  bool (*gc_dynamic_ref_hook)(zob_link_symbol *entry, void *argument);
  zob_section *(*gc_reloc_target_hook)(zob_section *section, zob_link_job *job,
                                       const zob_elf_reloc_entry *reloc, zob_link_symbol *entry,
                                       const zob_elf_symbol_entry *local);
  bool (*gc_extra_marks_hook)(zob_link_job *job, void *mark);
  bool (*gc_section_swept_hook)(zob *input, zob_link_job *job, zob_section *section,
                                const zob_elf_reloc_entry *relocs);
  void (*header_fixup_hook)(zob *z, zob_link_job *job);
  const char *(*print_symbol_hook)(zob *z, void *stream, zob_symbol *symbol);
  zob_elf_link_hook emit_local_arch_syms_hook;
  zob_elf_link_hook emit_arch_syms_hook;
  void (*merge_indirect_symbol_hook)(zob_link_job *job, zob_link_symbol *direct,
                                     zob_link_symbol *indirect);
  void (*make_symbol_local_hook)(zob_link_job *job, zob_link_symbol *entry, bool forced_local);
  bool (*symbol_fixup_hook)(zob_link_job *job, zob_link_symbol *entry);
  void (*merge_visibility_hook)(zob_link_symbol *entry, const zob_elf_symbol_entry *symbol,
                                bool definition, bool dynamic);
  const char *(*dynamic_tag_name_hook)(uint64_t tag);
  bool (*undefined_ok_hook)(zob_link_job *job, zob_link_symbol *entry);
  bool (*write_relocs_hook)(zob *output, zob_section *input_section,
                            zob_elf_section_header *input_header,
                            const zob_elf_reloc_entry *relocs, zob_link_symbol **entries);
  zob_elf_link_hook count_output_relocs_hook;
  bool (*core_status_note_hook)(zob *z, zob_elf_note_record *note);
  bool (*core_process_note_hook)(zob *z, zob_elf_note_record *note);
  zob_elf_link_hook make_core_note_hook;
  zob_elf_link_hook section_flag_name_hook;
  int (*reloc_class_hook)(const zob_elf_reloc_entry *record);
  bool (*drop_discarded_info_hook)(zob *input, struct zob_elf_reloc_cookie *cookie,
                                   zob_link_job *job);
  zob_elf_link_hook discarded_relocs_handled_hook;
  unsigned (*discarded_action_hook)(zob_section *section);
  unsigned (*eh_pointer_width_hook)(zob *z);
  bool (*eh_pcrel_allowed_hook)();
  bool (*eh_lsda_pcrel_allowed_hook)();
  unsigned (*eh_encode_address_hook)(zob *output, zob_link_job *job, zob_section *section,
                                     uint64_t offset, uint64_t address, uint64_t *encoded);
  zob_elf_link_hook write_section_contents_hook;
  zob_elf_link_hook mips_compat_level_hook;
  zob_elf_link_hook mips_howto_hook;
  const void *ecoff_swap_table;
  zob *(*read_from_memory_hook)(zob *templ, uint64_t header_address, uint64_t *load_base,
                                int (*read)(uint64_t address, void *buffer, uint64_t length));
  // The address of the PLT entry of the index-th PLT relocation, or all ones.
  uint64_t (*plt_entry_address_hook)(uint64_t index, const zob_section *plt,
                                     const zob_reloc_entry *reloc);
  bool (*is_common_symbol_hook)(const zob_elf_symbol_entry *entry);
  uint32_t (*common_index_hook)(zob_section *section);
  zob_section *(*common_home_section_hook)(zob_section *section);
  bool (*symbol_merge_ok_hook)(zob_link_symbol *entry, const zob_elf_symbol_entry *symbol,
                               zob_section **section, bool new_definition, bool old_definition,
                               zob *old_file, zob_section *old_section);
  bool (*use_in_hash_hook)(zob_link_symbol *entry);
  bool (*is_code_type_hook)(unsigned type);
  uint64_t (*function_extent_hook)(zob_symbol *symbol, zob_section *section, uint64_t *entry);
  zob_error_handler link_order_error_reporter;
  const char *plt_reloc_section_name;
  uint32_t alt_machine_1;
  uint32_t alt_machine_2;
  const zob_elf_class_ops *class_ops;
  const zob_elf_section_rule *extra_section_rules;
  uint64_t got_reserved_size;
  uint32_t (*got_entry_size_hook)(zob *output, zob_link_job *job, zob_link_symbol *entry,
                                  zob *input, uint64_t symbol_index);
  const char *attr_vendor_name;
  const char *attr_section_name;
  uint32_t (*attr_arg_kind_hook)(uint32_t tag);  // kind bits of a processor tag
  uint32_t attr_section_type;
  uint32_t (*attr_order_hook)(uint32_t position);  // the tag written at a position
  bool (*attr_unknown_hook)(zob *z, uint32_t tag);  // true when the tag may be ignored
  uint32_t tls_segment_align;
  uint32_t stack_segment_align;

  bool collect_ctors_by_name : 1;
  bool allow_type_change : 1;
  bool rel_possible : 1;
  bool rela_possible : 1;
  bool rela_by_default : 1;
  bool rela_for_plt_and_copy : 1;
  bool rela_relocatable_generic : 1;
  bool vma_sign_extends : 1;
  bool make_got_plt : 1;
  bool plt_code_only : 1;
  bool make_plt_symbol : 1;
  bool plt_unloaded : 1;
  uint32_t plt_align_power : 4;
  bool gc_supported : 1;
  bool refcount_supported : 1;
  bool make_got_symbol : 1;
  bool make_dynbss : 1;
  bool zero_segment_paddr : 1;
  bool exec_stack_default : 1;
};

// The generic back end of "elf32-little" and "elf32-big".
extern const zob_elf_backend_info zob_elf32_generic_backend;

inline const zob_elf_backend_info *zob_elf_backend(const zob_target *target) {
  return static_cast<const zob_elf_backend_info *>(target->backend_data);
}
inline const zob_elf_backend_info *zob_elf_backend(const zob *z) {
  return zob_elf_backend(z->target);
}

// ---------------------------------------------------------------------------
// Per-file and per-section data

struct zob_elf_core_info {
  int32_t signal;
  int32_t pid;
  int32_t lwpid;
  const char *program;
  const char *command;
};

struct zob_elf_output_info {
  void *segment_plan;
  void *section_name_pool;
  zob_symbol **section_symbols;
  zob_section *eh_frame_header;
  void *build_id_hook;
  const char *build_id_style;
  zob_section *build_id_section;
  uint64_t program_header_bytes;  // all-ones until known
  uint64_t next_file_position;
  uint32_t section_symbol_count;
  uint32_t shstrtab_index;
  uint32_t strtab_index;
  uint32_t stack_flags;
  bool made_by_linker;
  bool flags_set;
  // A failed layout leaves the descriptor half laid out: every later write
  // is refused with the error of that failure instead of laying it out again.
  bool layout_failed;
  uint8_t layout_error;
};
static_assert(sizeof(zob_elf_output_info) <= 96);

// One slot of a group section's contents as read: the flag word first, then
// the section header of each member.
union zob_elf_group_slot {
  uint64_t flags;
  zob_elf_section_header *member;
};
static_assert(sizeof(zob_elf_group_slot) == 8);

struct zob_elf_build_id {
  uint64_t size;
  uint8_t bytes[];
};

struct zob_elf_file_info {
  zob_elf_file_header header;
  zob_elf_section_header **section_headers;  // one per header index
  zob_elf_program_header *program_headers;
  zob_elf_section_header symtab_hdr;
  zob_elf_section_header shstrtab_hdr;
  zob_elf_section_header strtab_hdr;
  zob_elf_section_header dynsymtab_hdr;
  zob_elf_section_header dynstrtab_hdr;
  zob_elf_section_header versym_hdr;
  zob_elf_section_header verneed_hdr;
  zob_elf_section_header verdef_hdr;
  zob_elf_section_header symtab_shndx_hdr;
  uint64_t gp;
  uint32_t section_count;
  uint32_t gp_size;
  void *link_symbol_map;
  void *local_got;
  const char *soname;
  void *function_cache;
  struct zob_dwarf1_state *dwarf1_state;
  struct zob_dwarf_lookup_state *dwarf_state;
  struct zob_stab_lookup_state *stab_state;
  uint32_t verdef_count;
  uint32_t verneed_count;
  zob_elf_version_def *verdefs;
  zob_elf_version_need *verneeds;
  struct zob_elf_attribute_store *attributes;
  zob_elf_build_id *build_id;
  void *sdt_notes;
  zob_elf_section_header **group_headers;
  uint32_t group_count;  // 0 not yet counted, all-ones none
  // The contents of each group as read, apart from the headers' own held
  // contents, so that a header used as something else too cannot be
  // mistaken for a group.
  zob_elf_group_slot **group_slots;
  uint64_t *group_entries;    // per group, its entries with the flag word
  uint32_t *group_of_member;  // per header index, the first group listing it, or all-ones
  uint32_t *group_number;     // per header index, the group it is, or all-ones
  // The header indexes of the symbol, dynamic-symbol and extended-index
  // tables, found once so that no header has to search the whole table.
  uint32_t *table_headers;
  uint32_t table_header_count;
  uint32_t symtab_index;
  uint32_t symtab_shndx_index;
  uint32_t dynsym_index;
  uint32_t versym_index;
  uint32_t verdef_index;
  uint32_t verneed_index;
  uint32_t private_data_kind;
  bool bad_symtab;
  bool has_special_symbols;
  zob_elf_core_info *core;
  zob_elf_output_info *output;
  // What a link keeps of an input: the link entries of its globals, and
  // its local symbols in internal form once read.
  zob_link_symbol **global_entries;
  zob_elf_symbol_entry *cached_symbols;
  uint32_t library_class;  // ZOB_ELF_LIB_* bits a link front end sets
  const char *audit;       // a shared input's DT_AUDIT text
  // Defined symbols grouped by section, built when two sections of this
  // file are first compared; held in the file's arena.
  void *section_symbol_index;
};

constexpr uint64_t ZOB_ELF_FILE_INFO_SIZE = 3320;
static_assert(sizeof(zob_elf_file_info) <= ZOB_ELF_FILE_INFO_SIZE);

inline zob_elf_file_info *zob_elf_info(const zob *z) {
  return static_cast<zob_elf_file_info *>(z->format_data);
}

struct zob_elf_reloc_data {
  zob_elf_section_header *header;
  uint32_t count;
  uint32_t output_index;
  void *hashes;
};

struct zob_elf_section_info {
  zob_elf_section_header this_hdr;
  void *flag_info;
  zob_elf_reloc_data rel;
  zob_elf_reloc_data rela;
  uint32_t this_idx;  // 0 none yet
  uint32_t dynindx;
  zob_section *linked_to;
  void *relocs;
  void *local_dynrel;
  zob_section *sreloc;
  union {
    const char *name;
    zob_symbol *id;
  } group;
  zob_section *group_section;  // of a member
  zob_section *next_in_group;  // a ring; a group section points at its first member
  void *fde_list;
  void *edit_info;
};

inline zob_elf_section_info *zob_elf_section_data(const zob_section *section) {
  return static_cast<zob_elf_section_info *>(section->backend_data);
}

struct zob_elf_symbol_record {
  zob_symbol symbol;
  zob_elf_symbol_entry internal;
  uint64_t backend_word;
  uint16_t version;
};
static_assert(sizeof(zob_elf_symbol_record) == 96);

// ---------------------------------------------------------------------------
// Per-file data and the vector slots that make and copy it

bool zob_elf_alloc_file_info(zob *z, uint64_t size, uint32_t kind);
bool zob_elf_new_file_info(zob *z);
bool zob_elf_new_core_info(zob *z);
bool zob_elf_in_group_test(zob *z, const zob_section *section);
bool _zob_elf_carry_file_flags(zob *input, zob *output);
zob_section *zob_elf_section_by_index(zob *z, uint32_t index);
bool elf_i386_new_file_info(zob *z);
bool _zob_elf_is_code_type(unsigned type);
// The entry offset and size of a function symbol in the section; 0 for none.
uint64_t _zob_elf_function_extent(zob_symbol *symbol, zob_section *section, uint64_t *entry);

// True when the file is open through an ELF vector and has its ELF data.
bool zob_elf_is_elf_file(const zob *z);

// True when [offset, offset + length) can lie inside the file (a file whose
// size cannot be had is left to its reads).
bool _zob_elf_fits_in_file(zob *z, uint64_t offset, uint64_t length);
// Reads exactly `length` bytes at `offset`.
bool _zob_elf_read_at(zob *z, uint64_t offset, void *buffer, uint64_t length);

// ---------------------------------------------------------------------------
// Object attributes: tagged values per vendor, read from the attributes
// section and written back from the store

enum : uint32_t {
  ZOB_ELF_ATTR_INT = 1,
  ZOB_ELF_ATTR_STRING = 2,
  ZOB_ELF_ATTR_NO_DEFAULT = 4,
};

enum : int {
  ZOB_ELF_VENDOR_PROC = 0,
  ZOB_ELF_VENDOR_GENERIC = 1,
};
constexpr int ZOB_ELF_VENDOR_COUNT = 2;
// Tags below this sit in a fixed array; larger ones in a sorted list.
constexpr uint32_t ZOB_ELF_KNOWN_ATTRS = 71;
constexpr uint32_t ZOB_ELF_TAG_COMPATIBILITY = 32;

struct zob_elf_attribute_value {
  uint32_t kind;
  uint32_t int_value;
  char *text;  // in the file's arena, or null
};

struct zob_elf_attribute_list_node {
  zob_elf_attribute_list_node *next;
  uint32_t tag;
  zob_elf_attribute_value value;
};

// The file's store, made on the first attribute set.
struct zob_elf_attribute_store {
  zob_elf_attribute_value known[ZOB_ELF_VENDOR_COUNT][ZOB_ELF_KNOWN_ATTRS];
  zob_elf_attribute_list_node *listed[ZOB_ELF_VENDOR_COUNT];
};

uint64_t zob_elf_attributes_size(zob *z);
void zob_elf_set_obj_attr_contents(zob *z, uint8_t *buffer, uint64_t size);
void _zob_elf_parse_attributes(zob *z, zob_elf_section_header *header);
bool _zob_elf_copy_obj_attributes(zob *input, zob *output);
uint32_t zob_elf_attr_get_int(zob *z, int vendor, uint32_t tag);
bool zob_elf_add_attr_int(zob *z, int vendor, uint32_t tag, uint32_t value);
bool zob_elf_add_attr_string(zob *z, int vendor, uint32_t tag, const char *text);
bool zob_elf_add_attr_int_string(zob *z, int vendor, uint32_t tag, uint32_t value,
                                 const char *text);
uint32_t _zob_elf_obj_attrs_arg_type(zob *z, int vendor, uint32_t tag);
bool zob_elf_merge_common_attrs(zob *input, zob *output);
bool zob_elf_merge_unknown_attr(zob *input, zob *output, uint32_t tag);
bool zob_elf_merge_unknown_attr_list(zob *input, zob *output);
// Helpers of the size, writing and setting code.
bool zob_elf_attr_is_default(const zob_elf_attribute_value *value);
uint64_t zob_elf_attr_size_one(uint32_t tag, const zob_elf_attribute_value *value);
uint8_t *zob_elf_attr_write_one(uint8_t *p, uint32_t tag, const zob_elf_attribute_value *value);
uint64_t zob_elf_attr_vendor_size(zob *z, int vendor);
zob_elf_attribute_list_node *zob_elf_attr_new_listed(zob *z, int vendor, uint32_t tag);
char *zob_elf_attr_copy_text(zob *z, const char *text);
// What a file holds, for printing: the fixed array of a vendor (null when
// the file has no store) and its list.
const zob_elf_attribute_value *zob_elf_known_attributes(const zob *z, int vendor);
const zob_elf_attribute_list_node *zob_elf_listed_attributes(const zob *z, int vendor);
// The vendor's name in the section, or null when it has none.
const char *zob_elf_attr_vendor(const zob *z, int vendor);

// ---------------------------------------------------------------------------
// Record conversion

void _zob_elf32_load_file_header(zob *z, const void *bytes, zob_elf_file_header *header);
void _zob_elf32_store_file_header(zob *z, const zob_elf_file_header *header, void *bytes);
void _zob_elf32_load_section_header(zob *z, const void *bytes, zob_elf_section_header *header);
void _zob_elf32_store_section_header(zob *z, const zob_elf_section_header *header, void *bytes);
void _zob_elf32_load_program_header(zob *z, const void *bytes, zob_elf_program_header *header);
void _zob_elf32_store_program_header(zob *z, const zob_elf_program_header *header, void *bytes);
bool zob_elf32_load_symbol(zob *z, const void *bytes, const void *shndx_word,
                           zob_elf_symbol_entry *entry);
void zob_elf32_swap_symbol_out(zob *z, const zob_elf_symbol_entry *entry, void *bytes,
                               void *shndx_word);
void zob_elf32_load_rel(zob *z, const void *bytes, zob_elf_reloc_entry *entry);
void zob_elf32_load_rela(zob *z, const void *bytes, zob_elf_reloc_entry *entry);
void zob_elf32_store_rel(zob *z, const zob_elf_reloc_entry *entry, void *bytes);
void zob_elf32_store_rela(zob *z, const zob_elf_reloc_entry *entry, void *bytes);
uint64_t zob_elf32_r_info(uint64_t symbol, uint64_t type);
uint64_t zob_elf32_r_sym(uint64_t info);
void zob_elf32_load_dyn(zob *z, const void *bytes, zob_elf_dynamic_entry *entry);
void zob_elf32_store_dyn(zob *z, const zob_elf_dynamic_entry *entry, void *bytes);
void _zob_elf_load_verdef(zob *z, const void *bytes, zob_elf_version_def *record);
void _zob_elf_store_verdef(zob *z, const zob_elf_version_def *record, void *bytes);
void _zob_elf_load_verdaux(zob *z, const void *bytes, zob_elf_version_def_aux *record);
void _zob_elf_store_verdaux(zob *z, const zob_elf_version_def_aux *record, void *bytes);
void _zob_elf_load_verneed(zob *z, const void *bytes, zob_elf_version_need *record);
void _zob_elf_store_verneed(zob *z, const zob_elf_version_need *record, void *bytes);
void _zob_elf_load_vernaux(zob *z, const void *bytes, zob_elf_version_need_aux *record);
void _zob_elf_store_vernaux(zob *z, const zob_elf_version_need_aux *record, void *bytes);
void _zob_elf_load_versym(zob *z, const void *bytes, uint16_t *version);
void _zob_elf_store_versym(zob *z, uint16_t version, void *bytes);
int zob_elf32_put_program_headers(zob *z, const zob_elf_program_header *headers, uint32_t count);
bool zob_elf32_put_headers(zob *z);
bool zob_elf32_digest_contents(zob *z, zob_elf_digest_fn callback, void *argument);
uint32_t zob_elf_sysv_hash(const char *name);
uint32_t zob_elf_times33_hash(const char *name);

// ---------------------------------------------------------------------------
// Recognition

const zob_target *zob_elf32_recognise_object(zob *z);
zob *zob_elf32_file_from_memory(zob *templ, uint64_t header_address, uint64_t *load_base,
                                int (*read)(uint64_t address, void *buffer, uint64_t length));
bool _zob_elf_link_sections(zob *z);

// ---------------------------------------------------------------------------
// Sections from section headers, section rules, string tables

extern const zob_elf_section_rule *const zob_elf_standard_section_rules[25];

const char *zob_elf_string_at(zob *z, uint32_t index, uint32_t offset);
const char *_zob_elf_string_at_load(zob *z, uint32_t index, uint32_t offset);
zob_strtab_builder *_zob_elf_new_plain_string_table();
const zob_elf_section_rule *_zob_elf_find_section_rule(const char *name,
                                                       const zob_elf_section_rule *rules,
                                                       bool uses_rela);
const zob_elf_section_rule *_zob_elf_section_rule_for(zob *z, zob_section *section);
bool _zob_elf_section_created(zob *z, zob_section *section);
bool zob_elf_build_section_for_header(zob *z, uint32_t index);
bool _zob_elf_section_from_header(zob *z, zob_elf_section_header *header, const char *name,
                                  uint32_t index);
// Lists, once per file, the symbol, dynamic-symbol and extended-index table
// headers that the building of other headers looks for.
bool _zob_elf_list_table_headers(zob *z);

// ---------------------------------------------------------------------------
// Symbol entries

zob_elf_symbol_entry *zob_elf_get_elf_syms(zob *z, const zob_elf_section_header *symtab,
                                           uint64_t count, uint64_t first,
                                           zob_elf_symbol_entry *entries, void *external,
                                           void *shndx_buffer);
const char *zob_elf_symbol_entry_name(zob *z, const zob_elf_section_header *symtab,
                                      const zob_elf_symbol_entry *entry, zob_section *section);

// ---------------------------------------------------------------------------
// Generic rules of the back-end hooks

// Local labels: ".L", ".." and "_.L_" prefixes.
bool _zob_elf_local_label_test(zob *z, const char *name);
// Sets the output header's OS ABI byte from the back end (3 when the file
// holds indirect-function or unique symbols and the back end names none).
void _zob_elf_finish_file_header(zob *z, zob_link_job *job);
// The howto hook of the vtable-entry marker: patches nothing.
zob_reloc_result _zob_elf_vtable_reloc_hook(zob *z, zob_reloc_entry *reloc, zob_symbol *symbol,
                                            void *data, zob_section *input_section,
                                            zob *output, char **error_message);

// ---------------------------------------------------------------------------
// Entry points every ELF vector shares

void _zob_elf_symbol_info(zob *z, zob_symbol *symbol, zob_symbol_listing *info);
bool _zob_elf_set_machine(zob *z, int arch, uint64_t mach);
[[noreturn]] zob_line_number *_zob_elf_get_lineno(zob *z, zob_symbol *symbol);
bool _zob_elf_nearest_source_line_ex(zob *z, zob_section *section, zob_symbol **symbols,
                                     uint64_t offset, const char **file_name,
                                     const char **function_name, uint32_t *line,
                                     uint32_t *discriminator);
bool _zob_elf_nearest_source_line(zob *z, zob_section *section, zob_symbol **symbols,
                                  uint64_t offset, const char **file_name,
                                  const char **function_name, uint32_t *line);
bool _zob_elf_symbol_source_line_ex(zob *z, zob_symbol **symbols, zob_symbol *symbol,
                                    const char **file_name, uint32_t *line,
                                    uint32_t *discriminator);
bool _zob_elf_symbol_source_line(zob *z, zob_symbol **symbols, zob_symbol *symbol,
                                 const char **file_name, uint32_t *line);
bool _zob_elf_inliner_at(zob *z, const char **file_name, const char **function_name,
                         uint32_t *line);
bool _zob_elf_release_file(zob *z);

// ---------------------------------------------------------------------------
// Core files, segment pseudo-sections and notes

// One note as the note walker hands it to the back end's hooks; the name
// and descriptor point into the walker's buffer and hold exactly the sizes
// given.
struct zob_elf_note_record {
  uint32_t name_size;
  uint32_t desc_size;
  uint32_t type;
  const char *name;
  const uint8_t *desc;
  int64_t desc_position;  // in the file; -1 for notes of a section's contents
};

// A probe note of an object; the file keeps them newest first.
struct zob_elf_probe_note {
  zob_elf_probe_note *next;
  uint64_t size;
  uint8_t bytes[];
};

const zob_target *zob_elf32_recognise_core(zob *z);
const char *zob_elf_core_command(zob *z);
int zob_elf_core_signal(zob *z);
int zob_elf_core_process_id(zob *z);
bool zob_elf_core_matches_program(zob *core, zob *program);

bool zob_elf_build_sections_for_segment(zob *z, zob_elf_program_header *header, uint32_t index);
bool _zob_elf_section_from_segment(zob *z, zob_elf_program_header *header, uint32_t index,
                                   const char *type_name);

bool zob_elf_walk_notes(zob *z, const uint8_t *bytes, uint64_t size, int64_t offset);
// The pseudo-section "name/<thread id>" (or process id) and its plain alias.
bool _zob_elf_core_add_thread_section(zob *z, const char *name, uint64_t size, int64_t position);
bool _zob_elf_core_make_numbered_section(zob *z, uint64_t size, int64_t position, long number,
                                         const char *base);
bool _zob_elf_core_alias_section(zob *z, const char *name, zob_section *section);
// A NUL-terminated arena copy of at most `max` bytes, cut at the first NUL.
char *_zob_elf_core_copy_text(zob *z, const uint8_t *bytes, uint64_t max);

// ---------------------------------------------------------------------------
// Segment planning and file positions

// One future program header and the sections it covers; the output info
// holds the list.  Allocated zeroed with room for `section_count` sections.
struct zob_elf_segment_plan {
  zob_elf_segment_plan *next;
  uint64_t p_type;
  uint64_t p_flags;
  uint64_t p_paddr;
  uint64_t p_vaddr_offset;
  uint64_t p_align;
  uint64_t p_size;
  uint64_t header_size;
  bool p_flags_valid : 1;
  bool p_paddr_valid : 1;
  bool p_align_valid : 1;
  bool p_size_valid : 1;
  bool includes_filehdr : 1;
  bool includes_phdrs : 1;
  uint32_t section_count;
  zob_section *sections[1];
};

inline zob_elf_segment_plan *zob_elf_segment_plan_of(const zob *z) {
  const zob_elf_file_info *info = zob_elf_info(z);
  if (info == nullptr || info->output == nullptr) return nullptr;
  return static_cast<zob_elf_segment_plan *>(info->output->segment_plan);
}

// A zeroed node from the file's arena with room for `count` sections.
zob_elf_segment_plan *_zob_elf_new_segment_plan(zob *z, uint32_t count);
const char *_zob_elf_segment_type_name(uint64_t type);
int _zob_elf_segment_section_order(const void *a, const void *b);
zob_elf_segment_plan *_zob_elf_plan_load_segment(zob *z, zob_section **sections, uint32_t from,
                                                 uint32_t to, bool includes_headers);
zob_elf_segment_plan *_zob_elf_plan_dynamic_segment(zob *z, zob_section *dynamic);
uint64_t get_program_header_size(zob *z, zob_link_job *job);
bool _zob_elf_plan_segments(zob *z, zob_link_job *job);
uint64_t _zob_elf_place_section_in_file(zob_elf_section_header *header, uint64_t offset,
                                        bool align);
void _zob_elf_place_reloc_sections(zob *z);
zob_elf_program_header *_zob_elf_segment_holding(zob *z, zob_section *section);

// ---------------------------------------------------------------------------
// Symbol tables

// The last symbols read by index, for the link code's local-symbol lookups.
// The local symbols of one file, read at once: relocations name them in no
// order, and one read per symbol costs a system call each.  `entries` is a
// heap block of `room` records, which its owner frees.
struct zob_elf_local_symbol_cache {
  zob *file;
  uint64_t count;  // the symbols held: [0, count)
  uint64_t room;
  zob_elf_symbol_entry *entries;
  zob_elf_symbol_entry alone;  // one symbol read by itself
};

int64_t zob_elf32_load_symbols(zob *z, zob_symbol **symbols, bool dynamic);
zob_elf_symbol_entry *zob_elf_cached_local_symbol(zob_elf_local_symbol_cache *cache, zob *z,
                                                  uint64_t index);
bool _zob_elf_symbol_is_global(zob *z, zob_symbol *symbol);
bool _zob_elf_skip_section_symbol(zob *output, zob_symbol *symbol);
bool _zob_elf_function_from_symbols(zob *z, zob_symbol **symbols, zob_section *section,
                                    uint64_t offset, const char **file_name,
                                    const char **function_name);
// Frees the function lookup's index (on close).
void _zob_elf_function_index_free(zob *z);
void zob_elf_describe_symbol(zob *z, void *stream, zob_symbol *symbol, int kind);
zob_symbol *_zob_elf_new_symbol(zob *z);
// The ELF record of a symbol made by an ELF file, else null.
zob_elf_symbol_record *zob_elf_symbol_record_of(zob_symbol *symbol);

// ---------------------------------------------------------------------------
// Relocation tables

bool zob_elf32_load_relocs(zob *z, zob_section *section, zob_symbol **symbols, bool dynamic);
bool _zob_elf32_load_relocs_of_header(zob *z, zob_section *section,
                                      const zob_elf_section_header *header, uint64_t count,
                                      zob_reloc_entry *relocs, zob_symbol **symbols, bool dynamic);
// `data` is the writer's shared failure flag, a bool.
void zob_elf32_write_relocs(zob *z, zob_section *section, void *data);
zob_reloc_result zob_elf_default_reloc_special(zob *z, zob_reloc_entry *reloc, zob_symbol *symbol,
                                               void *data, zob_section *input_section,
                                               zob *output, char **error_message);
// What the relocation writer asks of the output symbol table and of a
// relocation read through another target.
int _zob_elf_output_symbol_index(zob *z, zob_symbol **symbol);
bool _zob_elf_fit_reloc_to_target(zob *z, zob_reloc_entry *reloc);

// The generic targets' relocations, whatever their type.
extern const zob_howto elf32_plain_howto;
void elf32_plain_set_howto(zob *z, zob_reloc_entry *reloc, const zob_elf_reloc_entry *record);

// ---------------------------------------------------------------------------
// The symbol, relocation and version tables through the target vector

int64_t _zob_elf_symbol_table_bound(zob *z);
int64_t _zob_elf_list_symbols(zob *z, zob_symbol **symbols);
int64_t _zob_elf_dynamic_symbol_bound(zob *z);
int64_t _zob_elf_list_dynamic_symbols(zob *z, zob_symbol **symbols);
int64_t _zob_elf_reloc_table_bound(zob *z, zob_section *section);
int64_t _zob_elf_list_relocs(zob *z, zob_section *section, zob_reloc_entry **relocs,
                             zob_symbol **symbols);
int64_t _zob_elf_dynamic_reloc_bound(zob *z);
int64_t _zob_elf_list_dynamic_relocs(zob *z, zob_reloc_entry **relocs, zob_symbol **symbols);
bool _zob_elf_load_version_tables(zob *z, bool make_default);

// ---------------------------------------------------------------------------
// String pool: an ELF string table whose equal strings are stored once and
// whose strings that end another are kept inside it

struct zob_elf_strpool_entry {
  zob_name_hash_entry root;
  // The text length with its NUL; after layout positive for a stored
  // string, 0 for a dropped one, negative for a tail.
  int32_t length;
  uint32_t holds;
  union {
    uint64_t index;   // before layout
    uint64_t offset;  // after layout
    zob_elf_strpool_entry *owner;  // of a tail, during layout
  } place;
};

struct zob_elf_strpool {
  zob_name_hash table;
  uint64_t count;      // indexes 0 to count - 1; 0 is the empty string
  uint64_t allocated;  // slots of `entries`
  uint64_t size;       // laid-out bytes, 0 until layout
  zob_elf_strpool_entry **entries;
};

constexpr uint64_t ZOB_ELF_STRPOOL_FAILED = UINT64_MAX;

zob_elf_strpool *_zob_elf_strpool_create();
void _zob_elf_strpool_destroy(zob_elf_strpool *pool);
uint64_t _zob_elf_strpool_intern(zob_elf_strpool *pool, const char *text, bool copy);
void _zob_elf_strpool_hold(zob_elf_strpool *pool, uint64_t index);
void _zob_elf_strpool_release(zob_elf_strpool *pool, uint64_t index);
uint32_t _zob_elf_strpool_hold_count(zob_elf_strpool *pool, uint64_t index);
void _zob_elf_strpool_drop_all_holds(zob_elf_strpool *pool);
void _zob_elf_strpool_truncate(zob_elf_strpool *pool, uint64_t count);
uint64_t _zob_elf_strpool_byte_size(const zob_elf_strpool *pool);
void _zob_elf_strpool_layout(zob_elf_strpool *pool);
uint64_t _zob_elf_strpool_offset_of(zob_elf_strpool *pool, uint64_t index);
bool _zob_elf_strpool_write(zob *z, zob_elf_strpool *pool);
int _zob_elf_reversed_text_compare(const void *a, const void *b);

// ---------------------------------------------------------------------------
// Output section headers and section groups

// What the header builder carries from one section to the next.
struct zob_elf_header_build_state {
  zob_link_job *job;  // null outside a link
  bool failed;
};

// The section-name pool of an output file, or null.
inline zob_elf_strpool *zob_elf_section_name_pool(const zob *z) {
  const zob_elf_file_info *info = zob_elf_info(z);
  if (info == nullptr || info->output == nullptr) return nullptr;
  return static_cast<zob_elf_strpool *>(info->output->section_name_pool);
}

// Group-header info the link support leaves for a global signature symbol.
constexpr uint32_t ZOB_ELF_GROUP_GLOBAL_SIGNATURE = 0xfffffffe;

void _zob_elf_build_section_header(zob *z, zob_section *section, void *state);
bool _zob_elf_new_reloc_header(zob *z, zob_elf_section_header **slot, zob_section *section,
                               bool use_rela);
zob_elf_section_header *_zob_elf_only_reloc_header(zob_section *section);
uint32_t _zob_elf_header_type_for_flags(uint32_t flags);
uint32_t _zob_elf_header_index_of(zob *z, zob_section *section);
void zob_elf_set_group_contents(zob *z, zob_section *section, void *failed);
// The bytes a linked group's contents take: the flag word, each kept member
// and the relocation sections listed beside it.
uint64_t _zob_elf_linked_group_size(zob_section *group);

// ---------------------------------------------------------------------------
// Output layout, file positions and writing

// Numbers, places and partly writes an output, once; a link job means the
// link built the symbol tables itself.
bool _zob_elf_lay_out_sections(zob *z, zob_link_job *job);
// The symbol table of an output without a link job; the string table made
// goes to *strings, which the caller frees.
bool _zob_elf_build_symbol_table(zob *z, zob_strtab_builder **strings);
// File offsets of every header and, for loadable files, the program headers.
bool _zob_elf_assign_file_positions(zob *z, zob_link_job *job);
// Whether a section header lies inside a program header.
bool _zob_elf_section_in_segment(const zob_elf_section_header *h, const zob_elf_program_header *p,
                                 bool check_addresses, bool strict);
bool _zob_elf_write_file(zob *z);
bool _zob_elf_write_core_file(zob *z);
bool _zob_elf_put_section_bytes(zob *z, zob_section *section, const void *data, int64_t offset,
                                uint64_t count);
int _zob_elf_header_bytes(zob *z, zob_link_job *job);

// What the display tool's private-headers option shows of an ELF file.
bool _zob_elf_print_file_data(zob *z, FILE *stream);

// ---------------------------------------------------------------------------
// What a copy carries over of ELF private data

bool _zob_elf_carry_section_setup(zob *input, zob_section *isec, zob *output, zob_section *osec,
                                  zob_link_job *job);
bool _zob_elf_carry_section_fields(zob *input, zob_section *isec, zob *output,
                                   zob_section *osec);
bool _zob_elf_carry_symbol_fields(zob *input, zob_symbol *isym, zob *output, zob_symbol *osym);
// Repairs group contents after drops: `marker` is the output section that
// marks a dropped section, or null when a null output section does.
bool _zob_elf_trim_group_members(zob *input, zob_section *marker);
// Only a link marks the symbols that call for OS/ABI 3, so a copy to a back
// end without an OS/ABI of its own keeps an input's 3.
void _zob_elf_keep_extended_os_abi(zob *input, zob *output);
// Copies or rebuilds the input's segments into the output's plan.
bool _zob_elf_carry_over_segments(zob *input, zob *output);

// Marks a section already placed in a segment while segments are rebuilt.
constexpr uint32_t ZOB_SEC_SEGMENT_MARK = 1u << 8;

// Synthetic "name@plt" symbols of an executable or shared object; the block
// in *result is the caller's to free.
int64_t _zob_elf_make_plt_symbols(zob *z, int64_t symbol_count, zob_symbol **symbols,
                                  int64_t dynamic_count, zob_symbol **dynamic_symbols,
                                  zob_symbol **result);

// Relocation hook of back ends without relocation types: never reached.
[[noreturn]] void _zob_elf_no_info_to_howto(zob *z, zob_reloc_entry *reloc,
                                            const zob_elf_reloc_entry *record);
int _zob_elf_default_reloc_class(const zob_elf_reloc_entry *record);
// A local symbol's value plus the addend, mapped through a merged section,
// which may also replace the section.
uint64_t _zob_elf_local_symbol_value(zob *z, const zob_elf_symbol_entry *symbol,
                                     zob_section **section, uint64_t addend);
uint64_t _zob_elf_local_reloc_addend_fix(zob *z, const zob_elf_symbol_entry *symbol,
                                         zob_section **section, zob_elf_reloc_entry *reloc);
// An input offset in a section a link edited, as it lands in the output.
uint64_t _zob_elf_output_offset_of(zob *z, zob_link_job *job, zob_section *section,
                                   uint64_t offset);
int64_t zob_elf_program_headers_bound(zob *z);
int64_t zob_elf_copy_out_program_headers(zob *z, zob_elf_program_header *buffer);
zob *zob_elf_file_from_memory(zob *templ, uint64_t header_address, uint64_t *load_base,
                              int (*read)(uint64_t address, void *buffer, uint64_t length));

// The VxWorks i386 target's own rules.
bool vxworks_gott_symbol_test(zob *z, const char *name);
bool vxworks_link_symbol_hook(zob *input, zob_link_job *job, zob_elf_symbol_entry *symbol,
                              const char **name, uint32_t *flags, zob_section **section,
                              uint64_t *value);
int vxworks_emit_symbol_hook(zob_link_job *job, const char *name, zob_elf_symbol_entry *symbol,
                             zob_section *section, zob_link_symbol *entry);
void vxworks_after_write(zob *z, bool made_by_linker);
bool vxworks_add_dynamic_tags(zob *output, zob_link_job *job);
bool vxworks_fill_dynamic_tag(zob *output, zob_elf_dynamic_entry *entry);
// The unloaded PLT relocation section (handed back in `*unloaded`, null for
// a shared output) and the GOT and PLT symbols made dynamic.
bool vxworks_make_dynamic_sections(zob *dynamic, zob_link_job *job, zob_section **unloaded);
bool vxworks_write_relocs(zob *output, zob_section *input_section,
                          zob_elf_section_header *input_header, const zob_elf_reloc_entry *relocs,
                          zob_link_symbol **entries);

// The NaCl i386 target's segment plan, program-header order and code fill.
bool nacl_edit_segment_map(zob *z, zob_link_job *job);
bool nacl_edit_program_headers(zob *z, zob_link_job *job);
void nacl_after_write(zob *z, bool made_by_linker);
