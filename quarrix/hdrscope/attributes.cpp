// Build-attribute sections: the vendor and sub-section walk, the generic
// value display and the per-processor displays of attribute values.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reading.h"

namespace {

// Accepted for every processor, alongside the processor's own type that the caller passes.
constexpr std::uint32_t SHT_WOX_ATTRIBUTES = 0x6ffffff5;
// Lies in the range that ELF leaves to each processor, so it means attributes only for the
// machines that show_processor_specific pairs it with.
constexpr std::uint32_t SHT_PROC_ATTRIBUTES = 0x70000003;

using public_display = const unsigned char *(*)(const unsigned char *p, const unsigned char *end);
using processor_display = const unsigned char *(*)(const unsigned char *p, unsigned tag, const unsigned char *end);

// Decodes one unsigned LEB128 number and moves the caller's position past it. Calls in sequence
// therefore read consecutive fields, and each must run exactly once.
std::uint64_t uleb(const unsigned char **p, const unsigned char *end) {
  unsigned length;
  std::uint64_t value = dwarf_decode_leb128(*p, &length, false, end);
  *p += length;
  return value;
}

// A text that ends at its NUL or at end; the position moves past both.
const unsigned char *print_text(const unsigned char *p, const unsigned char *end) {
  // The text may lack its NUL, so the search is bounded by end and the print takes an explicit
  // length.
  std::size_t length = strnlen(reinterpret_cast<const char *>(p), static_cast<std::size_t>(end - p));
  std::printf("\"%.*s\"\n", static_cast<int>(length), reinterpret_cast<const char *>(p));
  p += length;
  return p < end ? p + 1 : p;
}

// The parity of the tag gives the form of the value: odd for text, even for a number. A tag of 0
// or below prints no heading, so display_arm_attribute passes -1, which is odd, to get bare text
// after its own heading.
const unsigned char *show_tag_value(int tag, const unsigned char *p, const unsigned char *end) {
  if (tag > 0) std::printf("  Tag_unknown_%d: ", tag);
  if (p >= end) {
    warn("corrupt tag\n");
    return p;
  }
  if ((tag & 1) != 0) return print_text(p, end);
  std::uint64_t value = uleb(&p, end);
  std::printf("%ld (0x%lx)\n", static_cast<long>(value), static_cast<unsigned long>(value));
  return p;
}

void print_choice(std::uint64_t value, const char *const *texts, std::size_t count) {
  if (value < count && texts[value] != nullptr) {
    std::printf("%s\n", texts[value]);
  } else {
    std::printf("??? (%d)\n", static_cast<int>(value));
  }
}

// Takes the count from the array type, so a text added to a list needs no other change.
template <std::size_t N>
void print_choice(std::uint64_t value, const char *const (&texts)[N]) {
  print_choice(value, texts, N);
}

// The value is a pair, a number followed by a vendor name, which fits neither the text nor the
// number form of show_tag_value. The name may end at its NUL or at end.
const unsigned char *print_compatibility(const unsigned char *p, const unsigned char *end) {
  std::uint64_t flag = uleb(&p, end);
  std::size_t length = strnlen(reinterpret_cast<const char *>(p), static_cast<std::size_t>(end - p));
  std::printf("flag = %d, vendor = %.*s\n", static_cast<int>(flag), static_cast<int>(length),
              reinterpret_cast<const char *>(p));
  p += length;
  return p < end ? p + 1 : p;
}

// The ARM table: a name, and either a kind or the value texts.
enum arm_kind { ARM_TEXT, ARM_SPECIAL, ARM_CHOICE };
// The values list is used only for ARM_CHOICE, where the position of a text is the number it
// stands for. The other kinds leave it empty.
struct arm_attribute {
  unsigned tag;
  const char *name;
  arm_kind kind;
  // An initializer_list does not own its elements. It works here because the entries are
  // brace-initialised inside a namespace-scope table, which keeps the arrays alive; a list taken
  // from a function's local would dangle.
  std::initializer_list<const char *> values;
};

// The same texts as the CPU_arch entry below, kept as an array for the architecture nested in
// also_compatible_with. A new architecture has to be added in both places.
const char *const cpu_arch_texts[] = {"Pre-v4", "v4",   "v4T",  "v5T",   "v5TE",  "v5TEJ",  "v6",   "v6KZ",
                                      "v6T2",   "v6K",  "v7",   "v6-M",  "v6S-M", "v7E-M", "v8"};

// Searched from the top by tag, so gaps in the numbering are fine and unlisted tags go to
// show_tag_value. Inside a value list a gap needs a placeholder text, as in ABI_PCS_wchar_t, or
// the later texts would move to wrong numbers.
const arm_attribute arm_attributes[] = {
    {4, "CPU_raw_name", ARM_TEXT, {}},
    {5, "CPU_name", ARM_TEXT, {}},
    {6, "CPU_arch", ARM_CHOICE,
     {"Pre-v4", "v4", "v4T", "v5T", "v5TE", "v5TEJ", "v6", "v6KZ", "v6T2", "v6K", "v7", "v6-M", "v6S-M", "v7E-M", "v8"}},
    {7, "CPU_arch_profile", ARM_SPECIAL, {}},
    {8, "ARM_ISA_use", ARM_CHOICE, {"No", "Yes"}},
    {9, "THUMB_ISA_use", ARM_CHOICE, {"No", "Thumb-1", "Thumb-2"}},
    {10, "FP_arch", ARM_CHOICE, {"No", "VFPv1", "VFPv2", "VFPv3", "VFPv3-D16", "VFPv4", "VFPv4-D16", "FP for ARMv8"}},
    {11, "WMMX_arch", ARM_CHOICE, {"No", "WMMXv1", "WMMXv2"}},
    {12, "Advanced_SIMD_arch", ARM_CHOICE, {"No", "NEONv1", "NEONv1 with Fused-MAC", "NEON for ARMv8"}},
    {13, "PCS_config", ARM_CHOICE,
     {"None", "Bare platform", "Linux application", "Linux DSO", "PalmOS 2004", "PalmOS (reserved)", "SymbianOS 2004",
      "SymbianOS (reserved)"}},
    {14, "ABI_PCS_R9_use", ARM_CHOICE, {"V6", "SB", "TLS", "Unused"}},
    {15, "ABI_PCS_RW_data", ARM_CHOICE, {"Absolute", "PC-relative", "SB-relative", "None"}},
    {16, "ABI_PCS_RO_data", ARM_CHOICE, {"Absolute", "PC-relative", "None"}},
    {17, "ABI_PCS_GOT_use", ARM_CHOICE, {"None", "direct", "GOT-indirect"}},
    {18, "ABI_PCS_wchar_t", ARM_CHOICE, {"None", "??? 1", "2", "??? 3", "4"}},
    {19, "ABI_FP_rounding", ARM_CHOICE, {"Unused", "Needed"}},
    {20, "ABI_FP_denormal", ARM_CHOICE, {"Unused", "Needed", "Sign only"}},
    {21, "ABI_FP_exceptions", ARM_CHOICE, {"Unused", "Needed"}},
    {22, "ABI_FP_user_exceptions", ARM_CHOICE, {"Unused", "Needed"}},
    {23, "ABI_FP_number_model", ARM_CHOICE, {"Unused", "Finite", "RTABI", "IEEE 754"}},
    {24, "ABI_align_needed", ARM_SPECIAL, {}},
    {25, "ABI_align_preserved", ARM_SPECIAL, {}},
    {26, "ABI_enum_size", ARM_CHOICE, {"Unused", "small", "int", "forced to int"}},
    {27, "ABI_HardFP_use", ARM_CHOICE, {"As Tag_FP_arch", "SP only", "DP only", "SP and DP"}},
    {28, "ABI_VFP_args", ARM_CHOICE, {"AAPCS", "VFP registers", "custom"}},
    {29, "ABI_WMMX_args", ARM_CHOICE, {"AAPCS", "WMMX registers", "custom"}},
    {30, "ABI_optimization_goals", ARM_CHOICE,
     {"None", "Prefer Speed", "Aggressive Speed", "Prefer Size", "Aggressive Size", "Prefer Debug", "Aggressive Debug"}},
    {31, "ABI_FP_optimization_goals", ARM_CHOICE,
     {"None", "Prefer Speed", "Aggressive Speed", "Prefer Size", "Aggressive Size", "Prefer Accuracy",
      "Aggressive Accuracy"}},
    {32, "compatibility", ARM_SPECIAL, {}},
    {34, "CPU_unaligned_access", ARM_CHOICE, {"None", "v6"}},
    {36, "FP_HP_extension", ARM_CHOICE, {"Not Allowed", "Allowed"}},
    {38, "ABI_FP_16bit_format", ARM_CHOICE, {"None", "IEEE 754", "Alternative Format"}},
    {42, "MPextension_use", ARM_CHOICE, {"Not Allowed", "Allowed"}},
    {44, "DIV_use", ARM_CHOICE,
     {"Allowed in Thumb-ISA, v7-R or v7-M", "Not allowed", "Allowed in v7-A with integer division extension"}},
    {64, "nodefaults", ARM_SPECIAL, {}},
    {65, "also_compatible_with", ARM_SPECIAL, {}},
    {66, "T2EE_use", ARM_CHOICE, {"Not Allowed", "Allowed"}},
    {67, "conformance", ARM_TEXT, {}},
    {68, "Virtualization_use", ARM_CHOICE,
     {"Not Allowed", "TrustZone", "Virtualization Extensions", "TrustZone and Virtualization Extensions"}},
    {70, "MPextension_use_legacy", ARM_CHOICE, {"Not Allowed", "Allowed"}},
};

// Values 0 to 3 have texts, two of them from the caller. From 4 to 12 the value is a power of two:
// 4 means up to 16 bytes and 12 up to 4096. Larger values print as unknown, which also bounds the
// shift.
void print_alignment(std::uint64_t value, const char *one, const char *two) {
  const char *const texts[] = {"None", one, two, "??? 3"};
  if (value < 4) {
    std::printf("%s\n", texts[value]);
  } else if (value <= 12) {
    std::printf("8-byte and up to %d-byte extended\n", 1 << value);
  } else {
    std::printf("??? (%d)\n", static_cast<int>(value));
  }
}

// Handles the ARM tags whose value is not plain text or an index into a list. The tag is already
// consumed and p stands at the value; the result is the position behind it.
const unsigned char *arm_special(unsigned tag, const unsigned char *p, const unsigned char *end) {
  switch (tag) {
    case 7: {
      std::uint64_t value = uleb(&p, end);
      // The profile is stored as a character code, so 65 is 'A' for Application, and 0 means none.
      switch (value) {
        case 0: std::puts("None"); break;
        case 'A': std::puts("Application"); break;
        case 'M': std::puts("Microcontroller"); break;
        case 'R': std::puts("Realtime"); break;
        case 'S': std::puts("Application or Realtime"); break;
        default: std::printf("??? (%d)\n", static_cast<int>(value)); break;
      }
      return p;
    }
    case 24: print_alignment(uleb(&p, end), "8-byte", "4-byte"); return p;
    case 25: print_alignment(uleb(&p, end), "8-byte, except leaf SP", "8-byte"); return p;
    case 32: return print_compatibility(p, end);
    // The mere presence of the tag carries the meaning. One byte is stepped over without being
    // looked at.
    case 64:
      std::puts("True");
      return p < end ? p + 1 : p;
    default: {  // 65 also_compatible_with
      std::uint64_t value = uleb(&p, end);
      // The value is itself an attribute, a tag and then its value, closed by a NUL. Only tag 6,
      // CPU_arch, is understood: the bytes 06 0a 00 print v7. Whatever else stands before the NUL
      // is skipped, so the next attribute starts at the right place.
      if (value == 6) {
        print_choice(uleb(&p, end), cpu_arch_texts);
      } else {
        std::puts("???");
      }
      while (p < end && *p != 0) p++;
      return p < end ? p + 1 : p;
    }
  }
}

// Public displays read their own tag, unlike the processor displays, which get it as an argument.
// The table entry's kind then picks the reader for the value.
const unsigned char *display_arm_attribute(const unsigned char *p, const unsigned char *end) {
  unsigned tag = static_cast<unsigned>(uleb(&p, end));
  for (const arm_attribute &a : arm_attributes) {
    if (a.tag != tag) continue;
    std::printf("  Tag_%s: ", a.name);
    if (a.kind == ARM_TEXT) return show_tag_value(-1, p, end);
    if (a.kind == ARM_SPECIAL) return arm_special(tag, p, end);
    print_choice(uleb(&p, end), a.values.begin(), a.values.size());
    return p;
  }
  return show_tag_value(static_cast<int>(tag), p, end);
}

// Has the same contract as display_arm_attribute: reads tag and value and returns the position
// behind both. Three even tags have lists of texts, and the others follow the odd-text,
// even-number rule.
const unsigned char *show_msp430_attribute(const unsigned char *p, const unsigned char *end) {
  unsigned tag = static_cast<unsigned>(uleb(&p, end));
  static const char *const isa[] = {"None", "MSP430", "MSP430X"};
  static const char *const code[] = {"None", "Small", "Large"};
  static const char *const data[] = {"None", "Small", "Large", "Restricted Large"};
  switch (tag) {
    case 4: std::printf("  Tag_ISA: "); print_choice(uleb(&p, end), isa); return p;
    case 6: std::printf("  Tag_Code_Model: "); print_choice(uleb(&p, end), code); return p;
    case 8: std::printf("  Tag_Data_Model: "); print_choice(uleb(&p, end), data); return p;
    default: {
      std::printf("  <unknown tag %d>: ", static_cast<int>(tag));
      // With no bytes left nothing is read and the position stays at end, which finishes the
      // caller's loop.
      if ((tag & 1) != 0) return p < end ? print_text(p, end) : p;
      std::uint64_t value = uleb(&p, end);
      std::printf("%d (0x%x)\n", static_cast<int>(value), static_cast<unsigned>(value));
      return p;
    }
  }
}

// The heading is printed as it stands, so each entry includes its indentation, colon and trailing
// space.
struct c6000_attribute {
  unsigned tag;
  const char *heading;
  std::initializer_list<const char *> values;  // by value, nullptr for a gap
};

const c6000_attribute c6000_attributes[] = {
    {4, "  Tag_ISA: ", {"None", "C62x", nullptr, "C67x", "C67x+", nullptr, "C64x", "C64x+", "C674x"}},
    {6, "  Tag_ABI_wchar_t: ", {"Not used", "2 bytes", "4 bytes"}},
    {8, "  Tag_ABI_stack_align_needed: ", {"8-byte", "16-byte"}},
    {10, "  Tag_ABI_stack_align_preserved: ", {"8-byte", "16-byte"}},
    {12, "  Tag_ABI_DSBT: ", {"DSBT addressing not used", "DSBT addressing used"}},
    {14, "  Tag_ABI_PID: ",
     {"Data addressing position-dependent", "Data addressing position-independent, GOT near DP",
      "Data addressing position-independent, GOT far from DP"}},
    {16, "  Tag_ABI_PIC: ", {"Code addressing position-dependent", "Code addressing position-independent"}},
    {18, "  Tag_ABI_array_object_alignment: ", {"8-byte", "4-byte", "16-byte"}},
    {20, "  Tag_ABI_array_object_align_expected: ", {"8-byte", "4-byte", "16-byte"}},
};

// Tries the table first, then the two tags whose values are not an index into a list, and leaves
// the remaining ones to show_tag_value.
const unsigned char *show_c6000_attribute(const unsigned char *p, const unsigned char *end) {
  unsigned tag = static_cast<unsigned>(uleb(&p, end));
  for (const c6000_attribute &a : c6000_attributes) {
    if (a.tag != tag) continue;
    std::printf("%s", a.heading);
    print_choice(uleb(&p, end), a.values.begin(), a.values.size());
    return p;
  }
  if (tag == 32) {
    std::printf("  Tag_ABI_compatibility: ");
    return print_compatibility(p, end);
  }
  // An odd tag, so its value is text; it is handled here to give it a name instead of the
  // unknown-tag heading.
  if (tag == 67) {
    std::printf("  Tag_ABI_conformance: ");
    return p < end ? print_text(p, end) : p;
  }
  return show_tag_value(static_cast<int>(tag), p, end);
}

// Called from show_generic_attributes with the tag already read, so p is at the value. Only tag 4
// has texts of its own here.
const unsigned char *show_mips_attribute(const unsigned char *p, unsigned tag, const unsigned char *end) {
  if (tag != 4) return show_tag_value(static_cast<int>(tag & 1), p, end);
  static const char *const texts[] = {"Hard or soft float", "Hard float (double precision)",
                                      "Hard float (single precision)", "Soft float",
                                      "Hard float (MIPS32r2 64-bit FPU)"};
  std::printf("  Tag_WOX_MIPS_ABI_FP: ");
  print_choice(uleb(&p, end), texts);
  return p;
}

// Knows the three tags 4, 8 and 12. All of them have bit 1 clear, which is what
// show_generic_attributes requires before it calls a processor display.
const unsigned char *show_power_attribute(const unsigned char *p, unsigned tag, const unsigned char *end) {
  static const char *const fp[] = {"Hard or soft float", "Hard float", "Soft float", "Single-precision hard float"};
  static const char *const vector[] = {"Any", "Generic", "AltiVec", "SPE"};
  static const char *const struct_return[] = {"Any", "r3/r4", "Memory"};
  switch (tag) {
    case 4: std::printf("  Tag_WOX_Power_ABI_FP: "); print_choice(uleb(&p, end), fp); return p;
    case 8: std::printf("  Tag_WOX_Power_ABI_Vector: "); print_choice(uleb(&p, end), vector); return p;
    case 12:
      // Tested before the heading is printed, so a missing value yields the warning without a
      // half-finished line.
      if (p >= end) {
        warn("corrupt Tag_WOX_Power_ABI_Struct_Return");
        return p;
      }
      std::printf("  Tag_WOX_Power_ABI_Struct_Return: ");
      print_choice(uleb(&p, end), struct_return);
      return p;
    default: return show_tag_value(static_cast<int>(tag & 1), p, end);
  }
}

// Tag 4 holds a set of capability bits, not a choice, so several names may be printed for one
// value.
const unsigned char *show_sparc_attribute(const unsigned char *p, unsigned tag, const unsigned char *end) {
  if (tag != 4) return show_tag_value(static_cast<int>(tag), p, end);
  // Each entry names one bit. Bits without an entry, such as 0x200, print nothing.
  static const struct {
    unsigned bit;
    const char *name;
  } caps[] = {{0x1, "mul32"},      {0x2, "div32"},  {0x4, "fsmuld"},   {0x8, "v8plus"},   {0x10, "popc"},
              {0x20, "vis"},       {0x40, "vis2"},  {0x80, "ASIBlkInit"}, {0x100, "fmaf"}, {0x400, "vis3"},
              {0x800, "hpc"},      {0x1000, "random"}, {0x2000, "trans"}, {0x4000, "fjfmau"}, {0x8000, "ima"},
              {0x10000, "cspare"}};
  std::uint64_t mask = uleb(&p, end);
  std::printf("  Tag_WOX_Sparc_HWCAPS: ");
  if (mask == 0) std::printf("0");
  bool first = true;
  for (const auto &c : caps) {
    if ((mask & c.bit) == 0) continue;
    // The bar goes before every name but the first: mask 0x21 prints mul32|vis.
    std::printf("%s%s", first ? "" : "|", c.name);
    first = false;
  }
  std::putchar('\n');
  return p;
}

// Generic-vendor attributes up to the sub-section's end.
void show_generic_attributes(const unsigned char *p, const unsigned char *end, processor_display processor) {
  while (p < end) {
    unsigned tag = static_cast<unsigned>(uleb(&p, end));
    // Tag 32 also has bit 1 clear and would reach the processor display below, so its number and
    // vendor name have to be dealt with first.
    if (tag == 32) {
      std::uint64_t flag = uleb(&p, end);
      // The flag was the last thing in the sub-section, so there is no vendor name to read.
      if (p >= end) {
        std::printf("flag = %d, vendor = <corrupt>\n", static_cast<int>(flag));
        warn("corrupt vendor attribute\n");
        return;
      }
      std::size_t length = strnlen(reinterpret_cast<const char *>(p), static_cast<std::size_t>(end - p));
      std::printf("flag = %d, vendor = %.*s\n", static_cast<int>(flag), static_cast<int>(length),
                  reinterpret_cast<const char *>(p));
      p += length;
      if (p < end) p++;
    } else if ((tag & 2) == 0 && processor != nullptr) {
      p = processor(p, tag, end);
    } else {
      p = show_tag_value(static_cast<int>(tag), p, end);
    }
  }
}

// Prints 16 bytes to a line, in hex and then as characters. Twenty bytes give a full line and one
// of four; an empty range gives just the closing blank line.
void dump_raw(const unsigned char *p, const unsigned char *end) {
  std::uint64_t count = static_cast<std::uint64_t>(end - p);
  for (std::uint64_t line = 0; line < count; line += 16) {
    std::printf("  0x%8.8lx ", static_cast<unsigned long>(line));
    std::uint64_t n = count - line < 16 ? count - line : 16;
    for (std::uint64_t j = 0; j < 16; j++) {
      if (j < n) {
        std::printf("%2.2x", p[line + j]);
      } else {
        // Blanks for the absent bytes keep the character column of a short last line under the
        // others.
        std::printf("  ");
      }
      if ((j & 3) == 3) std::putchar(' ');
    }
    for (std::uint64_t j = 0; j < n; j++) {
      unsigned char c = p[line + j];
      // Only printable ASCII is sent as it is, so control bytes cannot disturb the output.
      std::putchar(c >= 32 && c < 127 ? c : '.');
    }
    std::putchar('\n');
  }
  std::putchar('\n');
}

// One sub-section's attributes, by the kind of its vendor.
void show_subsection_attributes(const unsigned char *p, const unsigned char *end, bool is_public, bool is_generic,
                                public_display shown, processor_display processor) {
  // The public vendor is tested first, then the generic one. Contents of any other vendor have no
  // known layout and are dumped as bytes.
  if (is_public) {
    while (p < end) {
      const unsigned char *next = shown(p, end);
      // A display that consumed nothing would never finish.
      p = next > p ? next : end;
    }
  } else if (is_generic) {
    show_generic_attributes(p, end, processor);
  } else {
    std::puts("  Unknown section contexts");
    dump_raw(p, end);
  }
}

// Walks one vendor's part: a name with its NUL, then sub-sections made of a tag byte, a 4-byte
// size and the attributes. The name settles which display the attributes get.
void show_vendor_section(const unsigned char *p, const unsigned char *end, const char *public_name,
                         public_display shown, processor_display processor) {
  std::size_t name_length = strnlen(reinterpret_cast<const char *>(p), static_cast<std::size_t>(end - p));
  std::printf("Attribute Section: %.*s\n", static_cast<int>(name_length), reinterpret_cast<const char *>(p));
  // The lengths are compared as well as the bytes, so a name that merely begins with the public
  // name does not match.
  bool is_public = public_name != nullptr && shown != nullptr && name_length == std::strlen(public_name) &&
                   std::memcmp(p, public_name, name_length) == 0;
  bool is_generic = name_length == 3 && std::memcmp(p, "wox", 3) == 0;
  // Steps over the NUL when there is one. If the name runs up to end, p lands on end and no
  // sub-section is read.
  p += name_length < static_cast<std::size_t>(end - p) ? name_length + 1 : name_length;
  while (p < end) {
    std::uint64_t remaining = static_cast<std::uint64_t>(end - p);
    // Five bytes are the header, tag and size; fewer cannot start another sub-section.
    if (remaining < 5) break;
    unsigned tag = *p;
    // The size counts from the tag byte and includes the header, so a size of 15 leaves 10 bytes
    // for the attributes.
    std::uint64_t size = elf_read_field(p + 1, 4);
    const unsigned char *sub_end = end;
    bool last = false;
    // With a bad size the start of the next sub-section is unknown. The attributes are then read
    // up to the end of the vendor's part and the walk stops after them.
    if (size > remaining) {
      std::printf("ERROR: Bad subsection length (%d > %d)\n", static_cast<int>(size), static_cast<int>(remaining));
      last = true;
    } else if (size < 5) {
      last = true;  // a size that does not even cover its header
    } else {
      sub_end = p + size;
    }
    p += 5;
    switch (tag) {
      case 1: std::puts("File Attributes"); break;
      case 2:
      case 3:
        std::printf(tag == 2 ? "Section Attributes:" : "Symbol Attributes:");
        // Section and symbol sub-sections begin with the numbers they apply to, closed by a 0. The
        // list has to be consumed here, or its numbers would be taken for attribute tags.
        while (p < sub_end) {
          std::uint64_t index = uleb(&p, sub_end);
          if (index == 0) break;
          std::printf(" %d", static_cast<int>(index));
        }
        std::putchar('\n');
        break;
      default:
        std::printf("Unknown tag: %d\n", static_cast<int>(tag));
        // The flag is declared outside the loop, so this sub-section and the later ones of the
        // same vendor no longer use the public display.
        is_public = false;
        break;
    }
    show_subsection_attributes(p, sub_end, is_public, is_generic, shown, processor);
    // Goes by the declared size, not by where the display stopped, so a misread attribute does not
    // shift the next sub-section.
    p = sub_end;
    if (last) break;
  }
}

// Finds the attribute sections by type, loads each one and hands its vendor parts to
// show_vendor_section. The displays work inside the loaded buffer, which is owned here and freed
// before the next section.
void show_attribute_sections(std::FILE *stream, const char *public_name, std::uint32_t processor_type,
                             public_display shown, processor_display processor) {
  const elf_header_record &h = object.file_header;
  if (object.section_header_table == nullptr) return;
  for (std::uint32_t i = 0; i < h.e_shnum; i++) {
    const elf_section_record &section = object.section_header_table[i];
    if (section.sh_type != processor_type && section.sh_type != SHT_WOX_ATTRIBUTES) continue;
    auto *contents = static_cast<unsigned char *>(
        read_object_bytes(nullptr, stream, section.sh_offset, 1, section.sh_size, "attributes"));
    if (contents == nullptr) continue;
    // The first byte is the format version, and 'A' is the one this walk understands. Another
    // value skips only this section.
    if (contents[0] != 'A') {
      std::printf("Unknown format '%c'\n", contents[0]);
      std::free(contents);
      continue;
    }
    const unsigned char *p = contents + 1;
    // The format byte is already consumed.
    std::uint64_t remaining = section.sh_size - 1;
    while (remaining >= 4) {
      // The length includes its own 4 bytes: a value of 32 gives show_vendor_section 28 bytes, and
      // the next vendor starts 32 bytes on.
      std::uint64_t length = elf_read_field(p, 4);
      bool last = false;
      if (length > remaining) {
        std::printf("ERROR: Bad section length (%d > %d)\n", static_cast<int>(length), static_cast<int>(remaining));
        // An oversized length is cut to what the section holds, so the contents are still shown,
        // and the walk ends after that vendor.
        length = remaining;
        last = true;
      }
      // A length below its own field would not move the walk on.
      if (length < 4) break;
      remaining -= length;
      show_vendor_section(p + 4, p + length, public_name, shown, processor);
      p += length;
      if (last) break;
    }
    std::free(contents);
  }
}

}  // namespace

