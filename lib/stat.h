/* Register runtime of liborvik: initialisation, reading the card into a
 * value list, the equation solver and single item writes.
 *
 * A front end makes one pass: ovkc_init (or ovkc_init_nohw), one read,
 * optionally ovkc_solver, a walk over ovkc_get_datalist, then
 * ovkc_free_datalist and ovkc_free.  All state is process-wide; the card
 * is attached only inside one operation.  Single-threaded. */
#ifndef ORVIK_STAT_H
#define ORVIK_STAT_H

#include <stdint.h>

#include "export.h"
#include "parser.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Change modes of ovkc_change_value; any other mode takes the value as
 * already in position. */
enum { MODE_TOGGLE = 0, MODE_SET = 1 };

/* One section name; the caller of ovkc_get_namelist owns name and node. */
typedef struct name_list {
  char *name;
  struct name_list *next;
} name_list_t;

/* Identification of the card from the last initialisation.  The texts
 * belong to the library (NULL while unset: no initialisation yet, or the
 * first attach failed). */
ORVIK_EXPORT extern uint32_t ovkc_fw_version;
ORVIK_EXPORT extern char *ovkc_board;
ORVIK_EXPORT extern char *ovkc_board_subtype;
ORVIK_EXPORT extern char *ovkc_if0_card;
ORVIK_EXPORT extern char *ovkc_if0_chip;
ORVIK_EXPORT extern char *ovkc_if1_card;
ORVIK_EXPORT extern char *ovkc_if1_chip;

/* Results of ovkc_init and ovkc_init_nohw (OVKC_OK also of the read
 * operations and of ovkc_change_value).  OVKC_INIT_TOO_LARGE: the
 * description would expand to more than OVKC_MAX_RECORDS records (items,
 * repeated copies, module instances and headings together); it is refused
 * before they are made and nothing is loaded. */
enum { OVKC_OK = 0, OVKC_INIT_EMPTY = 1, OVKC_INIT_NOT_FOUND = 2, OVKC_INIT_TOO_LARGE = 3 };
enum { OVKC_MAX_RECORDS = 10000000 };
/* Result of a read operation that failed. */
enum { OVKC_READ_FAILED = 1 };
/* Failures of ovkc_change_value. */
enum {
  OVKC_CHANGE_NO_ITEM = 1,
  OVKC_CHANGE_NO_CARD = 2,
  OVKC_CHANGE_READ_ONLY = 3,
  OVKC_CHANGE_NO_WINDOW = 4,
  OVKC_CHANGE_OUT_OF_RANGE = 5
};

/* Loads the design description (as given, then under /etc/morvex/orvik/)
 * and reads the identification.  OVKC_OK loaded; OVKC_INIT_EMPTY nothing
 * usable in the file; OVKC_INIT_NOT_FOUND file not found;
 * OVKC_INIT_TOO_LARGE the file expands beyond OVKC_MAX_RECORDS. */
ORVIK_EXPORT int ovkc_init(const char *filename);
/* As ovkc_init, but the card is never touched ("NO_CARD", values 0). */
ORVIK_EXPORT int ovkc_init_nohw(const char *filename);

/* Read operations: each replaces the value list.  OVKC_OK built;
 * OVKC_READ_FAILED the card cannot be attached, a window cannot be mapped
 * (the entries read so far stay), or the expression does not compile (the
 * old list stays). */
ORVIK_EXPORT int ovkc_read_values(void);
/* section 0 or less: every section; sections are numbered from 1. */
ORVIK_EXPORT int ovkc_read_values_by_module(int section);
/* POSIX basic expression, case-insensitive, searched inside the name. */
ORVIK_EXPORT int ovkc_read_values_by_name(const char *regex);

/* First node of the value list, NULL when empty; the list stays the
 * library's and is invalid after the next read. */
ORVIK_EXPORT value_list_t *ovkc_get_datalist(void);
/* Empties the value list; its nodes are invalid afterwards.  The library
 * keeps their memory for the next read, which brings the entries of the
 * same items up to date instead of making them anew (a front end that
 * polls the card allocates nothing per item); the next read, ovkc_init
 * and ovkc_free release what it does not reuse. */
ORVIK_EXPORT void ovkc_free_datalist(void);
/* Section number (from 1, in the order of ovkc_get_namelist) of every
 * entry of the value list, in list order: one number per node.  NULL when
 * the list is empty.  Belongs to the library; valid as long as the list. */
ORVIK_EXPORT const int32_t *ovkc_get_datalist_sections(void);
/* Register record of every entry of the value list, in list order: one
 * pointer per node, to the record of the register list the entry was made
 * from (its instance, repeat_index, metric and metric_unit tell a front end
 * what the entry's name and value alone do not).  NULL when the list is
 * empty or the description was loaded again since the read.  Belongs to
 * the library; valid as long as the list and the register list. */
ORVIK_EXPORT const module_reg_t *const *ovkc_get_datalist_items(void);
/* New list of section names in section order; NULL when nothing is
 * loaded.  The caller frees every name and node, with
 * ovkc_free_namelist or by hand. */
ORVIK_EXPORT name_list_t *ovkc_get_namelist(void);
/* Frees every name and node of *list and sets *list to NULL.  list and
 * *list may be NULL. */
ORVIK_EXPORT void ovkc_free_namelist(name_list_t **list);
/* Nanoseconds that bytes take at 10 Gbit/s: bytes * 0.8, truncated. */
ORVIK_EXPORT uint64_t ovkc_conv_bytes2time(uint64_t bytes);
/* Frees register list, value list and identification texts. */
ORVIK_EXPORT void ovkc_free(void);

/* Computes the equation items (ACCESS_CNT) of the value list in place. */
ORVIK_EXPORT void ovkc_solver(void);

/* Writes the item named exactly name.  OVKC_OK done (or no card: dry
 * run); OVKC_CHANGE_NO_ITEM nothing loaded or no such item;
 * OVKC_CHANGE_NO_CARD card not attachable; OVKC_CHANGE_READ_ONLY the item
 * is not writable; OVKC_CHANGE_NO_WINDOW its window cannot be mapped;
 * OVKC_CHANGE_OUT_OF_RANGE a MODE_SET value that does not fit the item's
 * field, and nothing is written (not even the card attached).
 *
 * A field of w bits (the span of the bit mask; without one the bus word:
 * 32 bits on the local bus, 16 on MDIO) takes 0 .. 2^w - 1, and in MODE_SET
 * also -2^(w-1) .. -1, written as their w-bit two's complement: value is
 * read as a signed 64-bit number, so a negative number is passed as its
 * 64-bit two's complement. */
ORVIK_EXPORT int ovkc_change_value(const char *name, int mode, uint64_t value);

/* What the last ovkc_change_value has to tell: why a value did not fit
 * ("value 999 does not fit mac_speed (2 bits: 0 to 3)"), or, after a
 * successful write of a configuration item (CFG), that the next read
 * writes the description's value again.  Empty otherwise.  Belongs to the
 * library; valid until the next ovkc_change_value. */
ORVIK_EXPORT const char *ovkc_change_message(void);

#ifdef __cplusplus
}
#endif

#endif
