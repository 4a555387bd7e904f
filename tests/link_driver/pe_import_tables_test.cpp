// A program importing functions and data from two and three DLLs, through
// import libraries written by lld-link (short members) and by impforge
// (whole objects), in both library orders: every DLL gets a descriptor of
// its own with its own lookup and address tables, every slot the code goes
// through lies in its DLL's address table, and each DLL lists the names
// lld-link's image of the same inputs lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tests/link_driver/pe_link_run.h"

using pe_link_run::link;
using pe_link_run::ostrel;
using testsupport::run;
using testsupport::run_result;
using testsupport::scratch_dir;
using testsupport::target;

namespace {

// The links here pass no --base, so this has to equal the base the driver picks by itself.
// slots_of subtracts it to make symbol addresses comparable with the image-relative fields of a
// descriptor.
constexpr uint64_t image_base = 0x400000;

// The name becomes part of file names and C identifiers, so the names of one run must not run
// together: DLL "a" with function 10 and DLL "a1" with function 0 would both export "fa10". The
// name "m" would clash with the program's own m.obj.
struct dll_spec {
  std::string name;  // "a" makes a.dll
  int functions, data;
};

// For {"a", 3, 2} the exports are fa0, fa1, fa2 and va0, va1. The leading letter keeps functions
// and data apart.
std::string function_name(const dll_spec &d, int i) { return "f" + d.name + std::to_string(i); }
std::string data_name(const dll_spec &d, int i) { return "v" + d.name + std::to_string(i); }

std::set<std::string> names_of(const dll_spec &d) {
  std::set<std::string> names;
  for (int i = 0; i < d.functions; ++i) names.insert(function_name(d, i));
  for (int i = 0; i < d.data; ++i) names.insert(data_name(d, i));
  return names;
}

run_result in_dir(const scratch_dir &dir, const std::vector<std::string> &argv) {
  testsupport::run_options options;
  options.cwd = dir.path();
  return run(argv, options);
}

// The import library of d: "d.lib" from lld-link, "libd.a" from impforge.
std::string make_library(const scratch_dir &dir, const dll_spec &d, bool by_impforge) {
  // The export list and the C source grow side by side, so that the DLL defines whatever its .def
  // file exports.
  std::string def = "LIBRARY " + d.name + ".dll\nEXPORTS\n", source;
  for (int i = 0; i < d.functions; ++i) {
    def += "  " + function_name(d, i) + "\n";
    source += "int " + function_name(d, i) + "(void) { return " + std::to_string(i) + "; }\n";
  }
  for (int i = 0; i < d.data; ++i) {
    // DATA keeps the import library from offering a call thunk for the name; the program can reach
    // it through its __imp_ slot alone.
    def += "  " + data_name(d, i) + " DATA\n";
    source += "int " + data_name(d, i) + " = " + std::to_string(i) + ";\n";
  }
  dir.write(d.name + ".def", def);
  if (by_impforge) {
    std::string kasm = dir.file("kasm-i386");
    // The DLLs of one run share the directory, so the assembler wrapper is written for the first
    // and reused by the rest. It needs the execute permission because impforge starts it as a
    // program.
    if (!std::filesystem::exists(kasm)) {
      dir.write("kasm-i386", "#!/bin/sh\nexec clang --target=i686-w64-mingw32 -fintegrated-as -c \"$@\"\n");
      std::filesystem::permissions(kasm, std::filesystem::perms::owner_all);
    }
    std::string lib = "lib" + d.name + ".a";
    run_result r = testsupport::run_program(
        "impforge", {"-d", d.name + ".def", "-l", lib, "--kasm", kasm, "--temp-prefix", d.name},
        [&] {
          testsupport::run_options o;
          o.cwd = dir.path();
          return o;
        }());
    // An ASSERT cannot stand in a function that returns a value, so a failure is recorded here and
    // the run goes on to the link.
    EXPECT_EQ(r.status, 0) << r.err;
    return lib;
  }
  // lld-link writes the import library while it links a DLL, so this way needs a compiled object;
  // the impforge way above has returned with the .def file alone.
  testsupport::compile(dir, target::mingw_i386, d.name + ".c", source, {"-O1"}, d.name + ".obj");
  run_result r = in_dir(dir, {"lld-link", "/machine:x86", "/dll", "/noentry", "/nodefaultlib",
                              "/def:" + d.name + ".def", "/out:" + d.name + ".dll",
                              "/implib:" + d.name + ".lib", d.name + ".obj"});
  EXPECT_EQ(r.status, 0) << r.err;
  return d.name + ".lib";
}

// A program that calls every function and reads every datum.
void make_program(const scratch_dir &dir, const std::vector<dll_spec> &dlls) {
  // Declarations collect in one string and statements in another, since the declarations must all
  // precede the body. dllimport makes the code go through the __imp_ slots, and returning the sum
  // keeps the optimizer from dropping the data reads.
  std::string source, body = "int start(void) {\n  int s = 0;\n";
  for (const dll_spec &d : dlls) {
    for (int i = 0; i < d.functions; ++i) {
      source += "__declspec(dllimport) int " + function_name(d, i) + "(void);\n";
      body += "  s += " + function_name(d, i) + "();\n";
    }
    for (int i = 0; i < d.data; ++i) {
      source += "__declspec(dllimport) extern int " + data_name(d, i) + ";\n";
      body += "  s += " + data_name(d, i) + ";\n";
    }
  }
  testsupport::compile(dir, target::mingw_i386, "m.c", source + body + "  return s;\n}\n",
                       {"-O1"}, "m.obj");
}

// Both addresses are image-relative. The names are a set, so their order in the table plays no
// part in the comparisons.
struct import_entry {
  uint64_t lookup = 0, first_thunk = 0;
  std::set<std::string> names;
};

// The import directory as ostrel -p shows it, by DLL name.
std::map<std::string, import_entry> imports_of(const scratch_dir &dir, const std::string &image) {
  std::map<std::string, import_entry> out;
  std::istringstream in(ostrel({"-p", image}, dir));
  // Captures the first and the last of the five fields after the row's address: the lookup table
  // and the address table.
  std::regex descriptor(R"(^ [0-9a-f]{8}\t([0-9a-f]{8}) [0-9a-f]{8} [0-9a-f]{8} [0-9a-f]{8} ([0-9a-f]{8})$)");
  std::regex member(R"(^\t[0-9a-f]+\t +[0-9]+  (\S+)$)");
  import_entry pending;
  import_entry *current = nullptr;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, descriptor)) {
      // The row comes before the line naming its DLL, so its values wait in `pending`. Clearing
      // `current` keeps later lines from being added to the previous DLL, and a row with no name
      // after it adds nothing.
      pending = {std::stoull(m[1], nullptr, 16), std::stoull(m[2], nullptr, 16), {}};
      current = nullptr;
    } else if (line.rfind("\tDLL Name: ", 0) == 0) {
      std::string name = line.substr(11);
      // Checked before the assignment below, which would silently replace the first entry of a DLL
      // listed twice.
      EXPECT_EQ(out.count(name), 0u) << name << " twice";
      // The pointer stays good while more DLLs are added, because a std::map does not move its
      // elements.
      current = &(out[name] = pending);
    } else if (current != nullptr && std::regex_match(line, m, member)) {
      current->names.insert(m[1]);
    }
  }
  return out;
}

