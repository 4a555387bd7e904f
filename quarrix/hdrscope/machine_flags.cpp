/*
 * Turns a file header's flags word into readable text, chosen by machine number. The entry
 * function empties one static buffer, returns at once when no flag is set, and otherwise passes
 * the word to the branch for the machine, which adds its pieces to the end of that buffer.
 * Independent bits go through tables of single bits, while fields holding one of several values
 * are masked and looked up whole. Since the buffer is shared, two calls must not overlap, and a
 * caller that needs two texts at once must copy the first.
 */
#include "quarrix/hdrscope/machine_flags.h"

#include <cstdio>
#include <cstring>

#include "quarrix/hdrscope/reading.h"

namespace {

// The longest text any flags produce is well under this.
char flags_buffer[1024];

// Finds the end of the text with strlen each time, so the buffer must already be terminated;
// machine_flags_text sees to that before any decoder runs. Text that does not fit is cut off, and
// the result stays terminated.
void append(const char *text) {
  std::size_t used = std::strlen(flags_buffer);
  std::snprintf(flags_buffer + used, sizeof flags_buffer - used, "%s", text);
}

// A row for append_bits, or for arm_remaining_bits, which compares single bits for equality and so
// needs exactly one bit in each row.
struct bit_name {
  std::uint32_t bit;
  const char *name;
};

// Appends the name of every listed bit that is set, in table order.
template <std::size_t N>
void append_bits(std::uint32_t flags, const bit_name (&table)[N]) {
  for (const bit_name &row : table) {
    if ((flags & row.bit) != 0) append(row.name);
  }
}

// A row for value_text, holding the field's value in its place within the flags word, not shifted
// down.
struct value_name {
  std::uint32_t value;
  const char *name;
};

// The caller masks the field first, since the whole value must match. For MIPS, 0x708b0001 masked
// with 0xff0000 gives 0x8b0000 and so ", octeon". The fallback may be an empty string where an
// unlisted value should add nothing.
template <std::size_t N>
const char *value_text(std::uint32_t value, const value_name (&table)[N], const char *fallback) {
  for (const value_name &row : table) {
    if (row.value == value) return row.name;
  }
  return fallback;
}

void m68k_flags(std::uint32_t flags) {
  // The masked bits are compared as one pattern: cpu32 needs both 0x800000 and 0x10000. A match
  // returns at once, so the cf details below are added only when none of the three patterns fits.
  switch (flags & 0x3818000) {
    case 0x1000000: append(", m68000"); return;
    case 0x810000: append(", cpu32"); return;
    case 0x2000000: append(", fido_a"); return;
    default: break;
  }
  append(", cf, isa ");
  // Values 1 and 2 both read "A", and 4 and 5 both read "B"; the nodiv and nousp suffixes below
  // tell them apart. Flags 0x25 give ", cf, isa B, emac".
  static constexpr const char *isa_names[] = {"unknown", "A", "A", "A+", "B", "B", "C", "C"};
  unsigned isa = flags & 0xf;
  // The field reaches 15 but the table has 8 entries, so the range test must come before the
  // lookup.
  append(isa < 8 ? isa_names[isa] : "unknown");
  if (isa == 1 || isa == 7) append(", nodiv");
  if (isa == 4) append(", nousp");
  if ((flags & 0x40) != 0) append(", float");
  // The two bits form one field, because both together name a third unit instead of adding up to
  // mac and emac.
  switch (flags & 0x30) {
    case 0x10: append(", mac"); break;
    case 0x20: append(", emac"); break;
    case 0x30: append(", emac_b"); break;
    default: break;
  }
}

void mips_flags(std::uint32_t flags) {
  // Row order is output order: nan2008 comes before fp64 although its bit is higher, so sorting
  // the table would change the text.
  static constexpr bit_name low_bits[] = {
      {0x1, ", noreorder"},     {0x2, ", pic"},   {0x4, ", cpic"},       {0x10, ", ugen_reserved"}, {0x20, ", abi2"},
      {0x80, ", odk first"},    {0x100, ", 32bitmode"}, {0x400, ", nan2008"}, {0x200, ", fp64"},
  };
  static constexpr value_name cpus[] = {
      {0x810000, ", 3900"},        {0x820000, ", 4010"},        {0x830000, ", 4100"},   {0x850000, ", 4650"},
      {0x870000, ", 4120"},        {0x880000, ", 4111"},        {0x8a0000, ", sb1"},    {0x8b0000, ", octeon"},
      {0x8c0000, ", xlr"},         {0x8d0000, ", octeon2"},     {0x910000, ", 5400"},   {0x980000, ", 5500"},
      {0x990000, ", 9000"},        {0xa00000, ", loongson-2e"}, {0xa10000, ", loongson-2f"},
      {0xa20000, ", loongson-3a"},
  };
  static constexpr value_name abis[] = {
      {0x1000, ", o32"}, {0x2000, ", o64"}, {0x3000, ", eabi32"}, {0x4000, ", eabi64"},
  };
  static constexpr bit_name ase_bits[] = {
      {0x8000000, ", mdmx"}, {0x4000000, ", mips16"}, {0x2000000, ", micromips"},
  };
  static constexpr const char *isas[] = {
      ", mips1", ", mips2", ", mips3", ", mips4", ", mips5", ", mips32", ", mips64", ", mips32r2", ", mips64r2",
  };
  append_bits(flags, low_bits);
  // A zero CPU field is left out, while a nonzero one that is not listed is reported as unknown.
  // The ABI field below works the same way.
  if ((flags & 0xff0000) != 0) append(value_text(flags & 0xff0000, cpus, ", unknown CPU"));
  if ((flags & 0xf000) != 0) append(value_text(flags & 0xf000, abis, ", unknown ABI"));
  append_bits(flags, ase_bits);
  // The top four bits always yield a piece, with values 9 to 15 unknown. As a whole example,
  // 0x70001007 gives ", noreorder, pic, cpic, o32, mips32r2".
  unsigned isa = flags >> 28;
  append(isa < 9 ? isas[isa] : ", unknown ISA");
}

void parisc_flags(std::uint32_t flags) {
  static constexpr value_name versions[] = {
      {0x20b, ", PA-RISC 1.0"}, {0x210, ", PA-RISC 1.1"}, {0x214, ", PA-RISC 2.0"},
  };
  static constexpr bit_name bits[] = {
      {0x10000, ", trapnil"}, {0x20000, ", ext"},     {0x40000, ", lsb"},
      {0x80000, ", wide"},    {0x100000, ", no kabp"}, {0x400000, ", lazyswap"},
  };
  // The low 16 bits hold the version as a whole, and an unlisted one adds nothing. Flags 0x10214
  // give ", PA-RISC 2.0, trapnil".
  append(value_text(flags & 0xffff, versions, ""));
  append_bits(flags, bits);
}

void rh850_flags(std::uint32_t flags) {
  static constexpr bit_name bits[] = {
      {0x1, ", double precision FPU"}, {0x2, ", single precision FPU"}, {0x4, ", SIMD"},
      {0x8, ", CACHE"},                {0x10, ", MMU"},                 {0x20, ", regmode:22"},
      {0x40, ", regmode:23"},          {0x80, ", 8-byte alignment"},    {0x100, ", r4 fixed"},
      {0x200, ", r4 free"},            {0x400, ", r30 fixed"},          {0x800, ", r30 free"},
      {0x1000, ", r5 fixed"},          {0x2000, ", r5 free"},           {0x4000, ", r2 fixed"},
      {0x8000, ", r2 free"},
  };
  // All four top bits must be set, so the masked value is compared with the mask instead of with
  // zero.
  if ((flags & 0xf0000000) == 0xf0000000) append(", RH850 ABI");
  if ((flags & 0x100000) != 0) append(", V3 architecture");
  // These tests report pairs with neither bit set, which append_bits cannot do. Their texts come
  // first: flags 0x1 start with ", regmode: COMMON" and end with ", double precision FPU".
  if ((flags & 0x3) == 0) append(", FPU not used");
  if ((flags & 0x60) == 0) append(", regmode: COMMON");
  if ((flags & 0x300) == 0) append(", r4 not used");
  if ((flags & 0xc00) == 0) append(", r30 not used");
  if ((flags & 0x3000) == 0) append(", r5 not used");
  if ((flags & 0xc000) == 0) append(", r2 not used");
  append_bits(flags, bits);
}

// Appends the names of the remaining bits, lowest first; a bit the table
// does not list sets the unknown mark.
template <std::size_t N>
void arm_remaining_bits(std::uint32_t remaining, const bit_name (&table)[N], bool *unknown) {
  // Stops once bit passes the highest set bit. The test against zero matters if bit 31 is set,
  // because the next shift then gives 0, which would stay below remaining for ever.
  for (std::uint32_t bit = 1; bit != 0 && bit <= remaining; bit <<= 1) {
    if ((remaining & bit) == 0) continue;
    const char *name = nullptr;
    for (const bit_name &row : table) {
      if (row.bit == bit) name = row.name;
    }
    if (name != nullptr) {
      append(name);
    } else {
      *unknown = true;
    }
  }
}

// The top byte selects the EABI version, and the low 24 bits are read by that version's table. The
// same bit can differ between versions: 0x200 is software FP with version 0 but soft-float ABI
// with version 5.
void arm_flags(std::uint32_t flags) {
  static constexpr bit_name no_eabi_bits[] = {
      {0x4, ", interworking enabled"},    {0x8, ", uses APCS/26"},  {0x10, ", uses APCS/float"},
      {0x20, ", position independent"},   {0x40, ", 8 bit structure alignment"},
      {0x80, ", uses new ABI"},           {0x100, ", uses old ABI"}, {0x200, ", software FP"},
      {0x400, ", VFP"},                   {0x800, ", Maverick FP"},
  };
  static constexpr bit_name version1_bits[] = {{0x4, ", sorted symbol tables"}};
  static constexpr bit_name version2_bits[] = {
      {0x4, ", sorted symbol tables"},
      {0x8, ", dynamic symbols use segment index"},
      {0x10, ", mapping symbols precede others"},
  };
  static constexpr bit_name version5_bits[] = {
      {0x200, ", soft-float ABI"}, {0x400, ", hard-float ABI"}, {0x400000, ", LE8"}, {0x800000, ", BE8"},
  };
  // The helper only ever sets this mark, so it must start out false.
  bool unknown = false;
  std::uint32_t remaining = flags & 0xffffff;
  if ((remaining & 0x1) != 0) {
    append(", relocatable executable");
    // Bits handled before the switch are removed, or the version tables, which do not list them,
    // would mark them unknown. Flags 0x5000402 give ", has entry point, Version5 EABI, hard-float
    // ABI".
    remaining &= ~0x1u;
  }
  if ((remaining & 0x2) != 0) {
    append(", has entry point");
    remaining &= ~0x2u;
  }
  switch (flags & 0xff000000) {
    case 0:
      append(", WOX EABI");
      arm_remaining_bits(remaining, no_eabi_bits, &unknown);
      break;
    case 0x1000000:
      append(", Version1 EABI");
      arm_remaining_bits(remaining, version1_bits, &unknown);
      break;
    case 0x2000000:
      append(", Version2 EABI");
      arm_remaining_bits(remaining, version2_bits, &unknown);
      break;
    case 0x3000000: append(", Version3 EABI"); break;
    case 0x4000000:
      append(", Version4 EABI");
      // Only the lowest remaining bit counts here.
      if (remaining != 0) {
        // Adding 1 to the complement negates the value, and the AND leaves its lowest set bit:
        // 0xc00000 negated is 0xff400000, which leaves 0x400000 and so ", LE8".
        std::uint32_t lowest = remaining & (~remaining + 1);
        if (lowest == 0x400000) {
          append(", LE8");
        } else if (lowest == 0x800000) {
          append(", BE8");
        } else {
          unknown = true;
        }
      }
      break;
    case 0x5000000:
      append(", Version5 EABI");
      arm_remaining_bits(remaining, version5_bits, &unknown);
      break;
    default:
      append(", <unrecognized EABI>");
      if (remaining != 0) unknown = true;
      break;
  }
  // Added once at the end, however many bits were not recognized.
  if (unknown) append(", <unknown>");
}

void superh_flags(std::uint32_t flags) {
  static constexpr value_name isas[] = {
      {1, ", sh1"},           {2, ", sh2"},           {3, ", sh3"},
      {4, ", sh-dsp"},        {5, ", sh3-dsp"},       {6, ", sh4al-dsp"},
      {8, ", sh3e"},          {9, ", sh4"},           {10, ", sh5"},
      {11, ", sh2e"},         {12, ", sh4a"},         {13, ", sh2a"},
      {16, ", sh4-nofpu"},    {17, ", sh4a-nofpu"},   {18, ", sh4-nommu-nofpu"},
      {19, ", sh2a-nofpu"},   {20, ", sh3-nommu"},    {21, ", sh2a-nofpu-or-sh4-nommu-nofpu"},
      {22, ", sh2a-nofpu-or-sh3-nommu"}, {23, ", sh2a-or-sh4"}, {24, ", sh2a-or-sh3e"},
  };
  static constexpr bit_name bits[] = {{0x100, ", pic"}, {0x8000, ", fdpic"}};
  // The ISA is a five-bit number, not a set of bits, so it is looked up whole; values without a
  // row, such as 7, read as unknown. Flags 0x8009 give ", sh4, fdpic".
  append(value_text(flags & 0x1f, isas, ", unknown ISA"));
  append_bits(flags, bits);
}

void sparcv9_flags(std::uint32_t flags) {
  static constexpr bit_name bits[] = {
      {0x100, ", v8+"}, {0x200, ", ultrasparcI"}, {0x800, ", ultrasparcIII"}, {0x400, ", halr1"},
      {0x800000, ", ledata"},
  };
  static constexpr const char *models[] = {", tso", ", pso", ", rmo", ""};
  append_bits(flags, bits);
  // The mask keeps the index within the four entries, the last of which adds no text. Flags 0x202
  // give ", ultrasparcI, rmo".
  append(models[flags & 3]);
}

void ia64_flags(std::uint32_t flags) {
  append((flags & 0x10) != 0 ? ", 64-bit" : ", 32-bit");
  if ((flags & 0x20) != 0) append(", reduced fp model");
  // 0x80 takes precedence over 0x40 because its text already mentions the constant gp; testing
  // both separately would say it twice.
  if ((flags & 0x80) != 0) {
    append(", no function descriptors, constant gp");
  } else if ((flags & 0x40) != 0) {
    append(", constant gp");
  }
  if ((flags & 0x100) != 0) append(", absolute");
  // This decoder also depends on the global object, so the file header must have been read first.
  // Byte 7 of e_ident is the OS ABI, and the bits below are named for this one value only.
  if (object.file_header.e_ident[7] == 13) {
    static constexpr const char *severities[] = {"", ", warning", ", error", ", abort"};
    if ((flags & 0x4) != 0) append(", vms_linkages");
    append(severities[flags & 3]);
  }
}

void v850_flags(std::uint32_t flags) {
  static constexpr value_name architectures[] = {
      {0, ", v850"},           {0x10000000, ", v850e"},    {0x20000000, ", v850e1"},
      {0x30000000, ", v850e2"}, {0x40000000, ", v850e2v3"}, {0x60000000, ", v850e3v5"},
  };
  // Zero is a listed architecture, so other set bits with a clear top nibble still print ", v850".
  append(value_text(flags & 0xf0000000, architectures, ", unknown v850 architecture variant"));
}

void msp430_flags(std::uint32_t flags) {
  // The values are decimal, so a low byte of 0x2b is 43 and names MSP430x43. The names carry no
  // separator because the heading before them ends with one.
  static constexpr value_name variants[] = {
      {11, "MSP430x11"}, {12, "MSP430x12"}, {13, "MSP430x13"}, {14, "MSP430x14"},  {15, "MSP430x15"},
      {16, "MSP430x16"}, {31, "MSP430x31"}, {32, "MSP430x32"}, {33, "MSP430x33"},  {41, "MSP430x41"},
      {42, "MSP430x42"}, {43, "MSP430x43"}, {44, "MSP430x44"}, {45, "MSP430X"},    {110, "MSP430x11x1"},
  };
  append(": architecture variant: ");
  append(value_text(flags & 0xff, variants, ": unknown"));
  // The complement covers the upper 24 bits, which are reported together without being named.
  if ((flags & ~0xffu) != 0) append(": unknown extra flag bits also present");
}

void frv_flags(std::uint32_t flags) {
  static constexpr value_name cpus[] = {
      {0, ""},
      {0x1000000, ", fr500"}, {0x2000000, ", fr300"}, {0x3000000, ", simple"}, {0x4000000, ", tomcat"},
      {0x5000000, ", fr400"}, {0x6000000, ", fr550"}, {0x7000000, ", fr405"},  {0x8000000, ", fr450"},
  };
  append(value_text(flags & 0xff000000, cpus, ", fr???"));
}

}  // namespace

