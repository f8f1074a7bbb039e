#include "update/manifest/ChannelName.h"

namespace {

bool IsLowerLetter(char c) {
    return c >= 'a' && c <= 'z';
}

} // namespace

const char* ChannelNameProblem(std::string_view name) {
    if (name.empty())
        return "is empty";
    if (name.size() > kMaxChannelNameLength)
        return "is longer than 32 characters";
    if (!IsLowerLetter(name[0]))
        return "does not begin with a letter a-z";
    for (char c : name)
        if (!IsLowerLetter(c) && !(c >= '0' && c <= '9') && c != '-')
            return "holds a character other than a-z, 0-9 and '-'";
    // A site keeps its objects and releases in folders of these names beside the channels.
    if (name == "objects" || name == "releases")
        return "is the name of a folder the release tool keeps in the site (objects, releases)";
    return nullptr;
}

std::string ChannelManifestPath(std::string_view channel) {
    if (channel.empty())
        return "/QOVA/Info.xml";
    return "/QOVA/" + std::string(channel) + "/Info.xml";
}
