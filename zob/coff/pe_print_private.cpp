// The private headers of a PE file as the display tool prints them: file
// characteristics, the optional header, the data directories, and the
// import, export, function and base relocation tables read from sections.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "zob/coff/coff_backend.h"

namespace {

struct named_bit {
  uint32_t bit;
  const char *name;
};

// Bits without a row here are not named, but still show in the hexadecimal value printed above the
// names.
constexpr named_bit characteristic_names[] = {
    {0x1, "relocations stripped"},
    {0x2, "executable"},
    {0x4, "line numbers stripped"},
    {0x8, "symbols stripped"},
    {0x20, "large address aware"},
    {0x80, "little endian"},
    {0x100, "32 bit words"},
    {0x200, "debugging information removed"},
    {0x1000, "system file"},
    {0x2000, "DLL"},
    {0x8000, "big endian"},
};

// Indexed by the Subsystem field. A null marks a value without a name, for which the number alone
// is printed.
constexpr const char *subsystem_names[15] = {
    "unspecified", "NT native",        "Windows GUI",
    "Windows CUI", nullptr,            nullptr,
    nullptr,       "POSIX CUI",        nullptr,
    "Wince CUI",   "EFI application",  "EFI boot service driver",
    "EFI runtime driver", "SAL runtime driver", "XBOX",
};

// The order is that of the data directory in the optional header, so an entry's position must not
// change. print_exports relies on 0 and print_imports on 1.
constexpr const char *directory_names[PE_DATA_DIRECTORY_COUNT] = {
    "Export Directory [.edata (or where ever we found it)]",
    "Import Directory [parts of .idata]",
    "Resource Directory [.rsrc]",
    "Exception Directory [.pdata]",
    "Security Directory",
    "Base Relocation Directory [.reloc]",
    "Debug Directory",
    "Description Directory",
    "Special Directory",
    "Thread Storage Directory [.tls]",
    "Load Configuration Directory",
    "Bound Import Directory",
    "Import Address Table Directory",
    "Delay Import Directory",
    "CLR Runtime Header",
    "Reserved",
};

// Indexed by relocation type. The last row, 12, stands in for types of 12 and above.
constexpr const char *base_reloc_names[13] = {
    "ABSOLUTE", "HIGH",     "LOW",   "HIGHLOW",        "HIGHADJ", "MIPS_JMPADDR", "SECTION",
    "REL32",    "RESERVED1", "MIPS_JMPADDR16", "DIR64", "HIGH3ADJ", "UNKNOWN",
};

constexpr uint64_t IMPORT_ENTRY_SIZE = 20;
constexpr uint64_t EXPORT_DIRECTORY_SIZE = 40;
constexpr uint64_t PDATA_ENTRY_SIZE = 20;

// A block of section bytes; every read checks the range first.
struct bytes_view {
  const uint8_t *data = nullptr;
  uint64_t size = 0;

