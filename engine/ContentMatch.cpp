// The answer-only run of template code. Stack values are taken as sets of
// positions: AND and OR collect the positions of their operands, NOT gives
// {0}, NEAR the members of its qualifying pairs, and a value is true when
// its set is not empty, exactly as the executer's arrays are true when they
// hold an element. Order and repetition inside an array never change an
// answer, so they are not kept.
#include "engine/ContentMatch.h"

#include <algorithm>
#include <cstring>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <new>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "engine/CharScan.h"
#include "engine/CodeReader.h"
#include "engine/LiteralPass.h"
#include "engine/PositionSets.h"
#include "engine/StreamMatch.h"
#include "engine/TermSearch.h"
#include "engine/Utf8Text.h"
#include "engine/VYNBaseRefine.h"
#include "platform/Exceptions.h"

namespace vyn::scan {
namespace {

// Trees deeper than this (only hand-made code nests so deep; the grammar's
// own stack is far shallower) are run without recursion.
constexpr int kMaxRecursion = 2000;

// A read-only stream over the span, so that the engine's term searches read
// it in place.
class SpanStream : public TStream {
 public:
  SpanStream(const uint8_t* data, int64_t size) : data_(data), size_(size) {}
  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = std::clamp<int64_t>(size_ - position_, 0, count);
    if (n > 0) std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("The span is read-only"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                   : origin == TSeekOrigin::soCurrent ? position_
                                                      : size_;
    if (base + offset < 0) throw EStreamError("Invalid stream position");
    position_ = base + offset;
    return position_;
  }
  int64_t Position() override { return position_; }
  int64_t Size() override { return size_; }
  bool View(const uint8_t*& data, int64_t& size) override {
    data = data_;
    size = size_;
    return true;
  }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t position_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- building

void ContentProgram::Flatten() {
  // Each node is the operand of one node at most (code pushes each value
  // once), so every AND or OR belongs to one chain of its kind: the chain's
  // top takes the operands of all, in order, and each node is visited once.
  std::vector<bool> inChain(nodes_.size(), false);
  for (const Node& node : nodes_) {
    if (node.kind != Kind::kAnd && node.kind != Kind::kOr) continue;
    for (int operand : node.operands) {
      if (nodes_[static_cast<size_t>(operand)].kind == node.kind) inChain[static_cast<size_t>(operand)] = true;
    }
  }
  std::vector<int> pending;
  for (size_t top = 0; top < nodes_.size(); ++top) {
    const Kind kind = nodes_[top].kind;
    if ((kind != Kind::kAnd && kind != Kind::kOr) || inChain[top]) continue;
    std::vector<int> operands;
    pending.assign(nodes_[top].operands.rbegin(), nodes_[top].operands.rend());
    while (!pending.empty()) {
      const int at = pending.back();
      pending.pop_back();
      Node& node = nodes_[static_cast<size_t>(at)];
      if (node.kind == kind && inChain[static_cast<size_t>(at)]) {
        pending.insert(pending.end(), node.operands.rbegin(), node.operands.rend());
        node = Node{};  // read by none now
      } else {
        operands.push_back(at);
      }
    }
    nodes_[top].operands = std::move(operands);
  }
}

int ContentProgram::Add(Node node) {
  nodes_.push_back(std::move(node));
  return static_cast<int>(nodes_.size()) - 1;
}

ContentProgram::ContentProgram(const TSegment& code) {
  const int empty = Add(Node{});
  std::optional<int> top;
  try {
    top = ReadCode<int>(
        code, [this](const std::string& text) { return Add(Node{Kind::kTerm, text, {}}); },
        [this](TVYNRefineCommand op, int left, int right) {
          if (op == rcNear) return Add(Node{Kind::kNear, {}, {left, right}});
          return Add(Node{op == rcAnd ? Kind::kAnd : Kind::kOr, {}, {left, right}});
        },
        [this](int operand) { return Add(Node{Kind::kNot, {}, {operand}}); }, [empty] { return empty; });
  } catch (const EVariantError&) {
    // The executer's run would end here with the error: no match. Running
    // out of memory is no answer, and goes on up.
    nodes_.clear();
    return;
  }
  if (!top) {
    nodes_.clear();
    return;
  }
  root_ = *top;
  Flatten();
  // Depth, children before parents: every operand was added before its node.
  std::vector<int> depth(nodes_.size(), 1);
  for (size_t n = 0; n < nodes_.size(); ++n) {
    for (int operand : nodes_[n].operands) {
      depth[n] = std::max(depth[n], depth[static_cast<size_t>(operand)] + 1);
    }
  }
  depth_ = depth[static_cast<size_t>(root_)];
  passes_ = std::make_shared<Passes>();
  // Parents come after their operands: walking down from the root marks
  // what it reaches and what a NEAR reads as positions.
  reached_.assign(nodes_.size(), false);
  positionsNeeded_.assign(nodes_.size(), false);
  lastReader_.assign(nodes_.size(), -1);
  reached_[static_cast<size_t>(root_)] = true;
  for (size_t n = nodes_.size(); n-- > 0;) {
    if (!reached_[n]) continue;
    const Node& node = nodes_[n];
    for (int operand : node.operands) {
      const auto o = static_cast<size_t>(operand);
      reached_[o] = true;
      if (node.kind == Kind::kNear || (positionsNeeded_[n] && node.kind != Kind::kNot)) positionsNeeded_[o] = true;
      lastReader_[o] = std::max(lastReader_[o], static_cast<int>(n));
    }
  }
  textOf_.assign(nodes_.size(), -1);
  std::map<std::string_view, int> textIndex;
  for (size_t n = 0; n < nodes_.size(); ++n) {
    if (!reached_[n] || nodes_[n].kind != Kind::kTerm) continue;
    const auto [at, added] = textIndex.emplace(nodes_[n].term, static_cast<int>(texts_.size()));
    if (added) texts_.push_back(nodes_[n].term);
    textOf_[n] = at->second;
  }
}

// ---------------------------------------------------------------- one pass

// What the pass of one mode knows of the code: which texts a NEAR reads
// every position of, the NEARs of two plain terms whose first close pair
// the pass sees as it comes, and which nodes rest on a text it finds.
struct ContentProgram::Pass {
  std::unique_ptr<LiteralPass> finder;
  std::vector<bool> positionsNeeded;    // per text
  std::vector<std::vector<int>> nears;  // per text
  std::vector<bool> restsOnPass;        // per node
};

// Built under the mutex, read without it once built says so. Not
// std::call_once: an exception (no memory) leaving its callable goes
// through the C library's unwinder, which a process short of memory
// cannot load.
struct ContentProgram::Passes {
  std::mutex mutex;
  std::array<std::atomic<bool>, 4> built{};
  std::array<std::unique_ptr<Pass>, 4> pass;
};

// The plain terms as the pass finds them: which were found, the positions
// of those a NEAR reads, and whether more hits can still change the
// answer. Each node is false, true, fixed (its value rests only on terms
// the pass does not find, so more hits leave it) or open; an answer that
// is no longer open ends the pass, as the term-by-term run stops at the
// first decisive hit.
struct ContentProgram::PassRun final : LiteralPass::Sink {
  enum class State : uint8_t { kFalse, kTrue, kFixed, kOpen };

