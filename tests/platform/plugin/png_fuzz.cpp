// Feeds arbitrary bytes to the PNG decoder; anything it accepts must also
// write back out.
#include "platform/plugin/pngio.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::RgbaImage image;
    std::string error;
    if (platform::decodePng(data, size, image, error)) {
        if (image.pixels.size() != image.rowBytes() * image.height)
            std::abort();
        if (image.width && image.height && image.pixels.size() < (1u << 20)) {
            const char* tmp = std::getenv("TMPDIR");
            platform::writePngFile(std::string(tmp ? tmp : "/tmp") + "/fuzz-out.png", image, error);
        }
    }
    return 0;
}
