// The update check end to end against a real HTTPS server on 127.0.0.1, with certificates
// made by the test: what the server receives, what each answer becomes in the status panel
// and the banner, refused certificates, a stalling server and the program's end during a
// check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/store.h"
#include "core/update_manifest.h"
#include "pages/settings/update_fetch.h"
#include "shell/app.h"
#include "test_support.h"
#include "ui_support.h"
#include "update_test_server.h"

namespace valtemo {
namespace {

using test::pump_until;
using Steady = std::chrono::steady_clock;

constexpr const char* MANIFEST_PATH = "/valtemo/atualizacoes/versao.js";
// Compared whole with the result's detail, so the check's own wording has to stay the same as
// this.
constexpr const char* TIMED_OUT =
    "O servidor não respondeu a tempo: nenhum dado chegou em 9 segundos.";

// ThreadSanitizer waits a second at exit for late reports (its atexit_sleep_ms).
#if defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds SANITIZER_EXIT_PAUSE{1000};
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Added to the time the child process may take to end. The inner #if stands alone because a
// preprocessor without __has_feature could not parse the call.
constexpr std::chrono::milliseconds SANITIZER_EXIT_PAUSE{1000};
#else
constexpr std::chrono::milliseconds SANITIZER_EXIT_PAUSE{0};
#endif
#else
constexpr std::chrono::milliseconds SANITIZER_EXIT_PAUSE{0};
#endif

// Header names may arrive in either case. The cast matters because std::tolower is undefined for a
// negative char.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The default 1.2 is above the running 1.1, so the check calls it new. The download address is
// built on the allowed domain, since a foreign one turns the answer into an error.
std::string new_manifest(const std::string& version = "1.2") {
  return "{\"versao\": \"" + version +
         "\", \"novidades\": \"Correções\", \"download\": \"https://www." +
         std::string(UPDATE_DOWNLOAD_DOMAIN) + "/baixar\"}";
}

// One authority the check trusts and the server it signed for 127.0.0.1.
class UpdateHttps : public ::testing::Test {
 protected:
  // The authority comes before the server, which loads the files it issues, and the store before
  // the app, which is given a plain pointer to it.
  void SetUp() override {
    tk = &test::ui_interp();
    ca = std::make_unique<test::TestAuthority>(dir.path(), "valtemo-test");
    server =
        std::make_unique<test::TestHttpsServer>(ca->issue("server", "DNS:localhost,IP:127.0.0.1"));
    store = std::make_unique<Store>(dir / "valtemo.sqlite3");
    app = std::make_unique<App>(*tk, store.get());
    // The start-up check would ask the maker's server; these tests ask their own.
    tk->after_cancel(app->_startup_update_timer);
    // A bare frame stands in for the settings tab. update_settings fills it, and the tests read
    // the labels and buttons through update_widgets.
    panel = tk->child(".", "updatetab");
    tk->call({"frame", panel, "-bg", SOFT});
    app->update_settings(panel);
  }
  // The fixture does not own the interpreter, so the panel has to be destroyed by hand. The app
  // goes before the store it points to; a test may have reset it already, which a second reset
  // allows.
  void TearDown() override {
    if (tk->exists(panel)) tk->call({"destroy", panel});
    app.reset();
    server.reset();
    store.reset();
  }

  // Pairs the address with the authority's certificate, without which the client would refuse the
  // test server.
  UpdateSource source(const std::string& path) const {
    return UpdateSource{server->url(path), ca->ca_file().string()};
  }
  // Starts a check and runs the event loop until its result is handed back.
  const UpdateResult& check(const UpdateSource& s, int ms = 15000) {
    // The returned reference is to the app's own result, so a test reads what it needs before it
    // starts the next check.
    app->start_update_check(s);
    EXPECT_TRUE(pump_until([&] { return !app->update_busy; }, ms));
    return *app->update_result;
  }
  const UpdateResult& check(const std::string& path) { return check(source(path)); }

  // The widget is looked up with at(), so a misspelt key throws instead of comparing an empty
  // text.
  std::string text(const std::string& key) {
    return tk->call({app->update_widgets->at(key), "cget", "-text"});
  }
  std::string state_of(const std::string& key) {
    return tk->call({app->update_widgets->at(key), "cget", "-state"});
  }
  // Tk names the geometry manager of a widget here. A banner that exists but is not packed gives
  // another answer, so this tells shown from merely created.
  bool banner_shown() { return tk->call({"winfo", "manager", *app->_update_notice}) == "pack"; }