  PassRun(const ContentProgram& program, const Pass& pass, int64_t distance)
      : program(program),
        pass(pass),
        distance(distance),
        found(program.texts_.size(), false),
        positions(program.texts_.size()),
        nearClose(program.nodes_.size(), false),
        states(program.nodes_.size(), State::kFalse) {}

  // The text a term node reads from the pass, or -1.
  int Taken(int n) const {
    const int text = program.textOf_[static_cast<size_t>(n)];
    return text >= 0 && pass.finder->Takes(static_cast<uint32_t>(text)) ? text : -1;
  }

  bool Wanted(uint32_t text) const override { return !found[text] || pass.positionsNeeded[text]; }

  bool Hit(uint32_t text, int64_t position, int64_t) override {
    bool changed = !found[text];
    found[text] = true;
    if (pass.positionsNeeded[text]) {
      positions[text].push_back(position);
      // Hits come by ascending position, so the other term's last hit is
      // the closest of those before this one.
      for (int n : pass.nears[text]) {
        if (nearClose[static_cast<size_t>(n)]) continue;
        const std::vector<int>& operands = program.nodes_[static_cast<size_t>(n)].operands;
        const int left = program.textOf_[static_cast<size_t>(operands[0])];
        const int other = left == static_cast<int>(text) ? program.textOf_[static_cast<size_t>(operands[1])] : left;
        const Positions& theirs = positions[static_cast<size_t>(other)];
        if (!theirs.empty() && Gap(position, theirs.back()) < distance) {
          nearClose[static_cast<size_t>(n)] = true;
          changed = true;
        }
      }
    }
    return !changed || Root() == State::kOpen;
  }

