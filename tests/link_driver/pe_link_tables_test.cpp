// The symbol, string and line-number tables the PE side of the link writes:
// weak externals of class 127, what the strip and discard modes keep, the
// string table's presence, equal tags of two files and the line entries of
// a dropped function.  Inputs are byte-built or clang objects; the strip
// and discard modes are set on a link run in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/link_driver/link_front.h"
#include "tests/link_driver/pe_link_run.h"
#include "tests/zob_coff/fixture.h"
#include "zob/zob_link.h"

using pecoff::aux_function;
using pecoff::aux_section;
using pecoff::crafted_object;
using testsupport::compile;
using testsupport::read_file;
using testsupport::scratch_dir;
using testsupport::target;

namespace {

using pe_link_run::link;
using pe_link_run::ostrel;

uint32_t le(const std::string &b, size_t at, int width) { return testsupport::read_le(b, at, width); }

// One entry of a written COFF object's symbol table.
struct entry {
  std::string name;
  uint32_t value;
  int16_t section;
  uint16_t type;
  uint8_t storage_class;
  uint8_t aux_count;
  size_t at;  // file offset of the entry
};

struct coff_tables {
  std::string bytes;
  uint32_t symbols_at, count;
  size_t strings_at() const { return symbols_at + 18u * count; }
  std::vector<entry> entries;  // indexed by table index; aux slots stay empty

  explicit coff_tables(const std::string &path) : bytes(read_file(path)) {
    symbols_at = le(bytes, 8, 4);
    count = le(bytes, 12, 4);
    entries.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      size_t at = symbols_at + 18u * i;
      entry e{};
      if (le(bytes, at, 4) == 0)
        e.name = bytes.c_str() + strings_at() + le(bytes, at + 4, 4);
      else
        e.name = std::string(bytes.c_str() + at, strnlen(bytes.c_str() + at, 8));
      e.value = le(bytes, at + 8, 4);
      e.section = static_cast<int16_t>(le(bytes, at + 12, 2));
      e.type = static_cast<uint16_t>(le(bytes, at + 14, 2));
      e.storage_class = static_cast<uint8_t>(bytes[at + 16]);
      e.aux_count = static_cast<uint8_t>(bytes[at + 17]);
      e.at = at;
      entries[i] = e;
      i += e.aux_count;
    }
  }
  int index_of(const std::string &name) const {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].at != 0 && entries[i].name == name) return static_cast<int>(i);
    return -1;
  }
  int named(const std::string &name) const {
    int n = 0;
    for (const entry &e : entries) n += e.at != 0 && e.name == name;
    return n;
  }
  // The first section header's line entries: (symbol index or address, line).
  std::vector<std::pair<uint32_t, uint32_t>> lines(size_t header = 20) const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    uint32_t at = le(bytes, header + 28, 4);
    for (uint32_t k = 0; k < le(bytes, header + 34, 2); ++k)
      out.push_back({le(bytes, at + 6 * k, 4), le(bytes, at + 6 * k + 4, 2)});
    return out;
  }
};

std::string sym(const char *name, uint32_t value, int16_t section, uint16_t type, uint8_t cls,
                uint8_t aux = 0) {
  return crafted_object::symbol(name, value, section, type, cls, aux);
}

std::string write(const scratch_dir &dir, const char *name, const crafted_object &o) {
  return dir.write(name, o.bytes());
}

bool link_in_process(const scratch_dir &dir, link_options o, const std::vector<std::string> &inputs,
                     std::string *error) {
  o.output = dir.file(o.output);
  for (const std::string &in : inputs) o.inputs.push_back(dir.file(in));
  return link_run(o, error);
}