  test::TempDir dir;
  tk::Interp* tk = nullptr;
  std::unique_ptr<test::TestAuthority> ca;
  std::unique_ptr<test::TestHttpsServer> server;
  std::unique_ptr<Store> store;
  std::unique_ptr<App> app;
  std::string panel;
};

TEST_F(UpdateHttps, RequestAsTheServerReceivesIt) {
  server->route(MANIFEST_PATH, {200, new_manifest()});
  {
    // At 999 ms past the second, the query below must still carry 1790000000: the time is cut to
    // whole seconds, not rounded up. The block ends the fixed clock right after the check.
    ScopedClock clock(Clock::time_point(std::chrono::seconds(1790000000)) +
                      std::chrono::milliseconds(999));
    EXPECT_EQ(check(MANIFEST_PATH).state, "new");
  }
  std::vector<test::SeenRequest> seen = server->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, MANIFEST_PATH);
  // Comparing the whole multimap also fails on a second parameter or a repeated one.
  EXPECT_EQ(seen[0].query, (std::multimap<std::string, std::string>{{"v", "1790000000"}}));
  // The complete set is compared, so a header the client adds on its own fails the test as much as
  // a missing one.
  std::map<std::string, std::string> headers;
  // The server library adds the connection's addresses as headers of its own.
  for (const auto& [k, v] : seen[0].headers)
    if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT")
      headers[lower(k)] = v;
  EXPECT_EQ(headers, (std::map<std::string, std::string>{
                         {"host", "127.0.0.1:" + std::to_string(server->port())},
                         {"user-agent", "Valtemo/1.1"},
                         {"accept", "application/javascript,application/json,text/plain"},
                         {"cache-control", "no-cache"},
                     }));
}

TEST_F(UpdateHttps, EveryAnswerEndsInItsState) {
  // The manifest text is 17 bytes long, and the spaces bring the body to exactly the limit, the
  // largest size still accepted. One more space makes the smallest one refused.
  const std::string big_ok =
      std::string("{\"versao\": \"1.0\"}") + std::string(UPDATE_BODY_LIMIT - 17, ' ');
  ASSERT_EQ(big_ok.size(), UPDATE_BODY_LIMIT);
  const std::string too_big = big_ok + " ";
  // Some rows pin down finer rules. Version 1.10 is newer than 1.1, since parts compare as
  // numbers, and it is shown with its spaces and its v. 1.1.0 equals 1.1. In the invalid UTF-8 row
  // 28 bytes precede the bad one, so positions count from zero. A large 500 answer reports its
  // status, not its size. /hop5 takes five redirects and passes; /hop6 takes a sixth and fails.
  struct Case {
    const char* path;
    test::Route route;
    std::string state;
    std::string version_or_detail;  // the version of "new"/"current", else the detail
  } cases[] = {
      {"/new", {200, new_manifest("1.2")}, "new", "1.2"},
      {"/new-script",
       {200, "window.VALTEMO = {versao: \" v1.10 \", notas: \"x\",};"},
       "new",
       " v1.10 "},
      {"/current", {200, "{\"versao\": \"1.1\"}"}, "current", "1.1"},
      {"/current-zero", {200, "{\"version\": \"1.1.0\"}"}, "current", "1.1.0"},
      {"/older", {200, "{\"versao\": \"1.0.9\"}"}, "current", "1.0.9"},
      {"/bom", {200, "\xEF\xBB\xBF{\"versao\": \"1.2\"}"}, "new", "1.2"},
      {"/exact", {200, big_ok}, "current", "1.0"},
      {"/over", {200, too_big}, "error", RESPONSE_TOO_LARGE},
      {"/much-over", {200, std::string(3 * UPDATE_BODY_LIMIT, 'x')}, "error", RESPONSE_TOO_LARGE},
      {"/204", {204, ""}, "error", SERVER_UNAVAILABLE},
      {"/201", {201, new_manifest()}, "error", SERVER_UNAVAILABLE},
      {"/404", {404, "nada"}, "error", "O servidor respondeu com o código HTTP 404."},
      {"/500-big", {500, too_big}, "error", "O servidor respondeu com o código HTTP 500."},
      {"/invalid-utf8",
       {200, "{\"versao\": \"1.2\", \"notas\": \"\xC3\x28\"}"},
       "error",
       "A resposta do servidor não é texto UTF-8 válido (byte inválido na posição 28)."},
      {"/no-version", {200, "{\"notas\": \"x\"}"}, "error", MANIFEST_NO_VERSION},
      {"/bad-version", {200, "{\"versao\": \"1.2-beta\"}"}, "error", VERSION_INVALID},
      {"/not-recognised", {200, "<html></html>"}, "error", MANIFEST_NOT_RECOGNISED},
      {"/foreign-download",
       {200, "{\"versao\": \"1.2\", \"download\": \"https://evil.net/\"}"},
       "error",
       DOWNLOAD_NOT_ALLOWED},
      {"/to-https", {302, "", server->url("/new")}, "new", "1.2"},
      {"/hop1", {302, "", server->url("/new")}, "new", "1.2"},
      {"/hop2", {301, "", server->url("/hop1")}, "new", "1.2"},
      {"/hop3", {307, "", server->url("/hop2")}, "new", "1.2"},
      {"/hop4", {308, "", server->url("/hop3")}, "new", "1.2"},
      {"/hop5", {302, "", server->url("/hop4")}, "new", "1.2"},
      {"/hop6",
       {302, "", server->url("/hop5")},
       "error",
       "O servidor redirecionou a consulta vezes demais.\n\nMaximum (5) redirects followed"},
      {"/to-http",
       {302, "", "http://127.0.0.1:" + std::to_string(server->port()) + "/new"},
       "error",
       "O servidor indicou um endereço que não usa https.\n\nProtocol \"http\" not supported"},
      {"/304", {304, ""}, "error", "O servidor respondeu com o código HTTP 304."},
  };
  // Routes are all set before the first check, because a redirect leads to the path of another
  // row.
  for (const Case& c : cases) server->route(c.path, c.route);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const UpdateResult& r = check(c.path);
    // A wrong state ends the test here, as the checks below depend on it. The trace names the path
    // that failed.
    ASSERT_EQ(r.state, c.state) << r.detail.value_or("");
    if (c.state == "error") {
      ASSERT_TRUE(r.detail);
      // Only the beginning is compared, which leaves room for further text from the client after
      // the expected words.
      EXPECT_EQ(r.detail->substr(0, c.version_or_detail.size()), c.version_or_detail);
      EXPECT_FALSE(r.version);
      EXPECT_EQ(text("title"), "Não foi possível verificar agora");
      // The panel puts its own fixed sentence before the detail, which is otherwise shown
      // unchanged.
      EXPECT_EQ(text("message"), "Não foi possível consultar o servidor. " + *r.detail);
      EXPECT_EQ(text("latest"), "—");
    } else {
      EXPECT_EQ(r.version, c.version_or_detail);
      EXPECT_EQ(text("latest"), c.version_or_detail);
      EXPECT_EQ(text("title"),
                c.state == "new" ? "Nova atualização disponível" : "Seu sistema está atualizado");
    }
    // The button is disabled during a check and has to come back after success and error alike.
    EXPECT_EQ(state_of("check"), "normal");
  }
  // Only the first result of the run may raise the banner, and it was "new".
  EXPECT_TRUE(banner_shown());
}

