// Pictures of known text for judging the text readers, rendered with
// ImageMagick in WenQuanYi Zen Hei (fonts-wqy-zenhei): Chinese and mixed
// lines at 12 to 30 pixels, dark on light and light on dark, a dense page,
// a page at 300 dpi turned 1.5 degrees, two columns, vertical text, text
// on a gradient and a screen capture with a window's edge. Used by the
// corpus test and the benchmark.
#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <string>
#include <vector>

namespace ombrix::testkit {

inline const QString kWenQuanYi = QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc");

struct CorpusPicture {
  QString name;
  QString path;
  QString truth;        // the text in reading order; blanks and line ends do not count
  bool isLine = false;  // a picture of single lines (the goal for lines), else a page
};

inline const QStringList& CorpusChinese() {
  static const QStringList lines = {
      QStringLiteral("请选择要识别的图片文件后点击打开"),
      QStringLiteral("识别结果会自动复制到系统剪贴板中"),
      QStringLiteral("网络连接已断开，请检查设置后重试。"),
      QStringLiteral("下载完成后文件保存在用户文件夹里"),
      QStringLiteral("今天下午三点在会议室讨论新版本"),
      QStringLiteral("请各位同事提前准备好相关的资料"),
      QStringLiteral("音频格式转换需要一点时间请等待"),
      QStringLiteral("离线识别图片中的文字不需要网络"),
  };
  return lines;
}

inline const QStringList& CorpusMixed() {
  static const QStringList lines = {
      QStringLiteral("版本 5.0 支持 Debian 12 和 Ubuntu"),
      QStringLiteral("共 12 个文件，大小 3.5 MB"),
      QStringLiteral("Open the picture 后点击识别"),
      QStringLiteral("下载 2024 年的 PDF 报告"),
  };
  return lines;
}

// Sentences for pages: ordinary prose of the kind people photograph.
inline const QStringList& CorpusProse() {
  static const QStringList lines = {
      QStringLiteral("这款软件把常用的语音和文字工具放在一起，打开就能用。"),
      QStringLiteral("图片转文字可以识别截图、照片和扫描的文件里的中文。"),
      QStringLiteral("识别出的文字会自动复制到剪贴板，方便粘贴到别处。"),
      QStringLiteral("如果没有网络，本机的识别引擎也能读出大部分文字。"),
      QStringLiteral("录音机可以把麦克风的声音保存成常见的音频文件。"),
      QStringLiteral("音频转换支持多种格式，转换时请不要关闭窗口。"),
      QStringLiteral("文字转语音能把长篇文章读出来，也能保存成文件。"),
      QStringLiteral("翻译窗口把中文翻成英文，也能把英文翻成中文。"),
      QStringLiteral("设置窗口里可以填写各个在线服务的地址和密钥。"),
      QStringLiteral("遇到问题时，请在留言窗口里写下你的联系方式。"),
      QStringLiteral("新版本发布后，启动时会提示你下载并安装更新。"),
      QStringLiteral("所有的设置都保存在用户文件夹中的一个文件里。"),
  };
  return lines;
}

inline bool Magick(const QStringList& arguments) {
  QProcess convert;
  convert.start(QStringLiteral("convert"), arguments);
  return convert.waitForFinished(60000) && convert.exitStatus() == QProcess::NormalExit &&
         convert.exitCode() == 0;
}

// `lines` drawn one under another at `pixels` (the font's em in pixels).
inline QStringList TextArguments(const QStringList& lines, int pixels, int left, int top,
                                 double lineSpacing = 1.6) {
  QStringList args = {QStringLiteral("-font"), kWenQuanYi, QStringLiteral("-pointsize"),
                      QString::number(pixels)};
  for (int i = 0; i < lines.size(); ++i) {
    const int y = top + static_cast<int>(pixels * (1 + i * lineSpacing));
    args << QStringLiteral("-annotate") << QStringLiteral("+%1+%2").arg(left).arg(y) << lines[i];
  }
  return args;
}

inline int WidthFor(const QStringList& lines, int pixels) {
  int longest = 0;
  for (const QString& line : lines) longest = std::max<int>(longest, static_cast<int>(line.size()));
  return longest * pixels + 4 * pixels + 40;
}

// Renders the whole corpus into `folder`; pictures that could not be made
// are left out (the caller checks the count).
inline std::vector<CorpusPicture> RenderCorpus(const QString& folder) {
  std::vector<CorpusPicture> out;
  auto add = [&](const QString& name, const QStringList& args, const QString& truth, bool isLine) {
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (Magick(QStringList(args) << path)) out.push_back({name, path, truth, isLine});
  };
  const QStringList lines = CorpusChinese() + CorpusMixed();
  const QString allLines = lines.join(QString());
  for (const int pixels : {12, 14, 16, 20, 24, 30}) {
    const int width = WidthFor(lines, pixels);
    const int height = static_cast<int>(pixels * (2 + lines.size() * 1.6));
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    add(QStringLiteral("lines-%1px-dark-on-light").arg(pixels),
        QStringList{QStringLiteral("-size"), size, QStringLiteral("xc:#fdfdf8"),
                    QStringLiteral("-fill"), QStringLiteral("#202020")} +
            TextArguments(lines, pixels, 10, 4),
        allLines, true);
    if (pixels == 12 || pixels == 16 || pixels == 24) {
      add(QStringLiteral("lines-%1px-light-on-dark").arg(pixels),
          QStringList{QStringLiteral("-size"), size, QStringLiteral("xc:#1e2a38"),
                      QStringLiteral("-fill"), QStringLiteral("#f0f0f0")} +
              TextArguments(lines, pixels, 10, 4),
          allLines, true);
    }
  }
  // Text on a gradient, light to mid-grey.
  {
    const QStringList some = CorpusChinese().mid(0, 4);
    add(QStringLiteral("gradient-20px"),
        QStringList{QStringLiteral("-size"),
                    QStringLiteral("%1x%2").arg(WidthFor(some, 20)).arg(160),
                    QStringLiteral("gradient:#ffffff-#8a8a8a"), QStringLiteral("-fill"),
                    QStringLiteral("#101010")} +
            TextArguments(some, 20, 12, 6),
        some.join(QString()), true);
  }
  // A screen capture whose top and left edges hold a 2-pixel window border,
  // with the text close to it.
  {
    const QStringList one = {QStringLiteral("截屏区域里的中文句子也能读出来")};
    add(QStringLiteral("capture-window-edge"),
        QStringList{QStringLiteral("-size"), QStringLiteral("300x28"), QStringLiteral("xc:#ffffff"),
                    QStringLiteral("-fill"), QStringLiteral("#3c3c3c"), QStringLiteral("-draw"),
                    QStringLiteral("rectangle 0,0 299,1"), QStringLiteral("-draw"),
                    QStringLiteral("rectangle 0,0 1,27"), QStringLiteral("-fill"),
                    QStringLiteral("#000000")} +
            TextArguments(one, 16, 4, 2),
        one.join(QString()), true);
  }
  // A dense page: 24 lines at 24 pixels.
  {
    QStringList page;
    for (int i = 0; i < 24; ++i) page << CorpusProse()[i % CorpusProse().size()];
    add(QStringLiteral("dense-page-24px"),
        QStringList{QStringLiteral("-size"),
                    QStringLiteral("%1x%2").arg(WidthFor(page, 24)).arg(24 * 26 * 3 / 2 + 60),
                    QStringLiteral("xc:white"), QStringLiteral("-fill"), QStringLiteral("black")} +
            TextArguments(page, 24, 20, 10, 1.5),
        page.join(QString()), false);
  }
  // A page scanned at 300 dpi (10.5 pt text is 44 pixels) and turned 1.5 degrees.
  {
    QStringList page = CorpusProse().mid(0, 8);
    add(QStringLiteral("scan-300dpi-turned"),
        QStringList{QStringLiteral("-size"),
                    QStringLiteral("%1x%2").arg(WidthFor(page, 44)).arg(44 * 8 * 16 / 10 + 120),
                    QStringLiteral("xc:white"), QStringLiteral("-fill"), QStringLiteral("black")} +
            TextArguments(page, 44, 60, 40) +
            QStringList{QStringLiteral("-background"), QStringLiteral("white"),
                        QStringLiteral("-rotate"), QStringLiteral("1.5"), QStringLiteral("-units"),
                        QStringLiteral("PixelsPerInch"), QStringLiteral("-density"),
                        QStringLiteral("300")},
        page.join(QString()), false);
  }
  // Two columns of six lines each: read left column first.
  {
    const QStringList left = {
        QStringLiteral("左栏第一行的文字内容"), QStringLiteral("左栏第二行的文字内容"),
        QStringLiteral("左栏第三行的文字内容"), QStringLiteral("左栏第四行的文字内容"),
        QStringLiteral("左栏第五行的文字内容"), QStringLiteral("左栏最后一行。")};
    const QStringList right = {
        QStringLiteral("右栏开头这一行文字"), QStringLiteral("右栏接着的第二行字"),
        QStringLiteral("右栏中间的第三行字"), QStringLiteral("右栏再往下第四行字"),
        QStringLiteral("右栏快到结尾第五行"), QStringLiteral("右栏的最后一行。")};
    add(QStringLiteral("two-columns-20px"),
        QStringList{QStringLiteral("-size"), QStringLiteral("560x240"), QStringLiteral("xc:white"),
                    QStringLiteral("-fill"), QStringLiteral("black")} +
            TextArguments(left, 20, 16, 10) + TextArguments(right, 20, 300, 10),
        left.join(QString()) + right.join(QString()), false);
  }
  // Vertical text: three columns, read top to bottom, right to left.
  {
    const QStringList columns = {QStringLiteral("床前明月光疑是地上霜"),
                                 QStringLiteral("举头望明月低头思故乡"),
                                 QStringLiteral("静夜思李白作")};
    QStringList args = {QStringLiteral("-size"),
                        QStringLiteral("200x340"),
                        QStringLiteral("xc:#fbf8f0"),
                        QStringLiteral("-fill"),
                        QStringLiteral("#111111"),
                        QStringLiteral("-font"),
                        kWenQuanYi,
                        QStringLiteral("-pointsize"),
                        QStringLiteral("26")};
    for (int c = 0; c < columns.size(); ++c) {
      const int x = 150 - c * 56;
      for (int i = 0; i < columns[c].size(); ++i) {
        args << QStringLiteral("-annotate") << QStringLiteral("+%1+%2").arg(x).arg(40 + i * 30)
             << columns[c].mid(i, 1);
      }
    }
    add(QStringLiteral("vertical-26px"), args, columns.join(QString()), false);
  }
  return out;
}

// 1 - (edit distance / truth length), over characters, blanks and line ends left out.
inline double CharacterAccuracy(const QString& read, const QString& truth) {
  auto plain = [](const QString& s) {
    std::u32string out;
    for (const char32_t c : s.toStdU32String()) {
      if (c != U' ' && c != U'\n' && c != U'\r' && c != U'\t' && c != 0x3000) out.push_back(c);
    }
    return out;
  };
  const std::u32string a = plain(read);
  const std::u32string b = plain(truth);
  if (b.empty()) return a.empty() ? 1.0 : 0.0;
  std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      current[j] = std::min(
          {previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(previous, current);
  }
  return std::max(0.0, 1.0 - static_cast<double>(previous[b.size()]) / b.size());
}

}  // namespace ombrix::testkit
