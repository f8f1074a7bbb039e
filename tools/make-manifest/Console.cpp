/*
 * Prints whole lines and formats the names and sizes in them; Refuse sends each problem through
 * Say and returns the refused status, even for an empty list.
 */
#include "tools/make-manifest/Console.h"

namespace release_tool {

void Say(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
}

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}

std::string Mebibytes(unsigned long long bytes) {
    char text[32];
    // 1572864 bytes give "1.5 MiB".
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
    return text;
}

int Refuse(const std::vector<std::string>& problems) {
    for (const std::string& problem : problems)
        Say(stderr, "make-manifest: " + problem);
    return kExitRefused;
}

} // namespace release_tool
