/*
 * Turns a PCAP link type number into a message text, adding a name from a small table when it has
 * one. Both forms are written into one static buffer, so each call overwrites the previous result.
 */
#include "link_type.h"

#include <cstdio>

namespace orvik_cli {

const char *link_type_text(uint32_t link) {
  // The link types tcpdump, dumpcap and the card's neighbours write most.
  static const struct {
    uint32_t link;
    const char *name;
  } kNames[] = {
      {0, "NULL"},         {1, "ETHERNET"},   {101, "RAW"},      {105, "IEEE802_11"},
      {108, "LOOP"},       {113, "LINUX_SLL"}, {127, "IEEE802_11_RADIOTAP"},
      {228, "IPV4"},       {229, "IPV6"},     {253, "NETLINK"},  {276, "LINUX_SLL2"},
  };
  static char text[48];
  // Linear search of the table. For example, 113 gives "113 (LINUX_SLL)", and a number not in the
  // table is printed bare.
  for (const auto &n : kNames)
    if (n.link == link) {
      snprintf(text, sizeof text, "%u (%s)", link, n.name);
      return text;
    }
  snprintf(text, sizeof text, "%u", link);
  return text;
}

}  // namespace orvik_cli
