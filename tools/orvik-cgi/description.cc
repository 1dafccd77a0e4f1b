// orvik.cgi's design description.
#include "description.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ludra.h"
#include "stat.h"
#include "status_format.h"
#include "tessel.h"

namespace orvik_cgi {
namespace {

const char kDescription[] = "addresses.xml";
const char kConfigDir[] = "/etc/morvex/orvik/";
const char kCard[] = "/dev/ludrax/0";

// As the library's initialisation left it.
Identification identification_of_library() {
  Identification id;
  id.fw_version = ovkc_fw_version;
  const char *texts[6] = {ovkc_board,    ovkc_board_subtype, ovkc_if0_card,
                          ovkc_if0_chip, ovkc_if1_card,      ovkc_if1_chip};
  for (int i = 0; i < 6; ++i) id.put(i, texts[i]);
  return id;
}

// Read from the card now, as the library's initialisation reads it, for a
// process that keeps the description loaded: an unreachable card shows as
// version 0 and unset texts, just as a fresh process shows it.
Identification identification_of_card() {
  Identification id;
  vq_dev_t dev = nullptr;
  if (vq_attach_noex(&dev, kCard) != 0) {
    if (verbose >= 1) verbose_msg(1, "vq_attach failed.");
    return id;
  }
  id.fw_version = vq_firmware_get(dev);
  const char *texts[6] = {};
  vq_identify_cv2(dev, &texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &texts[5]);
  for (int i = 0; i < 6; ++i) id.put(i, texts[i] != nullptr ? texts[i] : "");
  vq_detach(&dev);
  return id;
}

}  // namespace

const std::vector<std::string> &Description::section_names() {
  if (!names_ready_) names_ = orvik_status::section_names();
  names_ready_ = true;
  return names_;
}

int Description::load() {
  if (!persistent_) {
    names_ready_ = false;
    return ovkc_init(kDescription);
  }
  std::string now = identity();
  if (loaded_ && !now.empty() && now == identity_) return OVKC_OK;
  unload();
  int rc = ovkc_init(kDescription);
  if (rc != OVKC_OK) {
    ovkc_free();
    return rc;
  }
  loaded_ = true;
  identity_ = now;
  return OVKC_OK;
}

void Description::done() {
  if (persistent_)
    ovkc_free_datalist();
  else
    ovkc_free();
}

void Description::drop() {
  if (persistent_) unload();
  ovkc_free();
}

Identification Description::identification() const {
  return persistent_ ? identification_of_card() : identification_of_library();
}

void Description::unload() {
  if (loaded_) ovkc_free();
  layout_key_.forget();
  names_.clear();
  names_ready_ = false;
  loaded_ = false;
  identity_.clear();
}

std::string Description::identity() {
  std::string paths[2] = {kDescription, std::string(kConfigDir) + kDescription};
  for (const std::string &path : paths) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    close(fd);
    if (!ok) return {};
    char buf[256];
    snprintf(buf, sizeof buf, " %llu %llu %lld %lld.%09ld %lld.%09ld",
             (unsigned long long)st.st_dev, (unsigned long long)st.st_ino,
             (long long)st.st_size, (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
             (long long)st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    return path + buf;
  }
  return {};
}

}  // namespace orvik_cgi
