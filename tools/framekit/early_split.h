// A split by frame count of a classic capture file, copied while the
// capture still loads.
//
// The store's load reads every record header of the file on this thread;
// the split then copies the file's bytes a second time, file by file.  A
// file of the split is known as soon as its frames are loaded, so its copy
// starts then, on a thread of its own, while the load goes on: on a
// machine with a second processor the copy and the load overlap.
//
// The files copied early hold exactly what a split of the loaded list
// copies from the file, and stay only if the load then proves that the
// list holds the file record for record (finish); otherwise they go again
// (abandon, or the destructor) and the split runs from the list.  Before
// that verdict nothing that exists is touched: a file name that exists
// already, or memory running short, ends the early copies, and the split
// then runs from the list as well.
#ifndef ORVIK_FRAMEKIT_EARLY_SPLIT_H
#define ORVIK_FRAMEKIT_EARLY_SPLIT_H

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frames.h"

namespace framekit {

class EarlySplit {
 public:
  // count frames a file, named after save_path; fd: the capture file
  // being loaded.  Watches the store's next load (its progress).
  EarlySplit(int fd, uint64_t count, const char *save_path);
  ~EarlySplit();
  EarlySplit(const EarlySplit &) = delete;
  EarlySplit &operator=(const EarlySplit &) = delete;

  // After a load whose list holds the file record for record: copies the
  // files not copied yet (this thread helps), and gives every file's name
  // in order.  written: done; failed: a file failed (errno tells why),
  // and *names ends with the first one that did; not_used: the early
  // copies ended (see above) and are gone, nothing is written.  The global
  // header is left as zero bytes for the caller to write.
  enum class Outcome { written, failed, not_used };
  Outcome finish(const frame_queue_t *q, std::vector<std::string> *names);
  // Stops copying and removes every file made.
  void abandon();

 private:
  struct File {
    std::string name;
    off_t begin, end;
    bool made = false;  // opened, so that abandon removes it
    int error = 0;
  };
  static void on_progress(uint64_t bytes, uint64_t size, uint64_t frames, void *arg);
  void give_up();
  void take(const frame_queue_t *q);
  int copy(File &file);
  void close_file();
  void copy_files();
  void stop();

  const int fd_;
  const uint64_t count_;
  const char *const save_path_;
  // The walk over the list as the load fills it.
  const frame_entry_t *seen_ = nullptr;  // the last entry taken; null: none yet
  off_t offset_;                         // where the next record lies in the file
  uint64_t in_file_ = 0;                 // frames in the file being found
  // The files found, copied in order by whoever takes next_.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<File> files_;
  size_t next_ = 0;
  bool last_found_ = false;  // no more files will come
  bool stopping_ = false;
  bool given_up_ = false;    // a name existed or memory ran short
  std::thread copier_;
};

}  // namespace framekit

#endif
