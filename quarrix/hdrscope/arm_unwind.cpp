// ARM and TI C6000 exception-index tables and the unwind instructions of
// their entries, inline or in the exception-table data.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reloc_names.h"
#include "quarrix/hdrscope/unwind.h"

namespace {

// Selects the index tables for both targets: arm_process_unwind goes by this section type and not
// by the section's name.
constexpr std::uint32_t SHT_EXIDX = 0x70000001;
// Decides where a relocation's addend comes from: the record itself for this type, the word in
// place otherwise.
constexpr std::uint32_t SHT_RELA = 4;
// Zero can be a real offset into the string table, so "no name" needs a value of its own.
constexpr std::uint64_t no_name = UINT64_MAX;

// Matched as prefixes. Only behind one of these routines is the data after the personality word
// taken as unwind instructions.
const char *const standard_personalities[] = {"__vorc_personality_v0", "__qix_personality_v0",
                                              "__kolt_personality_v0", "__wox_objc_personality_v0"};

// Indexed by a 4-bit field, so the last three slots keep every value from 0 to 15 inside the
// array.
const char *const c6000_registers[] = {"A15", "B15", "B14", "B13", "B12", "B11", "B10", "B3",
                                       "A14", "A13", "A12", "A11", "A10", "[invalid reg 13]",
                                       "[invalid reg 14]", "[invalid reg 15]"};
// Indexed by bit number in a 13-bit mask. The order differs from c6000_registers, so the two
// tables are not interchangeable.
const char *const c6000_list_names[] = {"A10", "A11", "A12", "A13", "A14", "B3",  "B10",
                                        "B11", "B12", "B13", "B14", "B15", "A15"};

// Holds one section's bytes and relocations at a time and owns both buffers, which are released
// with std::free. The next_reloc cursor relies on relocations in ascending offset order and spares
// a forward walk from scanning from the first record for each word.
struct unwind_section_cache {
  const elf_section_record *section = nullptr;
  unsigned char *data = nullptr;
  elf_reloc_record *relocs = nullptr;
  std::uint64_t reloc_count = 0;
  std::uint32_t reloc_type = 0;
  std::uint64_t next_reloc = 0;
};

struct unwind_context {
  std::FILE *stream;
  unwind_symbols symbols;
  // Chooses the offset scaling, the instruction set and the meaning of the compact model indexes
  // above 2.
  bool c6000;
};

// Freeing null pointers does nothing, so a cache that was never filled may be passed. The reset
// also clears the section key and the cursor, which would otherwise refer to the freed buffers.
void release_cached_section(unwind_section_cache *cache) {
  std::free(cache->data);
  std::free(cache->relocs);
  *cache = unwind_section_cache{};
}

// Sign-extends the low 31 bits and ignores bit 31, which callers use as a flag. Bit 30 is the
// sign: 0x7ffffffc becomes -4, while 0x00000010 stays 16.
std::int64_t prel31(std::uint64_t word) {
  std::uint64_t value = word & 0x7fffffff;
  if ((value & 0x40000000) != 0) value |= ~static_cast<std::uint64_t>(0x7fffffff);
  return static_cast<std::int64_t>(value);
}

// Offsets count in 2-byte units on C6000.
std::uint64_t scaled(const unwind_context &ctx, std::int64_t offset) {
  // A negative offset turns into a large unsigned number, and adding it to an address wraps round
  // to the intended lower address.
  return static_cast<std::uint64_t>(ctx.c6000 ? offset * 2 : offset);
}

// Replaces whatever the cache held. A section without relocations is a success, with the count
// left at 0 by the release.
bool load_cache(const unwind_context &ctx, unwind_section_cache *cache, const elf_section_record *section) {
  release_cached_section(cache);
  // Set before the read, so a section whose bytes could not be read is not tried again: the next
  // request finds the same key with null data and fails at once.
  cache->section = section;
  cache->data = static_cast<unsigned char *>(
      read_object_bytes(nullptr, ctx.stream, section->sh_offset, 1, section->sh_size, "unwind data"));
  if (cache->data == nullptr) return false;
  const elf_section_record *relocs = relocations_for(*section, false);
  if (relocs == nullptr) return true;
  cache->reloc_type = relocs->sh_type;
  int ok = relocs->sh_type == SHT_RELA
               ? read_rela_relocs(ctx.stream, relocs->sh_offset, relocs->sh_size, &cache->relocs, &cache->reloc_count)
               : read_rel_relocs(ctx.stream, relocs->sh_offset, relocs->sh_size, &cache->relocs, &cache->reloc_count);
  return ok != 0;
}

// Besides the word, carries what its relocation pointed at. An address of {0, 0} means that no
// relocation supplied one, and callers then work from the word's own offset.
struct word_result {
  std::uint64_t word;
  section_address address;
  std::uint64_t name;  // symbol-name offset of the relocation, or no_name
};

// Applies the relocation at exactly the word's offset; false when the walk
// should go on past it.
bool apply_word_relocation(const unwind_context &ctx, const unwind_section_cache &cache, const elf_reloc_record &r,
                           word_result *out) {
  std::uint64_t type, symbol;
  relocation_fields(r, &type, &symbol);
  const char *name = reloc_type_text(object.file_header.e_machine, type);
  // These relocations change nothing in the word. Returning false lets the walk reach another
  // relocation at the same offset, which may be the one that matters.
  if (name != nullptr && (std::strcmp(name, "R_ARM_NONE") == 0 || std::strcmp(name, "R_C6000_NONE") == 0)) return false;
  if (name == nullptr || (std::strcmp(name, "R_ARM_PREL31") != 0 && std::strcmp(name, "R_C6000_PREL31") != 0)) {
    warn_unexpected_relocation_type(name, type);
    return false;
  }
  // A symbol index past the table cannot be resolved; the word stays.
  if (ctx.symbols.symbols == nullptr || symbol >= ctx.symbols.count) return false;
  const elf_symbol_record &s = ctx.symbols.symbols[symbol];
  // RELA records carry the addend; for REL it is the signed 31-bit value already stored in the
  // word.
  std::int64_t addend = cache.reloc_type == SHT_RELA ? r.r_addend : prel31(out->word);
  std::uint64_t target = s.st_value + static_cast<std::uint64_t>(addend);
  // Turns the target into a distance from the word's own address, the form an already linked word
  // has. With the section at 0x1000, r_offset 8 and target 0x900 this is -0x708, and a caller that
  // adds it to 0x1008 gets 0x900 back.
  std::uint64_t offset = target - r.r_offset - cache.section->sh_addr;
  // The signed shift keeps a negative distance negative; scaled() doubles it again later.
  if (ctx.c6000) offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) >> 1);
  out->address = {s.st_shndx, target};
  out->name = s.st_name;
  // Bit 31 of the stored word survives because decoding uses it to tell a compact entry from an
  // offset.
  out->word = (out->word & 0x80000000) | (offset & 0x7fffffff);
  return true;
}

