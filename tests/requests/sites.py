"""The requests of a fetch, rule by rule: one site, one link and exactly the requests that follow.

Addresses are written as they are sent. Every address without an answer gets 404, so that all probes
run to their end. A path without an argument makes its usual requests:

- `page`: the link itself, then all `icons` together
- `touch`: both Apple touch icons of `root`; 1: only the first
- `manifest`: the three places below `root`, or as many as the number says, then `manifest_icon`
- `service`: the favicon service with `host`
- `favicon`: "/favicon.ico" of `root`
"""

import base64
import dataclasses
import functools
import gzip

from tests.harness.answers import link_tag, redirect
from tests.harness.answers import manifest as icons_json
from tests.harness.image_files import flat_png
from tests.harness.web_server import Answer
from tests.requests.recorder import NOT_FOUND

untyped = functools.partial(Answer, content_type=None)
GOOGLE = "https://www.google.com"
HOSTS = ["site.example", "cdn.example", "other.example", "icons.example", "www.google.com"]

TOUCH = ["/apple-touch-icon.png", "/apple-touch-icon-precomposed.png"]
MANIFESTS = ["/manifest.json", "/site.webmanifest", "/manifest.webmanifest"]


@dataclasses.dataclass
class Site:
    rule: str
    link: str
    paths: dict  # path -> steps -> addresses asked for together
    answers: dict  # address -> answer
    candidates: list  # "source WIDTHxHEIGHT" each, in any order
    winner: str | None
    last: str | None  # the path whose first answer waits until all others have ended
    environment: dict
    headers: dict  # address -> header fields beyond the usual ones
    has_host: bool  # of the link; without one nothing is reported


def site(
    rule,
    link="http://site.example/",
    *,
    root="http://site.example",
    host="site.example",
    answers=None,
    page=None,
    icons=(),
    touch=2,
    manifest=3,
    manifest_icon=None,
    service=None,
    favicon=None,
    candidates=(),
    winner=None,
    last=None,
    environment=None,
    headers=None,
    has_host=True,
):
    if page is None:
        page = [[link]] + ([list(icons)] if icons else [])
    if isinstance(touch, int):
        touch = [[root + path] for path in TOUCH[:touch]]
    if isinstance(manifest, int):
        manifest = [[root + path] for path in MANIFESTS[:manifest]]
    if manifest_icon:
        manifest = manifest + [[manifest_icon]]
    if service is None:
        service = [[f"{GOOGLE}/s2/favicons?domain={host}&sz=256"]]
    if favicon is None:
        favicon = [[root + "/favicon.ico"]]
    paths = {
        "page": page,
        "touch": touch,
        "manifest": manifest,
        "service": service,
        "favicon": favicon,
    }
    candidates = list(candidates)
    if winner is None and len(candidates) == 1:
        winner = candidates[0]
    return Site(
        rule,
        link,
        paths,
        answers or {},
        candidates,
        winner,
        last,
        environment or {},
        headers or {},
        has_host,
    )


# Answers


def png(width, height=None):
    """An opaque picture."""
    return flat_png(width, height or width, (0x20, 0x60, 0xA0))


def picture(width, height=None, status=200):
    return Answer(png(width, height), status, "image/png")


def html(*tags, status=200):
    page = "<!DOCTYPE html><title>A page</title>" + "\n".join(tags)
    return Answer(page.encode(), status)


def icon(href, sizes=None, rel="icon"):
    return link_tag(rel, href, sizes)


def touch_icon(href, sizes=None):
    return icon(href, sizes, "apple-touch-icon")


# Addresses of the plain site

SITE = "http://site.example"
CDN = "https://cdn.example"
TOUCH_1, TOUCH_2 = (SITE + path for path in TOUCH)
MANIFEST_1, MANIFEST_2, MANIFEST_3 = (SITE + path for path in MANIFESTS)
FAVICON = SITE + "/favicon.ico"
SERVICE = f"{GOOGLE}/s2/favicons?domain=site.example&sz=256"


def numbered(count, first=1):
    return [f"{SITE}/{number}.png" for number in range(first, first + count)]


