// Link states for the i386 link hooks.
#include "link_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace i386test {

namespace {

using elftest::words_le;

// Three words, two single bytes and a two-byte section index make 12 + 2 + 2 = 16 bytes, the entry
// size build_object gives .symtab. `name' is an offset in the string table, not the text in
// s.name.
std::string symbol_bytes(uint32_t name, const sym &s) {
  std::string out = words_le({name, s.value, s.size});
  out += static_cast<char>(s.info);
  out += static_cast<char>(s.other);
  out += static_cast<char>(s.shndx & 0xff);
  out += static_cast<char>(s.shndx >> 8);
  return out;
}

// Each record is 8 bytes: the offset, then the symbol index above the type byte. Symbol 1 with
// R_386_PLT32 (4) gives 0x104. A type must fit in 8 bits or it would run into the index.
std::string rel_bytes(const std::vector<rel> &relocs) {
  std::string out;
  for (const rel &r : relocs) out += words_le({r.offset, r.symbol << 8 | r.type});
  return out;
}

// The job's messages, formatted the way a linker front end prints them.
void print_error(zob_link_job *, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out;
  for (const char *p = format; *p != '\0'; ++p) {
    // A percent sign that ends the format has no letter after it and is copied as it stands.
    if (*p != '%' || p[1] == '\0') {
      out += *p;
      continue;
    }
    char c = *++p;
    if (c == 'P') {
      out += "ld";
    } else if (c == 'F' || c == 'X') {
      // Neither letter takes an argument. %F leaves a visible mark that tests can match, %X leaves
      // nothing.
      out += c == 'F' ? "[fatal]" : "";
    } else if (c == 'B') {
      zob *z = va_arg(ap, zob *);
      // A fixed word replaces the path, so expected messages don't depend on the scratch
      // directory.
      out += z != nullptr && z->filename != nullptr ? "<file>" : "(null)";
    } else if (c == 'A') {
      zob_section *s = va_arg(ap, zob_section *);
      out += s != nullptr ? s->name : "(null)";
    } else if (c == 's') {
      out += va_arg(ap, const char *);
    } else if (c == 'd') {
      out += std::to_string(va_arg(ap, int));
    } else if (c == 'l' && p[1] == 'x') {
      // The conversion has two letters, so the x is stepped over here and the loop's own increment
      // moves past it.
      ++p;
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%lx", va_arg(ap, unsigned long));
      out += buffer;
    } else {
      // An unknown conversion is printed unchanged and its argument, if it has one, is not
      // fetched. A new conversion that takes an argument needs its own branch, or the later ones
      // would read the wrong values.
      out += '%';
      out += c;
    }
  }
  va_end(ap);
  link_fixture::printed().push_back(out);
}

const zob_link_hooks hooks = [] {
  zob_link_hooks h{};
  h.print_error = print_error;
  return h;
}();

// Enters the globals of an ELF input the way adding its symbols would.
void enter_globals(link_fixture &f, zob *z, bool shared_library) {
  zob_elf_file_info *info = zob_elf_info(z);
  const zob_elf_section_header &symtab = info->symtab_hdr;
  if (symtab.sh_entsize == 0) return;
  uint64_t count = symtab.sh_size / symtab.sh_entsize;
  // sh_info is the index of the first symbol that is not local. With two locals after the null
  // symbol it is 3.
  uint64_t first = symtab.sh_info;
  if (first >= count) return;
  // The array is zeroed because the loop skips unreadable and unnamed symbols, whose slots must
  // stay null.
  auto **globals = static_cast<zob_link_symbol **>(zob_alloc_zeroed(z, (count - first) * sizeof(void *)));
  info->global_entries = globals;
  for (uint64_t i = first; i < count; ++i) {
    zob_elf_symbol_entry s;
    uint8_t external[16], shndx[4];
    if (zob_elf_get_elf_syms(z, &symtab, 1, i, &s, external, shndx) == nullptr) continue;
    const char *name = zob_elf_symbol_entry_name(z, &symtab, &s, nullptr);
    if (name == nullptr || *name == '\0') continue;
    zob_link_symbol *e = zob_link_symbol_find(&f.table->base.base, name, true, true, false);
    if (e == nullptr) continue;
    zob_elf_link_entry *h = zob_elf_entry(e);
    h->seen_outside_elf = false;
    bool weak = (s.st_info >> 4) == 2;
    zob_section *home = s.st_shndx == 0 ? nullptr : zob_elf_section_by_index(z, s.st_shndx);
    // A definition overwrites whatever the name held before, so the last input added wins. A
    // symbol whose index yields no section is handled as a reference below.
    if (s.st_shndx != 0 && home != nullptr) {
      e->kind = weak ? ZOB_LSYM_DEFWEAK : ZOB_LSYM_DEFINED;
      e->u.def.section = home;
      e->u.def.value = s.st_value;
      h->type = s.st_info & 0xf;
      h->size = s.st_size;
      h->other = s.st_other;
      if (shared_library) {
        h->defined_by_shared = true;
        h->shared_definition_seen = true;
      } else {
        h->defined_by_object = true;
      }
    } else if (e->kind == ZOB_LSYM_NEW) {
      // Only a new entry becomes undefined, so a later reference never displaces a definition or
      // changes an earlier reference.
      e->kind = weak ? ZOB_LSYM_UNDEFWEAK : ZOB_LSYM_UNDEFINED;
      e->u.undef.referrer = z;
      if (!shared_library) h->strong_object_reference = !weak;
    }
    // Slots count from the first global: with `first' at 3, symbol 4 goes to slot 1. Skipped
    // symbols must not shift the later ones.
    globals[i - first] = e;
  }
}

}  // namespace

