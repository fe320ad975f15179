// The prefilter rule: trigrams of terms and of file bytes, the translation
// of template code into a tree and the store's MATCH expression of it, and
// the property that makes the index safe: whatever the engine matches, the
// tree admits, and so does the expression.
#include "index/Prefilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "index/Grams.h"
#include "index/Store.h"
#include "tests/index/TestServer.h"
#include "components/VYNRefineUnit.h"
#include "platform/Streams.h"

namespace vyn::index {
namespace {

std::string Texts(const std::vector<GramId>& grams) {
  std::string text;
  for (GramId gram : grams) text += (text.empty() ? "" : " ") + GramText(gram);
  return text;
}

std::string SetOf(const std::vector<std::string>& pieces, bool fourGrams = false) {
  GramSet set;
  set.Clear(fourGrams);
  for (const std::string& piece : pieces) set.Feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
  return Texts(set.Grams());
}

// The store's expression of a prefilter, or "every file" / "no file".
std::string Shown(const Prefilter& prefilter) {
  switch (prefilter.kind) {
    case Prefilter::Kind::kEveryFile:
      return "every file";
    case Prefilter::Kind::kNoFile:
      return "no file";
    case Prefilter::Kind::kMatch:
      break;
  }
  const std::string match = Fts5Match(prefilter);
  return match.empty() ? "every file" : match;
}

// The prefilter of template as the refine component compiles it.
std::string Translate(const std::string& text, bool matchCase = false) {
  TVYNRefine refine;
  refine.SetMatchCase(matchCase);
  EXPECT_TRUE(refine.ParseTemplate(text)) << text;
  return Shown(PrefilterFromCode(refine.TemplateCode()));
}

TEST(IndexGramsTest, TermsGiveTheTrigramsOfTheirAsciiRuns) {
  struct Case {
    std::string term, grams;
  } cases[] = {
      {"report", "rep epo por ort"},
      {"aBc1", "abc bc1"},
      {"ab", ""},
      {"ab cd", ""},
      {"rep*rt", "rep"},
      {"re?ort", "ort"},
      {"abc.def", "abc def"},
      // A byte of a multi-byte character ends a run.
      {"caf\xC3\xA9s", "caf"},
      {"\xE2\x84\xAA" "ab", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Texts(TermGrams(c.term)), c.grams) << c.term;
  EXPECT_EQ(Texts(TermFourGrams("report")), "repo epor port");
  EXPECT_EQ(Texts(TermFourGrams("abc.defg*hijkl")), "defg hijk ijkl");
  EXPECT_EQ(Texts(TermFourGrams("abc")), "");
}

TEST(IndexGramsTest, FilesGiveEveryTrigramAMatchCanNeed) {
  struct Case {
    std::vector<std::string> pieces;
    std::string grams;
  } cases[] = {
      {{"xxABCxx"}, "abc bcx cxx xab xxa"},
      {{"ab", "c"}, "abc"},
      {{"a", "b", "c d"}, "abc"},
      {{"ab\0cd"}, ""},
      // What ignoring case makes equal to an ASCII letter counts as it,
      // also when its bytes come in separate pieces; dotless i and dotted
      // capital I fold to themselves.
      {{"\xE2\x84\xAA" "ab"}, "kab"},
      {{"\xE2", "\x84", "\xAA" "ab"}, "kab"},
      {{"\xC5\xBF" "ab", " x\xC4\xB1y x\xC4\xB0y"}, "sab"},
      // Anything else breaks the run, and the byte after it starts afresh.
      {{"\xE2\x84" "abc"}, "abc"},
      {{"\xC4" "abc"}, "abc"},
      {{"ab\xFF" "cd\xC3\xA9" "ef"}, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& piece : c.pieces) shown += "[" + piece + "]";
    EXPECT_EQ(SetOf(c.pieces), c.grams) << shown;
  }
  // A NUL byte inside a piece: built with its length.
  EXPECT_EQ(SetOf({std::string("abc\0def", 7)}), "abc def");
  // A dense file's set: the trigrams, its runs of four by the same rule
  // (across pieces, the Kelvin sign as k), then the mark.
  EXPECT_EQ(SetOf({"xABc", "D-\xE2\x84", "\xAA" "ab1"}, true), "ab1 abc bcd kab xab abcd kab1 xabc 4g");
}

TEST(IndexGramsTest, StoredSetsReadBack) {
  GramSet set;
  const std::string text = "the quick brown fox 0123 zzz";
  set.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::vector<GramId> back;
  ASSERT_TRUE(DecodeGrams(EncodeGrams(set.Grams()), back));
  EXPECT_EQ(back, set.Grams());
  EXPECT_TRUE(DecodeGrams("", back));
  EXPECT_TRUE(back.empty());
  // With the runs of four and the mark.
  set.Clear(true);
  set.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ASSERT_TRUE(DecodeGrams(EncodeGrams(set.Grams()), back));
  EXPECT_EQ(back, set.Grams());
  EXPECT_EQ(back.back(), kDenseMark);
  EXPECT_TRUE(DecodeGrams("", back));
  EXPECT_TRUE(back.empty());
  // A truncated varint, a zero step, an id past the mark, a fourth byte.
  for (std::string bad : {std::string("\x81"), std::string("\x00", 1), std::string("\xFF\xFF\x7F"),
                          std::string("\x80\x80\x80\x01")}) {
    EXPECT_FALSE(DecodeGrams(bad, back)) << bad.size();
  }
  EXPECT_EQ(GramsDocument({0, kGramCount - 1, kFirstFourGram, kDenseMark - 1, kDenseMark}), "000 zzz 0000 zzzz 4g ");
}

TEST(IndexQueryTest, TemplatesBecomeMatchExpressions) {
  struct Case {
    std::string text, match;
  } cases[] = {
      // Terms
      // A run of four or more also asks a dense file for its runs of four.
      {"report", "(\"epo\" AND \"ort\" AND \"por\" AND \"rep\") NOT (\"4g\" NOT (\"epor\" AND \"port\" AND \"repo\"))"},
      {"abc", "\"abc\""},
      {"ab", "every file"},
      {"rep*rt", "\"rep\""},
      {"*", "every file"},
      {"\"hi world\"", "(\"orl\" AND \"rld\" AND \"wor\") NOT (\"4g\" NOT (\"orld\" AND \"worl\"))"},
      {"\"\"", "no file"},
      {"'a.b'", "every file"},
      // Operators
      {"abc AND xyz", "\"abc\" AND \"xyz\""},
      {"abc + xyz", "\"abc\" AND \"xyz\""},
      {"abc AND abcd", "(\"abc\" AND \"bcd\") NOT (\"4g\" NOT \"abcd\")"},
      // The runs of four of an AND are asked of a dense file at once.
      {"abcd AND wxyz", "(\"abc\" AND \"bcd\" AND \"wxy\" AND \"xyz\") NOT (\"4g\" NOT (\"abcd\" AND \"wxyz\"))"},
      {"abcd OR wxyz",
       "((\"abc\" AND \"bcd\") NOT (\"4g\" NOT \"abcd\")) OR ((\"wxy\" AND \"xyz\") NOT (\"4g\" NOT \"wxyz\"))"},
      {"abc OR xyz", "\"abc\" OR \"xyz\""},
      {"abc | ab", "every file"},
      {"abc NEAR xyz", "\"abc\" AND \"xyz\""},
      {"(abc OR xyz) AND def", "\"def\" AND (\"abc\" OR \"xyz\")"},
      {"(abcd AND xyz) OR qrs", "\"qrs\" OR ((\"abc\" AND \"bcd\" AND \"xyz\") NOT (\"4g\" NOT \"abcd\"))"},
      {"abc AND ab AND (ab OR xyz)", "\"abc\""},
      // NOT asks for nothing, unless what it negates is itself negated.
      {"NOT abc", "every file"},
      {"abc - xyz", "\"abc\""},
      {"NOT NOT abc", "\"abc\""},
      {"NOT (NOT abc OR NOT xyz)", "\"abc\" AND \"xyz\""},
      {"NOT (abc AND xyz)", "every file"},
      {"NOT (abc NEAR xyz)", "every file"},
      {"NOT \"\"", "every file"},
      {"\"\" OR abc", "\"abc\""},
      {"\"\" AND abc", "no file"},
      {"", "no file"},
      // Letters and digits outside ASCII never make a condition.
      {"\"caf\xC3\xA9\"", "\"caf\""},
      {"\"na\xC3\xAFve\"", "every file"},
      {"\"\xE2\x84\xAA" "ab\"", "every file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Translate(c.text), c.match) << c.text;
    EXPECT_EQ(Translate(c.text, true), c.match) << c.text << " (match case)";
  }
}

TEST(IndexQueryTest, TemplatesBecomeQueryIntExpressions) {
  // Each gram by its number: a trigram, or a run of four; the mark of
  // dense files is M.
  auto id = [](const std::string& gram) {
    return std::to_string(gram.size() == 3 ? TermGrams(gram).front() : TermFourGrams(gram).front());
  };
  const std::string mark = std::to_string(kDenseMark);
  struct Case {
    std::string text, query;
  } cases[] = {
      {"abc AND xyz", id("abc") + " & " + id("xyz")},
      {"(abc OR xyz) AND def", id("def") + " & (" + id("abc") + " | " + id("xyz") + ")"},
      {"abc AND abcd", id("abc") + " & " + id("bcd") + " & (!" + mark + " | " + id("abcd") + ")"},
      {"abcd OR xyz", id("xyz") + " | (" + id("abc") + " & " + id("bcd") + " & (!" + mark + " | " + id("abcd") + "))"},
      {"NOT abc", ""},
      {"ab", ""},
  };
  for (const Case& c : cases) {
    TVYNRefine refine;
    ASSERT_TRUE(refine.ParseTemplate(c.text)) << c.text;
    EXPECT_EQ(QueryInt(PrefilterFromCode(refine.TemplateCode())), c.query) << c.text;
  }
}

TEST(IndexQueryTest, MalformedCodeAsksForNothingItCannotImply) {
  // Operators on an empty stack take Empty; unknown codes are skipped;
  // a cell that is no operation code stops the executer (no answer to
  // narrow, so every file is a candidate).
  struct Case {
    std::vector<Variant> cells;
    std::string match;
  } cases[] = {
      {{Variant::FromByte(1)}, "no file"},
      {{Variant::FromByte(4)}, "every file"},
      {{Variant::FromByte(0), Variant("abc"), Variant::FromByte(7), Variant::FromByte(2)}, "\"abc\""},
      {{Variant::FromByte(0)}, "no file"},
      {{Variant("x")}, "every file"},
  };
  for (const Case& c : cases) {
    TSegment code;
    for (const Variant& cell : c.cells) code.AddCode(cell);
    EXPECT_EQ(Shown(PrefilterFromCode(code)), c.match) << c.cells.size();
  }
}

TEST(IndexQueryTest, QuotingKeepsEveryTextOneString) {
  EXPECT_EQ(QuoteMatchString("abc"), "\"abc\"");
  EXPECT_EQ(QuoteMatchString("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(QuoteMatchString("x\" OR \"y"), "\"x\"\" OR \"\"y\"");
  EXPECT_EQ(QuoteMatchString(""), "\"\"");
}

// ---------------------------------------------------------------- the property

// One index holding every text as a file of its own: in memory, or in a
// database on the test server (the tree removed again at the end).
class Corpus {
 public:
  explicit Corpus(const std::vector<std::string>& texts, const std::string& database = ":memory:")
      : store_(database, IndexStore::Mode::kWrite) {
    store_.Begin();
    tree_ = store_.AddTree("/t/");
    const int64_t dir = store_.AddDir({0, tree_, 0, "/t/", 0});
    for (size_t i = 0; i < texts.size(); ++i) {
      // Every other text as a dense file, with its runs of four.
      GramSet grams;
      grams.Clear(i % 2 == 1);
      grams.Feed(reinterpret_cast<const uint8_t*>(texts[i].data()), texts[i].size());
      FileRecord file;
      file.dir = dir;
      file.name = std::to_string(i);
      file.pos = static_cast<int64_t>(i);
      sets_.push_back(grams.Grams());
      store_.AddFile(file, &sets_.back());
    }
    store_.Commit();
  }
  ~Corpus() {
    store_.Begin();
    store_.DeleteTree(tree_);
    store_.Commit();
  }

  // For each text, whether the store admits it for prefilter.
  std::vector<bool> Admitted(const Prefilter& prefilter) {
    std::vector<bool> admitted(sets_.size(), false);
    store_.Candidates(prefilter, [&](const FileRecord& file) { admitted[std::stoul(file.name)] = true; });
    return admitted;
  }

  // For each text, whether prefilter's tree admits its set, without the
  // store.
  std::vector<bool> TreeAdmits(const Prefilter& prefilter) const {
    std::vector<bool> admitted;
    for (const std::vector<GramId>& set : sets_) {
      admitted.push_back(prefilter.kind == Prefilter::Kind::kEveryFile ||
                         (prefilter.kind == Prefilter::Kind::kMatch && Satisfies(prefilter.tree, set)));
    }
    return admitted;
  }

 private:
  IndexStore store_;
  int64_t tree_ = 0;
  std::vector<std::vector<GramId>> sets_;
};

// The property and the store's limits, on each kind of store.
class StoreQueryTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "file") return;
    std::string reason;
    if (!MakeTestDatabase("query", server_, reason)) GTEST_SKIP() << reason;
    database_ = server_.updater;
  }
  std::string database_ = ":memory:";
  TestDatabase server_;
};

INSTANTIATE_TEST_SUITE_P(Stores, StoreQueryTest, testing::Values("file", "server"),
                         [](const testing::TestParamInfo<std::string>& store) { return store.param; });

// Empty when condition is in the form a prefilter's tree keeps (no
// constants, groups of two or more without a group of their own kind
// inside, trigrams first and ascending, a dense condition only last in an
// AND, over runs of four); else what is wrong.
std::string Malformed(const Condition& condition) {
  using Kind = Condition::Kind;
  switch (condition.kind) {
    case Kind::kTrue:
    case Kind::kFalse:
      return "a constant";
    case Kind::kGram:
      return condition.gram < kDenseMark ? "" : "the mark as a gram";
    case Kind::kDense:
      return "a dense condition out of its place";
    case Kind::kAnd:
    case Kind::kOr:
      break;
  }
  if (condition.items.size() < 2) return "a group of one";
  for (size_t i = 0; i < condition.items.size(); ++i) {
    const Condition& item = condition.items[i];
    if (item.kind == condition.kind) return "a group inside its own kind";
    if (i > 0 && item.kind == Kind::kGram && condition.items[i - 1].kind == Kind::kGram &&
        item.gram <= condition.items[i - 1].gram) {
      return "trigrams out of order";
    }
    if (i > 0 && item.kind == Kind::kGram && condition.items[i - 1].kind != Kind::kGram) {
      return "a trigram after a group";
    }
    if (item.kind == Kind::kDense) {
      if (i + 1 != condition.items.size() || condition.kind != Kind::kAnd) return "a dense condition out of its place";
      const Condition& runs = item.items.front();
      if (runs.kind != Kind::kGram && runs.kind != Kind::kAnd) return "runs of four that are no AND";
      for (const Condition& run : runs.kind == Kind::kGram ? std::vector<Condition>{runs} : runs.items) {
        if (run.kind != Kind::kGram || run.gram < kFirstFourGram || run.gram >= kDenseMark) {
          return "runs that are no runs of four";
        }
      }
      continue;
    }
    const std::string inner = Malformed(item);
    if (!inner.empty()) return inner;
  }
  return "";
}

// Pieces of texts and terms: mostly ASCII letters in both cases and
// digits, so that runs of three are common; then the characters that
// ignoring case may make letters, other multi-byte characters, bytes that
// are no UTF-8, separators, NUL.
const std::vector<std::string> kLetters = {"a", "b", "A", "B", "k", "K", "s", "S", "i", "I", "1"};
const std::vector<std::string> kOthers = {
    "\xE2\x84\xAA", "\xC5\xBF", "\xC4\xB1", "\xC4\xB0", "\xC3\xA9", "\xC3\x89", "\xCE\xB1", "\xE6\x97\xA5",
    "\xFF",         "\x80",     " ",        ".",        "-",        "_",        "*",        "\n",
    std::string(1, '\0'),
};

std::string RandomText(std::mt19937& random, int pieces) {
  std::string text;
  for (int i = 0; i < pieces; ++i) {
    const std::vector<std::string>& from = random() % 5 == 0 ? kOthers : kLetters;
    text += from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  }
  return text;
}

// A term: mostly a piece of one of the texts (so that terms match often),
// as a word when the lexer takes it as one, else as a phrase; sometimes
// with wildcards.
std::string RandomTerm(std::mt19937& random, const std::vector<std::string>& texts) {
  const std::string& text = texts[std::uniform_int_distribution<size_t>(0, texts.size() - 1)(random)];
  std::string term;
  if (!text.empty() && random() % 4 != 0) {
    const size_t start = std::uniform_int_distribution<size_t>(0, text.size() - 1)(random);
    const size_t length = random() % 5 == 0 ? 1 + random() % 2 : 3 + random() % 4;
    term = text.substr(start, length);
  } else {
    term = RandomText(random, 1 + static_cast<int>(random() % 4));
  }
  std::string clean;
  for (char c : term) {
    if (c != '"' && c != '\0' && c != '\n') clean += c;
  }
  if (random() % 5 == 0 && !clean.empty()) clean[random() % clean.size()] = random() % 2 ? '*' : '?';
  bool word = !clean.empty();
  for (unsigned char c : clean) {
    word = word && (std::isalnum(c) || c == '*' || c == '?' || c == '.' || c == '_' || c >= 192);
  }
  if (word) {
    std::string upper = clean;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    word = upper != "AND" && upper != "OR" && upper != "NOT" && upper != "NEAR";
  }
  return word ? clean : "\"" + clean + "\"";
}

std::string RandomTemplate(std::mt19937& random, const std::vector<std::string>& texts, int depth) {
  if (depth <= 0 || random() % 3 == 0) {
    std::string term = RandomTerm(random, texts);
    if (random() % 4 == 0) term += " NEAR " + RandomTerm(random, texts);
    return term;
  }
  static const char* const kOperators[] = {" AND ", " OR ", " + ", " | ", " - "};
  switch (random() % 8) {
    case 0:
      return "NOT (" + RandomTemplate(random, texts, depth - 1) + ")";
    case 1:
      return "(" + RandomTemplate(random, texts, depth - 1) + ")";
    default:
      return RandomTemplate(random, texts, depth - 1) + kOperators[random() % 5] +
             RandomTemplate(random, texts, depth - 1);
  }
}

TEST_P(StoreQueryTest, WhatTheEngineMatchesThePrefilterAdmits) {
  std::mt19937 random(20240517);
  for (int round = 0; round < 10; ++round) {
    std::vector<std::string> texts;
    for (int i = 0; i < 50; ++i) texts.push_back(RandomText(random, static_cast<int>(random() % 120)));
    Corpus corpus(texts, database_);
    for (int t = 0; t < 50; ++t) {
      const std::string text = RandomTemplate(random, texts, 3);
      // Both case modes, both word modes, both text encodings.
      for (int mode = 0; mode < 8; ++mode) {
        const bool matchCase = mode & 1, wholeWords = mode & 2;
        const TVYNQTextEncoding encoding = mode & 4 ? teUTF8 : teCodePage;
        TVYNRefine refine;
        refine.SetTextEncoding(encoding);
        refine.SetMatchCase(matchCase);
        refine.SetWholeWordsOnly(wholeWords);
        refine.SetNearestLength(1 + static_cast<int32_t>(random() % 20));
        refine.SetTemplate(text);
        if (!refine.ParseTemplate(text)) continue;
        const Prefilter prefilter = PrefilterFromCode(refine.TemplateCode());
        if (prefilter.kind == Prefilter::Kind::kMatch) {
          ASSERT_EQ(Malformed(prefilter.tree), "") << text;
        }
        // These trees lie far within the store's depth limit: its
        // expression means exactly the tree.
        const std::vector<bool> admitted = corpus.TreeAdmits(prefilter);
        ASSERT_EQ(corpus.Admitted(prefilter), admitted) << text << ": " << Shown(prefilter);
        for (size_t i = 0; i < texts.size(); ++i) {
          TMemoryStream stream;
          if (!texts[i].empty()) stream.WriteBuffer(texts[i].data(), static_cast<int64_t>(texts[i].size()));
          TVYNRefineDetail details;
          if (refine.SearchTemplateInStream(stream, details)) {
            ASSERT_TRUE(admitted[i]) << "template " << text << " matches text " << i << " [" << texts[i]
                                     << "] (match case " << matchCase << ", whole words " << wholeWords
                                     << ", UTF-8 " << (encoding == teUTF8) << ") but " << Shown(prefilter)
                                     << " leaves it out";
          }
        }
      }
    }
  }
}

TEST_P(StoreQueryTest, DenseFilesAreAskedForTheRunsOfFour) {
  // The odd texts are stored as dense files: one with the trigrams of
  // "abcd" but not the run is left out; without the mark it is not.
  Corpus corpus({"abc bcd", "abc bcd", "xabcdx", "xABCDx"}, database_);
  TVYNRefine refine;
  ASSERT_TRUE(refine.ParseTemplate("abcd OR nothing"));
  EXPECT_EQ(corpus.Admitted(PrefilterFromCode(refine.TemplateCode())), (std::vector<bool>{true, false, true, true}));
}

// How deep groups nest in a tree, or in parentheses of an expression.
int Depth(const Condition& condition) {
  int depth = 0;
  for (const Condition& item : condition.items) depth = std::max(depth, Depth(item));
  return condition.kind == Condition::Kind::kGram ? 0 : depth + 1;
}
int Depth(const std::string& match) {
  int depth = 0, deepest = 0;
  for (char c : match) {
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    deepest = std::max(deepest, depth);
  }
  return deepest;
}

TEST_P(StoreQueryTest, DeepTemplatesStayWithinTheMatchParser) {
  // Alternating groups nest one level each. The tree keeps every level;
  // the store's expression leaves out those beyond its limit (admitting
  // more files, never fewer), and still runs.
  std::string text = "abc", ands;
  for (int i = 0; i < 3 * kMaxMatchDepth; ++i) {
    const std::string term = (i % 2 ? "xy" : "qr") + std::string(1, static_cast<char>('a' + i % 26)) + "z";
    text = "(" + text + (i % 2 ? " AND " : " OR ") + term + ")";
    if (i % 2) ands += term + " ";
  }
  TVYNRefine refine;
  ASSERT_TRUE(refine.ParseTemplate(text));
  const Prefilter prefilter = PrefilterFromCode(refine.TemplateCode());
  ASSERT_EQ(prefilter.kind, Prefilter::Kind::kMatch);
  EXPECT_GE(Depth(prefilter.tree), 3 * kMaxMatchDepth);
  const std::string match = GetParam() == "file" ? Fts5Match(prefilter) : QueryInt(prefilter);
  ASSERT_FALSE(match.empty());
  EXPECT_LE(Depth(match), kMaxMatchDepth);
  // The innermost term alone; the terms of every AND, which satisfy the
  // levels the expression keeps; those with the innermost term, which
  // satisfy every level.
  Corpus corpus({"abc", ands, ands + "abc"}, database_);
  std::vector<bool> admitted;
  ASSERT_NO_THROW(admitted = corpus.Admitted(prefilter));
  const std::vector<bool> tree = corpus.TreeAdmits(prefilter);
  EXPECT_EQ(tree, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(admitted, (std::vector<bool>{false, true, true}));
}

}  // namespace
}  // namespace vyn::index
