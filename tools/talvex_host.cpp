// The project's own console VST3 host: loads a .vst3 bundle by path through the
// framework's VST3 hosting, exactly as a host does, and prints its identity, renders
// MIDI to a WAV file, and saves and restores its state. It needs no display.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: talvex_host BUNDLE.vst3 [options]\n"
    "\n"
    "Loads the VST3 plug-in and runs these steps in this order: --restore, --info,\n"
    "--render, --save. Exit code 0 on success, 1 with a message on stderr otherwise.\n"
    "\n"
    "  --info             print identity, buses and programs, one \"key: value\" per line\n"
    "  --restore FILE     restore the plug-in state from FILE\n"
    "  --save FILE        save the plug-in state to FILE\n"
    "  --render OUT.wav   render audio into OUT.wav (output bus channels)\n"
    "  --midi FILE.mid    standard MIDI file to render (default: a built-in phrase)\n"
    "  --input IN.wav     audio fed to the input bus (same rate; mono goes to every\n"
    "                     input channel; shorter input is followed by silence)\n"
    "  --rate HZ          sample rate (default 44100)\n"
    "  --block N          block size in samples (default 512)\n"
    "  --samples N        length to render in samples (default: last MIDI event plus\n"
    "                     one second, or the input's length when that is longer)\n"
    "  --float            write 32-bit float samples (default 16-bit integer)\n"
    "  --help             print this text\n";

struct Options
{
    juce::String bundle;
    bool info = false;
    juce::String restore_file;
    juce::String save_file;
    juce::String render_file;
    juce::String midi_file;
    juce::String input_file;
    double rate = 44100.0;
    int block = 512;
    juce::int64 samples = -1;
    bool write_float = false;
};

struct TimedMessage
{
    juce::int64 sample;
    juce::MidiMessage message;
};

bool fail(const juce::String& text)
{
    std::fprintf(stderr, "talvex_host: %s\n", text.toRawUTF8());
    return false;
}

bool parse_number(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

bool parse_options(int argc, char** argv, Options& opt, bool& help)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        auto value = [&]() { return juce::String::fromUTF8(argv[++i]); };
        double number = 0.0;
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        } else if (arg == "--info") {
            opt.info = true;
        } else if (arg == "--float") {
            opt.write_float = true;
        } else if (arg == "--restore" && has_value) {
            opt.restore_file = value();
        } else if (arg == "--save" && has_value) {
            opt.save_file = value();
        } else if (arg == "--render" && has_value) {
            opt.render_file = value();
        } else if (arg == "--midi" && has_value) {
            opt.midi_file = value();
        } else if (arg == "--input" && has_value) {
            opt.input_file = value();
        } else if (arg == "--rate" && has_value) {
            if (!parse_number(argv[++i], number) || number <= 0.0)
                return fail("--rate needs a positive number");
            opt.rate = number;
        } else if (arg == "--block" && has_value) {
            if (!parse_number(argv[++i], number) || number < 1.0 || number > 65536.0 || number != std::floor(number))
                return fail("--block needs a whole number from 1 to 65536");
            opt.block = static_cast<int>(number);
        } else if (arg == "--samples" && has_value) {
            if (!parse_number(argv[++i], number) || number < 0.0 || number > 1.0e9 || number != std::floor(number))
                return fail("--samples needs a whole number from 0 to 1000000000");
            opt.samples = static_cast<juce::int64>(number);
        } else if (arg.rfind("--", 0) == 0) {
            return fail("unknown option or missing value: " + juce::String(arg));
        } else if (opt.bundle.isEmpty()) {
            opt.bundle = juce::String::fromUTF8(arg.c_str());
        } else {
            return fail("more than one bundle given: " + juce::String(arg));
        }
    }
    if (opt.bundle.isEmpty())
        return fail("no bundle given (see --help)");
    if (opt.render_file.isEmpty() && (opt.midi_file.isNotEmpty() || opt.input_file.isNotEmpty()))
        return fail("--midi and --input need --render");
    return true;
}

