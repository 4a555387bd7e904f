// Hostile `.eh_frame` sections through the whole edit: each parsed,
// pruned (some code sections dropped), rewritten into a buffer of exactly
// the room the link gives, and every input offset mapped.
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "tests/support/fuzz_input.h"
#include "zob/elf/link/elf_eh_frame.h"
#include "zob/zob_link.h"

namespace {

// Feeds arbitrary bytes through the `.eh_frame` edit and checks no result, so a fault shows as a
// crash or a sanitizer report. The entry point opens the input as an object and, for an ELF target
// with a link table, builds a job in which that one object is both output and sole input. Each
// `.eh_frame` is read and pruned under its own relocation cookie between the begin and end calls;
// after that `edit_section` rewrites each mapped section and maps its offsets. The last two input
// bytes also steer the job.
void quiet_print(zob_link_job *, const char *, ...) {}

void edit_section(zob *z, zob_link_job *job, zob_section *s) {
  const zob_elf_eh_frame_section_map *map = _zob_elf_eh_section_map(s);
  if (map == nullptr) return;
  // Pruning can leave `size` at the edited length while the file still holds the input length, so
  // `size` is set to `raw` just for the load and then put back. A zero `raw_size` means that
  // `size` is still the input length.
  uint64_t raw = s->raw_size != 0 ? s->raw_size : s->size;
  uint64_t size = s->size;
  s->size = raw;
  uint8_t *bytes = nullptr;
  bool loaded = zob_section_load_contents(z, s, &bytes);
  s->size = size;
  if (!loaded || bytes == nullptr) return;
  // The buffer holds the input bytes first and the rewritten ones after, so it needs the larger
  // length: raw 40 and size 44 give 44 bytes, the last four zero.
  uint64_t capacity = raw > size ? raw : size;
  std::vector<uint8_t> buffer(capacity);
  std::memcpy(buffer.data(), bytes, raw);
  std::free(bytes);
  (void)_zob_elf_eh_frame_rewrite(z, job, s, buffer.data(), capacity);
  // Goes on to raw + 3, so offsets just past the input are mapped too.
  for (uint64_t offset = 0; offset < raw + 4; ++offset) {
    volatile uint64_t mapped = _zob_elf_eh_frame_map_offset(z, job, s, offset);
    (void)mapped;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  // The ELF reader's link-order warning goes past the message hook.
  fuzz_input::quiet_stderr quiet_messages;
  zob_set_assert_handler([](const char *, const char *, const char *, int) {});
  std::string_view input(reinterpret_cast<const char *>(data), size);
  zob *z = fuzz_input::open_bytes(nullptr, &input);
  if (z == nullptr) return 0;
  if (zob_recognize(z, zob_format_object) && z->target->flavour == zob_flavour_elf &&
      z->target->link_table_create != nullptr) {
    zob_link_hooks hooks{};
    hooks.print_error = quiet_print;
    zob_link_job job{};
    job.hooks = &hooks;
    job.shared = size > 0 && (data[size - 1] & 1) != 0;
    job.output = z;
    job.inputs = z;
    job.symbols = _zob_elf_link_table_new(z);
    unsigned salt = size > 1 ? data[size - 2] : 0;
    int index = 0;
    for (zob_section *s = z->sections; s != nullptr; s = s->next, ++index) {
      // Frame sections stay; of the others, those where index plus salt divides by three go to the
      // absolute section, as discarded. Salt 0 drops indexes 0, 3 and 6, salt 1 drops 2 and 5.
      bool keep = std::strcmp(s->name, ".eh_frame") == 0 || (index + salt) % 3 != 0;
      s->output_section = keep ? s : &zob_abs_section;
    }
    zob_elf_eh_frame_link_state *state = job.symbols != nullptr ? _zob_elf_eh_state(&job) : nullptr;
    if (state != nullptr) {
      _zob_elf_eh_begin_parsing(&job);
      state->build_table = true;
      for (zob_section *s = zob_section_by_name(z, ".eh_frame"); s != nullptr;
           s = zob_section_next_same_name(s)) {
        zob_elf_reloc_cookie cookie{};
        if (zob_elf_section_data(s) == nullptr ||
            !_zob_elf_cookie_open_for_section(&cookie, &job, s))
          continue;
        _zob_elf_read_eh_frame_input(z, &job, s, &cookie);
        _zob_elf_prune_eh_frame(z, &job, s, _zob_elf_reloc_target_discarded, &cookie);
        _zob_elf_cookie_close_for_section(&cookie, s);
      }
      _zob_elf_eh_end_parsing(&job);
      for (zob_section *s = zob_section_by_name(z, ".eh_frame"); s != nullptr;
           s = zob_section_next_same_name(s))
        edit_section(z, &job, s);
    }
    _zob_elf_link_table_destroy(job.symbols);
  }
  zob_close(z);
  return 0;
}
