// Compressed sections: the "ZLIB" header, inflating to the declared size,
// refusing what cannot be, and compressing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures.h"

namespace {

using testsupport::scratch_dir;

// compressBound gives a capacity that compress cannot outgrow, so Z_OK is the only expected
// result. The size argument works both ways: it enters as the capacity and comes back as the bytes
// used, and the resize then trims the zero padding. The result is one whole zlib stream with its
// own end, so two of them can be stored one after the other.
std::string deflated(const std::string &data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef *>(out.data()), &size,
                     reinterpret_cast<const Bytef *>(data.data()), data.size()),
            Z_OK);
  out.resize(size);
  return out;
}

// Builds the twelve bytes in front of a stream: four letters, then the inflated size as eight
// bytes, most significant first. For 1000 that is six zero bytes, 0x03 and 0xE8. The size is only
// what the header claims, so a test can declare one that the stream does not have.
std::string zlib_header(uint64_t size) {
  std::string h = "ZLIB";
  for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((size >> shift) & 0xff);
  return h;
}

// Repeats a run of 23 characters starting at the seed: 'a' gives a to w and then a again. The
// repetition makes the data compress well, and different seeds keep two pieces apart. In
// pattern(100, 'a') the byte at 95 is 'd', because 95 % 23 is 3.
std::string pattern(std::size_t n, char seed) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(seed + i % 23);
  return s;
}

// The stored bytes of a section sit after a 3-byte prefix in the file.
struct stored_section {
  // Members are initialised in the order they are declared, and `file` is opened from a path
  // inside `dir`, so `dir` has to come first. Destruction runs the other way round, so the
  // descriptor is closed while `dir` still exists.
  scratch_dir dir;
  zob_holder file;
  // Stays null when the file could not be opened. open_bytes has already recorded that failure,
  // and a test that uses the section asserts on this pointer to stop before dereferencing it.
  zob_section *section = nullptr;
  explicit stored_section(const std::string &stored, uint32_t flags = SEC_CONTENTS | SEC_DEBUGGING)
      : file(open_bytes(dir, "obj", "pre" + stored, "pe-i386")) {
    if (file.descriptor == nullptr) return;
    section = zob_section_create_with_flags(file, ".debug_info", flags);
    // The offset skips "pre", and the size counts only the stored bytes. Code that read from the
    // start of the file would see the prefix in place of the header, so a wrong offset shows up as
    // a failed check.
    section->file_position = 3;
    section->size = stored.size();
  }
};

TEST(CompressedSections, InflatesToTheDeclaredSize) {
  std::string data = pattern(100, 'a');
  stored_section s(zlib_header(100) + deflated(data));
  ASSERT_NE(s.section, nullptr);
  // Taken before preparing, because preparing replaces `size` with the declared 100 and moves the
  // stored length to `compressed_size`.
  uint64_t stored = s.section->size;
  EXPECT_TRUE(zob_section_has_zlib_header(s.file, s.section));
  ASSERT_TRUE(zob_section_prepare_unpack(s.file, s.section));
  EXPECT_EQ(s.section->size, 100u);
  EXPECT_EQ(s.section->compressed_size, stored);
  EXPECT_EQ(zob_section_compress_state(s.section), ZOB_COMPRESS_SIZED);
  // Asked again once the section is sized. The header test must still look at the stored bytes,
  // although `size` now speaks of inflated ones, and it must leave the state as it found it.
  EXPECT_TRUE(zob_section_has_zlib_header(s.file, s.section));
  EXPECT_EQ(zob_section_compress_state(s.section), ZOB_COMPRESS_SIZED);

  uint8_t *out = nullptr;
  ASSERT_TRUE(zob_get_full_section_contents(s.file, s.section, &out));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 100), data);
  // The sizes and state are as they were.
  EXPECT_EQ(s.section->size, 100u);
  EXPECT_EQ(s.section->raw_size, 0u);
  EXPECT_EQ(zob_section_compress_state(s.section), ZOB_COMPRESS_SIZED);

  // A reader keeps the inflated bytes: the section then reads from them.
  zob_keep_section_contents(s.section, out);
  EXPECT_EQ(zob_section_compress_state(s.section), ZOB_COMPRESS_DONE);
  EXPECT_NE(s.section->flags & SEC_HELD_IN_MEMORY, 0u);
  char part[5];
  // Offset 95 plus 5 bytes ends exactly at the section's 100, the last range that fits.
  EXPECT_TRUE(zob_section_get_contents(s.file, s.section, part, 95, 5));
  EXPECT_EQ(std::string(part, 5), data.substr(95));
  uint8_t *copy = nullptr;
  ASSERT_TRUE(zob_section_load_contents(s.file, s.section, &copy));
  EXPECT_EQ(std::memcmp(copy, out, 100), 0);
  std::free(copy);
  // `out` and the section's `contents` are the same buffer. The pointer is cleared so that the
  // descriptor, which the holder closes afterwards, is not left pointing at freed memory.
  s.section->contents = nullptr;
  std::free(out);
}