juce::File file_from_arg(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// A short phrase over two channels: a legato line with a controller, pitch bend and a
// velocity-0 note-off on channel 1, a two-note chord on channel 2.
std::vector<TimedMessage> builtin_phrase(double rate)
{
    struct Step
    {
        double seconds;
        juce::MidiMessage message;
    };
    const std::vector<Step> steps = {
        {0.00, juce::MidiMessage::controllerEvent(1, 7, 100)},
        {0.00, juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(90))},
        {0.01, juce::MidiMessage::noteOn(2, 48, static_cast<juce::uint8>(70))},
        {0.01, juce::MidiMessage::noteOn(2, 55, static_cast<juce::uint8>(70))},
        {0.45, juce::MidiMessage::noteOn(1, 64, static_cast<juce::uint8>(100))},
        {0.50, juce::MidiMessage::noteOff(1, 60, static_cast<juce::uint8>(64))},
        {0.70, juce::MidiMessage::controllerEvent(1, 1, 80)},
        {0.95, juce::MidiMessage::noteOn(1, 67, static_cast<juce::uint8>(110))},
        {1.00, juce::MidiMessage::noteOff(1, 64, static_cast<juce::uint8>(64))},
        {1.10, juce::MidiMessage::pitchWheel(1, 0x2000 + 1200)},
        {1.30, juce::MidiMessage::pitchWheel(1, 0x2000)},
        {1.50, juce::MidiMessage::noteOn(1, 67, static_cast<juce::uint8>(0))},
        {1.50, juce::MidiMessage::noteOn(1, 72, static_cast<juce::uint8>(95))},
        {1.60, juce::MidiMessage::noteOff(2, 48, static_cast<juce::uint8>(64))},
        {1.60, juce::MidiMessage::noteOff(2, 55, static_cast<juce::uint8>(64))},
        {2.00, juce::MidiMessage::noteOff(1, 72, static_cast<juce::uint8>(64))},
    };
    std::vector<TimedMessage> out;
    for (const Step& s : steps)
        out.push_back({static_cast<juce::int64>(std::llround(s.seconds * rate)), s.message});
    return out;
}

bool read_midi_file(const juce::File& file, double rate, std::vector<TimedMessage>& out)
{
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return fail("cannot open MIDI file " + file.getFullPathName());
    juce::MidiFile midi;
    if (!midi.readFrom(in))
        return fail("not a standard MIDI file: " + file.getFullPathName());
    midi.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence all;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        all.addSequence(*midi.getTrack(t), 0.0);
    for (const juce::MidiMessageSequence::MidiEventHolder* e : all) {
        if (e->message.isMetaEvent())
            continue;
        const double seconds = std::max(0.0, e->message.getTimeStamp());
        out.push_back({static_cast<juce::int64>(std::llround(seconds * rate)), e->message});
    }
    return true;
}

bool read_input_audio(const juce::File& file, double rate, juce::AudioBuffer<float>& out)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return fail("cannot read input audio " + file.getFullPathName());
    if (reader->sampleRate != rate)
        return fail("input audio is at " + juce::String(reader->sampleRate) + " Hz, rendering at " + juce::String(rate) +
                    " Hz");
    if (reader->numChannels < 1 || reader->lengthInSamples > 1000000000)
        return fail("input audio has no channels or is too long");
    const int length = static_cast<int>(reader->lengthInSamples);
    out.setSize(static_cast<int>(reader->numChannels), length);
    if (!reader->read(&out, 0, length, 0, true, true))
        return fail("cannot read the samples of " + file.getFullPathName());
    return true;
}

bool write_wav(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, bool write_float)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        return fail("cannot write " + file.getFullPathName());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
        stream.get(), rate, static_cast<unsigned>(audio.getNumChannels()), write_float ? 32 : 16, {}, 0));
    if (writer == nullptr)
        return fail("cannot write a WAV file with " + juce::String(audio.getNumChannels()) + " channels at " +
                    juce::String(rate) + " Hz");
    stream.release();  // the writer owns it now
    if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()))
        return fail("writing " + file.getFullPathName() + " failed");
    return true;
}

// A transport that plays from 0 at 120 beats per minute in 4/4.
class RenderPlayHead : public juce::AudioPlayHead
{
public:
    explicit RenderPlayHead(double rate_) : rate(rate_) {}
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double seconds = static_cast<double>(position) / rate;
        info.setBpm(120.0);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setTimeInSamples(position);
        info.setTimeInSeconds(seconds);
        info.setPpqPosition(seconds * 2.0);
        info.setPpqPositionOfLastBarStart(std::floor(seconds * 2.0 / 4.0) * 4.0);
        info.setIsPlaying(true);
        return info;
    }
    double rate;
    juce::int64 position = 0;
};

bool print_info(const juce::PluginDescription& desc, juce::AudioPluginInstance& plugin)
{
    std::printf("name: %s\n", desc.name.toRawUTF8());
    std::printf("vendor: %s\n", desc.manufacturerName.toRawUTF8());
    std::printf("version: %s\n", desc.version.toRawUTF8());
    std::printf("category: %s\n", desc.category.toRawUTF8());
    std::printf("instrument: %s\n", desc.isInstrument ? "yes" : "no");
    std::printf("accepts midi: %s\n", plugin.acceptsMidi() ? "yes" : "no");
    std::printf("produces midi: %s\n", plugin.producesMidi() ? "yes" : "no");
    for (const bool is_input : {true, false}) {
        const char* kind = is_input ? "input" : "output";
        const int count = plugin.getBusCount(is_input);
        std::printf("%s buses: %d\n", kind, count);
        for (int i = 0; i < count; ++i) {
            const juce::AudioProcessor::Bus* bus = plugin.getBus(is_input, i);
            std::printf("%s bus %d: %s, %d channels\n", kind, i, bus->getName().toRawUTF8(), bus->getNumberOfChannels());
        }
    }
    const int programs = plugin.getNumPrograms();
    std::printf("programs: %d\n", programs);
    for (int i = 0; i < programs; ++i)
        std::printf("program %d: %s\n", i, plugin.getProgramName(i).toRawUTF8());
    std::fflush(stdout);
    return true;
}

