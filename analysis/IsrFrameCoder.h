#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CInstrBase;

// The one place where spectra become the frames and the codebook of an instrument
// file: each frame holds its lowest bins explicitly and the rest as codewords of the
// instrument's rectangular codebook, each scaled by a gain of its own. The synthetic
// instruments and the instruments analysed from recordings are both written here.

// Exactly coded spectra (the synthetic tones): every frame has codewords of its own,
// shared only with the earlier frame it names, so that the file holds the spectra as
// given to the codes' precision.
struct CExactSpectrum
{
    std::vector<double> re, im;  // E + dim x words bins
    int peak = 0;
};

struct CExactCoding
{
    int E = 8;                 // explicit bins
    int dim = 8;               // bins per codeword
    int words_per_frame = 6;
    int min_index_bits = 12;   // widened until every codeword has an index
    float range_db = 48.0f;    // range of the codeword gains
};

// Codes the frames into instr's frames and first codebook. words_of[j] names an earlier
// frame whose codewords frame j shares, or -1 for codewords of its own.
void code_frames_exact(CInstrBase& instr, const std::vector<const CExactSpectrum*>& frames,
                       const std::vector<int>& words_of, const CExactCoding& coding);

// Spectra of recordings, coded against a codebook trained on them (vector
// quantisation): frames hold their explicit bins and, above them, one codeword index
// and gain per `dim` bins, up to their own number of bins.
struct CRecordedSpectrum
{
    std::vector<std::complex<float>> bins;
    int16_t peak = 0;
};

struct CTrainedCoding
{
    int E = 16;              // explicit bins
    int dim = 4;             // bins per codeword
    int index_bits = 11;     // codewords: 2^index_bits (64 KiB of words: voices that decode
                             // a frame every period find them in the nearest caches)
    float range_db = 120.0f; // range of the codeword gains
    uint32_t seed = 1;
};

// How closely the coded frames hold the spectra.
struct CCodingReport
{
    double snr_db = 0.0;        // power of the spectra over the power of the coding's error
    double band_error_db = 0.0; // mean absolute error of the codeword bins' power, per codeword
    int codewords = 0;
    size_t vectors = 0;
};

// Codes the frames into instr's frames and first codebook; `step` is called with short
// texts as the work goes on (may be empty).
void code_frames_trained(CInstrBase& instr, const std::vector<CRecordedSpectrum>& frames, const CTrainedCoding& coding,
                         CCodingReport* report, const std::function<void(const std::string&)>& step);
