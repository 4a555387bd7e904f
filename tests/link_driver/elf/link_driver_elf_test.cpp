// The test link driver on ELF: usage errors, library search, inputs that
// are not objects, a failing add-symbols step, and the section map.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "tests/link_driver/elf/elf_link_run.h"
#include "tests/link_driver/elf/link_front.h"

namespace {

using elf_link_run::driver;
using testsupport::run;
using testsupport::run_result;
using testsupport::scratch_dir;

// Checks the driver at two levels. Usage errors, failed searches and bad inputs are run as a
// process, where status 2 means a wrong command line and 1 a failed link, and messages are
// compared with standard error. Option parsing, library lookup and section placement are called
// directly, so their results can be compared field by field. The last test reads the build tree's
// install rules and links nothing.
TEST(LinkDriver, UsageErrors) {
  struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{}, "link_driver: no input files\n"},
      {{"--frobnicate", "a.o"}, "link_driver: unknown option: --frobnicate\n"},
      {{"--job", "no_such_field", "a.o"}, "link_driver: unknown link-job field: no_such_field\n"},
      {{"--job=gc_sections=3", "a.o"}, "link_driver: unknown link-job field: gc_sections=3\n"},
      {{"-o"}, "link_driver: option needs a value: -o\n"},
      {{"--base", "zz", "a.o"}, "link_driver: bad address: zz\n"},
      {{"-shared", "-r", "a.o"}, "link_driver: conflicting output kinds\n"},
  };
  for (const auto &c : cases) {
    run_result r = driver(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    // A search from position 0 only tests for a prefix, since the usage text follows the message.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Usage: link_driver"), std::string::npos);
  }
}

TEST(LinkDriver, ParsedOptions) {
  link_options o;
  // Joined and separate spellings are mixed on purpose: -Ldir with -L dir2, and -lm with -l c. The
  // --as-needed and -static switches affect only the inputs after them, so m is as-needed but not
  // static, c comes after -static, and x.o follows --no-as-needed.
  ASSERT_EQ(link_parse_args({"-o", "out", "--target=elf32-little", "-pie", "-e", "main",
                             "--base", "0x1000", "-Ldir", "-L", "dir2", "--as-needed", "-lm",
                             "-static", "-l", "c", "--no-as-needed", "x.o", "--job",
                             "gc_sections"},
                            &o),
            0);
  EXPECT_EQ(o.output, "out");
  EXPECT_EQ(o.target, "elf32-little");
  EXPECT_TRUE(o.pie);
  EXPECT_EQ(o.entry, "main");
  EXPECT_EQ(o.base, 0x1000u);
  EXPECT_EQ(o.lib_dirs, (std::vector<std::string>{"dir", "dir2"}));
  ASSERT_EQ(o.inputs.size(), 3u);
  // A library keeps its -l spelling here; parsing does not search for it.
  EXPECT_EQ(o.inputs[0].path, "-lm");
  EXPECT_TRUE(o.inputs[0].as_needed);
  EXPECT_FALSE(o.inputs[0].static_only);
  EXPECT_TRUE(o.inputs[1].static_only);
  EXPECT_FALSE(o.inputs[2].as_needed);
  // The job starts zeroed, so each field found true below was set by its name.
  zob_link_job job{};
  EXPECT_TRUE(link_set_job_field(&job, "gc_sections"));
  EXPECT_TRUE(job.gc_sections);
  EXPECT_TRUE(link_set_job_field(&job, "eh_frame_hdr"));
  EXPECT_TRUE(job.eh_frame_hdr);
}

