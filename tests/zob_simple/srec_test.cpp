// S-records and symbol S-records: reading runs of records into sections,
// the messages of bad input, the writer's record widths and lengths, the
// symbol list, and round trips.
#include <cstdio>
#include <string>
#include <vector>

#include "simple_fixtures.h"

namespace {

using simpletest::capture_stderr;
using simpletest::counting;
using simpletest::from_hex;
using simpletest::holder;
using simpletest::LOADED;
using simpletest::read_object;
using simpletest::section_view;
using simpletest::sections_of;
using simpletest::write_object;
using testsupport::scratch_dir;

// Runs in the folder so that descriptors hold plain file names; the
// writer puts the name in the header record.
struct in_dir {
  std::string saved;
  explicit in_dir(const std::string &path) {
    char buffer[4096];
    saved = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~in_dir() { EXPECT_EQ(chdir(saved.c_str()), 0); }
};

// Restores the writer's settings.
struct srec_settings {
  // Both members copy the library's settings when the object is made, so it must be declared
  // before a test changes them. The destructor puts them back even when a failed ASSERT returns
  // early.
  uint32_t length = srec_max_data_length;
  bool s3 = srec_force_s3;
  ~srec_settings() {
    srec_max_data_length = length;
    srec_force_s3 = s3;
  }
};

struct read_case {
  const char *what;
  std::string text;
  std::vector<section_view> sections;
  uint64_t start;
};

// The count byte covers address, data and checksum, and the checksum is the complement of the low
// byte of the sum of count, address and data. In the first record 0x13 is 2 + 16 + 1, and 0x13 +
// 0x78 gives 0x8B, hence 74. In the second case the record at 0x10 starts where the first ends and
// joins it, while 0x100 is not 0x20 and opens .sec2. An S5 record splits even adjacent data; S4
// and S6 do not.
const read_case read_cases[] = {
    {"one record",
     "S1130000000102030405060708090A0B0C0D0E0F74\r\nS9030000FC\r\n",
     {{".sec1", 0, 16, counting(16)}},
     0},
    {"adjacent records merge, a gap starts a section",
     "S1130000000102030405060708090A0B0C0D0E0F74\r\n"
     "S1130010101112131415161718191A1B1C1D1E1F64\r\n"
     "S1070100A0A1A2A371\r\n",
     {{".sec1", 0, 32, counting(32)}, {".sec2", 0x100, 4, counting(4, 0xa0)}},
     0},
    {"the termination record ends the scan",
     "S107000000010203F2\r\nS9031234B6\r\nS107001000010203E2\r\nnot read\r\n",
     {{".sec1", 0, 4, counting(4)}},
     0x1234},
    {"lower-case digits",
     "S1130000000102030405060708090a0b0c0d0e0f74\r\n",
     {{".sec1", 0, 16, counting(16)}},
     0},
    {"S2 and S3 data, S8 start",
     "S20712345611121326\nS30789ABCDEF2223C3\nS8041234565F\n",
     {{".sec1", 0x123456, 3, counting(3, 0x11)}, {".sec2", 0x89abcdef, 2, counting(2, 0x22)}},
     0x123456},
    {"S7 start",
     "S30789ABCDEF2223C3\r\nS70589ABCDEF0A\r\n",
     {{".sec1", 0x89abcdef, 2, counting(2, 0x22)}},
     0x89abcdef},
    {"a header, and S5 ends a section",
     "S0060000686472BB\r\nS10500000001F9\r\nS5030002FA\r\nS10500020203F3\r\n",
     {{".sec1", 0, 2, counting(2)}, {".sec2", 2, 2, counting(2, 2)}},
     0},
    {"S4 and S6 records are skipped",
     "S10500000001F9\r\nS4060000000102F6\rS604000000FB\r\r\nS10500020203F3\n",
     {{".sec1", 0, 4, counting(4)}},
     0},
};

TEST(SrecReading, RecordsBecomeSections) {
  scratch_dir dir;
  for (const read_case &c : read_cases) {
    SCOPED_TRACE(c.what);
    // No target is named, so the library has to find the format itself; the target check below
    // shows which reader it chose.
    holder z(read_object(dir.write("in.srec", c.text)));
    ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
    EXPECT_EQ(z->target, &zob_srec_vec);
    EXPECT_EQ(sections_of(z), c.sections);
    EXPECT_EQ(z->start_address, c.start);
    for (zob_section *s = z->sections; s != nullptr; s = s->next)
      EXPECT_EQ(s->flags, SEC_CONTENTS | SEC_LOAD | SEC_ALLOC);
  }
}

// An empty message means that the failure must be silent, as it is for files cut off in the middle
// of a line.
struct error_case {
  const char *what;
  std::string text;
  std::string message;  // after the file name
  zob_error_code error;
};

// The number in a message is the line where reading failed, counted from 1: two newlines stand
// before the X, hence 3. The wrong checksums are one too high: 05 + 02 + 02 + 03 is 0x0C, whose
// complement is F3, not F4. A count of 2 is used up by the address and leaves no byte for the
// checksum.
const error_case error_cases[] = {
    {"bad checksum", "S10500000001F9\r\nS10500020203F4\r\n", ":2: Bad checksum in S-record file\n",
     zob_err_bad_value},
    {"bad checksum of the termination record", "S9031234B7\r\n",
     ":1: Bad checksum in S-record file\n", zob_err_bad_value},
    {"unexpected character", "S10500000001F9\n\nX\n",
     ":3: Unexpected character `X' in S-record file\n", zob_err_bad_value},
    {"unprintable character", "S10500000001F9\r\n\001",
     ":2: Unexpected character `\\001' in S-record file\n", zob_err_bad_value},
    {"count not hex", "S10500000001F9\r\nS1G5", ":2: Unexpected character `G' in S-record file\n",
     zob_err_bad_value},
    {"data not hex", "S1050000Z001F9\r\n", ":1: Unexpected character `Z' in S-record file\n",
     zob_err_bad_value},
    {"count too small for the address", "S1020000\r\n", ":1: Record too short in S-record file\n",
     zob_err_bad_value},
    {"bad symbol line", "S10500000001F9\r\n  name $12x\r\n",
     ":2: Unexpected character `x' in S-record file\n", zob_err_bad_value},
    {"truncated record", "S1050000000", "", zob_err_truncated},
    {"truncated module line", "S10500000001F9\r\n$$ name", "", zob_err_truncated},
    {"truncated symbol line", "S10500000001F9\r\n  name $12", "", zob_err_truncated},
};

TEST(SrecReading, BadInputMessages) {
  scratch_dir dir;
  for (const error_case &c : error_cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.write("bad.srec", c.text);
    // read_object puts the error back after closing the descriptor, so the code checked here is
    // that of the failed recognition.
    std::string err = capture_stderr([&] {
      zob *z = read_object(path);
      EXPECT_EQ(z, nullptr);
      EXPECT_EQ(zob_get_error(), c.error);
    });
    // The case's message ends in a newline of its own and the output carries one more, so two are
    // expected.
    EXPECT_EQ(err, c.message.empty() ? "" : "ZOB: " + path + c.message + "\n");
  }
}

// The first record is good and the second fails at the @, so the reader has already accepted data
// by then. The descriptor must still look as if recognition had never run.
TEST(SrecReading, FailedRecognitionLeavesNothing) {
  scratch_dir dir;
  // Opened by hand, since read_object closes the descriptor on failure and would leave nothing to
  // inspect.
  holder z(zob_open_read(simpletest::kept_name(dir.write("bad.srec", "S10500000001F9\r\nS1@\r\n")),
                         "srec"));
  ASSERT_NE(z.z, nullptr);
  capture_stderr([&] { EXPECT_FALSE(zob_recognize(z, zob_format_object)); });
  EXPECT_EQ(z->section_count, 0u);
  EXPECT_EQ(z->sections, nullptr);
  EXPECT_EQ(z->format_data, nullptr);
  EXPECT_EQ(z->format, zob_format_unknown);
}

// These texts fail in their opening characters, which gives a wrong-format error and not the bad
// value of a damaged record. The reader's own slot is called, so the error seen is the one it sets
// itself. The $$ line opens a symbol list, which this target does not take.
TEST(SrecReading, OtherFilesAreNotSrecords) {
  scratch_dir dir;
  for (const char *text : {"", "S1", "Sxyz", "hello world\n", "$$ x\r\n"}) {
    SCOPED_TRACE(text);
    holder z(zob_open_read(simpletest::kept_name(dir.write("f", text)), "srec"));
    ASSERT_NE(z.z, nullptr);
    EXPECT_EQ(zob_srec_vec.recognize[zob_format_object](z), nullptr);
    EXPECT_EQ(zob_get_error(), zob_err_wrong_format);
  }
}

TEST(SrecReading, SymbolList) {
  scratch_dir dir;
  // Blanks or tabs separate names from values, several symbols may share a line, and the $ before
  // a hex value may be left out: gamma 10 is 0x10.
  std::string text =
      "$$ module\r\n"
      "  alpha $1f\r\n"
      " \tbeta\t$0  gamma 10\r\n"
      "$$ \r\n"
      "S10500000001F9\r\n";
  holder s(read_object(dir.write("in.sym", text)));
  ASSERT_NE(s.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_EQ(s->target, &zob_symbolsrec_vec);
  EXPECT_NE(s->flags & HAS_SYMS, 0u);
  // The size is in bytes and includes a closing null pointer: 3 symbols + 1, at 8 bytes each.
  ASSERT_EQ(s->target->symbol_table_size(s), 4 * 8);
  zob_symbol *symbols[4];
  ASSERT_EQ(s->target->fill_symbol_table(s, symbols), 3);
  EXPECT_EQ(symbols[3], nullptr);
  const char *names[] = {"alpha", "beta", "gamma"};
  const uint64_t values[] = {0x1f, 0, 0x10};
  for (int i = 0; i < 3; i++) {
    EXPECT_STREQ(symbols[i]->name, names[i]);
    EXPECT_EQ(symbols[i]->value, values[i]);
    EXPECT_EQ(symbols[i]->flags, SYM_GLOBAL);
    EXPECT_EQ(symbols[i]->section, &zob_abs_section);
    EXPECT_EQ(symbols[i]->owner, s.z);
  }
  EXPECT_EQ(sections_of(s), (std::vector<section_view>{{".sec1", 0, 2, counting(2)}}));

  // The listing forms.
  std::FILE *f = std::tmpfile();
  // Form 0 gives the name alone; form 2 gives value, flags, section and name. The rewind is also
  // what allows the stream to go from writing to reading.
  s->target->print_symbol(s, f, symbols[0], 0);
  std::fputc('|', f);
  s->target->print_symbol(s, f, symbols[0], 2);
  std::rewind(f);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(line, "alpha|0000001f g       *ABS* alpha");
}

TEST(SrecReading, ContentsRequests) {
  scratch_dir dir;
  holder z(read_object(dir.write("in.srec", "S1130000000102030405060708090A0B0C0D0E0F74\r\n")));
  ASSERT_NE(z.z, nullptr);
  zob_section *s = z->sections;
  char buffer[32];
  // The section has 16 bytes and a request must stay within them: 16 + 0 and 10 + 6 pass, 10 + 7
  // does not. An offset of -1 is refused although -1 + 2 would come to 1.
  EXPECT_TRUE(z->target->get_section_contents(z, s, buffer, 16, 0));
  EXPECT_FALSE(z->target->get_section_contents(z, s, buffer, 10, 7));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  EXPECT_FALSE(z->target->get_section_contents(z, s, buffer, -1, 2));
  ASSERT_TRUE(z->target->get_section_contents(z, s, buffer, 10, 6));
  EXPECT_EQ(std::string(buffer, 6), counting(6, 10));
  EXPECT_NE(s->contents, nullptr);
}

// A file changed after it was read is re-read only as far as it still
// matches: never past the section.
TEST(SrecReading, FileChangedUnderneath) {
  scratch_dir dir;
  std::string filler;
  for (int i = 0; i < 1000; i++) filler += "S5030002FA\r\n";
  std::string path = dir.write("in.srec", "S1130000000102030405060708090A0B0C0D0E0F74\r\n" + filler);
  holder z(read_object(path));
  ASSERT_NE(z.z, nullptr);
  // Leave the stream's buffer at the end of the file.
  char byte;
  // The file has 44 + 1000 * 12 = 12044 bytes, so offset 10000 lies in the filler. The later read
  // must then fetch the start of the file again and meets the changed text, not a buffered copy.
  ASSERT_EQ(zob_seek(z, 10000, SEEK_SET), 0);
  ASSERT_EQ(zob_read(&byte, 1, z), 1);
  // Same length and a matching checksum, but the address goes from 0 to 0x100, which is no longer
  // where the section begins.
  testsupport::write_file(path, "S1130100000102030405060708090A0B0C0D0E0F73\r\n" + filler);
  char buffer[16];
  std::string err = capture_stderr(
      [&] { EXPECT_FALSE(zob_section_get_contents(z, z->sections, buffer, 0, 16)); });
  EXPECT_EQ(err, "ZOB: ZOB 1.0 assertion fail zob/srec:755\n");
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
}

// The written file as text, written in the folder under a plain name.
std::string written(const scratch_dir &dir, const char *name, const char *target,
                    const std::vector<simpletest::output_section> &sections,
                    const std::function<void(zob *)> &before_close = {}) {
  // Must be alive while the file is made, as the header takes the name the descriptor was opened
  // with. write_object closes the file before it returns, so the text read below is complete.
  in_dir here(dir.path());
  EXPECT_TRUE(write_object(name, target, sections, before_close))
      << zob_error_message(zob_get_error());
  return testsupport::read_file(dir.file(name));
}

TEST(SrecWriting, SixteenBytesPerS1Record) {
  scratch_dir dir;
  // Twenty bytes split into 16 and 4, the second record at 0x10. The header's count 0x0B is 2
  // address bytes, the 8 characters of the name and the checksum.
  EXPECT_EQ(written(dir, "out.srec", "srec", {{".text", LOADED, 0, counting(20)}}),
            "S00B00006F75742E73726563C1\r\n"
            "S1130000000102030405060708090A0B0C0D0E0F74\r\n"
            "S107001010111213A2\r\n"
            "S9030000FC\r\n");
}

TEST(SrecWriting, AddressWidthFollowsTheHighestByte) {
  scratch_dir dir;
  // 0x10000 does not fit in 16 bits, so the data goes out as S2 and the end record as S8, though
  // the start address is still 0.
  EXPECT_EQ(written(dir, "out.srec", "srec", {{".a", LOADED, 0x10000, "\x5a"}}),
            "S00B00006F75742E73726563C1\r\n"
            "S2050100005A9F\r\n"
            "S804000000FB\r\n");
  // The section starts within 24 bits, but its second byte is at 0x1000000, so the records become
  // S3 and S7.
  EXPECT_EQ(written(dir, "out.srec", "srec", {{".a", LOADED, 0xffffff, "\x01\x02"}}),
            "S00B00006F75742E73726563C1\r\n"
            "S30700FFFFFF0102F8\r\n"
            "S70500000000FA\r\n");
}

TEST(SrecWriting, RecordLengthSettings) {
  srec_settings restore;
  scratch_dir dir;
  // More than a record can hold, because its count is a single byte; the writer has to cut the
  // length down to 250.
  srec_max_data_length = 300;
  srec_force_s3 = true;
  std::string text = written(dir, "out.srec", "srec", {{".a", LOADED, 0, counting(260)}});
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 4u);
  // 253 - 3 data bytes: the count is 4 + 250 + 1.
  EXPECT_EQ(lines[1].substr(0, 12), "S3FF00000000");
  EXPECT_EQ(lines[1].size(), 4u + 2 * 255);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 2), "6B");
  // The remaining 260 - 250 = 10 bytes start at 0xFA, and the count 0x0F is 4 + 10 + 1.
  EXPECT_EQ(lines[2], "S30F000000FAFAFBFCFDFEFF0001020305");
  EXPECT_EQ(lines[3], "S70500000000FA");

