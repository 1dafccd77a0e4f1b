// orvik.cgi's design description: the register library's loaded
// description, kept between the requests of a persistent (FastCGI)
// process while its file stays the same, and the card identification the
// list page shows.
#ifndef ORVIK_CGI_DESCRIPTION_H
#define ORVIK_CGI_DESCRIPTION_H

#include <stdint.h>

#include <string>
#include <vector>

#include "card_identity.h"
#include "live_values.h"
#include "status_format.h"

namespace orvik_cgi {

// The design description as the register library holds it.  A CGI loads it
// for its one request; a persistent process keeps it while the file stays
// the same (same path, device, inode, size and times).
class Description {
 public:
  explicit Description(bool persistent) : persistent_(persistent) {}
  Description(const Description &) = delete;
  Description &operator=(const Description &) = delete;
  ~Description() { unload(); }

  // The key of the live view's layout, kept with the loaded description.
  LayoutKey &layout_key() { return layout_key_; }
  // The section names of the loaded description, read once per load.
  const std::vector<std::string> &section_names();
  // The result of ovkc_init.
  int load();
  // The end of one request: the values read for it go.
  void done();
  // A failed request leaves nothing behind either.
  void drop();
  // The card's identification: read from the card now for a persistent
  // process, as the library's initialisation left it for a CGI.  Valid
  // until the next call.
  orvik_status::Identity identification();

 private:
  void unload();

  bool persistent_;
  bool loaded_ = false;
  std::string identity_;  // the stamp of the file loaded
  LayoutKey layout_key_;
  orvik_status::CardIdentity card_;
  std::vector<std::string> names_;
  bool names_ready_ = false;
};

}  // namespace orvik_cgi

#endif
