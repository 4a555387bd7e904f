// PE and COFF copies keep every table whole: symbols of storage classes the
// reader does not know, the data directories of an image, and a new image
// base.
#include <algorithm>
#include <sstream>

#include "strip_fixture.h"

namespace {

using namespace strip_fixture;
using testsupport::read_le;

// Where the COFF file header starts: at 0 in an object, after "PE\0\0" in
// an image.
size_t coff_header(const std::string &bytes) {
  // Only an image starts with the DOS stub's "MZ"; an object starts directly with the COFF header.
  if (bytes.compare(0, 2, "MZ") != 0) return 0;
  // The four bytes at 0x3c give the offset of the "PE\0\0" signature, which is itself four bytes
  // long: a value of 0x80 puts the header at 0x84.
  return read_le(bytes, 0x3c, 4) + 4;
}

// Offsets count from the start of the file. The count is of 18-byte records, so auxiliary records
// are included, and an index into the table is not the ordinal of a symbol.
struct symbol_table_place {
  size_t position = 0;
  size_t count = 0;
  size_t strings = 0;  // where the string table starts
};

// Reads the table's offset and record count from the file header, 8 and 12 bytes in, for objects
// and images alike.
symbol_table_place symbol_table_of(const std::string &bytes) {
  size_t header = coff_header(bytes);
  symbol_table_place t;
  t.position = read_le(bytes, header + 8, 4);
  t.count = read_le(bytes, header + 12, 4);
  // No field gives the place of the string table: it directly follows the last record. A table at
  // 512 with 10 records puts it at 512 + 180 = 692.
  t.strings = t.position + 18 * t.count;
  return t;
}

std::string entry_name(const std::string &bytes, const symbol_table_place &t, size_t index) {
  size_t at = t.position + 18 * index;
  // A name of up to eight bytes stands in the record itself, with no zero after it when it fills
  // all eight. Four zero bytes at the start mean that the next four hold an offset into the string
  // table.
  if (read_le(bytes, at, 4) != 0) {
    std::string name = bytes.substr(at, 8);
    return name.substr(0, name.find('\0'));
  }
  // Offsets count from the start of the string table, its own four-byte size included, so the
  // first name is at offset 4.
  size_t offset = t.strings + read_le(bytes, at + 4, 4);
  return bytes.substr(offset, bytes.find('\0', offset) - offset);
}

// Gives the symbol of that name the storage class; an undefined one also
// loses its section and value.
std::string with_storage_class(const std::string &bytes, const std::string &name, int storage_class,
                               bool undefined) {
  std::string out = bytes;
  symbol_table_place t = symbol_table_of(bytes);
  int found = 0;
  // Byte 17 of a record is the number of auxiliary records after it. Stepping over them keeps
  // their data from being read as names, and the cast keeps counts above 127 from turning
  // negative.
  for (size_t i = 0; i < t.count; i += 1 + static_cast<uint8_t>(bytes[t.position + 18 * i + 17])) {
    if (entry_name(bytes, t, i) != name) continue;
    size_t at = t.position + 18 * i;
    // Byte 16 is the storage class, a single byte.
    out[at + 16] = static_cast<char>(storage_class);
    // Bytes 8 to 13 are the four-byte value and the two-byte section number. Section number 0 is
    // what marks a symbol as undefined.
    if (undefined) out.replace(at + 8, 6, 6, '\0');
    ++found;
  }
  // No match would leave the input unpatched and the tests would pass without trying anything,
  // while two matches would patch a symbol nobody meant.
  EXPECT_EQ(found, 1) << name;
  return out;
}

// The symbol table of a written file is its last part: its entries as the
// header counts them, every aux run inside them, then the string table to
// the end of the file, and every name inside that.
void expect_whole_symbol_table(const std::string &file) {
  std::string bytes = testsupport::read_file(file);
  symbol_table_place t = symbol_table_of(bytes);
  // A zero offset means that the file has no symbol table. The ASSERTs leave only this helper: the
  // calling test goes on to its next check.
  ASSERT_NE(t.position, 0u) << file;
  // There must be room for the size field before it is read.
  ASSERT_LE(t.strings + 4, bytes.size()) << file;
  size_t strings_size = read_le(bytes, t.strings, 4);
  // The size counts its own four bytes, so start plus size must land exactly on the end of the
  // file.
  EXPECT_EQ(t.strings + strings_size, bytes.size()) << file;
  for (size_t i = 0; i < t.count; i += 1 + static_cast<uint8_t>(bytes[t.position + 18 * i + 17])) {
    size_t at = t.position + 18 * i;
    // With 10 records, entry 8 may have one auxiliary record (8 + 1 + 1 = 10) but not two. A
    // larger count would make a reader take string table bytes for records.
    EXPECT_LE(i + 1 + static_cast<uint8_t>(bytes[at + 17]), t.count) << file << " entry " << i;
    if (read_le(bytes, at, 4) == 0) {
      size_t offset = read_le(bytes, at + 4, 4);
      // Offsets 1 to 3 would point into the size field. Offset 0 is accepted as an entry without a
      // name.
      EXPECT_TRUE(offset == 0 || (offset >= 4 && offset < strings_size)) << file << " entry " << i;
    }
  }
}

// The names of a symbol listing, sorted: the writer puts undefined symbols
// last.
std::vector<std::string> symbol_names(const std::string &listing_text) {
  std::istringstream in(listing_text);
  std::string line;
  std::vector<std::string> names;
  while (std::getline(in, line))
    if (line.rfind("[", 0) == 0) names.push_back(line.substr(line.rfind(' ') + 1));
  // Sorting makes two listings comparable whatever order their symbols were written in.
  std::sort(names.begin(), names.end());
  return names;
}

// The relocation lines of a listing, the symbol indexes they do not show
// left as they are.
std::string relocation_lines(const std::string &listing_text) {
  // What precedes the first heading is cut off, such as the file's name, which differs between
  // input and copy. A listing without relocations gives an empty string.
  size_t at = listing_text.find("RELOCATION RECORDS");
  return at == std::string::npos ? "" : listing_text.substr(at);
}

// The names cover both ways of storing one: "_other" fits in its eight-byte field, while the two
// long ones must go through the string table. Both extern functions are called, so relocations
// name undefined symbols.
constexpr const char *caller_source =
    "extern int imported_function_with_a_long_name(int);\n"
    "extern int other(int);\n"
    "int exported_function_with_a_long_name(int x) {\n"
    "  return imported_function_with_a_long_name(x) + other(x);\n"
    "}\n";

// Each value fits the one-byte field, and 128 and 254 also set its top bit, which shows whether
// the class is handled as unsigned.
constexpr int unknown_classes[] = {106, 0, 5, 7, 14, 99, 126, 128, 254};

// The empty row is a plain copy. The loop in the first test tells the rows apart by options[0] and
// options[1], so a new row has to start with its level or with -O.
const std::vector<std::vector<std::string>> copy_options = {
    {}, {"--strip-debug"}, {"-x"}, {"--strip-unneeded"}, {"-O", "pe-i386"}, {"-O", "pei-i386"}};

TEST(PeTables, UnknownStorageClassOfAnUndefinedSymbolKeepsTheObjectsTablesWhole) {
  scratch_dir dir;
  std::string obj = testsupport::compile(dir, target::mingw_i386, "caller.c", caller_source,
                                         {"-fno-addrsig"});
  ASSERT_FALSE(obj.empty());
  for (int storage_class : unknown_classes) {
    // The function is already undefined in the object, so only its class changes and its value and
    // section stay as compiled. The patched file is rebuilt from the untouched object for each
    // class.
    std::string patched = dir.write(
        "patched.obj", with_storage_class(testsupport::read_file(obj),
                                          "_imported_function_with_a_long_name", storage_class,
                                          false));
    // The relocations of the patched input are what every object made from it must still show.
    std::string input_listing = listing({"-t", "-r"}, patched);
    for (const std::vector<std::string> &options : copy_options) {
      std::string what = std::to_string(storage_class) + " " +
                         (options.empty() ? std::string("plain") : options[0]);
      std::string copy = dir.file("copy.obj");
      std::vector<std::string> args = options;
      args.insert(args.end(), {patched, copy});
      ASSERT_EQ(tranbeck(args).status, 0) << what;
      expect_whole_symbol_table(copy);
      // The tool is run directly because its exit status matters too: a copy whose tables it
      // cannot read must fail here.
      run_result shown = testsupport::run_program("ostrel", {"-t", "-r", copy});
      EXPECT_EQ(shown.status, 0) << what << shown.err;
      std::string copy_listing = shown.out;
      bool image = options.size() == 2 && options[1] == "pei-i386";
      // An image keeps no relocations to show.
      if (!image)
        EXPECT_EQ(relocation_lines(copy_listing), relocation_lines(input_listing)) << what;
      if (options.empty() || options[0] != "--strip-unneeded") {
        // Every symbol but those the level drops is still there.
        std::vector<std::string> names = symbol_names(copy_listing);
        for (const char *name : {"_imported_function_with_a_long_name", "_other",
                                 "_exported_function_with_a_long_name"})
          EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << what << name;
      }
      // strip works in place, so it gets its own copy, and patched.obj stays as it was for the
      // remaining options.
      std::string stripped = copy_of(dir, patched, "stripped.obj");
      std::vector<std::string> strip_args = options;
      strip_args.push_back(stripped);
      ASSERT_EQ(strip(strip_args).status, 0) << what;
      // Without a level strip takes every symbol.
      if (options.empty() || options[0] == "-O") continue;
      expect_whole_symbol_table(stripped);
    }
  }
}

// Here the symbol is defined by the linker's output and then patched to be undefined as well, a
// state that compiling and linking this source would not give.
TEST(PeTables, UnknownStorageClassOfAnUndefinedSymbolKeepsTheImagesTablesWhole) {
  scratch_dir dir;
  std::string obj = testsupport::compile(
      dir, target::mingw_i386, "lib.c",
      "int helper_function_with_a_long_name(int x) { return x + 1; }\n"
      "int exported(int x) { return helper_function_with_a_long_name(x); }\n",
      {"-fno-addrsig"});
  // The symbol has to be present in the image's own symbol table, or with_storage_class finds
  // nothing to patch.
  std::string dll = testsupport::link_pe(
      dir, "lib.dll", {"/dll", "/noentry", "/nodefaultlib", "/debug:dwarf", "/export:exported", obj});
  ASSERT_FALSE(dll.empty());
  for (int storage_class : unknown_classes) {
    std::string patched =
        dir.write("patched.dll", with_storage_class(testsupport::read_file(dll),
                                                    "_helper_function_with_a_long_name",
                                                    storage_class, true));
    // Taken from the patched image, not the linked one. Only the plain copy is compared with it,
    // since --strip-debug may drop names.
    std::vector<std::string> before = symbol_names(listing({"-t"}, patched));
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{}, std::vector<std::string>{"--strip-debug"}}) {
      std::string copy = dir.file("copy.dll");
      std::vector<std::string> args = options;
      args.insert(args.end(), {patched, copy});
      ASSERT_EQ(tranbeck(args).status, 0) << storage_class;
      expect_whole_symbol_table(copy);
      if (options.empty()) EXPECT_EQ(symbol_names(listing({"-t"}, copy)), before) << storage_class;
    }
  }
}

