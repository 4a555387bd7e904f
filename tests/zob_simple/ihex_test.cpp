// Intel hex: data records under the segment and linear bases, start
// records, the messages of bad input, the writer's base records and 64 KiB
// boundaries, and round trips.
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

// Feeds Intel hex text to the reader and checks the sections, start address or error that results,
// then has the writer produce text that is compared record by record. Expected sections are named
// in the order they are found, and their addresses combine a record's 16-bit offset with the base
// set by earlier records. The last test joins both directions by writing a file and reading it
// back. Most inputs are tables of cases, so a new case usually needs only a new row.
struct read_case {
  const char *what;
  std::string text;
  std::vector<section_view> sections;
  uint64_t start;
};

// A record is a colon, then length, 16-bit address, type, data and checksum in hex; the checksum
// makes the bytes sum to 0 modulo 256: 4 + 0 + 1 + 2 + 3 = 10 needs 0xF6. A segment base counts
// 16-byte units, so 0x1000 with offset 0x10 gives 0x10010, while a linear base supplies the upper
// 16 bits. Data that continues the previous record's addresses joins its section, unless a base
// record comes between.
const read_case read_cases[] = {
    {"adjacent data records, no end record",
     ":10010000000102030405060708090A0B0C0D0E0F77\r\n"
     ":10011000101112131415161718191A1B1C1D1E1F67\r\n",
     {{".sec1", 0x100, 32, counting(32)}},
     0},
    {"extended linear address",
     ":020000040800F2\r\n:0400000000010203F6\r\n:00000001FF\r\n",
     {{".sec1", 0x08000000, 4, counting(4)}},
     0},
    {"the end record's address is the start",
     ":020000000001FD\r\n:00123401B9\r\n",
     {{".sec1", 0, 2, counting(2)}},
     0x1234},
    {"extended segment address",
     ":020000021000EC\n:020010000001ED\n",
     {{".sec1", 0x10010, 2, counting(2)}},
     0},
    {"start segment address, then the end record keeps it",
     ":0400000312345678E5\r\n:00123401B9\r\n",
     {},
     0x12340 + 0x5678},
    {"start linear address, four bytes",
     ":0400000512345678E3\r\n",
     {},
     0x12345678},
    {"start linear address, two bytes add the upper half",
     ":0400000312345678E5\r\n:020000050001F8\r\n",
     {},
     0x12340 + 0x5678 + 0x10000},
    {"an empty data record elsewhere leaves the section open",
     ":020000000001FD\r\n:00005000B0\r\n:020002000203F7\r\n",
     {{".sec1", 0, 4, counting(4)}},
     0},
    {"a base record ends the section",
     ":020000000001FD\r\n:020000040000FA\r\n:020002000203F7\r\n",
     {{".sec1", 0, 2, counting(2)}, {".sec2", 2, 2, counting(2, 2)}},
     0},
    {"lower-case digits, nothing read after the end record",
     ":10010000000102030405060708090a0b0c0d0e0f77\r\n:00000001ff\r\nrubbish",
     {{".sec1", 0x100, 16, counting(16)}},
     0},
};

TEST(IhexReading, RecordsBecomeSections) {
  scratch_dir dir;
  for (const read_case &c : read_cases) {
    SCOPED_TRACE(c.what);
    holder z(read_object(dir.write("in.hex", c.text)));
    ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
    EXPECT_EQ(z->target, &zob_ihex_vec);
    // Compares name, address, size and contents together, so a wrongly split or joined section
    // fails here even if its bytes are right.
    EXPECT_EQ(sections_of(z), c.sections);
    EXPECT_EQ(z->start_address, c.start);
    for (zob_section *s = z->sections; s != nullptr; s = s->next)
      EXPECT_EQ(s->flags, SEC_CONTENTS | SEC_LOAD | SEC_ALLOC);
  }
}

struct error_case {
  const char *what;
  std::string text;
  std::string message;  // after the file name
  zob_error_code error;
};