def site_with_page(rule, tags, icons=(), **more):
    """The plain site with these tags in its page. Every icon exists and is 96 pixels wide."""
    answers = {SITE + "/": html(*tags)}
    answers.update({address: picture(96) for address in icons})
    candidates = more.pop("candidates", ["htmlIcon 96x96"] * len(icons))
    winner = more.pop("winner", candidates[0] if candidates else None)
    return site(rule, answers=answers, icons=icons, candidates=candidates, winner=winner, **more)


# Each site is laid out by hand: a table that a reader can scan.
# fmt: off

def links():
    """How the link determines the addresses of each path."""
    return [
        site("A site that offers nothing is asked in every place, each once"),
        site("A link in https is followed in https", "https://site.example/",
             root="https://site.example"),
        site("The page gets path and query; probes and service see neither",
             "https://site.example/a/b.html?q=1&r=2", root="https://site.example"),
        site("A fragment stays at home", "http://site.example/a?b#c",
             page=[["http://site.example/a?b"]]),
        site("A link without a path asks for the root", "http://site.example",
             page=[["http://site.example/"]]),
        site("Dot segments in the page's path are asked for as they stand",
             "http://site.example/a/../b/./c"),
        site("Escapes in the page's address are asked for as they stand",
             "http://site.example/%7Ekim/%C3%A9?q=%20+"),
        site("Square brackets in the page's address become escapes",
             "http://site.example/[a]?f[]=1", page=[["http://site.example/%5Ba%5D?f%5B%5D=1"]]),
        site("Ports are dropped on root paths", "http://site.example:8080/dir/page.html",
             answers={"http://site.example:8080/dir/page.html":
                      html(icon("/root.png"), icon("beside.png")),
                      SITE + "/root.png": picture(64),
                      "http://site.example:8080/dir/beside.png": picture(32)},
             icons=[SITE + "/root.png", "http://site.example:8080/dir/beside.png"],
             candidates=["htmlIcon 64x64", "htmlIcon 32x32"], winner="htmlIcon 64x64"),
        site("Ports are dropped on root paths in https too", "https://site.example:8443/",
             root="https://site.example"),
        site("User and password go to the page alone", "http://kim:secret@site.example/",
             page=[["http://site.example/"]],
             headers={SITE + "/": {"Authorization": "Basic " +
                                   base64.b64encode(b"kim:secret").decode()}}),
        site("A host in odd case is asked for as written", "http://SITE.Example/",
             root="http://SITE.Example", host="SITE.Example"),
        site("A scheme in odd case is the same scheme", "HTTP://site.example/",
             page=[["http://site.example/"]]),
        site("A link without a scheme is probed over https, and its page not asked for",
             "//site.example/page", root="https://site.example", page=[]),
        site("A page in another scheme is not asked for; the service is", "ftp://site.example/",
             page=[], touch=[], manifest=[], favicon=[]),
        site("A host that makes no address for the service asks the service for nothing",
             "http://a%20b.example/", page=[], touch=[], manifest=[], service=[], favicon=[]),
    ] + [
        site(f"A text without a host asks for nothing: {why}", link, page=[], touch=[], manifest=[],
             service=[], favicon=[], has_host=False)
        for why, link in [("a bare name", "site.example"), ("a path", "/page"),
                          ("mail", "mailto:a@b"),
                          ("a blank in it", "http://site.example/a b"),
                          ("a blank before it", " http://site.example/"),
                          ("not ASCII", "http://sité.example/"), ("nothing", "")]
    ]


