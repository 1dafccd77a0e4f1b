// Names in equations: how an equation splits into tokens, and the index
// that finds the entry a name token stands for.  Used by the solver
// (solver.cc) alone.
#ifndef ORVIK_EQUATION_NAMES_H
#define ORVIK_EQUATION_NAMES_H

#include <ctype.h>
#include <stdint.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace orvik::equation {

// Two or more characters, the first not a digit: a name to look up.
inline bool is_name(std::string_view tok) {
  return tok.size() >= 2 && !isdigit(static_cast<unsigned char>(tok[0]));
}

// Splits at commas and calls fn(start, end) for every token.  The first
// token's end is searched from its first character, every later token's
// from its second, so a comma right behind a comma belongs to the next
// token and a leading comma gives one empty token; a trailing comma adds
// nothing.
template <typename Fn>
void for_each_token(std::string_view text, Fn &&fn) {
  size_t start = 0;
  for (bool first = true;; first = false) {
    if (!first && start >= text.size()) return;
    size_t end = text.find(',', first ? start : start + 1);
    if (end == std::string_view::npos) end = text.size();
    fn(start, end);
    if (end >= text.size()) return;
    start = end + 1;
  }
}

// Open-addressing map from names to T.  Every entry of the value list
// probes it once and most entries are names no equation uses, so a probe
// must mostly end in a small array of one-byte hash tags (an empty tag, or
// tags that differ) without touching the stored names.  Keys are views
// into texts that outlive the map.
template <typename T>
class NameMap {
 public:
  NameMap() : tags_(16), index_(16) {}

  // The value stored for key, made by default first if key is new.
  T &get(std::string_view key) {
    size_t h = hash(key);
    size_t i = home(h);
    for (; tags_[i] != 0; i = next(i))
      if (matches(i, h, key)) return items_[index_[i] - 1].value;
    items_.push_back(Item{key, T{}});
    place(i, h, items_.size());
    if (2 * items_.size() > tags_.size()) grow();
    return items_.back().value;
  }

  T *find(std::string_view key) {
    size_t h = hash(key);
    for (size_t i = home(h); tags_[i] != 0; i = next(i))
      if (matches(i, h, key)) return &items_[index_[i] - 1].value;
    return nullptr;
  }
  const T *find(std::string_view key) const { return const_cast<NameMap *>(this)->find(key); }

  bool empty() const { return items_.empty(); }

  template <typename Fn>
  void for_each(Fn &&fn) {
    for (Item &item : items_) fn(item.key, item.value);
  }

 private:
  struct Item {
    std::string_view key;
    T value;
  };

  static size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  // Seven bits of the hash, never 0 (the empty tag).
  static uint8_t tag(size_t h) { return static_cast<uint8_t>(0x80 | (h >> 57)); }
  size_t home(size_t h) const { return h & (tags_.size() - 1); }
  size_t next(size_t i) const { return (i + 1) & (tags_.size() - 1); }
  bool matches(size_t i, size_t h, std::string_view key) const {
    return tags_[i] == tag(h) && items_[index_[i] - 1].key == key;
  }
  void place(size_t i, size_t h, size_t position) {
    tags_[i] = tag(h);
    index_[i] = static_cast<uint32_t>(position);
  }

  void grow() {
    size_t capacity = tags_.size() * 2;
    tags_.assign(capacity, 0);
    index_.assign(capacity, 0);
    for (size_t n = 0; n < items_.size(); ++n) {
      size_t h = hash(items_[n].key);
      size_t i = home(h);
      while (tags_[i] != 0) i = next(i);
      place(i, h, n + 1);
    }
  }

  std::vector<uint8_t> tags_;
  std::vector<uint32_t> index_;  // 1-based position in items_
  std::vector<Item> items_;
};

// Finds the entry a name token stands for without scanning the list for
// every token: an entry named exactly like the token wins; otherwise the
// entry earliest in the list whose whole name begins the token.  Entries
// are given by their names in list order and found by their position, so
// one index serves the value list (the solver) and the register list (the
// inputs a narrowed read needs for its equations).
//
// The index is keyed by the names the equations use, not by every entry:
// it is built once from one walk over the names and stays small enough to
// be cheap to probe for every entry.
class NameIndex {
 public:
  static constexpr size_t kNone = SIZE_MAX;

  // equations: the texts whose name tokens will be looked up.
  NameIndex(const std::vector<std::string_view> &names,
            const std::vector<std::string_view> &equations) {
    for (std::string_view e : equations) want_names_of(e);
    resolve_exact(names);
    resolve_prefixes(names);
  }

  // The position of the entry the token stands for, or kNone.
  size_t find(std::string_view token) const {
    const Match *m = wanted_.find(token);
    if (m == nullptr) return kNone;
    return m->exact != kNone ? m->exact : m->prefix;
  }

 private:
  struct Match {
    size_t exact = kNone;
    size_t prefix = kNone;
  };

  void want_names_of(std::string_view text) {
    for_each_token(text, [&](size_t start, size_t end) {
      std::string_view tok = text.substr(start, end - start);
      if (is_name(tok)) wanted_.get(tok);
    });
  }

  void resolve_exact(const std::vector<std::string_view> &names) {
    for (size_t i = 0; i < names.size(); ++i) {
      std::string_view name = names[i];
      if (name.size() >= has_length_.size()) has_length_.resize(name.size() + 1, false);
      has_length_[name.size()] = true;
      Match *m = wanted_.find(name);
      if (m != nullptr && m->exact == kNone) m->exact = i;
    }
  }

  // Only tokens that name no entry exactly fall back to a prefix, and only
  // prefixes as long as some entry's name can match.
  void resolve_prefixes(const std::vector<std::string_view> &names) {
    NameMap<std::vector<Match *>> by_prefix;
    wanted_.for_each([&](std::string_view tok, Match &match) {
      if (match.exact != kNone) return;
      size_t longest = std::min(tok.size(), has_length_.size());
      for (size_t len = 0; len < longest; ++len)
        if (has_length_[len]) by_prefix.get(tok.substr(0, len)).push_back(&match);
    });
    if (by_prefix.empty()) return;
    for (size_t i = 0; i < names.size(); ++i) {
      std::vector<Match *> *matches = by_prefix.find(names[i]);
      if (matches == nullptr) continue;
      for (Match *m : *matches)
        if (m->prefix == kNone) m->prefix = i;  // the first in list order
    }
  }

  NameMap<Match> wanted_;
  std::vector<bool> has_length_;  // lengths that some entry's name has
};

}  // namespace orvik::equation

#endif
