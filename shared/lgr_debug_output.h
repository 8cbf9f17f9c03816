#pragma once
// Where a build copies each written log text besides its stream (the Windows plug-in: the debugger
// output). The build selects one source: lgr_debug_output.none.cpp does nothing.
void lgr_debug_output(const char* text);
