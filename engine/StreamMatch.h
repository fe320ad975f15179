// A template answered over a subject that arrives in pieces (a pipe, a log
// being written, a document's text), in one pass and in bounded memory.
// What is held between pieces is each term's place to go on from, the
// positions a NEAR may still pair, and the hits and subjects not yet
// handed out; the bytes are dropped once neither the scan nor the caller
// needs them. Answers, hits and subjects are exactly those of the
// whole-input runs (ContentProgram, TermHits) over the same bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ByteScan.h"
#include "engine/CharScan.h"
#include "engine/ContentMatch.h"
#include "engine/TermHits.h"

namespace vyn::scan {

struct StreamSettings {
  ContentOptions content;  // openEnd and scope are not looked at
  TVYNQSubjectScope scope = ssFile;
  // The file scope also gives the hits of the terms outside every NOT
  // (TermHits' hits), the line and paragraph scopes those in each subject.
  bool hits = false;
  // The line and paragraph scopes give the subjects that do not match too.
  bool everySubject = false;
};

// One line or paragraph: [start, end) of the input, its line feed left out.
struct StreamSubject {
  int64_t start = 0;
  int64_t end = 0;
  bool matched = false;
  // With StreamSettings::hits, the hits that show in it, ascending, and
  // the term of each (an index into PositiveTerms).
  std::vector<HitSpan> hits;
  std::vector<size_t> hitTerms;
};

class StreamMatch {
 public:
  // program, settings and pump must outlive this.
  StreamMatch(const ContentProgram& program, const StreamSettings& settings, Pump& pump);
  ~StreamMatch();
  StreamMatch(const StreamMatch&) = delete;
  StreamMatch& operator=(const StreamMatch&) = delete;

  // Space for count more bytes after End(); Commit says how many were
  // written there. Bytes below what the scan and Keep need may be dropped
  // and the rest moved: pointers into the input are valid until then.
  uint8_t* Room(int64_t count);
  void Commit(int64_t count);
  void Append(const uint8_t* data, int64_t count);

  // The bytes held: [Base(), End()), the byte at pos at Data(pos).
  int64_t Base() const { return base_; }
  int64_t End() const { return base_ + static_cast<int64_t>(size_); }
  const uint8_t* Data(int64_t pos) const { return (whole_ != nullptr ? whole_ : buffer_.get()) + (pos - base_); }
  // The caller reads bytes from pos on (lines it may still print).
  void Keep(int64_t pos) { keep_ = pos; }
  // Bytes held in memory for the input, positions and hits.
  int64_t Held() const;

  // Searches what was appended since the last scan; final: the input ends
  // with it. Raises what the pump raises.
  void Scan(bool final);
  // Searches the size bytes at data as the whole input, read in place
  // (they must outlive this); nothing may be appended.
  void ScanWhole(const uint8_t* data, int64_t size);
  bool Final() const { return final_; }

  // The file scope's answer, once no more input can change it: true at the
  // first point where it holds for every continuation (a template without
  // NOT as soon as it matches), false when no continuation can make it
  // hold, otherwise at the end.
  std::optional<bool> Answer() const;
  // With hits in the file scope, the next one in TermHits' order among those starting below
  // HitsSettled(): every hit there has been or will be given.
  // term receives the hit's term, an index into PositiveTerms.
  bool NextHit(HitSpan& hit, size_t& term);
  int64_t HitsSettled() const;

  // The next subject whose answer is known, in order (with everySubject
  // all of them, else only those that match); false when none is yet.
  bool NextSubject(StreamSubject& subject);
  // Every subject that starts below this has been given (or, without
  // everySubject, did not match).
  int64_t SubjectsSettled() const { return paragraphStart_ >= 0 ? paragraphStart_ : subjectFrom_; }

 private:
  struct Term;
  struct Node;
  void SearchTerm(Term& term, CharView& view, bool final);
  void StartDisplay(int64_t end, bool final);
  void Advance(Term& term, bool final);
  void Evaluate();
  void UpdateNode(int n);
  void MergeInto(Node& node);
  void UpdateNear(Node& node);
  void FindSubjects();
  bool DecideSubject(int64_t start, int64_t end, StreamSubject& subject);
  void Pop(Term& term, int64_t before);
  bool Exact(int64_t start, int64_t end, StreamSubject& subject);
  int64_t NeededFrom() const;
  void Drop();

  const ContentProgram& program_;
  const StreamSettings& settings_;
  Pump& pump_;
  std::vector<std::unique_ptr<Term>> terms_;
  // The term of each term node (-1 for other nodes).
  std::vector<int> termOf_;
  std::vector<Node> nodes_;
  // The positive terms, in PositiveTerms' order, when hits are given.
  std::vector<Term*> shown_;
  std::optional<bool> answer_;
  bool final_ = false;

  // The input.
  struct FreeBytes {
    void operator()(uint8_t* bytes) const;
  };
  std::unique_ptr<uint8_t[], FreeBytes> buffer_;
  const uint8_t* whole_ = nullptr;
  size_t capacity_ = 0;
  size_t size_ = 0;
  int64_t base_ = 0;
  int64_t scanned_ = 0;
  // The view the shown terms' searches read, from the last scan until
  // more bytes come.
  std::unique_ptr<ByteSource> displaySource_;
  std::unique_ptr<CharView> displayView_;
  int64_t keep_ = 0;

  // The line and paragraph scopes: where the next subject may begin, and
  // the answer of a subject that holds no hit.
  int64_t subjectFrom_ = 0;
  bool emptyMatches_ = false;
  std::deque<StreamSubject> subjects_;
  // The last start of a wildcard hit dropped.
  int64_t wildcardBefore_ = -2;
  // Paragraphs: the start of the one being read (-1: between paragraphs)
  // and the end of its last line so far.
  int64_t paragraphStart_ = -1;
  int64_t paragraphEnd_ = -1;
};

// Whether a line or paragraph (as options.scope says) of the span or of
// source's bytes matches: ContentProgram::Matches in those scopes.
bool AnySubjectMatches(const ContentProgram& program, const uint8_t* data, int64_t size,
                       const ContentOptions& options, Pump& pump);
bool AnySubjectMatches(const ContentProgram& program, ByteSource& source, const ContentOptions& options, Pump& pump);

}  // namespace vyn::scan
