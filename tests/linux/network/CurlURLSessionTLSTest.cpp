#include <cstdlib>
#include <filesystem>

#include "linux/network/CurlHandles.h"
#include "linux/network/CurlURLSession.h"
#include "linux/network/TrustedAuthorities.h"
#include "tests/linux/network/CurlURLSessionFixture.h"
#include "tests/support/HostNames.h"
#include "tests/support/LoopbackTLS.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WholeFile.h"

namespace glintmark::platform {

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

class CurlURLSessionTLSTest : public CurlURLSessionTest {
protected:
    LoopbackServer secure_{{.encrypted = true}};
};

TEST_F(CurlURLSessionTLSTest, TrustsACertificateOfATrustedAuthority) {
    options_.certificateFile = secure_.certificateFile();
    secure_.on("/", answering(200, "secret"));
    const URLResult result = get(secure_.url("/"));
    EXPECT_EQ(result.body, "secret") << result.error.value_or("");
}

TEST_F(CurlURLSessionTLSTest, RefusesACertificateThatTheSystemDoesNotTrust) {
    secure_.on("/", answering(200, "secret"));
    const URLResult result = get(secure_.url("/"));
    EXPECT_EQ(result.body, std::nullopt);
    EXPECT_FALSE(result.response);
    EXPECT_NE(result.error, std::nullopt);
    EXPECT_TRUE(secure_.requests().empty());
}

TEST_F(CurlURLSessionTLSTest, RefusesACertificateOfAnotherHost) {
    const test::HostNames names;
    options_.certificateFile = secure_.certificateFile();
    const URLResult result = get(secure_.urlOf("elsewhere.test", "/"));
    EXPECT_EQ(result.body, std::nullopt);
    EXPECT_NE(result.error, std::nullopt);
    EXPECT_TRUE(secure_.requests().empty());
}

TEST_F(CurlURLSessionTLSTest, FollowsARedirectToHTTPS) {
    options_.certificateFile = secure_.certificateFile();
    secure_.on("/", answering(200, "secret"));
    server_.on("/", redirectingTo(secure_.url("/")));
    EXPECT_EQ(get(server_.url("/")).body, "secret");
}

/// A folder in which OpenSSL finds the certificate of `server` (openssl-rehash(1)).
void fill(const test::TemporaryDirectory& folder, const LoopbackServer& server) {
    folder.write(server.certificateName(), test::wholeFile(server.certificateFile()));
}

TEST_F(CurlURLSessionTLSTest, DoesNotReadTheFileIfTheFolderHasTheCertificate) {
    const test::TemporaryDirectory folder;
    fill(folder, secure_);
    options_.certificateDirectory = folder.path();
    options_.certificateFile = "/dev/null";  // which libcurl takes for a broken file
    secure_.on("/", answering(200, "secret"));
    const URLResult result = get(secure_.url("/"));
    EXPECT_EQ(result.body, "secret") << result.error.value_or("");
    EXPECT_EQ(secure_.acceptedConnections(), 1);
}

TEST_F(CurlURLSessionTLSTest, AFolderWithoutTheCertificateIsTriedInVainOnce) {
    LoopbackServer second({.address = "127.0.0.3", .encrypted = true});
    const test::TemporaryDirectory empty;
    const test::TemporaryDirectory place;
    const std::string file = place.write("all.pem", test::wholeFile(secure_.certificateFile()) +
                                                        test::wholeFile(second.certificateFile()));
    options_.certificateDirectory = empty.path();
    options_.certificateFile = file;
    secure_.on("/", answering(200, "secret"));
    second.on("/", answering(200, "secret"));
    EXPECT_EQ(get(secure_.url("/")).body, "secret");
    EXPECT_EQ(secure_.acceptedConnections(), 2);
    EXPECT_EQ(secure_.requests().size(), 1U);

    std::filesystem::remove(file);  // it is not read again
    EXPECT_EQ(get(second.url("/")).body, "secret");
    EXPECT_EQ(second.acceptedConnections(), 1);
}

TEST_F(CurlURLSessionTLSTest, TheFolderIsTriedIfTheFileLacksTheCertificate) {
    LoopbackServer second({.address = "127.0.0.3", .encrypted = true});
    const test::TemporaryDirectory folder;
    fill(folder, second);
    options_.certificateDirectory = folder.path();
    options_.certificateFile = secure_.certificateFile();
    secure_.on("/", answering(200, "secret"));
    second.on("/", answering(200, "secret"));
    EXPECT_EQ(get(secure_.url("/")).body, "secret");
    EXPECT_EQ(get(second.url("/")).body, "secret");
}

TEST_F(CurlURLSessionTLSTest, ACertificateInNeitherSourceIsRefused) {
    LoopbackServer second({.address = "127.0.0.3", .encrypted = true});
    const test::TemporaryDirectory folder;
    fill(folder, second);
    options_.certificateDirectory = folder.path();
    options_.certificateFile = second.certificateFile();
    const URLResult result = get(secure_.url("/"));
    EXPECT_EQ(result.body, std::nullopt);
    EXPECT_NE(result.error, std::nullopt);
    EXPECT_TRUE(secure_.requests().empty());
    EXPECT_EQ(secure_.acceptedConnections(), 2);
}

TEST_F(CurlURLSessionTLSTest, ChoosesOneOfTheSystemsTwoSources) {
    const CurlEasyHandle handle(curl_easy_init());
    const char* file = nullptr;
    const char* folder = nullptr;
    curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &file);
    curl_easy_getinfo(handle.get(), CURLINFO_CAPATH, &folder);
    const auto isThere = [](const char* path) {
        return path != nullptr && std::filesystem::exists(path);
    };
    using Source = TrustedAuthorities::Source;
    TrustedAuthorities authorities(options_);
    const bool hasBoth = isThere(file) && isThere(folder);
    const auto chosen = authorities.trust(handle.get(), std::nullopt);
    EXPECT_EQ(chosen, hasBoth ? std::optional(Source::folder) : std::nullopt);
    if (hasBoth) {
        EXPECT_EQ(authorities.trust(handle.get(), Source::folder), Source::file);
    }
}

