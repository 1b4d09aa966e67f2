// The camera sound. The sound stack (Qt Multimedia and the audio libraries
// under it) lives in a module of the bundle's Frameworks folder that is
// loaded on the first sound, so a process that never plays one (plug-in
// mode) never loads it.
#ifndef VORLA_PLATFORM_QT_SOUNDPLAYER_H
#define VORLA_PLATFORM_QT_SOUNDPLAYER_H

#include <QString>

class QObject;

class SoundPlayer {
public:
    // `parent` owns the sound object once it is made.
    explicit SoundPlayer(QObject* parent) : m_parent(parent) {}

    // Plays the WAV file at `path`, made once on the first call and reused.
    // Without the module or an audio device it is silent and logged; it is
    // never waited on.
    void play(const QString& path);

    // Where the module is looked for: the Frameworks folder beside the
    // executable's folder.
    static QString modulePath();

private:
    QObject* m_parent;
    QObject* m_sound = nullptr;
    bool m_tried = false;
};

#endif
