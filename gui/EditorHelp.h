#pragma once

class ISynthCore;

// Opens the user's guide through the engine's open_help (the desktop's default
// application, started without a shell) when a guide is installed at guide_path, the
// file open_help opens. Where none is installed nothing is opened and a diagnostic
// line says so. True when the guide was handed to the opener.
bool open_users_guide(ISynthCore* engine, const char* guide_path);
