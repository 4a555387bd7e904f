// Following entry links and calling the back end's symbol hooks, with the
// library's defaults where a back end leaves a hook empty.
#include "zob/elf/link/elf_link_entry_rules.h"

zob_elf_link_entry *zob_elf_follow_links(zob_elf_link_entry *h, bool warnings) {
  // The bound is 1048576 steps. A longer chain or a ring returns the entry reached by then, which
  // may itself still be a link, as may an entry whose link is null.
  for (int steps = 0; steps < 1 << 20; ++steps) {
    bool link = h->base.kind == ZOB_LSYM_INDIRECT || (warnings && h->base.kind == ZOB_LSYM_WARNING);
    if (!link || h->base.u.alias.link == nullptr) return h;
    h = zob_elf_entry(h->base.u.alias.link);
  }
  return h;
}

const zob_elf_backend_info *zob_elf_file_backend(const zob *z) {
  // The back-end data is tested as well as the flavour, so callers get null rather than an ELF
  // file without hooks.
  if (!zob_elf_file_is_elf(z) || z->target->backend_data == nullptr) return nullptr;
  return zob_elf_backend(z);
}

// A holder that yields no back end does not end the search; the output is tried next.
const zob_elf_backend_info *zob_elf_walk_backend(zob_link_job *job) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table != nullptr && table->dynamic_holder != nullptr) {
    const zob_elf_backend_info *backend = zob_elf_file_backend(table->dynamic_holder);
    if (backend != nullptr) return backend;
  }
  return zob_elf_file_backend(job->output);
}

void zob_elf_hide_entry(const zob_elf_backend_info *backend, zob_link_job *job,
                        zob_elf_link_entry *h, bool forced_local) {
  // A null back end and an empty hook both select the default, so callers may pass the result of
  // the lookups above unchecked.
  auto hook = backend != nullptr && backend->make_symbol_local_hook != nullptr
                  ? backend->make_symbol_local_hook
                  : _zob_elf_make_symbol_local;
  hook(job, &h->base, forced_local);
}

// Argument order matters: the second entry's state is merged into the first, which remains the
// real symbol.
void zob_elf_merge_into(const zob_elf_backend_info *backend, zob_link_job *job,
                        zob_elf_link_entry *direct, zob_elf_link_entry *indirect) {
  auto hook = backend != nullptr && backend->merge_indirect_symbol_hook != nullptr
                  ? backend->merge_indirect_symbol_hook
                  : _zob_elf_link_merge_indirect;
  hook(job, &direct->base, &indirect->base);
}
