// orvik.cgi's design description.
#include "description.h"

#include "stat.h"

namespace orvik_cgi {
namespace {

const char kDescription[] = "addresses.xml";

}  // namespace

// Filled from orvik_status on the first call after each load; unload and a CGI's load clear
// names_ready_, so the next call reads the names of the description now loaded.
const std::vector<std::string> &Description::section_names() {
  if (!names_ready_) names_ = orvik_status::section_names();
  names_ready_ = true;
  return names_;
}

int Description::load() {
  if (!persistent_) {
    names_ready_ = false;
    return ovkc_init(kDescription);
  }
  std::string now = orvik_status::description_stamp(kDescription);
  // An empty stamp never matches, so a file whose stamp cannot be had is loaded again on every
  // request.
  if (loaded_ && !now.empty() && now == identity_) return OVKC_OK;
  unload();
  int rc = ovkc_init(kDescription);
  if (rc != OVKC_OK) {
    // loaded_ stays false after a failure, so the next request tries the whole load again.
    ovkc_free();
    return rc;
  }
  loaded_ = true;
  identity_ = now;
  return OVKC_OK;
}

void Description::done() {
  if (persistent_)
    ovkc_free_datalist();
  else
    ovkc_free();
}

void Description::drop() {
  if (persistent_) unload();
  ovkc_free();
}

orvik_status::Identity Description::identification() {
  if (!persistent_) return orvik_status::library_identity();
  card_.read();
  return card_.view();
}

void Description::unload() {
  if (loaded_) ovkc_free();
  layout_key_.forget();
  names_.clear();
  names_ready_ = false;
  loaded_ = false;
  identity_.clear();
}

}  // namespace orvik_cgi
