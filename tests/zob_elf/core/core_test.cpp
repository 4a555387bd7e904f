// ELF core files: recognition, the pseudo-sections of segments and notes,
// the core queries, and the notes of objects.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/zob_elf/elf_fixtures.h"
#include "core_builder.h"

namespace {

using coretest::core_file;
using coretest::fixed;
using coretest::le16;
using coretest::le32;
using coretest::note;
using coretest::segment;
using elftest::holder;
using elftest::message_capture;
using testsupport::scratch_dir;

using names = std::vector<std::string>;

// A descriptor over the bytes recognised as a core file, or null with the
// library error left.
zob *open_core_file(const std::string &path, const char *target = nullptr) {
  // The error code is kept across zob_close(), so that callers see why recognition failed and not
  // something set while closing.
  zob *z = zob_open_read(path.c_str(), target);
  if (z == nullptr) return nullptr;
  if (!zob_recognize(z, zob_format_core)) {
    zob_error_code code = zob_get_error();
    zob_close(z);
    zob_set_error(code);
    return nullptr;
  }
  return z;
}

// Numbers the files, so that two cores opened in one scratch directory do not overwrite each
// other.
int file_counter = 0;

zob *open_core(const scratch_dir &dir, const std::string &bytes, const char *target = nullptr) {
  std::string path = dir.write("core" + std::to_string(++file_counter), bytes);
  return open_core_file(path, target);
}

// Names in list order, so comparisons check the order in which sections were made as well as their
// presence.
names section_names(zob *z) {
  names out;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) out.push_back(s->name);
  return out;
}

// Lets a null command be compared and printed; building a std::string from a null pointer is
// undefined.
std::string text_or_null(const char *text) { return text != nullptr ? text : "(null)"; }

// Little-endian words, then zeros up to `size`. A size smaller than the words cuts them, which is
// how notes that are too short can be made.
std::string desc_words(std::initializer_list<uint32_t> words, std::size_t size) {
  std::string out;
  for (uint32_t w : words) out += le32(w);
  out.resize(size, '\0');
  return out;
}

// The Linux i386 layout: status, floating-point registers, process
// information and auxiliary vector notes, then a text segment, a data
// segment with a bss tail, and a TLS segment.
core_file linux_i386_core() {
  // The data segment has 0x1000 bytes in the file and 0x3000 in memory, so it must be split. The
  // command line ends in a blank that the core query is expected to drop. Tests change a copy of
  // this core, so the order of the notes matters to them: index 2 is the process information.
  core_file c;
  c.entry = 0x8048074;
  c.notes = {
      {"CORE", 1, coretest::i386_prstatus(11, 4242)},
      {"CORE", 2, std::string(108, 'f')},
      {"CORE", 3, coretest::i386_prpsinfo(4242, "ls", "ls -l ")},
      {"CORE", 6, desc_words({33, 0xffffe000, 0, 0}, 16)},
  };
  c.segments = {
      {1, 5, 0x8048000, 0x100, 0x100, 0x1000},
      {1, 6, 0x804a000, 0x1000, 0x3000, 0x1000},
      {7, 4, 0x804d000, 0x10, 0x10, 4},
  };
  c.build();
  return c;
}

