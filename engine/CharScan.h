// The characters of a byte source and the term texts matched on them. In
// the 8-bit mode every byte is a character and a separator is a byte of the
// separator table; in UTF-8 a character is a well-formed sequence or a
// stray byte, separators are the characters that are no word characters,
// and ignoring case compares keys (engine/Utf8Text.h). The term search and
// the wildcard matcher read the text only through these two classes;
// positions stay byte offsets in both modes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ByteScan.h"
#include "engine/Utf8Text.h"

namespace vyn::scan {

class CharView {
 public:
  // The characters of source up to end (at most its size): a UTF-8
  // character never reaches past end, and end counts as a boundary.
  CharView(ByteSource& source, bool utf8, int64_t end);
  // The 8-bit characters of the whole source.
  explicit CharView(ByteSource& source) : CharView(source, false, source.Size()) {}

  ByteSource& Source() const { return source_; }
  bool Utf8() const { return utf8_; }
  int64_t End() const { return end_; }

  // The character at the character start pos (< End()); in the 8-bit mode
  // c is the byte.
  utf8::Decoded At(int64_t pos) {
    const uint8_t byte = source_.At(pos);
    if (!utf8_ || byte < 0x80) return {byte, 1};
    return DecodeAt(pos);
  }
  // Whether the character at pos (< End()) separates words.
  bool SeparatorAt(int64_t pos, int& length) {
    if (!utf8_) {
      length = 1;
      return IsSeparator(source_.At(pos));
    }
    const utf8::Decoded decoded = At(pos);
    length = decoded.length;
    return !utf8::IsWord(decoded.c);
  }
  // Whether the character that ends at the character start pos (> 0)
  // separates words; start receives where it starts.
  bool SeparatorBefore(int64_t pos, int64_t& start);
  // Whether a character starts at pos (at most End()).
  bool IsStart(int64_t pos);
  // Returns the first character start at or after pos.
  int64_t StartAtOrAfter(int64_t pos);
  // Returns the start of the first separator that starts in [from, limit)
  // (from may lie inside a character), or -1; accounts to pump.
  int64_t FindSeparator(int64_t from, int64_t limit, Pump& pump);

 private:
  utf8::Decoded DecodeAt(int64_t pos);
  // The bytes around pos: before receives how many can be read before it
  // (at most 4), after how many from it up to End().
  const uint8_t* Around(int64_t pos, int64_t want, int64_t& before, int64_t& after);

  ByteSource& source_;
  bool utf8_;
  int64_t end_;
};

// A term's text (or a wildcard's literal) as it is matched in a view. With
// fold, scanned characters are compared by their keys (8-bit: their a..z as
// A..Z) with the text's characters as given, so a text holding a character
// that is no key (a..z, or É) never matches.
class TermText {
 public:
  // MatchAt's answers other than an end.
  static constexpr int64_t kMismatch = -1;
  // The text ran out before the term did.
  static constexpr int64_t kCutShort = -2;

  TermText() = default;
  TermText(std::string_view text, bool utf8, bool fold);

  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }
  // True when no run of characters matches.
  bool Impossible() const { return impossible_; }
  // True when a separator is one of the text's characters.
  bool HoldsSeparator() const { return holdsSeparator_; }
  // The most bytes a match may take.
  int64_t MaxLength() const { return utf8_ && fold_ ? longest_ : static_cast<int64_t>(text_.size()); }
  // True when a match is one only where the subject's next byte starts a
  // character: a UTF-8 text that ends in a stray byte.
  bool EndsInStray() const { return checkEnd_; }
  // The byte length of every match, or -1 when matches differ in length
  // (UTF-8, ignoring case, where a character's key is shared by characters
  // of other lengths: K and the Kelvin sign).
  int64_t FixedLength() const { return fixedLength_; }

  // Returns the leftmost match that starts in [from, startLimit) and ends
  // at or before endLimit (at most the view's End()), or -1; end receives
  // where it ends. from may lie inside a character; a match starts at a
  // character start. Accounts the bytes scanned to pump.
  int64_t Find(CharView& view, int64_t from, int64_t startLimit, int64_t endLimit, Pump& pump,
               int64_t& end) const;
  // Returns the end of the match at the character start pos, kMismatch, or
  // kCutShort when the view ends first.
  int64_t MatchAt(CharView& view, int64_t pos) const;

 private:
  // Characters of a key's class that are longer or shorter than the key:
  // a match holding one is found from where it lies, offset bytes after
  // the match's start (its earlier characters having their key's lengths).
  struct Odd {
    TextFinder bytes;
    int64_t offset;
  };
  int64_t FindFolded(CharView& view, int64_t from, int64_t startLimit, int64_t endLimit, Pump& pump,
                     int64_t& end) const;
  // The length of the folded match at data (n bytes up to the view's end),
  // kMismatch or kCutShort.
  int64_t MatchFolded(const uint8_t* data, int64_t n) const;

  std::string text_;
  bool utf8_ = false;
  bool fold_ = false;
  bool impossible_ = false;
  bool holdsSeparator_ = false;
  int64_t fixedLength_ = 0;
  // The 8-bit mode, and UTF-8 when case counts: the bytes themselves. A
  // UTF-8 text with stray bytes must also start and end where characters
  // of the subject do.
  TextFinder bytes_;
  bool checkStart_ = false;
  bool checkEnd_ = false;
  // UTF-8 ignoring case: the keys, the filter of the matches whose
  // characters all have their key's lengths, and the odd members.
  std::vector<utf8::Char> keys_;
  ByteFilter filter_;
  int64_t keyLength_ = 0;
  int64_t longest_ = 0;
  std::vector<Odd> odd_;
};

}  // namespace vyn::scan
