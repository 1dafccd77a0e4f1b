// Atomic file: a save goes to a temporary file beside its target, which
// takes the target's place only after every byte reached the file system.
// A full disk or a failing device never leaves a half-written capture
// where a good one was, and the target may be the very file the capture
// was loaded from.  A device or a pipe as target is written directly.
//
// Built into the standalone frame-store object: C++ syntax only.
#ifndef ORVIK_ATOMIC_FILE_H
#define ORVIK_ATOMIC_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace orvik::frames {

// Writes go in pieces of at most this: one write of hundreds of megabytes
// is many times slower than the same bytes in pieces of a megabyte (the
// kernel's dirty-page accounting stalls a single huge write).
constexpr size_t kWritePiece = size_t{1} << 20;

class Output {
 public:
  Output() = default;
  ~Output() { close_and_remove(); }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  // Opens the temporary file (or, for a device or pipe, the target
  // itself, which cannot be replaced by a rename).  False: errno says why.
  bool open(const char *path);
  // Buffered; a failure is kept for commit.
  void write(const void *data, size_t n);
  // Copies n bytes of the file in_fd from offset at, through the kernel.
  // False when this pair of files cannot be copied that way (the caller
  // writes the bytes instead); a failure of the copy itself marks the
  // output failed and answers true.
  bool copy_from(int in_fd, uint64_t at, size_t n);
  // Flushes and closes; the temporary file then takes the target's place.
  // False (errno: the first failure's reason) leaves the target as it was.
  bool commit();
  // Closes the output; a temporary file not committed is removed.
  void close_and_remove();

  bool failed() const { return failed_; }
  void fail_with(int err);

 private:
  bool open_temp(const struct stat *existing);
  bool name_temp();
  void flush();
  void write_all(const void *data, size_t n);
  void fail();

  char *target_ = nullptr;
  char *temp_ = nullptr;
  int errno_ = 0;
  bool copyable_ = true;
  int fd_ = -1;
  uint8_t *buf_ = nullptr;
  size_t cap_ = 0;
  size_t used_ = 0;
  bool failed_ = false;
  bool committed_ = false;
  bool unnamed_ = false;  // the temporary file has no name yet
};

// The named temporary file of a save under way, or null: a program that
// must end at once (ovke_map_inputs) removes it first.
const char *pending_save_file();

}  // namespace orvik::frames

#endif
