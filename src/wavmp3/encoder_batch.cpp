#include "wavmp3/encoder_batch.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <cerrno>
#include <cstring>

namespace ombrix {

namespace {

// Less room than this left after a failed file: the disk was full.
constexpr qint64 kNearlyFull = 1024 * 1024;

qint64 FreeSpace(const QString& folder) {
  struct statvfs info {};
  if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0) return -1;
  // Root may also fill the blocks kept back for it.
  const auto blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
  return static_cast<qint64>(blocks) * static_cast<qint64>(info.f_frsize);
}

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Why no file could be made in, or moved within, the output's folder.
QString FolderReason(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return QStringLiteral("文件夹只读");
    case ENOSPC:
    case EDQUOT:
      return QStringLiteral("磁盘已满");
    case ENOENT:
    case ENOTDIR:
      return QStringLiteral("文件夹不存在");
    case EISDIR:
      return QStringLiteral("输出文件名已被一个文件夹占用");
    default:
      return QStringLiteral("无法在文件夹中写文件: ") + SystemReason(error);
  }
}

// A new part file for `output`, ours alone: its descriptor, or -1 with errno set.
int CreatePartFile(const QString& output, QString* path) {
  const QFileInfo info(output);
  const QString prefix = PartFilePrefix(info.fileName());
  // The permissions of the file replaced from the first byte on: a private
  // file's new version is never readable by others while it grows.
  struct stat existing {};
  const bool replacing =
      ::stat(QFile::encodeName(output).constData(), &existing) == 0 && S_ISREG(existing.st_mode);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    QString mark;
    for (int i = 0; i < 6; ++i)
      mark += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(36)]);
    *path = info.dir().filePath(prefix + mark + QStringLiteral(".part"));
    const int fd =
        ::open(QFile::encodeName(*path).constData(),
               O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, replacing ? 0600 : 0666);
    if (fd >= 0) {
      if (replacing) ::fchmod(fd, existing.st_mode & 0777);
      // Held while the file is ours: a part file nobody holds is left over.
      ::flock(fd, LOCK_EX | LOCK_NB);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Removes the part files of `output` that no running conversion holds: what
// an earlier run left when it was stopped halfway.
void RemoveLeftoverParts(const QString& output) {
  const QFileInfo info(output);
  const QDir folder = info.dir();
  const QString outputName = info.fileName();
  const QStringList names =
      folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    if (!IsPartFileOf(name, outputName)) continue;
    const QByteArray path = QFile::encodeName(folder.filePath(name));
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(path.constData());
    ::close(fd);
  }
}

// Moves `from` to `to`; with `keep`, never over a file that is there.
int MovePart(const QByteArray& from, const QByteArray& to, bool keep) {
  if (!keep) return ::rename(from.constData(), to.constData());
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system that cannot refuse by itself: a link fails on an existing name.
  if (::link(from.constData(), to.constData()) != 0) return -1;
  ::unlink(from.constData());
  return 0;
}

}  // namespace

EncoderBatch::EncoderBatch(int maxRunning, QObject* parent)
    : QObject(parent),
      maxRunning_(maxRunning > 0 ? maxRunning : QThread::idealThreadCount()),
      freeSpace_(&FreeSpace) {
  if (maxRunning_ < 1) maxRunning_ = 1;
}

EncoderBatch::~EncoderBatch() {
  waiting_.clear();
  for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
      process->kill();
      process->waitForFinished(5000);
    }
  }
  for (auto& [process, part] : parts_) Discard(part);
  parts_.clear();
}

void EncoderBatch::Add(const QString& encoder, const QString& inputPath, LameMode mode,
                       ExistingOutput existing) {
  waiting_.push_back({encoder, inputPath, mode, existing});
  active_ = true;
  StartWaiting();
}

void EncoderBatch::StartWaiting() {
  startScheduled_ = false;
  // A long list waits here rather than as hundreds of encoders competing for
  // the same cores and memory.
  while (running_ < maxRunning_ && !waiting_.empty()) {
    const Job job = waiting_.front();
    waiting_.pop_front();
    Start(job);
  }
  ReportIdle();
}

void EncoderBatch::ReportIdle() {
  if (active_ && !Busy()) {
    active_ = false;
    Q_EMIT Idle();
  }
}

void EncoderBatch::Discard(PartFile& part) {
  if (!part.path.isEmpty()) ::unlink(QFile::encodeName(part.path).constData());
  if (part.fd >= 0) ::close(part.fd);
  part = PartFile{};
}

