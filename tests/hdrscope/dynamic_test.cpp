// The dynamic section: every entry with its value form, for both classes,
// with and without section headers, and cut short or without its end.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "elf_view.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::elf_view;
using hdrscope_test::read_view;
using hdrscope_test::shared_inputs;
using hdrscope_test::text;
using hdrscope_test::view_dynamic;
using testsupport::run_program;
using testsupport::scratch_dir;
using ull = unsigned long long;

const std::string prog = testsupport::program("hdrscope");

// The ways an entry's value is printed. expected_dynamic has one case for each.
enum value_form { HEX, STRING, BYTES, COUNT, PLTREL_FORM, FLAGS_FORM, FLAGS_1_FORM, NOTHING };

struct tag_text {
  const char *name;
  value_form form;
  const char *label;  // for the string forms
};

// Keyed by the entry's tag number. It needs to cover the tags that occur in the test inputs: when
// a new input or linker brings another tag, expected_dynamic reports a failure until a row is
// added here.
const std::map<std::uint64_t, tag_text> tag_texts = {
    {0, {"NULL", HEX, ""}},
    {1, {"NEEDED", STRING, "Shared library"}},
    {2, {"PLTRELSZ", BYTES, ""}},
    {3, {"PLTGOT", HEX, ""}},
    {4, {"HASH", HEX, ""}},
    {5, {"STRTAB", HEX, ""}},
    {6, {"SYMTAB", HEX, ""}},
    {7, {"RELA", HEX, ""}},
    {8, {"RELASZ", BYTES, ""}},
    {9, {"RELAENT", BYTES, ""}},
    {10, {"STRSZ", BYTES, ""}},
    {11, {"SYMENT", BYTES, ""}},
    {14, {"SONAME", STRING, "Library soname"}},
    {17, {"REL", HEX, ""}},
    {18, {"RELSZ", BYTES, ""}},
    {19, {"RELENT", BYTES, ""}},
    {20, {"PLTREL", PLTREL_FORM, ""}},
    {21, {"DEBUG", HEX, ""}},
    {23, {"JMPREL", HEX, ""}},
    {24, {"BIND_NOW", NOTHING, ""}},
    {29, {"RUNPATH", STRING, "Library runpath"}},
    {30, {"FLAGS", FLAGS_FORM, ""}},
    {0x6ffffef5, {"WOX_HASH", HEX, ""}},
    {0x6ffffff0, {"VERSYM", HEX, ""}},
    {0x6ffffff9, {"RELACOUNT", COUNT, ""}},
    {0x6ffffffa, {"RELCOUNT", COUNT, ""}},
    {0x6ffffffb, {"FLAGS_1", FLAGS_1_FORM, ""}},
    {0x6ffffffc, {"VERDEF", HEX, ""}},
    {0x6ffffffd, {"VERDEFNUM", COUNT, ""}},
    {0x6ffffffe, {"VERNEED", HEX, ""}},
    {0x6fffffff, {"VERNEEDNUM", COUNT, ""}},
};

// Builds the complete expected output from entries read by the tests' own ELF reader. The count in
// the heading is the size of the list, so the list must include the closing NULL entry. The
// interpreter affects NEEDED entries alone.
std::string expected_dynamic(const elf_view &v, const std::vector<view_dynamic> &entries, std::uint64_t offset,
                             const std::string &interpreter = "") {
  const hdrscope_test::view_section *dynstr = v.section(".dynstr");
  std::string out = text("\nDynamic section at offset 0x%llx contains %u entries:\n", static_cast<ull>(offset),
                         static_cast<unsigned>(entries.size()));
  out += "  Tag        Type                         Name/Value\n";
  for (const view_dynamic &e : entries) {
    auto it = tag_texts.find(e.tag);
    if (it == tag_texts.end()) {
      // Records the failure and goes on, so one run names every unknown tag. The entry's line is
      // then missing from the result as well.
      ADD_FAILURE() << "no test text for tag " << std::hex << e.tag;
      continue;
    }
    const tag_text &t = it->second;
    // Pads the name so that values line up in both classes. SONAME has 6 letters: 27 - 6 = 21
    // blanks in a 32-bit file, 19 - 6 = 13 in a 64-bit one. The difference of 8 makes up for the 8
    // extra hex digits of a 64-bit tag.
    int field = (v.is64 ? 19 : 27) - static_cast<int>(std::string(t.name).size());
    out += v.is64 ? text(" 0x%016llx", static_cast<ull>(e.tag)) : text(" 0x%8.8llx", static_cast<ull>(e.tag));
    out += text(" (%s)%*s", t.name, field, " ");
    switch (t.form) {
      case HEX: out += text("0x%llx\n", static_cast<ull>(e.value)); break;
      case STRING: {
        std::string name = v.string_at(*dynstr, e.value);
        out += std::string(t.label) + ": [" + name + "]";
        if (e.tag == 1 && name == interpreter) out += " program interpreter";
        out += "\n";
        break;
      }
      case BYTES: out += text("%llu (bytes)\n", static_cast<ull>(e.value)); break;
      case COUNT: out += text("%llu\n", static_cast<ull>(e.value)); break;
      // PLTREL holds the tag number of the relocation kind in use, 7 for RELA and 17 for REL.
      // These three forms know just the values the unpatched inputs are expected to carry; any
      // other value becomes a question mark.
      case PLTREL_FORM: out += e.value == 7 ? "RELA\n" : e.value == 17 ? "REL\n" : "?\n"; break;
      case FLAGS_FORM: out += e.value == 8 ? "BIND_NOW\n" : "?\n"; break;
      case FLAGS_1_FORM: out += e.value == 1 ? "Flags: NOW\n" : "?\n"; break;
      case NOTHING: out += "\n"; break;
    }
  }
  return out;
}

