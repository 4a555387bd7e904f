// Writing PE objects: copies of compiled objects read back and linked, and
// the byte layouts of string tables, long section names, relocation-count
// overflow, aux entries and line numbers.
#include <algorithm>
#include <tuple>

#include "tests/zob_coff/fixture.h"
#include "zob/zob_relocs.h"

namespace pecoff {
namespace {

using testsupport::read_file;

// Keeps what the output's tables point at alive until the output is closed.
struct copy_job {
  // One pointer array for each input section. Growing the outer vector moves the inner vectors but
  // not their buffers, so the data() pointers already handed to the output stay valid.
  std::vector<std::vector<zob_reloc_entry *>> relocs;
  std::vector<zob_symbol *> input_symbols;
  std::vector<zob_symbol *> output_symbols;
};

// Copies sections, symbols, relocations and contents of an opened object
// into a new pe-i386 file, the way the copy tool does.
bool copy_object(opened &in, const std::string &path, copy_job &job) {
  zob *out = zob_open_write(path.c_str(), "pe-i386");
  if (out == nullptr || !zob_set_format(out, zob_format_object)) return false;
  zob_set_arch_info(out, in.z->arch);
  job.input_symbols = in.symbols();
  // All sections are created and sized before symbols, relocations or contents are passed on,
  // because each later step looks up its target through s->output_section.
  for (zob_section *s = in.z->sections; s != nullptr; s = s->next) {
    zob_section *o = zob_section_create_with_flags(out, s->name, s->flags);
    if (o == nullptr || !zob_section_set_size(out, o, s->size)) return false;
    o->vma = o->lma = s->vma;
    o->alignment_power = s->alignment_power;
    // The input's symbols go to the output as they are and still name input sections. These two
    // fields tell the writer which output section stands for each and that nothing was shifted
    // within it.
    s->output_section = o;
    s->output_offset = 0;
    if (!in.z->target->copy_private_section_data(in.z, s, out, o)) return false;
  }
  job.output_symbols = job.input_symbols;
  job.output_symbols.push_back(nullptr);
  if (!zob_set_symbol_table(out, job.output_symbols.data(),
                            static_cast<uint32_t>(job.input_symbols.size())))
    return false;
  // Relocations name symbols by their index in the input, so they are read against a table in
  // input order, apart from the one given to the output. It lives until zob_close because the
  // entries reach their symbols through sym_ptr_ptr.
  std::vector<zob_symbol *> table = job.input_symbols;
  table.push_back(nullptr);
  for (zob_section *s = in.z->sections; s != nullptr; s = s->next) {
    int64_t bound = in.z->target->reloc_table_size(in.z, s);
    if (bound < 0) return false;
    // The bound is in bytes, eight for each pointer. The extra slot keeps the buffer from being
    // empty even when the bound is 0.
    job.relocs.emplace_back(static_cast<size_t>(bound / 8) + 1);
    int64_t n = zob_read_relocs(in.z, s, job.relocs.back().data(), table.data());
    if (n < 0) return false;
    zob_section_set_output_relocs(out, s->output_section, job.relocs.back().data(),
                                  static_cast<uint32_t>(n));
  }
  for (zob_section *s = in.z->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_CONTENTS) == 0 || s->size == 0) continue;
    std::string bytes(s->size, '\0');
    if (!zob_section_get_contents(in.z, s, bytes.data(), 0, s->size) ||
        !zob_section_set_contents(out, s->output_section, bytes.data(), 0, s->size))
      return false;
  }
  // Headers, symbols and relocations can still fail at this point, so the result of the close
  // decides whether the copy succeeded.
  return zob_close(out);
}

// Copies an object into the scratch directory and returns the path even when the copy failed. It
// uses EXPECT because the ASSERT macros work only in functions returning void. The job outlives
// copy_object, which closes the output before it returns.
std::string copied(const std::string &input, const std::string &name) {
  opened in(input, "pe-i386");
  EXPECT_TRUE(in.ok) << input;
  copy_job job;
  std::string path = made().dir.file(name);
  EXPECT_TRUE(in.ok && copy_object(in, path, job)) << zob_error_message(zob_get_error());
  return path;
}

// Rounds up to a multiple of two to the given power, as the writer does with section contents: 6
// with power 4 gives (6 + 15) / 16 * 16 = 16, while 16 stays 16.
uint64_t aligned(uint64_t size, uint32_t power) {
  uint64_t a = uint64_t{1} << power;
  return (size + a - 1) / a * a;
}

using symbol_key = std::tuple<std::string, uint64_t, std::string, uint32_t>;

// Sorted, because the writer may renumber symbols: two objects agree when they hold the same
// symbols in whatever order. Duplicates stay in the list, so their number is compared too.
std::vector<symbol_key> symbol_keys(opened &f) {
  std::vector<symbol_key> keys;
  for (zob_symbol *s : f.symbols())
    keys.emplace_back(s->name, s->value, s->section->name, s->flags);
  std::sort(keys.begin(), keys.end());
  return keys;
}

using reloc_key = std::tuple<uint64_t, uint32_t, std::string, int64_t>;

