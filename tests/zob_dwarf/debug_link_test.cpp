// Debug links: the CRC, the link sections, the search for the separate file
// and a lookup answered from it.
#include <zlib.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_support.h"
#include "tests/zob_dwarf/builder.h"

using namespace dwarftest;
using testsupport::scratch_dir;

namespace {

// Reports success and stores nothing, so bytes the fill test finds in the section's buffer were
// not put there by the target.
bool accept_contents(zob *, zob_section *, const void *, int64_t, uint64_t) { return true; }

constexpr zob_target make_write_target() {
  zob_target t = _zob_default_target(zob_endian_little);
  t.set_section_contents = accept_contents;
  return t;
}
constexpr zob_target write_target = make_write_target();

// The value sits at the first multiple of four after the terminator. For "dbg.x" the name takes 6
// bytes, padding brings it to 8, and the section is 12 bytes long.
std::string link_section(const std::string &name, uint32_t value) {
  byte_builder b;
  b.text(name).u8(0);
  while (b.bytes.size() % 4 != 0) b.u8(0);
  b.u32le(value);
  return b.bytes;
}

uint32_t crc_of(const std::string &bytes) {
  return zob_debug_link_crc(0, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

TEST(DebugLinks, CrcIsTheStandardOneAndContinues) {
  // The published check value of CRC-32 for these nine digits.
  EXPECT_EQ(crc_of("123456789"), 0xcbf43926u);
  std::string text(10000, 'x');
  for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>(i * 7);
  auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  // The CRC of the first 3000 bytes is the starting value for the other 7000, and the result must
  // equal a single pass over all of them.
  uint32_t split = zob_debug_link_crc(zob_debug_link_crc(0, bytes, 3000), bytes + 3000, 7000);
  EXPECT_EQ(split, crc_of(text));
  EXPECT_EQ(split, static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(text.size()))));
}

TEST(DebugLinks, AddedSectionsAreSizedByTheBaseNameAndFilledWithTheCrc) {
  scratch_dir dir;
  struct row {
    const char *base;
    uint64_t size, crc_offset;
  };
  // Each size is the name with its terminator, rounded up to four, plus four for the CRC. "abc"
  // fills 4 bytes exactly and needs no padding, while "abcd" takes 5 and is padded to 8. The paths
  // passed in are longer, so counting the directory would give other sizes.
  const row rows[] = {{"abcde", 12, 8}, {"abc", 8, 4}, {"abcd", 12, 8}};
  for (const row &r : rows) {
    std::string path = dir.write(r.base, std::string("contents of ") + r.base);
    memory_object out;
    out.z->target = &write_target;
    out.z->direction = zob_dir_write;
    zob_section *s = zob_add_debug_link_section(out.z, path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->size, r.size) << r.base;
    EXPECT_EQ(s->flags, 0x2108u);
    // The new section has a size but no buffer here. The test supplies one and marks it as held in
    // memory, so that the filled bytes can be read back.
    s->flags |= SEC_HELD_IN_MEMORY;
    s->contents = static_cast<uint8_t *>(zob_alloc_zeroed(out.z, s->size));
    ASSERT_TRUE(zob_fill_debug_link_section(out.z, s, path.c_str()));
    EXPECT_STREQ(reinterpret_cast<const char *>(s->contents), r.base);
    EXPECT_EQ(zob_get_le32(s->contents + r.crc_offset), crc_of(testsupport::read_file(path)));

    // A second link section in the same object is refused with an error, even for the same file.
    EXPECT_EQ(zob_add_debug_link_section(out.z, path.c_str()), nullptr);
    EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  }
}

TEST(DebugLinks, LinkNamesAreReadUnlessTheSectionIsTooShort) {
  struct row {
    const char *name;
    std::string contents;
    const char *expected;
    uint32_t value;
  };
  // Cut to 10 bytes, the name still ends properly, but its value would need bytes 8 to 11. The
  // next row has no zero byte at all, so the name has no end within the section.
  const row rows[] = {
      {"Whole", link_section("dbg.x", 0x12345678), "dbg.x", 0x12345678},
      {"NoRoomForTheValue", link_section("dbg.x", 0).substr(0, 10), nullptr, 0},
      {"NoTerminator", "abcdefgh", nullptr, 0},
      {"Empty", std::string(), nullptr, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    memory_object f;
    f.section(".wox_debugaltlink", r.contents);
    uint32_t value = 0;
    char *name = _zob_alt_debug_link_name(f.z, &value);
    if (r.expected == nullptr) {
      EXPECT_EQ(name, nullptr);
    } else {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, r.expected);
      EXPECT_EQ(value, r.value);
    }
    // The returned name belongs to the caller. Freeing null does nothing, so the failing rows need
    // no branch.
    free(name);
  }
}

// A file named in `directory`, with a link to `target` of the given value.
struct linked_file {
  memory_object f;
  std::string name;
  linked_file(const std::string &path, const char *section, const std::string &target,
              uint32_t value)
      : name(path) {
    // The descriptor points at the characters of the member string, so `name` must not change
    // afterwards.
    f.z->filename = name.c_str();
    f.section(section, link_section(target, value));
  }
};

// Turns a null result into an empty string, so a failed search can be compared like a path, and
// frees the returned one.
std::string follow(zob *z, const char *directory, bool alternate) {
  char *path = alternate ? zob_follow_alt_debug_link(z, directory) : zob_follow_debug_link(z, directory);
  std::string result = path != nullptr ? path : "";
  free(path);
  return result;
}

// Files are added from the last place searched to the first: the global folder, then ".debug",
// then the program's own folder. Each valid newcomer must take over from the one before, which
// proves the order.
TEST(DebugLinks, CandidatesAreTriedInOrderAndTheCrcMustMatch) {
  scratch_dir dir;
  // Symbolic links in the scratch path are resolved first, so that the expected strings match
  // paths built from the real directory.
  std::string d = std::filesystem::canonical(dir.path()).string() + "/";
  std::filesystem::create_directories(d + "exe/.debug");
  // `d` starts with a slash, so the program's full directory is repeated beneath the global
  // folder.
  std::filesystem::create_directories(d + "global" + d + "exe");
  std::string good = "the debug file";
  uint32_t crc = crc_of(good);
  std::string global = d + "global";

  linked_file plain(d + "exe/prog", ".wox_debuglink", "prog.dbg", crc);
  EXPECT_EQ(follow(plain.f.z, global.c_str(), false), "");
  testsupport::write_file(d + "global" + d + "exe/prog.dbg", good);
  EXPECT_EQ(follow(plain.f.z, global.c_str(), false), d + "global" + d + "exe/prog.dbg");
  testsupport::write_file(d + "exe/.debug/prog.dbg", good);
  EXPECT_EQ(follow(plain.f.z, global.c_str(), false), d + "exe/.debug/prog.dbg");
  testsupport::write_file(d + "exe/prog.dbg", "another file");  // CRC differs: skipped
  EXPECT_EQ(follow(plain.f.z, global.c_str(), false), d + "exe/.debug/prog.dbg");

  linked_file alternate(d + "exe/prog", ".wox_debugaltlink", "prog.dbg", 0);
  // The alternate link takes the file in the program's folder although its contents differ and the
  // link's value is 0: no CRC is compared here.
  EXPECT_EQ(follow(alternate.f.z, global.c_str(), true), d + "exe/prog.dbg");
}

TEST(DebugLinks, AnEmptyLinkNameIsAnError) {
  memory_object f;
  // The section itself is well formed, with a terminator, three padding bytes and a value, so only
  // the empty name can cause the failure.
  f.section(".wox_debuglink", link_section("", 0));
  EXPECT_EQ(follow(f.z, nullptr, false), "");
  EXPECT_EQ(zob_get_error(), zob_err_debug_section_missing);
}

constexpr const char *program_source =
    "int add(int a, int b) {\n"      // 1
    "  return a + b;\n"              // 2
    "}\n"                            // 3
    "void _start(void) { add(1, 2); }\n";  // 4

TEST(DebugLinks, LookupsAreAnsweredFromTheSeparateFile) {
  scratch_dir dir;
  using testsupport::target;
  std::string with_debug =
      testsupport::compile(dir, target::elf_i386, "p.c", program_source, {"-gdwarf-4"}, "p-g.o");
  std::string debug_file = testsupport::link_elf(dir, "prog.debug", {with_debug});
  // The debug file must be linked before its CRC is taken, and the CRC must be known before the
  // link section is assembled.
  uint32_t crc = crc_of(testsupport::read_file(debug_file));
  char link[200];
  // "prog.debug" takes 11 bytes with its terminator, so the alignment puts the CRC at offset 12.
  snprintf(link, sizeof link,
           ".section .wox_debuglink,\"\",@progbits\n.asciz \"prog.debug\"\n.balign 4\n.long 0x%08x\n",
           crc);
  // The same source without debug information, so that an address in the program means the same
  // place in the debug file.
  std::string bare = testsupport::compile(dir, target::elf_i386, "p.c", program_source, {}, "p.o");
  std::string link_object = testsupport::compile(dir, target::elf_i386, "link.s", link);
  std::string program = testsupport::link_elf(dir, "prog", {bare, link_object});

  opened_file f(program);
  // Without this check, the program's own line information could answer the lookup and the link
  // would go untested.
  ASSERT_EQ(zob_section_by_name(f.z, ".debug_info"), nullptr);
  answer a = f.at_symbol("add");
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.function, "add");
  EXPECT_EQ(a.line, 1u);
  EXPECT_TRUE(ends_with(a.file, "/p.c"));
  ASSERT_NE(f.state, nullptr);
  // The state records that it opened another file and has to close it, and that file is not the
  // program's own descriptor.
  EXPECT_TRUE(f.state->close_debug_file);
  EXPECT_NE(f.state->debug_file, f.z);
  // Releasing closes the separate file with the state; the fixture does it.
}

}  // namespace