  // A length of 0 acts as 1, so A and B get a record each, at 0x20 and 0x21. The S3 setting must
  // be off again for the short S1 and S9 forms to return.
  srec_force_s3 = false;
  srec_max_data_length = 0;
  EXPECT_EQ(written(dir, "o", "srec", {{".a", LOADED, 0x20, "AB"}},
                    [](zob *z) { zob_set_start_address(z, 0x20); }),
            "S00400006F8C\r\nS1040020419A\r\nS10400214298\r\nS9030020DC\r\n");
}

TEST(SrecWriting, HeaderHoldsAtMostFortyCharactersOfTheName) {
  scratch_dir dir;
  std::string name(46, 'n');
  name += ".out";
  std::string text = written(dir, name.c_str(), "srec", {});
  std::string hex;
  for (std::size_t i = 0; i < 40; i++) hex += "6E";
  // count 2 + 40 + 1 = 0x2B; sum 0x2B + 40 * 0x6E = 0x115B; ~0x5B = 0xA4.
  EXPECT_EQ(text, "S02B0000" + hex + "A4\r\nS9030000FC\r\n");
}

TEST(SrecWriting, ChunksInAddressOrderAndUnloadedSectionsLeftOut) {
  scratch_dir dir;
  // .high is created and stored first yet comes out last. write_object stores the bytes of .noload
  // too, since it has contents, but without SEC_LOAD no record appears for 0x20.
  EXPECT_EQ(written(dir, "out.srec", "srec",
                    {{".high", LOADED, 0x30, "AA"},
                     {".low", LOADED, 0x10, "BB"},
                     {".noload", SEC_CONTENTS | SEC_ALLOC, 0x20, "CC"}}),
            "S00B00006F75742E73726563C1\r\n"
            "S1050010424266\r\n"
            "S1050030414148\r\n"
            "S9030000FC\r\n");
}

