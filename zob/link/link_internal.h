// What the generic linker's files share.
#pragma once

#include "zob/core/zob_internal.h"
#include "zob/zob_link.h"

// Calls a hook of the job.  A slot the caller left unset answers "go on":
// a hostile file can reach reports its link never expected.
template <class Slot, class... A>
bool _zob_link_call_hook(zob_link_job *job, Slot zob_link_hooks::*slot, A... args) {
  const zob_link_hooks *hooks = job->hooks;
  if (hooks == nullptr || hooks->*slot == nullptr) return true;
  return (hooks->*slot)(job, args...);
}

// The {alignment, section} record and size of a common symbol of `size`
// bytes coming from `z`, whose own section is `section`.
bool _zob_link_make_common(zob_link_symbol_table *table, zob_link_symbol *entry, zob *z,
                           zob_section *section, uint64_t size);

// A file's symbols into the table of its link.
bool _zob_generic_link_enter_file_symbols(zob *z, zob_link_job *job, bool collect);

// The archive member checks of the generic linker, without and with the
// collection of constructors.
bool _zob_generic_link_member_check(zob *member, zob_link_job *job, bool *needed);
bool _zob_generic_link_member_check_collect(zob *member, zob_link_job *job, bool *needed);
