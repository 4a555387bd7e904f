// The summed profile "gmon.sum": the tagged layout with arcs in callee-list
// order, the old layouts, saturated counts and a failed write.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "profiler/runweigh.h"
#include "tests/runweigh/gmon_writer.h"
#include "tests/runweigh/runweigh_inputs.h"

namespace {

using testsupport::read_file;
using testsupport::run_program;
using testsupport::scratch_dir;

// Runs the profiler with -s on small generated profiles and compares the gmon.sum it writes, byte
// for byte, with bytes built by the same writer that made the input. These tests start the program
// with the scratch folder as its working directory, since gmon.sum lands there. The remaining
// tests call the reader inside the test process through an in-memory stream and then look at the
// global profile. They share the globals profile, layout and clock_rate_probe, so a reset and a
// layout must come before a read. In the fixture, dir has to stay declared before image, whose
// initializer builds into it.
struct RunweighSummedFile : ::testing::Test {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
};

// The same profile is given twice, so each expected count is double that of one file. With 32 bins
// over 0x40 bytes a bin covers 2 bytes: bin 8 is address 0x1010 and bin 24 is 0x1030.
TEST_F(RunweighSummedFile, TwoTaggedFilesSumIntoTheTaggedLayout) {
  std::string g1 = dir.write("G1", gmon::g1());
  auto r = run_program("runweigh", {"-s", image, g1, g1}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  gmon::writer expected;
  expected.tagged_header().histogram(0x1000, 0x1040, 32, {{8, 10}, {24, 20}});
  // Order matters to the byte comparison: for the caller at 0x1000, the arc to 0x1030 is written
  // before the one to 0x1010.
  expected.arc(0x1000, 0x1030, 2).arc(0x1000, 0x1010, 2).arc(0x1010, 0x1030, 2);
  EXPECT_EQ(read_file(dir.file("gmon.sum")), expected.bytes);
}

TEST_F(RunweighSummedFile, OldLayoutWritesTheOldLayout) {
  gmon::writer plain;  // no rate in the file: the probe's rate is taken
  // The header announces 4 bins, so exactly four 16-bit counts must follow before the first arc.
  plain.old_header(0x1000, 0x1040, 4).u16(1).u16(0).u16(2).u16(0).old_arc(0x1000, 0x1010, 3);
  std::string g = dir.write("G", plain.bytes);
  auto r = run_program("runweigh", {"-Ob", "-s", image, g}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  // The rate equals the probe's, so the plain header is written.
  EXPECT_EQ(read_file(dir.file("gmon.sum")), plain.bytes);

  gmon::writer versioned;  // a rate other than the probe's keeps its header
  versioned.old_header(0x1000, 0x1040, 4, 7).u16(1).u16(0).u16(2).u16(0).old_arc(0x1000, 0x1010, 3);
  g = dir.write("V", versioned.bytes);
  r = run_program("runweigh", {"-Ob", "-s", image, g}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("gmon.sum")), versioned.bytes);
}

TEST_F(RunweighSummedFile, OldLayoutNeedsAHistogram) {
  gmon::writer w;
  w.old_header(0x1000, 0x1040, 0).old_arc(0x1000, 0x1010, 1);
  std::string g = dir.write("G", w.bytes);
  // An earlier sum is put in place to show that the refused run leaves it untouched.
  dir.write("gmon.sum", "old");
  auto r = run_program("runweigh", {"-Ob", "-s", image, g}, {.cwd = dir.path()});
  // A header without bins makes no histogram record.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no histogram to write in the old layout"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("gmon.sum")), "old");
}

TEST_F(RunweighSummedFile, LargeSumsSaturateWithOneWarning) {
  gmon::writer w;
  // Either sum overflows its field when the file is read twice: 40000 + 40000 = 80000 is above
  // 0xffff, and twice 0xf0000000 is above 0xffffffff.
  w.tagged_header().histogram(0x1000, 0x1040, 32, {{8, 40000}}).arc(0x1000, 0x1010, 0xf0000000u);
  std::string g = dir.write("G", w.bytes);
  auto r = run_program("runweigh", {"-s", image, g, g}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole of standard error is compared, so a second warning, one for the bin and one for the
  // arc, would fail here.
  EXPECT_EQ(r.err, testsupport::program("runweigh") +
                       ": warning: gmon.sum: counts too large for the file were written as the "
                       "largest value\n");
  gmon::writer expected;
  expected.tagged_header().histogram(0x1000, 0x1040, 32, {{8, 0xffff}}).arc(0x1000, 0x1010, 0xffffffffu);
  EXPECT_EQ(read_file(dir.file("gmon.sum")), expected.bytes);
}

TEST_F(RunweighSummedFile, FailedRunKeepsTheOldSum) {
  std::string g1 = dir.write("G1", gmon::g1());
  // A folder where gmon.sum should go cannot be replaced by a file.
  mkdir(dir.file("gmon.sum").c_str(), 0755);
  auto r = run_program("runweigh", {"-s", image, g1}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("gmon.sum: ", 0), 0u) << r.err;
  struct stat st {};
  ASSERT_EQ(stat(dir.file("gmon.sum").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // No temporary file is left behind.
  auto list = testsupport::run({"ls", dir.path()});
  // The fx files come from the fixture's build of the image; any other name in the list would be a
  // leftover of the run.
  EXPECT_EQ(list.out, "G1\nfx.elf\nfx.o\nfx.s\ngmon.sum\n");
}

// In-process: the clock probe decides the header and the ticks message.
TEST(RunweighClock, UnknownRateMeansTicks) {
  profile_reset();
  layout_little_endian_32();
  // A probe result of 0 stands for an unknown rate. The old header carries no rate either, so the
  // reader falls back to 1 and reports ticks.
  clock_rate_probe = [] { return 0L; };
  gmon::writer w;
  w.old_header(0x1000, 0x1040, 4).u16(1).u16(1).u16(0).u16(0);
  // The stream reads straight from the writer's buffer, so w must stay alive and unchanged until
  // fclose.
  FILE *f = fmemopen(w.bytes.data(), w.bytes.size(), "rb");
  ::testing::internal::CaptureStderr();
  gmon_read_stream(f, "G");
  std::string err = ::testing::internal::GetCapturedStderr();
  fclose(f);
  EXPECT_EQ(err, "time is in ticks, not seconds\n");
  EXPECT_EQ(profile.profiling_rate, 1);
  // The probe is a global; left set, it would decide the rate in later tests of this process.
  clock_rate_probe = nullptr;
  profile_reset();
}

TEST(RunweighClock, TaggedRateZeroIsUnknown) {
  profile_reset();
  layout_little_endian_32();
  clock_rate_probe = [] { return 60L; };
  gmon::writer w;
  // The last argument is the rate in the histogram record. Being 0, it gives way to the probe's
  // 60.
  w.tagged_header().histogram(0x1000, 0x1040, 2, {}, 0);
  FILE *f = fmemopen(w.bytes.data(), w.bytes.size(), "rb");
  gmon_read_stream(f, "G");
  fclose(f);
  EXPECT_EQ(profile.profiling_rate, 60);
  clock_rate_probe = nullptr;
  profile_reset();
}

// Other byte orders and 8-byte addresses read through the same layout.
TEST(RunweighLayouts, BigEndianAndWideAddresses) {
  struct row {
    bool big;
    int size;
  };
  // Little-endian with 4-byte addresses is left out here because the other in-process tests use
  // it.
  for (row r : {row{false, 8}, row{true, 4}, row{true, 8}}) {
    profile_reset();
    layout = r.big ? data_layout{zob_get_be16, zob_get_be32, zob_get_be64, zob_put_be16,
                                 zob_put_be32, zob_put_be64, r.size, false}
                   : data_layout{zob_get_le16, zob_get_le32, zob_get_le64, zob_put_le16,
                                 zob_put_le32, zob_put_le64, r.size, false};
    gmon::writer w;
    // The writer must agree with the layout chosen above in byte order and address size, or the
    // reader would misread the records.
    w.big_endian = r.big;
    w.address_size = r.size;
    // With 8-byte addresses the range starts at 0x100001000, above 32 bits, so a reader that
    // dropped the upper half would return 0x1000 and fail. With 4-byte addresses the added term is
    // 0.
    w.tagged_header().histogram(0x100000000ull * (r.size == 8) + 0x1000, 0x100000000ull * (r.size == 8) + 0x1040, 4,
                                {{1, 9}});
    FILE *f = fmemopen(w.bytes.data(), w.bytes.size(), "rb");
    gmon_read_stream(f, "G");
    fclose(f);
    ASSERT_EQ(profile.histograms.size(), 1u);
    EXPECT_EQ(profile.histograms[0].lowpc, (r.size == 8 ? 0x100001000ull : 0x1000ull));
    EXPECT_EQ(profile.histograms[0].sums[1], 9u);
  }
  profile_reset();
}

TEST(RunweighLayouts, HistogramRangeLookups) {
  profile_reset();
  layout_little_endian_32();
  gmon::writer w;
  // The higher range is written first, so the lookups must not depend on ascending order in the
  // file.
  w.tagged_header().histogram(0x2000, 0x2040, 4, {}).histogram(0x1000, 0x1040, 4, {});
  FILE *f = fmemopen(w.bytes.data(), w.bytes.size(), "rb");
  gmon_read_stream(f, "G");
  fclose(f);
  EXPECT_TRUE(in_histogram_range(0x1000));
  // Ranges are half open: 0x1040 is already outside, while 0x203f, the last byte of the other
  // range, is inside.
  EXPECT_FALSE(in_histogram_range(0x1040));
  EXPECT_TRUE(in_histogram_range(0x203f));
  EXPECT_FALSE(in_histogram_range(0xfff));
  uint64_t start = 0x1030, end = 0x1800;
  clip_to_histogram(&start, &end);
  EXPECT_EQ(start, 0x1030u);
  EXPECT_EQ(end, 0x1040u);
  // This range lies wholly in the gap between 0x1040 and 0x2000, so clipping must leave it empty,
  // with end equal to start.
  start = 0x1800, end = 0x1900;
  clip_to_histogram(&start, &end);
  EXPECT_EQ(end, start);
  profile_reset();
}

}  // namespace
