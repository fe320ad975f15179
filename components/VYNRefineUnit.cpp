// The refine component.
#include "components/VYNRefineUnit.h"

#include <atomic>
#include <exception>
#include <utility>

#include "compiler/VYNREFINELEX.h"
#include "compiler/VYNREFINEParser.h"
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
  const std::string source = matchCase_ ? text : VYNQWUpperCase(text);
  const uint32_t start = GetTickCount();
  // Compilation depends on nothing but the source bytes, and TemplateCode
  // and ParseMessages change nowhere else: a search that compiles the same
  // template again (every search does) can keep the last result.
  if (compiled_ && source == compiledSource_) {
    parseTime_ = TicksSince(start);
    return compiledValid_;
  }
  compiled_ = false;
  templateCode_.Clear();
  parseMessages_.Clear();

  // Stream, lexer and parser live for this compilation only, freed in the
  // reverse order of their creation also when the parse raises.
  TYVCLStream stream;
  TVYNREFINELEXLex lexer(&stream);
  TVYNREFINEParser parser(&lexer);
  stream.LoadTemplate(source);

  const bool valid = parser.yyparse() == 0;
  stream.SaveToStrings(parseMessages_);
  templateCode_.AddSegment(parser.Segment());
  compiled_ = true;
  compiledValid_ = valid;
  compiledSource_ = source;
  parseTime_ = TicksSince(start);
  return valid;
}

template <typename RunCode>
bool TVYNRefine::RunTemplateCode(TVYNRefineDetail* details, RunCode run) {
  const uint32_t start = GetTickCount();
  bool matched = false;
  if (templateCode_.Count() > 0) {
    try {
      TVYNRefineExecuter executer;
      executer.NearestLength = nearestLength_;
      executer.WholeWordsOnly = wholeWordsOnly_;
      executer.MatchCase = matchCase_;
      const bool answer = run(executer);
      if (details != nullptr) *details = executer.Details;
      matched = answer;
    } catch (const std::exception&) {
      // A failed run is no match; the caller's details stay as they were.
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
  const std::string subject = matchCase_ ? text : VYNQWUpperCase(text);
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
