// The copy tool, built as `strip` (strip mode) and `tranbeck` (copy mode):
// the run settings every part reads, the selection records the options fill,
// and the operations of the command line, the selection queries, the object
// copy and the per-file step.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "zob/zob.h"

struct hash_table;
struct debug_info_handle;

enum strip_level {
  STRIP_LEVEL_UNSET,
  STRIP_LEVEL_NONE,
  STRIP_LEVEL_DEBUG,
  STRIP_LEVEL_DWO,
  STRIP_LEVEL_UNNEEDED,
  STRIP_LEVEL_KEEP_DEBUG,
  STRIP_LEVEL_EXTRACT_DWO,
  STRIP_LEVEL_ALL,
};

enum local_discard {
  DISCARD_UNSET,
  DISCARD_NONE,
  DISCARD_COMPILER_LOCALS,
  DISCARD_ALL_LOCALS,
};

enum long_section_names_mode {
  LONG_SECTION_NAMES_DISABLE = 0,
  LONG_SECTION_NAMES_ENABLE = 1,
  LONG_SECTION_NAMES_KEEP = 2,
};

enum debug_compression { DEBUG_COMPRESSION_NONE, DEBUG_COMPRESS, DEBUG_DECOMPRESS };

// Flags of a section rule.
enum : uint32_t {
  RULE_REMOVE = 0x1,
  RULE_COPY = 0x2,
  RULE_SET_VMA = 0x4,
  RULE_ADJUST_VMA = 0x8,
  RULE_SET_LMA = 0x10,
  RULE_ADJUST_LMA = 0x20,
  RULE_SET_FLAGS = 0x40,
};

// Names (or patterns, with --wildcard) pointing at text that lives to the end.
struct symbol_name_list {
  hash_table *table;
};

struct section_rule {
  section_rule *next;
  const char *pattern;
  bool used;
  uint32_t flags;
  int64_t vma_value;
  int64_t lma_value;
  uint32_t section_flags;
};

struct section_rename {
  section_rename *next;
  const char *old_name;
  const char *new_name;
  uint32_t flags;  // all ones: keep the input section's flags
};
constexpr uint32_t RENAME_KEEP_FLAGS = 0xffffffff;

struct symbol_redefinition {
  symbol_redefinition *next;
  char *old_name;
  char *new_name;
};

struct added_section {
  added_section *next;
  const char *name;
  const char *file_name;
  uint64_t size;
  uint8_t *contents;
  zob_section *output_section;
};

constexpr uint64_t PE_VALUE_UNSET = ~uint64_t{0};
constexpr uint16_t PE_SUBSYSTEM_UNSET = 0xffff;

// Everything the options set, and the state of the object being copied.
struct copy_settings {
  bool strip_mode;
  strip_level level;
  local_discard discard;

  symbol_name_list strip_list, strip_unneeded_list, keep_list, localize_list, globalize_list,
      keep_global_list, weaken_list;

  section_rule *rules;
  section_rename *renames;
  symbol_redefinition *redefinitions;
  symbol_redefinition *last_redefinition;
  added_section *added_sections;
  bool sections_removed, sections_copied;

  bool preserve_dates, verbose, wildcard;
  bool keep_file_symbols, weaken_all, localize_hidden;
  bool remove_leading_char, change_leading_char;
  bool extract_symbol, convert_debugging;
  bool change_warnings;
  debug_compression compression;
  int deterministic;

  int interleave;
  int interleave_width;
  int copy_byte;
  int reverse_bytes;
  uint8_t gap_fill;
  bool gap_fill_set;
  uint64_t pad_to;
  bool pad_to_set;
  uint64_t start_address;
  bool start_address_set;
  int64_t start_change;
  int64_t section_address_change;

  const char *symbol_prefix, *section_prefix, *alloc_section_prefix;
  uint32_t file_flags_to_set, file_flags_to_clear;
  long_section_names_mode long_section_names;
  uint64_t alt_machine_code;
  const char *debug_link_file;

  uint64_t pe_file_alignment, pe_section_alignment, pe_image_base, pe_heap_reserve, pe_heap_commit,
      pe_stack_reserve, pe_stack_commit;
  uint16_t pe_subsystem, pe_major_subsystem_version, pe_minor_subsystem_version;

  const char *input_target, *output_target, *output_file;
  const char *debug_unit_name;  // the file the output becomes
  const zob_arch_info *binary_architecture;
  bool show_info, show_version;

  int status;  // the run status: 1 once anything failed

  // The object being copied: its symbols as read and as written.
  zob_symbol **input_symbols;
  int64_t input_symbol_count;
  zob_symbol **output_symbols;
};

extern copy_settings copy_run;

// Back to the state before any option.
void reset_copy_settings();

// ---------------------------------------------------------------------------
// Command lines (both modes); the program's exit status.
int strip_main(int argc, char **argv, int build_mode);
[[noreturn]] void strip_usage(FILE *stream, int status);
[[noreturn]] void copy_usage(FILE *stream, int status);

// ---------------------------------------------------------------------------
// Selection

symbol_name_list new_symbol_name_list();
// The seven lists of the run settings, empty.
void create_symbol_lists();
void add_symbol_name(symbol_name_list *list, const char *name);
bool name_in_symbol_list(const char *name, const symbol_name_list &list);
bool symbol_list_empty(const symbol_name_list &list);
void add_symbols_from_list_file(const char *path, symbol_name_list *list);
void add_symbol_redefinition(const char *source, const char *old_name, const char *new_name);
void add_redefinitions_from_file(const char *path);
uint32_t parse_section_flag_list(const char *text);
section_rule *find_section_rule(const char *name, bool add, uint32_t flags);
bool has_dwo_suffix(const char *name);
const section_rename *find_section_rename(const char *name);
const char *redefined_symbol_name(const char *name);
zob_symbol *section_group_key_symbol(zob_section *section, zob *input);
bool section_dropped_by_rules(zob_section *section);
bool section_is_dropped(zob_section *section);

// ---------------------------------------------------------------------------
// Copying

bool copy_object_contents(zob *input, zob *output, const zob_arch_info *arch);
void copy_one_input_file(const char *input_path, const char *output_path, const char *input_target,
                         const char *output_target, const zob_arch_info *arch);
// Closes both archives; failures set the run status.
void copy_archive_members(zob *input, zob *output, const char *output_target, bool force,
                          const zob_arch_info *arch);
void apply_long_section_names_mode(zob *output, const zob_target *input_target,
                                   long_section_names_mode mode);
// Closes an output whose writing failed, which the library leaves open.
void discard_output(zob *output);

// Messages name the user's files: the temporary that stands in for an
// output is shown as the file it becomes, a member's copy as that member.
void show_output_as(const char *path, const char *shown);
void show_member_output_as(const char *path, const char *shown);
const char *shown_output_name(const char *path);
inline const char *shown_output_name(const zob *output) {
  return shown_output_name(output->filename);
}
// Removes what the copy has made so far (the output set by show_output_as
// and the archive copy's folder); runs when a fatal message ends the program.
void remove_made_files();
void remove_archive_temporaries();
// --debugging: the input's model (null: nothing to convert) and its stabs
// in the output; false after a reported failure.
debug_info_handle *read_debugging_model(zob *input);
bool write_debugging_model(zob *input, zob *output, debug_info_handle *model);
// Frees the symbol arrays of the last object copied.
void release_copy_symbols();
