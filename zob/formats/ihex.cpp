// Intel hex: the "ihex" vector.  Reading makes a loaded section of every run
// of contiguous data records, under the extended segment and linear address
// records, and takes the start address from the start records.  Writing
// emits data records of at most 16 bytes with the extended address records
// they need, the start record and the end record.  The format has no symbols.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "utility/char_class.h"
#include "zob/formats/hex_records.h"
#include "zob/formats/simple_target.h"

namespace {

// Converts between Intel hex text and sections. Recognition checks the first record's head, then
// scans the records, turning runs of data into sections that remember only their address, size and
// file position; the bytes are decoded from that position when contents are first asked for. For
// output, stored contents are gathered in an address-ordered chunk list held in the private data,
// and nothing is written until the final write step walks that list. Reader and writer keep the
// same two address bases, and the address of a data record is their sum plus its 16-bit offset.
struct ihex_data {
  zob_chunk_list chunks;
};

ihex_data *data_of(zob *z) { return static_cast<ihex_data *>(z->format_data); }

// Serves both a new output file and the recogniser. The zeroed memory is already a valid empty
// chunk list.
bool ihex_make_private_data(zob *z) {
  auto *data = static_cast<ihex_data *>(zob_alloc_zeroed(z, sizeof(ihex_data)));
  if (data == nullptr) return false;
  z->format_data = data;
  return true;
}

// ---------------------------------------------------------------------------
// Reading

bool bad_char(zob *z, unsigned line, int c) {
  _zob_error_handler("%B:%d: unexpected character `%s' in Intel Hex file", z, line,
                     _zob_show_char(c).text);
  zob_set_error(zob_err_bad_value);
  return false;
}

// The message is used as the format string, so it must take the file and then the line number.
bool bad_record(zob *z, const char *message, unsigned line) {
  _zob_error_handler(message, z, line);
  zob_set_error(zob_err_bad_value);
  return false;
}

// A record after its ":": count, address, type and the data bytes.
struct ihex_record {
  uint32_t count;
  uint32_t address;
  uint32_t type;
  // The count is a single byte, so 255 is the most a record can hold and read_record needs no
  // bounds check.
  uint8_t data[255];
  uint8_t checksum;
};

// Reads `pairs` hex byte pairs; the first character that is not a hex digit
// is reported.
bool read_hex_bytes(zob *z, zob_text_reader *reader, unsigned line, uint8_t *out, uint32_t pairs) {
  for (uint32_t i = 0; i < 2 * pairs; i++) {
    int c = _zob_text_reader_get(reader);
    if (c < 0) {
      _zob_text_reader_ended_early(reader);
      return false;
    }
    if (!is_xdigit(static_cast<unsigned char>(c))) return bad_char(z, line, c);
    int value = hex_digit_value(static_cast<unsigned char>(c));
    // The high digit comes first and overwrites the byte, so `out` needs no clearing: "3F" gives
    // 0x30, then 0x3F.
    out[i / 2] = static_cast<uint8_t>(i % 2 == 0 ? value << 4 : out[i / 2] | value);
  }
  return true;
}

bool read_record(zob *z, zob_text_reader *reader, unsigned line, ihex_record *record) {
  uint8_t head[4];
  if (!read_hex_bytes(z, reader, line, head, 4)) return false;
  record->count = head[0];
  record->address = static_cast<uint32_t>(head[1]) << 8 | head[2];
  record->type = head[3];
  if (!read_hex_bytes(z, reader, line, record->data, record->count)) return false;
  if (!read_hex_bytes(z, reader, line, &record->checksum, 1)) return false;

  uint32_t sum = record->count + head[1] + head[2] + record->type;
  for (uint32_t i = 0; i < record->count; i++) sum += record->data[i];
  // The checksum brings the sum of all record bytes to 0 modulo 256. Count 2, address 0x0010, type
  // 0 and data 0x12 0x34 add up to 0x58, so 0xA8 is expected. The outer mask turns 0x100 into 0
  // when the low byte of the sum is 0.
  uint32_t expected = (0x100 - (sum & 0xff)) & 0xff;
  if (expected != record->checksum) {
    _zob_error_handler("%B:%u: bad checksum in Intel Hex file (expected %u, found %u)", z, line,
                       expected, static_cast<unsigned>(record->checksum));
    zob_set_error(zob_err_bad_value);
    return false;
  }
  return true;
}

uint32_t be16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

bool ihex_scan(zob *z) {
  zob_text_reader reader;
  if (!_zob_text_reader_start(&reader, z, 0)) return false;
  z->start_address = 0;
  uint64_t segment_base = 0, linear_base = 0;
  // The section that the next data record may extend, or null when a new one must be started.
  zob_section *open = nullptr;
  unsigned line = 1;
  for (;;) {
    int c = _zob_text_reader_get(&reader);
    // The end of the file is accepted without an end record; only a failed read makes the scan
    // fail here.
    if (c < 0) return !reader.failed;
    if (c == '\r') continue;
    if (c == '\n') {
      line++;
      continue;
    }
    if (c != ':') return bad_char(z, line, c);

    // The ":" is already consumed, so one is taken off: reread_section expects to start on it.
    int64_t position = _zob_text_reader_tell(&reader) - 1;
    ihex_record record;
    if (!read_record(z, &reader, line, &record)) return false;
    switch (record.type) {
      case 0: {
        uint64_t address = linear_base + segment_base + record.address;
        // A 16-byte record at 0x100 is extended by one at 0x110, while one at 0x120 starts a new
        // section. An empty record never starts a section.
        if (open != nullptr && open->vma + open->size == address) {
          open->size += record.count;
        } else if (record.count > 0) {
          open = _zob_hex_new_section(z, address, record.count, position);
          if (open == nullptr) return false;
        }
        break;
      }
      case 1:
        // The address of the end record counts only if no start address has been set yet. Whatever
        // follows this record is not read.
        if (z->start_address == 0) z->start_address = record.address;
        return true;
      case 2:
        if (record.count != 2)
          return bad_record(z, "%B:%u: bad extended address record length in Intel Hex file",
                            line);
        // The value is in units of 16 bytes: 0x1000 gives a base of 0x10000.
        segment_base = static_cast<uint64_t>(be16(record.data)) << 4;
        // Closes the section even if the next data would be contiguous, because reread_section
        // accepts nothing but data records within a section. The other non-data records below do
        // the same.
        open = nullptr;
        break;
      case 3:
        if (record.count != 4)
          return bad_record(z, "%B:%u: bad extended start address length in Intel Hex file", line);
        // Segment times 16 plus offset: 0x1000 and 0x0200 give 0x10200.
        z->start_address += (static_cast<uint64_t>(be16(record.data)) << 4) + be16(record.data + 2);
        open = nullptr;
        break;
      case 4:
        if (record.count != 2)
          return bad_record(
              z, "%B:%u: bad extended linear address record length in Intel Hex file", line);
        // Supplies the upper 16 bits of the address: 0x0800 gives 0x08000000.
        linear_base = static_cast<uint64_t>(be16(record.data)) << 16;
        open = nullptr;
        break;
      case 5:
        if (record.count != 2 && record.count != 4)
          return bad_record(z, "%B:%u: bad extended linear start address length in Intel Hex file",
                            line);
        // Four bytes replace the start address as a whole; two bytes are its upper half and are
        // added to what is there.
        if (record.count == 4)
          z->start_address = static_cast<uint64_t>(be16(record.data)) << 16 | be16(record.data + 2);
        else
          z->start_address += static_cast<uint64_t>(be16(record.data)) << 16;
        open = nullptr;
        break;
      default:
        _zob_error_handler("%B:%u: unrecognized ihex type %u in Intel Hex file", z, line,
                           record.type);
        zob_set_error(zob_err_bad_value);
        return false;
    }
  }
}

// A cheap look at nine characters rejects most other files before the full scan, which then has to
// succeed from start to end.
const zob_target *ihex_recognise(zob *z) {
  uint8_t head[9];
  if (zob_seek(z, 0, SEEK_SET) != 0) return nullptr;
  int64_t n = zob_read(head, 9, z);
  if (n != 9) {
    // A short file is the wrong format, but a failed read keeps its own error.
    if (n >= 0) zob_set_error(zob_err_wrong_format);
    return nullptr;
  }
  bool ok = head[0] == ':';
  for (int i = 1; i < 9; i++) ok = ok && is_xdigit(head[i]);
  // The type digits follow the colon, two count digits and four address digits, hence offset 7.
  // They are known to be hex digits here, so the value cannot be -1.
  if (!ok || _zob_hex_byte(head + 7) > 5) {
    zob_set_error(zob_err_wrong_format);
    return nullptr;
  }

  // Kept so that a failed scan can be undone: the scan resets the start address and adds sections
  // as it goes.
  void *previous = z->format_data;
  uint64_t start_address = z->start_address;
  if (!ihex_make_private_data(z)) return nullptr;
  void *made = z->format_data;
  if (!ihex_scan(z)) {
    _zob_section_list_clear(z);
    zob_release(z, made);
    z->format_data = previous;
    z->start_address = start_address;
    return nullptr;
  }
  return z->target;
}

// Reads the section's data records again into `contents`.
bool reread_section(zob *z, zob_section *section, uint8_t *contents) {
  zob_text_reader reader;
  if (!_zob_text_reader_start(&reader, z, section->file_position)) return false;
  uint64_t got = 0;
  // Follows the same records as the scan did from this position, until the size added up there is
  // reached.
  while (got < section->size) {
    int c = _zob_text_reader_get(&reader);
    if (c < 0) {
      if (reader.failed) return false;
      _zob_error_handler("%B: bad section length in ihex_read_section", z);
      zob_set_error(zob_err_bad_value);
      return false;
    }
    if (c == '\r' || c == '\n') continue;
    if (c != ':') _zob_assert_fail("zob/ihex", 567);

    // Two digits of count, four of address and two of type; the colon is already consumed.
    uint8_t head[8];
    if (!_zob_text_reader_read(&reader, head, 8)) return false;
    int count = _zob_hex_byte(head);
    if (count < 0 || _zob_hex_byte(head + 6) != 0) {
      _zob_error_handler("%B: internal error in ihex_read_section", z);
      zob_set_error(zob_err_bad_value);
      return false;
    }
    // Room for the largest record: two digits for each of 255 bytes, and two for the checksum,
    // which is read past but not compared again.
    uint8_t text[2 * 255 + 2];
    if (!_zob_text_reader_read(&reader, text, 2 * static_cast<uint32_t>(count) + 2)) return false;
    // The second condition keeps a record from writing past the end of `contents`, which holds
    // exactly the section's size.
    for (int i = 0; i < count && got < section->size; i++) {
      int byte = _zob_hex_byte(text + 2 * i);
      if (byte < 0) {
        _zob_error_handler("%B: internal error in ihex_read_section", z);
        zob_set_error(zob_err_bad_value);
        return false;
      }
      contents[got++] = static_cast<uint8_t>(byte);
    }
  }
  return true;
}

bool ihex_read_section(zob *z, zob_section *section, void *buffer, int64_t offset, uint64_t count) {
  return _zob_hex_read_section(z, section, buffer, offset, count, reread_section);
}

bool ihex_set_arch_mach(zob *z, int arch, uint64_t mach) {
  if (zob_default_set_arch_mach(z, arch, mach)) return true;
  // An unknown architecture is accepted even when the default refuses it, since the records have
  // no place for one.
  return arch == zob_arch_unknown_number;
}

int ihex_headers_size(zob *, zob_link_job *) { return 0; }

// ---------------------------------------------------------------------------
// Writing

bool ihex_store_section_contents(zob *z, zob_section *section, const void *bytes, int64_t offset,
                                 uint64_t count) {
  ihex_data *data = data_of(z);
  if (data == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // Sections that are not both allocated and loaded are left out without an error.
  if (count == 0 || (section->flags & (SEC_ALLOC | SEC_LOAD)) != (SEC_ALLOC | SEC_LOAD)) return true;
  // Records carry load addresses, so lma is used and not vma. The chunk list copies the bytes, so
  // the caller may reuse its buffer.
  return _zob_chunk_list_add(z, &data->chunks, section->lma + static_cast<uint64_t>(offset), bytes,
                             count);
}

bool write_record(zob *z, uint32_t type, uint32_t address, const uint8_t *data, uint32_t count) {
  // The 13 are the colon, eight digits of count, address and type, two of checksum, and the line
  // ending. The count must not exceed 255.
  char line[13 + 2 * 255];
  char *p = line;
  *p++ = ':';
  // Adds up the same bytes as read_record. Only the low 16 bits of the address are summed and
  // printed, so callers pass an offset from the current base.
  uint32_t sum = count + (address >> 8 & 0xff) + (address & 0xff) + type;
  _zob_put_hex(p, count, 2);
  _zob_put_hex(p + 2, address, 4);
  _zob_put_hex(p + 6, type, 2);
  p += 8;
  for (uint32_t i = 0; i < count; i++) {
    sum += data[i];
    _zob_put_hex(p, data[i], 2);
    p += 2;
  }
  _zob_put_hex(p, (0x100 - (sum & 0xff)) & 0xff, 2);
  p += 2;
  *p++ = '\r';
  *p++ = '\n';
  int64_t length = p - line;
  return zob_write(line, length, z) == length;
}

bool ihex_write_contents(zob *z) {
  ihex_data *data = data_of(z);
  if (data == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // These follow what a reader holds after the records written so far, so each change goes along
  // with an address record.
  uint64_t segment_base = 0, linear_base = 0;
  for (const zob_data_chunk *chunk = data->chunks.head; chunk != nullptr; chunk = chunk->next) {
    uint64_t where = chunk->address;
    for (uint64_t done = 0; done < chunk->size;) {
      uint64_t piece = chunk->size - done < 16 ? chunk->size - done : 16;
      uint64_t base = segment_base + linear_base;
      // Chunks that overlap can start below the base the one before chose.
      if (where < base || where > base + 0xffff) {
        // Addresses in the first megabyte use a segment base, higher ones a linear base.
        if (where <= 0xfffff) {
          // A reader adds both bases, so the one no longer wanted is first set back to zero by a
          // record of its own.
          if (linear_base != 0) {
            const uint8_t zero[2] = {0, 0};
            if (!write_record(z, 4, 0, zero, 2)) return false;
            linear_base = 0;
          }
          // For 0x12345 the base is 0x10000, written as the bytes 10 00, which ihex_scan shifts
          // back to 0x10000.
          segment_base = where & 0xf0000;
          const uint8_t segment[2] = {static_cast<uint8_t>(segment_base >> 12), 0};
          if (!write_record(z, 2, 0, segment, 2)) return false;
        } else {
          if (segment_base != 0) {
            const uint8_t zero[2] = {0, 0};
            if (!write_record(z, 2, 0, zero, 2)) return false;
            segment_base = 0;
          }
          // The linear base holds only the upper half of a 32-bit address, so anything higher
          // cannot be expressed.
          if (where > 0xffffffff) {
            char shown[24];
            std::snprintf(shown, sizeof shown, "%016" PRIx64, where);
            _zob_error_handler("%s: address 0x%s out of range for Intel Hex file",
                               z->filename != nullptr ? z->filename : "", shown);
            zob_set_error(zob_err_bad_value);
            return false;
          }
          // For 0x08001234 the base is 0x08000000 and the record holds 08 00.
          linear_base = where & 0xffff0000;
          const uint8_t linear[2] = {static_cast<uint8_t>(linear_base >> 24),
                                     static_cast<uint8_t>(linear_base >> 16)};
          if (!write_record(z, 4, 0, linear, 2)) return false;
        }
      }
      // At most 0xffff after the check above. At offset 0xfff8 a 16-byte piece is cut to 8, and
      // the rest then falls outside the window and gets a new base.
      uint64_t record_offset = where - (linear_base + segment_base);
      // No record crosses a 64 KiB boundary.
      if (record_offset + piece > 0x10000) piece = 0x10000 - record_offset;
      if (!write_record(z, 0, static_cast<uint32_t>(record_offset), chunk->data + done,
                        static_cast<uint32_t>(piece)))
        return false;
      where += piece;
      done += piece;
    }
  }

  uint64_t start = z->start_address;
  // Zero stands for no start address, so no start record is written for it.
  if (start != 0) {
    if (start <= 0xfffff) {
      // 0x12345 is written as 10 00 23 45, segment 0x1000 and offset 0x2345, which ihex_scan adds
      // up to the same address.
      const uint8_t record[4] = {static_cast<uint8_t>((start & 0xf0000) >> 12), 0,
                                 static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)};
      if (!write_record(z, 3, 0, record, 4)) return false;
    } else {
      const uint8_t record[4] = {static_cast<uint8_t>(start >> 24), static_cast<uint8_t>(start >> 16),
                                 static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)};
      if (!write_record(z, 5, 0, record, 4)) return false;
    }
  }
  // The end record has no data, so the null pointer is never read.
  return write_record(z, 1, 0, nullptr, 0);
}

constexpr zob_target ihex_target() {
  zob_target t = _zob_simple_target("ihex", zob_flavour_ihex);
  t.object_flag_mask = 0;
  t.section_flag_mask = 0x103;
  t.recognize[zob_format_object] = ihex_recognise;
  // Gives a new output file its chunk list, without which storing and writing contents fail.
  t.make_empty[zob_format_object] = ihex_make_private_data;
  t.write_out[zob_format_object] = ihex_write_contents;
  // later: the archive slots of the archive code.
  t.get_section_contents = ihex_read_section;
  // Only gathers the bytes; the write_out slot above puts them in the file.
  t.set_section_contents = ihex_store_section_contents;
  t.set_arch_mach = ihex_set_arch_mach;
  t.headers_size = ihex_headers_size;
  // The format holds no symbols.
  t.symbol_table_size = _zob_stub_no_symbols;
  t.fill_symbol_table = _zob_stub_no_symbols;
  t.print_symbol = _zob_stub_void;
  t.symbol_info = _zob_stub_void;
  t.is_local_label_name = _zob_stub_fail_invalid;
  t.read_mini_symbols = _zob_stub_minus_one_invalid;
  t.mini_symbol_to_symbol = _zob_stub_null_invalid;
  return t;
}

}  // namespace

// Built at compile time, so it can be used during the start-up of other static objects.
constinit const zob_target zob_ihex_vec = ihex_target();
