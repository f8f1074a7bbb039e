#include "update/manifest/Rollout.h"

#include <cstddef>

Rollout ReadManifestRollout(const std::optional<std::string>& text) {
    if (!text)
        return {};
    const std::string& value = *text;
    const bool digits = !value.empty() && value.size() <= 3 &&
                        value.find_first_not_of("0123456789") == std::string::npos &&
                        (value.size() == 1 || value[0] != '0');
    if (digits) {
        int percent = 0;
        for (char c : value)
            percent = percent * 10 + (c - '0');
        if (percent <= kFullRollout)
            return {percent, false};
    }
    return {0, true};
}

std::string ShownValue(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    constexpr std::size_t kShown = 40;
    std::string shown;
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            shown += "\\x";
            shown += hex[c >> 4];
            shown += hex[c & 15];
        }
    }
    if (text.size() > kShown)
        shown += "...";
    return shown;
}
