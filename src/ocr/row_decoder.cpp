#include "ocr/row_decoder.h"

// libpng and libjpeg report errors by longjmp: the functions that call them
// keep every C++ object outside the jumps (built before setjmp, in the
// caller's frame, or in plain structs).
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ocr/picture_reader.h"

namespace ombrix {

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

unsigned Byte(std::string_view b, size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t Be32(std::string_view b, size_t at) {
  return Byte(b, at) << 24 | Byte(b, at + 1) << 16 | Byte(b, at + 2) << 8 | Byte(b, at + 3);
}

// Sums source rows into one row of the reduced picture and writes it out
// once `factor` rows (or the last) have been added. Rows come top down,
// each as `channels` bytes a pixel (grey, grey and alpha, RGB or RGBA),
// already over white when they had alpha.
class Reducer {
 public:
  Reducer(QImage& out, int sourceWidth, int factor)
      : out_(out),
        sourceWidth_(sourceWidth),
        factor_(factor),
        outChannels_(out.format() == QImage::Format_Grayscale8 ? 1 : 3),
        sums_(static_cast<size_t>(out.width()) * outChannels_, 0) {}

  // Adds source row `y` (rows may be skipped, never repeated or reordered):
  // a whole row of `channels` bytes a pixel (1 grey, 3 RGB).
  void Add(int y, const unsigned char* row, int channels) {
    const int outRow = y / factor_;
    if (outRow != row_) Flush();
    row_ = outRow;
    rows_ += 1;
    const int outWidth = out_.width();
    int x = 0;
    for (int ox = 0; ox < outWidth; ++ox) {
      const int end = std::min(sourceWidth_, x + factor_);
      std::uint32_t* sum = &sums_[static_cast<size_t>(ox) * outChannels_];
      if (outChannels_ == 1 || channels == 1) {
        std::uint32_t s = 0;
        for (; x < end; ++x) s += row[x];
        for (int c = 0; c < outChannels_; ++c) sum[c] += s;
      } else {
        std::uint32_t r = 0, g = 0, b = 0;
        for (; x < end; ++x) {
          const unsigned char* p = row + static_cast<size_t>(x) * 3;
          r += p[0];
          g += p[1];
          b += p[2];
        }
        sum[0] += r;
        sum[1] += g;
        sum[2] += b;
      }
    }
  }

  // Writes the row being summed; rows never reached stay as they are (white).
  void Flush() {
    if (row_ < 0 || rows_ == 0) return;
    uchar* line = out_.scanLine(row_);
    const int outWidth = out_.width();
    for (int ox = 0; ox < outWidth; ++ox) {
      const int columns = std::min(factor_, sourceWidth_ - ox * factor_);
      const std::uint32_t count = static_cast<std::uint32_t>(columns) * rows_;
      for (int c = 0; c < outChannels_; ++c) {
        std::uint32_t& sum = sums_[static_cast<size_t>(ox) * outChannels_ + c];
        line[ox * outChannels_ + c] = static_cast<uchar>((sum + count / 2) / count);
        sum = 0;
      }
    }
    rows_ = 0;
    row_ = -1;
  }

 private:
  QImage& out_;
  const int sourceWidth_;
  const int factor_;
  const int outChannels_;
  std::vector<std::uint32_t> sums_;
  int row_ = -1;
  std::uint32_t rows_ = 0;
};

QImage WhitePicture(int width, int height, bool grey, int factor) {
  const int w = (width + factor - 1) / factor;
  const int h = (height + factor - 1) / factor;
  QImage out(w, h, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  if (!out.isNull()) out.fill(Qt::white);
  return out;
}

// Grey and alpha, or RGBA, over white in place: the row keeps its channels
// but the alpha byte no longer counts.
void OverWhiteRow(unsigned char* row, int width, int channels) {
  const int colours = channels - 1;
  for (int x = 0; x < width; ++x) {
    unsigned char* p = row + static_cast<size_t>(x) * channels;
    const unsigned a = p[colours];
    for (int c = 0; c < colours; ++c)
      p[c] = static_cast<unsigned char>((p[c] * a + 255 * (255 - a) + 127) / 255);
  }
}

// Packs a row of `channels` bytes a pixel into 1 (grey) or 3 (RGB) bytes a
// pixel, in place, after the alpha has been applied.
int PackRow(unsigned char* row, int width, int channels) {
  if (channels == 1 || channels == 3) return channels;
  const int colours = channels - 1;
  for (int x = 0; x < width; ++x) {
    std::memmove(row + static_cast<size_t>(x) * colours, row + static_cast<size_t>(x) * channels,
                 static_cast<size_t>(colours));
  }
  return colours;
}

// ---- PNG ----------------------------------------------------------------

struct PngInput {
  std::string_view bytes;
  size_t at = 0;
};

void PngRead(png_structp png, png_bytep out, size_t count) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (count > in->bytes.size() - in->at) png_error(png, "file ends early");
  std::memcpy(out, in->bytes.data() + in->at, count);
  in->at += count;
}

void PngQuiet(png_structp, png_const_charp) {}

// Back to the setjmp of the call under way, without a word on stderr.
[[noreturn]] void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The frame count of an animated PNG, from acTL before the image data.
int PngFrames(std::string_view b) {
  size_t at = 8;
  while (at + 12 <= b.size()) {
    const std::uint32_t length = Be32(b, at);
    const std::string_view type = b.substr(at + 4, 4);
    if (type == "acTL") {
      if (length < 8 || at + 16 > b.size()) return 1;
      const std::uint32_t frames = Be32(b, at + 8);
      return frames >= 1 && frames <= 1'000'000 ? static_cast<int>(frames) : 1;
    }
    if (type == "IDAT" || type == "IEND") return 1;
    if (length > b.size() - at - 12) return 1;
    at += 12 + static_cast<size_t>(length);
  }
  return 1;
}

struct PngJob {
  std::string_view bytes;
  int factor = 1;
  // Set while reading.
  PngInput input;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_uint_32 width = 0, height = 0;
  int channels = 0;
  bool interlaced = false;
  bool grey = false;
  std::vector<unsigned char> row;    // one row as libpng gives it
  std::vector<unsigned char> whole;  // an interlaced picture read as it is
  QImage out;
  Reducer* reducer = nullptr;
  bool started = false;  // the header was read and `out` made
  bool allRows = false;  // every row was read (the end of the file may still be missing)
  bool tooLarge = false;
  int passRow = 0;  // rows read of the pass under way, for a cut-off picture
};

// Everything up to the first row: header, transformations, the picture to fill.
// Returns false when the picture cannot or should not be read.
bool PngStart(PngJob& job) {
  png_structp png = job.png;
  png_infop info = job.info;
  png_set_read_fn(png, &job.input, PngRead);
  // Our own limits are checked before any row is read; these keep libpng
  // from reading claims beyond them at all.
  png_set_user_limits(png, kMostPictureSide, kMostPictureSide);
  png_read_info(png, info);
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &job.width, &job.height, &depth, &colour, &interlace, nullptr, nullptr);
  if (static_cast<double>(job.width) * job.height > kMostPicturePixels) {
    job.tooLarge = true;
    return false;
  }
  png_set_strip_16(png);
  png_set_packing(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  job.interlaced = interlace != PNG_INTERLACE_NONE;
  // Read as it is, an interlaced picture's passes are put together by
  // libpng in a whole copy; reduced, each pass's rows come as they are.
  if (job.interlaced && job.factor == 1) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  job.channels = png_get_channels(png, info);
  if (job.channels < 1 || job.channels > 4 ||
      png_get_rowbytes(png, info) != static_cast<size_t>(job.width) * job.channels) {
    return false;
  }
  job.grey = job.channels <= 2;
  job.row.assign(png_get_rowbytes(png, info), 0);
  if (job.interlaced && job.factor == 1) {
    job.whole.assign(png_get_rowbytes(png, info) * job.height, 0xFF);
  }
  job.out =
      WhitePicture(static_cast<int>(job.width), static_cast<int>(job.height), job.grey, job.factor);
  if (job.out.isNull()) {
    job.tooLarge = true;
    return false;
  }
  job.started = true;
  return true;
}

void PngOutputRow(PngJob& job, int y, unsigned char* row) {
  const int width = static_cast<int>(job.width);
  if (job.channels == 2 || job.channels == 4) OverWhiteRow(row, width, job.channels);
  const int channels = PackRow(row, width, job.channels);
  if (job.factor == 1) {
    std::memcpy(job.out.scanLine(y), row, static_cast<size_t>(width) * channels);
  } else {
    job.reducer->Add(y, row, channels);
  }
}

// Reads the rows; a libpng error jumps back here, leaving what was read.
bool PngRows(PngJob& job) {
  if (setjmp(png_jmpbuf(job.png)) != 0) return false;
  const int height = static_cast<int>(job.height);
  if (!job.interlaced) {
    for (int y = 0; y < height; ++y) {
      png_read_row(job.png, job.row.data(), nullptr);
      PngOutputRow(job, y, job.row.data());
    }
  } else if (job.factor == 1) {
    const size_t rowBytes = job.row.size();
    for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass) {
      for (int y = 0; y < height; ++y) png_read_row(job.png, &job.whole[y * rowBytes], nullptr);
    }
  } else {
    // Reduced: the last pass holds every other row whole, which is plenty
    // for a picture made at least two times smaller; the earlier passes are
    // read past.
    for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass) {
      if (PNG_PASS_COLS(job.width, pass) == 0) continue;
      const int rows = static_cast<int>(PNG_PASS_ROWS(job.height, pass));
      for (job.passRow = 0; job.passRow < rows; ++job.passRow) {
        png_read_row(job.png, job.row.data(), nullptr);
        if (pass == PNG_INTERLACE_ADAM7_PASSES - 1) {
          PngOutputRow(job, static_cast<int>(PNG_ROW_FROM_PASS_ROW(job.passRow, pass)),
                       job.row.data());
        }
      }
    }
  }
  job.allRows = true;
  png_read_end(job.png, nullptr);
  return true;
}

