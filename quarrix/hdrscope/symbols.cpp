// Symbol tables, the dynamic symbols reached through the hash tables, and
// the bucket histograms of those tables.
#include <sys/types.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/hdrscope/elf_names.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reading.h"

namespace {

// Prints symbols either from the symbol table sections or, when the dynamic information is to be
// used, by walking the buckets of the hash tables; a histogram of chain lengths can follow.
// display_symbol_tables chooses, after loading the tables it needs into a hash_tables object that
// the listings and histograms share. The bucket walks print from the dynamic symbols and strings
// already held in `object`, so those must be loaded beforehand. Several of the functions that turn
// symbol fields into text return a static buffer, so use each result before calling the same
// function again.
constexpr std::uint32_t SHT_SYMTAB = 2;
constexpr std::uint32_t SHT_DYNSYM = 11;
constexpr std::uint64_t DT_HASH = 4;

// Owns the arrays of both kinds of hash table and frees them on every way out. The counts stay 0
// until the matching array has been read, so a walk over a table that was not loaded does nothing.
struct hash_tables {
  std::uint64_t *buckets = nullptr;
  std::uint64_t bucket_count = 0;
  std::uint64_t *chains = nullptr;
  std::uint64_t chain_count = 0;

  std::uint64_t *second_buckets = nullptr;
  std::uint64_t second_bucket_count = 0;
  std::uint64_t *second_chains = nullptr;
  std::uint64_t second_chain_count = 0;
  // The symbol that the first word of second_chains belongs to. With a first index of 5, symbol 8
  // uses chain word 3.
  std::uint64_t first_index = 0;

