#include "plugin/TalvexProcessor.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/SynthCore.h"
#include "engine/debug_printf.h"
#include "engine/talvex_mutex.h"
#include "gui/TalvexEditor.h"
#include "gui/TalvexLookAndFeel.h"
#include "instruments/InstrLoader.h"
#include "plugin/FrameworkLifetime.h"
#include "programs/InstrList.h"

namespace {
// How often the message thread looks whether a channel used its program-copy storage.
constexpr int kCopyStorageRefillMs = 50;
}  // namespace

CTalvexLookAndFeel* TalvexProcessor::_talvex_look_and_feel = nullptr;
int32_t TalvexProcessor::_look_and_feel_refcnt = 0;

juce::AudioPlayHead::CurrentPositionInfo TalvexProcessor::default_position()
{
    juce::AudioPlayHead::CurrentPositionInfo p;
    p.bpm = 120.0;
    p.timeSigNumerator = 4;
    p.timeSigDenominator = 4;
    p.timeInSamples = 0;
    p.timeInSeconds = 0.0;
    p.editOriginTime = 0.0;
    p.ppqPosition = 0.0;
    p.ppqPositionOfLastBarStart = 0.0;
    p.frameRate = juce::AudioPlayHead::fps24;
    p.isPlaying = false;
    p.isRecording = false;
    p.ppqLoopStart = 0.0;
    p.ppqLoopEnd = 0.0;
    p.isLooping = false;
    return p;
}

TalvexProcessor::TalvexProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      engine(nullptr), last_position(default_position()), current_program(0)
{
    if (wrapperType == wrapperType_VST3)
        keep_framework_until_unload();
    // On Linux the framework's message thread is its own thread until a host run loop
    // is attached, and the host constructs on another: the window objects of the
    // look-and-feel are touched only under the message-manager lock. One lock covers
    // the look-and-feel, the engine and the default look-and-feel: taking it from the
    // host's thread waits for the message thread to come round (up to a millisecond).
    // The engine's locks come after it, as when the wrapper deletes an instance.
    {
        const juce::MessageManagerLock message_lock;
        if (_look_and_feel_refcnt == 0)
            _talvex_look_and_feel = new CTalvexLookAndFeel();
        ++_look_and_feel_refcnt;

        engine = CSynthCore::create_instance(this);

        juce::LookAndFeel::setDefaultLookAndFeel(_talvex_look_and_feel);
    }

    // Every instrument file is loaded once per process: loaders take turns under their
    // own lock and read each file without any lock that a running instance's block
    // processing takes; only the registration takes the process-wide one.
    load_all_instruments();
    engine->update_instr_ptrs();
    copy_storage_refill.core = static_cast<CSynthCore*>(engine);
    copy_storage_refill.startTimer(kCopyStorageRefillMs);
}

void TalvexProcessor::CCopyStorageRefill::timerCallback()
{
    if (core)
        core->prepare_copy_storages();
}

TalvexProcessor::~TalvexProcessor()
{
    {
        // Holding the message thread: no refill runs while the timer stops.
        const juce::MessageManagerLock message_lock;
        copy_storage_refill.stopTimer();
        copy_storage_refill.core = nullptr;
    }
    delete engine;
    engine = nullptr;

    if (_look_and_feel_refcnt-- <= 1) {
        const juce::MessageManagerLock message_lock;
        delete _talvex_look_and_feel;
        _talvex_look_and_feel = nullptr;
        _look_and_feel_refcnt = 0;
    }
}

const juce::String TalvexProcessor::getName() const { return "TalvexEnsemble"; }

void TalvexProcessor::prepareToPlay(double sampleRate, int)
{
    if (!engine->set_fs(sampleRate))
        debug_printf("TalvexProcessor::prepareToPlay: rate %g refused, keeping %g\n", sampleRate, engine->get_fs());
}

void TalvexProcessor::releaseResources() { engine->kill(); }