// The word at the offset of the section, with the PREL31 relocation on it
// applied; false when it lies outside the section or a read fails.
bool read_unwind_word(const unwind_context &ctx, unwind_section_cache *cache, const elf_section_record *section,
                      std::uint64_t offset, word_result *out) {
  if (cache->section != section && !load_cache(ctx, cache, section)) return false;
  // The size is tested first because size - 4 would wrap for a section under 4 bytes. An 8-byte
  // section accepts offsets up to 4.
  if (cache->data == nullptr || section->sh_size < 4 || offset > section->sh_size - 4) return false;
  out->word = elf_read_field(cache->data + offset, 4);
  out->address = {0, 0};
  out->name = no_name;
  std::uint64_t i = cache->next_reloc;
  bool restarted = false;
  while (i < cache->reloc_count) {
    const elf_reloc_record &r = cache->relocs[i];
    if (r.r_offset > offset) {
      // The cursor stands beyond the wanted word, so the search goes back to the first record,
      // provided that one is not beyond it too. The restarted flag allows this once per call;
      // without it the loop could repeat for ever.
      if (restarted || cache->relocs[0].r_offset > offset) break;
      restarted = true;
      i = 0;
      continue;
    }
    if ((r.r_offset & 3) != 0) {
      warn("Skipping unexpected relocation at offset 0x%lx\n", static_cast<unsigned long>(r.r_offset));
      i++;
      continue;
    }
    // On success the cursor moves past the applied record, ready for the next higher word. On
    // false the loop goes on, as several records may share one offset.
    if (r.r_offset == offset && apply_word_relocation(ctx, *cache, r, out)) {
      i++;
      break;
    }
    i++;
  }
  cache->next_reloc = i;
  return true;
}

