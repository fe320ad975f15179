// The refine component.
#include "components/VYNRefineUnit.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <utility>

#include "compiler/VYNREFINELEX.h"
#include "compiler/VYNREFINEParser.h"
#include "engine/Utf8Text.h"
#include "engine/VYNStrSupp.h"
#include "platform/Streams.h"
#include "platform/Tick.h"

namespace vyn {
namespace {

std::atomic<TVYNShowDialogHook> gShowDialogHook{nullptr};

// Ticks between two readings of the 32-bit millisecond clock, wrapping.
int32_t TicksSince(uint32_t start) { return static_cast<int32_t>(GetTickCount() - start); }

}  // namespace

TVYNShowDialogHook VYNQSetShowDialogHook(TVYNShowDialogHook hook) { return gShowDialogHook.exchange(hook); }

VYN_IMPLEMENT_CLASS(TVYNRefine);

void TVYNRefine::Publish(TPublisher<TVYNRefine>& p) {
  p.Integer("NearestLength", &TVYNRefine::nearestLength_, &TVYNRefine::SetNearestLength,
            kVYNDefaultNearestLength);
  p.Boolean("MatchCase", &TVYNRefine::matchCase_, &TVYNRefine::SetMatchCase, false);
  p.Boolean("WholeWordsOnly", &TVYNRefine::wholeWordsOnly_, &TVYNRefine::SetWholeWordsOnly, false);
  p.String("Template", &TVYNRefine::template_, &TVYNRefine::SetTemplate);
  p.Publish("DlgBuilderOptions");
  p.Publish("OnDlgCustomize");
  p.Publish("OnDlgHelpClick");
  p.Enumeration("TextEncoding", kVYNQTextEncodingInfo, &TVYNRefine::textEncoding_, &TVYNRefine::SetTextEncoding,
                teCodePage);
}

TVYNRefine::TVYNRefine(TComponent* owner) : TVYNSearchBaseDlgComponent(owner) {}

TVYNRefine::~TVYNRefine() = default;

void TVYNRefine::SetTemplate(TVYNSearchTemplate value) {
  if (value != template_) template_ = std::move(value);
}

bool TVYNRefine::ParseTemplate(const std::string& text) {
  const bool utf8 = textEncoding_ == teUTF8;
  // UTF-8 is folded term by term after the parse, so that offsets stay
  // those of text; ANSI upper-casing keeps every byte where it was.
  const bool foldTerms = utf8 && !matchCase_;
  const std::string source = matchCase_ || utf8 ? text : VYNQWUpperCase(text);
  const uint32_t start = GetTickCount();
  // Compilation depends on nothing but the source bytes and how they are
  // read, and TemplateCode and ParseMessages change nowhere else: a search
  // that compiles the same template again (every search does) can keep the
  // last result.
  if (compiled_ && source == compiledSource_ && textEncoding_ == compiledEncoding_ &&
      foldTerms == compiledFolded_) {
    parseTime_ = TicksSince(start);
    return compiledValid_;
  }
  compiled_ = false;
  templateCode_.Clear();
  parseMessages_.Clear();

  // Stream, lexer and parser live for this compilation only, freed in the
  // reverse order of their creation also when the parse raises.
  TYVCLStream stream;
  TVYNREFINELEXLex lexer(&stream, textEncoding_);
  TVYNREFINEParser parser(&lexer);
  stream.LoadTemplate(source);

  const bool valid = parser.yyparse() == 0;
  stream.SaveToStrings(parseMessages_);
  templateCode_.AddSegment(parser.Segment());
  if (foldTerms) {
    for (int32_t i = 0; i < templateCode_.Count(); ++i) {
      if (templateCode_.Cell(i).IsString()) {
        templateCode_.SetCode(i, Variant(utf8::KeyText(templateCode_.Cell(i).AsString())));
      }
    }
  }
  parseErrorOffset_ = valid ? -1 : std::min(parser.ErrorOffset(), static_cast<int32_t>(source.size()));
  compiled_ = true;
  compiledValid_ = valid;
  compiledSource_ = source;
  compiledEncoding_ = textEncoding_;
  compiledFolded_ = foldTerms;
  parseTime_ = TicksSince(start);
  return valid;
}

template <typename RunCode>
bool TVYNRefine::RunTemplateCode(TVYNRefineDetail* details, RunCode run) {
  const uint32_t start = GetTickCount();
  bool matched = false;
  searchError_.clear();
  if (templateCode_.Count() > 0) {
    try {
      TVYNRefineExecuter executer;
      executer.NearestLength = nearestLength_;
      executer.WholeWordsOnly = wholeWordsOnly_;
      executer.MatchCase = matchCase_;
      executer.TextEncoding = textEncoding_;
      const bool answer = run(executer);
      if (details != nullptr) *details = std::move(executer.Details);
      matched = answer;
    } catch (const std::bad_alloc&) {
      searchError_ = "Cannot allocate memory";
      matched = false;
    } catch (const std::exception& failure) {
      // A failed run is no match; the caller's details stay as they were.
      searchError_ = failure.what();
      if (searchError_.empty()) searchError_ = "search failed";
      matched = false;
    }
  }
  searchTime_ = TicksSince(start);
  return matched;
}

bool TVYNRefine::SearchText(const std::string& text, TVYNRefineDetail* details) {
  // Template is compiled afresh at every search; whether code came out is
  // what counts, not the answer.
  ParseTemplate(template_);
  // A UTF-8 subject is folded by the executer as it reads, as a stream is,
  // since folding may change the length of a character.
  std::string upper;
  if (!matchCase_ && textEncoding_ != teUTF8) upper = VYNQWUpperCase(text);
  const std::string& subject = matchCase_ || textEncoding_ == teUTF8 ? text : upper;
  return RunTemplateCode(details, [&](TVYNRefineExecuter& executer) {
    return executer.ExecuteCode(templateCode_, subject);
  });
}

bool TVYNRefine::SearchTemplate(const std::string& text) { return SearchText(text, nullptr); }

bool TVYNRefine::SearchTemplateEx(const std::string& text, TVYNRefineDetail& details) {
  return SearchText(text, &details);
}

bool TVYNRefine::SearchTemplateInStream(TStream& stream, TVYNRefineDetail& details) {
  ParseTemplate(template_);
  // Stream bytes are upper-cased for a..z by the executer as it reads them.
  return RunTemplateCode(&details, [&](TVYNRefineExecuter& executer) {
    return executer.ExecuteCodeByStream(templateCode_, stream);
  });
}

bool TVYNRefine::ShowDialog(QWidget* form, int x, int y) {
  TVYNShowDialogHook hook = gShowDialogHook.load();
  return hook != nullptr && hook(*this, form, x, y);
}

}  // namespace vyn