void EncoderBatch::Start(const Job& job) {
  const QString output = OutputPath(job.input, job.mode);
  if (QFileInfo(output).absoluteFilePath() == QFileInfo(job.input).absoluteFilePath()) {
    Report(job, false, QStringLiteral("输出文件与输入文件相同"));
    return;
  }
  const QFileInfo there(output);
  if (job.existing == ExistingOutput::Keep && (there.exists() || there.isSymLink())) {
    ReportSkipped(job);
    return;
  }
  // Said before anything of the file: a folder that takes no new file (or
  // lies on a read-only disk) cannot get this one either.
  if (!QFileInfo(there.absolutePath()).isWritable()) {
    Report(job, false, QStringLiteral("文件夹只读"));
    return;
  }
  // A file its owner made read-only is not replaced behind their back.
  if (there.isFile() && !there.isSymLink() && !there.isWritable()) {
    Report(job, false, QStringLiteral("输出文件只读"));
    return;
  }
  if (job.mode == LameMode::Encode) {
    if (const QString problem = WavInputProblem(job.input); !problem.isEmpty()) {
      Report(job, false, problem);
      return;
    }
  }

  RemoveLeftoverParts(output);
  PartFile part;
  part.fd = CreatePartFile(output, &part.path);
  if (part.fd < 0) {
    const int error = errno;
    Report(job, false, FolderReason(error));
    return;
  }

  auto* process = new QProcess(this);
  parts_[process] = part;
  process->setProgram(job.encoder);
  process->setArguments(EncoderArguments(job.input, job.mode, part.path));
  process->setWorkingDirectory(QFileInfo(job.input).absolutePath());
  // LAME's progress output is not needed, and unread output would pile up in memory.
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  connect(process, &QProcess::finished, this,
          [this, job, process](int exitCode, QProcess::ExitStatus status) {
            PartFile part = parts_[process];
            parts_.erase(process);
            if (status == QProcess::CrashExit) {
              Report(job, false, FailureReason(job, QStringLiteral("编码器异常终止")));
            } else if (exitCode != 0) {
              Report(job, false,
                     FailureReason(job, QStringLiteral("编码器退出码 %1").arg(exitCode)));
            } else {
              Complete(job, part);
            }
            Discard(part);
            process->deleteLater();
            ProcessDone();
          });
  connect(process, &QProcess::errorOccurred, this,
          [this, job, process](QProcess::ProcessError error) {
            // Only a failed start ends without `finished`; other errors are followed by it.
            if (error != QProcess::FailedToStart) return;
            PartFile part = parts_[process];
            parts_.erase(process);
            Discard(part);
            Report(job, false, QStringLiteral("无法启动编码器 ") + job.encoder);
            process->deleteLater();
            ProcessDone();
          });
  ++running_;
  process->start();
}

QString EncoderBatch::FailureReason(const Job& job, const QString& encoderReason) const {
  // Asked while the part file still takes its room on the disk.
  const qint64 room =
      freeSpace_ ? freeSpace_(QFileInfo(OutputPath(job.input, job.mode)).absolutePath()) : -1;
  if (room >= 0 && room < kNearlyFull) return QStringLiteral("磁盘已满");
  return encoderReason;
}

void EncoderBatch::Complete(const Job& job, PartFile& part) {
  if (const QString problem = OutputProblem(part.path, job.mode); !problem.isEmpty()) {
    Report(job, false, FailureReason(job, problem));
    return;
  }
  // On the disk before it takes the output's name.
  if (::fsync(part.fd) != 0) {
    const int error = errno;
    Report(job, false,
           error == ENOSPC || error == EDQUOT
               ? QStringLiteral("磁盘已满")
               : QStringLiteral("写入输出文件时出错: ") + SystemReason(error));
    return;
  }
  const QString output = OutputPath(job.input, job.mode);
  const QByteArray target = QFile::encodeName(output);
  // A file replaced keeps what others were allowed to do with it.
  struct stat existing {};
  if (::lstat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
    ::fchmod(part.fd, existing.st_mode & 07777);
  if (MovePart(QFile::encodeName(part.path), target, job.existing == ExistingOutput::Keep) != 0) {
    const int error = errno;
    // Someone else's file appeared there while this one was encoded: kept.
    if (error == EEXIST) {
      ReportSkipped(job);
      return;
    }
    Report(job, false, FolderReason(error));
    return;
  }
  part.path.clear();  // it is the output now
  Report(job, true, {});
}

void EncoderBatch::ProcessDone() {
  --running_;
  if (waiting_.empty()) {
    ReportIdle();
    return;
  }
  // The next start happens from the event loop, never inside a QProcess signal.
  if (!startScheduled_) {
    startScheduled_ = true;
    QMetaObject::invokeMethod(this, &EncoderBatch::StartWaiting, Qt::QueuedConnection);
  }
}

void EncoderBatch::ReportSkipped(const Job& job) {
  const QString name = QFileInfo(job.input).fileName();
  Q_EMIT Finished(SkippedLine(name, OutputName(name, job.mode)), Outcome::Skipped);
}

void EncoderBatch::Report(const Job& job, bool succeeded, const QString& reason) {
  const QString name = QFileInfo(job.input).fileName();
  const QString out = OutputName(name, job.mode);
  Q_EMIT Finished(succeeded ? SuccessLine(name, out) : FailureLine(name, out, reason),
                  succeeded ? Outcome::Converted : Outcome::Failed);
}

}  // namespace ombrix
