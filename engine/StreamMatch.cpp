// The one-pass evaluation of a subject in pieces. Each piece is searched
// for every term from where the term's search of the pieces before left
// off (engine/TermSearch.h: an open end defers what rests on bytes still
// to come), so that the hits found are exactly the whole input's. The file
// scope keeps, per node, a three-valued answer (a term found is true for
// good, one not found is false only at the end) and, below a NEAR, the
// sorted positions that are settled: those below a frontier that no later
// piece can add to. A NEAR pairs positions as they settle and holds only
// those within its distance of the frontier. The line and paragraph scopes
// hold every term's hits from the current subject on and answer each
// subject from the hits that lie inside it.
#include "engine/StreamMatch.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "engine/CharScan.h"
#include "engine/TermSearch.h"
#include "engine/Utf8Text.h"

namespace vyn::scan {
namespace {

constexpr int64_t kInfinite = std::numeric_limits<int64_t>::max();
// Bytes kept before the first place a search goes on from: the whole-word
// test and a wildcard's anchor look at the character before it.
constexpr int64_t kLookBehind = 16;
// The input's buffer grows from this size.
constexpr size_t kFirstCapacity = size_t{64} << 10;

enum class Tri : uint8_t { kUnknown, kFalse, kTrue };

bool IsBlankLine(const uint8_t* line, int64_t size) {
  for (int64_t i = 0; i < size; ++i) {
    if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r') return false;
  }
  return true;
}

// Whether sorted holds a member closer than distance to position.
bool HasPartner(const std::deque<int64_t>& sorted, int64_t position, int64_t distance) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), position - distance + 1);
  return it != sorted.end() && *it < position + distance;
}

}  // namespace

struct StreamMatch::Term {
  std::string text;
  bool wildcard = false;
  // Every hit is wanted, not only whether there is one.
  bool every = false;
  // The hits are held (for display, or for the subjects).
  bool holdHits = false;
  int64_t resume = 0;
  // Every hit that starts below it has been found.
  int64_t settled = 0;
  int64_t lastHit = -1;
  bool found = false;
  // No further hit will be looked for.
  bool ended = false;
  std::deque<HitSpan> hits;
  // The term nodes that take its positions.
  std::vector<int> takers;

  // A shown term in the file scope: its hits are found as they are asked
  // for, over the view of the last scan, one ahead (pending).
  std::unique_ptr<TermSearcher> display;
  // Where the search goes on in the next view; every hit below
  // displaySettled has been given or is pending.
  int64_t displayFrom = 0;
  int64_t displaySettled = 0;
  int64_t lastShown = -1;
  HitSpan pendingHit;
  bool pending = false;

  int64_t Settled() const { return ended ? kInfinite : settled; }
};

struct StreamMatch::Node {
  Tri truth = Tri::kUnknown;
  // A NEAR above reads this node's positions.
  bool positions = false;
  // Settled positions its reader has not yet taken, ascending.
  std::deque<int64_t> out;
  // Every position below it has been put out.
  int64_t frontier = 0;
  bool any = false;
  int64_t lastOut = -1;
  // A NEAR: its operands' positions that may still pair or be put out, and
  // the first of each not yet decided.
  std::deque<int64_t> left, right;
  size_t leftNext = 0, rightNext = 0;
};

void StreamMatch::FreeBytes::operator()(uint8_t* bytes) const { std::free(bytes); }