// Passes no public vendor, so only attributes of the generic vendor are decoded and others are
// dumped as bytes.
void show_mips_attributes(std::FILE *stream) {
  show_attribute_sections(stream, nullptr, SHT_WOX_ATTRIBUTES, nullptr, show_mips_attribute);
}

// Chooses by ELF machine number. SPARC (2, 18, 43) and PowerPC (20) supply a processor display for
// the generic vendor. ARM (40), MSP430 (105) and C6000 (140) supply a vendor name with a public
// display and their own section type. MIPS (8, 10) has its own function, and other machines print
// nothing.
void show_processor_specific(std::FILE *stream) {
  switch (object.file_header.e_machine) {
    case 2: case 18: case 43:
      show_attribute_sections(stream, nullptr, SHT_WOX_ATTRIBUTES, nullptr, show_sparc_attribute);
      break;
    case 8: case 10: show_mips_specific(stream); break;
    case 20: show_attribute_sections(stream, nullptr, SHT_WOX_ATTRIBUTES, nullptr, show_power_attribute); break;
    case 40: show_attribute_sections(stream, "aeabi", SHT_PROC_ATTRIBUTES, display_arm_attribute, nullptr); break;
    case 105: show_attribute_sections(stream, "mspabi", SHT_PROC_ATTRIBUTES, show_msp430_attribute, nullptr); break;
    case 140: show_attribute_sections(stream, "c6xabi", SHT_PROC_ATTRIBUTES, show_c6000_attribute, nullptr); break;
    default: break;
  }
}