  ~hash_tables() {
    std::free(buckets);
    std::free(chains);
    std::free(second_buckets);
    std::free(second_chains);
  }
};

// Only 64-bit files of the listed machines store the first table in 8-byte words. The second table
// is read with 4-byte words throughout.
int classic_entry_size() {
  unsigned machine = object.file_header.e_machine;
  bool wide_machine = machine == 36902 || machine == 22 || machine == 41872;
  return !object.class_is_32bit && wide_machine ? 8 : 4;
}

bool seek_to_address(std::FILE *stream, std::uint64_t address, std::uint64_t size) {
  std::uint64_t offset = address_to_offset(stream, address, size);
  // The translated offset counts from the start of the object, so the object's own place in the
  // stream is added.
  std::uint64_t position = offset + object.object_offset;
  // A sum smaller than one of its parts has wrapped round. The second test keeps the value inside
  // the signed range before the cast to off_t.
  if (position < offset || position > static_cast<std::uint64_t>(INT64_MAX) ||
      fseeko(stream, static_cast<off_t>(position), SEEK_SET) != 0) {
    error("Unable to seek to start of dynamic information\n");
    return false;
  }
  return true;
}

// `size` may be at most 8, the length of the local buffer. On a short read `*out` is left as it
// was.
bool read_word(std::FILE *stream, int size, std::uint64_t *out) {
  unsigned char bytes[8];
  if (std::fread(bytes, static_cast<std::size_t>(size), 1, stream) != 1) return false;
  *out = elf_read_field(bytes, size);
  return true;
}

// The file holds both counts, then the buckets, then the chains, without gaps. Each read starts
// where the one before stopped, so the order of the calls here cannot change.
bool read_classic_table(std::FILE *stream, hash_tables &t) {
  int size = classic_entry_size();
  // 16 bytes cover both counts even when the words are 8 bytes wide.
  if (!seek_to_address(stream, object.dynamic_tag_values[DT_HASH], 16)) return false;
  std::uint64_t buckets, chains;
  if (!read_word(stream, size, &buckets)) {
    error("Failed to read in number of buckets\n");
    return false;
  }
  if (!read_word(stream, size, &chains)) {
    error("Failed to read in number of chains\n");
    return false;
  }
  t.buckets = read_dynamic_words(stream, buckets, size);
  if (t.buckets != nullptr) t.chains = read_dynamic_words(stream, chains, size);
  if (t.buckets == nullptr || t.chains == nullptr) return false;
  // The counts are set only when both arrays are there. After a failure, an array already read is
  // left for drop_classic or the destructor.
  t.bucket_count = buckets;
  t.chain_count = chains;
  return true;
}

// 0 when a bucket lies below the first covered symbol (the whole step
// ends), -1 after any other failure, 1 when read.
int read_second_table(std::FILE *stream, hash_tables &t) {
  std::uint64_t address = object.second_hash_address;
  if (!seek_to_address(stream, address, 16)) return -1;
  unsigned char header[16];
  if (std::fread(header, 1, sizeof header, stream) != sizeof header) {
    error("Failed to read in number of buckets\n");
    return -1;
  }
  // Takes the bucket count, the first covered symbol and the number of filter words from the
  // header; its fourth word is not used.
  std::uint64_t bucket_count = elf_read_field(header, 4);
  std::uint64_t first = elf_read_field(header + 4, 4);
  std::uint64_t filter_words = elf_read_field(header + 8, 4);
  // The filter words in between are as wide as the file class. For a table at 0x1000 with 2 filter
  // words in a 64-bit file, the buckets start at 0x1000 + 16 + 16 = 0x1020.
  std::uint64_t buckets_address = address + 16 + filter_words * (object.class_is_32bit ? 4 : 8);
  if (!seek_to_address(stream, buckets_address, 4)) return -1;
  t.second_buckets = read_dynamic_words(stream, bucket_count, 4);
  if (t.second_buckets == nullptr) return -1;
  t.second_bucket_count = bucket_count;
  t.first_index = first;

  bool any = false;
  std::uint64_t largest = 0;
  for (std::uint64_t i = 0; i < bucket_count; i++) {
    std::uint64_t b = t.second_buckets[i];
    // 0 marks an empty bucket and says nothing about where chains start.
    if (b == 0) continue;
    // The walks compute `symbol - first_index` without a sign, so a smaller start would wrap to a
    // huge offset. Refusing it here lets them skip the check.
    if (b < first) {
      error("Bucket %" PRIu64 " of the hash table starts at symbol %" PRIu64 ", below its first symbol %" PRIu64 "\n",
            i, b, first);
      return 0;
    }
    any = true;
    // The chain that starts at the highest symbol is the last one, so the length of the chain
    // table is known once its end is found.
    if (b > largest) largest = b;
  }
  // With all buckets empty there are no chain words to read. The null array is never touched,
  // because the walks skip empty buckets.
  if (!any) return 1;

  // Counts the words in front of the last chain. With first symbol 5 and largest start 12 that is
  // 7; if the last chain holds 2 symbols, the loop below brings it to 9, for symbols 5 to 13.
  std::uint64_t chain_count = largest - first;
  if (!seek_to_address(stream, buckets_address + 4 * (bucket_count + chain_count), 4)) return -1;
  // The last chain ends at the first word with bit 0 set; the end of the
  // file ends a chain that never does.
  for (;;) {
    std::uint64_t w;
    if (!read_word(stream, 4, &w)) {
      error("Failed to determine last chain length\n");
      return -1;
    }
    if (chain_count == UINT64_MAX) return -1;
    chain_count++;
    if (w & 1) break;
  }
  // The search for the end moved the stream on, so it goes back to the first chain word before
  // reading them all.
  if (!seek_to_address(stream, buckets_address + 4 * bucket_count, 4)) return -1;
  t.second_chains = read_dynamic_words(stream, chain_count, 4);
  if (t.second_chains == nullptr) return -1;
  t.second_chain_count = chain_count;
  return 1;
}

// Leaves null pointers and zero counts, so the histogram test skips the table and the destructor
// has nothing to free twice.
void drop_classic(hash_tables &t) {
  std::free(t.buckets);
  std::free(t.chains);
  t.buckets = t.chains = nullptr;
  t.bucket_count = t.chain_count = 0;
}

// first_index may keep its old value, because with no buckets left nothing uses it.
void drop_second(hash_tables &t) {
  std::free(t.second_buckets);
  std::free(t.second_chains);
  t.second_buckets = t.second_chains = nullptr;
  t.second_bucket_count = t.second_chain_count = 0;
}

const char *symbol_table_heading() {
  return object.class_is_32bit ? "  Num Buc:    Value  Size   Type   Bind Vis      Ndx Name"
                               : "  Num Buc:    Value          Size   Type   Bind Vis      Ndx Name";
}

// Every symbol lies in one chain only, so all chains together hold fewer
// entries than the chain table: a walk past that has met a loop.
bool classic_step_allowed(const hash_tables &t, std::uint64_t *steps, std::uint64_t bucket) {
  // The count is compared before it goes up: with 4 chain words, four steps pass and the fifth
  // ends the walk. `steps` has to be shared by all buckets of one walk for the limit to hold.
  if ((*steps)++ < t.chain_count) return true;
  warn("the hash chain of bucket %" PRIu64 " loops\n", bucket);
  return false;
}

// Each non-empty bucket starts a chain of its own symbols; the chain words
// hold one word per symbol, so all chains together hold at most that many
// symbols and one more for each bucket.
bool second_step_allowed(const hash_tables &t, std::uint64_t *steps, std::uint64_t bucket) {
  // With 9 chain words and 3 buckets, 12 steps are allowed over the whole walk.
  if ((*steps)++ < t.second_chain_count + t.second_bucket_count) return true;
  warn("the hash chain of bucket %" PRIu64 " overlaps the others\n", bucket);
  return false;
}

void list_classic_image(const hash_tables &t) {
  std::puts("\nSymbol table for image:");
  std::puts(symbol_table_heading());
  std::uint64_t steps = 0;
  for (std::uint64_t n = 0; n < t.bucket_count; n++) {
    // Index 0 ends a chain. An index past the chain table ends it too, since it has no next link
    // to follow.
    for (std::uint64_t si = t.buckets[n]; si != 0 && si < t.chain_count; si = t.chains[si]) {
      // Returns from the whole listing and not just this bucket, because the allowance for the
      // table is used up.
      if (!classic_step_allowed(t, &steps, n)) return;
      print_dynamic_symbol_row(si, n);
    }
  }
}

void list_second_image(const hash_tables &t) {
  std::puts("\nSymbol table of `.wox.hash' for image:");
  std::puts(symbol_table_heading());
  std::uint64_t steps = 0;
  for (std::uint64_t n = 0; n < t.second_bucket_count; n++) {
    std::uint64_t si = t.second_buckets[n];
    if (si == 0) continue;
    for (;;) {
      if (!second_step_allowed(t, &steps, n)) return;
      // Printed before the end test, because the symbol whose word has bit 0 set still belongs to
      // the chain.
      print_dynamic_symbol_row(si, n);
      std::uint64_t off = si - t.first_index;
      // Chains run over consecutive symbols, so the next one is simply `si + 1` until the end bit
      // or the end of the words.
      if (off >= t.second_chain_count || (t.second_chains[off] & 1) != 0) break;
      si++;
    }
  }
}

// Turns chain lengths per bucket into a count of buckets per length. Lengths 2, 0, 1, 1 give one
// bucket of 0 (25%), two of 1 (50%, covering 50% of the symbols) and one of 2 (25%, covering
// 100%).
void print_histogram(const std::uint64_t *lengths, std::uint64_t bucket_count) {
  std::uint64_t longest = 0, symbols = 0;
  for (std::uint64_t n = 0; n < bucket_count; n++) {
    symbols += lengths[n];
    if (lengths[n] > longest) longest = lengths[n];
  }
  // Lengths from 0 to `longest` need one slot more than `longest`.
  auto *counts = static_cast<std::uint64_t *>(std::calloc(longest + 1, sizeof(std::uint64_t)));
  if (counts == nullptr) {
    error("Out of memory\n");
    return;
  }
  for (std::uint64_t n = 0; n < bucket_count; n++) counts[lengths[n]]++;
  // Avoids dividing by zero buckets. The division by `symbols` needs no test, since that loop runs
  // only when some chain has a symbol.
  if (bucket_count > 0) {
    std::printf("      0  %-10" PRIu64 " (%5.1f%%)\n", counts[0], (counts[0] * 100.0) / bucket_count);
    std::uint64_t covered = 0;
    for (std::uint64_t length = 1; length <= longest; length++) {
      covered += counts[length] * length;
      std::printf("%7" PRIu64 "  %-10" PRIu64 " (%5.1f%%)    %5.1f%%\n", length, counts[length],
                  (counts[length] * 100.0) / bucket_count, (covered * 100.0) / symbols);
    }
  }
  std::free(counts);
}

// Returns false only when memory for the lengths runs out. A looping chain gives its warning,
// prints no rows and still returns true.
bool classic_histogram(const hash_tables &t) {
  std::printf("\nHistogram for bucket list length (total of %" PRIu64 " buckets):\n", t.bucket_count);
  std::printf(" Length  Number     %% of total  Coverage\n");
  // The extra slot keeps the request above zero for a table without buckets, so null can only mean
  // a failure.
  auto *lengths = static_cast<std::uint64_t *>(std::calloc(t.bucket_count + 1, sizeof(std::uint64_t)));
  if (lengths == nullptr) {
    error("Out of memory\n");
    return false;
  }
  std::uint64_t steps = 0;
  for (std::uint64_t n = 0; n < t.bucket_count; n++) {
    for (std::uint64_t si = t.buckets[n]; si != 0 && si < t.chain_count; si = t.chains[si]) {
      if (!classic_step_allowed(t, &steps, n)) {
        std::free(lengths);
        return true;
      }
      // Counted after the step check, so a refused step adds nothing.
      lengths[n]++;
    }
  }
  print_histogram(lengths, t.bucket_count);
  std::free(lengths);
  return true;
}

void second_histogram(const hash_tables &t) {
  auto *lengths = static_cast<std::uint64_t *>(std::calloc(t.second_bucket_count + 1, sizeof(std::uint64_t)));
  if (lengths == nullptr) {
    error("Out of memory\n");
    return;
  }
  std::printf("\nHistogram for `.wox.hash' bucket list length (total of %" PRIu64 " buckets):\n",
              t.second_bucket_count);
  std::printf(" Length  Number     %% of total  Coverage\n");
  std::uint64_t steps = 0;
  for (std::uint64_t n = 0; n < t.second_bucket_count; n++) {
    if (t.second_buckets[n] == 0) continue;
    std::uint64_t length = 0;
    // Makes the same walk as list_second_image, but moves the chain offset directly because the
    // symbol number is not needed.
    for (std::uint64_t off = t.second_buckets[n] - t.first_index;; off++) {
      if (!second_step_allowed(t, &steps, n)) {
        std::free(lengths);
        // A partial count would give wrong percentages, so no rows are printed after the warning.
        return;
      }
      // Counts the symbol before looking at its end bit, so the last one of a chain is included.
      length++;
      if (off >= t.second_chain_count || (t.second_chains[off] & 1) != 0) break;
    }
    lengths[n] = length;
  }
  print_histogram(lengths, t.second_bucket_count);
  std::free(lengths);
}

void print_symbol_class(const elf_symbol_record &s) {
  // st_info packs two fields: the low four bits are the type and the high four the binding. 0x12
  // prints as FUNC and GLOBAL.
  std::printf(" %-7s", symbol_type_name(s.st_info & 0xf));
  std::printf(" %-6s", symbol_binding_name(s.st_info >> 4));
  std::printf(" %-7s", symbol_visibility_name(s.st_other & 3));
  // Visibility takes the low two bits of st_other; the others appear in brackets only when one is
  // set.
  if (s.st_other & ~3u) std::printf(" [%s] ", symbol_other_text(s.st_other & ~3u));
}

// Prints the version suffix of dynamic symbol i; false when a failed read
// ends the listing of the table.
bool print_version_suffix(std::FILE *stream, std::uint64_t i, const elf_symbol_record &s, const char *strings,
                          std::uint64_t strings_length) {
  unsigned char bytes[2];
  // Each symbol has a 2-byte version word. The size passed covers the words up to and including
  // this one: for symbol 3 that is 8 bytes, of which the last two are read.
  std::uint64_t offset = address_to_offset(stream, object.version_section_offsets[15], 2 + 2 * i);
  if (read_object_bytes(bytes, stream, offset + 2 * i, 1, 2, "version data") == nullptr) return false;
  std::uint16_t index = static_cast<std::uint16_t>(elf_read_field(bytes, 2));
  // 0 and 1 are the reserved local and global indexes, which carry no version name.
  if (index == 0 || index == 1) return true;

  auto name_of = [&](std::uint32_t name) {
    return strings != nullptr && name < strings_length ? strings + name : "<corrupt>";
  };
  bool nobits = symbol_is_nobits(s.st_shndx);
  bool check_definition = s.st_shndx != 0;
  // Undefined symbols get their version from the needed versions. Symbols in a section without
  // file data are looked up there first as well.
  if (object.version_section_offsets[1] != 0 && (nobits || s.st_shndx == 0)) {
    std::uint32_t name;
    if (find_needed_version(stream, index, "version need aux (3)", &name)) {
      std::printf("@%s (%d)", name_of(name), index);
      return true;
    }
    // An undefined symbol has nowhere else to look, so the miss is reported.
    if (!nobits) error("bad dynamic symbol\n");
    // A nobits symbol not found among the needs may still be defined here.
  }
  // Undefined symbols stop here. 0x8001 is the global index with the hidden bit set, so it has no
  // name to print either.
  if (check_definition && index != 0x8001 && object.version_section_offsets[3] != 0) {
    std::uint32_t name;
    bool read_failed = false;
    if (find_defined_version(stream, index, &name, &read_failed)) {
      // When the version's name has the same string offset as the symbol, the symbol stands for
      // the version itself and gets no suffix. Bit 0x8000 marks a hidden version, shown with one
      // @; the default version has two.
      if (name != s.st_name) std::printf((index & 0x8000) ? "@%s" : "@@%s", name_of(name));
    } else if (read_failed) {
      return false;
    }
  }
  return true;
}

void list_symbol_section(std::FILE *stream, const elf_section_record &section) {
  const elf_header_record &h = object.file_header;
  // The entry count below divides by this size.
  if (section.sh_entsize == 0) {
    std::printf("\nSymbol table '%s' has a sh_entsize of zero!\n", section_name_of(&section));
    return;
  }
  std::printf("\nSymbol table '%s' contains %lu entries:\n", section_name_of(&section),
              static_cast<unsigned long>(section.sh_size / section.sh_entsize));
  std::puts(object.class_is_32bit ? "   Num:    Value  Size Type    Bind   Vis      Ndx Name"
                                  : "   Num:    Value          Size Type    Bind   Vis      Ndx Name");
  std::uint64_t count;
  elf_symbol_record *symbols = read_symbol_section(stream, &section, &count);
  if (symbols == nullptr) return;

  const char *strings = nullptr;
  std::uint64_t strings_length = 0;
  char *own_strings = nullptr;
  // The section names are already in memory, so they are borrowed. `own_strings` stays null and
  // the free at the end does nothing.
  if (section.sh_link == h.e_shstrndx) {
    strings = object.section_name_table;
    // A link outside the table, or a failed read, leaves `strings` null, and the names print as
    // "<corrupt>".
    strings_length = object.section_name_length;
  } else if (section.sh_link < h.e_shnum) {
    const elf_section_record &string_section = object.section_header_table[section.sh_link];
    own_strings = static_cast<char *>(
        read_object_bytes(nullptr, stream, string_section.sh_offset, 1, string_section.sh_size, "string table"));
    if (own_strings != nullptr) {
      strings = own_strings;
      strings_length = string_section.sh_size;
    }
  }

  // Only dynamic symbols have version words, and only when the file supplies their table.
  bool versioned = section.sh_type == SHT_DYNSYM && object.version_section_offsets[15] != 0;
  for (std::uint64_t i = 0; i < count; i++) {
    const elf_symbol_record &s = symbols[i];
    std::printf("%6d: ", static_cast<int>(i));
    print_value(s.st_value, VALUE_LONG_HEX);
    std::putchar(' ');
    print_value(s.st_size, VALUE_DEC5);
    print_symbol_class(s);
    std::printf(" %4s ", symbol_section_index_name(s.st_shndx));
    print_name_bounded(25, strings != nullptr && s.st_name < strings_length ? strings + s.st_name : "<corrupt>");
    // A failed version read would fail again for later symbols, so the row is closed and the loop
    // left; the memory is still freed below.
    if (versioned && !print_version_suffix(stream, i, s, strings, strings_length)) {
      std::putchar('\n');
      break;
    }
    std::putchar('\n');
  }
  std::free(own_strings);
  std::free(symbols);
}

}  // namespace

