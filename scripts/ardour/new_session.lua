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
-- The track and the plug-in are made in a function: their references (shared pointers)
-- are collected below while the session lives. Left to the interpreter's end, they
-- would be released after close_session() has freed the session, reading freed memory:
-- a run could crash as it closes, its printed lines lost (Ardour buffers them).
local function make_track()
  local midi = ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1)
  local audio = ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2)
  local tracks = s:new_midi_track(midi, audio, true, ARDOUR.PluginInfo(), nil, nil, 1, "Talvex",
                                  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  local plugin = ARDOUR.LuaAPI.new_plugin(s, "TalvexEnsemble", ARDOUR.PluginType.VST3, "")
  if tracks:size() ~= 1 or plugin:isnil() then
    return "talvex-session: the track or the plug-in could not be made"
  end
  local track = tracks:front()
  track:add_processor_by_index(plugin, 0, nil, true)
  -- The track's outputs go to the master bus here: Ardour's own connection of a new
  -- track runs on another thread and may come after the save on a busy machine.
  local out, master = track:output(), s:master_out():input()
  local connected = true
  for i = 0, 1 do
    local to = master:audio(i):name()
    if not out:audio(i):connected_to(to) then
      out:connect(out:audio(i), to, nil)
    end
    connected = connected and out:audio(i):connected_to(to)
  end
  if not connected then
    return "talvex-session: the track's outputs could not be connected to the master bus"
  end
  s:save_state("", false, false, false, false, false)
  return "talvex-session: made"
end

local message = make_track()
collectgarbage()
print(message)
close_session()