bool PngOpen(PngJob& job) {
  if (setjmp(png_jmpbuf(job.png)) != 0) return false;
  return PngStart(job);
}

RowPicture DecodePng(std::string_view bytes, int factor) {
  RowPicture result;
  result.problem = kNotAPicture;
  PngJob job;
  job.bytes = bytes;
  job.factor = std::max(1, factor);
  job.input.bytes = bytes;
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  if (job.png == nullptr) return result;
  job.info = png_create_info_struct(job.png);
  if (job.info == nullptr) {
    png_destroy_read_struct(&job.png, nullptr, nullptr);
    return result;
  }
  if (!PngOpen(job)) {
    png_destroy_read_struct(&job.png, &job.info, nullptr);
    if (job.tooLarge) result.problem = kPictureTooLarge;
    return result;
  }
  Reducer reducer(job.out, static_cast<int>(job.width), job.factor);
  job.reducer = &reducer;
  PngRows(job);
  png_destroy_read_struct(&job.png, &job.info, nullptr);
  if (job.interlaced && job.factor == 1) {
    const size_t rowBytes = job.row.size();
    for (int y = 0; y < static_cast<int>(job.height); ++y)
      PngOutputRow(job, y, &job.whole[y * rowBytes]);
    job.whole = {};
  }
  reducer.Flush();
  result.image = std::move(job.out);
  result.damaged = !job.allRows;
  result.frames = PngFrames(bytes);
  result.problem.clear();
  return result;
}

