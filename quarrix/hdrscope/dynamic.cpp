// The dynamic section: its entries, the tables reached through them, and
// the syminfo records.
#include <sys/types.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/hdrscope/elf_names.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reading.h"

namespace {

constexpr std::uint64_t DT_SYMTAB = 6;
constexpr std::uint64_t DT_STRTAB = 5;
constexpr std::uint64_t DT_SYMINSZ = 0x6ffffdfe;
constexpr std::uint64_t DT_SYMINENT = 0x6ffffdff;
constexpr std::uint64_t DT_SYMINFO = 0x6ffffeff;
constexpr std::uint64_t DT_SECOND_HASH = 0x6ffffef5;

// Must hold before dynamic_string is called, which adds the offset without looking. An offset
// equal to the length is already outside the table.
bool is_dynamic_string(std::uint64_t offset) {
  return object.dynamic_strings != nullptr && offset < object.dynamic_strings_length;
}

const char *dynamic_string(std::uint64_t offset) { return object.dynamic_strings + offset; }

// The dynamic section gives the address of the symbols but not their number, so all bytes from
// there to the end of the file are taken as the table. A made-up section record lets
// read_symbol_section do the decoding.
void load_dynamic_symbols(std::FILE *stream) {
  for (std::uint64_t i = 0; i < object.dynamic_count; i++) {
    const dynamic_entry &entry = object.dynamic_entries[i];
    if (entry.d_tag != DT_SYMTAB) continue;
    object.dynamic_tag_values[DT_SYMTAB] = entry.d_val;
    std::uint64_t offset = address_to_offset(stream, entry.d_val, 0);
    std::uint64_t size;
    if (!bytes_to_end(stream, offset, "Unable to seek to end of file!\n", &size)) return;
    elf_section_record section{};
    section.sh_type = 11;
    section.sh_offset = offset;
    section.sh_size = size;
    // The sizes of one symbol in the 32-bit and 64-bit ELF layouts.
    section.sh_entsize = object.class_is_32bit ? 16 : 24;
    // A table found this way has no section index for an extended index
    // table to name.
    const elf_section_record *extended = object.extended_index_section;
    object.extended_index_section = nullptr;
    // The loop goes on after a table is read, so a second DT_SYMTAB replaces the first, which is
    // released here.
    std::free(object.dynamic_symbols);
    object.dynamic_symbols = read_symbol_section(stream, &section, &object.dynamic_symbol_count);
    object.extended_index_section = extended;
    if (object.dynamic_symbols == nullptr) error("Unable to determine the number of symbols to load\n");
  }
}

// As with the symbols, the table is taken to run to the end of the file, so its length is an upper
// bound on the real strings. Unlike the symbol loop, this one stops at the first table it tries to
// read.
void load_dynamic_strings(std::FILE *stream) {
  for (std::uint64_t i = 0; i < object.dynamic_count; i++) {
    const dynamic_entry &entry = object.dynamic_entries[i];
    if (entry.d_tag != DT_STRTAB) continue;
    object.dynamic_tag_values[DT_STRTAB] = entry.d_val;
    std::uint64_t offset = address_to_offset(stream, entry.d_val, 0);
    std::uint64_t length;
    if (!bytes_to_end(stream, offset, "Unable to seek to end of file\n", &length)) return;
    if (length < 1) {
      error("Unable to determine the length of the dynamic string table\n");
      continue;
    }
    object.dynamic_strings =
        static_cast<char *>(read_object_bytes(nullptr, stream, offset, 1, length, "dynamic string table"));
    object.dynamic_strings_length = object.dynamic_strings == nullptr ? 0 : length;
    return;
  }
}

// Gives 1 when the records were loaded or the object has none, and 0 when they could not be read
// or memory ran out. process_dynamic_section passes that 0 on as its own failure.
int load_syminfo(std::FILE *stream) {
  std::uint64_t size = 0;
  for (std::uint64_t i = 0; i < object.dynamic_count; i++) {
    const dynamic_entry &entry = object.dynamic_entries[i];
    if (entry.d_tag == DT_SYMINSZ) {
      size = entry.d_val;
    } else if (entry.d_tag == DT_SYMINFO) {
      object.syminfo_offset = address_to_offset(stream, entry.d_val, size);
    } else if (entry.d_tag == DT_SYMINENT && entry.d_val != 4) {
      // Records are read at their own 4-byte size whatever this says.
      warn("the syminfo entry size is %" PRIu64 ", not 4\n", entry.d_val);
    }
  }
  // Both the place and the size are needed; an object that lacks either has no records to show,
  // which is not an error.
  if (object.syminfo_offset == 0 || size == 0) return 1;
  auto *bytes = static_cast<unsigned char *>(
      read_object_bytes(nullptr, stream, object.syminfo_offset, 1, size, "symbol information"));
  if (bytes == nullptr) return 0;
  // Bytes after the last whole record are ignored: a size of 10 gives 2 records.
  std::uint64_t count = size / 4;
  // The extra byte keeps the request above zero, for which malloc may return null and look like a
  // lack of memory.
  auto *records = static_cast<syminfo_record *>(std::malloc(count * sizeof(syminfo_record) + 1));
  if (records == nullptr) {
    error("Out of memory\n");
    std::free(bytes);
    return 0;
  }
  for (std::uint64_t i = 0; i < count; i++) {
    records[i].si_boundto = static_cast<std::uint16_t>(elf_read_field(bytes + 4 * i, 2));
    records[i].si_flags = static_cast<std::uint16_t>(elf_read_field(bytes + 4 * i + 2, 2));
  }
  std::free(bytes);
  object.syminfo_entries = records;
  object.syminfo_count = count;
  return 1;
}

// The format must take six unsigned values in the order year, month, day, hour, minute, second,
// and decides itself whether the line ends. tm_year counts from 1900 and tm_mon from 0, hence the
// additions. The struct starts zeroed so that its fields are defined even where gmtime_r cannot
// convert the value.
void print_utc_time(std::uint64_t value, const char *format) {
  std::time_t stamp = static_cast<std::time_t>(value);
  std::tm t{};
  gmtime_r(&stamp, &t);
  std::printf(format, static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
              static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min),
              static_cast<unsigned>(t.tm_sec));
}

