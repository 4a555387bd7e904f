// Reading profile data files: the summary of -i, the tagged and old
// layouts, their faults, and block counts.
#include <gtest/gtest.h>

#include "tests/runweigh/gmon_writer.h"
#include "tests/runweigh/runweigh_inputs.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;

// GoogleTest builds a new fixture for each test, so files do not leak between tests. dir must stay
// declared before image, whose initializer writes into it.
struct fixture : ::testing::Test {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
  std::string prog = testsupport::program("runweigh");

  // Stores the bytes as G, then appends -i, the image and the data path after the caller's
  // options. Table-driven tests call it repeatedly with the same name, so each call replaces the
  // previous data file.
  testsupport::run_result info(const std::string &bytes, std::vector<std::string> options = {}) {
    std::string path = dir.write("G", bytes);
    options.push_back("-i");
    options.push_back(image);
    options.push_back(path);
    return run_program("runweigh", options, {.cwd = dir.path()});
  }
  // Gives the path that info writes to, without writing. Expected messages can therefore be built
  // before the first run.
  std::string g() const { return dir.file("G"); }
};

using RunweighDataFile = fixture;

TEST_F(RunweighDataFile, SummaryOfTheTaggedProfile) {
  auto r = info(gmon::g1());
  EXPECT_EQ(r.status, 0) << r.err;
  // The noun follows the count: 1 takes "record", while 0 and 3 take "records".
  EXPECT_EQ(r.out, "File `" + g() + "' (version 1) contains:\n\t1 histogram record\n"
                   "\t3 call-graph records\n\t0 basic-block count records\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(RunweighDataFile, SummariesOfOtherShapes) {
  gmon::writer header_only;
  header_only.tagged_header();
  gmon::writer one_arc;
  one_arc.tagged_header().arc(0x1000, 0x1010, 4);
  gmon::writer old;
  // The header promises 32 bins, so one count of 3 and the 31 zeros of the loop must follow. With
  // a different number, the arcs after them would be read from the wrong offset.
  old.old_header(0x1000, 0x1040, 32, 100).u16(3);
  for (int i = 1; i < 32; i++) old.u16(0);
  old.old_arc(0x1000, 0x1010, 1).old_arc(0x1010, 0x1030, 2);
  gmon::writer old_no_bins;
  // With zero bins the old layout reports no histogram record, yet its arc is still read.
  old_no_bins.old_header(0x1000, 0x1040, 0).old_arc(0x1000, 0x1010, 1);
  struct row {
    std::string bytes;
    std::string counts;
  };
  const row rows[] = {
      {header_only.bytes, "\t0 histogram records\n\t0 call-graph records\n\t0 basic-block count records\n"},
      {one_arc.bytes, "\t0 histogram records\n\t1 call-graph record\n\t0 basic-block count records\n"},
      {old.bytes, "\t1 histogram record\n\t2 call-graph records\n\t0 basic-block count records\n"},
      {old_no_bins.bytes, "\t0 histogram records\n\t1 call-graph record\n\t0 basic-block count records\n"},
  };
  for (const row &rw : rows) {
    auto r = info(rw.bytes);
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected version comes from the bytes themselves. Data starting with "gmon" is tagged
    // and was written here as version 1, while the old layout has no such start and is reported as
    // version 0.
    EXPECT_EQ(r.out, "File `" + g() + "' (version " + (rw.bytes.rfind("gmon", 0) == 0 ? "1" : "0") +
                         ") contains:\n" + rw.counts);
  }
}

TEST_F(RunweighDataFile, FaultsEndTheRunWithTheirMessage) {
  std::string samples(64, '\0');
  gmon::writer bad_version;
  bad_version.tagged_header(2);
  gmon::writer bad_tag;
  bad_tag.tagged_header().u8(7);
  gmon::writer overlap;
  // The second range starts at 0x1020, inside the first, which runs to 0x1040.
  overlap.tagged_header().histogram(0x1000, 0x1040, 32, {}).histogram(0x1020, 0x1060, 32, {});
  gmon::writer unit;
  // The two ranges are disjoint and both have 2 bytes a bin, so neither the overlap nor the scale
  // check can fire before the unit check. The abbreviation case below is built the same way.
  unit.tagged_header().histogram(0x1000, 0x1040, 32, {}).histogram(0x2000, 0x2040, 32, {}, 100, "bytes");
  gmon::writer abbreviation;
  abbreviation.tagged_header().histogram(0x1000, 0x1040, 32, {}).histogram(0x2000, 0x2040, 32, {}, 100,
                                                                         "seconds", 'x');
  gmon::writer scales;
  // 64 bytes over 32 bins is 2 bytes a bin, but 64 over 16 is 4.
  scales.tagged_header().histogram(0x1000, 0x1040, 32, {}).histogram(0x2000, 0x2040, 16, {});
  gmon::writer short_bins;
  short_bins.tagged_header().histogram(0x1000, 0x1040, 32, {});
  // Six bytes are three 16-bit bins, so 29 of the 32 remain.
  short_bins.bytes.resize(short_bins.bytes.size() - 6);
  gmon::writer lying;  // four billion bins in a file of a few bytes
  // The record is spelled out by hand because its count must disagree with its data: tag 0, range,
  // bin count, rate, a 15-byte unit, its letter, and a single bin.
  lying.tagged_header().u8(0).address(0x1000).address(0x1040).u32(0xffffffff).u32(100);
  lying.fixed_text("seconds", 15).u8('s').u16(1);
  gmon::writer old_lying;
  // The old count is in bytes and includes the 12-byte header: (4294967280 - 12) / 2 is 2147483634
  // bins. The ten bytes after the header, two u32 and one u16, are read as the five bins that the
  // message reports.
  old_lying.address(0x1000).address(0x1040).u32(0xfffffff0).u32(0).u32(0).u16(1);
  gmon::writer old_reversed;
  old_reversed.old_header(0x1040, 0x1000, 4).u16(0).u16(0).u16(0).u16(0);
  gmon::writer tagged_reversed;
  tagged_reversed.tagged_header().histogram(0x1040, 0x1000, 4, {});
  gmon::writer short_arc;
  // An arc tag followed by one address only; the data ends before the rest of the arc.
  short_arc.tagged_header().u8(1).u32(0x1000);

  struct row {
    std::string name;
    std::string bytes;
    std::vector<std::string> options;
    std::string err;
  };
  const std::string P = prog;
  const std::string G = g();
  // Stderr is compared whole, so details of each message count: "file too short" has no program
  // name in front, and the scales message ends without a newline. -Om and -O4 force a layout,
  // which is why data without the magic is refused there instead of being tried as the old layout.
  const row rows[] = {
      {"19 bytes", std::string("gmon") + std::string(15, '\0'), {}, G + ": file too short to be a gmon file\n"},
      {"bad magic", std::string(24, 'x'), {"-Om"}, P + ": file `" + G + "' has bad magic cookie\n"},
      {"version 2", bad_version.bytes, {}, P + ": file `" + G + "' has unsupported version 2\n"},
      {"tag 7", bad_tag.bytes, {}, P + ": " + G + ": found bad tag 7 (file corrupted?)\n"},
      {"overlap", overlap.bytes, {}, P + ": overlapping histogram records\n"},
      {"unit", unit.bytes, {},
       P + ": dimension unit changed between histogram records\n" + P + ": from 'seconds'\n" + P +
           ": to 'bytes'\n"},
      {"abbreviation", abbreviation.bytes, {},
       P + ": dimension abbreviation changed between histogram records\n" + P + ": from 's'\n" + P +
           ": to 'x'\n"},
      {"scales", scales.bytes, {}, P + ": different scales in histogram records"},
      {"EOF in bins", short_bins.bytes, {}, P + ": " + G + ": unexpected EOF after reading 29 of 32 samples\n"},
      {"lying bins", lying.bytes, {}, P + ": " + G + ": unexpected EOF after reading 1 of 4294967295 samples\n"},
      {"lying ncnt", old_lying.bytes, {}, P + ": unexpected EOF after reading 5/2147483634 bins\n"},
      {"old reversed", old_reversed.bytes, {}, P + ": file '" + G + "' does not appear to be in gmon.out format\n"},
      {"tagged reversed", tagged_reversed.bytes, {}, P + ": file '" + G + "' does not appear to be in gmon.out format\n"},
      {"short arc", short_arc.bytes, {}, P + ": " + G + ": unexpected end of file\n"},
      {"not versioned for -O4", gmon::writer{}.old_header(0x1000, 0x1040, 2).u32(0).u32(0).u32(0).bytes, {"-O4"},
       P + ": file `" + G + "' has bad magic cookie\n"},
  };
  for (const row &rw : rows) {
    auto r = info(rw.bytes, rw.options);
    EXPECT_EQ(r.status, 1) << rw.name;
    EXPECT_EQ(r.err, rw.err) << rw.name;
  }
}

TEST_F(RunweighDataFile, SecondFileMustMatchTheFirst) {
  gmon::writer first;
  first.old_header(0x1000, 0x1040, 2, 100).u16(1).u16(1);
  gmon::writer other_rate;
  // Each later file differs from the first in one respect, the rate here and the upper address in
  // other_range, so each run can reach only its own message. The first operand sets the standard,
  // and the message names the second file.
  other_rate.old_header(0x1000, 0x1040, 2, 60).u16(1).u16(1);
  gmon::writer other_range;
  other_range.old_header(0x1000, 0x1020, 2, 100).u16(1).u16(1);
  std::string a = dir.write("A", first.bytes);
  std::string b = dir.write("B", other_rate.bytes);
  std::string c = dir.write("C", other_range.bytes);
  auto r = run_program("runweigh", {"-i", image, a, b});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, b + ": profiling rate incompatible with first gmon file\n");
  r = run_program("runweigh", {"-i", image, a, c});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c + ": incompatible with first gmon file\n");
}

