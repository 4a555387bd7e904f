// Verilog hex (written only) and raw binary: the Verilog lines and their
// order; the raw image, its section and symbols, and when it is chosen.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "simple_fixtures.h"

namespace {

using simpletest::capture_stderr;
using simpletest::counting;
using simpletest::holder;
using simpletest::LOADED;
using simpletest::read_object;
using simpletest::section_view;
using simpletest::sections_of;
using simpletest::write_object;
using testsupport::scratch_dir;

// These tests write section lists through the verilog and binary targets and compare the file's
// bytes, or put bytes in a scratch file and read them back through a descriptor. The writing tests
// go through write_object, and the verilog helper also reads the result back as one string. The
// reading tests keep the descriptor in a holder and inspect its target, sections and symbols. The
// library's last error is shared state, so it has to be read before another library call can
// change it. The symbol test also changes the process's working directory, and in_dir puts it
// back.
std::string verilog(const scratch_dir &dir, const std::vector<simpletest::output_section> &sections) {
  std::string path = dir.file("out.v");
  EXPECT_TRUE(write_object(path, "verilog", sections)) << zob_error_message(zob_get_error());
  return testsupport::read_file(path);
}

TEST(VerilogWriting, AddressLineThenSixteenBytesALine) {
  scratch_dir dir;
  // Twenty bytes fill one line of sixteen and leave four for a second. A space follows every byte,
  // the last on a line included, and lines end in CR LF.
  EXPECT_EQ(verilog(dir, {{".text", LOADED, 0x100, counting(20)}}),
            "@00000100\r\n"
            "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n"
            "10 11 12 13 \r\n");
}

TEST(VerilogWriting, ChunksInAddressOrderNeverMerged) {
  scratch_dir dir;
  // The input lists the higher address first, so the output shows the sorting. The chunk at
  // 0x123456780 is two bytes long and ends exactly where the next begins, yet the second still
  // gets its own address line. Only the low 32 bits of an address are printed, so 0x123456780
  // becomes 23456780. The .note section has contents but no SEC_LOAD, and is left out.
  EXPECT_EQ(verilog(dir, {{".b", LOADED, 0x123456782, "\xcd\xef"},
                          {".a", LOADED, 0x123456780, "\xab\x01"},
                          {".note", SEC_CONTENTS | SEC_ALLOC, 0x10, "zz"}}),
            "@23456780\r\nAB 01 \r\n@23456782\r\nCD EF \r\n");
  // Writing no sections still succeeds and leaves an empty file.
  EXPECT_EQ(verilog(dir, {}), "");
}

TEST(VerilogReading, NeverRecognised) {
  scratch_dir dir;
  std::string path = dir.write("in.v", "@00000100\r\n00 01 \r\n");
  // The cast gives both list elements one type; a bare nullptr beside a string literal would not
  // compile here.
  for (const char *target : {static_cast<const char *>(nullptr), "verilog"}) {
    EXPECT_EQ(read_object(path, target), nullptr);
    EXPECT_EQ(zob_get_error(), zob_err_unrecognized);
  }
}

// Runs in the folder so that the descriptor holds a relative name.
struct in_dir {
  std::string saved;
  explicit in_dir(const std::string &path) {
    char buffer[4096];
    // If the current folder can't be read, the destructor returns to the root instead.
    saved = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~in_dir() { EXPECT_EQ(chdir(saved.c_str()), 0); }
};

TEST(BinaryReading, OnlyWhenNamed) {
  scratch_dir dir;
  std::string bytes = counting(300, 0x80);
  std::string path = dir.write("image", bytes);
  EXPECT_EQ(read_object(path), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_unrecognized);

  holder z(read_object(path, "binary"));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_EQ(z->target, &zob_binary_vec);
  EXPECT_EQ(sections_of(z), (std::vector<section_view>{{".data", 0, 300, bytes}}));
  EXPECT_EQ(z->sections->flags, SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_CONTENTS);
  EXPECT_EQ(z->sections->file_position, 0);
  // The count is already set once the file is recognized, before any symbol table is asked for.
  EXPECT_EQ(z->symbol_count, 3u);
}

TEST(BinaryReading, SymbolsNamedAfterTheFile) {
  scratch_dir dir;
  // The folder has to exist before a file can be written into it.
  ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0755), 0);
  dir.write("dir/my-file.bin", "12345");
  dir.write("empty", "");
  in_dir here(dir.path());

