// Value pool.
#include "value_pool.h"

#include <algorithm>

namespace orvik {
namespace {

bool by_item(const ValuePool::Kept &a, const ValuePool::Kept &b) {
  return a.first < b.first;
}

}  // namespace

void ValuePool::keep(value_list_t **list, const std::vector<const module_reg_t *> &items) {
  if (*list == nullptr) return;  // the entries kept already are the ones to reuse
  clear();
  try {
    kept_.reserve(items.size());
  } catch (...) {
    free_ovkc_value_list(list);
    return;
  }
  // One walk unlinks the nodes; a list that items do not describe (a node
  // more or fewer) goes whole.
  bool fits = true;
  for (value_list_t *n = *list; n != nullptr;) {
    value_list_t *next = n->next;
    n->next = nullptr;
    if (kept_.size() < items.size()) {
      kept_.emplace_back(items[kept_.size()], n);
    } else {
      fits = false;
      free_ovkc_value_list(&n);
    }
    n = next;
  }
  *list = nullptr;
  if (!fits || kept_.size() != items.size()) clear();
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
  for (auto &[item, node] : kept_)
    if (node != nullptr) free_ovkc_value_list(&node);  // most were taken
  kept_.clear();
  next_ = 0;
  sorted_ = false;
}

}  // namespace orvik
