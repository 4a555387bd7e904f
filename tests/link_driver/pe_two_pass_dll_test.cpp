// A DLL made in two passes: a link that writes a base file, impforge
// turning it into the base relocations of a second export file, and the
// final link with that file, named first or last.  Adding the relocations
// must move nothing: each section's base relocations are the addresses the
// final layout itself relocates (its own base file), none in a gap or in
// the relocations' own section.  The C++ objects bring exception tables,
// frame entries and a static constructor, sections outside the fixed list.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tests/link_driver/pe_link_run.h"
#include "zob/zob.h"

using pe_link_run::link;
using testsupport::run_result;
using testsupport::scratch_dir;

namespace {

const char app_source[] =
    "struct S { S(); int v; };\nS::S() : v(7) {}\nstatic S s;\n"
    "int *table[] = {&s.v, &s.v};\n"
    "__declspec(dllexport) int app_value() { return s.v + *table[1]; }\n";
const char lib_source[] =
    "int thrower(int x) { if (x) throw x; return 0; }\n"
    "__declspec(dllexport) int lib_catch(int x) {\n"
    "  try { return thrower(x); } catch (int e) { return e; }\n}\n";
// What the runtime would bring: the entry and the exception support.
const char stubs_source[] =
    ".text\n"
    ".globl _DllMainCRTStartup@12, ___cxa_allocate_exception, ___cxa_throw\n"
    ".globl ___cxa_begin_catch, ___cxa_end_catch, ___gxx_personality_v0, __Unwind_Resume\n"
    "_DllMainCRTStartup@12: movl $1, %eax\n  ret $12\n"
    "___cxa_allocate_exception:\n___cxa_throw:\n___cxa_begin_catch:\n___cxa_end_catch:\n"
    "___gxx_personality_v0:\n__Unwind_Resume:\n  ret\n"
    ".data\n.globl __ZTIi\n__ZTIi: .long 0, 0\n";

run_result impforge(const scratch_dir &dir, const std::vector<std::string> &args) {
  testsupport::run_options options;
  options.cwd = dir.path();
  std::vector<std::string> all{"--kasm", dir.file("kasm-i386")};
  all.insert(all.end(), args.begin(), args.end());
  return testsupport::run_program("impforge", all, options);
}

struct image_section {
  std::string name;
  uint64_t start, end;  // image-relative
};

std::vector<image_section> sections_of(zob *z, uint64_t base) {
  std::vector<image_section> out;
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    out.push_back({s->name, s->vma - base, s->vma - base + s->size});
  return out;
}

// The section each address lies in ("gap" for none), with the addresses.
std::map<std::string, std::set<uint64_t>> by_section(const std::vector<image_section> &sections,
                                                     const std::vector<uint64_t> &rvas) {
  std::map<std::string, std::set<uint64_t>> out;
  for (uint64_t rva : rvas) {
    std::string where = "gap";
    for (const image_section &s : sections)
      if (rva >= s.start && rva + 4 <= s.end) where = s.name;
    out[where].insert(rva);
  }
  return out;
}

// The 32-bit entries of the image's base relocation blocks.
std::vector<uint64_t> base_relocations(zob *z) {
  std::vector<uint64_t> out;
  zob_section *reloc = zob_section_by_name(z, ".reloc");
  uint8_t *bytes = nullptr;
  if (reloc == nullptr || !zob_get_full_section_contents(z, reloc, &bytes)) {
    ADD_FAILURE() << "no .reloc contents";
    return out;
  }
  auto u32 = [&](uint64_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
  };
  for (uint64_t at = 0; at + 8 <= reloc->size;) {
    uint32_t page = u32(at), size = u32(at + 4);
    if (size < 8 || at + size > reloc->size) break;
    for (uint64_t e = at + 8; e + 2 <= at + size; e += 2) {
      unsigned entry = bytes[e] | bytes[e + 1] << 8;
      if (entry >> 12 == 3) out.push_back(page + (entry & 0xfff));
    }
    at += size;
  }
  free(bytes);
  return out;
}

std::vector<uint64_t> base_file(const std::string &path) {
  std::string bytes = testsupport::read_file(path);
  std::vector<uint64_t> out(bytes.size() / 8);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 8);
  return out;
}

TEST(PeTwoPassDll, AddedBaseRelocationsMoveNothing) {
  scratch_dir dir;
  for (const char *name : {"app.cpp", "lib.cpp"})
    testsupport::compile(dir, testsupport::target::mingw_i386, name,
                         std::string(name) == "app.cpp" ? app_source : lib_source,
                         {"-O0", "-fexceptions", "-xc++"},
                         std::string(name).substr(0, 3) + ".o");
  testsupport::compile(dir, testsupport::target::mingw_i386, "stubs.s", stubs_source, {},
                       "stubs.o");
  dir.write("kasm-i386", "#!/bin/sh\nexec clang --target=i686-w64-mingw32 -fintegrated-as -c \"$@\"\n");
  std::filesystem::permissions(dir.file("kasm-i386"), std::filesystem::perms::owner_all);

  for (bool export_first : {true, false}) {
    auto inputs = [&](const std::string &exports) {
      std::vector<std::string> in{"app.o", "lib.o", "stubs.o"};
      in.insert(export_first ? in.begin() : in.end(), exports);
      return in;
    };
    auto dll = [&](const std::vector<std::string> &head, const std::string &exports) {
      std::vector<std::string> args{"--dll", "-e", "DllMainCRTStartup@12"};
      args.insert(args.end(), head.begin(), head.end());
      for (const std::string &in : inputs(exports)) args.push_back(in);
      return link(args, dir);
    };
    std::string context = export_first ? "export file first" : "export file last";
    ASSERT_EQ(impforge(dir, {"-D", "x.dll", "-e", "x.exp", "app.o", "lib.o"}).status, 0);
    run_result r = dll({"--base-file", "x.base", "-o", "x1.dll"}, "x.exp");
    ASSERT_EQ(r.status, 0) << context << r.err;
    ASSERT_EQ(impforge(dir, {"-D", "x.dll", "-b", "x.base", "-e", "x2.exp", "app.o", "lib.o"})
                  .status,
              0);
    r = dll({"--base-file", "final.base", "-o", "x.dll"}, "x2.exp");
    ASSERT_EQ(r.status, 0) << context << r.err;

    zob *z = zob_open_read(dir.file("x.dll").c_str(), nullptr);
    ASSERT_NE(z, nullptr);
    ASSERT_TRUE(zob_recognize(z, zob_format_object));
    uint64_t base = 0x10000000;
    std::vector<image_section> sections = sections_of(z, base);
    auto listed = by_section(sections, base_relocations(z));
    auto wanted = by_section(sections, base_file(dir.file("final.base")));
    zob_close(z);
    EXPECT_EQ(listed, wanted) << context;
    EXPECT_EQ(listed.count("gap"), 0u) << context;
    EXPECT_EQ(listed.count(".reloc"), 0u) << context;
    for (const char *name : {".text", ".data", ".ctors", ".eh_fram"})
      EXPECT_EQ(listed.count(name), 1u) << context << " " << name;
  }
}

}  // namespace
