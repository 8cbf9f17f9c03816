/*
 * Discards the text, so a log line reaches only its stream.
 */
#include "shared/lgr_debug_output.h"

void lgr_debug_output(const char*) {}
