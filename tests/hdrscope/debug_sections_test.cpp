// The DWARF display through hdrscope: the same entries as ostrel shows,
// relocated objects against stored executables, the register names of the
// machine, "ZLIB" compressed sections made here with zlib, and newer DWARF.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "elf_inputs.h"
#include "elf_view.h"
#include "elf_writer.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::build_elf;
using hdrscope_test::compile_source;
using hdrscope_test::elf_spec;
using hdrscope_test::elf_view;
using hdrscope_test::read_view;
using hdrscope_test::write_test_input;
using hdrscope_test::writer_section;
using testsupport::run_program;
using testsupport::run_result;
using testsupport::scratch_dir;

// Two initialized globals give two variable entries with separate address locations. As first
// fills bytes 0 to 3 of the data, second lies at offset 4, a nonzero address that the relocation
// tests can recognize.
const char two_globals[] = "int first = 1;\nint second = 2;\nint main(void) { return first + second; }\n";
// The images are linked without the C runtime, so this object supplies _start, the linker's
// default entry symbol.
const char entry_source[] = "void _start(void) {}\n";

bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

// Drops what a tool prints before the .debug_info heading so that the output of two tools can be
// compared. Without the heading the result is empty, and two empty results would be equal, so
// callers should also check that expected text is present.
std::string from_contents(const std::string &out) {
  std::size_t at = out.find("Contents of the .debug_info section:");
  return at == std::string::npos ? "" : out.substr(at);
}

// Compiles both sources as DWARF 4 and links them, with the given linker arguments placed before
// the objects. The triple and the linker's emulation are passed separately and have to name the
// same machine, such as i686-linux with elf_i386.
std::string image_of(const scratch_dir &dir, const std::string &triple, const std::vector<std::string> &linker) {
  std::string a = compile_source(dir, triple, "g.c", two_globals, {"-gdwarf-4"});
  std::string b = compile_source(dir, triple, "e.c", entry_source, {"-gdwarf-4"});
  std::vector<std::string> args = linker;
  args.insert(args.end(), {a, b});
  return hdrscope_test::link(dir, "g", args);
}

TEST(DebugSections, InfoMatchesTheOtherDisplayTool) {
  scratch_dir dir;
  std::string object = compile_source(dir, "i686-linux", "g.c", two_globals, {"-gdwarf-4"});
  run_result mine = run_program("hdrscope", {"-wi", object});
  run_result other = run_program("ostrel", {"-Wi", object});
  EXPECT_EQ(mine.status, 0) << mine.err;
  std::string shown = from_contents(mine.out);
  EXPECT_TRUE(has(shown, "(DW_OP_addr: 4)")) << mine.out;
  // The first entry sits at 0xb because a 32-bit DWARF 4 unit header takes 11 bytes: 4 for the
  // length, 2 for the version, 4 for the abbreviation offset and 1 for the address size. The
  // checks on shown also make sure the comparison below is not between two empty strings.
  EXPECT_TRUE(has(shown, " <0><b>: Abbrev Number: 1 (DW_TAG_compile_unit)\n")) << mine.out;
  EXPECT_EQ(shown, from_contents(other.out));
}

