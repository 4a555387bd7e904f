// The reading driver, with a stabs reader that records what it is given.
#include <gtest/gtest.h>

#include <cstring>

#include "quarrix/debug_read/debug_read.h"
#include "tests/debug_info/read_fixture.h"

namespace {

using namespace read_fixture;
using testsupport::scratch_dir;

// Kept at file scope because the reader's callbacks are plain function pointers and can't capture
// anything. An empty reject refuses nothing.
struct recorded {
  std::vector<std::string> log;
  std::string reject;  // an entry with this string is refused
} record;

// The callbacks start a reader, take one entry and finish. The start logs whether the stabs came
// from sections or from the symbol table, and returns a non-null pointer as the reader's state.
const debug_stabs_reader_ops recording_reader = {
    [](debug_info_handle *, zob *, bool in_sections, zob_symbol **, long) -> void * {
      record.log.push_back(std::string("begin ") + (in_sections ? "sections" : "symbols"));
      return &record;
    },
    [](debug_info_handle *, void *, int type, int desc, uint64_t value, const char *s) {
      // Numbers are logged in decimal, so type 0x80 shows up as 128. Logging comes before the
      // decision, which leaves a refused entry visible in the log.
      record.log.push_back(std::to_string(type) + " " + std::to_string(desc) + " " +
                           std::to_string(value) + " " + s);
      return record.reject.empty() || record.reject != s;
    },
    [](debug_info_handle *, void *) {
      record.log.push_back("finish");
      return true;
    },
};

class DebugReadDriver : public testing::Test {
 protected:
  void SetUp() override {
    // The record outlives each test, so the log and the refused string have to be cleared.
    record = recorded{};
    debug_stabs_reader = &recording_reader;
  }
  // The reader pointer is global; restoring it keeps later tests in the same program from using
  // the recording one.
  void TearDown() override { debug_stabs_reader = &stabs_reader_ops; }

  // Reads the object; stderr lands in err.
  debug_info_handle *read(const std::string &path, bool quiet = true) {
    opened_object o(path);
    // Capturing starts after the object is open, so err holds just what the read itself writes.
    // The object goes out of scope on return, and callers only compare the handle with null.
    testing::internal::CaptureStderr();
    debug_info_handle *info = debug_read_file_info(o.file, o.symbols.data(), o.count(), quiet);
    err = testing::internal::GetCapturedStderr();
    return info;
  }