StreamMatch::StreamMatch(const ContentProgram& program, const StreamSettings& settings, Pump& pump)
    : program_(program), settings_(settings), pump_(pump) {
  if (program_.NeverMatches()) {
    answer_ = false;
    return;
  }
  const size_t count = program_.nodes_.size();
  termOf_.assign(count, -1);
  nodes_.resize(count);
  const bool subjects = settings_.scope != ssFile;
  for (size_t n = 0; n < count; ++n) {
    if (!program_.reached_[n]) continue;
    const ContentProgram::Node& node = program_.nodes_[n];
    nodes_[n].positions = program_.positionsNeeded_[n];
    if (node.kind != ContentProgram::Kind::kTerm) continue;
    auto same = std::find_if(terms_.begin(), terms_.end(), [&node](const auto& t) { return t->text == node.term; });
    if (same == terms_.end()) {
      auto term = std::make_unique<Term>();
      term->text = node.term;
      term->wildcard = TermSearcher::IsWildcardTerm(node.term);
      same = terms_.insert(terms_.end(), std::move(term));
    }
    Term& term = **same;
    termOf_[n] = static_cast<int>(same - terms_.begin());
    if (subjects) {
      term.every = term.holdHits = true;
    } else if (nodes_[n].positions) {
      term.every = true;
      term.takers.push_back(static_cast<int>(n));
    }
  }
  if (settings_.hits) {
    for (const std::string& text : program_.PositiveTerms()) {
      for (auto& term : terms_) {
        if (term->text != text) continue;
        // The file scope finds the shown hits as they are asked for.
        if (subjects) term->every = term->holdHits = true;
        shown_.push_back(term.get());
      }
    }
  }
  if (subjects) {
    emptyMatches_ = program_.Evaluate([](int, bool, Positions&) { return false; }, 0,
                                      settings_.content.nearestLength);
  }
}

StreamMatch::~StreamMatch() = default;

// ---------------------------------------------------------------- the input

int64_t StreamMatch::NeededFrom() const {
  int64_t need = std::min(End(), keep_);
  for (const auto& term : terms_) {
    if (!term->ended) need = std::min(need, term->resume - kLookBehind);
  }
  if (settings_.scope == ssFile) {
    for (const Term* term : shown_) {
      if (term->displaySettled != kInfinite) need = std::min(need, term->displayFrom - kLookBehind);
    }
  } else {
    need = std::min(need, subjectFrom_);
    if (paragraphStart_ >= 0) need = std::min(need, paragraphStart_);
  }
  return std::max(need, base_);
}

void StreamMatch::Drop() {
  if (whole_ != nullptr) return;
  const auto gone = static_cast<size_t>(NeededFrom() - base_);
  if (gone == 0) return;
  std::memmove(buffer_.get(), buffer_.get() + gone, size_ - gone);
  size_ -= gone;
  base_ += static_cast<int64_t>(gone);
}

uint8_t* StreamMatch::Room(int64_t count) {
  assert(whole_ == nullptr);
  // The shown terms' searches read the bytes as they are: they go on from
  // the next scan.
  for (Term* term : shown_) term->display.reset();
  displayView_.reset();
  displaySource_.reset();
  const auto want = static_cast<size_t>(count);
  // Moving what is kept to the front costs at most what was appended since
  // the last move, once half the buffer or more can go.
  if (capacity_ - size_ < want || NeededFrom() - base_ >= static_cast<int64_t>(size_ / 2 + 1)) Drop();
  if (capacity_ - size_ < want) {
    size_t capacity = std::max(capacity_, kFirstCapacity);
    while (capacity - size_ < want) capacity *= 2;
    auto* grown = static_cast<uint8_t*>(std::realloc(buffer_.get(), capacity));
    if (grown == nullptr) throw std::bad_alloc();
    buffer_.release();
    buffer_.reset(grown);
    capacity_ = capacity;
  }
  return buffer_.get() + size_;
}

void StreamMatch::Commit(int64_t count) { size_ += static_cast<size_t>(count); }

void StreamMatch::Append(const uint8_t* data, int64_t count) {
  if (count <= 0) return;
  std::memcpy(Room(count), data, static_cast<size_t>(count));
  Commit(count);
}

int64_t StreamMatch::Held() const {
  auto held = static_cast<int64_t>(capacity_);
  for (const auto& term : terms_) held += static_cast<int64_t>(term->hits.size() * sizeof(HitSpan));
  for (const Node& node : nodes_) {
    held += static_cast<int64_t>((node.out.size() + node.left.size() + node.right.size()) * sizeof(int64_t));
  }
  for (const StreamSubject& subject : subjects_) {
    held += static_cast<int64_t>(sizeof subject + subject.hits.size() * sizeof(HitSpan));
  }
  return held;
}

// ---------------------------------------------------------------- scanning

