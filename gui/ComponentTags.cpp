/*
 * Stores tags as component properties and translates fader-slot tags into parameter tags through
 * the engine's map.
 */
#include "gui/ComponentTags.h"

#include "engine/ISynthCore.h"

namespace {
const juce::Identifier kTagProperty("Tag");
}

void setComponentTag(juce::Component* component, int tag)
{
    if (component)
        component->getProperties().set(kTagProperty, tag);
}

int getComponentTag(const juce::Component* component)
{
    if (!component)
        return 0;
    // A missing property reads as an empty var, which converts to 0.
    return static_cast<int>(component->getProperties()[kTagProperty]);
}

bool is_fader_slot_tag(int tag)
{
    const int p = param_ix_of(tag);
    return p == kParamLevel || (p >= kFirstFaderSlot && p <= 224);
}

int resolve_component_tag(ISynthCore* engine, int tag, int program, int mode)
{
    if (!engine)
        return kParamNone;
    if (is_fader_slot_tag(tag)) {
        const int q = engine->get_param_ix_in_gui_map(static_cast<ParamIx>(param_ix_of(tag)), program, mode);
        if (q == kParamNone)
            return kParamNone;
        // The request mode comes from the stored tag, the parameter from the map, so a
        // controller-assignment control stays one after mapping.
        return (tag & kRequestModeMask) | param_ix_of(q);
    }
    return tag;
}