// One flag bit and its text. Names printed by print_flag_names and print_ia64_value carry their
// own leading space; those in print_parisc_value do not, because that loop places the separators.
struct bit_name {
  std::uint64_t bit;
  const char *name;
};

constexpr bit_name flags_1_names[] = {
    {0x1, " NOW"},          {0x2, " GLOBAL"},       {0x4, " GROUP"},         {0x8, " NODELETE"},
    {0x10, " LOADFLTR"},    {0x20, " INITFIRST"},   {0x40, " NOOPEN"},       {0x80, " ORIGIN"},
    {0x100, " DIRECT"},     {0x200, " TRANS"},      {0x400, " INTERPOSE"},   {0x800, " NODEFLIB"},
    {0x1000, " NODUMP"},    {0x2000, " CONFALT"},   {0x4000, " ENDFILTEE"},  {0x8000, " DISPRELDNE"},
    {0x10000, " DISPRELPND"}, {0x20000, " NODIRECT"}, {0x40000, " IGNMULDEF"}, {0x80000, " NOKSYMS"},
    {0x100000, " NOHDR"},   {0x200000, " EDITED"},  {0x400000, " NORELOC"},  {0x800000, " SYMINTPOSE"},
    {0x1000000, " GLOBAUDIT"}, {0x2000000, " SINGLETON"},
};
constexpr bit_name feature_1_names[] = {{0x1, " PARINIT"}, {0x2, " CONFEXP"}};
constexpr bit_name posflag_1_names[] = {{0x1, " LAZYLOAD"}, {0x2, " GROUPPERM"}};

// Each named bit is cleared once printed, so what remains has no name and is shown in hex. With
// flags_1_names, 0x9 gives "Flags: NOW NODELETE" and 0x80000001 gives "Flags: NOW 80000000". The
// array size is deduced, so a table can grow without a change here.
template <std::size_t N>
void print_flag_names(std::uint64_t value, const bit_name (&names)[N]) {
  std::printf("Flags:");
  if (value == 0) {
    std::printf(" None\n");
    return;
  }
  for (const bit_name &b : names) {
    if (value & b.bit) {
      std::printf("%s", b.name);
      value &= ~b.bit;
    }
  }
  if (value != 0) std::printf(" %" PRIx64, value);
  std::putchar('\n');
}

