// Damaged executables, objects, images, archives and cores: every run ends
// with an answer or a message, never a crash, a sanitizer report or a hang.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pinpos_inputs.h"

namespace {

using testsupport::byte_builder;
using testsupport::scratch_dir;

// An i386 core with one PT_NOTE holding a "CORE" process note (type 3) whose
// command line sits at offset 44.
std::string core_file() {
  // The name size 5 counts the terminating zero of CORE, but the name takes 8 bytes because note
  // fields are padded to four. With the 12-byte header and the 124-byte descriptor the note is 12
  // + 8 + 124 = 144 bytes long.
  byte_builder note;
  note.u32le(5).u32le(124).u32le(3).text("CORE").zeros(4);
  std::string process(124, '\0');
  // Both replacements put in as many characters as they take out, so the descriptor keeps the 124
  // bytes that its header declares.
  process.replace(28, 5, "sleep");
  process.replace(44, 9, "sleep 100");
  note.text(process);
  byte_builder b;
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the \x7f escape.
  b.text("\x7f" "ELF").u8(1).u8(1).u8(1).zeros(9);
  b.u16le(4).u16le(3).u32le(1).u32le(0).u32le(52).u32le(0).u32le(0);
  b.u16le(52).u16le(32).u16le(1).u16le(40).u16le(0).u16le(0);
  // The segment starts at 84, right behind the 52-byte file header and the one 32-byte program
  // header. The whole core is therefore 84 + 144 = 228 bytes, enough for the 128-byte minimum that
  // the test asserts.
  b.u32le(4).u32le(84).u32le(0).u32le(0).u32le(note.bytes.size()).u32le(0).u32le(0).u32le(4);
  return b.bytes + note.bytes;
}

std::string archive_of(const std::vector<std::pair<std::string, std::string>> &members) {
  std::string out = "!<arch>\n";
  for (const auto &[name, data] : members) {
    char header[61];
    // The field widths add up to 16 + 12 + 6 + 6 + 8 + 10 + 2 = 60, and the array's 61st byte
    // holds the terminator, which is not appended to the archive. A name may have at most 15
    // characters besides its slash; a longer one would shift the later fields and cut off the end
    // mark.
    snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", (name + "/").c_str(), "0",
             "0", "0", "644", data.size());
    out += header;
    out += data;
    // Members start at even offsets. The padding byte is not counted in the header's size field.
    if (data.size() % 2 != 0) out += '\n';
  }
  return out;
}

// Deterministic damage: truncations, then runs of bytes overwritten at
// spread-out places (densely over the headers), then scattered bytes.
std::vector<std::string> damaged_copies(const std::string &good) {
  std::vector<std::string> copies;
  const size_t size = good.size();
  for (size_t i = 1; i <= 16; i++) copies.push_back(good.substr(0, size * i / 17));
  std::vector<size_t> places;
  for (size_t at = 0; at < 128 && at < size; at += 8) places.push_back(at);
  // The size must be above 128, or the unsigned subtraction wraps. For a 228-byte file i = 1 gives
  // 128 + 100 / 40 = 130 and i = 39 gives 128 + 3900 / 40 = 225.
  for (size_t i = 0; i < 40; i++) places.push_back(128 + (size - 128) * i / 40);
  for (size_t at : places) {
    for (const char *run : {"\xff\xff\xff\xff", "\0\0\0\0", "\x7f\xff\xff\x80"}) {
      std::string copy = good;
      // The bound on at + k keeps the copy at its original length: at place 225 of 228 bytes just
      // three bytes are overwritten. The run is indexed rather than handled as a C string because
      // one of the runs consists of zero bytes.
      for (size_t k = 0; k < 4 && at + k < size; k++) copy[at + k] = run[k];
      copies.push_back(copy);
    }
  }
  uint32_t seed = 12345;
  for (int n = 0; n < 40; n++) {
    std::string copy = good;
    for (int k = 0; k < 12; k++) {
      // The fixed seed and the unsigned wraparound give the same damage in each run, so a failing
      // copy can be found again by its index. The place comes from the upper 24 bits and the new
      // value from the top 8.
      seed = seed * 1103515245u + 12345u;
      copy[(seed >> 8) % size] = static_cast<char>(seed >> 24);
    }
    copies.push_back(copy);
  }
  return copies;
}

enum class input_kind { elf_program, elf_object, pe_image, coff_object, archive, core };

struct input_case {
  const char *name;
  input_kind kind;
  uint64_t first_address;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const input_case &c, std::ostream *os) { *os << c.name; }

std::string make_input(const scratch_dir &dir, input_kind kind) {
  using testsupport::target;
  const char *source = pinpos_inputs::five_line_source;
  switch (kind) {
    case input_kind::elf_program:
      return pinpos_inputs::inlining_program(dir);
    case input_kind::elf_object:
      return testsupport::compile(dir, target::elf_i386, "p.c", source, {"-gdwarf-4", "-O2"});
    case input_kind::pe_image: {
      std::string object =
          testsupport::compile(dir, target::mingw_i386, "p.c", source, {"-gdwarf-4", "-O0"});
      return testsupport::link_pe(dir, "p.pe.exe",
                                  {"-lldmingw", "/nodefaultlib", "/debug:dwarf", "/entry:f", object});
    }
    case input_kind::coff_object:
      return testsupport::compile(dir, target::mingw_i386, "p.c", source, {"-gdwarf-4", "-O0"});
    case input_kind::archive: {
      std::string object =
          testsupport::compile(dir, target::elf_i386, "p.c", source, {"-gdwarf-4", "-O0"});
      // The same object is stored directly and again inside a nested archive, so damage can fall
      // on member headers at both levels.
      std::string inner = archive_of({{"p.o", testsupport::read_file(object)}});
      return dir.write("lib.a", archive_of({{"p.o", testsupport::read_file(object)},
                                            {"inner.a", inner}}));
    }
    case input_kind::core:
      return dir.write("core", core_file());
  }
  // An empty path means failure; the parameterised test asserts on it before it reads the file.
  return "";
}