TEST(DebugSections, OnlyRelocatableObjectsAreRelocated) {
  scratch_dir dir;
  std::string object = compile_source(dir, "x86_64-linux", "g.c", two_globals, {"-gdwarf-4"});
  run_result stored = run_program("hdrscope", {"-x", ".debug_info", object});
  run_result relocated = run_program("hdrscope", {"-R", ".debug_info", object});
  EXPECT_TRUE(has(stored.out, "NOTE: This section has relocations")) << stored.out;
  // Both dumps are cut at their first address line, since the headings before it may differ. The
  // rest has to differ here because -R applies the object's relocations and -x shows the stored
  // bytes.
  EXPECT_NE(stored.out.substr(stored.out.find("  0x")), relocated.out.substr(relocated.out.find("  0x")));

  // Relocations kept in an executable are not applied again: its sections
  // are shown as stored.
  std::string image = image_of(dir, "i686-linux", {"-m", "elf_i386", "--emit-relocs"});
  // Confirms that the linker kept the relocations. Without them the two dumps would agree for a
  // trivial reason and the test would prove nothing.
  ASSERT_NE(read_view(image).section(".rel.debug_info"), nullptr);
  run_result hex = run_program("hdrscope", {"-x", ".debug_info", image});
  run_result as_stored = run_program("hdrscope", {"-R", ".debug_info", image});
  EXPECT_EQ(hex.out.substr(hex.out.find("  0x")), as_stored.out.substr(as_stored.out.find("  0x")));

  run_result both = run_program("hdrscope", {"--debug-dump=info,line", image});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_TRUE(has(both.out, "Contents of the .debug_info section:")) << both.out;
  EXPECT_TRUE(has(both.out, "Raw dump of debug contents of section .debug_line:")) << both.out;
  // The second global's location: DW_OP_addr and its linked address as stored.
  elf_view v = read_view(image);
  // Takes the section's bytes straight from the file, so the expected address does not depend on
  // the program under test.
  std::string info = v.bytes.substr(v.section(".debug_info")->offset, v.section(".debug_info")->size);
  // Byte 5 is the length of the location expression and byte 3 is DW_OP_addr, followed by a 4-byte
  // address: 1 + 4 = 5. The next search starts 6 bytes on, past the length, the opcode and the
  // address of the first global.
  std::size_t first = info.find(std::string("\x05\x03", 2));
  std::size_t second = info.find(std::string("\x05\x03", 2), first + 6);
  ASSERT_NE(second, std::string::npos);
  // The address begins 2 bytes after the match, behind the length and the opcode. It is read as
  // stored, little-endian; had the kept relocations been applied again, the program would show
  // another number.
  std::string expected = hdrscope_test::text("(DW_OP_addr: %x)", testsupport::read_le(info, second + 2, 4));
  EXPECT_TRUE(has(both.out, expected)) << expected << "\n" << both.out;
}

TEST(DebugSections, FramesUseTheMachinesRegisterNames) {
  scratch_dir dir;
  const char source[] = "int f(int x) { return x + 1; }\n";
  run_result wide = run_program("hdrscope", {"-wf", compile_source(dir, "x86_64-linux", "f.c", source)});
  // At function entry the call has just pushed the return address, so the frame address is the
  // stack pointer plus 8 on x86-64 and plus 4 on i386. DWARF numbers the stack pointer 7 on the
  // first and 4 on the second, so a wrong register table shows up in the name.
  EXPECT_TRUE(has(wide.out, "DW_CFA_def_cfa: r7 (rsp) ofs 8")) << wide.out;
  run_result narrow = run_program("hdrscope", {"-wf", compile_source(dir, "i686-linux", "f.c", source)});
  EXPECT_TRUE(has(narrow.out, "DW_CFA_def_cfa: r4 (esp) ofs 4")) << narrow.out;
}