void StreamMatch::SearchTerm(Term& term, CharView& view, bool final) {
  if (term.ended) return;
  const TermOptions options{settings_.content.matchCase, settings_.content.wholeWordsOnly, !final, false};
  TermSearcher searcher(view, term.text, options, pump_);
  searcher.StartFrom(term.resume);
  TermHit hit;
  while (searcher.Next(hit)) {
    // A search that goes on from an earlier place finds its last hits again.
    if (hit.position <= term.lastHit) continue;
    term.lastHit = hit.position;
      term.found = true;
    if (!term.every) {
      term.ended = true;
      return;
    }
    for (int taker : term.takers) nodes_[static_cast<size_t>(taker)].out.push_back(hit.position);
    if (term.holdHits) term.hits.push_back({hit.position, hit.end});
  }
  if (final) {
    term.ended = true;
  } else {
    term.resume = std::max(term.resume, searcher.Resume());
    term.settled = std::max(term.settled, searcher.Settled());
  }
}

void StreamMatch::Scan(bool final) {
  if (final_) return;
  final_ = final;
  const bool fileScope = settings_.scope == ssFile;
  if (fileScope && answer_ && shown_.empty()) return;
  int64_t end = End();
  if (!final && settings_.content.textEncoding == teUTF8 && end > base_) {
    // A sequence the piece cuts short waits for the bytes that complete it.
    const int64_t tail = std::min<int64_t>(end - base_, 3);
    end -= utf8::CutTail(Data(end - tail), tail);
  }
  ByteSource source(Data(base_), base_, End());
  CharView view(source, settings_.content.textEncoding == teUTF8, end);
  if (!fileScope || !answer_) {
    for (auto& term : terms_) SearchTerm(*term, view, final);
  }
  scanned_ = end;
  if (fileScope) {
    if (!answer_) Evaluate();
    StartDisplay(end, final);
  } else {
    FindSubjects();
  }
}

void StreamMatch::StartDisplay(int64_t end, bool final) {
  if (shown_.empty()) return;
  displaySource_ = std::make_unique<ByteSource>(Data(base_), base_, End());
  displayView_ = std::make_unique<CharView>(*displaySource_, settings_.content.textEncoding == teUTF8, end);
  const TermOptions options{settings_.content.matchCase, settings_.content.wholeWordsOnly, !final, false};
  for (Term* term : shown_) {
    if (term->displaySettled == kInfinite) continue;
    term->display = std::make_unique<TermSearcher>(*displayView_, term->text, options, pump_);
    term->display->StartFrom(term->displayFrom);
    term->pending = false;
    Advance(*term, final);
  }
}

// Finds a shown term's next hit in the view, or where its search goes on.
void StreamMatch::Advance(Term& term, bool final) {
  TermHit hit;
  while (term.display->Next(hit)) {
    // A search that goes on from an earlier place finds its last hits again.
    if (hit.position <= term.lastShown) continue;
    term.pendingHit = {hit.position, hit.end};
    term.pending = true;
    return;
  }
  term.displaySettled = final ? kInfinite : std::max(term.displaySettled, term.display->Settled());
  term.displayFrom = std::max(term.displayFrom, term.display->Resume());
  term.display.reset();
}

void StreamMatch::ScanWhole(const uint8_t* data, int64_t size) {
  assert(size_ == 0 && !final_);
  whole_ = data;
  size_ = static_cast<size_t>(size);
  Scan(true);
}

// ---------------------------------------------------------------- the file scope

void StreamMatch::Evaluate() {
  for (size_t n = 0; n < nodes_.size(); ++n) {
    if (program_.reached_[n]) UpdateNode(static_cast<int>(n));
  }
  const Tri root = nodes_[static_cast<size_t>(program_.root_)].truth;
  if (root == Tri::kUnknown) return;
  answer_ = root == Tri::kTrue;
  // Only the hits to show are looked for from here on, as they are asked for.
  for (Node& node : nodes_) node = Node{};
  for (auto& term : terms_) {
    term->takers.clear();
    term->ended = true;
  }
}

