// The library error code and its texts, the message hook with %B and %A, the
// assertion and internal-error reports, and the small library-wide
// operations that answer without a back end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>

#include "support/test_support.h"
#include "zob_test_helpers.h"

namespace {

using zobtest::capture_stderr;
using zobtest::run_in_child;

// The array is indexed by the numeric error code, so its 22 rows must stay in code order. Codes 1
// and 20 are null because the system-call text follows errno and the reading-input text is built
// from a file name, so neither has a fixed string to compare with.
TEST(ErrorsTest, AllMessageTexts) {
  const char *texts[] = {
      "No error",
      nullptr,
      "Invalid zob target",
      "File in wrong format",
      "Archive object file in wrong format",
      "Invalid operation",
      "Memory exhausted",
      "No symbols",
      "Archive has no index; run symmark to add one",
      "No more archived files",
      "Malformed archive",
      "DSO missing from command line",
      "File format not recognized",
      "File format is ambiguous",
      "Section has no contents",
      "Nonrepresentable section on output",
      "Symbol needs debug section which does not exist",
      "Bad value",
      "File truncated",
      "File too big",
      nullptr,
      "#<Invalid error code>",
  };
  for (int code = 0; code < 22; code++) {
    if (texts[code] == nullptr) continue;
    EXPECT_STREQ(zob_error_message(static_cast<zob_error_code>(code)), texts[code]) << code;
  }
  // Code 22 is the first value past the table. It and far larger values must give the same text as
  // code 21 rather than index beyond the known texts.
  EXPECT_STREQ(zob_error_message(static_cast<zob_error_code>(22)), "#<Invalid error code>");
  EXPECT_STREQ(zob_error_message(static_cast<zob_error_code>(1000)), "#<Invalid error code>");

  // The system-call text is looked up from errno when the message is asked for. No error is set
  // here, so the assignment to errno alone decides the result.
  errno = EACCES;
  EXPECT_STREQ(zob_error_message(zob_err_syscall), strerror(EACCES));
}

TEST(ErrorsTest, ReadingErrorNamesTheFileAndInnerError) {
  zob *input = _zob_new_descriptor();
  ASSERT_NE(input, nullptr);
  input->filename = "input.o";
  zob_set_error(zob_err_reading_input, input, static_cast<int>(zob_err_truncated));
  EXPECT_EQ(zob_get_error(), zob_err_reading_input);
  EXPECT_STREQ(zob_error_message(zob_err_reading_input), "Error reading input.o: File truncated");
  // Setting the error again must rebuild the composed message. If the first text were kept, this
  // would still say "File truncated".
  zob_set_error(zob_err_reading_input, input, static_cast<int>(zob_err_bad_value));
  EXPECT_STREQ(zob_error_message(zob_get_error()), "Error reading input.o: Bad value");
  _zob_delete(input);
}

// Code 20 is one of the null rows in the text table, not a plain error that can be nested as the
// inner one. The check sits in zob_set_error itself and ends the process with status 1, so it runs
// in a death test. The expected text includes the reported source position, so it has to change
// whenever that position does.
TEST(ErrorsDeathTest, ReadingErrorWithAnOuterInnerCodeIsAnInternalError) {
  EXPECT_EXIT(zob_set_error(zob_err_reading_input, nullptr, 20), testing::ExitedWithCode(1),
              "aborting at zob/zob line 472 in zob_set_error");
}

TEST(ErrorsTest, MissingFileGivesTheSystemText) {
  testsupport::scratch_dir dir;
  std::string missing = dir.file("missing.o");
  // The failed open leaves ENOENT in errno, and the checks below read it back through the message.
  // Nothing added between here and the last check may change errno.
  EXPECT_EQ(zob_open_read(missing.c_str(), nullptr), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_syscall);
  EXPECT_STREQ(zob_error_message(zob_get_error()), strerror(ENOENT));

  std::string printed = capture_stderr([] { zob_print_error("tool"); });
  EXPECT_EQ(printed, std::string("tool: ") + strerror(ENOENT) + "\n");
  // An empty prefix drops the ": " separator as well, leaving only the text and its newline.
  printed = capture_stderr([] { zob_print_error(""); });
  EXPECT_EQ(printed, std::string(strerror(ENOENT)) + "\n");
}

// %B prints a descriptor's file name, as "archive(member)" for an archive member, and %A prints a
// section's name. The name "odd%dname%s.o" checks that percent signs inside a name come out
// literally and consume no arguments: in the second row 12 must go to the format's own %d, not to
// the one in the name.
TEST(ErrorsTest, MessageHookConversions) {
  zob *archive = _zob_new_descriptor();
  zob *member = _zob_new_member_descriptor(archive);
  zob *plain = _zob_new_descriptor();
  ASSERT_TRUE(archive && member && plain);
  archive->filename = "libx.a";
  member->filename = "part.o";
  plain->filename = "odd%dname%s.o";

  struct row {
    std::function<void()> call;
    std::string expected;
  };
  zob_section section{};
  section.name = ".text";
  // In the rows that use %B or %A, those arguments come before the ordinary ones. The handler adds
  // the "ZOB: " prefix and one newline, so the last row, whose format already ends in a newline,
  // prints two.
  const row rows[] = {
      {[&] { _zob_error_handler("%B: bad symbol", member); }, "ZOB: libx.a(part.o): bad symbol\n"},
      {[&] { _zob_error_handler("%B: %d entries", plain, 12); },
       "ZOB: odd%dname%s.o: 12 entries\n"},
      {[&] { _zob_error_handler("%B: section %A is %s", plain, &section, "odd"); },
       "ZOB: odd%dname%s.o: section .text is odd\n"},
      {[&] { _zob_error_handler("100%% plain %s", "text"); }, "ZOB: 100% plain text\n"},
      {[&] { _zob_error_handler("reopening %B: %s\n", member, "gone"); },
       "ZOB: reopening libx.a(part.o): gone\n\n"},
  };
  for (const row &r : rows) EXPECT_EQ(capture_stderr(r.call), r.expected);

  zob_set_error_program_name("tool");
  EXPECT_EQ(capture_stderr([&] { _zob_error_handler("%B", plain); }), "tool: odd%dname%s.o\n");
  // The program name holds for the whole process. Null brings back the default "ZOB", which later
  // tests expect in their output.
  zob_set_error_program_name(nullptr);

  _zob_delete(member);
  _zob_delete(archive);
  _zob_delete(plain);
}

TEST(ErrorsTest, LongNamesAreCutToTheFormatBuffer) {
  std::string name(3000, 'n');
  // The character after this one is 'n', so if the handler did not double the percent sign, the
  // name would put a "%n" conversion into the format. The descriptor points into this string,
  // which therefore has to outlive it.
  name[10] = '%';
  zob *z = _zob_new_descriptor();
  z->filename = name.c_str();
  std::string out = capture_stderr([&] { _zob_error_handler("%B: x %B", z, z); });
  ASSERT_EQ(out.substr(0, 5), "ZOB: ");
  // The prefix and the final newline take 6 characters, so this leaves at most 1003 for the
  // message although each name has 3000. The first name is cut short enough for the literal ": x "
  // to survive.
  EXPECT_LT(out.size(), 1010u);
  // The second name found no space left at all.
  EXPECT_NE(out.find(": x **"), std::string::npos);
  // Five characters of "ZOB: " come first, so index 10 of the name lands at index 15 of the
  // output.
  EXPECT_EQ(out[15], '%');  // printed once, from a doubled '%'
  _zob_delete(z);
}

// Names are shortened to fit, but a format that is itself too long is not. The handler exits with
// status 1 after the prefix has been written, hence the bare "ZOB: ". The child would return 0 if
// the handler came back, so the status shows that it did not.
TEST(ErrorsTest, OverlongFormatEndsTheProcess) {
  std::string format(1000, 'f');
  zobtest::child_result r = run_in_child([&] {
    _zob_error_handler(format.c_str());
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ZOB: ");
}

TEST(ErrorsTest, AssertionReportsAndGoesOn) {
  EXPECT_EQ(capture_stderr([] { _zob_assert_fail("zob/cache", 494); }),
            "ZOB: ZOB 1.0 assertion fail zob/cache:494\n");

  // The handler is a plain function pointer, so the lambda cannot capture anything and has to
  // leave its result in a static variable.
  static std::string seen;
  // A replacement handler receives the format and its arguments unformatted, in the order version,
  // file, line. The text it builds therefore lacks the "ZOB: " prefix and the newline seen in the
  // default report.
  zob_assert_handler old = zob_set_assert_handler(
      [](const char *format, const char *version, const char *file, int line) {
        char buf[200];
        snprintf(buf, sizeof buf, format, version, file, line);
        seen = buf;
      });
  EXPECT_EQ(old, _zob_default_assert_handler);
  _zob_assert_fail("zob/zobio", 287);
  EXPECT_EQ(seen, "ZOB 1.0 assertion fail zob/zobio:287");
  EXPECT_NE(zob_get_assert_handler(), _zob_default_assert_handler);
  // The handler is shared by the whole process, so the default must be put back for the tests that
  // follow.
  zob_set_assert_handler(old);

  // Installing the current handler again reveals the previous one without changing anything, so no
  // restore is needed.
  zob_error_handler previous = zob_set_error_handler(zob_get_error_handler());
  EXPECT_EQ(previous, _zob_default_error_handler);
}

// The abort must end the process without the normal exit steps. Two traces would give them away:
// "buffered" in the file if stdio were flushed, and the atexit line in the captured stderr. The
// work is done in a child because the call does not return.
TEST(ErrorsTest, InternalErrorExitsAtOnceWithBothLines) {
  testsupport::scratch_dir dir;
  std::string unflushed = dir.file("unflushed");
  zobtest::child_result r = run_in_child([&] {
    // Buffered output and exit handlers must not run.
    FILE *f = fopen(unflushed.c_str(), "w");
    fputs("buffered", f);
    atexit([] { fputs("exit handler ran\n", stderr); });
    int fd = open("/dev/null", O_RDONLY);
    zob_fdopenr("x", nullptr, fd);  // a valid mode: no abort
    _zob_internal_abort("zob/opncls", 355, "zob_fdopenr");
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ZOB: ZOB 1.0 internal error, aborting at zob/opncls line 355 in zob_fdopenr\n\n"
            "ZOB: Please report this bug.\n\n");
  // fopen in the child has created the file, so it exists but must be empty.
  EXPECT_EQ(testsupport::read_file(unflushed), "");

  // Without a function name the report leaves out the " in ..." part and is otherwise the same.
  r = run_in_child([] {
    _zob_internal_abort("zob/section", 1009, nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ZOB: ZOB 1.0 internal error, aborting at zob/section line 1009\n\n"
            "ZOB: Please report this bug.\n\n");
}

TEST(ErrorsTest, FileFlags) {
  zob *z = zob_create("flags.out", nullptr);
  ASSERT_NE(z, nullptr);
  // The mask of Intel hex output holds no flags at all.
  z->target = zobtest::test_target(0);
  EXPECT_FALSE(zob_set_file_flags(z, EXEC_P));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  EXPECT_EQ(z->flags, EXEC_P);  // stored all the same
  // The S-record mask holds EXEC_P.
  z->target = zobtest::test_target(0x1bf);
  EXPECT_TRUE(zob_set_file_flags(z, EXEC_P | HAS_SYMS));

  z->format = zob_format_archive;
  // Zero asks for no flags, so the mask cannot be the cause of this failure or the next. The first
  // comes from the archive format, and the format is then set back to object so that only the read
  // direction is wrong.
  EXPECT_FALSE(zob_set_file_flags(z, 0));
  EXPECT_EQ(zob_get_error(), zob_err_wrong_format);
  z->format = zob_format_object;
  z->direction = zob_dir_read;
  EXPECT_FALSE(zob_set_file_flags(z, 0));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  z->direction = zob_dir_none;
  EXPECT_TRUE(zob_set_start_address(z, 0x401000));
  EXPECT_EQ(z->start_address, 0x401000u);
  EXPECT_TRUE(zob_close(z));
}

TEST(ErrorsTest, AddressesAndScans) {
  zob *z = _zob_new_descriptor();
  z->target = zobtest::test_target();
  char buf[32];
  // With 32-bit addresses only the low half of 0x123456789abc is printed, as eight digits. The
  // 64-bit architecture set below gives sixteen digits padded with zeros.
  zob_format_address(z, buf, 0x123456789abcull);
  EXPECT_STREQ(buf, "56789abc");  // the unknown architecture has 32-bit addresses
  z->arch = zob_arch_find_by_name("i386:x86-64");
  zob_format_address(z, buf, 0x123456789abcull);
  EXPECT_STREQ(buf, "0000123456789abc");
  // The answer is -1 even though the architecture now has 64-bit addresses, so it is not derived
  // from the architecture.
  EXPECT_EQ(zob_target_address_bits(z), -1);

  zob_set_error(zob_err_ok);
  EXPECT_EQ(zob_sign_extends_addresses(z), -1);
  EXPECT_EQ(zob_get_error(), zob_err_wrong_format);
  // A local copy lets the name change without touching the shared test target. Since the
  // descriptor points at the copy, each new name takes effect on the next call. The answer depends
  // on the name: 1 for sign extension, 0 for none, and -1 with a wrong-format error for the
  // unmodified test target.
  zob_target pe = *z->target;
  pe.target_name = "pe-i386";
  z->target = &pe;
  EXPECT_EQ(zob_sign_extends_addresses(z), 1);
  pe.target_name = "coff-go32-exe";
  EXPECT_EQ(zob_sign_extends_addresses(z), 1);
  pe.target_name = "mach-o-le";
  EXPECT_EQ(zob_sign_extends_addresses(z), 0);

  const char *end = nullptr;
  // Base 0 takes the base from the "0x" prefix, and scanning stops at the space. With base 8
  // below, "777" is read as octal, which is 511.
  EXPECT_EQ(zob_scan_vma("0x1f rest", &end, 0), 0x1fu);
  EXPECT_STREQ(end, " rest");
  EXPECT_EQ(zob_scan_vma("777", &end, 8), 0777u);

  EXPECT_EQ(zob_get_gp_size(z), 0u);
  EXPECT_EQ(_zob_get_gp_value(nullptr), 0u);
  EXPECT_TRUE(zob_record_program_header(z, 1, false, 0, false, 0, false, false, 0, nullptr));
  EXPECT_FALSE(zob_use_alt_machine_code(z, 0));
  z->target = nullptr;
  _zob_delete(z);
}

// A new descriptor has not been given the object format, so both relocation queries fail with -1.
// Setting output relocations works all the same: it stores the caller's pointer and the count
// without copying, so the array must live as long as the section uses it.
TEST(ErrorsTest, RelocationEntryPointsNeedAnObject) {
  zob *z = _zob_new_descriptor();
  z->target = zobtest::test_target();
  zob_section section{};
  EXPECT_EQ(zob_reloc_table_size(z, &section), -1);
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  EXPECT_EQ(zob_read_relocs(z, &section, nullptr, nullptr), -1);
  zob_reloc_entry *relocs[1] = {};
  zob_section_set_output_relocs(z, &section, relocs, 1);
  EXPECT_EQ(section.output_relocs, relocs);
  EXPECT_EQ(section.reloc_count, 1u);
  _zob_delete(z);
}

}  // namespace
