#include "engines/speech/mandarin_text.h"

#include <cstdint>

namespace ombrix::msc {

namespace {

// ---- UTF-8 <-> code points (the text comes from iconv: valid UTF-8) --------

std::u32string Decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t c = b;
    if (b >= 0xF0) {
      extra = 3;
      c = b & 0x07;
    } else if (b >= 0xE0) {
      extra = 2;
      c = b & 0x0F;
    } else if (b >= 0xC0) {
      extra = 1;
      c = b & 0x1F;
    } else if (b >= 0x80) {
      c = 0xFFFD;  // a stray continuation byte
    }
    ++i;
    for (int k = 0; k < extra; ++k, ++i) {
      if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    }
    out.push_back(c);
  }
  return out;
}

void Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size() * 3);
  for (const char32_t c : s) Append(out, c);
  return out;
}

// ---- characters ---------------------------------------------------------------

// Full-width digits and signs as their ASCII forms; other characters as they are.
char32_t Narrow(char32_t c) {
  if (c >= U'０' && c <= U'９') return U'0' + (c - U'０');
  switch (c) {
    case U'％': return U'%';
    case U'．': return U'.';
    case U'：': return U':';
    case U'－': return U'-';
    case U'＋': return U'+';
    case U'／': return U'/';
    case U'＄': return U'$';
    case U'＝': return U'=';
    default: return c;
  }
}

bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool IsLatinLetter(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return true;
  // Latin-1 and Latin Extended-A/B letters (é, ç, ñ, ß, ...), not × and ÷.
  return c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7;
}

// What may sit between two Latin words of one English run.
bool IsLatinJoiner(char32_t c) {
  switch (c) {
    case U' ': case U'\t': case U'.': case U',': case U'!': case U'?': case U';': case U':':
    case U'\'': case U'"': case U'-': case U'(': case U')': case U'&': case U'/':
      return true;
    default:
      return IsDigit(c);
  }
}

constexpr char32_t kDigitNames[] = U"零一二三四五六七八九";

std::u32string SayDigits(std::u32string_view digits, bool phone = false) {
  std::u32string out;
  for (const char32_t d : digits) {
    if (!IsDigit(d)) continue;
    // On the telephone a one is 幺, so that it is not taken for a seven.
    out.push_back(phone && d == U'1' ? U'幺' : kDigitNames[d - U'0']);
  }
  return out;
}

// 0..9999 written out; `leading` when nothing comes before it, so that 10..19
// read 十.. rather than 一十...
std::u32string SayGroup(int value, bool leading) {
  static constexpr char32_t kPlaces[] = {U'千', U'百', U'十', 0};
  const int digits[] = {value / 1000, value / 100 % 10, value / 10 % 10, value % 10};
  std::u32string out;
  bool pendingZero = false;
  for (int place = 0; place < 4; ++place) {
    const int d = digits[place];
    if (d == 0) {
      pendingZero = !out.empty();
      continue;
    }
    if (pendingZero) out.push_back(U'零');
    pendingZero = false;
    if (!(place == 2 && d == 1 && leading && out.empty())) out.push_back(kDigitNames[d]);
    if (kPlaces[place] != 0) out.push_back(kPlaces[place]);
  }
  return out;
}

std::u32string SayNumber(std::u32string_view digits) {
  // Leading zeros carry meaning ("007", a code): read them digit by digit.
  if (digits.size() > 1 && digits.front() == U'0') return SayDigits(digits);
  if (digits.empty() || digits.size() > 16) return SayDigits(digits);
  std::uint64_t value = 0;
  for (const char32_t d : digits) value = value * 10 + (d - U'0');
  if (value == 0) return U"零";
  static constexpr const char32_t* kUnits[] = {U"", U"万", U"亿", U"万亿"};
  int groups[4] = {};
  for (auto& g : groups) {
    g = static_cast<int>(value % 10000);
    value /= 10000;
  }
  std::u32string out;
  bool gap = false;  // a zero group since the last one said
  for (int i = 3; i >= 0; --i) {
    if (groups[i] == 0) {
      gap = !out.empty();
      continue;
    }
    if (!out.empty() && (gap || groups[i] < 1000)) out.push_back(U'零');
    out += SayGroup(groups[i], out.empty());
    out += kUnits[i];
    gap = false;
  }
  // 2000 and 20000 are 两千 and 两万
  if (out.size() >= 2 && out[0] == U'二' && (out[1] == U'千' || out[1] == U'万' || out[1] == U'亿'))
    out[0] = U'两';
  return out;
}

