// Opening a file named from outside (a file dialog, a typed path, a setting)
// for reading. Only a regular file is opened: a FIFO blocks the opening, and
// then every read, until some other program writes into it, and a device such
// as /dev/zero or /dev/urandom never ends. Either would hold the thread that
// reads it for good.
#pragma once

#include <string>

namespace ombrix {

enum class FileKind { Regular, Missing, Folder, Fifo, Device, Socket, Unknown };

// What `path` (UTF-8) names, links followed; Missing also when a folder on
// the way cannot be searched.
FileKind KindOfPath(const std::string& path);

// What a path that is not a regular file is, in words for the user (UTF-8):
// "文件夹", "命名管道（FIFO）", "设备文件", ...; "" for a regular file.
std::string FileKindName(FileKind kind);

// Opens `path` (UTF-8) read-only when it is a regular file, without waiting
// on a FIFO: the descriptor (close-on-exec, blocking reads), or -1 with errno
// set (EINVAL when it is not a regular file) and `*kind`, when given, saying
// what it is.
int OpenRegularFile(const std::string& path, FileKind* kind = nullptr);

}  // namespace ombrix
