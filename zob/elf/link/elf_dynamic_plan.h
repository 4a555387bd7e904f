// Planning the dynamic tags and version sections of a dynamic link, and
// the sizing of `.dynsym`, the hash sections and `.dynstr` that follows the
// layout of the input sections.
#pragma once

#include "zob/elf/link/elf_link_table.h"

// Dynamic tags written by the planning and sizing.
enum : uint64_t {
  ZOB_DT_NULL = 0,
  ZOB_DT_NEEDED = 1,
  ZOB_DT_HASH = 4,
  ZOB_DT_STRTAB = 5,
  ZOB_DT_SYMTAB = 6,
  ZOB_DT_STRSZ = 10,
  ZOB_DT_SYMENT = 11,
  ZOB_DT_INIT = 12,
  ZOB_DT_FINI = 13,
  ZOB_DT_SONAME = 14,
  ZOB_DT_RPATH = 15,
  ZOB_DT_SYMBOLIC = 16,
  ZOB_DT_BIND_NOW = 24,
  ZOB_DT_INIT_ARRAY = 25,
  ZOB_DT_FINI_ARRAY = 26,
  ZOB_DT_INIT_ARRAYSZ = 27,
  ZOB_DT_FINI_ARRAYSZ = 28,
  ZOB_DT_RUNPATH = 29,
  ZOB_DT_FLAGS = 30,
  ZOB_DT_PREINIT_ARRAY = 32,
  ZOB_DT_PREINIT_ARRAYSZ = 33,
  ZOB_DT_WOX_HASH = 0x6ffffef5,
  ZOB_DT_DEPAUDIT = 0x6ffffefb,
  ZOB_DT_AUDIT = 0x6ffffefc,
  ZOB_DT_VERSYM = 0x6ffffff0,
  ZOB_DT_FLAGS_1 = 0x6ffffffb,
  ZOB_DT_VERDEF = 0x6ffffffc,
  ZOB_DT_VERDEFNUM = 0x6ffffffd,
  ZOB_DT_VERNEED = 0x6ffffffe,
  ZOB_DT_VERNEEDNUM = 0x6fffffff,
  ZOB_DT_AUXILIARY = 0x7ffffffd,
  ZOB_DT_FILTER = 0x7fffffff,
};

enum : uint64_t {
  ZOB_DF_SYMBOLIC = 0x2,
  ZOB_DF_BIND_NOW = 0x8,
  ZOB_DF_STATIC_TLS = 0x10,
  // DT_FLAGS_1 bits an executable cannot carry.
  ZOB_DF_1_NOT_FOR_EXEC = 0x68,
};

// The holder's linker-made section of that name; a missing one is an
// assertion report and "Invalid operation", never a section to write.
zob_section *_zob_elf_made_section_or_fail(zob *holder, const char *name);

bool zob_elf_plan_dynamic_link_sections(zob *output, const char *soname, const char *rpath,
                                        const char *filter, const char *audit,
                                        const char *depaudit, const char *const *auxiliary,
                                        zob_link_job *job, zob_section **interp);
bool zob_elf_set_stack_size(zob *output, zob_link_job *job, const char *legacy_name,
                            uint64_t default_size);
bool _zob_elf_fix_all_group_sections(zob_link_job *job);

// The version sections: definitions (.wox.version_d) and needs
// (.wox.version_r), tags included; false on failure.
bool _zob_elf_build_version_definitions(zob *output, zob_link_job *job, uint64_t soname_index,
                                        uint32_t *definitions);
bool _zob_elf_build_version_needs(zob *output, zob_link_job *job, uint32_t definitions);

bool zob_elf_size_dynsym_hash_dynstr(zob *output, zob_link_job *job);
uint64_t _zob_elf_choose_bucket_count(zob_link_job *job, const uint32_t *codes, uint64_t count,
                                      bool second_hash);
void _zob_elf_pick_one_index_section(zob *output, zob_link_job *job);
void _zob_elf_pick_two_index_sections(zob *output, zob_link_job *job);
