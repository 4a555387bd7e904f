// NUL-terminated texts that grow as they are added to.  Storage comes from
// the allocators that end the process when memory runs out, so the
// operations that grow always return 1.  Broken preconditions (copying or
// inserting a string into itself, a position past the length, substring
// bounds out of order or past the end, a size past what an int holds) abort.
#pragma once

struct growable_string {
  int capacity;  // bytes of storage, at least 1 and above the length
  int length;
  char *text;
};

int growable_string_init(growable_string *string, int capacity);
growable_string *growable_string_new(int capacity);
void growable_string_delete(growable_string *string);
// Frees the record; the caller owns the returned text.
char *growable_string_release(growable_string *string);
int growable_string_reserve(growable_string *string, int length);
char *growable_string_clear(growable_string *string);
int growable_string_copy(growable_string *string, const growable_string *other);
int growable_string_copy_text(growable_string *string, const char *text);
int growable_string_insert(growable_string *string, int position, const growable_string *other);
int growable_string_prepend(growable_string *string, const growable_string *other);
int growable_string_insert_text(growable_string *string, int position, const char *text);
int growable_string_prepend_text(growable_string *string, const char *text);
int growable_string_insert_char(growable_string *string, int position, int character);
// Appending a string to itself doubles its text.
int growable_string_append(growable_string *string, const growable_string *other);
int growable_string_append_text(growable_string *string, const char *text);
int growable_string_append_char(growable_string *string, int character);
int growable_string_substring(growable_string *string, const growable_string *other, int start, int end);
int growable_string_equal(const growable_string *a, const growable_string *b);
