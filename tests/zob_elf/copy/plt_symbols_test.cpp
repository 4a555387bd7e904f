// Synthetic "@plt" symbols: the disassembler labels a PLT entry and the call
// to it; addends and entries the back end finds no address for.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/zob_elf/copy/copy_fixtures.h"
#include "zob/zob.h"
#include "zob/zob_symbols.h"

namespace {

using testsupport::compile;
using testsupport::scratch_dir;
using testsupport::target;

// Calls main and hands its return value to the exit system call: number 1 goes in eax and the
// status in ebx.
const char start_source[] =
    "  .text\n"
    "  .globl _start\n"
    "_start:\n"
    "  call main\n"
    "  movl %eax, %ebx\n"
    "  movl $1, %eax\n"
    "  int $0x80\n";

// Links a dynamic program whose only call out of its own objects is to puts, so the C library
// supplies the symbol and the call goes through a PLT entry. An empty string means that a compile
// failed, and callers assert on it before opening the file.
std::string puts_program(const scratch_dir &dir) {
  std::string start = compile(dir, target::elf_i386, "start.s", start_source);
  std::string main_object = compile(dir, target::elf_i386, "p.c",
                                    "int puts(const char *);\n"
                                    "int main(void) { puts(\"hi\"); return 0; }\n");
  if (start.empty() || main_object.empty()) return {};
  return testsupport::link_elf(dir, "puts", {"-dynamic-linker", "/lib32/ld-linux.so.2", start,
                                             main_object, "/lib32/libc.so.6"});
}

TEST(ElfPltSymbols, DisassemblyNamesThePltEntry) {
  scratch_dir dir;
  std::string program = puts_program(dir);
  ASSERT_FALSE(program.empty());
  elftest::holder in(elftest::open_object_file(program));
  ASSERT_NE(in.z, nullptr);
  zob_section *plt = zob_section_by_name(in, ".plt");
  ASSERT_NE(plt, nullptr);
  char address[32];
  // The first 16 bytes of .plt are the reserved entry, so the entry for puts starts at vma + 16.
  // With .plt at 0x401010 the text becomes "00401020".
  std::snprintf(address, sizeof address, "%08llx", (unsigned long long)(plt->vma + 16));
  testsupport::run_result r = testsupport::run_program("ostrel", {"-d", program});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::string(address) + " <puts@plt>:\n"), std::string::npos) << r.out;
  // The label line carries all eight digits, while the operand of the call is expected without
  // leading zeros. Skipping two characters turns "00401020" into "401020", which suits addresses
  // of six significant digits.
  std::string call = std::string(address + 2) + " <puts@plt>\n";
  size_t at = r.out.find("call   ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(r.out.find("call   " + call), std::string::npos) << r.out;
}

// The second relocation has no entry; the first carries an addend.
uint64_t every_other_entry(uint64_t index, const zob_section *plt, const zob_reloc_entry *) {
  // All ones is the answer for "no address". Index 0 gives vma + 16 and index 2 gives vma + 48,
  // past the reserved entry and, for index 2, past the slot of the skipped one.
  return index == 1 ? ~uint64_t{0} : plt->vma + (index + 1) * 16;
}

TEST(ElfPltSymbols, AddendsAndEntriesWithoutAnAddress) {
  scratch_dir dir;
  std::string program = puts_program(dir);
  ASSERT_FALSE(program.empty());
  elftest::holder in(elftest::open_object_file(program));
  ASSERT_NE(in.z, nullptr);
  int64_t bound = in->target->dynamic_symbol_table_size(in);
  ASSERT_GT(bound, 0);
  // The bound is in bytes, so it is divided by the pointer size; the extra element keeps the
  // vector larger than the bound asks for.
  std::vector<zob_symbol *> dynamic(static_cast<size_t>(bound) / sizeof(zob_symbol *) + 1);
  int64_t dynamic_count = in->target->fill_dynamic_symbol_table(in, dynamic.data());
  ASSERT_GT(dynamic_count, 0);
  zob_symbol *puts_symbol = nullptr;
  for (int64_t i = 0; i < dynamic_count; i++)
    if (std::string(dynamic[i]->name) == "puts") puts_symbol = dynamic[i];
  ASSERT_NE(puts_symbol, nullptr);

  // Three relocations in place of the one the file has.
  zob_section *rel_plt = zob_section_by_name(in, ".rel.plt");
  ASSERT_NE(rel_plt, nullptr);
  // Each record points to the same symbol pointer, so the resulting names can differ only through
  // the addend, the third field. The array lives on the stack and has to be detached from the
  // section before the file is closed.
  zob_reloc_entry relocs[3] = {{&puts_symbol, 0, 0x1c, nullptr},
                               {&puts_symbol, 4, 0, nullptr},
                               {&puts_symbol, 8, 0, nullptr}};
  uint64_t size = rel_plt->size;
  rel_plt->relocs = relocs;
  // The size is made to agree with the array, so that size divided by entry size yields three
  // relocations.
  rel_plt->size = 3 * zob_elf_section_data(rel_plt)->this_hdr.sh_entsize;
  // The back end and the target are copied so that the hook changes for this call alone; the real
  // tables are shared by every file of that target.
  zob_elf_backend_info backend = *zob_elf_backend(in.z);
  backend.plt_entry_address_hook = every_other_entry;
  zob_target fake = *in->target;
  fake.backend_data = &backend;
  const zob_target *real = in->target;
  in->target = &fake;

  zob_symbol *made = nullptr;
  int64_t count = fake.synthetic_symbols(in, 0, nullptr, dynamic_count, dynamic.data(), &made);
  // Everything borrowed from the stack is taken out before the first assertion on the result,
  // because a failing ASSERT returns at once and the holder then closes the file with whatever it
  // still points to.
  in->target = real;
  rel_plt->relocs = nullptr;
  rel_plt->size = size;
  // The entry without an address leaves no gap: made[1] comes from the third relocation, hence its
  // value of (2 + 1) * 16 = 48, relative to the start of .plt.
  ASSERT_EQ(count, 2);
  zob_section *plt = zob_section_by_name(in, ".plt");
  EXPECT_STREQ(made[0].name, "puts+0x1c@plt");
  EXPECT_EQ(made[0].value, 16u);
  EXPECT_EQ(made[0].section, plt);
  EXPECT_NE(made[0].flags & 0x200000, 0u);
  EXPECT_NE(made[0].flags & SYM_GLOBAL, 0u);
  EXPECT_STREQ(made[1].name, "puts@plt");
  EXPECT_EQ(made[1].value, 48u);
  std::free(made);
}

}  // namespace
