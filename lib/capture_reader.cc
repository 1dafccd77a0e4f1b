// Capture readers: detection by the first four bytes, the classic PCAP
// reader for both byte orders and the pcapng reader.
#include "capture_reader.h"

#include <stdlib.h>
#include <string.h>

namespace orvik::frames {
namespace {

constexpr uint32_t kSwappedMicrosecondMagic = 0xd4c3b2a1;
constexpr uint32_t kSwappedNanosecondMagic = 0x4d3cb2a1;
// Captures of the patched libpcap of some Linux distributions: the classic
// global header, records with more bytes after the 16-byte header.
constexpr uint32_t kModifiedMagic = 0xa1b2cd34;
constexpr uint32_t kSwappedModifiedMagic = 0x34cdb2a1;
constexpr uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kInterfaceBlock = 1;
constexpr uint32_t kObsoletePacketBlock = 2;
constexpr uint32_t kSimplePacketBlock = 3;
constexpr uint32_t kEnhancedPacketBlock = 6;
constexpr uint16_t kOptionTsresol = 9;
constexpr uint16_t kOptionTsoffset = 14;
constexpr uint64_t kGlobalHeaderSize = sizeof(pcap_hdr_t);
constexpr uint64_t kRecordHeaderSize = sizeof(pcaprec_hdr_t);
constexpr uint64_t kNsPerSec = 1000000000;

// Field reader for one byte order.
struct Order {
  bool swapped = false;
  uint16_t u16(const uint8_t *p) const {
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return swapped ? __builtin_bswap16(v) : v;
  }
  uint32_t u32(const uint8_t *p) const {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return swapped ? __builtin_bswap32(v) : v;
  }
  uint64_t u64(const uint8_t *p) const {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return swapped ? __builtin_bswap64(v) : v;
  }
};

uint32_t raw32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// ---------------------------------------------------------------------------
// Classic PCAP.

pcaprec_hdr_t read_record(const uint8_t *rec, Order order) {
  pcaprec_hdr_t h;
  memcpy(&h, rec, sizeof h);
  if (order.swapped) {
    h.ts_sec = static_cast<int32_t>(order.u32(rec));
    h.ts_usec = static_cast<int32_t>(order.u32(rec + 4));
    h.incl_len = order.u32(rec + 8);
    h.orig_len = order.u32(rec + 12);
  }
  return h;
}

pcap_hdr_t read_global(const uint8_t *gh, Order order) {
  pcap_hdr_t g;
  memcpy(&g, gh, sizeof g);
  if (order.swapped) {
    g.magic_number = order.u32(gh);
    g.version_major = order.u16(gh + 4);
    g.version_minor = order.u16(gh + 6);
    g.thiszone = static_cast<int32_t>(order.u32(gh + 8));
    g.sigfigs = order.u32(gh + 12);
    g.snaplen = order.u32(gh + 16);
    g.network = order.u32(gh + 20);
  }
  return g;
}

// The record layouts one magic number may stand for: the bytes each record
// header has past the classic 16 (a Nokia capture's 4 unnamed bytes; the
// interface index, protocol and packet type of Red Hat 6.1's and of the
// modified libpcap, 8; those and the processor numbers of SuSE 6.3's, 12),
// most likely first.  Nothing in the file names the layout: the first
// records tell.
constexpr uint64_t kStandardLayouts[] = {0, 4, 8};
constexpr uint64_t kModifiedLayouts[] = {8, 12};
constexpr int kProbeRecords = 8;

// How the first records of the capture read as records of this layout:
// how many in a row (at most kProbeRecords) have lengths a capture can
// hold and a time fraction below a second, and whether the probe stopped
// at a record the end of the file cuts short.  whole: kProbeRecords read,
// or all up to the end of the file, which a record ends exactly at.  The
// variants count microseconds.
struct LayoutProbe {
  int records = 0;
  bool whole = false, cut = false;
};

LayoutProbe probe_layout(CaptureInput &in, Order order, const pcap_hdr_t &g, uint64_t extra) {
  uint64_t n = in.size();
  uint32_t length_limit = g.snaplen > kDefaultSnaplen ? g.snaplen : kDefaultSnaplen;
  uint32_t fraction_limit = extra == 0 ? 1000000000u : 1000000u;
  uint64_t off = kGlobalHeaderSize;
  LayoutProbe p;
  for (; p.records < kProbeRecords; ++p.records) {
    if (n - off < kRecordHeaderSize + extra) {
      (off == n ? p.whole : p.cut) = true;
      return p;
    }
    const uint8_t *rec = in.at(off, kRecordHeaderSize);
    if (rec == nullptr) return p;
    pcaprec_hdr_t h = read_record(rec, order);
    if (h.incl_len > h.orig_len || h.incl_len > length_limit ||
        static_cast<uint32_t>(h.ts_usec) >= fraction_limit)
      return p;
    if (n - off - kRecordHeaderSize - extra < h.incl_len) {
      p.cut = true;
      return p;
    }
    off += kRecordHeaderSize + extra + h.incl_len;
  }
  p.whole = true;
  return p;
}

// The bytes past the classic 16 in every record header of this capture.
// Another layout than the first must show two records: one record and a
// few bytes after it may be a damaged capture of the first.  When none
// reads whole (a capture cut or damaged among its first records), the one
// that reads the most records up to the cut does, the first on a tie: the
// walk then stops where that one fails.
uint64_t record_extra(CaptureInput &in, Order order, const pcap_hdr_t &g) {
  bool modified = g.magic_number == kModifiedMagic;
  if (!modified && g.magic_number != kMicrosecondMagic) return 0;  // nanoseconds: one layout
  const uint64_t *layouts = modified ? kModifiedLayouts : kStandardLayouts;
  size_t count = modified ? sizeof kModifiedLayouts / sizeof *layouts
                          : sizeof kStandardLayouts / sizeof *layouts;
  uint64_t best = layouts[0];
  int best_records = -1;
  for (size_t i = 0; i < count; ++i) {
    LayoutProbe p = probe_layout(in, order, g, layouts[i]);
    const int min_records = i == 0 ? 0 : 2;
    if (p.records < min_records || (i != 0 && !p.whole && !p.cut)) continue;
    if (p.whole) return layouts[i];
    if (p.records > best_records) {
      best = layouts[i];
      best_records = p.records;
    }
  }
  return best;
}

// Walks the records from the first on.  A host-order record of the classic
// layout is handed out as lying in place.  The walk ends at the input's
// end, at a record cut short or whose length no capture can hold
// (incl_len is a signed count: 2^31 and more is damage), or where memory
// runs short.
int walk_records(CaptureInput &in, CaptureSink &sink, Order order, uint64_t extra,
                 uint64_t *used) {
  const uint64_t n = in.size();
  const bool in_place = !order.swapped && extra == 0;
  uint64_t off = kGlobalHeaderSize;
  for (;;) {
    *used = off;
    if (n - off < kRecordHeaderSize + extra) {
      sink.end();
      return kLoaded;
    }
    const uint8_t *rec = in.at(off, kRecordHeaderSize);
    if (rec == nullptr) return kLoaded;
    pcaprec_hdr_t h = read_record(rec, order);
    sink.header(h);
    if (static_cast<int32_t>(h.incl_len) < 0) return kLoaded;
    if (n - off - kRecordHeaderSize - extra < h.incl_len) return kLoaded;
    CaptureRecord r{h, off + kRecordHeaderSize + extra, in_place ? off : kNotInPlace};
    if (!sink.record(r)) return kNoMemory;
    off += kRecordHeaderSize + extra + h.incl_len;
  }
}

int read_classic(CaptureInput &in, CaptureSink &sink, Order order, pcap_hdr_t *global,
                 uint64_t *used) {
  if (in.size() < kGlobalHeaderSize) return kNoHeader;
  const uint8_t *gh = in.at(0, kGlobalHeaderSize);
  if (gh == nullptr) return kNoHeader;
  pcap_hdr_t g = read_global(gh, order);
  uint64_t extra = record_extra(in, order, g);
  // A variant's frames save as a classic capture, with 16-byte records.
  if (g.magic_number == kModifiedMagic) g.magic_number = kMicrosecondMagic;
  *global = g;
  sink.global(g);
  return walk_records(in, sink, order, extra, used);
}

// ---------------------------------------------------------------------------
// pcapng: sections of blocks; interfaces are numbered per section.  Blocks
// the store has no use for are skipped; a block that is cut short or whose
// lengths contradict each other ends the read like a cut record.

struct Interface {
  uint32_t snaplen;
  uint8_t tsresol;
  int64_t tsoffset;  // seconds
};

// What a block handler answers besides a read result: go on quietly
// ending the read (damage).
constexpr int kStop = -1;

class PcapngReader {
 public:
  PcapngReader(CaptureInput &in, CaptureSink &sink) : in_(in), sink_(sink) {}
  ~PcapngReader() { free(ifaces_); }
  PcapngReader(const PcapngReader &) = delete;
  PcapngReader &operator=(const PcapngReader &) = delete;

