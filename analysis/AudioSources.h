#pragma once

#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/Recording.h"

// Where recordings come from: a folder of sound files of single notes (read with
// libsndfile), or a preset of a SoundFont 2 file rendered note by note with
// libfluidsynth, dry (its reverb and chorus off). Each refusal names the file and why.

// The name of a recording in a folder: NOTE_VELOCITY.EXT or NOTE.EXT (velocity 100),
// NOTE a MIDI note 0 to 127, VELOCITY 1 to 127, EXT one of wav, flac, aif, aiff (any
// case). False when the name does not say a note.
bool parse_recording_name(const std::string& file_name, int* note, int* velocity);
// Whether a file name has one of the extensions a recording may have.
bool has_recording_extension(const std::string& file_name);

// The longest recording read: memory is bounded by it (a second at 192 kHz takes
// some 40 MB through the analysis).
constexpr double kMaxRecordingSecs = 60.0;

// Reads one sound file as mono (its channels averaged), a block at a time. False with
// the reason in err when it is no regular file (a link to nothing, a link that loops,
// a folder, a FIFO, a device), cannot be read, is cut short (shorter than its header
// says), holds no samples, is longer than kMaxRecordingSecs, or is clipped.
bool read_recording(const std::string& path, CRecording* out, std::string* err);
// The same from a sound file the library has opened, `path` naming it in err.
bool read_sound_file(SNDFILE* f, const SF_INFO& info, const std::string& path, CRecording* out, std::string* err);

// Every recording of a folder, ordered by note and velocity. False with the reason
// when the folder cannot be read, holds no recording, a recording's name says no note,
// two recordings have one note and velocity, or one cannot be read. Each entry without
// a recording's extension is named in `skipped` (when given) with why.
bool read_recordings_folder(const std::string& dir, std::vector<CRecording>* out, std::string* err,
                            std::vector<std::string>* skipped = nullptr);

// Whether a file can be read as a SoundFont 2 (SoundFontHeader.h says what is
// checked). False with a line naming it and why: no such file, a folder, the system's
// reason it cannot be read, or what is wrong with its layout.
bool check_soundfont_file(const std::string& path, std::string* err);

// A SoundFont preset rendered note by note.
class CSoundFontRenderer
{
public:
    CSoundFontRenderer();
    ~CSoundFontRenderer();
    CSoundFontRenderer(const CSoundFontRenderer&) = delete;
    CSoundFontRenderer& operator=(const CSoundFontRenderer&) = delete;

    // Loads the file and chooses the preset. False with the reason when the file cannot
    // be loaded as a SoundFont or has no such preset.
    bool open(const std::string& path, int bank, int program, double rate, std::string* err);
    // The preset's name (after open).
    const std::string& preset_name() const { return name; }
    // The note held for hold_secs, then tail_secs of its release.
    bool render(int note, int velocity, double hold_secs, double tail_secs, CRecording* out, std::string* err);

private:
    struct CState;
    std::unique_ptr<CState> state;
    std::string path, name;
    int bank = 0, program = 0;
};
