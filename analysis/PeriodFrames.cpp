/*
 * Turns a mono recording and its period marks into one spectrum per pair of neighbouring periods.
 * Each period is resampled on its own to the same length, the peak and the level are read from
 * that raw pair, the part the two periods do not share is scaled if asked, and the windowed pair
 * goes through one FFTW transform. The buffers, plan and window are made once and used again by
 * each frame of the call.
 */
#include "analysis/PeriodFrames.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

#include "analysis/BandlimitedReader.h"
#include "analysis/FftwPlanLock.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
}

std::vector<CAnalysedFrame> analyse_frames(const float* x, size_t n, double rate, const std::vector<double>& marks,
                                           int bins, float aperiodic_gain)
{
    std::vector<CAnalysedFrame> out;
    if (marks.size() < 3)
        return out;
    // At least one bin is kept because f.bins[0] is written below; the upper limit stays inside
    // the 513 bins FFTW gives.
    bins = std::clamp(bins, 1, kFrameMaxBins);
    float* buf = nullptr;
    fftwf_complex* spec = nullptr;
    fftwf_plan plan;
    {
        // FFTW's planner is not thread-safe while execution is, so the lock is let go before the
        // frames are computed.
        std::lock_guard<std::mutex> hold(fftw_plan_lock());
        buf = fftwf_alloc_real(kFrameSize);
        spec = fftwf_alloc_complex(kFrameSize / 2 + 1);
        plan = fftwf_plan_dft_r2c_1d(kFrameSize, buf, spec, FFTW_ESTIMATE);
    }
    std::vector<float> window(kFrameSize);
    for (int i = 0; i < kFrameSize; ++i)
        window[static_cast<size_t>(i)] = static_cast<float>(std::pow(std::sin(kPi * i / kFrameSize), 1.5));
    CBandlimitedReader reader(x, n);
    std::vector<float> raw(kFrameSize);
    out.reserve(marks.size() - 2);
    for (size_t k = 0; k + 2 < marks.size(); ++k) {
        CAnalysedFrame f;
        f.start = marks[k];
        // Each period brought to 512 samples on its own.
        double energy = 0.0, best = -1e30;
        for (int half = 0; half < 2; ++half) {
            const double a = marks[k + static_cast<size_t>(half)], b = marks[k + static_cast<size_t>(half) + 1];
            // Source samples per output sample: a period of 128 samples gives 0.25, one of 1024
            // gives 2.
            const double step = (b - a) / kFramePeriod;
            for (int i = 0; i < kFramePeriod; ++i) {
                const float v = reader.at(a + step * i, step);
                const int j = half * kFramePeriod + i;
                raw[static_cast<size_t>(j)] = v;
                // Summed before the gain and the window, so the rms is that of the recording
                // itself.
                energy += static_cast<double>(v) * v;
                if (half == 0 && v > best) {
                    best = v;
                    f.peak = static_cast<int16_t>(i);
                }
            }
        }
        // With a gain of 0.5, samples 0.6 and 0.2 share 0.4 and differ by 0.1, which gives 0.5 and
        // 0.3. A gain of 0 makes both periods their mean.
        if (aperiodic_gain != 1.0f) {
            for (size_t i = 0; i < static_cast<size_t>(kFramePeriod); ++i) {
                const float shared = 0.5f * (raw[i] + raw[i + kFramePeriod]);
                const float differs = 0.5f * (raw[i] - raw[i + kFramePeriod]) * aperiodic_gain;
                raw[i] = shared + differs;
                raw[i + kFramePeriod] = shared - differs;
            }
        }
        for (int i = 0; i < kFrameSize; ++i)
            buf[i] = raw[static_cast<size_t>(i)] * window[static_cast<size_t>(i)];
        fftwf_execute(plan);
        f.bins.resize(static_cast<size_t>(bins));
        for (int b = 0; b < bins; ++b)
            f.bins[static_cast<size_t>(b)] = std::complex<float>(spec[b][0], spec[b][1]);
        f.bins[0] = std::complex<float>(f.bins[0].real(), 0.0f);
        f.rms = static_cast<float>(std::sqrt(energy / kFrameSize));
        // The mean of the two periods. The marks must rise, or the logarithm below has no finite
        // value.
        const double period = 0.5 * (marks[k + 2] - marks[k]);
        f.pitch = static_cast<float>(69.0 + 12.0 * std::log2(rate / period / 440.0));
        out.push_back(std::move(f));
    }
    std::lock_guard<std::mutex> hold(fftw_plan_lock());
    fftwf_destroy_plan(plan);
    fftwf_free(buf);
    fftwf_free(spec);
    return out;
}
