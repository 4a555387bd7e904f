// The description of one link and the callbacks through which link code
// reports and asks.  Every hook returns true to go on and false to fail the
// operation that called it.
#pragma once

#include "zob/zob.h"

enum zob_link_symbol_kind : uint8_t {
  ZOB_LSYM_NEW = 0,
  ZOB_LSYM_UNDEFINED = 1,
  ZOB_LSYM_UNDEFWEAK = 2,
  ZOB_LSYM_DEFINED = 3,
  ZOB_LSYM_DEFWEAK = 4,
  ZOB_LSYM_COMMON = 5,
  ZOB_LSYM_INDIRECT = 6,
  ZOB_LSYM_WARNING = 7,
};

struct zob_version_node;
struct zob_dynamic_list;

struct zob_link_hooks {
  // The hook may put another file in *member's place.
  bool (*member_added)(zob_link_job *job, zob *member, const char *name, zob **place);
  bool (*duplicate_definition)(zob_link_job *job, zob_link_symbol *symbol, zob *z,
                               zob_section *section, uint64_t value);
  bool (*duplicate_common)(zob_link_job *job, zob_link_symbol *symbol, zob *z,
                           zob_link_symbol_kind kind, uint64_t size);
  bool (*set_element_added)(zob_link_job *job, zob_link_symbol *symbol, zob_reloc_id code,
                            zob *z, zob_section *section, uint64_t value);
  bool (*constructor_seen)(zob_link_job *job, bool constructor, const char *name, zob *z,
                           zob_section *section, uint64_t value);
  bool (*warning_seen)(zob_link_job *job, const char *warning, const char *name, zob *z,
                       zob_section *section, uint64_t address);
  bool (*undefined_reference)(zob_link_job *job, const char *name, zob *z,
                              zob_section *section, uint64_t address, bool fatal);
  bool (*overflow_report)(zob_link_job *job, zob_link_symbol *symbol, const char *name,
                          const char *reloc_name, int64_t addend, zob *z, zob_section *section,
                          uint64_t address);
  bool (*dangerous_report)(zob_link_job *job, const char *message, zob *z,
                           zob_section *section, uint64_t address);
  bool (*orphan_reloc_report)(zob_link_job *job, const char *name, zob *z,
                              zob_section *section, uint64_t address);
  bool (*symbol_noticed)(zob_link_job *job, zob_link_symbol *symbol, zob *z,
                         zob_section *section, uint64_t value, uint32_t flags,
                         const char *string);
  // The linker's message printer: %B, %A, %P, %E, %F, %X, %R and the rest.
  void (*print_error)(zob_link_job *job, const char *format, ...);
  void *unused_12;
  void *unused_13;
  // Called by the segment planner for a linked output; its answer replaces
  // whether the section starts a new segment.
  bool (*segment_choice_hook)(zob_link_job *job, zob *output, zob_section *section,
                              zob_section *previous, bool new_segment);
};

enum : uint32_t {
  ZOB_STRIP_NONE = 0,
  ZOB_STRIP_DEBUGGER = 1,
  ZOB_STRIP_SOME = 2,  // all but the keep list
  ZOB_STRIP_ALL = 3,
};
enum : uint32_t {
  ZOB_DISCARD_SEC_MERGE = 0,
  ZOB_DISCARD_NONE = 1,
  ZOB_DISCARD_L = 2,
  ZOB_DISCARD_ALL = 3,
};
enum : uint32_t {
  ZOB_UNRESOLVED_UNSET = 0,
  ZOB_UNRESOLVED_IGNORE = 1,
  ZOB_UNRESOLVED_WARN = 2,
  ZOB_UNRESOLVED_ERROR = 3,
};

