// Fuzz target: any bytes read as an ELF object, executable or core and
// copied through the library, sections, private data, symbols, relocations
// and contents, into an ELF output held in memory.
#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/support/fuzz_input.h"
#include "zob/elf/elf_backend.h"
#include "zob/zob_symbols.h"

namespace {

// Larger sections and tables are left out, and addresses are folded into
// this range, so that an output never needs more than a few megabytes.
constexpr uint64_t max_section_size = uint64_t{1} << 20;
constexpr uint64_t address_mask = (uint64_t{1} << 24) - 1;
constexpr uint32_t max_relocs = 4096;
constexpr uint64_t max_alignment = uint64_t{1} << 16;

// The input's program headers, which a copy may keep, folded the same way;
// their alignment also becomes the page size of a rebuilt plan.
void fold_program_headers(zob *in) {
  zob_elf_file_info *info = zob_elf_info(in);
  if (info == nullptr || info->program_headers == nullptr) return;
  for (uint32_t i = 0; i < info->header.e_phnum; i++) {
    zob_elf_program_header &p = info->program_headers[i];
    for (uint64_t *field : {&p.p_offset, &p.p_vaddr, &p.p_paddr, &p.p_filesz, &p.p_memsz})
      *field &= address_mask;
    if (p.p_align > max_alignment) p.p_align = max_alignment;
  }
}

std::vector<zob_symbol *> read_symbols(zob *z) {
  std::vector<zob_symbol *> symbols;
  if (z->format != zob_format_object) return symbols;
  int64_t bound = z->target->symbol_table_size(z);
  if (bound <= 0) return symbols;
  symbols.resize(static_cast<size_t>(bound / 8));
  int64_t n = z->target->fill_symbol_table(z, symbols.data());
  symbols.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return symbols;
}

void copy_into(zob *in, zob *out) {
  // A copy this harness cannot make whole (a section of a name already
  // copied, contents that cannot be read) would be a failed one in the copy
  // tool: its output is written but not held to the walk.
  bool whole = true;
  fold_program_headers(in);
  if (in->format == zob_format_object) zob_set_file_flags(out, in->flags & out->target->object_flag_mask);
  zob_set_start_address(out, in->start_address);
  out->target->set_arch_mach(out, zob_get_arch(in), zob_get_mach(in));
  std::vector<zob_symbol *> symbols = read_symbols(in);
  std::vector<zob_symbol *> table = symbols;
  table.push_back(nullptr);
  std::vector<zob_section *> copied;
  for (zob_section *s = in->sections; s != nullptr; s = s->next) {
    s->output_section = nullptr;
    if (s->size > max_section_size) continue;
    // A second section of a name would share the first one's output.
    if (zob_section_by_name(out, s->name) != nullptr) whole = false;
    zob_section *o = zob_section_create_with_flags(out, s->name, s->flags);
    if (o == nullptr || !zob_section_set_size(out, o, s->size)) continue;
    o->vma = s->vma & address_mask;
    o->lma = s->lma & address_mask;
    o->alignment_power = s->alignment_power < 16 ? s->alignment_power : 16;
    o->entry_size = s->entry_size;
    s->output_section = o;
    s->output_offset = 0;
    in->target->copy_private_section_data(in, s, out, o);
    copied.push_back(s);
  }
  in->target->copy_private_header_data(in, out);
  std::vector<zob_symbol *> kept;
  for (zob_symbol *symbol : symbols) {
    const zob_section *s = symbol->section;
    if (s == nullptr || s->owner != in || s->output_section != nullptr) kept.push_back(symbol);
  }
  uint32_t count = static_cast<uint32_t>(kept.size());
  kept.push_back(nullptr);
  if (out->format == zob_format_object) zob_set_symbol_table(out, kept.data(), count);
  std::vector<std::vector<zob_reloc_entry *>> relocs;
  for (zob_section *s : copied) {
    if (in->format != zob_format_object || s->reloc_count > max_relocs) continue;
    int64_t bound = in->target->reloc_table_size(in, s);
    if (bound <= 8) continue;
    relocs.emplace_back(static_cast<size_t>(bound / 8) + 1);
    int64_t n = zob_read_relocs(in, s, relocs.back().data(), table.data());
    if (n > 0)
      zob_section_set_output_relocs(out, s->output_section, relocs.back().data(),
                                    static_cast<uint32_t>(n));
  }
  std::vector<uint8_t> bytes;
  for (zob_section *s : copied) {
    zob_section *o = s->output_section;
    if ((s->flags & SEC_CONTENTS) == 0 || (o->flags & SEC_CONTENTS) == 0 || o->size == 0) continue;
    uint64_t size = s->size < o->size ? s->size : o->size;
    bytes.resize(size);
    if (zob_section_get_contents(in, s, bytes.data(), 0, size))
      whole &= zob_section_set_contents(out, o, bytes.data(), 0, size);
    else
      whole = false;
  }
  in->target->copy_private_file_data(in, out);
  // A copy the writer reports written must read back whole.
  fuzz_input::require_memory_output_reads_back(out, out->target->target_name, whole);
}

void copy_as(std::string_view *input, zob_format format) {
  zob *in = fuzz_input::open_bytes("elf32-i386", input);
  if (in == nullptr) return;
  if (zob_recognize(in, format)) {
    zob *out = zob_create("copy", in);
    if (out != nullptr && zob_make_writable(out) && zob_set_format(out, format))
      copy_into(in, out);
    else if (out != nullptr)
      zob_close(out);
  }
  zob_close(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  std::string_view input(reinterpret_cast<const char *>(data), size);
  // Only ELF inputs: other formats' readers are the business of their own
  // fuzz targets.
  if (input.substr(0, 4) != "\x7f" "ELF") return 0;
  copy_as(&input, zob_format_object);
  copy_as(&input, zob_format_core);
  // A rebuilt plan may have raised the page size for the process.
  zob_set_target_max_page_size("elf32-i386", 0);
  return 0;
}