// The header declares the sum, 60 + 40 = 100, over two complete streams. Inflating must carry on
// with the second stream when the first one ends, and append to what is already there. Lower case
// and upper case seeds make a lost, repeated or swapped piece visible.
TEST(CompressedSections, ConcatenatedStreams) {
  std::string a = pattern(60, 'a'), b = pattern(40, 'A');
  stored_section s(zlib_header(100) + deflated(a) + deflated(b));
  ASSERT_NE(s.section, nullptr);
  ASSERT_TRUE(zob_section_prepare_unpack(s.file, s.section));
  uint8_t *out = nullptr;
  ASSERT_TRUE(zob_section_load_contents(s.file, s.section, &out));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 100), a + b);
  std::free(out);
}

// The rows miss the declared size from both sides or break the stream itself. Cutting 6 bytes
// removes the 4-byte checksum that ends a zlib stream and 2 bytes of the data before it. Twenty
// 'x' bytes start with 0x78 0x78, which is 30840 and leaves 26 when divided by 31, while a zlib
// header must divide evenly.
TEST(CompressedSections, StreamsThatDoNotFitTheSizeAreBadValues) {
  std::string data = pattern(100, 'a');
  std::string stream = deflated(data);
  struct row {
    const char *what;
    std::string stored;
  } rows[] = {
      {"inflates to 99", zlib_header(100) + deflated(pattern(99, 'a'))},
      {"inflates to more", zlib_header(99) + stream},
      {"cut short", zlib_header(100) + stream.substr(0, stream.size() - 6)},
      {"not zlib", zlib_header(100) + std::string(20, 'x')},
      {"header only", zlib_header(100)},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    stored_section s(r.stored);
    ASSERT_NE(s.section, nullptr);
    // Either answer is accepted here: preparing may refuse a row at once, as long as the error is
    // the bad value one, or accept it and leave the discovery to the inflating. Refused rows never
    // reach the sized state and skip the rest of the loop.
    ASSERT_TRUE(zob_section_prepare_unpack(s.file, s.section) ||
                zob_get_error() == zob_err_bad_value);
    if (zob_section_compress_state(s.section) != ZOB_COMPRESS_SIZED) continue;
    uint8_t *out = nullptr;
    EXPECT_FALSE(zob_get_full_section_contents(s.file, s.section, &out));
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
    EXPECT_EQ(out, nullptr);

    // A buffer of the caller's stays the caller's.
    auto *mine = static_cast<uint8_t *>(std::malloc(s.section->size));
    uint8_t *given = mine;
    // With a non-null pointer the call works in the caller's buffer. A failure must neither free
    // it nor set the pointer to null, unlike the case above where the pointer began as null and
    // had to stay so.
    EXPECT_FALSE(zob_get_full_section_contents(s.file, s.section, &given));
    EXPECT_EQ(given, mine);
    std::memset(mine, 0, s.section->size);  // still ours to use
    std::free(mine);
  }
}