struct zob_link_job {
  bool shared : 1;
  bool executable : 1;
  bool pie : 1;
  bool relocatable : 1;
  bool symbolic : 1;
  bool no_copy_relocs : 1;
  bool export_dynamic : 1;
  bool create_default_version : 1;
  bool gc_sections : 1;
  bool print_removed_sections : 1;
  // Names whose sections are roots of section garbage collection (the
  // entry point among them); null-terminated, or null.
  const char *const *gc_keep_names;
  bool notice_all : 1;
  bool loading_late_outputs : 1;
  bool strip_discarded : 1;
  bool dynamic_data : 1;
  bool eh_frame_hdr : 1;  // `.eh_frame_hdr` with its search table is wanted
  uint32_t strip : 2;
  uint32_t discard : 2;
  // How undefined symbols that shared libraries need are reported.
  uint32_t unresolved_in_shared : 2;
  // How undefined symbols that relocations of objects refer to are reported.
  uint32_t unresolved_in_objects : 2;

  char wrap_char;
  char path_separator;

  const zob_link_hooks *hooks;
  zob_link_symbol_table *symbols;
  zob_name_hash *keep_list;
  zob_name_hash *notice_list;
  zob_name_hash *wrap_list;
  zob_name_hash *ignore_list;
  zob *output;
  zob *inputs;
  zob **inputs_tail;
  zob_section *object_symbols_section;

  int32_t auto_import;
  zob_version_node *version_info;

  // What the ELF segment planner is asked for: a read-only-after-relocation
  // segment over [relro_start, relro_end), a stack size (0 none), and back
  // from it whether the plan was supplied rather than built.
  bool relro : 1;
  bool user_segment_plan : 1;
  uint64_t relro_start;
  uint64_t relro_end;
  uint64_t stack_size;

  // Names that stay dynamic and the option that binds the rest locally.
  bool dynamic_list_option : 1;
  zob_dynamic_list *dynamic_list;
  // Input tables stay in memory after use; the traditional output format
  // (no sharing of strings, no merging of tags); a task link (globals also
  // written as statics); a host stream that receives the addresses needing
  // base relocations, 8 bytes each.
  bool keep_memory : 1;
  bool traditional_format : 1;
  bool task_link : 1;
  FILE *base_reloc_file;

  // The hash sections of a dynamic link.
  bool emit_hash : 1;
  bool emit_wox_hash : 1;
  // Adding inputs: a shared library without version words takes its last
  // version definition; warn about inputs of an alternative machine code.
  bool default_imported_version : 1;
  bool warn_alternate_machine : 1;

  // The output's DT_FLAGS word, which the back ends' scans and sizing add
  // to; warn about text relocations of a shared output; make no unwind
  // information for linker-made code.
  uint64_t dt_flags;
  bool warn_shared_textrel : 1;
  bool no_generated_unwind : 1;

  // Dynamic planning and sizing: dynamic linking of an executable, the new
  // tags (DT_RUNPATH, DT_FLAGS), undefined versions allowed, the stack
  // forced executable or not, the bucket-count search, the init and fini
  // names, the DT_FLAGS_1 word and the DT_NULL entries to spare.
  bool dynamic_executable : 1;
  bool new_dtags : 1;
  bool allow_undefined_version : 1;
  bool exec_stack : 1;
  bool no_exec_stack : 1;
  bool optimize : 1;
  const char *init_function;
  const char *fini_function;
  uint64_t dt_flags_1;
  uint32_t spare_dynamic_tags;

  // The final link: input relocations also go to the output; dynamic
  // relocations sorted and counted; input symbol tables freed as soon as
  // used; text relocations of a shared output an error.
  bool emit_relocs : 1;
  bool combine_relocs : 1;
  bool reduce_memory_overheads : 1;
  bool textrel_error : 1;
};

// ---------------------------------------------------------------------------
// Link symbols

// A common symbol's placement: where it goes and how it is aligned.
struct zob_link_common {
  uint32_t alignment_power;
  zob_section *section;
};

// Bits of `zob_link_symbol::flags` are the back ends' own.
struct zob_link_symbol {
  zob_name_hash_entry root;
  zob_link_symbol_kind kind;
  uint32_t flags;
  // The next entry on the undefined list.  A defined entry not on the list
  // points it at itself once referenced.
  zob_link_symbol *undefined_next;
  union {
    struct {
      zob *referrer;  // the file that referred to it
    } undef;
    struct {
      zob_section *section;
      uint64_t value;
    } def;
    struct {
      zob_link_common *info;
      uint64_t size;
    } common;
    struct {
      zob_link_symbol *link;  // the entry it stands for
      const char *warning;    // the warning text (warning entries)
    } alias;
  } u;
};
static_assert(sizeof(zob_link_symbol) == 56);

