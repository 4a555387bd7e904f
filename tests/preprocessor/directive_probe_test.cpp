// Directives, include files and dependency output through the test client, over file trees
// made in a scratch folder.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "probe_cases.h"

namespace {

using files = std::map<std::string, std::string>;

// A scratch folder filled from a map of relative names to file texts. The probe runs inside it, so
// diagnostics and dependency rules show short relative names that the tests can spell out.
struct tree {
  testsupport::scratch_dir dir;
  explicit tree(const files &contents) {
    for (const auto &[name, text] : contents) add(name, text);
  }
  void add(const std::string &name, const std::string &text) const {
    std::filesystem::path path = std::filesystem::path(dir.path()) / name;
    // The stream does not create folders, so the parents must exist first. This also lets a name
    // such as "a/y.h/x" turn "a/y.h" into a directory.
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps the bytes exact. The temporary stream closes at the end of the statement,
    // so the text is on disk before the probe starts, and an empty text still leaves an empty
    // file.
    std::ofstream(path, std::ios::binary) << text;
  }
  testsupport::run_result run(const std::vector<std::string> &options) const {
    return probetest::run_probe_in(dir.path(), options);
  }
};

struct tree_case {
  const char *name;
  files contents;
  std::vector<std::string> options;
  std::string out;
  std::string err;
  // Stays 0 even in the cases that expect an error line from a directive; the missing main file is
  // the case here that expects 1.
  int status = 0;
};

// Every case gets its own tree, so files cannot leak from one to the next. The checks are EXPECTs
// tagged with the case name, so one mismatch does not hide later cases.
void check_cases(const std::vector<tree_case> &cases) {
  for (const tree_case &c : cases) {
    tree t(c.contents);
    auto result = t.run(c.options);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

TEST(DirectiveProbe, MissingMainFile) {
  // No file has been entered yet, so the message has no file and line in front of its text.
  check_cases({{"missing", {}, {"nothere.c"}, "", "fatal: nothere.c: No such file or directory\n", 1}});
}

TEST(DirectiveProbe, Dispatch) {
  // In assembler input an unknown directive passes through as text, where C reports it. #undef of
  // a name that is no macro is silent, but extra tokens after the name still count. With pedantic
  // set, #assert gives the pedantic message in place of the deprecation warning.
  check_cases({
      {"unknown", {{"t.c", "#foo\nx\n"}}, {"t.c"}, "x\n", "error t.c:1: invalid preprocessing directive #foo\n"},
      {"null directive", {{"t.c", "#\nx\n"}}, {"t.c"}, "x\n", ""},
      {"assembler hands back", {{"t.s", "#foo\n# 33 x\n"}}, {"--lang=11", "t.s"}, "#foo\n# 33 x\n", ""},
      {"define defined", {{"t.c", "#define defined\n"}}, {"t.c"}, "",
       "error t.c:1: \"defined\" cannot be used as a macro name\n"},
      {"undef alone", {{"t.c", "#undef\n"}}, {"t.c"}, "", "error t.c:1: no macro name given in #undef directive\n"},
      {"undef number", {{"t.c", "#undef 3\n"}}, {"t.c"}, "", "error t.c:1: macro names must be identifiers\n"},
      {"undef not a macro", {{"t.c", "#undef nothere\n"}}, {"t.c"}, "", ""},
      {"undef extra", {{"t.c", "#undef X Y\n"}}, {"t.c"}, "",
       "pedantic t.c:1: extra tokens at end of #undef directive\n"},
      {"deprecated assert", {{"t.c", "#assert a(b)\n"}}, {"t.c"}, "",
       "warning/1 t.c:1: #assert is a deprecated VORC extension\n"},
      {"pedantic assert", {{"t.c", "#assert a(b)\n"}}, {"--set", "pedantic=1", "t.c"}, "",
       "pedantic t.c:1: #assert is a VORC extension\n"},
  });
}

TEST(DirectiveProbe, LineDirectives) {
  check_cases({
      {"line 0", {{"t.c", "#line 0\n"}}, {"t.c"}, "", ""},
      {"line 0 pedantic", {{"t.c", "#line 0\n"}}, {"--set", "pedantic=1", "t.c"}, "",
       "pedantic t.c:1: line number out of range\n"},
      {"wrapped", {{"t.c", "#line 4294967296\n"}}, {"t.c"}, "", "warning t.c:1: line number out of range\n"},
      {"not a number", {{"t.c", "#line x\n"}}, {"t.c"}, "",
       "error t.c:1: \"x\" after #line is not a positive integer\n"},
      {"rename", {{"t.c", "#line 7 \"a.c\"\nx\n"}}, {"--trace", "--tokens", "t.c"}, "7:1 NAME x\n",
       "trace: file enter t.c 1 0\ntrace: file rename a.c 7 0\ntrace: file none\n"},
      {"original directory", {{"t.i", "# 1 \"t.c\"\n# 1 \"/dir//\"\nx\n"}},
       {"--set", "preprocessed=1", "--trace", "t.i"}, "x\n",
       "trace: file enter t.i 1 0\ntrace: file rename t.c 1 0\ntrace: dir /dir\ntrace: file none\n"},
      {"no original directory", {{"t.i", "# 1 \"t.c\"\n# 1 \"/dir/\"\nx\n"}},
       {"--set", "preprocessed=1", "t.i"}, "x\n", ""},
  });
}

TEST(DirectiveProbe, BadMarkerFlagKeepsLeave) {
  tree t({{"t.c", "# 5 \"a.h\" 2 1\n"}});
  auto result = t.run({"t.c"});
  // rfind with position 0 can match only at the start, so this is a prefix test: the first
  // diagnostic is fixed and later ones are left open.
  EXPECT_EQ(result.err.rfind("error t.c:1: invalid flag \"1\" in line directive\n", 0), 0u) << result.err;
}

TEST(DirectiveProbe, DiagnosticDirectives) {
  // The two blanks in "hello  world" come out as one in the message. With pedantic set, #warning
  // gives two reports, the pedantic one first.
  check_cases({
      {"error", {{"t.c", "#error hello  world\n"}}, {"t.c"}, "", "error t.c:1: #error hello world\n"},
      {"warning", {{"t.c", "#warning w\n"}}, {"t.c"}, "", "system_warning/18 t.c:1: #warning w\n"},
      {"warning pedantic", {{"t.c", "#warning w\n"}}, {"--set", "pedantic=1", "t.c"}, "",
       "pedantic t.c:1: #warning is a VORC extension\nsystem_warning/18 t.c:1: #warning w\n"},
      {"ident", {{"t.c", "#ident 3\n"}}, {"t.c"}, "", "error t.c:1: invalid #ident directive\n"},
      {"sccs", {{"t.c", "#sccs \"v\"\n"}}, {"--trace", "t.c"}, "",
       "trace: file enter t.c 1 0\ntrace: ident \"v\"\ntrace: file none\n"},
  });
}

// A quoted name is looked for beside the including file, then in the -iquote folders, then in the
// -I folders; a bracketed name goes straight to -I. #include_next resumes after the folder that
// supplied the current file, so a/y.h reaches b/y.h. The main file came from no such folder, so
// there it warns and searches from the start.
TEST(DirectiveProbe, IncludeSearch) {
  // A directory with the header's name is passed over and the search goes on. A missing header is
  // fatal unless it is wanted as a dependency; then it is listed in the rule instead. A second
  // #import still traces the include but enters no file. With remap, header.vorc in a search
  // folder redirects a.h to sub/b.h within that folder. Blanks inside angle brackets are part of
  // the name.
  check_cases({
      {"quote before bracket", {{"t.c", "#include \"h.h\"\n#include <h.h>\n"}, {"q/h.h", "quote\n"},
                                {"b/h.h", "bracket\n"}, {"h.h", "here\n"}},
       {"-iquote", "q", "-I", "b", "t.c"}, "here\nbracket\n", ""},
      {"quote chain", {{"t.c", "#include \"h.h\"\n"}, {"q/h.h", "quote\n"}, {"b/h.h", "bracket\n"}},
       {"-iquote", "q", "-I", "b", "t.c"}, "quote\n", ""},
      {"include_next", {{"t.c", "#include <y.h>\n"}, {"a/y.h", "a\n#include_next <y.h>\n"}, {"b/y.h", "b\n"}},
       {"-I", "a", "-I", "b", "t.c"}, "a\nb\n", ""},
      {"include_next in main file", {{"t.c", "#include_next <y.h>\n"}, {"b/y.h", "b\n"}}, {"-I", "b", "t.c"}, "b\n",
       "warning t.c:1: #include_next in primary source file\n"},
      {"directory named like a header", {{"t.c", "#include <y.h>\n"}, {"a/y.h/x", ""}, {"b/y.h", "b\n"}},
       {"-I", "a", "-I", "b", "t.c"}, "b\n", ""},
      {"missing header", {{"t.c", "#include \"nothere.h\"\n"}}, {"t.c"}, "",
       "fatal t.c:1: nothere.h: No such file or directory\n"},
      {"missing header as dependency", {{"t.c", "#include \"nothere.h\"\n"}},
       {"--set", "deps_style=1", "--set", "deps_missing_files=1", "--deps", "t.c"}, "t.o: t.c nothere.h\n", ""},
      {"self include", {{"t.c", "#include \"t.c\"\n"}}, {"t.c"}, "", "error t.c:1: #include nested too deeply\n"},
      {"import once", {{"t.c", "#import \"h.h\"\n#import \"h.h\"\n"}, {"h.h", "h\n"}}, {"--trace", "t.c"}, "h\n",
       "trace: file enter t.c 1 0\nwarning/1 t.c:1: #import is a deprecated VORC extension\n"
       "trace: include import h.h 0\ntrace: file enter h.h 1 0\ntrace: file leave t.c 2 0\n"
       "warning/1 t.c:2: #import is a deprecated VORC extension\ntrace: include import h.h 0\ntrace: file none\n"},
      {"remap", {{"t.c", "#include <a.h>\n"}, {"inc/header.vorc", "a.h sub/b.h\n"}, {"inc/sub/b.h", "b\n"}},
       {"--set", "remap=1", "-I", "inc", "t.c"}, "b\n", ""},
      {"glued angle name", {{"t.c", "#include <a b.h>\n"}, {"i/a b.h", "ab\n"}}, {"-I", "i", "t.c"}, "ab\n", ""},
      {"empty name", {{"t.c", "#include \"\"\n"}}, {"t.c"}, "", "error t.c:1: empty filename in #include\n"},
      {"bad header name", {{"t.c", "#include x\n"}}, {"t.c"}, "",
       "error t.c:1: #include expects \"FILENAME\" or <FILENAME>\n"},
  });
}

TEST(DirectiveProbe, IncludeNextFromAnAbsolutePath) {
  tree t({{"a/z.h", "a\n"}, {"b/z.h", "b\n"}, {"abs/y.h", "#include_next <z.h>\n"}});
  // Added after construction because the text needs the folder's absolute path. A header opened
  // that way has no place in the search chain, so its #include_next begins at the first -I folder
  // and finds a/z.h.
  t.add("t.c", "#include \"" + t.dir.path() + "/abs/y.h\"\n");
  auto result = t.run({"-I", "a", "-I", "b", "t.c"});
  EXPECT_EQ(result.out, "a\n");
  EXPECT_EQ(result.err, "");
}

TEST(DirectiveProbe, OnceOnlyCopyNotStacked) {
  tree t({{"t.c", "#import \"a.h\"\n#include \"b.h\"\n"}, {"a.h", "same\n"}, {"b.h", "same\n"}});
  std::string a = t.dir.path() + "/a.h", b = t.dir.path() + "/b.h";
  // Equal times are needed for the match: b.h then agrees with a.h in time, size and contents,
  // counts as the same once-only file and is not read in again.
  ASSERT_EQ(testsupport::run({"touch", "-d", "2001-01-01 00:00:00 UTC", a, b}, {}).status, 0);
  // Without this setting #import would add its deprecation warning and err would not be empty.
  auto result = t.run({"--set", "warn_deprecated=0", "t.c"});
  EXPECT_EQ(result.out, "same\n");
  EXPECT_EQ(result.err, "");
}

TEST(DirectiveProbe, InputConversion) {
  tree t({{"l.c", "\"\xe9\"\n"}, {"u.c", "\"\xc3\xa9\"\n"}, {"bom.c", "\xef\xbb\xbfx y\n"}, {"plain.c", "x y\n"}});
  auto latin = t.run({"--set", "input_charset=ISO-8859-1", "--tokens", "l.c"});
  // The single byte e9 is an accented e in ISO-8859-1 and must come out as its two-byte UTF-8
  // form, c3 a9.
  EXPECT_EQ(latin.out, "1:1 STRING \"\xc3\xa9\"\n");
  // The traced tokens include positions, so equality also shows that the byte order mark takes up
  // no column.
  EXPECT_EQ(t.run({"--tokens", "bom.c"}).out, t.run({"--tokens", "plain.c"}).out);
}

TEST(DirectiveProbe, Dependencies) {
  files contents = {{"src/foo.c", "#include \"a.h\"\n#include <s.h>\n"}, {"src/a.h", ""}, {"sys/s.h", ""}};
  // Style 2 lists system headers too, while style 1 leaves out those found through -isystem. The
  // target drops the src/ folder although the prerequisites keep it. Phony rules cover the headers
  // but not the main file.
  check_cases({
      {"all headers", contents, {"--set", "deps_style=2", "--deps", "-isystem", "sys", "src/foo.c"},
       "foo.o: src/foo.c src/a.h sys/s.h\n", ""},
      {"user headers", contents, {"--set", "deps_style=1", "--deps", "-isystem", "sys", "src/foo.c"},
       "foo.o: src/foo.c src/a.h\n", ""},
      {"phony", contents,
       {"--set", "deps_style=2", "--set", "deps_add_phony_rules=1", "--deps", "-isystem", "sys", "src/foo.c"},
       "foo.o: src/foo.c src/a.h sys/s.h\n\nsrc/a.h:\n\nsys/s.h:\n", ""},
      {"main file ignored", contents,
       {"--set", "deps_style=1", "--set", "deps_ignore_main_file=1", "--deps", "-isystem", "sys", "src/foo.c"},
       "foo.o: src/a.h\n", ""},
  });
  std::string long_name(40, 'x');
  tree t({{"m.c", "#include \"" + long_name + "1.h\"\n#include \"" + long_name + "2.h\"\n"},
          {long_name + "1.h", ""}, {long_name + "2.h", ""}});
  auto wrapped = t.run({"--set", "deps_style=2", "--deps", "m.c"});
  // "m.o: m.c" is 8 columns and each header adds 44 with its blank. The first ends at 52 and the
  // second would end at 96, so it moves to a new line.
  EXPECT_EQ(wrapped.out, "m.o: m.c " + long_name + "1.h \\\n " + long_name + "2.h\n");
}

TEST(DirectiveProbe, HostileFiles) {
  tree t({{"z.c", "#include \"/dev/zero\"\n"}, {"n.c", "#include \"/dev/null\"\nx\n"}, {"f.c", "#include \"fifo\"\ny\n"}});
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
  // Getting "y" back shows that the probe did not wait.
  ASSERT_EQ(mkfifo((t.dir.path() + "/fifo").c_str(), 0600), 0);
  auto zero = t.run({"z.c"});
  // /dev/zero never reaches an end of file, so reading has to stop at a size limit, which is
  // reported as an error at the #include line. /dev/null simply counts as an empty header.
  EXPECT_EQ(zero.err, "error z.c:1: /dev/zero: File too large\n");
  auto null = t.run({"n.c"});
  EXPECT_EQ(null.out, "x\n");
  EXPECT_EQ(null.err, "");
  auto fifo = t.run({"f.c"});
  EXPECT_EQ(fifo.out, "y\n");
}

TEST(DirectiveProbe, DescriptorsAreClosed) {
  std::string text;
  // Alternates 500 headers that open with 500 that do not, so both the successful and the failing
  // lookup are repeated within one run.
  for (int i = 0; i < 1000; ++i) text += i % 2 ? "#include \"nothere.h\"\n" : "#include \"h.h\"\n";
  tree t({{"t.c", text}, {"h.h", "h\n"}});
  // deps_missing_files keeps the absent header from being fatal, so the run gets through all 1000
  // lines with nothing on the error stream.
  auto result = t.run({"--set", "deps_style=1", "--set", "deps_missing_files=1", "--deps",
                       "--set", "deps_need_output=0", "t.c"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

}  // namespace
