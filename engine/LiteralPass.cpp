// The plain terms of a template in one pass. A term's literals are what
// every hit of it begins with: its bytes (a..z folded where case is
// ignored), or in UTF-8 ignoring case the ASCII letters that begin it
// (folded) beside the other members of its first letter's class (the
// Kelvin sign for K, long s for S; exact), or, where it begins outside
// ASCII, the encodings of every character whose key its first characters
// are. A candidate is a start where one begins; the term's text then
// decides there, as its own search would.
#include "engine/LiteralPass.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>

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

// UTF-8 ignoring case, a text that begins in ASCII: its ASCII start,
// folded, and every member outside ASCII of the classes of its characters
// there, exact, with its offset in the text. A hit holds that start in
// ASCII, or the first such member it holds lies at its offset, after
// characters of one byte each.
void AsciiStart(const std::string& text, std::string& folded, std::vector<std::pair<std::string, int64_t>>& exact) {
  for (size_t at = 0; at < text.size() && folded.size() < LiteralPass::kMaxLiteralBytes; ++at) {
    const auto c = static_cast<uint8_t>(text[at]);
    if (c >= 0x80) break;
    for (utf8::Char member : utf8::KeyClass(c)) {
      if (member < 0x80) continue;
      std::string bytes;
      utf8::Append(member, bytes);
      exact.emplace_back(std::move(bytes), static_cast<int64_t>(at));
    }
    folded += static_cast<char>(c);
  }
}

}  // namespace

LiteralPass::LiteralPass(const std::vector<std::string>& texts, bool utf8, bool matchCase)
    : taken_(texts.size(), false) {
  std::vector<std::string> folding, exact;
  std::map<std::pair<bool, std::string>, std::vector<Owner>> owners;
  auto add = [&](bool fold, const std::string& literal, uint32_t text, int64_t offset) {
    std::vector<Owner>& found = owners[{fold, literal}];
    if (found.empty()) (fold ? folding : exact).push_back(literal);
    found.push_back({text, offset});
  };
  texts_.reserve(texts.size());
  startsInside_.reserve(texts.size());
  for (uint32_t t = 0; t < texts.size(); ++t) {
    const std::string& text = texts[t];
    texts_.emplace_back(text, utf8, !matchCase);
    startsInside_.push_back(utf8 && !text.empty() && utf8::IsContinuation(static_cast<uint8_t>(text[0])));
    if (text.empty() || text == kBoundaryText || TermSearcher::IsWildcardTerm(text) || texts_.back().Impossible()) {
      continue;
    }
    if (!utf8 || matchCase) {
      add(!utf8 && !matchCase, text.substr(0, kMaxLiteralBytes), t, 0);
    } else if (static_cast<uint8_t>(text[0]) < 0x80) {
      std::string start;
      std::vector<std::pair<std::string, int64_t>> others;
      AsciiStart(text, start, others);
      add(true, start, t, 0);
      for (const auto& [other, offset] : others) add(false, other, t, offset);
    } else {
      const std::vector<std::string> variants = FoldVariants(text);
      if (variants.empty()) continue;
      for (const std::string& variant : variants) add(false, variant, t, 0);
    }
    taken_[t] = true;
    ++takenCount_;
  }
  if (takenCount_ == 0) return;
  std::vector<std::vector<Owner>> literalOwners;
  for (const std::string& literal : folding) literalOwners.push_back(std::move(owners[{true, literal}]));
  for (const std::string& literal : exact) literalOwners.push_back(std::move(owners[{false, literal}]));
  try {
    Build(sets_, folding, exact, std::move(literalOwners));
  } catch (const std::length_error&) {
    // Too many literals for the automaton: every term by its own search.
    sets_ = Sets();
    std::fill(taken_.begin(), taken_.end(), false);
    takenCount_ = 0;
  }
}

void LiteralPass::Build(Sets& sets, const std::vector<std::string>& folding, const std::vector<std::string>& exact,
                        std::vector<std::vector<Owner>> owners) {
  if (!folding.empty()) sets.folding = std::make_unique<LiteralSet>(folding, LiteralSet::Fold::kAscii);
  if (!exact.empty()) sets.exact = std::make_unique<LiteralSet>(exact, LiteralSet::Fold::kExact);
  sets.owners = std::move(owners);
  for (const std::vector<Owner>& found : sets.owners) {
    for (const Owner& owner : found) sets.maxOffset = std::max(sets.maxOffset, owner.offset);
  }
}