// The image-relative address of each __imp_ slot.
std::map<std::string, uint64_t> slots_of(const scratch_dir &dir, const std::string &image) {
  std::map<std::string, uint64_t> out;
  testsupport::run_options options;
  options.cwd = dir.path();
  run_result r = testsupport::run_program("symtell", {image}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  // The last underscore of "__imp__" is the i386 prefix of C names, so the keys come out as plain
  // "fa0", as names_of spells them.
  std::regex slot(R"(^([0-9a-f]+) . __imp__(\S+)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // An address below the base wraps to a huge number and fails the upper bound in check_image.
    if (std::regex_match(line, m, slot)) out[m[2]] = std::stoull(m[1], nullptr, 16) - image_base;
  }
  return out;
}

void check_image(const scratch_dir &dir, const std::vector<dll_spec> &dlls,
                 const std::string &image, const std::string &context) {
  std::map<std::string, import_entry> imports = imports_of(dir, image);
  std::map<std::string, uint64_t> slots = slots_of(dir, image);
  ASSERT_EQ(imports.size(), dlls.size()) << context;
  std::set<uint64_t> lookups, thunks;
  for (const dll_spec &d : dlls) {
    // A missing DLL gets an empty entry from operator[], which then fails the comparison of names.
    const import_entry &e = imports[d.name + ".dll"];
    EXPECT_EQ(e.names, names_of(d)) << context << " " << d.name;
    lookups.insert(e.lookup);
    thunks.insert(e.first_thunk);
    // The table holds its names and a zero entry.
    uint64_t end = e.first_thunk + 4 * e.names.size();
    // The slots are 4 bytes wide in a PE32 image. With the 5 names of {"a", 3, 2} the last good
    // slot starts at first_thunk + 16; first_thunk + 20 is the zero entry and already out of
    // range.
    for (const std::string &name : names_of(d)) {
      ASSERT_EQ(slots.count(name), 1u) << context << " " << name;
      EXPECT_GE(slots[name], e.first_thunk) << context << " " << name;
      EXPECT_LT(slots[name], end) << context << " " << name;
    }
  }
  // The sets drop equal addresses, so a size below the number of DLLs means that two descriptors
  // share a table.
  EXPECT_EQ(lookups.size(), dlls.size()) << context;
  EXPECT_EQ(thunks.size(), dlls.size()) << context;
}

void link_and_check(const std::vector<dll_spec> &dlls, bool by_impforge) {
  scratch_dir dir;
  std::vector<std::string> libraries;
  for (const dll_spec &d : dlls) libraries.push_back(make_library(dir, d, by_impforge));
  make_program(dir, dlls);
  // Both orders write m.exe, so the image left for the comparison with lld-link below is the one
  // from the reversed order.
  for (bool reversed : {false, true}) {
    std::vector<std::string> args{"-e", "_start", "-o", "m.exe", "m.obj"};
    if (reversed)
      args.insert(args.end(), libraries.rbegin(), libraries.rend());
    else
      args.insert(args.end(), libraries.begin(), libraries.end());
    std::string context = std::to_string(dlls.size()) + " DLLs" +
                          (by_impforge ? " by impforge" : " by lld-link") +
                          (reversed ? " reversed" : "");
    run_result r = link(args, dir);
    ASSERT_EQ(r.status, 0) << context << r.err;
    check_image(dir, dlls, "m.exe", context);
  }
  // lld-link adds the i386 underscore to the entry name itself, so "start" here is the driver's
  // "_start".
  std::vector<std::string> peer{"/entry:start", "/subsystem:console", "/nodefaultlib", "/safeseh:no",
                                dir.file("m.obj")};
  for (const std::string &library : libraries) peer.push_back(dir.file(library));
  std::string theirs = testsupport::link_pe(dir, "peer.exe", peer);
  ASSERT_FALSE(theirs.empty());
  std::map<std::string, import_entry> ours = imports_of(dir, "m.exe");
  std::map<std::string, import_entry> peers = imports_of(dir, theirs);
  ASSERT_EQ(ours.size(), peers.size());
  // The sizes are equal by now, so a DLL of ours that the peer lacks implies one of the peer's
  // that we lack, and that one shows up as an empty set.
  for (const auto &[name, entry] : peers) EXPECT_EQ(ours[name].names, entry.names) << name;
}

TEST(PeImportTables, EveryDllGetsItsOwnTables) {
  std::vector<dll_spec> two{{"a", 3, 2}, {"b", 2, 1}};
  // "c" exports no data and "b" has more data than functions, so the tables differ in length and
  // mix.
  std::vector<dll_spec> three{{"a", 2, 1}, {"b", 1, 2}, {"c", 3, 0}};
  for (bool by_impforge : {false, true}) {
    link_and_check(two, by_impforge);
    link_and_check(three, by_impforge);
  }
}

TEST(PeImportTables, HundredsOfNamesFromEachOfTwoDlls) {
  // The tables need 310 and 340 names, so with their zero entries they take 1244 and 1364 bytes.
  link_and_check({{"big", 250, 60}, {"huge", 300, 40}}, false);
}

}  // namespace
