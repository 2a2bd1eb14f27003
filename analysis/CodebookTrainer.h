#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Codewords trained on a set of vectors by spherical k-means (codewords stand for
// directions: a frame scales its codeword by a gain of its own), as a two-level tree:
// a first level of `branches` codewords, each with `leaves` codewords of its own, so
// that finding a vector's codeword looks at branches + 2 x leaves codewords rather than
// at all of them.
class CCodebookTrainer
{
public:
    // Trains branches x leaves codewords of `dim` values each on the n vectors (vecs
    // holds n x dim values; vectors of zero length are passed over). Deterministic for a
    // given input and seed.
    void train(const std::vector<float>& vecs, size_t n, int dim, int branches, int leaves, uint32_t seed);

    // The codeword nearest in direction to v (largest cosine); -1 when there are none.
    int nearest(const float* v, float* similarity = nullptr) const;
    // Codeword i, of unit length.
    const float* word(int i) const { return &words[static_cast<size_t>(i) * static_cast<size_t>(dim)]; }
    int count() const { return dim > 0 ? static_cast<int>(words.size() / static_cast<size_t>(dim)) : 0; }
    int dimension() const { return dim; }

private:
    int dim = 0, branches = 0, leaves = 0;
    std::vector<float> tops;   // branches x dim
    std::vector<float> words;  // branches x leaves x dim, branch after branch
};
