// Handlers run at exit, newest first, and the removal of an output that a
// run left half written.
#include <cstdlib>

#include "quarrix/symmark/symmark.h"
#include "utility/file_names.h"

// Keeps exit handlers in a chain of fixed blocks and runs them in reverse order of registration
// through exit_cleanup_hook, which the first registration installs; one of them deletes the file
// recorded in archive_cleanup.
archive_cleanup_state archive_cleanup;

namespace {

constexpr int handlers_per_block = 32;

struct exit_handler_block {
  void (*handlers[handlers_per_block])();
  long count;
  exit_handler_block *previous;
};

exit_handler_block first_block;
exit_handler_block *newest_block = nullptr;

}  // namespace

int register_exit_handler(void (*handler)()) {
  if (newest_block == nullptr) {
    exit_cleanup_hook = run_exit_handlers;
    newest_block = &first_block;
  }
  // The 33rd handler opens a second block, whose count calloc has zeroed. If that allocation
  // fails, -1 is returned and the handlers already held stay registered.
  if (newest_block->count == handlers_per_block) {
    auto *block = static_cast<exit_handler_block *>(std::calloc(1, sizeof(exit_handler_block)));
    if (block == nullptr) return -1;
    block->previous = newest_block;
    newest_block = block;
  }
  newest_block->handlers[newest_block->count++] = handler;
  return 0;
}

void run_exit_handlers() {
  for (exit_handler_block *block = newest_block; block != nullptr; block = block->previous)
    for (long i = block->count; i > 0; i--) block->handlers[i - 1]();
}

void remove_partial_output() {
  if (archive_cleanup.file_name == nullptr) return;
  if (archive_cleanup.descriptor != nullptr) zob_cache_close(archive_cleanup.descriptor);
  if (archive_cleanup.stream != nullptr) std::fclose(archive_cleanup.stream);
  unlink_regular_file(archive_cleanup.file_name);
  // Clearing the name makes a second call return at once, so the stream is not closed twice.
  archive_cleanup.file_name = nullptr;
}
