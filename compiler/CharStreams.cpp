// The lexer's character streams: the console stream over standard input and
// output, and the memory stream pair that compilations scan templates from.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "compiler/VYNYParser.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

namespace vyn {

// ---------------------------------------------------------------- TYConStream

TYConStream::TYConStream(std::FILE* input, std::FILE* output) : input_(input), output_(output) {
  if (input_ == nullptr || output_ == nullptr) throw EInOutError("Console stream is not open");
}

// Flushes but does not close, so both files must outlive this object and are still open
// afterwards.
TYConStream::~TYConStream() { std::fflush(output_); }

// Peeks at one byte and puts it back, so on a terminal this waits for input. While a line is open
// the input is not touched, since that line still owes at least its line feed.
bool TYConStream::AtEndOfInput() {
  if (lineOpen_) return false;
  int c = std::getc(input_);
  if (c == EOF) {
    // EOF stands for both the end and a failed read; ferror tells them apart.
    if (std::ferror(input_)) throw EInOutError(std::string("Input error: ") + std::strerror(errno));
    return true;
  }
  std::ungetc(c, input_);
  return false;
}

void TYConStream::ReadLine() {
  currentLine_.clear();
  for (;;) {
    int c = std::getc(input_);
    if (c == '\n') break;
    if (c == EOF) {
      if (std::ferror(input_)) throw EInOutError(std::string("Input error: ") + std::strerror(errno));
      break;  // a last line without a line feed still gets one
    }
    currentLine_.push_back(static_cast<char>(c));
  }
  ++yylineno;
  yycolno = 1;
  lineTaken_ = 0;
  lineOpen_ = true;
}

// Moves the next part of the current line into the empty buffer, reversed.
// The line feed sits at the bottom, so it comes out last.
void TYConStream::FillBuffer() {
  if (!lineOpen_) ReadLine();
  size_t rest = currentLine_.size() - lineTaken_;
  size_t take = rest;
  // The added 1 is room for the line feed, which goes in only with the line's last piece. For the
  // line "ab" the buffer becomes line feed, b, a with a count of 3, and get_char, which takes from
  // the end, returns a, b and then the line feed.
  if (rest + 1 <= static_cast<size_t>(kLineBufferSize)) {
    lineBuffer_[0] = '\n';
    bufferCount_ = 1;
    lineOpen_ = false;
  } else {
    // A longer line is served in pieces: lineOpen_ stays true and lineTaken_ marks where the next
    // call resumes. kLinePiece must not exceed kLineBufferSize, as the copy below checks no bound.
    take = kLinePiece;
    bufferCount_ = 0;
  }
  const char* piece = currentLine_.data() + lineTaken_;
  for (size_t i = take; i > 0; --i) lineBuffer_[static_cast<size_t>(bufferCount_++)] = piece[i - 1];
  lineTaken_ += take;
}

char TYConStream::get_char() {
  if (bufferCount_ == 0 && !AtEndOfInput()) FillBuffer();
  if (bufferCount_ == 0) return 0;
  ++yycolno;
  return lineBuffer_[static_cast<size_t>(--bufferCount_)];
}

// Pushes onto the same stack that get_char pops from, so characters must be given back last read
// first.
void TYConStream::unget_char(char c) {
  if (bufferCount_ == kLineBufferSize) {
    fatal("input buffer overflow");
    return;
  }
  --yycolno;
  lineBuffer_[static_cast<size_t>(bufferCount_++)] = c;
}

void TYConStream::Write(const char* bytes, size_t count) {
  if (count > 0 && std::fwrite(bytes, 1, count, output_) != count) {
    throw EInOutError(std::string("Output error: ") + std::strerror(errno));
  }
}

void TYConStream::put_char(char c) {
  if (c == 0) return;
  Write(&c, 1);
  if (c != '\n' && std::fflush(output_) != 0) {
    throw EInOutError(std::string("Output error: ") + std::strerror(errno));
  }
}

void TYConStream::yyclear() { bufferCount_ = 0; }

void TYConStream::message(const std::string& msg) {
  Write(msg.data(), msg.size());
  Write("\n", 1);
}

// Ends the process, unlike TYVCLStream::fatal, which returns to its caller.
void TYConStream::fatal(const std::string& msg) {
  message("Fatal error: " + msg);
  std::exit(1);
}

// ---------------------------------------------------------------- TYVCLStream

char TYVCLStream::get_char() {
  uint8_t byte = 0;
  if (input_.Read(&byte, 1) == 0) {
    // Past the end: NUL, counted like a byte, but nothing was consumed.
    const int64_t here = input_.Position();
    if (endPosition_ != here) {
      endPosition_ = here;
      endReads_ = 0;
    }
    // Lets unget_char undo reads past the end without moving. After two such reads, two calls only
    // lower the count; a third steps back over a real byte.
    ++endReads_;
  }
  if (byte == '\n') {
    ++yylineno;
    yycolno = 0;
  } else {
    ++yycolno;
  }
  return static_cast<char>(byte);
}

void TYVCLStream::unget_char(char c) {
  if (endReads_ > 0 && endPosition_ == input_.Position()) {
    --endReads_;
  } else if (input_.Position() > 0) {
    input_.Seek(-1, TSeekOrigin::soCurrent);
  }
  if (c == '\n') --yylineno;
  --yycolno;
}

void TYVCLStream::put_char(char c) { output_.WriteBuffer(&c, 1); }

void TYVCLStream::yyclear() {
  input_.Clear();
  endReads_ = 0;
  endPosition_ = -1;
}

void TYVCLStream::message(const std::string& msg) {
  output_.WriteBuffer(msg.data(), static_cast<int64_t>(msg.size()));
  output_.WriteBuffer("\n", 1);
}

void TYVCLStream::fatal(const std::string& msg) { message(msg); }

void TYVCLStream::LoadTemplate(std::string_view text) {
  input_.Clear();
  input_.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  // The length is explicit because the bytes include NULs. The template "cat" is stored as 6
  // bytes, and get_char returns the two NULs like any other byte.
  input_.WriteBuffer("\n\0\0", 3);
  input_.SetPosition(0);
}

void TYVCLStream::LoadFromStrings(const TStringList& strings) {
  yyclear();
  for (const std::string& line : strings.Lines()) {
    input_.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
    input_.WriteBuffer("\n", 1);
  }
  // Comes on top of the line feed after each string, so an empty list still yields one line feed
  // before the NULs.
  input_.WriteBuffer("\n\0\0", 3);
  input_.SetPosition(0);
}

void TYVCLStream::SaveToStrings(TStringList& strings) {
  output_.SetPosition(0);
  strings.LoadFromStream(output_);
}

}  // namespace vyn
