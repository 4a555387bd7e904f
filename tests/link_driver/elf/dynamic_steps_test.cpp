// The test link driver's dynamic steps on clang objects and ld.lld shared
// objects: planning, `.interp` replacement, and the sizes of the hash
// sections and version sections.
#include <gtest/gtest.h>

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tests/link_driver/elf/link_front.h"
#include "zob/elf/elf_backend.h"
#include "zob/elf/link/elf_dynamic_plan.h"

namespace {

using testsupport::run;
using testsupport::run_result;
using testsupport::scratch_dir;

// Links small i386 objects and checks the dynamic sections while they are still in memory. Most
// tests parse driver arguments into link_options, install an after_sizing hook and call link_run;
// the hook finds a section with made, reads its fields little-endian, and turns string offsets
// into text with dynstr_at. The first test runs the driver as a process instead, because it
// expects a failed link and its message. Hooks that find a needed section missing return 1 before
// touching its bytes, and otherwise 0.
uint32_t u32(const uint8_t *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Linker-made sections are looked up on the table's dynamic_holder, not on the output. A job
// without a table or holder gives null, the same answer as an absent section.
zob_section *made(zob_link_job &job, const char *name) {
  zob_elf_link_table *table = zob_elf_job_table(&job);
  return table != nullptr && table->dynamic_holder != nullptr
             ? zob_linker_section_by_name(table->dynamic_holder, name)
             : nullptr;
}

// Rebuilds the string table from the pool's entries, each copied to its assigned offset in a
// zero-filled image. An offset past the end gives "<beyond>", so the UINT64_MAX that tag_value
// returns for an absent tag shows up as a failed comparison, not as a read outside the image.
std::string dynstr_at(zob_link_job &job, uint64_t offset) {
  zob_elf_strpool *pool = zob_elf_job_table(&job)->dynstr_pool;
  std::string image(pool->size, '\0');
  for (uint64_t i = 1; i < pool->count; i++) {
    const zob_elf_strpool_entry *e = pool->entries[i];
    // The bounds test keeps the copy inside the image even if an entry's offset or length does not
    // fit the pool's size.
    if (e->length > 0 && e->place.offset + e->length <= image.size())
      std::memcpy(&image[e->place.offset], e->root.string, e->length);
  }
  return offset < image.size() ? std::string(image.c_str() + offset) : "<beyond>";
}

// Walks the 8-byte entries of .dynamic, a 4-byte tag and then a 4-byte value, and returns the
// value of the first match. UINT64_MAX means no such tag or no .dynamic; no real value can equal
// it, as those have 32 bits.
uint64_t tag_value(zob_link_job &job, uint64_t tag) {
  zob_section *d = made(job, ".dynamic");
  for (uint64_t at = 0; d != nullptr && at + 8 <= d->size; at += 8)
    if (u32(d->contents + at) == tag) return u32(d->contents + at + 4);
  return UINT64_MAX;
}

// Every hold on a .dynstr string was matched by one offset lookup.
void expect_no_holds(zob_link_job &job) {
  zob_elf_strpool *pool = zob_elf_job_table(&job)->dynstr_pool;
  for (uint64_t i = 1; i < pool->count; i++)
    EXPECT_EQ(_zob_elf_strpool_hold_count(pool, i), 0u) << pool->entries[i]->root.string;
}

// Gives n functions with distinct names, f0 to f(n-1), so that the number of exported symbols,
// which the hash table sizes depend on, is set exactly.
std::string functions(int n) {
  std::string source;
  for (int i = 0; i < n; i++)
    source += "int f" + std::to_string(i) + "(void) { return " + std::to_string(i) + "; }\n";
  return source;
}

TEST(LinkDriverDynamic, PreinitArrayInSharedObject) {
  scratch_dir dir;
  // Nothing refers to the static pointer p, so without the used attribute the compiler could drop
  // it and the object would have no .preinit_array to refuse.
  std::string object = testsupport::compile(
      dir, testsupport::target::elf_i386, "pre.c",
      "static void f(void) {}\n"
      "__attribute__((section(\".preinit_array\"), used)) static void (*p)(void) = f;\n",
      {"-fPIC"});
  std::string out = dir.file("out.so");
  run_result r = run({LINK_DRIVER_PATH, "-shared", "-o", out, object});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(object + ": .preinit_array section is not allowed in DSO"),
            std::string::npos)
      << r.err;
  // The refused link must not leave an output file behind.
  EXPECT_NE(access(out.c_str(), F_OK), 0);
}

// Neighbouring cases separate the two sizings: 4 and 6 functions share 3 buckets but differ in
// shift (5 and 6), as do 17 and 36 with 17 buckets (7 and 8). With one function the .hash table
// has 1 bucket, while .wox.hash has 2.
TEST(LinkDriverDynamic, BucketCountsAndBloomSizes) {
  struct {
    int n;
    uint32_t sysv, wox, shift;
  } cases[] = {{1, 1, 2, 5},   {2, 1, 2, 5},    {4, 3, 3, 5},
               {6, 3, 3, 6},   {17, 17, 17, 7}, {36, 17, 17, 8},
               {40000, 32771, 32771, 18}};
  scratch_dir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    std::string name = "f" + std::to_string(c.n) + ".c";
    std::string object = testsupport::compile(dir, testsupport::target::elf_i386, name,
                                              functions(c.n), {"-fPIC"});
    link_options o;
    // Both tables are asked for, so one link yields the two sizings for the same symbols.
    ASSERT_EQ(link_parse_args({"-shared", "-o", dir.file("out.so"), "--job", "emit_hash", "--job",
                               "emit_wox_hash", object},
                              &o),
              0);
    // Expectations inside the hook count only if it runs; this flag catches a link that succeeds
    // without calling it.
    bool checked = false;
    o.after_sizing = [&](zob_link_job &job) {
      checked = true;
      zob_section *hash = made(job, ".hash"), *wox = made(job, ".wox.hash");
      if (hash == nullptr || wox == nullptr) return 1;
      EXPECT_EQ(u32(hash->contents), c.sysv);
      EXPECT_EQ(u32(wox->contents), c.wox);
      EXPECT_EQ(u32(wox->contents + 12), c.shift);
      // Every exported function is hashed, after the unhashed symbols.
      uint64_t count = zob_elf_job_table(&job)->dynamic_symbol_count;
      // The second word of .hash is its chain count, one chain slot for each dynamic symbol.
      EXPECT_EQ(u32(hash->contents + 4), count);
      // The second word of .wox.hash is the index of the first hashed symbol. With n = 4 the last
      // four dynamic symbols are hashed, so it is the count less 4.
      EXPECT_EQ(u32(wox->contents + 4), count - c.n);
      return 0;
    };
    EXPECT_EQ(link_run(o), 0);
    EXPECT_TRUE(checked);
  }
}

