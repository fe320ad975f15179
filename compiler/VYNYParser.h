// The template compiler's runtime: the code segment that carries compiled
// template code, the character streams, and the table-driven lexer and
// parser runtimes that the template lexer and grammar are built on.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/Object.h"
#include "platform/Streams.h"
#include "platform/Variant.h"

namespace vyn {

class TReader;
class TWriter;
class TStringList;

// ---------------------------------------------------------------- TSegment

// A growable vector of variant cells, indexed from 0. It carries template
// code, serves as the executer's value stack and as a scratch stack. Bad
// indexes and out-of-bound requests are ignored, never reported.
class TSegment {
 public:
  // The largest count or capacity a segment accepts.
  static constexpr int32_t kMaxCells = 0x7FFFFFF;

  TSegment() = default;
  virtual ~TSegment();
  TSegment(const TSegment&) = delete;
  TSegment& operator=(const TSegment&) = delete;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  void SetCount(int32_t n);
  void SetCapacity(int32_t n);

  // Appends a copy of value, growing first when full.
  void AddCode(const Variant& value);
  void AddCode(Variant&& value);
  void AddCodes(std::initializer_list<Variant> values);
  // Appends copies of source's cells; the count is read once, so a segment
  // appended to itself doubles.
  virtual void AddSegment(const TSegment& source);

  // Each leaves value unchanged when the index is outside 0..Count-1.
  void GetCode(int32_t index, Variant& value) const;
  void SetCode(int32_t index, const Variant& value);
  void GetLastCode(Variant& value) const { GetCode(count_ - 1, value); }
  void SetLastCode(const Variant& value) { SetCode(count_ - 1, value); }
  // Moves the last cell into value and removes it; nothing on an empty segment.
  void Pop(Variant& value);
  // Removes a cell, moving the cells above it down; Capacity stays.
  void Delete(int32_t index);
  // Releases every cell and the storage.
  void Clear();

  // Direct read access to a cell; the index must be valid.
  const Variant& Cell(int32_t index) const { return cells_[index]; }

  // Number of cells after the last marker cell (a 32-bit integer cell
  // holding INT32_MIN), or -1 without one.
  int32_t ParamsCount() const;
  // value := default, then the n-th cell after the last marker when there is one.
  void GetParam(int32_t n, const Variant& defaultValue, Variant& value) const;

  // Stream form through the filer: one list of integers, floats and strings.
  // Both answer false on failure and never pass an exception on.
  bool Load(TReader& reader);
  bool Save(TWriter& writer) const;

 protected:
  // Raises Capacity by the growth rule: +8 up to 16, +32 up to 128, +25% beyond.
  virtual void Grow();

 private:
  Variant* cells_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// ---------------------------------------------------------------- character streams

// A character source and sink for a lexer; it also receives the lexer's
// messages and fatal errors. Characters are 8-bit, and NUL (0) is what a
// stream answers when it has nothing more to give.
class TYStream : public TObject {
 public:
  // Line and column counters, kept by each stream as it delivers characters.
  int32_t yylineno = 0;
  int32_t yycolno = 0;

  // Reports an unrecoverable lexer error.
  virtual void fatal(const std::string& msg) = 0;
  // Returns the next input character, NUL when the input is exhausted.
  virtual char get_char() = 0;
  // Puts c back so that the next get_char answers it.
  virtual void unget_char(char c) = 0;
  // Writes c to the output.
  virtual void put_char(char c) = 0;
  // Discards the pending input.
  virtual void yyclear() = 0;
  // Returns whether the input is really finished (no further input follows).
  virtual bool yywrap() { return true; }
  // Reports msg as one line of text.
  virtual void message(const std::string& msg) = 0;
};

// Reads standard input line by line and writes to standard output. A fatal
// error writes "Fatal error: " and the message and ends the process with
// status 1. Input and output failures raise EInOutError.
class TYConStream : public TYStream {
 public:
  // Characters the line buffer holds, the line feed included. Longer input
  // lines are handed over in pieces of kLinePiece characters, which leaves
  // room for putting back a token that began on an earlier piece or line.
  static constexpr int32_t kLineBufferSize = 2048;
  static constexpr int32_t kLinePiece = kLineBufferSize / 2;