TEST(DynamicSection, EntriesOfLibrariesAndExecutables) {
  const auto &in = shared_inputs();
  for (const std::string &file : {in.lib_both, in.lib_sysv, in.lib_default, in.exe, in.lib32, in.exe32}) {
    elf_view v = read_view(file);
    auto r = run_program("hdrscope", {"-d", file});
    EXPECT_EQ(r.status, 0) << file;
    EXPECT_EQ(r.err, "") << file;
    EXPECT_EQ(r.out, expected_dynamic(v, v.dynamic(), v.section(".dynamic")->offset)) << file;
  }
  // What the libraries and the executable name.
  auto r = run_program("hdrscope", {"-d", in.lib32});
  // Lines written out in full here do not pass through expected_dynamic, so a mistake in its
  // padding or labels cannot hide behind an equal mistake in the program.
  EXPECT_NE(r.out.find(" 0x0000000e (SONAME)                     Library soname: [libv.so]\n"), std::string::npos)
      << r.out;
  r = run_program("hdrscope", {"-d", in.exe});
  EXPECT_NE(r.out.find(" 0x0000000000000001 (NEEDED)             Shared library: [libv.so]\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" (RUNPATH)            Library runpath: [/opt/lib]\n"), std::string::npos) << r.out;
}

TEST(DynamicSection, InterpreterNamedAsANeededLibraryAndBindNow) {
  const auto &in = shared_inputs();
  const auto &dir = hdrscope_test::shared_dir();
  std::string exe = dir.file("exe_now");
  // The interpreter gets the same name as the needed library, which is what brings out the extra
  // text on the NEEDED line, and -z now sets the flag entries. The executable is only read, so the
  // interpreter need not be a real one.
  auto link = testsupport::run({"ld.lld", "-o", exe, dir.file("main64.o"), in.lib_both, "-z", "now",
                                "--dynamic-linker=libv.so"});
  ASSERT_EQ(link.status, 0) << link.err;
  elf_view v = read_view(exe);
  auto r = run_program("hdrscope", {"-d", exe});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected_dynamic(v, v.dynamic(), v.section(".dynamic")->offset, "libv.so"));
  EXPECT_NE(r.out.find("Shared library: [libv.so] program interpreter\n"), std::string::npos);
  EXPECT_NE(r.out.find(" (FLAGS_1)            Flags: NOW\n"), std::string::npos);

  // Flag bits without a name are shown in hex after the named ones.
  std::string bytes = v.bytes;
  auto entries = v.dynamic();
  const auto &d = *v.section(".dynamic");
  for (std::size_t i = 0; i < entries.size(); i++) {
    // A 64-bit entry takes 16 bytes, an 8-byte tag and then the value, hence the + 8. 0x8000001 is
    // NOW (1) plus the bit 0x8000000, which the program prints as a number.
    if (entries[i].tag == 0x6ffffffb) hdrscope_test::patch(bytes, v, d.offset + 16 * i + 8, 0x8000001, 8);
    // 0x19 is 1 + 8 + 0x10: ORIGIN, BIND_NOW and STATIC_TLS, which are expected in ascending order
    // of their bits.
    if (entries[i].tag == 30) hdrscope_test::patch(bytes, v, d.offset + 16 * i + 8, 0x19, 8);
  }
  scratch_dir own;
  std::string file = own.write("flags", bytes);
  r = run_program("hdrscope", {"-d", file});
  EXPECT_NE(r.out.find(" (FLAGS_1)            Flags: NOW 8000000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" (FLAGS)              ORIGIN BIND_NOW STATIC_TLS\n"), std::string::npos) << r.out;
}

// Clears e_shoff, e_shnum and e_shstrndx.
std::string without_section_headers(const elf_view &v) {
  std::string bytes = v.bytes;
  int w = v.is64 ? 8 : 4;
  // The header's first 24 bytes are the same in both classes; then come the entry point, e_phoff
  // and e_shoff, each w bytes wide. So e_shoff is at 24 + 16 = 40 in a 64-bit file and at 24 + 8 =
  // 32 in a 32-bit one.
  hdrscope_test::patch(bytes, v, 24 + 2 * w, 0, w);
  // After the three wide fields come 4 bytes of flags and four 2-byte fields, which puts e_shnum
  // at 60 or 48 and e_shstrndx 2 bytes later. The section table itself stays in the file, but
  // nothing in the header leads to it.
  hdrscope_test::patch(bytes, v, 24 + 3 * w + 4 + 8, 0, 2);
  hdrscope_test::patch(bytes, v, 24 + 3 * w + 4 + 10, 0, 2);
  return bytes;
}

TEST(DynamicSection, FileWithoutSectionHeaders) {
  const auto &in = shared_inputs();
  scratch_dir dir;
  for (const std::string &source : {in.exe, in.exe32}) {
    elf_view v = read_view(source);
    std::string file = dir.write("stripped" + std::to_string(v.is64), without_section_headers(v));
    auto r = run_program("hdrscope", {"-d", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The names come from the string table that DT_STRTAB gives.
    EXPECT_EQ(r.out, expected_dynamic(v, v.dynamic(), v.section(".dynamic")->offset)) << source;
  }
}

TEST(DynamicSection, WithoutAnEndAndEndedEarly) {
  const auto &in = shared_inputs();
  elf_view v = read_view(in.lib_both);
  const auto &d = *v.section(".dynamic");
  auto entries = v.dynamic();
  // Guards the patches below: they address entries by index and rely on the list filling the whole
  // section.
  ASSERT_EQ(entries.size() * 16, d.size);  // one DT_NULL, at the end
  scratch_dir dir;

  std::string bytes = v.bytes;
  // Overwrites the last tag, the NULL, with 24 (BIND_NOW). With no end mark left, the listing has
  // to stop at the end of the dynamic data and count the new entry like the others.
  hdrscope_test::patch(bytes, v, d.offset + 16 * (entries.size() - 1), 24, 8);
  auto r = run_program("hdrscope", {"-d", dir.write("no_null.so", bytes)});
  EXPECT_EQ(r.err, "");
  std::vector<view_dynamic> all = entries;
  all.back() = {24, 0};
  EXPECT_EQ(r.out, expected_dynamic(v, all, d.offset));
  // BIND_NOW has no value to print, but the padding stays: 19 - 8 = 11 blanks before the line
  // ends.
  EXPECT_NE(r.out.find("\n 0x0000000000000018 (BIND_NOW)           \n"), std::string::npos);

  bytes = v.bytes;
  // Turns the fourth entry, at byte 48, into a NULL and leaves its value alone. The listing must
  // stop there and report 4 entries, the NULL included, with the old value still printed beside
  // it.
  hdrscope_test::patch(bytes, v, d.offset + 16 * 3, 0, 8);
  r = run_program("hdrscope", {"-d", dir.write("early_null.so", bytes)});
  std::vector<view_dynamic> first{entries.begin(), entries.begin() + 4};
  first[3] = {0, entries[3].value};
  EXPECT_EQ(r.out, expected_dynamic(v, first, d.offset));
}

TEST(DynamicSection, ObjectsAndLibrariesWithoutDynamicSegment) {
  const auto &in = shared_inputs();
  // No program headers: the dynamic step does not run.
  auto r = run_program("hdrscope", {"-d", in.object64});
  // A relocatable object is no error for -d: there is no text at all, not even a note that the
  // dynamic section is absent.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

}  // namespace