// Names each target by symbol name rather than index, since an index may change in a copy. The
// list is not sorted, so the order of relocations has to match. A negative bound still leaves one
// slot, and a negative count gives an empty list.
std::vector<reloc_key> reloc_keys(opened &f, zob_section *section) {
  std::vector<zob_symbol *> table = f.symbols();
  table.push_back(nullptr);
  int64_t bound = f.z->target->reloc_table_size(f.z, section);
  std::vector<zob_reloc_entry *> relocs(static_cast<size_t>(bound < 0 ? 0 : bound / 8) + 1);
  int64_t n = zob_read_relocs(f.z, section, relocs.data(), table.data());
  std::vector<reloc_key> keys;
  for (int64_t i = 0; i < n; ++i) {
    zob_reloc_entry *r = relocs[static_cast<size_t>(i)];
    keys.emplace_back(r->address, r->howto->type, (*r->sym_ptr_ptr)->name, r->addend);
  }
  return keys;
}

void expect_same_object(const std::string &input, const std::string &output) {
  opened a(input, "pe-i386"), b(output, "pe-i386");
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok) << zob_error_message(zob_get_error());
  EXPECT_EQ(a.z->section_count, b.z->section_count);
  EXPECT_EQ(a.z->arch, b.z->arch);
  zob_section *t = b.z->sections;
  // The lists are walked in step and the walk ends with the shorter one; the section_count check
  // above is what reports a section missing at the end.
  for (zob_section *s = a.z->sections; s != nullptr && t != nullptr; s = s->next, t = t->next) {
    SCOPED_TRACE(s->name);
    EXPECT_STREQ(s->name, t->name);
    // An empty section has no contents position; the directive section's
    // link-information bit has no flag to come back from.
    uint32_t ignored = s->size == 0 ? SEC_CONTENTS : 0;
    if (std::strcmp(s->name, ".drectve") != 0) EXPECT_EQ(s->flags & ~ignored, t->flags & ~ignored);
    EXPECT_EQ(s->alignment_power, t->alignment_power);
    // Only sections with contents are padded to their alignment in the file. One without contents,
    // such as .bss, keeps its exact size.
    EXPECT_EQ(t->size, (s->flags & SEC_CONTENTS) ? aligned(s->size, s->alignment_power) : s->size);
    EXPECT_EQ(s->vma, t->vma);
    if ((s->flags & SEC_CONTENTS) && s->size != 0) {
      std::string x(s->size, '\0'), y(t->size, '\0');
      ASSERT_TRUE(zob_section_get_contents(a.z, s, x.data(), 0, s->size));
      ASSERT_TRUE(zob_section_get_contents(b.z, t, y.data(), 0, t->size));
      EXPECT_EQ(y.substr(0, x.size()), x);
      // The bytes added by the padding must all be zero.
      EXPECT_EQ(y.find_first_not_of('\0', x.size()), std::string::npos);
    }
    EXPECT_EQ(reloc_keys(a, s), reloc_keys(b, t));
  }
  EXPECT_EQ(symbol_keys(a), symbol_keys(b));
}

TEST(CoffWrite, CompiledObjectsRoundTrip) {
  for (const std::string *input : {&made().object, &made().comdat, &made().long_names}) {
    SCOPED_TRACE(*input);
    std::string out = copied(*input, "copy-" + std::to_string(input - &made().object) + ".obj");
    expect_same_object(*input, out);
    // The copy's own header fields.
    std::string bytes = read_file(out);
    // Offset 0 is the machine, 0x14c for i386, offset 16 the size of the optional header, which a
    // plain object lacks, and offset 4 the timestamp. Bit 0x100 in the flags marks a 32-bit
    // machine.
    EXPECT_EQ(le16(bytes, 0), 0x14c);
    EXPECT_EQ(le16(bytes, 16), 0);
    EXPECT_EQ(le32(bytes, 4), 0u);
    EXPECT_EQ(le16(bytes, 18) & 0x100, 0x100);
  }
}

TEST(CoffWrite, CopiesLink) {
  scratch_dir &dir = made().dir;
  using testsupport::target;
  // The source mixes an inline function, a static variable, an initialized global and a name too
  // long for a symbol entry. With a section for each function and data item, references between
  // them become relocations that cross sections.
  std::string program = testsupport::compile(
      dir, target::mingw_i386, "prog.cpp",
      "int data_word = 5;\n"
      "static int counter;\n"
      "inline int square(int x) { return x * x; }\n"
      "extern \"C\" int a_rather_long_function_name(int y) { return square(y) + counter; }\n"
      "extern \"C\" int start(void) { counter = 2; return a_rather_long_function_name(data_word); }\n",
      {"-ffunction-sections", "-fdata-sections"});
  std::string copy = copied(program, "prog-copy.obj");
  expect_same_object(program, copy);
  // With no default libraries, every reference has to be resolved from the copy alone. The test
  // asks only that the linker produces an image; it does not run it.
  std::string exe = testsupport::link_pe(
      dir, "prog-copy.exe",
      {"/nodefaultlib", "/entry:start", "/subsystem:console", "/timestamp:0", copy});
  EXPECT_FALSE(exe.empty());
}

