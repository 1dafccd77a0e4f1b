// End-to-end tests of orvik.cgi: the program runs as a web server would
// start it, with a request environment, in a directory holding a small
// design description, against a copy of a simulated card.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "fastcgi_client.h"
#include "test_util.h"

namespace {

using orvik_test::read_file;
using orvik_test::RunOptions;
using orvik_test::RunResult;
using orvik_test::TempDir;
using orvik_test::write_file;

const char kDesign[] = R"(<?xml version="1.0"?>
<device>
  <modules>
    <mac bus="VQBUS" header="MAC">
      <addresses><address ba="0x1000"/><address ba="0x2000"/></addresses>
      <items>
        <item><name>rx_ok</name><display>Frames received</display>
          <offset>0</offset><access>RW</access><format>DEC</format></item>
        <item><name>link</name><display>Link</display><offset>4</offset>
          <bitmask>1</bitmask><access>RO</access><format>INDICATE</format></item>
      </items>
    </mac>
  </modules>
</device>
)";

const char kCard[] =
    "firmware 7\n"
    "ident board sub c0 p0 c1 p1\n"
    "vq 0x1000 0 5\n"
    "vq 0x1000 4 1\n"
    "vq 0x2000 0 9\n";

const std::string &kGuard = orvik_test::kCgiGuard;

std::string page(const std::string &body, bool refresh, const std::string &title = "ORVIK") {
  return kGuard + "Content-type: text/html\n\n" + orvik_test::html_head(title) +
         (refresh ? orvik_test::kHtmlRefresh : "") + orvik_test::kHtmlStyle + body +
         "</body></html>\n";
}

std::string error_page(unsigned status, const std::string &message) {
  return kGuard + "Content-type: text/html\nStatus: " + std::to_string(status) + "\n\n" +
         orvik_test::kHtmlHead + "</head><body>\n<h1>" + std::to_string(status) + " - " +
         message + "</h1>\n" + orvik_test::kErrorPageEnd;
}

std::string redirect(const std::string &target) { return kGuard + "Location: " + target + "\n\n"; }

const std::string kLiveLink = "<a href=\"?view=live\">Live view</a>\n</br>\n";

std::string list_page(const std::string &ident) {
  return page("<h1>Available sections</h1><a href=\"?s=1\">MAC</a>\n</br>\n"
              "<a href=\"?s=2\">MAC 2</a>\n</br>\n" + kLiveLink +
              "<h1>Identification</h1>\n" + ident + "</br>\n",
              false);
}

const std::string kIdent =
    "FW version: 7</br>\nBoard name: board - sub<br>\nIF0: c0 (p0)<br>\nIF1: c1 (p1)<br>\n";

std::string dec_form(const std::string &name, unsigned long long v) {
  return "<form action=\"?\" method=\"GET\"><input type=\"hidden\" name=\"S\" value=\"" + name +
         "\"><input type=\"text\" value=\"" + std::to_string(v) +
         "\" name=\"val\"><input type=\"submit\" value=\"Set\"></form>";
}

std::string section_rows(const std::string &suffix, unsigned long long rx, bool up) {
  return "<tr><th><a href='?S=rx_ok" + suffix + "'>Frames received</a></th>\n<td>" +
         dec_form("rx_ok" + suffix, rx) + "</td>\n</tr>\n<tr><th>Link</th>\n<td>" +
         (up ? "<img src='/images/indicate_up.gif' alt='UP' title='UP'> (up)"
             : "<img src='/images/indicate_down.gif' alt='DOWN' title='DOWN'> (down)") +
         "</td>\n</tr>\n";
}

std::string section_page(const std::string &rows, const std::string &section) {
  return page("<a href=\"?\">List of sections</a>\n</br>\n" +
                  (rows.empty() ? "" : "<table>" + rows + "</table>\n"),
              true, "ORVIK - " + section);
}