// Instruction bytes, most significant first, from the current word and
// the further words that follow it.
struct byte_source {
  const unwind_context *ctx;
  unwind_section_cache *cache;
  const elf_section_record *section;
  // Offset of the word now held, not of the next one; next() reads at offset + 4.
  std::uint64_t offset;
  std::uint64_t word;
  // Unread bytes of the current word, which are its low-order ones. Starting below 4 skips the
  // header bytes at the top.
  unsigned remaining;
  std::uint64_t more_words;

  bool next(unsigned *byte) {
    if (remaining == 0) {
      // A null section marks a lone word without a table behind it, so the stream ends there
      // whatever more_words says.
      if (more_words == 0 || section == nullptr) return false;
      word_result w;
      if (!read_unwind_word(*ctx, cache, section, offset + 4, &w)) return false;
      offset += 4;
      word = w.word;
      more_words--;
      remaining = 4;
    }
    // Lowering the count first makes it the index of the byte to take: with 3 bytes left it
    // becomes 2, and the shift by 16 selects bits 16 to 23.
    remaining--;
    *byte = static_cast<unsigned>((word >> (8 * remaining)) & 0xff);
    return true;
  }
};

// A further byte of the current instruction, printed; false after the
// truncation text.
bool operand(byte_source &src, unsigned *byte) {
  if (!src.next(byte)) {
    std::puts("[Truncated opcode]");
    return false;
  }
  std::printf("0x%02x ", *byte);
  return true;
}

// Collects 7 bits per byte, lowest group first, until a byte below 0x80. The bytes 0x81 0x01 give
// 1 + (1 << 7) = 129.
bool uleb_operand(byte_source &src, std::uint64_t *value) {
  *value = 0;
  unsigned shift = 0;
  unsigned byte;
  do {
    if (!operand(src, &byte)) return false;
    // Bits beyond 64 are dropped; the bytes are still shown.
    if (shift < 64) *value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    shift += 7;
  } while (byte >= 0x80);
  return true;
}

// The prefix brings the opening brace and this function adds the closing one. The format must take
// one unsigned number: mask 0x5 with "r%u" and first 4 prints r4, r6.
void print_joined(const char *prefix, const char *format, unsigned mask, unsigned bits, unsigned first) {
  std::printf("%s", prefix);
  bool any = false;
  for (unsigned b = 0; b < bits; b++) {
    if ((mask & (1u << b)) == 0) continue;
    if (any) std::printf(", ");
    std::printf(format, first + b);
    any = true;
  }
  std::putchar('}');
}

// Here extra counts the registers after the first, so 0 prints a single name; first 8 with extra 2
// prints D8-D10.
void print_register_range(const char *prefix, const char *bank, unsigned first, unsigned extra) {
  std::printf("%s%s%u", prefix, bank, first);
  if (extra != 0) std::printf("-%s%u", bank, first + extra);
  std::putchar('}');
}

// Prints names only and leaves the braces to the caller, since the compact frame display uses
// none. Mask 0x21 has bits 0 and 5 set and prints A10, B3.
void show_c6000_register_list(unsigned mask) {
  bool any = false;
  for (unsigned b = 0; b < 13; b++) {
    if ((mask & (1u << b)) == 0) continue;
    if (any) std::printf(", ");
    std::printf("%s", c6000_list_names[b]);
    any = true;
  }
}

