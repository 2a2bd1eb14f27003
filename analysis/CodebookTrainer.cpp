/*
 * Learns a two-level codebook of unit vectors by direction alone, and finds the entry most like a
 * given vector. Training normalises the inputs, clusters a sample of them into branches, assigns
 * every vector to its nearest branch and clusters each branch's vectors into leaves. Lookup then
 * compares a vector with all branches but only with the leaves of the best two, which is quicker
 * than a full search but may miss the overall best leaf. Likeness is the dot product, which for
 * unit vectors is the cosine.
 */
#include "analysis/CodebookTrainer.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// A small deterministic generator (the analysis must repeat exactly).
struct CLcg
{
    explicit CLcg(uint32_t s) : state(s * 2654435761u + 1u) {}
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    // Gives 0 for n = 0, which avoids a division by zero.
    size_t below(size_t n) { return n ? static_cast<size_t>(next() % static_cast<uint32_t>(n)) : 0; }
    uint32_t state;
};

float dot(const float* a, const float* b, int d)
{
    float s = 0.0f;
    for (int i = 0; i < d; ++i)
        s += a[i] * b[i];
    return s;
}

// A zero vector is left as it is, since it has no direction.
void normalise(float* v, int d)
{
    const float n = std::sqrt(dot(v, v, d));
    if (n > 0.0f)
        for (int i = 0; i < d; ++i)
            v[i] /= n;
}

// Spherical k-means of k centres over the unit vectors at `ix` (data holds them
// whole); the centres are written to `centres` (k x d). Farthest-first seeding.
void kmeans(const std::vector<float>& data, const std::vector<size_t>& ix, int d, int k, int rounds, CLcg& rng,
            std::vector<float>& centres)
{
    centres.assign(static_cast<size_t>(k) * static_cast<size_t>(d), 0.0f);
    if (ix.empty())
        return;
    const size_t n = ix.size();
    auto vec = [&](size_t i) { return &data[ix[i] * static_cast<size_t>(d)]; };
    // Seeds: the first at random, each next the vector least like the seeds so far
    // (among a sample, to keep it quick).
    std::vector<float> best_sim(n, -2.0f);
    size_t pick = rng.below(n);
    for (int c = 0; c < k; ++c) {
        std::copy(vec(pick), vec(pick) + d, &centres[static_cast<size_t>(c) * static_cast<size_t>(d)]);
        const float* cc = &centres[static_cast<size_t>(c) * static_cast<size_t>(d)];
        // Cosines lie within -1..1, so 2 is above and the -2 in best_sim below any of them, and
        // the first vector looked at always replaces both.
        float worst = 2.0f;
        size_t worst_i = rng.below(n);
        // About 4096 vectors are looked at per seed: 32768 vectors give a step of 8 and a random
        // start from 0 to 7. A vector's best_sim therefore covers only the seeds for which it was
        // looked at; below 8192 vectors the step is 1 and all are.
        const size_t step = std::max<size_t>(1, n / 4096);
        for (size_t i = rng.below(step); i < n; i += step) {
            best_sim[i] = std::max(best_sim[i], dot(vec(i), cc, d));
            if (best_sim[i] < worst) {
                worst = best_sim[i];
                worst_i = i;
            }
        }
        pick = worst_i;
    }
    std::vector<int> owner(n, -1);
    std::vector<double> sums(static_cast<size_t>(k) * static_cast<size_t>(d));
    std::vector<size_t> counts(static_cast<size_t>(k));
    for (int round = 0; round < rounds; ++round) {
        bool moved = false;
        for (size_t i = 0; i < n; ++i) {
            int best = 0;
            float bs = -2.0f;
            for (int c = 0; c < k; ++c) {
                const float s = dot(vec(i), &centres[static_cast<size_t>(c) * static_cast<size_t>(d)], d);
                if (s > bs) {
                    bs = s;
                    best = c;
                }
            }
            moved = moved || owner[i] != best;
            owner[i] = best;
        }
        // No vector changed its centre, so another round would give the same means. The first
        // round always moves, as the owners start at -1.
        if (!moved)
            break;
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        for (size_t i = 0; i < n; ++i) {
            const size_t o = static_cast<size_t>(owner[i]);
            ++counts[o];
            for (int j = 0; j < d; ++j)
                sums[o * static_cast<size_t>(d) + static_cast<size_t>(j)] += vec(i)[j];
        }
        for (int c = 0; c < k; ++c) {
            float* cc = &centres[static_cast<size_t>(c) * static_cast<size_t>(d)];
            if (counts[static_cast<size_t>(c)] == 0) {
                // An empty centre takes a vector at random.
                const float* v = vec(rng.below(n));
                std::copy(v, v + d, cc);
                continue;
            }
            for (int j = 0; j < d; ++j)
                cc[j] = static_cast<float>(sums[static_cast<size_t>(c) * static_cast<size_t>(d) + static_cast<size_t>(j)]);
            // The sum is not divided by the count, because normalising discards the length anyway.
            normalise(cc, d);
        }
    }
}

// On a tie the lowest index wins, as only a greater similarity replaces the best.
int nearest_of(const float* v, const float* centres, int k, int d, float* sim)
{
    int best = 0;
    float bs = -2.0f;
    for (int c = 0; c < k; ++c) {
        const float s = dot(v, centres + static_cast<size_t>(c) * static_cast<size_t>(d), d);
        if (s > bs) {
            bs = s;
            best = c;
        }
    }
    if (sim)
        *sim = bs;
    return best;
}

}  // namespace

