/*
 * Edits the settings file in a window with one tab per setting group. The file is read when the
 * window opens; each Field pairs a catalog entry with a line edit and remembers the file's value,
 * while settings set by the environment show that value read-only. Save checks only the changed
 * fields, reads the file again, sets the changed values and writes it back, then makes the saved
 * values the new originals; closing offers to save when something changed. Some groups get a "测试"
 * button whose request runs as a background job and reports back only while the window still
 * exists.
 */
#include "app/settings_window.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/jobs.h"
#include "base/settings.h"
#include "base/shared_random.h"
#include "net/inet.h"
#include "net/transfer_cancel.h"
#include "remote/admin_info.h"
#include "text/text.h"
#include "translate/translate_client.h"
#include "ui/post_to.h"
#include "ui/prompts.h"
#include "ui/qttext.h"
#include "ui/settings_opener.h"
#include "ui/window_keys.h"

namespace ombrix {

namespace {

// Object names are built from a prefix and the setting or group name, e.g. "组合框_" plus the entry
// name, which AddField later uses to find the list again.
QString Named(const char* prefix, const char* name) { return Utf8(prefix) + Utf8(name); }

// Why a write failed, in the user's words.
QString WriteFailure(int error) {
  // Common errno values get their own wording; any other falls back to strerror, decoded from the
  // locale's encoding.
  switch (error) {
    case EACCES:
    case EPERM:
      return QStringLiteral("没有写入权限");
    case EROFS:
      return QStringLiteral("所在的文件系统是只读的");
    case ENOSPC:
    case EDQUOT:
      return QStringLiteral("磁盘空间不足");
    case ENOTDIR:
      return QStringLiteral("路径中有一段不是文件夹");
    default:
      return QString::fromLocal8Bit(std::strerror(error));
  }
}

QString FolderOf(const std::string& path) {
  // The folder holding the file, named when the folder cannot be written.
  return QFileInfo(QString::fromStdString(path)).absolutePath();
}

// A picture with a few words on it, for asking a recognition service.
QByteArray SamplePicture() {
  // A 320×80 white picture with 40-pixel black text, encoded as JPEG into memory.
  QImage image(320, 80, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font = painter.font();
  font.setPixelSize(40);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("你好 Ombrix"));
  painter.end();
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return jpeg;
}

// Every "words" value of a recognition answer, one per line.
std::string RecognisedWords(std::string_view answer) {
  static constexpr std::string_view kMarker = "words\":\"";
  std::string words;
  int from = 1;
  for (;;) {
    const int at = FindText(answer, kMarker, from);
    if (at < 0) break;
    // The text after the marker up to the next double quote.
    const std::string line = TextBetween(answer, kMarker, "\"", at);
    // Words are joined by single spaces, none before the first.
    if (!words.empty()) words += ' ';
    words += line;
    // The next search starts just past this marker, so each occurrence is taken once and the loop
    // ends when none is left.
    from = at + static_cast<int>(kMarker.size());
  }
  return words;
}

}  // namespace

// One "测试" button, its result line and the request it runs off the window thread.
struct SettingsWindow::Check {
  // The group name this check belongs to; RunCheck and the test methods find the check by it.
  std::string group;
  QPushButton* button = nullptr;
  QLabel* result = nullptr;
  // The run under way, if any; dropping it cancels the run, and nothing
  // waits for it (base/jobs.h).
  JobHandle worker;
};

SettingsWindow::SettingsWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("SettingsWindow"));
  setWindowTitle(QStringLiteral("设置"));
  // The window deletes itself when closed, which clears ShowSettingsWindow's pointer, so the next
  // call builds a fresh window.
  setAttribute(Qt::WA_DeleteOnClose);
  // Settings change under the owner's feet otherwise: it waits until they are saved.
  if (owner) setWindowModality(Qt::WindowModal);
  resize(620, 480);
  setMinimumSize(480, 360);

  path_ = SettingsFilePath();
  std::string bytes;
  const int readError = ReadSettingsFile(path_, bytes);
  // When the file could not be read, saving is switched off below and closing never offers to
  // save.
  readable_ = readError == 0;
  // The parsed file is kept only long enough to fill each field's original value.
  const SettingsDocument document(bytes);

  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("选项卡_设置"));
  layout->addWidget(tabs_, 1);
  int tab = 0;
  // The tab index follows the order of SettingGroups and is stored in each field, so GoTo can
  // switch to it and `pages_` can be indexed by it.
  for (const char* group : SettingGroups()) {
    QWidget* page = AddGroup(group);
    for (const SettingEntry& entry : SettingsCatalog())
      if (std::strcmp(entry.group, group) == 0) AddField(entry, page, tab);
    auto* grid = static_cast<QGridLayout*>(page->layout());
    // The stretch goes below the last row in use; with a check button on row 100 that is row 101,
    // so the rows stay packed at the top.
    grid->setRowStretch(grid->rowCount(), 1);
    // "测试" was made before the fields it tries: Tab reaches it after them,
    // where it stands.
    for (auto& check : checks_) {
      if (check->group != group) continue;
      QWidget* last = check->button;
      // Walks the focus chain past the button while it stays on this page and keeps the last
      // widget that takes Tab focus; the button is then placed after it.
      for (QWidget* w = last->nextInFocusChain(); page->isAncestorOf(w); w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus) last = w;
      QWidget::setTabOrder(last, check->button);
    }
    ++tab;
  }
  for (Field& field : fields_) {
    const std::string name = field.entry->name;
    field.original = QString::fromStdString(document.Value(name));
    // An environment value is shown as it takes effect, while `original` still holds the file's
    // value; Changed ignores such fields, so they are never written.
    if (field.fromEnvironment) {
      // Setting the text fires textChanged, so a choice list made in AddField follows the value
      // given here.
      field.edit->setText(QString::fromStdString(Setting(name)));
    } else {
      field.edit->setText(field.original);
    }
  }

  auto* file = new QLabel(QStringLiteral("设置文件：") + QString::fromStdString(path_), this);
  file->setObjectName(QStringLiteral("标签_文件"));
  file->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(file);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("标签_状态"));
  status_->setWordWrap(true);
  status_->setStyleSheet(QStringLiteral("color: #b00000;"));
  layout->addWidget(status_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  save_ = new QPushButton(QStringLiteral("保存"), this);
  save_->setObjectName(QStringLiteral("按钮_保存"));
  save_->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("按钮_取消"));
  buttons->addWidget(save_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(save_, &QPushButton::clicked, this, [this] {
    if (Save()) close();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    discard_ = true;
    close();
  });
  // Enter saves (on another button it presses that one); Escape closes as
  // the close button does, asking first when something was changed.
  (new WindowKeys(this))->SetDefaultButton(save_);

  if (!readable_) {
    // Writing now would replace whatever the file holds with what we could not read.
    save_->setEnabled(false);
    // The reason is shown in the window at once, before any save is tried.
    status_->setText(QStringLiteral("无法读取设置文件（%1），为免丢掉其中的内容，这里不能保存。")
                         .arg(QString::fromLocal8Bit(std::strerror(readError))));
  }
}