std::string build_object(const object_spec &spec) {
  elftest::image im;
  // The order of these pushes fixes the section indices: the null section is 0, so .text is 1 and
  // .rodata is 4, matching TEXT to RODATA. A section inserted among them would shift those
  // constants and the symtab and strtab numbers below.
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, spec.text, 0, 0, 16});
  im.sections.push_back({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, spec.data, 0, 0, 4});
  im.sections.push_back({".tdata", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, 0,
                         std::string(16, '\0'), 0, 0, 4});
  im.sections.push_back({".rodata", SHT_PROGBITS, SHF_ALLOC, 0, spec.rodata, 0, 0, 4});
  // The leading NUL makes offset 0 the empty name. A first symbol "r" then sits at offset 1 and
  // the next name at 3.
  std::string strings(1, '\0');
  std::string symbols = symbol_bytes(0, sym{});
  // Locals go first because ELF wants them ahead of the globals; sh_info of .symtab, 1 + the
  // number of locals, marks the border.
  for (const std::vector<sym> *list : {&spec.locals, &spec.globals}) {
    for (const sym &s : *list) {
      uint32_t name = static_cast<uint32_t>(strings.size());
      strings += s.name;
      strings += '\0';
      symbols += symbol_bytes(s.name.empty() ? 0 : name, s);
    }
  }
  uint32_t symtab = 5, strtab = 6;
  im.sections.push_back({".symtab", SHT_SYMTAB, 0, 0, symbols, strtab,
                         static_cast<uint32_t>(1 + spec.locals.size()), 4, 16});
  im.sections.push_back({".strtab", SHT_STRTAB, 0, 0, strings});
  struct {
    const char *name;
    const std::vector<rel> &relocs;
    uint32_t target;
  } rels[] = {{".rel.text", spec.text_relocs, TEXT},
              {".rel.data", spec.data_relocs, DATA},
              {".rel.rodata", spec.rodata_relocs, RODATA}};
  // Empty lists get no section. These come last, so leaving one out moves none of the indices used
  // above; sh_link names the symbol table and sh_info the section being relocated.
  for (const auto &r : rels)
    if (!r.relocs.empty())
      im.sections.push_back({r.name, SHT_REL, SHF_INFO_LINK, 0, rel_bytes(r.relocs), symtab,
                             r.target, 4, 8});
  im.build();
  return im.bytes;
}

// One list serves all fixtures, since the print hook stores lines without using its job.
// Constructing a fixture clears it, so two alive at once would mix their messages.
std::vector<std::string> &link_fixture::printed() {
  static std::vector<std::string> lines;
  return lines;
}

link_fixture::link_fixture(bool shared, const zob_target *target) {
  printed().clear();
  // The output stands in as an opened object of the output's target: the
  // hooks only ask it for its back end.
  output = elftest::open_object(dir, build_object(object_spec{}), "elf32-i386");
  // Only the target pointer is replaced; the file itself was opened as elf32-i386.
  if (output != nullptr && target != nullptr) output->target = target;
  table = reinterpret_cast<elf_i386_link_table *>(elf_i386_new_link_table(output));
  job.hooks = &hooks;
  job.symbols = table != nullptr ? &table->base.base : nullptr;
  job.output = output;
  job.shared = shared;
  job.executable = !shared;
  job.keep_memory = true;
  // The tail points into this very object and each added input is stored through it. A copied
  // fixture would append to the original's list, hence the deleted copy operations.
  job.inputs_tail = &job.inputs;
}

link_fixture::~link_fixture() {
  // The link table frees the heap contents of ".dynamic".
  elf_i386_free_link_table(job.symbols);
  // The table goes first because the holder of its linker-made sections can be one of these
  // inputs.
  for (zob *z : inputs) zob_close(z);
  if (output != nullptr) zob_close(output);
}

