// What the store's facade (frames.cc) shares with the editing operations
// (edit.cc, link.cc).  Nothing here is exported: the library is built with
// hidden visibility, and the standalone frame-store object localises these
// names.
//
// The store is also shipped as a relocatable object that C programs link
// without the C++ runtime, so these files use C++ syntax only: no
// exceptions, no new/delete, no library containers or strings.
#ifndef ORVIK_FRAMES_INTERNAL_H
#define ORVIK_FRAMES_INTERNAL_H

#include <assert.h>

#include "frame_list.h"
#include "frames.h"

namespace orvik::frames {

// The global header of the capture loaded last, which every save writes;
// zero bytes before the first load.  ovke_init keeps it.
pcap_hdr_t &saved_header();

// Sets what ovke_error says and answers rc; a null fmt (or OVKE_OK) clears
// it.  Every exported function that gives a result sets it.
__attribute__((format(printf, 2, 3))) int result(int rc, const char *fmt, ...);

// The result of an edit that found no store, or none at all.
inline int not_initialised() { return result(OVKE_NOT_INITIALISED, "the store is not initialised (ovke_init)"); }
inline int bad_argument() { return result(OVKE_BAD_ARGUMENT, "bad argument"); }
inline int no_memory(int rc) { return result(rc, "Cannot allocate memory"); }
inline int ok() { return result(OVKE_OK, nullptr); }

}  // namespace orvik::frames

// Load and save on a store that was never initialised are programming
// errors.  The failure text is the one C's assert(queue_head != NULL) prints,
// which C++'s own assert cannot reproduce (its NULL is spelt differently).
// The check stays in builds with NDEBUG too, where <assert.h> leaves the
// failure function undeclared.
#ifdef NDEBUG
extern "C" [[noreturn]] void __assert_fail(const char *assertion, const char *file, unsigned int line,
                                           const char *function) noexcept;
#endif
#define ORVIK_ASSERT_STORE_READY()                                         \
  (orvik::frames::list.ready                                               \
       ? (void)0                                                           \
       : __assert_fail("queue_head != ((void *)0)", __FILE__, __LINE__, __func__))

#endif
