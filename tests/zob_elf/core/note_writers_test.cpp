// Notes of a core file written into a heap buffer: record layout, the
// process-information layouts, register notes chosen by section name, and
// a core holding them read back.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/zob_elf/core/core_builder.h"
#include "tests/zob_elf/elf_fixtures.h"
#include "zob/zob_elf_core.h"

namespace {

using testsupport::read_le;

// Owns the growing note buffer. The writers take the current pointer and size and hand back the
// pointer to use next, so callers store each result in bytes, and the last one is freed here.
struct note_buffer {
  void *bytes = nullptr;
  int size = 0;
  ~note_buffer() { std::free(bytes); }
  // The length is passed explicitly because notes are full of zero bytes, at which a plain
  // C-string copy would stop.
  std::string view() const { return std::string(static_cast<const char *>(bytes), size); }
};

// The tests need this descriptor only for its target; the notes themselves are built in memory.
// The caller wraps it in a holder, which closes it.
zob *i386_output(const testsupport::scratch_dir &dir) {
  return zob_open_write(dir.file("scratch").c_str(), "elf32-i386");
}

TEST(ElfNoteWriters, RecordLayout) {
  testsupport::scratch_dir dir;
  elftest::holder z(i386_output(dir));
  ASSERT_NE(z.z, nullptr);
  note_buffer b;
  b.bytes = zob_elf_core_write_note(z, b.bytes, &b.size, "CORE", 7, "abcde", 5);
  ASSERT_NE(b.bytes, nullptr);
  // 12 header bytes, then "CORE" with its terminator (5, padded to 8), then 5 descriptor bytes
  // padded to 8: 12 + 8 + 8 = 28. The size fields checked below hold the unpadded 5 and 5.
  EXPECT_EQ(b.size, 28);
  std::string v = b.view();
  EXPECT_EQ(read_le(v, 0, 4), 5u);
  EXPECT_EQ(read_le(v, 4, 4), 5u);
  EXPECT_EQ(read_le(v, 8, 4), 7u);
  EXPECT_EQ(v.substr(12, 8), std::string("CORE\0\0\0\0", 8));
  EXPECT_EQ(v.substr(20, 8), std::string("abcde\0\0\0", 8));

  // A null name gives a name size of 0 and no name bytes, so the descriptor follows the header
  // directly, at 28 + 12 = 40. Its 2 bytes pad to 4, which makes the record 16 bytes.
  b.bytes = zob_elf_core_write_note(z, b.bytes, &b.size, nullptr, 9, "xy", 2);
  ASSERT_NE(b.bytes, nullptr);
  EXPECT_EQ(b.size, 28 + 16);
  v = b.view();
  EXPECT_EQ(read_le(v, 28, 4), 0u);
  EXPECT_EQ(read_le(v, 32, 4), 2u);
  EXPECT_EQ(v.substr(40, 4), std::string("xy\0\0", 4));

  // The general registers have no writer by name; the buffer stays.
  int before = b.size;
  // The result is not stored in b.bytes: null is expected, and storing it would lose the pointer
  // that the destructor still has to free.
  EXPECT_EQ(zob_elf_core_write_register_note(z, b.bytes, &b.size, ".reg", "r", 1), nullptr);
  EXPECT_EQ(b.size, before);
  // The holder closes the descriptor on leaving the scope, so the direction has to be changed
  // before that, while z is still open.
  z->direction = zob_dir_read;
}

TEST(ElfNoteWriters, ProcessInformationLayouts) {
  testsupport::scratch_dir dir;
  elftest::holder z(i386_output(dir));
  ASSERT_NE(z.z, nullptr);
  zob_elf_process_info info{};
  info.state = 1;
  info.state_letter = 'S';
  info.nice = -2;
  // Every byte differs, so the checks below can tell the low half from the high half and notice a
  // swapped order.
  info.flags = 0x1122334455667788;
  info.user_id = 1000;
  info.group_id = 100;
  info.process_id = 4242;
  info.parent_id = 1;
  info.process_group = 4242;
  info.session_id = 7;
  // 19 characters, more than the 16-byte name field holds; both layouts must cut it to
  // "a-long-program-n", with no terminator.
  std::strcpy(info.program, "a-long-program-name");
  std::strcpy(info.arguments, "a -b");

  note_buffer wide;
  wide.bytes = zob_elf_core_write_linux_process_info64(z, nullptr, &wide.size, &info);
  ASSERT_NE(wide.bytes, nullptr);
  std::string v = wide.view();
  ASSERT_EQ(read_le(v, 4, 4), 136u);
  EXPECT_EQ(read_le(v, 8, 4), 3u);
  // Skips the 12-byte header and an 8-byte name field, so the offsets below count from the start
  // of the descriptor.
  std::string d = v.substr(20);
  EXPECT_EQ(d[1], 'S');
  EXPECT_EQ(static_cast<int8_t>(d[3]), -2);
  // The flags take eight bytes from offset 4, low half first. A zero word at 12 follows, and the
  // ids start at 16.
  EXPECT_EQ(read_le(d, 4, 4), 0x55667788u);
  EXPECT_EQ(read_le(d, 8, 4), 0x11223344u);
  EXPECT_EQ(read_le(d, 12, 4), 0u);
  EXPECT_EQ(read_le(d, 16, 4), 1000u);
  EXPECT_EQ(read_le(d, 24, 4), 4242u);
  EXPECT_EQ(read_le(d, 36, 4), 7u);
  EXPECT_EQ(d.substr(40, 16), "a-long-program-n");
  EXPECT_EQ(d.substr(56, 5), std::string("a -b\0", 5));

  note_buffer narrow;
  narrow.bytes = zob_elf_core_write_linux_process_info32(z, nullptr, &narrow.size, &info);
  ASSERT_NE(narrow.bytes, nullptr);
  v = narrow.view();
  ASSERT_EQ(read_le(v, 4, 4), 124u);
  d = v.substr(20);
  // Only the low half of the flags fits here, and the user id shrinks to two bytes. The program
  // name therefore starts at 28 instead of 40, and those 12 bytes are the whole difference between
  // 136 and 124.
  EXPECT_EQ(read_le(d, 4, 4), 0x55667788u);
  EXPECT_EQ(read_le(d, 8, 2), 1000u);
  EXPECT_EQ(read_le(d, 12, 4), 4242u);
  EXPECT_EQ(d.substr(28, 16), "a-long-program-n");

  // The i386 back end makes no notes of its own: the buffer goes.
  void *given = std::malloc(4);
  // The buffer must come from malloc because the call below takes it over; a free here as well
  // would release it twice.
  int size = 4;
  EXPECT_EQ(zob_elf_core_write_process_info(z, given, &size, "p", "p -x"), nullptr);
  z->direction = zob_dir_read;
}

TEST(ElfNoteWriters, WrittenNotesReadBackAsTheirSections) {
  testsupport::scratch_dir dir;
  // Declared outside the block because the bytes are still needed after the descriptor that wrote
  // them is closed.
  note_buffer b;
  {
    elftest::holder z(i386_output(dir));
    ASSERT_NE(z.z, nullptr);
    std::string status = coretest::i386_prstatus(11, 4242);
    b.bytes = zob_elf_core_write_note(z, b.bytes, &b.size, "CORE", 1, status.data(),
                                      static_cast<int>(status.size()));
    b.bytes = zob_elf_core_write_fp_regs(z, b.bytes, &b.size, "fpfpfpfp", 8);
    b.bytes = zob_elf_core_write_register_note(z, b.bytes, &b.size, ".reg-xstate", "xs", 2);
    b.bytes = zob_elf_core_write_xfp_regs(z, b.bytes, &b.size, "xfp!", 4);
    ASSERT_NE(b.bytes, nullptr);
    z->direction = zob_dir_read;
  }

  // The same notes through the byte-built core give the same segment bytes.
  coretest::core_file c;
  std::string v = b.view();
  // Takes the buffer apart again, record by record. The padded sizes give the step: a name size of
  // 5 takes 8 bytes and a descriptor of 2 takes 4, so the next record is 12 + 8 + 4 = 24 bytes on.
  for (uint32_t at = 0; at + 12 <= v.size();) {
    uint32_t name_size = read_le(v, at, 4), desc_size = read_le(v, at + 4, 4);
    uint32_t name_room = (name_size + 3) & ~3u;
    coretest::note n;
    // The stored name size counts the terminator, which is dropped here; a size of 0 must not
    // become -1.
    n.name = v.substr(at + 12, name_size != 0 ? name_size - 1 : 0);
    n.type = read_le(v, at + 8, 4);
    n.desc = v.substr(at + 12 + name_room, desc_size);
    c.notes.push_back(n);
    at += 12 + name_room + ((desc_size + 3) & ~3u);
  }
  ASSERT_EQ(c.notes.size(), 4u);
  c.segments = {{1, 5, 0x8048000, 0x100, 0x100, 0x1000}};
  std::string bytes = c.build();
  ASSERT_NE(bytes.find(v), std::string::npos);

  // path is declared ahead of core and so outlives it, which matters because the descriptor keeps
  // the name it was opened with.
  std::string path = dir.write("core", bytes);
  zob *z = zob_open_read(path.c_str(), "elf32-i386");
  ASSERT_NE(z, nullptr);
  elftest::holder core(z);
  ASSERT_TRUE(zob_recognize(z, zob_format_core)) << zob_error_message(zob_get_error());
  // For three of the rows the size is the length of the data handed to the writer. ".reg" is only
  // the register part of the status note: 17 registers of 4 bytes, 68 in all.
  struct expected {
    const char *name;
    uint64_t size;
  } rows[] = {{".reg", 68}, {".reg2", 8}, {".reg-xstate", 2}, {".reg-xfp", 4}};
  for (const expected &e : rows) {
    zob_section *s = zob_section_by_name(z, e.name);
    ASSERT_NE(s, nullptr) << e.name;
    EXPECT_EQ(s->size, e.size) << e.name;
  }
  std::string fp(8, '\0');
  ASSERT_TRUE(zob_section_get_contents(z, zob_section_by_name(z, ".reg2"), fp.data(), 0, 8));
  EXPECT_EQ(fp, "fpfpfpfp");
}

}  // namespace