std::u32string SayDecimal(std::u32string_view whole, std::u32string_view fraction) {
  std::u32string out = SayNumber(whole);
  if (!fraction.empty()) {
    out.push_back(U'点');
    out += SayDigits(fraction);
  }
  return out;
}

// ---- number patterns --------------------------------------------------------

class Reader {
 public:
  explicit Reader(std::u32string text) : s_(std::move(text)) {}

  std::u32string Run() {
    while (i_ < s_.size()) {
      if (TryDate() || TryTime() || TryPhone() || TryNumber()) continue;
      Symbol();
    }
    return out_;
  }

 private:
  char32_t At(std::size_t k) const { return k < s_.size() ? s_[k] : 0; }

  std::size_t DigitsFrom(std::size_t k) const {
    std::size_t n = 0;
    while (IsDigit(At(k + n))) ++n;
    return n;
  }

  bool DigitBefore() const { return i_ > 0 && IsDigit(s_[i_ - 1]); }

  static int Value(std::u32string_view digits) {
    int v = 0;
    for (const char32_t d : digits) v = v * 10 + static_cast<int>(d - U'0');
    return v;
  }

  std::u32string_view Slice(std::size_t from, std::size_t count) const {
    return std::u32string_view(s_).substr(from, count);
  }

  // 2026-12-17, 2026/12/17, 2026.12.17
  bool TryDate() {
    if (DigitBefore() || DigitsFrom(i_) != 4) return false;
    const char32_t sep = At(i_ + 4);
    if (sep != U'-' && sep != U'/' && sep != U'.') return false;
    const std::size_t m = DigitsFrom(i_ + 5);
    if (m < 1 || m > 2 || At(i_ + 5 + m) != sep) return false;
    const std::size_t d = DigitsFrom(i_ + 6 + m);
    if (d < 1 || d > 2) return false;
    const int month = Value(Slice(i_ + 5, m)), day = Value(Slice(i_ + 6 + m, d));
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    out_ += SayDigits(Slice(i_, 4)) + U"年" + SayNumber(Slice(i_ + 5, m)) + U"月" +
            SayNumber(Slice(i_ + 6 + m, d)) + U"日";
    i_ += 6 + m + d;
    return true;
  }

  // 8:05, 14:30, 14:30:15
  bool TryTime() {
    if (DigitBefore()) return false;
    const std::size_t h = DigitsFrom(i_);
    if (h < 1 || h > 2 || At(i_ + h) != U':' || DigitsFrom(i_ + h + 1) != 2) return false;
    const int hour = Value(Slice(i_, h)), minute = Value(Slice(i_ + h + 1, 2));
    if (hour > 24 || minute > 59) return false;
    std::size_t end = i_ + h + 3;
    int second = -1;
    if (At(end) == U':' && DigitsFrom(end + 1) == 2 && Value(Slice(end + 1, 2)) < 60) {
      second = Value(Slice(end + 1, 2));
      end += 3;
    }
    if (IsDigit(At(end))) return false;
    // 8:05 is 八点零五分, 8:00 八点
    const auto twoDigits = [](int v) {
      if (v == 0) return std::u32string(U"零");
      return v < 10 ? U"零" + std::u32string(1, kDigitNames[v]) : SayGroup(v, true);
    };
    out_ += (hour == 0 ? std::u32string(U"零") : SayGroup(hour, true)) + U"点";
    if (minute > 0 || second > 0) out_ += twoDigits(minute) + U"分";
    if (second > 0) out_ += twoDigits(second) + U"秒";
    i_ = end;
    return true;
  }

