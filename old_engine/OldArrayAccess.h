#pragma once

// Reads of the old instrument's arrays that hold at any index: the indexes come from
// the file or from the voice's counters, and a file may hold fewer values than its
// other fields name.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "instruments/EMatrix.h"

// The value at i, or def when i lies outside the array.
template <typename T>
inline T old_at(const std::vector<T>& v, int64_t i, T def = T())
{
    return i >= 0 && static_cast<uint64_t>(i) < v.size() ? v[static_cast<size_t>(i)] : def;
}

// The first n values of v into out, def for those past its end.
template <typename T>
inline void old_fill(const std::vector<T>& v, int n, T def, T* out)
{
    const int held = n < 0 ? 0 : static_cast<int>(std::min<size_t>(v.size(), static_cast<size_t>(n)));
    for (int i = 0; i < held; ++i)
        out[i] = v[static_cast<size_t>(i)];
    for (int i = held; i < n; ++i)
        out[i] = def;
}

// The first n values of v in consecutive places: v's own when it holds them, otherwise
// copied into buf with def for those past its end.
template <typename T>
inline const T* old_row(const std::vector<T>& v, int n, T def, T* buf)
{
    if (v.size() >= static_cast<size_t>(std::max(n, 0)))
        return v.data();
    old_fill(v, n, def, buf);
    return buf;
}

// The value at i limited into the array (a frame index past either end reads the end
// frame); 0 for an empty array.
inline float old_track_at(const std::vector<float>& v, int64_t i)
{
    if (v.empty())
        return 0.0f;
    if (i < 0)
        i = 0;
    if (static_cast<uint64_t>(i) >= v.size())
        i = static_cast<int64_t>(v.size()) - 1;
    return v[static_cast<size_t>(i)];
}

// Element (r, c) of a matrix, or def outside its rows, its columns or its buffer.
template <typename T>
inline T old_matrix_at(const EMatrix<T>& m, int64_t r, int64_t c, T def = T())
{
    if (r < 0 || c < 0 || r >= m.rows || c >= m.cols)
        return def;
    const int64_t ix = static_cast<int64_t>(m.start) + (c + m.col_offset) * static_cast<int64_t>(m.col_stride) +
                       r * static_cast<int64_t>(m.row_stride);
    if (ix < 0 || static_cast<uint64_t>(ix) >= m.size())
        return def;
    return m.data()[static_cast<size_t>(ix)];
}

// A block of a matrix read often: the elements of rows 0 to rows - 1 and columns 0 to
// cols - 1. When the matrix holds all of them, at reads them straight from the buffer;
// otherwise each read goes through old_matrix_at. Both give the same values.
template <typename T>
struct COldMatrixBlock
{
    const EMatrix<T>& m;
    const T* base = nullptr;  // element (0, 0) when the block is held whole
    int64_t row_step = 0, col_step = 0;

    COldMatrixBlock(const EMatrix<T>& matrix, int64_t rows, int64_t cols) : m(matrix)
    {
        if (rows <= 0 || cols <= 0 || rows > m.rows || cols > m.cols)
            return;
        // The index is linear in the row and the column: its extremes lie at the corners.
        const int64_t origin = static_cast<int64_t>(m.start) + static_cast<int64_t>(m.col_offset) * m.col_stride;
        const int64_t size = static_cast<int64_t>(m.size());
        for (int64_t r : {int64_t(0), rows - 1})
            for (int64_t c : {int64_t(0), cols - 1}) {
                const int64_t ix = origin + c * m.col_stride + r * m.row_stride;
                if (ix < 0 || ix >= size)
                    return;
            }
        base = m.data() + origin;
        row_step = m.row_stride;
        col_step = m.col_stride;
    }
    T at(int64_t r, int64_t c, T def = T()) const
    {
        return base ? base[r * row_step + c * col_step] : old_matrix_at(m, r, c, def);
    }
    // The elements of rows 0 to rows - 1 of column c in consecutive places: in the
    // matrix's buffer when the block is held whole with its rows adjacent, otherwise
    // read into buf.
    const T* column(int64_t c, int rows, T* buf) const
    {
        if (base && row_step == 1)
            return base + c * col_step;
        for (int r = 0; r < rows; ++r)
            buf[r] = at(r, c, T());
        return buf;
    }
};

// A band level (1/256 dB) of band b at frame f, the frame limited into the recording;
// 0 for a band or a matrix the file does not hold.
template <typename T>
inline T old_band_frame_at(const EMatrix<T>& m, int64_t b, int64_t f)
{
    if (m.cols <= 0)
        return T();
    if (f < 0)
        f = 0;
    if (f >= m.cols)
        f = m.cols - 1;
    return old_matrix_at(m, b, f);
}

// v held within the int32 range.
inline int32_t clamp_to_int32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// x truncated toward zero into 16 bits: saturated at the ends, 0 for not a number.
inline int16_t old_to_int16(double x)
{
    // Without branches: the per-frame amplitudes of every band come through here.
    const double v = x == x ? x : 0.0;
    return static_cast<int16_t>(static_cast<int32_t>(std::min(std::max(v, -32768.0), 32767.0)));
}