// Takes the set bits from the lowest up: 0x18 prints "BIND_NOW STATIC_TLS", and 0x28 prints
// "BIND_NOW unknown". Zero prints just the end of the line.
void print_dt_flags(std::uint64_t value) {
  static constexpr const char *names[] = {"ORIGIN", "SYMBOLIC", "TEXTREL", "BIND_NOW", "STATIC_TLS"};
  bool first = true;
  while (value != 0) {
    // A value ANDed with its two's complement negation keeps the lowest set bit, so 0x18 gives
    // 0x8. The loop condition rules out zero, for which __builtin_ctzll is undefined.
    std::uint64_t flag = value & (~value + 1);
    value &= ~flag;
    if (!first) std::putchar(' ');
    first = false;
    int bit = __builtin_ctzll(flag);
    std::fputs(bit < 5 ? names[bit] : "unknown", stdout);
  }
  std::putchar('\n');
}

// Finishes a line whose label the caller has printed without a colon. An offset outside the loaded
// strings, or no strings at all, falls back to the raw value.
void print_string_or_hex(std::uint64_t value) {
  if (is_dynamic_string(value)) {
    std::printf(": [%s]\n", dynamic_string(value));
  } else {
    std::printf(": ");
    print_value(value, VALUE_PREFIX_HEX);
    std::putchar('\n');
  }
}

void print_mips_value(const dynamic_entry &entry) {
  static constexpr const char *flag_names[] = {
      "QUICKSTART", "NOTPOT", "NO_LIBRARY_REPLACEMENT", "NO_MOVE", "SGI_ONLY", "GUARANTEE_INIT",
      "DELTA_C_PLUS_PLUS", "GUARANTEE_START_INIT", "PIXIE", "DEFAULT_DELAY_LOAD", "REQUICKSTART",
      "REQUICKSTARTED", "CORD", "NO_UNRES_UNDEF", "RLD_ORDER_SAFE"};
  switch (entry.d_tag) {
    // The loop bound equals the number of entries in flag_names, so a new name needs a higher
    // bound too. Bits above 14 are not printed.
    case 0x70000005:
      if (entry.d_val == 0) {
        std::puts("NONE");
      } else {
        bool first = true;
        for (int bit = 0; bit < 15; bit++) {
          if (!(entry.d_val & (1u << bit))) continue;
          std::printf(first ? "%s" : " %s", flag_names[bit]);
          first = false;
        }
        std::putchar('\n');
      }
      return;
    // The value is an offset into the dynamic strings; one that falls outside is shown as a signed
    // number instead.
    case 0x70000004:
      if (is_dynamic_string(entry.d_val)) {
        std::printf("Interface Version: %s\n", dynamic_string(entry.d_val));
      } else {
        std::printf("<corrupt: %" PRId64 ">\n", static_cast<std::int64_t>(entry.d_val));
      }
      return;
    case 0x70000002: {
      // A date with a four-digit year, such as 2001-02-03T04:05:06, takes 19 characters and the
      // terminator. snprintf cuts off a longer one.
      char text[20];
      std::time_t stamp = static_cast<std::time_t>(entry.d_val);
      std::tm t{};
      gmtime_r(&stamp, &t);
      std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", static_cast<unsigned>(t.tm_year + 1900),
                    static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday),
                    static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec));
      std::printf("Time Stamp: %s\n", text);
      return;
    }
    // The values of these tags are shown in decimal; tags not listed in this switch are shown in
    // hex.
    case 0x70000001: case 0x7000000a: case 0x7000000b: case 0x70000010: case 0x70000011: case 0x70000012:
    case 0x70000014: case 0x70000018: case 0x7000001a: case 0x7000001c: case 0x7000001e: case 0x70000021:
    case 0x7000002f:
      print_value(entry.d_val, VALUE_DEC);
      std::putchar('\n');
      return;
    default:
      print_value(entry.d_val, VALUE_PREFIX_HEX);
      std::putchar('\n');
      return;
  }
}

