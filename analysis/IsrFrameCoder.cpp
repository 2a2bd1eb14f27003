/*
 * Codes frame spectra into the rectangular vector-quantised form: the first E bins of a frame as
 * 16-bit values, the bins above them as codewords of dim complex bins, each with an index and a
 * gain. One routine gives every distinct spectrum codewords of its own, the other trains one set
 * on all the frames and picks the nearest in direction. Both measure the largest values before
 * writing a frame, because the codebook's gain and gain_step set the units in which frames are
 * stored. Both fill the instrument's frames and append the single codebook those frames refer to.
 */
#include "analysis/IsrFrameCoder.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "analysis/CodebookTrainer.h"
#include "instruments/InstrBase.h"

namespace {

// Codeword values are multiples of 2^-15 with the largest at 32767 / 32768, so that
// the rectangular scale of the file is exact and a file reads back and writes again
// unchanged.
constexpr float kWordMax = 32767.0f / 32768.0f;

// Saturates before narrowing, since converting a double outside the int16_t range is undefined:
// 40000.2 becomes 32767.
int16_t round_code(double v)
{
    double r = std::nearbyint(v);
    if (r > 32767.0)
        r = 32767.0;
    if (r < -32768.0)
        r = -32768.0;
    return static_cast<int16_t>(r);
}

// The 16-bit gain that a gain code stands for, for every code, to find the nearest
// code of a gain quickly.
struct CGainCodes
{
    // The table holds for one range_db only, and the binary search in nearest() needs it to ascend
    // with q.
    explicit CGainCodes(float range_db) : range(range_db)
    {
        for (int q = 0; q < 256; ++q)
            gains[q] = CSpecFrm::gain_from_code(q, range_db);
    }
    // The stored gain nearest to g (as CSpecFrm::code_from_gain chooses it).
    uint16_t nearest(double g) const
    {
        const uint16_t g16 = static_cast<uint16_t>(std::fmin(65535.0, std::fmax(0.0, std::nearbyint(g))));
        // The first stored gain not below g16, so the nearest is this one or the one before. With
        // neighbours 100 and 110, a g16 of 104 stops at 110 and steps back to 100, being 4 away
        // rather than 6.
        const uint16_t* it = std::lower_bound(gains, gains + 256, g16);
        int q = static_cast<int>(it - gains);
        // A gain above the whole table ends the search past its last entry.
        if (q >= 256)
            q = 255;
        // The nearer of the two neighbours; on a tie the lower code, as a search from
        // code 0 up finds it.
        if (q > 0 && std::abs(static_cast<int>(gains[q - 1]) - g16) <= std::abs(static_cast<int>(gains[q]) - g16))
            --q;
        return gains[q];
    }
    float range;
    uint16_t gains[256];
};

// dim counts complex bins, so a column holds 2 * dim floats, real and imaginary parts in turn. The
// gains and gain_step are left for the caller to set once it knows its maxima.
CCodebookRect* new_codebook(int E, int dim, int words, int index_bits, float range_db)
{
    auto* cb = new CCodebookRect();
    cb->index_bits = index_bits;
    cb->E = static_cast<int16_t>(E);
    cb->dim = static_cast<int16_t>(dim);
    cb->range_db = range_db;
    cb->words.alloc_columns(2 * dim, words);
    cb->scale = kWordMax;
    return cb;
}

}  // namespace

