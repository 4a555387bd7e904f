// The file header display for objects and links of several machines and
// for crafted headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "elf_inputs.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::expected_header;
using hdrscope_test::header_texts;
using testsupport::byte_builder;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::scratch_dir;

// Each test here puts an ELF file into a scratch directory, runs hdrscope on it and compares exit
// status, standard output and standard error with texts built from that same file. Compiled and
// linked inputs cover real machines, while crafted builds headers field by field for values no
// toolchain would write. The numeric part of the expected display comes from the file's own bytes
// through expected_header, so the tables fix only the decoded wording. The strings below are that
// shared wording and must match the program's output to the letter.
const std::string prog = testsupport::program("hdrscope");
const std::string elf32 = "ELF32";
const std::string elf64 = "ELF64";
const std::string little = "2's complement, little endian";
const std::string big = "2's complement, big endian";
const std::string sysv = "UNIX - System V";
const std::string rel = "REL (Relocatable file)";
const std::string exec = "EXEC (Executable file)";
const std::string dyn = "DYN (Shared object file)";

// A flags_text brings its own leading comma and space, because the display puts it straight after
// the flag number; it is empty when no words are expected.
struct object_case {
  const char *triple;
  std::string class_text, data_text, machine_text, flags_text;
};

// The triple serves as compile target and also as the object's name, so each row needs a triple of
// its own. Row order is the order of the files in the combined run.
const object_case object_cases[] = {
    {"i386-linux", elf32, little, "Intel 80386", ""},
    {"x86_64-linux", elf64, little, "Advanced Micro Devices X86-64", ""},
    {"arm-linux-eabi", elf32, little, "ARM", ", Version5 EABI"},
    {"armv7a-linux-eabihf", elf32, little, "ARM", ", Version5 EABI"},
    {"powerpc-linux", elf32, big, "PowerPC", ""},
    {"powerpc64-linux", elf64, big, "PowerPC64", ""},
    {"powerpc64le-linux", elf64, little, "PowerPC64", ", abiv2"},
    {"mips-linux", elf32, big, "MIPS R3000", ", noreorder, pic, cpic, o32, mips32r2"},
    {"mipsel-linux", elf32, little, "MIPS R3000", ", noreorder, pic, cpic, o32, mips32r2"},
    {"mips64el-linuxabi64", elf64, little, "MIPS R3000", ", noreorder, pic, cpic, mips64r2"},
    {"sparc-linux", elf32, big, "Sparc", ""},
    {"sparcv9-linux", elf64, big, "Sparc v9", ""},
};

TEST(FileHeader, ObjectsOfEachMachine) {
  scratch_dir dir;
  // The option comes first; the loop then appends one path per row, so the last run sees every
  // object in table order.
  std::vector<std::string> all{"-h"};
  std::string combined;
  for (const object_case &c : object_cases) {
    std::string object = hdrscope_test::compile_for(dir, c.triple, c.triple);
    // An empty path means the object was not produced. The fatal assert stops here, as the steps
    // after it need the file's bytes.
    ASSERT_FALSE(object.empty());
    std::string expected =
        expected_header(read_file(object), {c.class_text, c.data_text, sysv, rel, c.machine_text, c.flags_text});
    auto r = run_program("hdrscope", {"-h", object});
    EXPECT_EQ(r.status, 0) << c.triple;
    EXPECT_EQ(r.err, "") << c.triple;
    EXPECT_EQ(r.out, expected) << c.triple;
    all.push_back(object);
    // With one file the display has no file line; with several, each is preceded by a blank line
    // and its path. The single-file text is therefore reused with that prefix added.
    combined += "\nFile: " + object + "\n" + expected;
  }
  // Several files: each display starts with its file line.
  auto r = run_program("hdrscope", all);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, combined);
}

// Unlike the object table this one carries the file type, since the linker flags decide between an
// executable and a shared object.
struct link_case {
  const char *triple;
  std::vector<std::string> flags;
  std::string type_text, class_text, data_text, machine_text, flags_text;
};

