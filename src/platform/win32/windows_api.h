// The one way this backend reaches the Windows headers. CMake defines
// UNICODE, WIN32_LEAN_AND_MEAN, NOMINMAX and the Windows 10 API level for
// every file of this folder, so all of them see the same declarations.
#pragma once

#include <windows.h>