bool TalvexProcessor::update_last_position()
{
    last_position = default_position();
    juce::AudioPlayHead* head = getPlayHead();
    if (head == nullptr)
        return false;
    const juce::Optional<juce::AudioPlayHead::PositionInfo> pos = head->getPosition();
    if (!pos.hasValue())
        return false;

    if (const auto bpm = pos->getBpm())
        last_position.bpm = *bpm;
    if (const auto sig = pos->getTimeSignature()) {
        last_position.timeSigNumerator = sig->numerator;
        last_position.timeSigDenominator = sig->denominator;
    }
    const auto samples = pos->getTimeInSamples();
    if (samples)
        last_position.timeInSamples = *samples;
    if (const auto seconds = pos->getTimeInSeconds())
        last_position.timeInSeconds = *seconds;
    if (const auto origin = pos->getEditOriginTime())
        last_position.editOriginTime = *origin;
    if (const auto ppq = pos->getPpqPosition())
        last_position.ppqPosition = *ppq;
    if (const auto bar = pos->getPpqPositionOfLastBarStart())
        last_position.ppqPositionOfLastBarStart = *bar;
    if (const auto rate = pos->getFrameRate())
        last_position.frameRate = *rate;
    if (const auto loop = pos->getLoopPoints()) {
        last_position.ppqLoopStart = loop->ppqStart;
        last_position.ppqLoopEnd = loop->ppqEnd;
    }
    last_position.isPlaying = pos->getIsPlaying();
    last_position.isRecording = pos->getIsRecording();
    last_position.isLooping = pos->getIsLooping();
    return samples.hasValue();
}

void TalvexProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const int samples = buffer.getNumSamples();
    const int outputs = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    if (samples <= 0 || outputs <= 0)
        return;

    // Output channels without an input channel would otherwise carry whatever the
    // host left in them; the engine adds its sound onto the buffer.
    for (int ch = getTotalNumInputChannels(); ch < outputs; ++ch)
        buffer.clear(ch, 0, samples);

    // While the transport plays, the engine's grids and control ticks follow the
    // timeline position of the block; without a position the engine runs on its own
    // clock.
    const bool has_samples = update_last_position();
    static_cast<CSynthCore*>(engine)->follow_timeline(has_samples && last_position.isPlaying,
                                                      last_position.timeInSamples);
    CTalvexPositionInfo position;
    position.bpm = static_cast<float>(last_position.bpm);
    position.time_in_seconds = static_cast<float>(last_position.timeInSeconds);
    position.ppq_position = static_cast<float>(last_position.ppqPosition);

    float** out = const_cast<float**>(buffer.getArrayOfWritePointers());

    // The engine reads a fixed number of bytes; it gets zero-padded copies, and a
    // channel message shorter than its status byte requires is dropped. Controllers
    // that the host delivered in parameter order go back into protocol order.
    size_t count = 0;
    for (const juce::MidiMessageMetadata meta : midiMessages) {
        const int size = meta.numBytes;
        if (size < 1 || meta.data == nullptr)
            continue;
        const juce::uint8 status = meta.data[0];
        if (status >= 0x80 && status < 0xf0 && size < juce::MidiMessage::getMessageLengthFromFirstByte(status))
            continue;
        if (count == midi_slots.size()) {
            hand_to_engine(midi_slots.data(), count, position);
            count = 0;
        }
        CMidiSlot& slot = midi_slots[count++];
        slot.position = std::clamp(meta.samplePosition, 0, samples - 1);
        std::memset(slot.bytes, 0, sizeof slot.bytes);
        std::memcpy(slot.bytes, meta.data, static_cast<size_t>(std::min(size, 4)));
    }
    hand_to_engine(midi_slots.data(), count, position);

    engine->process(out, samples, outputs, false, last_position.timeInSeconds);
}

void TalvexProcessor::hand_to_engine(CMidiSlot* slots, size_t count, CTalvexPositionInfo& position)
{
    put_midi_in_protocol_order(slots, count);
    for (size_t i = 0; i < count; ++i) {
        signed char message[4];
        std::memcpy(message, slots[i].bytes, sizeof message);
        engine->process_event(message, slots[i].position, 0, &position);
    }
}

double TalvexProcessor::getTailLengthSeconds() const { return 0.0; }
bool TalvexProcessor::acceptsMidi() const { return true; }
bool TalvexProcessor::producesMidi() const { return false; }
void TalvexProcessor::reset() { engine->on_start(-1); }

