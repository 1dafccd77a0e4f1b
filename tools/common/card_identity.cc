// Card identification and description stamps for persistent programs.
#include "card_identity.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "card_paths.h"
#include "ludra.h"
#include "tessel.h"

namespace orvik_status {

// read() resets the whole object first, so a failed attach leaves known false and every text empty
// instead of values kept from an earlier read.
void CardIdentity::read() {
  *this = CardIdentity{};
  vq_dev_t dev = nullptr;
  if (vq_attach_noex(&dev, orvik::kCardDevice) != 0) {
    if (verbose >= 1) verbose_msg(1, "vq_attach failed.");
    return;
  }
  known = true;
  fw_version = vq_firmware_get(dev);
  // Zero-initialised, so a slot the identify call leaves unset stays null, and the loop below
  // stores it as an empty string.
  const char *t[6] = {};
  vq_identify_cv2(dev, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]);
  for (int i = 0; i < 6; ++i) texts[i] = t[i] != nullptr ? t[i] : "";
  // The texts are copied into owned strings before the device is detached.
  vq_detach(&dev);
}

Identity CardIdentity::view() const {
  if (!known) return Identity{};
  // The pointers point into texts. They stay valid only while this object lives and read() is not
  // called again.
  return Identity{fw_version,       texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
                  texts[3].c_str(), texts[4].c_str(), texts[5].c_str()};
}

std::string description_stamp(const std::string &name) {
  // Tries the name as given, then kConfigDir + name, joined with no separator added. The first
  // path that opens decides the result.
  for (const std::string &path : {name, std::string(orvik::kConfigDir) + name}) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    close(fd);
    // If the file opens but fstat fails, the result is empty and the configuration directory is
    // not tried.
    if (!ok) return {};
    char buf[160];
    // Appends device, inode, size, mtime and ctime with nanoseconds. Replacing or editing the file
    // changes at least one of them.
    snprintf(buf, sizeof buf, " %llu %llu %lld %lld.%09ld %lld.%09ld",
             static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
             static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
             st.st_mtim.tv_nsec, static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
    return path + buf;
  }
  return {};
}

}  // namespace orvik_status
