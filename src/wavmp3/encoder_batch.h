// Runs one encoder process per file without blocking the window thread, a few at
// a time, and reports each file's real outcome when its process ends.
#pragma once

#include <QObject>
#include <QString>
#include <deque>

#include "wavmp3/conversion.h"

namespace ombrix {

class EncoderBatch : public QObject {
  Q_OBJECT

 public:
  // `maxRunning` <= 0: one process per processor core.
  explicit EncoderBatch(int maxRunning = 0, QObject* parent = nullptr);
  // Ends processes that are still running; files still waiting are dropped.
  ~EncoderBatch() override;

  // Queues one file; it starts at once when a slot is free. With `existing`
  // Keep, an output file found there when its turn comes is left alone and
  // the file is reported as skipped.
  void Add(const QString& encoder, const QString& inputPath, LameMode mode,
           ExistingOutput existing = ExistingOutput::Keep);

  int Running() const { return running_; }
  int Waiting() const { return static_cast<int>(waiting_.size()); }
  bool Busy() const { return running_ > 0 || !waiting_.empty(); }

 Q_SIGNALS:
  // One memo line per file, in the order the files finish.
  void Finished(const QString& line, bool succeeded);
  // Everything that was added has finished.
  void Idle();

 private:
  struct Job {
    QString encoder;
    QString input;
    LameMode mode;
    ExistingOutput existing;
  };
  void StartWaiting();
  void Start(const Job& job);
  void Report(const Job& job, bool succeeded, const QString& reason);
  void ReportSkipped(const Job& job);
  void ProcessDone();
  void ReportIdle();

  std::deque<Job> waiting_;
  int running_ = 0;
  int maxRunning_;
  bool startScheduled_ = false;
  bool active_ = false;  // files were added since the last Idle
};

}  // namespace ombrix