TEST_F(RunweighDataFile, StandardInputAsDataFile) {
  auto r = run_program("runweigh", {"-i", image, "-"}, {.input = gmon::g1()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("File `-' (version 1) contains:\n\t1 histogram record\n", 0), 0u);
  // The old layout steps back to its header size without seeking.
  gmon::writer old;
  old.old_header(0x1000, 0x1040, 2).u16(1).u16(2).old_arc(0x1000, 0x1010, 1);
  r = run_program("runweigh", {"-i", image, "-"}, {.input = old.bytes});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\t1 call-graph record\n"), std::string::npos);
}

TEST_F(RunweighDataFile, BlockCountsWarnOnceWithoutLineMode) {
  gmon::writer w;
  w.tagged_header().blocks({{0x1010, 3}}).blocks({{0x1020, 4}});
  auto r = info(w.bytes);
  EXPECT_EQ(r.status, 0);
  // Two block records are present but the whole of stderr is one warning, which shows that it is
  // not repeated. The records are still counted, and the status stays 0.
  EXPECT_EQ(r.err, prog + ": warning: ignoring basic-block exec counts (use -l or --line)\n");
  EXPECT_NE(r.out.find("\t2 basic-block count records\n"), std::string::npos);
}

TEST_F(RunweighDataFile, VersionZeroBlockRecords) {
  gmon::writer w;
  // One record with two counts must be reported as one record. The arc placed after it shows that
  // the reader consumed exactly the block record, since a wrong length would misplace the arc's
  // tag.
  w.tagged_header(0).blocks_v0({{0x1010, 3}, {0x1014, 5}}).arc(0x1000, 0x1010, 1);
  // -l keeps the warning about ignored block counts from appearing.
  auto r = info(w.bytes, {"-l"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "File `" + g() + "' (version 0) contains:\n\t0 histogram records\n"
                   "\t1 call-graph record\n\t1 basic-block count record\n");
}

}  // namespace
