#include "platform/FormFile.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "tests/support/FailingStream.h"

namespace vyn {
namespace {

// ---------------------------------------------------------------- fixture classes

// Every setter of the fixtures notes its property here, so that tests see
// the order in which reading sets them.
std::vector<std::string> setterLog;

enum TProbeLevel : uint8_t { plLow, plMiddle, plHigh };
inline constexpr std::string_view kProbeLevelNames[] = {"plLow", "plMiddle", "plHigh"};
inline constexpr TEnumInfo kProbeLevelInfo{"TProbeLevel", kProbeLevelNames};

enum TProbeColor : uint8_t { pcRed, pcGreen, pcBlue };
inline constexpr std::string_view kProbeColorNames[] = {"pcRed", "pcGreen", "pcBlue"};
inline constexpr TEnumInfo kProbeColorInfo{"TProbeColor", kProbeColorNames};
using TProbeColors = TSet<TProbeColor, uint8_t>;

// Ten members, so the set needs 16 bits; held as a plain mask.
inline constexpr std::string_view kProbeFlagNames[] = {"pf0", "pf1", "pf2", "pf3", "pf4",
                                                       "pf5", "pf6", "pf7", "pf8", "pf9"};
inline constexpr TEnumInfo kProbeFlagInfo{"TProbeFlag", kProbeFlagNames};

// A date whose fields are only valid together: each setter checks the
// whole date, so a stored 29 February would fail against the default year
// unless the fields are collected while loading and applied in Loaded().
class TProbeDate : public TPersistent {
  VYN_CLASS(TProbeDate, TPersistent);

 public:
  static void Publish(TPublisher<TProbeDate>& p) {
    p.Word("Day", &TProbeDate::Day, &TProbeDate::SetDay, uint16_t{1});
    p.Word("Month", &TProbeDate::Month, &TProbeDate::SetMonth, uint16_t{1});
    p.Word("Year", &TProbeDate::Year, &TProbeDate::SetYear, uint16_t{1990});
  }
  uint16_t Day() const { return day_; }
  uint16_t Month() const { return month_; }
  uint16_t Year() const { return year_; }
  void SetDay(uint16_t value) { Loading() ? void(pendingDay_ = value) : Set(value, month_, year_); }
  void SetMonth(uint16_t value) { Loading() ? void(pendingMonth_ = value) : Set(day_, value, year_); }
  void SetYear(uint16_t value) { Loading() ? void(pendingYear_ = value) : Set(day_, month_, value); }

  void BeginLoading() override {
    pendingDay_ = day_;
    pendingMonth_ = month_;
    pendingYear_ = year_;
  }
  void Loaded() override {
    ++loadedCalls;
    Set(pendingDay_, pendingMonth_, pendingYear_);
  }
  void LoadingAborted() override { ++abortedCalls; }

  int loadedCalls = 0;
  int abortedCalls = 0;

 private:
  static bool Valid(int day, int month, int year) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || year < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day >= 1 && day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  }
  void Set(uint16_t day, uint16_t month, uint16_t year) {
    if (!Valid(day, month, year)) throw EConvertError("Invalid date");
    day_ = day;
    month_ = month;
    year_ = year;
  }
  uint16_t day_ = 1, month_ = 1, year_ = 1990;
  uint16_t pendingDay_ = 0, pendingMonth_ = 0, pendingYear_ = 0;
};
VYN_IMPLEMENT_CLASS(TProbeDate);

// A nested object that holds another nested object.
class TProbeOptions : public TPersistent {
  VYN_CLASS(TProbeOptions, TPersistent);

 public:
  static void Publish(TPublisher<TProbeOptions>& p) {
    p.Integer("Count", &TProbeOptions::count_, &TProbeOptions::SetCount, 7);
    p.Boolean("Strict", &TProbeOptions::strict_, &TProbeOptions::SetStrict, false);
    p.Object("Since", &TProbeOptions::since_);
  }
  void SetCount(int32_t value) {
    setterLog.push_back("Options.Count");
    if (value < 0) throw EConvertError("Count must not be negative");
    count_ = value;
  }
  void SetStrict(bool value) {
    setterLog.push_back("Options.Strict");
    strict_ = value;
  }
  int32_t count_ = 7;
  bool strict_ = false;
  TProbeDate since_;  // held in place, not through a pointer
};
VYN_IMPLEMENT_CLASS(TProbeOptions);

using TFoundEvent = TEvent<TObject*, const std::string&>;

// A component with a property of every kind.
class TProbe : public TComponent {
  VYN_CLASS(TProbe, TComponent);

