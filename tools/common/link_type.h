// Names of PCAP link types for the programs' messages.
#ifndef ORVIK_TOOLS_LINK_TYPE_H
#define ORVIK_TOOLS_LINK_TYPE_H

#include <cstdint>

namespace orvik_cli {

// The link type as "113 (LINUX_SLL)", or "147" for one without a name
// here; the text lives until the next call.
const char *link_type_text(uint32_t link);

}  // namespace orvik_cli

#endif