// Puts out the operands' settled positions, merged, below the lowest of
// their frontiers.
void StreamMatch::MergeInto(Node& node) {
  const auto& operands = program_.nodes_[static_cast<size_t>(&node - nodes_.data())].operands;
  int64_t frontier = kInfinite;
  for (int o : operands) frontier = std::min(frontier, nodes_[static_cast<size_t>(o)].frontier);
  for (;;) {
    Node* lowest = nullptr;
    for (int o : operands) {
      Node& operand = nodes_[static_cast<size_t>(o)];
      if (!operand.out.empty() && operand.out.front() < frontier &&
          (lowest == nullptr || operand.out.front() < lowest->out.front())) {
        lowest = &operand;
      }
    }
    if (lowest == nullptr) break;
    const int64_t position = lowest->out.front();
    lowest->out.pop_front();
    if (position != node.lastOut) {
      node.out.push_back(position);
      node.lastOut = position;
      node.any = true;
    }
  }
  node.frontier = frontier;
}

void StreamMatch::UpdateNode(int n) {
  const ContentProgram::Node& code = program_.nodes_[static_cast<size_t>(n)];
  Node& node = nodes_[static_cast<size_t>(n)];
  auto truthOf = [this](int o) { return nodes_[static_cast<size_t>(o)].truth; };
  switch (code.kind) {
    case ContentProgram::Kind::kEmpty:
      node.truth = Tri::kFalse;
      node.frontier = kInfinite;
      break;
    case ContentProgram::Kind::kTerm: {
      const Term& term = *terms_[static_cast<size_t>(termOf_[static_cast<size_t>(n)])];
      node.truth = term.found ? Tri::kTrue : term.ended ? Tri::kFalse : Tri::kUnknown;
      node.frontier = term.Settled();
      node.any = term.found;
      break;
    }
    case ContentProgram::Kind::kAnd:
    case ContentProgram::Kind::kOr: {
      const bool every = code.kind == ContentProgram::Kind::kAnd;
      // Kleene's logic: an unknown operand leaves the answer open unless
      // another one decides it.
      const Tri decides = every ? Tri::kFalse : Tri::kTrue;
      bool open = false;
      Tri truth = every ? Tri::kTrue : Tri::kFalse;
      for (int o : code.operands) {
        if (truthOf(o) == decides) {
          truth = decides;
          open = false;
          break;
        }
        open = open || truthOf(o) == Tri::kUnknown;
      }
      node.truth = open ? Tri::kUnknown : truth;
      if (!node.positions) break;
      if (every && node.truth != Tri::kTrue) {
        // Its positions are its operands' only once all of them have some:
        // until then they are held where they are.
        if (node.truth == Tri::kFalse) {
          for (int o : code.operands) nodes_[static_cast<size_t>(o)].out.clear();
          node.frontier = kInfinite;
        }
        break;
      }
      MergeInto(node);
      break;
    }
    case ContentProgram::Kind::kNot: {
      const Tri operand = truthOf(code.operands[0]);
      node.truth = operand == Tri::kUnknown ? Tri::kUnknown : operand == Tri::kTrue ? Tri::kFalse : Tri::kTrue;
      if (!node.positions || node.truth == Tri::kUnknown) break;
      // A true NOT stands at the subject's first byte.
      if (node.truth == Tri::kTrue && !node.any) {
        node.out.push_back(0);
        node.any = true;
      }
      node.frontier = kInfinite;
      break;
    }
    case ContentProgram::Kind::kNear:
      UpdateNear(node);
      break;
  }
}

