-- Builds a session with one MIDI track whose instrument is the plug-in under test, fed by the
-- "Korvend Test Strokes" script, and exports three seconds of it to a 32-bit float WAV.
-- Settings come from the environment: KORVEND_PLUGIN_TYPE ("LV2" or "VST3"), KORVEND_PLUGIN_ID
-- (the LV2 URI or the VST3 name), KORVEND_SESSION_DIR and KORVEND_EXPORT_DIR. With
-- KORVEND_AUTOMATE ("Tension=upper": a parameter's name and an end of its range as Ardour ranges
-- it), an automation lane holding that value over the whole export is drawn first, in Play mode.

local kind = os.getenv ("KORVEND_PLUGIN_TYPE")
local id = os.getenv ("KORVEND_PLUGIN_ID")
local session_dir = os.getenv ("KORVEND_SESSION_DIR")
local export_dir = os.getenv ("KORVEND_EXPORT_DIR")
local automate = os.getenv ("KORVEND_AUTOMATE") or ""
local seconds = 3

-- A fault of the plug-in or of this set-up, as opposed to a crash of the host: say so and stop.
local function fail (message)
	print ("KORVEND-FAIL: " .. message)
	error (message)
end

AudioEngine:set_backend ("None (Dummy)", "", "")
if AudioEngine:current_backend_name () ~= "Dummy" then fail ("no dummy audio backend") end

local s = create_session (session_dir, "korvend", 48000)
if not s then fail ("cannot create a session in " .. session_dir) end

local ptype = kind == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
local info = ARDOUR.LuaAPI.new_plugin_info (id, ptype)
if info:isnil () then fail ("Ardour does not know the " .. kind .. " plug-in " .. id) end
print ("KORVEND-PLUGIN-PATH: " .. tostring (info.path))

local tracks = Session:new_midi_track (
	ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
	true, info, nil, nil, 1, "Drum", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()
if track:isnil () then fail ("cannot make a MIDI track") end

local strokes = ARDOUR.LuaAPI.new_luaproc (Session, "Korvend Test Strokes")
if strokes:isnil () then fail ("the stroke script is not installed") end
if track:add_processor_by_index (strokes, 0, nil, true) ~= 0 then fail ("cannot add the stroke script") end

local chain = {}
local i = 0
while true do
	local p = track:nth_plugin (i)
	if p:isnil () then break end
	chain[#chain + 1] = p:display_name ()
	i = i + 1
end
print ("KORVEND-CHAIN: " .. table.concat (chain, " -> "))
if #chain ~= 2 then fail ("the track's plug-ins are " .. table.concat (chain, ", ")) end

local drum = track:nth_plugin (1)
if drum:isnil () then fail ("no plug-in after the stroke script") end
local plugin = drum:to_insert ():plugin (0)

if automate ~= "" then
	local name, where = automate:match ("^(.-)=(%a+)$")
	local found = false
	for n = 0, plugin:parameter_count () - 1 do
		local al, cl, pd = ARDOUR.LuaAPI.plugin_automation (drum, n)
		if not al:isnil () and plugin:parameter_label (n) == name then
			local value = where == "upper" and pd.upper or pd.lower
			cl:add (Temporal.timepos_t (0), value, false, false)
			cl:add (Temporal.timepos_t (48000 * (seconds + 1)), value, false, false)
			local ac = drum:to_insert ():to_automatable ():automation_control (
				Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, n), false)
			if ac:isnil () then fail ("no automation control for " .. name) end
			ac:set_automation_state (ARDOUR.AutoState.Play)
			print ("KORVEND-LANE: " .. name .. " at " .. tostring (value) .. " (" .. pd.lower .. " to " .. pd.upper .. ")")
			found = true
			break
		end
	end
	if not found then fail ("no automatable parameter " .. name) end
end

local export = Session:simple_export ()
export:set_name ("korvend")
if not export:set_preset ("3c9d7a1e-5b2f-4e8a-9d61-6f0b2c4e8a17") then fail ("no float WAV export preset") end
export:set_folder (export_dir)
export:set_range (0, 48000 * seconds)
if not export:run_export () then fail ("the export failed") end
print ("KORVEND-EXPORTED")

close_session ()
quit ()
