// What a program that keeps the design description loaded between
// requests or scrapes reads afresh each time: the card's identification
// (the library reads it only when it loads the description, and the card
// may have come or gone since), and a stamp of the description's file
// that changes whenever the file does.
#ifndef ORVIK_CARD_IDENTITY_H
#define ORVIK_CARD_IDENTITY_H

#include <stdint.h>

#include <string>

#include "status_format.h"

namespace orvik_status {

struct CardIdentity {
  bool known = false;  // the card could be attached
  uint32_t fw_version = 0;
  std::string texts[6];

  // Reads it from the card now.
  void read();
  // As the pages and formats show it: unset texts when the card could not
  // be attached, as a fresh process shows it.  Valid while this lives.
  Identity view() const;
};

// The file the library opens for name (as given, then in the
// configuration directory) as a text that changes whenever the file does:
// path, device, inode, size and times; empty when neither place holds a
// readable file.
std::string description_stamp(const std::string &name);

}  // namespace orvik_status

#endif
