// Our comfort-noise helpers against the ones the processing library
// exports without a header (declared here only): the same results where
// the arithmetic is fixed, close ones where ours rounds differently.
#include "media/audio/audio_device/cng_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

extern "C" {
void WebRtcSpl_Init();  // sets the library's function pointers
int16_t WebRtcSpl_RandN(uint32_t* seed);
int32_t WebRtcSpl_Sqrt(int32_t value);
int32_t WebRtcSpl_DivW32W16(int32_t numerator, int16_t denominator);
void WebRtcSpl_ReflCoefToLpc(const int16_t* k, size_t order, int16_t* a);
size_t WebRtcSpl_FilterAR(const int16_t* a, size_t a_length, const int16_t* x, size_t x_length,
                          int16_t* state, size_t state_length, int16_t* state_low,
                          size_t state_low_length, int16_t* filtered, int16_t* filtered_low,
                          size_t filtered_low_length);
// Takes a non-const pointer, which is why the energy test keeps its block non-const.
int32_t WebRtcSpl_Energy(int16_t* samples, size_t n, int* scale);
size_t WebRtcSpl_AutoCorrelation(const int16_t* samples, size_t n, size_t order, int32_t* r,
                                 int* scale);
int16_t WebRtcSpl_LevinsonDurbin(const int32_t* r, int16_t* a, int16_t* k, size_t order);
void WebRtcSpl_GetHanningWindow(int16_t* window, size_t size);
void WebRtcSpl_ScaleVector(const int16_t* in, int16_t* out, int16_t gain, size_t n,
                           int16_t right_shift);
}