void print_parisc_value(const dynamic_entry &entry) {
  static constexpr bit_name loader_flags[] = {
      {0x1, "HP_DEBUG_PRIVATE"},   {0x2, "HP_DEBUG_CALLBACK"},   {0x4, "HP_DEBUG_CALLBACK_BOR"},
      {0x8, "HP_NO_ENVVAR"},       {0x10, "HP_BIND_NOW"},        {0x20, "HP_BIND_NONFATAL"},
      {0x40, "HP_BIND_VERBOSE"},   {0x80, "HP_BIND_RESTRICTED"}, {0x100, "HP_BIND_SYMBOLIC"},
      {0x200, "HP_RPATH_FIRST"},   {0x400, "HP_BIND_DEPTH_FIRST"}, {0x800, "HP_GST"},
      {0x1000, "HP_SHLIB_FIXED"},  {0x2000, "HP_MERGE_SHLIB_SEG"}, {0x4000, "HP_NODELETE"},
      {0x8000, "HP_GROUP"},        {0x10000, "HP_PROTECT_LINKAGE_TABLE"},
  };
  // The bit names apply to this one tag alone; the value of any other is printed as it is.
  if (entry.d_tag != 0x60000001) {
    print_value(entry.d_val, VALUE_PREFIX_HEX);
    std::putchar('\n');
    return;
  }
  std::uint64_t value = entry.d_val;
  bool first = true;
  for (const bit_name &b : loader_flags) {
    if (!(value & b.bit)) continue;
    std::printf(first ? "%s" : " %s", b.name);
    first = false;
    value &= ~b.bit;
  }
  // Runs when no name was printed, so that zero still shows a value, or when unnamed bits are left
  // over. 0x18 prints "HP_NO_ENVVAR HP_BIND_NOW" and nothing more, while 0x20008 prints
  // HP_NO_ENVVAR followed by the remaining 0x20000.
  if (first || value != 0) {
    if (!first) std::putchar(' ');
    print_value(value, VALUE_HEX);
  }
  std::putchar('\n');
}

void print_ia64_value(const dynamic_entry &entry) {
  static constexpr bit_name link_flags[] = {
      {0x1, " CALL_DEBUG"},   {0x2, " NOP0BUFS"},    {0x4, " P0IMAGE"},     {0x8, " MKTHREADS"},
      {0x10, " UPCALLS"},     {0x20, " IMGSTA"},     {0x40, " INITIALIZE"}, {0x80, " MAIN"},
      {0x200, " EXE_INIT"},   {0x400, " TBK_IN_IMG"}, {0x800, " DBG_IN_IMG"}, {0x1000, " TBK_IN_DSF"},
      {0x2000, " DBG_IN_DSF"}, {0x4000, " SIGNATURES"}, {0x8000, " REL_SEG_OFF"},
  };
  switch (entry.d_tag) {
    // print_openvms_time does not end its line; the putchar after the switch does so for every
    // case.
    case 0x60000035: print_openvms_time(entry.d_val); break;
    // Shown as the start and end of a 24-byte area: a value of 0x1000 is followed by 0x1018.
    case 0x70000000:
      print_value(entry.d_val, VALUE_PREFIX_HEX);
      std::printf(" -- ");
      print_value(entry.d_val + 24, VALUE_PREFIX_HEX);
      break;
    case 0x60000015:
      // The whole value comes before the names, so a bit without a name, such as 0x100, can still
      // be seen.
      print_value(entry.d_val, VALUE_PREFIX_HEX);
      for (const bit_name &b : link_flags) {
        if (entry.d_val & b.bit) std::printf("%s", b.name);
      }
      break;
    default: print_value(entry.d_val, VALUE_PREFIX_HEX); break;
  }
  std::putchar('\n');
}

