// Relocations of i386 objects read through the target vector: each REL
// record gets the row of its type, with the symbol it names.
#include <string>
#include <vector>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/elf/elf_i386.h"

namespace {

using elftest::holder;
using elftest::message_capture;
using elftest::open_object_file;
using testsupport::compile;
using testsupport::scratch_dir;
using testsupport::target;

// The order of the lines fixes the addresses the tests expect. In .data the twelve .long values
// lie at 0 to 44, the two .short at 48 and 50 and the two .byte at 52 and 53, so a line added in
// the middle shifts all that follow. The symbol local_var is deliberately not global: its
// relocation then names the section.
const char relocations_source[] = R"(
        .text
        .globl f
f:
        calll ext_fn@PLT
        calll ext_fn
        movl ext_var@GOT(%ebx), %eax
        leal local_var@GOTOFF(%ebx), %eax
        addl $_GLOBAL_OFFSET_TABLE_, %ebx
        leal tls_var@TLSDESC(%ebx), %eax
        calll *tls_var@TLSCALL(%eax)
        ret
        .data
local_var:
        .long ext_var
        .long ext_var - .
        .long ext_var@GOT
        .long ext_var@GOTOFF
        .long tls_var@NTPOFF
        .long tls_var@TPOFF
        .long tls_var@DTPOFF
        .long tls_var@GOTNTPOFF
        .long tls_var@INDNTPOFF
        .long tls_var@TLSGD
        .long tls_var@TLSLDM
        .long tls_var@GOTTPOFF
        .short ext_var
        .short ext_var - .
        .byte ext_var
        .byte ext_var - .
        .section .tbss,"awT",@nobits
        .globl tls_var
tls_var:
        .zero 4
)";

struct expected_reloc {
  uint64_t address;
  const char *howto;
  const char *symbol;
};

// The symbols are kept beside the relocations because the library is given that array when it
// reads them, and each relocation reaches its symbol through a pointer to a pointer.
struct listing {
  std::vector<zob_symbol *> symbols;
  std::vector<zob_reloc_entry *> relocs;
};

// Returns nothing because the ASSERT macros need a void function. A failed one leaves only this
// function and the caller goes on with a partly filled listing, so callers check the number of
// relocations before they index it.
void read_relocs(zob *z, const char *section_name, listing &out) {
  int64_t symbol_bytes = z->target->symbol_table_size(z);
  ASSERT_GT(symbol_bytes, 0);
  // The library gives table sizes in bytes, so they are divided by the size of a pointer to get
  // the number of slots.
  out.symbols.assign(static_cast<size_t>(symbol_bytes) / sizeof(zob_symbol *), nullptr);
  ASSERT_GE(z->target->fill_symbol_table(z, out.symbols.data()), 0);
  zob_section *section = zob_section_by_name(z, section_name);
  ASSERT_NE(section, nullptr);
  int64_t bytes = zob_reloc_table_size(z, section);
  ASSERT_GT(bytes, 0);
  out.relocs.assign(static_cast<size_t>(bytes) / sizeof(zob_reloc_entry *), nullptr);
  int64_t count = zob_read_relocs(z, section, out.relocs.data(), out.symbols.data());
  ASSERT_GE(count, 0);
  // The size asked for beforehand is only room enough; the count returned by the read says how
  // many slots were filled, and the rest are cut off.
  out.relocs.resize(static_cast<size_t>(count));
}

void expect_relocs(const listing &got, const std::vector<expected_reloc> &expected) {
  // Must end the function on a mismatch, since the loop indexes got by the length of expected.
  ASSERT_EQ(got.relocs.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    SCOPED_TRACE(i);
    const zob_reloc_entry *r = got.relocs[i];
    EXPECT_EQ(r->address, expected[i].address);
    ASSERT_NE(r->howto, nullptr);
    EXPECT_STREQ(r->howto->name, expected[i].howto);
    ASSERT_NE(r->sym_ptr_ptr, nullptr);
    EXPECT_STREQ((*r->sym_ptr_ptr)->name, expected[i].symbol);
  }
}

TEST(I386Relocs, DataRelocationsOfAnAssembledObject) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "relocs.s", relocations_source);
  ASSERT_FALSE(object.empty());
  holder z(open_object_file(object));
  ASSERT_NE(z.z, nullptr);
  message_capture messages;
  listing got;
  read_relocs(z, ".data", got);
  // Several TLS operators differ by little but choose different rows: NTPOFF gives R_386_TLS_LE
  // and TPOFF gives R_386_TLS_LE_32, INDNTPOFF gives R_386_TLS_IE and GOTTPOFF gives
  // R_386_TLS_IE_32.
  expect_relocs(got, {
                         {0, "R_386_32", "ext_var"},
                         {4, "R_386_PC32", "ext_var"},
                         {8, "R_386_GOT32", "ext_var"},
                         {12, "R_386_GOTOFF", "ext_var"},
                         {16, "R_386_TLS_LE", "tls_var"},
                         {20, "R_386_TLS_LE_32", "tls_var"},
                         {24, "R_386_TLS_LDO_32", "tls_var"},
                         {28, "R_386_TLS_GOTIE", "tls_var"},
                         {32, "R_386_TLS_IE", "tls_var"},
                         {36, "R_386_TLS_GD", "tls_var"},
                         {40, "R_386_TLS_LDM", "tls_var"},
                         {44, "R_386_TLS_IE_32", "tls_var"},
                         {48, "R_386_16", "ext_var"},
                         {50, "R_386_PC16", "ext_var"},
                         {52, "R_386_8", "ext_var"},
                         {53, "R_386_PC8", "ext_var"},
                     });
  EXPECT_TRUE(messages.messages.empty());
}