// Deflate can expand its input by a factor of roughly a thousand at most, so a few stored bytes
// can never become 2^50. The refusal has to leave the section as it was, with its stored size and
// no compression state.
TEST(CompressedSections, ImpossibleDeclaredSizeIsRefusedBeforeAllocating) {
  std::string stored = zlib_header(uint64_t{1} << 50) + deflated("tiny");
  stored_section s(stored);
  ASSERT_NE(s.section, nullptr);
  EXPECT_FALSE(zob_section_prepare_unpack(s.file, s.section));
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  EXPECT_EQ(s.section->size, stored.size());
  EXPECT_EQ(zob_section_compress_state(s.section), ZOB_COMPRESS_NONE);

  // The same when the state was set by other means.
  s.section->compressed_size = stored.size();
  s.section->size = uint64_t{1} << 50;
  // Setting the state by hand goes round the check made while preparing, so the read has to
  // compare the two sizes again by itself before it takes memory for the result.
  s.section->state_bits |= ZOB_COMPRESS_SIZED;
  uint8_t *out = nullptr;
  EXPECT_FALSE(zob_get_full_section_contents(s.file, s.section, &out));
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  EXPECT_EQ(out, nullptr);
}

// The error tells the cases apart: stored bytes without a header are a wrong format, while a
// section in an unsuitable condition is an invalid operation.
TEST(CompressedSections, PreparingToUnpackChecksItsPreconditions) {
  {
    stored_section s("plain debugging bytes");
    ASSERT_NE(s.section, nullptr);
    EXPECT_FALSE(zob_section_has_zlib_header(s.file, s.section));
    EXPECT_FALSE(zob_section_prepare_unpack(s.file, s.section));
    EXPECT_EQ(zob_get_error(), zob_err_wrong_format);
  }
  std::string good = zlib_header(4) + deflated("abcd");
  {
    stored_section s(good);
    uint8_t memory[1];
    // Non-null `contents` alone is enough for the refusal. The pointer leads to a one-byte array
    // on the stack, so it is cleared again before the block ends and the descriptor is closed.
    s.section->contents = memory;
    EXPECT_FALSE(zob_section_prepare_unpack(s.file, s.section));
    EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
    s.section->contents = nullptr;
    s.section->raw_size = 2;
    EXPECT_FALSE(zob_section_prepare_unpack(s.file, s.section));
    EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
    s.section->raw_size = 0;
    // The same section succeeds once both fields are back at their starting values, which shows
    // that the two refusals changed nothing in it.
    ASSERT_TRUE(zob_section_prepare_unpack(s.file, s.section));
    EXPECT_FALSE(zob_section_prepare_unpack(s.file, s.section));  // already sized
    EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  }
  {
    stored_section s("ZLI");  // too short for the header
    EXPECT_FALSE(zob_section_has_zlib_header(s.file, s.section));
    // Three bytes cannot hold the twelve of a header, and that counts as an invalid operation. The
    // plain text in the first block was long enough to be examined, and got the wrong format
    // error.
    EXPECT_FALSE(zob_section_prepare_unpack(s.file, s.section));
    EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  }
}

TEST(CompressedSections, CompressionRoundTrips) {
  std::string data = pattern(1000, 'a');
  std::string packed;
  {
    stored_section s(data);
    ASSERT_NE(s.section, nullptr);
    // Preparing to pack reads the stored bytes, compresses them and leaves the header and stream
    // in `contents`, with `size` now the packed length. The buffer is the test's to free.
    ASSERT_TRUE(zob_section_prepare_pack(s.file, s.section));
    EXPECT_EQ(zob_section_compress_state(s.section), ZOB_COMPRESS_DONE);
    ASSERT_NE(s.section->contents, nullptr);
    // Copied out before the buffer is freed, because these bytes become the file of the second
    // half, where the unpacking path has to restore the data.
    packed.assign(reinterpret_cast<char *>(s.section->contents), s.section->size);
    EXPECT_EQ(packed.substr(0, 12), zlib_header(1000));
    EXPECT_LT(packed.size(), data.size());
    // Full contents of a packed section are its packed bytes.
    uint8_t *out = nullptr;
    ASSERT_TRUE(zob_get_full_section_contents(s.file, s.section, &out));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), packed.size()), packed);
    std::free(out);
    std::free(s.section->contents);
    s.section->contents = nullptr;
  }
  stored_section back(packed);
  ASSERT_TRUE(zob_section_prepare_unpack(back.file, back.section));
  uint8_t *out = nullptr;
  ASSERT_TRUE(zob_section_load_contents(back.file, back.section, &out));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 1000), data);
  std::free(out);
}

