// The archive reader's naming rules, called directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "elf_inputs.h"
#include "quarrix/elfcomm/elfcomm.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::archive_bytes;

// Feeds the archive reader hand-built names and small archives and compares the text it makes of
// them. One test calls thin_member_path on its own; the others go through the helper struct
// opened, which writes the bytes to a scratch file and opens them in its constructor. next_name
// then walks the members, each call depending on the offset left in the reader by the one before.
// A test must therefore check status first and ask for names in archive order.
struct path_case {
  const char *archive, *name, *path;
};

// The archive's directory is put before the member name: lib/a.a with sub/b.o gives lib/sub/b.o.
// An archive without a directory adds nothing, and an absolute member name is kept as it stands.
TEST(ArchiveReader, ThinMemberPaths) {
  const path_case cases[] = {
      {"lib/a.a", "sub/b.o", "lib/sub/b.o"},
      {"a.a", "sub/b.o", "sub/b.o"},
      {"/x/y/a.a", "b.o", "/x/y/b.o"},
      {"lib/a.a", "/abs/b.o", "/abs/b.o"},
  };
  for (const path_case &c : cases) {
    char *path = thin_member_path(c.archive, c.name, std::strlen(c.name));
    EXPECT_STREQ(path, c.path);
    // The path is heap memory that the caller frees, so it is released once per case.
    std::free(path);
  }
  // Only the given length of the name is taken.
  char *path = thin_member_path("lib/a.a", "b.o/rest", 3);
  EXPECT_STREQ(path, "lib/b.o");
  std::free(path);
}

// Opens bytes as an archive; the reader owns nothing of the stream.
struct opened {
  // Declared first so that it is destroyed last, after the destructor has closed the file inside
  // it.
  testsupport::scratch_dir dir;
  std::FILE *stream = nullptr;
  archive_reader reader{};
  archive_reader nested{};
  // Starts as failure, so only a successful open can turn it to 0.
  int status = 1;
  opened(const std::string &bytes, bool thin, const char *name = "lib/a.a") {
    std::filesystem::create_directories(dir.file("lib"));
    std::string path = dir.file(name);
    testsupport::write_file(path, bytes);
    stream = std::fopen(path.c_str(), "rb");
    // The reader is told the short name, not the scratch path, so expected names and messages can
    // say lib/a.a wherever the scratch directory lies.
    status = archive_reader_open(&reader, name, stream, thin, false);
  }
  ~opened() {
    // A nested stream exists only once a nested archive was opened, and it is separate from the
    // one closed below.
    if (nested.stream != nullptr) std::fclose(nested.stream);
    archive_reader_release(&reader);
    archive_reader_release(&nested);
    std::fclose(stream);
  }
  // Reads the member header at the reader's next position and names it.
  std::string next_name() {
    char *name = archive_reader_member_name_at(&reader, reader.next_header_offset, &nested);
    if (name == nullptr) return "<null>";
    std::string text = name;
    // Data is padded to an even size, so a member of 45 bytes moves the offset by 60 + 46. The
    // size comes from the header that the name lookup has just read, so this must follow that
    // call; a null name returns earlier and leaves the offset alone.
    reader.next_header_offset += 60 + ((archive_header_size_field(reader.header) + 1) & ~1ull);
    char *qualified = archive_reader_qualified_name(&reader, &nested, name);
    text += " " + std::string(qualified);
    std::free(qualified);
    return text;
  }
};

TEST(ArchiveReader, LongAndShortNames) {
  // The explicit length keeps the NUL inside the table. The names start at 0, 10, 26 and 38, the
  // numbers used in the headers below, and end in slash and line feed, line feed alone, NUL, and
  // nothing.
  std::string names = std::string("libfoo.o/\nno_slash_name.o\nnul_ended.o\0last.o/", 45);
  opened a(archive_bytes(false, {{"//", names, names.size()},
                                 {"/0", "", 0},
                                 {"/10", "", 0},
                                 {"/26", "", 0},
                                 {"short.o/", "", 0},
                                 {"sixteen_chars_.o", "", 0},
                                 {"/38", "", 0}}),
           false);
  ASSERT_EQ(a.status, 0);
  // The stated 45 bytes, without the pad byte.
  EXPECT_EQ(a.reader.long_name_table_size, names.size());
  EXPECT_EQ(a.next_name(), "libfoo.o lib/a.a(libfoo.o)");
  EXPECT_EQ(a.next_name(), "no_slash_name.o lib/a.a(no_slash_name.o)");
  EXPECT_EQ(a.next_name(), "nul_ended.o lib/a.a(nul_ended.o)");
  EXPECT_EQ(a.next_name(), "short.o lib/a.a(short.o)");
  // Sixteen characters fill the whole name field, leaving no room for a closing slash.
  EXPECT_EQ(a.next_name(), "sixteen_chars_.o lib/a.a(sixteen_chars_.o)");
  // The last name has lost its line feed to a table cut one byte short.
  testing::internal::CaptureStderr();
  EXPECT_EQ(a.next_name(), "<null>");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Error: Archive member's long name at offset 38 runs past the end of the longname table\n"),
            std::string::npos);
}

TEST(ArchiveReader, ThinQualifiedNames) {
  std::string names = "sub/b.o/\n";
  // The stated size is 100 though no data follows, so next_name would step too far for a second
  // call; one name is taken per archive.
  opened a(archive_bytes(true, {{"//", names, names.size()}, {"/0", "", 100}}), true);
  ASSERT_EQ(a.status, 0);
  EXPECT_EQ(a.next_name(), "sub/b.o lib/a.a[sub/b.o]");

  // The nested archive cannot be found: its own name stands for the member.
  std::string nested_names = "inner.a/\n";
  // /0:8 means the member at offset 8 of the archive whose name starts at 0 in the table.
  opened b(archive_bytes(true, {{"//", nested_names, nested_names.size()}, {"/0:8", "", 100}}), true);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.next_name(), "inner.a lib/a.a[<corrupt>(inner.a)]");
}

TEST(ArchiveReader, EmptyArchiveAndMissingHeader) {
  opened empty("!<arch>\n", false);
  EXPECT_EQ(empty.status, 0);
  // Just past the eight magic bytes, where a first header would be.
  EXPECT_EQ(empty.reader.next_header_offset, 8u);
  // The capture has to start before the object is built, because the constructor already reads the
  // first header.
  testing::internal::CaptureStderr();
  opened partial("!<arch>\n/   ", false);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(partial.status, 1);
  EXPECT_NE(err.find("Error: lib/a.a: failed to read archive header\n"), std::string::npos) << err;
}

}  // namespace