std::string frame(char type, char flags, char stream, std::string_view payload) {
    std::string bytes = {static_cast<char>(payload.size() >> 16),
                         static_cast<char>(payload.size() >> 8),
                         static_cast<char>(payload.size()),
                         type,
                         flags,
                         0,
                         0,
                         0,
                         stream};
    return bytes.append(payload);
}

/// Answers the first request of a connection in HTTP/2 (RFC 9113, sections 3.4, 4.1 and 6).
void speakHTTP2(LoopbackConnection& connection) {
    constexpr std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    constexpr char data = 0;
    constexpr char headers = 1;
    constexpr char settings = 4;
    constexpr char endStream = 1;
    constexpr char acknowledge = 1;
    constexpr char endHeaders = 4;
    if (connection.receive(preface.size()) != preface) {
        return;
    }
    connection.send(frame(settings, 0, 0, ""));
    while (true) {
        const std::string head = connection.receive(9);
        if (head.size() < 9) {
            return;
        }
        const auto at = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
        connection.receive((std::size_t{at(0)} << 16) + (std::size_t{at(1)} << 8) + at(2));
        if (head[3] == settings && head[4] != acknowledge) {
            connection.send(frame(settings, acknowledge, 0, ""));
        } else if (head[3] == headers) {
            const char stream = head[8];
            connection.send(frame(headers, endHeaders, stream, "\x88"));  // ":status: 200"
            connection.send(
                frame(data, endStream, stream, "over " + connection.negotiatedProtocol()));
        }
    }
}

TEST_F(CurlURLSessionTLSTest, SpeaksHTTP2WhereTheServerDoes) {
    LoopbackServer modern({.encrypted = true, .protocols = {"h2"}, .speaks = speakHTTP2});
    options_.certificateFile = modern.certificateFile();
    const URLResult result = get(modern.url("/"));
    EXPECT_EQ(result.body, "over h2") << result.error.value_or("");
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->statusCode, 200);
}