  int run(pcap_hdr_t *global, uint64_t *used) {
    int rc = blocks(used);
    if (rc == kLoaded) announce();
    *global = header_;
    return rc;
  }

 private:
  int blocks(uint64_t *used) {
    const uint64_t n = in_.size();
    uint64_t off = 0;
    *used = 0;
    while (n - off >= 12) {
      const uint8_t *b = in_.at(off, 12);
      if (b == nullptr) break;
      if (raw32(b) == kSectionHeaderBlock && !start_section(b)) break;
      uint32_t type = order_.u32(b);
      uint32_t len = order_.u32(b + 4);
      if (len < 12 || len % 4 != 0 || len > n - off) break;
      if (off == 0 && type != kSectionHeaderBlock) break;
      int rc = block(type, off + 8, len - 12);
      if (rc == kStop) break;
      if (rc != kLoaded) return rc;
      off += len;
      *used = off;
    }
    if (off == 0) return kNoHeader;  // not even a whole section header
    sink_.end();
    return kLoaded;
  }

  // Reads the byte order of a new section; false when it has none.
  bool start_section(const uint8_t *b) {
    uint32_t bom = raw32(b + 8);
    if (bom == kByteOrderMagic)
      order_.swapped = false;
    else if (__builtin_bswap32(bom) == kByteOrderMagic)
      order_.swapped = true;
    else
      return false;
    count_ = 0;
    return true;
  }