  // The root's state, from the states of all nodes, operands first.
  State Root() {
    for (size_t n = 0; n < states.size(); ++n) {
      if (!program.reached_[n]) continue;
      const Node& node = program.nodes_[n];
      State& state = states[n];
      switch (node.kind) {
        case Kind::kEmpty:
          state = State::kFalse;
          break;
        case Kind::kTerm: {
          const int text = Taken(static_cast<int>(n));
          state = text < 0 ? State::kFixed : found[static_cast<size_t>(text)] ? State::kTrue : State::kOpen;
          break;
        }
        case Kind::kAnd:
        case Kind::kOr: {
          // The operand that decides alone, and the one every operand must be.
          const State decisive = node.kind == Kind::kAnd ? State::kFalse : State::kTrue;
          const State neutral = node.kind == Kind::kAnd ? State::kTrue : State::kFalse;
          bool open = false, fixed = false;
          state = neutral;
          for (int operand : node.operands) {
            const State o = states[static_cast<size_t>(operand)];
            if (o == decisive) {
              state = decisive;
              break;
            }
            open = open || o == State::kOpen;
            fixed = fixed || o == State::kFixed;
          }
          if (state != decisive) state = open ? State::kOpen : fixed ? State::kFixed : neutral;
          break;
        }
        case Kind::kNot: {
          const State o = states[static_cast<size_t>(node.operands[0])];
          state = o == State::kTrue ? State::kFalse : o == State::kFalse ? State::kTrue : o;
          break;
        }
        case Kind::kNear:
          state = distance <= 0           ? State::kFalse
                  : nearClose[n]          ? State::kTrue
                  : pass.restsOnPass[n] ? State::kOpen
                                          : State::kFixed;
          break;
      }
    }
    return states[static_cast<size_t>(program.root_)];
  }

  const ContentProgram& program;
  const Pass& pass;
  const int64_t distance;
  std::vector<bool> found;
  std::vector<Positions> positions;
  std::vector<bool> nearClose;
  std::vector<State> states;
};

const ContentProgram::Pass* ContentProgram::PassFor(const ContentOptions& options) const {
  if (texts_.size() < 2 || passes_ == nullptr) return nullptr;
  const bool utf8 = options.textEncoding == teUTF8;
  const size_t mode = (utf8 ? 2 : 0) + (options.matchCase ? 1 : 0);
  Passes& passes = *passes_;
  if (passes.built[mode].load(std::memory_order_acquire)) return passes.pass[mode].get();
  std::lock_guard<std::mutex> lock(passes.mutex);
  if (!passes.built[mode].load(std::memory_order_relaxed)) {
    try {
      passes.pass[mode] = BuildPass(utf8, options.matchCase);
    } catch (const std::bad_alloc&) {
      // The terms go one by one, as they did before the pass, in the
      // memory they took then; only running out of that is an error.
    }
    passes.built[mode].store(true, std::memory_order_release);
  }
  return passes.pass[mode].get();
}

std::unique_ptr<ContentProgram::Pass> ContentProgram::BuildPass(bool utf8, bool matchCase) const {
  auto finder = std::make_unique<LiteralPass>(texts_, utf8, matchCase);
  if (finder->TakenCount() < 2) return nullptr;
  auto pass = std::make_unique<Pass>();
  const size_t count = nodes_.size();
  pass->positionsNeeded.assign(texts_.size(), false);
  pass->nears.resize(texts_.size());
  pass->restsOnPass.assign(count, false);
  auto taken = [&](int n) {
    const int text = textOf_[static_cast<size_t>(n)];
    return text >= 0 && finder->Takes(static_cast<uint32_t>(text)) ? text : -1;
  };
  for (size_t n = 0; n < count; ++n) {
    const Node& node = nodes_[n];
    if (node.kind == Kind::kTerm) {
      pass->restsOnPass[n] = taken(static_cast<int>(n)) >= 0;
      if (textOf_[n] >= 0 && positionsNeeded_[n]) pass->positionsNeeded[static_cast<size_t>(textOf_[n])] = true;
      continue;
    }
    for (int operand : node.operands) {
      pass->restsOnPass[n] = pass->restsOnPass[n] || pass->restsOnPass[static_cast<size_t>(operand)];
    }
    if (node.kind == Kind::kNear && reached_[n]) {
      const int left = taken(node.operands[0]);
      const int right = taken(node.operands[1]);
      if (left < 0 || right < 0) continue;
      pass->nears[static_cast<size_t>(left)].push_back(static_cast<int>(n));
      if (right != left) pass->nears[static_cast<size_t>(right)].push_back(static_cast<int>(n));
    }
  }
  pass->finder = std::move(finder);
  return pass;
}

// ---------------------------------------------------------------- running

class ContentProgram::Run {
 public:
  // With found, the plain terms the pass took are read from it.
  Run(const ContentProgram& program, CharView& view, const ContentOptions& options, Pump& pump,
      const PassRun* found = nullptr)
      : program_(program), view_(view), options_(options), pump_(pump), found_(found) {}

