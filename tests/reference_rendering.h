#pragma once

// A rendering (every few samples of a phrase) against the same phrase as the engine
// rendered it before its inner loops were rearranged for speed, stored in tests/data:
// the two may differ by float rounding only. TALVEX_WRITE_REFERENCE=1 in the
// environment writes the stored rendering from this build instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline void expect_matches_stored_rendering(const std::vector<float>& now, const std::string& file)
{
    const std::string path = std::string(TALVEX_TEST_DATA_DIR) + "/" + file;
    if (std::getenv("TALVEX_WRITE_REFERENCE")) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(now.data(), sizeof(float), now.size(), f);
        std::fclose(f);
        return;
    }
    std::vector<float> ref(now.size() + 1);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    ref.resize(std::fread(ref.data(), sizeof(float), ref.size(), f));
    std::fclose(f);
    ASSERT_EQ(ref.size(), now.size());
    double peak = 0.0, worst = 0.0;
    size_t at = 0, same = 0;
    for (size_t i = 0; i < now.size(); ++i) {
        ASSERT_TRUE(std::isfinite(now[i])) << i;
        peak = std::max(peak, static_cast<double>(std::fabs(ref[i])));
        const double d = std::fabs(static_cast<double>(now[i]) - ref[i]);
        same += now[i] == ref[i];
        if (d > worst) {
            worst = d;
            at = i;
        }
    }
    char text[96];
    std::snprintf(text, sizeof text, "peak %.6g, worst difference %.3g, identical samples %zu", peak, worst, same);
    testing::Test::RecordProperty(file, text);
    EXPECT_GT(peak, 0.01);  // the phrase sounds
    EXPECT_LT(worst, 1e-5) << "at kept sample " << at;
}
