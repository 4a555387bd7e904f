/*
 * Sets up small i386 links so that tests can parse, prune and rewrite .eh_frame sections without
 * running a whole link. An eh_link opens the output and symbol table, add brings in inputs and
 * assigns their sections, and enter_globals can fill in global symbols before parsing. The parse
 * state must be started first: add_parsed and parse_all do so, while a direct call to parse leaves
 * it to the test. After pruning, rewrite returns one section's output bytes. Messages from the
 * link gather in one shared list that each new eh_link empties.
 */
#include "tests/zob_elf_link/eh_frame_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ehtest {

std::vector<std::string> printed;

namespace {

// Stores the format string without its arguments, so tests compare text with %B and the like still
// in it.
void capture(zob_link_job *, const char *format, ...) { printed.push_back(format); }

}  // namespace

eh_link::eh_link(const testsupport::scratch_dir &dir, bool shared) {
  printed.clear();
  output = zob_open_write(dir.file("out.o").c_str(), "elf32-i386");
  EXPECT_NE(output, nullptr);
  if (output == nullptr) return;
  EXPECT_TRUE(zob_set_format(output, zob_format_object));
  hooks.print_error = capture;
  job.hooks = &hooks;
  job.shared = shared;
  job.output = output;
  // The tail starts at the list head, so the first add needs no special case. The job now points
  // into this object, as it does for the hooks, so an eh_link must not be copied or moved.
  job.inputs_tail = &job.inputs;
  job.symbols = _zob_elf_link_table_new(output);
  out_eh = zob_section_create(output, ".eh_frame");
  out_text = zob_section_create(output, ".text");
  // Fixed addresses make PC-relative results predictable: a field at 0x2008 that refers to 0x1000
  // holds -0x1008.
  out_eh->vma = 0x2000;
  out_text->vma = 0x1000;
}

eh_link::~eh_link() {
  // A failed open leaves no table to destroy. Otherwise the table goes before the output it was
  // made from.
  if (output != nullptr) {
    _zob_elf_link_table_destroy(job.symbols);
    zob_close(output);
  }
  for (zob *z : inputs) zob_close(z);
}

zob *eh_link::add(const std::string &path, const std::set<std::string> &dropped) {
  zob *z = elftest::open_object_file(path);
  EXPECT_NE(z, nullptr) << path;
  if (z == nullptr) return nullptr;
  inputs.push_back(z);
  *job.inputs_tail = z;
  job.inputs_tail = &z->next_link_input;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    if (dropped.count(s->name) != 0) {
      // An output section of zob_abs_section is how a dropped input section is marked.
      s->output_section = &zob_abs_section;
    } else if (std::strcmp(s->name, ".eh_frame") == 0) {
      s->output_section = out_eh;
      // The link order lists the .eh_frame inputs in the order they were added, which decides
      // which of them is last.
      zob_link_order_entry *order = zob_link_order_append(output, out_eh);
      order->kind = ZOB_LO_INDIRECT;
      order->u.indirect.section = s;
    } else {
      s->output_section = out_text;
    }
  }
  return z;
}

