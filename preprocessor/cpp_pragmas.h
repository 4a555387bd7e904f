// The pragma registry, the library's own pragmas and the _Pragma operator.
#pragma once

#include <cstdint>

struct cpp_instance;
struct cpp_ident;

using pragma_handler = void (*)(cpp_instance *reader);

struct pragma_record {
  pragma_record *next;
  cpp_ident *name;
  bool is_space;
  bool is_internal;
  bool is_deferred;
  bool allow_expansion;
  union {
    pragma_handler handler;
    pragma_record *space;
    uint32_t ident;
  } u;
};

// A pushed macro is kept as text rather than as a pointer to its live definition, so it outlasts a
// redefinition. For a macro N with body 4 the text is "N 4" and a newline.
struct pushed_macro {
  pushed_macro *next;
  char *name;
  unsigned char *definition;  // "NAME BODY\n", null when the name was not a macro
  uint32_t line;
  uint8_t syshdr : 1;
  uint8_t used : 1;
  uint8_t was_undefined : 1;
};

void cpp_pragma_add(cpp_instance *reader, const char *space, const char *name, pragma_handler handler,
                    bool allow_expansion);
void cpp_pragma_add_deferred(cpp_instance *reader, const char *space, const char *name, uint32_t ident,
                             bool allow_expansion, bool allow_name_expansion);
pragma_record *pragma_register(cpp_instance *reader, const char *space, const char *name,
                               bool allow_name_expansion);
void pragmas_register_builtin(cpp_instance *reader);
char **pragma_names_save(cpp_instance *reader);
void pragma_names_restore(cpp_instance *reader, char **saved);
int pragma_operator(cpp_instance *reader);
void pragma_free_pushed(cpp_instance *reader);