TEST(FileHeader, ExecutablesAndSharedObjects) {
  scratch_dir dir;
  const link_case cases[] = {
      {"x86_64-linux", {}, exec, elf64, little, "Advanced Micro Devices X86-64", ""},
      {"x86_64-linux", {"-shared"}, dyn, elf64, little, "Advanced Micro Devices X86-64", ""},
      {"i386-linux", {}, exec, elf32, little, "Intel 80386", ""},
      {"i386-linux", {"-shared"}, dyn, elf32, little, "Intel 80386", ""},
      {"arm-linux-eabi", {}, exec, elf32, little, "ARM", ", Version5 EABI, soft-float ABI"},
      {"powerpc64le-linux", {"-shared"}, dyn, elf64, little, "PowerPC64", ", abiv2"},
  };
  int n = 0;
  for (const link_case &c : cases) {
    // Triples repeat in this table, so a running number names the files: row 1 gives in1 and
    // in1.out, and no link overwrites an earlier one.
    std::string name = "in" + std::to_string(n++);
    std::string object = hdrscope_test::compile_for(dir, c.triple, name);
    ASSERT_FALSE(object.empty());
    std::vector<std::string> args = c.flags;
    args.push_back(object);
    std::string linked = hdrscope_test::link(dir, name + ".out", args);
    ASSERT_FALSE(linked.empty());
    // The long spelling of the option is used here, the short one elsewhere in these tests, so
    // both stay covered.
    auto r = run_program("hdrscope", {"--file-header", linked});
    EXPECT_EQ(r.status, 0) << c.triple;
    EXPECT_EQ(r.out, expected_header(read_file(linked),
                                     {c.class_text, c.data_text, sysv, c.type_text, c.machine_text, c.flags_text}))
        << c.triple;
  }
}

// A 64-bit or 32-bit header laid out byte by byte.
struct crafted {
  // The layout switches are separate from the identification bytes below, so a header can claim
  // one class or byte order and be laid out in another. Changing a consistent header means
  // changing both.
  bool is64 = true;
  bool big_endian = false;
  // The defaults make a little-endian 64-bit x86-64 relocatable file without any tables.
  unsigned char class_byte = 2, data_byte = 1, version_byte = 1, osabi = 0;
  unsigned type = 1, machine = 62;
  std::uint32_t flags = 0;
  std::uint64_t entry = 0, phoff = 0, shoff = 0;
  // These sizes are the 64-bit ones and do not follow is64; a 32-bit case that wants true sizes
  // sets 52, 32 and 40 itself.
  unsigned ehsize = 64, phentsize = 56, phnum = 0, shentsize = 64, shnum = 0, shstrndx = 0;

  // The identification takes 16 bytes and the rest 48 or 36, so the result is 64 bytes with is64
  // set and 52 without it.
  std::string bytes() const {
    byte_builder b;
    auto u16 = [&](unsigned v) { big_endian ? b.u16be(v) : b.u16le(v); };
    auto u32 = [&](std::uint64_t v) { big_endian ? b.u32be(v) : b.u32le(v); };
    // Entry and the two table offsets are the only fields whose width depends on the class. A
    // 64-bit value goes out as two 32-bit halves, high half first for big endian and low half
    // first for little endian.
    auto word = [&](std::uint64_t v) {
      if (!is64) {
        u32(v);
      } else if (big_endian) {
        u32(v >> 32), u32(v & 0xffffffff);
      } else {
        u32(v & 0xffffffff), u32(v >> 32);
      }
    };
    // An octal escape ends after three digits, so the E stays a letter; a hex escape would swallow
    // it as one more digit.
    b.text("\177ELF").u8(class_byte).u8(data_byte).u8(version_byte).u8(osabi).zeros(8);
    u16(type);
    u16(machine);
    u32(1);
    word(entry);
    word(phoff);
    word(shoff);
    u32(flags);
    u16(ehsize);
    u16(phentsize);
    u16(phnum);
    u16(shentsize);
    u16(shnum);
    u16(shstrndx);
    return b.bytes;
  }
};

// A first section header carrying the extended counts: size, link, info.
std::string first_section_64(std::uint64_t size, std::uint32_t link, std::uint32_t info) {
  // The fields add up to 64 bytes, one full 64-bit section header: 8 + 24 + 8 + 8 + 16. It is
  // written little endian only, so it fits headers that leave big_endian off.
  byte_builder b;
  b.u32le(0).u32le(0);                 // name, type
  b.zeros(8 + 8 + 8);                  // flags, addr, offset
  b.u32le(size & 0xffffffff).u32le(size >> 32);
  b.u32le(link).u32le(info);
  b.zeros(16);                         // addralign, entsize
  return b.bytes;
}