 public:
  explicit TProbe(TComponent* owner = nullptr) : TComponent(owner) {}

  static void Publish(TPublisher<TProbe>& p) {
    p.String("About", &TProbe::about_, &TProbe::about_).NotStored();
    p.Integer("Number", &TProbe::number_, &TProbe::SetNumber, 50);
    p.Word("Port", &TProbe::port_, &TProbe::SetPort, uint16_t{80});
    p.Boolean("Enabled", &TProbe::enabled_, &TProbe::SetEnabled, true);
    p.String("Caption", &TProbe::caption_, &TProbe::SetCaption);
    p.Enumeration("Level", kProbeLevelInfo, &TProbe::level_, &TProbe::SetLevel, plMiddle);
    p.Set("Colors", kProbeColorInfo, &TProbe::colors_, &TProbe::SetColors, TProbeColors{pcRed});
    p.Set("Flags", kProbeFlagInfo, &TProbe::flags_, &TProbe::SetFlags, uint16_t{0});
    p.Object("Options", &TProbe::options_, &TProbe::SetOptions);
    p.Integer("Limit", &TProbe::limit_, &TProbe::SetLimit);  // no default: always stored
    p.Event("OnChange", &TProbe::onChange_, &TProbe::onChange_);
    p.Event("OnFound", &TProbe::onFound_, &TProbe::onFound_);
  }

  void SetNumber(int32_t value) { Log("Number"), number_ = value; }
  void SetPort(uint16_t value) { Log("Port"), port_ = value; }
  void SetEnabled(bool value) { Log("Enabled"), enabled_ = value; }
  void SetCaption(const std::string& value) { Log("Caption"), caption_ = value; }
  void SetLevel(TProbeLevel value) { Log("Level"), level_ = value; }
  void SetColors(TProbeColors value) { Log("Colors"), colors_ = value; }
  void SetFlags(uint16_t value) { Log("Flags"), flags_ = value; }
  void SetOptions(const TPersistent*) { Log("Options"); }
  void SetLimit(int32_t value) { Log("Limit"), limit_ = value; }
  void Loaded() override { Log("Loaded"); }

  std::string about_ = "inert";
  int32_t number_ = 50;
  uint16_t port_ = 80;
  bool enabled_ = true;
  std::string caption_;
  TProbeLevel level_ = plMiddle;
  TProbeColors colors_{pcRed};
  uint16_t flags_ = 0;
  std::unique_ptr<TProbeOptions> options_ = std::make_unique<TProbeOptions>();
  int32_t limit_ = 0;
  TNotifyEvent onChange_;
  TFoundEvent onFound_;

