// Command lines kept twice: as the text the user is shown and as the word
// vector the program is given, so no word is ever split or joined again.
#include <cstring>

#include "quarrix/linkherd/linkherd.h"
#include "utility/subprocess/growable_string.h"

// Builds a command in two forms side by side, display text and a list of exact words, with each
// add function updating both. The text is owned by the command and released by command_delete.
command_line command_new() { return command_line{growable_string_new(64), {}}; }

void command_delete(command_line *command) {
  growable_string_delete(command->text);
  command->text = nullptr;
}

namespace {

void append_quoted(growable_string *text, const std::string &value) {
  // Quotes go into the display text only; the word list gets the value without them.
  bool quote = value.find_first_of(" \t") != std::string::npos;
  if (quote) growable_string_append_char(text, '"');
  growable_string_append_text(text, value.c_str());
  if (quote) growable_string_append_char(text, '"');
}

}  // namespace

void command_add_word(command_line *command, const std::string &word) {
  growable_string_append_char(command->text, ' ');
  append_quoted(command->text, word);
  // An empty word leaves just a space in the text and no argument.
  if (!word.empty()) command->words.push_back(word);
}

// Prefix "-L" with value "/a b" shows as -L"/a b" but is passed as one word, -L/a b.
void command_add_joined(command_line *command, const char *prefix, const std::string &value) {
  growable_string_append_text(command->text, prefix);
  append_quoted(command->text, value);
  command->words.push_back(prefix + value);
}

void command_add_text(command_line *command, const char *text) {
  growable_string_append_text(command->text, text);
  std::string word;
  for (const char *p = text;; p++) {
    // The terminator counts as a separator too, so the last word is stored before the loop ends;
    // runs of spaces add nothing.
    if (*p == ' ' || *p == '\0') {
      if (!word.empty()) command->words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
}

void command_append(command_line *command, const command_line &other) {
  growable_string_append(command->text, other.text);
  command->words.insert(command->words.end(), other.words.begin(), other.words.end());
}