  // Binds to the process's standard input and output, or to the files given
  // (which the caller keeps and closes).
  explicit TYConStream(std::FILE* input = stdin, std::FILE* output = stdout);
  // Flushes the output; the process's standard files stay open.
  ~TYConStream() override;
  std::string ClassName() const override { return "TYConStream"; }

  void fatal(const std::string& msg) override;
  char get_char() override;
  // Calls fatal with "input buffer overflow" when the buffer is full.
  void unget_char(char c) override;
  // NUL writes nothing; LF ends the output line.
  void put_char(char c) override;
  void yyclear() override;
  bool yywrap() override { return true; }
  void message(const std::string& msg) override;

  // The input line read last, without its line feed.
  const std::string& CurrentLine() const { return currentLine_; }
  // Characters waiting in the line buffer.
  int32_t BufferCount() const { return bufferCount_; }

 private:
  bool AtEndOfInput();
  void ReadLine();
  void FillBuffer();
  void Write(const char* bytes, size_t count);

  std::FILE* input_;
  std::FILE* output_;
  int32_t bufferCount_ = 0;
  // The pending characters in reverse order: the next one at bufferCount_ - 1.
  std::array<char, kLineBufferSize> lineBuffer_{};
  std::string currentLine_;
  // Characters of currentLine_ already moved into the buffer, and whether
  // the rest of that line (with its line feed) is still to come.
  size_t lineTaken_ = 0;
  bool lineOpen_ = false;
};

// Reads from and writes to two owned memory streams, so that a template held
// in a string can be scanned and the messages collected into a string list.
// A fatal error only writes the message; scanning goes on.
class TYVCLStream : public TYStream {
 public:
  TYVCLStream() = default;
  std::string ClassName() const override { return "TYVCLStream"; }

  // The bytes the lexer reads, from the stream's position; callers fill it.
  TMemoryStream& InputStream() { return input_; }
  // Receives echoed characters and messages.
  TMemoryStream& OutputStream() { return output_; }

  // Writes msg as a message and returns.
  void fatal(const std::string& msg) override;
  // Counts a line feed as a new line (column 0), anything else as a column.
  char get_char() override;
  // Steps back over the byte read last; c itself is not stored.
  void unget_char(char c) override;
  void put_char(char c) override;
  // Empties the input.
  void yyclear() override;
  bool yywrap() override { return true; }
  // Writes msg and one line feed to the output.
  void message(const std::string& msg) override;

  // Replaces the input by text, a line feed and two NUL bytes, and rewinds
  // it: the input every compilation of a template reads.
  void LoadTemplate(std::string_view text);
  // Replaces the input by the lines, each with a line feed, then one more
  // line feed and two NULs, and rewinds it. The counters are kept.
  void LoadFromStrings(const TStringList& strings);
  // Loads strings with the output split into lines.
  void SaveToStrings(TStringList& strings);

 private:
  TMemoryStream input_;
  TMemoryStream output_;
  // NULs answered at the end of the input since the last real byte, and the
  // position they were answered at: putting one back must not step back
  // over a byte that was really read.
  int32_t endReads_ = 0;
  int64_t endPosition_ = -1;
};

// ---------------------------------------------------------------- lexer runtime

// A set of 8-bit characters, one bit each.
class TYCharSet {
 public:
  constexpr TYCharSet() = default;
  // The characters of chars.
  static constexpr TYCharSet Of(std::string_view chars) {
    TYCharSet set;
    for (char c : chars) set.Add(static_cast<uint8_t>(c));
    return set;
  }
  // The characters first to last, both included.
  static constexpr TYCharSet Range(int first, int last) {
    TYCharSet set;
    for (int c = first; c <= last; ++c) set.Add(static_cast<uint8_t>(c));
    return set;
  }
  // Every character.
  static constexpr TYCharSet All() { return Range(0, 255); }

  constexpr bool Contains(uint8_t c) const { return (bits_[c >> 6] >> (c & 63)) & 1; }
  constexpr TYCharSet operator|(const TYCharSet& other) const {
    TYCharSet set;
    for (int i = 0; i < 4; ++i) set.bits_[i] = bits_[i] | other.bits_[i];
    return set;
  }
  // The characters of this set that other lacks.
  constexpr TYCharSet operator-(const TYCharSet& other) const {
    TYCharSet set;
    for (int i = 0; i < 4; ++i) set.bits_[i] = bits_[i] & ~other.bits_[i];
    return set;
  }

