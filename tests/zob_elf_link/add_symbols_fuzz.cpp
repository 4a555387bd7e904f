// Hostile objects and shared objects added to an ELF link table.  The
// input: a flag byte, a 32-bit little-endian length, that many bytes of an
// object, and the rest a shared object.  An object part that is an archive
// is added after the rest, taken as a regular object.
#include <cstring>
#include <string_view>

#include "tests/support/fuzz_input.h"
#include "zob/elf/link/elf_add_symbols.h"
#include "zob/elf/link/elf_dynamic_sections.h"
#include "zob/elf/link/elf_output_relocs.h"

namespace {

void quiet_print(zob_link_job *, const char *, ...) {}
bool plt_hook(zob *holder, zob_link_job *job) { return _zob_elf_make_plt_sections(holder, job); }

zob *open_elf(std::string_view *bytes, const zob_target *target) {
  zob *z = fuzz_input::open_bytes("elf32-i386", bytes);
  if (z == nullptr) return nullptr;
  // Only the i386 target's own files take the copy of its target.
  if (!zob_recognize(z, zob_format_object) || z->target != &zob_elf32_i386_vec) {
    zob_close(z);
    return nullptr;
  }
  z->target = target;
  return z;
}

// The object part read as an archive instead, its members added as the
// link needs them.
zob *add_as_archive(std::string_view *bytes, zob_link_job *job) {
  zob *archive = fuzz_input::open_bytes("elf32-i386", bytes);
  if (archive == nullptr) return nullptr;
  if (zob_recognize(archive, zob_format_archive) && archive->target == &zob_elf32_i386_vec)
    elf_link_add_object_symbols(archive, job);
  return archive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t flags = 0;
  std::string_view object, shared;
  if (!fuzz_input::split_flagged_pair(data, size, &flags, &object, &shared)) return 0;
  zob_set_error_handler(fuzz_input::quiet);
  // The ELF reader's link-order warning goes past the message hook.
  fuzz_input::quiet_stderr quiet_messages;
  zob_set_assert_handler([](const char *, const char *, const char *, int) {});

  static zob_target target = zob_elf32_i386_vec;
  static zob_elf_backend_info backend = *zob_elf_backend(&zob_elf32_i386_vec);
  backend.make_dynamic_sections_hook = plt_hook;
  target.backend_data = &backend;

  zob *a = open_elf(&object, &target);
  zob *b = open_elf(&shared, &target);
  if (a != nullptr) {
    zob_link_hooks hooks{};
    hooks.print_error = quiet_print;
    zob_link_job job{};
    job.hooks = &hooks;
    job.output = a;
    job.keep_memory = (flags & 1) != 0;
    job.shared = (flags & 2) != 0;
    job.executable = !job.shared;
    job.default_imported_version = (flags & 16) != 0;
    job.warn_alternate_machine = true;
    job.symbols = _zob_elf_link_table_new(a);
    if (job.symbols != nullptr) {
      elf_link_add_object_symbols(a, &job);
      if (b != nullptr) {
        b->flags |= DYNAMIC;
        if ((flags & 4) != 0) zob_elf_set_library_class(b, ZOB_ELF_LIB_AS_NEEDED);
        if ((flags & 8) != 0) zob_elf_set_library_class(b, ZOB_ELF_LIB_NO_NEEDED);
        elf_link_add_object_symbols(b, &job);
      }
      _zob_elf_link_table_destroy(job.symbols);
    }
  } else if (b != nullptr) {
    zob_link_hooks hooks{};
    hooks.print_error = quiet_print;
    zob_link_job job{};
    job.hooks = &hooks;
    job.output = b;
    job.executable = true;
    job.symbols = _zob_elf_link_table_new(b);
    if (job.symbols != nullptr) {
      elf_link_add_object_symbols(b, &job);
      zob *archive = add_as_archive(&object, &job);
      _zob_elf_link_table_destroy(job.symbols);
      if (archive != nullptr) zob_close(archive);
    }
  }
  if (b != nullptr) zob_close(b);
  if (a != nullptr) zob_close(a);
  return 0;
}
