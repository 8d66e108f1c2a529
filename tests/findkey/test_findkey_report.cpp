// What blowpipe-findkey shows: escaping for terminals and JSON, the report lines and objects,
// and the command line it accepts.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "findkey/display.h"
#include "findkey/options.h"
#include "findkey/report.h"

namespace blowpipe::findkey {
namespace {

TEST(FindKeyDisplayTest, EscapeForDisplay) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"quote \" and backslash \\", "quote \\\" and backslash \\\\"},
      {"line\nfeed\ttab\rreturn", "line\\nfeed\\ttab\\rreturn"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {"del\x7f", "del\\x7f"},
      {"Größe Жук 灯", "Größe Жук 灯"},
      {"\xff\xfe broken \xc3", "\\xff\\xfe broken \\xc3"},
      {"overlong \xc0\xaf and surrogate \xed\xa0\x80",
       "overlong \\xc0\\xaf and surrogate \\xed\\xa0\\x80"},
      {"C1 \xc2\x9b control", "C1 \\xc2\\x9b control"},
      {"bidi \xe2\x80\xae override", "bidi \\xe2\\x80\\xae override"},
      {"zero \xe2\x80\x8b width, mark \xef\xbb\xbf",
       "zero \\xe2\\x80\\x8b width, mark \\xef\\xbb\\xbf"},
      {"cut \xe7\x81", "cut \\xe7\\x81"},
      // Characters that show nothing, so that one text could pass for another.
      {"soft\xc2\xadhyphen", "soft\\xc2\\xadhyphen"},
      {"joiner \xcd\x8f", "joiner \\xcd\\x8f"},
      {"fillers \xe1\x85\x9f \xe3\x85\xa4", "fillers \\xe1\\x85\\x9f \\xe3\\x85\\xa4"},
      {"selector \xef\xb8\x8f \xf3\xa0\x84\x80", "selector \\xef\\xb8\\x8f \\xf3\\xa0\\x84\\x80"},
  };
  for (const auto& c : cases) {
    const std::string shown = EscapeForDisplay(c.bytes);
    EXPECT_EQ(shown, c.shown);
    for (const char ch : shown) {
      const auto byte = static_cast<unsigned char>(ch);
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "control byte left in " << shown;
    }
  }
}

TEST(FindKeyDisplayTest, JsonQuoted) {
  EXPECT_EQ(JsonQuoted("a \"b\" \\c"), "\"a \\\"b\\\" \\\\c\"");
  EXPECT_EQ(JsonQuoted(std::string("\n\x01", 2)), "\"\\u000a\\u0001\"");
  EXPECT_EQ(JsonQuoted("Жук"), "\"Жук\"");
}

