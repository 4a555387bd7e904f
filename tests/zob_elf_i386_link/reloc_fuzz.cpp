// Hostile i386 objects through a whole link's hooks: scan, placement,
// sizing, then relocation of every section into memory and the completion
// of every symbol and of the dynamic sections.  Nothing may end the
// process or touch memory outside the buffers.
#include <cstddef>
#include <cstdint>

#include "reloc_fixture.h"

namespace {

using i386test::link_fixture;
using i386test::object_spec;

object_spec spec_from(i386test::fuzz_reader &r) {
  object_spec spec;
  size_t text = r.byte() % 40;
  // The length is capped by the bytes left, so a short input gives a shorter .text, possibly an
  // empty one.
  spec.text.assign(reinterpret_cast<const char *>(r.data + r.at), std::min(r.size - r.at, text));
  r.at += spec.text.size();
  static const char *names[] = {"a", "___tls_get_addr", "b", "_TLS_MODULE_BASE_", "c", "d"};
  unsigned symbols = r.byte() % 7;
  for (unsigned i = 0; i < symbols; ++i) {
    uint8_t info = i386test::fuzz_symbol_infos[r.byte() % sizeof i386test::fuzz_symbol_infos];
    // Braced initialisers are evaluated left to right, so the bytes always feed value, size, other
    // and section index in that order. Parentheses would not promise this.
    i386test::sym s{names[i % 6], r.byte(), r.byte(), info, static_cast<uint8_t>(r.byte() & 3),
                    static_cast<uint16_t>(r.byte() % 6)};
    ((info >> 4) == 0 ? spec.locals : spec.globals).push_back(s);
  }
  uint32_t count = static_cast<uint32_t>(1 + spec.locals.size() + spec.globals.size());
  while (r.more()) {
    uint8_t where = r.byte();
    // Offsets reach 47, past a .text of at most 39 bytes and the 16 bytes of .data. The index can
    // equal `count', one past the last symbol, so both bounds get tested.
    i386test::rel one{static_cast<uint32_t>(r.byte() % 48), static_cast<uint32_t>(r.byte() % 45),
                      static_cast<uint32_t>(r.byte() % (count + 1))};
    ((where & 1) == 0 ? spec.text_relocs : spec.data_relocs).push_back(one);
  }
  return spec;
}

struct walk {
  link_fixture *f;
};

bool finish_one(zob_link_symbol *entry, void *argument) {
  link_fixture *f = static_cast<walk *>(argument)->f;
  if (entry->kind == ZOB_LSYM_INDIRECT || entry->kind == ZOB_LSYM_WARNING) return true;
  // An entry with neither a dynamic index nor a PLT offset has nothing to complete.
  if (zob_elf_entry(entry)->dynamic_index == -1 && zob_elf_entry(entry)->plt == -1) return true;
  zob_elf_symbol_entry symbol{};
  elf_i386_finish_dynamic_symbol(f->output, &f->job, entry, &symbol);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  i386test::fuzz_reader r{data, size};
  uint8_t mode = r.byte();
  link_fixture f((mode & 1) != 0);
  f.job.symbolic = (mode & 2) != 0;
  // Relocatable output is tried only when the link isn't shared, and executable is cleared with it
  // so that the modes exclude each other.
  f.job.relocatable = (mode & 0x40) != 0 && (mode & 1) == 0;
  if (f.job.relocatable) f.job.executable = false;
  zob *input = f.add(spec_from(r));
  if (input == nullptr) return 0;
  if ((mode & 4) != 0) {
    object_spec lib;
    lib.globals = {{"b", 0, 4, i386test::GLOBAL_TLS, 0, i386test::TDATA},
                   {"c", 0, 4, i386test::GLOBAL_FUNC, 0, i386test::TEXT},
                   {"d", 4, 4, i386test::GLOBAL_OBJECT, 0, i386test::DATA}};
    // Added second, so the fuzzed object stays the first input, which make_dynamic uses. Its b, c
    // and d can meet the same names there.
    f.add(lib, true);
  }
  if ((mode & 8) != 0 && !f.make_dynamic()) return 0;
  // Lets the scan see sections that already have output sections; otherwise they get them in
  // place_link, after sizing.
  if ((mode & 0x10) != 0) i386test::place_sections(input, 0x1000);
  for (const char *name : {".text", ".data"})
    if (!f.scan(input, name)) return 0;
  // Placement needs the reference counts from both scans, and sizing must succeed before anything
  // is relocated.
  zob_link_symbol_walk(&f.table->base.base, i386test::place_each_dynamic_symbol, &f.job);
  if (!f.size()) return 0;
  i386test::place_link(f, input);
  if ((mode & 0x20) != 0) zob_section_by_name(input, ".data")->output_section = &zob_abs_section;
  // Results are ignored, so completion also runs after a refused relocation.
  for (const char *name : {".text", ".data"}) i386test::relocate(f, input, name);
  walk w{&f};
  zob_link_symbol_walk(&f.table->base.base, finish_one, &w);
  // Runs after the symbol walk, once each symbol's own entries have been completed.
  elf_i386_finish_dynamic_sections(f.output, &f.job);
  return 0;
}
