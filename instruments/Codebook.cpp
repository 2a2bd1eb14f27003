/*
 * Moves codebooks between the instrument file's records and memory. Each derived reader and writer
 * first runs its parent's, so a record is the shared header, then the codewords or magnitudes,
 * then, for the type with phases, the phase codes. Rectangular words and phasors are integer codes
 * in the file and floats in memory, so writing codes them anew; magnitudes stay as stored. A
 * failed read may leave the header fields already changed.
 */
#include "instruments/Codebook.h"

#include <cmath>
#include <vector>

#include "instruments/vtal.h"

int16_t rect_code(float v, float s)
{
    // A zero scale comes from a codebook whose values are all zero; the division below would
    // otherwise give a NaN.
    if (s == 0.0f)
        return 0;
    double x = static_cast<double>(v) * 32767.0 / static_cast<double>(s);
    if (!std::isfinite(x))
        return 0;
    // Flooring first makes ties go down on both sides of zero: 2.5 becomes 2 and -2.5 becomes -3.
    // The limits must come before the cast, since converting an out-of-range double to an integer
    // is undefined.
    double f = std::floor(x);
    if (x - f > 0.5)
        f += 1.0;
    if (f > 32767.0)
        f = 32767.0;
    if (f < -32768.0)
        f = -32768.0;
    return static_cast<int16_t>(f);
}

int8_t codebook_phase_code(float c, float s)
{
    // atan2 uses only the direction, so the phasor's length does not matter. The phasor (-1, 0)
    // has the angle pi and gives code 127.
    double a = std::atan2(static_cast<double>(s), static_cast<double>(c));
    double q = std::nearbyint(a / static_cast<double>(kCodebookPhaseStep));
    if (!std::isfinite(q))
        return 0;
    if (q > 127.0)
        q = 127.0;
    if (q < -128.0)
        q = -128.0;
    return static_cast<int8_t>(q);
}

bool CCodebook::read_from_stream(CIsrIn& in, float version)
{
    in.i32(value1);
    in.i32(index_bits);
    in.i32(value3);
    in.i32(value4);
    // Version 4.3 and later stores E and dim in 16 bits and three gains; earlier layouts have
    // 32-bit fields and one gain, which then serves as all three.
    if (version >= 4.2999f) {
        in.i16(E);
        in.i16(dim);
        in.f32(gain);
        in.f32(gain2);
        in.f32(gain3);
    } else {
        int32_t e32 = 0, dim32 = 0;
        in.i32(e32);
        in.i32(dim32);
        in.f32(gain);
        // Only the low 16 bits are kept, so 40000 turns into -25536 and the check on E below
        // refuses it.
        E = static_cast<int16_t>(e32 & 0xffff);
        dim = static_cast<int16_t>(dim32 & 0xffff);
        gain2 = gain;
        gain3 = gain;
    }
    in.f32(range_db);
    in.f32(gain_step);
    // The results of the single reads are ignored above, so this check has to come before any
    // field is judged.
    if (!in.ok())
        return false;
    // A frame of this codebook packs its indices in 1 to 16 bits, codes its lowest E
    // bins explicitly and adds codewords of dim bins from there.
    if (index_bits < 1 || index_bits > 16)
        return in.fail("codebook index bits outside 1..16");
    if (E < 1)
        return in.fail("codebook without explicit bins");
    if (dim < 1)
        return in.fail("codebook codewords without bins");
    return true;
}

void CCodebook::write_on_stream(CIsrOut& out) const
{
    out.u8(type);
    out.i32(value1);
    out.i32(index_bits);
    out.i32(value3);
    out.i32(value4);
    out.i16(E);
    out.i16(dim);
    out.f32(gain);
    out.f32(gain2);
    out.f32(gain3);
    out.f32(range_db);
    out.f32(gain_step);
}

