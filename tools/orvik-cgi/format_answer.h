// Answers of orvik.cgi for scripts and monitoring: the list and section
// pages as JSON, and every section's values in the Prometheus text
// exposition format.  No refresh and no HTML; failures keep the status
// codes of the pages, with a short body in the asked format.
#ifndef ORVIK_CGI_FORMAT_ANSWER_H
#define ORVIK_CGI_FORMAT_ANSWER_H

#include <stdio.h>

#include <functional>

#include "request.h"
#include "status_format.h"

namespace orvik_cgi {

constexpr const char kReadError[] = "Error - reading values from hardware";

// With the design description loaded: reads the card and writes the whole
// answer (CGI header lines and body) to out.  req.format is kJson or
// kPrometheus; id is the identification to show, names the description's
// section names (orvik_status::section_names).  False when the card could
// not be read; the answer is then the error answer with kReadError.
// json_values, when set, writes a JSON values document in place of
// write_json_values.
using ValuesWriter = std::function<void(FILE *, const orvik_status::ValueView &)>;
bool write_format_document(const Request &req, FILE *out, const orvik_status::Identity &id,
                           const std::vector<std::string> &names,
                           const ValuesWriter &json_values = {});

// The error answer in format: its status line, and a short body.
void write_format_error(FILE *out, Format format, unsigned status, const char *message);

}  // namespace orvik_cgi

#endif