  // A mobile number (11 digits from 13 to 19), or a number of groups joined by
  // hyphens as telephone numbers are (010-12345678, 400-800-1234).
  bool TryPhone() {
    if (DigitBefore()) return false;
    const std::size_t first = DigitsFrom(i_);
    if (first == 11 && At(i_) == U'1' && At(i_ + 1) >= U'3') {
      out_ += SayDigits(Slice(i_, 11), true);
      i_ += 11;
      return true;
    }
    if (first < 3 || first > 4 || At(i_ + first) != U'-') return false;
    std::size_t end = i_ + first, total = first;
    int groups = 1;
    while (At(end) == U'-' && DigitsFrom(end + 1) >= 3) {
      const std::size_t n = DigitsFrom(end + 1);
      end += 1 + n;
      total += n;
      ++groups;
    }
    if (groups < 2 || total < 10 || total > 12) return false;
    out_ += SayDigits(Slice(i_, end - i_), true);
    i_ = end;
    return true;
  }

  // Signs, digits with thousands commas, a fraction after a point, and what
  // comes around them: a currency before, % or 年 after, a range or a ratio.
  bool TryNumber() {
    std::size_t k = i_;
    std::u32string currency;
    switch (At(k)) {
      case U'¥': case U'￥': currency = U"元"; break;
      case U'$': currency = U"美元"; break;
      case U'€': currency = U"欧元"; break;
      case U'£': currency = U"英镑"; break;
      default: break;
    }
    if (!currency.empty()) ++k;
    bool negative = false;
    if ((At(k) == U'-' || At(k) == U'−') && IsDigit(At(k + 1)) && !DigitBefore()) {
      negative = true;
      ++k;
    }
    if (!IsDigit(At(k)) || (k == i_ && DigitBefore())) return false;

    std::u32string whole;
    const std::size_t lead = DigitsFrom(k);
    whole.append(Slice(k, lead));
    k += lead;
    // 1,234,567: groups of three after a comma (a comma before other digits
    // separates two numbers).
    if (lead <= 3) {
      while (At(k) == U',' && DigitsFrom(k + 1) == 3) {
        whole.append(Slice(k + 1, 3));
        k += 4;
      }
    }
    std::u32string fraction;
    if (At(k) == U'.' && IsDigit(At(k + 1))) {
      const std::size_t n = DigitsFrom(k + 1);
      fraction.append(Slice(k + 1, n));
      k += 1 + n;
    }

    std::u32string said;
    if (negative) said += U"负";
    if (At(k) == U'%' || At(k) == U'‰') {
      said += At(k) == U'%' ? U"百分之" : U"千分之";
      said += SayDecimal(whole, fraction);
      ++k;
    } else if (currency == U"元") {
      said += SayNumber(whole) + U"元";
      // ¥12.50 is 十二元五角, ¥3.05 三元零五分.
      const int jiao = fraction.size() >= 1 ? static_cast<int>(fraction[0] - U'0') : 0;
      const int fen = fraction.size() >= 2 ? static_cast<int>(fraction[1] - U'0') : 0;
      if (fraction.size() > 2) {
        said = (negative ? U"负" : U"") + SayDecimal(whole, fraction) + U"元";
      } else {
        if (jiao > 0) said += std::u32string(1, kDigitNames[jiao]) + U"角";
        if (fen > 0) said += (jiao == 0 ? U"零" : U"") + std::u32string(1, kDigitNames[fen]) + U"分";
      }
    } else if (!currency.empty()) {
      said += SayDecimal(whole, fraction) + currency;
    } else if (fraction.empty() && At(k) == U'年' && whole.size() == 4) {
      said += SayDigits(whole);  // a year: 二零二六年
    } else if (fraction.empty() && whole.size() > 12) {
      said += SayDigits(whole);  // an account or an identity number
    } else if (fraction.empty() && At(k) == U'/' && IsDigit(At(k + 1)) && whole.size() <= 3 &&
               DigitsFrom(k + 1) <= 3 && !IsDigit(At(k + 1 + DigitsFrom(k + 1)))) {
      // 1/2 is 二分之一
      const std::size_t n = DigitsFrom(k + 1);
      said += SayNumber(Slice(k + 1, n)) + U"分之" + SayNumber(whole);
      k += 1 + n;
    } else {
      said += SayDecimal(whole, fraction);
      // 1.2.3, a version: every further part after 点
      while (At(k) == U'.' && IsDigit(At(k + 1))) {
        const std::size_t n = DigitsFrom(k + 1);
        said += U"点" + SayDigits(Slice(k + 1, n));
        k += 1 + n;
      }
    }
    out_ += said;
    i_ = k;
    // 3-5天, 3~5: a range
    if ((At(i_) == U'-' || At(i_) == U'~' || At(i_) == U'～' || At(i_) == U'—') &&
        IsDigit(At(i_ + 1))) {
      out_ += U"到";
      ++i_;
    } else if (At(i_) == U':' && IsDigit(At(i_ + 1))) {
      out_ += U"比";  // a score or a ratio, 3:2 (times are read before)
      ++i_;
    }
    return true;
  }

