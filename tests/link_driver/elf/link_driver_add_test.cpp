// The driver with ELF inputs: a binary link through the generic table, an
// archive's members, undefined references, warning sections, and through
// the front-end library an ELF table whose add refuses a TLS clash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "tests/link_driver/elf/elf_link_run.h"
#include "tests/link_driver/elf/link_front.h"
#include "tests/zob_elf/elf_fixtures.h"

namespace {

using elf_link_run::driver;
using testsupport::run_result;
using testsupport::scratch_dir;

// Assembles tiny i386 sources and links them with the driver, mostly into a flat binary based at
// 0x1000, where the placement of code and the resolved call can be read straight from the file's
// bytes. Those links run as a process, so status, messages and the presence of an output file can
// be checked. The last test calls link_run in-process instead, since it needs a hook and the
// library's own messages. Each object takes its source's name with the extension replaced by .o.
std::string assemble(const scratch_dir &dir, const std::string &name, const std::string &text) {
  return testsupport::compile(dir, testsupport::target::elf_i386, name, text, {},
                              name.substr(0, name.rfind('.')) + ".o");
}

// The call takes five bytes and the ret one, so this .text is 6 bytes long and leaves a gap before
// a following section aligned to 16.
const char a_source[] = ".text\n.globl _start\n_start: call f\nret\n";
const char b_source[] = ".text\n.p2align 4\n.globl f\nf: ret\n";
// Nothing calls g. Were this member linked after f, it would start at 0x1020 and the output would
// grow from 0x11 to 0x23 bytes.
const char c_source[] = ".text\n.p2align 4\n.globl g\ng: nop\nnop\nret\n";

// An archive of the objects by the library's writer, with a symbol map.
std::string archive_of(const scratch_dir &dir, const std::vector<std::string> &objects) {
  // The descriptors keep pointers to their names.
  static std::vector<std::string> names;
  std::string path = dir.file("lib.a");
  names.push_back(path);
  zob *archive = zob_open_write(names.back().c_str(), "elf32-i386");
  EXPECT_TRUE(archive != nullptr && zob_set_format(archive, zob_format_archive));
  // The symbol map tells a linker which member defines a symbol.
  archive->has_symbol_map = true;
  std::vector<zob *> members;
  for (const std::string &o : objects) {
    names.push_back(o);
    members.push_back(zob_open_read(names.back().c_str(), "elf32-i386"));
    EXPECT_NE(members.back(), nullptr);
    // Members form a chain: the first hangs off the archive, and each later one off the member
    // before it.
    if (members.size() == 1)
      zob_set_archive_first_member(archive, members[0]);
    else
      members[members.size() - 2]->next_in_archive = members.back();
  }
  // The archive is closed while its members are still open, as its chain points at them.
  EXPECT_TRUE(zob_close(archive));
  for (zob *m : members) zob_close(m);
  return path;
}

TEST(LinkDriverAdd, BinaryCallLandsOnTheMappedFunction) {
  scratch_dir dir;
  std::string a = assemble(dir, "a.s", a_source), b = assemble(dir, "b.s", b_source);
  std::string out = dir.file("out.bin");
  run_result r = driver({"--target", "binary", "--base", "0x1000", "-o", out, a, b});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string bytes = testsupport::read_file(out);
  // a's .text at 0x1000, b's (aligned to 16) at 0x1010: the call ends at
  // 0x1005.
  ASSERT_EQ(bytes.size(), 0x11u);
  // A near call: this opcode, then a 32-bit distance counted from the next instruction, at 0x1005.
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xe8);
  EXPECT_EQ(testsupport::read_le(bytes, 1, 4), 0x1010u - 0x1005u);
  // The last of the 0x11 bytes is f's ret, at 0x1010 less the base.
  EXPECT_EQ(static_cast<uint8_t>(bytes[0x10]), 0xc3);
}

