// Atomic file: the temporary file beside the target, and its rename.
#include "atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

namespace orvik::frames {
namespace {

// Buffered writes keep a capture of a million small frames from costing a
// million system calls; runs of unchanged frames bypass the buffer, so it
// need not be large (and a small one keeps saving a tiny capture cheap).
constexpr size_t kIoBufferSize = size_t{64} << 10;

// The temporary file of a save in progress, while it has a name.
char *volatile pending_temp = nullptr;

// Heap copy of a formatted text; null when memory is short.
__attribute__((format(printf, 1, 2))) char *format_path(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *s = nullptr;
  if (vasprintf(&s, fmt, ap) < 0) s = nullptr;
  va_end(ap);
  return s;
}

// The file that a save really replaces: a symbolic link is followed, so the
// link stays and its target gets the new contents.  Malloc()ed.
char *resolve_target(const char *path) {
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char *real = realpath(path, nullptr);
    if (real != nullptr) return real;
  }
  return strdup(path);
}

mode_t current_umask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

// The directory of target, malloc()ed ("." for a bare name).
char *directory_of(const char *target) {
  const char *slash = strrchr(target, '/');
  if (slash == nullptr) return strdup(".");
  if (slash == target) return strdup("/");
  return format_path("%.*s", static_cast<int>(slash - target), target);
}

}  // namespace

const char *pending_save_file() { return pending_temp; }

void Output::close_and_remove() {
  int saved = errno;
  if (fd_ >= 0) close(fd_);
  if (temp_ != nullptr && pending_temp == temp_) pending_temp = nullptr;
  if (temp_ != nullptr && !committed_ && !unnamed_) unlink(temp_);
  free(temp_);
  free(target_);
  free(buf_);
  target_ = temp_ = nullptr;
  buf_ = nullptr;
  fd_ = -1;
  errno_ = 0;
  copyable_ = true;
  cap_ = used_ = 0;
  failed_ = committed_ = unnamed_ = false;
  errno = saved;
}

bool Output::open(const char *path) {
  if (*path == '\0') {  // names no file
    errno = ENOENT;
    return false;
  }
  target_ = resolve_target(path);
  if (target_ == nullptr) return false;
  struct stat st;
  bool exists = stat(target_, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(target_, O_WRONLY | O_CLOEXEC);
  } else if (exists && access(target_, W_OK) != 0) {
    return false;  // a file we may not write is not replaced either (errno says why)
  } else if (!open_temp(exists ? &st : nullptr)) {
    return false;
  }
  if (fd_ < 0) return false;
  buf_ = static_cast<uint8_t *>(malloc(kIoBufferSize));
  cap_ = buf_ != nullptr ? kIoBufferSize : 0;  // without a buffer: unbuffered
  return true;
}

void Output::write(const void *data, size_t n) {
  if (failed_) return;
  if (used_ + n > cap_) flush();
  if (n >= cap_) {
    write_all(data, n);
  } else {
    memcpy(buf_ + used_, data, n);
    used_ += n;
  }
}

bool Output::copy_from(int in_fd, uint64_t at, size_t n) {
  if (failed_ || !copyable_) return failed_;
  flush();
  auto from = static_cast<off_t>(at);
  while (n > 0 && !failed_) {
    ssize_t k = copy_file_range(in_fd, &from, fd_, nullptr, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                  errno == EBADF || errno == ETXTBSY)) {
      copyable_ = false;
      return false;
    }
    if (k == 0) errno = ESTALE;  // the input ended early: it was cut short
    if (k <= 0)
      fail();
    else
      n -= static_cast<size_t>(k);
  }
  return true;
}

// Links an unnamed temporary file in under a free temporary name (a named
// one has its name already), before a commit; false when that cannot be
// done.
bool Output::name_temp() {
  if (!unnamed_) return true;
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  size_t len = strlen(temp_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t pick[6];
    if (getrandom(pick, sizeof pick, 0) != sizeof pick) return false;
    for (size_t i = 0; i < sizeof pick; ++i) temp_[len - 6 + i] = kLetters[pick[i] % 62];
    if (linkat(AT_FDCWD, proc, AT_FDCWD, temp_, AT_SYMLINK_FOLLOW) == 0) {
      unnamed_ = false;
      pending_temp = temp_;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void Output::fail_with(int err) {
  errno = err;
  fail();
}

// The temporary file gets its name and takes the target's place with the
// caller's signals held: a program stopped by one in between would leave
// the named file behind.
bool Output::commit() {
  flush();
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  if (!failed_ && !name_temp()) fail();
  int rc = close(fd_);
  fd_ = -1;
  if (rc != 0) fail();
  bool ok = !failed_ && (temp_ == nullptr || rename(temp_, target_) == 0);
  if (ok) committed_ = true;
  int err = failed_ ? errno_ : errno;
  if (!ok && temp_ != nullptr) {
    if (!unnamed_) unlink(temp_);
    if (pending_temp == temp_) pending_temp = nullptr;
    free(temp_);
    temp_ = nullptr;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return ok;
}

// The temporary file beside the target.  It is made without a name where
// the file system allows (and /proc can name it again), so that a program
// killed or interrupted meanwhile leaves nothing behind; it gets its name
// at the commit.  mkstemp creates 0600; a save behaves like creating the
// file anew, or keeps the mode and (where allowed) the owner of the file
// it replaces.
bool Output::open_temp(const struct stat *existing) {
  char *dir = directory_of(target_);
  if (dir == nullptr) return false;
  temp_ = strchr(target_, '/') == nullptr ? format_path(".orvik-save-XXXXXX")
                                          : format_path("%s/.orvik-save-XXXXXX", dir);
  if (temp_ != nullptr && access("/proc/self/fd", X_OK) == 0) {
    fd_ = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    unnamed_ = fd_ >= 0;
  }
  free(dir);
  if (temp_ != nullptr && fd_ < 0) fd_ = mkostemp(temp_, O_CLOEXEC);
  if (fd_ < 0) {
    free(temp_);  // nothing was created: nothing to remove
    temp_ = nullptr;
    return false;
  }
  if (!unnamed_) pending_temp = temp_;
  mode_t mode = existing != nullptr ? existing->st_mode & 07777 : 0666 & ~current_umask();
  if (existing != nullptr && fchown(fd_, existing->st_uid, existing->st_gid) != 0) {
    // Not the owner's to give away: the file becomes ours, like a new one.
  }
  if (fchmod(fd_, mode) != 0) fail();
  return true;
}

void Output::flush() {
  if (used_ > 0 && !failed_) write_all(buf_, used_);
  used_ = 0;
}

void Output::write_all(const void *data, size_t n) {
  auto *p = static_cast<const uint8_t *>(data);
  while (n > 0 && !failed_) {
    ssize_t k = ::write(fd_, p, n < kWritePiece ? n : kWritePiece);
    if (k < 0 && errno == EINTR) continue;
    if (k == 0) errno = ENOSPC;
    if (k <= 0) {
      fail();
      break;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
}

// Keeps the first failure's reason for the caller.
void Output::fail() {
  if (!failed_) errno_ = errno;
  failed_ = true;
}

}  // namespace orvik::frames
