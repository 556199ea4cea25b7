#include <gmock/gmock.h>
#include <zlib.h>

#include <array>

#include "linux/network/CurlURLSession.h"
#include "tests/linux/network/CurlURLSessionFixture.h"

namespace glintmark::platform {

namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::Pair;

struct Packing {
    const char* name;
    std::string bytes;
};

// "glint" four times. The formats of the last two also hold uncompressed data, as here (RFC 7932,
// section 9.2; RFC 8878, section 3.1.1).
const std::string packedText = "glintglintglintglint";
const std::vector<Packing> packings = {
    {"gzip",
     "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\xcf\xc9\xcc\x2b\x49\x47\x25\x00"
     "\xcc\x93\x67\xa9\x14\x00\x00\x00"s},
    {"deflate", "\x78\xda\x4b\xcf\xc9\xcc\x2b\x49\x47\x25\x00\x58\x90\x08\x79"s},
    {"br", "\x30\x01\x10"s + packedText + "\x03"},
    {"zstd", "\x28\xb5\x2f\xfd\x20\x14\xa1\x00\x00"s + packedText},
};

TEST_F(CurlURLSessionTest, DeliversStatusAndBody) {
    server_.on("/page", answering(200, "<html>"));
    const URLResult result = get(server_.url("/page"));
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->statusCode, 200);
    EXPECT_EQ(result.body, "<html>");
    EXPECT_EQ(result.error, std::nullopt);
}

TEST_F(CurlURLSessionTest, AnAnswerOfAnyStatusIsAResponseWithItsBody) {
    for (const int status : {200, 203, 206, 300, 400, 401, 404, 410, 418, 500, 503, 599, 999}) {
        server_.on("/", answering(status, "body of " + std::to_string(status)));
        const URLResult result = get(server_.url("/"));
        ASSERT_TRUE(result.response) << status;
        EXPECT_EQ(result.response->statusCode, status);
        EXPECT_EQ(result.body, "body of " + std::to_string(status));
    }
}

TEST_F(CurlURLSessionTest, AnAnswerWithoutContentHasAnEmptyBody) {
    for (const int status : {204, 304}) {
        server_.on("/", [status](const LoopbackRequest&, LoopbackConnection& connection) {
            connection.send("HTTP/1.1 " + std::to_string(status) + " Nothing\r\n\r\n");
        });
        const URLResult result = get(server_.url("/"));
        ASSERT_TRUE(result.response) << status;
        EXPECT_EQ(result.response->statusCode, status);
        EXPECT_EQ(result.body, "");
    }
    server_.on("/", answering(200, ""));
    EXPECT_EQ(get(server_.url("/")).body, "");
}

TEST_F(CurlURLSessionTest, RequestsTheAddressUnchanged) {
    server_.onAnythingElse(answering(200, "x"));
    get(server_.url("/a/../b/./c%3Fx=%7e?q=1&R=/../#part"));
    get(server_.url("?only=query"));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/a/../b/./c%3Fx=%7e?q=1&R=/../");
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server_.port()));
    EXPECT_EQ(requests[1].target, "/?only=query");
}

TEST_F(CurlURLSessionTest, SchemeAndHostMayBeInAnyLetterCase) {
    server_.on("/", answering(200, "x"));
    const std::string authority = "LocalHost:" + std::to_string(server_.port());
    EXPECT_EQ(get("HTTP://" + authority + "/").body, "x");
    ASSERT_EQ(server_.requests().size(), 1U);
    EXPECT_EQ(server_.requests()[0].header("Host"), authority);
}

TEST_F(CurlURLSessionTest, SendsItsOwnHeaderFieldsByDefault) {
    get(server_.url("/"));
    ASSERT_EQ(server_.requests().size(), 1U);
    const std::string host = "127.0.0.1:" + std::to_string(server_.port());
    EXPECT_THAT(
        server_.requests()[0].headers,
        ElementsAre(Pair("Host", host), Pair("User-Agent", "Glintmark/1.2.3"),
                    Pair("Accept", "*/*"), Pair("Accept-Encoding", "deflate, gzip, br, zstd")));
}

