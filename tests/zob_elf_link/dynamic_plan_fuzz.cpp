// Hostile objects and shared objects added to an i386 link, which is then
// planned and sized: dynamic tags, version definitions and needs, the hash
// sections and .dynstr.  The input: a flag byte, a 32-bit little-endian
// length, that many bytes of an object, and the rest a shared object.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

#include "tests/support/fuzz_input.h"
#include "zob/elf/link/elf_dynamic_plan.h"

namespace {

// Runs one whole link per input and discards every result, since only the behaviour on hostile
// bytes matters. The flag byte picks the job's options, the two inputs are opened and their
// symbols added, and sizing follows only if planning succeeded. Failures skip ahead to the
// cleanup, which frees the symbol table first, then closes the inputs and finally the output.
void quiet_print(zob_link_job *, const char *, ...) {}

// Recognition may settle on a target other than i386, and such a file is closed and refused. The
// caller treats null as an absent input and links without it.
zob *open_elf(std::string_view *bytes) {
  zob *z = fuzz_input::open_bytes("elf32-i386", bytes);
  if (z == nullptr) return nullptr;
  if (!zob_recognize(z, zob_format_object) || z->target != &zob_elf32_i386_vec) {
    zob_close(z);
    return nullptr;
  }
  return z;
}

// The path is asked for once and then reused for later inputs. A failure leaves the string empty,
// so the next call tries again.
const char *output_path() {
  static std::string path;
  if (path.empty()) {
    const char *scratch = fuzz_input::scratch_path("out");
    if (scratch == nullptr) return nullptr;
    path = scratch;
  }
  return path.c_str();
}

// Continues after the previous match, so repeated calls walk through duplicates of a name.
// Comparison is exact, without wildcards.
zob_version_pattern *match_literal(zob_version_pattern_list *head, zob_version_pattern *previous,
                                   const char *name) {
  for (zob_version_pattern *p = previous != nullptr ? previous->next : head->list; p != nullptr;
       p = p->next)
    if (std::string_view(p->pattern) == name) return p;
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t flags = 0;
  std::string_view object, shared;
  if (!fuzz_input::split_flagged_pair(data, size, &flags, &object, &shared)) return 0;
  zob_set_error_handler(fuzz_input::quiet);
  zob_set_assert_handler([](const char *, const char *, const char *, int) {});

  const char *path = output_path();
  if (path == nullptr) return 0;
  zob *output = zob_open_write(path, "elf32-i386");
  if (output == nullptr) return 0;
  zob *a = open_elf(&object);
  zob *b = open_elf(&shared);
  if (zob_set_format(output, zob_format_object)) {
    bool shared_output = (flags & 1) != 0;
    // The output's flag and the job's shared and executable fields all follow bit 0 and must
    // agree.
    if (shared_output) output->flags |= DYNAMIC;
    zob_link_hooks hooks{};
    hooks.print_error = quiet_print;
    zob_link_job job{};
    job.hooks = &hooks;
    job.output = output;
    job.shared = shared_output;
    job.executable = !shared_output;
    job.inputs_tail = &job.inputs;
    job.emit_hash = (flags & 2) != 0;
    job.emit_wox_hash = (flags & 4) != 0;
    job.create_default_version = (flags & 8) != 0;
    job.optimize = (flags & 16) != 0;
    job.export_dynamic = (flags & 32) != 0;
    // The top two bits give 0 to 3 spare tags. A flag byte of 0xC5, for example, means a shared
    // output, the second hash style and 3 spare tags.
    job.spare_dynamic_tags = flags >> 6;
    job.init_function = "_init";
    job.fini_function = "_fini";
    // A script A { f; } B { g; } A, its patterns from the script.
    zob_version_pattern pa{nullptr, "f", ZOB_VERSION_PATTERN_LITERAL | ZOB_VERSION_PATTERN_SCRIPT};
    zob_version_pattern pb{nullptr, "g", ZOB_VERSION_PATTERN_LITERAL | ZOB_VERSION_PATTERN_SCRIPT};
    // The nodes, patterns and dependency point at one another, so both nodes are declared before
    // their addresses are taken and filled in afterwards.
    zob_version_node na{}, nb{};
    zob_version_dependency on_a{nullptr, &na};
    na = {&nb, "A", 1, {&pa, nullptr}, {nullptr, nullptr}, nullptr, match_literal, nullptr};
    nb = {nullptr, "B", 2, {&pb, nullptr}, {nullptr, nullptr}, nullptr, match_literal, &on_a};
    job.version_info = &na;
    job.symbols = output->target->link_table_create(output);
    if (job.symbols != nullptr) {
      bool ok = true;
      for (zob *z : {a, b}) {
        // Either input may be missing, and after one fails to load the other is not tried.
        if (z == nullptr || !ok) continue;
        *job.inputs_tail = z;
        job.inputs_tail = &z->next_link_input;
        ok = elf_link_add_object_symbols(z, &job);
      }
      zob_section *interp = nullptr;
      if (ok && zob_elf_plan_dynamic_link_sections(output, (flags & 1) ? "libfuzz.so" : nullptr,
                                                   "/opt/fuzz", nullptr, nullptr, nullptr,
                                                   nullptr, &job, &interp))
        zob_elf_size_dynsym_hash_dynstr(output, &job);
      // Freed inside this block, while the job and the version nodes on the stack still exist.
      output->target->link_table_free(job.symbols);
    }
  }
  if (b != nullptr) zob_close(b);
  if (a != nullptr) zob_close(a);
  // Nothing is written: the output only carried the link's state.
  output->direction = zob_dir_read;
  zob_close(output);
  return 0;
}
