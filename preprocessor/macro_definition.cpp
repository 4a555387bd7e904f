// Macro definitions: until their layer exists a #define makes nothing and #undef only clears the node.
#include "preprocessor/cpp_directives.h"
#include "preprocessor/cpp_lexer.h"

bool create_definition(cpp_instance *, cpp_ident *) { return false; }

void free_definition(cpp_instance *, cpp_ident *node) {
  node->kind = ident_void;
  node->flags &= ~(ident_builtin | ident_conditional | ident_used);
  node->value.macro = nullptr;
}

void check_unused_macro(cpp_instance *, cpp_ident *) {}

// The definition as the client shows it: "NAME" then the parameters and body once they exist.
const unsigned char *cpp_macro_definition(cpp_instance *, cpp_ident *node) { return node->text; }
