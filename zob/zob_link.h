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
  bool notice_all : 1;
  bool loading_late_outputs : 1;
  bool strip_discarded : 1;
  bool dynamic_data : 1;
  uint32_t strip : 2;
  uint32_t discard : 2;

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
};