const char *symbol_type_name(unsigned type) {
  // Holds only the texts built from a number; known types return constants. The next call with an
  // unnamed type overwrites it.
  static char buffer[32];
  unsigned machine = object.file_header.e_machine;
  unsigned osabi = object.file_header.e_ident[7];
  switch (type) {
    case 0: return "NOTYPE";
    case 1: return "OBJECT";
    case 2: return "FUNC";
    case 3: return "SECTION";
    case 4: return "FILE";
    case 5: return "COMMON";
    case 6: return "TLS";
    case 8: return "RELC";
    case 9: return "SRELC";
    default: break;
  }
  // 10 to 12 belong to the operating system and 13 to 15 to the processor, so their names depend
  // on the header. An unnamed value outside both, such as 7, is reported as unknown.
  if (type >= 10 && type <= 12) {
    if (machine == 15 && type == 11) return "HP_OPAQUE";
    if (machine == 15 && type == 12) return "HP_STUB";
    // The same number means something else under other OS ABIs, where it falls through to the
    // general text.
    if (type == 10 && (osabi == 0 || osabi == 3 || osabi == 9)) return "IFUNC";
    std::snprintf(buffer, sizeof buffer, "<OS specific>: %d", type);
  } else if (type >= 13 && type <= 15) {
    if (machine == 40 && type == 13) return "THUMB_FUNC";
    if (machine == 40 && type == 15) return "THUMB_LABEL";
    if (machine == 43 && type == 13) return "REGISTER";
    if (machine == 15 && type == 13) return "PARISC_MILLI";
    std::snprintf(buffer, sizeof buffer, "<processor specific>: %d", type);
  } else {
    std::snprintf(buffer, sizeof buffer, "<unknown>: %d", type);
  }
  return buffer;
}