// A fresh output with the given sections; symbols and relocations are the
// caller's.
struct fresh_output {
  // The struct has no destructor that closes z, so each test must end with zob_close or
  // close_fails; the file is complete only after the close.
  std::string path;
  zob *z;
  explicit fresh_output(const std::string &name) : path(made().dir.file(name)) {
    z = zob_open_write(path.c_str(), "pe-i386");
    EXPECT_NE(z, nullptr);
    EXPECT_TRUE(zob_set_format(z, zob_format_object));
    EXPECT_TRUE(z->target->set_arch_mach(z, zob_arch_i386, 0));
  }
  zob_section *section(const char *name, uint32_t flags, uint64_t size, uint32_t power = 2) {
    zob_section *s = zob_section_create_with_flags(z, name, flags);
    EXPECT_NE(s, nullptr);
    EXPECT_TRUE(zob_section_set_size(z, s, size));
    s->alignment_power = power;
    return s;
  }
  zob_symbol *symbol(const char *name, zob_section *section, uint64_t value, uint32_t flags) {
    zob_symbol *s = z->target->new_symbol(z);
    // The pointer is stored, not the text, so the name must live until the output is closed.
    s->name = name;
    s->section = section;
    s->value = value;
    s->flags = flags;
    return s;
  }
};

// A close that fails leaves the descriptor open; it goes without writing.
bool close_fails(zob *z) {
  if (zob_close(z)) return false;
  // The second close may set an error of its own, and callers check zob_get_error() for the reason
  // the first one failed.
  zob_error_code saved = zob_get_error();
  z->direction = zob_dir_read;
  z->format = zob_format_unknown;
  zob_close(z);
  zob_set_error(saved);
  return true;
}

constexpr uint32_t CODE = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_CONTENTS | SEC_READONLY;
constexpr uint32_t DATA = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_CONTENTS;

TEST(CoffWrite, WithoutSymbolsOrLongNamesNoTableIsWritten) {
  fresh_output o("bare.obj");
  zob_section *text = o.section(".text", CODE, 6, 4);
  ASSERT_TRUE(zob_section_set_contents(o.z, text, "\x90\x90\x90\x90\x90\xc3", 0, 6));
  ASSERT_TRUE(zob_close(o.z));
  std::string bytes = read_file(o.path);
  // 20 + 40 bytes of headers, then the contents padded to 16.
  ASSERT_EQ(bytes.size(), 60u + 16u);
  EXPECT_EQ(le16(bytes, 0), 0x14c);
  EXPECT_EQ(le16(bytes, 2), 1);
  EXPECT_EQ(le32(bytes, 8), 0u);
  EXPECT_EQ(le32(bytes, 12), 0u);
  // The low bits say what the object lacks: 0x1 relocations, 0x4 line numbers, 0x8 local symbols.
  // Here it has none of them.
  EXPECT_EQ(le16(bytes, 18), 0x100 | 0x1 | 0x4 | 0x8);
  EXPECT_EQ(bytes.substr(20, 8), std::string(".text\0\0\0", 8));
  EXPECT_EQ(le32(bytes, 20 + 8), 0u);    // no virtual size in objects
  EXPECT_EQ(le32(bytes, 20 + 16), 16u);  // size aligned to the section's 16
  EXPECT_EQ(le32(bytes, 20 + 20), 60u);
  // The alignment field starts at bit 20 and holds the power plus one, so power 4 gives 5, or
  // 0x500000. The rest marks readable, executable code.
  EXPECT_EQ(le32(bytes, 20 + 36), 0x60000020u | 0x500000u);
  EXPECT_EQ(bytes.substr(60, 6), "\x90\x90\x90\x90\x90\xc3");
}

TEST(CoffWrite, ShortNamesLeaveTheLengthWordAlone) {
  fresh_output o("short.obj");
  zob_section *data = o.section(".data", DATA, 4);
  zob_symbol *symbols[] = {o.symbol("_value", data, 0, SYM_GLOBAL), nullptr};
  ASSERT_TRUE(zob_set_symbol_table(o.z, symbols, 1));
  ASSERT_TRUE(zob_section_set_contents(o.z, data, "\1\2\3\4", 0, 4));
  ASSERT_TRUE(zob_close(o.z));
  std::string bytes = read_file(o.path);
  uint32_t symtab = le32(bytes, 8);
  // 20 bytes of file header, 40 of section header and 4 of contents put the symbol table at 64.
  EXPECT_EQ(symtab, 64u);
  EXPECT_EQ(le32(bytes, 12), 1u);
  EXPECT_EQ(le16(bytes, 18), 0x100 | 0x1 | 0x4);
  ASSERT_EQ(bytes.size(), symtab + 18 + 4);
  EXPECT_EQ(bytes.substr(symtab, 8), std::string("_value\0\0", 8));
  EXPECT_EQ(le32(bytes, symtab + 8), 0u);
  EXPECT_EQ(le16(bytes, symtab + 12), 1);
  EXPECT_EQ(static_cast<uint8_t>(bytes[symtab + 16]), 2);
  // Even an empty string table has its length word, which counts its own four bytes.
  EXPECT_EQ(le32(bytes, symtab + 18), 4u);
}

