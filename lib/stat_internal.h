// State and helpers shared by the register runtime's files (stat.cc,
// solver.cc, change.cc).  Nothing here is exported from liborvik.
#ifndef ORVIK_STAT_INTERNAL_H
#define ORVIK_STAT_INTERNAL_H

#include <stdint.h>

#include <vector>

#include "ludra.h"
#include "parser.h"
#include "value_pool.h"

namespace orvik {

// Register list of the last initialisation; owned here.
extern module_reg_list_t *global_reg_list;
// Value list of the last read; owned here, lent to the front ends.
extern value_list_t *global_value_list;
// Section number of every entry of global_value_list, in list order.  The
// value records have a fixed layout with no room for it, and a front end
// that groups the entries by section cannot recover it from the list.
extern std::vector<int32_t> value_sections;
// Register record of every entry of global_value_list, in list order.
extern std::vector<const module_reg_t *> value_items;
// The entries of the list read last, for the next read to bring up to date.
extern ValuePool value_pool;

// Card handle: valid only between the attach and the detach of one
// operation.
extern vq_dev_t dev;
// 1 after ovkc_init, 0 after ovkc_init_nohw: every card access checks it.
extern uint8_t ovkc_is_ludra_hw;
// Device path handed to every attach.
extern const char *const ludra_card;

// One attach of the card for the length of one operation.  With hw set it
// attaches (dev) and detaches on every way out, exceptions included, so no
// card lock outlives the operation; a failed attach is reported ("vq_attach
// failed.", level 1) and leaves nothing to detach.  Without hw it does
// nothing and never fails.  Windows mapped inside must be unmapped by
// owners declared after the session.
class CardSession {
 public:
  explicit CardSession(bool hw);
  CardSession(const CardSession &) = delete;
  CardSession &operator=(const CardSession &) = delete;
  ~CardSession();
  bool failed() const { return failed_; }

 private:
  bool attached_ = false;
  bool failed_ = false;
};


// Walks the register list and replaces the value list.  section <= 0: all
// sections; regex NULL: no name filter.  OVKC_OK built; OVKC_READ_FAILED
// the expression does not compile (list kept), the card cannot be attached
// (list empty) or a window could not be mapped (the entries read so far
// stay).
int read_values(int section, const char *regex);

// Read-modify-write of the register word of the item in node; the card
// must be attached (dev).  Returns OVKC_OK,
// OVKC_CHANGE_READ_ONLY or OVKC_CHANGE_NO_WINDOW; *written (may be NULL)
// receives the word written.
int write_reg_value(const module_reg_list_t *node, int8_t mode, uint64_t value,
                    uint32_t *written = nullptr);

// What a read does with each item of the register list.
enum : uint8_t {
  kPickSkip = 0,    // not read
  kPickReport = 1,  // read and reported
  kPickInput = 2,   // read only for the equations of the reported items
};

// Marks with kPickInput every item that the reported equations (picks[i]
// of the i-th item of list is kPickReport) need, and what the equations
// among those need in turn; picks holds one entry per item.  True when it
// marked any.
bool add_equation_inputs(const module_reg_list_t *list, std::vector<uint8_t> *picks);

// Computes the equation entries (ACCESS_CNT) of list in place, as
// ovkc_solver does for the library's value list.  items (may be null): the
// register record of every entry, in list order; with them the names and
// equations are looked up once for all the solves of entries of the same
// records.
void solve_list(value_list_t *list, const std::vector<const module_reg_t *> *items = nullptr);
// Forgets what solve_list prepared.
void drop_solver_plans();
// Forgets what was worked out from the register list (the section numbers
// of its items, the solver's plans): the list goes.
void forget_register_list();

// Common body of ovkc_init (hw 1) and ovkc_init_nohw (hw 0).
int ovkc_init_internal(const char *filename, uint8_t hw);

}  // namespace orvik

#endif
