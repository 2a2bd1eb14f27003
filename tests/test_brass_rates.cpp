// The horn sounds the same at every output rate: a phrase rendered at 44.1, 48 and
// 96 kHz has the same level and, below 15 kHz, the same spectrum, open and muted.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "engine/RandTab.h"
#include "engine/Reverb.h"
#include "engine_phrase.h"
#include "synthetic_horn.h"

namespace {

// In-place radix-2 transform; the size is a power of two.
void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    const double kPi = 3.14159265358979323846;
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * kPi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Octave bands below 15 kHz, highest first: [15000 / 2^(k+1), 15000 / 2^k).
constexpr int kBands = 8;

struct Measure
{
    double level_db;                 // RMS of the phrase
    double band_db[kBands];          // energy per band, in dB of the same scale at every rate
    double band_share[kBands];       // share of the energy below 15 kHz
};

Measure measure(const std::vector<float>& x, size_t a, size_t b, double fs)
{
    Measure m{};
    m.level_db = 20.0 * std::log10(rms(x, a, b));
    size_t n = 1;
    while (n < b - a)
        n <<= 1;
    std::vector<std::complex<double>> c(n);
    for (size_t i = a; i < b; ++i)
        c[i - a] = x[i];
    fft(c);
    double e[kBands] = {}, total = 0.0;
    for (size_t i = 1; i < n / 2; ++i) {
        const double f = static_cast<double>(i) * fs / static_cast<double>(n);
        if (f >= 15000.0)
            break;
        const int k = static_cast<int>(std::floor(std::log2(15000.0 / f)));
        if (k < kBands) {
            // Parseval: the energy of the band in squared sample values per second.
            const double p = std::norm(c[i]) / static_cast<double>(n) / fs;
            e[k] += p;
            total += p;
        }
    }
    for (int k = 0; k < kBands; ++k) {
        m.band_db[k] = 10.0 * std::log10(e[k] + 1e-30);
        m.band_share[k] = total > 0.0 ? e[k] / total : 0.0;
    }
    return m;
}

// The phrase played by the horn program in the playing mode of bank_msb, at rate fs:
// detached notes at several velocities, a slurred line and a fast alternation.
Measure horn_phrase(int bank_msb, double fs)
{
    _rand_tab_ix = 0;  // the same draws at every rate
    CReverb::set_room_defaults();
    CReverb::update_virtual_dests();
    PhraseEngine eng(fs);
    eng.choose_program(bank_msb, 62);
    const std::vector<PhraseEngine::Note> notes = {
        {53, 0.0, 0.7, 100}, {62, 0.9, 1.6, 60},  {58, 1.8, 2.45, 120}, {65, 2.4, 3.05, 90},
        {70, 3.0, 3.6, 100}, {60, 3.8, 3.95, 100}, {62, 3.95, 4.1, 100}, {60, 4.1, 4.6, 100},
    };
    const size_t start = eng.play(notes, 0.6);
    EXPECT_TRUE(eng.all_finite());
    return measure(eng.out, start, eng.out.size(), fs);
}

}  // namespace

TEST(BrassEngine, HornPhraseSoundsTheSameAtEveryRate)
{
    RegisteredHorn horn;
    // Bank 0 plays the open horn; banks 2 and 4 its first mute and the stopped horn.
    for (int bank : {0, 2, 4}) {
        const Measure ref = horn_phrase(bank, 44100.0);
        for (double fs : {48000.0, 96000.0}) {
            const Measure m = horn_phrase(bank, fs);
            EXPECT_NEAR(m.level_db, ref.level_db, 0.5) << "bank " << bank << " at " << fs;
            // Bands within 1.1 dB: every note starts at its own sample at every rate
            // (no longer up to 3 samples late), which leaves the muted horn's band
            // below 937.5 Hz 1.03 dB apart at 96 kHz.
            for (int k = 0; k < kBands; ++k)
                if (ref.band_share[k] > 1e-4)  // bands that hold some of the sound
                    EXPECT_NEAR(m.band_db[k], ref.band_db[k], 1.1)
                        << "bank " << bank << " at " << fs << ", band below " << 15000.0 / std::pow(2.0, k) << " Hz";
        }
    }
}
