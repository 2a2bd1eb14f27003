#pragma once

#include <juce_core/juce_core.h>

#include "engine/ISynthCore.h"
#include "plugin/TalvexProcessor.h"

// The engine of a processor, reached anew on every use; null without a processor or
// once the processor has let its engine go. Widgets then do nothing.
inline ISynthCore* engine_of(TalvexProcessor* processor)
{
    return processor ? processor->engine : nullptr;
}

// A name the engine copies into a buffer of kNameBufferSize bytes, read back with its
// end guaranteed.
template <class Fetch>
juce::String engine_name(Fetch&& fetch)
{
    char buffer[kNameBufferSize + 1] = {};
    fetch(buffer);
    buffer[kNameBufferSize] = '\0';
    return juce::String::fromUTF8(buffer);
}