TEST(ElfCoreFile, LinuxI386CoreGivesRegisterNoteAndLoadSections) {
  scratch_dir dir;
  core_file c = linux_i386_core();
  holder z(open_core(dir, c.bytes));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_STREQ(z->target->target_name, "elf32-i386");
  EXPECT_EQ(zob_get_arch(z), zob_arch_i386);
  EXPECT_EQ(z->start_address, 0x8048074u);
  // Register notes give two sections, one with the process number and one without. The number in a
  // segment's name is its program header index, and the NOTE segment takes 0, so the first load
  // segment is "load1". The split data segment becomes "load2a" and "load2b", and the TLS segment
  // falls under the general name "proc".
  EXPECT_EQ(section_names(z), (names{"note0", ".reg/4242", ".reg", ".reg2/4242", ".reg2", ".auxv",
                                     "load1", "load2a", "load2b", "proc3"}));

  EXPECT_EQ(z->target->core_failing_signal(z), 11);
  EXPECT_EQ(z->target->core_process_id(z), 4242);
  EXPECT_EQ(text_or_null(z->target->core_failing_command(z)), "ls -l");

  // Positions are file offsets. note0 starts right after the header and four program headers, at
  // 52 + 4 * 32 = 180, and .reg starts 72 bytes into the status descriptor. Alignments are powers:
  // 0x1000 gives 12, and 4 gives 2. load2b starts where the file bytes end, at 0x804a000 + 0x1000
  // = 0x804b000, with size 0 and no contents.
  struct expect {
    const char *name;
    uint64_t size;
    int64_t position;
    uint32_t flags;
    uint32_t align;
    uint64_t vma;
  } rows[] = {
      {"note0", c.get32(52 + 16), 52 + 4 * 32, SEC_CONTENTS | SEC_READONLY, 2, 0},
      {".reg/4242", 68, c.desc_offsets[0] + 72, SEC_CONTENTS, 2, 0},
      {".reg", 68, c.desc_offsets[0] + 72, SEC_CONTENTS, 2, 0},
      {".reg2", 108, c.desc_offsets[1], SEC_CONTENTS, 2, 0},
      {".auxv", 16, c.desc_offsets[3], SEC_CONTENTS, 2, 0},
      {"load1", 0x100, c.segment_offsets[0],
       SEC_CONTENTS | SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_READONLY, 12, 0x8048000},
      {"load2a", 0x1000, c.segment_offsets[1], SEC_CONTENTS | SEC_ALLOC | SEC_LOAD, 12, 0x804a000},
      {"load2b", 0, c.segment_offsets[1] + 0x1000, SEC_ALLOC, 12, 0x804b000},
      {"proc3", 0x10, c.segment_offsets[2], SEC_CONTENTS | SEC_READONLY, 2, 0x804d000},
  };
  for (const expect &e : rows) {
    zob_section *s = zob_section_by_name(z, e.name);
    ASSERT_NE(s, nullptr) << e.name;
    EXPECT_EQ(s->size, e.size) << e.name;
    EXPECT_EQ(s->file_position, e.position) << e.name;
    EXPECT_EQ(s->flags, e.flags) << e.name;
    EXPECT_EQ(s->alignment_power, e.align) << e.name;
    EXPECT_EQ(s->vma, e.vma) << e.name;
  }

  // The registers read back through the section.
  zob_section *reg = zob_section_by_name(z, ".reg");
  uint8_t bytes[68];
  ASSERT_TRUE(zob_section_get_contents(z, reg, bytes, 0, sizeof bytes));
  // The builder's pattern is 0xa0 + i % 16, so byte 17 must be 0xa1. A section starting at any
  // other part of the descriptor would break this.
  EXPECT_EQ(bytes[0], 0xa0);
  EXPECT_EQ(bytes[17], 0xa1);
}