  void Symbol() {
    const char32_t c = s_[i_];
    const bool betweenNumbers = DigitBefore() && IsDigit(At(i_ + 1));
    if (c == U'℃') {
      out_ += U"摄氏度";
    } else if (c == U'°' && (At(i_ + 1) == U'C' || At(i_ + 1) == U'F')) {
      out_ += At(i_ + 1) == U'C' ? U"摄氏度" : U"华氏度";
      ++i_;
    } else if (c == U'°') {
      out_ += U"度";
    } else if (c == U'%') {
      out_ += U"百分号";
    } else if (c == U'+' && betweenNumbers) {
      out_ += U"加";
    } else if ((c == U'×' || c == U'*') && betweenNumbers) {
      out_ += U"乘";
    } else if (c == U'÷' && betweenNumbers) {
      out_ += U"除以";
    } else if (c == U'=') {
      out_ += U"等于";
    } else if (c == U'&') {
      out_ += U"和";
    } else {
      out_.push_back(c);
    }
    ++i_;
  }

  std::u32string s_;
  std::size_t i_ = 0;
  std::u32string out_;
};

// ---- words espeak-ng reads with the wrong one of a character's readings ----

// Common words whose characters have more than one reading, with the one
// they take here, as pinyin (tone digits) that the Mandarin voice reads as
// it is. Each was heard read otherwise (银行 as yin xing, 长大 as chang da,
// 音乐 as yin le). A third tone before a third tone is written as the second
// tone it is said as (处理 chu2 li3).
constexpr struct {
  const char32_t* word;
  const char* pinyin;
} kWordReadings[] = {
    {U"银行", "yin2 hang2"},     {U"行长", "hang2 zhang3"},   {U"行业", "hang2 ye4"},
    {U"长大", "zhang3 da4"},     {U"成长", "cheng2 zhang3"},  {U"校长", "xiao4 zhang3"},
    {U"部长", "bu4 zhang3"},     {U"市长", "shi4 zhang3"},    {U"班长", "ban1 zhang3"},
    {U"队长", "dui4 zhang3"},    {U"家长", "jia1 zhang3"},    {U"院长", "yuan4 zhang3"},
    {U"长辈", "zhang3 bei4"},    {U"生长", "sheng1 zhang3"},  {U"增长", "zeng1 zhang3"},
    {U"省长", "sheng2 zhang3"},  {U"厂长", "chang2 zhang3"},  {U"处长", "chu4 zhang3"},
    {U"长得", "zhang3 de5"},     {U"音乐", "yin1 yue4"},      {U"乐器", "yue4 qi4"},
    {U"乐队", "yue4 dui4"},      {U"重庆", "chong2 qing4"},   {U"重新", "chong2 xin1"},
    {U"重复", "chong2 fu4"},     {U"会计", "kuai4 ji4"},      {U"处理", "chu2 li3"},
    {U"相处", "xiang1 chu3"},    {U"处于", "chu3 yu2"},       {U"处境", "chu3 jing4"},
    {U"难处", "nan2 chu5"},      {U"地方", "di4 fang5"},      {U"了解", "liao2 jie3"},
    {U"得到", "de2 dao4"},       {U"教书", "jiao1 shu1"},     {U"睡觉", "shui4 jiao4"},
    {U"午觉", "wu3 jiao4"},      {U"理发", "li3 fa4"},        {U"还钱", "huan2 qian2"},
    {U"归还", "gui1 huan2"},     {U"还原", "huan2 yuan2"},    {U"好奇", "hao4 qi2"},
    {U"喜好", "xi3 hao4"},       {U"作为", "zuo4 wei2"},      {U"成为", "cheng2 wei2"},
    {U"认为", "ren4 wei2"},      {U"以为", "yi3 wei2"},       {U"行为", "xing2 wei2"},
    {U"要求", "yao1 qiu2"},      {U"首都", "shou3 du1"},      {U"成都", "cheng2 du1"},
    {U"暖和", "nuan3 huo5"},     {U"调整", "tiao2 zheng3"},   {U"空调", "kong1 tiao2"},
    {U"传记", "zhuan4 ji4"},     {U"便宜", "pian2 yi5"},      {U"大夫", "dai4 fu5"},
    {U"角色", "jue2 se4"},       {U"主角", "zhu3 jue2"},      {U"放假", "fang4 jia4"},
    {U"请假", "qing3 jia4"},     {U"假期", "jia4 qi1"},       {U"答应", "da1 ying5"},
    {U"供应", "gong1 ying4"},    {U"种植", "zhong4 zhi2"},    {U"结实", "jie1 shi5"},
    {U"尽管", "jin2 guan3"},     {U"尽快", "jin3 kuai4"},     {U"尽量", "jin3 liang4"},
    {U"中奖", "zhong4 jiang3"},  {U"上当", "shang4 dang4"},   {U"干部", "gan4 bu4"},
    {U"几乎", "ji1 hu1"},        {U"着急", "zhao2 ji2"},      {U"睡着", "shui4 zhao2"},
    {U"的确", "di2 que4"},       {U"目的", "mu4 di4"},        {U"商量", "shang1 liang5"},
    {U"分量", "fen4 liang4"},    {U"间接", "jian4 jie1"},     {U"投降", "tou2 xiang2"},
    {U"子弹", "zi3 dan4"},       {U"弹琴", "tan2 qin2"},      {U"差别", "cha1 bie2"},
    {U"出差", "chu1 chai1"},     {U"似的", "shi4 de5"},       {U"薄弱", "bo2 ruo4"},
    {U"模样", "mu2 yang4"},      {U"埋怨", "man2 yuan4"},     {U"勉强", "mian2 qiang3"},
    {U"宁愿", "ning4 yuan4"},    {U"恶心", "e3 xin5"},        {U"一只", "yi4 zhi1"},
};