// Builds one ar member by hand. The fields take 16 + 12 + 6 + 6 + 8 + 10 bytes and the two end
// marks make 60, plus the zero that snprintf adds: hence the 61.
std::string archive_member(const std::string &name, const std::string &data) {
  char header[61];
  snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0",
           "100644", data.size());
  // Members start at even offsets, so data of odd length is followed by a newline that the size
  // field does not count.
  return std::string(header) + data + (data.size() % 2 ? "\n" : "");
}

TEST(PeTables, UnknownStorageClassInAnArchiveMemberStillStrips) {
  scratch_dir dir;
  std::string obj = testsupport::compile(dir, target::mingw_i386, "caller.c", caller_source,
                                         {"-fno-addrsig"});
  ASSERT_FALSE(obj.empty());
  std::string member = with_storage_class(testsupport::read_file(obj),
                                          "_imported_function_with_a_long_name", 106, false);
  const std::string defined = "_exported_function_with_a_long_name";
  testsupport::byte_builder map;
  // The archive map is a count, one offset, and the name with its zero: 4 + 4 + 35 + 1 = 44 bytes.
  size_t map_size = 4 + 4 + defined.size() + 1;
  // The offset must lead to the header of caller.obj: 8 bytes of archive magic, 60 of the map's
  // own header, then the map padded to even length, 8 + 60 + 44 = 112. The map's numbers are
  // big-endian although the object is little-endian.
  map.u32be(1).u32be(8 + 60 + map_size + map_size % 2).text(defined).u8(0);
  std::string lib = dir.write("lib.a", "!<arch>\n" + archive_member("/", map.bytes) +
                                           archive_member("caller.obj/", member));
  std::string listed = listing({"-t", "-r"}, lib);
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"--strip-debug"}, std::vector<std::string>{"-x"}}) {
    std::string stripped = copy_of(dir, lib, "stripped.a");
    std::vector<std::string> args = options;
    args.push_back(stripped);
    run_result r = strip(args);
    ASSERT_EQ(r.status, 0) << options[0] << r.err;
    run_result shown = testsupport::run_program("ostrel", {"-t", "-r", stripped});
    EXPECT_EQ(shown.status, 0) << shown.err;
    std::vector<std::string> names = symbol_names(shown.out);
    for (const char *name : {"_imported_function_with_a_long_name", "_other",
                             "_exported_function_with_a_long_name"})
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << options[0] << name;
    // Same relocations by type and symbol name as in the archive before stripping.
    EXPECT_EQ(relocation_lines(shown.out), relocation_lines(listed)) << options[0];
  }
}

}  // namespace