TEST(SrecWriting, SymbolList) {
  scratch_dir dir;
  // Static, so that the lambda reaches them without a capture and the pointers given to the
  // descriptor hold until it is closed.
  static zob_symbol symbols[5];
  static zob_symbol *table[6];
  auto add_symbols = [](zob *z) {
    zob_section *text = z->sections;
    symbols[0] = {z, "start", 0, SYM_GLOBAL, &zob_abs_section, {}};
    symbols[1] = {z, "f", 0x10, SYM_GLOBAL | SYM_FUNCTION, text, {}};
    symbols[2] = {z, ".L1", 4, SYM_LOCAL, text, {}};       // a local label
    symbols[3] = {z, "dbg", 4, SYM_DEBUGGING, text, {}};  // debugging
    symbols[4] = {z, ".Lg", 0, SYM_GLOBAL, text, {}};     // global: no label
    for (int i = 0; i < 5; i++) table[i] = &symbols[i];
    z->symbols = table;
    z->symbol_count = 5;
    zob_set_start_address(z, 0x1000);
  };
  // Values are written as addresses: f is 0x10 in a section at 0x1000, hence 0x1010, while start
  // is absolute and stays 0.
  EXPECT_EQ(written(dir, "out.sym", "symbolsrec", {{".text", LOADED, 0x1000, "\x90\xc3"}},
                    add_symbols),
            "$$ out.sym\r\n"
            "  start $0\r\n"
            "  f $1010\r\n"
            "  .Lg $1000\r\n"
            "$$ \r\n"
            "S00A00006F75742E73796D16\r\n"
            "S105100090C397\r\n"
            "S9031000EC\r\n");
  // Without symbols there is no list.
  EXPECT_EQ(written(dir, "out.sym", "symbolsrec", {}),
            "S00A00006F75742E73796D16\r\nS9030000FC\r\n");
}

