// The names of the stab type codes, without their "N_" prefix.
#include "zob/zob_symbols.h"

namespace {

// Maps a stab type code to its name through a table filled at compile time and indexed by the code
// less first_code, so that a lookup is one range check and one load. Codes without a name keep a
// null slot. A caller therefore gets the same null for a code outside the range and for an unnamed
// code inside it.
constexpr uint32_t first_code = 10;
constexpr uint32_t last_code = 254;

struct stab_names {
  // The range 10 to 254 needs 245 slots. The empty initializer nulls the slots that the
  // constructor skips, and the lookup depends on that.
  const char *names[last_code - first_code + 1] = {};
  constexpr stab_names() {
    // 0x0a is first_code itself and lands in slot 0; 0xfe lands in slot 244, the last. A name for
    // a code beyond either bound needs that bound moved first.
    names[0x0a - first_code] = "INDR";
    names[0x14 - first_code] = "SETA";
    names[0x16 - first_code] = "SETT";
    names[0x18 - first_code] = "SETD";
    names[0x1a - first_code] = "SETB";
    names[0x1c - first_code] = "SETV";
    names[0x1e - first_code] = "WARNING";
    names[0x20 - first_code] = "GSYM";
    names[0x22 - first_code] = "FNAME";
    names[0x24 - first_code] = "FUN";
    names[0x26 - first_code] = "STSYM";
    names[0x28 - first_code] = "LCSYM";
    names[0x2a - first_code] = "MAIN";
    names[0x2c - first_code] = "ROSYM";
    names[0x2e - first_code] = "BNSYM";
    names[0x30 - first_code] = "PC";
    names[0x32 - first_code] = "NSYMS";
    names[0x34 - first_code] = "NOMAP";
    names[0x38 - first_code] = "OBJ";
    names[0x3c - first_code] = "OPT";
    names[0x40 - first_code] = "RSYM";
    names[0x42 - first_code] = "M2C";
    names[0x44 - first_code] = "SLINE";
    names[0x46 - first_code] = "DSLINE";
    names[0x48 - first_code] = "BSLINE";
    names[0x4a - first_code] = "DEFD";
    names[0x4c - first_code] = "FLINE";
    names[0x4e - first_code] = "ENSYM";
    names[0x50 - first_code] = "EHDECL";
    names[0x54 - first_code] = "CATCH";
    names[0x60 - first_code] = "SSYM";
    names[0x62 - first_code] = "ENDM";
    names[0x64 - first_code] = "SO";
    names[0x66 - first_code] = "OSO";
    names[0x6c - first_code] = "ALIAS";
    names[0x80 - first_code] = "LSYM";
    names[0x82 - first_code] = "BINCL";
    names[0x84 - first_code] = "SOL";
    names[0xa0 - first_code] = "PSYM";
    names[0xa2 - first_code] = "EINCL";
    names[0xa4 - first_code] = "ENTRY";
    names[0xc0 - first_code] = "LBRAC";
    names[0xc2 - first_code] = "EXCL";
    names[0xc4 - first_code] = "SCOPE";
    names[0xd0 - first_code] = "PATCH";
    names[0xe0 - first_code] = "RBRAC";
    names[0xe2 - first_code] = "BCOMM";
    names[0xe4 - first_code] = "ECOMM";
    names[0xe8 - first_code] = "ECOML";
    names[0xea - first_code] = "WITH";
    names[0xf0 - first_code] = "NBTEXT";
    names[0xf2 - first_code] = "NBDATA";
    names[0xf4 - first_code] = "NBBSS";
    names[0xf6 - first_code] = "NBSTS";
    names[0xf8 - first_code] = "NBLCS";
    names[0xfe - first_code] = "LENG";
  }
};

constexpr stab_names table;

}  // namespace

const char *zob_stab_code_name(uint32_t code) {
  // The check has to precede the subtraction, because the code is unsigned and 9 - 10 would wrap
  // to a huge index. Code 0x24 is 36, so it reads slot 26, "FUN".
  if (code < first_code || code > last_code) return nullptr;
  return table.names[code - first_code];
}
