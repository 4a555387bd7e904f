// The i386 core notes read from crafted core files: the Linux and FreeBSD
// process-status and process-information layouts, and notes too short for
// their layout, which are passed over.  Each crafted note is the last of its
// segment, so reading past it would leave the walker's buffer.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/elf/elf_i386.h"

namespace {

using elftest::holder;
using testsupport::byte_builder;
using testsupport::scratch_dir;

// The same two numbers are used under the "CORE", "LINUX" and "FreeBSD" names; the number tells
// status from information, and the name takes part in choosing the layout.
constexpr uint32_t NT_PRSTATUS = 1, NT_PRPSINFO = 3;

struct note {
  std::string name;  // with its NUL
  uint32_t type;
  std::string desc;
};

// Note names and descriptors are padded to four bytes: "CORE" with its NUL is 5 bytes and takes 8.
// A length that is already a multiple of four, zero included, gets no padding.
std::string pad4(std::string s) {
  while (s.size() % 4 != 0) s += '\0';
  return s;
}

// A core file: header, one NOTE program header, the notes.
struct core_image {
  std::string bytes;
  // File offset of each note's descriptor, in the order the notes were given. The tests add a
  // field's offset to it to get the file position expected of a register section.
  std::vector<uint32_t> desc_offsets;
};

// Builds the notes first, because the program header must state the size of the whole block. The
// block starts at 52 + 32 = 84, right after the ELF header and the one program header.
core_image core_file(const std::vector<note> &notes) {
  constexpr uint32_t notes_at = 52 + 32;
  core_image out;
  std::string block;
  for (const note &n : notes) {
    byte_builder b;
    // The sizes are those before padding, so a reader can tell a 143-byte descriptor from a
    // 144-byte one although both take 144 bytes in the file.
    b.u32le(n.name.size()).u32le(n.desc.size()).u32le(n.type);
    block += b.bytes + pad4(n.name);
    // Must be taken after the note's header and name are added and before its descriptor is. For a
    // first note named "CORE" that is 84 + 12 + 8 = 104.
    out.desc_offsets.push_back(notes_at + static_cast<uint32_t>(block.size()));
    block += pad4(n.desc);
  }
  byte_builder b;
  // The 16 identification bytes: the magic, then 32-bit class, little-endian data and version 1,
  // with nine zeros to fill up.
  b.u8(0x7f).text("ELF").u8(1).u8(1).u8(1).zeros(9);
  b.u16le(ELF_ET_CORE).u16le(3).u32le(1).u32le(0).u32le(52).u32le(0).u32le(0);
  // There are no section headers, so the program header is the only way to the notes.
  b.u16le(52).u16le(32).u16le(1).u16le(40).u16le(0).u16le(0);
  b.u32le(4).u32le(notes_at).u32le(0).u32le(0).u32le(block.size()).u32le(0).u32le(0).u32le(4);
  out.bytes = b.bytes + block;
  return out;
}

// Returns null both when the file can't be opened and when it isn't recognized as a core; in the
// second case the handle is closed here, as the caller never sees it. A caller owns a handle that
// isn't null.
zob *open_core(const scratch_dir &dir, const std::string &bytes) {
  std::string path = dir.write("core", bytes);
  zob *z = zob_open_read(path.c_str(), "elf32-i386");
  if (z == nullptr) return nullptr;
  if (!zob_recognize(z, zob_format_core)) {
    zob_close(z);
    return nullptr;
  }
  return z;
}

std::string words(std::initializer_list<uint32_t> list) {
  byte_builder b;
  for (uint32_t w : list) b.u32le(w);
  return b.bytes;
}

// A Linux status descriptor: signal at 12 (16 bits), thread id at 24, the
// 68 bytes of registers at 72.
std::string linux_status(uint16_t signal, uint32_t thread, size_t size = 144) {
  // The size has to be at least 28, since the thread id is written at 24 without a check. The
  // registers end at 72 + 68 = 140, inside the usual 144 bytes.
  std::string d(size, '\0');
  d[12] = static_cast<char>(signal);
  d[13] = static_cast<char>(signal >> 8);
  std::memcpy(&d[24], words({thread}).data(), 4);
  return d;
}

// A Linux information descriptor: process id at 12, program name at 28
// (16 bytes), command line at 44 (80 bytes).
std::string linux_info(uint32_t pid, const std::string &program, const std::string &command,
                       size_t size = 124) {
  std::string d(size, '\0');
  // Each field is written only if it fits whole, so short descriptors can be made without writing
  // past the string: 13 bytes get no field at all, 123 bytes get the process id and program but no
  // command line.
  if (size >= 16) std::memcpy(&d[12], words({pid}).data(), 4);
  if (size >= 44) std::memcpy(&d[28], program.data(), std::min<size_t>(program.size(), 16));
  if (size >= 124) std::memcpy(&d[44], command.data(), std::min<size_t>(command.size(), 80));
  return d;
}

TEST(I386CoreNotes, LinuxStatusMakesTheRegisterSections) {
  scratch_dir dir;
  // The length is given because a string built from the literal alone would stop at the NUL, which
  // counts as part of the note's name.
  core_image im = core_file({{std::string("CORE\0", 5), NT_PRSTATUS, linux_status(11, 4321)}});
  holder z(open_core(dir, im.bytes));
  ASSERT_NE(z.z, nullptr);
  EXPECT_EQ(zob_elf_core_signal(z), 11);
  EXPECT_EQ(zob_elf_info(z)->core->lwpid, 4321);
  zob_section *reg = zob_section_by_name(z, ".reg/4321");
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->size, 68u);
  // The section's contents are the descriptor's own bytes in the file: with the descriptor at 104,
  // the registers start at 176.
  EXPECT_EQ(reg->file_position, im.desc_offsets[0] + 72);
  zob_section *alias = zob_section_by_name(z, ".reg");
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->size, 68u);
  // ".reg" covers the same bytes as the section named after the thread, so a reader can find the
  // registers without knowing the thread id.
  EXPECT_EQ(alias->file_position, reg->file_position);
}

