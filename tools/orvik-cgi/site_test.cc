#include <gtest/gtest.h>

#include "site.h"

namespace {

using orvik_cgi::host_allowed;
using orvik_cgi::redirect_target;
using orvik_cgi::RequestHeaders;

TEST(SiteTest, LoopbackAndListedHostsOnly) {
  for (const char *host : {"localhost", "LOCALHOST:8080", "localhost.:80", "127.0.0.1",
                           "127.0.0.1:18080", "127.3.2.1:80", "[::1]", "[::1]:8080",
                           "[0:0:0:0:0:0:0:1]:80", static_cast<const char *>(nullptr), ""})
    EXPECT_TRUE(host_allowed(host, nullptr, false)) << (host ? host : "(none)");
  for (const char *host : {"evil.example:18080", "evil.example", "127.0.0.1.evil.example",
                           "localhost.evil.example", "128.0.0.1", "[::2]", "127.0.0.1:80:80",
                           "user@127.0.0.1", "127.0.0.1 ", "127.0.0.1\\", "[::1", "::1",
                           "127.0.0.1:123456", "local\thost"})
    EXPECT_FALSE(host_allowed(host, nullptr, false)) << host;

  const char *list = " card.example, 192.0.2.7:8080\t[2001:DB8::1]:443,bad@entry ";
  for (const char *host : {"card.example", "Card.Example:81", "192.0.2.7:8080",
                           "[2001:db8::1]"})
    EXPECT_TRUE(host_allowed(host, list, true)) << host;
  // 192.0.2.7 without a port is port 80 here; the entry allows only 8080.
  for (const char *host : {"192.0.2.7", "192.0.2.7:80", "[2001:db8::1]:80", "entry",
                           "bad@entry", "example", "card.example.evil.example"})
    EXPECT_FALSE(host_allowed(host, list, false)) << host;
}

TEST(SiteTest, RedirectGoesOnlyToAPathOfThisSite) {
  const char *host = "127.0.0.1:18080";
  const struct {
    const char *referer;
    const char *target;
  } cases[] = {
      {"http://127.0.0.1:18080/cgi-bin/orvik.cgi?s=2", "/cgi-bin/orvik.cgi?s=2"},
      {"HTTP://127.0.0.1:18080/x?a=1#frag", "/x?a=1"},
      {"http://127.0.0.1:18080", "/"},
      {"http://127.0.0.1:18080?s=1", "/?s=1"},
      {"javascript:alert(1)//", "/own.cgi"},
      {"//evil.example/", "/own.cgi"},
      {"http://evil.example/", "/own.cgi"},
      {"http://evil.example\\@127.0.0.1:18080/", "/own.cgi"},
      {"http://127.0.0.1:18080@evil.example/", "/own.cgi"},
      {"http://127.0.0.1:18080//evil.example/", "/own.cgi"},
      {"http://127.0.0.1:18080/\\evil.example/", "/own.cgi"},
      {"http://127.0.0.1:18080/\t/evil.example", "/own.cgi"},
      {"http://127.0.0.1:18080/a\x0b", "/own.cgi"},
      {"http://127.0.0.1:18080/a\x1b[2J", "/own.cgi"},
      {"http://127.0.0.1:18080/a\r\nSet-Cookie: x=1", "/own.cgi"},
      {"http://127.0.0.1:18080/\xc3\xa9", "/own.cgi"},
      {"https://127.0.0.1:18080/", "/own.cgi"},  // another scheme is another site
      {"http://127.0.0.1:18081/", "/own.cgi"},
      {"", "/own.cgi"},
      {nullptr, "/own.cgi"},
  };
  for (const auto &c : cases) {
    RequestHeaders h;
    h.host = host;
    h.referer = c.referer;
    EXPECT_EQ(c.target, redirect_target(h, "/own.cgi")) << (c.referer ? c.referer : "(none)");
  }
  // Without Host nothing tells what this site is: the program's own path.
  RequestHeaders no_host;
  no_host.referer = "http://evil.example/";
  EXPECT_EQ("/own.cgi", redirect_target(no_host, "/own.cgi"));
  for (const char *own : {static_cast<const char *>(nullptr), "", "//evil.example/x", "x.cgi",
                          "/a b"})
    EXPECT_EQ("/cgi-bin/orvik.cgi", redirect_target(no_host, own)) << (own ? own : "(none)");
  RequestHeaders tls;
  tls.host = "card.example";
  tls.https = true;
  tls.referer = "https://card.example:443/cgi-bin/orvik.cgi?s=1";
  EXPECT_EQ("/cgi-bin/orvik.cgi?s=1", redirect_target(tls, nullptr));
}

}  // namespace