// Each check's run is cancelled as its handle goes; none is waited for.
SettingsWindow::~SettingsWindow() = default;

// Each page sits in its own scroll area; `pages_` gets the scroll areas in tab order, matching the
// fields' `tab`.
QWidget* SettingsWindow::AddGroup(const char* group) {
  auto* scroll = new QScrollArea(tabs_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The page's fields take the focus, not the page: a stop on it would show nothing.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* page = new QWidget(scroll);
  page->setObjectName(Named("页_", group));
  auto* grid = new QGridLayout(page);
  grid->setColumnStretch(1, 1);
  scroll->setWidget(page);
  tabs_->addTab(scroll, Utf8(group));
  pages_.push_back(scroll);

  // Services that can be asked without changing anything get a "测试" button.
  std::function<void()> run;
  // Compared with the group names as SettingGroups gives them; a group not named here gets no test
  // button.
  if (std::strcmp(group, "翻译") == 0) run = [this] { TestTranslation(); };
  if (std::strcmp(group, "图片转文字") == 0) run = [this] { TestOcrService(); };
  if (std::strcmp(group, "关于与更新") == 0) run = [this] { TestAdminDocument(); };
  if (run) {
    auto check = std::make_unique<Check>();
    check->group = group;
    check->button = new QPushButton(QStringLiteral("测试"), page);
    check->button->setObjectName(Named("按钮_测试_", group));
    check->result = new QLabel(page);
    check->result->setObjectName(Named("标签_测试_", group));
    check->result->setWordWrap(true);
    check->result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(check->button, &QPushButton::clicked, this, run);
    // The button and its result go below the fields (row 100 keeps them last).
    grid->addWidget(check->button, 100, 0);
    grid->addWidget(check->result, 100, 1, 1, 2);
    checks_.push_back(std::move(check));
  }
  return page;
}

void SettingsWindow::AddField(const SettingEntry& entry, QWidget* page, int tab) {
  auto* grid = static_cast<QGridLayout*>(page->layout());
  // Three rows each: the field, its explanation, the environment's note.
  int r = 0;
  // Every field takes three rows even without an environment note, so the third field on a tab
  // starts at row 6.
  for (const Field& f : fields_)
    if (f.tab == tab) r += 3;

  auto* caption = new QLabel(Utf8(entry.caption) + QStringLiteral("："), page);
  caption->setObjectName(Named("标签_", entry.name));
  caption->setToolTip(Utf8(entry.name));
  auto* edit = new QLineEdit(page);
  edit->setObjectName(Named("编辑框_", entry.name));
  // A line edit keeps 32767 characters by default and cuts the rest off the
  // value it is given; a login cookie or a hand-written value may be longer.
  edit->setMaxLength(std::numeric_limits<int>::max());
  caption->setBuddy(edit);
  // A secret is shown masked.
  if (entry.kind == SettingKind::Secret) edit->setEchoMode(QLineEdit::Password);
  // Only an entry with a non-empty fallback gets the placeholder naming it.
  if (*entry.fallback) edit->setPlaceholderText(QStringLiteral("留空则用 ") + Utf8(entry.fallback));
  grid->addWidget(caption, r, 0);
  grid->addWidget(edit, r, 1);
  if (entry.kind == SettingKind::Choice) {
    // A list in front of the value it writes: the line edit stays the one
    // place the value lives (saving, the environment), hidden.
    auto* list = new QComboBox(page);
    list->setObjectName(Named("组合框_", entry.name));
    for (const SettingChoice& choice : SettingChoices(entry.name)) {
      list->addItem(Utf8(choice.caption), Utf8(choice.value));
    }
    caption->setBuddy(list);
    edit->hide();
    grid->addWidget(list, r, 1);
    // List to edit: skipped when the edit is read-only, as it is when the environment sets the
    // value.
    connect(list, &QComboBox::currentIndexChanged, edit, [list, edit](int) {
      if (!edit->isReadOnly()) edit->setText(list->currentData().toString());
    });
    connect(edit, &QLineEdit::textChanged, list, [list](const QString& value) {
      // Edit to list: the trimmed value selects its item; an unknown value selects the first item,
      // and when that changes the index, the first item's value is written back into the edit
      // unless it is read-only.
      const int at = list->findData(value.trimmed());
      list->setCurrentIndex(at >= 0 ? at : 0);
    });
  }

  Field field;
  field.entry = &entry;
  field.edit = edit;
  field.tab = tab;
  // Being set by the environment makes the field read-only, disables its chooser and its list,
  // adds the note and keeps it out of saving.
  field.fromEnvironment = SettingFromEnvironment(entry.name);

  const bool chosen = entry.kind == SettingKind::File || entry.kind == SettingKind::Program ||
                      entry.kind == SettingKind::AsrModel;
  if (chosen) {
    auto* choose = new QPushButton(QStringLiteral("选择…"), page);
    choose->setObjectName(Named("按钮_选择_", entry.name));
    choose->setAccessibleName(QStringLiteral("选择") + Utf8(entry.caption));
    choose->setEnabled(!field.fromEnvironment);
    const std::string name = entry.name;
    // The field is found by name when clicked: at this point it is still a local, added to
    // `fields_` only at the end of this method.
    connect(choose, &QPushButton::clicked, this, [this, name] {
      if (Field* f = FindField(name.c_str())) Choose(*f);
    });
    grid->addWidget(choose, r, 2);
  }

  QString help = Utf8(entry.name) + QStringLiteral("：") + Utf8(entry.explanation);
  auto* explanation = new QLabel(help, page);
  explanation->setObjectName(Named("说明_", entry.name));
  explanation->setWordWrap(true);
  explanation->setStyleSheet(QStringLiteral("color: #606060;"));
  grid->addWidget(explanation, r + 1, 1, 1, 2);
  // Screen readers read the explanation with the field.
  QWidget* choices = page->findChild<QComboBox*>(Named("组合框_", entry.name));
  for (QWidget* control : {static_cast<QWidget*>(edit), choices})
    if (control) control->setAccessibleDescription(help);

  if (field.fromEnvironment) {
    edit->setReadOnly(true);
    if (auto* list = page->findChild<QComboBox*>(Named("组合框_", entry.name))) {
      list->setEnabled(false);
    }
    auto* note = new QLabel(
        QStringLiteral("环境变量 %1 已经设定了这一项，它比设置文件优先，所以这里不能修改；"
                       "要在这里设置，请先去掉这个环境变量。")
            .arg(Utf8(entry.name)),
        page);
    note->setObjectName(Named("标签_环境_", entry.name));
    note->setWordWrap(true);
    for (QWidget* control : {static_cast<QWidget*>(edit), choices})
      if (control) control->setAccessibleDescription(help + QLatin1Char('\n') + note->text());
    note->setStyleSheet(QStringLiteral("color: #a05000;"));
    grid->addWidget(note, r + 2, 1, 1, 2);
  }
  fields_.push_back(field);
}

// The first field with that name, or null when none has it.
SettingsWindow::Field* SettingsWindow::FindField(const char* name) {
  for (Field& field : fields_)
    if (std::strcmp(field.entry->name, name) == 0) return &field;
  return nullptr;
}

// The trimmed text as currently typed, saved or not, so the tests try what the user has entered;
// empty for an unknown name.
QString SettingsWindow::FieldValue(const char* name) const {
  for (const Field& field : fields_)
    if (std::strcmp(field.entry->name, name) == 0) return field.edit->text().trimmed();
  return {};
}

void SettingsWindow::GoTo(const char* settingName) {
  // A null or unknown name only shows the first tab.
  Field* field = settingName ? FindField(settingName) : nullptr;
  if (field == nullptr) {
    tabs_->setCurrentIndex(0);
    return;
  }
  tabs_->setCurrentIndex(field->tab);
  // Scrolls the field's own page so the edit is in view before it takes the focus.
  pages_[static_cast<size_t>(field->tab)]->ensureWidgetVisible(field->edit);
  field->edit->setFocus(Qt::OtherFocusReason);
  field->edit->selectAll();
}

void SettingsWindow::Tell(const QString& text) {
  prompts().Message(this, QStringLiteral("提示信息"), text);
}

void SettingsWindow::Choose(Field& field) {
  const SettingEntry& entry = *field.entry;
  QString chosen;
  // A model folder is checked as soon as it is chosen, and the field keeps its old value when it
  // fails.
  if (entry.kind == SettingKind::AsrModel) {
    chosen = prompts().ChooseFolder(
        this, QStringLiteral("选择") + Utf8(entry.caption) + QStringLiteral("文件夹"));
    if (chosen.isEmpty()) return;
    // A folder the speech engine cannot load is not taken at all.
    const std::string problem = AsrModelFolderProblem(chosen.toStdString());
    if (!problem.empty()) {
      Tell(QStringLiteral("没有采用这个文件夹：\r\n") + QString::fromStdString(problem));
      return;
    }
  } else {
    // Only File entries are limited to pictures; a program may have any name.
    const QString filter = entry.kind == SettingKind::File
                               ? QStringLiteral("图片 (*.png *.jpg *.jpeg *.bmp *.gif)")
                               : QString();
    chosen = prompts().OpenFile(this, QStringLiteral("选择") + Utf8(entry.caption), filter);
    if (chosen.isEmpty()) return;
  }
  // Only a path chosen and accepted gets here; a cancelled dialog leaves the field as it was.
  field.edit->setText(chosen);
}

// Why the typed value of `field` cannot be saved; "" when it can.
QString SettingsWindow::Refusal(const Field& field) const {
  const QString value = field.edit->text().trimmed();
  // An empty value is always accepted: the entry then falls back to its default.
  if (value.isEmpty()) return {};
  const std::string utf8 = value.toStdString();
  switch (field.entry->kind) {
    case SettingKind::Address: {
      std::string problem;
      // Only the reported problem matters here; the completed address is made again when saving.
      CompleteWebAddress(utf8, &problem);
      return QString::fromStdString(problem);
    }
    case SettingKind::AsrModel:
      return QString::fromStdString(AsrModelFolderProblem(utf8));
    case SettingKind::Languages:
      return QString::fromStdString(OcrLanguagesProblem(utf8));
    case SettingKind::Choice:
      // The trimmed value has to equal one of the choice values exactly.
      for (const SettingChoice& choice : SettingChoices(field.entry->name)) {
        if (utf8 == choice.value) return {};
      }
      return QStringLiteral("不是可选的值");
    case SettingKind::File:
      return QFileInfo(value).isFile() ? QString() : QStringLiteral("文件不存在");
    case SettingKind::Program: {
      const QFileInfo info(value);
      // A relative path is refused before the file is even looked for.
      if (!info.isAbsolute()) return QStringLiteral("请填写完整路径（以 / 开头）");
      return info.isFile() && info.isExecutable() ? QString()
                                                  : QStringLiteral("不是可以运行的程序");
    }
    case SettingKind::Text:
    case SettingKind::Secret:
      break;
  }
  return {};
}

bool SettingsWindow::Changed(const Field& field) {
  // Values are compared trimmed, so " abc" against "abc" is not a change; environment fields never
  // count.
  return !field.fromEnvironment && field.edit->text().trimmed() != field.original.trimmed();
}

bool SettingsWindow::HasChanges() const {
  for (const Field& field : fields_)
    if (Changed(field)) return true;
  return false;
}

bool SettingsWindow::Save() {
  // A file that could not be read when the window opened is never overwritten.
  if (!readable_) return false;
  std::vector<Field*> changed;
  for (Field& field : fields_) {
    if (!Changed(field)) continue;
    // The first changed field that is refused stops the save: its tab is shown, the edit focused,
    // and the file is left untouched.
    if (const QString refusal = Refusal(field); !refusal.isEmpty()) {
      GoTo(field.entry->name);
      Tell(QStringLiteral("%1填写得不对：%2\r\n请改正后再保存。")
               .arg(QString::fromStdString(SettingLabel(field.entry->name)), refusal));
      return false;
    }
    changed.push_back(&field);
  }
  // With nothing changed, the save succeeds without touching the file.
  if (changed.empty()) return true;

  // Read again: lines written since the window opened are kept too.
  std::string bytes;
  if (const int error = ReadSettingsFile(path_, bytes); error != 0) {
    const QString why = QStringLiteral("设置没有保存：无法读取设置文件（%1）。")
                            .arg(QString::fromLocal8Bit(std::strerror(error)));
    status_->setText(why);
    Tell(why);
    return false;
  }
  // Only the changed fields are set; every other line keeps what the file holds now.
  SettingsDocument document(std::move(bytes));
  for (Field* field : changed) {
    // An address typed without its scheme is saved, and shown, with the one
    // the programs will use.
    if (field->entry->kind == SettingKind::Address && !field->edit->text().trimmed().isEmpty()) {
      // The completed address goes into the edit before it is set in the document, so what is
      // shown and what is saved agree.
      field->edit->setText(QString::fromStdString(
          CompleteWebAddress(field->edit->text().trimmed().toStdString())));
    }
    document.SetValue(field->entry->name, field->edit->text().trimmed().toStdString());
  }
  bool fileRefused = false;
  // `fileRefused` tells a read-only file apart from a folder that cannot be written, and each gets
  // its own message.
  if (const int error = WriteSettingsFile(path_, document.Bytes(), &fileRefused); error != 0) {
    // A read-only file is its own: the folder it lies in may be fine.
    const QString where =
        fileRefused
            ? QStringLiteral("设置文件 %1 是只读的，不能改写").arg(QString::fromStdString(path_))
            : QStringLiteral("无法写入文件夹 %1（%2）").arg(FolderOf(path_), WriteFailure(error));
    const QString why = QStringLiteral(
                            "设置没有保存：%1。\r\n"
                            "原来的设置文件没有改动，窗口里填写的内容还在。")
                            .arg(where);
    status_->setText(why);
    Tell(why);
    return false;
  }
  // The saved values become the originals, so closing afterwards sees no change.
  for (Field* field : changed) field->original = field->edit->text().trimmed();
  status_->clear();
  return true;
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  // Asks only when not cancelling, the file was readable and something changed. Answering no
  // closes without saving; answering yes and failing to save keeps the window open with what was
  // typed.
  if (!discard_ && readable_ && HasChanges() &&
      prompts().Question(this, QStringLiteral("提示信息"),
                         QStringLiteral("设置已经修改，是否保存？")) &&
      !Save()) {
    event->ignore();
    return;
  }
  event->accept();
}

// Does nothing for a group without a check. The text for the result line is computed by `work` in
// the job.
void SettingsWindow::RunCheck(const char* group, std::function<QString(TransferCancel&)> work) {
  Check* check = nullptr;
  for (auto& c : checks_)
    if (c->group == group) check = c.get();
  if (check == nullptr) return;
  // The button stays off until the run has reported, so none is under way.
  check->button->setEnabled(false);
  check->result->setText(QStringLiteral("正在测试…"));
  // A fresh one for each run: a cancelled one stays cancelled.
  auto cancel = std::make_shared<TransferCancel>();
  QPointer<SettingsWindow> window(this);
  check->worker = StartJob(
      [window, check, cancel, work = std::move(work)] {
        const QString text = work(*cancel);
        // `check` belongs to the window: used only if the window is still there.
        PostTo(window, [check, text](SettingsWindow&) {
          check->result->setText(text);
          check->button->setEnabled(true);
        });
      },
      [cancel] { cancel->Cancel(); });
}

void SettingsWindow::TestTranslation() {
  std::string wrongAddress;
  const TranslationService service{
      CompleteWebAddress(FieldValue("YoudaoApiUrl").toStdString(), &wrongAddress),
      FieldValue("YoudaoAppKey").toStdString(), FieldValue("YoudaoAppSecret").toStdString()};
  // Settings found unusable are reported at once and no request is made.
  if (const auto unusable = UnusableTranslationSettings(service); !unusable.empty()) {
    QStringList told;
    QStringList labels;
    for (const std::string& name : unusable) {
      const QString label = QString::fromStdString(SettingLabel(name));
      // A filled address is not missing: what is wrong with it is said instead.
      if (name == "YoudaoApiUrl" && !wrongAddress.empty())
        told << label + QStringLiteral("填写得不对：") + QString::fromStdString(wrongAddress);
      else
        labels << label;
    }
    if (!labels.isEmpty()) told << QStringLiteral("请先填写：") + labels.join(QStringLiteral("、"));
    for (auto& c : checks_)
      if (c->group == "翻译") c->result->setText(told.join(QStringLiteral("；")));
    return;
  }
  RunCheck("翻译", [service](TransferCancel& cancel) -> QString {
    // A fixed request, "你好" from auto-detected to English, made with the values as typed.
    const TranslationReply reply = AskTranslation(service, "你好", "auto", "EN", &cancel);
    if (const std::string problem = TranslationProblem(reply); !problem.empty())
      return QString::fromStdString(problem);
    return QStringLiteral("测试成功：你好 → ") +
           QString::fromStdString(DecodedFirstTranslation(reply.answer));
  });
}

void SettingsWindow::TestOcrService() {
  std::string wrong;
  const QString url = QString::fromStdString(
      CompleteWebAddress(FieldValue("OcrServiceUrl").toStdString(), &wrong));
  // An empty result means either nothing was typed or the address was refused, which `wrong` then
  // explains.
  if (url.isEmpty()) {
    for (auto& c : checks_)
      if (c->group == "图片转文字")
        c->result->setText(
            wrong.empty()
                ? QStringLiteral("没有填写识别服务地址：图片转文字会用本机的 Tesseract 识别")
                : QStringLiteral("识别服务地址填写得不对：") + QString::fromStdString(wrong));
    return;
  }
  // The same form the image-to-text window sends, with a small picture of our own.
  std::string body = "type=webimage&image=data:image/png;base64,";
  body += UrlEncode(SamplePicture().toBase64().toStdString(), true, true);
  body += "&image_url=";
  const std::string cookie =
      "BAIDUID=" + std::to_string(SharedRandom(0, 99999) + SharedRandom(0, 99999));
  RunCheck("图片转文字",
           [address = url.toStdString(), body, cookie](TransferCancel& cancel) -> QString {
             InetOptions request;
             request.method = 1;
             request.body = body;
             std::string cookies = cookie;
             request.cookies = &cookies;
             int status = 0;
             request.status = &status;
             NetFailure failure = NetFailure::None;
             request.failure = &failure;
             request.cancel = &cancel;
             std::string bytes = InetFetch(address, request);
             // The answer is cut at its first NUL byte.
             if (const size_t zero = bytes.find('\0'); zero != std::string::npos)
               bytes.resize(zero);
             // The answer is converted from UTF-8 before "msg" and the words are read out of it.
             const std::string answer = Utf8ToGbk(bytes);
             const std::string word = TextBetween(answer, "msg\":\"", "\"");
             // Checked in order: no HTTP answer at all, success with the words found, any other
             // message, and finally just the HTTP status.
             if (status == 0)
               return QString::fromStdString(NetFailureText(failure, address)) +
                      QStringLiteral("，识别服务没有回答");
             if (word == "success")
               return QStringLiteral("测试成功，识别出：") + ToQString(RecognisedWords(answer));
             if (!word.empty()) return QStringLiteral("识别服务回答：") + ToQString(word);
             return QStringLiteral("这个地址的回答不像识别服务（HTTP %1）").arg(status);
           });
}

void SettingsWindow::TestAdminDocument() {
  std::string wrong;
  const QString url = QString::fromStdString(
      CompleteWebAddress(FieldValue("AdminDocumentUrl").toStdString(), &wrong));
  if (url.isEmpty()) {
    for (auto& c : checks_)
      if (c->group == "关于与更新")
        c->result->setText(wrong.empty() ? QStringLiteral("没有填写管理文档地址")
                                         : QStringLiteral("管理文档地址填写得不对：") +
                                               QString::fromStdString(wrong));
    return;
  }
  RunCheck("关于与更新", [address = url.toStdString()](TransferCancel& cancel) -> QString {
    // The admin document is fetched from the typed address under the same cancel.
    return ToQString(AdminDocumentCheckText(CheckAdminDocument(address, &cancel)));
  });
}

void ShowSettingsWindow(QWidget* parent, const char* settingName) {
  // One settings window at a time: the pointer becomes null once the window has closed and deleted
  // itself. `parent` is used only when a window is made.
  static QPointer<SettingsWindow> open;
  if (!open) {
    open = new SettingsWindow(parent);
    open->show();
  }
  open->raise();
  open->activateWindow();
  // Every call, even one that reuses the open window, jumps to the named setting.
  open->GoTo(settingName);
}

// Registers ShowSettingsWindow through SetSettingsOpener.
void InstallSettingsWindow() { SetSettingsOpener(&ShowSettingsWindow); }

}  // namespace ombrix
