// Capture readers: classic PCAP with microsecond or nanosecond times in
// either byte order (and the variants with longer record headers), and
// pcapng.  A reader is a pure producer: it reads the input's bytes through
// a CaptureInput and hands every record to a CaptureSink, with the offsets
// where its bytes lie in the input.  It knows nothing of the frame list,
// its memory or where the bytes come from.
//
// Built into the standalone frame-store object: C++ syntax only (see
// frame_list.h).  The interfaces are classes with virtual functions that
// are not pure, so that no C++ runtime support is needed.
#ifndef ORVIK_CAPTURE_READER_H
#define ORVIK_CAPTURE_READER_H

#include <stddef.h>
#include <stdint.h>

#include "frames.h"

namespace orvik::frames {

// Read results: ovke_load_file's, which it passes on.
constexpr int kLoaded = OVKE_OK;
constexpr int kNoHeader = OVKE_LOAD_NO_HEADER;  // too short to hold a global header
constexpr int kNoMemory = OVKE_LOAD_NO_MEMORY;
constexpr int kUnknownFormat = OVKE_LOAD_UNKNOWN_FORMAT;     // neither PCAP nor pcapng
constexpr int kMixedLinkTypes = OVKE_LOAD_MIXED_LINK_TYPES;  // pcapng interfaces of different link types

// The global header a pcapng capture saves with: nanosecond PCAP, host order.
constexpr uint32_t kNanosecondMagic = 0xa1b23c4d;
constexpr uint32_t kMicrosecondMagic = 0xa1b2c3d4;
// Snapshot length written for interfaces that declare none.
constexpr uint32_t kDefaultSnaplen = 262144;
// The most bytes a reader asks for at once.
constexpr size_t kMaxRead = size_t{1} << 16;

// The bytes of one input, from its start.
class CaptureInput {
 public:
  explicit CaptureInput(uint64_t size) : size_(size) {}
  CaptureInput(const CaptureInput &) = delete;
  CaptureInput &operator=(const CaptureInput &) = delete;
  uint64_t size() const { return size_; }
  // The n bytes at off (off + n within size(), n at most kMaxRead), valid
  // until the next call; null when they cannot be had (the input got
  // shorter): the read ends there as at a record cut short.
  virtual const uint8_t *at(uint64_t off, size_t n) {
    (void)off, (void)n;
    return nullptr;
  }

 protected:
  ~CaptureInput() = default;
  uint64_t size_;
};

// One record: its header in host order, the offset of its captured bytes,
// and the offset of its 16-byte record header when those bytes hold
// exactly this header (a classic capture in host order), else kNotInPlace.
constexpr uint64_t kNotInPlace = UINT64_MAX;
struct CaptureRecord {
  pcaprec_hdr_t header;
  uint64_t payload;
  uint64_t record;
};

// What a reader hands out, in input order.
class CaptureSink {
 public:
  CaptureSink() = default;
  CaptureSink(const CaptureSink &) = delete;
  CaptureSink &operator=(const CaptureSink &) = delete;
  // The global header, once, before the first record (for reports).
  virtual void global(const pcap_hdr_t &g) { (void)g; }
  // Every record header read, also of a record that is not taken.
  virtual void header(const pcaprec_hdr_t &h) { (void)h; }
  // A whole record; false (memory is short) ends the read with kNoMemory.
  virtual bool record(const CaptureRecord &r) {
    (void)r;
    return true;
  }
  // The records ended where the input does.
  virtual void end() {}

 protected:
  ~CaptureSink() = default;
};

// Reads the capture: sets *global to the global header the records save
// with (host order; whenever one was read), hands every record to sink and
// sets *used to the bytes taken (where a damaged or cut record begins).
int read_capture(CaptureInput &in, CaptureSink &sink, pcap_hdr_t *global, uint64_t *used);

// Whether the first four bytes of an input are those of a capture these
// readers read (a PCAP magic number or a pcapng section header).
bool capture_magic(const uint8_t *first);

// Nanoseconds of a pcapng timestamp of `units` in the resolution byte of
// if_tsresol (bit 7 clear: 10^-n seconds; set: 2^-n seconds).
uint64_t pcapng_nanoseconds(uint64_t units, uint8_t tsresol);

}  // namespace orvik::frames

#endif