  struct expected_symbol {
    const char *name;
    uint64_t value;
    bool absolute;
  };
  struct file_case {
    const char *file;
    expected_symbol symbols[3];
  };
  // The slash, the dash and the dot of dir/my-file.bin each become an underscore in the symbol
  // names. An empty file still gets its three symbols, all with value 0.
  const file_case cases[] = {
      {"dir/my-file.bin",
       {{"_binary_dir_my_file_bin_start", 0, false},
        {"_binary_dir_my_file_bin_end", 5, false},
        {"_binary_dir_my_file_bin_size", 5, true}}},
      {"empty", {{"_binary_empty_start", 0, false}, {"_binary_empty_end", 0, false}, {"_binary_empty_size", 0, true}}},
  };
  for (const file_case &c : cases) {
    SCOPED_TRACE(c.file);
    holder z(read_object(c.file, "binary"));
    ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
    // Three symbols and a closing null make four pointers of 8 bytes each, hence 32 and the array
    // of four below.
    ASSERT_EQ(z->target->symbol_table_size(z), 32);
    zob_symbol *symbols[4];
    ASSERT_EQ(z->target->fill_symbol_table(z, symbols), 3);
    EXPECT_EQ(symbols[3], nullptr);
    for (int i = 0; i < 3; i++) {
      EXPECT_STREQ(symbols[i]->name, c.symbols[i].name);
      EXPECT_EQ(symbols[i]->value, c.symbols[i].value);
      EXPECT_EQ(symbols[i]->flags, SYM_GLOBAL);
      // The start and end are places in the section, while the size is a plain number and so is
      // absolute.
      EXPECT_EQ(symbols[i]->section, c.symbols[i].absolute ? &zob_abs_section : z->sections);
    }
  }
}

TEST(BinaryReading, NoArchives) {
  scratch_dir dir;
  // The contents are the magic string of an ar archive, yet the binary target refuses the archive
  // format even when named.
  holder z(zob_open_read(simpletest::kept_name(dir.write("a", "!<arch>\n")), "binary"));
  ASSERT_NE(z.z, nullptr);
  EXPECT_FALSE(zob_recognize(z, zob_format_archive));
  EXPECT_EQ(zob_get_error(), zob_err_unrecognized);
}

TEST(BinaryWriting, SectionsAtTheirLoadAddressesLessTheLowest) {
  scratch_dir dir;
  std::string path = dir.file("out.bin");
  // The lowest address, 0x1000, becomes file offset 0, so .data lands at 0x100 and zeros fill the
  // 240 bytes after .text. The empty .bss at 0x10 does not lower the base, and .comment, neither
  // allocated nor loaded, is not written.
  ASSERT_TRUE(write_object(path, "binary",
                           {{".data", LOADED, 0x1100, "ABCDEFGH"},
                            {".text", LOADED, 0x1000, counting(16)},
                            {".comment", SEC_CONTENTS, 0, "not loaded"},
                            {".bss", SEC_ALLOC | SEC_LOAD, 0x10, ""}}))
      << zob_error_message(zob_get_error());
  std::string image = testsupport::read_file(path);
  EXPECT_EQ(image, counting(16) + std::string(0x100 - 16, '\0') + "ABCDEFGH");
}

TEST(BinaryWriting, NegativeFileOffsetsWarn) {
  scratch_dir dir;
  std::string path = dir.file("out.bin");
  // Without SEC_LOAD, .low does not count towards the base of 0x1000. Its offset is then 0x800 -
  // 0x1000, which is -0x800, shown as an unsigned 64-bit number in the warning.
  std::string err = capture_stderr([&] {
    EXPECT_FALSE(write_object(path, "binary",
                              {{".text", LOADED, 0x1000, "code"}, {".low", SEC_CONTENTS | SEC_ALLOC, 0x800, "x"}}));
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  });
  EXPECT_EQ(err, "ZOB: Warning: Writing section `.low' to huge (ie negative) file offset 0xfffffffffffff800.\n");
  // The bytes of .text are in the file although the write as a whole failed.
  EXPECT_EQ(testsupport::read_file(path), "code");
}

TEST(BinaryRoundTrip, ImageBackAsOneSection) {
  scratch_dir dir;
  std::string path = dir.file("round.bin");
  ASSERT_TRUE(write_object(path, "binary", {{".a", LOADED, 0x400, "first"}, {".b", LOADED, 0x408, "second"}}));
  holder z(read_object(path, "binary"));
  ASSERT_NE(z.z, nullptr);
  // The gap from 0x405 to 0x408 comes back as three zeros, giving 8 + 6 = 14 bytes, and the
  // original addresses are lost. The explicit length keeps the string from ending at the first
  // zero.
  EXPECT_EQ(sections_of(z),
            (std::vector<section_view>{{".data", 0, 14, std::string("first\0\0\0second", 14)}}));
}

}  // namespace
