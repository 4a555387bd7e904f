/*
 * Builds the inputs of the reader tests and turns results back into text. Some helpers pack COFF
 * entries and a small object byte by byte; others write stabs entries as assembler directives and
 * have clang assemble them into an object on disk. That object is opened through zob with its
 * symbols loaded, and a model read from it can be printed to a string. A clang or open error
 * becomes a gtest failure, and the caller goes on with an empty path or an empty symbol table.
 */
#include "tests/debug_info/read_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "quarrix/debug_info/debug_print.h"
#include "zob/zob_demangle.h"

namespace read_fixture {

namespace {

// Least significant byte first, whatever the host's order: put_le(out, 0x1234, 4) appends 34 12 00
// 00. Bytes above `width` are dropped.
void put_le(std::string &out, uint64_t value, int width) {
  for (int i = 0; i < width; i++) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

std::string coff_function_aux(uint32_t size) {
  std::string out;
  put_le(out, 0, 4);
  put_le(out, size, 4);
  // 4 + 4 + 10 bytes make 18, the size of the COFF symbol table slot that an aux entry has to
  // fill.
  return out + std::string(10, '\0');
}

std::string coff_tag_aux(uint32_t tag_index, uint16_t size, uint32_t end_index) {
  std::string out;
  put_le(out, tag_index, 4);
  put_le(out, 0, 2);
  put_le(out, size, 2);
  put_le(out, 0, 4);
  put_le(out, end_index, 4);
  return out + std::string(2, '\0');
}

std::string coff_array_aux(uint16_t size, std::vector<uint16_t> dimensions) {
  std::string out;
  put_le(out, 0, 4);
  put_le(out, 0, 2);
  put_le(out, size, 2);
  // Four dimension slots are written whatever the caller gives: a shorter list is padded with
  // zeros and a longer one cut, which keeps the entry at 18 bytes.
  dimensions.resize(4);
  for (uint16_t d : dimensions) put_le(out, d, 2);
  return out + std::string(2, '\0');
}

ostrel_inputs::coff_object c_object(bool with_main) {
  using namespace ostrel_inputs;
  coff_object o;
  coff_section text{".text", 0x60000020, std::string(16, '\x90')};
  // Line entries: the function (symbol 2), then lines 2 and 3.
  text.lines = coff_line(2, 0) + coff_line(3, 2) + coff_line(8, 3);
  o.sections.push_back(text);
  o.symbols = {coff_symbol(".file", 0, -2, 0, 103, 1), coff_file_aux("c.c")};
  // The first line entry names symbol 2. That is _main only because ".file" and its aux entry take
  // slots 0 and 1; without main, slot 2 holds ".bf".
  if (with_main) {
    o.symbols.push_back(coff_symbol("_main", 0, 1, 0x24, 2, 1));
    o.symbols.push_back(coff_function_aux(16));
  }
  o.symbols.push_back(coff_symbol(".bf", 0, 1, 0, 101, 1));
  o.symbols.push_back(coff_block_aux(10));
  o.symbols.push_back(coff_symbol("_i", 8, -1, 4, 1));
  o.symbols.push_back(coff_symbol(".ef", 15, 1, 0, 101));
  return o;
}

std::vector<stab> fixture_a(std::vector<stab> extra) {
  std::vector<stab> entries = {{"/src/", 0x64, 0, 0},
                               {"a.c", 0x64, 0, 0},
                               {"int:t1=r1;-2147483648;2147483647;", 0x80, 0, 0}};
  // The extra entries go after the int typedef, so they can refer to type 1, and before main, so
  // they stay at file scope.
  entries.insert(entries.end(), extra.begin(), extra.end());
  std::vector<stab> rest = {{"main:F1", 0x24, 0, 0},
                            {"", 0x44, 2, 0},
                            {"", 0x44, 3, 4},
                            {"", 0x24, 0, 8},
                            {"", 0x64, 0, 8}};
  entries.insert(entries.end(), rest.begin(), rest.end());
  return entries;
}

const char *const fixture_a_body =
    "/src/a.c:\ntypedef int32 int;\nint main ()\n{ /* 0x0 */\n"
    "  /* file /src/a.c line 2 addr 0x0 */\n  /* file /src/a.c line 3 addr 0x4 */\n} /* 0x8 */\n";

std::string stabs_assembly(const std::vector<stab> &entries, bool coff_flags,
                           const std::string &entry_section, const std::string &string_section,
                           const std::string &entry_tail) {
  // Offset 0 holds a lone NUL, so entries with an empty string can all point there. With
  // fixture_a, "/src/" then lands at 1 and "a.c" at 7.
  std::string strings = std::string(1, '\0');
  std::string out = ".section " + entry_section + (coff_flags ? ",\"dr\"\n" : ",\"\",@progbits\n");
  std::string body;
  for (const stab &e : entries) {
    size_t at = 0;
    // An explicit index wins, and the entry's own string is then not added to the block.
    if (e.strx >= 0) {
      at = static_cast<size_t>(e.strx);
    } else if (!e.string.empty()) {
      at = strings.size();
      strings += e.string + '\0';
    }
    body += "  .long " + std::to_string(at) + "\n  .byte " + std::to_string(e.type) +
            ", 0\n  .short " + std::to_string(e.desc) + "\n  .long " + std::to_string(e.value) +
            "\n";
  }
  // The header entry carries the entry count, itself excluded, and the string block's size. Both
  // are known only after the loop, which is why the entries were collected in `body`.
  out += "  .long 0\n  .byte 0, 0\n  .short " + std::to_string(entries.size()) + "\n  .long " +
         std::to_string(strings.size()) + "\n" + body + entry_tail;
  out += ".section " + string_section + (coff_flags ? ",\"dr\"\n" : ",\"\",@progbits\n");
  for (char c : strings) out += "  .byte " + std::to_string(static_cast<unsigned char>(c)) + "\n";
  return out;
}

std::string assemble(const testsupport::scratch_dir &dir, const std::string &name,
                     const std::string &text, const char *target) {
  std::string source = dir.write(name + ".s", text);
  std::string out = dir.file(name);
  testsupport::run_result r = testsupport::run(
      {"clang", std::string("--target=") + target, "-c", "-o", out, source});
  if (r.status != 0) {
    ADD_FAILURE() << "clang failed: " << r.err;
    return "";
  }
  return out;
}

opened_object::opened_object(const std::string &path, const char *target) {
  file = zob_open_read(path.c_str(), target);
  if (file == nullptr || !zob_recognize(file, zob_format_object)) {
    ADD_FAILURE() << "cannot open " << path;
    // The lone terminator keeps count() at 0 and symbols.data() usable after a failed open.
    symbols.push_back(nullptr);
    return;
  }
  int64_t size = (file->flags & HAS_SYMS) ? file->target->symbol_table_size(file) : 0;
  // The table size is in bytes, hence the division; the extra slot leaves room for the terminator.
  // A zero or negative size or count ends as a table with the terminator alone.
  symbols.resize(size > 0 ? size / sizeof(zob_symbol *) + 1 : 1);
  int64_t n = size > 0 ? file->target->fill_symbol_table(file, symbols.data()) : 0;
  symbols.resize(n > 0 ? n + 1 : 1);
  symbols.back() = nullptr;
}

opened_object::~opened_object() {
  if (file != nullptr) zob_close(file);
}

std::string print_model(debug_info_handle *info, zob *file, zob_symbol **symbols, bool tags) {
  char *buffer = nullptr;
  size_t size = 0;
  std::FILE *stream = open_memstream(&buffer, &size);
  bool ok = debug_print_all(stream, info, file, symbols, zob_demangle_symbol, tags);
  // The stream has to be closed before `buffer` and `size` are read, since open_memstream only
  // brings them up to date on a flush or close. The buffer then belongs to this function.
  std::fclose(stream);
  std::string out(buffer, size);
  std::free(buffer);
  EXPECT_TRUE(ok);
  return out;
}

}  // namespace read_fixture