TEST(ElfCoreFile, GenericVectorWithoutNoteHooks) {
  scratch_dir dir;
  core_file c;
  c.machine = 40;
  c.notes = {
      {"CORE", 1, std::string(148, 's')},
      {"CORE", 2, std::string(32, 'f')},
      {"CORE", 6, std::string(16, 'a')},
      {"LINUX", 0x400, std::string(20, 'v')},
      {"CORE", 0x400, std::string(20, 'v')},  // the type needs the LINUX name
      {"ANY", 0x53494749, std::string(12, 'i')},
  };
  c.segments = {{1, 5, 0x10000, 0x20, 0x20, 0x1000}};
  c.build();
  holder z(open_core(dir, c.bytes));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_STREQ(z->target->target_name, "elf32-little");
  EXPECT_EQ(section_names(z),
            (names{"note0", ".reg2/0", ".reg2", ".auxv", ".reg-arm-vfp/0", ".reg-arm-vfp",
                   ".note.linuxcore.siginfo/0", ".note.linuxcore.siginfo", "load1"}));
  EXPECT_EQ(z->target->core_failing_command(z), nullptr);
  EXPECT_EQ(z->target->core_failing_signal(z), 0);

  // A big-endian file of the same machine goes to the other generic vector.
  core_file b = c;
  // The copy still holds the little-endian bytes, so it must be built again. The descriptors are
  // plain filler without words in them, so the same sections are expected in both byte orders.
  b.big = true;
  b.build();
  holder zb(open_core(dir, b.bytes));
  ASSERT_NE(zb.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_STREQ(zb->target->target_name, "elf32-big");
  EXPECT_EQ(section_names(zb), section_names(z));
}

// The core recogniser of one vector alone, without format recognition.
const zob_target *zob_elf32_recognise_core_with(const std::string &path, const zob_target *vector) {
  // Sets by hand the target and format that the recogniser finds on the descriptor, then calls it
  // through the vector's table. The format goes back to unknown before closing, and the error code
  // is carried over the close so the caller can read it.
  zob *z = zob_open_read(path.c_str(), nullptr);
  if (z == nullptr) return nullptr;
  z->target = vector;
  z->format = zob_format_core;
  zob_set_error(zob_err_ok);
  const zob_target *result = vector->recognize[zob_format_core](z);
  zob_error_code code = zob_get_error();
  z->format = zob_format_unknown;
  zob_close(z);
  zob_set_error(code);
  return result;
}

TEST(ElfCoreFile, MachineVectorTakesItsCoresFromTheGenericOnes) {
  scratch_dir dir;
  core_file c = linux_i386_core();
  std::string path = dir.write("core", c.bytes);
  // The generic vector must turn down a core whose machine has a vector of its own, even when it
  // is the only one tried.
  EXPECT_EQ(zob_elf32_recognise_core_with(path, &zob_elf32_little_vec), nullptr);
  // Asked for by name, the generic vector declines and the machine vector
  // is found.
  holder z(open_core_file(path, "elf32-little"));
  ASSERT_NE(z.z, nullptr);
  EXPECT_STREQ(z->target->target_name, "elf32-i386");
}

TEST(ElfCoreFile, HeaderChecks) {
  scratch_dir dir;
  // Each row damages one field of an otherwise good core, so a refusal can only come from that
  // field. Offsets are those of the 32-bit ELF header: 16 is the file type, 28 the program header
  // offset, 42 the size of one program header, and 4 and 5 the class and data encoding bytes.
  struct row {
    const char *what;
    uint32_t offset;
    uint32_t size;  // 1, 2 or 4
    uint32_t value;
  } rows[] = {
      {"an executable", 16, 2, ELF_ET_EXEC},
      {"no program headers offset", 28, 4, 0},
      {"program header size 40", 42, 2, 40},
      {"class 2", 4, 1, 2},
      {"data encoding 3", 5, 1, 3},
      {"bad magic", 1, 1, 'X'},
  };
  for (const row &r : rows) {
    core_file c = linux_i386_core();
    if (r.size == 1)
      c.bytes[r.offset] = static_cast<char>(r.value);
    else if (r.size == 2)
      c.put16(r.offset, r.value);
    else
      c.put32(r.offset, r.value);
    EXPECT_EQ(open_core(dir, c.bytes), nullptr) << r.what;
    EXPECT_EQ(zob_get_error(), zob_err_unrecognized) << r.what;
  }

  // The version byte is not looked at.
  core_file v = linux_i386_core();
  v.bytes[6] = 0;
  holder z(open_core(dir, v.bytes));
  EXPECT_NE(z.z, nullptr);

  // A file too short for its header is not a core.
  EXPECT_EQ(open_core(dir, v.bytes.substr(0, 40)), nullptr);
}

// In ELF a program header count of 0xffff means that the true count stands in sh_info of section
// header 0. The good row holds 2, the number of headers really present.
TEST(ElfCoreFile, ProgramHeaderCountFromSectionHeaderZero) {
  scratch_dir dir;
  struct row {
    uint32_t info;
    bool accepted;
    names sections;
  } rows[] = {
      {2, true, {"load0", "load1"}},
      {0x4000000, false, {}},
      {0x100, false, {}},  // the file holds no such table
  };
  for (const row &r : rows) {
    core_file c;
    c.segments = {{1, 4, 0x1000, 0x10, 0x10, 0x10}, {1, 4, 0x2000, 0x10, 0x10, 0x10}};
    c.build();
    // The builder writes no section headers, so one is appended by hand. Offset 28 within it is
    // sh_info, offset 32 of the file header is the section header offset, and offset 44 is the
    // program header count. With no notes there is no NOTE segment, so segment names count from 0.
    uint32_t shoff = static_cast<uint32_t>(c.bytes.size());
    c.bytes.append(40, '\0');
    c.put32(shoff + 28, r.info);
    c.put32(32, shoff);
    c.put16(44, 0xffff);
    holder z(open_core(dir, c.bytes));
    EXPECT_EQ(z.z != nullptr, r.accepted) << r.info;
    if (z.z != nullptr) EXPECT_EQ(section_names(z), r.sections);
  }
}

TEST(ElfCoreFile, LastNoteLongerThanItsSegmentIsNotACore) {
  scratch_dir dir;
  struct row {
    const char *what;
    // A size of -1 keeps the true one. The first row declares 0x100 descriptor bytes but holds 4;
    // the second declares a name of 0x40 bytes but holds none.
    note last;
  } rows[] = {
      {"descriptor past the segment", {"CORE", 2, "abcd", -1, 0x100}},
      {"name past the segment", {"CORE", 2, "", 0x40, -1}},
  };
  for (const row &r : rows) {
    core_file c = linux_i386_core();
    c.notes.push_back(r.last);
    // With the segments gone the file ends with the notes, so there are no bytes after them that
    // could make up for the missing ones.
    c.segments.clear();
    c.build();
    EXPECT_EQ(open_core(dir, c.bytes), nullptr) << r.what;
    EXPECT_EQ(zob_get_error(), zob_err_unrecognized) << r.what;
  }

  // Fewer than twelve bytes left for a note header.
  core_file c = linux_i386_core();
  c.segments.clear();
  c.build();
  // Eight stray bytes are added and the NOTE segment's file size, at offset 16 of the first
  // program header, grows by the same 8. The walk then meets the start of a note that has no room
  // for its 12-byte header.
  c.bytes.append(8, '\0');
  c.put32(52 + 16, c.get32(52 + 16) + 8);
  EXPECT_EQ(open_core(dir, c.bytes), nullptr);

  // A NOTE segment the file cannot hold.
  core_file far = linux_i386_core();
  // Offset 4 of the program header is the segment's file offset, now far beyond the end of the
  // file.
  far.put32(52 + 4, 0x7ffff000);
  EXPECT_EQ(open_core(dir, far.bytes), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_unrecognized);
}

TEST(ElfCoreFile, SegmentPseudoSections) {
  scratch_dir dir;
  core_file c;
  // A segment is split into "a" and "b" only if it has file bytes and is larger in memory. The
  // third one is empty both ways and gives no section, yet it still uses up its number, so the
  // next is "dynamic3".
  c.segments = {
      {1, 5, 0x1000, 0x10, 0x100, 0x1000},      // bss tail at 0x1010
      {1, 6, 0x9000, 0, 0x2000, 0x1000},        // nothing in the file
      {1, 6, 0xa000, 0, 0, 0x1000},             // nothing at all
      {2, 6, 0xb000, 0x8, 0x20, 4},             // not loaded: the tail keeps its size
      {0x6474e551, 6, 0, 0, 0x10, 16},          // the stack
      {0x6474e552, 4, 0xc000, 0x8, 0x8, 1},     // read-only after relocation
      {0x60000001, 4, 0xd000, 0x4, 0x4, 1},     // a type without a name
  };
  c.build();
  holder z(open_core(dir, c.bytes));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_EQ(section_names(z), (names{"load0a", "load0b", "load1", "dynamic3a", "dynamic3b",
                                     "stack4", "relro5", "proc6"}));
  // The tail of a load segment has size 0, but that of any other type keeps its length: 0x20 - 0x8
  // = 0x18 for dynamic3b. A tail's alignment is also bounded by its address: load0b at 0x1010 gets
  // 4, not 12, since 0x10 is the lowest bit set there. dynamic3b at 0xb008 stays at 2, from the
  // segment's alignment of 4.
  struct expect {
    const char *name;
    uint64_t vma, size;
    uint32_t flags, align;
  } rows[] = {
      {"load0a", 0x1000, 0x10, SEC_CONTENTS | SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_READONLY, 12},
      {"load0b", 0x1010, 0, SEC_ALLOC | SEC_CODE | SEC_READONLY, 4},
      {"load1", 0x9000, 0, SEC_ALLOC, 12},
      {"dynamic3a", 0xb000, 0x8, SEC_CONTENTS, 2},
      {"dynamic3b", 0xb008, 0x18, 0, 2},
      {"stack4", 0, 0x10, 0, 4},
      {"relro5", 0xc000, 0x8, SEC_CONTENTS | SEC_READONLY, 0},
      {"proc6", 0xd000, 0x4, SEC_CONTENTS | SEC_READONLY, 0},
  };
  for (const expect &e : rows) {
    zob_section *s = zob_section_by_name(z, e.name);
    ASSERT_NE(s, nullptr) << e.name;
    EXPECT_EQ(s->vma, e.vma) << e.name;
    EXPECT_EQ(s->size, e.size) << e.name;
    EXPECT_EQ(s->flags, e.flags) << e.name;
    EXPECT_EQ(s->alignment_power, e.align) << e.name;
  }
}

TEST(ElfCoreFile, TruncatedCoreIsAcceptedWithAWarning) {
  scratch_dir dir;
  core_file c = linux_i386_core();
  // The file should reach the end of its last segment, 0x10 bytes after that segment's start. The
  // cut falls halfway through the data segment, so the headers and notes are whole and only
  // segment contents are missing.
  uint32_t expected = c.segment_offsets[2] + 0x10;
  std::string cut = c.bytes.substr(0, c.segment_offsets[1] + 0x800);
  std::string path = dir.write("short-core", cut);
  // In place before the file is opened, because the warning comes during recognition.
  message_capture messages;
  holder z(open_core_file(path));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_TRUE(messages.contains("Warning: " + path + " is truncated: expected core file size >= " +
                                std::to_string(expected) + ", found: " +
                                std::to_string(cut.size()) + "."))
      << (messages.messages.empty() ? "" : messages.messages[0]);
  // The section is made from the program header even though half of its bytes are missing.
  EXPECT_NE(zob_section_by_name(z, "load2a"), nullptr);
}

TEST(ElfCoreFile, Win32ThreadAndModuleNotes) {
  scratch_dir dir;
  core_file c;
  // The first word of each descriptor picks its kind. Kind 1 is the process, with its number in
  // the third word and the signal in the fourth. Kind 2 is a thread, with its number in the third
  // word. Kind 3 is a module, named after the address in the second word. Kind 7 is unknown and
  // gives nothing.
  c.notes = {
      {"win32", 18, desc_words({1, 0, 55, 9}, 728)},
      {"win32", 18, desc_words({2, 0, 101}, 728)},
      {"win32", 18, desc_words({2, 0, 102}, 728)},
      {"win32", 18, desc_words({3, 0x10000000}, 800)},
      {"win32", 18, desc_words({7}, 728)},
  };
  c.build();
  holder z(open_core(dir, c.bytes));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  // Only the first thread also gives the plain .reg; thread 102 gets its numbered section alone.
  EXPECT_EQ(section_names(z), (names{"note0", ".reg/101", ".reg", ".reg/102", ".module/10000000"}));
  EXPECT_EQ(z->target->core_process_id(z), 55);
  EXPECT_EQ(z->target->core_failing_signal(z), 9);
  zob_section *reg = zob_section_by_name(z, ".reg");
  // A thread's registers follow three words, so 728 - 12 = 716 bytes remain and the position moves
  // on by 12. A module section covers the whole descriptor instead.
  EXPECT_EQ(reg->size, 716u);
  EXPECT_EQ(reg->file_position, c.desc_offsets[1] + 12);
  zob_section *module = zob_section_by_name(z, ".module/10000000");
  EXPECT_EQ(module->size, 800u);
  EXPECT_EQ(module->file_position, c.desc_offsets[3]);
}

// One core made of notes alone and what must come out of it. A null command means that none is
// recorded.
struct notes_case {
  const char *what;
  std::vector<note> notes;
  names sections;  // after "note0"
  const char *command;
  int pid;
  int signal;
};

// Compares the full list of sections, so a note that wrongly makes an extra section fails the case
// too.
void check_notes_case(const scratch_dir &dir, const notes_case &n) {
  core_file c;
  c.notes = n.notes;
  c.build();
  holder z(open_core(dir, c.bytes));
  ASSERT_NE(z.z, nullptr) << n.what << ": " << zob_error_message(zob_get_error());
  names expected{"note0"};
  expected.insert(expected.end(), n.sections.begin(), n.sections.end());
  EXPECT_EQ(section_names(z), expected) << n.what;
  EXPECT_EQ(text_or_null(z->target->core_failing_command(z)), text_or_null(n.command)) << n.what;
  EXPECT_EQ(z->target->core_process_id(z), n.pid) << n.what;
  EXPECT_EQ(z->target->core_failing_signal(z), n.signal) << n.what;
}

// The signal (4) is at 8, the process number (300) at 0x50, and the command runs from 0x7c to the
// end. The size must be at least 0x7c, or the subtraction wraps around.
std::string netbsd_procinfo(std::size_t size) {
  std::string d(size, '\0');
  d.replace(8, 4, le32(4));
  d.replace(0x50, 4, le32(300));
  d.replace(0x7c, size - 0x7c, fixed("sleep 9", size - 0x7c));
  return d;
}

// As for NetBSD, but with signal 6 at 8, process 400 at 0x20 and the command from 0x48 on.
std::string openbsd_procinfo(std::size_t size) {
  std::string d(size, '\0');
  d.replace(8, 4, le32(6));
  d.replace(0x20, 4, le32(400));
  d.replace(0x48, size - 0x48, fixed("cat x", size - 0x48));
  return d;
}

// The words are process 12, the thread and the flags; the signal is a 16-bit value at offset 14. A
// size of 15 therefore cuts the signal in half, the shortest way to make the note too short.
std::string qnx_status(std::size_t size, uint32_t thread, uint16_t signal, uint32_t flags) {
  std::string d = desc_words({12, thread, flags}, 16);
  d.replace(14, 2, le16(signal));
  d.resize(size, '\0');
  return d;
}

// Each note read as far as its type reads it; one too short for those
// fields records nothing and the walk goes on to the next.
TEST(ElfCoreFile, NotesOfEachSystem) {
  scratch_dir dir;
  // Short cases miss the limit by one byte: 31 command bytes are enough for the BSD notes and 30
  // are not, and the others use 727, 143, 123 and 15. A good note follows each of them to show
  // that the walk goes on, and its /0 suffix shows that no number was taken. For QNX, a thread
  // gets the plain section names only if it has a signal or the 0x80 flag, so thread 4 gives
  // .reg/4 and no .reg.
  const notes_case cases[] = {
      {"full NetBSD process information",
       {{"NetBSD-CORE@7", 1, netbsd_procinfo(0x7c + 31)}, {"NetBSD-CORE@7", 33, "regs"}},
       {".note.netbsdcore.procinfo/7", ".note.netbsdcore.procinfo", ".reg/7", ".reg"},
       "sleep 9", 300, 4},
      {"short NetBSD process information",
       {{"NetBSD-CORE", 1, netbsd_procinfo(0x7c + 30)}, {"NetBSD-CORE", 35, "fp"}},
       {".reg2/0", ".reg2"}, nullptr, 0, 0},
      {"NetBSD types below 32 and unknown ones",
       {{"NetBSD-CORE", 5, "x"}, {"NetBSD-CORE", 40, "y"}}, {}, nullptr, 0, 0},
      {"full OpenBSD process information",
       {{"OpenBSD", 10, openbsd_procinfo(0x48 + 31)},
        {"OpenBSD", 11, "auxv"},
        {"OpenBSD", 20, "regs"},
        {"OpenBSD", 21, "fp"},
        {"OpenBSD", 22, "xfp"},
        {"OpenBSD", 23, "cookie"}},
       {".auxv", ".reg/400", ".reg", ".reg2/400", ".reg2", ".reg-xfp/400", ".reg-xfp", ".wcookie"},
       "cat x", 400, 6},
      {"short OpenBSD process information",
       {{"OpenBSD", 10, openbsd_procinfo(0x48 + 30)}, {"OpenBSD", 20, "regs"}},
       {".reg/0", ".reg"}, nullptr, 0, 0},
      {"QNX status, registers and information",
       {{"QNX", 8, qnx_status(16, 3, 11, 0)},
        {"QNX", 9, "regs"},
        {"QNX", 10, "fp"},
        {"QNX", 7, "info"}},
       {".qnx_core_status/3", ".qnx_core_status", ".reg/3", ".reg", ".reg2/3", ".reg2",
        ".qnx_core_info/3", ".qnx_core_info"},
       nullptr, 12, 11},
      {"QNX status of another thread",
       {{"QNX", 8, qnx_status(16, 3, 11, 0)},
        {"QNX", 8, qnx_status(16, 4, 0, 0)},
        {"QNX", 9, "regs"}},
       {".qnx_core_status/3", ".qnx_core_status", ".qnx_core_status/4", ".reg/4"}, nullptr, 12,
       11},
      {"QNX status flagged as the current thread",
       {{"QNX", 8, qnx_status(16, 5, 0, 0x80)}, {"QNX", 9, "regs"}},
       {".qnx_core_status/5", ".qnx_core_status", ".reg/5", ".reg"}, nullptr, 12, 0},
      {"short QNX status",
       {{"QNX", 8, qnx_status(15, 3, 11, 0)}, {"QNX", 7, "info"}},
       {".qnx_core_info/0", ".qnx_core_info"}, nullptr, 0, 0},
      {"SPU context",
       {{"SPU/5/regs", 1, std::string(40, 'r')}},
       {"SPU/5/regs"}, nullptr, 0, 0},
      {"short win32 process note",
       {{"win32", 18, desc_words({1, 0, 55, 9}, 727)}, {"CORE", 2, "fp"}},
       {".reg2/0", ".reg2"}, nullptr, 0, 0},
      {"short i386 process status",
       {{"CORE", 1, coretest::i386_prstatus(11, 77).substr(0, 143)}, {"CORE", 2, "fp"}},
       {".reg2/0", ".reg2"}, nullptr, 0, 0},
      {"short i386 process information",
       {{"CORE", 3, coretest::i386_prpsinfo(77, "ls", "ls").substr(0, 123)}, {"CORE", 2, "fp"}},
       {".reg2/0", ".reg2"}, nullptr, 0, 0},
      {"unknown types",
       {{"CORE", 99, "x"}, {"LINUX", 0x999, "y"}, {"", 2, "z"}},
       {".reg2/0", ".reg2"}, nullptr, 0, 0},
  };
  for (const notes_case &n : cases) check_notes_case(dir, n);

  // The section takes the note's name as it stands, with no numbered twin, and its alignment power
  // is 1 where the other notes checked here have 2.
  core_file spu;
  spu.notes = {{"SPU/5/regs", 1, std::string(40, 'r')}};
  spu.build();
  holder z(open_core(dir, spu.bytes));
  ASSERT_NE(z.z, nullptr);
  zob_section *s = zob_section_by_name(z, "SPU/5/regs");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 40u);
  EXPECT_EQ(s->alignment_power, 1u);
  EXPECT_EQ(s->file_position, spu.desc_offsets[0]);
}