// 不 and 一 change their tone with the next syllable, as every speaker says
// them and espeak-ng does not: 不 is bu2 before a fourth tone (不是, 不要), 一 is
// yi2 before a fourth tone (一个, 一下) and yi4 before the others (一起, 一百),
// but keeps yi1 where it counts or ends a word (十一, 第一, 统一, 一月).
// Common characters read in the fourth tone, for the two rules:
constexpr std::u32string_view kFourthTone =
    U"是要会对用在过错见必够论断愿像到去怕算再变定认看做坐让大太住快顾但便幸利至上下信"
    U"爱适正动易顺累亮热受误负配育料计败测愧胜外谢个样共切致向度次遍段路旦阵位件句块片"
    U"道部步万亿架座项份辆趟律概贯面味气带刻辈事自后就这那为地放费慢卖忘进近重照战赞笑"
    U"问望睡换建造兴县岁病店漂夜克志器社记价";
constexpr std::u32string_view kDigitsAndUnits = U"零〇一二三四五六七八九十两百千";
// After these 一 ends a word (唯一, 统一, 第一, 之一, 万一, 同一, 单一).
constexpr std::u32string_view kBeforeWordEndingOne = U"第唯统万同单之逐";
// Before these 一 counts (一月, 一日, 一号, 一楼).
constexpr std::u32string_view kCountedAfterOne = U"月日号楼";

