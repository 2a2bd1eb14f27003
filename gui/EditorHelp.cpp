/*
 * Guards the engine's guide opener: null arguments fail silently, and a path that is not absolute
 * is rejected before juce::File, which expects one, sees it.
 */
#include "gui/EditorHelp.h"

#include <juce_core/juce_core.h>

#include "engine/ISynthCore.h"
#include "engine/debug_printf.h"

bool open_users_guide(ISynthCore* engine, const char* guide_path)
{
    if (engine == nullptr || guide_path == nullptr)
        return false;
    if (!juce::File::isAbsolutePath(guide_path) || !juce::File(guide_path).existsAsFile()) {
        debug_printf("open_users_guide: no user's guide installed at %s\n", guide_path);
        return false;
    }
    engine->open_help();
    return true;
}