def page_links():
    """Which of a page's icon links are followed, and to where."""
    base = SITE + "/dir/page.html"

    def resolved(rule, href, address):
        return site(f"{rule}: {href}", base,
                    answers={base: html(icon(href)), address: picture(96)},
                    icons=[address], candidates=["htmlIcon 96x96"])

    return [
        resolved("A relative address is resolved against the page", "i.png", SITE + "/dir/i.png"),
        resolved("Dot segments of an icon's address are resolved", "../x/./i.png",
                 SITE + "/x/i.png"),
        resolved("A query alone is resolved against the page", "?v=2", base + "?v=2"),
        resolved("Square brackets become escapes", "i[1].png", SITE + "/dir/i%5B1%5D.png"),
        resolved("An absolute address is taken as it is", "http://cdn.example:81/i.png?a#b",
                 "http://cdn.example:81/i.png?a"),
        resolved("Scheme-relative links are forced to https", "//cdn.example/i.png",
                 CDN + "/i.png"),
        resolved("Scheme-relative links keep port and query", "//cdn.example:81/i.png?v=2",
                 CDN + ":81/i.png?v=2"),
        resolved("A query in a root path is escaped", "/i.png?v=2", SITE + "/i.png%3Fv=2"),
        resolved("A fragment in a root path is escaped", "/i.png#dark", SITE + "/i.png%23dark"),
        resolved("A percent sign in a root path is escaped again", "/a%20b.png",
                 SITE + "/a%2520b.png"),
        resolved("A blank in a root path is escaped", "/a b.png", SITE + "/a%20b.png"),
        resolved("A scheme in upper case is absolute all the same", "HTTPS://cdn.example/i.png",
                 CDN + "/i.png"),
        resolved("Entities are not decoded", "i.png?a&amp;b", SITE + "/dir/i.png?a&amp;b"),
        resolved("An SVG is not known behind a query", "i.svg?x=1", SITE + "/dir/i.svg?x=1"),
        site_with_page("A blank before an address makes it none", [icon(" i.png")]),
        site_with_page("Addresses that hold their data are not asked for",
                       [icon("data:image/png;base64,AAAA")]),
        site_with_page("SVG only: nothing is downloaded",
                       [icon("/i.svg"), icon("/i.SVG"), touch_icon("/t.Svg")]),
        site_with_page("A link without an address, or with an empty one, is passed over",
                       ['<link rel="icon">', icon(""), '<link rel="icon" href=i.png>']),
        site_with_page("Only icon and shortcut icon are icons",
                       [icon(f"{rel}.png", rel=rel) for rel in
                        ("mask-icon", "icon shortcut", "alternate icon", "fluid-icon", "icons")] +
                       [icon("1.png", rel="SHORTCUT   ICON")], numbered(1)),
        site_with_page("What begins like a touch icon is one",
                       [icon("1.png", rel="apple-touch-icon-precomposed")], numbered(1),
                       candidates=["htmlAppleTouchIcon 96x96"]),
        site_with_page("Single quotes, blanks, line ends and capitals make no difference",
                       ["<LINK\n\tREL = 'Icon'\n HREF\n=\n'1.png'\n/>"], numbered(1)),
        site_with_page("A link tag begins with a blank", ['<link/rel="icon" href="1.png">']),
        site_with_page("Icons in a comment and in a script count",
                       ["<!--" + icon("1.png") + "-->", "<script>'" + icon("2.png") + "'</script>"],
                       numbered(2)),
        site_with_page("An icon named twice is downloaded twice", [icon("1.png")] * 2,
                       numbered(1) * 2, candidates=["htmlIcon 96x96"] * 2),
        site_with_page("More than six icons: six are downloaded, together",
                       [icon(f"{number}.png") for number in range(1, 10)], numbered(6)),
        site_with_page("Of more than six icons the largest are downloaded",
                       [icon(f"{number}.png", f"{number}x1") for number in range(1, 10)],
                       numbered(6, 4)),
        site_with_page("Plain icons go before touch icons, however large",
                       [touch_icon(f"{number}.png", "512x512") for number in range(5, 9)] +
                       [icon(f"{number}.png", "16x16") for number in range(1, 5)], numbered(6),
                       candidates=["htmlIcon 96x96"] * 4 + ["htmlAppleTouchIcon 96x96"] * 2),
        site_with_page("Seven plain icons leave no room for a touch icon",
                       [touch_icon("touch.png")] + [icon(f"{n}.png") for n in range(1, 8)],
                       numbered(6)),
        site_with_page("Several sizes in one tag count as 32",
                       [icon("7.png", "31x31"), icon("1.png", "16x16 512x512")] +
                       [icon(f"{number}.png", "33X1") for number in range(2, 7)], numbered(6)),
        site_with_page("A touch icon without a size counts as 180",
                       [touch_icon("7.png", "179x179"), touch_icon("1.png")] +
                       [touch_icon(f"{number}.png", "181x181") for number in range(2, 7)],
                       numbered(6), candidates=["htmlAppleTouchIcon 96x96"] * 6),
        site("No seventh icon takes the place of one that fails",
             answers={SITE + "/": html(*(icon(f"{number}.png") for number in range(1, 8))),
                      **{address: picture(64) for address in numbered(1) + numbered(1, 7)}},
             icons=numbered(6), candidates=["htmlIcon 64x64"]),
    ]


