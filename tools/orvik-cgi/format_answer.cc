// JSON and Prometheus answers of orvik.cgi.
#include "format_answer.h"

#include <chrono>
#include <string>
#include <vector>

#include "stat.h"
#include "status_format.h"

namespace orvik_cgi {

namespace {

const char *content_type(Format format) {
  return format == Format::kJson ? "application/json"
                                 : "text/plain; version=0.0.4; charset=utf-8";
}

void write_head(FILE *out, Format format, unsigned status) {
  // A CGI answer with no Status line is taken as 200, so only other codes write one.
  if (status != 200) fprintf(out, "Status: %u\n", status);
  fprintf(out, "Content-Type: %s\n\n", content_type(format));
}

}  // namespace

void write_format_error(FILE *out, Format format, unsigned status, const char *message) {
  write_head(out, format, status);
  if (format == Format::kJson)
    orvik_status::write_json_error(out, status, message);
  else
    orvik_status::write_prometheus_error(out, message);
}

bool write_format_document(const Request &req, FILE *out, const orvik_status::Identity &id,
                           const std::vector<std::string> &names,
                           const ValuesWriter &json_values) {
  // The list page needs only the section names and the identification; the data list it reads is
  // freed before returning.
  if (req.format == Format::kJson && req.page == Page::kList) {
    ovkc_read_values();  // applies the configuration items, as the list page does
    write_head(out, req.format, 200);
    orvik_status::write_json_sections(out, names, id);
    ovkc_free_datalist();
    return true;
  }
  // A scrape always takes every section.
  bool scrape = req.format == Format::kPrometheus;
  // Section 0 reads every module; a JSON section page reads only the one it asked for.
  int32_t section = scrape ? 0 : req.section;
  // The time taken covers the read and the solver, and goes into the scrape's answer in seconds.
  auto start = std::chrono::steady_clock::now();
  if (ovkc_read_values_by_module(section) != OVKC_OK) {
    // The data list is freed on a failed read before either answer is written.
    ovkc_free_datalist();
    if (!scrape) {
      write_format_error(out, req.format, 500, kReadError);
      return false;
    }
    // A card that cannot be read is what monitoring alerts on: orvik_up 0.
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    write_head(out, req.format, 200);
    orvik_status::write_prometheus(out, orvik_status::ValueView{nullptr, nullptr, &names, id},
                                   orvik_status::Scrape{false, took.count()});
    return true;
  }
  // The solver runs only after a successful read, before the values are taken.
  ovkc_solver();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  orvik_status::ValueView view = orvik_status::current_values(names);
  view.identity = id;
  write_head(out, req.format, 200);
  // A caller's writer takes the whole JSON values answer; Prometheus always uses the library's
  // writer with the read marked good.
  if (req.format == Format::kJson && json_values)
    json_values(out, view);
  else if (req.format == Format::kJson)
    orvik_status::write_json_values(out, view, nullptr);
  else
    orvik_status::write_prometheus(out, view, orvik_status::Scrape{true, took.count()});
  // The values are written before the data list is freed.
  ovkc_free_datalist();
  return true;
}

}  // namespace orvik_cgi
