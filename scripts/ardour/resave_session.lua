-- Opens a session and saves it again: every plug-in writes its state anew.
-- Arguments: session folder, session name.
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(arg[1], arg[2])
if not s then
  print("talvex-session: the session could not be opened")
  return
end
s:save_state("", false, false, false, false, false)
print("talvex-session: saved")
close_session()
