// Host names, origins and redirect targets of orvik.cgi.
#include "site.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <netinet/in.h>
#include <string.h>

namespace orvik_cgi {

namespace {

constexpr char kDefaultTarget[] = "/cgi-bin/orvik.cgi";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = static_cast<char>(tolower((unsigned char)c));
  return out;
}

bool all_of(std::string_view text, bool (*ok)(unsigned char)) {
  for (char c : text)
    if (!ok(static_cast<unsigned char>(c))) return false;
  return true;
}

bool name_char(unsigned char c) { return isalnum(c) || c == '-' || c == '_' || c == '.'; }
bool address6_char(unsigned char c) { return isxdigit(c) || c == ':' || c == '.'; }
bool digit(unsigned char c) { return isdigit(c); }
// What a browser writes into a URL: printable ASCII without blank and "\".
bool url_char(unsigned char c) { return c > 0x20 && c < 0x7f && c != '\\'; }

std::string port_or(const Authority &a, bool https) {
  return a.port.empty() ? (https ? "443" : "80") : a.port;
}

bool loopback(const std::string &host) {
  if (host == "localhost" || host == "localhost.") return true;
  struct in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  struct in6_addr v6;
  return host.size() > 2 && host.front() == '[' &&
         inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 &&
         IN6_IS_ADDR_LOOPBACK(&v6);
}

// A path that leads to this site: "/" first, and no "//" that a browser
// would read as the start of another host.
bool local_path(std::string_view path) {
  return !path.empty() && path[0] == '/' && (path.size() == 1 || path[1] != '/') &&
         all_of(path, url_char);
}

}  // namespace

bool parse_authority(std::string_view text, Authority *out) {
  std::string_view host = text, port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    host = text.substr(0, close + 1);
    if (!all_of(host.substr(1, host.size() - 2), address6_char)) return false;
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
    }
    if (host.empty() || !all_of(host, name_char)) return false;
  }
  if (port.size() > 5 || !all_of(port, digit)) return false;
  out->host = lower(host);
  out->port = std::string(port);
  return true;
}

bool parse_url(std::string_view text, Url *out) {
  if (!all_of(text, url_char)) return false;
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme = lower(text.substr(0, sep));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = text.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  if (!parse_authority(rest.substr(0, end), &out->authority)) return false;
  std::string_view path = end == std::string_view::npos ? "" : rest.substr(end);
  path = path.substr(0, path.find('#'));
  out->scheme = scheme;
  out->path = path.empty() || path[0] != '/' ? "/" + std::string(path) : std::string(path);
  return true;
}

bool same_site(const char *url, const char *host, bool https, Url *parsed) {
  Url u;
  Authority h;
  if (url == nullptr || host == nullptr || !parse_url(url, &u) || !parse_authority(host, &h))
    return false;
  if (parsed != nullptr) *parsed = u;
  bool tls = u.scheme == "https";
  return tls == https && u.authority.host == h.host && port_or(u.authority, tls) == port_or(h, https);
}

bool host_allowed(const char *host, const char *allowed, bool https) {
  if (host == nullptr || *host == '\0') return true;
  Authority h;
  if (!parse_authority(host, &h)) return false;
  if (loopback(h.host)) return true;
  std::string_view list = allowed != nullptr ? allowed : "";
  const char *seps = ", \t\n";
  for (size_t at = list.find_first_not_of(seps); at != std::string_view::npos;) {
    size_t end = list.find_first_of(seps, at);
    Authority entry;
    if (parse_authority(list.substr(at, end - at), &entry) && entry.host == h.host &&
        (entry.port.empty() || entry.port == port_or(h, https)))
      return true;
    at = end == std::string_view::npos ? end : list.find_first_not_of(seps, end);
  }
  return false;
}

std::string redirect_target(const RequestHeaders &headers, const char *own_path) {
  Url referer;
  if (same_site(headers.referer, headers.host, headers.https, &referer) &&
      local_path(referer.path))
    return referer.path;
  if (own_path != nullptr && local_path(own_path)) return own_path;
  return kDefaultTarget;
}

}  // namespace orvik_cgi