// One ARM instruction after its first byte was printed; false when the
// decoding must end.
bool decode_arm_instruction(byte_source &src, unsigned op) {
  unsigned next;
  std::uint64_t value;
  // The tests run from low to high opcodes and several ranges rely on earlier branches having
  // taken their exceptions, so their order matters. Here the low six bits count words less one:
  // 0x00 adds 4 and 0x3f adds 256.
  if (op < 0x40) {
    std::printf("     vsp = vsp + %d", static_cast<int>((op & 0x3f) * 4 + 4));
  } else if (op < 0x80) {
    std::printf("     vsp = vsp - %d", static_cast<int>((op & 0x3f) * 4 + 4));
  } else if (op < 0x90) {
    if (!operand(src, &next)) return false;
    // Twelve bits stand for r4 to r15. The bytes 0x84 0x08 give mask 0x408, bits 3 and 10, so r7
    // and r14.
    unsigned mask = ((op & 0xf) << 8) | next;
    if (mask == 0) {
      std::printf("Refuse to unwind");
    } else {
      print_joined("pop {", "r%u", mask, 12, 4);
    }
  } else if (op < 0xa0) {
    // These two would name r13, which is vsp itself, and r15.
    if (op == 0x9d || op == 0x9f) {
      std::printf("     [Reserved]");
    } else {
      std::printf("     vsp = r%d", static_cast<int>(op & 0xf));
    }
  } else if (op < 0xb0) {
    std::printf("     pop {");
    // The low three bits count the registers after r4, and bit 3 adds r14: 0xab pops r4, r5, r6,
    // r7 and r14.
    for (unsigned r = 4; r <= 4 + (op & 7); r++) std::printf(r == 4 ? "r%u" : ", r%u", r);
    if ((op & 8) != 0) std::printf(", r14");
    std::putchar('}');
  } else if (op == 0xb0) {
    // Decoding does not stop here; bytes that remain after a finish are shown as instructions too.
    std::printf("     finish");
  } else if (op == 0xb1) {
    if (!operand(src, &next)) return false;
    if (next == 0 || (next & 0xf0) != 0) {
      std::printf("[Spare]");
    } else {
      print_joined("pop {", "r%u", next, 4, 0);
    }
  } else if (op == 0xb2) {
    if (!uleb_operand(src, &value)) return false;
    // The base of 516 continues where two short additions of at most 256 each end. An operand of 0
    // adds 516 and an operand of 1 adds 520.
    std::printf("vsp = vsp + %ld", static_cast<long>(0x204 + value * 4));
  } else if (op == 0xb3 || op == 0xc9 || op == 0xc8) {
    if (!operand(src, &next)) return false;
    // The operand byte holds the first register in its high nibble and the number of further ones
    // in its low nibble. As 0xc8 counts from D16, its operand 0x03 means D16-D19.
    unsigned base = op == 0xc8 ? 16 : 0;
    print_register_range("pop {", "D", (next >> 4) + base, next & 0xf);
  } else if (op < 0xb8) {
    std::printf("     [unsupported opcode]");
  } else if (op < 0xc0 || (op >= 0xd0 && op < 0xd8)) {
    print_register_range("pop {", "D", 8, op & 7);
  } else if (op < 0xc6) {
    print_register_range("     pop {", "wR", 10, op & 7);
  } else if (op == 0xc6) {
    if (!operand(src, &next)) return false;
    print_register_range("pop {", "wR", next >> 4, next & 0xf);
  } else if (op == 0xc7) {
    if (!operand(src, &next)) return false;
    if (next == 0 || (next & 0xf0) != 0) {
      std::printf("[Spare]");
    } else {
      print_joined("pop {", "wCGR%u", next, 4, 0);
    }
  } else {
    std::printf("     [unsupported opcode]");
  }
  return true;
}

