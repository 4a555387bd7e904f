// Fuzz target: any bytes read as a PE object and copied, sections, symbols,
// relocations and contents, into a new PE object; and read as a PE image and
// copied with its addresses and start into a new image.  A copy the
// writer reports written must read back whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "zob/zob.h"
#include "tests/support/fuzz_input.h"

namespace {

// Sections or tables larger than these are left out of the copy.
constexpr uint64_t MAX_SECTION_SIZE = uint64_t{1} << 20;
constexpr uint32_t MAX_RELOCS = 4096;

std::vector<zob_symbol *> read_symbols(zob *z) {
  std::vector<zob_symbol *> symbols;
  int64_t bound = z->target->symbol_table_size(z);
  if (bound > 0) {
    symbols.resize(static_cast<size_t>(bound / 8));
    int64_t n = z->target->fill_symbol_table(z, symbols.data());
    symbols.resize(n < 0 ? 0 : static_cast<size_t>(n));
  }
  return symbols;
}

void copy_into(zob *in, zob *out, bool image) {
  // A copy this harness cannot make whole (a section of a name already
  // copied or left out, contents that cannot be read) would be a failed one in the copy
  // tool: its output is written but not held to the walk.
  bool whole = true;
  out->target->set_arch_mach(out, zob_arch_i386, 0);
  if (image) {
    in->target->copy_private_file_data(in, out);
    zob_set_start_address(out, in->start_address);
  }
  std::vector<zob_symbol *> symbols = read_symbols(in);
  std::vector<zob_symbol *> table = symbols;
  table.push_back(nullptr);
  std::vector<std::vector<zob_reloc_entry *>> relocs;
  std::vector<zob_section *> copied;
  for (zob_section *s = in->sections; s != nullptr; s = s->next) {
    // A section left out keeps its symbols, which the copy tool would drop.
    if (s->size > MAX_SECTION_SIZE) {
      whole = false;
      continue;
    }
    // A second section of a name would share the first one's output.
    if (zob_section_by_name(out, s->name) != nullptr) whole = false;
    zob_section *o = zob_section_create_with_flags(out, s->name, s->flags);
    if (o == nullptr || !zob_section_set_size(out, o, s->size)) {
      whole = false;
      continue;
    }
    o->alignment_power = s->alignment_power < 13 ? s->alignment_power : 13;
    if (image) o->vma = o->lma = s->vma;
    s->output_section = o;
    in->target->copy_private_section_data(in, s, out, o);
    copied.push_back(s);
  }
  std::vector<zob_symbol *> output_table = table;
  zob_set_symbol_table(out, output_table.data(), static_cast<uint32_t>(symbols.size()));
  for (zob_section *s : copied) {
    if (s->reloc_count > MAX_RELOCS) continue;
    int64_t bound = in->target->reloc_table_size(in, s);
    if (bound <= 0) continue;
    relocs.emplace_back(static_cast<size_t>(bound / 8) + 1);
    int64_t n = in->target->fill_reloc_table(in, s, relocs.back().data(), table.data());
    if (n > 0)
      zob_section_set_output_relocs(out, s->output_section, relocs.back().data(),
                                    static_cast<uint32_t>(n));
  }
  for (zob_section *s : copied) {
    if ((s->flags & SEC_CONTENTS) == 0 || s->size == 0) continue;
    std::vector<uint8_t> bytes(s->size);
    if (zob_section_get_contents(in, s, bytes.data(), 0, s->size))
      whole &= zob_section_set_contents(out, s->output_section, bytes.data(), 0, s->size);
    else
      whole = false;
  }
  // The output is in memory: what the writer wrote is read from there.
  fuzz_input::require_memory_output_reads_back(out, out->target->target_name, whole);
}

void copy_as(const char *path, const char *target, const char *output, bool image) {
  zob *in = zob_open_read(path, target);
  if (in == nullptr) return;
  if (zob_recognize(in, zob_format_object)) {
    zob *out = zob_create(output, in);
    if (out != nullptr && zob_make_writable(out)) copy_into(in, out, image);
    else if (out != nullptr) zob_close(out);
  }
  zob_close(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  const char *path = fuzz_input::write_file("zob_coff_write_fuzz", data, size);
  if (path == nullptr) return 0;
  copy_as(path, "pe-i386", "copy.obj", false);
  copy_as(path, "pei-i386", "copy.exe", true);
  return 0;
}
