// The live page of orvik.cgi ("?view=live"): one page, its script and
// style inside it, that polls the values of every section as JSON and
// sends changes by POST with a token that only this site's pages carry.
// The token is a random number that the page's answer sets as a cookie
// (SameSite=Strict) and writes into the page; a change must carry it in
// its form body and as the cookie, both the same (double submit).  Another
// site can make the browser send the cookie only on a request it cannot
// read, and cannot read the page to learn the number.
#ifndef ORVIK_CGI_LIVE_PAGE_H
#define ORVIK_CGI_LIVE_PAGE_H

#include <stdio.h>

#include <string>
#include <string_view>

#include "request.h"

namespace orvik_cgi {

// The cookie that carries the token; a change carries it also as "token"
// in its form body.
inline constexpr char kTokenCookie[] = "orvik_live";

// The largest form body a change may have.
inline constexpr size_t kMaxLiveBody = 4096;

// The token that a Cookie header (nullptr: none) carries: 64 lower-case
// hexadecimal digits; "" when it carries no such token.
std::string cookie_token(const char *cookie);

// 32 random bytes as 64 hexadecimal digits; "" when the system has no
// randomness to give.
std::string new_token();

// Why a live request is refused: status 0 when it is not.
struct LiveRefusal {
  unsigned status = 0;
  const char *message = nullptr;
};

// A change sent by the live page: the form body (url-encoded, "S=",
// "val=" and "token=") and the request's Cookie header.  Makes *req the
// change request of the body (with live set) and tells whether it must be
// refused: a token missing from the body or the cookie, or not the same in
// both, and a body without "S=".
LiveRefusal live_change(std::string_view body, const char *cookie, Request *req);

// The live page: header lines after the common ones, then the page.
// script_name is the program's own path (SCRIPT_NAME, the cookie's path);
// https: the request came over TLS (the cookie is then Secure).
// A nonce for the page's own script and style; empty when no random
// numbers could be had.
std::string new_nonce();
void write_live_page(FILE *out, const std::string &token, const std::string &nonce,
                     const char *script_name, bool https);

// The answer to a change that was made.
void write_live_done(FILE *out);

}  // namespace orvik_cgi

#endif
