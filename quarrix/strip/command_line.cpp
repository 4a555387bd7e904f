// Start-up and the two option languages: strip mode with its per-file loop,
// copy mode with its single copy, the end-of-options checks and the
// end-of-run warnings.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "quarrix/file_replace/file_replace.h"
#include "quarrix/strip/strip.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

namespace {

// Values for options that have no single-letter form. They start at 150, above the ASCII range, so
// a code from getopt_long is either a short option letter or one of these, and a single switch can
// take both kinds. The order carries no meaning, since the tables and switches refer to the names.
enum long_only_option {
  OPTION_ADD_DEBUGLINK = 150,
  OPTION_ADD_SECTION,
  OPTION_ALT_MACHINE_CODE,
  OPTION_CHANGE_ADDRESSES,
  OPTION_CHANGE_LEADING_CHAR,
  OPTION_CHANGE_SECTION_ADDRESS,
  OPTION_CHANGE_SECTION_LMA,
  OPTION_CHANGE_SECTION_VMA,
  OPTION_CHANGE_START,
  OPTION_CHANGE_WARNINGS,
  OPTION_COMPRESS_DEBUG,
  OPTION_DEBUGGING,
  OPTION_DECOMPRESS_DEBUG,
  OPTION_DISABLE_DETERMINISTIC,
  OPTION_ENABLE_DETERMINISTIC,
  OPTION_EXTRACT_DWO,
  OPTION_EXTRACT_SYMBOL,
  OPTION_GAP_FILL,
  OPTION_GLOBALIZE_SYMBOL,
  OPTION_GLOBALIZE_SYMBOLS,
  OPTION_IMPURE,
  OPTION_INFO,
  OPTION_INTERLEAVE_WIDTH,
  OPTION_KEEP_FILE_SYMBOLS,
  OPTION_KEEP_GLOBAL_SYMBOLS,
  OPTION_KEEP_SYMBOLS,
  OPTION_LOCALIZE_HIDDEN,
  OPTION_LOCALIZE_SYMBOLS,
  OPTION_LONG_SECTION_NAMES,
  OPTION_NO_CHANGE_WARNINGS,
  OPTION_ONLY_KEEP_DEBUG,
  OPTION_PAD_TO,
  OPTION_PREFIX_ALLOC_SECTIONS,
  OPTION_PREFIX_SECTIONS,
  OPTION_PREFIX_SYMBOLS,
  OPTION_PURE,
  OPTION_READONLY_TEXT,
  OPTION_REDEFINE_SYM,
  OPTION_REDEFINE_SYMS,
  OPTION_REMOVE_LEADING_CHAR,
  OPTION_RENAME_SECTION,
  OPTION_REVERSE_BYTES,
  OPTION_SET_SECTION_FLAGS,
  OPTION_SET_START,
  OPTION_SREC_FORCE_S3,
  OPTION_SREC_LEN,
  OPTION_STRIP_DWO,
  OPTION_STRIP_SYMBOLS,
  OPTION_STRIP_UNNEEDED,
  OPTION_STRIP_UNNEEDED_SYMBOL,
  OPTION_STRIP_UNNEEDED_SYMBOLS,
  OPTION_WEAKEN,
  OPTION_WEAKEN_SYMBOLS,
  OPTION_WRITABLE_TEXT,
  OPTION_FILE_ALIGNMENT,
  OPTION_HEAP,
  OPTION_IMAGE_BASE,
  OPTION_SECTION_ALIGNMENT,
  OPTION_STACK,
  OPTION_SUBSYSTEM,
};

// A colon after a letter means that it takes an argument. The letters are not interchangeable with
// copy_short_options: here s and d stand alone and choose what to strip, while in copy mode both
// take a target name. Only this mode has -o.
const char strip_short_options[] = "I:O:F:K:N:R:o:sSpdgxXHhVvwDU";

// Several spellings may share one code: --target and --format both return 'F', so the switches
// need no case for an alias. A row with a null flag pointer makes getopt_long return its last
// field, and the all-null row ends the search, so it has to stay last.
const option strip_option_table[] = {
    {"disable-deterministic-archives", no_argument, nullptr, OPTION_DISABLE_DETERMINISTIC},
    {"discard-all", no_argument, nullptr, 'x'},
    {"discard-locals", no_argument, nullptr, 'X'},
    {"enable-deterministic-archives", no_argument, nullptr, OPTION_ENABLE_DETERMINISTIC},
    {"format", required_argument, nullptr, 'F'},
    {"help", no_argument, nullptr, 'h'},
    {"info", no_argument, nullptr, OPTION_INFO},
    {"input-format", required_argument, nullptr, 'I'},
    {"input-target", required_argument, nullptr, 'I'},
    {"keep-file-symbols", no_argument, nullptr, OPTION_KEEP_FILE_SYMBOLS},
    {"keep-symbol", required_argument, nullptr, 'K'},
    {"only-keep-debug", no_argument, nullptr, OPTION_ONLY_KEEP_DEBUG},
    {"output-format", required_argument, nullptr, 'O'},
    {"output-target", required_argument, nullptr, 'O'},
    {"output-file", required_argument, nullptr, 'o'},
    {"preserve-dates", no_argument, nullptr, 'p'},
    {"remove-section", required_argument, nullptr, 'R'},
    {"strip-all", no_argument, nullptr, 's'},
    {"strip-debug", no_argument, nullptr, 'S'},
    {"strip-dwo", no_argument, nullptr, OPTION_STRIP_DWO},
    {"strip-unneeded", no_argument, nullptr, OPTION_STRIP_UNNEEDED},
    {"strip-symbol", required_argument, nullptr, 'N'},
    {"target", required_argument, nullptr, 'F'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"wildcard", no_argument, nullptr, 'w'},
    {nullptr, 0, nullptr, 0},
};

// Here -i needs an argument, although the long form --interleave may go without one. S and g carry
// the strip levels, because s is taken by the input target.
const char copy_short_options[] = "b:B:i:I:j:K:N:s:O:d:F:L:G:R:SpgxXHhVvW:wDU";

// A new row needs a matching case in common_option or copy_mode_option. Without one its code falls
// to the default branch and ends in the usage text. The same long name can give another code than
// in strip_option_table: --strip-all returns 'S' here and 's' there.
const option copy_option_table[] = {
    {"add-wox-debuglink", required_argument, nullptr, OPTION_ADD_DEBUGLINK},
    {"add-section", required_argument, nullptr, OPTION_ADD_SECTION},
    {"adjust-start", required_argument, nullptr, OPTION_CHANGE_START},
    {"adjust-vma", required_argument, nullptr, OPTION_CHANGE_ADDRESSES},
    {"adjust-section-vma", required_argument, nullptr, OPTION_CHANGE_SECTION_ADDRESS},
    {"adjust-warnings", no_argument, nullptr, OPTION_CHANGE_WARNINGS},
    {"alt-machine-code", required_argument, nullptr, OPTION_ALT_MACHINE_CODE},
    {"binary-architecture", required_argument, nullptr, 'B'},
    {"byte", required_argument, nullptr, 'b'},
    {"change-addresses", required_argument, nullptr, OPTION_CHANGE_ADDRESSES},
    {"change-leading-char", no_argument, nullptr, OPTION_CHANGE_LEADING_CHAR},
    {"change-section-address", required_argument, nullptr, OPTION_CHANGE_SECTION_ADDRESS},
    {"change-section-lma", required_argument, nullptr, OPTION_CHANGE_SECTION_LMA},
    {"change-section-vma", required_argument, nullptr, OPTION_CHANGE_SECTION_VMA},
    {"change-start", required_argument, nullptr, OPTION_CHANGE_START},
    {"change-warnings", no_argument, nullptr, OPTION_CHANGE_WARNINGS},
    {"compress-debug-sections", no_argument, nullptr, OPTION_COMPRESS_DEBUG},
    {"debugging", no_argument, nullptr, OPTION_DEBUGGING},
    {"decompress-debug-sections", no_argument, nullptr, OPTION_DECOMPRESS_DEBUG},
    {"disable-deterministic-archives", no_argument, nullptr, OPTION_DISABLE_DETERMINISTIC},
    {"discard-all", no_argument, nullptr, 'x'},
    {"discard-locals", no_argument, nullptr, 'X'},
    {"enable-deterministic-archives", no_argument, nullptr, OPTION_ENABLE_DETERMINISTIC},
    {"extract-dwo", no_argument, nullptr, OPTION_EXTRACT_DWO},
    {"extract-symbol", no_argument, nullptr, OPTION_EXTRACT_SYMBOL},
    {"format", required_argument, nullptr, 'F'},
    {"gap-fill", required_argument, nullptr, OPTION_GAP_FILL},
    {"globalize-symbol", required_argument, nullptr, OPTION_GLOBALIZE_SYMBOL},
    {"globalize-symbols", required_argument, nullptr, OPTION_GLOBALIZE_SYMBOLS},
    {"help", no_argument, nullptr, 'h'},
    {"impure", no_argument, nullptr, OPTION_IMPURE},
    {"info", no_argument, nullptr, OPTION_INFO},
    {"input-format", required_argument, nullptr, 'I'},
    {"input-target", required_argument, nullptr, 'I'},
    {"interleave", optional_argument, nullptr, 'i'},
    {"interleave-width", required_argument, nullptr, OPTION_INTERLEAVE_WIDTH},
    {"keep-file-symbols", no_argument, nullptr, OPTION_KEEP_FILE_SYMBOLS},
    {"keep-global-symbol", required_argument, nullptr, 'G'},
    {"keep-global-symbols", required_argument, nullptr, OPTION_KEEP_GLOBAL_SYMBOLS},
    {"keep-symbol", required_argument, nullptr, 'K'},
    {"keep-symbols", required_argument, nullptr, OPTION_KEEP_SYMBOLS},
    {"localize-hidden", no_argument, nullptr, OPTION_LOCALIZE_HIDDEN},
    {"localize-symbol", required_argument, nullptr, 'L'},
    {"localize-symbols", required_argument, nullptr, OPTION_LOCALIZE_SYMBOLS},
    {"long-section-names", required_argument, nullptr, OPTION_LONG_SECTION_NAMES},
    {"no-adjust-warnings", no_argument, nullptr, OPTION_NO_CHANGE_WARNINGS},
    {"no-change-warnings", no_argument, nullptr, OPTION_NO_CHANGE_WARNINGS},
    {"only-keep-debug", no_argument, nullptr, OPTION_ONLY_KEEP_DEBUG},
    {"only-section", required_argument, nullptr, 'j'},
    {"output-format", required_argument, nullptr, 'O'},
    {"output-target", required_argument, nullptr, 'O'},
    {"pad-to", required_argument, nullptr, OPTION_PAD_TO},
    {"prefix-symbols", required_argument, nullptr, OPTION_PREFIX_SYMBOLS},
    {"prefix-sections", required_argument, nullptr, OPTION_PREFIX_SECTIONS},
    {"prefix-alloc-sections", required_argument, nullptr, OPTION_PREFIX_ALLOC_SECTIONS},
    {"preserve-dates", no_argument, nullptr, 'p'},
    {"pure", no_argument, nullptr, OPTION_PURE},
    {"readonly-text", no_argument, nullptr, OPTION_READONLY_TEXT},
    {"redefine-sym", required_argument, nullptr, OPTION_REDEFINE_SYM},
    {"redefine-syms", required_argument, nullptr, OPTION_REDEFINE_SYMS},
    {"remove-leading-char", no_argument, nullptr, OPTION_REMOVE_LEADING_CHAR},
    {"remove-section", required_argument, nullptr, 'R'},
    {"rename-section", required_argument, nullptr, OPTION_RENAME_SECTION},
    {"reverse-bytes", required_argument, nullptr, OPTION_REVERSE_BYTES},
    {"set-section-flags", required_argument, nullptr, OPTION_SET_SECTION_FLAGS},
    {"set-start", required_argument, nullptr, OPTION_SET_START},
    {"srec-len", required_argument, nullptr, OPTION_SREC_LEN},
    {"srec-forceS3", no_argument, nullptr, OPTION_SREC_FORCE_S3},
    {"strip-all", no_argument, nullptr, 'S'},
    {"strip-debug", no_argument, nullptr, 'g'},
    {"strip-dwo", no_argument, nullptr, OPTION_STRIP_DWO},
    {"strip-unneeded", no_argument, nullptr, OPTION_STRIP_UNNEEDED},
    {"strip-unneeded-symbol", required_argument, nullptr, OPTION_STRIP_UNNEEDED_SYMBOL},
    {"strip-unneeded-symbols", required_argument, nullptr, OPTION_STRIP_UNNEEDED_SYMBOLS},
    {"strip-symbol", required_argument, nullptr, 'N'},
    {"strip-symbols", required_argument, nullptr, OPTION_STRIP_SYMBOLS},
    {"target", required_argument, nullptr, 'F'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"weaken", no_argument, nullptr, OPTION_WEAKEN},
    {"weaken-symbol", required_argument, nullptr, 'W'},
    {"weaken-symbols", required_argument, nullptr, OPTION_WEAKEN_SYMBOLS},
    {"wildcard", no_argument, nullptr, 'w'},
    {"writable-text", no_argument, nullptr, OPTION_WRITABLE_TEXT},
    {"file-alignment", required_argument, nullptr, OPTION_FILE_ALIGNMENT},
    {"heap", required_argument, nullptr, OPTION_HEAP},
    {"image-base", required_argument, nullptr, OPTION_IMAGE_BASE},
    {"section-alignment", required_argument, nullptr, OPTION_SECTION_ALIGNMENT},
    {"stack", required_argument, nullptr, OPTION_STACK},
    {"subsystem", required_argument, nullptr, OPTION_SUBSYSTEM},
    {nullptr, 0, nullptr, 0},
};
// The counts include the closing null row, so 91 means 90 usable spellings here and 27 means 26 in
// the strip table. They must be changed together with the tables, or the build stops.
static_assert(sizeof copy_option_table / sizeof copy_option_table[0] == 91);
static_assert(sizeof strip_option_table / sizeof strip_option_table[0] == 27);

// One subsystem that --subsystem accepts, either by name or by number.
struct pe_subsystem_row {
  const char *name;
  uint16_t number;
  // Rows with this set make parse_subsystem fill in the EFI alignments as well.
  bool efi;
};

// A number given on the command line must also appear here, so the table limits both forms: "10"
// and "efi-app" select the same row, while "5" is refused.
constexpr pe_subsystem_row pe_subsystem_table[] = {
    {"native", 1, false},   {"windows", 2, false},  {"console", 3, false},
    {"posix", 7, false},    {"wince", 9, false},    {"efi-app", 10, true},
    {"efi-bsd", 11, true},  {"efi-rtd", 12, true},  {"sal-rtd", 13, true},
    {"xbox", 14, false},
};

// ---------------------------------------------------------------------------
// Option arguments

int parse_decimal(const char *text) { return atoi(text); }

// At most n bytes of the text, always terminated.
char *strndup_or_exit(const char *text, size_t n) {
  // strnlen looks at no more than n bytes, which lets callers cut a name out of a longer argument.
  // For "foo=bar" with n = 3 the length is 3, and 4 bytes are allocated for "foo" and its
  // terminator. The caller owns the result.
  size_t length = strnlen(text, n);
  auto *copy = static_cast<char *>(malloc_or_exit(length + 1));
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Fills only the alignments that are still unset, so a value given with --file-alignment or
// --section-alignment wins. The order does not matter either: those options assign without a check
// and replace these defaults if they come later.
void set_efi_alignments() {
  if (copy_run.pe_file_alignment == PE_VALUE_UNSET) copy_run.pe_file_alignment = 0x200;
  if (copy_run.pe_section_alignment == PE_VALUE_UNSET) copy_run.pe_section_alignment = 0x1000;
}

// Parses name=value, name+value or name-value and records it on the rule for that section pattern.
// The operator picks which flags go to the rule, set_flags for '=' and adjust_flags otherwise; vma
// and lma say which of the two addresses receives the value.
void parse_section_address(const char *argument, const char *option_name, uint32_t set_flags,
                           uint32_t adjust_flags, bool vma, bool lma) {
  // '=' is looked for first, then '+', then '-', so that a name may contain the later characters:
  // "a-b=0x10" splits at '=' into "a-b" and 0x10, not at the hyphen.
  const char *op = strchr(argument, '=');
  if (op == nullptr) op = strchr(argument, '+');
  if (op == nullptr) op = strchr(argument, '-');
  if (op == nullptr) tool_fatal("bad format for %s", option_name);
  char *name = strndup_or_exit(argument, static_cast<size_t>(op - argument));
  section_rule *rule = find_section_rule(name, true, *op == '=' ? set_flags : adjust_flags);
  // The rule that comes back may hold another string as its pattern, and then this copy is no
  // longer needed. If the pointers are equal the rule uses this very copy, so it must not be
  // freed.
  if (rule->pattern != name) free(name);
  int64_t value = static_cast<int64_t>(tool_parse_address(op + 1, option_name));
  // Subtraction is stored as a negative adjustment under the same flags as '+': ".text-0x100"
  // gives -256. Later code needs no separate case for it.
  if (*op == '-') value = -value;
  if (vma) rule->vma_value = value;
  if (lma) rule->lma_value = value;
}

// Parses old=new with an optional list of flags after a comma, and adds it to the renames. Neither
// name may be empty, and each old name may have just one outcome.
void parse_rename(const char *argument) {
  const char *eq = strchr(argument, '=');
  if (eq == nullptr || eq == argument) tool_fatal("bad format for %s", "--rename-section");
  const char *new_start = eq + 1;
  const char *comma = strchr(new_start, ',');
  // Only the first comma ends the new name, since the flag list has commas of its own. In
  // ".text=.code,alloc,code" the new name is the 5 bytes ".code" and the list is "alloc,code".
  size_t new_length = comma != nullptr ? static_cast<size_t>(comma - new_start) : strlen(new_start);
  if (new_length == 0) tool_fatal("bad format for %s", "--rename-section");
  // Without a comma a special value records that no flags were given, which keeps this case apart
  // from an explicit list.
  uint32_t flags = comma != nullptr ? parse_section_flag_list(comma + 1) : RENAME_KEEP_FLAGS;
  char *old_name = strndup_or_exit(argument, static_cast<size_t>(eq - argument));
  char *new_name = strndup_or_exit(new_start, new_length);
  // Repeating the same rename with the same flags is harmless and is dropped, together with its
  // two copies. The same old name with another new name or other flags is fatal, as the two
  // requests contradict each other.
  for (const section_rename *r = copy_run.renames; r != nullptr; r = r->next) {
    if (strcmp(r->old_name, old_name) != 0) continue;
    if (strcmp(r->new_name, new_name) == 0 && r->flags == flags) {
      free(old_name);
      free(new_name);
      return;
    }
    tool_fatal("Multiple renames of section %s", old_name);
  }
  auto *entry = static_cast<section_rename *>(malloc_or_exit(sizeof(section_rename)));
  *entry = {copy_run.renames, old_name, new_name, flags};
  // New entries go to the head, so the list runs in the reverse of the command-line order. It
  // takes over both name copies.
  copy_run.renames = entry;
}

// Parses name=file and reads the whole file at once, so an unreadable file ends the run during
// option parsing, before any output is created. The name is a copy owned by the entry, but
// file_name points into the argument, which therefore has to outlive the list.
void parse_added_section(const char *argument) {
  const char *eq = strchr(argument, '=');
  if (eq == nullptr) tool_fatal("bad format for %s", "--add-section");
  char *name = strndup_or_exit(argument, static_cast<size_t>(eq - argument));
  const char *file_name = eq + 1;
  FILE *file = fopen_ordinary_file(file_name, "r");
  if (file == nullptr) tool_fatal("cannot open: %s: %s", file_name, strerror(errno));
  size_t size = 4096, used = 0;
  auto *contents = static_cast<uint8_t *>(malloc_or_exit(size));
  // Reads until a call leaves room in the buffer. A file of 5000 bytes fills the first 4096, the
  // buffer doubles to 8192, and the next read adds 904 and ends the loop. A file of exactly 4096
  // bytes needs one more round, which reads nothing.
  for (;;) {
    size_t got = fread(contents + used, 1, size - used, file);
    used += got;
    // fread returns a short count on an error as well as at the end of the file, so this test must
    // come before the one that takes a short read for the end.
    if (ferror(file)) tool_fatal("%s: fread failed", file_name);
    if (used < size) break;
    size *= 2;
    contents = static_cast<uint8_t *>(realloc_or_exit(contents, size));
  }
  fclose(file);
  auto *entry = static_cast<added_section *>(malloc_or_exit(sizeof(added_section)));
  *entry = {copy_run.added_sections, name, file_name, used, contents, nullptr};
  copy_run.added_sections = entry;
}

// reserve[.commit]
void parse_reserve_commit(const char *argument, const char *option_name, uint64_t *reserve,
                          uint64_t *commit) {
  char *end = nullptr;
  *reserve = strtoull(argument, &end, 0);
  if (end == argument || (*end != '\0' && *end != '.')) {
    tool_nonfatal("%s: invalid reserve value for %s", argument, option_name);
    return;
  }
  // With no commit part *commit is left as it was, so an earlier or default value survives.
  if (*end == '\0') return;
  const char *commit_text = end + 1;
  *commit = strtoull(commit_text, &end, 0);
  if (*end != '\0') tool_nonfatal("%s: invalid commit value for %s", argument, option_name);
}

// Parses a subsystem with an optional version, as in "efi-app:1.1", which selects number 10 with
// major and minor version 1. It works on a copy because it cuts the text at the colon; messages
// print the untouched argument.
void parse_subsystem(const char *argument) {
  char *name = strdup_or_exit(argument);
  char *colon = strchr(name, ':');
  if (colon != nullptr) {
    *colon = '\0';
    char *end = nullptr;
    // The version is optional, and so is its minor part. Whichever is absent leaves its setting
    // alone.
    copy_run.pe_major_subsystem_version = static_cast<uint16_t>(strtoul(colon + 1, &end, 0));
    if (*end == '.')
      copy_run.pe_minor_subsystem_version = static_cast<uint16_t>(strtoul(end + 1, &end, 0));
    if (*end != '\0') tool_nonfatal("%s: bad version in PE subsystem", argument);
  }
  char *end = nullptr;
  // Tries the name as a number first. For "windows" nothing is converted and end stays at the 'w',
  // so the search below compares names; for "10" end reaches the terminator and it compares
  // numbers.
  long number = strtol(name, &end, 0);
  const pe_subsystem_row *found = nullptr;
  for (const pe_subsystem_row &row : pe_subsystem_table) {
    // An empty name, as in ":5.1", also leaves end at a terminator. Without the first test it
    // would pass for the number 0.
    bool numeric = *name != '\0' && *end == '\0';
    if (numeric ? number == row.number : strcmp(name, row.name) == 0) {
      found = &row;
      break;
    }
  }
  if (found == nullptr) tool_fatal("unknown PE subsystem: %s", argument);
  copy_run.pe_subsystem = found->number;
  if (found->efi) set_efi_alignments();
  free(name);
}

// Keeps the two masks free of a common bit: a flag added to one is taken out of the other. The
// last option therefore wins, so --pure followed by --impure leaves D_PAGED only in the mask of
// flags to clear.
void set_file_flag(uint32_t flag, bool on) {
  uint32_t &add = on ? copy_run.file_flags_to_set : copy_run.file_flags_to_clear;
  uint32_t &remove = on ? copy_run.file_flags_to_clear : copy_run.file_flags_to_set;
  add |= flag;
  remove &= ~flag;
}

// ---------------------------------------------------------------------------
// Options shared by both modes

bool common_option(int c) {
  switch (c) {
    case 'I':
      copy_run.input_target = optarg;
      return true;
    case 'O':
      copy_run.output_target = optarg;
      return true;
    case 'F':
      copy_run.input_target = copy_run.output_target = optarg;
      return true;
    case 'R':
      find_section_rule(optarg, true, RULE_REMOVE);
      // The rule marks one pattern; this flag tells in a single test that at least one removal was
      // asked for. Option 'j' in copy_mode_option does the same for sections to copy.
      copy_run.sections_removed = true;
      return true;
    case 'N':
      add_symbol_name(&copy_run.strip_list, optarg);
      return true;
    case 'K':
      add_symbol_name(&copy_run.keep_list, optarg);
      return true;
    case 'x':
      copy_run.discard = DISCARD_ALL_LOCALS;
      return true;
    case 'X':
      copy_run.discard = DISCARD_COMPILER_LOCALS;
      return true;
    case 'w':
      copy_run.wildcard = true;
      return true;
    case 'p':
      copy_run.preserve_dates = true;
      return true;
    case 'v':
      copy_run.verbose = true;
      return true;
    case 'V':
      copy_run.show_version = true;
      return true;
    case OPTION_INFO:
      copy_run.show_info = true;
      return true;
    // Short forms too, as the help texts offer them.
    case 'D':
    case OPTION_ENABLE_DETERMINISTIC:
      // This setting has three states: negative means that neither option was given, and both run
      // functions turn that into 0. Of these options the last one given counts.
      copy_run.deterministic = 1;
      return true;
    case 'U':
    case OPTION_DISABLE_DETERMINISTIC:
      copy_run.deterministic = 0;
      return true;
    case OPTION_KEEP_FILE_SYMBOLS:
      copy_run.keep_file_symbols = true;
      return true;
    case OPTION_ONLY_KEEP_DEBUG:
      // All strip levels share one field, here and in the mode switches, so they replace each
      // other rather than add up, and the last one given decides.
      copy_run.level = STRIP_LEVEL_KEEP_DEBUG;
      return true;
    case OPTION_STRIP_DWO:
      copy_run.level = STRIP_LEVEL_DWO;
      return true;
    case OPTION_STRIP_UNNEEDED:
      copy_run.level = STRIP_LEVEL_UNNEEDED;
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Strip mode

void parse_strip_options(int argc, char **argv) {
  int c;
  while ((c = getopt_long(argc, argv, strip_short_options, strip_option_table, nullptr)) != EOF) {
    if (common_option(c)) continue;
    switch (c) {
      case 'o':
        copy_run.output_file = optarg;
        break;
      case 's':
        copy_run.level = STRIP_LEVEL_ALL;
        break;
      case 'S':
      case 'g':
      case 'd':
        copy_run.level = STRIP_LEVEL_DEBUG;
        break;
      case 'h':
      case 'H':
        // There is no break here, so this relies on strip_usage ending the program. If it
        // returned, control would run on into the error branch.
        strip_usage(stdout, 0);
      default:
        // getopt_long returns '?' for an unknown option or a missing argument, and that lands here
        // too.
        strip_usage(stderr, 1);
    }
  }
}

// Decides whether an output path really means working in place. Equal paths count as the same even
// if the file does not exist. Otherwise device and inode must agree, so a hard link or a symbolic
// link to the input is recognised. An output that does not exist yet fails stat and counts as
// separate.
bool same_file(const char *a, const char *b) {
  if (path_compare(a, b) == 0) return true;
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The file an in-place replacement renames over: what a symbolic link names.
char *in_place_target(const char *path) {
  struct stat status;
  if (lstat(path, &status) == 0 && S_ISLNK(status.st_mode)) {
    char *resolved = realpath(path, nullptr);
    if (resolved != nullptr) return resolved;
  }
  return strdup_or_exit(path);
}

// Strips one file, either into the separate -o path or into a temporary that then replaces the
// file. Each path through it leaves copy_run.status nonzero if this or an earlier file failed, so
// the loop in run_strip_mode can go on after a failure and still report it.
void strip_one_file(const char *file) {
  int earlier_status = copy_run.status;
  if (tool_file_size(file) < 1) {
    copy_run.status = 1;
    return;
  }
  struct stat kept_status;
  // The times are taken before the copy starts, and kept_status holds something only if
  // have_status is true. A failing stat here just means that no times are restored.
  bool have_status = copy_run.preserve_dates && stat(file, &kept_status) == 0;

  // An -o path that names the input itself is treated as in place, because writing straight to it
  // would overwrite the data still being read.
  bool separate = copy_run.output_file != nullptr && !same_file(copy_run.output_file, file);
  char *target = separate ? nullptr : in_place_target(file);
  // The name is made from the resolved target, not from the path given, because that target is
  // what the temporary later replaces.
  char *temporary = separate ? nullptr : tool_make_temp_file_name(target);
  if (!separate && temporary == nullptr) {
    zob_set_error(zob_err_syscall);
    tool_library_error_at(file, nullptr, nullptr,
                          "could not create temporary file to hold stripped copy");
    copy_run.status = 1;
    free(target);
    return;
  }
  const char *output_path = separate ? copy_run.output_file : temporary;
  // Pairs the path being written with the name the user knows, which differs only for the
  // temporary. Both outcomes below end the pairing by passing nulls.
  show_output_as(output_path, separate ? output_path : file);
  if (separate) tool_note_made(output_path);

  // Cleared so that the test after the copy sees only this file's result. Otherwise one bad file
  // would make the output of every later file be deleted.
  copy_run.status = 0;
  copy_one_input_file(file, output_path, copy_run.input_target, copy_run.output_target, nullptr);
  if (copy_run.status != 0) {
    unlink_regular_file(output_path);
    tool_forget_made(output_path);
    show_output_as(nullptr, nullptr);
  } else {
    // A finished output has to leave the list of made files, since remove_made_files is installed
    // as the exit hook and a later failure should not cost this result.
    if (separate) tool_forget_made(output_path);
    // Done while the data is still under output_path. In place that is the temporary, so the times
    // are set before it takes the target's name.
    if (have_status) restore_file_times(output_path, &kept_status);
    show_output_as(nullptr, nullptr);
    if (temporary != nullptr &&
        replace_output_file(temporary, target, copy_run.preserve_dates) != 0)
      copy_run.status = 1;
  }
  // A success brings back the earlier status rather than 0: if the first file fails with 1 and the
  // second succeeds, the run still ends with 1.
  if (copy_run.status == 0) copy_run.status = earlier_status;
  // Both pointers are null for a separate output, which free accepts.
  free(temporary);
  free(target);
}

int run_strip_mode(int argc, char **argv) {
  parse_strip_options(argc, argv);
  // Comes before the operand check, so --info works without a file name.
  if (copy_run.show_info) {
    tool_display_target_info();
    return copy_run.status;
  }
  if (copy_run.show_version) tool_print_version("strip");
  if (copy_run.deterministic < 0) copy_run.deterministic = 0;
  // Strips everything only if nothing more specific was asked for. With -x, or with -N and a
  // symbol name, the level stays unset, so a request for a few symbols does not turn into a full
  // strip.
  if (copy_run.level == STRIP_LEVEL_UNSET && copy_run.discard == DISCARD_UNSET &&
      symbol_list_empty(copy_run.strip_list))
    copy_run.level = STRIP_LEVEL_ALL;
  if (copy_run.output_target == nullptr) copy_run.output_target = copy_run.input_target;
  int files = argc - optind;
  // One -o path can hold only one result; with two files the second would overwrite the first.
  if (files == 0 || (copy_run.output_file != nullptr && files > 1)) strip_usage(stderr, 1);
  for (int i = optind; i < argc; i++) strip_one_file(argv[i]);
  return copy_run.status;
}

// ---------------------------------------------------------------------------
// Copy mode

void copy_mode_option(int c) {
  switch (c) {
    case 's':
      copy_run.input_target = optarg;
      break;
    case 'd':
      copy_run.output_target = optarg;
      break;
    case 'B':
      copy_run.binary_architecture = zob_arch_find_by_name(optarg);
      if (copy_run.binary_architecture == nullptr) tool_fatal("architecture %s unknown", optarg);
      break;
    case 'S':
      copy_run.level = STRIP_LEVEL_ALL;
      break;
    case 'g':
      copy_run.level = STRIP_LEVEL_DEBUG;
      break;
    case OPTION_EXTRACT_DWO:
      copy_run.level = STRIP_LEVEL_EXTRACT_DWO;
      break;
    case OPTION_STRIP_UNNEEDED_SYMBOL:
      add_symbol_name(&copy_run.strip_unneeded_list, optarg);
      break;
    case 'L':
      add_symbol_name(&copy_run.localize_list, optarg);
      break;
    case OPTION_GLOBALIZE_SYMBOL:
      add_symbol_name(&copy_run.globalize_list, optarg);
      break;
    case 'G':
      add_symbol_name(&copy_run.keep_global_list, optarg);
      break;
    case 'W':
      add_symbol_name(&copy_run.weaken_list, optarg);
      break;
    case OPTION_STRIP_SYMBOLS:
      add_symbols_from_list_file(optarg, &copy_run.strip_list);
      break;
    case OPTION_STRIP_UNNEEDED_SYMBOLS:
      add_symbols_from_list_file(optarg, &copy_run.strip_unneeded_list);
      break;
    case OPTION_KEEP_SYMBOLS:
      add_symbols_from_list_file(optarg, &copy_run.keep_list);
      break;
    case OPTION_LOCALIZE_SYMBOLS:
      add_symbols_from_list_file(optarg, &copy_run.localize_list);
      break;
    case OPTION_GLOBALIZE_SYMBOLS:
      add_symbols_from_list_file(optarg, &copy_run.globalize_list);
      break;
    case OPTION_KEEP_GLOBAL_SYMBOLS:
      add_symbols_from_list_file(optarg, &copy_run.keep_global_list);
      break;
    case OPTION_WEAKEN_SYMBOLS:
      add_symbols_from_list_file(optarg, &copy_run.weaken_list);
      break;
    case OPTION_LOCALIZE_HIDDEN:
      copy_run.localize_hidden = true;
      break;
    case OPTION_WEAKEN:
      copy_run.weaken_all = true;
      break;
    case OPTION_REDEFINE_SYM: {
      const char *eq = strchr(optarg, '=');
      if (eq == nullptr) tool_fatal("bad format for %s", "--redefine-sym");
      // The old name is freed right after the call, so add_symbol_redefinition must not keep that
      // pointer. The new name needs no copy to be cut off, as it runs to the end of the argument.
      char *old_name = strndup_or_exit(optarg, static_cast<size_t>(eq - optarg));
      add_symbol_redefinition("--redefine-sym", old_name, eq + 1);
      free(old_name);
      break;
    }
    case OPTION_REDEFINE_SYMS:
      add_redefinitions_from_file(optarg);
      break;
    case OPTION_PREFIX_SYMBOLS:
      copy_run.symbol_prefix = optarg;
      break;
    case OPTION_PREFIX_SECTIONS:
      copy_run.section_prefix = optarg;
      break;
    case OPTION_PREFIX_ALLOC_SECTIONS:
      copy_run.alloc_section_prefix = optarg;
      break;
    case OPTION_REMOVE_LEADING_CHAR:
      copy_run.remove_leading_char = true;
      break;
    case OPTION_CHANGE_LEADING_CHAR:
      copy_run.change_leading_char = true;
      break;
    case 'j':
      find_section_rule(optarg, true, RULE_COPY);
      copy_run.sections_copied = true;
      break;
    case OPTION_RENAME_SECTION:
      parse_rename(optarg);
      break;
    case OPTION_SET_SECTION_FLAGS: {
      const char *eq = strchr(optarg, '=');
      if (eq == nullptr) tool_fatal("bad format for %s", "--set-section-flags");
      char *name = strndup_or_exit(optarg, static_cast<size_t>(eq - optarg));
      section_rule *rule = find_section_rule(name, true, RULE_SET_FLAGS);
      // The same ownership rule as in parse_section_address: the copy is freed unless the rule
      // uses it as its pattern.
      if (rule->pattern != name) free(name);
      rule->section_flags = parse_section_flag_list(eq + 1);
      break;
    }
    case OPTION_ADD_SECTION:
      parse_added_section(optarg);
      break;
    case OPTION_ADD_DEBUGLINK:
      copy_run.debug_link_file = optarg;
      // The debug link also turns on long section names. This is a plain assignment to the field
      // that --long-section-names sets, so whichever option comes later decides.
      copy_run.long_section_names = LONG_SECTION_NAMES_ENABLE;
      break;
    case OPTION_LONG_SECTION_NAMES:
      if (strcmp(optarg, "enable") == 0)
        copy_run.long_section_names = LONG_SECTION_NAMES_ENABLE;
      else if (strcmp(optarg, "disable") == 0)
        copy_run.long_section_names = LONG_SECTION_NAMES_DISABLE;
      else if (strcmp(optarg, "keep") == 0)
        copy_run.long_section_names = LONG_SECTION_NAMES_KEEP;
      else
        tool_fatal("unknown long section names option '%s'", optarg);
      break;
    case OPTION_COMPRESS_DEBUG:
      copy_run.compression = DEBUG_COMPRESS;
      break;
    case OPTION_DECOMPRESS_DEBUG:
      copy_run.compression = DEBUG_DECOMPRESS;
      break;
    case OPTION_SET_START:
      copy_run.start_address = tool_parse_address(optarg, "--set-start");
      copy_run.start_address_set = true;
      break;
    case OPTION_CHANGE_START:
      copy_run.start_change = static_cast<int64_t>(tool_parse_address(optarg, "--change-start"));
      break;
    case OPTION_CHANGE_ADDRESSES:
      // Moves the start address and the sections by the same amount. A later --change-start
      // replaces only the first: after "--change-addresses 0x1000 --change-start 0x20" the start
      // moves by 0x20 and the sections still by 0x1000.
      copy_run.start_change =
          static_cast<int64_t>(tool_parse_address(optarg, "--change-addresses"));
      copy_run.section_address_change = copy_run.start_change;
      break;
    case OPTION_CHANGE_SECTION_ADDRESS:
      parse_section_address(optarg, "--change-section-address", RULE_SET_VMA | RULE_SET_LMA,
                            RULE_ADJUST_VMA | RULE_ADJUST_LMA, true, true);
      break;
    case OPTION_CHANGE_SECTION_LMA:
      parse_section_address(optarg, "--change-section-lma", RULE_SET_LMA, RULE_ADJUST_LMA, false,
                            true);
      break;
    case OPTION_CHANGE_SECTION_VMA:
      parse_section_address(optarg, "--change-section-vma", RULE_SET_VMA, RULE_ADJUST_VMA, true,
                            false);
      break;
    case OPTION_CHANGE_WARNINGS:
      copy_run.change_warnings = true;
      break;
    case OPTION_NO_CHANGE_WARNINGS:
      copy_run.change_warnings = false;
      break;
    case 'i':
      // optarg is null only for a bare --interleave, which then means 4. A value for the long form
      // must be attached with '=', as a separate word would be taken for a file name.
      copy_run.interleave = optarg != nullptr ? parse_decimal(optarg) : 4;
      if (copy_run.interleave < 1) tool_fatal("interleave must be positive");
      break;
    case OPTION_INTERLEAVE_WIDTH:
      copy_run.interleave_width = parse_decimal(optarg);
      if (copy_run.interleave_width < 1) tool_fatal("interleave width must be positive");
      break;
    case 'b':
      copy_run.copy_byte = parse_decimal(optarg);
      // Negative numbers are refused here because -1 is the mark for "no byte chosen" that
      // run_copy_mode tests.
      if (copy_run.copy_byte < 0) tool_fatal("byte number must be non-negative");
      break;
    case OPTION_REVERSE_BYTES: {
      int previous = copy_run.reverse_bytes;
      copy_run.reverse_bytes = parse_decimal(optarg);
      // Bytes are reversed in groups of this size, and an odd, zero or negative count is fatal.
      if (copy_run.reverse_bytes < 1 || copy_run.reverse_bytes % 2 != 0)
        tool_fatal("number of bytes to reverse must be positive and even");
      if (previous != 0 && previous != copy_run.reverse_bytes)
        tool_nonfatal("Warning: ignoring previous --reverse-bytes value of %d", previous);
      break;
    }
    case OPTION_GAP_FILL: {
      uint64_t value = tool_parse_address(optarg, "--gap-fill");
      copy_run.gap_fill = static_cast<uint8_t>(value);
      // Comparing the full value with the stored byte shows whether bits were lost: 0x1234 is
      // stored as 0x34 and brings a warning, while 0xff fits and passes quietly.
      if (value != copy_run.gap_fill)
        tool_nonfatal("Warning: truncating gap-fill from 0x%016" PRIx64 " to 0x%x", value,
                      copy_run.gap_fill);
      copy_run.gap_fill_set = true;
      break;
    }
    case OPTION_PAD_TO:
      copy_run.pad_to = tool_parse_address(optarg, "--pad-to");
      copy_run.pad_to_set = true;
      break;
    case OPTION_EXTRACT_SYMBOL:
      copy_run.extract_symbol = true;
      break;
    case OPTION_WRITABLE_TEXT:
      // Making text writable is recorded as clearing WP_TEXT, and read-only text as setting it, so
      // the flag's sense is the opposite of this option's name.
      set_file_flag(WP_TEXT, false);
      break;
    case OPTION_READONLY_TEXT:
      set_file_flag(WP_TEXT, true);
      break;
    case OPTION_IMPURE:
      set_file_flag(D_PAGED, false);
      break;
    case OPTION_PURE:
      set_file_flag(D_PAGED, true);
      break;
    case OPTION_ALT_MACHINE_CODE: {
      char *end = nullptr;
      copy_run.alt_machine_code = strtoull(optarg, &end, 0);
      // Zero is refused as a code, and this also catches text without digits, for which strtoull
      // returns 0. The second test catches trailing characters.
      if (copy_run.alt_machine_code == 0 || *end != '\0')
        tool_fatal("unable to parse alternative machine code");
      break;
    }
    case OPTION_SREC_LEN:
      srec_max_data_length = static_cast<uint32_t>(tool_parse_address(optarg, "--srec-len"));
      break;
    case OPTION_SREC_FORCE_S3:
      srec_force_s3 = true;
      break;
    case OPTION_FILE_ALIGNMENT:
      copy_run.pe_file_alignment = tool_parse_address(optarg, "--file-alignment");
      break;
    case OPTION_IMAGE_BASE:
      copy_run.pe_image_base = tool_parse_address(optarg, "--image-base");
      break;
    case OPTION_SECTION_ALIGNMENT:
      copy_run.pe_section_alignment = tool_parse_address(optarg, "--section-alignment");
      break;
    case OPTION_HEAP:
      parse_reserve_commit(optarg, "--heap", &copy_run.pe_heap_reserve, &copy_run.pe_heap_commit);
      break;
    case OPTION_STACK:
      parse_reserve_commit(optarg, "--stack", &copy_run.pe_stack_reserve,
                           &copy_run.pe_stack_commit);
      break;
    case OPTION_SUBSYSTEM:
      parse_subsystem(optarg);
      break;
    case OPTION_DEBUGGING:
      copy_run.convert_debugging = true;
      break;
    case 'h':
    case 'H':
      // Like the strip version, this relies on the usage function not returning.
      copy_usage(stdout, 0);
    default:
      copy_usage(stderr, 1);
  }
}

// "app-" or "drv-" first: "pei" plus the machine, ia32 read as i386.
void rewrite_efi_target_name(char *name) {
  if (strncmp(name, "app-", 4) != 0 && strncmp(name, "drv-", 4) != 0) return;
  memcpy(name, "pei", 3);
  if (strcmp(name + 4, "ia32") == 0) memcpy(name + 4, "i386", 4);
  if (strcmp(name + 4, "x86_64") == 0) name[7] = '-';
}

// Turns names that start with "efi-" into the "pei-" names, and for the output also derives the
// subsystem and alignments. Other names pass through unchanged, and an unknown kind after "efi-"
// is fatal.
void rewrite_efi_targets() {
  const char *input = copy_run.input_target;
  if (input != nullptr && strncmp(input, "efi-", 4) == 0) {
    char *name = strdup_or_exit(input + 4);
    // Dropping two letters turns "bsdrv-" and "rtdrv-" into "drv-", the form that
    // rewrite_efi_target_name knows: "efi-bsdrv-ia32" goes through "drv-ia32" to "pei-i386". The
    // move overlaps, hence memmove, and the extra byte carries the terminator along.
    if (strncmp(name, "bsdrv-", 6) == 0 || strncmp(name, "rtdrv-", 6) == 0)
      memmove(name, name + 2, strlen(name + 2) + 1);
    else if (strncmp(name, "app-", 4) != 0)
      tool_fatal("unknown input EFI target: %s", input);
    rewrite_efi_target_name(name);
    copy_run.input_target = name;
  }
  const char *output = copy_run.output_target;
  if (output != nullptr && strncmp(output, "efi-", 4) == 0) {
    char *name = strdup_or_exit(output + 4);
    // The kind of program is lost once the name is rewritten, so the subsystem must be read from
    // the prefix first. The numbers match the rows efi-app, efi-bsd and efi-rtd of
    // pe_subsystem_table.
    uint16_t subsystem = 0;
    if (strncmp(name, "app-", 4) == 0) {
      subsystem = 10;
    } else if (strncmp(name, "bsdrv-", 6) == 0) {
      subsystem = 11;
      memmove(name, name + 2, strlen(name + 2) + 1);
    } else if (strncmp(name, "rtdrv-", 6) == 0) {
      subsystem = 12;
      memmove(name, name + 2, strlen(name + 2) + 1);
    } else {
      tool_fatal("unknown output EFI target: %s", output);
    }
    // A subsystem chosen with --subsystem takes precedence over the one implied by the target
    // name.
    if (copy_run.pe_subsystem == PE_SUBSYSTEM_UNSET) copy_run.pe_subsystem = subsystem;
    set_efi_alignments();
    rewrite_efi_target_name(name);
    copy_run.output_target = name;
  }
}

// Reports address rules that matched no section, unless the warnings were turned off. A rule from
// --change-section-address carries flags for both addresses and so gives two messages.
void warn_unused_address_rules() {
  if (!copy_run.change_warnings) return;
  for (const section_rule *rule = copy_run.rules; rule != nullptr; rule = rule->next) {
    if (rule->used) continue;
    // Adjustments are printed with '+' even when negative, as the value is shown unsigned: an
    // adjustment by -256 reads +0xffffffffffffff00.
    if (rule->flags & (RULE_SET_VMA | RULE_ADJUST_VMA))
      tool_nonfatal("%s %s%c0x%016" PRIx64 " never used", "--change-section-vma", rule->pattern,
                    (rule->flags & RULE_SET_VMA) ? '=' : '+',
                    static_cast<uint64_t>(rule->vma_value));
    if (rule->flags & (RULE_SET_LMA | RULE_ADJUST_LMA))
      tool_nonfatal("%s %s%c0x%016" PRIx64 " never used", "--change-section-lma", rule->pattern,
                    (rule->flags & RULE_SET_LMA) ? '=' : '+',
                    static_cast<uint64_t>(rule->lma_value));
  }
}

// Reads the options, checks them against each other, fills in the defaults and makes the one copy.
// The order of the middle steps matters, since the EFI rewriting needs the final target names.
int run_copy_mode(int argc, char **argv) {
  int c;
  while ((c = getopt_long(argc, argv, copy_short_options, copy_option_table, nullptr)) != EOF) {
    // The four letters named here go straight to the copy switch, where they have meanings
    // different from strip mode or exist with other arguments.
    if (c == 'd' || c == 's' || c == 'S' || c == 'g' || !common_option(c)) copy_mode_option(c);
  }
  if (copy_run.show_info) {
    tool_display_target_info();
    return copy_run.status;
  }
  if (copy_run.show_version) tool_print_version("tranbeck");

  // These checks need both values, so they run after all options are read. An interleave without
  // --byte leaves copy_byte at -1 and is fatal, and a byte without an interleave fails the next
  // test, as with 0 >= 0.
  if (copy_run.interleave != 0 && copy_run.copy_byte == -1)
    tool_fatal("interleave start byte must be set with --byte");
  if (copy_run.copy_byte >= copy_run.interleave)
    tool_fatal("byte number must be less than interleave");
  // The chosen bytes must fit between the start byte and the end of the group. With interleave 4
  // and byte 2 there is room for 2, so a width of 2 passes and 3 is fatal.
  if (copy_run.interleave - copy_run.copy_byte < copy_run.interleave_width)
    tool_fatal("interleave width must be less than or equal to interleave - byte`");

  int operands = argc - optind;
  if (operands < 1 || operands > 2) copy_usage(stderr, 1);
  const char *input = argv[optind];
  const char *output = operands == 2 ? argv[optind + 1] : nullptr;

  if (copy_run.deterministic < 0) copy_run.deterministic = 0;
  // Unlike strip mode, the default here is to strip nothing.
  if (copy_run.level == STRIP_LEVEL_UNSET && copy_run.discard == DISCARD_UNSET)
    copy_run.level = STRIP_LEVEL_NONE;
  // This must come before rewrite_efi_targets. An output target taken over from "efi-app-x86_64"
  // still has its prefix there and so yields subsystem 10; copied afterwards it would already read
  // "pei-x86-64" and the subsystem would be lost.
  if (copy_run.output_target == nullptr) copy_run.output_target = copy_run.input_target;
  rewrite_efi_targets();

  struct stat kept_status;
  // kept_status is filled only when dates are to be preserved, and is read again only under the
  // same condition. Here a failing stat ends the run, while strip mode carries on without the
  // times.
  if (copy_run.preserve_dates && stat(input, &kept_status) != 0)
    tool_fatal("warning: could not locate '%s'.  System error message: %s", input,
               strerror(errno));

  // With one operand, or with an output that is the input under another name, the copy goes to a
  // temporary that replaces the input at the end.
  bool separate = output != nullptr && !same_file(output, input);
  char *target = separate ? nullptr : in_place_target(input);
  char *temporary = nullptr;
  if (!separate) {
    temporary = tool_make_temp_file_name(target);
    if (temporary == nullptr)
      tool_fatal("warning: could not create temporary file whilst copying '%s', (error: %s)",
                 input, strerror(errno));
  }
  const char *output_path = separate ? output : temporary;
  // Uses the name the user gave, so the temporary's name does not end up as the unit name.
  copy_run.debug_unit_name = separate ? output : input;
  show_output_as(output_path, separate ? output : input);
  if (separate) tool_note_made(output_path);

  copy_one_input_file(input, output_path, copy_run.input_target, copy_run.output_target,
                      copy_run.binary_architecture);
  // The status is not cleared before the copy as strip_one_file does, so a failure recorded in an
  // earlier step also discards the output.
  if (copy_run.status != 0) {
    unlink_regular_file(output_path);
    tool_forget_made(output_path);
    show_output_as(nullptr, nullptr);
  } else {
    // The same order as in strip_one_file: forget the finished output, restore the times, end the
    // name pairing, and only then move the temporary over the target.
    if (separate) tool_forget_made(output_path);
    if (copy_run.preserve_dates) restore_file_times(output_path, &kept_status);
    show_output_as(nullptr, nullptr);
    if (temporary != nullptr &&
        replace_output_file(temporary, target, copy_run.preserve_dates) != 0)
      copy_run.status = 1;
  }
  free(temporary);
  free(target);
  // Has to wait until the copy is done, because only then does a rule's used mark show whether a
  // section matched it.
  warn_unused_address_rules();
  return copy_run.status;
}

}  // namespace

// Sets up the shared state, chooses the mode and runs it. A build_mode of 0 means copy and a
// positive one strip; a negative one leaves the choice to the program name.
int strip_main(int argc, char **argv, int build_mode) {
  tool_start_program(&argc, &argv);
  tool_guard_made_files();
  // Must come before any option is read or the mode is stored, since it resets the settings that
  // those steps write.
  reset_copy_settings();
  if (build_mode >= 0) {
    copy_run.strip_mode = build_mode != 0;
  } else {
    size_t length = strlen(argv[0]);
    // Only the last five characters count, so "/usr/bin/arm-strip" selects strip mode. The length
    // test keeps the pointer from going before the start of a shorter name.
    copy_run.strip_mode = length >= 5 && path_compare(argv[0] + length - 5, "strip") == 0;
  }
  // Option parsing already adds names to these lists, so they have to exist before either run
  // function starts.
  create_symbol_lists();
  // Installed before the run so that an early exit, such as a fatal error halfway through the
  // copy, still reaches the cleanup.
  exit_cleanup_hook = remove_made_files;
  int status = copy_run.strip_mode ? run_strip_mode(argc, argv) : run_copy_mode(argc, argv);
  release_copy_symbols();
  return status;
}
