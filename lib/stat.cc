// Register runtime: library state, initialisation with the card's
// identification, and the C interface of the value list (the read itself:
// read_walk.cc).
#include "stat.h"

#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "c_util.h"
#include "card_paths.h"
#include "loader_limit.h"
#include "log.h"
#include "stat_internal.h"

namespace orvik {

// Register list loaded by the last ovkc_init_internal; it is freed before each reload and by
// ovkc_free.
module_reg_list_t *global_reg_list = nullptr;
value_list_t *global_value_list = nullptr;
// Card handle filled by vq_attach_noex in CardSession and released in its destructor, so it is
// usable only while a session object lives.
vq_dev_t dev = nullptr;
uint8_t ovkc_is_ludra_hw = 0;
const char *const ludra_card = kCardDevice;

}  // namespace orvik

extern "C" {
uint32_t ovkc_fw_version = 0;
char *ovkc_board = nullptr;
char *ovkc_board_subtype = nullptr;
char *ovkc_if0_card = nullptr;
char *ovkc_if0_chip = nullptr;
char *ovkc_if1_card = nullptr;
char *ovkc_if1_chip = nullptr;
}

namespace orvik {
namespace {

char err_msg[kErrMsgSize];

constexpr int kIdentCount = 6;

// The six exported identification texts, in the order vq_identify_cv2 fills its out-parameters;
// set_text, identify_without_card and free_identification all walk this table.
char **const kIdent[kIdentCount] = {&ovkc_board,    &ovkc_board_subtype, &ovkc_if0_card,
                                    &ovkc_if0_chip, &ovkc_if1_card,      &ovkc_if1_chip};

// Out of memory leaves the text unset, which front ends already handle.
void set_text(char **slot, const char *text) {
  // The old text is freed first, so repeated initialisations do not accumulate copies; a null text
  // becomes an empty string.
  free(*slot);
  *slot = strdup(text ? text : "");
}

void free_identification() {
  for (char **slot : kIdent) {
    free(*slot);
    *slot = nullptr;
  }
}

// The path that opened, or an empty string when neither does.
std::string find_config(const char *filename) {
  // The name is tried as given, then appended directly to kConfigDir with no separator added; each
  // stream is only tested for opening.
  if (FilePtr f{fopen(filename, "r")}) return filename;
  std::string path = std::string(kConfigDir) + filename;
  if (FilePtr f{fopen(path.c_str(), "r")}) return path;
  return {};
}

void identify_without_card() {
  ovkc_fw_version = 0;
  for (char **slot : kIdent) set_text(slot, "NO_CARD");
}

// A failed attach leaves the identification as it was: the library stays
// usable and its reads report the missing card themselves.
void identify_card() {
  // The session detaches when this function returns, so dev is valid only for the two queries
  // below.
  CardSession card(true);
  if (card.failed()) return;
  ovkc_fw_version = vq_firmware_get(dev);
  // Zero-initialised so any slot left null by the query is stored as an empty text rather than a
  // null copy.
  const char *texts[kIdentCount] = {};
  vq_identify_cv2(dev, &texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &texts[5]);
  for (int i = 0; i < kIdentCount; ++i) set_text(kIdent[i], texts[i]);
}

}  // namespace

// Without hardware neither attached_ nor failed_ is set, so the destructor does nothing and
// failed() reports no error.
CardSession::CardSession(bool hw) {
  if (!hw) return;
  attached_ = vq_attach_noex(&dev, ludra_card) == 0;
  failed_ = !attached_;
  if (failed_) log_msg(err_msg, 1, "vq_attach failed.");
}

CardSession::~CardSession() {
  if (attached_) vq_detach(&dev);
}

int ovkc_init_internal(const char *filename, uint8_t hw) {
  // Value items point into the register list, so they must be dropped before free_config_list
  // below.
  value_items.clear();  // they point into the register list
  value_pool.clear();
  forget_register_list();
  free_config_list(&global_reg_list);
  ovkc_is_ludra_hw = hw;
  // A null filename gives an empty path and therefore OVKC_INIT_NOT_FOUND.
  std::string path = filename ? find_config(filename) : std::string();
  if (path.empty()) {
    log_msg(err_msg, 0, "Error - cannot find configuration file");
    return OVKC_INIT_NOT_FOUND;
  }
  bool too_large = false;
  global_reg_list = load_config_limited(path.c_str(), OVKC_MAX_RECORDS, &too_large);
  // Returns before identification, so the texts keep their earlier values.
  if (too_large) return OVKC_INIT_TOO_LARGE;
  if (hw)
    identify_card();
  else
    identify_without_card();
  // A file that yields no records still runs identification but reports OVKC_INIT_EMPTY.
  return global_reg_list ? OVKC_OK : OVKC_INIT_EMPTY;
}

}  // namespace orvik

