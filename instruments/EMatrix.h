#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "instruments/IsrStream.h"

// A matrix over a counted element buffer: copies share the buffer, the last one frees
// it. Element (r, c) lies at start + (c + col_offset) x col_stride + r x row_stride.
template <typename T>
class EMatrix
{
public:
    EMatrix() : buf(std::make_shared<std::vector<T>>()) {}

    // A fresh buffer of rows x cols elements (0), laid out column after column.
    void alloc_columns(int32_t r, int32_t c)
    {
        start = 0;
        rows = r;
        row_stride = 1;
        col_offset = 0;
        cols = c;
        col_stride = r;
        int64_t n = static_cast<int64_t>(r) * c;
        buf = std::make_shared<std::vector<T>>(n > 0 ? static_cast<size_t>(n) : 0, T());
    }

    // Elements that a record of this matrix carries: rows x cols, none when 0 or below.
    int64_t element_count() const
    {
        int64_t n = static_cast<int64_t>(rows) * cols;
        return n > 0 ? n : 0;
    }
    T* data() { return buf->data(); }
    const T* data() const { return buf->data(); }
    size_t size() const { return buf->size(); }

    // Reads a matrix record; the element count is checked against the data left and
    // against max_elements. A fresh buffer replaces the old reference.
    bool read_from_stream(CIsrIn& in, int64_t max_elements = INT64_MAX)
    {
        int32_t f[6];
        for (int32_t& x : f)
            if (!in.i32(x))
                return false;
        int64_t n = static_cast<int64_t>(f[1]) * f[4];
        if (n < 0)
            n = 0;
        if (n > max_elements)
            return in.fail("matrix larger than its use allows");
        if (!in.check_count(n, sizeof(T), "matrix elements"))
            return false;
        auto fresh = std::make_shared<std::vector<T>>(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i)
            if (!read_elem(in, (*fresh)[static_cast<size_t>(i)]))
                return false;
        start = f[0];
        rows = f[1];
        row_stride = f[2];
        col_offset = f[3];
        cols = f[4];
        col_stride = f[5];
        buf = fresh;
        return true;
    }

    // Writes the six integers and the first rows x cols elements of the buffer.
    void write_on_stream(CIsrOut& out) const
    {
        out.i32(start);
        out.i32(rows);
        out.i32(row_stride);
        out.i32(col_offset);
        out.i32(cols);
        out.i32(col_stride);
        int64_t n = element_count();
        if (static_cast<uint64_t>(n) > buf->size()) {
            out.fail();
            return;
        }
        for (int64_t i = 0; i < n; ++i)
            write_elem(out, (*buf)[static_cast<size_t>(i)]);
    }

    int32_t start = 0;
    int32_t rows = 0;
    int32_t row_stride = 0;
    int32_t col_offset = 0;
    int32_t cols = 0;
    int32_t col_stride = 0;

private:
    static bool read_elem(CIsrIn& in, float& v) { return in.f32(v); }
    static bool read_elem(CIsrIn& in, int16_t& v) { return in.i16(v); }
    static bool read_elem(CIsrIn& in, uint16_t& v) { return in.u16(v); }
    static bool read_elem(CIsrIn& in, int8_t& v) { return in.i8(v); }
    static void write_elem(CIsrOut& out, float v) { out.f32(v); }
    static void write_elem(CIsrOut& out, int16_t v) { out.i16(v); }
    static void write_elem(CIsrOut& out, uint16_t v) { out.u16(v); }
    static void write_elem(CIsrOut& out, int8_t v) { out.i8(v); }

    std::shared_ptr<std::vector<T>> buf;
};
