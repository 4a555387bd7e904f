// Fuzz target: the archive tool's operations on any bytes as an archive:
// list, print, extract (into a folder of the run's own), delete, move,
// replace and quick append of the files a.o and b.o, with their modifiers,
// through the program's own dispatch (archive_tool_fuzz.h has the checks).
//
// Byte 0: bits 0-2 the operation (t p x d m r q, 7 is r with u); bit 3 v;
// bit 4 N (d and x), c (m, which then replaces); bit 5 a position, bit 6
// before rather than after; bit 7 P.  Byte 1: bits 0-1 the files named
// (none, a.o, b.o, both); bit 2 D; bit 3 S; bit 4 s; bit 5 T; bit 6 f; bit 7
// o.  Then a flag byte (bit 0: the position names b.o; bits 1-2: the N
// count less one), the archive's length and bytes, and the bytes of both
// files.
#include "tests/symmark/archive_tool_fuzz.h"

namespace {

const archive_operation operations[] = {ARCHIVE_OP_TABLE,   ARCHIVE_OP_PRINT,       ARCHIVE_OP_EXTRACT,
                                        ARCHIVE_OP_DELETE,  ARCHIVE_OP_MOVE,        ARCHIVE_OP_REPLACE,
                                        ARCHIVE_OP_QUICK_APPEND, ARCHIVE_OP_REPLACE};

void settings_for(uint8_t first, uint8_t second, uint8_t flags) {
  archive_tool.operation = operations[first & 7];
  archive_tool.newer_only = (first & 7) == 7;
  archive_tool.verbose = (first & 0x08) != 0;
  if ((first & 0x10) != 0) {
    if (archive_tool.operation == ARCHIVE_OP_DELETE || archive_tool.operation == ARCHIVE_OP_EXTRACT) {
      archive_tool.counted_names = true;
      archive_tool.counted_instance = 1 + (flags >> 1 & 3);
    } else if (archive_tool.operation == ARCHIVE_OP_MOVE) {
      archive_tool.silent_create = true;
    }
  }
  if ((first & 0x20) != 0 && (archive_tool.operation == ARCHIVE_OP_MOVE ||
                              archive_tool.operation == ARCHIVE_OP_REPLACE)) {
    archive_tool.position = (first & 0x40) != 0 ? INSERT_BEFORE : INSERT_AFTER;
    archive_tool.position_name = (flags & 1) != 0 ? "b.o" : "a.o";
  }
  archive_tool.full_path = (first & 0x80) != 0;
  archive_tool.deterministic = (second & 0x04) != 0 && !archive_tool.newer_only ? 1 : 0;
  if ((second & 0x08) != 0) archive_tool.symbol_map_request = -1;
  if ((second & 0x10) != 0) archive_tool.symbol_map_request = 1;
  archive_tool.make_thin = (second & 0x20) != 0;
  archive_tool.truncate_names = (second & 0x40) != 0;
  archive_tool.preserve_dates = (second & 0x80) != 0;
  if (archive_tool.operation == ARCHIVE_OP_QUICK_APPEND && archive_tool.symbol_map_request != 0)
    archive_tool.operation = ARCHIVE_OP_REPLACE;
}

bool only_reads(archive_operation operation) {
  return operation == ARCHIVE_OP_EXTRACT || operation == ARCHIVE_OP_TABLE ||
         operation == ARCHIVE_OP_PRINT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t flags;
  std::string_view archive, member;
  if (size < 2 || !fuzz_input::split_flagged_pair(data + 2, size - 2, &flags, &archive, &member) ||
      !archive_tool_fuzz::start("packle"))
    return 0;
  uint8_t first = data[0], second = data[1];
  static char name_a[] = "../a.o", name_b[] = "../b.o";
  char *named[2];
  int count = 0;
  if ((second & 1) != 0) named[count++] = name_a;
  if ((second & 2) != 0) named[count++] = name_b;
  bool alters = !only_reads(operations[first & 7]);
  archive_tool_fuzz::run(archive, member, alters, [&]() -> zob * {
    settings_for(first, second, flags);
    return run_archive_operation(archive_tool_fuzz::archive_name, named, count);
  });
  return 0;
}