  // The block body at off, of size bytes: kLoaded to go on, kStop, or a
  // failing result.  The fixed part of every packet block fits in 20
  // bytes; an interface block is read whole (up to kMaxRead) for its options.
  int block(uint32_t type, uint64_t off, uint64_t size) {
    if (type != kInterfaceBlock && type != kEnhancedPacketBlock && type != kObsoletePacketBlock &&
        type != kSimplePacketBlock)
      return kLoaded;
    uint64_t want = type == kInterfaceBlock ? size : 20;
    if (want > size) want = size;
    if (want > kMaxRead) want = kMaxRead;
    const uint8_t *body = in_.at(off, want);
    if (body == nullptr) return kStop;
    if (type == kInterfaceBlock) return interface(body, want);
    if (type == kSimplePacketBlock) return simple_packet(body, off, size);
    if (size < 20) return kStop;
    uint32_t iface = type == kEnhancedPacketBlock ? order_.u32(body) : order_.u16(body);
    uint32_t cap = order_.u32(body + 12);
    if (iface >= count_ || cap > size - 20) return kStop;
    uint64_t units = (static_cast<uint64_t>(order_.u32(body + 4)) << 32) | order_.u32(body + 8);
    return packet(iface, units, cap, order_.u32(body + 16), off + 20);
  }

  int simple_packet(const uint8_t *body, uint64_t off, uint64_t size) {
    if (size < 4 || count_ == 0) return kStop;
    uint32_t orig = order_.u32(body);
    uint32_t cap = orig;
    if (cap > size - 4) cap = static_cast<uint32_t>(size - 4);
    if (ifaces_[0].snaplen != 0 && cap > ifaces_[0].snaplen) cap = ifaces_[0].snaplen;
    return packet(0, 0, cap, orig, off + 4);
  }

  int interface(const uint8_t *body, uint64_t size) {
    if (size < 8) return kStop;
    uint32_t link = order_.u16(body);
    if (!have_link_) {
      have_link_ = true;
      header_.network = link;
    } else if (link != header_.network) {
      return kMixedLinkTypes;
    }
    if (count_ == capacity_ && !grow()) return kNoMemory;
    Interface &i = ifaces_[count_++];
    i = Interface{order_.u32(body + 4), 6, 0};
    uint32_t snap = i.snaplen != 0 ? i.snaplen : kDefaultSnaplen;
    if (snap > header_.snaplen) header_.snaplen = snap;
    options(body + 8, size - 8, &i);
    return kLoaded;
  }

