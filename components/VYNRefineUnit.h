// The refine component: compiles a template into template code and
// searches it in strings and streams with the case, whole-word and NEAR
// options, with per-term details and timings. It opens the builder dialog
// through a hook that the builder library installs.
#pragma once

#include <cstdint>
#include <string>

#include "compiler/SubjectScope.h"
#include "compiler/VYNYParser.h"
#include "components/VYNSearchBase.h"
#include "engine/VYNBaseRefine.h"
#include "platform/StringList.h"

class QWidget;

namespace vyn {

class TStream;

class TVYNRefine : public TVYNSearchBaseDlgComponent {
  VYN_CLASS(TVYNRefine, TVYNSearchBaseDlgComponent);

 public:
  // NearestLength 50, MatchCase and WholeWordsOnly false, empty Template.
  explicit TVYNRefine(TComponent* owner = nullptr);
  ~TVYNRefine() override;

  int32_t NearestLength() const { return nearestLength_; }
  bool MatchCase() const { return matchCase_; }
  bool WholeWordsOnly() const { return wholeWordsOnly_; }
  const TVYNSearchTemplate& Template() const { return template_; }
  // The 8-bit code page (the default) or UTF-8, for template and subjects.
  TVYNQTextEncoding TextEncoding() const { return textEncoding_; }
  // Store the value; nothing is validated, notified or compiled.
  void SetNearestLength(int32_t value) { nearestLength_ = value; }
  void SetMatchCase(bool value) { matchCase_ = value; }
  void SetWholeWordsOnly(bool value) { wholeWordsOnly_ = value; }
  void SetTextEncoding(TVYNQTextEncoding value) { textEncoding_ = value; }
  // What the file search's content check answers for: the whole file (the
  // default), or whether one of its lines or paragraphs matches. Not
  // published: form files keep their properties.
  TVYNQSubjectScope SubjectScope() const { return subjectScope_; }
  void SetSubjectScope(TVYNQSubjectScope value) { subjectScope_ = value; }
  // Stores a template that differs (case-sensitively) from the current one.
  // It takes its value by copy on purpose: so it hides, and does not
  // override, the base's virtual template setter, through which a refine
  // component ignores a new template (and its getter shows an empty one),
  // as dialog code that serves any dialog component relies on.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
  void SetTemplate(TVYNSearchTemplate value);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

  // Compiles text (not Template, which stays) into TemplateCode and returns
  // true when it is a valid template; the messages of a failed compilation
  // are in ParseMessages and where it stopped in ParseErrorOffset.
  // Without MatchCase the terms end up folded: in the 8-bit code page the
  // text is upper-cased first (ANSI upper case, accented letters too); in
  // UTF-8 the text is compiled as given and each term replaced by its keys,
  // so that ASCII letters are upper case and other letters in their simple
  // case folding, mostly lower case: "Café ΣΟΦΙΑ" gives the terms "CAFé" and
  // "σοφια", the Kelvin sign and ſ give K and S.
  bool ParseTemplate(const std::string& text);
  // True when Template matches text. Compiles Template afresh; failures
  // while the code runs make the answer false, and SearchError tells them
  // from a text that does not match.
  bool SearchTemplate(const std::string& text);
  // As SearchTemplate, and hands out the per-term details; details stay as
  // passed when nothing ran.
  bool SearchTemplateEx(const std::string& text, TVYNRefineDetail& details);
  // True when Template matches the stream's contents, searched from offset
  // 0 whatever its position; positions are absolute stream offsets and the
  // stream's position afterwards is unspecified.
  bool SearchTemplateInStream(TStream& stream, TVYNRefineDetail& details);

  // Opens the builder dialog on Template, MatchCase and WholeWordsOnly,
  // centred over form when given, else placed by DlgBuilderOptions or at
  // x, y (-1: keep). True when the user pressed OK; the edited values are
  // then stored. False, changing nothing, without the builder library.
  bool ShowDialog(QWidget* form = nullptr, int x = -1, int y = -1);

  // The code of the last compilation.
  const TSegment& TemplateCode() const { return templateCode_; }
  // The messages of the last compilation, one per line.
  const TStringList& ParseMessages() const { return parseMessages_; }
  // The byte offset in the last compiled text at which its compilation
  // failed (the token the parser could not take; the text's length for its
  // end), or -1 when it compiled.
  int32_t ParseErrorOffset() const { return parseErrorOffset_; }
  // Why the last search failed while its code ran (the answer was then
  // false whatever the subject held), or empty when it ran to its end.
  const std::string& SearchError() const { return searchError_; }
  // Milliseconds taken by the last compilation and by the last search run.
  int32_t ParseTime() const { return parseTime_; }
  int32_t SearchTime() const { return searchTime_; }

  // After Name, Tag and About: NearestLength, MatchCase, WholeWordsOnly,
  // Template, DlgBuilderOptions, OnDlgCustomize, OnDlgHelpClick,
  // TextEncoding.
  static void Publish(TPublisher<TVYNRefine>& p);

 private:
  // Runs TemplateCode on an executer set up with the options; a failure
  // while it runs is no match.
  template <typename RunCode>
  bool RunTemplateCode(TVYNRefineDetail* details, RunCode run);
  bool SearchText(const std::string& text, TVYNRefineDetail* details);

  TSegment templateCode_;
  TStringList parseMessages_;
  int32_t nearestLength_ = kVYNDefaultNearestLength;
  int32_t parseTime_ = 0;
  int32_t searchTime_ = 0;
  int32_t parseErrorOffset_ = -1;
  std::string searchError_;
  bool matchCase_ = false;
  bool wholeWordsOnly_ = false;
  TVYNQTextEncoding textEncoding_ = teCodePage;
  TVYNQSubjectScope subjectScope_ = ssFile;
  TVYNSearchTemplate template_;
  // The source of the last completed compilation, how it was read, and its
  // answer.
  std::string compiledSource_;
  TVYNQTextEncoding compiledEncoding_ = teCodePage;
  bool compiledFolded_ = false;
  bool compiled_ = false;
  bool compiledValid_ = false;
};

// How TVYNRefine::ShowDialog reaches the builder dialog: the builder
// library installs a function that shows it for a component and answers
// whether the user confirmed it.
using TVYNShowDialogHook = bool (*)(TVYNRefine& refine, QWidget* form, int x, int y);
// Installs hook (nullptr removes it); returns the hook it replaces.
TVYNShowDialogHook VYNQSetShowDialogHook(TVYNShowDialogHook hook);

}  // namespace vyn
