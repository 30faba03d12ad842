#include "wavmp3/conversion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QtEndian>
#include <cstdlib>

#include "base/settings.h"

namespace ombrix {

QString OutputName(const QString& inputName, LameMode mode) {
  // Only a real extension is replaced: a name without one keeps all its letters,
  // and a leading dot (a hidden file) is part of the name.
  const qsizetype dot = inputName.lastIndexOf(QLatin1Char('.'));
  const QString base = dot > 0 ? inputName.left(dot) : inputName;
  return base + (mode == LameMode::Decode ? QStringLiteral(".wav") : QStringLiteral(".MP3"));
}

QString OutputPath(const QString& inputPath, LameMode mode) {
  const QFileInfo input(inputPath);
  return input.dir().filePath(OutputName(input.fileName(), mode));
}

QStringList EncoderArguments(const QString& inputPath, LameMode mode, const QString& outputFile) {
  QStringList arguments;
  if (mode == LameMode::Decode) arguments << QStringLiteral("--decode");
  const QString input = QFileInfo(inputPath).absoluteFilePath();
  arguments << input
            << (outputFile.isEmpty() ? OutputPath(input, mode)
                                     : QFileInfo(outputFile).absoluteFilePath());
  return arguments;
}

QString PartFilePrefix(const QString& outputName) {
  // Room for the dot, the mark and the end within a name's 255 bytes.
  QString name = outputName;
  while (name.toUtf8().size() > 200) name.chop(1);
  if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
  return QLatin1Char('.') + name + QStringLiteral(".wavmp3-");
}

bool IsPartFileOf(const QString& fileName, const QString& outputName) {
  const QString prefix = PartFilePrefix(outputName);
  const QString end = QStringLiteral(".part");
  return fileName.size() == prefix.size() + 6 + end.size() && fileName.startsWith(prefix) &&
         fileName.endsWith(end);
}

QString OutputProblem(const QString& path, LameMode mode) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("无法读取输出文件");
  const QString incomplete = QStringLiteral("输出文件不完整");
  if (file.size() == 0) return incomplete;
  if (mode == LameMode::Encode) return QString();
  // The decoder writes its WAV's sizes last, once everything is written: a
  // WAV whose sizes do not fit the file was cut short.
  const QByteArray riff = file.read(12);
  if (!riff.startsWith("RIFF")) return QString();
  if (riff.size() < 12 || riff.mid(8, 4) != "WAVE") return incomplete;
  const quint32 riffSize = qFromLittleEndian<quint32>(riff.constData() + 4);
  if (qint64(riffSize) + 8 != file.size()) return incomplete;
  for (int chunk = 0; chunk < 256; ++chunk) {
    const QByteArray header = file.read(8);
    if (header.size() < 8) return incomplete;
    const quint32 size = qFromLittleEndian<quint32>(header.constData() + 4);
    if (header.startsWith("data")) return file.pos() + size <= file.size() ? QString() : incomplete;
    const qint64 next = file.pos() + size + (size & 1);
    if (next > file.size() || !file.seek(next)) return incomplete;
  }
  return incomplete;
}

EncoderLookup FindEncoder(const QString& lamePath, const QString& searchPath) {
  if (!lamePath.isEmpty()) {
    const QFileInfo configured(lamePath);
    // A relative path would be resolved against whatever folder we happen to be
    // in, which is exactly where a planted program could sit.
    if (!configured.isAbsolute())
      return {{}, QStringLiteral("设置 LamePath 必须是 LAME 编码器的完整路径: ") + lamePath};
    if (!configured.isFile() || !configured.isExecutable())
      return {{}, QStringLiteral("设置 LamePath 指向的 LAME 编码器不存在或不能运行: ") + lamePath};
    return {configured.absoluteFilePath(), {}};
  }
  for (const QString& folder : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    if (!QDir::isAbsolutePath(folder)) continue;
    const QFileInfo candidate(QDir(folder).filePath(QStringLiteral("lame")));
    if (candidate.isFile() && candidate.isExecutable()) return {candidate.absoluteFilePath(), {}};
  }
  return {{},
          QStringLiteral(
              "找不到 LAME 编码器 lame。请安装 lame, 或在设置 LamePath 中写明它的完整路径。")};
}

EncoderLookup FindInstalledEncoder() {
  const char* path = std::getenv("PATH");
  return FindEncoder(QString::fromUtf8(Setting("LamePath")),
                     QString::fromLocal8Bit(path ? path : ""));
}

QString WavInputProblem(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("无法读取输入文件");
  const QString notWav = QStringLiteral("不是有效的 WAV 文件");
  const QByteArray riff = file.read(12);
  if (riff.size() < 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE") return notWav;
  bool haveFormat = false;
  // A well-formed file has a handful of chunks; the bound stops a crafted one
  // from keeping the window thread busy.
  for (int chunk = 0; chunk < 256; ++chunk) {
    const QByteArray header = file.read(8);
    if (header.size() < 8) return notWav;
    const QByteArray id = header.left(4);
    const quint32 size = qFromLittleEndian<quint32>(header.constData() + 4);
    if (id == "fmt ") {
      if (size < 16) return notWav;
      const QByteArray format = file.read(16);
      if (format.size() < 16) return notWav;
      const quint16 tag = qFromLittleEndian<quint16>(format.constData());
      const quint16 channels = qFromLittleEndian<quint16>(format.constData() + 2);
      const quint32 rate = qFromLittleEndian<quint32>(format.constData() + 4);
      const quint16 bits = qFromLittleEndian<quint16>(format.constData() + 14);
      // LAME reads integer PCM, IEEE float and their extensible form; any other
      // coding it would silently encode as noise.
      if (tag != 1 && tag != 3 && tag != 0xFFFE)
        return QStringLiteral("WAV 文件的编码格式不受支持");
      if (channels == 0 || rate == 0 || bits < 8) return notWav;
      haveFormat = true;
      if (!file.seek(file.pos() - 16)) return notWav;
    } else if (id == "data") {
      // LAME needs the format before the samples.
      return haveFormat ? QString() : notWav;
    }
    const qint64 next = file.pos() + size + (size & 1);
    if (next > file.size() || !file.seek(next)) return notWav;
  }
  return notWav;
}

QString SuccessLine(const QString& name, const QString& out) {
  return name + QStringLiteral(" ---- ") + out + QStringLiteral(" 文件转换成功!");
}

QString FailureLine(const QString& name, const QString& out, const QString& reason) {
  return name + QStringLiteral(" ---- ") + out + QStringLiteral(" 文件转换失败! (") + reason +
         QLatin1Char(')');
}

QString SkippedLine(const QString& name, const QString& out) {
  return name + QStringLiteral(" ---- ") + out + QStringLiteral(" 文件已存在, 未转换");
}

QString SummaryLine(int converted, int skipped, int failed) {
  return QStringLiteral("转换结束: 成功 %1 个, 跳过 %2 个, 失败 %3 个")
      .arg(converted)
      .arg(skipped)
      .arg(failed);
}

LinkCheck CheckLinkAddress(const QString& address) {
  const QString text = address.trimmed();
  if (text.isEmpty()) return {{}, QStringLiteral("没有设置链接地址 (LinkAddress)。")};
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme();  // QUrl keeps schemes in lower case
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      url.host().isEmpty())
    return {{}, QStringLiteral("链接地址不是 http 或 https 网址, 不会打开: ") + text};
  return {url.toString(QUrl::FullyEncoded), {}};
}

}  // namespace ombrix