// An ELF executable of the given name, with no sections.
std::string write_program(const scratch_dir &dir, const std::string &name,
                          uint16_t machine = 3) {
  elftest::image exe;
  exe.type = ELF_ET_EXEC;
  exe.machine = machine;
  exe.entry = 0x8048000;
  exe.sections = {{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x8048000, "\xc3"}};
  return dir.write(name, exe.build());
}

TEST(ElfCoreFile, CoreMatchesProgram) {
  scratch_dir dir;
  holder core(open_core(dir, linux_i386_core().bytes));
  ASSERT_NE(core.z, nullptr);
  core_file anonymous_core = linux_i386_core();
  // Index 2 is the process information note, so this core records neither a program name nor a
  // command line. With nothing to compare, any program is taken to match.
  anonymous_core.notes.erase(anonymous_core.notes.begin() + 2);
  anonymous_core.build();
  holder anonymous(open_core(dir, anonymous_core.bytes));
  ASSERT_NE(anonymous.z, nullptr);

  std::string ls = write_program(dir, "ls");
  std::string cat = write_program(dir, "cat");
  holder ls_exe(elftest::open_object_file(ls));
  holder cat_exe(elftest::open_object_file(cat));
  // The same file as ls_exe, but opened through another target.
  holder ls_generic(elftest::open_object_file(ls, "elf32-little"));
  ASSERT_TRUE(ls_exe.z != nullptr && cat_exe.z != nullptr && ls_generic.z != nullptr);
  // The core records just "ls" while the file name has a directory in front, so a match depends on
  // comparing base names.
  ASSERT_NE(std::strchr(ls_exe->filename, '/'), nullptr);

  EXPECT_TRUE(zob_elf_core_matches_program(core, ls_exe));
  EXPECT_FALSE(zob_elf_core_matches_program(core, cat_exe));
  EXPECT_TRUE(zob_elf_core_matches_program(anonymous, cat_exe));
  zob_set_error(zob_err_ok);
  // The names agree here, so the refusal comes from the differing targets. The error is cleared
  // first to show that this call sets one.
  EXPECT_FALSE(core->target->core_matches_program(core, ls_generic));
  EXPECT_EQ(zob_get_error(), zob_err_syscall);
}

