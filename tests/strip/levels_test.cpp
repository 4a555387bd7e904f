// What each strip level and selection option keeps, on PE/COFF objects and
// on ELF objects read back through a PE/COFF copy.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "strip_fixture.h"

namespace {

using namespace strip_fixture;

// Section names, then symbol names, as ostrel lists them.
std::vector<std::string> section_names(const std::string &file) {
  std::vector<std::string> names;
  std::string text = listing({"-h"}, file);
  size_t at = 0;
  // Section rows are the lines whose first non-blank character is a digit, their index. Headings
  // and the flag lines under each row start with something else and are passed over.
  while ((at = text.find('\n', at)) != std::string::npos) {
    at = text.find_first_not_of(' ', at + 1);
    if (at == std::string::npos || !isdigit(static_cast<unsigned char>(text[at]))) continue;
    // The name is the second word: for "  0 .text  00000001" the search skips "0" and the blanks
    // after it, then cuts at the next blank, giving ".text".
    size_t start = text.find_first_not_of(' ', text.find(' ', at));
    names.push_back(text.substr(start, text.find(' ', start) - start));
  }
  return names;
}

// Takes the last word of each line that starts with "[", so nothing depends on the widths of the
// columns before the name.
std::vector<std::string> symbol_names(const std::string &file) {
  std::vector<std::string> names;
  std::string text = listing({"-t"}, file);
  size_t at = 0;
  while ((at = text.find("\n[", at)) != std::string::npos) {
    size_t end = text.find('\n', at + 1);
    std::string line = text.substr(at + 1, end - at - 1);
    names.push_back(line.substr(line.rfind(' ') + 1));
    // Stopping on the newline itself, not after it, lets the next search for "\n[" match a symbol
    // line that follows directly.
    at = end;
  }
  return names;
}

bool has(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// One run of the tool and what must be true of its result. An empty list checks nothing, so a row
// names just the symbols and sections that matter for its options.
struct level_row {
  std::vector<std::string> options;
  std::vector<std::string> kept_symbols;
  std::vector<std::string> gone_symbols;
  std::vector<std::string> kept_sections;
  std::vector<std::string> gone_sections;
};

// Lists the file once for symbols and once for sections, then tests the four lists with EXPECT, so
// one run reports every wrong name of a row. The label tells which row failed.
void check_row(const level_row &row, const std::string &file, const std::string &label) {
  std::vector<std::string> symbols = symbol_names(file);
  std::vector<std::string> sections = section_names(file);
  for (const std::string &s : row.kept_symbols) EXPECT_TRUE(has(symbols, s)) << label << " " << s;
  for (const std::string &s : row.gone_symbols) EXPECT_FALSE(has(symbols, s)) << label << " " << s;
  for (const std::string &s : row.kept_sections) EXPECT_TRUE(has(sections, s)) << label << " " << s;
  for (const std::string &s : row.gone_sections)
    EXPECT_FALSE(has(sections, s)) << label << " " << s;
}

// A blank follows each word, the last one too, so the strings compared with it end in a blank:
// {".text", ".data"} gives ".text .data ".
std::string joined(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &w : words) text += w + " ";
  return text;
}

// With no option given, strip must take the symbols, the relocations that would refer to them, and
// the debugging sections.
TEST(StripLevels, PlainStripLeavesNoSymbols) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386, {"-gdwarf-4"});
  run_result r = strip({obj});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(listing({"-t"}, obj), "SYMBOL TABLE:\nno symbols\n"));
  EXPECT_EQ(listing({"-r"}, obj).find("RELOCATION RECORDS"), std::string::npos);
  EXPECT_FALSE(has(section_names(obj), ".debug_info"));
}

