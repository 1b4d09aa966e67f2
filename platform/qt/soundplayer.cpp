/*
 * Loads the sound module on demand, looks up its two entry points and keeps them in statics shared
 * by all players, while each player makes its own sound object once.
 */
#include "platform/qt/soundplayer.h"

#include "base/logger.h"
#include "platform/qt/soundmodule.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <dlfcn.h>

QString SoundPlayer::modulePath()
{
    // Links are resolved first, so a start through a symlink still finds the folder beside the
    // real executable.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QFileInfo(exe).absolutePath() + QStringLiteral("/../Frameworks/libvorla_sound.so");
}

void SoundPlayer::play(const QString& path)
{
    static VorlaSoundCreate create = nullptr;
    static VorlaSoundPlay playSound = nullptr;
    if (!m_tried) {
        // Set before loading, so a player that fails stays silent without trying again.
        m_tried = true;
        if (!create) {
            // Kept loaded for the life of the process, as Qt's own plug-ins are.
            void* module = dlopen(modulePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
            if (module) {
                create = reinterpret_cast<VorlaSoundCreate>(dlsym(module, VORLA_SOUND_CREATE));
                playSound = reinterpret_cast<VorlaSoundPlay>(dlsym(module, VORLA_SOUND_PLAY));
            }
            if (!create || !playSound) {
                logger.Info("Screenshot: no sound module [%s], the camera sound is silent\n", dlerror());
                // Cleared even if only playSound was missing, so another player repeats the lookup
                // instead of using half a pair.
                create = nullptr;
                return;
            }
        }
        m_sound = create(path, m_parent);
    }
    if (!m_sound)
        return;
    if (!playSound(m_sound))
        logger.Info("Screenshot: no audio device, the camera sound is silent\n");
}