def pages():
    """Which answers count as a page."""
    moved = "https://other.example/new/place/"
    tag = icon("1.png")
    return [
        site("An error page with icons", answers={SITE + "/": html(tag, status=404),
                                                  SITE + "/1.png": picture(96)},
             icons=numbered(1), candidates=["htmlIcon 96x96"]),
        site("A page of a broken server with icons", answers={SITE + "/": html(tag, status=500),
                                                              SITE + "/1.png": picture(96)},
             icons=numbered(1), candidates=["htmlIcon 96x96"]),
        site("After a redirect of the page the base is still the asked address",
             "http://site.example/dir/old.html",
             answers={SITE + "/dir/old.html": redirect(moved),
                      moved: html(icon("beside.png"), icon("/root.png")),
                      SITE + "/dir/beside.png": picture(96), SITE + "/root.png": picture(64)},
             page=[[SITE + "/dir/old.html"], [moved],
                   [SITE + "/dir/beside.png", SITE + "/root.png"]],
             candidates=["htmlIcon 96x96", "htmlIcon 64x64"], winner="htmlIcon 96x96"),
        site("A cookie of a redirect goes to the next hop",
             answers={SITE + "/": redirect("/in", 307, ("Set-Cookie", "seen=yes; Path=/in")),
                      SITE + "/in": html(icon("1.png")), SITE + "/1.png": picture(96)},
             page=[[SITE + "/"], [SITE + "/in"], [SITE + "/1.png"]], candidates=["htmlIcon 96x96"],
             headers={SITE + "/in": {"Cookie": "seen=yes"}}),
        site("A cookie of the page goes to its icons",
             answers={SITE + "/": untyped(icon("in/1.png").encode(),
                                          headers=(("Set-Cookie", "seen=yes; Path=/in"),)),
                      SITE + "/in/1.png": picture(96)},
             icons=[SITE + "/in/1.png"], candidates=["htmlIcon 96x96"],
             headers={SITE + "/in/1.png": {"Cookie": "seen=yes"}}),
        site("A redirect to another scheme ends there",
             answers={SITE + "/": redirect("ftp://site.example/")}),
        site("A page that is not UTF-8 has no icons",
             answers={SITE + "/": untyped(b"<title>\xe9</title>" + tag.encode())}),
        site("A packed page is unpacked",
             answers={SITE + "/": untyped(gzip.compress(tag.encode()),
                                          headers=(("Content-Encoding", "gzip"),)),
                      SITE + "/1.png": picture(96)},
             icons=numbered(1), candidates=["htmlIcon 96x96"]),
        site("An empty page has no icons", answers={SITE + "/": untyped(b"")}),
        site("A manifest named by the page is not looked for",
             answers={SITE + "/": html(icon("/app.webmanifest", rel="manifest"))}),
    ]


