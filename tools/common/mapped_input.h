// The programs let the frame store map their capture files rather than
// read them into memory (ovke_map_inputs of frames.h): a load of a large
// capture then costs no memory of its size.  The store installs no signal
// handler of its own, so the program does: a capture another program cuts
// short while it is mapped ends the run with the store's message and
// status 1 instead of a crash.
#ifndef ORVIK_TOOLS_MAPPED_INPUT_H
#define ORVIK_TOOLS_MAPPED_INPUT_H

namespace orvik_cli {

// Installs the SIGBUS handler and opts in; without the handler (sigaction
// failed) the store keeps reading its inputs into memory.
void map_capture_inputs();

}  // namespace orvik_cli

#endif
