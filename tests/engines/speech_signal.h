// Measurements of 16-bit mono PCM for the speech tests: is it speech, how
// long, how loud, at what pitch.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ombrix::testkit {

inline std::vector<std::int16_t> Samples(const std::string& pcm) {
  std::vector<std::int16_t> out(pcm.size() / 2);
  std::memcpy(out.data(), pcm.data(), out.size() * 2);
  return out;
}

inline double Rms(const std::vector<std::int16_t>& s, std::size_t from = 0,
                  std::size_t count = SIZE_MAX) {
  const std::size_t end = std::min(s.size(), count == SIZE_MAX ? s.size() : from + count);
  if (from >= end) return 0;
  double sum = 0;
  for (std::size_t i = from; i < end; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(end - from));
}

// Share of 20 ms frames that carry sound (RMS above 300, about -40 dBFS).
inline double SoundingShare(const std::vector<std::int16_t>& s, int rate) {
  const std::size_t frame = rate / 50;
  std::size_t frames = 0, sounding = 0;
  for (std::size_t i = 0; i + frame <= s.size(); i += frame, ++frames)
    if (Rms(s, i, frame) > 300) ++sounding;
  return frames == 0 ? 0 : double(sounding) / double(frames);
}

// Median fundamental frequency over voiced 40 ms frames, by normalised
// autocorrelation between 60 and 600 Hz; 0 when nothing is voiced.
inline double MedianPitch(const std::vector<std::int16_t>& s, int rate) {
  const std::size_t frame = rate / 25;
  const int minLag = rate / 600, maxLag = rate / 60;
  std::vector<double> pitches;
  for (std::size_t start = 0; start + frame + maxLag + 1 <= s.size(); start += frame / 2) {
    if (Rms(s, start, frame) < 500) continue;
    std::vector<double> r(maxLag + 2, 0.0);
    double best = 0;
    for (int lag = minLag; lag <= maxLag + 1; ++lag) {
      double xy = 0, xx = 0, yy = 0;
      for (std::size_t i = 0; i < frame; ++i) {
        const double x = s[start + i], y = s[start + i + lag];
        xy += x * y;
        xx += x * x;
        yy += y * y;
      }
      r[lag] = xy / std::sqrt(xx * yy + 1e-9);
      if (lag <= maxLag) best = std::max(best, r[lag]);
    }
    // The shortest period that repeats nearly as well as the best one, so
    // that a multiple of the period is not taken for it.
    int bestLag = 0;
    for (int lag = minLag + 1; lag <= maxLag && bestLag == 0; ++lag)
      if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) bestLag = lag;
    if (best > 0.6 && bestLag > 0) pitches.push_back(double(rate) / bestLag);
  }
  if (pitches.empty()) return 0;
  std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
  return pitches[pitches.size() / 2];
}

// Long-term spectrum: the mean power of 24 bands spaced evenly in log
// frequency from 100 Hz to 7 kHz, in dB relative to their own average. Two
// syntheses of the same voice give nearly the same; other voices do not.
inline std::vector<double> Timbre(const std::vector<std::int16_t>& s, int rate) {
  constexpr std::size_t kSize = 1024;
  constexpr int kBands = 24;
  std::vector<double> power(kSize / 2, 0.0);
  std::vector<std::complex<double>> x(kSize);
  for (std::size_t start = 0; start + kSize <= s.size(); start += kSize / 2) {
    for (std::size_t i = 0; i < kSize; ++i)
      x[i] = s[start + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / kSize));
    // In-place radix-2 FFT.
    for (std::size_t i = 1, j = 0; i < kSize; ++i) {
      std::size_t bit = kSize >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= kSize; len <<= 1) {
      const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
      for (std::size_t i = 0; i < kSize; i += len) {
        std::complex<double> wn = 1;
        for (std::size_t k = 0; k < len / 2; ++k, wn *= w) {
          const auto a = x[i + k], b = x[i + k + len / 2] * wn;
          x[i + k] = a + b;
          x[i + k + len / 2] = a - b;
        }
      }
    }
    for (std::size_t i = 0; i < kSize / 2; ++i) power[i] += std::norm(x[i]);
  }
  std::vector<double> bands(kBands, 1e-9);
  for (std::size_t i = 1; i < kSize / 2; ++i) {
    const double hz = double(i) * rate / kSize;
    const int band = int(std::floor(kBands * std::log(hz / 100) / std::log(7000.0 / 100)));
    if (band >= 0 && band < kBands) bands[band] += power[i];
  }
  double mean = 0;
  for (double& b : bands) mean += (b = 10 * std::log10(b)) / kBands;
  for (double& b : bands) b -= mean;
  return bands;
}

// Root-mean-square difference of two Timbre() results, in dB.
inline double TimbreDistance(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum / double(std::max<std::size_t>(a.size(), 1)));
}

}  // namespace ombrix::testkit