  bool Truth(int n) {
    const Node& node = At(n);
    switch (node.kind) {
      case Kind::kEmpty:
        return false;
      case Kind::kTerm: {
        if (const int text = Taken(n); text >= 0) return found_->found[static_cast<size_t>(text)];
        TermSearcher searcher = Searcher(node);
        TermHit hit;
        return searcher.Next(hit);
      }
      case Kind::kAnd:
        return std::all_of(node.operands.begin(), node.operands.end(), [this](int o) { return Truth(o); });
      case Kind::kOr:
        return std::any_of(node.operands.begin(), node.operands.end(), [this](int o) { return Truth(o); });
      case Kind::kNot:
        return !Truth(node.operands[0]);
      case Kind::kNear:
        return NearTruth(node);
    }
    return false;
  }

  Positions Collect(int n) {
    const Node& node = At(n);
    switch (node.kind) {
      case Kind::kEmpty:
        return {};
      case Kind::kTerm:
        if (const int text = Taken(n); text >= 0) return found_->positions[static_cast<size_t>(text)];
        return TermPositions(node);
      case Kind::kAnd:
      case Kind::kOr: {
        std::vector<Positions> parts;
        for (int operand : node.operands) {
          parts.push_back(Collect(operand));
          if (node.kind == Kind::kAnd && parts.back().empty()) return {};
        }
        return UnionOf(parts);
      }
      case Kind::kNot:
        return Truth(node.operands[0]) ? Positions{} : Positions{0};
      case Kind::kNear: {
        if (options_.nearestLength <= 0) return {};
        Positions left = Collect(node.operands[0]);
        if (left.empty()) return {};
        Positions right = Collect(node.operands[1]);
        return NearPositions(left, right);
      }
    }
    return {};
  }

  // Deep trees: every node the root depends on, operands first, without
  // recursion.
  bool FlatTruth() {
    return program_.Evaluate(
        [this](int n, bool positions, Positions& hits) {
          const Node& node = At(n);
          if (const int text = Taken(n); text >= 0) {
            if (positions) hits = found_->positions[static_cast<size_t>(text)];
            return static_cast<bool>(found_->found[static_cast<size_t>(text)]);
          }
          if (positions) {
            hits = TermPositions(node);
            return !hits.empty();
          }
          TermSearcher searcher = Searcher(node);
          TermHit hit;
          return searcher.Next(hit);
        },
        0, options_.nearestLength);
  }

 private:
  const Node& At(int n) const { return program_.nodes_[static_cast<size_t>(n)]; }
  int Taken(int n) const { return found_ != nullptr ? found_->Taken(n) : -1; }

  TermSearcher Searcher(const Node& term) {
    const TermOptions options{options_.matchCase, options_.wholeWordsOnly, options_.openEnd, false};
    return TermSearcher(view_, term.term, options, pump_);
  }

  Positions TermPositions(const Node& term) {
    TermSearcher searcher = Searcher(term);
    Positions positions;
    TermHit hit;
    while (searcher.Next(hit)) positions.push_back(hit.position);
    return positions;
  }

  Positions NearPositions(const Positions& left, const Positions& right) {
    return scan::NearPositions(left, right, options_.nearestLength);
  }

  // Whether a pair of positions lies closer than NearestLength. Terms give
  // their hits in ascending order, so the two are merged as they come: the
  // smaller of two positions that are too far apart can have no partner
  // among the later ones, and the search stops at the first pair.
  bool NearTruth(const Node& node) {
    if (options_.nearestLength <= 0) return false;
    const int64_t distance = options_.nearestLength;
    const Node& leftNode = At(node.operands[0]);
    const Node& rightNode = At(node.operands[1]);
    if (leftNode.kind != Kind::kTerm || rightNode.kind != Kind::kTerm || Taken(node.operands[0]) >= 0 ||
        Taken(node.operands[1]) >= 0) {
      Positions left = Collect(node.operands[0]);
      if (left.empty()) return false;
      Positions right = Collect(node.operands[1]);
      size_t i = 0, j = 0;
      while (i < left.size() && j < right.size()) {
        if (Gap(left[i], right[j]) < distance) return true;
        if (left[i] < right[j]) {
          ++i;
        } else {
          ++j;
        }
      }
      return false;
    }
    TermSearcher leftTerm = Searcher(leftNode);
    TermSearcher rightTerm = Searcher(rightNode);
    TermHit l, r;
    if (!leftTerm.Next(l) || !rightTerm.Next(r)) return false;
    for (;;) {
      if (Gap(l.position, r.position) < distance) return true;
      if (!(l.position < r.position ? leftTerm.Next(l) : rightTerm.Next(r))) return false;
    }
  }

