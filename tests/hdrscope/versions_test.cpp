// The version sections: definitions, needs and the version index table,
// and their walks cut short.
#include <gtest/gtest.h>

#include <string>

#include "elf_view.h"
#include "quarrix/hdrscope/displays.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::elf_view;
using hdrscope_test::read_view;
using hdrscope_test::shared_inputs;
using hdrscope_test::text;
using hdrscope_test::view_section;
using testsupport::run_program;
using testsupport::scratch_dir;
using ull = unsigned long long;

// Builds, from the raw bytes of an ELF file, the text that the program's -V listing should show,
// and compares the two. The three section builders read fields through elf_view and follow the
// same linked offsets as the listing, and expected_versions joins their output in section header
// order. The index table builder also goes back to the definition and need sections, through
// version_name, to name each entry. The last test patches copies of good files and checks where
// the listing stops or warns.
const std::string prog = testsupport::program("hdrscope");

// Zero is answered here, so version_flags_text is asked only about values with at least one bit
// set.
std::string flags_text(std::uint64_t flags) {
  if (flags == 0) return "none";
  return version_flags_text(static_cast<unsigned>(flags));
}

std::string link_text(const elf_view &v, const view_section &s) {
  return text("  Offset: %#08llx  Link: %u (%s)\n", static_cast<ull>(s.offset), s.link,
              v.sections.at(s.link).name.c_str());
}

// The offsets printed are relative to the start of the section, so o and aux are kept that way and
// s.offset is added only to read bytes. The number of entries comes from the section's info field,
// not from its size.
std::string expected_definitions(const elf_view &v, const view_section &s) {
  const view_section &strings = v.sections.at(s.link);
  std::string out = text("\nVersion definition section '%s' contains %u entries:\n", s.name.c_str(), s.info);
  out += text("  Addr: 0x%016llx", static_cast<ull>(s.addr)) + link_text(v, s);
  std::uint64_t o = 0;
  for (std::uint32_t n = 0; n < s.info; n++) {
    std::uint64_t p = s.offset + o;
    std::uint64_t count = v.number(p + 6, 2);
    out += text("  %#06llx: Rev: %d  Flags: %s", static_cast<ull>(o), static_cast<int>(v.number(p, 2)),
                flags_text(v.number(p + 2, 2)).c_str());
    out += text("  Index: %d  Cnt: %d  ", static_cast<int>(v.number(p + 4, 2)), static_cast<int>(count));
    // The offset to the first name record is counted from the entry itself, hence o is added. That
    // first record holds the version's own name.
    std::uint64_t aux = o + v.number(p + 12, 4);
    out += "Name: " + v.string_at(strings, v.number(s.offset + aux, 4)) + "\n";
    // Records after the first name the parents, so a count of 1 prints no parent line. Each
    // record's next offset is relative to that record, and it must be added before the new name is
    // read.
    for (std::uint64_t j = 1; j < count; j++) {
      aux += v.number(s.offset + aux + 4, 4);
      out += text("  %#06llx: Parent %d: %s\n", static_cast<ull>(aux), static_cast<int>(j),
                  v.string_at(strings, v.number(s.offset + aux, 4)).c_str());
    }
    o += v.number(p + 16, 4);
  }
  return out;
}

// Same walk as for definitions, but the entry itself names the file, and each auxiliary record is
// one version needed from it.
std::string expected_needs(const elf_view &v, const view_section &s) {
  const view_section &strings = v.sections.at(s.link);
  std::string out = text("\nVersion needs section '%s' contains %u entries:\n", s.name.c_str(), s.info);
  out += text(" Addr: 0x%016llx", static_cast<ull>(s.addr)) + link_text(v, s);
  std::uint64_t o = 0;
  for (std::uint32_t n = 0; n < s.info; n++) {
    std::uint64_t p = s.offset + o;
    std::uint64_t count = v.number(p + 2, 2);
    out += text("  %#06llx: Version: %d  File: %s  Cnt: %d\n", static_cast<ull>(o), static_cast<int>(v.number(p, 2)),
                v.string_at(strings, v.number(p + 4, 4)).c_str(), static_cast<int>(count));
    std::uint64_t aux = o + v.number(p + 8, 4);
    // Starts at 0, unlike the parent loop above, because here the first record is a version of its
    // own. The step to the next record therefore comes after the printing.
    for (std::uint64_t j = 0; j < count; j++) {
      std::uint64_t a = s.offset + aux;
      out += text("  %#06llx:   Name: %s  Flags: %s  Version: %d\n", static_cast<ull>(aux),
                  v.string_at(strings, v.number(a + 8, 4)).c_str(), flags_text(v.number(a + 4, 2)).c_str(),
                  static_cast<int>(v.number(a + 6, 2)));
      aux += v.number(a + 12, 4);
    }
    o += v.number(p + 12, 4);
  }
  return out;
}

