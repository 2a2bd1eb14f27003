#pragma once

#include <cstdint>
#include <vector>

#include "instruments/IsrStream.h"

class CBitQueue;
class CCodebook;

// One spectral frame of an instrument, unpacked at load time.
//   kind 0: empty.
//   kind 1: 1024 time samples in `samples`.
//   kind 2: 2E-1 explicit values (DC, then re and im of bins 1 .. E-1) in `values`,
//           G codeword indices and G 16-bit codeword gains.
//   kind 3: E magnitudes in `mags`, 2E-1 residuals (stored value x 8) in `values`; for
//           sub-kind 0 also the sign and E-1 phasors (cos, sin) in `samples`
//           (sign first); then the indices and gains.
class CSpecFrm
{
public:
    enum : uint8_t { kEmpty = 0, kTime = 1, kRectVQ = 2, kMagVQ = 3 };
    static constexpr int kTimeSamples = 1024;
    static constexpr int kMaxRecordBytes = 4096;

    virtual ~CSpecFrm() {}

    uint8_t kind() const { return kind_byte & 0x0f; }
    uint8_t sub_kind() const { return kind_byte >> 4; }
    void clear();

    // Reads one frame record of a file of the given version; cb is the frame's
    // codebook (null: none). A record that cannot be read soundly fails the stream.
    bool read_record(CIsrIn& in, float version, const CCodebook* cb);
    // Writes the record in the newest layout. Kinds 2 and 3 without a codebook become
    // the single byte 0. False when the frame does not fit its codebook.
    bool write_record(CIsrOut& out, const CCodebook* cb) const;

    // The value groups of a run of n values; false when the run cannot be cut (n = 5).
    static bool split_groups(int n, int sizes[4], int* groups);
    // Appends n signed values with the widths of their groups' classes (minus shift)
    // and returns the bits written, or -1 when the run cannot be coded.
    static int compress_qbins_rect(short n, const short* values, CBitQueue& q, unsigned char* class_byte, int shift);
    // The same for unsigned magnitudes.
    static int compress_qbins_mag(short n, const unsigned short* values, CBitQueue& q, unsigned char* class_byte);
    // Bits that a run of n values of the given class byte takes (-1 when not codable).
    static int run_bits(int n, unsigned class_byte, const int* widths, int shift);

    // Codeword gain code q (0..255) to the 16-bit gain for the range R dB, and back to
    // the nearest code.
    static uint16_t gain_from_code(int q, float range_db);
    static uint8_t code_from_gain(uint16_t g, float range_db);
    // The 16-bit gains of all 256 codes of a range.
    static const uint16_t* gain_table(float range_db);
    // Zero bytes a coded record is read with after its end.
    static constexpr int kReadPadding = 8;

    static const int qbitcnts_rect[4];
    static const int qbitcnts_mag[4];

    uint8_t kind_byte = 0;
    uint8_t G = 0;
    int16_t peak_samp = 0;
    std::vector<float> samples;
    std::vector<int16_t> values;
    std::vector<uint16_t> mags;
    std::vector<uint16_t> indices;
    std::vector<uint16_t> gains;
};

// Phase code p of a kind-3 frame stands for the angle p x 2 pi / 1022.
constexpr float kFramePhaseStep = 0.0061479308f;
// Time-sample code c stands for c / 32727.
constexpr float kTimeSampleScale = 32727.0f;
