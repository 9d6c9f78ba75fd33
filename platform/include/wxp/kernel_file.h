// Files and volumes: file attributes, GetVolumeInformation, QueryDosDevice.
// Owned by its area; see the aggregating Windows header.
//
// File attributes. FILE_ATTRIBUTE_READONLY is the absence of write permission: a file none of
// whose write bits is set reads as read-only; setting READONLY clears all write bits, clearing it
// (on a file without write bits) gives write permission wherever the file has read permission,
// less the process's umask (0444 becomes 0644 under umask 022). HIDDEN, SYSTEM and ARCHIVE are
// kept in the extended attribute "user.wendax.attributes" of the file; on a file system without
// user extended attributes they read as clear and setting one fails with ERROR_NOT_SUPPORTED.
// DIRECTORY is reported for folders; NORMAL when no other attribute is set, and NORMAL given
// alone to SetFileAttributes clears everything. Other bits are ignored. Symbolic links are
// followed.
//
// Volumes. The mount table stands in for drives: GetVolumeInformation describes the mount that
// holds an existing path (the longest mount point that is a prefix of the path's real path); the
// file-system name is the mount's type ("ext4", "tmpfs", "overlay"), the volume name the mount's
// source. QueryDosDevice takes mount points as device names and gives the mount's source as the
// target.
#pragma once
#include "winerror.h"

#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_OFFLINE 0x00001000
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000

#define FILE_FILE_COMPRESSION 0x00000010
#define FILE_VOLUME_QUOTAS 0x00000020
#define FILE_SUPPORTS_SPARSE_FILES 0x00000040
#define FILE_SUPPORTS_REPARSE_POINTS 0x00000080
#define FILE_NAMED_STREAMS 0x00040000
#define FILE_READ_ONLY_VOLUME 0x00080000
#define FILE_SUPPORTS_HARD_LINKS 0x00400000
#define FILE_SUPPORTS_EXTENDED_ATTRIBUTES 0x00800000

WXP_EXTERN_C_BEGIN

// INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND (the last component is missing) or
// ERROR_PATH_NOT_FOUND (a folder on the way is missing or not a folder).
WINBASEAPI DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);
WINBASEAPI DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);
WINBASEAPI BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);
WINBASEAPI BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);

// lpRootPathName: any existing path, NULL for the current directory's volume; a path that does not
// exist fails with ERROR_PATH_NOT_FOUND. The serial number comes from the file-system id, the
// maximum component length from the file system. Flags: FILE_CASE_SENSITIVE_SEARCH,
// FILE_CASE_PRESERVED_NAMES, FILE_UNICODE_ON_DISK, FILE_SUPPORTS_HARD_LINKS, plus
// FILE_READ_ONLY_VOLUME for a read-only mount. A name that does not fit its buffer (size in
// characters, terminator included) fails with ERROR_BAD_LENGTH.
WINBASEAPI BOOL WINAPI GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                             LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                             LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer,
                                             DWORD nFileSystemNameSize);
WINBASEAPI BOOL WINAPI GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                             LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                             LPDWORD lpFileSystemFlags, LPWSTR lpFileSystemNameBuffer,
                                             DWORD nFileSystemNameSize);

// lpDeviceName: a mount point ("/", "/proc"; a trailing '/' is ignored): the list holds the
// sources mounted there, the one in effect first. NULL: the list holds every mount point once, in
// the order of the mount table. The list is a run of terminated strings ended by one more
// terminator; the result is the number of characters stored, all terminators included. Unknown
// device: ERROR_FILE_NOT_FOUND; the list does not fit in ucchMax characters:
// ERROR_INSUFFICIENT_BUFFER (0 returned).
WINBASEAPI DWORD WINAPI QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax);
WINBASEAPI DWORD WINAPI QueryDosDeviceW(LPCWSTR lpDeviceName, LPWSTR lpTargetPath, DWORD ucchMax);

WXP_EXTERN_C_END

#ifdef UNICODE
#define GetFileAttributes GetFileAttributesW
#define SetFileAttributes SetFileAttributesW
#define GetVolumeInformation GetVolumeInformationW
#define QueryDosDevice QueryDosDeviceW
#else
#define GetFileAttributes GetFileAttributesA
#define SetFileAttributes SetFileAttributesA
#define GetVolumeInformation GetVolumeInformationA
#define QueryDosDevice QueryDosDeviceA
#endif
