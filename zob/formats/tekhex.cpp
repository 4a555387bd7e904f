// Tektronix extended hex: the "tekhex" vector.  Data records carry bytes at
// addresses, symbol records name sections (with their ranges) and their
// symbols.  Contents are held sparsely in 8 KiB chunks, reading and writing,
// so a file may place bytes anywhere in a 32-bit space: memory follows the
// bytes a file really holds, never the ranges it claims.
#include <cstdio>
#include <cstring>

#include "utility/char_class.h"
#include "zob/formats/hex_records.h"
#include "zob/formats/simple_target.h"

namespace {

constexpr uint64_t CHUNK_SIZE = 8192;
constexpr uint32_t BLOCK_SIZE = 32;  // bytes of one written data record

// Character values of the checksum.
constexpr std::array<uint8_t, 256> tekhex_init_digit_table() {
  std::array<uint8_t, 256> table{};
  for (int c = '0'; c <= '9'; c++) table[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'Z'; c++) table[c] = static_cast<uint8_t>(c - 'A' + 10);
  table['$'] = 36;
  table['%'] = 37;
  table['.'] = 38;
  table['_'] = 39;
  for (int c = 'a'; c <= 'z'; c++) table[c] = static_cast<uint8_t>(c - 'a' + 40);
  return table;
}
constexpr std::array<uint8_t, 256> checksum_value = tekhex_init_digit_table();

// 8 KiB of contents; unset bytes are zero.
struct tekhex_chunk {
  tekhex_chunk *next;
  uint64_t address;  // a multiple of CHUNK_SIZE
  uint64_t set[CHUNK_SIZE / 64];
  uint8_t data[CHUNK_SIZE];
};

struct tekhex_symbol {
  zob_symbol symbol;
  tekhex_symbol *previous;  // read before this one
};

struct tekhex_data {
  tekhex_symbol *symbols;  // newest first
  uint32_t symbols_read;
  tekhex_chunk *chunks;  // newest first
  // Chunks by address, open addressing; its size is a power of two.
  tekhex_chunk **index;
  uint64_t index_size;
  uint64_t chunk_count;
  tekhex_chunk *last_found;
};

tekhex_data *data_of(zob *z) { return static_cast<tekhex_data *>(z->format_data); }

bool tekhex_make_private_data(zob *z) {
  auto *data = static_cast<tekhex_data *>(zob_alloc_zeroed(z, sizeof(tekhex_data)));
  if (data == nullptr) return false;
  z->format_data = data;
  return true;
}

zob_symbol *tekhex_new_symbol_record(zob *z) {
  auto *record = static_cast<tekhex_symbol *>(zob_alloc_zeroed(z, sizeof(tekhex_symbol)));
  if (record == nullptr) return nullptr;
  record->symbol.owner = z;
  return &record->symbol;
}

// ---------------------------------------------------------------------------
// Chunks

uint64_t index_slot(uint64_t address, uint64_t size) {
  return ((address / CHUNK_SIZE) * 0x9e3779b97f4a7c15ull >> 32) & (size - 1);
}

tekhex_chunk *find_chunk(tekhex_data *data, uint64_t address) {
  if (data->last_found != nullptr && data->last_found->address == address) return data->last_found;
  if (data->index_size == 0) return nullptr;
  for (uint64_t i = index_slot(address, data->index_size);; i = (i + 1) & (data->index_size - 1)) {
    tekhex_chunk *chunk = data->index[i];
    if (chunk == nullptr) return nullptr;
    if (chunk->address == address) {
      data->last_found = chunk;
      return chunk;
    }
  }
}

void index_put(tekhex_data *data, tekhex_chunk *chunk) {
  uint64_t i = index_slot(chunk->address, data->index_size);
  while (data->index[i] != nullptr) i = (i + 1) & (data->index_size - 1);
  data->index[i] = chunk;
}

// The chunk holding the address, made when there is none.
tekhex_chunk *tekhex_chunk_for(zob *z, uint64_t address) {
  tekhex_data *data = data_of(z);
  address &= ~(CHUNK_SIZE - 1);
  if (tekhex_chunk *chunk = find_chunk(data, address); chunk != nullptr) return chunk;

  if ((data->chunk_count + 1) * 2 > data->index_size) {
    uint64_t size = data->index_size == 0 ? 64 : data->index_size * 2;
    auto **index =
        static_cast<tekhex_chunk **>(zob_alloc_zeroed_array(z, size, sizeof(tekhex_chunk *)));
    if (index == nullptr) return nullptr;
    data->index = index;
    data->index_size = size;
    for (tekhex_chunk *c = data->chunks; c != nullptr; c = c->next) index_put(data, c);
  }
  auto *chunk = static_cast<tekhex_chunk *>(zob_alloc_zeroed(z, sizeof(tekhex_chunk)));
  if (chunk == nullptr) return nullptr;
  chunk->address = address;
  chunk->next = data->chunks;
  data->chunks = chunk;
  data->chunk_count++;
  index_put(data, chunk);
  data->last_found = chunk;
  return chunk;
}

bool store_byte(zob *z, uint64_t address, uint8_t value) {
  tekhex_chunk *chunk = tekhex_chunk_for(z, address);
  if (chunk == nullptr) return false;
  uint64_t at = address & (CHUNK_SIZE - 1);
  chunk->data[at] = value;
  uint64_t bit = uint64_t{1} << (at % 64);
  if (value != 0)
    chunk->set[at / 64] |= bit;
  else
    chunk->set[at / 64] &= ~bit;
  return true;
}

// ---------------------------------------------------------------------------
// Reading

// What is left of a record's body.
struct body_cursor {
  const uint8_t *p;
  const uint8_t *end;
};

bool malformed() {
  zob_set_error(zob_err_wrong_format);
  return false;
}

// A length digit (0 means 16), then that many hex digits.
bool get_number(body_cursor *body, uint64_t *value) {
  if (body->p == body->end || !is_xdigit(*body->p)) return malformed();
  uint64_t length = static_cast<uint64_t>(hex_digit_value(*body->p++));
  if (length == 0) length = 16;
  if (static_cast<uint64_t>(body->end - body->p) < length) return malformed();
  uint64_t v = 0;
  for (uint64_t i = 0; i < length; i++) {
    unsigned char c = *body->p++;
    if (!is_xdigit(c)) return malformed();
    v = v << 4 | static_cast<uint64_t>(hex_digit_value(c));
  }
  *value = v;
  return true;
}

// A length digit (0 means 16), then that many characters, kept in the arena.
bool get_name(zob *z, body_cursor *body, const char **name) {
  if (body->p == body->end || !is_xdigit(*body->p)) return malformed();
  uint64_t length = static_cast<uint64_t>(hex_digit_value(*body->p++));
  if (length == 0) length = 16;
  if (static_cast<uint64_t>(body->end - body->p) < length) return malformed();
  auto *kept = static_cast<char *>(zob_alloc(z, length + 1));
  if (kept == nullptr) return false;
  std::memcpy(kept, body->p, length);
  kept[length] = '\0';
  body->p += length;
  *name = kept;
  return true;
}

bool take_data_record(zob *z, body_cursor *body) {
  uint64_t address;
  if (!get_number(body, &address)) return false;
  // Pairs of hex digits to the end; an odd digit or another character
  // makes the record malformed.
  if ((body->end - body->p) % 2 != 0) return malformed();
  for (; body->p != body->end; body->p += 2, address++) {
    int byte = _zob_hex_byte(body->p);
    if (byte < 0) return malformed();
    if (!store_byte(z, address, static_cast<uint8_t>(byte))) return false;
  }
  return true;
}

bool take_symbol_record(zob *z, body_cursor *body) {
  tekhex_data *data = data_of(z);
  const char *section_name;
  if (!get_name(z, body, &section_name)) return false;
  // The special names give the shared sections: absolute symbols come back
  // as they were written.
  zob_section *section = zob_section_get_or_create(z, section_name);
  if (section == nullptr) return false;
  while (body->p != body->end) {
    uint8_t item = *body->p++;
    if (item == '1') {
      uint64_t start, end;
      if (!get_number(body, &start) || !get_number(body, &end)) return false;
      if (section->owner != z) return malformed();  // a shared section keeps its range
      // A range that ends before it starts would claim nearly 2^64 bytes.
      if (end < start) return malformed();
      section->vma = section->lma = start;
      section->size = end - start;
      section->flags = SEC_CONTENTS | SEC_LOAD | SEC_ALLOC;
      continue;
    }
    uint32_t flags;
    if (item == '0' || item == '2' || item == '3' || item == '4')
      flags = SYM_GLOBAL;
    else if (item == '6' || item == '7' || item == '8')
      flags = SYM_LOCAL;
    else
      return malformed();
    const char *name;
    uint64_t value;
    if (!get_name(z, body, &name) || !get_number(body, &value)) return false;
    zob_symbol *symbol = tekhex_new_symbol_record(z);
    if (symbol == nullptr) return false;
    symbol->name = name;
    symbol->section = section;
    symbol->flags = flags;
    symbol->value = value - section->vma;
    auto *record = reinterpret_cast<tekhex_symbol *>(symbol);
    record->previous = data->symbols;
    data->symbols = record;
    data->symbols_read++;
    z->symbol_count++;
    z->flags |= HAS_SYMS;
  }
  return true;
}

bool tekhex_take_record(zob *z, int type, const uint8_t *body, uint32_t length) {
  body_cursor cursor{body, body + length};
  if (type == '6') return take_data_record(z, &cursor);
  if (type == '3') return take_symbol_record(z, &cursor);
  return true;
}

bool tekhex_scan(zob *z, bool (*handler)(zob *, int, const uint8_t *, uint32_t)) {
  zob_text_reader reader;
  if (!_zob_text_reader_start(&reader, z, 0)) return false;
  for (;;) {
    int c;
    do {
      c = _zob_text_reader_get(&reader);
    } while (c >= 0 && c != '%');
    if (c < 0) return !reader.failed;

    uint8_t head[5];
    if (!_zob_text_reader_read(&reader, head, 5)) return false;
    int length = _zob_hex_byte(head);
    if (length < 0) return true;
    if (length < 5) return malformed();
    uint8_t body[256];
    uint32_t body_length = static_cast<uint32_t>(length - 5);
    if (!_zob_text_reader_read(&reader, body, body_length)) return false;
    body[body_length] = '\0';
    if (!handler(z, head[2], body, body_length)) return false;
  }
}

const zob_target *tekhex_recognise(zob *z) {
  uint8_t head[4];
  if (zob_seek(z, 0, SEEK_SET) != 0) return nullptr;
  int64_t n = zob_read(head, 4, z);
  if (n != 4) {
    if (n >= 0) zob_set_error(zob_err_wrong_format);
    return nullptr;
  }
  if (head[0] != '%' || !is_xdigit(head[1]) || !is_xdigit(head[2]) || !is_xdigit(head[3])) {
    zob_set_error(zob_err_wrong_format);
    return nullptr;
  }

  void *previous = z->format_data;
  uint32_t symbol_count = z->symbol_count;
  uint32_t flags = z->flags;
  if (!tekhex_make_private_data(z)) return nullptr;
  void *made = z->format_data;
  if (!tekhex_scan(z, tekhex_take_record)) {
    _zob_section_list_clear(z);
    zob_release(z, made);
    z->format_data = previous;
    z->symbol_count = symbol_count;
    z->flags = flags;
    return nullptr;
  }
  return z->target;
}

bool tekhex_read_section_contents(zob *z, zob_section *section, void *buffer, int64_t offset,
                                  uint64_t count) {
  tekhex_data *data = data_of(z);
  if ((section->flags & (SEC_LOAD | SEC_ALLOC)) == 0 || data == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  if (offset != 0) _zob_assert_fail("zob/tekhex", 587);
  auto *out = static_cast<uint8_t *>(buffer);
  uint64_t address = section->vma + static_cast<uint64_t>(offset);
  // Chunk by chunk: a range no record touched reads as zeros and costs
  // no memory.
  for (uint64_t done = 0; done < count;) {
    uint64_t at = address + done;
    uint64_t within = at & (CHUNK_SIZE - 1);
    uint64_t piece = CHUNK_SIZE - within < count - done ? CHUNK_SIZE - within : count - done;
    const tekhex_chunk *chunk = find_chunk(data, at - within);
    if (chunk != nullptr)
      std::memcpy(out + done, chunk->data + within, piece);
    else
      std::memset(out + done, 0, piece);
    done += piece;
  }
  return true;
}

int64_t tekhex_symtab_bound(zob *z) {
  tekhex_data *data = data_of(z);
  uint64_t count = data != nullptr ? data->symbols_read : 0;
  return static_cast<int64_t>((count + 1) * sizeof(zob_symbol *));
}

int64_t tekhex_symtab_list(zob *z, zob_symbol **table) {
  tekhex_data *data = data_of(z);
  uint32_t count = data != nullptr ? data->symbols_read : 0;
  uint32_t i = count;
  for (tekhex_symbol *s = count != 0 ? data->symbols : nullptr; s != nullptr && i > 0;
       s = s->previous)
    table[--i] = &s->symbol;
  table[count] = nullptr;
  return count;
}

void tekhex_describe_symbol(zob *z, void *stream, zob_symbol *symbol, int how) {
  auto *file = static_cast<FILE *>(stream);
  if (how == ZOB_PRINT_SYMBOL_NAME) {
    std::fputs(symbol->name, file);
  } else if (how == ZOB_PRINT_SYMBOL_ALL) {
    zob_print_symbol_flags(z, file, const_cast<zob_symbol *>(symbol));
    std::fprintf(file, " %-5s %s", symbol->section != nullptr ? symbol->section->name : "",
                 symbol->name);
  }
}

int tekhex_headers_size(zob *, zob_link_job *) { return 0; }

// ---------------------------------------------------------------------------
// Writing

bool tekhex_store_section_contents(zob *z, zob_section *section, const void *bytes, int64_t offset,
                                   uint64_t count) {
  if (data_of(z) == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // Chunks for every loaded section first, in section order: the data
  // records come out in the order the chunks were made, newest first.
  for (const zob_section *s = z->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_LOAD) == 0) continue;
    uint64_t end = s->vma + s->size < s->vma ? UINT64_MAX : s->vma + s->size;
    for (uint64_t a = s->vma & ~(CHUNK_SIZE - 1); a < end; a += CHUNK_SIZE - 1) {
      if (tekhex_chunk_for(z, a) == nullptr) return false;
      if (a > UINT64_MAX - CHUNK_SIZE) break;
    }
  }
  if ((section->flags & (SEC_LOAD | SEC_ALLOC)) == 0) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  if (offset != 0) _zob_assert_fail("zob/tekhex", 587);
  auto *in = static_cast<const uint8_t *>(bytes);
  uint64_t address = section->vma + static_cast<uint64_t>(offset);
  for (uint64_t i = 0; i < count; i++)
    if (!store_byte(z, address + i, in[i])) return false;
  return true;
}

// A number: the count of hex digits its low 32 bits need, then the digits.
char *tekhex_put_number(char *p, uint64_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  int digits = 8;
  while (digits > 1 && (v >> (4 * (digits - 1)) & 0xf) == 0) digits--;
  _zob_put_hex(p, static_cast<uint64_t>(digits), 1);
  _zob_put_hex(p + 1, v, digits);
  return p + 1 + digits;
}

// A name of at most 16 characters after its length digit (0 for 16).
char *tekhex_put_name(char *p, const char *name) {
  size_t length = name != nullptr ? std::strlen(name) : 0;
  if (length == 0) {
    *p++ = '1';
    *p++ = '$';
    return p;
  }
  if (length >= 16) {
    *p++ = '0';
    length = 16;
  } else {
    _zob_put_hex(p++, length, 1);
  }
  std::memcpy(p, name, length);
  return p + length;
}

// One record: "%", length, type, checksum, body, newline.
bool out(zob *z, char type, const char *body, const char *body_end) {
  uint32_t length = static_cast<uint32_t>(body_end - body);
  char head[6];
  head[0] = '%';
  _zob_put_hex(head + 1, length + 5, 2);
  head[3] = type;
  uint32_t sum = checksum_value[static_cast<uint8_t>(head[1])] +
                 checksum_value[static_cast<uint8_t>(head[2])] +
                 checksum_value[static_cast<uint8_t>(type)];
  for (const char *p = body; p != body_end; p++) sum += checksum_value[static_cast<uint8_t>(*p)];
  _zob_put_hex(head + 4, sum & 0xff, 2);
  // A failed write fails the output rather than the process.
  if (zob_write(head, 6, z) != 6) return false;
  char line[101];
  std::memcpy(line, body, length);
  line[length] = '\n';
  return zob_write(line, length + 1, z) == static_cast<int64_t>(length + 1);
}


// The type digit a symbol is written with, or 0 when it is left out.
char symbol_type_digit(const zob_symbol *symbol, char letter) {
  switch (letter) {
    case 'A': return '2';
    case 'T': return '3';
    case 'D': case 'B': case 'O': return '4';
    case 'a': return '6';
    case 't': return '7';
    case 'd': case 'b': case 'o': return '8';
    // Nothing to say about these: undefined weak, indirect, unclassed.
    case 'w': case 'v': case 'I': case '?': return 0;
    default:
      // The other classes as data or other symbols of their binding.
      return (symbol->flags & (SYM_GLOBAL | SYM_WEAK | SYM_UNIQUE)) != 0 ? '4' : '8';
  }
}

bool tekhex_write_object_contents(zob *z) {
  tekhex_data *data = data_of(z);
  if (data == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // Common and undefined symbols cannot be written: refuse before writing
  // anything.
  for (uint32_t i = 0; z->symbols != nullptr && i < z->symbol_count; i++) {
    char letter = z->symbols[i] != nullptr ? zob_symbol_class_letter(z->symbols[i]) : '?';
    if (letter == 'C' || letter == 'U') {
      zob_set_error(zob_err_wrong_format);
      return false;
    }
  }

  char body[100];
  for (const tekhex_chunk *chunk = data->chunks; chunk != nullptr; chunk = chunk->next) {
    for (uint32_t offset = 0; offset < CHUNK_SIZE; offset += BLOCK_SIZE) {
      if ((chunk->set[offset / 64] >> (offset % 64) & 0xffffffffu) == 0) continue;
      char *p = tekhex_put_number(body, chunk->address + offset);
      for (uint32_t i = 0; i < BLOCK_SIZE; i++, p += 2) _zob_put_hex(p, chunk->data[offset + i], 2);
      if (!out(z, '6', body, p)) return false;
    }
  }

  for (const zob_section *s = z->sections; s != nullptr; s = s->next) {
    char *p = tekhex_put_name(body, s->name);
    *p++ = '1';
    p = tekhex_put_number(p, s->vma);
    p = tekhex_put_number(p, s->vma + s->size);
    if (!out(z, '3', body, p)) return false;
  }

  for (uint32_t i = 0; z->symbols != nullptr && i < z->symbol_count; i++) {
    const zob_symbol *symbol = z->symbols[i];
    if (symbol == nullptr || symbol->section == nullptr) continue;
    char digit = symbol_type_digit(symbol, zob_symbol_class_letter(symbol));
    if (digit == 0) continue;
    char *p = tekhex_put_name(body, symbol->section->name);
    *p++ = digit;
    p = tekhex_put_name(p, symbol->name);
    p = tekhex_put_number(p, symbol->value + symbol->section->vma);
    if (!out(z, '3', body, p)) return false;
  }

  return zob_write("%0781010\n", 9, z) == 9;
}

constexpr zob_target tekhex_target() {
  zob_target t = _zob_simple_target("tekhex", zob_flavour_tekhex);
  t.recognize[zob_format_object] = tekhex_recognise;
  t.make_empty[zob_format_object] = tekhex_make_private_data;
  t.write_out[zob_format_object] = tekhex_write_object_contents;
  // later: the archive slots of the archive code, and symbol_info of the
  // symbol layer.
  t.get_section_contents = tekhex_read_section_contents;
  t.set_section_contents = tekhex_store_section_contents;
  t.set_arch_mach = zob_default_set_arch_mach;
  t.headers_size = tekhex_headers_size;
  t.symbol_table_size = tekhex_symtab_bound;
  t.fill_symbol_table = tekhex_symtab_list;
  t.new_symbol = tekhex_new_symbol_record;
  t.print_symbol = tekhex_describe_symbol;
  return t;
}

}  // namespace

constinit const zob_target zob_tekhex_vec = tekhex_target();
