// orvik.cgi: the card's status pages for a web server.
//
// Started by a web server as a CGI program it answers one request: read the
// request, load the design description, then exactly one answer on
// standard output (list page, section page, redirect after a change, or
// error page).  Started by a FastCGI server (standard input is a listening
// socket) it answers request after request in one process and keeps the
// parsed description between them, loading it again when the file changes;
// the card is read afresh for every request and the answers are the same,
// byte for byte.  The exit status is 0 on every path; failures are told by
// the error page and its status.  Messages go to standard error, which the
// server keeps as its error log; every refused or failed request leaves one
// line there.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "description.h"
#include "format_answer.h"
#include "html.h"
#include "live_page.h"
#include "live_values.h"
#include "ludra.h"
#include "request.h"
#include "site.h"
#include "stat.h"
#include "status_format.h"
#include "tessel.h"

#ifdef ORVIK_HAVE_FCGI
#include <fcgiapp.h>
#endif

namespace {

using orvik_cgi::Description;
using orvik_cgi::Format;
using orvik_cgi::Page;
using orvik_cgi::Request;
using orvik_cgi::ValueKind;


// The request's environment: the process's own for a CGI, the parameters
// of the FastCGI request otherwise.  Returns nullptr for an unset name.
using Lookup = std::function<const char *(const char *)>;

// Where the error log lines go.
using LogLine = std::function<void(const std::string &)>;

// Up to n bytes of the request body.
using ReadBody = std::function<std::string(size_t n)>;

// Identification texts stay unset when the card could not be read.
const char *shown(const char *text) { return text != nullptr ? text : "N/A"; }

// One answer: the page document on the answer's stream, its body released
// when the answer is done.
class Answer {
 public:
  Answer(FILE *out, const Lookup &env, const LogLine &log)
      : out_(out), env_(env), log_(log) {
    html_init_doc(&doc_, 1, 0, nullptr, out);
  }
  Answer(const Answer &) = delete;
  Answer &operator=(const Answer &) = delete;
  ~Answer() { html_free_doc(&doc_); }

  html_doc_t *doc() { return &doc_; }
  void append(html_tag_t *tag) { html_append_body_tag(&doc_, tag); }

  // The error page, and its line in the error log.
  void fail(uint32_t status, const char *message) {
    html_free_doc(&doc_);
    html_render_error(&doc_, status, message);
    log_failure(status, message);
  }

  // The error log line alone, for answers that are not pages.
  void log_failure(uint32_t status, const char *message) {
    std::string line = "orvik.cgi: " + std::to_string(status) + " " + message;
    const char *query = env_("QUERY_STRING");
    line += "; query \"" + printable(query != nullptr ? query : "") + "\"";
    if (const char *peer = env_("REMOTE_ADDR")) line += " from " + printable(peer);
    log_(line);
  }

  void redirect(const char *target) {
    html_init_doc(&doc_, 1, 0, target, out_);
    html_render(&doc_);
  }

  // Kept until the page is written.
  void set_title(std::string title) {
    title_ = std::move(title);
    doc_.title = title_.c_str();
  }

 private:
  // A log line stays one line: control bytes become "?", and it stays short.
  static std::string printable(const char *text) {
    std::string out;
    for (const char *p = text; *p != '\0' && out.size() < 200; ++p)
      out += (unsigned char)*p < 0x20 || *p == 0x7f || *p == '"' ? '?' : *p;
    return out;
  }