TEST_F(CurlURLSessionTLSTest, RequestsAtOnceShareAConnectionOfHTTP2) {
    LoopbackServer modern({.encrypted = true, .protocols = {"h2"}, .speaks = speakHTTP2});
    options_.certificateFile = modern.certificateFile();
    std::vector<std::shared_ptr<PendingAnswer>> pending;
    for (int i = 0; i < 13; ++i) {
        pending.push_back(start(modern.url("/" + std::to_string(i))));
    }
    for (const auto& each : pending) {
        EXPECT_EQ(each->wait().body, "over h2") << each->result.error.value_or("");
    }
    EXPECT_EQ(modern.acceptedConnections(), 1);
}

TEST_F(CurlURLSessionTLSTest, RequestsAtOnceHaveTheirOwnConnectionsOfHTTP1) {
    options_.certificateFile = secure_.certificateFile();
    // Each answer waits for all requests, so they cannot follow each other on one connection.
    secure_.onAnythingElse([this](const LoopbackRequest&, LoopbackConnection& connection) {
        secure_.waitForRequests(6);
        connection.answer(200, "x");
    });
    std::vector<std::shared_ptr<PendingAnswer>> pending;
    for (int i = 0; i < 6; ++i) {
        pending.push_back(start(secure_.url("/" + std::to_string(i))));
    }
    for (const auto& each : pending) {
        EXPECT_EQ(each->wait().body, "x") << each->result.error.value_or("");
    }
    EXPECT_EQ(secure_.acceptedConnections(), 6);
}

TEST_F(CurlURLSessionTLSTest, RefusesVersionsBefore12) {
    test::allowOutdatedTLS();
    LoopbackServer outdated({.encrypted = true, .isOutdated = true});
    options_.certificateFile = outdated.certificateFile();
    const URLResult result = get(outdated.url("/"));
    EXPECT_EQ(result.body, std::nullopt);
    EXPECT_NE(result.error, std::nullopt);
    EXPECT_TRUE(outdated.requests().empty());
}

TEST_F(CurlURLSessionTLSTest, ATicketIsUsedByItsLinkAlone) {
    options_.certificateFile = secure_.certificateFile();
    secure_.on("/", [](const LoopbackRequest&, LoopbackConnection& connection) {
        connection.answer(200, connection.isResumed() ? "resumed" : "new",
                          {{"Connection", "close"}});
        connection.close();
    });
    const auto ask = [&](const std::shared_ptr<URLTaskGroup>& group) {
        URLRequest asked = request(secure_.url("/"));
        asked.group = group;
        return start(asked)->wait().body;
    };
    const auto link = session().makeTaskGroup("h");
    EXPECT_EQ(ask(link), "new");
    EXPECT_EQ(ask(link), "resumed");
    EXPECT_EQ(ask(session().makeTaskGroup("h")), "new");
    EXPECT_EQ(ask(nullptr), "new");
    EXPECT_EQ(ask(nullptr), "new");
    EXPECT_EQ(ask(link), "resumed");
}

TEST_F(CurlURLSessionTLSTest, ASilentHandshakeTimesOut) {
    LoopbackServer silent(
        {.speaks = [](LoopbackConnection& connection) { connection.holdUntilClosed(); }});
    URLRequest asked = request("https://127.0.0.1:" + std::to_string(silent.port()) + "/");
    asked.timeoutInterval = std::chrono::milliseconds(50);
    const URLResult result = start(asked)->wait();
    EXPECT_EQ(result.error, "The request timed out.");
    EXPECT_FALSE(result.response);
}

