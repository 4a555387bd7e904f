// TLS transitions: which access models become cheaper in an executable,
// and the code checks around each relocation, none of which reads past the
// section.
#include <cstring>

#include "link_fixture.h"

namespace {

using i386test::link_fixture;
using i386test::object_spec;
using i386test::rel;
using i386test::sym;

// The list holds ints, since a value such as 0xa1 doesn't fit a signed char and a braced list of
// chars would reject it as narrowing. Each value is cut to its low byte here.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

// A text of the given bytes followed by nops, a local TLS symbol `x' (1)
// and the undefined global `___tls_get_addr' (2).
object_spec tls_object(const std::string &code, std::vector<rel> relocs, size_t size = 64) {
  object_spec spec;
  spec.text = code;
  // The nops bring the section to exactly `size' bytes, which the end-of-section cases count on: 6
  // bytes of code with the default 64 gain 58 nops. Code longer than `size' is kept whole. The
  // padding also puts 0x90 right after the code, so a case that needs another byte there must
  // spell it out.
  if (spec.text.size() < size) spec.text += std::string(size - spec.text.size(), '\x90');
  // Symbol 0 is the ELF null symbol, so the one local gets index 1 and the globals start at 2. The
  // constants X and TLS_GET_ADDR depend on this order.
  spec.locals = {{"x", 0, 4, i386test::LOCAL_TLS, 0, i386test::TDATA}};
  spec.globals = {{"___tls_get_addr", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0}};
  spec.text_relocs = std::move(relocs);
  return spec;
}

// The transition of the input's first text relocation, run as the scan
// runs it.
bool transition(link_fixture &f, zob *input, uint32_t *type) {
  zob_section *text = zob_section_by_name(input, ".text");
  zob_elf_reloc_entry *relocs = _zob_elf_fetch_section_relocs(input, text, nullptr, nullptr, true);
  // On this path *type is left alone, so a caller sees the value it started with.
  if (relocs == nullptr) return false;
  zob_elf_file_info *info = zob_elf_info(input);
  // A 32-bit ELF r_info holds the symbol index above the low 8 bits and the type in them. For
  // R_386_TLS_GD against `x' the index comes out as 1.
  uint64_t index = relocs[0].r_info >> 8;
  // sh_info of the symbol table is the index of the first global. A smaller index is a local
  // symbol and has no link entry, so the check gets null for `x'; `___tls_get_addr' takes slot 0
  // of global_entries.
  zob_link_symbol *entry = index >= info->symtab_hdr.sh_info
                               ? info->global_entries[index - info->symtab_hdr.sh_info]
                               : nullptr;
  *type = relocs[0].r_info & 0xff;
  // The type goes in as the relocation's own and comes back as the one to use after the
  // transition. The pointer past the last relocation bounds the search for the call relocation
  // that GD and LDM need behind them.
  return elf_i386_check_tls_transition(&f.job, input, text, nullptr, &info->symtab_hdr,
                                       info->global_entries, type, TLSK_NONE, &relocs[0],
                                       relocs + text->reloc_count, entry, index);
}

// Symbol indexes in the objects that tls_object builds; they must follow the order of its symbol
// lists.
constexpr uint32_t X = 1, TLS_GET_ADDR = 2;

// One row of a table for run_cases. `to' is compared only when the check passes and `message' only
// when it fails, so the other of the two is just filled with 0 or nullptr.
struct transition_case {
  const char *what;
  std::string code;
  std::vector<rel> relocs;
  bool passes;
  uint32_t to;
  const char *message;  // of a failure
};

void run_cases(const std::vector<transition_case> &cases, size_t size = 64) {
  for (const transition_case &c : cases) {
    // A new link for each row, because the messages gathered in a fixture would otherwise carry
    // over and upset the empty-list check of a later row.
    link_fixture f;
    zob *input = f.add(tls_object(c.code, c.relocs, size));
    // A failed ASSERT returns from run_cases, so the rows after it don't run.
    ASSERT_NE(input, nullptr) << c.what;
    uint32_t type = 0;
    // The direct call comes before the scan: the error code and the messages examined below must
    // be its own, and a failing scan would report again.
    bool ok = transition(f, input, &type);
    EXPECT_EQ(ok, c.passes) << c.what;
    if (c.passes) {
      EXPECT_EQ(type, c.to) << c.what;
      EXPECT_TRUE(f.messages.messages.empty()) << c.what;
    } else {
      EXPECT_EQ(zob_get_error(), zob_err_bad_value) << c.what;
      EXPECT_TRUE(f.message_has(c.message)) << c.what << ": "
                                            << (f.messages.messages.empty() ? "" : f.messages.messages[0]);
    }
    // The scan runs the same check.
    EXPECT_EQ(f.scan(input), c.passes) << c.what;
  }
}

// The symbol is local and the output an executable, so the models here go to R_386_TLS_LE_32 if
// the code fits. The relocation offset is the length of what precedes the 32-bit field: 1 for the
// lone opcode a1, 2 for an opcode and its ModRM byte. ModRM 05 means a bare 32-bit address, while
// 04 announces a SIB byte and is refused.
TEST(I386TlsTransition, InitialExecInAnExecutable) {
  run_cases({
      {"IE after a1 (movl x, %eax)", bytes({0xa1, 0, 0, 0, 0}), {{1, R_386_TLS_IE, X}}, true,
       R_386_TLS_LE_32, nullptr},
      {"IE after 03 05 (addl x, %eax)", bytes({0x03, 0x05, 0, 0, 0, 0}), {{2, R_386_TLS_IE, X}},
       true, R_386_TLS_LE_32, nullptr},
      {"IE after 03 04", bytes({0x03, 0x04, 0, 0, 0, 0}), {{2, R_386_TLS_IE, X}}, false, 0,
       ": TLS transition from R_386_TLS_IE to R_386_TLS_LE_32 against `x' at 0x2 in section "
       "`.text' failed"},
      {"GOTIE after 8b 80", bytes({0x8b, 0x80, 0, 0, 0, 0}), {{2, R_386_TLS_GOTIE, X}}, true,
       R_386_TLS_LE_32, nullptr},
      {"IE_32 after 8b 04", bytes({0x8b, 0x84, 0, 0, 0, 0}), {{2, R_386_TLS_IE_32, X}}, false, 0,
       "TLS transition from R_386_TLS_IE_32 to R_386_TLS_LE_32 against `x' at 0x2"},
  });
}

// The GD and LDM relocations come in pairs with that of the call. In the 8d 83 form the field
// fills bytes 2 to 5, e8 is byte 6 and the call's field starts at 7; the SIB form is one byte
// longer, which gives 3 and 8. The rows that drop the second relocation or aim it at `x' show that
// the bytes alone don't suffice.
TEST(I386TlsTransition, GeneralAndLocalDynamic) {
  // leal x@tlsgd(%ebx), %eax; call ___tls_get_addr@plt; nop
  std::string gd = bytes({0x8d, 0x83, 0, 0, 0, 0, 0xe8, 0, 0, 0, 0, 0x90});
  // Byte 11, which is offset 2 + 9, is given as 00 here because the padding of tls_object would
  // otherwise supply the nop.
  std::string gd_no_nop = bytes({0x8d, 0x83, 0, 0, 0, 0, 0xe8, 0, 0, 0, 0, 0x00});
  // leal x@tlsgd(,%ebx,1), %eax; call ___tls_get_addr@plt
  std::string sib = bytes({0x8d, 0x04, 0x1d, 0, 0, 0, 0, 0xe8, 0, 0, 0, 0});
  std::string ldm = bytes({0x8d, 0x83, 0, 0, 0, 0, 0xe8, 0, 0, 0, 0});
  run_cases({
      {"GD 8d 83 with e8, 90 and a PLT32", gd,
       {{2, R_386_TLS_GD, X}, {7, R_386_PLT32, TLS_GET_ADDR}}, true, R_386_TLS_LE_32, nullptr},
      {"GD 8d 83 without 90 at offset + 9", gd_no_nop,
       {{2, R_386_TLS_GD, X}, {7, R_386_PLT32, TLS_GET_ADDR}}, false, 0,
       "TLS transition from R_386_TLS_GD to R_386_TLS_LE_32 against `x' at 0x2"},
      {"GD without the call relocation", gd, {{2, R_386_TLS_GD, X}}, false, 0,
       "TLS transition from R_386_TLS_GD"},
      {"GD calling another function", gd, {{2, R_386_TLS_GD, X}, {7, R_386_PLT32, X}}, false, 0,
       "TLS transition from R_386_TLS_GD"},
      {"GD in the SIB form", sib, {{3, R_386_TLS_GD, X}, {8, R_386_PC32, TLS_GET_ADDR}}, true,
       R_386_TLS_LE_32, nullptr},
      {"LDM 8d 83 and the call", ldm, {{2, R_386_TLS_LDM, X}, {7, R_386_PLT32, TLS_GET_ADDR}},
       true, R_386_TLS_LE_32, nullptr},
      {"LDM after 8d 04", bytes({0x8d, 0x04, 0, 0, 0, 0, 0xe8}),
       {{2, R_386_TLS_LDM, X}, {7, R_386_PLT32, TLS_GET_ADDR}}, false, 0,
       "TLS transition from R_386_TLS_LDM to R_386_TLS_LE_32"},
  });
}

// A GOTDESC relocation sits on the field of a leal, so two bytes come before it; 8b would make it
// a load. DESC_CALL marks the call instruction itself, hence offset 0 with the two opcode bytes ff
// 10 at and after it.
TEST(I386TlsTransition, Descriptors) {
  run_cases({
      {"GOTDESC 8d 83", bytes({0x8d, 0x83, 0, 0, 0, 0}), {{2, R_386_TLS_GOTDESC, X}}, true,
       R_386_TLS_LE_32, nullptr},
      {"GOTDESC 8b 83", bytes({0x8b, 0x83, 0, 0, 0, 0}), {{2, R_386_TLS_GOTDESC, X}}, false, 0,
       "TLS transition from R_386_TLS_GOTDESC to R_386_TLS_LE_32"},
      {"DESC_CALL ff 10", bytes({0xff, 0x10}), {{0, R_386_TLS_DESC_CALL, X}}, true,
       R_386_TLS_LE_32, nullptr},
      {"DESC_CALL ff 15", bytes({0xff, 0x15}), {{0, R_386_TLS_DESC_CALL, X}}, false, 0,
       "TLS transition from R_386_TLS_DESC_CALL to R_386_TLS_LE_32"},
  });
}

// A relocation whose check needs bytes past the section's end fails the
// check; nothing is read there.
TEST(I386TlsTransition, RelocationAtTheSectionsEnd) {
  std::string tail = bytes({0x8d, 0x83, 0xe8, 0x90});
  // The sections are 16 bytes long. A field at 14 would end at 18, a GD at 10 has its call's e8 at
  // 14 and the call's field running to 19, and a DESC_CALL at 15 has only one of its two bytes.
  // Offsets 0 and 1 try the other side, where the opcode bytes before the field would start ahead
  // of the section.
  run_cases(
      {
          {"IE two bytes before the end", bytes({0x03, 0x05}), {{14, R_386_TLS_IE, X}}, false, 0,
           "against `x' at 0xe in section `.text' failed"},
          {"IE at the end", bytes({}), {{16, R_386_TLS_IE, X}}, false, 0, "at 0x10 in section"},
          {"IE past the end", bytes({}), {{0x7ffffff0, R_386_TLS_IE, X}}, false, 0,
           "at 0x7ffffff0 in section"},
          {"GD near the end", bytes({}),
           {{10, R_386_TLS_GD, X}, {12, R_386_PLT32, TLS_GET_ADDR}}, false, 0, "at 0xa in"},
          {"LDM near the end", bytes({}),
           {{9, R_386_TLS_LDM, X}, {12, R_386_PLT32, TLS_GET_ADDR}}, false, 0, "at 0x9 in"},
          {"LDM past the end", bytes({}),
           {{0x7ffffff0, R_386_TLS_LDM, X}, {0x7ffffff5, R_386_PLT32, TLS_GET_ADDR}}, false, 0,
           "at 0x7ffffff0 in"},
          {"GOTDESC at the end", bytes({}), {{14, R_386_TLS_GOTDESC, X}}, false, 0, "at 0xe in"},
          {"DESC_CALL on the last byte", bytes({}), {{15, R_386_TLS_DESC_CALL, X}}, false, 0,
           "at 0xf in"},
          {"IE at offset 0", bytes({}), {{0, R_386_TLS_IE, X}}, false, 0, "at 0x0 in"},
          {"GD at offset 1", bytes({}), {{1, R_386_TLS_GD, X}, {6, R_386_PLT32, TLS_GET_ADDR}},
           false, 0, "at 0x1 in"},
      },
      16);
}

// Shared outputs keep every model; a global symbol in an executable goes
// from GD to IE, and functions never change.
TEST(I386TlsTransition, WhenNothingChanges) {
  {
    // The bytes 03 04 are the ones refused in an executable. They pass in a shared link because
    // the type stays as it is, so no code has to be rewritten.
    link_fixture f(true);
    zob *input = f.add(tls_object(bytes({0x03, 0x04}), {{2, R_386_TLS_IE, X}}));
    uint32_t type = 0;
    EXPECT_TRUE(transition(f, input, &type));
    EXPECT_EQ(type, R_386_TLS_IE);
  }
  {
    link_fixture f;
    object_spec spec = tls_object(bytes({0x8d, 0x83, 0, 0, 0, 0, 0xe8, 0, 0, 0, 0, 0x90}),
                                  {{2, R_386_TLS_GD, 3}, {7, R_386_PLT32, TLS_GET_ADDR}});
    // Appended after `___tls_get_addr', so `g' becomes symbol 3, the index used by the GD
    // relocation above.
    spec.globals.push_back({"g", 0, 4, i386test::GLOBAL_TLS, 0, i386test::TDATA});
    zob *input = f.add(spec);
    uint32_t type = 0;
    EXPECT_TRUE(transition(f, input, &type));
    EXPECT_EQ(type, R_386_TLS_IE_32);
  }
}

// clang's code for each model passes the checks of an executable link.
TEST(I386TlsTransition, ClangObjects) {
  struct {
    const char *what;
    std::vector<std::string> flags;
    uint32_t type;  // that the object must hold
  } cases[] = {
      {"general dynamic", {"-fPIC", "-Wa,-mrelax-relocations=no"}, R_386_TLS_GD},
      {"local dynamic", {"-fPIC", "-ftls-model=local-dynamic", "-Wa,-mrelax-relocations=no"},
       R_386_TLS_LDM},
      {"initial exec, PIC", {"-fPIC", "-ftls-model=initial-exec", "-Wa,-mrelax-relocations=no"},
       R_386_TLS_GOTIE},
      {"initial exec", {"-fno-pic", "-ftls-model=initial-exec"}, R_386_TLS_IE},
  };
  // One extern and one static variable, so that a model can meet both a global and a local symbol
  // in the same function.
  const char *source =
      "extern __thread int ext;\n"
      "static __thread int mine;\n"
      "int get(void) { return ext + mine; }\n";
  for (const auto &c : cases) {
    link_fixture f;
    std::vector<std::string> flags = c.flags;
    flags.push_back("-O2");
    std::string path = elftest::run_clang(f.dir, "i686-linux", "tls.c", source, flags);
    ASSERT_FALSE(path.empty()) << c.what;
    zob *input = f.add_file(path);
    ASSERT_NE(input, nullptr) << c.what;
    zob_section *text = zob_section_by_name(input, ".text");
    zob_elf_reloc_entry *relocs = _zob_elf_fetch_section_relocs(input, text, nullptr, nullptr, true);
    ASSERT_NE(relocs, nullptr) << c.what;
    // Without this flag a clang that chose another model would still pass the scan, and the case
    // would prove nothing about the type it names.
    bool seen = false;
    for (uint32_t i = 0; i < text->reloc_count; ++i) {
      if ((relocs[i].r_info & 0xff) != c.type) continue;
      seen = true;
      // clang's general-dynamic code is the SIB form.
      if (c.type == R_386_TLS_GD) {
        const uint8_t *code = elf_i386_section_bytes(input, text);
        ASSERT_NE(code, nullptr);
        // The next line looks three bytes back from the relocation, which needs an offset of at
        // least 3.
        ASSERT_GE(relocs[i].r_offset, 3u);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(code) + relocs[i].r_offset - 3, 3),
                  bytes({0x8d, 0x04, 0x1d}));
      }
    }
    EXPECT_TRUE(seen) << c.what;
    EXPECT_TRUE(f.scan(input)) << c.what << ": "
                               << (f.messages.messages.empty() ? "" : f.messages.messages[0]);
  }
}

}  // namespace