// The name of version index value for a symbol, defined or undefined.
std::string version_name(const elf_view &v, std::uint64_t value, bool defined) {
  const view_section &strings = *v.section(".dynstr");
  // An undefined symbol takes its version from the needs and never falls through to the
  // definitions: when the last entry has been tried, the answer is an empty name.
  if (!defined) {
    const view_section &need = *v.section(hdrscope_test::sht_version_needs);
    for (std::uint64_t o = need.offset;; o += v.number(o + 12, 4)) {
      for (std::uint64_t a = o + v.number(o + 8, 4);; a += v.number(a + 12, 4)) {
        // The whole value is compared here, with bit 15 included, whereas the definition search
        // below masks that bit off.
        if (v.number(a + 6, 2) == value) return v.string_at(strings, v.number(a + 8, 4));
        if (v.number(a + 12, 4) == 0) break;
      }
      if (v.number(o + 12, 4) == 0) return "";
    }
  }
  const view_section &def = *v.section(hdrscope_test::sht_version_defs);
  for (std::uint64_t o = def.offset;; o += v.number(o + 16, 4)) {
    // Bit 15 only marks the version as hidden, so 0x8002 finds the definition with index 2. The
    // name is read from the first auxiliary record, whose offset is relative to the entry.
    if (v.number(o + 4, 2) == (value & 0x7fff)) return v.string_at(strings, v.number(o + v.number(o + 12, 4), 4));
    if (v.number(o + 16, 4) == 0) return "";
  }
}

// Entry k of this table belongs to symbol k of the linked symbol table, so a symbol must exist for
// each entry above 1, or symbols.at throws.
std::string expected_index_table(const elf_view &v, const view_section &s) {
  const view_section &symtab = v.sections.at(s.link);
  auto symbols = v.symbols(symtab);
  std::uint64_t total = s.size / 2;
  std::string out = text("\nVersion symbols section '%s' contains %d entries:\n", s.name.c_str(),
                         static_cast<int>(total));
  out += text(" Addr: %016llx", static_cast<ull>(s.addr)) + link_text(v, s);
  for (std::uint64_t n = 0; n < total; n += 4) {
    out += text("  %03llx:", static_cast<ull>(n));
    for (std::uint64_t k = n; k < n + 4 && k < total; k++) {
      std::uint64_t value = v.number(s.offset + 2 * k, 2);
      // Values 0 and 1 are reserved and need no lookup. Their fixed texts are 18 characters wide,
      // the width of a named cell.
      if (value == 0) {
        out += "   0 (*local*)    ";
        continue;
      }
      if (value == 1) {
        out += "   1 (*global*)   ";
        continue;
      }
      std::string entry = text("%4llx%c", static_cast<ull>(value & 0x7fff), (value & 0x8000) ? 'h' : ' ');
      std::string name = version_name(v, value, symbols.at(k).shndx != 0);
      // The closing bracket is padded so that short names fill the column: for V2 the index and
      // mark take 5 characters, then "(V2" takes 3 and the bracket is padded to 10, 18 in all.
      entry += text("(%s%-*s", name.c_str(), 12 - static_cast<int>(name.size()), ")");
      out += entry + std::string(entry.size() < 18 ? 18 - entry.size() : 0, ' ');
    }
    out += "\n";
  }
  return out;
}

// Follows the order of the section headers, not the kind of section, so the program has to list
// them in that order too.
std::string expected_versions(const elf_view &v) {
  std::string out;
  for (const view_section &s : v.sections) {
    if (s.type == 0x6ffffffd) out += expected_definitions(v, s);
    if (s.type == 0x6ffffffe) out += expected_needs(v, s);
    if (s.type == 0x6fffffff) out += expected_index_table(v, s);
  }
  return out;
}

TEST(VersionSections, DefinitionsNeedsAndIndexTables) {
  const auto &in = shared_inputs();
  for (const std::string &file : {in.lib_both, in.lib32, in.exe, in.exe32}) {
    elf_view v = read_view(file);
    auto r = run_program("hdrscope", {"-V", file});
    EXPECT_EQ(r.status, 0) << file;
    EXPECT_EQ(r.err, "") << file;
    EXPECT_EQ(r.out, expected_versions(v)) << file;
  }
  // The expected text above is computed, so a few lines are also checked against fixed strings.
  auto r = run_program("hdrscope", {"-V", in.lib_both});
  EXPECT_NE(r.out.find("\n  000000: Rev: 1  Flags: BASE   Index: 1  Cnt: 1  Name: libv.so\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  Index: 3  Cnt: 1  Name: V2\n"), std::string::npos) << r.out;
  // Index numbers belong to one file: V2 is 2 in this executable, but 3 in the library it needs.
  r = run_program("hdrscope", {"-V", in.exe});
  EXPECT_NE(r.out.find("  File: libv.so  Cnt: 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   1 (*global*)      2 (V2)            3 (V1)         \n"), std::string::npos) << r.out;
}

TEST(VersionSections, NoVersionInformation) {
  const auto &in = shared_inputs();
  auto r = run_program("hdrscope", {"-V", in.object64});
  EXPECT_EQ(r.out, "\nNo version information found in this file.\n");
}