TEST(LinkDriver, LibrarySearch) {
  scratch_dir dir;
  std::string one = dir.file("one"), two = dir.file("two");
  testsupport::run({"mkdir", "-p", one, two});
  testsupport::write_file(one + "/libx.a", "!<arch>\n");
  // The contents are no real library; the lookup goes by file name alone.
  testsupport::write_file(two + "/libx.so", "x");
  link_options o;
  o.lib_dirs = {one, two};
  // The first folder wins, .so before .a within one folder.
  EXPECT_EQ(link_find_library(o, "x", false), one + "/libx.a");
  testsupport::write_file(one + "/libx.so", "x");
  EXPECT_EQ(link_find_library(o, "x", false), one + "/libx.so");
  // A static search passes over the .so now lying beside the archive.
  EXPECT_EQ(link_find_library(o, "x", true), one + "/libx.a");
  // An empty string reports that nothing was found; the driver turns that into the error below.
  EXPECT_EQ(link_find_library(o, "nosuch", false), "");

  run_result r = driver({"-o", dir.file("out"), "-L", one, "-l", "nosuch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "link_driver: cannot find -lnosuch\n");
}

TEST(LinkDriver, FailingInputs) {
  scratch_dir dir;
  std::string text = dir.file("notes.txt");
  testsupport::write_file(text, "just some words\n");
  std::string out = dir.file("out");
  run_result r = driver({"-o", out, text});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "link_driver: " + text + ": File format not recognized\n");

  // A shared library cannot go into a relocatable link: its add fails.
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "a.c",
                                            "int lib(void) { return 0; }\n", {"-fPIC"}, "a.o");
  // Without an object the library could not be linked, and the failure below would have the wrong
  // cause.
  ASSERT_FALSE(object.empty());
  std::string lib = testsupport::link_elf(dir, "liba.so", {"-shared", object});
  r = driver({"-r", "-o", out, lib});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "link_driver: " + lib + ": Invalid operation\n");
  // A failed add leaves no output file.
  EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST(LinkDriver, Placement) {
  // The list is deliberately out of order, so the order checked below comes from the placement.
  // After the name come the flags for alloc, code, write, tls and nobits, then the size and the
  // alignment as a power of two.
  std::vector<placed_section> sections = {
      {".comment", false, false, false, false, false, 0x20, 0},
      {".bss", true, false, true, false, true, 0x10, 2},
      {".data", true, false, true, false, false, 0x6, 3},
      {".tbss", true, false, true, true, true, 0x40, 2},
      {".tdata", true, false, true, true, false, 0x4, 2},
      {".rodata.str1.1", true, false, false, false, false, 0x5, 0},
      {".text", true, true, false, false, false, 0x11, 4},
      {".mystuff", true, false, false, false, false, 0x3, 0},
      {".interp", true, false, false, false, false, 0x13, 0},
      {".tm_clone_table", true, false, true, false, false, 0, 2},
      {".mywrite", true, false, true, false, false, 0x4, 0},
      {".mynobits", true, false, true, false, true, 0x8, 0},
  };
  // The image starts at 0x08048000, 0x74 bytes of headers come before the first section, and pages
  // are 0x1000 bytes. For example, .interp ends at 0x08048087, which rounds up to 0x08048090 for
  // .text; .mywrite ends at 0x08049012, which rounds up to 0x08049014 for .bss.
  link_place_sections(&sections, 0x08048000, 0x74, 0x1000);
  struct {
    const char *name;
    uint64_t vma;
  } expected[] = {
      {".interp", 0x08048074},  // after the headers
      {".text", 0x08048090},    // 16-byte aligned
      {".rodata.str1.1", 0x080480a1},
      {".mystuff", 0x080480a6},  // after the last read-only data
      {".tdata", 0x08049000},    // a new page
      {".tbss", 0x08049004},
      {".data", 0x08049008},  // .tbss took no room
      {".mywrite", 0x0804900e},  // writable contents go with the data
      {".bss", 0x08049014},
      {".tm_clone_table", 0x08049024},  // empty, or zero fill: after it
      {".mynobits", 0x08049024},
      {".comment", 0},
  };
  ASSERT_EQ(sections.size(), std::size(expected));
  for (size_t i = 0; i < sections.size(); i++) {
    // Names are compared by position, so a wrong order fails even where two sections share an
    // address, as .tm_clone_table and .mynobits do.
    EXPECT_EQ(sections[i].name, expected[i].name) << i;
    EXPECT_EQ(sections[i].vma, expected[i].vma) << sections[i].name;
  }
}

// The install rules (what `cmake --install` runs) name every program but
// this one; read rather than run, so that a tree with only some programs
// built answers too.
TEST(LinkDriver, NotInstalled) {
  std::string rules = testsupport::read_file(std::string(ZOB_BUILD_DIR) + "/cmake_install.cmake");
  // Shows that the rules were read and do name an installed program; otherwise finding no
  // link_driver would prove nothing.
  EXPECT_NE(rules.find("/bin/size\""), std::string::npos);
  run_result r = run({"grep", "-rl", "--include=cmake_install.cmake", "/bin/link_driver", ZOB_BUILD_DIR});
  // grep exits with 1 when nothing matches and with 2 on an error, so an unreadable build folder
  // does not pass as a clean result.
  EXPECT_EQ(r.status, 1) << r.out;
}

}  // namespace
