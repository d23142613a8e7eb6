#include "StillNames.h"

std::string StillFileName(const std::string& ansiName, long requested, long index) {
    if (requested <= 1) return ansiName;
    std::string stem = ansiName.size() >= 4 ? ansiName.substr(0, ansiName.size() - 4) : ansiName;
    return stem + "_" + std::to_string(index) + ".bmp";
}
