#include "plugin/FrameworkLifetime.h"

// The wrapper's message thread class needs the framework's X11 declarations.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

void keep_framework_until_unload()
{
    // The wrapper holds the same two while it creates an instance, so both are running
    // here. At unloading the thread stops first, then the framework shuts down.
    struct CKeeper
    {
        juce::ScopedJuceInitialiser_GUI framework;
        juce::SharedResourcePointer<juce::MessageThread> message_thread;
    };
    static CKeeper keeper;
}