namespace {

// The test framework runs SetUp once before the first test, so each test can call the library
// without preparing it.
class LibraryEnvironment : public testing::Environment {
public:
    void SetUp() override { WebRtcSpl_Init(); }
};
// The initialiser does the work: it registers the environment during static initialisation, before
// the tests start. The framework takes ownership of the object, so nothing here deletes it.
const testing::Environment* const kLibrary =
    testing::AddGlobalTestEnvironment(new LibraryEnvironment);

// Coloured test blocks: white noise through a one-pole low-pass of the
// given pole, at the given amplitude (never -32768: the library's scaling
// skips that value).
std::vector<int16_t> block(int n, double pole, double amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> white(0, 1);
    std::vector<int16_t> out(static_cast<size_t>(n));
    double y = 0;
    for (int16_t& v : out) {
        // The pole also lowers the level: the spread settles at sqrt((1 - pole) / (1 + pole)) of
        // the amplitude. With pole 0.9 and amplitude 20000 that is about 4600; with pole 0 the
        // noise stays white at the full amplitude.
        y = pole * y + (1 - pole) * white(random);
        v = static_cast<int16_t>(std::lround(std::clamp(y * amplitude, -32767.0, 32767.0)));
    }
    return out;
}

// The recipe for one call of block(); the tests add the seed.
struct Block {
    int n;
    double pole;
    double amplitude;
};
// Chosen for the edges: the 32767 case has a spread near 18900, so its peaks are clipped and the
// sums need scaling; 161 is an odd length holding little but 0 and 1 or -1; the last block is pure
// silence.
const Block kBlocks[] = {{160, 0.0, 3000}, {320, 0.9, 20000}, {640, 0.5, 32767},
                         {80, 0.95, 40},   {161, 0.3, 1},     {640, 0.0, 0}};

TEST(CngSignal, GaussianNoiseMatchesTheLibrarysStatistics) {
    // Returns mean, standard deviation and kurtosis of 200000 draws. Both generators start from
    // the same seed but only their statistics are compared, since their sequences need not agree.
    const auto stats = [](int16_t (*next)(uint32_t*)) {
        uint32_t seed = 7777;
        double sum = 0, squares = 0, fourth = 0;
        const int n = 200000;
        for (int i = 0; i < n; ++i) {
            const double v = next(&seed) / 8192.0;
            sum += v;
            squares += v * v;
            fourth += v * v * v * v;
        }
        // The fourth moment below is taken about zero, not about the mean, which is close enough
        // only because the mean is itself near zero.
        const double variance = squares / n - (sum / n) * (sum / n);
        return std::vector<double>{sum / n, std::sqrt(variance),
                                   fourth / n / (variance * variance)};
    };
    const std::vector<double> ours = stats(cng_spl_rand_n);
    const std::vector<double> theirs = stats(WebRtcSpl_RandN);
    // The mean of 200000 draws with spread 1 has a standard error of about 0.0022, so 0.01 leaves
    // more than four of them.
    EXPECT_NEAR(ours[0], 0, 0.01);
    EXPECT_NEAR(ours[1], theirs[1], 0.05 * theirs[1]);  // Q13: sigma about 8192 (theirs 0.96)
    EXPECT_NEAR(ours[2], theirs[2], 0.2);               // Gaussian kurtosis 3
}

TEST(CngSignal, SquareRootWithinTheLibrarysApproximation) {
    const int32_t values[] = {0,    1,     2,     3,       4,         99,         100,
                              8192, 65535, 65536, 1000000, 675693734, 0x7FFFFFFF, -5};
    for (int32_t v : values) {
        const int32_t ours = cng_spl_sqrt(v);
        if (v > 0) {
            // Together with the next check this demands the exact floor of the root: 99 must give
            // 9, as 81 <= 99 < 100. The 64-bit products are needed for 0x7FFFFFFF, whose root is
            // 46340: 46341 squared no longer fits 32 bits.
            EXPECT_LE(static_cast<int64_t>(ours) * ours, v) << v;
            EXPECT_GT(static_cast<int64_t>(ours + 1) * (ours + 1), v) << v;
            // The library's root is an approximation, so it may differ by 1 plus one percent of
            // ours.
            EXPECT_NEAR(ours, WebRtcSpl_Sqrt(v), 1 + 0.01 * ours) << v;
        } else {
            // Zero and negative input both give 0.
            EXPECT_EQ(ours, 0) << v;
        }
    }
}

TEST(CngSignal, DivisionAndScalingMatchTheLibrary) {
    // INT32_MIN itself is left out because dividing it by -1 gives 2^31, which does not fit the
    // result.
    const int32_t numerators[] = {0, 1, -1, 100000, -100000, 0x7FFFFFFF, INT32_MIN + 1};
    const int16_t denominators[] = {1, -1, 3, 160, -320, 32767};
    for (int32_t n : numerators) {
        for (int16_t d : denominators)
            EXPECT_EQ(cng_spl_div_32_16(n, d), WebRtcSpl_DivW32W16(n, d));
    }
    // A zero denominator answers the largest value instead of trapping; only our function is
    // asked.
    EXPECT_EQ(cng_spl_div_32_16(5, 0), 0x7FFFFFFF);
    const std::vector<int16_t> in = block(160, 0.2, 20000, 3);
    for (int16_t gain : {int16_t{0}, int16_t{1}, int16_t{8640}, int16_t{32767}, int16_t{-300}}) {
        // With shift 13 a gain of 8640 is about 1.05, so 8192 becomes 8640. With shift 0 most
        // products outgrow 16 bits, so the comparison also fixes what becomes of those.
        for (int shift : {0, 13, 15}) {
            std::vector<int16_t> ours(160), theirs(160);
            cng_spl_scale_vector(in.data(), ours.data(), gain, 160, shift);
            WebRtcSpl_ScaleVector(in.data(), theirs.data(), gain, 160, static_cast<int16_t>(shift));
            EXPECT_EQ(ours, theirs) << gain << " >> " << shift;
        }
    }
}

TEST(CngSignal, ReflectionToPolynomialMatchesTheLibrary) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> coefficient(-30000, 30000);
    // All twelve coefficients are drawn each time but only the first order of them are passed on.
    // The result has order + 1 entries, the leading one included, hence the 13 and the <= in the
    // check.
    for (int order = 1; order <= 12; ++order) {
        for (int trial = 0; trial < 20; ++trial) {
            int16_t k[12];
            for (int16_t& v : k) v = static_cast<int16_t>(coefficient(random));
            int16_t ours[13] = {}, theirs[13] = {};
            cng_spl_refl_to_poly(k, order, ours);
            WebRtcSpl_ReflCoefToLpc(k, static_cast<size_t>(order), theirs);
            for (int i = 0; i <= order; ++i) EXPECT_EQ(ours[i], theirs[i]) << order << ":" << i;
        }
    }
}

TEST(CngSignal, AllPoleFilterMatchesTheLibraryAcrossCalls) {
    const int16_t k[12] = {-20000, 12000, -5000, 3000, -1000, 800, -400, 200, -100, 50, -20, 10};
    int16_t a[13];
    cng_spl_refl_to_poly(k, 12, a);
    // Declared outside the loop on purpose: each block continues from the memory the previous one
    // left, and each implementation keeps its own.
    int16_t oursState[12] = {}, oursLow[12] = {}, theirsState[12] = {}, theirsLow[12] = {};
    // 12 equals the filter order, the shortest block that replaces the whole memory; the 640 block
    // after it then starts from exactly those samples.
    for (int n : {160, 320, 12, 640}) {
        const std::vector<int16_t> x = block(n, 0.0, 2000, static_cast<unsigned>(n));
        std::vector<int16_t> ours(static_cast<size_t>(n)), oursFrac(static_cast<size_t>(n));
        std::vector<int16_t> theirs(static_cast<size_t>(n)), theirsFrac(static_cast<size_t>(n));
        cng_spl_filter_ar(a, 13, x.data(), n, oursState, oursLow, 12, ours.data(), oursFrac.data());
        WebRtcSpl_FilterAR(a, 13, x.data(), static_cast<size_t>(n), theirsState, 12, theirsLow, 12,
                           theirs.data(), theirsFrac.data(), static_cast<size_t>(n));
        EXPECT_EQ(ours, theirs) << n;
        EXPECT_EQ(oursFrac, theirsFrac) << n;
        // Equal output is not enough: a difference in the saved state or its low-order part would
        // only show in a later call.
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(oursState[i], theirsState[i]) << n << ":" << i;
            EXPECT_EQ(oursLow[i], theirsLow[i]) << n << ":" << i;
        }
    }
}