  scratch_dir dir;
  std::string err;
};

TEST_F(DebugReadDriver, CorruptStringIndexIsSkipped) {
  // The fifth value of an entry sets its string index directly. Here 0x100 lies beyond the short
  // string table, so the third entry is reported and left out, while z after it still arrives and
  // the read succeeds.
  std::string path = assemble(dir, "a.o",
                              stabs_assembly({{"x", 0x80, 0, 1},
                                              {"y", 0x80, 0, 2},
                                              {"", 0x80, 0, 3, 0x100},
                                              {"z", 0x80, 0, 4}}));
  EXPECT_NE(read(path), nullptr);
  EXPECT_EQ(err, path + ": .stab: stab entry 3 is corrupt, strx = 0x100, type = 128\n");
  EXPECT_EQ(record.log, (std::vector<std::string>{"begin sections", "128 0 1 x", "128 0 2 y",
                                                  "128 0 4 z", "finish"}));
}

TEST_F(DebugReadDriver, ContinuedStringsAreJoined) {
  // A trailing backslash joins the next string: "a\" and "b" arrive as "ab" with type, desc and
  // value 0x80, 5 and 1 of the first entry, and those of the second are dropped. The last entry
  // has nothing to join and keeps its backslash.
  std::string path = assemble(dir, "a.o",
                              stabs_assembly({{"a\\", 0x80, 5, 1},
                                              {"b", 0x24, 6, 2},
                                              {"c", 0x80, 0, 3},
                                              {"last\\", 0x80, 0, 4}}));
  EXPECT_NE(read(path), nullptr);
  EXPECT_EQ(record.log, (std::vector<std::string>{"begin sections", "128 5 1 ab", "128 0 3 c",
                                                  "128 0 4 last\\", "finish"}));
}

TEST_F(DebugReadDriver, ContinuationWithACorruptIndexIsReported) {
  std::string path =
      assemble(dir, "a.o", stabs_assembly({{"a\\", 0x80, 0, 1}, {"", 0x80, 0, 2, 0x7fffffff}}));
  // The first string is delivered with its backslash because its continuation can't be read. The
  // bad entry is reported once and isn't delivered on its own.
  EXPECT_NE(read(path), nullptr);
  EXPECT_EQ(err, path + ": .stab: stab entry 2 is corrupt, strx = 0x7fffffff, type = 128\n");
  EXPECT_EQ(record.log, (std::vector<std::string>{"begin sections", "128 0 1 a\\", "finish"}));
}

TEST_F(DebugReadDriver, TrailingBytesAndZeroHeaders) {
  // A header of value 0 leaves the next block where the current one is;
  // three stray bytes after the last entry are no entry.
  std::string text =
      ".section .stab,\"\",@progbits\n"
      "  .long 0\n  .byte 0, 0\n  .short 0\n  .long 0\n"
      "  .long 0\n  .byte 0, 0\n  .short 1\n  .long 3\n"
      "  .long 1\n  .byte 0x80, 0\n  .short 0\n  .long 2\n"
      "  .byte 1, 2, 3\n"
      ".section .stabstr,\"\",@progbits\n  .byte 0, 0x78, 0\n";
  // Entries are 12 bytes long. The first header has value 0, so the second block still starts at
  // string offset 0, and index 1 finds the "x" (0x78) after the leading zero byte. Neither header
  // reaches the reader.
  EXPECT_NE(read(assemble(dir, "a.o", text)), nullptr);
  EXPECT_EQ(err, "");
  EXPECT_EQ(record.log, (std::vector<std::string>{"begin sections", "128 0 2 x", "finish"}));
}

TEST_F(DebugReadDriver, PairsShareOneReader) {
  std::string text = stabs_assembly({{"first", 0x80, 0, 1}}) +
                     stabs_assembly({{"second", 0x80, 0, 2}}, false, "\"$RYL_SYMBOLS$\"",
                                    "\"$RYL_STRINGS$\"") +
                     ".section LC_SYMTAB.stabs,\"\",@progbits\n  .long 1, 2, 3\n";
  // Both pairs of entry and string sections feed one reader, hence a single begin and a single
  // finish. The third section has no strings to go with it and adds nothing.
  EXPECT_NE(read(assemble(dir, "a.o", text)), nullptr);
  EXPECT_EQ(record.log, (std::vector<std::string>{"begin sections", "128 0 1 first",
                                                  "128 0 2 second", "finish"}));
}

TEST_F(DebugReadDriver, RejectedEntryShowsTheRing) {
  std::vector<stab> entries;
  // Twenty good entries overfill the ring, which holds 16. Their value 16 is printed as
  // hexadecimal 10, padded to 16 digits.
  for (int i = 0; i < 20; i++) entries.push_back({"s" + std::to_string(i), 0x80, 1, 16});
  entries.push_back({"bad", 0x44, 3, 0xabc});
  entries.push_back({"after", 0x80, 0, 0});
  record.reject = "bad";
  // A refusal ends the whole read with null instead of skipping the entry.
  EXPECT_EQ(read(assemble(dir, "a.o", stabs_assembly(entries))), nullptr);
  std::string expected = "Last stabs entries before error:\nn_type n_desc n_value  string\n";
  // With the refused one, 21 entries were saved and the newest 16 remain: s5 to s19, then "bad".
  // The oldest is printed first.
  for (int i = 5; i < 20; i++)
    expected += "LSYM   1      0000000000000010 s" + std::to_string(i) + "\n";
  expected += "SLINE  3      0000000000000abc bad\n";
  EXPECT_EQ(err, expected);
  // Type 0x44 is 68 and 0xabc is 2748. As this is the last log line, neither "after" nor the
  // finish call was reached.
  EXPECT_EQ(record.log.back(), "68 3 2748 bad");
}

TEST(SavedStabs, PrintsHeaderSymbolsAndUnnamedCodes) {
  // The ring is shared by the whole program, so it is emptied first to drop entries from earlier
  // reads, and again at the end.
  saved_stabs_clear();
  // Type 0 prints as HdrSym and its string is left out.
  saved_stabs_push(0, 2, 0x40, "hidden");
  // A type without a known name prints as its number, and desc is shown as signed.
  saved_stabs_push(7, -1, 1, "seven");
  testing::internal::CaptureStderr();
  saved_stabs_print();
  std::string err = testing::internal::GetCapturedStderr();
  saved_stabs_clear();
  EXPECT_EQ(err,
            "Last stabs entries before error:\nn_type n_desc n_value  string\n"
            "HdrSym 2      0000000000000040\n7      -1     0000000000000001 seven\n");
}

TEST_F(DebugReadDriver, NothingFoundIsReportedUnlessQuiet) {
  // The object has DWARF information but no stabs, so this driver has nothing to read.
  std::string path = testsupport::compile(dir, testsupport::target::elf_i386, "d.c",
                                          "int d(void) { return 1; }\n", {"-gdwarf-4"});
  EXPECT_EQ(read(path, true), nullptr);
  EXPECT_EQ(err, "");
  EXPECT_EQ(read(path, false), nullptr);
  EXPECT_NE(err.find(": " + path + ": no recognized debugging information\n"), std::string::npos)
      << err;
  // Finding nothing means that the reader isn't even started: there is no begin entry.
  EXPECT_TRUE(record.log.empty());
}

TEST_F(DebugReadDriver, CoffWithoutSymbolsFindsNothing) {
  ostrel_inputs::coff_object o;
  // One section of four bytes and no symbols at all, so the search has to cope with an empty
  // symbol table.
  o.sections.push_back({".text", 0x60000020, std::string(4, '\x90')});
  EXPECT_EQ(read(dir.write("e.obj", o.bytes()), false), nullptr);
  EXPECT_NE(err.find("e.obj: no recognized debugging information"), std::string::npos) << err;
}

// Symbol-table stabs: no target of ours has the a.out flavour, so a copy
// of one with that flavour stands in, with a summary hook of its own.
void stab_summary(zob *, zob_symbol *symbol, zob_symbol_listing *info) {
  *info = zob_symbol_listing{};
  info->value = symbol->value;
  // The '-' marks a symbol as a stab; any other letter makes the driver pass over it. The negative
  // desc checks that the sign survives.
  info->type = (symbol->flags & SYM_DEBUGGING) ? '-' : 'T';
  info->name = symbol->name;
  info->stab_type = 0x80;
  info->stab_desc = -2;
}

TEST_F(DebugReadDriver, SymbolTableStabsOfTheAoutFlavour) {
  std::string path = testsupport::compile(dir, testsupport::target::elf_i386, "d.c",
                                          "int d(void) { return 1; }\n");
  opened_object o(path);
  // The target is copied because the original is constant and may serve other open files; just the
  // flavour and the summary hook differ.
  zob_target aout = *o.file->target;
  aout.flavour = zob_flavour_aout;
  aout.symbol_info = stab_summary;
  const zob_target *real = o.file->target;
  o.file->target = &aout;
  // "plain" isn't a stab and is passed over. "x:1\" takes its continuation from the next symbol
  // even though that one lacks the debugging flag, giving "x:1=2" with the first symbol's value 7.
  zob_symbol fake[4] = {{o.file, "plain", 0, 0, nullptr, {}},
                        {o.file, "x:1\\", 7, SYM_DEBUGGING, nullptr, {}},
                        {o.file, "=2", 0, 0, nullptr, {}},
                        {o.file, "y:3", 9, SYM_DEBUGGING, nullptr, {}}};
  zob_symbol *symbols[5] = {&fake[0], &fake[1], &fake[2], &fake[3], nullptr};
  debug_info_handle *info = debug_read_file_info(o.file, symbols, 4, true);
  // The copy is destroyed before o, so the real target must be back in place by then.
  o.file->target = real;
  EXPECT_NE(info, nullptr);
  EXPECT_EQ(record.log, (std::vector<std::string>{"begin symbols", "128 -2 7 x:1=2",
                                                  "128 -2 9 y:3", "finish"}));
}

}  // namespace

