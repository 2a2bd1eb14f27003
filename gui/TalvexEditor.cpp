#include "gui/TalvexEditor.h"

#include "plugin/TalvexProcessor.h"

TalvexEditor::TalvexEditor(TalvexProcessor* processor_) : juce::AudioProcessorEditor(processor_), processor(processor_)
{
    setSize(kWidth, kHeight);
}

TalvexEditor::~TalvexEditor() = default;

void TalvexEditor::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}