class CgiTest : public testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.file("addresses.xml"), kDesign);
    write_file(card(), kCard);
  }

  std::string card() const { return dir_.file("card.sim"); }
  std::string trace() const { return dir_.file("trace"); }

  // query nullptr: QUERY_STRING unset.  env adds to (or, empty, unsets)
  // the request environment.
  RunResult get(const char *query, std::map<std::string, std::string> env = {},
                const std::string &body = "") {
    RunOptions opts;
    opts.cwd = dir_.path();
    opts.input = body;
    opts.env = {{"LUDRA_SIM", card()}, {"LUDRA_SIM_TRACE", trace()}, {"QUERY_STRING", ""},
                {"HTTP_REFERER", ""}, {"TESSEL_VERBOSE", ""}};
    for (const auto &[k, v] : env) opts.env[k] = v;
    std::vector<std::string> args;
    // env(1) can set a variable to the empty text, which RunOptions cannot.
    if (query != nullptr) args.push_back(std::string("QUERY_STRING=") + query);
    args.push_back(orvik_test::program("orvik.cgi"));
    RunResult r = orvik_test::run("/usr/bin/env", args, opts);
    EXPECT_EQ(0, r.status) << (query ? query : "(unset)") << "\n" << r.err;
    return r;
  }

  std::string writes() const {
    std::string all = read_file(trace()), out;
    size_t at = 0;
    while ((at = all.find("wr4 ", at)) != std::string::npos) {
      size_t end = all.find('\n', at);
      out += all.substr(at, end - at + 1);
      at = end;
    }
    return out;
  }

  TempDir dir_;
};

TEST_F(CgiTest, QueriesThatGiveTheListPage) {
  for (const char *q : {"", "s=abc", "x=1&s=2", "val=3", "s="}) {
    EXPECT_EQ(list_page(kIdent), get(q).out) << q;
  }
  EXPECT_EQ("", writes());
}

TEST_F(CgiTest, ListPageWithoutCardShowsUnsetIdentificationAsNA) {
  EXPECT_EQ(list_page("FW version: 0</br>\nBoard name: N/A - N/A<br>\nIF0: N/A (N/A)<br>\n"
                      "IF1: N/A (N/A)<br>\n"),
            get("", {{"LUDRA_SIM", ""}}).out);
}

TEST_F(CgiTest, SectionPages) {
  EXPECT_EQ(section_page(section_rows("", 5, true), "MAC"), get("s=1").out);
  EXPECT_EQ(section_page(section_rows("~2", 9, false), "MAC 2"), get("s=2&junk").out);
  EXPECT_EQ(section_page(section_rows("", 5, true) + section_rows("~2", 9, false), "all sections"),
            get(nullptr).out);
  EXPECT_EQ(section_page(section_rows("", 5, true) + section_rows("~2", 9, false), "all sections"),
            get("s=0").out);
  EXPECT_EQ(section_page("", "section 3"), get("s=3").out);
  EXPECT_EQ(section_page("", "section 2147483647"), get("s=4294967295").out);
}

TEST_F(CgiTest, ChangeRequestsWriteAndRedirect) {
  const struct {
    const char *query;
    std::string written;
  } cases[] = {
      {"S=rx_ok&val=0x1F", "wr4 0x1000 0x0 0x1f\n"},
      {"S=rx_ok&val=31", "wr4 0x1000 0x0 0x1f\n"},
      {"s=1&S=rx_ok&val=31", "wr4 0x1000 0x0 0x1f\n"},
      {"S=rx_ok", "wr4 0x1000 0x0 0xfffffffa\n"},  // toggles every bit of 5
      {"S=rx_ok%7E2&val=%30x2A", "wr4 0x2000 0x0 0x2a\n"},
      {"S=rx_ok~2", "wr4 0x2000 0x0 0xfffffff6\n"},
  };
  for (const auto &c : cases) {
    write_file(card(), kCard);
    write_file(trace(), "");
    RunResult r = get(c.query, {{"HTTP_REFERER", "http://h/cgi-bin/orvik.cgi?s=1"},
                                {"HTTP_HOST", "h"},
                                {"ORVIK_ALLOWED_HOSTS", "h"}});
    EXPECT_EQ(redirect("/cgi-bin/orvik.cgi?s=1"), r.out) << c.query;
    EXPECT_EQ(c.written, writes()) << c.query;
  }
}

TEST_F(CgiTest, ChangedValueIsWhatTheNextPageShows) {
  get("S=rx_ok%7E2&val=1234");
  EXPECT_EQ(section_page(section_rows("~2", 1234, false), "MAC 2"), get("s=2").out);
}

