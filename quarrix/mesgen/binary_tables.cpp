// One binary message table per language, written through the library's raw
// binary target in the byte order of the chosen target.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarrix/mesgen/mesgen.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/argv.h"
#include "utility/file_names.h"
#include "zob/zob.h"

namespace {

// Writes the message tables, one file per language. write_binary_tables cuts the entry list into
// runs of one language, and write_one_table lays each run out as a block count, a list of blocks
// of consecutive ids, and the entries. The entries must arrive grouped by language and, within
// one, in ascending order of value, since both steps compare neighbours only. Numbers in the table
// go through target_put_16 and target_put_32, which follow the chosen byte order.
constexpr uint32_t DATA_SECTION_FLAGS = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_CONTENTS;

struct message_entry_bytes {
  uint32_t value;
  std::vector<uint8_t> bytes;
};

// 5 becomes 8 and 8 stays 8.
uint64_t round_up_4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// The size is four bytes of header, 2n of text and two for the closing zero, rounded up to four: n
// = 3 gives 12, and so does n = 2 with two bytes of padding. The zero-filled vector supplies
// terminator and padding. With null_terminate, trailing control characters go first, so "Hi\r\n"
// is stored as "Hi".
message_entry_bytes make_utf16_entry(const message_language_entry *entry) {
  size_t n = utf16_length(entry->text);
  if (mesgen.null_terminate)
    while (n > 0 && entry->text[n - 1] >= 1 && entry->text[n - 1] <= 31) n--;
  size_t size = (2 * n + 9) & ~size_t{3};
  message_entry_bytes out{entry->value, std::vector<uint8_t>(size, 0)};
  target_put_16(out.bytes.data(), static_cast<uint32_t>(size));
  // This field tells the two forms apart: 1 for UTF-16 here, 0 in make_8bit_entry.
  target_put_16(out.bytes.data() + 2, 1);
  for (size_t i = 0; i < n; i++) target_put_16(out.bytes.data() + 4 + 2 * i, entry->text[i]);
  return out;
}

message_entry_bytes make_8bit_entry(const message_language_entry *entry, const char *path) {
  char *text = nullptr;
  size_t n = 0;
  if (!from_utf16_alloc(&n, entry->text, &text, entry->language->language->windows_codepage))
    tool_fatal("%s: Failed to convert message to language codepage.\n", path);
  if (mesgen.null_terminate)
    while (n > 0 && text[n - 1] >= 1 && text[n - 1] <= 31) n--;
  // Four bytes of header, n of text and one closing zero, rounded up to four: n = 3 gives 8, n = 5
  // gives 12.
  size_t size = (n + 8) & ~size_t{3};
  message_entry_bytes out{entry->value, std::vector<uint8_t>(size, 0)};
  target_put_16(out.bytes.data(), static_cast<uint32_t>(size));
  target_put_16(out.bytes.data() + 2, 0);
  std::memcpy(out.bytes.data() + 4, text, n);
  return out;
}

// The parts are joined with nothing between them, so rc_dir must bring its own separator: "out/",
// "msg" and "English" give "out/msg_English.bin". The caller frees the result.
char *table_file_name(const script_keyword *language) {
  const char *file = text_for_ascii_output(language->alias);
  if (mesgen.bin_prefix)
    return concat_strings(mesgen.rc_dir, mesgen.base_name, "_", file, ".bin", nullptr);
  return concat_strings(mesgen.rc_dir, file, ".bin", nullptr);
}

// A table that did not reach the disk whole is removed, and the run ends.
[[noreturn]] void fail_table(zob *out, const char *path) {
  tool_library_error(path);
  zob_close(out);
  remove_partial_output(path);
  exit_with_cleanup(1);
}

void write_message_bytes(zob *out, const char *path, zob_section *section, const void *bytes,
                         uint64_t offset, uint64_t count) {
  if (count != 0 && !zob_section_set_contents(out, section, bytes, static_cast<int64_t>(offset), count))
    fail_table(out, path);
}

void write_one_table(message_language_entry **entries, size_t count) {
  char *path = table_file_name(entries[0]->language);
  tool_note_made(path);
  zob *out = zob_open_write(path, "binary");
  if (out == nullptr) tool_fatal("can't open `%s' for output", path);
  // Without a format kind the library writes nothing at close.
  if (!zob_set_format(out, zob_format_object)) tool_library_fatal(path);
  zob_section *section = zob_section_create_with_flags(out, ".data", DATA_SECTION_FLAGS);
  if (section == nullptr) tool_library_fatal("zob_make_section");
  section->output_section = section;

  // A block is a run of ids rising by one: 1, 2, 3, 7 make two blocks and a header of 4 + 12 * 2 =
  // 28 bytes.
  size_t blocks = 1;
  for (size_t i = 1; i < count; i++)
    if (entries[i]->value != entries[i - 1]->value + 1) blocks++;
  uint64_t header_size = 4 + 12 * blocks;

  std::vector<message_entry_bytes> made;
  made.reserve(count);
  std::vector<uint64_t> offsets;
  uint64_t offset = header_size;
  for (size_t i = 0; i < count; i++) {
    made.push_back(mesgen.binary_utf16 ? make_utf16_entry(entries[i]) : make_8bit_entry(entries[i], path));
    offsets.push_back(offset);
    offset += made.back().bytes.size();
  }
  uint64_t total = round_up_4(offset);
  if (!zob_section_set_size(out, section, total)) tool_library_fatal("zob_set_section_size");
  uint8_t zero = 0;
  // The last byte goes first, which takes the section to its full length; the last entry later
  // covers it. The header alone has 16 bytes, so total - 1 cannot wrap.
  write_message_bytes(out, path, section, &zero, total - 1, 1);

  std::vector<uint8_t> header(header_size, 0);
  target_put_32(header.data(), static_cast<uint32_t>(blocks));
  uint8_t *block = header.data() + 4;
  for (size_t i = 0; i < count; i++) {
    if (i == 0 || entries[i]->value != entries[i - 1]->value + 1) {
      if (i != 0) block += 12;
      target_put_32(block, entries[i]->value);
      target_put_32(block + 8, static_cast<uint32_t>(offsets[i]));
    }
    // Rewritten for each entry, so the block ends up with its highest id. For 1, 2, 3, 7 the first
    // block reads 1, 3, 28, with the offset counted from the start of the table.
    target_put_32(block + 4, entries[i]->value);
  }
  write_message_bytes(out, path, section, header.data(), 0, header_size);
  for (size_t i = 0; i < count; i++)
    write_message_bytes(out, path, section, made[i].bytes.data(), offsets[i], made[i].bytes.size());
  // A table that did not reach the disk must not end as success.
  if (!zob_close(out)) {
    tool_library_error(path);
    remove_partial_output(path);
    exit_with_cleanup(1);
  }
  free(path);
}

}  // namespace

void target_put_16(uint8_t *where, uint32_t value) {
  if (mesgen.big_endian) {
    where[0] = static_cast<uint8_t>(value >> 8);
    where[1] = static_cast<uint8_t>(value);
  } else {
    where[0] = static_cast<uint8_t>(value);
    where[1] = static_cast<uint8_t>(value >> 8);
  }
}

// 0x12345678 comes out as 12 34 56 78 in big-endian order and as 78 56 34 12 otherwise.
void target_put_32(uint8_t *where, uint32_t value) {
  if (mesgen.big_endian) {
    target_put_16(where, value >> 16);
    target_put_16(where + 2, value & 0xffff);
  } else {
    target_put_16(where, value & 0xffff);
    target_put_16(where + 2, value >> 16);
  }
}

// An empty list writes nothing. A language split into two runs would give two tables under the
// same file name.
void write_binary_tables(message_language_entry **entries, size_t entry_count) {
  size_t start = 0;
  while (start < entry_count) {
    size_t end = start + 1;
    while (end < entry_count &&
           entries[end]->language->language->id == entries[start]->language->language->id)
      end++;
    write_one_table(entries + start, end - start);
    start = end;
  }
}