// A negative words_of[j] gives frame j codewords of its own; otherwise it names an earlier frame
// whose codewords j shares. Each sharing frame writes those codewords again from its own spectrum,
// so the spectra must agree up to a positive factor per codeword. Every spectrum must have at
// least E + dim * words_per_frame bins.
void code_frames_exact(CInstrBase& instr, const std::vector<const CExactSpectrum*>& spectra,
                       const std::vector<int>& words_of, const CExactCoding& c)
{
    const int bins = c.E + c.dim * c.words_per_frame;
    std::vector<int> word_base(spectra.size());
    int words = 0;
    for (size_t j = 0; j < spectra.size(); ++j) {
        if (words_of[j] >= 0) {
            // Reads a base set earlier in this loop, hence the need for an earlier frame. With 3
            // words per frame and words_of {-1, -1, 0} the bases are 0, 3, 0 and the codebook has
            // 6 words.
            word_base[j] = word_base[static_cast<size_t>(words_of[j])];
            continue;
        }
        word_base[j] = words;
        words += c.words_per_frame;
    }
    double explicit_max = 0.0, word_peak_max = 0.0;
    for (const CExactSpectrum* sp : spectra) {
        const CExactSpectrum& s = *sp;
        // The imaginary part of bin 0 is left out because only its real part is stored.
        for (int k = 0; k < c.E; ++k)
            explicit_max = std::fmax(explicit_max, std::fmax(std::fabs(s.re[k]), k ? std::fabs(s.im[k]) : 0.0));
        for (int k = c.E; k < bins; ++k)
            word_peak_max = std::fmax(word_peak_max, std::fmax(std::fabs(s.re[k]), std::fabs(s.im[k])));
    }
    // The fewest bits that can number all the words, but no fewer than the minimum: 300 words with
    // a minimum of 8 take 9 bits.
    int index_bits = c.min_index_bits;
    while ((size_t(1) << index_bits) < static_cast<size_t>(words))
        ++index_bits;
    CCodebookRect* cb = new_codebook(c.E, c.dim, words, index_bits, c.range_db);
    cb->gain = static_cast<float>(explicit_max);
    cb->gain2 = cb->gain;
    cb->gain3 = cb->gain;
    // Chosen so that the loudest codeword's gain comes to 65535, the top of the 16-bit range.
    cb->gain_step = static_cast<float>(word_peak_max / kWordMax / 65535.0);

    instr.frames.resize(spectra.size());
    for (size_t j = 0; j < spectra.size(); ++j) {
        const CExactSpectrum& s = *spectra[j];
        CSpecFrm& frm = instr.frames[j];
        frm.kind_byte = CSpecFrm::kRectVQ;
        frm.G = static_cast<uint8_t>(c.words_per_frame);
        frm.peak_samp = static_cast<int16_t>(s.peak);
        frm.values.push_back(round_code(s.re[0] * 32767.0 / explicit_max));
        for (int k = 1; k < c.E; ++k) {
            frm.values.push_back(round_code(s.re[k] * 32767.0 / explicit_max));
            frm.values.push_back(round_code(s.im[k] * 32767.0 / explicit_max));
        }
        for (int g = 0; g < c.words_per_frame; ++g) {
            const int word = word_base[j] + g;
            float* w = cb->words.data() + static_cast<size_t>(word) * 2 * static_cast<size_t>(c.dim);
            double peak = 0.0;
            for (int b = 0; b < c.dim; ++b) {
                const int k = c.E + g * c.dim + b;
                peak = std::fmax(peak, std::fmax(std::fabs(s.re[k]), std::fabs(s.im[k])));
            }
            // A silent stretch has no shape to normalise, and the peak test keeps it from dividing
            // by zero.
            for (int b = 0; b < c.dim && peak > 0.0; ++b) {
                const int k = c.E + g * c.dim + b;
                w[2 * b] = static_cast<float>(std::nearbyint(s.re[k] / peak * 32767.0) / 32768.0);
                w[2 * b + 1] = static_cast<float>(std::nearbyint(s.im[k] / peak * 32767.0) / 32768.0);
            }
            const double g16 = peak / kWordMax / cb->gain_step;
            const uint16_t stored = static_cast<uint16_t>(std::fmin(65535.0, std::nearbyint(g16)));
            frm.indices.push_back(static_cast<uint16_t>(word));
            // Going to a gain code and back leaves one of the 256 gains that a code can stand for.
            frm.gains.push_back(CSpecFrm::gain_from_code(CSpecFrm::code_from_gain(stored, c.range_db), c.range_db));
        }
    }
    instr.codebooks.emplace_back(cb);
}

