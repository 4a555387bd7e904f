// The per-symbol steps of the walks over an ELF link table that dynamic
// sizing runs: settling an entry's flags, placing dynamic symbols,
// exporting, attaching script versions and collecting version needs; and
// the check for a hidden versioned definition in a loaded library.
#pragma once

#include "zob/elf/link/elf_link_table.h"

// The argument of the walks; `failed` tells an error from a plain stop.
struct zob_elf_walk_status {
  zob_link_job *job;
  bool failed;
};

struct zob_elf_version_need_walk {
  zob_link_job *job;
  uint32_t next_index;  // starts at the definition count, 1 when none
  bool failed;
};

// What the ELF link keeps on a version-script node (its `link_support`).
struct zob_elf_version_node_info {
  uint32_t name_index;  // in .dynstr; all-ones unset
  bool used;
};

constexpr uint32_t ZOB_ELF_VERSYM_HIDDEN = 0x8000;

// The node's ELF fields, made in the output's arena on first use; null when
// that fails.
zob_elf_version_node_info *_zob_elf_version_node_info(zob *output, zob_version_node *node);

bool _zob_elf_settle_symbol_flags(zob_link_symbol *entry, zob_elf_walk_status *status);
bool _zob_elf_prepare_dynamic_symbol(zob_link_symbol *entry, void *status);
bool _zob_elf_attach_symbol_version(zob_link_symbol *entry, void *status);
bool _zob_elf_export_if_wanted(zob_link_symbol *entry, void *status);
bool _zob_elf_collect_version_needs(zob_link_symbol *entry, void *walk);
bool elf_link_check_versioned_symbol(zob_link_job *job, const zob_elf_backend_info *backend,
                                     zob_link_symbol *entry);
