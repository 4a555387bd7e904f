// Symbol tables with their version suffixes, the dynamic symbols listed
// through the hash tables, the bucket histograms and hash chains that loop.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "elf_view.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/hdrscope/reading.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::elf_view;
using hdrscope_test::read_view;
using hdrscope_test::shared_inputs;
using hdrscope_test::text;
using hdrscope_test::view_section;
using hdrscope_test::view_symbol;
using testsupport::run_program;
using testsupport::scratch_dir;
using ull = unsigned long long;

// Stderr lines begin with this path, so the expected warnings and errors start from it.
const std::string prog = testsupport::program("hdrscope");

// Covers the types 0 to 6. Anything else gives "?", which makes the table comparison fail visibly
// instead of reading past the array.
std::string type_text(unsigned type) {
  static const char *names[] = {"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE", "COMMON", "TLS"};
  return type < 7 ? names[type] : "?";
}

std::string binding_text(unsigned binding) {
  static const char *names[] = {"LOCAL", "GLOBAL", "WEAK"};
  return binding < 3 ? names[binding] : "?";
}

// Visibility is kept in the low two bits of the field. The mask drops the rest, so the index stays
// within the four names.
std::string visibility_text(unsigned visibility) {
  static const char *names[] = {"DEFAULT", "INTERNAL", "HIDDEN", "PROTECTED"};
  return names[visibility & 3];
}

// These are the 16-bit values stored in the file, so ABS is 0xfff1 here. The in-process test at
// the end passes the 32-bit form, 0xfffffff1, to the program's own function.
std::string index_text(unsigned index) {
  if (index == 0) return "UND";
  if (index == 0xfff1) return "ABS";
  if (index == 0xfff2) return "COM";
  return text("%3u", index);
}

std::string value_text(const elf_view &v, std::uint64_t value) {
  return v.is64 ? text("%016llx", static_cast<ull>(value)) : text("%8.8llx", static_cast<ull>(value));
}

// Sizes up to 99999 fit the five decimal columns. From 100000 on they are shown in hex without
// padding, so that value gives 0x186a0.
std::string size_text(std::uint64_t size) {
  return size <= 99999 ? text("%5llu", static_cast<ull>(size)) : text("0x%llx", static_cast<ull>(size));
}

// One byte carries both type and binding: 0x12 splits into type 2, FUNC, and binding 1, GLOBAL.
std::string class_text(const view_symbol &s) {
  return text(" %-7s %-6s %-7s", type_text(s.info & 0xf).c_str(), binding_text(s.info >> 4).c_str(),
              visibility_text(s.other).c_str());
}

// The version suffix of dynamic symbol i, from the version sections.
std::string version_suffix(const elf_view &v, std::size_t i, const view_symbol &s) {
  // The version table runs parallel to the dynamic symbols with one 2-byte entry each, so symbol i
  // is read at 2 * i. Files without that table have no suffixes at all.
  const view_section *versym = v.section(hdrscope_test::sht_version_symbols);
  if (versym == nullptr) return "";
  const view_section &dynstr = *v.section(".dynstr");
  std::uint64_t index = v.number(versym->offset + 2 * i, 2);
  // 0 marks a local symbol and 1 an unversioned global one, and neither gets a suffix.
  if (index < 2) return "";
  // An undefined symbol gets its version from what the file needs of other libraries, a defined
  // one from the versions the file itself defines.
  if (s.shndx == 0) {
    const view_section *need = v.section(hdrscope_test::sht_version_needs);
    for (std::uint64_t o = need->offset;; ) {
      // Two nested lists. Each needed library has its own list of versions, reached through the
      // offset at o + 8. Links are relative to the record that holds them, and a link of 0 ends
      // its list.
      for (std::uint64_t a = o + v.number(o + 8, 4);; a += v.number(a + 12, 4)) {
        if (v.number(a + 6, 2) == index) {
          // A needed version is followed by its index, as in "@V2 (2)". That index is the file's
          // own numbering, not the library's.
          return "@" + v.string_at(dynstr, v.number(a + 8, 4)) + text(" (%llu)", static_cast<ull>(index));
        }
        if (v.number(a + 12, 4) == 0) break;
      }
      if (v.number(o + 12, 4) == 0) break;
      o += v.number(o + 12, 4);
    }
    return "?";
  }
  const view_section *def = v.section(hdrscope_test::sht_version_defs);
  for (std::uint64_t o = def->offset;; o += v.number(o + 16, 4)) {
    // The top bit of the entry only marks a hidden version, so it is removed before the index is
    // compared.
    if (v.number(o + 4, 2) == (index & 0x7fff)) {
      std::uint64_t name = v.number(o + v.number(o + 12, 4), 4);
      // A version also has a symbol of the same name, and that one is listed without a suffix.
      // Equal name offsets are enough to tell, as both names come from .dynstr.
      if (name == s.name_offset) return "";
      // "@@" marks the default version, "@" a hidden one: with the entry 2 a symbol reads
      // lib_get@@V1, with 0x8002 lib_get@V1.
      return ((index & 0x8000) ? "@" : "@@") + v.string_at(dynstr, name);
    }
    if (v.number(o + 16, 4) == 0) return "?";
  }
}