std::string LiteralPass::Sets::Literal(uint32_t literal) const {
  const size_t folded = folding != nullptr ? folding->Size() : 0;
  return literal < folded ? folding->Literal(literal) : exact->Literal(static_cast<uint32_t>(literal - folded));
}

size_t LiteralPass::Wanted(const Sets& sets, const Sink& sink) {
  size_t wanted = 0;
  for (uint32_t literal = 0; literal < sets.Size(); ++literal) wanted += AnyWanted(sets, sink, literal) ? 1 : 0;
  return wanted;
}

std::unique_ptr<LiteralPass::Sets> LiteralPass::Narrowed(const Sets& sets, const Sink& sink) {
  std::vector<std::string> folding, exact;
  std::vector<std::vector<Owner>> owners;
  const size_t folded = sets.folding != nullptr ? sets.folding->Size() : 0;
  for (uint32_t literal = 0; literal < sets.Size(); ++literal) {
    std::vector<Owner> wanted;
    for (const Owner& owner : sets.owners[literal]) {
      if (sink.Wanted(owner.text)) wanted.push_back(owner);
    }
    if (wanted.empty()) continue;
    (literal < folded ? folding : exact).push_back(sets.Literal(literal));
    owners.push_back(std::move(wanted));
  }
  // The folding set's literals come first here too.
  auto narrowed = std::make_unique<Sets>();
  Build(*narrowed, folding, exact, std::move(owners));
  return narrowed;
}

LiteralPass::~LiteralPass() = default;

bool LiteralPass::AnyWanted(const Sets& sets, const Sink& sink, uint32_t literal) {
  const std::vector<Owner>& owners = sets.owners[literal];
  return std::any_of(owners.begin(), owners.end(), [&sink](const Owner& owner) { return sink.Wanted(owner.text); });
}

bool LiteralPass::Verify(CharView& view, bool wholeWords, Pump& pump, Sink& sink,
                         const std::vector<Candidate>& held) const {
  const int64_t end = view.End();
  for (const auto [start, text] : held) {
    if (!sink.Wanted(text)) continue;
    int64_t hitEnd = 0;
    if (startsInside_[text]) {
      if (texts_[text].Find(view, start, start + 1, end, pump, hitEnd) != start) continue;
    } else {
      // A text that begins with ASCII or a lead byte matches only where a
      // character begins, which its first key's test tells.
      hitEnd = texts_[text].MatchAt(view, start);
      if (hitEnd < 0) continue;
    }
    if (wholeWords && !WholeWordAt(view, start, hitEnd, false)) continue;
    if (!sink.Hit(text, start, hitEnd)) return false;
  }
  return true;
}

void LiteralPass::Find(CharView& view, bool wholeWords, Pump& pump, Sink& sink) const {
  // Once hits leave literals unwanted (their terms found, and no NEAR
  // reading their positions), the rest of the subject is searched for the
  // others alone: a common term found early costs nothing after.
  // A single text left is searched by its own text, as fast as alone.
  const Sets* sets = &sets_;
  std::unique_ptr<Sets> narrowed;
  size_t wanted = Wanted(*sets, sink);
  for (int64_t pos = 0; pos >= 0 && wanted > 0;) {
    pos = FindWindow(*sets, view, wholeWords, pump, sink, pos);
    const size_t left = Wanted(*sets, sink);
    if (pos >= 0 && left > 0 && left < wanted) {
      narrowed = Narrowed(*sets, sink);
      sets = narrowed.get();
      const uint32_t text = sets->owners[0][0].text;
      const bool alone = std::all_of(sets->owners.begin(), sets->owners.end(), [text](const std::vector<Owner>& found) {
        return std::all_of(found.begin(), found.end(), [text](const Owner& owner) { return owner.text == text; });
      });
      if (alone) return FindAlone(text, view, wholeWords, pump, sink, pos);
    }
    wanted = left;
  }
}

void LiteralPass::FindAlone(uint32_t text, CharView& view, bool wholeWords, Pump& pump, Sink& sink,
                            int64_t from) const {
  const int64_t end = view.End();
  while (from < end) {
    int64_t hitEnd = 0;
    const int64_t found = texts_[text].Find(view, from, end, end, pump, hitEnd);
    if (found < 0) return;
    from = found + 1;
    if (wholeWords && !WholeWordAt(view, found, hitEnd, false)) continue;
    if (!sink.Hit(text, found, hitEnd) || !sink.Wanted(text)) return;
  }
}

