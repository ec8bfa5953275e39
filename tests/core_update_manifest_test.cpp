// The update manifest reader, versions and download addresses: tables of published texts
// and what the reader makes of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/update_manifest.h"

namespace valtemo {
namespace {

using Parts = std::vector<std::string>;

// Folds the outcome of a call into one string so that a table row can state it: the message of a
// UserError, the mark "<json>" for a JsonTextError, whose own wording is left out of the
// comparison, or "<accepted>" when nothing is thrown. An exception of another type passes through
// and fails the test that made the call.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const UserError& e) {
    return e.what();
  } catch (const JsonTextError&) {
    return "<json>";
  }
  return "<accepted>";
}

// The parts stay digit text and are not turned into integers, which is why a part of thirty digits
// comes back whole. Leading zeros go, but one digit remains: "01.001" gives "1" and "1", "000"
// gives "0". A run of "v" or "V" before the first digit is dropped, as are blanks around the whole
// text.
TEST(UpdateVersion, PartsOfReadableVersions) {
  struct Case {
    const char* text;
    Parts parts;
  } cases[] = {
      {"1.2", {"1", "2"}},
      {"v1.2", {"1", "2"}},
      {"V1.2", {"1", "2"}},
      {"vv1.2", {"1", "2"}},
      {"vV1.2", {"1", "2"}},
      {"  1.2  ", {"1", "2"}},
      {"\t v1.2\n", {"1", "2"}},
      {"\u3000\u00a01.2\u2028", {"1", "2"}},  // Unicode white space
      {"\u000b1.2\u0085", {"1", "2"}},        // outside ICU's \s, inside White_Space
      {"1", {"1"}},
      {"1.10.3", {"1", "10", "3"}},
      {"01.001", {"1", "1"}},
      {"0.0", {"0", "0"}},
      {"000", {"0"}},
      {"123456789012345678901234567890.5", {"123456789012345678901234567890", "5"}},
      {"\u0661.\u0662\u0660", {"1", "20"}},   // Arabic-Indic digits by their value
      {"\u0967\u0966.\uff19", {"10", "9"}},   // Devanagari and full-width digits
      {"\U0001D7CE.\U0001D7D7", {"0", "9"}},  // mathematical digits above U+FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(version_parts(c.text), c.parts) << c.text;
}

// Blanks are tolerated around the version but not within it, so "v 1.2" and "1 .2" fail.
// Superscript two and the Roman numeral two are numeric characters but not decimal digits, so they
// are refused where the Arabic-Indic digits above are read. The zero-width space and the byte
// order mark are not Unicode white space and therefore are not trimmed. A byte that is not UTF-8
// gives the same refusal as the rest.
TEST(UpdateVersion, UnreadableVersionsRefused) {
  for (const char* text :
       {"1.2.",   ".1",   "1..2", "1.2-beta", "v 1.2", "",       " ",         "v",
        "+1",     "-1",   "1,2",  "1 .2",     "a1.2",  "1.2v",   "1e3",       "\u00b2",
        "\u2162", "True", "nan",  "inf",      "1e+16", "1.\xff", "\u200b1.2", "\ufeff1.2"}) {
    // The returned parts are dropped here, since what counts is the exception and its exact
    // message.
    EXPECT_EQ(refusal([&] { version_parts(text); }), VERSION_INVALID) << text;
  }
}

TEST(UpdateVersion, NewerByNumbersNotByText) {
  struct Case {
    const char* remote;
    const char* installed;
    bool newer;
  } cases[] = {
      {"1.10", "1.9", true},
      {"1.9", "1.10", false},
      {"1.1.0", "1.1", false},
      {"01.1", "1.1", false},
      {"1.1.1", "1.1", true},
      {"2", "1.9.9", true},
      {"1.1", "1.1", false},
      {"1.0", "1.1", false},
      {"1.2", "1.1", true},
      {"v1.2 ", "1.1", true},
      {"1.1", "1.1.0.0", false},
      {"1.1.0.1", "1.1", true},
      {"99999999999999999999999", "99999999999999999999998", true},
      {"100000000000000000000", "99999999999999999999", true},
      {"\u0661.\u0662", "1.1", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_newer_version(c.remote, c.installed), c.newer)
        << c.remote << " vs " << c.installed;
  // Without a second argument the comparison uses a default installed version. These three lines
  // hold it at 1.1 or at least below 1.1.1, so raising that default means changing them too.
  EXPECT_FALSE(is_newer_version("1.1"));
  EXPECT_FALSE(is_newer_version("1.1.0"));
  EXPECT_TRUE(is_newer_version("1.1.1"));
}

TEST(UpdateVersion, RemoteReadFirst) {
  // An unreadable version on either side is refused with the same message. The comparison does not
  // fall back to "not newer", so a caller has to be ready for the exception.
  EXPECT_EQ(refusal([] { is_newer_version("x", "1.1"); }), VERSION_INVALID);
  EXPECT_EQ(refusal([] { is_newer_version("1.1", "x"); }), VERSION_INVALID);
}

// A version given as a JSON real goes through this text form before it is read as a version. It
// has the shortest digits that read back as the same double, ".0" on whole values, and an exponent
// of at least two digits from 1e16 upwards and below 0.0001. So 1.10 becomes "1.1", and 1e16
// becomes "1e+16", which the version reader refuses.
TEST(UpdateVersion, RealsInTheirTextForm) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {{2.0, "2.0"},
               {1.10, "1.1"},
               {0.1, "0.1"},
               {1e15, "1000000000000000.0"},
               {1e16, "1e+16"},
               {1.5e300, "1.5e+300"},
               {1e-5, "1e-05"},
               {0.0001, "0.0001"},
               {-0.0, "-0.0"},
               {0.0, "0.0"},
               {123.456, "123.456"},
               {-2.5, "-2.5"},
               {12345678901234567.0, "1.2345678901234568e+16"}};
  for (const Case& c : cases) EXPECT_EQ(real_version_text(c.x), c.text);
}

// One manifest text with its expected outcome. The last three fields are compared only when
// refusal is empty, and a row that leaves them out expects them to be empty. In refusal, "<json>"
// is the mark from the helper above and "invalid-utf8" is a mark resolved in the loop below; the
// other values are whole messages.
struct ManifestCase {
  const char* name;
  std::string text;
  std::string refusal;  // empty: accepted
  std::string version = {};
  std::string notes = {};
  std::string download = {};
};

// Gives the constant as a std::string so that rows can join addresses with "+". Building them from
// the constant keeps the tables valid when the domain changes.
std::string domain() { return std::string(UPDATE_DOWNLOAD_DOMAIN); }

// Changes ASCII letters alone, which leaves dots, digits and hyphens as they are. It works on its
// own copy, so the caller's domain stays in lower case.
std::string lower_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Two forms are accepted: a text that begins with "{" is read as strict JSON, and an assignment
// may hold an object with unquoted keys and a trailing comma. Single quotes fail in both. Blanks
// before the text go first, then byte order marks, so a blank after a mark leaves a text that is
// not recognised. The JSON form takes a run of semicolons at the end, the assignment at most one.
TEST(UpdateManifestReader, EdgeCases) {
  const std::string d = domain();
  // One character over the limit of 3000, so that the cut shows.
  const std::string notes3001(3001, 'n');
  std::string accented3001;
  // "ç" takes two bytes in UTF-8. These 3001 letters are 6002 bytes and the expected text is 6000,
  // so a cut that counted bytes would keep 1500 letters and fail.
  for (int i = 0; i < 3001; ++i) accented3001 += "ç";
  std::string accented3000;
  for (int i = 0; i < 3000; ++i) accented3000 += "ç";
  // The aliases have a fixed order that does not depend on their order in the text: "versao" comes
  // before "version" and "novidades" before "notas". For the version, null, arrays and objects are
  // passed over, but an empty text or a boolean ends the search and is refused. For the notes and
  // the address the first text counts, even an empty one, so an empty "download" hides a following
  // "url" and leaves the manifest without an address.
  const ManifestCase cases[] = {
      {"json", R"({"versao": "1.2", "novidades": "N", "download": ""})", "", "1.2", "N", ""},
      {"json one semicolon", R"({"versao": "1.2"};)", "", "1.2"},
      {"json two semicolons", R"({"versao": "1.2"};;)", "", "1.2"},
      {"json blank before run", "{\"versao\": \"1.2\"}  ;;", "", "1.2"},
      {"json blank inside run", "{\"versao\": \"1.2\"}; ;", "<json>"},
      {"json unquoted key", R"({versao: "1.2"})", "<json>"},
      {"json trailing comma", R"({"versao": "1.2",})", "<json>"},
      {"json with bom", "\xEF\xBB\xBF{\"versao\": \"1.2\"}", "", "1.2"},
      {"blanks then boms", " \n\xEF\xBB\xBF\xEF\xBB\xBF{\"versao\": \"1.2\"}", "", "1.2"},
      {"bom then blank", "\xEF\xBB\xBF {\"versao\": \"1.2\"}", MANIFEST_NOT_RECOGNISED},
      {"window assignment", "window.VALTEMO_UPDATE = {versao: '1.2'}", "<json>"},
      {"window assignment", "window.VALTEMO_UPDATE = {versao: \"1.2\", notas: \"a\",};", "", "1.2",
       "a"},
      {"plain assignment", "UPDATE={\"versao\":\"1.2\"}", "", "1.2"},
      {"var declaration", "var x = {versao: \"1.2\"};\n", "", "1.2"},
      {"const without blanks", "const x={versao:\"1.2\"}", "", "1.2"},
      {"let declaration", "let $x_1 = {\n  versao: \"1.3\",\n  download: \"\",\n}", "", "1.3"},
      {"unicode name and blanks", "const ação\u00a0=\u3000{versao: \"1.2\"}\u2028;\u2029", "",
       "1.2"},
      {"export keyword", "export const x = {versao: \"1.2\"}", MANIFEST_NOT_RECOGNISED},
      {"comment before", "// x\nconst x = {versao: \"1.2\"}", MANIFEST_NOT_RECOGNISED},
      {"comment after", "const x = {versao: \"1.2\"} // x", MANIFEST_NOT_RECOGNISED},
      {"two semicolons in script", "const x = {versao: \"1.2\"};;", MANIFEST_NOT_RECOGNISED},
      {"no blank after const", "constx = {versao: \"1.2\"}", "", "1.2"},
      {"empty", "", MANIFEST_NOT_RECOGNISED},
      {"blank", " \t\n", MANIFEST_NOT_RECOGNISED},
      {"array", "[1, 2]", MANIFEST_NOT_RECOGNISED},
      {"script array", "x = [1]", MANIFEST_NOT_RECOGNISED},
      {"no alias", "{\"a\":1}", MANIFEST_NO_VERSION},
      {"text in script", "x = {\"versao\": \"1.2\", \"notas\": \"a, b: c\"}", "<json>"},
      {"comma word colon rewrites text", "x = {\"versao\": \"1.2\", \"notas\": \"a,b:c\"}",
       "<json>"},
      {"null then version", R"({"versao": null, "version": "1.4"})", "", "1.4"},
      {"array then version", R"({"versao": [1], "version": {"a": 1}, "latestVersion": "2"})", "",
       "2"},
      {"empty text stops", R"({"versao": "", "version": "1.4"})", VERSION_INVALID},
      {"true stops", R"({"versao": true, "version": "1.4"})", VERSION_INVALID},
      {"false stops", R"({"ultimaVersao": false})", VERSION_INVALID},
      {"no version", R"({"notas": "x"})", MANIFEST_NO_VERSION},
      {"only null version", R"({"versao": null, "ultimaVersao": [1]})", MANIFEST_NO_VERSION},
      {"keys are case-sensitive", R"({"Versao": "1.2"})", MANIFEST_NO_VERSION},
      {"nested version ignored", R"({"x": {"versao": "1.2"}})", MANIFEST_NO_VERSION},
      {"number 2", R"({"versao": 2})", "", "2"},
      {"number 2.0", R"({"versao": 2.0})", "", "2.0"},
      {"number 1.10", R"({"versao": 1.10})", "", "1.1"},
      {"number 1e2", R"({"versao": 1e2})", "", "100.0"},
      {"huge real", R"({"versao": 1e16})", VERSION_INVALID},
      {"negative", R"({"versao": -1})", VERSION_INVALID},
      // The JSON reader refuses integers beyond 64 bits; a text version may be any length.
      {"integer beyond 64 bits", R"({"versao": 99999999999999999999})", "<json>"},
      {"long text version", R"({"versao": "99999999999999999999.1"})", "",
       "99999999999999999999.1"},
      {"NaN", R"({"versao": NaN})", VERSION_INVALID},
      {"v and blanks kept", R"({"versao": "  v1.2 "})", "", "  v1.2 "},
      {"repeated key keeps the last", R"({"versao": "1.2", "versao": "1.3"})", "", "1.3"},
      {"later alias not consulted", R"({"version": "1.5", "versao": "1.2"})", "", "1.2"},
      // A top-level array, text or number never reaches the JSON reader: it begins neither
      // with "{" nor with an assignment.
      {"top text", "\"1.2\"", MANIFEST_NOT_RECOGNISED},
      {"top number", "5", MANIFEST_NOT_RECOGNISED},
      {"top text json form", "{\"a\"", "<json>"},
      {"script top text", "x = {}", MANIFEST_NO_VERSION},
      {"notes aliases in order", R"({"v":1,"versao":"1","notes":"c","notas":"b"})", "", "1", "b"},
      {"notes not text", R"({"versao":"1","novidades":5,"descricao":"d"})", "", "1", "d"},
      {"notes empty counts", R"({"versao":"1","novidades":"","notas":"x"})", "", "1", ""},
      {"notes 3001 cut", "{\"versao\":\"1\",\"notas\":\"" + notes3001 + "\"}", "", "1",
       notes3001.substr(0, 3000)},
      {"notes cut by code points", "{\"versao\":\"1\",\"notas\":\"" + accented3001 + "\"}", "", "1",
       accented3000},
      {"empty download first", "{\"versao\":\"1\",\"download\":\"\",\"url\":\"http://evil\"}", "",
       "1", "", ""},
      {"download not text", "{\"versao\":\"1\",\"download\":5,\"link\":\"https://" + d + "/x\"}",
       "", "1", "", "https://" + d + "/x"},
      {"download domain", "{\"versao\":\"1\",\"download\":\"https://" + d + "\"}", "", "1", "",
       "https://" + d},
      {"download subdomain two deep",
       "{\"versao\":\"1\",\"downloadUrl\":\"https://a.b." + d + "/p?q#f\"}", "", "1", "",
       "https://a.b." + d + "/p?q#f"},
      {"upper-case scheme and host",
       "{\"versao\":\"1\",\"urlDownload\":\"HTTPS://WWW." + lower_upper(d) + "/X\"}", "", "1", "",
       "HTTPS://WWW." + lower_upper(d) + "/X"},
      {"plain http", "{\"versao\":\"1\",\"download\":\"http://" + d + "/\"}", DOWNLOAD_NOT_ALLOWED},
      {"ends with letters", "{\"versao\":\"1\",\"download\":\"https://not" + d + "/\"}",
       DOWNLOAD_NOT_ALLOWED},
      {"host continues", "{\"versao\":\"1\",\"download\":\"https://" + d + ".evil.net/\"}",
       DOWNLOAD_NOT_ALLOWED},
      {"version checked before download", "{\"versao\":\"x\",\"download\":\"http://evil\"}",
       VERSION_INVALID},
      {"invalid utf-8", std::string("{\"versao\":\"1\xff\"}"), "invalid-utf8"},
  };
  for (const ManifestCase& c : cases) {
    // Names the row in a failure message, since the checks below print only values.
    SCOPED_TRACE(c.name);
    // Declared outside the lambda so that the result outlives the call, and anew for each row so
    // that nothing carries over from the previous one.
    UpdateManifest m;
    std::string got = refusal([&] { m = parse_update_manifest(c.text); });
    // This message also says where the bad byte is, so the row looks for "UTF-8" in it and skips
    // the exact comparison, for which its mark would be wrong.
    if (c.refusal == "invalid-utf8") {
      EXPECT_NE(got.find("UTF-8"), std::string::npos) << got;
      continue;
    }
    if (c.refusal.empty()) {
      // An ASSERT, because after a refusal m still holds its defaults and comparing them would
      // only add noise. It ends the whole test, so the rows after a failing one do not run.
      ASSERT_EQ(got, "<accepted>");
      // The version is checked but kept as written: "  v1.2 " comes back with its blanks and its
      // "v".
      EXPECT_EQ(m.version, c.version);
      EXPECT_EQ(m.notes, c.notes);
      EXPECT_EQ(m.download, c.download);
    } else {
      EXPECT_EQ(got, c.refusal);
    }
  }
}

TEST(UpdateDownloadAddress, OnlyTheDomainWhateverFoolsAReader) {
  const std::string d = domain();
  struct Case {
    std::string address;
    bool allowed;
  } cases[] = {
      {"https://" + d, true},
      {"https://" + d + "/", true},
      {"https://www." + d + ":443/baixar?x=1#y", true},
      {"https://user:pw@www." + d + "/", true},
      {"https://evil.net@" + d + "/", true},  // user information ends at the last "@"
      {"https://" + d + "@evil.net/", false},
      {"https://a@b@evil.net/", false},
      {"https://evil.net?@" + d + "/", false},  // the authority ends at "?"
      {"https://evil.net#@" + d + "/", false},
      {"https://evil.net/@" + d + "/", false},
      {"https://evil.net\\@" + d + "/", false},  // a backslash anywhere
      {"https://" + d + "\\", false},
      {"https://" + d + "/a b", false},  // white space anywhere
      {"https://" + d + "/\u00a0", false},
      {" https://" + d, false},
      {"https://" + d + "\t", false},
      {"https://" + d + "/\n", false},  // control characters
      {"https://" + d + "/\x7f", false},
      {"https://" + d + "/\u0085", false},
      {"https://" + d + "/\xff", false},  // not UTF-8
      {"https://" + d + "/ação", true},   // only the host must be ASCII
      {"https://ex%61mple.com/", false},
      {"https://[::1]/", false},
      {"https://" + d + ".", false},
      {"https://", false},
      {"https:///" + d, false},
      {"https:" + d, false},
      {"http://" + d, false},
      {"ftp://" + d, false},
      {"javascript://" + d, false},
      {"https://not" + d, false},
      {"https://" + d + ".evil.net", false},
      {"https://" + d + "-x.net", false},
      {"HTTPS://WWW." + lower_upper(d), true},
      {"https://a.b.c." + d + "/p", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_allowed_download_address(c.address), c.allowed) << c.address;
  // The second argument replaces the built-in domain, and the same subdomain rule then applies to
  // it.
  EXPECT_TRUE(is_allowed_download_address("https://x.valtemo.example/", "valtemo.example"));
  EXPECT_FALSE(is_allowed_download_address("https://x.example.com/", "valtemo.example"));
}

TEST(UpdateBody, DecodedAsUtf8WithOneByteOrderMarkDropped) {
  // One mark is dropped and a second one stays in the text. The manifest reader removes such
  // leftovers itself, as its row with two marks shows.
  EXPECT_EQ(decode_update_body("\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(decode_update_body("\xEF\xBB\xBF\xEF\xBB\xBF{}"), "\xEF\xBB\xBF{}");
  EXPECT_EQ(decode_update_body("ação"), "ação");
  // Five ways to break UTF-8: a byte that never occurs in it, a two-byte sequence cut short, an
  // encoded surrogate, "/" written in two bytes instead of one, and a code point above U+10FFFF.
  for (std::string bad : {std::string("\xff"), std::string("a\xc3"), std::string("\xed\xa0\x80"),
                          std::string("\xc0\xaf"), std::string("\xf4\x90\x80\x80")}) {
    std::string got = refusal([&] { decode_update_body(bad); });
    EXPECT_NE(got.find("UTF-8"), std::string::npos) << got;
  }
  // The position counts from zero: after "a" and "b" the bad byte is at 2.
  EXPECT_EQ(refusal([] { decode_update_body("ab\xff"); }),
            "A resposta do servidor não é texto UTF-8 válido (byte inválido na posição 2).");
}

TEST(UpdateErrorDetail, CutAt160CodePointsAfterInvalidBytesAreReplaced) {
  EXPECT_EQ(update_error_detail(std::string(200, 'x')), std::string(160, 'x'));
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "é";
  // "é" takes two bytes, so the 160 letters that remain are 320 bytes.
  EXPECT_EQ(update_error_detail(accented), accented.substr(0, 320));
  // The literal is split because "b" is a hexadecimal digit and would otherwise be read as part of
  // the escape before it.
  EXPECT_EQ(update_error_detail("a\xff"
                                "b"),
            "a\uFFFDb");
  // The 159 letters leave room for one code point. The replacement character fills it whole,
  // although it takes three bytes, and nothing follows it.
  std::string mixed = std::string(159, 'x') + "\xff\xfe";
  EXPECT_EQ(update_error_detail(mixed), std::string(159, 'x') + "\uFFFD");
  EXPECT_EQ(update_error_detail(""), "");
}

}  // namespace
}  // namespace valtemo