// JSON that decodes to the bytes themselves, yet shows on a terminal as it stands: what
// EscapeForDisplay escapes becomes a JSON escape of the same character.
TEST(FindKeyDisplayTest, AppendJsonExact) {
  const struct {
    std::string utf8;
    std::string json;
  } cases[] = {
      {"plain.bin", "plain.bin"},
      {"a \"b\" \\c", "a \\\"b\\\" \\\\c"},
      {"new\nline\ttab\rreturn", "new\\nline\\ttab\\rreturn"},
      {"escape\x1b[31m del\x7f", "escape\\u001b[31m del\\u007f"},
      {std::string("nul\0", 4), "nul\\u0000"},
      {"Größe Жук 灯", "Größe Жук 灯"},
      {"C1 \xc2\x9b", "C1 \\u009b"},
      {"bidi \xe2\x80\xae", "bidi \\u202e"},
      {"mark \xef\xbb\xbf", "mark \\ufeff"},
      // Beyond U+FFFF as a surrogate pair: U+E0100, a variation selector.
      {"selector \xf3\xa0\x84\x80", "selector \\udb40\\udd00"},
      {"emoji \xf0\x9f\x94\x91", "emoji \xf0\x9f\x94\x91"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(IsWellFormedUtf8(c.utf8)) << c.utf8;
    std::string out;
    AppendJsonExact(out, c.utf8);
    EXPECT_EQ(out, c.json) << c.utf8;
    EXPECT_LE(out.size(), JsonExactBound(c.utf8.size())) << c.utf8;
  }
  for (const std::string broken : {"\xff", "cut \xe7\x81", "overlong \xc0\xaf",
                                   "surrogate \xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(IsWellFormedUtf8(broken)) << broken;
  }
}

// Appended into a string reserved to the bound, the escaped text never moves it (a string that
// grew would leave a copy of the plaintext in the block it gave up), and a limit cuts between
// whole escapes and characters only.
TEST(FindKeyDisplayTest, AppendEscaped) {
  const std::string worst(100, '\x01');
  for (const bool json : {false, true}) {
    std::string out;
    out.reserve(EscapedBound(worst.size(), json));
    const char* block = out.data();
    AppendEscaped(out, worst, json);
    EXPECT_EQ(out.data(), block) << json;
    EXPECT_EQ(out.size(), (json ? 5 : 4) * worst.size()) << json;
  }
  const struct {
    std::string bytes;
    bool json;
    std::size_t limit;
    std::string shown;
  } cases[] = {
      {"abc", false, 3, "abc"},
      {"abcd", false, 3, "abc..."},
      {"ab\x01", false, 4, "ab..."},
      {"ab\\", false, 3, "ab..."},
      {"ab\\", true, 4, "ab..."},
      {"ab\"c", true, 7, "ab\\\\\\\"c"},
      {"a\xe7\x81\xaf", false, 3, "a..."},
      {"a\n", true, 10, "a\\\\n"},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    AppendEscaped(out, c.bytes, c.json, c.limit);
    EXPECT_EQ(out, "<" + c.shown) << c.bytes << ", limit " << c.limit;
  }
}

TEST(FindKeyDisplayTest, KeySettingAndBits) {
  EXPECT_EQ(KeySettingText(0xC3), "c300000000000000");
  EXPECT_EQ(KeySettingText(0x05), "0500000000000000");
  EXPECT_EQ(BitsText(4213.66), "4213.7");
  EXPECT_EQ(BitsText(0), "0.0");
}

SearchResult MakeResult(bool clear) {
  SearchResult result;
  result.examined_bytes = 1234;
  for (int key = 0; key < 256; ++key) {
    Candidate candidate;
    candidate.key_byte = static_cast<std::uint8_t>((key + 0xC3) & 0xFF);
    candidate.score = key == 0 ? 300.25 : 2.0;
    candidate.kind = key == 0 ? "UTF-8 text" : "data";
    candidate.preview = key == 0 ? "Dear Anna,\n\x1b[31m" : "\x8f\x12";
    candidate.examined_whole = key < 2;
    candidate.examined_bytes = key < 2 ? 1234 : 32;
    candidate.scored_bytes = key == 0 ? 1024 : candidate.examined_bytes;
    candidate.printable_share = 0.97;
    candidate.printable_utf8_share = key == 0 ? 0.875 : 0;
    result.ranking.push_back(candidate);
  }
  result.margin = clear ? 298.25 : 1.5;
  result.clear = clear;
  return result;
}

TEST(FindKeyReportTest, Lines) {
  EXPECT_EQ(LinesReport("stored.bin", MakeResult(true), 1),
            "stored.bin: key c300000000000000, clear by 298.2 bits\n"
            "  1  c300000000000000  300.2 bits  UTF-8 text  \"Dear Anna,\\n\\x1b[31m\"\n");
  EXPECT_EQ(LinesReport("odd\nname", MakeResult(false), 2),
            "odd\\nname: no clear key (best c300000000000000, 1.5 bits above the next)\n"
            "  1  c300000000000000  300.2 bits  UTF-8 text  \"Dear Anna,\\n\\x1b[31m\"\n"
            "  2  c400000000000000  2.0 bits  data  \"\\x8f\\x12\"\n");
}

// Input that cannot be ciphertext: no key is clear, whatever the margin, and the report says why.
TEST(FindKeyReportTest, NotCiphertext) {
  SearchResult repeats = MakeResult(false);
  repeats.margin = 298.25;
  repeats.not_ciphertext = NotCiphertext::kRepeats;
  EXPECT_EQ(LinesReport("ls", repeats, 0),
            "ls: no clear key (not blowpipe ciphertext: 8-byte sequences repeat in it; best "
            "c300000000000000, 298.2 bits above the next)\n");
  SearchResult scores = MakeResult(false);
  scores.not_ciphertext = NotCiphertext::kScoresItself;
  scores.own_score = 175.04;
  EXPECT_EQ(LinesReport("note.txt", scores, 0),
            "note.txt: no clear key (not blowpipe ciphertext: it scores 175.0 bits as it stands; "
            "best c300000000000000, 1.5 bits above the next)\n");
  EXPECT_EQ(JsonReport("note.txt", scores, 0),
            "{\"file\":\"note.txt\",\"bytes\":1234,\"clear\":false,\"reason\":\"not blowpipe "
            "ciphertext: it scores 175.0 bits as it stands\",\"key\":\"c300000000000000\","
            "\"score\":300.2,\"margin\":1.5,\"candidates\":[]}\n");
  // Ciphertext, then plain data: where the ciphertext ends, and the key clear on the bytes
  // before, which --bytes finds; still no clear key for the input as it stands.
  SearchResult part = MakeResult(false);
  part.margin = 298.25;
  part.not_ciphertext = NotCiphertext::kRepeats;
  part.ciphertext_bytes = 3172;
  part.clear_before_repeat = true;
  EXPECT_EQ(
      LinesReport("joined", part, 0),
      "joined: no clear key (not blowpipe ciphertext: 8-byte sequences repeat in it; "
      "ciphertext ends at or before byte 3172, and on those bytes key c300000000000000 is clear "
      "by 298.2 bits: --bytes 3172 finds it)\n");
  EXPECT_EQ(JsonReport("joined", part, 0),
            "{\"file\":\"joined\",\"bytes\":1234,\"clear\":false,\"reason\":\"not blowpipe "
            "ciphertext: 8-byte sequences repeat in it; ciphertext ends at or before byte 3172\","
            "\"ciphertext_ends\":3172,\"clear_before_repeat\":true,\"key\":\"c300000000000000\","
            "\"score\":300.2,\"margin\":298.2,\"candidates\":[]}\n");
  part.margin = 1.5;
  part.clear_before_repeat = false;
  EXPECT_EQ(
      LinesReport("joined", part, 0),
      "joined: no clear key (not blowpipe ciphertext: 8-byte sequences repeat in it; "
      "ciphertext ends at or before byte 3172; best c300000000000000, 1.5 bits above the next)\n");
}

// Long kinds are cut for the lines, never inside an escape or a character.
TEST(FindKeyReportTest, LongKindsAreCutBetweenEscapes) {
  SearchResult result = MakeResult(true);
  result.ranking[0].kind = std::string(59, 'k') + "\x01 and more";
  result.ranking[0].preview = "p";
  EXPECT_EQ(LinesReport("f", result, 1),
            "f: key c300000000000000, clear by 298.2 bits\n"
            "  1  c300000000000000  300.2 bits  " +
                std::string(59, 'k') + "...  \"p\"\n");
}

TEST(FindKeyReportTest, RuledOutCandidatesAreNotShown) {
  SearchResult result = MakeResult(false);
  for (Candidate& candidate : result.ranking) candidate.ruled_out = true;
  result.margin = 0;
  EXPECT_EQ(LinesReport("-", result, 3), "-: no clear key (no key gives the known plaintext)\n");
  EXPECT_EQ(JsonReport("-", result, 3),
            "{\"file\":\"-\",\"bytes\":1234,\"clear\":false,\"key\":null,\"score\":null,"
            "\"margin\":null,\"candidates\":[]}\n");
}

TEST(FindKeyReportTest, Json) {
  const std::string json = JsonReport("a\"b", MakeResult(true), 1);
  EXPECT_EQ(json,
            "{\"file\":\"a\\\"b\",\"bytes\":1234,\"clear\":true,\"key\":\"c300000000000000\","
            "\"score\":300.2,\"margin\":298.2,\"candidates\":[{\"rank\":1,\"key\":"
            "\"c300000000000000\",\"score\":300.2,\"examined\":1234,\"scored\":1024,"
            "\"kind\":\"UTF-8 text\","
            "\"preview\":\"Dear Anna,\\\\n\\\\x1b[31m\",\"entropy\":0.0,\"printable\":87.5,"
            "\"signals\":{\"entropy\":0.0,\"text\":0.0,\"lines\":0.0,\"characters\":0.0,"
            "\"format\":0.0,\"file_type\":0.0,\"known\":0.0}}]}\n");
  EXPECT_EQ(JsonErrorReport("x\n", "No such file or directory"),
            "{\"file\":\"x\\n\",\"error\":\"No such file or directory\"}\n");
  // A name that is not UTF-8: shown escaped, and its bytes in hex for scripts.
  const std::string odd = JsonReport("bad\xff\n", MakeResult(true), 0);
  EXPECT_EQ(odd.substr(0, odd.find(",\"bytes\"")),
            "{\"file\":\"bad\\\\xff\\\\n\",\"file_hex\":\"626164ff0a\"");
  EXPECT_EQ(JsonErrorReport("\xfe", "Is a directory"),
            "{\"file\":\"\\\\xfe\",\"file_hex\":\"fe\",\"error\":\"Is a directory\"}\n");
}

// The options of a command line, or its usage error as the message.
std::variant<Options, std::string> Parse(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  CommandLine line;
  if (const auto error = ParseArguments(argv, OptionDefinitions(), line)) return *error;
  Options options;
  if (const auto error = ReadOptions(line, options)) return *error;
  return options;
}

Options Accepted(const std::vector<std::string>& arguments) {
  auto parsed = Parse(arguments);
  if (const std::string* error = std::get_if<std::string>(&parsed)) {
    ADD_FAILURE() << "refused: " << *error;
    return {};
  }
  return std::get<Options>(std::move(parsed));
}

TEST(FindKeyOptionsTest, Accepted) {
  const Options none = Accepted({});
  EXPECT_EQ(none.inputs, std::vector<std::string>{"-"});
  EXPECT_EQ(none.start_bytes, kDefaultStartBytes);
  EXPECT_EQ(none.top, 1);

  const Options all =
      Accepted({"-c", "4K", "--top=3", "--json", "--known-hex=4b65", "-a", "-o", "key.hex", "-f",
                "--no-magic", "-j", "2", "--stats", "a", "-", "b"});
  EXPECT_EQ(all.start_bytes, 4096u);
  EXPECT_EQ(all.top, 3);
  EXPECT_TRUE(all.json);
  ASSERT_TRUE(all.known);
  EXPECT_EQ(all.known->bytes, "Ke");
  EXPECT_TRUE(all.known->anywhere);
  EXPECT_EQ(all.key_out, "key.hex");
  EXPECT_TRUE(all.force);
  EXPECT_FALSE(all.recognize_file_types);
  EXPECT_EQ(all.jobs, 2);
  EXPECT_TRUE(all.stats);
  EXPECT_EQ(all.inputs, (std::vector<std::string>{"a", "-", "b"}));

  EXPECT_EQ(Accepted({"--bytes=1M"}).start_bytes, 1u << 20);
  EXPECT_EQ(Accepted({"--bytes=16MiB"}).start_bytes, kMaxStartBytes);
  EXPECT_EQ(Accepted({"--known", "Dear"}).known->bytes, "Dear");
  EXPECT_EQ(Accepted({"--known-file", "k.txt"}).known_file, "k.txt");
  EXPECT_EQ(Accepted({"--", "--json"}).inputs, std::vector<std::string>{"--json"});
}

TEST(FindKeyOptionsTest, Refused) {
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"-z"}, "invalid option -- 'z'"},
      {{"--json=yes"}, "option '--json' doesn't allow an argument"},
      {{"--top"}, "option '--top' requires an argument"},
      {{"-t"}, "option requires an argument -- 't'"},
      {{"--top=0"}, "--top: '0' is out of range (1 to 256)"},
      {{"--top=257"}, "--top: '257' is out of range (1 to 256)"},
      {{"--top=3x"}, "--top: not a number: '3x'"},
      {{"--top=-1"}, "--top: not a number: '-1'"},
      {{"--bytes=0"}, "--bytes: '0' is out of range (1 to 16777216)"},
      {{"--bytes=17M"}, "--bytes: '17M' is out of range (1 to 16777216)"},
      {{"--bytes=99999999999999999999999"},
       "--bytes: '99999999999999999999999' is out of range (1 to 16777216)"},
      {{"--bytes=K"}, "--bytes: not a number: 'K'"},
      {{"--jobs=0"}, "--jobs: '0' is out of range (1 to 64)"},
      {{"--known="}, "--known: the text is empty"},
      {{"--known-hex=abc"}, "--known-hex: an odd number of hex digits"},
      {{"--known-hex=zz"}, "--known-hex: character 1 is not a hex digit"},
      {{"--known=a", "--known-hex=61"},
       "--known, --known-hex and --known-file exclude one another"},
      {{"--known-anywhere"}, "--known-anywhere needs --known, --known-hex or --known-file"},
      {{"--force"}, "--force needs --key-out"},
      {{"-f", "--key-out=-"}, "--force replaces a file; --key-out - writes to standard output"},
      {{"--key-out="}, "--key-out: the file name is empty"},
      {{"-", "-"}, "standard input ('-') can be named only once"},
      {{"--known", std::string(kMaxKnownBytes + 1, 'a')},
       "the known plaintext is longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.arguments);
    const std::string* message = std::get_if<std::string>(&parsed);
    ASSERT_NE(message, nullptr) << c.arguments[0] << " was accepted";
    EXPECT_EQ(*message, c.message) << c.arguments[0];
  }
}

}  // namespace
}  // namespace blowpipe::findkey
