// The program header table, the interpreter line and the section to
// segment mapping.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "elf_inputs.h"
#include "elf_view.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/hdrscope/reading.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::elf_view;
using hdrscope_test::read_view;
using hdrscope_test::shared_inputs;
using hdrscope_test::text;
using hdrscope_test::view_segment;
using testsupport::run_program;
using testsupport::scratch_dir;
using ull = unsigned long long;

// The tool's -l output is compared with a listing rebuilt from the program headers that
// read_view() decodes, so the expected text follows whatever layout the linker chose. The section
// mapping is parsed separately and checked against the type of each segment. Further tests use
// hand-built or patched files to put the interpreter name and the dynamic section at the edges of
// their segments. The last test calls the naming function directly and so has to set up the global
// object state itself.
const std::string prog = testsupport::program("hdrscope");

// Names come from this table rather than from the code under test. An unlisted type records a
// failure and yields "?", so the comparison still runs and shows where the row is.
std::string segment_name(std::uint32_t type) {
  switch (type) {
    case 1: return "LOAD";
    case 2: return "DYNAMIC";
    case 3: return "INTERP";
    case 4: return "NOTE";
    case 6: return "PHDR";
    case 7: return "TLS";
    case 0x6474e550: return "WOX_EH_FRAME";
    case 0x6474e551: return "WOX_STACK";
    case 0x6474e552: return "WOX_RELRO";
    default: ADD_FAILURE() << "no test name for segment type " << type; return "?";
  }
}

// A clear bit leaves a blank to keep the columns aligned: flags 5 give "R E". Starting from a
// std::string makes the later characters append instead of being added as integers.
std::string flag_letters(std::uint32_t flags) {
  return std::string(1, flags & 4 ? 'R' : ' ') + (flags & 2 ? 'W' : ' ') + (flags & 1 ? 'E' : ' ');
}

// Everything before the mapping, from the decoded program headers.
std::string expected_segments(const elf_view &v, bool wide, const std::string &interpreter) {
  // The entry point is at offset 24 in both classes and the table offset follows it, at 28 with
  // 4-byte words and at 32 with 8-byte words.
  int w = v.is64 ? 8 : 4;
  std::string out = "\nElf file type is EXEC (Executable file)\n";
  out += text("Entry point 0x%llx\n", static_cast<ull>(v.number(24, w)));
  out += text("There are %zu program headers, starting at offset %llu\n", v.segments.size(),
              static_cast<ull>(v.number(24 + w, w)));
  out += "\nProgram Headers:\n";
  // The class is tested before the width: 32-bit files have a single layout, whatever wide says.
  if (!v.is64) {
    out += "  Type           Offset   VirtAddr   PhysAddr   FileSiz MemSiz  Flg Align\n";
  } else if (wide) {
    out += "  Type           Offset   VirtAddr           PhysAddr           FileSiz  MemSiz   Flg Align\n";
  } else {
    out += "  Type           Offset             VirtAddr           PhysAddr\n"
           "                 FileSiz            MemSiz              Flags  Align\n";
  }
  for (const view_segment &s : v.segments) {
    // Names are padded and also cut to 14 columns, so a long one cannot shift the numbers.
    out += text("  %-14.14s ", segment_name(s.type).c_str());
    std::string flags = flag_letters(s.flags);
    if (!v.is64) {
      // The precisions are minimum digit counts, so larger values widen the row instead of losing
      // digits. The # flag writes a zero alignment as plain 0, without 0x.
      out += text("0x%6.6llx 0x%8.8llx 0x%8.8llx 0x%5.5llx 0x%5.5llx %s %#llx", static_cast<ull>(s.offset),
                  static_cast<ull>(s.vaddr), static_cast<ull>(s.paddr), static_cast<ull>(s.filesz),
                  static_cast<ull>(s.memsz), flags.c_str(), static_cast<ull>(s.align));
    } else if (wide) {
      out += text("0x%6.6llx 0x%016llx 0x%016llx 0x%6.6llx 0x%6.6llx %s %#llx", static_cast<ull>(s.offset),
                  static_cast<ull>(s.vaddr), static_cast<ull>(s.paddr), static_cast<ull>(s.filesz),
                  static_cast<ull>(s.memsz), flags.c_str(), static_cast<ull>(s.align));
    } else {
      // This layout splits a row over two lines and prints the alignment without a 0x prefix,
      // unlike the other two.
      out += text("0x%016llx 0x%016llx 0x%016llx\n                 0x%016llx 0x%016llx  %s    %llx",
                  static_cast<ull>(s.offset), static_cast<ull>(s.vaddr), static_cast<ull>(s.paddr),
                  static_cast<ull>(s.filesz), static_cast<ull>(s.memsz), flags.c_str(), static_cast<ull>(s.align));
    }
    // The interpreter text starts with its own newline, as the row above it is still open; the
    // newline after it then closes either form.
    if (s.type == 3) out += "\n      [Requesting program interpreter: " + interpreter + "]";
    out += "\n";
  }
  return out;
}

