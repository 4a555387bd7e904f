/*
 * Builds the input files of the display tool's tests in memory, as strings holding S-records,
 * Intel hex, archives, COFF objects and import members. For the text formats, callers make single
 * records with the data functions and pass them to a file function, which adds header and end
 * records. For COFF, the small record builders yield pieces that the caller puts into a
 * coff_object, and bytes() then lays them out and computes the file offsets. Checksums, counts and
 * offsets are derived here, so tests supply just addresses and data. No state is kept between
 * calls.
 */
#include "ostrel_inputs.h"

#include <cstdio>

namespace ostrel_inputs {

namespace {

// Only the low eight bits are used, so callers can pass whole sums and shifted addresses.
std::string hex_byte(unsigned value) {
  char text[3];
  snprintf(text, sizeof text, "%02X", value & 0xff);
  return text;
}

// Type letter, then count, address and data bytes with a ones'-complement sum.
std::string srec_record(char type, unsigned address_bytes, uint32_t address,
                        const std::vector<uint8_t> &bytes) {
  // The count covers the address, the data and the checksum byte, and has to fit in one byte. Four
  // bytes 00 to 03 at 0x100 give count 07 and sum 0x0e, so the record ends in F1.
  unsigned count = address_bytes + static_cast<unsigned>(bytes.size()) + 1;
  unsigned sum = count;
  std::string line = std::string("S") + type + hex_byte(count);
  for (unsigned i = address_bytes; i > 0; i--) {
    unsigned b = (address >> (8 * (i - 1))) & 0xff;
    sum += b;
    line += hex_byte(b);
  }
  for (uint8_t b : bytes) {
    sum += b;
    line += hex_byte(b);
  }
  return line + hex_byte(~sum) + "\n";
}

// Picks the narrowest width that holds the address: 0xffff takes two bytes, 0x10000 three and
// 0x1000000 four.
unsigned address_bytes_for(uint32_t address) {
  return address > 0xffffff ? 4 : address > 0xffff ? 3 : 2;
}

std::string ihex_record(unsigned type, uint16_t address, const std::vector<uint8_t> &bytes) {
  unsigned sum = static_cast<unsigned>(bytes.size()) + (address >> 8) + (address & 0xff) + type;
  std::string line = ":" + hex_byte(static_cast<unsigned>(bytes.size())) + hex_byte(address >> 8) +
                     hex_byte(address) + hex_byte(type);
  for (uint8_t b : bytes) {
    sum += b;
    line += hex_byte(b);
  }
  // The checksum makes all bytes of the record add up to 0 modulo 256. If the sum is already 0
  // this gives 0x100, which hex_byte() cuts to 00.
  return line + hex_byte(0x100 - (sum & 0xff)) + "\n";
}

}  // namespace

std::string srec_data(uint32_t address, const std::vector<uint8_t> &bytes) {
  unsigned width = address_bytes_for(address);
  // Widths 2, 3 and 4 give the data record types S1, S2 and S3.
  return srec_record(static_cast<char>('0' + width - 1), width, address, bytes);
}

std::string srec_file(const std::vector<std::string> &records, uint32_t start) {
  // This record is 17 characters long with its newline; file offsets expected by tests count on
  // that.
  std::string text = srec_record('0', 2, 0, {'H', 'D', 'R'});
  for (const std::string &r : records) text += r;
  unsigned width = address_bytes_for(start);
  // The end record's type runs the other way: widths 2, 3 and 4 give S9, S8 and S7.
  text += srec_record(static_cast<char>('0' + 11 - width), width, start, {});
  return text;
}

std::string symbolsrec_file(const std::vector<std::pair<std::string, uint32_t>> &symbols,
                            const std::vector<std::string> &records) {
  std::string text = "$$ test\n";
  // Each symbol becomes a line such as "  main $1000", between the two "$$" lines and ahead of the
  // S-records.
  for (const auto &[name, value] : symbols) {
    char digits[16];
    snprintf(digits, sizeof digits, "%x", value);
    text += "  " + name + " $" + digits + "\n";
  }
  text += "$$ \n";
  return text + srec_file(records);
}

std::string ihex_data(uint32_t address, const std::vector<uint8_t> &bytes) {
  std::string text;
  // The upper 16 bits go into a type 4 record, which stays in force for the records after it. Data
  // below 0x10000 must therefore come before any higher data in a file, and one run must not cross
  // a 64K boundary.
  if (address > 0xffff)
    text += ihex_record(4, 0, {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16)});
  return text + ihex_record(0, static_cast<uint16_t>(address), bytes);
}

std::string ihex_file(const std::vector<std::string> &records) {
  std::string text;
  for (const std::string &r : records) text += r;
  return text + ":00000001FF\n";
}

// Values wrap from 0xff to 0.
std::vector<uint8_t> counting_bytes(size_t count, uint8_t first) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; i++) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

