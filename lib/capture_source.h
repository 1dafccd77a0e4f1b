// Capture sources: the inputs the frames point into.  A regular file is
// read whole into memory of the store's own, or, where the caller allowed
// it (ovke_map_inputs), mapped privately: a load then copies nothing, a
// save copies unchanged stretches straight from the file, and callers may
// still change payload bytes (the kernel copies the pages they touch).
// Anything else (a pipe, a device) is read to its end.
//
// Every source of a file keeps the file open and remembers it as it was,
// so that a save notices another program changing it.
//
// Built into the standalone frame-store object: C++ syntax only.
#ifndef ORVIK_CAPTURE_SOURCE_H
#define ORVIK_CAPTURE_SOURCE_H

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include "capture_reader.h"

namespace orvik::frames {

struct Source {
  Source *next;
  uint8_t *data;   // the input's bytes: the mapping, or memory of our own
  uint64_t size;
  uint64_t start;  // where the stream stood: the capture's first byte
  int fd;          // the file, for copies and checks; -1 for a pipe
  bool mapped;
  struct stat st;  // the file as it was opened
  char *name;      // for messages (malloc()ed)
  char *gone;      // "<program>: capture `<name>' was cut short ..." and a line end
  size_t gone_len;
};

// Opens a source for the stream at its current position.  Null when
// memory is short.  A stream that is no file is read to its end once its
// first four bytes begin a capture; otherwise only those four are read (a
// device that sends something else may never end).  progress (may be
// null) is called now and then while a pipe is read, with the bytes so far.
using ReadProgress = void (*)(uint64_t bytes, void *arg);
Source *open_source(FILE *stream, bool map, ReadProgress progress, void *arg);
void close_source(Source *s);

// Whether the file behind s is still the one that was opened: same
// length, same time of last change.  A pipe always is.
bool source_unchanged(const Source *s);

// The capture of a source as a reader reads it.  The headers of a mapped
// file are read from the file through a window rather than through the
// mapping: the mapping's pages are then touched only by whoever reads a
// payload, and a load of a large capture does not fill the process's
// memory with the file.
class SourceInput : public CaptureInput {
 public:
  explicit SourceInput(const Source *s);
  ~SourceInput();
  const uint8_t *at(uint64_t off, size_t n) override;

 private:
  const Source *s_;
  uint8_t *buf_ = nullptr;
  uint64_t win_off_ = 0;
  size_t win_len_ = 0;
};

// Reads n bytes at off of the file fd, again after a signal or a short
// read; returns the bytes read, fewer only at the end or on an error.
size_t read_at(int fd, uint8_t *buf, size_t n, uint64_t off);

}  // namespace orvik::frames

#endif