const std::string first = ":020000000001FD\r\n";

// Blank lines count towards the line number in a message, and checksums are printed in decimal:
// 0x77 is 119 and 0x78 is 120. The cut-off record is the one case that sets an error code without
// printing a message.
const error_case error_cases[] = {
    {"bad checksum", ":10010000000102030405060708090A0B0C0D0E0F78\r\n",
     ":1: bad checksum in Intel Hex file (expected 119, found 120)", zob_err_bad_value},
    {"unexpected character", first + "\nx:00000001FF\r\n",
     ":3: unexpected character `x' in Intel Hex file", zob_err_bad_value},
    {"unprintable character", first + "\177", ":2: unexpected character `\\177' in Intel Hex file",
     zob_err_bad_value},
    {"data not hex", first + ":0200000000G1FD\r\n", ":2: unexpected character `G' in Intel Hex file",
     zob_err_bad_value},
    {"segment record length", first + ":0100000210ED\r\n",
     ":2: bad extended address record length in Intel Hex file", zob_err_bad_value},
    {"start segment length", first + "\r\n:020000031234B5\r\n",
     ":3: bad extended start address length in Intel Hex file", zob_err_bad_value},
    {"linear record length", first + ":03000004000000F9\r\n",
     ":2: bad extended linear address record length in Intel Hex file", zob_err_bad_value},
    {"linear start length", first + ":03000005000000F8\r\n",
     ":2: bad extended linear start address length in Intel Hex file", zob_err_bad_value},
    {"unknown type", first + ":00000006FA\r\n", ":2: unrecognized ihex type 6 in Intel Hex file",
     zob_err_bad_value},
    {"truncated record", first + ":0200000000", "", zob_err_truncated},
};

TEST(IhexReading, BadInputMessages) {
  scratch_dir dir;
  for (const error_case &c : error_cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.write("bad.hex", c.text);
    // The error code is checked inside the captured call, directly after the failed read, before
    // other library calls can replace it.
    std::string err = capture_stderr([&] {
      EXPECT_EQ(read_object(path), nullptr);
      EXPECT_EQ(zob_get_error(), c.error);
    });
    EXPECT_EQ(err, c.message.empty() ? "" : "ZOB: " + path + c.message + "\n");
  }
}

TEST(IhexReading, OnlyFilesThatStartLikeARecord) {
  scratch_dir dir;
  // An unknown type in the very first record means "not this format", while the same record after
  // a good one is an error with a message. The other texts are empty, too short, not hex, or start
  // with the wrong character.
  for (const char *text : {"", ":0000", ":00000006FA\r\n", ":0000000GFF\r\n", "S00000000\r\n"}) {
    SCOPED_TRACE(text);
    holder z(zob_open_read(simpletest::kept_name(dir.write("f", text)), "ihex"));
    ASSERT_NE(z.z, nullptr);
    // The recognizer is called directly, so the result is its own answer and not that of a search
    // through several formats.
    EXPECT_EQ(zob_ihex_vec.recognize[zob_format_object](z), nullptr);
    EXPECT_EQ(zob_get_error(), zob_err_wrong_format);
  }
}

TEST(IhexReading, FormatHasNoSymbols) {
  scratch_dir dir;
  holder z(read_object(dir.write("in.hex", ":020000000001FD\r\n")));
  ASSERT_NE(z.z, nullptr);
  EXPECT_EQ(z->target->symbol_table_size(z), 0);
  EXPECT_EQ(z->flags & HAS_SYMS, 0u);
}

