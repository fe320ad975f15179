// The template code executer: the run loop, the term search and the
// operators on position arrays.
#include <algorithm>
#include <utility>

#include "engine/TermSearch.h"
#include "engine/VYNBaseRefine.h"
#include "platform/Exceptions.h"

namespace vyn {
namespace {

// Clears the executer's stream reference however the run ends.
class StreamScope {
 public:
  StreamScope(TStream*& slot, TStream& stream) : slot_(slot) { slot_ = &stream; }
  ~StreamScope() { slot_ = nullptr; }
  StreamScope(const StreamScope&) = delete;
  StreamScope& operator=(const StreamScope&) = delete;

 private:
  TStream*& slot_;
};

Variant ArrayOrEmpty(Variant::IntArray positions) {
  return positions.empty() ? Variant() : Variant(std::move(positions));
}

// The pairs (r, l), r of right in order and, for each, l of left in order,
// with |r - l| < distance.
Variant::IntArray NearPairs(const Variant::IntArray& right, const Variant::IntArray& left,
                            int64_t distance) {
  Variant::IntArray pairs;
  if (std::is_sorted(left.begin(), left.end())) {
    // Term hits come sorted: the partners of r form one run of left, in
    // left's order, so only the pairs themselves cost.
    for (int32_t r : right) {
      auto first = std::upper_bound(left.begin(), left.end(), int64_t{r} - distance,
                                    [](int64_t bound, int32_t l) { return bound < l; });
      for (auto it = first; it != left.end() && int64_t{*it} < int64_t{r} + distance; ++it) {
        pairs.push_back(r);
        pairs.push_back(*it);
      }
    }
    return pairs;
  }
  for (int32_t r : right) {
    for (int32_t l : left) {
      int64_t gap = int64_t{r} - int64_t{l};
      if ((gap < 0 ? -gap : gap) < distance) {
        pairs.push_back(r);
        pairs.push_back(l);
      }
    }
  }
  return pairs;
}

}  // namespace

TVYNRefineExecuter::~TVYNRefineExecuter() = default;

bool TVYNRefineExecuter::ExecuteCode(const TSegment& code, const std::string& text) {
  TMemoryStream memory;
  memory.SetSize(static_cast<int64_t>(text.size()));
  if (!text.empty()) std::copy(text.begin(), text.end(), memory.Memory());
  StreamScope scope(Stream, memory);
  return Run(code);
}

bool TVYNRefineExecuter::ExecuteCodeByStream(const TSegment& code, TStream& stream) {
  StreamScope scope(Stream, stream);
  return Run(code);
}

bool TVYNRefineExecuter::Run(const TSegment& code) {
  Details.clear();
  Stack.Clear();
  Code = &code;
  CodeIndex = 0;
  while (ExecuteCommand()) {
  }
  return Stack.Count() > 0 && Stack.Cell(Stack.Count() - 1).IsArray();
}

bool TVYNRefineExecuter::ExecuteCommand() {
  if (Code == nullptr || CodeIndex >= Code->Count()) return false;
  Variant cell;
  Code->GetCode(CodeIndex, cell);
  // ORDER REFINE CODE
  switch (cell.AsInteger()) {
    case rcWord:
      ExecuteWord();
      break;
    case rcAnd:
      ExecuteAnd();
      break;
    case rcOr:
      ExecuteOr();
      break;
    case rcNear:
      ExecuteNear();
      break;
    case rcNot:
      ExecuteNot();
      break;
    default:
      break;  // unknown operation codes are skipped
  }
  ++CodeIndex;
  return true;
}

void TVYNRefineExecuter::ExecuteWord() {
  ++CodeIndex;
  // An rcWord in the last cell finds no text cell: the empty term.
  Variant cell;
  Code->GetCode(CodeIndex, cell);
  TVYNRefineDetailItem item;
  item.Term = cell.AsString();
  if (Stream == nullptr) throw EStreamError("No stream to search");

  scan::Pump pump;
  scan::ByteSource source(*Stream);
  scan::TermSearcher searcher(source, item.Term, MatchCase, WholeWordsOnly, pump);
  Variant::IntArray positions;
  scan::TermHit hit;
  while (searcher.Next(hit)) {
    auto position = static_cast<int32_t>(hit.position);
    item.Positions.push_back({std::move(hit.foundText), position});
    positions.push_back(position);
  }
  if (Stream->Position() != searcher.FinalPosition()) {
    Stream->Seek(searcher.FinalPosition(), TSeekOrigin::soBeginning);
  }
  Details.push_back(std::move(item));
  Stack.AddCode(ArrayOrEmpty(std::move(positions)));
}

void TVYNRefineExecuter::ExecuteAnd() {
  Variant right, left;
  Stack.Pop(right);
  Stack.Pop(left);
  if (!right.IsArray() || !left.IsArray()) {
    Stack.AddCode(Variant());
    return;
  }
  Variant::IntArray both = std::move(right.MutableArray());
  both.insert(both.end(), left.Array().begin(), left.Array().end());
  Stack.AddCode(Variant(std::move(both)));
}

void TVYNRefineExecuter::ExecuteOr() {
  Variant right, left;
  Stack.Pop(right);
  Stack.Pop(left);
  if (right.IsArray() && left.IsArray()) {
    Variant::IntArray both = std::move(right.MutableArray());
    both.insert(both.end(), left.Array().begin(), left.Array().end());
    Stack.AddCode(Variant(std::move(both)));
  } else if (right.IsArray()) {
    Stack.AddCode(std::move(right));
  } else if (left.IsArray()) {
    Stack.AddCode(std::move(left));
  } else {
    Stack.AddCode(Variant());
  }
}

void TVYNRefineExecuter::ExecuteNear() {
  Variant right, left;
  Stack.Pop(right);
  Stack.Pop(left);
  if (!right.IsArray() || !left.IsArray() || NearestLength <= 0) {
    Stack.AddCode(Variant());
    return;
  }
  Stack.AddCode(ArrayOrEmpty(NearPairs(right.Array(), left.Array(), NearestLength)));
}

void TVYNRefineExecuter::ExecuteNot() {
  Variant operand;
  Stack.Pop(operand);
  Stack.AddCode(operand.IsArray() ? Variant() : Variant(Variant::IntArray{0}));
}

}  // namespace vyn
