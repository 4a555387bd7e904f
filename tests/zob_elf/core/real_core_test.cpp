// A core file dumped here by a tiny static i386 program that aborts itself.
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "tests/zob_elf/elf_fixtures.h"

namespace {

using elftest::holder;
using testsupport::scratch_dir;

// getpid, then kill(pid, SIGABRT), through the i386 system-call gate.
const char abort_source[] =
    "static int sys2(int n, int a, int b) {\n"
    "  int r;\n"
    "  __asm__ volatile(\"int $0x80\" : \"=a\"(r) : \"a\"(n), \"b\"(a), \"c\"(b) : \"memory\");\n"
    "  return r;\n"
    "}\n"
    "void _start(void) {\n"
    "  int pid = sys2(20, 0, 0);\n"
    "  sys2(37, pid, 6);\n"
    "  for (;;) {}\n"
    "}\n";

bool exists(const std::string &path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0;
}

// Each char goes through uint8_t first: where char is signed, a byte such as 0x80 would otherwise
// spread its sign over the higher bits. The offset is not checked, so callers must stay within the
// bytes.
uint32_t le32_at(const std::string &bytes, std::size_t offset) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
  return v;
}
uint32_t le16_at(const std::string &bytes, std::size_t offset) {
  return static_cast<uint8_t>(bytes[offset]) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 1])) << 8;
}

// The types of the notes of the file's first segment, when it is a NOTE
// segment; the kernel decides which it writes.
std::vector<uint32_t> note_types(const std::string &core) {
  std::vector<uint32_t> types;
  // In an ELF32 header the program-header offset is at 28. Within an entry the type is at 0, the
  // file offset at 4 and the file size at 16.
  uint32_t phoff = le32_at(core, 28);
  // Any other first segment gives an empty list, which matches no expected list, so the test
  // skips.
  if (le32_at(core, phoff) != 4) return types;
  uint64_t at = le32_at(core, phoff + 4), end = at + le32_at(core, phoff + 16);
  // The positions are 64-bit, so adding 32-bit sizes from the file cannot wrap round. A segment
  // that reaches past the end of the file yields no types.
  while (at + 12 <= end && end <= core.size()) {
    uint32_t name_size = le32_at(core, at), desc_size = le32_at(core, at + 4);
    types.push_back(le32_at(core, at + 8));
    at += 12 + ((name_size + 3) & ~3u) + ((desc_size + 3) & ~3u);
  }
  return types;
}

