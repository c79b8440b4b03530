// Where the streaming disk cache lives and how large it may grow. Shared by
// the downloaders of the viewer and by the cache settings dialog.
//
// The cache root is a private folder of the user ($VORTANA3D_HOME/cache/QzC),
// made with mode 0700; a root that is not a real folder, belongs to another
// user or is open to group or others is never used.
#pragma once

#include <cstdint>
#include <functional>

#include "CString.h"

// The cache root with a trailing '/', created when missing. Empty text when
// the root cannot be made or fails the ownership and mode checks.
CString CacheRootFolder();
// TRUE when the folder is a real directory (not a symbolic link) owned by the
// running user and closed to group and others.
bool IsPrivateFolder(const char* folder);

// The "MaxCache" value of section "Vortana3D" in "Vortana3D.ini" (megabytes,
// fractional sizes kept); 0 when the file or the key is missing.
double ReadMaxCacheSetting();

// Free bytes of the file system holding the folder: the total of free blocks
// (not only those open to unprivileged users). FALSE when it cannot be read.
bool GetDiskFreeBytes(const char* folder, uint64_t* bytes);
// Tests replace the free-space query; nullptr restores the file system's.
void SetDiskFreeBytesSource(std::function<bool(const char* folder, uint64_t* bytes)> source);

// The automatic cache size for the given free bytes: a quarter of them in
// megabytes, at most 8192.
double AutomaticCacheSize(uint64_t freeBytes);
// The cache size in megabytes: "MaxCache" when above 0, else the automatic
// size of the file system holding the cache root (0 when unknown).
double CacheSizeMegabytes();

// Empties the cache: every file of every kind folder of the root and of the
// folders (buckets) inside them is deleted; the folders stay. Symbolic links
// are removed as links, never followed, so nothing outside the root is
// touched. Returns the number of entries deleted (0 without a usable root).
int PurgeCache();
