// The live page of orvik.cgi: its answer and its token.
#include "live_page.h"

#include <errno.h>
#include <sys/random.h>

#include "live_assets.h"  // generated from live/live.{html,css,js}

namespace orvik_cgi {

namespace {

using ull = unsigned long long;

// 32 token bytes become the 64 hex digits that token_text checks; 16 nonce bytes become 32.
constexpr size_t kTokenBytes = 32;
constexpr size_t kNonceBytes = 16;

bool token_text(std::string_view text) {
  // Only lower-case digits are accepted, the form random_hex writes.
  if (text.size() != 2 * kTokenBytes) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Compares every byte whatever the first difference, so the time taken
// tells nothing about how much of a guess was right.
bool same_token(std::string_view a, std::string_view b) {
  // Only a length difference ends the comparison early.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string random_hex(size_t bytes) {
  // buf holds 64 bytes, so bytes may be at most 64; the callers ask for 32 and 16.
  unsigned char buf[64];
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(buf + got, bytes - got, 0);
    // An interrupted call is retried; any other failure, or a zero return, gives "", which callers
    // read as no randomness.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    // Each byte becomes two digits, high half first: 0xA7 gives "a7".
    out += kHex[buf[i] >> 4];
    out += kHex[buf[i] & 0xF];
  }
  return out;
}

// A path the cookie may name: the program's own path when it is a plain
// one, else the whole site.
std::string cookie_path(const char *script_name) {
  // A path with a control character, space, byte outside ASCII, ';', ',' or '\' could break the
  // Set-Cookie attribute, so it falls back to "/".
  if (script_name == nullptr || script_name[0] != '/') return "/";
  for (const char *p = script_name; *p != '\0'; ++p)
    if (*p <= 0x20 || *p >= 0x7f || *p == ';' || *p == ',' || *p == '\\') return "/";
  return script_name;
}

}  // namespace

std::string cookie_token(const char *cookie) {
  std::string_view rest = cookie != nullptr ? cookie : "";
  const std::string_view name = kTokenCookie;
  while (!rest.empty()) {
    // Pairs are split on ';' with leading spaces dropped; the first pair named exactly
    // kTokenCookie whose value is a well-formed token wins, so "a=1; orvik_live=<64 hex>" gives
    // the 64 digits.
    size_t end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=') {
      std::string_view value = pair.substr(name.size() + 1);
      if (token_text(value)) return std::string(value);
    }
  }
  return {};
}

std::string new_token() { return random_hex(kTokenBytes); }

LiveRefusal live_change(std::string_view body, const char *cookie, Request *req) {
  // The body is cut at its first NUL, so parse_request, which takes a C string, sees the same text
  // as query_value.
  std::string text(body.substr(0, body.find('\0')));
  *req = parse_request(text.c_str());
  req->live = true;
  // A change from the live page is handled as a list-page request.
  req->page = Page::kList;
  std::string expected = cookie_token(cookie);
  std::string_view sent;
  // An empty cookie token fails first, so an empty "token" in the body can never match it.
  if (expected.empty() || !query_value(text, "token", &sent) || !same_token(sent, expected)) {
    req->change = true;  // refused as a change, with its log line
    return {403, "Error - missing or wrong token"};
  }
  // A body without "S=" leaves change unset; it is set here so that refusal, too, is logged as a
  // change.
  if (!req->change) {
    req->change = true;
    return {400, "Error - no item to change"};
  }
  return {};
}

std::string new_nonce() { return random_hex(kNonceBytes); }

void write_live_page(FILE *out, const std::string &token, const std::string &nonce,
                     const char *script_name, bool https) {
  // Only the script and style carrying this nonce may run; the token cookie is scoped by
  // cookie_path and made Secure over TLS.
  fprintf(out,
          "Content-Type: text/html; charset=utf-8\n"
          "Cache-Control: no-store\n"
          "Referrer-Policy: same-origin\n"
          "Content-Security-Policy: default-src 'none'; script-src 'nonce-%s'; "
          "style-src 'nonce-%s'; connect-src 'self'; img-src 'self'; base-uri 'none'; "
          "form-action 'none'\n"
          "Set-Cookie: %s=%s; Path=%s; SameSite=Strict%s\n\n",
          nonce.c_str(), nonce.c_str(), kTokenCookie, token.c_str(),
          cookie_path(script_name).c_str(), https ? "; Secure" : "");
  // The page with its placeholders filled in.
  const struct {
    std::string_view name;
    std::string_view text;
  } fills[] = {{"@NONCE@", nonce}, {"@TOKEN@", token}, {"@STYLE@", kLiveCss},
               {"@SCRIPT@", kLiveJs}};
  std::string_view page = kLiveHtml;
  // The template is copied up to each '@'; a known placeholder there is replaced, while an unknown
  // '@' is written as itself and the scan resumes after it, so "a@b" passes through unchanged.
  while (!page.empty()) {
    size_t at = page.find('@');
    // std::min turns npos into the rest's size, writing the whole tail when no '@' is left.
    fwrite(page.data(), 1, std::min(at, page.size()), out);
    if (at == std::string_view::npos) break;
    page.remove_prefix(at);
    bool filled = false;
    for (const auto &f : fills) {
      if (page.substr(0, f.name.size()) != f.name) continue;
      fwrite(f.text.data(), 1, f.text.size(), out);
      page.remove_prefix(f.name.size());
      filled = true;
      break;
    }
    if (!filled) {
      fputc('@', out);
      page.remove_prefix(1);
    }
  }
}

void write_live_done(FILE *out) {
  fputs("Content-Type: application/json\nCache-Control: no-store\n\n{\"ok\":true}\n", out);
}

}  // namespace orvik_cgi
