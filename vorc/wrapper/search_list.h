// Ordered lists of directory prefixes and file look-up along them.
#pragma once

struct prefix_search_entry {
  char *prefix;  // owned, ends in '/'
  prefix_search_entry *next;
};

struct prefix_search_list {
  prefix_search_entry *first;
  int longest;  // length of the longest prefix
};

// Traces list building and look-ups on standard error.
void set_search_trace(bool on);

void append_search_prefix(prefix_search_list *list, const char *prefix);
// Appends each element of a ':'-separated text; an empty one is "./".
void split_search_path(const char *text, prefix_search_list *list);
void search_path_from_env(const char *variable, prefix_search_list *list);
// The path of the first file found that is no directory and is accessible
// with mode (access(2) modes), as a new heap text; null when none is.
char *search_prefix_list(const prefix_search_list *list, const char *name, int mode);
// Frees every entry; the list is empty afterwards.
void free_search_list(prefix_search_list *list);
