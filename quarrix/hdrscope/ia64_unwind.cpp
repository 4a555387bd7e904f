// IA-64 unwind tables, each paired with its information section, and the
// descriptor records of every entry's information block.
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/hdrscope/elf_names.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/unwind.h"

namespace {

// A section header of this type is what ia64_process_unwind takes for an unwind table; its
// information section is found separately by info_section_for.
constexpr std::uint32_t SHT_IA64_UNWIND = 0x70000001;
constexpr std::uint64_t SHF_GROUP = 0x200;

// Bytes of one information block; a read past its end marks the record
// as cut short, and nothing of it is printed.
struct record_cursor {
  // p is the next unread byte and end is one past the last, so end - p is what remains. The cursor
  // does not own the bytes, so the block's buffer must outlive it.
  const unsigned char *p, *end;
  // Once false this is never set back, so a decoder may read several fields in a row and test it
  // once, before printing. It also ends the loop in show_info_block.
  bool ok = true;

  // Past the end this returns 0 and leaves p in place. The 0 looks like data, so callers must test
  // ok before using it.
  unsigned byte() {
    if (p >= end) {
      ok = false;
      return 0;
    }
    return *p++;
  }
  // Reads an unsigned LEB128 number: seven bits per byte, lowest group first, with the top bit set
  // on every byte but the last. Bytes 0x85 0x02 give 5 + (2 << 7) = 261.
  std::uint64_t uleb() {
    std::uint64_t value = 0;
    unsigned shift = 0, b;
    do {
      b = byte();
      // Leaves the loop at the end of the block, so an unterminated number yields 0 with ok false
      // rather than a partial value.
      if (!ok) return 0;
      // A shift of 64 or more would be undefined, so groups beyond the 64th bit are consumed but
      // dropped. The cursor still ends up behind the whole number.
      if (shift < 64) value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      shift += 7;
    } while (b >= 0x80);
    return value;
  }
};

// R1, R2 and R3 store the number of instruction slots here because a P4 record carries no length
// of its own. It must be set before decode_p4 runs, which sizes its mask by it.
std::uint64_t region_length;  // from the last region header, for P4

// Joins the names of the set bits with commas, lowest bit first, and gives an empty string for an
// empty mask. Bits at or above the given count are ignored; the count must not exceed 32, or the
// shift would be undefined.
std::string mask_names(unsigned mask, unsigned bits, const char *(*name)(unsigned, char *)) {
  std::string out;
  // The name callbacks write with a literal limit of 16, so this size and theirs must change
  // together.
  char buffer[16];
  for (unsigned b = 0; b < bits; b++) {
    if ((mask & (1u << b)) == 0) continue;
    if (!out.empty()) out += ',';
    out += name(b, buffer);
  }
  return out;
}

const char *gr_name(unsigned b, char *buffer) {
  std::snprintf(buffer, 16, "r%u", 4 + b);
  return buffer;
}
const char *br_name(unsigned b, char *buffer) {
  std::snprintf(buffer, 16, "b%u", 1 + b);
  return buffer;
}
const char *fr_name(unsigned b, char *buffer) {
  // The twenty mask bits cover two separate runs of registers: bits 0 to 3 are f2 to f5, and bits
  // 4 to 19 are f16 to f31. Mask 0x13 therefore prints as f2,f3,f16.
  std::snprintf(buffer, 16, "f%u", b < 4 ? 2 + b : 12 + b);
  return buffer;
}
std::string gr_mask(unsigned mask) { return mask_names(mask, 4, gr_name); }
std::string br_mask(unsigned mask) { return mask_names(mask, 5, br_name); }
std::string fr_mask(unsigned mask) { return mask_names(mask, 20, fr_name); }

// Names the register in a seven-bit field: bits 5 and 6 choose the class and the low bits the
// number. 0x24 gives f4, 0x45 gives b5, and 0x63 falls into the special class and gives rp.
std::string application_register(unsigned reg) {
  static const char *const special[] = {"pr",      "psp",    "@priunat", "rp",        "ar.bsp",    "ar.bspstore",
                                        "ar.rnat", "ar.unat", "ar.fpsr", "ar.pfs",    "ar.lc",     "Unknown11",
                                        "Unknown12", "Unknown13", "Unknown14", "Unknown15"};
  char buffer[16];
  switch ((reg >> 5) & 3) {
    case 0: std::snprintf(buffer, sizeof buffer, "r%u", reg & 0x1f); break;
    case 1: std::snprintf(buffer, sizeof buffer, "f%u", reg & 0x1f); break;
    case 2: std::snprintf(buffer, sizeof buffer, "b%u", reg & 0x1f); break;
    default: return special[reg & 0xf];
  }
  return buffer;
}

// Both class bits set name no register class: shown as "?" and the number.
std::string target_register(unsigned x, unsigned target) {
  // The class is split over two record bytes: x comes from the top bit of the preceding byte, y
  // from the top bit of the target itself. With x 0, target 0x82 is f2; with x 1, target 0x06 is
  // b6.
  unsigned y = (target >> 7) & 1;
  char buffer[16];
  const char *format = x == 0 ? (y == 0 ? "r%u" : "f%u") : (y == 0 ? "b%u" : "?%u");
  std::snprintf(buffer, sizeof buffer, format, target & 0x1f);
  return buffer;
}

using record_decoder = void (*)(record_cursor &, unsigned, bool *);

// Short region header held in one byte: bit 0x20 tells body from prologue and the low five bits
// are the length. 0x2c is a body of 12 slots. Longer regions need R3.
void decode_r1(record_cursor &, unsigned byte, bool *in_body) {
  region_length = byte & 0x1f;
  bool body = (byte & 0x20) != 0;
  std::printf("    %s:%s(rlen=%lu)\n", "R1", body ? "body" : "prologue", static_cast<unsigned long>(region_length));
  *in_body = body;
}

// A prologue header that also tells which registers are saved in consecutive general registers
// from grsave on. The four-bit mask straddles two bytes: three bits in the first, the fourth (pr)
// on top of the second. Bytes 0x46 0xa3 0x05 print mask=[rp,ar.pfs,pr], grsave=r35, rlen=5.
void decode_r2(record_cursor &c, unsigned byte, bool *in_body) {
  unsigned g = c.byte();
  std::uint64_t rlen = c.uleb();
  if (!c.ok) return;
  // Stored after the check, so a header that is cut short leaves the previous length and region
  // kind as they were.
  region_length = rlen;
  std::string mask;
  const char *const names[] = {"rp", "ar.pfs", "psp"};
  const unsigned bits[] = {0x4, 0x2, 0x1};
  for (int i = 0; i < 3; i++) {
    if ((byte & bits[i]) == 0) continue;
    if (!mask.empty()) mask += ',';
    mask += names[i];
  }
  if ((g & 0x80) != 0) mask += mask.empty() ? "pr" : ",pr";
  char grsave[16];
  std::snprintf(grsave, sizeof grsave, "r%u", g & 0x7f);
  std::printf("    %s:prologue_gr(mask=[%s],grsave=%s,rlen=%lu)\n", "R2", mask.c_str(), grsave,
              static_cast<unsigned long>(rlen));
  *in_body = false;
}

// Same two kinds as R1, but the length follows as a LEB128 number and is not limited to five bits.
// The low two bits give the kind: 1 is a body, and every other value is shown as a prologue.
void decode_r3(record_cursor &c, unsigned byte, bool *in_body) {
  std::uint64_t rlen = c.uleb();
  if (!c.ok) return;
  region_length = rlen;
  bool body = (byte & 3) == 1;
  std::printf("    %s:%s(rlen=%lu)\n", "R3", body ? "body" : "prologue", static_cast<unsigned long>(rlen));
  *in_body = body;
}

void decode_p1(record_cursor &, unsigned byte, bool *) {
  std::printf("\t%s:br_mem(brmask=[%s])\n", "P1", br_mask(byte & 0x1f).c_str());
}

void decode_p4(record_cursor &c, unsigned) {
  // Four slots fit in a byte, rounded up: 6 slots need 2 bytes. Dividing first and adding the
  // remainder test avoids the overflow that region_length + 3 could have with a huge length.
  std::uint64_t needed = region_length / 4 + (region_length % 4 != 0);
  // This bounds the loop below, which indexes c.p directly rather than through byte(). It must
  // stay ahead of the first printf so that a cut-short mask prints nothing.
  if (needed > static_cast<std::uint64_t>(c.end - c.p)) {
    c.ok = false;
    return;
  }
  std::printf("\t%s:spill_mask(imask=[", "P4");
  for (std::uint64_t i = 0; i < region_length; i++) {
    // Slots are packed from the top of each byte, two bits apiece, and the value indexes "-frb".
    // Byte 0x1b holds 0, 1, 2, 3 and prints as -fr,b, the comma marking each group of three slots,
    // which is one instruction bundle.
    unsigned entry = (c.p[i / 4] >> (2 * (3 - i % 4))) & 3;
    if (i > 0 && i % 3 == 0) std::putchar(',');
    std::putchar("-frb"[entry]);
  }
  std::printf("])\n");
  // The loop peeked at the bytes without moving the cursor, so the whole mask is skipped here;
  // otherwise it would be decoded as further records.
  c.p += needed;
}

// Serves first bytes 0xa0 to 0xbf of a prologue. The ranges are tested in rising order, so each
// branch relies on the ones before it having taken the lower values.
void decode_p2_to_p5(record_cursor &c, unsigned byte, bool *) {
  if (byte < 0xb0) {
    unsigned g = c.byte();
    if (!c.ok) return;
    // The five-bit branch mask is the low four bits of the first byte followed by the top bit of
    // the second. Bytes 0xa1 0xa3 give mask 3, so b1,b2 saved from r35.
    std::printf("\t%s:br_gr(brmask=[%s],gr=r%u)\n", "P2", br_mask(((byte << 1) & 0x1f) | (g >> 7)).c_str(), g & 0x7f);
  } else if (byte < 0xb8) {
    unsigned g = c.byte();
    if (!c.ok) return;
    // The kind is likewise split: three bits from the first byte, one from the second. Bytes 0xb0
    // 0xa2 give kind 1 and register 34, printed as rp_gr(reg=r34).
    unsigned kind = ((byte << 1) & 0xf) | (g >> 7), reg = g & 0x7f;
    static const char *const names[] = {"psp", "rp", "pfs", "pr", "unat", "lc", nullptr, "rnat", "bsp", "bspstore",
                                        "fpsr"};
    // Kind 6 names a branch register, not a general one, and has a null slot in names, so it must
    // be caught before the table lookup.
    if (kind == 6) {
      std::printf("\t%s:rp_br(reg=b%u)\n", "P3", reg);
    } else if (kind == 11) {
      std::printf("\t%s:priunat_gr(reg=r%u)\n", "P3", reg);
    } else if (kind < 11) {
      std::printf("\t%s:%s_gr(reg=r%u)\n", "P3", names[kind], reg);
    } else {
      std::printf("Unknown code 0x%02x\n", kind);
    }
  } else if (byte == 0xb8) {
    decode_p4(c, byte);
  } else if (byte == 0xb9) {
    // Three bytes hold 4 bits of general and 20 bits of floating-point mask. The low half of the
    // first byte is the top of the latter: with a = 0x31 the general registers are r4,r5, and the
    // remaining 1 becomes bit 16, which is f28.
    unsigned a = c.byte(), b = c.byte(), d = c.byte();
    if (!c.ok) return;
    std::printf("\t%s:frgr_mem(grmask=[%s],frmask=[%s])\n", "P5", gr_mask(a >> 4).c_str(),
                fr_mask(((a & 0xf) << 16) | (b << 8) | d).c_str());
  } else {
    std::printf("Unknown code 0x%02x\n", byte);
  }
}

void decode_p6(record_cursor &, unsigned byte, bool *) {
  if ((byte & 0x10) != 0) {
    std::printf("\t%s:gr_mem(grmask=[%s])\n", "P6", gr_mask(byte & 0xf).c_str());
  } else {
    std::printf("\t%s:fr_mem(frmask=[%s])\n", "P6", fr_mask(byte & 0xf).c_str());
  }
}

// Shared by P7 and P8, which index it differently, so the order matters to both. P7 uses each name
// for a pair of kinds starting at 4; P8 uses codes 1 to 6 directly.
const char *const p7_names[] = {"rp", "pfs", "pr", "lc", "unat", "fpsr"};

void decode_p7(record_cursor &c, unsigned byte) {
  unsigned kind = byte & 0xf;
  std::uint64_t t = c.uleb();
  // Kind 0 alone carries a second number. Reading it for other kinds would swallow the start of
  // the next record.
  std::uint64_t size = kind == 0 ? c.uleb() : 0;
  if (!c.ok) return;
  // Stack offsets are stored in units of 4 bytes and frame sizes in units of 16. The psp-relative
  // forms print the subtraction unevaluated, so t = 6 appears as 0x10-0x18.
  unsigned long tv = static_cast<unsigned long>(t), off = static_cast<unsigned long>(t * 4);
  switch (kind) {
    case 0: std::printf("\t%s:mem_stack_f(t=%lu,size=%lu)\n", "P7", tv, static_cast<unsigned long>(size * 16)); break;
    case 1: std::printf("\t%s:mem_stack_v(t=%lu)\n", "P7", tv); break;
    case 2: std::printf("\t%s:spill_base(pspoff=0x10-0x%lx)\n", "P7", off); break;
    case 3: std::printf("\t%s:%s_sprel(spoff=0x%lx)\n", "P7", "psp", off); break;
    default:
      // From kind 4 on, even kinds say when a register is saved and odd kinds say where. Kind 9
      // gives (9 - 5) / 2 = 2, printed as pr_psprel.
      if (kind % 2 == 0) {
        std::printf("\t%s:%s_when(t=%lu)\n", "P7", p7_names[(kind - 4) / 2], tv);
      } else {
        std::printf("\t%s:%s_psprel(pspoff=0x10-0x%lx)\n", "P7", p7_names[(kind - 5) / 2], off);
      }
      break;
  }
}

// The second byte selects the record, and one LEB128 number follows whichever it is, so an unknown
// code is still skipped whole and decoding can go on.
void decode_p8(record_cursor &c) {
  unsigned r = c.byte();
  std::uint64_t n = c.uleb();
  if (!c.ok) return;
  unsigned long nv = static_cast<unsigned long>(n), off = static_cast<unsigned long>(n * 4);
  static const char *const banked[] = {"bsp", "bspstore", "rnat"};
  if (r >= 1 && r <= 6) {
    std::printf("\t%s:%s_sprel(spoff=0x%lx)\n", "P8", p7_names[r - 1], off);
  } else if (r >= 7 && r <= 15) {
    // Codes 7 to 15 are three registers with three forms each: the quotient picks the register and
    // the remainder the form. Code 11 gives 4 / 3 = 1 and 4 % 3 = 1, printed as bspstore_psprel.
    const char *name = banked[(r - 7) / 3];
    switch ((r - 7) % 3) {
      case 0: std::printf("\t%s:%s_when(t=%lu)\n", "P8", name, nv); break;
      case 1: std::printf("\t%s:%s_psprel(pspoff=0x10-0x%lx)\n", "P8", name, off); break;
      default: std::printf("\t%s:%s_sprel(spoff=0x%lx)\n", "P8", name, off); break;
    }
  } else if (r == 16) {
    std::printf("\t%s:priunat_when_gr(t=%lu)\n", "P8", nv);
  } else if (r == 17) {
    std::printf("\t%s:priunat_psprel(pspoff=0x10-0x%lx)\n", "P8", off);
  } else if (r == 18) {
    std::printf("\t%s:priunat_sprel(spoff=0x%lx)\n", "P8", off);
  } else if (r == 19) {
    std::printf("\t%s:priunat_when_mem(t=%lu)\n", "P8", nv);
  } else {
    std::printf("Unknown code 0x%02x\n", r);
  }
}

// Handles X1 to X4, which may occur in prologue and body regions alike, so both decode_p7_to_p10
// and decode_b3_b4_x call it. Callers pass bytes whose low three bits are 1 to 4. X3 and X4 are X1
// and X2 with a leading byte that holds the qualifying predicate.
void decode_x(record_cursor &c, unsigned byte) {
  switch (byte & 7) {
    case 1: {
      unsigned a = c.byte();
      // The two numbers are read by separate declarators, which run left to right. As arguments of
      // a single call their order would be unspecified and the fields could swap.
      std::uint64_t t = c.uleb(), offset = c.uleb();
      if (!c.ok) return;
      std::string reg = application_register(a & 0x7f);
      // The top bit of the register byte picks the base of the offset: set for sp, clear for psp.
      if ((a & 0x80) != 0) {
        std::printf("\t%s:spill_sprel(reg=%s,t=%lu,spoff=0x%lx)\n", "X1", reg.c_str(), static_cast<unsigned long>(t),
                    static_cast<unsigned long>(offset * 4));
      } else {
        std::printf("\t%s:spill_psprel(reg=%s,t=%lu,pspoff=0x10-0x%lx)\n", "X1", reg.c_str(),
                    static_cast<unsigned long>(t), static_cast<unsigned long>(offset * 4));
      }
      return;
    }
    case 2: {
      unsigned a = c.byte(), b = c.byte();
      std::uint64_t t = c.uleb();
      if (!c.ok) return;
      std::string reg = application_register(a & 0x7f);
      // An all-zero target, with its class bit in a clear too, would name r0; that encoding means
      // the register is restored, not spilled.
      if ((a & 0x80) != 0 || b != 0) {
        std::printf("\t%s:spill_reg(t=%lu,reg=%s,treg=%s)\n", "X2", static_cast<unsigned long>(t), reg.c_str(),
                    target_register(a >> 7, b).c_str());
      } else {
        std::printf("\t%s:restore(t=%lu,reg=%s)\n", "X2", static_cast<unsigned long>(t), reg.c_str());
      }
      return;
    }
    case 3: {
      unsigned q = c.byte(), a = c.byte();
      std::uint64_t t = c.uleb(), offset = c.uleb();
      if (!c.ok) return;
      std::string reg = application_register(a & 0x7f);
      // Here the sp or psp choice sits on top of the predicate byte, not the register byte as in
      // X1.
      if ((q & 0x80) != 0) {
        std::printf("\t%s:spill_sprel_p(qp=p%u,t=%lu,reg=%s,spoff=0x%lx)\n", "X3", q & 0x3f,
                    static_cast<unsigned long>(t), reg.c_str(), static_cast<unsigned long>(offset * 4));
      } else {
        std::printf("\t%s:spill_psprel_p(qp=p%u,t=%lu,reg=%s,pspoff=0x10-0x%lx)\n", "X3", q & 0x3f,
                    static_cast<unsigned long>(t), reg.c_str(), static_cast<unsigned long>(offset * 4));
      }
      return;
    }
    case 4: {
      unsigned q = c.byte(), a = c.byte(), b = c.byte();
      std::uint64_t t = c.uleb();
      if (!c.ok) return;
      std::string reg = application_register(a & 0x7f);
      if ((a & 0x80) != 0 || b != 0) {
        std::printf("\t%s:spill_reg_p(qp=p%u,t=%lu,reg=%s,treg=%s)\n", "X4", q & 0x3f, static_cast<unsigned long>(t),
                    reg.c_str(), target_register(a >> 7, b).c_str());
      } else {
        std::printf("\t%s:restore_p(qp=p%u,t=%lu,reg=%s)\n", "X4", q & 0x3f, static_cast<unsigned long>(t),
                    reg.c_str());
      }
      return;
    }
    default: std::printf("Unknown code 0x%02x\n", byte); return;
  }
}

// Serves first bytes 0xe0 to 0xff of a prologue. P7 keeps its kind in the first byte, while 0xf0
// and above each select a format with bytes of its own.
void decode_p7_to_p10(record_cursor &c, unsigned byte, bool *) {
  if (byte < 0xf0) {
    decode_p7(c, byte);
  } else if (byte == 0xf0) {
    decode_p8(c);
  } else if (byte == 0xf1) {
    unsigned a = c.byte(), b = c.byte();
    if (!c.ok) return;
    std::printf("\t%s:gr_gr(grmask=[%s],r%u)\n", "P9", gr_mask(a & 0xf).c_str(), b & 0x7f);
  } else if (byte >= 0xf9 && byte <= 0xfc) {
    decode_x(c, byte);
  } else if (byte == 0xff) {
    unsigned abi = c.byte(), context = c.byte();
    if (!c.ok) return;
    static const char *const abis[] = {"@svr4", "@hpux", "@nt"};
    char other[16];
    std::snprintf(other, sizeof other, "0x%x", abi);
    // ABI numbers 0 to 2 have names; larger ones print in hex from the buffer filled above.
    std::printf("\t%s:unwabi(abi=%s,context=0x%02x)\n", "P10", abi < 3 ? abis[abi] : other, context);
  } else {
    std::printf("Unknown code 0x%02x\n", byte);
  }
}

// Bit 0x20 separates the two forms, which is why the decoder table lists this function twice in a
// row. 0x83 is label_state(label=3) and 0xa3 is copy_state(label=3).
void decode_b1(record_cursor &, unsigned byte, bool *) {
  std::printf((byte & 0x20) != 0 ? "\t%s:copy_state(label=%lu)\n" : "\t%s:label_state(label=%lu)\n", "B1",
              static_cast<unsigned long>(byte & 0x1f));
}

// The short epilogue form: the count is in the low five bits of the first byte. Larger counts take
// B3, which spells out both numbers.
void decode_b2(record_cursor &c, unsigned byte, bool *) {
  std::uint64_t t = c.uleb();
  if (!c.ok) return;
  std::printf("\t%s:epilogue(t=%lu,ecount=%lu)\n", "B2", static_cast<unsigned long>(t),
              static_cast<unsigned long>(byte & 0x1f));
}

// Serves first bytes 0xe0 to 0xff of a body region. 0xf0 and 0xf8 are the long forms of the B1
// records, told apart by bit 0x8.
void decode_b3_b4_x(record_cursor &c, unsigned byte, bool *) {
  if (byte < 0xf0) {
    std::uint64_t t = c.uleb(), ecount = c.uleb();
    if (!c.ok) return;
    std::printf("\t%s:epilogue(t=%lu,ecount=%lu)\n", "B3", static_cast<unsigned long>(t),
                static_cast<unsigned long>(ecount));
  } else if (byte == 0xf0 || byte == 0xf8) {
    std::uint64_t label = c.uleb();
    if (!c.ok) return;
    std::printf((byte & 0x8) != 0 ? "\t%s:copy_state(label=%lu)\n" : "\t%s:label_state(label=%lu)\n", "B4",
                static_cast<unsigned long>(label));
  } else if ((byte & 7) >= 1 && (byte & 7) <= 4) {
    decode_x(c, byte);
  } else {
    std::printf("Unknown code 0x%02x\n", byte);
  }
}

// Indexed by the top three bits of the first byte, plus 8 inside a body region. The first four
// entries of both halves match, so a new region header is recognised in either state; the rest
// differ, and 0x83 is P1 in a prologue but B1 in a body.
const record_decoder record_decoders[16] = {
    decode_r1, decode_r1, decode_r2, decode_r3, decode_p1, decode_p2_to_p5, decode_p6, decode_p7_to_p10,
    decode_r1, decode_r1, decode_r2, decode_r3, decode_b1, decode_b1,       decode_b2, decode_b3_b4_x,
};

// Decodes one record and reports the region kind for the next. The cursor must hold at least one
// byte: on an empty one byte() returns 0, which would be printed as an R1 header.
void ia64_decode_descriptor(record_cursor &c, bool in_body, bool *new_in_body) {
  unsigned byte = c.byte();
  *new_in_body = in_body;
  record_decoders[(in_body ? 8 : 0) + (byte >> 5)](c, byte, new_in_body);
}

// Each field pairs a section number with an offset. Section 0 means the offset is an address built
// from the table's own bytes; a relocation replaces both parts.
struct table_entry {
  section_address field[3];  // start, end, information
};

// Searches the section group that holds the section at index, and returns null when there is no
// group or no member of that name. Member numbers come from the file, so those beyond the section
// table are skipped.
const elf_section_record *group_member_named(std::uint64_t index, const char *name) {
  if (object.section_group_of == nullptr || object.section_group_of[index] == nullptr) return nullptr;
  for (const section_group_member *m = object.section_group_of[index]->members; m != nullptr; m = m->next) {
    if (m->section_index >= object.file_header.e_shnum) continue;
    const elf_section_record *s = &object.section_header_table[m->section_index];
    if (std::strcmp(section_name_of(s), name) == 0) return s;
  }
  return nullptr;
}

// Pairs a table with its information section, by group membership first and by name otherwise. The
// argument must be an element of object.section_header_table itself, not a copy, because its index
// is computed from its address.
const elf_section_record *info_section_for(const elf_section_record &unwind) {
  std::uint64_t index = static_cast<std::uint64_t>(&unwind - object.section_header_table);
  if ((unwind.sh_flags & SHF_GROUP) != 0 && object.section_group_of != nullptr &&
      object.section_group_of[index] != nullptr) {
    // Grouped sections can share one name across many groups, so a failed search here returns null
    // and does not fall back to a lookup by name, which could find another group's section.
    return group_member_named(index, ".IA_64.unwind_info");
  }
  if (object.section_name_table == nullptr) return nullptr;
  const char *name = section_name_of(&unwind);
  static const char linkonce[] = ".wox.linkonce.ia64unw.";
  static const char plain[] = ".IA_64.unwind";
  // Used as it stands when the table's name has neither prefix. Otherwise the suffix is carried
  // over: .IA_64.unwind.text.foo looks for .IA_64.unwind_info.text.foo.
  std::string wanted = ".IA_64.unwind_info";
  if (std::strncmp(name, linkonce, sizeof linkonce - 1) == 0) {
    wanted = std::string(".wox.linkonce.ia64unwi.") + (name + sizeof linkonce - 1);
  } else if (std::strncmp(name, plain, sizeof plain - 1) == 0) {
    wanted = std::string(".IA_64.unwind_info") + (name + sizeof plain - 1);
  }
  return find_section_by_name(wanted.c_str());
}

void print_unwind_name(const elf_section_record &section) { print_quoted_section_name(section); }

// SEGREL relocations of the table set the fields they point at.
void apply_table_relocations(std::FILE *stream, const elf_section_record &table, const unwind_symbols &symbols,
                             table_entry *entries, std::uint64_t count, std::uint64_t word) {
  const elf_section_record *relocs_section = relocations_for(table, true);
  if (relocs_section == nullptr) return;
  elf_reloc_record *relocs = nullptr;
  std::uint64_t reloc_count = 0;
  // On failure the entries keep the values read from the table itself.
  if (!read_rela_relocs(stream, relocs_section->sh_offset, relocs_section->sh_size, &relocs, &reloc_count)) return;
  for (std::uint64_t i = 0; i < reloc_count; i++) {
    const elf_reloc_record &r = relocs[i];
    std::uint64_t type, symbol;
    relocation_fields(r, &type, &symbol);
    const char *name = ia64_reloc_type_text(type);
    // The comparison covers the 13 characters of the prefix, so every SEGREL variant passes
    // whatever its suffix. Other types are reported and skipped.
    if (name == nullptr || std::strncmp(name, "R_IA64_SEGREL", 13) != 0) {
      warn_unexpected_relocation_type(name, type);
      continue;
    }
    // Entries past the table and symbols past the symbol table are ignored.
    std::uint64_t entry = r.r_offset / (3 * word);
    if (entry >= count || symbols.symbols == nullptr || symbol >= symbols.count) continue;
    const elf_symbol_record &s = symbols.symbols[symbol];
    // The offset selects the entry and the field in it. With 8-byte words, offset 40 gives entry
    // 40 / 24 = 1 and field 5 % 3 = 2, the information pointer. The sum overwrites the stored
    // value and is relative to the symbol's section.
    entries[entry].field[(r.r_offset / word) % 3] = {s.st_shndx, static_cast<std::uint64_t>(r.r_addend) + s.st_value};
  }
  std::free(relocs);
}

void show_info_block(const unsigned char *info, std::uint64_t info_size, std::uint64_t position, std::uint64_t word) {
  // The size test comes first because info_size - 8 would wrap for a smaller section. A position
  // that wrapped below zero in the caller is huge here and is refused as well.
  if (info == nullptr || info_size < 8 || position > info_size - 8) {
    warn("Invalid unwind info offset 0x%lx\n", static_cast<unsigned long>(position));
    return;
  }
  // One 8-byte header holds the version in the top 16 bits, flags in the next 16 and the length,
  // in words, in the low 32. With 8-byte words, 0x0001000300000004 prints v1, both handlers and 32
  // bytes.
  std::uint64_t header = elf_read_field(info + position, 8);
  unsigned version = static_cast<unsigned>(header >> 48);
  std::uint64_t flags = (header >> 32) & 0xffff;
  std::uint64_t length = header & 0xffffffff;
  std::printf("  v%u, flags=0x%lx (%s%s), len=%lu bytes\n", version, static_cast<unsigned long>(flags),
              (flags & 1) != 0 ? " ehandler" : "", (flags & 2) != 0 ? " uhandler" : "",
              static_cast<unsigned long>(length * word));
  if (version != 1) {
    std::puts("\tUnknown version.");
    return;
  }
  // Records are read no further than the information section's end.
  std::uint64_t available = info_size - position - 8;
  // Comparing by division keeps a length from the file from running past the section; a longer one
  // is cut to what is available.
  std::uint64_t bytes = length <= available / word ? length * word : available;
  record_cursor c{info + position + 8, info + position + 8 + bytes};
  // Every block starts out as a prologue until its first region header says otherwise.
  bool in_body = false;
  while (c.p < c.end && c.ok) ia64_decode_descriptor(c, in_body, &in_body);
}

void dump_unwind_table(std::FILE *stream, const elf_section_record &table, const elf_section_record &info_section,
                       const unwind_symbols &symbols) {
  // Falls back to 8-byte words when no address size has been set. The size also divides the table
  // below, so it must not be zero.
  std::uint64_t word = dwarf_eh_address_size > 0 ? static_cast<std::uint64_t>(dwarf_eh_address_size) : 8;
  auto *info = static_cast<unsigned char *>(
      read_object_bytes(nullptr, stream, info_section.sh_offset, 1, info_section.sh_size, "unwind info"));
  // An entry is three words, so a 48-byte table of 8-byte words has two entries; a trailing
  // partial entry is ignored.
  std::uint64_t count = table.sh_size / (3 * word);
  std::printf("\nUnwind section ");
  print_unwind_name(table);
  std::printf(" at offset 0x%lx contains %lu entries:\n", static_cast<unsigned long>(table.sh_offset),
              static_cast<unsigned long>(count));
  // Left unset when unwind_segment_base fails. That also leaves raw and entries null, so the block
  // that reads base is skipped.
  std::uint64_t base;
  auto *raw = unwind_segment_base(stream, table, &base)
                  ? static_cast<unsigned char *>(
                        read_object_bytes(nullptr, stream, table.sh_offset, 1, table.sh_size, "unwind table"))
                  : nullptr;
  // The extra element keeps the request above zero bytes for an empty table, where calloc might
  // otherwise return null.
  table_entry *entries = raw == nullptr ? nullptr : static_cast<table_entry *>(std::calloc(count + 1, sizeof *entries));
  if (entries != nullptr) {
    for (std::uint64_t i = 0; i < count; i++) {
      for (int f = 0; f < 3; f++) {
        // The table stores offsets from the segment base, so adding base turns them into addresses
        // that can be matched with symbols.
        entries[i].field[f] = {0, elf_read_field(raw + (3 * i + f) * word, static_cast<int>(word)) + base};
      }
    }
    // Must follow the loop above, which would overwrite the relocated fields, and precede the
    // display, which looks symbols up by them.
    apply_table_relocations(stream, table, symbols, entries, count, word);
    for (std::uint64_t i = 0; i < count; i++) {
      const table_entry &e = entries[i];
      std::uint64_t distance;
      const char *name = find_function_symbol(symbols, e.field[0].offset, e.field[0], &distance);
      std::printf("\n<");
      if (name != nullptr) {
        std::printf("%s", name);
        if (distance != 0) std::printf("+%lx", static_cast<unsigned long>(distance));
      }
      std::printf(">: [0x%lx-0x%lx], info at +0x%lx\n", static_cast<unsigned long>(e.field[0].offset),
                  static_cast<unsigned long>(e.field[1].offset), static_cast<unsigned long>(e.field[2].offset - base));
      std::uint64_t position = e.field[2].offset;
      // A relocated pointer counts from its section's start, so that section's address is added to
      // make it comparable with info_section.sh_addr below. Section 0 and numbers beyond the table
      // are left alone.
      if (e.field[2].section != 0 && e.field[2].section < object.file_header.e_shnum) {
        position += object.section_header_table[e.field[2].section].sh_addr;
      }
      // Turns the address into an offset within the information bytes. An address below the
      // section wraps to a huge value, which show_info_block rejects.
      show_info_block(info, info_section.sh_size, position - info_section.sh_addr, word);
    }
  }
  std::free(entries);
  std::free(raw);
  std::free(info);
}

}  // namespace

// Walks the section headers and displays each unwind table. The symbols are loaded once, shared by
// all tables and released at the end, so a return added after the load must release them too.
void ia64_process_unwind(std::FILE *stream) {
  const elf_header_record &h = object.file_header;
  if (object.section_header_table == nullptr) return;
  unwind_symbols symbols;
  load_unwind_symbols(stream, &symbols);
  // Clears the length left by an object displayed earlier in the same run.
  region_length = 0;
  bool any = false;
  for (std::uint32_t i = 0; i < h.e_shnum; i++) {
    const elf_section_record &table = object.section_header_table[i];
    if (table.sh_type != SHT_IA64_UNWIND) continue;
    any = true;
    const elf_section_record *info = info_section_for(table);
    if (info == nullptr) {
      std::printf("\nCould not find unwind info section for ");
      print_unwind_name(table);
      // A table without an information section is reported and skipped; it still counts as found,
      // so the closing message stays away.
      continue;
    }
    dump_unwind_table(stream, table, *info, symbols);
  }
  if (!any) std::puts("\nThere are no unwind sections in this file.");
  release_unwind_symbols(&symbols);
}
