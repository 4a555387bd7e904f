// Runs one tool helper named on the command line, so that the tests can
// see its exact output and exit status.  The program name is always "prog".
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarrix/tools/tool_helpers.h"
#include "zob/core/target_defaults.h"

namespace {

// Carries out one helper call for each run: main() compares the first argument with the known
// commands, prepares what the helper reads, such as the library's error code or a list of names,
// and calls it. Commands about members share archive_member(), whose target answers stat requests
// with the fixed values of stat_member(), so no archive is needed on disk. Status 2 means a
// missing or unknown command, which keeps it apart from the 1 of the fatal helpers. The other
// arguments are used unchecked, so the caller must pass those that a command needs.
int stat_member(zob *, struct stat *sb) {
  memset(sb, 0, sizeof *sb);
  sb->st_mode = S_IFREG | 0644;
  sb->st_uid = 1000;
  sb->st_gid = 100;
  sb->st_size = 1234;
  sb->st_mtime = 1700000000;  // 2023-11-14 22:13:20 UTC
  return 0;
}

// Built at compile time from the library's default target, with only the name and the stat
// callback replaced.
constexpr zob_target member_target = [] {
  zob_target t = _zob_default_target(zob_endian_little);
  t.target_name = "probe-member";
  t.member_stat = stat_member;
  return t;
}();

// A member "a.o" of "lib.a" with a ".text" section.
zob *archive_member(zob **archive) {
  *archive = _zob_new_descriptor();
  (*archive)->filename = "lib.a";
  // Both descriptors belong to the caller, which deletes the member before the archive it points
  // at.
  zob *member = _zob_new_descriptor();
  member->filename = "a.o";
  member->parent_archive = *archive;
  member->target = &member_target;
  return member;
}

}  // namespace

int main(int argc, char **argv) {
  // Set before the helpers run, as their messages begin with it.
  tool_program_name = "prog";
  if (argc < 2) return 2;
  std::string command = argv[1];
  // Null when absent, which list-targets passes on to get the headings without a program name.
  const char *arg = argc > 2 ? argv[2] : nullptr;

  if (command == "library-error") {  // CODE [TEXT]
    zob_set_error(atoi(arg));
    tool_library_error(argc > 3 ? argv[3] : nullptr);
  } else if (command == "library-fatal") {
    zob_set_error(zob_err_no_symbols);
    tool_library_fatal(arg);
  } else if (command == "library-error-at") {  // member | section | file
    zob *archive;
    zob *member = archive_member(&archive);
    zob_section *section = zob_section_create(member, ".text");
    zob_set_error(zob_err_wrong_format);
    if (strcmp(arg, "member") == 0)
      tool_library_error_at(nullptr, member, nullptr, nullptr);
    else if (strcmp(arg, "section") == 0)
      tool_library_error_at(nullptr, member, section, "reading %s", "symbols");
    else
      tool_library_error_at("plain.o", nullptr, section, "no %d", 3);
    _zob_delete(member);
    _zob_delete(archive);
  } else if (command == "nonfatal") {
    tool_nonfatal("%s and %d", arg, 7);
    puts("still here");
  } else if (command == "fatal") {
    printf("flushed first");
    tool_fatal("%s", arg);
  } else if (command == "matching") {
    char pe[] = "pe-i386", elf[] = "elf32-i386";
    // The null pointer marks the end of the list.
    char *names[] = {pe, elf, nullptr};
    tool_list_matching_formats(names);
  } else if (command == "set-default-target") {
    tool_set_default_target();
    // The first entry is read after the call, so it shows the default that the helper chose.
    puts(zob_default_targets[0]->target_name);
  } else if (command == "list-targets") {
    tool_list_supported_targets(arg, stdout);
    tool_list_supported_architectures(arg, stdout);
  } else if (command == "target-info") {
    return tool_display_target_info();
  } else if (command == "member-line") {  // verbose | plain
    zob *archive;
    zob *member = archive_member(&archive);
    tool_print_member_description(stdout, member, strcmp(arg, "verbose") == 0);
    _zob_delete(member);
    _zob_delete(archive);
  } else if (command == "parse-address") {  // TEXT OPTION
    printf("%llu\n", static_cast<unsigned long long>(tool_parse_address(arg, argv[3])));
  } else if (command == "file-size") {
    printf("%lld\n", static_cast<long long>(tool_file_size(arg)));
  } else if (command == "version") {
    tool_print_version(arg);
  } else if (command == "archive-filename-null") {
    zob_get_archive_filename(nullptr);
  } else {
    return 2;
  }
  return 0;
}