TEST(FileHeader, ExtendedCountsPrintTheirForms) {
  scratch_dir dir;
  crafted h;
  // The section header follows directly after the 64 header bytes.
  h.shoff = 64;
  // In ELF, 0xffff here sends the reader to the info field of section header 0. Likewise a section
  // count of 0 with a non-zero offset refers to its size, and a name index of 0xffff to its link.
  h.phnum = 0xffff;
  h.shnum = 0;
  h.shstrndx = 0xffff;
  std::string bytes = h.bytes() + first_section_64(300, 5, 7);
  std::string file = dir.write("extended", bytes);
  auto r = run_program("hdrscope", {"-h", file});
  EXPECT_EQ(r.status, 1);
  // The later displays then look for 300 section headers and 7 program
  // headers that the file does not hold.
  EXPECT_EQ(r.err, prog + ": Error: Unable to read in 0x4b00 bytes of section headers\n" + prog +
                       ": Error: Unable to read in 0x188 bytes of program headers\n");
  EXPECT_EQ(r.out, expected_header(bytes, {elf64, little, sysv, rel, "Advanced Micro Devices X86-64", ""}, " (7)",
                                   " (300)", " (5)"));

  // Without an extended program count the escape value stands alone; a
  // name table index inside the extended count is not called corrupt.
  h.shstrndx = 12;
  bytes = h.bytes() + first_section_64(300, 5, 0);
  file = dir.write("extended2", bytes);
  r = run_program("hdrscope", {"-h", file});
  // Index 12 lies beyond the count of 0 in the header itself but below the 300 from the section
  // header, which is the limit that applies.
  EXPECT_EQ(r.out, expected_header(bytes, {elf64, little, sysv, rel, "Advanced Micro Devices X86-64", ""}, "",
                                   " (300)", ""));
}

TEST(FileHeader, CraftedFieldsAndUnknownValues) {
  scratch_dir dir;
  struct crafted_case {
    crafted header;
    header_texts texts;
    std::string shstrndx_suffix;
    // Holds the message from the colon on; the program name is put in front when comparing. An
    // empty string also means that exit status 0 is expected.
    std::string err;  // from the displays after the header
  };
  crafted ppc;
  // Layout, class byte, byte order and the three sizes are all switched together to make a
  // consistent 32-bit big-endian header.
  ppc.is64 = false;
  ppc.big_endian = true;
  ppc.class_byte = 1;
  ppc.data_byte = 2;
  ppc.machine = 20;
  ppc.type = 2;
  // Three bits are set, 0x80000000, 0x10000 and 0x8000, and they give emb, relocatable and
  // relocatable-lib in that order.
  ppc.flags = 0x80018000;
  ppc.entry = 0x10000100;
  ppc.ehsize = 52;
  ppc.phentsize = 32;
  ppc.shentsize = 40;

  crafted odd;
  odd.is64 = false;  // class bytes other than 2 read as 32-bit
  odd.class_byte = 3;
  // Data byte 0 prints as "none", yet the fields are still read low byte first: the type bytes 10
  // fe show as fe10.
  odd.data_byte = 0;
  // 97 is 0x61, which is unknown for machine 182 but prints as "ARM" for machine 40 in the arm
  // case below.
  odd.osabi = 97;
  odd.machine = 182;
  odd.type = 0xfe10;
  // Name index 5 is not below the count of 3, hence the corrupt suffix. The entry size keeps its
  // default of 64, so the section step asks for 3 * 64 = 0xc0 bytes, more than the 52-byte file
  // has.
  odd.shnum = 3;
  odd.shstrndx = 5;

  crafted arm;
  arm.is64 = false;
  arm.class_byte = 1;
  arm.machine = 40;
  arm.osabi = 97;
  arm.type = 4;
  // A zero top byte selects "WOX EABI". Bits 0x4 and 0x10 then give interworking and APCS/float,
  // and the leftover 0x1000 becomes a single "<unknown>".
  arm.flags = 0x00001014;

  const crafted_case cases[] = {
      {ppc, {elf32, big, sysv, exec, "PowerPC", ", emb, relocatable, relocatable-lib"}, "", ""},
      {odd, {"<unknown: 3>", "none", "<unknown: 61>", "OS Specific: (fe10)", "<unknown>: 0xb6", ""},
       " <corrupt: out of range>", ": Error: Unable to read in 0xc0 bytes of section headers\n"},
      {arm, {elf32, little, "ARM", "CORE (Core file)", "ARM", ", WOX EABI, interworking enabled, uses APCS/float, <unknown>"},
       "", ""},
  };
  int n = 0;
  for (const crafted_case &c : cases) {
    std::string bytes = c.header.bytes();
    std::string file = dir.write("crafted" + std::to_string(n++), bytes);
    auto r = run_program("hdrscope", {"-h", file});
    // Whatever error a display reports fails the run.
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << file;
    EXPECT_EQ(r.err, c.err.empty() ? "" : prog + c.err) << file;
    EXPECT_EQ(r.out, expected_header(bytes, c.texts, "", "", c.shstrndx_suffix)) << file;
  }

  // An identification version other than 1 prints its number and the
  // unknown form.
  crafted v = ppc;
  // Only the identification byte changes; the 32-bit version field later in the header is still
  // written as 1.
  v.version_byte = 7;
  std::string bytes = v.bytes();
  std::string file = dir.write("version", bytes);
  auto r = run_program("hdrscope", {"-h", file});
  EXPECT_NE(r.out.find("  Version:                           7 <unknown: 7>\n"), std::string::npos) << r.out;
}