TEST_F(CgiTest, RedirectWithoutUsableReferer) {
  EXPECT_EQ(redirect("/cgi-bin/orvik.cgi"), get("S=rx_ok&val=1").out);
  EXPECT_EQ(redirect("/cgi-bin/orvik.cgi"),
            get("S=rx_ok&val=1", {{"HTTP_REFERER", "http://h/\r\nSet-Cookie: x=1"}}).out);
  // Without Host nothing shows the Referer to be of this site.
  EXPECT_EQ(redirect("/cgi/orvik.cgi"),
            get("S=rx_ok&val=1", {{"HTTP_REFERER", "javascript:alert(1)//"},
                                  {"SCRIPT_NAME", "/cgi/orvik.cgi"}}).out);
  EXPECT_EQ(redirect("/cgi/orvik.cgi"),
            get("S=rx_ok&val=1", {{"HTTP_REFERER", "http://evil.example\\@127.0.0.1:8080/"},
                                  {"HTTP_HOST", "127.0.0.1:8080"},
                                  {"HTTP_ORIGIN", "http://127.0.0.1:8080"},
                                  {"SCRIPT_NAME", "/cgi/orvik.cgi"}}).out);
}

TEST_F(CgiTest, ValueThatIsNotANumberOrDoesNotFitChangesNothing) {
  for (const char *q : {"S=rx_ok&val=abc", "S=rx_ok&val=", "S=rx_ok&val=12x"}) {
    EXPECT_EQ(error_page(400, "Error - value is not a number"), get(q).out) << q;
  }
  EXPECT_EQ(error_page(400, "value 4294967296 does not fit rx_ok~2 (32 bits: 0 to 4294967295)"),
            get("S=rx_ok~2&val=0x100000000").out);
  const char *why = "value -2147483649 does not fit rx_ok (32 bits: -2147483648 to 4294967295)";
  RunResult r = get("S=rx_ok&val=-2147483649");
  EXPECT_EQ(error_page(400, why), r.out);
  EXPECT_EQ("orvik.cgi: 400 " + std::string(why) + "; query \"S=rx_ok&val=-2147483649\"\n", r.err);
  // A read-only item is refused as such, whatever the value.
  EXPECT_EQ(error_page(500, "Error - change value was not successful"), get("S=link&val=2").out);
  EXPECT_EQ(kCard, read_file(card()));
  EXPECT_EQ("", writes());
  // Negative values fit as their two's complement.
  EXPECT_EQ(redirect("/cgi-bin/orvik.cgi"), get("S=rx_ok&val=-2").out);
  EXPECT_EQ("wr4 0x1000 0x0 0xfffffffe\n", writes());
}

TEST_F(CgiTest, RefusedChangesGiveErrorPages) {
  const std::string refused = error_page(500, "Error - change value was not successful");
  EXPECT_EQ(refused, get("S=nosuch&val=1").out);
  EXPECT_EQ(refused, get("S=rx_o&val=1").out);       // a prefix is not a name
  EXPECT_EQ(refused, get("S=rx_ok%00x&val=1").out);  // a NUL does not cut the name
  EXPECT_EQ(refused, get("S=link").out);             // read-only
  EXPECT_EQ(refused, get("S=rx_ok&val=1", {{"LUDRA_SIM", ""}}).out);
  EXPECT_EQ("", writes());
  EXPECT_EQ(kCard, read_file(card()));
}

TEST_F(CgiTest, LoadAndReadFailuresGiveErrorPages) {
  EXPECT_EQ(error_page(500, "Error - reading values from hardware"),
            get("s=1", {{"LUDRA_SIM", ""}}).out);
  write_file(dir_.file("addresses.xml"), "<nodevice/>\n");
  EXPECT_EQ(error_page(500, "Error - initialisation of ovkc"), get("s=1").out);
  std::remove(dir_.file("addresses.xml").c_str());
  EXPECT_EQ(error_page(500, "Error - could not open configuration file"), get("").out);
}

TEST_F(CgiTest, MessagesGoToStandardErrorOnly) {
  RunResult r = get("", {{"TESSEL_VERBOSE", "0"}});
  EXPECT_EQ(list_page(kIdent), r.out);
  EXPECT_NE(std::string::npos, r.err.find("loaded configuration")) << r.err;
}

