// Raw card access without a design description: one local-bus word or one
// MDIO register, named as "vq:BASE:OFFSET" or "mdio:BASE:DEV:REG".
#ifndef ORVIK_OVKSHOW_RAW_ACCESS_H
#define ORVIK_OVKSHOW_RAW_ACCESS_H

#include <cstdint>
#include <string>
#include <vector>

namespace ovkshow {

struct RawAccess {
  bool mdio = false;
  uint32_t base = 0;
  uint32_t offset = 0;  // local bus: byte offset in the window
  uint32_t dev = 0;     // MDIO: device and register
  uint32_t reg = 0;
  bool write = false;
  uint32_t value = 0;
  // A write of the bits of mask only ("VALUE/MASK"): one read, one write.
  bool masked = false;
  uint32_t mask = 0;
  // A read of count words or registers from the address on ("ADDRESS:COUNT").
  bool range = false;
  uint32_t count = 1;
};

// Reads address (and, when value is not null, the value to write) into *out.
// Empty on success, else why the input is refused.
std::string parse_raw_access(const char *address, const char *value, RawAccess *out);

// One word or register read, with its address.
struct RawWord {
  std::string address;  // as the address is written: vq:BASE:OFFSET, mdio:BASE:DEV:REG
  uint32_t value;
};

// Attaches the card, maps the window, makes the accesses and detaches: one
// read or write, a read and a write for a masked write, count reads for a
// range.  The words read are appended to *read.  Empty on success, else
// what failed.
std::string run_raw_access(const RawAccess &a, std::vector<RawWord> *read);

}  // namespace ovkshow

#endif