/// The proxies of the environment; `server_` is one.
class CurlURLSessionProxyTest : public CurlURLSessionTest {
protected:
    ~CurlURLSessionProxyTest() override {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
            ::unsetenv(name);  // NOLINT(concurrency-mt-unsafe): no thread runs
        }
    }
    static void set(const char* variable, const std::string& value) {
        ::setenv(variable, value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no thread runs yet
    }
    void setProxy(const char* variable) { set(variable, server_.url("")); }
};

TEST_F(CurlURLSessionProxyTest, SendsAProxyTheWholeAddress) {
    setProxy("http_proxy");
    server_.on("http://site.test/a?b", answering(200, "by proxy"));
    EXPECT_EQ(get("http://site.test/a?b").body, "by proxy");
}

TEST_F(CurlURLSessionProxyTest, AsksAProxyForATunnelToHTTPS) {
    setProxy("https_proxy");
    server_.on("site.test:443", answering(502, "refused"));
    const URLResult result = get("https://site.test/");
    EXPECT_EQ(result.body, std::nullopt);
    EXPECT_FALSE(result.response);  // the answer came from the proxy
    EXPECT_NE(result.error, std::nullopt);
    ASSERT_EQ(server_.requests().size(), 1U);
    EXPECT_EQ(server_.requests()[0].method, "CONNECT");
}

TEST_F(CurlURLSessionProxyTest, NoProxyExcludesAHost) {
    setProxy("http_proxy");
    set("no_proxy", "127.0.0.2");
    other_.on("/", answering(200, "direct"));
    EXPECT_EQ(get(other_.url("/")).body, "direct");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CurlURLSessionProxyTest, UpperCaseVariablesCountExceptHTTPProxy) {
    setProxy("HTTPS_PROXY");
    setProxy("http_proxy");
    set("NO_PROXY", "127.0.0.2");
    server_.on("site.test:443", answering(502, "refused"));
    get("https://site.test/");
    EXPECT_EQ(server_.requests().size(), 1U);
    other_.on("/", answering(200, "direct"));
    EXPECT_EQ(get(other_.url("/")).body, "direct");
    EXPECT_EQ(server_.requests().size(), 1U);
}

TEST_F(CurlURLSessionProxyTest, NoProxyExcludesTheHostsOfADomain) {
    const test::HostNames names;
    setProxy("http_proxy");
    set("no_proxy", "elsewhere.test,site.test");
    server_.on(server_.urlOf("site.test.other.test", "/"), answering(200, "by proxy"));
    LoopbackServer site;
    site.on("/", answering(200, "direct"));
    EXPECT_EQ(get(site.urlOf("site.test", "/")).body, "direct");
    EXPECT_EQ(get(site.urlOf("www.site.test", "/")).body, "direct");
    EXPECT_EQ(get(server_.urlOf("site.test.other.test", "/")).body, "by proxy");
}

TEST_F(CurlURLSessionProxyTest, AStarInNoProxyExcludesAllHosts) {
    setProxy("http_proxy");
    set("no_proxy", "*");
    other_.on("/", answering(200, "direct"));
    EXPECT_EQ(get(other_.url("/")).body, "direct");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CurlURLSessionProxyTest, OnlyTheProxyReceivesItsPassword) {
    set("http_proxy", "http://kim:secret@127.0.0.1:" + std::to_string(server_.port()));
    server_.on("http://site.test/", answering(200, "by proxy"));
    EXPECT_EQ(get("http://site.test/").body, "by proxy");
    ASSERT_EQ(server_.requests().size(), 1U);
    EXPECT_EQ(server_.requests()[0].header("Proxy-Authorization"), "Basic a2ltOnNlY3JldA==");
    EXPECT_EQ(server_.requests()[0].header("Authorization"), std::nullopt);
}

TEST_F(CurlURLSessionProxyTest, UpperCaseHTTPProxyIsIgnored) {
    setProxy("HTTP_PROXY");  // a web server's gateway sets it from the client's "Proxy:" field
    other_.on("/", answering(200, "direct"));
    EXPECT_EQ(get(other_.url("/")).body, "direct");
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace

}  // namespace glintmark::platform