namespace {

// IEEE-695: a copy of an ELF target with that flavour.  Its ".debug"
// section goes to the IEEE-695 reader (not built yet, so the read fails
// quietly); without one the driver finds nothing.
TEST_F(DebugReadDriver, IeeeFlavourReadsTheDebugSection) {
  std::string with = assemble(dir, "i.o", ".section .debug,\"\",@progbits\n  .byte 0xe0, 0\n");
  std::string without = assemble(dir, "j.o", ".data\n  .long 1\n");
  for (const std::string &path : {with, without}) {
    opened_object o(path);
    zob_target ieee = *o.file->target;
    ieee.flavour = zob_flavour_ieee;
    const zob_target *real = o.file->target;
    o.file->target = &ieee;
    testing::internal::CaptureStderr();
    // Both objects give null, so only the message tells a failed reader from a search that found
    // nothing.
    EXPECT_EQ(debug_read_file_info(o.file, o.symbols.data(), o.count(), false), nullptr);
    std::string message = testing::internal::GetCapturedStderr();
    o.file->target = real;
    // Compares two truth values: the message must appear for the object without the section and be
    // absent for the other.
    EXPECT_EQ(message.find("no recognized debugging information") != std::string::npos,
              path == without)
        << message;
  }
}

}  // namespace