// The low nibble of the opcode says how many registers to expect. Each operand byte describes two
// slots, where 0xf is padding that does not count, so the number of bytes is known only once
// enough registers were seen. For 0xc1 0xf7 the slots are padding and B3.
bool decode_c6000_pop_frame(byte_source &src, unsigned op) {
  unsigned wanted = op & 0xf, collected = 0;
  std::vector<int> slots;
  while (collected < wanted) {
    unsigned byte;
    if (!operand(src, &byte)) return false;
    int high = static_cast<int>(byte >> 4), low = static_cast<int>(byte & 0xf);
    slots.push_back(high == 0xf ? -1 : high);
    slots.push_back(low == 0xf ? -1 : low);
    collected += (high != 0xf) + (low != 0xf);
  }
  std::printf("pop frame {");
  // Slots are printed last to first, so the example above reads B3, [pad].
  for (std::size_t i = slots.size(); i-- > 0;) {
    std::printf("%s%s", i + 1 == slots.size() ? "" : ", ", slots[i] < 0 ? "[pad]" : c6000_registers[slots[i]]);
  }
  std::putchar('}');
  return true;
}

bool decode_c6000_instruction(byte_source &src, unsigned op) {
  unsigned next;
  std::uint64_t value;
  if (op < 0x40) {
    std::printf("     sp = sp + %d", static_cast<int>((op & 0x3f) * 8 + 8));
  } else if (op < 0x80) {
    std::printf("     [unsupported opcode]");
  } else if (op < 0xc0) {
    if (!operand(src, &next)) return false;
    if (op == 0x80 && next == 0) {
      std::printf("Refuse to unwind");
    } else {
      // Bit 5 of the opcode separates the compact form, 0xa0 to 0xbf, from the plain pop. Both
      // build a 13-bit mask from five opcode bits and the operand byte.
      std::printf((op & 0x20) != 0 ? "pop compact {" : "pop {");
      show_c6000_register_list(((op & 0x1f) << 8) | next);
      std::putchar('}');
    }
  } else if (op < 0xd0) {
    if (!decode_c6000_pop_frame(src, op)) return false;
  } else if (op == 0xd0) {
    std::printf("     MOV FP, SP");
  } else if (op == 0xd1) {
    std::printf("     __c6xabi_pop_rts");
  } else if (op == 0xd2) {
    if (!uleb_operand(src, &value)) return false;
    // Two short additions of at most 512 each reach 1024, so this form starts at 1032 and goes up
    // in steps of 8.
    std::printf("sp = sp + %ld", static_cast<long>(value * 8 + 1032));
  } else if (op >= 0xe0 && op < 0xf0) {
    // Number 7 in c6000_registers is B3, and a move of B3 to itself is shown as a return instead.
    if (op == 0xe7) {
      std::printf("     RETURN");
    } else {
      std::printf("     MV %s, B3", c6000_registers[op & 0xf]);
    }
  } else {
    std::printf("     [unsupported opcode]");
  }
  return true;
}

// Running out of bytes between instructions is the normal end and prints nothing. When a decoder
// returns false, the truncation text has already ended the line, so no newline is added.
void run_bytecode(byte_source &src, bool c6000) {
  unsigned op;
  while (src.next(&op)) {
    std::printf("  0x%02x ", op);
    bool go_on = c6000 ? decode_c6000_instruction(src, op) : decode_arm_instruction(src, op);
    if (!go_on) return;
    std::putchar('\n');
  }
}

void show_c6000_compact_frame(std::uint64_t word, unsigned index) {
  if (((word >> 17) & 0x7f) == 0x7f) {
    std::puts("  Restore stack from frame pointer");
  } else {
    std::printf("  Stack increment %d\n", static_cast<int>((word >> 14) & 0x1fc));
  }
  std::printf("  Registers restored: ");
  if (index == 4) std::printf(" (compact) ");
  // Bits 4 to 16 are the register mask, and bits 0 to 3 index c6000_registers for the return
  // register.
  show_c6000_register_list(static_cast<unsigned>((word >> 4) & 0x1fff));
  std::printf("\n  Return register: %s\n", c6000_registers[word & 0xf]);
}

bool is_standard_personality(const char *name) {
  for (const char *standard : standard_personalities) {
    if (std::strncmp(name, standard, std::strlen(standard)) == 0) return true;
  }
  return false;
}

