// The plain-text report of a new-format instrument's note descriptors, and the
// in-place rewrite of the descriptor section of its file.
#include <cstdio>
#include <sstream>
#include <string>

#include "instruments/InstrBase.h"
#include "instruments/IsrStream.h"

std::string CInstrBase::gen_instr_doc()
{
    std::ostringstream out;
    for (size_t i = 0; i < note_descs.size(); ++i) {
        const CNoteDescNew& d = *note_descs[i];
        size_t slash = d.wav_path.rfind('/');
        const std::string wav = slash == std::string::npos ? d.wav_path : d.wav_path.substr(slash + 1);
        out << "********** NOTE " << i << " **********\n";
        out << "note disabled = " << d.disabled << '\n';
        out << "wavfile: " << wav << '\n';
        out << "wavfile note index = " << d.wav_note_ix << '\n';
        out << "wavfile note start secs = " << d.wav_start_secs << '\n';
        out << "pitch = " << d.pitch << " f0 = " << d.f0 << '\n';
        out << "note length secs = " << d.note_length_secs << '\n';
        out << "note separation secs = " << d.note_separation_secs << '\n';
        if (d.release_secs > 0.0f)
            out << "note release offset secs = " << d.release_secs - d.start_secs << '\n';
        else
            out << "note release offset secs = NONE\n";
        gen_note_attrib_doc(out, d.attrib_text);
        out << '\n';
    }
    return out.str();
}

bool CInstrBase::save_note_descs()
{
    bool any_changed = false;
    for (const auto& d : note_descs)
        any_changed = any_changed || d->changed;
    if (!any_changed)
        return true;
    // The records are rewritten in place only when they fill exactly the section they
    // replace: anything else would overwrite the frames that follow.
    std::ostringstream records;
    CIsrOut out(records);
    out.count(note_descs.size());
    for (const auto& d : note_descs)
        d->write_on_stream(out, version);
    const std::string bytes = records.str();
    if (!out.ok() || frame_pos <= note_desc_pos ||
        static_cast<int64_t>(bytes.size()) != static_cast<int64_t>(frame_pos) - note_desc_pos)
        return false;
    FILE* file = fopen(path.c_str(), "r+b");
    if (!file)
        return false;
    bool ok = fseek(file, note_desc_pos, SEEK_SET) == 0 && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = fflush(file) == 0 && ok;
    ok = fclose(file) == 0 && ok;
    return ok;
}
