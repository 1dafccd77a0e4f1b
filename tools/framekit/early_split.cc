#include "early_split.h"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "frame_edits.h"

namespace framekit {

EarlySplit::EarlySplit(int fd, uint64_t count, const char *save_path)
    : fd_(fd), count_(count), save_path_(save_path), offset_(sizeof(pcap_hdr_t)) {
  ovke_set_load_progress(on_progress, this);
}

EarlySplit::~EarlySplit() {
  ovke_set_load_progress(nullptr, nullptr);
  if (!last_found_ || copier_.joinable()) abandon();
}

// Called from within the store's load: nothing may leave it by a throw.
void EarlySplit::on_progress(uint64_t, uint64_t, uint64_t frames, void *arg) {
  auto *split = static_cast<EarlySplit *>(arg);
  if (frames == 0 || split->given_up_) return;
  try {
    split->take(ovke_get_frames());
  } catch (const std::bad_alloc &) {
    split->give_up();
  }
}

// Stops the early copies for good; finish then reports them not used.
void EarlySplit::give_up() {
  ovke_set_load_progress(nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    given_up_ = true;
    stopping_ = true;
  }
  ready_.notify_all();
}

// Takes the entries the load added since the last call.  A file is found
// when the frame after its last one arrives (the last file: at finish).
void EarlySplit::take(const frame_queue_t *q) {
  const auto *end = reinterpret_cast<const frame_entry_t *>(q);
  for (const frame_entry_t *e = seen_ == nullptr ? q->first : seen_->next; e != end; e = e->next) {
    seen_ = e;
    const frame_t *f = e->frame;
    if (in_file_ == count_) close_file();
    if (in_file_ == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      files_.push_back(File{split_name(save_path_, files_.size(), f), offset_, offset_});
    }
    ++in_file_;
    offset_ += static_cast<off_t>(sizeof *f->header) + (f->payload_size > 0 ? f->payload_size : 0);
  }
}

void EarlySplit::close_file() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.back().end = offset_;
  }
  in_file_ = 0;
  ready_.notify_one();
  if (copier_.joinable()) return;
  try {
    copier_ = std::thread([this] { copy_files(); });
  } catch (const std::system_error &) {
    // No thread to be had: finish copies them all.
  }
}

// Copies the files found, in order, until the last is done or a stop.
void EarlySplit::copy_files() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Every file but the newest is complete; the newest once the last is found.
    ready_.wait(lock, [this] { return stopping_ || last_found_ || next_ + 1 < files_.size(); });
    if (stopping_ || next_ == files_.size()) return;
    File &file = files_[next_++];
    lock.unlock();
    int error = copy(file);
    lock.lock();
    file.error = error;
    if (error == EEXIST || error == ENOMEM) {
      given_up_ = stopping_ = true;
      ready_.notify_all();
    }
  }
}

// Copies one file, never over one that exists; its errno, 0 when done.
int EarlySplit::copy(File &file) {
  const pcap_hdr_t zero{};
  errno = 0;
  try {
    bool done = copy_split_file(file.name, fd_, file.begin, file.end, zero, false);
    int error = done ? 0 : (errno != 0 ? errno : EIO);
    file.made = error != EEXIST;
    return error;
  } catch (const std::bad_alloc &) {
    return ENOMEM;  // nothing was opened: the writer's buffer comes first
  }
}

EarlySplit::Outcome EarlySplit::finish(const frame_queue_t *q, std::vector<std::string> *names) {
  ovke_set_load_progress(nullptr, nullptr);
  if (!given_up_) {
    try {
      take(q);
    } catch (const std::bad_alloc &) {
      give_up();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!files_.empty()) files_.back().end = offset_;
    last_found_ = true;
  }
  ready_.notify_all();
  copy_files();
  if (copier_.joinable()) copier_.join();
  if (given_up_) {
    abandon();
    return Outcome::not_used;
  }
  names->clear();
  for (const File &file : files_) {
    names->push_back(file.name);
    if (file.error != 0) {
      errno = file.error;
      return Outcome::failed;
    }
  }
  return Outcome::written;
}

void EarlySplit::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  if (copier_.joinable()) copier_.join();
}

void EarlySplit::abandon() {
  ovke_set_load_progress(nullptr, nullptr);
  stop();
  for (const File &file : files_)
    if (file.made) unlink(file.name.c_str());
  files_.clear();
  last_found_ = true;
}

}  // namespace framekit
