// A trace of the program's start, for finding where its time goes: with
// OMBRIX_STARTUP_TRACE set, each step writes one line to stderr (variable
// empty) or appends it to the file the variable names,
// "ombrix-trace <step> <monotonic microseconds>", so that a benchmark that
// knows when it started the process can tell each step's share. Without the
// variable a step costs one load of a flag.
#pragma once

namespace ombrix {

void TraceStartupStep(const char* step);

}  // namespace ombrix
