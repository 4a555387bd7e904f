// The built-in default target, the target and architecture lists, and the
// -i listing of what each target can hold.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarrix/tools/tool_helpers.h"
#include "utility/file_names.h"

namespace {

// Sets the library's default target and prints what its targets and architectures support. The -i
// listing first walks the target list, trying each architecture number on an object opened for
// writing, then repeats the trials as a matrix cut into groups that fit the terminal width. Both
// passes open their objects on a temporary file that is removed afterwards, and share a failed
// flag that decides the exit status.
constexpr const char *default_target_name = "i686-pc-mingw32";
constexpr int first_arch = 2;
constexpr int last_arch = 88;

const char *order_text(zob_byte_order order) {
  switch (order) {
    case zob_endian_big:
      return "big endian";
    case zob_endian_little:
      return "little endian";
    default:
      return "endianness unknown";
  }
}

void print_name_list(FILE *stream, const char *program_name, const char *what,
                     const char **names) {
  if (program_name != nullptr)
    fprintf(stream, "%s: supported %s:", program_name, what);
  else
    fprintf(stream, "Supported %s:", what);
  // The array ends with a null entry; a null array prints the heading alone.
  for (const char **p = names; p != nullptr && *p != nullptr; p++) fprintf(stream, " %s", *p);
  putc('\n', stream);
  // Takes over the array itself but not the strings in it, so callers must pass a heap array and
  // not use it again.
  free(names);
}

// Opens the temporary name for writing with the target and makes it an
// object; null (after a report, with *failed set) when that goes wrong in a
// way other than the target refusing objects.
zob *open_as_object(const char *temp_name, const zob_target *target, bool *failed) {
  zob *z = zob_open_write(temp_name, target->target_name);
  if (z == nullptr) {
    tool_library_error(temp_name);
    *failed = true;
    return nullptr;
  }
  if (!zob_set_format(z, zob_format_object)) {
    // invalid_op means that the target has no object format, which is an ordinary answer: the
    // caller gets null but *failed stays as it was.
    if (zob_get_error() != zob_err_invalid_op) {
      tool_library_error(target->target_name);
      *failed = true;
    }
    // The descriptor must be closed on this path too, since the caller sees only null.
    zob_close_keep_contents(z);
    return nullptr;
  }
  return z;
}

bool list_targets(bool *failed) {
  char *temp_name = temp_file_create(nullptr);
  for (const zob_target *const *entry = zob_target_list; *entry != nullptr; entry++) {
    const zob_target *target = *entry;
    printf("%s\n (header %s, data %s)\n", target->target_name,
           order_text(target->header_byte_order), order_text(target->data_byte_order));
    zob *z = open_as_object(temp_name, target, failed);
    if (z == nullptr) continue;
    // Each accepted architecture is set on the same open object, so only the printed name records
    // the answer.
    for (int arch = first_arch; arch <= last_arch; arch++)
      if (z->target->set_arch_mach(z, arch, 0))
        printf("  %s\n", zob_arch_mach_printable_name(arch, 0));
    zob_close_keep_contents(z);
  }
  unlink(temp_name);
  free(temp_name);
  return !*failed;
}

int columns_limit() {
  const char *columns = getenv("COLUMNS");
  // atoi gives 0 for text that is not a number, which falls back to 80 just like an unset
  // variable.
  int width = columns != nullptr ? atoi(columns) : 0;
  return width != 0 ? width : 80;
}

void print_matrix_group(const std::vector<const zob_target *> &group, bool *failed) {
  // Fifteen blanks match the row labels below, 14 columns plus a space, so that the target names
  // stand above their cells.
  printf("\n%*s", 15, " ");
  for (const zob_target *target : group) printf("%s ", target->target_name);
  putchar('\n');

  char *temp_name = temp_file_create(nullptr);
  for (int arch = first_arch; arch <= last_arch; arch++) {
    const char *arch_name = zob_arch_mach_printable_name(arch, 0);
    // Numbers in the range without an architecture get no row.
    if (strcmp(arch_name, "UNKNOWN!") == 0) continue;
    printf("%*s ", 14, arch_name);
    for (const zob_target *target : group) {
      zob *z = open_as_object(temp_name, target, failed);
      bool ok = z != nullptr && z->target->set_arch_mach(z, arch, 0);
      if (ok) {
        printf("%s ", target->target_name);
      } else {
        // As many dashes as the name has letters keep the later columns aligned.
        for (size_t i = strlen(target->target_name); i > 0; i--) putchar('-');
        putchar(' ');
      }
      // Closed before the next target opens the same temporary name.
      if (z != nullptr) zob_close_keep_contents(z);
    }
    putchar('\n');
  }
  unlink(temp_name);
  free(temp_name);
}

}  // namespace

void tool_set_default_target() {
  if (!zob_set_default_target(default_target_name))
    tool_fatal("can't set ZOB default target to `%s': %s", default_target_name,
               zob_error_message(zob_get_error()));
}

void tool_list_supported_targets(const char *program_name, FILE *stream) {
  print_name_list(stream, program_name, "targets", zob_target_name_list());
}

void tool_list_supported_architectures(const char *program_name, FILE *stream) {
  print_name_list(stream, program_name, "architectures", zob_arch_name_list());
}

int tool_display_target_info() {
  bool failed = false;
  printf("ZOB header file version %s\n", ZOB_VERSION_TEXT);
  // A failure in the list ends the run before the matrix is started.
  if (!list_targets(&failed)) return 1;

  int limit = columns_limit();
  std::vector<const zob_target *> group;
  int width = 0;
  for (const zob_target *const *entry = zob_target_list; *entry != nullptr; entry++) {
    int length = static_cast<int>(strlen((*entry)->target_name));
    // With a limit of 80 and names of 10 letters, the first target makes the width 15 + 10 + 1 =
    // 26 and each further one adds 11, so five fit at 70 and a sixth, at 81, starts a new group. A
    // name too wide for the limit still gets a group of its own.
    if (!group.empty() && width + length + 1 < limit) {
      group.push_back(*entry);
      width += length + 1;
      continue;
    }
    if (!group.empty()) print_matrix_group(group, &failed);
    group.assign(1, *entry);
    width = 15 + length + 1;
  }
  // The loop prints a group only when the next one begins, so the last is left to print here.
  if (!group.empty()) print_matrix_group(group, &failed);
  return failed ? 1 : 0;
}
