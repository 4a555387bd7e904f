// The two wrapper programs, run on install trees made in a scratch folder
// with stub tools (shell scripts) in place of the wrapped programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const char *const plugin_name = "libkestle_plugin.so";

// T/bin, the version directories the "../../../../" walk passes through,
// and T/mingw32/bin for the plug-in and the tools.
class install_tree {
 public:
  // All these directories must exist: the system resolves each ".." through the real folder before
  // it, so a missing version directory would make every tool path fail.
  install_tree() {
    for (const char *sub : {"bin", "lib/vorc/mingw32/" VORC_TEST_VERSION, "libexec/vorc/mingw32/" VORC_TEST_VERSION,
                            "mingw32/bin"}) {
      fs::create_directories(dir_.file(sub));
    }
  }
  std::string root() const { return dir_.path(); }
  std::string exec_prefix() const { return dir_.file("bin/"); }
  // Where the tools are found, spelt as the wrapper spells it.
  std::string tool_dir() const {
    // From lib/vorc/mingw32/ and the version directory, four ".." climb back to T, and
    // mingw32/bin/ follows. The text is not shortened, because the tests compare it with the $0
    // that a tool prints.
    return dir_.file("bin/../lib/vorc/mingw32/" VORC_TEST_VERSION "/../../../../mingw32/bin/");
  }
  void add_plugin() const { dir_.write("mingw32/bin/libkestle_plugin.so", "not a real plug-in\n"); }
  std::string add_script(const std::string &relative, const std::string &body) const {
    std::string path = dir_.write(relative, body);
    chmod(path.c_str(), 0755);
    return path;
  }
  // A tool that prints $0 and its arguments a line each and exits with status.
  std::string add_echo_tool(const std::string &relative, int status = 0) const {
    // Printing $0 shows under which path the wrapper started the tool. One line for each argument
    // also makes empty arguments and spaces visible.
    return add_script(relative, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\"\nexit " + std::to_string(status) + "\n");
  }
  std::string file(const std::string &relative) const { return dir_.file(relative); }

 private:
  testsupport::scratch_dir dir_;
};

// One run of a wrapper. Tests reuse a call and change single fields between runs, so a field set
// earlier stays in force until it is set again.
struct wrapper_call {
  std::string program = "vorc-symtell";
  std::vector<std::string> env;  // the whole environment
  std::vector<std::string> args;
  std::string invoked;  // the first argument, when not the full path
  std::string cwd;
};

testsupport::run_result run_wrapper(const wrapper_call &call) {
  // "env -i" starts from an empty environment, so no variable of the test run, such as PATH,
  // reaches the wrapper unless the call lists it.
  std::vector<std::string> argv{"env", "-i"};
  argv.insert(argv.end(), call.env.begin(), call.env.end());
  argv.push_back(call.invoked.empty() ? testsupport::program(call.program) : call.invoked);
  argv.insert(argv.end(), call.args.begin(), call.args.end());
  testsupport::run_options options;
  options.cwd = call.cwd;
  return testsupport::run(argv, options);
}

std::string lines(const std::vector<std::string> &words) {
  std::string text;
  for (const auto &w : words) text += w + "\n";
  return text;
}

TEST(VorcWrapper, MissingPluginOrToolNamesTheFirstArgument) {
  install_tree tree;
  wrapper_call call;
  call.env = {"VORC_EXEC_PREFIX=" + tree.exec_prefix(), "PATH=/nonexistent"};
  // A relative name, run from the program folder, shows that messages repeat the first argument as
  // given and not a resolved path.
  call.invoked = "./vorc-symtell";
  call.cwd = testsupport::program("");
  auto r = run_wrapper(call);
  EXPECT_EQ(r.status, 1);
  // Neither plug-in nor tool exists yet, and the message names the plug-in: it is looked for
  // first. Once it is there, the error moves on to the tool.
  EXPECT_EQ(r.err, "./vorc-symtell: Cannot find plugin 'libkestle_plugin.so'\n");
  EXPECT_EQ(r.out, "");

  tree.add_plugin();
  for (const char *tool : {"symtell", "symmark"}) {
    SCOPED_TRACE(tool);
    call.program = std::string("vorc-") + tool;
    // Back to the full path, which the message then has to show.
    call.invoked = "";
    r = run_wrapper(call);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, testsupport::program(call.program) + ": Cannot find binary 'mingw32-" + tool + "'\n");
  }
}

TEST(VorcWrapper, ExecPrefixIsJoinedWithoutASlash) {
  install_tree tree;
  tree.add_plugin();
  tree.add_echo_tool("mingw32/bin/symtell");
  wrapper_call call;
  // T/bin followed by vorc-symtell is T/binvorc-symtell, a program in T.
  call.env = {"VORC_EXEC_PREFIX=" + tree.root() + "/bin", "PATH=/nonexistent"};
  auto r = run_wrapper(call);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, testsupport::program("vorc-symtell") + ": Cannot find plugin 'libkestle_plugin.so'\n");

  // With the final slash the program counts as lying in T/bin, and the "../lib" route leads into
  // the tree.
  call.env[0] = "VORC_EXEC_PREFIX=" + tree.exec_prefix();
  r = run_wrapper(call);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, lines({tree.tool_dir() + "symtell", "--plugin", tree.tool_dir() + plugin_name}));
}