namespace {

// The lines of two listings that differ, as "-old" and "+new" pairs.
std::vector<std::string> changed_lines(const std::string &before, const std::string &after) {
  // Lines are compared by position, with no attempt to line the texts up again: one inserted line
  // makes those after it count as changed, so the caller's check fails loudly on any added or lost
  // line.
  std::istringstream a(before), b(after);
  std::string x, y;
  std::vector<std::string> out;
  while (true) {
    bool more_a = static_cast<bool>(std::getline(a, x));
    bool more_b = static_cast<bool>(std::getline(b, y));
    if (!more_a && !more_b) break;
    // Entries go in by twos, which lets the caller walk the result in steps of two and read i + 1
    // without a bounds check.
    if (x != y) out.insert(out.end(), {"-" + x, "+" + y});
    if (!more_a) x.clear();
    if (!more_b) y.clear();
  }
  return out;
}

// Checks on a DLL and an executable that --image-base changes the base and what is computed from
// it, and nothing else in the private headers listing.
TEST(PeTables, NewImageBaseMovesTheImageWithItsRvasKept) {
  scratch_dir dir;
  std::string obj = testsupport::compile(dir, target::mingw_i386, "d.c",
                                         "int counter = 3;\nint *where = &counter;\n"
                                         "int exported(void) { return *where; }\n"
                                         "int start(void) { return exported(); }\n",
                                         {"-fno-addrsig"});
  std::string dll = testsupport::link_pe(
      dir, "d.dll", {"/dll", "/noentry", "/nodefaultlib", "/export:exported", "/base:0x10000000", obj});
  std::string exe = testsupport::link_pe(
      dir, "e.exe", {"/entry:start", "/subsystem:console", "/nodefaultlib", obj});
  ASSERT_FALSE(dll.empty());
  ASSERT_FALSE(exe.empty());
  struct row {
    std::string image, old_base, start;
  };
  // The DLL has no entry point, so its start address stays zero instead of becoming the new base.
  // The executable's entry is at RVA 0x1010, shown as 0x20000000 + 0x1010 = 0x20001010.
  for (const row &r : {row{dll, "10000000", "0x00000000"}, row{exe, "00400000", "0x20001010"}}) {
    std::string plain = dir.file("plain");
    std::string moved = dir.file("moved");
    // The comparison is with a plain copy, not with the linker's file, so whatever any copy
    // changes does not count as a difference.
    ASSERT_EQ(tranbeck({r.image, plain}).status, 0);
    ASSERT_EQ(tranbeck({"--image-base", "0x20000000", r.image, moved}).status, 0);
    std::vector<std::string> changes = changed_lines(listing({"-p"}, plain), listing({"-p"}, moved));
    // Every RVA and size, the directories and the base-relocation blocks as
    // they were; only the base, the checksum and addresses made from the
    // base differ.
    std::vector<std::string> unexpected;
    for (size_t i = 0; i < changes.size(); i += 2) {
      const std::string &old_line = changes[i];
      const std::string &new_line = changes[i + 1];
      // Each accepted pair is tested on both its old and its new line, so a line that turned into
      // something else is still reported.
      if (old_line == "-ImageBase\t\t" + r.old_base && new_line == "+ImageBase\t\t20000000") continue;
      if (old_line.rfind("-CheckSum", 0) == 0 && new_line.rfind("+CheckSum", 0) == 0) continue;
      // This address is printed with the base added: the table stays at RVA 0x2000, so the new
      // line must read 0x20002000.
      if (old_line.rfind("-There is an export table in .rdata at 0x", 0) == 0 &&
          new_line == "+There is an export table in .rdata at 0x20002000")
        continue;
      unexpected.insert(unexpected.end(), {old_line, new_line});
    }
    EXPECT_TRUE(unexpected.empty()) << r.image << ::testing::PrintToString(unexpected);
    EXPECT_TRUE(contains(listing({"-p"}, moved), "ImageBase\t\t20000000")) << r.image;
    EXPECT_TRUE(contains(listing({"-f"}, moved), "start address " + r.start)) << r.image;
    // The base-relocation blocks must still be listed after the move, or the image could not be
    // moved again by the loader.
    EXPECT_TRUE(contains(listing({"-p"}, moved), "Number of fixups")) << r.image;
  }
}

}  // namespace