// ---- JPEG ---------------------------------------------------------------

struct JpegSource {
  jpeg_source_mgr manager;
  std::string_view bytes;
  j_decompress_ptr info = nullptr;
};

constexpr JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};

void JpegInit(j_decompress_ptr) {}

boolean JpegFill(j_decompress_ptr info) {
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  // The whole file was handed over at the start: asked for more, it has
  // ended early. An end marker lets the library finish what it has.
  WARNMS(info, JWRN_JPEG_EOF);
  source->manager.next_input_byte = kFakeEnd;
  source->manager.bytes_in_buffer = sizeof kFakeEnd;
  return TRUE;
}

void JpegSkip(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  if (count <= 0) return;
  // Past the end: the file has ended early.
  if (static_cast<size_t>(count) > source->manager.bytes_in_buffer) {
    JpegFill(info);
    return;
  }
  source->manager.next_input_byte += count;
  source->manager.bytes_in_buffer -= static_cast<size_t>(count);
}

void JpegTerm(j_decompress_ptr) {}

struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
  bool damaged = false;  // a warning that data is missing or broken
  int error = 0;         // the message code of the error that ended decoding
  // The picture's data ended before the picture did (the file ends, or its
  // end marker comes early), while this row of blocks (iMCU row) was being
  // decoded: rows from there on are made up.
  bool ended = false;
  JDIMENSION endedInRow = 0;
};

void JpegErrorExit(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  errors->error = errors->manager.msg_code;
  longjmp(errors->jump, 1);
}

