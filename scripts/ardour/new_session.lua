-- Creates an Ardour session on the dummy audio backend with one MIDI track that plays
-- the TalvexEnsemble plug-in, and saves it.
-- Arguments: session folder, session name, sample rate.
local dir, name, rate = arg[1], arg[2], tonumber(arg[3] or "44100")
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session(dir, name, rate)
if not s then
  print("talvex-session: the session could not be created")
  return
end
local midi = ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1)
local audio = ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2)
local tracks = s:new_midi_track(midi, audio, true, ARDOUR.PluginInfo(), nil, nil, 1, "Talvex",
                                ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local plugin = ARDOUR.LuaAPI.new_plugin(s, "TalvexEnsemble", ARDOUR.PluginType.VST3, "")
if tracks:size() ~= 1 or plugin:isnil() then
  print("talvex-session: the track or the plug-in could not be made")
else
  tracks:front():add_processor_by_index(plugin, 0, nil, true)
  s:save_state("", false, false, false, false, false)
  print("talvex-session: made")
end
close_session()