// The section names listed for each segment.
std::vector<std::string> mapping_lines(const std::string &out) {
  std::vector<std::string> lines;
  const std::string heading = "\n Section to Segment mapping:\n  Segment Sections...\n";
  std::size_t at = out.find(heading);
  // Without the heading the list stays empty, and the caller's comparison with the segment count
  // reports it.
  if (at == std::string::npos) return lines;
  std::istringstream rest(out.substr(at + heading.size()));
  std::string line;
  while (std::getline(rest, line)) {
    // A row has ten columns of indent, number and blanks before the names. A segment without
    // sections is exactly ten long and gives an empty string; anything shorter would make substr
    // throw, and a line with another indent ends the table.
    if (line.size() < 10 || line.compare(0, 3, "   ") != 0) break;
    lines.push_back(line.substr(10));
  }
  return lines;
}

TEST(ProgramHeaders, TableInterpreterAndMapping) {
  const auto &in = shared_inputs();
  struct layout_case {
    std::string file;
    bool wide;
  };
  // Wide output is tried only for the 64-bit file, since the 32-bit layout does not depend on it.
  for (const layout_case &c : {layout_case{in.exe, false}, layout_case{in.exe, true}, layout_case{in.exe32, false}}) {
    elf_view v = read_view(c.file);
    std::vector<std::string> args{"-l", c.file};
    if (c.wide) args.insert(args.begin(), "-W");
    auto r = run_program("hdrscope", args);
    EXPECT_EQ(r.status, 0) << c.file;
    EXPECT_EQ(r.err, "") << c.file;
    std::string expected = expected_segments(v, c.wide, "/lib/ld-test.so.1");
    // Only the leading part is compared, because the mapping follows it.
    ASSERT_EQ(r.out.substr(0, expected.size()), expected) << c.file;

    std::vector<std::string> lines = mapping_lines(r.out);
    // This has to stop the test on a mismatch: the loop uses the same index for the rows and the
    // segments.
    ASSERT_EQ(lines.size(), v.segments.size()) << r.out;
    std::string all;
    for (std::size_t i = 0; i < lines.size(); i++) {
      std::uint32_t type = v.segments[i].type;
      if (type == 7) EXPECT_EQ(lines[i], ".tdata .tbss ") << c.file;
      if (type == 3) EXPECT_EQ(lines[i], ".interp ") << c.file;
      if (type == 2) EXPECT_EQ(lines[i], ".dynamic ") << c.file;
      // Type 6 covers the header table and 0x6474e551 is the stack marker; neither contains a
      // section.
      if (type == 6 || type == 0x6474e551) EXPECT_EQ(lines[i], "") << c.file;
      // A TLS section without file contents lies only in the TLS segment.
      if (type != 7) EXPECT_EQ(lines[i].find(".tbss"), std::string::npos) << c.file << " segment " << i;
      // Type 1 is LOAD; the joined rows are searched after the loop.
      if (type == 1) all += lines[i];
    }
    for (const auto &s : v.sections) {
      // Flag 2 is SHF_ALLOC, so each section that occupies memory must be in some LOAD row. The
      // blank after the name stops ".data" from being satisfied by ".data.rel.ro".
      if ((s.flags & 2) && s.name != ".tbss") EXPECT_NE(all.find(s.name + " "), std::string::npos) << s.name;
    }
  }
}

