#include <gtest/gtest.h>

#include "linux/network/CurlRedirect.h"

namespace glintmark::platform {

namespace {

struct Case {
    const char* from;
    const char* location;
    const char* url;
    const char* host;
    bool sameOrigin;
};

TEST(CurlRedirectTest, ResolvesLocationsAsServersSendThem) {
    const std::vector<Case> cases = {
        {"http://h/a/b", "http://other/x", "http://other/x", "other", false},
        {"http://h/a/b", "https://h/a/b", "https://h/a/b", "h", false},
        {"http://h/a/b", "http://h:8080/", "http://h:8080/", "h", false},
        {"http://h/a/b", "http://H:80/c", "http://H:80/c", "h", true},
        {"http://h/a/b", "//cdn.h/i.png", "http://cdn.h/i.png", "cdn.h", false},
        {"http://h/a/b", "/c?d=e", "http://h/c?d=e", "h", true},
        {"http://h/a/b", "c", "http://h/a/c", "h", true},
        {"http://h/a/b", "../c/./d", "http://h/c/d", "h", true},
        {"http://h/a/b?q", "?r=1", "http://h/a/b?r=1", "h", true},
        {"http://h:8080/a/b", "c", "http://h:8080/a/c", "h", true},
        {"http://h/a/../b", "//CDN.h", "http://CDN.h/", "cdn.h", false},
        {"http://h/a/b", "/with blank", "http://h/with%20blank", "h", true},
        {"http://h/a/b", "c?d#e f", "http://h/a/c?d", "h", true},
        {"http://h/", "/caf\xc3\xa9", "http://h/caf%c3%a9", "h", true},
        {"http://[::1]:8080/", "/x", "http://[::1]:8080/x", "[::1]", true},
    };
    for (const Case& expected : cases) {
        const auto target = redirectTarget(expected.from, expected.location);
        ASSERT_TRUE(target) << expected.location;
        EXPECT_EQ(target->url, expected.url) << expected.location;
        EXPECT_EQ(target->host, expected.host) << expected.location;
        EXPECT_EQ(target->sameOrigin, expected.sameOrigin) << expected.location;
    }
}

TEST(CurlRedirectTest, CredentialsStayWithinTheirOrigin) {
    const std::string from = "http://kim:secret@h/a";
    EXPECT_EQ(redirectTarget(from, "/b")->url, "http://kim:secret@h/b");
    EXPECT_EQ(redirectTarget(from, "http://h/b")->url, "http://kim:secret@h/b");
    EXPECT_EQ(redirectTarget(from, "http://lee@h/b")->url, "http://kim:secret@h/b");
    EXPECT_EQ(redirectTarget(from, "http://lee:word@other/b")->url, "http://other/b");
    EXPECT_EQ(redirectTarget(from, "http://other/b")->url, "http://other/b");
    EXPECT_EQ(redirectTarget(from, "https://h/b")->url, "https://h/b");
    EXPECT_EQ(redirectTarget(from, "//other/b")->url, "http://other/b");
}

TEST(CurlRedirectTest, RefusesOtherSchemesAndBrokenAddresses) {
    for (const char* location : {"ftp://h/", "file:///etc/hostname", "data:text/plain,x",
                                 "javascript:alert(1)", "gopher://h/", "mailto:kim@h",
                                 "http://h:99999/", "https://", "http://a b/", "http://a b@h b/"}) {
        EXPECT_FALSE(redirectTarget("http://h/", location)) << location;
    }
    EXPECT_FALSE(redirectTarget("not an address", "/a"));
}

TEST(CurlRedirectTest, NoAddressLeadsNowhere) {
    EXPECT_FALSE(redirectTarget("no address", "/b"));
    EXPECT_FALSE(addressParts("http://a b/"));
    EXPECT_FALSE(addressParts("http://a\xff.example/")) << "no international name";
    EXPECT_FALSE(proxyParts("http://a b/"));
}

TEST(CurlRedirectTest, ProxiesHaveTheDefaultPortsOfLibcurl) {
    EXPECT_EQ(proxyParts("proxy")->port, 1080);
    EXPECT_EQ(proxyParts("https://proxy")->port, 443);
    EXPECT_EQ(proxyParts("http://PROXY:3128")->port, 3128);
    EXPECT_EQ(proxyParts("http://PROXY:3128")->host, "proxy");
}

TEST(CurlRedirectTest, CredentialsAreTakenOutOfAnAddress) {
    const auto found = addressCredentials("http://kim:secret@h/a?b");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->origin, "http://h:80");
    EXPECT_EQ(found->userAndPassword, "kim:secret");
    EXPECT_EQ(found->withoutThem, "http://h/a?b");
    EXPECT_FALSE(addressCredentials("http://h/a@b"));
    EXPECT_FALSE(addressCredentials("http://a b@/"));
    EXPECT_FALSE(addressCredentials("http://h/"));
}

}  // namespace

}  // namespace glintmark::platform