// Serves as the match callback of the version nodes. A null previous starts at the list's head;
// otherwise the search goes on after previous, so repeated calls step through every matching
// pattern and end with null.
zob_version_pattern *match_pattern(zob_version_pattern_list *head, zob_version_pattern *previous,
                                   const char *name) {
  for (zob_version_pattern *p = previous != nullptr ? previous->next : head->list; p != nullptr;
       p = p->next)
    if (fnmatch(p->pattern, name, 0) == 0) return p;
  return nullptr;
}

// A version script tree A { fa; } B { fb; } A, its patterns from the script.
struct script_tree {
  zob_version_pattern pa{nullptr, "fa", ZOB_VERSION_PATTERN_LITERAL | ZOB_VERSION_PATTERN_SCRIPT};
  zob_version_pattern pb{nullptr, "fb", ZOB_VERSION_PATTERN_LITERAL | ZOB_VERSION_PATTERN_SCRIPT};
  zob_version_node a{}, b{};
  zob_version_dependency on_a{nullptr, &a};
  // Links the members to each other by address: a is the head, b follows it, and b depends on a
  // through on_a. A copy would still point into the original, so the tree has to stay in place for
  // the whole link.
  script_tree() {
    a.name = "A";
    a.version = 1;
    a.globals.list = &pa;
    a.match = match_pattern;
    a.next = &b;
    b.name = "B";
    b.version = 2;
    b.globals.list = &pb;
    b.match = match_pattern;
    b.dependencies = &on_a;
  }
};

TEST(LinkDriverDynamic, VersionDefinitionsOfASharedOutput) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "w.c",
                                            "int fa(void) { return 1; }\n"
                                            "int fb(void) { return 2; }\n",
                                            {"-fPIC"});
  link_options o;
  ASSERT_EQ(link_parse_args({"-shared", "-soname", "libw.so", "-o", dir.file("libw.so"), "--job",
                             "create_default_version", object},
                            &o),
            0);
  script_tree tree;
  // The tree goes straight into the job before the dynamic planning, so no script file is parsed
  // here.
  o.before_dynamic = [&](zob_link_job &job) { job.version_info = &tree.a; };
  bool checked = false;
  o.after_sizing = [&](zob_link_job &job) {
    checked = true;
    zob_section *d = made(job, ".wox.version_d");
    if (d == nullptr || d->contents == nullptr) return 1;
    // Two 20-byte definitions come first and share the 8-byte name record at 40; A follows at 48
    // with 20 + 8 bytes, and B at 76 with 20 + 2 * 8, which ends at 112.
    EXPECT_EQ(d->size, 112u);
    EXPECT_EQ(tag_value(job, 0x6ffffffd), 4u);
    EXPECT_EQ(dynstr_at(job, u32(d->contents + 40)), "libw.so");
    // A and B have versions 1 and 2 in the tree but indexes 3 and 4 here, because two definitions
    // precede them.
    EXPECT_EQ(u16(d->contents + 48 + 4), 3);
    EXPECT_EQ(u16(d->contents + 76 + 4), 4);
    // B has two name records: its own, and one for A, on which it depends. The second lies at 76 +
    // 20 + 8 = 104.
    EXPECT_EQ(u16(d->contents + 76 + 6), 2);
    EXPECT_EQ(dynstr_at(job, u32(d->contents + 104)), "A");
    EXPECT_EQ(dynstr_at(job, tag_value(job, 14)), "libw.so");
    zob_link_symbol *fb = zob_link_symbol_find(job.symbols, "fb", false, false, false);
    // A missing fb compares as null and fails here instead of being dereferenced.
    EXPECT_EQ(fb != nullptr ? zob_elf_entry(fb)->version : nullptr, &tree.b);
    // One 2-byte version index for each dynamic symbol.
    EXPECT_EQ(made(job, ".wox.version")->size, 2 * zob_elf_job_table(&job)->dynamic_symbol_count);
    expect_no_holds(job);
    return 0;
  };
  EXPECT_EQ(link_run(o), 0);
  EXPECT_TRUE(checked);
}

