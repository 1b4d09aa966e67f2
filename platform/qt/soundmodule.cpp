// The sound module: Qt Multimedia's QSoundEffect behind two plain entry
// points (soundmodule.h).
#include "platform/qt/soundmodule.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

extern "C" __attribute__((visibility("default"))) QObject* vorla_sound_create(const QString& path,
                                                                              QObject* parent)
{
    auto* sound = new QSoundEffect(parent);
    sound->setSource(QUrl::fromLocalFile(path));
    return sound;
}

extern "C" __attribute__((visibility("default"))) bool vorla_sound_play(QObject* sound)
{
    const bool output = !QMediaDevices::audioOutputs().isEmpty();
    // Never waited on: without an audio device it may never finish.
    static_cast<QSoundEffect*>(sound)->play();
    return output;
}