TEST(PeLinkTables, WeakExternalIsExternalInAnImageAndKeptInRelocatableOutput) {
  scratch_dir dir;
  crafted_object o;
  o.symbols = {sym("_start", 0, 1, 0x20, 2), sym("_wk", 4, 1, 0, 127)};
  write(dir, "w.obj", o);
  struct row {
    std::vector<std::string> args;
    const char *output;
    int storage_class;
  };
  for (const row &r : {row{{"-o", "w.exe", "w.obj"}, "w.exe", 2},
                       row{{"-r", "-o", "wr.obj", "w.obj"}, "wr.obj", 127}}) {
    testsupport::run_result run = link(r.args, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string t = ostrel({"-t", r.output}, dir);
    EXPECT_TRUE(std::regex_search(
        t, std::regex("\\(scl +" + std::to_string(r.storage_class) + "\\)[^\\n]*_wk\\n")))
        << t;
  }
}

TEST(PeLinkTables, StripAllKeepsWhatRelocationsNeed) {
  scratch_dir dir;
  compile(dir, target::mingw_i386, "s.s",
          "  .text\n  .globl _start\n_start:\n  call _ext\n  movl $.Lword, %eax\n"
          "  .globl _unused\n_unused:\n  ret\n  .data\n.Lword:\n  .long 1\n");
  link_options o;
  o.output = "sr.obj";
  o.relocatable = true;
  o.target = "pe-i386";
  o.strip = ZOB_STRIP_ALL;
  std::string error;
  ASSERT_TRUE(link_in_process(dir, o, {"s.obj"}, &error)) << error;
  coff_tables t(dir.file("sr.obj"));
  EXPECT_EQ(t.named("_start"), 0);
  EXPECT_EQ(t.named("_unused"), 0);
  ASSERT_EQ(t.named("_ext"), 1);
  ASSERT_EQ(t.named(".Lword"), 1);
  EXPECT_EQ(t.named(".text"), 0);
  // Each relocation of ".text" still names its own symbol.
  size_t text = pecoff::section_header_at(t.bytes, 0, ".text");
  uint32_t relocs = le(t.bytes, text + 24, 4);
  ASSERT_EQ(le(t.bytes, text + 32, 2), 2u);
  std::vector<std::string> named;
  for (int k = 0; k < 2; ++k) named.push_back(t.entries[le(t.bytes, relocs + 10 * k + 4, 4)].name);
  EXPECT_EQ(named, (std::vector<std::string>{"_ext", ".Lword"}));
}

TEST(PeLinkTables, NoSymbolsAndNoLongNamesGiveNoStringTable) {
  scratch_dir dir;
  write(dir, "e.obj", crafted_object{});
  for (const char *mode : {"-r", "--dll"}) {
    testsupport::run_result r = link({mode, "-o", "e.out", "e.obj"}, dir);
    ASSERT_EQ(r.status, 0) << mode << ": " << r.err;
    std::string b = read_file(dir.file("e.out"));
    size_t header = std::string(mode) == "-r" ? 0 : le(b, 0x3c, 4) + 4;
    EXPECT_EQ(le(b, header + 12, 4), 0u) << mode;
    // The file ends with the last section's data: no length word follows.
    size_t sections = header + 20 + le(b, header + 16, 2);
    size_t end = 0;
    for (uint32_t i = 0; i < le(b, header + 2, 2); ++i) {
      size_t h = sections + 40 * i;
      end = std::max<size_t>(end, le(b, h + 20, 4) + le(b, h + 16, 4));
    }
    EXPECT_EQ(b.size(), end) << mode;
  }
}

TEST(PeLinkTables, EqualTagsOfTwoFilesAreWrittenOnce) {
  scratch_dir dir;
  // A section symbol, then struct s { int a, b; } and a static variable of it.
  for (const char *name : {"_v1", "_v2"}) {
    crafted_object o;
    o.symbols = {sym(".text", 0, 1, 0, 3, 1), aux_section(32, 0, 0, 0),
                 // The tag's end index: the entry after ".eos" and its aux entry.
                 sym("_s", 0, -2, 8, 10, 1), aux_function(0, 0, 0, 8),
                 sym("a", 0, -1, 4, 8), sym("b", 4, -1, 4, 8),
                 sym(".eos", 8, -1, 0, 102, 1), aux_function(0, 8, 0, 0),
                 sym(name, 0, 1, 8, 3, 1), aux_function(2, 8, 0, 0)};
    write(dir, (std::string(name + 1) + ".obj").c_str(), o);
  }
  testsupport::run_result r = link({"-r", "-o", "t.obj", "v1.obj", "v2.obj"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  coff_tables t(dir.file("t.obj"));
  ASSERT_EQ(t.named("_s"), 1);
  EXPECT_EQ(t.named("a"), 1);
  EXPECT_EQ(t.named(".eos"), 1);
  int tag = t.index_of("_s");
  for (const char *name : {"_v1", "_v2"}) {
    int v = t.index_of(name);
    ASSERT_GE(v, 0) << name;
    ASSERT_EQ(t.entries[v].aux_count, 1) << name;
    EXPECT_EQ(le(t.bytes, t.entries[v].at + 18, 4), static_cast<uint32_t>(tag)) << name;
  }
  // The kept tag's end index follows the moved entries: the first variable.
  EXPECT_EQ(le(t.bytes, t.entries[tag].at + 18 + 12, 4), static_cast<uint32_t>(t.index_of("_v1")));
}

TEST(PeLinkTables, LineEntriesOfADroppedFunctionGoUpToTheNextWrittenOne) {
  scratch_dir dir;
  crafted_object o;
  // _h and _g are global functions, _f a static one that discarding locals drops.
  o.symbols = {sym("_h", 0, 1, 0x20, 2, 1), aux_function(0, 4, 0, 0),
               sym("_f", 4, 1, 0x20, 3, 1), aux_function(0, 4, 0, 0),
               sym("_g", 8, 1, 0x20, 2, 1), aux_function(0, 4, 0, 0)};
  o.lines = crafted_object::line(0, 0) + crafted_object::line(1, 2) +
            crafted_object::line(2, 0) + crafted_object::line(5, 7) + crafted_object::line(6, 8) +
            crafted_object::line(4, 0) + crafted_object::line(9, 4);
  write(dir, "l.obj", o);
  link_options options;
  options.output = "lr.obj";
  options.relocatable = true;
  options.target = "pe-i386";
  options.discard = ZOB_DISCARD_ALL;
  std::string error;
  ASSERT_TRUE(link_in_process(dir, options, {"l.obj"}, &error)) << error;
  coff_tables t(dir.file("lr.obj"));
  EXPECT_EQ(t.named("_f"), 0);
  ASSERT_TRUE(t.index_of("_h") >= 0 && t.index_of("_g") >= 0);
  auto h = static_cast<uint32_t>(t.index_of("_h")), g = static_cast<uint32_t>(t.index_of("_g"));
  using line = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(t.lines(), (std::vector<line>{{h, 0}, {1, 2}, {g, 0}, {9, 4}}));
  // Each function's aux entry points at its own first line entry.
  uint32_t lines_at = le(t.bytes, 20 + 28, 4);
  EXPECT_EQ(le(t.bytes, t.entries[h].at + 18 + 8, 4), lines_at);
  EXPECT_EQ(le(t.bytes, t.entries[g].at + 18 + 8, 4), lines_at + 2 * 6);
}

}  // namespace
