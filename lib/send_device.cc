// The streaming device and the card clock register, as the frame sender
// uses them.
#include "send_device.h"

#include <cerrno>
#include <cstdio>

#include "log.h"
#include "stat.h"
#include "tessel.h"

namespace {

char err_msg[orvik::kErrMsgSize];

// Receive poll timeout handed to the streaming library, in its units:
// milliseconds, as the setup message says, so some 83 minutes, in effect
// none for a sender that never receives.  The transmit timeout is the
// library's own (KVO2_TX_POLL_TIMEOUT) and only passed on to the poll.
constexpr uint32_t kRxPollTimeout = 5000000;
// Poll event: the device can take another frame.
constexpr uint16_t kEventWritable = 4;

}  // namespace

namespace orvik {

// After the last frame: the device reports whether it still holds every
// frame it took.  A poll that fails means it lost some (a transmit path
// that could not write them out), so the send fails rather than count them
// as sent.  A device that is merely slow to drain has not failed.
bool drained(kvodata_t *kvo) {
  uint16_t events = kEventWritable;
  int p;
  do p = kvodata_poll(kvo, &events, KVO2_TX_POLL_TIMEOUT);
  while (p < 0 && errno == EINTR);
  if (p < 0) log_msg(err_msg, 2, "kvodata_poll error after the last frame");
  return p >= 0;
}

bool open_device(DevicePtr &kvo, const char *name, uint32_t rx_mask, uint32_t tx_mask,
                 FailReasonFn fail) {
  kvo.reset(kvodata_open(name));
  if (!kvo) {
    log_msg(err_msg, 2, "kvodata_open failed");
    fail("cannot open the streaming device `%s'", name != nullptr ? name : "(default)");
    return false;
  }
  KVO2_RX_POLL_TIMEOUT = kRxPollTimeout;
  log_msg(err_msg, 2, "Subscribing: RX interface mask-0x%02hx; TX interface mask-0x%02hx",
                 static_cast<unsigned short>(rx_mask), static_cast<unsigned short>(tx_mask));
  log_msg(err_msg, 2, "Poll timeouts: RX %ums; TX %ums", KVO2_RX_POLL_TIMEOUT,
                 KVO2_TX_POLL_TIMEOUT);
  if (kvodata_subscribe3(kvo.get(), &rx_mask, &tx_mask) != 0) {
    fail("cannot subscribe the streaming device's channels");
    return false;
  }
  log_msg(err_msg, 2, "Subscribed: RX 0x%02hx; TX 0x%02hx",
                 static_cast<unsigned short>(rx_mask), static_cast<unsigned short>(tx_mask));
  if (kvodata_start(kvo.get()) != 0) {
    fail("cannot start the streaming device");
    return false;
  }
  return true;
}

// Starting time from the card's free-running clock register.
void read_card_clock(ovks_time_t &first_ts) {
  if (ovkc_init("addresses.xml") != OVKC_OK) {
    first_ts = {0, 0};
    log_msg(err_msg, 0, "Could not find addresses.xml");
    ovkc_free();
    return;
  }
  ovkc_read_values_by_name("^sn_hwtime$");
  const value_list_t *values = ovkc_get_datalist();
  if (values != nullptr && values->data != nullptr) {
    tl_interpret_time(&values->data->value, &first_ts.sec, &first_ts.nsec);
    printf("hw timestamp: %us%06u\n", first_ts.sec, first_ts.nsec);
  }
  ovkc_free();
}

// Offers the frame until the device takes it.  A device that cannot take
// it yet is polled and offered it again; a refusal, a poll error or a poll
// that times out drops the frame.
bool hand_over(kvodata_t *kvo, const unsigned char *header, uint32_t header_len,
               const uint8_t *data, uint32_t size, uint16_t iface,
               const volatile sig_atomic_t &stop) {
  for (;;) {
    int r = kvodata_prepare_and_try_write_next(kvo, header, header_len, data, size, iface);
    if (r == 0) return true;
    if (r != 1) {
      log_msg(err_msg, 2, "kvodata_prepare_and_try_write_next error");
      return false;
    }
    uint16_t events = kEventWritable;
    int p = kvodata_poll(kvo, &events, KVO2_TX_POLL_TIMEOUT);
    if (p < 0 && errno == EINTR) {
      if (stop) return false;  // not a refusal: the send stops
      continue;
    }
    if (p < 0) {
      fputs("Poll error", stderr);
      return false;
    }
    if (p == 0 || (events & kEventWritable) == 0) return false;
  }
}

}  // namespace orvik
