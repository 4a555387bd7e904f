/*
 * Runs the test client as a separate process and checks its printed settings, its exit status and
 * its identifier report. The probe helper fixes locale and time zone so the text does not vary
 * between machines, and setting_line picks single rows out of a settings listing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

testsupport::run_result probe(std::vector<std::string> args) {
  args.insert(args.begin(), CPP_PROBE_PATH);
  testsupport::run_options options;
  options.env = {{"LC_ALL", "C"}, {"TZ", "UTC"}};
  return testsupport::run(args, options);
}

// The newline before the name and the space after it keep "traditional" from matching the row
// "warn_traditional 0". The first row has no newline before it and is tested separately. An absent
// name gives an empty string, so the comparison fails plainly.
std::string setting_line(const std::string &out, const std::string &name) {
  std::size_t at = out.find("\n" + name + " ");
  if (out.rfind(name + " ", 0) == 0) at = 0; else if (at != std::string::npos) ++at; else return "";
  return out.substr(at, out.find('\n', at) - at);
}

TEST(CppProbe, ShowSettingsPerLanguage) {
  for (int language = 0; language < 12; ++language) {
    auto result = probe({"--lang=" + std::to_string(language), "--show-settings"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("tab_stop 8\nlanguage " + std::to_string(language) + "\n", 0), 0u);
    EXPECT_EQ(setting_line(result.out, "precision"), "precision 64");
    EXPECT_EQ(setting_line(result.out, "narrow_charset"), "narrow_charset UTF-8");
    EXPECT_EQ(setting_line(result.out, "wide_charset"), "wide_charset (null)");
    // Languages 7 to 10 are the C++ ones.
    EXPECT_EQ(setting_line(result.out, "cplusplus"), language >= 7 && language <= 10 ? "cplusplus 1" : "cplusplus 0");
  }
  EXPECT_EQ(setting_line(probe({"--lang=0", "--show-settings"}).out, "warn_trigraphs"), "warn_trigraphs 1");
  EXPECT_EQ(setting_line(probe({"--lang=3", "--show-settings"}).out, "warn_trigraphs"), "warn_trigraphs 0");
}

// Setting preprocessed clears traditional when the settings are applied, so the 0 shows that the
// listing is printed after that step; wide_charset keeps its given value.
TEST(CppProbe, SetAppliesBeforeSettingsAreApplied) {
  auto result = probe({"--set", "preprocessed=1", "--set", "traditional=1", "--set", "wide_charset=UTF-16",
                       "--show-settings"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(setting_line(result.out, "traditional"), "traditional 0");
  EXPECT_EQ(setting_line(result.out, "wide_charset"), "wide_charset UTF-16");
}

TEST(CppProbe, UsageErrorsExitTwo) {
  // 12 is one past the last language, -I lacks its folder, and only one input file is accepted.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--set", "no_such_field=1"}, {"--lang=12"}, {"--bogus"}, {"--set", "tab_stop=x"},
        {"-I"}, {"a.c", "b.c"}}) {
    auto result = probe(args);
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_EQ(result.out, "");
  }
}

TEST(CppProbe, IdentReportShowsTheReaderTable) {
  auto result = probe({"--ident-report"});
  ASSERT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("\nslots\t\t8192\n"), std::string::npos) << result.err;
  // 19 directive names, the four reader nodes and the seven pragma names that are not directives.
  EXPECT_NE(result.err.find("\nentries\t\t30\n"), std::string::npos) << result.err;
}

}  // namespace
