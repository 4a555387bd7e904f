// Editing the file header of single objects: the bytes that change, the
// input conditions, and the messages for files that are not ELF objects.
#include "objects.h"

#include <sys/stat.h>

namespace {

using namespace hdrpatch_test;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::run_result;

// The newline is left to the caller. Empty text gives the bare prefix, which is what %E is
// replaced by below.
std::string error_line(std::string_view text) { return testsupport::program("hdrpatch") + ": Error: " + std::string(text); }

// The three numbers go to edit_header as they are, so -1 also marks a field that is set to the
// value it already has, as in same_osabi and same_type.
struct edit_case {
  const char *label;
  std::vector<std::string> options;
  int osabi, type, machine;  // fields expected to change, -1 for none
};

// Each case runs on every kind of object; the clang objects start as Linux
// relocatables with OS/ABI 0.
const edit_case edit_cases[] = {
    {"osabi", {"--output-osabi", "FreeBSD"}, 9, -1, -1},
    {"osabi_upper_case", {"--output-osabi", "LINUX"}, 3, -1, -1},
    {"osabi_first_of_shared_value", {"--output-osabi", "wox"}, 3, -1, -1},
    {"type", {"--output-type", "exec"}, -1, 2, -1},
    {"type_dyn", {"--output-type", "DYN"}, -1, 3, -1},
    {"machine", {"--output-mach", "k1om"}, -1, -1, 181},
    {"machine_none", {"--output-mach", "none"}, -1, -1, 0},
    {"all_three", {"--output-osabi", "NetBSD", "--output-type", "dyn", "--output-mach", "l1om"}, 2, 3, 180},
    {"same_osabi", {"--output-osabi", "none"}, -1, -1, -1},
    {"same_type", {"--output-type", "rel"}, -1, -1, -1},
    {"matching_conditions", {"--input-type", "rel", "--input-osabi", "none", "--output-osabi", "AROS"}, 15, -1, -1},
};

// The expected file is a copy of the original bytes with the header edited, compared whole, so a
// stray write elsewhere in the object fails too. A new scratch directory for each pair keeps edits
// from piling up.
TEST(HeaderEdit, ChangesExactlyTheFieldsAskedFor) {
  for (const object_kind &kind : object_kinds) {
    for (const edit_case &c : edit_cases) {
      SCOPED_TRACE(std::string(kind.label) + " " + c.label);
      scratch_dir dir;
      std::string object = make_object(dir, kind);
      std::string before = read_file(object);
      // A 64-bit ELF header takes 64 bytes, so this makes sure there is content after the header
      // for the comparison to cover.
      ASSERT_GT(before.size(), 64u);
      std::vector<std::string> args = c.options;
      args.push_back(object);
      run_result r = run_program("hdrpatch", args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, "");
      std::string expected = before;
      // Byte order matters for the two-byte type and machine fields: 181 is stored as 00 b5 in a
      // big-endian object and as b5 00 in a little-endian one. OS/ABI is a single byte.
      edit_header(expected, 0, kind.big_endian, c.osabi, c.type, c.machine);
      EXPECT_TRUE(same_bytes(read_file(object), expected));
    }
  }
}

TEST(HeaderEdit, SameMachineLeavesTheObjectAlone) {
  // The other output fields are not applied either when the machine is
  // already the one asked for.
  scratch_dir dir;
  std::string object = make_object(dir, object_kinds[1]);
  std::string before = read_file(object);
  // The object is a relocatable for machine 62, x86-64. The input type dyn does not match it, yet
  // the run ends with status 0 and no message: the same-machine test comes before the input type
  // condition as well.
  run_result r = run_program("hdrpatch", {"--output-mach", "x86-64", "--output-osabi", "FreeBSD", "--output-type",
                                          "exec", "--input-type", "dyn", object});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(same_bytes(read_file(object), before));
}

TEST(HeaderEdit, MatchingMachineConditionOn64BitObject) {
  scratch_dir dir;
  std::string object = make_object(dir, object_kinds[1]);
  std::string expected = read_file(object);
  // The name is accepted in upper case and with an underscore. The condition covers both class 2
  // and machine 62, and this object has both.
  run_result r = run_program("hdrpatch", {"--input-mach", "X86_64", "--output-mach", "l1om", object});
  EXPECT_EQ(r.status, 0) << r.err;
  edit_header(expected, 0, false, -1, -1, 180);
  EXPECT_TRUE(same_bytes(read_file(object), expected));
}

struct unmatched_case {
  const char *label;
  std::size_t kind;  // index into object_kinds
  std::vector<std::string> options;
  const char *message;  // after "<file>: "
};

// Messages give the value found, then the value wanted. Class is compared before machine: the
// 32-bit object of kind 3 fails x86-64 on class, while the 64-bit one of kind 4 gets past that and
// fails on machine 21 against 62. Machine none wants class 0, which neither 32-bit nor 64-bit
// objects have.
const unmatched_case unmatched_cases[] = {
    {"class_none_32", 0, {"--input-mach", "none", "--output-osabi", "Linux"}, "Unmatched EI_CLASS: 1 is not 0\n"},
    {"class_none_64", 1, {"--input-mach", "none", "--output-osabi", "Linux"}, "Unmatched EI_CLASS: 2 is not 0\n"},
    {"class_64_on_32", 3, {"--input-mach", "x86-64", "--output-type", "dyn"}, "Unmatched EI_CLASS: 1 is not 2\n"},
    {"machine", 1, {"--input-mach", "k1om", "--output-mach", "l1om"}, "Unmatched e_machine: 62 is not 181\n"},
    {"machine_ppc64", 4, {"--input-mach", "x86-64", "--output-osabi", "AIX"}, "Unmatched e_machine: 21 is not 62\n"},
    {"type", 2, {"--input-type", "exec", "--output-type", "dyn"}, "Unmatched e_type: 1 is not 2\n"},
    {"osabi", 3, {"--input-osabi", "FreeBSD", "--output-osabi", "Linux"}, "Unmatched EI_OSABI: 0 is not 9\n"},
    // The first condition that fails is the one reported.
    {"type_before_osabi", 0, {"--input-osabi", "Irix", "--input-type", "dyn", "--output-mach", "none"},
     "Unmatched e_type: 1 is not 3\n"},
};

TEST(HeaderEdit, UnmatchedConditionsChangeNothing) {
  for (const unmatched_case &c : unmatched_cases) {
    SCOPED_TRACE(c.label);
    scratch_dir dir;
    std::string object = make_object(dir, object_kinds[c.kind]);
    std::string before = read_file(object);
    std::vector<std::string> args = c.options;
    args.push_back(object);
    run_result r = run_program("hdrpatch", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error_line(object + ": " + c.message));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(same_bytes(read_file(object), before));
  }
}

// A 32-bit little-endian header with the given identification bytes changed.
std::string crafted_header(unsigned char cls, unsigned char version, std::size_t length = 52) {
  // The identification is 4 + 1 + 1 + 1 + 9 = 16 bytes, and type, machine and version bring it to
  // 24. A length of 52, a whole 32-bit header, adds 28 zeros; a length of 12 is cut back by the
  // resize.
  testsupport::byte_builder b;
  b.u8(0x7f).text("ELF").u8(cls).u8(1).u8(version).zeros(9);
  b.u16le(1).u16le(3).u32le(1).zeros(length > 24 ? length - 24 : 0);
  b.bytes.resize(length);
  return b.bytes;
}

struct bad_file_case {
  const char *label;
  std::string contents;
  // %E stands for the prefix of a second error line, for runs that print two messages; the first
  // prefix is added when the texts are compared.
  std::string message;  // "%s" stands for the file's path
};

TEST(HeaderEdit, FilesThatAreNotEditableObjects) {
  // In the text case byte 4 is the letter n, 110, which is read as the class. The magic case keeps
  // a good class so that its wrong fourth byte is reached. 60 bytes would do for a 32-bit header
  // but are 4 short of a 64-bit one. The literals are split after \x7f because E is a hex digit
  // and would join the escape.
  const bad_file_case cases[] = {
      {"empty", "", "%s: Failed to read file's magic number\n"},
      {"seven_bytes", "\x7f" "ELF\x01\x01\x01", "%s: Failed to read file's magic number\n"},
      // The class is looked at before the magic bytes.
      {"text", "plain text, long enough to hold a whole 32-bit ELF file header of 52 bytes",
       "Unsupported EI_CLASS: 110\n%E%s: Failed to read ELF header\n"},
      {"magic", "\x7f" "ELV" + crafted_header(1, 1).substr(4), "%s: Not an ELF file - wrong magic bytes at the start\n"},
      {"short_ident", crafted_header(1, 1, 12), "%s: Failed to read ELF header\n"},
      {"short_header", crafted_header(1, 1, 40), "%s: Failed to read ELF header\n"},
      {"short_64_header", crafted_header(2, 1, 60), "%s: Failed to read ELF header\n"},
      {"class", crafted_header(3, 1), "Unsupported EI_CLASS: 3\n%E%s: Failed to read ELF header\n"},
      {"class_zero", crafted_header(0, 1), "Unsupported EI_CLASS: 0\n%E%s: Failed to read ELF header\n"},
      {"version", crafted_header(1, 2), "%s: Unsupported EI_VERSION: 2 is not 1\n"},
  };
  for (const bad_file_case &c : cases) {
    SCOPED_TRACE(c.label);
    scratch_dir dir;
    std::string path = dir.write("input", c.contents);
    run_result r = run_program("hdrpatch", {"--output-osabi", "FreeBSD", path});
    std::string expected = c.message;
    // The search starts again from the beginning after each replacement, so it would not end if
    // the path itself held %s.
    for (std::size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, path);
    for (std::size_t at; (at = expected.find("%E")) != std::string::npos;) expected.replace(at, 2, error_line(""));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error_line(expected));
    EXPECT_TRUE(same_bytes(read_file(path), c.contents));
  }
}