// A file cut short after it was read fails the contents read with its
// message, never reading past the section.
TEST(IhexReading, FileCutShortUnderneath) {
  scratch_dir dir;
  std::string filler;
  // Each filler record is 17 bytes and sets the base to 0, so the file grows by 17000 bytes
  // without gaining a section. That leaves room for the seek to 10000 below.
  for (int i = 0; i < 1000; i++) filler += ":020000040000FA\r\n";
  std::string record = ":10010000000102030405060708090A0B0C0D0E0F77\r\n";
  std::string path = dir.write("in.hex", record + filler);
  holder z(read_object(path));
  ASSERT_NE(z.z, nullptr);
  // Leave the stream's buffer away from the start of the file.
  char byte;
  ASSERT_EQ(zob_seek(z, 10000, SEEK_SET), 0);
  ASSERT_EQ(zob_read(&byte, 1, z), 1);
  // Twenty characters end partway through the data of the first record, so the contents read runs
  // out of file and fails as truncated, without a message.
  testsupport::write_file(path, record.substr(0, 20));
  char buffer[16];
  std::string err = capture_stderr([&] {
    EXPECT_FALSE(zob_section_get_contents(z, z->sections, buffer, 0, 16));
    EXPECT_EQ(zob_get_error(), zob_err_truncated);
  });
  EXPECT_EQ(err, "");

  // Whole records, but fewer bytes than the section had.
  testsupport::write_file(path, ":080100000001020304050607DB\r\n");
  // This time the one record is complete but carries 8 bytes where the section was found to have
  // 16, so the failure is a bad value and is printed.
  err = capture_stderr([&] {
    EXPECT_FALSE(zob_section_get_contents(z, z->sections, buffer, 0, 16));
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  });
  EXPECT_EQ(err, "ZOB: " + path + ": bad section length in ihex_read_section\n");
}

// The written file as text.
std::string written(const scratch_dir &dir, const std::vector<simpletest::output_section> &sections,
                    uint64_t start = 0) {
  std::string path = dir.file("out.hex");
  // The start address is set through the callback while the file is being made; the default of 0
  // produces no start record.
  EXPECT_TRUE(write_object(path, "ihex", sections,
                           [start](zob *z) { zob_set_start_address(z, start); }))
      << zob_error_message(zob_get_error());
  return testsupport::read_file(path);
}

TEST(IhexWriting, SegmentRecordsAndSixtyFourKiBBoundaries) {
  scratch_dir dir;
  // Segment base 0x1000 covers 0x10000 to 0x1ffff, so only 8 bytes fit from 0x1fff8. The other 12
  // go at offset 0 under base 0x2000, since a record's offset cannot run past 0xffff.
  EXPECT_EQ(written(dir, {{".data", LOADED, 0x1fff8, counting(20)}}),
            ":020000021000EC\r\n"
            ":08FFF8000001020304050607E5\r\n"
            ":020000022000DC\r\n"
            ":0C00000008090A0B0C0D0E0F1011121352\r\n"
            ":00000001FF\r\n");
}

TEST(IhexWriting, LinearRecords) {
  scratch_dir dir;
  // An address above 1 MiB is out of reach of a segment base, so its upper half, 0x1234, goes in a
  // linear base record and 0x5678 remains as the offset.
  EXPECT_EQ(written(dir, {{".data", LOADED, 0x12345678, "\xaa"}}),
            ":020000041234B4\r\n:01567800AA87\r\n:00000001FF\r\n");
  // Across 1 MiB the segment base goes back to 0 before the linear base.
  EXPECT_EQ(written(dir, {{".data", LOADED, 0xffff8, counting(16)}}),
            ":02000002F0000C\r\n"
            ":08FFF8000001020304050607E5\r\n"
            ":020000020000FC\r\n"
            ":020000040010EA\r\n"
            ":0800000008090A0B0C0D0E0F9C\r\n"
            ":00000001FF\r\n");
}

TEST(IhexWriting, StartRecords) {
  scratch_dir dir;
  // 0x12345 fits in 20 bits and is split into segment 0x1000 and offset 0x2345. 0x123456 does not,
  // so it is written whole in a linear start record, and a start of 0 writes none.
  EXPECT_EQ(written(dir, {}, 0x12345), ":040000031000234581\r\n:00000001FF\r\n");
  EXPECT_EQ(written(dir, {}, 0x123456), ":04000005001234565B\r\n:00000001FF\r\n");
  EXPECT_EQ(written(dir, {}), ":00000001FF\r\n");
}