 private:
  void Log(const char* property) { setterLog.push_back(Name() + "." + property); }
};
VYN_IMPLEMENT_CLASS(TProbe);

// ---------------------------------------------------------------- helpers

std::string Binary(const TComponent& component) {
  TMemoryStream stream;
  WriteComponent(stream, component);
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

TMemoryStream StreamOf(const std::string& bytes) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  return stream;
}

std::string BinaryToText(const std::string& binary) {
  TMemoryStream in = StreamOf(binary);
  TMemoryStream out;
  FormBinaryToText(in, out);
  return std::string(out.Bytes().begin(), out.Bytes().end());
}

std::string TextToBinary(const std::string& text) {
  TMemoryStream in = StreamOf(text);
  TMemoryStream out;
  FormTextToBinary(in, out);
  return std::string(out.Bytes().begin(), out.Bytes().end());
}

void Read(const std::string& form, TComponent& root, const TFormReadOptions& options = {}) {
  TMemoryStream stream = StreamOf(form);
  ReadComponent(stream, root, options);
}

// The message of the EFilerError that reading form into a fresh TProbe raises.
std::string ReadError(const std::string& form, const TFormReadOptions& options = {}) {
  TProbe probe;
  try {
    Read(form, probe, options);
  } catch (const EFilerError& e) {
    return e.what();
  }
  return "no error";
}

// A probe with every property away from its default, a named handler, an
// unnamed one, a long string with control bytes and an owned component.
std::unique_ptr<TProbe> FullProbe() {
  auto probe = std::make_unique<TProbe>();
  probe->SetName("Probe1");
  probe->SetTag(-3);
  probe->about_ = "never stored";
  probe->number_ = 100000;
  probe->port_ = 65535;
  probe->enabled_ = false;
  probe->caption_ = "It's a line\r\nand \xE9 then " + std::string(60, 'x');
  probe->level_ = plHigh;
  probe->colors_ = TProbeColors{pcGreen, pcBlue};
  probe->flags_ = (1u << 9) | 1u;
  probe->options_->count_ = 300;
  probe->options_->since_.SetYear(2024);
  probe->options_->since_.SetMonth(2);
  probe->options_->since_.SetDay(29);
  probe->limit_ = 0;
  probe->onChange_ = TNotifyEvent([](TObject*) {}, "ProbeChanged");
  probe->onFound_ = TFoundEvent([](TObject*, const std::string&) {});  // unnamed: not stored
  auto* child = new TProbe(probe.get());
  child->SetName("Child");
  child->caption_ = "inner";
  auto* internal = new TProbe(probe.get());  // a sub-component: not stored
  internal->SetName("Internal");
  internal->SetSubComponent(true);
  new TProbe(probe.get());  // unnamed: not stored
  return probe;
}

const char* const kFullText =
    "object Probe1: TProbe\n"
    "  Tag = -3\n"
    "  Number = 100000\n"
    "  Port = 65535\n"
    "  Enabled = False\n"
    "  Caption = 'It''s a line'#13#10'and '#233' then xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' +\n"
    "    'xxxxxxxxxxxxxxxxxxxx'\n"
    "  Level = plHigh\n"
    "  Colors = [pcGreen, pcBlue]\n"
    "  Flags = [pf0, pf9]\n"
    "  Options.Count = 300\n"
    "  Options.Since.Day = 29\n"
    "  Options.Since.Month = 2\n"
    "  Options.Since.Year = 2024\n"
    "  Limit = 0\n"
    "  OnChange = ProbeChanged\n"
    "  object Child: TProbe\n"
    "    Caption = 'inner'\n"
    "    Limit = 0\n"
    "  end\n"
    "end\n";

TFormReadOptions WithHandlers(TEventResolver& resolver) {
  resolver.Add<TNotifyEvent>("ProbeChanged", [](TObject*) {});
  resolver.Add<TFoundEvent>("ProbeFound", [](TObject*, const std::string&) {});
  TFormReadOptions options;
  options.events = &resolver;
  return options;
}

void ExpectSameAsFull(const TProbe& probe) {
  EXPECT_EQ(probe.Name(), "Probe1");
  EXPECT_EQ(probe.Tag(), -3);
  EXPECT_EQ(probe.about_, "inert");
  EXPECT_EQ(probe.number_, 100000);
  EXPECT_EQ(probe.port_, 65535);
  EXPECT_FALSE(probe.enabled_);
  EXPECT_EQ(probe.caption_, FullProbe()->caption_);
  EXPECT_EQ(probe.level_, plHigh);
  EXPECT_EQ(probe.colors_, (TProbeColors{pcGreen, pcBlue}));
  EXPECT_EQ(probe.flags_, 0x201);
  EXPECT_EQ(probe.options_->count_, 300);
  EXPECT_EQ(probe.options_->since_.Day(), 29);
  EXPECT_EQ(probe.options_->since_.Month(), 2);
  EXPECT_EQ(probe.options_->since_.Year(), 2024);
  EXPECT_EQ(probe.onChange_.Name(), "ProbeChanged");
  EXPECT_TRUE(probe.onChange_);
  EXPECT_FALSE(probe.onFound_);
  ASSERT_EQ(probe.ComponentCount(), 1);
  auto* child = dynamic_cast<TProbe*>(probe.FindComponent("Child"));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->caption_, "inner");
}

// ---------------------------------------------------------------- writing