TEST(I386CoreNotes, LinuxInformationKeepsNamesAndDropsOneTrailingSpace) {
  struct {
    std::string command;
    std::string stored;
  } cases[] = {
      {"./tiny -x ", "./tiny -x"},
      {"./tiny -x  ", "./tiny -x "},  // only one space goes
      {"./tiny", "./tiny"},
      {"", ""},
      {std::string(80, 'c'), std::string(80, 'c')},  // no NUL within the field
  };
  for (const auto &c : cases) {
    scratch_dir dir;
    // The program name fills its 16 bytes with no NUL, and the command line follows directly. A
    // reader that looked for a NUL would run on into the command.
    core_image im = core_file(
        {{std::string("CORE\0", 5), NT_PRPSINFO, linux_info(77, "tiny-program-nam", c.command)}});
    holder z(open_core(dir, im.bytes));
    ASSERT_NE(z.z, nullptr);
    EXPECT_EQ(zob_elf_core_process_id(z), 77);
    EXPECT_STREQ(zob_elf_info(z)->core->program, "tiny-program-nam");
    // An empty command line gives an empty string, not null; null is what the tests of refused
    // notes expect.
    ASSERT_NE(zob_elf_core_command(z), nullptr);
    EXPECT_EQ(std::string(zob_elf_core_command(z)), c.stored);
  }
}