TEST(CompressedSections, PackingOwnContentsReplacesThem) {
  stored_section s("x");
  auto *own = static_cast<uint8_t *>(std::malloc(64));
  std::memset(own, 'q', 64);
  s.section->contents = own;
  ASSERT_TRUE(zob_zlib_pack_section(s.file, s.section, own, 64));  // frees `own`
  // The call takes over `own`, so from here only `contents` may be used. It holds a new buffer
  // that starts with the header and is freed by the test.
  EXPECT_NE(s.section->contents, nullptr);
  EXPECT_EQ(std::memcmp(s.section->contents, "ZLIB", 4), 0);
  std::free(s.section->contents);
  s.section->contents = nullptr;
}

TEST(CompressedSections, PreparingToPackChecksItsPreconditions) {
  stored_section s("");
  ASSERT_NE(s.section, nullptr);
  EXPECT_FALSE(zob_section_prepare_pack(s.file, s.section));  // size 0
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);

  scratch_dir dir;
  std::string path = dir.file("out");
  zob_holder w(zob_open_write(path.c_str(), "binary"));
  ASSERT_NE(w.descriptor, nullptr);
  ASSERT_TRUE(zob_set_format(w, zob_format_object));
  zob_section *out = zob_section_create_with_flags(w, ".debug_info", SEC_CONTENTS);
  // A size of 10 keeps this refusal apart from the size 0 one above. What differs now is a
  // descriptor opened for writing.
  out->size = 10;
  EXPECT_FALSE(zob_section_prepare_pack(w, out));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
}

TEST(CompressedSections, UncompressedFullContents) {
  stored_section s("0123456789");
  ASSERT_NE(s.section, nullptr);
  uint8_t *out = nullptr;
  ASSERT_TRUE(zob_get_full_section_contents(s.file, s.section, &out));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 10), "0123456789");
  std::free(out);
  // Only four bytes of room for a section of ten. The call must deliver the raw size once it is
  // set, since copying the full size would run past the array.
  uint8_t mine[4];
  uint8_t *given = mine;
  s.section->raw_size = 4;  // an input delivers its raw size
  ASSERT_TRUE(zob_get_full_section_contents(s.file, s.section, &given));
  EXPECT_EQ(given, mine);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(mine), 4), "0123");
  // A section past the end of the file fails and frees what it took.
  s.section->raw_size = 0;
  // The file has 13 bytes, the prefix and ten digits, so position 100 is beyond its end and the
  // read cannot be satisfied.
  s.section->file_position = 100;
  out = nullptr;
  EXPECT_FALSE(zob_get_full_section_contents(s.file, s.section, &out));
  EXPECT_EQ(out, nullptr);
  // Size 0 touches nothing.
  s.section->size = 0;
  // The position is still 100, so success here means that nothing was read.
  EXPECT_TRUE(zob_get_full_section_contents(s.file, s.section, &out));
  EXPECT_EQ(out, nullptr);
}

// The state value 3 must end the process instead of returning an error. EXPECT_EXIT runs the block
// in a child process and matches the text against its standard error. That text includes a source
// position, so moving the abort in the library changes what is expected here.
TEST(CompressedSectionsDeath, StateThreeIsAnInternalError) {
  EXPECT_EXIT(
      {
        stored_section s("abc");
        s.section->state_bits |= 3;
        uint8_t *out = nullptr;
        zob_get_full_section_contents(s.file, s.section, &out);
      },
      ::testing::ExitedWithCode(1),
      "internal error, aborting at zob/compress line 253 in zob_get_full_section_contents");
}

}  // namespace