TEST(FormFileTest, DefaultsAreNotStored) {
  TProbe probe;
  probe.SetName("Probe1");
  probe.limit_ = 5;  // the one property without a default
  EXPECT_EQ(Binary(probe), std::string("TPF0\x06TProbe\x06Probe1\x05Limit\x02\x05\x00\x00", 28));
  probe.about_ = "changed";  // never stored
  probe.onFound_ = TFoundEvent([](TObject*, const std::string&) {});  // no handler name
  EXPECT_EQ(ComponentToText(probe), "object Probe1: TProbe\n  Limit = 5\nend\n");
}

TEST(FormFileTest, TextFormShowsEveryKind) { EXPECT_EQ(ComponentToText(*FullProbe()), kFullText); }

TEST(FormFileTest, BinaryAndTextRoundTrip) {
  const auto full = FullProbe();
  const std::string binary = Binary(*full);
  EXPECT_EQ(TextToBinary(BinaryToText(binary)), binary);
  EXPECT_EQ(BinaryToText(TextToBinary(kFullText)), kFullText);

  for (const std::string& form : {binary, std::string(kFullText)}) {
    TEventResolver resolver;
    TProbe probe;
    Read(form, probe, WithHandlers(resolver));
    ExpectSameAsFull(probe);
    EXPECT_EQ(Binary(probe), binary);
  }

  // Beyond 255 bytes a string takes the long form; every byte value survives.
  TProbe wide;
  for (int i = 0; i < 600; ++i) wide.caption_ += static_cast<char>(i % 256);
  const std::string wideBinary = Binary(wide);
  EXPECT_NE(wideBinary.find("\x07" "Caption\x0C\x58\x02\x00\x00"), std::string::npos);
  EXPECT_EQ(TextToBinary(BinaryToText(wideBinary)), wideBinary);
  TProbe wideRead;
  ComponentFromText(ComponentToText(wide), wideRead);
  EXPECT_EQ(wideRead.caption_, wide.caption_);
}

TEST(FormFileTest, UnnamedRootAndOtherSpellingsOfTheText) {
  TProbe probe;
  probe.number_ = 1;
  EXPECT_EQ(ComponentToText(probe), "object TProbe\n  Number = 1\n  Limit = 0\nend\n");
  // Keywords in any case, values on the next line, '+' at either end of a line,
  // CR LF line ends, quotes instead of #N, a string split in mid-run.
  TProbe read;
  ComponentFromText(
      "OBJECT p: TProbe\r\n Caption =\r\n  'a''b' +\r\n  #9'c'\r\n + 'd' Colors = [ ]\r\n"
      "Options . Count = 3 End",
      read);
  EXPECT_EQ(read.Name(), "p");
  EXPECT_EQ(read.caption_, "a'b\tcd");
  EXPECT_TRUE(read.colors_.Empty());
  EXPECT_EQ(read.options_->count_, 3);
}

// ---------------------------------------------------------------- reading

TEST(FormFileTest, ReadingCallsTheSettersInStoredOrder) {
  TProbe probe;
  probe.SetName("P");
  ComponentFromText(
      "object P: TProbe\n  Level = plLow\n  Options.Strict = True\n  Number = 1\n  Options.Count = 2\n"
      "  Port = 3\n  Flags = [pf1]\n  object Kid: TProbe\n    Number = 4\n  end\nend\n",
      probe);
  setterLog.clear();
  ComponentFromText(
      "object P: TProbe\n  Level = plLow\n  Options.Strict = True\n  Number = 1\n  Options.Count = 2\n"
      "  Port = 3\n  Flags = [pf1]\n  object Kid: TProbe\n    Number = 4\n  end\nend\n",
      probe);
  // The second read goes into the same objects, Kid included; Loaded comes
  // last, root first.
  EXPECT_EQ(setterLog, (std::vector<std::string>{"P.Level", "Options.Strict", "P.Number", "Options.Count", "P.Port",
                                                 "P.Flags", "Kid.Number", "P.Loaded", "Kid.Loaded"}));
  EXPECT_EQ(probe.ComponentCount(), 1);
}

