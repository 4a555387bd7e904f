// Reading and writing helpers of the text formats.
#include "zob/formats/hex_records.h"

#include <cstdio>
#include <cstring>

#include "utility/char_class.h"

// Supplies the byte-level work under the text formats. Input goes through a reader that is started
// at a file position and then refilled block by block, and the other read helpers draw on its get
// function and its end and failure flags. Output bytes are copied into a chunk list sorted by
// address, ready for a format to walk when it writes. Section contents are decoded once through a
// callback from the format, then served from the cached copy.
bool _zob_text_reader_start(zob_text_reader *reader, zob *z, int64_t position) {
  reader->z = z;
  reader->block_position = position;
  reader->next = 0;
  reader->length = 0;
  reader->failed = false;
  reader->at_end = false;
  return zob_seek(z, position, SEEK_SET) == 0;
}

int _zob_text_reader_get(zob_text_reader *reader) {
  if (reader->next == reader->length) {
    if (reader->at_end) return -1;
    // Moves past the old block before its length is cleared, so the told position stays right: a
    // full block at 0 is followed by one at 4096.
    reader->block_position += reader->length;
    reader->next = 0;
    reader->length = 0;
    int64_t n = zob_read(reader->block, sizeof reader->block, reader->z);
    if (n <= 0) {
      // Set for a failed read too, so later calls return -1 without reading again; only `failed`
      // tells the two apart.
      reader->at_end = true;
      reader->failed = n < 0;
      return -1;
    }
    reader->length = static_cast<uint32_t>(n);
  }
  return reader->block[reader->next++];
}

bool _zob_text_reader_read(zob_text_reader *reader, uint8_t *buffer, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    int c = _zob_text_reader_get(reader);
    if (c < 0) {
      _zob_text_reader_ended_early(reader);
      return false;
    }
    buffer[i] = static_cast<uint8_t>(c);
  }
  return true;
}

void _zob_text_reader_ended_early(const zob_text_reader *reader) {
  // After a failed read the error is left as it stands.
  if (!reader->failed) zob_set_error(zob_err_truncated);
}

zob_shown_char _zob_show_char(int c) {
  // Zero filling ends the string in the printable case. A newline comes out as \012.
  zob_shown_char shown{};
  if (c >= 0x20 && c < 0x7f)
    shown.text[0] = static_cast<char>(c);
  else
    std::snprintf(shown.text, sizeof shown.text, "\\%03o", static_cast<unsigned>(c & 0xff));
  return shown;
}

// Fills from the right and adds no terminator; higher digits are dropped, so 0x1234 with two
// digits gives "34".
void _zob_put_hex(char *out, uint64_t value, int digits) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; i--) {
    out[i] = hex_digits[value & 0xf];
    value >>= 4;
  }
}

int _zob_hex_byte(const uint8_t *text) {
  int high = hex_digit_value(text[0]);
  int low = hex_digit_value(text[1]);
  if (high == HEX_DIGIT_NONE || low == HEX_DIGIT_NONE) return -1;
  return high << 4 | low;
}

bool _zob_chunk_list_add(zob *z, zob_chunk_list *list, uint64_t address, const void *data,
                         uint64_t size) {
  auto *chunk = static_cast<zob_data_chunk *>(zob_alloc(z, sizeof(zob_data_chunk)));
  if (chunk == nullptr) return false;
  chunk->data = static_cast<uint8_t *>(zob_alloc(z, size));
  if (chunk->data == nullptr) return false;
  std::memcpy(chunk->data, data, size);
  chunk->address = address;
  chunk->size = size;
  chunk->next = nullptr;

  if (list->tail == nullptr) {
    list->head = list->tail = chunk;
  } else if (address >= list->tail->address) {
    list->tail->next = chunk;
    list->tail = chunk;
  } else {
    // The tail's address is above the new one here, so the walk stops at the tail at the latest:
    // it meets no null link, and the tail stays the same.
    zob_data_chunk **link = &list->head;
    while ((*link)->address < address) link = &(*link)->next;
    chunk->next = *link;
    *link = chunk;
  }
  return true;
}

zob_section *_zob_hex_new_section(zob *z, uint64_t address, uint64_t size, int64_t position) {
  auto *name = static_cast<char *>(zob_alloc(z, 16));
  if (name == nullptr) return nullptr;
  std::snprintf(name, 16, ".sec%u", z->section_count + 1);
  zob_section *section = zob_section_create_with_flags(z, name, SEC_CONTENTS | SEC_LOAD | SEC_ALLOC);
  if (section == nullptr) return nullptr;
  section->vma = section->lma = address;
  section->size = size;
  section->file_position = position;
  return section;
}

bool _zob_hex_read_section(zob *z, zob_section *section, void *buffer, int64_t offset, uint64_t count,
                           bool (*reread_section)(zob *, zob_section *, uint8_t *)) {
  if (count == 0) return true;
  uint64_t start = static_cast<uint64_t>(offset);
  // The second test catches a sum that wraps past 64 bits.
  if (offset < 0 || start + count < start || start + count > section->size) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  if (section->contents == nullptr) {
    auto *contents = static_cast<uint8_t *>(zob_alloc(z, section->size));
    if (contents == nullptr || !reread_section(z, section, contents)) return false;
    // Stored only after a full decode, so a failed attempt leaves no partial contents behind and
    // the next call decodes again.
    section->contents = contents;
  }
  std::memcpy(buffer, section->contents + start, count);
  return true;
}
