// Archive member lines of verbose listings, file-mode strings and the
// archive(member) name of a descriptor.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "quarrix/tools/tool_helpers.h"

namespace {

// Turns file modes and member headers into listing text, and names a descriptor as
// archive(member). A verbose line starts from a stat record that the member's target fills in; the
// mode becomes letters, and the name is printed last. Without a record the name stands alone. The
// archive(member) text lives in one static buffer that every call shares, so a caller must copy it
// before asking for another name.
char type_letter(mode_t mode) {
  if (S_ISDIR(mode)) return 'd';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISBLK(mode)) return 'b';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISSOCK(mode)) return 's';
  if (S_ISFIFO(mode)) return 'p';
  return '-';
}

// r, w and x of one class of users; `special` replaces x by `letter` (upper
// case when x is not set).
void permission_triple(mode_t mode, mode_t read, mode_t write, mode_t execute, mode_t special,
                       char letter, char *out) {
  out[0] = (mode & read) ? 'r' : '-';
  out[1] = (mode & write) ? 'w' : '-';
  bool x = (mode & execute) != 0;
  // With letter 's', a set special bit shows as 's' when x is also set and as 'S' ('s' - 'a' +
  // 'A') when it is not.
  if (mode & special)
    out[2] = x ? letter : static_cast<char>(letter - 'a' + 'A');
  else
    out[2] = x ? 'x' : '-';
}

// The archive(member) text, kept between calls.
struct archive_name_buffer {
  char *text = nullptr;
  size_t capacity = 0;
};
archive_name_buffer name_buffer;

}  // namespace

void tool_mode_string(mode_t mode, char *out) {
  out[0] = type_letter(mode);
  permission_triple(mode, S_IRUSR, S_IWUSR, S_IXUSR, S_ISUID, 's', out + 1);
  permission_triple(mode, S_IRGRP, S_IWGRP, S_IXGRP, S_ISGID, 's', out + 4);
  permission_triple(mode, S_IROTH, S_IWOTH, S_IXOTH, S_ISVTX, 't', out + 7);
}

void tool_print_member_description(FILE *stream, zob *member, bool verbose) {
  struct stat sb;
  // A failing member_stat is not reported; the line falls back to the bare name.
  bool known = verbose && member->target->member_stat(member, &sb) == 0;
  tool_print_member_line(stream, member->filename, known ? &sb : nullptr);
}

void tool_print_member_line(FILE *stream, const char *name, const struct stat *header) {
  if (header != nullptr) {
    const struct stat &sb = *header;
    char mode[11];
    tool_mode_string(sb.st_mode, mode);
    mode[10] = '\0';
    char time_text[32] = "";
    time_t when = sb.st_mtime;
    const char *standard = ctime(&when);  // "Www Mmm dd hh:mm:ss yyyy\n"
    // Offset 4 holds "Mmm dd hh:mm" and offset 20 the year, so "Thu Jan  1 00:00:00 1970" becomes
    // "Jan  1 00:00 1970"; the length test keeps both offsets inside the text.
    if (standard != nullptr && strlen(standard) >= 24)
      snprintf(time_text, sizeof time_text, "%.12s %.4s", standard + 4, standard + 20);
    // mode + 1 skips the type letter, leaving the nine permission characters.
    fprintf(stream, "%s %ld/%ld %6lu %s ", mode + 1, static_cast<long>(sb.st_uid),
            static_cast<long>(sb.st_gid), static_cast<unsigned long>(sb.st_size), time_text);
  }
  fprintf(stream, "%s\n", name);
}

const char *zob_get_archive_filename(const zob *z) {
  if (z == nullptr) {
    zob_get_assert_handler()("ZOB %s assertion fail %s:%d", ZOB_VERSION_TEXT, "quarrix/bucomm",
                             602);
    abort();
  }
  if (z->parent_archive == nullptr) return z->filename;
  const char *archive = z->parent_archive->filename != nullptr ? z->parent_archive->filename : "";
  const char *member = z->filename != nullptr ? z->filename : "";
  // Two parentheses and the terminator make the 3: "lib.a" and "x.o" need 5 + 3 + 3 = 11 bytes,
  // and a fresh buffer gets 11 + 5 = 16.
  size_t needed = strlen(archive) + strlen(member) + 3;
  if (needed > name_buffer.capacity) {
    size_t capacity = needed + needed / 2;
    free(name_buffer.text);
    name_buffer.text = static_cast<char *>(zob_alloc_heap(capacity));
    // A capacity of 0 after a failed allocation makes the next call try again instead of writing
    // through null.
    name_buffer.capacity = name_buffer.text != nullptr ? capacity : 0;
    if (name_buffer.text == nullptr) return z->filename;
  }
  snprintf(name_buffer.text, name_buffer.capacity, "%s(%s)", archive, member);
  return name_buffer.text;
}
