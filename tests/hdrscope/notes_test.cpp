// The note display: note sections of clang objects and ld.lld links,
// byte-built core files with their note segments, and malformed notes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf_view.h"
#include "elf_writer.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::build_elf;
using hdrscope_test::elf_spec;
using hdrscope_test::pack;
using hdrscope_test::read_view;
using hdrscope_test::text;
using hdrscope_test::writer_segment;
using testsupport::run;
using testsupport::run_program;
using testsupport::run_result;
using testsupport::scratch_dir;
using ull = unsigned long long;

// Note areas are built byte by byte, or by clang and ld.lld, wrapped in an object or core file and
// shown with the tool's -n option; the expected text is then looked for in its output and errors.
// note() makes one padded record, mapped_files() makes the description for a mapped-file record,
// and note_object() and core_file() put such bytes behind a note section or a PT_NOTE segment.
// Records are joined by plain concatenation, so a well-formed record placed last shows that the
// walk got past an odd one before it.
const char *const heading = "  Owner                 Data size\tDescription\n";

// The header is three words of field bytes each: name size, description size, type. Name and
// description are then zero-padded to a multiple of field, and the sizes leave the padding out. A
// given name_size changes only the number in the header, not the bytes written; UINT64_MAX means
// the real length. With field 4, name "WOX" and description "abcd", 12 + 3 is padded to 16 and 4
// more bytes make 20.
std::string note(bool big, int field, const std::string &name, std::uint64_t type, const std::string &desc,
                 std::uint64_t name_size = UINT64_MAX) {
  std::string out = pack(big, {{name_size == UINT64_MAX ? name.size() : name_size, field}, {desc.size(), field},
                               {type, field}});
  out += name;
  out.resize((out.size() + field - 1) / field * field, '\0');
  out += desc;
  out.resize((out.size() + field - 1) / field * field, '\0');
  return out;
}

run_result notes(const std::string &path) { return run_program("hdrscope", {"-n", path}); }

TEST(Notes, BuildIdOfALinkedExecutable) {
  scratch_dir dir;
  std::string src = dir.write("s.c", "int _start(void) { return 0; }\n");
  std::string object = dir.file("s.o"), exe = dir.file("s.exe");
  ASSERT_EQ(run({"clang", "--target=x86_64-linux", "-c", "-o", object, src}).status, 0);
  ASSERT_EQ(run({"ld.lld", "--build-id", "-o", exe, object}).status, 0);
  hdrscope_test::elf_view v = read_view(exe);
  // The linker's identifier note is the executable's only NOTE section.
  const hdrscope_test::view_section *section = nullptr;
  // Type 7 is SHT_NOTE; the null test keeps the first match.
  for (const hdrscope_test::view_section &s : v.sections)
    if (s.type == 7 && section == nullptr) section = &s;
  ASSERT_NE(section, nullptr);
  run_result r = notes(exe);
  // Position 0 means the output begins with this banner, so text printed ahead of it fails the
  // test as well.
  EXPECT_EQ(r.out.find(text("\nDisplaying notes found at file offset 0x%08llx with length 0x%08llx:\n",
                            static_cast<ull>(section->offset), static_cast<ull>(section->size)) +
                       heading),
            0u)
      << r.out;
  // Type 3 gets no name here, yet it is a build ID under the owner WOX and a probe under stapsdt
  // in the next test: what a type means depends on its owner.
  EXPECT_NE(r.out.find("\tUnknown note type: (0x00000003)\n"), std::string::npos);
}