zob *link_fixture::add_file(const std::string &path) {
  zob *z = elftest::open_object_file(path, "elf32-i386");
  if (z == nullptr) return nullptr;
  inputs.push_back(z);
  *job.inputs_tail = z;
  // The tail moves on to the new input's link field, which keeps the job's list in the order of
  // adding.
  job.inputs_tail = &z->next_link_input;
  enter_globals(*this, z, false);
  return z;
}

zob *link_fixture::add_linked(const std::string &path) {
  zob *z = elftest::open_object_file(path, "elf32-i386");
  if (z == nullptr) return nullptr;
  inputs.push_back(z);
  *job.inputs_tail = z;
  job.inputs_tail = &z->next_link_input;
  // On failure the input stays in `inputs', so the destructor still closes it.
  return elf_link_add_object_symbols(z, &job) ? z : nullptr;
}

zob *link_fixture::add_bytes(const std::string &bytes, bool shared_library) {
  zob *z = elftest::open_object(dir, bytes, "elf32-i386");
  if (z == nullptr) return nullptr;
  // The built bytes are an ordinary relocatable object, so the flag alone makes the input count as
  // a shared library.
  if (shared_library) z->flags |= DYNAMIC;
  inputs.push_back(z);
  *job.inputs_tail = z;
  job.inputs_tail = &z->next_link_input;
  enter_globals(*this, z, shared_library);
  return z;
}

zob *link_fixture::add(const object_spec &spec, bool shared_library) {
  return add_bytes(build_object(spec), shared_library);
}

// A section that is missing or has no relocations counts as success. False means the relocations
// could not be read or the hook refused them.
bool link_fixture::scan(zob *input, const char *name) {
  zob_section *s = zob_section_by_name(input, name);
  if (s == nullptr || s->reloc_count == 0) return true;
  zob_elf_reloc_entry *relocs = _zob_elf_fetch_section_relocs(input, s, nullptr, nullptr, true);
  if (relocs == nullptr) return false;
  return elf_i386_scan_relocs(input, &job, s, relocs);
}

// Gives back the references counted by scan, so it belongs after a scan of the same section. It
// treats missing or empty sections the same way.
bool link_fixture::sweep(zob *input, const char *name) {
  zob_section *s = zob_section_by_name(input, name);
  if (s == nullptr || s->reloc_count == 0) return true;
  zob_elf_reloc_entry *relocs = _zob_elf_fetch_section_relocs(input, s, nullptr, nullptr, true);
  if (relocs == nullptr) return false;
  return elf_i386_gc_sweep_hook(input, &job, s, relocs);
}

// The first input added is handed to the library, so at least one add must come before; with none
// it returns false.
bool link_fixture::make_dynamic() {
  if (inputs.empty()) return false;
  return _zob_elf_make_dynamic_sections(inputs.front(), &job);
}

// Presizing must come first, and its failure ends the step before the dynamic sections are sized.
// Scans and sweeps have to be done by then, as sizing works from their counts.
bool link_fixture::size() {
  if (!elf_i386_presize_sections(output, &job)) return false;
  return elf_i386_size_dynamic_sections(output, &job);
}

elf_i386_link_entry *link_fixture::entry(const char *name) {
  zob_link_symbol *e = zob_link_symbol_find(&table->base.base, name, false, false, false);
  return e != nullptr ? elf_i386_entry(e) : nullptr;
}

// Gives null while no holder exists, so a test can check that a section was not made without first
// asking for the holder.
zob_section *link_fixture::made(const char *name) {
  zob *holder = table->base.dynamic_holder;
  return holder != nullptr ? zob_linker_section_by_name(holder, name) : nullptr;
}

bool link_fixture::message_has(const std::string &text) const { return messages.contains(text); }

// The first four have binding 0 and so are locals; the fuzzers file a symbol under locals or
// globals by that high nibble.
const uint8_t fuzz_symbol_infos[10] = {LOCAL_OBJECT, LOCAL_TLS,  LOCAL_IFUNC,   0x03,
                                       GLOBAL_FUNC,  GLOBAL_OBJECT, GLOBAL_TLS, GLOBAL_IFUNC,
                                       GLOBAL_NOTYPE, WEAK_NOTYPE};

// The placement result is dropped and true returned, so one refused symbol doesn't end the walk.
bool place_each_dynamic_symbol(zob_link_symbol *entry, void *job) {
  if (entry->kind != ZOB_LSYM_INDIRECT)
    elf_i386_place_dynamic_symbol(static_cast<zob_link_job *>(job), entry);
  return true;
}

}  // namespace i386test