namespace {

// `compressed` says how the stored bytes are built and `file_flags` which conversion the
// descriptor asks for. The last two fields are the outcome; a `new_name` equal to `name` means
// that the section keeps its name.
struct conversion_row {
  const char *name;
  bool compressed;
  uint32_t file_flags;
  const char *new_name;
  zob_compress_state state;
};

TEST(CompressedSections, ConversionOfDebuggingSectionsAsTheyAreMade) {
  std::string data = pattern(200, 'a');
  // Decompressing drops the 'z' from the name and compressing adds it; a name already in the
  // wanted form stays, but the contents are still converted. Without a flag nothing happens. The
  // bare prefix ".debug_" is left alone, and so is ".data", although its bytes do carry a header.
  const conversion_row rows[] = {
      {".zdebug_info", true, ZOB_DECOMPRESS, ".debug_info", ZOB_COMPRESS_SIZED},
      {".debug_line", true, ZOB_DECOMPRESS, ".debug_line", ZOB_COMPRESS_SIZED},
      {".zdebug_info", true, 0, ".zdebug_info", ZOB_COMPRESS_NONE},
      {".debug_info", false, ZOB_COMPRESS_SECTIONS, ".zdebug_info", ZOB_COMPRESS_DONE},
      {".zdebug_abbrev", false, ZOB_COMPRESS_SECTIONS, ".zdebug_abbrev", ZOB_COMPRESS_DONE},
      {".debug_info", false, ZOB_DECOMPRESS, ".debug_info", ZOB_COMPRESS_NONE},
      {".debug_", false, ZOB_COMPRESS_SECTIONS, ".debug_", ZOB_COMPRESS_NONE},
      {".data", true, ZOB_DECOMPRESS, ".data", ZOB_COMPRESS_NONE},
  };
  for (const conversion_row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.name << " " << r.file_flags);
    std::string stored = r.compressed ? zlib_header(200) + deflated(data) : data;
    scratch_dir dir;
    zob_holder z(open_bytes(dir, "obj", stored, "pe-i386"));
    z->flags |= r.file_flags;
    zob_section *s = zob_section_create_with_flags(z, r.name, SEC_CONTENTS | SEC_DEBUGGING);
    s->size = stored.size();
    ASSERT_TRUE(_zob_section_convert_compression(z, s));
    EXPECT_STREQ(s->name, r.new_name);
    // A rename must also reach the lookup by name, or the section could no longer be found under
    // the name it now has.
    EXPECT_EQ(zob_section_by_name(z, r.new_name), s);
    EXPECT_EQ(zob_section_compress_state(s), r.state);
    // Only rows that end packed own a buffer that the test has to free.
    if (r.state == ZOB_COMPRESS_DONE) {
      std::free(s->contents);
      s->contents = nullptr;
    }
  }
}

// The declared 2^40 bytes are impossible for so short a stream. The section keeps its
// ".zdebug_info" name, so the renaming must not take effect unless the conversion succeeds, and
// the message uses that name too.
TEST(CompressedSections, ConversionFailureIsReported) {
  scratch_dir dir;
  std::string stored = zlib_header(uint64_t{1} << 40) + deflated("x");
  zob_holder z(open_bytes(dir, "obj", stored, "pe-i386"));
  z->flags |= ZOB_DECOMPRESS;
  zob_section *s = zob_section_create_with_flags(z, ".zdebug_info", SEC_CONTENTS | SEC_DEBUGGING);
  s->size = stored.size();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(_zob_section_convert_compression(z, s));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "ZOB: " + std::string(z->filename) +
                     ": unable to initialize decompress status for section .zdebug_info\n");
  EXPECT_STREQ(s->name, ".zdebug_info");
}

}  // namespace

namespace {

// A stored size too large to allocate fails the read softly.
TEST(CompressedSections, MemoryExhaustionFailsSoftly) {
  stored_section s(zlib_header(100) + deflated(pattern(100, 'a')));
  ASSERT_TRUE(zob_section_prepare_unpack(s.file, s.section));
  // The ratio of 2^50 to 2^44 is only 64, which deflate can reach, so the check for impossible
  // sizes lets it through and the allocation is what fails. Hence the error is lack of memory and
  // not a bad value.
  s.section->compressed_size = uint64_t{1} << 44;
  s.section->size = uint64_t{1} << 50;
  uint8_t *out = nullptr;
  EXPECT_FALSE(zob_get_full_section_contents(s.file, s.section, &out));
  EXPECT_EQ(zob_get_error(), zob_err_out_of_memory);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(s.section->size, uint64_t{1} << 50);
}

}  // namespace