juce::AudioProcessorEditor* TalvexProcessor::createEditor() { return new TalvexEditor(this); }
bool TalvexProcessor::hasEditor() const { return true; }

int TalvexProcessor::getNumPrograms() { return kNumHostPrograms; }
int TalvexProcessor::getCurrentProgram() { return current_program; }
void TalvexProcessor::setCurrentProgram(int index) { current_program = index; }
const juce::String TalvexProcessor::getProgramName(int) { return "TalvexEnsemble"; }
void TalvexProcessor::changeProgramName(int, const juce::String& newName) { engine->set_bank_name(newName.toRawUTF8()); }

namespace {
// The processor's own state follows the engine's chunk after a zero byte, which ends
// the text the engine reads: the engine, and plug-ins that know no such trailer, never
// see it. It holds the host's current program.
const std::string kProgramTrailerTag = "TalvexProcessor program ";

std::string program_trailer(int program)
{
    return kProgramTrailerTag + std::to_string(program) + "\n";
}

// The program of a trailer, or -1 when the bytes are not one.
int read_program_trailer(const char* bytes, size_t size, int num_programs)
{
    const std::string text(bytes, size);
    if (text.compare(0, kProgramTrailerTag.size(), kProgramTrailerTag) != 0)
        return -1;
    size_t at = kProgramTrailerTag.size();
    int program = 0;
    size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4; ++at, ++digits)
        program = program * 10 + (text[at] - '0');
    if (digits == 0 || program >= num_programs || text.substr(at) != "\n")
        return -1;
    return program;
}
}  // namespace

void TalvexProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    void* chunk = nullptr;
    const int size = engine->get_chunk(&chunk, false);
    if (size <= 0 || chunk == nullptr) {
        destData.setSize(0);
        return;
    }
    const std::string trailer = program_trailer(current_program);
    const size_t chunk_size = static_cast<size_t>(size);
    destData.setSize(chunk_size + 1 + trailer.size());
    char* out = static_cast<char*>(destData.getData());
    std::memcpy(out, chunk, chunk_size);
    out[chunk_size] = '\0';
    std::memcpy(out + chunk_size + 1, trailer.data(), trailer.size());
}

void TalvexProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0) {
        debug_printf("TalvexProcessor::setStateInformation: no state to restore\n");
        return;
    }
    // The engine reads the chunk up to a zero byte; a state without the processor's
    // trailer has none, so the engine gets a terminated copy and never reads beyond
    // the host's bytes.
    const char* bytes = static_cast<const char*>(data);
    const size_t size = static_cast<size_t>(sizeInBytes);
    const void* zero = std::memchr(bytes, 0, size);
    const size_t chunk_size = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : size;
    std::vector<char> copy(chunk_size + 1, '\0');
    std::memcpy(copy.data(), bytes, chunk_size);
    // A state whose engine text is refused changes nothing, the host's program
    // included.
    const bool taken = static_cast<CSynthCore*>(engine)->restore_chunk(copy.data(), false);
    if (taken && zero) {
        const int program = read_program_trailer(bytes + chunk_size + 1, size - chunk_size - 1, kNumHostPrograms);
        if (program >= 0)
            current_program = program;
    }
}

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
int TalvexProcessor::getNumParameters() { return 0; }
const juce::String TalvexProcessor::getParameterName(int) { return {}; }
const juce::String TalvexProcessor::getParameterText(int) { return {}; }
float TalvexProcessor::getParameter(int) { return 0.0f; }
void TalvexProcessor::setParameter(int, float) {}
const juce::String TalvexProcessor::getInputChannelName(int channelIndex) const { return juce::String(channelIndex + 1); }
const juce::String TalvexProcessor::getOutputChannelName(int channelIndex) const { return juce::String(channelIndex + 1); }
bool TalvexProcessor::isInputChannelStereoPair(int) const { return true; }
bool TalvexProcessor::isOutputChannelStereoPair(int) const { return true; }
bool TalvexProcessor::silenceInProducesSilenceOut() const { return false; }
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

void TalvexProcessor::suspend_processing(bool on) { suspendProcessing(on); }

// The entry point of the framework's plug-in client.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TalvexProcessor(); }