def images():
    """Which answers count as an image."""
    def icon_answered(rule, answer, candidates=()):
        return site(rule, answers={SITE + "/": html(icon("1.png")), SITE + "/1.png": answer},
                    icons=numbered(1), candidates=candidates)

    def touch_icons(rule, first, second, tried, found):
        return site(rule, answers={TOUCH_1: first, TOUCH_2: second}, touch=tried,
                    candidates=[f"appleTouchIcon {found}"] if found else [])

    return [
        icon_answered("An image of status 203 is none", picture(96, status=203)),
        icon_answered("An image of status 206 is none", picture(96, status=206)),
        icon_answered("An image of status 404 is none", picture(96, status=404)),
        icon_answered("An answer without content is no image", untyped(b"", 204)),
        icon_answered("An answer that nothing has changed is no image", untyped(b"", 304)),
        icon_answered("An empty body is no image", untyped(b"")),
        icon_answered("A page in place of an image is none", html("<h1>Welcome</h1>")),
        icon_answered("The type that a server gives an image does not matter",
                      Answer(png(96), content_type="text/html"), ["htmlIcon 96x96"]),
        site("An image that has moved is followed",
             answers={SITE + "/": html(icon("1.png")),
                      SITE + "/1.png": redirect("https://cdn.example/i.png", 301),
                      CDN + "/i.png": picture(96)},
             page=[[SITE + "/"], [SITE + "/1.png"], [CDN + "/i.png"]],
             candidates=["htmlIcon 96x96"]),
        touch_icons("A touch icon of 64 is taken and the second not asked for", picture(64),
                    picture(180), 1, "64x64"),
        touch_icons("A touch icon under 64 is passed over for the second", picture(63),
                    picture(180), 2, "180x180"),
        touch_icons("Two touch icons under 64 are none", picture(57), picture(57), 2, None),
        touch_icons("A touch icon that is no image is passed over", html("no"), picture(64), 2,
                    "64x64"),
        touch_icons("A touch icon of status 203 is passed over", picture(180, status=203),
                    picture(64), 2, "64x64"),
        touch_icons("Of a touch icon the width counts alone: too narrow", picture(57, 180),
                    NOT_FOUND, 2, None),
        touch_icons("Of a touch icon the width counts alone: wide enough", picture(64, 10),
                    NOT_FOUND, 1, "64x10"),
        site("A small favicon is passed on", answers={FAVICON: picture(16)},
             candidates=["faviconICO 16x16"]),
        site("Of two small icons the service's goes before the favicon",
             answers={FAVICON: picture(16), SERVICE: picture(16)},
             candidates=["faviconICO 16x16", "googleAPI 16x16"], winner="googleAPI 16x16"),
    ]


