// Output conventions of the command.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/Cli.h"

namespace vyn::cli {

void Diagnose(std::string_view message) {
  Output::Get().Flush();
  std::fprintf(stderr, "vynsearch: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

void DiagnosePath(std::string_view path, std::string_view reason) {
  std::string text(path);
  text += ": ";
  text += reason;
  Diagnose(text);
}

Output& Output::Get() {
  static Output output;
  return output;
}

void Output::Write(std::string_view text) {
  if (failed_ || text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) failed_ = true;
}

void Output::Line(std::string_view text) {
  Write(text);
  Write("\n");
}

void Output::JsonLine(const nlohmann::ordered_json& object) {
  // ensure_ascii writes every character above 0x7F as \u00XX.
  Line(object.dump(-1, ' ', true));
}

void Output::Flush() {
  if (std::fflush(stdout) != 0) failed_ = true;
}

int Output::Finish(int status) {
  Flush();
  if (failed_ || std::ferror(stdout)) {
    std::fprintf(stderr, "vynsearch: write error: %s\n", std::strerror(errno ? errno : EIO));
    return kExitError;
  }
  return status;
}

bool UseColor(ColorMode mode) {
  if (mode == ColorMode::kAlways) return true;
  if (mode == ColorMode::kNever) return false;
  const char* term = std::getenv("TERM");
  return isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr && term != nullptr &&
         std::strcmp(term, "dumb") != 0;
}

void AddColorOption(CLI::App& command, CommonOptions& common) {
  command
      .add_option_function<std::string>(
          "--color",
          [&common](const std::string& when) {
            common.color = when == "always" ? ColorMode::kAlways
                           : when == "never" ? ColorMode::kNever
                                             : ColorMode::kAuto;
          },
          "Highlight hits: auto, always or never")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->type_name("WHEN");
}

std::string JsonBytes(std::string_view bytes) {
  std::string utf8;
  utf8.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      utf8.push_back(c);
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (b >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return utf8;
}

bool BytesFromJson(const std::string& utf8, std::string& bytes) {
  bytes.clear();
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      bytes.push_back(static_cast<char>(b));
    } else if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size()) {
      auto next = static_cast<unsigned char>(utf8[++i]);
      bytes.push_back(static_cast<char>(((b & 0x03) << 6) | (next & 0x3F)));
    } else {
      return false;  // a character above \u00ff
    }
  }
  return true;
}

}  // namespace vyn::cli