void JpegMessage(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  if (level >= 0) return;  // trace messages
  const int code = errors->manager.msg_code;
  // Extraneous bytes before a marker are common in cameras' files and lose
  // nothing; these lose picture.
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC ||
      code == JWRN_NOT_SEQUENTIAL || code == JWRN_BOGUS_PROGRESSION) {
    errors->damaged = true;
  }
  // The end of the file, or a marker met inside the data that is the end
  // marker (another, a restart marker, is followed by more data).
  if (!errors->ended && info->is_decompressor) {
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (code == JWRN_JPEG_EOF ||
        (code == JWRN_HIT_MARKER && decompress->unread_marker == JPEG_EOI)) {
      errors->ended = true;
      // The rows being decoded, which may be ahead of the rows being output.
      errors->endedInRow = decompress->input_iMCU_row;
    }
  }
}

struct JpegJob {
  std::string_view bytes;
  int factor = 1;
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  JpegSource source{};
  bool headerOnly = false;
  bool cmyk = false;
  bool inverted = false;  // Adobe's CMYK, stored inverted
  int channels = 0;
  int dctScale = 1;  // the library's own reduction
  int rest = 1;      // the remaining one, done by the Reducer
  JDIMENSION width = 0, height = 0;
  bool progressive = false;
  bool singleScan = false;  // all of it in one scan, decoded row by row as it is read
  std::vector<unsigned char> row;
  QImage out;
  Reducer* reducer = nullptr;
  int rowsRead = 0;
};

void JpegSetUp(JpegJob& job) {
  jpeg_decompress_struct& info = job.info;
  info.err = jpeg_std_error(&job.errors.manager);
  job.errors.manager.error_exit = JpegErrorExit;
  job.errors.manager.emit_message = JpegMessage;
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = kMostJpegLibraryBytes;
  job.source.manager.init_source = JpegInit;
  job.source.manager.fill_input_buffer = JpegFill;
  job.source.manager.skip_input_data = JpegSkip;
  job.source.manager.resync_to_restart = jpeg_resync_to_restart;
  job.source.manager.term_source = JpegTerm;
  job.source.manager.next_input_byte = reinterpret_cast<const JOCTET*>(job.bytes.data());
  job.source.manager.bytes_in_buffer = job.bytes.size();
  job.source.bytes = job.bytes;
  info.src = &job.source.manager;
}

// The largest reduction the library can do itself (1/2, 1/4, 1/8) that
// divides `factor`, so that both together reduce by exactly `factor`.
int DctScaleFor(int factor) {
  for (const int d : {8, 4, 2}) {
    if (factor % d == 0) return d;
  }
  return 1;
}

bool JpegHeader(JpegJob& job) {
  if (setjmp(job.errors.jump) != 0) return false;
  JpegSetUp(job);
  if (jpeg_read_header(&job.info, TRUE) != JPEG_HEADER_OK) return false;
  job.width = job.info.image_width;
  job.height = job.info.image_height;
  job.progressive = job.info.progressive_mode != 0;
  return true;
}

bool JpegStart(JpegJob& job) {
  if (setjmp(job.errors.jump) != 0) return false;
  jpeg_decompress_struct& info = job.info;
  job.cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  job.inverted = job.cmyk && info.saw_Adobe_marker;
  info.out_color_space =
      job.cmyk ? JCS_CMYK : (info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB);
  job.singleScan = !jpeg_has_multiple_scans(&info);
  job.dctScale = DctScaleFor(job.factor);
  job.rest = job.factor / job.dctScale;
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(job.dctScale);
  jpeg_start_decompress(&info);
  job.channels = info.output_components;
  if (job.channels != 1 && job.channels != 3 && job.channels != 4) return false;
  job.row.assign(static_cast<size_t>(info.output_width) * job.channels, 0);
  job.out = WhitePicture(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                         info.out_color_space == JCS_GRAYSCALE, job.rest);
  return !job.out.isNull();
}

void JpegOutputRow(JpegJob& job, int y) {
  unsigned char* row = job.row.data();
  const int width = static_cast<int>(job.info.output_width);
  int channels = job.channels;
  if (job.cmyk) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = row + static_cast<size_t>(x) * 4;
      const unsigned k = job.inverted ? p[3] : 255u - p[3];
      unsigned char* q = row + static_cast<size_t>(x) * 3;
      for (int c = 0; c < 3; ++c) {
        const unsigned v = job.inverted ? p[c] : 255u - p[c];
        q[c] = static_cast<unsigned char>((v * k + 127) / 255);
      }
    }
    channels = 3;
  }
  if (job.rest == 1) {
    std::memcpy(job.out.scanLine(y), row, static_cast<size_t>(width) * channels);
  } else {
    job.reducer->Add(y, row, channels);
  }
}