class DamagedInput : public ::testing::TestWithParam<input_case> {};

TEST_P(DamagedInput, EveryRunEndsWithAnAnswerOrAMessage) {
  scratch_dir dir;
  std::string good_path = make_input(dir, GetParam().kind);
  ASSERT_FALSE(good_path.empty());
  const std::string good = testsupport::read_file(good_path);
  // This is the precondition of damaged_copies(), which subtracts 128 from the size.
  ASSERT_GT(good.size(), 128u);
  const std::string addresses = pinpos_inputs::address_lines(GetParam().first_address, 24);
  const std::string damaged = dir.file("damaged");

  int index = 0;
  for (const std::string &copy : damaged_copies(good)) {
    testsupport::write_file(damaged, copy);
    testsupport::run_options options;
    options.input = addresses;
    options.unset_env = {"WOXTARGET"};
    // No address is on the command line, so the program takes the 24 lines from standard input. A
    // run that passes 20 seconds is ended by timeout with status 124, which the check for 0 or 1
    // below reports as a hang.
    auto r = testsupport::run({"timeout", "20", pinpos_inputs::program_path(), "-a", "-f", "-i",
                               "-p", "-e", damaged},
                              options);
    SCOPED_TRACE("copy " + std::to_string(index++) + " of " + std::to_string(copy.size()) +
                 " bytes");
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
    // The status alone is not enough: an address sanitizer report can end with status 1, and an
    // undefined behaviour report may leave the status unchanged. Both are recognised by their
    // text.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    if (r.status == 1) EXPECT_NE(r.err, "");
  }
}

// Linked images are asked about the addresses where their code begins: 0x10000 is the text address
// given to the linker, and 0x401000 is the usual first section of an i386 PE image based at
// 0x400000. The other kinds start at 0. The last argument turns the case names into test name
// suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DamagedInput,
    ::testing::Values(input_case{"ElfProgram", input_kind::elf_program, 0x10000},
                      input_case{"ElfObject", input_kind::elf_object, 0},
                      input_case{"PeImage", input_kind::pe_image, 0x401000},
                      input_case{"CoffObject", input_kind::coff_object, 0},
                      input_case{"Archive", input_kind::archive, 0},
                      input_case{"Core", input_kind::core, 0}),
    [](const ::testing::TestParamInfo<input_case> &info) { return std::string(info.param.name); });

TEST(PinposCoreAndArchive, AreRefusedWithAMessage) {
  scratch_dir dir;
  const std::string &p = pinpos_inputs::program_path();
  std::string core = make_input(dir, input_kind::core);
  // The program runs inside the scratch folder, so its message holds the bare file name.
  auto r = pinpos_inputs::pinpos(dir, {"-e", "core", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, p + ": core: File format not recognized\n");
  ASSERT_FALSE(make_input(dir, input_kind::archive).empty());
  r = pinpos_inputs::pinpos(dir, {"-e", "lib.a", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, p + ": lib.a: cannot get addresses from archive\n");
}

// A link-order section whose sh_link names the symbol table, which has no
// section of its own: the message names the section instead of crashing.
TEST(PinposDamagedLinks, LinkOrderSectionWithABadLink) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "lo.s",
                                            "  .text\n  .globl f\nf:\n  ret\n"
                                            "  .section .foo,\"ao\",@progbits,.text\n  .long 1\n");
  ASSERT_FALSE(object.empty());
  std::string bytes = testsupport::read_file(object);
  auto headers = testsupport::elf32_section_headers(bytes);
  // Both names must be present before they are looked up with [], which could otherwise insert an
  // empty entry and patch the wrong bytes.
  ASSERT_TRUE(headers.count(".foo") && headers.count(".symtab"));
  // In a 40-byte ELF32 section header sh_link is the 32-bit field at offset 24. The loop stores it
  // lowest byte first, so index 5 would become 05 00 00 00.
  const size_t symbol_table = headers[".symtab"].index;
  for (int i = 0; i < 4; i++)
    bytes[headers[".foo"].offset + 24 + i] = static_cast<char>(symbol_table >> (8 * i));
  testsupport::write_file(object, bytes);

  auto r = pinpos_inputs::pinpos(dir, {"-e", "lo.o", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ZOB: lo.o: sh_link [" + std::to_string(symbol_table) +
                       "] in section `.foo' is incorrect\n"),
            std::string::npos)
      << r.err;
  // Two messages are expected: the library's own about the section, anywhere in the output, and
  // the program's refusal of the file at its very end.
  EXPECT_TRUE(r.err.ends_with(pinpos_inputs::program_path() + ": lo.o: File format not recognized\n"))
      << r.err;
}

}  // namespace
