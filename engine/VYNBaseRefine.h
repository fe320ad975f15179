// The matching engine's stack machine: the template code instruction set,
// the executer that runs code against a byte stream, the per-term detail
// records, and (from the compiler, under this unit's name) the parser base
// that receives compiled code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/RefineParserBase.h"
#include "compiler/VYNYParser.h"
#include "engine/VYNStrSupp.h"
#include "platform/Object.h"
#include "platform/Streams.h"
#include "platform/Variant.h"

namespace vyn {

// ---------------------------------------------------------------- template code and executer

// The instruction set of template code: postfix, one cell per operation
// code; rcWord is followed by a cell holding the term text. Binary
// operators find their right operand on top of the stack.
// ORDER REFINE CODE: the executer dispatches on these values.
enum TVYNRefineCommand : uint8_t {
  rcWord = 0,  // push the positions of the term's hits, or Empty
  rcAnd = 1,   // both arrays: right's elements, then left's; else Empty
  rcOr = 2,    // as rcAnd, or a copy of the one array; else Empty
  rcNear = 3,  // pairs (r, l) with |r - l| < NearestLength; else Empty
  rcNot = 4,   // an array: Empty; anything else: [0]
};

// One hit of a term: its position, and for a wildcard term the bytes it
// matched (empty for a plain term).
struct TVYNRefineDetailPositionItem {
  std::string FoundText;
  int32_t Position = 0;
  bool operator==(const TVYNRefineDetailPositionItem&) const = default;
};

// One executed term: its text as held in the code and its accepted hits in
// the order found.
struct TVYNRefineDetailItem {
  std::string Term;
  std::vector<TVYNRefineDetailPositionItem> Positions;
  bool operator==(const TVYNRefineDetailItem&) const = default;
};

// One item per rcWord executed, in execution order.
using TVYNRefineDetail = std::vector<TVYNRefineDetailItem>;

// The stack machine that runs template code against a byte stream. Every
// term is searched through the whole stream from offset 0; each stack value
// is Empty (no match) or a position array (element 1 at index 0) of 0-based
// byte offsets. Set NearestLength, WholeWordsOnly, MatchCase and
// TextEncoding between creation and a run; read Details after it. A run
// joins the arrays of AND and OR without copying what came before (the
// arrays, their order and the stack afterwards are as each instruction
// makes them), so a chain of n operators costs time linear in the hits.
class TVYNRefineExecuter : public TObject {
 public:
  TVYNRefineExecuter() = default;
  ~TVYNRefineExecuter() override;

  // Runs code against a copy of text; positions are offsets into text.
  bool ExecuteCode(const TSegment& code, const std::string& text);
  // Runs code against stream (readable and seekable); positions are
  // absolute stream offsets, and the stream is left wherever the last term
  // search left it. Stream is cleared afterwards.
  bool ExecuteCodeByStream(const TSegment& code, TStream& stream);
  // Runs the instruction at CodeIndex and answers true, or answers false
  // when no cell is left. Raises EVariantError for a code cell that does
  // not convert to an integer (or a term cell that does not convert to a
  // string), EStreamError for a term without a stream to search.
  bool ExecuteCommand();

  // The detail list of the last run.
  TVYNRefineDetail Details;
  // The value stack; owned.
  TSegment Stack;
  // The code of the current run; not owned.
  const TSegment* Code = nullptr;
  // The stream being searched; not owned.
  TStream* Stream = nullptr;
  // Index of the next code cell to run.
  int32_t CodeIndex = 0;
  // NEAR distance in bytes; 0 or less qualifies no pair.
  int32_t NearestLength = 50;
  // Plain terms must stand as whole words, wildcard terms end a word.
  bool WholeWordsOnly = false;
  // False: the a..z of every byte read count as A..Z (UTF-8: every
  // character counts by its key, engine/Utf8Text.h).
  bool MatchCase = true;
  // How the stream's bytes are read as characters: the 8-bit code page (a
  // byte each) or UTF-8. Positions are byte offsets in both.
  TVYNQTextEncoding TextEncoding = teCodePage;

 private:
  bool Run(const TSegment& code);
  // Runs the instruction at CodeIndex on values (the Stack itself, or the
  // run's own stack of joined arrays).
  template <typename Values>
  bool Step(Values& values);
  Variant::IntArray ExecuteWord();
};

}  // namespace vyn
