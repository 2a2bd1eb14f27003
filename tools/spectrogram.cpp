// Draws a WAV file's spectrogram as a small PNG picture: time from left to right, pitch
// from 40 Hz at the bottom to 12 kHz at the top on a logarithmic scale, level from
// -90 dBFS (black) to 0 dBFS (white) through blue, purple, orange and yellow.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 300;
constexpr int kFftOrder = 12;
constexpr int kFftSize = 1 << kFftOrder;
constexpr double kLowHz = 40.0;
constexpr double kHighHz = 12000.0;
constexpr float kFloorDb = -90.0f;

int fail(const juce::String& message)
{
    std::fprintf(stderr, "talvex_spectrogram: %s\n", message.toRawUTF8());
    return 1;
}

// Both channels' mean; a non-finite sample counts as silence.
bool read_mono(const juce::File& file, std::vector<float>& mono, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (!reader || reader->numChannels == 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
        return false;
    const int length = static_cast<int>(reader->lengthInSamples);
    const int channels = static_cast<int>(reader->numChannels);
    juce::AudioBuffer<float> buffer(channels, length);
    if (!reader->read(&buffer, 0, length, 0, true, true))
        return false;
    rate = reader->sampleRate;
    mono.assign(static_cast<size_t>(length), 0.0f);
    for (int c = 0; c < channels; ++c) {
        const float* x = buffer.getReadPointer(c);
        for (int i = 0; i < length; ++i)
            if (std::isfinite(x[i]))
                mono[static_cast<size_t>(i)] += x[i] / static_cast<float>(channels);
    }
    return rate > 0.0;
}

// The level of each picture row (dBFS of a sine) in the window centred at `centre`.
void column_levels(const std::vector<float>& mono, double rate, size_t centre, juce::dsp::FFT& fft,
                   const std::vector<float>& window, std::vector<float>& levels)
{
    std::vector<float> data(2 * kFftSize, 0.0f);
    for (int i = 0; i < kFftSize; ++i) {
        const long at = static_cast<long>(centre) - kFftSize / 2 + i;
        if (at >= 0 && at < static_cast<long>(mono.size()))
            data[static_cast<size_t>(i)] = mono[static_cast<size_t>(at)] * window[static_cast<size_t>(i)];
    }
    fft.performFrequencyOnlyForwardTransform(data.data(), true);
    // A full-scale sine under the Hann window peaks at a quarter of the window's length.
    const float full_scale = kFftSize / 4.0f;
    const double hz_per_bin = rate / kFftSize;
    auto row_hz = [](double row) { return kLowHz * std::pow(kHighHz / kLowHz, 1.0 - row / kHeight); };
    for (int y = 0; y < kHeight; ++y) {
        int lo = static_cast<int>(std::floor(row_hz(y + 1.0) / hz_per_bin));
        int hi = static_cast<int>(std::ceil(row_hz(y) / hz_per_bin));
        lo = std::clamp(lo, 0, kFftSize / 2);
        hi = std::clamp(hi, lo, kFftSize / 2);
        float peak = 0.0f;
        for (int k = lo; k <= hi; ++k)
            peak = std::max(peak, data[static_cast<size_t>(k)]);
        levels[static_cast<size_t>(y)] = juce::Decibels::gainToDecibels(peak / full_scale, kFloorDb);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.wav OUT.png\n", argv[0]);
        return 2;
    }
    const juce::File in = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
    std::vector<float> mono;
    double rate = 0.0;
    if (!read_mono(in, mono, rate))
        return fail("cannot read " + in.getFullPathName() + " as audio");

    juce::dsp::FFT fft(kFftOrder);
    std::vector<float> window(kFftSize);
    for (int i = 0; i < kFftSize; ++i)
        window[static_cast<size_t>(i)] = 0.5f - 0.5f * std::cos(juce::MathConstants<float>::twoPi * i / kFftSize);
    juce::ColourGradient palette(juce::Colours::black, 0.0f, 0.0f, juce::Colours::white, 1.0f, 0.0f, false);
    palette.addColour(0.25, juce::Colour(0xff1b1464));
    palette.addColour(0.5, juce::Colour(0xff8e2a8e));
    palette.addColour(0.72, juce::Colour(0xfff0703a));
    palette.addColour(0.9, juce::Colour(0xfffbe35a));

    juce::Image image(juce::Image::RGB, kWidth, kHeight, true);
    std::vector<float> levels(kHeight);
    for (int x = 0; x < kWidth; ++x) {
        const size_t centre = static_cast<size_t>((x + 0.5) / kWidth * static_cast<double>(mono.size()));
        column_levels(mono, rate, centre, fft, window, levels);
        for (int y = 0; y < kHeight; ++y)
            image.setPixelAt(x, y, palette.getColourAtPosition(1.0 - levels[static_cast<size_t>(y)] / kFloorDb));
    }

    out.deleteFile();
    juce::FileOutputStream stream(out);
    if (!stream.openedOk() || !juce::PNGImageFormat().writeImageToStream(image, stream))
        return fail("cannot write " + out.getFullPathName());
    stream.flush();
    if (stream.getStatus().failed())
        return fail("cannot write " + out.getFullPathName());
    std::printf("wrote %s (%d x %d)\n", out.getFullPathName().toRawUTF8(), kWidth, kHeight);
    return 0;
}