const char *symbol_binding_name(unsigned binding) {
  static char buffer[32];
  unsigned osabi = object.file_header.e_ident[7];
  switch (binding) {
    case 0: return "LOCAL";
    case 1: return "GLOBAL";
    case 2: return "WEAK";
    default: break;
  }
  // Must come before the range test, which would otherwise label 10 as OS specific.
  if (binding == 10 && (osabi == 0 || osabi == 3)) return "UNIQUE";
  if (binding >= 10 && binding <= 12) {
    std::snprintf(buffer, sizeof buffer, "<OS specific>: %d", binding);
  } else if (binding >= 13 && binding <= 15) {
    std::snprintf(buffer, sizeof buffer, "<processor specific>: %d", binding);
  } else {
    std::snprintf(buffer, sizeof buffer, "<unknown>: %d", binding);
  }
  return buffer;
}

const char *symbol_visibility_name(unsigned visibility) {
  static constexpr const char *names[] = {"DEFAULT", "INTERNAL", "HIDDEN", "PROTECTED"};
  // The mask keeps the index inside the four names whatever the caller passes.
  return names[visibility & 3];
}

// Reserved indexes are compared in 32-bit form, 0xfffffff1 and not 0xfff1, so a real section
// numbered 0xfff1 in a large file is not mistaken for ABS.
const char *symbol_section_index_name(std::uint32_t index) {
  static char buffer[32];
  unsigned machine = object.file_header.e_machine;
  unsigned osabi = object.file_header.e_ident[7];
  if (index == 0) return "UND";
  if (index == 0xfffffff1) return "ABS";
  if (index == 0xfffffff2) return "COM";
  // These names lie inside the processor range tested below, so they have to be tried first. One
  // value can have different names on different machines, as 0xffffff00 does.
  if (machine == 50 && osabi == 1 && index == 0xffffff00) return "ANSI_COM";
  if ((machine == 62 || machine == 180 || machine == 181) && index == 0xffffff02) return "LARGE_COM";
  if (machine == 8 && index == 0xffffff03) return "SCOM";
  if (machine == 140 && index == 0xffffff00) return "SCOM";
  if (machine == 8 && index == 0xffffff04) return "SUND";
  if (index >= 0xffffff00 && index <= 0xffffff1f) {
    // Only the low 16 bits are shown, so 0xffffff05 reads "PRC[0xff05]".
    std::snprintf(buffer, sizeof buffer, "PRC[0x%04x]", index & 0xffff);
  } else if (index >= 0xffffff20 && index <= 0xffffff3f) {
    std::snprintf(buffer, sizeof buffer, "OS [0x%04x]", index & 0xffff);
  } else if (index >= 0xffffff00) {
    // Gets what the two tests above leave over, the reserved values from 0xffffff40 up.
    std::snprintf(buffer, sizeof buffer, "RSV[0x%04x]", index & 0xffff);
  } else if (index >= object.file_header.e_shnum) {
    std::snprintf(buffer, sizeof buffer, "bad section index[%3d]", static_cast<int>(index));
  } else {
    std::snprintf(buffer, sizeof buffer, "%3d", static_cast<int>(index));
  }
  return buffer;
}