void eh_link::enter_globals(zob *input) {
  zob_elf_file_info *info = zob_elf_info(input);
  const zob_elf_section_header &symtab = info->symtab_hdr;
  // A zero entry size means there are no symbols to count and would otherwise divide by zero.
  uint64_t count = symtab.sh_entsize == 0 ? 0 : symtab.sh_size / symtab.sh_entsize;
  // In an ELF symbol table sh_info is the index of the first symbol that is not local.
  uint64_t first = symtab.sh_info;
  ASSERT_LE(first, count);
  zob_elf_symbol_entry *symbols =
      zob_elf_get_elf_syms(input, &symtab, count, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(symbols, nullptr);
  // The extra slot keeps the allocation above zero bytes when an input has no globals.
  auto **entries = static_cast<zob_link_symbol **>(
      zob_alloc_zeroed(input, (count - first + 1) * sizeof(zob_link_symbol *)));
  for (uint64_t i = first; i < count; ++i) {
    const char *name = zob_elf_symbol_entry_name(input, &symtab, &symbols[i], nullptr);
    zob_link_symbol *e = zob_link_symbol_find(job.symbols, name, true, true, false);
    ASSERT_NE(e, nullptr) << name;
    zob_section *home =
        symbols[i].st_shndx == 0 ? nullptr : zob_elf_section_by_index(input, symbols[i].st_shndx);
    // The first definition wins, and a definition replaces an earlier undefined reference. A later
    // undefined reference leaves a defined entry alone.
    if (home != nullptr && e->kind != ZOB_LSYM_DEFINED) {
      e->kind = ZOB_LSYM_DEFINED;
      e->u.def.section = home;
      e->u.def.value = symbols[i].st_value;
      zob_elf_entry(e)->other = symbols[i].st_other;
    } else if (e->kind == ZOB_LSYM_NEW) {
      e->kind = ZOB_LSYM_UNDEFINED;
    }
    entries[i - first] = e;
  }
  std::free(symbols);
  info->global_entries = entries;
}

void eh_link::parse(zob *input, bool prune) {
  // An input may hold several .eh_frame sections. Reading and pruning share one cookie, so it is
  // closed only after both.
  for (zob_section *s = eh_frame_of(input); s != nullptr; s = zob_section_next_same_name(s)) {
    zob_elf_reloc_cookie cookie{};
    ASSERT_TRUE(_zob_elf_cookie_open_for_section(&cookie, &job, s));
    _zob_elf_read_eh_frame_input(input, &job, s, &cookie);
    if (prune) _zob_elf_prune_eh_frame(input, &job, s, _zob_elf_reloc_target_discarded, &cookie);
    _zob_elf_cookie_close_for_section(&cookie, s);
  }
}

zob *eh_link::add_parsed(const std::string &path) {
  zob *input = add(path);
  _zob_elf_eh_begin_parsing(&job);
  if (input != nullptr) parse(input, false);
  return input;
}

void eh_link::parse_all(bool prune) {
  _zob_elf_eh_begin_parsing(&job);
  for (zob *input : inputs) parse(input, prune);
}

std::string eh_link::rewrite(zob_section *section,
                             const std::vector<std::pair<uint32_t, uint32_t>> &patch) {
  uint8_t *bytes = nullptr;
  zob *input = section->owner;
  // Once pruning has changed size, raw_size holds the stored length; before that it may be zero.
  uint64_t raw = section->raw_size != 0 ? section->raw_size : section->size;
  section->size = raw;  // loading reads the stored size
  EXPECT_TRUE(zob_section_load_contents(input, section, &bytes));
  const zob_elf_eh_frame_section_map *map = _zob_elf_eh_section_map(section);
  uint64_t size = 0;
  for (uint32_t i = 0; map != nullptr && i < map->count; ++i)
    size += _zob_elf_eh_output_entry_size(&map->entries[i], 4);
  section->size = map != nullptr ? size : raw;
  // The buffer first holds the input bytes and then the output, so it needs room for the larger of
  // the two.
  uint64_t capacity = raw > section->size ? raw : section->size;
  std::string buffer(capacity, '\0');
  if (bytes != nullptr) std::memcpy(buffer.data(), bytes, raw);
  std::free(bytes);
  // Stands in for relocation, which comes before the rewrite, so offsets are input offsets. The
  // pair {28, 0x1000} stores 00 10 00 00 at bytes 28 to 31.
  for (auto [at, value] : patch)
    for (int i = 0; i < 4; ++i) buffer[at + i] = static_cast<char>(value >> (8 * i));
  EXPECT_TRUE(_zob_elf_eh_frame_rewrite(output, &job, section,
                                        reinterpret_cast<uint8_t *>(buffer.data()), capacity));
  return buffer.substr(0, section->size);
}

zob_section *eh_frame_of(zob *input) { return zob_section_by_name(input, ".eh_frame"); }

const zob_elf_eh_frame_section_map *map_of(zob *input) {
  zob_section *s = eh_frame_of(input);
  return s != nullptr ? _zob_elf_eh_section_map(s) : nullptr;
}

std::string hex(const std::string &bytes) {
  std::string out;
  char two[3];
  // Unsigned matters here: a negative char would widen to eight hex digits and be cut to the wrong
  // two.
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

std::string assemble(const testsupport::scratch_dir &dir, const std::string &name,
                     const std::string &source) {
  return elftest::run_clang(dir, "i686-linux", name, source);
}

}  // namespace ehtest
