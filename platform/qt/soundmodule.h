// The entry points of the sound module (libvorla_sound.so), found by name
// after it is loaded.
#ifndef VORLA_PLATFORM_QT_SOUNDMODULE_H
#define VORLA_PLATFORM_QT_SOUNDMODULE_H

class QObject;
class QString;

extern "C" {
// A sound effect of the WAV file at `path`, a child of `parent`.
typedef QObject* (*VorlaSoundCreate)(const QString& path, QObject* parent);
// Plays it; false when the system has no audio output (then it is silent).
typedef bool (*VorlaSoundPlay)(QObject* sound);
}

#define VORLA_SOUND_CREATE "vorla_sound_create"
#define VORLA_SOUND_PLAY "vorla_sound_play"

#endif