void StreamMatch::UpdateNear(Node& node) {
  const auto& operands = program_.nodes_[static_cast<size_t>(&node - nodes_.data())].operands;
  Node& left = nodes_[static_cast<size_t>(operands[0])];
  Node& right = nodes_[static_cast<size_t>(operands[1])];
  const int64_t distance = settings_.content.nearestLength;
  if (distance <= 0 || left.truth == Tri::kFalse || right.truth == Tri::kFalse) {
    // An operand with no position: no pair, now or later.
    left.out.clear();
    right.out.clear();
    node.left.clear();
    node.right.clear();
    node.truth = Tri::kFalse;
    node.frontier = kInfinite;
    return;
  }
  // Each pair is seen when the later of its two positions comes.
  auto take = [&node, distance](Node& from, std::deque<int64_t>& mine, const std::deque<int64_t>& other) {
    for (int64_t position : from.out) {
      if (!node.any && HasPartner(other, position, distance)) node.any = true;
      mine.push_back(position);
    }
    from.out.clear();
  };
  take(left, node.left, node.right);
  take(right, node.right, node.left);
  const int64_t lowest = std::min(left.frontier, right.frontier);
  // A position is decided once the other side is settled a distance past it.
  const int64_t frontier = lowest == kInfinite ? kInfinite : std::max<int64_t>(0, lowest - distance + 1);
  if (node.positions) {
    // The decided positions with a partner on the other side, merged.
    for (;;) {
      const bool fromLeft = node.leftNext < node.left.size() && node.left[node.leftNext] < frontier;
      const bool fromRight = node.rightNext < node.right.size() && node.right[node.rightNext] < frontier;
      if (!fromLeft && !fromRight) break;
      int64_t position = 0;
      bool paired = false;
      if (fromLeft && (!fromRight || node.left[node.leftNext] <= node.right[node.rightNext])) {
        position = node.left[node.leftNext++];
        paired = HasPartner(node.right, position, distance);
        if (fromRight && node.right[node.rightNext] == position) {
          ++node.rightNext;
          paired = paired || HasPartner(node.left, position, distance);
        }
      } else {
        position = node.right[node.rightNext++];
        paired = HasPartner(node.left, position, distance);
      }
      if (paired && position != node.lastOut) {
        node.out.push_back(position);
        node.lastOut = position;
      }
    }
  }
  // Positions too far below the frontier to pair with one still to come.
  const int64_t floor = frontier == kInfinite ? kInfinite : frontier - distance + 1;
  auto trim = [floor](std::deque<int64_t>& positions, size_t& next) {
    while (!positions.empty() && positions.front() < floor && next > 0) {
      positions.pop_front();
      --next;
    }
  };
  if (node.positions) {
    trim(node.left, node.leftNext);
    trim(node.right, node.rightNext);
  } else {
    size_t all = node.left.size();
    trim(node.left, all);
    all = node.right.size();
    trim(node.right, all);
  }
  node.frontier = frontier;
  if (node.any) {
    node.truth = Tri::kTrue;
  } else if (frontier == kInfinite) {
    node.truth = Tri::kFalse;
  }
}

std::optional<bool> StreamMatch::Answer() const { return answer_; }

int64_t StreamMatch::HitsSettled() const {
  int64_t settled = kInfinite;
  for (const Term* term : shown_) settled = std::min(settled, term->pending ? term->pendingHit.start : term->displaySettled);
  return settled;
}

bool StreamMatch::NextHit(HitSpan& hit, size_t& term) {
  // The subjects carry their own hits.
  if (settings_.scope != ssFile) return false;
  // The lowest pending hit, unless a term whose search has run out of
  // bytes may still find one lower in a later piece.
  size_t lowest = shown_.size();
  int64_t limit = kInfinite;
  for (size_t s = 0; s < shown_.size(); ++s) {
    const Term& shown = *shown_[s];
    if (!shown.pending) {
      limit = std::min(limit, shown.displaySettled);
    } else if (lowest == shown_.size() || shown.pendingHit.start < shown_[lowest]->pendingHit.start) {
      lowest = s;
    }
  }
  if (lowest == shown_.size() || shown_[lowest]->pendingHit.start >= limit) return false;
  Term& shown = *shown_[lowest];
  // Its search went with the bytes it read: it goes on at the next scan.
  if (shown.display == nullptr) return false;
  hit = shown.pendingHit;
  term = lowest;
  shown.lastShown = hit.start;
  shown.pending = false;
  Advance(shown, final_);
  return true;
}

// ---------------------------------------------------------------- lines and paragraphs

void StreamMatch::Pop(Term& term, int64_t before) {
  while (!term.hits.empty() && term.hits.front().start < before) {
    if (term.wildcard) wildcardBefore_ = std::max(wildcardBefore_, term.hits.front().start);
    term.hits.pop_front();
  }
}