 private:
  constexpr void Add(uint8_t c) { bits_[c >> 6] |= uint64_t{1} << (c & 63); }
  uint64_t bits_[4] = {};
};

// A transition of a lexer's automaton: on a character of Chars go to Target.
struct TYTransition {
  TYCharSet Chars;
  int32_t Target;
};

// Where an automaton state's entries lie in the mark, match and transition
// lists: inclusive index ranges, empty when first > last.
struct TYLexState {
  int16_t MarkFirst, MarkLast;
  int16_t MatchFirst, MatchLast;
  int16_t TransFirst, TransLast;
};

// The data of a generated lexer: rule numbers to mark and to match per state
// (matches in ascending rule order) and the transitions of the automaton.
struct TYLexTables {
  std::span<const int32_t> Marks;
  std::span<const int32_t> Matches;
  std::span<const TYTransition> Transitions;
  std::span<const TYLexState> States;
};

// The runtime of a table-driven lexer: the scanning state, the longest-match
// machinery and the classic lex actions. A derived lexer supplies its tables,
// its rule actions (yyaction) and its semantic value. The scanning state is
// protected under its lex names so that rule actions read it as they would
// in any lex description. The lexer does not own its stream.
class TYLex : public TObject {
 public:
  // Rules a lexer may have; a mark for a higher rule is "too many rules".
  static constexpr int32_t kMaxRules = 256;
  // Match entries while one token is scanned; more is "match stack overflow".
  static constexpr int32_t kMatchStackSize = 1024;
  // Characters a token may hold. Longer accepted text is handed to
  // TokenTooLong whole instead of being matched.
  static constexpr int32_t kMaxTokenLength = 255;
  // The token a lexer answers for a token it refuses (see Refuse).
  static constexpr int32_t kErrorToken = 256;

  explicit TYLex(TYStream* stream);
  std::string ClassName() const override { return "TYLex"; }

  TYStream* YStream() const { return stream_; }
  void SetYStream(TYStream* stream) { stream_ = stream; }

  // Returns the next token number; 0 at the end of the input.
  virtual int32_t yylex() = 0;
  // Writes yytext to the output.
  virtual void echo();
  // Makes the next token's text begin with the current one.
  virtual void yymore();
  // Puts back all characters of yytext after the first n.
  virtual void yyless(int32_t n);
  // Gives up the accepted rule; the scanning loop takes the next best match.
  virtual void reject();
  // Makes yylex answer n (return_ is the same; the plain name is reserved).
  virtual void returnn(int32_t n);
  virtual void return_(int32_t n);
  // Makes yylex answer the code of c, 0 to 255.
  virtual void returnc(char c);
  // Sets the start condition: the automaton state its tokens begin in.
  virtual void start(int32_t state);
  // Asks the stream, ignores its answer and returns true.
  virtual bool yywrap();
  // Returns the address of the derived lexer's semantic value.
  virtual const void* GetYYlvalPonter() const = 0;

  // Pass to the stream; without one get_char answers NUL and the others do nothing.
  char get_char();
  void unget_char(char c);
  void put_char(char c);
  void message(const std::string& msg);
  void fatal(const std::string& msg);

  // The length of yytext. Tokens never exceed kMaxTokenLength, but the text
  // scanned in search of a longer match may.
  int32_t GetTextLen() const { return static_cast<int32_t>(yytext.size()); }
  // Discards the stream's pending input and returns to the initial condition,
  // the next token beginning a line.
  void yyclear();

  // Why the lexer refused the token it answered last (kErrorToken), or empty.
  const std::string& Refusal() const { return refusal_; }
  // The offset in the input of the first character of the token answered
  // last: the characters (NUL excepted) read before it and not put back.
  int32_t TokenOffset() const { return tokenOffset_; }
  // Characters (NUL excepted) read so far and not put back.
  int32_t InputOffset() const { return inputOffset_; }