TEST(FileHeader, ShortFilesAndWrongMagic) {
  scratch_dir dir;
  crafted h;
  std::string full = h.bytes();
  std::string wrong = full;
  wrong[1] = 'X';
  struct bad_case {
    std::string name, bytes, message;
  };
  // The lengths are 12, inside the 16 identification bytes, then 40 and 40, short of 64, and 45
  // for the last row. That row has class byte 1, so it falls short of the 52 bytes of a 32-bit
  // header.
  const bad_case cases[] = {
      {"ident", full.substr(0, 12), "Failed to read file header"},
      {"rest", full.substr(0, 40), "Failed to read file header"},
      // A short header is reported before the magic is looked at.
      {"wrongshort", wrong.substr(0, 40), "Failed to read file header"},
      {"rest32", full.substr(0, 4) + std::string(1, '\1') + full.substr(5, 40), "Failed to read file header"},
  };
  for (const bad_case &c : cases) {
    std::string file = dir.write(c.name, c.bytes);
    auto r = run_program("hdrscope", {"-h", file});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, prog + ": Error: " + file + ": " + c.message + "\n") << c.name;
  }
  // All 64 bytes are present this time, so the magic check is reached; its message does not carry
  // the file name.
  std::string file = dir.write("wrong", wrong);
  auto r = run_program("hdrscope", {"-h", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, prog + ": Error: Not an ELF file - it has the wrong magic bytes at the start\n");
}

TEST(FileHeader, SectionHeaderEntrySizeTooSmall) {
  scratch_dir dir;
  crafted h;
  h.shoff = 64;
  // The first section header is in the file with counts 300, 5 and 7, but an entry size of 16
  // keeps it from being used. The section count therefore stays 0 beside a non-zero offset, which
  // brings the warning after the error.
  h.shentsize = 16;
  h.shnum = 0;
  std::string bytes = h.bytes() + first_section_64(300, 5, 7);
  std::string file = dir.write("small", bytes);
  auto r = run_program("hdrscope", {"-h", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": Error: The section headers have an entry size of 16, smaller than the 64 bytes of one "
                          "entry\n" +
                       prog +
                       ": Warning: possibly corrupt ELF file header - it has a non-zero section header offset, but "
                       "no section headers\n");
  // Without the first section header there are no extended forms.
  EXPECT_EQ(r.out, expected_header(bytes, {elf64, little, sysv, rel, "Advanced Micro Devices X86-64", ""}));
}

// Host executables and libraries, read in place when this machine has them.
TEST(FileHeader, HostFilesSmoke) {
  const char *candidates[] = {"/bin/ls", "/usr/bin/env", "/lib/x86_64-linux/libc.so.6",
                              "/usr/lib/x86_64-linux/libz.so.1", "/lib64/ld-linux-x86-64.so.2"};
  int seen = 0;
  for (const char *path : candidates) {
    std::error_code ec;
    // Resolves symbolic links and sets ec for a path that does not exist, so absent candidates are
    // passed over without an exception.
    std::filesystem::path real = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_regular_file(real)) continue;
    std::string bytes = read_file(real.string()).substr(0, 64);
    // Byte 4 is the class, 2 for 64-bit, and byte 18 the low byte of a little-endian machine
    // number, 62 for x86-64. The length test comes first because the others index into the string.
    if (bytes.size() < 64 || bytes.compare(0, 4, "\177ELF") != 0 || bytes[4] != 2 || bytes[18] != 62) continue;
    seen++;
    // An empty text marks a value this test has no wording for, and the file is then left out. It
    // has already been counted as seen, so it still prevents the skip at the end.
    std::string osabi = bytes[7] == 0 ? sysv : bytes[7] == 3 ? "UNIX - WOX" : "";
    std::string type = bytes[16] == 2 ? exec : bytes[16] == 3 ? dyn : "";
    if (osabi.empty() || type.empty()) continue;
    auto r = run_program("hdrscope", {"-h", real.string()});
    EXPECT_EQ(r.status, 0) << path;
    EXPECT_EQ(r.err, "") << path;
    EXPECT_EQ(r.out, expected_header(bytes, {elf64, little, osabi, type, "Advanced Micro Devices X86-64", ""}))
        << path;
  }
  if (seen == 0) GTEST_SKIP() << "no 64-bit x86 host executables or libraries here";
}

}  // namespace
