#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class TalvexProcessor;

// The control-panel window of one plug-in instance. It reaches the engine only
// through its processor. The panel shows nothing yet.
class TalvexEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int kWidth = 674;
    static constexpr int kHeight = 631;

    explicit TalvexEditor(TalvexProcessor* processor);
    ~TalvexEditor() override;

    void paint(juce::Graphics& g) override;

    TalvexProcessor* processor;
};
