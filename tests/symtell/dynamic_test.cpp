// Demangled names, the dynamic symbol table of a shared object and the
// synthetic PLT symbols.
#include <gtest/gtest.h>

#include <string>

#include "tests/symtell/symtell_inputs.h"

namespace {

using namespace symtell_inputs;

std::string prog() { return testsupport::program("symtell"); }

TEST(SymtellDynamic, Demangling) {
  auto r = symtell({"-C", "c.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" T ns::use(Box<int>, double)\n"), std::string::npos) << r.out;
  // The automatic style must agree with plain -C.
  EXPECT_EQ(symtell({"--demangle=auto", "c.o"}).out, r.out);
  std::string mangled = symtell({"c.o"}).out;
  EXPECT_NE(mangled.find(" T _ZN2ns3useE3BoxIiEd\n"), std::string::npos) << mangled;
  // The later option wins: --no-demangle after -C gives the raw names again, such as
  // _ZN2ns3useE3BoxIiEd for ns::use(Box<int>, double).
  EXPECT_EQ(symtell({"-C", "--no-demangle", "c.o"}).out, mangled);
}

TEST(SymtellDynamic, DynamicSymbolsOfASharedObject) {
  auto r = symtell({"-D", "lib.so"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" T call\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("         U ext\n"), std::string::npos) << r.out;
  // Only the dynamic table: the static table's _DYNAMIC is not in it.
  EXPECT_EQ(r.out.find("_DYNAMIC"), std::string::npos) << r.out;
  // The ordinary listing does show _DYNAMIC, so its absence above comes from choosing the other
  // table.
  EXPECT_NE(symtell({"lib.so"}).out.find("_DYNAMIC"), std::string::npos);

  // A relocatable object has no dynamic table. That is reported like an empty symbol table and
  // leaves the status at 0.
  auto object = symtell({"-D", "t.o"});
  EXPECT_EQ(object.status, 0);
  EXPECT_EQ(object.err, prog() + ": t.o: no symbols\n");
}

TEST(SymtellDynamic, SyntheticPltSymbols) {
  auto r = symtell({"--synthetic", "lib.so"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" T call\n"), std::string::npos) << r.out;
  // The library calls ext without defining it, so the call goes through a PLT entry. The name
  // ext@plt is made up for that entry, with or without -D.
  EXPECT_NE(r.out.find(" ext@plt\n"), std::string::npos) << r.out;
  EXPECT_NE(symtell({"-D", "--synthetic", "lib.so"}).out.find(" ext@plt\n"), std::string::npos);
}

}  // namespace