namespace {

// Overwrites four bytes with the low byte first, so the length of the file and all later offsets
// stay: 0x2800 is stored as 00 28 00 00.
void put_le32(std::string &bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

struct image_headers {
  size_t optional = 0;  // the optional header
  size_t sections = 0;  // the section table
  size_t count = 0;     // its headers
};

// The optional header follows the four-byte signature and the 20-byte file header, hence 24. The
// section table has no offset of its own: it starts where the optional header's recorded size
// ends, so these values are stale once that size is patched.
image_headers headers_of(const std::string &bytes) {
  size_t pe = read_le(bytes, 0x3c, 4);
  image_headers h;
  h.optional = pe + 24;
  h.sections = h.optional + read_le(bytes, pe + 20, 2);
  h.count = read_le(bytes, pe + 6, 2);
  return h;
}

// Gives the file offset of the 40-byte header. The name is padded with zeros to the full field, so
// ".data" does not match a longer name that starts the same; it may have at most eight characters.
size_t section_header(const std::string &bytes, const std::string &name) {
  image_headers h = headers_of(bytes);
  std::string padded = name + std::string(8 - name.size(), '\0');
  for (size_t at = h.sections; at < h.sections + 40 * h.count; at += 40)
    if (bytes.compare(at, 8, padded) == 0) return at;
  ADD_FAILURE() << "no section " << name;
  return 0;
}

// NumberOfRvaAndSizes, then "index address size" for each directory.
std::string directories(const std::string &file) {
  std::string bytes = testsupport::read_file(file);
  size_t optional = headers_of(bytes).optional;
  // In a 32-bit image the count is 92 bytes into the optional header and the directories follow
  // from 96, eight bytes each. At most 16 are read, whatever the count says.
  size_t count = read_le(bytes, optional + 92, 4);
  std::string out = std::to_string(count) + "\n";
  for (size_t i = 0; i < std::min<size_t>(count, 16); ++i)
    out += std::to_string(i) + " " + std::to_string(read_le(bytes, optional + 96 + 8 * i, 4)) +
           " " + std::to_string(read_le(bytes, optional + 100 + 8 * i, 4)) + "\n";
  // Room past the count holds no directory.
  for (size_t i = count; i < 16 && optional + 104 + 8 * i <= headers_of(bytes).sections; ++i)
    if (read_le(bytes, optional + 96 + 8 * i, 4) != 0 || read_le(bytes, optional + 100 + 8 * i, 4) != 0)
      out += "set past the count: " + std::to_string(i) + "\n";
  // The count comes first in the text, so two files with equal directories but different counts do
  // not compare equal.
  return out;
}

// Continues one character after each match, so overlapping matches count too.
size_t occurrences(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The pointer initialised with an address, and the code that loads it, both need base relocations,
// which gives the image the .reloc table that the tests below work on. The path is empty if
// building failed, which the callers check.
std::string efi_application(const scratch_dir &dir) {
  std::string obj = testsupport::compile(
      dir, target::mingw_i386, "efi.c",
      "int counter = 3;\nint *where = &counter;\n"
      "int efi_main(void *image, void *table) { return *where; }\n",
      {"-fno-addrsig"});
  return testsupport::link_pe(
      dir, "app.efi", {"/subsystem:efi_application", "/entry:efi_main", "/nodefaultlib", obj});
}

// The copy by tranbeck and by strip -o.
std::vector<std::string> copies_of(const scratch_dir &dir, const std::string &image) {
  // Both file names are reused by the next call, so the copies must be examined before then. The
  // image itself is not changed, as strip writes to its -o file.
  std::string copy = dir.file("copy.efi");
  std::string stripped = dir.file("stripped.efi");
  EXPECT_EQ(tranbeck({image, copy}).status, 0) << image;
  EXPECT_EQ(strip({"-o", stripped, image}).status, 0) << image;
  return {copy, stripped};
}

TEST(PeTables, BaseRelocationDirectoryKeepsItsLengthWhateverTheSectionsSizes) {
  scratch_dir dir;
  std::string efi = efi_application(dir);
  ASSERT_FALSE(efi.empty());
  // .reloc 0x1000 bytes in memory, its table and zeros on disk, and an
  // optional header of 6 directories, the section table right behind them.
  std::string bytes = testsupport::read_file(efi);
  // Eight bytes into a section header is the size in memory. Raising it to 0x1000 separates it
  // from the table's real length, so a copy that takes the length from the section shows 4096
  // instead of 24.
  put_le32(bytes, section_header(bytes, ".reloc") + 8, 0x1000);
  image_headers h = headers_of(bytes);
  put_le32(bytes, h.optional + 92, 6);
  size_t pe = read_le(bytes, 0x3c, 4);
  // The new optional header size is 96 + 48 = 144, which fits the low byte, so the high byte is
  // cleared. It is written after h was read, because h must still describe the old place of the
  // section table.
  bytes[pe + 20] = static_cast<char>(96 + 6 * 8);
  bytes[pe + 21] = 0;
  std::string table = bytes.substr(h.sections, 40 * h.count);
  // Moves the section table up behind the sixth directory and fills the space it leaves with
  // zeros. Old and new text have the same length, so section data stays where the headers say:
  // from a 224-byte optional header the table moves by 80 bytes.
  bytes.replace(h.optional + 96 + 6 * 8, h.sections - (h.optional + 96 + 6 * 8) + table.size(),
                table + std::string(h.sections - (h.optional + 96 + 6 * 8), '\0'));
  std::string patched = dir.write("patched.efi", bytes);
  std::string expected = directories(patched);
  // Confirms the patch before any copy is made: directory 5, the base relocations, is at 12288
  // (0x3000) and 24 bytes long.
  ASSERT_TRUE(contains(expected, "\n5 12288 24\n")) << expected;
  size_t blocks = occurrences(listing({"-p"}, patched), "Virtual Address:");
  // The 24 bytes are two blocks of 12. Counting them in the copies also shows that the zeros after
  // the table are not read as further blocks.
  ASSERT_EQ(blocks, 2u);
  for (const std::string &copy : copies_of(dir, patched)) {
    EXPECT_EQ(directories(copy), expected) << copy;
    EXPECT_EQ(occurrences(listing({"-p"}, copy), "Virtual Address:"), blocks) << copy;
  }
}

// A directory's address and size are data of their own. A copy that looked for the section usually
// holding such a table and took its place and size from there would change both rows.
TEST(PeTables, DirectoryPointingElsewhereThanTheSectionOfItsNameIsKept) {
  scratch_dir dir;
  std::string efi = efi_application(dir);
  ASSERT_FALSE(efi.empty());
  struct row {
    const char *what;
    int index;             // the directory moved
    uint32_t address, size;
    const char *rename;    // ".data" takes this name, or null
  };
  // The base relocations in the zero-filled end of .data while .reloc holds
  // other bytes; the resources in .text while .data is named .rsrc.
  for (const row &r : {row{"base relocations", 5, 0x2800, 0x408, nullptr},
                       row{"resources", 2, 0x1000, 0x10, ".rsrc"}}) {
    std::string bytes = testsupport::read_file(efi);
    size_t data = section_header(bytes, ".data");
    // A size in memory of 0x1000 makes .data reach past its bytes on disk, so that the moved
    // table, 0x2800 to 0x2c08, lies inside the section.
    put_le32(bytes, data + 8, 0x1000);
    // The name field is a fixed eight bytes, so the new name is padded with zeros to replace all
    // of it and nothing after it moves.
    if (r.rename != nullptr) bytes.replace(data, 8, std::string(r.rename) + std::string(8 - strlen(r.rename), '\0'));
    // Entry 5 is 96 + 40 = 136 bytes into the optional header: the address first, then the size.
    size_t entry = headers_of(bytes).optional + 96 + 8 * r.index;
    put_le32(bytes, entry, r.address);
    put_le32(bytes, entry + 4, r.size);
    std::string patched = dir.write("patched.efi", bytes);
    // Expected values come from the patched file, so the copies are held to the moved directory
    // and not to the one the linker wrote.
    std::string expected = directories(patched);
    for (const std::string &copy : copies_of(dir, patched))
      EXPECT_EQ(directories(copy), expected) << r.what << " " << copy;
  }
}

}  // namespace

namespace {

// A short name that starts with a slash would read back as a reference
// into the string table: it is written there like a long name.
TEST(PeTables, SectionNameThatLooksLikeAStringReferenceReadsBackAsItself) {
  scratch_dir dir;
  std::string obj = testsupport::compile(dir, target::mingw_i386, "s.c", "int d = 5;\nint f(void) { return d; }\n",
                                         {});
  ASSERT_FALSE(obj.empty());
  // A reader takes a slash and digits as a decimal offset into the string table. "/4" would name
  // whatever stands at offset 4, "/0" would point at the size field, and "/x" is no number at all.
  for (const char *name : {"/4", "/0", "/x"}) {
    std::string copy = dir.file("renamed.obj");
    ASSERT_EQ(tranbeck({"--rename-section", std::string(".data=") + name, obj, copy}).status, 0) << name;
    run_result shown = testsupport::run_program("ostrel", {"-h", copy});
    EXPECT_EQ(shown.status, 0) << name << shown.err;
    // .data has index 1 in the listing, and the blank after the name makes sure that the whole
    // name was read back.
    EXPECT_NE(shown.out.find(std::string("  1 ") + name + " "), std::string::npos) << name << shown.out;
    // The section name now shares the string table with the symbol names, so the table's size and
    // the symbols' offsets are checked as well.
    expect_whole_symbol_table(copy);
  }
}

}  // namespace