// The personality routine line; false when the entry ends after it.
bool show_personality(const unwind_context &ctx, byte_source &src, const word_result &first) {
  std::printf("  Personality routine: ");
  std::uint64_t routine = src.section->sh_addr + src.offset + scaled(ctx, prel31(first.word));
  const char *name;
  // An undefined symbol in a relocatable file leaves every number at zero while the relocation
  // still knows its name. It is printed directly, as an address lookup could not find it.
  if (routine == 0 && first.address.section == 0 && first.address.offset == 0 && first.name != no_name &&
      first.name < ctx.symbols.strings_size) {
    name = ctx.symbols.strings + first.name;
    std::printf("0x0 <%s>", name);
  } else {
    name = show_address_and_symbol(ctx.symbols, routine, first.address);
  }
  std::putchar('\n');
  // The data behind any other routine has a layout of that routine's own, so nothing more is
  // decoded.
  if (name == nullptr || !is_standard_personality(name)) return false;
  word_result w;
  if (!read_unwind_word(ctx, src.cache, src.section, src.offset + 4, &w)) return false;
  src.offset += 4;
  src.word = w.word;
  // The top byte counts the words that follow and the other three are instructions. For 0x01a8b0b0
  // the bytes are a8, b0, b0 and then the four of one more word.
  src.more_words = (w.word >> 24) & 0xff;
  src.remaining = 3;
  return true;
}

// Callers either pass a word already at hand with remaining 4, or pass remaining 0 to have it read
// from the section at the offset.
void decode_exidx_entry(const unwind_context &ctx, std::uint64_t word, unsigned remaining, std::uint64_t offset,
                        const elf_section_record *section, unwind_section_cache *cache) {
  word_result first{word, {0, 0}, no_name};
  if (remaining == 0) {
    if (!read_unwind_word(ctx, cache, section, offset, &first)) return;
    remaining = 4;
  }
  byte_source src{&ctx, cache, section, offset, first.word, remaining, 0};
  // Stays 0 for entries with a personality routine, so they pass the index checks below and reach
  // run_bytecode.
  unsigned index = 0;
  if ((first.word & 0x80000000) != 0) {
    index = static_cast<unsigned>((first.word >> 24) & 0x7f);
    if (!ctx.c6000 && (first.word & 0x70000000) != 0) {
      warn("Corrupt ARM compact model table entry: %x \n", static_cast<unsigned>(first.word));
    }
    std::printf("  Compact model index: %d\n", static_cast<int>(index));
    // Index 0 keeps three instruction bytes in the word. Indexes 1 and 2 use bits 16 to 23 as a
    // count of further words: 0x8101b0b0 has two instruction bytes here and four in the next word.
    if (index == 0) {
      src.remaining = 3;
    } else if (index <= 2) {
      src.more_words = (first.word >> 16) & 0xff;
      src.remaining = 2;
    }
  } else if (!show_personality(ctx, src, first)) {
    return;
  }

  if (!ctx.c6000) {
    if (index > 2) {
      warn("Unknown ARM compact model index encountered\n");
      std::puts("  [reserved]");
      return;
    }
  } else if (index == 3 || index == 4) {
    // These two indexes pack the whole frame into the word's bit fields, so there is no bytecode
    // to run.
    show_c6000_compact_frame(first.word, index);
    return;
  } else if (index > 4) {
    std::printf("  [reserved (%d)]\n", static_cast<int>(index));
    return;
  }
  run_bytecode(src, ctx.c6000);
}

// The section holding the exception-table data at the address.
const elf_section_record *extab_section(const section_address &where, std::uint64_t address, std::uint64_t *offset) {
  const elf_header_record &h = object.file_header;
  // A relocation's section wins over the address search, because sections of a relocatable file
  // commonly all have address 0. Section 0, or an index beyond the table, falls through to the
  // search.
  if (where.section != 0 && where.section < h.e_shnum) {
    *offset = where.offset;
    return &object.section_header_table[where.section];
  }
  for (std::uint32_t i = 0; i < h.e_shnum; i++) {
    const elf_section_record &s = object.section_header_table[i];
    // Comparing the difference with the size avoids an overflow in sh_addr + sh_size, and an empty
    // section never matches.
    if (address >= s.sh_addr && address - s.sh_addr < s.sh_size) {
      *offset = address - s.sh_addr;
      return &s;
    }
  }
  return nullptr;
}