TEST(Notes, AssembledOwnersAndBodies) {
  // The sizes count the closing NUL of a name but not the .balign padding. The probe note's 30
  // bytes are three 4-byte addresses (12) and the strings with their NULs (5 + 5 + 8). One record
  // has a name size of 0, and the six bytes at the end are too few for a 12-byte header.
  const char *source = R"(.section .note.x,"a",@note
.balign 4
.long 4, 20, 3
.asciz "WOX"
.long 0x01020304, 0x05060708, 0x090a0b0c, 0x0d0e0f10, 0x11121314
.long 4, 16, 1
.asciz "WOX"
.long 7, 2, 6, 32
.long 8, 0, 1
.asciz "SPU/foo"
.long 0, 0, 1
.long 8, 30, 3
.asciz "stapsdt"
.long 0x1000, 0x2000, 0
.asciz "prov"
.asciz "name"
.asciz "-4@%eax"
.balign 4
.byte 1,2,3,4,5,6
)";
  scratch_dir dir;
  std::string src = dir.write("n.s", source);
  std::string object = dir.file("n.o");
  // A 32-bit target matters: the probe's addresses are one .long each and print with eight digits.
  ASSERT_EQ(run({"clang", "--target=i686-linux", "-c", "-o", object, src}).status, 0);
  run_result r = notes(object);
  // A single search over all the text also fixes the order of the notes. Build ID bytes appear in
  // file order, so the little-endian word 0x01020304 comes out as 04030201. In the ABI tag the
  // first word, 7, selects the system and 2, 6, 32 form the version.
  EXPECT_NE(r.out.find(std::string(heading) +
                       "  WOX                  0x00000014\tNT_WOX_BUILD_ID (unique build ID bitstring)\n"
                       "    Build ID: 04030201080706050c0b0a09100f0e0d14131211\n"
                       "  WOX                  0x00000010\tNT_WOX_ABI_TAG (ABI version tag)\n"
                       "    OS: Unknown, ABI: 2.6.32\n"
                       "  SPU                  0x00000000\tfoo\n"
                       "  (NONE)               0x00000000\tNT_VERSION (version)\n"
                       "  stapsdt              0x0000001e\tNT_STAPSDT (SystemTap probe descriptors)\n"
                       "    Provider: prov\n    Name: name\n"
                       "    Location: 0x00001000, Base: 0x00002000, Semaphore: 0x00000000\n"
                       "    Arguments: -4@%eax\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("Corrupt note: only 6 bytes remain, not enough for a full note\n"), std::string::npos) << r.err;
}

// An object whose note section holds the given bytes.
std::string note_object(const scratch_dir &dir, const std::string &name, const std::string &bytes,
                        std::uint16_t machine = 62, std::uint8_t osabi = 0) {
  elf_spec spec;
  spec.machine = machine;
  spec.osabi = osabi;
  // Type 7 makes this an SHT_NOTE section, so the area is found without any segment.
  spec.sections = {{".note.t", 7, 2, 0, 0, 0, 4, 0, bytes}};
  return hdrscope_test::write_test_input(dir, name, build_elf(spec));
}

TEST(Notes, SizesThatWrapAndShortBodies) {
  scratch_dir dir;
  // The first record takes 20 bytes, which puts the bad header at 0x14. Its name size is chosen to
  // wrap: in 32 bits, 12 + 0xfffffffc is 8, a small number that would seem to fit.
  std::string wrapped = note(false, 4, "WOX", 3, "abcd") + pack(false, {{0xfffffffcu, 4}, {4, 4}, {1, 4}});
  wrapped += std::string(8, '\0');
  run_result r = notes(note_object(dir, "wrap.o", wrapped));
  EXPECT_NE(r.err.find("note with invalid namesz and/or descsz found at offset 0x14\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" type: 0x1, namesize: 0xfffffffc, descsize: 0x00000004\n"), std::string::npos);
  // The good record ahead of the bad one must still be shown.
  EXPECT_NE(r.out.find("    Build ID: 61626364\n"), std::string::npos);

  // An ABI tag shorter than its four words and a probe note shorter than its
  // three addresses print no body; the walk goes on.
  std::string shorts = note(false, 4, "WOX", 1, "12345678") + note(false, 4, "stapsdt", 3, "1234") +
                       note(false, 4, "WOX", 3, "\x01", 3);
  // The bodies are 8 bytes where the tag needs 16, and 4 where the 64-bit probe needs 24.
  r = notes(note_object(dir, "short.o", shorts));
  EXPECT_EQ(r.out.find("    OS:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("    Provider"), std::string::npos);
  // A name without its NUL is terminated by a copy.
  EXPECT_NE(r.out.find("  WOX                  0x00000001\tNT_WOX_BUILD_ID"), std::string::npos) << r.out;
}

TEST(Notes, OpenVmsForm) {
  scratch_dir dir;
  // The explicit lengths keep the NULs inside the strings. These notes use 8-byte header words, so
  // each header takes 24 bytes and padding goes to multiples of 8.
  std::string area = note(false, 8, std::string("IPF/VMS\0", 8), 102, std::string("IMAGE\0", 6)) +
                     note(false, 8, std::string("IPF/VMS\0", 8), 2, std::string("C\0", 2)) +
                     note(false, 8, std::string("IPF/VMS\0", 8), 6, "1234");
  // Machine 50 is IA-64 and OS ABI 13 is OpenVMS; together with the owner they describe the form
  // under test.
  run_result r = notes(note_object(dir, "vms.o", area, 50, 13));
  EXPECT_NE(r.out.find("  IPF/VMS              0x00000006\tNT_VMS_IMGNAM (image name)\n    Image name: IMAGE\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\tNT_VMS_LNM (language name)\n   Language: C\n"), std::string::npos);
  EXPECT_NE(r.out.find("\tNT_VMS_FPMODE (FP mode)\n"), std::string::npos);
  // The four-byte body of the last note gets its type line but no mode line.
  EXPECT_EQ(r.out.find("Floating Point mode"), std::string::npos);
}

// A core file whose only note area is a PT_NOTE segment over a section that
// is not a note section.
std::string core_file(const scratch_dir &dir, const std::string &name, bool is64, std::uint16_t machine,
                      const std::string &area) {
  elf_spec spec;
  spec.is64 = is64;
  spec.machine = machine;
  spec.type = 4;
  // Section type 1 is SHT_PROGBITS, so only the type 4 (PT_NOTE) segment below marks these bytes
  // as notes.
  spec.sections = {{"notes", 1, 0, 0, 0, 0, 4, 0, area}};
  spec.segments = {writer_segment{4, 4, "notes", 0, 0, 0, 0, 4}};
  return hdrscope_test::write_test_input(dir, name, build_elf(spec));
}

// Lays out the count, a page size of 4096, the start, end and page offset words, then the names;
// every number takes 8 bytes, or 4 for a 32-bit core. The count is not compared with the triples
// or names, which lets the malformed cases contradict it.
std::string mapped_files(bool is64, std::uint64_t count, const std::vector<std::uint64_t> &triples,
                         const std::string &names) {
  int word = is64 ? 8 : 4;
  std::string desc = pack(false, {{count, word}, {4096, word}});
  for (std::uint64_t v : triples) desc += pack(false, {{v, word}});
  return desc + names;
}

TEST(Notes, CoreFileMappedFiles) {
  scratch_dir dir;
  for (bool is64 : {true, false}) {
    std::string desc = mapped_files(is64, 2, {0x400000, 0x401000, 0, 0x600000, 0x602000, 3},
                                    std::string("/bin/a\0/lib/b\0", 14));
    // The 64-bit description is 16 + 48 + 14 = 78 bytes after a 20-byte header and name, so the
    // next record starts at 100 after padding. The empty type 1 note is found only if that step is
    // right.
    std::string area = note(false, 4, std::string("CORE\0", 5), 0x46494c45, desc) +
                       note(false, 4, std::string("CORE\0", 5), 1, "");
    run_result r = notes(core_file(dir, is64 ? "core64" : "core32", is64, 62, area));
    std::string expected = is64 ? "    Page size: 4096\n"
                                  "                 Start                 End         Page Offset\n"
                                  "    0x0000000000400000  0x0000000000401000  0x0000000000000000\n        /bin/a\n"
                                  "    0x0000000000600000  0x0000000000602000  0x0000000000000003\n        /lib/b\n"
                                : "    Page size: 4096\n"
                                  "         Start         End Page Offset\n"
                                  "    0x00400000  0x00401000  0x00000000\n        /bin/a\n"
                                  "    0x00600000  0x00602000  0x00000003\n        /lib/b\n";
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tNT_PRSTATUS (prstatus structure)\n"), std::string::npos) << r.out;
  }
  // With no files, the names are a lone NUL, because a description has to end with one even then.
  std::string none = note(false, 4, std::string("CORE\0", 5), 0x46494c45, mapped_files(true, 0, {}, std::string("\0", 1)));
  run_result r = notes(core_file(dir, "core0", true, 62, none));
  EXPECT_NE(r.out.find("    Page size: 4096\n                 Start                 End         Page Offset\n"),
            std::string::npos)
      << r.out;
  // Rows begin with this indent, so finding none means that only the column titles were printed.
  EXPECT_EQ(r.out.find("\n    0x"), std::string::npos);
}

TEST(Notes, MalformedMappedFilesLetTheWalkGoOn) {
  // A description to wrap in a note, and the message it must produce on standard output.
  struct malformed_case {
    std::string desc;
    const char *text;
  };
  // Each description breaks one rule. The third count is 2^61; times 24 bytes per triple it is 3 *
  // 2^64, which wraps to 0 in 64 bits, so a check on the bare product would let it pass. The last
  // one promises two files but holds one name.
  const malformed_case cases[] = {
      {std::string("\0\0\0\0", 4), "    Malformed note - too short for header\n"},
      {mapped_files(true, 0, {}, "x"), "    Malformed note - does not end with \\0\n"},
      {mapped_files(true, 0x2000000000000000ull, {}, std::string("\0", 1)),
       "    Malformed note - too short for supplied file count\n"},
      {mapped_files(true, 2, {1, 2, 3, 4, 5, 6}, std::string("a\0", 2)), "    Malformed note - filenames end too early\n"},
  };
  scratch_dir dir;
  for (const malformed_case &c : cases) {
    // The empty type 3 note behind the bad one proves that the walk continued.
    std::string area = note(false, 4, std::string("CORE\0", 5), 0x46494c45, c.desc) +
                       note(false, 4, std::string("CORE\0", 5), 3, "");
    run_result r = notes(core_file(dir, "bad", true, 62, area));
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.text << r.out;
    EXPECT_NE(r.out.find("\tNT_PRPSINFO (prpsinfo structure)\n"), std::string::npos) << r.out;
  }
}

TEST(Notes, CoreFilesWithoutSegmentsAndMachineNoteNames) {
  scratch_dir dir;
  // The section is a proper note section, but a core file is read through its segments and this
  // one has none, so the message is the whole output.
  elf_spec spec;
  spec.type = 4;
  spec.sections = {{".note", 7, 0, 0, 0, 0, 4, 0, note(false, 4, "WOX", 3, "ab")}};
  EXPECT_EQ(notes(dir.write("bare_core", build_elf(spec))).out, "No note segments present in the core file.\n");

  // The same type 33 is named by machine: SPARC (2) has no register name for it and shows the
  // offset from 32, while i386 (3) calls it PT_GETREGS.
  std::string area = note(false, 4, std::string("NetBSD-CORE\0", 12), 33, "");
  EXPECT_NE(notes(core_file(dir, "sparc", false, 2, area)).out.find("\tPT_FIRSTMACH+1\n"), std::string::npos);
  EXPECT_NE(notes(core_file(dir, "x86", false, 3, area)).out.find("\tPT_GETREGS (reg structure)\n"), std::string::npos);
}

}  // namespace
