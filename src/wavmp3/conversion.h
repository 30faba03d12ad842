// The batch converter's rules that need no window: where the encoder is, what
// it is started with, what the output is called, and what the memo says.
#pragma once

#include <QString>
#include <QStringList>

namespace ombrix {

enum class LameMode { Encode, Decode };

// What a batch does with an output file that is already there: the user
// decides, and until they have, a file is kept.
enum class ExistingOutput { Keep, Replace };

// "song.wav" -> "song.MP3" when encoding, "song.mp3" -> "song.wav" when decoding.
QString OutputName(const QString& inputName, LameMode mode);
// The output sits next to its input.
QString OutputPath(const QString& inputPath, LameMode mode);
// The encoder's argument list for one file, writing into `outputFile` (the
// output path when empty). Paths are absolute, so a name that starts with "-"
// can never be taken for an option.
QStringList EncoderArguments(const QString& inputPath, LameMode mode,
                             const QString& outputFile = QString());

// The encoder writes into a file of ours beside the output, which takes the
// output's name only once it is whole: ".<output name>.wavmp3-XXXXXX.part".
// Whether `fileName` is such a file for the output named `outputName`.
bool IsPartFileOf(const QString& fileName, const QString& outputName);
// The start of the part files' names for `outputName` (the name shortened so
// that the whole fits in a file name).
QString PartFilePrefix(const QString& outputName);

// "" when `path` holds a whole file as the encoder writes one in `mode`;
// otherwise why not: an empty file, or a WAV whose sizes do not fit it. A
// decoder that ran out of room stops early and yet reports success: its WAV
// then still has the sizes it starts with.
QString OutputProblem(const QString& path, LameMode mode);

// The encoder program to start, or why there is none.
struct EncoderLookup {
  QString program;  // absolute path; empty when `problem` is set
  QString problem;  // message for the user
};
// `lamePath` is the LamePath setting; `searchPath` a PATH-style list. Only
// absolute folders of the list are searched, never the current directory.
EncoderLookup FindEncoder(const QString& lamePath, const QString& searchPath);
// The same, from the LamePath setting and this process's PATH.
EncoderLookup FindInstalledEncoder();

// "" when LAME will read the file as a WAV; otherwise why not. LAME itself takes
// anything it cannot parse for raw samples and "succeeds", so this is the only
// place where a broken WAV is caught.
QString WavInputProblem(const QString& path);

// Memo lines.
QString SuccessLine(const QString& name, const QString& out);
QString FailureLine(const QString& name, const QString& out, const QString& reason);
QString SkippedLine(const QString& name, const QString& out);
// The batch's last line: how many files were converted, skipped and not converted.
QString SummaryLine(int converted, int skipped, int failed);

// The link label may only open web pages.
struct LinkCheck {
  QString url;      // what to open; empty when `problem` is set
  QString problem;  // message for the user
};
LinkCheck CheckLinkAddress(const QString& address);

}  // namespace ombrix