TEST_F(CgiTest, ChangesFromAnotherSiteAreRefusedAndLogged) {
  RunResult r = get("S=rx_ok&val=7", {{"HTTP_HOST", "localhost:80"}, {"HTTP_ORIGIN", "http://localhost:81"}});
  EXPECT_EQ(error_page(403, "Error - change request from another site"), r.out);
  EXPECT_EQ("orvik.cgi: 403 Error - change request from another site; query \"S=rx_ok&val=7\"\n",
            r.err);
  EXPECT_EQ(list_page(kIdent), get("xS=rx_ok", {{"HTTP_HOST", "localhost:80"}}).out);
  EXPECT_EQ("", writes());
}

// A name of another site that points to this machine (DNS rebinding) reads
// nothing and changes nothing; the names listed in ORVIK_ALLOWED_HOSTS do.
TEST_F(CgiTest, HostsThatAreNotAllowedGetNothing) {
  const std::map<std::string, std::string> evil = {
      {"HTTP_HOST", "evil.example:18080"}, {"HTTP_ORIGIN", "http://evil.example:18080"},
      {"HTTP_REFERER", "http://evil.example:18080/cgi-bin/orvik.cgi?s=1"},
      {"ORVIK_ALLOWED_HOSTS", "card.example, evil.example:80"}};
  for (const char *q : {"", "s=1", "S=rx_ok&val=7", "S=rx_ok", "format=json&S=rx_ok"})
    EXPECT_EQ(error_page(421, "Error - host name not allowed"), get(q, evil).out) << q;
  for (const char *q : {"format=json", "format=prometheus&s=1"}) {
    std::string out = get(q, evil).out;
    EXPECT_EQ(0u, out.find(kGuard + "Status: 421\nContent-Type: ")) << out;
  }
  EXPECT_EQ("", read_file(trace()));  // the card was not even attached
  std::map<std::string, std::string> listed = {
      {"HTTP_HOST", "Card.Example:8080"}, {"HTTP_ORIGIN", "http://card.example:8080"},
      {"HTTP_REFERER", "http://card.example:8080/cgi-bin/orvik.cgi?s=2"},
      {"ORVIK_ALLOWED_HOSTS", "card.example, evil.example:80"}};
  EXPECT_EQ(list_page(kIdent), get("", listed).out);
  EXPECT_EQ(redirect("/cgi-bin/orvik.cgi?s=2"), get("S=rx_ok&val=7", listed).out);
  EXPECT_EQ("wr4 0x1000 0x0 0x7\n", writes());
}

// Texts of the description and of the card are shown, never run; an item
// name with "+" and "&" travels percent-encoded and names its item.
TEST_F(CgiTest, DescriptionAndCardTextsAreEscaped) {
  std::string design = kDesign;
  design.replace(design.find("header=\"MAC\""), 12, "header=\"&lt;b&gt;M&amp;C\"");
  design.replace(design.find("<name>rx_ok</name>"), 18, "<name>a+b&amp;c</name>");
  write_file(dir_.file("addresses.xml"), design);
  write_file(card(), std::string(kCard) + "ident <script>x</script> s&t c0 p0 c1 p1\n");
  EXPECT_EQ(page("<h1>Available sections</h1><a href=\"?s=1\">&lt;b&gt;M&amp;C</a>\n</br>\n"
                 "<a href=\"?s=2\">&lt;b&gt;M&amp;C 2</a>\n</br>\n" + kLiveLink +
                 "<h1>Identification</h1>\n"
                 "FW version: 7</br>\nBoard name: &lt;script&gt;x&lt;/script&gt; - s&amp;t<br>\n"
                 "IF0: c0 (p0)<br>\nIF1: c1 (p1)<br>\n</br>\n",
                 false),
            get("").out);
  std::string section = get("s=2").out;
  EXPECT_NE(std::string::npos, section.find("<title>ORVIK - &lt;b&gt;M&amp;C 2</title>"));
  EXPECT_NE(std::string::npos, section.find("<a href='?S=a%2Bb%26c~2'>Frames received</a>"));
  EXPECT_NE(std::string::npos, section.find("name=\"S\" value=\"a+b&amp;c~2\">"));
  EXPECT_EQ(redirect("/cgi-bin/orvik.cgi"), get("S=a%2Bb%26c~2").out);
  EXPECT_EQ("wr4 0x2000 0x0 0xfffffff6\n", writes());
  // The refusal of a value that does not fit names the item, escaped.
  EXPECT_EQ(error_page(400, "value 4294967296 does not fit a+b&amp;c~2 (32 bits: 0 to 4294967295)"),
            get("S=a%2Bb%26c~2&val=0x100000000").out);
}