TEST(CoffWrite, LongNamesGoToTheStringTable) {
  fresh_output o("long.obj");
  zob_section *first = o.section(".text$a_long_section", CODE, 4);
  zob_section *second = o.section(".rdata$another_one", SEC_ALLOC | SEC_LOAD | SEC_DATA |
                                                             SEC_CONTENTS | SEC_READONLY, 4);
  zob_symbol *symbols[] = {o.symbol("_a_rather_long_symbol", first, 0, SYM_GLOBAL),
                           o.symbol("_short", second, 0, SYM_GLOBAL), nullptr};
  ASSERT_TRUE(zob_set_symbol_table(o.z, symbols, 2));
  ASSERT_TRUE(zob_close(o.z));
  std::string bytes = read_file(o.path);
  // A long section name is replaced by a slash and its decimal offset in the string table. The
  // first name starts at 4, behind the length word, and takes 21 bytes with its terminator, so the
  // second starts at 25.
  EXPECT_EQ(bytes.substr(20, 8), std::string("/4\0\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.substr(60, 8), std::string("/25\0\0\0\0\0", 8));
  uint32_t symtab = le32(bytes, 8);
  uint32_t strings = symtab + 18 * 2;
  // Section names come before symbol names. The symbol's name therefore starts at 4 + 21 + 19 =
  // 44, which its entry holds in the second word behind a zero first word.
  std::string expected = std::string(".text$a_long_section\0", 21) +
                         std::string(".rdata$another_one\0", 19) +
                         std::string("_a_rather_long_symbol\0", 22);
  EXPECT_EQ(le32(bytes, strings), expected.size() + 4);
  EXPECT_EQ(bytes.substr(strings + 4), expected);
  EXPECT_EQ(le32(bytes, symtab), 0u);
  EXPECT_EQ(le32(bytes, symtab + 4), 4u + 21 + 19);
  opened back(o.path, "pe-i386");
  ASSERT_TRUE(back.ok) << zob_error_message(zob_get_error());
  EXPECT_NE(back.section(".text$a_long_section"), nullptr);
  EXPECT_NE(find_symbol(back.symbols(), "_a_rather_long_symbol"), nullptr);
}

TEST(CoffWrite, LongSectionNamesWithoutSymbolsStillGetTheirTable) {
  fresh_output o("long-bare.obj");
  o.section(".data$a_long_section", DATA, 4);
  ASSERT_TRUE(zob_close(o.z));
  std::string bytes = read_file(o.path);
  uint32_t symtab = le32(bytes, 8);
  // A reader finds the string table only by way of the symbol table: position plus 18 times the
  // count. The position must therefore be set even with a count of 0, and the strings start right
  // there.
  EXPECT_NE(symtab, 0u);
  EXPECT_EQ(le32(bytes, 12), 0u);
  EXPECT_EQ(le16(bytes, 18) & 0x8, 0x8);
  EXPECT_EQ(le32(bytes, symtab), 4u + 21);
  EXPECT_EQ(bytes.substr(symtab + 4), std::string(".data$a_long_section\0", 21));
}

TEST(CoffWrite, RelocationCountOverflow) {
  fresh_output o("many.obj");
  // The count field in a section header has 16 bits, so 70000 relocations do not fit in it.
  zob_section *data = o.section(".data", DATA, 4 * 70000);
  zob_section *text = o.section(".text", CODE, 4);
  zob_symbol *target = o.symbol("_target", text, 0, SYM_GLOBAL);
  zob_symbol *symbols[] = {target, nullptr};
  ASSERT_TRUE(zob_set_symbol_table(o.z, symbols, 1));
  const zob_howto *dir32 = o.z->target->reloc_kind_by_code(o.z, ZOB_RELOC_32);
  ASSERT_NE(dir32, nullptr);
  std::vector<zob_reloc_entry> entries(70000);
  std::vector<zob_reloc_entry *> relocs;
  for (uint32_t i = 0; i < 70000; ++i) {
    entries[i] = zob_reloc_entry{&symbols[0], 4 * i, 0, dir32};
    relocs.push_back(&entries[i]);
  }
  zob_section_set_output_relocs(o.z, data, relocs.data(), 70000);
  zob_reloc_entry one{&symbols[0], 0, 0, dir32};
  zob_reloc_entry *text_relocs[] = {&one};
  zob_section_set_output_relocs(o.z, text, text_relocs, 1);
  ASSERT_TRUE(zob_close(o.z));

  std::string bytes = read_file(o.path);
  // The field is set to 0xffff and the flag 0x01000000 says that the real count is in the address
  // word of the first entry. That entry counts itself, hence 70001 below.
  EXPECT_EQ(le16(bytes, 20 + 32), 0xffff);
  EXPECT_EQ(le32(bytes, 20 + 36) & 0x01000000u, 0x01000000u);
  uint32_t first = le32(bytes, 20 + 24);
  // Headers for two sections take 20 + 2 * 40 = 100 bytes, followed by the 280000 bytes of .data
  // and the 4 of .text.
  EXPECT_EQ(first, 100u + 4 * 70000 + 4);
  EXPECT_EQ(le32(bytes, first), 70001u);
  EXPECT_EQ(le32(bytes, first + 4), 0u);
  EXPECT_EQ(le16(bytes, first + 8), 0);
  // Entries are 10 bytes and the count entry comes first, so relocation i is at first + 10 + 10 *
  // i. The last one has the address 4 * 69999 = 279996.
  EXPECT_EQ(le32(bytes, first + 10 + 10 * 69999), 4u * 69999);
  EXPECT_EQ(le16(bytes, first + 10 + 8), 6);
  // The next section's relocations follow the extra entry.
  EXPECT_EQ(le32(bytes, 60 + 24), first + 10 * 70001);
  EXPECT_EQ(le16(bytes, 60 + 32), 1);
  // The symbol table follows all relocations: 70001 entries for .data and one for .text.
  EXPECT_EQ(le32(bytes, 8), first + 10 * 70002);

  opened back(o.path, "pe-i386");
  ASSERT_TRUE(back.ok) << zob_error_message(zob_get_error());
  // The reader takes the count entry away again, so 70001 stored entries come back as 70000.
  EXPECT_EQ(back.section(".data")->reloc_count, 70000u);
  std::vector<reloc_key> keys = reloc_keys(back, back.section(".data"));
  ASSERT_EQ(keys.size(), 70000u);
  EXPECT_EQ(std::get<0>(keys[69999]), 4u * 69999);
  EXPECT_EQ(std::get<2>(keys[69999]), "_target");
}

TEST(CoffWrite, RenumberingPutsLocalsFirstAndUndefinedLast) {
  fresh_output o("order.obj");
  zob_section *text = o.section(".text", CODE, 8);
  zob_symbol *undefined = o.symbol("_outside", &zob_und_section, 0, 0);
  zob_symbol *global = o.symbol("_global", text, 4, SYM_GLOBAL);
  zob_symbol *local = o.symbol("_local", text, 0, SYM_LOCAL);
  zob_symbol *function = o.symbol("_func", text, 2, SYM_GLOBAL | SYM_FUNCTION);
  // This order differs from the one expected in the file, _local, _func, _global, _outside, so the
  // writer has to move entries.
  zob_symbol *symbols[] = {undefined, global, local, function, nullptr};
  ASSERT_TRUE(zob_set_symbol_table(o.z, symbols, 4));
  const zob_howto *rel32 = o.z->target->reloc_kind_by_code(o.z, ZOB_RELOC_32_PCREL);
  zob_reloc_entry call{&symbols[0], 4, 0, rel32};
  zob_reloc_entry *relocs[] = {&call};
  zob_section_set_output_relocs(o.z, text, relocs, 1);
  ASSERT_TRUE(zob_close(o.z));

  std::string bytes = read_file(o.path);
  uint32_t symtab = le32(bytes, 8);
  const char *order[] = {"_local", "_func", "_global", "_outside"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(std::string(bytes.data() + symtab + 18 * i, strnlen(bytes.data() + symtab + 18 * i, 8)),
              order[i]);
  EXPECT_EQ(static_cast<uint8_t>(bytes[symtab + 16]), 3);
  EXPECT_EQ(static_cast<uint8_t>(bytes[symtab + 18 * 3 + 16]), 2);
  EXPECT_EQ(le16(bytes, symtab + 18 * 3 + 12), 0);
  uint32_t reloc = le32(bytes, 20 + 24);
  EXPECT_EQ(le32(bytes, reloc), 4u);
  // The relocation was made against _outside while it stood at 0 in the caller's table. It must be
  // written with 3, the symbol's place after renumbering; the old index would make it refer to
  // _local.
  EXPECT_EQ(le32(bytes, reloc + 4), 3u);
  EXPECT_EQ(le16(bytes, reloc + 8), 20);
}

TEST(CoffWrite, RelocationAgainstASymbolOutsideTheTableFails) {
  fresh_output o("stray.obj");
  zob_section *text = o.section(".text", CODE, 8);
  zob_symbol *inside = o.symbol("_inside", text, 0, SYM_GLOBAL);
  zob_symbol *stray = o.symbol("_stray", text, 4, SYM_GLOBAL);
  stray->format_word.i = 1;  // as a stale index would be
  zob_symbol *symbols[] = {inside, nullptr};
  ASSERT_TRUE(zob_set_symbol_table(o.z, symbols, 1));
  const zob_howto *dir32 = o.z->target->reloc_kind_by_code(o.z, ZOB_RELOC_32);
  // The relocation reaches _stray through this separate slot, so nothing ties it to the output's
  // table except the index in the symbol. The table holds one symbol, which makes index 1 the
  // first one out of range, and the close must fail.
  zob_symbol *stray_slot = stray;
  zob_reloc_entry bad{&stray_slot, 0, 0, dir32};
  zob_reloc_entry *relocs[] = {&bad};
  zob_section_set_output_relocs(o.z, text, relocs, 1);
  message_recorder messages;
  EXPECT_TRUE(close_fails(o.z));
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  EXPECT_NE(messages.text().find("reloc against a non-existant symbol index: 1"),
            std::string::npos);
}

// The crafted object of two functions with line numbers: every symbol stays
// where it was, so the copy's tables match the original entry for entry.
crafted_object functions_with_lines() {
  using c = crafted_object;
  crafted_object o;
  std::string long_file(18, '\0');
  // An aux entry for a file name that begins with a zero word holds a string table offset in its
  // second word, the same form a long symbol name has. The 4 points at the first string.
  put32(long_file, 4, 4);
  o.strings = std::string("a_longer_file_name.c\0", 21);
  // Counting aux entries, _f is entry 2, the second .file is 6, _g is 8 and the whole table has
  // 13. The line entries below and the links inside the symbols use these indexes, so adding or
  // moving an entry means changing them too.
  o.symbols = {
      c::symbol(".file", 6, -2, 0, 103, 1), aux_file("a.c"),
      c::symbol("_f", 0, 1, 0x20, 2, 1),    aux_function(0, 0x10, 0, 8),
      c::symbol(".bf", 0, 1, 0, 101, 1),    aux_block(10, 11),
      c::symbol(".file", 0, -2, 0, 103, 1), long_file,
      c::symbol("_g", 0x10, 1, 0x20, 2),
      c::symbol(".bf", 0x10, 1, 0, 101, 1), aux_block(20, 0),
      c::symbol(".text", 0, 1, 0, 3, 1),    aux_section(0x20, 5, 0x1234, 0),
  };
  o.lines = c::line(2, 0) + c::line(4, 2) + c::line(8, 3) + c::line(8, 0) + c::line(0x14, 2);
  return o;
}

TEST(CoffWrite, SymbolAuxAndLineEntriesKeepTheirBytes) {
  crafted_object source = functions_with_lines();
  std::string input = source.write("lines.obj");
  std::string out = copied(input, "lines-copy.obj");
  std::string bytes = read_file(out);
  std::string original = source.bytes();

  EXPECT_EQ(le16(bytes, 18) & 0x4, 0);
  EXPECT_EQ(le16(bytes, 20 + 34), 5);
  uint32_t lines = le32(bytes, 20 + 28);
  ASSERT_NE(lines, 0u);
  // Five line entries of six bytes each make the 30 bytes compared here, and the symbol table
  // starts directly behind them.
  EXPECT_EQ(bytes.substr(lines, 30), source.lines);

  uint32_t symtab = le32(bytes, 8);
  ASSERT_EQ(le32(bytes, 12), 13u);
  EXPECT_EQ(symtab, lines + 30);
  std::string written = bytes.substr(symtab, 18 * 13);
  std::string expected;
  for (const std::string &entry : source.symbols) expected += entry;
  // The function's aux entry points at its lines.
  put32(expected, 18 * 3 + 8, lines);
  // Entry 3 is the aux entry of _f, and its word at offset 8 is the one difference allowed, since
  // the line table sits elsewhere in the copy.
  EXPECT_EQ(written, expected);
  EXPECT_EQ(bytes.substr(symtab + 18 * 13), std::string("\x19\0\0\0a_longer_file_name.c\0", 25));

  // Lines are found in the copy as in the original.
  for (const std::string *path : {&input, &out}) {
    opened f(*path, "pe-i386");
    ASSERT_TRUE(f.ok);
    std::vector<zob_symbol *> symbols = f.symbols();
    EXPECT_NE(find_symbol(symbols, "a_longer_file_name.c"), nullptr);
    symbols.push_back(nullptr);
    const char *file = nullptr, *function = nullptr;
    uint32_t line = 0;
    ASSERT_TRUE(f.z->target->find_nearest_line(f.z, f.section(".text"), symbols.data(), 0x14,
                                               &file, &function, &line));
    EXPECT_STREQ(file, "a_longer_file_name.c");
    EXPECT_STREQ(function, "_g");
    EXPECT_EQ(line, 21u);
  }
}

TEST(CoffWrite, LinkOnceSectionSymbolGoesFirst) {
  fresh_output o("once.obj");
  zob_section *text = o.section(".text$once", CODE | SEC_LINK_ONCE | 0x80000, 4);
  zob_symbol *function = o.symbol("_once", text, 0, SYM_GLOBAL | SYM_FUNCTION);
  // The section's own symbol was created along with the section. Giving its native entry one aux
  // entry leaves room for the link-once selection, which is checked at byte 14 of that aux entry.
  zob_symbol *own = text->symbol;
  auto *c = reinterpret_cast<coff_zob_symbol *>(own);
  c->native->sym.aux_count = 1;
  own->flags = SYM_LOCAL;
  // The function is listed first on purpose: in the file the section symbol and its aux entry must
  // take entries 0 and 1, which leaves _once as entry 2, 36 bytes into the table.
  zob_symbol *symbols[] = {function, own, nullptr};
  ASSERT_TRUE(zob_set_symbol_table(o.z, symbols, 2));
  ASSERT_TRUE(zob_close(o.z));
  std::string bytes = read_file(o.path);
  EXPECT_EQ(le32(bytes, 20 + 36) & 0x1000u, 0x1000u);
  uint32_t symtab = le32(bytes, 8);
  EXPECT_EQ(le32(bytes, symtab), 0u);  // ".text$once" is long
  EXPECT_EQ(static_cast<uint8_t>(bytes[symtab + 16]), 3);
  EXPECT_EQ(static_cast<uint8_t>(bytes[symtab + 17]), 1);
  EXPECT_EQ(static_cast<uint8_t>(bytes[symtab + 18 + 14]), 3);  // same size
  EXPECT_EQ(std::string(bytes.data() + symtab + 36, 5), "_once");
}

TEST(CoffWrite, CharacteristicsFromFlags) {
  struct row {
    const char *name;
    uint32_t flags;
    uint32_t power;
    uint32_t characteristics;
  };
  // The name counts as well as the flags: .debug_info has the same flags as .data but comes out
  // discardable and not writable. The alignment field stops at 14, so .big with power 20 is
  // written like power 13.
  const row rows[] = {
      {".text", CODE, 4, 0x60500020},
      {".data", DATA, 2, 0xc0300040},
      {".bss", SEC_ALLOC, 3, 0xc0400080},
      {".rdata", DATA | SEC_READONLY, 2, 0x40300040},
      {".debug_info", DATA, 0, 0x42100040},
      {".drectve", SEC_CONTENTS | SEC_EXCLUDE | SEC_READONLY, 0, 0x40100800},
      {".shared", DATA | SEC_SHARED, 2, 0xd0300040},
      {".big", DATA, 20, 0xc0e00040},  // the field's largest power
  };
  fresh_output o("flags.obj");
  for (const row &r : rows) o.section(r.name, r.flags, 0, r.power);
  ASSERT_TRUE(zob_close(o.z));
  std::string bytes = read_file(o.path);
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(le32(bytes, 20 + 40 * i + 36), rows[i].characteristics) << rows[i].name;
}

// An object with a start address holds the optional header; an image
// target lays its sections out as an image.
TEST(CoffWrite, ExecutableObjectsAndImages) {
  {
    fresh_output o("start.obj");
    o.section(".text", CODE, 4);
    ASSERT_TRUE(zob_set_start_address(o.z, 0x1000));
    ASSERT_TRUE(zob_close(o.z));
    std::string bytes = read_file(o.path);
    // 224 bytes is the size of a 32-bit PE optional header. Its entry point field is at offset 16,
    // directly behind the 20-byte file header, and the flag 0x2 marks the file as executable.
    EXPECT_EQ(le16(bytes, 16), 224);
    EXPECT_EQ(le16(bytes, 18) & 0x2, 0x2);
    EXPECT_EQ(le32(bytes, 20 + 16), 0x1000u);
  }
  {
    std::string path = made().dir.file("image.exe");
    zob *z = zob_open_write(path.c_str(), "pei-i386");
    ASSERT_NE(z, nullptr);
    ASSERT_TRUE(zob_set_format(z, zob_format_object));
    zob_section *s = zob_section_create_with_flags(z, ".text", CODE);
    ASSERT_TRUE(zob_section_set_size(z, s, 4));
    EXPECT_TRUE(zob_section_set_contents(z, s, "\xc3\xc3\xc3\xc3", 0, 4));
    EXPECT_TRUE(zob_close(z));
    EXPECT_EQ(read_file(path).substr(0, 2), "MZ");
  }
}

TEST(CoffWrite, LimitsOfTheHeaders) {
  {
    // Section names past the reach of "/%lu" in eight bytes.
    fresh_output o("long-table.obj");
    std::vector<std::string> names;
    // Eight bytes hold a slash and seven digits, so 9999999 is the last offset that fits. Names 0
    // to 9 take 200003 bytes with their terminators and later ones 200004. Name 49 starts at
    // 9800190 and still fits; name 50 starts at 4 + 10 * 200003 + 40 * 200004 = 10000194.
    for (int i = 0; i < 52; ++i) names.push_back("." + std::string(200000, 'a' + i % 26) + std::to_string(i));
    for (const std::string &name : names) o.section(name.c_str(), DATA, 0);
    message_recorder messages;
    EXPECT_TRUE(close_fails(o.z));
    EXPECT_EQ(zob_get_error(), zob_err_too_big);
    EXPECT_NE(messages.text().find(": section ." + std::string(200000, 'a' + 50 % 26) +
                                   "50: string table overflow at offset 10000194"),
              std::string::npos);
  }
  {
    fresh_output o("many-sections.obj");
    std::vector<std::string> names;
    // 32768 is one more than a signed 16-bit section number, as symbol entries hold it, can
    // express.
    for (int i = 0; i < 32768; ++i) names.push_back("s" + std::to_string(i));
    for (const std::string &name : names) o.section(name.c_str(), DATA, 0);
    message_recorder messages;
    EXPECT_TRUE(close_fails(o.z));
    EXPECT_EQ(zob_get_error(), zob_err_too_big);
    EXPECT_EQ(messages.text(), o.path + ": too many sections (32768)\n");
  }
  {
    // Positions past 32 bits would not fit the header fields.
    fresh_output o("huge.obj");
    // 5 GiB is more than a 32-bit position can reach. The size alone causes the failure; no
    // contents are ever supplied.
    o.section(".data", DATA, uint64_t{5} << 30);
    EXPECT_TRUE(close_fails(o.z));
    EXPECT_EQ(zob_get_error(), zob_err_too_big);
  }
  {
    fresh_output o("lines.obj");
    coff_section_header header{};
    std::memcpy(header.name, ".text", 5);
    // One more than the 16-bit field holds. The function returns 0 for failure but still fills the
    // raw header, with the line count held at 0xffff. The relocation count 0xfffe is just below
    // the overflow mark and passes unchanged.
    header.lineno_count = 0x10000;
    header.reloc_count = 0xfffe;
    uint8_t raw[40];
    message_recorder messages;
    EXPECT_EQ(pe_section_header_out(o.z, &header, raw), 0u);
    EXPECT_EQ(zob_get_error(), zob_err_truncated);
    EXPECT_EQ(messages.text(), o.path + ": line number overflow: 0x10000 > 0xffff\n");
    EXPECT_EQ(raw[34] | raw[35] << 8, 0xffff);
    EXPECT_EQ(raw[32] | raw[33] << 8, 0xfffe);
    EXPECT_TRUE(zob_close(o.z));
  }
}

TEST(CoffWrite, SymbolsWithoutNativeEntries) {
  fresh_output o("foreign.obj");
  zob_section *data = o.section(".data", DATA, 8);
  // A weak definition is a weak external (one aux entry) followed by its
  // default at the definition: three entries.
  struct row {
    zob_symbol *symbol;
    int16_t section;
    uint32_t value;
    uint8_t storage_class;
    uint8_t aux_count;
    uint32_t entries;
  };
  const row rows[] = {
      {o.symbol("file.c", &zob_abs_section, 0, SYM_FILE | SYM_DEBUGGING), -2, 0, 103, 0, 1},
      {o.symbol("_local", data, 4, SYM_LOCAL), 1, 4, 3, 0, 1},
      {o.symbol("_weak", data, 4, SYM_WEAK), 0, 0, 105, 1, 3},
      {o.symbol("_absval", &zob_abs_section, 0x1234, SYM_GLOBAL), -1, 0x1234, 2, 0, 1},
      {o.symbol("_common", &zob_com_section, 16, SYM_GLOBAL), 0, 16, 2, 0, 1},
      {o.symbol("_extern", &zob_und_section, 0, 0), 0, 0, 2, 0, 1},
  };
  std::vector<zob_symbol *> symbols;
  std::vector<std::string> names;
  for (const row &r : rows) {
    symbols.push_back(r.symbol);
    // Names are copied while the output is open. The checks after the close use these copies and
    // the plain numbers in the rows, not the symbols themselves.
    names.push_back(r.symbol->name);
  }
  symbols.push_back(o.symbol("_dropped", data, 0, SYM_DEBUGGING));
  symbols.push_back(nullptr);
  ASSERT_TRUE(zob_set_symbol_table(o.z, symbols.data(), 7));
  ASSERT_TRUE(zob_close(o.z));
  std::string bytes = read_file(o.path);
  uint32_t symtab = le32(bytes, 8);
  // Seven symbols go in and eight entries come out: _weak takes three, the five other rows one
  // each, and _dropped, which has only the debugging flag, none.
  ASSERT_EQ(le32(bytes, 12), 8u);
  uint32_t entry = 0;
  // The step adds the current row's entries before i moves on, so entry is the index of each row's
  // first entry: 0, 1, 2, 5, 6 and 7. Swapping the two would add the next row's count instead.
  for (size_t i = 0; i < std::size(rows); entry += rows[i].entries, ++i) {
    size_t at = symtab + 18 * entry;
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(std::string(bytes.data() + at, strnlen(bytes.data() + at, 8)), names[i]);
    EXPECT_EQ(le32(bytes, at + 8), rows[i].value);
    EXPECT_EQ(static_cast<int16_t>(le16(bytes, at + 12)), rows[i].section);
    EXPECT_EQ(static_cast<uint8_t>(bytes[at + 16]), rows[i].storage_class);
    EXPECT_EQ(bytes[at + 17], rows[i].aux_count);
  }
  // The weak external's aux entry names its default (entry 4), an external
  // at the definition; no strong global names it further.
  size_t aux = symtab + 18 * 3, fallback = symtab + 18 * 4;
  EXPECT_EQ(le32(bytes, aux), 4u);
  EXPECT_EQ(le32(bytes, aux + 4), 3u);
  EXPECT_EQ(le32(bytes, fallback), 0u);
  uint32_t strings = symtab + 18 * 8;
  // The default's name is longer than eight bytes, so it is read from the string table, which
  // starts behind the eight entries.
  EXPECT_STREQ(bytes.c_str() + strings + le32(bytes, fallback + 4), ".weak._weak.default");
  EXPECT_EQ(le32(bytes, fallback + 8), 4u);
  EXPECT_EQ(le16(bytes, fallback + 12), 1u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[fallback + 16]), 2);
}

TEST(CoffWrite, LibraryRecordsCountedInTheAddress) {
  fresh_output o("lib.obj");
  zob_section *lib = o.section(".lib", DATA, 24);
  lib->vma = 0x400;
  byte_builder b;
  // Each record starts with its length in words, itself included: 2 covers 8 bytes and 3 covers
  // 12. That leaves the last 4 of the 24 bytes as a length of 0, which would never move the walk
  // forward.
  b.u32le(2).u32le(0xaa).u32le(3).u32le(0xbb).u32le(0xcc).u32le(0);
  // The handler is a plain function pointer, so its lambda cannot capture and can reach only a
  // static. Clearing it keeps text from an earlier run of the test in the same process out of the
  // comparison.
  static std::string asserted;
  asserted.clear();
  zob_assert_handler saved = zob_set_assert_handler(
      [](const char *, const char *, const char *file, int) { asserted += file; });
  // Two whole records and a length word of 0 that ends the walk short of
  // the block's end.
  ASSERT_TRUE(zob_section_set_contents(o.z, lib, b.bytes.data(), 0, b.bytes.size()));
  // The handler is shared by the whole process, so the old one goes back before any check that
  // could be affected by it.
  zob_set_assert_handler(saved);
  EXPECT_EQ(asserted, "zob/coffcode");
  // The address 0x400 set above is replaced by 0, in the section and in the header's address field
  // at 20 + 12, while lma carries the count.
  EXPECT_EQ(lib->vma, 0u);
  EXPECT_EQ(lib->lma, 3u);
  ASSERT_TRUE(zob_close(o.z));
  std::string bytes = read_file(o.path);
  EXPECT_EQ(le32(bytes, 20 + 12), 0u);
}

}  // namespace
}  // namespace pecoff