// The entry of the generic table.
struct zob_generic_link_symbol {
  zob_link_symbol root;
  uint32_t written;           // the symbol is in the output symbol table
  zob_symbol *canonical;      // the input symbol that gave it its best information
};
static_assert(sizeof(zob_generic_link_symbol) == 72);

struct zob_link_symbol_table {
  zob_name_hash table;
  zob_link_symbol *undefined_head;
  zob_link_symbol *undefined_tail;
  uint32_t kind;  // 0 for the generic table
};
static_assert(sizeof(zob_link_symbol_table) == 64);

zob_name_hash_entry *zob_link_symbol_base_entry(zob_name_hash_entry *entry, zob_name_hash *table,
                                                const char *name);
zob_name_hash_entry *_zob_generic_link_symbol_entry_new(zob_name_hash_entry *entry,
                                                        zob_name_hash *table, const char *name);
bool zob_link_symbol_table_setup(zob_link_symbol_table *table, zob *z,
                                 zob_hash_entry_maker maker, uint32_t entry_size);
zob_link_symbol_table *_zob_generic_linktab_new(zob *z);
void _zob_generic_linktab_free(zob_link_symbol_table *table);

zob_link_symbol *zob_link_symbol_find(zob_link_symbol_table *table, const char *name,
                                      bool create, bool copy, bool follow);
zob_link_symbol *zob_link_symbol_find_wrapped(zob *z, zob_link_job *job, const char *name,
                                              bool create, bool copy, bool follow);
void zob_link_symbol_walk(zob_link_symbol_table *table,
                          bool (*function)(zob_link_symbol *, void *), void *data);
void zob_link_undefined_push(zob_link_symbol_table *table, zob_link_symbol *entry);
void zob_link_prune_undefined(zob_link_symbol_table *table);
zob *_zob_link_symbol_owner(const zob_link_symbol *entry);

// Symbol entry.
bool _zob_generic_link_add_one_symbol(zob_link_job *job, zob *z, const char *name,
                                      uint32_t flags, zob_section *section, uint64_t value,
                                      const char *string, bool copy, bool collect,
                                      zob_link_symbol **place);
bool _zob_generic_link_take_object(zob *z, zob_link_job *job);
bool _zob_generic_link_take_object_collect(zob *z, zob_link_job *job);
bool zob_link_ensure_symbols(zob *z);

// Archives: the member check says whether a member is needed, entering its
// symbols when it is.
using zob_link_member_check = bool (*)(zob *member, zob_link_job *job, bool *needed);
bool _zob_link_scan_archive(zob *archive, zob_link_job *job, zob_link_member_check check);

// Small services of the back ends' linkers.
void _zob_generic_link_symbols_only(zob_section *section, zob_link_job *job);
zob_link_order_entry *zob_link_order_append(zob *output, zob_section *section);
bool zob_generic_common_to_defined(zob *output, zob_link_job *job, zob_link_symbol *entry);
bool _zob_generic_link_no_split(zob *z, zob_section *section);

// ---------------------------------------------------------------------------
// The generic final link: the output symbol table and the link orders.

// A section state bit: an indirect link order copies the section.
constexpr uint32_t ZOB_SEC_LINKER_MARK = 1u << 7;
// A file flag: the file came from a compiler plug-in.
constexpr uint32_t ZOB_FILE_PLUGIN = 0x20000;
// A symbol flag: a global output where its file's symbols are, not at the end.
constexpr uint32_t SYM_NOT_AT_END = 0x400;

bool _zob_generic_link_finish(zob *output, zob_link_job *job);
bool _zob_generic_link_output_symbols(zob *output, zob *input, zob_link_job *job,
                                      uint64_t *capacity);
