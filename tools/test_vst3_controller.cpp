// The plug-in's edit controller called as a VST3 host calls it, through the module's
// factory and the SDK's interfaces alone (no framework on the host's side): its
// parameters' descriptions by index, out of range included, and a MIDI controller
// parameter's value, text and plain value.
#define INIT_CLASS_IID
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <cstring>
#include <string>

#ifndef TALVEX_PLUGIN_LIBRARY_PATH
#error "TALVEX_PLUGIN_LIBRARY_PATH must name the shared library inside the built VST3 bundle"
#endif

namespace {

using namespace Steinberg;

// The module loaded as a Linux VST3 host loads it, with a component and its edit
// controller made by the factory, initialised and connected both ways.
class CVst3Rig
{
public:
    // Each step returns early on failure and leaves `ready` false, so a test has to check `ready`
    // before using the pointers. Whatever was obtained up to then stays in the members for the
    // destructor to give back.
    CVst3Rig()
    {
        module = dlopen(TALVEX_PLUGIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!module)
            return;
        auto* entry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
        auto* get_factory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(module, "GetPluginFactory"));
        // The && and || order matters: the entry function gets the dlopen handle and must succeed
        // before the factory is asked for.
        if (!entry || !get_factory || !entry(module) || !(factory = get_factory()))
            return;
        entered = true;
        // Component and controller are separate classes here, told apart by their category string,
        // so each is created from its own class ID.
        for (int32 i = 0; i < factory->countClasses(); ++i) {
            PClassInfo info;
            if (factory->getClassInfo(i, &info) != kResultOk)
                continue;
            if (std::strcmp(info.category, "Audio Module Class") == 0)
                factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&component));
            else if (std::strcmp(info.category, "Component Controller Class") == 0)
                factory->createInstance(info.cid, Vst::IEditController::iid, reinterpret_cast<void**>(&controller));
        }
        if (!component || !controller || component->initialize(nullptr) != kResultOk ||
            controller->initialize(nullptr) != kResultOk)
            return;
        // queryInterface adds a reference of its own, so both connection points need a release
        // besides that of the object they came from.
        component->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&component_point));
        controller->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&controller_point));
        ready = component_point && controller_point && component_point->connect(controller_point) == kResultOk &&
                controller_point->connect(component_point) == kResultOk;
    }

    // Teardown runs backwards: disconnect, drop the connection points, terminate and release the
    // objects, then the factory. The null checks let it run after a partly failed constructor.
    ~CVst3Rig()
    {
        if (component_point && controller_point) {
            component_point->disconnect(controller_point);
            controller_point->disconnect(component_point);
        }
        for (FUnknown* p : {static_cast<FUnknown*>(component_point), static_cast<FUnknown*>(controller_point)})
            if (p)
                p->release();
        if (controller) {
            controller->terminate();
            controller->release();
        }
        if (component) {
            component->terminate();
            component->release();
        }
        if (factory)
            factory->release();
        // ModuleExit has to come after the last release and before dlclose, which may unmap the
        // code it runs.
        if (entered)
            if (auto* leave = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit")))
                leave();
        if (module)
            dlclose(module);
    }

    void* module = nullptr;
    bool entered = false;
    bool ready = false;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* component_point = nullptr;
    Vst::IConnectionPoint* controller_point = nullptr;
};

// Narrows each UTF-16 unit to a char, so only ASCII text survives unchanged. The bound of 128 ends
// the loop even when the terminator is missing.
std::string ascii(const Vst::String128 text)
{
    std::string s;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        s += static_cast<char>(text[i]);
    return s;
}

TEST(Vst3Controller, AnswersEveryParameterIndexAndTheControllersValues)
{
    CVst3Rig rig;
    ASSERT_TRUE(rig.ready) << (rig.module ? "the component and its controller were not made and connected" : dlerror());
    Vst::IEditController& c = *rig.controller;
    const int32 count = c.getParameterCount();
    // 130 parameters for each of 16 channels plus two others give 2082, so the last valid index is
    // 2081.
    ASSERT_EQ(count, 2 + 16 * 130);

    // No description outside the parameters, and no exception out of the plug-in.
    Vst::ParameterInfo info;
    // -1 and `count` lie just outside the range; INT_MIN and INT_MAX would expose index arithmetic
    // that overflows before the range check.
    for (const int32 index : {-1, INT_MIN, count, count + 100, INT_MAX})
        EXPECT_EQ(c.getParameterInfo(index, info), kResultFalse) << "index " << index;

    // The last MIDI controller parameter: pitch bend of channel 16.
    ASSERT_EQ(c.getParameterInfo(count - 1, info), kResultOk);
    // Both numbers count from zero: index 2081 less the first two is 2079 = 15 * 130 + 129.
    EXPECT_EQ(ascii(info.title), "MIDI CC 15|129");
    const Vst::ParamID id = info.id;
    EXPECT_EQ(c.getParamNormalized(id), 0.0);
    // Out-of-range values are accepted but clamped to 0..1, as 1.7 reads back as 1.0. The
    // fractions are exact in binary, so comparing with == is sound.
    struct { Vst::ParamValue set, read; } values[] = {{0.25, 0.25}, {1.7, 1.0}, {-3.0, 0.0}, {0.5, 0.5}};
    for (const auto& v : values) {
        EXPECT_EQ(c.setParamNormalized(id, v.set), kResultOk);
        EXPECT_EQ(c.getParamNormalized(id), v.read) << "set to " << v.set;
    }
    Vst::String128 text = {};
    // The parameter holds 0.5 by now, so "0.2500" shows that the text comes from the value passed
    // in.
    ASSERT_EQ(c.getParamStringByValue(id, 0.25, text), kResultOk);
    EXPECT_EQ(ascii(text), "0.2500");
    // Starts outside 0..1 so that a call which writes nothing can't pass.
    Vst::ParamValue read = -1.0;
    Vst::TChar half[] = {'0', '.', '7', '5', 0};
    ASSERT_EQ(c.getParamValueByString(id, half, read), kResultOk);
    EXPECT_EQ(read, 0.75);
    // Plain and normalized values are the same here. 0.3 has no exact binary form, so a detour
    // through float would break the equality.
    EXPECT_EQ(c.normalizedParamToPlain(id, 0.3), 0.3);
    EXPECT_EQ(c.plainParamToNormalized(id, 0.3), 0.3);
}

}  // namespace
