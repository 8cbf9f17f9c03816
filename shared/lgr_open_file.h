#pragma once
// Opens the logger's file output (truncated). Only a regular file is written; anything else gives
// standard error with one line saying so. Null when the file cannot be opened. The file is not
// inherited by child processes.
#include <cstdio>
#include <string>

FILE* lgr_open_file(const std::string& name);