std::string archive(const std::vector<member> &members) {
  std::string out = "!<arch>\n";
  for (const member &m : members) {
    // The fields add up to 60 characters, and the extra byte is for the terminator, which is not
    // copied. Names must fit in 16 characters, or the later fields move.
    char header[61];
    snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", m.name.c_str(), "0", "0",
             "0", "644", m.data.size());
    out.append(header, 60);
    out += m.data;
    // Member headers start at even offsets; the padding is not counted in the size field.
    if (m.data.size() % 2 != 0) out += '\n';
  }
  return out;
}

namespace {

void put_le(std::string &out, uint64_t value, int width) {
  for (int i = 0; i < width; i++) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A name that fills the whole width is stored without a terminating NUL.
std::string fixed(const std::string &text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, '\0');
  return field;
}

}  // namespace

std::string coff_object::bytes() const {
  // Section data starts after the 20-byte file header and the 40-byte section headers. With one
  // section of 16 content bytes and one relocation, the contents are at 60, the relocation at 76
  // and the symbol table at 86.
  uint32_t contents_at = 20 + 40 * static_cast<uint32_t>(sections.size());
  std::string headers, contents;
  for (const coff_section &s : sections) {
    uint64_t at = contents_at + contents.size();
    headers += fixed(s.name, 8);
    put_le(headers, s.virtual_size, 4);
    put_le(headers, 0, 4);
    put_le(headers, s.contents.size(), 4);
    put_le(headers, s.contents.empty() ? 0 : at, 4);
    put_le(headers, s.relocs.empty() ? 0 : at + s.contents.size(), 4);
    put_le(headers, s.lines.empty() ? 0 : at + s.contents.size() + s.relocs.size(), 4);
    // Counts come from the string lengths, so relocs must hold whole 10-byte records from
    // coff_reloc() and lines whole 6-byte ones from coff_line().
    put_le(headers, s.relocs.size() / 10, 2);
    put_le(headers, s.lines.size() / 6, 2);
    put_le(headers, s.characteristics, 4);
    contents += s.contents + s.relocs + s.lines;
  }
  std::string out;
  put_le(out, 0x14c, 2);
  put_le(out, sections.size(), 2);
  put_le(out, 0, 4);
  put_le(out, contents_at + contents.size(), 4);
  // The count includes auxiliary records, so each one must be its own 18-byte entry in symbols,
  // right after the symbol it belongs to.
  put_le(out, symbols.size(), 4);
  put_le(out, 0, 4);
  out += headers + contents;
  for (const std::string &symbol : symbols) out += symbol;
  // The length field counts its own four bytes, so the first string has offset 4.
  put_le(out, strings.size() + 4, 4);
  return out + strings;
}

std::string coff_symbol(const char *name, uint32_t value, int16_t section, uint16_t type,
                        uint8_t storage_class, uint8_t aux_count) {
  std::string out = fixed(name, 8);
  put_le(out, value, 4);
  put_le(out, static_cast<uint16_t>(section), 2);
  put_le(out, type, 2);
  put_le(out, storage_class, 1);
  put_le(out, aux_count, 1);
  return out;
}

std::string coff_file_aux(const char *name) { return fixed(name, 18); }

std::string coff_block_aux(uint16_t line) {
  std::string out(4, '\0');
  put_le(out, line, 2);
  return out + std::string(12, '\0');
}

std::string coff_reloc(uint32_t address, uint32_t symbol_index, uint16_t type) {
  std::string out;
  put_le(out, address, 4);
  put_le(out, symbol_index, 4);
  put_le(out, type, 2);
  return out;
}

// In COFF a line number of 0 marks the first field as a symbol index; otherwise it is an address.
std::string coff_line(uint32_t symbol_or_address, uint16_t line) {
  std::string out;
  put_le(out, symbol_or_address, 4);
  put_le(out, line, 2);
  return out;
}

// The zero fields are the relocation and line counts and the associated section number; three
// bytes of padding complete the 18.
std::string coff_section_aux(uint32_t length, uint32_t checksum, uint8_t selection) {
  std::string out;
  put_le(out, length, 4);
  put_le(out, 0, 4);
  put_le(out, checksum, 4);
  put_le(out, 0, 2);
  put_le(out, selection, 1);
  return out + std::string(3, '\0');
}

std::string import_member(unsigned import_type, unsigned name_type, const std::string &symbol,
                          const std::string &dll, uint16_t ordinal_or_hint) {
  std::string names = symbol + '\0' + dll + '\0';
  std::string out;
  put_le(out, 0, 2);
  put_le(out, 0xffff, 2);
  put_le(out, 0, 2);
  put_le(out, 0x14c, 2);
  put_le(out, 0, 4);
  put_le(out, names.size(), 4);
  put_le(out, ordinal_or_hint, 2);
  // The import type takes the low two bits and the name type the bits above: 1 and 2 give 9.
  put_le(out, import_type | name_type << 2, 2);
  return out + names;
}

}  // namespace ostrel_inputs
