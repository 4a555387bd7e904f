/*
 * Compiles sources to i386 objects, links them through the driver and gives tests several ways to
 * look at the result: running it, parsing hdrscope text or reading it through the library.
 * Compiling, linking and running share one scratch folder, so a test names its files without
 * paths. The status of a link or a run comes back in the result for the test to check, while an
 * output that cannot be read adds a test failure.
 */
#include "tests/zob_elf_final_link/final_link_fixture.h"

#include <sys/stat.h>

#include <sstream>

#include "zob/zob.h"

namespace finallink {

const char *const libc_path = "/lib32/libc.so.6";
const char *const loader_path = "/lib32/ld-linux.so.2";

bool can_run_32bit() {
  struct stat st;
  return stat(loader_path, &st) == 0 && stat(libc_path, &st) == 0;
}

testsupport::run_result run_here(const testsupport::scratch_dir &dir, const std::string &name) {
  testsupport::run_options options;
  options.cwd = dir.path();
  // Lets the loader find shared objects that the test linked into the scratch folder.
  options.env["LD_LIBRARY_PATH"] = dir.path();
  return testsupport::run({dir.file(name)}, options);
}

std::string hdrscope(const std::vector<std::string> &args) {
  return testsupport::run_program("hdrscope", args).out;
}

std::vector<std::string> dynamic_tag_order(const std::string &path) {
  std::vector<std::string> tags;
  std::istringstream in(hdrscope({"-d", path}));
  for (std::string line; std::getline(in, line);) {
    // An entry such as ` 0x00000001 (NEEDED) ...` gives NEEDED; headings lack the leading tag
    // number.
    size_t open = line.find('('), close = line.find(')');
    if (line.find(" 0x") != 0 || open == std::string::npos || close == std::string::npos) continue;
    tags.push_back(line.substr(open + 1, close - open - 1));
  }
  return tags;
}

std::string object(const testsupport::scratch_dir &dir, const std::string &name,
                   const std::string &source, const std::vector<std::string> &flags) {
  std::vector<std::string> all = flags;
  // Keeps the assembler from marking GOT loads as relaxable, so it emits R_386_GOT32 and not
  // R_386_GOT32X.
  all.push_back("-Wa,-mrelax-relocations=no");
  std::string object_name = name.substr(0, name.rfind('.')) + ".o";
  return testsupport::compile(dir, testsupport::target::elf_i386, name, source, all, object_name);
}

testsupport::run_result link(const testsupport::scratch_dir &dir,
                             const std::vector<std::string> &args) {
  std::vector<std::string> argv{LINK_DRIVER_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::run_options options;
  options.cwd = dir.path();
  return testsupport::run(argv, options);
}

opened_output::opened_output(const std::string &path) {
  z = zob_open_read(path.c_str(), nullptr);
  if (z == nullptr || !zob_recognize(z, zob_format_object)) {
    ADD_FAILURE() << "cannot read " << path;
    return;
  }
  zob_elf_file_info *info = zob_elf_info(z);
  const zob_elf_section_header &symtab = info->symtab_hdr;
  // A zero entry size counts as no symbols, which avoids a division by zero.
  uint64_t count = symtab.sh_entsize == 0 ? 0 : symtab.sh_size / symtab.sh_entsize;
  // sh_info is the index of the first symbol that is not local.
  first_global = symtab.sh_info;
  if (count == 0) return;
  zob_elf_symbol_entry *entries = zob_elf_get_elf_syms(z, &symtab, count, 0, nullptr, nullptr,
                                                       nullptr);
  if (entries == nullptr) {
    ADD_FAILURE() << "no symbols in " << path;
    return;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const char *name = zob_elf_string_at(z, symtab.sh_link, static_cast<uint32_t>(entries[i].st_name));
    symbols.push_back({name != nullptr ? name : "", entries[i].st_value, entries[i].st_info,
                       entries[i].st_shndx});
  }
  free(entries);
}

opened_output::~opened_output() {
  if (z != nullptr) zob_close(z);
}

std::string opened_output::section_bytes(const char *name) {
  zob_section *s = z != nullptr ? zob_section_by_name(z, name) : nullptr;
  // A missing section and an unreadable one both give an empty string, so a test must check the
  // size before it indexes.
  if (s == nullptr) return "";
  std::string bytes(s->size, '\0');
  if (!zob_section_get_contents(z, s, bytes.data(), 0, s->size)) return "";
  return bytes;
}

}  // namespace finallink
