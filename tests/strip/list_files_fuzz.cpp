// Symbol-list files and redefinition files of any bytes, read as the
// options read them, then every name they hold looked up in the lists and
// the redefinitions.  The flag byte picks the list (bits 0-2) and wildcard
// matching (bit 3).  A fatal message ends only this input.
#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "quarrix/strip/strip.h"
#include "quarrix/tools/tool_helpers.h"
#include "tests/support/fuzz_input.h"
#include "utility/file_names.h"
#include "utility/hash_table.h"

namespace {

std::jmp_buf fatal_return;

[[noreturn]] void leave_input() { std::longjmp(fatal_return, 1); }

symbol_name_list *list_of(uint8_t choice) {
  symbol_name_list *lists[] = {&copy_run.strip_list,    &copy_run.strip_unneeded_list,
                               &copy_run.keep_list,     &copy_run.localize_list,
                               &copy_run.globalize_list, &copy_run.keep_global_list,
                               &copy_run.weaken_list};
  return lists[choice % 7];
}

// The words of the texts, as names to look up.
std::vector<std::string> words_of(std::string_view a, std::string_view b) {
  std::vector<std::string> words = {"", "main", "*", "a?c"};
  for (std::string_view text : {a, b}) {
    size_t at = 0;
    while (at < text.size() && words.size() < 256) {
      size_t end = text.find_first_of(" \t\r\n#", at);
      if (end == std::string_view::npos) end = text.size();
      if (end > at) words.emplace_back(text.substr(at, end - at));
      at = end + 1;
    }
  }
  return words;
}

// The lowest free descriptor: the one the next fopen takes.
int next_descriptor() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd;
}

void release() {
  for (symbol_name_list *list :
       {&copy_run.strip_list, &copy_run.strip_unneeded_list, &copy_run.keep_list,
        &copy_run.localize_list, &copy_run.globalize_list, &copy_run.keep_global_list,
        &copy_run.weaken_list})
    if (list->table != nullptr) hash_table_delete(list->table);
  for (symbol_redefinition *r = copy_run.redefinitions; r != nullptr;) {
    symbol_redefinition *next = r->next;
    std::free(r->old_name);
    std::free(r->new_name);
    std::free(r);
    r = next;
  }
  reset_copy_settings();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t flags;
  std::string_view list_text, pairs_text;
  if (!fuzz_input::split_flagged_pair(data, size, &flags, &list_text, &pairs_text)) return 0;
  std::string list_path, pairs_path;
  if (const char *p = fuzz_input::write_scratch_file("symbols.list", list_text)) list_path = p;
  if (const char *p = fuzz_input::write_scratch_file("pairs.list", pairs_text)) pairs_path = p;
  if (list_path.empty() || pairs_path.empty()) return 0;

  tool_program_name = "strip_list_files_fuzz";
  exit_cleanup_hook = leave_input;
  reset_copy_settings();
  create_symbol_lists();
  copy_run.wildcard = (flags & 8) != 0;
  fuzz_input::quiet_stderr quiet;
  // The list keeps pointers into the file's text, which lives to the end of
  // a run: the harness frees it.  A fatal message leaves the reader's buffer
  // and open file behind: the harness closes the file's descriptor and keeps
  // the blocks, as the C library still lists the stream.
  fuzz_input::kept_blocks blocks;
  volatile int file_descriptor = next_descriptor();
  volatile bool ended = false;
  if (setjmp(fatal_return) == 0) {
    add_symbols_from_list_file(list_path.c_str(), list_of(flags));
    file_descriptor = next_descriptor();
    add_redefinitions_from_file(pairs_path.c_str());
  } else {
    ended = true;
    if (file_descriptor >= 0) close(file_descriptor);
  }
  for (const std::string &word : words_of(list_text, pairs_text)) {
    for (uint8_t i = 0; i < 7; i++) (void)name_in_symbol_list(word.c_str(), *list_of(i));
    (void)redefined_symbol_name(word.c_str());
  }
  release();
  if (ended)
    blocks.keep();
  else
    blocks.release();
  exit_cleanup_hook = nullptr;
  return 0;
}
