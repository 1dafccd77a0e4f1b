// Frame store: what the loaded capture's link layer and times are, and
// the conversion of Linux cooked and raw IP captures into Ethernet ones
// (the only frames the card's transmit path carries).
//
// Built into the standalone frame-store object: C++ syntax only (see
// frames_internal.h).
#include <stdlib.h>
#include <string.h>

#include "capture_reader.h"
#include "frames.h"
#include "frames_internal.h"

using namespace orvik::frames;

namespace {

constexpr int32_t kEthernetHeader = 14;
constexpr int32_t kSllHeader = 16;
constexpr int32_t kSll2Header = 20;
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeIpv6 = 0x86dd;
// Type fields below this are 802.3 lengths, not EtherTypes.
constexpr uint16_t kFirstEtherType = 0x0600;
constexpr uint16_t kLargest8023Length = 1500;
constexpr uint32_t kMicrosecondsPerSecond = 1000000;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Bytes of link-layer header the conversion takes off a frame of the
// link type (raw IP has none); -1 for a link type it cannot convert.
int32_t cooked_header_size(uint32_t link) {
  switch (link) {
    case OVKE_LINK_LINUX_SLL: return kSllHeader;
    case OVKE_LINK_LINUX_SLL2: return kSll2Header;
    case OVKE_LINK_RAW:
    case OVKE_LINK_IPV4:
    case OVKE_LINK_IPV6: return 0;
    default: return -1;
  }
}

// The Ethernet header that takes the place of f's first `strip` bytes.
// A frame cut shorter than its cooked header reads the missing bytes as 0.
void ethernet_header(uint32_t link, const frame_t *f, int32_t strip, const uint8_t *src,
                     const uint8_t *dst, uint8_t out[kEthernetHeader]) {
  uint8_t cooked[kSll2Header] = {};
  int32_t have = f->payload_size < strip ? f->payload_size : strip;
  if (have > 0) memcpy(cooked, f->payload, static_cast<size_t>(have));
  uint16_t type = kEtherTypeIpv4;
  const uint8_t *source = src;
  switch (link) {
    case OVKE_LINK_LINUX_SLL:  // type, ARPHRD, address length, address[8], protocol
      type = be16(cooked + 14);
      if (be16(cooked + 4) == 6) source = cooked + 6;
      break;
    case OVKE_LINK_LINUX_SLL2:  // protocol, reserved, ifindex, ARPHRD, type, length, address[8]
      type = be16(cooked);
      if (cooked[11] == 6) source = cooked + 12;
      break;
    case OVKE_LINK_IPV6: type = kEtherTypeIpv6; break;
    case OVKE_LINK_RAW:
      if (f->payload_size > 0 && f->payload[0] >> 4 == 6) type = kEtherTypeIpv6;
      break;
    default: break;
  }
  if (type < kFirstEtherType) {
    // 802.2 LLC or Novell frames: an 802.3 header, whose type field is the
    // length of what follows.
    int32_t rest = f->payload_size - have;
    type = static_cast<uint16_t>(rest < kLargest8023Length ? rest : kLargest8023Length);
  }
  memcpy(out, dst, 6);
  memcpy(out + 6, source, 6);
  out[12] = static_cast<uint8_t>(type >> 8);
  out[13] = static_cast<uint8_t>(type);
}

// f as an Ethernet frame in a block of the store's own; null when memory
// is short.  *largest grows to the new captured length.
frame_entry_t *converted(uint32_t link, const frame_t *f, const uint8_t *src, const uint8_t *dst,
                         uint32_t *largest) {
  int32_t strip = cooked_header_size(link);
  int32_t have = f->payload_size < strip ? f->payload_size : strip;
  if (f->payload_size - have > INT32_MAX - kEthernetHeader) return nullptr;
  int32_t size = f->payload_size - have + kEthernetHeader;
  frame_entry_t *e = new_own_frame(*f->header, size);
  if (e == nullptr) return nullptr;
  frame_t *to = e->frame;
  ethernet_header(link, f, strip, src, dst, to->payload);
  memcpy(to->payload + kEthernetHeader, f->payload + have,
         static_cast<size_t>(f->payload_size - have));
  to->header->incl_len = static_cast<uint32_t>(size);
  // The length on the wire changes by the same bytes, unless it never
  // held the cooked header it claims.
  uint64_t orig = f->header->orig_len;
  uint64_t wire = orig >= static_cast<uint64_t>(have) ? orig - have + kEthernetHeader
                                                     : static_cast<uint64_t>(size);
  to->header->orig_len = wire > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wire);
  if (static_cast<uint32_t>(size) > *largest) *largest = static_cast<uint32_t>(size);
  return e;
}

// Converted copies of every frame, in list order (null for an entry
// without a frame record); null when memory is short, and then nothing
// is left behind.
frame_entry_t **convert_all(uint32_t link, const uint8_t *src, const uint8_t *dst,
                            uint32_t *largest) {
  size_t n = list.count > 0 ? static_cast<size_t>(list.count) : 1;
  auto **made = static_cast<frame_entry_t **>(calloc(n, sizeof(frame_entry_t *)));
  if (made == nullptr) return nullptr;
  size_t i = 0;
  for (frame_entry_t *e = list.head.first; e != head(); e = e->next, ++i) {
    if (e->frame == nullptr) continue;
    made[i] = converted(link, e->frame, src, dst, largest);
    if (made[i] != nullptr) continue;
    while (i-- > 0)
      if (made[i] != nullptr) release_frame(made[i]);
    free(made);
    return nullptr;
  }
  return made;
}

// Puts each converted frame in the place of its original.
void replace_all(frame_entry_t **made) {
  size_t i = 0;
  for (frame_entry_t *e = list.head.first; e != head(); ++i) {
    frame_entry_t *next = e->next;
    if (made[i] != nullptr) {
      link_before(e, made[i]);
      remove_entry(e);
    }
    e = next;
  }
}

}  // namespace

extern "C" {

int ovke_time_unit(void) {
  const pcap_hdr_t &g = saved_header();
  if (g.magic_number == kNanosecondMagic) return OVKE_TIME_NANOSECONDS;
  if (g.magic_number != kMicrosecondMagic) return OVKE_TIME_UNKNOWN;
  if (list.ready)
    for (const frame_entry_t *e = list.head.first; e != head(); e = e->next)
      if (e->frame != nullptr &&
          static_cast<uint32_t>(e->frame->header->ts_usec) >= kMicrosecondsPerSecond)
        return OVKE_TIME_NANOSECONDS_FOUND;
  return OVKE_TIME_MICROSECONDS;
}

uint32_t ovke_link_type(void) { return saved_header().network; }

int ovke_to_ethernet(const uint8_t src[6], const uint8_t dst[6]) {
  if (!list.ready) return not_initialised();
  pcap_hdr_t &g = saved_header();
  if (g.network == OVKE_LINK_ETHERNET) return ok();
  if (src == nullptr || dst == nullptr) return bad_argument();
  if (cooked_header_size(g.network) < 0)
    return result(OVKE_BAD_ARGUMENT, "link type %u cannot be converted", g.network);
  // Every new frame is made before the first old one goes: a conversion
  // that runs out of memory leaves the list as it was.
  uint32_t largest = 0;
  frame_entry_t **made = convert_all(g.network, src, dst, &largest);
  if (made == nullptr) return no_memory(OVKE_CLONE_NO_MEMORY);
  replace_all(made);
  free(made);
  g.network = OVKE_LINK_ETHERNET;
  if (g.snaplen < largest) g.snaplen = largest;
  return ok();
}

}  // extern "C"