TEST(DebugSections, NewerAndElfCompressedDwarfEndWell) {
  scratch_dir dir;
  std::string five = compile_source(dir, "x86_64-linux", "g.c", two_globals, {"-gdwarf-5"});
  run_result r = run_program("hdrscope", {"-w", five});
  EXPECT_EQ(r.status, 0) << r.err;
  // DWARF 5 input draws warnings about the unknown section, the unit version and the line table,
  // but the run still ends normally with status 0.
  EXPECT_TRUE(has(r.err, "Warning: Unrecognized debug section: .debug_line_str\n")) << r.err;
  EXPECT_TRUE(has(r.err, "contains corrupt or unsupported version number: 5.")) << r.err;
  EXPECT_TRUE(has(r.err, "Only DWARF version 2, 3 and 4 line info is currently supported.")) << r.err;

  // Here the compiler compresses the sections in the ELF manner, with a flag and a header instead
  // of a .zdebug name. The test asks for a normal end and leaves the output open.
  std::string packed = compile_source(dir, "x86_64-linux", "z.c", two_globals, {"-gdwarf-4", "-gz=zlib"});
  r = run_program("hdrscope", {"-w", packed});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(DebugSections, SplitDwarfFileShowsItsOwnSections) {
  scratch_dir dir;
  std::string object = compile_source(dir, "x86_64-linux", "s.c", two_globals, {"-gdwarf-4", "-gsplit-dwarf"});
  // The compiler writes the split file beside the object: the last two characters, the .o, give
  // way to .dwo, so s.o leads to s.dwo.
  std::string dwo = object.substr(0, object.size() - 2) + ".dwo";
  run_result r = run_program("hdrscope", {"-w", dwo});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Contents of the .debug_info.dwo section:")) << r.out;
  // Entries in a split file refer to their strings by index rather than by offset, hence this form
  // of the text.
  EXPECT_TRUE(has(r.out, "(indexed string: 0x")) << r.out;
}

// "ZLIB", the inflated size as 8 big-endian bytes, then the streams.
std::string zlib_section(const std::vector<std::string> &pieces, std::uint64_t announced) {
  std::string out = "ZLIB";
  // The highest byte goes first. For 300, which is 0x12c, the loop writes six zero bytes, then 01
  // and 2c. The announced size is independent of the pieces, which lets callers state a false one.
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(announced >> shift));
  for (const std::string &piece : pieces) {
    // compressBound gives the worst case for the buffer. compress then overwrites size with the
    // length really used, and the substr below cuts the unused end off. EXPECT is used because the
    // ASSERT macros cannot stand in a function that returns a value.
    uLongf size = compressBound(piece.size());
    std::string stream(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef *>(stream.data()), &size,
                       reinterpret_cast<const Bytef *>(piece.data()), piece.size()),
              Z_OK);
    out += stream.substr(0, size);
  }
  return out;
}

// How debug_image stores each section: unchanged, as a single zlib stream, or as two streams for
// the two halves. one_byte_short and huge spoil .debug_info alone, by a stream one byte shorter
// than announced or by an announced size of 2 to the power 40; the abbreviations and strings stay
// valid.
enum class packing { plain, one_stream, two_streams, one_byte_short, huge };

// The linked image's abbreviations, entries and strings in an image of
// their own, stored as given.
std::string debug_image(const elf_view &image, packing how) {
  elf_spec spec;
  // A 32-bit image for machine 3, the i386, with type 2, an executable, to match the images it is
  // built from. Being an executable, it is shown without relocation.
  spec.is64 = false;
  spec.machine = 3;
  spec.type = 2;
  for (const char *name : {"abbrev", "info", "str"}) {
    // The result is used without a null check, so the image passed in must contain all three debug
    // sections.
    const auto *s = image.section(std::string(".debug_") + name);
    std::string data = image.bytes.substr(s->offset, s->size);
    writer_section out{.name = std::string(".debug_") + name, .data = data};
    bool is_info = std::string(name) == "info";
    switch (how) {
      case packing::plain: break;
      case packing::one_stream: out.data = zlib_section({data}, data.size()); break;
      case packing::two_streams:
        out.data = zlib_section({data.substr(0, data.size() / 2), data.substr(data.size() / 2)}, data.size());
        break;
      case packing::one_byte_short:
        // The size announced is still that of the full data, so inflating .debug_info yields one
        // byte less than promised.
        out.data = zlib_section({is_info ? data.substr(1) : data}, data.size());
        break;
      // The shift needs the 64-bit type, as an int cannot hold 1 << 40.
      case packing::huge: out.data = zlib_section({data}, is_info ? std::uint64_t{1} << 40 : data.size()); break;
    }
    if (how != packing::plain) out.name = std::string(".zdebug_") + name;
    spec.sections.push_back(out);
  }
  return build_elf(spec);
}

// Turns each .zdebug_ into .debug_ by removing the z after the dot, so output for compressed
// sections can be compared with plain output. The search can resume at the same place because the
// changed name no longer matches.
std::string unzipped_names(std::string text) {
  for (std::size_t at = text.find(".zdebug_"); at != std::string::npos; at = text.find(".zdebug_", at))
    text.erase(at + 1, 1);
  return text;
}