// Cuts the frames into vectors, trains on them, rounds the codewords to the file's grid, and only
// then chooses codewords and gains, so that the gains allow for the rounding. Existing frames of
// the instrument are replaced. Indices are stored in 16 bits, so index_bits must not exceed 16.
void code_frames_trained(CInstrBase& instr, const std::vector<CRecordedSpectrum>& frames, const CTrainedCoding& c,
                         CCodingReport* report, const std::function<void(const std::string&)>& step)
{
    const int E = c.E, dim = c.dim, d = 2 * dim;
    // The codeword part of every frame, dim bins at a time (zero beyond its bins).
    std::vector<int> words_of_frame(frames.size());
    size_t vectors = 0;
    double explicit_max = 0.0;
    for (size_t j = 0; j < frames.size(); ++j) {
        const auto& b = frames[j].bins;
        const int n = static_cast<int>(b.size());
        for (int k = 0; k < std::min(E, n); ++k)
            explicit_max = std::fmax(explicit_max, std::fmax(std::fabs(b[static_cast<size_t>(k)].real()),
                                                             k ? std::fabs(b[static_cast<size_t>(k)].imag()) : 0.0));
        // Rounds up, so a partly filled last vector is kept: 30 bins with E = 10 and dim = 8 give
        // (20 + 7) / 8 = 3. The limit of 255 is what the frame's one-byte G can hold; bins beyond
        // it are not coded.
        const int g = n > E ? std::min(255, (n - E + dim - 1) / dim) : 0;
        words_of_frame[j] = g;
        vectors += static_cast<size_t>(g);
    }
    std::vector<float> vecs(vectors * static_cast<size_t>(d), 0.0f);
    // Runs on across frames, and the coding loop below must step through frames and groups in this
    // same order, as index and gain are found by it.
    size_t at = 0;
    for (size_t j = 0; j < frames.size(); ++j) {
        const auto& b = frames[j].bins;
        for (int g = 0; g < words_of_frame[j]; ++g, ++at) {
            for (int i = 0; i < dim; ++i) {
                const size_t k = static_cast<size_t>(E + g * dim + i);
                if (k < b.size()) {
                    vecs[at * static_cast<size_t>(d) + 2 * static_cast<size_t>(i)] = b[k].real();
                    vecs[at * static_cast<size_t>(d) + 2 * static_cast<size_t>(i) + 1] = b[k].imag();
                }
            }
        }
    }
    const int words = 1 << c.index_bits;
    // Splits the bits between the two levels of the tree: 11 bits give 32 branches of 64 leaves,
    // 2048 words.
    const int branches = 1 << (c.index_bits / 2);
    if (step)
        step("training " + std::to_string(words) + " codewords on " + std::to_string(vectors) + " vectors");
    CCodebookTrainer trainer;
    trainer.train(vecs, vectors, d, branches, words / branches, c.seed);

    CCodebookRect* cb = new_codebook(E, dim, words, c.index_bits, c.range_db);
    // Each codeword at its largest value kWordMax, on the file's code grid; its length
    // after rounding sets the gain that keeps a vector's power.
    std::vector<double> word_norm(static_cast<size_t>(words), 0.0);
    for (int w = 0; w < words; ++w) {
        const float* u = trainer.word(w);
        float peak = 0.0f;
        for (int i = 0; i < d; ++i)
            peak = std::max(peak, std::fabs(u[i]));
        float* out = cb->words.data() + static_cast<size_t>(w) * static_cast<size_t>(d);
        double norm = 0.0;
        for (int i = 0; i < d && peak > 0.0f; ++i) {
            // Scaling by the peak changes a codeword's length but not its direction, so apart from
            // rounding the trainer's choice of nearest still holds.
            out[i] = static_cast<float>(std::nearbyint(u[i] / peak * 32767.0) / 32768.0);
            norm += static_cast<double>(out[i]) * out[i];
        }
        word_norm[static_cast<size_t>(w)] = std::sqrt(norm);
    }
    if (step)
        step("coding " + std::to_string(frames.size()) + " frames");
    std::vector<int> index(vectors);
    std::vector<double> gain(vectors);
    double gain_max = 0.0;
    for (size_t v = 0; v < vectors; ++v) {
        const float* x = &vecs[v * static_cast<size_t>(d)];
        double power = 0.0;
        for (int i = 0; i < d; ++i)
            power += static_cast<double>(x[i]) * x[i];
        // A silent vector has no direction to match; it takes word 0 with a gain of zero.
        const int w = power > 0.0 ? trainer.nearest(x) : 0;
        index[v] = std::max(0, w);
        const double wn = word_norm[static_cast<size_t>(index[v])];
        // The ratio of lengths, so the coded vector keeps the power of the original whatever their
        // difference in direction: length 3 on a codeword of length 1.5 gives 2.
        gain[v] = wn > 0.0 ? std::sqrt(power) / wn : 0.0;
        gain_max = std::max(gain_max, gain[v]);
    }
    // The fallbacks to 1 here and for gain_step keep the divisions below defined when all the
    // input is silent.
    cb->gain = static_cast<float>(explicit_max > 0.0 ? explicit_max : 1.0);
    cb->gain2 = cb->gain;
    cb->gain3 = cb->gain;
    cb->gain_step = static_cast<float>(gain_max > 0.0 ? gain_max / 65535.0 : 1.0);
    const CGainCodes codes(c.range_db);

    double signal = 0.0, error = 0.0, band_error = 0.0;
    size_t banded = 0;
    instr.frames.assign(frames.size(), CSpecFrm());
    at = 0;
    for (size_t j = 0; j < frames.size(); ++j) {
        const auto& b = frames[j].bins;
        CSpecFrm& frm = instr.frames[j];
        frm.kind_byte = CSpecFrm::kRectVQ;
        frm.G = static_cast<uint8_t>(words_of_frame[j]);
        frm.peak_samp = frames[j].peak;
        const double m = cb->gain / 32767.0;
        // Frames with fewer than E bins read as zero above their end, so every frame stores 2 * E
        // - 1 values.
        auto bin = [&](int k) { return k < static_cast<int>(b.size()) ? b[static_cast<size_t>(k)] : std::complex<float>(); };
        frm.values.push_back(round_code(bin(0).real() / m));
        signal += std::norm(bin(0).real());
        error += std::pow(bin(0).real() - frm.values.back() * m, 2);
        for (int k = 1; k < E; ++k) {
            const std::complex<float> z = bin(k);
            frm.values.push_back(round_code(z.real() / m));
            frm.values.push_back(round_code(z.imag() / m));
            signal += std::norm(z);
            error += std::norm(std::complex<double>(z.real(), z.imag()) -
                               std::complex<double>(frm.values[frm.values.size() - 2] * m, frm.values.back() * m));
        }
        for (int g = 0; g < words_of_frame[j]; ++g, ++at) {
            const uint16_t stored = codes.nearest(gain[at] / cb->gain_step);
            frm.indices.push_back(static_cast<uint16_t>(index[at]));
            frm.gains.push_back(stored);
            const float* x = &vecs[at * static_cast<size_t>(d)];
            const float* w = cb->words.data() + static_cast<size_t>(index[at]) * static_cast<size_t>(d);
            // The error is measured with the gain as stored, so it includes the gain's own
            // rounding.
            const double a = stored * static_cast<double>(cb->gain_step);
            double px = 0.0, pq = 0.0;
            for (int i = 0; i < d; ++i) {
                const double q = w[i] * a;
                signal += static_cast<double>(x[i]) * x[i];
                error += (x[i] - q) * (x[i] - q);
                px += static_cast<double>(x[i]) * x[i];
                pq += q * q;
            }
            // Near-silent vectors are left out, as their level ratio in dB would be meaningless or
            // infinite and would swamp the average.
            if (px > 1e-20 && pq > 1e-20) {
                band_error += std::fabs(10.0 * std::log10(pq / px));
                ++banded;
            }
        }
    }
    instr.codebooks.emplace_back(cb);
    if (report) {
        // 200 stands in for an infinite ratio when the error is exactly zero.
        report->snr_db = error > 0.0 ? 10.0 * std::log10(signal / error) : 200.0;
        report->band_error_db = banded ? band_error / static_cast<double>(banded) : 0.0;
        report->codewords = words;
        report->vectors = vectors;
    }
}