  // Compares by subtraction, since offset + count could wrap. With size 16, four bytes at 12 pass
  // and four at 13 don't. An offset that wrapped below zero in the caller is huge and fails the
  // first test, so callers may subtract without checking.
  bool has(uint64_t offset, uint64_t count) const {
    return offset <= size && count <= size - offset;
  }
  // Out of range reads give 0, which the table walks below mostly take as an end mark or an empty
  // entry.
  uint32_t u32(uint64_t offset) const {
    return has(offset, 4) ? static_cast<uint32_t>(zob_get_le32(data + offset)) : 0;
  }
  uint16_t u16(uint64_t offset) const {
    return has(offset, 2) ? static_cast<uint16_t>(zob_get_le16(data + offset)) : 0;
  }
  // The NUL-ended text at the offset, cut at the end of the block.
  int text_length(uint64_t offset) const {
    // Meant as the precision of "%.*s" together with text(): names in a damaged file may lack a
    // NUL, and the precision keeps printf inside the block. Past the end the pair gives 0 and an
    // empty string.
    if (offset >= size) return 0;
    return static_cast<int>(strnlen(reinterpret_cast<const char *>(data + offset), size - offset));
  }
  const char *text(uint64_t offset) const {
    return offset < size ? reinterpret_cast<const char *>(data + offset) : "";
  }
};

// Contents of a whole section in a heap block owned by the holder.
struct loaded_section {
  uint8_t *data = nullptr;
  // Points into data, so it and copies of it are valid just as long as the holder lives.
  bytes_view view;
  bool load(zob *z, zob_section *section) {
    // A section without contents in the file has no tables to read.
    if ((section->flags & SEC_CONTENTS) == 0) return false;
    // The data pointer belongs to the holder even if the call fails, and the destructor frees
    // whatever it then holds.
    if (!zob_get_full_section_contents(z, section, &data) || data == nullptr) return false;
    view = {data, section->size};
    return true;
  }
  ~loaded_section() { std::free(data); }
};

// Takes an address with the image base already added and returns the first section that covers it.
// The end is exclusive: a section at 0x401000 of size 0x200 covers 0x4011ff but not 0x401200.
zob_section *section_containing(zob *z, uint64_t address) {
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    if (s->vma <= address && address < s->vma + s->size) return s;
  return nullptr;
}

// Used when the directory entry is zero. An empty section counts as absent, so no heading is
// printed for it.
zob_section *named_section_with_size(zob *z, const char *name) {
  zob_section *s = zob_section_by_name(z, name);
  return s != nullptr && s->size != 0 ? s : nullptr;
}

void print_address(zob *z, FILE *f, uint64_t value) { zob_print_address(z, f, value); }

void print_header_fields(zob *z, FILE *f, const pe_private_data *pd) {
  const pe_optional_header &o = pd->optional;
  fprintf(f, "\nCharacteristics 0x%x\n", pd->file_flags);
  for (const named_bit &entry : characteristic_names)
    if (pd->file_flags & entry.bit) fprintf(f, "\t%s\n", entry.name);

  time_t stamp = static_cast<time_t>(pd->time_stamp);
  const char *when = std::ctime(&stamp);
  // The text from ctime ends in a newline of its own, so the format has none and the fallback
  // supplies one. ctime returns null for a time it can't represent.
  fprintf(f, "\nTime/Date\t\t%s", when != nullptr ? when : "\n");

  fprintf(f, "Magic\t\t\t%04x", o.Magic);
  // An unknown value gets no name, just the number already printed.
  switch (o.Magic) {
    case 0x10b: fprintf(f, "\t(%s)", "PE32"); break;
    case 0x20b: fprintf(f, "\t(%s)", "PE32+"); break;
    case 0x107: fprintf(f, "\t(%s)", "ROM"); break;
    default: break;
  }
  fprintf(f, "\nMajorLinkerVersion\t%d\n", o.MajorLinkerVersion);
  fprintf(f, "MinorLinkerVersion\t%d\n", o.MinorLinkerVersion);
  fprintf(f, "SizeOfCode\t\t%08lx\n", static_cast<unsigned long>(o.SizeOfCode));
  fprintf(f, "SizeOfInitializedData\t%08lx\n", static_cast<unsigned long>(o.SizeOfInitializedData));
  fprintf(f, "SizeOfUninitializedData\t%08lx\n",
          static_cast<unsigned long>(o.SizeOfUninitializedData));
  fprintf(f, "AddressOfEntryPoint\t");
  print_address(z, f, o.AddressOfEntryPoint);
  fprintf(f, "\nBaseOfCode\t\t");
  print_address(z, f, o.BaseOfCode);
  fprintf(f, "\nBaseOfData\t\t");
  print_address(z, f, o.BaseOfData);
  fprintf(f, "\nImageBase\t\t");
  print_address(z, f, o.ImageBase);
  fprintf(f, "\nSectionAlignment\t");
  print_address(z, f, o.SectionAlignment);
  fprintf(f, "\nFileAlignment\t\t");
  print_address(z, f, o.FileAlignment);
  fprintf(f, "\nMajorOSystemVersion\t%d\n", o.MajorOperatingSystemVersion);
  fprintf(f, "MinorOSystemVersion\t%d\n", o.MinorOperatingSystemVersion);
  fprintf(f, "MajorImageVersion\t%d\n", o.MajorImageVersion);
  fprintf(f, "MinorImageVersion\t%d\n", o.MinorImageVersion);
  fprintf(f, "MajorSubsystemVersion\t%d\n", o.MajorSubsystemVersion);
  fprintf(f, "MinorSubsystemVersion\t%d\n", o.MinorSubsystemVersion);
  fprintf(f, "Win32Version\t\t%08lx\n", static_cast<unsigned long>(o.Win32Version));
  fprintf(f, "SizeOfImage\t\t%08lx\n", static_cast<unsigned long>(o.SizeOfImage));
  fprintf(f, "SizeOfHeaders\t\t%08lx\n", static_cast<unsigned long>(o.SizeOfHeaders));
  fprintf(f, "CheckSum\t\t%08lx\n", static_cast<unsigned long>(o.CheckSum));
  fprintf(f, "Subsystem\t\t%08x", o.Subsystem);
  // The range test comes first because the value is from the file and indexes a table of 15.
  if (o.Subsystem < 15 && subsystem_names[o.Subsystem] != nullptr)
    fprintf(f, "\t(%s)", subsystem_names[o.Subsystem]);
  fprintf(f, "\nDllCharacteristics\t%08x\n", o.DllCharacteristics);
  fprintf(f, "SizeOfStackReserve\t");
  print_address(z, f, o.SizeOfStackReserve);
  fprintf(f, "\nSizeOfStackCommit\t");
  print_address(z, f, o.SizeOfStackCommit);
  fprintf(f, "\nSizeOfHeapReserve\t");
  print_address(z, f, o.SizeOfHeapReserve);
  fprintf(f, "\nSizeOfHeapCommit\t");
  print_address(z, f, o.SizeOfHeapCommit);
  fprintf(f, "\nLoaderFlags\t\t%08lx\n", static_cast<unsigned long>(o.LoaderFlags));
  fprintf(f, "NumberOfRvaAndSizes\t%08lx\n", static_cast<unsigned long>(o.NumberOfRvaAndSizes));

  fprintf(f, "\nThe Data Directory\n");
  // Goes through the whole array whatever NumberOfRvaAndSizes says, so unused entries show up too.
  for (int i = 0; i < PE_DATA_DIRECTORY_COUNT; ++i) {
    fprintf(f, "Entry %1x ", i);
    print_address(z, f, o.DataDirectory[i].virtual_address);
    fprintf(f, " %08lx ", static_cast<unsigned long>(o.DataDirectory[i].size));
    fprintf(f, "%s\n", directory_names[i]);
  }
}

// The member names of one DLL's hint table, with the bound addresses from
// the first-thunk table beside them when the entry is bound.
void print_import_members(zob *z, FILE *f, const bytes_view &data, uint64_t adj,
                          uint32_t hint_table, uint32_t time_stamp, uint32_t first_thunk) {
  // The tables hold addresses relative to the image base, and adj is the section's own such
  // address, so subtracting it gives an offset into data. The two tables run in parallel: entry j
  // of one belongs to entry j of the other.
  const pe_private_data *pd = pe_data_of(z);
  uint64_t image_base = pd->optional.ImageBase;
  fprintf(f, "\tvma:  Hint/Ord Member-Name Bound-To\n");

  bytes_view thunks = data;
  // If the table lies below this section, the subtraction wraps to a huge value, so the single
  // comparison with data.size catches both sides.
  uint64_t thunk_start = static_cast<uint64_t>(first_thunk) - adj;
  // Declared at function level because thunks may point into it until the loop has ended.
  loaded_section other;
  if (first_thunk != hint_table && thunk_start >= data.size) {
    zob_section *section = section_containing(z, first_thunk + image_base);
    if (section == nullptr) {
      fprintf(f, "\nThere is a first thunk, but the section containing it could not be found\n");
      return;
    }
    if (!other.load(z, section)) return;
    thunks = other.view;
    // The offset is now relative to the other section, so the image base is added and that
    // section's address taken off.
    thunk_start = first_thunk + image_base - section->vma;
  }

  uint64_t hint_start = static_cast<uint64_t>(hint_table) - adj;
  // A zero time stamp means that the DLL wasn't bound, and the address table then has nothing to
  // show beside the names.
  bool bound = first_thunk != 0 && time_stamp != 0 && first_thunk != hint_table;
  for (uint64_t j = 0; data.has(hint_start + j, 4); j += 4) {
    uint32_t member = data.u32(hint_start + j);
    // A zero entry closes the table; without one the walk stops at the end of the section data.
    if (member == 0) break;
    if (member & 0x80000000u) {
      fprintf(f, "\t%04lx\t %4lu  <none>", static_cast<unsigned long>(member),
              static_cast<unsigned long>(member & 0x7fffffffu));
    } else {
      // The entry points to a two-byte hint with the name right after it, the layout the .idata$6
      // section has in an import member.
      uint64_t at = member - adj;
      if (data.has(at, 2))
        fprintf(f, "\t%04lx\t %4d  %.*s", static_cast<unsigned long>(member), data.u16(at),
                data.text_length(at + 2), data.text(at + 2));
      else
        fprintf(f, "\t%04lx\t <corrupt>", static_cast<unsigned long>(member));
    }
    // The range is checked apart from the hint table's, since the two may lie in different
    // sections.
    if (bound && thunks.has(thunk_start + j, 4))
      fprintf(f, "\t%04lx", static_cast<unsigned long>(thunks.u32(thunk_start + j)));
    fprintf(f, "\n");
  }
}

void print_imports(zob *z, FILE *f) {
  const pe_private_data *pd = pe_data_of(z);
  const pe_data_directory &dir = pd->optional.DataDirectory[1];
  uint64_t image_base = pd->optional.ImageBase;
  zob_section *section;
  uint64_t address, start;
  // The directory entry decides where the table is. The .idata section is tried just when the
  // entry is wholly zero, and is then read from its start.
  if (dir.virtual_address != 0 || dir.size != 0) {
    address = dir.virtual_address + image_base;
    section = section_containing(z, address);
    if (section == nullptr) {
      fprintf(f, "\nThere is an import table, but the section containing it could not be found\n");
      return;
    }
    start = address - section->vma;
  } else {
    section = named_section_with_size(z, ".idata");
    if (section == nullptr) return;
    address = section->vma;
    start = 0;
  }
  fprintf(f, "\nThere is an import table in %s at 0x%lx\n", section->name,
          static_cast<unsigned long>(address));
  fprintf(f, "\nThe Import Tables (interpreted %s section contents)\n", section->name);
  fprintf(f,
          " vma:            Hint    Time      Forward  DLL       First\n"
          "                 Table   Stamp     Chain    Name      Thunk\n");
  loaded_section contents;
  if (!contents.load(z, section)) return;
  const bytes_view &data = contents.view;
  // With the image base at 0x400000 and the section at 0x403000, adj is 0x3000, so a table address
  // of 0x3040 is found at offset 0x40.
  uint64_t adj = section->vma - image_base;

  // Steps through 20-byte entries, one per DLL, and stops when a whole one no longer fits in the
  // data.
  for (uint64_t i = start; data.has(i, IMPORT_ENTRY_SIZE); i += IMPORT_ENTRY_SIZE) {
    uint32_t hint_table = data.u32(i), time_stamp = data.u32(i + 4), forward = data.u32(i + 8),
             dll_name = data.u32(i + 12), first_thunk = data.u32(i + 16);
    fprintf(f, " %08lx\t", static_cast<unsigned long>(i + adj));
    fprintf(f, "%08lx %08lx %08lx %08lx %08lx\n", static_cast<unsigned long>(hint_table),
            static_cast<unsigned long>(time_stamp), static_cast<unsigned long>(forward),
            static_cast<unsigned long>(dll_name), static_cast<unsigned long>(first_thunk));
    // The closing entry is printed before it is recognised, so the listing ends in a row of zeros
    // for a well-formed table.
    if (hint_table == 0 && first_thunk == 0) break;
    uint64_t name_at = dll_name - adj;
    // A name outside the section ends the whole walk, not just this entry. An address below the
    // section wraps and is caught as well.
    if (name_at >= section->size) break;
    fprintf(f, "\n\tDLL Name: %.*s\n", data.text_length(name_at), data.text(name_at));
    // Without a hint table there is no list of names to go through, and the entry shows just its
    // DLL.
    if (hint_table != 0) print_import_members(z, f, data, adj, hint_table, time_stamp, first_thunk);
    fprintf(f, "\n");
  }
}

void print_exports(zob *z, FILE *f) {
  const pe_private_data *pd = pe_data_of(z);
  const pe_data_directory &dir = pd->optional.DataDirectory[0];
  uint64_t image_base = pd->optional.ImageBase;
  zob_section *section;
  uint64_t address, start, size;
  if (dir.virtual_address != 0 || dir.size != 0) {
    address = dir.virtual_address + image_base;
    section = section_containing(z, address);
    if (section == nullptr) {
      fprintf(f, "\nThere is an export table, but the section containing it could not be found\n");
      return;
    }
    start = address - section->vma;
    // start is less than the section size, as section_containing guarantees, so the subtraction
    // can't wrap.
    if (section->size - start < dir.size) {
      fprintf(f, "\nThere is an export table in %s, but it does not fit into that section\n",
              section->name);
      return;
    }
    size = dir.size;
  } else {
    section = named_section_with_size(z, ".edata");
    if (section == nullptr) return;
    address = section->vma;
    start = 0;
    size = section->size;
  }
  fprintf(f, "\nThere is an export table in %s at 0x%lx\n", section->name,
          static_cast<unsigned long>(address));
  loaded_section contents;
  if (!contents.load(z, section) || !contents.view.has(start, size)) return;
  // Narrows the view to the export data, so range checks stop at its end even where the section
  // goes on.
  bytes_view data{contents.data + start, size};
  // Includes start, since offsets now count from the directory and not from the section. For a
  // section at 0x5000 past the image base and start 0x100, adj is 0x5100.
  uint64_t adj = section->vma - image_base + start;

  uint32_t flags = data.u32(0), stamp = data.u32(4), name = data.u32(12), base = data.u32(16),
           functions = data.u32(20), names = data.u32(24), address_table = data.u32(28),
           name_table = data.u32(32), ordinal_table = data.u32(36);
  uint16_t major = data.u16(8), minor = data.u16(10);
  // A directory cut short may still yield some fields, but its counts are dropped so that neither
  // table below is walked.
  if (!data.has(0, EXPORT_DIRECTORY_SIZE)) functions = names = 0;

  fprintf(f, "\nThe Export Tables (interpreted %s section contents)\n\n", section->name);
  fprintf(f, "Export Flags \t\t\t%lx\n", static_cast<unsigned long>(flags));
  fprintf(f, "Time/Date stamp \t\t%lx\n", static_cast<unsigned long>(stamp));
  fprintf(f, "Major/Minor \t\t\t%d/%d\n", major, minor);
  fprintf(f, "Name \t\t\t\t");
  print_address(z, f, name);
  fprintf(f, " %.*s\n", data.text_length(name - adj), data.text(name - adj));
  fprintf(f, "Ordinal Base \t\t\t%ld\n", static_cast<long>(base));
  fprintf(f, "Number in:\n");
  fprintf(f, "\tExport Address Table \t\t%08lx\n", static_cast<unsigned long>(functions));
  fprintf(f, "\t[Name Pointer/Ordinal] Table\t%08lx\n", static_cast<unsigned long>(names));
  fprintf(f, "Table Addresses\n");
  fprintf(f, "\tExport Address Table \t\t");
  print_address(z, f, address_table);
  fprintf(f, "\n\tName Pointer Table \t\t");
  print_address(z, f, name_table);
  fprintf(f, "\n\tOrdinal Table \t\t\t");
  print_address(z, f, ordinal_table);
  fprintf(f, "\n\nExport Address Table -- Ordinal Base %ld\n", static_cast<long>(base));

  // Counts from the file stop where their tables leave the data.
  uint64_t functions_at = address_table - adj;
  // The index plus the ordinal base is the number importers use: index 2 with base 1 is ordinal 3.
  for (uint64_t i = 0; i < functions && data.has(functions_at + 4 * i, 4); ++i) {
    uint32_t rva = data.u32(functions_at + 4 * i);
    // Zero marks an ordinal that isn't in use. It is skipped, so the printed indexes can have
    // gaps.
    if (rva == 0) continue;
    uint64_t at = rva - adj;
    // An address outside the export data is the exported item itself. One inside it leads to text
    // that names the forwarding target, which is printed in its place.
    if (at > data.size)
      fprintf(f, "\t[%4ld] +base[%4ld] %04lx %s\n", static_cast<long>(i),
              static_cast<long>(base + i), static_cast<unsigned long>(rva), "Export RVA");
    else
      fprintf(f, "\t[%4ld] +base[%4ld] %04lx %s -- %.*s\n", static_cast<long>(i),
              static_cast<long>(base + i), static_cast<unsigned long>(rva), "Forwarder RVA",
              data.text_length(at), data.text(at));
  }

  fprintf(f, "\n[Ordinal/Name Pointer] Table\n");
  // Two parallel tables, with 2-byte ordinals and 4-byte name addresses; a row needs both in
  // range. The ordinal shown is the index in the address table, without the base.
  uint64_t ordinals_at = ordinal_table - adj, names_at = name_table - adj;
  for (uint64_t i = 0;
       i < names && data.has(ordinals_at + 2 * i, 2) && data.has(names_at + 4 * i, 4); ++i) {
    uint64_t text_at = data.u32(names_at + 4 * i) - adj;
    fprintf(f, "\t[%4ld] %.*s\n", static_cast<long>(data.u16(ordinals_at + 2 * i)),
            data.text_length(text_at), data.text(text_at));
  }
}

void print_pdata(zob *z, FILE *f) {
  zob_section *section = zob_section_by_name(z, ".pdata");
  coff_section_data *sd = section != nullptr ? coff_section_data_of(section) : nullptr;
  if (sd == nullptr || sd->pe == nullptr) return;
  // The loop is held to this size and also to the bytes loaded, as the two can differ.
  uint64_t size = sd->pe->virtual_size;
  // A partial entry draws a warning and is left out. At size 50 the remainder is 10, and the
  // entries at 0 and 20 are printed.
  if (size % PDATA_ENTRY_SIZE != 0)
    fprintf(f, "Warning, .pdata section size (%ld) is not a multiple of %d\n",
            static_cast<long>(size), static_cast<int>(PDATA_ENTRY_SIZE));
  fprintf(f, "\nThe Function Table (interpreted .pdata section contents)\n");
  fprintf(f,
          " vma:\t\tBegin    End      EH       EH       PrologEnd  Exception\n"
          "     \t\tAddress  Address  Handler  Data     Address    Mask\n");
  if (section->size == 0) return;
  loaded_section contents;
  if (!contents.load(z, section)) return;
  const bytes_view &data = contents.view;
  for (uint64_t i = 0; i + PDATA_ENTRY_SIZE <= size && data.has(i, PDATA_ENTRY_SIZE);
       i += PDATA_ENTRY_SIZE) {
    uint32_t begin = data.u32(i), end = data.u32(i + 4), handler = data.u32(i + 8),
             handler_data = data.u32(i + 12), prolog = data.u32(i + 16);
    // A row of zeros is taken as padding after the last function.
    if (begin == 0 && end == 0 && handler == 0 && handler_data == 0 && prolog == 0) break;
    fputc(' ', f);
    print_address(z, f, section->vma + i);
    fputc('\t', f);
    print_address(z, f, begin);
    fputc(' ', f);
    print_address(z, f, end);
    fputc(' ', f);
    // The low two bits are flags and not part of the address, so they are cleared here and shown
    // in the last column.
    print_address(z, f, handler & ~3u);
    fputc(' ', f);
    print_address(z, f, handler_data);
    fputc(' ', f);
    print_address(z, f, prolog & ~3u);
    // Bit 0 of the handler becomes bit 2, above the two low bits of the prolog end. A handler of
    // 0x401001 with a prolog end of 0x402002 prints 6.
    fprintf(f, "   %x", ((handler & 1) << 2) | (prolog & 3));
    fputc('\n', f);
  }
}

void print_base_relocations(zob *z, FILE *f) {
  zob_section *section = named_section_with_size(z, ".reloc");
  if (section == nullptr) return;
  fprintf(f, "\n\nPE File Base Relocations (interpreted .reloc section contents)\n");
  loaded_section contents;
  if (!contents.load(z, section)) return;
  const bytes_view &data = contents.view;
  // The table is a run of blocks: 8 bytes with the page address and the block size, then 2-byte
  // entries.
  for (uint64_t p = 0; data.has(p, 8);) {
    uint32_t page = data.u32(p), block = data.u32(p + 4);
    // A block too short for its own header ends the walk as 0 does.
    if (block < 8) break;
    // The block size counts its own header, so a block of 12 has (12 - 8) / 2 = 2 entries.
    uint64_t fixups = (block - 8) / 2;
    fprintf(f, "\nVirtual Address: %08lx Chunk size %ld (0x%lx) Number of fixups %ld\n",
            static_cast<unsigned long>(page), static_cast<long>(block),
            static_cast<unsigned long>(block), static_cast<long>(fixups));
    // The count comes from the file, so the data's end limits it too.
    for (uint64_t j = 0; j < fixups && data.has(p + 8 + 2 * j, 2); ++j) {
      uint16_t entry = data.u16(p + 8 + 2 * j);
      // The top four bits are the type and the low twelve the offset in the page. With page
      // 0x1000, entry 0x3010 is HIGHLOW at 0x1010.
      unsigned type = entry >> 12;
      unsigned offset = entry & 0xfff;
      fprintf(f, "\treloc %4d offset %4x [%4lx] %s", static_cast<int>(j), offset,
              static_cast<unsigned long>(page + offset), base_reloc_names[type < 12 ? type : 12]);
      // HIGHADJ uses two slots, the second being a value and not a relocation. Stepping j here
      // keeps it from being printed as one, so the numbering skips it.
      if (type == 4 && j + 1 < fixups && data.has(p + 8 + 2 * (j + 1), 2)) {
        ++j;
        fprintf(f, " (%4x)", data.u16(p + 8 + 2 * j));
      }
      fprintf(f, "\n");
    }
    // Goes by the stated size, even if the entries were cut short. It is at least 8 here, so the
    // walk advances, and a step past the end fails the loop's test.
    p += block;
  }
}

}  // namespace

bool pe_print_private_data(zob *z, FILE *stream) {
  const pe_private_data *pd = pe_data_of(z);
  // Returns true with nothing printed when there is no PE data. The functions called below use
  // that data without a test of their own, so this check has to come first.
  if (pd == nullptr) return true;
  print_header_fields(z, stream, pd);
  print_imports(z, stream);
  print_exports(z, stream);
  // The five-word function table is printed just for targets whose backend has no printer for that
  // section.
  if (coff_backend(z)->print_pdata_table == nullptr) print_pdata(z, stream);
  print_base_relocations(z, stream);
  return true;
}

bool pe_print_private_header(zob *z, FILE *stream) { return pe_print_private_data(z, stream); }
