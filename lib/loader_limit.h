// The loader with a bound on what a description may expand to.  Internal to
// liborvik: the runtime's initialisation calls it, load_config is it with
// the library's limit.
#ifndef ORVIK_LOADER_LIMIT_H
#define ORVIK_LOADER_LIMIT_H

#include <stdint.h>

#include "parser.h"

namespace orvik {

// load_config, refusing a description that would expand to more than limit
// register records (items, repeated copies, module instances and headings)
// before making them: the result is then NULL and *too_large (may be NULL)
// is set.
module_reg_list_t *load_config_limited(const char *filename, uint64_t limit, bool *too_large);

}  // namespace orvik

#endif