// The answer with the time a scrape took, which differs from run to run,
// replaced by "T".
std::string timeless(std::string text) {
  static const std::string kLine = "\norvik_scrape_duration_seconds ";
  size_t at = text.find(kLine);
  if (at == std::string::npos) return text;
  at += kLine.size();
  return text.replace(at, text.find('\n', at) - at, "T");
}

// The live page sets a random token as a cookie and writes it into the
// page; its script and style run under the nonce of the page's policy.
TEST_F(CgiTest, LivePageCarriesItsTokenAndPolicy) {
  std::string out = get("view=live", {{"SCRIPT_NAME", "/cgi/orvik.cgi"}}).out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("\nSet-Cookie: orvik_live=([0-9a-f]{64}); "
                                                   "Path=/cgi/orvik.cgi; SameSite=Strict\n")))
      << out.substr(0, 800);
  std::string token = m[1];
  EXPECT_NE(std::string::npos, out.find("<meta name=\"orvik-token\" content=\"" + token + "\">"));
  EXPECT_EQ(0u, out.find(kGuard + "Content-Type: text/html; charset=utf-8\n"));
  ASSERT_TRUE(std::regex_search(out, m, std::regex("script-src 'nonce-([0-9a-f]{32})'")));
  EXPECT_NE(std::string::npos, out.find("<script nonce=\"" + m[1].str() + "\">"));
  EXPECT_EQ(std::string::npos, out.find("@NONCE@"));
  // A page loaded again keeps the token of its cookie; another gets a new one.
  std::string again = get("view=live", {{"HTTP_COOKIE", "a=b; orvik_live=" + token}}).out;
  EXPECT_NE(std::string::npos, again.find("orvik_live=" + token + "; Path=/;"));
  EXPECT_EQ(std::string::npos, get("view=live").out.find(token));
  // Its data: every section's values with the texts the section pages show;
  // a GET of the live view never writes.
  std::string data = get("view=live&format=json&S=rx_ok&val=1").out;
  EXPECT_NE(std::string::npos,
            data.find("\"value\":5,\"text\":\"5\",\"display\":\"5\",\"shown\":\"5\"}"))
      << data;
  EXPECT_NE(std::string::npos, data.find("\"text\":\"ON\",\"display\":\"UP\",\"shown\":\"UP\"}"))
      << data;
  EXPECT_NE(std::string::npos, data.find("\"name\":\"rx_ok~2\"")) << data;
  EXPECT_EQ("", writes());
}

