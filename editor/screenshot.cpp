// Placeholder until the capture window lands: every capture is cancelled.
#include "editor/screenshot.h"

#include "app/logger.h"

Screenshot::Screenshot(Setting* setting) : m_pSetting(setting) {}

Screenshot::~Screenshot() = default;

bool Screenshot::startCapture(int grabType)
{
    if (m_bCapturing)
        return false;
    m_bSaved = false;
    logger.Debug("Screenshot::startCapture [%d]: not available\n", grabType);
    return true;
}

bool showCapturePrompt()
{
    return true;
}