TEST_F(CurlURLSessionTest, SendsTheRequestsHeaderFieldsInsteadOfItsOwn) {
    URLRequest asked = request(server_.url("/"));
    asked.setValue("Browser/17.0 (like, any; other)", "User-Agent");
    asked.setValue("", "X-Empty");
    asked.setValue("image/png", "accept");
    start(asked)->wait();
    ASSERT_EQ(server_.requests().size(), 1U);
    EXPECT_THAT(server_.requests()[0].headers,
                ElementsAre(Pair("Host", "127.0.0.1:" + std::to_string(server_.port())),
                            Pair("Accept-Encoding", "deflate, gzip, br, zstd"),
                            Pair("User-Agent", "Browser/17.0 (like, any; other)"),
                            Pair("X-Empty", ""), Pair("accept", "image/png")));
}

TEST_F(CurlURLSessionTest, SendsTheCredentialsOfTheAddress) {
    get("http://kim:se%63ret@127.0.0.1:" + std::to_string(server_.port()) + "/");
    ASSERT_EQ(server_.requests().size(), 1U);
    EXPECT_EQ(server_.requests()[0].header("Authorization"), "Basic a2ltOnNlY3JldA==");
    EXPECT_EQ(server_.requests()[0].target, "/");
}

TEST_F(CurlURLSessionTest, DecompressesABody) {
    for (const auto& [name, bytes] : packings) {
        server_.on("/", answering(200, bytes, {{"Content-Encoding", name}}));
        const URLResult result = get(server_.url("/"));
        EXPECT_EQ(result.body, packedText) << name << ": " << result.error.value_or("");
    }
}

TEST_F(CurlURLSessionTest, ABodyOfAnUnknownOrWrongCodingArrivesAsItCame) {
    const std::string page = "<html><link rel=\"icon\" href=\"/i.png\">" + std::string(5000, ' ');
    for (const char* coding :
         {"UTF-8", "binary", "unheard-of", "none", "gzip", "x-gzip", "deflate", "br", "zstd",
          "gzip, br", "br,UTF-8", "identity", "", "GZip", "gzip, gzip, gzip, gzip, gzip"}) {
        for (const std::string& body : {page, std::string("x"), std::string()}) {
            server_.on("/", answering(200, body, {{"Content-Encoding", coding}}));
            const URLResult result = get(server_.url("/"));
            EXPECT_EQ(result.body, body) << coding << ": " << result.error.value_or("");
        }
    }
}

TEST_F(CurlURLSessionTest, ACodedBodyThatBreaksLateArrivesAsItCame) {
    for (const auto& [name, bytes] : packings) {
        std::string broken = bytes;
        if (std::string(name) == "gzip" || std::string(name) == "deflate") {
            broken[broken.size() - 2] ^= 1;  // the checksum
            server_.on("/", answering(200, broken, {{"Content-Encoding", name}}));
            EXPECT_EQ(get(server_.url("/")).body, broken) << name;
        }
    }
}

TEST_F(CurlURLSessionTest, DecodesABodyThatArrivesByteByByte) {
    for (const auto& [name, bytes] : packings) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: " + std::string(name) +
                                 "\r\nTransfer-Encoding: chunked\r\n\r\n";
        server_.on("/",
                   [head, body = bytes](const LoopbackRequest&, LoopbackConnection& connection) {
                       connection.send(head);
                       for (const char byte : body) {
                           connection.sendChunk({&byte, 1});
                       }
                       connection.sendChunk("");
                   });
        EXPECT_EQ(get(server_.url("/")).body, packedText) << name;
    }
}

TEST_F(CurlURLSessionTest, DecodesSeveralCodingsAndOtherSpellings) {
    const std::string raw = packings[1].bytes.substr(2, packings[1].bytes.size() - 6);
    server_.on("/raw", answering(200, raw, {{"Content-Encoding", "deflate"}}));
    EXPECT_EQ(get(server_.url("/raw")).body, packedText);
    server_.on("/case",
               answering(200, packings[0].bytes, {{"Content-Encoding", " GZIP , identity"}}));
    EXPECT_EQ(get(server_.url("/case")).body, packedText);
    std::array<Bytef, 100> twice{};
    uLongf length = twice.size();
    ::compress(twice.data(), &length, reinterpret_cast<const Bytef*>(packings[0].bytes.data()),
               packings[0].bytes.size());
    server_.on("/twice", answering(200, std::string(reinterpret_cast<char*>(twice.data()), length),
                                   {{"Content-Encoding", "gzip, deflate"}}));
    EXPECT_EQ(get(server_.url("/twice")).body, packedText);
    server_.on("/two", answering(200, packings[0].bytes + "trailing",
                                 {{"Content-Encoding", "identity"}, {"Content-Encoding", "gzip"}}));
    EXPECT_EQ(get(server_.url("/two")).body, packedText);
}