// A change from the live page is a POST whose body carries the token of
// the cookie; without it, with another, from another site or another host
// nothing is written.
TEST_F(CgiTest, LiveChangesNeedTheTokenOfTheCookie) {
  const std::string token(64, 'a'), other(64, 'b');
  auto post = [&](const std::string &body, std::map<std::string, std::string> env = {}) {
    env.emplace("REQUEST_METHOD", "POST");
    env.emplace("CONTENT_LENGTH", std::to_string(body.size()));
    env.emplace("HTTP_COOKIE", "orvik_live=" + token);
    env.emplace("HTTP_HOST", "127.0.0.1:8080");
    return get("view=live", env, body).out;
  };
  const std::string change = "S=rx_ok%7E2&val=0x2A&token=";
  const std::string no_token = error_page(403, "Error - missing or wrong token");
  EXPECT_EQ(no_token, post("S=rx_ok&val=7"));
  EXPECT_EQ(no_token, post(change + other));
  EXPECT_EQ(no_token, post(change + token, {{"HTTP_COOKIE", "orvik_live=" + token.substr(1)}}));
  EXPECT_EQ(no_token, post(change + token, {{"HTTP_COOKIE", "x_orvik_live=" + token}}));
  EXPECT_EQ(no_token, post(change + token, {{"CONTENT_LENGTH", "20"}}));  // the token cut off
  EXPECT_EQ(error_page(403, "Error - change request from another site"),
            post(change + token, {{"HTTP_ORIGIN", "http://evil.example"}}));
  EXPECT_EQ(error_page(421, "Error - host name not allowed"),
            post(change + token, {{"HTTP_HOST", "evil.example"}}));
  EXPECT_EQ(error_page(413, "Error - request body too large"),
            post(change + token + "&" + std::string(5000, 'x')));
  EXPECT_EQ(error_page(400, "Error - no item to change"), post("token=" + token));
  EXPECT_EQ(error_page(400, "Error - value is not a number"), post("S=rx_ok&val=7x&token=" + token));
  EXPECT_EQ(error_page(500, "Error - change value was not successful"), post("S=link&token=" + token));
  EXPECT_EQ("", writes());
  EXPECT_EQ(kCard, read_file(card()));
  EXPECT_EQ(kGuard + "Content-Type: application/json\nCache-Control: no-store\n\n{\"ok\":true}\n",
            post(change + token, {{"HTTP_ORIGIN", "http://127.0.0.1:8080"},
                                  {"HTTP_SEC_FETCH_SITE", "same-origin"}}));
  EXPECT_EQ("wr4 0x2000 0x0 0x2a\n", writes());
}