// Notes in the NOTE sections of objects.
std::string note_bytes(const std::string &name, uint32_t type, const std::string &desc) {
  // Builds a core around the note and cuts out its NOTE segment, using the offset and size fields
  // at 4 and 16 of the first program header. The piece includes the padding, so several can be
  // joined with each header still on a multiple of 4.
  core_file c;
  c.notes = {{name, type, desc}};
  c.build();
  return c.bytes.substr(c.get32(52 + 4), c.get32(52 + 16));
}

TEST(ElfObjectNotes, BuildIdentifierAndProbeNotes) {
  scratch_dir dir;
  elftest::image obj;
  // The first section has a note of the right type under another name, which must be passed over
  // before the "Wox" one is found. The second mixes in a note of type 4, which must not be kept as
  // a probe.
  obj.sections = {
      {".note.wox.build-id", SHT_NOTE, SHF_ALLOC, 0,
       note_bytes("Other", 3, "zzzz") + note_bytes("Wox", 3, "\x01\x02\x03\x04\x05\x06\x07\x08")},
      {".note.stapsdt", SHT_NOTE, 0, 0,
       note_bytes("stapsdt", 3, "first") + note_bytes("stapsdt", 4, "other type") +
           note_bytes("stapsdt", 3, "second!")},
  };
  holder z(elftest::open_object(dir, obj.build()));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  zob_elf_file_info *info = zob_elf_info(z);
  ASSERT_NE(info->build_id, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(info->build_id->bytes), info->build_id->size),
            "\x01\x02\x03\x04\x05\x06\x07\x08");
  // Each probe goes to the front of the list, so the last one in the file comes first and the
  // chain ends after two.
  auto *probe = static_cast<zob_elf_probe_note *>(info->sdt_notes);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(probe->bytes), probe->size), "second!");
  ASSERT_NE(probe->next, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(probe->next->bytes), probe->next->size), "first");
  EXPECT_EQ(probe->next->next, nullptr);
  // The notes of an object make no sections of their own.
  EXPECT_EQ(zob_section_by_name(z, ".reg"), nullptr);
}