TEST(SrecRoundTrip, ContentsAddressesAndStart) {
  scratch_dir dir;
  std::string path = dir.file("round.srec");
  std::string big = counting(300, 7);
  ASSERT_TRUE(write_object(path, "srec",
                           {{".text", LOADED, 0, counting(20)},
                            {".data", LOADED, 0x2000, "hello"},
                            {".far", LOADED, 0x123456, big},
                            {".bss", SEC_ALLOC, 0x3000, std::string(8, '\0')}},
                           [](zob *z) { zob_set_start_address(z, 0x2000); }));
  holder z(read_object(path));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_EQ(z->target, &zob_srec_vec);
  // The records carry no section names, so the reader numbers what it finds. The 300 bytes of .far
  // take 19 records, 18 of 16 bytes and one of 12, which must join into one section. .bss has no
  // contents and leaves no trace in the file.
  EXPECT_EQ(sections_of(z), (std::vector<section_view>{{".sec1", 0, 20, counting(20)},
                                                       {".sec2", 0x2000, 5, "hello"},
                                                       {".sec3", 0x123456, 300, big}}));
  EXPECT_EQ(z->start_address, 0x2000u);
}

TEST(SrecRoundTrip, SymbolsComeBackAbsolute) {
  scratch_dir dir;
  std::string path = dir.file("round.sym");
  static zob_symbol symbols[2];
  static zob_symbol *table[3];
  ASSERT_TRUE(write_object(path, "symbolsrec", {{".text", LOADED, 0x400, "abc"}}, [](zob *z) {
    symbols[0] = {z, "main", 1, SYM_GLOBAL, z->sections, {}};
    symbols[1] = {z, "limit", 0xdeadbeef, SYM_GLOBAL, &zob_abs_section, {}};
    table[0] = &symbols[0];
    table[1] = &symbols[1];
    z->symbols = table;
    z->symbol_count = 2;
  }));
  holder z(read_object(path));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_EQ(z->target, &zob_symbolsrec_vec);
  zob_symbol *read[3];
  ASSERT_EQ(z->target->fill_symbol_table(z, read), 2);
  EXPECT_STREQ(read[0]->name, "main");
  // 1 in a section at 0x400 was written as 0x401. The list does not say which section a symbol
  // belonged to, so the address itself comes back.
  EXPECT_EQ(read[0]->value, 0x401u);
  EXPECT_STREQ(read[1]->name, "limit");
  EXPECT_EQ(read[1]->value, 0xdeadbeefu);
  EXPECT_EQ(sections_of(z), (std::vector<section_view>{{".sec1", 0x400, 3, "abc"}}));
}

