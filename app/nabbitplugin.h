// The application object of both run modes. Alone it is plug-in mode: one
// command from the command line, its answer on standard output.
#ifndef VORLA_APP_NABBITPLUGIN_H
#define VORLA_APP_NABBITPLUGIN_H

#include <QApplication>
#include <QString>

class Screenshot;
class Setting;

class NabbitPlugin : public QApplication {
public:
    NabbitPlugin(int& argc, char** argv);
    ~NabbitPlugin() override;

    // Runs one plug-in-mode command and prints its answer.
    virtual int main(int argc, char** argv);

    QString SaveClipBoardBmpToFile();
    bool IsClipBoardImage();
    QString GetClipboardFiles();

    Setting* setting() const { return m_pSetting; }

protected:
    Screenshot* m_pScreenshot = nullptr;
    Setting* m_pSetting = nullptr;
};

// What plug-in mode reads from its arguments.
struct PluginModeOptions {
    QString command;        // empty: none given
    bool promptCapture = true;
    QString logFile;        // "-data-log-file" value, empty when absent
};
PluginModeOptions parsePluginModeOptions(int argc, char** argv);

#endif