TEST(ProgramHeaders, ObjectsHaveNone) {
  const auto &in = shared_inputs();
  auto r = run_program("hdrscope", {"-l", in.object64});
  EXPECT_EQ(r.status, 0);
  // Having no table is a normal result: the message goes to standard output and the status stays
  // 0.
  EXPECT_EQ(r.out, "\nThere are no program headers in this file.\n");
  EXPECT_EQ(r.err, "");
}

TEST(ProgramHeaders, InterpreterNameEndsAtABlank) {
  const auto &in = shared_inputs();
  const auto &dir = hdrscope_test::shared_dir();
  std::string exe = dir.file("blank_interp");
  // The option is one element of the argument list, so the blank stays inside the path stored in
  // the file.
  auto link = testsupport::run({"ld.lld", "-o", exe, dir.file("main64.o"), in.lib_both,
                                "--dynamic-linker=/lib/ld test.so"});
  ASSERT_EQ(link.status, 0) << link.err;
  auto r = run_program("hdrscope", {"-l", exe});
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\n      [Requesting program interpreter: /lib/ld]\n"), std::string::npos) << r.out;
}

// A 32-bit executable whose only program header is a PT_INTERP of
// interp_size bytes holding name, right after the headers.
std::string interpreter_only(const std::string &name, std::uint32_t interp_size) {
  testsupport::byte_builder b;
  // The literal is split because E is a hex digit and "\x7fELF" would read it as part of the
  // escape. The three ones select 32-bit, little-endian and version 1.
  b.text("\x7f" "ELF").u8(1).u8(1).u8(1).zeros(9);
  b.u16le(2).u16le(3).u32le(1).u32le(0).u32le(52).u32le(0).u32le(0);
  b.u16le(52).u16le(32).u16le(1).u16le(40).u16le(0).u16le(0);
  // The ELF header takes 52 bytes and this entry 32, so the name starts at 84. interp_size is
  // stored as given and may disagree with the length of the name.
  b.u32le(3).u32le(84).u32le(0).u32le(0).u32le(interp_size).u32le(interp_size).u32le(4).u32le(1);
  return b.text(name).bytes;
}

TEST(ProgramHeaders, InterpreterNameStaysInsideItsSegmentAndObject) {
  scratch_dir dir;
  struct interp_case {
    const char *what;
    std::string path;
    const char *name;
  };
  // A size of 7 cuts "/lib/ld-extra" to "/lib/ld". In the archive, the member is 84 + 8 = 92 bytes
  // while its segment claims 0x1000, so the name must stop at the member's end without a NUL to
  // mark it.
  const interp_case cases[] = {
      {"shorter segment", dir.write("short_interp", interpreter_only("/lib/ld-extra", 7)), "/lib/ld"},
      // The member ends inside the name; the next member's header follows.
      {"archive member",
       dir.write("interp.a", hdrscope_test::archive_bytes(false, {{"a.o/", interpreter_only("/lib/ld8", 0x1000), 92},
                                                                  {"b.o/", "tail", 4}})),
       "/lib/ld8"},
  };
  const std::string line_start = "\n      [Requesting program interpreter: ";
  for (const interp_case &c : cases) {
    auto r = run_program("hdrscope", {"-l", c.path});
    std::size_t at = r.out.find(line_start);
    // The position is used in arithmetic below, so the test must stop if the line is missing.
    ASSERT_NE(at, std::string::npos) << c.what << "\n" << r.out;
    std::string name = r.out.substr(at + line_start.size(), r.out.find(']', at) - at - line_start.size());
    EXPECT_EQ(name, c.name) << c.what;
  }
}

