ardour {
	["type"]    = "dsp",
	name        = "Korvend Test Strokes",
	category    = "Utility",
	license     = "GPL-3.0-or-later",
	author      = "Halvane",
	description = [[Plays a C (a plain hit on the drum) at the start of every second, held for a quarter of it. Used by the real-host test to drive the instrument behind it on a MIDI track.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

local rate = 48000
local clock = 0 -- samples since the plug-in started

function dsp_init (sample_rate)
	rate = sample_rate
end

function dsp_run (_, _, n_samples)
	local period = math.floor (rate)
	local hold = math.floor (rate / 4)
	local n = 1
	for i = 1, n_samples do
		local phase = (clock + i - 1) % period
		if phase == 0 then
			midiout[n] = { time = i, data = { 0x90, 48, 100 } }
			n = n + 1
		elseif phase == hold then
			midiout[n] = { time = i, data = { 0x80, 48, 0 } }
			n = n + 1
		end
	end
	clock = clock + n_samples
end
