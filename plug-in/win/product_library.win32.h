#pragma once
// The product library loader: loads a library that ships with the product from the product's
// folder under Program Files, else from the folder of the module that holds this code (the
// plug-in). Nothing else is searched: a copy in the host's folder, the current folder or on PATH is
// never taken.
//
// Threads: the sub-folder is set before any processor exists and never changes afterwards; the
// loader may then run on any thread (the delay-load hook runs it on whichever thread first calls
// into the library). It allocates and may block on the loader lock.
#include <windows.h>

// The product's folder under Program Files, with a backslash on each side ("\Veltrona\Tarnel\").
void product_library_set_sub_folder(const wchar_t* sub_folder);

// `name` is a file name in the ANSI code page (at most 260 units in UTF-16). Returns the loaded
// module (one more reference on it) or null. A plug-in path that cannot be read whole loads
// nothing from the plug-in's folder.
HMODULE product_library_load(const char* name);

// Test seam: replaces GetModuleFileNameW where the loader reads the plug-in's path; null: back to
// the system's.
using module_file_name_fn_t = DWORD(WINAPI*)(HMODULE module, LPWSTR buffer, DWORD size);
void product_library_set_module_file_name_for_tests(module_file_name_fn_t fn);
