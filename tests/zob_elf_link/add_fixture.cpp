// The add-symbols suites' link: one target copy, an ELF table, hooks that
// keep what they are told.
#include "tests/zob_elf_link/add_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "zob/elf/link/elf_dynamic_sections.h"

namespace addtest {

namespace {

// Put into the fixture's own back end, so that making the dynamic sections also makes the PLT
// sections.
bool plt_hook(zob *holder, zob_link_job *job) { return _zob_elf_make_plt_sections(holder, job); }

const char *name_of(zob *z) { return z != nullptr && z->filename != nullptr ? z->filename : "?"; }

// The message printer's conversions this suite meets: %P, %B, %d, %s.
void print_error(zob_link_job *, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out;
  for (const char *p = format; *p != '\0'; ++p) {
    // A `%' that ends the format is copied as it is, since no conversion letter follows it.
    if (*p != '%' || p[1] == '\0') {
      out += *p;
      continue;
    }
    char c = *++p;
    // %P takes no argument. An unlisted letter is copied and takes none either, so a new
    // conversion with an argument must be added here, or the arguments after it are read out of
    // step.
    if (c == 'P') out += "link_driver";
    else if (c == 'B') out += name_of(va_arg(ap, zob *));
    else if (c == 'd') out += std::to_string(va_arg(ap, int));
    else if (c == 's') out += va_arg(ap, const char *);
    else out += c;
  }
  va_end(ap);
  hook_messages().push_back(out);
}

// Returning true lets the link go on, so a test can look at both the message and the resulting
// table.
bool duplicate_common(zob_link_job *, zob_link_symbol *symbol, zob *z, zob_link_symbol_kind kind,
                      uint64_t size) {
  hook_messages().push_back("duplicate common " + std::string(symbol->root.string) + " in " +
                            name_of(z) + " kind " + std::to_string(kind) + " size " +
                            std::to_string(size));
  return true;
}

// Members are opened while the archive is being added, too late for link_fixture::add to see their
// sections. The already-linked step is therefore run here, section by section.
bool member_added(zob_link_job *job, zob *member, const char *name, zob **) {
  hook_messages().push_back(std::string("member ") + name_of(member) + " for " + name);
  for (zob_section *s = member->sections; s != nullptr; s = s->next)
    member->target->section_already_linked(member, s, job);
  return true;
}

bool note_definition(zob_link_job *, zob_link_symbol *symbol, zob *z, zob_section *, uint64_t) {
  hook_messages().push_back("multiple definition of " + std::string(symbol->root.string) + " in " +
                            name_of(z));
  return true;
}

// A copy of the path that lasts until the program ends. The vector holds pointers to the copies,
// so its growth doesn't move the names handed out earlier.
const char *kept(const std::string &path) {
  static std::vector<std::unique_ptr<char, decltype(&free)>> names;
  names.emplace_back(strdup(path.c_str()), &free);
  return names.back().get();
}

}  // namespace

// One list shared by the fixtures of the program. The constructor of link_fixture empties it, so a
// test with two fixtures must check the first one's messages before making the second.
std::vector<std::string> &hook_messages() {
  static std::vector<std::string> messages;
  return messages;
}

link_fixture::link_fixture() {
  hook_messages().clear();
  target = zob_elf32_i386_vec;
  // The back end is copied as well as the target, so a test can change a hook or machine code
  // without touching the library's tables. The copy of the target must then point at this copy, or
  // the changes would have no effect.
  backend = *zob_elf_backend(&zob_elf32_i386_vec);
  backend.make_dynamic_sections_hook = plt_hook;
  target.backend_data = &backend;
  hooks.print_error = print_error;
  hooks.duplicate_common = duplicate_common;
  hooks.member_added = member_added;
  hooks.duplicate_definition = note_definition;
  elftest::image im;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\xc3"});
  im.build();
  output = elftest::open_object(dir, im.bytes, "elf32-i386");
  if (output != nullptr) output->target = &target;
  table = _zob_elf_link_table_new(output);
  job.symbols = table;
  job.output = output;
  job.hooks = &hooks;
  job.executable = true;
  // An empty input list: the tail points at the head, where the first input would be stored.
  job.inputs_tail = &job.inputs;
}

link_fixture::~link_fixture() {
  _zob_elf_link_table_destroy(table);
  // The table goes first, while the inputs its entries refer to are still open; the inputs follow,
  // last opened first.
  for (auto it = opened.rbegin(); it != opened.rend(); ++it) zob_close(*it);
  if (output != nullptr) zob_close(output);
}

zob *link_fixture::open(const std::string &path) {
  zob *z = elftest::open_object_file(path, "elf32-i386");
  if (z == nullptr) return nullptr;
  z->target = &target;
  opened.push_back(z);
  return z;
}

zob *link_fixture::open_archive(const std::string &path) {
  zob *z = zob_open_read(kept(path), "elf32-i386");
  if (z == nullptr) return nullptr;
  // Recorded before the format is known, so the destructor also closes a descriptor that turns out
  // not to be an archive.
  opened.push_back(z);
  if (!zob_recognize(z, zob_format_archive)) return nullptr;
  z->target = &target;
  return z;
}

bool link_fixture::add(zob *input) {
  // An archive has no sections of its own to run through; its members get this step in
  // member_added.
  if (input->format == zob_format_object)
    for (zob_section *s = input->sections; s != nullptr; s = s->next)
      input->target->section_already_linked(input, s, &job);
  return input->target->link_add_symbols(input, &job);
}

zob_elf_link_entry *link_fixture::entry(const char *name, bool follow) {
  // The lookup creates nothing, so asking for an absent name leaves the table as it was.
  return zob_elf_entry(zob_link_symbol_find(table, name, false, false, follow));
}

std::string link_fixture::compile(const std::string &name, const std::string &source,
                                  std::vector<std::string> flags) {
  bool pic = false;
  for (const std::string &flag : flags) pic |= flag == "-fPIC";
  // The code is position-dependent unless a test asks otherwise, whatever the compiler's default.
  // The object takes the source's stem, "a.c" giving "a.o", so sources in one fixture need
  // different stems.
  if (!pic) flags.push_back("-fno-pic");
  return testsupport::compile(dir, testsupport::target::elf_i386, name, source, flags,
                              name.substr(0, name.rfind('.')) + ".o");
}

std::string link_fixture::link(const std::string &name, const std::vector<std::string> &args) {
  return testsupport::link_elf(dir, name, args);
}

std::string patched(const testsupport::scratch_dir &dir, const std::string &path,
                    const std::string &name, uint32_t offset, const std::string &bytes) {
  std::string data = testsupport::read_file(path);
  EXPECT_LE(offset + bytes.size(), data.size());
  // The bytes are replaced in place, so the file keeps its length and its other offsets hold. A
  // range past the end fails the test and the copy is written unchanged.
  if (offset + bytes.size() <= data.size()) data.replace(offset, bytes.size(), bytes);
  std::string out = dir.file(name);
  testsupport::write_file(out, data);
  return out;
}

found_section section_of_type(const std::string &bytes, uint32_t type) {
  found_section f;
  // 52 is the size of a 32-bit ELF header; e_shoff is at 32 and e_shnum at 48, and a section
  // header takes 40 bytes. If nothing matches, the result stays all zero, so callers test `size'
  // first.
  if (bytes.size() < 52) return f;
  uint32_t shoff = testsupport::read_le(bytes, 32, 4);
  uint32_t count = testsupport::read_le(bytes, 48, 2);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t h = shoff + i * 40;
    if (h + 40 > bytes.size()) break;
    if (testsupport::read_le(bytes, h + 4, 4) != type) continue;
    f.header = h;
    f.offset = testsupport::read_le(bytes, h + 16, 4);
    f.size = testsupport::read_le(bytes, h + 20, 4);
    f.link = testsupport::read_le(bytes, h + 24, 4);
    return f;
  }
  return f;
}

}  // namespace addtest