TEST(HeaderEdit, FilesThatCannotBeOpenedAndLaterFilesStillEdited) {
  scratch_dir dir;
  std::string missing = dir.file("missing.o");
  std::string folder = dir.file("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string plain = dir.write("plain", "not a directory");
  // A path below an ordinary file fails with ENOTDIR and not as a missing file, which brings out
  // the third message.
  std::string below_plain = plain + "/x.o";
  std::string object = make_object(dir, object_kinds[0]);
  std::string expected = read_file(object);
  edit_header(expected, 0, false, 9, -1, -1);

  // The good object comes last, so its edit shows that the three failures before it do not stop
  // the run, though the status stays 1.
  run_result r = run_program("hdrpatch", {"--output-osabi", "FreeBSD", missing, folder, below_plain, object});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, error_line("'" + missing + "': No such file\n") +
                       error_line("'" + folder + "' is not an ordinary file\n") +
                       error_line("Could not locate '" + below_plain + "'.  System error message: Not a directory\n"));
  EXPECT_TRUE(same_bytes(read_file(object), expected));
}

TEST(HeaderEdit, SeveralFilesAndResponseFiles) {
  scratch_dir dir;
  std::string a = make_object(dir, object_kinds[2], "a.o");
  std::string b = make_object(dir, object_kinds[3], "b.o");
  std::string expected_a = read_file(a), expected_b = read_file(b);
  edit_header(expected_a, 0, false, -1, 3, -1);
  edit_header(expected_b, 0, true, -1, 3, -1);
  // The response file supplies the option and the first object, the command line the second. The
  // quotes round dyn have to be dropped in splitting for the type name to be known.
  std::string options = dir.write("options", "--output-type 'dyn'\n" + a + "\n");
  run_result r = run_program("hdrpatch", {"@" + options, b});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(same_bytes(read_file(a), expected_a));
  EXPECT_TRUE(same_bytes(read_file(b), expected_b));
}

}  // namespace
