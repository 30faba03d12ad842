// "缓存" is shared by every Ombrix that runs from the same folder. Each holds
// a shared lock on it while it runs; the one that closes last finds no other
// holder and may delete it. A start that ran into a deletion in progress
// waits for it and makes the folder anew.
#pragma once

#include <string>

namespace ombrix {

// Creates `folder` when missing and holds it for this process (again after a
// deletion of our own). Safe to call more than once.
void HoldCacheFolder(const std::string& folder);

// True when no other process holds `folder`: it is then this process's to
// delete, and stays locked against new holders until ReleaseCacheFolder() or
// the end of the process. False leaves the folder to the other holders.
bool TakeCacheFolderForDeletion(const std::string& folder);
void ReleaseCacheFolder();

}  // namespace ombrix
