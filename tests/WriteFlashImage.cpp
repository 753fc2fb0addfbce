// write_flash_image FILE OUT: writes the 98304-byte flash image that FILE loads into, erased
// bytes as 0xFF, so scripts can compare a module's flash with it byte for byte.
#include <cstdio>
#include <fstream>

#include "core/Progress.h"
#include "image/FlashFile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_flash_image FILE OUT\n");
        return 2;
    }
    nq480::CountingProgress progress;
    nq480::LoadedFile file;
    const nq480::StatusLog quiet;
    if (!nq480::OpenFlashFile(file, quiet, argv[1], progress)) {
        std::fprintf(stderr, "write_flash_image: %s is not a flash file\n", argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.FlashImage.data()), file.FlashImage.size());
    return out ? 0 : 1;
}