// Known names each end in a space and are joined by "| ". Any other bit adds "| <unknown>" with no
// space after it, even when no known name comes before it, as 0x8 shows.
TEST(VersionSections, FlagsText) {
  EXPECT_STREQ(version_flags_text(0x1), "BASE ");
  EXPECT_STREQ(version_flags_text(0x3), "BASE | WEAK ");
  EXPECT_STREQ(version_flags_text(0x4), "INFO ");
  EXPECT_STREQ(version_flags_text(0x6), "WEAK | INFO ");
  EXPECT_STREQ(version_flags_text(0x8), "| <unknown>");
  EXPECT_STREQ(version_flags_text(0x9), "BASE | <unknown>");
}

TEST(VersionSections, WalksCutShort) {
  const auto &in = shared_inputs();
  scratch_dir dir;
  elf_view lib = read_view(in.lib_both);
  int def = lib.section_index(hdrscope_test::sht_version_defs);
  // Index 0 is the null section, and def is used as a subscript below, so the test stops here if
  // the section is absent.
  ASSERT_GT(def, 0);

  // More definitions claimed than the section holds.
  std::string bytes = lib.bytes;
  // Byte 44 of a 64-bit section header is sh_info, the entry count; it goes from 3 to 4.
  hdrscope_test::patch(bytes, lib, hdrscope_test::section_header_offset(lib, def) + 44, 4, 4);
  auto r = run_program("hdrscope", {"-V", dir.write("defs.so", bytes)});
  EXPECT_EQ(r.status, 0);
  // The unpatched file gives the three good entries, and only the count in the heading is altered.
  // The complaint must follow them directly, in standard output.
  std::string expected = expected_definitions(lib, lib.sections[def]);
  expected.replace(expected.find("contains 3"), 10, "contains 4");
  EXPECT_NE(r.out.find(expected + "  Version definition past end of section\n"), std::string::npos) << r.out;

  // An entry whose next offset is 0 before the last would be shown again
  // and again.
  bytes = lib.bytes;
  // Byte 16 of the first definition is its next offset. The entry may be shown once only, and the
  // second one is never reached.
  hdrscope_test::patch(bytes, lib, lib.sections[def].offset + 16, 0, 4);
  r = run_program("hdrscope", {"-V", dir.write("defloop.so", bytes)});
  std::size_t at = r.out.find("Version definition section");
  ASSERT_NE(at, std::string::npos);
  std::string listing = r.out.substr(at);
  EXPECT_EQ(listing.find("Index: 2"), std::string::npos) << listing;
  EXPECT_NE(listing.find("  000000: Rev: 1  Flags: BASE   Index: 1  Cnt: 1  Name: libv.so\n"
                         "  Version definition past end of section\n"),
            std::string::npos)
      << listing;

  // A hidden definition in the index table.
  int versym = lib.section_index(hdrscope_test::sht_version_symbols);
  bytes = lib.bytes;
  // Entries are two bytes wide, so offset 2 is entry 1. The value 0x8002 is index 2 with the
  // hidden bit, shown as 2h.
  hdrscope_test::patch(bytes, lib, lib.sections[versym].offset + 2, 0x8002, 2);
  r = run_program("hdrscope", {"-V", dir.write("hidden.so", bytes)});
  EXPECT_NE(r.out.find("  000:   0 (*local*)       2h(V1)         "), std::string::npos) << r.out;

  // More index entries than symbols.
  bytes = lib.bytes;
  std::uint64_t size = lib.sections[versym].size;
  // Byte 32 of the header is sh_size; 16 more bytes make 8 more entries.
  hdrscope_test::patch(bytes, lib, hdrscope_test::section_header_offset(lib, versym) + 32, size + 16, 8);
  r = run_program("hdrscope", {"-V", dir.write("long_index.so", bytes)});
  std::size_t warnings = 0;
  // The extra entries are whatever bytes follow the table in the file. Only values above 1 need a
  // symbol, so only those should bring a warning.
  for (std::uint64_t k = size / 2; k < size / 2 + 8; k++) warnings += lib.number(lib.sections[versym].offset + 2 * k, 2) > 1;
  std::string warning = prog + ": Warning: invalid index into symbol array\n";
  std::size_t seen = 0;
  for (std::size_t p = 0; (p = r.err.find(warning, p)) != std::string::npos; p++) seen++;
  EXPECT_EQ(seen, warnings) << r.err;
  // Without this, a file whose following bytes were all 0 or 1 would pass with no warning tested.
  EXPECT_GT(warnings, 0u);

  // A need whose next offset is 0 while the count asks for another.
  elf_view exe = read_view(in.exe);
  int need = exe.section_index(hdrscope_test::sht_version_needs);
  ASSERT_GT(need, 0);
  bytes = exe.bytes;
  // Here sh_info becomes 2. Unlike the definition message, this complaint goes to the error
  // stream, and the exit status is still 0.
  hdrscope_test::patch(bytes, exe, hdrscope_test::section_header_offset(exe, need) + 44, 2, 4);
  r = run_program("hdrscope", {"-V", dir.write("needs", bytes)});
  EXPECT_EQ(r.err, prog + ": Warning: Missing Version Needs information\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