// The value and the shown text of every item, in order: from the live
// data's items, or from its compact form, where an item without a text
// shows its value's digits.  An item that is not valid has the value null.
using Shown = std::vector<std::pair<std::string, std::string>>;
const char kJsonText[] = R"("(?:[^"\\]|\\.)*")";

Shown full_items(const std::string &out) {
  Shown items;
  std::regex item(std::string(R"("valid":(true|false),"value":("[0-9]+"|[0-9]+),[^{}]*?"shown":()") +
                  kJsonText + ")");
  for (std::sregex_iterator i(out.begin(), out.end(), item), end; i != end; ++i)
    items.emplace_back((*i)[1] == "true" ? (*i)[2].str() : "null", (*i)[3]);
  return items;
}

Shown compact_items(const std::string &out) {
  Shown items;
  size_t at = out.find("\"values\":[");
  if (at == std::string::npos) return items;
  std::string rest = out.substr(at);
  std::regex item(std::string(R"(\[(null|"[0-9]+"|[0-9]+)(?:,()") + kJsonText + R"())?\])");
  for (std::sregex_iterator i(rest.begin(), rest.end(), item), end; i != end; ++i) {
    std::string value = (*i)[1], shown = (*i)[2];
    if (shown.empty()) shown = value[0] == '"' ? value : '"' + value + '"';
    items.emplace_back(value, shown);
  }
  return items;
}

std::string layout_of(const std::string &out) {
  std::smatch m;
  return std::regex_search(out, m, std::regex("^\\{\"layout\":\"([0-9a-f]{16})\",")) ? m[1].str() : "";
}

// The compact data of the example description (sections of several
// modules, headings, enumerations, switches, counters) on the example card
// holds the full data's values and shown texts item for item; its key
// follows what the table is built from, not the values or the file's date.
TEST_F(CgiTest, LiveCompactDataHoldsTheFullDatasValues) {
  const std::string examples = std::string(ORVIK_SOURCE_DIR) + "/examples/";
  const std::string design = read_file(examples + "addresses.xml");
  write_file(dir_.file("addresses.xml"), design);
  // Without the card's running clock: the two reads show the same time.
  std::string card_text = read_file(examples + "card.sim");
  size_t clock = card_text.find("\nclock ");
  ASSERT_NE(std::string::npos, clock);
  card_text.erase(clock + 1, card_text.find('\n', clock + 1) - clock);
  write_file(card(), card_text);
  const char *kCompact = "view=live&format=json&values=1";
  auto body = [](const std::string &out) { return out.substr(out.find("\n\n") + 2); };
  std::string full = get("view=live&format=json").out, compact = get(kCompact).out;
  EXPECT_EQ(0u, compact.find(kGuard + "Content-Type: application/json\n\n{\"layout\":\""))
      << compact;
  Shown items = full_items(full);
  EXPECT_GT(items.size(), 40u);
  EXPECT_EQ(items, compact_items(compact));
  // The same identification as the full data, on one line.
  std::string ident = full.substr(full.find("\"identification\""));
  ident = ident.substr(0, ident.find("},\"sections\"") + 1);
  EXPECT_NE(std::string::npos, compact.find("\"," + ident + ",\"values\":[")) << compact;
  EXPECT_EQ(body(compact).size() - 1, body(compact).find('\n'));

  const std::string key = layout_of(body(compact));
  ASSERT_EQ(16u, key.size()) << compact;
  write_file(card(), kCard);  // other values, same layout
  std::string other = body(get(kCompact).out);
  EXPECT_EQ(key, layout_of(other));
  EXPECT_NE(compact_items(compact), compact_items(other));
  write_file(dir_.file("addresses.xml"), design);  // written again as it was
  EXPECT_EQ(key, layout_of(body(get(kCompact).out)));
  std::string relabelled = design;
  relabelled.replace(relabelled.find("<display>") + 9, 0, "x");
  write_file(dir_.file("addresses.xml"), relabelled);
  std::string changed = layout_of(body(get(kCompact).out));
  EXPECT_EQ(16u, changed.size());
  EXPECT_NE(key, changed);
  // Refusals and failures answer as the full data does.
  std::rename(card().c_str(), dir_.file("away").c_str());
  EXPECT_EQ(get("view=live&format=json").out, get(kCompact).out);
}

// orvik.cgi started by a FastCGI server: one process answers every request.
class FastCgiTest : public CgiTest {
 protected:
#ifndef ORVIK_HAVE_FCGI
  void SetUp() override { GTEST_SKIP() << "orvik.cgi is built without libfcgi"; }
#endif
  void start(std::vector<std::string> argv = {}) {
    argv.push_back(orvik_test::program("orvik.cgi"));
    app_ = std::make_unique<orvik_test::FcgiApp>(argv, std::vector<std::string>{"LUDRA_SIM=" + card()},
                                                 dir_.path(), dir_.file("sock"), dir_.file("log"));
  }

  // The same request, on the same card, to the FastCGI process and to the
  // program run as a CGI: the answers, the error logs and the card after
  // it must be the same.  Returns the answer.  query nullptr: unset.
  std::string same(const char *query, std::map<std::string, std::string> env = {}) {
    const char *shown = query != nullptr ? query : "(unset)";
    std::string before = read_file(card());
    if (query != nullptr) env["QUERY_STRING"] = query;
    auto f = app_->request(env);
    EXPECT_TRUE(f.complete) << shown;
    std::string card_after = read_file(card());
    if (!before.empty()) write_file(card(), before);
    env.erase("QUERY_STRING");
    RunResult c = get(query, env);
    EXPECT_EQ(timeless(c.out), timeless(f.out)) << shown;
    EXPECT_EQ(c.err, f.err) << shown;
    EXPECT_EQ(read_file(card()), card_after) << shown;
    return timeless(f.out);
  }

  // count mixed requests that leave the card as it was, each answer checked;
  // then the process must end cleanly.  Returns the growth in kB after the
  // first 100.
  long mixed_requests(int count) {
    const char *queries[] = {"",         "s=1",      "s=0",           nullptr,
                             "S=rx_ok&val=5", "S=nosuch", "S=rx_ok&val=x", "s=1&format=json",
                             "format=prometheus"};
    std::vector<std::string> expected;
    for (const char *q : queries) expected.push_back(same(q));
    long rss_warm = 0;
    for (int i = 0; i < count; ++i) {
      std::map<std::string, std::string> env;
      if (const char *q = queries[i % std::size(queries)]) env["QUERY_STRING"] = q;
      EXPECT_EQ(expected[i % std::size(queries)], timeless(app_->request(env).out)) << i;
      if (i == 99) rss_warm = rss();
    }
    long growth = rss() - rss_warm;
    EXPECT_EQ(0, app_->stop()) << read_file(dir_.file("log"));
    return growth;
  }

  long rss() const {
    std::string status = read_file("/proc/" + std::to_string(app_->pid()) + "/status");
    return atol(status.c_str() + status.find("VmRSS:") + 6);
  }

  std::unique_ptr<orvik_test::FcgiApp> app_;
};

TEST_F(FastCgiTest, AnswersAreTheCgisByteForByte) {
  start();
  const char *host = "127.0.0.1:8080", *own = "http://127.0.0.1:8080/cgi-bin/orvik.cgi?s=2";
  for (const char *q : {"", "s=1", "s=2&junk", "s=0", "s=3", "S=rx_ok%7E2", "S=rx_ok&interval=7",
                        "xS=rx_ok", "S=rx_ok&val=abc", "S=nosuch&val=1", "S=link", "format=json",
                        "s=2&format=json", "s=1&format=prometheus", "format=xml",
                        "view=live&format=json", "view=live&format=xml",
                        "view=live&format=json&values=1", "view=live&values=1&format=xml"})
    same(q, {{"REMOTE_ADDR", "192.0.2.1"}});
  same(nullptr);
  same("S=rx_ok&val=0x1F", {{"HTTP_REFERER", own}, {"HTTP_HOST", host}});
  same("S=rx_ok&val=1", {{"HTTP_HOST", host}, {"HTTP_SEC_FETCH_SITE", "cross-site"}});
  // The allowed names come with each request, as lighttpd's setenv passes them.
  same("s=1", {{"HTTP_HOST", "card.example"}, {"ORVIK_ALLOWED_HOSTS", "card.example"}});
  same("s=1", {{"HTTP_HOST", "card.example"}});
}

// Nothing of one request shows in the next: the card is read afresh, the
// description follows its file, failures leave no state behind.
TEST_F(FastCgiTest, EveryRequestSeesTheFileAndCardAsTheyAreNow) {
  start();
  EXPECT_EQ(list_page(kIdent), same(""));
  same("S=rx_ok%7E2&val=1234");
  EXPECT_EQ(section_page(section_rows("~2", 1234, false), "MAC 2"), same("s=2"));
  std::rename(card().c_str(), dir_.file("away").c_str());  // the card goes
  for (const char *q : {"", "s=1", "S=rx_ok&val=1", "format=json", "format=prometheus",
                        "view=live&format=json&values=1"})
    same(q);
  std::rename(dir_.file("away").c_str(), card().c_str());
  EXPECT_EQ(list_page(kIdent), same(""));
  // One section less, then no description, then a broken one, then back.
  std::string one = kDesign;
  write_file(dir_.file("addresses.xml"), one.erase(one.find("<address ba=\"0x2000\"/>"), 22));
  EXPECT_EQ(section_page("", "section 2"), same("s=2"));
  std::string one_section = same("view=live&format=json&values=1");  // the key of the new layout
  EXPECT_EQ(2u, compact_items(one_section).size()) << one_section;
  std::remove(dir_.file("addresses.xml").c_str());
  same("s=1");
  same("format=json");
  write_file(dir_.file("addresses.xml"), "<nodevice/>\n");
  same("s=1");
  write_file(dir_.file("addresses.xml"), kDesign);
  EXPECT_EQ(list_page(kIdent), same(""));
}

// A long mixed run in one process: every answer right, no growth, nothing
// left allocated at the end (LeakSanitizer in the sanitizer tree, valgrind
// in the plain one).
TEST_F(FastCgiTest, ThousandMixedRequestsInOneProcess) {
  start();
  long growth = mixed_requests(1000);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's quarantine grows by design
  EXPECT_LE(growth, 64) << "kB grown after the first 100 requests";
#else
  (void)growth;
#endif
}

// A stop that comes while the process goes back to waiting for the next
// request ends it all the same, at once.
TEST_F(FastCgiTest, StopRightAfterARequestEndsTheProcess) {
  for (int round = 0; round < 30; ++round) {
    std::remove(dir_.file("sock").c_str());
    start();
    EXPECT_TRUE(app_->request({}).complete) << round;
    ASSERT_EQ(0, app_->stop()) << round << read_file(dir_.file("log"));
  }
}

TEST_F(FastCgiTest, ThousandMixedRequestsUnderValgrind) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "valgrind cannot watch a sanitized program";
#endif
  start({"/usr/bin/valgrind", "-q", "--error-exitcode=1", "--leak-check=full",
         "--errors-for-leak-kinds=definite,indirect"});
  mixed_requests(1000);
}

}  // namespace
