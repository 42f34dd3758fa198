// A JACK MIDI client that plays the drum's whole map in a loop: every pitch class of one octave
// (so every stroke kind, held rolls and chokes with their note-offs), the modulation wheel, the
// sustain pedal, the pitch wheel, channel pressure and all-notes-off, a few events a period.
//
//   korvend-midi-pattern CLIENT_NAME [EVENTS_PER_SECOND] [hits]
//
// With "hits" it plays only plain hits (C, velocity 100), as the plug-in's benchmark does. It runs
// until it is terminated.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static jack_port_t* port;
static jack_nframes_t spacing; // frames between events
static jack_nframes_t untilNext;
static unsigned step;
static volatile sig_atomic_t stop;
static int hitsOnly;

static void nextEvent(unsigned char* m, size_t* len)
{
    const unsigned s = step++;
    if (hitsOnly)
    {
        m[0] = 0x90;
        m[1] = 36;
        m[2] = 100;
        *len = 3;
        return;
    }
    const unsigned note = 36 + (s / 8) % 12;
    *len = 3;
    switch (s % 8)
    {
    case 0:
        m[0] = 0x90;
        m[1] = note;
        m[2] = 30 + (s * 7) % 97;
        break; // a stroke
    case 1:
        m[0] = 0xB0;
        m[1] = 1;
        m[2] = (s * 5) % 128;
        break; // modulation wheel
    case 2:
        m[0] = 0xE0;
        m[1] = s % 128;
        m[2] = (s * 3) % 128;
        break; // pitch wheel
    case 3:
        m[0] = 0xD0;
        m[1] = (s * 11) % 128;
        *len = 2;
        break; // channel pressure
    case 4:
        m[0] = 0x80;
        m[1] = note;
        m[2] = 0;
        break; // its note-off
    case 5:
        m[0] = 0xB0;
        m[1] = 64;
        m[2] = (s / 8) % 2 ? 127 : 0;
        break; // sustain pedal
    case 6:
        m[0] = 0x99;
        m[1] = note + 1;
        m[2] = 100;
        break; // channel 10
    default:
        m[0] = 0xB0;
        m[1] = (s / 8) % 5 == 4 ? 123 : 1;
        m[2] = 64;
        break; // all notes off now and then
    }
}

static int process(jack_nframes_t frames, void* arg)
{
    (void)arg;
    void* buffer = jack_port_get_buffer(port, frames);
    jack_midi_clear_buffer(buffer);
    jack_nframes_t t = untilNext;
    while (t < frames)
    {
        unsigned char m[3];
        size_t len;
        nextEvent(m, &len);
        jack_midi_event_write(buffer, t, m, len);
        t += spacing;
    }
    untilNext = t - frames;
    return 0;
}

static void onSignal(int sig)
{
    (void)sig;
    stop = 1;
}

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: %s CLIENT_NAME [EVENTS_PER_SECOND]\n", argv[0]);
        return 2;
    }
    const double rate = argc > 2 ? atof(argv[2]) : 40.0;
    hitsOnly = argc > 3 && strcmp(argv[3], "hits") == 0;
    jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, NULL);
    if (client == NULL)
    {
        fprintf(stderr, "no JACK server\n");
        return 1;
    }
    spacing = (jack_nframes_t)(jack_get_sample_rate(client) / (rate > 0.1 ? rate : 0.1));
    if (spacing < 1) spacing = 1;
    port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, process, NULL);
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    if (port == NULL || jack_activate(client) != 0)
    {
        fprintf(stderr, "cannot activate\n");
        return 1;
    }
    while (!stop) usleep(50000);
    jack_client_close(client);
    return 0;
}
