// The one way this backend reaches the Windows headers. CMake defines
// UNICODE, WIN32_LEAN_AND_MEAN, NOMINMAX and the Windows 10 API level for
// every file of this folder, so all of them see the same declarations.
#pragma once

// Winsock 2 for the database client's sockets (with WIN32_LEAN_AND_MEAN
// windows.h brings no winsock of its own).
#include <winsock2.h>
#include <windows.h>