void print_dynamic_symbol_row(std::uint64_t index, std::uint64_t bucket) {
  int n = print_value(index, VALUE_DEC5);
  // print_value returns how many characters it wrote; shorter numbers are filled up to five
  // columns.
  if (n < 5) std::printf("%*s", 5 - n, "");
  std::printf(" %3lu: ", static_cast<unsigned long>(bucket));
  // The number comes from a hash table, which may name symbols that the loaded dynamic table does
  // not hold.
  if (index >= object.dynamic_symbol_count) {
    std::printf("<no such symbol: the dynamic symbols hold %" PRIu64 ">\n", object.dynamic_symbol_count);
    return;
  }
  const elf_symbol_record &s = object.dynamic_symbols[index];
  print_value(s.st_value, VALUE_LONG_HEX);
  std::putchar(' ');
  print_value(s.st_size, VALUE_DEC5);
  print_symbol_class(s);
  // Cut to three characters for the narrow column, so LARGE_COM appears as LAR.
  std::printf(" %3.3s ", symbol_section_index_name(s.st_shndx));
  if (object.dynamic_strings != nullptr && s.st_name < object.dynamic_strings_length) {
    print_name_bounded(25, object.dynamic_strings + s.st_name);
  } else {
    std::printf(" <corrupt: %14ld>", static_cast<long>(s.st_name));
  }
  std::putchar('\n');
}