TEST(VorcWrapper, ToolGetsThePluginAndEveryArgumentUnchanged) {
  install_tree tree;
  tree.add_plugin();
  for (const char *tool : {"symtell", "symmark"}) {
    SCOPED_TRACE(tool);
    // Status 3 cannot come from the wrapper's own failures, which give 1 or 255 in these tests, so
    // it shows that the tool's status is passed on.
    tree.add_echo_tool(std::string("mingw32/bin/") + tool, 3);
    wrapper_call call;
    call.program = std::string("vorc-") + tool;
    call.env = {"VORC_EXEC_PREFIX=" + tree.exec_prefix(), "PATH=/usr/bin:/bin"};
    call.args = {"a", "b"};
    auto r = run_wrapper(call);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, lines({tree.tool_dir() + tool, "--plugin", tree.tool_dir() + plugin_name, "a", "b"}));

    // Each of these would change if a shell read the command line again: split, unquoted, expanded
    // or dropped. The empty argument must come out as a blank line.
    call.args = {"two words", "'single'", "\"double\"", "$HOME", "back\\slash", "", "*"};
    r = run_wrapper(call);
    std::vector<std::string> expected{tree.tool_dir() + tool, "--plugin", tree.tool_dir() + plugin_name};
    expected.insert(expected.end(), call.args.begin(), call.args.end());
    EXPECT_EQ(r.out, lines(expected));
  }
}

TEST(VorcWrapper, PrefixedToolOnPath) {
  install_tree tree;
  tree.add_plugin();
  fs::create_directories(tree.file("path/bin"));
  fs::create_directories(tree.file("work"));
  // mingw32/bin holds no symtell here, so the wrapper falls back to the name with the "mingw32-"
  // prefix on PATH. The statuses 4 and 5 tell which of the two copies ran.
  std::string on_path = tree.add_echo_tool("path/bin/mingw32-symtell", 4);
  tree.add_echo_tool("work/mingw32-symtell", 5);
  wrapper_call call;
  call.cwd = tree.file("work");

  // The copy in the working directory must not be picked, since this PATH does not name that
  // directory.
  call.env = {"VORC_EXEC_PREFIX=" + tree.exec_prefix(), "PATH=/nonexistent:" + tree.file("path/bin")};
  auto r = run_wrapper(call);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, lines({on_path, "--plugin", tree.tool_dir() + plugin_name}));

  // An empty last element is the current directory, searched last.
  call.env[1] = "PATH=/nonexistent:";
  r = run_wrapper(call);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, lines({"./mingw32-symtell", "--plugin", tree.tool_dir() + plugin_name}));

  // Removes the PATH entry, the last one. Without PATH the current directory is not searched,
  // although the copy in "work" is still there.
  call.env.pop_back();
  r = run_wrapper(call);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, testsupport::program("vorc-symtell") + ": Cannot find binary 'mingw32-symtell'\n");
}

TEST(VorcWrapper, SignalsAndExecFailures) {
  install_tree tree;
  tree.add_plugin();
  wrapper_call call;
  call.env = {"VORC_EXEC_PREFIX=" + tree.exec_prefix(), "PATH=/usr/bin:/bin"};
  std::string tool = tree.tool_dir() + "symtell";

  // The script kills its own shell, so the wrapper sees a child ended by a signal and not an exit
  // status. The core limit of 0 keeps the run from leaving a core file.
  tree.add_script("mingw32/bin/symtell", "#!/bin/sh\nulimit -c 0\nkill -SEGV $$\n");
  auto r = run_wrapper(call);
  EXPECT_EQ(r.status, 1);
  // The tool path goes into a pattern, so characters such as '.' are escaped first: "$&" in the
  // replacement is the matched character, with a backslash put before it. The core dump note is
  // optional because it depends on the system.
  std::regex segv(std::regex_replace(tool, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                  R"( terminated with signal 11 \[Segmentation fault\](, core dumped)?\n)");
  EXPECT_TRUE(std::regex_match(r.err, segv)) << r.err;

  // The script exists and is executable, so the search finds it. Starting it fails with "No such
  // file or directory" because its interpreter is missing.
  tree.add_script("mingw32/bin/symtell", "#!/nonexistent/sh\n");
  r = run_wrapper(call);
  EXPECT_EQ(r.status, 255);
  // The message puts "vorc-" before the whole tool path, not before its last component.
  EXPECT_EQ(r.err, "vorc-" + tool + ": error trying to exec '" + tool + "': execvp: No such file or directory\n");
}

// The real tools answer the plug-in option with their refusal.
TEST(VorcWrapper, RealToolsRefuseThePlugin) {
  for (const char *tool : {"symtell", "symmark"}) {
    SCOPED_TRACE(tool);
    // GTEST_SKIP returns from the whole test, so if symtell is missing symmark is not tried
    // either.
    if (!fs::exists(testsupport::program(tool))) GTEST_SKIP() << tool << " is not built in this tree";
    install_tree tree;
    tree.add_plugin();
    // A link under the plain tool name is enough for the wrapper to find the built program in the
    // tree.
    fs::create_symlink(testsupport::program(tool), tree.file(std::string("mingw32/bin/") + tool));
    wrapper_call call;
    call.program = std::string("vorc-") + tool;
    call.env = {"VORC_EXEC_PREFIX=" + tree.exec_prefix(), "PATH=/usr/bin:/bin"};
    call.args = {"x.o"};
    auto r = run_wrapper(call);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sorry - this program has been built without plugin support"), std::string::npos) << r.err;
  }
}

}  // namespace
