#include "wavmp3/encoder_batch.h"

#include <QFileInfo>
#include <QProcess>
#include <QThread>

namespace ombrix {

EncoderBatch::EncoderBatch(int maxRunning, QObject* parent)
    : QObject(parent), maxRunning_(maxRunning > 0 ? maxRunning : QThread::idealThreadCount()) {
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

void EncoderBatch::Start(const Job& job) {
  const QString output = OutputPath(job.input, job.mode);
  if (QFileInfo(output).absoluteFilePath() == QFileInfo(job.input).absoluteFilePath()) {
    Report(job, false, QStringLiteral("输出文件与输入文件相同"));
    return;
  }
  // LAME writes over whatever is there; a link would even send it to the file behind.
  if (const QFileInfo there(output);
      job.existing == ExistingOutput::Keep && (there.exists() || there.isSymLink())) {
    ReportSkipped(job);
    return;
  }
  if (job.mode == LameMode::Encode) {
    if (const QString problem = WavInputProblem(job.input); !problem.isEmpty()) {
      Report(job, false, problem);
      return;
    }
  }

  auto* process = new QProcess(this);
  process->setProgram(job.encoder);
  process->setArguments(EncoderArguments(job.input, job.mode));
  process->setWorkingDirectory(QFileInfo(job.input).absolutePath());
  // LAME's progress output is not needed, and unread output would pile up in memory.
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  connect(process, &QProcess::finished, this,
          [this, job, process](int exitCode, QProcess::ExitStatus status) {
            if (status == QProcess::CrashExit)
              Report(job, false, QStringLiteral("编码器异常终止"));
            else if (exitCode != 0)
              Report(job, false, QStringLiteral("编码器退出码 %1").arg(exitCode));
            else
              Report(job, true, {});
            process->deleteLater();
            ProcessDone();
          });
  connect(process, &QProcess::errorOccurred, this,
          [this, job, process](QProcess::ProcessError error) {
            // Only a failed start ends without `finished`; other errors are followed by it.
            if (error != QProcess::FailedToStart) return;
            Report(job, false, QStringLiteral("无法启动编码器 ") + job.encoder);
            process->deleteLater();
            ProcessDone();
          });
  ++running_;
  process->start();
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
  Q_EMIT Finished(SkippedLine(name, OutputName(name, job.mode)), false);
}

void EncoderBatch::Report(const Job& job, bool succeeded, const QString& reason) {
  const QString name = QFileInfo(job.input).fileName();
  const QString out = OutputName(name, job.mode);
  Q_EMIT Finished(succeeded ? SuccessLine(name, out) : FailureLine(name, out, reason), succeeded);
}

}  // namespace ombrix
