// Options that take a whole number, read by the command itself: a value
// that is no number, or lies outside what the option takes, is a usage
// error that names the option and says what was wrong, in place of the
// argument parser's conversion messages.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>

namespace vyn::cli {

// The number text stands for, for the option shown as option: decimal
// digits with an optional '-', between least and most. Raises
// CLI::ValidationError: "-A/--after-context: not a number: x", "...: at
// least 0: -1", "...: at most 2147483647: 99999999999".
int64_t ParseWholeNumber(const std::string& option, const std::string& text, int64_t least, int64_t most);

// Adds the option names (as CLI11 spells them, "-A,--after-context"),
// whose value ParseWholeNumber reads, then hands to store. type names the
// value in --help (N, NUM).
CLI::Option* AddNumberOption(CLI::App& command, const std::string& names, const std::string& type, int64_t least,
                             int64_t most, std::function<void(int64_t)> store, const std::string& help);

}  // namespace vyn::cli
