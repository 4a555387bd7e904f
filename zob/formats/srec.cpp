// S-records: the "srec" and "symbolsrec" vectors.  Reading makes a loaded
// section of every run of contiguous data records and takes the start
// address from the termination record; the symbol list in front of a
// symbolsrec file becomes absolute symbols.  Writing keeps the stored bytes
// in address order and emits them in records of the narrowest address width
// that covers them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utility/char_class.h"
#include "zob/formats/hex_records.h"
#include "zob/formats/simple_target.h"

// Parses and emits S-record text through tables of callbacks, one for plain files and one for
// files led by a symbol list. A recogniser tests the first bytes, then the scan records sections
// as ranges and file positions without keeping their data, which a later read fetches by parsing
// the same records again. Both directions share the private data hung on the descriptor: the scan
// fills its symbol list, and stores fill its chunks and widen its address type. The final write
// depends on both chunks and type, so contents must be stored before it runs.
uint32_t srec_max_data_length = 16;
// Consulted as contents are stored, not when records are written, so setting it after the last
// store changes nothing.
bool srec_force_s3 = false;

namespace {

// A symbol of the list in front of the records.
struct srec_symbol_read {
  srec_symbol_read *next;
  const char *name;
  uint64_t value;
};

// Lives in format_data and serves both directions. Reading uses the symbol fields, writing uses
// the address type and the chunks.
struct srec_data {
  int address_type;  // 1, 2 or 3: S1, S2 or S3 data records
  zob_chunk_list chunks;
  // The head and tail are both null or both set. Appending at the tail keeps the symbols in file
  // order.
  srec_symbol_read *symbols_head;
  srec_symbol_read *symbols_tail;
  uint32_t symbols_read;
  zob_symbol *symbol_array;  // made on the first request
};

srec_data *data_of(zob *z) { return static_cast<srec_data *>(z->format_data); }

// Serves new output files as well as recognise_records. Zeroed memory gives empty lists, but the
// address type needs its own start value: 1 is the narrowest form, and stores only ever widen it.
bool srec_make_private_data(zob *z) {
  auto *data = static_cast<srec_data *>(zob_alloc_zeroed(z, sizeof(srec_data)));
  if (data == nullptr) return false;
  data->address_type = 1;
  z->format_data = data;
  return true;
}

// ---------------------------------------------------------------------------
// Reading

bool bad_char(zob *z, unsigned line, int c) {
  // Returning false lets a caller report the character and fail in one statement.
  _zob_error_handler("%B:%d: Unexpected character `%s' in S-record file\n", z, line,
                     _zob_show_char(c).text);
  zob_set_error(zob_err_bad_value);
  return false;
}

// One record after its "S": the type character and the bytes its count
// announces (address, data, checksum).
struct srec_record {
  // Kept as the character read, so '1' and not 1. It need not be a digit.
  int type;
  uint32_t count;
  uint8_t bytes[255];
};

// Reads the rest of a record whose "S" was just read.  A non-hex count or
// body character is reported with the line.
bool read_record(zob *z, zob_text_reader *reader, unsigned line, srec_record *record) {
  uint8_t head[3];
  // The type and the two count digits are read together, because the count decides how much text
  // follows.
  if (!_zob_text_reader_read(reader, head, 3)) return false;
  record->type = head[0];
  int count = _zob_hex_byte(head + 1);
  // One of the two digits is bad, and the first bad one is reported.
  if (count < 0) return bad_char(z, line, hex_digit_value(head[1]) == HEX_DIGIT_NONE ? head[1] : head[2]);
  record->count = static_cast<uint32_t>(count);
  // Two digits can announce at most 255 bytes, so 510 characters of text and the 255 bytes of the
  // record always suffice.
  uint8_t text[2 * 255];
  if (!_zob_text_reader_read(reader, text, 2 * record->count)) return false;
  for (uint32_t i = 0; i < record->count; i++) {
    int byte = _zob_hex_byte(text + 2 * i);
    if (byte < 0)
      return bad_char(z, line,
                      hex_digit_value(text[2 * i]) == HEX_DIGIT_NONE ? text[2 * i] : text[2 * i + 1]);
    record->bytes[i] = static_cast<uint8_t>(byte);
  }
  return true;
}

// Address bytes of a data (S1-S3) or termination (S7-S9) record, else 0.
uint32_t address_bytes_of(int type) {
  // S1, S2 and S3 give 2, 3 and 4 bytes. The termination types run the other way: S7 gives 4, S8
  // gives 3 and S9 gives 2.
  if (type >= '1' && type <= '3') return static_cast<uint32_t>(type - '0' + 1);
  if (type >= '7' && type <= '9') return static_cast<uint32_t>(11 - (type - '0'));
  return 0;
}

// The address comes first in the record, high byte first: bytes 12 34 give 0x1234. The caller must
// have run check_record, or bytes the record never filled could be used.
uint64_t record_address(const srec_record *record, uint32_t address_bytes) {
  uint64_t address = 0;
  for (uint32_t i = 0; i < address_bytes; i++) address = address << 8 | record->bytes[i];
  return address;
}

// Checks the count leaves room for the address and the checksum, and the
// checksum itself.
bool check_record(zob *z, unsigned line, const srec_record *record, uint32_t address_bytes) {
  // This test must come first: a count of 0 would make the checksum index below wrap around.
  if (record->count < address_bytes + 1) {
    _zob_error_handler("%B:%d: Record too short in S-record file\n", z, line);
    zob_set_error(zob_err_bad_value);
    return false;
  }
  // The checksum is the complement of the low byte of the sum of the count, address and data. For
  // S9030000FC the sum is 3, and ~3 & 0xff is 0xFC, the last byte.
  uint32_t sum = record->count;
  for (uint32_t i = 0; i + 1 < record->count; i++) sum += record->bytes[i];
  if ((~sum & 0xff) != record->bytes[record->count - 1]) {
    _zob_error_handler("%B:%d: Bad checksum in S-record file\n", z, line);
    zob_set_error(zob_err_bad_value);
    return false;
  }
  return true;
}

// Keeps the name pointer itself, so the name must live as long as the descriptor's data;
// read_symbol_line passes an arena copy.
bool add_symbol(zob *z, const char *name, uint64_t value) {
  srec_data *data = data_of(z);
  auto *symbol = static_cast<srec_symbol_read *>(zob_alloc(z, sizeof(srec_symbol_read)));
  if (symbol == nullptr) return false;
  symbol->next = nullptr;
  symbol->name = name;
  symbol->value = value;
  if (data->symbols_tail != nullptr)
    data->symbols_tail->next = symbol;
  else
    data->symbols_head = symbol;
  data->symbols_tail = symbol;
  data->symbols_read++;
  // The descriptor's own count moves along with symbols_read, which is why recognise_records has
  // to restore it after a failed scan.
  z->symbol_count++;
  return true;
}

// A line of symbol definitions, after its first blank: names and values
// separated by blanks or tabs, up to the end of the line.
bool read_symbol_line(zob *z, zob_text_reader *reader, unsigned *line) {
  // The caller has consumed the first blank, so starting with one makes the loop below fetch the
  // next character.
  int c = ' ';
  for (;;) {
    while (c == ' ' || c == '\t') c = _zob_text_reader_get(reader);
    if (c == '\n') {
      ++*line;
      return true;
    }
    // The line is not counted here: the line feed after the carriage return is left to srec_scan,
    // which counts it.
    if (c == '\r') return true;
    if (c < 0) {
      _zob_text_reader_ended_early(reader);
      return false;
    }

    // The name, up to the next white space, in a heap buffer that grows.
    uint64_t length = 0, room = 32;
    // The length is unknown until white space turns up, so the name grows here and is copied to
    // the arena at its exact size. The heap buffer is freed before any later return.
    auto *name = static_cast<char *>(zob_alloc_heap(room));
    if (name == nullptr) return false;
    while (c >= 0 && !is_space(static_cast<unsigned char>(c))) {
      if (length + 1 == room) {
        room *= 2;
        auto *bigger = static_cast<char *>(zob_resize_heap_or_free(name, room));
        if (bigger == nullptr) return false;
        name = bigger;
      }
      name[length++] = static_cast<char>(c);
      c = _zob_text_reader_get(reader);
    }
    // When the input ended inside the name no copy is made, and kept is null for that reason, not
    // for lack of memory. The end of input is therefore tested first below.
    char *kept = c < 0 ? nullptr : static_cast<char *>(zob_alloc(z, length + 1));
    if (kept != nullptr) {
      std::memcpy(kept, name, length);
      kept[length] = '\0';
    }
    std::free(name);
    if (c < 0) {
      _zob_text_reader_ended_early(reader);
      return false;
    }
    if (kept == nullptr) return false;

    while (c == ' ' || c == '\t') c = _zob_text_reader_get(reader);
    // The dollar sign before the value is optional: "main $1f" and "main 1f" both give 0x1f. With
    // no digits at all the value is 0.
    if (c == '$') c = _zob_text_reader_get(reader);
    uint64_t value = 0;
    while (c >= 0 && is_xdigit(static_cast<unsigned char>(c))) {
      value = value << 4 | static_cast<uint64_t>(hex_digit_value(static_cast<unsigned char>(c)));
      c = _zob_text_reader_get(reader);
    }
    if (c < 0) {
      _zob_text_reader_ended_early(reader);
      return false;
    }
    if (!add_symbol(z, kept, value)) return false;

    // Another name and value may follow on the same line.
    if (c == ' ' || c == '\t') continue;
    if (c == '\n') {
      ++*line;
      return true;
    }
    if (c == '\r') return true;
    return bad_char(z, *line, c);
  }
}

// Reads the whole file: sections, symbols and the start address.
bool srec_scan(zob *z) {
  zob_text_reader reader;
  if (!_zob_text_reader_start(&reader, z, 0)) return false;
  unsigned line = 1;
  zob_section *building = nullptr;
  for (;;) {
    int c = _zob_text_reader_get(&reader);
    // A clean end of input is accepted even without a termination record; the start address then
    // stays as it was.
    if (c < 0) return !reader.failed;
    // Only line ends may stand between the records of one section. Anything else closes it, since
    // reread_section expects nothing but records and line ends from the section's file position
    // on.
    if (c != 'S' && c != '\r' && c != '\n') building = nullptr;
    switch (c) {
      case '\n':
        line++;
        break;
      case '\r':
        break;
      case '$':
        // A module name line: nothing of it is kept.
        do {
          c = _zob_text_reader_get(&reader);
        } while (c >= 0 && c != '\n');
        if (c < 0) {
          _zob_text_reader_ended_early(&reader);
          return false;
        }
        line++;
        break;
      case ' ':
        if (!read_symbol_line(z, &reader, &line)) return false;
        break;
      case 'S': {
        // The "S" is already consumed, so one is taken off to point at it. This is where
        // reread_section starts.
        int64_t position = _zob_text_reader_tell(&reader) - 1;
        srec_record record;
        if (!read_record(z, &reader, line, &record)) return false;
        uint32_t address_bytes = address_bytes_of(record.type);
        // These records end the run, as reread_section would refuse them in the middle of a
        // section. Their checksum is not examined.
        if (record.type == '0' || record.type == '5') {
          building = nullptr;
        } else if (record.type >= '1' && record.type <= '3') {
          if (!check_record(z, line, &record, address_bytes)) return false;
          uint64_t address = record_address(&record, address_bytes);
          uint64_t size = record.count - 1 - address_bytes;
          // A record that starts exactly where the section ends extends it: with a section at
          // 0x1000 of size 0x10, a record at 0x1010 joins it, while one at 0x1020 starts a new
          // section.
          if (building != nullptr && address == building->vma + building->size) {
            building->size += size;
          } else {
            building = _zob_hex_new_section(z, address, size, position);
            if (building == nullptr) return false;
          }
        } else if (record.type >= '7' && record.type <= '9') {
          if (!check_record(z, line, &record, address_bytes)) return false;
          z->start_address = record_address(&record, address_bytes);
          // The scan stops here, so whatever follows the termination record is not looked at.
          return true;
        }
        // S4, S6 and unknown types are skipped.
        break;
      }
      default:
        return bad_char(z, line, c);
    }
  }
}

// The scan, with the descriptor left as it was when it fails.
const zob_target *recognise_records(zob *z) {
  void *previous = z->format_data;
  uint32_t symbol_count = z->symbol_count;
  uint64_t start_address = z->start_address;
  if (!srec_make_private_data(z)) return nullptr;
  // Remembered because the failure path needs it to release the new data before the previous
  // pointer goes back.
  void *made = z->format_data;
  if (!srec_scan(z)) {
    _zob_section_list_clear(z);
    zob_release(z, made);
    z->format_data = previous;
    z->symbol_count = symbol_count;
    z->start_address = start_address;
    return nullptr;
  }
  // Set only after a successful scan, so the failure path has no flags to undo.
  if (data_of(z)->symbols_read != 0) z->flags |= HAS_SYMS;
  return z->target;
}

// Reads the first bytes; a file too short for them is not of this format.
bool read_head(zob *z, uint8_t *head, int64_t count) {
  if (zob_seek(z, 0, SEEK_SET) != 0) return false;
  int64_t n = zob_read(head, count, z);
  if (n == count) return true;
  // A negative count is a failed read, and its own error is left in place; only a short file is
  // turned into a wrong format.
  if (n >= 0) zob_set_error(zob_err_wrong_format);
  return false;
}

// Wants an "S" and three hex digits, the type and the count, before the costlier scan is tried.
const zob_target *srec_recognise(zob *z) {
  uint8_t head[4];
  if (!read_head(z, head, 4)) return nullptr;
  if (head[0] != 'S' || !is_xdigit(head[1]) || !is_xdigit(head[2]) || !is_xdigit(head[3])) {
    zob_set_error(zob_err_wrong_format);
    return nullptr;
  }
  return recognise_records(z);
}

// The two dollar signs are those that open the symbol list, as write_symbol_list puts them out.
const zob_target *symbolsrec_recognise(zob *z) {
  uint8_t head[2];
  if (!read_head(z, head, 2)) return nullptr;
  if (head[0] != '$' || head[1] != '$') {
    zob_set_error(zob_err_wrong_format);
    return nullptr;
  }
  return recognise_records(z);
}

// Reads the section's records again, into `contents`.  A file that no
// longer holds what the scan found fails the read.
bool reread_section(zob *z, zob_section *section, uint8_t *contents) {
  zob_text_reader reader;
  if (!_zob_text_reader_start(&reader, z, section->file_position)) return false;
  uint64_t got = 0;
  int report = 0;
  // Stops as soon as the section is full, so the records of the next section are never parsed. An
  // empty section reads nothing beyond starting the reader.
  while (got < section->size) {
    int c = _zob_text_reader_get(&reader);
    if (c < 0) {
      if (reader.failed) return false;
      report = 803;
      break;
    }
    if (c == '\r' || c == '\n') continue;
    if (c != 'S') _zob_assert_fail("zob/srec", 728);

    uint8_t head[3];
    uint8_t text[2 * 255];
    if (!_zob_text_reader_read(&reader, head, 3)) {
      if (reader.failed) return false;
      report = 803;
      break;
    }
    int count = _zob_hex_byte(head + 1);
    if (count < 0) {
      _zob_assert_fail("zob/srec", 733);
      count = 0;
    }
    if (!_zob_text_reader_read(&reader, text, 2 * static_cast<uint32_t>(count))) {
      if (reader.failed) return false;
      report = 803;
      break;
    }

    int type = head[0];
    // The scan passes over these types without ending a section, so they may lie between its
    // records and are skipped here too.
    if (type == '4' || type == '6' || !is_digit(static_cast<unsigned char>(type))) continue;
    // Header, count and termination records get 0 and fail below, as no section found by the scan
    // contains one.
    uint32_t address_bytes = type >= '1' && type <= '3' ? address_bytes_of(type) : 0;
    if (address_bytes == 0 || static_cast<uint32_t>(count) < address_bytes + 1) {
      report = 780;
      break;
    }
    uint64_t address = 0;
    bool hex = true;
    for (uint32_t i = 0; i < address_bytes; i++) {
      int byte = _zob_hex_byte(text + 2 * i);
      hex = hex && byte >= 0;
      // A bad pair yields a negative byte; the mask keeps the shift well defined, and the hex flag
      // rejects the record afterwards.
      address = address << 8 | static_cast<uint64_t>(byte & 0xff);
    }
    uint64_t bytes = static_cast<uint32_t>(count) - 1 - address_bytes;
    // Each record must continue where the last one stopped and fit what remains, which keeps
    // writes inside contents. With vma 0x1000, size 0x20 and 0x10 bytes got, the next record must
    // start at 0x1010 and hold at most 0x10 bytes.
    if (!hex || address != section->vma + got || bytes > section->size - got) {
      report = 755;
      break;
    }
    for (uint64_t i = 0; i < bytes; i++) {
      int byte = _zob_hex_byte(text + 2 * (address_bytes + i));
      if (byte < 0) {
        zob_set_error(zob_err_bad_value);
        return false;
      }
      contents[got++] = static_cast<uint8_t>(byte);
    }
  }
  if (report == 0) return true;
  _zob_assert_fail("zob/srec", report);
  zob_set_error(zob_err_bad_value);
  return false;
}

bool srec_read_section_contents(zob *z, zob_section *section, void *buffer, int64_t offset,
                                uint64_t count) {
  return _zob_hex_read_section(z, section, buffer, offset, count, reread_section);
}

// The extra entry is for the null pointer that ends the table: 3 symbols need room for 4 pointers.
int64_t srec_symtab_bound(zob *z) {
  srec_data *data = data_of(z);
  uint64_t count = data != nullptr ? data->symbols_read : 0;
  return static_cast<int64_t>((count + 1) * sizeof(zob_symbol *));
}

// The symbols are built once and cached, so repeated calls hand out the same pointers. The
// caller's table needs the size given by srec_symtab_bound, and the returned count leaves out the
// closing null.
int64_t srec_symtab_list(zob *z, zob_symbol **table) {
  srec_data *data = data_of(z);
  uint32_t count = data != nullptr ? data->symbols_read : 0;
  if (count != 0 && data->symbol_array == nullptr) {
    auto *symbols = static_cast<zob_symbol *>(zob_alloc_zeroed_array(z, count, sizeof(zob_symbol)));
    if (symbols == nullptr) return -1;
    uint32_t i = 0;
    for (srec_symbol_read *s = data->symbols_head; s != nullptr; s = s->next, i++) {
      symbols[i].owner = z;
      symbols[i].name = s->name;
      symbols[i].value = s->value;
      symbols[i].flags = SYM_GLOBAL;
      // Values in the list are full addresses, so they belong to the absolute section and need no
      // adjustment.
      symbols[i].section = &zob_abs_section;
    }
    data->symbol_array = symbols;
  }
  for (uint32_t i = 0; i < count; i++) table[i] = &data->symbol_array[i];
  table[count] = nullptr;
  return count;
}

void srec_describe_symbol(zob *z, void *stream, zob_symbol *symbol, int how) {
  auto *file = static_cast<FILE *>(stream);
  if (how == ZOB_PRINT_SYMBOL_NAME) {
    std::fputs(symbol->name, file);
    return;
  }
  zob_print_symbol_flags(z, file, const_cast<zob_symbol *>(symbol));
  std::fprintf(file, " %-5s %s", symbol->section != nullptr ? symbol->section->name : "",
               symbol->name);
}

// The unknown architecture is set directly; every other one goes through the default check.
bool srec_set_arch_mach(zob *z, int arch, uint64_t mach) {
  if (arch == zob_arch_unknown_number) {
    z->arch = &zob_arch_unknown;
    return true;
  }
  return zob_default_set_arch_mach(z, arch, mach);
}

int srec_headers_size(zob *, zob_link_job *) { return 0; }

// ---------------------------------------------------------------------------
// Writing

bool srec_store_section_contents(zob *z, zob_section *section, const void *bytes, int64_t offset,
                                 uint64_t count) {
  srec_data *data = data_of(z);
  if (data == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // Contents that are not both allocated and loaded are dropped, and the call still succeeds, as
  // does an empty store.
  if (count == 0 || (section->flags & (SEC_ALLOC | SEC_LOAD)) != (SEC_ALLOC | SEC_LOAD)) return true;
  uint32_t octets = zob_octets_per_byte(z);
  uint64_t start = static_cast<uint64_t>(offset);
  // The offset counts octets while addresses count target bytes: with 2 octets per byte, offset 8
  // lands at lma + 4.
  if (!_zob_chunk_list_add(z, &data->chunks, section->lma + start / octets, bytes, count))
    return false;
  if (srec_force_s3) {
    data->address_type = 3;
  } else {
    // The last address used decides the width. With lma 0xfff0, 0x20 bytes and one octet per byte
    // it is 0x1000f, which needs S2, whereas 0xffff would still fit S1.
    uint64_t last = section->lma + (start + count) / octets - 1;
    if (last > 0xffff) {
      // The type never narrows: once a store has needed S3, a later one below 0xffffff leaves it
      // at 3.
      if (last <= 0xffffff && data->address_type != 3)
        data->address_type = 2;
      else
        data->address_type = 3;
    }
  }
  return true;
}

bool write_text(zob *z, const char *text, uint64_t length) {
  // A short write counts as a failure.
  return zob_write(text, static_cast<int64_t>(length), z) == static_cast<int64_t>(length);
}

bool write_text(zob *z, const char *text) { return write_text(z, text, std::strlen(text)); }

// One record: type, count, address of `address_bytes` bytes, data, checksum.
bool write_record(zob *z, int type, uint64_t address, uint32_t address_bytes, const uint8_t *data,
                  uint32_t length) {
  // Room for "S", the type, two count digits, 255 counted bytes as digit pairs, and the line end.
  // Callers must keep address, data and checksum within 255 bytes.
  char line[4 + 2 * 255 + 2];
  uint32_t count = address_bytes + length + 1;
  char *p = line;
  *p++ = 'S';
  *p++ = static_cast<char>('0' + type);
  _zob_put_hex(p, count, 2);
  p += 2;
  uint32_t sum = count;
  // Counts down so that the high byte goes out first, the order record_address expects.
  for (uint32_t i = address_bytes; i-- > 0;) {
    uint32_t byte = (address >> (8 * i)) & 0xff;
    sum += byte;
    _zob_put_hex(p, byte, 2);
    p += 2;
  }
  for (uint32_t i = 0; i < length; i++) {
    sum += data[i];
    _zob_put_hex(p, data[i], 2);
    p += 2;
  }
  _zob_put_hex(p, ~sum & 0xff, 2);
  p += 2;
  *p++ = '\r';
  *p++ = '\n';
  return write_text(z, line, static_cast<uint64_t>(p - line));
}


bool write_symbol_list(zob *z) {
  const char *file_name = z->filename != nullptr ? z->filename : "";
  if (!write_text(z, "$$ ") || !write_text(z, file_name) || !write_text(z, "\r\n")) return false;
  for (uint32_t i = 0; i < z->symbol_count; i++) {
    const zob_symbol *symbol = z->symbols[i];
    // Local labels and debugging symbols stay out of the list.
    if (symbol == nullptr || zob_is_local_symbol_label(z, const_cast<zob_symbol *>(symbol)) ||
        (symbol->flags & SYM_DEBUGGING) != 0)
      continue;
    uint64_t value = symbol->value;
    if (const zob_section *section = symbol->section; section != nullptr) {
      // A symbol made on the output's own section has no output section.
      const zob_section *output = section->output_section != nullptr ? section->output_section : section;
      // Turns a section-relative value into a load address: value 0x10 at output offset 0x200 in a
      // section loaded at 0x8000 becomes 0x8210.
      value += output->lma + section->output_offset;
    }
    char digits[24];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
    // Drops leading zeros but keeps the last digit, so 0 is shown as "0".
    const char *shown = digits;
    while (shown[0] == '0' && shown[1] != '\0') shown++;
    // The leading blanks matter: srec_scan knows a symbol line by its first character being a
    // blank.
    if (!write_text(z, "  ") || !write_text(z, symbol->name != nullptr ? symbol->name : "") ||
        !write_text(z, " $") || !write_text(z, shown) || !write_text(z, "\r\n"))
      return false;
  }
  return write_text(z, "$$ \r\n");
}

bool write_records(zob *z) {
  srec_data *data = data_of(z);
  if (data == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  const char *file_name = z->filename != nullptr ? z->filename : "";
  // The S0 header carries at most 40 bytes of the file name, which keeps its count within two
  // digits.
  uint32_t name_length = static_cast<uint32_t>(strnlen(file_name, 40));
  if (!write_record(z, 0, 0, 2, reinterpret_cast<const uint8_t *>(file_name), name_length))
    return false;

  int type = data->address_type;
  uint32_t address_bytes = static_cast<uint32_t>(type) + 1;
  // The count byte covers the address, the data and the checksum.
  uint32_t length = srec_max_data_length;
  // A length of 0 would keep the loop below from advancing. The upper limit comes from the count
  // byte: for S3, 4 address bytes, 250 data bytes and 1 checksum byte make 255.
  if (length == 0)
    length = 1;
  else if (length > 253u - static_cast<uint32_t>(type))
    length = 253u - static_cast<uint32_t>(type);
  for (const zob_data_chunk *chunk = data->chunks.head; chunk != nullptr; chunk = chunk->next) {
    for (uint64_t done = 0; done < chunk->size;) {
      uint32_t piece = chunk->size - done < length ? static_cast<uint32_t>(chunk->size - done) : length;
      if (!write_record(z, type, chunk->address + done, address_bytes, chunk->data + done, piece))
        return false;
      done += piece;
    }
  }
  // The termination type mirrors the data type, so both use the same address width: S1 ends with
  // S9, S2 with S8 and S3 with S7.
  return write_record(z, 10 - type, z->start_address, address_bytes, nullptr, 0);
}

bool srec_write_contents(zob *z) { return write_records(z); }

bool symbolsrec_write_contents(zob *z) {
  // Without symbols no list is written, and the output begins with the S0 record just like a plain
  // file.
  if (z->symbol_count != 0 && z->symbols != nullptr && !write_symbol_list(z)) return false;
  return write_records(z);
}

// ---------------------------------------------------------------------------
// The vectors

constexpr zob_target srec_target(const char *name, const zob_target *(*recognise)(zob *),
                                 bool (*write_out)(zob *)) {
  // Starts from the shared defaults and replaces only the slots this format handles itself. It is
  // constexpr so that the vectors below can be constant-initialised.
  zob_target t = _zob_simple_target(name, zob_flavour_srec);
  t.recognize[zob_format_object] = recognise;
  t.make_empty[zob_format_object] = srec_make_private_data;
  t.write_out[zob_format_object] = write_out;
  // later: the archive slots (make_empty, write_out, release_on_close,
  // member_stat) of the archive code, and symbol_info of the symbol layer.
  t.get_section_contents = srec_read_section_contents;
  t.set_section_contents = srec_store_section_contents;
  t.set_arch_mach = srec_set_arch_mach;
  t.headers_size = srec_headers_size;
  t.symbol_table_size = srec_symtab_bound;
  t.fill_symbol_table = srec_symtab_list;
  t.print_symbol = srec_describe_symbol;
  return t;
}

}  // namespace

constinit const zob_target zob_srec_vec =
    srec_target("srec", srec_recognise, srec_write_contents);
// Differs from the plain vector only in its name, its recogniser and its writer.
constinit const zob_target zob_symbolsrec_vec =
    srec_target("symbolsrec", symbolsrec_recognise, symbolsrec_write_contents);
