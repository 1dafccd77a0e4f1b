// Capture writer: the frame list as a classic PCAP file.  Frames that
// still lie in their input exactly as loaded are written in runs, and a
// run of a mapped file goes by copy_file_range where its pages were not
// changed in memory: the kernel copies the file's blocks without the bytes
// passing through this process (nor filling its memory).
//
// Built into the standalone frame-store object: C++ syntax only.
#ifndef ORVIK_CAPTURE_WRITER_H
#define ORVIK_CAPTURE_WRITER_H

#include "atomic_file.h"
#include "capture_source.h"
#include "frames.h"

namespace orvik::frames {

// Writes global and then every frame of the list that has a frame record:
// its header as held (incl_len is not recomputed from payload_size) and
// payload_size bytes of payload.  sources: the inputs the frames may lie in.
void write_capture(Output &out, const pcap_hdr_t &global, const Source *sources);

}  // namespace orvik::frames

#endif
