// The raw symbol table and the string table of a COFF file, loaded on demand
// into heap blocks kept in the private data, and the bounded reads under them.
#include <cstdlib>
#include <cstring>

#include "zob/coff/coff_backend.h"
#include "zob/core/zob_internal.h"

namespace {

// Bytes the descriptor can hold: the member's data or the whole file; all
// ones when the stream cannot tell.
uint64_t readable_size(zob *z) {
  if (z->member_info != nullptr) return z->member_info->data_size;
  if (z->io == nullptr) return 0;
  struct stat sb;
  if (z->io->bstat(z, &sb) != 0 || sb.st_size < 0) return UINT64_MAX;
  return static_cast<uint64_t>(sb.st_size);
}

bool read_exactly(zob *z, int64_t position, void *buffer, uint64_t count) {
  if (zob_seek(z, position, SEEK_SET) != 0) return false;
  if (count == 0) return true;
  int64_t n = zob_read(buffer, static_cast<int64_t>(count), z);
  if (n == static_cast<int64_t>(count)) return true;
  if (n >= 0 && zob_get_error() != zob_err_syscall) zob_set_error(zob_err_truncated);
  return false;
}

}  // namespace

bool coff_fits_in_file(zob *z, uint64_t position, uint64_t count, uint64_t size) {
  uint64_t limit = readable_size(z);
  if (size != 0 && count > UINT64_MAX / size) return false;
  uint64_t bytes = count * size;
  return position <= limit && bytes <= limit - position;
}

uint8_t *coff_read_at(zob *z, int64_t position, uint64_t count) {
  // A claimed size never becomes an allocation bigger than the file.
  if (position < 0 || !coff_fits_in_file(z, static_cast<uint64_t>(position), count, 1)) {
    zob_set_error(zob_err_truncated);
    return nullptr;
  }
  auto *block = static_cast<uint8_t *>(zob_alloc(z, count == 0 ? 1 : count));
  if (block == nullptr) return nullptr;
  if (!read_exactly(z, position, block, count)) {
    zob_release(z, block);
    return nullptr;
  }
  return block;
}

bool coff_load_external_symbols(zob *z) {
  pe_private_data *pd = pe_data_of(z);
  if (pd->raw_symbols != nullptr || pd->raw_count <= 0) return true;
  uint64_t count = static_cast<uint64_t>(pd->raw_count);
  uint64_t position = static_cast<uint64_t>(pd->symbol_table_position);
  if (pd->symbol_table_position < 0 || !coff_fits_in_file(z, position, count, 18)) {
    zob_set_error(zob_err_truncated);
    return false;
  }
  auto *block = static_cast<uint8_t *>(zob_alloc_heap(count * 18));
  if (block == nullptr) return false;
  if (!read_exactly(z, pd->symbol_table_position, block, count * 18)) {
    std::free(block);
    return false;
  }
  pd->raw_symbols = block;
  return true;
}

const char *coff_load_string_table(zob *z) {
  pe_private_data *pd = pe_data_of(z);
  if (pd->strings != nullptr) return pd->strings;
  if (pd->symbol_table_position == 0) {
    zob_set_error(zob_err_no_symbols);
    return nullptr;
  }
  int64_t position = pd->symbol_table_position + 18 * pd->raw_count;
  uint8_t length_bytes[4];
  uint64_t size;
  if (read_exactly(z, position, length_bytes, 4)) {
    size = zob_get_le32(length_bytes);
    // A length past the end of the file is refused before anything is allocated.
    if (size < 4 || !coff_fits_in_file(z, static_cast<uint64_t>(position), size, 1)) {
      _zob_error_handler("%B: bad string table size %lu", z, static_cast<unsigned long>(size));
      zob_set_error(zob_err_bad_value);
      return nullptr;
    }
  } else if (zob_get_error() == zob_err_truncated) {
    size = 4;
  } else {
    return nullptr;
  }
  // One byte more than the table, always NUL, so the last string ends.
  auto *block = static_cast<char *>(zob_alloc_heap(size + 1));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, 4);
  if (size > 4 && !read_exactly(z, position + 4, block + 4, size - 4)) {
    std::free(block);
    return nullptr;
  }
  block[size] = '\0';
  pd->strings = block;
  pd->strings_size = size;
  return block;
}

const char *coff_string_at(zob *z, uint64_t offset) {
  const char *table = coff_load_string_table(z);
  if (table == nullptr) return nullptr;
  // Offsets inside the length word or past the table hold no text.
  if (offset < 4 || offset >= pe_data_of(z)->strings_size) return "";
  return table + offset;
}

const char *coff_native_name(zob *z, const coff_native_symbol *symbol, char *buffer) {
  if (symbol->name.ref.zeroes != 0 || symbol->name.ref.offset == 0) {
    std::memcpy(buffer, symbol->name.inline_name, 8);
    buffer[8] = '\0';
    return buffer;
  }
  if (symbol->name.ref.offset < 4) _zob_assert_fail("zob/coffgen", 1740);
  return coff_string_at(z, symbol->name.ref.offset);
}

bool coff_release_symbol_tables(zob *z) {
  pe_private_data *pd = pe_data_of(z);
  if (pd == nullptr) return true;
  if (!pd->keep_raw_symbols) {
    std::free(pd->raw_symbols);
    pd->raw_symbols = nullptr;
  }
  if (!pd->keep_strings) {
    std::free(pd->strings);
    pd->strings = nullptr;
    pd->strings_size = 0;
  }
  return true;
}

char *coff_copy_fixed_name(zob *z, const char *bytes, uint64_t width) {
  uint64_t length = 0;
  while (length < width && bytes[length] != '\0') ++length;
  auto *text = static_cast<char *>(zob_alloc(z, length + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, bytes, length);
  text[length] = '\0';
  return text;
}
