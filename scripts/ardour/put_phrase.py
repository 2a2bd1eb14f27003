#!/usr/bin/env python3
"""Puts a standard MIDI file on the MIDI track of a session made by new_session.lua,
as one region from the session's start, sets the session range to the region plus
two seconds, and (optionally) gives the TalvexEnsemble plug-in a saved state.

usage: put_phrase.py SESSION_DIR SESSION_NAME FILE.mid [COMPONENT_STATE]

COMPONENT_STATE is the plug-in's own VST3 component state (what
`talvex_host --save-component` writes); it is wrapped as Ardour keeps plug-in
states: a VST3 preset with one component chunk. The session plays at its tempo of
120 beats per minute; tempo changes inside the MIDI file are not followed.
"""
import base64
import os
import shutil
import struct
import sys
import xml.etree.ElementTree as ET

TICKS_PER_BEAT = 1920          # Ardour's beat-time resolution
SUPERCLOCK_PER_SECOND = 282240000
SESSION_BPM = 120.0
TAIL_BEATS = 4


def read_vlq(data, pos):
    value = 0
    while True:
        byte = data[pos]
        pos += 1
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            return value, pos


def midi_length_beats(data):
    """Length of a standard MIDI file in quarter notes (its last event)."""
    if data[:4] != b"MThd" or len(data) < 14:
        raise ValueError("not a standard MIDI file")
    division = struct.unpack(">H", data[12:14])[0]
    if division & 0x8000 or division == 0:
        raise ValueError("SMPTE time division is not supported")
    header_len = struct.unpack(">I", data[4:8])[0]
    pos, last = 8 + header_len, 0
    while pos + 8 <= len(data):
        kind, length = data[pos:pos + 4], struct.unpack(">I", data[pos + 4:pos + 8])[0]
        end = min(pos + 8 + length, len(data))
        if kind == b"MTrk":
            q, tick, running = pos + 8, 0, 0
            while q < end:
                delta, q = read_vlq(data, q)
                tick += delta
                status = data[q]
                if status == 0xFF:
                    q += 2
                    n, q = read_vlq(data, q)
                    q += n
                elif status in (0xF0, 0xF7):
                    n, q = read_vlq(data, q + 1)
                    q += n
                else:
                    if status & 0x80:
                        running = status
                        q += 1
                    q += 1 if (running >> 4) in (0xC, 0xD) else 2
            last = max(last, tick)
        pos = end
    return last / division


def vst3_preset(class_id, component):
    """A VST3 preset holding one component chunk, as Ardour stores a plug-in's state."""
    header_size = 48
    chunk_list = b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", header_size, len(component))
    return (b"VST3" + struct.pack("<i", 1) + class_id + struct.pack("<q", header_size + len(component)) +
            component + chunk_list)


def main(argv):
    if len(argv) == 2 and argv[1] in ("--help", "-h"):
        sys.stdout.write(__doc__)
        return 0
    if len(argv) not in (4, 5) or not all(argv[1:]):
        sys.stderr.write("put_phrase: needs SESSION_DIR SESSION_NAME FILE.mid [COMPONENT_STATE], none empty\n")
        sys.stderr.write(__doc__)
        return 2
    session_dir, name, midi_path = argv[1:4]
    state_path = argv[4] if len(argv) == 5 else None
    session_file = os.path.join(session_dir, name + ".ardour")
    tree = ET.parse(session_file)
    root = tree.getroot()

    data = open(midi_path, "rb").read()
    beats = midi_length_beats(data) + TAIL_BEATS
    length = "b%d" % int(round(beats * TICKS_PER_BEAT))
    # The session's own media folder: interchange/ holds exactly one, named after the
    # session's folder.
    media = os.listdir(os.path.join(session_dir, "interchange"))
    if len(media) != 1:
        sys.stderr.write("put_phrase: the session has no single media folder\n")
        return 1
    midi_dir = os.path.join(session_dir, "interchange", media[0], "midifiles")
    os.makedirs(midi_dir, exist_ok=True)
    shutil.copyfile(midi_path, os.path.join(midi_dir, "phrase.mid"))

    next_id = int(root.get("id-counter")) + 1
    source_id, whole_id, region_id, range_id = (str(next_id + i) for i in range(4))
    root.set("id-counter", str(next_id + 4))
    root.find("Sources").append(ET.Element("Source", {
        "name": "phrase.mid", "type": "midi", "flags": "", "id": source_id, "origin": ""}))
    region = {
        "muted": "0", "opaque": "1", "locked": "0", "video-locked": "0", "automatic": "0", "import": "0",
        "external": "0", "sync-marked": "0", "left-of-split": "0", "right-of-split": "0", "hidden": "0",
        "position-locked": "0", "valid-transients": "0", "start": "b0", "length": length + "@b0",
        "position": "b0", "sync-position": "b0", "ancestral-start": "b0", "ancestral-length": "b0@b0",
        "stretch": "1", "shift": "1", "layering-index": "0", "tags": "", "contents": "1", "type": "midi",
        "first-edit": "nothing", "source-0": source_id, "master-source-0": source_id}
    root.find("Regions").append(ET.Element("Region", dict(region, name="phrase", id=whole_id, **{"whole-file": "1"})))
    playlists = [p for p in root.find("Playlists") if p.get("type") == "midi"]
    if len(playlists) != 1:
        sys.stderr.write("put_phrase: the session has no single MIDI playlist\n")
        return 1
    playlists[0].append(ET.Element("Region", dict(region, name="phrase.1", id=region_id, **{"whole-file": "0"})))
    end = int(round(beats * 60.0 / SESSION_BPM * SUPERCLOCK_PER_SECOND))
    locations = root.find("Locations")
    for old in [l for l in locations if "IsSessionRange" in l.get("flags", "")]:
        locations.remove(old)
    locations.append(ET.Element("Location", {
        "id": range_id, "name": "session", "start": "a0", "end": "a%d" % end, "flags": "IsSessionRange",
        "locked": "0", "timestamp": "0", "cd": "0"}))

    if state_path:
        plugins = [p for p in root.iter("Processor") if p.get("type") == "vst3" and p.get("name") == "TalvexEnsemble"]
        chunks = [c for p in plugins for c in p.iter("chunk")]
        if len(plugins) != 1 or len(chunks) != 1:
            sys.stderr.write("put_phrase: the session has no single TalvexEnsemble plug-in state\n")
            return 1
        class_id = plugins[0].get("unique-id").encode("ascii")
        chunks[0].text = base64.b64encode(vst3_preset(class_id, open(state_path, "rb").read())).decode("ascii")
    # Written under another name, which takes the session file's name when whole.
    partial = session_file + ".partial"
    tree.write(partial, xml_declaration=True, encoding="UTF-8")
    os.replace(partial, session_file)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