  void options(const uint8_t *p, uint64_t size, Interface *i) {
    while (size >= 4) {
      uint16_t code = order_.u16(p), len = order_.u16(p + 2);
      uint64_t padded = (static_cast<uint64_t>(len) + 3) & ~uint64_t{3};
      if (code == 0 || padded > size - 4) return;
      if (code == kOptionTsresol && len >= 1) i->tsresol = p[4];
      if (code == kOptionTsoffset && len >= 8) i->tsoffset = static_cast<int64_t>(order_.u64(p + 4));
      p += 4 + padded;
      size -= 4 + padded;
    }
  }

  bool grow() {
    uint32_t cap = capacity_ == 0 ? 4 : capacity_ * 2;
    void *m = realloc(ifaces_, cap * sizeof(Interface));
    if (m == nullptr) return false;
    ifaces_ = static_cast<Interface *>(m);
    capacity_ = cap;
    return true;
  }

  int packet(uint32_t iface, uint64_t units, uint32_t cap, uint32_t orig, uint64_t data) {
    announce();
    const Interface &i = ifaces_[iface];
    uint64_t ns = pcapng_nanoseconds(units, i.tsresol) + static_cast<uint64_t>(i.tsoffset) * kNsPerSec;
    pcaprec_hdr_t h{static_cast<int32_t>(ns / kNsPerSec), static_cast<int32_t>(ns % kNsPerSec), cap,
                    orig};
    sink_.header(h);
    if (static_cast<int32_t>(cap) < 0) return kStop;  // no capture holds it: damage
    return sink_.record(CaptureRecord{h, data, kNotInPlace}) ? kLoaded : kNoMemory;
  }

  // The global header goes out with the first packet (or at the end).
  void announce() {
    if (announced_) return;
    announced_ = true;
    sink_.global(header_);
  }

  CaptureInput &in_;
  CaptureSink &sink_;
  Order order_;
  Interface *ifaces_ = nullptr;  // of the current section
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  bool have_link_ = false;
  bool announced_ = false;
  pcap_hdr_t header_{kNanosecondMagic, 2, 4, 0, 0, 0, 0};
};

}  // namespace

uint64_t pcapng_nanoseconds(uint64_t units, uint8_t tsresol) {
  unsigned k = tsresol & 0x7f;
  if ((tsresol & 0x80) != 0) {
    if (k >= 64) return 0;
    // units * 10^9 / 2^k, without losing the high bits of the product.
    unsigned __int128 ns = static_cast<unsigned __int128>(units) * kNsPerSec;
    return static_cast<uint64_t>(ns >> k);
  }
  uint64_t scale = 1;
  if (k <= 9) {
    for (unsigned e = k; e < 9; ++e) scale *= 10;
    return units * scale;
  }
  if (k > 19) return 0;  // finer than 10^-19 s: below a nanosecond for any count
  for (unsigned e = 9; e < k; ++e) scale *= 10;
  return units / scale;
}

bool capture_magic(const uint8_t *first) {
  switch (raw32(first)) {
    case kMicrosecondMagic:
    case kNanosecondMagic:
    case kModifiedMagic:
    case kSwappedMicrosecondMagic:
    case kSwappedNanosecondMagic:
    case kSwappedModifiedMagic:
    case kSectionHeaderBlock:
      return true;
    default:
      return false;
  }
}

int read_capture(CaptureInput &in, CaptureSink &sink, pcap_hdr_t *global, uint64_t *used) {
  *used = 0;
  if (in.size() < 4) return kNoHeader;
  const uint8_t *head = in.at(0, 4);
  if (head == nullptr) return kNoHeader;
  uint32_t magic = raw32(head);
  if (magic == kSectionHeaderBlock) {
    PcapngReader r(in, sink);
    return r.run(global, used);
  }
  if (!capture_magic(head)) return kUnknownFormat;
  bool swapped = magic == kSwappedMicrosecondMagic || magic == kSwappedNanosecondMagic ||
                 magic == kSwappedModifiedMagic;
  return read_classic(in, sink, Order{swapped}, global, used);
}

}  // namespace orvik::frames