void dump_index_table(const unwind_context &ctx, const elf_section_record &table) {
  std::uint64_t unit = 2 * static_cast<std::uint64_t>(dwarf_eh_address_size > 0 ? dwarf_eh_address_size : 4);
  std::printf("\nUnwind table index '%s' at offset 0x%lx contains %lu entries:\n", section_name_of(&table),
              static_cast<unsigned long>(table.sh_offset), static_cast<unsigned long>(table.sh_size / unit));
  // The walk alternates between the index and the exception-table data. With a single cache each
  // switch would reload a whole section.
  unwind_section_cache index_cache, extab_cache;
  std::uint64_t entries = table.sh_size / 8;
  for (std::uint64_t i = 0; i < entries; i++) {
    std::putchar('\n');
    word_result one, two;
    if (!read_unwind_word(ctx, &index_cache, &table, 8 * i, &one) ||
        !read_unwind_word(ctx, &index_cache, &table, 8 * i + 4, &two)) {
      break;
    }
    // Bit 31 should be clear in the first word; after the warning the entry is still shown from
    // its low 31 bits.
    if ((one.word & 0x80000000) != 0) warn("corrupt index table entry: %x\n", static_cast<unsigned>(one.word));
    // Offsets count from the word that holds them. With the table at 0x2000, entry 1 and word
    // 0x7ffff000, the function on ARM is 0x2008 - 0x1000 = 0x1008.
    std::uint64_t function = table.sh_addr + 8 * i + scaled(ctx, prel31(one.word));
    show_address_and_symbol(ctx.symbols, function, one.address);
    std::printf(": ");
    // Must come before the other tests, since bit 31 is clear and the value would otherwise be
    // followed as an offset.
    if (two.word == 1) {
      std::printf("0x1");
      std::puts(" [cantunwind]");
    } else if ((two.word & 0x80000000) != 0) {
      std::printf("0x%lx\n", static_cast<unsigned long>(two.word));
      decode_exidx_entry(ctx, two.word, 4, 8 * i + 4, &table, &index_cache);
    } else {
      std::uint64_t address = table.sh_addr + 8 * i + 4 + scaled(ctx, prel31(two.word));
      std::printf("@0x%lx\n", static_cast<unsigned long>(address));
      std::uint64_t offset;
      const elf_section_record *data = extab_section(two.address, address, &offset);
      if (data == nullptr) {
        warn("Could not locate .ARM.extab section containing 0x%lx.\n", static_cast<unsigned long>(address));
        continue;
      }
      decode_exidx_entry(ctx, 0, 0, offset, data, &extab_cache);
    }
  }
  std::putchar('\n');
  release_cached_section(&index_cache);
  release_cached_section(&extab_cache);
}

}  // namespace

// Shows a single word with no file position behind it: there is no section, symbol table or
// stream, so instruction bytes come from this word alone. Machine 140 is TI C6000.
void decode_inline_unwind_word(std::uint32_t word) {
  unwind_context ctx{nullptr, {}, object.file_header.e_machine == 140};
  unwind_section_cache cache;
  decode_exidx_entry(ctx, word, 4, 0, nullptr, &cache);
}

void arm_process_unwind(std::FILE *stream) {
  const elf_header_record &h = object.file_header;
  if (object.section_name_table == nullptr || object.section_header_table == nullptr) return;
  unwind_context ctx{stream, {}, h.e_machine == 140};
  // Loaded once for all the index tables and released after the last of them.
  load_unwind_symbols(stream, &ctx.symbols);
  bool any = false;
  for (std::uint32_t i = 0; i < h.e_shnum; i++) {
    if (object.section_header_table[i].sh_type != SHT_EXIDX) continue;
    any = true;
    dump_index_table(ctx, object.section_header_table[i]);
  }
  if (!any) std::puts("\nThere are no unwind sections in this file.");
  release_unwind_symbols(&ctx.symbols);
}