bool render(const Options& opt, juce::AudioPluginInstance& plugin)
{
    std::vector<TimedMessage> events;
    if (opt.midi_file.isNotEmpty()) {
        if (!read_midi_file(file_from_arg(opt.midi_file), opt.rate, events))
            return false;
    } else {
        events = builtin_phrase(opt.rate);
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedMessage& a, const TimedMessage& b) { return a.sample < b.sample; });

    juce::AudioBuffer<float> input;
    if (opt.input_file.isNotEmpty() && !read_input_audio(file_from_arg(opt.input_file), opt.rate, input))
        return false;

    juce::int64 total = opt.samples;
    if (total < 0) {
        total = (events.empty() ? 0 : events.back().sample) + static_cast<juce::int64>(opt.rate);
        total = std::max(total, static_cast<juce::int64>(input.getNumSamples()));
    }
    if (total > std::numeric_limits<int>::max())
        return fail("render too long");

    const int ins = plugin.getTotalNumInputChannels();
    const int outs = plugin.getTotalNumOutputChannels();
    if (outs < 1)
        return fail("the plug-in has no output channels");

    RenderPlayHead head(opt.rate);
    plugin.setPlayHead(&head);
    plugin.setNonRealtime(true);
    plugin.prepareToPlay(opt.rate, opt.block);

    juce::AudioBuffer<float> block(std::max(ins, outs), opt.block);
    juce::AudioBuffer<float> output(outs, static_cast<int>(total));
    juce::MidiBuffer midi;
    size_t next_event = 0;
    for (juce::int64 pos = 0; pos < total; pos += opt.block) {
        const int n = static_cast<int>(std::min<juce::int64>(opt.block, total - pos));
        juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), block.getNumChannels(), n);
        view.clear();
        for (int ch = 0; ch < ins && input.getNumChannels() > 0; ++ch) {
            const int src = std::min(ch, input.getNumChannels() - 1);
            const int available = static_cast<int>(std::clamp<juce::int64>(input.getNumSamples() - pos, 0, n));
            if (available > 0)
                view.copyFrom(ch, 0, input, src, static_cast<int>(pos), available);
        }
        midi.clear();
        while (next_event < events.size() && events[next_event].sample < pos + n) {
            midi.addEvent(events[next_event].message, static_cast<int>(events[next_event].sample - pos));
            ++next_event;
        }
        head.position = pos;
        plugin.processBlock(view, midi);
        for (int ch = 0; ch < outs; ++ch)
            output.copyFrom(ch, static_cast<int>(pos), view, ch, 0, n);
    }
    plugin.releaseResources();
    plugin.setPlayHead(nullptr);

    return write_wav(file_from_arg(opt.render_file), output, opt.rate, opt.write_float);
}

bool save_state(const juce::File& file, juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    if (!file.replaceWithData(state.getData(), state.getSize()))
        return fail("cannot write state file " + file.getFullPathName());
    return true;
}

bool restore_state(const juce::File& file, juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    if (!file.existsAsFile() || !file.loadFileAsData(state))
        return fail("cannot read state file " + file.getFullPathName());
    if (state.getSize() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return fail("state file too large: " + file.getFullPathName());
    plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    return true;
}

bool run(const Options& opt)
{
    const juce::File bundle = file_from_arg(opt.bundle);
    if (!bundle.exists())
        return fail("no such bundle: " + bundle.getFullPathName());

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
        return fail("no VST3 plug-in found in " + bundle.getFullPathName());
    const juce::PluginDescription desc = *types[0];

    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin =
        format.createInstanceFromDescription(desc, opt.rate, opt.block, error);
    if (plugin == nullptr)
        return fail("cannot create an instance of " + desc.name + ": " + error);

    bool ok = true;
    if (ok && opt.restore_file.isNotEmpty())
        ok = restore_state(file_from_arg(opt.restore_file), *plugin);
    if (ok && opt.info)
        ok = print_info(desc, *plugin);
    if (ok && opt.render_file.isNotEmpty())
        ok = render(opt, *plugin);
    if (ok && opt.save_file.isNotEmpty())
        ok = save_state(file_from_arg(opt.save_file), *plugin);
    plugin = nullptr;  // the instance goes before the framework shuts down
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    bool help = false;
    if (!parse_options(argc, argv, opt, help))
        return 1;
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    juce::ScopedJuceInitialiser_GUI juce_init;
    return run(opt) ? 0 : 1;
}