bool In(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// The pinyin that 不 or 一 at `i` is said as, or nullptr to leave it.
const char* ChangedTone(const std::u32string& text, std::size_t i) {
  const char32_t next = i + 1 < text.size() ? text[i + 1] : 0;
  if (next < 0x4E00 || next > 0x9FFF) return nullptr;  // ends a phrase
  if (text[i] == U'不') return In(kFourthTone, next) ? "bu2" : nullptr;
  if (text[i] != U'一') return nullptr;
  const char32_t before = i > 0 ? text[i - 1] : 0;
  if (In(kDigitsAndUnits, before) || In(kBeforeWordEndingOne, before)) return nullptr;
  if (In(kCountedAfterOne, next)) return nullptr;
  if (In(kDigitsAndUnits, next) && next != U'百' && next != U'千') return nullptr;
  return In(kFourthTone, next) ? "yi2" : "yi4";
}

// `text` with the words above written as their pinyin, and 不 and 一 in the
// tone they are said in.
std::u32string WithWordReadings(const std::u32string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char* pinyin = nullptr;
    std::size_t length = 0;
    if (text[i] >= 0x4E00) {
      for (const auto& w : kWordReadings) {
        const std::u32string_view word(w.word);
        if (text.compare(i, word.size(), word) == 0) {
          pinyin = w.pinyin;
          length = word.size();
          break;
        }
      }
      if (pinyin == nullptr && (pinyin = ChangedTone(text, i)) != nullptr) length = 1;
    }
    if (pinyin == nullptr) {
      out.push_back(text[i++]);
      continue;
    }
    out.push_back(U' ');
    for (const char* p = pinyin; *p != 0; ++p) out.push_back(static_cast<char32_t>(*p));
    out.push_back(U' ');
    i += length;
  }
  return out;
}

std::u32string Narrowed(std::u32string text) {
  for (char32_t& c : text) c = Narrow(c);
  return text;
}

}  // namespace

std::string ChineseNumber(std::string_view digits) {
  const std::u32string d = Decode(digits);
  for (const char32_t c : d)
    if (!IsDigit(c)) return std::string(digits);
  return Encode(SayNumber(d));
}

std::string ChineseReading(std::string_view utf8) {
  return Encode(Reader(Narrowed(Decode(utf8))).Run());
}

std::vector<SpeechRun> MandarinRuns(std::string_view utf8) {
  const std::u32string s = Narrowed(Decode(utf8));
  std::vector<SpeechRun> runs;
  const auto add = [&](bool latin, std::u32string_view part) {
    bool blank = true;
    for (const char32_t c : part)
      if (c != U' ' && c != U'\t' && c != U'\r' && c != U'\n') blank = false;
    if (blank) return;
    std::string text =
        latin ? Encode(part) : Encode(WithWordReadings(Reader(std::u32string(part)).Run()));
    if (!runs.empty() && runs.back().latin == latin) {
      runs.back().text += text;
    } else {
      runs.push_back({latin, std::move(text)});
    }
  };
  std::size_t chineseFrom = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (!IsLatinLetter(s[i])) {
      ++i;
      continue;
    }
    // A Latin run: from this letter through what joins Latin words, up to
    // the end of its last letter, with the sentence marks right after it.
    std::size_t end = i, k = i;
    while (k < s.size() && (IsLatinLetter(s[k]) || IsLatinJoiner(s[k]))) {
      if (IsLatinLetter(s[k])) end = k + 1;
      ++k;
    }
    while (end < s.size() && (s[end] == U'.' || s[end] == U'!' || s[end] == U'?' ||
                              s[end] == U',' || s[end] == U';' || s[end] == U':') &&
           !IsDigit(end + 1 < s.size() ? s[end + 1] : 0))
      ++end;
    add(false, std::u32string_view(s).substr(chineseFrom, i - chineseFrom));
    add(true, std::u32string_view(s).substr(i, end - i));
    chineseFrom = i = end;
  }
  add(false, std::u32string_view(s).substr(chineseFrom));
  return runs;
}

}  // namespace ombrix::msc