  const ContentProgram& program_;
  CharView& view_;
  const ContentOptions& options_;
  Pump& pump_;
  const PassRun* found_;
};

bool ContentProgram::MatchesInOnePass(const Pass& pass, CharView& view, const ContentOptions& options,
                                      Pump& pump) const {
  PassRun found(*this, pass, options.nearestLength);
  if (found.Root() == PassRun::State::kOpen) pass.finder->Find(view, options.wholeWordsOnly, pump, found);
  // Decided by the plain terms; otherwise the terms the pass did not take
  // are searched as before, the rest read from what it found.
  const PassRun::State root = found.Root();
  if (root == PassRun::State::kTrue || root == PassRun::State::kFalse) return root == PassRun::State::kTrue;
  Run run(*this, view, options, pump, &found);
  return depth_ > kMaxRecursion ? run.FlatTruth() : run.Truth(root_);
}

bool ContentProgram::Matches(const uint8_t* data, int64_t size, const ContentOptions& options,
                             Pump& pump) const {
  if (root_ < 0) return false;
  if (options.scope != ssFile) return AnySubjectMatches(*this, data, size, options, pump);
  SpanStream stream(data, size);
  ByteSource source(stream, size);
  return Matches(source, options, pump);
}

bool ContentProgram::Matches(TStream& stream, const ContentOptions& options, Pump& pump) const {
  if (root_ < 0) return false;
  ByteSource source(stream, std::numeric_limits<int64_t>::max());
  return Matches(source, options, pump);
}

bool ContentProgram::Matches(ByteSource& source, const ContentOptions& options, Pump& pump) const {
  if (root_ < 0) return false;
  if (options.scope != ssFile) return AnySubjectMatches(*this, source, options, pump);
  const bool utf8 = options.textEncoding == teUTF8;
  int64_t end = source.Size();
  if (options.openEnd && utf8 && end > 0) {
    // A sequence cut short at the end is left for the bytes that follow.
    const int64_t tail = std::min<int64_t>(end, 3);
    int64_t available = 0;
    end -= utf8::CutTail(source.Fetch(end - tail, tail, available), tail);
  }
  CharView view(source, utf8, end);
  if (!options.openEnd && !options.termByTerm) {
    if (const Pass* pass = PassFor(options)) return MatchesInOnePass(*pass, view, options, pump);
  }
  Run run(*this, view, options, pump);
  return depth_ > kMaxRecursion ? run.FlatTruth() : run.Truth(root_);
}

// The nodes the last value pushed depends on, not looking below a NOT.
std::vector<bool> ContentProgram::Reached() const {
  std::vector<bool> reached(nodes_.size(), false);
  if (root_ < 0) return reached;
  std::vector<int> pending{root_};
  while (!pending.empty()) {
    const int n = pending.back();
    pending.pop_back();
    // The empty node stands for every pop from an empty stack: visit it once.
    if (reached[static_cast<size_t>(n)]) continue;
    reached[static_cast<size_t>(n)] = true;
    const Node& node = nodes_[static_cast<size_t>(n)];
    if (node.kind != Kind::kNot) pending.insert(pending.end(), node.operands.begin(), node.operands.end());
  }
  return reached;
}

std::vector<std::string> ContentProgram::PositiveTerms() const {
  const std::vector<bool> reached = Reached();
  // Terms were added in code order, before every node that reads them.
  std::vector<std::string> terms;
  std::set<std::string_view> seen;
  for (size_t n = 0; n < nodes_.size(); ++n) {
    if (reached[n] && nodes_[n].kind == Kind::kTerm && seen.insert(nodes_[n].term).second) {
      terms.push_back(nodes_[n].term);
    }
  }
  return terms;
}

bool ContentProgram::DependsOnNot() const {
  const std::vector<bool> reached = Reached();
  for (size_t n = 0; n < nodes_.size(); ++n) {
    if (reached[n] && nodes_[n].kind == Kind::kNot) return true;
  }
  return false;
}

}  // namespace vyn::scan
