// orvik-exporter: the card's state for Prometheus, from one process on one
// port.  GET /metrics reads the card afresh and answers the exposition that
// ovkshow --prometheus prints; GET / is a short landing page.  The design
// description is parsed once and again whenever its file changes.
//
// The register library is single-threaded and keeps its state in process
// globals: libmicrohttpd serves every connection from its one internal
// polling thread, and a mutex guards each use of the library all the same,
// so no two scrapes ever meet in it.  The main thread only waits for
// SIGTERM or SIGINT, then stops the server and releases the library.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netdb.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "card_identity.h"
#include "card_paths.h"
#include "cli.h"
#include "ludra.h"
#include "stat.h"
#include "status_format.h"
#include "tessel.h"

namespace {

using orvik_cli::fatal;

constexpr const char kDefaultListen[] = "127.0.0.1:9786";
constexpr const char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char kLanding[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>orvik exporter</title></head>\n"
    "<body><h1>orvik exporter</h1>\n<p>The ludra card's registers for Prometheus: "
    "<a href=\"/metrics\">/metrics</a>.</p></body></html>\n";

struct Options {
  std::string listen = kDefaultListen;
  std::string file = "addresses.xml";
};

void usage() {
  printf(
      "Usage: orvik-exporter [-hv] [-l ADDRESS:PORT] [-f FILE]\n"
      "-l, --listen ADDRESS:PORT           Serve /metrics there (default %s; [::1]:PORT for "
      "IPv6, :PORT on every interface)\n"
      "-f, --file FILE                     Design description (default addresses.xml, then in "
      "%s)\n"
      "-v, --verbose                       Library messages on standard error\n"
      "-h, --help                          Show this text\n"
      "    --version                       Print the version and exit\n",
      kDefaultListen, orvik::kConfigDir);
}

void read_options(int argc, char **argv, Options *opts) {
  enum { kOptVersion = 256 };
  static const struct option kLong[] = {
      {"listen", required_argument, nullptr, 'l'}, {"file", required_argument, nullptr, 'f'},
      {"verbose", no_argument, nullptr, 'v'},      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kOptVersion}, {nullptr, 0, nullptr, 0},
  };
  int c;
  while ((c = getopt_long(argc, argv, "l:f:vh", kLong, nullptr)) != -1) {
    switch (c) {
      case 'l': opts->listen = optarg; break;
      case 'f': opts->file = optarg; break;
      case 'v': verbose = 0; break;
      case 'h': usage(); exit(0);
      case kOptVersion: orvik_cli::print_version(); exit(0);
      default: exit(1);  // getopt_long has printed its diagnostic
    }
  }
  if (optind < argc) fatal(1, "Error - unexpected operand: %s", argv[optind]);
}

// The listening socket of ADDRESS:PORT; ends the run with status 1 when the
// text is no such address or the address cannot be taken.
int listen_on(const std::string &text) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) fatal(1, "Error - --listen needs ADDRESS:PORT: %s", text.c_str());
  std::string host = text.substr(0, colon);
  std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  uint64_t number = 0;
  if (!orvik_cli::parse_unsigned(port.c_str(), false, 65535, false, &number))
    fatal(1, "Error - not a port number: %s", text.c_str());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo *found = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) fatal(1, "Error - cannot listen on %s: %s", text.c_str(), gai_strerror(rc));
  int fd = -1, why = 0;
  for (const addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      why = errno;
      continue;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 128) != 0) {
      why = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) fatal(1, "Error - cannot listen on %s: %s", text.c_str(), strerror(why));
  return fd;
}

