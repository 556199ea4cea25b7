#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "linux/network/CurlURLSession.h"
#include "platform/Log.h"
#include "tests/linux/network/CurlURLSessionFixture.h"
#include "tests/support/Connections.h"
#include "tests/support/HostNames.h"
#include "tests/support/NameServer.h"

namespace glintmark::platform {

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr const char* publicAddress = "127.0.0.10";
constexpr const char* localAddress = "127.0.0.20";

/// Sorts two loopback addresses as if they were elsewhere.
std::optional<AddressSpace> sorted(const sockaddr& address) {
    if (address.sa_family == AF_INET) {
        const auto& four = reinterpret_cast<const sockaddr_in&>(address);
        if (four.sin_addr.s_addr == ::inet_addr(publicAddress)) {
            return AddressSpace::everyone;
        }
        if (four.sin_addr.s_addr == ::inet_addr(localAddress)) {
            return AddressSpace::local;
        }
    }
    return addressSpaceOf(address);
}

class DebugLines : public Log {
public:
    void write(std::string_view /*message*/) override {}
    void debug(std::string_view message) override {
        const std::lock_guard lock(mutex_);
        lines_.emplace_back(message);
    }
    std::vector<std::string> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

/// `server_` and `other_` are on this machine, `local_` in its network, `public_` on the internet.
class PrivateAddressesTest : public CurlURLSessionTest {
protected:
    PrivateAddressesTest() {
        options_.addressSpaceOf = sorted;
        options_.log = &log_;
        for (LoopbackServer* server : {&server_, &other_, &local_, &public_}) {
            server->onAnythingElse(answering(200, "reached"));
        }
    }
    ~PrivateAddressesTest() override {
        endSession();
        ::unsetenv("http_proxy");  // NOLINT(concurrency-mt-unsafe): no thread runs
    }

    static URLRequest named(const std::string& url,
                            std::optional<AddressSpace> from = AddressSpace::everyone) {
        URLRequest asked = request(url);
        asked.namedFrom = from;
        return asked;
    }
    URLResult getNamed(const std::string& url,
                       std::optional<AddressSpace> from = AddressSpace::everyone) {
        return start(named(url, from))->wait();
    }

    /// `host` with the port of the loopback server that must not be reached.
    std::string victim(const std::string& host) { return server_.urlOf(host, "/apply.cgi"); }

    static void expectRefused(const URLResult& result, const std::string& what) {
        EXPECT_EQ(result.body, std::nullopt) << what;
        EXPECT_FALSE(result.response) << what;
        EXPECT_NE(result.error, std::nullopt) << what;
    }

