// The compiler tool wrapper: finds the link-time plug-in and the wrapped
// tool relative to where the wrapper is installed, runs the tool with
// "--plugin PATH" before the user's arguments and passes its status on.
// Built once per tool; the build names the wrapper, the tool, the install
// root and the compiler version.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/tool_banner/tool_banner.h"
#include "utility/argv.h"
#include "utility/checked_alloc.h"
#include "utility/subprocess/pex.h"
#include "vorc/wrapper/relocate_prefix.h"
#include "vorc/wrapper/search_list.h"

namespace {

struct wrapper_settings {
  const char *own_name;
  const char *tool_name;
  const char *bin_dir;
  const char *lib_dir;
  const char *libexec_dir;
  const char *target_name;
  const char *version;
  const char *plugin_name;
};

constexpr wrapper_settings settings = {
    VORC_OWN_NAME,
    VORC_TOOL_NAME,
    VORC_INSTALL_ROOT "/bin/",
    VORC_INSTALL_ROOT "/lib/vorc/",
    VORC_INSTALL_ROOT "/libexec/vorc/",
    "mingw32",
    VORC_VERSION,
    "libkestle_plugin.so",
};

// Everything a run holds, freed before it ends.
struct wrapper_run {
  char *own_path = nullptr;
  char *lib_dir = nullptr;
  char *libexec_dir = nullptr;
  prefix_search_list target_list = {nullptr, 0};
  prefix_search_list path_list = {nullptr, 0};
  char *plugin = nullptr;
  char *tool = nullptr;
  char *prefixed_tool = nullptr;
  char **tool_argv = nullptr;
  char *program_name = nullptr;
};

void free_run(wrapper_run &run) {
  std::free(run.own_path);
  std::free(run.lib_dir);
  std::free(run.libexec_dir);
  free_search_list(&run.target_list);
  free_search_list(&run.path_list);
  std::free(run.plugin);
  std::free(run.tool);
  std::free(run.prefixed_tool);
  std::free(run.tool_argv);
  std::free(run.program_name);
}

// The configured directory as it lies relative to the wrapper's real place.
char *installed_dir(const char *own_path, const char *configured) {
  char *relocated = relocate_prefix(own_path, settings.bin_dir, configured);
  return relocated != nullptr ? relocated : strdup_or_exit(configured);
}

void build_target_list(wrapper_run &run) {
  char *tools = concat_strings(run.lib_dir, settings.target_name, "/", settings.version, "/", "../../../../",
                               settings.target_name, "/", "bin", nullptr);
  split_search_path(tools, &run.target_list);
  std::free(tools);
  char *helpers = concat_strings(run.libexec_dir, settings.target_name, "/", settings.version, "/", nullptr);
  split_search_path(helpers, &run.target_list);
  std::free(helpers);
}

bool find_tool(wrapper_run &run) {
  run.tool = search_prefix_list(&run.target_list, settings.tool_name, X_OK);
  if (run.tool != nullptr) return true;
  run.prefixed_tool = concat_strings(settings.target_name, "-", settings.tool_name, nullptr);
  run.tool = search_prefix_list(&run.path_list, run.prefixed_tool, X_OK);
  return run.tool != nullptr;
}

// The tool's path, "--plugin", the plug-in's path, then the user's words.
char **tool_arguments(const wrapper_run &run, int argc, char **argv) {
  auto **vector = static_cast<char **>(calloc_or_exit(static_cast<std::size_t>(argc) + 4, sizeof(char *)));
  int n = 0;
  vector[n++] = run.tool;
  vector[n++] = const_cast<char *>("--plugin");
  vector[n++] = run.plugin;
  for (int i = 1; i < argc; i++) vector[n++] = argv[i];
  vector[n] = nullptr;
  return vector;
}

int exit_status_of(const char *tool, int status) {
  if (WIFSIGNALED(status)) {
    int signal_number = WTERMSIG(status);
    std::fprintf(stderr, "%s terminated with signal %d [%s]%s\n", tool, signal_number, strsignal(signal_number),
                 WCOREDUMP(status) ? ", core dumped" : "");
    return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

int run_wrapper(wrapper_run &run, int argc, char **argv) {
  // A process started with no arguments at all still has a name to give.
  const char *invoked = argc > 0 ? argv[0] : settings.own_name;
  const char *prefix = std::getenv("VORC_EXEC_PREFIX");
  run.own_path = prefix != nullptr ? concat_strings(prefix, settings.own_name, nullptr) : strdup_or_exit(invoked);
  run.lib_dir = installed_dir(run.own_path, settings.lib_dir);
  run.libexec_dir = installed_dir(run.own_path, settings.libexec_dir);
  build_target_list(run);
  search_path_from_env("PATH", &run.path_list);

  run.plugin = search_prefix_list(&run.target_list, settings.plugin_name, R_OK);
  if (run.plugin == nullptr) {
    std::fprintf(stderr, "%s: Cannot find plugin '%s'\n", invoked, settings.plugin_name);
    return 1;
  }
  if (!find_tool(run)) {
    std::fprintf(stderr, "%s: Cannot find binary '%s'\n", invoked, run.prefixed_tool);
    return 1;
  }

  run.tool_argv = tool_arguments(run, argc, argv);
  run.program_name = concat_strings("vorc-", run.tool, nullptr);
  int status = 0;
  int error_number = 0;
  const char *text = pex_run_one(PEX_FINAL_STAGE | PEX_PATH_SEARCH, run.tool, run.tool_argv, run.program_name,
                                 nullptr, nullptr, &status, &error_number);
  if (text != nullptr) {
    std::fprintf(stderr, "Error running %s: %s\n", run.tool, text);
    return 1;
  }
  return exit_status_of(run.tool, status);
}

}  // namespace

int main(int argc, char **argv) {
  tool_check_output_at_exit(argc > 0 ? argv[0] : settings.own_name);
  alloc_set_program_name(argc > 0 ? argv[0] : settings.own_name);
  wrapper_run run;
  int status = run_wrapper(run, argc, argv);
  free_run(run);
  return status;
}
