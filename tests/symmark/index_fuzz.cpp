// Fuzz target: any bytes as an archive whose index symmark rebuilds (the
// first byte picks -D); the rebuilt archive must read back whole, its map
// naming only symbols its members define, and a failed run must leave the
// archive as it was (archive_tool_fuzz.h).
#include "tests/symmark/archive_tool_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || !archive_tool_fuzz::start("symmark")) return 0;
  std::string_view archive(reinterpret_cast<const char *>(data) + 1, size - 1);
  bool deterministic = (data[0] & 1) != 0;
  archive_tool_fuzz::run(archive, "", true, [deterministic]() -> zob * {
    archive_tool.deterministic = deterministic ? 1 : 0;
    rebuild_archive_index(archive_tool_fuzz::archive_name);
    return nullptr;
  });
  return 0;
}