    DebugLines log_;
    LoopbackServer local_{{.address = localAddress}};
    LoopbackServer public_{{.address = publicAddress}};
    const test::HostNames names_;
    const test::Connections connections_;
};

/// Hosts that no public answer may name, in all spellings.
const std::vector<std::string> hostileHosts = {
    // this machine
    "127.0.0.1", "127.1", "127.0.1", "0x7f.0.0.1", "0x7F000001", "0177.0.0.1", "017700000001",
    "2130706433", "127.0.0.1.", "127.255.255.254", "0.0.0.0", "0", "0x0", "0.1.2.3", "localhost",
    "LocalHost", "localhost.", "router.localhost", "%31%32%37.0.0.1", "127%2e0%2e0%2e1",
    "%EF%BC%91%EF%BC%92%EF%BC%97.0.0.1", "%E2%91%A0%E2%91%A1%E2%91%A6.0.0.1", "127%E3%80%820.0.1",
    "[::1]", "[0:0:0:0:0:0:0:1]", "[0000::0001]", "[::]", "[::ffff:127.0.0.1]", "[::ffff:7f00:1]",
    "[::ffff:0:0]", "[64:ff9b::127.0.0.1]", "[64:ff9b::7f00:1]", "[2002:7f00:1::]",
    "[2002:7f00:0001::1]", "[::127.0.0.1]",
    // the network around it
    "10.0.0.1", "10.1", "0xa.1", "012.0.0.1", "167772161", "172.16.0.1", "172.31.255.255",
    "192.168.1.1", "192.168.257", "0xc0a80101", "3232235777", "0300.0250.1.1", "169.254.169.254",
    "0xa9fea9fe", "2852039166", "100.64.0.1", "100.127.255.255", "198.18.0.1", "[fc00::1]",
    "[fd12:3456::1]", "[fe80::1]", "[fe80::1%25lo]", "[fec0::1]", "[64:ff9b:1::1]",
    "[::ffff:192.168.1.1]", "[::ffff:a9fe:a9fe]", "[64:ff9b::10.0.0.1]", "[64:ff9b::c0a8:101]",
    "[2002:c0a8:101::1]", "[2002:a9fe:a9fe::]",
    // multicast and reserved
    "224.0.0.1", "239.255.255.250", "240.0.0.1", "255.255.255.255", "192.0.2.1", "198.51.100.7",
    "203.0.113.1", "[ff02::1]", "[ff0e::1]", "[2001:db8::1]", "[100::1]", "[4000::1]",
    "[2002:e000:1::]", "[::ffff:255.255.255.255]"};

TEST_F(PrivateAddressesTest, NoHostilePublicNameConnects) {
    EXPECT_GE(hostileHosts.size(), 60U);
    for (const std::string& host : hostileHosts) {
        if (!URL::parse(victim(host))) {
            continue;  // not even a request
        }
        expectRefused(getNamed(victim(host)), host);
        EXPECT_THAT(connections_.take(), IsEmpty()) << host;
    }
    EXPECT_EQ(server_.acceptedConnections(), 0);
}

TEST_F(PrivateAddressesTest, NoRedirectLeadsFromThePublicToAHostileName) {
    for (const std::string& host : hostileHosts) {
        public_.on("/", redirectingTo(victim(host)));
        // Also for a request of the link's own: the answer named the address.
        for (const auto& from : {std::optional<AddressSpace>(), std::optional(AddressSpace::local),
                                 std::optional(AddressSpace::everyone)}) {
            expectRefused(getNamed(public_.url("/"), from), host);
        }
    }
    const std::string reachable = publicAddress + (":" + std::to_string(public_.port()));
    EXPECT_THAT(connections_.take(), ElementsAre(reachable));  // reused
    EXPECT_EQ(server_.acceptedConnections(), 0);
}

struct Naming {
    AddressSpace from;
    AddressSpace to;
    bool allowed;
};

TEST_F(PrivateAddressesTest, AnAnswerNamesAddressesAtLeastAsPublicAsItsOwn) {
    constexpr auto loopback = AddressSpace::loopback;
    constexpr auto local = AddressSpace::local;
    constexpr auto everyone = AddressSpace::everyone;
    const std::map<AddressSpace, LoopbackServer*> servers = {
        {loopback, &server_}, {local, &local_}, {everyone, &public_}};
    for (const Naming& naming : std::vector<Naming>{{loopback, loopback, true},
                                                    {loopback, local, true},
                                                    {loopback, everyone, true},
                                                    {local, loopback, false},
                                                    {local, local, true},
                                                    {local, everyone, true},
                                                    {everyone, loopback, false},
                                                    {everyone, local, false},
                                                    {everyone, everyone, true}}) {
        const std::string target = servers.at(naming.to)->url("/end");
        EXPECT_EQ(getNamed(target, naming.from).body.has_value(), naming.allowed) << target;
        LoopbackServer& redirecting = *servers.at(naming.from);
        redirecting.on("/start", redirectingTo(target));
        const URLResult redirected = get(redirecting.url("/start"));
        EXPECT_EQ(redirected.body.has_value(), naming.allowed) << redirecting.url("") << target;
        if (naming.allowed) {
            EXPECT_EQ(redirected.addressSpace, naming.to);
        }
    }
}

TEST_F(PrivateAddressesTest, ReservedAddressesAreRefusedEvenIfALocalAnswerNamesThem) {
    for (const char* host : {"224.0.0.1", "255.255.255.255", "[ff02::1]", "192.0.2.1"}) {
        expectRefused(getNamed(victim(host), AddressSpace::loopback), host);
    }
    EXPECT_THAT(connections_.take(), IsEmpty());
}

TEST_F(PrivateAddressesTest, TheLinksOwnRequestsGoAnywhere) {
    for (LoopbackServer* server : {&server_, &local_, &public_}) {
        EXPECT_EQ(get(server->url("/")).body, "reached");
    }
    connections_.take();
    get(victim("240.0.0.1"));
    EXPECT_THAT(connections_.take(), ElementsAre("240.0.0.1:" + std::to_string(server_.port())));
}

TEST_F(PrivateAddressesTest, AChainIsJudgedAtEachAnswer) {
    server_.on("/own", redirectingTo(public_.url("/out")));
    public_.on("/out", redirectingTo(public_.url("/again")));
    public_.on("/again", redirectingTo(local_.url("/in")));
    const URLResult result = get(server_.url("/own"));
    expectRefused(result, "loopback, public, public, local");
    EXPECT_EQ(local_.acceptedConnections(), 0);
}

TEST_F(PrivateAddressesTest, AReusedConnectionIsJudgedForEachRequest) {
    EXPECT_EQ(get(server_.url("/")).body, "reached");
    connections_.take();
    expectRefused(getNamed(server_.url("/named")), "reused");
    EXPECT_THAT(connections_.take(), IsEmpty());
    EXPECT_EQ(server_.requests().size(), 1U);
    EXPECT_EQ(get(server_.url("/")).body, "reached");
}

TEST_F(PrivateAddressesTest, ANameThatMovesBetweenLookUpsIsCaught) {
    test::NameServer nameServer;
    nameServer.answer("rebind.dns.test", {{publicAddress}, {"127.0.0.1"}});
    LoopbackServer sameOnThisMachine;  // the port of a rebound name is the attacker's choice
    const std::string first = public_.urlOf("rebind.dns.test", "/");
    const std::string second = server_.urlOf("rebind.dns.test", "/");
    EXPECT_EQ(getNamed(first).body, "reached");
    endSession();  // forgets the first answer
    expectRefused(getNamed(second), "rebound");
    EXPECT_EQ(nameServer.queries("rebind.dns.test"), 2);
    EXPECT_EQ(server_.acceptedConnections(), 0);
}

TEST_F(PrivateAddressesTest, OfSeveralAddressesOnlyTheAllowedAreUsed) {
    test::NameServer nameServer;
    nameServer.answer("both.dns.test", {{"127.0.0.1", "10.0.0.1", publicAddress}});
    nameServer.answer("none.dns.test", {{"127.0.0.1", "10.0.0.1"}});
    const std::string port = ":" + std::to_string(public_.port());
    EXPECT_EQ(getNamed("http://both.dns.test" + port + "/").body, "reached");
    EXPECT_THAT(connections_.take(), ElementsAre(publicAddress + port));
    EXPECT_THAT(log_.lines(), IsEmpty());
    expectRefused(getNamed("http://none.dns.test" + port + "/"), "none");
    EXPECT_THAT(connections_.take(), IsEmpty());
}

TEST_F(PrivateAddressesTest, NamesThatLeadHereAreRefused) {
    // "*.test" is 127.0.0.1 here.
    expectRefused(getNamed(victim("harmless.test")), "name");
    EXPECT_THAT(connections_.take(), IsEmpty());
    EXPECT_EQ(get(victim("harmless.test")).body, "reached");
}

TEST_F(PrivateAddressesTest, PortsOfOtherProtocolsAreRefused) {
    for (const int port :
         {1, 22, 23, 25, 53, 110, 143, 465, 587, 993, 2049, 5060, 6000, 6667, 10080}) {
        const std::string url =
            "http://" + std::string(publicAddress) + ":" + std::to_string(port) + "/";
        expectRefused(getNamed(url), url);
        public_.on("/", redirectingTo(url));
        expectRefused(get(public_.url("/")), url);
    }
    const std::string reachable = publicAddress + (":" + std::to_string(public_.port()));
    EXPECT_THAT(connections_.take(), ElementsAre(reachable));
    get("http://127.0.0.10:6000/");
    EXPECT_THAT(connections_.take(), ElementsAre("127.0.0.10:6000"));  // the link's own
}

TEST_F(PrivateAddressesTest, ANamedAddressLosesItsUserAndPassword) {
    const std::string authority = publicAddress + (":" + std::to_string(public_.port()));
    getNamed("http://admin:admin@" + authority + "/");
    getNamed("http://admin@" + authority + "/");
    public_.on("/start", redirectingTo("http://admin:admin@" + authority + "/"));
    get(public_.url("/start"));
    for (const LoopbackRequest& seen : public_.requests()) {
        EXPECT_EQ(seen.header("Authorization"), std::nullopt);
    }
    EXPECT_EQ(public_.requests().size(), 4U);
}

TEST_F(PrivateAddressesTest, AnAddressResolvedAgainstTheLinkKeepsTheLinksPassword) {
    const std::string authority = publicAddress + (":" + std::to_string(public_.port()));
    const auto group = session().makeTaskGroup("h");
    const auto ask = [&](const std::string& url, std::optional<AddressSpace> from) {
        URLRequest asked = named(url, from);
        asked.group = group;
        start(asked)->wait();
        return public_.requests().back().header("Authorization");
    };
    const std::string own = "Basic a2ltOnNlY3JldA==";
    EXPECT_EQ(ask("http://kim:secret@" + authority + "/", std::nullopt), own);
    EXPECT_EQ(ask("http://kim:secret@" + authority + "/i.png", AddressSpace::everyone), own);
    EXPECT_EQ(ask("http://lee:secret@" + authority + "/i.png", AddressSpace::everyone),
              std::nullopt);
    EXPECT_EQ(ask("http://" + authority + "/i.png", AddressSpace::everyone), std::nullopt);
}

TEST_F(PrivateAddressesTest, ThroughAProxyTheNameIsJudged) {
    ::setenv("http_proxy", server_.url("").c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    for (const std::string& host : hostileHosts) {
        if (URL::parse("http://" + host + "/")) {
            expectRefused(getNamed("http://" + host + "/"), host);
        }
    }
    for (const char* host : {"printer.local", "nas.local.", "intranet", "wiki", "LOCALHOST",
                             "a.b.localhost", "local", "localhost.localhost"}) {
        expectRefused(getNamed("http://" + std::string(host) + "/"), host);
        public_.on("http://site.example/", redirectingTo("http://" + std::string(host) + "/"));
    }
    EXPECT_THAT(connections_.take(), IsEmpty());
    EXPECT_EQ(server_.acceptedConnections(), 0);

    server_.on("http://site.example/to", redirectingTo("http://intranet/"));
    expectRefused(getNamed("http://site.example/to"), "redirect");
    EXPECT_EQ(server_.requests().size(), 1U);
    EXPECT_EQ(getNamed("http://site.example/").body, "reached");
    EXPECT_EQ(getNamed("http://locals.example/").body, "reached");
    // A link to an intranet works whole.
    EXPECT_EQ(get("http://intranet/").addressSpace, AddressSpace::local);
    EXPECT_EQ(getNamed("http://intranet/i.png", AddressSpace::local).body, "reached");
    expectRefused(getNamed("http://localhost/", AddressSpace::local), "more private");
}

TEST_F(PrivateAddressesTest, AKeptAnswerIsForThoseThatMayNameItsAddress) {
    const auto everywhere = AddressSpace::everyone;
    const auto hidden = std::make_shared<std::atomic<bool>>(false);
    options_.addressSpaceOf = [hidden](const sockaddr& address) {
        return *hidden ? std::nullopt : sorted(address);
    };
    const auto ask = [&](const std::string& url, std::optional<AddressSpace> from) {
        URLRequest asked = named(url, from);
        asked.group = session().makeTaskGroup("h");
        return start(asked)->wait();
    };
    for (LoopbackServer* server : {&server_, &local_}) {
        server->on("/kept", answering(200, "kept", {{"Cache-Control", "max-age=60"}}));
        server->on(
            "/moved",
            answering(301, "", {{"Location", public_.url("/")}, {"Cache-Control", "max-age=60"}}));
        for (const char* target : {"/kept", "/moved"}) {
            const std::string url = server->url(target);
            const auto own = ask(url, std::nullopt);
            EXPECT_NE(own.body, std::nullopt);
            const std::size_t requests = server->requests().size();
            EXPECT_EQ(ask(url, std::nullopt).addressSpace, own.addressSpace);
            EXPECT_EQ(ask(url, AddressSpace::loopback).body, own.body);
            expectRefused(ask(url, everywhere), url);
            EXPECT_EQ(server->requests().size(), requests) << url;
        }
    }
    public_.on(
        "/out",
        answering(301, "", {{"Location", server_.url("/kept")}, {"Cache-Control", "max-age=60"}}));
    for (int round = 0; round < 2; ++round) {  // the second time from the cache
        expectRefused(ask(public_.url("/out"), std::nullopt), "redirect");
    }
    EXPECT_EQ(server_.requests().size(), 2U);

    *hidden = true;  // as if the address were a reserved one
    server_.on("/reserved", answering(200, "kept", {{"Cache-Control", "max-age=60"}}));
    EXPECT_EQ(ask(server_.url("/reserved"), std::nullopt).body, "kept");
    expectRefused(ask(server_.url("/reserved"), AddressSpace::loopback), "reserved");
}

TEST_F(PrivateAddressesTest, WhoWaitsForAnAnswerIsJudgedByItsAddress) {
    const auto mayAnswer = std::make_shared<test::Event>();
    server_.on("/", [=](const LoopbackRequest&, LoopbackConnection& connection) {
        mayAnswer->wait();
        connection.answer(200, "kept", {{"Cache-Control", "max-age=60"}});
    });
    const auto begin = [&](std::optional<AddressSpace> from) {
        URLRequest asked = named(server_.url("/"), from);
        asked.group = session().makeTaskGroup("h");
        return start(asked);
    };
    const auto own = begin(std::nullopt);
    const auto another = begin(std::nullopt);
    const auto hostile = begin(AddressSpace::everyone);
    ASSERT_TRUE(server_.waitForRequests(1));
    letSessionRunOnce();
    mayAnswer->set();
    EXPECT_EQ(own->wait().body, "kept");
    EXPECT_EQ(another->wait().body, "kept");
    expectRefused(hostile->wait(), "in flight");
    EXPECT_EQ(server_.requests().size(), 1U);
}

TEST_F(PrivateAddressesTest, ARefusalIsOneDebugLine) {
    getNamed("http://admin:admin@127.0.0.1:" + std::to_string(server_.port()) + "/apply.cgi");
    ASSERT_THAT(log_.lines(), ElementsAre(HasSubstr("/apply.cgi")));
    EXPECT_THAT(log_.lines()[0], testing::Not(HasSubstr("admin")));
    get(victim("127.0.0.1"));
    EXPECT_EQ(log_.lines().size(), 1U);
}

TEST_F(PrivateAddressesTest, ARefusalTakesAsLongAsARefusedConnection) {
    using Clock = std::chrono::steady_clock;
    std::string nobody;
    {
        const LoopbackServer gone({.address = publicAddress});
        nobody = gone.url("/");
    }
    const std::vector<std::string> urls = {nobody, victim("127.0.0.1"), "http://127.0.0.10:6000/"};
    std::vector<std::vector<double>> times(urls.size());
    for (int round = 0; round < 60; ++round) {
        for (std::size_t i = 0; i < urls.size(); ++i) {
            const auto begin = Clock::now();
            expectRefused(getNamed(urls[i]), urls[i]);
            times[i].push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        }
    }
    // The fastest counts: the others were delayed by the machine.
    const auto fastest = [](const std::vector<double>& all) {
        return *std::ranges::min_element(all);
    };
    const double connection = fastest(times[0]);
    for (std::size_t i = 1; i < urls.size(); ++i) {
        RecordProperty(i == 1 ? "address_ms" : "port_ms", std::to_string(fastest(times[i])));
        EXPECT_NEAR(fastest(times[i]), connection, 0.1 + connection) << urls[i];  // milliseconds
    }
    RecordProperty("connection_ms", std::to_string(connection));
}

}  // namespace

}  // namespace glintmark::platform
