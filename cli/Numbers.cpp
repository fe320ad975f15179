// Whole numbers of options: digits, a range, and messages that say which
// of them was wrong.
#include "cli/Numbers.h"

#include <charconv>
#include <limits>

namespace vyn::cli {
namespace {

// "-A,--after-context" as messages show it: "-A/--after-context".
std::string Shown(std::string names) {
  for (char& byte : names) {
    if (byte == ',') byte = '/';
  }
  return names;
}

}  // namespace

int64_t ParseWholeNumber(const std::string& option, const std::string& text, int64_t least, int64_t most) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const bool negative = first != last && *first == '-';
  const char* digits = negative ? first + 1 : first;
  bool allDigits = digits != last;
  for (const char* at = digits; at != last; ++at) allDigits = allDigits && *at >= '0' && *at <= '9';
  if (!allDigits) throw CLI::ValidationError(option + ": not a number: " + text);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // Digits the type cannot hold lie beyond the range on their side.
  const bool beyond = error == std::errc::result_out_of_range || end != last;
  if ((beyond && !negative) || value > most) {
    throw CLI::ValidationError(option + ": at most " + std::to_string(most) + ": " + text);
  }
  if (beyond || value < least) {
    throw CLI::ValidationError(option + ": at least " + std::to_string(least) + ": " + text);
  }
  return value;
}

CLI::Option* AddNumberOption(CLI::App& command, const std::string& names, const std::string& type, int64_t least,
                             int64_t most, std::function<void(int64_t)> store, const std::string& help) {
  return command
      .add_option_function<std::string>(
          names,
          [shown = Shown(names), least, most, store = std::move(store)](const std::string& text) {
            store(ParseWholeNumber(shown, text, least, most));
          },
          help)
      ->type_name(type);
}

}  // namespace vyn::cli
