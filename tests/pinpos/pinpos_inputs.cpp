/*
 * Builds small i386 programs from fixed C sources and runs the tool under test on them. Sources
 * are compiled to an object and then linked at a fixed text address, so tests can name addresses
 * and lines outright. A failed compilation is passed on as an empty path, which callers check
 * before use. Two further helpers read a built file through the zob library, opening and closing
 * it within the call.
 */
#include "pinpos_inputs.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "zob/zob.h"

namespace pinpos_inputs {

using testsupport::scratch_dir;

const char *const five_line_source =
    "int g;\n"
    "int f(void) {\n"
    "  g = 1;\n"
    "  return g;\n"
    "}\n";

namespace {

constexpr const char *inlining_source =
    "static inline __attribute__((always_inline)) int square(int x) {\n"
    "  return x * x;\n"
    "}\n"
    "int outer(int v) {\n"
    "  return square(v) + 1;\n"
    "}\n";

// The fixed section start makes the first byte of code 0x10000, the address that the tests ask
// about.
std::string build(const scratch_dir &dir, const char *source_name, const char *source,
                  const char *optimisation, const char *entry, const char *out) {
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, source_name,
                                            source, {"-gdwarf-4", optimisation});
  if (object.empty()) return "";
  return testsupport::link_elf(dir, out,
                               {"-nostdlib", "-static", "-e", entry,
                                "--section-start=.text=0x10000", object});
}

}  // namespace

std::string five_line_program(const scratch_dir &dir) {
  return build(dir, "p.c", five_line_source, "-O0", "f", "p.exe");
}

std::string inlining_program(const scratch_dir &dir) {
  return build(dir, "in.c", inlining_source, "-O2", "outer", "in.exe");
}

uint64_t section_size(const std::string &path, const char *name) {
  uint64_t size = 0;
  zob *z = zob_open_read(path.c_str(), nullptr);
  if (z == nullptr) return 0;
  // Recognition must succeed before the sections are looked up; a file that is not an object gives
  // 0, like a missing section.
  if (zob_recognize(z, zob_format_object)) {
    zob_section *section = zob_section_by_name(z, name);
    if (section != nullptr) size = section->size;
  }
  zob_close(z);
  return size;
}

std::map<std::string, std::string> symbol_addresses(const std::string &path) {
  std::map<std::string, std::string> addresses;
  zob *z = zob_open_read(path.c_str(), nullptr);
  if (z == nullptr) return addresses;
  int64_t size = zob_recognize(z, zob_format_object) ? z->target->symbol_table_size(z) : 0;
  if (size > 0) {
    // The library reports the table's size in bytes. The extra slot keeps the array from being
    // empty.
    std::vector<zob_symbol *> symbols(static_cast<size_t>(size) / sizeof(zob_symbol *) + 1);
    int64_t count = z->target->fill_symbol_table(z, symbols.data());
    // A negative count means that the read failed; the loop then does not run and the map stays
    // empty.
    for (int64_t i = 0; i < count; i++) {
      const zob_symbol *s = symbols[i];
      if (s->name == nullptr || s->section == nullptr) continue;
      char text[32];
      // Symbol values are relative to their section: value 0x10 in a section at 0x10000 gives
      // 0x10010. When a name occurs twice, the later symbol wins.
      snprintf(text, sizeof text, "0x%" PRIx64, s->value + s->section->vma);
      addresses[s->name] = text;
    }
  }
  zob_close(z);
  return addresses;
}

const std::string &program_path() {
  // The path is looked up on the first call only, and the returned reference stays valid for later
  // ones.
  static const std::string path = testsupport::program("pinpos");
  return path;
}

testsupport::run_result pinpos(const scratch_dir &dir, const std::vector<std::string> &args,
                               const std::string &input) {
  testsupport::run_options options;
  options.cwd = dir.path();
  options.input = input;
  options.unset_env = {"WOXTARGET"};
  return testsupport::run_program("pinpos", args, options);
}

std::string address_lines(uint64_t first, unsigned count) {
  std::string lines;
  char text[32];
  for (unsigned i = 0; i < count; i++) {
    snprintf(text, sizeof text, "0x%" PRIx64 "\n", first + i);
    lines += text;
  }
  return lines;
}

}  // namespace pinpos_inputs
