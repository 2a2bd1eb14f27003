// Draws a WAV file's spectrogram as a PNG picture a musician can read: time in seconds
// from left to right, frequency in Hz from 40 Hz at the bottom to 12 kHz at the top
// on a logarithmic scale, the level in dBFS as colour with its scale at the right, a
// title, and the names of the piece's slots above their time spans (--slots, a table
// of "FROM TO NAME" lines as talvex_demo_piece prints it).
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "picture/SpectrogramPicture.h"

namespace {

constexpr int kFftOrder = 12;
constexpr int kFftSize = 1 << kFftOrder;
constexpr float kFloorDb = -150.0f;

const char* const kUsage =
    "usage: talvex_spectrogram IN.wav OUT.png [--slots FILE] [--title TEXT] | --help\n"
    "  IN.wav        the audio to draw (its channels' mean)\n"
    "  OUT.png       the picture to write (written whole or not at all)\n"
    "  --slots FILE  name the piece's slots above their time spans: \"FROM TO NAME\"\n"
    "                lines, in seconds, as talvex_demo_piece prints them\n"
    "  --title TEXT  the picture's title (default: \"Spectrogram of \" and IN's name)\n"
    "  --help        print this text\n";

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

// The level of each plot row (dBFS of a sine) in the window centred at `centre`.
void column_levels(const std::vector<float>& mono, double rate, size_t centre, juce::dsp::FFT& fft,
                   const std::vector<float>& window, float* levels)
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
    for (int y = 0; y < picture::kPlotHeight; ++y) {
        int lo = static_cast<int>(std::floor(picture_row_hz(y + 1.0) / hz_per_bin));
        int hi = static_cast<int>(std::ceil(picture_row_hz(y) / hz_per_bin));
        lo = std::clamp(lo, 0, kFftSize / 2);
        hi = std::clamp(hi, lo, kFftSize / 2);
        float peak = 0.0f;
        for (int k = lo; k <= hi; ++k)
            peak = std::max(peak, data[static_cast<size_t>(k)]);
        levels[y] = juce::Decibels::gainToDecibels(peak / full_scale, kFloorDb);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    juce::String slots_path, title;
    bool slots_given = false;
    std::vector<juce::String> files;
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            help = true;
        } else if (std::strcmp(argv[i], "--slots") == 0 && i + 1 < argc) {
            slots_given = true;
            slots_path = juce::String::fromUTF8(argv[++i]);
        } else if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
            title = juce::String::fromUTF8(argv[++i]);
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "talvex_spectrogram: unknown option or missing value: %s\n%s", argv[i], kUsage);
            return 2;
        } else {
            files.emplace_back(juce::String::fromUTF8(argv[i]));
        }
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "talvex_spectrogram: needs IN.wav and OUT.png\n%s", kUsage);
        return 2;
    }
    if (files[0].isEmpty() || files[1].isEmpty() || (slots_given && slots_path.isEmpty()))
        return fail("a path is empty (IN.wav, OUT.png and --slots each need one)");
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File in = cwd.getChildFile(files[0]);
    const juce::File out = cwd.getChildFile(files[1]);
    if (title.isEmpty())
        title = "Spectrogram of " + in.getFileName();
    // The picture's folder is checked before the work, so that a run that cannot write
    // its picture stops at once.
    if (out.isDirectory())
        return fail(out.getFullPathName() + " is a folder, not a file");
    if (!out.getParentDirectory().isDirectory() || !out.getParentDirectory().hasWriteAccess())
        return fail("cannot write " + out.getFullPathName() + " (no folder there that can be written)");

    std::vector<PictureSlot> slots;
    if (slots_path.isNotEmpty()) {
        const juce::File file = cwd.getChildFile(slots_path);
        int bad_line = 0;
        if (!file.existsAsFile())
            return fail("cannot read " + file.getFullPathName());
        if (!read_slot_table(file.loadFileAsString().toStdString(), slots, bad_line))
            return fail(file.getFullPathName() + ":" + juce::String(bad_line) + ": not a slot (FROM TO NAME, in seconds)");
    }

    std::vector<float> mono;
    double rate = 0.0;
    if (!read_mono(in, mono, rate))
        return fail("cannot read " + in.getFullPathName() + " as audio");

    juce::dsp::FFT fft(kFftOrder);
    std::vector<float> window(kFftSize);
    for (int i = 0; i < kFftSize; ++i)
        window[static_cast<size_t>(i)] = 0.5f - 0.5f * std::cos(juce::MathConstants<float>::twoPi * i / kFftSize);
    SpectrogramLevels levels;
    levels.seconds = static_cast<double>(mono.size()) / rate;
    levels.db.assign(static_cast<size_t>(picture::kPlotWidth) * picture::kPlotHeight, kFloorDb);
    for (int x = 0; x < picture::kPlotWidth; ++x) {
        const size_t centre = static_cast<size_t>((x + 0.5) / picture::kPlotWidth * static_cast<double>(mono.size()));
        column_levels(mono, rate, centre, fft, window, &levels.db[static_cast<size_t>(x) * picture::kPlotHeight]);
    }
    const RgbImage drawn = draw_spectrogram_picture(levels, slots, title.toStdString());

    juce::Image image(juce::Image::RGB, drawn.width, drawn.height, false);
    for (int y = 0; y < drawn.height; ++y)
        for (int x = 0; x < drawn.width; ++x)
            image.setPixelAt(x, y, juce::Colour(0xff000000u | drawn.get(x, y)));
    // Written beside OUT.png under another name, which takes its name when whole.
    const juce::TemporaryFile partial(out, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream stream(partial.getFile());
        if (!stream.openedOk() || !juce::PNGImageFormat().writeImageToStream(image, stream))
            return fail("cannot write " + out.getFullPathName());
        stream.flush();
        if (stream.getStatus().failed())
            return fail("cannot write " + out.getFullPathName());
    }
    if (!partial.overwriteTargetFileWithTemporary())
        return fail("cannot write " + out.getFullPathName());
    std::printf("wrote %s (%d x %d)\n", out.getFullPathName().toRawUTF8(), drawn.width, drawn.height);
    return 0;
}
