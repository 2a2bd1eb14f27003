#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/ISynthCore.h"
#include "plugin/MidiProtocolOrder.h"

class CTalvexLookAndFeel;
class CSynthCore;

// The object the host sees: one per plug-in instance. It owns the engine, loads the
// instrument files the process does not hold yet, shares one look-and-feel among all
// instances and forwards MIDI, audio blocks, the sample rate, resets and the saved
// state to the engine. It has no parameters of its own; the host's program selection
// is only stored.
class TalvexProcessor : public juce::AudioProcessor, public ITalvexProcessor
{
public:
    static constexpr int kNumHostPrograms = 128;

    TalvexProcessor();
    ~TalvexProcessor() override;
    TalvexProcessor(const TalvexProcessor&) = delete;
    TalvexProcessor& operator=(const TalvexProcessor&) = delete;

    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    int getNumParameters() override;
    const juce::String getParameterName(int index) override;
    const juce::String getParameterText(int index) override;
    float getParameter(int index) override;
    void setParameter(int index, float newValue) override;
    const juce::String getInputChannelName(int channelIndex) const override;
    const juce::String getOutputChannelName(int channelIndex) const override;
    bool isInputChannelStereoPair(int index) const override;
    bool isOutputChannelStereoPair(int index) const override;
    bool silenceInProducesSilenceOut() const override;
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    // ITalvexProcessor
    void suspend_processing(bool on) override;

    // The host position with every field at its default: tempo 120, 4/4, 24 frames
    // per second, everything else 0 or false.
    static juce::AudioPlayHead::CurrentPositionInfo default_position();

    ISynthCore* engine;
    juce::AudioPlayHead::CurrentPositionInfo last_position;
    int32_t current_program;

    // The look-and-feel shared by all instances, and how many instances use it.
    static CTalvexLookAndFeel* _talvex_look_and_feel;
    static int32_t _look_and_feel_refcnt;

private:
    // Whether the host reported the block's time in samples.
    bool update_last_position();
    // Puts a run of a block's messages into protocol order and hands them to the engine.
    void hand_to_engine(CMidiSlot* slots, size_t count, CTalvexPositionInfo& position);

    // Looks, on the message thread, at the program-copy storages of the channels whose
    // storage block processing took (a controller made a private copy of a channel's
    // program) or found too small. Block processing keeps a storage for every program
    // it can copy and never waits for this; the timer frees what was used and makes
    // storage for programs that grew or came into the library meanwhile.
    struct CCopyStorageRefill : juce::Timer
    {
        CSynthCore* core = nullptr;
        void timerCallback() override;
    };
    CCopyStorageRefill copy_storage_refill;
    // The block's MIDI messages on their way to the engine (no allocation per block).
    std::array<CMidiSlot, 4096> midi_slots{};
};
