// The per-file step: check and open one input, recognise an archive, an
// object or a core file and copy it into a new output.
#include <cstdlib>
#include <cstring>

#include "quarrix/strip/strip.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/file_names.h"
#include "zob/zob_coff.h"

namespace {

// Takes over both match lists and frees them, so the caller must not touch them afterwards; either
// may be null.
void report_no_format(const char *input_path, zob_error_code object_error, char **object_matches,
                      char **core_matches) {
  // The core attempt has replaced the library's error since the object attempt failed. The
  // object's error is put back so that the message below speaks of it.
  if (zob_get_error() != object_error) zob_set_error(object_error);
  tool_library_error_at(input_path, nullptr, nullptr, nullptr);
  if (object_error == zob_err_ambiguous && object_matches != nullptr)
    tool_list_matching_formats(object_matches);
  if (core_matches != nullptr) tool_list_matching_formats(core_matches);
  free(object_matches);
  free(core_matches);
  copy_run.status = 1;
}

// The output in `output_target`; null (the input closed) after a report.
zob *open_output(zob *input, const char *output_path, const char *output_target) {
  zob *output = zob_open_write(output_path, output_target);
  if (output == nullptr) {
    tool_library_error_at(shown_output_name(output_path), nullptr, nullptr, nullptr);
    copy_run.status = 1;
    zob_close(input);
    return nullptr;
  }
  // Done before any section is created in the new output, so the mode is settled when the first
  // name arrives.
  apply_long_section_names_mode(output, input->target, copy_run.long_section_names);
  return output;
}

// Owns both handles from here on and closes them on each path. The output goes first because its
// symbol table is made of the input's symbols, which must still exist while it is finished.
void copy_object_file(zob *input, const char *input_path, const char *output_path,
                      const char *output_target, const zob_arch_info *arch) {
  if (output_target == nullptr) output_target = input->target->target_name;
  zob *output = open_output(input, output_path, output_target);
  if (output == nullptr) return;
  // A failed copy is only noted in the status; the output is still closed and the input after it.
  if (!copy_object_contents(input, output, arch)) copy_run.status = 1;
  if (!zob_close_or_discard(output)) {
    tool_library_error_at(shown_output_name(output_path), nullptr, nullptr, nullptr);
    copy_run.status = 1;
    zob_close(input);
    return;
  }
  if (!zob_close(input)) {
    tool_library_error_at(input_path, nullptr, nullptr, nullptr);
    copy_run.status = 1;
  }
}

// A name that messages show for a file the run writes.
struct shown_name {
  // Both pointers are kept as given, without copying the text, so the strings must outlive their
  // use in messages and in remove_made_files.
  const char *path;
  const char *shown;
};
shown_name run_output, member_output;

}  // namespace

void show_output_as(const char *path, const char *shown) { run_output = {path, shown}; }
void show_member_output_as(const char *path, const char *shown) { member_output = {path, shown}; }

const char *shown_output_name(const char *path) {
  // Paths are compared by their text, and the member's entry is tried first. A null path or a
  // half-filled entry matches nothing, so the path comes back unchanged.
  for (const shown_name *n : {&member_output, &run_output})
    if (path != nullptr && n->path != nullptr && n->shown != nullptr && strcmp(path, n->path) == 0)
      return n->shown;
  return path;
}

void remove_made_files() {
  remove_archive_temporaries();
  if (run_output.path != nullptr) unlink_regular_file(run_output.path);
  // Clearing the entry makes a second call leave the file system alone here.
  run_output = {};
}

void discard_output(zob *output) {
  // The library keeps a descriptor whose writing failed; close it unwritten.
  output->direction = zob_dir_read;
  output->format = zob_format_unknown;
  zob_close(output);
}

// KEEP asks the input's target, ENABLE gives true, and any other mode gives false.
void apply_long_section_names_mode(zob *output, const zob_target *input_target,
                                   long_section_names_mode mode) {
  bool value = mode == LONG_SECTION_NAMES_ENABLE;
  if (mode == LONG_SECTION_NAMES_KEEP) value = zob_coff_long_section_names(input_target) != 0;
  zob_coff_enable_long_section_names(output, value);
}

// Tries archive, then object, then core file, and the first format that fits decides. Each failure
// is recorded in copy_run.status, as nothing is returned.
void copy_one_input_file(const char *input_path, const char *output_path, const char *input_target,
                         const char *output_target, const zob_arch_info *arch) {
  int64_t size = tool_file_size(input_path);
  if (size == 0) tool_nonfatal("error: the input file '%s' is empty", input_path);
  // A negative size gets no message here, only the status; zero has just been reported.
  if (size < 1) {
    copy_run.status = 1;
    return;
  }
  zob *input = zob_open_read(input_path, input_target);
  if (input == nullptr) {
    tool_library_error_at(input_path, nullptr, nullptr, nullptr);
    copy_run.status = 1;
    return;
  }
  // Set before the first recognition, so the input already carries the wish when its format is
  // examined.
  if (copy_run.compression == DEBUG_COMPRESS) input->flags |= ZOB_COMPRESS_SECTIONS;
  if (copy_run.compression == DEBUG_DECOMPRESS) input->flags |= ZOB_DECOMPRESS;

  if (zob_recognize(input, zob_format_archive)) {
    // Must be worked out before the next line fills output_target in: it tells the archive copier
    // whether the target was asked for or merely taken from the input.
    bool force = output_target != nullptr;
    if (!force) output_target = input->target->target_name;
    zob *output = open_output(input, output_path, output_target);
    // When the output is null, open_output has already closed the input.
    if (output != nullptr) copy_archive_members(input, output, output_target, force, arch);
    return;
  }

  char **object_matches = nullptr;
  if (zob_recognize_with_matches(input, zob_format_object, &object_matches)) {
    free(object_matches);
    copy_object_file(input, input_path, output_path, output_target, arch);
    return;
  }
  // Saved now because the core attempt below overwrites the library's error.
  zob_error_code object_error = zob_get_error();
  char **core_matches = nullptr;
  if (zob_recognize_with_matches(input, zob_format_core, &core_matches)) {
    free(object_matches);
    free(core_matches);
    copy_object_file(input, input_path, output_path, output_target, arch);
    return;
  }
  report_no_format(input_path, object_error, object_matches, core_matches);
  zob_close(input);
}
