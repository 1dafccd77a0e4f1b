// Equation solver: computes the ACCESS_CNT entries of the value list with a
// five-slot postfix stack computer.
#include <ctype.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <functional>
#include <memory>
#include <vector>

#include "c_util.h"
#include "equation_names.h"
#include "log.h"
#include "stat.h"
#include "stat_internal.h"

namespace orvik {
namespace {

using equation::for_each_token;
using equation::is_name;
using equation::NameIndex;

char err_msg[kErrMsgSize];

constexpr unsigned kStackSize = 5;

// The equation of an ACCESS_CNT entry or item: the text of its first param.
template <typename Entry>
std::string_view equation_of(const Entry &e) {
  return e.params != nullptr && e.params->text != nullptr ? e.params->text : "";
}

template <typename Entry>
std::string_view name_of(const Entry *e) {
  return e->name ? e->name : "";
}

// The names of entries in list order, and the equations among them.
template <typename Entry>
struct EntryNames {
  explicit EntryNames(const std::vector<Entry *> &entries) {
    names.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      names.push_back(name_of(entries[i]));
      if (entries[i]->access == ACCESS_CNT) {
        equation_at.push_back(i);
        equations.push_back(equation_of(*entries[i]));
      }
    }
  }
  std::vector<std::string_view> names;
  std::vector<std::string_view> equations;
  std::vector<size_t> equation_at;  // positions of the equations
};

// Read like "%lli": decimal, 0x hexadecimal or 0 octal, stopping at the
// first character that does not belong to the number (the comma that
// ends the token at the latest).  False when no digit could be read.
bool read_number(const char *equation, size_t start, uint64_t *v) {
  char *stop = nullptr;
  long long n = strtoll(equation + start, &stop, 0);
  *v = static_cast<uint64_t>(n);
  return stop != equation + start;
}

// One token of an equation, prepared: the number read, the position of
// the entry a name stands for, or the operator character.  start and end
// delimit the token in the equation text.
struct Step {
  enum Kind : uint8_t { kNumber, kBadNumber, kName, kOp } kind;
  char op;
  uint32_t start, end;
  size_t at;
  uint64_t number;
};

// The token [start, end) of equation as a step: a number when it begins
// with a digit, a name (found with index) when is_name says so, else the
// operator its first character is.
Step make_step(const char *equation, size_t start, size_t end, const NameIndex &index) {
  std::string_view tok(equation + start, end - start);
  Step s{Step::kOp, tok.empty() ? '\0' : tok[0], static_cast<uint32_t>(start),
         static_cast<uint32_t>(end), NameIndex::kNone, 0};
  if (!tok.empty() && isdigit(static_cast<unsigned char>(tok[0])))
    s.kind = read_number(equation, start, &s.number) ? Step::kNumber : Step::kBadNumber;
  else if (is_name(tok))
    s.kind = Step::kName, s.at = index.find(tok);
  return s;
}

class Evaluator {
 public:
  // index: where the names of the equation's tokens are found; null when
  // only prepared steps are run.
  Evaluator(value_t &entry, const NameIndex *index, const std::vector<value_t *> &entries,
            const char *equation)
      : entry_(entry), index_(index), entries_(entries), equation_(equation) {}

  void token(size_t start, size_t end) { step(make_step(equation_, start, end, *index_)); }

  // A token prepared before (Step), on the equation this evaluator runs.
  void step(const Step &s) {
    switch (s.kind) {
      case Step::kNumber: return push(s.number);
      case Step::kBadNumber: return bad_number(s.end);
      case Step::kName: return name(std::string_view(equation_ + s.start, s.end - s.start), s.at);
      case Step::kOp: return op(s.op);
    }
  }

  // The top of the stack; an equation that left nothing has no value and
  // the entry is shown as not available.
  void finish() {
    if (count_ == 0) {
      entry_.value = 0;
      entry_.status = STATUS_NA;
    } else {
      entry_.value = stack_[count_ - 1];
    }
  }

 private:
  void push(uint64_t v) {
    if (count_ == kStackSize) {
      log_msg(err_msg, 2, "Stack overflow");
      return;
    }
    stack_[count_++] = v;
  }

  void bad_number(size_t end) {
    log_msg(err_msg, 1, "Parsing of numeric constant failed (%.*s)", static_cast<int>(end),
            equation_);
  }