TEST(ElfRealCore, DumpedI386CoreFile) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "abort.c",
                                            abort_source, {"-O1", "-ffreestanding"});
  ASSERT_FALSE(object.empty());
  std::string program = testsupport::link_elf(dir, "aborter", {"-static", "-e", "_start", object});
  ASSERT_FALSE(program.empty());

  testsupport::run_options options;
  options.cwd = dir.path();
  // Running the program in the background makes $! its own process id, not the shell's. The wait
  // keeps the shell from returning before the program has ended, and the folder set above is where
  // a relative core name lands.
  testsupport::run_result r = testsupport::run(
      {"sh", "-c", "ulimit -c unlimited 2>/dev/null; ./aborter one & echo $!; wait"}, options);
  int pid = std::atoi(r.out.c_str());
  ASSERT_GT(pid, 0) << r.err;
  std::string path = dir.file("core");
  // Depending on its settings, the kernel names the file "core" or adds the process id, as in
  // "core.4242".
  if (!exists(path)) path = dir.file("core." + std::to_string(pid));
  if (!exists(path)) GTEST_SKIP() << "this machine writes no core file into the working folder";

  std::string bytes = testsupport::read_file(path);
  // 52 bytes is the ELF32 header, which note_types and the loop over segments read without further
  // checks.
  ASSERT_GE(bytes.size(), 52u);
  const std::vector<uint32_t> written = note_types(bytes);
  const std::vector<uint32_t> known = {1, 3,          0x53494749, 6,    0x46494c45,
                                       2, 0x46e62b7f, 0x202,      0x205};
  // Both the set of notes and their order must match, because the section list expected below
  // follows that order exactly.
  if (written != known) GTEST_SKIP() << "the kernel writes other notes than those expected here";

  // No target is named, so recognition has to find elf32-i386 by itself, which is checked below.
  zob *core = zob_open_read(path.c_str(), nullptr);
  ASSERT_NE(core, nullptr);
  holder held(core);
  ASSERT_TRUE(zob_recognize(core, zob_format_core)) << zob_error_message(zob_get_error());
  EXPECT_STREQ(core->target->target_name, "elf32-i386");

  std::string id = "/" + std::to_string(pid);
  // Sections are expected in the order of the file: one for the NOTE segment, then those made from
  // its notes. Most come as a pair, first with the process id and then under the plain name;
  // ".auxv" has only the plain one. The nine notes lead to just seven different names.
  std::vector<std::string> expected = {
      "note0",
      ".reg" + id,
      ".reg",
      ".note.linuxcore.siginfo" + id,
      ".note.linuxcore.siginfo",
      ".auxv",
      ".note.linuxcore.file" + id,
      ".note.linuxcore.file",
      ".reg2" + id,
      ".reg2",
      ".reg-xfp" + id,
      ".reg-xfp",
      ".reg-xstate" + id,
      ".reg-xstate",
  };
  uint32_t phnum = le16_at(bytes, 44), phoff = le32_at(bytes, 28);
  // Segment 0 is the NOTE segment already covered by "note0". The others keep their program-header
  // index in the name, so the first is "load1".
  for (uint32_t i = 1; i < phnum; i++) {
    ASSERT_EQ(le32_at(bytes, phoff + 32 * i), 1u) << "segment " << i;
    uint32_t filesz = le32_at(bytes, phoff + 32 * i + 16),
             memsz = le32_at(bytes, phoff + 32 * i + 20);
    std::string base = "load" + std::to_string(i);
    // A segment only partly in the file becomes two sections: in segment 2, a file size of 0x1000
    // and a memory size of 0x3000 give "load2a" and "load2b". With nothing in the file, or
    // everything, there is one section without a letter.
    if (memsz > filesz && filesz != 0) {
      expected.push_back(base + "a");
      expected.push_back(base + "b");
    } else {
      expected.push_back(base);
    }
  }
  std::vector<std::string> got;
  for (zob_section *s = core->sections; s != nullptr; s = s->next) got.push_back(s->name);
  EXPECT_EQ(got, expected);

  // 6 is SIGABRT, the signal the program sends itself.
  EXPECT_EQ(core->target->core_failing_signal(core), 6);
  EXPECT_EQ(core->target->core_process_id(core), pid);
  const char *command = core->target->core_failing_command(core);
  EXPECT_STREQ(command != nullptr ? command : "(null)", "./aborter one");
  zob_section *reg = zob_section_by_name(core, ".reg");
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->size, 68u);

  // The program it came from, and others.
  holder exe(elftest::open_object_file(program));
  ASSERT_NE(exe.z, nullptr);
  EXPECT_TRUE(core->target->core_matches_program(core, exe));
  // The same bytes under another file name: only the name can tell this program from the right
  // one.
  std::string other = dir.write("other", testsupport::read_file(program));
  holder other_exe(elftest::open_object_file(other));
  ASSERT_NE(other_exe.z, nullptr);
  EXPECT_FALSE(core->target->core_matches_program(core, other_exe));
  // Even the right file must be refused when it is opened under a target other than the core's.
  holder generic(elftest::open_object_file(program, "elf32-little"));
  ASSERT_NE(generic.z, nullptr);
  EXPECT_FALSE(core->target->core_matches_program(core, generic));
  EXPECT_EQ(zob_get_error(), zob_err_syscall);
}

}  // namespace
