// Runs one encoder process per file without blocking the window thread, a few at
// a time, and reports each file's real outcome when its process ends.
//
// The encoder writes into a part file beside the output (see PartFilePrefix),
// which takes the output's name only when the encoder succeeded and the file
// is whole: whenever the encoder or this program is stopped, the output is
// either the old file or the new one, never a part of one. A part file left
// by a run that ended early is removed by the next run that writes that output.
#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <map>

#include "wavmp3/conversion.h"

class QProcess;

namespace ombrix {

class EncoderBatch : public QObject {
  Q_OBJECT

 public:
  enum class Outcome { Converted, Skipped, Failed };
  Q_ENUM(Outcome)

  // `maxRunning` <= 0: one process per processor core.
  explicit EncoderBatch(int maxRunning = 0, QObject* parent = nullptr);
  // Ends processes that are still running, and removes their part files;
  // files still waiting are dropped.
  ~EncoderBatch() override;

  // Queues one file; it starts at once when a slot is free. With `existing`
  // Keep, an output file found there when its turn comes is left alone and
  // the file is reported as skipped.
  void Add(const QString& encoder, const QString& inputPath, LameMode mode,
           ExistingOutput existing = ExistingOutput::Keep);

  int Running() const { return running_; }
  int Waiting() const { return static_cast<int>(waiting_.size()); }
  bool Busy() const { return running_ > 0 || !waiting_.empty(); }

  // How many bytes the disk of `folder` still takes: after a failed file,
  // next to nothing means the disk is full. Tests put a stand-in here.
  using FreeSpaceProbe = std::function<qint64(const QString& folder)>;
  void SetFreeSpaceProbe(FreeSpaceProbe probe) { freeSpace_ = std::move(probe); }

 Q_SIGNALS:
  // One memo line per file, in the order the files finish.
  void Finished(const QString& line, ombrix::EncoderBatch::Outcome outcome);
  // Everything that was added has finished.
  void Idle();

 private:
  struct Job {
    QString encoder;
    QString input;
    LameMode mode;
    ExistingOutput existing;
  };
  // A running encoder's part file, held open and locked while it is ours.
  struct PartFile {
    QString path;
    int fd = -1;
  };
  void StartWaiting();
  void Start(const Job& job);
  // The encoder of `job` ended well: the part file takes the output's place.
  void Complete(const Job& job, PartFile& part);
  // Why a file failed when the encoder did, or its output is not whole.
  QString FailureReason(const Job& job, const QString& encoderReason) const;
  void Report(const Job& job, bool succeeded, const QString& reason);
  void ReportSkipped(const Job& job);
  void ProcessDone();
  void ReportIdle();
  static void Discard(PartFile& part);

  std::deque<Job> waiting_;
  std::map<QProcess*, PartFile> parts_;
  int running_ = 0;
  int maxRunning_;
  bool startScheduled_ = false;
  bool active_ = false;  // files were added since the last Idle
  FreeSpaceProbe freeSpace_;
};

}  // namespace ombrix