TEST(LinkDriverDynamic, VersionNeedsRpathAndInterp) {
  scratch_dir dir;
  std::string lib_object = testsupport::compile(dir, testsupport::target::elf_i386, "v.c",
                                                "int fa(void) { return 1; }\n"
                                                "int fb(void) { return 2; }\n",
                                                {"-fPIC"});
  // The library gets its two versions from a real script, so the executable's needs come from
  // reading a finished shared object.
  std::string script = dir.write("v.map", "A { global: fa; local: *; };\nB { global: fb; } A;\n");
  std::string lib = testsupport::link_elf(
      dir, "libv.so", {"-shared", "-soname", "libv.so", "--version-script=" + script, lib_object});
  std::string main_object = testsupport::compile(dir, testsupport::target::elf_i386, "m.c",
                                                 "int fa(void); int fb(void);\n"
                                                 "int _start(void) { return fa() + fb(); }\n");
  link_options o;
  ASSERT_EQ(link_parse_args({"-o", dir.file("exe"), "-rpath", "/opt/v", "--dynamic-linker",
                             "/lib/ld-test.so.1", "--job", "spare_dynamic_tags=2", main_object,
                             lib},
                            &o),
            0);
  bool checked = false;
  o.after_sizing = [&](zob_link_job &job) {
    checked = true;
    zob_section *r = made(job, ".wox.version_r"), *interp = made(job, ".interp");
    if (r == nullptr || r->contents == nullptr || interp == nullptr) return 1;
    // The path has 17 characters; the section also holds the terminating zero, hence 18.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(interp->contents), interp->size),
              std::string("/lib/ld-test.so.1", 18));
    // One 16-byte need record for libv.so and two 16-byte version records, for A and B.
    EXPECT_EQ(r->size, 48u);
    EXPECT_EQ(u16(r->contents), 1);
    EXPECT_EQ(u16(r->contents + 2), 2);
    EXPECT_EQ(dynstr_at(job, u32(r->contents + 4)), "libv.so");
    // A zero link to the next need record marks this one as the last.
    EXPECT_EQ(u32(r->contents + 12), 0u);
    std::vector<std::string> names;
    std::vector<uint16_t> others;
    for (int k = 0; k < 2; k++) {
      const uint8_t *e = r->contents + 16 + 16 * k;
      names.push_back(dynstr_at(job, u32(e + 8)));
      others.push_back(u16(e + 6));
      EXPECT_EQ(u32(e), zob_elf_sysv_hash(names.back().c_str()));
    }
    // Names and indexes are sorted before comparing, so the test does not depend on which version
    // is recorded first.
    std::sort(names.begin(), names.end());
    std::sort(others.begin(), others.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(others, (std::vector<uint16_t>{2, 3}));
    EXPECT_EQ(tag_value(job, 0x6fffffff), 1u);
    EXPECT_EQ(dynstr_at(job, tag_value(job, 15)), "/opt/v");
    EXPECT_EQ(dynstr_at(job, tag_value(job, 1)), "libv.so");
    // The executable defines no versions, so its definition section stays in the list but is
    // excluded.
    EXPECT_NE(made(job, ".wox.version_d")->flags & SEC_EXCLUDE, 0u);
    // Two spare tags: three DT_NULL entries end .dynamic.
    zob_section *d = made(job, ".dynamic");
    uint64_t entries = d->size / 8;
    for (uint64_t i = entries - 3; i < entries; i++) EXPECT_EQ(u32(d->contents + 8 * i), 0u);
    // The entry before them must hold a real tag; this makes the count exactly three, not at least
    // three.
    EXPECT_NE(u32(d->contents + 8 * (entries - 4)), 0u);
    expect_no_holds(job);
    return 0;
  };
  EXPECT_EQ(link_run(o), 0);
  EXPECT_TRUE(checked);
}

}  // namespace
