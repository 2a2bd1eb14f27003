#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ISynthCore;

// Every control of the panel that edits something carries an integer tag, kept in the
// component's property set under "Tag": the parameter index in bits 0-10, the request
// mode in bits 11-15 (kCcAssignFlag: the controller assignment of the parameter).
void setComponentTag(juce::Component* component, int tag);

// The tag of a component; 0 when it has none (or for no component).
int getComponentTag(const juce::Component* component);

// True for a tag (request-mode bits ignored) that names a fader slot, which the
// program's or playing mode's GUI map turns into a parameter.
bool is_fader_slot_tag(int tag);

// The tag a control stands for with program `program` and playing mode `mode`: a fader
// slot goes through the engine's GUI map and keeps the request-mode bits of the stored
// tag; any other tag stands for itself. kParamNone when the control stands for nothing
// (an unmapped slot, tag kParamNone, or no engine).
int resolve_component_tag(ISynthCore* engine, int tag, int program, int mode);