// Code points of well-formed UTF-8; -1 for anything else.
long code_points(const std::string& s) {
  long n = 0;
  // Each pass takes one whole sequence, so n counts characters and not bytes: "é" is C3 A9, two
  // bytes, and adds one.
  for (std::size_t i = 0; i < s.size(); ++n) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length. Continuation bytes and the overlong leads C0 and C1 fall
    // below C2 and get 0, which ends the count.
    const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (len == 0 || i + len > s.size()) return -1;
    // Each following byte must have the form 10xxxxxx. In C3 28 the second byte does not, so the
    // result is -1.
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
    i += len;
  }
  return n;
}

// The bad host holds bytes that are not UTF-8, so a message quoting them raw would fail below. Its
// literal is split after \xFE because the letter a would otherwise be read as part of the hex
// escape.
TEST_F(UpdateHttps, ClientMessagesReachThePanelAsValidTextOf160CodePointsAtMost) {
  // Raw bytes from the server's redirect, and a client message that quotes a long host.
  server->route("/bad-host", {302, "", "https://\xFF\xFE" "a\xC3.invalid/"});
  server->route("/long-host", {302, "", "https://" + std::string(200, 'a') + ".invalid/"});
  for (const char* path : {"/bad-host", "/long-host"}) {
    SCOPED_TRACE(path);
    const UpdateResult& r = check(path);
    ASSERT_EQ(r.state, "error");
    ASSERT_TRUE(r.detail);
    const long n = code_points(*r.detail);
    // More than zero says two things at once: the text is not empty, and it is well formed, as a
    // malformed one gives -1.
    EXPECT_GT(n, 0) << *r.detail;
    EXPECT_LE(n, 160);
    EXPECT_EQ(text("message"), "Não foi possível consultar o servidor. " + *r.detail);
  }
  // Exactly 160 shows that the long message was really cut at the limit and did not just happen to
  // be short.
  EXPECT_EQ(code_points(check("/long-host").detail.value()), 160);
}

