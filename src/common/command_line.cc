/*
 * Converts between an argument list and a single Windows command-line text. quote_windows_argument
 * escapes one argument, and join_windows_arguments applies it to each argument in turn.
 * split_windows_arguments reads such text back using the matching backslash and quote rules.
 */
#include "common/command_line.h"

namespace quilmor {
namespace {

bool needs_quotes(std::string_view argument) {
  return argument.empty() ||
         argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

}  // namespace

std::string quote_windows_argument(std::string_view argument) {
  if (!needs_quotes(argument)) return std::string(argument);
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    const std::size_t count = c == '"' ? backslashes * 2 + 1 : backslashes;
    quoted.append(count, '\\');
    quoted.push_back(c);
    backslashes = 0;
  }
  // The closing quote follows: double the trailing backslashes.
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string join_windows_arguments(const std::vector<std::string>& arguments) {
  std::string text;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text.push_back(' ');
    text.append(quote_windows_argument(arguments[i]));
  }
  return text;
}

std::vector<std::string> split_windows_arguments(std::string_view text) {
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool in_quotes = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if ((c == ' ' || c == '\t') && !in_quotes) {
      if (in_argument) arguments.push_back(std::move(current));
      current.clear();
      in_argument = false;
      ++i;
      continue;
    }
    // Any other character, even a quote, starts an argument, so "" on its own still yields one
    // empty argument.
    in_argument = true;
    if (c == '\\') {
      std::size_t run = 0;
      while (i < text.size() && text[i] == '\\') ++run, ++i;
      if (i < text.size() && text[i] == '"') {
        // Reading back, 2n backslashes before a quote give n backslashes and the quote toggles
        // quoting. 2n+1 backslashes give n backslashes and a literal quote, matching what
        // quote_windows_argument writes.
        current.append(run / 2, '\\');
        if (run % 2 == 1) current.push_back('"'), ++i;
      } else {
        current.append(run, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (in_quotes && i + 1 < text.size() && text[i + 1] == '"') {
        current.push_back('"');  // "" inside quotes is a literal quote
        i += 2;
        continue;
      }
      in_quotes = !in_quotes;
      ++i;
      continue;
    }
    current.push_back(c);
    ++i;
  }
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

}  // namespace quilmor