TEST(IhexWriting, AddressesBeyondThirtyTwoBitsFail) {
  scratch_dir dir;
  std::string path = dir.file("out.hex");
  std::string err = capture_stderr([&] {
    // The address is the first one that does not fit in 32 bits, the most that a linear base and a
    // 16-bit offset can express.
    EXPECT_FALSE(write_object(path, "ihex", {{".far", LOADED, 0x100000000ull, "x"}}));
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  });
  EXPECT_EQ(err, "ZOB: " + path + ": address 0x0000000100000000 out of range for Intel Hex file\n");
}

// A chunk that starts below the base the one before it chose gets its own
// base record rather than a wrapped offset.
TEST(IhexWriting, OverlappingSectionsKeepTheirAddresses) {
  scratch_dir dir;
  // The second section starts at 0x1fffc, 4 below the base of 0x20000 then in force. Going back to
  // base 0x10000 gives offset 0xfffc, and its 4 bytes end exactly at the boundary.
  std::string text = written(dir, {{".a", LOADED, 0x1fff8, counting(20)}, {".b", LOADED, 0x1fffc, "WXYZ"}});
  EXPECT_EQ(text,
            ":020000021000EC\r\n"
            ":08FFF8000001020304050607E5\r\n"
            ":020000022000DC\r\n"
            ":0C00000008090A0B0C0D0E0F1011121352\r\n"
            ":020000021000EC\r\n"
            ":04FFFC005758595A9F\r\n"
            ":00000001FF\r\n");
}

TEST(IhexWriting, UnloadedSectionsLeftOutChunksSorted) {
  scratch_dir dir;
  // The sections are given out of address order and written in order. The two chunks touch but
  // keep separate records, and the section without SEC_ALLOC has no record at all.
  EXPECT_EQ(written(dir, {{".b", LOADED, 2, "\x02\x03"},
                          {".a", LOADED, 0, counting(2)},
                          {".x", SEC_CONTENTS | SEC_LOAD, 0x40, "zz"}}),
            ":020000000001FD\r\n:020002000203F7\r\n:00000001FF\r\n");
}

TEST(IhexRoundTrip, ContentsAddressesAndStart) {
  scratch_dir dir;
  std::string path = dir.file("round.hex");
  // From 0x1fff0 these 70000 bytes run across 0x20000 and 0x30000, so the writer has to change its
  // base inside the section.
  std::string big = counting(70000, 3);
  ASSERT_TRUE(write_object(path, "ihex",
                           {{".low", LOADED, 0x10, "hello"},
                            {".seg", LOADED, 0x1fff0, big},
                            {".far", LOADED, 0x80000000, counting(33)}},
                           [](zob *z) { zob_set_start_address(z, 0x80000004); }));
  holder z(read_object(path));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_EQ(z->target, &zob_ihex_vec);
  // The base records split the long section where they fall.
  std::vector<section_view> got = sections_of(z);
  ASSERT_GE(got.size(), 3u);
  // The first and last sections are short enough to come back whole; the number in the last name
  // equals the count because numbering starts at 1.
  EXPECT_EQ(got.front(), (section_view{".sec1", 0x10, 5, "hello"}));
  EXPECT_EQ(got.back(), (section_view{".sec" + std::to_string(got.size()), 0x80000000, 33, counting(33)}));
  std::string joined;
  uint64_t next = 0x1fff0;
  // The sections between them are the pieces of the long one. Each must start where the one before
  // it ended, so a gap or overlap shows up as well as a wrong byte.
  for (std::size_t i = 1; i + 1 < got.size(); i++) {
    EXPECT_EQ(got[i].vma, next);
    next += got[i].size;
    joined += got[i].contents;
  }
  EXPECT_EQ(joined, big);
  // This start address is above 1 MiB, so it makes the trip through a linear start record.
  EXPECT_EQ(z->start_address, 0x80000004u);
}

}  // namespace
