// The live page's data: the fields the page adds to every item of the JSON
// values, and the compact form of its steady polling, which carries what
// changes between two reads and a key of the layout it fits.
#ifndef ORVIK_CGI_LIVE_VALUES_H
#define ORVIK_CGI_LIVE_VALUES_H

#include <stdio.h>

#include <string>
#include <string_view>
#include <vector>

#include "stat.h"
#include "status_format.h"

namespace orvik_cgi {

// The item's fields that the live page's data adds to the JSON values:
// "shown", the value as the section pages show it, as plain text (its
// "display" text; the console's text where that is null); and for a
// writable enumeration "options", its values and texts.
void append_live_fields(const value_t &v, const std::string *display, std::string *out);

// The key of a value list's layout: 16 hexadecimal digits that change
// whenever what the page builds its table from changes (the sections,
// headings, names, labels, formats, access and options of the items).
// A process that keeps the description loaded keeps the key as long as the
// value lists hold the same register records, and forgets it when the
// description is loaded again (its records may lie where the old ones lay).
class LayoutKey {
 public:
  const std::string &of(const orvik_status::ValueView &view);
  void forget();

 private:
  std::vector<const module_reg_t *> items_;
  std::string key_;
};

// The compact data, one line:
//   {"layout":KEY,"identification":{...},"values":[ITEM,...]}
// with one ITEM per item of the full data in its order (headings left
// out): [value] when the item is valid and shows its value's decimal
// digits, else [value,"shown"], the value null when the item is not valid.
void write_live_values(FILE *out, const orvik_status::ValueView &view, std::string_view key);

}  // namespace orvik_cgi

#endif
