// The dialog of "添加文件". Qt's own file dialog reads several chosen files
// back from its name field, where each name stands between double quotes: a
// name with a double quote of its own falls apart there, and as soon as the
// field is touched that file is dropped from the choice without a word. The
// dialog here reads such names whole.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "ui/prompts.h"

namespace ombrix {

// The names of a name field holding several, each between double quotes
// ("a.wav" "say "hi".wav"), told apart by the files that are there
// (`existing`, the names in the dialog's folder): a quote ends a name only
// where a file of that name exists. Empty when the text is not such a list
// or names a file that is not there.
QStringList SplitQuotedNames(const QString& text, const QStringList& existing);

// The program's prompts: `base`'s, with the dialog above for choosing files.
std::unique_ptr<Prompts> MakeWavmp3Prompts(std::unique_ptr<Prompts> base);

}  // namespace ombrix
