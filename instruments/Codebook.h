#pragma once

#include <cstdint>

#include "instruments/EMatrix.h"
#include "instruments/IsrStream.h"

// The header of a codebook: the codewords against which the spectral frames of an
// instrument file are coded.
class CCodebook
{
public:
    enum : uint8_t { kRect = 0, kMag = 1, kMagU = 2 };
    // Largest phase matrix of a magnitude codebook with phases.
    static constexpr int64_t kMaxPhaseCodes = 16384;

    explicit CCodebook(uint8_t t) : type(t) {}
    virtual ~CCodebook() {}

    // Reads the header from codebook value 1 on (the type byte is read by the
    // instrument), in the layout of the file's version, then the payload.
    virtual bool read_from_stream(CIsrIn& in, float version);
    // Writes the type byte and the header in the newest layout, then the payload.
    virtual void write_on_stream(CIsrOut& out) const;
    // Codewords in the codebook (columns of its codeword matrix).
    virtual int32_t codeword_count() const = 0;

    uint8_t type;
    int32_t value1 = 0;
    int32_t index_bits = 0;
    int32_t value3 = 0;
    int32_t value4 = 0;
    int16_t E = 0;
    int16_t dim = 0;
    float gain = 0.0f;
    float gain2 = 0.0f;
    float gain3 = 0.0f;
    float range_db = 0.0f;
    float gain_step = 0.0f;
};

// Rectangular codewords: 2 x dim rows (re, im of each bin interleaved), one column per
// codeword.
class CCodebookRect : public CCodebook
{
public:
    CCodebookRect() : CCodebook(kRect) {}
    bool read_from_stream(CIsrIn& in, float version) override;
    void write_on_stream(CIsrOut& out) const override;
    int32_t codeword_count() const override { return words.cols; }

    EMatrix<float> words;
    float scale = 0.0f;  // the scale S of the file the codebook was read from
};

// The codebook as a rectangular one; null when it is not one.
inline const CCodebookRect* rect_codebook(const CCodebook* cb)
{
    return cb && cb->type == CCodebook::kRect ? static_cast<const CCodebookRect*>(cb) : nullptr;
}

// Magnitude codewords, kept as the stored integers.
class CCodebookMag : public CCodebook
{
public:
    CCodebookMag() : CCodebook(kMag) {}
    bool read_from_stream(CIsrIn& in, float version) override;
    void write_on_stream(CIsrOut& out) const override;
    int32_t codeword_count() const override { return mags.cols; }

    EMatrix<uint16_t> mags;

protected:
    explicit CCodebookMag(uint8_t t) : CCodebook(t) {}
};

// Magnitude codewords with unit phasors (cos, sin interleaved) made from phase codes.
class CCodebookMagU : public CCodebookMag
{
public:
    CCodebookMagU() : CCodebookMag(kMagU) {}
    bool read_from_stream(CIsrIn& in, float version) override;
    void write_on_stream(CIsrOut& out) const override;

    EMatrix<float> phasors;  // 2n rows by m columns
};

// Phase code q of a codebook stands for the angle q x 2 pi / 254.
constexpr float kCodebookPhaseStep = 0.02473695f;
// The rectangular code of value v at scale s (0 when s is 0): rounded to the nearest
// code, an exact half down, limited to 16 bits.
int16_t rect_code(float v, float s);
// The 8-bit phase code whose angle lies nearest to the phasor (c, s).
int8_t codebook_phase_code(float c, float s);
