// The printer of found files: each as its path on a line, its path ended by
// a NUL byte, or the JSON object of `vynsearch find --json`, whose times are
// the file's exact ones as local time to the second. The command prints
// its hits through it, and the window's exports write their records with
// it.
#pragma once

#include <nlohmann/json.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "components/VYNSearchFileGrep.h"
#include "platform/FileTime.h"

namespace vyn::print {

// What is printed of a found file, viewing the caller's strings: the
// directory (ending in '/'), the name, the attribute letters as the hit
// record has them, the size, and the times, universal (0 for none).
struct FoundFile {
  std::string_view dir, filename, attr;
  int64_t size = 0;
  TFileTime created, accessed, modified;
};

// The file a hit record tells of, valid while the record is.
FoundFile FoundFileOf(const TVYNQFileRecord& record);

// {"type":"found","path":...,"dir":...,"filename":...,"attr":"ra","size":N,
// "created":...,"accessed":...,"modified":...}: the names as JsonBytes
// carries them in encoding, each time as LocalTimeText writes it, or null
// for none.
nlohmann::ordered_json FoundFileJson(const FoundFile& file, TVYNQTextEncoding encoding);

// The forms a found file is printed in.
enum class FoundForm { kLine, kNulEnded, kJson };

// Prints found files in one form, each appended to the caller's text.
class FoundPrinter {
 public:
  // Paths in the plain forms are put between colorOn and colorOff (empty:
  // no color), and with escapeNames their control characters escaped, as
  // TerminalName shows them (for a terminal). JSON is written as the
  // command writes it in encoding: in the 8-bit mode every character above
  // 0x7F escaped.
  explicit FoundPrinter(FoundForm form, TVYNQTextEncoding encoding = teCodePage, std::string_view colorOn = {},
                        std::string_view colorOff = {}, bool escapeNames = false);

  // Appends what is printed of file to out: its path and a line feed or a
  // NUL byte, or its JSON object on a line of its own.
  void Print(const FoundFile& file, std::string& out) const;

 private:
  FoundForm form_;
  TVYNQTextEncoding encoding_;
  std::string_view colorOn_, colorOff_;
  bool escapeNames_;
};

}  // namespace vyn::print