int64_t LiteralPass::FindWindow(CharView& view, bool wholeWords, Pump& pump, Sink& sink, int64_t pos) const {
  return FindWindow(sets_, view, wholeWords, pump, sink, pos);
}

int64_t LiteralPass::FindWindow(const Sets& sets, CharView& view, bool wholeWords, Pump& pump, Sink& sink,
                                int64_t pos) const {
  const int64_t end = view.End();
  if ((sets.folding == nullptr && sets.exact == nullptr) || pos >= end) return -1;
  ByteSource& source = view.Source();
  // With both sets, the exact one's candidates go in among the folding
  // one's by start; the folding set, whose literals all begin their hits,
  // is the one held a batch at a time. The exact literals then all begin
  // above 0x7F, which most stretches of most text never hold, and they
  // are looked for only as far as the folding set's candidates reach (an
  // answer may come before the window's end).
  const LiteralSet* batched = sets.folding != nullptr ? sets.folding.get() : sets.exact.get();
  const LiteralSet* beside = sets.folding != nullptr ? sets.exact.get() : nullptr;
  const auto besideBase = static_cast<uint32_t>(sets.folding != nullptr ? sets.folding->Size() : 0);
  const int64_t maxOffset = sets.maxOffset;
  const int64_t overlap =
      std::max(batched->MaxLength(), beside != nullptr ? beside->MaxLength() + maxOffset : 0) - 1;
  const int64_t starts = std::min(kWindowBytes, end - pos);
  std::vector<Candidate> held, besides;
  const uint8_t* data = nullptr;
  int64_t size = 0;
  size_t next = 0;
  // A literal that lies after its hit's start is looked for up to
  // maxOffset past the window; its hits that start before the window
  // were the last window's. Those of literals found before upTo come in
  // after every start taken so far.
  int64_t besideTo = 0;
  auto scanBeside = [&](int64_t upTo) {
    upTo = std::min({std::max(upTo, besideTo + kBesideStretch), starts + maxOffset, size});
    if (beside == nullptr || upTo <= besideTo) return;
    if (HasHighByte(data + besideTo, upTo - besideTo)) {
      const size_t fresh = besides.size();
      beside->Find(data, size, besideTo, upTo, [&](int64_t at, uint32_t literal) {
        for (const Owner& owner : sets.owners[besideBase + literal]) {
          const int64_t start = at - owner.offset;
          if (start >= 0 && start < starts && sink.Wanted(owner.text)) besides.push_back({pos + start, owner.text});
        }
        return true;
      });
      // One member at two offsets may give one start twice.
      auto tail = besides.begin() + static_cast<std::ptrdiff_t>(std::min(next, fresh));
      std::sort(tail, besides.end(),
                [](const Candidate& a, const Candidate& b) { return std::tie(a.start, a.text) < std::tie(b.start, b.text); });
      besides.erase(std::unique(tail, besides.end(),
                                [](const Candidate& a, const Candidate& b) { return a.start == b.start && a.text == b.text; }),
                    besides.end());
    }
    besideTo = upTo;
  };
  for (int64_t from = 0;;) {
    // Fetched again after each verification, which may have moved the window.
    int64_t available = 0;
    data = source.Fetch(pos, std::min(starts + overlap, end - pos), available);
    size = std::min(available, end - pos);
    held.clear();
    const int64_t stopped = batched->Find(data, size, from, starts, [&](int64_t at, uint32_t literal) {
      if (!AnyWanted(sets, sink, literal)) return true;
      const int64_t start = pos + at;
      if (held.size() >= kMaxHeldCandidates && held.back().start != start) return false;
      scanBeside(at + maxOffset + 1);
      for (; next < besides.size() && besides[next].start < start; ++next) held.push_back(besides[next]);
      for (const Owner& owner : sets.owners[literal]) held.push_back({start, owner.text});
      return true;
    });
    if (stopped < 0) {
      scanBeside(starts + maxOffset);
      held.insert(held.end(), besides.begin() + static_cast<std::ptrdiff_t>(next), besides.end());
      next = besides.size();
    }
    if (!Verify(view, wholeWords, pump, sink, held)) return -1;
    if (stopped < 0) break;
    from = stopped;
  }
  pump.Account(starts);
  return pos + starts < end ? pos + starts : -1;
}

}  // namespace vyn::scan
