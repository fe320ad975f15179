// The plain terms of a template in one pass. A term's literals are what
// every hit of it begins with: its bytes (the 8-bit mode folds a..z as the
// set does), or in UTF-8 ignoring case the encodings of every character
// whose key its first characters are. A candidate is a start where one
// begins; the term's text then decides there, as its own search would.
#include "engine/LiteralPass.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "engine/TermSearch.h"
#include "engine/VYNWildcardUnit.h"

namespace vyn::scan {
namespace {

// The byte strings that every match of text (UTF-8, ignoring case) begins
// with, or none when it cannot be taken: a character that is no key or a
// stray byte first, or a first character with too many variants.
std::vector<std::string> FoldVariants(const std::string& text) {
  std::vector<std::string> variants{std::string()};
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int64_t>(text.size());
  for (int64_t at = 0; at < size;) {
    const utf8::Decoded decoded = utf8::Decode(data + at, size - at);
    at += decoded.length;
    if (utf8::IsStray(decoded.c)) break;
    const std::vector<utf8::Char> members = utf8::KeyClass(decoded.c);
    if (members.empty()) return {};
    if (variants.size() * members.size() > LiteralPass::kMaxFoldVariants) break;
    if (variants.front().size() + 4 > LiteralPass::kMaxLiteralBytes) break;
    std::vector<std::string> longer;
    for (const std::string& variant : variants) {
      for (utf8::Char member : members) {
        longer.push_back(variant);
        utf8::Append(member, longer.back());
      }
    }
    variants = std::move(longer);
  }
  if (variants.front().empty()) return {};
  return variants;
}

}  // namespace

LiteralPass::LiteralPass(const std::vector<std::string>& texts, bool utf8, bool matchCase)
    : taken_(texts.size(), false) {
  std::vector<std::string> literals;
  std::map<std::string, uint32_t> literalIndex;
  texts_.reserve(texts.size());
  for (uint32_t t = 0; t < texts.size(); ++t) {
    const std::string& text = texts[t];
    texts_.emplace_back(text, utf8, !matchCase);
    if (text.empty() || text == kBoundaryText || TermSearcher::IsWildcardTerm(text) || texts_.back().Impossible()) {
      continue;
    }
    std::vector<std::string> starts;
    if (utf8 && !matchCase) {
      starts = FoldVariants(text);
      if (starts.empty()) continue;
    } else {
      starts.push_back(text.substr(0, kMaxLiteralBytes));
    }
    for (const std::string& start : starts) {
      const auto [at, added] = literalIndex.emplace(start, static_cast<uint32_t>(literals.size()));
      if (added) {
        literals.push_back(start);
        literalTexts_.emplace_back();
      }
      std::vector<uint32_t>& owners = literalTexts_[at->second];
      if (owners.empty() || owners.back() != t) owners.push_back(t);
    }
    taken_[t] = true;
    ++takenCount_;
  }
  if (takenCount_ == 0) return;
  try {
    set_ = std::make_unique<LiteralSet>(literals, !utf8 && !matchCase ? LiteralSet::Fold::kAscii
                                                                      : LiteralSet::Fold::kExact);
  } catch (const std::length_error&) {
    // Too many literals for the automaton: every term by its own search.
    std::fill(taken_.begin(), taken_.end(), false);
    takenCount_ = 0;
  }
}

LiteralPass::~LiteralPass() = default;

bool LiteralPass::AnyWanted(const Sink& sink, uint32_t literal) const {
  const std::vector<uint32_t>& owners = literalTexts_[literal];
  return std::any_of(owners.begin(), owners.end(), [&sink](uint32_t text) { return sink.Wanted(text); });
}

bool LiteralPass::Verify(CharView& view, bool wholeWords, Pump& pump, Sink& sink,
                         const std::vector<Candidate>& held) const {
  const int64_t end = view.End();
  for (const Candidate& candidate : held) {
    for (uint32_t text : literalTexts_[candidate.literal]) {
      if (!sink.Wanted(text)) continue;
      int64_t hitEnd = 0;
      const int64_t start = candidate.start;
      if (texts_[text].Find(view, start, start + 1, end, pump, hitEnd) != start) continue;
      if (wholeWords && !WholeWordAt(view, start, hitEnd, false)) continue;
      if (!sink.Hit(text, start, hitEnd)) return false;
    }
  }
  return true;
}

void LiteralPass::Find(CharView& view, bool wholeWords, Pump& pump, Sink& sink) const {
  for (int64_t pos = 0; pos >= 0;) pos = FindWindow(view, wholeWords, pump, sink, pos);
}

int64_t LiteralPass::FindWindow(CharView& view, bool wholeWords, Pump& pump, Sink& sink, int64_t pos) const {
  const int64_t end = view.End();
  if (set_ == nullptr || pos >= end) return -1;
  ByteSource& source = view.Source();
  const int64_t overlap = set_->MaxLength() - 1;
  const int64_t starts = std::min(kWindowBytes, end - pos);
  std::vector<Candidate> held;
  for (int64_t from = 0;;) {
    // Fetched again after each verification, which may have moved the window.
    int64_t available = 0;
    const uint8_t* data = source.Fetch(pos, std::min(starts + overlap, end - pos), available);
    held.clear();
    const int64_t stopped = set_->Find(data, std::min(available, end - pos), from, starts,
                                       [&](int64_t start, uint32_t literal) {
                                         if (!AnyWanted(sink, literal)) return true;
                                         if (held.size() >= kMaxHeldCandidates && held.back().start != start) {
                                           return false;
                                         }
                                         held.push_back({pos + start, literal});
                                         return true;
                                       });
    if (!Verify(view, wholeWords, pump, sink, held)) return -1;
    if (stopped < 0) break;
    from = stopped;
  }
  pump.Account(starts);
  return pos + starts < end ? pos + starts : -1;
}

}  // namespace vyn::scan
