// Where a request of orvik.cgi may come from and where its answer may send
// the browser: the Host names the pages answer to, the origin a URL names,
// and the redirect target after a change.  Pure functions with no I/O.
#ifndef ORVIK_CGI_SITE_H
#define ORVIK_CGI_SITE_H

#include <string>
#include <string_view>

#include "request.h"

namespace orvik_cgi {

// The header lines every answer carries, whatever its kind: no page of
// another site may frame these pages (so no click on them can be stolen),
// and no answer is read as another content type than it says.
inline constexpr const char kSecurityHeaders[] =
    "X-Frame-Options: DENY\n"
    "Content-Security-Policy: frame-ancestors 'none'\n"
    "X-Content-Type-Options: nosniff\n";

// "host[:port]" of a Host header or of a URL.
struct Authority {
  std::string host;  // lower case; an IPv6 address keeps its brackets
  std::string port;  // digits; empty when none was given
};

// Reads text as "host[:port]": host a name of letters, digits, "-", "_"
// and ".", or an IPv6 address in brackets; port decimal digits.  False for
// anything else: user information ("user@"), blanks, backslashes, control
// or non-ASCII bytes, a second colon.
bool parse_authority(std::string_view text, Authority *out);

// An absolute http or https URL as a browser sends it in Origin or
// Referer: its scheme (lower case), authority and path with query (at
// least "/"; the fragment dropped).  False for other schemes, for text
// that is no such URL, and for any blank, backslash, control or non-ASCII
// byte anywhere in it.
struct Url {
  std::string scheme;
  Authority authority;
  std::string path;
};
bool parse_url(std::string_view text, Url *out);

// True when url is an http or https URL of the site that Host names: same
// scheme as the request (https: it came over TLS), host and port, the
// schemes' default ports filled in.
bool same_site(const char *url, const char *host, bool https, Url *parsed = nullptr);

// True when host (the Host header) names this machine by a loopback name or
// address (localhost, 127.0.0.0/8, [::1]) or matches an entry of allowed
// (ORVIK_ALLOWED_HOSTS; nullptr for none): entries are separated by commas
// or blanks, each "name" (any port) or "name:port" (that port only), IPv6
// addresses in brackets, compared without regard to case.  Entries that are
// no host name are ignored.  A request without Host (nullptr or empty: the
// program run by hand) is allowed; no browser sends one.
bool host_allowed(const char *host, const char *allowed, bool https);

// The Location after a change: the path and query of the Referer when it is
// a page of this site (same_site with Host), else own_path (the program's
// own path, SCRIPT_NAME) when that is a plain path, else
// "/cgi-bin/orvik.cgi".  Always a path of this site: "/" and no second "/"
// right after it.
std::string redirect_target(const RequestHeaders &headers, const char *own_path);

}  // namespace orvik_cgi

#endif
