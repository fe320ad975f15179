// Locale upper-casing.
#include "platform/AnsiCase.h"

#include <atomic>

namespace vyn {
namespace {

AnsiCaseTable MakeWindows1252() {
  AnsiCaseTable table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<uint8_t>(c - 32);
  for (int c = 224; c <= 254; ++c) {
    if (c != 247) table[c] = static_cast<uint8_t>(c - 32);  // 247 is the division sign
  }
  table[154] = 138;  // s caron
  table[156] = 140;  // oe ligature
  table[158] = 142;  // z caron
  table[255] = 159;  // y diaeresis
  return table;
}

const AnsiCaseTable kWindows1252 = MakeWindows1252();
std::atomic<const AnsiCaseTable*> gTable{&kWindows1252};

}  // namespace

const AnsiCaseTable& Windows1252UpperTable() { return kWindows1252; }

const AnsiCaseTable& AnsiUpperTable() { return *gTable.load(std::memory_order_acquire); }

void SetAnsiUpperTable(const AnsiCaseTable& table) {
  // Tables installed earlier stay alive: a concurrent reader may still use one.
  auto* copy = new AnsiCaseTable(table);
  gTable.store(copy, std::memory_order_release);
}

void AnsiUpperInPlace(std::string& text) {
  const AnsiCaseTable& table = AnsiUpperTable();
  for (char& c : text) c = static_cast<char>(table[static_cast<uint8_t>(c)]);
}

}  // namespace vyn