// The address the socket is bound to, as ADDRESS:PORT.
std::string bound_address(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  char host[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) == 0) {
    if (ss.ss_family == AF_INET6) {
      auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
      inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
      port = ntohs(in6->sin6_port);
      return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    auto *in = reinterpret_cast<sockaddr_in *>(&ss);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// The register library and the description it holds.  Every method takes
// the lock.
class Card {
 public:
  explicit Card(std::string file) : file_(std::move(file)) {}
  Card(const Card &) = delete;
  Card &operator=(const Card &) = delete;
  ~Card() {
    std::lock_guard<std::mutex> hold(lock_);
    ovkc_free();
  }

  // The first load; the error text when the description cannot be loaded.
  std::string load() {
    std::lock_guard<std::mutex> hold(lock_);
    return reload(orvik_status::description_stamp(file_));
  }

  // One scrape: the description again if its file changed, the card read
  // afresh, the exposition.
  std::string scrape() {
    std::lock_guard<std::mutex> hold(lock_);
    auto start = std::chrono::steady_clock::now();
    if (std::string now = orvik_status::description_stamp(file_); now != stamp_) {
      std::string why = reload(now);
      if (!why.empty())
        orvik_cli::warning("%s: %s; no values until the file changes", file_.c_str(), why.c_str());
    }
    orvik_status::CardIdentity card;
    card.read();
    bool up = loaded_ && ovkc_read_values() == OVKC_OK;
    if (up) ovkc_solver();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    orvik_status::ValueView view{nullptr, nullptr, &names_, card.view()};
    if (up) {
      view = orvik_status::current_values(names_);
      view.identity = card.view();
    }
    // The values stay until the answer is sent (release): freeing a large
    // list takes as long as a good part of the read.
    return writer_.text(view, orvik_status::Scrape{up, took.count()});
  }

  // After an answer has gone: the values of its scrape, if any, go too.
  void release() {
    std::lock_guard<std::mutex> hold(lock_);
    ovkc_free_datalist();
  }

 private:
  // Loads the description, whose file has the stamp given, with the lock
  // held; the error text on failure, which leaves nothing loaded.
  std::string reload(const std::string &stamp) {
    writer_.forget();
    stamp_ = stamp;
    int rc = ovkc_init(file_.c_str());
    loaded_ = rc == OVKC_OK;
    if (!loaded_) {
      ovkc_free();
      names_.clear();
      return orvik_status::init_error(rc);
    }
    names_ = orvik_status::section_names();
    return {};
  }

  std::mutex lock_;
  std::string file_;
  std::string stamp_;
  bool loaded_ = false;
  std::vector<std::string> names_;
  orvik_status::PrometheusWriter writer_;
};

void free_text(void *text) { delete static_cast<std::string *>(text); }

// Answers with body, which the server frees once it is sent.
MHD_Result send(MHD_Connection *connection, unsigned status, std::string body, const char *type,
                bool allow = false) {
  auto *text = new (std::nothrow) std::string(std::move(body));
  if (text == nullptr) return MHD_NO;
  MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
      text->size(), text->data(), &free_text, text);
  if (response == nullptr) {
    delete text;
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  if (allow) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  MHD_Result rc = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return rc;
}

// One request.  Requests have no body worth reading: anything sent with
// one is answered without reading it.
MHD_Result on_request(void *cls, MHD_Connection *connection, const char *url, const char *method,
                      const char * /*version*/, const char * /*upload_data*/,
                      size_t * /*upload_data_size*/, void ** /*state*/) {
  auto *card = static_cast<Card *>(cls);
  const char *text = "text/plain; charset=utf-8";
  bool get = strcmp(method, MHD_HTTP_METHOD_GET) == 0 || strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  // Nothing may leave this C callback by an exception: without memory the
  // connection is closed.
  try {
    if (strcmp(url, "/metrics") == 0) {
      if (!get) return send(connection, 405, "Only GET and HEAD\n", text, true);
      return send(connection, 200, card->scrape(), kMetricsType);
    }
    if (strcmp(url, "/") == 0) {
      if (!get) return send(connection, 405, "Only GET and HEAD\n", text, true);
      return send(connection, 200, kLanding, "text/html; charset=utf-8");
    }
    return send(connection, 404, "Not found: the metrics are at /metrics\n", text);
  } catch (...) {
    return MHD_NO;
  }
}

// Called by the server once an answer has been sent, or the connection
// dropped.
void on_completed(void *cls, MHD_Connection *, void **, MHD_RequestTerminationCode) {
  static_cast<Card *>(cls)->release();
}

}  // namespace

int main(int argc, char **argv) {
  // Every scrape frees a whole value list of small records and then asks
  // for large buffers; with fast bins glibc merges all those records at
  // the first large request.  Without them a free merges at once, and a
  // scrape of a large description takes about a sixth less time.
  mallopt(M_MXFAST, 0);
  verbose = -1;
  Options opts;
  read_options(argc, argv, &opts);
  int fd = listen_on(opts.listen);
  Card card(opts.file);
  std::string why = card.load();
  if (!why.empty()) fatal(1, "%s: %s", opts.file.c_str(), why.c_str());

  // The server's thread inherits the blocked signals: they reach sigwait.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  MHD_Daemon *daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
      &on_request, &card, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_NOTIFY_COMPLETED,
      &on_completed, &card, MHD_OPTION_CONNECTION_LIMIT, 256U,
      MHD_OPTION_CONNECTION_TIMEOUT, 30U, MHD_OPTION_END);
  if (daemon == nullptr) fatal(1, "Error - cannot start the HTTP server");
  orvik_cli::warning("listening on %s", bound_address(fd).c_str());
  int sig = 0;
  sigwait(&stop, &sig);
  MHD_stop_daemon(daemon);  // the listening socket goes with the process
  return 0;
}