// Leaf j of branch t lies at (t * l + j) * d in words, the order in which nearest() counts its
// result. Sizes of zero or less leave the codebook empty.
void CCodebookTrainer::train(const std::vector<float>& vecs, size_t n, int d, int b, int l, uint32_t seed)
{
    dim = d;
    branches = b;
    leaves = l;
    tops.clear();
    words.clear();
    if (d <= 0 || b <= 0 || l <= 0)
        return;
    // Unit vectors of the non-zero inputs.
    std::vector<float> unit;
    unit.reserve(n * static_cast<size_t>(d));
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        const float* v = &vecs[i * static_cast<size_t>(d)];
        // Written as a negated comparison so that a vector holding a NaN is dropped along with the
        // near-zero ones.
        if (!(dot(v, v, d) > 1e-30f))
            continue;
        unit.insert(unit.end(), v, v + d);
        normalise(&unit[m * static_cast<size_t>(d)], d);
        ++m;
    }
    // One generator serves every clustering in turn, so the same vectors and seed repeat the
    // codebook, but changing how many numbers one branch draws changes the later branches too.
    CLcg rng(seed);
    tops.assign(static_cast<size_t>(b) * static_cast<size_t>(d), 0.0f);
    words.assign(static_cast<size_t>(b) * static_cast<size_t>(l) * static_cast<size_t>(d), 0.0f);
    if (m == 0) {
        // Nothing to learn from: unit vectors along the first axis.
        for (size_t w = 0; w < words.size(); w += static_cast<size_t>(d))
            words[w] = 1.0f;
        for (size_t t = 0; t < tops.size(); t += static_cast<size_t>(d))
            tops[t] = 1.0f;
        return;
    }
    // The first level on a sample of at most 32768 vectors.
    constexpr size_t kTopSample = 32768;
    constexpr size_t kLeafSample = 4096;
    constexpr int kRounds = 12;
    std::vector<size_t> all(m);
    std::iota(all.begin(), all.end(), 0);
    std::vector<size_t> sample;
    // A larger set is thinned evenly over its whole length: with 65536 vectors, every second one
    // is taken.
    if (m <= kTopSample)
        sample = all;
    else
        for (size_t i = 0; i < kTopSample; ++i)
            sample.push_back(all[(i * m) / kTopSample]);
    kmeans(unit, sample, d, b, kRounds, rng, tops);
    // Every vector goes to its branch; each branch learns its leaves from its own.
    std::vector<std::vector<size_t>> members(static_cast<size_t>(b));
    for (size_t i = 0; i < m; ++i)
        members[static_cast<size_t>(nearest_of(&unit[i * static_cast<size_t>(d)], tops.data(), b, d, nullptr))]
            .push_back(i);
    std::vector<float> centres;
    for (int t = 0; t < b; ++t) {
        std::vector<size_t>& own = members[static_cast<size_t>(t)];
        float* out = &words[static_cast<size_t>(t) * static_cast<size_t>(l) * static_cast<size_t>(d)];
        // A branch without vectors repeats its own centre in every leaf, so a lookup that lands
        // there still gets a usable entry.
        if (own.empty()) {
            for (int j = 0; j < l; ++j)
                std::copy(&tops[static_cast<size_t>(t) * static_cast<size_t>(d)],
                          &tops[static_cast<size_t>(t) * static_cast<size_t>(d)] + d, out + static_cast<size_t>(j) * static_cast<size_t>(d));
            continue;
        }
        if (own.size() > kLeafSample) {
            std::vector<size_t> s;
            for (size_t i = 0; i < kLeafSample; ++i)
                s.push_back(own[(i * own.size()) / kLeafSample]);
            own.swap(s);
        }
        kmeans(unit, own, d, l, kRounds, rng, centres);
        std::copy(centres.begin(), centres.end(), out);
    }
}

// Returns the entry's index over all branches, or -1 while the codebook is empty. v should be of
// unit length: the starting values of -3 and -2 are below any cosine, but not below every dot
// product of a longer vector.
int CCodebookTrainer::nearest(const float* v, float* similarity) const
{
    if (words.empty())
        return -1;
    // The two best branches, then their leaves.
    int first = -1, second = -1;
    float s1 = -3.0f, s2 = -3.0f;
    for (int t = 0; t < branches; ++t) {
        const float s = dot(v, &tops[static_cast<size_t>(t) * static_cast<size_t>(dim)], dim);
        if (s > s1) {
            s2 = s1;
            second = first;
            s1 = s;
            first = t;
        } else if (s > s2) {
            s2 = s;
            second = t;
        }
    }
    float bs = -3.0f;
    int best = 0;
    for (int t : {first, second}) {
        // With a single branch there is no second best.
        if (t < 0)
            continue;
        float s = 0.0f;
        const float* base = &words[static_cast<size_t>(t) * static_cast<size_t>(leaves) * static_cast<size_t>(dim)];
        const int j = nearest_of(v, base, leaves, dim, &s);
        if (s > bs) {
            bs = s;
            // With 32 leaves per branch, leaf 5 of branch 3 is 3 x 32 + 5 = 101.
            best = t * leaves + j;
        }
    }
    if (similarity)
        *similarity = bs;
    return best;
}
