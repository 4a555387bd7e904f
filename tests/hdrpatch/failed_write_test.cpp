// Writes that fail: the error is reported with status 1 and the file keeps
// what it had.
#include "objects.h"

#include "quarrix/hdrpatch/hdrpatch.h"
#include "quarrix/tool_banner/tool_banner.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using namespace hdrpatch_test;
using testsupport::read_file;
using testsupport::run;
using testsupport::run_program;
using testsupport::run_result;

// Runs hdrpatch with a file-size limit of the given number of 512-byte
// blocks: writes that reach past it fail, whatever the user's rights (the
// suite may run as root).
run_result run_with_size_limit(unsigned blocks, const std::vector<std::string> &args) {
  std::vector<std::string> argv{"sh", "-c", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec \"$0\" \"$@\"",
                                testsupport::program("hdrpatch")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

TEST(FailedWrite, ProgramReportsAWriteThatFails) {
  scratch_dir dir;
  std::string object = make_object(dir, object_kinds[1]);
  std::string before = read_file(object);
  run_result r = run_with_size_limit(0, {"--output-osabi", "FreeBSD", object});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, testsupport::program("hdrpatch") + ": Error: " + object + ": Failed to update ELF header: " +
                       std::strerror(EFBIG) + "\n");
  EXPECT_TRUE(same_bytes(read_file(object), before));
}

TEST(FailedWrite, ArchiveMembersPastTheFailureAreReportedTheRestEdited) {
  scratch_dir dir;
  std::string object = read_file(make_object(dir, object_kinds[0]));
  std::string archive_bytes = "!<arch>\n";
  archive_bytes += archive_member("first.o/", object);
  std::size_t first = 8 + 60;
  std::size_t second = archive_bytes.size() + 60;
  archive_bytes += archive_member("second.o/", object);
  ASSERT_LT(first + 64, 512u);
  ASSERT_GT(second, 512u);
  std::string archive = dir.write("lib.a", archive_bytes);

  run_result r = run_with_size_limit(1, {"--output-mach", "none", archive});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, testsupport::program("hdrpatch") + ": Error: " + archive +
                       "(second.o): Failed to update ELF header: " + std::strerror(EFBIG) + "\n");
  std::string expected = archive_bytes;
  edit_header(expected, first, false, -1, -1, 0);
  EXPECT_TRUE(same_bytes(read_file(archive), expected));
}

// The write routine driven directly, on streams whose descriptor cannot be
// written or moved.
class WriteRoutine : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_program_name = "hdrpatch";
    hdrpatch_options = hdrpatch_settings{};
    hdrpatch_options.output_type = 3;
  }
  scratch_dir dir;
};

TEST_F(WriteRoutine, ReadOnlyDescriptor) {
  std::string object = make_object(dir, object_kinds[3]);
  std::string before = read_file(object);
  std::FILE *stream = std::fopen(object.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  testing::internal::CaptureStderr();
  int result = update_elf_header_fields("obj", stream);
  std::string err = testing::internal::GetCapturedStderr();
  std::fclose(stream);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(err, std::string("hdrpatch: Error: obj: Failed to update ELF header: ") + std::strerror(EBADF) + "\n");
  EXPECT_TRUE(same_bytes(read_file(object), before));
}

TEST_F(WriteRoutine, WritesAtTheHeaderNotAtTheStreamPosition) {
  // An object at offset 100 of a file: the header is read, so the stream has
  // moved on (and has read ahead) by the time it is written.
  std::string object = read_file(make_object(dir, object_kinds[3]));
  std::string contents = std::string(100, 'x') + object;
  std::string path = dir.write("padded", contents);
  std::FILE *stream = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(std::fseek(stream, 100, SEEK_SET), 0);
  EXPECT_EQ(update_elf_header_fields("obj", stream), 0);
  // The stream reads back what was written, not what it had read ahead.
  ASSERT_EQ(std::fseek(stream, 100 + 16, SEEK_SET), 0);
  unsigned char type[2];
  ASSERT_EQ(std::fread(type, 2, 1, stream), 1u);
  EXPECT_EQ(type[0], 0);
  EXPECT_EQ(type[1], 3);
  EXPECT_EQ(std::fclose(stream), 0);
  edit_header(contents, 100, true, -1, 3, -1);
  EXPECT_TRUE(same_bytes(read_file(path), contents));
}

TEST_F(WriteRoutine, StreamThatCannotSeek) {
  std::string object = read_file(make_object(dir, object_kinds[0]));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], object.data(), 64), 64);
  close(fds[1]);
  std::FILE *stream = fdopen(fds[0], "r");
  ASSERT_NE(stream, nullptr);
  testing::internal::CaptureStderr();
  int result = update_elf_header_fields("pipe", stream);
  std::string err = testing::internal::GetCapturedStderr();
  std::fclose(stream);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(err, "hdrpatch: Error: pipe: Failed to seek to ELF header\n");
}

TEST_F(WriteRoutine, WriteAtReportsTheSystemError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE *stream = fdopen(fds[1], "w");
  ASSERT_NE(stream, nullptr);
  const unsigned char bytes[4] = {1, 2, 3, 4};
  errno = 0;
  EXPECT_FALSE(write_at(stream, 0, bytes, sizeof bytes));
  EXPECT_EQ(errno, ESPIPE);
  std::fclose(stream);
  close(fds[0]);
}

}  // namespace
