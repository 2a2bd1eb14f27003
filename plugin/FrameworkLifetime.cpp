#include "plugin/FrameworkLifetime.h"

// The wrapper's message thread class needs the framework's X11 declarations.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

void keep_framework_until_unload()
{
    // Only where the wrapper runs the framework's message thread itself (the host calls
    // from another thread). A thread that is the message thread already belongs to a
    // process (or a host run loop) that runs the framework's messages on its own; a
    // message thread started here would take that role away from it.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        return;
    // The wrapper holds the same two while it creates an instance, so both are running
    // here. At unloading the thread stops first, then the framework shuts down.
    struct CKeeper
    {
        juce::ScopedJuceInitialiser_GUI framework;
        juce::SharedResourcePointer<juce::MessageThread> message_thread;
    };
    static CKeeper keeper;
}
