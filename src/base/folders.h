// Where Ombrix keeps its files.
#pragma once

#include <string>

namespace ombrix {

// The executable's folder (UTF-8 path, no trailing slash); the user's data
// folder ($XDG_DATA_HOME/ombrix or ~/.local/share/ombrix) when that folder is
// not the user's own writable folder. $OMBRIX_RUN_DIR overrides both (tests).
const std::string& RunDirectory();

// Whether `pathUtf8` is a folder that belongs to this user and that the user
// can write into. A portable copy in a folder open to everyone (0777) is
// shared by everyone who starts it: its working folders would be too, and
// one user's exit would clear the cache another is recording into.
bool IsOwnWritableFolder(const std::string& pathUtf8);

// runDirectory + "/缓存" and its sub-folders, as UTF-8 paths without a trailing slash.
std::string CacheFolder();
std::string CachePath(const std::string& relativeUtf8);  // CacheFolder() + "/" + relative
std::string AudioOutputFolder();                         // runDirectory + "/音频"

// Makes `pathUtf8` a folder that only the user can enter (mode 0700): missing
// folders on the way are created so, and one of ours that is open to others
// is closed. The cache holds recordings and screen captures. False when it
// is not such a folder afterwards.
bool MakePrivateFolder(const std::string& pathUtf8);

// Opens the folder `relativeUtf8` ("图片", "a/b") under CacheFolder(), making
// what is missing (mode 0700), and checks every folder from the cache down
// as the engine folder is checked: a real folder, not a link, belonging to
// the user, and not writable by anyone else (one that others could only
// read is closed to them). A folder planted by another user in a run folder
// open to others is so never used as it is. Returns the folder's
// descriptor (close-on-exec, the caller closes it): files opened through it
// stay in it whatever is renamed above. -1 when a folder is unfit, and
// `problem` (UTF-8), when given, says which and why.
int OpenCacheFolder(const std::string& relativeUtf8, std::string* problem = nullptr);

}  // namespace ombrix
