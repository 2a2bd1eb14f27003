#pragma once

// Keeps the framework's GUI state and the plug-in's message thread from the first
// processor made by the VST3 wrapper until the module is unloaded. Without it the
// wrapper shuts the framework down with the last instance, and the next instance
// starts it again (display connection, desktop, message thread): most of the time of
// opening an instance when the host opens them one after another.
void keep_framework_until_unload();