// Rebuilds one symbol table as -s prints it. The named section must exist, because the lookup
// result is dereferenced at once; callers test for .dynsym first.
std::string expected_table(const elf_view &v, const std::string &name) {
  const view_section &table = *v.section(name);
  auto symbols = v.symbols(table);
  std::string out = text("\nSymbol table '%s' contains %zu entries:\n", name.c_str(), symbols.size());
  out += v.is64 ? "   Num:    Value          Size Type    Bind   Vis      Ndx Name\n"
                : "   Num:    Value  Size Type    Bind   Vis      Ndx Name\n";
  for (std::size_t i = 0; i < symbols.size(); i++) {
    const view_symbol &s = symbols[i];
    out += text("%6d: ", static_cast<int>(i)) + value_text(v, s.value) + " " + size_text(s.size) + class_text(s);
    // The name alone is cut to 25 characters. The suffix is added afterwards and is not shortened
    // with it.
    out += text(" %4s ", index_text(s.shndx).c_str()) + s.name.substr(0, 25);
    if (table.type == 11) out += version_suffix(v, i, s);
    out += "\n";
  }
  return out;
}

TEST(SymbolTables, ListingsWithVersionSuffixes) {
  const auto &in = shared_inputs();
  for (const std::string &file : {in.lib_both, in.lib32, in.exe, in.exe32, in.object64, in.object32}) {
    elf_view v = read_view(file);
    auto r = run_program("hdrscope", {"-s", file});
    EXPECT_EQ(r.status, 0) << file;
    EXPECT_EQ(r.err, "") << file;
    std::string expected;
    // The dynamic symbols are expected ahead of .symtab, and a relocatable object has only the
    // latter.
    if (v.section(".dynsym") != nullptr) expected += expected_table(v, ".dynsym");
    expected += expected_table(v, ".symtab");
    EXPECT_EQ(r.out, expected) << file;

    // --dyn-syms alone lists only the dynamic symbols.
    r = run_program("hdrscope", {"--dyn-syms", file});
    EXPECT_EQ(r.out, v.section(".dynsym") != nullptr ? expected_table(v, ".dynsym") : "") << file;
  }
  // The suffixes themselves, for definitions and for needs.
  auto r = run_program("hdrscope", {"--dyn-syms", in.lib_both});
  EXPECT_NE(r.out.find(" lib_put@@V2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" lib_get@@V1\n"), std::string::npos) << r.out;
  r = run_program("hdrscope", {"--dyn-syms", in.exe});
  // Here the numbers are fixed by hand: the program numbers V2 as 2 and V1 as 3, although the
  // library defines V1 with the lower index.
  EXPECT_NE(r.out.find(" UND lib_put@V2 (2)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" UND lib_get@V1 (3)\n"), std::string::npos) << r.out;
}

TEST(SymbolTables, HiddenVersionAndCorruptNames) {
  const auto &in = shared_inputs();
  elf_view v = read_view(in.lib_both);
  const view_section &versym = *v.section(hdrscope_test::sht_version_symbols);
  auto symbols = v.symbols(*v.section(".dynsym"));
  // Symbol 0 is the null entry, so 0 can stand for "not found" in the check below.
  std::size_t get = 0;
  for (std::size_t i = 0; i < symbols.size(); i++) {
    if (symbols[i].name == "lib_get") get = i;
  }
  ASSERT_NE(get, 0u);
  std::string bytes = v.bytes;
  // 0x8002 is version 2 with the hidden bit set, which should turn lib_get@@V1 into lib_get@V1.
  hdrscope_test::patch(bytes, v, versym.offset + 2 * get, 0x8002, 2);
  // The symbol table's string table out of range: every name is corrupt.
  int symtab = v.section_index(".symtab");
  // Only the link of .symtab is broken. The dynamic symbols use .dynstr and keep their names, so
  // both effects can be checked in one run.
  hdrscope_test::patch(bytes, v, hdrscope_test::section_header_offset(v, symtab) + 40, 999, 4);
  scratch_dir dir;
  auto r = run_program("hdrscope", {"-s", dir.write("hidden.so", bytes)});
  EXPECT_NE(r.out.find(" lib_get@V1\n"), std::string::npos) << r.out;
  // Only the part from .symtab on is searched, so the count covers that table alone. It includes
  // the null symbol, whose name is reported as corrupt too.
  std::string symtab_part = r.out.substr(r.out.find("Symbol table '.symtab'"));
  std::size_t corrupt = 0;
  for (std::size_t at = 0; (at = symtab_part.find("<corrupt>\n", at)) != std::string::npos; at++) corrupt++;
  EXPECT_EQ(corrupt, v.symbols(v.sections[symtab]).size()) << symtab_part;
}

// A bucket holds the index of its first symbol, and chains[i] holds the symbol that follows symbol
// i. 0 means an empty bucket or the end of a chain.
struct classic_hash {
  std::vector<std::uint64_t> buckets, chains;
};

// The section is a row of 4-byte words: the number of buckets, the number of chain entries, the
// buckets, then the chains. Without the section both vectors stay empty, which expected_histograms
// takes as "no table".
classic_hash read_classic(const elf_view &v) {
  classic_hash h;
  const view_section *s = v.section(".hash");
  if (s == nullptr) return h;
  std::uint64_t nb = v.number(s->offset, 4), nc = v.number(s->offset + 4, 4);
  for (std::uint64_t i = 0; i < nb; i++) h.buckets.push_back(v.number(s->offset + 8 + 4 * i, 4));
  for (std::uint64_t i = 0; i < nc; i++) h.chains.push_back(v.number(s->offset + 8 + 4 * nb + 4 * i, 4));
  return h;
}

// Here a chain is a run of neighbouring symbols. The chains vector has one word for each symbol
// from `first` on, and a word with its low bit set ends the run.
struct second_hash {
  std::vector<std::uint64_t> buckets, chains;
  std::uint64_t first = 0;
};

second_hash read_second(const elf_view &v) {
  second_hash h;
  const view_section *s = v.section(hdrscope_test::sht_second_hash);
  if (s == nullptr) return h;
  std::uint64_t nb = v.number(s->offset, 4), filter = v.number(s->offset + 8, 4);
  h.first = v.number(s->offset + 4, 4);
  // Four header words come first, then the filter, whose words are 8 bytes wide in 64-bit files
  // and 4 in 32-bit ones. With 2 filter words in a 64-bit file the buckets start at 16 + 16 = 32.
  std::uint64_t at = s->offset + 16 + filter * (v.is64 ? 8 : 4);
  for (std::uint64_t i = 0; i < nb; i++) h.buckets.push_back(v.number(at + 4 * i, 4));
  // The table does not store its chain count, so the chains are taken to run to the end of the
  // section.
  for (std::uint64_t p = at + 4 * nb; p < s->offset + s->size; p += 4) h.chains.push_back(v.number(p, 4));
  return h;
}

// Unlike the -s table, a row starts with the symbol and bucket numbers, and %3.3s cuts the section
// index text to three characters. The listing without section headers relies on that cut.
std::string image_row(const elf_view &v, const std::vector<view_symbol> &symbols, std::uint64_t index,
                      std::uint64_t bucket) {
  const view_symbol &s = symbols.at(index);
  return text("%5llu %3llu: ", static_cast<ull>(index), static_cast<ull>(bucket)) + value_text(v, s.value) + " " +
         size_text(s.size) + class_text(s) + text(" %3.3s ", index_text(s.shndx).c_str()) + s.name.substr(0, 25) +
         "\n";
}

// Takes the chain length of each bucket; the list must not be empty, since its size is a divisor.
// For lengths 0, 1 and 3 each of those lengths counts one bucket, 33.3%. Coverage is the share of
// symbols reached so far: 1 of 4, 25.0%, at length 1, the same at 2, and 100.0% at 3.
std::string histogram(const std::vector<std::uint64_t> &lengths) {
  std::uint64_t longest = 0, total = 0;
  for (std::uint64_t l : lengths) {
    longest = std::max(longest, l);
    total += l;
  }
  std::vector<std::uint64_t> counts(longest + 1);
  for (std::uint64_t l : lengths) counts[l]++;
  double n = static_cast<double>(lengths.size());
  // Empty buckets hold no symbols, so their row has no coverage column. If all buckets are empty
  // the loop below does not run, and the zero total is never a divisor.
  std::string out = text("      0  %-10llu (%5.1f%%)\n", static_cast<ull>(counts[0]), counts[0] * 100.0 / n);
  std::uint64_t covered = 0;
  for (std::uint64_t l = 1; l <= longest; l++) {
    covered += counts[l] * l;
    out += text("%7llu  %-10llu (%5.1f%%)    %5.1f%%\n", static_cast<ull>(l), static_cast<ull>(counts[l]),
                counts[l] * 100.0 / n, covered * 100.0 / total);
  }
  return out;
}

std::string expected_histograms(const elf_view &v) {
  std::string out;
  classic_hash c = read_classic(v);
  if (!c.buckets.empty()) {
    out += text("\nHistogram for bucket list length (total of %zu buckets):\n", c.buckets.size());
    out += " Length  Number     % of total  Coverage\n";
    std::vector<std::uint64_t> lengths;
    for (std::uint64_t b : c.buckets) {
      std::uint64_t l = 0;
      // Follows the chain from symbol to symbol until 0. A chain that loops would never end here,
      // so this is used on intact files only.
      for (std::uint64_t si = b; si != 0; si = c.chains.at(si)) l++;
      lengths.push_back(l);
    }
    out += histogram(lengths);
  }
  second_hash g = read_second(v);
  if (!g.buckets.empty()) {
    out += text("\nHistogram for `.wox.hash' bucket list length (total of %zu buckets):\n", g.buckets.size());
    out += " Length  Number     % of total  Coverage\n";
    std::vector<std::uint64_t> lengths;
    for (std::uint64_t b : g.buckets) {
      std::uint64_t l = 0;
      if (b != 0) {
        // Chain words are counted from the first covered symbol, so a bucket that starts at symbol
        // 7 with first = 5 begins at word 2. The word with the low bit set still belongs to the
        // run and is counted before the break.
        for (std::uint64_t k = b - g.first;; k++) {
          l++;
          if (g.chains.at(k) & 1) break;
        }
      }
      lengths.push_back(l);
    }
    out += histogram(lengths);
  }
  return out;
}

TEST(SymbolTables, ImageListingThroughBothHashTables) {
  const auto &in = shared_inputs();
  for (const std::string &file : {in.lib_both, in.lib_sysv, in.lib_default, in.exe, in.lib32}) {
    elf_view v = read_view(file);
    auto symbols = v.symbols(*v.section(".dynsym"));
    const char *heading = v.is64 ? "  Num Buc:    Value          Size   Type   Bind Vis      Ndx Name\n"
                                 : "  Num Buc:    Value  Size   Type   Bind Vis      Ndx Name\n";
    std::string expected;
    classic_hash c = read_classic(v);
    // The heading depends on the section being there, not on whether its buckets hold anything.
    if (v.section(".hash") != nullptr) {
      expected += std::string("\nSymbol table for image:\n") + heading;
      for (std::size_t n = 0; n < c.buckets.size(); n++) {
        for (std::uint64_t si = c.buckets[n]; si != 0; si = c.chains.at(si)) expected += image_row(v, symbols, si, n);
      }
    }
    second_hash g = read_second(v);
    if (v.section(hdrscope_test::sht_second_hash) != nullptr) {
      expected += std::string("\nSymbol table of `.wox.hash' for image:\n") + heading;
      for (std::size_t n = 0; n < g.buckets.size(); n++) {
        if (g.buckets[n] == 0) continue;
        // Neighbouring symbols share a bucket in this table, so the walk just adds 1, where the
        // classic one jumps through chains.
        for (std::uint64_t si = g.buckets[n];; si++) {
          expected += image_row(v, symbols, si, n);
          if (g.chains.at(si - g.first) & 1) break;
        }
      }
    }
    auto r = run_program("hdrscope", {"-D", "-s", file});
    EXPECT_EQ(r.status, 0) << file;
    EXPECT_EQ(r.err, "") << file;
    EXPECT_EQ(r.out, expected) << file;
  }
}

TEST(SymbolTables, BucketHistogramsOfEachHashStyle) {
  const auto &in = shared_inputs();
  for (const std::string &file : {in.lib_both, in.lib_sysv, in.lib_default, in.exe, in.lib32, in.exe32}) {
    elf_view v = read_view(file);
    auto r = run_program("hdrscope", {"-I", file});
    EXPECT_EQ(r.status, 0) << file;
    EXPECT_EQ(r.err, "") << file;
    EXPECT_EQ(r.out, expected_histograms(v)) << file;
  }
  // Three symbols in one bucket of the second table.
  auto r = run_program("hdrscope", {"-I", in.lib_both});
  // One bucket with all three symbols is 100% of the buckets and 100% of the symbols.
  EXPECT_NE(r.out.find("      3  1          (100.0%)    100.0%\n"), std::string::npos) << r.out;
}

TEST(SymbolTables, WithoutSectionHeadersTheHashTablesStillList) {
  const auto &in = shared_inputs();
  elf_view v = read_view(in.lib_both);
  std::string bytes = v.bytes;
  // Clears the offset of the section headers, their count and the index of the name table. The
  // program headers stay, and with no sections left the hash tables must be found through them.
  hdrscope_test::patch(bytes, v, 40, 0, 8);
  hdrscope_test::patch(bytes, v, 60, 0, 2);
  hdrscope_test::patch(bytes, v, 62, 0, 2);
  scratch_dir dir;
  std::string file = dir.write("nosections.so", bytes);
  // The listing of the intact library serves as the model, since only the section index column
  // should change.
  auto with = run_program("hdrscope", {"-D", "-s", in.lib_both});
  auto r = run_program("hdrscope", {"-D", "-s", file});
  EXPECT_EQ(r.err, "");
  // Every section index is then out of range.
  std::string expected = with.out;
  // The symbols listed lie in section 9. An index out of range reads "bad section index[...]", cut
  // to "bad" by the three-character column. Both texts are five characters wide, so the columns
  // hold, and the replaced text no longer matches, so the loop moves on without a step.
  for (std::size_t at = 0; (at = expected.find("   9 ", at)) != std::string::npos;) expected.replace(at, 5, " bad ");
  EXPECT_EQ(r.out, expected);
  // Without -D the symbols are not available.
  r = run_program("hdrscope", {"-s", file});
  EXPECT_EQ(r.out, "");
}

TEST(SymbolTables, ChainsThatLoopEnd) {
  const auto &in = shared_inputs();
  elf_view v = read_view(in.lib_sysv);
  const view_section &hash = *v.section(".hash");
  classic_hash c = read_classic(v);
  // Point the first symbol of a non-empty bucket's chain at itself.
  std::size_t bucket = 0;
  while (bucket < c.buckets.size() && c.buckets[bucket] == 0) bucket++;
  ASSERT_LT(bucket, c.buckets.size());
  std::uint64_t si = c.buckets[bucket];
  std::string bytes = v.bytes;
  // The chain words follow the two header words and the buckets. Storing si in its own chain word
  // makes the walk return to the same symbol forever unless something bounds it.
  hdrscope_test::patch(bytes, v, hash.offset + 8 + 4 * c.buckets.size() + 4 * si, si, 4);
  scratch_dir dir;
  std::string file = dir.write("loop.so", bytes);
  std::string warning = text("%s: Warning: the hash chain of bucket %zu loops\n", prog.c_str(), bucket);
  auto r = run_program("hdrscope", {"-D", "-s", file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, warning);
  auto symbols = v.symbols(*v.section(".dynsym"));
  std::string row = image_row(v, symbols, si, bucket);
  std::size_t rows = 0;
  for (std::size_t at = 0; (at = r.out.find(row, at)) != std::string::npos; at++) rows++;
  // The bound is the size of the chain table: with 5 chain entries the looping symbol is listed 5
  // times before the warning. No valid chain could be longer.
  EXPECT_EQ(rows, c.chains.size()) << r.out;
  r = run_program("hdrscope", {"-I", file});
  EXPECT_EQ(r.err, warning);

  // Every bucket leads into the same loop: the walk over all of them
  // still ends after as many steps as the chain table has entries.
  for (std::size_t n = 0; n < c.buckets.size(); n++) {
    // The bucket words start right after the two header words.
    hdrscope_test::patch(bytes, v, hash.offset + 8 + 4 * n, si, 4);
  }
  file = dir.write("loops.so", bytes);
  r = run_program("hdrscope", {"-D", "-s", file});
  // The step limit holds for the whole table, not for each bucket. Bucket 0 uses it up, so the
  // later buckets add neither rows nor warnings.
  EXPECT_EQ(r.err, text("%s: Warning: the hash chain of bucket 0 loops\n", prog.c_str()));
  rows = 0;
  // The saved row names the bucket it was found in, but now the rows come from bucket 0. The
  // search therefore starts at the colon and leaves the number columns out.
  for (std::size_t at = 0; (at = r.out.find(": " + row.substr(row.find(": ") + 2), at)) != std::string::npos; at++) {
    rows++;
  }
  EXPECT_EQ(rows, c.chains.size()) << r.out;
}

TEST(SymbolTables, SecondTableFaults) {
  const auto &in = shared_inputs();
  elf_view v = read_view(in.lib_both);
  const view_section *second_table = v.section(hdrscope_test::sht_second_hash);
  ASSERT_NE(second_table, nullptr);
  second_hash g = read_second(v);
  // The filter words are 8 bytes each because this library is a 64-bit file.
  std::uint64_t buckets_at = second_table->offset + 16 + v.number(second_table->offset + 8, 4) * 8;
  std::size_t bucket = 0;
  while (g.buckets.at(bucket) == 0) bucket++;
  scratch_dir dir;

  // A bucket below the first symbol the table covers ends the step.
  std::string bytes = v.bytes;
  // The word at offset 4 is the first covered symbol. Raising it to one above the bucket's start
  // puts that start just below the range, which would make the chain position negative.
  hdrscope_test::patch(bytes, v, second_table->offset + 4, g.buckets[bucket] + 1, 4);
  auto r = run_program("hdrscope", {"-I", dir.write("below.so", bytes)});
  EXPECT_EQ(r.err, text("%s: Error: Bucket %zu of the hash table starts at symbol %llu, below its first symbol %llu\n",
                        prog.c_str(), bucket, static_cast<ull>(g.buckets[bucket]),
                        static_cast<ull>(g.buckets[bucket] + 1)));
  // This fault drops the classic histogram as well, unlike the one below.
  EXPECT_EQ(r.out, "");

  // A chain that starts far past the end of the file cannot be measured;
  // the table is dropped and the classic one still shown.
  bytes = v.bytes;
  // Chain words are 4 bytes, so symbol 0x40000000 would have its word about 4 GiB into the table.
  hdrscope_test::patch(bytes, v, buckets_at + 4 * bucket, 0x40000000, 4);
  r = run_program("hdrscope", {"-I", dir.write("far.so", bytes)});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(": Error: Failed to determine last chain length\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("`.wox.hash'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nHistogram for bucket list length"), std::string::npos) << r.out;
}

// The one value is passed to both the type and the binding function, and each row gives the text
// expected from either.
struct class_case {
  unsigned machine, osabi;
  unsigned value;
  const char *type, *binding;
};

TEST(SymbolTables, ClassificationTexts) {
  // Values 10 to 12 belong to the OS and 13 to 15 to the processor, so their names depend on osabi
  // and machine: 10 is IFUNC under osabi 0 or 3 but generic under 6. A name may exist on one side
  // only, as 13 on machine 40 is THUMB_FUNC as a type and generic as a binding.
  const class_case cases[] = {
      {62, 0, 10, "IFUNC", "UNIQUE"},
      {62, 3, 10, "IFUNC", "UNIQUE"},
      {62, 6, 10, "<OS specific>: 10", "<OS specific>: 10"},
      {15, 0, 11, "HP_OPAQUE", "<OS specific>: 11"},
      {15, 0, 13, "PARISC_MILLI", "<processor specific>: 13"},
      {40, 0, 13, "THUMB_FUNC", "<processor specific>: 13"},
      {40, 0, 15, "THUMB_LABEL", "<processor specific>: 15"},
      {43, 0, 13, "REGISTER", "<processor specific>: 13"},
      {62, 0, 14, "<processor specific>: 14", "<processor specific>: 14"},
      {62, 0, 7, "<unknown>: 7", "<unknown>: 7"},
      {62, 0, 8, "RELC", "<unknown>: 8"},
  };
  for (const class_case &c : cases) {
    object = object_state{};
    object.file_header.e_machine = static_cast<std::uint16_t>(c.machine);
    // Byte 7 of the identification is the OS ABI.
    object.file_header.e_ident[7] = static_cast<unsigned char>(c.osabi);
    EXPECT_STREQ(symbol_type_name(c.value), c.type) << c.machine << " " << c.value;
    EXPECT_STREQ(symbol_binding_name(c.value), c.binding) << c.machine << " " << c.value;
  }
  struct index_case {
    unsigned machine, osabi;
    std::uint32_t index;
    const char *text;
  };
  // Reserved indexes are passed in 32-bit form, and the generic texts print their low 16 bits:
  // 0xffffff02 is LARGE_COM on 62 but PRC[0xff02] on 3. The last two rows depend on the section
  // count set in the loop.
  const index_case indices[] = {
      {62, 0, 0, "UND"},          {62, 0, 0xfffffff1, "ABS"},         {62, 0, 0xfffffff2, "COM"},
      {62, 0, 0xffffff02, "LARGE_COM"}, {3, 0, 0xffffff02, "PRC[0xff02]"}, {8, 0, 0xffffff03, "SCOM"},
      {8, 0, 0xffffff04, "SUND"}, {140, 0, 0xffffff00, "SCOM"},       {50, 1, 0xffffff00, "ANSI_COM"},
      {3, 0, 0xffffff25, "OS [0xff25]"}, {3, 0, 0xffffff50, "RSV[0xff50]"}, {3, 0, 7, "  7"},
      {3, 0, 12, "bad section index[ 12]"},
  };
  for (const index_case &c : indices) {
    object = object_state{};
    object.file_header.e_machine = static_cast<std::uint16_t>(c.machine);
    object.file_header.e_ident[7] = static_cast<unsigned char>(c.osabi);
    // With ten sections, index 7 is valid and 12 is out of range.
    object.file_header.e_shnum = 10;
    EXPECT_STREQ(symbol_section_index_name(c.index), c.text) << std::hex << c.index;
  }
  // The global state is cleared again, so later tests do not inherit the last row's machine.
  object = object_state{};
}

}  // namespace