  FILE *out_;
  const Lookup &env_;
  const LogLine &log_;
  html_doc_t doc_ = {};
  std::string title_;
};

// A text node owning a text made by html_alloc_string.
html_tag_t *owned_text(char *text) {
  return html_create_tag(text, nullptr, 1, 0, 1, 0, nullptr, nullptr);
}

void print_sections(Answer &page, const std::vector<std::string> &names) {
  unsigned number = 1;
  for (const std::string &name : names) {
    page.append(owned_text(html_alloc_string("<a href=\"?s=%u\">%s</a>\n", number++,
                                             html_escaped(name.c_str()).c_str())));
    page.append(html_create_linebreak());
  }
}

void identify(Answer &page, const orvik_status::Identity &id) {
  page.append(html_create_const_text("<h1>Identification</h1>\n"));
  page.append(owned_text(html_alloc_string("FW version: %u", id.fw_version)));
  page.append(html_create_linebreak());
  const char *texts[6] = {id.board,   id.board_subtype, id.if0_card,
                          id.if0_chip, id.if1_card,      id.if1_chip};
  std::string t[6];  // texts of the card: escaped like every other text
  for (int i = 0; i < 6; ++i) t[i] = html_escaped(shown(texts[i]));
  page.append(owned_text(html_alloc_string(
      "Board name: %s - %s<br>\nIF0: %s (%s)<br>\nIF1: %s (%s)<br>\n", t[0].c_str(),
      t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(), t[5].c_str())));
  page.append(html_create_linebreak());
}

void build_list_page(Answer &page, Description &description) {
  page.append(html_create_const_text("<h1>Available sections</h1>"));
  ovkc_read_values();  // applies the configuration items; the names need no read
  print_sections(page, description.section_names());
  page.append(html_create_link("?view=live", "Live view"));
  page.append(html_create_linebreak());
  identify(page, description.identification());
}

// The title of a section page names its section.
std::string section_title(int32_t section, const std::vector<std::string> &names) {
  if (section == 0) return "ORVIK - all sections";
  if (static_cast<size_t>(section) > names.size())
    return "ORVIK - section " + std::to_string(section);
  return "ORVIK - " + html_escaped(names[static_cast<size_t>(section) - 1].c_str());
}

// False when the card could not be read.
bool build_section_page(Answer &page, int32_t section, Description &description) {
  if (ovkc_read_values_by_module(section) != OVKC_OK) return false;
  ovkc_solver();
  // The section page reloads itself so the registers stay current.
  html_init_doc(page.doc(), 1, 5, nullptr, page.doc()->out);
  page.set_title(section_title(section, description.section_names()));
  page.append(html_create_link("?", "List of sections"));
  page.append(html_create_linebreak());
  html_tag_t *table = html_create_table_from_list(ovkc_get_datalist());
  if (table != nullptr) page.append(table);
  ovkc_free_datalist();  // the table holds its own copies
  return true;
}

// The headers that tell where the request came from.
orvik_cgi::RequestHeaders request_headers(const Lookup &env) {
  orvik_cgi::RequestHeaders headers;
  headers.host = env("HTTP_HOST");
  headers.origin = env("HTTP_ORIGIN");
  headers.referer = env("HTTP_REFERER");
  headers.fetch_site = env("HTTP_SEC_FETCH_SITE");
  const char *https = env("HTTPS");
  headers.https = https != nullptr && strcmp(https, "on") == 0;
  return headers;
}

// The list of further host names comes with the request (lighttpd's
// setenv.add-environment, also for FastCGI), or else from the process
// environment (a FastCGI server's bin-environment).
bool host_allowed(const Lookup &env, const orvik_cgi::RequestHeaders &headers) {
  const char *allowed = env("ORVIK_ALLOWED_HOSTS");
  if (allowed == nullptr) allowed = getenv("ORVIK_ALLOWED_HOSTS");
  return orvik_cgi::host_allowed(headers.host, allowed, headers.https);
}

// The result of ovkc_change_value.
int change_value(const Request &req) {
  if (!req.item_usable) return OVKC_CHANGE_NO_ITEM;  // a name holding a NUL byte names no item
  if (req.value_kind == ValueKind::kNumber)
    return ovkc_change_value(req.item.c_str(), MODE_SET, req.value);
  return ovkc_change_value(req.item.c_str(), MODE_TOGGLE, 0);
}

// A JSON or Prometheus answer on out.
void answer_in_format(const Request &req, Answer &page, Description &description, FILE *out) {
  int rc = description.load();
  if (rc != OVKC_OK) {
    page.log_failure(500, orvik_status::init_error(rc).c_str());
    orvik_cgi::write_format_error(out, req.format, 500, orvik_status::init_error(rc).c_str());
    description.drop();
    return;
  }
  if (verbose >= 0) verbose_msg(0, "loaded configuration");
  orvik_status::Identity id = description.identification();
  orvik_cgi::ValuesWriter values;
  if (req.live && req.values_only)
    values = [&description](FILE *f, const orvik_status::ValueView &view) {
      orvik_cgi::write_live_values(f, view, description.layout_key().of(view));
    };
  else if (req.live)
    values = [](FILE *f, const orvik_status::ValueView &view) {
      orvik_status::write_json_values(f, view, nullptr, orvik_cgi::append_live_fields);
    };
  if (!orvik_cgi::write_format_document(req, out, id, description.section_names(), values))
    page.log_failure(500, orvik_cgi::kReadError);
  description.done();
}

void answer(const Request &req, Answer &page, Description &description, const Lookup &env) {
  int rc = description.load();
  if (rc != OVKC_OK) {
    page.fail(500, orvik_status::init_error(rc).c_str());
    description.drop();
    return;
  }
  if (verbose >= 0) verbose_msg(0, "loaded configuration");

  if (req.change) {
    int rc = change_value(req);
    std::string why = ovkc_change_message();  // a value that does not fit the item
    description.done();
    if (rc == OVKC_OK && req.live)
      orvik_cgi::write_live_done(page.doc()->out);
    else if (rc == OVKC_OK)
      page.redirect(orvik_cgi::redirect_target(request_headers(env), env("SCRIPT_NAME")).c_str());
    else if (rc == OVKC_CHANGE_OUT_OF_RANGE)
      page.fail(400, why.c_str());
    else
      page.fail(500, "Error - change value was not successful");
    return;
  }

  if (req.page == Page::kSection) {
    if (!build_section_page(page, req.section, description)) {
      page.fail(500, orvik_cgi::kReadError);
      description.done();
      return;
    }
  } else {
    build_list_page(page, description);
  }
  html_render(page.doc());
  description.done();
}

// A request refused before the card is touched, answered in its format.
void refuse(const Request &req, Answer &page, FILE *out, unsigned status, const char *message) {
  if (req.change || req.format == Format::kHtml || req.format == Format::kUnknown) {
    page.fail(status, message);
    return;
  }
  page.log_failure(status, message);
  orvik_cgi::write_format_error(out, req.format, status, message);
}

// The live view: a GET reads (the page, or with format=json the values of
// every section) and never writes; a POST is a change, its request and
// token in the form body.
orvik_cgi::LiveRefusal live_request(const Lookup &env, const ReadBody &read_body, Request *req) {
  const char *method = env("REQUEST_METHOD");
  if (method == nullptr || strcmp(method, "POST") != 0) {
    req->change = false;
    req->page = Page::kSection;
    req->section = 0;
    return {};
  }
  const char *length = env("CONTENT_LENGTH");
  size_t digits = length != nullptr ? strspn(length, "0123456789") : 0;
  size_t n = digits > 0 && digits <= 6 && length[digits] == '\0' ? strtoul(length, nullptr, 10) : 0;
  if (digits > 6 || n > orvik_cgi::kMaxLiveBody) {
    req->change = true;
    return {413, "Error - request body too large"};
  }
  return orvik_cgi::live_change(read_body(n), env("HTTP_COOKIE"), req);
}

void answer_live_page(const Lookup &env, Answer &page, FILE *out) {
  std::string token = orvik_cgi::cookie_token(env("HTTP_COOKIE"));
  if (token.empty()) token = orvik_cgi::new_token();
  std::string nonce = orvik_cgi::new_nonce();
  if (token.empty() || nonce.empty()) {
    page.fail(500, "Error - no random numbers for the token");
    return;
  }
  orvik_cgi::write_live_page(out, token, nonce, env("SCRIPT_NAME"), request_headers(env).https);
}

// One request, answered on out.
void handle(const Lookup &env, Description &description, FILE *out, const LogLine &log,
            const ReadBody &read_body) {
  Answer page(out, env, log);
  fputs(orvik_cgi::kSecurityHeaders, out);
  try {
    Request req = orvik_cgi::parse_request(env("QUERY_STRING"));
    orvik_cgi::RequestHeaders headers = request_headers(env);
    orvik_cgi::LiveRefusal live;
    if (req.live) live = live_request(env, read_body, &req);
    // Pages read by another site through a name of its own that points to
    // this machine (DNS rebinding) carry that site's name as Host.
    if (!host_allowed(env, headers))
      refuse(req, page, out, 421, "Error - host name not allowed");
    else if (req.change && orvik_cgi::from_other_site(headers))
      page.fail(403, "Error - change request from another site");
    else if (live.status != 0)
      page.fail(live.status, live.message);
    // A value that is not a number must never reach the card: without this
    // check the request would fall back to toggling the item's bits.
    else if (req.change && req.value_kind == ValueKind::kInvalid)
      page.fail(400, "Error - value is not a number");
    else if (!req.change && req.format == Format::kUnknown)
      page.fail(400, "Error - unknown format");
    else if (req.live && !req.change && req.format == Format::kHtml)
      answer_live_page(env, page, out);
    else if (!req.change && req.format != Format::kHtml)
      answer_in_format(req, page, description, out);
    else
      answer(req, page, description, env);
  } catch (...) {
    description.drop();
    page.fail(500, "Error - out of memory");
  }
}

void run_cgi() {
  static char out_buffer[1 << 16];
  setvbuf(stdout, out_buffer, _IOFBF, sizeof(out_buffer));
  Description description(false);
  handle([](const char *name) -> const char * { return getenv(name); }, description, stdout,
         [](const std::string &line) { fprintf(stderr, "%s\n", line.c_str()); },
         [](size_t n) {
           std::string body(n, '\0');
           body.resize(fread(body.data(), 1, n, stdin));
           return body;
         });
  fflush(stdout);
}

#ifdef ORVIK_HAVE_FCGI

volatile sig_atomic_t stopping = 0;
int stop_fd = -1;  // /dev/null, put in the listening socket's place by a stop

// A stop that comes after the loop's check but before accept() waits
// would be lost, and the process would wait for a request that never
// comes: the process's own descriptor of the listening socket is replaced,
// so that accept() fails at once (other processes sharing the socket keep
// theirs, and a request under way has its own connection).
void stop(int) {
  int saved = errno;
  stopping = 1;
  FCGX_ShutdownPending();
  if (stop_fd >= 0) dup2(stop_fd, 0);
  errno = saved;
}

// A FastCGI server hands over a listening socket as standard input: it is
// a socket with no peer.
bool started_by_fastcgi_server() {
  struct sockaddr_storage peer;
  socklen_t len = sizeof peer;
  return getpeername(0, reinterpret_cast<struct sockaddr *>(&peer), &len) != 0 &&
         errno == ENOTCONN;
}

// A stream whose bytes collect in a string.  The string serves request
// after request, so its memory is not grown afresh for every answer; out of
// memory fails the write as a full memory stream would.
ssize_t append_to_string(void *cookie, const char *data, size_t n) {
  try {
    static_cast<std::string *>(cookie)->append(data, n);
    return static_cast<ssize_t>(n);
  } catch (...) {
    return -1;
  }
}

// An answer larger than this gives its memory back once it is sent.
constexpr size_t kKeptAnswer = size_t{4} << 20;

FILE *open_string_stream(std::string *text) {
  cookie_io_functions_t io = {};
  io.write = append_to_string;
  FILE *f = fopencookie(text, "w", io);
  if (f != nullptr) setvbuf(f, nullptr, _IOFBF, 1 << 16);
  return f;
}

// Requests until the server closes the socket or asks the process to stop
// (SIGTERM, SIGUSR1).  Each answer is built in memory, then sent whole.
void run_fastcgi() {
  stop_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  struct sigaction sa = {};
  sa.sa_handler = stop;  // no SA_RESTART: a waiting accept returns
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGUSR1, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  if (FCGX_Init() != 0) return;
  FCGX_Request request;
  if (FCGX_InitRequest(&request, 0, 0) != 0) return;
  Description description(true);
  std::string answer;
  while (!stopping && FCGX_Accept_r(&request) >= 0) {
    answer.clear();
    FILE *out = open_string_stream(&answer);
    const Lookup env = [&request](const char *name) -> const char * {
      return FCGX_GetParam(name, request.envp);
    };
    const LogLine log = [&request](const std::string &line) {
      FCGX_FPrintF(request.err, "%s\n", line.c_str());
    };
    if (out != nullptr) {
      const ReadBody read_body = [&request](size_t n) {
        std::string body(n, '\0');
        int got = n > 0 ? FCGX_GetStr(body.data(), static_cast<int>(n), request.in) : 0;
        body.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return body;
      };
      handle(env, description, out, log, read_body);
      fclose(out);
      FCGX_PutStr(answer.data(), static_cast<int>(answer.size()), request.out);
      if (answer.capacity() > kKeptAnswer) std::string().swap(answer);
    } else {
      log("orvik.cgi: 500 Error - out of memory");
      FCGX_FPrintF(request.out, "%sStatus: 500\n\n", orvik_cgi::kSecurityHeaders);
    }
    FCGX_Finish_r(&request);
  }
  FCGX_Free(&request, 1);
}

#endif

}  // namespace

int main() {
#ifdef ORVIK_HAVE_FCGI
  if (started_by_fastcgi_server()) {
    run_fastcgi();
    return 0;
  }
#endif
  run_cgi();
  return 0;
}
