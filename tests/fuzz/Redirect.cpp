#include <string>

#include "linux/network/CurlRedirect.h"
#include "tests/fuzz/FuzzTarget.h"

using namespace glintmark;

/// Rule: a redirect leads to an http or https address or nowhere, and takes no password to another
/// site.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string location(fuzz::text(data, size));
    const auto target = platform::redirectTarget("http://kim:secret@h.example:81/a/b?c", location);
    if (!target) {
        return 0;
    }
    fuzz::require(target->url.starts_with("http://") || target->url.starts_with("https://"));
    fuzz::require(!target->host.empty());
    if (!target->sameOrigin && location.find("secret") == std::string::npos) {
        fuzz::require(target->url.find("secret") == std::string::npos);
    }
    const auto again = platform::redirectTarget(target->url, target->url);
    fuzz::require(again && again->sameOrigin && again->host == target->host);
    return 0;
}