void print_other_value(const dynamic_entry &entry) {
  // Processor-specific tag numbers overlap between machines, so the ELF machine number decides how
  // to read them: 8 and 10 are MIPS, 15 is PA-RISC and 50 is IA-64.
  switch (object.file_header.e_machine) {
    case 8:
    case 10: print_mips_value(entry); return;
    case 15: print_parisc_value(entry); return;
    case 50: print_ia64_value(entry); return;
    default:
      print_value(entry.d_val, VALUE_PREFIX_HEX);
      std::putchar('\n');
      return;
  }
}

// Records what later displays need of the entry and, when asked, prints
// its value.
void show_dynamic_entry(const dynamic_entry &entry, bool show) {
  std::uint64_t tag = entry.d_tag;
  std::uint64_t value = entry.d_val;
  // Values are stored before show is tested, since later displays need them even when nothing is
  // printed. The tag comes from the file, and the case labels are what bound it as an index into
  // dynamic_tag_values: the largest stored is 29. When a tag occurs more than once, its last value
  // stays.
  switch (tag) {
    case 0: case 1: case 3: case 4: case 5: case 6: case 7: case 12: case 13: case 14: case 15: case 16:
    case 17: case 21: case 22: case 23: case 29:
      object.dynamic_tag_values[tag] = value;
      if (!show) return;
      // Of the tags in this group just these four hold string offsets. The others, and a string
      // offset outside the table, are printed as hex.
      if (is_dynamic_string(value) && (tag == 1 || tag == 14 || tag == 15 || tag == 29)) {
        const char *name = dynamic_string(value);
        switch (tag) {
          case 1:
            std::printf("Shared library: [%s]", name);
            // A needed library whose name equals the object's interpreter path is marked as the
            // program interpreter.
            if (std::strcmp(name, object.interpreter_path) == 0) std::printf(" program interpreter");
            break;
          case 14: std::printf("Library soname: [%s]", name); break;
          case 15: std::printf("Library rpath: [%s]", name); break;
          default: std::printf("Library runpath: [%s]", name); break;
        }
      } else {
        print_value(value, VALUE_PREFIX_HEX);
      }
      std::putchar('\n');
      return;
    // These sizes are stored as well as shown; the ones that share the printing below are only
    // shown.
    case 2: case 8: case 9: case 10: case 11: case 18: case 19:
      object.dynamic_tag_values[tag] = value;
      [[fallthrough]];
    case 27: case 28: case 0x6ffffdf6: case 0x6ffffdf7: case 0x6ffffdf9: case 0x6ffffdfa: case 0x6ffffdfb:
      if (!show) return;
      print_value(value, VALUE_UNSIGNED);
      std::puts(" (bytes)");
      return;
    // Plain counts, printed without a unit. Their numbers lie inside the range tested in the
    // default case, so listing them here keeps them out of version_section_offsets.
    case 0x6ffffff9: case 0x6ffffffa: case 0x6ffffffd: case 0x6fffffff:
      if (!show) return;
      print_value(value, VALUE_UNSIGNED);
      std::putchar('\n');
      return;
    // The value is itself a tag, 7 for RELA or 17 for REL relocations, so its name is printed
    // rather than a number.
    case 20:
      object.dynamic_tag_values[tag] = value;
      if (show) std::puts(dynamic_tag_text(value));
      return;
    // The presence of this tag is its whole meaning, so the line just ends.
    case 24:
      if (show) std::putchar('\n');
      return;
    case 25: case 26: case 0x6ffffdfe: case 0x6ffffdff: case 0x6ffffeff:
      if (!show) return;
      print_value(value, VALUE_PREFIX_HEX);
      std::putchar('\n');
      return;
    case 0x7ffffffe:
      if (!show) return;
      // An empty name would print as bare brackets, so it is shown as a value like an offset
      // outside the table.
      if (is_dynamic_string(value) && *dynamic_string(value) != '\0') {
        std::printf("Not needed object: [%s]\n", dynamic_string(value));
      } else {
        print_value(value, VALUE_PREFIX_HEX);
        std::putchar('\n');
      }
      return;
    case 30:
      if (show) print_dt_flags(value);
      return;
    case 0x6ffffdfc:
      if (show) print_flag_names(value, feature_1_names);
      return;
    case 0x6ffffdfd:
      if (show) print_flag_names(value, posflag_1_names);
      return;
    case 0x6ffffffb:
      if (show) print_flag_names(value, flags_1_names);
      return;
    case 0x7ffffffd: case 0x7fffffff: case 0x6ffffefa: case 0x6ffffefb: case 0x6ffffefc: {
      if (!show) return;
      const char *label = tag == 0x7ffffffd   ? "Auxiliary library"
                          : tag == 0x7fffffff ? "Filter library"
                          : tag == 0x6ffffefa ? "Configuration file"
                          : tag == 0x6ffffefb ? "Dependency audit library"
                                              : "Audit library";
      std::printf("%s", label);
      print_string_or_hex(value);
      return;
    }
    case 0x6ffffdf5:
      if (show) print_utc_time(value, "%04u-%02u-%02uT%02u:%02u:%02u\n");
      return;
    case DT_SECOND_HASH:
      // This tag is far too large to index dynamic_tag_values, so its address has a field of its
      // own.
      object.second_hash_address = value;
      if (!show) return;
      print_value(value, VALUE_PREFIX_HEX);
      std::putchar('\n');
      return;
    default:
      // Counts down from the top of the range, so the index stays within 0 to 15: tag 0x6ffffffe
      // goes to 1 and 0x6ffffff0 to 15. The entry is then printed like any other.
      if (tag >= 0x6ffffff0 && tag <= 0x6fffffff) object.version_section_offsets[0x6fffffff - tag] = value;
      if (show) print_other_value(entry);
      return;
  }
}

}  // namespace