TEST(FormFileTest, NestedObjectsApplyTheirFieldsWhenLoaded) {
  // Day 29 and month 2 alone would meet the default year 1990 and fail.
  TProbe probe;
  ComponentFromText(
      "object TProbe\n  Options.Since.Day = 29\n  Options.Since.Month = 2\n  Options.Since.Year = 2024\nend\n",
      probe);
  const TProbeDate& since = probe.options_->since_;
  EXPECT_EQ(since.loadedCalls, 1);
  EXPECT_EQ(since.Day(), 29);
  EXPECT_EQ(since.Year(), 2024);
  EXPECT_FALSE(since.Loading());

  // An impossible date fails when it is applied, naming the object; the
  // other loading objects hear that the read was aborted.
  TProbe bad;
  try {
    ComponentFromText("object TProbe\n  Options.Since.Day = 30\n  Options.Since.Month = 2\nend\n", bad);
    ADD_FAILURE();
  } catch (const EFilerError& e) {
    EXPECT_STREQ(e.what(), "Error reading TProbe.Options.Since at line 3, column 3: Invalid date");
  }
  EXPECT_EQ(bad.options_->since_.Day(), 1);
  EXPECT_FALSE(bad.options_->since_.Loading());
  EXPECT_EQ(bad.options_->since_.abortedCalls, 0);  // it got Loaded(), which failed

  TProbe truncated;
  const std::string binary = Binary(*FullProbe());
  EXPECT_THROW(Read(binary.substr(0, binary.size() - 3), truncated), EFilerError);
  EXPECT_EQ(truncated.options_->since_.abortedCalls, 1);
  EXPECT_EQ(truncated.options_->since_.loadedCalls, 0);
  EXPECT_FALSE(truncated.options_->since_.Loading());
}

TEST(FormFileTest, SetterErrorsNameThePropertyAndKeepTheCause) {
  TProbe probe;
  try {
    ComponentFromText("object P1: TProbe\n  Number = 5\n  Options.Count = -1\nend\n", probe);
    ADD_FAILURE();
  } catch (const EFilerError& e) {
    EXPECT_STREQ(e.what(), "Error reading P1.Options.Count at line 3, column 19: Count must not be negative");
    try {
      std::rethrow_if_nested(e);
      ADD_FAILURE();
    } catch (const EConvertError& cause) {
      EXPECT_STREQ(cause.what(), "Count must not be negative");
    }
  }
  EXPECT_EQ(probe.number_, 5);  // set before the fault
}

TEST(FormFileTest, OwnedComponentsAreCreatedFromTheRegistry) {
  const std::string binary = Binary(*FullProbe());
  TMemoryStream stream = StreamOf(binary);
  TEventResolver resolver;
  std::unique_ptr<TComponent> made = CreateComponentFromForm(stream, WithHandlers(resolver));
  auto* probe = dynamic_cast<TProbe*>(made.get());
  ASSERT_NE(probe, nullptr);
  ExpectSameAsFull(*probe);

  // A failed read frees the components it created and leaves the others.
  TProbe root;
  auto* kept = new TProbe(&root);
  kept->SetName("Kept");
  EXPECT_THROW(
      ComponentFromText("object TProbe\n object New: TProbe\n  object Deep: TProbe\n   Port = -1\n end end end", root),
      EFilerError);
  ASSERT_EQ(root.ComponentCount(), 1);
  EXPECT_EQ(root.Components(0), kept);
}