TEST(I386CoreNotes, NotesOfAnotherSizeArePassedOver) {
  // The Linux layouts are recognized by exact size, 144 bytes for status and 124 for information,
  // so a descriptor one byte too long is passed over just like a short one.
  struct {
    const char *what;
    note n;
  } cases[] = {
      {"status one byte short", {std::string("CORE\0", 5), NT_PRSTATUS, linux_status(11, 9, 143)}},
      {"status one byte long", {std::string("CORE\0", 5), NT_PRSTATUS, linux_status(11, 9, 145)}},
      {"status empty", {std::string("CORE\0", 5), NT_PRSTATUS, ""}},
      {"information short", {std::string("CORE\0", 5), NT_PRPSINFO, linux_info(5, "p", "c", 123)}},
      {"information tiny", {std::string("CORE\0", 5), NT_PRPSINFO, linux_info(5, "p", "c", 13)}},
      {"information empty", {std::string("CORE\0", 5), NT_PRPSINFO, ""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    core_image im = core_file({c.n});
    holder z(open_core(dir, im.bytes));
    // A note that is passed over doesn't spoil the file: it is still recognized as a core, and the
    // values the note would have set stay at zero or null.
    ASSERT_NE(z.z, nullptr);
    EXPECT_EQ(zob_section_by_name(z, ".reg"), nullptr);
    EXPECT_EQ(zob_elf_core_signal(z), 0);
    EXPECT_EQ(zob_elf_core_process_id(z), 0);
    EXPECT_EQ(zob_elf_core_command(z), nullptr);
    EXPECT_EQ(zob_elf_info(z)->core->program, nullptr);
  }
}

// A FreeBSD status descriptor: version, register block size at 8, signal at
// 20, thread id at 24, then the registers.
std::string freebsd_status(uint32_t version, uint32_t register_bytes, uint32_t signal,
                           uint32_t thread, size_t size) {
  // The seven words take 28 bytes, with the signal at 20 and the thread at 24. The resize then
  // adds zeros as registers, or cuts into the fields when the size is below 28.
  std::string d = words({version, 0, register_bytes, 0, 0, signal, thread});
  d.resize(size, '\0');
  return d;
}

// A FreeBSD information descriptor: version, program name at 8 (17 bytes),
// command line at 25 (81 bytes).
std::string freebsd_info(uint32_t version, const std::string &program, const std::string &command,
                         size_t size) {
  // The buffer is at least 106 bytes (25 + 81) while the fields are copied and is cut to size only
  // afterwards, so a short descriptor can't make the copies overrun. The copies have no limit of
  // their own: the program must fit 17 bytes and the command 81.
  std::string d(std::max<size_t>(size, 106), '\0');
  std::memcpy(&d[0], words({version}).data(), 4);
  std::memcpy(&d[8], program.data(), program.size());
  std::memcpy(&d[25], command.data(), command.size());
  d.resize(size);
  return d;
}

const std::string freebsd_name("FreeBSD\0", 8);

TEST(I386CoreNotes, FreebsdStatus) {
  // The register block must end within the descriptor: 28 + 0x4c is 104 bytes, so a size of 0x4d
  // is one too many. With 0xfffffff0 the sum 28 + size would wrap to 12 in 32 bits and seem to
  // fit, so the check has to hold against wrapping too.
  struct {
    const char *what;
    std::string desc;
    bool read;
  } cases[] = {
      {"registers fill the rest", freebsd_status(1, 0x4c, 6, 100123, 28 + 0x4c), true},
      {"registers leave some over", freebsd_status(1, 0x40, 6, 100123, 28 + 0x4c), true},
      {"no registers", freebsd_status(1, 0, 6, 100123, 28), true},
      {"version 2", freebsd_status(2, 0x4c, 6, 100123, 28 + 0x4c), false},
      {"registers run past the descriptor", freebsd_status(1, 0x4d, 6, 100123, 28 + 0x4c), false},
      {"registers size wraps", freebsd_status(1, 0xfffffff0, 6, 100123, 28 + 0x4c), false},
      {"fields cut short", freebsd_status(1, 0, 6, 100123, 27), false},
      {"version only", freebsd_status(1, 0, 6, 100123, 4), false},
      {"empty", "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    core_image im = core_file({{freebsd_name, NT_PRSTATUS, c.desc}});
    holder z(open_core(dir, im.bytes));
    ASSERT_NE(z.z, nullptr);
    zob_section *reg = zob_section_by_name(z, ".reg/100123");
    if (!c.read) {
      EXPECT_EQ(reg, nullptr);
      EXPECT_EQ(zob_section_by_name(z, ".reg"), nullptr);
      EXPECT_EQ(zob_elf_core_signal(z), 0);
      continue;
    }
    ASSERT_NE(reg, nullptr);
    // The size comes from the descriptor's field at 8 and not from the bytes left over: 0x40 gives
    // 64 although 76 follow. With no registers a section of size 0 is still made.
    EXPECT_EQ(reg->size, c.desc.size() > 28 ? zob_get_le32(c.desc.data() + 8) : 0u);
    EXPECT_EQ(reg->file_position, im.desc_offsets[0] + 28);
    EXPECT_NE(zob_section_by_name(z, ".reg"), nullptr);
    EXPECT_EQ(zob_elf_core_signal(z), 6);
  }
}

TEST(I386CoreNotes, FreebsdInformation) {
  // Unlike the Linux layout, this one needs only a minimum length: 106 and 108 bytes are read, 105
  // is refused. A null program marks the cases that must be refused.
  struct {
    const char *what;
    std::string desc;
    const char *program;
    const char *command;
  } cases[] = {
      {"whole", freebsd_info(1, "sh", "sh -c true ", 108), "sh", "sh -c true"},
      {"exactly long enough", freebsd_info(1, "sh", "sh -c", 106), "sh", "sh -c"},
      {"one byte short", freebsd_info(1, "sh", "sh -c", 105), nullptr, nullptr},
      {"version 0", freebsd_info(0, "sh", "sh -c", 108), nullptr, nullptr},
      {"version only", freebsd_info(1, "", "", 4), nullptr, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    core_image im = core_file({{freebsd_name, NT_PRPSINFO, c.desc}});
    holder z(open_core(dir, im.bytes));
    ASSERT_NE(z.z, nullptr);
    if (c.program == nullptr) {
      EXPECT_EQ(zob_elf_info(z)->core->program, nullptr);
      EXPECT_EQ(zob_elf_core_command(z), nullptr);
      continue;
    }
    ASSERT_NE(zob_elf_info(z)->core->program, nullptr);
    EXPECT_STREQ(zob_elf_info(z)->core->program, c.program);
    EXPECT_STREQ(zob_elf_core_command(z), c.command);
  }
}

// A 144-byte status note under the FreeBSD name is read as FreeBSD's, and a
// Linux-sized note under another name as Linux's.
TEST(I386CoreNotes, TheNameChoosesTheLayout) {
  scratch_dir dir;
  core_image im = core_file({{freebsd_name, NT_PRSTATUS, linux_status(11, 4321)},
                             {std::string("LINUX\0", 6), NT_PRSTATUS, linux_status(8, 55)}});
  holder z(open_core(dir, im.bytes));
  ASSERT_NE(z.z, nullptr);
  // The first has version 0 under the FreeBSD name: refused.
  EXPECT_EQ(zob_section_by_name(z, ".reg/4321"), nullptr);
  zob_section *reg = zob_section_by_name(z, ".reg/55");
  ASSERT_NE(reg, nullptr);
  // The second descriptor lies after the first note: 104 + 144 + 12 + 8 = 268, so its registers
  // are at 340.
  EXPECT_EQ(reg->file_position, im.desc_offsets[1] + 72);
  // The refused note carried signal 11, so 8 shows that only the second note was taken.
  EXPECT_EQ(zob_elf_core_signal(z), 8);
}

// A real core of a small static program that faults at its first
// instruction: the status note's registers hold that instruction's address.
TEST(I386CoreNotes, DumpedCore) {
  scratch_dir dir;
  std::string object =
      testsupport::compile(dir, testsupport::target::elf_i386, "crash.c",
                           "void _start(void) { *(volatile int *)0 = 1; for (;;) {} }\n",
                           {"-O1", "-ffreestanding", "-fno-pic"});
  ASSERT_FALSE(object.empty());
  std::string program = testsupport::link_elf(dir, "crash", {"-static", "-e", "_start", object});
  ASSERT_FALSE(program.empty());
  testsupport::run_options options;
  options.cwd = dir.path();
  // The shell raises the core size limit and is then replaced by the program through exec. The
  // working directory is the scratch directory, so "./crash" is found and a core written to the
  // current directory lands there.
  testsupport::run_result result =
      testsupport::run({"sh", "-c", "ulimit -c unlimited; exec ./crash one two"}, options);
  EXPECT_EQ(result.status, 128 + 11);
  std::string core_path = dir.file("core");
  // Where a core goes and what it is called is up to the host, so a missing file skips the rest.
  // The exit status above is checked either way.
  if (access(core_path.c_str(), R_OK) != 0) GTEST_SKIP() << "this host writes no core files here";

  holder program_file(elftest::open_object_file(program));
  ASSERT_NE(program_file.z, nullptr);
  holder z(zob_open_read(core_path.c_str(), "elf32-i386"));
  ASSERT_NE(z.z, nullptr);
  ASSERT_TRUE(zob_recognize(z, zob_format_core));
  EXPECT_EQ(zob_elf_core_signal(z), 11);
  EXPECT_STREQ(zob_elf_info(z)->core->program, "crash");
  EXPECT_STREQ(zob_elf_core_command(z), "./crash one two");
  int pid = zob_elf_core_process_id(z);
  EXPECT_GT(pid, 0);
  // The program has a single thread, whose id equals the process id; that is why the section can
  // be looked up by pid below.
  EXPECT_EQ(zob_elf_info(z)->core->lwpid, pid);

  zob_section *reg = zob_section_by_name(z, (".reg/" + std::to_string(pid)).c_str());
  ASSERT_NE(reg, nullptr);
  // Has to stop the test on a mismatch, as the read below fills a buffer of exactly 68 bytes, or
  // 17 registers.
  ASSERT_EQ(reg->size, 68u);
  uint8_t registers[68];
  ASSERT_TRUE(zob_section_get_contents(z, reg, registers, 0, sizeof registers));
  constexpr int eip = 12;  // ebx ecx edx esi edi ebp eax ds es fs gs orig_eax eip
  // Register 12, counted from zero, is at byte 48. A fault leaves eip on the instruction that
  // failed, so this holds only while the store is the very first instruction of _start.
  EXPECT_EQ(zob_get_le32(registers + 4 * eip), program_file->start_address);
}

}  // namespace