TEST(CngSignal, EnergyAndAutocorrelationMatchTheLibrary) {
    for (const Block& b : kBlocks) {
        std::vector<int16_t> x = block(b.n, b.pole, b.amplitude, 5);
        int oursScale = -1, theirsScale = -1;
        EXPECT_EQ(cng_spl_energy(x.data(), b.n, &oursScale),
                  WebRtcSpl_Energy(x.data(), static_cast<size_t>(b.n), &theirsScale))
            << b.n << " " << b.amplitude;
        // The result is a sum shifted right by scale, so equal numbers mean equal energies only if
        // the shifts agree too. Three full-scale squares already exceed 31 bits, which is why loud
        // blocks need a shift.
        EXPECT_EQ(oursScale, theirsScale);
        int32_t ours[13], theirs[13];
        EXPECT_EQ(cng_spl_autocorrelation(x.data(), b.n, 12, ours, &oursScale), 13);
        WebRtcSpl_AutoCorrelation(x.data(), static_cast<size_t>(b.n), 12, theirs, &theirsScale);
        EXPECT_EQ(oursScale, theirsScale);
        // Lag 0 to lag 12 makes 13 values for order 12.
        for (int i = 0; i < 13; ++i) EXPECT_EQ(ours[i], theirs[i]) << b.n << " lag " << i;
    }
}

TEST(CngSignal, LevinsonDurbinCloseToTheLibrary) {
    for (const Block& b : kBlocks) {
        if (b.amplitude < 100) continue;  // too quiet for a useful comparison
        const std::vector<int16_t> x = block(b.n, b.pole, b.amplitude, 9);
        int32_t r[13];
        int scale = 0;
        cng_spl_autocorrelation(x.data(), b.n, 12, r, &scale);
        // Each order reads the first order + 1 lags of the same r, so one autocorrelation serves
        // all three.
        for (int order : {1, 4, 12}) {
            int16_t oursA[13], oursK[12], theirsA[13], theirsK[12];
            EXPECT_TRUE(cng_spl_levinson_durbin(r, oursA, oursK, order));
            // The library answers 1 for a stable filter.
            EXPECT_EQ(WebRtcSpl_LevinsonDurbin(r, theirsA, theirsK, static_cast<size_t>(order)), 1);
            for (int i = 0; i < order; ++i)
                EXPECT_NEAR(oursK[i], theirsK[i], 40) << order << ":" << i;
            for (int i = 0; i <= order; ++i)
                EXPECT_NEAR(oursA[i], theirsA[i], 40) << order << ":" << i;
        }
    }
    // With r0 = 0 there is no energy to normalise by, so the recursion must refuse.
    int32_t silent[13] = {};
    int16_t a[13], k[12];
    EXPECT_FALSE(cng_spl_levinson_durbin(silent, a, k, 12));
    // After the first step the remaining error is r0 * (1 - 1) = 0, and the second step would have
    // to divide by it.
    int32_t unstable[3] = {100, 100, 100};  // |r1| = r0: a reflection of magnitude 1
    EXPECT_FALSE(cng_spl_levinson_durbin(unstable, a, k, 2));
}

TEST(CngSignal, HannHalfWindowCloseToTheLibrary) {
    for (int size : {40, 80, 160, 320}) {
        std::vector<int16_t> ours(static_cast<size_t>(size)), theirs(static_cast<size_t>(size));
        cng_spl_hann_half(ours.data(), size);
        WebRtcSpl_GetHanningWindow(theirs.data(), static_cast<size_t>(size));
        for (int i = 0; i < size; ++i) EXPECT_NEAR(ours[i], theirs[i], 60) << size << ":" << i;
        // The rising half must end on exactly 1.0 in Q14, which is 16384; the line below only asks
        // that it starts near zero, under about 3 percent. The tolerance of 60 against the library
        // is about 0.4 percent.
        EXPECT_EQ(ours[static_cast<size_t>(size) - 1], 16384);
        EXPECT_LT(ours[0], 500);
    }
}

}  // namespace