bool JpegRows(JpegJob& job) {
  if (setjmp(job.errors.jump) != 0) return false;
  jpeg_decompress_struct& info = job.info;
  const JDIMENSION blockRows =
      static_cast<JDIMENSION>(info.max_v_samp_factor * info.min_DCT_scaled_size);
  while (info.output_scanline < info.output_height) {
    // Past the end of a one-scan picture's data every row is made up
    // (and whitened below): a small file claiming a large picture is not
    // decoded to its last row.
    if (job.errors.ended && job.singleScan &&
        info.output_scanline >= job.errors.endedInRow * blockRows)
      return false;
    JSAMPROW row = job.row.data();
    const int y = static_cast<int>(info.output_scanline);
    if (jpeg_read_scanlines(&info, &row, 1) != 1) return false;
    JpegOutputRow(job, y);
    job.rowsRead = y + 1;
  }
  jpeg_finish_decompress(&info);
  return true;
}

RowPicture DecodeJpeg(std::string_view bytes, int factor) {
  RowPicture result;
  result.problem = kNotAPicture;
  JpegJob job;
  job.bytes = bytes;
  job.factor = std::max(1, factor);
  job.source.info = &job.info;
  const bool header = JpegHeader(job);
  if (!header || static_cast<double>(job.width) * job.height > kMostPicturePixels ||
      static_cast<int>(job.width) > kMostPictureSide ||
      static_cast<int>(job.height) > kMostPictureSide) {
    if (header) result.problem = kPictureTooLarge;
    jpeg_destroy_decompress(&job.info);
    return result;
  }
  if (!JpegStart(job)) {
    if (job.errors.error == JERR_NO_BACKING_STORE || (job.out.isNull() && job.channels != 0))
      result.problem = kPictureTooLarge;
    jpeg_destroy_decompress(&job.info);
    return result;
  }
  Reducer reducer(job.out, static_cast<int>(job.info.output_width), job.rest);
  job.reducer = &reducer;
  const bool whole = JpegRows(job);
  reducer.Flush();
  const bool singleScan = job.singleScan;
  const int imcuRows = job.info.max_v_samp_factor * job.info.min_DCT_scaled_size;
  jpeg_destroy_decompress(&job.info);
  result.damaged = !whole || job.errors.damaged || job.errors.ended;
  // In a picture of one scan, rows decoded after its data ran out are made up
  // (grey, with the blocks decoded before the end at the left of their
  // row): they are whitened from the row of blocks being decoded when the
  // end came, so that the edge between the two is not read as a line of
  // rubbish.
  if (job.errors.ended && singleScan && imcuRows > 0) {
    const int from = static_cast<int>(job.errors.endedInRow) * imcuRows / job.rest;
    for (int y = from; y < job.out.height(); ++y) {
      std::memset(job.out.scanLine(y), 0xFF, static_cast<size_t>(job.out.bytesPerLine()));
    }
  }
  result.image = std::move(job.out);
  result.problem.clear();
  return result;
}

}  // namespace

RowHeader ReadRowHeader(std::string_view bytes) {
  RowHeader header;
  if (bytes.substr(0, 8) == kPngSignature) {
    header.format = RowFormat::kPng;
    // IHDR comes first: length, type, width, height.
    if (bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR") {
      const std::uint32_t width = Be32(bytes, 16);
      const std::uint32_t height = Be32(bytes, 20);
      if (width > 0 && height > 0 && width <= 0x7FFFFFFF && height <= 0x7FFFFFFF) {
        header.size = QSize(static_cast<int>(width), static_cast<int>(height));
      }
    }
    return header;
  }
  if (bytes.size() >= 3 && Byte(bytes, 0) == 0xFF && Byte(bytes, 1) == 0xD8 &&
      Byte(bytes, 2) == 0xFF) {
    header.format = RowFormat::kJpeg;
    JpegJob job;
    job.bytes = bytes;
    job.source.info = &job.info;
    if (JpegHeader(job) && job.width > 0 && job.height > 0) {
      header.size = QSize(static_cast<int>(job.width), static_cast<int>(job.height));
      header.progressive = job.progressive;
    }
    jpeg_destroy_decompress(&job.info);
  }
  return header;
}

RowPicture DecodeRows(std::string_view bytes, int factor) {
  switch (ReadRowHeader(bytes).format) {
    case RowFormat::kPng:
      return DecodePng(bytes, factor);
    case RowFormat::kJpeg:
      return DecodeJpeg(bytes, factor);
    case RowFormat::kNone:
      break;
  }
  RowPicture none;
  none.problem = kNotAPicture;
  return none;
}

}  // namespace ombrix