TEST(StripLevels, CoffObjects) {
  // Options are paired with their effect on the same source. -K alone drops the symbols it does
  // not name. With -w, names are patterns, and a leading "!" turns one round: "!_c*" keeps all the
  // listed symbols but _counter.
  const level_row rows[] = {
      {{"-g"},
       {"_next", "_counter", "_fp", "_helper"},
       {},
       {".text", ".data"},
       {".debug_info", ".debug_line"}},
      // -x drops debugging sections too; _helper stays since a relocation names it.
      {{"-x"}, {"_next", "_counter", "_helper"}, {".text", "@feat.00"}, {".text"}, {".debug_info"}},
      {{"-X"}, {"_next", "_counter", "_helper", ".text"}, {}, {}, {}},
      // Without -g the debugging sections' relocations name _fp.
      {{"-g", "-N", "_fp"}, {"_next", "_counter", "_helper"}, {"_fp"}, {}, {".debug_info"}},
      {{"-K", "_next"}, {"_next"}, {"_counter", "_fp", "_helper"}, {}, {".debug_info"}},
      {{"-g", "-w", "-N", "_f*"}, {"_next", "_counter"}, {"_fp"}, {}, {}},
      {{"-w", "-K", "!_c*"}, {"_next", "_fp", "_helper"}, {"_counter"}, {}, {}},
      {{"--strip-unneeded"},
       {"_next", "_counter", "_fp", "_helper"},
       {".text", "@feat.00"},
       {},
       {".debug_info"}},
      {{"-g", "-R", ".data"}, {"_next", "_counter"}, {"_fp"}, {".text"}, {".data"}},
      {{"-R", ".debug*", "--strip-debug"}, {"_next"}, {}, {".text"}, {".debug_info", ".debug_str"}},
  };
  for (const level_row &row : rows) {
    // strip rewrites its argument in place, so each row compiles a new object in its own directory
    // and no row sees what an earlier one removed.
    scratch_dir dir;
    std::string obj = loc_object(dir, target::mingw_i386, {"-gdwarf-4"});
    std::vector<std::string> args = row.options;
    args.push_back(obj);
    run_result r = strip(args);
    // ASSERT ends the whole test here, as the listings of a file from a failed run would say
    // nothing about the row.
    ASSERT_EQ(r.status, 0) << joined(row.options) << r.err;
    check_row(row, obj, joined(row.options));
  }
}

TEST(StripLevels, OnlySectionCopiesJustThoseSections) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386, {"-gdwarf-4"});
  std::string out = dir.file("only.obj");
  // -j takes patterns, so ".te*" selects .text. .data and .bss are copied as well because the
  // relocations of .text need the symbols in them.
  ASSERT_EQ(tranbeck({"-j", ".te*", "-j", ".data", "-j", ".bss", obj, out}).status, 0);
  std::vector<std::string> sections = section_names(out);
  // Comparing the joined list checks the order as well, and that no fourth section came along.
  EXPECT_EQ(joined(sections), ".text .data .bss ");

  // .text's relocations name _counter, whose .bss is not copied.
  run_result lost = tranbeck({"-j", ".text", obj, out});
  EXPECT_EQ(lost.status, 1);
  EXPECT_EQ(lost.err, tranbeck_prog + ": " + obj +
                          "[.text]: relocation against `_counter', which is not copied\n");
  // Formats without relocations do not care.
  EXPECT_EQ(tranbeck({"-j", ".text", "-O", "srec", obj, dir.file("out.srec")}).status, 0);

  // Removing every section is no error: the result is a readable object with an empty section
  // list.
  run_result all_gone = tranbeck({"-R", "*", obj, out});
  ASSERT_EQ(all_gone.status, 0);
  EXPECT_TRUE(section_names(out).empty());

  // ".te*" and ".text" are different words but select the same section, so the conflict has to be
  // found on the section's name, not by comparing the options.
  run_result both = tranbeck({"-R", ".te*", "-j", ".text", obj, out});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err,
            tranbeck_prog + ": error: section .text matches both remove and copy options\n");
}

// A refused strip must leave no trace: the input keeps its bytes and the directory gains no file.
TEST(StripLevels, SymbolNamedInARelocationIsNotStripped) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  std::string before = testsupport::read_file(obj);
  run_result r = strip({"--strip-unneeded", "-N", "_helper", obj});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            strip_prog + ": not stripping symbol `_helper' because it is named in a relocation\n");
  EXPECT_EQ(testsupport::read_file(obj), before);
  // A temporary output left behind by the failed run would show up in this list. The names are
  // sorted because the directory iterator gives them in no fixed order.
  std::vector<std::string> leftovers;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    leftovers.push_back(entry.path().filename().string());
  std::sort(leftovers.begin(), leftovers.end());
  EXPECT_EQ(joined(leftovers), "loc.c loc.obj ");
}

TEST(StripLevels, KeepListKeepsOnlyItsRelocations) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  // Keeping one symbol keeps the relocations that name it. Those naming a dropped symbol have to
  // go with it, as their symbol index would point at nothing.
  ASSERT_EQ(strip({"-K", "_counter", obj}).status, 0);
  std::string relocs = listing({"-r", "-h"}, obj);
  EXPECT_TRUE(contains(relocs, "dir32             _counter"));
  EXPECT_FALSE(contains(relocs, "_helper"));
  // .data's only relocation named _helper: the section is left without RELOC.
  EXPECT_TRUE(contains(relocs, "CONTENTS, ALLOC, LOAD, DATA\n"));
}

