// The frame sender's side of the card: the streaming device the frames go
// to and the clock register a send may start from.  Internal to liborvik:
// nothing here is exported.
#ifndef ORVIK_SEND_DEVICE_H
#define ORVIK_SEND_DEVICE_H

#include <csignal>
#include <cstdint>
#include <memory>

#include "kvo2.h"
#include "send.h"

namespace orvik {

struct DeviceCloser {
  void operator()(kvodata_t *k) const { kvodata_close(k); }
};
using DevicePtr = std::unique_ptr<kvodata_t, DeviceCloser>;

// Sets the reason a send failed, printf-style.
using FailReasonFn = void (*)(const char *fmt, ...);

// Opens the streaming device `name` (null: the streaming library's
// choice) into kvo, subscribes its channels and starts it.  false: fail
// has been given the reason (kvo may hold the device opened).
bool open_device(DevicePtr &kvo, const char *name, uint32_t rx_mask, uint32_t tx_mask,
                 FailReasonFn fail);
// Whether the device still holds every frame it took (see send_device.cc).
bool drained(kvodata_t *kvo);
// Hands header and payload to the device on interface iface, polling while
// it cannot take them yet; false: the frame is dropped (or stop was set
// while waiting).
bool hand_over(kvodata_t *kvo, const unsigned char *header, uint32_t header_len,
               const uint8_t *data, uint32_t size, uint16_t iface,
               const volatile sig_atomic_t &stop);
// Sets t from the card's free-running clock register; {0, 0} without a
// design description, unchanged when the register gives no time.
void read_card_clock(ovks_time_t &t);

}  // namespace orvik

#endif