const char *machine_flags_text(std::uint32_t flags, unsigned machine) {
  flags_buffer[0] = '\0';
  // No decoder sees a zero word, so their texts for absent bits appear only when some other bit is
  // set.
  if (flags == 0) return flags_buffer;
  switch (machine) {
    case 4: m68k_flags(flags); break;
    // MIPS flags are read the same way for either machine number; the paired cases further down
    // also share one decoding.
    case 8:
    case 10: mips_flags(flags); break;
    case 15: parisc_flags(flags); break;
    case 20: {
      static constexpr bit_name bits[] = {{0x80000000, ", emb"}, {0x10000, ", relocatable"}, {0x8000, ", relocatable-lib"}};
      append_bits(flags, bits);
      break;
    }
    case 21:
      if ((flags & 3) != 0) {
        char text[16];
        // The value is at most 3, so the text is 7 characters and fits in 16 bytes.
        std::snprintf(text, sizeof text, ", abiv%u", flags & 3);
        append(text);
      }
      break;
    case 22:
      if ((flags & 0x1) != 0) append(", highgprs");
      break;
    case 36: rh850_flags(flags); break;
    case 40: arm_flags(flags); break;
    case 42: superh_flags(flags); break;
    case 43: sparcv9_flags(flags); break;
    case 50: ia64_flags(flags); break;
    case 75: {
      static constexpr bit_name bits[] = {{0x1, ", non-PIC"}, {0x100, ", D-Float"}, {0x200, ", G-Float"}};
      append_bits(flags, bits);
      break;
    }
    case 87:
    case 36992: v850_flags(flags); break;
    case 88:
    case 36929:
      // Both bits of the field must be clear for this name; any other value adds nothing.
      if ((flags & 0x30000000) == 0) append(", m32r");
      break;
    case 91:
    case 99: {
      static constexpr bit_name bits[] = {{0x10, ", new calling convention"}, {0x20, ", wox calling convention"}};
      append_bits(flags, bits);
      break;
    }
    case 105: msp430_flags(flags); break;
    case 106: {
      static constexpr bit_name bits[] = {{0x1, ", PIC"}, {0x2, ", FDPIC"}, {0x10, ", code in L1"}, {0x20, ", data in L1"}};
      append_bits(flags, bits);
      break;
    }
    case 140:
      if ((flags & 0x1) != 0) append(", relocatable module");
      break;
    case 173: {
      static constexpr bit_name bits[] = {{0x1, ", 64-bit doubles"}, {0x2, ", dsp"}, {0x4, ", pid"}, {0x8, ", RX ABI"}};
      append_bits(flags, bits);
      break;
    }
    case 197:
      if ((flags & 0x4) != 0) append(", G10");
      break;
    case 21569: frv_flags(flags); break;
    // A machine without a case returns the empty text even when flags are set.
    default: break;
  }
  return flags_buffer;
}