// The value counts units of 100 nanoseconds, and the constant is that count at the start of 1970.
// A value equal to it prints 1970-01-01T00:00:00, and one larger by 10000000 prints a second
// later. The caller ends the line.
void print_openvms_time(std::uint64_t value) {
  std::uint64_t unix_time = (value - 0x7c95674beb4000) / 10000000;
  print_utc_time(unix_time, "%04u-%02u-%02uT%02u:%02u:%02u");
}

// Reads the entries first, because the symbol, string and syminfo loaders search them, and walks
// them last, because printing needs the strings. All of this happens even when nothing is shown,
// for the sake of later displays. Gives 0 when the entries or the syminfo records cannot be
// loaded; failing to get symbols or strings does not stop it.
int process_dynamic_section(std::FILE *stream) {
  bool show = switches.show_dynamic != 0;
  if (object.dynamic_byte_size == 0) {
    if (show) std::puts("\nThere is no dynamic section in this file.");
    return 1;
  }
  auto *bytes = static_cast<unsigned char *>(
      read_object_bytes(nullptr, stream, object.dynamic_offset, 1, object.dynamic_byte_size, "dynamic section"));
  if (bytes == nullptr) return 0;
  int word = object.class_is_32bit ? 4 : 8;
  // An entry is a tag and a value of one word each, so 8 or 16 bytes. A partial entry at the end
  // is dropped.
  std::uint64_t whole = object.dynamic_byte_size / (2 * word);
  std::uint64_t count = 0;
  while (count < whole) {
    std::uint64_t tag = elf_read_field(bytes + count * 2 * word, word);
    // Counting before the test includes the null entry that ends the list, and whatever follows it
    // is ignored. A 64-bit section of 464 bytes has room for 29 entries; with tag 0 at index 24,
    // the count is 25.
    count++;
    if (tag == 0) break;
  }
  auto *entries = static_cast<dynamic_entry *>(std::malloc(count * sizeof(dynamic_entry) + 1));
  if (entries == nullptr) {
    error("Out of memory\n");
    std::free(bytes);
    return 0;
  }
  for (std::uint64_t i = 0; i < count; i++) {
    entries[i].d_tag = elf_read_field(bytes + i * 2 * word, word);
    entries[i].d_val = elf_read_field(bytes + i * 2 * word + word, word);
  }
  std::free(bytes);
  // The object owns the table from here on, and one left from an earlier call is released first.
  std::free(object.dynamic_entries);
  object.dynamic_entries = entries;
  object.dynamic_count = count;

  // Tables that are already loaded are kept; the dynamic tags are searched just for what is
  // absent.
  if (object.dynamic_symbols == nullptr) load_dynamic_symbols(stream);
  if (object.dynamic_strings == nullptr) load_dynamic_strings(stream);
  if (object.syminfo_entries == nullptr && !load_syminfo(stream)) return 0;

  if (show) {
    if (object.dynamic_offset != 0) {
      std::printf("\nDynamic section at offset 0x%" PRIx64 " contains %u entries:\n", object.dynamic_offset,
                  static_cast<unsigned>(count));
    }
    std::puts("  Tag        Type                         Name/Value");
  }
  // The name field is 8 columns narrower for 64-bit objects, whose tags take 8 more hex digits, so
  // the values line up in both classes.
  int name_field = object.class_is_32bit ? 27 : 19;
  for (std::uint64_t i = 0; i < count; i++) {
    const dynamic_entry &entry = entries[i];
    if (show) {
      std::putchar(' ');
      print_value(entry.d_tag, VALUE_FULL_HEX);
      const char *name = dynamic_tag_text(entry.d_tag);
      // Pads with a single space printed to the width left over: for a 64-bit object, a 6-letter
      // name leaves 13 columns. The length is cast to int because the width argument must be one.
      std::printf(" (%s)%*s", name, name_field - static_cast<int>(std::strlen(name)), " ");
    }
    show_dynamic_entry(entry, show);
  }
  return 1;
}