TEST(FormFileTest, EventsResolveByHandlerName) {
  TEventResolver resolver;
  int calls = 0;
  resolver.Add<TNotifyEvent>("Changed", [&calls](TObject*) { ++calls; });
  resolver.Add<TFoundEvent>("Found", [](TObject*, const std::string&) {});
  TFormReadOptions options;
  options.events = &resolver;
  TProbe probe;
  ComponentFromText("object TProbe\n  OnChange = Changed\nend", probe, options);
  ASSERT_TRUE(probe.onChange_);
  probe.onChange_(&probe);
  EXPECT_EQ(calls, 1);
  ComponentFromText("object TProbe\n  OnChange = nil\nend", probe, options);
  EXPECT_FALSE(probe.onChange_);

  struct Case {
    const char* text;
    bool withResolver;
    const char* message;
  } cases[] = {
      {"object TProbe OnChange = Missing end", true,
       "Error reading TProbe.OnChange at line 1, column 26: handler 'Missing' not found"},
      {"object TProbe OnChange = Found end", true,
       "Error reading TProbe.OnChange at line 1, column 26: handler 'Found' does not fit the type of the event"},
      {"object TProbe OnChange = Changed end", false,
       "Error reading TProbe.OnChange at line 1, column 26: no resolver for handler 'Changed'"},
      {"object TProbe OnChange = 'Changed' end", true,
       "Error reading TProbe.OnChange at line 1, column 26: expected a handler name, found string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadError(c.text, c.withResolver ? options : TFormReadOptions{}), c.message) << c.text;
  }
}

// ---------------------------------------------------------------- faults

TEST(FormFileTest, WrongValuesNameThePropertyAndThePlace) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      // Values that do not fit their property
      {"object P: TProbe Port = 65536 end", "Error reading P.Port at line 1, column 25: value 65536 out of range 0..65535"},
      {"object P: TProbe Number = 2147483648 end",
       "Error reading P.Number at line 1, column 27: value 2147483648 out of range -2147483648..2147483647"},
      {"object P: TProbe Enabled = 1 end", "Error reading P.Enabled at line 1, column 28: expected True or False, found int8"},
      {"object P: TProbe Level = plTop end",
       "Error reading P.Level at line 1, column 26: 'plTop' is not a member of TProbeLevel"},
      {"object P: TProbe Colors = [pcRed, pf1] end",
       "Error reading P.Colors at line 1, column 27: 'pf1' is not a member of TProbeColor"},
      {"object P: TProbe Caption = plLow end", "Error reading P.Caption at line 1, column 28: expected a string, found ident"},
      {"object P: TProbe Options = 1 end",
       "Error reading P.Options at line 1, column 28: an object's properties are stored under dotted names, as "
       "Options.Name"},
      // Names that do not resolve
      {"object P: TProbe Bogus = 1 end", "Error reading P.Bogus at line 1, column 18: TProbe has no property 'Bogus'"},
      {"object P: TProbe Options.Nope = 1 end",
       "Error reading P.Options.Nope at line 1, column 18: TProbeOptions has no property 'Nope'"},
      {"object P: TProbe Number.X = 1 end", "Error reading P.Number.X at line 1, column 18: Number is not an object property"},
      {"object P: TOther end", "Cannot read a TOther into a TProbe at line 1, column 11"},
      {"object P: TProbe object Q: TNowhere end end",
       "Error reading P.Q at line 1, column 28: class TNowhere is not registered"},
      {"object P: TProbe object Q: TProbeDate end end",
       "Error reading P.Q at line 1, column 28: class TProbeDate is not a component class"},
      {"object P: TProbe object Q: TProbe end object q: TProbeOptions end end",
       "Error reading P.q at line 1, column 49: the component is a TProbe, the form holds a TProbeOptions"},
      // Text that does not parse
      {"", "Expected 'object', found the end of the text at line 1, column 1"},
      {"object P: TProbe\n  Number 5\nend", "Expected '=', found a number at line 2, column 10"},
      {"object P: TProbe\n  Caption = 'open\nend", "Unterminated string at line 2, column 13"},
      {"object P: TProbe\n  Caption = #256\nend", "Character code out of range (0 to 255) at line 2, column 13"},
      {"object P: TProbe\n  Caption = 'a' +\nend", "Expected a string after '+', found 'end' at line 3, column 1"},
      {"object P: TProbe\n  Number = 99999999999999999999\nend", "Integer out of range at line 2, column 12"},
      {"object P: TProbe\n  Colors = [pcRed pcBlue]\nend", "Expected ']', found 'pcBlue' at line 2, column 19"},
      {"object P: TProbe\n  Number = ?\nend", "Unexpected character '?' at line 2, column 12"},
      {"object P: TProbe\n  object Q: TProbe\n  end\n  Number = 1\nend",
       "Properties must come before the owned components at line 4, column 3"},
      {"object P: TProbe\nend\nend", "Unexpected text after the end of the form at line 3, column 1"},
      {"object P: TProbe\n  Number = 1\n", "Expected 'end', found the end of the text at line 3, column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadError(c.text), c.message) << c.text;
}

TEST(FormFileTest, BlocksOfOneNameGoIntoOneComponent) {
  TProbe probe;
  setterLog.clear();
  ComponentFromText("object TProbe object Q: TProbe Number = 1 end object q: TProbe Number = 2 end end", probe);
  ASSERT_EQ(probe.ComponentCount(), 1);
  EXPECT_EQ(dynamic_cast<TProbe*>(probe.Components(0))->number_, 2);
  EXPECT_EQ(setterLog, (std::vector<std::string>{"Q.Number", "Q.Number", ".Loaded", "Q.Loaded"}));
}

TEST(FormFileTest, CorruptBinaryNamesTheFaultAndOffset) {
  const std::string good = Binary(*FullProbe());
  const size_t tagOffset = good.find("\x04Port") + 5;  // the tag of Port's value
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {good.substr(0, 4), "Unexpected end of data at offset 4"},
      {good.substr(0, 7), "Length 6 runs past the end of the data at offset 5"},
      {good.substr(0, tagOffset), "Unexpected end of data at offset " + std::to_string(tagOffset)},
      {good.substr(0, tagOffset) + "\x63", "Invalid value tag 99 at offset " + std::to_string(tagOffset)},
      {good.substr(0, tagOffset) + "\x05", "Values of kind extended are not supported in form files at offset " +
                                               std::to_string(tagOffset)},
      {good.substr(0, tagOffset) + "\x0C\xFF\xFF\xFF\x7F", "Length 2147483647 runs past the end of the data at offset " +
                                                               std::to_string(tagOffset + 5)},
      {good.substr(0, good.size() - 1), "Unexpected end of data at offset " + std::to_string(good.size() - 1)},
  };
  TEventResolver resolver;
  const TFormReadOptions options = WithHandlers(resolver);
  for (const Case& c : cases) {
    EXPECT_EQ(ReadError(c.bytes, options), c.message);
    TMemoryStream in = StreamOf(c.bytes);
    TMemoryStream out;
    try {
      FormBinaryToText(in, out);
      ADD_FAILURE() << c.message;
    } catch (const EFilerError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(FormFileTest, ABadSignatureReadsAsText) {
  EXPECT_EQ(ReadError("TPF1"), "Expected 'object', found 'TPF1' at line 1, column 1");
  TMemoryStream in = StreamOf("TPF1");
  TMemoryStream out;
  EXPECT_THROW(FormBinaryToText(in, out), EFilerError);
}

TEST(FormFileTest, NestingIsBoundedBothWays) {
  // Deep owned components: refused when writing and when reading.
  TProbe root;
  TComponent* parent = &root;
  for (int i = 0; i <= kMaxFormDepth; ++i) {
    auto* child = new TProbe(parent);
    child->SetName("C" + std::to_string(i));
    parent = child;
  }
  EXPECT_THROW(Binary(root), EFilerError);

  std::string text;
  for (int i = 0; i < 100000; ++i) text += "object A: TProbe ";
  EXPECT_EQ(ReadError(text), "Components nested too deeply (limit is 64) at line 1, column 1106");

  std::string binary("TPF0\x06TProbe\x00\x00", 13);
  for (int i = 0; i < 100000; ++i) binary += std::string("\x06TProbe\x01""A\x00", 10);
  EXPECT_EQ(ReadError(binary), "Components nested too deeply (limit is 64) at offset 653");
}

// Every prefix of a valid form, binary and text, and every single-byte
// corruption of it, either reads or raises EFilerError; run under the
// sanitizers this also shows no bad access.
TEST(FormFileTest, EveryPrefixReadsOrFailsCleanly) {
  const std::string binary = Binary(*FullProbe());
  TEventResolver resolver;
  const TFormReadOptions options = WithHandlers(resolver);
  for (const std::string& form : {binary, std::string(kFullText)}) {
    for (size_t length = 0; length <= form.size(); ++length) {
      const std::string prefix = form.substr(0, length);
      TProbe probe;
      try {
        Read(prefix, probe, options);
        EXPECT_TRUE(length == form.size() || (form == kFullText && length >= form.size() - 1)) << length;
      } catch (const EFilerError&) {
        EXPECT_LT(length, form.size());
      }
      TMemoryStream in = StreamOf(prefix);
      TMemoryStream out;
      try {
        if (form == binary) {
          FormBinaryToText(in, out);
        } else {
          FormTextToBinary(in, out);
        }
      } catch (const EFilerError&) {
      }
    }
    for (size_t at = 0; at < form.size(); ++at) {
      for (char bad : {'\x00', '\x01', '\x07', '\x0B', '\x7F', '\xFF', '\'', '.', 'e'}) {
        std::string corrupt = form;
        corrupt[at] = bad;
        TProbe probe;
        try {
          Read(corrupt, probe, options);
        } catch (const EFilerError&) {
        }
      }
    }
  }
}

// ---------------------------------------------------------------- failing streams

using testing::FailingStream;
using testing::ForEachFault;

// Writing over a stream that fails at its N-th call, for every N: a stream
// error, with nothing written, or the whole form.
TEST(FormFileTest, WritingToFailingStreams) {
  const std::unique_ptr<TProbe> probe = FullProbe();
  for (TFormFormat format : {ffBinary, ffText}) {
    TMemoryStream full;
    WriteComponent(full, *probe, format);
    ForEachFault([&](FailingStream::Fault fault, bool sticky, int64_t failAt) {
      TMemoryStream inner;
      FailingStream stream(inner, failAt, fault, sticky);
      bool raised = false;
      try {
        WriteComponent(stream, *probe, format);
      } catch (const EStreamError&) {
        raised = true;
      }
      EXPECT_EQ(raised, stream.Failed()) << failAt;
      EXPECT_EQ(inner.Bytes(), raised ? std::vector<uint8_t>{} : full.Bytes()) << failAt;
      return stream.Failed();
    });
  }
}

// Reading and converting over a stream that fails at its N-th call, for
// every N: success with the whole component, or a stream error that leaves
// no component created by the read behind and no object loading. A short
// read at the very end of the text form looks like its end, and succeeds.
TEST(FormFileTest, ReadingFromFailingStreams) {
  TEventResolver resolver;
  const TFormReadOptions options = WithHandlers(resolver);
  for (const std::string& form : {Binary(*FullProbe()), std::string(kFullText)}) {
    TMemoryStream inner = StreamOf(form);
    ForEachFault([&](FailingStream::Fault fault, bool sticky, int64_t failAt) {
      inner.SetPosition(0);
      FailingStream stream(inner, failAt, fault, sticky);
      TProbe probe;
      bool raised = false;
      try {
        ReadComponent(stream, probe, options);
      } catch (const EStreamError&) {
        raised = true;
      }
      if (!stream.Failed()) {
        EXPECT_FALSE(raised);
      }
      if (raised) {
        EXPECT_TRUE(stream.Failed()) << failAt;
        EXPECT_EQ(probe.ComponentCount(), 0) << failAt;
        EXPECT_FALSE(probe.Loading()) << failAt;
        EXPECT_FALSE(probe.options_->Loading()) << failAt;
      } else {
        ExpectSameAsFull(probe);
      }
      return stream.Failed();
    });

    ForEachFault([&](FailingStream::Fault fault, bool sticky, int64_t failAt) {
      inner.SetPosition(0);
      FailingStream stream(inner, failAt, fault, sticky);
      std::unique_ptr<TComponent> made;
      try {
        made = CreateComponentFromForm(stream, options);
      } catch (const EStreamError&) {
        EXPECT_TRUE(stream.Failed()) << failAt;
      }
      if (!stream.Failed()) {
        EXPECT_NE(made, nullptr);
      }
      return stream.Failed();
    });
  }

  // Conversion, failing on the input side and on the output side.
  const std::string binary = Binary(*FullProbe());
  for (bool fromBinary : {true, false}) {
    const std::string& form = fromBinary ? binary : std::string(kFullText);
    const std::string& converted = fromBinary ? std::string(kFullText) : binary;
    for (bool failInput : {true, false}) {
      ForEachFault([&](FailingStream::Fault fault, bool sticky, int64_t failAt) {
        TMemoryStream in = StreamOf(form);
        TMemoryStream out;
        FailingStream stream(failInput ? static_cast<TStream&>(in) : out, failAt, fault, sticky);
        TStream& input = failInput ? static_cast<TStream&>(stream) : in;
        TStream& output = failInput ? static_cast<TStream&>(out) : stream;
        bool raised = false;
        try {
          fromBinary ? FormBinaryToText(input, output) : FormTextToBinary(input, output);
        } catch (const EStreamError&) {
          raised = true;
        }
        if (raised) {
          EXPECT_TRUE(stream.Failed()) << failAt;
        } else {
          EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), converted) << failAt;
        }
        if (!stream.Failed()) {
          EXPECT_FALSE(raised) << failAt;
        }
        return stream.Failed();
      });
    }
  }
}

}  // namespace
}  // namespace vyn