bool _zob_generic_link_write_global_symbol(zob_link_symbol *entry, void *data);
void set_symbol_from_hash(zob_symbol *symbol, zob_link_symbol *entry);
bool _zob_default_link_order(zob *output, zob_link_job *job, zob_section *section,
                             zob_link_order_entry *order);
bool _zob_link_order_copy_section(zob *output, zob_link_job *job, zob_section *section,
                                  zob_link_order_entry *order, bool generic);
bool _zob_generic_reloc_link_order(zob *output, zob_link_job *job, zob_section *section,
                                   zob_link_order_entry *order);
uint32_t zob_link_order_reloc_count(const zob_link_order_entry *first);

// Link-once sections: one process-wide table, keyed by the link-once key
// (for the generic formats the section name), each key listing the sections
// seen under it, newest first.
struct zob_linkonce_node {
  zob_linkonce_node *next;
  zob_section *section;
};
static_assert(sizeof(zob_linkonce_node) == 16);
struct zob_linkonce_entry {
  zob_name_hash_entry root;
  zob_linkonce_node *sections;
};
static_assert(sizeof(zob_linkonce_entry) == 32);

bool _zob_linkonce_table_setup();
void _zob_linkonce_table_clear();
zob_linkonce_entry *zob_linkonce_table_find(const char *key);
bool zob_linkonce_table_add(zob_linkonce_entry *entry, zob_section *section);
void zob_linkonce_table_walk(bool (*function)(zob_linkonce_entry *, void *), void *data);
bool _zob_handle_already_linked(zob_section *section, zob_linkonce_entry *entry,
                                zob_link_job *job);
bool _zob_generic_linkonce_check(zob *z, zob_section *section, zob_link_job *job);
zob_section *_zob_closest_kept_section(zob *output, zob_section *excluded, uint64_t address);
void _zob_move_excluded_symbols(zob *output, zob_link_job *job);

// ---------------------------------------------------------------------------
// Version scripts

enum : uint32_t {
  ZOB_VERSION_PATTERN_LITERAL = 1,
  ZOB_VERSION_PATTERN_VERSIONED = 2,  // matched by a defined name@version
  ZOB_VERSION_PATTERN_USED = 4,
  ZOB_VERSION_PATTERN_SCRIPT = 8,  // it came from the script itself
};

struct zob_version_node;
// One node a version node depends on; null when the dependency names none.
struct zob_version_dependency {
  zob_version_dependency *next;
  zob_version_node *node;
};

struct zob_version_pattern {
  zob_version_pattern *next;
  const char *pattern;
  uint32_t flags;
};

// A pattern-list head; the lookup structures behind it belong to the caller.
struct zob_version_pattern_list {
  zob_version_pattern *list;
  void *lookup;
};

struct zob_version_node {
  zob_version_node *next;
  const char *name;
  uint32_t version;
  zob_version_pattern_list globals;
  zob_version_pattern_list locals;
  void *link_support;  // the ELF link support's own fields
  // The next pattern of `head` after `previous` (null: the first) that
  // matches `name`, or null.
  zob_version_pattern *(*match)(zob_version_pattern_list *head, zob_version_pattern *previous,
                                const char *name);
  zob_version_dependency *dependencies;
};

// A set of name patterns; `match` answers the next pattern after
// `previous` (null: the first) that matches `name`, or null.
struct zob_dynamic_list {
  zob_version_pattern_list head;
  zob_version_pattern *(*match)(zob_version_pattern_list *head, zob_version_pattern *previous,
                                const char *name);
};

zob_version_node *zob_version_for_symbol(zob_version_node *tree, const char *name, bool *hide);
bool zob_symbol_hidden_by_version(zob_version_node *tree, const char *name);

// ---------------------------------------------------------------------------
// A section of a relocatable object as a link of the file against itself
// leaves it; any other file's section as stored (decompressed).  `buffer`,
// when given, holds the larger of the section's size and raw size; when null
// a heap buffer comes back for the caller to free.  `symbols`, when given, is
// the file's symbol table as fill_symbol_table returns it.
uint8_t *zob_section_contents_relocated(zob *z, zob_section *section, uint8_t *buffer,
                                        zob_symbol **symbols);
