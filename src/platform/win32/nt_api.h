// The native (ntdll) calls this backend makes, beside the Win32 ones.
// mingw-w64's winternl.h declares NtCreateFile, NtOpenFile,
// RtlNtStatusToDosError, OBJECT_ATTRIBUTES and the directory information
// structures; what it lacks is declared here. The exe links ntdll.dll,
// which every Windows has.
#pragma once

#include "platform/win32/windows_api.h"

#include <winternl.h>

extern "C" {

// Lists a directory handle's entries into `FileInformation`, as many as
// fit; `RestartScan` starts from the first entry again.
NTSTATUS NTAPI NtQueryDirectoryFile(
    HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
    PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
    ULONG Length, FILE_INFORMATION_CLASS FileInformationClass,
    BOOLEAN ReturnSingleEntry, PUNICODE_STRING FileName, BOOLEAN RestartScan);

}  // extern "C"

namespace quilmor::win32::nt {

// The NTSTATUS values the backend tells apart (ntstatus.h cannot be
// included beside windows.h without redefinitions).
inline constexpr NTSTATUS kSuccess = 0;
inline constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
inline constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);
inline constexpr NTSTATUS kFileIsADirectory =
    static_cast<NTSTATUS>(0xC00000BAL);
inline constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103L);

}  // namespace quilmor::win32::nt