  // at: the position the index gives for the token.
  void name(std::string_view tok, size_t at) {
    log_msg(err_msg, 2, "load\n");
    log_msg(err_msg, 1, "find val: %.*s\n", static_cast<int>(tok.size()), tok.data());
    const value_t *found = at == NameIndex::kNone ? nullptr : entries_[at];
    if (found == nullptr) {
      log_msg(err_msg, 2, "Name '%.*s' was not found in the list", static_cast<int>(tok.size()),
              tok.data());
    } else if (found->access == ACCESS_CNT) {
      log_msg(err_msg, 2, "Unsolved value occured in equation! Using 0!");
      push(0);
    } else {
      push(found->value);
    }
  }

  bool need(unsigned n) {
    if (count_ >= n) return true;
    log_msg(err_msg, 2, "Not enough arguments for binary operation");
    return false;
  }

  void binary(const char *msg, uint64_t (*fn)(uint64_t, uint64_t)) {
    log_msg(err_msg, 2, "%s", msg);
    if (!need(2)) return;
    --count_;
    stack_[count_ - 1] = fn(stack_[count_ - 1], stack_[count_]);
  }

  void divide() {
    log_msg(err_msg, 2, "divide\n");
    if (!need(2)) return;
    uint64_t b = stack_[--count_];
    uint64_t &a = stack_[count_ - 1];
    if (b == 0) {
      a = 0;
      log_msg(err_msg, 2, "Dividing by 0");
      entry_.status = STATUS_NA;
    } else {
      a /= b;
    }
  }

  void shift(const char *msg, bool left) {
    log_msg(err_msg, 2, "%s", msg);
    if (!need(1)) return;
    uint64_t &top = stack_[count_ - 1];
    top = left ? top << 1 : top >> 1;
  }

  void op(char c) {
    switch (c) {
      case '+':
        return binary("plus\n", [](uint64_t a, uint64_t b) { return a + b; });
      case '-':
        return binary("minus\n", [](uint64_t a, uint64_t b) { return a - b; });
      case '*':
        return binary("multiply\n", [](uint64_t a, uint64_t b) { return a * b; });
      case '/':
        return divide();
      case '<':
        return shift("1shift left\n", true);
      case '>':
        return shift("1shift right\n", false);
      default:
        return;  // any other single character is ignored
    }
  }

  value_t &entry_;
  const NameIndex *index_;
  const std::vector<value_t *> &entries_;
  const char *equation_;
  uint64_t stack_[kStackSize] = {};
  unsigned count_ = 0;
};

// steps: the prepared tokens of the entry's equation, or null to read
// them from its text with index.
void solve_entry(value_t &entry, const NameIndex *index, const std::vector<Step> *steps,
                 const std::vector<value_t *> &entries) {
  log_msg(err_msg, 2, "initialization of Stack computer - stack size: %u\n", kStackSize);
  if (entry.params == nullptr) {
    log_msg(err_msg, 2, "param is null");
    entry.value = 0;
    entry.status = STATUS_NA;
  } else {
    const char *eq = entry.params->text ? entry.params->text : "";
    entry.status = STATUS_UNDEFINED;
    log_msg(err_msg, 2, "equation: %s\n", eq);
    Evaluator ev(entry, index, entries, eq);
    if (steps != nullptr)
      for (const Step &s : *steps) ev.step(s);
    else
      for_each_token(eq, [&](size_t start, size_t end) { ev.token(start, end); });
    ev.finish();
    if (entry.status == STATUS_UNDEFINED) entry.status = STATUS_VALID;
  }
  entry.access = ACCESS_NONE;
}

// What solving entries made from the register records items needs beyond
// the entries themselves: the positions of the equations and their tokens,
// prepared from the records' names and equations.  A front end that polls
// the card solves entries of the same records again and again; the plan
// is made once for them and serves while the entries still carry their
// records' names and equations.
class Plan {
 public:
  explicit Plan(const std::vector<const module_reg_t *> &items) : items_(items) {
    EntryNames<const module_reg_t> names(items_);
    NameIndex index(names.names, names.equations);
    equation_at_ = names.equation_at;
    steps_.resize(equation_at_.size());
    for (size_t k = 0; k < equation_at_.size(); ++k) {
      std::string_view eq = names.equations[k];
      for_each_token(eq, [&](size_t start, size_t end) {
        steps_[k].push_back(make_step(eq.data(), start, end, index));
      });
    }
  }

  bool made_for(const std::vector<const module_reg_t *> &items) const { return items == items_; }