// The assembler's relaxable GOT load (type 43) reads as R_386_GOT32X with no
// message; without relaxable relocations the same load is R_386_GOT32.
TEST(I386Relocs, CodeRelocationsAndTheRelaxableGotLoad) {
  struct {
    // The first case passes no flag and so relies on the assembler making relaxable relocations by
    // default.
    std::vector<std::string> flags;
    const char *got_load;
    bool reported;
  } cases[] = {
      {{}, "R_386_GOT32X", false},
      {{"-Wa,-mrelax-relocations=no"}, "R_386_GOT32", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.got_load);
    scratch_dir dir;
    std::string object = compile(dir, target::elf_i386, "relocs.s", relocations_source, c.flags);
    ASSERT_FALSE(object.empty());
    holder z(open_object_file(object));
    ASSERT_NE(z.z, nullptr);
    message_capture messages;
    listing got;
    read_relocs(z, ".text", got);
    // An address is that of the field, not of the instruction: the second call starts at 5 and its
    // field at 6, the movl at 10 with its field at 12 after opcode and operand bytes. The last is
    // the exception: the two-byte indirect call has no field, so 34 is the instruction itself.
    expect_relocs(got, {
                           {1, "R_386_PLT32", "ext_fn"},
                           {6, "R_386_PC32", "ext_fn"},
                           {12, c.got_load, "ext_var"},
                           {18, "R_386_GOTOFF", ".data"},
                           {24, "R_386_GOTPC", "_GLOBAL_OFFSET_TABLE_"},
                           {30, "R_386_TLS_GOTDESC", "tls_var"},
                           {34, "R_386_TLS_DESC_CALL", "tls_var"},
                       });
    if (c.reported) {
      // The message, then the failed check that the row is of that type.
      ASSERT_EQ(messages.messages.size(), 2u);
      EXPECT_EQ(messages.messages[0], object + ": invalid relocation type 43");
      EXPECT_NE(messages.messages[1].find("zob/elf32-i386:384"), std::string::npos);
    } else {
      EXPECT_TRUE(messages.messages.empty());
    }
  }
}

// A record of type 11, which has no row, read from a file: the message and
// the failed check, then R_386_NONE with the record's symbol and address.
TEST(I386Relocs, TypeWithoutARowReadsAsNone) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "relocs.s", relocations_source);
  ASSERT_FALSE(object.empty());
  uint64_t record_offset;
  {
    // The inner scope ends this holder before the file is rewritten and opened again below.
    holder z(open_object_file(object));
    ASSERT_NE(z.z, nullptr);
    zob_section *data = zob_section_by_name(z, ".data");
    ASSERT_NE(data, nullptr);
    ASSERT_NE(zob_elf_section_data(data)->rel.header, nullptr);
    // A REL record is 8 bytes, r_offset and then r_info, so the second starts 8 bytes into the
    // section.
    record_offset = zob_elf_section_data(data)->rel.header->sh_offset + 8;  // the second
  }
  std::string bytes = testsupport::read_file(object);
  ASSERT_LT(record_offset + 8, bytes.size());
  // Makes sure the byte about to be changed is the type of the R_386_PC32 record; r_info is
  // little-endian, so its low byte, the type, comes first at offset 4.
  ASSERT_EQ(bytes[record_offset + 4], char{R_386_PC32});
  // Only the type byte changes. The symbol index in the other three bytes stays, which is why the
  // record must still name ext_var.
  bytes[record_offset + 4] = 11;
  testsupport::write_file(object, bytes);

  holder z(open_object_file(object));
  ASSERT_NE(z.z, nullptr);
  message_capture messages;
  listing got;
  read_relocs(z, ".data", got);
  // The record without a row still takes its place in the list, so the count stays 16 and its
  // neighbours keep their positions and rows.
  ASSERT_EQ(got.relocs.size(), 16u);
  EXPECT_STREQ(got.relocs[0]->howto->name, "R_386_32");
  EXPECT_STREQ(got.relocs[1]->howto->name, "R_386_NONE");
  EXPECT_EQ(got.relocs[1]->address, 4u);
  EXPECT_STREQ((*got.relocs[1]->sym_ptr_ptr)->name, "ext_var");
  EXPECT_STREQ(got.relocs[2]->howto->name, "R_386_GOT32");
  // No assertion handler is installed here, so the failed check arrives as a second message after
  // the one about the type.
  ASSERT_EQ(messages.messages.size(), 2u);
  EXPECT_EQ(messages.messages[0], object + ": invalid relocation type 11");
  EXPECT_NE(messages.messages[1].find("zob/elf32-i386:384"), std::string::npos);
}

}  // namespace
