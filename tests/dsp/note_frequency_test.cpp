// Note frequencies: the scale and its limits, and the block form in lanes
// giving every note the bits of the one-note form.
#include "dsp/note_frequency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

TEST(NoteFrequency, ScaleAndLimits) {
    EXPECT_EQ(qvn_dsp::noteFrequency(69.0, kRate), 440.0);
    EXPECT_EQ(qvn_dsp::noteFrequency(81.0, kRate), 880.0);
    EXPECT_NEAR(qvn_dsp::noteFrequency(60.0, kRate), 261.6255653005986, 1e-12);
    EXPECT_EQ(qvn_dsp::noteFrequency(-100.0, kRate), 8.0);
    EXPECT_EQ(qvn_dsp::noteFrequency(200.0, kRate), 0.48 * kRate);
    EXPECT_EQ(qvn_dsp::noteFrequency(-INFINITY, kRate), 8.0);
    EXPECT_TRUE(std::isnan(qvn_dsp::noteFrequency(NAN, kRate)));
}

// Blocks of every length around the lane widths, falling like a pitch
// envelope through both limits and a NaN, held, or held and then falling,
// against one note at a time.
TEST(NoteFrequency, BlocksGiveTheBitsOfSingleNotes) {
    std::vector<double> falling(40);
    for (size_t i = 0; i < falling.size(); ++i) falling[i] = 160.0 - 9.5 * double(i);
    falling[13] = NAN;
    std::vector<double> held(40, 57.25);
    std::vector<double> heldThenFalling = held;  // a pitch envelope starting mid-block
    for (size_t i = 6; i < heldThenFalling.size(); ++i) heldThenFalling[i] = falling[i];
    for (const std::vector<double>* notes : {&falling, &held, &heldThenFalling}) {
        for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 32, 40}) {
            std::vector<double> freq(size_t(n) + 1, -1.0);
            qvn_dsp::noteFrequencies(notes->data(), n, kRate, freq.data());
            for (int i = 0; i < n; ++i) {
                const double one = qvn_dsp::noteFrequency((*notes)[size_t(i)], kRate);
                EXPECT_EQ(std::memcmp(&one, &freq[size_t(i)], sizeof one), 0) << n << " " << i;
            }
            EXPECT_EQ(freq[size_t(n)], -1.0) << n;  // nothing written past the block
        }
    }
}

}  // namespace
