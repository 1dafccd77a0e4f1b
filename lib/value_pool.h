// Value pool: the entries of the value list read last, kept for the read
// that follows.  A front end polling the card (a FastCGI process, a
// monitoring scrape, ovkshow -w) reads the same items again and again;
// an entry made for the same item is then brought up to date instead of
// being made anew, so such a read allocates and frees nothing per item.
// Nothing here is exported from liborvik.
#ifndef ORVIK_VALUE_POOL_H
#define ORVIK_VALUE_POOL_H

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "parser.h"
#include "value_entry.h"

namespace orvik {

class ValuePool {
 public:
  ValuePool() = default;
  ValuePool(const ValuePool &) = delete;
  ValuePool &operator=(const ValuePool &) = delete;
  ~ValuePool() { clear(); }

  // Takes *list, whose entries were made for items (one per entry, in list
  // order), for the next read, and leaves *list empty.  Entries kept
  // before go, unless *list is empty; a list that items do not describe is
  // freed.
  void keep(value_list_t **list, const std::vector<const module_reg_t *> &items);
  // The kept node whose entry was made for reg, unlinked and made what
  // create_value(reg, value) makes; null when none was kept for reg (or
  // memory ran short), and the caller makes a new one.
  value_list_t *take(const module_reg_t *reg, uint64_t value);
  // Frees every kept entry: after each read, and when the register list
  // the entries were made for goes.
  void clear();

  using Kept = std::pair<const module_reg_t *, value_list_t *>;

 private:
  std::vector<Kept> kept_;  // in list order, until a read asks out of order
  size_t next_ = 0;         // where a read of the same items is up to
  bool sorted_ = false;     // kept_ sorted by item, for the searches
};

}  // namespace orvik

#endif
