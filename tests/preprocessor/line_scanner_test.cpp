// The line scanners against the byte loop, over random buffers and at a page edge, and line cleaning's notes.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "lexer_fixture.h"

namespace {

std::vector<line_scanner_fn> vector_scanners() {
  std::vector<line_scanner_fn> scanners = {scan_line_sse2};
  // The SSE4.2 scanner is added only where the processor has the instructions; calling it
  // elsewhere would stop the test program.
  if (line_scanner_available(scanner_sse42)) scanners.push_back(scan_line_sse42);
  return scanners;
}

// Every start offset of [buffer, limit], the margin after the limit readable.
void check_every_start(const unsigned char *buffer, const unsigned char *limit) {
  // The last start equals the limit, so the empty range is covered too. Moving the start one byte
  // at a time also tries every alignment.
  for (const unsigned char *start = buffer; start <= limit; ++start) {
    const unsigned char *expected = scan_line_bytes(start, limit);
    for (line_scanner_fn scanner : vector_scanners())
      ASSERT_EQ(scanner(start, limit), expected) << "start " << (start - buffer) << " of " << (limit - buffer);
  }
}

TEST(LineScanner, VectorScannersAgreeWithTheByteLoop) {
  // The fixed seed gives the same buffers in every run, so a failure can be repeated.
  std::mt19937 random(68);
  const unsigned char alphabet[] = {'a', ' ', '\n', '\r', '\\', '?', 0, 0xFF};
  for (int round = 0; round < 200; ++round) {
    std::size_t length = random() % 80;
    // Each buffer its own allocation, so the sanitizer sees reads before it or past the margin.
    std::vector<unsigned char> buffer(length + cpp_scan_margin);
    // A density of 1 draws every byte from the alphabet, while 40 leaves long runs of x with a
    // rare special byte. The margin is filled the same way, so special bytes also lie past the
    // limit.
    unsigned density = 1 + random() % 40;
    for (std::size_t i = 0; i < buffer.size(); ++i)
      buffer[i] = random() % density == 0 ? alphabet[random() % sizeof alphabet] : 'x';
    check_every_start(buffer.data(), buffer.data() + length);
  }
}

TEST(LineScanner, PageEdge) {
  long page = sysconf(_SC_PAGESIZE);
  auto *map = static_cast<unsigned char *>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  // The second page cannot be read, so a scanner that goes even one byte past the margin faults at
  // once.
  ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
  // The lengths lie around 16, the width of an SSE register, with the short cases below it.
  for (std::size_t length : {0u, 1u, 2u, 3u, 15u, 16u, 17u, 40u}) {
    unsigned char *limit = map + page - cpp_scan_margin;
    unsigned char *buffer = limit - length;
    // Also wipes the newline and question mark left by the previous length.
    std::memset(buffer, 'x', length + cpp_scan_margin);
    check_every_start(buffer, limit);
    *limit = '\n';
    check_every_start(buffer, limit);
    // A question mark as the last byte before the limit: what follows it lies at and beyond the
    // limit.
    if (length > 0) limit[-1] = '?';
    check_every_start(buffer, limit);
  }
  munmap(map, 2 * page);
}

TEST(LineCleaning, TrigraphSpliceRecordsTwoNotesAtOnePosition) {
  lexertest::lexer_reader r;
  // Must be set before start, which applies the settings.
  cpp_settings_of(r.reader)->trigraphs = 1;
  r.start("ab?\?/\ncd\n");
  ASSERT_TRUE(next_clean_line(r.reader));
  cpp_input *input = cpp_top_input(r.reader);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(input->cur), 5), "abcd\n");
  ASSERT_EQ(input->notes_used, 3u);
  // The trigraph becomes a backslash, which then splices the lines. Both notes point at offset 2,
  // where c now stands, with the trigraph first; a newline note closes the list.
  EXPECT_EQ(input->notes[0].pos, input->cur + 2);
  EXPECT_EQ(input->notes[0].kind, static_cast<uint32_t>('/'));
  EXPECT_EQ(input->notes[1].pos, input->cur + 2);
  EXPECT_EQ(input->notes[1].kind, static_cast<uint32_t>('\\'));
  EXPECT_EQ(input->notes[2].kind, static_cast<uint32_t>('\n'));
}

TEST(LineCleaning, BlankSpliceNoteAndTrigraphsLeftAlone) {
  lexertest::lexer_reader r;
  r.start("a \\  \nb ?\?= c\n");
  ASSERT_TRUE(next_clean_line(r.reader));
  cpp_input *input = cpp_top_input(r.reader);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(input->cur), 10), "a b ?\?= c\n");
  ASSERT_EQ(input->notes_used, 3u);
  EXPECT_EQ(input->notes[0].kind, static_cast<uint32_t>(' '));
  // Offset 4 in the cleaned "a b ?\?= c" is the first question mark. The note is made although the
  // trigraph stays in the text.
  EXPECT_EQ(input->notes[1].pos, input->cur + 4);
  EXPECT_EQ(input->notes[1].kind, static_cast<uint32_t>('='));
}

}  // namespace