// Loads the hash tables if they are needed, prints one kind of listing, then the histograms.
// Returns 0 when a table needed for the dynamic listing cannot be read, when a bucket start is
// invalid, or when memory for the first histogram runs out.
int display_symbol_tables(std::FILE *stream) {
  const display_switches &sw = switches;
  hash_tables t;
  // The hash tables serve just the bucket listing and the histogram, so they are not read for a
  // listing by sections.
  bool wanted_for_image = sw.use_dynamic_info && !sw.show_dyn_symbols && object.dynamic_strings != nullptr;
  bool read_tables = sw.show_histogram || wanted_for_image;

  // With dynamic information in use a failed table ends the display. Otherwise it is only dropped,
  // and the listing by sections can still go ahead.
  if (object.dynamic_tag_values[DT_HASH] != 0 && read_tables && !read_classic_table(stream, t)) {
    if (sw.use_dynamic_info) return 0;
    drop_classic(t);
  }
  if (object.second_hash_address != 0 && read_tables) {
    int r = read_second_table(stream, t);
    // An invalid bucket start ends the display in either mode, unlike the other failures.
    if (r == 0) return 0;
    if (r < 0) {
      drop_second(t);
      if (sw.use_dynamic_info) return 0;
    }
  }

  bool image = sw.show_symbols && sw.use_dynamic_info && object.dynamic_strings != nullptr;
  bool classic_image = image && object.dynamic_tag_values[DT_HASH] != 0;
  bool second_image = image && object.second_hash_address != 0;
  if (classic_image) list_classic_image(t);
  if (second_image) list_second_image(t);
  // The listing by sections is used only when neither hash table supplies the symbols.
  if (!classic_image && !second_image) {
    if (sw.show_dyn_symbols || (sw.show_symbols && !sw.use_dynamic_info)) {
      for (std::uint32_t i = 0; object.section_header_table != nullptr && i < object.file_header.e_shnum; i++) {
        const elf_section_record &section = object.section_header_table[i];
        // Asking for dynamic symbols alone lists only the dynamic table; asking for all symbols
        // lists both kinds.
        if (section.sh_type == SHT_DYNSYM || (section.sh_type == SHT_SYMTAB && sw.show_symbols)) {
          list_symbol_section(stream, section);
        }
      }
    } else if (sw.show_symbols) {
      std::puts("\nDynamic symbol information is not available for displaying symbols.");
    }
  }

  if (sw.show_histogram) {
    // Tables that failed to load were dropped above, so a non-null pointer here means one that was
    // read in full.
    if (t.buckets != nullptr && !classic_histogram(t)) return 0;
    if (t.second_buckets != nullptr) second_histogram(t);
  }
  return 1;
}