TEST(LinkDriverAdd, ArchiveBringsInOnlyWhatIsUsed) {
  scratch_dir dir;
  std::string a = assemble(dir, "a.s", a_source);
  std::string lib = archive_of(dir, {assemble(dir, "b.s", b_source), assemble(dir, "c.s", c_source)});
  std::string out = dir.file("out.bin");
  // Only f is undefined after a.o, so b.o is the one member with a reason to come in.
  run_result r = driver({"--target", "binary", "--base", "0x1000", "-o", out, a, lib});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string bytes = testsupport::read_file(out);
  EXPECT_EQ(bytes.size(), 0x11u);  // c.o's g is not there
  // f lands at 0x1010 just as when b.o is given directly, so the distance is again 0x1010 -
  // 0x1005.
  EXPECT_EQ(testsupport::read_le(bytes, 1, 4), 0xbu);
}

TEST(LinkDriverAdd, UndefinedReference) {
  scratch_dir dir;
  std::string a = assemble(dir, "a.s", a_source);
  std::string out = dir.file("out.bin");
  run_result r = driver({"--target", "binary", "--base", "0x1000", "-o", out, a});
  // The failed link gives status 1, names the symbol, and leaves no output file.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("undefined reference to `f'"), std::string::npos) << r.err;
  EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST(LinkDriverAdd, WarningSectionOfAUsedSymbol) {
  scratch_dir dir;
  std::string a = assemble(dir, "a.s", ".text\n.globl _start\n_start: call bar\nret\n");
  // The section's name ends in the symbol it warns about, and its contents are the text to print.
  // Its flags are empty, so it is not allocated.
  std::string bar = assemble(dir, "bar.s", ".section .wox.warning.bar,\"\",@progbits\n"
                                            ".ascii \"bar is going away\"\n"
                                            ".text\n.globl bar\nbar: ret\n");
  std::string out = dir.file("out.bin");
  run_result r = driver({"--target", "binary", "--base", "0x1000", "-o", out, a, bar});
  // A warning alone does not fail the link.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: bar is going away"), std::string::npos) << r.err;
  // The warning's own section takes no room in the output.
  EXPECT_EQ(testsupport::read_file(out).find("going away"), std::string::npos);
}

TEST(LinkDriverAdd, ElfTableRefusesATlsClash) {
  scratch_dir dir;
  std::string tref = testsupport::compile(dir, testsupport::target::elf_i386, "tref.c",
                                          "extern int t;\nint get(void){return t;}\n", {"-fno-pic"});
  std::string tdef = testsupport::compile(dir, testsupport::target::elf_i386, "tdef.c",
                                          "__thread int t = 1;\n", {"-fno-pic"});
  link_options o;
  o.output = dir.file("out");
  o.elf_link_table = true;
  // The reference comes first, so the clash is found while adding the second file, which is the
  // one the driver's error names.
  o.inputs = {{tref}, {tdef}};
  bool reached = false;
  // Sets the flag only when every input has been added; a refused add must keep the hook from
  // running.
  o.after_add = [&](zob_link_job &) {
    reached = true;
    return 0;
  };
  // Two outputs are watched: the library's message with the details of the clash, and the driver's
  // own line on standard error.
  elftest::message_capture messages;
  testing::internal::CaptureStderr();
  int status = link_run(o);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(reached);
  EXPECT_TRUE(messages.contains("t: TLS definition in " + tdef + " section .tdata mismatches "
                                "non-TLS reference in " + tref))
      << (messages.messages.empty() ? "" : messages.messages[0]);
  EXPECT_EQ(err, "link_driver: " + tdef + ": Bad value\n");

  // The objects one by one go in.
  o.inputs = {{tref}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(link_run(o), 0);
  testing::internal::GetCapturedStderr();
  // The flag was still false after the first link, so this proves that the second one got past the
  // add step.
  EXPECT_TRUE(reached);
}

}  // namespace
