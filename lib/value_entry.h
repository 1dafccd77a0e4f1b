// A value entry made from its item: what create_value makes, and the same
// made of an entry that already exists (the value pool's reuse), copying
// only the texts and options that no longer match the item's.  Nothing
// here is exported from liborvik.
#ifndef ORVIK_VALUE_ENTRY_H
#define ORVIK_VALUE_ENTRY_H

#include <stdint.h>

#include "parser.h"

namespace orvik {

// Makes v what create_value(reg, value) makes; false when memory ran short
// (v is then left for the caller to free).
bool refresh_value(value_t *v, const module_reg_t *reg, uint64_t value);

}  // namespace orvik

#endif