 protected:
  // Begins a token: start state (one higher at the start of a line), text
  // from yymore, empty match stack.
  void yynew();
  // Reads the next character into ScanChar and yytext.
  void yyscan();
  // Records the current token length as rule's match length.
  void yymark(int32_t rule);
  // Pushes rule on the match stack.
  void yymatch(int32_t rule);
  // Takes the longest usable match off the stack, cuts yytext back to it and
  // returns true; without one puts everything back and returns false.
  bool yyfind(int32_t& rule);
  // Handles a character no rule accepts: echoes it and returns true, or
  // returns false at the end of the input.
  bool yydefault();

  // The scanning loop over a derived lexer's tables; returns the token number.
  int32_t Scan(const TYLexTables& tables);
  // Runs the action of the accepted rule.
  virtual void yyaction(int32_t rule) = 0;
  // Called with yytext holding a longer accepted text than kMaxTokenLength
  // and Rule the rule that accepted it. The default reports "token too long"
  // through fatal and goes on with the next token.
  virtual void TokenTooLong();
  // Refuses the token being scanned: yylex answers kErrorToken and Refusal
  // tells why, for the parser to report.
  void Refuse(const std::string& reason);

  std::string MoreText;
  int32_t StartState = 0;
  int32_t LineStart = 0;
  int32_t MatchCount = 0;
  // Rule numbers, the top at MatchCount - 1.
  std::array<int32_t, kMatchStackSize> MatchStack{};
  // For rule r, MarkPos[r - 1] is the token length at which it last matched;
  // 0 means no usable match.
  std::array<int32_t, kMaxRules> MarkPos{};
  int32_t ScanLength = 0;
  std::string yytext;
  int32_t DfaState = 0;
  char ScanChar = 0;
  char LastChar = 0;
  int32_t Rule = 0;
  bool Rejected = false;
  bool Done = false;
  int32_t ReturnValue = 0;

 private:
  int32_t MarkOf(int32_t rule) const;

  TYStream* stream_;
  std::string refusal_;
  int32_t inputOffset_ = 0;
  int32_t tokenOffset_ = 0;
  // Set by yymatch when the match stack is full: the token ends there.
  bool matchOverflow_ = false;
};

// ---------------------------------------------------------------- parser runtime

// What a semantic action asked the parse driver to do after the reduction.
enum class YYSFlag : uint8_t { yyfnone, yyfaccept, yyfabort, yyferror };

// What every table-driven parser shares: the link to its lexer, the report
// of syntax errors with a line number, the driver's state between tokens,
// and the operations by which a semantic action steers the driver. The
// parser does not own its lexer.
class TYParser : public TObject {
 public:
  explicit TYParser(TYLex* lex);
  std::string ClassName() const override { return "TYParser"; }

  TYLex* YLex() const { return lex_; }
  void SetYLex(TYLex* lex) { lex_ = lex; }

  // Called by yyerror, with the parser as Sender, after the message is written.
  TNotifyEvent OnError;

  // Returns the lexer's next token, or 0 (end of input) without a lexer.
  virtual int32_t yylex();
  // Parses the whole input; returns 0 when it is well-formed, else 1.
  virtual int32_t yyparse() = 0;
  // Writes "msg at line N" (N the stream's yylineno + 1) through the lexer,
  // then calls OnError. Does nothing at all without a lexer.
  virtual void yyerror(const std::string& msg);
  // Discards the lookahead token.
  virtual void yyclearin();
  // After the current reduction: end with success, end with failure, or
  // recover as from a syntax error (without a message).
  virtual void yyaccept();
  virtual void yyabort();
  virtual void yyerrlab();
  // Leaves error recovery at once.
  virtual void yyerrok();

  // The counters of the lexer's stream; 0 without a lexer or a stream.
  int32_t Getyylineno() const;
  int32_t Getyycolno() const;

  // Syntax errors reported by the last parse.
  int32_t GetErrorCount() const { return ErrorCount; }

 protected:
  // The lookahead token; -1 when none has been read.
  int32_t Lookahead = 0;
  int32_t ErrorCount = 0;
  YYSFlag ActionFlag = YYSFlag::yyfnone;
  // 3 after a syntax error, one less per shift; no new message while above 0.
  int32_t ErrorRecovery = 0;

 private:
  TYLex* lex_;
};

}  // namespace vyn