// Written to memory and read back from the same descriptor.
TEST(SrecRoundTrip, InMemory) {
  holder z(zob_create("mem.srec", nullptr));
  ASSERT_NE(z.z, nullptr);
  z->target = &zob_srec_vec;
  z->format = zob_format_unknown;
  ASSERT_TRUE(zob_make_writable(z));
  ASSERT_TRUE(zob_set_format(z, zob_format_object));
  zob_section *s = zob_section_create_with_flags(z, ".text", LOADED);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(zob_section_set_size(z, s, 40));
  s->vma = s->lma = 0x8000;
  std::string bytes = counting(40, 9);
  ASSERT_TRUE(zob_section_set_contents(z, s, bytes.data(), 0, 40));
  ASSERT_TRUE(zob_make_readable(z));
  EXPECT_EQ(z->target, &zob_srec_vec);
  // The name .sec1 in place of .text shows that the sections were rebuilt from the written records
  // and are not left over from writing.
  EXPECT_EQ(sections_of(z), (std::vector<section_view>{{".sec1", 0x8000, 40, bytes}}));
}

TEST(SrecArchitecture, NoneSetsTheDefaultRecord) {
  scratch_dir dir;
  holder z(zob_open_write(simpletest::kept_name(dir.file("o")), "srec"));
  ASSERT_NE(z.z, nullptr);
  // Architecture 0 selects the default record whatever machine number comes with it, here 5. 77
  // matches no architecture and is refused.
  EXPECT_TRUE(z->target->set_arch_mach(z, 0, 5));
  EXPECT_EQ(z->arch, &zob_arch_unknown);
  EXPECT_TRUE(z->target->set_arch_mach(z, zob_arch_i386, 0));
  EXPECT_EQ(z->arch->arch_number, zob_arch_i386);
  EXPECT_FALSE(z->target->set_arch_mach(z, 77, 0));
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
}

}  // namespace