TEST_F(CurlURLSessionTest, ReadsChunkedBodiesAndBodiesThatEndWithTheConnection) {
    server_.on("/chunked", [](const LoopbackRequest&, LoopbackConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        connection.sendChunk("one ");
        connection.sendChunk("two");
        connection.send("0\r\nX-Trailer: 1\r\n\r\n");
    });
    server_.on("/until-end", [](const LoopbackRequest&, LoopbackConnection& connection) {
        connection.send("HTTP/1.0 200 OK\r\n\r\nall there is");
        connection.close();
    });
    EXPECT_EQ(get(server_.url("/chunked")).body, "one two");
    EXPECT_EQ(get(server_.url("/until-end")).body, "all there is");
}

TEST_F(CurlURLSessionTest, SkipsInterimAnswers) {
    server_.on("/", [](const LoopbackRequest&, LoopbackConnection& connection) {
        connection.send("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n");
        connection.answer(200, "real");
    });
    const URLResult result = get(server_.url("/"));
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->statusCode, 200);
    EXPECT_EQ(result.body, "real");
}

struct Broken {
    const char* what;
    std::string bytes;
    bool hasResponse;
};

TEST_F(CurlURLSessionTest, ABrokenTransferHasAnErrorAndNoBody) {
    const std::vector<Broken> cases = {
        {"nothing", "", false},
        {"half a status line", "HTTP/1.1 20", false},
        {"half a head", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", false},
        {"an interim answer only", "HTTP/1.1 100 Continue\r\n\r\n", false},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true},
        {"no body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true},
        {"unfinished chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
         true},
        {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n", true},
        {"an HTTP/0.9 answer", "<html>no head</html>", false},
        {"another protocol", "SSH-2.0-server\r\n", false},
    };
    for (const Broken& broken : cases) {
        server_.on("/",
                   [bytes = broken.bytes](const LoopbackRequest&, LoopbackConnection& connection) {
                       connection.send(bytes);
                       connection.close();
                   });
        const URLResult result = get(server_.url("/"));
        EXPECT_EQ(result.body, std::nullopt) << broken.what;
        EXPECT_NE(result.error, std::nullopt) << broken.what;
        EXPECT_EQ(result.response.has_value(), broken.hasResponse) << broken.what;
    }
}

TEST_F(CurlURLSessionTest, AResetConnectionIsAnErrorWithoutBody) {
    server_.on("/", [](const LoopbackRequest&, LoopbackConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort");
        connection.reset();
    });
    const URLResult result = get(server_.url("/"));
    EXPECT_EQ(result.body, std::nullopt);
    EXPECT_NE(result.error, std::nullopt);
}

TEST_F(CurlURLSessionTest, ARefusedConnectionIsAnErrorWithoutResponse) {
    std::string url;
    {
        const LoopbackServer gone;
        url = gone.url("/");
    }
    const URLResult result = get(url);
    EXPECT_EQ(result.body, std::nullopt);
    EXPECT_FALSE(result.response);
    EXPECT_NE(result.error, std::nullopt);
}

TEST_F(CurlURLSessionTest, RequestsOnlyHTTPAddressesWithAHost) {
    server_.onAnythingElse(answering(200, "x"));
    const std::string authority = "127.0.0.1:" + std::to_string(server_.port());
    for (const std::string& url :
         {"ftp://" + authority + "/", "file:///etc/hostname"s, "data:text/plain,x"s,
          "gopher://" + authority + "/", "http:///path"s, "http:/" + authority, "http:x"s,
          "//" + authority + "/", "/path"s, "ws://" + authority + "/", "httpx://" + authority}) {
        const URLResult result = get(url);
        EXPECT_EQ(result.body, std::nullopt) << url;
        EXPECT_FALSE(result.response) << url;
        EXPECT_NE(result.error, std::nullopt) << url;
    }
    EXPECT_EQ(server_.acceptedConnections(), 0);
}

TEST_F(CurlURLSessionTest, AnAddressThatLibcurlRefusesIsAnError) {
    for (const char* url : {"http://127.0.0.1:99999/", "http://[::1%25]:x/", "http://a%00b/"}) {
        if (const auto parsed = URL::parse(url)) {
            EXPECT_NE(start(URLRequest(*parsed))->wait().error, std::nullopt) << url;
        }
    }
    EXPECT_NE(get("http://127.0.0.1:99999/").error, std::nullopt);
}

TEST_F(CurlURLSessionTest, ReusesAConnection) {
    server_.on("/", answering(200, "x"));
    get(server_.url("/"));
    get(server_.url("/"));
    EXPECT_EQ(server_.acceptedConnections(), 1);
}

TEST_F(CurlURLSessionTest, ReplacesAConnectionThatTheServerClosed) {
    server_.on("/", [](const LoopbackRequest&, LoopbackConnection& connection) {
        connection.answer(200, "x");  // announces an open connection
        connection.close();
    });
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(get(server_.url("/")).body, "x");
    }
}

/// Sends requests of one link.
class OneLink {
public:
    explicit OneLink(CurlURLSession& session) : group_(session.makeTaskGroup("h")) {}
    URLRequest operator()(URLRequest request) const {
        request.group = group_;
        return request;
    }

private:
    std::shared_ptr<URLTaskGroup> group_;
};

TEST_F(CurlURLSessionTest, KeepsCookiesForTheirHost) {
    const OneLink link(session());
    server_.on("/set", answering(200, "x", {{"Set-Cookie", "taste=sweet; Path=/"}}));
    other_.on("/", answering(200, "x"));
    start(link(request(server_.url("/set"))))->wait();
    start(link(request(server_.url("/"))))->wait();
    start(link(request(other_.url("/"))))->wait();
    EXPECT_EQ(server_.requests().at(0).header("Cookie"), std::nullopt);
    EXPECT_EQ(server_.requests().at(1).header("Cookie"), "taste=sweet");
    EXPECT_EQ(other_.requests().at(0).header("Cookie"), std::nullopt);
}

TEST_F(CurlURLSessionTest, NoOtherLinkSendsTheCookies) {
    server_.on("/set", answering(200, "x", {{"Set-Cookie", "taste=sweet; Path=/"}}));
    const OneLink link(session());
    const OneLink another(session());
    start(link(request(server_.url("/set"))))->wait();
    start(another(request(server_.url("/"))))->wait();
    start(request(server_.url("/")))->wait();
    start(link(request(server_.url("/"))))->wait();
    EXPECT_EQ(server_.requests().at(1).header("Cookie"), std::nullopt);
    EXPECT_EQ(server_.requests().at(2).header("Cookie"), std::nullopt);
    EXPECT_EQ(server_.requests().at(3).header("Cookie"), "taste=sweet");
}

TEST_F(CurlURLSessionTest, ForgetsCookiesWhenTooManyCome) {
    const OneLink link(session());
    server_.on("/set", answering(200, "x", {{"Set-Cookie", "taste=sweet; Path=/"}}));
    start(link(request(server_.url("/set"))))->wait();
    std::vector<std::pair<std::string, std::string>> many;
    many.reserve(40);
    for (int i = 0; i < 40; ++i) {
        many.emplace_back("Set-Cookie", "c" + std::to_string(i) + "=" + std::string(4000, 'x'));
    }
    server_.on("/many", answering(200, "x", many));
    other_.on("/many", answering(200, "x", many));
    for (int i = 0; i < 7; ++i) {  // 160 kB each
        start(link(request(other_.url("/many"))))->wait();
    }
    start(link(request(server_.url("/"))))->wait();
    EXPECT_EQ(server_.requests().back().header("Cookie"), std::nullopt);
}

}  // namespace

}  // namespace glintmark::platform
