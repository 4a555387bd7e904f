// Hostile i386 objects in a link: the scan, the sweep, the placement of
// dynamic symbols and the sizing of the dynamic sections run over them.
// The input is either a whole object file or the parts of one built here
// (code bytes, symbols, relocations of any type, offset and index).
#include <cstddef>
#include <cstdint>

#include "link_fixture.h"

namespace {

using i386test::link_fixture;
using i386test::object_spec;

object_spec spec_from(i386test::fuzz_reader &r) {
  object_spec spec;
  spec.text.assign(reinterpret_cast<const char *>(r.data + r.at), std::min<size_t>(r.size - r.at, 48));
  r.at += spec.text.size();
  unsigned symbols = r.byte() % 8;
  static const char *names[] = {"a", "b", "c", "___tls_get_addr", "_TLS_MODULE_BASE_",
                                "_GLOBAL_OFFSET_TABLE_", "_DYNAMIC", "d"};
  for (unsigned i = 0; i < symbols; ++i) {
    uint8_t info = i386test::fuzz_symbol_infos[r.byte() % sizeof i386test::fuzz_symbol_infos];
    i386test::sym s{names[i], r.byte(), r.byte(), info, static_cast<uint8_t>(r.byte() & 3),
                    static_cast<uint16_t>(r.byte() % 6)};
    if ((info >> 4) == 0)
      spec.locals.push_back(s);
    else
      spec.globals.push_back(s);
  }
  uint32_t count = static_cast<uint32_t>(1 + spec.locals.size() + spec.globals.size());
  while (r.more()) {
    uint8_t where = r.byte();
    i386test::rel one{r.byte(), static_cast<uint32_t>(r.byte() % 44),
                      static_cast<uint32_t>(r.byte() % (count + 1))};
    if ((where & 0x80) != 0) one.type = 250 + (one.type & 1);
    if ((where & 3) == 0) spec.text_relocs.push_back(one);
    if ((where & 3) == 1) spec.data_relocs.push_back(one);
    if ((where & 3) == 2) spec.rodata_relocs.push_back(one);
  }
  return spec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  i386test::fuzz_reader r{data, size};
  uint8_t mode = r.byte();
  link_fixture f((mode & 1) != 0);
  f.job.symbolic = (mode & 2) != 0;
  f.job.export_dynamic = (mode & 4) != 0;
  f.job.warn_shared_textrel = true;
  zob *input = (mode & 0x80) != 0 ? f.add_bytes(std::string(reinterpret_cast<const char *>(data + 1), size - 1))
                                  : f.add(spec_from(r));
  if (input == nullptr) return 0;
  if ((mode & 8) != 0 && !f.make_dynamic()) return 0;
  for (zob_section *s = input->sections; s != nullptr; s = s->next) {
    if ((mode & 0x10) != 0) s->output_section = s;
    if (s->reloc_count == 0 || !f.scan(input, s->name)) continue;
    if ((mode & 0x20) != 0) f.sweep(input, s->name);
  }
  if ((mode & 0x40) != 0) f.table->base.tls_section = zob_section_by_name(input, ".tdata");
  zob_link_symbol_walk(&f.table->base.base, i386test::place_each_dynamic_symbol, &f.job);
  f.size();
  return 0;
}