TEST(ProgramHeaders, DynamicSectionInsideItsSegment) {
  const auto &in = shared_inputs();
  elf_view v = read_view(in.exe);
  int dynamic = v.section_index(".dynamic");
  // Index 0 is the null section, so a real match is above it.
  ASSERT_GT(dynamic, 0);
  const auto &d = v.sections[dynamic];
  // Patches go into a copy; v and d go on describing the original file.
  std::string bytes = v.bytes;
  std::uint64_t header = hdrscope_test::section_header_offset(v, dynamic);
  // In a 64-bit section header, the offset is at 24 and the size at 32. A dynamic entry is 16
  // bytes, so the section starts one entry later and, being 16 bytes smaller, still ends at the
  // same place.
  hdrscope_test::patch(bytes, v, header + 24, d.offset + 16, 8);
  hdrscope_test::patch(bytes, v, header + 32, d.size - 16, 8);
  scratch_dir dir;
  std::string file = dir.write("late_dynamic", bytes);
  auto r = run_program("hdrscope", {"-d", file});
  EXPECT_EQ(r.err, prog + ": Warning: the .dynamic section is not the first section in the dynamic segment.\n");
  // The entries are read from the section's own offset: the first one is
  // then the second of the segment.
  auto entries = v.dynamic();
  EXPECT_NE(r.out.find(text("\nDynamic section at offset 0x%llx contains %zu entries:\n",
                            static_cast<ull>(d.offset + 16), entries.size() - 1)),
            std::string::npos)
      << r.out;

  // Moved past the segment's end it is not contained at all.
  hdrscope_test::patch(bytes, v, header + 24, d.offset + d.size + 8, 8);
  // One entry is left, so the section is not empty, only misplaced.
  hdrscope_test::patch(bytes, v, header + 32, 16, 8);
  file = dir.write("outside_dynamic", bytes);
  r = run_program("hdrscope", {"-l", file});
  EXPECT_EQ(r.err, prog + ": Warning: the .dynamic section is not contained within the dynamic segment\n");
}

// The machine is part of the key because processor-specific numbers are reused between machines.
struct segment_name_case {
  unsigned machine;
  std::uint64_t type;
  const char *name;
};

TEST(ProgramHeaders, SegmentTypeNames) {
  // 0x70000001 is EXIDX on machine 40, IA_64_UNWIND on 50 and only LOPROC+1 on 62. The offsets are
  // in hex: 0x60000014 gives LOOS+14. A value outside both reserved ranges prints as unknown.
  const segment_name_case cases[] = {
      {62, 0, "NULL"},           {62, 5, "SHLIB"},          {62, 0x6474e550, "WOX_EH_FRAME"},
      {8, 0x70000000, "REGINFO"}, {10, 0x70000002, "OPTIONS"}, {40, 0x70000001, "EXIDX"},
      {62, 0x70000001, "LOPROC+1"}, {50, 0x70000001, "IA_64_UNWIND"}, {50, 0x60000014, "HP_STACK"},
      {62, 0x60000014, "LOOS+14"}, {183, 0x70000000, "AARCH64_ARCHEXT"}, {140, 0x70000000, "C6000_PHATTR"},
      {62, 0x12345678, "<unknown>: 12345678"},
  };
  for (const segment_name_case &c : cases) {
    // The naming function takes the machine from this global, so each case starts from a cleared
    // state.
    object = object_state{};
    object.file_header.e_machine = static_cast<std::uint16_t>(c.machine);
    EXPECT_STREQ(segment_type_name(c.type), c.name) << c.machine << " " << std::hex << c.type;
  }
  // Later tests in the same process share the global.
  object = object_state{};
}

}  // namespace