def manifests():
    """Which manifest counts, and which of its icons."""
    def moving_on(rule, *answers):
        """`answers`: those without a manifest, at the first places; the next place has one."""
        places = [MANIFEST_1, MANIFEST_2, MANIFEST_3]
        table = dict(zip(places, answers))
        table[places[len(answers)]] = icons_json({"src": "i.png"})
        return site(rule, answers={**table, SITE + "/i.png": picture(96)},
                    manifest=len(answers) + 1, manifest_icon=SITE + "/i.png",
                    candidates=["manifest 96x96"])

    def choosing(rule, address, *icons, link=SITE + "/dir/page.html"):
        return site(rule, link, answers={MANIFEST_1: icons_json(*icons), address: picture(96)},
                    manifest=1, manifest_icon=address, candidates=["manifest 96x96"])

    beside = SITE + "/dir/yes.png"
    return [
        moving_on("A manifest at the first place ends the search"),
        moving_on("A manifest at the second place ends the search", NOT_FOUND),
        moving_on("A manifest at the third place is found", NOT_FOUND, NOT_FOUND),
        moving_on("A manifest of status 203 does not count",
                  untyped(b'{"icons": [{"src": "no.png"}]}', 203)),
        moving_on("What is no JSON, or no object, does not count", html("no"), untyped(b"[1]")),
        moving_on("A manifest without icons, or with icons that are no list, does not count",
                  untyped(b"{}"), untyped(b'{"icons": {"src": "no.png"}}')),
        moving_on("One element that is no object spoils the list",
                  icons_json({"src": "no.png"}, 1)),
        moving_on("Maskable only", icons_json({"src": "a.png", "purpose": "maskable"},
                                              {"src": "b.png", "purpose": "MASKABLE"})),
        moving_on("SVG only", icons_json({"src": "a.svg"}, {"src": "b.SVG"},
                                         {"src": "c.png", "type": "image/svg+xml"})),
        moving_on("An icon without an address does not count", icons_json({"sizes": "512x512"},
                                                                          {"src": 1})),
        site("A manifest that has moved is followed, and the page stays the base",
             "http://site.example/dir/",
             answers={MANIFEST_1: redirect("https://cdn.example/app/m.json"),
                      CDN + "/app/m.json": icons_json({"src": "yes.png"}), beside: picture(96)},
             manifest=[[MANIFEST_1], [CDN + "/app/m.json"], [beside]],
             candidates=["manifest 96x96"]),
        choosing("The largest icon is downloaded alone", beside,
                 {"src": "no.png", "sizes": "192x192"}, {"src": "yes.png", "sizes": "512x512"},
                 {"src": "no.png", "sizes": "48x48"}),
        choosing("Of equals the first is downloaded", beside,
                 {"src": "yes.png", "sizes": "512x512"}, {"src": "no.png", "sizes": "512x512"}),
        choosing("An icon without sizes counts as 64", beside, {"src": "no.png", "sizes": "63x63"},
                 {"src": "yes.png"}, {"src": "no.png", "sizes": "any"},
                 {"src": "no.png", "sizes": "512X512"}),
        choosing("Of several sizes the first counts", beside,
                 {"src": "no.png", "sizes": "16x16 512x512"}, {"src": "yes.png", "sizes": "x17"}),
        choosing("Maskable and any is for any", beside, {"src": "no.png", "sizes": "10x10"},
                 {"src": "yes.png", "sizes": "20x20", "purpose": "any maskable"}),
        choosing("An icon's address is resolved against the page, its port kept",
                 "http://site.example:8080/dir/icons/a.png", {"src": "icons/a.png"},
                 link="http://site.example:8080/dir/page.html"),
        choosing("A query in a manifest's root path is escaped", SITE + "/a.png%3Fv=2",
                 {"src": "/a.png?v=2"}),
        choosing("Scheme-relative icons of a manifest are forced to https", CDN + "/a.png",
                 {"src": "//cdn.example/a.png"}),
        site("A chosen icon that fails is final",
             answers={MANIFEST_1: icons_json({"src": "gone.png", "sizes": "512x512"},
                                             {"src": "there.png", "sizes": "192x192"}),
                      MANIFEST_2: icons_json({"src": "there.png"}),
                      SITE + "/there.png": picture(192)},
             manifest=1, manifest_icon=SITE + "/gone.png"),
    ]


def services():
    """The favicon service's address."""
    own = "http://icons.example/s2/favicons?domain=site.example&sz=256"
    return [
        site("The service is asked for the host at size 256", answers={SERVICE: picture(256)},
             candidates=["googleAPI 256x256"]),
        site("Another service may be named",
             answers={own: picture(256)}, service=[[own]], candidates=["googleAPI 256x256"],
             environment={"GLINTMARK_FAVICON_SERVICE": "http://icons.example"}),
        site("A path that completes at once: the service is switched off", service=[],
             answers={FAVICON: picture(32)}, candidates=["faviconICO 32x32"],
             environment={"GLINTMARK_FAVICON_SERVICE": ""}),
    ]


def independence():
    """No path waits for another: one after the other gets its answers after all others have
    ended."""
    answers = {SITE + "/": html(icon("1.png")), SITE + "/1.png": picture(96),
               TOUCH_2: picture(97), MANIFEST_2: icons_json({"src": "2.png"}),
               SITE + "/2.png": picture(98), SERVICE: picture(99), FAVICON: picture(100)}
    found = ["htmlIcon 96x96", "appleTouchIcon 97x97", "manifest 98x98", "googleAPI 99x99",
             "faviconICO 100x100"]
    return [
        site(f"No path waits for this one: {path}", answers=answers, icons=numbered(1), manifest=2,
             manifest_icon=SITE + "/2.png", candidates=found, winner="htmlIcon 96x96", last=path)
        for path in ("page", "touch", "manifest", "service", "favicon")
    ]


# fmt: on


def all_sites():
    return links() + page_links() + pages() + images() + manifests() + services() + independence()