  // Whether the entries (one per record, in order) still say what the
  // records said when the plan was made.
  bool fits(const std::vector<value_t *> &entries) const {
    if (entries.size() != items_.size()) return false;
    for (size_t i = 0; i < entries.size(); ++i) {
      const value_t &e = *entries[i];
      const module_reg_t &r = *items_[i];
      if (!same_text(e.name, r.name)) return false;
      if (e.access == ACCESS_CNT &&
          (r.access != ACCESS_CNT || equation_of(e) != equation_of(r)))
        return false;
    }
    return true;
  }

  void solve(const std::vector<value_t *> &entries) const {
    for (size_t k = 0; k < equation_at_.size(); ++k) {
      value_t &e = *entries[equation_at_[k]];
      if (e.access == ACCESS_CNT) solve_entry(e, nullptr, &steps_[k], entries);
    }
  }

 private:
  std::vector<const module_reg_t *> items_;
  std::vector<size_t> equation_at_;
  std::vector<std::vector<Step>> steps_;
};

// The plans of the last few item lists solved (a full read and a section
// alternating), the latest first.
constexpr size_t kPlansKept = 4;
std::vector<std::unique_ptr<Plan>> plans;

const Plan &plan_for(const std::vector<const module_reg_t *> &items) {
  for (size_t i = 0; i < plans.size(); ++i)
    if (plans[i]->made_for(items)) {
      std::rotate(plans.begin(), plans.begin() + static_cast<std::ptrdiff_t>(i),
                  plans.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return *plans.front();
    }
  if (plans.size() == kPlansKept) plans.pop_back();
  plans.insert(plans.begin(), std::make_unique<Plan>(items));
  return *plans.front();
}

}  // namespace

void solve_list(value_list_t *list, const std::vector<const module_reg_t *> *items) {
  std::vector<value_t *> entries;
  if (items != nullptr) entries.reserve(items->size());
  for (value_list_t *node = list; node; node = node->next)
    if (node->data != nullptr) entries.push_back(node->data);
  if (items != nullptr && !items->empty() && items->size() == entries.size()) {
    const Plan &plan = plan_for(*items);
    if (plan.fits(entries)) {
      plan.solve(entries);
      return;
    }
  }
  EntryNames<value_t> names(entries);
  NameIndex index(names.names, names.equations);
  // Computing marks an entry done and changes no other entry's access, so
  // one pass over the equations in list order meets them in the same order
  // as searching again from the head after each one.
  for (size_t at : names.equation_at) solve_entry(*entries[at], &index, nullptr, entries);
}

void drop_solver_plans() { plans.clear(); }

bool add_equation_inputs(const module_reg_list_t *list, std::vector<uint8_t> *picks) {
  std::vector<module_reg_t *> items;
  bool wanted = false;
  for (const module_reg_list_t *node = list; node; node = node->next) {
    wanted |= node->data->access == ACCESS_CNT && (*picks)[items.size()] == kPickReport;
    items.push_back(node->data);
  }
  if (!wanted) return false;
  EntryNames<module_reg_t> names(items);
  NameIndex index(names.names, names.equations);
  // An equation gets the results of the equations before it in the list
  // and 0 for those after it (still unsolved), so only the earlier ones
  // need their own inputs; the later ones are read only to be found.
  std::vector<bool> expanded(items.size(), false);
  std::vector<size_t> todo;
  for (size_t at : names.equation_at)
    if ((*picks)[at] == kPickReport) todo.push_back(at);
  bool added = false;
  while (!todo.empty()) {
    size_t at = todo.back();
    todo.pop_back();
    if (expanded[at]) continue;
    expanded[at] = true;
    std::string_view text = equation_of(*items[at]);
    for_each_token(text, [&](size_t start, size_t end) {
      std::string_view tok = text.substr(start, end - start);
      if (!is_name(tok)) return;
      size_t input = index.find(tok);
      if (input == NameIndex::kNone || input == at) return;
      if ((*picks)[input] == kPickSkip) {
        (*picks)[input] = kPickInput;
        added = true;
      }
      if (items[input]->access == ACCESS_CNT && input < at) todo.push_back(input);
    });
  }
  return added;
}

}  // namespace orvik

extern "C" void ovkc_solver(void) {
  using namespace orvik;
  try {
    solve_list(global_value_list, &value_items);
  } catch (...) {
    // Out of memory building the index: the equations stay uncomputed.
  }
}