// Relies on process_dynamic_section having filled the object, and prints nothing unless records,
// symbols and strings were all loaded. Record i describes dynamic symbol i.
void display_syminfo() {
  if (!switches.show_dynamic || object.syminfo_entries == nullptr || object.dynamic_symbols == nullptr ||
      object.dynamic_strings == nullptr) {
    return;
  }
  if (object.dynamic_offset != 0) {
    std::printf("\nDynamic info segment at offset 0x%" PRIx64 " contains %d entries:\n", object.syminfo_offset,
                static_cast<int>(object.syminfo_count));
  }
  std::puts(" Num: Name                           BoundTo     Flags");
  for (std::uint64_t i = 0; i < object.syminfo_count; i++) {
    const syminfo_record &record = object.syminfo_entries[i];
    std::printf("%4d: ", static_cast<int>(i));
    // There may be more records than symbols, so the index is checked before the symbol is read.
    // Both corrupt forms fill 30 columns, 10 before the padded field of 19 and 1 after, the same
    // width that is given to a name.
    if (i >= object.dynamic_symbol_count) {
      std::printf("<corrupt: %19s>", "no such symbol");
    } else if (is_dynamic_string(object.dynamic_symbols[i].st_name)) {
      print_name_bounded(30, dynamic_string(object.dynamic_symbols[i].st_name));
    } else {
      std::printf("<corrupt: %19" PRId64 ">", static_cast<std::int64_t>(object.dynamic_symbols[i].st_name));
    }
    std::putchar(' ');
    // The two top values are special; others index the dynamic entries, whose value is then the
    // offset of a library name. The fixed texts and the number both fill 11 columns, so the flags
    // stay aligned.
    switch (record.si_boundto) {
      case 0xffff: std::printf("SELF       "); break;
      case 0xfffe: std::printf("PARENT     "); break;
      default:
        // Index 0, an index past the entries, or an entry whose value is no string offset leaves
        // the plain number to print.
        if (record.si_boundto > 0 && record.si_boundto < object.dynamic_count &&
            is_dynamic_string(object.dynamic_entries[record.si_boundto].d_val)) {
          print_name_bounded(10, dynamic_string(object.dynamic_entries[record.si_boundto].d_val));
          std::putchar(' ');
        } else {
          std::printf("%-10d ", record.si_boundto);
        }
        break;
    }
    // The flags are independent, so several may appear on one line; bits above these four are not
    // shown.
    if (record.si_flags & 0x1) std::printf(" DIRECT");
    if (record.si_flags & 0x2) std::printf(" PASSTHRU");
    if (record.si_flags & 0x4) std::printf(" COPY");
    if (record.si_flags & 0x8) std::printf(" LAZYLOAD");
    std::putchar('\n');
  }
}
