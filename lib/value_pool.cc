// Value pool.
#include "value_pool.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace orvik {
namespace {

bool same_text(const char *a, const char *b) { return strcmp(a ? a : "", b ? b : "") == 0; }

bool same_image(const char *a, const char *b) {
  return a == nullptr || b == nullptr ? a == b : strcmp(a, b) == 0;
}

// Whether copy_param(reg) would give what params hold.
bool same_params(const param_t *params, const param_t *reg) {
  for (; params != nullptr && reg != nullptr; params = params->next, reg = reg->next)
    if (params->value != reg->value || !same_text(params->text, reg->text) ||
        !same_image(params->uimg, reg->uimg) || params->showtext != reg->showtext ||
        params->text == nullptr)
      return false;
  return params == nullptr && reg == nullptr;
}

// Replaces *slot by a copy of text unless it holds that text already.
bool set_text(char **slot, const char *text) {
  if (text == nullptr) text = "";
  if (*slot != nullptr && strcmp(*slot, text) == 0) return true;
  char *copy = strdup(text);
  if (copy == nullptr) return false;
  free(*slot);
  *slot = copy;
  return true;
}

bool by_item(const ValuePool::Kept &a, const ValuePool::Kept &b) {
  return a.first < b.first;
}

}  // namespace

bool refresh_value(value_t *v, const module_reg_t *reg, uint64_t value) {
  if (!set_text(&v->name, reg->name) || !set_text(&v->display, reg->display)) return false;
  if (!same_params(v->params, reg->params)) {
    free_param(&v->params);
    v->params = copy_param(reg->params);
  }
  v->access = reg->access;
  v->format = reg->format;
  v->value = value;
  v->status = STATUS_VALID;
  return true;
}

void ValuePool::keep(value_list_t **list, const std::vector<const module_reg_t *> &items) {
  if (*list == nullptr) return;  // the entries kept already are the ones to reuse
  clear();
  size_t count = 0;
  for (const value_list_t *n = *list; n != nullptr; n = n->next) ++count;
  if (count != items.size()) {
    free_ovkc_value_list(list);
    return;
  }
  try {
    kept_.reserve(count);
  } catch (...) {
    free_ovkc_value_list(list);
    return;
  }
  size_t i = 0;
  for (value_list_t *n = *list; n != nullptr; ++i) {
    value_list_t *next = n->next;
    n->next = nullptr;
    kept_.emplace_back(items[i], n);
    n = next;
  }
  *list = nullptr;
}

value_list_t *ValuePool::take(const module_reg_t *reg, uint64_t value) {
  Kept *at = nullptr;
  // A read of the same items finds them in the order it makes them.
  if (next_ < kept_.size() && !sorted_ && kept_[next_].first == reg) {
    at = &kept_[next_++];
  } else if (!kept_.empty()) {
    if (!sorted_) {
      std::sort(kept_.begin(), kept_.end(), by_item);
      sorted_ = true;
    }
    auto found = std::lower_bound(kept_.begin(), kept_.end(), Kept{reg, nullptr}, by_item);
    if (found != kept_.end() && found->first == reg) at = &*found;
  }
  if (at == nullptr || at->second == nullptr) return nullptr;
  value_list_t *node = at->second;
  at->second = nullptr;
  if (node->data != nullptr && refresh_value(node->data, reg, value)) return node;
  free_ovkc_value_list(&node);
  return nullptr;
}

void ValuePool::clear() {
  for (auto &[item, node] : kept_) free_ovkc_value_list(&node);
  kept_.clear();
  next_ = 0;
  sorted_ = false;
}

}  // namespace orvik