bool StreamMatch::Exact(int64_t start, int64_t end, StreamSubject& subject) {
  ContentOptions options = settings_.content;
  options.openEnd = false;
  options.scope = ssFile;
  subject.matched = program_.Matches(Data(start), end - start, options, pump_);
  if (settings_.hits && subject.matched) {
    ByteSource source(Data(start), 0, end - start);
    std::vector<std::string> texts;
    for (const Term* term : shown_) texts.push_back(term->text);
    TermHits hits(source, texts, options, pump_);
    HitSpan hit;
    size_t term = 0;
    while (hits.Next(hit, term)) {
      subject.hits.push_back({hit.start + start, hit.end + start});
      subject.hitTerms.push_back(term);
    }
  }
  return subject.matched;
}

bool StreamMatch::DecideSubject(int64_t start, int64_t end, StreamSubject& subject) {
  subject.start = start;
  subject.end = end;
  subject.hits.clear();
  subject.hitTerms.clear();
  // Each term's positions inside the subject; a wildcard match that runs
  // past its end may be another match, or none, in the subject alone.
  // The whole input's wildcard search goes on one byte after each match,
  // so a match anchored on the line feed before the subject hides the
  // anchor at its start; an empty match at its end lies in it.
  std::vector<Positions> inside(terms_.size());
  bool anyHit = false;
  for (auto& term : terms_) Pop(*term, start);
  bool exact = wildcardBefore_ == start - 1;
  for (size_t t = 0; t < terms_.size(); ++t) {
    const Term& term = *terms_[t];
    for (const HitSpan& hit : term.hits) {
      if (hit.start > end || (hit.start == end && !term.wildcard)) break;
      if (hit.end <= end) {
        inside[t].push_back(hit.start);
        anyHit = true;
      } else if (term.wildcard) {
        exact = true;
      }
    }
  }
  bool matched = false;
  if (exact) {
    matched = Exact(start, end, subject);
  } else if (!anyHit) {
    matched = emptyMatches_;
  } else {
    matched = program_.Evaluate(
        [this, &inside](int n, bool, Positions& positions) {
          positions = inside[static_cast<size_t>(termOf_[static_cast<size_t>(n)])];
          return !positions.empty();
        },
        start, settings_.content.nearestLength);
  }
  subject.matched = matched;
  if (matched && settings_.hits && !exact) {
    // The shown terms' hits inside, merged as TermHits merges them.
    std::vector<size_t> next(shown_.size(), 0);
    for (;;) {
      size_t lowest = shown_.size();
      for (size_t s = 0; s < shown_.size(); ++s) {
        const auto& hits = shown_[s]->hits;
        while (next[s] < hits.size() && hits[next[s]].start <= end && hits[next[s]].end > end) ++next[s];
        if (next[s] < hits.size() && hits[next[s]].start <= end &&
            (lowest == shown_.size() || hits[next[s]].start < shown_[lowest]->hits[next[lowest]].start)) {
          lowest = s;
        }
      }
      if (lowest == shown_.size()) break;
      subject.hits.push_back(shown_[lowest]->hits[next[lowest]++]);
      subject.hitTerms.push_back(lowest);
    }
  }
  // Hits that start in it belong to no later subject.
  for (auto& term : terms_) Pop(*term, end);
  return matched || settings_.everySubject;
}