// The input is ELF and the output pe-i386, so the listings show what survived both the level and
// the change of format. ELF names carry no leading underscore here, unlike those of the COFF rows.
TEST(StripLevels, ElfObjectsReadBackThroughCoff) {
  const level_row rows[] = {
      {{"-g"},
       {"next", "counter", "helper"},
       {},
       {".text", ".eh_frame"},
       {".debug_info", ".debug_line", ".debug_str"}},
      // ELF relocations name a static function through its section symbol.
      {{"-x"}, {"next", "counter"}, {"helper"}, {}, {".debug_info"}},
      {{"-g", "-N", "fp"}, {"next", "counter"}, {"fp"}, {}, {".debug_info"}},
      {{"-K", "next"}, {"next"}, {"counter", "fp", "helper"}, {}, {}},
      {{"-R", ".comment", "-R", ".eh_frame"}, {}, {}, {".text"}, {".comment", ".eh_frame"}},
  };
  for (const level_row &row : rows) {
    scratch_dir dir;
    std::string obj = loc_object(dir, target::elf_i386, {"-gdwarf-4", "-fno-pic"});
    std::string out = dir.file("out.obj");
    std::vector<std::string> args = row.options;
    // The output options and the input come after the row's own options. The same insert serves
    // every row, since -o sends the result to a separate file.
    args.insert(args.end(), {"-O", "pe-i386", "-o", out, obj});
    run_result r = strip(args);
    ASSERT_EQ(r.status, 0) << joined(row.options) << r.err;
    check_row(row, out, joined(row.options));
  }
}

TEST(StripLevels, StripDwoDropsOnlyTheDwoSections) {
  scratch_dir dir;
  std::string obj =
      loc_object(dir, target::elf_i386, {"-gdwarf-4", "-gsplit-dwarf=single", "-fno-pic"});
  // Without .dwo sections in the input, the checks that they are gone would pass whatever strip
  // did.
  ASSERT_TRUE(has(section_names(obj), ".debug_info.dwo"));
  std::string out = dir.file("out.obj");
  ASSERT_EQ(strip({"--strip-dwo", "-O", "pe-i386", "-o", out, obj}).status, 0);
  std::vector<std::string> sections = section_names(out);
  EXPECT_FALSE(has(sections, ".debug_info.dwo"));
  EXPECT_FALSE(has(sections, ".debug_str.dwo"));
  EXPECT_TRUE(has(sections, ".debug_info"));
  EXPECT_TRUE(has(sections, ".debug_line"));

  // The reverse selection on the same input: the copy replaces the earlier out.obj, and a section
  // in it without the .dwo ending is a failure.
  ASSERT_EQ(tranbeck({"--extract-dwo", "-O", "pe-i386", obj, out}).status, 0);
  for (const std::string &name : section_names(out)) EXPECT_TRUE(name.ends_with(".dwo")) << name;
}

// Both .text and .note.x are allocated, but only the note keeps its bytes. The assembly is written
// by hand so that sizes and contents are known exactly.
TEST(StripLevels, OnlyKeepDebugEmptiesAllocatedSectionsButNotNotes) {
  scratch_dir dir;
  std::string obj =
      testsupport::compile(dir, target::elf_i386, "note.s",
                           ".section .note.x,\"a\",@note\n.long 4,4,1\n.ascii \"abc\\0\"\n.long 7\n"
                           ".text\n.globl f\nf: ret\n",
                           {"-gdwarf-4"});
  std::string out = dir.file("out.obj");
  ASSERT_EQ(strip({"--only-keep-debug", "-O", "pe-i386", "-o", out, obj}).status, 0);
  std::string sections = listing({"-h"}, out);
  // "ret" is one byte, and .text still reports that size although its contents are dropped.
  EXPECT_TRUE(contains(sections, ".text         00000001  00000000  00000000  00000000"))
      << sections;
  // Three longs, the four bytes of "abc\0" and one more long make 12 + 4 + 4 = 20 bytes, 0x14.
  EXPECT_TRUE(contains(sections, ".note.x       00000014")) << sections;
  std::string note = listing({"-s", "-j", ".note.x"}, out);
  // The first 16 bytes as stored: 4, 4 and 1 with the low byte first, then "abc" and its zero.
  // Finding them shows that the contents were copied, not just the size.
  EXPECT_TRUE(contains(note, "04000000 04000000 01000000 61626300")) << note;
  EXPECT_TRUE(has(section_names(out), ".debug_info"));
}

}  // namespace
