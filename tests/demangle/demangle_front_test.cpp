// The front door: styles by name and value, the current style, and which
// demangler a call reaches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "utility/demangle/demangle.h"

namespace {

constexpr demangle_options PA = DEMANGLE_PARAMS | DEMANGLE_ANSI;

// Leaves the process-wide style as the next test expects it.
class DemangleFront : public ::testing::Test {
 protected:
  // Tests here change the style and the first marker, both process-wide. Only markers[0] is put
  // back because demangle_set_marker replaces just that character.
  void TearDown() override {
    demangle_set_style(DEMANGLE_STYLE_AUTO);
    demangle_current.markers[0] = '$';
  }
};

// Turns a null result into "<null>", since a std::string cannot be built from a null pointer; this
// also keeps a failure distinct from an empty name. The returned text belongs to the caller and is
// freed here, where free accepts null too.
std::string result(const char *mangled, demangle_options options) {
  char *text = demangle_symbol(mangled, options);
  std::string out = text != nullptr ? text : "<null>";
  free(text);
  return out;
}

// The rows must match in order as well as content. After the loop, i stands on the closing row,
// whose null name marks the end of the table.
TEST_F(DemangleFront, StyleTable) {
  struct row {
    const char *name;
    int32_t value;
    const char *description;
  } rows[] = {
      {"none", -1, "Demangling disabled"},
      {"auto", 0x100, "Automatic selection based on executable"},
      {"wox", 0x200, "Wox (qixx) style demangling"},
      {"lucid", 0x400, "Lucid (lcc) style demangling"},
      {"arm", 0x800, "ARM style demangling"},
      {"hp", 0x1000, "HP (aCC) style demangling"},
      {"edg", 0x2000, "EDG style demangling"},
      {"wox-v3", 0x4000, "Wox (qixx) V3 ABI-style demangling"},
      {"java", 0x4, "Java style demangling"},
      {"qada", 0x8000, "QADA style demangling"},
  };
  size_t i = 0;
  for (const row &r : rows) {
    const demangle_style_row &t = demangle_style_table[i++];
    EXPECT_STREQ(t.name, r.name);
    EXPECT_EQ(t.style, r.value);
    EXPECT_STREQ(t.description, r.description);
    EXPECT_EQ(demangle_style_by_name(r.name), r.value);
  }
  EXPECT_EQ(demangle_style_table[i].name, nullptr);
  EXPECT_EQ(demangle_style_table[i].style, 0);
  EXPECT_EQ(demangle_style_table[i].description, nullptr);
}

// Names must match in full and in case. A return of 0 means not found, while -1 is a successful
// lookup of "none", so callers cannot treat negative values as errors.
TEST_F(DemangleFront, StyleByName) {
  EXPECT_EQ(demangle_style_by_name("wox-v3"), 0x4000);
  EXPECT_EQ(demangle_style_by_name("WOX-V3"), 0);
  EXPECT_EQ(demangle_style_by_name(""), 0);
  EXPECT_EQ(demangle_style_by_name("wox-v"), 0);
  EXPECT_EQ(demangle_style_by_name("none"), -1);
}

TEST_F(DemangleFront, SetStyle) {
  EXPECT_EQ(demangle_current.style, DEMANGLE_STYLE_AUTO);
  EXPECT_EQ(demangle_set_style(DEMANGLE_STYLE_WOX_V3), 0x4000);
  EXPECT_EQ(demangle_current.style, 0x4000);
  // A value that is not in the table returns 0 and leaves the current style alone. Zero itself is
  // refused as well, although the table's closing row holds it.
  EXPECT_EQ(demangle_set_style(static_cast<demangle_style>(0x3)), 0);
  EXPECT_EQ(demangle_current.style, 0x4000);
  EXPECT_EQ(demangle_set_style(static_cast<demangle_style>(0)), 0);
  EXPECT_EQ(demangle_set_style(DEMANGLE_STYLE_NONE), -1);
  EXPECT_EQ(demangle_current.style, DEMANGLE_STYLE_NONE);
  EXPECT_EQ(demangle_set_style(DEMANGLE_STYLE_JAVA), 0x4);
}

// Even an unmangled or empty name comes back as an allocated copy, which result() then frees.
TEST_F(DemangleFront, NoneCopiesTheName) {
  demangle_set_style(DEMANGLE_STYLE_NONE);
  EXPECT_EQ(result("_Z1fv", DEMANGLE_PARAMS), "_Z1fv");
  EXPECT_EQ(result("plain", DEMANGLE_PARAMS), "plain");
  EXPECT_EQ(result("", 0), "");
}

TEST_F(DemangleFront, AutoTriesItaniumFirst) {
  EXPECT_EQ(result("_Z1fv", PA), "f()");
  EXPECT_EQ(result("_ZNK1A1fEv", PA), "A::f() const");
  // Without DEMANGLE_PARAMS the argument list is left out, so the int disappears and only "f"
  // remains.
  EXPECT_EQ(result("_Z1fi", 0), "f");
}

TEST_F(DemangleFront, StyleBitsInTheOptionsOverrideTheCurrentStyle) {
  // A name of the older encoding is not tried beyond the Itanium demangler.
  EXPECT_EQ(result("f__1Ai", DEMANGLE_STYLE_WOX_V3 | DEMANGLE_PARAMS), "<null>");
  // The length prefix promises five characters but only two follow, so the name is rejected.
  EXPECT_EQ(result("_Z5ab", DEMANGLE_STYLE_WOX_V3 | DEMANGLE_PARAMS), "<null>");
  EXPECT_EQ(result("_Z1fv", DEMANGLE_STYLE_WOX_V3 | DEMANGLE_PARAMS), "f()");
  // With no style bits in the options, the current style decides, and the results match those of
  // the explicit bits above.
  demangle_set_style(DEMANGLE_STYLE_WOX_V3);
  EXPECT_EQ(result("_Z1fv", DEMANGLE_PARAMS), "f()");
  EXPECT_EQ(result("f__1Ai", DEMANGLE_PARAMS), "<null>");
}

TEST_F(DemangleFront, JavaStyle) {
  // The java bit reaches the Java entry with its own fixed options.
  EXPECT_EQ(result("_ZN4java4lang6Object4hashEv", DEMANGLE_JAVA), "java.lang.Object.hash()");
  demangle_set_style(DEMANGLE_STYLE_JAVA);
  EXPECT_EQ(result("_ZN4java4lang6Object4hashEv", 0), "java.lang.Object.hash()");
  // The options are 0, yet arguments are printed, because the Java entry sets its own. The return
  // type follows the argument list in this form.
  EXPECT_EQ(result("_Z1fIiEvT_", 0), "f<int>(int)void");
}

TEST_F(DemangleFront, Markers) {
  EXPECT_STREQ(demangle_current.markers, "$.$");
  demangle_set_marker('_');
  EXPECT_STREQ(demangle_current.markers, "_.$");
}

TEST_F(DemangleFront, NullName) { EXPECT_EQ(demangle_symbol(nullptr, PA), nullptr); }

}  // namespace