using namespace orvik;

extern "C" {

int ovkc_init(const char *filename) {
  // Exceptions must not cross the C boundary; any of them is reported as an empty load.
  try {
    return ovkc_init_internal(filename, 1);
  } catch (...) {
    return OVKC_INIT_EMPTY;
  }
}

int ovkc_init_nohw(const char *filename) {
  try {
    return ovkc_init_internal(filename, 0);
  } catch (...) {
    return OVKC_INIT_EMPTY;
  }
}

// -1 falls under "0 or less", selecting every section.
int ovkc_read_values(void) { return ovkc_read_values_by_module(-1); }

int ovkc_read_values_by_module(int section) {
  try {
    return read_values(section, nullptr);
  } catch (...) {
    return OVKC_READ_FAILED;
  }
}

int ovkc_read_values_by_name(const char *regex) {
  try {
    return read_values(-1, regex);
  } catch (...) {
    return OVKC_READ_FAILED;
  }
}

value_list_t *ovkc_get_datalist(void) { return global_value_list; }

void ovkc_free_datalist(void) {
  // The nodes go to value_pool for reuse by the next read instead of being freed.
  value_pool.keep(&global_value_list, value_items);
  value_sections.clear();
  value_items.clear();
}

const int32_t *ovkc_get_datalist_sections(void) {
  return global_value_list != nullptr ? value_sections.data() : nullptr;
}

const module_reg_t *const *ovkc_get_datalist_items(void) {
  return global_value_list != nullptr && !value_items.empty() ? value_items.data() : nullptr;
}

// A section begins wherever module_name differs from the previous record's, so names A, A, B, A
// give the list A, B, A.
name_list_t *ovkc_get_namelist(void) {
  name_list_t *head = nullptr;
  name_list_t **tail = &head;
  const char *prev = nullptr;
  for (const module_reg_list_t *node = global_reg_list; node; node = node->next) {
    const char *name = node->data->module_name ? node->data->module_name : "";
    // The first record is always listed, even with an empty name, because prev starts null.
    if (node != global_reg_list && same_text(name, prev)) continue;
    prev = name;
    // calloc zeroes next, so the last node added terminates the list.
    auto *entry = static_cast<name_list_t *>(calloc(1, sizeof(name_list_t)));
    char *copy = strdup(name);
    if (entry == nullptr || copy == nullptr) {
      free(entry);
      free(copy);
      break;  // the caller gets the sections listed so far
    }
    entry->name = copy;
    *tail = entry;
    tail = &entry->next;
  }
  return head;
}

void ovkc_free_namelist(name_list_t **list) {
  if (list == nullptr) return;
  while (*list != nullptr) {
    name_list_t *done = *list;
    *list = done->next;
    free(done->name);
    free(done);
  }
}

uint64_t ovkc_conv_bytes2time(uint64_t bytes) {
  // Nanoseconds one byte takes on the card's 10 Gbit/s line: 8 bits at
  // 0.1 ns each.
  constexpr double kNsPerByte = 8 / 10.0;
  // For example, 1000 bytes give 800 ns; 1 byte gives 0.8, truncated to 0.
  return static_cast<uint64_t>(static_cast<double>(bytes) * kNsPerByte);
}

// The register list is freed first; ovkc_free_datalist then hands the nodes to the pool, which the
// next line releases.
void ovkc_free(void) {
  free_config_list(&global_reg_list);
  ovkc_free_datalist();
  value_pool.clear();
  forget_register_list();
  free_identification();
}

}  // extern "C"
