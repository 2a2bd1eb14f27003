// A phrase of the horn section rendered through the engine, against the same phrase as
// the engine rendered it before its inner loops were rearranged for speed (stored in
// tests/data): the two may differ by float rounding only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/RandTab.h"
#include "engine_phrase.h"
#include "synthetic_horn.h"

namespace {
// Every kStep-th sample of the phrase's sum of both ears is kept.
constexpr size_t kStep = 8;

std::vector<float> render_horn_phrase()
{
    // The process-wide state the phrase depends on, as a fresh process has it.
    _rand_tab_ix = 0;
    CSynthCore::_tuning_hz_target = 440.0f;
    CReverb::set_room_defaults();
    CReverb::update_virtual_dests();
    RegisteredHorn reg;
    PhraseEngine eng(44100.0);
    eng.choose_program(1, 6);  // horns8
    std::vector<PhraseEngine::Note> notes = {{53, 0.0, 0.3, 100}, {57, 0.4, 0.75, 80}, {60, 0.7, 1.0, 110},
                                             {48, 1.1, 1.5, 100}, {55, 1.1, 1.5, 90}};
    const size_t start = eng.play(notes, 0.4);
    std::vector<float> kept;
    for (size_t i = start; i < eng.out.size(); i += kStep)
        kept.push_back(eng.out[i]);
    return kept;
}

const std::string kReference = std::string(TALVEX_TEST_DATA_DIR) + "/horns8_phrase.f32";
}  // namespace

TEST(RenderReference, HornSectionPhraseMatchesTheStoredRenderingToFloatRounding)
{
    const std::vector<float> now = render_horn_phrase();
    ASSERT_GT(now.size(), 10000u);
    // TALVEX_WRITE_REFERENCE=1 writes the reference from this build instead.
    if (std::getenv("TALVEX_WRITE_REFERENCE")) {
        FILE* f = std::fopen(kReference.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(now.data(), sizeof(float), now.size(), f);
        std::fclose(f);
        GTEST_SKIP() << "reference written";
    }
    std::vector<float> ref(now.size() + 1);
    FILE* f = std::fopen(kReference.c_str(), "rb");
    ASSERT_NE(f, nullptr) << kReference;
    ref.resize(std::fread(ref.data(), sizeof(float), ref.size(), f));
    std::fclose(f);
    ASSERT_EQ(ref.size(), now.size());
    double peak = 0.0, worst = 0.0;
    size_t at = 0;
    for (size_t i = 0; i < now.size(); ++i) {
        ASSERT_TRUE(std::isfinite(now[i])) << i;
        peak = std::max(peak, static_cast<double>(std::fabs(ref[i])));
        const double d = std::fabs(static_cast<double>(now[i]) - ref[i]);
        if (d > worst) {
            worst = d;
            at = i;
        }
    }
    RecordProperty("peak", std::to_string(peak));
    RecordProperty("worst_difference", std::to_string(worst));
    EXPECT_GT(peak, 0.01);  // the phrase sounds
    EXPECT_LT(worst, 1e-5) << "at kept sample " << at;
}