TEST(ElfObjectNotes, EmptyBuildIdentifierStopsTheWalkButNotRecognition) {
  scratch_dir dir;
  elftest::image obj;
  // The second note is well formed and would be recorded if it were reached. A null build_id thus
  // shows that the walk ended at the empty one, while the section itself is still made.
  obj.sections = {
      {".note.wox.build-id", SHT_NOTE, SHF_ALLOC, 0,
       note_bytes("Wox", 3, "") + note_bytes("Wox", 3, "\x01\x02\x03\x04")},
  };
  holder z(elftest::open_object(dir, obj.build()));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_NE(zob_section_by_name(z, ".note.wox.build-id"), nullptr);
  EXPECT_EQ(zob_elf_info(z)->build_id, nullptr);
}

TEST(ElfObjectNotes, BrokenNotesDoNotStopRecognition) {
  scratch_dir dir;
  std::string good = note_bytes("Wox", 3, "\x01\x02\x03\x04");
  struct row {
    const char *what;
    // The good note is 12 bytes of header, 4 of name and 4 of descriptor. Eight bytes do not
    // complete the header, and 16 leave out the descriptor it declares. The last row claims a huge
    // name with three bytes behind it.
    std::string contents;
  } rows[] = {
      {"header cut short", good.substr(0, 8)},
      {"descriptor past the end", good.substr(0, good.size() - 4)},
      {"name size past the end", le32(0x7fffffff) + le32(0) + le32(3) + "Wox"},
  };
  for (const row &r : rows) {
    elftest::image obj;
    obj.sections = {{".note.x", SHT_NOTE, 0, 0, r.contents}};
    holder z(elftest::open_object(dir, obj.build()));
    ASSERT_NE(z.z, nullptr) << r.what;
    EXPECT_EQ(zob_elf_info(z)->build_id, nullptr) << r.what;
  }
}

TEST(ElfObjectNotes, NoteSectionTheFileCannotHoldFailsRecognition) {
  scratch_dir dir;
  elftest::image obj;
  obj.sections = {{".note.x", SHT_NOTE, 0, 0, note_bytes("Wox", 3, "\x01\x02\x03\x04")}};
  obj.build();
  // Field 16 of section header 1 is its file offset, moved here far past the end of the file.
  // Unlike damaged notes that can at least be read, contents that cannot be read make recognition
  // fail. The patched `bytes` are passed on directly, without another build().
  obj.put_shdr(1, 16, 0x7ffff000);
  EXPECT_EQ(elftest::open_object(dir, obj.bytes), nullptr);
}

}  // namespace