void StreamMatch::FindSubjects() {
  int64_t settled = kInfinite;
  for (const auto& term : terms_) settled = std::min(settled, term->Settled());
  const int64_t end = End();
  auto lineEnd = [this, end](int64_t from) -> int64_t {
    const void* feed = std::memchr(Data(from), '\n', static_cast<size_t>(end - from));
    return feed == nullptr ? -1 : static_cast<const uint8_t*>(feed) - Data(base_) + base_;
  };
  auto emit = [this](int64_t start, int64_t stop) {
      StreamSubject subject;
    if (DecideSubject(start, stop, subject)) subjects_.push_back(std::move(subject));
  };
  const bool lines = settings_.scope == ssLine;
  if (lines && !settings_.everySubject && !emptyMatches_) {
    // Only lines that hold a hit can match: from one hit's line to the next.
    for (;;) {
      int64_t first = kInfinite;
      for (auto& term : terms_) {
        Pop(*term, subjectFrom_);
        if (!term->hits.empty()) first = std::min(first, term->hits.front().start);
      }
      // A line whose first anchor a match before it hid is answered alone.
      if (wildcardBefore_ == subjectFrom_ - 1) first = subjectFrom_;
      if (first >= settled || first >= end) {
        // No hit below what is settled: every line that ends there is done.
        const int64_t limit = std::min(settled, end);
        if (limit > subjectFrom_) {
          const void* feed = ::memrchr(Data(subjectFrom_), '\n', static_cast<size_t>(limit - subjectFrom_));
          if (feed != nullptr) subjectFrom_ = static_cast<const uint8_t*>(feed) - Data(base_) + base_ + 1;
        }
        if (final_) subjectFrom_ = end;
        return;
      }
      const void* before = ::memrchr(Data(subjectFrom_), '\n', static_cast<size_t>(first - subjectFrom_));
      const int64_t start = before == nullptr ? subjectFrom_ : static_cast<const uint8_t*>(before) - Data(base_) + base_ + 1;
      int64_t stop = lineEnd(first);
      if (stop < 0) {
        if (!final_) {
          subjectFrom_ = start;
          return;
        }
        stop = end;
      }
      if (stop > settled) {
        subjectFrom_ = start;
        return;
      }
      emit(start, stop);
      subjectFrom_ = stop + 1;
    }
  }
  for (;;) {
    if (subjectFrom_ >= end) {
      if (final_ && paragraphStart_ >= 0) {
        emit(paragraphStart_, paragraphEnd_);
        paragraphStart_ = -1;
      }
      return;
    }
    int64_t stop = lineEnd(subjectFrom_);
    if (stop < 0) {
      if (!final_) return;
      stop = end;
    }
    if (stop > settled) return;
    if (lines) {
      emit(subjectFrom_, stop);
    } else if (IsBlankLine(Data(subjectFrom_), stop - subjectFrom_)) {
      if (paragraphStart_ >= 0) emit(paragraphStart_, paragraphEnd_);
      paragraphStart_ = -1;
    } else {
      if (paragraphStart_ < 0) paragraphStart_ = subjectFrom_;
      paragraphEnd_ = stop;
    }
    subjectFrom_ = stop + 1;
  }
}

bool StreamMatch::NextSubject(StreamSubject& subject) {
  if (subjects_.empty()) return false;
  subject = std::move(subjects_.front());
  subjects_.pop_front();
  return true;
}

// ---------------------------------------------------------------- any subject

namespace {

// The source's bytes go to the run in pieces of this size.
constexpr int64_t kSubjectPiece = int64_t{1} << 20;

StreamSettings AnySubjectSettings(const ContentOptions& options) {
  StreamSettings settings;
  settings.content = options;
  settings.scope = options.scope;
  return settings;
}

}  // namespace

bool AnySubjectMatches(const ContentProgram& program, const uint8_t* data, int64_t size,
                       const ContentOptions& options, Pump& pump) {
  const StreamSettings settings = AnySubjectSettings(options);
  StreamMatch match(program, settings, pump);
  match.ScanWhole(data, size);
  StreamSubject subject;
  return match.NextSubject(subject);
}

bool AnySubjectMatches(const ContentProgram& program, ByteSource& source, const ContentOptions& options,
                       Pump& pump) {
  const StreamSettings settings = AnySubjectSettings(options);
  StreamMatch match(program, settings, pump);
  StreamSubject subject;
  const int64_t size = source.Size();
  for (int64_t at = 0; at < size;) {
    int64_t available = 0;
    const int64_t want = std::min(kSubjectPiece, size - at);
    const uint8_t* bytes = source.Fetch(at, want, available);
    const int64_t n = std::min(want, available);
    match.Append(bytes, n);
    at += n;
    match.Keep(match.End());
    match.Scan(at == size);
    if (match.NextSubject(subject)) return true;
  }
  if (!match.Final()) match.Scan(true);
  return match.NextSubject(subject);
}

}  // namespace vyn::scan
