// UTF-8 characters, word classes and keys.
//
// Classes and keys are read from utf8proc one block of 256 characters at a
// time, when the first character of that block asks for them: a bitmap of
// its word characters and the keys of its characters that fold. The
// characters that share a key are gathered one plane at a time, when a term
// first asks for a key's class: simple case folding never leads out of a
// plane, and outside ASCII only the long s and the Kelvin sign fold into it,
// so ASCII keys need no plane at all (the tests check both over the whole
// range).
#include "engine/Utf8Text.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <mutex>
#include <utility>

#include "engine/ByteScan.h"

namespace vyn::utf8 {
namespace {

constexpr Char kBlockSize = 0x100;
constexpr int kBlocks = 0x110000 / kBlockSize;
constexpr Char kPlaneSize = 0x10000;
constexpr int kPlanes = 17;

struct Block {
  std::bitset<kBlockSize> words;
  // (character, key) for every character whose key differs, ascending.
  std::vector<std::pair<Char, Char>> keys;
};

Char UpperAscii(Char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// The length of the sequence a lead byte begins, 0 for a byte that begins
// none, and the range of its second byte (the others are 80..BF).
int LeadLength(uint8_t lead, uint8_t& low, uint8_t& high) {
  low = 0x80;
  high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    return 4;
  }
  return 0;
}

bool SameFullFolding(Char a, Char b) {
  utf8proc_int32_t first[8], second[8];
  int boundary = 0;
  auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(a), first, 8, UTF8PROC_CASEFOLD, &boundary);
  auto m = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(b), second, 8, UTF8PROC_CASEFOLD, &boundary);
  return n == m && std::equal(first, first + n, second);
}

// Simple case folding. utf8proc folds fully; where the full folding of c
// is one character it is the simple one too. Where it expands (ß to ss),
// the simple folding is c's lower case when that folds fully the same way
// (ẞ to ß, ᾈ to ᾀ), else c itself (İ, whose lower case i folds otherwise).
Char SimpleFolding(Char c) {
  utf8proc_int32_t folded[8];
  int boundary = 0;
  auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), folded, 8, UTF8PROC_CASEFOLD, &boundary);
  if (n == 1) return static_cast<Char>(folded[0]);
  auto lower = static_cast<Char>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return lower != c && SameFullFolding(lower, c) ? lower : c;
}

bool IsWordCategory(utf8proc_category_t category) {
  switch (category) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

const Block& BlockOf(Char inBlock) {
  static std::array<std::once_flag, kBlocks> once;
  static std::array<Block, kBlocks> blocks;
  const auto index = static_cast<size_t>(inBlock / kBlockSize);
  std::call_once(once[index], [index] {
    Block& block = blocks[index];
    const Char first = static_cast<Char>(index) * kBlockSize;
    for (Char c = first; c < first + kBlockSize; ++c) {
      const utf8proc_property_t* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
      if (IsWordCategory(static_cast<utf8proc_category_t>(property->category))) block.words.set(c - first);
      if (property->casefold_seqindex == UINT16_MAX) continue;
      const Char key = UpperAscii(SimpleFolding(c));
      if (key != c) block.keys.emplace_back(c, key);
    }
  });
  return blocks[index];
}

// (key, character) for every character of a plane whose key differs,
// ascending.
const std::vector<std::pair<Char, Char>>& MembersOf(Char inPlane) {
  static std::array<std::once_flag, kPlanes> once;
  static std::array<std::vector<std::pair<Char, Char>>, kPlanes> planes;
  const auto index = static_cast<size_t>(inPlane / kPlaneSize);
  std::call_once(once[index], [index] {
    auto& members = planes[index];
    const Char first = static_cast<Char>(index) * kPlaneSize;
    for (Char block = first; block < first + kPlaneSize; block += kBlockSize) {
      for (const auto& [member, key] : BlockOf(block).keys) members.emplace_back(key, member);
    }
    std::sort(members.begin(), members.end());
  });
  return planes[index];
}

}  // namespace

