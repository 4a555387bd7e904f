// The scanner called directly: runs that cross the 64-character blocks and
// the stream's reads, long minimums, wide characters cut by a read, and
// offsets; then agreement with the one-character reference on large inputs.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "tests/strings/scanner_harness.h"

using namespace std::string_literals;

namespace {

using strings_harness::path;
using strings_harness::scan_request;
using strings_reference::scan_options;

struct scanner_case {
  const char *label;
  std::string bytes;
  scan_options options;
  std::string expected;
};

std::string junk(std::size_t n) { return std::string(n, '\x01'); }

scan_options with_min(unsigned min) {
  scan_options options;
  options.min_length = min;
  return options;
}

scan_options with_encoding(char encoding) {
  scan_options options;
  options.encoding = encoding;
  return options;
}

std::string wide_le(std::string_view text) {
  std::string out;
  for (char c : text) out += std::string{c, '\0'};
  return out;
}

TEST(StringsScanner, CasesAgreeOnEveryPath) {
  scan_options offsets_decimal;
  offsets_decimal.offset_radix = 10;
  scan_options named_hex;
  named_hex.print_file_name = true;
  named_hex.offset_radix = 16;
  const std::string long_run(300, 'x');
  const scanner_case cases[] = {
      {"across a block boundary", junk(61) + "HELLO" + junk(70), {}, "HELLO\n"},
      {"ends at the input's end", junk(60) + "TAIL", {}, "TAIL\n"},
      {"shorter than the minimum at the end", junk(10) + "abc", {}, ""},
      {"a run over several blocks", junk(5) + long_run + "\n" + junk(200), {}, long_run + "\n"},
      {"minimum above the filter", junk(3) + std::string(39, 'a') + "\n" + std::string(40, 'b'), with_min(40),
       std::string(40, 'b') + "\n"},
      {"minimum one", "a\x01" "b\x02\x03" "cd", with_min(1), "a\nb\ncd\n"},
      {"tab inside a run, newline ends it", "ab\tcd\nef", {}, "ab\tcd\n"},
      {"delete and high bytes end a run", "abcd\x7f" "efgh\x80" "ijkl", {}, "abcd\nefgh\nijkl\n"},
      {"eight-bit keeps high bytes", "\x80\xff\xfe\x90\x7f", with_encoding('S'), "\x80\xff\xfe\x90\n"},
      {"16-bit little-endian", wide_le("ABCD") + "E", with_encoding('l'), "ABCD\n"},
      {"16-bit big-endian sees no run", wide_le("ABCD"), with_encoding('b'), ""},
      {"32-bit little-endian", "A\0\0\0B\0\0\0C\0\0\0D\0\0\0\x01\0\0\0"s, with_encoding('L'), "ABCD\n"},
      {"32-bit big-endian", "\0\0\0A\0\0\0B\0\0\0C\0\0\0D"s, with_encoding('B'), "ABCD\n"},
      {"decimal offsets", junk(100) + "first" + junk(1) + "second", offsets_decimal,
       "    100 first\n    106 second\n"},
      {"file name and hexadecimal offsets", junk(26) + "abcd", named_hex, "name:      1a abcd\n"},
  };
  for (const scanner_case &c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(strings_reference::scan("name", c.bytes, 0, c.options), c.expected);
    for (path via : {path::buffer, path::stream, path::split}) {
      for (std::size_t chunk : {1u, 3u, 64u, 65u, 4096u}) {
        for (std::size_t split : {0u, 1u, 63u, 64u, 101u}) {
          scan_request request{c.options, via, split, chunk, 0};
          bool ok = true;
          EXPECT_EQ(strings_harness::scan("name", c.bytes, request, &ok), c.expected)
              << "path " << static_cast<int>(via) << " chunk " << chunk << " split " << split;
          ASSERT_TRUE(ok);
          if (via == path::buffer) break;
        }
        if (via == path::buffer) break;
      }
    }
    // A regular file is mapped from wherever its stream stands, page-aligned
    // or not, in windows of one page or more.
    for (std::size_t window : {1u, 4096u, 8192u}) {
      for (std::size_t lead : {0u, 1u, 4095u, 4096u, 5000u}) {
        scan_request request{c.options, path::stream, 0, 64, 0, window, lead};
        bool ok = true;
        EXPECT_EQ(strings_harness::scan("name", c.bytes, request, &ok), c.expected)
            << "mapped window " << window << " lead " << lead;
        ASSERT_TRUE(ok);
      }
    }
  }
}

// Section scans start at the section's file position.
TEST(StringsScanner, OffsetsCountFromTheStartGiven) {
  scan_request request;
  request.options.offset_radix = 16;
  request.offset = 0x1000;
  EXPECT_EQ(strings_harness::scan("n", junk(16) + "DATASTRING", request), "   1010 DATASTRING\n");
}

// Large inputs reach the whole-block copies that short ones never do; the
// bytes lean towards printable ones so that runs of every length occur.
TEST(StringsScanner, LargeInputsAgreeWithTheReference) {
  std::mt19937 random(12345);
  std::string bytes(300000, 0);
  for (char &b : bytes) {
    unsigned r = random() % 100;
    b = static_cast<char>(r < 70 ? 'a' + r % 26 : r < 75 ? '\t' : r < 85 ? '\0' : random() % 256);
  }
  for (char encoding : {'s', 'S', 'b', 'l', 'B', 'L'}) {
    for (unsigned min : {1u, 4u, 7u, 8u, 32u, 33u, 100u}) {
      for (int radix : {0, 16}) {
        scan_request request;
        request.options.encoding = encoding;
        request.options.min_length = min;
        request.options.offset_radix = radix;
        SCOPED_TRACE(std::string("encoding ") + encoding + " min " + std::to_string(min));
        std::string expected = strings_reference::scan("big", bytes, 0, request.options);
        EXPECT_EQ(strings_harness::scan("big", bytes, request), expected);
        request.via = path::stream;
        request.read_chunk = 4093;
        EXPECT_EQ(strings_harness::scan("big", bytes, request), expected);
        // Runs and wide characters cut by the windows of a mapping.
        request.map_window = 3 * 4096;
        request.lead = 777;
        EXPECT_EQ(strings_harness::scan("big", bytes, request), expected);
      }
    }
  }
}

// A file of several of the pieces the mapping thread works in, mapped from
// within a page: what the buffer path prints.
TEST(StringsScanner, LargeMappedFileAgreesWithTheBuffer) {
  std::mt19937 random(54321);
  std::string bytes(9 << 20, 0);
  for (char &b : bytes) {
    unsigned r = random() % 100;
    b = static_cast<char>(r < 60 ? 'a' + r % 26 : r < 80 ? '\0' : random() % 256);
  }
  for (char encoding : {'s', 'l'}) {
    SCOPED_TRACE(std::string("encoding ") + encoding);
    scan_request request;
    request.options.encoding = encoding;
    request.options.offset_radix = 16;
    std::string expected = strings_harness::scan("big", bytes, request);
    ASSERT_GT(expected.size(), 10000u);
    request.via = path::stream;
    request.map_window = 64 << 20;
    request.lead = 777;
    EXPECT_EQ(strings_harness::scan("big", bytes, request), expected);
  }
}

// A file cut short while it is mapped: the pages past its new end fault,
// and the scan ends as a failed read instead of the process.  The output
// stream cuts the file when the first piece of output is written.
struct cutting_output {
  int fd;
  std::size_t written;
};

ssize_t cut_on_write(void *cookie, const char *, std::size_t size) {
  auto *out = static_cast<cutting_output *>(cookie);
  if (out->written == 0 && ftruncate(out->fd, 0) != 0) return -1;
  out->written += size;
  return static_cast<ssize_t>(size);
}

TEST(StringsScanner, FileCutWhileMappedFailsTheRead) {
  std::FILE *stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  // Large enough for the thread that maps ahead of the scan.
  constexpr int lines = 3 << 16;
  const std::string line = std::string(63, 'a') + "\n";
  for (int i = 0; i < lines; i++) ASSERT_EQ(std::fwrite(line.data(), 1, line.size(), stream), line.size());
  ASSERT_EQ(std::fflush(stream), 0);
  ASSERT_EQ(std::fseek(stream, 0, SEEK_SET), 0);

  cutting_output cookie{fileno(stream), 0};
  cookie_io_functions_t functions{};
  functions.write = cut_on_write;
  std::FILE *out = fopencookie(&cookie, "w", functions);
  ASSERT_NE(out, nullptr);
  strings_harness::apply_options({});
  strings_run.map_window = 16 << 20;
  std::FILE *saved = strings_run.out;
  strings_run.out = out;
  // Even with the signal blocked by the caller, whose mask comes back.
  sigset_t bus, before, after;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &bus, &before), 0);
  errno = 0;
  bool ok = scan_and_print_strings("cut", stream, 0, 0, nullptr);
  int error_number = errno;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGBUS), 1);
  strings_run.out = saved;
  std::fclose(out);
  std::fclose(stream);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error_number, EIO);
  EXPECT_GT(cookie.written, 0u);
  EXPECT_LT(cookie.written, line.size() * lines);
}

}  // namespace