// The failures a user meets say what happened in Portuguese, the client's text after it.
TEST_F(UpdateHttps, CommonClientFailuresSayWhatHappened) {
  // The listener's destructor closes the port at the end of the block, so a later connection to it
  // finds nobody listening.
  int closed_port = 0;
  {
    test::SilentListener gone;  // a port that was just in use, now refusing
    closed_port = gone.port();
  }
  // One row each for a refused connection, a name that cannot be resolved and a scheme other than
  // https. The .invalid domain is reserved and never resolves, so that row does not depend on the
  // network.
  const struct {
    std::string url;
    std::string sentence;
  } cases[] = {
      {"https://127.0.0.1:" + std::to_string(closed_port) + "/x",
       "O servidor recusou a conexão ou não pôde ser alcançado."},
      {"https://valtemo-test.invalid/x",
       "Sem conexão com a internet, ou o servidor é desconhecido."},
      {"http://127.0.0.1:" + std::to_string(server->port()) + "/x",
       "O servidor indicou um endereço que não usa https."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const UpdateResult& r = check(UpdateSource{c.url, ca->ca_file().string()});
    ASSERT_EQ(r.state, "error");
    const std::string detail = r.detail.value_or("");
    // rfind from position 0 can match only at the start, so this asks whether the detail begins
    // with the sentence and a blank line.
    EXPECT_EQ(detail.rfind(c.sentence + "\n\n", 0), 0u) << detail;
    // The 2 stands for the two line breaks; anything beyond them is the client's text.
    EXPECT_GT(detail.size(), c.sentence.size() + 2) << "the client's own text follows";
    // The limit covers the sentence and the client's text together.
    EXPECT_LE(code_points(detail), 160);
  }
}

TEST_F(UpdateHttps, NewVersionRaisesTheBannerOnce) {
  server->route("/new", {200, new_manifest("1.2")});
  EXPECT_EQ(check("/new").state, "new");
  EXPECT_TRUE(banner_shown());
  EXPECT_EQ(text("notes"), "Correções");
  EXPECT_EQ(state_of("download"), "normal");
  // Dismissing has to last: the next check again ends in "new", yet the banner must stay away.
  app->dismiss_update_notice();
  EXPECT_EQ(check("/new").state, "new");
  EXPECT_FALSE(banner_shown());
}

TEST_F(UpdateHttps, CertificatesOfAnotherAuthorityOrHostRefused) {
  // Each server has one thing wrong. The foreign one has the right names but an unknown authority;
  // the misnamed one has the trusted authority but a certificate for another host.
  test::TestAuthority stranger(dir.path(), "stranger");
  test::TestHttpsServer foreign(stranger.issue("foreign", "DNS:localhost,IP:127.0.0.1"));
  test::TestHttpsServer misnamed(ca->issue("misnamed", "DNS:other.example"));
  foreign.route("/new", {200, new_manifest()});
  misnamed.route("/new", {200, new_manifest()});
  server->route("/new", {200, new_manifest()});

  const UpdateResult& r1 = check(UpdateSource{foreign.url("/new"), ca->ca_file().string()});
  EXPECT_EQ(r1.state, "error");
  // A fixed Portuguese sentence comes first, and the client's own explanation follows the blank
  // line.
  EXPECT_EQ(r1.detail.value_or("").rfind("O certificado do servidor não é confiável.\n\n", 0), 0u)
      << *r1.detail;
  EXPECT_NE(r1.detail.value_or("").find("certificate"), std::string::npos) << *r1.detail;
  // The refusal comes during the TLS handshake, before any HTTP is sent, so the server has no
  // request to record.
  EXPECT_TRUE(foreign.seen().empty());

  // The first result is fully examined by now, since this check may replace what r1 refers to.
  const UpdateResult& r2 = check(UpdateSource{misnamed.url("/new"), ca->ca_file().string()});
  EXPECT_EQ(r2.state, "error");
  EXPECT_EQ(r2.detail.value_or("").rfind("O certificado do servidor não é confiável.\n\n", 0), 0u)
      << *r2.detail;
  // The client's text names the host the certificate does not cover.
  EXPECT_NE(r2.detail.value_or("").find("127.0.0.1"), std::string::npos) << *r2.detail;
  EXPECT_TRUE(misnamed.seen().empty());

  // The first result was an error: a later "new" shows in the panel, never as a banner.
  EXPECT_EQ(check("/new").state, "new");
  EXPECT_FALSE(banner_shown());
  EXPECT_EQ(text("latest"), "1.2");
}

// The system's store does not hold the authority made for this test, so the same server that other
// tests reach is refused here before it receives a request.
TEST_F(UpdateHttps, WithoutTheTestTrustStoreTheSystemsIsUsed) {
  server->route("/new", {200, new_manifest()});
  const UpdateResult& r = check(UpdateSource{server->url("/new"), ""});
  EXPECT_EQ(r.state, "error");
  EXPECT_TRUE(server->seen().empty());
}

TEST_F(UpdateHttps, StallingServerEndsInNineSecondsWhileTheInterfaceAnswers) {
  // The stall of 30 s is far beyond both the nine second limit and the 15 s the test waits, so
  // only the client's own limit can end the check in time.
  server->route("/stall", {200, new_manifest(), "", 30000});
  // A timer every 50 ms on the interface thread: the longest gap shows any wait.
  auto ticks = std::make_shared<std::vector<Steady::time_point>>();
  // A timer may still be pending when the test returns. The callback therefore shares ownership of
  // the list and the flag, and reads the flag before it touches anything captured by reference.
  auto alive = std::make_shared<bool>(true);
  std::function<void()> tick = [&, ticks, alive] {
    if (!*alive) return;
    ticks->push_back(Steady::now());
    tk->after(50, tick);
  };
  // The first tick comes before the check starts, so a start that blocked the interface would show
  // up as a gap too.
  tick();
  const auto start = Steady::now();
  app->start_update_check(source("/stall"));
  const auto started = Steady::now();
  // Starting must return at once, with the waiting done away from the interface thread.
  EXPECT_LT(started - start, std::chrono::milliseconds(200));
  EXPECT_EQ(text("title"), "Verificando atualizações...");
  EXPECT_EQ(state_of("check"), "disabled");
  ASSERT_TRUE(pump_until([&] { return !app->update_busy; }, 15000));
  const auto took = Steady::now() - start;
  *alive = false;
  // The limit may be noticed up to about a second late, and the upper bound leaves room for that.
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LE(took, std::chrono::seconds(11));
  EXPECT_EQ(app->update_result->state, "error");
  EXPECT_EQ(app->update_result->detail, TIMED_OUT);
  Steady::duration gap{};
  for (std::size_t i = 1; i < ticks->size(); ++i)
    gap = std::max(gap, (*ticks)[i] - (*ticks)[i - 1]);
  // Nine seconds at 50 ms give about 180 ticks at best. More than 100 shows the event loop kept
  // running, and the longest gap shows it never stood still for a second.
  EXPECT_GT(ticks->size(), 100u);
  EXPECT_LT(gap, std::chrono::milliseconds(1000));
  EXPECT_EQ(state_of("check"), "normal");
}

// The bound is on each wait for data, however long the whole answer takes.
TEST_F(UpdateHttps, SlowServerIsWaitedForWhileBytesKeepComing) {
  test::Route drip{200, new_manifest()};
  // The first byte goes out at once, the next seven after 2 s each, and the rest together. The
  // whole takes longer than nine seconds, while no single wait comes near it.
  drip.drip_bytes = 8;  // seven waits of 2 s: 14 s in all
  drip.drip_ms = 2000;
  server->route("/drip", drip);
  const auto start = Steady::now();
  // The default wait of 15 s would leave hardly any margin over the 14 s the answer takes.
  const UpdateResult& r = check(source("/drip"), 25000);
  EXPECT_EQ(r.state, "new") << r.detail.value_or("");
  EXPECT_GE(Steady::now() - start, std::chrono::seconds(14));
}

TEST_F(UpdateHttps, ServerThatFallsSilentIsLeftNineToTenSecondsAfterItsLastByte) {
  test::Route drip{200, new_manifest()};
  // Bytes leave at about 0, 2 and 4 s. A limit counted from the start would end the check at 9 s,
  // one counted from the last byte at about 13 s.
  drip.drip_bytes = 3;  // the last byte 4 s after the first, then nothing
  drip.drip_ms = 2000;
  drip.hang_after_drip = true;
  server->route("/silent", drip);
  UpdateSource s = source("/silent");
  // When the check's side last received a piece of the body, on its own thread.
  auto last_piece = std::make_shared<std::atomic<Steady::rep>>(0);
  // The hook runs on the check's thread while the test reads from its own, hence the atomic. It
  // holds the clock's plain count, which is turned back into a time point below.
  s.test_on_body = [last_piece](std::string_view) {
    last_piece->store(Steady::now().time_since_epoch().count());
  };
  const UpdateResult& r = check(s, 25000);
  const auto after_last = Steady::now() - Steady::time_point(Steady::duration(last_piece->load()));
  EXPECT_EQ(r.state, "error");
  EXPECT_EQ(r.detail, TIMED_OUT);
  // The client's calls while idle come about once a second.
  EXPECT_GE(after_last, std::chrono::milliseconds(8950));
  EXPECT_LE(after_last, std::chrono::milliseconds(10300));
}

// A failure inside the body's handling ends the transfer as an error result; nothing
// unwinds through the client.
TEST_F(UpdateHttps, FailureWhileTakingTheBodyEndsTheCheck) {
  server->route("/new", {200, new_manifest()});
  UpdateSource s = source("/new");
  // Stands for memory running out while a piece of the body is stored.
  s.test_on_body = [](std::string_view) { throw std::bad_alloc(); };
  const UpdateResult& r = check(s);
  EXPECT_EQ(r.state, "error");
  EXPECT_EQ(r.detail, "Não foi possível guardar a resposta do servidor.");
  // An int is not a std::exception, so a handler for that type alone would let this one through.
  s.test_on_body = [](std::string_view) { throw 42; };
  EXPECT_EQ(check(s).detail, "Não foi possível guardar a resposta do servidor.");
  // The client is whole afterwards.
  EXPECT_EQ(check("/new").state, "new");
}

TEST_F(UpdateHttps, StalledHandshakeEndsInNineSeconds) {
  // The TCP connection succeeds but the TLS greeting is never answered. The limit thus has to hold
  // before there is any HTTP answer to wait for.
  test::SilentListener silent;
  const auto start = Steady::now();
  const UpdateResult& r =
      check(UpdateSource{"https://127.0.0.1:" + std::to_string(silent.port()) + MANIFEST_PATH,
                         ca->ca_file().string()});
  const auto took = Steady::now() - start;
  EXPECT_EQ(r.state, "error");
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LE(took, std::chrono::seconds(11));
}

TEST_F(UpdateHttps, SecondRequestWhileOneRunsIgnored) {
  // The pause of 600 ms keeps the first check running while the two further calls are made.
  server->route("/slow", {200, new_manifest(), "", 600});
  server->route("/new", {200, new_manifest()});
  app->start_update_check(source("/slow"));
  app->start_update_check(source("/new"));
  app->check_updates();  // the button's and the start-up timer's call
  ASSERT_TRUE(pump_until([&] { return !app->update_busy; }, 5000));
  std::vector<test::SeenRequest> seen = server->seen();
  // One request in all means the later calls were dropped, not queued for when the first had
  // ended.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/slow");
}

TEST_F(UpdateHttps, ResultAfterTheAppIsGoneDropped) {
  server->route("/slow", {200, new_manifest(), "", 300});
  app->start_update_check(source("/slow"));
  // The app goes while the check is still waiting for its answer.
  app.reset();
  // One second is well beyond the 300 ms stall, so the late result reaches an event loop whose app
  // is gone. The test passes if nothing touches the destroyed app.
  test::pump_for(1000);
  EXPECT_EQ(server->seen().size(), 1u);
}

// The program's end while a check runs: run in a child process of this test (the worker
// still waits on the server when the window closes).
TEST(UpdateExit, ChildClosesTheWindowDuringACheck) {
  const char* url = std::getenv("VALTEMO_UPDATE_EXIT_URL");
  const char* trust = std::getenv("VALTEMO_UPDATE_EXIT_TRUST");
  const char* data = std::getenv("VALTEMO_UPDATE_EXIT_DATA");
  const char* mark = std::getenv("VALTEMO_UPDATE_EXIT_MARK");
  // In an ordinary run of the suite these variables are not set, and the test skips itself; its
  // parent below sets all four.
  if (!url || !trust || !data || !mark) GTEST_SKIP() << "run by UpdateExit.ProgramEndsAtOnce";
  {
    std::unique_ptr<tk::Interp> tk = tk::Interp::create("valtemo");
    Store store(std::filesystem::path(data) / "valtemo.sqlite3");
    auto app = std::make_unique<App>(*tk, &store);
    tk->after_cancel(app->_startup_update_timer);
    app->start_update_check(UpdateSource{url, trust});
    // The 300 ms let the worker connect and send its request before the window closes.
    tk->after(300, [&] {
      // The moment the window closes, on the clock the parent reads too.
      test::write_file(mark, std::to_string(Steady::now().time_since_epoch().count()));
      // Destroying the main window is what makes the main loop return.
      tk->call({"destroy", "."});
    });
    tk->main_loop();
    // The app uses the interpreter, so it has to go first.
    app.reset();
    tk.reset();
  }
  // Leaves without returning to the test runner. Exit handlers and static destructors still run,
  // so anything there that waits for the worker counts in the parent's measurement.
  std::exit(0);
}

TEST(UpdateExit, ProgramEndsAtOnce) {
  test::TempDir dir;
  test::TestAuthority ca(dir.path(), "valtemo-test");
  test::TestHttpsServer server(ca.issue("server", "DNS:localhost,IP:127.0.0.1"));
  server.route("/stall", {200, new_manifest(), "", 30000});
  std::string self(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  ASSERT_GT(n, 0);
  // readlink adds no terminating zero, so the length it returns is the only sign of where the path
  // ends.
  self.resize(static_cast<std::size_t>(n));
  const std::string err = (dir / "stderr.txt").string();
  const std::filesystem::path mark = dir / "closed-at";
  // Runs this same program again, with the filter set to the one child test.
  int pid = test::spawn({self, "--gtest_filter=UpdateExit.ChildClosesTheWindowDuringACheck"},
                        {{"VALTEMO_UPDATE_EXIT_URL", server.url("/stall")},
                         {"VALTEMO_UPDATE_EXIT_TRUST", ca.ca_file().string()},
                         {"VALTEMO_UPDATE_EXIT_DATA", dir.path().string()},
                         {"VALTEMO_UPDATE_EXIT_MARK", mark.string()}},
                        err);
  // Eight seconds are less than the server's stall, so a child that waits for its answer is
  // reported as timed out.
  test::ChildResult r = test::wait_child(pid, 8000, err);
  const auto ended = Steady::now();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  // Also catches a child that exits with 0 but printed an error or a sanitizer's report.
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(std::filesystem::exists(mark));
  const Steady::time_point closed{Steady::duration{std::stoll(test::read_file(mark))}};
  // The server would answer only after 30 s: the worker was still waiting on it.
  EXPECT_LT(ended - closed, std::chrono::seconds(1) + SANITIZER_EXIT_PAUSE);
  // Proves that the child's check had really reached the server, without which a quick end would
  // mean nothing.
  EXPECT_EQ(server.seen().size(), 1u);
}

}  // namespace
}  // namespace valtemo
