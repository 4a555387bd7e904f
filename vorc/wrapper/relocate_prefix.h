// Rewriting a configured directory so that it lies where it would if the
// whole installation moved with the program.  Allocation ends the process
// when memory runs out, so a null result means "nothing to rewrite".
#pragma once

// A new text of the first n bytes.
char *copy_prefix(const char *text, int n);

// The components of a path, each with the run of '/' after it (joined they
// give the path back), as a null-terminated vector of new texts.
char **split_path_components(const char *path, int *count);
void free_path_components(char **components);

// The program's directory, then one "../" for each bin-directory component
// past the part the bin directory shares with dir, then the rest of dir.
// Null when the program sits in the bin directory itself, when the two
// configured directories share nothing, or when the program's place is
// unknown (a bare name PATH does not hold, or no absolute path for it).
char *relocate_prefix_core(const char *program, const char *bin_dir, const char *dir, bool resolve_links);
char *relocate_prefix(const char *program, const char *bin_dir, const char *dir);
char *relocate_prefix_keep_links(const char *program, const char *bin_dir, const char *dir);
