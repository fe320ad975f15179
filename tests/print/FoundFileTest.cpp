// The printer of found files in each form, and what it is made of: local
// times in fixed zones (odd seconds, before 1970, offsets west and east),
// the JSON value of bytes read back in both encodings, and base64.
#include "print/FoundFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/JsonBytes.h"
#include "print/LocalTime.h"
#include "tests/support/Zone.h"

namespace vyn {
namespace {

using testing::kCentralEurope;
using testing::kNewfoundland;
using testing::ScopedTimeZone;

// A universal time, as a file time.
TFileTime At(int year, int month, int day, int hour, int minute, int second, long nanoseconds = 0) {
  return FileTimeFromTimespec(testing::UniversalTime(year, month, day, hour, minute, second, nanoseconds));
}

TEST(LocalTimeTest, ToTheSecondWithTheOffset) {
  struct Case {
    const char* what;
    const char* zone;
    TFileTime universal;
    const char* text;
  } cases[] = {
      {"odd second, its fraction dropped", kCentralEurope, At(2021, 5, 5, 8, 0, 7, 999'999'900),
       "2021-05-05T10:00:07+02:00"},
      {"winter", kCentralEurope, At(2021, 1, 15, 12, 0, 1), "2021-01-15T13:00:01+01:00"},
      {"before 1980", kCentralEurope, At(1975, 6, 1, 4, 6, 7), "1975-06-01T06:06:07+02:00"},
      {"before 1970, rounded down", kCentralEurope, FileTimeFromTimespec({-1, 900'000'000}),
       "1970-01-01T00:59:59+01:00"},
      {"the epoch", "UTC0", At(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00+00:00"},
      {"west, half an hour", kNewfoundland, At(2021, 1, 15, 12, 0, 0), "2021-01-15T08:30:00-03:30"},
      {"west, in summer", kNewfoundland, At(2021, 7, 15, 12, 0, 0), "2021-07-15T09:30:00-02:30"},
      {"no time", "UTC0", TFileTime{}, ""},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(print::LocalTimeText(c.universal), c.text) << c.what;
    print::LocalTime local;
    EXPECT_EQ(print::ToLocalTime(c.universal, local), *c.text != '\0') << c.what;
  }
}

TEST(Base64Test, EncodesAndDecodes) {
  // RFC 4648's vectors.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(print::Base64(bytes), text);
    std::string decoded;
    EXPECT_TRUE(print::FromBase64(text, decoded)) << text;
    EXPECT_EQ(decoded, bytes);
  }
  std::string every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  std::string decoded;
  ASSERT_TRUE(print::FromBase64(print::Base64(every), decoded));
  EXPECT_EQ(decoded, every);
  for (const std::string& text : std::vector<std::string>{"Zg=", "Zg==Zg==", "Z===", "Zm9v!A==", "Zm=v", "Zm9-",
                                                         std::string("Zg\0=", 4)}) {
    EXPECT_FALSE(print::FromBase64(text, decoded)) << text;
  }
}

// Every value JsonBytes writes reads back to the same bytes, in both
// encodings; what cannot stand for bytes is refused with its reason.
TEST(JsonBytesTest, ReadsBackWhatItWrote) {
  struct Case {
    const char* bytes;
    TVYNQTextEncoding encoding;
    const char* json;
  } cases[] = {
      {"plain", teCodePage, R"("plain")"},
      {"caf\xE9", teCodePage, R"("caf\u00e9")"},
      {"caf\xC3\xA9", teCodePage, R"("caf\u00c3\u00a9")"},
      {"", teUTF8, R"("")"},
      {"caf\xC3\xA9", teUTF8, R"("caf\u00e9")"},
      {"caf\xE9", teUTF8, R"({"bytes":"Y2Fm6Q=="})"},
      // An encoded surrogate is no UTF-8.
      {"\xED\xA0\x80", teUTF8, R"({"bytes":"7aCA"})"},
  };
  for (const Case& c : cases) {
    const nlohmann::ordered_json value = print::JsonBytes(c.bytes, c.encoding);
    EXPECT_EQ(value.dump(-1, ' ', true), c.json) << c.json;
    std::string bytes, reason;
    EXPECT_TRUE(print::BytesFromJson(nlohmann::json::parse(value.dump()), c.encoding, bytes, reason)) << reason;
    EXPECT_EQ(bytes, c.bytes) << c.json;
  }

  const struct {
    const char* json;
    TVYNQTextEncoding encoding;
    const char* reason;
  } refused[] = {
      {R"("\u0100")", teCodePage, "a character above \\u00ff"},
      {R"({"bytes":"Zg=="})", teCodePage, "expected a string"},
      {R"({"bytes":"Zg="})", teUTF8, "\"bytes\" is not standard base64"},
      {R"(7)", teUTF8, "expected a string, {\"text\":...} or {\"bytes\":BASE64}"},
      {R"({"text":"a","bytes":"Zg=="})", teUTF8, "expected a string, {\"text\":...} or {\"bytes\":BASE64}"},
  };
  for (const auto& r : refused) {
    std::string bytes, reason;
    EXPECT_FALSE(print::BytesFromJson(nlohmann::json::parse(r.json), r.encoding, bytes, reason)) << r.json;
    EXPECT_EQ(reason, r.reason) << r.json;
  }
  std::string bytes, reason;
  EXPECT_TRUE(print::BytesFromJson(nlohmann::json::parse(R"({"text":"x"})"), teUTF8, bytes, reason));
  EXPECT_EQ(bytes, "x");
}

TEST(FoundPrinterTest, PrintsEachForm) {
  ScopedTimeZone zone(kCentralEurope);
  print::FoundFile file;
  file.dir = "/d/";
  file.filename = "caf\xE9.txt";
  file.attr = "ra";
  file.size = 26;
  file.accessed = At(1975, 6, 1, 4, 6, 7);
  file.modified = At(2021, 5, 5, 8, 0, 7, 500'000'000);
  const std::string times = R"("created":null,"accessed":"1975-06-01T06:06:07+02:00",)"
                            R"("modified":"2021-05-05T10:00:07+02:00"})";
  const struct {
    const char* what;
    print::FoundForm form;
    TVYNQTextEncoding encoding;
    bool color;
    std::string printed;
  } cases[] = {
      {"a line", print::FoundForm::kLine, teCodePage, false, "/d/caf\xE9.txt\n"},
      {"NUL-ended, colored", print::FoundForm::kNulEnded, teCodePage, true,
       std::string("\x1b[35m/d/caf\xE9.txt\x1b[0m") + '\0'},
      {"JSON, 8-bit", print::FoundForm::kJson, teCodePage, true,
       R"({"type":"found","path":"/d/caf\u00e9.txt","dir":"/d/","filename":"caf\u00e9.txt","attr":"ra",)"
       R"("size":26,)" + times + "\n"},
      {"JSON, UTF-8", print::FoundForm::kJson, teUTF8, false,
       R"({"type":"found","path":{"bytes":"L2QvY2Fm6S50eHQ="},"dir":"/d/","filename":{"bytes":"Y2Fm6S50eHQ="},)"
       R"("attr":"ra","size":26,)" + times + "\n"},
  };
  for (const auto& c : cases) {
    const print::FoundPrinter printer(c.form, c.encoding, c.color ? "\x1b[35m" : "", c.color ? "\x1b[0m" : "");
    std::string out = "before;";
    printer.Print(file, out);
    EXPECT_EQ(out, "before;" + c.printed) << c.what;
  }
}

}  // namespace
}  // namespace vyn
