/*
 * Tests the Digest authentication helpers: md5Hex against fixed digests, including the block
 * padding edges; verifyDigest over a table of Authorization values; maskDigestResponse, which
 * hides the response parameter however it is spelt; the log line written on a parse error; and
 * makeChallenge's nonce. verifyDigest is given the nonce the server issued, the header value, the
 * method and a password lookup, and the rows show that the stored nonce, not the one quoted in the
 * header, enters the check. LogCapture collects what is logged while it lives.
 */
#include "rtsp/digest_auth.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "rtsp/md5.h"
#include "tests/support/log_capture.h"

namespace {

TEST(Md5Hex, Rfc1321TestSuite) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Padding edges: 55 bytes fit one block with the length, 56 need two.
      {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
      {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
      {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
  };
  // The input's length is streamed on failure so that the all-'x' padding rows, which differ only
  // in length, can be told apart; 64 bytes fill one block, so all padding goes into a second
  // block.
  for (const auto& row : rows) EXPECT_EQ(md5Hex(row.first), row.second) << row.first.size();
}

// Digest vectors worked out with an independent MD5 tool:
// HA1 = md5("alice:Orvanta IP camera device:s3cret") = 8af13e60d19f75dcf7200be4b213bd93
// HA2 = md5("DESCRIBE:rtsp://127.0.0.1:554/channel1") = 518c076dca11a04223cb002a290ee555
// response = md5(HA1 ":0123456789abcdef0123456789abcdef:" HA2) = 1211e2280267ca79692a3381d7f13f32
const std::string kNonce = "0123456789abcdef0123456789abcdef";
// A complete Authorization value whose response is the one worked out above; most rows are built
// from it by one substitution.
const std::string kGood =
    "Digest username=\"alice\", realm=\"Orvanta IP camera device\", nonce=\"" + kNonce +
    "\", uri=\"rtsp://127.0.0.1:554/channel1\", response=\"1211e2280267ca79692a3381d7f13f32\"";

// Unknown users get an empty password. The name "Bob" is matched with its capital, as the
// bare-comma row sends it.
std::string lookup(const std::string& user) { return user == "alice" ? "s3cret" : (user == "Bob" ? "pw" : ""); }

// Only the first occurrence is replaced, and `from` must occur: with find returning npos,
// std::string::replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Each row gives the stored nonce, the header value and the method, and says whether verifyDigest
// must accept them.
TEST(CheckDigest, TableOfAuthorizationValues) {
  struct Row {
    const char* name;
    std::string nonce;
    std::string value;
    const char* method;
    bool accepted;
  };
  // The upper-case row shows the response is compared as written, in lower case. The "Digest
  // alone" and "nonce parameter removed" rows show that a value lacking parameters is refused.
  const std::vector<Row> rows = {
      {"valid", kNonce, kGood, "DESCRIBE", true},
      {"client nonce field differs: stored nonce counts", kNonce, replaced(kGood, kNonce, "other"), "DESCRIBE", true},
      {"other method", kNonce, kGood, "SETUP", false},
      {"other stored nonce", "ffffffffffffffffffffffffffffffff", kGood, "DESCRIBE", false},
      {"no nonce issued yet", "", kGood, "DESCRIBE", false},
      {"upper-case response", kNonce, replaced(kGood, "1211e2280267ca79692a3381d7f13f32",
                                               "12DE79F7C740CD0323B6857D968F0519"),
       "DESCRIBE", false},
      {"response one character short", kNonce, replaced(kGood, "1211e2280267ca79692a3381d7f13f32\"",
                                                        "1211e2280267ca79692a3381d7f13f3\""),
       "DESCRIBE", false},
      {"unknown user", kNonce, replaced(kGood, "alice", "mallory"), "DESCRIBE", false},
      {"nonce parameter removed", kNonce, replaced(kGood, "nonce=\"" + kNonce + "\", ", ""), "DESCRIBE", false},
      {"Digest alone", kNonce, "Digest", "DESCRIBE", false},
      {"Basic", kNonce, "Basic YWxpY2U6czNjcmV0", "DESCRIBE", false},
      {"username right after the scheme",
       "ffeeddccbbaa99887766554433221100",
       "Digest username=\"Bob\",realm=\"MyRealm\",nonce=\"n\",uri=\"rtsp://10.0.0.5:554/channel1/track=0\","
       "response=\"b197b29b434482ca541a38f8c4d977a8\"",
       "SETUP", true},
      {"no space after the scheme hides the username", "ffeeddccbbaa99887766554433221100",
       "Digestusername=\"Bob\",realm=\"MyRealm\",nonce=\"n\",uri=\"rtsp://10.0.0.5:554/channel1/track=0\","
       "response=\"b197b29b434482ca541a38f8c4d977a8\"",
       "SETUP", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The result is compared only against Accepted, so any other DigestResult counts as a refusal.
    EXPECT_EQ(verifyDigest(row.nonce, row.value, row.method, lookup) == DigestResult::Accepted, row.accepted);
  }
}

// The masked text keeps everything but the response's value, which becomes *** in the form it had,
// quoted or bare. The name is matched whatever its case but only as a whole name, and quoted
// values of other parameters are skipped.
TEST(MaskDigestResponse, EverySpellingOfTheResponseIsHidden) {
  struct Row {
    const char* name;
    const char* value;
    const char* masked;
  };
  // The rows also fix the rewriting rules: a missing closing quote is added, anything after the
  // closing quote up to the next comma is dropped, and blanks before that comma go with it, as in
  // BlanksAroundEqualsLeaked.
  const Row rows[] = {
      {"Quoted", R"(Digest username="a", response="abc123", uri="u")", R"(Digest username="a", response="***", uri="u")"},
      {"CapitalisedNameLeaked", R"(Digest username="a", Response="abc123")", R"(Digest username="a", Response="***")"},
      {"UpperCaseName", R"(Digest RESPONSE="abc123",uri="u")", R"(Digest RESPONSE="***",uri="u")"},
      {"BlanksAroundEqualsLeaked", R"(Digest response = "abc123" , uri="u")", R"(Digest response = "***", uri="u")"},
      {"BareValueLeaked", R"(Digest response=abc123, uri="u")", R"(Digest response=***, uri="u")"},
      {"BareValueLast", R"(Digest uri="u", response=abc123)", R"(Digest uri="u", response=***)"},
      {"TabsAndLineBreaks", "Digest uri=\"u\",\tresponse\t=\r\nabc123", "Digest uri=\"u\",\tresponse\t=\r\n***"},
      {"RightAfterTheScheme", R"(Digest response="abc123")", R"(Digest response="***")"},
      {"ClosingQuoteMissing", R"(Digest username="a", response="abc123)", R"(Digest username="a", response="***")"},
      {"EscapedQuoteAndCommaInside", R"(Digest response="ab\"c, d", uri="u")", R"(Digest response="***", uri="u")"},
      {"JunkBehindTheQuotes", R"(Digest response="ab"cd=ef, uri="u")", R"(Digest response="***", uri="u")"},
      {"EqualsInABareValue", R"(Digest response=ab=cd, uri="u")", R"(Digest response=***, uri="u")"},
      {"EmptyBareValue", R"(Digest response=, uri="u")", R"(Digest response=***, uri="u")"},
      {"EverySpellingOfTwo", R"(Digest response="a", Response=b)", R"(Digest response="***", Response=***)"},
      // Quotes are respected: a comma and "response=" inside another value stay.
      {"InsideAQuotedUserName", R"(Digest username="x, response=abc", response="def")",
       R"(Digest username="x, response=abc", response="***")"},
      {"OtherNamesKept", R"(Digest xresponse="abc", responses="def", uri="response")",
       R"(Digest xresponse="abc", responses="def", uri="response")"},
      {"NoResponse", R"(Digest username="a")", R"(Digest username="a")"},
      {"Empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(maskDigestResponse(row.value), row.masked);
  }
}

// The parse-error line quotes the value: masked, with every control byte escaped.
TEST(CheckDigest, ParseErrorLineForgesNothingAndLeaksNoResponse) {
  // The username carries a newline followed by text shaped like a log entry, and the response is
  // spelt with a capital R.
  const std::string value =
      "Digest username=\"a\n[I] Users list has been updated (0)\", realm=\"Orvanta IP camera device\", "
      "nonce=\"" + kNonce + "\", uri=\"rtsp://127.0.0.1:554/channel1\", Response=\"1211e2280267ca79692a3381d7f13f32\"";
  LogCapture log;
  EXPECT_NE(verifyDigest(kNonce, value, "DESCRIBE", lookup), DigestResult::Accepted);
  // The newline appears as \x0a, so the value stays on one log line, and the capitalised response
  // is still masked.
  EXPECT_EQ(log.text(),
            "Rtsp: [E] Rtsp digest parse error: Digest username=\"a\\x0a[I] Users list has been updated (0)\", "
            "realm=\"Orvanta IP camera device\", nonce=\"" + kNonce + "\", uri=\"rtsp://127.0.0.1:554/channel1\", "
            "Response=\"***\"\n");
}

// makeChallenge fills an empty nonce with 32 lower-case hex characters. Given a non-empty nonce,
// it leaves it as it is and returns the same challenge.
TEST(MakeChallenge, NonceMadeOnceAndRandom) {
  std::string nonce;
  const std::string challenge = makeChallenge(nonce);
  ASSERT_EQ(nonce.size(), 32u);
  for (char c : nonce) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << c;
  EXPECT_EQ(challenge, "Digest realm=\"Orvanta IP camera device\",nonce=\"" + nonce + "\"");
  const std::string first = nonce;
  EXPECT_EQ(makeChallenge(nonce), challenge);
  EXPECT_EQ(nonce, first);

  // A new connection draws a new nonce (never the same sequence after a restart).
  std::string other;
  // A fresh empty string draws a new nonce rather than repeating the first.
  makeChallenge(other);
  EXPECT_NE(other, first);
}

}  // namespace