int SequenceLength(const uint8_t* data, int64_t n) {
  const uint8_t lead = data[0];
  if (lead < 0x80) return 1;
  uint8_t low = 0, high = 0;
  const int length = LeadLength(lead, low, high);
  if (length == 0 || n < length || data[1] < low || data[1] > high) return 0;
  for (int i = 2; i < length; ++i) {
    if (!IsContinuation(data[i])) return 0;
  }
  return length;
}

bool IsBoundary(const uint8_t* at, int64_t before, int64_t after) {
  if (after <= 0 || !IsContinuation(at[0])) return true;
  // A continuation byte belongs to the sequence of the lead before it, if
  // that sequence is well-formed and reaches it.
  for (int64_t k = 1; k <= 3 && k <= before; ++k) {
    if (IsContinuation(at[-k])) continue;
    return SequenceLength(at - k, k + after) <= k;
  }
  return true;
}

int LengthBefore(const uint8_t* at, int64_t before, int64_t after) {
  for (int64_t k = 1; k <= 4 && k <= before; ++k) {
    if (IsContinuation(at[-k]) && k < 4) continue;
    return SequenceLength(at - k, k + after) == k ? static_cast<int>(k) : 1;
  }
  return 1;
}

int CutTail(const uint8_t* data, int64_t n) {
  // Only the last lead byte can begin a sequence that runs past the end.
  for (int64_t k = 1; k <= 3 && k <= n; ++k) {
    const uint8_t byte = data[n - k];
    if (IsContinuation(byte)) continue;
    uint8_t low = 0, high = 0;
    const int length = LeadLength(byte, low, high);
    if (length <= k) return 0;
    if (k >= 2 && (data[n - k + 1] < low || data[n - k + 1] > high)) return 0;
    return static_cast<int>(k);
  }
  return 0;
}

int EncodedLength(Char c) {
  if (IsStray(c) || c < 0x80) return 1;
  return c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

void Append(Char c, std::string& out) {
  if (IsStray(c)) {
    out.push_back(static_cast<char>(c - kStray));
    return;
  }
  uint8_t bytes[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

bool IsWord(Char c) {
  if (c < 0x80) return IsAsciiWord(c);
  if (IsStray(c)) return false;
  return BlockOf(c).words.test(c % kBlockSize);
}

Char Key(Char c) {
  if (c < 0x80) return UpperAscii(c);
  if (IsStray(c)) return c;
  const auto& keys = BlockOf(c).keys;
  auto it = std::lower_bound(keys.begin(), keys.end(), c,
                             [](const std::pair<Char, Char>& entry, Char wanted) { return entry.first < wanted; });
  return it != keys.end() && it->first == c ? it->second : c;
}

std::vector<Char> KeyClass(Char key) {
  if (Key(key) != key) return {};
  std::vector<Char> members{key};
  if (key >= 'A' && key <= 'Z') members.push_back(key + 32);
  if (key == 'S') members.push_back(0x017F);  // long s
  if (key == 'K') members.push_back(0x212A);  // Kelvin sign
  if (key >= 0x80 && !IsStray(key)) {
    // The characters that fold to key lie in key's plane.
    const auto& byKey = MembersOf(key);
    auto it = std::lower_bound(byKey.begin(), byKey.end(), std::pair<Char, Char>(key, 0));
    for (; it != byKey.end() && it->first == key; ++it) members.push_back(it->second);
  }
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  return members;
}

int DisplayWidth(Char c) {
  if (IsStray(c)) return -1;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  if (category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF) return -1;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
}

std::string KeyText(std::string_view text) {
  std::string keyed;
  keyed.reserve(text.size());
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int64_t>(text.size());
  for (int64_t at = 0; at < size;) {
    const Decoded decoded = Decode(data + at, size - at);
    Append(Key(decoded.c), keyed);
    at += decoded.length;
  }
  return keyed;
}

}  // namespace vyn::utf8
