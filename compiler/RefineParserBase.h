// The base of the template parser: the segment that a successful parse
// appends its template code to. The engine's unit offers it under its
// published name beside the executer that runs the code.
#pragma once

#include "compiler/VYNYParser.h"

namespace vyn {

// The base of the template parser: it owns the segment that a successful
// parse appends its template code to. The segment is never emptied by the
// parser, so a second parse adds its code behind the first.
class TYVYNRefineBaseParser : public TYParser {
 public:
  explicit TYVYNRefineBaseParser(TYLex* lex);
  ~TYVYNRefineBaseParser() override;
  std::string ClassName() const override { return "TYVYNRefineBaseParser"; }

  // The template code of the successful parses so far.
  const TSegment& Segment() const { return segment_; }

 protected:
  TSegment& OutputSegment() { return segment_; }

 private:
  TSegment segment_;
};

}  // namespace vyn