TEST(DebugSections, ZlibSectionsShowLikePlainOnes) {
  scratch_dir dir;
  elf_view image = read_view(image_of(dir, "i686-linux", {"-m", "elf_i386"}));
  std::string plain = write_test_input(dir, "plain.elf", debug_image(image, packing::plain));
  run_result expected = run_program("hdrscope", {"-wias", plain});
  // Makes sure the reference output holds real entries before the compressed images are measured
  // against it.
  ASSERT_TRUE(has(expected.out, "DW_TAG_variable")) << expected.out;
  for (packing how : {packing::one_stream, packing::two_streams}) {
    std::string path = write_test_input(dir, how == packing::one_stream ? "zdebug_one.elf" : "zdebug_two.elf",
                                        debug_image(image, how));
    run_result r = run_program("hdrscope", {"-wias", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Contents of the .zdebug_info section:")) << r.out;
    // After the names are evened out the whole output must agree. For two_streams this requires
    // inflating to go on with the second stream when the first one ends.
    EXPECT_EQ(unzipped_names(r.out), expected.out);
  }
}

TEST(DebugSections, ImpossibleInflatedSizesAreNotShown) {
  scratch_dir dir;
  elf_view image = read_view(image_of(dir, "i686-linux", {"-m", "elf_i386"}));
  std::string good = write_test_input(dir, "zdebug_good.elf", debug_image(image, packing::one_stream));
  for (packing how : {packing::one_byte_short, packing::huge}) {
    std::string bad = write_test_input(dir, how == packing::huge ? "zdebug_huge.elf" : "zdebug_short.elf",
                                       debug_image(image, how));
    // The bad file comes first in the same run, so the good one also shows that a failed inflation
    // leaves nothing behind that disturbs the next file.
    run_result r = run_program("hdrscope", {"-wias", bad, good});
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t next = r.out.find("\nFile: " + good + "\n");
    ASSERT_NE(next, std::string::npos) << r.out;
    // Splits the output at the good file's heading. In the first part .zdebug_info must be missing
    // while .zdebug_abbrev is still shown: one unusable section does not stop the display of the
    // others.
    std::string first = r.out.substr(0, next), second = r.out.substr(next);
    EXPECT_FALSE(has(first, "Contents of the .zdebug_info section:")) << first;
    EXPECT_TRUE(has(first, "Contents of the .zdebug_abbrev section:")) << first;
    EXPECT_TRUE(has(second, "Contents of the .zdebug_info section:")) << second;
    EXPECT_TRUE(has(second, "DW_TAG_variable")) << second;
  }
}

// Showing the strings inflates them; the section's own size stays the stored
// one, so its hex dump still ends where its bytes do.
TEST(DebugSections, InflatingLeavesTheSectionSizeAlone) {
  scratch_dir dir;
  elf_view image = read_view(image_of(dir, "i686-linux", {"-m", "elf_i386"}));
  std::string path = write_test_input(dir, "zdebug_sizes.elf", debug_image(image, packing::one_stream));
  run_result alone = run_program("hdrscope", {"-x", ".zdebug_str", path});
  run_result after = run_program("hdrscope", {"-wis", "-x", ".zdebug_str", path});
  // 5a 4c 49 42 are the ASCII codes of ZLIB, so the hex dump shows the stored bytes and not the
  // inflated strings.
  ASSERT_TRUE(has(alone.out, "  0x00000000 5a4c4942 ")) << alone.out;
  std::size_t at = after.out.find("\nHex dump of section '.zdebug_str':\n");
  ASSERT_NE(at, std::string::npos) << after.out;
  // Compares from the dump's heading over exactly the length of the dump made alone, which leaves
  // out whatever the debug display adds after it. The check below confirms that the strings really
  // were displayed, and so inflated, in this run.
  EXPECT_EQ(after.out.substr(at, alone.out.size()), alone.out);
  EXPECT_TRUE(has(after.out, "Contents of the .zdebug_str section:")) << after.out;
}

}  // namespace