bool CCodebookRect::read_from_stream(CIsrIn& in, float version)
{
    if (!CCodebook::read_from_stream(in, version))
        return false;
    float s = 0.0f;
    if (!in.f32(s))
        return false;
    EMatrix<int16_t> codes;
    if (!codes.read_from_stream(in))
        return false;
    // Each bin takes two rows, its real and imaginary part. The product is computed as int and
    // cannot overflow for a 16-bit dim.
    if (codes.rows != 2 * dim || codes.cols < 0)
        return in.fail("rectangular codebook rows differ from its dimension");
    words.alloc_columns(codes.rows, codes.cols);
    // Code 32767 stands for s itself: with s = 2, code 16384 becomes about 1.00003. Both buffers
    // hold rows x cols elements, so one index serves both.
    float m = s / 32767.0f;
    const int16_t* c = codes.data();
    float* w = words.data();
    for (size_t i = 0; i < words.size(); ++i)
        w[i] = static_cast<float>(c[i]) * m;
    scale = s;
    return true;
}

void CCodebookRect::write_on_stream(CIsrOut& out) const
{
    CCodebook::write_on_stream(out);
    int64_t n = words.element_count();
    // rows and cols are public and may disagree with the buffer, so the count is checked before
    // the loops read it.
    if (static_cast<uint64_t>(n) > words.size()) {
        out.fail();
        return;
    }
    const float* w = words.data();
    // The scale is the largest magnitude now in words, not the scale member, so edited words still
    // fit. With a peak of 0.5, the value 0.25 gives 16383.5 and is stored as 16383. fmax passes
    // over a NaN, which rect_code then stores as 0.
    float s = 0.0f;
    for (int64_t i = 0; i < n; ++i)
        s = std::fmax(s, std::fabs(w[i]));
    out.f32(s);
    EMatrix<int16_t> codes;
    codes.alloc_columns(words.rows, words.cols);
    for (int64_t i = 0; i < n; ++i)
        codes.data()[i] = rect_code(w[i], s);
    codes.write_on_stream(out);
}

bool CCodebookMag::read_from_stream(CIsrIn& in, float version)
{
    if (!CCodebook::read_from_stream(in, version))
        return false;
    if (!mags.read_from_stream(in))
        return false;
    // Two negative sizes have a positive product and pass the matrix reader's count check, so the
    // signs are tested here.
    if (mags.rows < 0 || mags.cols < 0)
        return in.fail("magnitude codebook of negative size");
    return true;
}

void CCodebookMag::write_on_stream(CIsrOut& out) const
{
    CCodebook::write_on_stream(out);
    mags.write_on_stream(out);
}

bool CCodebookMagU::read_from_stream(CIsrIn& in, float version)
{
    if (!CCodebookMag::read_from_stream(in, version))
        return false;
    EMatrix<int8_t> codes;
    // The limit is applied before the matrix reader allocates its elements.
    if (!codes.read_from_stream(in, kMaxPhaseCodes))
        return false;
    if (codes.rows < 0 || codes.cols < 0)
        return in.fail("phase matrix of negative size");
    // The element limit does not bound rows when cols is 0, so doubling them below could still
    // overflow.
    if (codes.rows > INT32_MAX / 2)
        return in.fail("phase matrix with more rows than its phasors can hold");
    size_t n = codes.size();
    std::vector<float> angle(n), s(n), c(n);
    for (size_t k = 0; k < n; ++k)
        angle[k] = static_cast<float>(codes.data()[k]) * kCodebookPhaseStep;
    vtalSinCos_32f_A21(angle.data(), s.data(), c.data(), static_cast<unsigned>(n));
    phasors.alloc_columns(2 * codes.rows, codes.cols);
    for (size_t k = 0; k < n; ++k) {
        // The cosine goes into the even row and the sine into the odd one; write_on_stream relies
        // on this order.
        phasors.data()[2 * k] = c[k];
        phasors.data()[2 * k + 1] = s[k];
    }
    return true;
}

void CCodebookMagU::write_on_stream(CIsrOut& out) const
{
    CCodebookMag::write_on_stream(out);
    int32_t n = phasors.rows / 2;
    int32_t m = phasors.cols;
    EMatrix<int8_t> codes;
    codes.alloc_columns(n, m);
    // Each code uses two floats, so the buffer must hold twice as many elements as there are
    // codes.
    if (static_cast<uint64_t>(2 * codes.element_count()) > phasors.size()) {
        out.fail();
        return;
    }
    for (size_t k = 0; k < codes.size(); ++k)
        codes.data()[k] = codebook_phase_code(phasors.data()[2 * k], phasors.data()[2 * k + 1]);
    codes.write_on_stream(out);
}
